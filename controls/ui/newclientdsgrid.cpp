/*
 * Puts a vertical tool bar left of the grid's cells and keeps it in step with the operation menu.
 * Positions() is the table behind it: BuildToolbar makes one action per row, and later steps
 * address the actions by row number. A state change refreshes the menu first and then runs
 * UpdateToolbar, which copies visibility and enabling from the menu items and ends in Relayout.
 * Clicks go to the menu item, to NavigateClick or to EditLockedFields, and ShowSubmenu refills a
 * drop-down list just before it opens.
 */
#include "controls/ui/newclientdsgrid.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include "controls/colorpalette.h"
#include "controls/ui/gridsettingsdlgs.h"
#include "data/dbtree.h"
#include "db/dataset.h"
#include "gui/dialogs.h"
#include "gui/qtcanvas.h"

namespace gui {

namespace {

QString Q(const char* s) { return QString::fromUtf8(s); }

constexpr const char* kToolbarColor = "工具栏背景色";
constexpr const char* kAskDelete = "确定删除当前记录吗？";
constexpr const char* kLinkHint = "连接到主库";
constexpr const char* kUnlinkHint = "断开连接";
// Indexes into the grid images. Image 18 is in no row of Positions(); UpdateToolbar puts it on the
// link button while the link item is checked.
constexpr int kLinkImage = 1, kUnlinkImage = 18;
// Row numbers of Positions(). Moving a row means changing these, the ranges and groups below, and
// the literal 0, 1, 2 and 25 to 28 used further down.
constexpr int kLinkPosition = 4, kLockPosition = 5, kGridEditPosition = 23;
// The positions that belong to grid mode and to card mode.
constexpr int kFirstGridPosition = 2, kLastGridPosition = 22;
// Rows 0 and 1, insert and delete, lie in neither range because both modes use them.
constexpr int kFirstCardPosition = 23, kLastCardPosition = 28;
// The separators that show while any position of their group shows.
struct TGroup {
  int Separator, First, Last;
};
// Separator 3 is not listed: its row names a menu item, so it shows and hides with that item
// instead.
constexpr TGroup kGroups[] = {{12, 4, 11}, {19, 13, 18}};

// Escape or closing the box counts as the cancel button, so only a press of the OK button gives
// true. The clicked button is compared because the buttons are custom ones.
bool AskOkCancel(QWidget* parent, const std::string& text) {
  QMessageBox box(QMessageBox::Question, Q(ConfirmCaption), QString::fromStdString(text), QMessageBox::NoButton,
                  parent);
  QPushButton* ok = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
  QPushButton* cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
  box.setDefaultButton(ok);
  box.setEscapeButton(cancel);
  box.exec();
  return box.clickedButton() == ok;
}

}  // namespace

// Each row gives kind, caption, followed menu item, grid image and card image. Row 4, for example,
// triggers MLinkMaster, has grid image 1 and no card image. The captions of rows 0, 1 and 25 to 28
// are also the keys NavigateClick compares, so a caption changed here must change there too.
const std::array<TNewClientDSGrid::TPositionInfo, TNewClientDSGrid::kPositionCount>& TNewClientDSGrid::Positions() {
  using K = TPositionKind;
  static const std::array<TPositionInfo, kPositionCount> table{{
      {K::Button, "插入记录", "", 19, 5},
      {K::Button, "删除记录", "", 20, 6},
      {K::Submenu, "卡片编辑界面", "MEditDataSet", 0, -1},
      {K::Separator, "", "MEditDataSet", -1, -1},
      {K::Button, "连接到主库", "MLinkMaster", 1, -1},
      {K::Button, "设置字段锁定", "MLock", 2, -1},
      {K::Button, "设置显示字段", "MView", 3, -1},
      {K::Button, "设置数据携带", "MCarry", 4, -1},
      {K::Button, "当前记录信息", "MGenFull", 5, -1},
      {K::Button, "简单统计", "MSimple", 6, -1},
      {K::Button, "生成文本", "MExportTxt", 7, -1},
      {K::Button, "快速打印", "MSimplePrint", 8, -1},
      {K::Separator, "", "", -1, -1},
      {K::Button, "查找", "MFFirst", 9, -1},
      {K::Button, "查找下一个", "MFNext", 10, -1},
      {K::Submenu, "过滤", "MFil", 11, -1},
      {K::Submenu, "批量", "MBat", 12, -1},
      {K::Submenu, "索引", "MIndex", 13, -1},
      {K::Submenu, "选中", "MSel", 14, -1},
      {K::Separator, "", "", -1, -1},
      {K::Button, "审核必录项", "MReValidEmpty", 15, -1},
      {K::Button, "重新审核", "MReValid", 16, -1},
      {K::Submenu, "Excel导入、导出", "MExcel", 17, -1},
      {K::Button, "网格编辑", "MGridDataSet", -1, 0},
      {K::Separator, "", "", -1, -1},
      {K::Button, "移到最前记录", "", -1, 1},
      {K::Button, "移到前一记录", "", -1, 2},
      {K::Button, "移到后一记录", "", -1, 3},
      {K::Button, "移到最后记录", "", -1, 4},
  }};
  return table;
}

TNewClientDSGrid::TNewClientDSGrid(TColorPalette& palette, TGridDialogs& dialogs, TDialogs& boxes, QWidget* parent)
    : TClientDSGrid(palette, dialogs, boxes, parent) {
  dock_ = new QWidget(this);
  dock_->setObjectName(QStringLiteral("TBDock"));
  dock_->setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(dock_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  toolbar_ = new QToolBar(dock_);
  toolbar_->setObjectName(QStringLiteral("TBToolbar"));
  toolbar_->setOrientation(Qt::Vertical);
  toolbar_->setMovable(false);
  toolbar_->setFloatable(false);
  toolbar_->setAutoFillBackground(true);
  toolbar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
  toolbar_->setIconSize(QSize(TBarDsgridImages::kImageSize, TBarDsgridImages::kImageSize));
  layout->addWidget(toolbar_, 1);
  // The operation menu shows the same pictures.
  const auto& items = Positions();
  for (int i = kFirstGridPosition; i <= kLastGridPosition; ++i) {
    const TPositionInfo& p = items[static_cast<std::size_t>(i)];
    if (p.Kind == TPositionKind::Separator || p.GridImage < 0) continue;
    if (QAction* a = MenuItem(p.Follows)) a->setIcon(TBarDsgridImages::At(images_.GridImageList(), p.GridImage));
  }
  BuildToolbar();
  // Virtual calls made during the base constructor do not reach this class, so the bar gets its
  // colours here, once both widgets exist.
  ApplyColorPalette();
  // Set after BuildToolbar, since the handler works on the positions.
  OnStateChange = [this](TClientDSGrid&) { StateChanged(); };
  PlaceDock();
}

// The handler goes first because it calls into this class while the base destructor has yet to
// run. The arrays hold plain pointers and are emptied before the bar is deleted; the QPointers
// turn null by themselves, which the checks on dock_ and toolbar_ rely on.
TNewClientDSGrid::~TNewClientDSGrid() {
  OnStateChange = nullptr;
  if (toolbar_) toolbar_->clear();
  positions_.fill(nullptr);
  submenus_.fill(nullptr);
  delete toolbar_.data();
  delete dock_.data();
}

QAction* TNewClientDSGrid::Position(int index) const {
  return index >= 0 && index < kPositionCount ? positions_[static_cast<std::size_t>(index)] : nullptr;
}

QMenu* TNewClientDSGrid::Submenu(int index) const {
  return index >= 0 && index < kPositionCount ? submenus_[static_cast<std::size_t>(index)] : nullptr;
}

// ============================================================================ building

void TNewClientDSGrid::BuildToolbar() {
  if (positions_[0]) return;
  const auto& items = Positions();
  for (int i = 0; i < kPositionCount; ++i) {
    const TPositionInfo& p = items[static_cast<std::size_t>(i)];
    QAction* a = nullptr;
    if (p.Kind == TPositionKind::Separator) {
      a = toolbar_->addSeparator();
    } else {
      a = toolbar_->addAction(Q(p.Caption));
      a->setToolTip(Q(p.Caption));
      if (p.Kind == TPositionKind::Submenu) {
        auto* menu = new QMenu(this);
        submenus_[static_cast<std::size_t>(i)] = menu;
        a->setMenu(menu);
        // aboutToShow is emitted before the list appears, so it is filled in time.
        QObject::connect(menu, &QMenu::aboutToShow, this, [this, i] { ShowSubmenu(i); });
        // With the default popup mode a plain click would trigger the action; this makes it open
        // the list at once.
        if (auto* button = qobject_cast<QToolButton*>(toolbar_->widgetForAction(a)))
          button->setPopupMode(QToolButton::InstantPopup);
      } else if (i == kLockPosition) {
        // Tested before Follows, because row 5 also names MLock and would otherwise trigger the
        // menu item instead of opening the dialog.
        QObject::connect(a, &QAction::triggered, this, [this] { EditLockedFields(); });
      } else if (p.Follows[0] != '\0') {
        // Points to a string literal of the static table, so the lambda may keep the bare pointer.
        const char* item = p.Follows;
        QObject::connect(a, &QAction::triggered, this, [this, item] { TriggerMenuItem(item); });
      } else {
        const std::string caption = p.Caption;
        QObject::connect(a, &QAction::triggered, this, [this, caption] { NavigateClick(caption); });
      }
    }
    a->setObjectName(QStringLiteral("TBItem%1").arg(i));
    positions_[static_cast<std::size_t>(i)] = a;
  }
  // Until the first update only the grid-mode positions show.
  for (int i = kFirstCardPosition; i <= kLastCardPosition; ++i) positions_[static_cast<std::size_t>(i)]->setVisible(false);
  ApplyImages();
}

// Picks list and index by cardImages_: row 0 takes grid image 19 or card image 5.
void TNewClientDSGrid::ApplyImages() {
  const auto& items = Positions();
  const std::vector<QIcon>& list = cardImages_ ? images_.CardImageList() : images_.GridImageList();
  for (int i = 0; i < kPositionCount; ++i) {
    const TPositionInfo& p = items[static_cast<std::size_t>(i)];
    if (p.Kind == TPositionKind::Separator) continue;
    positions_[static_cast<std::size_t>(i)]->setIcon(TBarDsgridImages::At(list, cardImages_ ? p.CardImage : p.GridImage));
  }
}

// ============================================================================ state

bool TNewClientDSGrid::MenuItemVisible(const char* name) const {
  // A name the menu does not have counts as hidden here and as unchecked in MenuItemChecked.
  const QAction* a = MenuItem(name);
  return a && a->isVisible();
}

bool TNewClientDSGrid::MenuItemChecked(const char* name) const {
  const QAction* a = MenuItem(name);
  return a && a->isChecked();
}

void TNewClientDSGrid::TriggerMenuItem(const char* name) {
  if (QAction* a = MenuItem(name)) a->trigger();
}

void TNewClientDSGrid::StateChanged() {
  // The menu's visibility as the options and the state decide it. The lock item shows by
  // its option here: the column of a title click only narrows it when the menu opens.
  PrepareMenu(false, nullptr, true);
  if (QAction* lock = MenuItem("MLock")) lock->setVisible(OperationOptions()[cdsgrid::goLock]);
  UpdateToolbar();
}

// The swap between the two ranges runs only when the mode differs from lastCard_ or on the first
// update, while the item states are copied on each visible grid-mode update. Without a node the
// bar stays as it is.
void TNewClientDSGrid::UpdateToolbar() {
  if (!toolbar_ || !ClientDS()) return;
  const bool card = ClientDS()->GetViewInfo().CardView;
  const bool visible = OperationOptions()[card ? cdsgrid::goCardPopup : cdsgrid::goMenu];
  dock_->setVisible(visible);
  auto at = [this](int i) { return positions_[static_cast<std::size_t>(i)]; };
  if (visible && card) {
    // lastCard_ changes only while the bar shows. If card mode begins with the bar hidden,
    // lastCard_ stays false, and the swap is made up for on the first update that shows the bar.
    if (card != lastCard_ || firstUpdate_) {
      cardImages_ = true;
      ApplyImages();
      for (int i = kFirstGridPosition; i <= kLastGridPosition; ++i) at(i)->setVisible(false);
      for (int i = kFirstCardPosition; i <= kLastCardPosition; ++i) at(i)->setVisible(true);
      lastCard_ = true;
      firstUpdate_ = false;
    }
  } else if (visible) {
    if (cardImages_) {
      cardImages_ = false;
      ApplyImages();
    }
    if (card != lastCard_ || firstUpdate_) {
      // Shows the whole range first; the loops below then narrow it by menu item and by group.
      for (int i = kFirstGridPosition; i <= kLastGridPosition; ++i) at(i)->setVisible(true);
      for (int i = kFirstCardPosition; i <= kLastCardPosition; ++i) at(i)->setVisible(false);
      lastCard_ = false;
      firstUpdate_ = false;
    }
    // Insert and delete follow the row selection on every update: a grid may take the
    // option after it was bound.
    const bool rows = (Options() & dgRowSelect) == 0;
    at(0)->setVisible(rows);
    at(1)->setVisible(rows);
    const auto& items = Positions();
    for (int i = kFirstGridPosition; i <= kLastGridPosition; ++i) {
      const TPositionInfo& p = items[static_cast<std::size_t>(i)];
      if (p.Follows[0] == '\0') continue;
      // Row 3, a separator, is covered here too. The lock button is left out of the enabling below
      // because its click opens the dialog and does not trigger MLock.
      at(i)->setVisible(MenuItemVisible(p.Follows));
      // A button does what its item does, so it is usable when the item is.
      if (p.Kind == TPositionKind::Button && i != kLockPosition)
        if (const QAction* item = MenuItem(p.Follows)) at(i)->setEnabled(item->isEnabled());
    }
    // Needs the visibility set by the loop above. With row 11 alone visible among 4 to 11,
    // separator 12 shows; with none of them it hides.
    for (const TGroup& g : kGroups) {
      bool any = false;
      for (int i = g.First; i <= g.Last; ++i) any = any || at(i)->isVisible();
      at(g.Separator)->setVisible(any);
    }
    const bool linked = MenuItemChecked("MLinkMaster");
    // Set on each update, because ApplyImages puts the table's image 1 back when card mode ends.
    at(kLinkPosition)->setIcon(TBarDsgridImages::At(images_.GridImageList(), linked ? kUnlinkImage : kLinkImage));
    at(kLinkPosition)->setToolTip(Q(linked ? kUnlinkHint : kLinkHint));
  }
  if (visible) UpdateNavigation();
  // Also runs when the bar has just been hidden, so that the cells take back its width.
  Relayout();
}

void TNewClientDSGrid::UpdateNavigation() {
  if (!toolbar_) return;
  auto at = [this](int i) { return positions_[static_cast<std::size_t>(i)]; };
  TClientDS* node = ClientDS();
  TDataSet* ds = node ? node->GetDataSet() : nullptr;
  const bool enabled = isEnabled();
  const bool active = node && node->Active() && ds && ds->Active();
  const bool canInsert = enabled && !ReadOnly();
  // Insert needs just an enabled, writable grid; delete also needs an open, modifiable data set
  // with a record. Testing active first keeps a null ds from being used.
  at(0)->setEnabled(canInsert);
  at(1)->setEnabled(canInsert && active && ds->CanModify() && !ds->IsEmpty());
  if (node && node->GetViewInfo().CardView) {
    // At the first record Bof() turns off 25 and 26 and leaves 27 and 28 to Eof(). On an inactive
    // data set all four are off.
    const bool back = enabled && active && !ds->Bof();
    const bool forward = enabled && active && !ds->Eof();
    at(25)->setEnabled(back);
    at(26)->setEnabled(back);
    at(27)->setEnabled(forward);
    at(28)->setEnabled(forward);
  }
}

// The four moves are tested together with active, so on a closed data set their captions match no
// branch and nothing happens.
void TNewClientDSGrid::NavigateClick(const std::string& caption) {
  TClientDS* node = ClientDS();
  TDataSet* ds = node ? node->GetDataSet() : nullptr;
  const bool active = ds && ds->Active();
  try {
    if (caption == "插入记录") {
      // Passed on as the Insert key, so the button takes the same path as the keyboard.
      GridKeyDown(Qt::Key_Insert, Qt::NoModifier);
    } else if (caption == "删除记录") {
      // Tested before asking, so no question appears when there is nothing to delete.
      if (active && !ds->IsEmpty()) {
        const bool yes = ConfirmDelete ? ConfirmDelete(kAskDelete) : AskOkCancel(this, kAskDelete);
        if (yes) ds->Delete();
      }
    } else if (active && caption == "移到最前记录") {
      ds->First();
    } else if (active && caption == "移到前一记录") {
      ds->Prior();
    } else if (active && caption == "移到后一记录") {
      ds->Next();
    } else if (active && caption == "移到最后记录") {
      ds->Last();
    }
  } catch (const std::exception& e) {
    ReportError(e.what());
  }
  // Reached after an error as well, so the buttons match wherever the cursor ended up.
  UpdateNavigation();
}

// ============================================================================ submenus

void TNewClientDSGrid::CopyItems(QMenu* from, QMenu* to, bool onlyVisible, bool withChecks, bool nested) {
  if (!from) return;
  auto copy = [this](QMenu* into, QAction* source) {
    QAction* b = into->addAction(source->text());
    b->setData(source->data());  // the filter items' index
    // The source may be destroyed while the copy still exists; the QPointer is then null and the
    // click does nothing.
    QObject::connect(b, &QAction::triggered, this, [source = QPointer<QAction>(source)] {
      if (source) source->trigger();
    });
    return b;
  };
  for (QAction* a : from->actions()) {
    if (onlyVisible && !a->isVisible()) continue;
    if (a->isSeparator()) {
      // Without onlyVisible a hidden separator is copied but stays hidden, as the items are
      // further down.
      to->addSeparator()->setVisible(a->isVisible());
      continue;
    }
    // Goes one level deep and drops the separators of the inner list. Without nested, an item with
    // a list is copied as a plain item.
    if (nested && a->menu()) {
      QMenu* sub = to->addMenu(a->text());
      for (QAction* child : a->menu()->actions())
        if (!child->isSeparator()) copy(sub, child);
      continue;
    }
    QAction* b = copy(to, a);
    b->setEnabled(a->isEnabled());
    b->setVisible(a->isVisible());
    // Setting the check does not emit triggered, so filling the list does not run the source item.
    if (withChecks) {
      b->setCheckable(a->isCheckable());
      b->setChecked(a->isChecked());
    }
  }
}

void TNewClientDSGrid::ShowSubmenu(int index) {
  QMenu* to = Submenu(index);
  if (!to) return;
  // Lists nested in the list are its children; clear() leaves them.
  for (QMenu* m : to->findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) delete m;
  to->clear();
  const char* name = Positions()[static_cast<std::size_t>(index)].Follows;
  const QAction* item = MenuItem(name);
  QMenu* from = item ? item->menu() : nullptr;
  if (index == 2) {
    // One item per edit layout, entering card mode with it.
    CopyItems(from, to, false, false, false);
    return;
  }
  // The enabling and checks as they are now.
  PrepareMenu(false, nullptr, true);
  if (QAction* lock = MenuItem("MLock")) lock->setVisible(OperationOptions()[cdsgrid::goLock]);
  // A std::string, so that the comparisons below test the text and not the pointers.
  const std::string n = name;
  // MFil takes just the visible items and keeps inner lists, MIndex also copies the checks, and
  // the remaining lists are copied flat.
  if (n == "MFil") CopyItems(from, to, true, false, true);
  else if (n == "MIndex") CopyItems(from, to, false, true, false);
  else CopyItems(from, to, false, false, false);
}

// ============================================================================ locked fields

void TNewClientDSGrid::EditLockedFields() {
  TClientDS* node = ClientDS();
  if (!node || !node->GetDataSet()) return;
  TDBFldLockDlg dlg(this);
  dlg.SetLockedFieldNames(LockedFieldNames());
  dlg.SetDataSet(node->GetDataSet());
  if (ShowModal(dlg) != QDialog::Accepted) return;
  const std::string names = dlg.LockedFieldNames();
  // The names go to the grid and to the node's view info, so both agree. An empty list also
  // unlocks the grid.
  SetLockedFieldNames(names);
  node->GetViewInfo().SetLockedFields(names);
  SetLocked(!names.empty());
}

// ============================================================================ layout and colours

int TNewClientDSGrid::GetReservedTop() {
  // The dock sits on the left; nothing is kept free above the cells.
  return 0;
}

// isHidden() reflects the dock's own state, so room is reserved even before the grid is on screen,
// when isVisible() would still be false.
int TNewClientDSGrid::GetReservedLeft() { return dock_ && !dock_->isHidden() ? dock_->width() : 0; }

void TNewClientDSGrid::PlaceDock() {
  if (!dock_) return;
  const int w = dock_->isHidden() ? 0 : dock_->sizeHint().width();
  const int b = BorderWidth();
  // Stays inside the border: with a border of 1 and a height of 560 the dock starts at 1 and is
  // 558 high.
  dock_->setGeometry(b, b, w, height() - 2 * b);
  dock_->raise();
}

void TNewClientDSGrid::Relayout() {
  PlaceDock();
  const int rl = GetReservedLeft();
  if (rl == reservedLeft_) return;
  // Stored before the event is sent, so a Relayout reached from inside it finds the width
  // unchanged and sends no second event.
  reservedLeft_ = rl;
  // The cells, the labels and the card area move over.
  QResizeEvent e(size(), size());
  QCoreApplication::sendEvent(this, &e);
  update();
}

void TNewClientDSGrid::resizeEvent(QResizeEvent* e) {
  // The dock gets its width first, because GetReservedLeft reads it.
  PlaceDock();
  reservedLeft_ = GetReservedLeft();
  TClientDSGrid::resizeEvent(e);
}

void TNewClientDSGrid::ApplyColorPalette() {
  TClientDSGrid::ApplyColorPalette();
  if (!dock_) return;
  const QColor color = ToQColor(Palette().GetColor(kToolbarColor));
  for (QWidget* w : {dock_.data(), static_cast<QWidget*>(toolbar_.data())}) {
    QPalette pal = w->palette();
    // Both widgets fill their own background, which is painted with the Window colour.
    pal.setColor(QPalette::Window, color);
    pal.setColor(QPalette::Button, color);
    w->setPalette(pal);
  }
}

void TNewClientDSGrid::Scroll(int distance) {
  // The base moves first, so that UpdateNavigation reads Bof() and Eof() at the new record. A
  // hidden bar is skipped; UpdateToolbar refreshes it when it shows again.
  TClientDSGrid::Scroll(distance);
  if (dock_ && !dock_->isHidden()) UpdateNavigation();
}

void TNewClientDSGrid::LinkActive(bool active) {
  TClientDSGrid::LinkActive(active);
  if (dock_ && !dock_->isHidden()) UpdateNavigation();
}

}  // namespace gui
