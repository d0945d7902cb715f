// Compiles one expression once and evaluates it 1,000,000 times over changing record
// values: user variables, arithmetic, a string function and comparisons.

#include <chrono>
#include <cstdio>
#include <string>

#include "expr/expr.h"

namespace {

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

}  // namespace

int main() {
  TBenchEnvironment env;
  TExprContext context;
  context.Environment = &env;
  TRecordExpr e;
  e.SetContext(&context);
  e.SetText("&^1 + 子串(NAME, 1, 2) = 'v1ab' .AND. AGE * 2 + 1 > 30");
  const char* names[] = {"abcdef", "abxyz", "zzz", "ab"};
  const int n = 1000000;
  int trues = 0;
  TExprValueNode v;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    e.age = i % 40;
    e.name = names[i % 4];
    e.Calculate(v);
    trues += v.Logical ? 1 : 0;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%d evaluations in %.3f s: %.2f million per second (%d true)\n", n, seconds, n / seconds / 1e6, trues);
  return 0;
}
