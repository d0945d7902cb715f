#pragma once
// The sample program folder for benchmarks: built into a fresh temporary folder and opened
// with the local supplier logged in as the sample's supervisor, as the program starts.
#include <filesystem>
#include <string>
#include <unistd.h>

#include "base/fileenv.h"
#include "data/lsupplier.h"
#include "data/supplier.h"
#include "tools/sample/samplebuild.h"

// Builds the sample from `source` into a temporary folder named after `name` and the
// process, starts the supplier on it and returns the folder (ending in '/'). Syncs are off:
// the folder is thrown away.
inline std::string StartBenchSample(const std::string& source, const std::string& name, TFaultFileEnv& env) {
  const std::string dir =
      (std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()))).string() + "/";
  env.SetSyncEnabled(false);
  BuildSampleProgramFolder(source, dir, env);
  InstallLocalSupplier(dir, &env);
  SupplierStartValues() = {};
  SupplierStartValues().PresetUserName = SampleSupervisor;
  SupplierStartValues().PresetPassword = SampleSupervisor;
  SupplierStart("Local", false);
  return dir;
}

#include <memory>

#include "base/stream.h"
#include "data/dbtree.h"
#include "data/supplierrequests.h"
#include "db/field.h"
#include "report/fullreport.h"

// The full report `name` of the report table, bound to the open tree `db` and loaded.
inline std::unique_ptr<TFullReport> LoadBenchFullReport(TRootDB& db, const std::string& name) {
  auto row = GetSupplyer().OpenSystemData(rqReportByName, name, "");
  const std::string stream = static_cast<TBlobField*>(row->FieldByName("ReportFormat"))->AsBytes();
  auto report = TEasyReport::Create<TFullReport>(2100, 2970);
  report->DataSource().SetClientDS(db.Root());
  TMemoryStream s(stream);
  report->LoadFromStream(s);
  return report;
}
