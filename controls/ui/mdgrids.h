#pragma once
// The master-detail grids panel: driven by a master-detail tree, it shows the chain of
// nodes from the tree's root down to the picked node as nested grids, each below (or
// right of) its master behind a splitter, and optionally tabs at the bottom that switch
// the deepest grid among its sibling tables. Grids along the same chain are reused.
//
//   TMDGrids grids(palette, gridDialogs, boxes);   // the grids' expression dialog and quick
//                                                  // print; their message boxes
//   grids.SetBottomTabs(true);
//   grids.SetTreeView(&tree);       // shows the tree's picked node
//
// A splitter's context menu ("网格左置(&L)", "网格上置(&T)") puts the master grid left of
// or above its detail; the node's view information remembers the choice. Each grid has
// its tool bar; the focused grid is the current one, and after every change of the chain
// the deepest.

#include <QPointer>
#include <QTabBar>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

#include "controls/ui/gridtoolcommands.h"
#include "controls/ui/newclientdsgrid.h"
#include "controls/ui/splitters.h"

class TMDTreeView;
class TColorPalette;

namespace gui {

// The ways of showing the panel's data (a set).
using TMDGridsDisplayMode = std::uint8_t;
namespace dm {
constexpr TMDGridsDisplayMode Grid = 1, Card = 2, Sheet = 4;
}

class TMDGrids : public QWidget {
 public:
  // palette, dialogs and boxes (not owned) outlive the panel.
  TMDGrids(TColorPalette& palette, TGridDialogs& dialogs, TDialogs& boxes, QWidget* parent = nullptr);
  ~TMDGrids() override;

  TMDTreeView* TreeView() const { return tree_; }
  void SetTreeView(TMDTreeView* view);
  bool BottomTabs() const { return tabs_ != nullptr; }
  void SetBottomTabs(bool on);
  QTabBar* Tabs() const { return tabs_; }

  int LevelCount() const { return static_cast<int>(levels_.size()); }
  TNewClientDSGrid* GetGrid(int index) const;
  TClientDS* GetGridClientDS(int index) const;
  // The grid marked current (the focused one; after a change of the chain the deepest).
  TNewClientDSGrid* CurrentGrid() const;
  TClientDS* CurrentClientDS() const { return current_; }
  TClientDS* RootClientDS() const { return root_; }
  // The splitter after level index's grid (nullptr for the deepest).
  TViewDirectSplitter* Splitter(int index) const;
  // The program's tool-tip switch that the splitters turn off while dragged (none: they
  // leave tool-tips alone).
  TApplicationHints* Hints() const { return hints_; }
  void SetHints(TApplicationHints* hints);

  void ShowClientDS(TClientDS* node);
  void SetRootClientDS(TClientDS* root);
  // The tree's picked node changed.
  void TreeChanged();
  void TabChanged(int index);
  // 1 puts the master grid of the splitter's level on the left, 0 above.
  void SplitDirectionSelected(int level, int direction);

  // Read-only for every grid; turning it on first posts every pending edit (a failure
  // leaves all grids editable and propagates).
  bool GridsReadOnly() const { return readOnly_; }
  void SetGridsReadOnly(bool value);
  const cdsgrid::TClientDSGridOptions& GridsMenuOptions() const { return menuOptions_; }
  void SetGridsMenuOptions(const cdsgrid::TClientDSGridOptions& options);
  TKXDBGridOptions GridsOptions() const { return gridOptions_; }
  void SetGridsOptions(TKXDBGridOptions options);
  bool GridsIgnoreTitleWidth() const { return ignoreTitleWidth_; }
  void SetGridsIgnoreTitleWidth(bool value);
  // The grids' look: set on every grid, made or still to come; read from the first grid
  // while there is one.
  bool GridsFixed3D() const;
  void SetGridsFixed3D(bool value);
  TPenStyle GridsGridLineStyle() const;
  void SetGridsGridLineStyle(TPenStyle value);
  int GridsMoveLineWidth() const;
  void SetGridsMoveLineWidth(int value);
  TBorderStyle GridsBorderStyle() const;
  void SetGridsBorderStyle(TBorderStyle value);
  // Kept for the panel's user; the panel itself shows grids whatever it holds.
  TMDGridsDisplayMode DisplayMode = 0;
  // Commands plugged into every grid the panel makes (the record tools by default).
  TGridCommandTable GridCommands = GridToolCommands();

  std::function<void(TMDGrids&)> AfterSelectChildestClientDS;


 private:
  struct Level {
    QPointer<QWidget> panel;
    QPointer<TNewClientDSGrid> grid;
    QPointer<TViewDirectSplitter> splitter;
  };
  void FocusChanged(QWidget* old, QWidget* now);
  void FreeLevels();
  void DropDeepest();
  void MakeLevel(int i, TClientDS* node);
  void RebuildTabs();
  void MarkDeepestCurrent();
  void ApplySettings();
  // Runs set on every grid; a setting a grid refuses leaves that grid as it was.
  void EachGrid(const std::function<void(TNewClientDSGrid&)>& set);
  void BindDeepest(TClientDS* node);
  void PostPendingEdits();

  TColorPalette& palette_;
  TGridDialogs& dialogs_;
  TDialogs& boxes_;
  QPointer<TMDTreeView> tree_;
  QTabBar* tabs_ = nullptr;
  std::vector<Level> levels_;
  bool rebuilding_ = false;
  bool selecting_ = false;
  TClientDS* remembered_ = nullptr;
  TClientDS* current_ = nullptr;
  TClientDS* root_ = nullptr;
  TApplicationHints* hints_ = nullptr;
  QMetaObject::Connection focusConnection_;
  bool readOnly_ = false;
  cdsgrid::TClientDSGridOptions menuOptions_;
  TKXDBGridOptions gridOptions_ = 3327;
  bool ignoreTitleWidth_ = false;
  bool fixed3D_ = true;
  TPenStyle gridLineStyle_ = TPenStyle::Solid;
  int moveLineWidth_ = 5;
  TBorderStyle borderStyle_ = TBorderStyle::Single;
};

}  // namespace gui
