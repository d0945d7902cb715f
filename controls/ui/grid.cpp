/*
 * Lays out, paints and drives a scrolling grid of cells with fixed rows and columns, two scroll
 * bars, two labels beside the horizontal bar and a line edit that opens over the current cell. The
 * shared state is topLeft_ (first scrolled cell), current_ and anchor_ (the two corners of the
 * selection) and state_ (the mouse drag in progress). Painting, hit tests and scrolling start from
 * CalcDrawInfo, a snapshot in pixels that must be taken again once topLeft_ or a size has changed.
 * Keys, mouse and scroll bars end in MoveCurrent, MoveAnchor or MoveTopLeft, which update the
 * bars, repaint and move the editor. The editor remembers the cell it was loaded for, so its text
 * is stored there even after current_ has moved on.
 */
#include "controls/ui/grid.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QFontMetrics>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <algorithm>
#include <cmath>

#include "base/scopeguard.h"
#include "controls/colorpalette.h"
#include "controls/ui/bytelimit.h"
#include "controls/ui/dbedits.h"
#include "gui/qtcanvas.h"

namespace {

// Upper limit for the stored per-column and per-row arrays. ChangeSize tests it just for arrays
// that exist, so a grid whose sizes are all default is not held to it.
constexpr int kMaxCells = 134217725;
// While a selection or a row or column drag is on, TimerTick runs about 16 times a second, so
// scrolling goes on with the mouse held still outside the cells.
constexpr int kTimerMs = 60;

// The setters index their arrays right after the range check, so this has to leave by exception.
[[noreturn]] void GridError(const char* message) { throw EKXInvalidGridOperation(message); }

// TRect excludes its right and bottom edge while QRect::right() is the last pixel inside, so the
// conversion goes through width and height: Left 10, Right 30 gives x 10 and width 20.
QRect ToQRect(const TRect& r) { return QRect(r.Left, r.Top, r.Width(), r.Height()); }

}  // namespace

// ============================================================================ construction

TKXCustomGrid::TKXCustomGrid(TColorPalette& palette, QWidget* parent) : QWidget(parent), palette_(palette) {
  // Qt no longer clears the background before a paint, so PaintTo has to fill the line gaps and
  // the area beyond the last cell as well.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
  // Moves without a pressed button are needed too: they switch to the split cursor over a border
  // that can be dragged.
  setMouseTracking(true);
  const int barExtent = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  hbar_ = new TColoredScrollBar(Qt::Horizontal, palette_, this);
  vbar_ = new TColoredScrollBar(Qt::Vertical, palette_, this);
  hbar_->resize(100, barExtent);
  vbar_->resize(barExtent, 100);
  hbar_->hide();
  vbar_->hide();
  // Both bars report here with an sb:: code and a position; HandleScroll decides what the position
  // means. The bars are children of the grid, so the captured pointer holds as long as they do.
  hbar_->OnScroll = [this](int code, int pos) { HandleScroll(Qt::Horizontal, code, pos); };
  vbar_->OnScroll = [this](int code, int pos) { HandleScroll(Qt::Vertical, code, pos); };
  auto makeLabel = [&]() {
    auto* l = new QLabel(this);
    // The label paints its own Window colour, which is what SetLabelColor changes.
    l->setAutoFillBackground(true);
    l->setFrameStyle(QFrame::NoFrame);
    QFont f(QStringLiteral("宋体"));
    f.setFamilies({QStringLiteral("宋体"), gui::CjkFamily()});
    f.setPointSize(9);
    l->setFont(f);
    l->setGeometry(0, 0, 50, barExtent);
    l->hide();
    return l;
  };
  label1_ = makeLabel();
  label2_ = makeLabel();
  SetLabelColor(labelColor_);
  timer_.setInterval(kTimerMs);
  connect(&timer_, &QTimer::timeout, this, [this] { TimerTick(); });
  // Scroll bars as asked for (always both in this system).
  vbar_->setVisible(scrollBars_ == TScrollStyle::Vertical || scrollBars_ == TScrollStyle::Both);
  hbar_->setVisible(scrollBars_ == TScrollStyle::Horizontal || scrollBars_ == TScrollStyle::Both);
  // The labels share the strip of the horizontal bar and come and go with it. isVisibleTo(this)
  // answers for the bar itself even while the grid is not on screen yet, where isVisible() would
  // be false.
  label1_->setVisible(hbar_->isVisibleTo(this));
  label2_->setVisible(hbar_->isVisibleTo(this));
  resize(colCount_ * defaultColWidth_, rowCount_ * defaultRowHeight_);
  ResetPosition();
  LayoutChildren();
}

TKXCustomGrid::~TKXCustomGrid() = default;

void TKXCustomGrid::ApplyColorPalette() {
  hbar_->ApplyColorPalette();
  vbar_->ApplyColorPalette();
}

bool TKXCustomGrid::event(QEvent* e) {
  // The scheme change arrives as a custom event. The bars hold their own colours and are refreshed
  // first, then the grid repaints.
  if (e->type() == static_cast<QEvent::Type>(kColorSchemeChangedEvent)) {
    ApplyColorPalette();
    update();
    return true;
  }
  if (e->type() == QEvent::ShortcutOverride) {
    // The grid claims Enter from dialog handling while editing.
    auto* k = static_cast<QKeyEvent*>(e);
    // Accepting a ShortcutOverride makes Qt deliver the key as an ordinary key press instead of a
    // shortcut. The test is for the go::Editing option, not for an open editor, because Enter is
    // also what opens it.
    if ((options_ & go::Editing) && (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter)) {
      e->accept();
      return true;
    }
  }
  return QWidget::event(e);
}

// Returning false makes QWidget::event pass Tab on to keyPressEvent, and from there through
// GridKeyDown to NextTabStop.
bool TKXCustomGrid::focusNextPrevChild(bool next) {
  // Tab moves between cells when goTabs is on and rows are not selected whole.
  if ((options_ & go::Tabs) && !(options_ & go::RowSelect)) return false;
  return QWidget::focusNextPrevChild(next);
}

// ============================================================================ layout

int TKXCustomGrid::GridClientWidth() const {
  // The x coordinate where the cells must stop, not the room left for them: CalcAxis compares it
  // with positions that already include CellsLeft(). A grid 400 wide with a border of 2 and a bar
  // of 17 gives 381.
  return width() - BorderWidth() - (vbar_->isVisibleTo(this) ? vbar_->width() : 0);
}

int TKXCustomGrid::GridClientHeight() const {
  return height() - BorderWidth() - (hbar_->isVisibleTo(this) ? hbar_->height() : 0);
}

// Places the vertical bar at the right and, in the strip at the bottom, label one, label two and
// the horizontal bar. With an inner width of 400, a vertical bar of 17 and labels of 50 and 30,
// the horizontal bar starts at 80 and is 303 wide. The max(0, ...) keeps a very small grid from
// giving negative sizes.
void TKXCustomGrid::LayoutChildren() {
  // Inside the border.
  const int w = width() - BorderWidth(), h = height() - BorderWidth();
  const int rt = CellsTop(), rl = CellsLeft();
  const bool hb = hbar_->isVisibleTo(this), vb = vbar_->isVisibleTo(this);
  if (vb) vbar_->setGeometry(w - vbar_->width(), rt, vbar_->width(), std::max(0, h - rt - (hb ? hbar_->height() : 0)));
  if (hb) {
    const int bh = hbar_->height();
    label1_->setGeometry(rl, h - bh, labelWidth_, bh);
    label2_->setGeometry(rl + labelWidth_, h - bh, label2Width_, bh);
    hbar_->setGeometry(rl + labelWidth_ + label2Width_, h - bh,
                       std::max(0, (w - (vb ? vbar_->width() : 0)) - rl - labelWidth_ - label2Width_), bh);
  }
  // The square where the two bars meet belongs to neither. PaintTo fills it, and an empty
  // rectangle tells it there is none.
  corner_ = vb && hb ? Rect(w - vbar_->width(), h - hbar_->height(), w, h) : TRect{};
}

void TKXCustomGrid::resizeEvent(QResizeEvent*) {
  // The old corner has to be invalidated before LayoutChildren overwrites corner_, or its pixels
  // would stay behind when the grid grows.
  if (!corner_.IsEmpty()) update(ToQRect(corner_));
  LayoutChildren();
  if (VirtualView) update();
  // Comes after the layout, and may pull topLeft_ back when the larger area shows more cells than
  // are left below or to the right.
  UpdateScrollRange();
  if (editor_ && editor_->isVisible()) UpdateEdit();
}

// UpdateScrollRange returns at once for a hidden grid, so changes made before the first show reach
// the bars here.
void TKXCustomGrid::showEvent(QShowEvent*) { UpdateScrollRange(); }

void TKXCustomGrid::SetLabelWidth(int w) {
  if (w == labelWidth_) return;
  labelWidth_ = w;
  LayoutChildren();
}

void TKXCustomGrid::SetLabel2Width(int w) {
  if (w == label2Width_) return;
  label2Width_ = w;
  LayoutChildren();
}

std::string TKXCustomGrid::LabelText() const { return label1_->text().toStdString(); }
std::string TKXCustomGrid::Label2Text() const { return label2_->text().toStdString(); }

void TKXCustomGrid::SetLabelText(const std::string& text) {
  label1_->setText(QString::fromStdString(text));
  // The label is made as wide as its text plus 20 pixels, so a width set by hand before is lost: a
  // text of 60 pixels gives 80. LayoutChildren then moves the bar along.
  SetLabelWidth(QFontMetrics(label1_->font()).horizontalAdvance(label1_->text()) + 20);
}

void TKXCustomGrid::SetLabel2Text(const std::string& text) {
  label2_->setText(QString::fromStdString(text));
  SetLabel2Width(QFontMetrics(label2_->font()).horizontalAdvance(label2_->text()) + 20);
}

void TKXCustomGrid::SetLabelHint(const std::string& hint) { label1_->setToolTip(QString::fromStdString(hint)); }
void TKXCustomGrid::SetLabel2Hint(const std::string& hint) { label2_->setToolTip(QString::fromStdString(hint)); }

void TKXCustomGrid::SetLabelColor(TColor c) {
  labelColor_ = c;
  for (QLabel* l : {label1_, label2_}) {
    QPalette p = l->palette();
    p.setColor(QPalette::Window, gui::ToQColor(c));
    l->setPalette(p);
  }
}

// ============================================================================ draw info

void TKXCustomGrid::CalcAxis(TGridAxisDrawInfo& a, int reserved, int fixedCount, int firstCell, int cellCount,
                             int extent, bool anyLine, std::function<int(int)> extentOf) {
  // Line room is kept on the axis as soon as either the fixed or the scrolled cells show lines, so
  // both parts use one spacing and cells stay in step. PaintLines hides the lines that are
  // switched off.
  a.EffectiveLineWidth = anyLine ? gridLineWidth_ : 0;
  a.Reserved = reserved;
  a.FixedBoundary = reserved;
  // The fixed cells are counted in full, whatever the extent. Their end is where the scrolled
  // cells begin on screen.
  for (int i = 0; i < fixedCount; ++i) a.FixedBoundary += extentOf(i) + a.EffectiveLineWidth;
  a.GridExtent = extent;
  a.FixedCellCount = fixedCount;
  a.FirstGridCell = firstCell;
  a.GridCellCount = cellCount;
  // extentOf is moved away here, after the loop over the fixed cells has used it. Code below this
  // point must call a.GetExtent.
  a.GetExtent = std::move(extentOf);
  // Starts at the first cell even if that one does not fit, so page steps and visible counts based
  // on it never fall below the first scrolled cell.
  a.LastFullVisibleCell = firstCell;
  a.FullVisBoundary = a.FixedBoundary;
  a.GridBoundary = a.FixedBoundary;
  int boundary = a.FixedBoundary;
  for (int i = firstCell; i < cellCount; ++i) {
    boundary += a.GetExtent(i) + a.EffectiveLineWidth;
    // The line behind the last cell may lie outside. With the fixed part ending at 21, cells of
    // 50, lines of 1 and an extent of 173, the cells end at 72, 123 and 174; 174 is not above 173
    // + 1, so the third counts as fully visible. A fourth would end at 225, which cuts the grid
    // boundary at 173.
    if (boundary > a.GridExtent + a.EffectiveLineWidth) {
      a.GridBoundary = a.GridExtent;
      return;
    }
    a.LastFullVisibleCell = i;
    a.FullVisBoundary = boundary;
  }
  a.GridBoundary = boundary;
}

// A snapshot of both axes. The boundaries and first cells are frozen, while GetExtent reads the
// live widths and heights through this, so an old snapshot mixed with new sizes gives wrong
// positions.
TGridDrawInfo TKXCustomGrid::CalcDrawInfo() {
  TGridDrawInfo info;
  CalcAxis(info.Horz, CellsLeft(), fixedCols_, topLeft_.X, colCount_, GridClientWidth(),
           (options_ & (go::FixedVertLine | go::VertLine)) != 0, [this](int i) { return ColWidths(i); });
  CalcAxis(info.Vert, CellsTop(), fixedRows_, topLeft_.Y, rowCount_, GridClientHeight(),
           (options_ & (go::FixedHorzLine | go::HorzLine)) != 0, [this](int i) { return RowHeights(i); });
  return info;
}

TGridCoord TKXCustomGrid::CalcCoordFromPoint(int x, int y, const TGridDrawInfo& info) {
  // Finds the cell on one axis by adding up extents. The gap behind a cell counts as part of that
  // cell: with the fixed part ending at 21, cells of 50 and lines of 1, the first scrolled cell
  // takes 21 to 71. Before the reserved part or behind the last cell the result is -1.
  auto calc = [](const TGridAxisDrawInfo& a, int n) -> int {
    if (n < a.Reserved) return -1;
    if (n < a.FixedBoundary) {
      int start = a.Reserved;
      for (int i = 0; i < a.FixedCellCount; ++i) {
        start += a.GetExtent(i) + a.EffectiveLineWidth;
        if (n < start) return i;
      }
      return -1;
    }
    int start = a.FixedBoundary;
    for (int i = a.FirstGridCell; i < a.GridCellCount; ++i) {
      start += a.GetExtent(i) + a.EffectiveLineWidth;
      if (n < start) return i;
    }
    return -1;
  };
  TGridCoord c{calc(info.Horz, x), calc(info.Vert, y)};
  // A miss on one axis makes the whole point a miss, so callers never see a valid column with an
  // invalid row.
  if (c.X < 0 || c.Y < 0) return TGridCoord{-1, -1};
  return c;
}

TGridCoord TKXCustomGrid::MouseCoord(int x, int y) {
  const TGridDrawInfo info = CalcDrawInfo();
  return CalcCoordFromPoint(x, y, info);
}

// Gives the pixel where cell n starts. It returns 0 for a scrolled cell before the first shown one
// and for a cell that starts beyond the extent. With nothing reserved, 0 is also the true place of
// cell 0, so the value alone does not tell the two apart.
int TKXCustomGrid::AxisCoord(const TGridAxisDrawInfo& a, int n) {
  int result = 0;
  int start;
  if (n < a.FixedCellCount) {
    result = a.Reserved;
    start = 0;
  } else {
    if (n >= a.FirstGridCell) result = a.FixedBoundary;
    start = a.FirstGridCell;
  }
  for (int i = start; i < n; ++i) {
    result += a.GetExtent(i) + a.EffectiveLineWidth;
    if (result > a.GridExtent) return 0;
  }
  return result;
}

TRect TKXCustomGrid::BoxRect(int left, int top, int right, int bottom) {
  const TGridDrawInfo info = CalcDrawInfo();
  // Turns one side of a cell range into pixels, cut to what is shown. False means that the range
  // lies wholly among the cells scrolled away behind the fixed ones.
  auto axis = [&](const TGridAxisDrawInfo& a, int lo, int hi, int& from, int& to) -> bool {
    if (lo > hi) std::swap(lo, hi);
    // A range that begins among the scrolled-away cells is shortened to the first shown one. With
    // one fixed column and column 5 first, columns 2 to 7 become 5 to 7, and columns 2 to 4 give
    // nothing.
    if (lo >= a.FixedCellCount && lo < a.FirstGridCell) {
      if (hi < a.FirstGridCell) return false;
      lo = a.FirstGridCell;
    }
    // Beyond the last full cell one more may be partly visible, so the range is allowed to reach
    // it. If that cell starts past the extent, AxisCoord gives 0 and the range steps back again.
    if (hi > a.LastFullVisibleCell) {
      hi = a.LastFullVisibleCell;
      if (hi < a.GridCellCount - 1) ++hi;
      if (AxisCoord(a, hi) == 0 && hi > lo) --hi;
    }
    from = AxisCoord(a, lo);
    int end = AxisCoord(a, hi);
    if (end == 0)
      end = from + a.GetExtent(lo);
    else
      end += a.GetExtent(hi);
    // A partly visible last cell is cut at the edge, so neither repaints nor the editor reach
    // under the scroll bar.
    if (end > a.GridExtent) end = a.GridExtent;
    to = end;
    return true;
  };
  int l = 0, r = 0, t = 0, b = 0;
  if (!axis(info.Horz, left, right, l, r) || !axis(info.Vert, top, bottom, t, b)) return TRect{};
  return Rect(l, t, r, b);
}

// The cell without the line behind it. It is empty for a cell scrolled away to the left or top,
// which is the sign for the editor to hide.
TRect TKXCustomGrid::CellRect(int col, int row) { return BoxRect(col, row, col, row); }

TGridCoord TKXCustomGrid::CalcMaxTopLeft(const TGridCoord& cell, const TGridDrawInfo& info) {
  // Walks back from the given cell and finds the earliest first cell that still leaves it fully
  // visible. For the last cell of the grid this is the furthest the view may scroll. With an
  // extent of 173, the fixed part ending at 21, cells of 50 and lines of 1, start 9 leaves 174,
  // 123, 72 and 21 in turn, so cells 9, 8 and 7 fit and the result is 7.
  auto calc = [](const TGridAxisDrawInfo& a, int start) {
    int result = start;
    int line = a.GridExtent + a.EffectiveLineWidth;
    for (int i = start; i >= a.FixedCellCount; --i) {
      const int extent = a.GetExtent(i);
      if (extent > 0) {
        line -= extent + a.EffectiveLineWidth;
        if (line < a.FixedBoundary) {
          // Cells of size 0 are stepped over. If the start cell is itself hidden and nothing
          // before it fits, the first cell with a size is taken, so the view does not begin at an
          // invisible one.
          if (result == start && a.GetExtent(start) <= 0) result = i;
          break;
        }
        result = i;
      }
    }
    return result;
  };
  return TGridCoord{calc(info.Horz, cell.X), calc(info.Vert, cell.Y)};
}

// Cell indexes with all four sides included, whichever way the selection was drawn. With
// go::RowSelect the anchor sits in the last column, which is what makes the rectangle span the
// row.
TRect TKXCustomGrid::Selection() const {
  return Rect(std::min(current_.X, anchor_.X), std::min(current_.Y, anchor_.Y), std::max(current_.X, anchor_.X),
              std::max(current_.Y, anchor_.Y));
}

int TKXCustomGrid::VisibleRowCount() {
  const TGridDrawInfo info = CalcDrawInfo();
  return info.Vert.LastFullVisibleCell - topLeft_.Y + 1;
}

int TKXCustomGrid::VisibleColCount() {
  const TGridDrawInfo info = CalcDrawInfo();
  return info.Horz.LastFullVisibleCell - topLeft_.X + 1;
}

// ============================================================================ properties

int TKXCustomGrid::ColWidths(int index) const {
  // An empty array means that no width has been set singly. Indexes out of range get the default
  // too, and PaintLines relies on it when it asks for the cell behind the last one.
  if (colWidths_.empty() || index < 0 || index >= static_cast<int>(colWidths_.size())) return defaultColWidth_;
  return colWidths_[static_cast<std::size_t>(index)];
}

int TKXCustomGrid::RowHeights(int index) const {
  if (rowHeights_.empty() || index < 0 || index >= static_cast<int>(rowHeights_.size())) return defaultRowHeight_;
  return rowHeights_[static_cast<std::size_t>(index)];
}

bool TKXCustomGrid::TabStops(int index) const {
  if (tabStops_.empty() || index < 0 || index >= static_cast<int>(tabStops_.size())) return true;
  return tabStops_[static_cast<std::size_t>(index)] != 0;
}

void TKXCustomGrid::SetColWidths(int index, int value) {
  // The first single width fills the array with copies of the default. From then on every column
  // has its own entry, and ChangeSize and MoveColumn have to keep the array in step.
  if (colWidths_.empty()) colWidths_.assign(static_cast<std::size_t>(colCount_), defaultColWidth_);
  if (index < 0 || index >= colCount_) GridError(grid::kMsgIndexOutOfRange);
  // An unchanged width ends here, without a repaint or the ColWidthsChanged call.
  if (colWidths_[static_cast<std::size_t>(index)] == value) return;
  update();
  colWidths_[static_cast<std::size_t>(index)] = value;
  ColWidthsChanged();
}

void TKXCustomGrid::SetRowHeights(int index, int value) {
  if (rowHeights_.empty()) rowHeights_.assign(static_cast<std::size_t>(rowCount_), defaultRowHeight_);
  if (index < 0 || index >= rowCount_) GridError(grid::kMsgIndexOutOfRange);
  if (rowHeights_[static_cast<std::size_t>(index)] == value) return;
  update();
  rowHeights_[static_cast<std::size_t>(index)] = value;
  RowHeightsChanged();
}

void TKXCustomGrid::SetTabStops(int index, bool value) {
  if (tabStops_.empty()) tabStops_.assign(static_cast<std::size_t>(colCount_), 1);
  if (index < 0 || index >= colCount_) GridError(grid::kMsgIndexOutOfRange);
  tabStops_[static_cast<std::size_t>(index)] = value ? 1 : 0;
}

void TKXCustomGrid::SetDefaultRowHeight(int value) {
  // Drops the heights set singly, also those made by dragging, so every row takes the new default.
  rowHeights_.clear();
  defaultRowHeight_ = value;
  RowHeightsChanged();
  update();
}

void TKXCustomGrid::SetColCount(int value) {
  if (value < 1) value = 1;
  if (value == colCount_) return;
  // At least one column must stay scrollable, so the fixed count shrinks before the size changes:
  // going down to 3 columns with 3 fixed leaves 2 fixed.
  if (fixedCols_ >= value) fixedCols_ = value - 1;
  ChangeSize(value, rowCount_);
  if (options_ & go::RowSelect) {
    // ChangeSize pulls the anchor in when columns go, but does not push it out when columns are
    // added. A selected row has to reach the new last column.
    anchor_.X = colCount_ - 1;
    update();
  }
}

void TKXCustomGrid::SetRowCount(int value) {
  if (value < 1) value = 1;
  if (value == rowCount_) return;
  if (fixedRows_ >= value) fixedRows_ = value - 1;
  ChangeSize(colCount_, value);
}

void TKXCustomGrid::SetFixedCols(int value) {
  if (value == fixedCols_) return;
  if (value < 0) GridError(grid::kMsgIndexOutOfRange);
  // Equal to the column count is refused as well, since ResetPosition puts the current cell into
  // the first column that is not fixed.
  if (value >= colCount_) GridError(grid::kMsgFixedCols);
  fixedCols_ = value;
  ResetPosition();
  update();
}

void TKXCustomGrid::SetFixedRows(int value) {
  if (value == fixedRows_) return;
  if (value < 0) GridError(grid::kMsgIndexOutOfRange);
  if (value >= rowCount_) GridError(grid::kMsgFixedRows);
  fixedRows_ = value;
  ResetPosition();
  update();
}

// Puts the view, the current cell and the anchor on the first scrolled cell, without asking
// SelectCell and without events. Repainting is left to the caller.
void TKXCustomGrid::ResetPosition() {
  topLeft_ = TGridCoord{fixedCols_, fixedRows_};
  current_ = topLeft_;
  anchor_ = current_;
  if (options_ & go::RowSelect) anchor_.X = colCount_ - 1;
}

void TKXCustomGrid::SetColor(TColor c) {
  color_ = c;
  update();
}
void TKXCustomGrid::SetFixedColor(TColor c) {
  fixedColor_ = c;
  update();
}
void TKXCustomGrid::SetGridLineColor(TColor c) {
  gridLineColor_ = c;
  update();
}
void TKXCustomGrid::SetFixedLineColor(TColor c) {
  fixedLineColor_ = c;
  update();
}
void TKXCustomGrid::SetGridLineStyle(TPenStyle s) {
  gridLineStyle_ = s;
  update();
}
void TKXCustomGrid::SetSoftEdge(bool v) {
  softEdge_ = v;
  update();
}
void TKXCustomGrid::SetMoveLineWidth(int v) {
  moveLineWidth_ = v;
  update();
}

void TKXCustomGrid::SetBorderStyle(TBorderStyle value) {
  if (value == borderStyle_) return;
  borderStyle_ = value;
  // The cells, the bars and what descendants place inside move with the border.
  QResizeEvent e(size(), size());
  // Sent as an event with the size unchanged, so that the work of resizeEvent is done before the
  // call returns.
  QCoreApplication::sendEvent(this, &e);
  update();
}

void TKXCustomGrid::SetCol(int value) {
  // Goes through FocusCell, so setting the column from code also updates the editor and fires
  // OnClick.
  if (value != current_.X) FocusCell(value, current_.Y, true);
}

void TKXCustomGrid::SetRow(int value) {
  if (value != current_.Y) FocusCell(current_.X, value, true);
}

void TKXCustomGrid::SetTopRow(int value) {
  // The value goes to MoveTopLeft as it is. The caller has to keep it between the fixed rows and
  // the last possible first row.
  if (value != topLeft_.Y) MoveTopLeft(topLeft_.X, value);
}

void TKXCustomGrid::SetLeftCol(int value) {
  if (value != topLeft_.X) MoveTopLeft(value, topLeft_.Y);
}

void TKXCustomGrid::SetOptions(TGridOptions value) {
  // Rows selected whole and an editor that stays open exclude each other; go::RowSelect wins. This
  // comes before the comparison so that asking for both twice does not count as a change.
  if (value & go::RowSelect) value = static_cast<TGridOptions>(value & ~go::AlwaysShowEditor);
  if (value == options_) return;
  options_ = value;
  // An editor that is already open is left alone here. Otherwise the new options decide whether
  // one has to appear.
  if (!editorMode_) {
    if (options_ & go::AlwaysShowEditor)
      ShowEditor();
    else
      HideEditor();
  }
  // Moving to the same cell again is enough to stretch the anchor to the last column. The view
  // does not scroll for it.
  if (options_ & go::RowSelect) MoveCurrent(current_.X, current_.Y, true, false);
  update();
}

void TKXCustomGrid::SetEditorMode(bool value) {
  if (!value) {
    HideEditor();
    return;
  }
  ShowEditor();
  if (editor_) {
    // Loading may have selected the whole text. Here the caret goes to the end with nothing
    // selected, so typing adds to the text instead of replacing it.
    editor_->deselect();
    editor_->setCursorPosition(static_cast<int>(editor_->text().size()));
  }
}

// ============================================================================ size changes

void TKXCustomGrid::ChangeSize(int newColCount, int newRowCount) {
  const int oldCols = colCount_, oldRows = rowCount_;
  const TGridCoord oldTopLeft = topLeft_;
  // Taken before the sizes change. Afterwards just its last visible cells are used, because its
  // GetExtent would already read the new sizes.
  const TGridDrawInfo oldInfo = CalcDrawInfo();
  auto resize = [](auto& array, int oldSize, int newSize, auto fill) {
    // An array that was never filled stays empty, since the default size answers for it at any
    // count.
    if (array.empty()) return;
    if (newSize > kMaxCells) GridError(grid::kMsgTooLarge);
    if (newSize < 0) GridError(grid::kMsgTooManyDeleted);
    (void)oldSize;
    array.resize(static_cast<std::size_t>(newSize), fill);
  };
  auto apply = [&](int cols, int rows) {
    colCount_ = cols;
    rowCount_ = rows;
    if (fixedCols_ > cols) fixedCols_ = cols;
    if (fixedRows_ > rows) fixedRows_ = rows;
    resize(colWidths_, oldCols, cols, defaultColWidth_);
    resize(tabStops_, oldCols, cols, static_cast<char>(1));
    resize(rowHeights_, oldRows, rows, defaultRowHeight_);
  };
  {
    // The old sizes were valid and fit in what the arrays hold already: going back to
    // them neither fails nor allocates.
    TScopeFail restore([&] { apply(oldCols, oldRows); });
    // The counts are written first and the arrays one by one, so an exception half way would leave
    // them with different lengths. The guard above covers exactly this call.
    apply(newColCount, newRowCount);
  }
  // Keep the current cell and the anchor inside.
  if (current_.X >= colCount_ || current_.Y >= rowCount_) {
    // When the current cell falls outside, the selection shrinks to the one cell left at the edge.
    // An anchor that alone lies outside is just pulled in below.
    current_.X = std::min(current_.X, colCount_ - 1);
    current_.Y = std::min(current_.Y, rowCount_ - 1);
    anchor_ = current_;
  }
  anchor_.X = std::min(anchor_.X, colCount_ - 1);
  anchor_.Y = std::min(anchor_.Y, rowCount_ - 1);
  if (topLeft_.X >= colCount_) topLeft_.X = std::max(fixedCols_, colCount_ - 1);
  if (topLeft_.Y >= rowCount_) topLeft_.Y = std::max(fixedRows_, rowCount_ - 1);
  // If the view kept its place, the cells before the last one visible in both states look the
  // same, so two strips are repainted: from that column to the right and from that row down.
  // Otherwise the whole grid is.
  if (VirtualView || !(topLeft_ == oldTopLeft)) {
    update();
  } else {
    const TGridDrawInfo info = CalcDrawInfo();
    const int fromCol = std::min(oldInfo.Horz.LastFullVisibleCell, info.Horz.LastFullVisibleCell);
    const TRect cr = CellRect(fromCol, 0);
    update(QRect(cr.Left, 0, width() - cr.Left, height()));
    const int fromRow = std::min(oldInfo.Vert.LastFullVisibleCell, info.Vert.LastFullVisibleCell);
    const TRect rr = CellRect(0, fromRow);
    update(QRect(0, rr.Top, width(), height() - rr.Top));
  }
  // Needs the new counts and the corrected topLeft_. SizeChanged comes last, so descendants see a
  // consistent grid.
  UpdateScrollRange();
  SizeChanged(oldCols, oldRows);
}

void TKXCustomGrid::DeleteColumn(int index) {
  // Moving the column to the end first lets MoveColumn carry widths, tab stops, selection and
  // ColumnMoved along: deleting 1 from A B C D gives A C D B, then A C D. An index out of range
  // throws before anything is lost, and the last remaining column stays, since SetColCount does
  // not go below 1.
  MoveColumn(index, colCount_ - 1);
  SetColCount(colCount_ - 1);
}

void TKXCustomGrid::DeleteRow(int index) {
  MoveRow(index, rowCount_ - 1);
  SetRowCount(rowCount_ - 1);
}

namespace {
// Takes the entry out and puts it back at index to, which is its final place in both directions:
// moving 0 to 2 in a b c d gives b c a d. An array that was never filled is left empty.
template <class V>
void MoveEntry(V& v, int from, int to) {
  if (v.empty() || from < 0 || to < 0 || from >= static_cast<int>(v.size()) || to >= static_cast<int>(v.size())) return;
  auto x = v[static_cast<std::size_t>(from)];
  v.erase(v.begin() + from);
  v.insert(v.begin() + to, x);
}
// Tells where an index ends up after the same move. Moving 1 to 3 sends 1 to 3, 2 to 1 and 3 to 2;
// moving 3 to 1 sends 3 to 1, 1 to 2 and 2 to 3. Indexes outside that span keep their place.
int Shifted(int index, int from, int to) {
  if (index == from) return to;
  const int lo = std::min(from, to), hi = std::max(from, to);
  if (index < lo || index > hi) return index;
  return from < to ? index - 1 : index + 1;
}
}  // namespace

void TKXCustomGrid::MoveColumn(int from, int to) {
  if (from == to) return;
  if (from < 0 || from >= colCount_ || to < 0 || to >= colCount_) GridError(grid::kMsgIndexOutOfRange);
  const bool hadArray = !colWidths_.empty();
  MoveEntry(colWidths_, from, to);
  MoveEntry(tabStops_, from, to);
  current_.X = Shifted(current_.X, from, to);
  anchor_.X = Shifted(anchor_.X, from, to);
  // The loaded editor follows its column, so its text is still stored in the right cell. This must
  // come before UpdateEdit, which compares the editor's cell with the current one and would
  // otherwise store and reload.
  if (editor_ && editor_->col_ >= 0) editor_->col_ = Shifted(editor_->col_, from, to);
  InvalidateRect(Rect(std::min(from, to), 0, std::max(from, to), VisibleRowCount()));
  // Called when widths, tab stops, selection and editor already use the new order, so descendants
  // move their own data to match.
  ColumnMoved(from, to);
  if (hadArray) ColWidthsChanged();
  UpdateEdit();
}

void TKXCustomGrid::MoveRow(int from, int to) {
  if (from < 0 || from >= rowCount_ || to < 0 || to >= rowCount_) GridError(grid::kMsgIndexOutOfRange);
  const bool hadArray = !rowHeights_.empty();
  MoveEntry(rowHeights_, from, to);
  current_.Y = Shifted(current_.Y, from, to);
  anchor_.Y = Shifted(anchor_.Y, from, to);
  // As with columns, the editor's remembered row moves along before UpdateEdit looks at it.
  if (editor_ && editor_->row_ >= 0) editor_->row_ = Shifted(editor_->row_, from, to);
  RowMoved(from, to);
  if (hadArray) RowHeightsChanged();
  UpdateEdit();
}

void TKXCustomGrid::TopLeftChanged() {
  // The pixels are scrolled by TopLeftMoved, but the editor is a widget of its own and has to be
  // put back over its cell.
  if (editorMode_ && editor_ && editor_->Loaded()) editor_->Move(CellRect(current_.X, current_.Y));
}

void TKXCustomGrid::ColWidthsChanged() {
  UpdateScrollRange();
  UpdateEdit();
}

void TKXCustomGrid::RowHeightsChanged() {
  UpdateScrollRange();
  UpdateEdit();
}

// ============================================================================ repainting

void TKXCustomGrid::InvalidateScreenRect(const TRect& r, bool) {
  if (!r.IsEmpty()) update(ToQRect(r));
}

void TKXCustomGrid::InvalidateCell(int col, int row) { InvalidateRect(Rect(col, row, col, row)); }

void TKXCustomGrid::InvalidateCol(int col) { InvalidateRect(Rect(col, 0, col, rowCount_ - 1)); }

void TKXCustomGrid::InvalidateRow(int row) { InvalidateRect(Rect(0, row, colCount_ - 1, row)); }

void TKXCustomGrid::InvalidateRect(const TRect& cells) {
  // Without a window there is nothing to repaint; the first show paints everything. This also
  // saves working out the rectangle.
  if (!isVisible() && !testAttribute(Qt::WA_WState_Created)) return;
  InvalidateScreenRect(BoxRect(cells.Left, cells.Top, cells.Right, cells.Bottom));
}

// Covers the cells but leaves out the scroll bars, the labels and the corner.
void TKXCustomGrid::InvalidateGrid() { update(0, 0, GridClientWidth(), GridClientHeight()); }

void TKXCustomGrid::SelectionMoved(const TRect& oldSel) {
  // Both selections are converted at the present scroll position. That fits the old one too,
  // because its highlighted pixels have already been moved by TopLeftMoved.
  const TRect a = BoxRect(oldSel.Left, oldSel.Top, oldSel.Right, oldSel.Bottom);
  const TRect s = Selection();
  const TRect b = BoxRect(s.Left, s.Top, s.Right, s.Bottom);
  // The parts covered by only one of them; the union is enough for painting.
  if (a == b) return;
  InvalidateScreenRect(a);
  InvalidateScreenRect(b);
}

// ============================================================================ moving

void TKXCustomGrid::MoveCurrent(int col, int row, bool moveAnchor, bool show) {
  if (col < 0 || row < 0 || col >= colCount_ || row >= rowCount_) GridError(grid::kMsgIndexOutOfRange);
  // SelectCell may refuse. Then nothing at all has changed, and the caller is not told.
  if (!SelectCell(col, row)) return;
  const TRect oldSel = Selection();
  const TGridCoord oldCurrent = current_;
  current_ = TGridCoord{col, row};
  // current_ has already changed, but the editor still holds its own column and row, so closing it
  // stores the text in the cell that was left.
  if (!(options_ & go::AlwaysShowEditor)) HideEditor();
  // Without go::RangeSelect the anchor follows even when the caller asked to keep it, so the
  // selection stays one cell or one row.
  if (moveAnchor || !(options_ & go::RangeSelect)) {
    anchor_ = current_;
    if (options_ & go::RowSelect) anchor_.X = colCount_ - 1;
  }
  // With whole rows the column asked for is dropped: the current cell sits in the first shown
  // column and the anchor in the last one.
  if (options_ & go::RowSelect) current_.X = topLeft_.X;
  // Scrolling comes before the repaint requests, since those turn cells into pixels of the new
  // view.
  if (show) ClampInView(current_);
  SelectionMoved(oldSel);
  // The focus frame moves from the old cell to the new one. SelectionMoved may not cover this, as
  // it does nothing when the two selection rectangles are equal.
  InvalidateCell(oldCurrent.X, oldCurrent.Y);
  InvalidateCell(current_.X, current_.Y);
}

void TKXCustomGrid::MoveAnchor(const TGridCoord& cell) {
  // A selection is stretched when ranges are allowed and editing is off. Otherwise dragging simply
  // takes the current cell along.
  if ((options_ & go::RangeSelect) && !(options_ & go::Editing)) {
    const TRect oldSel = Selection();
    anchor_ = cell;
    if (options_ & go::RowSelect) anchor_.X = colCount_ - 1;
    ClampInView(cell);
    SelectionMoved(oldSel);
  } else {
    MoveCurrent(cell.X, cell.Y, true, true);
  }
}

// Every move that counts as a choice by the user or by the Col and Row setters comes through here,
// so OnClick fires for keys and the wheel as well as for a changed property.
void TKXCustomGrid::FocusCell(int col, int row, bool moveAnchor) {
  MoveCurrent(col, row, moveAnchor, true);
  UpdateEdit();
  if (OnClick) OnClick();
}

void TKXCustomGrid::ClampInView(const TGridCoord& cell) {
  // A grid that is not shown and has no width yet has no view to scroll in.
  if (!isVisible() && width() <= 0) return;
  const TGridDrawInfo info = CalcDrawInfo();
  const TGridCoord maxTopLeft = CalcMaxTopLeft(cell, info);
  TGridCoord tl = topLeft_;
  if (cell.X >= fixedCols_) {
    // A cell before the view becomes the first one shown; a cell behind it is brought in with the
    // smallest scroll. With three columns fitting and 1 to 3 shown, asking for 5 makes 3 the first
    // column, so 3 to 5 are seen. Each axis is decided alone, and a fixed cell does not scroll its
    // axis.
    if (cell.X < topLeft_.X)
      tl.X = cell.X;
    else if (cell.X > info.Horz.LastFullVisibleCell)
      tl.X = maxTopLeft.X;
  }
  if (cell.Y >= fixedRows_) {
    if (cell.Y < topLeft_.Y)
      tl.Y = cell.Y;
    else if (cell.Y > info.Vert.LastFullVisibleCell)
      tl.Y = maxTopLeft.Y;
  }
  MoveTopLeft(tl.X, tl.Y);
}

void TKXCustomGrid::MoveTopLeft(int col, int row) {
  if (col == topLeft_.X && row == topLeft_.Y) return;
  const TGridCoord old = topLeft_;
  // Takes the cell unchecked. ScrollAxis and GridKeyDown clamp their values before they call.
  topLeft_ = TGridCoord{col, row};
  TopLeftMoved(old);
}

void TKXCustomGrid::TopLeftMoved(const TGridCoord& old) {
  // The bars follow first. The snapshot taken next already describes the new view, which is what
  // the scroll rectangles need.
  UpdateScrollPos();
  const TGridDrawInfo info = CalcDrawInfo();
  // Adds up how far the pixels have to move, negative when the view goes forward: from column 1 to
  // 3 with cells of 50 and lines of 1 gives -102. False means that the distance exceeds the
  // scrolled area, so no old pixel could be used again.
  auto distance = [](const TGridAxisDrawInfo& a, int from, int to, int& amount) -> bool {
    const int lo = std::min(from, to), hi = std::max(from, to);
    amount = 0;
    for (int i = lo; i < hi; ++i) {
      amount += a.GetExtent(i) + a.EffectiveLineWidth;
      if (amount > a.GridExtent - a.FixedBoundary) return false;
    }
    if (from < to) amount = -amount;
    return true;
  };
  int dx = 0, dy = 0;
  if (!distance(info.Horz, old.X, topLeft_.X, dx) || !distance(info.Vert, old.Y, topLeft_.Y, dy)) {
    InvalidateGrid();
  } else {
    const int fx = info.Horz.FixedBoundary, fy = info.Vert.FixedBoundary;
    const int gw = GridClientWidth(), gh = GridClientHeight();
    const int rl = CellsLeft(), rt = CellsTop();
    // A diagonal move needs three pieces: the fixed rows slide sideways, the fixed columns slide
    // up or down, and the cells do both. The corner of fixed cells stays where it is. Qt repaints
    // the strips that come free.
    if (dx != 0 && dy != 0) {
      scroll(dx, 0, QRect(fx, rt, gw - fx, fy - rt));
      scroll(0, dy, QRect(rl, fy, fx - rl, gh - fy));
      scroll(dx, dy, QRect(fx, fy, gw - fx, gh - fy));
    } else if (dx != 0) {
      scroll(dx, 0, QRect(fx, rt, gw - fx, gh - rt));
    } else if (dy != 0) {
      scroll(0, dy, QRect(rl, fy, gw - rl, gh - fy));
    }
  }
  // The frame around a selected row spans the visible part of it, so scrolled pixels would carry
  // its edge to a wrong place.
  if (options_ & go::RowSelect) {
    const TRect s = Selection();
    InvalidateRect(s);
  }
  // Scrolling a rectangle of a widget does not move its child widgets, so the editor has to be
  // told separately.
  TopLeftChanged();
}

// ============================================================================ scrolling

void TKXCustomGrid::UpdateScrollRange() {
  if (scrollBars_ == TScrollStyle::None || !isVisible()) return;
  const TGridCoord oldTopLeft = topLeft_;
  const TScrollStyle keep = scrollBars_;
  // While this runs, scrollBars_ reads as None. That makes UpdateScrollRange and UpdateScrollPos
  // return at once if setting a bar leads back here.
  scrollBars_ = TScrollStyle::None;
  if (hbar_->isVisibleTo(this)) {
    // A single column is scrolled by pixels, since moving by whole columns would do nothing. A
    // column of 500 in a client width of 381 gives the range 0 to 119.
    if (colCount_ == 1) {
      const int max = std::max(0, ColWidths(0) - GridClientWidth());
      hbar_->SetParams(std::min(colOffset_, max), 0, max);
    } else {
      const TGridDrawInfo info = CalcDrawInfo();
      const TGridCoord maxTL = CalcMaxTopLeft(TGridCoord{colCount_ - 1, rowCount_ - 1}, info);
      // With several columns the bar runs from 0 to 127 whatever their number, and UpdateScrollPos
      // scales to that. The range 0 to 0 says that everything fits.
      if (fixedCols_ < maxTL.X)
        hbar_->SetParams(hbar_->Position(), 0, 127);
      else
        hbar_->SetParams(0, 0, 0);
      // After a resize or a loss of columns the view may start later than it needs to. It is
      // pulled back so that the last column ends at the right edge.
      if (topLeft_.X > maxTL.X) {
        update();
        topLeft_.X = maxTL.X;
      }
    }
  }
  if (vbar_->isVisibleTo(this) && !VertBarDrivenByDescendant) {
    const TGridDrawInfo info = CalcDrawInfo();
    const TGridCoord maxTL = CalcMaxTopLeft(TGridCoord{colCount_ - 1, rowCount_ - 1}, info);
    if (fixedRows_ < maxTL.Y)
      vbar_->SetParams(vbar_->Position(), 0, 127);
    else
      vbar_->SetParams(0, 0, 0);
    if (topLeft_.Y > maxTL.Y) {
      update();
      topLeft_.Y = maxTL.Y;
    }
  }
  scrollBars_ = keep;
  UpdateScrollPos();
  // topLeft_ was written directly above, so the follow-up work is done here with the old position,
  // after scrollBars_ is back and the bars can be set again.
  if (!(topLeft_ == oldTopLeft)) TopLeftMoved(oldTopLeft);
}

void TKXCustomGrid::UpdateScrollPos() {
  if (scrollBars_ == TScrollStyle::None) return;
  const TGridDrawInfo info = CalcDrawInfo();
  const TGridCoord maxTL = CalcMaxTopLeft(TGridCoord{colCount_ - 1, rowCount_ - 1}, info);
  // Maps the first cell from fixed..max to 0..127. With 1 fixed row, a maximum of 101 and row 26
  // first, 25 * 127 / 100 = 31.75 becomes 32. When nothing can scroll the result is 0, which also
  // avoids dividing by zero.
  auto scaled = [](int value, int fixed, int max) {
    if (max <= fixed) return 0;
    return static_cast<int>(std::lround(static_cast<double>(value - fixed) * 127.0 / (max - fixed)));
  };
  if (hbar_->isVisibleTo(this)) {
    int pos;
    if (colCount_ == 1) {
      const int space = GridClientWidth() - info.Horz.FixedBoundary;
      // When the area has grown, the single column may end before the right edge. A column of 500
      // with offset 200 in a space of 350 shows 300, so the offset goes back to 150. That call
      // sets the bar itself by coming here again, hence the return.
      if (colOffset_ > 0 && ColWidths(0) - colOffset_ < space) {
        ScrollColumnPixels(sb::ThumbPosition, ColWidths(0) - space);
        return;
      }
      pos = colOffset_;
    } else {
      pos = scaled(topLeft_.X, fixedCols_, maxTL.X);
    }
    if (pos != hbar_->Position()) hbar_->SetPosition(pos);
  }
  if (vbar_->isVisibleTo(this) && !VertBarDrivenByDescendant) {
    const int pos = scaled(topLeft_.Y, fixedRows_, maxTL.Y);
    if (pos != vbar_->Position()) vbar_->SetPosition(pos);
  }
}

void TKXCustomGrid::HandleScroll(Qt::Orientation kind, int code, int position) {
  // Using a bar brings the focus to the grid, unless the editor has it: taking it away there would
  // disturb the editing.
  if (isVisible() && focusPolicy() != Qt::NoFocus && !hasFocus() && !(editor_ && editor_->hasFocus())) setFocus();
  if (kind == Qt::Horizontal && colCount_ == 1) {
    ScrollColumnPixels(code, position);
    return;
  }
  // A descendant that drives the vertical bar gives its position another meaning, so it must not
  // be read as a row here.
  if (kind == Qt::Vertical && VertBarDrivenByDescendant) return;
  ScrollAxis(kind == Qt::Horizontal, code, position);
}

void TKXCustomGrid::ScrollColumnPixels(int code, int position) {
  const TGridDrawInfo info = CalcDrawInfo();
  const int space = GridClientWidth() - info.Horz.FixedBoundary;
  int offset = colOffset_;
  // One step sideways is the width of the digit 0 in the grid's font.
  const int line = QFontMetrics(gui::ToQFont(TDevFont{Font.Name, Font.Charset, static_cast<double>(Font.Height), Font.Style, 0},
                                             logicalDpiY()))
                       .horizontalAdvance(QLatin1Char('0'));
  switch (code) {
    case sb::LineUp: offset -= line; break;
    case sb::LineDown: offset += line; break;
    case sb::PageUp: offset -= space; break;
    case sb::PageDown: offset += space; break;
    // The bar's range for a single column is in pixels, so the position is the offset itself.
    case sb::ThumbPosition: offset = position; break;
    case sb::ThumbTrack:
      // Without go::ThumbTracking the cells stay still while the thumb is dragged and move with
      // the final ThumbPosition.
      if (options_ & go::ThumbTracking) offset = position;
      break;
    default: return;
  }
  // Also makes the value from UpdateScrollPos harmless when the column is narrower than the space:
  // a negative position becomes 0.
  offset = std::clamp(offset, 0, std::max(0, ColWidths(0) - space));
  if (offset == colOffset_) return;
  const int dx = colOffset_ - offset;
  colOffset_ = offset;
  scroll(dx, 0, QRect(info.Horz.FixedBoundary, 0, space, GridClientHeight()));
  InvalidateRect(Rect(0, 0, 0, fixedRows_ - 1));
  UpdateScrollPos();
}

void TKXCustomGrid::ScrollAxis(bool horizontal, int code, int position) {
  const TGridDrawInfo info = CalcDrawInfo();
  const TGridAxisDrawInfo& a = horizontal ? info.Horz : info.Vert;
  const TGridCoord maxTL = CalcMaxTopLeft(TGridCoord{colCount_ - 1, rowCount_ - 1}, info);
  const int max = horizontal ? maxTL.X : maxTL.Y;
  const int fixed = a.FixedCellCount;
  int value = horizontal ? topLeft_.X : topLeft_.Y;
  // One step from v for the given code. PageUp makes the present first cell the last visible one:
  // with three fitting and 7 first, CalcMaxTopLeft gives 5, so the view starts at 5. PageDown
  // makes the last full cell the first. Both leave one cell in common and move by at least one.
  auto step = [&](int v) -> int {
    switch (code) {
      case sb::LineUp: return v - 1;
      case sb::LineDown: return v + 1;
      case sb::PageUp: {
        const TGridCoord m = CalcMaxTopLeft(horizontal ? TGridCoord{v, 0} : TGridCoord{0, v}, info);
        return v - std::max(1, v - (horizontal ? m.X : m.Y));
      }
      case sb::PageDown: return v + std::max(1, a.LastFullVisibleCell - v);
      // The reverse of the scaling in UpdateScrollPos: position 32 with 1 fixed and a maximum of
      // 101 gives 1 + round(25.2) = 26.
      case sb::ThumbPosition: return fixed + static_cast<int>(std::lround(position * static_cast<double>(max - fixed) / 127.0));
      case sb::ThumbTrack:
        if (options_ & go::ThumbTracking)
          return fixed + static_cast<int>(std::lround(position * static_cast<double>(max - fixed) / 127.0));
        return v;
      default: return v;
    }
  };
  int guard = 0;
  while (true) {
    const int next = step(value);
    const bool changed = next != value;
    value = next;
    // The step is repeated over cells of size 0, as a scroll onto a hidden cell would show no
    // movement: from 3 with 4 and 5 hidden, LineDown ends at 6. An unchanged value, either end of
    // the range or the counter stops the loop.
    if (!changed || a.GetExtent(value) > 0 || value <= fixed || value >= max || ++guard > 1000000) break;
    // A thumb position names its target directly, so repeating the step would give the same cell.
    if (code == sb::ThumbPosition || code == sb::ThumbTrack) break;
  }
  // The inner max keeps the bounds in order when everything fits and the last possible first cell
  // lies before the fixed count.
  value = std::clamp(value, fixed, std::max(fixed, max));
  if (horizontal)
    MoveTopLeft(value, topLeft_.Y);
  else
    MoveTopLeft(topLeft_.X, value);
}

// ============================================================================ painting

void TKXCustomGrid::paintEvent(QPaintEvent* e) {
  QPainter painter(this);
  gui::TPainterCanvas canvas(painter, *this);
  const QRect r = e->rect();
  // QRect::right() and bottom() are the last pixels inside, while TRect ends one further, hence
  // the + 1.
  PaintTo(canvas, Rect(r.left(), r.top(), r.right() + 1, r.bottom() + 1));
}

// The grid lines: one poly-polyline per direction and area.
void TKXCustomGrid::PaintLines(TCanvas& c, const TGridDrawInfo& info) {
  if (info.Horz.EffectiveLineWidth <= 0 && info.Vert.EffectiveLineWidth <= 0) return;
  const int rl = CellsLeft(), rt = CellsTop();
  const int fx = info.Horz.FixedBoundary, fy = info.Vert.FixedBoundary;
  const int gx = info.Horz.GridBoundary, gy = info.Vert.GridBoundary;
  // Bounds the number of lines by the cells that can be seen, with 3 to spare for partly visible
  // ones.
  const std::size_t maxStroke = static_cast<std::size_t>(
      std::max(info.Horz.LastFullVisibleCell - topLeft_.X + fixedCols_,
               info.Vert.LastFullVisibleCell - topLeft_.Y + fixedRows_) + 3);
  auto axisLines = [&](const TGridAxisDrawInfo& a, int cell, bool horizontalLines, const TRect& bounds,
                       TColor color) {
    if (a.EffectiveLineWidth == 0) return;
    // The buffers are members, so their memory is used again from one paint to the next.
    strokes_.clear();
    strokeCounts_.clear();
    const int major0 = horizontalLines ? bounds.Top : bounds.Left;
    const int major1 = horizontalLines ? bounds.Bottom : bounds.Right;
    const int minor0 = horizontalLines ? bounds.Left : bounds.Top;
    const int minor1 = horizontalLines ? bounds.Right : bounds.Bottom;
    // The first line lies behind the first cell: an area starting at 21 with a cell of 50 and
    // lines of 1 puts it at 71, and the next at 122. Half the line width is added because the pen
    // is centred on its path.
    int line = major0 + a.EffectiveLineWidth / 2 + a.GetExtent(cell);
    const int stop = major1 + a.EffectiveLineWidth;
    do {
      if (horizontalLines) {
        strokes_.push_back(TPoint{minor0, line});
        strokes_.push_back(TPoint{minor1, line});
      } else {
        strokes_.push_back(TPoint{line, minor0});
        strokes_.push_back(TPoint{line, minor1});
      }
      strokeCounts_.push_back(2);
      ++cell;
      // cell may now be one past the last. The size lookup answers with the default for it, and
      // the loop condition ends the walk.
      line += a.GetExtent(cell) + a.EffectiveLineWidth;
    } while (line <= stop && cell <= a.GridCellCount && strokeCounts_.size() < maxStroke);
    c.Pen.Color = color;
    c.Pen.Width = gridLineWidth_;
    c.Pen.Style = gridLineStyle_;
    c.PolyPolyline(strokes_, strokeCounts_);
  };
  auto drawLines = [&](bool doHorz, bool doVert, int col, int row, const TRect& bounds, TColor on, TColor off) {
    const bool horzOn = doHorz, vertOn = doVert;
    // A direction that is switched off is still drawn, in the background colour. The cells do not
    // cover the gaps between them, and Qt does not clear them.
    axisLines(info.Vert, row, true, bounds, horzOn ? on : off);
    axisLines(info.Horz, col, false, bounds, vertOn ? on : off);
  };
  // With soft edges the fixed area gets no lines; PaintCells widens the raised edge of a fixed
  // cell over the gap instead.
  if (!softEdge_) {
    const bool fh = options_ & go::FixedHorzLine, fv = options_ & go::FixedVertLine;
    // Corner, fixed rows and fixed columns are drawn apart, because each starts at another cell
    // and lies at another place.
    if (fixedCols_ > 0 && fixedRows_ > 0) drawLines(fh, fv, 0, 0, Rect(rl, rt, fx, fy), fixedLineColor_, fixedColor_);
    if (fixedRows_ > 0) drawLines(fh, fv, topLeft_.X, 0, Rect(fx, rt, gx, fy), fixedLineColor_, fixedColor_);
    if (fixedCols_ > 0) drawLines(fh, fv, 0, topLeft_.Y, Rect(rl, fy, fx, gy), fixedLineColor_, fixedColor_);
  }
  drawLines(options_ & go::HorzLine, options_ & go::VertLine, topLeft_.X, topLeft_.Y, Rect(fx, fy, gx, gy),
            gridLineColor_, color_);
}

// The cells from (col, row) whose corner is at (startX, startY) up to (stopX, stopY) that
// the dirty rectangle touches; color fills them, include joins every cell's state.
void TKXCustomGrid::PaintCells(TCanvas& c, const TRect& dirty, const TGridDrawInfo& info, const TRect& sel,
                               bool focused, int col, int row, int startX, int startY, int stopX, int stopY,
                               TColor color, TGridDrawState include) {
  const bool designing = false;
  int curRow = row;
  TRect where;
  where.Top = startY;
  while (where.Top < stopY && curRow < rowCount_) {
    int curCol = col;
    where.Left = startX;
    where.Bottom = where.Top + RowHeights(curRow);
    while (where.Left < stopX && curCol < colCount_) {
      where.Right = where.Left + ColWidths(curCol);
      // Hidden columns and cells outside the dirty rectangle are passed over, but the position
      // still moves on, so the cells behind them land correctly.
      if (where.Right > where.Left && !IntersectRect(where, dirty).IsEmpty()) {
        TGridDrawState state = include;
        const bool isFocused = focused && curCol == current_.X && curRow == current_.Y;
        if (isFocused) state |= gd::Focused;
        if (curCol >= sel.Left && curCol <= sel.Right && curRow >= sel.Top && curRow <= sel.Bottom)
          state |= gd::Selected;
        // The open editor lies over this cell, so drawing it would just cause flicker around the
        // editor's edges.
        if (isFocused && (options_ & go::Editing) && editorMode_ && !designing) {
          // the editor covers it
        } else {
          if (DefaultDrawing || designing) {
            // Set anew for each cell, because the highlight below and DrawCell may change them.
            // With DefaultDrawing off nothing is prepared or filled, and DrawCell has to do both.
            c.Font = Font;
            c.Brush.Style = TBrushStyle::Solid;
            // A selected cell is highlighted, but the focused one keeps the normal colour so that
            // it stands out within a range. go::DrawFocusSelected or go::RowSelect highlights it
            // too.
            if ((state & gd::Selected) &&
                (!(state & gd::Focused) || (options_ & (go::DrawFocusSelected | go::RowSelect)))) {
              c.Brush.Color = cl::Highlight;
              c.Font.Color = cl::HighlightText;
            } else {
              c.Brush.Color = color;
            }
            c.FillRect(where);
          }
          DrawCell(c, curCol, curRow, where, state);
          if (DefaultDrawing && (state & gd::Fixed) && Fixed3D) {
            const unsigned soft = softEdge_ ? edge::Soft : 0;
            unsigned first = 0, second = 0;
            // The raised edge is drawn when both kinds of fixed lines are on: right and bottom in
            // one call, left and top in another.
            if ((options_ & go::FixedVertLine) && (options_ & go::FixedHorzLine)) {
              first = edge::Bottom | edge::Right;
              second = edge::Left | edge::Top;
            }
            if (first | second) {
              TRect er = where;
              if (!(first & edge::Right) || softEdge_)
                er.Right += info.Horz.EffectiveLineWidth;
              else if (!(first & edge::Bottom))
                er.Bottom += info.Vert.EffectiveLineWidth;
              c.DrawEdge(er, edge::RaisedInner, first | soft);
              c.DrawEdge(er, edge::RaisedInner, second | soft);
            }
          }
          // No frame where an editor is meant to be open all the time, and none with whole rows,
          // where PaintTo draws one frame around the row.
          if (DefaultDrawing && !designing && (state & gd::Focused) &&
              !((options_ & go::Editing) && (options_ & go::AlwaysShowEditor)) && !(options_ & go::RowSelect))
            c.DrawFocusRect(where);
        }
      }
      where.Left = where.Right + info.Horz.EffectiveLineWidth;
      ++curCol;
    }
    where.Top = where.Bottom + info.Vert.EffectiveLineWidth;
    ++curRow;
  }
}

void TKXCustomGrid::PaintTo(TCanvas& c, const TRect& dirty) {
  // The setting exists for the Qt device alone; on another kind of canvas it is skipped.
  if (auto* qt = dynamic_cast<gui::TQtDevice*>(&c.Device())) qt->SetPlainTexts(plainTexts_);
  // Comes before CalcDrawInfo, so that a change of geometry made there is still taken into
  // account.
  PaintStarting();
  const TGridDrawInfo info = CalcDrawInfo();
  const int rl = CellsLeft(), rt = CellsTop();
  const int fx = info.Horz.FixedBoundary, fy = info.Vert.FixedBoundary;
  const int gx = info.Horz.GridBoundary, gy = info.Vert.GridBoundary;
  const bool designing = false;

  PaintLines(c, info);

  // Cells.
  const TRect sel = Selection();
  const bool focused = IsActiveControl();
  // Four areas: the fixed corner, the fixed rows, the fixed columns and the scrolled cells. The
  // first three are marked gd::Fixed. A single column scrolled by pixels starts colOffset_ to the
  // left, and the stop position still ends it at the right edge.
  PaintCells(c, dirty, info, sel, focused, 0, 0, rl, rt, fx, fy, fixedColor_, gd::Fixed);
  PaintCells(c, dirty, info, sel, focused, topLeft_.X, 0, fx - colOffset_, rt, gx, fy, fixedColor_, gd::Fixed);
  PaintCells(c, dirty, info, sel, focused, 0, topLeft_.Y, rl, fy, fx, gy, fixedColor_, gd::Fixed);
  PaintCells(c, dirty, info, sel, focused, topLeft_.X, topLeft_.Y, fx - colOffset_, fy, gx, gy, color_, 0);

  if ((options_ & go::RowSelect) && DefaultDrawing && !designing && focused) {
    const TRect fr = BoxRect(sel.Left, sel.Top, sel.Right, sel.Bottom);
    if (!fr.IsEmpty()) c.DrawFocusRect(fr);
  }

  // Beyond the cells.
  c.Brush.Style = TBrushStyle::Solid;
  c.Brush.Color = color_;
  const int gw = GridClientWidth(), gh = GridClientHeight();
  // Right of and below the cells nobody else paints, so the background is filled here. The first
  // rectangle ends at gy, the second takes the full width.
  if (gx < gw) c.FillRect(Rect(gx, rt, gw, gy));
  if (gy < gh) c.FillRect(Rect(rl, gy, gw, gh));
  if (scrollBars_ == TScrollStyle::Both && !corner_.IsEmpty()) {
    c.Brush.Color = cl::ScrollBar;
    c.FillRect(corner_);
  }
  if (BorderWidth() > 0) c.DrawEdge(Rect(0, 0, width(), height()), edge::Sunken, edge::Rect);
  // The sizing or move line, drawn last over everything.
  if (lineShown_) {
    // The line is part of the normal paint, so moving it takes no more than update(): the cells
    // are drawn afresh and no old line has to be erased.
    if (state_ == TGridState::RowSizing || state_ == TGridState::ColSizing) DrawSizingLine(c, info);
    if (state_ == TGridState::RowMoving || state_ == TGridState::ColMoving) DrawMoveLine(c);
  }
}

// ============================================================================ the editor

TKXInplaceEdit* TKXCustomGrid::CreateEditor() { return new TKXInplaceEdit(*this); }

// True as well when a child such as the editor has the focus, so the current cell keeps its
// focused look while its text is edited.
bool TKXCustomGrid::IsActiveControl() const {
  QWidget* f = QApplication::focusWidget();
  return f && (f == this || isAncestorOf(f));
}

bool TKXCustomGrid::CanEditShow() {
  return (options_ & go::Editing) && !(options_ & go::RowSelect) && editorMode_ &&
         ((options_ & go::AlwaysShowEditor) || IsActiveControl());
}

void TKXCustomGrid::ShowEditor() {
  // CanEditShow tests editorMode_ itself, so the mode is switched on first and then replaced by
  // the answer. If editing is not allowed it ends up off again.
  editorMode_ = true;
  editorMode_ = CanEditShow();
  UpdateEdit();
}

// Ends the editing mode. HideEdit alone puts the editor away but keeps the mode, so a later
// UpdateEdit can bring it back.
void TKXCustomGrid::HideEditor() {
  editorMode_ = false;
  HideEdit();
}

void TKXCustomGrid::ShowEditorChar(const QString& ch) {
  // Opens the editor and sends it the character that was typed on the grid, so the first key is
  // not lost. Backspace is sent with its key code, as a line edit knows it by that and not by its
  // text.
  ShowEditor();
  if (editor_ && editor_->isVisible()) {
    const int key = ch == QStringLiteral("\b") ? int(Qt::Key_Backspace) : 0;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, ch);
    QApplication::sendEvent(editor_, &press);
  }
}

void TKXCustomGrid::ApplyEditorFont() {
  if (editor_) editor_->setFont(gui::ToQFont(TDevFont{Font.Name, Font.Charset, static_cast<double>(Font.Height), Font.Style, 0},
                                             logicalDpiY()));
}

void TKXCustomGrid::UpdateEdit() {
  if (!CanEditShow()) return;
  // Loads the current cell. The editor's column and row are set here, and from then on UpdateText
  // stores into that cell until they become -1 or another cell is loaded.
  auto load = [this] {
    editor_->col_ = current_.X;
    editor_->row_ = current_.Y;
    editor_->UpdateContents();
    canEditModify_ = editor_->maxLength() != -1;
    if (AutoSelect)
      editor_->selectAll();
    else
      editor_->setCursorPosition(static_cast<int>(editor_->text().size()));
  };
  // The editor is made the first time one is needed, so a grid that is only looked at never has
  // one.
  if (!editor_) {
    editor_ = CreateEditor();
    ApplyEditorFont();
    load();
  } else if (editor_->col_ != current_.X || editor_->row_ != current_.Y) {
    // The editor still belongs to another cell: its text is stored there first, then the current
    // cell is loaded. For the same cell neither happens and the text being typed stays as it is.
    HideEdit();
    load();
  }
  // Asked again, since storing and loading call SetEditText and GetEditText, which may have
  // changed the options or the focus meanwhile.
  if (CanEditShow()) editor_->Move(CellRect(current_.X, current_.Y));
}

void TKXCustomGrid::HideEdit() {
  if (!editor_) return;
  // The clean-up sits in a destructor because SetEditText may throw. The editor is then still
  // hidden and marked as empty, so the refused text is not stored again on the next move.
  // UpdateText needs the old cell, so the reset has to come after it.
  struct Hide {
    TKXInplaceEdit* e;
    ~Hide() {
      e->col_ = -1;
      e->row_ = -1;
      e->HideEditor();
    }
  } hide{editor_};
  UpdateText();
}

void TKXCustomGrid::UpdateText() {
  // A column of -1 means that no cell is loaded and there is nothing to store.
  if (editor_ && editor_->col_ >= 0) SetEditText(editor_->col_, editor_->row_, editor_->text().toStdString());
}

void TKXCustomGrid::InvalidateEditor() {
  if (!editor_) return;
  // Forgetting the cell first drops the editor's text: UpdateEdit finds another cell, HideEdit
  // stores nothing, and the text is read anew from the grid.
  editor_->col_ = -1;
  editor_->row_ = -1;
  UpdateEdit();
}

TKXInplaceEdit::TKXInplaceEdit(TKXCustomGrid& grid) : QLineEdit(&grid), grid_(grid) {
  setFrame(false);
  // Focus comes by a click or from Move, not by Tab through the dialog.
  setFocusPolicy(Qt::ClickFocus);
  hide();
  // textEdited is emitted for changes by the user and not for setText, so the grid gets each edit
  // at once while loading a cell does not write its text back.
  connect(this, &QLineEdit::textEdited, this, [this] { grid_.UpdateText(); });
}

void TKXInplaceEdit::BoundsChanged() {
  setTextMargins(2, 2, 2, 0);
}

void TKXInplaceEdit::UpdateContents() {
  // The old text goes first, or the new mask would be applied to it.
  clear();
  setInputMask(QString::fromStdString(grid_.GetEditMask(grid_.Col(), grid_.Row())));
  // the limit counts the bytes the text takes once stored; a mask has its own length
  const int limit = grid_.GetEditLimit();
  // With a mask or without a limit 0 is passed, so bytes are not counted.
  SetByteLimit(*this, limit > 0 && inputMask().isEmpty() ? static_cast<std::size_t>(limit) : 0);
  setText(QString::fromStdString(grid_.GetEditText(grid_.Col(), grid_.Row())));
  // Characters are limited to the same number as bytes. 32767 is the length a QLineEdit starts
  // with.
  setMaxLength(limit > 0 ? limit : 32767);
}

void TKXInplaceEdit::Move(const TRect& r) {
  // The cell is scrolled out of view. The editor is hidden but stays loaded, so the text is still
  // there when the cell comes back.
  if (r.IsEmpty()) {
    HideEditor();
    return;
  }
  const bool wasHidden = isHidden();
  grid_.update(ToQRect(r));
  setGeometry(ToQRect(r));
  show();
  BoundsChanged();
  if (wasHidden) grid_.update(ToQRect(r));
  // The focus is taken over from the grid alone, so updating a grid in the background does not
  // steal it from another control.
  if (grid_.hasFocus()) setFocus();
}

void TKXInplaceEdit::HideEditor() {
  if (!isVisible()) return;
  grid_.update(geometry());
  // Read before hide(), because hiding takes the focus away. It goes back to the grid, so that the
  // keys keep working there.
  const bool hadFocus = hasFocus();
  hide();
  if (hadFocus) grid_.setFocus();
}

bool TKXInplaceEdit::AtLeft() const {
  // At the left means the caret at the start with nothing or everything selected. A key to the
  // left has nothing more to do in the text then and may leave the cell. With a mask just the
  // caret counts.
  if (!inputMask().isEmpty()) return cursorPosition() == 0;
  const int start = hasSelectedText() ? selectionStart() : cursorPosition();
  const int len = static_cast<int>(selectedText().size());
  return start == 0 && (len == 0 || len == static_cast<int>(text().size()));
}

bool TKXInplaceEdit::AtRight() const {
  const int start = hasSelectedText() ? selectionStart() : cursorPosition();
  const int len = static_cast<int>(selectedText().size());
  // The same for the right end. For abc, the caret at 3 and the whole text selected both count;
  // just c selected (start 2, length 1) does not.
  return (start == 0 || len == 0) && start + len == static_cast<int>(text().size());
}

void TKXInplaceEdit::ToGrid(QKeyEvent* e) {
  grid_.GridKeyDown(e->key(), e->modifiers());
  // Accepting matters: an ignored key goes on to the parent, which is the grid, and would be
  // handled twice.
  e->accept();
}

// Sorts each key: moving and closing keys go to the grid, characters and changes need its consent,
// and what is left is for the line edit.
void TKXInplaceEdit::keyPressEvent(QKeyEvent* e) {
  const Qt::KeyboardModifiers m = e->modifiers();
  const bool ctrl = m & Qt::ControlModifier;
  // Where the editor stays open, Left, Right, Home and End leave the cell at the edge of the text
  // or with Ctrl. In an editor opened for one cell they stay in the text.
  const bool forward = grid_.Options() & go::AlwaysShowEditor;
  switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_F3:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      ToGrid(e);
      return;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      if (!(m & Qt::AltModifier)) {
        ToGrid(e);
        return;
      }
      break;
    case Qt::Key_Left:
    case Qt::Key_Home:
      if (forward && (ctrl || AtLeft())) {
        ToGrid(e);
        return;
      }
      break;
    case Qt::Key_Right:
    case Qt::Key_End:
      if (forward && (ctrl || AtRight())) {
        ToGrid(e);
        return;
      }
      break;
    case Qt::Key_Insert:
      if (m == Qt::NoModifier) {
        ToGrid(e);
        return;
      }
      // Shift+Insert pastes, so it is swallowed when the cell may not be changed. It is handled
      // here because it carries no character for the later tests.
      if (m == Qt::ShiftModifier && !grid_.CanEditModify()) {
        e->accept();
        return;
      }
      break;
    case Qt::Key_Delete:
      if (ctrl) {
        ToGrid(e);
        return;
      }
      break;
    case Qt::Key_F2:
      deselect();
      setCursorPosition(static_cast<int>(text().size()));
      e->accept();
      return;
    default: break;
  }
  // With nothing left to delete the grid is told of the key as well, so CanGridAcceptKey sees it.
  // The handling here goes on afterwards.
  if ((e->key() == Qt::Key_Backspace || e->key() == Qt::Key_Delete) && text().isEmpty())
    grid_.GridKeyDown(e->key(), m);
  if (e->key() == Qt::Key_Delete && !grid_.CanEditModify()) {
    e->accept();
    return;
  }
  // Characters; Alt or Meta with a character is a command for the window.
  if (IsCommandCharacter(*e)) {
    e->ignore();
    return;
  }
  const QString t = e->text();
  if (!t.isEmpty()) {
    const QChar ch = t.at(0);
    // Control characters are not put to the grid's filter; the filter is for characters that would
    // enter the text.
    if (ch.unicode() >= 32 && !grid_.CanEditAcceptKey(ch)) {
      QApplication::beep();
      e->accept();
      return;
    }
    // Typing, Backspace, cutting and pasting need permission to change the cell. Copying and
    // moving the caret pass, so a cell that may not be changed can still be read and copied.
    const bool editingKey = ch.unicode() >= 32 || e->key() == Qt::Key_Backspace ||
                            e->matches(QKeySequence::Paste) || e->matches(QKeySequence::Cut);
    if (editingKey && !grid_.CanEditModify()) {
      e->accept();
      return;
    }
  }
  // The line edit's own paste is not used, because PasteFitting is what respects the byte limit.
  if (e->matches(QKeySequence::Paste)) {
    if (grid_.CanEditModify()) PasteFitting(*this);
    e->accept();
    return;
  }
  QLineEdit::keyPressEvent(e);
}

void TKXInplaceEdit::contextMenuEvent(QContextMenuEvent* e) {
  // The menu's paste pastes as the keys do.
  ShowMenuPastingThrough(*this, e->globalPos(), [this] {
    if (grid_.CanEditModify()) PasteFitting(*this);
  });
}

void TKXInplaceEdit::inputMethodEvent(QInputMethodEvent* e) {
  // A commit is typed text: refused where the grid takes no change, cut to what fits.
  if (!e->commitString().isEmpty()) {
    if (grid_.CanEditModify())
      FitCommit(*this, *e);
    else
      e->setCommitString({});
  }
  // Text still being composed passes unchanged; just the committed part has been altered above.
  QLineEdit::inputMethodEvent(e);
}

void TKXInplaceEdit::keyReleaseEvent(QKeyEvent* e) { QLineEdit::keyReleaseEvent(e); }

void TKXInplaceEdit::wheelEvent(QWheelEvent* e) {
  // The wheel over the editor moves the grid's row, as it does over the cells.
  grid_.GridWheel(e->angleDelta().y());
  e->accept();
}

void TKXInplaceEdit::mouseDoubleClickEvent(QMouseEvent*) {
  if (grid_.OnDblClick) grid_.OnDblClick();
}

bool TKXInplaceEdit::event(QEvent* e) {
  // Tab reaches the key handling when the grid moves with it.
  if (e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    // QWidget's event handling would use Tab to change the focus before keyPressEvent sees it.
    // Without go::Tabs that is what is wanted, and the event falls through.
    if ((k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) && (grid_.Options() & go::Tabs)) {
      keyPressEvent(k);
      return true;
    }
  }
  return QLineEdit::event(e);
}

// ============================================================================ keyboard

void TKXCustomGrid::keyPressEvent(QKeyEvent* e) {
  // Characters first: Enter toggles the editor, typing opens it.
  const QString t = e->text();
  // With go::AlwaysShowEditor Enter is not used here: it passes the tests below and goes on to the
  // parent.
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && !(options_ & go::AlwaysShowEditor)) {
    GridKeyPress(QStringLiteral("\r"));
    e->accept();
    return;
  }
  switch (e->key()) {
    case Qt::Key_Up: case Qt::Key_Down: case Qt::Key_Left: case Qt::Key_Right: case Qt::Key_PageUp:
    case Qt::Key_PageDown: case Qt::Key_Home: case Qt::Key_End: case Qt::Key_Tab: case Qt::Key_Backtab:
    case Qt::Key_F2:
      GridKeyDown(e->key(), e->modifiers());
      e->accept();
      return;
    default: break;
  }
  // The answer of GridKeyPress decides whether the key counts as used. An unused one goes to
  // QWidget, which leaves it to the parent.
  if (!t.isEmpty() && !IsCommandCharacter(*e) && GridKeyPress(t)) {
    e->accept();
    return;
  }
  QWidget::keyPressEvent(e);
}

bool TKXCustomGrid::GridKeyPress(const QString& text) {
  if (text.isEmpty()) return false;
  const QChar ch = text.at(0);
  if (ch == QLatin1Char('\r') && !(options_ & go::AlwaysShowEditor)) {
    if (editorMode_)
      HideEditor();
    else
      ShowEditor();
    return true;
  }
  // Backspace (8) and printable characters open the editor; other control characters are left to
  // the caller.
  if ((options_ & go::Editing) && (ch.unicode() == 8 || ch.unicode() >= 32)) {
    ShowEditorChar(text);
    return true;
  }
  return false;
}

// The cell Tab (or, back, Shift+Tab) moves to from cur: the next column that is a tab stop,
// on the next row after the last column, round to the first row after the last.
TGridCoord TKXCustomGrid::NextTabStop(TGridCoord cur, bool back) {
  const TGridCoord start = cur;
  // With columns 1 to 3 scrollable, Tab from column 3 of row 2 goes to column 1 of row 3. The walk
  // also ends on reaching the start column again, so with no tab stops at all it stops one row
  // further in the same column instead of running forever.
  do {
    if (back) {
      if (cur.X > fixedCols_) {
        --cur.X;
      } else {
        cur.X = colCount_ - 1;
        cur.Y = cur.Y > fixedRows_ ? cur.Y - 1 : rowCount_ - 1;
      }
    } else {
      if (cur.X < colCount_ - 1) {
        ++cur.X;
      } else {
        cur.X = fixedCols_;
        cur.Y = cur.Y < rowCount_ - 1 ? cur.Y + 1 : fixedRows_;
      }
    }
  } while (!TabStops(cur.X) && !(cur.X == start.X));
  return cur;
}

// Works out a wanted cell and a wanted view separately, limits both to what exists, and moves what
// differs. The cases below may therefore overshoot freely.
void TKXCustomGrid::GridKeyDown(int key, Qt::KeyboardModifiers m) {
  const bool ctrl = m & Qt::ControlModifier;
  const bool shift = m & Qt::ShiftModifier;
  if (!CanGridAcceptKey(key, m)) return;
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    GridKeyPress(QStringLiteral("\r"));
    return;
  }
  if (key == Qt::Key_Escape) return;
  const TGridDrawInfo info = CalcDrawInfo();
  // A page is one less than the cells shown, so one stays in sight as a landmark, but it is at
  // least 1.
  const int pageWidth = std::max(1, info.Horz.LastFullVisibleCell - topLeft_.X);
  const int pageHeight = std::max(1, info.Vert.LastFullVisibleCell - topLeft_.Y);
  TGridCoord cur = current_, tl = topLeft_;
  const bool rowSelect = options_ & go::RowSelect;
  if (ctrl) {
    switch (key) {
      // Ctrl with Up or Down scrolls the view by one row and leaves the current cell where it is,
      // even if it goes out of sight.
      case Qt::Key_Up: --tl.Y; break;
      case Qt::Key_Down: ++tl.Y; break;
      case Qt::Key_Left:
        if (!rowSelect) {
          cur.X -= pageWidth;
          tl.X -= pageWidth;
        }
        break;
      case Qt::Key_Right:
        if (!rowSelect) {
          cur.X += pageWidth;
          tl.X += pageWidth;
        }
        break;
      // Moves within the rows shown now; the view does not scroll for this.
      case Qt::Key_PageUp: cur.Y = topLeft_.Y; break;
      case Qt::Key_PageDown: cur.Y = info.Vert.LastFullVisibleCell; break;
      case Qt::Key_Home:
        cur = TGridCoord{fixedCols_, fixedRows_};
        break;
      case Qt::Key_End: cur = TGridCoord{colCount_ - 1, rowCount_ - 1}; break;
      default: break;
    }
  } else {
    switch (key) {
      case Qt::Key_Up: --cur.Y; break;
      case Qt::Key_Down: ++cur.Y; break;
      case Qt::Key_Left:
        // With whole rows selected there is no column to move to, so left and right act as up and
        // down.
        if (rowSelect)
          --cur.Y;
        else
          --cur.X;
        break;
      case Qt::Key_Right:
        if (rowSelect)
          ++cur.Y;
        else
          ++cur.X;
        break;
      case Qt::Key_PageUp:
        // The cell and the view move by the same amount, so the current cell keeps its place on
        // the screen. Near the ends the limits below decide.
        cur.Y -= pageHeight;
        tl.Y -= pageHeight;
        break;
      case Qt::Key_PageDown:
        cur.Y += pageHeight;
        tl.Y += pageHeight;
        break;
      case Qt::Key_Home:
        if (rowSelect)
          cur.Y = fixedRows_;
        else
          cur.X = fixedCols_;
        break;
      case Qt::Key_End:
        if (rowSelect)
          cur.Y = rowCount_ - 1;
        else
          cur.X = colCount_ - 1;
        break;
      case Qt::Key_Tab:
      case Qt::Key_Backtab:
        if (!(m & Qt::AltModifier)) cur = NextTabStop(cur, shift || key == Qt::Key_Backtab);
        break;
      case Qt::Key_F2: SetEditorMode(true); break;
      default: break;
    }
  }
  // The furthest view that still shows the last cell at the edge. The inner max keeps the bounds
  // valid for std::clamp when everything fits.
  const TGridCoord maxTL = CalcMaxTopLeft(TGridCoord{colCount_ - 1, rowCount_ - 1}, info);
  tl.X = std::clamp(tl.X, fixedCols_, std::max(fixedCols_, maxTL.X));
  tl.Y = std::clamp(tl.Y, fixedRows_, std::max(fixedRows_, maxTL.Y));
  // The view goes first. Were the cell moved first, ClampInView would scroll just far enough to
  // show it and the page step would land elsewhere.
  if (!(tl == topLeft_)) MoveTopLeft(tl.X, tl.Y);
  cur.X = std::clamp(cur.X, fixedCols_, colCount_ - 1);
  cur.Y = std::clamp(cur.Y, fixedRows_, rowCount_ - 1);
  // With Shift the anchor stays, which stretches the selection where go::RangeSelect is on.
  if (!(cur == current_)) FocusCell(cur.X, cur.Y, !shift);
}

// One row for each wheel event, whatever its size. The current cell moves and the view follows it;
// fixed rows and the last row are the limits.
void TKXCustomGrid::GridWheel(int delta) {
  if (delta < 0) {
    if (current_.Y < rowCount_ - 1) SetRow(current_.Y + 1);
  } else if (delta > 0) {
    if (current_.Y > fixedRows_) SetRow(current_.Y - 1);
  }
}

void TKXCustomGrid::wheelEvent(QWheelEvent* e) {
  GridWheel(e->angleDelta().y());
  e->accept();
}

// ============================================================================ mouse

void TKXCustomGrid::CalcSizingState(int x, int y, const TGridDrawInfo& info, TGridState& state, int& index,
                                    int& sizingPos, int& sizingOfs) {
  // The position and offset are written on a hit and not otherwise, so callers may use them when
  // the state is not Normal.
  state = TGridState::Normal;
  index = -1;
  if (!(options_ & (go::ColSizing | go::RowSizing))) return;
  auto axisTest = [&](const TGridAxisDrawInfo& a, int pos, TGridState kind) {
    int lineWidth = a.EffectiveLineWidth;
    int back = 0, zone = lineWidth;
    // Thin lines get a zone about 7 pixels wide to grab. A line of 1 at 71 is caught from 68 to
    // 75.
    if (lineWidth < 7) {
      zone = 7;
      back = (7 - lineWidth) / 2;
    }
    int line = a.FixedBoundary;
    for (int i = a.FirstGridCell; i < a.GridCellCount; ++i) {
      line += a.GetExtent(i);
      if (line > a.GridBoundary) break;
      if (pos >= line - back && pos <= line - back + zone) {
        state = kind;
        sizingPos = line;
        // The distance from the mouse to the line. It is added again while dragging, so the line
        // does not jump to the mouse.
        sizingOfs = line - pos;
        index = i;
        return;
      }
      line += lineWidth;
    }
    // When the last cell is cut off, its border lies out of reach. The edge of the grid stands in
    // for it, and dragging there sizes the partly visible cell.
    if (a.GridBoundary == a.GridExtent && pos >= a.GridExtent - back && pos <= a.GridExtent) {
      state = kind;
      sizingPos = a.GridExtent;
      sizingOfs = a.GridExtent - pos;
      index = a.LastFullVisibleCell + 1;
    }
  };
  if (x > info.Horz.FixedBoundary && (options_ & go::ColSizing)) {
    // Columns are sized in the fixed rows and rows in the fixed columns; elsewhere a border does
    // not react.
    if (y < info.Vert.FixedBoundary) axisTest(info.Horz, x, TGridState::ColSizing);
  } else if (y > info.Vert.FixedBoundary && (options_ & go::RowSizing)) {
    if (x < info.Horz.FixedBoundary) axisTest(info.Vert, y, TGridState::RowSizing);
  }
}

void TKXCustomGrid::DrawSizingLine(TCanvas& c, const TGridDrawInfo& info) {
  c.Pen.Style = TPenStyle::Dot;
  // Drawing white with Xor inverts what is below, so the line shows on light and dark cells alike.
  // PaintTo has drawn the cells just before.
  c.Pen.Mode = TPenMode::Xor;
  c.Pen.Color = cl::White;
  c.Pen.Width = 1;
  if (state_ == TGridState::RowSizing) {
    c.MoveTo(0, sizingPos_);
    c.LineTo(info.Horz.GridBoundary, sizingPos_);
  } else {
    c.MoveTo(sizingPos_, 0);
    c.LineTo(sizingPos_, info.Vert.GridBoundary);
  }
}

void TKXCustomGrid::DrawMoveLine(TCanvas& c) {
  c.Pen.Style = TPenStyle::Dot;
  c.Pen.Mode = TPenMode::Xor;
  c.Pen.Color = cl::White;
  c.Pen.Width = moveLineWidth_;
  if (state_ == TGridState::RowMoving) {
    const TRect r = CellRect(0, movePos_);
    // The line marks where the row will land: moving 2 to 5 puts it below row 5, moving 5 to 2
    // puts it above row 2.
    const int y = moveIndex_ < movePos_ ? r.Bottom : r.Top;
    c.MoveTo(0, y);
    c.LineTo(GridClientWidth(), y);
  } else {
    const TRect r = CellRect(movePos_, 0);
    const int x = moveIndex_ < movePos_ ? r.Right : r.Left;
    c.MoveTo(x, 0);
    c.LineTo(x, GridClientHeight());
  }
}

void TKXCustomGrid::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(e);
    return;
  }
  // Stores the text and hides the editor before the cell can change, but leaves editorMode_ on, so
  // UpdateEdit may show it again after the click.
  HideEdit();
  if (focusPolicy() != Qt::NoFocus) setFocus(Qt::MouseFocusReason);
  const QPoint pt = e->position().toPoint();
  hitTest_ = pt;
  // With Shift or Ctrl the click takes the focus and hitTest_ is noted, but the selection and the
  // sizes stay as they are.
  if (e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) return;
  TGridDrawInfo info = CalcDrawInfo();
  TGridState sizing = TGridState::Normal;
  int index = -1, pos = 0, ofs = 0;
  CalcSizingState(pt.x(), pt.y(), info, sizing, index, pos, ofs);
  // A border that can be dragged comes before selecting or moving, since it lies inside the same
  // fixed cells.
  if (sizing != TGridState::Normal) {
    state_ = sizing;
    sizingIndex_ = index;
    sizingPos_ = pos;
    sizingOfs_ = ofs;
    lineShown_ = true;
    update();
    return;
  }
  const TGridCoord cell = CalcCoordFromPoint(pt.x(), pt.y(), info);
  if (cell.X >= fixedCols_ && cell.Y >= fixedRows_) {
    if (options_ & go::Editing) {
      // A second click on the current cell opens the editor. The first click on another cell just
      // moves there.
      if (cell == current_)
        ShowEditor();
      else {
        MoveCurrent(cell.X, cell.Y, true, true);
        UpdateEdit();
      }
      if (OnClick) OnClick();
    } else {
      // A press starts a drag selection. OnClick waits for the release here, while with editing on
      // it fires at once.
      state_ = TGridState::Selecting;
      timer_.start();
      MoveCurrent(cell.X, cell.Y, true, true);
    }
  } else if ((options_ & go::RowMoving) && cell.X >= 0 && cell.X < fixedCols_ && cell.Y >= fixedRows_) {
    moveIndex_ = movePos_ = cell.Y;
    // The drag hooks get copies by reference and may change both ends. The changes are taken over
    // when the hook agrees.
    int origin = moveIndex_, dest = movePos_;
    if (BeginRowDrag(origin, dest, pt)) {
      moveIndex_ = origin;
      movePos_ = dest;
      state_ = TGridState::RowMoving;
      lineShown_ = true;
      update();
      timer_.start();
    }
  } else if ((options_ & go::ColMoving) && cell.Y >= 0 && cell.Y < fixedRows_ && cell.X >= fixedCols_) {
    moveIndex_ = movePos_ = cell.X;
    int origin = moveIndex_, dest = movePos_;
    if (BeginColumnDrag(origin, dest, pt)) {
      moveIndex_ = origin;
      movePos_ = dest;
      state_ = TGridState::ColMoving;
      lineShown_ = true;
      update();
      timer_.start();
    }
  }
}

void TKXCustomGrid::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  HideEdit();
  if (OnDblClick) OnDblClick();
}

// Moves the drop position of a dragged row or column and scrolls by one cell at the edges. Mouse
// moves and timer ticks both come here, so scrolling goes on while the mouse rests. axis must be a
// part of info: refreshing info after a scroll then refreshes axis too.
void TKXCustomGrid::MoveAndScroll(int mouse, int cellHit, TGridDrawInfo& info, TGridAxisDrawInfo& axis, int bar,
                                  const QPoint& pt) {
  const bool rows = bar == 1;
  // Nothing to do when the mouse is still over the target, or is past an end that the target has
  // already reached.
  if (cellHit == movePos_) return;
  if (mouse < axis.FixedBoundary && movePos_ == axis.FixedCellCount) return;
  if (mouse > axis.GridBoundary && movePos_ == axis.GridCellCount - 1) return;
  int target = cellHit;
  if (mouse < axis.FixedBoundary) {
    if (movePos_ > axis.FixedCellCount) {
      ScrollAxis(!rows, sb::LineUp, 0);
      info = CalcDrawInfo();
    }
    target = rows ? info.Vert.FirstGridCell : info.Horz.FirstGridCell;
  } else if (mouse >= axis.FullVisBoundary) {
    // Scrolls forward once the target is already the last full cell. Until then the mouse at the
    // edge first brings the target there.
    if (movePos_ == axis.LastFullVisibleCell && movePos_ < axis.GridCellCount - 1) {
      ScrollAxis(!rows, sb::LineDown, 0);
      info = CalcDrawInfo();
    }
    target = rows ? info.Vert.LastFullVisibleCell : info.Horz.LastFullVisibleCell;
  } else if (target < 0) {
    // Outside the cells of this axis the last valid target is kept.
    target = movePos_;
  }
  int origin = moveIndex_, dest = target;
  // The hook may refuse the target or put another one in its place; a refusal leaves the mark
  // where it was.
  if (rows ? CheckRowDrag(origin, dest, pt) : CheckColumnDrag(origin, dest, pt)) movePos_ = dest;
  update();
}

void TKXCustomGrid::mouseMoveEvent(QMouseEvent* e) {
  const QPoint pt = e->position().toPoint();
  TGridDrawInfo info = CalcDrawInfo();
  switch (state_) {
    case TGridState::RowSizing:
    case TGridState::ColSizing:
      sizingPos_ = (state_ == TGridState::RowSizing ? pt.y() : pt.x()) + sizingOfs_;
      update();
      break;
    case TGridState::Selecting: {
      const TGridCoord cell = CalcCoordFromPoint(pt.x(), pt.y(), info);
      // One cell past the last full one is accepted, as it may be partly visible. A cell equal to
      // the anchor is skipped, so small moves within it cost nothing.
      if (cell.X >= fixedCols_ && cell.Y >= fixedRows_ && cell.X <= info.Horz.LastFullVisibleCell + 1 &&
          cell.Y <= info.Vert.LastFullVisibleCell + 1 && !(cell == anchor_))
        MoveAnchor(cell);
      break;
    }
    case TGridState::RowMoving: {
      const TGridCoord cell = CalcCoordFromPoint(pt.x(), pt.y(), info);
      MoveAndScroll(pt.y(), cell.Y, info, info.Vert, 1, pt);
      break;
    }
    case TGridState::ColMoving: {
      const TGridCoord cell = CalcCoordFromPoint(pt.x(), pt.y(), info);
      MoveAndScroll(pt.x(), cell.X, info, info.Horz, 0, pt);
      break;
    }
    default: {
      TGridState s;
      int index, pos, ofs;
      CalcSizingState(pt.x(), pt.y(), info, s, index, pos, ofs);
      if (s == TGridState::RowSizing)
        setCursor(Qt::SplitVCursor);
      else if (s == TGridState::ColSizing)
        setCursor(Qt::SplitHCursor);
      else
        unsetCursor();
      break;
    }
  }
}

void TKXCustomGrid::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const QPoint pt = e->position().toPoint();
  const TGridState s = state_;
  // Reset before the work below, so hooks and repaints called from there find the grid no longer
  // dragging.
  state_ = TGridState::Normal;
  lineShown_ = false;
  switch (s) {
    case TGridState::Selecting:
      // The release point counts as a last move, so the state is put back for the length of that
      // call.
      state_ = TGridState::Selecting;
      mouseMoveEvent(e);
      state_ = TGridState::Normal;
      timer_.stop();
      UpdateEdit();
      if (OnClick) OnClick();
      break;
    case TGridState::RowSizing:
    case TGridState::ColSizing: {
      update();
      const TGridDrawInfo info = CalcDrawInfo();
      const TGridAxisDrawInfo& a = s == TGridState::ColSizing ? info.Horz : info.Vert;
      int start = a.FixedBoundary;
      // Finds where the sized cell starts, and the line's position gives its new size: a start of
      // 21 and a line at 90 make 69. Sizes of 1 or less are dropped, so a border pulled too far
      // back leaves the cell as it was.
      for (int i = a.FirstGridCell; i < sizingIndex_; ++i) start += a.GetExtent(i) + a.EffectiveLineWidth;
      const int size = sizingPos_ - start;
      if (size > 1 && sizingIndex_ >= 0) {
        if (s == TGridState::ColSizing && sizingIndex_ < colCount_)
          SetColWidths(sizingIndex_, size);
        else if (s == TGridState::RowSizing && sizingIndex_ < rowCount_)
          SetRowHeights(sizingIndex_, size);
      }
      break;
    }
    case TGridState::RowMoving: {
      timer_.stop();
      update();
      int origin = moveIndex_, dest = movePos_;
      // The hook has the last word and may change both ends. Dropping in the old place moves
      // nothing.
      if (EndRowDrag(origin, dest, pt) && origin != dest) MoveRow(origin, dest);
      UpdateEdit();
      break;
    }
    case TGridState::ColMoving: {
      timer_.stop();
      update();
      int origin = moveIndex_, dest = movePos_;
      if (EndColumnDrag(origin, dest, pt) && origin != dest) MoveColumn(origin, dest);
      UpdateEdit();
      break;
    }
    // The press hid the editor even if no drag followed; this shows it again where the mode is
    // still on.
    default: UpdateEdit(); break;
  }
}

void TKXCustomGrid::TimerTick() {
  // Asks for the mouse directly, since no move events come while it rests. Positions outside the
  // widget are fine: they are what makes it scroll.
  const QPoint pt = mapFromGlobal(QCursor::pos());
  TGridDrawInfo info = CalcDrawInfo();
  if (state_ == TGridState::Selecting) {
    TScrollDirections directions = 0;
    if (pt.x() < info.Horz.FixedBoundary)
      directions |= sdir::Left;
    else if (pt.x() > info.Horz.FullVisBoundary)
      directions |= sdir::Right;
    if (pt.y() < info.Vert.FixedBoundary)
      directions |= sdir::Up;
    else if (pt.y() > info.Vert.FullVisBoundary)
      directions |= sdir::Down;
    if (directions) TimedScroll(directions);
  } else if (state_ == TGridState::RowMoving) {
    const TGridCoord cell = CalcCoordFromPoint(pt.x(), pt.y(), info);
    MoveAndScroll(pt.y(), cell.Y, info, info.Vert, 1, pt);
  } else if (state_ == TGridState::ColMoving) {
    const TGridCoord cell = CalcCoordFromPoint(pt.x(), pt.y(), info);
    MoveAndScroll(pt.x(), cell.X, info, info.Horz, 0, pt);
  } else {
    // No drag is on any more, so the timer ends itself.
    timer_.stop();
  }
}

void TKXCustomGrid::TimedScroll(TScrollDirections directions) {
  // Moves the anchor one cell per tick towards the mouse. MoveAnchor brings it into view, and that
  // is what scrolls. The bounds keep it off the fixed cells and inside the grid.
  TGridCoord cell = anchor_;
  if (directions & sdir::Left) cell.X = std::max(fixedCols_, cell.X - 1);
  if (directions & sdir::Right) cell.X = std::min(colCount_ - 1, cell.X + 1);
  if (directions & sdir::Up) cell.Y = std::max(fixedRows_, cell.Y - 1);
  if (directions & sdir::Down) cell.Y = std::min(rowCount_ - 1, cell.Y + 1);
  MoveAnchor(cell);
}

// Starts a drag selection as a press on a cell does, but without moving the current cell.
void TKXCustomGrid::BeginSelecting() {
  state_ = TGridState::Selecting;
  timer_.start();
}

// Drops a drag without applying it: sizes and order are changed in mouseReleaseEvent alone, so
// there is nothing to undo.
void TKXCustomGrid::CancelMode() {
  timer_.stop();
  lineShown_ = false;
  state_ = TGridState::Normal;
  update();
}

void TKXCustomGrid::focusInEvent(QFocusEvent* e) {
  QWidget::focusInEvent(e);
  const TRect s = Selection();
  InvalidateRect(s);
  // CanEditShow depends on the focus, so an editor that had to stay away may appear now, and Move
  // hands the focus on to it.
  UpdateEdit();
}

void TKXCustomGrid::focusOutEvent(QFocusEvent* e) {
  QWidget::focusOutEvent(e);
  const TRect s = Selection();
  InvalidateRect(s);
  // The release may never arrive once the focus is gone, so a drag in progress is given up.
  if (state_ != TGridState::Normal) CancelMode();
  QWidget* f = QApplication::focusWidget();
  // The focus going to the editor or another child is no reason to stop editing. When it leaves
  // the grid, the text is stored and the mode ends, unless the editor is meant to stay.
  if (!(editor_ && f == editor_)) {
    if (!(f && isAncestorOf(f))) {
      HideEdit();
      if (!(options_ & go::AlwaysShowEditor)) editorMode_ = false;
    }
  }
}
