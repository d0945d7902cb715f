#include "reportkinds/viewprint.h"

#include "base/exception.h"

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

TViewPrintRun::TViewPrintRun(TViewReportForm& form, TPageRanges ranges, TPrintPageSettings page,
                             std::unique_ptr<TPageOutput> output)
    : form_(form), ranges_(std::move(ranges)), page_(page), output_(std::move(output)), pagination_(form) {}

TViewPrintRun::~TViewPrintRun() { Finish(); }

void TViewPrintRun::Start() {
  if (started_) return;
  started_ = true;
  try {
    root_ = form_.DataNode();
    if (root_) GetDSTreeBookmark(root_, positions_);
    total_ = CountRangePages(ranges_);
    if (form_.PaginationComplete()) {
      total_ = 0;
      for (const TPageRange& r : ranges_) {
        const std::int64_t last = std::min<std::int64_t>(r.Last, form_.PageCount());
        if (r.First >= 1 && last >= r.First) total_ += last - r.First + 1;
      }
    }
    output_->Begin();
    begun_ = true;
  } catch (...) {
    error_ = CurrentMessage();
    EndRun(false);
  }
}

bool TViewPrintRun::NextPage(int& index) {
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
    index = static_cast<int>(next_ - 1);
    ++next_;
    return true;
  }
}

bool TViewPrintRun::Step() {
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
    if (done_ + 1 > total_) total_ = done_ + 1;
    if (OnProgress) OnProgress(done_ + 1, total_);
    TOutputPage page;
    page.Form = &form_;
    TViewReportForm& f = form_;
    page.Print = [&f, index](TCanvas& c, int scale) { f.PrintPage(c, index, 1, scale); };
    page.Export = [](TOutToExcelPage&) { throw Exception("清单不能输出到Excel"); };
    output_->OutputPage(page, done_ == 0, page_);
    ++done_;
    return true;
  } catch (...) {
    error_ = CurrentMessage();
    EndRun(false);
    return false;
  }
}

void TViewPrintRun::Finish() {
  cancelled_ = true;
  started_ = true;
  if (!finished_) EndRun(false);
}

void TViewPrintRun::EndRun(bool success) {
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
  if (root_ && !positions_.empty()) {
    try {
      GotoDSTreeBookmark(root_, positions_);
    } catch (...) {
      if (error_.empty()) error_ = CurrentMessage();
      success = false;
    }
  }
  succeeded_ = success && error_.empty();
}

}  // namespace reportkinds
