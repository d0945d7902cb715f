// The column, index and record commands of the grid's operation menu, driven offscreen
// over the sample person's tree: what each item changes, what its dialog shows, and the
// refusals a person meets.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <filesystem>

#include "base/fileenv.h"
#include "base/testdialogs.h"
#include "controls/colorpalette.h"
#include "controls/spreadsheet.h"
#include "controls/ui/clientdsgrid.h"
#include "controls/ui/gridsettingsdlgs.h"
#include "controls/ui/pickers.h"
#include "controls/ui/sampletree_fixture.h"
#include "data/dbtree.h"
#include "data/supplier.h"
#include "db/field.h"
#include "gui/testsupport.h"
#include "reportkinds/ui/griddialogs.h"

namespace {

using namespace gui;

// Fixture in which each test gets a fresh palette, grid and recording dialogs over the sample
// tree. The grid's error and file questions are answered by the hooks below, so a command runs to
// its end without a person, and the tests read what was recorded.
class GridCommands : public sample_test::SampleTree {
 protected:
  // The base fixture goes first because the tests bind nodes of its tree. Colours are registered
  // before the grid is built on the palette, and both hooks are in place before any command can
  // run.
  void SetUp() override {
    SampleTree::SetUp();
    RegisterColors(palette, StandardColorDefaults());
    grid = std::make_unique<TClientDSGrid>(palette, gridDialogs, dialogs);
    grid->resize(900, 300);
    grid->ShowError = [this](const std::string& text) { errors.push_back(text); };
    // Answers with whatever `file` holds at that moment, so a test must set it before triggering a
    // command. An empty string plays the cancelled choice.
    grid->ChooseFile = [this](QWidget*, bool save, const std::string& filter, const std::string&) {
      chosen.emplace_back(save, filter);
      return file;
    };
    grid->show();
  }
  // The grid goes before the base fixture is torn down, since it is still bound to a node of that
  // tree. Removing a file that was never written is no error: `remove` then just returns false.
  void TearDown() override {
    grid.reset();
    if (!file.empty()) std::filesystem::remove(file);
    SampleTree::TearDown();
  }
  // Pending events are delivered and a repaint is forced before returning, so the tests ask for
  // columns and cell rectangles after the grid has handled its new node.
  void Bind(TClientDS* node) {
    grid->SetClientDS(node);
    QApplication::processEvents();
    grid->repaint();
  }
  // The column whose field is named, by its position in the grid.
  int ColumnOf(const std::string& field) {
    // Starts after the indicator columns, which show no field. The result is a grid position, not
    // a field index, and is -1 when no column shows the field, so callers check it or know the
    // field is shown.
    for (int x = grid->IndicatorOffset(); x < grid->ColCount(); ++x)
      if (TKXColumn* c = grid->ColumnAt(x); c && c->FieldName() == field) return x;
    return -1;
  }
  // Aims at the middle of the title cell, row 0: a cell from 100 to 180 is hit at x = 140. The
  // events go straight to the grid, and the release reports no button as still held.
  void ClickTitle(int x, Qt::MouseButton button, Qt::KeyboardModifiers keys = Qt::NoModifier) {
    const TRect r = grid->CellRect(x, 0);
    const QPoint p((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
    QMouseEvent press(QEvent::MouseButtonPress, p, grid->mapToGlobal(p), button, button, keys);
    QApplication::sendEvent(grid.get(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, p, grid->mapToGlobal(p), button, Qt::NoButton, keys);
    QApplication::sendEvent(grid.get(), &release);
  }
  // Right-clicks the field's title (the menu opens with its items) and runs the item.
  void FromTitle(const std::string& field, const std::string& item) {
    // The position is looked up on every call, so a column is found even if an earlier command
    // moved it.
    const int x = ColumnOf(field);
    ASSERT_GE(x, 0) << field;
    ClickTitle(x, Qt::RightButton);
    // The right click opened the menu as a popup. It is hidden first, and the action is then
    // triggered directly.
    grid->OperationMenu().hide();
    QAction* a = grid->MenuItem(item);
    // A failed ASSERT leaves this helper and not the calling test, so the test's later checks
    // still run and may fail as a consequence.
    ASSERT_TRUE(a && a->isVisible() && a->isEnabled()) << item;
    a->trigger();
  }
  void Trigger(const std::string& item) {
    // Item states are worked out when the menu is prepared, so this comes before the enabled
    // check. Unlike FromTitle, no title is clicked and visibility is not checked.
    grid->PrepareMenu(false, nullptr, true);
    QAction* a = grid->MenuItem(item);
    ASSERT_TRUE(a && a->isEnabled()) << item;
    a->trigger();
  }
  // Asks the supplier rather than the grid, so the tests see the index the dataset really has.
  std::string IndexFields(TClientDS* node) {
    std::string names;
    node->Supplier().GetIndexFieldNames(*node->GetDataSet(), names);
    return names;
  }

  TColorPalette palette;
  TRecordedDialogs dialogs;  // questions are answered No
  // Built from `dialogs`, so it must stay declared after it: members are constructed in the order
  // of their declaration.
  reportkinds::TReportGridDialogs gridDialogs{dialogs, DefaultFileEnv()};
  std::unique_ptr<TClientDSGrid> grid;
  std::vector<std::string> errors;
  // The path ChooseFile answers with; empty means cancelled. TearDown deletes the file it names.
  std::string file;
  // One entry per file question: whether it was for saving, and the filter offered.
  std::vector<std::pair<bool, std::string>> chosen;
};

TEST_F(GridCommands, LockingAColumnAppendsItsFieldAndUnlockingTakesItOut) {
  Bind(family);
  FromTitle("A79__A7904", "MLock");
  EXPECT_TRUE(grid->Locked());
  EXPECT_EQ(grid->LockedFieldNames(), "A79__A7904");
  FromTitle("A79__A7907", "MLock");
  EXPECT_EQ(grid->LockedFieldNames(), "A79__A7904;A79__A7907");
  // The list has to reach the node's view info as well as the grid, in the order of locking and
  // joined by semicolons.
  EXPECT_EQ(family->GetViewInfo().LockedFields, "A79__A7904;A79__A7907");
  // A locked column's item reads "取消锁定" and takes it out; the other keeps its place.
  ClickTitle(ColumnOf("A79__A7904"), Qt::RightButton);
  grid->OperationMenu().hide();
  EXPECT_EQ(grid->MenuItem("MLock")->text(), "取消锁定");
  grid->MenuItem("MLock")->trigger();
  EXPECT_EQ(grid->LockedFieldNames(), "A79__A7907");
  FromTitle("A79__A7907", "MLock");
  EXPECT_FALSE(grid->Locked());
  EXPECT_EQ(family->GetViewInfo().LockedFields, "");
}

TEST_F(GridCommands, TheWidthDialogStartsAtTheColumnsWidthAndSetsIt) {
  Bind(family);
  const int x = ColumnOf("A79__A7914");
  ASSERT_GE(x, 0);
  const int before = grid->ColumnAt(x)->Width();
  QString hint;
  int shown = 0;
  // Registered before the command, because the trigger does not return until the dialog has
  // closed. The captured values are checked afterwards, outside the callback.
  test::OnNextModal([&](QWidget* w) {
    auto* dlg = dynamic_cast<TForm_SetColumnWidth*>(w);
    ASSERT_NE(dlg, nullptr);
    shown = dlg->SpinEdit1().value();
    hint = dlg->LabelMemo().text();
    dlg->SpinEdit1().setValue(before + 40);
    test::ClickButton(w, "确定");
  });
  FromTitle("A79__A7914", "mColumnWidth");
  EXPECT_EQ(shown, before);
  // The hint depends on the font, so the expected number is measured with the grid's own metrics
  // instead of being fixed.
  const int han = grid->fontMetrics().horizontalAdvance(QStringLiteral("汉"));
  EXPECT_EQ(hint.toStdString(), "(1汉字=" + std::to_string(han) + "像素)");
  // With a starting width of 80, confirming must leave the column at 120. The column is looked up
  // again rather than kept across the command.
  EXPECT_EQ(grid->ColumnAt(ColumnOf("A79__A7914"))->Width(), before + 40);
  // Cancelled: nothing changes.
  test::OnNextModal([&](QWidget* w) { test::ClickButton(w, "取消"); });
  FromTitle("A79__A7914", "mColumnWidth");
  EXPECT_EQ(grid->ColumnAt(ColumnOf("A79__A7914"))->Width(), before + 40);
}

TEST_F(GridCommands, TitleClicksWithCtrlOrShiftSortAndRefuseFieldsThatCannotBeIndexed) {
  Bind(family);
  // A79__A0100, the field linking the detail to its master, stays in front of whatever the clicks
  // choose.
  ClickTitle(ColumnOf("A79__A7907"), Qt::LeftButton, Qt::ControlModifier);
  EXPECT_EQ(IndexFields(family), "A79__A0100;A79__A7907");
  ClickTitle(ColumnOf("A79__A7904"), Qt::LeftButton, Qt::ShiftModifier);
  EXPECT_EQ(IndexFields(family), "A79__A0100;A79__A7907;A79__A7904");
  // Shift toggles a field: the click on A79__A7904 appended it, and this one takes the already
  // present A79__A7907 out, leaving the order of the rest alone.
  ClickTitle(ColumnOf("A79__A7907"), Qt::LeftButton, Qt::ShiftModifier);
  EXPECT_EQ(IndexFields(family), "A79__A0100;A79__A7904");
  // A plain click sorts nothing.
  ClickTitle(ColumnOf("A79__A7907"), Qt::LeftButton);
  EXPECT_EQ(IndexFields(family), "A79__A0100;A79__A7904");
  // Descending, checked on the menu.
  Trigger("MSetDesc");
  EXPECT_TRUE(family->Supplier().GetIndexDescending(*family->GetDataSet()));
  // The check mark is refreshed when the menu is prepared, not when the command runs, so it is
  // prepared again before looking.
  grid->PrepareMenu(false, nullptr, true);
  EXPECT_TRUE(grid->MenuItem("MSetDesc")->isChecked());
  Trigger("MSetDesc");
  EXPECT_FALSE(family->Supplier().GetIndexDescending(*family->GetDataSet()));

  // A memo cannot be an index field: said, and nothing changes.
  TClientDS* awards = db.Root()->FindByAlias("奖惩情况");
  // ClickTitle needs a real cell rectangle, so the grid is made wide before binding a node whose
  // memo column stands further right.
  grid->resize(1600, 300);
  Bind(awards);
  const std::string before = IndexFields(awards);
  const int memo = ColumnOf("A14__A1414");
  ASSERT_GE(memo, 0);
  ClickTitle(memo, Qt::LeftButton, Qt::ControlModifier);
  EXPECT_EQ(dialogs.Texts(), (std::vector<std::string>{"奖惩原因 不能作为索引字段!"}));
  EXPECT_EQ(IndexFields(awards), before);
}

TEST_F(GridCommands, TheRootsRecordTextListsItsHeadingThenPaddedLabels) {
  Bind(db.Root());
  QString text, title;
  // Title and text are copied while the dialog is open, as it is finished once Trigger returns. A
  // dialog of another type leaves the text empty, and the checks below then fail.
  test::OnNextModal([&](QWidget* w) {
    title = w->windowTitle();
    if (auto* dlg = dynamic_cast<TViewFullDlg*>(w)) text = dlg->Memo1().toPlainText();
    w->close();
  });
  Trigger("MGenFull");
  EXPECT_EQ(title, "当前记录信息");
  const std::string s = text.toStdString();
  // `rfind` with position 0 tests for a prefix: it gives 0 when the text begins with the string,
  // and npos otherwise.
  EXPECT_EQ(s.rfind("[" + db.Root()->AliasName() + "]\n人员编号      : 0001\n", 0), 0u) << s;
  EXPECT_NE(s.find("[家庭成员及社会关系]\n"), std::string::npos);
}

TEST_F(GridCommands, ALinkedDetailChoosesAmongTheIndexesThatBeginWithItsLinkFields) {
  Bind(family);
  std::vector<std::string> listed;
  test::OnNextModal([&](QWidget* w) {
    auto* dlg = dynamic_cast<TSetIndexDlg*>(w);
    ASSERT_NE(dlg, nullptr);
    for (int i = 0; i < dlg->IndexBox().count(); ++i) listed.push_back(dlg->IndexBox().itemText(i).toStdString());
    dlg->IndexBox().setCurrentIndex(0);
    // Confirm closes the dialog when an entry is selected; otherwise it shows a message and leaves
    // it open.
    dlg->Confirm();
  });
  // Puts another index in force first, so the final check proves that choosing entry 0 changed it.
  // The callback above has not run yet at this point.
  family->Supplier().SetIndexFieldNames(*family->GetDataSet(), "A79__A7904");
  Trigger("MSetIndex");
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed[0].rfind("主索引 -- ", 0), 0u);
  EXPECT_EQ(IndexFields(family), "A79__A0100;A79__A7900");
}

TEST_F(GridCommands, TheMasterLinkTogglesOnADetailAndIsNoItemOfTheRoot) {
  Bind(db.Root());
  grid->PrepareMenu(false, nullptr, true);
  EXPECT_FALSE(grid->MenuItem("MLinkMaster")->isVisible());
  // Called directly, since the hidden item cannot stand for the command itself. It has to return
  // without harm on a node that has no master.
  grid->ToggleMasterLink();  // nothing for the root
  Bind(family);
  grid->PrepareMenu(false, nullptr, true);
  EXPECT_TRUE(grid->MenuItem("MLinkMaster")->isChecked());
  Trigger("MLinkMaster");
  EXPECT_FALSE(family->Linked());
  grid->PrepareMenu(false, nullptr, true);
  EXPECT_FALSE(grid->MenuItem("MLinkMaster")->isChecked());
  // Auto numbering is refused while the detail is linked.
  Trigger("MLinkMaster");
  EXPECT_TRUE(family->Linked());
  Trigger("MAutoNum");
  // The comparison covers everything asked or said in this test, so it also shows that switching
  // the link off and on raised no message.
  EXPECT_EQ(dialogs.Texts(), (std::vector<std::string>{"从库在连接到主库状态不能进行此操作"}));
}

TEST_F(GridCommands, TheSpreadsheetExportWritesTheVisibleRowsToTheChosenFile) {
  Bind(family);
  // The process id in the name keeps test runs going on at the same time from sharing a file. The
  // path must be set before the trigger, as the hook returns it.
  file = (std::filesystem::temp_directory_path() / ("gridcommands_" + std::to_string(::getpid()) + ".xlsx")).string();
  grid->PrepareMenu(false, nullptr, true);
  EXPECT_TRUE(grid->MenuItem("MExportExcel")->isEnabled());
  Trigger("MExportExcel");
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_TRUE(chosen[0].first);
  auto r = OpenSheetReader(file, kMaxSheetPartBytes, DefaultFileEnv());
  EXPECT_EQ(r->SheetName(1), "Sheet1");
  // The link field is hidden on a linked detail; the names are there.
  std::vector<std::string> names;
  // The name column is found by its heading in row 1 among the first ten columns, so the test does
  // not depend on the column order. Data begins in row 2.
  for (int c = 1; c <= 10; ++c)
    if (r->CellText(1, 1, c) == "姓名")
      for (int row = 2; row <= 5; ++row) names.push_back(r->CellText(1, row, c));
  EXPECT_EQ(names, (std::vector<std::string>{"李国强", "周淑华", "陈静", "李子轩"}));
  // Four relatives fill rows 2 to 5, so row 6 must be empty.
  EXPECT_EQ(r->CellText(1, 6, 1), "");
  // Cancelling the file choice writes nothing.
  std::filesystem::remove(file);
  // The path is kept aside because clearing `file` makes the next choice a cancelled one. The old
  // file was just deleted, so finding it again would mean the command wrote despite the cancel.
  const std::string kept = file;
  file.clear();
  Trigger("MExportExcel");
  EXPECT_FALSE(std::filesystem::exists(kept));
  EXPECT_TRUE(errors.empty());
}

// A name typed with ".xls" would hold a workbook the spreadsheet program refuses to open:
// the workbook goes under ".xlsx", and an existing file of that name is replaced only when
// the person agrees.
TEST_F(GridCommands, TheSpreadsheetExportWritesUnderTheWorkbooksSuffix) {
  Bind(family);
  const std::string base =
      (std::filesystem::temp_directory_path() / ("gridcommands_xls_" + std::to_string(::getpid()))).string();
  file = base + ".xls";
  Trigger("MExportExcel");
  EXPECT_FALSE(std::filesystem::exists(file));
  ASSERT_TRUE(std::filesystem::exists(base + ".xlsx"));
  EXPECT_EQ(OpenSheetReader(base + ".xlsx", kMaxSheetPartBytes, DefaultFileEnv())->SheetName(1), "Sheet1");
  EXPECT_TRUE(dialogs.Texts().empty()) << "a new file needs no question";
  // Chosen again, the corrected name exists: the answer No keeps the file as it was.
  DefaultFileEnv().ReplaceFile(base + ".xlsx", "kept");
  Trigger("MExportExcel");
  EXPECT_EQ(dialogs.Texts(), (std::vector<std::string>{"文件“" + base + ".xlsx”已经存在，要替换它吗？"}));
  EXPECT_EQ(DefaultFileEnv().ReadFile(base + ".xlsx"), "kept");
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(errors.empty());
  // TearDown knows only the ".xls" path in `file`, so the workbook under the corrected name is
  // deleted here.
  std::filesystem::remove(base + ".xlsx");
}

TEST_F(GridCommands, TheImportGivesTheFilterBackAndKeepsTheLink) {
  Bind(family);
  family->SetFilter("A79__A7900 >= 2");
  family->SetFiltered(true);
  file = (std::filesystem::temp_directory_path() / ("gridcommands_in_" + std::to_string(::getpid()) + ".xlsx")).string();
  // Writes the workbook without going through the grid, so the import has a real file to open and
  // no file question is recorded.
  ExportDataSetToXlsx(*family->GetDataSet(), file, DefaultFileEnv());
  // Both start at the opposite of what is expected, so the test fails if the callback never runs.
  bool linkedMeanwhile = false, filteredMeanwhile = true;
  QString title;
  test::OnNextModal([&](QWidget* w) {
    title = w->windowTitle();
    linkedMeanwhile = family->Linked();
    filteredMeanwhile = family->Filtered();
    // Closing the window abandons the import. The filter must come back on this path too.
    w->close();
  });
  Trigger("MImportEccel");
  EXPECT_EQ(title.toStdString().rfind("从Excel转入数据到数据库", 0), 0u) << title.toStdString();
  EXPECT_TRUE(linkedMeanwhile);
  EXPECT_FALSE(filteredMeanwhile);
  EXPECT_TRUE(family->Linked());
  EXPECT_TRUE(family->Filtered());
}

}  // namespace
