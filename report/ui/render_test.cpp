// A small report drawn into an image and into a PDF: the layout is the same on both, the
// ink of each cell's text lies in the same place, and the PDF carries the Chinese text.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cmath>

#include "base/drawing.h"
#include "base/graphic_samples.h"
#include "base/testdialogs.h"
#include "base/textcodec.h"
#include "gui/qtcanvas.h"
#include "report/report.h"
#include "report/richtext.h"
#include "report/sign.h"
#include "report/testreport.h"
#include "report/ui/papersource.h"

namespace {

using namespace gui;

constexpr int kPageW = 1480, kPageH = 2100;  // A5

struct CellText {
  TRect bounds;
  const char* text;
  std::int16_t alignment;
  std::uint8_t options;
};

constexpr CellText kCells[] = {
    {{100, 100, 700, 250}, "姓名", TextAlignment(1, 1), 0},
    {{700, 100, 1380, 250}, "张三 Zhang San", 0, 1},
    {{100, 250, 1380, 700}, "工作单位：某某市人民政府办公室（综合处），负责文稿起草与会议组织。Office work since 2010.",
     0, 1},
    {{100, 700, 400, 1300}, "竖排文字", 0, 3},
};

std::unique_ptr<TTestReport> MakeReport() {
  auto r = TEasyReport::Create<TTestReport>(kPageW, kPageH);
  for (const CellText& ct : kCells) {
    TCell* c = r->TestForm().AddCell(ct.bounds);
    TCaptionContent cap(c);
    cap.SetCaption(ct.text);
    cap.SetAlignment(ct.alignment);
    cap.SetOptions(ct.options);
    TFontRecord f = DefaultFontRecord();
    f.Size = 12;
    cap.SetFontRecord(f);
    c->SetContent(&cap);
  }
  return r;
}

// The layout of every cell's text on a canvas.
std::vector<std::vector<TTextChar>> Layouts(TCanvas& canvas, TTestReport& r) {
  std::vector<std::vector<TTextChar>> out;
  for (TCell* c : r.TestForm().Grid.Cells()) {
    auto* cap = static_cast<TCaptionContent*>(c->Content());
    const std::string text = gbk::Encode(cap->Caption());
    TTextOutput t(canvas, cap->Spacing(), cap->Font(), cap->Alignment(), cap->Options(), 1, text, c->GetInnerRect(),
                  r.TextMeasuring());
    t.Layout();
    out.push_back(t.Chars);
  }
  return out;
}

QRect InkBox(const QImage& img, const QRect& r) {
  int l = INT32_MAX, t = INT32_MAX, rr = -1, b = -1;
  const QRect area = r.intersected(img.rect());
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (qGray(img.pixel(x, y)) < 100) {
        l = std::min(l, x);
        t = std::min(t, y);
        rr = std::max(rr, x);
        b = std::max(b, y);
      }
  if (rr < 0) return QRect();
  return QRect(QPoint(l, t), QPoint(rr, b));
}

QString RunTool(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  EXPECT_TRUE(p.waitForFinished(30000)) << program.toStdString();
  EXPECT_EQ(p.exitCode(), 0) << program.toStdString();
  return QString::fromUtf8(p.readAllStandardOutput());
}

TEST(ReportRendering, ImageAndPdfAgree) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  TBitmapTextMeasuring measuring;
  auto report = MakeReport();
  report->SetTextMeasuring(&measuring);
  constexpr int dpi = 150;

  TImageCanvas image(kPageW * dpi / 254, kPageH * dpi / 254, dpi);
  SetPageMapping(image);
  const auto imageLayout = Layouts(image, *report);
  report->Form().PrintPage(image, 0, 1, 100);
  const QImage pixels = image.Finish().copy();

  std::string pdfBytes;
  std::vector<std::vector<TTextChar>> pdfLayout;
  {
    TPdfCanvas pdf(kPageW, kPageH, 1200);
    SetPageMapping(pdf);
    pdfLayout = Layouts(pdf, *report);
    report->Form().PrintPage(pdf, 0, 1, 100);
    pdfBytes = pdf.Finish();
  }

  // The same lines and positions within a unit on both devices.
  ASSERT_EQ(imageLayout.size(), pdfLayout.size());
  for (std::size_t i = 0; i < imageLayout.size(); ++i) {
    ASSERT_EQ(imageLayout[i].size(), pdfLayout[i].size()) << i;
    for (std::size_t k = 0; k < imageLayout[i].size(); ++k) {
      EXPECT_NEAR(imageLayout[i][k].X, pdfLayout[i][k].X, 1) << i << "/" << k;
      EXPECT_NEAR(imageLayout[i][k].Y, pdfLayout[i][k].Y, 1) << i << "/" << k;
    }
  }
  // The long text wraps into several lines inside its cell.
  EXPECT_GT(imageLayout[2].back().Y, imageLayout[2].front().Y);

  const QString pdfPath = dir.filePath("report.pdf");
  {
    QFile f(pdfPath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(pdfBytes.data(), static_cast<qint64>(pdfBytes.size()));
  }
  RunTool("pdftotext", {pdfPath, dir.filePath("report.txt")});
  QFile txt(dir.filePath("report.txt"));
  ASSERT_TRUE(txt.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(txt.readAll());
  for (const char* s : {"姓名", "张三", "工作单位", "办公室"}) EXPECT_TRUE(text.contains(QString::fromUtf8(s))) << s;

  // The first character of each horizontal cell sits where the layout put it.
  RunTool("pdftotext", {"-bbox", pdfPath, dir.filePath("words.html")});
  QFile words(dir.filePath("words.html"));
  ASSERT_TRUE(words.open(QIODevice::ReadOnly));
  const QString html = QString::fromUtf8(words.readAll());
  const QRegularExpression word("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" [^>]*>([^<]*)</word>");
  for (std::size_t i = 0; i < 3; ++i) {
    const TTextChar& first = pdfLayout[i].front();
    std::string firstText;
    gbk::AppendUtf8(firstText, first.Code);
    bool found = false;
    for (auto m = word.globalMatch(html); m.hasNext();) {
      const auto w = m.next();
      if (!w.captured(3).startsWith(QString::fromStdString(firstText))) continue;
      if (std::fabs(w.captured(1).toDouble() - first.X * 72 / 254.0) > 1.5) continue;
      EXPECT_NEAR(w.captured(2).toDouble(), first.Y * 72 / 254.0, 2.0) << i;
      found = true;
    }
    EXPECT_TRUE(found) << i << " " << firstText;
  }

  // The PDF rendered at the image's resolution has its ink in the same places.
  RunTool("pdftoppm", {"-r", QString::number(dpi), "-png", "-singlefile", pdfPath, dir.filePath("page")});
  const QImage fromPdf(dir.filePath("page.png"));
  ASSERT_FALSE(fromPdf.isNull());
  for (const CellText& ct : kCells) {
    auto px = [](int v) { return static_cast<int>(std::lround(v * dpi / 254.0)); };
    const QRect inner(QPoint(px(ct.bounds.Left + 10), px(ct.bounds.Top + 10)),
                      QPoint(px(ct.bounds.Right - 10) - 1, px(ct.bounds.Bottom - 10) - 1));
    const QRect a = InkBox(pixels, inner), b = InkBox(fromPdf, inner);
    ASSERT_FALSE(a.isNull()) << ct.text;
    ASSERT_FALSE(b.isNull()) << ct.text;
    EXPECT_NEAR(a.left(), b.left(), 2) << ct.text;
    EXPECT_NEAR(a.top(), b.top(), 2) << ct.text;
    EXPECT_NEAR(a.right(), b.right(), 3) << ct.text;
    EXPECT_NEAR(a.bottom(), b.bottom(), 3) << ct.text;
  }
  pixels.save(dir.filePath("image.png"));
  if (const char* keep = std::getenv("REPORT_RENDER_KEEP")) {
    pixels.save(QString::fromUtf8(keep) + "/image.png");
    QFile::copy(pdfPath, QString::fromUtf8(keep) + "/report.pdf");
  }
}

// Texts of 9 points in cells about as high as their lines (as wide as their columns), printed
// into a PDF: a text that exceeds its cell by a unit at each edge is there whole, one whose
// lines do not all fit has the lines that do, and one lower than a single line still has
// its first line.
TEST(ReportRendering, TextsInCellsAboutAsHighAsTheirLinesReachThePdf) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  TBitmapTextMeasuring measuring;
  TPdfCanvas pdf(kPageW, kPageH, 1200);
  SetPageMapping(pdf);

  // A line's height and a Chinese character's width as the report lays them out.
  TTextFont font(DefaultFontRecord());
  const std::string probe = gbk::Encode("中");
  TTextOutput out(pdf, {}, &font, 0, 0, 1, probe, TRect{0, 0, 1000, 1000}, &measuring);
  out.Layout();
  const int h = static_cast<int>(out.Lines[0].Height), w = out.Chars[0].Width;
  ASSERT_GT(h, 8);
  ASSERT_GT(w, 8);

  constexpr std::uint8_t wrap = textopt::Wrap, vertical = textopt::Wrap | textopt::Vertical;
  const std::int16_t centred = TextAlignment(1, 1), top = TextAlignment(1, 0), bottom = TextAlignment(1, 2);
  const struct {
    const char* text;  // two characters a line (a column)
    int quarters;      // the cell across the lines, in quarters of a line (of a column's width)
    int over;          // less so many units
    std::int16_t alignment;
    std::uint8_t options;
    std::vector<const char*> shown, missing;
  } cells[] = {
      {"甲乙", 4, 2, centred, wrap, {"甲乙"}, {}},
      {"丙丁", 4, 2, top, wrap, {"丙丁"}, {}},
      {"戊己", 4, 2, bottom, wrap, {"戊己"}, {}},
      {"庚辛", 3, 0, centred, wrap, {"庚辛"}, {}},
      {"子丑寅卯", 8, 2, centred, wrap, {"子丑", "寅卯"}, {}},
      {"辰巳午未", 8, 3, centred, wrap, {"辰巳"}, {"午", "未"}},
      {"东南西北中央", 12, 2, centred, wrap, {"东南", "西北", "中央"}, {}},
      {"春夏秋冬", 8, 2, centred, vertical, {"春", "夏", "秋", "冬"}, {}},
      {"金木", 3, 0, centred, vertical, {"金", "木"}, {}},
  };
  auto report = TEasyReport::Create<TTestReport>(kPageW, kPageH);
  report->SetTextMeasuring(&measuring);
  int y = 100;
  for (const auto& c : cells) {
    const bool columns = c.options & textopt::Vertical;
    const int across = (columns ? w : h) * c.quarters / 4 - c.over;
    // the inner rectangle is the cell less 10 units at each edge
    const TRect inner = columns ? TRect{100, y, 100 + across, y + 2 * h + h / 2}
                                : TRect{100, y, 100 + 2 * w + w / 2, y + across};
    TCell* cell = report->TestForm().AddCell(InflateRect(inner, 10, 10));
    TCaptionContent cap(cell);
    cap.SetCaption(c.text);
    cap.SetAlignment(c.alignment);
    cap.SetOptions(c.options);
    cell->SetContent(&cap);
    y = inner.Bottom + 60;
  }
  ASSERT_LT(y, kPageH);
  report->Form().PrintPage(pdf, 0, 1, 100);
  const std::string bytes = pdf.Finish();
  const QString pdfPath = dir.filePath("cells.pdf");
  {
    QFile f(pdfPath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes.data(), static_cast<qint64>(bytes.size()));
  }
  RunTool("pdftotext", {pdfPath, dir.filePath("cells.txt")});
  QFile txt(dir.filePath("cells.txt"));
  ASSERT_TRUE(txt.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(txt.readAll());
  for (const auto& c : cells) {
    SCOPED_TRACE(c.text);
    for (const char* s : c.shown) EXPECT_TRUE(text.contains(QString::fromUtf8(s))) << s;
    for (const char* s : c.missing) EXPECT_FALSE(text.contains(QString::fromUtf8(s))) << s;
  }
}

// A 40 x 10 bitmap of four bands: white, mid grey, black, red.
TGraphic FourShades() {
  constexpr int kW = 40, kH = 10, kRow = kW * 3 + (4 - kW * 3 % 4) % 4;
  std::string b = graphic_samples::Bitmap24(kW, kH, 0xFFFFFF);
  const unsigned char bgr[4][3] = {{255, 255, 255}, {128, 128, 128}, {0, 0, 0}, {0, 0, 255}};
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int k = 0; k < 3; ++k)
        b[54 + std::size_t(y * kRow + x * 3 + k)] = static_cast<char>(bgr[x / 10][k]);
  return TGraphic::FromBytes(TGraphicKind::Bitmap, b);
}

// Pictures are laid on white and multiplied into the cell: white leaves the cell's colour,
// grey darkens it, black covers it, a colour tints it. Files without blending (PDF) give
// the same for white, grey and black.
TEST(ReportRendering, PicturesAreMultipliedIntoTheCell) {
  const QRgb cell = qRgb(200, 160, 100);
  enum Kind { Fitted, Seal, Metafile };
  enum Target { Image, Played, Pdf };
  struct Case {
    const char* what;
    Kind kind;
    Target target;
    std::vector<std::pair<int, QRgb>> pixels;  // x at mid height, expected colour
  } cases[] = {
      {"fitted", Fitted, Image, {{50, cell}, {150, qRgb(100, 80, 50)}, {250, qRgb(0, 0, 0)}, {350, qRgb(200, 0, 0)}}},
      {"fitted, played back", Fitted, Played, {{50, cell}, {150, qRgb(100, 80, 50)}, {250, qRgb(0, 0, 0)}, {350, qRgb(200, 0, 0)}}},
      {"fitted, PDF", Fitted, Pdf, {{50, cell}, {150, qRgb(100, 80, 50)}, {250, qRgb(0, 0, 0)}}},
      {"seal: black turns red", Seal, Image, {{50, cell}, {250, qRgb(200, 0, 0)}}},
      {"metafile: a red box", Metafile, Image, {{200, qRgb(200, 0, 0)}}},
  };
  TGraphic metafile =
      TGraphic::FromBytes(TGraphicKind::Metafile, graphic_samples::PlaceableWmf(0, 0, 400, 100, 1440, true));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto draw = [&](TCanvas& target) {
      const TRect r = Rect(0, 0, 400, 100);
      target.Brush.Color = static_cast<TColor>(qRed(cell) | (qGreen(cell) << 8) | (qBlue(cell) << 16));
      target.Brush.Style = TBrushStyle::Solid;
      target.FillRect(r);
      if (c.kind == Seal) DrawGraphicFittedMasked(target, r, RedSeal(FourShades()));
      else DrawGraphicFitted(target, r, c.kind == Metafile ? metafile : FourShades());
    };
    QImage img;
    if (c.target == Pdf) {
      QTemporaryDir dir;
      ASSERT_TRUE(dir.isValid());
      TPdfCanvas pdf(400, 100, 254);
      SetPageMapping(pdf);
      draw(pdf);
      const std::string bytes = pdf.Finish();
      QFile f(dir.filePath("p.pdf"));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(bytes.data(), static_cast<qint64>(bytes.size()));
      f.close();
      RunTool("pdftoppm", {"-r", "254", "-png", "-singlefile", f.fileName(), dir.filePath("page")});
      img = QImage(dir.filePath("page.png"));
      ASSERT_FALSE(img.isNull());
    } else {
      TImageCanvas canvas(400, 100);
      if (c.target == Played) {
        TDrawing d;
        d.SetFrame(400, 100);
        TRecordingDevice rec(d, nullptr);
        TCanvas recCanvas(&rec);
        draw(recCanvas);
        canvas.Draw(Rect(0, 0, 400, 100), d);
      } else {
        draw(canvas);
      }
      img = canvas.Finish().copy();
    }
    for (const auto& [x, want] : c.pixels) {
      const QRgb got = img.pixel(x, img.height() / 2);
      EXPECT_NEAR(qRed(got), qRed(want), 3) << x;
      EXPECT_NEAR(qGreen(got), qGreen(want), 3) << x;
      EXPECT_NEAR(qBlue(got), qBlue(want), 3) << x;
    }
  }
}

TEST(ReportRendering, PaperSourceOfAnUnknownPrinterGivesNoPaper) {
  TQtPaperSource source;
  EXPECT_TRUE(source.Papers("no such printer", "", "").empty());
  TPaperList list;
  list.Load(&source, "no such printer", "", "");
  EXPECT_TRUE(list.Entries().empty());
}

}  // namespace

#include "report/ui/contentpanel.h"
#include "data/suppliertest_support.h"
#include "base/exception.h"
#include "base/fileenv.h"

namespace {

class CaptionPanel : public gui::TContentEditPanel {
 public:
  using TContentEditPanel::TContentEditPanel;
  QString GetTitle() const override { return QString::fromUtf8("标题"); }
  void Apply() override {
    TCaptionContent c(Cell());
    c.SetCaption("来自面板");
    CopyCaptionFormat(*Cell(), c);
    Cell()->SetContent(&c);
  }
};

TEST(ContentEditPanel, PanelsAreFoundByTheNameTheirContentGives) {
  TRecordedDialogs boxes;
  gui::TContentEditPanels panels{boxes, DefaultFileEnv()};
  // registered again under another case: one entry, the later factory
  panels.Register("TCAPTIONCONTENTEDITPANEL", [](QWidget*) -> gui::TContentEditPanel* { return nullptr; });
  panels.Register("TCaptionContentEditPanel",
                  [](QWidget* owner) -> gui::TContentEditPanel* { return new CaptionPanel(owner); });
  EXPECT_EQ(panels.Size(), 1u);
  auto report = MakeReport();
  TCell* cell = report->TestForm().Grid.GetCell(0);
  QWidget owner;
  gui::TContentEditPanel* panel = panels.Create(cell->Content()->GetEditPanelClass(), &owner);
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->parentWidget(), &owner);
  EXPECT_EQ(panel->frameShape(), QFrame::NoFrame);
  // the panel made shows and writes through the register's boxes and file layer
  EXPECT_EQ(&panel->Boxes(), &boxes);
  EXPECT_EQ(&panel->Files(), &DefaultFileEnv());
  EXPECT_THROW(CaptionPanel().Files(), Exception);
  EXPECT_EQ(panels.Create("TNoSuchPanel", &owner), nullptr);
  EXPECT_FALSE(panels.Has("TNoSuchPanel"));
  EXPECT_FALSE(gui::TContentEditPanels(boxes, DefaultFileEnv()).Has("TCaptionContentEditPanel"));
  panel->SetCell(cell);
  panel->Apply();
  auto* cap = static_cast<TCaptionContent*>(cell->Content());
  EXPECT_EQ(cap->Caption(), "来自面板");
  EXPECT_EQ(cap->Alignment(), TextAlignment(1, 1));  // the cell's format stays
}

}  // namespace
