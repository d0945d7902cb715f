#pragma once
// The geometry of the electronic form: its editable cell rectangles in 0.1 mm page units,
// the search for a neighbouring rectangle in each direction, the reading-order moves of
// Tab and Enter, hit-testing and the conversion between screen pixels and page units.
// Plain functions over the rectangles, so the rules can be tried without a window.

#include <functional>
#include <vector>

#include "base/canvas.h"

// One editable rectangle of the shown page.
struct TEFCellRect {
  TRect Rect;           // page units (0.1 mm)
  int KeyIndex = 0;     // index into the page's cell keys
  int RecordIndex = 0;  // 0-based record of the detail copy for list cells, 0 otherwise
};

enum class TEFDirection { Left, Up, Right, Down };

// Whether the rectangle at an index may be reached by the keys (a list row past the
// records may not). An empty function reaches every rectangle.
using TEFReachable = std::function<bool(int index)>;

// The first and the last reachable rectangle in the list's order (the cells in reading
// order, the rows of a list cell after one another); -1 when none is reachable.
int FirstReachable(const std::vector<TEFCellRect>& rects, const TEFReachable& reachable = {});
int LastReachable(const std::vector<TEFCellRect>& rects, const TEFReachable& reachable = {});

// The neighbour of rectangle `excluded` (the focused one) in a direction, -1 when none.
// caretX (page units) decides between equally near rectangles above or below: the one
// whose left..right span lies nearest to it wins; otherwise the first in the list.
//   left:  its top < current bottom <= its bottom, its right <= current left; nearest right edge
//   right: current top <= its top < current bottom, current right <= its left; nearest left edge
//   up:    its top < current top; nearest top
//   down:  its top > current top; nearest top
// With no focused rectangle (excluded outside the list) a move right or down enters the
// page at its first reachable rectangle, a move left or up at its last.
int FindNeighbour(const std::vector<TEFCellRect>& rects, TEFDirection direction, int excluded, int caretX,
                  const TEFReachable& reachable = {});

// The next rectangle in reading order: the neighbour to the right, else the first of the
// next line (top below the current top, left at or before the current left: nearest top,
// then leftmost). -1 when none. With no current rectangle: the first reachable one.
int MoveNext(const std::vector<TEFCellRect>& rects, int current, int caretX, const TEFReachable& reachable = {});
// The previous one: the neighbour to the left, else the last of the line above (bottom
// above the current bottom: the lowest bottom, then the rightmost). -1 when none. With no
// current rectangle: the last reachable one.
int MovePrev(const std::vector<TEFCellRect>& rects, int current, int caretX, const TEFReachable& reachable = {});

// The first rectangle holding a point given in page units; -1 when none.
int HitTest(const std::vector<TEFCellRect>& rects, TPoint pagePoint);

// v * 25400 div pixelsPerInch div scale, and v * pixelsPerInch * scale div 25400 (integer
// arithmetic in this order; scale in percent).
int PixelsToReport(int v, int pixelsPerInch, int scale);
int ReportToPixels(int v, int pixelsPerInch, int scale);
TPoint PixelsToReport(TPoint p, int pixelsPerInch, int scale);
TRect ReportToPixels(const TRect& r, int pixelsPerInch, int scale);

// Top of the focused-cell marker (16 pixels high) beside a cell rectangle in pixels: the
// rectangle's middle (half its height rounded half to even) less 8.
int IndicatorTop(const TRect& pixelRect);
