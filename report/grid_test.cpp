/*
 * Tests the cell grids on a test report, some through the grid of its form and some through grids
 * built on their own. The cases cover cell order, border numbering, change events, row division,
 * layout edits with a body following its head, and painting. Painting is checked by counting the
 * fills and lines recorded in a drawing.
 */
#include "report/grid.h"

#include <gtest/gtest.h>

#include "base/drawing.h"
#include "report/testreport.h"

namespace {

// Members are initialised in the order declared: form refers into report and grid into form, so
// report has to stay first. Cells added through form show up in grid.
struct GridFixture {
  std::unique_ptr<TTestReport> report = TEasyReport::Create<TTestReport>(2100, 2970);
  TTestForm& form = report->TestForm();
  TRptCustomGrid& grid = form.Grid;
};

TEST(CellList, FloatingCellsStayAtTheEnd) {
  GridFixture f;
  TCell* a = f.form.AddCell(TRect{0, 0, 10, 10});
  TCell* fl1 = f.form.AddCell(TRect{0, 0, 5, 5}, true);
  TCell* fl2 = f.form.AddCell(TRect{0, 0, 5, 5}, true);
  TCell* b = f.form.AddCell(TRect{10, 0, 20, 10});
  EXPECT_EQ(f.grid.Cells(), (std::vector<TCell*>{a, b, fl1, fl2}));
  f.grid.Delete(0);
  EXPECT_EQ(f.grid.Count(), 3);
  // The floating cells start at 0 and would pull Left to 0 if they counted.
  EXPECT_EQ(f.grid.GetBoundsRect(), (TRect{10, 0, 20, 10}));
}

TEST(AbstractGrid, SavingRenumbersBorders) {
  GridFixture f;
  TCell* a = f.form.AddCell(TRect{0, 0, 10, 10});
  // Orders 4, 9, 9, 9 pack to 0, 1, 1, 1, so LineCount, the highest order, becomes 1. The floating
  // cell is left out and keeps its 77.
  for (int i = 0; i < 4; ++i) a->Border(i).DrawOrder = i == 0 ? 4 : 9;
  TCell* fl = f.form.AddCell(TRect{0, 0, 5, 5}, true);
  fl->Border(0).DrawOrder = 77;
  TMemoryStream s;
  f.grid.SaveToStream(s);
  EXPECT_EQ(a->Border(0).DrawOrder, 0);
  EXPECT_EQ(a->Border(3).DrawOrder, 1);
  EXPECT_EQ(fl->Border(0).DrawOrder, 77);
  EXPECT_EQ(f.grid.LineCount, 1);
}

TEST(AbstractGrid, CellsReportTheirChangesThroughTheGrid) {
  GridFixture f;
  TCell* a = f.form.AddCell(TRect{0, 0, 10, 10});
  std::string log;
  f.grid.OnCellBoundsChange = [&](TAbstractGrid* g, const TRect& o, const TRect& n) {
    EXPECT_EQ(g, &f.grid);
    log += "B" + std::to_string(o.Right) + ">" + std::to_string(n.Right);
  };
  // Cleared so that the flag checked below can come only from SetRight.
  f.report->SetModified(false);
  a->SetRight(30);
  EXPECT_EQ(log, "B10>30");
  EXPECT_TRUE(f.report->Modified());
}

TEST(ColumnarBodyGrid, RowsShareTheHeight) {
  auto r = TEasyReport::Create<TTestReport>(2100, 2970);
  TColumnarBodyGrid body(r.get());
  TCell* c = body.NewCell();
  // The height is 205: rows of 50 give 4, and 205 = 4 * 51 + 1, so row 0 gets the spare unit and
  // is 52 high.
  c->SetBoundsRect(TRect{0, 100, 500, 305});
  body.Add(c);
  body.SetRowHeight(50);
  EXPECT_EQ(body.GetRowCount(), 4);
  int t, b;
  body.GetRowBounds(0, t, b);
  EXPECT_EQ(b - t, 52);
  body.GetRowBounds(1, t, b);
  EXPECT_EQ(b - t, 51);
  EXPECT_EQ(t, 152);
  body.GetRowBounds(3, t, b);
  EXPECT_EQ(b, 305);
  // 205 div 500 is 0, which is raised to one row that takes the whole height.
  body.SetRowHeight(500);
  EXPECT_EQ(body.GetRowCount(), 1);
  body.GetRowBounds(0, t, b);
  EXPECT_EQ(b - t, 205);
  for (int bad : {0, -5}) {
    body.SetRowHeight(bad);
    EXPECT_EQ(body.GetRowCount(), 1);
  }
  body.SetRowHeight(60);
  TMemoryStream s;
  body.SaveToStream(s);
  TColumnarBodyGrid back(r.get());
  s.SetPosition(0);
  back.LoadFromStream(s);
  EXPECT_EQ(back.RowHeight(), 60);
  ASSERT_EQ(back.Count(), 1);
  // Loading makes its cells through the virtual CreateCell, so they come back as the body's own
  // type.
  EXPECT_NE(dynamic_cast<TColumnarBodyGridCell*>(back.GetCell(0)), nullptr);
}

TEST(RptCustomGrid, SplitMergeAndDelete) {
  GridFixture f;
  TCell* a = f.form.AddCell(TRect{0, 0, 100, 50});
  int splits = 0;
  f.grid.OnSplitCell = [&](TRptCustomGrid*, const TRect&, const TLineFormatRecord&, bool, int) { ++splits; };
  // 20 and 80 lie exactly on the limits of a cell from 0 to 100. Both are refused, and the event
  // is not raised either.
  f.grid.SplitCell(a, 20, DefaultLineFormat(), false);
  f.grid.SplitCell(a, 80, DefaultLineFormat(), false);
  EXPECT_EQ(splits, 0);
  EXPECT_EQ(f.grid.Count(), 1);
  f.grid.SplitCell(a, 40, DefaultLineFormat(), false);
  EXPECT_EQ(splits, 1);
  ASSERT_EQ(f.grid.Count(), 2);
  TCell* right = f.grid.GetCell(1);
  EXPECT_EQ(a->GetBoundsRect(), (TRect{0, 0, 40, 50}));
  EXPECT_EQ(right->GetBoundsRect(), (TRect{40, 0, 100, 50}));
  EXPECT_EQ(right->LeftBorder().GetFormat().Style, 5);
  EXPECT_EQ(a->RightBorder().DrawOrder, f.grid.LineCount + 1);

  // The left cell ends at 40, where the rectangle begins, and grows to 100. The cell in right is
  // freed here, so the pointer must not be used again.
  f.grid.DeleteRect(TRect{40, 0, 100, 50}, 0);
  ASSERT_EQ(f.grid.Count(), 1);
  EXPECT_EQ(a->Right(), 100);

  f.form.AddCell(TRect{100, 0, 150, 50});
  // This frees a as well, which is why the merged cell is fetched by index.
  f.grid.MergeRect(TRect{0, 0, 150, 50});
  ASSERT_EQ(f.grid.Count(), 1);
  EXPECT_EQ(f.grid.GetCell(0)->GetBoundsRect(), (TRect{0, 0, 150, 50}));
}

TEST(ColumnarBodyGrid, FollowsTheListHead) {
  auto r = TEasyReport::Create<TTestReport>(2100, 2970);
  TRptCustomGrid head(r.get());
  TColumnarBodyGrid body(r.get());
  auto add = [](TAbstractGrid& g, TRect rc) {
    TCell* c = g.NewCell();
    c->SetBoundsRect(rc);
    c->Background().SetFormat(DefaultBGFormat());
    for (int i = 0; i < 4; ++i) c->Border(i).SetFormat(DefaultLineFormat());
    static_cast<TCellList&>(g).Add(c);
    return c;
  };
  TCell* h1 = add(head, TRect{0, 0, 100, 50});
  add(head, TRect{100, 0, 200, 50});
  add(body, TRect{0, 50, 100, 150});
  add(body, TRect{100, 50, 200, 150});
  // Set after the cells are in place, so the body follows only the edits below.
  head.OnCellBoundsChange = [&](TAbstractGrid* g, const TRect& o, const TRect& n) { body.HeadCellBoundsChanged(g, o, n); };
  head.OnSplitCell = [&](TRptCustomGrid* g, const TRect& rc, const TLineFormatRecord& l, bool k, int x) {
    body.HeadCellSplit(g, rc, l, k, x);
  };
  // The body cell keeps its real edge at 100 and only stores 120 until ApplyPendingBounds.
  h1->SetRight(120);
  auto* b1 = static_cast<TColumnarBodyGridCell*>(body.GetCell(0));
  EXPECT_TRUE(b1->HasPending);
  EXPECT_EQ(b1->Right(), 100);
  body.ApplyPendingBounds();
  EXPECT_EQ(b1->Right(), 120);
  EXPECT_FALSE(b1->HasPending);
  // The head cell now runs from 0 to 120. The body column is matched by its real edges, so this
  // works only because the pending 120 was applied above.
  head.SplitCell(h1, 60, DefaultLineFormat(), false);
  EXPECT_EQ(body.Count(), 3);
}

TEST(PaintCells, BackgroundsThenBordersThenFloatingBorders) {
  GridFixture f;
  TCell* a = f.form.AddCell(TRect{0, 0, 100, 50});
  TCell* hidden = f.form.AddCell(TRect{100, 0, 200, 50});
  hidden->NoPrint = 1;
  f.form.AddCell(TRect{10, 10, 20, 20}, true);
  a->Border(0).SetFormat(TLineFormatRecord{0, 0, {}, 0});  // width 0: no line
  auto count = [&](bool printing, int& fills, int& lines) {
    TDrawing d;
    {
      // The inner block ends the canvas before the recorded commands are read.
      TMetafileCanvas c(d, 2100, 2970);
      f.grid.PaintCells(c, printing);
    }
    fills = lines = 0;
    for (const auto& cmd : d.Commands()) {
      fills += std::holds_alternative<TDrawing::Fill>(cmd) ? 1 : 0;
      lines += std::holds_alternative<TDrawing::Lines>(cmd) ? 1 : 0;
    }
    // fills all come before the first line
    bool sawLine = false;
    for (const auto& cmd : d.Commands()) {
      if (std::holds_alternative<TDrawing::Lines>(cmd)) sawLine = true;
      if (std::holds_alternative<TDrawing::Fill>(cmd)) {
        EXPECT_FALSE(sawLine);
      }
    }
  };
  int fills, lines;
  count(true, fills, lines);
  // Printing leaves out hidden, so only a is filled; the floating cell gets no fill in either
  // mode. Lines are 3 from a, whose border 0 has width 0, and 4 from the floating cell. Without
  // printing, hidden adds one fill and 4 lines.
  EXPECT_EQ(fills, 1);
  EXPECT_EQ(lines, 3 + 4);
  count(false, fills, lines);
  EXPECT_EQ(fills, 2);
  EXPECT_EQ(lines, 3 + 4 + 4);

  // a white background over a background picture is left unpainted
  TPageNoContent page(a);
  // Any graphic will do here. Both plain cells have white backgrounds, so neither is filled.
  f.report->Picture.SetGraphic(*GetClassBitmap(&page));
  count(false, fills, lines);
  EXPECT_EQ(fills, 0);

  // With no background format, GetFormat raises before anything is filled for this cell.
  a->Background().ClearFormat();
  TDrawing d;
  TMetafileCanvas c(d, 2100, 2970);
  try {
    f.grid.PaintCells(c, false);
    FAIL();
  } catch (const EReportError& e) {
    EXPECT_STREQ(e.what(), "没有设置背景参数");
  }
}

}  // namespace
