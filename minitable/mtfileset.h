#pragma once
// The file family of a MiniTable table: member paths, whole-family operations and the
// empty member files.

#include <string>

class TFileEnv;

// Paths. Member files are created with lower-case extensions; existing files are found
// without regard to the case of their names. (The engine's own name for ChangeFileExt,
// so that a program can link it beside the Paradox engine, which has one too.)
namespace mt {
std::string ChangeFileExt(const std::string& path, const std::string& ext);
}
using mt::ChangeFileExt;
// The existing file whose name equals path's name ignoring ASCII case (exact match first);
// empty when none exists.
std::string FindFileNoCase(const std::string& path);
inline bool FileExistsNoCase(const std::string& path) { return !FindFileNoCase(path).empty(); }
// The name to use for a member file: the existing one when there is one, else path itself.
inline std::string MemberPath(const std::string& path) {
  std::string found = FindFileNoCase(path);
  return found.empty() ? path : found;
}
std::string IndexFileExt(int index, int which);  // ".ma1", ".ma2", ...

// Whole-family operations: 0 rename, 1 delete, 2 copy, 3 create, 4 create new. Every file
// is created, copied (a copy is put in place whole), renamed and removed through env.
int ProcessFileSet(TFileEnv& env, int operation, int indexCount, int recordLength, const std::string& path,
                   const std::string& target, bool withData, bool withStructure, bool withIndexes,
                   bool testOnly, bool overwrite, bool hasBlobs);
// inPlace: an existing file is emptied in place (TMappedFile::CreateInPlace).
void CreateIndexPageFile(TFileEnv& env, const std::string& path, bool inPlace = false);
void CreateIndexDirFile(TFileEnv& env, const std::string& path, bool inPlace = false);
// The empty page and directory files of an index of the compact format (older tables).
void CreateCompactIndexFiles(TFileEnv& env, const std::string& pagePath, const std::string& dirPath,
                             bool inPlace = false);
void CreateBlobFile(TFileEnv& env, const std::string& path, int requestedSize);
