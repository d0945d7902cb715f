// The sample person's full report printed to a PDF (every output page, the photo
// included), and an embedded list of 200 rows printed to a PDF. Builds the sample program
// folder in a temporary folder first (not timed). Prints the median and the best of 7 runs.
#include <QGuiApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/dialogs.h"
#include "base/fileenv.h"
#include "base/stream.h"
#include "data/dbtree.h"
#include "data/supplier.h"
#include "data/supplierrequests.h"
#include "db/clientdataset.h"
#include "db/field.h"
#include "gui/qtcanvas.h"
#include "report/fullreport.h"
#include "report/report.h"
#include "report/ui/papersource.h"
#include "bench/benchsample.h"
#include "tools/sample/samplestart.h"
#include "tools/sample/sampleparts.h"

namespace {

double PrintAll(TFullReport& r, int& pages, std::size_t& bytes) {
  const auto t0 = std::chrono::steady_clock::now();
  gui::TPdfCanvas pdf(2100, 2970, 600);
  SetPageMapping(pdf);
  pages = r.FullForm().OutputPageCount();
  for (int p = 0; p < pages; ++p) {
    if (p) pdf.NewPage();
    r.Form().PrintPage(pdf, p, 1, 100);
  }
  bytes = pdf.Finish().size();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void Report(const char* what, std::vector<double> times, int pages, std::size_t bytes) {
  std::sort(times.begin(), times.end());
  std::printf("%-44s %2d pages %8zu bytes  median %.3f s  best %.3f s\n", what, pages, bytes, times[times.size() / 2],
              times.front());
}

}  // namespace

int main(int argc, char** argv) {
  TBenchSampleApp<QGuiApplication> run(argc, argv, PERSONNEL_SAMPLE_SOURCE, "fullreport_bench");
  {
    TRootDB db;
    OpenSampleTree(db);
    auto report = LoadBenchFullReport(db, "人员信息采集表");

    std::vector<double> times;
    int pages = 0;
    std::size_t bytes = 0;
    for (int i = 0; i < 7; ++i) times.push_back(PrintAll(*report, pages, bytes));
    Report("sample full report to PDF (aim < 0.3 s)", times, pages, bytes);

    // 200 annual reviews in a working copy of the list's node (as the electronic form
    // reads the person's data): the list alone, every output page of it
    TClientDS* reviews = db.Root()->FindByAlias("年度考核");
    TKXClientDataSet copy;
    copy.FieldDefs().Add("A15__A0100", ftString, 10, true);
    copy.FieldDefs().Add("A15__A1521", ftInteger, 0, true);
    copy.FieldDefs().Add("A15__A1517", ftString, 1, false);
    copy.FieldDefs().Add("A15__A1524", ftString, 60, false);
    copy.CreateDataSet();
    for (int i = 0; i < 200; ++i) {
      copy.Append();
      copy.FieldByName("A15__A0100")->SetAsString("0001");
      copy.FieldByName("A15__A1521")->SetAsInteger(1800 + i);
      copy.FieldByName("A15__A1517")->SetAsString(i % 3 ? "2" : "1");
      copy.FieldByName("A15__A1524")->SetAsString("示例市人力资源和社会保障局");
      copy.Post();
    }
    reviews->SetStoreDataSet(&copy);
    db.SetUseStore(true);
    TFullReportForm& f = report->FullForm();
    TEmbedColumnar* list = f.ListPage(2);
    // a body of 25 rows of 10 mm
    TCell* body = list->BodyGrid.GetCell(0);
    list->BodyGrid.SetRowHeight(100);
    for (TCell* c : list->BodyGrid.Cells()) c->SetBottom(body->Top() + 2500);
    times.clear();
    for (int i = 0; i < 7; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      gui::TPdfCanvas pdf(2100, 2970, 600);
      SetPageMapping(pdf);
      pages = list->PageCount();
      for (int p = 0; p < pages; ++p) {
        if (p) pdf.NewPage();
        list->PrintPage(pdf, 2, p, 1, 100);
      }
      bytes = pdf.Finish().size();
      times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    Report("embedded list of 200 rows to PDF (aim < 1 s)", times, pages, bytes);
    db.SetUseStore(false);
    reviews->SetStoreDataSet(nullptr);
  }
  return 0;
}
