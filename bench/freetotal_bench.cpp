// The free-total statistics over 100,000 detail rows (aim: under 1 s): a table of nine
// statistics (counts whose conditions share terms, a sum, an average, both percentages)
// calculated in batches of 30 records as the preview runs it, once without dispatchers
// and once with field dispatchers over a field of seven values (seven rows). Each run is
// timed three times; the median is printed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "data/dbtree.h"
#include "db/clientdataset.h"
#include "db/field.h"
#include "reportkinds/freetotal.h"

using namespace reportkinds;

namespace {

// Kept as a constant because Table() alone uses it; the printed row count comes from the
// calculation's own Processed.
constexpr int kRows = 100000;

std::unique_ptr<TClientDS> Table() {
  auto ds = std::make_unique<TKXClientDataSet>();
  ds->FieldDefs().Add("T__YEAR", ftInteger);
  ds->FieldDefs().Add("T__RESULT", ftString, 1);
  ds->FieldDefs().Add("T__PAY", ftFloat);
  ds->FieldDefs().Add("T__UNIT", ftString, 10);
  ds->CreateDataSet();
  // The cycle lengths 45, 4, 997 and 7 share no common factor, so years, results, pays and units
  // mix evenly instead of moving in step. Row 50, for example, gets year 1985, result '3', pay
  // 3050 and unit 1. Years run from 1980 to 2024, so 25 of every 45 rows pass T__YEAR >= 2000.
  for (int r = 0; r < kRows; ++r)
    ds->AppendRecord({Variant(1980 + r % 45), Variant(std::string(1, char('1' + r % 4))), Variant(3000.0 + r % 997),
                      Variant("单位" + std::to_string(r % 7))});
  ds->MergeChangeLog();
  auto node = TClientDS::Create();
  TDataSetNode v;
  v.AliasName = "T";
  node->SetNodeValues(v, "");
  // The node owns the dataset from here on; ds is empty after the move, so the next line reaches
  // it through the node.
  node->SetDataSet(std::move(ds));
  node->DataSet()->Open();
  node->SetActive(true);
  return node;
}

// Stacks the cells by i so that they don't overlap: i = 2 spans 300 to 400 vertically. The cell
// adopts the content, and the returned pointer, taken before the move, only borrows it for setting
// expressions.
template <class T>
T* Put(TRptCustomGrid& g, int i) {
  TCell* c = g.NewCell();
  c->SetBoundsRect(Rect(100, 100 + i * 100, 900, 200 + i * 100));
  g.Add(c);
  auto content = std::make_unique<T>(c);
  T* p = content.get();
  c->AdoptContent(std::move(content));
  return p;
}

// The node is passed as a bare pointer and stays owned by main, which declares it before the
// reports and so destroys it after them.
std::unique_ptr<TFreeTotalReport> Report(TClientDS* node, bool dispatchers) {
  auto report = TEasyReport::Create<TFreeTotalReport>(2100, 2970);
  report->DataSource().SetClientDS(node);
  TFreeTotalReportForm& f = report->FreeTotalForm();
  TRptCustomGrid& g = f.Pages().AddPage();
  int i = 0;
  for (const char* result : {"1", "2", "3", "4"})
    Put<TFreeTotalCountContent>(g, i++)->SetCountExpr(std::string("T__YEAR >= 2000 .AND. T__RESULT = '") + result + "'");
  Put<TFreeTotalCountContent>(g, i++)->SetCountExpr("T__YEAR >= 2000 .AND. T__PAY > 3500");
  Put<TFreeTotalSumContent>(g, i++)->SetSumExpr("T__PAY");
  auto* average = Put<TFreeTotalAverageContent>(g, i++);
  average->SetAverageExpr("T__PAY");
  average->SetFilterExpr("T__YEAR >= 2000");
  auto* rate = Put<TFreeTotalRateContent>(g, i++);
  rate->SetTotalCondition("T__YEAR >= 2000");
  rate->SetNumeratorCondition("T__RESULT = '1'");
  rate->SetWeightExpr("T__PAY");
  rate->SetCaption("%f%%");
  auto* two = Put<TFreeTotalRateTwoContent>(g, i++);
  // Pay runs from 3000 to 3996, so this numerator runs from 0 to 996 and stays below the
  // denominator: a pay of 3500 gives 500 over 3500.
  two->SetNumeratorExpr("T__PAY - 3000");
  two->SetDenominatorExpr("T__PAY");
  if (dispatchers) {
    auto list = std::make_unique<TFieldDispatches>(report.get());
    list->SetFieldNames("T__UNIT");
    list->SetTitleExpr("T__UNIT");
    f.SetDispatches(std::move(list));
  }
  return report;
}

// Takes a copy, so sorting leaves the caller's times in run order for printing. The list must not
// be empty; with three values index 1 is the middle one.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  auto node = Table();
  for (bool dispatchers : {false, true}) {
    auto report = Report(node.get(), dispatchers);
    std::vector<double> times;
    int processed = 0;
    for (int run = 0; run < 3; ++run) {
      TFreeTotalCalculation calc(report->FreeTotalForm());
      int batches = 0;
      calc.OnProgress = [&batches](int) { ++batches; };
      // The clock starts after the calculation object is built, so only Run() is measured.
      const auto t0 = std::chrono::steady_clock::now();
      calc.Run();
      times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      processed = calc.Processed;
    }
    // The calculation objects are gone by now; the results are read from the form, which outlives
    // them.
    TFreeTotalReportForm& f = report->FreeTotalForm();
    std::printf("%d rows, %s: %d rows, %d statistics, %d condition terms; median of 3 runs %.3f s (runs %.3f %.3f %.3f)\n",
                processed, dispatchers ? "field dispatchers" : "no dispatchers", f.RowCount(),
                static_cast<int>(f.StatisticContents().size()), f.FactorCount(), Median(times), times[0], times[1],
                times[2]);
    // Indexes 0, 5, 6 and 7 follow the order of the Put calls in Report(): the first count, the
    // sum, the average and the first percentage. Inserting a statistic earlier there shifts them.
    std::printf("  first row: %s %s %s %s\n", f.StatisticContents()[0]->GetResultText(0).c_str(),
                f.StatisticContents()[5]->GetResultText(0).c_str(), f.StatisticContents()[6]->GetResultText(0).c_str(),
                f.StatisticContents()[7]->GetResultText(0).c_str());
  }
  return 0;
}
