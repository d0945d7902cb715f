#include "reportkinds/statisticsprint.h"

#include <algorithm>

#include "base/exception.h"
#include "report/report.h"

namespace reportkinds {

namespace {

std::string CurrentMessage() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "未知错误";
  }
}

}  // namespace

TStatisticsPrintRun::TStatisticsPrintRun(TReportForm& form, int pageCount, bool withData, TPageRanges ranges,
                                         TPrintPageSettings page, std::unique_ptr<TPageOutput> output)
    : form_(form),
      pageCount_(pageCount),
      withData_(withData),
      ranges_(std::move(ranges)),
      page_(page),
      output_(std::move(output)) {}

TStatisticsPrintRun::~TStatisticsPrintRun() { Finish(); }

void TStatisticsPrintRun::Start() {
  if (started_) return;
  started_ = true;
  try {
    total_ = 0;
    for (const TPageRange& r : ranges_) {
      const std::int64_t first = std::max<std::int64_t>(r.First, 1);
      const std::int64_t last = std::min<std::int64_t>(r.Last, pageCount_);
      if (last >= first) total_ += last - first + 1;
    }
    output_->Begin();
    begun_ = true;
  } catch (...) {
    error_ = CurrentMessage();
    EndRun(false);
  }
}

bool TStatisticsPrintRun::NextPage(int& index) {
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
    index = static_cast<int>(next_ - 1);
    ++next_;
    return true;
  }
}

bool TStatisticsPrintRun::Step() {
  if (!started_) Start();
  if (finished_) return false;
  if (cancelled_) {
    EndRun(false);
    return false;
  }
  try {
    int index = 0;
    if (!NextPage(index)) {
      EndRun(true);
      return false;
    }
    if (OnProgress) OnProgress(done_ + 1, total_);
    TOutputPage page;
    page.Form = &form_;
    TReportForm& f = form_;
    const std::uint8_t data = withData_ ? 1 : 0;
    page.Print = [&f, index, data](TCanvas& c, int scale) { f.PrintPage(c, index, data, scale); };
    page.Export = [&f, index, data](TOutToExcelPage& sheet) { f.ExportPage(sheet, index, data); };
    output_->OutputPage(page, done_ == 0, page_);
    ++done_;
    return true;
  } catch (...) {
    error_ = CurrentMessage();
    EndRun(false);
    return false;
  }
}

void TStatisticsPrintRun::Finish() {
  cancelled_ = true;
  started_ = true;
  if (!finished_) EndRun(false);
}

void TStatisticsPrintRun::EndRun(bool success) {
  finished_ = true;
  if (begun_) {
    begun_ = false;
    try {
      if (success && done_ > 0)
        output_->End();
      else
        output_->Abort();
    } catch (...) {
      if (error_.empty()) error_ = CurrentMessage();
      success = false;
    }
  }
  succeeded_ = success && error_.empty();
}

}  // namespace reportkinds
