/*
 * Keeps a grid's cells in one ordered list and loads, saves, paints and edits them. CreateCell
 * picks the cell type, NewCell hooks the cell's events to the grid, and Add or Append hands the
 * cell over. Merging and splitting take new drawing orders from LineCount, painting sorts by those
 * orders, and loading and saving renumber them. Edits in a list head raise events; the body's Head
 * handlers repeat them on the columns below, but moved edges wait there until ApplyPendingBounds.
 */
#include "report/grid.h"

#include <algorithm>
#include <set>

// ---------------------------------------------------------------- cell list

TCellList::~TCellList() { Clear(); }

// The place depends on Floating as it stands now, so set the flag before adding. With a, fl1, fl2
// in the list, a new plain cell steps back over both floating cells and lands after a.
void TCellList::Add(TCell* cell) {
  if (cell->Floating) {
    cells_.push_back(cell);
    return;
  }
  auto it = cells_.end();
  while (it != cells_.begin() && (*(it - 1))->Floating) --it;
  cells_.insert(it, cell);
}

// An index out of range is ignored. The cell leaves the list before it is freed, so the list holds
// no dead pointer while its destructor runs.
void TCellList::Delete(int index) {
  if (index < 0 || index >= Count()) return;
  TCell* c = cells_[static_cast<std::size_t>(index)];
  cells_.erase(cells_.begin() + index);
  if (OwnsCells) delete c;
}

bool TCellList::Remove(TCell* cell) {
  auto it = std::find(cells_.begin(), cells_.end(), cell);
  if (it == cells_.end()) return false;
  Delete(static_cast<int>(it - cells_.begin()));
  return true;
}

void TCellList::Clear() {
  while (!cells_.empty()) Delete(Count() - 1);
}

// ---------------------------------------------------------------- abstract grid

std::unique_ptr<TCell> TAbstractGrid::CreateCell() { return std::make_unique<TCell>(Report); }

// The caller owns the cell until Add or Append takes it. The hooks capture this grid, so the cell
// must not outlive it. OnCellBoundsChange is looked up at each move, so a handler set later still
// works.
TCell* TAbstractGrid::NewCell() {
  TCell* c = CreateCell().release();
  c->OnChange = [this](TNotifyClass*) { Changed(); };
  c->OnChanging = [this](TNotifyClass*) { Changing(); };
  c->OnBoundsChange = [this](TCell*, const TRect& o, const TRect& n) {
    if (OnCellBoundsChange) OnCellBoundsChange(this, o, n);
  };
  return c;
}

// Packs the orders of non-floating cells from 0 up, keeping equal ones equal: 4, 9, 9, 9 become 0,
// 1, 1, 1. LineCount ends as the highest order, here 1, or -1 when there is none, so the next
// order is LineCount + 1 in both cases.
void TAbstractGrid::RenumberBorders() {
  std::vector<std::int32_t> orders;
  for (TCell* c : Cells())
    if (!c->Floating)
      for (int i = 0; i < 4; ++i) orders.push_back(c->Border(i).DrawOrder);
  std::sort(orders.begin(), orders.end());
  orders.erase(std::unique(orders.begin(), orders.end()), orders.end());
  for (TCell* c : Cells())
    if (!c->Floating)
      for (int i = 0; i < 4; ++i) {
        TBorder& b = c->Border(i);
        b.DrawOrder = static_cast<std::int32_t>(std::lower_bound(orders.begin(), orders.end(), b.DrawOrder) - orders.begin());
      }
  LineCount = static_cast<std::int32_t>(orders.size()) - 1;
}

TRect TAbstractGrid::GetBoundsRect() const {
  if (Cells().empty()) return TRect{};
  TRect r = Cells().front()->GetBoundsRect();
  for (std::size_t i = 1; i < Cells().size(); ++i) {
    const TCell* c = Cells()[i];
    if (c->Floating) continue;
    r.Left = std::min(r.Left, c->Left());
    r.Top = std::min(r.Top, c->Top());
    r.Right = std::max(r.Right, c->Right());
    r.Bottom = std::max(r.Bottom, c->Bottom());
  }
  return r;
}

namespace {
// The fewest bytes a cell stream takes: four edges, a standalone background byte, four
// borders of a presence byte and an order, and an empty class name.
constexpr std::int64_t kMinCellBytes = 16 + 1 + 4 * 5 + 4;
}  // namespace

// The count is checked against the bytes left before any cell is made: with 100 left, 2 cells need
// at least 82 and pass, 3 need 123 and raise. The old cells are gone by then, so a failed load
// does not bring them back.
void TAbstractGrid::LoadFromStream(TStream& s) {
  TNotifyLock lock(*this);
  Clear();
  const std::int32_t n = s.ReadI32();
  if (n < 0 || std::int64_t(n) * kMinCellBytes > s.Remaining())
    RaiseReportFormatError("单元数 " + std::to_string(n) + " 与数据长度不符");
  for (std::int32_t i = 0; i < n; ++i) {
    // Held by unique_ptr until appended, so a cell whose reading throws is freed.
    std::unique_ptr<TCell> c(NewCell());
    c->LoadFromStream(s);
    // Cells are stored in place: floating ones come last as they were written.
    Append(c.release());
  }
  RenumberBorders();
}

void TAbstractGrid::SaveToStream(TStream& s) {
  RenumberBorders();
  s.WriteI32(Count());
  for (TCell* c : Cells()) c->SaveToStream(s);
}

// ---------------------------------------------------------------- painting

TCell* AddBorderedCell(TAbstractGrid& grid, const TRect& r, const TLineFormatRecord& line) {
  TCell* c = grid.NewCell();
  c->SetBoundsRect(r);
  c->Background().SetFormat(DefaultBGFormat());
  for (int i = 0; i < 4; ++i) c->Border(i).SetFormat(line);
  grid.Add(c);
  return c;
}

// For a height of 0 to 2000 the title takes 0 to 200, the header 200 to 500, the body 500 to 1800
// and the foot 1800 to 2000. The fixed bands use 700, so the area must be higher than that.
void AddDefaultListBands(TAbstractGrid& title, TAbstractGrid& foot, TAbstractGrid& header, TColumnarBodyGrid& body,
                         const TRect& area, int listRight) {
  const int L = area.Left, T = area.Top, R = area.Right, B = area.Bottom;
  AddBorderedCell(title, Rect(L, T, R, T + 200), InvisibleLineFormat());
  AddBorderedCell(foot, Rect(L, B - 200, R, B), InvisibleLineFormat());
  AddBorderedCell(header, Rect(L, T + 200, listRight, T + 500), DefaultLineFormat());
  AddBorderedCell(body, Rect(L, T + 500, listRight, B - 200), DefaultLineFormat());
  body.SetRowHeight(100);
}

void DrawLine(TCanvas& canvas, const TPen& pen, TPoint start, TPoint end) {
  canvas.Pen = pen;
  if (pen.Width > 0) {
    canvas.MoveTo(start.X, start.Y);
    canvas.LineTo(end.X, end.Y);
  }
}

void FillRectWithBrush(TCanvas& canvas, const TBrush& brush, const TRect& r) {
  canvas.Brush = brush;
  canvas.FillRect(r);
}

namespace {
// Later lines cover earlier ones, so the highest order ends on top where borders meet. The stable
// sort leaves equal orders in cell order.
void DrawBorders(TCanvas& canvas, std::vector<const TBorder*>& borders) {
  std::stable_sort(borders.begin(), borders.end(),
                   [](const TBorder* a, const TBorder* b) { return a->DrawOrder < b->DrawOrder; });
  for (const TBorder* b : borders) {
    if (!b->Format()) continue;  // a border without a line format draws nothing
    DrawLine(canvas, b->Format()->GetPen(), b->GetStartPoint(), b->GetEndPoint());
  }
}
}  // namespace

void TRptCustomGrid::PaintCells(TCanvas& canvas, bool printing) {
  const bool picture = Report && Report->Picture.HasGraphic();
  std::vector<const TBorder*> borders;
  for (TCell* c : Cells()) {
    if (c->Floating || (printing && c->NoPrint)) continue;
    // Raises an error for a cell without a background format, so Format() is not null when used
    // below.
    const TBGFormatRecord bg = c->Background().GetFormat();
    const bool white = (ColorToRGB(bg.Color) & 0xFFFFFF) == 0xFFFFFF;
    if (!(white && picture)) FillRectWithBrush(canvas, c->Background().Format()->GetBrush(), c->GetBoundsRect());
    for (int i = 0; i < 4; ++i) borders.push_back(&c->Border(i));
  }
  DrawBorders(canvas, borders);
  // Floating borders form a second batch, so they lie over the other lines whatever their orders.
  borders.clear();
  for (TCell* c : Cells()) {
    if (!c->Floating || (printing && c->NoPrint)) continue;
    for (int i = 0; i < 4; ++i) borders.push_back(&c->Border(i));
  }
  DrawBorders(canvas, borders);
}

// ---------------------------------------------------------------- editing

namespace {
bool Inside(const TCell* c, const TRect& r) {
  return c->Left() >= r.Left && c->Top() >= r.Top && c->Right() <= r.Right && c->Bottom() <= r.Bottom;
}

void RemoveInside(TCellList& list, const TRect& r) {
  // Collected first, because Remove erases from the vector the loop walks.
  std::vector<TCell*> doomed;
  for (TCell* c : list.Cells())
    if (!c->Floating && Inside(c, r)) doomed.push_back(c);
  for (TCell* c : doomed) list.Remove(c);
}
}  // namespace

// With r from 40 to 100 and direction 0, a cell ending at 40 grows to 100, but only if its top and
// bottom lie within r's. OnDeleteRect comes last, so its handler sees the grid after the deletion.
void TRptCustomGrid::DeleteRect(const TRect& r, int direction) {
  Updating(*this, [&] {
    for (TCell* c : Cells()) {
      if (c->Floating) continue;
      const bool withinRows = c->Top() >= r.Top && c->Bottom() <= r.Bottom;
      const bool withinCols = c->Left() >= r.Left && c->Right() <= r.Right;
      switch (direction) {
        case 0:
          if (c->Right() == r.Left && withinRows) c->SetRight(r.Right);
          break;
        case 1:
          if (c->Bottom() == r.Top && withinCols) c->SetBottom(r.Bottom);
          break;
        case 2:
          if (c->Left() == r.Right && withinRows) c->SetLeft(r.Left);
          break;
        case 3:
          if (c->Top() == r.Bottom && withinCols) c->SetTop(r.Top);
          break;
        default:
          break;
      }
    }
    RemoveInside(*this, r);
    if (OnDeleteRect) OnDeleteRect(this, r, direction);
  });
}

// The new cell takes nothing from those it replaces. Its borders get order LineCount + 1, after
// all orders up to LineCount, which is then raised to match.
void TRptCustomGrid::MergeRect(const TRect& r) {
  Updating(*this, [&] {
    RemoveInside(*this, r);
    std::unique_ptr<TCell> c(NewCell());
    {
      TNotifyLock lock(*c);
      c->SetBoundsRect(r);
      c->Background().SetFormat(DefaultBGFormat());
      for (int i = 0; i < 4; ++i) {
        c->Border(i).SetFormat(DefaultLineFormat());
        c->Border(i).DrawOrder = LineCount + 1;
      }
    }
    Add(c.release());
    ++LineCount;
    if (OnMergeRect) OnMergeRect(this, r);
  });
}

// The cut must lie more than 20 from both edges, or nothing happens: a cell from 0 to 100 can be
// cut at 21 to 79. The given cell keeps its right part when keepRight is set, else its left; the
// new cell copies formats and orders but no content.
void TRptCustomGrid::SplitCell(TCell* cell, int x, const TLineFormatRecord& line, bool keepRight) {
  if (!cell || !(std::int64_t(cell->Left()) + 20 < x && x < std::int64_t(cell->Right()) - 20)) return;
  // Raised while the cell has its old bounds, by which HeadCellSplit finds the body column. That
  // column is thus already split when the cuts below report their bounds changes.
  if (OnSplitCell) OnSplitCell(this, cell->GetBoundsRect(), line, keepRight, x);
  std::unique_ptr<TCell> c(NewCell());
  {
    TNotifyLock lock(*c);
    c->SetBoundsRect(cell->GetBoundsRect());
    if (cell->Background().Format()) c->Background().SetFormat(cell->Background().GetFormat());
    for (int i = 0; i < 4; ++i) {
      if (cell->Border(i).Format()) c->Border(i).SetFormat(cell->Border(i).GetFormat());
      c->Border(i).DrawOrder = cell->Border(i).DrawOrder;
    }
  }
  // Both sides of the cut share one order. The given line goes to the left part's right border,
  // and the right part gets the clear format, so only one cell holds the line.
  const std::int32_t n = LineCount + 1;
  if (keepRight) {
    cell->SetLeft(x);
    cell->LeftBorder().SetFormat(ClearLineFormat());
    cell->LeftBorder().DrawOrder = n;
    c->SetRight(x);
    c->RightBorder().SetFormat(line);
    c->RightBorder().DrawOrder = n;
  } else {
    cell->SetRight(x);
    cell->RightBorder().SetFormat(line);
    cell->RightBorder().DrawOrder = n;
    c->SetLeft(x);
    c->LeftBorder().SetFormat(ClearLineFormat());
    c->LeftBorder().DrawOrder = n;
  }
  Add(c.release());
}

void TRptCustomGrid::ApplyPendingBounds() {
  TNotifyLock lock(*this);
  for (TCell* c : Cells()) {
    auto* body = dynamic_cast<TColumnarBodyGridCell*>(c);
    if (!body || !body->HasPending) continue;
    Updating(*body, [&] {
      body->SetLeft(body->PendingLeft);
      body->SetRight(body->PendingRight);
    });
    body->HasPending = 0;
  }
}

// ---------------------------------------------------------------- columnar body

std::unique_ptr<TCell> TColumnarBodyGrid::CreateCell() { return std::make_unique<TColumnarBodyGridCell>(Report); }

void TColumnarBodyGrid::SetRowHeight(std::int32_t value) {
  if (value != rowHeight_) Updating(*this, [&] { rowHeight_ = value; });
}

// The height is taken in 64 bits because the edges may lie further apart than an int can hold, and
// the cap of 2^30 keeps the result in range.
int TColumnarBodyGrid::GetRowCount() const {
  if (rowHeight_ <= 0) return 1;
  const TRect b = GetBoundsRect();
  const std::int64_t n = (std::int64_t(b.Bottom) - b.Top) / rowHeight_;
  return n < 1 ? 1 : static_cast<int>(std::min<std::int64_t>(n, 1 << 30));
}

// The row must be from 0 to GetRowCount() - 1. For 100 to 305 in 4 rows, h is 51 and r is 1: row 0
// runs from 100 to 152, row 1 from 152 to 203, and row 3 ends at 305.
void TColumnarBodyGrid::GetRowBounds(int row, int& top, int& bottom) const {
  const int n = GetRowCount();
  const TRect b = GetBoundsRect();
  const std::int64_t height = std::int64_t(b.Bottom) - b.Top;
  const std::int64_t h = height / n, r = height % n;
  std::int64_t t, bt;
  if (row < r) {
    t = b.Top + row * (h + 1);
    bt = t + h + 1;
  } else {
    t = b.Top + r + row * h;
    bt = t + h;
  }
  top = static_cast<int>(t);
  bottom = static_cast<int>(bt);
}

void TColumnarBodyGrid::HeadCellBoundsChanged(TAbstractGrid*, const TRect& o, const TRect& n) {
  if (Cells().empty()) return;
  const TRect body = GetBoundsRect();
  if (o.Bottom != body.Top || (o.Left == n.Left && o.Right == n.Right)) return;
  TNotifyLock lock(*this);
  for (TCell* c : Cells()) {
    auto* cell = dynamic_cast<TColumnarBodyGridCell*>(c);
    if (!cell) continue;
    // Pending edges stand in for the real ones, so moves add up: once 100 to 110 is stored, a move
    // from 110 to 120 still finds the cell.
    const int l = cell->HasPending ? cell->PendingLeft : cell->Left();
    const int r = cell->HasPending ? cell->PendingRight : cell->Right();
    if (l == o.Left && r == o.Right) {
      cell->PendingLeft = n.Left;
      cell->PendingRight = n.Right;
      cell->HasPending = 1;
      return;
    }
  }
}

// Only a rectangle on the head's bottom edge has columns under it, and only directions 0 and 2
// change widths. The strip spans the body's full height, so each body cell passes DeleteRect's row
// test.
void TColumnarBodyGrid::HeadRectDeleted(TRptCustomGrid* head, const TRect& r, int direction) {
  if (Cells().empty() || !head || head->Cells().empty()) return;
  if (r.Bottom != head->GetBoundsRect().Bottom || (direction != 0 && direction != 2)) return;
  TNotifyLock lock(*this);
  const TRect body = GetBoundsRect();
  DeleteRect(TRect{r.Left, body.Top, r.Right, body.Bottom}, direction);
}

void TColumnarBodyGrid::HeadRectMerged(TRptCustomGrid* head, const TRect& r) {
  if (Cells().empty() || !head || head->Cells().empty()) return;
  if (r.Bottom != head->GetBoundsRect().Bottom) return;
  TNotifyLock lock(*this);
  const TRect body = GetBoundsRect();
  MergeRect(TRect{r.Left, body.Top, r.Right, body.Bottom});
}

// Compares real edges, not pending ones, so ApplyPendingBounds has to run between a width change
// and a split.
void TColumnarBodyGrid::HeadCellSplit(TRptCustomGrid* head, const TRect& cellRect, const TLineFormatRecord& line,
                                      bool keepRight, int x) {
  if (!head || head->Cells().empty() || cellRect.Bottom != head->GetBoundsRect().Bottom) return;
  TNotifyLock lock(*this);
  for (TCell* c : Cells())
    if (c->Left() == cellRect.Left && c->Right() == cellRect.Right) {
      // SplitCell adds to the list this loop walks, so the loop must end here.
      SplitCell(c, x, line, keepRight);
      return;
    }
}

void TColumnarBodyGrid::LoadFromStream(TStream& s) {
  TAbstractGrid::LoadFromStream(s);
  rowHeight_ = s.ReadI32();
  // Zero is accepted, as GetRowCount then gives one row.
  if (rowHeight_ < 0 || rowHeight_ > kMaxReportLength)
    RaiseReportFormatError("表体行高 " + std::to_string(rowHeight_) + " 无效");
}

void TColumnarBodyGrid::SaveToStream(TStream& s) {
  TAbstractGrid::SaveToStream(s);
  s.WriteI32(rowHeight_);
}
