// The simple list over 10,000 records held in memory: printed whole into a PDF file, once
// with fixed pages (row numbers and a page total) and once with a running total (the
// pages found one after another first, as the preview does); and a page turn of the
// preview (one body page drawn into the screen picture at 100 %), the slowest of the
// pages drawn. Beside the fixed pages, the same pages written by ReportLab with the same
// font (bench/columnar_peer.py), when python3-reportlab is there. Aims: the PDF under
// 0.4 s and no larger than 1.2 times the peer's, a page turn under 50 ms.
// Usage: columnar_bench [--keep] (--keep leaves the PDF files in the temporary folder).
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/benchtiming.h"
#include "data/dbtree.h"
#include "db/clientdataset.h"
#include "gui/qtcanvas.h"
#include "report/caption.h"
#include "report/contents.h"
#include "reportkinds/columnarprint.h"
#include "reportkinds/simplelist.h"
#include "reportkinds/ui/columnarpreview.h"
#include "reportkinds/ui/printoutputs.h"

using namespace reportkinds;

namespace {

TCell* Cell(TAbstractGrid& g, const TRect& r) {
  TCell* c = g.NewCell();
  c->SetBoundsRect(r);
  c->Background().SetFormat(DefaultBGFormat());
  for (int i = 0; i < 4; ++i) c->Border(i).SetFormat(DefaultLineFormat());
  g.Add(c);
  return c;
}

// A list of four row-number columns ("%d", "第%d号", ...) in a body of 40 rows; with
// running, the last is a value column with its page and running totals (on this bare node,
// which has no dictionary to resolve field names through, its expression gives 1 for every
// record; the pages are walked, carried and printed as with any value).
std::unique_ptr<TSimpleListReport> MakeList(TClientDS* node, bool running) {
  auto report = TEasyReport::Create<TSimpleListReport>(2100, 2970);
  report->DataSource().SetClientDS(node);
  TSimpleListReportForm& f = report->ListForm();
  f.HeaderGrid().Clear();
  f.BodyGrid().Clear();
  const char* titles[] = {"序号", "编号", "号码", "记录"};
  const char* formats[] = {"%d", "第%d号", "NO.%d", "记录%d"};
  for (int i = 0; i < 4; ++i) {
    const int l = 100 + 450 * i;
    auto h = std::make_unique<TCaptionContent>(Cell(f.HeaderGrid(), Rect(l, 300, l + 450, 400)));
    h->SetCaption(titles[i]);
    h->Cell->AdoptContent(std::move(h));
    TCell* b = Cell(f.BodyGrid(), Rect(l, 400, l + 450, 400 + 40 * 55));
    if (running && i == 3) {
      auto v = std::make_unique<TSimpleBodySumContent>(b);
      v->SetCaption("VAL");
      v->SetStatKind(3);
      v->SetStatRange(3);
      b->AdoptContent(std::move(v));
      continue;
    }
    auto s = std::make_unique<TSimpleBodySeqNoContent>(b);
    s->SetCaption(formats[i]);
    b->AdoptContent(std::move(s));
  }
  f.BodyGrid().SetRowHeight(55);
  return report;
}

double PrintToPdf(TSimpleListReportForm& f, const std::string& file, int& pages) {
  const auto t0 = std::chrono::steady_clock::now();
  TColumnarPagination p(f);
  while (p.Step()) {
  }
  TColumnarPrintJob job;
  job.BodyRanges = {{1, f.BodyPageCount()}};
  TColumnarPrintRun run(f, job, std::make_unique<TPdfPageOutput>(file, 2100, 2970, DefaultFileEnv()));
  run.Start();
  while (run.Step()) {
  }
  pages = static_cast<int>(run.Done());
  if (!run.Error().empty()) std::printf("error: %s\n", run.Error().c_str());
  return Seconds(t0);
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  const int records = 10000;
  const bool keep = argc > 1 && std::string(argv[1]) == "--keep";
  auto ds = std::make_unique<TKXClientDataSet>();
  ds->FieldDefs().Add("VAL", ftInteger, 0, false);
  ds->CreateDataSet();
  for (int i = 1; i <= records; ++i) {
    ds->Append();
    ds->FieldByName("VAL")->SetAsInteger(i);
    ds->Post();
  }
  ds->First();
  auto node = TClientDS::Create();
  node->SetDataSet(std::move(ds));
  node->SetActive(true);
  auto report = MakeList(node.get(), false);
  TSimpleListReportForm& f = report->ListForm();
  const std::string dir = std::filesystem::temp_directory_path() / "columnar_bench";
  std::filesystem::create_directories(dir);

  int pages = 0;
  std::vector<double> fixedTimes;
  for (int run = 0; run < 3; ++run) fixedTimes.push_back(PrintToPdf(f, dir + "/fixed.pdf", pages));
  std::sort(fixedTimes.begin(), fixedTimes.end());
  const double fixed = fixedTimes[1];
  const auto size = std::filesystem::file_size(dir + "/fixed.pdf");
  std::printf("%d records, fixed pages: %d pages into a PDF file in %.3f s (median of 3; %.3f to %.3f s; %.0f pages/s), "
              "%llu bytes\n",
              records, pages, fixed, fixedTimes.front(), fixedTimes.back(), pages / fixed,
              static_cast<unsigned long long>(size));
  {
    // The peer: the same pages with the same font embedded, written by ReportLab.
    const std::string peer = std::string(PERSONNEL_BENCH_DIR) + "/columnar_peer.py";
    const std::string out = dir + "/peer.pdf";
    const std::string command = "/usr/bin/python3 " + peer + " " + out + " " + std::to_string(records) + " 2>/dev/null";
    if (FILE* p = popen(command.c_str(), "r")) {
      char line[64] = {};
      const bool read = std::fgets(line, sizeof line, p) != nullptr;
      const int rc = pclose(p);
      if (read && rc == 0 && std::filesystem::exists(out)) {
        const auto peerSize = std::filesystem::file_size(out);
        std::printf("peer (ReportLab, font embedded as a subset): %llu bytes in %.2f s; our file is %.2f times its size "
                    "(aim 1.2)\n",
                    static_cast<unsigned long long>(peerSize), std::atof(line),
                    static_cast<double>(size) / static_cast<double>(peerSize));
      } else {
        std::printf("peer: python3-reportlab did not run (%s)\n", peer.c_str());
      }
    }
  }

  {
    // a running total: the pages are found one after another first
    auto running = MakeList(node.get(), true);
    TSimpleListReportForm& g = running->ListForm();
    const double t = PrintToPdf(g, dir + "/running.pdf", pages);
    std::printf("%d records, running total: %d pages (found, then printed) into a PDF file in %.2f s (%.0f pages/s)\n",
                records, pages, t, pages / t);
  }

  // page turns: each body page drawn into the preview's picture at 100 % (96 dpi)
  std::vector<double> t;
  for (int n = 1; n <= f.BodyPageCount(); n += std::max(1, f.BodyPageCount() / 50)) {
    const auto s = std::chrono::steady_clock::now();
    QImage image = RenderColumnarPage(f, n, false, 100, 96);
    t.push_back(Seconds(s) * 1000);
  }
  std::sort(t.begin(), t.end());
  std::printf("page turn (a body page drawn at 100 %%): median %.1f ms, slowest %.1f ms over %zu pages\n",
              t[t.size() / 2], t.back(), t.size());
  if (keep)
    std::printf("files kept in %s\n", dir.c_str());
  else
    std::filesystem::remove_all(dir);
  return 0;
}
