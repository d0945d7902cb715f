/*
 * Finds cell rectangles by comparing their edges and converts between pixels and page units. The
 * neighbour and line searches scan the list, keep the best index so far and replace it when a
 * strictly better one comes, so a full tie goes to the earlier entry. MoveNext and MovePrev first
 * ask FindNeighbour for a cell on the same line and look for another line when it gives -1.
 * Nothing is kept between calls, and an index outside the list stands for no current cell.
 */
#include "report/form/sheetgeom.h"

#include <cstdint>
#include <limits>

namespace {

bool Reachable(const TEFReachable& reachable, int i) { return !reachable || reachable(i); }

// The distance from x to the horizontal span of r, 0 on its edges and between them: for a span of
// 100..400, x 350 gives 0, x 500 gives 100 and x 60 gives 40.
int Gap(int x, const TRect& r) {
  if (x < r.Left) return r.Left - x;
  if (x > r.Right) return x - r.Right;
  return 0;
}

bool Current(const std::vector<TEFCellRect>& rects, int i) { return i >= 0 && i < static_cast<int>(rects.size()); }

}  // namespace

int FirstReachable(const std::vector<TEFCellRect>& rects, const TEFReachable& reachable) {
  for (int i = 0; i < static_cast<int>(rects.size()); ++i)
    if (Reachable(reachable, i)) return i;
  return -1;
}

int LastReachable(const std::vector<TEFCellRect>& rects, const TEFReachable& reachable) {
  for (int i = static_cast<int>(rects.size()) - 1; i >= 0; --i)
    if (Reachable(reachable, i)) return i;
  return -1;
}

int FindNeighbour(const std::vector<TEFCellRect>& rects, TEFDirection direction, int excluded, int caretX,
                  const TEFReachable& reachable) {
  if (!Current(rects, excluded))
    return direction == TEFDirection::Right || direction == TEFDirection::Down ? FirstReachable(rects, reachable)
                                                                               : LastReachable(rects, reachable);
  const TRect cur = rects[static_cast<std::size_t>(excluded)].Rect;
  int best = -1;
  long long bestDist = std::numeric_limits<long long>::max();
  long long bestGap = std::numeric_limits<long long>::max();
  for (int i = 0; i < static_cast<int>(rects.size()); ++i) {
    if (i == excluded) continue;
    const TRect r = rects[static_cast<std::size_t>(i)].Rect;
    long long dist = 0, gap = 0;
    switch (direction) {
      case TEFDirection::Left:
        // With the current cell 100..200 high, a cell ending at 150 fails because its bottom lies
        // above 200, while one spanning 150..200 passes.
        if (!(r.Top < cur.Bottom && cur.Bottom <= r.Bottom && r.Right <= cur.Left)) continue;
        dist = cur.Left - r.Right;
        break;
      case TEFDirection::Right:
        if (!(cur.Top <= r.Top && r.Top < cur.Bottom && cur.Right <= r.Left)) continue;
        dist = r.Left - cur.Right;
        break;
      case TEFDirection::Up:
        // Up and Down compare tops and ask for no horizontal overlap; the caret's gap then chooses
        // within a row.
        if (!(r.Top < cur.Top)) continue;
        dist = cur.Top - r.Top;
        gap = Gap(caretX, r);
        break;
      case TEFDirection::Down:
        if (!(r.Top > cur.Top)) continue;
        dist = r.Top - cur.Top;
        gap = Gap(caretX, r);
        break;
    }
    if (!Reachable(reachable, i)) continue;
    // gap stays 0 for Left and Right, so equal distances there keep the earlier index.
    if (dist < bestDist || (dist == bestDist && gap < bestGap)) {
      best = i;
      bestDist = dist;
      bestGap = gap;
    }
  }
  return best;
}

int MoveNext(const std::vector<TEFCellRect>& rects, int current, int caretX, const TEFReachable& reachable) {
  if (!Current(rects, current)) return FirstReachable(rects, reachable);
  const int right = FindNeighbour(rects, TEFDirection::Right, current, caretX, reachable);
  if (right >= 0) return right;
  const TRect cur = rects[static_cast<std::size_t>(current)].Rect;
  int best = -1;
  for (int i = 0; i < static_cast<int>(rects.size()); ++i) {
    const TRect r = rects[static_cast<std::size_t>(i)].Rect;
    // From a cell whose left edge is 300, a lower cell starting at 100 counts and one starting at
    // 400 does not.
    if (i == current || !(r.Top > cur.Top && r.Left <= cur.Left) || !Reachable(reachable, i)) continue;
    const TRect* b = best >= 0 ? &rects[static_cast<std::size_t>(best)].Rect : nullptr;
    if (!b || r.Top < b->Top || (r.Top == b->Top && r.Left < b->Left)) best = i;
  }
  return best;
}

int MovePrev(const std::vector<TEFCellRect>& rects, int current, int caretX, const TEFReachable& reachable) {
  if (!Current(rects, current)) return LastReachable(rects, reachable);
  const int left = FindNeighbour(rects, TEFDirection::Left, current, caretX, reachable);
  if (left >= 0) return left;
  const TRect cur = rects[static_cast<std::size_t>(current)].Rect;
  int best = -1;
  for (int i = 0; i < static_cast<int>(rects.size()); ++i) {
    const TRect r = rects[static_cast<std::size_t>(i)].Rect;
    // Lines are told apart by their bottoms here but by their tops in MoveNext, so a tall cell
    // belongs to the line it ends on.
    if (i == current || !(r.Bottom < cur.Bottom) || !Reachable(reachable, i)) continue;
    const TRect* b = best >= 0 ? &rects[static_cast<std::size_t>(best)].Rect : nullptr;
    if (!b || r.Bottom > b->Bottom || (r.Bottom == b->Bottom && r.Right > b->Right)) best = i;
  }
  return best;
}

int HitTest(const std::vector<TEFCellRect>& rects, TPoint pagePoint) {
  for (int i = 0; i < static_cast<int>(rects.size()); ++i)
    if (rects[static_cast<std::size_t>(i)].Rect.Contains(pagePoint)) return i;
  return -1;
}

int PixelsToReport(int v, int pixelsPerInch, int scale) {
  if (pixelsPerInch == 0 || scale == 0) return 0;
  // The product needs 64 bits: v * 25400 leaves the 32-bit range from about 84,500 on. Both
  // divisions cut off: 1 pixel at 96 per inch and 100 percent gives 264, then 2.
  const std::int64_t a = static_cast<std::int64_t>(v) * 25400 / pixelsPerInch;
  return static_cast<int>(a / scale);
}

int ReportToPixels(int v, int pixelsPerInch, int scale) {
  return static_cast<int>(static_cast<std::int64_t>(v) * pixelsPerInch * scale / 25400);
}

TPoint PixelsToReport(TPoint p, int pixelsPerInch, int scale) {
  return TPoint{PixelsToReport(p.X, pixelsPerInch, scale), PixelsToReport(p.Y, pixelsPerInch, scale)};
}

TRect ReportToPixels(const TRect& r, int pixelsPerInch, int scale) {
  return TRect{ReportToPixels(r.Left, pixelsPerInch, scale), ReportToPixels(r.Top, pixelsPerInch, scale),
               ReportToPixels(r.Right, pixelsPerInch, scale), ReportToPixels(r.Bottom, pixelsPerInch, scale)};
}

int IndicatorTop(const TRect& r) {
  const int h = r.Bottom - r.Top;
  int half = h / 2;  // h / 2 rounded half to even
  // Height 15 halves to 7, which is odd and becomes 8; height 13 halves to 6 and stays.
  if (h % 2 != 0 && half % 2 != 0) half += (h > 0 ? 1 : -1);
  return r.Top + half - 8;
}
