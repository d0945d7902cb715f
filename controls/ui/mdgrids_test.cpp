// The master-detail grids panel over the sample person's tree.
#include "controls/ui/mdgrids.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMouseEvent>

#include "base/testdialogs.h"
#include "controls/colorpalette.h"
#include "controls/ui/mdtree.h"
#include "controls/ui/sampletree_fixture.h"
#include "data/dbtree.h"
#include "db/field.h"
#include "data/suppliertest_support.h"
#include "base/fileenv.h"
#include "reportkinds/ui/griddialogs.h"

namespace {

using namespace gui;

// Each test starts with the panel attached to a tree that has the sample's root as its data, tabs
// switched on and the window shown.
class MDGrids : public sample_test::SampleTree {
 protected:
  void SetUp() override {
    SampleTree::SetUp();
    RegisterColors(palette, StandardColorDefaults());
    tree = std::make_unique<TMDTreeView>();
    tree->SetClientDS(db.Root());
    grids = std::make_unique<TMDGrids>(palette, gridDialogs, boxes);
    grids->resize(700, 500);
    grids->SetBottomTabs(true);
    // Set before the tree is attached, so the first selection is counted too; tests compare
    // against a count taken earlier instead of a fixed number.
    grids->AfterSelectChildestClientDS = [this](TMDGrids&) { ++selections; };
    grids->show();
    grids->SetTreeView(tree.get());
  }
  void TearDown() override {
    // The panel goes before the tree, as its destructor takes its handler out of the tree. Both go
    // before the sample data that they point into.
    grids.reset();
    tree.reset();
    SampleTree::TearDown();
  }
  QStringList Tabs() {
    QStringList out;
    for (int i = 0; i < grids->Tabs()->count(); ++i) out << grids->Tabs()->tabText(i);
    return out;
  }
  // Goes through the tree and not the panel, so a pick exercises the whole path from the tree's
  // notice to TreeChanged.
  void Pick(const char* alias) { tree->SelectClientDS(db.Root()->FindByAlias(alias)); }

  TColorPalette palette;
  TRecordedDialogs boxes;
  // Built from boxes, so boxes has to be declared above it: members are initialised in the order
  // of declaration.
  reportkinds::TReportGridDialogs gridDialogs{boxes, DefaultFileEnv()};
  std::unique_ptr<TMDTreeView> tree;
  std::unique_ptr<TMDGrids> grids;
  int selections = 0;
};

TEST_F(MDGrids, PickingADetailShowsTheChainAndTheSiblingTabs) {
  ASSERT_EQ(grids->LevelCount(), 1);
  EXPECT_EQ(grids->GetGridClientDS(0), db.Root());
  EXPECT_EQ(Tabs(), QStringList{"基本情况"});
  // From the root to a child the chain grows by one, so this takes the ShowClientDS path and makes
  // a second level.
  Pick("年度考核");
  ASSERT_EQ(grids->LevelCount(), 2);
  EXPECT_EQ(grids->GetGridClientDS(1)->AliasName(), "年度考核");
  EXPECT_EQ(Tabs(), (QStringList{"学历学位", "工作经历", "家庭成员及社会关系", "奖惩情况", "年度考核"}));
  // The picked table is the last of five siblings, so its tab index is 4.
  EXPECT_EQ(grids->Tabs()->currentIndex(), 4);
  EXPECT_EQ(grids->CurrentGrid(), grids->GetGrid(1));
  ASSERT_NE(grids->Splitter(0), nullptr);
  EXPECT_EQ(grids->Splitter(0)->orientation(), Qt::Vertical);
  // A sibling only rebinds the deepest grid.
  TClientDSGrid* root = grids->GetGrid(0);
  TClientDSGrid* deepest = grids->GetGrid(1);
  const int before = selections;
  Pick("奖惩情况");
  EXPECT_EQ(grids->LevelCount(), 2);
  // Equal pointers show that the grids were reused and not made again with the same content.
  EXPECT_EQ(grids->GetGrid(0), root);
  EXPECT_EQ(grids->GetGrid(1), deepest);
  EXPECT_EQ(deepest->ClientDS()->AliasName(), "奖惩情况");
  EXPECT_EQ(grids->Tabs()->currentIndex(), 3);
  // Exactly one notice: moving the tab to the new sibling must not count as a second selection.
  EXPECT_EQ(selections, before + 1);
  // A tab rebinds the deepest grid and picks the tree's node.
  grids->Tabs()->setCurrentIndex(0);
  EXPECT_EQ(deepest->ClientDS()->AliasName(), "学历学位");
  // The tab change reaches the tree through TabChanged, whose selecting_ flag holds back the
  // tree's answer.
  EXPECT_EQ(tree->GetSelectedClientDS(), deepest->ClientDS());
  // The root again: the deeper level goes and the root grid fills the panel.
  tree->SelectClientDS(db.Root());
  EXPECT_EQ(grids->LevelCount(), 1);
  EXPECT_EQ(grids->GetGrid(0), root);
  // The splitter was deleted with the deeper level, and the QPointer in level 0 reads null after
  // that.
  EXPECT_EQ(grids->Splitter(0), nullptr);
  QApplication::processEvents();
  // Guards the show() in DropDeepest, since a grid taken out of the splitter is hidden by its new
  // parent.
  EXPECT_TRUE(root->isVisible());
  EXPECT_EQ(Tabs(), QStringList{"基本情况"});
}

TEST_F(MDGrids, TheSplitDirectionIsRememberedForTheNextChain) {
  Pick("家庭成员及社会关系");
  grids->SplitDirectionSelected(0, 1);
  EXPECT_EQ(grids->Splitter(0)->orientation(), Qt::Horizontal);
  EXPECT_FALSE(db.Root()->GetViewInfo().DetailBelow);
  // Returning to the root deletes the splitter, so the direction seen afterwards can only come
  // from the root's view information.
  tree->SelectClientDS(db.Root());
  // Another sibling on purpose: the choice belongs to the master and holds for whichever detail is
  // shown under it.
  Pick("年度考核");
  EXPECT_EQ(grids->Splitter(0)->orientation(), Qt::Horizontal);
  grids->SplitDirectionSelected(0, 0);
  EXPECT_TRUE(db.Root()->GetViewInfo().DetailBelow);
}

TEST_F(MDGrids, TheFocusedGridIsCurrentAndAChangeOfTheChainMarksTheDeepest) {
  Pick("年度考核");
  TNewClientDSGrid* root = grids->GetGrid(0);
  TNewClientDSGrid* deepest = grids->GetGrid(1);
  EXPECT_FALSE(root->IsCurrentGrid());
  EXPECT_TRUE(deepest->IsCurrentGrid());
  // Qt gives keyboard focus only within the active window, so without this setFocus would not
  // produce the focus change under test.
  QApplication::setActiveWindow(grids.get());
  root->setFocus();
  QApplication::processEvents();
  // The grid or its cell editor.
  QWidget* focused = QApplication::focusWidget();
  ASSERT_TRUE(focused == root || root->isAncestorOf(focused)) << (focused ? focused->metaObject()->className() : "none");
  EXPECT_EQ(grids->CurrentGrid(), root);
  // The focus going to the deepest grid and on to something else of the window.
  deepest->setFocus();
  QApplication::processEvents();
  EXPECT_FALSE(root->IsCurrentGrid());
  EXPECT_EQ(grids->CurrentGrid(), deepest);
  // A child of the panel shares its window, so FocusChanged does not return early: the deepest
  // grid loses its mark and no other gains one.
  QWidget other(grids.get());
  other.setFocusPolicy(Qt::StrongFocus);
  other.show();
  other.setFocus();
  QApplication::processEvents();
  EXPECT_EQ(grids->CurrentGrid(), nullptr);
  // A dialog over the panel takes the focus without making the grid any less current.
  root->setFocus();
  QApplication::processEvents();
  // Without a parent this is a window of its own, which is the case FocusChanged leaves alone.
  QWidget dialog;
  dialog.setFocusPolicy(Qt::StrongFocus);
  dialog.show();
  QApplication::setActiveWindow(&dialog);
  dialog.setFocus();
  QApplication::processEvents();
  ASSERT_EQ(QApplication::focusWidget(), &dialog);
  EXPECT_EQ(grids->CurrentGrid(), root);
  dialog.hide();
  QApplication::setActiveWindow(grids.get());
  // A sibling rebinds the deepest grid, which becomes the only current one.
  Pick("奖惩情况");
  // The root grid still held the mark here, so this shows that MarkDeepestCurrent also clears the
  // grids above the deepest.
  EXPECT_FALSE(root->IsCurrentGrid());
  EXPECT_EQ(grids->CurrentGrid(), deepest);
}

TEST_F(MDGrids, TheGridsHaveTheirToolBarsAndTheSplitterItsMenuAndHints) {
  TApplicationHints hints;
  // Set while there is no splitter yet; MakeLevel must pass the hints on to the one that the next
  // pick creates.
  grids->SetHints(&hints);
  Pick("家庭成员及社会关系");
  TNewClientDSGrid* detail = grids->GetGrid(1);
  EXPECT_FALSE(detail->Dock().isHidden());
  EXPECT_TRUE(detail->Position(4)->isVisible());  // linked to its master
  EXPECT_FALSE(grids->GetGrid(0)->Position(4)->isVisible());
  // Row selection set on the panel takes the insert and delete buttons away.
  grids->SetGridsOptions(grids->GridsOptions() | dgRowSelect);
  EXPECT_FALSE(detail->Position(0)->isVisible());
  // 3327 is the panel's initial value for the options, so the row selection goes and the button
  // comes back.
  grids->SetGridsOptions(3327);
  EXPECT_TRUE(detail->Position(0)->isVisible());

  TViewDirectSplitter* splitter = grids->Splitter(0);
  ASSERT_NE(splitter, nullptr);
  EXPECT_EQ(splitter->Hints(), &hints);
  // Triggering the menu action runs the same way as a user's choice, through OnDirectSelected to
  // SplitDirectionSelected for level 0.
  splitter->HorzDirect()->trigger();
  EXPECT_EQ(splitter->orientation(), Qt::Horizontal);
  EXPECT_FALSE(db.Root()->GetViewInfo().DetailBelow);
  splitter->VertDirect()->trigger();
  EXPECT_EQ(splitter->orientation(), Qt::Vertical);
  EXPECT_TRUE(db.Root()->GetViewInfo().DetailBelow);
  // Dragging the handle between the grids switches tool-tips off until it is let go.
  QSplitterHandle* handle = splitter->handle(1);
  // The handle at index 1 lies between the two grids; Qt keeps the one at index 0 hidden.
  // sendEvent delivers at once, so the check can follow directly.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), handle->mapToGlobal(QPointF(1, 1)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(handle, &press);
  EXPECT_FALSE(hints.ShowHint());
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(1, 1), handle->mapToGlobal(QPointF(1, 1)), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(handle, &release);
  EXPECT_TRUE(hints.ShowHint());
  // hints is local and dies before TearDown deletes the panel, so the splitters must let go of it
  // first.
  grids->SetHints(nullptr);
}

TEST_F(MDGrids, ReadOnlyPostsAPendingEditFirstAndReachesNewGrids) {
  Pick("家庭成员及社会关系");
  TDataSet& ds = *family->GetDataSet();
  ds.First();
  // The record is left in edit state on purpose; SetGridsReadOnly has to bring it back to browse
  // through CheckBrowseMode.
  ds.Edit();
  ds.FieldByName("A79__A7914")->SetAsString("已改");
  grids->SetGridsReadOnly(true);
  EXPECT_EQ(ds.State(), dsBrowse);
  // Browse state alone could also mean that the edit was cancelled; the value shows that it was
  // posted.
  EXPECT_EQ(ds.FieldByName("A79__A7914")->AsString(), "已改");
  EXPECT_TRUE(grids->GetGrid(0)->ReadOnly());
  EXPECT_TRUE(grids->GetGrid(1)->ReadOnly());
  // Drops the detail level, so the next pick makes a new grid that can get its read-only state
  // only from the panel.
  tree->SelectClientDS(db.Root());
  Pick("年度考核");
  EXPECT_TRUE(grids->GetGrid(1)->ReadOnly());
  // A menu option set on the panel reaches every grid; by default no width item.
  EXPECT_FALSE(grids->GetGrid(1)->OperationOptions()[cdsgrid::goColumnWidth]);
}

TEST_F(MDGrids, TheGridsLookReachesTheGridsMadeAndThoseStillToCome) {
  // The defaults are the grid's own.
  EXPECT_TRUE(grids->GridsFixed3D());
  EXPECT_EQ(grids->GridsGridLineStyle(), TPenStyle::Solid);
  EXPECT_EQ(grids->GridsMoveLineWidth(), 5);
  EXPECT_EQ(grids->GridsBorderStyle(), TBorderStyle::Single);
  EXPECT_EQ(grids->DisplayMode, 0);
  // One row for each setting: set changes it on the panel, applied looks at a grid and read asks
  // the panel's getter. The values differ from the defaults checked above, such as a width of 3
  // against 5, so a setting that does nothing fails.
  struct Setting {
    const char* name;
    std::function<void(TMDGrids&)> set;
    std::function<bool(TNewClientDSGrid&)> applied;
    std::function<bool(TMDGrids&)> read;
  } settings[] = {
      {"Fixed3D", [](TMDGrids& m) { m.SetGridsFixed3D(false); }, [](TNewClientDSGrid& g) { return !g.Fixed3D; },
       [](TMDGrids& m) { return !m.GridsFixed3D(); }},
      {"GridLineStyle", [](TMDGrids& m) { m.SetGridsGridLineStyle(TPenStyle::Dot); },
       [](TNewClientDSGrid& g) { return g.GridLineStyle() == TPenStyle::Dot; },
       [](TMDGrids& m) { return m.GridsGridLineStyle() == TPenStyle::Dot; }},
      {"MoveLineWidth", [](TMDGrids& m) { m.SetGridsMoveLineWidth(3); },
       [](TNewClientDSGrid& g) { return g.MoveLineWidth() == 3; },
       [](TMDGrids& m) { return m.GridsMoveLineWidth() == 3; }},
      {"BorderStyle", [](TMDGrids& m) { m.SetGridsBorderStyle(TBorderStyle::None); },
       [](TNewClientDSGrid& g) { return g.BorderStyle() == TBorderStyle::None && g.BorderWidth() == 0; },
       [](TMDGrids& m) { return m.GridsBorderStyle() == TBorderStyle::None; }},
  };
  Pick("家庭成员及社会关系");
  ASSERT_EQ(grids->LevelCount(), 2);
  for (const Setting& s : settings) {
    s.set(*grids);
    for (int i = 0; i < grids->LevelCount(); ++i) EXPECT_TRUE(s.applied(*grids->GetGrid(i))) << s.name << " grid " << i;
    EXPECT_TRUE(s.read(*grids)) << s.name;
  }
  grids->DisplayMode = dm::Card | dm::Sheet;
  // A new detail grid, and the root grid again after the chain changed.
  tree->SelectClientDS(db.Root());
  // Level 1 is a new grid here, so its look must come from ApplySettings at the end of
  // ShowClientDS.
  Pick("年度考核");
  ASSERT_EQ(grids->LevelCount(), 2);
  for (const Setting& s : settings)
    for (int i = 0; i < grids->LevelCount(); ++i) EXPECT_TRUE(s.applied(*grids->GetGrid(i))) << s.name << " new grid " << i;
  EXPECT_EQ(grids->DisplayMode, dm::Card | dm::Sheet);
  // Read from the first grid while there is one, else the value kept.
  grids->GetGrid(0)->SetMoveLineWidth(9);
  // The 9 was set on the grid behind the panel's back, while the panel's own kept value is still
  // 3.
  EXPECT_EQ(grids->GridsMoveLineWidth(), 9);
  // Detaching the tree frees the levels, so the getters fall back to the kept values and the width
  // reads 3 again, not 9.
  grids->SetTreeView(nullptr);
  ASSERT_EQ(grids->LevelCount(), 0);
  for (const Setting& s : settings) EXPECT_TRUE(s.read(*grids)) << s.name << " without grids";
}

TEST_F(MDGrids, WithoutABorderTheCellsAndTheToolBarMoveToTheEdge) {
  Pick("家庭成员及社会关系");
  TNewClientDSGrid* grid = grids->GetGrid(1);
  QApplication::processEvents();
  // Measured with the default single border, as the reference for the shift expected below.
  const int left = grid->CellRect(0, 0).Left;
  const QRect dock = grid->Dock().geometry();
  EXPECT_EQ(dock.topLeft(), QPoint(2, 2));
  // QRect::right() is the last column inside the rectangle, so the cells start one pixel after it.
  EXPECT_EQ(left, dock.right() + 1);
  grids->SetGridsBorderStyle(TBorderStyle::None);
  EXPECT_EQ(grid->Dock().geometry().topLeft(), QPoint(0, 0));
  // The border takes 2 pixels on each side, so the cells move left by the same 2 pixels as the
  // tool bar.
  EXPECT_EQ(grid->CellRect(0, 0).Left, left - 2);
  EXPECT_EQ(grid->HorzScrollBar().geometry().bottom(), grid->height() - 1);
  grids->SetGridsBorderStyle(TBorderStyle::Single);
  // In a grid 200 pixels high the last row is 199; a bottom border of 2 pixels ends the scroll bar
  // at 197, which is height - 3.
  EXPECT_EQ(grid->HorzScrollBar().geometry().bottom(), grid->height() - 3);
}

}  // namespace
