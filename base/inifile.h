#pragma once
// INI files: "[section]" headers and "key=value" lines, stored in GBK (or in UTF-8, see
// TIniText).
//
// Section and key names compare without regard to the case of ASCII letters and
// without blanks around them; values are read without blanks around them and without
// one pair of enclosing quotes ("..." or '...'). Lines starting with ';' are comments.
// A key line without '=' is a key with an empty value. Lines the reader does not use
// (comments, blank lines, text before the first section) are kept when the file is
// written again. When a key appears twice in a section, the first one counts.
//
// Every change is written to the file at once (unless AutoSave is switched off, in
// which case UpdateFile writes), replacing it atomically through the file layer
// (base/fileenv.h), so a reader never sees half a file. The file is read again when
// another writer has changed it since. Opening the file removes temporary files that a
// crashed write of it left behind.

#include <memory>
#include <string>
#include <string_view>

#include "base/exception.h"
#include "base/fileenv.h"

class TStringList;

class EIniFileException : public Exception { using Exception::Exception; };

// How the file's text is stored. A UTF-8 file is written in UTF-8 after a byte-order mark,
// which tells a reader that every line is UTF-8. A file without the mark (one an earlier
// version wrote in GBK, or one an editor saved) is read line by line: a line that is text in
// one encoding only is read so (unless it is GBK and reads as likelier text as UTF-8 with a
// stray byte); a line that is text in both follows the lines that are text in one only
// when they agree, else its likelier reading, at a tie that of the others or else GBK
// (docs/formats/settings-file.md). A byte that is no part of a UTF-8 character is kept and
// written back as it was.
enum class TIniText { Gbk, Utf8 };

class TIniFile {
 public:
  // Reads the file if it exists. A file that exists but cannot be read raises EFOpenError.
  TIniFile(std::string fileName, TFileEnv& env, TIniText text = TIniText::Gbk);
  ~TIniFile();
  TIniFile(const TIniFile&) = delete;
  TIniFile& operator=(const TIniFile&) = delete;

  const std::string& FileName() const { return fileName_; }

  std::string ReadString(std::string_view section, std::string_view ident, std::string_view defaultValue);
  // Section and key names must not be empty or hold a line break or (keys) '=';
  // values must not hold a line break. Otherwise EIniFileException, and nothing changes.
  void WriteString(std::string_view section, std::string_view ident, std::string_view value);
  // A decimal or "0x" hexadecimal integer; anything else gives the default.
  int ReadInteger(std::string_view section, std::string_view ident, int defaultValue);
  void WriteInteger(std::string_view section, std::string_view ident, int value);
  // An integer other than 0 is true; "1" and "0" are written.
  bool ReadBool(std::string_view section, std::string_view ident, bool defaultValue);
  void WriteBool(std::string_view section, std::string_view ident, bool value);
  double ReadFloat(std::string_view section, std::string_view ident, double defaultValue);
  void WriteFloat(std::string_view section, std::string_view ident, double value);

  // The key names of the section, in file order (first spelling of each).
  void ReadSection(std::string_view section, TStringList& keys);
  // The section names, in file order.
  void ReadSections(TStringList& sections);
  // "key=value" for every key of the section.
  void ReadSectionValues(std::string_view section, TStringList& values);
  void EraseSection(std::string_view section);
  void DeleteKey(std::string_view section, std::string_view ident);
  // A section exists when it holds at least one key.
  bool SectionExists(std::string_view section);
  bool ValueExists(std::string_view section, std::string_view ident);

  // Permission bits of the file when it is first created (an existing file keeps its own).
  void SetNewFileMode(unsigned mode) { newFileMode_ = mode; }

  bool AutoSave() const { return autoSave_; }
  void SetAutoSave(bool on) { autoSave_ = on; }
  // Writes pending changes (nothing when there are none).
  void UpdateFile();

 private:
  struct Model;
  void Refresh();
  void Changed();
  void Save();

  std::string fileName_;
  TFileEnv* env_;
  TIniText text_;
  std::unique_ptr<Model> model_;
  bool autoSave_ = true;
  bool dirty_ = false;
  unsigned newFileMode_ = 0666;
};
