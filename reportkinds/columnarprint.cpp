/*
 * Steps page ranges, finds body pages by drawing them on a measuring canvas, and hands each page
 * of a run to an output. A run takes a page number from its cover ranges, then from its body
 * ranges, keeps the page as an index, and wraps the form's print and export calls in two callbacks
 * for the output. Pagination and print runs share the form's Bookmarks, so a body page recorded by
 * one is already known to the other. Ranges count pages from 1, the form's calls from 0.
 */
#include "reportkinds/columnarprint.h"

#include <algorithm>
#include <limits>

#include "base/canvas.h"
#include "base/drawing.h"
#include "base/exception.h"
#include "base/format.h"
#include "db/dataset.h"
#include "report/excel.h"
#include "report/report.h"
#include "reportkinds/columnar.h"

namespace reportkinds {

// The position survives between calls in range_, next_ and inRange_; inRange_ is false until the
// current range has set next_. With ranges 4-7 and 1-1 and five pages, the calls give 4, 5, then 1
// (page 6 is refused, which ends the first range), then 0 from there on.
std::int64_t TPageRangeStepper::Next(const std::function<bool(std::int64_t page)>& exists) {
  while (range_ < ranges_.size()) {
    const TPageRange& r = ranges_[range_];
    if (!inRange_) {
      next_ = std::max<std::int64_t>(r.First, 1);
      inRange_ = true;
    }
    // The bound is tested before exists is asked, because for body pages that question may
    // paginate the report up to the page.
    if (next_ <= r.Last && exists(next_)) return next_++;
    ++range_;
    inRange_ = false;
  }
  return 0;
}

// Works from the ranges alone, not from the stepping position, so it gives the same count before,
// during and after a run. Range -1 to 2 with five pages is cut to 1 to 2 and adds 2.
std::int64_t TPageRangeStepper::CountWithin(std::int64_t pageCount) const {
  std::int64_t n = 0;
  for (const TPageRange& r : ranges_) {
    const std::int64_t first = std::max<std::int64_t>(r.First, 1);
    const std::int64_t last = std::min<std::int64_t>(r.Last, pageCount);
    if (last >= first) n += last - first + 1;
  }
  return n;
}

namespace {

// Call it only from inside a catch block: the bare throw raises the exception being handled again,
// and with none active it would terminate the program.
std::string CurrentMessage() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "未知错误";
  }
}

// A canvas that measures text and draws nothing, mapped as a report page.
class TNullPageCanvas : public TCanvas {
 public:
  TNullPageCanvas() : TCanvas(&device_) {
    SetMapMode(TMapMode::Anisotropic);
    // 254 logical units span 96 device units, and the font below also counts 254 to the inch, so
    // text is measured in the 0.1 mm units of the page.
    SetWindowExt(254, 254);
    SetViewportExt(96, 96);
    Font.PixelsPerInch = 254;
  }

 private:
  TFixedMetricsDevice device_;
};

// Draws body pages on canvas until page index is recorded or the data end; false when the
// page lies past the last one.
bool EnsureBodyPage(TColumnarReportForm& form, TCanvas& canvas, int index) {
  // With fixed paging the page count is known without drawing, so nothing is recorded or drawn
  // here.
  if (form.HasFixedPaging()) return index < form.BodyPageCount();
  while (form.Bookmarks.GetCount() <= index) {
    if (form.PaginationComplete()) return false;
    const int before = form.Bookmarks.GetCount();
    form.PrintPage(canvas, before, 1, 100);
    // A drawing that adds no bookmark would leave the loop condition unchanged and repeat the same
    // page without end.
    if (form.Bookmarks.GetCount() <= before) throw Exception("内部错误　－　第" + IntToStr(before + 1) + "页没有记录分页位置");
  }
  return true;
}

}  // namespace

void PrintMappedOutputPage(TCanvas& canvas, const TOutputPage& page, const TPrintPageSettings& settings) {
  const TReportForm& f = *page.Form;
  const int l = f.LeftMargin, t = f.TopMargin, r = f.RightMargin, b = f.BottomMargin;
  // The mapping must be set before the page draws, since the scale it returns is what the page is
  // drawn with. The size passed is the page less its margins.
  const int scale =
      SetPrintMapping(canvas, settings.Centre, settings.Fit, l, t, r, b, f.PageWidth - l - r, f.PageHeight - t - b);
  page.Print(canvas, scale);
}

// ---------------------------------------------------------------- workbook

TExcelPageOutput::TExcelPageOutput(std::string fileName, TFileEnv& env) : fileName_(std::move(fileName)), env_(&env) {}
TExcelPageOutput::~TExcelPageOutput() = default;

void TExcelPageOutput::Begin() {
  if (fileName_.empty()) throw Exception("没有指定Excel文件");
  excel_ = std::make_unique<TOutToExcel>(*env_);
}

void TExcelPageOutput::OutputPage(const TOutputPage& page, bool, const TPrintPageSettings&) {
  TOutToExcelPage& sheet = excel_->NewPage();
  page.Export(sheet);
  excel_->FlushPage();
}

void TExcelPageOutput::End() {
  if (!excel_) return;
  // Taking the workbook out of the member first makes a second End or Abort do nothing, even when
  // SaveAs raises.
  std::unique_ptr<TOutToExcel> excel = std::move(excel_);
  // A run that exported no page writes no file.
  if (excel->PageCount() > 0) excel->SaveAs(fileName_);
}

// ---------------------------------------------------------------- pagination

TColumnarPagination::TColumnarPagination(TColumnarReportForm& form)
    : form_(form), canvas_(std::make_unique<TNullPageCanvas>()) {
  if (form_.HasFixedPaging()) finished_ = true;
}

TColumnarPagination::~TColumnarPagination() = default;

int TColumnarPagination::PageCount() const { return form_.BodyPageCount(); }

// The step that draws the last page still returns true; the following call returns false.
// Exceptions do not leave this method: they become Error() and end the pagination.
bool TColumnarPagination::Step() {
  if (finished_) return false;
  try {
    if (form_.PaginationComplete()) {
      finished_ = true;
      return false;
    }
    const int index = form_.Bookmarks.GetCount();
    form_.PrintPage(*canvas_, index, 1, 100);
    const int n = form_.Bookmarks.GetCount();
    if (n <= index) throw Exception("内部错误　－　第" + IntToStr(index + 1) + "页没有记录分页位置");
    // Compares the two newest bookmarks, for n = 3 those at 1 and 2. Once the data are used up
    // there is no further page to loop on, so the check is left out.
    if (n >= 2 && !form_.PaginationComplete()) {
      TClientDSBookmark a, b;
      form_.Bookmarks.GetBookmark(n - 2, a);
      form_.Bookmarks.GetBookmark(n - 1, b);
      // a page of total rows alone keeps the positions but carries other totals
      const TPageState* sa = form_.Bookmarks.State(n - 2);
      const TPageState* sb = form_.Bookmarks.State(n - 1);
      // The states match when both are absent or both hold equal bytes; one present and one absent
      // counts as progress.
      const bool sameState = (!sa && !sb) || (sa && sb && sa->Bytes == sb->Bytes);
      if (a == b && sameState) throw Exception("分页无法进行：第" + IntToStr(n) + "页没有放入任何记录");
    }
    if (form_.PaginationComplete()) finished_ = true;
    return true;
  } catch (...) {
    error_ = CurrentMessage();
    finished_ = true;
    return false;
  }
}

// ---------------------------------------------------------------- print run

TColumnarPrintRun::TColumnarPrintRun(TColumnarReportForm& form, TColumnarPrintJob job,
                                     std::unique_ptr<TPageOutput> output)
    : form_(form),
      job_(std::move(job)),
      output_(std::move(output)),
      covers_(job_.CoverRanges),
      bodies_(job_.BodyRanges) {}

// Ending the run here, while output_ still exists, lets EndOutput reach this class's override;
// during a base destructor the call would no longer get here.
TColumnarPrintRun::~TColumnarPrintRun() { EndIfRunning(); }

void TColumnarPrintRun::BeginRun() {
  // Positions are saved before any page is drawn, as drawing moves through the records. A blank
  // form passes no data node.
  KeepPositions(job_.BlankForm ? nullptr : form_.DataNode());
  const std::int64_t covers = form_.CoverPageCount();
  const bool known = job_.BlankForm || form_.HasFixedPaging() || form_.PaginationComplete();
  const std::int64_t bodies = job_.BlankForm ? 1 : form_.BodyPageCount();
  // While the body pages are not all known, the ranges count at full length, so the total is an
  // upper bound: body range 3-9 adds 7 even if the report turns out to have four pages.
  total_ = covers_.CountWithin(covers) + bodies_.CountWithin(known ? bodies : std::numeric_limits<std::int64_t>::max());
  output_->Begin();
}

// Once the cover ranges are used up their stepper keeps returning 0, so later calls fall through
// to the body ranges.
bool TColumnarPrintRun::NextPage() {
  const std::int64_t cover = covers_.Next([this](std::int64_t p) { return p <= form_.CoverPageCount(); });
  cover_ = cover > 0;
  if (cover_) {
    index_ = static_cast<int>(cover - 1);
    return true;
  }
  TNullPageCanvas measure;
  const std::int64_t body = bodies_.Next([&](std::int64_t p) {
    const int i = static_cast<int>(p - 1);
    // A blank form has the single body page 0. Otherwise the question itself draws the pages up to
    // i that are not yet recorded.
    return job_.BlankForm ? i == 0 : EnsureBodyPage(form_, measure, i);
  });
  // When no page is left body is 0 and index_ becomes -1; the false result means it must not be
  // used.
  index_ = static_cast<int>(body - 1);
  return body > 0;
}

void TColumnarPrintRun::OutputPage(bool first) {
  const int mode = job_.BlankForm ? 0 : 1;
  // The callbacks capture this copy by value, so they stay bound to their page when NextPage later
  // changes index_.
  const int index = index_;
  TOutputPage page;
  page.Form = &form_;
  TColumnarReportForm& f = form_;
  if (cover_) {
    page.Print = [&f, index, mode](TCanvas& c, int scale) { f.PrintCoverPage(c, index, mode, scale); };
    page.Export = [&f, index, mode](TOutToExcelPage& s) { f.ExportCoverPage(s, index, mode); };
  } else {
    page.Print = [&f, index, mode](TCanvas& c, int scale) {
      f.PrintPage(c, index, static_cast<std::uint8_t>(mode), scale);
    };
    page.Export = [&f, index, mode](TOutToExcelPage& s) { f.ExportPage(s, index, static_cast<std::uint8_t>(mode)); };
  }
  output_->OutputPage(page, first, job_.Page);
}

void TColumnarPrintRun::EndOutput(bool complete) {
  if (complete)
    output_->End();
  else
    output_->Abort();
}

}  // namespace reportkinds
