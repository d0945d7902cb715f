/*
 * Shows a path of nested data sets as a stack of grids, each deeper grid inside a splitter held by
 * the panel of the grid above. A picked tree node arrives through TreeChanged, which either
 * rebinds the deepest grid to a sibling or has ShowClientDS reuse, drop or add levels. The bottom
 * tabs take the opposite way: TabChanged rebinds the deepest grid and then moves the tree. The
 * flags rebuilding_ and selecting_ stop these two paths from answering their own changes. Widgets
 * are held by QPointer, so deleting an outer panel also clears the pointers to what it contained.
 */
#include "controls/ui/mdgrids.h"

#include <QApplication>
#include <QVBoxLayout>

#include "controls/ui/mdtree.h"
#include "data/dbtree.h"
#include "db/dataset.h"

namespace gui {

namespace {

QVBoxLayout* BareLayout(QWidget* w) {
  auto* l = new QVBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  return l;
}

// Follows the view information of the master node, so a splitter made anew takes the direction
// last chosen for that master. Without a master the grids are stacked.
Qt::Orientation OrientationOf(TClientDS* master) {
  return master && !master->GetViewInfo().DetailBelow ? Qt::Horizontal : Qt::Vertical;
}

}  // namespace

TMDGrids::TMDGrids(TColorPalette& palette, TGridDialogs& dialogs, TDialogs& boxes, QWidget* parent)
    : QWidget(parent), palette_(palette), dialogs_(dialogs), boxes_(boxes) {
  BareLayout(this);
  menuOptions_ = cdsgrid::AllOptions();
  menuOptions_.reset(cdsgrid::goColumnWidth);
  // The connection is kept so that the destructor can cut it before the grids go.
  focusConnection_ = connect(qApp, &QApplication::focusChanged, this,
                             [this](QWidget* old, QWidget* now) { FocusChanged(old, now); });
}

TMDGrids::~TMDGrids() {
  // The grids go below; the focus leaving them is no longer this panel's business.
  disconnect(focusConnection_);
  // The handler captures this, so it must not stay in a tree that outlives the panel. If the tree
  // went first, the QPointer already reads null.
  if (tree_) tree_->OnNodeChange = nullptr;
  AfterSelectChildestClientDS = nullptr;
  FreeLevels();
}

// ============================================================================ properties

void TMDGrids::SetTreeView(TMDTreeView* view) {
  if (view == tree_) return;
  if (tree_) tree_->OnNodeChange = nullptr;
  tree_ = view;
  if (!view) {
    SetRootClientDS(nullptr);
    return;
  }
  view->OnNodeChange = [this](TClientDS*) { TreeChanged(); };
  // This may already build the levels for the root; the ShowClientDS call after it then extends
  // them to the picked node, or returns at once when that node is already shown.
  SetRootClientDS(view->ClientDS());
  ShowClientDS(view->GetSelectedClientDS());
}

void TMDGrids::SetBottomTabs(bool on) {
  if (on == BottomTabs()) return;
  if (on) {
    tabs_ = new QTabBar(this);
    tabs_->setShape(QTabBar::RoundedSouth);
    tabs_->setFixedHeight(fontMetrics().height() + 10);
    // Connected before there is a tab, so the first addTab in RebuildTabs already emits
    // currentChanged; rebuilding_ keeps TabChanged from taking it for the user's choice.
    connect(tabs_, &QTabBar::currentChanged, this, [this](int index) { TabChanged(index); });
    // A first place only: RebuildTabs moves the bar into the deepest level's panel as soon as
    // there is a level.
    layout()->addWidget(tabs_);
  } else {
    delete tabs_;
    tabs_ = nullptr;
  }
  RebuildTabs();
}

TNewClientDSGrid* TMDGrids::GetGrid(int index) const {
  return index >= 0 && index < LevelCount() ? levels_[static_cast<std::size_t>(index)].grid.data() : nullptr;
}

TClientDS* TMDGrids::GetGridClientDS(int index) const {
  TNewClientDSGrid* g = GetGrid(index);
  return g ? g->ClientDS() : nullptr;
}

TViewDirectSplitter* TMDGrids::Splitter(int index) const {
  return index >= 0 && index < LevelCount() ? levels_[static_cast<std::size_t>(index)].splitter.data() : nullptr;
}

TNewClientDSGrid* TMDGrids::CurrentGrid() const {
  // The deepest grid marked after a change of the chain keeps its mark until it has had
  // the focus; a grid above it marked since was entered later.
  for (int i = 0; i < LevelCount(); ++i)
    if (TNewClientDSGrid* g = GetGrid(i); g && g->IsCurrentGrid()) return g;
  return nullptr;
}

void TMDGrids::SetHints(TApplicationHints* hints) {
  hints_ = hints;
  for (const Level& l : levels_)
    if (l.splitter) l.splitter->SetHints(hints);
}

void TMDGrids::SetGridsReadOnly(bool value) {
  if (value) {
    try {
      for (const Level& l : levels_)
        if (l.grid && l.grid->DataLink().Active())
          if (TDataSet* ds = l.grid->DataSource()->DataSet()) ds->CheckBrowseMode();
    } catch (...) {
      // A catch block, not a guard: a grid made writable again refreshes its editor.
      readOnly_ = false;
      for (const Level& l : levels_)
        if (l.grid) l.grid->SetReadOnly(false);
      throw;
    }
  }
  // Kept as well as applied, because MakeLevel hands it to grids made later.
  readOnly_ = value;
  for (const Level& l : levels_)
    if (l.grid) l.grid->SetReadOnly(value);
}

void TMDGrids::SetGridsMenuOptions(const cdsgrid::TClientDSGridOptions& options) {
  menuOptions_ = options;
  // ApplySettings pushes the whole set of kept values, so a look changed directly on one grid is
  // replaced by the panel's own value here.
  ApplySettings();
}

void TMDGrids::SetGridsOptions(TKXDBGridOptions options) {
  gridOptions_ = options;
  ApplySettings();
}

void TMDGrids::SetGridsIgnoreTitleWidth(bool value) {
  ignoreTitleWidth_ = value;
  ApplySettings();
}

bool TMDGrids::GridsFixed3D() const { return LevelCount() > 0 && GetGrid(0) ? GetGrid(0)->Fixed3D : fixed3D_; }

void TMDGrids::SetGridsFixed3D(bool value) {
  fixed3D_ = value;
  EachGrid([value](TNewClientDSGrid& g) {
    g.Fixed3D = value;
    // Fixed3D is a plain field, so assigning it repaints nothing by itself.
    g.update();
  });
}

TPenStyle TMDGrids::GridsGridLineStyle() const {
  return LevelCount() > 0 && GetGrid(0) ? GetGrid(0)->GridLineStyle() : gridLineStyle_;
}

void TMDGrids::SetGridsGridLineStyle(TPenStyle value) {
  gridLineStyle_ = value;
  EachGrid([value](TNewClientDSGrid& g) { g.SetGridLineStyle(value); });
}

int TMDGrids::GridsMoveLineWidth() const {
  return LevelCount() > 0 && GetGrid(0) ? GetGrid(0)->MoveLineWidth() : moveLineWidth_;
}

void TMDGrids::SetGridsMoveLineWidth(int value) {
  moveLineWidth_ = value;
  EachGrid([value](TNewClientDSGrid& g) { g.SetMoveLineWidth(value); });
}

TBorderStyle TMDGrids::GridsBorderStyle() const {
  return LevelCount() > 0 && GetGrid(0) ? GetGrid(0)->BorderStyle() : borderStyle_;
}

void TMDGrids::SetGridsBorderStyle(TBorderStyle value) {
  borderStyle_ = value;
  EachGrid([value](TNewClientDSGrid& g) { g.SetBorderStyle(value); });
}

void TMDGrids::EachGrid(const std::function<void(TNewClientDSGrid&)>& set) {
  for (const Level& l : levels_) {
    if (!l.grid) continue;
    // The try stands inside the loop so that one grid's refusal does not keep the setting from the
    // grids after it.
    try {
      set(*l.grid);
    } catch (const std::exception&) {
      // A setting a grid refuses leaves it as it was.
    }
  }
}

void TMDGrids::ApplySettings() {
  EachGrid([this](TNewClientDSGrid& g) {
    g.SetBorderStyle(borderStyle_);
    g.SetMoveLineWidth(moveLineWidth_);
    g.Fixed3D = fixed3D_;
    g.SetGridLineStyle(gridLineStyle_);
    g.SetOperationOptions(menuOptions_);
    g.SetOptions(gridOptions_);
    g.IgnoreTitleWidth = ignoreTitleWidth_;
    // The row selection of the options decides the insert and delete buttons.
    g.UpdateToolbar();
  });
}

// ============================================================================ levels

void TMDGrids::FreeLevels() {
  // The bar lives in the deepest panel, which is about to be deleted with its children. Adding it
  // to the outer layout reparents it, so tabs_ stays valid.
  if (tabs_) layout()->addWidget(tabs_);
  // Deleting the outermost panel is enough: its splitter, the next panel within that and so on
  // down are its descendants.
  if (!levels_.empty()) delete levels_.front().panel.data();
  levels_.clear();
  if (tabs_) tabs_->hide();
}

void TMDGrids::DropDeepest() {
  // A copy, since pop_back destroys the element while its panel is still needed for the delete.
  Level gone = levels_.back();
  levels_.pop_back();
  if (tabs_) layout()->addWidget(tabs_);
  delete gone.panel.data();
  if (levels_.empty()) return;
  Level& last = levels_.back();
  if (last.splitter) {
    // The remaining grid is a child of the splitter and would be deleted with it, so it moves back
    // to its own panel first. setParent hides a widget, hence the show() below.
    last.grid->setParent(last.panel);
    last.panel->layout()->addWidget(last.grid);
    last.grid->show();
    delete last.splitter.data();
  }
}

// Adds level i at the end of levels_; level i - 1 must exist already. For i > 0 the master's grid
// moves from its panel into a new splitter and the new panel becomes the splitter's second half.
void TMDGrids::MakeLevel(int i, TClientDS* node) {
  QWidget* parentPanel = this;
  TViewDirectSplitter* splitter = nullptr;
  if (i > 0) {
    Level& prev = levels_[static_cast<std::size_t>(i - 1)];
    splitter = new TViewDirectSplitter(OrientationOf(prev.grid->ClientDS()), hints_, prev.panel);
    splitter->setChildrenCollapsible(false);
    // The splitter belongs to the level above, hence i - 1. The captured index stays right because
    // levels are added and removed only at the end, or all freed together.
    splitter->OnDirectSelected = [this, i](TViewDirectSplitter&, int direction) {
      SplitDirectionSelected(i - 1, direction);
    };
    prev.panel->layout()->addWidget(splitter);
    splitter->addWidget(prev.grid);
    prev.splitter = splitter;
    parentPanel = splitter;
  }
  Level level;
  level.panel = new QWidget(parentPanel);
  level.panel->setMinimumSize(76, 76);
  BareLayout(level.panel);
  if (splitter) {
    splitter->addWidget(level.panel);
    // Each half gets at least the minimum size of a level: a height of 500 asks for 250 and 250,
    // while 120 would give 60 and so asks for 76 and 76.
    const int half = (splitter->orientation() == Qt::Vertical ? splitter->height() : splitter->width()) / 2;
    splitter->setSizes({std::max(half, 76), std::max(half, 76)});
  } else {
    layout()->addWidget(level.panel);
    // Added again so that the bar comes after the new panel in the layout and stays at the bottom.
    if (tabs_) layout()->addWidget(tabs_);
  }
  auto* grid = new TNewClientDSGrid(palette_, dialogs_, boxes_, level.panel);
  grid->setMinimumSize(76, 76);
  grid->SetOptions(grid->Options() | dgAlwaysShowEditor);
  grid->AutoSelect = false;
  grid->SetReadOnly(readOnly_);
  grid->SetCommands(GridCommands);
  level.panel->layout()->addWidget(grid);
  level.grid = grid;
  levels_.push_back(level);
  grid->SetClientDS(node);
}

// Makes the levels match the path from the root to node. With only the root shown, picking a child
// of it gives a chain of two: level 0 is kept and bound again, level 1 is made. A null node clears
// the panel.
void TMDGrids::ShowClientDS(TClientDS* node) {
  if (node == current_) return;
  if (!node) {
    FreeLevels();
    current_ = nullptr;
    return;
  }
  std::vector<TClientDS*> chain;
  for (TClientDS* n = node; n; n = n->Parent()) {
    // Walking goes upward, so inserting at the front leaves the topmost node first. It stops at
    // root_ even if that has a parent, and at the top of the tree when root_ is not met.
    chain.insert(chain.begin(), n);
    if (n == root_) break;
  }
  // With another node on top no level can be kept, so everything is rebuilt.
  if (!levels_.empty() && GetGridClientDS(0) != chain.front()) FreeLevels();
  while (levels_.size() > chain.size()) DropDeepest();
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (i < levels_.size()) {
      levels_[i].grid->SetClientDS(chain[i]);
    } else {
      MakeLevel(static_cast<int>(i), chain[i]);
    }
  }
  current_ = node;
  RebuildTabs();
  MarkDeepestCurrent();
  if (AfterSelectChildestClientDS) AfterSelectChildestClientDS(*this);
  ApplySettings();
}

void TMDGrids::SetRootClientDS(TClientDS* root) {
  if (root == root_) return;
  root_ = root;
  TClientDS* was = current_;
  FreeLevels();
  // Without this ShowClientDS would return early when it is asked for the same node again, and the
  // panel would stay empty.
  current_ = nullptr;
  if (!root) return;
  bool under = false;
  // The node shown before is kept if the new root is that node or one of its ancestors; otherwise
  // the new root itself is shown.
  for (TClientDS* n = was; n && !under; n = n->Parent()) under = n == root;
  ShowClientDS(under ? was : root);
}

void TMDGrids::PostPendingEdits() {
  for (const Level& l : levels_) {
    if (!l.grid || !l.grid->DataLink().Active()) continue;
    TDataSet* ds = l.grid->DataSource()->DataSet();
    if (!ds || (ds->State() != dsEdit && ds->State() != dsInsert)) continue;
    // Hands the grid's unfinished input to the record before Post writes it. Levels run from the
    // top, so a master is posted before its details.
    l.grid->UpdateData();
    ds->Post();
  }
}

// Needs at least one level and a node that is not null. The grids above stay untouched, so this
// fits only a node with the same parent as the one shown.
void TMDGrids::BindDeepest(TClientDS* node) {
  levels_.back().grid->SetClientDS(node);
  current_ = node;
  if (tabs_ && node->Parent()) {
    rebuilding_ = true;
    // Tab positions equal child positions, as RebuildTabs adds the tabs in child order.
    for (int i = 0; i < node->Parent()->GetChildCount(); ++i)
      if (node->Parent()->GetChild(i) == node) tabs_->setCurrentIndex(i);
    rebuilding_ = false;
  }
  if (AfterSelectChildestClientDS) AfterSelectChildestClientDS(*this);
}

void TMDGrids::TreeChanged() {
  // selecting_ is set while TabChanged moves the tree; the deepest grid is bound by then.
  if (!tree_ || selecting_) return;
  SetRootClientDS(tree_->ClientDS());
  TClientDS* node = tree_->GetSelectedClientDS();
  if (!node) return;
  remembered_ = node;
  // Must come before the rebinding below, while the grids still lead to the data sets being
  // edited. If Post raises, the rebinding is not reached.
  PostPendingEdits();
  TClientDS* deepest = levels_.empty() ? nullptr : levels_.back().grid->ClientDS();
  // Siblings under one master need only a new binding. The root is excluded on both sides because
  // it may itself have a parent, and its siblings lie outside the panel's tree.
  if (deepest && deepest != node && deepest != root_ && node != root_ && deepest->Parent() == node->Parent()) {
    BindDeepest(node);
  } else {
    ShowClientDS(node);
  }
  MarkDeepestCurrent();
}

// ============================================================================ tabs

void TMDGrids::RebuildTabs() {
  if (!tabs_ || levels_.empty()) return;
  // Removing and adding tabs emits currentChanged for positions that nobody picked.
  rebuilding_ = true;
  while (tabs_->count() > 0) tabs_->removeTab(0);
  levels_.back().panel->layout()->addWidget(tabs_);
  tabs_->show();
  TClientDS* n = levels_.back().grid->ClientDS();
  if (n && n->Parent() && n != root_) {
    TClientDS* p = n->Parent();
    for (int i = 0; i < p->GetChildCount(); ++i) tabs_->addTab(QString::fromStdString(p->GetChild(i)->AliasName()));
    for (int i = 0; i < p->GetChildCount(); ++i)
      if (p->GetChild(i) == n) tabs_->setCurrentIndex(i);
  } else if (n) {
    // The root, or a node without a parent, gets a single tab with its own name instead of its
    // siblings.
    tabs_->addTab(QString::fromStdString(n->AliasName()));
    tabs_->setCurrentIndex(0);
  }
  rebuilding_ = false;
  MarkDeepestCurrent();
}

void TMDGrids::TabChanged(int index) {
  // Qt reports index -1 when the bar has no current tab, as after the last one is removed.
  if (rebuilding_ || levels_.empty() || index < 0) {
    MarkDeepestCurrent();
    return;
  }
  TClientDS* deepest = levels_.back().grid->ClientDS();
  TClientDS* parent = deepest ? deepest->Parent() : nullptr;
  if (!parent || deepest == root_ || index >= parent->GetChildCount()) return;
  TClientDS* node = parent->GetChild(index);
  if (node == deepest) return;
  BindDeepest(node);
  levels_.back().grid->setFocus();
  if (tree_) {
    selecting_ = true;
    remembered_ = node;
    tree_->SelectClientDS(node);
    selecting_ = false;
  }
}

// ============================================================================ current grid and splitters

void TMDGrids::MarkDeepestCurrent() {
  for (int i = 0; i < LevelCount(); ++i)
    if (TNewClientDSGrid* g = GetGrid(i)) g->SetIsCurrentGrid(i == LevelCount() - 1);
}

void TMDGrids::FocusChanged(QWidget* old, QWidget* now) {
  // The focus going to another window (a dialog or a menu over the grid) or out of the
  // program leaves the grid current, as a grid is entered and left inside its window.
  if (!now || now->window() != window()) return;
  for (const Level& l : levels_) {
    QWidget* w = l.grid.data();
    // A grid being destroyed is no longer a grid here.
    auto* grid = w ? dynamic_cast<TNewClientDSGrid*>(static_cast<QObject*>(w)) : nullptr;
    if (!grid) continue;
    // Focus inside a child, such as the cell editor, counts as focus in the grid. Moving between
    // the grid and its editor makes both had and has true, and the mark stays as it is.
    const bool had = old && (old == w || w->isAncestorOf(old));
    const bool has = now == w || w->isAncestorOf(now);
    if (has && !had) grid->SetIsCurrentGrid(true);
    else if (had && !has) grid->SetIsCurrentGrid(false);
  }
}

void TMDGrids::SplitDirectionSelected(int level, int direction) {
  TViewDirectSplitter* s = Splitter(level);
  if (!s || (direction != 0 && direction != 1)) return;
  s->setOrientation(direction == 1 ? Qt::Horizontal : Qt::Vertical);
  const int half = (direction == 1 ? s->width() : s->height()) / 2;
  s->setSizes({std::max(half, 76), std::max(half, 76)});
  // Remembered on the master's node, where OrientationOf reads it when the next splitter for that
  // master is made.
  if (TClientDS* n = GetGridClientDS(level)) n->GetViewInfo().DetailBelow = direction == 0;
}

}  // namespace gui
