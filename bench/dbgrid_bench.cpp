// Pages a data grid over a 100,000-record client dataset (twenty fields of Chinese and
// Latin text, numbers, dates and codes) from the first record to the last with PageDown,
// painting each page into an offscreen image. Reports the time to open the data and lay
// the grid out, and the time per painted page (median and worst). Aim: under 2 ms a page.
// Arguments: the number of records; "--shaped" shapes every text as it is drawn (for
// comparison).
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/dialogs.h"
#include "base/stream.h"
#include "controls/colorpalette.h"
#include "controls/ui/dbgrid.h"
#include "db/clientdataset.h"
#include "gui/qtcanvas.h"

namespace {

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

const char* const kSurnames[] = {"张", "王", "李", "赵", "刘", "陈", "杨", "黄", "周", "吴"};
const char* const kGiven[] = {"伟", "芳", "娜", "敏", "静", "丽", "强", "磊", "军", "洋", "勇", "艳"};
const char* const kCities[] = {"北京市海淀区", "上海市浦东新区", "广州市天河区", "Shenzhen Nanshan", "杭州市西湖区",
                               "Chengdu Wuhou"};

void Build(TKXClientDataSet& ds, int records) {
  auto& d = ds.FieldDefs();
  d.Add("A0100", ftString, 8);    // number
  d.Add("A0101", ftString, 20);   // name
  d.Add("A0104", ftString, 1);    // sex code
  d.Add("A0107", ftDate);         // birth
  d.Add("A0111", ftString, 6);    // birthplace code
  d.Add("A0114", ftString, 40);   // address
  d.Add("A0117", ftString, 2);    // nation code
  d.Add("A0121", ftInteger);      // age
  d.Add("A0124", ftFloat);        // salary
  d.Add("A0127", ftString, 30);   // English name
  d.Add("A0131", ftDate);         // start of work
  d.Add("A0134", ftString, 4);    // education code
  d.Add("A0137", ftString, 20);   // post
  d.Add("A0141", ftInteger);      // grade
  d.Add("A0144", ftFloat);        // allowance
  d.Add("A0147", ftString, 18);   // id number
  d.Add("A0151", ftBoolean);      // member
  d.Add("A0154", ftString, 20);   // telephone
  d.Add("A0157", ftDateTime);     // changed
  d.Add("A0161", ftString, 60);   // note
  ds.CreateDataSet();
  ds.DisableControls();
  for (int i = 0; i < records; ++i) {
    const std::string name = std::string(kSurnames[i % 10]) + kGiven[(i / 10) % 12] + kGiven[(i / 7) % 12];
    ds.AppendRecord({Variant(std::to_string(100000 + i)), Variant(name), Variant(std::to_string(1 + i % 2)),
                     Variant::FromDateTime(TDateTime(20000 + i % 9000)), Variant(std::to_string(110000 + i % 500)),
                     Variant(std::string(kCities[i % 6]) + std::to_string(i % 300) + "号"),
                     Variant(std::to_string(1 + i % 56)), Variant(20 + i % 40), Variant(3000.0 + (i % 977) * 7.25),
                     Variant("Person " + std::to_string(i)), Variant::FromDateTime(TDateTime(35000 + i % 7000)),
                     Variant(std::to_string(10 + i % 90)), Variant(i % 3 ? "科员" : "Engineer"), Variant(i % 24),
                     Variant(120.5 * (i % 13)), Variant("11010819" + std::to_string(7000000000 + i)),
                     Variant(i % 2 == 0), Variant("010-" + std::to_string(60000000 + i)),
                     Variant::FromDateTime(TDateTime(45000.5 + i % 400)), Variant("备注 remark " + std::to_string(i % 1000))});
  }
  ds.EnableControls();
  ds.First();
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  int records = 100000;
  bool shaped = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--shaped")
      shaped = true;
    else
      records = std::max(1, std::atoi(argv[i]));
  }
  TColorPalette palette;
  RegisterColors(palette, StandardColorDefaults());

  const auto b0 = Clock::now();
  std::string packet;
  {
    TKXClientDataSet source;
    Build(source, records);
    source.MergeChangeLog();
    packet = source.GetData();
  }
  const auto b1 = Clock::now();

  TKXClientDataSet ds;
  TDataSource dataSource(&ds);
  TKXDBGrid grid(palette, ConsoleDialogs());
  if (shaped) grid.SetPlainTexts(nullptr);
  grid.resize(1280, 800);
  grid.show();
  QApplication::processEvents();
  const auto o0 = Clock::now();
  ds.SetData(packet);
  if (!ds.Active()) ds.Open();
  const auto o1 = Clock::now();
  grid.SetDataSource(&dataSource);
  const auto o2 = Clock::now();

  const int w = grid.GridClientWidth(), h = grid.GridClientHeight();
  gui::TImageCanvas canvas(w, h, 96);
  const TRect all = Rect(0, 0, w, h);
  grid.PaintTo(canvas, all);  // warm-up
  std::vector<double> pages, paints;
  while (true) {
    const auto t0 = Clock::now();
    const int before = ds.RecNo();
    grid.GridKeyDown(Qt::Key_PageDown, Qt::NoModifier);
    const auto t1 = Clock::now();
    grid.PaintTo(canvas, all);
    const auto t2 = Clock::now();
    pages.push_back(Ms(t0, t2));
    paints.push_back(Ms(t1, t2));
    if (ds.RecNo() == before || ds.Eof()) break;
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("data grid: %d records x 20 fields, view %dx%d pixels, %d rows x %d columns a page%s\n", records, w, h,
              grid.RowCount() - grid.TitleOffset(), grid.VisibleColCount(), shaped ? ", every text shaped" : "");
  std::printf("  building the data (not timed as open): %.0f ms\n", Ms(b0, b1));
  std::printf("  open: %.1f ms, layout: %.1f ms, open and layout: %.1f ms\n", Ms(o0, o1), Ms(o1, o2), Ms(o0, o2));
  std::printf("  %zu pages to record %d: PageDown and paint median %.3f ms, worst %.3f ms (aim < 2 ms)\n", pages.size(),
              ds.RecNo(), median(pages), *std::max_element(pages.begin(), pages.end()));
  std::printf("  paint alone: median %.3f ms, worst %.3f ms\n", median(paints),
              *std::max_element(paints.begin(), paints.end()));
  grid.SetDataSource(nullptr);
  return 0;
}
