/*
 * Steps through the chosen pages of a form and hands them to a page output one at a time. BeginRun
 * counts the pages that fall within the form, NextPage picks the next one, and OutputPage passes
 * on callbacks that print or export it.
 */
#include "reportkinds/statisticsprint.h"

#include "report/report.h"

namespace reportkinds {

TStatisticsPrintRun::TStatisticsPrintRun(TReportForm& form, int pageCount, bool withData, TPageRanges ranges,
                                         TPrintPageSettings page, std::unique_ptr<TPageOutput> output)
    : form_(form),
      pageCount_(pageCount),
      withData_(withData),
      pages_(std::move(ranges)),
      page_(page),
      output_(std::move(output)) {}

TStatisticsPrintRun::~TStatisticsPrintRun() { EndIfRunning(); }

void TStatisticsPrintRun::BeginRun() {
  total_ = pages_.CountWithin(pageCount_);
  output_->Begin();
}

bool TStatisticsPrintRun::NextPage() {
  const std::int64_t page = pages_.Next([this](std::int64_t p) { return p <= pageCount_; });
  // Page numbers start at 1 and form indexes at 0, so page 3 gives index 2.
  index_ = static_cast<int>(page - 1);
  return page > 0;
}

void TStatisticsPrintRun::OutputPage(bool first) {
  TOutputPage page;
  page.Form = &form_;
  TReportForm& f = form_;
  const int index = index_;
  const std::uint8_t data = withData_ ? 1 : 0;
  // The index is copied, so the callback keeps its page when NextPage moves index_.
  page.Print = [&f, index, data](TCanvas& c, int scale) { f.PrintPage(c, index, data, scale); };
  page.Export = [&f, index, data](TOutToExcelPage& sheet) { f.ExportPage(sheet, index, data); };
  output_->OutputPage(page, first, page_);
}

void TStatisticsPrintRun::EndOutput(bool complete) {
  if (complete)
    output_->End();
  else
    output_->Abort();
}

}  // namespace reportkinds
