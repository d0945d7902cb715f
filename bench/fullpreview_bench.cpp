// The full report preview on the sample person: every output page drawn into the
// preview's image at 100 % and 200 % (the first, median, best and worst of 15 drawings per
// page, FULLPREVIEW_BENCH_DRAWINGS to change; aim under 50 ms a page; the first drawings
// at a zoom also fill the font caches), and print runs of every page into a PDF file, one
// page per step as the preview drives them, and through a preview window's event loop
// (pages per second).
// Builds the sample program folder in a temporary folder first (not timed). With
// FULLPREVIEW_BENCH_PNG set to a folder, the drawn pages are saved there as PNG files.
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/fileenv.h"
#include "base/stream.h"
#include "data/dbtree.h"
#include "data/lsupplier.h"
#include "data/supplier.h"
#include "data/supplierrequests.h"
#include "db/field.h"
#include "report/fullprint.h"
#include "report/fullreport.h"
#include "report/pageranges.h"
#include "report/ui/fullprintdlg.h"
#include "report/ui/fullpreview.h"
#include "report/ui/papersource.h"
#include "bench/benchsample.h"
#include "tools/sample/samplebuild.h"

namespace {

const int kDrawings = std::getenv("FULLPREVIEW_BENCH_DRAWINGS") ? std::atoi(std::getenv("FULLPREVIEW_BENCH_DRAWINGS")) : 15;

double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  gui::InstallTextMeasuringDevice();
  const std::string source = argc > 1 ? argv[1] : PERSONNEL_SAMPLE_SOURCE;
  TFaultFileEnv env;
  const std::string dir = StartBenchSample(source, "fullpreview_bench", env);
  {
    TRootDB db;
    db.SetDBName("RYXX");
    db.Open();
    auto report = LoadBenchFullReport(db, "人员信息采集表");
    TFullReportForm& form = report->FullForm();
    const int pages = form.OutputPageCount();

    std::printf("preview page drawing (96 dpi screen), %d drawings per page:\n", kDrawings);
    for (int scale : {100, 200}) {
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

    const int runs = 10;
    const std::string pdf = dir + "bench.pdf";
    {
      const auto t0 = std::chrono::steady_clock::now();
      std::int64_t done = 0;
      for (int i = 0; i < runs; ++i) {
        TFullPrintJob job;
        job.Records = {{0, 0}};
        job.Pages = {kAllPages};
        TFullPrintRun run(*report, job, std::make_unique<gui::TPdfFileOutput>(pdf, 2100, 2970, &env));
        run.Start();
        while (run.Step()) {
        }
        if (!run.Error().empty()) std::printf("error: %s\n", run.Error().c_str());
        done += run.Done();
      }
      const double t = Seconds(t0);
      std::printf("print runs into a PDF file: %lld pages in %.2f s, %.1f pages per second\n",
                  static_cast<long long>(done), t, done / t);
    }
    {
      gui::TFullPreviewDlg d;
      d.SetReport(report.get());
      const auto t0 = std::chrono::steady_clock::now();
      std::int64_t done = 0;
      for (int i = 0; i < runs; ++i) {
        TFullPrintJob job;
        job.Records = {{0, 0}};
        job.Pages = {kAllPages};
        d.StartPrint(job, std::make_unique<gui::TPdfFileOutput>(pdf, 2100, 2970, &env));
        while (d.PrintRun()) QApplication::processEvents();
        done += pages;
      }
      const double t = Seconds(t0);
      std::printf("print runs through the preview's event loop: %lld pages in %.2f s, %.1f pages per second\n",
                  static_cast<long long>(done), t, done / t);
    }
  }
  SupplierStop();
  std::filesystem::remove_all(dir);
  return 0;
}
