// Saves PNG pictures of the grid with sample cells, the document field dialog and the
// progress dialog, drawn under the offscreen platform, so that a reviewer can look at them.
//   ui_screenshots [output folder]        (default: screenshots)

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "controls/colorpalette.h"
#include "controls/ui/docdlg.h"
#include "controls/ui/fontpicker.h"
#include "controls/ui/grid.h"
#include "controls/ui/progressdlg.h"
#include "tools/screenshot.h"

namespace {

// Indexed by column; the first entry is empty because column 0 holds the row numbers.
const char* kTitles[] = {"", "姓名", "性别", "出生日期", "工作单位", "职务", "学历", "备注"};
const char* kNames[] = {"张三", "李四", "王五", "赵六", "孙七", "周八", "吴九", "郑十"};
const char* kUnits[] = {"人事处", "财务科", "办公室", "信息中心"};

// Stores no records: each cell's text is worked out from its column and row whenever it is drawn,
// so repeated runs show the same content.
class TSampleGrid : public TKXCustomGrid {
 public:
  using TKXCustomGrid::TKXCustomGrid;
  void DrawCell(TCanvas& c, int col, int row, const TRect& r, TGridDrawState state) override {
    c.Brush.Style = TBrushStyle::Clear;
    std::string text;
    if (row == 0) {
      // The bound matches the eight entries of kTitles; a wider grid gets blank headings instead
      // of reading past the array.
      text = col < 8 ? kTitles[col] : "";
    } else if (col == 0) {
      text = std::to_string(row);
    } else {
      // Row 0 is the heading, so data starts at i = 0; the modulo below repeats the short lists,
      // and row 9 shows the first name again.
      const int i = row - 1;
      switch (col) {
        case 1: text = kNames[i % 8]; break;
        case 2: text = i % 3 == 0 ? "女" : "男"; break;
        // Month stays within 1 to 9 and day within 10 to 19, so the fixed "0" and "1" prefixes
        // always give two digits. Row 15 has i = 14: 42 % 40 = 2, giving 1962/06/14.
        case 3: text = std::to_string(1960 + i * 3 % 40) + "/0" + std::to_string(1 + i % 9) + "/1" + std::to_string(i % 10); break;
        case 4: text = kUnits[i % 4]; break;
        case 5: text = i % 2 ? "科员" : "副处长"; break;
        case 6: text = i % 2 ? "大学本科" : "硕士研究生"; break;
        case 7: text = "Note " + std::to_string(row); break;
      }
    }
    c.TextRect(r, r.Left + 3, r.Top + 5, text);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Must come before any widget, since Qt needs the application object first; declared first, it
  // is also destroyed last.
  TScreenshotRun run(argc, argv);
  const std::string& folder = run.Out();
  TColorPalette palette;
  const std::string problem = LoadColorScheme(palette, ".", DefaultFileEnv());
  // A reported problem does not stop the run or change the exit code.
  if (!problem.empty()) std::fprintf(stderr, "%s\n", problem.c_str());

  TSampleGrid grid(palette);
  grid.SetColCount(8);
  grid.SetRowCount(40);
  grid.SetColWidths(0, 36);
  grid.SetColWidths(3, 90);
  grid.SetColWidths(4, 80);
  grid.SetColWidths(6, 90);
  grid.SetFixedColor(palette.GetColor("网格锁定列背景颜色"));
  grid.SetGridLineColor(palette.GetColor("网格线颜色"));
  grid.SetColor(palette.GetColor("网格背景色"));
  grid.SetLabelColor(palette.GetColor("网格提示区背景颜色"));
  // Added to the options already set, which stay on.
  grid.SetOptions(grid.Options() | go::ColSizing | go::RowSizing | go::Editing);
  grid.resize(640, 360);
  grid.show();
  grid.SetLabelText("记录：3/40");
  grid.FocusCell(2, 3, true);
  grid.SetRow(6);
  // Lets pending show and layout events run before the picture is taken.
  QApplication::processEvents();
  bool ok = SaveImage(grid, folder, "grid.png");

  TGetDocDlg docDlg(DefaultFileEnv());
  docDlg.Edit(1).setText("张三");
  docDlg.Edit(2).setText("人事处");
  docDlg.Edit(3).setText("2024年5月8日");
  docDlg.Edit(4).setText("Word 文档");
  docDlg.Edit5().setPlainText("关于年度考核工作的通知\n请各单位于月底前报送。");
  docDlg.show();
  QApplication::processEvents();
  // SaveImage stands left of && so that this picture is still attempted after an earlier one
  // failed.
  ok = SaveImage(docDlg, folder, "document-dialog.png") && ok;

  TProgressDlg progress;
  progress.SetMessage("正在检查记录，请稍候……");
  progress.SetMin(0);
  progress.SetMax(100);
  progress.SetPosition(42);
  progress.ShowProgress();
  QApplication::processEvents();
  ok = SaveImage(progress, folder, "progress-dialog.png") && ok;

  TFontPicker picker;
  picker.show();
  QApplication::processEvents();
  ok = SaveImage(picker, folder, "font-picker.png") && ok;
  // One unsaved picture is enough for exit code 1.
  return ok ? 0 : 1;
}
