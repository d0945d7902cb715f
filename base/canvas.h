#pragma once
// The drawing surface of the program, free of any window toolkit.
//
// A TCanvas draws in logical units with a font, a pen and a brush, and maps logical units
// onto the units of its device as the classic window/viewport model does: in text mode one
// logical unit is one device unit; in anisotropic mode
//     device = (logical - window origin) * viewport extent / window extent + viewport origin
// on each axis. Report canvases use window extent 254 and viewport extent = the device's
// pixels per inch, so one logical unit is 0.1 mm, and give their fonts 254 pixels per inch
// so that sizes in points map onto those units.
//
// The canvas turns every call into device coordinates (doubles, so nothing is lost when a
// recorded drawing is replayed at another scale) and hands it to a TCanvasDevice. The
// QPainter devices of the user-interface library draw on screen, into images, into PDF files
// and onto printers; TRecordingDevice (base/drawing.h) records a drawing to replay it later,
// and measures text with fixed metrics when no real device is given, so that code without
// the user interface can be tested.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/color.h"
#include "base/graphic.h"

struct TPoint {
  int X = 0;
  int Y = 0;
  friend bool operator==(const TPoint&, const TPoint&) = default;
};

struct TSize {
  int cx = 0;
  int cy = 0;
  friend bool operator==(const TSize&, const TSize&) = default;
};

// A rectangle whose right and bottom edges lie just outside it.
struct TRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
  bool Contains(TPoint p) const { return p.X >= Left && p.X < Right && p.Y >= Top && p.Y < Bottom; }
  friend bool operator==(const TRect&, const TRect&) = default;
};

inline TRect Rect(int left, int top, int right, int bottom) { return TRect{left, top, right, bottom}; }
inline TRect Bounds(int left, int top, int width, int height) {
  return TRect{left, top, left + width, top + height};
}
// The common part; an all-zero rectangle when they do not overlap.
TRect IntersectRect(const TRect& a, const TRect& b);
// The smallest rectangle holding both; an empty one does not count.
TRect UnionRect(const TRect& a, const TRect& b);
TRect OffsetRect(const TRect& r, int dx, int dy);
TRect InflateRect(const TRect& r, int dx, int dy);

// a * b / c with the product in 64 bits, rounded half away from zero; -1 when c is 0.
int MulDiv(int a, int b, int c);

enum class TPenStyle : std::uint8_t { Solid, Dash, Dot, DashDot, DashDotDot, Clear, InsideFrame };
// How the pen meets what is there: copy, exclusive-or with the pen colour, or inverting.
enum class TPenMode : std::uint8_t { Copy, Xor, Not };

struct TPen {
  TColor Color = cl::Black;
  int Width = 1;  // logical units; 0 draws the thinnest line the device has
  TPenStyle Style = TPenStyle::Solid;
  TPenMode Mode = TPenMode::Copy;
  friend bool operator==(const TPen&, const TPen&) = default;
};

enum class TBrushStyle : std::uint8_t {
  Solid, Clear, Horizontal, Vertical, FDiagonal, BDiagonal, Cross, DiagCross,
  Pattern  // an 8 x 8 one-bit pattern: set bits take PatternBackColor, clear bits Color
};

struct TBrush {
  TColor Color = cl::White;
  TBrushStyle Style = TBrushStyle::Solid;
  std::array<std::uint8_t, 8> Pattern{};  // rows, most significant bit leftmost
  TColor PatternBackColor = cl::White;
  friend bool operator==(const TBrush&, const TBrush&) = default;
};

namespace fs {
constexpr std::uint8_t Bold = 1, Italic = 2, Underline = 4, StrikeOut = 8;
}

struct TFont {
  std::string Name = "宋体";
  std::uint8_t Charset = 134;  // GB2312
  TColor Color = cl::WindowText;
  // Logical units: negative for the character height (without internal leading),
  // positive for the cell height.
  int Height = -12;
  int PixelsPerInch = 96;  // converts Size to Height
  std::uint8_t Style = 0;  // fs:: bits
  int Size() const { return -MulDiv(Height, 72, PixelsPerInch); }
  void SetSize(int points) { Height = -MulDiv(points, PixelsPerInch, 72); }
  friend bool operator==(const TFont&, const TFont&) = default;
};

// Font metrics in logical units.
struct TTextMetrics {
  int Height = 0;  // ascent + descent
  int Ascent = 0;
  int Descent = 0;
  int InternalLeading = 0;
  int ExternalLeading = 0;
  int AveCharWidth = 0;
  int MaxCharWidth = 0;
};

// What a device is, in its own units (pixels or printer dots).
struct TDeviceCaps {
  int HorzRes = 0;         // printable width
  int VertRes = 0;         // printable height
  int LogPixelsX = 96;     // units per inch
  int LogPixelsY = 96;
  int PhysicalWidth = 0;   // whole page (equals the printable size on screens and images)
  int PhysicalHeight = 0;
  int PhysicalOffsetX = 0; // printable area's corner on the page
  int PhysicalOffsetY = 0;
};

// ---- device level ----

struct TDevPoint {
  double X = 0;
  double Y = 0;
};

struct TDevRect {
  double Left = 0;
  double Top = 0;
  double Right = 0;
  double Bottom = 0;
  bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
};

TDevRect IntersectDevRect(const TDevRect& a, const TDevRect& b);

struct TDevPen {
  std::uint32_t Rgb = 0;
  double Width = 0;  // device units; 0 is the thinnest line
  TPenStyle Style = TPenStyle::Solid;
  TPenMode Mode = TPenMode::Copy;
};

struct TDevBrush {
  std::uint32_t Rgb = 0xFFFFFF;
  TBrushStyle Style = TBrushStyle::Solid;
  std::array<std::uint8_t, 8> Pattern{};
  std::uint32_t PatternBackRgb = 0xFFFFFF;
};

struct TDevFont {
  std::string Name;
  std::uint8_t Charset = 134;
  double Height = -12;  // device units, sign as in TFont
  std::uint8_t Style = 0;
  std::uint32_t Rgb = 0;
};

struct TDevTextMetrics {
  double Ascent = 0;
  double Descent = 0;
  double InternalLeading = 0;
  double ExternalLeading = 0;
  double AveCharWidth = 0;
  double MaxCharWidth = 0;
};

struct TDevTextOptions {
  std::optional<std::uint32_t> BackRgb;  // fill the text cell (or OpaqueRect) first
  std::optional<TDevRect> OpaqueRect;    // with BackRgb: the area filled instead of the cell
  std::optional<TDevRect> ClipRect;      // the text is clipped to it
};

// What a drawing backend provides. Coordinates are device units; the canvas has done all
// mapping. The clip set with SetClip applies to every later call.
class TCanvasDevice {
 public:
  virtual ~TCanvasDevice() = default;
  virtual TDeviceCaps Caps() const = 0;
  virtual void SetClip(const std::optional<TDevRect>& clip) = 0;
  // Open polylines: counts[i] points each, taken in order from points.
  virtual void Lines(std::span<const TDevPoint> points, std::span<const int> counts, const TDevPen& pen) = 0;
  virtual void Polygon(std::span<const TDevPoint> points, const TDevPen& pen, const TDevBrush& brush) = 0;
  virtual void FillRect(const TDevRect& r, const TDevBrush& brush) = 0;
  // The pen's outer edge runs along the rectangle's edges; the inside takes the brush.
  virtual void Rectangle(const TDevRect& r, const TDevPen& pen, const TDevBrush& brush) = 0;
  virtual void Ellipse(const TDevRect& r, const TDevPen& pen, const TDevBrush& brush) = 0;
  // Text whose cell has its top-left corner at p.
  virtual void Text(const TDevPoint& p, std::string_view utf8, const TDevFont& font,
                    const TDevTextOptions& options) = 0;
  // Characters each at a place of its own: the i-th character of utf8 has its cell's
  // top-left corner at points[i]. A backend that can draws them in one go; by default each
  // is drawn alone with Text.
  virtual void PlacedText(std::span<const TDevPoint> points, std::string_view utf8, const TDevFont& font,
                          const TDevTextOptions& options);
  virtual TDevTextMetrics Metrics(const TDevFont& font) = 0;
  virtual double TextWidth(std::string_view utf8, const TDevFont& font) = 0;
  virtual void Image(const TDevRect& dest, const TGraphic& graphic) = 0;
  // The graphic laid on white and multiplied into what is below, channel by channel: white
  // parts leave the page as it was, black covers it, other colours tint it. A backend that
  // cannot blend draws the whole graphic.
  virtual void ImageMultiply(const TDevRect& dest, const TGraphic& graphic) { Image(dest, graphic); }
  // A dotted rectangle drawn so that drawing it again removes it.
  virtual void FocusRect(const TDevRect& r) = 0;
};

enum class TMapMode { Text, Anisotropic };

class TDrawing;

class TCanvas {
 public:
  explicit TCanvas(TCanvasDevice* device = nullptr) : device_(device) {}
  virtual ~TCanvas() = default;
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  TFont Font;
  TPen Pen;
  TBrush Brush;

  TCanvasDevice& Device() const { return *device_; }
  TDeviceCaps DeviceCaps() const { return device_->Caps(); }

  // Mapping. The setters return the previous value.
  TMapMode SetMapMode(TMapMode mode);
  TMapMode MapMode() const { return map_.mode; }
  TPoint SetWindowOrg(int x, int y);
  TPoint SetWindowExt(int x, int y);  // ignored in text mode; 0 is refused (kept as it was)
  TPoint SetViewportOrg(int x, int y);
  TPoint SetViewportExt(int x, int y);
  TPoint WindowOrg() const { return map_.windowOrg; }
  TPoint WindowExt() const { return map_.windowExt; }
  TPoint ViewportOrg() const { return map_.viewportOrg; }
  TPoint ViewportExt() const { return map_.viewportExt; }
  // Device units per logical unit on each axis (signed).
  double ScaleX() const;
  double ScaleY() const;
  TDevPoint ToDevice(double x, double y) const;
  TDevRect ToDevice(const TRect& r) const;  // normalised
  TPoint LPtoDP(TPoint p) const;
  TPoint DPtoLP(TPoint p) const;
  TRect LPtoDP(const TRect& r) const;
  TRect DPtoLP(const TRect& r) const;

  // Saves font, pen, brush, mapping, clipping and pen position; returns the new depth.
  int SaveDC();
  // Restores the state saved at depth level (the last one when level is -1); false when
  // there is no such state.
  bool RestoreDC(int level = -1);

  // Clipping, kept in device units as the device sees it.
  void IntersectClipRect(const TRect& r);
  void SetClipRect(const TRect& r);
  void ResetClip();
  std::optional<TDevRect> ClipRegion() const { return clip_; }
  void SelectClipRegion(const std::optional<TDevRect>& clip);
  // The clipping rectangle in logical units (the device's page when there is none).
  TRect ClipRect() const;

  // Lines with the pen.
  void MoveTo(int x, int y) { penPos_ = TPoint{x, y}; }
  void LineTo(int x, int y);
  TPoint PenPos() const { return penPos_; }
  void Polyline(std::span<const TPoint> points);
  void PolyPolyline(std::span<const TPoint> points, std::span<const int> counts);
  // Shapes: outline with the pen, inside with the brush.
  void Polygon(std::span<const TPoint> points);
  void Rectangle(const TRect& r);
  void Rectangle(int l, int t, int r, int b) { Rectangle(Rect(l, t, r, b)); }
  void Ellipse(const TRect& r);
  // The brush alone.
  void FillRect(const TRect& r);
  // A frame one logical unit wide in the brush's colour.
  void FrameRect(const TRect& r);
  void DrawFocusRect(const TRect& r);
  // Raised or sunken 3D edges in the system colours; edges and flags as below.
  void DrawEdge(const TRect& r, unsigned edge, unsigned flags);

  // Text with the font; (x, y) is the top-left corner of the text's cell. With a brush that
  // is not clear the cell is filled with the brush colour first.
  void TextOut(int x, int y, std::string_view utf8);
  // As TextOut, clipped to r; a brush that is not clear fills r.
  void TextRect(const TRect& r, int x, int y, std::string_view utf8);
  // Characters placed one by one, clipped to r: the i-th character of utf8 at at[i] (the
  // top-left corner of its cell), in one call to the device; the brush is not used.
  void PlacedTextRect(const TRect& r, std::span<const TPoint> at, std::string_view utf8);
  TSize TextExtent(std::string_view utf8);
  int TextWidth(std::string_view utf8) { return TextExtent(utf8).cx; }
  int TextHeight(std::string_view utf8) { return TextExtent(utf8).cy; }
  // Width of the text in device units, unrounded.
  double DeviceTextWidth(std::string_view utf8);
  TTextMetrics GetTextMetrics();

  // The graphic stretched into r.
  void StretchDraw(const TRect& r, const TGraphic& graphic);
  // The same, multiplied into what is below (TCanvasDevice::ImageMultiply).
  void StretchDrawMultiply(const TRect& r, const TGraphic& graphic);
  // A recorded drawing with its frame stretched into r.
  void Draw(const TRect& r, const TDrawing& drawing);

  // What the canvas hands to its device for the present pen, brush and font.
  TDevPen DevicePen() const;
  TDevBrush DeviceBrush() const;
  TDevFont DeviceFont() const;

 protected:
  void SetDevice(TCanvasDevice* device) { device_ = device; }

 private:
  struct Mapping {
    TMapMode mode = TMapMode::Text;
    TPoint windowOrg{0, 0};
    TPoint windowExt{1, 1};
    TPoint viewportOrg{0, 0};
    TPoint viewportExt{1, 1};
  };
  struct Saved {
    TFont font;
    TPen pen;
    TBrush brush;
    Mapping map;
    std::optional<TDevRect> clip;
    TPoint penPos;
  };

  bool PenVisible() const { return Pen.Style != TPenStyle::Clear; }
  TDevRect ShapeRect(const TRect& r) const;

  TCanvasDevice* device_;
  Mapping map_;
  std::optional<TDevRect> clip_;
  TPoint penPos_;
  std::vector<Saved> saved_;
  std::vector<TDevPoint> scratch_;
};

// Maps a canvas onto 0.1 mm at its device's resolution, from the top left corner of the
// device, as a page is drawn at 100 %.
void SetPageMapping(TCanvas& canvas);

// DrawEdge: edges.
namespace edge {
constexpr unsigned RaisedOuter = 0x1, SunkenOuter = 0x2, RaisedInner = 0x4, SunkenInner = 0x8;
constexpr unsigned Raised = RaisedOuter | RaisedInner, Sunken = SunkenOuter | SunkenInner;
// flags
constexpr unsigned Left = 0x1, Top = 0x2, Right = 0x4, Bottom = 0x8, Rect = 0xF;
constexpr unsigned Soft = 0x1000, Adjust = 0x2000, Mono = 0x8000, Flat = 0x4000;
}  // namespace edge
