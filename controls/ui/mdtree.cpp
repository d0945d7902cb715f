/*
 * Mirrors a TClientDS tree into a one-column QTreeWidget. SetClientDS rebuilds the items by
 * recursion through AddNode, and each item carries its node pointer under Qt::UserRole, which
 * NodeOf reads back for selection and lookup. Setting a new root, selecting a node and releasing
 * the left button end in Click, which fires OnClick before OnNodeChange.
 */
#include "controls/ui/mdtree.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include "data/dbtree.h"

// Lets a QVariant hold the node pointer that AddNode stores and NodeOf reads.
Q_DECLARE_METATYPE(TClientDS*)

QIcon MDTreeIcon() {
  // A small table: a blue heading over three white rows in a dark frame.
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setPen(QColor(0x40, 0x40, 0x40));
  p.setBrush(Qt::white);
  p.drawRect(1, 2, 13, 11);
  p.fillRect(2, 3, 12, 3, QColor(0x30, 0x60, 0xC0));
  for (int y : {8, 11}) p.drawLine(2, y, 13, y);
  p.drawLine(6, 6, 6, 12);
  p.end();
  return QIcon(pm);
}

namespace {
// Built on the first call rather than at program start, because a QPixmap needs the application
// object to exist.
const QIcon& SharedIcon() {
  static const QIcon icon = MDTreeIcon();
  return icon;
}
}  // namespace

TMDTreeView::TMDTreeView(QWidget* parent) : QTreeWidget(parent) {
  setHeaderHidden(true);
  setColumnCount(1);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
}

TClientDS* TMDTreeView::NodeOf(const QTreeWidgetItem* item) {
  return item ? item->data(0, Qt::UserRole).value<TClientDS*>() : nullptr;
}

void TMDTreeView::AddNode(QTreeWidgetItem* parent, TClientDS* node) {
  auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
  item->setText(0, QString::fromStdString(node->AliasName()));
  item->setIcon(0, SharedIcon());
  item->setData(0, Qt::UserRole, QVariant::fromValue(node));
  for (int i = 0; i < node->GetChildCount(); ++i)
    if (TClientDS* child = node->GetChild(i)) AddNode(item, child);
  item->setExpanded(true);
}

void TMDTreeView::SetClientDS(TClientDS* node) {
  if (node == root_) return;
  clear();
  root_ = node;
  if (root_) AddNode(nullptr, root_);
  if (topLevelItemCount() > 0) setCurrentItem(topLevelItem(0));
  Click();
}

void TMDTreeView::ClientDSRemoved(TClientDS* node) {
  if (node && node == root_) SetClientDS(nullptr);
}

TClientDS* TMDTreeView::GetSelectedClientDS() const { return NodeOf(currentItem()); }

void TMDTreeView::SelectClientDS(TClientDS* node) {
  QTreeWidgetItem* found = nullptr;
  for (QTreeWidgetItemIterator it(this); *it && !found; ++it)
    if (NodeOf(*it) == node) found = *it;
  if (found) {
    setCurrentItem(found);
  } else {
    // Without a current item GetSelectedClientDS gives nullptr, so Click passes nullptr to
    // OnNodeChange.
    setCurrentItem(nullptr);
    clearSelection();
  }
  Click();
}

void TMDTreeView::Click() {
  if (OnClick) OnClick();
  if (OnNodeChange) OnNodeChange(GetSelectedClientDS());
}

void TMDTreeView::mouseReleaseEvent(QMouseEvent* e) {
  QTreeWidget::mouseReleaseEvent(e);
  if (e->button() == Qt::LeftButton) Click();
}
