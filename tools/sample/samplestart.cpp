#include "tools/sample/samplestart.h"

#include <filesystem>
#include <system_error>
#include <unistd.h>

#include "base/datacipher.h"
#include "data/lsupplier.h"
#include "data/suppliersettings.h"
#include "data/supplier.h"

void StartSampleSupplier(const std::string& dir, TFileEnv* env, const std::string& user,
                         const std::string& password) {
  InstallLocalSupplier(dir, env);
  SupplierStartValues() = {};
  SupplierStartValues().PresetUserName = user;
  SupplierStartValues().PresetPassword = password;
  SupplierStart("Local", false);
  GetSupplyer().SetRecordDecoder(DataCipherDecoder(ConfiguredDataCipherKey()));
}

TSampleRun::TSampleRun(const std::string& source, const std::string& name)
    : dir_((std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()))).string() + "/") {
  env_.SetSyncEnabled(false);
  try {
    BuildSampleProgramFolder(source, dir_, env_);
    StartSampleSupplier(dir_, &env_);
  } catch (...) {
    Stop();
    throw;
  }
}

TSampleRun::~TSampleRun() { Stop(); }

void TSampleRun::Stop() noexcept {
  SupplierStop();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}
