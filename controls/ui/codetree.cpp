/*
 * Shows a code dictionary as a tree and lets the user pick a code from it in a dialog. The model
 * holds nodes and selection: user actions on the tree go to the model, and its OnChange callback
 * runs Sync, which brings the items back in line. In the dialog, typed text starts a short timer
 * that looks it up in the tree, while text written from the tree skips that lookup. The matched_
 * flag carries the outcome to accept, which refuses text that was not found.
 */
#include "controls/ui/codetree.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QTabBar>
#include <QVBoxLayout>

#include "data/codebase.h"
#include "gui/dialogs.h"

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

QIcon CodeTreeIcon(int index) {
  if (index != 0 && index != 1) return {};
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  if (index == 0) {
    // A parent box with two child boxes hanging from it.
    p.setPen(QColor(0x80, 0x80, 0x80));
    p.drawLine(4, 6, 4, 12);
    p.drawLine(4, 8, 9, 8);
    p.drawLine(4, 12, 9, 12);
    p.setPen(QColor(0x00, 0x33, 0x80));
    p.setBrush(QColor(0x40, 0x80, 0xE0));
    p.drawRect(1, 1, 6, 5);
    p.setBrush(QColor(0xF0, 0xC0, 0x40));
    p.drawRect(9, 6, 5, 3);
    p.drawRect(9, 11, 5, 3);
  } else {
    // A green leaf with its vein.
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath leaf;
    leaf.moveTo(2, 14);
    leaf.cubicTo(2, 6, 7, 2, 14, 2);
    leaf.cubicTo(14, 9, 10, 14, 2, 14);
    p.setPen(QPen(QColor(0x1E, 0x6E, 0x1E), 1));
    p.setBrush(QColor(0x50, 0xB4, 0x3C));
    p.drawPath(leaf);
    p.drawLine(QPointF(3, 13), QPointF(11, 5));
  }
  // The painter must let go of the pixmap before the icon takes it.
  p.end();
  return QIcon(pm);
}

// ---- TCodeTree ----

TCodeTree::TCodeTree(QWidget* parent) : QTreeWidget(parent) {
  setHeaderHidden(true);
  setColumnCount(1);
  setIndentation(19);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setUniformRowHeights(true);
  images_[0] = CodeTreeIcon(0);
  images_[1] = CodeTreeIcon(1);
  model_.OnChange = [this] { Sync(); };
  connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
    // Sync expands items itself, which emits this signal again; the flag keeps that echo out of
    // the model.
    if (syncing_) return;
    if (TCodeTreeModel::Node* n = NodeOf(item)) model_.Expand(n);
  });
  connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
    if (syncing_) return;
    if (TCodeTreeModel::Node* n = NodeOf(item)) model_.Collapse(n, false);
  });
  connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item, QTreeWidgetItem*) {
    if (syncing_) return;
    TCodeTreeModel::Node* n = NodeOf(item);
    if (n != model_.Selected()) model_.Select(n);
  });
}

void TCodeTree::SetCodeClass(TCodeClass* codeClass) { model_.SetCodeClass(codeClass); }

// The class found by code name supplies only its title; the one shown is what FindCodeClass
// returns for that title.
void TCodeTree::SetCodeClassName(const std::string& codeName) {
  TCodeBase* base = GetCodeBase();
  TCodeClass* cc = base ? base->FindByCodeName(codeName) : nullptr;
  if (cc) cc = base->FindCodeClass(cc->Title());
  SetCodeClass(cc);
}

QTreeWidgetItem* TCodeTree::ItemOf(const TCodeTreeModel::Node* node) const {
  const auto it = items_.find(node);
  return it == items_.end() ? nullptr : it->second;
}

// The item carries its node as a raw pointer in Qt::UserRole, so the result is usable only while
// the model keeps that node.
TCodeTreeModel::Node* TCodeTree::NodeOf(QTreeWidgetItem* item) const {
  if (!item) return nullptr;
  return static_cast<TCodeTreeModel::Node*>(item->data(0, Qt::UserRole).value<void*>());
}

// Walks the nodes depth first, creating missing items and refreshing icon, indicator and open
// state on existing ones. The caption is set only on creation, and nothing is removed here: stale
// items go when Sync sees a new generation.
void TCodeTree::SyncChildren(QTreeWidgetItem* parentItem,
                             const std::vector<std::unique_ptr<TCodeTreeModel::Node>>& nodes) {
  for (const auto& n : nodes) {
    QTreeWidgetItem* item = ItemOf(n.get());
    if (!item) {
      item = parentItem ? new QTreeWidgetItem(parentItem) : new QTreeWidgetItem(this);
      item->setText(0, Q(n->Caption()));
      item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(n.get())));
      items_[n.get()] = item;
    }
    item->setIcon(0, images_[n->Image == 0 ? 0 : 1]);
    // The expander shows before any child items exist; without it the user could not open the node
    // to have them filled in.
    item->setChildIndicatorPolicy(n->HasChildren ? QTreeWidgetItem::ShowIndicator
                                                 : QTreeWidgetItem::DontShowIndicatorWhenChildless);
    if (n->Loaded) SyncChildren(item, n->Children);
    if (item->isExpanded() != n->Open) item->setExpanded(n->Open);
  }
}

void TCodeTree::Sync() {
  // Set before any item is touched, since clear(), setExpanded() and setCurrentItem() can emit
  // signals that the handlers would pass to the model.
  syncing_ = true;
  if (generation_ != model_.Generation()) {
    // items_ points to items that clear() deletes, so both are emptied together.
    clear();
    items_.clear();
    generation_ = model_.Generation();
  }
  SyncChildren(nullptr, model_.Roots());
  QTreeWidgetItem* sel = model_.Selected() ? ItemOf(model_.Selected()) : nullptr;
  setCurrentItem(sel);
  if (sel) {
    sel->setSelected(true);
    scrollToItem(sel);
  } else {
    clearSelection();
  }
  syncing_ = false;
}

// ---- TGetCodeDlg ----

TGetCodeDlg::TGetCodeDlg(TDialogs& boxes, QWidget* parent) : QDialog(parent), boxes_(boxes) {
  setWindowTitle("代码表");
  resize(505, 460);
  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel("字典名:"));
  title_ = new QLabel;
  top->addWidget(title_, 1);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel("当前代码:"));
  edit_ = new QLineEdit;
  row->addWidget(edit_, 1);
  search_ = new QPushButton("查找(&S)");
  row->addWidget(search_);
  tabs_ = new QTabBar;
  tabs_->addTab("代码树");
  tabs_->addTab("查找结果");
  tree_ = new TCodeTree;
  means_ = new QListWidget;
  means_->setUniformItemSizes(true);
  auto* ok = new QPushButton("确定(&O)");
  ok->setDefault(true);
  auto* cancel = new QPushButton("取消(&C)");
  auto* clear = new QPushButton("清空(&K)");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  buttons->addWidget(clear);
  auto* main = new QVBoxLayout(this);
  main->addLayout(top);
  main->addLayout(row);
  main->addWidget(tabs_);
  main->addWidget(tree_, 1);
  main->addWidget(means_, 1);
  main->addLayout(buttons);
  means_->hide();
  // Each start() restarts the interval, so a quick run of changes leads to one lookup, 10 ms after
  // the last.
  timer_.setInterval(10);
  timer_.setSingleShot(true);

  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(clear, &QPushButton::clicked, this, [this] { ClearCode(); });
  connect(search_, &QPushButton::clicked, this, [this] { Search(); });
  connect(&timer_, &QTimer::timeout, this, [this] { TimerElapsed(); });
  connect(edit_, &QLineEdit::textChanged, this, [this] { TextChanged(); });
  connect(tabs_, &QTabBar::currentChanged, this, [this](int index) {
    if (index == 0) {
      tree_->show();
      means_->hide();
    }
  });
  connect(tree_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
    // The mouse press has already moved the model's selection, so CurrentCode is the clicked code.
    // With treeWriting_ set, TextChanged starts no lookup for it.
    treeWriting_ = true;
    edit_->setText(Q(tree_->CurrentCode()));
    treeWriting_ = false;
    matched_ = true;
    if (TCodeTreeModel::Node* n = tree_->NodeOf(item)) tree_->Model().Expand(n);
  });
  connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this] { TreeDoubleClicked(); });
  connect(means_, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem* item) { ResultDoubleClicked(means_->row(item)); });
  auto* f3 = new QShortcut(QKeySequence(Qt::Key_F3), this);
  connect(f3, &QShortcut::activated, this, [this] { FindNext(); });
  gui::CentreOnScreen(*this);
}

void TGetCodeDlg::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  search_->setEnabled(!edit_->text().isEmpty());
  ShowTree();
  // The current code is selected: what is typed replaces it.
  edit_->setFocus(Qt::OtherFocusReason);
  edit_->selectAll();
}

std::string CodeNotFoundMessage(const std::string& text) {
  return "代码表中没有代码或含义为“" + text + "”的项，请重新输入或选择！";
}

void TGetCodeDlg::accept() {
  // Enter can come within 10 ms of the last key; matched_ would then still describe the older
  // text, so the pending lookup runs first.
  if (timer_.isActive()) TimerElapsed();
  const std::string text = edit_->text().toStdString();
  if (!text.empty() && !matched_) {
    boxes_.Message(CodeNotFoundMessage(text), "代码表", TMsgKind::Warning);
    edit_->setFocus(Qt::OtherFocusReason);
    edit_->selectAll();
    return;
  }
  QDialog::accept();
}

void TGetCodeDlg::ShowTree() {
  tabs_->hide();
  // currentChanged fires only when the index differs, so the two widgets are also switched
  // directly.
  tabs_->setCurrentIndex(0);
  tree_->show();
  means_->hide();
}

void TGetCodeDlg::SetCodeClass(TCodeClass* codeClass) {
  tree_->SetCodeClass(codeClass);
  title_->setText(codeClass ? Q(codeClass->Title()) : QString());
}

void TGetCodeDlg::SetEntries(std::vector<TCodeEntry> entries, std::vector<int> levels, const std::string& title) {
  tree_->Model().SetEntries(std::move(entries), std::move(levels), title);
  title_->setText(Q(title));
}

// The field shows what the model reports as current, which need not be the code passed in. A
// pending lookup is dropped, since it belongs to text typed earlier.
void TGetCodeDlg::SetCode(const std::string& code) {
  tree_->SetCurrentCode(code);
  treeWriting_ = true;
  edit_->setText(Q(tree_->CurrentCode()));
  treeWriting_ = false;
  timer_.stop();
  matched_ = true;
}

// Until the node is loaded its HasChildren flag decides; afterwards the real list does, so a
// flagged node with an empty list gives false.
bool TGetCodeDlg::SelectedHasChildren() const {
  const TCodeTreeModel::Node* n = tree_->Model().Selected();
  if (!n) return false;
  if (!n->Loaded) return n->HasChildren;
  return !n->Children.empty();
}

// Runs for typed and program-written text alike. Emptying the field leaves the search results and
// returns to the tree.
void TGetCodeDlg::TextChanged() {
  if (edit_->text().isEmpty()) ShowTree();
  search_->setEnabled(!edit_->text().isEmpty());
  if (!treeWriting_) timer_.start();
}

void TGetCodeDlg::TimerElapsed() {
  // accept also calls this directly, so the timer is stopped to prevent a second lookup. Empty
  // text counts as matched and leaves the tree's selection alone.
  timer_.stop();
  const std::string text = edit_->text().toStdString();
  matched_ = text.empty() || tree_->SelectCodeOrMeaning(text);
}

void TGetCodeDlg::FindNext() {
  const std::string text = edit_->text().toStdString();
  if (!text.empty() && tree_->FindNext(text)) matched_ = true;
}

void TGetCodeDlg::Search() {
  tabs_->show();
  tabs_->setCurrentIndex(1);
  tree_->hide();
  means_->show();
  means_->clear();
  // codes_ is refilled in the same order as the list rows, so a row number in means_ is also the
  // index of its code.
  codes_.clear();
  const TCodeTreeModel& m = tree_->Model();
  const std::string pattern = MakeCodeSearchPattern(edit_->text().toStdString());
  QStringList lines;
  for (int i : m.Search(pattern)) {
    const TCodeEntry& e = m.Entries()[static_cast<std::size_t>(i)];
    codes_.push_back(e.Code);
    lines << Q(e.Code + " " + e.Mean);
  }
  means_->addItems(lines);
}

void TGetCodeDlg::ResultDoubleClicked(int row) {
  if (row < 0 || row >= static_cast<int>(codes_.size())) return;
  SetCode(codes_[static_cast<std::size_t>(row)]);
  TreeDoubleClicked();
}

void TGetCodeDlg::TreeDoubleClicked() {
  if (!edit_->text().isEmpty()) accept();
}

void TGetCodeDlg::ClearCode() {
  // SetCode leaves matched_ true and no timer running, so accept does not refuse.
  SetCode({});
  accept();
}
