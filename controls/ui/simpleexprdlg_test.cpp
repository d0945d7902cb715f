// The simple condition form over the sample person's family.
#include "controls/ui/simpleexprdlg.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QToolButton>

#include "base/inifile.h"
#include "controls/ui/codetree.h"
#include "controls/ui/pickers.h"
#include "data/dbtree.h"
#include "data/dbtreeexpr.h"
#include "db/dataset.h"
#include "gui/testsupport.h"
#include "controls/ui/sampletree_fixture.h"

namespace {

using namespace gui;

// Delivers the key press straight to the widget, so it needs no keyboard focus. The call returns
// only once the press is handled, including a modal dialog that the space opens.
void TypeSpace(QWidget* w) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  QApplication::sendEvent(w, &press);
}

class SimpleForm : public sample_test::SampleTree {
 protected:
  void SetUp() override {
    SampleTree::SetUp();
    dlg = std::make_unique<TSimpleExprDlg>(dialogs);
    dlg->SetClientDS(family);
    dlg->SetConditions({});
  }
  void TearDown() override {
    // The form goes before the base tears down, while the dataset it was given is still there.
    dlg.reset();
    SampleTree::TearDown();
  }
  TExprFRM& Row(int i) { return *dlg->Manager().Row(i); }
  // Fills the last (empty) row as a person does.
  void Fill(const TSimpleCondRow& r) { Row(dlg->Manager().Count() - 1).SetRow(r); }
  int Matches(const std::string& condition) { return SampleTree::Matches(family, condition); }

  std::unique_ptr<TSimpleExprDlg> dlg;
};

TEST_F(SimpleForm, ABirthDateBetweenTwoDaysFindsTheParents) {
  ASSERT_EQ(dlg->Manager().Count(), 1);
  // Fill writes into the last row, so it counts on that row being the empty one. Here that is row
  // 0, the only row of a form without conditions.
  Fill({"A79__A7907", "介于", "1950/01/01", "1970/12/31"});
  // The filled row brought the next empty one, named after its place.
  ASSERT_EQ(dlg->Manager().Count(), 2);
  EXPECT_EQ(Row(1).objectName(), "frm2");
  // SpeedButton1 deletes its row; the empty row at the end has it disabled.
  EXPECT_TRUE(Row(0).SpeedButton1().isEnabled());
  EXPECT_FALSE(Row(1).SpeedButton1().isEnabled());
  const std::string text = dlg->GetExpression();
  // 介于 turns into two comparisons that include both ends, and 1950/01/01 is written as
  // #1950-01-01.
  EXPECT_EQ(text, "(A79__A7907>=#1950-01-01 .AND. A79__A7907<=#1970-12-31)");
  EXPECT_EQ(Matches(text), 2);
  // A second row narrows it; the text reads back to the same rows.
  Fill({"A79__A7904", "类似", "周%", ""});
  // The rows are joined with .AND., so of the two parents only the one whose name starts with 周 is
  // left.
  EXPECT_EQ(Matches(dlg->GetExpression()), 1);
  std::vector<TSimpleCondRow> back;
  TClientDSExpression parser(family);
  ASSERT_TRUE(GetSimpleConditions(parser, dlg->GetExpression(), back));
  // The pair of comparisons folds back into a single 介于 row, and the dates have their slashes
  // again.
  EXPECT_EQ(back, (std::vector<TSimpleCondRow>{{"A79__A7907", "介于", "1950/01/01", "1970/12/31"},
                                               {"A79__A7904", "类似", "周%", ""}}));
}

TEST_F(SimpleForm, AnIncompleteRowKeepsTheDialogOpenWithTheFocusOnWhatIsMissing) {
  dlg->show();
  // focusWidget() gives null unless a window of the application is active, and the focus checks
  // below depend on it.
  QApplication::setActiveWindow(dlg.get());
  struct Case {
    TSimpleCondRow row;
    const char* message;
    int control;  // 0 field, 1 word, 3 value two
  } cases[] = {
      {{"A79__A7904", "", "李", ""}, "没有输入运算符!", 1},
      {{"", "等于", "李", ""}, "没有输入操作数!", 0},
      {{"A79__A7907", "不介于", "1950/01/01", ""}, "需要填写两个参数!", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Leaves one empty row, so that Fill writes row 0, where the expected control is looked up.
    dlg->ClearAll();
    Fill(c.row);
    try {
      // An incomplete row makes Confirm throw its message instead of returning false; the next
      // line is reached only if it accepted the row.
      dlg->Confirm();
      ADD_FAILURE() << "closed";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_TRUE(dlg->isVisible());
    QWidget* expected = c.control == 0   ? static_cast<QWidget*>(&Row(0).cbZiduan())
                        : c.control == 1 ? static_cast<QWidget*>(&Row(0).cbExpr())
                                         : static_cast<QWidget*>(&Row(0).cbOption2());
    EXPECT_EQ(QApplication::focusWidget(), expected);
  }
  // Only the empty row: OK gives an empty expression.
  dlg->ClearAll();
  EXPECT_EQ(dlg->Manager().Count(), 1);
  EXPECT_TRUE(dlg->Confirm());
  EXPECT_EQ(dlg->result(), QDialog::Accepted);
  EXPECT_EQ(dlg->GetExpression(), "");
  // With one row left, an index past the end raises instead of giving a row back.
  EXPECT_THROW(dlg->Manager().Row(5), Exception);
}

TEST_F(SimpleForm, DeletingTheMiddleRowMovesTheNextUp) {
  Fill({"A79__A7904", "等于", "李国强", ""});
  Fill({"A79__A7904", "等于", "O'Neil", ""});
  Fill({"A79__A7907", "大于", "1960-01-01", ""});
  ASSERT_EQ(dlg->Manager().Count(), 4);
  const int secondTop = Row(1).y();
  // Kept to show that the third row's own widget moves up and takes the second's name and place,
  // rather than having its contents copied.
  TExprFRM* third = &Row(2);
  Row(1).SpeedButton1().click();
  QApplication::processEvents();  // the row goes after its own click has ended
  ASSERT_EQ(dlg->Manager().Count(), 3);
  EXPECT_EQ(&Row(1), third);
  EXPECT_EQ(third->objectName(), "frm2");
  EXPECT_EQ(third->y(), secondTop);
  // Offset follows the number of rows: the three that are left put it three steps below the first
  // top.
  EXPECT_EQ(dlg->Manager().Offset(), TCM::kFirstTop + 3 * TCM::kRowStep);
  EXPECT_EQ(dlg->GetExpression(), "(A79__A7904='李国强') .AND. (A79__A7907>#1960-01-01)");
  // The quote of a name is doubled and the text parses.
  dlg->ClearAll();
  Fill({"A79__A7904", "等于", "O'Neil", ""});
  EXPECT_EQ(dlg->GetExpression(), "(A79__A7904='O''Neil')");
  EXPECT_EQ(Matches(dlg->GetExpression()), 0);
}

TEST_F(SimpleForm, ACodeIsPickedIntoAValueOfACodedField) {
  dlg->show();
  Fill({"A79__A7901", "等于", "", ""});
  QLineEdit& value = Row(0).cbOption1();
  // A space in a field without codes is typed as usual.
  Row(1).SetRow({"A79__A7904", "等于", "", ""});
  TypeSpace(&Row(1).cbOption1());
  EXPECT_EQ(Row(1).cbOption1().text(), " ");
  // Has to be set before the space is typed, because TypeSpace does not return until the code
  // dialog has been closed.
  test::OnNextModal([](QWidget* w) {
    auto* codes = dynamic_cast<TGetCodeDlg*>(w);
    ASSERT_NE(codes, nullptr);
    codes->SetCode("52");
    codes->accept();
  });
  TypeSpace(&value);
  EXPECT_EQ(value.text(), "52");
  // Empties the row used for the plain space, so that the coded field is the only condition left.
  Row(1).SetRow({"", "", "", ""});
  EXPECT_EQ(dlg->Manager().Row(0)->RowText(), "A79__A7901='52'");
  // RowText comes without the parentheses that GetExpression puts round a row, so they are added
  // here.
  EXPECT_EQ(Matches("(" + Row(0).RowText() + ")"), 1);
}

TEST_F(SimpleForm, DraggingAHeaderLabelResizesTheColumnOfEveryRow) {
  // Filling one row brings the next, so the loop below covers a filled row and an empty one.
  Fill({"A79__A7904", "等于", "李", ""});
  const int before = Row(1).cbExpr().x();
  dlg->ResizeColumn(0, dlg->HeaderLabel(0).width() + 30);
  for (int r = 0; r < 2; ++r) {
    EXPECT_EQ(Row(r).cbZiduan().width(), dlg->HeaderLabel(0).width());
    // The first column grew by 30, so the second starts 30 further right. The old position was
    // taken from row 1 but holds for both rows, which share their columns.
    EXPECT_EQ(Row(r).cbExpr().x(), before + 30);
    EXPECT_EQ(Row(r).cbOption2().x(), dlg->HeaderLabel(3).x());
  }
  EXPECT_EQ(dlg->Panel1().width(), dlg->HeaderLabel(3).x() + dlg->HeaderLabel(3).width() + 1);
}

}  // namespace
