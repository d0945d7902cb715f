#include "reportkinds/statisticsprint.h"

#include <algorithm>

#include "report/report.h"

namespace reportkinds {

TStatisticsPrintRun::TStatisticsPrintRun(TReportForm& form, int pageCount, bool withData, TPageRanges ranges,
                                         TPrintPageSettings page, std::unique_ptr<TPageOutput> output)
    : form_(form),
      pageCount_(pageCount),
      withData_(withData),
      ranges_(std::move(ranges)),
      page_(page),
      output_(std::move(output)) {}

TStatisticsPrintRun::~TStatisticsPrintRun() { EndIfRunning(); }

void TStatisticsPrintRun::BeginRun() {
  for (const TPageRange& r : ranges_) {
    const std::int64_t first = std::max<std::int64_t>(r.First, 1);
    const std::int64_t last = std::min<std::int64_t>(r.Last, pageCount_);
    if (last >= first) total_ += last - first + 1;
  }
  output_->Begin();
}

bool TStatisticsPrintRun::NextPage() {
  for (;;) {
    if (range_ >= ranges_.size()) return false;
    const TPageRange& r = ranges_[range_];
    if (!inRange_) {
      inRange_ = true;
      next_ = std::max<std::int64_t>(r.First, 1);
    }
    if (next_ > r.Last || next_ > pageCount_) {
      ++range_;
      inRange_ = false;
      continue;
    }
    index_ = static_cast<int>(next_ - 1);
    ++next_;
    return true;
  }
}

void TStatisticsPrintRun::OutputPage(bool first) {
  TOutputPage page;
  page.Form = &form_;
  TReportForm& f = form_;
  const int index = index_;
  const std::uint8_t data = withData_ ? 1 : 0;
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
