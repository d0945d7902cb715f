#pragma once
// The readable text of the sample configuration (UTF-8, under sample/ in the source
// tree). A file is a list of sections:
//
//   # a comment line (also after blanks)
//   [section name]
//   key = value                  settings lines
//   cell | cell | cell           row lines: cells separated by '|', blanks around them
//                                dropped; an empty cell is a null value
//   any other line               kept as it is (rules, expressions)
//
// Inside a cell, "\|" stands for '|', "\n" for a line break (CR LF) and "\\" for '\'.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/exception.h"

// A fault in the sample text: names the file and line.
class ESampleText : public Exception {
  using Exception::Exception;
};

struct TSampleLine {
  int Number = 0;    // line number in the file, from 1
  std::string Text;  // trimmed
};

using TSampleRow = std::vector<std::optional<std::string>>;  // nullopt: an empty cell

class TSampleSection {
 public:
  std::string Name;
  std::string FileName;
  int Line = 0;
  std::vector<TSampleLine> Lines;

  // "key = value" lines (keys compared as written). Raises for a line without '='.
  std::map<std::string, std::string> Settings() const;
  // The value of a setting; raises when missing and no default is given.
  std::string Setting(const std::map<std::string, std::string>& settings, const std::string& key,
                      const char* defaultValue = nullptr) const;
  // Every line split into cells.
  std::vector<TSampleRow> Rows() const;
  // The lines as they are.
  std::vector<std::string> Texts() const;

  // An ESampleText naming this section's file and the line.
  [[noreturn]] void Fail(int line, const std::string& message) const;
};

class TSampleFile {
 public:
  // Reads a file; raises ESampleText when it cannot be read or a line stands before the
  // first section.
  static TSampleFile Read(const std::string& fileName);
  static TSampleFile Parse(const std::string& fileName, const std::string& text);

  std::string FileName;
  std::vector<TSampleSection> Sections;

  // The section of that name; raises when missing.
  const TSampleSection& Section(const std::string& name) const;
  const TSampleSection* FindSection(const std::string& name) const;
};

// Splits one row line into cells (escapes resolved).
TSampleRow SplitSampleRow(const std::string& line);
// "yes"/"no" (also "true"/"false", "1"/"0"); raises std::invalid_argument otherwise.
bool SampleFlag(const std::string& text);
// The words of a flags cell ("key required").
std::vector<std::string> SampleWords(const std::string& text);
