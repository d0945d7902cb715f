// The reference viewers and the reference path builder over the sample dictionary: the
// family table refers to the person (A79__A0100 -> A01__A0100).
#include "controls/ui/referdlgs.h"

#include <gtest/gtest.h>

#include <map>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

#include "base/inifile.h"
#include "controls/ui/dbgrid.h"
#include "controls/ui/pickers.h"
#include "data/dbtree.h"
#include "data/dbtreeexpr.h"
#include "gui/testsupport.h"
#include "controls/ui/sampletree_fixture.h"

namespace {

using namespace gui;

class ReferDialogs : public sample_test::SampleTree {
 protected:
  TKXDataSetInfo& Info(const char* table) { return DataSetInfoList().InfoByName(table); }
  // Answers the next row viewer by taking its current row (or cancelling).
  static void TakeRow(bool take) {
    test::OnNextModal([take](QWidget* w) {
      auto* rows = dynamic_cast<TShowDataSetDlg*>(w);
      ASSERT_NE(rows, nullptr);
      EXPECT_TRUE(rows->windowState() & Qt::WindowMaximized);
      if (take) rows->accept();
      else rows->reject();
    });
  }
};

TEST_F(ReferDialogs, APathThroughAReferenceEndsInOneFieldAndMayCompareAPickedValue) {
  TGetReferExprDlg dlg(dialogs);
  dlg.SetStart("A79__A0100");
  EXPECT_EQ(dlg.Label3().text(), "基本情况");
  EXPECT_TRUE(dlg.ReferList().isEnabled());
  EXPECT_FALSE(dlg.SpeedButton1().isEnabled());
  TKXInfoFieldListBox& fields = dlg.FieldList();
  for (int i = 0; i < fields.count(); ++i)
    if (fields.GetFieldName(i) == "A01__A0101") fields.setCurrentRow(i);
  dlg.FieldDoubleClicked();
  EXPECT_EQ(dlg.PathText(), "{A79__A0100}~A01__A0101");
  EXPECT_EQ(dlg.Label3().text(), "无");  // a name refers to nothing further
  EXPECT_TRUE(dlg.SpeedButton1().isEnabled());
  ASSERT_TRUE(dlg.ComboBox1().isEnabled());

  dlg.ComboBox1().setCurrentIndex(0);  // "="
  TakeRow(true);
  dlg.CompareChosen();
  EXPECT_EQ(dlg.PathText(), "{A79__A0100}~A01__A0101='李文博'");
  EXPECT_EQ(dlg.Button3().text(), "'李文博'");
  // Stepping back forgets the value.
  dlg.StepBack();
  EXPECT_EQ(dlg.PathText(), "A79__A0100");
  EXPECT_EQ(dlg.Button3().text(), "引用值");
  EXPECT_FALSE(dlg.SpeedButton1().isEnabled());
}

TEST_F(ReferDialogs, ADateValueThroughAReferenceGivesAConditionThatParses) {
  TGetReferExprDlg dlg(dialogs);
  dlg.SetStart("A79__A0100");
  dlg.AddStep("A01__A0111");
  dlg.ComboBox1().setCurrentIndex(4);  // ">="
  TakeRow(true);
  dlg.CompareChosen();
  const std::string path = dlg.PathText();
  EXPECT_EQ(path.rfind("{A79__A0100}~A01__A0111>=#", 0), 0u) << path;
  EXPECT_EQ(path.size(), std::string("{A79__A0100}~A01__A0111>=#1990-01-01").size()) << path;
  TClientDSExpression e(family);
  EXPECT_NO_THROW(e.SetText(path));
  EXPECT_EQ(e.GetResultType(), evtLogical);
}

TEST_F(ReferDialogs, OkWantsASingleFieldAndCancelGivesNothing) {
  TGetReferExprDlg dlg(dialogs);
  dlg.SetStart("A79__A0100;A79__A7900");
  EXPECT_EQ(dlg.Label3().text(), "无");
  EXPECT_FALSE(dlg.ComboBox1().isEnabled());
  EXPECT_FALSE(dlg.ReferList().isEnabled());
  try {
    dlg.Confirm();
    ADD_FAILURE() << "closed";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "最后的必须为单个字段");
  }
  // The row viewer cancelled: no value is taken.
  dlg.SetStart("A79__A7904");
  dlg.ComboBox1().setCurrentIndex(0);
  TakeRow(false);
  dlg.CompareChosen();
  EXPECT_EQ(dlg.PathText(), "A79__A7904");
  test::OnNextModal([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
  EXPECT_EQ(SelectReferExpr("A79__A0100", dialogs), "");
}

TEST_F(ReferDialogs, TheReferenceListAnswersTheChosenIndexOrNone) {
  test::OnNextModal([](QWidget* w) {
    auto* d = dynamic_cast<TShowReferInfoDlg*>(w);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Label1().text(), "家庭成员及社会关系");
    ASSERT_EQ(d->ReferInfoView().topLevelItemCount(), 1);
    d->Confirm();  // nothing selected: Cancel
  });
  EXPECT_EQ(SelectReferInfo(&Info("A79")), -1);
  test::OnNextModal([](QWidget* w) {
    auto* d = dynamic_cast<TShowReferInfoDlg*>(w);
    ASSERT_NE(d, nullptr);
    d->ReferInfoView().setCurrentItem(d->ReferInfoView().topLevelItem(0));
    d->Confirm();
  });
  EXPECT_EQ(SelectReferInfo(&Info("A79")), 0);
  test::OnNextModal([](QWidget* w) {
    auto* d = dynamic_cast<TShowReferInfoDlg*>(w);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Label1().text(), "");
    d->Confirm();
  });
  EXPECT_EQ(SelectReferInfo(nullptr), -1);
}

TEST_F(ReferDialogs, TheRowViewerLocksTheNamedColumnsAtTheLeft) {
  auto a79 = Info("A79").OpenDataSet("");
  a79->Open();
  test::OnNextModal([this](QWidget* w) {
    auto* d = dynamic_cast<TShowDataSetDlg*>(w);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(&d->DSGrid().MessageBoxes(), &dialogs);  // the grid says and asks through the boxes given
    EXPECT_TRUE(d->DSGrid().Locked());
    EXPECT_EQ(d->DSGrid().LockedFieldNames(), "A79__A7904");
    EXPECT_EQ(d->GridLabel().text(), "家庭成员");
    d->accept();
  });
  EXPECT_EQ(ShowDataSetContent(*a79, "家庭成员", "A79__A7904", dialogs), QDialog::Accepted);
  EXPECT_TRUE(a79->Active());  // the dataset is the caller's
}

TEST_F(ReferDialogs, TheRowViewerColoursItsTitlesByTheKindOfEachField) {
  auto a79 = Info("A79").OpenDataSet("");
  a79->Open();
  test::OnNextModal([](QWidget* w) {
    auto* d = dynamic_cast<TShowDataSetDlg*>(w);
    ASSERT_NE(d, nullptr);
    TKXDBGrid& grid = d->DSGrid();
    std::map<std::string, const TKXColumn*> columns;
    for (int i = 0; i < grid.Columns().Count(); ++i)
      if (grid.Columns()[i]->Field()) columns[grid.Columns()[i]->Field()->FieldName()] = grid.Columns()[i];
    // the person the member belongs to refers to the persons' table; the birth date is a date
    ASSERT_TRUE(columns.count("A79__A0100") && columns.count("A79__A7907"));
    EXPECT_EQ(columns["A79__A0100"]->ShowKind(), 6);
    EXPECT_EQ(columns["A79__A0100"]->ReferTable, "A01");
    EXPECT_EQ(columns["A79__A7907"]->ShowKind(), 7);
    EXPECT_EQ(columns["A79__A7907"]->Title().Font().Color, grid.TitleColor(7));
    d->reject();
  });
  ShowDataSetContent(*a79, "家庭成员", "", dialogs);
}

// An expression error's byte offset is one of the stored (GBK) text; the caret counts the
// memo's characters.
TEST(ExprMemo, TheCaretGoesWhereTheStoredTextWentWrong) {
  struct Case {
    const char* text;
    int errorPos;
    int caret;
  } cases[] = {
      {"A0101 = ", 6, 6},
      {"姓名 = '张'", 5, 3},          // two bytes per Chinese character
      {"\U0001F600 + 1", 4, 2},     // a character beyond the basic plane: four bytes, two units
      {"长度", 99, 2},               // past the end: at the end
      {"", 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    QPlainTextEdit memo;
    memo.setPlainText(QString::fromUtf8(c.text));
    gui::PlaceCaretAtError(memo, c.errorPos);
    EXPECT_EQ(memo.textCursor().position(), c.caret);
  }
}

// Text goes in after the selection; the caret lands at the offset from its end.
TEST(ExprMemo, InsertedTextKeepsTheSelectionAndPlacesTheCaret) {
  QPlainTextEdit memo;
  memo.setPlainText(QStringLiteral("A = 1"));
  QTextCursor c = memo.textCursor();
  c.setPosition(0);
  c.setPosition(1, QTextCursor::KeepAnchor);
  memo.setTextCursor(c);
  gui::InsertExprText(memo, "长度()", -1);
  EXPECT_EQ(memo.toPlainText(), QStringLiteral("A长度() = 1"));
  EXPECT_EQ(memo.textCursor().position(), 4);
  gui::InsertExprText(memo, "");
  EXPECT_EQ(memo.toPlainText(), QStringLiteral("A长度() = 1"));
}

}  // namespace
