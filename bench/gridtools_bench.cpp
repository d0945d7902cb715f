// The grid tools over growing record counts: renumbering a unique field whose values are
// exchanged (every value moves one up, and the order reversed, which is all cycles), and
// reading every cell of a workbook. The time per thousand records should stay flat beside
// what the engine itself takes to write each record once ("engine writes").
//
//   gridtools_bench [records...]      (default 5000 10000 20000 40000)
#include <xlsxwriter.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/fileenv.h"
#include "base/format.h"
#include "bench/benchtiming.h"
#include "controls/autonumber.h"
#include "controls/spreadsheet.h"
#include "data/supplier.h"
#include "db/clientdataset.h"

namespace {

// A supplier whose transactions only count (the dataset is in memory).
class TBenchSupplier : public TBaseSupplyer {
 public:
  TBenchSupplier() = default;
};

double Renumber(int n, bool reversed) {
  TKXClientDataSet ds;
  ds.FieldDefs().Add("CODE", ftString, 6);
  ds.CreateDataSet();
  ds.AddIndex("BYCODE", "CODE", ixUnique);
  for (int i = 0; i < n; ++i) {
    ds.Append();
    ds.FieldByName("CODE")->SetAsString(Format("%.6d", {reversed ? n - i : i + 1}));
    ds.Post();
  }
  TBenchSupplier supplier;
  TKXAutoNumber number(supplier);
  number.SetDataSet(&ds);
  number.SetFieldName("CODE");
  number.SetStartValue(reversed ? "1" : "2");
  number.Positions().assign(6, TKXNumBitNode{});
  const auto start = std::chrono::steady_clock::now();
  number.Prepare();
  number.Apply();
  return Seconds(start);
}

// The engine's own share: every record written once by its bookmark, to a value no other
// record holds (what renumbering without any exchange costs at least).
double WriteEach(int n) {
  TKXClientDataSet ds;
  ds.FieldDefs().Add("CODE", ftString, 7);
  ds.CreateDataSet();
  ds.AddIndex("BYCODE", "CODE", ixUnique);
  for (int i = 0; i < n; ++i) {
    ds.Append();
    ds.FieldByName("CODE")->SetAsString(Format("%.6d", {i + 1}));
    ds.Post();
  }
  std::vector<TBookmark> marks;
  for (ds.First(); !ds.Eof(); ds.Next()) marks.push_back(ds.GetBookmark());
  const auto start = std::chrono::steady_clock::now();
  int i = 0;
  for (const TBookmark& m : marks) {
    ds.GotoBookmark(m);
    ds.Edit();
    ds.FieldByName("CODE")->SetAsString(Format("X%.6d", {++i}));
    ds.Post();
  }
  return Seconds(start);
}

double ReadWorkbook(int n) {
  const std::string file = (std::filesystem::temp_directory_path() /
                            ("gridtools_bench_" + std::to_string(::getpid()) + ".xlsx")).string();
  lxw_workbook* book = workbook_new(file.c_str());
  lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
  for (int r = 0; r < n; ++r) {
    worksheet_write_string(sheet, static_cast<lxw_row_t>(r), 0, "0001", nullptr);
    worksheet_write_number(sheet, static_cast<lxw_row_t>(r), 1, r + 1, nullptr);
    worksheet_write_string(sheet, static_cast<lxw_row_t>(r), 2, "示例市实验小学学生", nullptr);
  }
  workbook_close(book);
  const auto start = std::chrono::steady_clock::now();
  auto reader = OpenSheetReader(file, kMaxSheetPartBytes, DefaultFileEnv());
  std::size_t bytes = 0;
  for (int r = 1; r <= n && r <= 65536; ++r)
    for (int c = 1; c <= 3; ++c) bytes += reader->CellText(1, r, c).size();
  const double t = Seconds(start);
  std::filesystem::remove(file);
  return bytes ? t : -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {5000, 10000, 20000, 40000};
  std::printf("%10s %14s %14s %14s %14s   (ms per 1000 records)\n", "records", "engine writes", "number:shift",
              "number:reverse", "read .xlsx");
  for (int n : counts) {
    const double floor = WriteEach(n), shift = Renumber(n, false), reverse = Renumber(n, true), read = ReadWorkbook(n);
    std::printf("%10d %14.1f %14.1f %14.1f %14.1f\n", n, floor * 1e6 / n, shift * 1e6 / n, reverse * 1e6 / n,
                read * 1e6 / n);
  }
  return 0;
}
