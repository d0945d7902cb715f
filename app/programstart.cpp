#include "app/programstart.h"

#include <exception>

#include "base/datacipher.h"
#include "data/supplier.h"
#include "data/suppliersettings.h"
#include "report/reporthead.h"
#include "reportkinds/charthead.h"

TStoredHeadReaders StoredHeadReaders() {
  TStoredHeadReaders heads;
  heads.Report = [](TStream& stream, std::string& db, std::string& ds) {
    TReportHead head;
    head.LoadFromStream(stream);
    db = head.DataBaseName;
    ds = head.DataSetName;
  };
  heads.Chart = [](TStream& stream, std::string& db, std::string& ds) {
    TEasyChart chart;
    chart.LoadHeader(stream);
    db = chart.DataSource.DatabaseID;
    ds = chart.DataSource.DataSetAlias;
  };
  return heads;
}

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
