#pragma once
// Helpers shared by the engine's tests: a scratch folder and field/table builders.

#include <cstring>
#include <fstream>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "base/fileenv.h"
#include "base/stream.h"
#include "paradox/pdxbase.h"
#include "paradox/pdxmaint.h"
#include "paradox/pdxsession.h"

namespace pdxtest {

// The engine's environment of a test: folder as the program folder (so configuration files
// stay in it), a settings entry in memory, no folder chooser, the files through files.
inline TPDXEnvironment TestEnvironment(const std::string& folder, TFileEnv& files) {
  TPDXEnvironment env(files);
  env.ProgramDir = folder;
  env.Config = std::make_shared<TMemoryConfigStore>();
  return env;
}

// A fresh folder that also serves as the program folder of the sessions made with Env().
class ScratchDir {
 public:
  ScratchDir() : path_(MakeFolder()), env_(TestEnvironment(path_, DefaultFileEnv())) {}
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }
  TPDXEnvironment& Env() { return env_; }
  std::string operator/(const std::string& name) const { return path_ + name; }

 private:
  static std::string MakeFolder() {
    char tmpl[] = "/tmp/pdxtestXXXXXX";
    return std::string(mkdtemp(tmpl)) + '/';
  }

  std::string path_;
  TPDXEnvironment env_;
};

inline TPDXFieldDesc Field(const char* name, int kind, int size = 0, int decimals = 0) {
  TPDXFieldDesc f;
  f.SetName(name);
  f.Kind = static_cast<std::uint8_t>(kind);
  f.Size = static_cast<std::uint16_t>(size);
  f.Decimals = static_cast<std::uint8_t>(decimals);
  return f;
}

inline TIndexDesc PrimaryIndex(int keyFields) {
  TIndexDesc x{};
  x.Primary = 1;
  x.KeyFieldCount = static_cast<std::uint16_t>(keyFields);
  for (int k = 0; k < keyFields; ++k) x.KeyFields[k] = static_cast<std::uint16_t>(k + 1);
  return x;
}

inline TIndexDesc SecondaryIndex(const char* name, std::initializer_list<int> fields) {
  TIndexDesc x{};
  std::strncpy(x.Name, name, sizeof x.Name - 1);
  for (int f : fields) x.KeyFields[x.KeyFieldCount++] = static_cast<std::uint16_t>(f);
  return x;
}

inline TPDXValCheckDesc Required(int fieldNo) {
  TPDXValCheckDesc c;
  c.FieldNo = static_cast<std::uint16_t>(fieldNo);
  c.Required = 1;
  return c;
}

// Creates a table with no checks and no constraints; returns the code. The table's folder
// is the program folder whose configuration gives the defaults.
inline PDXResult Create(const std::string& path, TPDXFieldList fields, TPDXIndexList indexes = {},
                        TPDXValCheckList checks = {}, std::uint16_t blockSize = 0, const std::string& language = "") {
  TPDXRIntList rints;
  return CreateOrRestructureTable("", path, fields, static_cast<std::uint16_t>(fields.size()), checks,
                                  static_cast<std::uint16_t>(checks.size()), indexes,
                                  static_cast<std::uint16_t>(indexes.size()), rints, 0, blockSize, language,
                                  TestEnvironment(ExtractFilePath(path), DefaultFileEnv()), DefaultFileEnv());
}

inline std::string ReadAll(const std::string& path) {
  TFileStream f(path, fm::OpenRead | fm::ShareDenyNone, DefaultFileEnv());
  return f.ReadBytes(f.Size());
}

// Puts bytes into a test's file in place, as damage to a file would.
inline void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f.flush()) throw EWriteError("Cannot write \"" + path + "\"");
}

inline std::uint16_t U16At(const std::string& s, std::size_t at) { return le::U16(s.data() + at); }
inline std::uint32_t U32At(const std::string& s, std::size_t at) { return le::U32(s.data() + at); }

}  // namespace pdxtest
