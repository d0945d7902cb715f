#pragma once
// The print run of a view report: page ranges in their typed order, one page per step
// (a preview drives it from its event loop), into any page output of the report kinds
// (printer, PDF file; a view report has no workbook output), stepped as TPageRangeStepper
// says. A page past those computed so far is paginated to first; pages past the end of
// the data are left out. A complete run ends its output, a cancelled
// or failed one aborts it; the tree positions of before the run come back; every error is
// kept in Error().

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "reportkinds/columnarprint.h"
#include "reportkinds/viewreport.h"

namespace reportkinds {

class TViewPrintRun : public TSteppedPrintRun {
 public:
  TViewPrintRun(TViewReportForm& form, TPageRanges ranges, TPrintPageSettings page,
                std::unique_ptr<TPageOutput> output);
  ~TViewPrintRun() override;

 protected:
  void BeginRun() override;
  bool NextPage() override;
  void OutputPage(bool first) override;
  void EndOutput(bool complete) override;

 private:
  TViewReportForm& form_;
  TPageRangeStepper pages_;
  TPrintPageSettings page_;
  std::unique_ptr<TPageOutput> output_;
  TViewPagination pagination_;
  int index_ = 0;  // the page NextPage found, from 0
};

}  // namespace reportkinds
