#include "reportkinds/viewprint.h"

#include "base/exception.h"

namespace reportkinds {


TViewPrintRun::TViewPrintRun(TViewReportForm& form, TPageRanges ranges, TPrintPageSettings page,
                             std::unique_ptr<TPageOutput> output)
    : form_(form), ranges_(std::move(ranges)), page_(page), output_(std::move(output)), pagination_(form) {}

TViewPrintRun::~TViewPrintRun() { EndIfRunning(); }

void TViewPrintRun::BeginRun() {
  KeepPositions(form_.DataNode());
  total_ = CountRangePages(ranges_);
  if (form_.PaginationComplete()) {
    total_ = 0;
    for (const TPageRange& r : ranges_) {
      const std::int64_t last = std::min<std::int64_t>(r.Last, form_.PageCount());
      if (r.First >= 1 && last >= r.First) total_ += last - r.First + 1;
    }
  }
  output_->Begin();
}

bool TViewPrintRun::NextPage() {
  for (;;) {
    if (range_ >= ranges_.size()) return false;
    const TPageRange& r = ranges_[range_];
    if (!inRange_) {
      inRange_ = true;
      next_ = r.First;
    }
    if (next_ < 1 || next_ > r.Last) {
      ++range_;
      inRange_ = false;
      continue;
    }
    // the pages before it are found first
    while (form_.PageCount() < next_ && pagination_.Step()) {
    }
    if (!pagination_.Error().empty()) throw Exception(pagination_.Error());
    if (next_ > form_.PageCount()) {
      // past the end of the data
      ++range_;
      inRange_ = false;
      continue;
    }
    index_ = static_cast<int>(next_ - 1);
    ++next_;
    return true;
  }
}

void TViewPrintRun::OutputPage(bool first) {
  TOutputPage page;
  page.Form = &form_;
  TViewReportForm& f = form_;
  const int index = index_;
  page.Print = [&f, index](TCanvas& c, int scale) { f.PrintPage(c, index, 1, scale); };
  page.Export = [](TOutToExcelPage&) { throw Exception("清单不能输出到Excel"); };
  output_->OutputPage(page, first, page_);
}

void TViewPrintRun::EndOutput(bool complete) {
  if (complete)
    output_->End();
  else
    output_->Abort();
}

}  // namespace reportkinds
