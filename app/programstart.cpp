#include "app/programstart.h"

#include <cerrno>
#include <exception>

#include "base/datacipher.h"
#include "data/supplier.h"
#include "data/suppliersettings.h"
#include "data/upgrade.h"

std::unique_ptr<TProgramData> StartProgramData(const TProgramStart& start, std::string& error) {
  error.clear();
  if (!start.Env) {
    error = "没有给出数据的文件层";
    return nullptr;
  }
  // Before anything of the folder is read: its settings, its tables, a journal to finish,
  // temporary files to sweep. Only where no lock is to be had (the file system has none,
  // or is read-only) the start goes on without it; a lock file that cannot be held for
  // any other reason ends the start, saying why.
  auto data = std::make_unique<TProgramData>();
  std::string folder = start.ProgramDir.empty() ? std::string(".") : start.ProgramDir;
  if (folder.back() != '/') folder += '/';
  if (const int err = start.Env->HoldLockFile(folder + ProgramLockName, data->FolderLock); err == EAGAIN) {
    error = ProgramRunsText;
    return nullptr;
  } else if (err && !TFileEnv::NoLockHere(err)) {
    error = std::string(ProgramLockRefusedText) + LockFileProblem(folder + ProgramLockName, err);
    return nullptr;
  }
  TLocalDataStart local;
  local.ProgramFolder = start.ProgramDir;
  local.Env = start.Env;
  local.Login = PresetLoginFromSettings(start.SettingsFile, *start.Env);
  local.Login.DataSourceName = LocalSupplierName;
  local.Login.Dialogs = start.Dialogs;
  local.Login.IdleDriver = start.IdleDriver;
  local.Login.MessageBoxes = start.MessageBoxes;
  local.Heads = StoredHeadReaders();
  local.RecordDecoder = DataCipherDecoder(ConfiguredDataCipherKey(start.SettingsFile, *start.Env));
  try {
    data->Data = TDataContext::StartLocal(local);
  } catch (const std::exception& e) {
    error = e.what();
    if (error.empty()) error = "无数据供应对象";
    return nullptr;
  }
  data->Default = std::make_unique<TDefaultDataContext>(*data->Data);
  return data;
}
