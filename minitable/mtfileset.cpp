/*
 * Finds, creates, renames, copies and deletes the set of files that make up one table.
 * ProcessFileSet derives each member's path by swapping the extension and hands it to FileSetStep,
 * which looks the file up without regard to case and performs or only tests one operation. The
 * Create functions write an empty member through the TFileEnv given by the caller. Results come
 * back as true or false per file and as 1 or -1 for the set; a set that fails midway keeps the
 * steps already done.
 */
#include "minitable/mtfileset.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "base/fileenv.h"
#include "base/format.h"
#include "base/stream.h"
#include "minitable/mtmappedfile.h"

// A dot before the last slash belongs to a directory, so the extension is appended: "/a.b/t" with
// ".mtd" gives "/a.b/t.mtd", while "/a/t.mti" gives "/a/t.mtd".
std::string mt::ChangeFileExt(const std::string& path, const std::string& ext) {
  std::size_t slash = path.find_last_of('/');
  std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ext;
  return path.substr(0, dot) + ext;
}

std::string FindFileNoCase(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
  std::size_t slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string want = LowerCase(name);
  std::string result;
  // An exact match has been ruled out, so the directory is scanned. If several names differ only
  // in case, the first regular file that readdir returns wins; a directory that cannot be opened
  // counts as no match.
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (LowerCase(e->d_name) == want) {
        std::string candidate = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + e->d_name;
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
          result = candidate;
          break;
        }
      }
    }
    ::closedir(d);
  }
  return result;
}

std::string IndexFileExt(int index, int which) {
  std::string ext = ".m";
  // Index 0 with which 1 gives ".ma1". Only indexes 0 to 25 stay within the letters, and which
  // must be a single digit.
  ext += static_cast<char>('a' + index);
  ext += static_cast<char>('0' + which);
  return ext;
}

void CreateIndexPageFile(TFileEnv& env, const std::string& path, bool inPlace) {
  std::vector<std::uint8_t> data(12 * 1024, 0);
  for (int i = 0; i < 12; ++i) le::PutI32(data.data() + i * 1024 + 4, -1);
  TMappedFile f;
  inPlace ? f.CreateInPlace(env, path) : f.Create(env, path);
  f.Write(0, data.data(), static_cast<std::int64_t>(data.size()));
  f.Close();
}

void CreateIndexDirFile(TFileEnv& env, const std::string& path, bool inPlace) {
  std::vector<std::uint8_t> data(2 * 4096, 0);
  for (int k = 1; k <= 2; ++k) {
    std::uint8_t* block = data.data() + (k - 1) * 4096;
    le::PutI32(block, k);
    // The 200 entries of 20 bytes after the 4-byte block number end at byte 4004, so they fit in
    // the 4096-byte block.
    for (int e = 0; e < 200; ++e) le::PutI32(block + 4 + 20 * e, -1);
  }
  TMappedFile f;
  inPlace ? f.CreateInPlace(env, path) : f.Create(env, path);
  f.Write(0, data.data(), static_cast<std::int64_t>(data.size()));
  f.Close();
}

void CreateCompactIndexFiles(TFileEnv& env, const std::string& pagePath, const std::string& dirPath, bool inPlace) {
  std::vector<std::uint8_t> pages(3 * 32, 0);
  for (int p = 0; p < 3; ++p) le::PutI32(pages.data() + 32 * p + 4, -1);
  TMappedFile f;
  inPlace ? f.CreateInPlace(env, pagePath) : f.Create(env, pagePath);
  f.Write(0, pages.data(), static_cast<std::int64_t>(pages.size()));
  f.Close();
  // The directory is one 8-byte entry, 2 and then -1. The same f serves both files because it is
  // closed in between.
  std::uint8_t entry[8];
  le::PutI32(entry, 2);
  le::PutI32(entry + 4, -1);
  inPlace ? f.CreateInPlace(env, dirPath) : f.Create(env, dirPath);
  f.Write(0, entry, 8);
  f.Close();
}

void CreateBlobFile(TFileEnv& env, const std::string& path, int requestedSize) {
  int size = requestedSize < 489 ? 512 : requestedSize + 24;
  // Rounds down to a multiple of 512: a request of 1000 gives 1024, and 1001 gives 1025 and then
  // 1024 too. Requests under 489 were set to 512 above, or small ones would round to 0.
  size = size / 512 * 512;
  std::vector<std::uint8_t> data(static_cast<std::size_t>(size), 0);
  le::PutI32(data.data(), size);
  le::PutI32(data.data() + 4, -1);
  TMappedFile f;
  f.Create(env, path);
  f.Write(0, data.data(), size);
  f.Close();
}

namespace {

bool CopyFileBytes(TFileEnv& env, const std::string& from, const std::string& to) {
  try {
    TMappedFile in;
    in.Open(env, from, false);
    TAtomicFileStream out(to, env);
    std::vector<std::uint8_t> buf(65536);
    std::int64_t pos = 0;
    while (true) {
      std::int64_t n = in.Read(pos, buf.data(), static_cast<std::int64_t>(buf.size()));
      if (n <= 0) break;
      out.WriteBuffer(buf.data(), n);
      pos += n;
    }
    in.Close();
    // Commit comes last, so an error while reading or writing leaves through the handler without
    // putting a partial copy in place.
    out.Commit();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// kind: 0 blob, 1 structure, 2 records, 3 index pages, 4 index directory.
bool FileSetStep(TFileEnv& env, int operation, int kind, const std::string& file, const std::string& target,
                 bool testOnly, bool overwrite, int recordLength) {
  std::string existing = FindFileNoCase(file);
  if (testOnly) {
    switch (operation) {
      case 0: case 2: return !existing.empty() && !FileExistsNoCase(target);
      case 1: case 3: return !existing.empty();
      case 4: return existing.empty();
      default: return false;
    }
  }
  switch (operation) {
    case 0: {
      if (existing.empty()) return false;
      // A rename replaces an existing target; only overwrite may do that.
      std::string tgt = FindFileNoCase(target);
      if (!tgt.empty() && !overwrite) return false;
      if (!tgt.empty() && tgt != target && env.Remove(tgt) != 0) return false;
      return env.Rename(existing, target) == 0;
    }
    case 1:
      return !existing.empty() && env.Remove(existing) == 0;
    case 2: {
      if (existing.empty()) return false;
      std::string tgt = FindFileNoCase(target);
      if (!tgt.empty() && !overwrite) return false;
      // Writing to the name that already exists keeps the directory from holding two targets that
      // differ only in case.
      return CopyFileBytes(env, existing, tgt.empty() ? target : tgt);
    }
    case 3:
    case 4: {
      std::string name = existing.empty() ? file : existing;
      switch (kind) {
        case 0: CreateBlobFile(env, name, 512); return true;
        case 2: {
          TMappedFile f;
          f.Create(env, name);
          f.Close();
          (void)recordLength;
          return true;
        }
        case 3: CreateIndexPageFile(env, name); return true;
        case 4: CreateIndexDirFile(env, name); return true;
        default: return false;
      }
    }
    default:
      return false;
  }
}

}  // namespace

int ProcessFileSet(TFileEnv& env, int operation, int indexCount, int recordLength, const std::string& path,
                   const std::string& target, bool withData, bool withStructure, bool withIndexes,
                   bool testOnly, bool overwrite, bool hasBlobs) {
  auto member = [&](const std::string& ext) {
    // An empty target stays empty; ChangeFileExt would otherwise turn it into a bare extension.
    return std::pair(ChangeFileExt(path, ext), target.empty() ? std::string() : ChangeFileExt(target, ext));
  };
  if (hasBlobs && withData) {
    auto [f, t] = member(".blb");
    if (!FileSetStep(env, operation, 0, f, t, testOnly, overwrite, recordLength)) return -1;
  }
  // The structure file takes part only in rename, delete and copy. FileSetStep has no branch that
  // creates kind 1 and would return false for it.
  if (withStructure && operation >= 0 && operation <= 2) {
    auto [f, t] = member(".mti");
    if (!FileSetStep(env, operation, 1, f, t, testOnly, overwrite, recordLength)) return -1;
  }
  if (withData) {
    auto [f, t] = member(".mtd");
    if (!FileSetStep(env, operation, 2, f, t, testOnly, overwrite, recordLength)) return -1;
  }
  if (withIndexes) {
    for (int i = 0; i < indexCount; ++i) {
      auto [f1, t1] = member(IndexFileExt(i, 1));
      auto [f2, t2] = member(IndexFileExt(i, 2));
      // Both files of an index are processed before either result is checked, so a failure on the
      // page file does not skip the directory file.
      bool ok1 = FileSetStep(env, operation, 3, f1, t1, testOnly, overwrite, recordLength);
      bool ok2 = FileSetStep(env, operation, 4, f2, t2, testOnly, overwrite, recordLength);
      if (!ok1 || !ok2) return -1;
    }
  }
  return 1;
}
