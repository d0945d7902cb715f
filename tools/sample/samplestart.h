#pragma once
// The sample program folder for the programs that show or time it (screenshots,
// benchmarks): built into a fresh temporary folder and opened with the local data logged
// in as the sample's supervisor, as the program starts.
#include <memory>
#include <string>

#include "base/fileenv.h"
#include "data/datacontext.h"
#include "tools/sample/samplebuild.h"

// The local data of a sample folder, started as the program starts it, and installed as
// the process default while it lives (for the code that still reaches for it).
class TSampleData {
 public:
  explicit TSampleData(std::unique_ptr<TDataContext> data);
  TSampleData(const TSampleData&) = delete;
  TSampleData& operator=(const TSampleData&) = delete;

  TDataContext& Data() const { return *data_; }
  TBaseSupplyer& Supplier() const { return data_->Supplier(); }
  TKXDataSetInfoList& Dictionary() const { return data_->Dictionary(); }
  TCodeBase& CodeBase() const { return data_->CodeBase(); }

 private:
  std::unique_ptr<TDataContext> data_;
  TDefaultDataContext default_;
};

// The settings file of a sample folder `dir` (ending in '/'): what its data reads its
// supplier settings from, never the user's own settings.
std::string SampleSettingsFile(const std::string& dir);

// Starts the local data on the program folder `dir` (through env) logged in as user, by default the program's preset login, with the
// program's record decoder (its key from the folder's settings file) and the message boxes
// given (none: the console's).
std::unique_ptr<TSampleData> StartSampleData(const std::string& dir, TFileEnv& env,
                                             const std::string& user = SampleSupervisor,
                                             const std::string& password = SampleSupervisor,
                                             TDialogs* messageBoxes = nullptr);

// The sample built from `source` (ending in '/') into a temporary folder named after
// `name` and the process, with the data started on it. The destructor stops the data
// and removes the folder, as does a failed start before it raises. Syncs are off: the
// folder is thrown away.
class TSampleRun {
 public:
  TSampleRun(const std::string& source, const std::string& name);
  ~TSampleRun();
  TSampleRun(const TSampleRun&) = delete;
  TSampleRun& operator=(const TSampleRun&) = delete;

  // The program folder, ending in '/'.
  const std::string& Dir() const { return dir_; }
  // The file layer the folder was built and the supplier writes through.
  TFaultFileEnv& Env() { return env_; }
  TSampleData& Data() { return *data_; }

 private:
  void Stop() noexcept;
  TFaultFileEnv env_{DefaultFileEnv()};
  std::string dir_;
  std::unique_ptr<TSampleData> data_;
};
