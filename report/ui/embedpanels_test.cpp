/*
 * Drives the panels against a full report whose active page is an embedded list, replacing the
 * modal expression dialog with a recorded answer. The fixture prepares one body cell with a known
 * text format; the tests then fill panels, apply them and inspect the content the cell ends up
 * with. Errors are compared by message text, with an empty string meaning that nothing was raised.
 * SetHost precedes EditExpression in these tests, because the dialog is built from the panel's
 * boxes and files.
 */
#include "report/ui/embedpanels.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>

#include "base/testdialogs.h"
#include "report/fullreport_test_fixture.h"
#include "report/testreport.h"
#include "report/ui/exprdlg.h"
#include "report/ui/lineformatpanel.h"
#include "data/suppliertest_support.h"
#include "base/fileenv.h"

namespace {

using namespace gui;

// Returns the text of a standard exception, or an empty string when fn finishes. Expecting ""
// therefore asserts success.
std::string MessageOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

TLineFormatRecord Line(TColor color, int style, int width) {
  TLineFormatRecord r;
  r.Color = color;
  r.Style = static_cast<std::uint8_t>(style);
  r.Width = width;
  return r;
}

// A full report over the test tree: a grid page, then an embedded list of A05 (whose
// child is A06), the list page active.
class EmbedPanels : public fullreport_test::FullReportOverTree {
 protected:
  void SetUp() override {
    FullReportOverTree::SetUp();
    TFullReportForm& f = report->FullForm();
    list = f.AddEmbeddedListPage();
    list->SetDataSetName("A05");
    // The grid page is index 0 and the new list page index 1. The panels look at the active page,
    // so the list has to be made active before SetCell.
    f.SetActivePageIndex(1);
    cell = list->BodyGrid.GetCell(0);
    // the cell's text format, which new contents keep
    TCaptionContent cap(cell);
    cap.SetCaption("x");
    cap.SetAlignment(TextAlignment(1, 1));
    cell->SetContent(&cap);
  }
  // Answers the expression dialog with text, remembering what it was given.
  TExprDialogRunner Answer(const std::string& text) {
    return [this, text](TGetExprDlg& d) {
      // Recorded before the answer is set, so the text is what the panel handed over and not the
      // reply. The dialog is constructed but never executed.
      given.push_back({d.ClientDS(), d.GetExpression(), d.ShowCodeMean(), d.ResultTypes});
      d.SetExpression(text);
      return true;
    };
  }
  // Holds copies of the dialog's state, because the dialog is destroyed as soon as EditExpression
  // returns.
  struct Given {
    TClientDS* node;
    std::string text;
    bool codeMean;
    TExprValueTypes types;
  };
  std::vector<Given> given;
  TEmbedColumnar* list = nullptr;
  TCell* cell = nullptr;
};

TEST_F(EmbedPanels, EachPanelNeedsAnEmbeddedListAsTheActivePage) {
  auto grid = TEasyReport::Create<TTestReport>(1000, 1000);
  TCell* plain = grid->TestForm().AddCell(Rect(0, 0, 100, 100));
  // This cell belongs to the full report, so it passes the report check and fails only while the
  // grid page is active.
  TCell* onGridPage = report->FullForm().GridPage(0)->GetCell(0);
  std::vector<std::unique_ptr<TContentEditPanel>> panels;
  panels.emplace_back(new TEmbedColumnarContentEditPanel);
  panels.emplace_back(new TEmbedColumnarSubArrayContentEditPanel);
  panels.emplace_back(new TEmbedColumnarSubArrayRowContentEditPanel);
  for (auto& p : panels) {
    SCOPED_TRACE(p->GetTitle().toStdString());
    EXPECT_EQ(MessageOf([&] { p->SetCell(plain); }), "需要全息表报表类型");
    report->FullForm().SetActivePageIndex(0);
    EXPECT_EQ(MessageOf([&] { p->SetCell(onGridPage); }), "需要全息表报表的当前页为嵌入一览表");
    // Makes the list active again, both for the success check below and for the next panel, whose
    // first steps expect the fixture's state.
    report->FullForm().SetActivePageIndex(1);
    EXPECT_EQ(MessageOf([&] { p->SetCell(cell); }), "");
  }
}

TEST_F(EmbedPanels, TheExpressionPanelEditsAndBuildsTheContent) {
  TRecordedDialogs boxes;
  TEmbedColumnarContentEditPanel p;
  p.SetHost(boxes, DefaultFileEnv());
  p.SetCell(cell);
  EXPECT_EQ(p.ListNode(), db->Root()->FindByAlias("A05"));
  // The cell holds a plain caption so far, so SetCell left the memo empty.
  EXPECT_EQ(MessageOf([&] { p.Apply(); }), "请输入单元格的表达式");
  p.Memo().setPlainText("   ");
  EXPECT_EQ(MessageOf([&] { p.Apply(); }), "请输入单元格的表达式");
  // The memo's read-only flag stops typing, not setPlainText, so tests can fill it directly.
  p.Memo().setPlainText("A05__SCHOOL");
  p.RunDialog = Answer("A05__SCHOOL+'!'");
  p.EditExpression();
  ASSERT_EQ(given.size(), 1u);
  EXPECT_EQ(given[0].node, p.ListNode());
  EXPECT_EQ(given[0].text, "A05__SCHOOL");
  EXPECT_TRUE(given[0].codeMean);
  EXPECT_EQ(p.Memo().toPlainText().toStdString(), "A05__SCHOOL+'!'");
  p.LinePanel().SetLineFormat(Line(cl::Red, 1, 1));
  p.Apply();
  auto* c = dynamic_cast<TEmbedColumnarContent*>(cell->Content());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->DataSetName(), "A05");
  EXPECT_EQ(c->Expression(), "A05__SCHOOL+'!'");
  EXPECT_TRUE(c->GetLineFormat().Same(Line(cl::Red, 1, 1)));
  // The alignment was set on the caption in SetUp; finding it here shows that CopyCaptionFormat
  // carried it to the new content.
  EXPECT_EQ(c->Alignment(), TextAlignment(1, 1));
  // an expression that does not compile fails and leaves the cell as it was
  p.Memo().setPlainText("A05__SCHOOL+(");
  // The wording comes from the expression compiler, so only the presence of a message is checked.
  EXPECT_NE(MessageOf([&] { p.Apply(); }), "");
  EXPECT_EQ(static_cast<TEmbedColumnarContent*>(cell->Content())->Expression(), "A05__SCHOOL+'!'");
  // a second panel shows the content
  TEmbedColumnarContentEditPanel again;
  again.SetCell(cell);
  EXPECT_EQ(again.Memo().toPlainText().toStdString(), "A05__SCHOOL+'!'");
  EXPECT_TRUE(again.LinePanel().LineFormat().Same(Line(cl::Red, 1, 1)));
}

TEST_F(EmbedPanels, DetailPanelsCheckInOrderAndBuildTheirContents) {
  struct Step {
    std::function<void(TEmbedDetailPanel&)> act;
    const char* message;
  };
  // setCurrentIndex does not emit activated, so choosing the dataset this way does not run
  // DataSetChosen.
  auto chooseA06 = [](TEmbedDetailPanel& p) {
    ASSERT_EQ(p.DataSetBox().count(), 1);
    EXPECT_EQ(p.DataSetBox().itemText(0).toStdString(), "A06");
    p.DataSetBox().setCurrentIndex(0);
  };
  // The inner lambda captures by value because it runs after this call has returned.
  auto text = [](int slot, const char* t) { return [=](TEmbedDetailPanel& p) { p.Memo(slot).setPlainText(t); }; };
  TEmbedColumnarSubArrayContentEditPanel columns;
  TEmbedColumnarSubArrayRowContentEditPanel rows;
  struct Case {
    TEmbedDetailPanel* panel;
    std::vector<Step> steps;
  } cases[] = {
      {&columns,
       {{[](TEmbedDetailPanel&) {}, "请选择单元格使用的数据库"},
        {chooseA06, "请输入输出表达式"},
        {text(2, "A06__TEXT"), "请标题表达式"},
        {text(1, "'第'+A06__N"), "请位置表达式"},
        {text(0, "A06__N-1"), ""}}},
      {&rows, {{[](TEmbedDetailPanel&) {}, "请选择单元格使用的数据库"}, {chooseA06, "请输入输出表达式"}, {text(0, "A06__TEXT"), ""}}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.panel->GetTitle().toStdString());
    // When the rows panel gets its turn, the cell already holds the columns content. Being of
    // another kind it is not loaded, so the rows panel still starts without a dataset.
    c.panel->SetCell(cell);
    for (const Step& s : c.steps) {
      s.act(*c.panel);
      EXPECT_EQ(MessageOf([&] { c.panel->Apply(); }), s.message);
    }
  }
  // the last apply of each built its content; the columns one came first and was replaced
  auto* r = dynamic_cast<TEmbedColumnarSubArrayRowContent*>(cell->Content());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->DataSetName(), "A06");
  EXPECT_EQ(r->ContentExpr(), "A06__TEXT");
  // Nothing set the count, so this is the constructor's initial value of 10.
  EXPECT_EQ(r->RowCount(), 10);
  EXPECT_EQ(r->Alignment(), TextAlignment(1, 1));
  // The columns panel still holds its dataset and texts from the loop, so only the count and lines
  // change before it replaces the rows content.
  columns.CountBox().setValue(3);
  columns.RowLinePanel().SetLineFormat(Line(cl::Blue, 0, 5));
  columns.InnerLinePanel().SetLineFormat(Line(cl::Red, 2, 1));
  columns.Apply();
  auto* col = dynamic_cast<TEmbedColumnarSubArrayContent*>(cell->Content());
  ASSERT_NE(col, nullptr);
  EXPECT_EQ(col->PositionExpr(), "A06__N-1");
  EXPECT_EQ(col->TitleExpr(), "'第'+A06__N");
  EXPECT_EQ(col->ContentExpr(), "A06__TEXT");
  EXPECT_EQ(col->ColumnCount(), 3);
  EXPECT_TRUE(col->GetLineFormat().Same(Line(cl::Blue, 0, 5)));
  EXPECT_TRUE(col->GetColumnLine().Same(Line(cl::Red, 2, 1)));
  // a new panel shows it again
  TEmbedColumnarSubArrayContentEditPanel shown;
  shown.SetCell(cell);
  EXPECT_EQ(shown.ChosenNode(), db->Root()->FindByAlias("A06"));
  EXPECT_EQ(shown.Memo(0).toPlainText().toStdString(), "A06__N-1");
  EXPECT_EQ(shown.CountBox().value(), 3);
  EXPECT_TRUE(shown.InnerLinePanel().LineFormat().Same(Line(cl::Red, 2, 1)));
  // choosing a dataset empties the expressions
  shown.DataSetChosen();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(shown.Memo(i).toPlainText().isEmpty()) << i;
}

TEST_F(EmbedPanels, ExpressionButtonsOpenTheDialogOnTheChosenDetailWithTheirTypes) {
  TRecordedDialogs boxes;
  TEmbedColumnarSubArrayContentEditPanel p;
  p.SetHost(boxes, DefaultFileEnv());
  p.SetCell(cell);
  p.RunDialog = Answer("A06__N");
  EXPECT_EQ(MessageOf([&] { p.EditExpression(0); }), "请选择使用的数据库");
  // The missing dataset is reported before the dialog is built, so the runner was never reached.
  EXPECT_TRUE(given.empty());
  p.DataSetBox().setCurrentIndex(0);
  for (int i = 0; i < 3; ++i) p.EditExpression(i);
  ASSERT_EQ(given.size(), 3u);
  // In slot order: the position accepts integers, the title strings and the content every result
  // type.
  const TExprValueTypes want[] = {ExprTypeBit(evtInteger), ExprTypeBit(evtString), kExprAllResultTypes};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(given[std::size_t(i)].node, db->Root()->FindByAlias("A06"));
    EXPECT_EQ(given[std::size_t(i)].types, want[i]);
    EXPECT_TRUE(given[std::size_t(i)].codeMean);
    EXPECT_EQ(p.Memo(i).toPlainText().toStdString(), "A06__N");
  }
}

TEST_F(EmbedPanels, PanelsAreFoundByTheNamesTheContentsGive) {
  TRecordedDialogs boxes;
  TContentEditPanels panels{boxes, DefaultFileEnv()};
  RegisterEmbedContentEditPanels(panels);
  QWidget owner;
  TEmbedColumnarContent a(cell);
  TEmbedColumnarSubArrayContent b(cell);
  TEmbedColumnarSubArrayRowContent c(cell);
  for (TContent* content : std::initializer_list<TContent*>{&a, &b, &c}) {
    // The test owns the panel although it has a parent. It is destroyed at the end of each round,
    // before owner, and a QObject removes itself from its parent then, so it is not deleted twice.
    std::unique_ptr<TContentEditPanel> p(panels.Create(content->GetEditPanelClass(), &owner));
    ASSERT_NE(p, nullptr) << content->GetEditPanelClass();
    p->SetCell(cell);
  }
}

}  // namespace
