/*
 * Turns the INI file into a TPersonConfig and derives from it the names of the files that hold
 * working copies. ReadPersonConfig checks in a fixed order: the file itself, the two required
 * keys, then whether DBID is a plain name; a bad optional file name only adds a warning.
 * ProgramTitleOf reads the same file on its own, through a read-only layer, and turns failures
 * into a fixed name.
 */
#include "app/config.h"

#include <memory>

#include "base/inifile.h"
#include "base/readonlyfolder.h"
#include "base/stringlist.h"

bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name[0] == '.') return false;
  // As unsigned char, the bytes of non-ASCII characters are 0x80 and above; with a signed char
  // they would be negative and fail the control-character test.
  for (unsigned char c : name) {
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
  }
  // "C:x" would name another drive where the configuration was written.
  if (name.find(':') != std::string::npos) return false;
  return true;
}

namespace {

std::string MissingKey(const std::string& path, const char* key) {
  return "配置文件“" + path + "”的[CONFIG]节中没有设置" + key + "，程序不能启动。";
}

std::string NotAFileName(const std::string& path, const char* key, const std::string& value) {
  return "配置文件“" + path + "”中" + key + "的值“" + value + "”不是程序文件夹中的文件名（不能含有路径、“..”或控制字符）";
}

}  // namespace

TPersonConfig ReadPersonConfig(const std::string& programDir, TFileEnv& env) {
  TPersonConfig c;
  c.ProgramDir = programDir;
  // An empty folder stays empty, so the path is relative to the current folder; adding '/' would
  // point at the root.
  if (!c.ProgramDir.empty() && c.ProgramDir.back() != '/') c.ProgramDir += '/';
  const std::string path = c.ConfigPath();
  const TFileInfo info = env.FileInfo(path);
  if (!info.Exists || info.IsFolder)
    throw EConfigError("找不到配置文件“" + path + "”，程序不能启动。", true);
  // Held by pointer so that it can be built inside the try, where any failure becomes a fatal
  // EConfigError, and still be used after it.
  std::unique_ptr<TIniFile> ini;
  try {
    ini = std::make_unique<TIniFile>(path, env);
  } catch (const std::exception& e) {
    throw EConfigError("配置文件“" + path + "”不能读取：" + e.what(), true);
  }
  c.DBID = ini->ReadString("CONFIG", "DBID", "");
  c.DataSheet = ini->ReadString("CONFIG", "DataSheet", "");
  if (c.DBID.empty()) throw EConfigError(MissingKey(path, "DBID"), false);
  if (c.DataSheet.empty()) throw EConfigError(MissingKey(path, "DataSheet"), false);
  if (!IsPlainFileName(c.DBID)) {
    throw EConfigError(NotAFileName(path, "DBID", c.DBID) + "，程序不能启动。", false);
  }
  const auto optionalFile = [&](const char* key, std::string& out) {
    const std::string v = ini->ReadString("CONFIG", key, "");
    // A missing key and an empty value are alike here: neither gives a warning.
    if (v.empty()) return;
    if (IsPlainFileName(v))
      out = v;
    else
      c.Warnings.push_back(NotAFileName(path, key, v) + "，已被忽略。");
  };
  optionalFile("HelpFile", c.HelpFile);
  optionalFile("Icon", c.Icon);

  TStringList keys;
  ini->ReadSection("NullFields", keys);
  for (int i = 0; i < keys.Count(); ++i) c.NullFields.emplace_back(keys[i], ini->ReadString("NullFields", keys[i], ""));
  keys.Clear();
  ini->ReadSection("PrintReport", keys);
  // Only the value is kept; the key serves just to look it up.
  for (int i = 0; i < keys.Count(); ++i) c.PrintReports.push_back(ini->ReadString("PrintReport", keys[i], ""));
  return c;
}

std::string ProgramTitleOf(const std::string& programDir, TFileEnv& env) {
  try {
    // A file layer that writes nothing in the folder: opening the file sweeps nothing there.
    TReadOnlyFolderEnv files(env, programDir.empty() ? std::string(".") : programDir);
    std::string path = programDir;
    if (!path.empty() && path.back() != '/') path += '/';
    path += ConfigFileName;
    const TFileInfo info = files.FileInfo(path);
    if (info.Exists && !info.IsFolder) {
      TIniFile ini(path, files);
      for (const char* key : {"DataSheet", "DBID"})
        if (std::string name = ini.ReadString("CONFIG", key, ""); !name.empty()) return name;
    }
  } catch (const std::exception&) {
    // Unreadable: the program's own name.
  }
  return ProgramDisplayName;
}

namespace {

// A user's name as a part of a file name (see KeptDataFilePath).
std::string NamePart(const std::string& userName) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string name;
  for (const char c : userName) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '_' || b == '-' ||
        b >= 0x80) {
      name += c;
    } else {
      // '%' is itself escaped, so two different names cannot give the same part: "a.b" becomes
      // "a%2Eb" ('.' is 0x2E: digits 2 and E), while a user really named "a%2Eb" becomes
      // "a%252Eb".
      name += '%';
      name += kHex[b >> 4];
      name += kHex[b & 15];
    }
  }
  return name;
}

}  // namespace

std::string TPersonConfig::KeptDataFilePath(const std::string& userName) const {
  if (userName.empty()) return ProgramDir + DBID + ".(未检查).PD";
  return ProgramDir + DBID + "." + NamePart(userName) + ".PD";
}

std::string TPersonConfig::StaleKeptDataFilePath(const std::string& userName) const {
  return ProgramDir + DBID + "." + NamePart(userName) + ".(已删除).PD";
}

std::string TPersonConfig::DamagedDataFilePath(bool ownCopy, const std::string& userName, int n) const {
  // The first file carries no number. With DBID "RYXX", user "a.b" and n = 2 the kept copy's name
  // is "RYXX.a%2Eb.(已损坏)2.PD"; with ownCopy the user is ignored: "RYXX.(已损坏)2.PD".
  const std::string number = n > 1 ? std::to_string(n) : std::string();
  return ProgramDir + DBID + (ownCopy ? std::string() : "." + NamePart(userName)) + ".(已损坏)" + number + ".PD";
}
