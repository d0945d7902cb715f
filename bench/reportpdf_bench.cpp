// Every report on the sample's report menu printed into a PDF file over many records. For
// each report, the rows of the person's table it runs over are multiplied to the count
// asked for by repeating the sample's own rows (so the pages look as the sample's do), the
// report is opened by name as the menu opens it, its pages are found as the preview finds
// them (or its statistics calculated) and all of them printed into a PDF file through the
// output the print dialog gives. Each report's data is made afresh from a copy of the
// sample program folder (not timed).
//
// Aim: with 10,000 records every kind under 2 s, the time growing in a straight line with
// the pages (compare the pages per second of the counts of --records).
//
// Usage: reportpdf_bench [--default-heap] [--kind=<name>] [--records=<n>[,<n>...]] [--runs=<n>]
//                        [sample folder]
//   --default-heap  leaves the C library's heap as it starts, without the program's set-up
//                   (base/programheap.h): the figures before it
//   --kind          one kind only (the names are listed with --help)
//   --records       the record counts, e.g. 2500,5000,10000 (default 10000)
//   --runs          prints per kind and count, the median shown (default 3)
// Each row gives the wall time and the processor time of the print (the figure to compare
// on a busy machine).
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/fileenv.h"
#include "base/programheap.h"
#include "bench/benchtiming.h"
#include "data/dbtree.h"
#include "data/supplier.h"
#include "db/dataset.h"
#include "db/field.h"
#include "report/fullprint.h"
#include "report/fullreport.h"
#include "report/pageranges.h"
#include "report/ui/fullprintdlg.h"
#include "report/ui/papersource.h"
#include "reportkinds/columnar.h"
#include "reportkinds/columnarprint.h"
#include "reportkinds/freetotal.h"
#include "reportkinds/runner/runner.h"
#include "reportkinds/statisticsprint.h"
#include "reportkinds/ui/printoutputs.h"
#include "reportkinds/viewprint.h"
#include "reportkinds/viewreport.h"
#include "tools/sample/samplebuild.h"
#include "tools/sample/samplestart.h"

using namespace reportkinds;

namespace {

// A report of the menu and the node whose records it prints.
struct TKind {
  const char* name;    // for --kind
  const char* report;  // its name on the menu
  const char* alias;   // the node whose table is filled
  const char* what;
};

const TKind kKinds[] = {
    {"full", "人员信息采集表", "年度考核", "full report, its list page continued"},
    {"full-runs", "人员信息采集表", "学历学位", "full report, a detail run on inserted pages"},
    {"simple-list", "年度考核简表", "年度考核", "simple list"},
    {"md-list", "工作经历一览表", "工作经历", "master-detail list"},
    {"grouped", "年度考核分组表", "年度考核", "grouped list"},
    {"enh-grouped", "年度考核增强分组表", "年度考核", "enhanced grouped list"},
    {"card", "家庭成员卡片", "家庭成员及社会关系", "card"},
    {"enh-card", "年度考核卡片", "年度考核", "enhanced card"},
    {"view", "学历学位清单", "学历学位", "view report"},
    {"free-total", "年度考核统计表", "年度考核", "free-total statistics"},
};

struct TOptions {
  bool defaultHeap = false;
  std::string kind;
  std::vector<int> records{10000};
  int runs = 3;
  std::string source = PERSONNEL_SAMPLE_SOURCE;
};

[[noreturn]] void Usage(int code) {
  std::printf("usage: reportpdf_bench [--default-heap] [--kind=<name>] [--records=<n>[,<n>...]] [--runs=<n>] "
              "[sample folder]\nkinds:\n");
  for (const TKind& k : kKinds) std::printf("  %-12s %s (%s over %s)\n", k.name, k.report, k.what, k.alias);
  std::exit(code);
}

TOptions ParseOptions(int argc, char** argv) {
  TOptions o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* prefix) { return a.substr(std::strlen(prefix)); };
    if (a == "--default-heap") {
      o.defaultHeap = true;
    } else if (a.rfind("--kind=", 0) == 0) {
      o.kind = value("--kind=");
      if (std::none_of(std::begin(kKinds), std::end(kKinds), [&](const TKind& k) { return o.kind == k.name; })) Usage(2);
    } else if (a.rfind("--records=", 0) == 0) {
      o.records.clear();
      std::string list = value("--records=");
      for (std::size_t at = 0; at <= list.size();) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        const int n = std::atoi(list.substr(at, comma - at).c_str());
        if (n < 1) Usage(2);
        o.records.push_back(n);
        at = comma + 1;
      }
    } else if (a.rfind("--runs=", 0) == 0) {
      o.runs = std::max(1, std::atoi(value("--runs=").c_str()));
    } else if (a == "--help") {
      Usage(0);
    } else if (a.rfind("--", 0) == 0) {
      Usage(2);
    } else {
      o.source = a;
    }
  }
  return o;
}

// A copy of the sample program folder with its data started; removed with the object.
class TSampleCopy {
 public:
  TSampleCopy(const std::string& built, const std::string& dir, TFileEnv& env) : dir_(dir) {
    std::filesystem::remove_all(dir_);
    std::filesystem::copy(built, dir_, std::filesystem::copy_options::recursive);
    data_ = StartSampleData(dir_, env);
  }
  ~TSampleCopy() {
    data_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TSampleCopy(const TSampleCopy&) = delete;
  TSampleCopy& operator=(const TSampleCopy&) = delete;
  const std::string& Dir() const { return dir_; }

 private:
  std::string dir_;
  std::unique_ptr<TSampleData> data_;
};

// Repeats the rows of the table behind the node alias, in their order, until it holds
// records rows. The last field of the node's index (a sequence number, a year) counts on
// from the sample's highest, so the records keep that order in the tree: the appraisals'
// results run 1, 2, 2, 1, 2, 1, 2, 2, ...
void FillRecords(const std::string& alias, int records) {
  std::string table, counter;
  {
    TRootDB db;
    OpenSampleTree(db);
    TClientDS* node = db.Root()->FindByAlias(alias);
    if (!node) throw std::runtime_error("no node " + alias);
    table = node->DataSetName();
    counter = node->IndexFields().substr(node->IndexFields().rfind(';') + 1);
  }
  TBaseSupplyer& supplier = GetSupplyer();
  auto ds = supplier.OpenTable(table, false, "", "");
  ds->Open();
  const int k = ds->FieldByName(counter)->Index();
  std::vector<std::vector<Variant>> rows;
  int highest = 0;
  for (ds->First(); !ds->Eof(); ds->Next()) {
    std::vector<Variant> row;
    for (int i = 0; i < ds->Fields().Count(); ++i) row.push_back(ds->Fields()[i]->AsVariant());
    highest = std::max(highest, ds->Fields()[k]->AsInteger());
    rows.push_back(std::move(row));
  }
  if (rows.empty()) throw std::runtime_error("no rows in " + table);
  supplier.StartTransaction();
  try {
    for (std::size_t n = rows.size(); n < static_cast<std::size_t>(records); ++n) {
      std::vector<Variant> row = rows[n % rows.size()];
      row[static_cast<std::size_t>(k)] = Variant(highest + static_cast<int>(n - rows.size()) + 1);
      ds->AppendRecord(row);
    }
    supplier.Commit();
  } catch (...) {
    supplier.Rollback();
    throw;
  }
  ds->Close();
}

// The processor time of this thread, in seconds: on a busy machine the figure to compare.
double CpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct TPrint {
  int pages = 0;
  double find = 0, total = 0;  // finding the pages (or calculating), and all of it
  double cpu = 0;              // the processor time of all of it
  std::uintmax_t bytes = 0;
  std::string error;
};

template <class Run>
void RunToEnd(Run& run, TPrint& p) {
  run.Start();
  while (run.Step()) {
  }
  p.pages = static_cast<int>(run.Done());
  p.error = run.Error();
}

// The report's pages found (or its statistics calculated) and all of them printed into
// the PDF file pdf, as the report's preview and print dialog do it.
TPrint PrintToPdf(TEasyReport& report, const std::string& pdf, TFileEnv& env) {
  TPrint p;
  const double cpu0 = CpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  auto output = [&] { return std::make_unique<TPdfPageOutput>(pdf, 2100, 2970, env); };
  TReportForm& form = report.Form();
  if (auto* full = dynamic_cast<TFullReport*>(&report)) {
    TFullPrintJob job;
    job.Records = {{0, 0}};
    job.Pages = {kAllPages};
    TFullPrintRun run(*full, job, std::make_unique<gui::TPdfFileOutput>(pdf, 2100, 2970, env));
    RunToEnd(run, p);
  } else if (auto* view = dynamic_cast<TViewReportForm*>(&form)) {
    TViewPagination pages(*view);
    while (pages.Step()) {
    }
    p.find = Seconds(t0);
    TViewPrintRun run(*view, {{1, view->PageCount()}}, {}, output());
    RunToEnd(run, p);
    if (p.error.empty()) p.error = pages.Error();
  } else if (auto* free = dynamic_cast<TFreeTotalReportForm*>(&form)) {
    TFreeTotalCalculation calc(*free);
    calc.Run();
    p.find = Seconds(t0);
    TStatisticsPrintRun run(*free, free->OutputPageCount(), true, {{1, free->OutputPageCount()}}, {}, output());
    RunToEnd(run, p);
  } else if (auto* columnar = dynamic_cast<TColumnarReportForm*>(&form)) {
    std::string error;
    if (!columnar->HasFixedPaging()) {
      TColumnarPagination pages(*columnar);
      while (pages.Step()) {
      }
      error = pages.Error();
    }
    p.find = Seconds(t0);
    TColumnarPrintJob job;
    if (columnar->CoverPageCount() > 0) job.CoverRanges = {{1, columnar->CoverPageCount()}};
    job.BodyRanges = {{1, columnar->BodyPageCount()}};
    TColumnarPrintRun run(*columnar, job, output());
    RunToEnd(run, p);
    if (p.error.empty()) p.error = error;
  } else {
    p.error = "no print run for this kind";
  }
  p.total = Seconds(t0);
  p.cpu = CpuSeconds() - cpu0;
  std::error_code ec;
  p.bytes = std::filesystem::file_size(pdf, ec);
  if (ec) p.bytes = 0;
  return p;
}

// One kind at one record count: runs prints of a fresh copy of the sample, the median
// shown.
bool TimeKind(const TKind& kind, int records, const TOptions& o, const std::string& built, TFaultFileEnv& env,
              TTextMeasuring& measuring) {
  const std::string dir =
      (std::filesystem::temp_directory_path() / ("reportpdf_bench_" + std::to_string(::getpid()))).string() + "/";
  TSampleCopy copy(built, dir, env);
  FillRecords(kind.alias, records);
  TRootDB db;
  OpenSampleTree(db);
  TReportRunner runner{env};
  runner.TextMeasuring = &measuring;
  TFigures total, find, cpu;
  TPrint last;
  for (int i = 0; i < o.runs; ++i) {
    auto report = runner.LoadReportByName(kind.report, false, SampleDBID, db.Root(), nullptr, nullptr);
    last = PrintToPdf(*report, dir + "report.pdf", env);
    if (!last.error.empty()) break;
    total.Add(last.total);
    find.Add(last.find);
    cpu.Add(last.cpu);
  }
  if (!last.error.empty()) {
    std::printf("%-12s %6d records: error: %s\n", kind.name, records, last.error.c_str());
    return false;
  }
  const double t = total.Median();
  std::printf("%-12s %6d records %6d pages  found %6.3f s  all %6.3f s (worst %6.3f, processor %6.3f)  %7.0f pages/s  "
              "%9llu bytes%s\n",
              kind.name, records, last.pages, find.Median(), t, total.Max(), cpu.Median(), last.pages / t,
              static_cast<unsigned long long>(last.bytes), records == 10000 && t >= 2 ? "  over the aim" : "");
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // the heap first, before anything allocates, as the program does
  bool defaultHeap = false;
  for (int i = 1; i < argc; ++i) defaultHeap = defaultHeap || std::strcmp(argv[i], "--default-heap") == 0;
  const bool heap = !defaultHeap && SetUpProgramHeap();
  const TOptions o = ParseOptions(argc, argv);
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  gui::TBitmapTextMeasuring measuring;  // what the program measures its report texts on

  TFaultFileEnv env(DefaultFileEnv());
  env.SetSyncEnabled(false);
  const std::string built =
      (std::filesystem::temp_directory_path() / ("reportpdf_bench_built_" + std::to_string(::getpid()))).string() + "/";
  std::filesystem::remove_all(built);
  BuildSampleProgramFolder(o.source.back() == '/' ? o.source : o.source + "/", built, env);

  std::printf("heap: %s; median of %d prints (aim with 10,000 records: under 2 s)\n",
              heap ? "set up as the program does" : "the C library's defaults", o.runs);
  bool ok = true;
  for (const TKind& kind : kKinds) {
    if (!o.kind.empty() && o.kind != kind.name) continue;
    for (int records : o.records) {
      try {
        ok = TimeKind(kind, records, o, built, env, measuring) && ok;
      } catch (const std::exception& e) {
        std::printf("%-12s %6d records: %s\n", kind.name, records, e.what());
        ok = false;
      }
    }
  }
  std::filesystem::remove_all(built);
  return ok ? 0 : 1;
}
