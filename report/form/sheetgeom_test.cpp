#include "report/form/sheetgeom.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace {

// Two rows of two cells, then one tall cell across the page:
//   0 [100..300)  1 [300..600)     top 100..200
//   2 [100..400)  3 [400..600)     top 200..300
//   4 [100..600)                   top 300..500
std::vector<TEFCellRect> Page() {
  return {{Rect(100, 100, 300, 200)}, {Rect(300, 100, 600, 200)}, {Rect(100, 200, 400, 300)},
          {Rect(400, 200, 600, 300)}, {Rect(100, 300, 600, 500)}};
}

TEST(SheetGeometry, NeighboursInEachDirection) {
  struct Case {
    TEFDirection dir;
    int from;
    int caretX;
    int expected;
  };
  const Case cases[] = {
      {TEFDirection::Right, 0, 100, 1}, {TEFDirection::Right, 1, 300, -1}, {TEFDirection::Right, 2, 100, 3},
      {TEFDirection::Left, 1, 300, 0},  {TEFDirection::Left, 3, 400, 2},   {TEFDirection::Left, 0, 100, -1},
      // below: both cells of the next row are equally near; the caret decides
      {TEFDirection::Down, 0, 150, 2},  {TEFDirection::Down, 1, 500, 3},   {TEFDirection::Down, 1, 350, 2},
      {TEFDirection::Down, 3, 450, 4},  {TEFDirection::Down, 4, 100, -1},
      {TEFDirection::Up, 4, 500, 3},    {TEFDirection::Up, 4, 120, 2},     {TEFDirection::Up, 2, 120, 0},
      {TEFDirection::Up, 3, 700, 1},    {TEFDirection::Up, 0, 100, -1},
  };
  const auto page = Page();
  for (const Case& c : cases)
    EXPECT_EQ(FindNeighbour(page, c.dir, c.from, c.caretX), c.expected)
        << "direction " << static_cast<int>(c.dir) << " from " << c.from << " caret " << c.caretX;
}

TEST(SheetGeometry, LeftNeedsTheCurrentBottomInsideTheCandidate) {
  // The cell to the left spans 100..150 only: the current bottom (200) lies below it.
  const std::vector<TEFCellRect> page = {{Rect(0, 100, 100, 150)}, {Rect(100, 100, 300, 200)},
                                         {Rect(0, 150, 100, 200)}};
  EXPECT_EQ(FindNeighbour(page, TEFDirection::Left, 1, 100), 2);
  // Equal distances: the first in the list wins.
  const std::vector<TEFCellRect> twins = {{Rect(0, 0, 100, 100)}, {Rect(0, 0, 100, 100)}, {Rect(100, 0, 200, 100)}};
  EXPECT_EQ(FindNeighbour(twins, TEFDirection::Left, 2, 100), 0);
}

TEST(SheetGeometry, ReadingOrderMovesOfTabAndShiftTab) {
  const auto page = Page();
  struct Case {
    int from;
    int next;
    int prev;
  };
  // next: the right neighbour, else the first cell of the next line; prev: the left
  // neighbour, else the rightmost cell of the line above
  const Case cases[] = {{0, 1, -1}, {1, 2, 0}, {2, 3, 1}, {3, 4, 2}, {4, -1, 3}};
  for (const Case& c : cases) {
    EXPECT_EQ(MoveNext(page, c.from, 0), c.next) << c.from;
    EXPECT_EQ(MovePrev(page, c.from, 0), c.prev) << c.from;
  }
}

TEST(SheetGeometry, UnreachableRectanglesAreSkippedByEveryMove) {
  const auto page = Page();
  const std::set<int> past = {2, 3};  // list rows past the last record
  const TEFReachable reachable = [&](int i) { return !past.contains(i); };
  EXPECT_EQ(MoveNext(page, 1, 0, reachable), 4);
  EXPECT_EQ(FindNeighbour(page, TEFDirection::Down, 0, 150, reachable), 4);
  EXPECT_EQ(MovePrev(page, 4, 0, reachable), 1);
  EXPECT_EQ(FindNeighbour(page, TEFDirection::Right, 2, 0, reachable), -1);
}

TEST(SheetGeometry, WithNoCurrentCellEveryMoveEntersThePageAtAReachableCell) {
  // A page whose first and last rectangles are list rows without records (the runs of its
  // first and last lists ended on the page before): the moves enter it where a record is.
  const auto page = Page();
  const std::set<int> past = {0, 1, 4};
  const TEFReachable someRows = [&](int i) { return !past.contains(i); };
  const TEFReachable allRows;
  using Move = std::function<int(int from, const TEFReachable&)>;
  struct Case {
    const char* key;
    int from;  // no current cell: -1, or an index past the rectangles
    Move move;
    int withSomeRows, withAllRows;
  };
  const Case cases[] = {
      {"Tab", -1, [&](int from, const TEFReachable& r) { return MoveNext(page, from, 0, r); }, 2, 0},
      {"Shift+Tab", -1, [&](int from, const TEFReachable& r) { return MovePrev(page, from, 0, r); }, 3, 4},
      {"Right", -1,
       [&](int from, const TEFReachable& r) { return FindNeighbour(page, TEFDirection::Right, from, 0, r); }, 2, 0},
      {"Down", 5,
       [&](int from, const TEFReachable& r) { return FindNeighbour(page, TEFDirection::Down, from, 0, r); }, 2, 0},
      {"Left", -1,
       [&](int from, const TEFReachable& r) { return FindNeighbour(page, TEFDirection::Left, from, 0, r); }, 3, 4},
      {"Up", -1, [&](int from, const TEFReachable& r) { return FindNeighbour(page, TEFDirection::Up, from, 0, r); },
       3, 4},
  };
  const TEFReachable noRows = [](int) { return false; };
  for (const Case& c : cases) {
    EXPECT_EQ(c.move(c.from, someRows), c.withSomeRows) << c.key;
    EXPECT_EQ(c.move(c.from, allRows), c.withAllRows) << c.key;
    EXPECT_EQ(c.move(c.from, noRows), -1) << c.key << ": nothing reachable";
  }
  EXPECT_EQ(FirstReachable(page, someRows), 2);
  EXPECT_EQ(LastReachable(page, someRows), 3);
  EXPECT_EQ(FindNeighbour({}, TEFDirection::Down, -1, 0), -1);
  EXPECT_EQ(MoveNext({}, -1, 0), -1);
}

TEST(SheetGeometry, HitTestTakesTheFirstRectangleHoldingThePoint) {
  const auto page = Page();
  EXPECT_EQ(HitTest(page, TPoint{150, 150}), 0);
  EXPECT_EQ(HitTest(page, TPoint{300, 150}), 1);  // right edges lie outside
  EXPECT_EQ(HitTest(page, TPoint{599, 499}), 4);
  EXPECT_EQ(HitTest(page, TPoint{700, 700}), -1);
  std::vector<TEFCellRect> overlap = {{Rect(0, 0, 100, 100)}, {Rect(50, 50, 150, 150)}};
  EXPECT_EQ(HitTest(overlap, TPoint{60, 60}), 0);
}

TEST(SheetGeometry, PixelsAndPageUnitsInIntegerArithmetic) {
  struct Case {
    int v, ppi, scale, toReport, toPixels;
  };
  const Case cases[] = {
      {96, 96, 100, 254, 36},  // 96*96*100 div 25400 = 36
      {1, 96, 100, 2, 0},      {254, 96, 100, 672, 96}, {100, 120, 100, 211, 47},
      {-5, 96, 100, -13, -1},  {1000, 96, 200, 1322, 755},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PixelsToReport(c.v, c.ppi, c.scale), c.toReport) << c.v << "@" << c.ppi;
    EXPECT_EQ(ReportToPixels(c.v, c.ppi, c.scale), c.toPixels) << c.v << "@" << c.ppi;
  }
}

TEST(SheetGeometry, TheMarkerSitsAtTheMiddleRoundedHalfToEven) {
  struct Case {
    int top, height, expected;
  };
  const Case cases[] = {{100, 15, 100}, {100, 13, 98}, {100, 16, 100}, {20, 40, 32}, {0, 1, -8}, {0, 3, -6}};
  for (const Case& c : cases) EXPECT_EQ(IndicatorTop(Rect(0, c.top, 10, c.top + c.height)), c.expected) << c.height;
}

}  // namespace
