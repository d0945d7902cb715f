/*
 * Works out sizes and positions for pictures, popup views, card areas and ruler marks from plain
 * integers, with no window system and no state kept between calls. The picture functions share one
 * idea, comparing the proportions of area and picture to find the side that limits the scale, but
 * they round differently, so they are not interchangeable. RulerMarksOf and IndentsOfRuler are a
 * pair, and a change to the offsets in one has to be matched in the other.
 */
#include "controls/fieldgeom.h"

#include <algorithm>
#include <cmath>

namespace {

// A ratio held as the 6-byte real of the stored layouts: 40 significant bits.
double AsReal48(double v) {
  // Zero has no mantissa to round, and frexp gives no defined exponent for infinities and NaN, so
  // these pass through unchanged.
  if (v == 0 || !std::isfinite(v)) return v;
  int exp = 0;
  const double mant = std::frexp(v, &exp);
  return std::ldexp(std::nearbyint(std::ldexp(mant, 40)), exp - 40);
}

// Nearest integer, halves to the even one.
int RoundEven(double v) { return static_cast<int>(std::nearbyint(v)); }

// A picture of pw x ph (both positive) scaled into W x H keeping its proportions: as high
// as the area when H x pw < W x ph, else as wide; the other side truncated.
TEditSize ScaleToFit(long long W, long long H, int pw, int ph) {
  // Cross-multiplying compares the proportions without dividing, in 64 bits so the products do not
  // overflow. A 400 x 300 picture in 200 x 100 gives 40000 < 60000, so the height limits it and
  // the result is 133 x 100.
  if (H * pw < W * ph) return {static_cast<int>(H * pw / ph), static_cast<int>(H)};
  return {static_cast<int>(W), static_cast<int>(W * ph / pw)};
}

}  // namespace

TEditRect PictureDestRect(int aw, int ah, int pw, int ph, bool stretch, bool sameRatio, bool center) {
  const TEditRect whole{0, 0, aw, ah};
  if (!stretch) {
    TEditRect r{0, 0, pw, ph};
    if (center) {
      // Negative when the picture is wider than the area: 150 in 100 gives -25, so both edges
      // overhang equally.
      r.Left = (aw - pw) / 2;
      r.Top = (ah - ph) / 2;
    }
    return r;
  }
  if (!sameRatio) return whole;
  if (pw <= 0 || ph <= 0 || aw <= 0 || ah <= 0) return whole;
  int w, h;
  // A picture smaller than the area on both sides keeps its size; with sameRatio, stretching only
  // shrinks.
  if (pw < aw && ph < ah) {
    w = pw;
    h = ph;
  } else {
    // Both ratios are rounded to 40 bits before they are compared and reused. A 300 x 100 picture
    // in 200 x 100 has ratio 3 against 2, so the width limits it and the height is 200 / 3,
    // rounded to 67. ScaleToFit would truncate the same case to 66.
    const double areaRatio = AsReal48(static_cast<double>(aw) / ah);
    const double picRatio = AsReal48(static_cast<double>(pw) / ph);
    if (areaRatio > picRatio) {
      w = RoundEven(picRatio * ah);
      h = ah;
    } else {
      w = aw;
      h = RoundEven(aw / picRatio);
    }
  }
  TEditRect r{0, 0, w, h};
  if (center) {
    r.Left = (aw - w) / 2;
    r.Top = (ah - h) / 2;
  }
  return r;
}

TEditRect FitPictureRect(int aw, int ah, int pw, int ph) {
  TEditSize size{pw, ph};
  if (pw > 0 && ph > 0 && (pw > aw || ph > ah)) size = ScaleToFit(std::max(aw, 0), std::max(ah, 0), pw, ph);
  return {(aw - size.Width) / 2, (ah - size.Height) / 2, size.Width, size.Height};
}

// A side is taken from the picture only where the alignment leaves it free: both for None, the
// width for Left and Right, the height for Top and Bottom. Other alignments keep w and h.
TEditSize PictureAutoSize(TControlAlign align, int pw, int ph, int w, int h) {
  using A = TControlAlign;
  if (align == A::None || align == A::Left || align == A::Right) w = pw;
  if (align == A::None || align == A::Top || align == A::Bottom) h = ph;
  return {w, h};
}

int MemoViewHeight(int lines, int lineHeight, int screenHeight) {
  const long long h = static_cast<long long>(std::max(lines, 0)) * std::max(lineHeight, 0) + 40;
  long long result = std::min<long long>(h, screenHeight - 100);
  // Applied last, so the minimum of 100 wins over the screen limit: a screen 150 high allows 50,
  // yet the result is 100.
  result = std::max<long long>(result, 100);
  return static_cast<int>(result);
}

// A picture that fits the screen less its margins is shown at full size, at least 100 each way; a
// larger one is scaled into half the screen. On 1024 x 768, 800 x 600 gives 802 x 602, and 2000 x
// 1000 gives 512 x 258.
TEditSize PictureViewSize(int pw, int ph, int screenWidth, int screenHeight) {
  if (pw < screenWidth - 12 && ph < screenHeight - 32) return {std::max(pw + 2, 100), std::max(ph + 2, 100)};
  const long long W = screenWidth / 2, H = screenHeight / 2;
  if (pw <= 0 || ph <= 0) return {static_cast<int>(W), static_cast<int>(H)};
  const TEditSize fit = ScaleToFit(W, H, pw, ph);
  // Two pixels for the view's frame, except on a width of half the screen.
  return {fit.Width == W ? fit.Width : fit.Width + 2, fit.Height + 2};
}

TEditRect PlacePopupView(int x, int y, int w, int h, int screenWidth, int screenHeight, int desktopWidth,
                         int desktopHeight) {
  TEditRect r{x - 10, y - 10, w, h};
  if (x + w + 20 > screenWidth) r.Left = screenWidth - w - 20;
  if (y + h + 30 > screenHeight) r.Top = screenHeight - h - 30;
  // Clamping follows the pull back from the right and bottom edges, so a view too large for the
  // screen starts at 0. Only then is its size cut to the desktop, measured from the final
  // position.
  r.Left = std::max(r.Left, 0);
  r.Top = std::max(r.Top, 0);
  if (r.Left + r.Width > desktopWidth) r.Width = desktopWidth - r.Left;
  if (r.Top + r.Height > desktopHeight) r.Height = desktopHeight - r.Top;
  return r;
}

int ScaleLayout(int value, int newHeight, int oldHeight) {
  if (oldHeight == 0) return value;
  return static_cast<int>(std::lround(static_cast<double>(value) * newHeight / oldHeight));
}

// Returns how much to add to the area and the form alike, negative when the area should shrink.
// Content reaching 300 wants 310; an area 250 wide then grows by 60, but a form 1000 wide on a
// 1024 screen allows only 24.
TEditSize CardAreaGrowth(int maxRight, int maxBottom, int areaWidth, int areaHeight, int formWidth, int formHeight,
                         int screenWidth, int screenHeight) {
  const int wantW = std::max(maxRight + 10, 150), wantH = std::max(maxBottom + 10, 150);
  int dw = wantW - areaWidth, dh = wantH - areaHeight;
  // A screen of no size (none known) sets no limit.
  if (screenWidth > 0 && formWidth + dw > screenWidth) dw = screenWidth - formWidth;
  if (screenHeight > 0 && formHeight + dh > screenHeight) dh = screenHeight - formHeight;
  return {dw, dh};
}

// Left is drawn from the sum of both indents because leftIndent is relative to firstIndent.
// Indents 12, 24 and 0 on a ruler 400 wide give marks 18, 50 and 386.
TRulerMarks RulerMarksOf(int firstIndent, int leftIndent, int rightIndent, int rulerWidth) {
  TRulerMarks m;
  m.First = static_cast<int>(std::trunc(firstIndent * 4.0 / 3.0)) + 2;
  m.Left = static_cast<int>(std::trunc((leftIndent + firstIndent) * 4.0 / 3.0)) + 2;
  m.Right = rulerWidth - static_cast<int>(std::trunc((rightIndent + 6) * 4.0 / 3.0)) - 6;
  return m;
}

// Turns marks back into indents. With a halfWidth of 4, marks 18, 50 and 386 on a ruler 400 wide
// return 12, 24 and 0. firstIndent has to be computed first, since leftIndent is what remains
// after subtracting it.
void IndentsOfRuler(const TRulerMarks& marks, int halfWidth, int rulerWidth, int& firstIndent, int& leftIndent,
                    int& rightIndent) {
  firstIndent = static_cast<int>(std::trunc((marks.First + halfWidth - 6) / (4.0 / 3.0)));
  leftIndent = static_cast<int>(std::trunc((marks.Left + halfWidth - 6) / (4.0 / 3.0))) - firstIndent;
  rightIndent = static_cast<int>(std::trunc((rulerWidth + halfWidth - marks.Right - 2) / (4.0 / 3.0))) - 12;
}
