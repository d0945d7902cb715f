#pragma once
// What the two exchange benchmarks share: the sample program folder with its supplier,
// a package generated from the person's tree, and the person grown by 1,000 rows in every
// detail table.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>

#include "base/datetime.h"
#include "base/fileenv.h"
#include "data/dbtree.h"
#include "data/dictionary.h"
#include "data/supplier.h"
#include "db/field.h"
#include "exchange/generate.h"
#include "exchange/subtable.h"
#include "tools/sample/samplestart.h"

namespace exchange_bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The sample program folder under work (a folder of its own when none is given), with the
// supplier started on it; Stop ends the supplier and removes a folder of its own.
class SampleProgram {
 public:
  SampleProgram(int argc, char** argv, const char* name)
      : work_(argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / (std::string(name) + "_" +
                                                                          std::to_string(::getpid()))),
        own_(argc <= 1) {
    fs::remove_all(work_);
    fs::create_directories(work_);
    const std::string folder = (work_ / "program").string() + "/";
    BuildSampleProgramFolder(PERSONNEL_SAMPLE_SOURCE, folder, DefaultFileEnv());
    data_ = StartSampleData(folder, DefaultFileEnv());
    out_ = (work_ / "out").string() + "/";
    fs::create_directories(out_);
  }
  void Stop() {
    data_.reset();
    if (own_) fs::remove_all(work_);
  }
  // The folder for the packages (with a trailing '/').
  const std::string& Out() const { return out_; }

 private:
  fs::path work_;
  std::unique_ptr<TSampleData> data_;
  bool own_;
  std::string out_;
};

inline void Generate(TRootDB& db, TPDXSessionList& sessions, bool is30, const std::string& file) {
  TGenerateHost host;
  TSubmissionGenerator gen(db, TGenerateContext{DefaultFileEnv(), sessions, nullptr, nullptr, {}});
  gen.PrepareTables(is30);
  TGenerateTarget target;
  target.Is30 = is30;
  target.FileName = file;
  target.Silent = true;
  gen.RunGenerate(host, target, false, true, false);
}

// Appends rows to a detail table of the person, straight into the table, in one
// transaction.
inline void AddRows(const std::string& table, const std::string& person, int rows,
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

// Adds rows to each of the sample person's five detail tables and refreshes the tree.
// The sample's sequence numbers stop at 99: its limits are switched off so that a
// thousand rows fit.
inline void AddDetailRows(TRootDB& db, int rows) {
  const std::string person = db.Root()->DataSet()->FieldByName("A01__A0100")->AsString();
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
}

}  // namespace exchange_bench
