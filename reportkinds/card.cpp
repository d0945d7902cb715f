/*
 * Prints, exports, lays out and stores report pages made of equal card slots. The shared base
 * works out the slot rectangles and renders one cell grid again and again with the origin moved to
 * the next slot, while the two forms decide which record is current and when a page stops. Cells
 * read whatever record the node's dataset stands on, so the cursor is positioned before the first
 * slot and moved only after a card is done. The plain form finds a page by skipping records from
 * the first one; the enhanced form returns to a bookmark taken when the page before it ended.
 */
#include "reportkinds/card.h"

#include <algorithm>

#include "base/format.h"
#include "base/scopeguard.h"
#include "data/dbtreeexpr.h"
#include "data/dbtreeseek.h"
#include "db/dataset.h"
#include "report/caption.h"
#include "report/contents.h"
#include "report/excel.h"
#include "report/fullreport.h"
#include "report/richtext.h"
#include "report/textout.h"

namespace reportkinds {

namespace {


// Bit 7 is masked off, so 0x83 and 0x03 count as the same type. A lookup that throws gives 0
// instead of passing the exception on.
int TypeOf(const TFieldContent& c) {
  try {
    return c.GetDataType() & 0x7F;
  } catch (const std::exception&) {
    return 0;
  }
}

// Shared by drawing and export so that both show the same text for memo and reference fields.
std::string FieldText(TField* f, int type) {
  return type == fieldkind::Reference ? DocumentHeaderText(f) : f->AsString();
}

}  // namespace

// ---------------------------------------------------------------- common part

TCardFormBase::TCardFormBase(TEasyReport* report, int pageWidth, int pageHeight)
    : TColumnarReportForm(report, pageWidth, pageHeight), card_(std::make_unique<TRptCustomGrid>(report)) {}

// The handlers capture this form, so they are removed before card_ is destroyed; a grid that
// notified during its own teardown would otherwise call into a form already partly gone.
TCardFormBase::~TCardFormBase() {
  DisableNotify();
  card_->OnChange = card_->OnChanging = nullptr;
}

// Both handlers hold a bare pointer to the form, so every grid passed here has to be unhooked in
// the destructor of the class that owns it.
void TCardFormBase::Hook(TRptCustomGrid& grid) {
  grid.OnChanging = [this](TNotifyClass*) { Changing(); };
  grid.OnChange = [this](TNotifyClass*) { Changed(); };  // the base's Changed drops the bookmarks
}

void TCardFormBase::AddDefaultCell(TRptCustomGrid& grid, const TRect& r) {
  AddBorderedCell(grid, r, DefaultLineFormat());
}

// The flag has to be up before Updating starts, because the notification it sends ends in Changed,
// which reads the flag. The scope exit lowers it again even when a handler throws; left up, later
// cell edits would keep outdated page starts.
void TCardFormBase::SetPrintOrder(std::uint8_t order) {
  keepPages_ = true;
  TScopeExit done([this] { keepPages_ = false; });
  Updating(*this, [&] { printOrder_ = order; });
}

// With keepPages_ set, the columnar step is bypassed and the general form notification still goes
// out.
void TCardFormBase::Changed() {
  if (keepPages_) TReportForm::Changed();
  else TColumnarReportForm::Changed();
}

// The margins are not part of the result, which starts at 0. For a width of 1900 and 3 columns the
// remainder is 1, so the columns are 634, 633 and 633 wide and start at 0, 634 and 1267. The lower
// limit of 1 keeps a zero count from being used as a divisor.
void TCardFormBase::GetColumnBounds(int c, int& start, int& end) const {
  SplitSpan(0, PageWidth - LeftMargin - RightMargin, std::max(columns_, 1), c, start, end);
}

void TCardFormBase::GetRowBounds(int r, int& start, int& end) const {
  SplitSpan(0, RowSpan(), std::max(rows_, 1), r, start, end);
}

// The counts are tested before the area, so the message names the first cause. A count equal to
// the width or height still passes with slots one unit wide or high; one more would leave at least
// one slot with no size.
void TCardFormBase::CheckSlots(std::int32_t columns, std::int32_t rows, int width, int height) {
  if (columns <= 0) throw Exception("每页卡片列数 " + IntToStr(columns) + " 无效（应大于0）");
  if (rows <= 0) throw Exception("每页卡片行数 " + IntToStr(rows) + " 无效（应大于0）");
  if (width <= 0 || height <= 0) throw Exception("卡片区域没有可打印的宽度或高度");
  if (columns > width) throw Exception("每页卡片列数 " + IntToStr(columns) + " 太多：卡片宽度为0");
  if (rows > height) throw Exception("每页卡片行数 " + IntToStr(rows) + " 太多：卡片行高为0");
}

// RowSpan is virtual, and in the enhanced form it measures the head and foot cells, so those grids
// must already hold their final cells when this is called.
void TCardFormBase::CheckCounts(std::int32_t columns, std::int32_t rows) const {
  CheckSlots(columns, rows, PageWidth - LeftMargin - RightMargin, RowSpan());
}

void TCardFormBase::CheckBodyLayout() const { CheckCounts(columns_, rows_); }

void TCardFormBase::Clear() {
  TColumnarReportForm::Clear();
  card_->Clear();
}

// A true result from RefreshReference makes the cell drop its content; the cell itself stays in
// the grid.
void TCardFormBase::RefreshReferences() {
  for (TCell* cell : card_->Cells())
    if (cell->Content() && cell->Content()->RefreshReference()) cell->SetContent(nullptr);
  TColumnarReportForm::RefreshReferences();
}

// With 2 columns and 3 rows, order 0 visits column 0 rows 0, 1, 2 and then column 1, while order 1
// visits row 0 columns 0, 1 and then row 1. The loop cannot be stopped from inside, so a callback
// that has run out of records must return at once for each remaining slot.
void TCardFormBase::ForEachSlot(const std::function<void(int, int)>& fn) const {
  const bool byRow = printOrder_ == 1;
  const int outer = byRow ? rows_ : columns_, inner = byRow ? columns_ : rows_;
  for (int i = 0; i < outer; ++i)
    for (int j = 0; j < inner; ++j) {
      int x = 0, y = 0, end = 0;
      GetColumnBounds(byRow ? j : i, x, end);
      GetRowBounds(byRow ? i : j, y, end);
      fn(x, y);
    }
}

TDataSet* TCardFormBase::RootDataSet() const {
  TClientDS* node = DataNode();
  TDataSet* ds = node ? node->GetDataSet() : nullptr;
  return ds && ds->Active() ? ds : nullptr;
}

void TCardFormBase::DrawCardGrid(TRptCustomGrid& grid, TCanvas& canvas, int pageIndex, bool data, int scale) {
  // The grid is painted first so that the contents land on top of it.
  grid.PaintCells(canvas, true);
  for (TCell* cell : grid.Cells()) {
    TContent* c = cell->Content();
    if (!c || cell->NoPrintContent) continue;
    const TRect inner = cell->GetInnerRect();
    // Null for a content that is no caption; the error handler below tests it, since the message
    // is drawn with the caption's own text settings.
    auto* cc = dynamic_cast<TCaptionContent*>(c);
    try {
      std::string pageText;
      // Fixed contents come out with or without data. The second rectangle is inset by 7 on each
      // side: 0..200 by 0..60 becomes 7..193 by 7..53.
      if (PrintFixedContent(canvas, *c, inner, InflateRect(inner, -7, -7), scale)) continue;
      // Detail items are tested ahead of the data check because they are also printed without
      // data, with the flag passed on. The kinds after that check need a current record.
      if (IsExactly<TArrayContent>(c)) PrintArrayItems(canvas, *static_cast<TArrayContent*>(c), data);
      else if (!data) continue;
      else if (PageDataText(*c, pageIndex, pageText)) DrawContentText(canvas, inner, pageText, *cc);
      else if (IsExactly<TFieldContent>(c)) {
        auto* f = static_cast<TFieldContent*>(c);
        TField* field = f->GetField();
        const int type = TypeOf(*f);
        if (type == fieldkind::Memo || type == fieldkind::Reference)
          DrawContentText(canvas, InflateRect(inner, -7, -7), FieldText(field, type), *f);
        else if (type == fieldkind::FmtMemo)
          DrawRichText(canvas, InflateRect(inner, -7, -7), field->AsString(), scale, 0, ContentTextMeasuring(*f));
        else if (type == fieldkind::Graphic) {
          if (!field->IsNull()) DrawGraphicFitted(canvas, inner, SafeFieldPicture(field));
        } else {
          DrawContentText(canvas, inner, f->GetDisplayText(), *f);
        }
      } else if (IsExactly<TBarCodeFieldContent>(c)) {
        auto* b = static_cast<TBarCodeFieldContent*>(c);
        // A null field leaves the cell blank instead of encoding an empty text.
        if (b->GetField()->IsNull()) continue;
        const std::string text = b->GetDisplayText();
        try {
          DrawBarcode(canvas, inner, text, b->Symbology());
        } catch (const EBarcodeError&) {
          DrawContentText(canvas, inner, text, *b);  // a code that cannot be drawn shows its text
        }
      } else if (IsExactly<TExprContent>(c)) {
        auto* e = static_cast<TExprContent*>(c);
        const std::string value = e->GetValueText();
        // An expression that yields a field is drawn as that field's picture, and an empty value
        // or a null field draws nothing. Otherwise the value is drawn as text.
        if (TField* pf = e->GetField()) {
          if (!value.empty() && !pf->IsNull()) DrawGraphicFitted(canvas, inner, SafeFieldPicture(pf));
        } else {
          DrawContentText(canvas, inner, value, *e);
        }
      }
    } catch (const std::exception& ex) {
      // a content that fails shows its error and the card goes on
      if (cc) DrawContentText(canvas, inner, ex.what(), *cc);
    }
  }
}

namespace {

// A card's cells: the band's, with detail runs, and with data fields, barcodes and
// expressions.
class TCardExporter : public TColumnarReportForm::TBandExporter {
 public:
  using TBandExporter::TBandExporter;
  using TBandExporter::Visit;
  void Visit(TArrayContent& c) override { ExportArrayItems(Sheet, Cell(), c, WithData); }
  // Follows the type choices of DrawCardGrid, so a new field type has to be added in both places.
  // Null is tested before the type here, so a null field of any type gives an empty cell.
  void Visit(TFieldContent& f) override {
    if (!WithData) return Empty();
    TField* field = f.GetField();
    const int type = TypeOf(f);
    if (field->IsNull()) {
      Empty();
    } else if (type == fieldkind::Memo || type == fieldkind::Reference) {
      Text(f, FieldText(field, type));
    } else if (type == fieldkind::FmtMemo) {
      Sheet.AddRichTextCell(Cell(), field->AsString());
    } else if (type == fieldkind::Graphic) {
      const TGraphic g = SafeFieldPicture(field);
      if (!g.NoPicture()) Sheet.AddPictureCell(Cell(), g);  // a picture that cannot be read queues nothing
    } else {
      Text(f, f.GetDisplayText());
    }
  }
  // The bitmap is made at the size of the cell's bounds. It is built before AddPictureCell is
  // entered, so a code that cannot be encoded queues no picture and only its text is written.
  void Visit(TBarCodeFieldContent& b) override {
    if (!WithData || b.GetField()->IsNull()) return Empty();
    const std::string t = b.GetDisplayText();
    const TRect r = Cell().GetBoundsRect();
    try {
      Sheet.AddPictureCell(Cell(), BarcodeBitmap(t, b.Symbology(), r.Width(), r.Height()));
    } catch (const EBarcodeError&) {
      Text(b, t);
    }
  }
  void Visit(TExprContent& e) override {
    if (!WithData) return Empty();
    const std::string value = e.GetValueText();
    if (TField* pf = e.GetField()) {
      // A default TGraphic stands for no picture, so an empty value, a null field and an
      // unreadable picture all end in the same Empty call.
      const TGraphic g = value.empty() || pf->IsNull() ? TGraphic() : SafeFieldPicture(pf);
      g.NoPicture() ? Empty() : Sheet.AddPictureCell(Cell(), g);
    } else {
      Text(e, value);
    }
  }
};

}  // namespace

// The exporter is made anew for each grid and slot; the slot's place comes from the offset the
// caller has set on the sheet.
void TCardFormBase::ExportCardGrid(TRptCustomGrid& grid, TOutToExcelPage& sheet, int pageIndex, bool data) {
  TCardExporter(*this, sheet, pageIndex, data).ExportCells(grid.Cells(), true);
}

// Shows bracketed placeholders with the field name or expression text in place of values, so the
// layout view needs no current record for them.
void TCardFormBase::DesignCardGrid(TRptCustomGrid& grid, TCanvas& canvas, int scale) {
  grid.PaintCells(canvas, false);
  for (TCell* cell : grid.Cells()) {
    TContent* c = cell->Content();
    if (!c) continue;
    const TRect inner = cell->GetInnerRect();
    auto* cc = dynamic_cast<TCaptionContent*>(c);
    try {
      if (DesignFixedContent(canvas, *c, inner, scale)) continue;
      if (IsExactly<TBarCodeFieldContent>(c))
        DrawContentText(canvas, inner, "[条形码字段 " + static_cast<TFieldContent*>(c)->FieldName() + "]", *cc);
      else if (IsExactly<TFieldContent>(c)) DrawContentText(canvas, inner, "[字段 " + static_cast<TFieldContent*>(c)->FieldName() + "]", *cc);
      else if (IsExactly<TExprContent>(c)) DrawContentText(canvas, inner, "[表达式 " + static_cast<TExprContent*>(c)->Expression() + "]", *cc);
      else if (IsExactly<TArrayContent>(c)) {
        auto* a = static_cast<TArrayContent*>(c);
        // Only the first item of a detail list is outlined. When more records follow, the
        // separating line is drawn on the side where the next item begins: the right edge for a
        // horizontal list, the bottom edge for a vertical one.
        const TRect item = a->GetItemRect(0);
        DrawContentText(canvas, InflateRect(item, -10, -10), "[从库表达式 " + a->Expression() + "]", *a);
        if (a->RecordCount() > 1 && a->LineFormat()) {
          if (a->Horizontal())
            DrawLine(canvas, a->LineFormat()->GetPen(), TPoint{item.Right, item.Top}, TPoint{item.Right, item.Bottom});
          else
            DrawLine(canvas, a->LineFormat()->GetPen(), TPoint{item.Left, item.Bottom}, TPoint{item.Right, item.Bottom});
        }
        DrawClassBitmap(c, canvas, cell->GetMarkRect());
      }
    } catch (const std::exception& e) {
      if (cc) DrawContentText(canvas, inner, e.what(), *cc);
    }
  }
}

// ---------------------------------------------------------------- card

TCardReportForm::TCardReportForm(TEasyReport* report, int pageWidth, int pageHeight)
    : TCardFormBase(report, pageWidth, pageHeight) {}

// The lock is taken after the base has set itself up, so clearing its bands and laying out the
// first card happen as one silent step. Clear is called by its qualified name to reach the base's
// version and not the override.
void TCardReportForm::Init() {
  TColumnarReportForm::Init();
  TNotifyLock lock(*this);
  TColumnarReportForm::Clear();  // the base's bands are not used
  Hook(*card_);
  SetCardLayout(1, 10);
}

// The counts are checked before anything is cleared, so refused counts leave the present card as
// it was.
void TCardReportForm::SetCardLayout(std::int32_t columns, std::int32_t rows) {
  CheckCounts(columns, rows);
  Updating(*this, [&] {
    card_->Clear();
    SetCounts(columns, rows);
    TRect r = GetPrintRect();
    // Plain integer division ignores the remainder: a width of 1900 in 3 columns gives a cell 633
    // wide, while the first slot has 634. The default cell therefore fits the narrowest slot too
    // and never overlaps its neighbour.
    r.Right = r.Left + (r.Right - r.Left) / columns;
    r.Bottom = r.Top + (r.Bottom - r.Top) / rows;
    AddDefaultCell(*card_, r);
  });
}

bool TCardReportForm::Position(int pageIndex, bool data) {
  if (!data) return false;
  // The product is formed in 64 bits because large counts times the page number can exceed 32.
  // With 2 columns and 5 rows, page 3 skips 30 records; a negative page counts as page 0.
  const std::int64_t skip = std::int64_t(Columns()) * Rows() * std::max(pageIndex, 0);
  return !SkipFromFirst(DataNode(), skip);
}

void TCardReportForm::PrintPage(TCanvas& canvas, int pageIndex, std::uint8_t withData, int scalePercent) {
  const bool data = withData == 1;
  // A layout that cannot hold its cards raises here, before anything is drawn.
  if (data) CheckBodyLayout();
  DrawBackground(canvas);
  bool atEnd = Position(pageIndex, data);
  TDataSet* ds = data ? RootDataSet() : nullptr;
  TWindowOrgGuard guard(canvas);
  ForEachSlot([&](int x, int y) {
    // Once the records run out the remaining slots stay blank; without data every slot shows the
    // card.
    if (data && atEnd) return;
    // x and y are measured from the first slot, where the cells have their own coordinates, so the
    // grid itself is never moved.
    guard.Shift(x, y);
    DrawCardGrid(*card_, canvas, pageIndex, data, scalePercent);
    if (ds) {
      // The record moves on only after its card is drawn, since the cells read the current record.
      ds->Next();
      atEnd = ds->Eof();
    }
  });
}

// Walks the records exactly as PrintPage does; a change to one walk is needed in the other, or a
// sheet would hold different records than the printed page.
void TCardReportForm::ExportPage(TOutToExcelPage& sheet, int pageIndex, std::uint8_t withData) {
  const bool data = withData == 1;
  if (data) CheckBodyLayout();
  ExportBackground(sheet);
  bool atEnd = Position(pageIndex, data);
  TDataSet* ds = data ? RootDataSet() : nullptr;
  TSheetOffsetGuard guard(sheet);
  ForEachSlot([&](int x, int y) {
    if (data && atEnd) return;
    guard.Shift(x, y);
    ExportCardGrid(*card_, sheet, pageIndex, data);
    if (ds) {
      ds->Next();
      atEnd = ds->Eof();
    }
  });
}

void TCardReportForm::DrawDesign(TCanvas& canvas, int, int scalePercent) {
  DrawBackground(canvas);
  TWindowOrgGuard guard(canvas);
  ForEachSlot([&](int x, int y) {
    guard.Shift(x, y);
    DesignCardGrid(*card_, canvas, scalePercent);
  });
}

// Old page starts are dropped and unbound from their dataset before the new content is read. The
// general form's loader is called directly, bypassing the columnar one, because the bands are not
// in the stream.
void TCardReportForm::LoadFromStream(TStream& s) {
  TNotifyLock lock(*this);
  Bookmarks.Clear();
  Bookmarks.SetClientDS(nullptr);
  TReportForm::LoadFromStream(s);
  const std::int32_t columns = s.ReadI32(), rows = s.ReadI32();
  try {
    // Bad counts in a stream are reported as a format error with the original message, before they
    // are stored in the form.
    CheckCounts(columns, rows);
  } catch (const std::exception& e) {
    RaiseReportFormatError(e.what());
  }
  SetCounts(columns, rows);
  card_->LoadFromStream(s);
}

// LoadFromStream reads the same sequence, so a value added here needs its counterpart there.
void TCardReportForm::SaveToStream(TStream& s) {
  TReportForm::SaveToStream(s);
  s.WriteI32(Columns());
  s.WriteI32(Rows());
  card_->SaveToStream(s);
}

// ---------------------------------------------------------------- enhanced card

TEnhCardReportForm::TEnhCardReportForm(TEasyReport* report, int pageWidth, int pageHeight)
    : TCardFormBase(report, pageWidth, pageHeight),
      head_(std::make_unique<TRptCustomGrid>(report)),
      foot_(std::make_unique<TRptCustomGrid>(report)) {}

// The band grids belong to this class and are destroyed before the base destructor runs, so they
// must be unhooked here.
TEnhCardReportForm::~TEnhCardReportForm() {
  DisableNotify();
  head_->OnChange = head_->OnChanging = nullptr;
  foot_->OnChange = foot_->OnChanging = nullptr;
}

void TEnhCardReportForm::Init() {
  TColumnarReportForm::Init();
  TNotifyLock lock(*this);
  TColumnarReportForm::Clear();
  // All three grids are hooked, so an edit in a band also discards the page starts: moving a band
  // edge changes the height left for the rows.
  Hook(*card_);
  Hook(*head_);
  Hook(*foot_);
  SetCardLayout(1, 10);
}

int TEnhCardReportForm::RowSpan() const {
  // While a band has no cells, two default bands of 100 each are assumed. With a page height of
  // 2970 and margins of 100 this gives 2570, the same as the default bands leave once they are
  // laid out.
  if (head_->Cells().empty() || foot_->Cells().empty()) return PageHeight - TopMargin - BottomMargin - 200;
  return foot_->GetBoundsRect().Top - head_->GetBoundsRect().Bottom;
}

void TEnhCardReportForm::SetCardLayout(std::int32_t columns, std::int32_t rows) {
  const TRect R = GetPrintRect();
  // CheckCounts would measure the present bands, but they are about to be replaced by default
  // ones, so the check uses the height those will leave.
  CheckSlots(columns, rows, R.Right - R.Left, R.Bottom - R.Top - 200);
  Updating(*this, [&] {
    // Clears head, foot and card together; cells left over would overlap the default ones added
    // below.
    Clear();
    SetCounts(columns, rows);
    AddDefaultCell(*head_, TRect{R.Left, R.Top, R.Right, R.Top + 100});
    AddDefaultCell(*foot_, TRect{R.Left, R.Bottom - 100, R.Right, R.Bottom});
    AddDefaultCell(*card_, TRect{R.Left, R.Top + 100, R.Left + (R.Right - R.Left) / columns,
                                 R.Top + 100 + (R.Bottom - R.Top - 200) / rows});
  });
}

void TEnhCardReportForm::Clear() {
  TCardFormBase::Clear();
  head_->Clear();
  foot_->Clear();
}

void TEnhCardReportForm::RefreshReferences() {
  for (TRptCustomGrid* g : {head_.get(), foot_.get()})
    for (TCell* cell : g->Cells())
      if (cell->Content() && cell->Content()->RefreshReference()) cell->SetContent(nullptr);
  TCardFormBase::RefreshReferences();
}

// An unchanged text returns early and keeps both the compiled expression and the pages found. A
// new text drops the compiled form, to be rebuilt on next use, and notifies, because page breaks
// depend on the group value.
void TEnhCardReportForm::SetGroupExprText(const std::string& text) {
  if (text == groupText_) return;
  groupExpr_.reset();
  Updating(*this, [&] { groupText_ = text; });
}

void TEnhCardReportForm::CompileGroupExpr() {
  if (groupExpr_ || groupText_.empty()) return;
  TClientDS* node = DataNode();
  if (!node) throw Exception("报表没有数据集，无法计算分组表达式");
  // The expression is kept only after SetText succeeds, so a faulty text raises again on the next
  // call instead of leaving a half-prepared object behind.
  auto e = std::make_unique<TClientDSExpression>(node);
  e->SetText(groupText_);
  groupExpr_ = std::move(e);
}

void TEnhCardReportForm::BeginPage(TWalk& w, int pageIndex, bool data) {
  w.data = data;
  w.atEnd = false;
  if (data) {
    CheckBodyLayout();
    BindBookmarks();
    TDataSet* ds = RootDataSet();
    // Without an open dataset the page counts as ended, so the bands are still drawn but no cards.
    if (!ds) {
      w.atEnd = true;
      return;
    }
    DSTreeFirst(DataNode());
    // Bookmark i holds the start of page i + 1, so page n needs n bookmarks. After pages 0 and 1
    // there are two: page 2 starts from bookmark 1, and page 3 raises.
    if (Bookmarks.GetCount() < pageIndex || pageIndex < 0) throw Exception("不能打印");
    if (pageIndex > 0) {
      TClientDSBookmark b;
      Bookmarks.GetBookmark(pageIndex - 1, b);
      GotoDSTreeBookmark(DataNode(), b);
    }
    w.atEnd = ds->Eof();
  }
  // This part also runs without data, so an error in the group expression shows up there as well,
  // provided a dataset is open.
  if (!DataNode() || !RootDataSet()) return;
  CompileGroupExpr();
  // The key is taken from the first record of the page, so it must follow the positioning above;
  // every later record is compared with it.
  if (groupExpr_ && !w.atEnd) w.key = groupExpr_->CalcText(true);
}

// For group values A, A, B and ten slots, the page ends after two cards with the cursor left on B,
// which EndPage then records as the next start. RootDataSet needs no null test, because BeginPage
// marks the page as ended without one and no card gets this far.
void TEnhCardReportForm::NextCard(TWalk& w) {
  if (!w.data) return;
  TDataSet* ds = RootDataSet();
  ds->Next();
  w.atEnd = ds->Eof();
  if (!w.atEnd && groupExpr_ && groupExpr_->CalcText(true) != w.key) w.atEnd = true;
}

// A bookmark is added only when this page is the newest one reached. Printing page 0 again with
// two bookmarks present adds nothing, so the list keeps one entry per page.
void TEnhCardReportForm::EndPage(const TWalk& w, int pageIndex) {
  if (w.data && RootDataSet() && Bookmarks.GetCount() == pageIndex) Bookmarks.Add();
}

void TEnhCardReportForm::PrintPage(TCanvas& canvas, int pageIndex, std::uint8_t withData, int scalePercent) {
  TWalk w;
  DrawBackground(canvas);
  BeginPage(w, pageIndex, withData == 1);
  // Both bands are drawn before the cards, while the cursor is still on the page's first record;
  // afterwards it would stand on the first record of the next page.
  DrawCardGrid(*head_, canvas, pageIndex, w.data, scalePercent);
  DrawCardGrid(*foot_, canvas, pageIndex, w.data, scalePercent);
  {
    // The origin is shifted for the cards only, as the bands lie at their own place on the page.
    TWindowOrgGuard guard(canvas);
    ForEachSlot([&](int x, int y) {
      if (w.data && w.atEnd) return;
      guard.Shift(x, y);
      DrawCardGrid(*card_, canvas, pageIndex, w.data, scalePercent);
      NextCard(w);
    });
  }
  EndPage(w, pageIndex);
}

// The export also ends with EndPage, so exporting pages in order finds and records their starts
// just as printing does.
void TEnhCardReportForm::ExportPage(TOutToExcelPage& sheet, int pageIndex, std::uint8_t withData) {
  TWalk w;
  ExportBackground(sheet);
  BeginPage(w, pageIndex, withData == 1);
  ExportCardGrid(*head_, sheet, pageIndex, w.data);
  ExportCardGrid(*foot_, sheet, pageIndex, w.data);
  {
    TSheetOffsetGuard guard(sheet);
    ForEachSlot([&](int x, int y) {
      if (w.data && w.atEnd) return;
      guard.Shift(x, y);
      ExportCardGrid(*card_, sheet, pageIndex, w.data);
      NextCard(w);
    });
  }
  EndPage(w, pageIndex);
}

void TEnhCardReportForm::DrawDesign(TCanvas& canvas, int, int scalePercent) {
  DrawBackground(canvas);
  DesignCardGrid(*head_, canvas, scalePercent);
  DesignCardGrid(*foot_, canvas, scalePercent);
  TWindowOrgGuard guard(canvas);
  ForEachSlot([&](int x, int y) {
    guard.Shift(x, y);
    DesignCardGrid(*card_, canvas, scalePercent);
  });
}

void TEnhCardReportForm::LoadFromStream(TStream& s) {
  TNotifyLock lock(*this);
  Bookmarks.Clear();
  Bookmarks.SetClientDS(nullptr);
  TReportForm::LoadFromStream(s);
  const std::int32_t columns = s.ReadI32(), rows = s.ReadI32();
  const std::uint8_t order = s.ReadU8();
  if (order > 1) RaiseReportFormatError("卡片输出顺序 " + std::to_string(order) + " 无效");
  // All three grids are read before the counts are checked, because the height for the rows is the
  // distance between the loaded bands.
  card_->LoadFromStream(s);
  head_->LoadFromStream(s);
  foot_->LoadFromStream(s);
  std::string text;
  ReadStreamString(s, text);
  SetCounts(columns, rows);
  try {
    CheckCounts(columns, rows);  // the rows share the height between the bands
  } catch (const std::exception& e) {
    RaiseReportFormatError(e.what());
  }
  SetPrintOrder(order);
  // The compiled expression is dropped even when the text is the same, unlike in SetGroupExprText.
  groupExpr_.reset();
  groupText_ = text;
}

// The sequence is counts, print order, card, head, foot and group text, and LoadFromStream depends
// on it.
void TEnhCardReportForm::SaveToStream(TStream& s) {
  TReportForm::SaveToStream(s);
  s.WriteI32(Columns());
  s.WriteI32(Rows());
  s.WriteU8(PrintOrder());
  card_->SaveToStream(s);
  head_->SaveToStream(s);
  foot_->SaveToStream(s);
  WriteStreamString(s, groupText_);
}

// ---------------------------------------------------------------- reports

std::unique_ptr<TReportForm> TCardReport::CreateForm(int pageWidth, int pageHeight) {
  auto f = std::make_unique<TCardReportForm>(this, pageWidth, pageHeight);
  // The constructor neither hooks the grid nor lays out a card, so Init has to run before the form
  // is handed out.
  f->Init();
  return f;
}

std::unique_ptr<TReportForm> TEnhCardReport::CreateForm(int pageWidth, int pageHeight) {
  auto f = std::make_unique<TEnhCardReportForm>(this, pageWidth, pageHeight);
  f->Init();
  return f;
}

namespace {
std::unique_ptr<TEasyReport> MakeCard(int w, int h) { return TEasyReport::Create<TCardReport>(w, h); }
std::unique_ptr<TEasyReport> MakeEnhCard(int w, int h) { return TEasyReport::Create<TEnhCardReport>(w, h); }
}  // namespace

// Each name equals the ClassName of its report. A second call finds both names and changes
// nothing.
void RegisterCardReports(TReportClassRegister& reg) {
  if (!reg.FindClass("TCardReport")) reg.RegisterReport("TCardReport", MakeCard);
  if (!reg.FindClass("TEnhCardReport")) reg.RegisterReport("TEnhCardReport", MakeEnhCard);
}

}  // namespace reportkinds
