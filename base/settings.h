#pragma once
// Where the program is and what it remembers between runs.
//
// The settings store keeps named values under key paths such as
// "Software\TELMLocal 4.0\Local\InputHis" in one file per user (by default
// $XDG_CONFIG_HOME/personnel/settings.ini, or ~/.config/personnel/settings.ini), private
// to that user. Key paths and value names compare without regard to the case of ASCII
// letters; "\" and "/" both separate the parts of a key path. Values are strings,
// integers or byte blocks; any text, line breaks included, is kept as it was written.
//
// The file is UTF-8 text, as a person edits it, written with a byte-order mark so that a
// reader need not guess: "[Supplier]" and "PresetUserName=s:张三" saved by an editor in
// UTF-8 (with or without the mark) read as they stand. A file without the mark (one an
// earlier version wrote in GBK, or an editor saved) is read line by line, each line as
// GBK or UTF-8 by the bytes it holds and the likelier text (郑伟 in GBK is well-formed
// UTF-8 too, 张三 in UTF-8 is GBK too); see docs/formats/settings-file.md. Its next change
// writes it in UTF-8 with the mark, every line's text as it was read and a byte that is no
// character as it was.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/exception.h"
#include "base/fileenv.h"

class TStringList;
class TIniFile;

// The full path of the running program file.
std::string ProgramFile();
// The folder of the running program file, with a trailing '/'.
std::string ProgramFolder();
// The name of this computer on the network (its host name).
std::string ComputerName();
// $XDG_CONFIG_HOME when it is an absolute path, otherwise ~/.config (no trailing '/').
std::string UserConfigFolder();
// The per-user settings file.
std::string DefaultSettingsFile();

class ESettingsError : public Exception { using Exception::Exception; };

class TSettings {
 public:
  // The folder of the file is created (mode 0700) when first written; the file is 0600
  // and is written through env.
  // The per-user file is DefaultSettingsFile().
  TSettings(std::string fileName, TFileEnv& env);
  ~TSettings();
  TSettings(const TSettings&) = delete;
  TSettings& operator=(const TSettings&) = delete;

  const std::string& FileName() const { return fileName_; }

  // A key exists when it or a key below it holds a value. An empty key path raises
  // ESettingsError.
  bool KeyExists(std::string_view key);
  bool ValueExists(std::string_view key, std::string_view name);

  // A value of another kind than asked for gives the default.
  std::string ReadString(std::string_view key, std::string_view name, std::string_view defaultValue = {});
  void WriteString(std::string_view key, std::string_view name, std::string_view value);
  std::int64_t ReadInteger(std::string_view key, std::string_view name, std::int64_t defaultValue = 0);
  void WriteInteger(std::string_view key, std::string_view name, std::int64_t value);
  // Bytes as they are (no text conversion).
  std::string ReadBinary(std::string_view key, std::string_view name, std::string_view defaultValue = {});
  void WriteBinary(std::string_view key, std::string_view name, std::string_view bytes);

  // The names of the values of a key / of the keys directly below it.
  void GetValueNames(std::string_view key, TStringList& names);
  void GetKeyNames(std::string_view key, TStringList& names);
  void DeleteValue(std::string_view key, std::string_view name);
  // Deletes the key with every key below it.
  void DeleteKey(std::string_view key);

 private:
  std::string Section(std::string_view key) const;
  std::string RawValue(std::string_view key, std::string_view name, bool& found);
  void Write(std::string_view key, std::string_view name, const std::string& stored);
  TIniFile& Ini();

  std::string fileName_;
  TFileEnv* env_;
  std::unique_ptr<TIniFile> ini_;
};
