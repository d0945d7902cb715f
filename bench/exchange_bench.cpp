// Generating a submission to a package file, as "生成报送" does after the user pressed OK:
// link the tree, describe it, create the tables in a private work folder, copy the rows,
// write "DBSTRU.SCP", pack (synced, atomic replace) and remove the work folder.
//   - the sample person, current format (MiniTable, zlib) and the older one (Paradox, LZW);
//   - the same person with 1,000 rows added to every detail table.
// Usage: exchange_bench [work folder]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>
#include <unistd.h>

#include "base/datetime.h"
#include "base/fileenv.h"
#include "data/dbtree.h"
#include "data/supplier.h"
#include "data/suppliersettings.h"
#include "db/field.h"
#include "exchange/generate.h"
#include "exchange/subtable.h"
#include "tools/sample/samplestart.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct TFigures {
  std::vector<double> runs;
  double Median() {
    std::sort(runs.begin(), runs.end());
    return runs.empty() ? 0 : runs[runs.size() / 2];
  }
  double Max() { return runs.empty() ? 0 : *std::max_element(runs.begin(), runs.end()); }
};

void Generate(TRootDB& db, TPDXSessionList& sessions, bool is30, const std::string& file) {
  TGenerateHost host;
  TSubmissionGenerator gen(db, TGenerateContext{DefaultFileEnv(), sessions, nullptr, nullptr});
  gen.PrepareTables(is30);
  TGenerateTarget target;
  target.Is30 = is30;
  target.FileName = file;
  target.Silent = true;
  gen.RunGenerate(host, target, false, true, false);
}

void Measure(const char* what, TRootDB& db, TPDXSessionList& sessions, const std::string& folder, int runs,
             double aim) {
  for (bool is30 : {false, true}) {
    const std::string file = folder + (is30 ? "bench30.RPU" : "bench.RPU");
    TFigures f;
    for (int i = 0; i < runs; ++i) {
      const auto a = Clock::now();
      Generate(db, sessions, is30, file);
      f.runs.push_back(Ms(Clock::now() - a));
    }
    char label[128];
    std::snprintf(label, sizeof label, "%s, %s", what, is30 ? "3.0 format" : "current format");
    std::printf("%-44s median %8.2f ms   max %8.2f ms   package %8lld bytes", label, f.Median(), f.Max(),
                static_cast<long long>(fs::file_size(file)));
    if (aim > 0) std::printf("   (aim %.0f ms)", aim);
    std::printf("\n");
  }
}

// Appends rows to a detail table of the person, straight into the table.
void AddRows(const std::string& table, const std::string& person, int rows,
             const std::function<void(TDataSet&, int n)>& values) {
  auto t = GetSupplyer().OpenTable(table, false, "", "");
  t->Open();
  for (int n = 0; n < rows; ++n) {
    t->Append();
    t->FieldByName(table + "__A0100")->SetAsString(person);
    values(*t, n);
    t->Post();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path work =
      argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / ("exchange_bench_" + std::to_string(::getpid()));
  fs::remove_all(work);
  fs::create_directories(work);
  const std::string folder = (work / "program").string() + "/";
  BuildSampleProgramFolder(PERSONNEL_SAMPLE_SOURCE, folder);
  SetSupplierSettingsFile(folder + "settings.ini");
  StartSampleSupplier(folder, nullptr);
  const std::string out = (work / "out").string() + "/";
  fs::create_directories(out);
  auto sessions = NewPDXSessionList();
  {
    TRootDB db;
    OpenSampleTree(db);
    Generate(db, *sessions, false, out + "warm.RPU");  // the first run opens the engines' files
    Measure("sample person", db, *sessions, out, 20, 200);
    const std::string person = db.Root()->DataSet()->FieldByName("A01__A0100")->AsString();
    db.Close();

    const int rows = 1000;
    auto date = [](int n) { return EncodeDate(1900 + n % 120, 1 + n % 12, 1 + n % 28); };
    AddRows("A08", person, rows, [&](TDataSet& d, int n) {
      d.FieldByName("A08__A0800")->SetAsInteger(1000 + n);
      d.FieldByName("A08__A0801")->SetAsDateTime(date(n));
      d.FieldByName("A08__A0807")->SetAsString("示例学校第" + std::to_string(n) + "所");
    });
    AddRows("A19", person, rows, [&](TDataSet& d, int n) {
      d.FieldByName("A19__A1900")->SetAsInteger(1000 + n);
      d.FieldByName("A19__A1901")->SetAsDateTime(date(n));
      d.FieldByName("A19__A1907")->SetAsString("示例单位第" + std::to_string(n) + "处");
    });
    AddRows("A79", person, rows, [&](TDataSet& d, int n) {
      d.FieldByName("A79__A7900")->SetAsInteger(1000 + n);
      d.FieldByName("A79__A7901")->SetAsString("22");
      d.FieldByName("A79__A7904")->SetAsString("成员" + std::to_string(n));
    });
    AddRows("A14", person, rows, [&](TDataSet& d, int n) {
      d.FieldByName("A14__A1400")->SetAsInteger(1000 + n);
      d.FieldByName("A14__A1401")->SetAsString("年度先进个人" + std::to_string(n));
      d.FieldByName("A14__A1404")->SetAsString("奖励");
      d.FieldByName("A14__A1407")->SetAsDateTime(date(n));
    });
    AddRows("A15", person, rows, [&](TDataSet& d, int n) {
      d.FieldByName("A15__A1521")->SetAsInteger(3000 + n);
      d.FieldByName("A15__A1517")->SetAsString("1");
    });
    db.Open();
    std::printf("detail rows per table: %d and more\n", rows);
    Measure("1,000 rows per detail table", db, *sessions, out, 5, 0);
  }
  SupplierStop();
  SetSupplierSettingsFile("");
  if (argc <= 1) fs::remove_all(work);
  return 0;
}
