// The field editors' speed: a code dictionary of 50,000 codes in four levels (open at a
// deepest code, a whole search, selection after typing part of a meaning, in the model
// and in the code picker dialog; openings on a code class, which reads its table once
// for every tree until the table changes), a reference list filled from 10,000 rows with a meaning
// expression, and a 4000 x 3000 JPEG decoded and fitted into a 105 x 105 picture control
// with its repaints. Run it from a release build; it prints one line per figure.
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "base/dialogs.h"
#include "base/fileenv.h"
#include "controls/ui/codetree.h"
#include "controls/codetreemodel.h"
#include "controls/ui/dbpicture.h"
#include "controls/referbox.h"
#include "data/codebase.h"
#include "db/clientdataset.h"

namespace {

double Millis(const std::function<void()>& fn, int repeat = 1) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < repeat; ++i) fn();
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::milli>(end - start).count() / repeat;
}

void Report(const char* what, double ms, double aim) {
  std::printf("%-62s %9.2f ms  (aim %g ms)%s\n", what, ms, aim, ms <= aim ? "" : "  OVER");
}

// 10 provinces, 10 cities each, 20 districts each, 25 streets each: 50,110 codes.
std::vector<TCodeEntry> Dictionary() {
  std::vector<TCodeEntry> out;
  char code[48];
  for (int a = 1; a <= 10; ++a) {
    std::snprintf(code, sizeof code, "%02d", a);
    out.push_back({code, "省份" + std::to_string(a)});
    for (int b = 1; b <= 10; ++b) {
      std::snprintf(code, sizeof code, "%02d%02d", a, b);
      out.push_back({code, "城市" + std::to_string(a) + "-" + std::to_string(b)});
      for (int c = 1; c <= 20; ++c) {
        std::snprintf(code, sizeof code, "%02d%02d%02d", a, b, c);
        out.push_back({code, "区县" + std::to_string(a * 1000 + b * 100 + c)});
        for (int d = 1; d <= 24; ++d) {
          std::snprintf(code, sizeof code, "%02d%02d%02d%02d", a, b, c, d);
          out.push_back({code, "街道" + std::to_string(a) + "号区" + std::to_string(b * 10000 + c * 100 + d)});
        }
      }
    }
  }
  return out;
}

// The tree model alone: loading the dictionary, selecting, searching.
void BenchModel(const std::vector<TCodeEntry>& entries, const std::string& deepest) {
  TCodeTreeModel model;
  model.SetEntries(entries, {2, 4, 6, 8}, "warm-up");
  Report("model: load the dictionary and select a deepest code", Millis([&] {
           model.SetEntries(entries, {2, 4, 6, 8}, "bench");
           model.SelectCode(deepest);
         }),
         50);
  Report("model: select a deepest code in a loaded dictionary", Millis([&] {
           model.SelectCode(entries[entries.size() / 2].Code);
           model.SelectCode(deepest);
         }) / 2,
         50);
  Report("model: whole search (%街道1号区%)", Millis([&] { model.Search(MakeCodeSearchPattern("街道1号区")); }), 100);
  Report("model: select after typing part of a late meaning", Millis([&] { model.SelectCodeOrMeaning("号区102423"); }),
         20);
}

// The code picker dialog on the same entries, its list drawn.
void BenchPicker(const std::vector<TCodeEntry>& entries, const std::string& deepest) {
  TGetCodeDlg dlg(ConsoleDialogs());
  dlg.resize(505, 460);
  dlg.show();
  Report("picker: open on entries at a deepest code (list made anew)", Millis([&] {
           dlg.SetEntries(entries, {2, 4, 6, 8}, "bench");
           dlg.SetCode(deepest);
           QApplication::processEvents();
         }),
         50);
  dlg.Edit1().setText("街道1号区");
  Report("picker: whole search listed", Millis([&] {
           dlg.Search();
           QApplication::processEvents();
         }),
         100);
  dlg.Edit1().setText("号区51024");
  Report("picker: selection after typing part of a meaning", Millis([&] {
           dlg.TimerElapsed();
           QApplication::processEvents();
         }),
         20);
}

// The dictionary as the program holds it: a code table under its code class, whose code
// list is read once and shared by every tree opened on it, until a code changes.
void BenchCodeClass(const std::vector<TCodeEntry>& entries, const std::string& deepest) {
  TCodeClassDef def;
  def.Title = "bench";
  def.CodeName = "BENCH";
  def.LayerCount = 4;
  def.Layers = {2, 4, 6, 8};
  def.CodeLen = 8;
  def.MeanLen = 40;
  auto table = std::make_unique<TKXClientDataSet>();
  table->FieldDefs().Add("Code", ftString, 8);
  table->FieldDefs().Add("CodeMean", ftString, 40);
  table->CreateDataSet();
  for (const TCodeEntry& e : entries) table->AppendRecord({e.Code, e.Mean});
  table->MergeChangeLog();
  TDataSet* rows = table.get();
  TCodeClass codes(nullptr, def, std::move(table));
  auto openModel = [&] {
    TCodeTreeModel model;
    model.SetCodeClass(&codes);
    model.SelectCode(deepest);
  };
  Report("dictionary: first opening (table read) at a deepest code", Millis(openModel), 50);
  Report("dictionary: a later opening at a deepest code (mean of 20)", Millis(openModel, 20), 50);
  {
    TGetCodeDlg dlg(ConsoleDialogs());
    dlg.resize(505, 460);
    dlg.show();
    Report("dictionary: picker opened again at a deepest code", Millis([&] {
             dlg.SetCodeClass(nullptr);
             dlg.SetCodeClass(&codes);
             dlg.SetCode(deepest);
             QApplication::processEvents();
           }),
           50);
  }
  TCodeTreeModel model;
  model.SetCodeClass(&codes);
  model.Search("%warm-up%");
  Report("dictionary: whole search (%街道1号区%)", Millis([&] { model.Search(MakeCodeSearchPattern("街道1号区")); }),
         100);
  Report("dictionary: select after typing part of a late meaning",
         Millis([&] { model.SelectCodeOrMeaning("号区102423"); }), 20);
  rows->Last();
  rows->Edit();
  rows->FieldByName("CodeMean")->SetAsString("改过的街道");
  rows->Post();
  Report("dictionary: first opening after a code changed (read again)", Millis(openModel), 50);
}

void BenchReferenceList() {
  TKXClientDataSet ds;
  ds.FieldDefs().Add("CODE", ftString, 10);
  ds.FieldDefs().Add("NAME", ftString, 40);
  ds.CreateDataSet();
  for (int i = 0; i < 10000; ++i) ds.AppendRecord({"R" + std::to_string(i), "单位名称" + std::to_string(i)});
  ds.MergeChangeLog();
  std::vector<std::string> items;
  std::vector<Variant> values;
  const double ms = Millis([&] {
    ds.First();
    FillReferList(ds, true, items, true, "CODE", "NAME+CODE", values);
  });
  Report("reference list: 10,000 rows with a meaning expression", ms, 150);
  if (items.size() != 10001) std::printf("  unexpected item count %zu\n", items.size());
}

void BenchPicture() {
  QImage big(4000, 3000, QImage::Format_RGB32);
  QPainter p(&big);
  p.fillRect(big.rect(), QColor(30, 120, 200));
  for (int i = 0; i < 3000; i += 50) p.fillRect(QRect(i, i / 2, 400, 300), QColor(i % 255, 80, 40));
  p.end();
  const TGraphic jpeg = BitmapToJpegGraphic(ImageToBitmapGraphic(big));
  TDBPicture pic(DefaultFileEnv());
  pic.resize(105, 105);
  pic.SetStretch(true);
  pic.SetSameRatio(true);
  QImage target(105, 105, QImage::Format_RGB32);
  const double first = Millis([&] {
    pic.Picture().SetGraphic(jpeg);
    pic.render(&target);
  });
  Report("picture: 4000 x 3000 JPEG decoded and fitted into 105 x 105", first, 80);
  Report("picture: repaint", Millis([&] { pic.render(&target); }, 200), 2);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  const std::vector<TCodeEntry> entries = Dictionary();
  std::printf("code dictionary: %zu codes in four levels\n", entries.size());
  const std::string deepest = entries.back().Code;
  BenchModel(entries, deepest);
  BenchPicker(entries, deepest);
  BenchCodeClass(entries, deepest);
  BenchReferenceList();
  BenchPicture();
  return 0;
}
