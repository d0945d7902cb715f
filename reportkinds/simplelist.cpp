/*
 * Prints, exports and draws the design of list pages that give each record a body row and close
 * each column set with optional total rows. PrintPage and ExportPage share one walk: BeginPage
 * places the data and the running totals, RowText supplies the cell texts row by row, Advance
 * steps to the next record after each data row, and EndPage notes where the page stopped. The
 * position in the data set, the sums inside the column contents and the page bookmarks are state
 * shared between pages. With running totals, a page can therefore be drawn only once the pages
 * before it have been walked.
 */
#include "reportkinds/simplelist.h"

#include "reportkinds/baselist.h"

#include <algorithm>

#include "base/format.h"
#include "db/dataset.h"
#include "report/caption.h"
#include "report/classreg.h"
#include "report/contents.h"
#include "report/excel.h"

namespace reportkinds {

namespace {

// Only kinds 3 and 4 produce totals. For another kind the StatRange bits have no effect on paging
// or on the number of total rows.
bool Numeric(std::uint8_t statKind) { return statKind == 3 || statKind == 4; }

TSimpleBodySumContent* SumOf(TContent* c) {
  return IsExactly<TSimpleBodySumContent>(c) ? static_cast<TSimpleBodySumContent*>(c) : nullptr;
}
TSimpleBodySubArraySumContent* SubArrayOf(TContent* c) {
  return IsExactly<TSimpleBodySubArraySumContent>(c) ? static_cast<TSimpleBodySubArraySumContent*>(c) : nullptr;
}

// A border without a format yields a cleared record, so the export has a line record for each side
// of a cell.
TLineFormatRecord LineOf(const TBorder& b) { return b.Format() ? b.Format()->Rec : ClearLineFormat(); }
TBGFormatRecord BGOf(const TCell& c) { return c.Background().Format() ? c.Background().Format()->Rec : DefaultBGFormat(); }

void Separator(TCanvas& canvas, const TColumnarBodyContent& c, int left, int right, int y) {
  if (c.LineFormat()) DrawLine(canvas, c.LineFormat()->GetPen(), TPoint{left, y}, TPoint{right, y});
}

}  // namespace

// ---------------------------------------------------------------- body grid

void TSimpleListBodyCell::LoadContent(TStream& s) {
  TColumnarBodyGridCell::LoadContent(s);
  TContent* old = Content();
  // Only a plain expression column is converted; other contents stay as the base class loaded
  // them.
  if (!IsExactly<TSimpleBodyContent>(old)) return;
  const auto& src = static_cast<const TSimpleBodyContent&>(*old);
  try {
    auto sum = std::make_unique<TSimpleBodySumContent>(this);
    // Declared after sum, so it is released before sum is destroyed if one of the setters throws.
    TNotifyLock lock(*sum);
    sum->SetLineFormat(src.GetLineFormat());
    sum->SetCaption(src.Caption());
    sum->SetFontRecord(src.GetFontRecord());
    sum->SetOptions(src.Options());
    sum->SetAlignment(src.Alignment());
    sum->SetSpacing(src.CharSpacing(), src.LineSpacing());
    // Adoption comes last: src refers to the old content, which this call replaces, and a setter
    // that throws earlier leaves the cell untouched. StatKind is not set, so the new column has no
    // totals.
    AdoptContent(std::move(sum));
  } catch (const std::exception&) {
    // the loaded column stays as it was
  }
}

std::unique_ptr<TCell> TSimpleListBodyGrid::CreateCell() { return std::make_unique<TSimpleListBodyCell>(Report); }

// ---------------------------------------------------------------- the form

std::unique_ptr<TColumnarBodyGrid> TSimpleListReportForm::CreateBodyGrid() {
  return std::make_unique<TSimpleListBodyGrid>(Report);
}

void TSimpleListReportForm::RefreshReferences() { TColumnarReportForm::RefreshReferences(); }

// Bit 2 of StatRange asks for a running total, bit 1 for a page total, and 3 for both. One running
// column is enough to end fixed paging, because its total on a page depends on all the records
// before that page.
bool TSimpleListReportForm::HasFixedPaging() const {
  for (TCell* cell : BodyGrid().Cells()) {
    if (auto* s = SumOf(cell->Content()); s && Numeric(s->StatKind) && (s->StatRange & 2)) return false;
    if (auto* a = SubArrayOf(cell->Content()); a && Numeric(a->StatKind) && (a->StatRange & 2)) return false;
  }
  return true;
}

// All columns share a single page-total row, so the first column that asks for one settles the
// answer.
bool TSimpleListReportForm::HasPageRow() const {
  for (TCell* cell : BodyGrid().Cells()) {
    if (auto* s = SumOf(cell->Content()); s && Numeric(s->StatKind) && (s->StatRange & 1)) return true;
    if (auto* a = SubArrayOf(cell->Content()); a && Numeric(a->StatKind) && (a->StatRange & 1)) return true;
  }
  return false;
}

bool TSimpleListReportForm::HasRunningRow() const { return !HasFixedPaging(); }

// With 10 body rows, StatRange 1 leaves 9 rows for records and StatRange 3 leaves 8. The result
// can be 0 or negative when the body has too few rows, so check it before dividing by it.
int TSimpleListReportForm::DataRowCount() const {
  return BodyGrid().GetRowCount() - (HasPageRow() ? 1 : 0) - (HasRunningRow() ? 1 : 0);
}

void TSimpleListReportForm::LoadFromStream(TStream& s) {
  TColumnarReportForm::LoadFromStream(s);
  // Forgets where the last page ended, since that position belonged to the former form. The next
  // page with fixed paging is then placed from the first record.
  nextPage_ = -1;
  nextPositions_.clear();
}

void TSimpleListReportForm::ResetPageSums() {
  for (TCell* cell : BodyGrid().Cells()) {
    if (auto* s = SumOf(cell->Content()); s && Numeric(s->StatKind)) {
      s->PageSum = 0;
      s->PageSumCount = 0;
    } else if (auto* a = SubArrayOf(cell->Content()); a && Numeric(a->StatKind)) {
      std::fill(a->PageSums.begin(), a->PageSums.end(), 0.0);
      std::fill(a->PageSumCounts.begin(), a->PageSumCounts.end(), 0);
    }
  }
}

// Writes bare values without column names or counts: 12 bytes for a value column, 36 for a detail
// column with three sub-columns. LoadRunningTotals must therefore visit the cells in the same
// order and with the same conditions; change both together.
std::string TSimpleListReportForm::SaveRunningTotals() const {
  TMemoryStream m;
  for (TCell* cell : BodyGrid().Cells()) {
    if (auto* s = SumOf(cell->Content()); s && Numeric(s->StatKind) && (s->StatRange & 2)) {
      m.WriteDouble(s->RunningSum);
      m.WriteI32(s->RunningSumCount);
    } else if (auto* a = SubArrayOf(cell->Content()); a && Numeric(a->StatKind) && (a->StatRange & 2)) {
      for (double v : a->RunningSums) m.WriteDouble(v);
      for (std::int32_t v : a->RunningSumCounts) m.WriteI32(v);
    }
  }
  return m.Bytes();
}

// Overwrites the sums as it reads, so columns read before a failure keep their new values. A
// failure is reported under one common message.
void TSimpleListReportForm::LoadRunningTotals(const std::string& bytes) {
  TMemoryStream m(bytes);
  try {
    for (TCell* cell : BodyGrid().Cells()) {
      if (auto* s = SumOf(cell->Content()); s && Numeric(s->StatKind) && (s->StatRange & 2)) {
        s->RunningSum = m.ReadDouble();
        s->RunningSumCount = m.ReadI32();
      } else if (auto* a = SubArrayOf(cell->Content()); a && Numeric(a->StatKind) && (a->StatRange & 2)) {
        for (double& v : a->RunningSums) v = m.ReadDouble();
        for (std::int32_t& v : a->RunningSumCounts) v = m.ReadI32();
      }
    }
  } catch (const std::exception&) {
    throw Exception("内部错误　－　装载上页统计结果");
  }
}

// The state of one page while it is walked, created anew for each page. The data set is only
// borrowed from the node.
struct TSimpleListReportForm::TPageWalk {
  bool data = false, fixed = true, done = true;
  bool pageRow = false, runRow = false;
  int rows = 1, dataRows = 1, sets = 1;
  TDataSet* ds = nullptr;

  // The kind of row r: 0 data, 1 page total, 2 running total.
  int RowKind(int r) const {
    // With 10 rows and both totals, dataRows is 8: rows 0 to 7 are data, row 8 is the page total
    // and row 9 the running total. The running total is tested first because it takes the last
    // row.
    if (r < dataRows) return 0;
    if (runRow && r == rows - 1) return 2;
    return pageRow ? 1 : 0;
  }
  // After a data row: the next record.
  void Advance() {
    // Once the end is reached, done stays set for the rest of the page, so the remaining data rows
    // in this and later column sets stay empty.
    if (!data || done || !ds) return;
    ds->Next();
    done = ds->Eof();
  }
};

void TSimpleListReportForm::BeginPage(TPageWalk& w, int pageIndex, bool withData) {
  w.data = withData;
  w.rows = BodyGrid().GetRowCount();
  w.sets = ColumnSets();
  if (!withData) {
    // the empty form: every row is a data row and nothing is read
    w.done = true;
    w.dataRows = w.rows;
    return;
  }
  // Comes after the return for the empty form, so a layout that cannot take records is refused
  // only when data are wanted, and before the data position is touched.
  CheckBodyLayout();
  w.fixed = HasFixedPaging();
  w.pageRow = HasPageRow();
  w.runRow = !w.fixed;
  w.dataRows = DataRowCount();
  TClientDS* node = DataNode();
  w.ds = node ? node->GetDataSet() : nullptr;
  const TPageState* carried = nullptr;
  if (!w.fixed) {
    // Bookmark i holds the start of page i + 1. With one bookmark, pages 0 and 1 can be drawn, but
    // page 2 raises the message.
    if (pageIndex < 0 || pageIndex > Bookmarks.GetCount()) throw Exception("不能打印");
    if (pageIndex > 0) {
      TClientDSBookmark b;
      Bookmarks.GetBookmark(pageIndex - 1, b);
      GotoDSTreeBookmark(Bookmarks.ClientDS(), b);
      carried = Bookmarks.State(pageIndex - 1);
    } else if (node) {
      DSTreeFirst(node);
    }
  } else if (node && w.ds && w.ds->Active()) {
    // Pages drawn in sequence continue from the current record instead of going back to the first
    // one. Both the page number and the stored position must match.
    bool stays = nextPage_ == pageIndex && !nextPositions_.empty();
    if (stays) {
      // the data stay where the last page left them, unless someone moved them since
      TClientDSBookmark now;
      GetDSTreeBookmark(node, now);
      stays = now == nextPositions_;
    }
    if (!stays) {
      DSTreeFirst(node);
      // Page 1 with 9 data rows and 2 column sets skips 1 * 9 * 2 = 18 records and starts at
      // record 19. The product is computed in 64 bits and capped, so the cast to int cannot
      // overflow. The count is valid only from the first record, hence the rewind before it.
      const std::int64_t skip = std::int64_t(pageIndex) * w.dataRows * w.sets;
      if (skip > 0) w.ds->MoveBy(static_cast<int>(std::min<std::int64_t>(skip, 0x7FFFFFFF)));
    }
  }
  // The null and inactive tests come first, so a missing or closed data set gives a page of empty
  // rows rather than a failed call.
  w.done = !w.ds || !w.ds->Active() || w.ds->Eof() || w.ds->IsEmpty();
  if (w.runRow) {
    if (carried) {
      LoadRunningTotals(carried->Bytes);
    } else {
      // Without a carried state, as on page 0, the running sums start from zero. Otherwise they
      // would still hold the values of the page drawn last.
      for (TCell* cell : BodyGrid().Cells()) {
        if (auto* s = SumOf(cell->Content()); s && Numeric(s->StatKind)) {
          s->RunningSum = 0;
          s->RunningSumCount = 0;
        } else if (auto* a = SubArrayOf(cell->Content()); a && Numeric(a->StatKind)) {
          std::fill(a->RunningSums.begin(), a->RunningSums.end(), 0.0);
          std::fill(a->RunningSumCounts.begin(), a->RunningSumCounts.end(), 0);
        }
      }
    }
  }
}

void TSimpleListReportForm::EndPage(TPageWalk& w, int pageIndex) {
  // A bookmark is added only when the page just walked is the next one not yet recorded, so
  // drawing an earlier page again adds none. The totals are saved after the last data row and are
  // attached only if records remain.
  if (w.data && !w.fixed && Bookmarks.GetCount() == pageIndex) {
    const int i = Bookmarks.Add();
    if (i >= 0 && !w.done) Bookmarks.SetObject(i, new TPageState(SaveRunningTotals()));
  }
  nextPage_ = pageIndex + 1;
  // Only a page with data and fixed paging stores a position. In the other cases the list stays
  // empty, which makes BeginPage place the next fixed page anew.
  nextPositions_.clear();
  if (w.data && w.fixed && DataNode()) GetDSTreeBookmark(DataNode(), nextPositions_);
}

// A sum column answers in all three kinds of row, while plain expressions and row numbers have
// text in data rows only. Detail columns give false, and text is then left unchanged.
bool TSimpleListReportForm::RowText(TContent* c, int kind, int number, std::string& text) {
  if (auto* s = SumOf(c)) {
    text = kind == 0 ? s->GetValueText() : kind == 1 ? s->GetPageTotalText() : s->GetRunningTotalText();
    return true;
  }
  if (kind != 0) return false;
  if (IsExactly<TSimpleBodyContent>(c)) {
    text = static_cast<TSimpleBodyContent*>(c)->GetValueText();
    return true;
  }
  if (IsExactly<TSimpleBodySeqNoContent>(c)) {
    text = static_cast<TSimpleBodySeqNoContent*>(c)->GetText(number);
    return true;
  }
  return false;
}

// The base class draws its part first and the body goes on top. Only the value 1 for withData
// reads records; another value gives the empty form.
void TSimpleListReportForm::PrintPage(TCanvas& canvas, int pageIndex, std::uint8_t withData, int scalePercent) {
  TColumnarReportForm::PrintPage(canvas, pageIndex, withData, scalePercent);
  TPageWalk w;
  BeginPage(w, pageIndex, withData == 1);
  TColumnarBodyGrid& body = BodyGrid();
  TWindowOrgGuard guard(canvas);
  for (int k = 0; k < w.sets; ++k) {
    // The cells keep the coordinates of the first column set; moving the origin puts the same
    // coordinates into set k.
    guard.Shift(ColumnSetOffset(k));
    // Cleared for each column set, so a page total covers its own set: with 9 data rows, the first
    // set totals records 1 to 9 and the second 10 to 18.
    if (w.pageRow || w.runRow) ResetPageSums();
    for (int row = 0; row < w.rows; ++row) {
      int top = 0, bottom = 0;
      body.GetRowBounds(row, top, bottom);
      const int kind = w.RowKind(row);
      const bool blank = kind == 0 && w.done;
      for (TCell* cell : body.Cells()) {
        auto* c = dynamic_cast<TColumnarBodyContent*>(cell->Content());
        if (!c || cell->NoPrintContent) continue;
        const int left = cell->Left(), right = cell->Right();
        const TRect r{left + 10, top + 10, right - 10, bottom - 10};
        if (!blank) {
          std::string text;
          // The record number is computed from the position on paper, not from the data set. On
          // page 1 with 9 data rows and 2 sets, the first row of the first set gets 9 * (2 * 1 +
          // 0) + 0 + 1 = 19.
          if (RowText(c, kind, w.dataRows * (w.sets * pageIndex + k) + row + 1, text)) {
            DrawContentText(canvas, r, text, *c);
          } else if (auto* a = SubArrayOf(c)) {
            const int n = a->ColumnCount();
            TClientDS* detail = a->DetailNode();
            TDataSet* d = detail ? detail->GetDataSet() : nullptr;
            if (kind == 0 && d && d->Active()) {
              // All detail records of the current record go into this one body row, each in the
              // sub-column its position expression names. The loop leaves the detail data set at
              // its end.
              for (d->First(); !d->Eof(); d->Next()) {
                const std::string t = a->GetValueText();
                // Read after GetValueText, for the detail record just fetched. A record whose
                // position falls outside 0 to n - 1 is not drawn.
                if (a->CurrentColumn < 0 || a->CurrentColumn >= n) continue;
                int cl = 0, cr = 0;
                a->GetColumnBounds(a->CurrentColumn, cl, cr);
                DrawContentText(canvas, TRect{cl + 10, top + 10, cr - 10, bottom - 10}, t, *a);
              }
            } else if (kind != 0) {
              for (int i = 0; i < n; ++i) {
                int cl = 0, cr = 0;
                a->GetColumnBounds(i, cl, cr);
                DrawContentText(canvas, TRect{cl + 10, top + 10, cr - 10, bottom - 10},
                                kind == 1 ? a->GetPageTotalText(i) : a->GetRunningTotalText(i), *a);
              }
            }
            const TPen pen = TLineFormat(a->GetColumnLineFormat()).GetPen();
            // Only the n - 1 inner lines are drawn here; the right edge of the last sub-column is
            // the edge of the cell.
            for (int i = 0; i + 1 < n; ++i) {
              int cl = 0, cr = 0;
              a->GetColumnBounds(i, cl, cr);
              DrawLine(canvas, pen, TPoint{cr, top}, TPoint{cr, bottom});
            }
          }
        }
        // Drawn for empty rows too, so the ruling runs down the whole body. Ten rows give nine
        // lines per column, as the first row has none above it.
        if (row > 0) Separator(canvas, *c, left, right, top);
      }
      // Moves on only after all cells of the row are done, so they show the same record. Total
      // rows do not consume a record.
      if (kind == 0) w.Advance();
    }
    // the titles of detail columns in the header cell right above them
    for (TCell* cell : body.Cells()) {
      auto* a = SubArrayOf(cell->Content());
      if (!a || cell->NoPrintContent) continue;
      for (TCell* head : HeaderGrid().Cells()) {
        // A header cell counts as the one above only if both sides match exactly and its bottom
        // touches the top of the body cell. Without such a cell the titles are not drawn.
        if (head->Left() != cell->Left() || head->Right() != cell->Right() || head->Bottom() != cell->Top()) continue;
        const TPen pen = TLineFormat(a->GetColumnLineFormat()).GetPen();
        for (int j = 0; j < a->ColumnCount(); ++j) {
          int cl = 0, cr = 0;
          a->GetColumnBounds(j, cl, cr);
          DrawContentText(canvas, TRect{cl + 10, head->Top() + 10, cr - 10, head->Bottom() - 10},
                          a->ColumnTitles[static_cast<std::size_t>(j)], *a);
          if (j > 0) DrawLine(canvas, pen, TPoint{cl, head->Top()}, TPoint{cl, head->Bottom()});
        }
        break;
      }
    }
  }
  EndPage(w, pageIndex);
}

// Follows the same walk as PrintPage, including its bookmarks, so an exported page shows the same
// records and totals. Changes to the order of steps belong in both methods.
void TSimpleListReportForm::ExportPage(TOutToExcelPage& sheet, int pageIndex, std::uint8_t withData) {
  TColumnarReportForm::ExportPage(sheet, pageIndex, withData);
  TPageWalk w;
  BeginPage(w, pageIndex, withData == 1);
  TColumnarBodyGrid& body = BodyGrid();
  TSheetOffsetGuard guard(sheet);
  for (int k = 0; k < w.sets; ++k) {
    guard.Shift(ColumnSetOffset(k));
    if (w.pageRow || w.runRow) ResetPageSums();
    for (int row = 0; row < w.rows; ++row) {
      int top = 0, bottom = 0;
      body.GetRowBounds(row, top, bottom);
      const int kind = w.RowKind(row);
      for (TCell* cell : body.Cells()) {
        auto* c = dynamic_cast<TColumnarBodyContent*>(cell->Content());
        const TRect r{cell->Left(), top, cell->Right(), bottom};
        // The outer edges of the body use the borders of the cell, and the lines between rows use
        // the line format of the content. A cell without such content uses its own borders in each
        // row.
        const TLineFormatRecord t = row == 0 || !c ? LineOf(cell->TopBorder()) : c->GetLineFormat();
        const TLineFormatRecord b = row == w.rows - 1 || !c ? LineOf(cell->BottomBorder()) : c->GetLineFormat();
        const TLineFormatRecord l = LineOf(cell->LeftBorder()), rt = LineOf(cell->RightBorder());
        if (c && kind == 0 && w.done) continue;  // a row past the data: nothing
        std::string text;
        // A cell with no text in this kind of row still gets a frame, such as the row-number cell
        // in a total row.
        const bool isText = c && RowText(c, kind, w.dataRows * (w.sets * pageIndex + k) + row + 1, text);
        if (isText)
          sheet.AddTextRect(r, l, rt, t, b, BGOf(*cell), text, c->GetFontRecord(), c->Alignment(), c->Options());
        else
          sheet.AddFrameRect(r, l, rt, t, b, BGOf(*cell));
      }
      if (kind == 0) w.Advance();
    }
  }
  EndPage(w, pageIndex);
}

// Shows only the first body row of each column set, with captions or expressions in brackets in
// place of values, so no record is read here.
void TSimpleListReportForm::DrawDesign(TCanvas& canvas, int pageIndex, int scalePercent) {
  TColumnarReportForm::DrawDesign(canvas, pageIndex, scalePercent);
  TColumnarBodyGrid& body = BodyGrid();
  int top = 0, bottom = 0;
  body.GetRowBounds(0, top, bottom);
  TWindowOrgGuard guard(canvas);
  for (int k = 0; k < ColumnSets(); ++k) {
    guard.Shift(ColumnSetOffset(k));
    for (TCell* cell : body.Cells()) {
      auto* c = dynamic_cast<TColumnarBodyContent*>(cell->Content());
      if (!c) continue;
      const TRect r{cell->Left() + 10, top + 10, cell->Right() - 10, bottom - 10};
      if (auto* a = SubArrayOf(c))
        DrawContentText(canvas, r, "[从库分栏" + a->Expression() + "]", *c);
      else if (IsExactly<TSimpleBodyContent, TSimpleBodySumContent, TSimpleBodySeqNoContent>(c))
        DrawContentText(canvas, r, "[" + c->Caption() + "]", *c);
      Separator(canvas, *c, cell->Left(), cell->Right(), bottom);
      DrawClassBitmap(c, canvas, cell->GetMarkRect());
    }
  }
}

// ---------------------------------------------------------------- the report

std::unique_ptr<TReportForm> TSimpleListReport::CreateForm(int pageWidth, int pageHeight) {
  // ListForm casts the form to this class without a check, so a derived report must also create a
  // TSimpleListReportForm or a class derived from it.
  auto f = std::make_unique<TSimpleListReportForm>(this, pageWidth, pageHeight);
  f->Init();
  return f;
}

namespace {
std::unique_ptr<TEasyReport> MakeSimpleList(int w, int h) { return TEasyReport::Create<TSimpleListReport>(w, h); }
}  // namespace

void RegisterReportKinds(TReportClassRegister& reg) {
  // The lookup lets this function run repeatedly on one register and keeps a kind already
  // registered under this name.
  if (!reg.FindClass("TSimpleListReport")) reg.RegisterReport("TSimpleListReport", MakeSimpleList);
  RegisterListKinds(reg);
}

}  // namespace reportkinds
