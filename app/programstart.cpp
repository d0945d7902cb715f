#include "app/programstart.h"

#include <unistd.h>

#include <cerrno>
#include <exception>

#include "base/datacipher.h"
#include "base/readonlyfolder.h"
#include "base/stream.h"
#include "data/supplier.h"
#include "data/suppliersettings.h"
#include "data/upgrade.h"

namespace {

// 0 when this user may make files in folder; else why not (EACCES, EPERM, EROFS, ...).
int WriteDenied(const std::string& folder) { return ::access(folder.c_str(), W_OK | X_OK) == 0 ? 0 : errno; }

}  // namespace

std::string FolderNotWritableText(const std::string& folder, int err) {
  std::string why;
  switch (err) {
    case EACCES:
    case EPERM:
      why = "您没有写入它的权限";
      break;
    case EROFS:
      why = "它在只读的磁盘上";
      break;
    default:
      why = fileio::ErrorText(err);
      break;
  }
  return "程序文件夹“" + folder + "”不能写入（" + why + "）";
}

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
  const int err = start.Env->HoldLockFile(folder + ProgramLockName, data->FolderLock);
  if (err == EAGAIN) {
    error = ProgramRunsText;
    return nullptr;
  }
  // A folder this user may not write (or one on a read-only medium) is only viewed: no
  // lock, and nothing written there, whatever its lock file or its subfolders allow. So is
  // one where the lock file could not be made for want of permission, whatever the folder's
  // permission bits say.
  int denied = WriteDenied(folder);
  TFileInfo lock;
  if (!denied && (err == EACCES || err == EPERM) && start.Env->Stat(folder + ProgramLockName, lock) == ENOENT)
    denied = err;
  if (denied == EACCES || denied == EPERM || denied == EROFS) {
    data->FolderLock.Release();
    data->NotWritable = FolderNotWritableText(folder, denied);
    data->ReadOnlyFiles = std::make_unique<TReadOnlyFolderEnv>(*start.Env, folder, data->NotWritable);
  } else if (err && !TFileEnv::NoLockHere(err)) {
    error = std::string(ProgramLockRefusedText) + LockFileProblem(folder + ProgramLockName, err);
    return nullptr;
  }
  TFileEnv& files = data->ReadOnlyFiles ? *data->ReadOnlyFiles : *start.Env;
  TLocalDataStart local;
  local.ProgramFolder = start.ProgramDir;
  local.Env = &files;
  local.Login = PresetLoginFromSettings(start.SettingsFile, files);
  local.Login.DataSourceName = LocalSupplierName;
  local.Login.Dialogs = start.Dialogs;
  local.Login.IdleDriver = start.IdleDriver;
  local.Login.MessageBoxes = start.MessageBoxes;
  local.Heads = StoredHeadReaders();
  local.RecordDecoder = DataCipherDecoder(ConfiguredDataCipherKey(start.SettingsFile, files));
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
