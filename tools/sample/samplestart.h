#pragma once
// The sample program folder for the programs that show or time it (screenshots,
// benchmarks): built into a fresh temporary folder and opened with the local supplier
// logged in as the sample's supervisor, as the program starts.
#include <string>

#include "base/fileenv.h"
#include "tools/sample/samplebuild.h"

// Starts the local supplier on the program folder `dir` (through env, the default file
// layer when null) logged in as user, by default the program's preset login.
void StartSampleSupplier(const std::string& dir, TFileEnv* env, const std::string& user = SampleSupervisor,
                         const std::string& password = SampleSupervisor);

// The sample built from `source` (ending in '/') into a temporary folder named after
// `name` and the process, with the supplier started on it. The destructor stops the
// supplier and removes the folder, as does a failed start before it raises. Syncs are
// off: the folder is thrown away.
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

 private:
  void Stop() noexcept;
  TFaultFileEnv env_;
  std::string dir_;
};
