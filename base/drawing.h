#pragma once
// Recorded drawings. A TMetafileCanvas records what is drawn on it, in the device units
// of a reference device, into a TDrawing; the drawing can be replayed later onto any
// canvas, stretched into a rectangle (previews draw their pages this way). Text is
// measured on the reference device; without one, TFixedMetricsDevice measures it with
// fixed metrics, so that layout code can be tested without a window system:
// a character is one em high (ascent 0.8, descent 0.2), a single-byte character
// (below U+0080) is half an em wide and every other character one em.

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/canvas.h"

class TDrawing {
 public:
  struct Clip { std::optional<TDevRect> rect; };
  struct Lines { std::vector<TDevPoint> points; std::vector<int> counts; TDevPen pen; };
  struct Polygon { std::vector<TDevPoint> points; TDevPen pen; TDevBrush brush; };
  struct Fill { TDevRect rect; TDevBrush brush; };
  struct Rectangle { TDevRect rect; TDevPen pen; TDevBrush brush; };
  struct Ellipse { TDevRect rect; TDevPen pen; TDevBrush brush; };
  struct Text { TDevPoint point; std::string text; TDevFont font; TDevTextOptions options; };
  struct Image {
    TDevRect rect;
    TGraphic graphic;
    bool multiply = false;  // multiplied into what is below
  };
  struct Focus { TDevRect rect; };
  using Command = std::variant<Clip, Lines, Polygon, Fill, Rectangle, Ellipse, Text, Image, Focus>;

  // The frame: the area, in the recording's device units, that Play stretches onto its
  // target rectangle.
  double Width() const { return width_; }
  double Height() const { return height_; }
  void SetFrame(double width, double height) {
    width_ = width;
    height_ = height;
  }
  // Units per inch of the recording's device.
  int PixelsPerInch() const { return ppi_; }
  void SetPixelsPerInch(int ppi) { ppi_ = ppi; }

  const std::vector<Command>& Commands() const { return commands_; }
  void Add(Command c) { commands_.push_back(std::move(c)); }
  void Clear() { commands_.clear(); }
  bool Empty() const { return commands_.empty(); }

  // Replays onto a device with the frame stretched onto dest (device units of the
  // target); clip, when given, limits everything the drawing does.
  void Play(TCanvasDevice& target, const TDevRect& dest, const std::optional<TDevRect>& clip) const;

 private:
  double width_ = 0;
  double height_ = 0;
  int ppi_ = 96;
  std::vector<Command> commands_;
};

// Measures text with the fixed metrics above and draws nothing.
class TFixedMetricsDevice : public TCanvasDevice {
 public:
  explicit TFixedMetricsDevice(int pixelsPerInch = 96, int width = 794, int height = 1123)
      : ppi_(pixelsPerInch), width_(width), height_(height) {}
  TDeviceCaps Caps() const override;
  void SetClip(const std::optional<TDevRect>&) override {}
  void Lines(std::span<const TDevPoint>, std::span<const int>, const TDevPen&) override {}
  void Polygon(std::span<const TDevPoint>, const TDevPen&, const TDevBrush&) override {}
  void FillRect(const TDevRect&, const TDevBrush&) override {}
  void Rectangle(const TDevRect&, const TDevPen&, const TDevBrush&) override {}
  void Ellipse(const TDevRect&, const TDevPen&, const TDevBrush&) override {}
  void Text(const TDevPoint&, std::string_view, const TDevFont&, const TDevTextOptions&) override {}
  TDevTextMetrics Metrics(const TDevFont& font) override;
  double TextWidth(std::string_view utf8, const TDevFont& font) override;
  void Image(const TDevRect&, const TGraphic&) override {}
  void FocusRect(const TDevRect&) override {}

 private:
  int ppi_;
  int width_;
  int height_;
};

// Records every call into a drawing; measures on the reference device (fixed metrics
// when there is none).
class TRecordingDevice : public TCanvasDevice {
 public:
  TRecordingDevice(TDrawing& drawing, TCanvasDevice* reference);
  TDeviceCaps Caps() const override;
  void SetClip(const std::optional<TDevRect>& clip) override;
  void Lines(std::span<const TDevPoint> points, std::span<const int> counts, const TDevPen& pen) override;
  void Polygon(std::span<const TDevPoint> points, const TDevPen& pen, const TDevBrush& brush) override;
  void FillRect(const TDevRect& r, const TDevBrush& brush) override;
  void Rectangle(const TDevRect& r, const TDevPen& pen, const TDevBrush& brush) override;
  void Ellipse(const TDevRect& r, const TDevPen& pen, const TDevBrush& brush) override;
  void Text(const TDevPoint& p, std::string_view utf8, const TDevFont& font,
            const TDevTextOptions& options) override;
  TDevTextMetrics Metrics(const TDevFont& font) override;
  double TextWidth(std::string_view utf8, const TDevFont& font) override;
  void Image(const TDevRect& dest, const TGraphic& graphic) override;
  void ImageMultiply(const TDevRect& dest, const TGraphic& graphic) override;
  void FocusRect(const TDevRect& r) override;

 private:
  TDrawing& drawing_;
  TFixedMetricsDevice fixed_;
  TCanvasDevice* reference_;
};

// A canvas whose drawing is recorded. The frame of the drawing is set from the size given
// in 0.1 mm (converted to the reference device's units); a drawing made this way is mapped
// like a report page: anisotropic, window extent 254, viewport extent the reference's
// pixels per inch, fonts at 254 pixels per inch.
class TMetafileCanvas : public TCanvas {
 public:
  TMetafileCanvas(TDrawing& drawing, int widthTenthMm, int heightTenthMm,
                  TCanvasDevice* reference = nullptr);

 private:
  TRecordingDevice device_;
};
