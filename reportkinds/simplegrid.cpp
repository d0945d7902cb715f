/*
 * Lays out a dataset as a framed table and prints it one page at a time. Print checks the request,
 * moves the dataset to the first record wanted and takes over the sink; each Step then draws one
 * page on the sink's canvas. The dataset's cursor carries the position from page to page, so
 * moving it between steps changes what is printed next. A run ends through EndRun, whether it
 * finishes, fails or is cancelled.
 */
#include "reportkinds/simplegrid.h"

#include <algorithm>

#include "base/drawing.h"
#include "base/exception.h"
#include "base/format.h"
#include "base/textcodec.h"
#include "db/dataset.h"
#include "db/field.h"
#include "report/resource.h"
#include "report/textout.h"

namespace reportkinds {

namespace {

// Sizes past kMaxFontPoints are held there, as the report texts hold them.
int FontHeight(const TFontRecord& f) { return (std::clamp(f.Size, -kMaxFontPoints, kMaxFontPoints) * 254 + 36) / 72; }

void Text(TCanvas& canvas, TTextMeasuring* measuring, const TRect& r, const std::string& text, const TFontRecord& font,
          std::int16_t alignment, bool wrap) {
  TTextFont entry(font);
  TextOutInRect(canvas, r, text, 1, &entry, alignment, wrap ? 1 : 0, TTextSpacing{1, 2}, measuring);
}

void Frame(TCanvas& canvas, const TRect& r) {
  canvas.MoveTo(r.Left, r.Top);
  canvas.LineTo(r.Right, r.Top);
  canvas.LineTo(r.Right, r.Bottom);
  canvas.LineTo(r.Left, r.Bottom);
  canvas.LineTo(r.Left, r.Top);
}

// Rethrows the exception being handled to read its text, so it may be called only from inside a
// catch block.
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

TSimpleGrid::TSimpleGrid() {
  TitleFont = FieldsFont = PageNoFont = DefaultFontRecord();
}

// Destroying the grid during a run aborts the sink and still calls OnEndPrint.
TSimpleGrid::~TSimpleGrid() { CancelPrint(); }

void TSimpleGrid::SetRecordCount(int n) {
  // The lower bound also keeps PageCount from dividing by zero.
  if (n < 1 || n > 100) throw Exception("记录数应在1-100之间");
  recordCount_ = n;
}

void TSimpleGrid::SetDataSet(TDataSet* ds) {
  dataSet_ = ds;
  // The columns hold names, labels and widths from the previous dataset, so they must be added
  // again.
  fields_.clear();
}

void TSimpleGrid::AddField(const std::string& fieldName) {
  if (!dataSet_) throw Exception("没有选择字段");
  TField* f = dataSet_->FieldByName(fieldName);
  // the width of "我" in the table's font, measured as the page is laid out
  TFixedMetricsDevice fixed;
  TCanvas measure(Measuring ? &Measuring->Device() : &fixed);
  SetPageMapping(measure);
  FontRecordToFont(FieldsFont, measure.Font);
  measure.Font.Height = -FontHeight(FieldsFont);
  const int w = measure.TextWidth("我");
  const int n = std::max<int>(f->DisplayWidth(), static_cast<int>(gbk::Encode(f->DisplayLabel()).size()));
  // A GBK byte counts as half a full-width character, with two bytes of padding and 2 mm added.
  // With w = 40 and n = 10 the width is 40 * 12 / 2 + 20 = 260. It is fixed here, so a later
  // change of FieldsFont does not resize the column.
  fields_.push_back({fieldName, f->DisplayLabel(), (w * (n + 2)) / 2 + 20, 0});
}

int TSimpleGrid::PageCount() const {
  const int records = dataSet_ && dataSet_->Active() ? std::max(dataSet_->RecordCount(), 0) : 0;
  // With 20 records a page, 40 records give 39 / 20 + 1 = 2 pages and 41 give 3.
  return std::max(1, (records - 1) / recordCount_ + 1);
}

// For a 12 point font FontHeight gives 42, so the title takes 42 * 7 / 4 + 20 = 93, the header 83
// and a row 70.
int TSimpleGrid::TitleHeight() const { return FontHeight(TitleFont) * 7 / 4 + 20; }
int TSimpleGrid::HeaderHeight() const { return FontHeight(FieldsFont) * 3 / 2 + 20; }
int TSimpleGrid::RowHeight() const { return FontHeight(FieldsFont) * 6 / 5 + 20; }
int TSimpleGrid::PageNoHeight() const { return FontHeight(PageNoFont) * 3 / 2 + 20; }

// Also stores each column's Left, which DrawPage reads, so it must run before any cell is placed.
int TSimpleGrid::TableWidth() {
  int w = 0;
  for (TFieldOutParam& f : fields_) {
    f.Left = w;
    w += f.Width;
  }
  return w;
}

bool TSimpleGrid::TooTall() const {
  return PaperHeight <
         TitleHeight() + HeaderHeight() + RowHeight() * recordCount_ + (PageNoVisible ? PageNoHeight() : 0);
}

bool TSimpleGrid::TooWide() { return PaperWidth < TableWidth(); }

std::string TSimpleGrid::PageNoText(int number) const {
  return PageNoFmt.empty() ? "第" + IntToStr(number) + "页" : Format(PageNoFmt, {number});
}

void TSimpleGrid::DrawPage(TCanvas& canvas) {
  const int saved = canvas.SaveDC();
  SetPageMapping(canvas);
  canvas.Font.PixelsPerInch = 254;
  canvas.Brush.Style = TBrushStyle::Clear;
  const int table = TableWidth();
  // A table wider than the paper gets a negative left edge and overhangs both sides equally.
  const int left = (PaperWidth - table) / 2;
  Text(canvas, Measuring, TRect{left - 30, 0, left + table + 30, TitleHeight() - 1}, TitleText, TitleFont, 0x0101,
       true);
  canvas.Pen = TPen{};
  canvas.Pen.Width = 2;
  int top = TitleHeight();
  for (const TFieldOutParam& f : fields_) {
    const TRect cell{left + f.Left, top, left + f.Left + f.Width, top + HeaderHeight()};
    Frame(canvas, cell);
    Text(canvas, Measuring, InflateRect(cell, -5, -5), f.DisplayLabel, FieldsFont, 0x0101, true);
  }
  top += HeaderHeight();
  if (dataSet_ && dataSet_->Active()) {
    // Controls bound to the dataset must not follow the cursor while rows are drawn.
    dataSet_->DisableControls();
    try {
      for (int row = 0; row < recordCount_ && !dataSet_->Eof(); ++row) {
        for (const TFieldOutParam& f : fields_) {
          const TRect cell{left + f.Left, top, left + f.Left + f.Width, top + RowHeight()};
          Frame(canvas, cell);
          TField* field = dataSet_->FieldByName(f.FieldName);
          // Memo fields give their own text, other fields their display text; OnGetContent may
          // then replace either.
          std::string text = dynamic_cast<TMemoField*>(field) ? field->AsString() : field->DisplayText();
          if (OnGetContent) OnGetContent(*field, text);
          const std::int16_t align = field->Alignment() == TAlignment::taRightJustify ? 0x0102
                                     : field->Alignment() == TAlignment::taCenter    ? 0x0101
                                                                                      : 0x0100;
          Text(canvas, Measuring, InflateRect(cell, -5, -5), text, FieldsFont, align, false);
        }
        top += RowHeight();
        dataSet_->Next();
      }
    } catch (...) {
      // A catch block, not a guard: enabling the controls again refreshes them and may fail.
      dataSet_->EnableControls();
      canvas.RestoreDC(saved);
      throw;
    }
    dataSet_->EnableControls();
  }
  if (PageNoVisible)
    Text(canvas, Measuring, TRect{0, PaperHeight - PageNoHeight(), PaperWidth - 1, PaperHeight - 1},
         PageNoText(CurrentPage), PageNoFont, 0x0101, true);
  canvas.RestoreDC(saved);
}

void TSimpleGrid::Print(int from, int to, std::unique_ptr<TGridPageSink> sink) {
  // During a run a second call does nothing, and the sink passed to it is destroyed unused.
  if (sink_) return;
  if (fields_.empty() || !dataSet_) throw Exception("没有选择字段");
  from = std::max(from, 1);
  to = std::max(to, from);
  dataSet_->First();
  const std::int64_t skip = std::int64_t(recordCount_) * (from - 1);
  for (std::int64_t i = 0; i < skip && !dataSet_->Eof(); ++i) dataSet_->Next();
  // Page 1 is exempt, so an empty dataset still prints its title and header.
  if (from > 1 && dataSet_->Eof()) throw Exception("起始页号超过记录现有数");
  FromPage = from;
  ToPage = to;
  sink->Begin();  // raises: nothing begun
  sink_ = std::move(sink);
  CurrentPage = from;
  first_ = true;
  done_ = false;
  error_.clear();
}

bool TSimpleGrid::Step() {
  if (!sink_) return false;
  try {
    TCanvas& canvas = sink_->NewPage(first_);
    first_ = false;
    DrawPage(canvas);
    // Drawing the last record already reaches Eof, so 40 records at 20 a page end after page 2
    // with no blank third page.
    if (dataSet_->Eof() || CurrentPage >= ToPage) {
      EndRun(true);
      return false;
    }
    ++CurrentPage;
    return true;
  } catch (...) {
    // Stored before EndRun, which keeps this message if Abort fails too.
    error_ = CurrentMessage();
    EndRun(false);
    return false;
  }
}

void TSimpleGrid::CancelPrint() {
  if (sink_) EndRun(false);
}

void TSimpleGrid::EndRun(bool success) {
  // Emptying sink_ first makes Printing() false by the time OnEndPrint runs, so the callback can
  // start another run.
  std::unique_ptr<TGridPageSink> sink = std::move(sink_);
  try {
    if (success)
      sink->End();
    else
      sink->Abort();
  } catch (...) {
    if (error_.empty()) error_ = CurrentMessage();
  }
  if (OnEndPrint) OnEndPrint();
}

}  // namespace reportkinds
