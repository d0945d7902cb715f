/*
 * Turns configuration text into sections with numbered lines, and on request into settings or
 * cells. Parse sorts the lines under their headers without looking at their form; a reader then
 * picks a section and calls Settings, Rows or SplitSampleRow on it. A malformed line therefore
 * raises when its section is interpreted, not when the file is read. The sections carry the file
 * name so that Fail can still name the place by then.
 */
#include "tools/sample/sampletext.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

}  // namespace

void TSampleSection::Fail(int line, const std::string& message) const {
  throw ESampleText(FileName + ":" + std::to_string(line) + ": " + message);
}

std::map<std::string, std::string> TSampleSection::Settings() const {
  std::map<std::string, std::string> out;
  for (const auto& l : Lines) {
    const auto eq = l.Text.find('=');
    if (eq == std::string::npos) Fail(l.Number, "expected key = value in [" + Name + "]");
    // The split is at the first '=', so "a = b=c" gives the value "b=c". A repeated key takes the
    // last value.
    out[Trim(l.Text.substr(0, eq))] = Trim(l.Text.substr(eq + 1));
  }
  return out;
}

std::string TSampleSection::Setting(const std::map<std::string, std::string>& settings, const std::string& key,
                                    const char* defaultValue) const {
  const auto it = settings.find(key);
  if (it != settings.end()) return it->second;
  if (defaultValue) return defaultValue;
  // Fail does not return, so no value is needed after it.
  Fail(Line, "[" + Name + "] lacks the setting " + key);
}

std::vector<TSampleRow> TSampleSection::Rows() const {
  std::vector<TSampleRow> rows;
  for (const auto& l : Lines) rows.push_back(SplitSampleRow(l.Text));
  return rows;
}

std::vector<std::string> TSampleSection::Texts() const {
  std::vector<std::string> out;
  for (const auto& l : Lines) out.push_back(l.Text);
  return out;
}

TSampleFile TSampleFile::Read(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw ESampleText("cannot read " + fileName);
  std::ostringstream text;
  text << in.rdbuf();
  return Parse(fileName, text.str());
}

TSampleFile TSampleFile::Parse(const std::string& fileName, const std::string& text) {
  TSampleFile file;
  file.FileName = fileName;
  std::istringstream in(text);
  std::string raw;
  int number = 0;
  while (std::getline(in, raw)) {
    ++number;
    // Trimming also drops the '\r' that CR LF files leave, since the file is read in binary mode.
    const std::string line = Trim(raw);
    if (line.empty() || line[0] == '#') continue;
    // The two tests need different characters, so the line has at least two and the size below
    // cannot go under zero. "[]" gives an empty name.
    if (line.front() == '[' && line.back() == ']') {
      TSampleSection s;
      s.Name = Trim(line.substr(1, line.size() - 2));
      s.FileName = fileName;
      s.Line = number;
      file.Sections.push_back(std::move(s));
      continue;
    }
    if (file.Sections.empty()) throw ESampleText(fileName + ":" + std::to_string(number) + ": text before the first section");
    file.Sections.back().Lines.push_back({number, line});
  }
  return file;
}

// Returns the first match, or null. The pointer goes into Sections, so it lasts no longer than the
// file object.
const TSampleSection* TSampleFile::FindSection(const std::string& name) const {
  for (const auto& s : Sections)
    if (s.Name == name) return &s;
  return nullptr;
}

const TSampleSection& TSampleFile::Section(const std::string& name) const {
  if (const TSampleSection* s = FindSection(name)) return *s;
  throw ESampleText(FileName + ": no section [" + name + "]");
}

// "a | | b\|c" gives "a", null and "b|c". There is one cell more than there are separators, so an
// empty line gives one null cell and a final '|' adds another.
TSampleRow SplitSampleRow(const std::string& line) {
  TSampleRow cells;
  std::string cell;
  auto finish = [&] {
    // The trim comes after the escapes are resolved, so a line break at the edge of a cell is
    // dropped too.
    const std::string t = Trim(cell);
    cells.push_back(t.empty() ? std::nullopt : std::optional<std::string>(t));
    cell.clear();
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\\' && i + 1 < line.size()) {
      const char n = line[++i];
      if (n == 'n')
        cell += "\r\n";
      else if (n == '|' || n == '\\')
        cell += n;
      else {
        // An unknown escape keeps its backslash: "\d" stays "\d". A lone backslash at the end of
        // the line is kept by the last branch.
        cell += '\\';
        cell += n;
      }
    } else if (c == '|') {
      finish();
    } else {
      cell += c;
    }
  }
  finish();
  return cells;
}

bool SampleFlag(const std::string& text) {
  if (text == "yes" || text == "true" || text == "1") return true;
  if (text == "no" || text == "false" || text == "0") return false;
  throw std::invalid_argument("not a yes/no value: " + text);
}

std::vector<std::string> SampleWords(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}
