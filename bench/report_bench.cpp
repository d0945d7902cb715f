// Lays out and draws 10,000 report cells of mixed Chinese and Latin text with wrapping:
// layout alone (fixed metrics and the real font backend), and layout with drawing into an
// offscreen image and into a PDF. Prints cells per second for each.
#include <QGuiApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/drawing.h"
#include "base/textcodec.h"
#include "gui/qtcanvas.h"
#include "report/report.h"
#include "report/resource.h"
#include "report/textout.h"
#include "report/ui/papersource.h"

namespace {

// MakeTexts makes this many texts and Run indexes them by cell number, so both loops must keep to
// the same count.
constexpr int kCells = 10000;

std::vector<std::string> MakeTexts() {
  const char* chinese[] = {"人员", "档案", "工作", "单位", "学历", "职务", "出生", "日期", "政治", "面貌",
                           "籍贯", "民族", "婚姻", "状况", "家庭", "住址", "联系", "电话", "备注", "情况"};
  const char* latin[] = {"Office", "2024", "No.", "A-17", "Beijing", "Zhang", "manager", "ID", "(B)", "OK"};
  const char* punct[] = {"，", "。", "；", "：", "（", "）", "《", "》", " ", ","};
  // The fixed seed gives the same texts on every run, so figures from different builds can be
  // compared.
  std::mt19937 rng(7);
  std::vector<std::string> texts;
  for (int i = 0; i < kCells; ++i) {
    std::string t;
    const int words = 6 + static_cast<int>(rng() % 14);
    for (int w = 0; w < words; ++w) {
      // Of ten values, 0 to 5 pick a Chinese word, 6 to 8 a Latin one and 9 punctuation; the
      // moduli below must match the array lengths.
      const int kind = static_cast<int>(rng() % 10);
      if (kind < 6) t += chinese[rng() % 20];
      else if (kind < 9) t += latin[rng() % 10];
      else t += punct[rng() % 10];
    }
    // Encoding happens here, before Run starts its clock, so it does not count in the rates.
    texts.push_back(gbk::Encode(t));
  }
  return texts;
}

// Cells of 40 by 12 mm on A4 pages (4 by 20 per page); returns cells per second.
double Run(const char* what, TCanvas& canvas, const std::vector<std::string>& texts, bool draw,
           TTextMeasuring* measuring, void (*newPage)(TCanvas&) = nullptr) {
  TTextFont font(DefaultFontRecord());
  const auto start = std::chrono::steady_clock::now();
  long long chars = 0;
  for (int i = 0; i < kCells; ++i) {
    // A page holds 80 cells, and the first is already open at cell 0. Without newPage the cells go
    // over the same 80 places again.
    if (newPage && i > 0 && i % 80 == 0) newPage(canvas);
    const int col = i % 4, row = (i / 4) % 20;
    // Cell 5 has col 1 and row 1, giving the rectangle 590, 240, 1050, 350; the last column ends
    // at 2010 and the last row at 2690, inside 2100 by 2970.
    const TRect r{100 + col * 480 + 10, 100 + row * 130 + 10, 100 + col * 480 + 470, 100 + row * 130 + 120};
    TTextOutput out(canvas, {}, &font, 0, textopt::Wrap, 1, texts[static_cast<std::size_t>(i)], r, measuring);
    if (draw) {
      out.Draw();
    } else {
      out.Layout();
    }
    chars += static_cast<long long>(out.Chars.size());
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double rate = kCells / s;
  std::printf("%-44s %8.3f s  %10.0f cells/s  (%lld characters)\n", what, s, rate, chars);
  return rate;
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before the application object, which reads it; the final 0 keeps a platform already
  // set by the user.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  const std::vector<std::string> texts = MakeTexts();
  std::optional<gui::TBitmapTextMeasuring> textMeasuring;  // from its first use to the end
  // Asked anew for each run: null until the emplace below, then the bitmap.
  auto measuring = [&]() -> TTextMeasuring* { return textMeasuring ? &*textMeasuring : nullptr; };

  {
    TDrawing d;
    TMetafileCanvas canvas(d, 2100, 2970);
    Run("layout only, fixed metrics", canvas, texts, false, measuring());
  }
  {
    // Tenths of a millimetre to pixels, 254 to the inch: 1240 by 1753, rounded down.
    gui::TImageCanvas image(2100 * 150 / 254, 2970 * 150 / 254, 150);
    SetPageMapping(image);
    Run("layout only, measured on the image (150 dpi)", image, texts, false, measuring());
    textMeasuring.emplace();
    Run("layout only, measuring bitmap (480 dpi)", image, texts, false, measuring());
    Run("layout only, measuring bitmap, second pass", image, texts, false, measuring());
    Run("layout and drawing into an image (150 dpi)", image, texts, true, measuring());
    image.Finish();
  }
  {
    gui::TPdfCanvas pdf(2100, 2970, 1200);
    SetPageMapping(pdf);
    Run("layout and drawing into a PDF (126 pages)", pdf, texts, true, measuring(),
        [](TCanvas& c) { static_cast<gui::TPdfCanvas&>(c).NewPage(); });
    // Finishing comes after Run has returned, so its time is not in the PDF rate.
    const std::string bytes = pdf.Finish();
    std::printf("PDF size: %zu bytes\n", bytes.size());
  }
  return 0;
}
