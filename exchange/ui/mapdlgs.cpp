/*
 * Lets a person check and change how received tables map onto the local database before the
 * mapping is accepted. TMapMtWindow shows the received and local trees, the maps with their modes,
 * the data and the receive types; TDSMapDlg edits the field pairs of one node; TReceivedDataView
 * guards the grids that show the data. The window and the field dialog both work directly on the
 * maps held by TMapMtDlg, so an edit counts as soon as it is made. Setup must fill the window
 * before it is run; Confirm checks the maps and the delete condition and then stores the receive
 * type.
 */
#include "exchange/ui/mapdlgs.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QChildEvent>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include "base/dialogs.h"
#include "base/exception.h"
#include "controls/ui/clientdsgrid.h"
#include "controls/ui/dbgrid.h"
#include "controls/ui/mdgrids.h"
#include "controls/ui/mdtree.h"
#include "controls/ui/pickers.h"
#include "controls/ui/splitters.h"
#include "data/dbtree.h"
#include "data/supplier.h"
#include "db/field.h"
#include "exchange/import.h"
#include "exchange/maps.h"
#include "exchange/ui/dsexprdlg.h"
#include "gui/application.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Gives an empty list for a null node or one without a dataset, so Refill can call it before a
// local node is chosen. Only fkData fields are taken. The pointers still belong to the dataset.
std::vector<TField*> DataFieldsOf(TClientDS* node) {
  std::vector<TField*> out;
  if (!node || !node->DataSet()) return out;
  for (const auto& f : node->DataSet()->Fields())
    if (f->FieldKind() == TFieldKind::fkData) out.push_back(f.get());
  return out;
}

// The item carries the field as a raw pointer and does not own it, so the dataset must keep its
// fields while the box lists them.
void AddField(TKXFieldComboBox& box, TField* f) {
  box.addItem(Q(f->DisplayName()), QVariant::fromValue(static_cast<void*>(f)));
}

TClientDS* LocalNodeOf(TRootDB& local, const std::string& alias) {
  return local.Root() ? local.Root()->FindByAlias(alias) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------- the received data

namespace {

// The grid commands that change records: on the received data each is refused.
const char* const kChangingCommands[] = {"MDelSel", "MModSel", "MAutoNum", "MReValid", "MImportEccel"};

void SayReadOnly(TDialogs& boxes) { boxes.Message(map_text::ReadOnlyData, "提示", TMsgKind::Information); }

// The grid a widget belongs to (itself, or its cell editor, card area or buttons).
gui::TClientDSGrid* GridOf(QObject* object) {
  for (QObject* o = object; o; o = o->parent())
    if (auto* grid = dynamic_cast<gui::TClientDSGrid*>(o)) return grid;
  return nullptr;
}

// A key or double-click that edits in a cell, a cell editor or a card (not in a button, or
// in a menu or dialog the grid opened).
bool IsEditAttempt(QObject* watched, QEvent* e, QWidget* home) {
  auto* w = qobject_cast<QWidget*>(watched);
  if (!w || w->window() != home->window() || qobject_cast<QAbstractButton*>(w)) return false;
  if (e->type() == QEvent::MouseButtonDblClick) return true;
  if (e->type() != QEvent::KeyPress) return false;
  auto* k = static_cast<QKeyEvent*>(e);
  // Paste and cut are tested first because the next test lets Ctrl and Alt combinations through,
  // except with Delete. Ctrl+V is therefore an attempt, Ctrl+C is not, and Ctrl+Delete is.
  if (k->matches(QKeySequence::Paste) || k->matches(QKeySequence::Cut)) return true;
  if (k->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) return k->key() == Qt::Key_Delete;
  // Enter, Tab and Escape carry control characters as text, which isPrint rejects, so they pass
  // and the grid can still be used from the keyboard. Backspace and Delete fail this test too and
  // are caught by key code below.
  if (!k->text().isEmpty() && k->text()[0].isPrint()) return true;
  return k->key() == Qt::Key_F2 || k->key() == Qt::Key_Delete || k->key() == Qt::Key_Insert ||
         k->key() == Qt::Key_Backspace;
}

}  // namespace

TReceivedDataView::TReceivedDataView(TDialogs& boxes, TFileEnv& files, QWidget* parent)
    : QWidget(parent), boxes_(boxes), gridDialogs_(boxes, files) {
  RegisterColors(palette_, StandardColorDefaults());
  grids_ = new gui::TMDGrids(palette_, gridDialogs_, boxes, this);
  // Tool-tips pause while a splitter between the grids is dragged.
  grids_->SetHints(new gui::TApplicationHints(this));
  // These run as commands and not as key presses, so IsEditAttempt would not see them. Each name
  // gets a handler that only shows the message, whether editing is on or off.
  for (const char* name : kChangingCommands) grids_->GridCommands[name] = [this](gui::TClientDSGrid&) { SayReadOnly(boxes_); };
  grids_->SetGridsReadOnly(true);
  // Grids come and go with the picked node: each new one is guarded as it comes.
  grids_->AfterSelectChildestClientDS = [this](gui::TMDGrids&) { GuardGrids(); };
  Watch(grids_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(grids_);
}

TReceivedDataView::~TReceivedDataView() {
  // The grids paint with this view's palette: they go first.
  grids_->AfterSelectChildestClientDS = nullptr;
  delete grids_;
}

// GuardGrids runs here as well as after a selection, so grids that exist as soon as the tree is
// set are guarded without waiting for a click.
void TReceivedDataView::SetTreeView(TMDTreeView* tree) {
  grids_->SetTreeView(tree);
  GuardGrids();
}

// With editing off the grids themselves are read-only and eventFilter refuses nothing. With it on
// the grids accept edits, and eventFilter takes over for datasets that cannot be modified.
void TReceivedDataView::SetEditing(bool on) {
  editing_ = on;
  grids_->SetGridsReadOnly(!on);
}

// May run over the same grid many times: the corner handler is set again and Watch replaces its
// own filter. Levels without a grid are passed over.
void TReceivedDataView::GuardGrids() {
  for (int i = 0; i < grids_->LevelCount(); ++i)
    if (gui::TClientDSGrid* grid = grids_->GetGrid(i)) {
      // A click on the top-left cell would cancel the grid's filter.
      grid->OnCornerClick = [](gui::TClientDSGrid&, bool& allow) { allow = false; };
      Watch(grid);
    }
}

// Covers the child widgets recursively, since an event filter sees only the events of the object
// it is installed on. Removing it first keeps one filter per object however often it is watched,
// so a refused edit gives one message.
void TReceivedDataView::Watch(QObject* object) {
  object->removeEventFilter(this);
  object->installEventFilter(this);
  for (QObject* child : object->children())
    if (child->isWidgetType()) Watch(child);
}

// Returns true only after the message was shown. An object outside a grid, a grid without a
// dataset and a dataset that can be modified all leave the event to its receiver.
bool TReceivedDataView::RefuseEdit(QObject* object) {
  gui::TClientDSGrid* grid = GridOf(object);
  TClientDS* node = grid ? grid->ClientDS() : nullptr;
  TDataSet* ds = node ? node->DataSet() : nullptr;
  if (!ds || ds->CanModify()) return false;
  SayReadOnly(boxes_);
  return true;
}

bool TReceivedDataView::eventFilter(QObject* watched, QEvent* e) {
  // Cell editors, card areas and grids made later are watched as they come.
  if (e->type() == QEvent::ChildAdded) {
    // Qt may send ChildAdded while the child is still being constructed, so only its QObject side
    // is used here. Its own later children are caught in turn, because Watch puts this filter on
    // it too.
    QObject* child = static_cast<QChildEvent*>(e)->child();
    if (child->isWidgetType()) Watch(child);
  }
  // The received tables are opened read-only: an edit is refused before it starts.
  if (editing_ && IsEditAttempt(watched, e, this) && RefuseEdit(watched)) return true;
  return QWidget::eventFilter(watched, e);
}

// ---------------------------------------------------------------- the field map

TDSMapDlg::TDSMapDlg(QWidget* parent) : QDialog(parent) {
  resize(435, 276);
  local_ = new QComboBox(this);
  received_ = new TKXFieldComboBox(this);
  localFields_ = new TKXFieldComboBox(this);
  add_ = new QToolButton(this);
  add_->setText(QStringLiteral("→"));
  add_->setToolTip(QStringLiteral("添加字段对应"));
  remove_ = new QToolButton(this);
  remove_->setText(QStringLiteral("×"));
  remove_->setToolTip(QStringLiteral("删除字段对应"));
  pairs_ = new QListWidget(this);
  auto* ok = new QPushButton(QStringLiteral("确定(&O)"), this);
  ok->setDefault(true);

  auto* label = new QLabel(QStringLiteral("映射到数据库(&M)"), this);
  label->setBuddy(local_);
  auto* top = new QHBoxLayout;
  top->addWidget(label);
  top->addWidget(local_, 1);
  auto* fields = new QHBoxLayout;
  fields->addWidget(received_, 1);
  fields->addWidget(add_);
  fields->addWidget(localFields_, 1);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(remove_);
  bottom->addStretch(1);
  bottom->addWidget(ok);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(fields);
  layout->addWidget(pairs_, 1);
  layout->addLayout(bottom);

  // activated comes only from a choice by the person, so filling the box in Setup does not rewrite
  // a map. currentIndexChanged, used for the field boxes below, also comes when code changes the
  // index, which keeps the add button right while the boxes are refilled.
  QObject::connect(local_, QOverload<int>::of(&QComboBox::activated), this,
                   [this](int i) { TApplication::Guard([&] { LocalChosen(i); }); });
  for (TKXFieldComboBox* box : {received_, localFields_})
    QObject::connect(box, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                     [this](int) { FieldSelectionChanged(); });
  QObject::connect(add_, &QToolButton::clicked, this, [this] { TApplication::Guard([this] { AddPair(); }); });
  QObject::connect(remove_, &QToolButton::clicked, this, [this] { TApplication::Guard([this] { RemovePair(); }); });
  QObject::connect(pairs_, &QListWidget::currentRowChanged, this, [this](int) { PairSelected(); });
  QObject::connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

// Binds the dialog to one received node and works out which local nodes it may go to. A mapped
// node may keep its target or move to a free sibling of it; an unmapped one may take a free child
// of the local node its parent is mapped to. If the parent has no map either, it throws. The
// arguments are kept as pointers and must outlive the use of the dialog.
void TDSMapDlg::Setup(TMDMaps& maps, TClientDS& node, TRootDB& local) {
  maps_ = &maps;
  node_ = &node;
  rootDB_ = &local;
  map_ = nullptr;
  localNode_ = nullptr;
  setWindowTitle(Q(node.AliasName() + "  的字段对应"));
  filling_ = true;
  local_->clear();
  const int index = maps.FindBySource(node.AliasName());
  bool readOnly = false;
  if (index >= 0) {
    map_ = &maps.Items(index);
    localNode_ = LocalNodeOf(local, map_->TargetAlias);
    // The first map is the pair chosen on the window's first page, so its target cannot be changed
    // here: the box offers that node alone, or nothing when its alias is not found in the local
    // tree.
    if (index == 0 || !localNode_ || !localNode_->Parent()) {
      if (localNode_) local_->addItem(Q(localNode_->AliasName()), QVariant::fromValue(static_cast<void*>(localNode_)));
    } else {
      TClientDS* parent = localNode_->Parent();
      for (int i = 0; i < parent->GetChildCount(); ++i) {
        TClientDS* c = parent->GetChild(i);
        // A local node that is already a target is not offered to a second received node. With
        // children A, B and C, this node mapped to A and another one to B, the box offers A and C.
        if (c == localNode_ || maps.FindByTarget(c->AliasName()) < 0)
          local_->addItem(Q(c->AliasName()), QVariant::fromValue(static_cast<void*>(c)));
      }
    }
    local_->setCurrentIndex(local_->findText(localNode_ ? Q(localNode_->AliasName()) : QString()));
    readOnly = map_->ReceiveMode == 1;
  } else {
    const int parentMap = node.Parent() ? maps.FindBySource(node.Parent()->AliasName()) : -1;
    if (parentMap < 0) {
      // Cleared before the throw, or the flag would stay set and LocalChosen would ignore choices
      // until a later Setup succeeded.
      filling_ = false;
      throw Exception(map_text::InvalidNode);
    }
    TClientDS* parent = LocalNodeOf(local, maps.Items(parentMap).TargetAlias);
    if (parent)
      for (int i = 0; i < parent->GetChildCount(); ++i) {
        TClientDS* c = parent->GetChild(i);
        if (maps.FindByTarget(c->AliasName()) < 0)
          local_->addItem(Q(c->AliasName()), QVariant::fromValue(static_cast<void*>(c)));
      }
    // No target is preselected. map_ stays null until LocalChosen adds a map, and until then
    // Refill lists the received fields alone.
    local_->setCurrentIndex(-1);
  }
  filling_ = false;
  // A dataset that is not received shows its pairs only.
  for (QWidget* w : std::initializer_list<QWidget*>{received_, localFields_, add_, remove_, pairs_}) w->setEnabled(!readOnly);
  Refill();
  changed_ = false;
}

// The result of exec is ignored: changes are written to the maps as they are made, so they stay
// however the dialog is closed. The return value tells whether there were any.
bool TDSMapDlg::Run(TMDMaps& maps, TClientDS& node, TRootDB& local) {
  Setup(maps, node, local);
  exec();
  return changed_;
}

// Rebuilds both field boxes and the pair list from map_. A field that is already in a pair is left
// out of its box, so it cannot be paired a second time by hand.
void TDSMapDlg::Refill() {
  received_->SetDataSet(node_ ? node_->DataSet() : nullptr);
  localFields_->SetDataSet(localNode_ ? localNode_->DataSet() : nullptr);
  received_->clear();
  localFields_->clear();
  pairs_->clear();
  if (map_) {
    for (TField* f : DataFieldsOf(node_))
      if (map_->IndexOfSource(f->FieldName()) < 0) AddField(*received_, f);
    for (TField* f : DataFieldsOf(localNode_))
      if (map_->IndexOfTarget(f->FieldName()) < 0) AddField(*localFields_, f);
    // Row i of the list is pair i of the map, and RemovePair relies on that. A name not found in
    // its dataset is shown as stored instead of being skipped, which would shift the rows after
    // it.
    for (int i = 0; i < map_->PairCount(); ++i) {
      TField* s = node_->DataSet()->FindField(map_->SourceFields[static_cast<std::size_t>(i)]);
      TField* t = localNode_ && localNode_->DataSet()
                      ? localNode_->DataSet()->FindField(map_->TargetFields[static_cast<std::size_t>(i)])
                      : nullptr;
      pairs_->addItem(Q((s ? s->DisplayName() : map_->SourceFields[static_cast<std::size_t>(i)]) + " --> " +
                        (t ? t->DisplayName() : map_->TargetFields[static_cast<std::size_t>(i)])));
    }
  } else {
    for (TField* f : DataFieldsOf(node_)) AddField(*received_, f);
  }
  add_->setEnabled(false);
  remove_->setEnabled(false);
  FieldSelectionChanged();
}

// Choosing the present target again returns early and so keeps the pairs made by hand. Another
// target drops all pairs and has PairFields make new ones. An existing map is redirected, not
// replaced, so its ReceiveMode stays.
void TDSMapDlg::LocalChosen(int index) {
  if (filling_ || index < 0 || !maps_ || !node_) return;
  auto* chosen = static_cast<TClientDS*>(local_->itemData(index).value<void*>());
  if (!chosen || chosen == localNode_) return;
  if (map_) {
    map_->TargetAlias = chosen->AliasName();
  } else {
    map_ = &maps_->Add(node_->AliasName(), chosen->AliasName());
  }
  // Pairs of the node's data fields go through RemoveFieldPair, which is given the field itself.
  // ClearPairs then drops what is left, such as a pair naming a field the dataset does not have.
  for (TField* f : DataFieldsOf(node_))
    if (map_->IndexOfSource(f->FieldName()) >= 0) RemoveFieldPair(*map_, *f);
  map_->ClearPairs();
  localNode_ = chosen;
  PairFields(*map_, *node_, *chosen);
  Refill();
  changed_ = true;
}

void TDSMapDlg::FieldSelectionChanged() {
  TField* a = received_->GetSelectedField();
  TField* b = localFields_->GetSelectedField();
  // By hand only fields of the very same type are paired.
  add_->setEnabled(map_ && a && b && a->DataType() == b->DataType() && received_->isEnabled());
}

// Both fields are fetched before their items are removed, because the removal changes what is
// selected in the boxes. The new row goes to the end of the list and must match the place of the
// pair in the map.
void TDSMapDlg::AddPair() {
  TField* a = received_->GetSelectedField();
  TField* b = localFields_->GetSelectedField();
  if (!map_ || !a || !b || a->DataType() != b->DataType()) return;
  received_->removeItem(received_->currentIndex());
  localFields_->removeItem(localFields_->currentIndex());
  pairs_->addItem(Q(a->DisplayName() + " --> " + b->DisplayName()));
  AddFieldPair(*map_, *a, *b);
  FieldSelectionChanged();
  changed_ = true;
}

void TDSMapDlg::PairSelected() { remove_->setEnabled(pairs_->currentRow() >= 0 && pairs_->isEnabled()); }

// Turns the selected row back into two free fields. A field returns to its box only if its dataset
// has it; a pair whose received field is not found is removed by name.
void TDSMapDlg::RemovePair() {
  const int row = pairs_->currentRow();
  if (!map_ || row < 0 || row >= map_->PairCount()) return;
  // These are copies because the pair leaves SourceFields and TargetFields below, and source is
  // passed to the very call that removes it.
  const std::string source = map_->SourceFields[static_cast<std::size_t>(row)];
  const std::string target = map_->TargetFields[static_cast<std::size_t>(row)];
  TField* a = node_->DataSet()->FindField(source);
  TField* b = localNode_ && localNode_->DataSet() ? localNode_->DataSet()->FindField(target) : nullptr;
  if (a) RemoveFieldPair(*map_, *a);
  else map_->RemovePair(source);
  if (a) AddField(*received_, a);
  if (b) AddField(*localFields_, b);
  delete pairs_->takeItem(row);
  changed_ = true;
  PairSelected();
  FieldSelectionChanged();
}

// ---------------------------------------------------------------- the mapping window

QIcon ModeImage(int image) {
  // The box is drawn for every value and the mark on top of it, so a number outside the three
  // cases still gives a usable icon.
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(96, 96, 96), 1));
  p.setBrush(Qt::white);
  p.drawRect(1, 1, 13, 13);
  QPen mark(QColor(0, 128, 0), 2);
  switch (image) {
    case TMapMtWindow::imOverwrite:
      p.setPen(mark);
      p.drawPolyline(QPolygonF({QPointF(4, 8), QPointF(7, 11), QPointF(12, 4)}));
      break;
    case TMapMtWindow::imSkip:
      p.setPen(QPen(QColor(192, 0, 0), 2));
      p.drawLine(4, 4, 11, 11);
      p.drawLine(11, 4, 4, 11);
      break;
    case TMapMtWindow::imAsk: {
      p.setPen(QPen(QColor(0, 0, 160), 1));
      QFont f = p.font();
      f.setPixelSize(12);
      f.setBold(true);
      p.setFont(f);
      p.drawText(QRect(1, 1, 14, 14), Qt::AlignCenter, QStringLiteral("?"));
      break;
    }
    default:
      break;  // not mapped: an empty box
  }
  return QIcon(pixmap);
}

TMapMtWindow::TMapMtWindow(TMapMtDlg& mapping, TDialogs& boxes, TFileEnv& files, QWidget* parent)
    : QDialog(parent), mapping_(mapping), boxes_(boxes), files_(files) {
  setWindowTitle(QStringLiteral("字段映射"));
  resize(613, 458);
  pages_ = new QTabWidget(this);

  // The order of the page calls fixes the tab numbers, and Setup and Confirm switch to pages 0 and
  // 1 by number. ConnectCommands comes last because it needs the widgets that all the calls before
  // it create.
  AddPairPage();
  AddMapPage();
  AddDataPage();
  AddReceiveTypes();
  ConnectCommands();
  // The two steps that open a modal dialog are function members, so they can be replaced.
  // DefineMap does not use the result of the first; EditCondition takes the new text only when the
  // second returns true.
  ShowFieldMap = [](TDSMapDlg& dlg, TMDMaps& maps, TClientDS& node, TRootDB& local) {
    return dlg.Run(maps, node, local);
  };
  ShowCondition = [](QDialog& dlg) { return dlg.exec() == QDialog::Accepted; };
  ReceiveTypeClicked(0);
}

// The window is built page by page, in the order a person tabs through it.

void TMapMtWindow::AddPairPage() {
  // 主数据库对应
  auto* page1 = new QWidget;
  tree1_ = new TMDTreeView(page1);
  tree3_ = new TMDTreeView(page1);
  auto* p1 = new QHBoxLayout(page1);
  for (auto [text, tree] : {std::pair{"源主从关系", tree1_}, std::pair{"目的主从关系", tree3_}}) {
    auto* box = new QVBoxLayout;
    auto* label = new QLabel(QString::fromUtf8(text), page1);
    label->setBuddy(tree);
    box->addWidget(label);
    box->addWidget(tree, 1);
    p1->addLayout(box, 1);
  }
  pages_->addTab(page1, QStringLiteral("主数据库对应"));
}

void TMapMtWindow::AddMapPage() {
  // 数据库映射
  auto* page2 = new QWidget;
  tree2_ = new TMDTreeView(page2);
  // A double-click changes the mode of a node in this tree, so it must not fold the branch as
  // well. ConnectCommands also expands again an item that collapses in some other way.
  tree2_->setItemsExpandable(false);
  tree2_->setToolTip(QStringLiteral(
      "双击数据库标题改变该库接收方式：\n√：覆盖重复记录（主键值相同），添加不重复记录；\n×：放弃接收该库；\n"
      "？：添加不重复记录，遇到重复记录提示处理方式。"));
  define_ = new QPushButton(QStringLiteral("定义映射(&Y)"), page2);
  define_->setEnabled(false);
  count_ = new QPlainTextEdit(page2);
  count_->setReadOnly(true);
  count_->setMaximumHeight(48);
  auto* p2 = new QVBoxLayout(page2);
  auto* label2 = new QLabel(QStringLiteral("源数据库"), page2);
  label2->setBuddy(tree2_);
  p2->addWidget(label2);
  auto* row2 = new QHBoxLayout;
  row2->addWidget(tree2_, 1);
  auto* side = new QVBoxLayout;
  side->addWidget(define_);
  side->addWidget(count_);
  side->addStretch(1);
  row2->addLayout(side);
  p2->addLayout(row2, 1);
  pages_->addTab(page2, QStringLiteral("数据库映射"));
}

void TMapMtWindow::AddDataPage() {
  // 文件中的数据
  auto* page3 = new QWidget;
  tree4_ = new TMDTreeView(page3);
  data_ = new TReceivedDataView(boxes_, files_, page3);
  edit_ = new QToolButton(page3);
  edit_->setText(Q(map_text::StartEdit));
  edit_->setCheckable(true);
  auto* split = new QSplitter(page3);
  split->addWidget(tree4_);
  split->addWidget(data_);
  split->setStretchFactor(1, 3);
  auto* p3 = new QVBoxLayout(page3);
  p3->addWidget(edit_, 0, Qt::AlignLeft);
  p3->addWidget(split, 1);
  pages_->addTab(page3, QStringLiteral("文件中的数据"));
}

// The receive types beside the delete condition and the window's buttons, below the pages.
void TMapMtWindow::AddReceiveTypes() {
  auto* group = new QGroupBox(QStringLiteral("接收类型"), this);
  typeGroup_ = new QButtonGroup(this);
  auto* g = new QVBoxLayout(group);
  const char* items[3] = {"增加报送.(覆盖主键值相同的记录,添加不重复的记录)",
                          "重新报送.(按条件删除原有记录,再接收新报送)",
                          "修正报送.(覆盖主键值相同的主表记录,添加不重复的主表记录,按报送文件增删子表记录)"};
  for (int i = 0; i < 3; ++i) {
    types_[i] = new QRadioButton(QString::fromUtf8(items[i]), group);
    // The button id is the receive type itself. ReceiveTypeClicked and Confirm test for 1, the
    // type that deletes by condition first, so the order of the items must stay as it is.
    typeGroup_->addButton(types_[i], i);
    g->addWidget(types_[i]);
  }
  types_[0]->setChecked(true);
  filter_ = new QPushButton(QStringLiteral("删除条件...(&D)"), this);
  auto* ok = new QPushButton(QStringLiteral("确定(&O)"), this);
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("取消(&C)"), this);
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(filter_);
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* lower = new QHBoxLayout;
  lower->addWidget(group, 1);
  lower->addLayout(buttons);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pages_, 1);
  layout->addLayout(lower);
  QObject::connect(ok, &QPushButton::clicked, this, [this] { TApplication::Guard([this] { Confirm(); }); });
  QObject::connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TMapMtWindow::ConnectCommands() {
  tree1_->OnClick = [this] { TApplication::Guard([this] { PairChosen(); }); };
  tree3_->OnClick = [this] { TApplication::Guard([this] { PairChosen(); }); };
  tree2_->OnClick = [this] { ReceivedNodeClicked(); };
  QObject::connect(tree2_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem*, int) { CycleMode(); });
  QObject::connect(tree2_, &QTreeWidget::itemCollapsed, this, [](QTreeWidgetItem* item) { item->setExpanded(true); });
  data_->SetTreeView(tree4_);
  QObject::connect(define_, &QPushButton::clicked, this, [this] { TApplication::Guard([this] { DefineMap(); }); });
  QObject::connect(filter_, &QPushButton::clicked, this, [this] { TApplication::Guard([this] { EditCondition(); }); });
  // idClicked comes from a click and not from setChecked, so code that checks a radio button must
  // call ReceiveTypeClicked itself, as Setup does.
  QObject::connect(typeGroup_, &QButtonGroup::idClicked, this, [this](int id) { ReceiveTypeClicked(id); });
  QObject::connect(edit_, &QToolButton::clicked, this, [this] { ToggleEdit(); });
}

// The child widgets are destroyed after this body, by the base class. Their handlers are cut first
// so that no tree calls into a window that is already half gone, and the data view lets go of
// tree4_.
TMapMtWindow::~TMapMtWindow() {
  for (TMDTreeView* t : {tree1_, tree2_, tree3_, tree4_}) t->OnClick = nullptr;
  data_->SetTreeView(nullptr);
}

// suppress_ is on while the trees are filled and selected, so that PairChosen does not clear the
// maps and ReceiveTypeClicked shows no message.
void TMapMtWindow::Setup() {
  suppress_ = true;
  TMDMaps* maps = mapping_.Maps();
  TRootDB* local = mapping_.Local();
  tree1_->SetClientDS(mapping_.ReceivedRoot());
  tree3_->SetClientDS(local ? local->Root() : nullptr);
  // Maps that exist are kept and page 0 shows their first pair. An empty list is filled from the
  // two roots, and page 1 opens on the result.
  if (maps && maps->Count() > 0) {
    TClientDS* received = mapping_.ReceivedRoot() ? mapping_.ReceivedRoot()->FindByAlias(maps->Items(0).SourceAlias) : nullptr;
    tree1_->SelectClientDS(received);
    tree3_->SelectClientDS(local ? LocalNodeOf(*local, maps->Items(0).TargetAlias) : nullptr);
    pages_->setCurrentIndex(0);
  } else {
    if (maps && mapping_.ReceivedRoot() && local && local->Root())
      BuildAutomaticMaps(*maps, *mapping_.ReceivedRoot(), *local->Root());
    pages_->setCurrentIndex(1);
  }
  ShowMapTree(tree1_->GetSelectedClientDS());
  tree4_->SetClientDS(mapping_.ReceivedRoot());
  data_->SetEditing(false);
  edit_->setChecked(false);
  edit_->setText(Q(map_text::StartEdit));
  edit_->setEnabled(mapping_.AllowEdit);
  // A stored type out of range goes to the nearest button, for example 5 to 2 and -1 to 0. The
  // call after it sets the condition button to match, and turns type 1 back into 0 for a user who
  // is not a supervisor.
  types_[std::clamp(mapping_.ReceiveTypeItem, 0, 2)]->setChecked(true);
  ReceiveTypeClicked(ReceiveTypeItem());
  suppress_ = false;
}

// The images are set by walking the items, so the tree must be filled first. The last call then
// brings the record count and the map button in line with the new selection.
void TMapMtWindow::ShowMapTree(TClientDS* node) {
  tree2_->SetClientDS(nullptr);
  tree2_->SetClientDS(node);
  tree2_->expandAll();
  UpdateModeImages();
  ReceivedNodeClicked();
}

// Reads back the number UpdateModeImages stored, so both must use the same role. A node that is
// not in the tree gives -1.
int TMapMtWindow::ModeImageOf(TClientDS* node) const {
  for (QTreeWidgetItemIterator it(tree2_); *it; ++it)
    if (TMDTreeView::NodeOf(*it) == node) return (*it)->data(0, Qt::UserRole + 7).toInt();
  return -1;
}

void TMapMtWindow::UpdateModeImages() {
  TMDMaps* maps = mapping_.Maps();
  for (QTreeWidgetItemIterator it(tree2_); *it; ++it) {
    TClientDS* node = TMDTreeView::NodeOf(*it);
    const int index = maps && node ? maps->FindBySource(node->AliasName()) : -1;
    // Images are numbered one above the modes: mode 0 gives image 1 and mode 2 gives image 3. The
    // image constants that ModeImage tests must keep this order.
    const int image = index < 0 ? imUnmapped : maps->Items(index).ReceiveMode + 1;
    (*it)->setIcon(0, ModeImage(image));
    (*it)->setData(0, Qt::UserRole + 7, image);
  }
}

void TMapMtWindow::PairChosen() {
  if (suppress_) return;
  TClientDS* source = tree1_->GetSelectedClientDS();
  TClientDS* target = tree3_->GetSelectedClientDS();
  TMDMaps* maps = mapping_.Maps();
  if (!source || !target || !maps) return;
  // The first map stands for the chosen pair. A click that leaves the pair as it was returns here,
  // so maps edited by hand survive it.
  if (maps->Count() > 0 && maps->Items(0).SourceAlias == source->AliasName() &&
      maps->Items(0).TargetAlias == target->AliasName())
    return;
  // Another pair throws every map and hand pair away.
  maps->Clear();
  BuildAutomaticMaps(*maps, *source, *target);
  ShowMapTree(source);
}

void TMapMtWindow::ReceivedNodeClicked() {
  TClientDS* node = tree2_->GetSelectedClientDS();
  TMDMaps* maps = mapping_.Maps();
  count_->clear();
  if (!node || !maps) {
    define_->setEnabled(false);
    return;
  }
  // The root shown here may have a parent in the received tree that is not on this page. Such a
  // root can be defined only through a map of its own, not through that parent.
  const bool mapped = maps->FindBySource(node->AliasName()) >= 0;
  // A node under a parent that is not mapped cannot be mapped.
  const bool parentMapped =
      node->Parent() && node != tree2_->ClientDS() && maps->FindBySource(node->Parent()->AliasName()) >= 0;
  define_->setEnabled(mapped || parentMapped);
  if (mapped && node->DataSet())
    count_->setPlainText(QStringLiteral("记录个数：") + QString::number(node->DataSet()->RecordCount()));
}

void TMapMtWindow::CycleMode() {
  TClientDS* node = tree2_->GetSelectedClientDS();
  TMDMaps* maps = mapping_.Maps();
  if (!node || !maps) return;
  const int index = maps->FindBySource(node->AliasName());
  if (index < 0) return;
  TMapNode& map = maps->Items(index);
  // Steps through 0, 1 and 2 and back: from mode 2, (2 + 1) % 3 is 0. A node without a map has no
  // mode and has already returned above.
  map.ReceiveMode = static_cast<std::uint8_t>((map.ReceiveMode + 1) % 3);
  UpdateModeImages();
}

// Images and buttons are refreshed whether or not the dialog reports a change, and also when it
// throws. The exception then goes on to the Guard around the click handler.
void TMapMtWindow::DefineMap() {
  TClientDS* node = tree2_->GetSelectedClientDS();
  if (!node || !mapping_.Maps() || !mapping_.Local() || !define_->isEnabled()) return;
  TDSMapDlg dlg(this);
  try {
    ShowFieldMap(dlg, *mapping_.Maps(), *node, *mapping_.Local());
  } catch (...) {
    // A catch block, not a guard: showing the received node again opens its data.
    UpdateModeImages();
    ReceivedNodeClicked();
    throw;
  }
  UpdateModeImages();
  ReceivedNodeClicked();
}

// Works without a local database too: the dialog then gets a null supplier and a null dataset. The
// result must be a logical expression, and a cancelled dialog leaves the old condition in place.
void TMapMtWindow::EditCondition() {
  TRootDB* local = mapping_.Local();
  TGetDSExprDlg dlg(boxes_, files_, this, local ? &local->Supplier() : nullptr);
  dlg.SetDataSet(local && local->Root() ? local->Root()->DataSet() : nullptr);
  dlg.SetExprText(mapping_.DeleteCondition);
  dlg.WantedTypes = ExprTypeBit(evtLogical);
  if (ShowCondition(dlg)) mapping_.DeleteCondition = dlg.GetExprText();
}

// Type 1 needs a supervisor of the local database. Anyone else is put back to type 0, with a
// message unless Setup is filling the window. The condition button is enabled for type 1 alone.
void TMapMtWindow::ReceiveTypeClicked(int item) {
  if (item == 1) {
    TRootDB* local = mapping_.Local();
    if (local && local->Supplier().IsSupervisor()) {
      filter_->setEnabled(true);
      return;
    }
    types_[0]->setChecked(true);
    filter_->setEnabled(false);
    if (!suppress_) boxes_.Message(import_text::ResendNeedsSupervisor, "提示", TMsgKind::Information);
    return;
  }
  filter_->setEnabled(false);
}

// checkedId is -1 when no button is checked, which counts as type 0 here.
int TMapMtWindow::ReceiveTypeItem() const { return std::max(0, typeGroup_->checkedId()); }

void TMapMtWindow::ToggleEdit() {
  const bool down = edit_->isChecked();
  data_->SetEditing(down);
  edit_->setText(Q(down ? map_text::EndEdit : map_text::StartEdit));
}

// One map without pairs stops the confirmation, whatever its mode. The map page is shown with that
// node selected before the throw, so the message has its context. The receive type is stored only
// after both checks have passed.
bool TMapMtWindow::Confirm() {
  TMDMaps* maps = mapping_.Maps();
  if (maps)
    for (int i = 0; i < maps->Count(); ++i) {
      if (maps->Items(i).PairCount() > 0) continue;
      TClientDS* root = tree2_->ClientDS();
      TClientDS* node = root ? (root->AliasName() == maps->Items(i).SourceAlias ? root : root->FindByAlias(maps->Items(i).SourceAlias)) : nullptr;
      pages_->setCurrentIndex(1);
      if (node) tree2_->SelectClientDS(node);
      throw Exception(map_text::NoPairs);
    }
  if (ReceiveTypeItem() == 1 && mapping_.DeleteCondition.empty()) throw Exception(map_text::NoCondition);
  mapping_.ReceiveTypeItem = ReceiveTypeItem();
  accept();
  return true;
}

// boxes and files are captured by reference and parent as a raw pointer, so they must outlive the
// returned function. Each call builds a new window, and only what is kept in the TMapMtDlg carries
// over to the next one.
std::function<bool(TMapMtDlg&)> MapWindow(TDialogs& boxes, TFileEnv& files, QWidget* parent) {
  return [&boxes, &files, parent](TMapMtDlg& m) {
    TMapMtWindow window(m, boxes, files, parent);
    window.Setup();
    return window.exec() == QDialog::Accepted;
  };
}

// mapping keeps the function, so boxes, files and parent must live as long as it may still show
// the window.
void InstallMapWindow(TMapMtDlg& mapping, TDialogs& boxes, TFileEnv& files, QWidget* parent) {
  mapping.ShowWindow = MapWindow(boxes, files, parent);
}
