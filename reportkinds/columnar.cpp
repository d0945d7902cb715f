/*
 * Draws, prints, exports and stores a columnar report: cover pages, then pages with a title, a
 * foot and one or more side-by-side sets of header and body. The free functions at the top draw a
 * single cell's content for both the covers and the bands. Init builds and wires the grids and has
 * to run before anything that uses them. Changes in a grid or cover are passed on to the form,
 * whose Changed drops the page bookmarks, and printing binds those bookmarks to the data node
 * again when needed.
 */
#include "reportkinds/columnar.h"

#include <algorithm>
#include <optional>

#include "base/format.h"
#include "db/dataset.h"
#include "db/field.h"
#include "report/caption.h"
#include "report/contents.h"
#include "report/excel.h"
#include "report/richtext.h"
#include "report/textout.h"

namespace reportkinds {

namespace {

// The minimum bytes of a stored grid (its cell count).
constexpr std::int64_t kMinGridBytes = 4;

}  // namespace

// The text is passed apart from the content, so a computed text or an error message appears in the
// font, alignment and spacing of the caption c.
void DrawContentText(TCanvas& canvas, const TRect& r, const std::string& text, const TCaptionContent& c) {
  TextOutInRect(canvas, r, text, 1, c.Font(), c.Alignment(), c.Options(), c.Spacing(), ContentTextMeasuring(c));
}

// Draws the contents that need neither page nor record and returns false for the others, which the
// caller then handles. The exact type tests matter: TDynCaptionContent is a TCaptionContent too
// and a plain cast test would print its caption instead of OutputText. Rich text has its own
// rectangle, so a caller can give it other margins than r.
bool PrintFixedContent(TCanvas& canvas, TContent& c, const TRect& r, const TRect& rich, int scale) {
  if (IsExactly<TCaptionContent>(c)) {
    auto& cc = static_cast<TCaptionContent&>(c);
    DrawContentText(canvas, r, cc.Caption(), cc);
  } else if (IsExactly<TDynCaptionContent>(c)) {
    auto& d = static_cast<TDynCaptionContent&>(c);
    DrawContentText(canvas, r, d.OutputText, d);
  } else if (IsExactly<TRichTextContent>(c)) {
    DrawRichText(canvas, rich, static_cast<TRichTextContent&>(c).RtfText(), scale, 0, ContentTextMeasuring(c));
  } else if (IsExactly<TGraphicContent>(c)) {
    DrawGraphicFitted(canvas, r, static_cast<TGraphicContent&>(c).Picture.Graphic());
  } else {
    return false;
  }
  return true;
}

// The design view marks texts that are known only later: a dynamic caption shows as {caption}, a
// system variable as [&caption], a page number or count as [caption]. The print date and time show
// their real text. cc is null for rich text and pictures, and those branches do not use it.
bool DesignFixedContent(TCanvas& canvas, TContent& c, const TRect& r, int scale) {
  auto* cc = dynamic_cast<TCaptionContent*>(&c);
  if (IsExactly<TCaptionContent>(c)) DrawContentText(canvas, r, cc->Caption(), *cc);
  else if (IsExactly<TDynCaptionContent>(c)) DrawContentText(canvas, r, "{" + cc->Caption() + "}", *cc);
  else if (IsExactly<TRichTextContent>(c))
    DrawRichText(canvas, InflateRect(r, -7, -7), static_cast<TRichTextContent&>(c).RtfText(), scale, 0,
                 ContentTextMeasuring(c));
  else if (IsExactly<TGraphicContent>(c)) DrawGraphicFitted(canvas, r, static_cast<TGraphicContent&>(c).Picture.Graphic());
  else if (IsExactly<TSysVarContent>(c)) DrawContentText(canvas, r, "[&" + cc->Caption() + "]", *cc);
  else if (IsExactly<TPrintDateContent>(c)) DrawContentText(canvas, r, static_cast<TPrintDateContent&>(c).GetText(), *cc);
  else if (IsExactly<TPrintTimeContent>(c)) DrawContentText(canvas, r, static_cast<TPrintTimeContent&>(c).GetText(), *cc);
  else if (IsExactly<TPageNoContent, TPageCountContent>(c)) DrawContentText(canvas, r, "[" + cc->Caption() + "]", *cc);
  else return false;
  return true;
}

// Gives an empty graphic for a missing field, a null value and a picture that cannot be read
// alike, so the caller has one case to test.
TGraphic SafeFieldPicture(TField* f) {
  if (!f || f->IsNull()) return TGraphic();
  try {
    return FieldPicture(f);
  } catch (const std::exception&) {
    return TGraphic();
  }
}

void DrawFieldPicture(TCanvas& canvas, const TRect& r, TField* f) {
  try {
    const TGraphic g = SafeFieldPicture(f);
    if (!g.NoPicture()) DrawGraphicFitted(canvas, r, g);
  } catch (const std::exception&) {
    // Dropped: a stored picture that cannot be drawn leaves its cell empty, as an
    // unreadable one does; the rest of the page still prints.
  }
}

// Remembers the sheet's offsets at construction, the origin for every Shift.
TSheetOffsetGuard::TSheetOffsetGuard(TOutToExcelPage& p) : p_(p), x_(p.OffsetX), y_(p.OffsetY) {}
// Puts the offsets back also when an export raises, so the next page does not start shifted.
TSheetOffsetGuard::~TSheetOffsetGuard() {
  p_.OffsetX = x_;
  p_.OffsetY = y_;
}
// Counts from the remembered origin and not from the last shift: Shift(100) followed by Shift(200)
// leaves the sheet 200 to the right, not 300.
void TSheetOffsetGuard::Shift(int dx, int dy) {
  p_.OffsetX = x_ + dx;
  p_.OffsetY = y_ + dy;
}

// ---------------------------------------------------------------- cover pages

TCoverPages::TCoverPages(TEasyReport* report) : Report(report) {}

// Notifying stops before the pages go, so a page that reports a change while it is destroyed does
// not reach the listeners of an object on its way out.
TCoverPages::~TCoverPages() {
  DisableNotify();
  pages_.clear();
}

// Valid indexes run from 0 to Count() - 1; with no pages every index raises.
TRptCustomGrid& TCoverPages::GetPage(int index) const {
  if (index < 0 || index >= Count()) throw Exception("封面页下标 " + IntToStr(index) + " 超界");
  return *pages_[static_cast<std::size_t>(index)];
}

// The handlers hold this, which works because the pages belong to pages_ and do not outlive the
// object.
void TCoverPages::Hook(TRptCustomGrid& grid) {
  grid.OnChange = [this](TNotifyClass*) { Changed(); };
  grid.OnChanging = [this](TNotifyClass*) { Changing(); };
}

// The reference is taken before the lambda moves the pointer into pages_. It stays good when more
// pages are added, as the grid itself does not move, but ends with Delete, Clear or a load.
TRptCustomGrid& TCoverPages::AddPage() {
  auto page = std::make_unique<TRptCustomGrid>(Report);
  Hook(*page);
  TRptCustomGrid& p = *page;
  Updating(*this, [&] { pages_.push_back(std::move(page)); });
  return p;
}

void TCoverPages::Delete(int index) {
  // Called for its range check alone: a bad index raises here, before Updating begins a change.
  GetPage(index);
  Updating(*this, [&] { pages_.erase(pages_.begin() + index); });
}

void TCoverPages::Clear() {
  TNotifyLock lock(*this);
  while (!pages_.empty()) pages_.erase(pages_.begin());
}

void TCoverPages::LoadFromStream(TStream& s) {
  // The old pages are gone before the first byte is read, so a failed load does not bring them
  // back.
  Clear();
  const std::int32_t n = s.ReadI32();
  // Refuses a damaged count before any page is made. With 20 bytes left, 5 pages could fit at 4
  // bytes each, while 6 would need 24 and raise. The product is taken in 64 bits, so a huge count
  // cannot wrap round to a small one.
  if (n < 0 || std::int64_t(n) * kMinGridBytes > s.Remaining())
    RaiseReportFormatError("封面页数 " + std::to_string(n) + " 与数据长度不符");
  for (std::int32_t i = 0; i < n; ++i) {
    auto page = std::make_unique<TRptCustomGrid>(Report);
    Hook(*page);
    TRptCustomGrid& p = *page;
    pages_.push_back(std::move(page));  // pages read before an error stay
    p.LoadFromStream(s);
  }
}

// Writes the count and then the pages in order, the form LoadFromStream expects.
void TCoverPages::SaveToStream(TStream& s) {
  s.WriteI32(Count());
  for (auto& p : pages_) p->SaveToStream(s);
}

// Differs from DesignFixedContent on purpose of layout: rich text fills the whole cell rectangle,
// system variables show their real text, and page numbers and counts draw nothing.
void TCoverPages::DrawDesignPage(TCanvas& canvas, int index, int scale) {
  TRptCustomGrid& grid = GetPage(index);
  grid.PaintCells(canvas, false);
  for (TCell* cell : grid.Cells()) {
    TContent* c = cell->Content();
    if (!c) continue;
    const TRect r = cell->GetBoundsRect();
    auto* cc = dynamic_cast<TCaptionContent*>(c);
    try {
      if (IsExactly<TCaptionContent>(c)) DrawContentText(canvas, r, cc->Caption(), *cc);
      else if (IsExactly<TDynCaptionContent>(c)) DrawContentText(canvas, r, "{" + cc->Caption() + "}", *cc);
      else if (IsExactly<TRichTextContent>(c))
        DrawRichText(canvas, r, static_cast<TRichTextContent*>(c)->RtfText(), scale, 0, ContentTextMeasuring(*c));
      else if (IsExactly<TGraphicContent>(c)) DrawGraphicFitted(canvas, r, static_cast<TGraphicContent*>(c)->Picture.Graphic());
      else if (IsExactly<TSysVarContent>(c)) DrawContentText(canvas, r, static_cast<TSysVarContent*>(c)->GetText(), *cc);
      else if (IsExactly<TPrintDateContent>(c)) DrawContentText(canvas, r, static_cast<TPrintDateContent*>(c)->GetText(), *cc);
      else if (IsExactly<TPrintTimeContent>(c)) DrawContentText(canvas, r, static_cast<TPrintTimeContent*>(c)->GetText(), *cc);
    } catch (const std::exception& e) {
      // An error stays in its cell and is shown there as text. Rich text and pictures have no
      // caption format to write it with, so their cell stays blank.
      if (cc) DrawContentText(canvas, r, e.what(), *cc);
    }
  }
}

// Without data the cover still prints its fixed contents and system variables; only the print date
// and time are left out.
void TCoverPages::PrintPage(TCanvas& canvas, int index, bool withData, int scale) {
  TRptCustomGrid& grid = GetPage(index);
  grid.PaintCells(canvas, true);
  for (TCell* cell : grid.Cells()) {
    TContent* c = cell->Content();
    if (!c || cell->NoPrintContent) continue;
    const TRect r = cell->GetBoundsRect();
    auto* cc = dynamic_cast<TCaptionContent*>(c);
    try {
      // Fixed contents are finished here. What remains are contents with a computed text, and
      // other kinds leave the cell empty.
      if (PrintFixedContent(canvas, *c, r, r, scale)) continue;
      if (IsExactly<TSysVarContent>(c)) DrawContentText(canvas, r, static_cast<TSysVarContent*>(c)->GetText(), *cc);
      else if (IsExactly<TPrintDateContent>(c) && withData)
        DrawContentText(canvas, r, static_cast<TPrintDateContent*>(c)->GetText(), *cc);
      else if (IsExactly<TPrintTimeContent>(c) && withData)
        DrawContentText(canvas, r, static_cast<TPrintTimeContent*>(c)->GetText(), *cc);
    } catch (const std::exception& e) {
      if (cc) DrawContentText(canvas, r, e.what(), *cc);
    }
  }
}

namespace {

// A cover page's cells: system variables always, the print date and time with data only;
// any other content (page numbers and counts included) exports nothing.
class TCoverExporter : public TCellExporter {
 public:
  TCoverExporter(TOutToExcelPage& sheet, bool withData) : TCellExporter(sheet), withData_(withData) {}
  using TCellExporter::Visit;
  void Visit(TSysVarContent& c) override { Text(c, c.GetText()); }
  void Visit(TPrintDateContent& c) override { withData_ ? Text(c, c.GetText()) : Empty(); }
  void Visit(TPrintTimeContent& c) override { withData_ ? Text(c, c.GetText()) : Empty(); }

 private:
  bool withData_;
};

}  // namespace

void TCoverPages::ExportPage(TOutToExcelPage& sheet, int index, bool withData) {
  TCoverExporter(sheet, withData).ExportCells(GetPage(index).Cells(), false);
}

// ---------------------------------------------------------------- the form

TColumnarReportForm::TColumnarReportForm(TEasyReport* report, int pageWidth, int pageHeight)
    : TReportForm(report, pageWidth, pageHeight) {}

// The handlers hold pointers to the form and to the body grid, and the grids are destroyed only
// after this block, so they are detached first. The null tests cover a form on which Init has not
// run.
TColumnarReportForm::~TColumnarReportForm() {
  DisableNotify();
  for (TRptCustomGrid* g : {title_.get(), foot_.get(), header_.get(), static_cast<TRptCustomGrid*>(body_.get())}) {
    if (!g) continue;
    g->OnChange = g->OnChanging = nullptr;
    g->OnCellBoundsChange = nullptr;
    g->OnDeleteRect = nullptr;
    g->OnMergeRect = nullptr;
    g->OnSplitCell = nullptr;
  }
  if (covers_) covers_->OnChange = covers_->OnChanging = nullptr;
  Bookmarks.Clear();
}

std::unique_ptr<TColumnarBodyGrid> TColumnarReportForm::CreateBodyGrid() {
  return std::make_unique<TColumnarBodyGrid>(Report);
}

// Passes a grid's changes on to the form. For the header the body first applies the column bounds
// it has gathered, so whoever hears Changed finds header and body columns in step.
void TColumnarReportForm::Relay(TRptCustomGrid& grid, bool header) {
  grid.OnChanging = [this](TNotifyClass*) { Changing(); };
  grid.OnChange = [this, header](TNotifyClass*) {
    if (header) body_->ApplyPendingBounds();
    Changed();
  };
}

// All grids are made before any is wired, because the header's handlers keep a plain pointer to
// the body.
void TColumnarReportForm::Init() {
  covers_ = std::make_unique<TCoverPages>(Report);
  title_ = std::make_unique<TRptCustomGrid>(Report);
  foot_ = std::make_unique<TRptCustomGrid>(Report);
  header_ = std::make_unique<TRptCustomGrid>(Report);
  body_ = CreateBodyGrid();
  Relay(*title_, false);
  Relay(*foot_, false);
  Relay(*header_, true);
  Relay(*body_, false);
  covers_->OnChanging = [this](TNotifyClass*) { Changing(); };
  covers_->OnChange = [this](TNotifyClass*) { Changed(); };
  // The header's handlers capture this pointer, not body_, so putting another grid into body_
  // would mean wiring the header again.
  TColumnarBodyGrid* body = body_.get();
  header_->OnCellBoundsChange = [body](TAbstractGrid* g, const TRect& o, const TRect& n) {
    body->HeadCellBoundsChanged(g, o, n);
  };
  header_->OnDeleteRect = [body](TRptCustomGrid* g, const TRect& r, int d) { body->HeadRectDeleted(g, r, d); };
  header_->OnMergeRect = [body](TRptCustomGrid* g, const TRect& r) { body->HeadRectMerged(g, r); };
  header_->OnSplitCell = [body](TRptCustomGrid* g, const TRect& r, const TLineFormatRecord& l, bool k, int x) {
    body->HeadCellSplit(g, r, l, k, x);
  };
  TNotifyLock lock(*this);
  // Comes last, as it clears and fills the covers and all four grids.
  DefaultLayout();
}

void TColumnarReportForm::DefaultLayout() {
  Updating(*this, [&] {
    Clear();
    // The bands get the area inside the margins: a page 2100 wide with margins of 100 on both
    // sides gives L = 100 and R = 2000.
    const int L = LeftMargin, T = TopMargin, R = PageWidth - RightMargin, B = PageHeight - BottomMargin;
    AddDefaultListBands(*title_, *foot_, *header_, *body_, Rect(L, T, R, B), R);
  });
}

void TColumnarReportForm::Changed() {
  TReportForm::Changed();
  // The bookmarks mark where pages begin in the old layout; after a change the pages have to be
  // found again.
  Bookmarks.Clear();
}

void TColumnarReportForm::RefreshReferences() {
  // A content that answers true to RefreshReference is taken out of its cell; the cell itself
  // stays.
  auto refresh = [](TRptCustomGrid& g) {
    for (TCell* cell : g.Cells())
      if (cell->Content() && cell->Content()->RefreshReference()) cell->SetContent(nullptr);
  };
  for (int i = 0; i < covers_->Count(); ++i) refresh(covers_->GetPage(i));
  refresh(*body_);
  refresh(*header_);
  refresh(*title_);
  refresh(*foot_);
  TReportForm::RefreshReferences();
}

void TColumnarReportForm::Clear() {
  covers_->Clear();
  title_->Clear();
  foot_->Clear();
  header_->Clear();
  body_->Clear();
}

// The distance of set k from the first one. With a header 600 wide and a gap of 50 the sets start
// at 0, 650 and 1300.
int TColumnarReportForm::ColumnSetOffset(int k) const { return k * (header_->GetBoundsRect().Width() + RepeatGap); }

TClientDS* TColumnarReportForm::DataNode() const { return Report->DataSource().GetClientDS(); }

// A missing node, a missing dataset and a closed one all count as 0 records, and a negative count
// from the dataset becomes 0 too.
int TColumnarReportForm::RecordCount() const {
  TClientDS* node = DataNode();
  TDataSet* ds = node ? node->GetDataSet() : nullptr;
  if (!ds || !ds->Active()) return 0;
  return std::max(ds->RecordCount(), 0);
}

// Rounds up to whole pages. With 20 rows and 2 sets a page holds 40 records: 40 records give 39 /
// 40 + 1 = 1 page, 41 give 2. For 0 records -1 / 40 truncates to 0, so an empty table still has
// one page. A layout without data rows gives 0 instead of a division by zero.
int TColumnarReportForm::FixedPageCount(int records) const {
  const std::int64_t perPage = std::int64_t(DataRowCount()) * ColumnSets();
  if (perPage <= 0) return 0;
  return static_cast<int>((std::int64_t(records) - 1) / perPage + 1);
}

// Without fixed paging this is the number of bookmarks so far, which is the final page count only
// once PaginationComplete holds.
int TColumnarReportForm::BodyPageCount() const {
  return HasFixedPaging() ? FixedPageCount(RecordCount()) : Bookmarks.GetCount();
}

// Paging is done when at least one page has been found, the dataset has no record left (or is
// missing or closed), and the last bookmark holds no state. The state test matters because the
// dataset can be at its end while a state is still kept.
bool TColumnarReportForm::PaginationComplete() const {
  const int n = Bookmarks.GetCount();
  if (n == 0) return false;
  TClientDS* node = Bookmarks.ClientDS();
  TDataSet* ds = node ? node->GetDataSet() : nullptr;
  return (!ds || !ds->Active() || ds->Eof()) && Bookmarks.State(n - 1) == nullptr;
}

// Raises at the first rule the layout breaks, with a message for the user. The row height is
// tested for being positive before it is compared with the printable height, which for a page of
// 2970 with margins of 100 is 2770; a higher row would fit on no page.
void TColumnarReportForm::CheckBodyLayout() const {
  if (RepeatCount < 0 || RepeatCount > kMaxRepeatCount)
    throw Exception("报表的重复栏数 " + IntToStr(RepeatCount) + " 无效（应在0到" + IntToStr(kMaxRepeatCount) + "之间）");
  if (RepeatGap < 0) throw Exception("报表的栏间距 " + IntToStr(RepeatGap) + " 无效");
  if (body_->RowHeight() <= 0) throw Exception("表体的行高必须大于0");
  const int printable = PageHeight - TopMargin - BottomMargin;
  if (body_->RowHeight() > printable)
    throw Exception("表体的行高 " + IntToStr(body_->RowHeight()) + " 超过页面的可打印高度 " + IntToStr(printable));
  if (DataRowCount() <= 0) throw Exception("表体没有放置记录的行：请增加表体的行数或者减少统计行");
}

void TColumnarReportForm::BindBookmarks() {
  // An existing binding is kept, so the bookmarks found so far survive from page to page.
  // LoadFromStream unbinds, and the next print or export then takes the new report's node.
  if (!Bookmarks.ClientDS()) Bookmarks.SetClientDS(DataNode());
}

// Callers draw this first, so the cells come to lie on top of the picture.
void TColumnarReportForm::DrawBackground(TCanvas& canvas) {
  if (Report->Picture.HasGraphic()) canvas.StretchDraw(GetPrintRect(), Report->Picture.Graphic());
}

void TColumnarReportForm::ExportBackground(TOutToExcelPage& sheet) {
  if (!Report->Picture.HasGraphic()) return;
  // The same cleared line goes to all four sides, so the picture gets no border on the sheet.
  const TLineFormatRecord clear = ClearLineFormat();
  sheet.AddPictureRect(GetPrintRect(), clear, clear, clear, clear, DefaultBGFormat(), Report->Picture.Graphic());
}

namespace {

// The text of the contents that show the page's data.
class TPageDataText : public TContentVisitor {
 public:
  TPageDataText(const TColumnarReportForm& form, int pageIndex) : form_(form), pageIndex_(pageIndex) {}
  // Stays without a value for contents that are not page data, which keeps them apart from page
  // data whose text is empty.
  std::optional<std::string> Text;

  using TContentVisitor::Visit;
  void Other(TContent&) override {}
  void Visit(TSysVarContent& c) override { Text = c.GetText(); }
  void Visit(TPrintDateContent& c) override { Text = c.GetText(); }
  void Visit(TPrintTimeContent& c) override { Text = c.GetText(); }
  void Visit(TPageNoContent& c) override { Text = c.GetText(pageIndex_); }
  // With bookmark paging this shows the pages found up to now, so pagination has to be complete
  // for a final total.
  void Visit(TPageCountContent& c) override { Text = c.GetText(form_.BodyPageCount()); }

 private:
  const TColumnarReportForm& form_;
  int pageIndex_;
};

}  // namespace

// Returns false and leaves text as it was when the content has no page text, so the caller can try
// another way.
bool TColumnarReportForm::PageDataText(TContent& c, int pageIndex, std::string& text) const {
  TPageDataText v(*this, pageIndex);
  c.Accept(v);
  if (!v.Text) return false;
  text = *v.Text;
  return true;
}

void TColumnarReportForm::DesignBand(TRptCustomGrid& grid, TCanvas& canvas, int scale) {
  grid.PaintCells(canvas, false);
  for (TCell* cell : grid.Cells()) {
    TContent* c = cell->Content();
    if (!c) continue;
    const TRect r = cell->GetInnerRect();
    auto* cc = dynamic_cast<TCaptionContent*>(c);
    try {
      // Contents that DesignFixedContent does not know, such as those bound to data, get their
      // design text here.
      if (!DesignFixedContent(canvas, *c, r, scale)) DrawDesignCellText(*c, canvas, r);
    } catch (const std::exception& e) {
      if (cc) DrawContentText(canvas, r, e.what(), *cc);
    }
    // Stands after the catch, so the cell has its mark even when drawing the content failed.
    DrawClassBitmap(c, canvas, cell->GetMarkRect());
  }
}

// Prints the title, foot or header for one page. Cells marked NoPrintContent keep their lines and
// background but not their content.
void TColumnarReportForm::PrintBand(TRptCustomGrid& grid, TCanvas& canvas, int pageIndex, bool withData, int scale) {
  grid.PaintCells(canvas, true);
  for (TCell* cell : grid.Cells()) {
    TContent* c = cell->Content();
    if (!c || cell->NoPrintContent) continue;
    const TRect r = cell->GetInnerRect();
    auto* cc = dynamic_cast<TCaptionContent*>(c);
    try {
      std::string text;
      // Fixed contents print with or without data. Everything after this line needs data, so a
      // blank form ends here.
      if (PrintFixedContent(canvas, *c, r, r, scale) || !withData) continue;
      // cc can be used without a test: the contents for which PageDataText gives a text are all
      // captions.
      if (PageDataText(*c, pageIndex, text)) DrawContentText(canvas, r, text, *cc);
      else DrawCellText(canvas, r, *c);
    } catch (const std::exception& e) {
      if (cc) DrawContentText(canvas, r, e.what(), *cc);
    }
  }
}

// Receives the contents that the exporter has no Visit of its own for. Page data is tried first,
// then the form's own export of the cell, and Empty is called when neither gives anything.
void TColumnarReportForm::TBandExporter::Other(TContent& c) {
  std::string text;
  auto* cc = dynamic_cast<TCaptionContent*>(&c);
  if (!WithData)
    Empty();
  else if (cc && Form.PageDataText(c, PageIndex, text))
    Text(*cc, text);
  else if (!Form.ExportCell(Sheet, Cell()))
    Empty();
}

// Writes the error into the cell in the caption's format; a content without one exports as empty.
void TColumnarReportForm::TBandExporter::Failed(TContent& c, const std::string& message) {
  if (auto* cc = dynamic_cast<TCaptionContent*>(&c))
    Text(*cc, message);
  else
    Empty();
}

void TColumnarReportForm::ExportBand(TRptCustomGrid& grid, TOutToExcelPage& sheet, int pageIndex, bool withData) {
  TBandExporter(*this, sheet, pageIndex, withData).ExportCells(grid.Cells(), false);
}

void TColumnarReportForm::DrawCoverPage(TCanvas& canvas, int index, int scale) {
  // An index out of range draws nothing, not even the background, where GetPage would raise.
  if (index < 0 || index >= covers_->Count()) return;
  DrawBackground(canvas);
  covers_->DrawDesignPage(canvas, index, scale);
}

void TColumnarReportForm::PrintCoverPage(TCanvas& canvas, int index, int withData, int scale) {
  if (index < 0 || index >= covers_->Count()) return;
  DrawBackground(canvas);
  // Only the value 1 prints with data; any other number gives the form without it.
  covers_->PrintPage(canvas, index, withData == 1, scale);
}

void TColumnarReportForm::ExportCoverPage(TOutToExcelPage& sheet, int index, int withData) {
  if (index < 0 || index >= covers_->Count()) return;
  ExportBackground(sheet);
  covers_->ExportPage(sheet, index, withData == 1);
}

// Title and foot are drawn once, before the origin moves. Header and body are then repeated for
// each column set.
void TColumnarReportForm::DrawDesign(TCanvas& canvas, int, int scalePercent) {
  DrawBackground(canvas);
  DesignBand(*title_, canvas, scalePercent);
  DesignBand(*foot_, canvas, scalePercent);
  // Restores the origin when the function is left, also by an exception, so later drawing is not
  // displaced.
  TWindowOrgGuard guard(canvas);
  for (int k = 0; k < ColumnSets(); ++k) {
    guard.Shift(ColumnSetOffset(k));
    DesignBand(*header_, canvas, scalePercent);
    body_->PaintCells(canvas, false);
  }
}

void TColumnarReportForm::PrintPage(TCanvas& canvas, int pageIndex, std::uint8_t withData, int scalePercent) {
  // Comes before the bands, because a page count in the title or foot may be taken from the
  // bookmarks.
  BindBookmarks();
  const bool data = withData == 1;
  DrawBackground(canvas);
  PrintBand(*title_, canvas, pageIndex, data, scalePercent);
  PrintBand(*foot_, canvas, pageIndex, data, scalePercent);
  TWindowOrgGuard guard(canvas);
  for (int k = 0; k < ColumnSets(); ++k) {
    guard.Shift(ColumnSetOffset(k));
    PrintBand(*header_, canvas, pageIndex, data, scalePercent);
    // Draws the cells of the body grid only; no record is read in this loop.
    body_->PaintCells(canvas, true);
  }
}

// Follows PrintPage with a sheet in place of the canvas, but exports only the background, title,
// foot and headers.
void TColumnarReportForm::ExportPage(TOutToExcelPage& sheet, int pageIndex, std::uint8_t withData) {
  BindBookmarks();
  const bool data = withData == 1;
  ExportBackground(sheet);
  ExportBand(*title_, sheet, pageIndex, data);
  ExportBand(*foot_, sheet, pageIndex, data);
  TSheetOffsetGuard guard(sheet);
  for (int k = 0; k < ColumnSets(); ++k) {
    guard.Shift(ColumnSetOffset(k));
    ExportBand(*header_, sheet, pageIndex, data);
  }
}

void TColumnarReportForm::LoadFromStream(TStream& s) {
  TNotifyLock lock(*this);
  // Bookmarks and their node belong to the report being replaced, so both go before anything new
  // is read.
  Bookmarks.Clear();
  Bookmarks.SetClientDS(nullptr);
  TReportForm::LoadFromStream(s);
  RepeatCount = s.ReadI32();
  RepeatGap = s.ReadI32();
  // The repeat values are tested before the grids are read, so a damaged stream is refused early.
  // 0 is allowed for both.
  if (RepeatCount < 0 || RepeatCount > kMaxRepeatCount)
    RaiseReportFormatError("重复栏数 " + std::to_string(RepeatCount) + " 无效");
  if (RepeatGap < 0 || RepeatGap > kMaxReportLength)
    RaiseReportFormatError("栏间距 " + std::to_string(RepeatGap) + " 无效");
  covers_->LoadFromStream(s);
  title_->LoadFromStream(s);
  foot_->LoadFromStream(s);
  header_->LoadFromStream(s);
  body_->LoadFromStream(s);
  // Tested as soon as the body is read, since a row height of 0 or less would leave paging without
  // a usable row.
  if (body_->RowHeight() <= 0) RaiseReportFormatError("表体行高 " + std::to_string(body_->RowHeight()) + " 无效");
  if (PageWidth <= 0 || PageHeight <= 0) RaiseReportFormatError("页面大小无效");
}

// The order has to match LoadFromStream exactly: the stream carries no names, so a field moved
// here alone would be read as another one.
void TColumnarReportForm::SaveToStream(TStream& s) {
  TReportForm::SaveToStream(s);
  s.WriteI32(RepeatCount);
  s.WriteI32(RepeatGap);
  covers_->SaveToStream(s);
  title_->SaveToStream(s);
  foot_->SaveToStream(s);
  header_->SaveToStream(s);
  body_->SaveToStream(s);
}

}  // namespace reportkinds
