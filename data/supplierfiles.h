#pragma once
// Safe building blocks of the local supplier: checking of names that become file names,
// and atomic replacement of table files. (Arguments put into filter texts are quoted
// with FilterQuote of db/filter.h.)
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Raises unless name is usable as a single file name inside a table folder: not empty,
// no "/" or "\", not "." or "..", no control characters.
void CheckTableFileName(const std::string& name);

// Writes several files so that each ends up either wholly old or wholly new: every
// content goes to a temporary file in the target's folder, is flushed, and only when
// all are written are they renamed over their targets. A failure before the renames
// removes the temporary files and raises; no target has changed then.
struct TFileContent {
  std::string FileName;
  std::string Bytes;
};
void ReplaceFiles(const std::vector<TFileContent>& files);
void ReplaceFile(const std::string& fileName, const std::string& bytes);

// Flushes an open file or folder to disk: the system's fsync unless replaced. Returns 0,
// or -1 with errno set. Tests that write many table files may install a cheaper one;
// the product always uses fsync.
using TFileSync = std::function<int(int fd)>;
// Installs sync (nullptr: fsync again); returns the previous one.
TFileSync SetFileSync(TFileSync sync);

// Test hook: when set, called before each temporary file is written (by position in
// the list); an exception from it acts as a write failure.
using TReplaceFaultHook = std::function<void(std::size_t index, const std::string& fileName)>;
void SetReplaceFaultHook(TReplaceFaultHook hook);
