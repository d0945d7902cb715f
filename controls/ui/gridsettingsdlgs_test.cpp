// The settings dialogs of the grid over the sample person's family.
#include "controls/ui/gridsettingsdlgs.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTreeWidget>

#include "base/inifile.h"
#include "base/testdialogs.h"
#include "controls/ui/griddialogs_test_support.h"
#include "controls/ui/pickers.h"
#include "controls/ui/sampletree_fixture.h"
#include "data/carryinfo.h"
#include "data/dictedit.h"
#include "data/dictionary.h"
#include "data/supplier.h"
#include "db/field.h"

namespace {

using namespace gui;

// Drives the grid's settings dialogs in code, without showing them: the tests fill the widgets
// through the accessors, call the methods behind the buttons and then read the outcome from the
// dataset, the carry settings, the node's view info or the table description. Questions and
// messages go to answers, which records their texts and replies with its default, and requests for
// an expression go to gridDialogs, so no test waits for a user. The clerk's test builds its own
// tree because it needs a different logon.
class Settings : public sample_test::SampleTree {
 protected:
  Settings() { answers.DefaultAnswer = true; }
  TDataSet& Family() { return *family->GetDataSet(); }
  // Gives the text of what f raised, or an empty string when f returned normally, so comparing
  // with an expected message also fails when nothing was raised.
  std::string Raised(const std::function<void()>& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  }
  TRecordedDialogs answers;
  grid_test::TAskedGridDialogs gridDialogs;
};

TEST_F(Settings, VisibleAndLockedFields) {
  TDBFldViewDlg view;
  view.SetDataSet(&Family());
  ASSERT_EQ(view.CheckListBox1().count(), Family().FieldCount());
  view.SelectAll();
  // The list rows follow the field order: unchecking row 3 must hide Fields()[3] and leave its
  // neighbour, Fields()[4], visible.
  view.CheckListBox1().item(3)->setCheckState(Qt::Unchecked);
  view.Confirm();
  EXPECT_FALSE(Family().Fields()[3]->Visible());
  EXPECT_TRUE(Family().Fields()[4]->Visible());
  EXPECT_EQ(view.result(), QDialog::Accepted);

  TDBFldLockDlg lock;
  lock.SetDataSet(&Family());
  lock.SetLockedFieldNames("A79__A7904;A79__A7907");
  EXPECT_EQ(lock.CheckListBox1().item(3)->checkState(), Qt::Checked);
  EXPECT_EQ(lock.CheckListBox1().item(2)->checkState(), Qt::Unchecked);
  // Inverting twice restores the first checks, so Confirm has to rebuild the same text, with the
  // same order and separator, from the boxes alone.
  lock.Invert();
  lock.Invert();
  lock.Confirm();
  EXPECT_EQ(lock.LockedFieldNames(), "A79__A7904;A79__A7907");
  // Unchecking every field gives an empty list, which unlocks all columns.
  for (int i = 0; i < lock.CheckListBox1().count(); ++i) lock.CheckListBox1().item(i)->setCheckState(Qt::Unchecked);
  lock.Confirm();
  EXPECT_EQ(lock.LockedFieldNames(), "");
}

TEST_F(Settings, TheCheckBoxGridNamesItsColumnsLoosely) {
  TCheckStringGrid g;
  g.setColumnCount(4);
  g.setRowCount(3);
  // A comma followed by a blank counts as one separation: the text names columns 0 and 2, and
  // column 1 gets no box.
  g.SetChecksCol("0, 2");
  ASSERT_NE(g.cellWidget(1, 0), nullptr);
  ASSERT_NE(g.cellWidget(1, 2), nullptr);
  EXPECT_EQ(g.cellWidget(1, 1), nullptr);
  // GetCheckBox takes column before row, while Qt's cellWidget takes row before column. This is
  // the box of cellWidget(1, 2), and its object name also puts the column first.
  EXPECT_EQ(g.GetCheckBox(2, 1)->objectName(), "Check21");
  g.SetChecksCol("0,2");
  EXPECT_EQ(g.ChecksCol(), "0,2");
  EXPECT_NE(g.cellWidget(0, 2), nullptr);
  // A text naming no column frees the boxes and keeps the old text.
  g.SetChecksCol("x");
  EXPECT_EQ(g.ChecksCol(), "0,2");
  EXPECT_EQ(g.cellWidget(0, 2), nullptr);
  // A box of the current row changes and tells; of another row it only moves there.
  g.SetChecksCol("1");
  std::vector<std::tuple<int, int, bool>> clicks;
  g.OnCheckBoxClick = [&](int c, int r, bool on) { clicks.emplace_back(c, r, on); };
  g.setCurrentCell(0, 0);
  // Row 0 is current, so this click leaves the box unchecked and makes row 2 current. The second
  // click finds its row current and checks the box, which leaves a single entry, {1, 2, true}, in
  // clicks.
  g.GetCheckBox(1, 2)->click();
  EXPECT_FALSE(g.Checked(1, 2));
  EXPECT_EQ(g.currentRow(), 2);
  g.GetCheckBox(1, 2)->click();
  EXPECT_TRUE(g.Checked(1, 2));
  EXPECT_EQ(clicks, (std::vector<std::tuple<int, int, bool>>{{1, 2, true}}));
}

TEST_F(Settings, CarryOverAnEmptyStepIsZeroAndEveryUserNeedsTheSupervisor) {
  TDBFldCarryDlg dlg;
  dlg.SetClientDS(family);
  TCheckStringGrid& g = dlg.CheckStringGrid1();
  ASSERT_EQ(g.rowCount(), 7);
  EXPECT_EQ(g.item(1, 1)->text(), "序号");
  // Column 0 holds the carry boxes, column 2 the count-up boxes and column 3 the step. This row
  // counts up before the test changes anything.
  EXPECT_TRUE(g.Checked(2, 1));
  g.SetChecked(0, 5, true);
  // An emptied step is no input error: Apply takes it as 0 and still stores the field as carried.
  g.item(5, 3)->setText("");
  dlg.Apply(false);
  TRecordCarryInfo* info = GetSupplyer().GetCarryInfo(Family());
  EXPECT_TRUE(info->IsCarried("A79__A7911"));
  EXPECT_EQ(info->GetStep("A79__A7911"), 0);
  // Row 5 was checked above, so inverting clears its carry box; SelectAll then checks the column
  // whatever state the rows were in.
  dlg.Invert();
  EXPECT_FALSE(g.Checked(0, 5));
  dlg.SelectAll();
  EXPECT_TRUE(g.Checked(0, 0));
}

class ClerkSettings : public sample_test::SampleFolder {};

TEST_F(ClerkSettings, AnOrdinaryUsersPermanentSaveIsRefusedAndChangesNothing) {
  StartSupplier("clerk", "Clerk2026");
  TIniFile ini(dir + "PERSONCFG.INI", DefaultFileEnv());
  TRootDB db;
  db.SetDBName(ini.ReadString("CONFIG", "DBID", ""));
  db.Open();
  TClientDS* family = db.Root()->FindByAlias("家庭成员及社会关系");
  TDBFldCarryDlg dlg;
  dlg.SetClientDS(family);
  dlg.CheckStringGrid1().SetChecked(0, 5, true);
  try {
    dlg.Apply(true);
    // Reached only when Apply returns normally, so a permanent save accepted from an ordinary user
    // fails the test.
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "超级用户使用的功能，一般用户不能使用");
  }
  // The carry box of row 5 was checked, yet the field is not carried: a refused store must leave
  // the dataset's current settings as they were, not just skip the permanent copy.
  EXPECT_FALSE(GetSupplyer().GetCarryInfo(*family->GetDataSet())->IsCarried("A79__A7911"));
  db.Close();
}

TEST_F(Settings, TheUsersOwnFilters) {
  TCustomLocalFilterForm form(gridDialogs, answers);
  form.SetClientDS(family);
  EXPECT_EQ(form.ListView1().topLevelItemCount(), 0);
  form.Edit1().setText("x");
  // A lone field gives its value, not true or false. The name is filled in here, so the expression
  // is the only thing to object to; the next case turns this round with a valid expression and no
  // name.
  form.Memo1().setPlainText("A79__A7904");
  EXPECT_EQ(Raised([&] { form.Add(); }), "过滤器表达式结果必须为逻辑型");
  form.Edit1().setText("");
  form.Memo1().setPlainText("A79__A7911='13'");
  EXPECT_EQ(Raised([&] { form.Add(); }), "请给出过滤器名字");
  // Two with one name are both kept; line breaks become blanks.
  form.Edit1().setText("群众");
  form.Add();
  form.Memo1().setPlainText("A79__A7911='13'\n.AND. A79__A7900>1");
  form.Add();
  ASSERT_EQ(form.ListView1().topLevelItemCount(), 2);
  // The line break turns into exactly one blank, so .AND. stays apart from the quoted value before
  // it.
  EXPECT_EQ(form.ListView1().topLevelItem(1)->text(1), "A79__A7911='13' .AND. A79__A7900>1");
  form.TakeRow(0);
  EXPECT_EQ(form.Memo1().toPlainText(), "A79__A7911='13'");
  // The assistor settings rewrite the entry.
  form.OpenAssistorSettings = [](TCustomExpression& e) {
    // Only constants get a name. In the stored expression that name then stands between question
    // marks, which the search below looks for.
    for (int i = 0; i < e.ParamCount(); ++i)
      if (e.GetParam(i).Kind == pkConstant) e.GetParam(i).Name = "文本输入-面貌-";
  };
  form.ListView1().setCurrentItem(form.ListView1().topLevelItem(0));
  form.AssistSelected();
  TFixedFilter f;
  // Read from the node's view info rather than from the list, to prove that the change reached the
  // stored filter.
  family->GetViewInfo().GetLocalFilter(0, f);
  EXPECT_NE(f.Expression.find("?文本输入-面貌-?"), std::string::npos) << f.Expression;
  // Deleting asks with the name and text; No keeps it.
  answers.DefaultAnswer = false;
  form.DeleteSelected();
  EXPECT_EQ(family->GetViewInfo().GetLocalFilterCount(), 2);
  ASSERT_FALSE(answers.Texts().empty());
  // rfind from position 0 compares only the beginning. The expression that follows is left open
  // because the assistor step has rewritten it.
  EXPECT_EQ(answers.Texts().back().rfind("确认删除这个固定过滤器吗？\r\n名称：群众\r\n表达式：", 0), 0u);
  answers.DefaultAnswer = true;
  form.DeleteSelected();
  EXPECT_EQ(family->GetViewInfo().GetLocalFilterCount(), 1);
  form.ClearAll();
  EXPECT_EQ(answers.Texts().back(), "确认删除所有固定过滤器吗？");
  EXPECT_EQ(family->GetViewInfo().GetLocalFilterCount(), 0);
  EXPECT_EQ(form.ListView1().topLevelItemCount(), 0);
}

// "...": the memo's text goes to the expression dialog given; a cancel keeps it.
TEST_F(Settings, TheFiltersExpressionIsAskedOfTheGivenDialogs) {
  TCustomLocalFilterForm form(gridDialogs, answers);
  form.SetClientDS(family);
  form.Memo1().setPlainText("A79__A7911='13'");
  // Answer is not set yet, which the test dialogs treat as a cancel.
  form.EditExpression();
  EXPECT_EQ(form.Memo1().toPlainText(), "A79__A7911='13'");
  gridDialogs.Answer = "A79__A7900 >= 2";
  form.EditExpression();
  EXPECT_EQ(form.Memo1().toPlainText(), "A79__A7900 >= 2");
  ASSERT_EQ(gridDialogs.Asked.size(), 2u);
  for (const grid_test::TAskedGridDialogs::TAsked& asked : gridDialogs.Asked) {
    EXPECT_EQ(asked.Parent, &form);
    EXPECT_EQ(asked.Node, family);
    EXPECT_EQ(asked.Types, ExprTypeBit(evtLogical));
    // Both requests carry the old text: the cancel left the memo alone, and the second request was
    // recorded before its answer replaced the text.
    EXPECT_EQ(asked.Text, "A79__A7911='13'");
    EXPECT_EQ(asked.Supplier, nullptr);
  }
}

TEST_F(Settings, AnIndexOverOneFieldIsNamedAfterIt) {
  TKXEditDataSetInfo info(&DataSetInfoList().InfoByName("A79"));
  const int before = info.Indexes().GetCount();
  TGetIndexInfoDlg dlg;
  dlg.SetEditDataSetInfo(&info);
  EXPECT_EQ(dlg.IndexFieldList().count(), 0);
  ASSERT_EQ(dlg.FromFieldList().count(), 7);
  EXPECT_EQ(dlg.FromFieldList().currentRow(), 0);
  EXPECT_EQ(Raised([&] { dlg.Confirm(); }), "请选择索引字段");
  dlg.FromFieldList().setCurrentRow(3);
  dlg.MoveTo();
  EXPECT_EQ(dlg.IndexFieldList().GetFieldName(0), "A79__A7904");
  // With a single index field the typed name is ignored, and the index takes the field's name
  // instead of OTHER.
  dlg.IndexNameEdit().setText("OTHER");
  dlg.Confirm();
  ASSERT_EQ(info.Indexes().GetCount(), before + 1);
  EXPECT_EQ(info.Indexes().Items.back().IndexName, "A79__A7904");
  EXPECT_EQ(info.Indexes().Items.back().IndexFields, "A79__A7904");
  // Two fields need a name.
  TGetIndexInfoDlg two;
  two.SetEditDataSetInfo(&info);
  two.FromFieldList().setCurrentRow(2);
  two.MoveTo();
  two.FromFieldList().setCurrentRow(3);
  two.MoveTo();
  EXPECT_EQ(Raised([&] { two.Confirm(); }), "请输入索引名称");
  // Two of the seven fields have moved over, leaving five. Moving one back gives one index field
  // and six to choose from.
  two.IndexFieldList().setCurrentRow(0);
  two.MoveBack();
  EXPECT_EQ(two.IndexFieldList().count(), 1);
  EXPECT_EQ(two.FromFieldList().count(), 6);
}

TEST_F(Settings, ChoosingAnIndexNeedsAChoice) {
  TSetIndexDlg dlg(answers);
  // The box has no table description yet, so nothing can be chosen, and the refusal arrives as a
  // message rather than an exception.
  EXPECT_FALSE(dlg.Confirm());
  EXPECT_EQ(answers.Texts(), (std::vector<std::string>{"在列表中选择索引"}));
  dlg.SetDataSetInfo(&DataSetInfoList().InfoByName("A79"));
  ASSERT_GT(dlg.IndexBox().count(), 0);
  dlg.IndexBox().setCurrentIndex(0);
  EXPECT_TRUE(dlg.Confirm());
}

}  // namespace
