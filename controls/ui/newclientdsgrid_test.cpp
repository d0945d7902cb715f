// The grid with its tool bar over nodes of the sample person's tree, driven offscreen.
#include "controls/ui/newclientdsgrid.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QMenu>
#include <set>

#include "base/testdialogs.h"
#include "controls/colorpalette.h"
#include "controls/ui/coloredscrollbar.h"
#include "controls/ui/gridsettingsdlgs.h"
#include "controls/ui/sampletree_fixture.h"
#include "data/dbtree.h"
#include "db/field.h"
#include "expr/exprassist.h"
#include "gui/qtcanvas.h"
#include "gui/testsupport.h"
#include "data/suppliertest_support.h"
#include "base/fileenv.h"
#include "reportkinds/ui/griddialogs.h"

namespace {

using namespace gui;
using Positions = std::set<int>;

// Answers the one question of a filter's constant.
class OneAnswer : public TExprAssistorUI {
 public:
  // Every text question gets this value, whatever is asked; PickDate alone declines.
  explicit OneAnswer(std::string value) : value_(std::move(value)) {}
  bool PickCode(const std::string&, const std::string&, std::string& v) override { return Give(v); }
  bool InputValue(const std::string&, const std::string&, std::string& v) override { return Give(v); }
  bool InputWithHistory(const std::string&, const std::string&, std::string& v) override { return Give(v); }
  bool PickDate(const std::string&, TDateTime&) override { return false; }

 private:
  bool Give(std::string& v) {
    v = value_;
    return true;
  }
  std::string value_;
};

// Holds one shown grid with no node bound; each test binds the node it needs. Positions are
// compared as sets of row numbers, so one failed check reveals both missing and surplus buttons.
class ToolbarGrid : public sample_test::SampleTree {
 protected:
  void SetUp() override {
    SampleTree::SetUp();
    grid = std::make_unique<TNewClientDSGrid>(palette, gridDialogs, boxes);
    grid->resize(700, 560);
    // Errors are collected rather than shown, so tests can check that none came up.
    grid->ShowError = [this](const std::string& text) { errors.push_back(text); };
    grid->show();
  }
  void TearDown() override {
    // The grid goes before the base tears down the tree, since it may still be bound to one of its
    // nodes.
    grid.reset();
    SampleTree::TearDown();
  }
  void Bind(TClientDS* node) {
    grid->SetClientDS(node);
    QApplication::processEvents();
  }
  // Reads the actions' own visibility, not the widgets', so separators count like buttons.
  Positions Shown() const {
    Positions out;
    for (int i = 0; i < TNewClientDSGrid::kPositionCount; ++i)
      if (grid->Position(i)->isVisible()) out.insert(i);
    return out;
  }
  // Adds first to last, both included, to the given set: Range(4, 22, {0, 1}) is 0, 1 and 4 to 22.
  static Positions Range(int first, int last, Positions out = {}) {
    for (int i = first; i <= last; ++i) out.insert(i);
    return out;
  }
  bool Enabled(int position) const { return grid->Position(position)->isEnabled(); }
  // Copies of a QIcon share their cache key, so equal keys mean the same picture without comparing
  // pixels.
  qint64 GridImage(int index) const { return grid->Images().GridImageList().at(index).cacheKey(); }
  qint64 CardImage(int index) const { return grid->Images().CardImageList().at(index).cacheKey(); }
  qint64 Icon(int position) const { return grid->Position(position)->icon().cacheKey(); }
  // Starts from all options on each call, so what one call cleared does not carry over to the
  // next.
  void SetOptions(std::initializer_list<cdsgrid::TGridOption> cleared) {
    cdsgrid::TClientDSGridOptions o = cdsgrid::AllOptions();
    for (auto bit : cleared) o.reset(bit);
    grid->SetOperationOptions(o);
  }
  QStringList Texts(QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions()) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
  }
  // Opens a submenu position's list as a click on its button does, and closes it again.
  QMenu* Open(int position) {
    // popup() emits aboutToShow, which fills the list through ShowSubmenu. The items outlive
    // hide() but not the next opening of the same position, so pointers to them must be fetched
    // again after each Open.
    QMenu* m = grid->Submenu(position);
    m->popup(grid->mapToGlobal(QPoint(30, 30)));
    QApplication::processEvents();
    m->hide();
    return m;
  }
  QAction* Item(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions())
      if (a->text() == text) return a;
    return nullptr;
  }

  // The grid takes the palette, the dialogs and the boxes by reference, so they are declared
  // before it and destroyed after it.
  TColorPalette palette;
  TRecordedDialogs boxes;
  reportkinds::TReportGridDialogs gridDialogs{boxes, DefaultFileEnv()};
  std::unique_ptr<TNewClientDSGrid> grid;
  std::vector<std::string> errors;
};

// Checks the bar as the constructor leaves it, before any node is bound.
TEST_F(ToolbarGrid, ThePositionsFollowTheOperationMenusItemsAndImages) {
  const QStringList captions{"插入记录", "删除记录", "卡片编辑界面", "", "连接到主库", "设置字段锁定", "设置显示字段",
                             "设置数据携带", "当前记录信息", "简单统计", "生成文本", "快速打印", "", "查找", "查找下一个",
                             "过滤", "批量", "索引", "选中", "", "审核必录项", "重新审核", "Excel导入、导出", "网格编辑", "",
                             "移到最前记录", "移到前一记录", "移到后一记录", "移到最后记录"};
  const std::set<int> submenus{2, 15, 16, 17, 18, 22}, separators{3, 12, 19, 24};
  // Advances only on positions that are not separators, so it also proves that the grid images 0
  // to 17 are used in row order without a gap.
  int running = 0;  // grid images of positions 2 to 22 in position order
  for (int i = 0; i < TNewClientDSGrid::kPositionCount; ++i) {
    QAction* a = grid->Position(i);
    SCOPED_TRACE(i);
    EXPECT_EQ(a->isSeparator(), separators.count(i) == 1);
    EXPECT_EQ(grid->Submenu(i) != nullptr, submenus.count(i) == 1);
    if (a->isSeparator()) continue;
    EXPECT_EQ(a->text(), captions[i]);
    EXPECT_EQ(a->toolTip(), captions[i]);
    if (i >= 2 && i <= 22) {
      EXPECT_EQ(Icon(i), GridImage(running));
      // The menu item the position stands for shows the same picture.
      const char* follows = TNewClientDSGrid::Positions()[static_cast<std::size_t>(i)].Follows;
      EXPECT_EQ(grid->MenuItem(follows)->icon().cacheKey(), GridImage(running));
      ++running;
    }
  }
  // Positions 2 to 22 are 21 rows; less the separators 3, 12 and 19 that leaves 18.
  EXPECT_EQ(running, 18);
  EXPECT_EQ(Icon(0), GridImage(19));
  EXPECT_EQ(Icon(1), GridImage(20));
  // Nothing bound: the bar shows as built, the card buttons hidden.
  EXPECT_EQ(Shown(), Range(0, 22));
}

TEST_F(ToolbarGrid, InGridModeEachPositionShowsWithItsMenuItem) {
  // The root has a card layout and no master.
  Bind(db.Root());
  Positions rootShown = Range(0, 22);
  // Position 4 links to a master, which the root does not have.
  rootShown.erase(4);
  EXPECT_EQ(Shown(), rootShown);
  // The family has no layout but a master it is linked to.
  Bind(family);
  // Positions 2 and 3 are missing: both follow MEditDataSet, which is hidden for a node without an
  // edit layout.
  EXPECT_EQ(Shown(), Range(4, 22, {0, 1}));
  EXPECT_EQ(grid->Position(4)->toolTip(), "断开连接");
  EXPECT_EQ(Icon(4), GridImage(18));

  // One set of cleared options with the expected state of the two group separators, 12 for
  // positions 4 to 11 and 19 for 13 to 18.
  struct Case {
    const char* name;
    std::initializer_list<cdsgrid::TGridOption> cleared;
    bool separator12, separator19;
  };
  using namespace cdsgrid;
  const Case cases[] = {
      {"all options", {}, true, true},
      {"4 to 11 hidden",
       {goLinkMaster, goLock, goView, goCarry, goGenFull, goSimple, goExportTxt, goSimplePrint},
       false,
       true},
      {"only quick print of 4 to 11",
       {goLinkMaster, goLock, goView, goCarry, goGenFull, goSimple, goExportTxt},
       true,
       true},
      {"13 to 18 hidden", {goFFirst, goFNext, goFil, goBat, goIndex, goSel}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetOptions(c.cleared);
    EXPECT_EQ(grid->Position(12)->isVisible(), c.separator12);
    EXPECT_EQ(grid->Position(19)->isVisible(), c.separator19);
  }
  // Each button goes with its own item only.
  SetOptions({goView, goFNext, goExcel});
  // Clearing goExcel removes 22, which ends the range at 21; goView removes 6 and goFNext removes
  // 14. Both group separators stay, because other members of their groups still show.
  Positions expected = Range(4, 21, {0, 1});
  expected.erase(6);
  expected.erase(14);
  EXPECT_EQ(Shown(), expected);
}

TEST_F(ToolbarGrid, CardModeShowsTheCardButtonsAndGoingBackRestoresTheGridOnes) {
  Bind(db.Root());
  // Kept to prove that the way back restores exactly this set.
  const Positions gridShown = Shown();
  const int reserved = grid->GetReservedLeft();
  ASSERT_GT(reserved, 0);
  EXPECT_EQ(reserved, grid->Dock().width());
  // The first cell starts to the right of the bar, not under it.
  EXPECT_GE(grid->CellRect(0, 0).Left, reserved);

  grid->MenuItem("MFixedExprFilter0")->trigger();  // 基本情况卡片
  ASSERT_TRUE(grid->CardMode());
  // Separator 24 is part of the card range, and insert and delete stay in both modes.
  EXPECT_EQ(Shown(), Range(23, 28, {0, 1}));
  EXPECT_TRUE(grid->CardImagesShown());
  // The same two buttons change pictures with the mode: position 0 goes from grid image 19 to card
  // image 5 and position 1 from 20 to 6.
  EXPECT_EQ(Icon(0), CardImage(5));
  EXPECT_EQ(Icon(1), CardImage(6));
  EXPECT_EQ(Icon(23), CardImage(0));
  EXPECT_EQ(Icon(28), CardImage(4));
  // The card leaves the bar its place, inside the border.
  EXPECT_EQ(grid->EditArea()->geometry().left(), grid->CellsLeft());
  EXPECT_EQ(grid->CellsLeft(), grid->BorderWidth() + grid->GetReservedLeft());

  // Goes through MGridDataSet, the menu item that position 23 follows.
  grid->Position(23)->trigger();  // 网格编辑
  QApplication::processEvents();
  EXPECT_FALSE(grid->CardMode());
  EXPECT_EQ(Shown(), gridShown);
  EXPECT_FALSE(grid->CardImagesShown());
  EXPECT_EQ(Icon(0), GridImage(19));
  EXPECT_EQ(Icon(1), GridImage(20));
}

// Clears one option at a time in either mode. Just the option of the current mode may hide the
// bar, and a hidden bar must also give up its reserved width.
TEST_F(ToolbarGrid, OptionZeroShowsTheBarInGridModeAndOptionOneInCardMode) {
  struct Case {
    const char* name;
    bool card;
    cdsgrid::TGridOption cleared;
    bool shown;
  };
  const Case cases[] = {
      {"grid mode without option 0", false, cdsgrid::goMenu, false},
      {"grid mode without option 1", false, cdsgrid::goCardPopup, true},
      {"card mode without option 1", true, cdsgrid::goCardPopup, false},
      {"card mode without option 0", true, cdsgrid::goMenu, true},
  };
  Bind(db.Root());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.card) grid->EnterCardMode("基本情况卡片");
    SetOptions({c.cleared});
    // isHidden() is the dock's own flag, the one GetReservedLeft goes by.
    EXPECT_EQ(!grid->Dock().isHidden(), c.shown);
    EXPECT_EQ(grid->GetReservedLeft() > 0, c.shown);
    if (!c.shown) {
      // Right inside the border.
      EXPECT_EQ(grid->CellRect(0, 0).Left, grid->BorderWidth());
      if (c.card) {
        EXPECT_EQ(grid->EditArea()->geometry().left(), grid->BorderWidth());
      }
    }
    // With all options back the bar must return and take its width again, which also resets the
    // options for the next case.
    SetOptions({});
    EXPECT_GT(grid->GetReservedLeft(), 0);
    if (c.card) {
      // Leaves card mode, so that the next case starts from the cells.
      grid->RequestGridMode();
      QApplication::processEvents();
    }
  }
}

TEST_F(ToolbarGrid, InsertDeleteAndTheLinkButtonFollowTheGrid) {
  Bind(family);
  EXPECT_TRUE(Enabled(0));
  EXPECT_TRUE(Enabled(1));
  grid->SetReadOnly(true);
  EXPECT_FALSE(Enabled(0));
  EXPECT_FALSE(Enabled(1));
  grid->SetReadOnly(false);
  // A grid that selects whole rows has no insert and delete buttons.
  grid->SetOptions(grid->Options() | dgRowSelect);
  // The row-select flag is read during a state update, so the test raises one itself after
  // changing it.
  grid->NotifyStateChange();
  EXPECT_FALSE(grid->Position(0)->isVisible());
  EXPECT_FALSE(grid->Position(1)->isVisible());
  grid->SetOptions(grid->Options() & ~dgRowSelect);
  grid->NotifyStateChange();
  EXPECT_TRUE(grid->Position(0)->isVisible());

  // A button is usable as its item is: statistics come with the record tools.
  EXPECT_FALSE(Enabled(9));
  int statistics = 0;
  // Giving MSimple a command makes its menu item usable, and position 9 must follow without the
  // test raising a state change.
  grid->SetCommand("MSimple", [&](TClientDSGrid&) { ++statistics; });
  ASSERT_TRUE(Enabled(9));
  grid->Position(9)->trigger();
  EXPECT_EQ(statistics, 1);

  // The link button runs the menu's link command and shows the link state.
  int runs = 0;
  // Stands in for the real link command: it flips the link and reports the change, from which the
  // bar rereads the check mark. The family starts linked, so the first click leads to image 1 and
  // the second back to 18.
  grid->SetCommand("MLinkMaster", [&](TClientDSGrid& g) {
    ++runs;
    g.ClientDS()->SetLinked(!g.ClientDS()->Linked());
    g.NotifyStateChange();
  });
  ASSERT_TRUE(Enabled(4));
  grid->Position(4)->trigger();
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(family->Linked());
  EXPECT_EQ(grid->Position(4)->toolTip(), "连接到主库");
  EXPECT_EQ(Icon(4), GridImage(1));
  grid->Position(4)->trigger();
  EXPECT_TRUE(family->Linked());
  EXPECT_EQ(grid->Position(4)->toolTip(), "断开连接");
  EXPECT_EQ(Icon(4), GridImage(18));
}

TEST_F(ToolbarGrid, DeletingAsksFirstAndCancelKeepsTheRecord) {
  Bind(family);
  TDataSet& ds = *family->GetDataSet();
  const int before = ds.RecordCount();
  // More than one record, so that one is left after the delete.
  ASSERT_GT(before, 1);
  QString asked;
  // Registered before the click, because the box runs its own event loop and trigger() does not
  // return until it is closed. ConfirmDelete is not set, so this is the built-in box.
  test::OnNextModal([&](QWidget* box) {
    asked = test::MessageText(box);
    EXPECT_TRUE(test::ClickButton(box, "取消"));
  });
  grid->Position(1)->trigger();
  EXPECT_EQ(asked, "确定删除当前记录吗？");
  EXPECT_EQ(ds.RecordCount(), before);
  test::OnNextModal([](QWidget* box) { EXPECT_TRUE(test::ClickButton(box, "确定")); });
  grid->Position(1)->trigger();
  EXPECT_EQ(ds.RecordCount(), before - 1);
  EXPECT_TRUE(errors.empty());

  // Insert goes through the grid's own insert.
  grid->Position(0)->trigger();
  // The new record is only pending here, so it is cancelled and not saved.
  EXPECT_EQ(ds.State(), dsInsert);
  ds.Cancel();
}

TEST_F(ToolbarGrid, TheCardNavigationMovesAndFollowsTheEnds) {
  Bind(db.Root());
  grid->EnterCardMode("基本情况卡片");
  // Going to the first record turns off both backward buttons; the forward ones stay on as long as
  // Eof() does not hold.
  grid->Position(25)->trigger();  // 移到最前记录
  EXPECT_FALSE(Enabled(25));
  EXPECT_FALSE(Enabled(26));
  EXPECT_TRUE(Enabled(27));
  EXPECT_TRUE(Enabled(28));
  grid->Position(28)->trigger();  // 移到最后记录
  EXPECT_TRUE(Enabled(25));
  EXPECT_TRUE(Enabled(26));
  EXPECT_FALSE(Enabled(27));
  EXPECT_FALSE(Enabled(28));
  // Read-only blocks changes, not movement: insert goes off while the move to the first record
  // stays usable.
  grid->SetReadOnly(true);
  EXPECT_FALSE(Enabled(0));
  EXPECT_TRUE(Enabled(25));
}

TEST_F(ToolbarGrid, TheListsAreFilledFromTheMenuWhenTheyOpen) {
  Bind(family);
  // 选中 and 批量: every item.
  EXPECT_EQ(Texts(Open(18)), (QStringList{"条件选中", "取消选中", "只显示选中"}));
  EXPECT_EQ(Texts(Open(16)), (QStringList{"删除", "修改", "自动编号"}));
  // 索引: separators and checks too.
  QMenu* index = Open(17);
  EXPECT_EQ(Texts(index), (QStringList{"创建索引", "-", "选择索引", "降序排列"}));
  // Checks are copied for this list alone; the flag comes from the source item.
  EXPECT_TRUE(Item(index, "降序排列")->isCheckable());
  // 过滤: only what shows; the enabling as it is when the list opens.
  QMenu* filters = Open(15);
  // Hidden source items are left out of this list altogether instead of being copied as hidden
  // ones.
  EXPECT_FALSE(Texts(filters).contains("公用过滤"));  // the family has no public filter
  EXPECT_TRUE(Texts(filters).contains("自定义过滤"));
  EXPECT_FALSE(Item(filters, "取消过滤")->isEnabled());
  family->SetFilter("A79__A7900 >= 2");
  family->SetFiltered(true);
  // Opened again because the copies keep the enabling they were given at the last opening.
  filters = Open(15);
  QAction* cancel = Item(filters, "取消过滤");
  ASSERT_TRUE(cancel->isEnabled());
  // Triggers the copy, which passes the click on to the menu item that cancels the filter.
  cancel->trigger();
  EXPECT_FALSE(family->Filtered());
  // The list is built anew each time, never growing.
  EXPECT_EQ(Texts(Open(15)).size(), Texts(Open(15)).size());
  // A filter of the user's own shows as a nested list whose item applies it.
  cdsgrid::AddMyFilter(*family, "按姓名", "A79__A7904='x'?文本输入-姓名-?");
  // The filter was added to the node directly, so the family is bound afresh before its list is
  // opened.
  Bind(db.Root());
  Bind(family);
  // The filter's constant is asked for when it is applied; this answers without a dialog.
  OneAnswer name("陈静");
  grid->AssistorUI = &name;
  filters = Open(15);
  QAction* mine = Item(filters, "我的过滤");
  ASSERT_NE(mine, nullptr);
  ASSERT_NE(mine->menu(), nullptr);
  ASSERT_EQ(Texts(mine->menu()), QStringList{"按姓名"});
  // The copy carries the source item's index, 0 for the first filter.
  EXPECT_EQ(mine->menu()->actions().front()->data().toInt(), 0);
  mine->menu()->actions().front()->trigger();
  EXPECT_EQ(family->GetDataSet()->RecordCount(), 1);
  grid->CancelFilter();
  // 卡片编辑界面 lists the edit layouts; choosing one enters card mode.
  Bind(db.Root());
  QMenu* layouts = Open(2);
  EXPECT_EQ(Texts(layouts), QStringList{"基本情况卡片"});
  layouts->actions().front()->trigger();
  EXPECT_TRUE(grid->CardMode());
  EXPECT_TRUE(errors.empty());
}

TEST_F(ToolbarGrid, TheLockButtonEditsTheLockedFieldsOfTheNode) {
  Bind(family);
  TDataSet& ds = *family->GetDataSet();
  // The names as the dialog returns them: in field order, joined by a semicolon.
  const std::string two = ds.Fields()[0]->FieldName() + ";" + ds.Fields()[1]->FieldName();
  test::OnNextModal([](QWidget* modal) {
    auto* dlg = dynamic_cast<TDBFldLockDlg*>(modal);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->windowTitle(), "设置锁定字段");
    // The first two entries of the list match the first two fields of the data set.
    for (int i : {0, 1}) dlg->CheckListBox1().item(i)->setCheckState(Qt::Checked);
    dlg->Confirm();
  });
  grid->Position(5)->trigger();
  EXPECT_EQ(grid->LockedFieldNames(), two);
  EXPECT_TRUE(grid->Locked());
  // The node keeps the names too, not just the grid.
  EXPECT_EQ(family->GetViewInfo().LockedFields, two);
  // Cancelled: nothing changes.
  test::OnNextModal([](QWidget* modal) {
    auto* dlg = dynamic_cast<TDBFldLockDlg*>(modal);
    ASSERT_NE(dlg, nullptr);
    // The dialog opens with the locked fields ticked, which shows that it was given the current
    // names.
    EXPECT_EQ(dlg->CheckListBox1().item(1)->checkState(), Qt::Checked);
    dlg->CheckListBox1().item(0)->setCheckState(Qt::Unchecked);
    // Closes without accepting after a tick was removed, so the names must stay as they were.
    dlg->reject();
  });
  grid->Position(5)->trigger();
  EXPECT_EQ(grid->LockedFieldNames(), two);
  // None checked: unlocked.
  test::OnNextModal([](QWidget* modal) {
    auto* dlg = dynamic_cast<TDBFldLockDlg*>(modal);
    ASSERT_NE(dlg, nullptr);
    for (int i : {0, 1}) dlg->CheckListBox1().item(i)->setCheckState(Qt::Unchecked);
    dlg->Confirm();
  });
  grid->Position(5)->trigger();
  // With no names left the grid is unlocked and the node's list is empty.
  EXPECT_FALSE(grid->Locked());
  EXPECT_EQ(family->GetViewInfo().LockedFields, "");
}

// Needs no node, so it builds its own palette and grid; an empty palette shows that the grid
// registers the colour itself.
TEST(ToolbarColour, TheBarTakesTheSchemesColourAndFollowsAChange) {
  TColorPalette palette;  // nothing registered yet
  TRecordedDialogs boxes;
  reportkinds::TReportGridDialogs gridDialogs{boxes, DefaultFileEnv()};
  TNewClientDSGrid grid(palette, gridDialogs, boxes);
  ASSERT_GE(palette.IndexOfName("工具栏背景色"), 0);
  EXPECT_EQ(palette.GetColor("工具栏背景色"), cl::InfoBk);
  EXPECT_EQ(grid.Dock().palette().color(QPalette::Window), ToQColor(TColor(cl::InfoBk)));
  EXPECT_EQ(grid.Toolbar().palette().color(QPalette::Window), ToQColor(TColor(cl::InfoBk)));
  // Replaces the registered colour. The lowest byte of the value is red, so 0x000000FF must arrive
  // as QColor(0xFF, 0, 0).
  palette.AddColor("工具栏背景色", 0x000000FF, {}, cl::None, true);
  QEvent notice(static_cast<QEvent::Type>(kColorSchemeChangedEvent));
  // sendEvent delivers at once, so the colour can be checked on the next line.
  QApplication::sendEvent(&grid, &notice);
  EXPECT_EQ(grid.Dock().palette().color(QPalette::Window), QColor(0xFF, 0, 0));
}

}  // namespace
