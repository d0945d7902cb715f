// Compiles one expression once and evaluates it 1,000,000 times over changing record
// values: user variables, arithmetic, a string function and comparisons. Two cases:
//   - a made-up record of two fields that the loop changes;
//   - the same expression bound to a client dataset of 1,000 records (TDataSetExpr), the
//     loop moving to the next record before each evaluation (the first after the last).
// Prints evaluations per second of each; the median of three runs.
// Usage: expr_bench [made|bound [evaluations]] (one case alone, for instruction counts).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "data/exprbind.h"
#include "db/clientdataset.h"
#include "expr/expr.h"

namespace {

using Clock = std::chrono::steady_clock;

class TBenchEnvironment : public TExprEnvironment {
 public:
  std::string UserVariable(int n) override { return n == 1 ? "v1" : "x"; }
};

// An expression over one record of two fields that the loop changes.
class TRecordExpr : public TCustomExpression {
 public:
  std::int32_t age = 0;
  std::string name = "abcdef";

 protected:
  void ResolveField(TExprParam& p) override { p.ValueType = p.Name == "AGE" ? evtInteger : evtString; }
  void FetchField(TExprParam& p) override {
    if (p.Name == "AGE") p.Value = TExprValueNode::FromInteger(age);
    else p.Value = TExprValueNode::FromString(name);
  }
};

const char* kText = "&^1 + 子串(NAME, 1, 2) = 'v1ab' .AND. AGE * 2 + 1 > 30";
const char* kNames[] = {"abcdef", "abxyz", "zzz", "ab"};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void Report(const char* what, int n, const std::vector<double>& seconds, int trues) {
  const double s = Median(seconds);
  std::printf("%-44s %d evaluations in %.3f s: %.2f million per second (%d true)\n", what, n, s, n / s / 1e6, trues);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  const int n = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000000;
  TBenchEnvironment env;
  TExprContext context;
  context.Environment = &env;
  TExprValueNode v;

  TRecordExpr e;
  e.SetContext(&context);
  e.SetText(kText);
  std::vector<double> made;
  int trues = 0;
  for (int run = 0; run < 3 && only != "bound"; ++run) {
    trues = 0;
    const auto start = Clock::now();
    for (int i = 0; i < n; ++i) {
      e.age = i % 40;
      e.name = kNames[i % 4];
      e.Calculate(v);
      trues += v.Logical ? 1 : 0;
    }
    made.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  if (only != "bound") Report("a made-up record:", n, made, trues);
  if (only == "made") return 0;

  // The same values in a client dataset, read through the binding.
  TKXClientDataSet ds;
  ds.FieldDefs().Add("NAME", ftString, 20);
  ds.FieldDefs().Add("AGE", ftInteger);
  ds.FieldDefs().Add("NOTE", ftString, 40);
  ds.FieldDefs().Add("SALARY", ftFloat);
  ds.CreateDataSet();
  const int records = 1000;
  for (int i = 0; i < records; ++i) {
    ds.Append();
    ds.Fields()[0]->SetAsString(kNames[i % 4]);
    ds.Fields()[1]->SetAsInteger(i % 40);
    ds.Fields()[2]->SetAsString("备注" + std::to_string(i));
    ds.Fields()[3]->SetAsFloat(3000 + i);
    ds.Post();
  }
  ds.MergeChangeLog();
  TDataSetExpr bound;
  bound.SetContext(&context);
  bound.DataSet = &ds;
  bound.SetText(kText);
  std::vector<double> through;
  for (int run = 0; run < 3; ++run) {
    trues = 0;
    ds.First();
    const auto start = Clock::now();
    for (int i = 0; i < n; ++i) {
      if (i % records == 0) ds.First();
      else ds.Next();
      bound.Calculate(v);
      trues += v.Logical ? 1 : 0;
    }
    through.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  Report("through a client dataset (record moves):", n, through, trues);
  std::printf("(aim through the dataset: 5 million per second)\n");
  return 0;
}
