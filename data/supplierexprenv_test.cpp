// Expressions that take their variables from a supplier handed to them, live and as a
// copy made for a worker thread.

#include "data/supplierexprenv.h"

#include <thread>

#include "data/lsupplier_test_fixture.h"

namespace lsupplier_test {
namespace {

std::string Eval(const std::string& text, const TExprContext& context) {
  TCustomExpression e(&context);
  e.SetText(text);
  return e.CalcText(true);
}

TEST_F(LocalFolder, ExpressionsReadTheSupplierTheyAreGiven) {
  S().OpenSystemData(rqSetSysVar, "单位", "人事处");
  Relogin("clerk", "Pw1");
  TSupplierExprEnvironment live(S());
  TExprContext liveContext;
  liveContext.Environment = &live;
  TExprFixedEnvironment copy;
  FillFixedExprEnvironment(S(), copy);
  TExprContext copyContext;
  copyContext.Environment = &copy;

  const std::string text = "&单位 + '/' + &^0 + '/' + &^1 + &^6";
  EXPECT_EQ(Eval(text, liveContext), "人事处/办事员/v1v6");
  EXPECT_EQ(Eval(text, copyContext), "人事处/办事员/v1v6");
  EXPECT_EQ(live.DatabaseKind(), 2);
  EXPECT_EQ(copy.Kind, 2);
  // Without a context there is no environment: the variables are empty.
  EXPECT_EQ(Eval(text, EmptyExprContext()), "//");

  // A later change (the supervisor's, in the file) reaches the live adapter only; the copy
  // keeps what it was given.
  WriteEmptyTable(SysFile("L_SysVar"), SystemTableColumns()[stSysVar].second, {{"单位", "组织部"}});
  EXPECT_EQ(Eval("&单位", liveContext), "组织部");
  EXPECT_EQ(Eval("&单位", copyContext), "人事处");

  // The copy answers on another thread without touching the supplier.
  std::string fromWorker;
  std::thread worker([&] { fromWorker = Eval(text, copyContext); });
  worker.join();
  EXPECT_EQ(fromWorker, "人事处/办事员/v1v6");
}

}  // namespace
}  // namespace lsupplier_test
