/*
 * Builds a throwaway sample folder and runs its data. The folder is written through the run's own
 * file layer, and the data is then started on it through the same layer. Stopping goes the other
 * way round: first the data, then the folder.
 */
#include "tools/sample/samplestart.h"

#include <filesystem>
#include <system_error>
#include <unistd.h>

#include "base/datacipher.h"
#include "base/scopeguard.h"
#include "data/suppliersettings.h"

// default_ is made from *data_, so data_ must stay declared before default_.
TSampleData::TSampleData(std::unique_ptr<TDataContext> data) : data_(std::move(data)), default_(*data_) {}

std::string SampleSettingsFile(const std::string& dir) { return dir + "settings.ini"; }

std::unique_ptr<TSampleData> StartSampleData(const std::string& dir, TFileEnv& env, const std::string& user,
                                             const std::string& password, TDialogs* messageBoxes) {
  TLocalDataStart start;
  start.ProgramFolder = dir;
  start.Env = &env;
  start.Login.PresetUserName = user;
  start.Login.PresetPassword = password;
  start.Login.DataSourceName = "Local";
  start.Login.MessageBoxes = messageBoxes;
  start.RecordDecoder = DataCipherDecoder(ConfiguredDataCipherKey(SampleSettingsFile(dir), env));
  return std::make_unique<TSampleData>(TDataContext::StartLocal(start));
}

TSampleRun::TSampleRun(const std::string& source, const std::string& name)
    : dir_((std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()))).string() + "/") {
  env_.SetSyncEnabled(false);
  // The destructor does not run when the constructor throws, so this guard does its work.
  TScopeFail removeFolder([this] { Stop(); });
  BuildSampleProgramFolder(source, dir_, env_);
  data_ = StartSampleData(dir_, env_);
}

TSampleRun::~TSampleRun() { Stop(); }

void TSampleRun::Stop() noexcept {
  data_.reset();
  // With an error code, remove_all reports a failed removal without throwing, which this noexcept
  // method needs.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}
