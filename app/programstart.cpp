#include "app/programstart.h"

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
  auto data = std::make_unique<TProgramData>();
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
