// The full report preview on the sample person: every output page drawn into the
// preview's image at 100 % and 200 % (the first, median, best and worst of 15 drawings per
// page, FULLPREVIEW_BENCH_DRAWINGS to change, FULLPREVIEW_BENCH_SCALES=n for one zoom only;
// aim under 50 ms a page; the first drawings at a zoom also fill the font caches); then
// what a user waits for in the preview window: each page change and zoom change after
// the window had its idle time (in which it draws the neighbouring pages and zooms), and
// the same without idle time; and print runs of every page into a PDF file, one page per
// step as the preview drives them, and through a preview window's event loop (pages per
// second).
// Builds the sample program folder in a temporary folder first (not timed). With
// FULLPREVIEW_BENCH_PNG set to a folder, the drawn pages are saved there as PNG files.
#include <QApplication>
#include <QEventLoop>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/fileenv.h"
#include "base/stream.h"
#include "data/dbtree.h"
#include "data/supplier.h"
#include "data/supplierrequests.h"
#include "db/field.h"
#include "report/fullprint.h"
#include "report/fullreport.h"
#include "report/pageranges.h"
#include "report/ui/fullprintdlg.h"
#include "report/ui/fullpreview.h"
#include "report/ui/previewcontrols.h"
#include "report/ui/papersource.h"
#include "bench/benchsample.h"
#include "bench/benchtiming.h"
#include "tools/sample/samplestart.h"

namespace {

const int kDrawings = std::getenv("FULLPREVIEW_BENCH_DRAWINGS") ? std::atoi(std::getenv("FULLPREVIEW_BENCH_DRAWINGS")) : 15;

// Every output page drawn kDrawings times at each scale, as the preview draws it; with
// FULLPREVIEW_BENCH_PNG the last drawing of each page is saved there.
void DrawPages(TFullReportForm& form, const std::vector<int>& scales) {
  const int pages = form.OutputPageCount();
  std::printf("preview page drawing (96 dpi screen), %d drawings per page:\n", kDrawings);
  for (int scale : scales) {
    double worst = 0;
    for (int p = 0; p < pages; ++p) {
      std::vector<double> t;
      QImage image;
      double first = -1;
      for (int i = 0; i < kDrawings; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        image = gui::RenderFullReportPage(form, p, 1, scale, 96);
        t.push_back(Seconds(t0));
        if (first < 0) first = t.back();
        if (std::getenv("FULLPREVIEW_BENCH_EACH")) std::printf("    %.1f\n", t.back() * 1000);
      }
      std::sort(t.begin(), t.end());
      if (const char* out = std::getenv("FULLPREVIEW_BENCH_PNG"))
        image.save(QString::fromStdString(std::string(out) + "/page" + std::to_string(p + 1) + "_" +
                                          std::to_string(scale) + ".png"));
      worst = std::max(worst, t[t.size() / 2]);
      std::printf("  %3d %%  page %d  %4d x %4d  first %6.1f ms  median %6.1f ms  best %6.1f ms  worst %6.1f ms\n",
                  scale, p + 1, image.width(), image.height(), first * 1000, t[t.size() / 2] * 1000,
                  t.front() * 1000, t.back() * 1000);
    }
    std::printf("  %3d %%  slowest page, median %.1f ms (aim < 50 ms)\n", scale, worst * 1000);
  }
}

// In a preview window: the zoom change to each scale on page 1, then each page change,
// after the user's pause between commands (idle: the window draws ahead meanwhile) or
// without one.
void ChangePagesAndZooms(TFullReport& report, const std::vector<int>& scales, bool idle) {
  gui::TFullPreviewDlg d;
  d.SetReport(&report);
  d.resize(1000, 800);
  d.show();
  while (d.PageNo() == 0) QApplication::processEvents();
  auto pause = [&] {
    if (!idle) return;
    const auto t0 = std::chrono::steady_clock::now();
    while (Seconds(t0) < 3) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  };
  for (int scale : scales) {
    pause();
    auto t0 = std::chrono::steady_clock::now();
    d.GoToPage(1);
    d.ScaleList()->SetScaleValue(scale);
    d.ScaleList1Click();
    const double zoom = Seconds(t0);
    std::vector<double> t;
    for (int p = 2; p <= d.PageCount(); ++p) {
      pause();
      t0 = std::chrono::steady_clock::now();
      d.GoToPage(p);
      t.push_back(Seconds(t0));
    }
    std::sort(t.begin(), t.end());
    std::printf("  %s idle time, %3d %%: zoom change %6.1f ms; page changes median %6.1f ms, worst %6.1f ms\n",
                idle ? "with" : "without", scale, zoom * 1000, t[t.size() / 2] * 1000, t.back() * 1000);
  }
}

// Every page of the current record into the PDF file pdf, runs times, through print(job,
// output), which returns the pages output.
using TPrintThrough = std::function<std::int64_t(TFullPrintJob, std::unique_ptr<TPrintOutput>)>;
void PrintRuns(const char* what, TSampleRun& sample, const TPrintThrough& print) {
  const int runs = 10;
  const std::string pdf = sample.Dir() + "bench.pdf";
  const auto t0 = std::chrono::steady_clock::now();
  std::int64_t done = 0;
  for (int i = 0; i < runs; ++i) {
    TFullPrintJob job;
    job.Records = {{0, 0}};
    job.Pages = {kAllPages};
    done += print(job, std::make_unique<gui::TPdfFileOutput>(pdf, 2100, 2970, sample.Env()));
  }
  const double t = Seconds(t0);
  std::printf("print runs %s: %lld pages in %.2f s, %.1f pages per second\n", what, static_cast<long long>(done), t,
              done / t);
}

// The print runs one page per step as the preview drives them, and through a preview
// window's event loop.
void TimePrintRuns(TFullReport& report, TSampleRun& sample) {
  PrintRuns("into a PDF file", sample, [&](TFullPrintJob job, std::unique_ptr<TPrintOutput> output) {
    TFullPrintRun run(report, job, std::move(output));
    run.Start();
    while (run.Step()) {
    }
    if (!run.Error().empty()) std::printf("error: %s\n", run.Error().c_str());
    return run.Done();
  });
  gui::TFullPreviewDlg d;
  d.SetReport(&report);
  const int pages = report.FullForm().OutputPageCount();
  PrintRuns("through the preview's event loop", sample, [&](TFullPrintJob job, std::unique_ptr<TPrintOutput> output) {
    d.StartPrint(job, std::move(output));
    while (d.PrintRun()) QApplication::processEvents();
    return static_cast<std::int64_t>(pages);
  });
}

}  // namespace

int main(int argc, char** argv) {
  TBenchSampleApp<QApplication> run(argc, argv, PERSONNEL_SAMPLE_SOURCE, "fullpreview_bench");
  TSampleRun& sample = run.Sample();
  {
    TRootDB db;
    OpenSampleTree(db);
    auto report = LoadBenchFullReport(db, "人员信息采集表");
    std::vector<int> scales = {100, 200};
    if (const char* only = std::getenv("FULLPREVIEW_BENCH_SCALES")) scales = {std::atoi(only)};
    DrawPages(report->FullForm(), scales);
    std::printf("in the preview window (what the user waits for):\n");
    for (bool idle : {true, false}) ChangePagesAndZooms(*report, scales, idle);
    TimePrintRuns(*report, sample);
  }
  return 0;
}
