/*
 * Tests the full expression dialog over a small database tree, calling its commands directly
 * instead of clicking the controls. Texts go in through SetExpression, a command acts on the memo,
 * and the results are read from the memo, the caret, the recorded messages or the files written.
 * The fixture binds the dialog to the tree's root and gives it a temporary history folder, which
 * one test also reads through a separate history object. Most checks are tables of cases run on
 * one dialog, so each round first resets the state that the previous one left.
 */
#include "report/ui/exprdlg.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <filesystem>

#include "base/fileenv.h"
#include "base/scoped_tmpdir.h"
#include "base/testdialogs.h"
#include "base/textcodec.h"
#include "controls/ui/mdtree.h"
#include "controls/ui/pickers.h"
#include "controls/ui/popuplistbox.h"
#include "data/dbtree_test_fixture.h"
#include "expr/exprhistory.h"

namespace {

using namespace gui;

// The dialog points into the tree and the tree comes from the base fixture, so TearDown releases
// them in that order: dialog, tree, base.
class ExprDialog : public tree_test::TreeFolder {
 protected:
  void SetUp() override {
    TreeFolder::SetUp();
    db = OpenTree("P1");
    dlg = std::make_unique<TGetExprDlg>(messages, DefaultFileEnv(), nullptr, &Sup(), history.Dir());
    dlg->SetClientDS(db->Root());
  }
  void TearDown() override {
    dlg.reset();
    db.reset();
    TreeFolder::TearDown();
  }
  std::string Memo() const { return dlg->ExprEdit().toPlainText().toStdString(); }
  // Changes the selection without running FieldsClicked; the double-click command used by these
  // tests needs no more than the selection.
  void SelectField(const std::string& name) {
    TKXFieldListBox& list = dlg->FieldList();
    list.clearSelection();
    list.SetSelectedFieldNames(name);
  }

  // Declared ahead of the dialog, so the folder still exists for as long as the dialog may write
  // its history.
  ScopedTmpDir history{"exprdlg"};
  TRecordedDialogs messages;
  std::unique_ptr<TRootDB> db;
  std::unique_ptr<TGetExprDlg> dlg;
};

TEST_F(ExprDialog, TheDisplayFormatTravelsAfterThreeMarks) {
  struct Case {
    const char* text;
    const char* memo;
    const char* format;
  } cases[] = {
      {"A01__AGE*2!!!%.2f", "A01__AGE*2", "%.2f"},
      {"A01__AGE", "A01__AGE", ""},
      {"a!!!b!!!c", "a", "b!!!c"},
      {"!!!%d", "", "%d"},
  };
  // Only the first "!!!" splits: "a!!!b!!!c" gives the memo a and the format b!!!c. Joining them
  // gives the original text back, and an empty format adds no marks.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    dlg->SetExpression(c.text);
    EXPECT_EQ(Memo(), c.memo);
    EXPECT_EQ(dlg->FormatBox().currentText().toStdString(), c.format);
    EXPECT_EQ(dlg->GetExpression(), c.text);
  }
}

TEST_F(ExprDialog, PicksInsertAtTheCaret) {
  struct Case {
    const char* what;
    std::function<void()> pick;
    std::string memo;
    // For a function this is 1: after "x" and the name comes "()", and the caret stands before the
    // closing parenthesis, ready for the argument.
    int caretFromEnd;  // where the caret ends, counted back from the end
  } cases[] = {
      {"a function, the caret inside its parentheses", [&] { dlg->FunctionChosen(0); },
       "x" + dlg->FunList().itemText(0).toStdString() + "()", 1},
      {"an operator", [&] { dlg->OperatorChosen(0); }, "x" + dlg->OptList().itemText(0).toStdString(), 0},
      {"a constant", [&] { dlg->ConstantChosen(0); }, "x&&DATE", 0},
      {"the second user variable", [&] { dlg->UserVarChosen(1); }, "x&^2", 0},
      {"a field of the bound node, bare", [&] {
         SelectField("A01__AGE");
         dlg->FieldsDoubleClicked();
       },
       "xA01__AGE", 0},
      {"a field of a detail node, with the node's alias", [&] {
         // Choosing a node other than the bound one is what makes the inserted field carry the
         // prefix [A05.-1].
         dlg->TreeView().SelectClientDS(db->Root()->FindByAlias("A05"));
         SelectField("A05__SCHOOL");
         dlg->FieldsDoubleClicked();
       },
       "x[A05.-1]A05__SCHOOL", 0},
      {"two fields", [&] {
         SelectField("A01__A0101;A01__AGE");
         dlg->FieldsDoubleClicked();
       },
       "xA01__A0101;A01__AGE", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Returns to the bound node each round; otherwise the A05 choice would carry over and the
    // two-field case would not start from the root's fields.
    dlg->TreeView().SelectClientDS(db->Root());
    dlg->SetExpression("x");
    QTextCursor cur = dlg->ExprEdit().textCursor();
    cur.setPosition(0);
    cur.setPosition(1, QTextCursor::KeepAnchor);  // a selection collapses to its end
    dlg->ExprEdit().setTextCursor(cur);
    c.pick();
    EXPECT_EQ(Memo(), c.memo);
    // The length is taken from the QString because the caret counts UTF-16 units; a Chinese
    // character counts as 1 here but as 3 bytes in the std::string.
    EXPECT_EQ(dlg->ExprEdit().textCursor().position(),
              static_cast<int>(QString::fromStdString(c.memo).size()) - c.caretFromEnd);
    EXPECT_FALSE(dlg->ExprEdit().textCursor().hasSelection());
  }
}

TEST_F(ExprDialog, OkChecksTheTextAndItsType) {
  struct Case {
    const char* text;
    TExprValueTypes accepted;
    bool closes;
    bool raises;
    // The caption, ": " and the text of the first message shown, or empty when no message is
    // expected.
    const char* message;
  } cases[] = {
      {"A01__AGE>20", ExprTypeBit(evtLogical), true, false, ""},
      {"A01__AGE+1", ExprTypeBit(evtLogical), false, false, "表达式输入: 表达式结果类型与希望类型不符。"},
      {"A01__AGE+1!!!%d", kExprAllResultTypes, true, false, ""},
      {"A01__AGE+(", kExprAllResultTypes, false, true, ""},
      {"NOSUCHFIELD=1", kExprAllResultTypes, false, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    messages.Clear();
    // An accepted result stays in the dialog, so without this reset the second case would still
    // see Accepted from the first.
    dlg->setResult(QDialog::Rejected);
    dlg->ResultTypes = c.accepted;
    dlg->SetExpression(c.text);
    bool closed = false;
    if (c.raises) {
      // When Confirm throws, the assignment does not happen and closed stays false, as the raising
      // cases expect.
      EXPECT_ANY_THROW(closed = dlg->Confirm());
      EXPECT_LE(dlg->ExprEdit().textCursor().position(), static_cast<int>(Memo().size()));
    } else {
      closed = dlg->Confirm();
    }
    EXPECT_EQ(closed, c.closes);
    EXPECT_EQ(dlg->result() == QDialog::Accepted, c.closes);
    const std::vector<std::string> shown = messages.CaptionedMessages(": ");
    EXPECT_EQ(shown.empty() ? std::string() : shown.front(), c.message);
  }
  // accepted texts went into the history, newest first
  TClientDSExprHis his(history.Dir(), DefaultFileEnv());
  // Of the five cases only the first and third closed the dialog. The third is the newer, so it is
  // entry 0, and it is stored with its display format.
  ASSERT_EQ(his.GetCount(), 2);
  EXPECT_EQ(his.GetItem(0), "A01__AGE+1!!!%d");
  EXPECT_EQ(his.GetItem(1), "A01__AGE>20");
  // the history puts an entry back into the memo
  dlg->SetExpression("");
  dlg->ShowHistory();
  ASSERT_NE(dlg->HistoryList(), nullptr);
  ASSERT_EQ(dlg->HistoryList()->count(), 2);
  // Row 1 is the older entry, so the check below can't pass by taking the newest one by default.
  dlg->HistoryList()->setCurrentRow(1);
  dlg->TakeHistory();
  EXPECT_EQ(Memo(), "A01__AGE>20");
  EXPECT_EQ(dlg->HistoryList(), nullptr);
}

TEST_F(ExprDialog, WithoutANodeOkRaisesAndTheErrorPutsTheCaretThere) {
  // A separate dialog that never gets a node; the fixture's own is already bound.
  TGetExprDlg unbound(messages, DefaultFileEnv(), nullptr, &Sup(), history.Dir());
  unbound.SetExpression("1");
  try {
    unbound.Confirm();
    FAIL() << "no error";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "没有数据来源");
  }
  dlg->SetExpression("1+ 中文字段名");
  EXPECT_ANY_THROW(dlg->Confirm());
  // the caret sits at the unknown name, counted in characters of the memo
  EXPECT_EQ(dlg->ExprEdit().textCursor().position(), 3);
}

TEST_F(ExprDialog, TextIsReadAndSavedAsFiles) {
  const std::string path = history.Dir() + "/a.exp";
  dlg->SetExpression("内容连接([A05]A05__SCHOOL)\n+\"甲\"");
  dlg->SaveFile(path);
  // Saving encodes the text as GBK, writes CR LF line ends and ends the last line as well.
  EXPECT_EQ(DefaultFileEnv().ReadFile(path), gbk::Encode("内容连接([A05]A05__SCHOOL)\r\n+\"甲\"\r\n"));
  dlg->SetExpression("");
  dlg->ReadFile(path);
  // Reading turns CR LF back into single line feeds but keeps the final one, so a round trip
  // leaves the memo one line end longer.
  EXPECT_EQ(Memo(), "内容连接([A05]A05__SCHOOL)\n+\"甲\"\n");
}

TEST_F(ExprDialog, BindingFillsThePickListsAndTheTree) {
  EXPECT_GT(dlg->FunList().count(), 6);
  EXPECT_EQ(dlg->UserVarList().count(), 6);
  EXPECT_EQ(dlg->ConstList().itemText(0).toStdString(), "&&DATE");
  EXPECT_EQ(dlg->TreeView().ClientDS(), db->Root());
  EXPECT_GT(dlg->FieldList().count(), 3);
  EXPECT_FALSE(dlg->ShowCodeMean());
  dlg->SetShowCodeMean(true);
  EXPECT_TRUE(dlg->CodeMeanBox().isChecked());
  dlg->SetClientDS(nullptr);
  // Unbinding empties the function list, so the functions offered depend on having a node.
  EXPECT_EQ(dlg->FunList().count(), 0);
}

}  // namespace
