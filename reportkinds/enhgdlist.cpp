/*
 * Walks the records of the report's node one body row at a time and draws or exports them, ending
 * a page where a group changes. PrintPage and ExportPage share one pattern: Begin positions the
 * data and yields a TWalk, Advance moves on after a row, and End records where the next page
 * starts. The link chain compares expression texts of neighbouring records to find the breaks, and
 * the bookmark list hands position and row number from page to page. A page starts from the entry
 * of the page before it, so pages must first be produced in ascending order.
 */
#include "reportkinds/enhgdlist.h"

#include "base/format.h"
#include "data/dbtreeexpr.h"
#include "data/dictionary.h"
#include "db/dataset.h"
#include "report/classreg.h"
#include "report/contents.h"
#include "report/excel.h"

namespace reportkinds {

namespace {

// A border without a format gives the cleared line format, so the export can pass a record for
// every side without testing for null.
TLineFormatRecord LineOf(const TBorder& b) { return b.Format() ? b.Format()->Rec : ClearLineFormat(); }
TBGFormatRecord BGOf(const TCell& c) { return c.Background().Format() ? c.Background().Format()->Rec : DefaultBGFormat(); }

}  // namespace

// ---------------------------------------------------------------- contents

TEnhGDListBodyContent::~TEnhGDListBodyContent() = default;

// Compiles into a local before storing. If that raises, neither assignment runs: exprText_ keeps
// the former text and expr_ is empty, so GetValueText compiles the former text again when next
// asked.
void TEnhGDListBodyContent::SetExpression(const std::string& text) {
  Updating(*this, [&] {
    expr_.reset();
    std::unique_ptr<TClientDSExpression> e;
    if (!text.empty()) e = CompileOn(ReportNode(*this), text);
    expr_ = std::move(e);
    exprText_ = text;
  });
}

std::string TEnhGDListBodyContent::GetValueText() {
  // An empty text means an empty cell, not an error. The compiled form is made on demand because
  // LoadFromStream and RefreshReference leave just the text behind.
  if (exprText_.empty()) return {};
  if (!expr_) expr_ = CompileOn(ReportNode(*this), exprText_);
  return expr_->CalcText(ShowsZeroValues(*this));
}

TField* TEnhGDListBodyContent::GetPictureField() {
  return FieldOfSingleRef(ReportNode(*this), expr_, exprText_, IsPictureField);
}

// The source must be of this same class. Going through SetExpression compiles the text against
// this content's own node, so copying into a report with other data can raise.
void TEnhGDListBodyContent::Assign(const TContent& source) {
  Updating(*this, [&] {
    TColumnarBodyContent::Assign(source);
    SetExpression(static_cast<const TEnhGDListBodyContent&>(source).exprText_);
  });
}

void TEnhGDListBodyContent::LoadFromStream(TStream& s) {
  TColumnarBodyContent::LoadFromStream(s);
  ReadStreamString(s, exprText_);
  // The old compiled expression would still calculate the former text. The new one is not compiled
  // yet, so a faulty text raises when its value is first read.
  expr_.reset();
}

void TEnhGDListBodyContent::SaveToStream(TStream& s) {
  TColumnarBodyContent::SaveToStream(s);
  WriteStreamString(s, exprText_);
}

bool TEnhGDListBodyContent::RefreshReference() {
  // The compiled form is bound to the names from before the mapping, so it goes in either case.
  // True means the text could not be rewritten and stays as it was.
  expr_.reset();
  std::string mapped;
  if (!MapExpression(ReportNode(*this), exprText_, ReferenceMapOf(*this), mapped)) return true;
  exprText_ = mapped;
  return false;
}

// ---------------------------------------------------------------- the chain

TEnhGDRptLinkPoint::~TEnhGDRptLinkPoint() = default;

void TEnhGDRptLinkPoint::SetExprText(const std::string& text) {
  if (text == exprText_) return;
  // The new text is not compiled here; an error in it shows up at the next CurrentText, that is,
  // during the walk.
  expr_.reset();
  exprText_ = text;
  Links->Changed();
}

std::string TEnhGDRptLinkPoint::CurrentText() {
  if (!expr_) expr_ = CompileOn(Links->Node(), exprText_);
  return expr_->CalcText(false);
}

std::unique_ptr<TBaseRptLinkPoint> TEnhGDRptLinks::CreatePoint() { return std::make_unique<TEnhGDRptLinkPoint>(this); }

void TEnhGDRptLinks::AddExpr(const std::string& text) {
  auto p = std::make_unique<TEnhGDRptLinkPoint>(this);
  p->SetExprText(text);
  Add(std::move(p));
}

void TEnhGDRptLinks::Remap(TReportDataMap& map) {
  for (int i = 0; i < Count(); ++i) {
    std::string mapped;
    // A level that cannot be rewritten cuts the chain at that point. The levels before it are
    // already rewritten and stay.
    if (!MapExpression(Node(), Level(i)->ExprText(), &map, mapped)) {
      RemoveFrom(i);
      return;
    }
    Level(i)->SetExprText(mapped);
  }
}

void TEnhGDRptLinks::TakeTexts() {
  TClientDS* node = Node();
  TDataSet* ds = node ? node->GetDataSet() : nullptr;
  // Without a current record there is nothing to calculate, and the former PrevText values stay.
  if (!ds || !ds->Active() || ds->Eof()) return;
  for (int i = 0; i < Count(); ++i) Level(i)->PrevText = Level(i)->CurrentText();
}

void TEnhGDRptLinks::ResetEof() {
  Eof = false;
  TakeTexts();
}

// Leaves Eof as it was; Begin calls ResetEof afterwards when there is a record to show.
void TEnhGDRptLinks::First() {
  DSTreeFirst(Node());
  ClearBreaks(0);
  TakeTexts();
}

void TEnhGDRptLinks::Next() {
  if (Eof) return;
  TClientDS* node = Node();
  TDataSet* ds = node ? node->GetDataSet() : nullptr;
  if (ds && ds->Active()) ds->Next();
  Eof = !ds || !ds->Active() || ds->Eof();
  if (Eof) {
    // The end of the data closes the groups from level 0 on, so a group break is set here as well.
    // Code that must tell the two apart has to look at Eof.
    SetBreaks(0);
    return;
  }
  for (int i = 0; i < Count(); ++i) {
    // Texts are compared, not values, and the search stops at the outermost change. From ("North",
    // "May") to ("South", "May") level 0 differs, SetBreaks(0) is called and level 1 is not looked
    // at.
    if (Level(i)->CurrentText() != Level(i)->PrevText) {
      SetBreaks(i);
      break;
    }
  }
  // Must follow the comparison: taken earlier, the texts would equal the current ones and no break
  // would be found.
  TakeTexts();
}

void TEnhGDRptLinks::LoadFromStream(TStream& s) {
  // The chain is emptied before the count is checked, so a count out of range raises and leaves no
  // levels.
  Clear();
  const std::int32_t n = s.ReadI32();
  if (n < 0 || n > kMaxLevels) RaiseReportFormatError("分组层数 " + IntToStr(n) + " 无效");
  for (std::int32_t i = 0; i < n; ++i) AddExpr(ReadStreamString(s));
}

void TEnhGDRptLinks::SaveToStream(TStream& s) {
  s.WriteI32(Count());
  for (int i = 0; i < Count(); ++i) WriteStreamString(s, Level(i)->ExprText());
}

// ---------------------------------------------------------------- the grid

void TEnhGDListBodyCell::LoadContent(TStream& s) {
  TColumnarBodyGridCell::LoadContent(s);
  // A body cell may hold an expression or a row number, by exact class. Other content is removed
  // before raising, so that the cell does not keep it.
  TContent* c = Content();
  if (c && !IsExactly<TEnhGDListBodyContent, TEnhGDListSeqNoContent>(c)) {
    SetContent(nullptr);
    throw Exception("分组表表体单元格内容类型错误");
  }
}

std::unique_ptr<TCell> TEnhGDListBodyGrid::CreateCell() { return std::make_unique<TEnhGDListBodyCell>(Report); }

// ---------------------------------------------------------------- the form

std::unique_ptr<TBaseRptLinks> TEnhGDListReportForm::CreateLinks() { return std::make_unique<TEnhGDRptLinks>(Report); }

std::unique_ptr<TColumnarBodyGrid> TEnhGDListReportForm::CreateBodyGrid() {
  return std::make_unique<TEnhGDListBodyGrid>(Report);
}

bool TEnhGDListReportForm::PaginationComplete() const {
  // The last entry decides: a row number of 0 marks the end of the data. With no entry no page has
  // been produced yet.
  const int n = Bookmarks.GetCount();
  if (n == 0) return false;
  const auto* number = dynamic_cast<const TPageNumber*>(Bookmarks.GetObject(n - 1));
  return !number || number->Number == 0;
}

TEnhGDListReportForm::TWalk TEnhGDListReportForm::Begin(int pageIndex, bool withData) {
  TWalk w;
  // The default TWalk is done, so without data no body row gets a value and the data set is not
  // moved.
  if (!withData) return w;
  CheckBodyLayout();
  BindBookmarks();
  TEnhGDRptLinks& links = EnhLinks();
  // The entry count equals the pages already ended. With 2 entries, pages 0 to 2 can be shown and
  // page 3 cannot, because its start is not known yet.
  if (pageIndex < 0 || pageIndex > Bookmarks.GetCount()) throw Exception("不能打印");
  if (pageIndex > 0) {
    const auto* number = dynamic_cast<const TPageNumber*>(Bookmarks.GetObject(pageIndex - 1));
    TClientDSBookmark b;
    Bookmarks.GetBookmark(pageIndex - 1, b);
    GotoDSTreeBookmark(Bookmarks.ClientDS(), b);
    w.seq = number ? number->Number : 0;
    w.done = w.seq == 0;  // past the last page: nothing
  } else {
    links.First();
    TClientDS* node = DataNode();
    TDataSet* ds = node ? node->GetDataSet() : nullptr;
    w.done = !ds || !ds->Active() || ds->Eof();
    w.seq = 1;
  }
  // The positioned record becomes the one to compare with; otherwise the first Advance would
  // compare against texts of another page.
  if (!w.done) links.ResetEof();
  // Next sets breaks but does not clear them when nothing changes, so a break left from the page
  // before would end this page after one row.
  links.ClearBreaks(0);
  return w;
}

bool TEnhGDListReportForm::Advance(TWalk& w) {
  TEnhGDRptLinks& links = EnhLinks();
  links.Next();
  ++w.seq;
  const int n = links.Count();
  // The deepest level is left out on purpose. With 3 levels the test looks at level 1, which a
  // change at level 0 marks too; a change at level 2 alone goes on with the page.
  w.done = links.Eof || (n >= 2 && links.GetPoint(n - 2)->Break);
  return w.done;
}

void TEnhGDListReportForm::End(TWalk& w, int pageIndex, bool withData) {
  // The entry is added the first time a page is produced. Showing page 0 again when 3 entries
  // exist changes nothing.
  if (!withData || Bookmarks.GetCount() != pageIndex) return;
  const int i = Bookmarks.Add();
  TEnhGDRptLinks& links = EnhLinks();
  const int n = links.Count();
  // Also true at the end of the data, where Next sets the breaks from level 0; the Eof test below
  // keeps the last page from handing on 1. A page filled by rows 1 to 20 hands on 21.
  const bool groupChange = n >= 2 && links.GetPoint(n - 2)->Break;
  // a page ends full (the next one goes on counting), on a group change (it starts again
  // at 1) or at the end of the data (0: the last page)
  const int number = w.done ? (groupChange && !links.Eof ? 1 : 0) : w.seq;
  Bookmarks.SetObject(i, new TPageNumber(number));
}

void TEnhGDListReportForm::PrintPage(TCanvas& canvas, int pageIndex, std::uint8_t withData, int scalePercent) {
  TWalk w = Begin(pageIndex, withData == 1);
  // the bands after the positioning: their expression cells show the page's first record
  TColumnarReportForm::PrintPage(canvas, pageIndex, withData, scalePercent);
  TColumnarBodyGrid& body = BodyGrid();
  const int rows = body.GetRowCount();
  TWindowOrgGuard guard(canvas);
  for (int k = 0; k < ColumnSets(); ++k) {
    guard.Shift(ColumnSetOffset(k));
    for (int row = 0; row < rows; ++row) {
      int top = 0, bottom = 0;
      body.GetRowBounds(row, top, bottom);
      for (TCell* cell : body.Cells()) {
        auto* c = dynamic_cast<TColumnarBodyContent*>(cell->Content());
        if (!c) continue;
        const TRect r{cell->Left(), top + 10, cell->Right(), bottom - 10};
        if (!w.done && !cell->NoPrintContent) {
          if (IsExactly<TEnhGDListSeqNoContent>(c))
            DrawContentText(canvas, r, IntToStr(w.seq), *c);
          else if (auto* e = dynamic_cast<TEnhGDListBodyContent*>(c)) {
            // Calculated before the picture test, so an expression that does not compile raises
            // here. A picture field with an empty value draws nothing.
            const std::string value = e->GetValueText();
            if (TField* picture = e->GetPictureField()) {
              if (!value.empty()) DrawFieldPicture(canvas, r, picture);
            } else {
              DrawContentText(canvas, r, value, *c);
            }
          }
        }
        if (c->LineFormat())
          DrawLine(canvas, c->LineFormat()->GetPen(), TPoint{cell->Left(), bottom}, TPoint{cell->Right(), bottom});
      }
      // Rows after the end of the page still pass through the loop, so their separating lines are
      // drawn without values.
      if (withData == 1 && !w.done) Advance(w);
    }
  }
  End(w, pageIndex, withData == 1);
}

void TEnhGDListReportForm::ExportPage(TOutToExcelPage& sheet, int pageIndex, std::uint8_t withData) {
  TWalk w = Begin(pageIndex, withData == 1);
  TColumnarReportForm::ExportPage(sheet, pageIndex, withData);
  TColumnarBodyGrid& body = BodyGrid();
  const int rows = body.GetRowCount();
  TSheetOffsetGuard guard(sheet);
  for (int k = 0; k < ColumnSets(); ++k) {
    guard.Shift(ColumnSetOffset(k));
    // Unlike printing, the export stops at the last record and writes no empty rows.
    for (int row = 0; row < rows && !w.done; ++row) {
      int top = 0, bottom = 0;
      body.GetRowBounds(row, top, bottom);
      for (TCell* cell : body.Cells()) {
        auto* c = dynamic_cast<TColumnarBodyContent*>(cell->Content());
        if (!c) continue;
        std::string text;
        if (IsExactly<TEnhGDListSeqNoContent>(c)) text = IntToStr(w.seq);
        else if (auto* e = dynamic_cast<TEnhGDListBodyContent*>(c)) text = e->GetValueText();
        // The cell's own borders enclose the body and the content's line format separates the
        // rows. With 3 rows, row 0 takes its top and row 2 its bottom from the cell, and the edges
        // between come from the line format.
        const TLineFormatRecord t = row == 0 ? LineOf(cell->TopBorder()) : c->GetLineFormat();
        const TLineFormatRecord b = row == rows - 1 ? LineOf(cell->BottomBorder()) : c->GetLineFormat();
        sheet.AddTextRect(TRect{cell->Left(), top, cell->Right(), bottom}, LineOf(cell->LeftBorder()),
                          LineOf(cell->RightBorder()), t, b, BGOf(*cell), text, c->GetFontRecord(), c->Alignment(),
                          c->Options());
      }
      Advance(w);
    }
  }
  End(w, pageIndex, withData == 1);
}

void TEnhGDListReportForm::DrawDesign(TCanvas& canvas, int pageIndex, int scalePercent) {
  TColumnarReportForm::DrawDesign(canvas, pageIndex, scalePercent);
  DesignBodyColumns(canvas, [](const TColumnarBodyContent& c) {
    if (auto* e = dynamic_cast<const TEnhGDListBodyContent*>(&c)) return "[" + e->ExprText() + "]";
    return std::string(IsExactly<TEnhGDListSeqNoContent>(c) ? "[序号]" : "");
  });
}

void TEnhGDListReportForm::DrawDesignCellText(TContent& content, TCanvas& canvas, const TRect& r) {
  if (auto* e = IsExactly<TExprContent>(content) ? static_cast<TExprContent*>(&content) : nullptr)
    DrawContentText(canvas, r, "[" + e->Expression() + "]", *e);
}

void TEnhGDListReportForm::DrawCellText(TCanvas& canvas, const TRect& r, TContent& content) {
  if (auto* e = IsExactly<TExprContent>(content) ? static_cast<TExprContent*>(&content) : nullptr)
    DrawContentText(canvas, r, e->GetValueText(), *e);
}

bool TEnhGDListReportForm::ExportCell(TOutToExcelPage& sheet, TCell& cell) {
  auto* e = IsExactly<TExprContent>(cell.Content()) ? static_cast<TExprContent*>(cell.Content()) : nullptr;
  // False tells the caller that the cell was not written here.
  if (!e) return false;
  sheet.AddTextCell(cell, e->GetValueText(), e->GetFontRecord(), e->Alignment(), e->Options());
  return true;
}

std::unique_ptr<TReportForm> TEnhGDListReport::CreateForm(int pageWidth, int pageHeight) {
  auto f = std::make_unique<TEnhGDListReportForm>(this, pageWidth, pageHeight);
  // Runs after construction, when the virtual CreateLinks and CreateBodyGrid already resolve to
  // this class.
  f->InitLinks();
  f->Init();
  return f;
}

// ---------------------------------------------------------------- registration

namespace {
std::unique_ptr<TEasyReport> MakeMD(int w, int h) { return TEasyReport::Create<TMDListReport>(w, h); }
std::unique_ptr<TEasyReport> MakeGD(int w, int h) { return TEasyReport::Create<TGDListReport>(w, h); }
std::unique_ptr<TEasyReport> MakeEnh(int w, int h) { return TEasyReport::Create<TEnhGDListReport>(w, h); }
}  // namespace

void RegisterListKinds(TReportClassRegister& reg) {
  // The list kinds are registered together, so finding this one class means that the whole set is
  // there and a second call does nothing.
  if (reg.FindClass("TMDListReport")) return;
  reg.RegisterReport("TMDListReport", MakeMD);
  reg.RegisterContent("TMDListBodyContent", MakeContent<TMDListBodyContent>);
  reg.RegisterReport("TGDListReport", MakeGD);
  reg.RegisterContent("TGDListBodyContent", MakeContent<TGDListBodyContent>);
  reg.RegisterReport("TEnhGDListReport", MakeEnh);
  reg.RegisterContent("TEnhGDListBodyContent", MakeContent<TEnhGDListBodyContent>);
  reg.RegisterContent("TEnhGDListSeqNoContent", MakeContent<TEnhGDListSeqNoContent>);
}

}  // namespace reportkinds
