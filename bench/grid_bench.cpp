// Paints a 100-column x 10,000-row grid scrolled from top to bottom page by page into an
// offscreen image and reports the time per page. Aim: under 2 ms a page. With "--shaped"
// every text is shaped as it is drawn (for comparison).
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "controls/colorpalette.h"
#include "controls/ui/grid.h"
#include "gui/qtcanvas.h"

namespace {

class TBenchGrid : public TKXCustomGrid {
 public:
  using TKXCustomGrid::TKXCustomGrid;
  void DrawCell(TCanvas& c, int col, int row, const TRect& r, TGridDrawState state) override {
    c.Brush.Style = TBrushStyle::Clear;
    std::string text;
    if (row == 0)
      text = "字段" + std::to_string(col);
    else if (col == 0)
      text = std::to_string(row);
    else
      text = (col % 3 == 0) ? "张三" + std::to_string(row) : std::to_string(row * 100 + col);
    c.TextRect(r, r.Left + 2, r.Top + 4, text);
  }
};

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  TColorPalette palette;
  RegisterColors(palette, StandardColorDefaults());
  TBenchGrid grid(palette);
  const bool shaped = argc > 1 && std::string(argv[1]) == "--shaped";
  if (shaped) grid.SetPlainTexts(nullptr);
  grid.SetColCount(100);
  grid.SetRowCount(10000);
  grid.resize(1280, 800);
  grid.show();
  const int w = grid.GridClientWidth(), h = grid.GridClientHeight();
  gui::TImageCanvas canvas(w, h, 96);
  const int rows = std::max(1, grid.VisibleRowCount());
  const TRect all = Rect(0, 0, w, h);
  // One warm-up page.
  grid.PaintTo(canvas, all);
  int pages = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int top = 1; top < grid.RowCount(); top += rows) {
    grid.SetTopRow(std::min(top, grid.RowCount() - 1));
    grid.PaintTo(canvas, all);
    ++pages;
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("grid %dx%d, view %dx%d pixels, %d rows a page, %d pages%s: %.1f ms, %.3f ms a page (aim < 2 ms)\n",
              grid.ColCount(), grid.RowCount(), w, h, rows, pages, shaped ? ", every text shaped" : "", ms,
              ms / pages);
  return 0;
}
