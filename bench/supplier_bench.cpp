// Local supplier timings: a delete that cascades over the referring rows of a user table
// (one master record with N detail rows among others), and a key change carried to them.
// Prints one line per step.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/fileenv.h"
#include "bench/benchtiming.h"
#include "data/lsupplier.h"
#include "data/suppliertables.h"
#include "data/suppliertest_files.h"

namespace {
using Clock = std::chrono::steady_clock;

struct Column {
  const char* name;
  TFieldType type;
  int size;
};

void WriteTable(TFileEnv& env, const std::string& file, const std::vector<Column>& columns,
                const std::vector<std::vector<Variant>>& rows) {
  supplier_test::WriteTableFile(env, file, columns, rows);
}
}  // namespace

int main(int argc, char** argv) {
  const int details = argc > 1 ? std::atoi(argv[1]) : 5000;
  const std::string dir =
      (std::filesystem::temp_directory_path() / ("supplier_bench_" + std::to_string(::getpid()))).string() + "/";
  supplier_test::MakeTableFolders(dir);
  TFileEnv& env = DefaultFileEnv();
  WriteTable(env, dir + "LCLSys/L_Refer",
             {{"TableName", ftString, 40}, {"ReferTable", ftString, 40}, {"FieldNames", ftString, 255},
              {"ReferType", ftString, 10}, {"ReferFields", ftString, 255}},
             {{"A05", "A01", "A05__ID", "D", "A01__ID"}});
  WriteTable(env, dir + "LCLSys/L_Table", {{"TableName", ftString, 40}, {"TableTitle", ftString, 60}},
             {{"A01", "人员"}, {"A05", "学历"}});
  // Masters 1..10; master 1 has `details` rows, with a row of another master after every fifth.
  std::vector<std::vector<Variant>> masters, rows;
  for (int m = 1; m <= 10; ++m) masters.push_back({Variant(std::to_string(m)), Variant("姓名" + std::to_string(m))});
  for (int i = 0; i < details; ++i) {
    rows.push_back({Variant("1"), Variant(i), Variant("学校" + std::to_string(i))});
    if (i % 5 == 4) rows.push_back({Variant(std::to_string(2 + i % 9)), Variant(i), Variant("其他" + std::to_string(i))});
  }
  WriteTable(env, dir + "LCLUser/A01", {{"A01__ID", ftString, 10}, {"A01__NAME", ftString, 20}}, masters);
  WriteTable(env, dir + "LCLUser/A05", {{"A05__ID", ftString, 10}, {"A05__SEQ", ftInteger, 0}, {"A05__SCHOOL", ftString, 40}},
             rows);

  TLSupplyer supplier(dir, env);
  auto a01 = supplier.OpenTable("A01", false, "", "A01__ID");
  a01->Open();
  // Master 1 takes a new key, which its detail rows follow; then it is deleted under it.
  a01->Locate("A01__ID", Variant("1"), 0);
  auto t = Clock::now();
  a01->Edit();
  a01->FieldByName("A01__ID")->SetAsString("1X");
  a01->Post();
  double carry = Seconds(t);
  a01->Locate("A01__ID", Variant("1X"), 0);
  t = Clock::now();
  a01->Delete();
  double cascade = Seconds(t);

  auto a05 = supplier.OpenTable("A05", false, "", "");
  a05->Open();
  int left = a05->RecordCount();
  std::printf("key change carried to %d detail rows (of %zu): %.3f s\n", details, rows.size(), carry);
  std::printf("cascading delete of %d detail rows (of %zu): %.3f s, %d rows left\n", static_cast<int>(rows.size()) - left,
              rows.size(), cascade, left);
  a05.reset();
  a01.reset();
  std::filesystem::remove_all(dir);
  return 0;
}
