/*
 * Turns drawing calls in logical units into calls on a device in device units. A drawing call maps
 * its coordinates through the current mapping, converts the public font, pen and brush as they are
 * at that moment, and hands the result on, so later changes to them affect only later calls. The
 * clip is kept in device units and does not move when the mapping changes. Measuring goes the
 * other way: the device's figures are divided by the scale and rounded. The device pointer is used
 * without a test, so a device must be set before anything is drawn, clipped or measured.
 */
#include "base/canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "base/drawing.h"
#include "base/textcodec.h"

TRect IntersectRect(const TRect& a, const TRect& b) {
  TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
          std::min(a.Bottom, b.Bottom)};
  // Rectangles that merely touch count as apart: 0..10 and 10..20 give Left 10 and Right 10, which
  // is empty.
  if (r.IsEmpty()) return TRect{};
  return r;
}

TRect UnionRect(const TRect& a, const TRect& b) {
  if (a.IsEmpty()) return b.IsEmpty() ? TRect{} : b;
  if (b.IsEmpty()) return a;
  return TRect{std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
               std::max(a.Bottom, b.Bottom)};
}

TRect OffsetRect(const TRect& r, int dx, int dy) {
  return TRect{r.Left + dx, r.Top + dy, r.Right + dx, r.Bottom + dy};
}

// Negative amounts shrink the rectangle. Nothing is clamped, so shrinking by more than half the
// size leaves crossed edges, which IsEmpty reports as empty.
TRect InflateRect(const TRect& r, int dx, int dy) {
  return TRect{r.Left - dx, r.Top - dy, r.Right + dx, r.Bottom + dy};
}

int MulDiv(int a, int b, int c) {
  // -1 is also an ordinary result, as for MulDiv(-1, 1, 1), so it does not prove an error by
  // itself.
  if (c == 0) return -1;
  const long long p = static_cast<long long>(a) * b;
  const long long half = std::llabs(static_cast<long long>(c)) / 2;
  const bool negative = (p < 0) != (c < 0);
  // Rounding is done on magnitudes and the sign put back afterwards, which makes halves go away
  // from zero: -5 * 1 / 2 gives (5 + 1) / 2 = 3, so -3. Widening c before llabs keeps the smallest
  // int from overflowing.
  const long long q = (std::llabs(p) + half) / std::llabs(static_cast<long long>(c));
  const long long r = negative ? -q : q;
  if (r > INT32_MAX || r < INT32_MIN) return -1;
  return static_cast<int>(r);
}

TDevRect IntersectDevRect(const TDevRect& a, const TDevRect& b) {
  TDevRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
             std::min(a.Bottom, b.Bottom)};
  if (r.IsEmpty()) return TDevRect{};
  return r;
}

// ---- mapping ----

TMapMode TCanvas::SetMapMode(TMapMode mode) {
  const TMapMode old = map_.mode;
  map_.mode = mode;
  return old;
}

TPoint TCanvas::SetWindowOrg(int x, int y) {
  const TPoint old = map_.windowOrg;
  map_.windowOrg = TPoint{x, y};
  return old;
}

TPoint TCanvas::SetWindowExt(int x, int y) {
  const TPoint old = map_.windowExt;
  // ScaleX and ScaleY divide by the window extent. One zero refuses both axes, so SetWindowExt(0,
  // 254) leaves Y as it was too.
  if (x != 0 && y != 0) map_.windowExt = TPoint{x, y};
  return old;
}

TPoint TCanvas::SetViewportOrg(int x, int y) {
  const TPoint old = map_.viewportOrg;
  map_.viewportOrg = TPoint{x, y};
  return old;
}

TPoint TCanvas::SetViewportExt(int x, int y) {
  const TPoint old = map_.viewportExt;
  // A zero here would make the scale 0, and DPtoLP, ClipRect and the text measurements divide by
  // the scale.
  if (x != 0 && y != 0) map_.viewportExt = TPoint{x, y};
  return old;
}

double TCanvas::ScaleX() const {
  // Text mode passes over the extents but keeps them for a later change of mode; the origins still
  // apply in ToDevice.
  if (map_.mode == TMapMode::Text) return 1.0;
  return static_cast<double>(map_.viewportExt.X) / map_.windowExt.X;
}

double TCanvas::ScaleY() const {
  if (map_.mode == TMapMode::Text) return 1.0;
  return static_cast<double>(map_.viewportExt.Y) / map_.windowExt.Y;
}

TDevPoint TCanvas::ToDevice(double x, double y) const {
  // With window extent 254, viewport extent 600 and origins at 0, logical 127 becomes 127 * 600 /
  // 254 = 300.
  return TDevPoint{(x - map_.windowOrg.X) * ScaleX() + map_.viewportOrg.X,
                   (y - map_.windowOrg.Y) * ScaleY() + map_.viewportOrg.Y};
}

TDevRect TCanvas::ToDevice(const TRect& r) const {
  const TDevPoint a = ToDevice(r.Left, r.Top), b = ToDevice(r.Right, r.Bottom);
  // A negative extent flips an axis and swaps the corners, so the edges are sorted again;
  // otherwise the IsEmpty tests before drawing would drop the shape. A rectangle given with Left
  // and Right exchanged is put in order as well.
  return TDevRect{std::min(a.X, b.X), std::min(a.Y, b.Y), std::max(a.X, b.X), std::max(a.Y, b.Y)};
}

TPoint TCanvas::LPtoDP(TPoint p) const {
  const TDevPoint d = ToDevice(p.X, p.Y);
  return TPoint{static_cast<int>(std::lround(d.X)), static_cast<int>(std::lround(d.Y))};
}

// Rounding can lose the way back when the scale is below 1: at 96 / 254, logical 1 maps to 0.38,
// rounds to device 0 and returns as logical 0.
TPoint TCanvas::DPtoLP(TPoint p) const {
  const double x = (p.X - map_.viewportOrg.X) / ScaleX() + map_.windowOrg.X;
  const double y = (p.Y - map_.viewportOrg.Y) / ScaleY() + map_.windowOrg.Y;
  return TPoint{static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))};
}

// The edges are not sorted here or in DPtoLP, unlike in ToDevice: on a flipped axis Left can
// exceed Right.
TRect TCanvas::LPtoDP(const TRect& r) const {
  const TPoint a = LPtoDP(TPoint{r.Left, r.Top}), b = LPtoDP(TPoint{r.Right, r.Bottom});
  return TRect{a.X, a.Y, b.X, b.Y};
}

TRect TCanvas::DPtoLP(const TRect& r) const {
  const TPoint a = DPtoLP(TPoint{r.Left, r.Top}), b = DPtoLP(TPoint{r.Right, r.Bottom});
  return TRect{a.X, a.Y, b.X, b.Y};
}

// ---- state ----

int TCanvas::SaveDC() {
  saved_.push_back(Saved{Font, Pen, Brush, map_, clip_, penPos_});
  return static_cast<int>(saved_.size());
}

bool TCanvas::RestoreDC(int level) {
  if (saved_.empty()) return false;
  if (level == -1) level = static_cast<int>(saved_.size());
  if (level < 1 || level > static_cast<int>(saved_.size())) return false;
  // Moved out first, because the resize below destroys this entry along with those above it. With
  // three states saved, RestoreDC(1) brings back the first and leaves none.
  Saved s = std::move(saved_[static_cast<std::size_t>(level - 1)]);
  saved_.resize(static_cast<std::size_t>(level - 1));
  Font = std::move(s.font);
  Pen = s.pen;
  Brush = s.brush;
  map_ = s.map;
  penPos_ = s.penPos;
  // Set through SelectClipRegion, because the device has to be told of the clip as well.
  SelectClipRegion(s.clip);
  return true;
}

// ---- clipping ----

void TCanvas::SelectClipRegion(const std::optional<TDevRect>& clip) {
  clip_ = clip;
  device_->SetClip(clip_);
}

void TCanvas::IntersectClipRect(const TRect& r) {
  const TDevRect d = ToDevice(r);
  // When nothing overlaps, the clip becomes a set rectangle without area, which is not the same as
  // nullopt, meaning no clip.
  SelectClipRegion(clip_ ? IntersectDevRect(*clip_, d) : d);
}

void TCanvas::SetClipRect(const TRect& r) { SelectClipRegion(ToDevice(r)); }

void TCanvas::ResetClip() { SelectClipRegion(std::nullopt); }

TRect TCanvas::ClipRect() const {
  TDevRect d;
  if (clip_) {
    d = *clip_;
  } else {
    const TDeviceCaps caps = device_->Caps();
    d = TDevRect{0, 0, static_cast<double>(caps.HorzRes), static_cast<double>(caps.VertRes)};
  }
  const double sx = ScaleX(), sy = ScaleY();
  // DPtoLP takes whole device units, so it would cut the fractions off the clip's edges before
  // mapping them; these lambdas round only once, at the end.
  auto lx = [&](double x) { return static_cast<int>(std::lround((x - map_.viewportOrg.X) / sx + map_.windowOrg.X)); };
  auto ly = [&](double y) { return static_cast<int>(std::lround((y - map_.viewportOrg.Y) / sy + map_.windowOrg.Y)); };
  const int l = lx(d.Left), r = lx(d.Right), t = ly(d.Top), b = ly(d.Bottom);
  return TRect{std::min(l, r), std::min(t, b), std::max(l, r), std::max(t, b)};
}

// ---- device objects ----

TDevPen TCanvas::DevicePen() const {
  TDevPen p;
  p.Rgb = ColorToRGB(Pen.Color);
  // 0 stays 0 at any scale, so the thinnest line stays thinnest, and negative widths are treated
  // alike. The X scale sets the width for lines in every direction.
  p.Width = Pen.Width <= 0 ? 0.0 : Pen.Width * std::fabs(ScaleX());
  p.Style = Pen.Style;
  p.Mode = Pen.Mode;
  return p;
}

TDevBrush TCanvas::DeviceBrush() const {
  TDevBrush b;
  b.Rgb = ColorToRGB(Brush.Color);
  b.Style = Brush.Style;
  b.Pattern = Brush.Pattern;
  b.PatternBackRgb = ColorToRGB(Brush.PatternBackColor);
  return b;
}

TDevFont TCanvas::DeviceFont() const {
  TDevFont f;
  f.Name = Font.Name;
  f.Charset = Font.Charset;
  // Only the size of the scale is used, since the sign of Height tells character height from cell
  // height and must survive a flipped axis. Height -35 at 600 / 254 becomes about -82.7.
  f.Height = Font.Height * std::fabs(ScaleY());
  if (f.Height == 0) f.Height = -12 * std::fabs(ScaleY());
  f.Style = Font.Style;
  f.Rgb = ColorToRGB(Font.Color);
  return f;
}

// ---- lines and shapes ----

void TCanvas::LineTo(int x, int y) {
  if (PenVisible()) {
    const TDevPoint pts[2] = {ToDevice(penPos_.X, penPos_.Y), ToDevice(x, y)};
    const int counts[1] = {2};
    device_->Lines(pts, counts, DevicePen());
  }
  // The position moves even when the pen is clear, so the next line starts at the right place.
  penPos_ = TPoint{x, y};
}

void TCanvas::Polyline(std::span<const TPoint> points) {
  if (points.size() < 2 || !PenVisible()) return;
  const int counts[1] = {static_cast<int>(points.size())};
  PolyPolyline(points, counts);
}

void TCanvas::PolyPolyline(std::span<const TPoint> points, std::span<const int> counts) {
  if (!PenVisible() || points.empty()) return;
  std::size_t total = 0;
  for (int c : counts) {
    // A negative count would turn into a huge size_t, so it drops the whole call.
    if (c < 0) return;
    total += static_cast<std::size_t>(c);
  }
  // Counts may use fewer points than were passed; asking for more draws nothing instead of reading
  // past the end.
  if (total > points.size()) return;
  // The buffer is kept between calls to save allocations. Its contents last only until the next
  // polyline or polygon, so a device that wants the points later must copy them.
  scratch_.resize(total);
  for (std::size_t i = 0; i < total; ++i) scratch_[i] = ToDevice(points[i].X, points[i].Y);
  device_->Lines(std::span<const TDevPoint>(scratch_.data(), total), counts, DevicePen());
}

void TCanvas::Polygon(std::span<const TPoint> points) {
  // There is no test for a clear pen as in the polylines, because the brush may still fill the
  // inside.
  if (points.size() < 2) return;
  scratch_.resize(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) scratch_[i] = ToDevice(points[i].X, points[i].Y);
  device_->Polygon(std::span<const TDevPoint>(scratch_.data(), points.size()), DevicePen(), DeviceBrush());
}

TDevRect TCanvas::ShapeRect(const TRect& r) const { return ToDevice(r); }

void TCanvas::Rectangle(const TRect& r) {
  const TDevRect d = ShapeRect(r);
  if (d.IsEmpty()) return;
  device_->Rectangle(d, DevicePen(), DeviceBrush());
}

void TCanvas::Ellipse(const TRect& r) {
  const TDevRect d = ShapeRect(r);
  if (d.IsEmpty()) return;
  device_->Ellipse(d, DevicePen(), DeviceBrush());
}

void TCanvas::FillRect(const TRect& r) {
  if (Brush.Style == TBrushStyle::Clear) return;
  const TDevRect d = ToDevice(r);
  if (d.IsEmpty()) return;
  device_->FillRect(d, DeviceBrush());
}

void TCanvas::FrameRect(const TRect& r) {
  if (r.IsEmpty() || Brush.Style == TBrushStyle::Clear) return;
  const TDevBrush b = DeviceBrush();
  auto fill = [&](const TRect& e) {
    const TDevRect d = ToDevice(e);
    if (!d.IsEmpty()) device_->FillRect(d, b);
  };
  // Top and bottom take the full width and the sides fit between them, so a frame more than one
  // unit wide and high paints no corner twice. For a height of 5 from Top 0, the sides cover rows
  // 1 to 3.
  fill(TRect{r.Left, r.Top, r.Right, r.Top + 1});
  fill(TRect{r.Left, r.Bottom - 1, r.Right, r.Bottom});
  fill(TRect{r.Left, r.Top + 1, r.Left + 1, r.Bottom - 1});
  fill(TRect{r.Right - 1, r.Top + 1, r.Right, r.Bottom - 1});
}

void TCanvas::DrawFocusRect(const TRect& r) {
  const TDevRect d = ToDevice(r);
  if (!d.IsEmpty()) device_->FocusRect(d);
}

void TCanvas::DrawEdge(const TRect& r, unsigned edges, unsigned flags) {
  // Each border is one logical unit: the outer one along the rectangle, the inner one
  // inside it. Top and left take the first colour, bottom and right the second.
  struct Pair {
    TColor topLeft, bottomRight;
  };
  const bool soft = (flags & edge::Soft) != 0;
  auto outerColors = [&]() -> std::optional<Pair> {
    // When both raised and sunken bits are set, raised wins; the same holds for the inner border.
    if (edges & edge::RaisedOuter) return Pair{soft ? cl::BtnHighlight : cl::Light3D, cl::DkShadow3D};
    if (edges & edge::SunkenOuter) return Pair{soft ? cl::DkShadow3D : cl::BtnShadow, cl::BtnHighlight};
    return std::nullopt;
  };
  auto innerColors = [&]() -> std::optional<Pair> {
    if (edges & edge::RaisedInner) return Pair{soft ? cl::Light3D : cl::BtnHighlight, cl::BtnShadow};
    if (edges & edge::SunkenInner) return Pair{soft ? cl::BtnShadow : cl::DkShadow3D, cl::Light3D};
    return std::nullopt;
  };
  TRect rc = r;
  // FillRect paints with the member Brush, so the band colours go through it and the caller's
  // brush is put back at the end.
  const TBrush keep = Brush;
  auto band = [&](const Pair& colors) {
    if (rc.IsEmpty()) return;
    Brush.Style = TBrushStyle::Solid;
    if (flags & edge::Top) {
      Brush.Color = colors.topLeft;
      FillRect(TRect{rc.Left, rc.Top, rc.Right, rc.Top + 1});
    }
    if (flags & edge::Left) {
      Brush.Color = colors.topLeft;
      FillRect(TRect{rc.Left, rc.Top, rc.Left + 1, rc.Bottom});
    }
    // Bottom and right are painted after top and left, so the top-right and bottom-left corners
    // they share end up in the second colour.
    if (flags & edge::Bottom) {
      Brush.Color = colors.bottomRight;
      FillRect(TRect{rc.Left, rc.Bottom - 1, rc.Right, rc.Bottom});
    }
    if (flags & edge::Right) {
      Brush.Color = colors.bottomRight;
      FillRect(TRect{rc.Right - 1, rc.Top, rc.Right, rc.Bottom});
    }
    // Only sides that were drawn move inwards, so the inner border still reaches the rectangle's
    // edge where a side was left out.
    if (flags & edge::Left) ++rc.Left;
    if (flags & edge::Top) ++rc.Top;
    if (flags & edge::Right) --rc.Right;
    if (flags & edge::Bottom) --rc.Bottom;
  };
  // The outer border must come first, as it shrinks rc for the inner one. Without an outer border
  // the inner one runs along r itself.
  if (auto o = outerColors()) band(*o);
  if (auto i = innerColors()) band(*i);
  Brush = keep;
}

// ---- text ----

void TCanvas::TextOut(int x, int y, std::string_view utf8) {
  if (utf8.empty()) return;
  TDevTextOptions options;
  if (Brush.Style != TBrushStyle::Clear) options.BackRgb = ColorToRGB(Brush.Color);
  device_->Text(ToDevice(x, y), utf8, DeviceFont(), options);
}

void TCanvas::TextRect(const TRect& r, int x, int y, std::string_view utf8) {
  TDevTextOptions options;
  const TDevRect d = ToDevice(r);
  options.ClipRect = d;
  if (Brush.Style != TBrushStyle::Clear) {
    options.BackRgb = ColorToRGB(Brush.Color);
    options.OpaqueRect = d;
    // Empty text still has to clear r, and no Text call would do it. This way the brush's pattern
    // is used, while the path with text passes on only the plain colour.
    if (utf8.empty()) {
      if (!d.IsEmpty()) device_->FillRect(d, DeviceBrush());
      return;
    }
  }
  if (utf8.empty()) return;
  device_->Text(ToDevice(x, y), utf8, DeviceFont(), options);
}

void TCanvas::PlacedTextRect(const TRect& r, std::span<const TPoint> at, std::string_view utf8) {
  if (at.empty() || utf8.empty()) return;
  TDevTextOptions options;
  options.ClipRect = ToDevice(r);
  std::vector<TDevPoint> points;
  points.reserve(at.size());
  // Each place is mapped from its own logical point without rounding, so no error builds up along
  // the text.
  for (const TPoint& p : at) points.push_back(ToDevice(p.X, p.Y));
  device_->PlacedText(points, utf8, DeviceFont(), options);
}

void TCanvasDevice::PlacedText(std::span<const TDevPoint> points, std::string_view utf8, const TDevFont& font,
                               const TDevTextOptions& options) {
  std::string one;
  std::size_t pos = 0;
  for (const TDevPoint& p : points) {
    // The shorter of the two inputs ends the loop: spare points are ignored and spare characters
    // are not drawn.
    if (pos >= utf8.size()) break;
    const std::size_t from = pos;
    // Moves pos past one character, so the bytes from from to pos are that character: in "a宋"
    // first 0 to 1, then 1 to 4.
    gbk::NextUtf8(utf8, pos);
    one.assign(utf8.substr(from, pos - from));
    // The options apply to each character anew. With BackRgb and OpaqueRect set, every character
    // would paint over the ones before it; PlacedTextRect passes only a clip.
    Text(p, one, font, options);
  }
}

double TCanvas::DeviceTextWidth(std::string_view utf8) {
  if (utf8.empty()) return 0;
  return device_->TextWidth(utf8, DeviceFont());
}

TSize TCanvas::TextExtent(std::string_view utf8) {
  const TDevFont f = DeviceFont();
  const TDevTextMetrics m = device_->Metrics(f);
  // Empty text has no width but keeps the height of a line.
  const double w = utf8.empty() ? 0.0 : device_->TextWidth(utf8, f);
  return TSize{static_cast<int>(std::lround(w / std::fabs(ScaleX()))),
               static_cast<int>(std::lround((m.Ascent + m.Descent) / std::fabs(ScaleY())))};
}

TTextMetrics TCanvas::GetTextMetrics() {
  const TDevTextMetrics m = device_->Metrics(DeviceFont());
  const double sx = std::fabs(ScaleX()), sy = std::fabs(ScaleY());
  auto y = [&](double v) { return static_cast<int>(std::lround(v / sy)); };
  auto x = [&](double v) { return static_cast<int>(std::lround(v / sx)); };
  TTextMetrics t;
  t.Ascent = y(m.Ascent);
  t.Descent = y(m.Descent);
  // Rounded from the sum, so it can differ by one from Ascent + Descent: 10.4 + 3.4 gives 14,
  // while the parts give 10 and 3.
  t.Height = y(m.Ascent + m.Descent);
  t.InternalLeading = y(m.InternalLeading);
  t.ExternalLeading = y(m.ExternalLeading);
  t.AveCharWidth = x(m.AveCharWidth);
  t.MaxCharWidth = x(m.MaxCharWidth);
  return t;
}

// ---- pictures ----

void TCanvas::StretchDraw(const TRect& r, const TGraphic& graphic) {
  if (graphic.Empty()) return;
  const TDevRect d = ToDevice(r);
  if (!d.IsEmpty()) device_->Image(d, graphic);
}

void TCanvas::StretchDrawMultiply(const TRect& r, const TGraphic& graphic) {
  if (graphic.Empty()) return;
  const TDevRect d = ToDevice(r);
  if (!d.IsEmpty()) device_->ImageMultiply(d, graphic);
}

void TCanvas::Draw(const TRect& r, const TDrawing& drawing) {
  // Play draws straight on the device and not through this canvas, so it is handed the mapped
  // frame and the current clip.
  drawing.Play(*device_, ToDevice(r), clip_);
}

void SetPageMapping(TCanvas& canvas) {
  // The horizontal resolution serves both axes, which keeps the two scales equal.
  const int ppi = canvas.DeviceCaps().LogPixelsX;
  canvas.SetMapMode(TMapMode::Anisotropic);
  canvas.SetWindowExt(254, 254);
  canvas.SetViewportExt(ppi, ppi);
  // Changes only how later SetSize calls convert points; the present Height stays. SetSize(10)
  // then gives -35, which is 3.5 mm.
  canvas.Font.PixelsPerInch = 254;
}
