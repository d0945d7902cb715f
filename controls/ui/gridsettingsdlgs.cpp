/*
 * Builds the modal dialogs that set a grid's visible and locked fields, carry-over, column width,
 * fixed filters and indexes, plus a read-only view of a record's text. A dialog is constructed
 * empty, then handed its dataset, node or info by a setter that fills its lists. Edits mostly stay
 * in the widgets until Confirm or Apply writes them back; the fixed filter form instead changes
 * the node's view info at once. Several lists match their rows to fields or filters by position
 * alone, so that order must hold while a dialog is open.
 */
#include "controls/ui/gridsettingsdlgs.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "base/dialogs.h"
#include "base/exception.h"
#include "controls/cdsgridcore.h"
#include "controls/ui/pickers.h"
#include "controls/ui/exprassistdlg.h"
#include "controls/ui/griddialogs.h"
#include "data/carryinfo.h"
#include "data/dbtree.h"
#include "data/dbtreeexpr.h"
#include "data/dictedit.h"
#include "data/supplier.h"
#include "db/dataset.h"
#include "db/field.h"
#include "gui/dialogs.h"

namespace gui {

namespace {

// Q and S convert between the program's UTF-8 strings and Qt's strings; texts pass through them in
// both directions.
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// Runs a command of a dialog's button; an error is shown and the dialog stays.
void Guarded(const std::function<void()>& f) {
  // Exceptions must not escape from a slot into Qt's event loop. Callers put `accept()` last in
  // the command, so a throw skips it and the dialog remains open with its input.
  try {
    f();
  } catch (const std::exception& e) {
    ErrorBox(e.what());
  }
}

// The parent owns the button, so callers never delete it. The text is read as UTF-8.
QPushButton* Button(QWidget* parent, const char* text, QLayout* into) {
  auto* b = new QPushButton(QString::fromUtf8(text), parent);
  into->addWidget(b);
  return b;
}

// With `invert` the ticks on, off, on become off, on, off; without it every row ends up ticked,
// whatever it was before.
void CheckAll(QListWidget& list, bool invert) {
  list.setEnabled(false);
  for (int i = 0; i < list.count(); ++i) {
    QListWidgetItem* it = list.item(i);
    it->setCheckState(invert ? (it->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked) : Qt::Checked);
  }
  list.setEnabled(true);
}

// The check list of a dataset's fields with the four buttons beside it.
QListWidget* FieldCheckList(QDialog* dlg, const char* label, QPushButton** ok, QPushButton** all, QPushButton** inv) {
  // Cancel is connected here because it does the same in both dialogs. The other three buttons are
  // handed back unconnected, and the caller must wire them.
  auto* root = new QHBoxLayout(dlg);
  auto* left = new QVBoxLayout;
  left->addWidget(new QLabel(QString::fromUtf8(label), dlg));
  auto* list = new QListWidget(dlg);
  left->addWidget(list, 1);
  root->addLayout(left, 1);
  auto* right = new QVBoxLayout;
  *ok = Button(dlg, "确定(&O)", right);
  (*ok)->setDefault(true);
  QPushButton* cancel = Button(dlg, "取消(&C)", right);
  QObject::connect(cancel, &QPushButton::clicked, dlg, &QDialog::reject);
  *all = Button(dlg, "全选(&A)", right);
  *inv = Button(dlg, "反选(&R)", right);
  right->addStretch(1);
  root->addLayout(right);
  dlg->resize(330, 360);
  return list;
}

}  // namespace

// ============================================================================ visible fields

TDBFldViewDlg::TDBFldViewDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("设置可显示字段"));
  QPushButton *ok, *all, *inv;
  list_ = FieldCheckList(this, "字段表：", &ok, &all, &inv);
  // Guarded, because changing fields may raise. Confirm accepts as its last step, so an error
  // leaves the dialog open.
  connect(ok, &QPushButton::clicked, this, [this] { Guarded([this] { Confirm(); }); });
  connect(all, &QPushButton::clicked, this, [this] { SelectAll(); });
  connect(inv, &QPushButton::clicked, this, [this] { Invert(); });
}

// Adds one row per field in the dataset's own order, and Confirm relies on row i being field i.
// Null leaves the list empty, and Confirm then just closes the dialog. The dataset is used again
// on confirming, so it must live that long.
void TDBFldViewDlg::SetDataSet(TDataSet* ds) {
  ds_ = ds;
  list_->clear();
  if (!ds) return;
  for (int i = 0; i < ds->FieldCount(); ++i) {
    TField* f = ds->Fields()[i];
    auto* it = new QListWidgetItem(Q(f->DisplayName()), list_);
    it->setCheckState(f->Visible() ? Qt::Checked : Qt::Unchecked);
  }
}

void TDBFldViewDlg::SelectAll() { CheckAll(*list_, false); }
void TDBFldViewDlg::Invert() { CheckAll(*list_, true); }

void TDBFldViewDlg::Confirm() {
  if (ds_) {
    ds_->DisableControls();
    // Enables the controls again on every way out of the block, including an exception from
    // SetVisible. Without it a failure would leave the dataset's controls disabled.
    struct On {
      TDataSet* ds;
      ~On() { ds->EnableControls(); }
    } on{ds_};
    // Bounded by both counts, so neither the fields nor the rows are read past their end if the
    // two differ.
    for (int i = 0; i < ds_->FieldCount() && i < list_->count(); ++i) {
      TField* f = ds_->Fields()[i];
      const bool v = list_->item(i)->checkState() == Qt::Checked;
      // Fields whose visibility already agrees are left untouched, so confirming without edits
      // sets nothing.
      if (f->Visible() != v) f->SetVisible(v);
    }
  }
  accept();
}

// ============================================================================ locked fields

TDBFldLockDlg::TDBFldLockDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("设置锁定字段"));
  QPushButton *ok, *all, *inv;
  list_ = FieldCheckList(this, "字段表", &ok, &all, &inv);
  connect(ok, &QPushButton::clicked, this, [this] { Confirm(); });
  connect(all, &QPushButton::clicked, this, [this] { SelectAll(); });
  connect(inv, &QPushButton::clicked, this, [this] { Invert(); });
}

// Filling again applies the new names to the ticks, so names and dataset can be given in either
// order. Ticks made by hand before this call are lost.
void TDBFldLockDlg::SetLockedFieldNames(const std::string& names) {
  names_ = names;
  SetDataSet(ds_);
}

void TDBFldLockDlg::SetDataSet(TDataSet* ds) {
  ds_ = ds;
  list_->clear();
  if (!ds) return;
  // Semicolons on both ends make the search match whole names. With "A1;A12" the text is
  // ";A1;A12;": field A1 is found as ";A1;", while with "A12" alone it is not.
  const std::string all = ";" + names_ + ";";
  for (int i = 0; i < ds->FieldCount(); ++i) {
    TField* f = ds->Fields()[i];
    auto* it = new QListWidgetItem(Q(f->DisplayName()), list_);
    it->setCheckState(all.find(";" + f->FieldName() + ";") != std::string::npos ? Qt::Checked : Qt::Unchecked);
  }
}

void TDBFldLockDlg::SelectAll() { CheckAll(*list_, false); }
void TDBFldLockDlg::Invert() { CheckAll(*list_, true); }

// Collects the ticked names in the order of the dataset's fields, not in the order they were
// locked: "B;A" comes back as "A;B" if A is the earlier field. The dataset itself is not changed;
// the result is kept in `names_`. Without a dataset the names stay as given.
void TDBFldLockDlg::Confirm() {
  if (ds_) {
    std::string names;
    for (int i = 0; i < ds_->FieldCount() && i < list_->count(); ++i)
      if (list_->item(i)->checkState() == Qt::Checked) names += (names.empty() ? "" : ";") + ds_->Fields()[i]->FieldName();
    names_ = names;
  }
  accept();
}

// ============================================================================ check-box grid

TCheckStringGrid::TCheckStringGrid(QWidget* parent) : QTableWidget(parent) {
  verticalHeader()->setVisible(false);
  verticalHeader()->setDefaultSectionSize(20);
}

// An ignored wheel event goes on to the parent widget, so turning the wheel over the table does
// not scroll it.
void TCheckStringGrid::wheelEvent(QWheelEvent* e) { e->ignore(); }

// Takes the zero-based columns that show check boxes as a comma list, such as "0,2". Boxes are
// made for the rows that exist now, so the rows have to be set first; with three rows "0,2" makes
// six boxes. Repeating the current text does nothing.
void TCheckStringGrid::SetChecksCol(const std::string& text) {
  if (text == checksCol_) return;
  // The old boxes go first, so a column that is no longer listed does not keep them. The column
  // test covers a table that has become narrower since.
  for (int col : cdsgrid::ParseChecksCol(checksCol_))
    if (col < columnCount())
      for (int row = 0; row < rowCount(); ++row) removeCellWidget(row, col);
  const std::vector<int> cols = cdsgrid::ParseChecksCol(text);
  bool any = false;
  // One column inside the table is enough to go on, and MakeBoxes passes over the others: in a
  // table of four columns "2,9" gives boxes in column 2.
  for (int c : cols) any = any || c < columnCount();
  if (!any) return;
  checksCol_ = text;
  MakeBoxes(cols);
}

// Can be run repeatedly: GetCheckBox returns a box that is already there, so existing ticks
// survive.
void TCheckStringGrid::MakeBoxes(const std::vector<int>& cols) {
  for (int c : cols)
    if (c < columnCount())
      for (int row = 0; row < rowCount(); ++row) GetCheckBox(c, row);
}

// The new row goes at the end. Running over the whole table again adds boxes just where they are
// lacking, which is the new row.
void TCheckStringGrid::AddRow() {
  setRowCount(rowCount() + 1);
  MakeBoxes(cdsgrid::ParseChecksCol(checksCol_));
}

// Finds the cell's box or makes an unticked one, so callers never get null. Note the order: column
// first here, row first in Qt's own calls. The table owns the box once it is set as cell widget.
QCheckBox* TCheckStringGrid::GetCheckBox(int col, int row) {
  if (auto* box = qobject_cast<QCheckBox*>(cellWidget(row, col))) return box;
  auto* box = new QCheckBox;
  box->setObjectName(QStringLiteral("Check%1%2").arg(col).arg(row));
  box->setStyleSheet(QStringLiteral("margin-left: 4px"));
  setCellWidget(row, col, box);
  // The box remembers the column and row it was made for, so rows must not be inserted or removed
  // above it. `clicked` comes from the user alone; SetChecked does not lead to BoxClicked.
  connect(box, &QCheckBox::clicked, this, [this, col, row](bool) { BoxClicked(col, row); });
  return box;
}

// Not a pure read: asking about a cell without a box creates one, which then reads as unticked.
bool TCheckStringGrid::Checked(int col, int row) { return GetCheckBox(col, row)->isChecked(); }
void TCheckStringGrid::SetChecked(int col, int row, bool value) { GetCheckBox(col, row)->setChecked(value); }

// Qt has already toggled the box when this runs. With row 0 current, a first click on a box in row
// 2 is undone and only makes row 2 current; a second click stands and is reported through
// OnCheckBoxClick.
void TCheckStringGrid::BoxClicked(int col, int row) {
  QCheckBox* box = GetCheckBox(col, row);
  if (row != currentRow()) {
    // The click only moves to the box's cell.
    QSignalBlocker block(box);
    // Puts back the state from before the click. The blocker keeps this correction from sending
    // signals of its own.
    box->setChecked(!box->isChecked());
    setCurrentCell(row, col);
    return;
  }
  if (OnCheckBoxClick) OnCheckBoxClick(col, row, box->isChecked());
}

// ============================================================================ carry-over

namespace {

// Editor for the step column: up to eight digits, with no sign or decimal point, so the largest
// step that can be typed is 99999999.
class StepDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    auto* e = new QLineEdit(parent);
    e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,8}")), e));
    return e;
  }
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
    const QString t = static_cast<QLineEdit*>(editor)->text();
    // The validator lets an empty text through, so it is turned into "0" here and a step edited in
    // the grid is always a number. The cast above is sound because createEditor makes a QLineEdit.
    model->setData(index, t.isEmpty() ? QStringLiteral("0") : t);
  }
};

}  // namespace

TDBFldCarryDlg::TDBFldCarryDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("设置字段内容携带"));
  auto* root = new QVBoxLayout(this);
  grid_ = new TCheckStringGrid(this);
  grid_->setColumnCount(4);
  grid_->setHorizontalHeaderLabels({QStringLiteral("携带"), QStringLiteral("字段名"), QStringLiteral("递增"),
                                    QStringLiteral("增量")});
  // Columns are 0 carried, 1 field name, 2 increment, 3 step. SetClientDS and Apply use the same
  // numbers, so they must change together.
  grid_->setItemDelegateForColumn(3, new StepDelegate(grid_));
  const int a = grid_->fontMetrics().horizontalAdvance(QLatin1Char('A'));
  // Widths follow the font: with an "A" of 8 pixels the name column gets 30 * 8 + 8 = 248 and the
  // others 48.
  for (int c = 0; c < 4; ++c) grid_->setColumnWidth(c, (c == 1 ? 30 : 5) * a + 8);
  root->addWidget(grid_, 1);
  auto* buttons = new QHBoxLayout;
  QPushButton* ok = Button(this, "确定(&O)", buttons);
  ok->setDefault(true);
  QPushButton* cancel = Button(this, "取消(&C)", buttons);
  save_ = Button(this, "永久保存(&S)", buttons);
  QPushButton* all = Button(this, "全选(&A)", buttons);
  QPushButton* inv = Button(this, "反选(&R)", buttons);
  root->addLayout(buttons);
  // Apply comes before `accept()`, so an error raised there is shown and the dialog stays open.
  // The save button differs only in passing true.
  connect(ok, &QPushButton::clicked, this, [this] { Guarded([this] { Apply(false); accept(); }); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(save_, &QPushButton::clicked, this, [this] { Guarded([this] { Apply(true); accept(); }); });
  connect(all, &QPushButton::clicked, this, [this] { SelectAll(); });
  connect(inv, &QPushButton::clicked, this, [this] { Invert(); });
  resize(460, 380);
}

// Giving the same node again returns at once and keeps the edits made so far. Without a node,
// dataset or carry info the grid stays empty, and Apply has nothing to write.
void TDBFldCarryDlg::SetClientDS(TClientDS* node) {
  if (node == node_) return;
  node_ = node;
  // Dropping the rows also deletes the boxes in them, so no tick of the previous node shows up in
  // the new rows.
  grid_->setRowCount(0);
  grid_->SetChecksCol("");
  fields_.clear();
  TDataSet* ds = node ? node->GetDataSet() : nullptr;
  TRecordCarryInfo* info = ds ? node->Supplier().GetCarryInfo(*ds) : nullptr;
  if (!info) return;
  const std::vector<cdsgrid::TCarryRow> rows = cdsgrid::CarryRowsOf(*ds, *info);
  // The rows must exist before the check columns are set, because boxes are made for existing
  // rows.
  grid_->setRowCount(static_cast<int>(rows.size()));
  grid_->SetChecksCol("0,2");
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    const cdsgrid::TCarryRow& row = rows[static_cast<std::size_t>(r)];
    // The grid shows display names, so the real field name is kept here under the same index as
    // the row. Apply reads it back by that index.
    fields_.push_back(row.FieldName);
    grid_->SetChecked(0, r, row.Carried);
    auto* name = new QTableWidgetItem(Q(row.DisplayName));
    // Clears the editable flag and leaves the others, so the name can be selected but not typed
    // over.
    name->setFlags(name->flags() & ~Qt::ItemIsEditable);
    grid_->setItem(r, 1, name);
    grid_->SetChecked(2, r, row.Increment);
    grid_->setItem(r, 3, new QTableWidgetItem(Q(row.Step)));
  }
}

// Acts on the carried column alone; the increment ticks stay as they are. Invert does likewise.
void TDBFldCarryDlg::SelectAll() {
  for (int r = 0; r < grid_->rowCount(); ++r) grid_->SetChecked(0, r, true);
}

void TDBFldCarryDlg::Invert() {
  grid_->setEnabled(false);
  for (int r = 0; r < grid_->rowCount(); ++r) grid_->SetChecked(0, r, !grid_->Checked(0, r));
  grid_->setEnabled(true);
}

// Writes the rows back into the carry info of the node's dataset; with `forAll` they are then also
// saved through the supplier. Nothing happens when there is no carry info.
void TDBFldCarryDlg::Apply(bool forAll) {
  TDataSet* ds = node_ ? node_->GetDataSet() : nullptr;
  TRecordCarryInfo* info = ds ? node_->Supplier().GetCarryInfo(*ds) : nullptr;
  if (!info) return;
  // The right is checked before anything changes.
  TBaseSupplyer& supplier = node_->Supplier();
  // Throwing at this point leaves the carry info untouched, so a refused permanent save does not
  // take effect for the session either.
  if (forAll && supplier.LoggedIn() && !supplier.IsSupervisor())
    throw Exception("超级用户使用的功能，一般用户不能使用");
  std::vector<cdsgrid::TCarryRow> rows;
  for (int r = 0; r < grid_->rowCount(); ++r) {
    cdsgrid::TCarryRow row;
    row.FieldName = fields_.at(static_cast<std::size_t>(r));
    row.DisplayName = grid_->item(r, 1) ? S(grid_->item(r, 1)->text()) : row.FieldName;
    row.Carried = grid_->Checked(0, r);
    row.Increment = grid_->Checked(2, r);
    // A cell without an item counts as an empty step, which avoids reading through a null pointer.
    row.Step = grid_->item(r, 3) ? S(grid_->item(r, 3)->text()) : std::string();
    rows.push_back(std::move(row));
  }
  // The info in memory is updated first, and the permanent save follows from the same dataset.
  cdsgrid::ApplyCarryRows(*info, rows);
  if (forAll) cdsgrid::SaveCarryForAll(supplier, *ds, node_->DataSetName());
}

// ============================================================================ column width

TForm_SetColumnWidth::TForm_SetColumnWidth(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("列宽"));
  auto* root = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(QStringLiteral("列宽："), this));
  spin_ = new QSpinBox(this);
  // The lower bound keeps a column from being set to zero width and so vanishing. A value set from
  // outside is clamped to the range as well.
  spin_->setRange(1, 999999);
  row->addWidget(spin_, 1);
  row->addWidget(new QLabel(QStringLiteral("像素"), this));
  root->addLayout(row);
  // A starting text. The grid's width command is expected to show the measured width of a
  // character in its own font here.
  memo_ = new QLabel(QStringLiteral("(1汉字=5像素)"), this);
  root->addWidget(memo_);
  auto* buttons = new QHBoxLayout;
  QPushButton* ok = Button(this, "确定", buttons);
  ok->setDefault(true);
  QPushButton* cancel = Button(this, "取消", buttons);
  root->addLayout(buttons);
  // The dialog changes no column itself: whoever opened it reads the spin box after it was
  // accepted.
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// ============================================================================ my filters

TCustomLocalFilterForm::TCustomLocalFilterForm(TGridDialogs& dialogs, TDialogs& boxes, QWidget* parent)
    : QDialog(parent), dialogs_(dialogs), boxes_(boxes) {
  setWindowTitle(QStringLiteral("设置固定过滤器"));
  auto* root = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  QPushButton* assist = Button(this, "参数辅助", top);
  QPushButton* del = Button(this, "删除(&D)", top);
  QPushButton* clear = Button(this, "清除所有(&C)", top);
  top->addStretch(1);
  root->addLayout(top);
  list_ = new QTreeWidget(this);
  list_->setColumnCount(2);
  list_->setHeaderLabels({QStringLiteral("固定过滤器名称"), QStringLiteral("过滤器表达式")});
  list_->setColumnWidth(0, 100);
  list_->setColumnWidth(1, 350);
  list_->setRootIsDecorated(false);
  list_->setAllColumnsShowFocus(true);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  root->addWidget(list_, 1);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(new QLabel(QStringLiteral("过滤器名称"), this));
  name_ = new QLineEdit(this);
  bottom->addWidget(name_);
  bottom->addWidget(new QLabel(QStringLiteral("表达式"), this));
  auto* more = new QToolButton(this);
  more->setText(QStringLiteral("..."));
  bottom->addWidget(more);
  memo_ = new QPlainTextEdit(this);
  memo_->setMaximumHeight(60);
  bottom->addWidget(memo_, 1);
  QPushButton* add = Button(this, "添加(&A)", bottom);
  root->addLayout(bottom);
  connect(assist, &QPushButton::clicked, this, [this] { Guarded([this] { AssistSelected(); }); });
  connect(del, &QPushButton::clicked, this, [this] { Guarded([this] { DeleteSelected(); }); });
  connect(clear, &QPushButton::clicked, this, [this] { Guarded([this] { ClearAll(); }); });
  connect(more, &QToolButton::clicked, this, [this] { Guarded([this] { EditExpression(); }); });
  connect(add, &QPushButton::clicked, this, [this] { Guarded([this] { Add(); }); });
  // A double click copies the stored filter into the edit fields below; the table cells themselves
  // cannot be edited.
  connect(list_, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem* it, int) { TakeRow(list_->indexOfTopLevelItem(it)); });
  resize(640, 420);
}

void TCustomLocalFilterForm::SetClientDS(TClientDS* node) {
  node_ = node;
  Fill();
}

// Rebuilds the list from the node's view info, which is the real store. The selection is lost in
// doing so.
void TCustomLocalFilterForm::Fill() {
  list_->clear();
  if (!node_) return;
  TClientDSViewInfo& view = node_->GetViewInfo();
  for (int i = 0; i < view.GetLocalFilterCount(); ++i) {
    TFixedFilter f;
    try {
      view.GetLocalFilter(i, f);
    } catch (const std::exception&) {
      // A filter that cannot be read still gets a row, a blank one. Rows and stored filters thus
      // keep the same numbering, which deleting, taking and assisting by row depend on.
      f = {};
    }
    new QTreeWidgetItem(list_, {Q(f.FilterName), Q(f.Expression)});
  }
}

void TCustomLocalFilterForm::Add() {
  if (!node_) return;
  // If adding raises, the list is not refilled and the typed name and expression remain for
  // correction.
  cdsgrid::AddMyFilter(*node_, S(name_->text()), S(memo_->toPlainText()));
  Fill();
}

void TCustomLocalFilterForm::TakeRow(int row) {
  // The range test also covers the -1 that looking up an item gives when it is not a top-level
  // row.
  if (!node_ || row < 0 || row >= list_->topLevelItemCount()) return;
  TFixedFilter f;
  node_->GetViewInfo().GetLocalFilter(row, f);
  name_->setText(Q(f.FilterName));
  memo_->setPlainText(Q(f.Expression));
}

void TCustomLocalFilterForm::DeleteSelected() {
  QTreeWidgetItem* it = list_->currentItem();
  if (!node_ || !it) return;
  // The row doubles as the index of the filter in the view info, so it is taken before the
  // question and checked against the vector's size before erasing.
  const int row = list_->indexOfTopLevelItem(it);
  const std::string text = "确认删除这个固定过滤器吗？\r\n名称：" + S(it->text(0)) + "\r\n表达式：" + S(it->text(1));
  if (!boxes_.Confirm(text, "删除")) return;
  auto& filters = node_->GetViewInfo().GetLocalFilters();
  if (row >= 0 && row < static_cast<int>(filters.size())) filters.erase(filters.begin() + row);
  Fill();
}

void TCustomLocalFilterForm::ClearAll() {
  // An empty list returns before the question, so nobody is asked to confirm deleting nothing.
  if (!node_ || list_->topLevelItemCount() == 0) return;
  if (!boxes_.Confirm("确认删除所有固定过滤器吗？", "删除")) return;
  node_->GetViewInfo().GetLocalFilters().clear();
  Fill();
}

// Loads the selected filter's expression into a temporary expression object, lets the assistant
// edit that object, then stores the result in the same place under the same name.
void TCustomLocalFilterForm::AssistSelected() {
  QTreeWidgetItem* it = list_->currentItem();
  if (!node_ || !it) return;
  const int row = list_->indexOfTopLevelItem(it);
  TClientDSViewInfo& view = node_->GetViewInfo();
  TFixedFilter f;
  view.GetLocalFilter(row, f);
  TClientDSExpression e(node_);
  e.SetText(f.Expression);
  // A hook, when set, takes the place of the modal form and works on the same expression object.
  if (OpenAssistorSettings) {
    OpenAssistorSettings(e);
  } else {
    TExprAssistorSettingForm form(boxes_, node_->Supplier().FileEnv(), this);
    form.SetExpression(&e);
    ShowModal(form);
  }
  const std::string text = e.GetExprText();
  // The result of the form is not consulted: whatever text the expression holds afterwards is
  // stored. `at` raises if the row no longer exists.
  view.GetLocalFilters().at(static_cast<std::size_t>(row)) = EncodeFixedFilter(f.FilterName, text);
  // Updates the one cell instead of refilling, so the row stays selected.
  it->setText(1, Q(text));
}

void TCustomLocalFilterForm::EditExpression() {
  if (!node_) return;
  // Asks for an expression with a logical result, starting from the text in the memo. The answer
  // goes back to the memo and is stored only by Add; a cancelled dialog leaves the memo as it was.
  const std::optional<std::string> text =
      dialogs_.AskExpression(this, node_, ExprTypeBit(evtLogical), S(memo_->toPlainText()), nullptr);
  if (text) memo_->setPlainText(Q(*text));
}

// ============================================================================ index dialogs

TKXEditInfoFieldListBox::TKXEditInfoFieldListBox(QWidget* parent) : QListWidget(parent) {
  connect(this, &QListWidget::itemClicked, this, [this] {
    if (OnClickItem) OnClickItem();
  });
}

void TKXEditInfoFieldListBox::SetEditDataSetInfo(TKXEditDataSetInfo* info) {
  info_ = info;
  Refill();
}

void TKXEditInfoFieldListBox::SetFieldTypeFilter(const std::set<int>& types) {
  types_ = types;
  Refill();
}

// Lists the fields whose type is in `types_`; an empty set therefore lists nothing, not
// everything. The row shows the display name and carries the real field name as user data.
void TKXEditInfoFieldListBox::Refill() {
  clear();
  if (info_) {
    for (const TKXFieldInfo& f : info_->Fields().Items) {
      if (!types_.count(f.FieldType)) continue;
      auto* it = new QListWidgetItem(Q(f.DisplayName), this);
      it->setData(Qt::UserRole, Q(f.FieldName));
    }
  }
  if (count() > 0) {
    setCurrentRow(0);
    // Selecting a row from code does not send `itemClicked`, so the handler is called by hand to
    // learn of the first row.
    if (OnClickItem) OnClickItem();
  }
}

std::string TKXEditInfoFieldListBox::GetFieldName(int index) const {
  // An index outside the list, such as -1 for no current row, gives an empty name.
  if (index < 0 || index >= count()) return {};
  return S(item(index)->data(Qt::UserRole).toString());
}

TGetIndexInfoDlg::TGetIndexInfoDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("建立索引"));
  auto* root = new QVBoxLayout(this);
  auto* nameRow = new QHBoxLayout;
  nameRow->addWidget(new QLabel(QStringLiteral("索引名称"), this));
  name_ = new QLineEdit(this);
  name_->setMaxLength(20);
  nameRow->addWidget(name_, 1);
  root->addLayout(nameRow);
  auto* lists = new QHBoxLayout;
  auto* l = new QVBoxLayout;
  l->addWidget(new QLabel(QStringLiteral("候选字段"), this));
  from_ = new TKXEditInfoFieldListBox(this);
  l->addWidget(from_);
  lists->addLayout(l);
  auto* mid = new QVBoxLayout;
  toBtn_ = new QToolButton(this);
  toBtn_->setText(QStringLiteral(">"));
  removeBtn_ = new QToolButton(this);
  removeBtn_->setText(QStringLiteral("<"));
  mid->addStretch(1);
  mid->addWidget(toBtn_);
  mid->addWidget(removeBtn_);
  mid->addStretch(1);
  lists->addLayout(mid);
  auto* r = new QVBoxLayout;
  r->addWidget(new QLabel(QStringLiteral("索引字段"), this));
  to_ = new TKXEditInfoFieldListBox(this);
  r->addWidget(to_);
  lists->addLayout(r);
  root->addLayout(lists, 1);
  auto* group = new QGroupBox(QStringLiteral("索引选项"), this);
  auto* g = new QHBoxLayout(group);
  unique_ = new QCheckBox(QStringLiteral("唯一索引"), group);
  desc_ = new QCheckBox(QStringLiteral("降序索引"), group);
  g->addWidget(unique_);
  g->addWidget(desc_);
  root->addWidget(group);
  auto* buttons = new QHBoxLayout;
  QPushButton* ok = Button(this, "确定(&O)", buttons);
  ok->setDefault(true);
  QPushButton* cancel = Button(this, "取消(&C)", buttons);
  root->addLayout(buttons);
  toBtn_->setEnabled(false);
  removeBtn_->setEnabled(false);
  connect(toBtn_, &QToolButton::clicked, this, [this] { MoveTo(); });
  connect(removeBtn_, &QToolButton::clicked, this, [this] { MoveBack(); });
  connect(from_, &QListWidget::itemDoubleClicked, this, [this] { MoveTo(); });
  connect(to_, &QListWidget::itemDoubleClicked, this, [this] { MoveBack(); });
  connect(from_, &QListWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
  connect(to_, &QListWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
  // `textEdited` is sent for typing but not for `setText`, so the correction below does not call
  // this handler again.
  connect(name_, &QLineEdit::textEdited, this, [this](const QString& t) {
    const QString clean = Q(cdsgrid::IndexNameInput(S(t)));
    if (clean != t) {
      // Taken before `setText`, which moves the cursor to the end. The minimum matters when
      // characters were dropped: a cursor at 5 in a text cleaned to 4 characters goes to 4.
      const int at = std::min(name_->cursorPosition(), static_cast<int>(clean.size()));
      name_->setText(clean);
      name_->setCursorPosition(at);
    }
  });
  connect(ok, &QPushButton::clicked, this, [this] { Guarded([this] { Confirm(); }); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  resize(420, 360);
}

void TGetIndexInfoDlg::SetEditDataSetInfo(TKXEditDataSetInfo* info) {
  info_ = info;
  // The empty type set keeps the list of chosen fields empty although it gets the same info. The
  // candidates are limited to the types named below, so memo fields, for instance, are not
  // offered.
  to_->SetFieldTypeFilter({});
  to_->SetEditDataSetInfo(info);
  from_->SetFieldTypeFilter({ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD, ftDate,
                             ftTime, ftDateTime, ftBytes, ftAutoInc, ftFixedChar, ftWideString, ftLargeint});
  from_->SetEditDataSetInfo(info);
  UpdateButtons();
}

void TGetIndexInfoDlg::UpdateButtons() {
  // Being current is not enough: a list can have a current item that is not selected, and the
  // button must then stay off.
  toBtn_->setEnabled(from_->currentItem() != nullptr && from_->currentItem()->isSelected());
  removeBtn_->setEnabled(to_->currentItem() != nullptr && to_->currentItem()->isSelected());
}

namespace {
// Moves the item itself, so the field name stored in it goes along. `takeItem` gives up ownership
// and `addItem` takes it over. The item lands at the end, even when moved back to where it came
// from.
void MoveItem(QListWidget& from, QListWidget& to) {
  QListWidgetItem* it = from.currentItem();
  if (!it) return;
  to.addItem(from.takeItem(from.row(it)));
}
}  // namespace

void TGetIndexInfoDlg::MoveTo() {
  MoveItem(*from_, *to_);
  UpdateButtons();
}

void TGetIndexInfoDlg::MoveBack() {
  MoveItem(*to_, *from_);
  UpdateButtons();
}

// The order of the chosen list becomes the order of the index fields. If building or adding the
// index raises, the guard on the button shows the error and the dialog stays open. Without an info
// the dialog just closes.
void TGetIndexInfoDlg::Confirm() {
  std::vector<std::string> fields;
  for (int i = 0; i < to_->count(); ++i) fields.push_back(to_->GetFieldName(i));
  const TKXIndexInfo info =
      cdsgrid::MakeIndexInfo(fields, S(name_->text()), unique_->isChecked(), desc_->isChecked());
  if (info_) info_->Indexes().AddIndex(info);
  accept();
}

TSetIndexDlg::TSetIndexDlg(TDialogs& boxes, QWidget* parent) : QDialog(parent), boxes_(boxes) {
  setWindowTitle(QStringLiteral("选择索引"));
  auto* root = new QVBoxLayout(this);
  root->addWidget(new QLabel(QStringLiteral("索引"), this));
  box_ = new TKXIndexInfoComboBox(this);
  root->addWidget(box_);
  auto* buttons = new QHBoxLayout;
  QPushButton* ok = Button(this, "确定(&O)", buttons);
  ok->setDefault(true);
  QPushButton* cancel = Button(this, "取消(&C)", buttons);
  root->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, [this] { Confirm(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TSetIndexDlg::SetDataSetInfo(TKXDataSetInfo* info) { box_->SetDataSetInfo(info); }

// False means that nothing was selected, as with an empty list: the message is shown and the
// dialog stays open. The button ignores the result; it is there for callers in code.
bool TSetIndexDlg::Confirm() {
  if (box_->currentIndex() < 0) {
    boxes_.Message("在列表中选择索引", "信息", TMsgKind::Error);
    return false;
  }
  accept();
  return true;
}

// Shows text that the opener puts into the memo. It is read-only, and with no margins the memo
// fills the whole window.
TViewFullDlg::TViewFullDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("当前记录信息"));
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  memo_ = new QPlainTextEdit(this);
  memo_->setReadOnly(true);
  memo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  root->addWidget(memo_);
  resize(420, 360);
}

}  // namespace gui
