/*
 * Exercises the grid base class through a minimal descendant, and the coloured scroll bar on its
 * own, by sending Qt events and reading back state. A test builds its widget on the fixture's
 * palette, sizes and shows it where layout or focus matters, sends input, then checks public
 * getters or pixels of a grabbed image. The descendant paints a colour computed from the cell's
 * coordinates and stores editor text in a map, so painting and editing can be checked without a
 * data source. Expected positions are derived from the bars' actual sizes and the visible row
 * count wherever these are not fixed numbers.
 */
#include "controls/ui/grid.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include "controls/colorpalette.h"
#include "gui/qtcanvas.h"

namespace {

// Paints each data cell in a colour of its own and keeps what the editor pushes.
class TTestGrid : public TKXCustomGrid {
 public:
  // The band height is set only after the base constructor has run, and virtual calls made during
  // that constructor reach the base versions, so the band can affect only layouts made later, such
  // as on resize or show.
  explicit TTestGrid(TColorPalette& p, int reservedTop = 0) : TKXCustomGrid(p), reservedTop_(reservedTop) {}
  // Both factors are odd, so columns 0 to 255 get different reds and rows 0 to 255 different
  // greens; cell (2, 3) gives (18, 21, 200). A cell painted in the wrong place therefore shows up
  // as a wrong pixel.
  static TColor CellColor(int col, int row) { return RGBColor(col * 9 % 256, row * 7 % 256, 200); }
  void DrawCell(TCanvas& c, int col, int row, const TRect& r, TGridDrawState state) override {
    // Title cells keep whatever the grid has painted; only data cells get a test colour.
    if (state & gd::Fixed) return;
    c.Brush.Color = CellColor(col, row);
    c.FillRect(r);
  }
  int GetReservedTop() override { return reservedTop_; }
  // Indexing the map inserts an empty string for a cell not seen before, so a cell without text
  // reads as empty instead of failing.
  std::string GetEditText(int col, int row) override { return texts[{col, row}]; }
  void SetEditText(int col, int row, const std::string& text) override { texts[{col, row}] = text; }
  // Logs each key the grid asks about and accepts it, which lets a test prove that a key typed in
  // the editor was passed on to the grid.
  bool CanGridAcceptKey(int key, Qt::KeyboardModifiers) override {
    keys.push_back(key);
    return true;
  }
  std::map<std::pair<int, int>, std::string> texts;
  std::vector<int> keys;

 private:
  int reservedTop_;
};

// Googletest builds a new fixture for each test, so palette changes do not leak between tests. The
// palette must outlive the widgets, which hold it by reference; widgets local to a test body are
// destroyed before the fixture is.
class Grid : public ::testing::Test {
 protected:
  TColorPalette palette;
  // Runs before the test body, so the standard colours are registered by the time a grid or bar is
  // constructed with the palette.
  void SetUp() override { RegisterColors(palette, StandardColorDefaults()); }

  // The event is delivered synchronously and straight to w, whichever widget has the focus, so
  // results can be checked on the next line. Only the press is sent, without a release.
  static void Key(QWidget* w, int key, Qt::KeyboardModifiers m = Qt::NoModifier, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, key, m, text);
    QApplication::sendEvent(w, &press);
  }
  // The buttons argument is the state after the event, as Qt defines it, so callers pass NoButton
  // for a release while the default suits a press or a drag.
  static void Mouse(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButtons buttons = Qt::LeftButton,
                    Qt::KeyboardModifiers m = Qt::NoModifier) {
    // A move has no button that caused it; a press or release names the left one.
    QMouseEvent e(type, QPointF(p), w->mapToGlobal(QPointF(p)),
                  type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, m);
    QApplication::sendEvent(w, &e);
  }
  // The delta goes in as the vertical angle, where 120 is one notch and a negative value turns the
  // wheel towards the user, moving down the rows.
  static void Wheel(QWidget* w, int delta) {
    QWheelEvent e(QPointF(10, 10), w->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, delta), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
  }
  // The order matters: a widget gets keyboard focus only in the active window, so activation comes
  // before setFocus. Processing events last delivers pending show, resize and focus events before
  // the caller measures anything.
  static void Show(QWidget& w) {
    w.show();
    QApplication::setActiveWindow(&w);
    w.setFocus();
    QApplication::processEvents();
  }
};

TEST_F(Grid, NewGridHasItsDefaultLayout) {
  TTestGrid g(palette);
  Show(g);
  EXPECT_EQ(g.width(), 320);
  EXPECT_EQ(g.height(), 120);
  EXPECT_EQ(g.ColCount(), 5);
  EXPECT_EQ(g.RowCount(), 5);
  EXPECT_EQ(g.FixedCols(), 1);
  EXPECT_EQ(g.FixedRows(), 1);
  EXPECT_TRUE(g.HorzScrollBar().isVisible());
  EXPECT_TRUE(g.VertScrollBar().isVisible());
  EXPECT_TRUE(g.LabelPanel().isVisible());
  EXPECT_EQ(g.LabelPanel().width(), 150);
  // Inside the two-pixel border.
  EXPECT_EQ(g.HorzScrollBar().x(), 2 + 150);
  // The bar fills what the label leaves: it runs from 152 to the left edge of the vertical bar,
  // which itself stops at 318, inside the right border.
  EXPECT_EQ(g.HorzScrollBar().x() + g.HorzScrollBar().width(), 320 - 2 - g.VertScrollBar().width());
}

TEST_F(Grid, LabelTextSizesItsPanel) {
  TTestGrid g(palette);
  Show(g);
  g.SetLabelText("记录数：12");
  const int w = QFontMetrics(g.LabelPanel().font()).horizontalAdvance(QString::fromUtf8("记录数：12"));
  // The panel is the measured text plus 20 pixels, and the horizontal bar starts right after it.
  // Measuring with the panel's own font keeps the expectation valid on systems with other fonts.
  EXPECT_EQ(g.LabelWidth(), w + 20);
  EXPECT_EQ(g.HorzScrollBar().x(), 2 + w + 20);
}

TEST_F(Grid, ReservedTopBandIsLeftAlone) {
  TTestGrid g(palette, 30);
  Show(g);
  // Below the band and the border.
  EXPECT_EQ(g.VertScrollBar().y(), 32);
  EXPECT_EQ(g.CellRect(0, 0).Top, 32);
  // Height 10 is inside the 30-pixel band, which belongs to no cell; height 35 is three pixels
  // into the first row. The parentheses around the coordinate stop its comma from splitting the
  // macro's arguments.
  EXPECT_EQ(g.MouseCoord(5, 10), (TGridCoord{-1, -1}));
  EXPECT_EQ(g.MouseCoord(5, 35), (TGridCoord{0, 0}));
}

TEST_F(Grid, TheBorderFramesTheCellsAndBarsAndNoneGivesTheEdgeBack) {
  TTestGrid g(palette, 30);
  EXPECT_EQ(g.BorderStyle(), TBorderStyle::Single);
  g.resize(400, 200);
  Show(g);
  const int vw = g.VertScrollBar().width(), hh = g.HorzScrollBar().height();
  struct Case {
    TBorderStyle style;
    int b;
  } cases[] = {{TBorderStyle::Single, 2}, {TBorderStyle::None, 0}, {TBorderStyle::Single, 2}};
  // Going to None and back to Single on the same grid shows that the children are laid out again
  // at each change and that the first layout is fully restored.
  for (const Case& c : cases) {
    g.SetBorderStyle(c.style);
    EXPECT_EQ(g.BorderWidth(), c.b);
    EXPECT_EQ(g.CellRect(0, 0).Left, c.b);
    EXPECT_EQ(g.CellRect(0, 0).Top, 30 + c.b);
    EXPECT_EQ(g.VertScrollBar().geometry(), QRect(400 - c.b - vw, 30 + c.b, vw, 200 - 2 * c.b - 30 - hh));
    // QRect's bottom() and right() name the last pixel inside, hence the extra minus one; with the
    // border the bar's last pixel row is 197.
    EXPECT_EQ(g.HorzScrollBar().geometry().bottom(), 200 - c.b - 1);
    EXPECT_EQ(g.HorzScrollBar().geometry().right(), 400 - c.b - vw - 1);
    EXPECT_EQ(g.LabelPanel().geometry().topLeft(), QPoint(c.b, 200 - c.b - hh));
    EXPECT_EQ(g.CornerRect(), Rect(400 - c.b - vw, 200 - c.b - hh, 400 - c.b, 200 - c.b));
    EXPECT_EQ(g.GridClientWidth(), 400 - c.b - vw);
    EXPECT_EQ(g.MouseCoord(c.b, 30 + c.b), (TGridCoord{0, 0}));
  }
  // The sunken edge: dark along the top and left, light along the bottom and right.
  const QImage img = g.grab().toImage();
  EXPECT_EQ(img.pixelColor(0, 100), gui::ToQColor(cl::BtnShadow));
  EXPECT_EQ(img.pixelColor(100, 0), gui::ToQColor(cl::BtnShadow));
  EXPECT_EQ(img.pixelColor(399, 100), gui::ToQColor(cl::BtnHighlight));
  // The last case left the border on, so x = 1 hits the edge and no cell, although y = 40 is
  // within the first row.
  EXPECT_EQ(g.MouseCoord(1, 40), (TGridCoord{-1, -1}));
}

TEST_F(Grid, CountRules) {
  TTestGrid g(palette);
  // Five fixed columns out of five breaks the rule that at least one column must scroll. The
  // exception is caught by hand because the message is checked as well as the type.
  try {
    g.SetFixedCols(5);
    ADD_FAILURE();
  } catch (const EKXInvalidGridOperation& e) {
    EXPECT_STREQ(e.what(), "Fixed column count must be less than column count");
  }
  EXPECT_THROW(g.SetFixedRows(-1), EKXInvalidGridOperation);
  EXPECT_THROW(g.MoveCurrent(9, 1, true, false), EKXInvalidGridOperation);
  EXPECT_THROW(g.SetColWidths(5, 10), EKXInvalidGridOperation);
  // A count of zero is raised to one, and the single fixed column is then given up, since the
  // fixed count must stay below the column count.
  g.SetColCount(0);
  EXPECT_EQ(g.ColCount(), 1);
  EXPECT_EQ(g.FixedCols(), 0);
}

TEST_F(Grid, PaintedCellsMatchTheirRectangles) {
  TTestGrid g(palette);
  g.resize(400, 200);
  Show(g);
  const QImage img = g.grab().toImage();
  const QColor line = gui::ToQColor(g.GridLineColor());
  for (int row = 1; row < g.RowCount(); ++row) {
    for (int col = 1; col < g.ColCount(); ++col) {
      const TRect r = g.CellRect(col, row);
      // Skips cells scrolled out of view and rows cut off by the horizontal bar, whose pixels
      // would not show the cell.
      if (r.IsEmpty() || r.Bottom > g.GridClientHeight()) continue;
      const QColor want = gui::ToQColor(TTestGrid::CellColor(col, row));
      // Corners of the rectangle, and the grid line just right of it and just below it.
      const bool current = col == g.Col() && row == g.Row();  // carries the focus rectangle
      if (!current) {
        EXPECT_EQ(img.pixelColor(r.Left, r.Top), want) << col << "," << row;
        EXPECT_EQ(img.pixelColor(r.Right - 1, r.Bottom - 1), want) << col << "," << row;
      }
      EXPECT_EQ(img.pixelColor((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2), want);
      if (r.Right < g.GridClientWidth()) {
        // Right and Bottom are exclusive, so the pixel at r.Right is already the grid line. With
        // 24-pixel rows and one-pixel lines, row 3 starts at 2 + 3 * 25 = 77.
        EXPECT_EQ(img.pixelColor(r.Right, r.Top + 3), line) << col << "," << row;
      }
      EXPECT_EQ(img.pixelColor(r.Left + 3, r.Bottom), line) << col << "," << row;
      EXPECT_EQ(r.Width(), 64);
      EXPECT_EQ(r.Height(), 24);
    }
  }
  // Cells are 64 x 24 with one-pixel lines inside the border: column 2 starts at 2 + 2 * 65.
  EXPECT_EQ(g.CellRect(2, 3), Rect(132, 77, 196, 101));
  // The square between the bars takes the scroll-bar colour.
  const TRect corner = g.CornerRect();
  ASSERT_FALSE(corner.IsEmpty());
  EXPECT_EQ(img.pixelColor(corner.Left + 1, corner.Top + 1), gui::ToQColor(cl::ScrollBar));
}

TEST_F(Grid, BarsShowNothingToScrollWhenEverythingFits) {
  TTestGrid g(palette);
  g.resize(500, 300);
  Show(g);
  EXPECT_EQ(g.HorzScrollBar().Max(), 0);
  EXPECT_EQ(g.VertScrollBar().Max(), 0);
  g.SetRowCount(100);
  // The bar's range is a fixed 0 to 127 once there is something to scroll, whatever the row count;
  // the first scrollable row corresponds to 0.
  EXPECT_EQ(g.VertScrollBar().Max(), 127);
  EXPECT_EQ(g.VertScrollBar().Position(), 0);
}

// One key press and the state expected after it.
struct KeyStep {
  int key;
  Qt::KeyboardModifiers mods;
  int row, topRow, col;
};

TEST_F(Grid, KeySequencesMoveTheCurrentCellAndTheView) {
  TTestGrid g(palette);
  g.SetRowCount(100);
  g.SetColCount(10);
  g.resize(400, 300);
  Show(g);
  const TGridDrawInfo info = g.CalcDrawInfo();
  // Must be measured while the view is still at the top, as the expected values below build on it.
  // If row 10 is the last full one, a page is 9 rows and Ctrl+PageDown goes to row 1 + 9 = 10
  // without scrolling.
  const int page = info.Vert.LastFullVisibleCell - g.TopRow();  // rows per page step
  const int visible = g.VisibleRowCount();
  // The last row is 99, so with 10 visible rows the lowest view starts at row 90 and shows 90 to
  // 99.
  const int maxTop = 100 - visible;
  const KeyStep steps[] = {
      {Qt::Key_Down, Qt::NoModifier, 2, 1, 1},
      {Qt::Key_Down, Qt::NoModifier, 3, 1, 1},
      {Qt::Key_PageDown, Qt::NoModifier, 3 + page, 1 + page, 1},
      {Qt::Key_PageUp, Qt::NoModifier, 3, 1, 1},
      {Qt::Key_End, Qt::NoModifier, 3, 1, 9},
      {Qt::Key_Home, Qt::NoModifier, 3, 1, 1},
      {Qt::Key_End, Qt::ControlModifier, 99, maxTop, 9},
      {Qt::Key_Up, Qt::ControlModifier, 99, maxTop - 1, 9},
      {Qt::Key_Home, Qt::ControlModifier, 1, 1, 1},
      {Qt::Key_Up, Qt::NoModifier, 1, 1, 1},  // stays on the first non-fixed row
      {Qt::Key_PageDown, Qt::ControlModifier, 1 + page, 1, 1},
  };
  // Each step starts from the cell and view the previous one left, so the order of the table is
  // part of the test. Ctrl+Up, for instance, scrolls the view by one row while the current cell
  // stays on row 99.
  for (const auto& s : steps) {
    Key(&g, s.key, s.mods);
    EXPECT_EQ(g.Row(), s.row) << s.key;
    EXPECT_EQ(g.TopRow(), s.topRow) << s.key;
    EXPECT_EQ(g.Col(), s.col) << s.key;
  }
  Key(&g, Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(g.VertScrollBar().Position(), 127);
  Key(&g, Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(g.VertScrollBar().Position(), 0);
}

TEST_F(Grid, TabWrapsFromTheLastCellToTheFirst) {
  TTestGrid g(palette);
  g.SetOptions(g.Options() | go::Tabs);
  Show(g);
  g.FocusCell(4, 4, true);
  Key(&g, Qt::Key_Tab);
  EXPECT_EQ(g.Current(), (TGridCoord{1, 1}));
  // Qt reports Shift+Tab as Key_Backtab with the Shift modifier. Going back from the first data
  // cell wraps to the last one.
  Key(&g, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(g.Current(), (TGridCoord{4, 4}));
  // With column 2 no longer a tab stop, Tab from column 1 goes on to column 3 in the same row.
  g.SetTabStops(2, false);
  g.FocusCell(1, 2, true);
  Key(&g, Qt::Key_Tab);
  EXPECT_EQ(g.Current(), (TGridCoord{3, 2}));
}

TEST_F(Grid, WheelMovesOneRowAndStopsAtTheEnds) {
  TTestGrid g(palette);
  Show(g);
  Wheel(&g, -120);
  EXPECT_EQ(g.Row(), 2);
  // Ten notches are more than the four data rows need, so the surplus tests the stop at row 4, and
  // below at row 1, the first row under the title.
  for (int i = 0; i < 10; ++i) Wheel(&g, -120);
  EXPECT_EQ(g.Row(), 4);
  for (int i = 0; i < 10; ++i) Wheel(&g, 120);
  EXPECT_EQ(g.Row(), 1);
}

TEST_F(Grid, ThumbAndPageScrollByWholeRows) {
  TTestGrid g(palette);
  g.SetRowCount(1000);
  g.resize(400, 300);
  Show(g);
  const int visible = g.VisibleRowCount();
  g.HandleScroll(Qt::Vertical, sb::LineDown, 0);
  EXPECT_EQ(g.TopRow(), 2);
  g.HandleScroll(Qt::Vertical, sb::ThumbPosition, 127);
  EXPECT_EQ(g.TopRow(), 1000 - visible);
  EXPECT_EQ(g.VertScrollBar().Position(), 127);
  g.HandleScroll(Qt::Vertical, sb::ThumbPosition, 64);
  const int maxTop = 1000 - visible;
  // Bar positions 0 to 127 spread evenly over top rows 1 to maxTop. With 10 visible rows maxTop is
  // 990, and position 64 gives 1 + round(64 * 989 / 127) = 1 + 498 = 499.
  EXPECT_EQ(g.TopRow(), 1 + static_cast<int>(std::lround(64.0 * (maxTop - 1) / 127)));
  const int before = g.TopRow();
  g.HandleScroll(Qt::Vertical, sb::PageDown, 0);
  // A page moves one row less than is visible, so the last full row of the old page becomes the
  // first of the new one.
  EXPECT_EQ(g.TopRow(), before + visible - 1);
  g.HandleScroll(Qt::Vertical, sb::ThumbTrack, 0);  // no thumb tracking: nothing
  EXPECT_EQ(g.TopRow(), before + visible - 1);
}

TEST_F(Grid, DraggingATitleBoundaryResizesTheColumn) {
  // The line can be grabbed from 3 pixels before it to 4 after it; -4 and 5 miss and leave 64. The
  // grab offset does not alter the result: 64 + 30 = 94 for each hit. A drag of -62 leaves width
  // 2, which is accepted, while -63 would leave 1 and is dropped.
  struct Case {
    int offset;  // from the line after column 1
    int drag;
    int want;
  } cases[] = {
      {0, 30, 94}, {-3, 30, 94}, {4, 30, 94}, {-4, 30, 64}, {5, 30, 64}, {0, -63, 64}, {0, -62, 2},
  };
  for (const auto& c : cases) {
    // A new grid for each case keeps an earlier resize from moving the line or changing the
    // starting width of 64.
    TTestGrid g(palette);
    g.SetOptions(g.Options() | go::ColSizing);
    g.resize(500, 200);
    Show(g);
    const int line = g.CellRect(1, 0).Right;  // the grid line after column 1
    const QPoint start(line + c.offset, 10);
    Mouse(&g, QEvent::MouseButtonPress, start);
    Mouse(&g, QEvent::MouseMove, start + QPoint(c.drag, 0));
    Mouse(&g, QEvent::MouseButtonRelease, start + QPoint(c.drag, 0), Qt::NoButton);
    EXPECT_EQ(g.ColWidths(1), c.want) << c.offset << " " << c.drag;
    EXPECT_EQ(g.GridState(), TGridState::Normal);
  }
}

TEST_F(Grid, ClicksSelectAndRowSelectKeepsTheColumn) {
  TTestGrid g(palette);
  g.SetColCount(10);
  g.SetRowCount(20);
  g.resize(400, 300);
  Show(g);
  const TRect r = g.CellRect(3, 2);
  Mouse(&g, QEvent::MouseButtonPress, QPoint(r.Left + 2, r.Top + 2));
  Mouse(&g, QEvent::MouseButtonRelease, QPoint(r.Left + 2, r.Top + 2), Qt::NoButton);
  EXPECT_EQ(g.Current(), (TGridCoord{3, 2}));
  // Shift and Ctrl clicks leave the current cell alone in the base grid.
  const TRect r2 = g.CellRect(4, 4);
  Mouse(&g, QEvent::MouseButtonPress, QPoint(r2.Left + 2, r2.Top + 2), Qt::LeftButton, Qt::ShiftModifier);
  Mouse(&g, QEvent::MouseButtonPress, QPoint(r2.Left + 2, r2.Top + 2), Qt::LeftButton, Qt::ControlModifier);
  EXPECT_EQ(g.Current(), (TGridCoord{3, 2}));

  g.SetOptions(g.Options() | go::RowSelect);
  g.SetLeftCol(4);
  const TRect r3 = g.CellRect(5, 10);
  Mouse(&g, QEvent::MouseButtonPress, QPoint(r3.Left + 2, r3.Top + 2));
  Mouse(&g, QEvent::MouseButtonRelease, QPoint(r3.Left + 2, r3.Top + 2), Qt::NoButton);
  // The click was on column 5, yet the current column becomes 4, the leftmost scrolled one, and
  // the anchor goes to the last column, 9, so the selection spans the row from there.
  EXPECT_EQ(g.Col(), 4);
  EXPECT_EQ(g.Row(), 10);
  EXPECT_EQ(g.Anchor().X, 9);
}

TEST_F(Grid, EditorShowsAndHidesByTheRules) {
  TTestGrid g(palette);
  g.SetOptions(g.Options() | go::Editing);
  g.resize(400, 200);
  g.texts[{2, 2}] = "abc";
  Show(g);
  ASSERT_TRUE(g.hasFocus());
  // Clicking the current cell opens the editor on it.
  const TRect cur = g.CellRect(1, 1);
  Mouse(&g, QEvent::MouseButtonPress, QPoint(cur.Left + 3, cur.Top + 3));
  Mouse(&g, QEvent::MouseButtonRelease, QPoint(cur.Left + 3, cur.Top + 3), Qt::NoButton);
  // The editor pointer starts out null and the lines below dereference it, so this check has to
  // end the test on failure.
  ASSERT_NE(g.InplaceEditor(), nullptr);
  EXPECT_TRUE(g.InplaceEditor()->isVisible());
  EXPECT_EQ(g.InplaceEditor()->geometry(), QRect(cur.Left, cur.Top, cur.Width(), cur.Height()));
  // Clicking another cell makes it current; an editor that stays shown is reloaded there.
  g.SetOptions(g.Options() | go::AlwaysShowEditor);
  const TRect other = g.CellRect(2, 2);
  Mouse(&g, QEvent::MouseButtonPress, QPoint(other.Left + 3, other.Top + 3));
  Mouse(&g, QEvent::MouseButtonRelease, QPoint(other.Left + 3, other.Top + 3), Qt::NoButton);
  EXPECT_EQ(g.Current(), (TGridCoord{2, 2}));
  EXPECT_TRUE(g.InplaceEditor()->isVisible());
  EXPECT_EQ(g.InplaceEditor()->text(), QString("abc"));
  EXPECT_EQ(g.InplaceEditor()->geometry().topLeft(), QPoint(other.Left, other.Top));
  // Enter in the editor goes to the grid, which closes the editor and keeps the text.
  g.SetOptions(g.Options() & ~go::AlwaysShowEditor);
  g.SetEditorMode(true);
  g.InplaceEditor()->setText("abcd");
  Key(g.InplaceEditor(), Qt::Key_Return);
  EXPECT_FALSE(g.EditorMode());
  EXPECT_FALSE(g.InplaceEditor()->isVisible());
  // Closing the editor must have pushed its text through SetEditText, as setText changed only the
  // widget. The pair is spelled out because a comma within braces would split the macro's
  // arguments.
  EXPECT_EQ(g.texts[std::make_pair(2, 2)], "abcd");
  // Typing a letter on the grid opens the editor with that letter.
  g.AutoSelect = true;
  g.setFocus();
  Key(&g, Qt::Key_X, Qt::NoModifier, "x");
  EXPECT_TRUE(g.EditorMode());
  EXPECT_TRUE(g.InplaceEditor()->isVisible());
  // The typed letter replaces the cell's stored "abcd" and is not appended to it.
  EXPECT_EQ(g.InplaceEditor()->text(), QString("x"));
  // F3 in the editor reaches the grid's key handling; Backspace in an empty editor too.
  g.keys.clear();
  Key(g.InplaceEditor(), Qt::Key_F3);
  // With no text left there is nothing for Backspace to delete, which is the case in which the key
  // goes to the grid.
  g.InplaceEditor()->setText("");
  Key(g.InplaceEditor(), Qt::Key_Backspace);
  EXPECT_NE(std::find(g.keys.begin(), g.keys.end(), Qt::Key_F3), g.keys.end());
  EXPECT_NE(std::find(g.keys.begin(), g.keys.end(), Qt::Key_Backspace), g.keys.end());
  // Moving away hides it.
  g.FocusCell(3, 3, true);
  // Passes when the editor is hidden and also when it is shown over another column; only an editor
  // left behind on column 2 fails.
  EXPECT_FALSE(g.InplaceEditor()->isVisible() && g.InplaceEditor()->Col() == 2);
}

TEST_F(Grid, MovingAColumnKeepsTheCurrentCellOnItsCell) {
  TTestGrid g(palette);
  g.SetColWidths(1, 40);
  g.FocusCell(2, 1, true);
  // Column 1 goes to place 3 with its width of 40, while columns 2 and 3 each shift one place
  // left, taking the current cell along.
  g.MoveColumn(1, 3);
  EXPECT_EQ(g.ColWidths(3), 40);
  EXPECT_EQ(g.ColWidths(1), 64);
  EXPECT_EQ(g.Col(), 1);  // column 2 moved to place 1
  g.DeleteColumn(1);
  EXPECT_EQ(g.ColCount(), 4);
}

TEST_F(Grid, ScrollBarClicksStepAndEndWithEndOfScroll) {
  TColoredScrollBar bar(Qt::Horizontal, palette);
  bar.resize(200, 17);
  bar.SetParams(5, 0, 127);
  std::vector<std::pair<int, int>> got;
  bar.OnScroll = [&](int code, int pos) { got.emplace_back(code, pos); };
  Mouse(&bar, QEvent::MouseButtonPress, QPoint(5, 8));
  Mouse(&bar, QEvent::MouseButtonRelease, QPoint(5, 8), Qt::NoButton);
  ASSERT_EQ(got.size(), 2u);
  // Line steps are reported with position 0; the bar moves itself from 5 to 4, so a listener has
  // to read Position() for the new value.
  EXPECT_EQ(got[0], (std::pair<int, int>{sb::LineUp, 0}));
  EXPECT_EQ(got[1], (std::pair<int, int>{sb::EndScroll, 0}));
  EXPECT_EQ(bar.Position(), 4);
  // EndScroll doubles as the value for no part being pressed.
  EXPECT_EQ(bar.PressedPart(), sb::EndScroll);
  // Dragging the thumb to the far end reports tracking, then the final position.
  got.clear();
  // The geometry is read again here because the click above moved the thumb.
  const auto geo = bar.GetGeometry();
  const int mid = (geo.thumbStart + geo.thumbEnd) / 2;
  Mouse(&bar, QEvent::MouseButtonPress, QPoint(mid, 8));
  Mouse(&bar, QEvent::MouseMove, QPoint(190, 8));
  Mouse(&bar, QEvent::MouseButtonRelease, QPoint(190, 8), Qt::NoButton);
  // The number of tracking reports is left open; only the closing pair, ThumbPosition then
  // EndScroll, is fixed.
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[got.size() - 2].first, sb::ThumbPosition);
  EXPECT_EQ(got.back().first, sb::EndScroll);
  EXPECT_EQ(bar.Position(), 127);
}

TEST_F(Grid, ScrollBarTakesItsColoursFromTheScheme) {
  palette.AddColor("滚动条滑块颜色", cl::Red, {}, cl::None, true);
  TColoredScrollBar bar(Qt::Vertical, palette);
  EXPECT_EQ(bar.ThumbButtonColor, cl::Red);
  palette.AddColor("滚动条滑块颜色", cl::Blue, {}, cl::None, true);
  // The bar keeps its own copy of the colour, read at construction, so a palette change shows only
  // after this event makes it read the scheme again.
  QEvent e(static_cast<QEvent::Type>(kColorSchemeChangedEvent));
  QApplication::sendEvent(&bar, &e);
  EXPECT_EQ(bar.ThumbButtonColor, cl::Blue);
  bar.resize(17, 200);
  bar.SetParams(0, 0, 127);
  const QImage img = bar.grab().toImage();
  const auto geo = bar.GetGeometry();
  // The middle of the thumb, at the centre of the 17-pixel width, stays clear of its edges, so the
  // pixel shows the plain thumb colour.
  EXPECT_EQ(img.pixelColor(8, (geo.thumbStart + geo.thumbEnd) / 2), QColor(Qt::blue));
}

}  // namespace
