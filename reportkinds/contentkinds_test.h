#pragma once
// For tests: one content of every kind the report kinds register (ReportKindClasses), each
// made on a cell of the first report whose form takes it.
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "report/report.h"
#include "reportkinds/runner/runner.h"

namespace reportkinds_test {

class EveryContentKind {
 public:
  struct Kind {
    std::string Name;
    std::unique_ptr<TContent> Content;  // null when no report's form takes it
  };

  EveryContentKind() {
    for (const TReportClassEntry& e : classes_.Entries())
      if (e.MakeReport) {
        reports_.push_back(e.MakeReport(2100, 2970));
        cells_.push_back(std::make_unique<TCell>(reports_.back().get()));
      }
    for (const TReportClassEntry& e : classes_.Entries()) {
      if (!e.MakeContent) continue;
      Kind& k = Kinds.emplace_back(Kind{e.Name, nullptr});
      for (const auto& cell : cells_) {
        try {
          k.Content = e.MakeContent(cell.get());
          break;
        } catch (const std::exception&) {
          // a content of another kind's form: try the next report
        }
      }
    }
  }

 private:
  const TReportClassRegister classes_ = reportkinds::ReportKindClasses();
  std::vector<std::unique_ptr<TEasyReport>> reports_;
  std::vector<std::unique_ptr<TCell>> cells_;

 public:
  // In the register's order; freed before the cells and reports they were made on.
  std::vector<Kind> Kinds;
};

}  // namespace reportkinds_test
