#pragma once
// The print run of the statistics reports (free-total and summed free-total): their pages
// are known before printing (table pages times rows or columns), so the run outputs the
// page ranges in their typed order, one page per step (a preview drives it from its event
// loop), into any page output of the report kinds (printer, PDF file, workbook). A range
// whose last page is below its first is skipped, pages past the last are left out. A
// complete run ends its output, a cancelled or failed one aborts it (a workbook keeps the
// pages written); every error is kept in Error().

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "reportkinds/columnarprint.h"

namespace reportkinds {

class TStatisticsPrintRun {
 public:
  // pageCount: the output pages of the form; withData false prints the blank form.
  TStatisticsPrintRun(TReportForm& form, int pageCount, bool withData, TPageRanges ranges, TPrintPageSettings page,
                      std::unique_ptr<TPageOutput> output);
  ~TStatisticsPrintRun();
  TStatisticsPrintRun(const TStatisticsPrintRun&) = delete;
  TStatisticsPrintRun& operator=(const TStatisticsPrintRun&) = delete;

  void Start();
  // Outputs the next page; False once the run has ended.
  bool Step();
  void Cancel() { cancelled_ = true; }
  // Ends the run now (a run not complete is aborted).
  void Finish();

  bool Finished() const { return finished_; }
  bool Succeeded() const { return succeeded_; }
  const std::string& Error() const { return error_; }
  std::int64_t Total() const { return total_; }
  std::int64_t Done() const { return done_; }
  std::function<void(std::int64_t ordinal, std::int64_t total)> OnProgress;

 private:
  bool NextPage(int& index);
  void EndRun(bool success);

  TReportForm& form_;
  int pageCount_;
  bool withData_;
  TPageRanges ranges_;
  TPrintPageSettings page_;
  std::unique_ptr<TPageOutput> output_;
  std::size_t range_ = 0;
  std::int64_t next_ = 0;
  bool inRange_ = false, started_ = false, finished_ = false, succeeded_ = false, cancelled_ = false,
       begun_ = false;
  std::int64_t total_ = 0, done_ = 0;
  std::string error_;
};

}  // namespace reportkinds
