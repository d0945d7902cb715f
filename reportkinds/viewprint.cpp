/*
 * Prints the chosen pages of a view report, one page per step. BeginRun sets the total and opens
 * the output, NextPage paginates only as far as the wanted page needs, and OutputPage hands over a
 * callback that draws the page. EndOutput then ends or aborts the output.
 */
#include "reportkinds/viewprint.h"

#include "base/exception.h"

namespace reportkinds {

TViewPrintRun::TViewPrintRun(TViewReportForm& form, TPageRanges ranges, TPrintPageSettings page,
                             std::unique_ptr<TPageOutput> output)
    : form_(form), pages_(std::move(ranges)), page_(page), output_(std::move(output)), pagination_(form) {}

TViewPrintRun::~TViewPrintRun() { EndIfRunning(); }

void TViewPrintRun::BeginRun() {
  KeepPositions(form_.DataNode());
  // Once pagination is complete, a range 1-3 over a one-page report counts 1; before that it
  // counts 3, as the end is not known yet.
  total_ = form_.PaginationComplete() ? pages_.CountWithin(form_.PageCount()) : CountRangePages(pages_.Ranges());
  output_->Begin();
}

bool TViewPrintRun::NextPage() {
  const std::int64_t page = pages_.Next([this](std::int64_t p) {
    // the pages before it are found first
    while (form_.PageCount() < p && pagination_.Step()) {
    }
    if (!pagination_.Error().empty()) throw Exception(pagination_.Error());
    return p <= form_.PageCount();  // past the end of the data: the rest of the range goes
  });
  index_ = static_cast<int>(page - 1);
  return page > 0;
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
