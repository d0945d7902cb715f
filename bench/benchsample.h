#pragma once
// The opening of the benchmarks that draw the sample, and the sample's full report for
// those that time it.
#include <cstdlib>
#include <memory>
#include <string>

#include "base/stream.h"
#include "data/dbtree.h"
#include "data/supplier.h"
#include "data/supplierrequests.h"
#include "db/field.h"
#include "report/fullreport.h"
#include "report/ui/papersource.h"
#include "tools/sample/samplestart.h"

// The offscreen platform unless the caller chose another, the application object App, the
// program's text measuring, and the sample built from the folder named first on the command
// line (defaultSource when none is) into a temporary folder and started, as name.
template <class App>
class TBenchSampleApp {
 public:
  TBenchSampleApp(int& argc, char** argv, const char* defaultSource, const std::string& name)
      : platform_(UseOffscreen()),
        app_(argc, argv),
        sample_(argc > 1 ? argv[1] : defaultSource, name),
        textMeasuring_(sample_.Data().Data()) {}
  TBenchSampleApp(const TBenchSampleApp&) = delete;
  TBenchSampleApp& operator=(const TBenchSampleApp&) = delete;

  TSampleRun& Sample() { return sample_; }

 private:
  static bool UseOffscreen() {
    return std::getenv("QT_QPA_PLATFORM") || ::setenv("QT_QPA_PLATFORM", "offscreen", 1) == 0;
  }

  [[maybe_unused]] bool platform_;
  App app_;
  TSampleRun sample_;
  gui::TProgramTextMeasuring textMeasuring_;
};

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
