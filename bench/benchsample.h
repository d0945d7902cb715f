#pragma once
// The sample's full report for the benchmarks that time it.
#include <memory>

#include "base/stream.h"
#include "data/dbtree.h"
#include "data/supplier.h"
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
