// The statistic contents' edit pages on the sample's 年度考核统计表: a page loads its cell,
// refuses what is missing in the order of its messages and keeps the cell's content then,
// builds the content on Apply, and uses the store's fields only with a result store (the
// sample's store database has no integer field, so the average's count list is not tried).
#include "reportkinds/ui/freetotalpanels.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QPlainTextEdit>
#include <QSpinBox>

#include "controls/ui/pickers.h"
#include "data/dbtree.h"
#include "report/ui/exprdlg.h"
#include "reportkinds/freetotal.h"
#include "reportkinds/runner/runner.h"
#include "tools/sample/samplefixture.h"
#include "tools/sample/sampleparts.h"

namespace {

using namespace reportkinds;

std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

class FreeTotalPanels : public sample_test::SampleFolder {
 protected:
  void SetUp() override {
    SampleFolder::SetUp();
    StartSupplier();
    OpenSampleTree(db);
    report = runner.LoadReportByName(kSampleFreeTotalName, false, SampleDBID, db.Root(), nullptr, nullptr);
  }
  void TearDown() override {
    report.reset();
    SampleFolder::TearDown();
  }
  TFreeTotalReportForm& Form() { return static_cast<TFreeTotalReport&>(*report).FreeTotalForm(); }
  // The cell of the n-th statistic content of the sample's table.
  TCell* StatCell(int n) { return Form().StatisticContents().at(static_cast<std::size_t>(n))->Cell; }
  TRootDB db;
  TReportRunner runner{DefaultFileEnv()};
  std::unique_ptr<TEasyReport> report;
};

TEST_F(FreeTotalPanels, ACountPageLoadsChecksAndBuildsItsContent) {
  TFreeTotalCountContentEditPanel panel;
  panel.SetHost(dialogs, env);
  TCell* cell = StatCell(1);  // 优秀（次）
  panel.SetCell(cell);
  EXPECT_EQ(panel.GetTitle(), "计数统计");
  EXPECT_EQ(panel.Memo(0).toPlainText(), "A15__A1517 = '1'");
  EXPECT_FALSE(panel.RowNoEdit().isEnabled()) << "no result store";
  EXPECT_FALSE(panel.FieldList(0).isEnabled());
  // the expression dialog takes conditions only, and gives its text to the memo
  TExprValueTypes types = 0;
  panel.RunDialog = [&](gui::TGetExprDlg& dlg) {
    types = dlg.ResultTypes;
    dlg.SetExpression("A15__A1517 = '2'");
    return true;
  };
  panel.EditExpression(0);
  EXPECT_EQ(types, ExprTypeBit(evtLogical));
  EXPECT_EQ(panel.Memo(0).toPlainText(), "A15__A1517 = '2'");
  panel.FormatBox().setCurrentText("%f");
  panel.Apply();
  auto* c = dynamic_cast<TFreeTotalCountContent*>(cell->Content());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->CountExpr(), "A15__A1517 = '2'");
  EXPECT_EQ(c->Caption(), "%f");
  // an empty memo is refused and the cell keeps its content
  panel.Memo(0).setPlainText("");
  EXPECT_EQ(MessageOf([&] { panel.Apply(); }), "输入计数表达式");
  EXPECT_EQ(static_cast<TFreeTotalCountContent*>(cell->Content())->CountExpr(), "A15__A1517 = '2'");
  // a text that does not compile is refused by the content's setter
  panel.Memo(0).setPlainText("A15__A1517 =");
  EXPECT_NE(MessageOf([&] { panel.Apply(); }), "(no error)");
  EXPECT_EQ(static_cast<TFreeTotalCountContent*>(cell->Content())->CountExpr(), "A15__A1517 = '2'");
}

TEST_F(FreeTotalPanels, ThePagesCheckInTheOrderOfTheirMessages) {
  TFreeTotalRateContentEditPanel rate;
  rate.SetCell(StatCell(3));
  EXPECT_EQ(rate.Memo(0).toPlainText(), "A15__A1521 > 0");
  EXPECT_EQ(rate.Memo(2).toPlainText(), "1");
  EXPECT_EQ(rate.FormatBox().currentText(), "%f%%");
  const struct {
    int memo;
    const char* message;
  } rateCases[] = {{2, "输入权值表达式"}, {1, "输入分子条件表达式"}, {0, "输入总筛选条件表达式"}};
  for (const auto& c : rateCases) {
    for (int i = 0; i < 3; ++i) rate.Memo(i).setPlainText(i == c.memo ? "" : "A15__A1521 > 0");
    EXPECT_EQ(MessageOf([&] { rate.Apply(); }), c.message);
  }
  TFreeTotalAverageContentEditPanel average;
  average.SetCell(StatCell(5));
  EXPECT_EQ(average.Memo(0).toPlainText(), "A15__A1521 > 0");
  EXPECT_EQ(average.Memo(1).toPlainText(), "A15__A1521");
  average.Memo(1).setPlainText("");
  EXPECT_EQ(MessageOf([&] { average.Apply(); }), "输入平均统计表达式");
  TFreeTotalRateContentTwoEditPanel two;
  two.SetCell(StatCell(5));
  EXPECT_EQ(MessageOf([&] { two.Apply(); }), "输入分子表达式");
  TFreeTotalSumContentEditPanel sum;
  sum.SetCell(StatCell(5));
  EXPECT_EQ(MessageOf([&] { sum.Apply(); }), "输入合计表达式");
}

TEST_F(FreeTotalPanels, WithAResultStoreTheFieldsAreChosenAndMustDiffer) {
  Form().SetHasResultStore(true);
  Form().ResultInfo()->SetDatabaseName("RYXX");
  TFreeTotalRateContentEditPanel rate;
  rate.SetCell(StatCell(3));
  EXPECT_TRUE(rate.RowNoEdit().isEnabled());
  EXPECT_TRUE(rate.FieldList(0).isEnabled());
  EXPECT_EQ(MessageOf([&] { rate.Apply(); }), "请选择分子数值保存字段");
  // the store's text fields offered for the test, the same one chosen twice
  for (int i = 0; i < 2; ++i) {
    rate.FieldList(i).SetFieldTypeFilter(TFldTypeSet(1) << ftString);
    rate.FieldList(i).SetDataSet(Form().ResultInfo()->DataSet());
    rate.FieldList(i).SetSelectedFieldName("A01__A0101");
  }
  ASSERT_EQ(rate.FieldList(0).GetSelectedFieldName(), "A01__A0101");
  EXPECT_EQ(MessageOf([&] { rate.Apply(); }), "请选择不同的字段");
  rate.FieldList(1).SetSelectedFieldName("A01__A0100");
  rate.RowNoEdit().setValue(7);
  rate.Apply();
  auto* c = dynamic_cast<TFreeTotalRateContent*>(StatCell(3)->Content());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->NumeratorField(), "A01__A0101");
  EXPECT_EQ(c->DenominatorField(), "A01__A0100");
  EXPECT_EQ(c->RowNo(), 7);
}

}  // namespace
