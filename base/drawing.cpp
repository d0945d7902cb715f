/*
 * Stores canvas calls as a list of commands and replays them, scaled, onto another device.
 * TRecordingDevice appends each drawing call to a TDrawing and answers measurements from its
 * reference device, or from fixed metrics when it has none. TDrawing::Play then maps the recorded
 * frame onto a target rectangle. TMetafileCanvas must set the drawing's resolution and frame
 * before its recording device is built, because that constructor reads them.
 */
#include "base/drawing.h"

#include <cmath>

#include "base/textcodec.h"

// ---- fixed metrics ----

namespace {

// The sign of Height is dropped, so -20 and 20 both give an em of 20.
double Em(const TDevFont& font) {
  return font.Height < 0 ? -font.Height : font.Height;
}

}  // namespace

TDeviceCaps TFixedMetricsDevice::Caps() const {
  TDeviceCaps c;
  c.HorzRes = c.PhysicalWidth = width_;
  c.VertRes = c.PhysicalHeight = height_;
  c.LogPixelsX = c.LogPixelsY = ppi_;
  return c;
}

// Everything is a share of the em: height 20 gives ascent 16, descent 4, average width 10 and
// maximum width 20.
TDevTextMetrics TFixedMetricsDevice::Metrics(const TDevFont& font) {
  const double em = Em(font);
  TDevTextMetrics m;
  m.Ascent = em * 0.8;
  m.Descent = em * 0.2;
  m.AveCharWidth = em / 2;
  m.MaxCharWidth = em;
  return m;
}

double TFixedMetricsDevice::TextWidth(std::string_view utf8, const TDevFont& font) {
  const double em = Em(font);
  double w = 0;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    // NextUtf8 moves pos past one whole character, which is what ends the loop. Width is counted
    // by character, not byte: at em 20, one ASCII letter and one Chinese character make 10 + 20 =
    // 30.
    const char32_t cp = gbk::NextUtf8(utf8, pos);
    w += cp < 0x80 ? em / 2 : em;
  }
  return w;
}

// ---- recording ----

TRecordingDevice::TRecordingDevice(TDrawing& drawing, TCanvasDevice* reference)
    : drawing_(drawing), fixed_(drawing.PixelsPerInch(), static_cast<int>(std::lround(drawing.Width())),
                                static_cast<int>(std::lround(drawing.Height()))),
      reference_(reference) {}

TDeviceCaps TRecordingDevice::Caps() const {
  TDeviceCaps c = reference_ ? reference_->Caps() : fixed_.Caps();
  // The recording's page is its frame.
  c.HorzRes = c.PhysicalWidth = static_cast<int>(std::lround(drawing_.Width()));
  c.VertRes = c.PhysicalHeight = static_cast<int>(std::lround(drawing_.Height()));
  // Recorded coordinates start at the frame's corner, so an offset of the reference device's page
  // must not carry over.
  c.PhysicalOffsetX = c.PhysicalOffsetY = 0;
  return c;
}

// Clips are commands like the rest, so on replay each takes effect at the same point in the
// sequence. An empty clip is recorded too, since it lifts the one before.
void TRecordingDevice::SetClip(const std::optional<TDevRect>& clip) { drawing_.Add(TDrawing::Clip{clip}); }

void TRecordingDevice::Lines(std::span<const TDevPoint> points, std::span<const int> counts, const TDevPen& pen) {
  // The spans only refer to the caller's arrays, so points and counts are copied to outlive the
  // call.
  drawing_.Add(TDrawing::Lines{{points.begin(), points.end()}, {counts.begin(), counts.end()}, pen});
}

void TRecordingDevice::Polygon(std::span<const TDevPoint> points, const TDevPen& pen, const TDevBrush& brush) {
  drawing_.Add(TDrawing::Polygon{{points.begin(), points.end()}, pen, brush});
}

void TRecordingDevice::FillRect(const TDevRect& r, const TDevBrush& brush) {
  drawing_.Add(TDrawing::Fill{r, brush});
}

void TRecordingDevice::Rectangle(const TDevRect& r, const TDevPen& pen, const TDevBrush& brush) {
  drawing_.Add(TDrawing::Rectangle{r, pen, brush});
}

void TRecordingDevice::Ellipse(const TDevRect& r, const TDevPen& pen, const TDevBrush& brush) {
  drawing_.Add(TDrawing::Ellipse{r, pen, brush});
}

void TRecordingDevice::Text(const TDevPoint& p, std::string_view utf8, const TDevFont& font,
                            const TDevTextOptions& options) {
  drawing_.Add(TDrawing::Text{p, std::string(utf8), font, options});
}

TDevTextMetrics TRecordingDevice::Metrics(const TDevFont& font) {
  // Measuring adds no command. Layout made while recording therefore follows the reference device,
  // not the device of a later replay.
  return reference_ ? reference_->Metrics(font) : fixed_.Metrics(font);
}

double TRecordingDevice::TextWidth(std::string_view utf8, const TDevFont& font) {
  return reference_ ? reference_->TextWidth(utf8, font) : fixed_.TextWidth(utf8, font);
}

void TRecordingDevice::Image(const TDevRect& dest, const TGraphic& graphic) {
  drawing_.Add(TDrawing::Image{dest, graphic, false});
}

void TRecordingDevice::ImageMultiply(const TDevRect& dest, const TGraphic& graphic) {
  // Shares the Image command with plain images; the flag selects the call Play makes.
  drawing_.Add(TDrawing::Image{dest, graphic, true});
}

void TRecordingDevice::FocusRect(const TDevRect& r) { drawing_.Add(TDrawing::Focus{r}); }

// ---- replay ----

namespace {

// Maps frame coordinates to the target: scale first, then shift.
struct Transform {
  double sx, sy, tx, ty;
  TDevPoint operator()(const TDevPoint& p) const { return TDevPoint{p.X * sx + tx, p.Y * sy + ty}; }
  TDevRect operator()(const TDevRect& r) const {
    const TDevPoint a = (*this)(TDevPoint{r.Left, r.Top}), b = (*this)(TDevPoint{r.Right, r.Bottom});
    // With a mirrored target a scale is negative and the corners swap; min and max put them back
    // in order.
    return TDevRect{std::min(a.X, b.X), std::min(a.Y, b.Y), std::max(a.X, b.X), std::max(a.Y, b.Y)};
  }
  TDevPen operator()(TDevPen pen) const {
    // A pen has one width, so it follows the horizontal scale alone; fabs keeps it from turning
    // negative in a mirrored target.
    pen.Width *= std::fabs(sx);
    return pen;
  }
  TDevFont operator()(TDevFont font) const {
    // Fonts follow the vertical scale. Using fabs preserves the sign Height was recorded with.
    font.Height *= std::fabs(sy);
    return font;
  }
};

}  // namespace

void TDrawing::Play(TCanvasDevice& target, const TDevRect& dest, const std::optional<TDevRect>& clip) const {
  // An empty frame has nothing to stretch, and the scales below divide by its size.
  if (width_ <= 0 || height_ <= 0) return;
  // A frame of 800 by 400 played onto (100, 50)-(500, 250) gives both scales as 0.5, so the point
  // (400, 200) lands on (300, 150).
  const Transform t{(dest.Right - dest.Left) / width_, (dest.Bottom - dest.Top) / height_, dest.Left, dest.Top};
  // A recorded clip is mapped and cut down to the caller's; a recorded "no clip" falls back to the
  // caller's, so the drawing cannot widen it.
  auto clipWith = [&](const std::optional<TDevRect>& inner) -> std::optional<TDevRect> {
    if (!inner) return clip;
    const TDevRect r = t(*inner);
    return clip ? IntersectDevRect(*clip, r) : r;
  };
  std::vector<TDevPoint> pts;
  for (const Command& c : commands_) {
    std::visit(
        [&](const auto& cmd) {
          using T = std::decay_t<decltype(cmd)>;
          // The chain has no final else: a Command type added without a branch here would compile
          // and be skipped on replay.
          if constexpr (std::is_same_v<T, Clip>) {
            target.SetClip(clipWith(cmd.rect));
          } else if constexpr (std::is_same_v<T, Lines>) {
            pts.clear();
            for (const auto& p : cmd.points) pts.push_back(t(p));
            // The counts pass through unchanged because mapping keeps the number and order of
            // points.
            target.Lines(pts, cmd.counts, t(cmd.pen));
          } else if constexpr (std::is_same_v<T, Polygon>) {
            pts.clear();
            for (const auto& p : cmd.points) pts.push_back(t(p));
            target.Polygon(pts, t(cmd.pen), cmd.brush);
          } else if constexpr (std::is_same_v<T, Fill>) {
            target.FillRect(t(cmd.rect), cmd.brush);
          } else if constexpr (std::is_same_v<T, Rectangle>) {
            target.Rectangle(t(cmd.rect), t(cmd.pen), cmd.brush);
          } else if constexpr (std::is_same_v<T, Ellipse>) {
            target.Ellipse(t(cmd.rect), t(cmd.pen), cmd.brush);
          } else if constexpr (std::is_same_v<T, Text>) {
            // Works on a copy, since the recorded command is const and may be played again with
            // another target rectangle.
            TDevTextOptions o = cmd.options;
            if (o.ClipRect) o.ClipRect = t(*o.ClipRect);
            if (o.OpaqueRect) o.OpaqueRect = t(*o.OpaqueRect);
            target.Text(t(cmd.point), cmd.text, t(cmd.font), o);
          } else if constexpr (std::is_same_v<T, Image>) {
            if (cmd.multiply)
              target.ImageMultiply(t(cmd.rect), cmd.graphic);
            else
              target.Image(t(cmd.rect), cmd.graphic);
          } else if constexpr (std::is_same_v<T, Focus>) {
            target.FocusRect(t(cmd.rect));
          }
        },
        c);
  }
  // The last recorded clip may still be set, so the target is left with the caller's clip.
  target.SetClip(clip);
}

// ---- metafile canvas ----

TMetafileCanvas::TMetafileCanvas(TDrawing& drawing, int widthTenthMm, int heightTenthMm,
                                 TCanvasDevice* reference)
    : TCanvas(nullptr),
      device_((drawing.SetPixelsPerInch(reference ? reference->Caps().LogPixelsX : 96),
               drawing.SetFrame(widthTenthMm * drawing.PixelsPerInch() / 254.0,
                                heightTenthMm * drawing.PixelsPerInch() / 254.0),
               drawing),
              reference) {
  // The base class is constructed before device_ exists, so it starts with no device and gets it
  // here.
  SetDevice(&device_);
  const int ppi = drawing.PixelsPerInch();
  SetMapMode(TMapMode::Anisotropic);
  // With 254 units to the inch, a unit is 0.1 mm. At 96 pixels per inch, 2100 units map to 2100 *
  // 96 / 254, about 793.7 device units, the same conversion the frame uses.
  SetWindowExt(254, 254);
  SetViewportExt(ppi, ppi);
  // Matches the font's resolution to the logical units: 9 points, or 9/72 inch, is 31.75 of them.
  Font.PixelsPerInch = 254;
  Font.SetSize(9);
}
