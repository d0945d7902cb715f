// The cell-content pages of the lists' body cells, on the sample's lists: each shows the
// cell's content, refuses what cannot be printed with the cell unchanged, and puts the
// edited content into the cell.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include "controls/ui/mdtree.h"
#include "base/testdialogs.h"
#include "controls/ui/pickers.h"
#include "data/dbtree.h"
#include "report/ui/contentdlg.h"
#include "report/ui/contentpanels.h"
#include "report/ui/embedpanels.h"
#include "report/ui/signpanel.h"
#include "report/ui/lineformatpanel.h"
#include "reportkinds/baselist.h"
#include "reportkinds/contentkinds_test.h"
#include "reportkinds/enhgdlist.h"
#include "reportkinds/runner/runner.h"
#include "reportkinds/ui/freetotalpanels.h"
#include "reportkinds/ui/listpanels.h"
#include "tools/sample/samplefixture.h"
#include "data/suppliertest_support.h"
#include "base/fileenv.h"

namespace {

using namespace reportkinds;
using namespace gui;

std::string MessageOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

class ListPanels : public sample_test::SampleFolder {
 protected:
  void SetUp() override {
    SampleFolder::SetUp();
    RegisterContentEditPanels(panels);
    RegisterListEditPanels(panels);
    StartSupplier();
    db = std::make_unique<TRootDB>();
    OpenSampleTree(*db);
  }
  void TearDown() override {
    report.reset();
    db.reset();
    SampleFolder::TearDown();
  }
  TColumnarReportForm& Open(const std::string& name) {
    report = runner.LoadReportByName(name, false, SampleDBID, db->Root(), nullptr, nullptr);
    return dynamic_cast<TColumnarReportForm&>(report->Form());
  }
  // The body cell whose content's expression is expr.
  TCell* CellOf(const std::string& expr) {
    auto& f = dynamic_cast<TColumnarReportForm&>(report->Form());
    for (TCell* cell : f.BodyGrid().Cells()) {
      auto* b = dynamic_cast<TBaseListBodyContent*>(cell->Content());
      auto* e = dynamic_cast<TEnhGDListBodyContent*>(cell->Content());
      if ((b && b->ExprText() == expr) || (e && e->ExprText() == expr)) return cell;
    }
    return nullptr;
  }
  TRecordedDialogs boxes;
  TContentEditPanels panels{boxes, DefaultFileEnv()};
  TReportRunner runner{DefaultFileEnv()};
  std::unique_ptr<TRootDB> db;
  std::unique_ptr<TEasyReport> report;
};

TEST_F(ListPanels, TheMasterDetailPageBindsAColumnToADatasetOfThePath) {
  auto& f = dynamic_cast<TMDListReportForm&>(Open("工作经历一览表"));
  TCell* cell = CellOf("A19__A1911");
  ASSERT_NE(cell, nullptr);
  TNDListBodyCellContentEditPanel panel;
  panel.SetCell(cell);
  EXPECT_EQ(panel.GetTitle(), "一览表单元");
  EXPECT_EQ(panel.Memo().toPlainText(), "A19__A1911");
  ASSERT_NE(panel.Tree().GetSelectedClientDS(), nullptr);
  EXPECT_EQ(panel.Tree().GetSelectedClientDS()->AliasName(), "工作经历");
  EXPECT_TRUE(panel.Stat().Kinds[0]->isChecked());
  EXPECT_FALSE(panel.Stat().Edit->isEnabled());

  // a dataset beside the path is refused and the tree goes back to the deepest one in use;
  // the report's own dataset is a level and is accepted
  TClientDS* root = panel.Tree().ClientDS();
  panel.Tree().OnClick = nullptr;
  panel.Tree().SelectClientDS(root->FindByAlias("年度考核"));
  EXPECT_EQ(MessageOf([&] { panel.CheckNode(); }), "此数据库节点不能作为单元格的数据库");
  EXPECT_EQ(panel.Tree().GetSelectedClientDS()->AliasName(), "工作经历");
  panel.Tree().SelectClientDS(root);
  EXPECT_EQ(MessageOf([&] { panel.CheckNode(); }), "(no error)");

  // an empty expression and a sum over text are refused; the cell keeps its content
  panel.Tree().SelectClientDS(root->FindByAlias("工作经历"));
  const struct {
    const char* expr;
    int kind;
    const char* message;
  } refused[] = {{"  ", 0, "请输入单元格的表达式"}, {"A19__A1907", 1, "表达式的结果类型不是数值类型, 不可统计."}};
  for (const auto& r : refused) {
    panel.Memo().setPlainText(QString::fromUtf8(r.expr));
    panel.Stat().SetKind(r.kind);
    EXPECT_EQ(MessageOf([&] { panel.Apply(); }), r.message);
    EXPECT_EQ(dynamic_cast<TMDListBodyContent*>(cell->Content())->ExprText(), "A19__A1911");
  }

  // a caption total with its text, on the chosen level
  panel.Memo().setPlainText("A19__A1907");
  panel.Stat().Kinds[3]->click();
  EXPECT_EQ(panel.Stat().Label->text(), "统计标题");
  panel.Stat().Edit->setText("合计");
  TLineFormatRecord dotted;
  dotted.Style = 2;
  panel.LinePanel().SetLineFormat(dotted);
  panel.Apply();
  auto* c = dynamic_cast<TMDListBodyContent*>(cell->Content());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->ExprText(), "A19__A1907");
  EXPECT_EQ(c->DataSetAlias(), "工作经历");
  EXPECT_EQ(c->LinkIndex(), 1);
  EXPECT_EQ(c->TotalType(), 3);
  EXPECT_EQ(c->TotalText(), "合计");
  EXPECT_EQ(c->GetLineFormat().Style, 2);
  EXPECT_EQ(f.MDLinks().Count(), 2);
  EXPECT_EQ(f.MDLinks().Level(1)->UseCount, 2);
}

TEST_F(ListPanels, TheGroupedPageOffersTheGroupFieldsAndPutsASumOnALevel) {
  Open("年度考核分组表");
  TCell* cell = CellOf("1");  // 次数, counted per result group
  ASSERT_NE(cell, nullptr);
  TGDListBodyCellContentEditPanel panel;
  panel.SetCell(cell);
  EXPECT_EQ(panel.GetTitle(), "分组表单元");
  ASSERT_EQ(panel.FieldBox().count(), 2);  // 考核结果, 考核单位
  EXPECT_EQ(panel.FieldBox().currentIndex(), 1);
  EXPECT_EQ(panel.Memo().toPlainText(), "1");
  EXPECT_TRUE(panel.Stat().Kinds[1]->isChecked());

  panel.FieldBox().setCurrentIndex(-1);
  EXPECT_EQ(MessageOf([&] { panel.Apply(); }), "请选择单元格关联的分组字段");
  panel.FieldBox().setCurrentIndex(0);
  panel.Stat().Kinds[2]->click();
  EXPECT_EQ(panel.Stat().Edit->text(), "%f");  // a sum or average starts with the number format
  EXPECT_EQ(panel.Stat().Label->text(), "数字格式");
  panel.Apply();
  auto* c = dynamic_cast<TGDListBodyContent*>(cell->Content());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->LinkIndex(), 0);
  EXPECT_EQ(c->GroupFieldName, "A15__A1517");
  EXPECT_EQ(c->TotalType(), 2);
  EXPECT_EQ(c->TotalText(), "%f");
}

TEST_F(ListPanels, TheEnhancedListPagesEditTheExpressionAndTheRowNumber) {
  auto& f = Open("年度考核增强分组表");
  TCell* cell = CellOf("A15__A1524");
  ASSERT_NE(cell, nullptr);
  TEnhGDListBodyCellContentEditPanel panel;
  panel.SetCell(cell);
  EXPECT_EQ(panel.Memo().toPlainText(), "A15__A1524");
  panel.Memo().setPlainText("");
  EXPECT_EQ(MessageOf([&] { panel.Apply(); }), "请输入单元格的表达式");
  panel.Memo().setPlainText("A15__A1517");
  panel.Apply();
  EXPECT_EQ(dynamic_cast<TEnhGDListBodyContent&>(*cell->Content()).ExprText(), "A15__A1517");

  // the row-number page turns the cell into the row number, keeping its line
  TEnhGDListSeqNoContentEditPanel seq;
  seq.SetCell(cell);
  EXPECT_EQ(seq.GetTitle(), "序号项");
  seq.Apply();
  EXPECT_EQ(cell->Content()->ClassName(), "TEnhGDListSeqNoContent");

  // the content dialog offers the list's own pages and opens on the cell's
  TCellContentDlg dlg(cell, panels, nullptr, ListPanelNames(cell));
  ASSERT_NE(dlg.Panel(), nullptr);
  EXPECT_EQ(dlg.Panel()->GetTitle(), "序号项");
  EXPECT_EQ(dlg.Names().size(), TCellContentDlg::PanelNames().size() + 2);
  (void)f;
}


// Every content class the runner reads reports with names a page that the panel register
// functions offer, so a cell of any kind opens on its own page; the summed statistics'
// contents name none.
TEST(ContentEditPanels, EveryContentKindsPageIsRegistered) {
  TRecordedDialogs boxes;
  TContentEditPanels panels{boxes, DefaultFileEnv()};
  RegisterContentEditPanels(panels);
  RegisterEmbedContentEditPanels(panels);
  RegisterSignContentEditPanels(panels);
  RegisterListEditPanels(panels);
  RegisterFreeTotalEditPanels(panels);
  reportkinds_test::EveryContentKind every;
  std::vector<std::string> without;
  for (const auto& [name, content] : every.Kinds) {
    ASSERT_NE(content, nullptr) << name;
    const std::string page(content->GetEditPanelClass());
    if (page.empty())
      without.push_back(name);
    else
      EXPECT_TRUE(panels.Has(page)) << name << ": " << page;
  }
  EXPECT_EQ(without, (std::vector<std::string>{"TSumFreeTotalCountContent", "TSumFreeTotalSumContent",
                                                "TSumFreeTotalAverageContent", "TSumFreeTotalRateContent"}));
}

}  // namespace
