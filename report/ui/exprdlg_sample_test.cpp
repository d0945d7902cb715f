// The expression dialog's simple form, references and history over the sample person.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <cstdlib>
#include <optional>

#include "base/inifile.h"
#include "base/testdialogs.h"
#include "controls/ui/pickers.h"
#include "controls/ui/referdlgs.h"
#include "controls/ui/simpleexprdlg.h"
#include "data/dbtree.h"
#include "data/dbtreeexpr.h"
#include "expr/exprhistory.h"
#include "gui/testsupport.h"
#include "report/ui/exprdlg.h"
#include "controls/ui/sampletree_fixture.h"
#include "data/suppliertest_support.h"
#include "base/fileenv.h"

namespace {

using namespace gui;

// The text a 介于 (between) row gives: the bounds 1950/01/01 and 1970/12/31 become #1950-01-01 and
// #1970-12-31, joined by .AND. inside one pair of parentheses. The tests compare it exactly and
// also read it back into the same row.
constexpr const char* kBetween = "(A79__A7907>=#1950-01-01 .AND. A79__A7907<=#1970-12-31)";

// Binds a fresh dialog to the family node for each test. Modal forms are answered by handlers that
// have to be queued before the call that opens them.
class SampleExprDialog : public sample_test::SampleTree {
 protected:
  void SetUp() override {
    SampleTree::SetUp();
    // An explicit history folder keeps these tests out of the user's own settings folder.
    dlg = std::make_unique<TGetExprDlg>(boxes, DefaultFileEnv(), nullptr, nullptr, dir + "history/");
    dlg->SetClientDS(family);
  }
  void TearDown() override {
    // The dialog goes before the tree because it keeps a plain pointer to one of the tree's nodes.
    dlg.reset();
    SampleTree::TearDown();
  }
  std::string Memo() const { return dlg->ExprEdit().toPlainText().toStdString(); }
  void SelectField(const std::string& names) {
    dlg->FieldList().clearSelection();
    dlg->FieldList().SetSelectedFieldNames(names);
    // Selecting from code is not a click, so the step that updates the reference buttons is run by
    // hand.
    dlg->FieldsClicked();
  }
  // Answers the next simple form: fills its last row with row (when given) and ends it
  // with result.
  static void AnswerSimple(int result, std::vector<TSimpleCondRow>* seen = nullptr,
                           std::optional<TSimpleCondRow> row = std::nullopt) {
    // The lambda copies its captures because it runs after this function has returned. Only the
    // pointer seen is copied, so the caller's vector must live until the form has closed.
    test::OnNextModal([=](QWidget* w) {
      auto* simple = dynamic_cast<TSimpleExprDlg*>(w);
      ASSERT_NE(simple, nullptr);
      TCM& cm = simple->Manager();
      // The last row is the blank one for a new condition and is left out: with one condition
      // Count() is 2 and one row is recorded.
      if (seen)
        for (int i = 0; i + 1 < cm.Count(); ++i) seen->push_back(cm.Row(i)->Row());
      if (row) cm.Row(cm.Count() - 1)->SetRow(*row);
      if (result == QDialog::Accepted) simple->Confirm();
      else if (result == TSimpleExprDlg::SwitchBack) simple->SwitchToFull();
      else simple->reject();
    });
  }

  // The dialog holds a reference to these boxes, so they are declared before it and destroyed
  // after it.
  TRecordedDialogs boxes;
  std::unique_ptr<TGetExprDlg> dlg;
};

TEST_F(SampleExprDialog, AConditionOpensTheSimpleFormAtOnceAndItsOkClosesBoth) {
  dlg->ResultTypes = ExprTypeBit(evtLogical);
  // Queued first, since exec() does not return until both dialogs are closed.
  AnswerSimple(QDialog::Accepted, nullptr, TSimpleCondRow{"A79__A7907", "介于", "1950/01/01", "1970/12/31"});
  EXPECT_EQ(dlg->exec(), QDialog::Accepted);
  EXPECT_EQ(dlg->GetExpression(), kBetween);
  // It went into the history.
  TClientDSExprHis history(dir + "history/", DefaultFileEnv());
  // A second history object reads the same folder, so the check covers what was stored and not the
  // dialog's own memory.
  history.Load();
  ASSERT_EQ(history.GetCount(), 1);
  EXPECT_EQ(history.GetItem(0), kBetween);
}

TEST_F(SampleExprDialog, CancellingTheAutomaticSimpleFormCancelsTheDialog) {
  dlg->ResultTypes = ExprTypeBit(evtLogical);
  AnswerSimple(QDialog::Rejected);
  EXPECT_EQ(dlg->exec(), QDialog::Rejected);
}

TEST_F(SampleExprDialog, SwitchingToTheSimpleFormAndBackKeepsTheRows) {
  dlg->SetExpression(kBetween);
  std::vector<TSimpleCondRow> seen;
  AnswerSimple(TSimpleExprDlg::SwitchBack, &seen);
  // True means that the text could be shown as a simple condition, not that the form was accepted;
  // the cancelled form below returns true as well.
  EXPECT_TRUE(dlg->SwitchToSimple());
  EXPECT_EQ(seen, (std::vector<TSimpleCondRow>{{"A79__A7907", "介于", "1950/01/01", "1970/12/31"}}));
  EXPECT_EQ(Memo(), kBetween);
  // A cancelled simple form opened by hand leaves the full dialog as it was.
  dlg->show();
  AnswerSimple(QDialog::Rejected);
  EXPECT_TRUE(dlg->SwitchToSimple());
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_EQ(Memo(), kBetween);
  // A text with a function is no simple condition: nothing opens.
  dlg->SetExpression("年(A79__A7907)>1950");
  EXPECT_FALSE(dlg->SwitchToSimple());
  EXPECT_EQ(Memo(), "年(A79__A7907)>1950");
  dlg->SetExpression("A79__A7907>");
  // An incomplete comparison raises the parse error, whereas a valid text that is merely not
  // simple returns false.
  EXPECT_THROW(dlg->SwitchToSimple(), std::exception);
}

TEST_F(SampleExprDialog, AReferencedValueIsInsertedAsAConditionThatParses) {
  SelectField("A79__A7904");
  EXPECT_FALSE(dlg->ReferValueButton().isEnabled());
  EXPECT_FALSE(dlg->ReferFieldButton().isEnabled());
  SelectField("A79__A0100");
  // The buttons follow the selected field: both were disabled for A79__A7904 and are enabled for
  // A79__A0100.
  ASSERT_TRUE(dlg->ReferValueButton().isEnabled());
  EXPECT_TRUE(dlg->ReferFieldButton().isEnabled());
  test::OnNextModal([](QWidget* w) {
    auto* rows = dynamic_cast<TShowDataSetDlg*>(w);
    ASSERT_NE(rows, nullptr);
    // Accepting without picking a row takes the current one, whose key 0001 appears in the
    // inserted condition.
    rows->accept();
  });
  dlg->ReferValue();
  EXPECT_EQ(Memo(), "A79__A0100='0001'");
  TClientDSExpression e(family);
  EXPECT_NO_THROW(e.SetText(Memo()));

  // A field through the reference, with a date picked from the referenced row.
  dlg->SetExpression("");
  test::OnNextModal([](QWidget* w) {
    auto* path = dynamic_cast<TGetReferExprDlg*>(w);
    ASSERT_NE(path, nullptr);
    path->AddStep("A01__A0111");
    path->ComboBox1().setCurrentIndex(5);  // "<="
    // CompareChosen opens the row list while this handler is still running, so the answer for that
    // inner dialog has to be queued from here.
    test::OnNextModal([](QWidget* rows) { static_cast<QDialog*>(rows)->accept(); });
    path->CompareChosen();
    path->Confirm();
  });
  dlg->ReferField();
  // Only the start is compared, because the date after # comes from the referenced row. The
  // referring field stands in braces, then ~ and the field reached.
  EXPECT_EQ(Memo().rfind("{A79__A0100}~A01__A0111<=#", 0), 0u) << Memo();
  EXPECT_NO_THROW(e.SetText(Memo()));
}

TEST_F(SampleExprDialog, AChosenReferenceSelectsItsReferringFields) {
  test::OnNextModal([](QWidget* w) {
    auto* d = dynamic_cast<TShowReferInfoDlg*>(w);
    ASSERT_NE(d, nullptr);
    d->ReferInfoView().setCurrentItem(d->ReferInfoView().topLevelItem(0));
    d->Confirm();
  });
  dlg->ReferInfo();
  EXPECT_EQ(dlg->FieldList().GetSelectedFieldNames(), "A79__A0100");
  EXPECT_TRUE(dlg->ReferFieldButton().isEnabled());
}

TEST(ExprDialogHistory, LivesInTheUsersOwnFolderByDefault) {
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // The value is copied because the pointer from getenv may become invalid once setenv changes the
  // variable. Whether it was null decides between restoring and unsetting.
  const std::string saved = old ? old : "";
  ::setenv("XDG_CONFIG_HOME", "/tmp/someone", 1);
  {
    TRecordedDialogs boxes;
    TGetExprDlg dlg(boxes, DefaultFileEnv());
    EXPECT_EQ(dlg.HistoryFolder(), "/tmp/someone/personnel/");
  }
  if (old) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
