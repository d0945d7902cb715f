/*
 * Asks the user what to do with a received record that meets an existing one, and turns the chosen
 * radio button into a TConflictAction. ShowRecordConflictDialog fetches the local key fields from
 * the supplier, binds the view to the two grids, runs the dialog modally and reads the answer from
 * the selected item. Bind has to come before showing, because the show event uses the bound map
 * and keys to move the local dataset to the matching record. The datasets and the map are borrowed
 * from the view and have to outlive the dialog.
 */
#include "exchange/ui/conflictdlg.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QVBoxLayout>
#include <algorithm>

#include "base/color.h"
#include "controls/ui/dbgrid.h"
#include "data/supplier.h"
#include "exchange/maps.h"
#include "gui/application.h"
#include "gui/dialogs.h"

namespace {

const char* const kExplanation[] = {
    "报送来的记录与数据库中已有记录的主索引字段内容相同，选择:",
    "    覆盖已有记录：报送来的记录覆盖已有记录。",
    "    放弃报送记录：放弃报送来的记录。",
    "    添加报送记录：选择本项后先修改已有记录主索引字段，",
    "                  将报送来的记录添加到数据库中。",
    " ",
    " ",
    " ",
};

// Teal columns with black text for the named fields.
void MarkColumns(TKXDBGrid& grid, const std::vector<std::string>& names) {
  // The colours are set on the column objects, so the rebuilding has to come before the loop and
  // not after it.
  grid.Columns().RebuildColumns();
  for (int i = 0; i < grid.Columns().Count(); ++i) {
    TKXColumn* column = grid.Columns()[i];
    if (std::find(names.begin(), names.end(), column->FieldName()) == names.end()) continue;
    column->SetColor(cl::Teal);
    // Changed on a copy and set back, so the column keeps the other properties of its font.
    TFont font = column->Font();
    font.Color = cl::Black;
    column->SetFont(font);
  }
}

}  // namespace

TfmShowConflict::TfmShowConflict(TDialogs& boxes, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QString::fromUtf8(import_text::ConflictCaption));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  resize(559, 415);
  RegisterColors(palette_, StandardColorDefaults());
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  memo1_ = new QPlainTextEdit(this);
  memo1_->setReadOnly(true);
  QString text;
  for (const char* line : kExplanation) text += QString::fromUtf8(line) + "\n";
  // Each line was given a line break; cutting the last character removes the one after the final
  // line, which would show as an extra empty line.
  memo1_->setPlainText(text.chopped(1));
  memo1_->setMaximumHeight(110);
  top->addWidget(memo1_, 1);
  button1_ = new QPushButton(QString::fromUtf8("确定(&O)"), this);
  button1_->setDefault(true);
  top->addWidget(button1_, 0, Qt::AlignTop);
  layout->addLayout(top);
  auto* group = new QGroupBox(QString::fromUtf8("处理方式"), this);
  auto* row = new QHBoxLayout(group);
  // The position in this array is the item index that Action translates, so the order here and its
  // cases have to change together.
  const char* itemTexts[] = {"覆盖已有记录 ", "放弃报送记录", "添加报送记录"};
  for (int i = 0; i < 3; ++i) {
    items_[i] = new QRadioButton(QString::fromUtf8(itemTexts[i]), group);
    row->addWidget(items_[i]);
    // A change of choice toggles two buttons, one off and one on. Only the one going on is
    // handled, so ItemChanged runs once and finds the new item checked.
    connect(items_[i], &QRadioButton::toggled, this, [this](bool on) {
      if (on) ItemChanged();
    });
  }
  layout->addWidget(group);
  auto* splitter = new QSplitter(Qt::Vertical, this);
  auto* upper = new QWidget(splitter);
  auto* upperLayout = new QVBoxLayout(upper);
  upperLayout->setContentsMargins(0, 0, 0, 0);
  upperLayout->addWidget(new QLabel(QString::fromUtf8("报送来的数据库"), upper));
  grid1_ = new TKXDBGrid(palette_, boxes, upper);
  grid1_->SetReadOnly(true);
  upperLayout->addWidget(grid1_);
  upper->setMinimumHeight(128);
  auto* lower = new QWidget(splitter);
  auto* lowerLayout = new QVBoxLayout(lower);
  lowerLayout->setContentsMargins(0, 0, 0, 0);
  lowerLayout->addWidget(new QLabel(QString::fromUtf8("已有数据库"), lower));
  grid2_ = new TKXDBGrid(palette_, boxes, lower);
  lowerLayout->addWidget(grid2_);
  splitter->addWidget(upper);
  splitter->addWidget(lower);
  // The lower pane takes the extra height when the dialog grows.
  splitter->setStretchFactor(1, 1);
  layout->addWidget(splitter, 1);
  grid1_->SetDataSource(&received_);
  grid2_->SetDataSource(&local_);
  connect(button1_, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
  // Overwriting is the default answer. Checking the button already runs ItemChanged through its
  // connection, so this has to stay below the creation of grid2_, which ItemChanged uses.
  items_[0]->setChecked(true);
  ItemChanged();
  gui::CentreOnScreen(*this);
}

// The data sources are members and go before the QDialog base deletes the child widgets. Detaching
// the grids here keeps them from reaching destroyed data sources while they are deleted.
TfmShowConflict::~TfmShowConflict() {
  grid1_->SetDataSource(nullptr);
  grid2_->SetDataSource(nullptr);
}

void TfmShowConflict::Bind(TConflictView& view, const std::string& localKeyFields) {
  setWindowTitle(QString::fromStdString(view.Caption));
  map_ = view.Map;
  keys_ = localKeyFields;
  // The datasets are attached before MarkColumns, which rebuilds the columns and looks for the
  // fields by name.
  received_.SetDataSet(view.Received);
  local_.SetDataSet(view.Local);
  MarkColumns(*grid1_, view.ReceivedFields);
  MarkColumns(*grid2_, view.LocalFields);
}

// An index out of range goes to the nearest item: -1 selects 0 and 5 selects 2.
void TfmShowConflict::SelectItem(int index) { items_[std::clamp(index, 0, 2)]->setChecked(true); }

int TfmShowConflict::ItemIndex() const {
  for (int i = 0; i < 3; ++i)
    if (items_[i]->isChecked()) return i;
  return 0;
}

TConflictAction TfmShowConflict::Action() const {
  switch (ItemIndex()) {
    case 1: return TConflictAction::Skip;
    case 2: return TConflictAction::Add;
    default: return TConflictAction::Overwrite;
  }
}

void TfmShowConflict::ItemChanged() {
  // Only before adding may the existing record's key be changed.
  grid2_->SetReadOnly(ItemIndex() != 2);
}

void TfmShowConflict::PositionLocal() {
  TDataSet* local = local_.DataSet();
  TDataSet* received = received_.DataSet();
  // Without both datasets, a map and local keys there is nothing to search by, and the local
  // dataset stays on its current record.
  if (!local || !received || keys_.empty() || !map_) return;
  // The received values come from the fields paired with the local keys, whatever their
  // names in the package.
  const std::string sourceKeys = map_->TargetKeysToSource(keys_);
  // An empty list means that the map gave no received fields for the local keys.
  if (sourceKeys.empty()) return;
  try {
    // Local key names are matched with received values by position, so both lists have to run in
    // the same order. With the pair R__ID and L__ID, keys "L__ID" are searched for with the value
    // of R__ID.
    local->Locate(keys_, received->FieldValues(sourceKeys), 0);
  } catch (const std::exception&) {
    // Dropped: the local grid only shows the record the received one meets; keys that
    // cannot be searched for leave it where it is, and the choice is not affected.
  }
}

void TfmShowConflict::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  PositionLocal();
}

std::string ConflictKeyFields(TBaseSupplyer& supplier, TDataSet& dataSet) {
  std::string names;
  supplier.GetIndexFieldNames(dataSet, names);
  return names;
}

TConflictAction ShowRecordConflictDialog(TConflictView& view, TBaseSupplyer& supplier, TDialogs& boxes, QWidget* parent) {
  TfmShowConflict dialog(boxes, parent);
  // Without a local dataset the key list is empty, which makes PositionLocal return early.
  dialog.Bind(view, view.Local ? ConflictKeyFields(supplier, *view.Local) : std::string());
  // Closed by its button or its close box, the selected item answers.
  gui::ShowModal(dialog);
  return dialog.Action();
}
