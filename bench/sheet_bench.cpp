// The electronic form on the sample person with 200 rows in each detail copy. Builds the
// sample program folder in a temporary folder and writes the person's ".PD" with the extra
// rows first (not timed). Then, 7 runs each, median and best:
//   start: the tree opened, the form loaded by name, the ".PD" read and page 1 drawn
//          with the editor on its first cell;
//   Tab:   a move to the next cell (the page image drawn again) and the sheet painted;
//   page:  a change to the next page with the editor on its first cell, painted.
#include <QApplication>
#include <QPixmap>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/fileenv.h"
#include "base/stream.h"
#include "bench/benchsample.h"
#include "data/dbtree.h"
#include "data/supplier.h"
#include "db/field.h"
#include "gui/application.h"
#include "report/form/datastorer.h"
#include "report/ui/papersource.h"
#include "tools/sample/samplestart.h"
#include "tools/sampleformbox.h"

namespace {

using Clock = std::chrono::steady_clock;
double Since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

void Report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-52s median %7.2f ms  best %7.2f ms\n", what, ms[ms.size() / 2], ms.front());
}

// The ".PD" of the sample person with 200 more rows in every detail copy.
std::string MakePD() {
  TRootDB db;
  OpenSampleTree(db);
  TDataStorer store;
  store.SetClientDS(db.Root());
  store.LoadFromDatabase();
  for (int i = 1; i < store.Count(); ++i) {
    TKXCustomClientDataSet& copy = *store.DataSets(i);
    copy.First();
    std::vector<Variant> first;
    for (int k = 0; k < copy.Fields().Count(); ++k) first.push_back(copy.Fields()[k]->AsVariant());
    for (int n = 0; n < 200; ++n) {
      copy.Append();
      for (int k = 0; k < copy.Fields().Count(); ++k) {
        TField* f = copy.Fields()[k];
        if (f->FieldName() == kBlankFlagField) continue;
        f->SetAsVariant(first[static_cast<std::size_t>(k)]);
      }
      copy.Post();
    }
  }
  store.PostAll();
  TMemoryStream s;
  store.SaveToStream(s);
  store.SetClientDS(nullptr);
  return s.Bytes();
}

}  // namespace

int main(int argc, char** argv) {
  TBenchSampleApp<TApplication> bench(argc, argv, PERSONNEL_SAMPLE_SOURCE, "sheet_bench");
  TSampleRun& sample = bench.Sample();
  const std::string pdPath = sample.Dir() + "RYXX.PD";
  sample.Env().ReplaceFile(pdPath, MakePD(), 0644);
  std::printf(".PD of %zu bytes\n", static_cast<std::size_t>(std::filesystem::file_size(pdPath)));

  std::vector<double> start, tab, page;
  int pages = 0;
  for (int run = 0; run < 7; ++run) {
    const auto t0 = Clock::now();
    TRootDB db;
    OpenSampleTree(db);
    TDataBox box;
    TEFDataSheet* sheet = &PutSampleForm(box, db, TApplication::Instance()->QtDialogs());
    TMemoryStream pd(sample.Env().ReadFile(pdPath));
    sheet->LoadFromStream(pd);
    QPixmap shot = sheet->grab();
    start.push_back(Since(t0));
    pages = sheet->GetPageCount();

    // Tab through the first cells of page 1
    for (int i = 0; i < 5; ++i) {
      const auto t1 = Clock::now();
      sheet->MoveNext();
      shot = sheet->grab();
      tab.push_back(Since(t1));
    }
    const auto t2 = Clock::now();
    sheet->NextPage();
    shot = sheet->grab();
    page.push_back(Since(t2));
    box.takeWidget();
    delete sheet;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  std::printf("the form has %d output pages\n", pages);
  Report("start to the first page (aim 300 ms)", start);
  Report("Tab with the page image drawn again (aim 20 ms)", tab);
  Report("page change (aim 50 ms)", page);
  return 0;
}
