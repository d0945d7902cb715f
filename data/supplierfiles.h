#pragma once
// Safe building blocks of the local supplier: quoting of filter arguments, checking of
// names that become file names, and atomic replacement of table files.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The argument as a quoted filter constant: in apostrophes, apostrophes inside doubled,
// so that it can never end the constant and widen the filter.
std::string QuoteFilterArg(std::string_view value);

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

// Test hook: when set, called before each temporary file is written (by position in
// the list); an exception from it acts as a write failure.
using TReplaceFaultHook = std::function<void(std::size_t index, const std::string& fileName)>;
void SetReplaceFaultHook(TReplaceFaultHook hook);
