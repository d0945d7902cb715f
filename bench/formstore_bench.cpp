// The electronic form's working copies on the sample person with 200 rows in each of the
// five detail copies (typed into the blank rows, as the user would):
//   - save: post the copies, build the ".PD" file in memory, replace it atomically (synced);
//   - the start-up part of the file: read the ".PD" and load it into the copies;
//   - save and check: one field changed, then the check (empty the tables, write the
//     master and every detail row through the dictionary's rules, commit the six table
//     files) and the ".PD" written after it.
// The sample is built from the sample text with the sequence limits widened, so that the
// rows of a detail table are valid. With --one-detail N only the first detail copy gets
// rows, N of them, and the other copies keep the sample's (the check's cost per detail row).
// Usage: formstore_bench [--one-detail N] [work folder]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "base/datetime.h"
#include "base/fileenv.h"
#include "bench/benchtiming.h"
#include "data/dbtree.h"
#include "data/dictionary.h"
#include "data/lsupplier.h"
#include "data/supplier.h"
#include "report/form/datastorer.h"
#include "report/form/formdata.h"
#include "report/form/reconcile.h"
#include "tools/sample/samplestart.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteText(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

void Replace(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Types rows into the blank row of a copy until it holds `rows` records besides it.
void Fill(TDataSet& copy, int rows, const std::function<void(TDataSet&, int n)>& values) {
  int n = copy.RecordCount() - 1;
  while (n < rows) {
    ++n;
    copy.Last();
    copy.Edit();
    values(copy, n);
    copy.Post();
  }
}

struct TOptions {
  int oneDetail = 0;   // --one-detail N: rows in the first detail copy only
  std::string folder;  // the work folder, kept; a folder of its own when empty
};

TOptions ReadOptions(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--one-detail" && i + 1 < argc)
      options.oneDetail = std::max(1, std::atoi(argv[++i]));
    else
      options.folder = a;
  }
  return options;
}

// The sample text copied into work with room for 200 rows per detail table; its folder.
fs::path WidenedSampleText(const fs::path& work) {
  const fs::path text = work / "sample";
  fs::copy(PERSONNEL_SAMPLE_SOURCE, text, fs::copy_options::recursive);
  for (const auto& e : fs::directory_iterator(text / "tables")) {
    std::string t = ReadText(e.path());
    Replace(t, "| 1 | 99 |", "| 1 | 9999 |");
    Replace(t, "| 1950 | 2100 |", "| 1800 | 2100 |");
    WriteText(e.path(), t);
  }
  return text;
}

// Types rows into the detail copies, all five or the first only.
void FillDetails(TDataStorer& store, int rows, bool all) {
  auto date = [](int n) { return Variant::FromDateTime(EncodeDate(1900 + n % 120, 1 + n % 12, 1 + n % 28)); };
  Fill(*store.DataSets(store.IndexOfTitle("学历学位")), rows, [&](TDataSet& d, int n) {
    d.FieldByName("A08__A0800")->SetAsInteger(n);
    d.FieldByName("A08__A0801")->SetAsVariant(date(n));
    d.FieldByName("A08__A0807")->SetAsString("示例学校第" + std::to_string(n) + "所");
  });
  if (!all) return;
  Fill(*store.DataSets(store.IndexOfTitle("工作经历")), rows, [&](TDataSet& d, int n) {
    d.FieldByName("A19__A1900")->SetAsInteger(n);
    d.FieldByName("A19__A1901")->SetAsVariant(date(n));
    d.FieldByName("A19__A1907")->SetAsString("示例单位第" + std::to_string(n) + "处");
    d.FieldByName("A19__A1911")->SetAsString("职员");
  });
  Fill(*store.DataSets(store.IndexOfTitle("家庭成员及社会关系")), rows, [&](TDataSet& d, int n) {
    d.FieldByName("A79__A7900")->SetAsInteger(n);
    d.FieldByName("A79__A7901")->SetAsString("22");
    d.FieldByName("A79__A7904")->SetAsString("成员" + std::to_string(n));
    d.FieldByName("A79__A7914")->SetAsString("示例市某单位职工");
  });
  Fill(*store.DataSets(store.IndexOfTitle("奖惩情况")), rows, [&](TDataSet& d, int n) {
    d.FieldByName("A14__A1400")->SetAsInteger(n);
    d.FieldByName("A14__A1401")->SetAsString("年度先进个人" + std::to_string(n));
    d.FieldByName("A14__A1404")->SetAsString("奖励");
    d.FieldByName("A14__A1407")->SetAsVariant(date(n));
  });
  TDataSet& reviews = *store.DataSets(store.IndexOfTitle("年度考核"));
  const std::string grade = (reviews.First(), reviews.FieldByName("A15__A1517")->AsString());
  Fill(reviews, rows, [&](TDataSet& d, int n) {
    d.FieldByName("A15__A1521")->SetAsInteger(1800 + n);
    d.FieldByName("A15__A1517")->SetAsString(grade);
  });
}

// Each run times step.
TFigures Time(int runs, const std::function<void()>& step) {
  TFigures figures;
  for (int i = 0; i < runs; ++i) {
    auto a = Clock::now();
    step();
    figures.Add(Ms(Clock::now() - a));
  }
  return figures;
}

// Save and check after one field of the master changed, five times. A check that finds
// nothing to do is reported and sets result, when one is given.
TFigures SaveAndCheck(TFormDataFile& data, TDataSet& master, int* result) {
  TFigures figures;
  for (int i = 0; i < 5; ++i) {
    master.Edit();
    master.FieldByName("A01__A0177")->SetAsString(i % 2 ? "工程师" : "高级工程师");
    master.Post();
    auto a = Clock::now();
    data.Save();
    if (!data.Check() && result) {
      std::printf("the check found nothing to do\n");
      *result = 1;
    }
    figures.Add(Ms(Clock::now() - a));
  }
  return figures;
}

// The form's copies of the sample person in the program folder, filled and timed; 1 when
// a check found nothing to do.
int TimeTheForm(const std::string& folder, int oneDetail) {
  int result = 0;
  TRootDB db;
  OpenSampleTree(db);
  TDataStorer store;
  store.SetClientDS(db.Root());
  TStoreReconciler reconciler(store, *GetDataSetInfoList(), GetSupplyer());
  reconciler.UseReconcileVersion2 = false;
  TFormDataFile data(store, reconciler, GetSupplyer(), DefaultFileEnv());
  data.SetFileName(TFormDataFile::PdFileName(folder, SampleDBID));
  data.Load();

  FillDetails(store, oneDetail > 0 ? oneDetail : 200, oneDetail == 0);
  for (int i = 1; i < store.Count(); ++i) std::printf("%s: %d rows\n", store.Titles(i).c_str(), store.DataSets(i)->RecordCount() - 1);

  TFigures save = Time(20, [&] { data.Save(); });
  std::printf(".PD file: %lld bytes\n", static_cast<long long>(fs::file_size(data.FileName())));
  TFigures load = Time(20, [&] { data.Load(); });
  // The start brings the copies it read up to the tables (here unchanged since).
  TFigures caught = Time(20, [&] {
    data.Load();
    data.CatchUp();
  });
  TDataSet& master = *store.DataSets(0);
  TFigures check = SaveAndCheck(data, master, &result);
  // What the window's check adds before it: the tables another program may have written
  // since are read again (none did here: each file is read and its digest compared).
  TFigures refresh = Time(20, [&] { GetSupplyer().RefreshTables(); });
  // The same with the supplier's log switched off: every record the check deletes is
  // logged by the data layer, and each log entry reads and rewrites the whole log table.
  GetSupplyer().SetLogDisabled(true);
  TFigures quiet = SaveAndCheck(data, master, nullptr);
  GetSupplyer().SetLogDisabled(false);
  std::printf("%-40s median %8.2f ms   max %8.2f ms   (aim 50 ms)\n", "save (post, build, atomic replace)", save.Median(), save.Max());
  std::printf("%-40s median %8.2f ms   max %8.2f ms\n", "start: read .PD and load the copies", load.Median(), load.Max());
  std::printf("%-40s median %8.2f ms   max %8.2f ms\n", "  the same, brought up to the tables", caught.Median(),
              caught.Max());
  std::printf("%-40s median %8.2f ms   max %8.2f ms   (aim %s)\n", "save + check with commit", check.Median(), check.Max(),
              oneDetail > 0 ? "100 ms with 1,000 rows in one detail table" : "1000 ms");
  std::printf("%-40s median %8.2f ms   max %8.2f ms\n", "  the same, the supplier's log off", quiet.Median(), quiet.Max());
  std::printf("%-40s median %8.2f ms   max %8.2f ms\n", "  the tables read again before a check", refresh.Median(),
              refresh.Max());
  std::printf("log table: %lld bytes\n", static_cast<long long>(fs::file_size(folder + "LCLSys/L_Log")));
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const TOptions options = ReadOptions(argc, argv);
  const bool keepWork = !options.folder.empty();
  const fs::path work = keepWork ? fs::path(options.folder) : fs::temp_directory_path() / ("formstore_bench_" + std::to_string(::getpid()));
  fs::remove_all(work);
  fs::create_directories(work);
  const fs::path text = WidenedSampleText(work);
  const std::string folder = (work / "program").string() + "/";
  auto t0 = Clock::now();
  BuildSampleProgramFolder(text.string() + "/", folder, DefaultFileEnv());
  std::printf("sample folder built in %.0f ms\n", Ms(Clock::now() - t0));

  auto sample = StartSampleData(folder, DefaultFileEnv());
  const int result = TimeTheForm(folder, options.oneDetail);
  sample.reset();
  if (!keepWork) fs::remove_all(work);
  return result;
}
