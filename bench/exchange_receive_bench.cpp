// Receiving a submission from a package file, as "接收报送" does once the user said yes:
// check and unpack the package into a private work folder, open the received tables,
// build the maps, import every record inside one transaction, commit (the changed tables
// written, synced and put in place together) and remove the work folder.
//   - the sample person received into the sample (every record overwritten), from a
//     package of the current format (MiniTable, zlib) and of the older one (Paradox, LZW);
//   - the same with 1,000 rows added to every detail table of the person.
// Usage: exchange_receive_bench [work folder [sample]]  ("sample": the sample person only)
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>
#include <unistd.h>

#include "base/datetime.h"
#include "base/fileenv.h"
#include "data/dbtree.h"
#include "data/dictionary.h"
#include "data/supplier.h"
#include "data/suppliersettings.h"
#include "db/field.h"
#include "exchange/generate.h"
#include "exchange/receive.h"
#include "exchange/subtable.h"
#include "tools/sample/samplestart.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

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
    Generate(db, sessions, is30, file);
    TReceiveContext ctx{DefaultFileEnv(), sessions, nullptr, {}};
    TReceiveUI ui;
    std::vector<double> ms, cpu;
    for (int i = 0; i < runs; ++i) {
      const auto a = Clock::now();
      const std::clock_t c = std::clock();
      ReceiveSubmission(db, file, false, false, 1, ctx, ui);
      ms.push_back(Ms(Clock::now() - a));
      cpu.push_back(1000.0 * static_cast<double>(std::clock() - c) / CLOCKS_PER_SEC);
    }
    std::sort(ms.begin(), ms.end());
    std::sort(cpu.begin(), cpu.end());
    char label[128];
    std::snprintf(label, sizeof label, "%s, %s", what, is30 ? "3.0 format" : "current format");
    // The processor time beside the wall time: on a loaded machine it tells the work done.
    std::printf("%-44s median %8.2f ms (cpu %8.2f ms)   max %8.2f ms   package %8lld bytes", label, ms[ms.size() / 2],
                cpu[cpu.size() / 2], ms.back(), static_cast<long long>(fs::file_size(file)));
    if (aim > 0) std::printf("   (aim %.0f ms)", aim);
    std::printf("\n");
  }
}

// Appends rows to a detail table of the person, straight into the table.
void AddRows(const std::string& table, const std::string& person, int rows,
             const std::function<void(TDataSet&, int n)>& values) {
  auto t = GetSupplyer().OpenTable(table, false, "", "");
  t->Open();
  GetSupplyer().StartTransaction();
  for (int n = 0; n < rows; ++n) {
    t->Append();
    t->FieldByName(table + "__A0100")->SetAsString(person);
    values(*t, n);
    t->Post();
  }
  GetSupplyer().Commit();
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path work = argc > 1 ? fs::path(argv[1])
                                 : fs::temp_directory_path() / ("exchange_receive_bench_" + std::to_string(::getpid()));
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
    Measure("sample person", db, *sessions, out, 20, 300);
    const std::string person = db.Root()->DataSet()->FieldByName("A01__A0100")->AsString();
    if (argc > 2 && std::string(argv[2]) == "sample") {
      db.Close();
      SupplierStop();
      return 0;
    }

    const int rows = 1000;
    // The sample's sequence numbers stop at 99: its limits are switched off so that a
    // thousand rows fit.
    for (TClientDS* n : db.Nodes()) DataSetInfoList().InfoByName(n->DataSetName()).Table.EnableVal = false;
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
    db.Refresh();
    std::printf("detail rows per table: %d and more\n", rows);
    Measure("1,000 rows per detail table", db, *sessions, out, 3, 0);
  }
  SupplierStop();
  SetSupplierSettingsFile("");
  if (argc <= 1) fs::remove_all(work);
  return 0;
}
