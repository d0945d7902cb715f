#pragma once
// Engine sessions: configuration defaults ("PDXConfig.CFG" in the program folder and a
// machine-wide settings entry), the alias list ("PDXAlias.CFG" in the shared path), and
// the opened databases (one directory each, with its lock file).
//
// The engine never shows UI: where it needs a folder from the user it calls the folder
// chooser of the environment that the sessions are made with.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "paradox/pdxerrors.h"
#include "paradox/pdxlocks.h"

// The machine-wide configuration entry (block size, language, shared path). A
// settings-backed implementation plugs in here; the default keeps the values in memory.
class IPDXConfigStore {
 public:
  virtual ~IPDXConfigStore() = default;
  virtual bool Open(bool create) = 0;  // false when the entry cannot be opened
  virtual bool Has(const std::string& name) = 0;
  virtual bool ReadInteger(const std::string& name, int& value) = 0;  // false on a read failure
  virtual std::string ReadString(const std::string& name) = 0;
  virtual void WriteInteger(const std::string& name, int value) = 0;
  virtual void WriteString(const std::string& name, const std::string& value) = 0;
};

class TMemoryConfigStore : public IPDXConfigStore {
 public:
  bool Open(bool create) override;
  bool Has(const std::string& name) override;
  bool ReadInteger(const std::string& name, int& value) override;
  std::string ReadString(const std::string& name) override;
  void WriteInteger(const std::string& name, int value) override;
  void WriteString(const std::string& name, const std::string& value) override;
  bool exists = false;
  std::vector<std::pair<std::string, std::string>> values;
};

// The entry kept in the per-user settings store, under the engine's key: the given store,
// or the per-user settings file read and written through files when first asked.
class TSettings;
class TSettingsConfigStore : public IPDXConfigStore {
 public:
  static constexpr const char* kKey = "Software\\XStreamSystems\\Paradox\\Database Engine";
  explicit TSettingsConfigStore(std::shared_ptr<TSettings> settings);
  explicit TSettingsConfigStore(TFileEnv& files) : files_(&files) {}
  bool Open(bool create) override;
  bool Has(const std::string& name) override;
  bool ReadInteger(const std::string& name, int& value) override;
  std::string ReadString(const std::string& name) override;
  void WriteInteger(const std::string& name, int value) override;
  void WriteString(const std::string& name, const std::string& value) override;

 private:
  TSettings& Store();
  std::shared_ptr<TSettings> settings_;
  TFileEnv* files_ = nullptr;
};

// Asks the user for a folder: (title, starting folder, out chosen folder) -> confirmed.
using TPDXFolderChooser = std::function<bool(const std::string& title, const std::string& start, std::string& chosen)>;

// What the program hands the engine: the owner of the sessions (the session list of the
// datasets, or the driver) keeps it, and every session it makes reads it. The sessions
// read and write their files (the configuration, the alias list, the folders' lock files)
// through the file layer given here, which outlives them.
struct TPDXEnvironment {
  explicit TPDXEnvironment(TFileEnv& files) : Config(std::make_shared<TSettingsConfigStore>(files)), files_(&files) {}
  TFileEnv& Files() const { return *files_; }

  std::string ProgramDir;  // with trailing '/'; empty = the executable's folder
  // The engine's settings entry; null = none (the built-in defaults).
  std::shared_ptr<IPDXConfigStore> Config;
  TPDXFolderChooser ChooseFolder;  // unset = the user always cancels

 private:
  TFileEnv* files_;
};
std::string PDXProgramDir(const TPDXEnvironment& environment);

struct TPXAliasRec {
  std::string Name;
  std::string Path;
  bool Temporary = false;
};

class TPXAliases {
 public:
  void Clear() { list_.clear(); }
  int Count() const { return static_cast<int>(list_.size()); }
  void Add(const std::string& name, const std::string& path, bool temporary);
  void Remove(const std::string& name);
  int IndexOf(const std::string& name) const;
  void GetAlias(int index, TPXAliasRec& rec) const;
  TPXAliasRec& At(int index) { return list_[static_cast<std::size_t>(index)]; }

 private:
  std::vector<TPXAliasRec> list_;
};

class TPXSession;

class TPXDatabase {
 public:
  TPXDatabase() = default;
  ~TPXDatabase();
  std::string Name;
  std::string Directory;  // with trailing '/'
  TPXSession* Session = nullptr;
  bool Exclusive = false;
  bool ReadOnly = false;
  bool Temporary = false;
  std::unique_ptr<TPDXLck> Lock;
  std::string GetDirectory() const { return Directory; }
};

class TPXSession {
 public:
  // The session reads environment, which outlives it.
  TPXSession(std::string name, const TPDXEnvironment& environment);
  ~TPXSession();
  TPXSession(const TPXSession&) = delete;
  TPXSession& operator=(const TPXSession&) = delete;
  const TPDXEnvironment& Environment() const { return *env_; }

  std::string Name;
  bool IsOpen = false;
  std::string Language = "DBWINUS0";
  std::string DateFormat = "yyyy/mm/dd";
  std::string TimeFormat = "hh:nn:ss";
  int BlockSize = 2048;
  TPXAliases Aliases;
  std::string SharedPath;
  bool SharedPathSet = false;
  std::vector<std::unique_ptr<TPXDatabase>> Databases;

  void Open();
  void Close();
  int AliasCount() const { return Aliases.Count(); }
  std::string GetDateFormat() const { return DateFormat; }
  std::string GetTimeFormat() const { return TimeFormat; }
  // Desc is 288 bytes: name (26), directory (261), temporary flag (1). Index is 1-based.
  PDXResult GetAliasDesc(int index, std::uint8_t desc[288]);

  void LoadConfig();
  void LoadAliases();
  bool SelectSharedPath();
  std::string AskAliasPath(const std::string& name);
  // The alias index, -1, or -130 when the shared path had to be chosen and was not.
  int FindOrAskAlias(const std::string& name, std::string& path);
  PDXResult OpenDatabase(const std::string& alias, const std::string& path, bool readOnly, bool exclusive,
                         TPXDatabase*& database);
  PDXResult CloseDatabase(TPXDatabase* database);

 private:
  const TPDXEnvironment* env_;
};

// Through a short-lived internal session of the environment: the block size of an existing
// table (header byte 5 x 1024, read through files), 25 for a missing file, the session
// default without a path.
PDXResult GetTableBlockSize(const TPDXEnvironment& environment, TFileEnv& files, const std::string& path,
                            int& blockSize);
// The language name stored in an existing table (read through files), else the session default.
std::string GetTableLanguage(const TPDXEnvironment& environment, TFileEnv& files, const std::string& path);
// The session defaults of a new table: an empty language and a block size of 0 take them.
void TakeSessionDefaults(const TPDXEnvironment& environment, std::string& language, int& blockSize);
