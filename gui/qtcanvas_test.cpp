#include "gui/qtcanvas.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QWidget>
#include <cmath>
#include <string>
#include <vector>

#include "base/drawing.h"
#include "base/graphic_samples.h"

namespace {

using namespace gui;

struct Item {
  int x, y;  // 0.1 mm
  int size;  // points
  const char* text;
};

constexpr Item kItems[] = {
    {200, 200, 12, "Name"},
    {200, 500, 12, "姓名"},
    {900, 800, 10, "工作单位ABC"},
    {300, 1200, 14, "2024年"},
    {150, 1700, 9, "出生日期"},
};

// Maps the canvas like a report page and draws the items with a frame and a line.
void DrawSample(TCanvas& c) {
  SetPageMapping(c);
  c.Font.Color = cl::Black;
  c.Pen.Width = 3;
  c.Brush.Style = TBrushStyle::Clear;
  c.Rectangle(Rect(100, 100, 1400, 1900));
  c.MoveTo(100, 1000);
  c.LineTo(1400, 1000);
  for (const Item& it : kItems) {
    c.Font.SetSize(it.size);
    c.TextOut(it.x, it.y, it.text);
  }
}

constexpr int kPageW = 1480, kPageH = 2100;  // A5 in 0.1 mm

// Bounding box of dark pixels inside r; empty when none.
QRect InkBox(const QImage& img, const QRect& r) {
  int l = INT32_MAX, t = INT32_MAX, rr = -1, b = -1;
  const QRect area = r.intersected(img.rect());
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (qGray(img.pixel(x, y)) < 128) {
        l = std::min(l, x);
        t = std::min(t, y);
        rr = std::max(rr, x);
        b = std::max(b, y);
      }
  if (rr < 0) return QRect();
  return QRect(QPoint(l, t), QPoint(rr, b));
}

// The area around an item's text, in pixels of a dpi device, inside the frame lines.
QRect ItemArea(const Item& it, int dpi) {
  auto px = [dpi](int v) { return static_cast<int>(std::lround(v * dpi / 254.0)); };
  return QRect(QPoint(px(it.x - 30), px(it.y - 30)), QPoint(px(it.x + 700), px(it.y + it.size * 254 / 72 + 40)));
}

class Canvas : public ::testing::Test {
 protected:
  QTemporaryDir dir;

  QImage ImageOf(int dpi) {
    TImageCanvas c(kPageW * dpi / 254, kPageH * dpi / 254, dpi);
    DrawSample(c);
    return c.Finish().copy();
  }

  std::string PdfOf() {
    TPdfCanvas c(kPageW, kPageH, 1200);
    DrawSample(c);
    return c.Finish();
  }

  QString Save(const std::string& bytes, const QString& name) {
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes.data(), static_cast<qint64>(bytes.size()));
    return path;
  }

  static QString Run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(30000)) << program.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << " " << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
  }
};

TEST_F(Canvas, ImageAndPdfPlaceTextAlike) {
  ASSERT_TRUE(dir.isValid());
  const QString pdf = Save(PdfOf(), "page.pdf");

  // The PDF carries real text at the logical positions.
  Run("pdftotext", {"-bbox", pdf, dir.filePath("words.html")});
  QFile words(dir.filePath("words.html"));
  ASSERT_TRUE(words.open(QIODevice::ReadOnly));
  const QString html = QString::fromUtf8(words.readAll());
  const QRegularExpression word(
      "<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)</word>");
  for (const Item& it : kItems) {
    bool found = false;
    for (auto m = word.globalMatch(html); m.hasNext();) {
      const auto w = m.next();
      if (!QString::fromUtf8(it.text).startsWith(w.captured(5))) continue;
      const double x = w.captured(1).toDouble(), y0 = w.captured(2).toDouble(), y1 = w.captured(4).toDouble();
      if (std::fabs(x - it.x * 72 / 254.0) > 1.0) continue;
      found = true;
      // The word's box starts at the cell top within a point and is as tall as the font.
      EXPECT_NEAR(y0, it.y * 72 / 254.0, 1.5) << it.text;
      EXPECT_NEAR(y1 - y0, it.size, it.size * 0.35) << it.text;
    }
    EXPECT_TRUE(found) << it.text << "\n" << html.toStdString();
  }

  // The same page as pixels: the PDF rendered at 150 dpi and the image canvas at 150 dpi
  // put the ink of every text in the same place.
  Run("pdftoppm", {"-r", "150", "-png", "-singlefile", pdf, dir.filePath("page")});
  const QImage fromPdf(dir.filePath("page.png"));
  ASSERT_FALSE(fromPdf.isNull());
  const QImage fromImage = ImageOf(150);
  for (const Item& it : kItems) {
    const QRect area = ItemArea(it, 150);
    const QRect a = InkBox(fromImage, area), b = InkBox(fromPdf, area);
    ASSERT_FALSE(a.isNull()) << it.text;
    ASSERT_FALSE(b.isNull()) << it.text;
    EXPECT_NEAR(a.left(), b.left(), 2) << it.text;
    EXPECT_NEAR(a.top(), b.top(), 2) << it.text;
    EXPECT_NEAR(a.right(), b.right(), 3) << it.text;
    EXPECT_NEAR(a.bottom(), b.bottom(), 2) << it.text;
  }
}

// Characters placed one by one go into a PDF as one run where the face has them and one by
// one in another font where it has not; the file reads back as the text, in its places.
TEST_F(Canvas, PlacedTextReadsBackFromPdf) {
  ASSERT_TRUE(dir.isValid());
  TPdfCanvas c(kPageW, kPageH, 1200);
  SetPageMapping(c);
  c.Font.Color = cl::Black;
  c.Font.SetSize(12);
  // "ა" (Georgian) is not in the CJK face: another font draws it.
  const char* chars[] = {"工", "作", "A", "B", "C", "\xE1\x83\x90", "1"};
  std::vector<TPoint> at;
  std::string text;
  int x = 200;
  for (const char* ch : chars) {
    at.push_back(TPoint{x, 300});
    text += ch;
    x += c.TextWidth(ch);
  }
  c.PlacedTextRect(Rect(100, 100, 1400, 1900), at, text);
  const QString pdf = Save(c.Finish(), "placed.pdf");
  Run("pdftotext", {"-bbox", pdf, dir.filePath("placed.html")});
  QFile words(dir.filePath("placed.html"));
  ASSERT_TRUE(words.open(QIODevice::ReadOnly));
  const QString html = QString::fromUtf8(words.readAll());
  const QRegularExpression word("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\"[^>]*>([^<]*)</word>");
  QString all;
  double firstX = -1, firstY = -1;
  for (auto m = word.globalMatch(html); m.hasNext();) {
    const auto w = m.next();
    if (firstX < 0) {
      firstX = w.captured(1).toDouble();
      firstY = w.captured(2).toDouble();
    }
    all += w.captured(3);
  }
  EXPECT_EQ(all.toStdString(), "工作ABC\xE1\x83\x90" "1") << html.toStdString();
  EXPECT_NEAR(firstX, 200 * 72 / 254.0, 1.0);
  EXPECT_NEAR(firstY, 300 * 72 / 254.0, 1.5);
}

// In a PDF the segments of one pen go out together, joined along their lines: what each
// segment drew stays drawn, gaps stay open, a later fill still covers the lines before it
// and not those after it, another pen keeps its colour, and the last lines of a page stay
// on that page. One device unit is 0.1 mm and one pixel of the rendering.
TEST_F(Canvas, LinesInPdfDrawWhatEachDrewAlone) {
  ASSERT_TRUE(dir.isValid());
  TPdfCanvas c(400, 300, 254);
  c.Pen.Width = 3;
  auto line = [&c](int x0, int y0, int x1, int y1) {
    c.MoveTo(x0, y0);
    c.LineTo(x1, y1);
  };
  auto cell = [&](int l, int t, int r, int b) {
    line(l, t, l, b);
    line(l, t, r, t);
    line(r, t, r, b);
    line(l, b, r, b);
  };
  cell(50, 50, 150, 100);  // two cells sharing an edge
  cell(150, 50, 250, 100);
  line(50, 150, 100, 150);  // a gap between two segments of one line
  line(110, 150, 160, 150);
  line(200, 130, 260, 170);  // slanting
  line(50, 200, 250, 200);
  c.Brush.Color = cl::White;
  c.FillRect(Rect(100, 190, 200, 211));  // covers the middle of the line before it
  c.Pen.Color = cl::Red;
  line(150, 180, 150, 220);  // drawn over the fill
  c.Pen.Color = cl::Black;
  line(300, 50, 350, 50);  // the last line of the first page
  c.NewPage();
  line(300, 100, 350, 100);
  const QString pdf = Save(c.Finish(), "lines.pdf");
  Run("pdftoppm", {"-r", "254", "-png", pdf, dir.filePath("lines")});
  const QImage first(dir.filePath("lines-1.png")), second(dir.filePath("lines-2.png"));
  ASSERT_FALSE(first.isNull());
  ASSERT_FALSE(second.isNull());

  enum Ink { White, Dark, Red, Grey };
  auto inkAt = [](const QImage& img, int x, int y) {
    const QColor px = img.pixelColor(x, y);
    if (px.red() > 180 && px.green() < 90 && px.blue() < 90) return Red;
    if (qGray(px.rgb()) < 110) return Dark;
    return qGray(px.rgb()) > 220 ? White : Grey;
  };
  struct Probe {
    int x, y;
    Ink ink;
    const char* what;
  } probes[] = {
      {50, 75, Dark, "left edge"},       {100, 50, Dark, "top of the first cell"},
      {150, 75, Dark, "shared edge"},     {200, 100, Dark, "bottom of the second cell"},
      {250, 75, Dark, "right edge"},      {100, 75, White, "inside a cell"},
      {75, 150, Dark, "before the gap"},  {105, 150, White, "the gap"},
      {135, 150, Dark, "after the gap"},  {230, 150, Dark, "slanting line"},
      {75, 200, Dark, "line left of the fill"}, {125, 200, White, "line under the fill"},
      {150, 215, Red, "red line over the fill"}, {150, 185, Red, "red line above the fill"},
      {325, 50, Dark, "last line of the page"}, {325, 100, White, "a line of the next page"},
  };
  for (const Probe& p : probes) EXPECT_EQ(inkAt(first, p.x, p.y), p.ink) << p.what;
  EXPECT_EQ(inkAt(second, 325, 100), Dark) << "line of the second page";
  EXPECT_EQ(inkAt(second, 325, 50), White) << "the first page's line on the second";
  EXPECT_EQ(inkAt(second, 150, 75), White) << "the first page's cells on the second";
}

// A widget that paints the sample through the canvas, as screens do.
class SampleWidget : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    TPainterCanvas c(p, *this);
    c.Brush.Color = cl::White;
    c.FillRect(Rect(0, 0, width(), height()));
    DrawSample(c);
  }
};

TEST_F(Canvas, ScreenImageAndRecordedPageAgree) {
  SampleWidget w;
  const int dpi = w.logicalDpiX();
  w.resize(kPageW * dpi / 254, kPageH * dpi / 254);
  const QImage screen = w.grab().toImage();
  const QImage image = ImageOf(dpi);

  // The page recorded on the image device and replayed into another image.
  TDrawing page;
  {
    TImageCanvas reference(10, 10, dpi);
    TMetafileCanvas mc(page, kPageW, kPageH, &reference.Device());
    DrawSample(mc);
  }
  TImageCanvas replay(kPageW * dpi / 254, kPageH * dpi / 254, dpi);
  replay.Draw(Rect(0, 0, replay.DeviceCaps().HorzRes, replay.DeviceCaps().VertRes), page);
  const QImage replayed = replay.Finish();

  for (const Item& it : kItems) {
    const QRect area = ItemArea(it, dpi);
    const QRect a = InkBox(image, area), b = InkBox(screen, area), c = InkBox(replayed, area);
    ASSERT_FALSE(a.isNull()) << it.text;
    EXPECT_EQ(a, b) << it.text;
    EXPECT_NEAR(a.left(), c.left(), 1) << it.text;
    EXPECT_NEAR(a.top(), c.top(), 1) << it.text;
    EXPECT_NEAR(a.right(), c.right(), 1) << it.text;
  }
}

TEST_F(Canvas, ChineseTextHasGlyphs) {
  TImageCanvas c(200, 60, 96);
  c.Font.Name = "宋体";
  c.Font.SetSize(20);
  c.Brush.Style = TBrushStyle::Clear;
  c.TextOut(5, 5, "中文");
  const QImage img = c.Finish();
  const QRect ink = InkBox(img, img.rect());
  ASSERT_FALSE(ink.isNull());
  // Two ideographs of a 20 point font at 96 dpi are about 53 pixels wide.
  EXPECT_GT(ink.width(), 40);
  EXPECT_EQ(c.TextExtent("中文").cx, c.TextExtent("中").cx * 2);
}

// Texts of plain characters are laid out without shaping; they must look and measure
// exactly as shaped ones, in the open and clipped at, just inside and inside their ink.
TEST_F(Canvas, PlainTextsDrawAndMeasureAsShapedOnes) {
  std::string ascii;
  for (char ch = 0x20; ch < 0x7F; ++ch) ascii += ch;
  const std::vector<std::string> texts = {
      "0123456789",
      ascii,
      "张三12 备注 remark 7",
      "北京市海淀区（东）。、，「」",
      "Ünïcödé ÿ ©®± ¿¡",
      "—“引号”…‰※",
      "e\u0301 combining",        // a mark: shaped
      "مرحبا 12",                  // a script with a shaper of its own
      "😀x",                       // outside the basic plane
      "a\xff\xfe b",              // not UTF-8
      "\xe0\x81\x81 overlong",    // an over-long form of "A"
      "1\u20442 fraction",         // the fraction slash
      "ﬁ ligature sign",
  };
  struct FontCase {
    const char* name;
    int height;
    std::uint8_t style;
    bool plain;  // some texts drawn unshaped
  };
  const FontCase fonts[] = {
      {"宋体", -12, 0, true},
      {"宋体", -16, fs::Bold, true},
      {"宋体", -13, fs::Italic, true},
      {"宋体", -12, fs::Underline, false},
      {"DejaVu Sans", -12, 0, true},  // its Latin face has ligatures; the Han texts are plain
  };
  constexpr int kRow = 28;
  for (const FontCase& f : fonts) {
    SCOPED_TRACE(std::string(f.name) + " " + std::to_string(f.height) + " style " + std::to_string(f.style));
    std::vector<double> widths[2];
    QImage images[2];
    std::size_t plainCount = 0;
    for (int shapeAll = 0; shapeAll < 2; ++shapeAll) {
      QImage img(900, kRow * 4 * static_cast<int>(texts.size()), QImage::Format_RGB32);
      img.fill(Qt::white);
      QPainter painter(&img);
      TPainterCanvas c(painter, PaintDeviceCaps(img));
      if (shapeAll == 0) c.QtDevice().SetPlainTexts(std::make_shared<TPlainTexts>());
      c.Font.Name = f.name;
      c.Font.Height = f.height;
      c.Font.Style = f.style;
      c.Brush.Style = TBrushStyle::Clear;
      int y = 0;
      for (const std::string& t : texts) {
        const double w = c.DeviceTextWidth(t);
        widths[shapeAll].push_back(w);
        c.TextOut(3, y + 4, t);
        const int end = 3 + static_cast<int>(std::ceil(w));
        for (int right : {end + 4, end, end - 5}) {
          y += kRow;
          c.TextRect(Rect(0, y, right, y + kRow), 3, y + 4, t);
        }
        y += kRow;
      }
      painter.end();
      images[shapeAll] = img;
      if (shapeAll == 0) plainCount = c.QtDevice().PlainTextCount();
      else EXPECT_EQ(c.QtDevice().PlainTextCount(), 0u);
    }
    EXPECT_EQ(plainCount > 0, f.plain);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      EXPECT_EQ(widths[0][i], widths[1][i]) << texts[i];
      const int top = static_cast<int>(i) * 4 * kRow;
      const QRect band(0, top, images[0].width(), 4 * kRow);
      EXPECT_TRUE(images[0].copy(band) == images[1].copy(band)) << texts[i];
    }
  }
}

// Hairlines along the axes are filled as rectangles; they must cover the pixels the
// painter's own line drawing covers.
TEST_F(Canvas, AxisHairlinesCoverThePaintersPixels) {
  struct Case {
    const char* what;
    std::vector<TPoint> points;  // pairs
    bool clip;
  };
  const Case cases[] = {
      {"right and down", {{2, 3}, {30, 3}, {5, 6}, {5, 35}}, false},
      {"left and up", {{30, 8}, {4, 8}, {9, 35}, {9, 2}}, false},
      {"one pixel long and no length", {{12, 12}, {13, 12}, {15, 15}, {15, 15}, {18, 20}, {18, 21}}, false},
      {"running off the image", {{-5, 1}, {50, 1}, {38, -4}, {38, 60}}, false},
      {"a grid's lines", {{0, 10}, {40, 10}, {0, 20}, {40, 20}, {10, 0}, {10, 40}, {20, 0}, {20, 40}}, false},
      {"clipped", {{0, 10}, {40, 10}, {10, 0}, {10, 40}, {0, 30}, {40, 30}}, true},
      {"a slanted line among them", {{0, 10}, {40, 10}, {3, 3}, {30, 25}}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    QImage mine(40, 40, QImage::Format_RGB32), theirs(40, 40, QImage::Format_RGB32);
    mine.fill(Qt::white);
    theirs.fill(Qt::white);
    {
      QPainter painter(&mine);
      TPainterCanvas c(painter, PaintDeviceCaps(mine));
      if (k.clip) c.IntersectClipRect(Rect(5, 5, 25, 33));
      c.Pen.Color = cl::Blue;
      c.Pen.Width = 1;
      const std::vector<int> counts(k.points.size() / 2, 2);
      c.PolyPolyline(k.points, counts);
    }
    {
      QPainter painter(&theirs);
      if (k.clip) painter.setClipRect(QRect(5, 5, 20, 28));
      QPen pen(Qt::blue, 0.0);
      pen.setCapStyle(Qt::FlatCap);
      pen.setJoinStyle(Qt::MiterJoin);
      painter.setPen(pen);
      for (std::size_t i = 0; i + 1 < k.points.size(); i += 2)
        painter.drawLine(QPointF(k.points[i].X, k.points[i].Y), QPointF(k.points[i + 1].X, k.points[i + 1].Y));
    }
    EXPECT_TRUE(mine == theirs);
  }
}

TEST_F(Canvas, PixelGeometryOfFillsFramesAndLines) {
  TImageCanvas c(40, 40, 96);
  c.Brush.Color = cl::Red;
  c.FillRect(Rect(2, 3, 6, 8));  // pixels 2..5 x 3..7
  c.Brush.Color = cl::Blue;
  c.FrameRect(Rect(10, 10, 20, 20));
  c.Pen.Color = cl::Black;
  c.Pen.Width = 1;
  c.MoveTo(0, 30);
  c.LineTo(10, 30);
  const QImage img = c.Finish();
  auto at = [&](int x, int y) { return img.pixelColor(x, y); };
  EXPECT_EQ(at(2, 3), QColor(Qt::red));
  EXPECT_EQ(at(5, 7), QColor(Qt::red));
  EXPECT_EQ(at(6, 7), QColor(Qt::white));
  EXPECT_EQ(at(5, 8), QColor(Qt::white));
  EXPECT_EQ(at(10, 10), QColor(Qt::blue));
  EXPECT_EQ(at(19, 19), QColor(Qt::blue));
  EXPECT_EQ(at(11, 11), QColor(Qt::white));
  EXPECT_EQ(at(20, 20), QColor(Qt::white));
  EXPECT_EQ(at(0, 30), QColor(Qt::black));
  EXPECT_EQ(at(9, 30), QColor(Qt::black));
}

TEST_F(Canvas, ClipLimitsDrawingAndRestores) {
  TImageCanvas c(20, 20, 96);
  c.Brush.Color = cl::Black;
  const int level = c.SaveDC();
  c.IntersectClipRect(Rect(5, 5, 10, 10));
  c.FillRect(Rect(0, 0, 20, 20));
  c.RestoreDC(level);
  c.FillRect(Rect(15, 15, 16, 16));
  const QImage img = c.Finish();
  EXPECT_EQ(img.pixelColor(4, 4), QColor(Qt::white));
  EXPECT_EQ(img.pixelColor(5, 5), QColor(Qt::black));
  EXPECT_EQ(img.pixelColor(10, 10), QColor(Qt::white));
  EXPECT_EQ(img.pixelColor(15, 15), QColor(Qt::black));
}

TEST_F(Canvas, PatternBrushAlternatesItsTwoColours) {
  TImageCanvas c(8, 8, 96);
  c.Brush.Style = TBrushStyle::Pattern;
  c.Brush.Pattern = {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA};
  c.Brush.Color = cl::Blue;
  c.Brush.PatternBackColor = cl::White;
  c.FillRect(Rect(0, 0, 8, 8));
  const QImage img = c.Finish();
  EXPECT_EQ(img.pixelColor(0, 0), QColor(Qt::blue));   // bit clear
  EXPECT_EQ(img.pixelColor(1, 0), QColor(Qt::white));  // bit set
  EXPECT_EQ(img.pixelColor(0, 1), QColor(Qt::white));
}

TEST_F(Canvas, PicturesOfEachDecodableKindAreDrawn) {
  const TGraphic bmp = TGraphic::FromBytes(TGraphicKind::Bitmap, graphic_samples::Bitmap24(2, 2, 0x0000FF));
  const TGraphic ico = TGraphic::FromBytes(TGraphicKind::Icon, graphic_samples::Icon(16));
  TImageCanvas c(40, 20, 96);
  c.StretchDraw(Rect(0, 0, 20, 20), bmp);
  c.StretchDraw(Rect(20, 0, 40, 20), ico);
  const QImage img = c.Finish();
  EXPECT_EQ(img.pixelColor(10, 10), QColor(Qt::red));
  EXPECT_EQ(img.pixelColor(30, 10), QColor(Qt::red));
}

TEST_F(Canvas, PrinterCapsDescribePaperAndPrintableArea) {
  // A PDF printer stands in for a real one: its paper and margins are known.
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setPageSize(QPageSize(QPageSize::A4));
  printer.setPageMargins(QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter);
  const TDeviceCaps caps = TPrinterCanvas::PrinterCaps(printer);
  const int dpi = caps.LogPixelsY;
  EXPECT_NEAR(caps.PhysicalWidth, 2100 * dpi / 254, dpi / 40);  // within a point or so
  EXPECT_NEAR(caps.PhysicalOffsetX, 100 * dpi / 254, dpi / 40);
  EXPECT_NEAR(caps.HorzRes, 1900 * dpi / 254, dpi / 40);
}

}  // namespace

// A picture that each page draws from its own copy (a photo read with every record) goes
// into a PDF file once per way it is drawn, not once per page.
TEST_F(Canvas, APictureOnEveryPageIsHeldOnceInAPdf) {
  const std::string photo = graphic_samples::Bitmap24(8, 8, 0x336699);
  const std::string other = graphic_samples::Bitmap24(8, 8, 0x993366);
  TPdfCanvas c(400, 300, 254);
  constexpr int kPages = 20;
  for (int page = 0; page < kPages; ++page) {
    if (page > 0) c.NewPage();
    c.StretchDraw(Rect(10, 10, 90, 90), TGraphic::FromBytes(TGraphicKind::Bitmap, photo));
    c.StretchDrawMultiply(Rect(100, 10, 180, 90), TGraphic::FromBytes(TGraphicKind::Bitmap, photo));
    if (page == kPages - 1) c.StretchDraw(Rect(200, 10, 280, 90), TGraphic::FromBytes(TGraphicKind::Bitmap, other));
  }
  const std::string pdf = c.Finish();
  std::size_t images = 0;
  for (std::size_t at = pdf.find("/Subtype /Image"); at != std::string::npos; at = pdf.find("/Subtype /Image", at + 1)) {
    ++images;
  }
  EXPECT_EQ(images, 4u);  // the photo, the photo multiplied and its alpha mask, the other picture
  // and every page still shows both
  const QString listing = Run("pdfimages", {"-list", Save(pdf, "photos.pdf")});
  EXPECT_EQ(listing.count(QRegularExpression(R"(^\s+\d+\s+\d+\s+image\s)", QRegularExpression::MultilineOption)),
            2 * kPages + 1)
      << listing.toStdString();
}
