/*
 * Builds a form report of several pages, which are either free grids or lists that repeat a body
 * row for each record in one or more columns, and prints, draws for design, exports, stores and
 * re-binds them. With data, one form page may give several output pages: LocatePage turns an
 * output page number into a form page and a sub-page, and RunStart or PositionList turns the
 * sub-page into a record to start from. Dataset cursors are the shared state, so positioning must
 * come before cells are read, and the row loops step on only after a row is done. Plain memo text
 * is tracked by GBK byte positions counted from 1, and a memo spread over several cells finds its
 * start by measuring the cells before it. List contents keep a data set name, the node it resolves
 * to, expression texts and compiled forms, which are dropped when the name or a text changes.
 */
#include "report/fullreport.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "base/drawing.h"
#include "base/format.h"
#include "base/scopeguard.h"
#include "base/textcodec.h"
#include "data/dbtree.h"
#include "data/dbtreeexpr.h"
#include "data/dbtreeseek.h"
#include "db/field.h"
#include "report/excel.h"
#include "report/richtext.h"
#include "report/sign.h"
#include "report/textout.h"

namespace {

const char* const kRootAsDetail = "从库列表项的数据库不可以为根数据库";

// Draws a GBK text in a cell from start as the content sets it out.
int DrawGbkText(TCanvas& canvas, const TRect& r, std::string_view gbk, const TCaptionContent& c, int start = 1) {
  return TextOutInRectGbk(canvas, r, gbk, start, c.Font(), c.Alignment(), c.Options(), c.Spacing(),
                          ContentTextMeasuring(c));
}

int DrawText(TCanvas& canvas, const TRect& r, const std::string& text, const TCaptionContent& c, int start = 1) {
  // The text is encoded before start is applied, so start counts GBK bytes from 1 and not UTF-8
  // bytes or characters: an ASCII letter takes one position, a Chinese character two. MeasureText
  // counts the same way, so its result can be passed on as a start.
  return DrawGbkText(canvas, r, gbk::Encode(text), c, start);
}

// A border without a format gives the invisible line, so callers have a complete record to draw or
// export with and need no null test.
TLineFormatRecord LineOf(const TBorder& b) { return b.Format() ? b.Format()->Rec : InvisibleLineFormat(); }
TBGFormatRecord BGOf(const TCell& c) { return c.Background().Format() ? c.Background().Format()->Rec : DefaultBGFormat(); }

// Where a GBK text laid out in a cell from start stops: past the end when all of it fits.
int MeasureGbkText(TCanvas& canvas, const TRect& r, std::string_view gbk, int start, const TCaptionContent& c) {
  // A start beyond the text is handed back unchanged, so a chain of measurements stays past the
  // end once the text is used up: for 10 bytes, a start of 11 gives 11.
  if (start > static_cast<int>(gbk.size())) return start;
  // Shrinking is taken out of the options because the question is how much fits at the font's own
  // size; with it left in, the answer would depend on a reduced font.
  TTextOutput out(canvas, c.Spacing(), c.Font(), c.Alignment(), c.Options() & ~textopt::Shrink, start, gbk, r,
                  ContentTextMeasuring(c));
  // The result is the position of the first byte that did not fit, so a stop of 13 means that
  // bytes up to 12 are shown. A result of zero or less is turned into size + 1, the value callers
  // take as everything shown.
  const int stop = out.Measure();
  return stop > 0 ? stop : static_cast<int>(gbk.size()) + 1;
}

int MeasureText(TCanvas& canvas, const TRect& r, const std::string& utf8, int start, const TCaptionContent& c) {
  return MeasureGbkText(canvas, r, gbk::Encode(utf8), start, c);
}

// A small black triangle in the bottom-right corner of r: the cell's text goes on beyond
// what the cell shows and nothing later shows the rest.
void DrawCutMark(TCanvas& canvas, const TRect& r) {
  // The mark is 20 units at the largest and never wider or higher than the cell: a rectangle 200
  // wide and 15 high gets a mark of 15. Below 4 units nothing is drawn.
  const int size = std::min({20, r.Width(), r.Height()});
  if (size < 4) return;
  // The caller's pen and brush are kept and put back at the end, because the same canvas goes on
  // to draw the following cells.
  const TPen pen = canvas.Pen;
  const TBrush brush = canvas.Brush;
  canvas.Pen = TPen{};
  canvas.Pen.Width = 0;
  canvas.Brush = TBrush{};
  canvas.Brush.Color = cl::Black;
  const TPoint points[3] = {{r.Right - size, r.Bottom}, {r.Right, r.Bottom}, {r.Right, r.Bottom - size}};
  canvas.Polygon(points);
  canvas.Pen = pen;
  canvas.Brush = brush;
}

// The text of a memo-like field (documents by their header text).
std::string MemoText(TField* f, int type) {
  // A missing field reads as empty text, so measuring and drawing need no null test of their own.
  if (!f) return {};
  return type == fieldkind::Reference ? DocumentHeaderText(f) : f->AsString();
}

int TypeOf(const TFieldContent& c) {
  try {
    // Only the low seven bits are compared with the field kinds. A type that cannot be determined
    // gives 0 instead of raising, so a broken field does not stop the walk over the other cells in
    // MemoStart.
    return c.GetDataType() & 0x7F;
  } catch (const std::exception&) {
    return 0;
  }
}

// These are the kinds whose text may run on from one cell of a field to the next, and which
// PrintField therefore starts at a measured position.
bool IsMemoType(int t) { return t == fieldkind::Memo || t == fieldkind::FmtMemo || t == fieldkind::Reference; }

}  // namespace

// ---------------------------------------------------------------- embedded list contents

TEmbedColumnarContent::~TEmbedColumnarContent() = default;

// A new name drops the expression as well, since it was written and compiled for the old node. Set
// the name before the expression, or the expression is lost. Giving the same name again returns at
// once and does not look the node up anew.
void TEmbedColumnarContent::SetDataSetName(const std::string& name) {
  if (name == dataSetName_) return;
  TClientDS* root = ReportNode(*this);
  node_ = root ? root->FindByAlias(name) : nullptr;
  Updating(*this, [&] {
    dataSetName_ = name;
    expr_.reset();
    expression_.clear();
  });
}

// The text is compiled before it is stored, so one that fails raises out of here with expression_
// still holding the old text. GetText then compiles that old text again when it is next asked, as
// the compiled form has been dropped.
void TEmbedColumnarContent::SetExpression(const std::string& text) {
  if (text == expression_) return;
  {
    TScopeFail clear([&] { expr_.reset(); });  // a text that does not compile leaves no expression
    expr_ = CompileOn(node_, text);
  }
  Updating(*this, [&] { expression_ = text; });
}

// Compiles on demand, since loading, re-binding or a failed SetExpression may leave a text without
// its compiled form. A text that does not compile shows a message in the cell, while a failure in
// calculating one record gives an empty cell and keeps the compiled form for the next.
std::string TEmbedColumnarContent::GetText() {
  if (expression_.empty()) return {};
  if (!expr_) {
    try {
      expr_ = CompileOn(node_, expression_);
    } catch (const std::exception&) {
      expr_.reset();
      return "[无效表达式]";
    }
  }
  try {
    return expr_->CalcText(ShowsZeroValues(*this));
  } catch (const std::exception&) {
    return {};
  }
}

void TEmbedColumnarContent::Assign(const TContent& source) {
  const auto& src = static_cast<const TEmbedColumnarContent&>(source);
  Updating(*this, [&] {
    TColumnarBodyContent::Assign(source);
    // The name goes first because changing it clears the expression that the next call sets. The
    // setter looks the node up in this content's own report, so a copy between reports does not
    // keep the source's node.
    SetDataSetName(src.dataSetName_);
    SetExpression(src.expression_);
  });
}

void TEmbedColumnarContent::LoadFromStream(TStream& s) {
  TNotifyLock lock(*this);
  TColumnarBodyContent::LoadFromStream(s);
  // Both strings are read before either is applied, in the order SaveToStream writes them. The
  // declarators of one declaration run from left to right, so the name is read first.
  std::string name = ReadStreamString(s), expr = ReadStreamString(s);
  SetDataSetName(name);
  SetExpression(expr);
}

void TEmbedColumnarContent::SaveToStream(TStream& s) {
  TColumnarBodyContent::SaveToStream(s);
  WriteStreamString(s, dataSetName_);
  WriteStreamString(s, expression_);
}

// Starts with the default separator line taken from the pool and a single title. titles_ has to
// keep one entry for each column, as DrawSubArrayTitles indexes it by column number;
// SetColumnCount resizes it with the count.
TEmbedColumnarSubArrayContent::TEmbedColumnarSubArrayContent(TCell* cell) : TColumnarBodyContent(cell) {
  columnLine_ = LinePool().Add(DefaultLineFormat());
  titles_.resize(1);
}

TEmbedColumnarSubArrayContent::~TEmbedColumnarSubArrayContent() {
  // The pooled line is given back only while the content still has a report; without one it is
  // left alone.
  if (columnLine_ && Report()) ReleasePooled(LinePool(), columnLine_);
}

void TEmbedColumnarSubArrayContent::FreeCompiled() { exprs_.Free(); }

// The root data set is refused because this content spreads the records of a detail below the
// current record. The test comes before any change, so a refused name leaves the content as it
// was. An accepted one clears the three expressions, which belonged to the old node.
void TEmbedColumnarSubArrayContent::SetDataSetName(const std::string& name) {
  if (name == dataSetName_) return;
  TClientDS* root = ReportNode(*this);
  if (root && root->AliasName() == name) throw EReportError(kRootAsDetail);
  node_ = root ? root->FindByAlias(name) : nullptr;
  Updating(*this, [&] {
    dataSetName_ = name;
    FreeCompiled();
    content_.clear();
    position_.clear();
    title_.clear();
  });
}

void TEmbedColumnarSubArrayContent::SetContentExpr(const std::string& text) {
  // Unlike TEmbedColumnarContent::SetExpression, the three expression setters here do not compile.
  // Each drops its own compiled part, and GetText builds it when it is next needed, so a wrong
  // text shows up there and not as an exception here.
  if (text != content_) Updating(*this, [&] { content_ = text; exprs_.Value.reset(); });
}
void TEmbedColumnarSubArrayContent::SetPositionExpr(const std::string& text) {
  if (text != position_) Updating(*this, [&] { position_ = text; exprs_.Position.reset(); });
}
void TEmbedColumnarSubArrayContent::SetTitleExpr(const std::string& text) {
  if (text != title_) Updating(*this, [&] { title_ = text; exprs_.Title.reset(); });
}

// The count must be at least 1, since the cell's width is divided by it. Titles of columns that
// remain are kept and added columns start without one: going from 2 to 4 keeps titles 0 and 1.
void TEmbedColumnarSubArrayContent::SetColumnCount(std::int32_t n) {
  if (n <= 0) throw EReportError("分栏数不能小于1");
  if (n == columns_) return;
  Updating(*this, [&] {
    columns_ = n;
    titles_.resize(static_cast<std::size_t>(n));
  });
}

void TEmbedColumnarSubArrayContent::SetColumnLine(const TLineFormatRecord& r) {
  // An equal line leaves the pool untouched and raises no change notice.
  if (columnLine_ && columnLine_->Rec.Same(r)) return;
  Updating(*this, [&] { TakePooled(LinePool(), columnLine_, r); });
}

// Gives the current detail record's text and, as a second result, the column it belongs to in
// columnIndex_. The index is reset first, so a record that fails to compile or to be placed does
// not inherit the column of the record before. Callers must read ColumnIndex after this call and
// before the next one.
std::string TEmbedColumnarSubArrayContent::GetText() {
  columnIndex_ = -1;
  if (!exprs_.Compile(node_, content_, position_, title_)) return "[无效的表达式　" + Caption() + "]";
  try {
    exprs_.Place(columns_, titles_, ShowsZeroValues(*this), columnIndex_);
    // A position outside 0 to columns_ - 1 means that the record has no column in this cell, so
    // its value is not calculated.
    if (columnIndex_ < 0 || columnIndex_ >= columns_) return {};
    return exprs_.Value->CalcText(ShowsZeroValues(*this));
  } catch (const std::exception&) {
    return {};
  }
}

// Columns are equal shares of the cell's width, computed anew from the cell's present bounds, so
// they follow when the cell is resized. A content without a cell gives shares of an empty
// rectangle.
void TEmbedColumnarSubArrayContent::GetColumnBounds(int c, int& left, int& right) const {
  const TRect b = Cell ? Cell->GetBoundsRect() : TRect{};
  SplitSpan(b.Left, b.Width(), columns_, c, left, right);
}

void TEmbedColumnarSubArrayContent::Assign(const TContent& source) {
  TColumnarBodyContent::Assign(source);
  const auto& src = static_cast<const TEmbedColumnarSubArrayContent&>(source);
  // The data set is set before the expressions because a changed name clears all three of them.
  // The same order is kept in LoadFromStream.
  SetDataSetName(src.dataSetName_);
  SetContentExpr(src.content_);
  SetPositionExpr(src.position_);
  SetTitleExpr(src.title_);
  SetLineFormat(src.GetLineFormat());
  SetColumnLine(src.GetColumnLine());
  SetColumnCount(src.columns_);
}

void TEmbedColumnarSubArrayContent::LoadFromStream(TStream& s) {
  TNotifyLock lock(*this);
  TColumnarBodyContent::LoadFromStream(s);
  // The stream holds the separator line, the name, the three expressions and the column count, in
  // SaveToStream's order. They are all read before the first setter runs, so a count outside 1 to
  // kMaxSubArrayCount is met before any of them is applied.
  const TLineFormatRecord line = ReadLine(s);
  std::string name = ReadStreamString(s), content = ReadStreamString(s), position = ReadStreamString(s),
              title = ReadStreamString(s);
  const std::int32_t count = ReadReportInt(s, "分栏数", 1, kMaxSubArrayCount);
  SetColumnLine(line);
  SetDataSetName(name);
  SetContentExpr(content);
  SetPositionExpr(position);
  SetTitleExpr(title);
  SetColumnCount(count);
}

void TEmbedColumnarSubArrayContent::SaveToStream(TStream& s) {
  TColumnarBodyContent::SaveToStream(s);
  WriteLine(s, columnLine_);
  WriteStreamString(s, dataSetName_);
  WriteStreamString(s, content_);
  WriteStreamString(s, position_);
  WriteStreamString(s, title_);
  s.WriteI32(columns_);
}

TEmbedColumnarSubArrayRowContent::TEmbedColumnarSubArrayRowContent(TCell* cell) : TColumnarBodyContent(cell) {
  rowLine_ = LinePool().Add(DefaultLineFormat());
}

TEmbedColumnarSubArrayRowContent::~TEmbedColumnarSubArrayRowContent() {
  if (rowLine_ && Report()) ReleasePooled(LinePool(), rowLine_);
}

// Works like the column spread's setter: the root is refused before anything changes, and a new
// name clears the expression made for the old node.
void TEmbedColumnarSubArrayRowContent::SetDataSetName(const std::string& name) {
  if (name == dataSetName_) return;
  TClientDS* root = ReportNode(*this);
  if (root && root->AliasName() == name) throw EReportError(kRootAsDetail);
  node_ = root ? root->FindByAlias(name) : nullptr;
  Updating(*this, [&] {
    dataSetName_ = name;
    compiled_.reset();
    content_.clear();
  });
}

void TEmbedColumnarSubArrayRowContent::SetContentExpr(const std::string& text) {
  if (text != content_) Updating(*this, [&] { content_ = text; compiled_.reset(); });
}

void TEmbedColumnarSubArrayRowContent::SetRowCount(std::int32_t n) {
  // At least one sub-row is needed, because the row's height is divided by the count and
  // DrawSubArrayRowCell uses the last sub-row as its pattern for further records.
  if (n <= 0) throw EReportError("分行数不能小于1");
  if (n != rows_) Updating(*this, [&] { rows_ = n; });
}

void TEmbedColumnarSubArrayRowContent::SetRowLine(const TLineFormatRecord& r) {
  if (rowLine_ && rowLine_->Rec.Same(r)) return;
  Updating(*this, [&] { TakePooled(LinePool(), rowLine_, r); });
}

// Compiles once and keeps the result for the following records. A text that does not compile is
// named in the cell, while a record that fails to calculate gives an empty text.
std::string TEmbedColumnarSubArrayRowContent::GetText() {
  if (!compiled_) {
    try {
      compiled_ = CompileOn(node_, content_);
    } catch (const std::exception&) {
      compiled_.reset();
      return "[无效的表达式　" + content_ + "]";
    }
  }
  try {
    return compiled_->CalcText(ShowsZeroValues(*this));
  } catch (const std::exception&) {
    return {};
  }
}

void TEmbedColumnarSubArrayRowContent::GetSubRowBounds(int i, int top, int bottom, int& subTop, int& subBottom) const {
  // The span passed in is one printed row of the list and not the content's own cell, because the
  // cell is repeated down the page at a different height for each record.
  SplitSpan(top, bottom - top, rows_, i, subTop, subBottom);
}

void TEmbedColumnarSubArrayRowContent::Assign(const TContent& source) {
  TColumnarBodyContent::Assign(source);
  const auto& src = static_cast<const TEmbedColumnarSubArrayRowContent&>(source);
  SetDataSetName(src.dataSetName_);
  SetContentExpr(src.content_);
  SetLineFormat(src.GetLineFormat());
  SetRowLine(src.GetRowLine());
  SetRowCount(src.rows_);
}

void TEmbedColumnarSubArrayRowContent::LoadFromStream(TStream& s) {
  TNotifyLock lock(*this);
  TColumnarBodyContent::LoadFromStream(s);
  // Read in the order SaveToStream writes, then applied with the data set before the expression,
  // since a new name clears the expression.
  const TLineFormatRecord line = ReadLine(s);
  std::string name = ReadStreamString(s), content = ReadStreamString(s);
  const std::int32_t count = ReadReportInt(s, "分行数", 1, kMaxSubArrayCount);
  SetRowLine(line);
  SetDataSetName(name);
  SetContentExpr(content);
  SetRowCount(count);
}

void TEmbedColumnarSubArrayRowContent::SaveToStream(TStream& s) {
  TColumnarBodyContent::SaveToStream(s);
  WriteLine(s, rowLine_);
  WriteStreamString(s, dataSetName_);
  WriteStreamString(s, content_);
  s.WriteI32(rows_);
}

// ---------------------------------------------------------------- detail runs

bool PositionDetailRun(TClientDS* node, int start) {
  // Without an open dataset there is nothing to stand on, and callers take false as an empty run.
  if (!node || !node->GetDataSet() || !node->GetDataSet()->Active()) return false;
  TDataSet* ds = node->GetDataSet();
  // Below 1 the start counts from the end: -1 is the last record, -3 moves back two from it, and 0
  // steps one past it and so finds no record.
  if (start < 1) {
    DSTreeLast(node);
    ds->MoveBy(start + 1);
    // Moving to the last record may already leave the end flag set, so for -1 the flag says
    // nothing about whether a record is there; only an empty dataset fails.
    if (start == -1) return !ds->IsEmpty();
    return !ds->Eof() && !ds->IsEmpty();
  }
  // Record numbers count from 1, so record 11 is reached by skipping 10 from the first.
  return SkipFromFirst(node, start - 1);
}

// ---------------------------------------------------------------- embedded list page

TEmbedColumnar::TEmbedColumnar(TEasyReport* report)
    : Report(report), PageHeadGrid(report), PageFootGrid(report), ListHeadGrid(report), BodyGrid(report) {
  // The four grids report their changes through this page, so whoever listens to the page hears of
  // an edit in any band. Only the list head is flagged, because the body's columns follow it.
  Relay(PageHeadGrid, false);
  Relay(PageFootGrid, false);
  Relay(ListHeadGrid, true);
  Relay(BodyGrid, false);
  // Moves, deletions, merges and splits in the list head are passed on to the body so that its
  // cells stay under their headings. Changing head cells without these handlers would leave the
  // body with the old columns.
  ListHeadGrid.OnCellBoundsChange = [this](TAbstractGrid* g, const TRect& o, const TRect& n) {
    BodyGrid.HeadCellBoundsChanged(g, o, n);
  };
  ListHeadGrid.OnDeleteRect = [this](TRptCustomGrid* g, const TRect& r, int d) { BodyGrid.HeadRectDeleted(g, r, d); };
  ListHeadGrid.OnMergeRect = [this](TRptCustomGrid* g, const TRect& r) { BodyGrid.HeadRectMerged(g, r); };
  ListHeadGrid.OnSplitCell = [this](TRptCustomGrid* g, const TRect& r, const TLineFormatRecord& l, bool k, int x) {
    BodyGrid.HeadCellSplit(g, r, l, k, x);
  };
  // The default layout is laid with notices off, as a page under construction has no change to
  // announce.
  DisableNotify();
  ResetLayout();
  EnableNotify();
}

TEmbedColumnar::~TEmbedColumnar() {
  // The handlers capture this page, so they are taken off before the grids are emptied; otherwise
  // Clear would call back into a page that is being destroyed. The body is cleared last because
  // the list head's structural handlers still refer to it.
  PageHeadGrid.OnChange = PageFootGrid.OnChange = ListHeadGrid.OnChange = BodyGrid.OnChange = nullptr;
  PageHeadGrid.OnChanging = PageFootGrid.OnChanging = ListHeadGrid.OnChanging = BodyGrid.OnChanging = nullptr;
  DisableNotify();
  PageHeadGrid.Clear();
  PageFootGrid.Clear();
  ListHeadGrid.Clear();
  BodyGrid.Clear();
}

void TEmbedColumnar::Relay(TRptCustomGrid& grid, bool listHead) {
  grid.OnChange = [this, listHead](TNotifyClass*) {
    // The body takes over its pending bounds before the page announces the change, so that a
    // listener sees head and body already in line.
    if (listHead) BodyGrid.ApplyPendingBounds();
    Changed();
  };
  grid.OnChanging = [this](TNotifyClass*) { Changing(); };
}

void TEmbedColumnar::SetDataSetName(const std::string& name) {
  if (name != dataSetName_) Updating(*this, [&] { dataSetName_ = name; });
}

TClientDS* TEmbedColumnar::Node() const {
  // The node is looked up at each call and not kept, so a changed data source or name needs no
  // refresh here. The result is null without a root or when the alias is not found.
  TClientDS* root = Report ? Report->DataSource().GetClientDS() : nullptr;
  return root ? root->FindByAlias(dataSetName_) : nullptr;
}

void TEmbedColumnar::ResetLayout() {
  const TReportForm& f = Report->Form();
  const int L = f.LeftMargin, T = f.TopMargin, R = f.PageWidth - f.RightMargin, B = f.PageHeight - f.BottomMargin;
  const int C = std::max(ExtraColumns, 0), G = ColumnSpacing;
  // W is the right edge of the first column, not its width. With L = 100, R = 2000, one extra
  // column and a spacing of 100 it is 100 + (1900 - 100) / 2 = 1000; the second column then runs
  // from 1100 to 2000, exactly to the margin.
  const int W = L + (R - L - G * C) / (C + 1);
  Updating(*this, [&] {
    PageHeadGrid.Clear();
    PageFootGrid.Clear();
    ListHeadGrid.Clear();
    BodyGrid.Clear();
    AddDefaultListBands(PageHeadGrid, PageFootGrid, ListHeadGrid, BodyGrid, Rect(L, T, R, B), W);
  });
}

// Needs only the record count and does not move the cursor. A closed, missing or empty dataset
// still gives one page, so the heads and the empty frame are printed.
int TEmbedColumnar::PageCount() const {
  TClientDS* node = Node();
  int n = 0;
  if (node && node->GetDataSet() && node->GetDataSet()->Active()) n = std::max(node->GetDataSet()->RecordCount(), 0);
  const int copies = std::max(ExtraColumns, 0) + 1;
  const int rows = std::max(BodyGrid.GetRowCount(), 1);
  if (n <= 0) return 1;
  // Rounds up over rows times columns. With 25 records, 2 columns and 10 rows: 24 / 2 = 12, 12 /
  // 10 = 1, plus 1 gives 2 pages; with 20 records, 19 / 2 = 9, 9 / 10 = 0 gives 1.
  return std::max(((n - 1) / copies) / rows + 1, 1);
}

namespace {

// Restores the window origin (and anything else the guard saved) when a drawing raises.
class TOriginGuard {
 public:
  explicit TOriginGuard(TCanvas& c) : c_(c), org_(c.WindowOrg()) {}
  ~TOriginGuard() { c_.SetWindowOrg(org_.X, org_.Y); }
  TOriginGuard(const TOriginGuard&) = delete;
  TOriginGuard& operator=(const TOriginGuard&) = delete;
  TPoint Origin() const { return org_; }

 private:
  TCanvas& c_;
  TPoint org_;
};

// Bounds of body row r; a body shorter than one row (or of no height) still gets one row of
// the row height, so that every record prints on a page of its own.
void ListRowBounds(const TColumnarBodyGrid& body, int rows, int r, int& top, int& bottom) {
  body.GetRowBounds(r, top, bottom);
  // For a single row the wanted height is the body's row height, or 100 when none is set: a body
  // 40 high with a row height of 60 gets bottom = top + 60.
  const int want = body.RowHeight() > 0 ? body.RowHeight() : 100;
  if (rows == 1 && bottom - top < want) bottom = top + want;
}

// Positions the list's node for sub-page s; true while records remain.
bool PositionList(TClientDS* node, int s, int rows, int copies, TClientDSBookmark& saved) {
  if (!node || !node->GetDataSet() || !node->GetDataSet()->Active()) return false;
  // A sub-page takes rows * copies records, so sub-page 3 of a list with 10 rows in 2 columns
  // starts after 60. The product is formed in 64 bits because three ints multiplied together could
  // overflow. The bookmark is filled only when a record is there, so the caller may use it only
  // after true.
  const bool more = SkipFromFirst(node, static_cast<std::int64_t>(rows) * s * copies);
  if (more) GetDSTreeBookmark(node, saved);
  return more;
}

// Runs heads (the page head and foot) with the list positioned for sub-page s, and puts
// the list back where it was for the rows (also when heads raises). True while records
// remain.
template <class F>
bool WithListPositioned(TClientDS* node, int s, int rows, int copies, F heads) {
  TClientDSBookmark saved;
  // Without a node the heads still run, as a blank page needs them too; there is then no position
  // to restore. Field contents in the heads read the sub-page's first record, and anything they do
  // to the cursor is undone before the rows start.
  const bool more = node && PositionList(node, s, rows, copies, saved);
  try {
    heads();
  } catch (...) {
    // Moving the tree back scrolls its datasets, which may raise: a catch block, not a guard.
    if (more) GotoDSTreeBookmark(node, saved);
    throw;
  }
  if (more) GotoDSTreeBookmark(node, saved);
  return more;
}

TFullPageCall ListPageCall(int formPage, int subPage, bool data) {
  TFullPageCall call;
  call.FormPage = formPage;
  call.SubPage = subPage;
  call.Data = data;
  return call;
}

// The page number of an output page, one scheme for grid and list pages, with data or
// blank: the number of its form page; an inserted page adds " 插页 " and its index to the
// number of the page it continues. No two output pages of a record share a number.
std::string PageNoText(const TPageNoContent& p, const TFullPageCall& call) {
  std::string text = p.GetText(call.FormPage);
  // A page whose own number reads 3 gives "3" for sub-page 0 and "3 插页 2" for sub-page 2.
  if (call.SubPage >= 1) text += " 插页 " + IntToStr(call.SubPage);
  return text;
}

// A cell of a detail spread in columns: each record's text in its column, lines between
// the columns.
void DrawSubArrayCell(TCanvas& canvas, TEmbedColumnarSubArrayContent& a, int top, int bottom, bool more) {
  const int n = a.ColumnCount();
  if (more && a.ClientDS() && a.ClientDS()->GetDataSet()) {
    TDataSet* d = a.ClientDS()->GetDataSet();
    int guardCount = 0;
    // Walks the detail from its first record to its end, wherever the cursor stood, and leaves it
    // there. The counter bounds the walk at 100000 records in case the end is not reported.
    for (d->First(); !d->Eof() && guardCount < 100000; d->Next(), ++guardCount) {
      const std::string t = a.GetText();
      // The column is a by-product of GetText just above, so the two lines must stay in this
      // order.
      const int col = a.ColumnIndex();
      if (col < 0 || col >= n) continue;
      int cl = 0, cr = 0;
      a.GetColumnBounds(col, cl, cr);
      DrawText(canvas, TRect{cl + 10, top + 10, cr - 10, bottom - 10}, t, a);
    }
  }
  // A line stands at the right edge of every column but the last: three columns give two lines.
  // They are drawn without records too, so an empty row keeps its grid.
  for (int i = 0; i + 1 < n; ++i) {
    int cl = 0, cr = 0;
    a.GetColumnBounds(i, cl, cr);
    if (a.ColumnLine()) DrawLine(canvas, a.ColumnLine()->GetPen(), TPoint{cr, top}, TPoint{cr, bottom});
  }
}

// A cell of a detail spread in rows (the cell's row is r): each record's text on a sub-row
// of its own, lines between the sub-rows.
void DrawSubArrayRowCell(TCanvas& canvas, TEmbedColumnarSubArrayRowContent& w, const TRect& r, bool more) {
  const int left = r.Left, right = r.Right, top = r.Top, bottom = r.Bottom;
  const int n = w.RowCount();
  if (more && w.ClientDS() && w.ClientDS()->GetDataSet()) {
    TDataSet* d = w.ClientDS()->GetDataSet();
    int i = 0;
    for (d->First(); !d->Eof() && i < 100000; d->Next(), ++i) {
      const std::string t = w.GetText();
      int st = 0, sb = 0;
      if (i < n) {
        w.GetSubRowBounds(i, top, bottom, st, sb);
      } else {
        // records beyond the N-th go on below the cell's row
        int t0 = 0, b0 = 0;
        w.GetSubRowBounds(n - 1, top, bottom, t0, b0);
        // The last sub-row's height is repeated downwards. With 3 sub-rows in a row from 0 to 90,
        // the last one is 60 to 90, so record index 4 gets 90 + (4 - 3) * 30 = 120 to 150.
        st = b0 + (i - n) * (b0 - t0);
        sb = st + (b0 - t0);
      }
      DrawText(canvas, TRect{left + 10, st + 10, right - 10, sb - 10}, t, w);
    }
  }
  for (int i = 0; i + 1 < n; ++i) {
    int st = 0, sb = 0;
    w.GetSubRowBounds(i, top, bottom, st, sb);
    if (w.RowLine()) DrawLine(canvas, w.RowLine()->GetPen(), TPoint{left, sb}, TPoint{right, sb});
  }
}

// The column titles of the detail spreads of a list's body, in the list head cell above.
void DrawSubArrayTitles(TCanvas& canvas, TRptCustomGrid& body, TRptCustomGrid& listHead) {
  for (TCell* cell : body.Cells()) {
    auto* a = dynamic_cast<TEmbedColumnarSubArrayContent*>(cell->Content());
    if (!IsExactly<TEmbedColumnarSubArrayContent>(a)) continue;
    for (TCell* head : listHead.Cells()) {
      // A heading belongs to the spread when it has the same left and right edges and ends exactly
      // where the body cell begins. The first such cell takes the titles and the search stops.
      if (head->Left() != cell->Left() || head->Right() != cell->Right() || head->Bottom() != cell->Top()) continue;
      for (int col = 0; col < a->ColumnCount(); ++col) {
        int cl = 0, cr = 0;
        a->GetColumnBounds(col, cl, cr);
        DrawText(canvas, TRect{cl + 10, head->Top() + 10, cr - 10, head->Bottom() - 10},
                 a->Titles()[static_cast<std::size_t>(col)], *a);
        if (col > 0 && a->ColumnLine())
          DrawLine(canvas, a->ColumnLine()->GetPen(), TPoint{cl, head->Top()}, TPoint{cl, head->Bottom()});
      }
      break;
    }
  }
}

}  // namespace

// Prints one sub-page: page head and foot once, then for each column the list head, the body's
// frames and its rows. Records run down a column before going on to the next. Any mode other than
// 1 prints the layout without touching the data.
void TEmbedColumnar::PrintPage(TCanvas& canvas, int formPage, int subPage, std::uint8_t mode, int scale) {
  auto& form = static_cast<TFullReportForm&>(Report->Form());
  const bool data = mode == 1;
  const int rows = BodyGrid.GetRowCount();
  const int copies = std::max(ExtraColumns, 0) + 1;
  const int W = ListHeadGrid.GetBoundsRect().Width();
  TFullPageCall call = ListPageCall(formPage, subPage, data);
  call.Canvas = &canvas;
  call.Scale = scale;
  TClientDS* node = data ? Node() : nullptr;
  bool more = WithListPositioned(node, subPage, rows, copies, [&] {
    form.PrintGridCells(PageHeadGrid, call, true);
    form.PrintGridCells(PageFootGrid, call, true);
  });
  TOriginGuard guard(canvas);
  const TPoint org = guard.Origin();
  TDataSet* ds = node ? node->GetDataSet() : nullptr;
  for (int k = 0; k < copies; ++k) {
    // Moving the window origin left makes the same cell coordinates draw further right. With W =
    // 900 and a spacing of 100, column 1 appears 1000 units to the right. Each offset is taken
    // from the saved origin, so the shifts do not add up.
    canvas.SetWindowOrg(org.X - k * (ColumnSpacing + W), org.Y);
    form.PrintGridCells(ListHeadGrid, call, true);
    BodyGrid.PaintCells(canvas, true);
    for (int r = 0; r < rows; ++r) {
      int top = 0, bottom = 0;
      ListRowBounds(BodyGrid, rows, r, top, bottom);
      for (TCell* cell : BodyGrid.Cells()) {
        TContent* c = cell->Content();
        if (!c || cell->NoPrintContent) continue;
        const int left = cell->Left(), right = cell->Right();
        const TRect rr{left + 10, top + 10, right - 10, bottom - 10};
        // The separator lies on the top edge of a row and is left out for the first, where the
        // cell's own border is. It is drawn whether or not a record remains, so short lists keep
        // their lines.
        auto separator = [&](const TColumnarBodyContent& b) {
          if (r > 0 && b.LineFormat()) DrawLine(canvas, b.LineFormat()->GetPen(), TPoint{left, top}, TPoint{right, top});
        };
        if (auto* e = dynamic_cast<TEmbedColumnarContent*>(c); e && IsExactly<TEmbedColumnarContent>(c)) {
          if (more) {
            const std::string text = e->GetText();
            DrawText(canvas, rr, text, *e);
            // A stop position inside the text means that some of it did not fit. The next row
            // shows another record and not the rest, so the mark is due here at once.
            if (MeasureText(canvas, rr, text, 1, *e) <= static_cast<int>(gbk::ByteLength(text))) DrawCutMark(canvas, rr);
          }
          separator(*e);
        } else if (auto* a = dynamic_cast<TEmbedColumnarSubArrayContent*>(c)) {
          DrawSubArrayCell(canvas, *a, top, bottom, more);
          separator(*a);
        } else if (auto* w = dynamic_cast<TEmbedColumnarSubArrayRowContent*>(c)) {
          DrawSubArrayRowCell(canvas, *w, TRect{left, top, right, bottom}, more);
          separator(*w);
        }
      }
      // The cursor moves after all cells of the row have read the record, and it carries on across
      // columns. Once the end is reached, more stays false and the remaining rows get lines only.
      if (more && ds) {
        ds->Next();
        more = !ds->Eof();
      }
      DrawSubArrayTitles(canvas, BodyGrid, ListHeadGrid);
    }
  }
}

// Shows the list without data: the bands as in design, and only the body's first row, with each
// content's expression in brackets in place of a value. Every column is drawn at the offset it
// would have in print.
void TEmbedColumnar::DrawDesign(TCanvas& canvas, int scale) {
  auto& form = static_cast<TFullReportForm&>(Report->Form());
  form.DesignGridCells(PageHeadGrid, canvas, scale, false);
  form.DesignGridCells(PageFootGrid, canvas, scale, false);
  TOriginGuard guard(canvas);
  const TPoint org = guard.Origin();
  const int W = ListHeadGrid.GetBoundsRect().Width();
  for (int k = 0; k <= std::max(ExtraColumns, 0); ++k) {
    canvas.SetWindowOrg(org.X - k * (ColumnSpacing + W), org.Y);
    form.DesignGridCells(ListHeadGrid, canvas, scale, false);
    BodyGrid.PaintCells(canvas, false);
    int top = 0, bottom = 0;
    BodyGrid.GetRowBounds(0, top, bottom);
    for (TCell* cell : BodyGrid.Cells()) {
      auto* b = dynamic_cast<TColumnarBodyContent*>(cell->Content());
      if (!b) continue;
      std::string text;
      if (auto* e = dynamic_cast<TEmbedColumnarContent*>(b)) text = "[ " + e->Expression() + "]";
      else if (auto* a = dynamic_cast<TEmbedColumnarSubArrayContent*>(b)) text = "[从库分栏 " + a->ContentExpr() + "]";
      else if (auto* w = dynamic_cast<TEmbedColumnarSubArrayRowContent*>(b)) text = "[从库分行 " + w->ContentExpr() + "]";
      else continue;
      DrawText(canvas, TRect{cell->Left() + 10, top + 10, cell->Right() - 10, bottom - 10}, text, *b);
      if (b->LineFormat())
        DrawLine(canvas, b->LineFormat()->GetPen(), TPoint{cell->Left(), bottom}, TPoint{cell->Right(), bottom});
      DrawClassBitmap(b, canvas, cell->GetMarkRect());
    }
  }
}

void TEmbedColumnar::ExportPage(TOutToExcelPage& sheet, int formPage, int subPage, std::uint8_t mode) {
  auto& form = static_cast<TFullReportForm&>(Report->Form());
  const bool data = mode == 1;
  const int rows = BodyGrid.GetRowCount();
  const int copies = std::max(ExtraColumns, 0) + 1;
  const int W = ListHeadGrid.GetBoundsRect().Width();
  TFullPageCall call = ListPageCall(formPage, subPage, data);
  call.Sheet = &sheet;
  TClientDS* node = data ? Node() : nullptr;
  bool more = WithListPositioned(node, subPage, rows, copies, [&] {
    form.ExportGridCells(PageHeadGrid, call, true);
    form.ExportGridCells(PageFootGrid, call, true);
  });
  // The sheet is shared with whatever is exported next, so its offset is put back by a destructor,
  // which also runs when a content raises.
  const int offset = sheet.OffsetX;
  struct TRestore {
    TOutToExcelPage& s;
    int v;
    ~TRestore() { s.OffsetX = v; }
  } restore{sheet, offset};
  TDataSet* ds = node ? node->GetDataSet() : nullptr;
  for (int k = 0; k < copies; ++k) {
    sheet.OffsetX = offset + k * (ColumnSpacing + W);
    form.ExportGridCells(ListHeadGrid, call, true);
    for (int r = 0; r < rows; ++r) {
      int top = 0, bottom = 0;
      ListRowBounds(BodyGrid, rows, r, top, bottom);
      for (TCell* cell : BodyGrid.Cells()) {
        TContent* c = cell->Content();
        if (!c) {
          // A cell without content is not repeated by row, so it is exported once with its full
          // bounds.
          if (r == 0) sheet.AddEmptyCell(*cell);
          continue;
        }
        auto* e = dynamic_cast<TEmbedColumnarContent*>(c);
        if (!e) continue;
        const TRect rr{cell->Left(), top, cell->Right(), bottom};
        // Rows share edges, so each edge gets one line: the cell's top border goes to the first
        // row, its bottom border to the last, and between them the content's separator is the
        // bottom of the upper row while the top of the lower one stays invisible.
        const TLineFormatRecord t = r == 0 ? LineOf(cell->TopBorder()) : InvisibleLineFormat();
        const TLineFormatRecord b = r == rows - 1 ? LineOf(cell->BottomBorder()) : e->GetLineFormat();
        // After the last record the frame goes on without text, so a part-filled page keeps its
        // full grid.
        if (!more)
          sheet.AddFrameRect(rr, LineOf(cell->LeftBorder()), LineOf(cell->RightBorder()), t, b, BGOf(*cell));
        else
          sheet.AddTextRect(rr, LineOf(cell->LeftBorder()), LineOf(cell->RightBorder()), t, b, BGOf(*cell), e->GetText(),
                            e->GetFontRecord(), e->Alignment(), e->Options());
      }
      if (more && ds) {
        ds->Next();
        more = !ds->Eof();
      }
    }
  }
}

void TEmbedColumnar::LoadFromStream(TStream& s) {
  // The order of the fields and of the four grids must match SaveToStream. The lock holds back
  // notices while the page is half loaded.
  TNotifyLock lock(*this);
  SetDataSetName(ReadStreamString(s));
  ExtraColumns = ReadReportInt(s, "附加栏数", 0, kMaxExtraColumns);
  ColumnSpacing = ReadReportLength(s, "栏间距");
  PageHeadGrid.LoadFromStream(s);
  PageFootGrid.LoadFromStream(s);
  ListHeadGrid.LoadFromStream(s);
  BodyGrid.LoadFromStream(s);
}

void TEmbedColumnar::SaveToStream(TStream& s) {
  WriteStreamString(s, dataSetName_);
  s.WriteI32(ExtraColumns);
  s.WriteI32(ColumnSpacing);
  PageHeadGrid.SaveToStream(s);
  PageFootGrid.SaveToStream(s);
  ListHeadGrid.SaveToStream(s);
  BodyGrid.SaveToStream(s);
}

// ---------------------------------------------------------------- the form

TFullReportForm::TFullReportForm(TEasyReport* report, int pageWidth, int pageHeight)
    : TReportForm(report, pageWidth, pageHeight) {
  AddGridPage();
}

TFullReportForm::~TFullReportForm() {
  DisableNotify();
  Clear();
  EnableNotify();
}

// Passes a page's change notices on as the form's own. Every page needs this before it is edited,
// or its changes go unnoticed.
void TFullReportForm::RelayPage(TNotifyClass& page) {
  page.OnChange = [this](TNotifyClass*) { Changed(); };
  page.OnChanging = [this](TNotifyClass*) { Changing(); };
}

void TFullReportForm::SetActivePageIndex(int i) {
  // An index outside the pages is ignored, and -1 means that no page is active. Callers that
  // remove pages or add them must do so before calling this, since the range is checked against
  // the present count.
  if (i == activePage_ || i < -1 || i >= PageCount()) return;
  activePage_ = i;
  if (OnPageIndexChange) OnPageIndexChange(this);
}

TNotifyClass* TFullReportForm::ActivePage() const {
  return activePage_ >= 0 && activePage_ < PageCount() ? pages_[static_cast<std::size_t>(activePage_)].get() : nullptr;
}

// Adds a grid filled by a single bordered cell over the print area and makes it active. The page
// is put in the list before it is activated, as SetActivePageIndex would otherwise refuse its
// index.
int TFullReportForm::AddGridPage() {
  Updating(*this, [&] {
    auto grid = std::make_unique<TRptCustomGrid>(Report);
    RelayPage(*grid);
    AddBorderedCell(*grid, GetPrintRect(), DefaultLineFormat());
    pages_.push_back(std::move(grid));
    SetActivePageIndex(PageCount() - 1);
  });
  return activePage_;
}

// The form owns the page; the pointer returned is valid until the page is deleted or the form
// cleared. Unlike AddGridPage, this leaves the active page as it was.
TEmbedColumnar* TFullReportForm::AddEmbeddedListPage() {
  auto page = std::make_unique<TEmbedColumnar>(Report);
  TEmbedColumnar* p = page.get();
  RelayPage(*p);
  pages_.push_back(std::move(page));
  Changed();
  return p;
}

void TFullReportForm::DeleteActivePage() {
  if (!ActivePage()) return;
  Updating(*this, [&] { pages_.erase(pages_.begin() + activePage_); });
  // If the last page was removed, the index moves back by one, down to -1 when none is left.
  // Otherwise the same index now names the following page; SetActivePageIndex would see no
  // difference and return early, so the event is raised here directly.
  if (activePage_ >= PageCount())
    SetActivePageIndex(PageCount() - 1);
  else if (OnPageIndexChange)
    OnPageIndexChange(this);
}

void TFullReportForm::Clear() {
  Updating(*this, [&] {
    while (!pages_.empty()) pages_.pop_back();
    SetActivePageIndex(-1);
  });
}

namespace {

// The detail runs of a grid page, by their exact class.
template <class F>
void ForEachRun(const TRptCustomGrid& grid, F f) {
  for (TCell* cell : grid.Cells())
    if (TContent* c = cell->Content(); IsExactly<TArrayContent>(c)) f(*static_cast<TArrayContent*>(c));
}

// Only the run that reaches furthest into its detail goes on to inserted pages. With runs ending
// at records 10 and 20 on the same node, the second continues and the first prints its fixed part.
// Runs that count from the end, with a start below 1, do not continue, nor do runs without records
// or a node.
bool RunContinues(const TArrayContent& a, const std::map<const TClientDS*, std::int32_t>& ends) {
  if (a.StartRecord() < 1 || a.RecordCount() < 1 || !a.DetailNode()) return false;
  const auto it = ends.find(a.DetailNode());
  return it != ends.end() && it->second == a.EndRecord();
}

}  // namespace

// For each detail node, finds the highest record that a run on any grid page reaches. It walks all
// pages, so callers that ask about several pages fetch it once and pass it on.
TFullReportForm::TRunEnds TFullReportForm::RunEnds() const {
  TRunEnds ends;
  for (int j = 0; j < PageCount(); ++j) {
    const TRptCustomGrid* g = GridPage(j);
    if (!g) continue;
    ForEachRun(*g, [&](const TArrayContent& a) {
      if (a.StartRecord() < 1 || !a.DetailNode()) return;
      auto [it, added] = ends.emplace(a.DetailNode(), a.EndRecord());
      if (!added) it->second = std::max(it->second, a.EndRecord());
    });
  }
  return ends;
}

// A list page counts its own pages. A grid page needs as many as the longest of its continuing
// runs, and at least one.
int TFullReportForm::OutputPagesOf(int j, const TRunEnds& ends) const {
  if (j < 0 || j >= PageCount()) return 1;
  if (const TEmbedColumnar* list = ListPage(j)) return list->PageCount();
  int pages = 1;
  ForEachRun(*GridPage(j), [&](const TArrayContent& a) {
    if (!RunContinues(a, ends)) return;
    const TDataSet* ds = a.DetailNode()->GetDataSet();
    if (!ds || !ds->Active()) return;
    const int records = ds->RecordCount() - (a.StartRecord() - 1);
    // For a run of 10 records starting at 11 in a detail of 35, 25 records remain and (25 - 1) /
    // 10 + 1 = 3 pages are needed. A detail that ends before the run starts adds nothing.
    if (records > 0) pages = std::max(pages, (records - 1) / a.RecordCount() + 1);
  });
  return pages;
}

int TFullReportForm::OutputPagesOf(int j) const { return OutputPagesOf(j, RunEnds()); }

// Sums the output pages of the form pages before j. The count is for the current record, so it may
// change when the data moves.
int TFullReportForm::FirstOutputPage(int j) const {
  const TRunEnds ends = RunEnds();
  int n = 0;
  for (int i = 0; i < j && i < PageCount(); ++i) n += OutputPagesOf(i, ends);
  return n;
}

int TFullReportForm::OutputPageCount() const { return FirstOutputPage(PageCount()); }

// On sub-page 0, and for a run that does not continue, the start stays fixed, so an inserted page
// repeats such a run. A continuing run from 11 with 10 records starts sub-page 2 at 11 + 2 * 10 =
// 31.
int TFullReportForm::RunStart(const TArrayContent& a, int subPage) const {
  if (subPage < 1 || !RunContinues(a, RunEnds())) return a.StartRecord();
  return a.StartRecord() + subPage * a.RecordCount();
}

// The inverse of RunStart for a record index counted from 0: with a start of 11 and 10 records,
// index 30, which is record 31, gives (30 - 10) / 10 = 2. Records before the run, and runs that do
// not continue, give sub-page 0.
int TFullReportForm::RunSubPage(const TArrayContent& a, int record) const {
  const int first = a.StartRecord() - 1;
  if (record < first || !RunContinues(a, RunEnds())) return 0;
  return (record - first) / a.RecordCount();
}

// Takes off the count of each form page until n falls inside one. With counts 1, 3 and 1, output
// page 3 becomes 2 after the first page and so is sub-page 2 of form page 1. On false the two
// results are left unset.
bool TFullReportForm::LocatePage(int n, int& formPage, int& subPage) const {
  if (n < 0) return false;
  const TRunEnds ends = RunEnds();
  for (int j = 0; j < PageCount(); ++j) {
    const int count = OutputPagesOf(j, ends);
    if (n < count) {
      formPage = j;
      subPage = n;
      return true;
    }
    n -= count;
  }
  return false;
}

void TFullReportForm::DrawBackgroundPicture(TCanvas& canvas) {
  if (Report->Picture.HasGraphic()) canvas.StretchDraw(GetPrintRect(), Report->Picture.Graphic());
}

void TFullReportForm::ExportBackgroundPicture(TOutToExcelPage& sheet) {
  if (!Report->Picture.HasGraphic()) return;
  const TLineFormatRecord clear = ClearLineFormat();
  sheet.AddPictureRect(GetPrintRect(), clear, clear, clear, clear, DefaultBGFormat(), Report->Picture.Graphic());
}

// Finds where cell x takes up its field's text by measuring, in page and cell order, every earlier
// cell with the same field name. If the first cell stops at 21 and the second at 41, the third
// starts at 41. The order of cells in the grid thus decides the order in which the text flows.
int TFullReportForm::MemoStart(const TFieldContent& x, int formPage, TRptCustomGrid& grid, TCanvas& measure) {
  const int xType = TypeOf(x);
  const std::string name = x.FieldName();
  TField* f = nullptr;
  try {
    f = x.GetField();
  } catch (const std::exception&) {
    return 1;
  }
  const std::string text = MemoText(f, xType);
  // Plain text is counted in GBK bytes from 1, formatted text from 0, so the two starts differ.
  int p = xType == fieldkind::FmtMemo ? 0 : 1;
  auto visit = [&](TRptCustomGrid& g, const TCell* stopAt) {
    for (TCell* cell : g.Cells()) {
      if (cell == stopAt) return false;
      auto* fc = dynamic_cast<TFieldContent*>(cell->Content());
      if (!fc || fc->FieldName() != name) continue;
      // The inset of 7 must be the same as in PrintField and ExportFieldCell. Measuring a
      // different rectangle would make the next cell repeat or skip text.
      const TRect r = InflateRect(cell->GetInnerRect(), -7, -7);
      const int t = TypeOf(*fc);
      if (t == fieldkind::Memo || t == fieldkind::Reference)
        p = MeasureText(measure, r, text, p, *fc);
      else
        p = MeasureRichText(measure, r, text, p, ContentTextMeasuring(*fc));
    }
    return true;
  };
  for (int j = 0; j < formPage && j < PageCount(); ++j)
    if (TRptCustomGrid* g = GridPage(j)) visit(*g, nullptr);
  // Pages before this one are walked in full, the cell's own grid only up to the cell itself. With
  // no earlier cell the start value comes back unchanged.
  visit(grid, x.Cell);
  return p;
}

// Tells whether no cell after x, in the same grid or on a later grid page, shows the same field.
// Only then is text that does not fit really cut off, and only then does PrintField draw the mark.
bool TFullReportForm::LastCellOfField(const TFieldContent& x, int formPage, TRptCustomGrid& grid) const {
  bool past = false;
  auto later = [&](TRptCustomGrid& g) {
    for (TCell* cell : g.Cells()) {
      if (cell == x.Cell) {
        past = true;
        continue;
      }
      auto* fc = dynamic_cast<TFieldContent*>(cell->Content());
      if (past && fc && fc->FieldName() == x.FieldName()) return true;
    }
    return false;
  };
  if (later(grid)) return false;
  // On the following pages every cell counts as later, so the flag is set before they are
  // searched.
  past = true;
  for (int j = formPage + 1; j < PageCount(); ++j)
    if (TRptCustomGrid* g = GridPage(j); g && later(*g)) return false;
  return true;
}

void TFullReportForm::PrintField(TCanvas& canvas, TCell& cell, TFieldContent& content, int formPage,
                                 TRptCustomGrid& grid, int scale) {
  const TRect inner = cell.GetInnerRect();
  TField* f = content.GetField();
  const int type = TypeOf(content);
  if (IsMemoType(type)) {
    const int p = MemoStart(content, formPage, grid, canvas);
    const std::string text = MemoText(f, type);
    const TRect r = InflateRect(inner, -7, -7);
    if (type == fieldkind::FmtMemo) {
      const int stop = DrawRichText(canvas, r, text, scale, p, ContentTextMeasuring(content));
      // The stop is compared with the number of characters in the formatted text and not with the
      // length of its RTF source, which also holds the control words.
      if (!text.empty() && stop < ReadRtf(text).CharCount() && LastCellOfField(content, formPage, grid))
        DrawCutMark(canvas, r);
      return;
    }
    const std::string gbkText = gbk::Encode(text);
    const int length = static_cast<int>(gbkText.size());
    // Earlier cells have already shown everything. An empty text ends here too, as its start of 1
    // is beyond a length of 0.
    if (p > length) return;
    const int stop = MeasureGbkText(canvas, r, gbkText, p, content);
    const bool cut = stop <= length;
    const bool last = !cut || LastCellOfField(content, formPage, grid);
    // What goes on in the field's next cell is drawn there only: this cell draws the text
    // up to where it stops, so nothing of a line it could not hold.
    const std::string_view shown = last ? std::string_view(gbkText)
                                        : std::string_view(gbkText).substr(0, static_cast<std::size_t>(stop - 1));
    DrawGbkText(canvas, r, shown, content, p);
    if (cut && last) DrawCutMark(canvas, r);
    return;
  }
  if (type == fieldkind::Graphic) {
    if (!f->IsNull()) DrawGraphicFitted(canvas, inner, FieldPicture(f));
    return;
  }
  DrawText(canvas, inner, content.GetDisplayText(), content);
}

// Prints the items of a detail run from record start, moving the detail's cursor one record for
// each item. Without data or after the last record, end holds back the reading, while the lines
// between the items are still drawn so that the frame stays whole.
void PrintArrayItems(TCanvas& canvas, TArrayContent& content, bool data, int start) {
  bool end = true;
  TDataSet* ds = content.DetailNode() ? content.DetailNode()->GetDataSet() : nullptr;
  if (data && ds) end = !PositionDetailRun(content.DetailNode(), start);
  for (int i = 0; i < content.RecordCount(); ++i) {
    TRect r = content.GetItemRect(i);
    if (i > 0 && content.LineFormat()) {
      if (content.Horizontal())
        DrawLine(canvas, content.LineFormat()->GetPen(), TPoint{r.Left, r.Top}, TPoint{r.Left, r.Bottom});
      else
        DrawLine(canvas, content.LineFormat()->GetPen(), TPoint{r.Left, r.Top}, TPoint{r.Right, r.Top});
    }
    r = InflateRect(r, -10, -10);
    if (end) continue;
    if (TField* pf = content.GetField()) {
      DrawGraphicFitted(canvas, r, FieldPicture(pf));
    } else if (TField* df = content.GetDocumentField()) {
      DrawText(canvas, r, DocumentHeaderText(df), content);
    } else {
      DrawText(canvas, r, content.GetValueText(), content);
    }
    ds->Next();
    end = ds->Eof();
  }
}

void TFullReportForm::PrintSeal(TCanvas& canvas, const TRect& inner, TSignContent& content, TRptCustomGrid& grid) {
  try {
    const TGraphic seal = content.GetSeal();
    if (seal.Empty()) return;
    // the seal shows only beside a field it covers
    bool covered = false;
    for (TCell* cell : grid.Cells()) {
      const TContent* c = cell->Content();
      // Only plain field cells of this same grid are compared with the signed fields; a match on
      // another page does not bring the seal out here.
      if (!IsExactly<TFieldContent>(c)) continue;
      const std::string& name = static_cast<const TFieldContent*>(c)->FieldName();
      for (const std::string& signedName : content.SignedFields)
        if (SameText(signedName, name)) covered = true;
    }
    if (covered) DrawGraphicFittedMasked(canvas, inner, RedSeal(seal));
  } catch (const std::exception&) {
    // a seal that cannot be read or drawn leaves its cell empty
  }
}

// Draws the frames first and then each cell's content by its exact class, so a derived class does
// not fall into its base's branch. listGrid is true for the bands of a list page, where detail
// runs are not printed. Contents that depend on the data are left blank when call.Data is false.
void TFullReportForm::PrintGridCells(TRptCustomGrid& grid, const TFullPageCall& call, bool listGrid) {
  TCanvas& canvas = *call.Canvas;
  grid.PaintCells(canvas, true);
  for (TCell* cell : grid.Cells()) {
    TContent* c = cell->Content();
    if (!c || cell->NoPrintContent) continue;
    const TRect inner = cell->GetInnerRect();
    // The guard is around each single cell, so one failing field or expression costs only its own
    // cell.
    try {
      if (IsExactly<TCaptionContent>(c)) {
        auto* cc = static_cast<TCaptionContent*>(c);
        DrawText(canvas, inner, cc->Caption(), *cc);
      } else if (IsExactly<TDynCaptionContent>(c)) {
        auto* d = static_cast<TDynCaptionContent*>(c);
        DrawText(canvas, inner, d->OutputText, *d);
      } else if (IsExactly<TRichTextContent>(c)) {
        DrawRichText(canvas, listGrid ? inner : InflateRect(inner, -7, -7), static_cast<TRichTextContent*>(c)->RtfText(),
                     call.Scale, 0, ContentTextMeasuring(*c));
      } else if (IsExactly<TGraphicContent>(c)) {
        DrawGraphicFitted(canvas, inner, static_cast<TGraphicContent*>(c)->Picture.Graphic());
      } else if (IsExactly<TSysVarContent>(c)) {
        if (call.Data) DrawText(canvas, inner, static_cast<TSysVarContent*>(c)->GetText(), *static_cast<TSysVarContent*>(c));
      } else if (IsExactly<TPrintDateContent>(c)) {
        if (call.Data) DrawText(canvas, inner, static_cast<TPrintDateContent*>(c)->GetText(), *static_cast<TCaptionContent*>(c));
      } else if (IsExactly<TPrintTimeContent>(c)) {
        if (call.Data) DrawText(canvas, inner, static_cast<TPrintTimeContent*>(c)->GetText(), *static_cast<TCaptionContent*>(c));
      } else if (IsExactly<TPageNoContent>(c)) {
        auto* p = static_cast<TPageNoContent*>(c);
        DrawText(canvas, inner, PageNoText(*p, call), *p);
      } else if (IsExactly<TPageCountContent>(c)) {
        auto* p = static_cast<TPageCountContent*>(c);
        DrawText(canvas, inner, p->GetText(PageCount()), *p);
      } else if (IsExactly<TRecordSeqNoContent>(c)) {
        auto* p = static_cast<TRecordSeqNoContent*>(c);
        DrawText(canvas, inner, p->GetText(RecordNo), *p);
      } else if (IsExactly<TSignDateContent>(c)) {
        auto* sd = static_cast<TSignDateContent*>(c);
        DrawText(canvas, inner, sd->GetDateText(), *sd);
      } else if (IsExactly<TSignContent>(c)) {
        if (call.Data) PrintSeal(canvas, inner, *static_cast<TSignContent*>(c), grid);
      } else if (IsExactly<TFieldContent>(c)) {
        if (call.Data) PrintField(canvas, *cell, *static_cast<TFieldContent*>(c), call.FormPage, grid, call.Scale);
      } else if (IsExactly<TBarCodeFieldContent>(c)) {
        auto* b = static_cast<TBarCodeFieldContent*>(c);
        if (call.Data && !b->GetField()->IsNull()) {
          const std::string text = b->GetDisplayText();
          // A text the chosen symbology cannot encode is printed as plain text, so the value is
          // still readable.
          try {
            DrawBarcode(canvas, inner, text, b->Symbology());
          } catch (const EBarcodeError&) {
            DrawText(canvas, inner, text, *b);
          }
        }
      } else if (IsExactly<TArrayContent>(c) && !listGrid) {
        auto* a = static_cast<TArrayContent*>(c);
        PrintArrayItems(canvas, *a, call.Data, RunStart(*a, call.SubPage));
      } else if (IsExactly<TExprContent>(c)) {
        auto* e = static_cast<TExprContent*>(c);
        if (!call.Data) continue;
        const std::string value = e->GetValueText();
        // An empty value goes straight to the text branch, so no picture or document is looked
        // for.
        if (TField* pf = value.empty() ? nullptr : e->GetField()) {
          DrawGraphicFitted(canvas, inner, FieldPicture(pf));
        } else if (TField* df = value.empty() ? nullptr : e->GetDocumentField()) {
          DrawText(canvas, inner, DocumentHeaderText(df), *e);
        } else {
          DrawText(canvas, inner, value, *e);
        }
      }
    } catch (const std::exception& ex) {
      // a content that fails prints its error and the page goes on
      if (auto* cc = dynamic_cast<TCaptionContent*>(c)) DrawText(canvas, inner, ex.what(), *cc);
    }
  }
}

// With data, pageNo is an output page that may be an inserted one; without data it is the form
// page itself and there are no sub-pages. A number out of range draws nothing, not even the
// background.
void TFullReportForm::PrintPage(TCanvas& canvas, int pageNo, std::uint8_t withData, int scalePercent) {
  const bool data = withData == 1;
  int j = pageNo, s = 0;
  if (data) {
    if (!LocatePage(pageNo, j, s)) return;
  } else if (pageNo < 0 || pageNo >= PageCount()) {
    return;
  }
  DrawBackgroundPicture(canvas);
  if (TEmbedColumnar* list = ListPage(j)) {
    list->PrintPage(canvas, j, s, withData, scalePercent);
    return;
  }
  TFullPageCall call;
  call.Canvas = &canvas;
  call.FormPage = j;
  call.SubPage = s;
  call.Data = data;
  call.Scale = scalePercent;
  PrintGridCells(*GridPage(j), call, false);
}

// Shows what each cell is bound to instead of its value. marks is true for grid pages and false
// for list bands; it turns on the class symbols and the sample of a detail run, which draws its
// first item and one separator to stand for the rest.
void TFullReportForm::DesignGridCells(TRptCustomGrid& grid, TCanvas& canvas, int scale, bool marks) {
  grid.PaintCells(canvas, false);
  for (TCell* cell : grid.Cells()) {
    TContent* c = cell->Content();
    if (!c) continue;
    const TRect inner = cell->GetInnerRect();
    auto* cc = dynamic_cast<TCaptionContent*>(c);
    std::string text;
    bool textual = true;
    if (IsExactly<TCaptionContent>(c)) text = cc->Caption();
    else if (IsExactly<TDynCaptionContent>(c)) text = "{" + cc->Caption() + "}";
    else if (IsExactly<TRichTextContent>(c)) {
      DrawRichText(canvas, inner, static_cast<TRichTextContent*>(c)->RtfText(), scale, 0, ContentTextMeasuring(*c));
      textual = false;
    } else if (IsExactly<TGraphicContent>(c)) {
      DrawGraphicFitted(canvas, inner, static_cast<TGraphicContent*>(c)->Picture.Graphic());
      textual = false;
    } else if (IsExactly<TSysVarContent>(c)) text = "[&" + cc->Caption() + "]";
    else if (IsExactly<TPrintDateContent>(c)) text = static_cast<TPrintDateContent*>(c)->GetText();
    else if (IsExactly<TPrintTimeContent>(c)) text = static_cast<TPrintTimeContent*>(c)->GetText();
    else if (IsExactly<TPageNoContent, TPageCountContent, TRecordSeqNoContent>(c)) text = "[" + cc->Caption() + "]";
    else if (IsExactly<TFieldContent>(c)) text = "[字段 " + static_cast<TFieldContent*>(c)->FieldName() + "]";
    else if (IsExactly<TSignContent>(c)) text = "[签章 " + static_cast<TSignContent*>(c)->FieldName() + "]";
    else if (IsExactly<TSignDateContent>(c)) text = "[签章日期 " + static_cast<TSignDateContent*>(c)->FieldName() + "]";
    else if (IsExactly<TBarCodeFieldContent>(c)) text = "[条形码字段 " + static_cast<TFieldContent*>(c)->FieldName() + "]";
    else if (IsExactly<TExprContent>(c)) text = "[表达式 " + static_cast<TExprContent*>(c)->Expression() + "]";
    else if (IsExactly<TArrayContent>(c) && marks) {
      auto* a = static_cast<TArrayContent*>(c);
      const TRect item = a->GetItemRect(0);
      DrawText(canvas, InflateRect(item, -10, -10), "[从库表达式 " + a->Expression() + "]", *a);
      if (a->RecordCount() > 1 && a->LineFormat()) {
        if (a->Horizontal())
          DrawLine(canvas, a->LineFormat()->GetPen(), TPoint{item.Right, item.Top}, TPoint{item.Right, item.Bottom});
        else
          DrawLine(canvas, a->LineFormat()->GetPen(), TPoint{item.Left, item.Bottom}, TPoint{item.Right, item.Bottom});
      }
      textual = false;
    } else {
      textual = false;
    }
    if (textual && cc) DrawText(canvas, inner, text, *cc);
    if (marks) DrawClassBitmap(c, canvas, cell->GetMarkRect());
  }
}

void TFullReportForm::DrawDesign(TCanvas& canvas, int pageIndex, int scalePercent) {
  if (pageIndex < 0 || pageIndex >= PageCount()) return;
  DrawBackgroundPicture(canvas);
  if (TEmbedColumnar* list = ListPage(pageIndex)) {
    list->DrawDesign(canvas, scalePercent);
    return;
  }
  DesignGridCells(*GridPage(pageIndex), canvas, scalePercent, true);
}

void ExportArrayItems(TOutToExcelPage& sheet, TCell& cell, TArrayContent& content, bool data, int start) {
  bool end = true;
  TDataSet* ds = content.DetailNode() ? content.DetailNode()->GetDataSet() : nullptr;
  if (data && ds) end = !PositionDetailRun(content.DetailNode(), start);
  const int n = content.RecordCount();
  // The cell's own borders go to the outer edges of the run and the separator to the edges between
  // items. In a horizontal run of three, the first item has the cell's left border, the middle one
  // the separator on both sides and the last the cell's right border.
  const TLineFormatRecord sep = content.GetLineFormat();
  for (int i = 0; i < n; ++i) {
    const TRect r = content.GetItemRect(i);
    TLineFormatRecord l = LineOf(cell.LeftBorder()), rt = LineOf(cell.RightBorder()), t = LineOf(cell.TopBorder()),
                      b = LineOf(cell.BottomBorder());
    if (content.Horizontal()) {
      if (i > 0) l = sep;
      if (i < n - 1) rt = sep;
    } else {
      if (i > 0) t = sep;
      if (i < n - 1) b = sep;
    }
    // Items without a record are still exported as frames, so the run keeps its full size on the
    // sheet.
    if (end) {
      sheet.AddFrameRect(r, l, rt, t, b, BGOf(cell));
      continue;
    }
    if (TField* pf = content.GetField()) {
      const TGraphic g = FieldPicture(pf);
      if (g.NoPicture())
        sheet.AddFrameRect(r, l, rt, t, b, BGOf(cell));
      else
        sheet.AddPictureRect(r, l, rt, t, b, BGOf(cell), g);
    } else {
      TField* df = content.GetDocumentField();
      sheet.AddTextRect(r, l, rt, t, b, BGOf(cell), df ? DocumentHeaderText(df) : content.GetValueText(),
                        content.GetFontRecord(), content.Alignment(), content.Options());
    }
    ds->Next();
    end = ds->Eof();
  }
}

// A field's cell: a memo's part that this cell shows (all that is left in a list), a
// formatted memo, a picture or the field's text; empty without a value.
void TFullReportForm::ExportFieldCell(TCell& cell, TFieldContent& f, const TFullPageCall& call, TRptCustomGrid& grid,
                                      bool listGrid, TCanvas& scratch) {
  TOutToExcelPage& sheet = *call.Sheet;
  TField* field = call.Data ? f.GetField() : nullptr;
  if (!field || field->IsNull()) {
    sheet.AddEmptyCell(cell);
    return;
  }
  auto text = [&](const std::string& t) { sheet.AddTextCell(cell, t, f.GetFontRecord(), f.Alignment(), f.Options()); };
  const int type = TypeOf(f);
  if (type == fieldkind::Memo || type == fieldkind::Reference) {
    // Exporting has no page canvas, so the earlier cells are measured on a scratch canvas of the
    // page's size.
    const int p = MemoStart(f, call.FormPage, grid, scratch);
    const std::string all = gbk::Encode(MemoText(field, type));
    // p counts from 1: with a text of 100 bytes and p = 61, the last 40 are left. If the earlier
    // cells have used up the text, the rest is empty.
    std::string rest = p - 1 < static_cast<int>(all.size()) ? all.substr(static_cast<std::size_t>(std::max(p - 1, 0))) : std::string();
    if (!listGrid) {
      const int stop = MeasureText(scratch, InflateRect(cell.GetInnerRect(), -7, -7), gbk::Decode(rest), 1, f);
      // On a grid page the cell gets only what it would show in print: of 40 bytes left with a
      // stop at 25, the first 24 stay. In a list band there is no such cut.
      if (stop - 1 < static_cast<int>(rest.size())) rest.resize(static_cast<std::size_t>(std::max(stop - 1, 0)));
    }
    text(gbk::Decode(rest));
  } else if (type == fieldkind::FmtMemo) {
    sheet.AddRichTextCell(cell, field->AsString());
  } else if (type == fieldkind::Graphic) {
    const TGraphic g = FieldPicture(field);
    if (!g.NoPicture()) sheet.AddPictureCell(cell, g);
  } else {
    text(f.GetDisplayText());
  }
}

// The kinds a grid page or a list page's bands export beyond the fixed ones: the date,
// the time and system variables with data only, page numbers and counts, record numbers,
// fields, barcodes, detail runs (grid pages only) and expressions.
class TFullReportForm::TGridCellExporter : public TCellExporter {
 public:
  // Keeps references to the form, the grid and the call, so it must not outlive them;
  // ExportGridCells uses it as a temporary within a single statement.
  TGridCellExporter(TFullReportForm& form, TRptCustomGrid& grid, const TFullPageCall& call, bool listGrid)
      : TCellExporter(*call.Sheet),
        form_(form),
        grid_(grid),
        call_(call),
        listGrid_(listGrid),
        scratch_(scratchDrawing_, form.PageWidth, form.PageHeight) {}

  using TCellExporter::Visit;
  void Visit(TSysVarContent& c) override {
    if (call_.Data) Text(c, c.GetText());
  }
  void Visit(TPrintDateContent& c) override { call_.Data ? Text(c, c.GetText()) : Empty(); }
  void Visit(TPrintTimeContent& c) override { call_.Data ? Text(c, c.GetText()) : Empty(); }
  void Visit(TPageNoContent& c) override { Text(c, PageNoText(c, call_)); }
  void Visit(TPageCountContent& c) override { Text(c, c.GetText(form_.PageCount())); }
  void Visit(TRecordSeqNoContent& c) override { Text(c, c.GetText(form_.RecordNo)); }
  void Visit(TFieldContent& c) override { form_.ExportFieldCell(Cell(), c, call_, grid_, listGrid_, scratch_); }
  void Visit(TBarCodeFieldContent& c) override {
    TField* field = call_.Data ? c.GetField() : nullptr;
    if (!field || field->IsNull()) return Empty();
    const std::string t = c.GetDisplayText();
    const TRect r = Cell().GetBoundsRect();
    try {
      Sheet.AddPictureCell(Cell(), BarcodeBitmap(t, c.Symbology(), r.Width(), r.Height()));
    } catch (const EBarcodeError&) {
      // As in print, a text that cannot be drawn as a barcode is exported as text.
      Text(c, t);
    }
  }
  void Visit(TArrayContent& c) override {
    if (!listGrid_) ExportArrayItems(Sheet, Cell(), c, call_.Data, form_.RunStart(c, call_.SubPage));
  }
  void Visit(TExprContent& c) override {
    if (!call_.Data) return Empty();
    const std::string value = c.GetValueText();
    if (TField* pf = c.GetField()) {
      const TGraphic g = value.empty() ? TGraphic() : FieldPicture(pf);
      g.NoPicture() ? Empty() : Sheet.AddPictureCell(Cell(), g);
    } else if (TField* df = c.GetDocumentField()) {
      Text(c, DocumentHeaderText(df));
    } else {
      Text(c, value);
    }
  }

 private:
  TFullReportForm& form_;
  TRptCustomGrid& grid_;
  const TFullPageCall& call_;
  bool listGrid_;
  // Must stay declared before scratch_: members are built in the order of declaration, and the
  // canvas is built on this drawing. For the same reason the canvas is destroyed first.
  TDrawing scratchDrawing_;
  TMetafileCanvas scratch_;
};

void TFullReportForm::ExportGridCells(TRptCustomGrid& grid, const TFullPageCall& call, bool listGrid) {
  TGridCellExporter(*this, grid, call, listGrid).ExportCells(grid.Cells(), true);
}

void TFullReportForm::ExportPage(TOutToExcelPage& page, int pageNo, std::uint8_t withData) {
  const bool data = withData == 1;
  // Page numbers are resolved exactly as in PrintPage, so the same number gives the same page on
  // paper and on the sheet.
  int j = pageNo, s = 0;
  if (data) {
    if (!LocatePage(pageNo, j, s)) return;
  } else if (pageNo < 0 || pageNo >= PageCount()) {
    return;
  }
  ExportBackgroundPicture(page);
  if (TEmbedColumnar* list = ListPage(j)) {
    list->ExportPage(page, j, s, withData);
    return;
  }
  TFullPageCall call;
  call.Sheet = &page;
  call.FormPage = j;
  call.SubPage = s;
  call.Data = data;
  ExportGridCells(*GridPage(j), call, false);
}

void TFullReportForm::LoadFromStream(TStream& s) {
  TNotifyLock lock(*this);
  // The pages present, including the blank one the constructor adds, are removed before the stored
  // ones are read, as loading appends.
  Clear();
  TReportForm::LoadFromStream(s);
  const std::int32_t count = s.ReadI32();
  // Every page takes at least its kind byte, so a count above the bytes remaining cannot be right.
  // Testing it here stops a damaged count before any page is built.
  if (count < 0 || count > s.Remaining()) throw EReportError("全息表格式错误");
  for (std::int32_t i = 0; i < count; ++i) {
    // The kind byte tells which page class follows, 0 for a grid and 1 for a list, as SaveToStream
    // writes it. An unknown kind raises, since the length of what follows is not known and it
    // cannot be skipped.
    const std::uint8_t kind = s.ReadU8();
    if (kind == 0) {
      AddGridPage();
      GridPage(PageCount() - 1)->LoadFromStream(s);
    } else if (kind == 1) {
      AddEmbeddedListPage()->LoadFromStream(s);
    } else {
      throw EReportError("全息表格式错误");
    }
  }
  // Adding grid pages moved the active index along, so it is set back to the first page and
  // announced once at the end.
  activePage_ = 0;
  if (OnPageIndexChange) OnPageIndexChange(this);
}

void TFullReportForm::SaveToStream(TStream& s) {
  TReportForm::SaveToStream(s);
  s.WriteI32(PageCount());
  for (const auto& p : pages_) {
    if (auto* list = dynamic_cast<TEmbedColumnar*>(p.get())) {
      s.WriteU8(1);
      list->SaveToStream(s);
    } else {
      s.WriteU8(0);
      static_cast<TRptCustomGrid*>(p.get())->SaveToStream(s);
    }
  }
}

std::unique_ptr<TReportForm> TFullReport::CreateForm(int pageWidth, int pageHeight) {
  return std::make_unique<TFullReportForm>(this, pageWidth, pageHeight);
}

void RegisterFullReport(TReportClassRegister& reg) {
  reg.RegisterReport("TFullReport", [](int w, int h) -> std::unique_ptr<TEasyReport> {
    auto r = TEasyReport::Create<TFullReport>(w, h);
    r->SetReportType(200);
    return r;
  });
  reg.RegisterContent("TEmbedColumnarContent", MakeContent<TEmbedColumnarContent>);
  reg.RegisterContent("TEmbedColumnarSubArrayContent", MakeContent<TEmbedColumnarSubArrayContent>);
  reg.RegisterContent("TEmbedColumnarSubArrayRowContent", MakeContent<TEmbedColumnarSubArrayRowContent>);
}

// ---------------------------------------------------------------- re-binding

namespace {
// The map node of a list contents' node; null without a map or a node of that alias.
TReportDataMap* ListMapNode(const TContent& content, const std::string& alias) {
  // Looks up the map by the name the content has now, so it must be called before the name is
  // changed.
  TReportDataMap* map = ReferenceMapOf(content);
  return map ? FindMapNode(map, alias) : nullptr;
}

std::string TargetAliasOf(const TReportDataMap& m, const std::string& fallback) {
  // A map node without a target keeps the present name.
  return m.TargetNode ? m.TargetNode->AliasName() : fallback;
}

// Asks every content of the grid and drops those that no longer resolve.
void RefreshCells(TRptCustomGrid& grid) {
  for (TCell* cell : grid.Cells())
    if (TContent* c = cell->Content(); c && c->RefreshReference()) cell->SetContent(nullptr);
}

// Moves a list content to the target of its node's map node: every expression is mapped
// for the new node first, then the node's alias, the node and the mapped texts change in
// one update. True (drop the content) when the node has no map node or an expression does
// not map; the content is left as it was then.
bool RebindListContent(TContent& content, std::string& dataSetName, TClientDS*& node,
                       std::initializer_list<std::string*> expressions) {
  // The texts are mapped into a separate list first, so a failure at the second or third
  // expression leaves nothing half changed. The results are then written straight to the members,
  // because the data set setters would clear the very expressions being moved. Callers drop their
  // compiled forms beforehand, as those belong to the old node, and GetText compiles again when
  // needed.
  TReportDataMap* m = ListMapNode(content, dataSetName);
  if (!m) return true;
  std::vector<std::string> mapped(expressions.size());
  auto out = mapped.begin();
  for (const std::string* text : expressions)
    if (!MapExpression(node, *text, m, *out++)) return true;
  const std::string alias = TargetAliasOf(*m, dataSetName);
  TClientDS* root = ReportNode(content);
  Updating(content, [&] {
    dataSetName = alias;
    node = root ? root->FindByAlias(alias) : nullptr;
    auto in = mapped.begin();
    for (std::string* text : expressions) *text = std::move(*in++);
  });
  return false;
}
}  // namespace

bool TEmbedColumnarContent::RefreshReference() {
  expr_.reset();
  return RebindListContent(*this, dataSetName_, node_, {&expression_});
}

bool TEmbedColumnarSubArrayContent::RefreshReference() {
  // The compiled parts are bound to the old node, so they go before the node changes.
  FreeCompiled();
  return RebindListContent(*this, dataSetName_, node_, {&content_, &position_, &title_});
}

bool TEmbedColumnarSubArrayRowContent::RefreshReference() {
  compiled_.reset();
  return RebindListContent(*this, dataSetName_, node_, {&content_});
}

void TFullReportForm::RefreshReferences() {
  // Pages are visited from the last to the first because a list page may be deleted on the way;
  // the pages that move up have then already been handled. Each is made active first, since
  // DeleteActivePage works on the active one.
  for (int i = PageCount() - 1; i >= 0; --i) {
    SetActivePageIndex(i);
    if (TRptCustomGrid* grid = GridPage(i)) {
      RefreshCells(*grid);
      continue;
    }
    TEmbedColumnar* list = ListPage(i);
    if (!list) continue;
    TReportDataMap* m = ReferenceMap ? FindMapNode(ReferenceMap, list->DataSetName()) : nullptr;
    // A list whose data set has no counterpart in the map has nothing to repeat over, so the whole
    // page goes and not just its contents.
    if (!m) {
      DeleteActivePage();
      continue;
    }
    // The map node was found by the old name above, so the name may change only now.
    list->SetDataSetName(TargetAliasOf(*m, list->DataSetName()));
    RefreshCells(list->PageHeadGrid);
    RefreshCells(list->PageFootGrid);
    RefreshCells(list->ListHeadGrid);
    RefreshCells(list->BodyGrid);
  }
  TReportForm::RefreshReferences();
}
