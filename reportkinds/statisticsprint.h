#pragma once
// The print run of the statistics reports (free-total and summed free-total): their pages
// are known before printing (table pages times rows or columns), so the run outputs the
// page ranges in their typed order, one page per step (a preview drives it from its event
// loop), into any page output of the report kinds (printer, PDF file, workbook), stepped
// as TPageRangeStepper says: pages past the last are left out. Ending
// as every stepped run: a complete run ends its output, a cancelled or failed one aborts
// it (a workbook keeps the pages written); every error is kept in Error().

#include <cstdint>
#include <memory>

#include "reportkinds/columnarprint.h"

namespace reportkinds {

class TStatisticsPrintRun : public TSteppedPrintRun {
 public:
  // pageCount: the output pages of the form; withData false prints the blank form.
  TStatisticsPrintRun(TReportForm& form, int pageCount, bool withData, TPageRanges ranges, TPrintPageSettings page,
                      std::unique_ptr<TPageOutput> output);
  // A run still going is cancelled and ended.
  ~TStatisticsPrintRun() override;

 protected:
  void BeginRun() override;
  bool NextPage() override;
  void OutputPage(bool first) override;
  void EndOutput(bool complete) override;

 private:
  TReportForm& form_;
  int pageCount_;
  bool withData_;
  TPageRangeStepper pages_;
  TPrintPageSettings page_;
  std::unique_ptr<TPageOutput> output_;
  int index_ = 0;  // the page NextPage found, from 0
};

}  // namespace reportkinds
