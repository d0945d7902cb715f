#pragma once
// The QPainter backend of the canvas (base/canvas.h): one device class over a QPainter
// and canvases that own what they paint on — a widget being painted, an image, a PDF
// document held in memory, a printer.
//
// Fonts: a face name is looked up as given and falls back to the CJK font of the system,
// so Chinese text always has glyphs. Sizes are exact (fractional) on every device and
// hinting is off, so text measured on one device keeps its layout on another.

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <array>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/canvas.h"
#include "gui/plaintext.h"

class QPrinter;
class QPaintDevice;
class QWidget;
class QBuffer;
class QPdfWriter;

namespace gui {

inline QColor ToQColor(std::uint32_t rgb) {
  return QColor(static_cast<int>(rgb & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                static_cast<int>((rgb >> 16) & 0xFF));
}
inline QColor ToQColor(TColor color) { return ToQColor(ColorToRGB(color)); }
inline TColor FromQColor(const QColor& c) { return RGBColor(c.red(), c.green(), c.blue()); }

// The family used for every face name this system lacks glyphs for.
QString CjkFamily();
// A QFont for a canvas font whose character height (or cell height) is given in units of
// a device with dpi units per inch.
QFont ToQFont(const TDevFont& font, double dpi);
// The graphic as an image (decoded once and kept in the graphic's device cache); a null
// image when it cannot be decoded. Metafiles are played at the size asked for.
QImage GraphicToImage(const TGraphic& graphic, int width = 0, int height = 0);

class TQtDevice : public TCanvasDevice {
 public:
  // caps describe the painter's device; the painter must be active.
  TQtDevice(QPainter& painter, const TDeviceCaps& caps);
  ~TQtDevice() override;
  TQtDevice(const TQtDevice&) = delete;
  TQtDevice& operator=(const TQtDevice&) = delete;
  TDeviceCaps Caps() const override { return caps_; }
  void SetClip(const std::optional<TDevRect>& clip) override;
  void Lines(std::span<const TDevPoint> points, std::span<const int> counts, const TDevPen& pen) override;
  void Polygon(std::span<const TDevPoint> points, const TDevPen& pen, const TDevBrush& brush) override;
  void FillRect(const TDevRect& r, const TDevBrush& brush) override;
  void Rectangle(const TDevRect& r, const TDevPen& pen, const TDevBrush& brush) override;
  void Ellipse(const TDevRect& r, const TDevPen& pen, const TDevBrush& brush) override;
  void Text(const TDevPoint& p, std::string_view utf8, const TDevFont& font,
            const TDevTextOptions& options) override;
  void PlacedText(std::span<const TDevPoint> points, std::string_view utf8, const TDevFont& font,
                  const TDevTextOptions& options) override;
  TDevTextMetrics Metrics(const TDevFont& font) override;
  double TextWidth(std::string_view utf8, const TDevFont& font) override;
  void Image(const TDevRect& dest, const TGraphic& graphic) override;
  void ImageMultiply(const TDevRect& dest, const TGraphic& graphic) override;
  void FocusRect(const TDevRect& r) override;

  // Draws the line segments still waiting (see Lines); the canvases call it before a
  // page ends and before the painter does.
  void Flush();
  QPainter& Painter() {
    Flush();
    return painter_;
  }
  // Lays plain texts out with what `texts` keeps (gui/plaintext.h) instead of shaping
  // them, on the raster engine; null shapes every text. Fonts met before keep their way.
  void SetPlainTexts(std::shared_ptr<TPlainTexts> texts) { plainTexts_ = std::move(texts); }
  // Texts drawn so far without shaping.
  std::size_t PlainTextCount() const { return plainCount_; }

 private:
  struct FontEntry {
    QFont font;
    std::optional<QFontMetricsF> metrics;
    double ascent = 0;
    double descent = 0;
    double leading = 0;
    double internal = 0;
    double average = 0;
    double maximum = 0;
    std::unordered_map<std::string, double> widths;
    TPlainTexts::Font* plain = nullptr;  // when plain texts are laid out unshaped
    bool drawsPlain = false;             // the painter's font is this one: draws them so
    bool drawsPlainKnown = false;
    std::optional<QRawFont> raw;  // the face of the font's first family, for glyph runs
    bool rawKnown = false;
  };
  FontEntry& Font(const TDevFont& font);
  bool LayOutPlain(FontEntry& e, std::string_view utf8);
  bool AxisHairlines(std::span<const TDevPoint> points, const TDevPen& pen);
  bool Batches(std::span<const TDevPoint> points, std::span<const int> counts, const TDevPen& pen) const;
  QPen MakePen(const TDevPen& pen) const;
  QBrush MakeBrush(const TDevBrush& brush) const;
  void SetMode(TPenMode mode);

  QPainter& painter_;
  TDeviceCaps caps_;
  std::optional<TDevRect> clip_;
  std::unordered_map<std::string, std::unique_ptr<FontEntry>> fonts_;
  std::string lastName_;
  double lastHeight_ = 0;
  std::uint8_t lastStyle_ = 0;
  FontEntry* lastFont_ = nullptr;
  FontEntry* setFont_ = nullptr;
  TPenMode mode_ = TPenMode::Copy;
  std::shared_ptr<TPlainTexts> plainTexts_;
  std::size_t plainCount_ = 0;
  // In PDF files and on printers, solid segments of one opaque pen wait here until
  // something else is drawn, and then go out as one path, those along one horizontal or
  // vertical line joined where they meet or overlap: a table's cells share their edges,
  // and each edge drawn alone is a stroke of its own in the file.
  std::vector<std::pair<QPointF, QPointF>> pending_;
  TDevPen pendingPen_;
  // The pictures drawn so far, as drawn, by their kind and bytes (and by how): a picture
  // repeated on every page (a photo from each record) is decoded and prepared once, and a
  // PDF file holds it once.
  std::unordered_map<std::string, QImage> prepared_;
  QImage Prepared(const TGraphic& graphic, bool multiply, bool blends);
};

// A canvas on a painter that someone else began (a widget's paint event). Text mode,
// device units are the painter's pixels.
class TPainterCanvas : public TCanvas {
 public:
  TPainterCanvas(QPainter& painter, const TDeviceCaps& caps);
  // For painting a widget: its size and its screen's resolution.
  TPainterCanvas(QPainter& painter, const QWidget& widget);
  TQtDevice& QtDevice() { return device_; }

 private:
  TQtDevice device_;
};

// Caps of a paint device that is not paged (widget, image): its size in pixels and its
// logical resolution.
TDeviceCaps PaintDeviceCaps(const QPaintDevice& device);

// A canvas over an image of its own, filled white at the start.
class TImageCanvas : public TCanvas {
 public:
  TImageCanvas(int width, int height, int pixelsPerInch = 96, QImage::Format format = QImage::Format_RGB32);
  ~TImageCanvas() override;
  // Ends painting (no drawing afterwards) and returns the image.
  const QImage& Finish();
  QImage& Image() { return image_; }

 private:
  QImage image_;
  std::unique_ptr<QPainter> painter_;
  std::unique_ptr<TQtDevice> device_;
};

// A canvas that writes a PDF document in memory; pages of the given size in 0.1 mm and a
// resolution of `resolution` device units per inch.
class TPdfCanvas : public TCanvas {
 public:
  TPdfCanvas(int widthTenthMm, int heightTenthMm, int resolution = 1200, const std::string& title = {});
  ~TPdfCanvas() override;
  // Starts the next page; mapping, clipping and drawing objects stay as they are set.
  void NewPage();
  // Ends the document and returns its bytes (no drawing afterwards).
  std::string Finish();

 private:
  std::unique_ptr<QBuffer> buffer_;
  std::unique_ptr<QPdfWriter> writer_;
  std::unique_ptr<QPainter> painter_;
  std::unique_ptr<TQtDevice> device_;
  std::string bytes_;
};

// A canvas on a printer that is set up already (page size, copies, output): begins the
// document when made and ends it with EndDoc (or Abort).
class TPrinterCanvas : public TCanvas {
 public:
  explicit TPrinterCanvas(QPrinter& printer);
  ~TPrinterCanvas() override;
  void NewPage();
  void EndDoc();
  void Abort();
  // Device caps of a printer: its resolution, paper and printable area.
  static TDeviceCaps PrinterCaps(QPrinter& printer);

 private:
  QPrinter& printer_;
  std::unique_ptr<QPainter> painter_;
  std::unique_ptr<TQtDevice> device_;
};

}  // namespace gui
