/*
 * Lets the user lay out, position by position, how a string field is to be numbered, and runs the
 * numbering over the dataset. Choosing a field rebuilds the position table with as many rows as
 * the field's size. A kind picked in a row goes through EditKind to the dialog's SetType, which
 * asks for the details and throws to refuse. Confirm passes field, groups, start value and
 * positions to TKXAutoNumber and calls Prepare before Apply. Export and import carry the field
 * name, start value and positions, but not the group fields. RunAutoNumber wraps the dialog,
 * holding the dataset's controls disabled and restoring its index.
 */
#include "controls/ui/autonumdlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <climits>

#include "base/dialogs.h"
#include "base/fileenv.h"
#include "base/stream.h"
#include "base/textcodec.h"
#include "controls/ui/pickers.h"
#include "controls/ui/gridtooldlgs.h"
#include "data/dbtree.h"
#include "data/supplier.h"
#include "gui/dialogs.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A set with the single bit of ftString, so both field pickers offer string fields only.
constexpr TFldTypeSet kStringFields = TFldTypeSet{1} << ftString;

// An edit that keeps only the last character typed.
class TLastCharEdit : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    // Clearing first lets the base class insert the new character into an empty edit. Keys without
    // printable text, such as Backspace or the arrows, pass unchanged. Pasted text is not
    // shortened here, which is why Character() checks the length itself.
    if (!e->text().isEmpty() && e->text()[0].isPrint() && !text().isEmpty()) clear();
    QLineEdit::keyPressEvent(e);
  }
};

// The OK (default) and "取消(&N)" buttons of a detail dialog below its controls.
void AddOkCancel(QDialog& dialog, QVBoxLayout& layout, const char* okText) {
  auto* buttons = new QHBoxLayout;
  auto* ok = new QPushButton(okText, &dialog);
  auto* cancel = new QPushButton("取消(&N)", &dialog);
  ok->setDefault(true);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout.addLayout(buttons);
  QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
}

}  // namespace

// ============================================================================ position table

TAutoNum_SetBitType::TAutoNum_SetBitType(TDialogs& boxes, QWidget* parent) : QTableWidget(parent), boxes_(boxes) {
  setColumnCount(3);
  setHorizontalHeaderLabels({"编码位", "编码位类型", "编码位信息"});
  setColumnWidth(0, 50);
  setColumnWidth(1, 100);
  setColumnWidth(2, 250);
  verticalHeader()->setVisible(false);
  verticalHeader()->setDefaultSectionSize(20);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // Cells cannot be typed into; the user changes a kind only through the combo boxes in column 1.
  setEditTriggers(QAbstractItemView::NoEditTriggers);
}

void TAutoNum_SetBitType::SetCount(int count) {
  if (count < 1) throw Exception("自动编号的编号位数不能小于1");
  // Every position starts afresh, so a second call drops earlier settings.
  positions_.assign(static_cast<std::size_t>(count), TKXNumBitNode{});
  setRowCount(count);
  filling_ = true;
  for (int r = 0; r < count; ++r) {
    auto* number = new QTableWidgetItem(QString::number(r + 1));
    number->setTextAlignment(Qt::AlignCenter);
    setItem(r, 0, number);
    auto* box = new QComboBox(this);
    // The items are added in the order of NumBitKindNames, so an item's index is the kind's value.
    // ShowRow depends on this when it passes Kind to setCurrentIndex.
    for (const std::string& n : NumBitKindNames()) box->addItem(Q(n));
    setCellWidget(r, 1, box);
    // The activated signal comes from a choice by the user, not from setCurrentIndex, so ShowRow
    // and Refresh do not set off this handler.
    connect(box, &QComboBox::activated, this, [this, r, box](int) {
      // The row is made current before the edit, because a sequential field choice moves the
      // current cell onward during EditKind.
      setCurrentCell(r, 1);
      try {
        EditKind(r + 1, box->currentText().toStdString());
      } catch (const std::exception& e) {
        boxes_.Message(e.what(), "自动编号", TMsgKind::Error);
      }
      // Runs after a refusal too: the box already shows the new choice and has to go back to the
      // kind still stored.
      ShowRow(r + 1);
    });
    setItem(r, 2, new QTableWidgetItem);
    ShowRow(r + 1);
  }
  filling_ = false;
  modified_ = false;
}

std::string TAutoNum_SetBitType::CellText(int row, int column) const {
  if (row == 0) {
    static const char* const titles[] = {"编码位", "编码位类型", "编码位信息"};
    return column >= 0 && column < 3 ? titles[column] : "";
  }
  // Rows count from 1 here, with 0 for the titles, while positions_ and the table's own rows count
  // from 0.
  if (row < 1 || row > Count()) return {};
  const TKXNumBitNode& p = positions_[static_cast<std::size_t>(row - 1)];
  switch (column) {
    case 0: return std::to_string(row);
    case 1: return p.Kind >= 0 && p.Kind <= 3 ? NumBitKindNames()[static_cast<std::size_t>(p.Kind)] : "";
    case 2:
      if (p.Kind == nbkSpecify) return p.Specify == ' ' ? "(空格)" : std::string(1, p.Specify);
      if (p.Kind == nbkField) return "字段 " + p.SourceField + " 的第 " + std::to_string(p.SourcePosition) + " 位";
      return {};
    default: return {};
  }
}

void TAutoNum_SetBitType::ShowRow(int row) {
  if (row < 1 || row > Count()) return;
  if (auto* box = qobject_cast<QComboBox*>(cellWidget(row - 1, 1)))
    box->setCurrentIndex(positions_[static_cast<std::size_t>(row - 1)].Kind);
  if (QTableWidgetItem* info = item(row - 1, 2)) info->setText(Q(CellText(row, 2)));
}

void TAutoNum_SetBitType::Refresh() {
  for (int r = 1; r <= Count(); ++r) ShowRow(r);
}

void TAutoNum_SetBitType::EditKind(int row, const std::string& text) {
  // Picking the kind a row already has ends here, without asking for its details again.
  if (row < 1 || row > Count() || text == CellText(row, 1)) return;
  const TKXNumBitKind kind = NumBitKindOfName(text);
  if (!onSetType_) return;
  // The reference stays valid during the handler because SetType changes elements of positions_
  // but never its length.
  TKXNumBitNode& p = positions_[static_cast<std::size_t>(row - 1)];
  // The handler comes before the assignment: if it throws, Kind and modified_ keep their values.
  onSetType_(p, kind, row - 1);
  p.Kind = kind;
  modified_ = true;
  ShowRow(row);
}

// ============================================================================ detail dialogs

TForm_NBT_Specify::TForm_NBT_Specify(QWidget* parent) : QDialog(parent) {
  setWindowTitle("设置固定字符");
  resize(285, 163);
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel("请设置指定字符：", this);
  edit_ = new TLastCharEdit(this);
  QFont f("宋体");
  f.setPixelSize(19);
  edit_->setFont(f);
  label->setBuddy(edit_);
  layout->addWidget(label);
  layout->addWidget(edit_);
  AddOkCancel(*this, *layout, "确定(&Y)");
}

char TForm_NBT_Specify::Character() const {
  // An empty edit gives no bytes and several pasted characters give more than one, so these return
  // 0 as well.
  const std::string bytes = gbk::Encode(edit_->text().toStdString());
  // One byte of the field: a character that takes two is no given character.
  return bytes.size() == 1 ? bytes[0] : 0;
}

TForm_NBT_Field::TForm_NBT_Field(QWidget* parent) : QDialog(parent) {
  setWindowTitle("设置字段来源和位置");
  resize(218, 186);
  auto* layout = new QVBoxLayout(this);
  auto* l1 = new QLabel("数据来源的字段名", this);
  fields_ = new TKXFieldComboBox(this);
  fields_->SetFieldTypeFilter(kStringFields);
  l1->setBuddy(fields_);
  auto* l2 = new QLabel("数据来源在字段中的位置", this);
  positions_ = new QComboBox(this);
  l2->setBuddy(positions_);
  sequential_ = new QCheckBox("顺序排列", this);
  for (QWidget* w : std::initializer_list<QWidget*>{l1, fields_, l2, positions_, sequential_}) layout->addWidget(w);
  AddOkCancel(*this, *layout, "确定(&O)");
  connect(fields_, &QComboBox::currentIndexChanged, this, [this](int) { FieldChanged(); });
  // The disabled box keeps its value, and Position() still returns it: SetType uses it as the
  // first source position of the run.
  connect(sequential_, &QCheckBox::toggled, this, [this](bool on) { positions_->setEnabled(!on); });
}

void TForm_NBT_Field::SetDataSet(TDataSet* dataSet) {
  if (!dataSet) throw Exception("请输入来源字段所在的数据集合`");
  dataSet_ = dataSet;
  fields_->SetDataSet(dataSet);
  // Called directly, so the positions fit the selected field whether or not the picker signalled a
  // change.
  FieldChanged();
}

void TForm_NBT_Field::FieldChanged() {
  // Cleared before the test for a field: with none selected the list stays empty and Position()
  // returns 0, which SetType treats as no input.
  positions_->clear();
  TField* f = fields_->GetSelectedField();
  if (!f) return;
  for (int i = 1; i <= f->Size(); ++i) positions_->addItem(QString::number(i));
  positions_->setCurrentIndex(0);
}

std::string TForm_NBT_Field::FieldName() const { return fields_->GetSelectedFieldName(); }
int TForm_NBT_Field::Position() const { return positions_->currentIndex() < 0 ? 0 : positions_->currentText().toInt(); }
bool TForm_NBT_Field::Sequential() const { return sequential_->isChecked(); }

// ============================================================================ the dialog

TFrm_DoAutoNum::TFrm_DoAutoNum(TBaseSupplyer& supplier, TDialogs& boxes, QWidget* parent)
    : QDialog(parent), supplier_(supplier), boxes_(boxes) {
  setWindowTitle("自动编号");
  resize(579, 407);
  QFont f("宋体");
  f.setPixelSize(12);
  setFont(f);
  auto* layout = new QGridLayout(this);
  auto* groupLabel = new QLabel("分组字段", this);
  groups_ = new QListWidget(this);
  groupLabel->setBuddy(groups_);
  layout->addWidget(groupLabel, 0, 0);
  layout->addWidget(groups_, 1, 0, 4, 1);
  auto* fieldLabel = new QLabel("请选择需要自动编码的字段", this);
  fields_ = new TKXFieldComboBox(this);
  fields_->SetFieldTypeFilter(kStringFields);
  fieldLabel->setBuddy(fields_);
  layout->addWidget(fieldLabel, 0, 1);
  layout->addWidget(fields_, 1, 1);
  auto* startLabel = new QLabel("请选择自动编码位的起始值", this);
  start_ = new QSpinBox(this);
  start_->setRange(0, INT_MAX);
  start_->setValue(1);
  startLabel->setBuddy(start_);
  layout->addWidget(startLabel, 2, 1);
  layout->addWidget(start_, 3, 1);
  placeholder_ = new QWidget(this);
  placeholder_->setMinimumSize(430, 241);
  // The layout keeps the table's place in the dialog while FieldChanged deletes and recreates the
  // table.
  new QVBoxLayout(placeholder_);
  placeholder_->layout()->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(placeholder_, 4, 1);
  auto* buttons = new QVBoxLayout;
  auto* importButton = new QPushButton("导入", this);
  auto* exportButton = new QPushButton("导出", this);
  auto* ok = new QPushButton("确定(&O)", this);
  auto* cancel = new QPushButton("取消(&Q)", this);
  for (QPushButton* b : {importButton, exportButton, ok, cancel}) buttons->addWidget(b);
  buttons->addStretch();
  layout->addLayout(buttons, 0, 2, 5, 1);
  gauge_ = new QProgressBar(this);
  layout->addWidget(gauge_, 5, 0, 1, 3);
  connect(fields_, &QComboBox::currentIndexChanged, this, [this](int) { FieldChanged(); });
  connect(groups_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    // itemChanged is also emitted for changes made by code. Without the flag, each setCheckState
    // in SetGroupChecked would call it again.
    if (!ticking_) SetGroupChecked(groups_->row(item), item->checkState() == Qt::Checked);
  });
  connect(ok, &QPushButton::clicked, this, [this] {
    // The dialog closes only after a successful run; otherwise it stays open with the settings as
    // they were.
    if (Confirm()) accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Catches exceptions inside the slot, since they must not pass through Qt's event loop. An empty
  // file name, tested by both callers, means nothing was chosen.
  auto guarded = [this](const std::function<void()>& f) {
    try {
      f();
    } catch (const std::exception& e) {
      boxes_.Message(e.what(), "自动编号", TMsgKind::Error);
    }
  };
  connect(exportButton, &QPushButton::clicked, this, [this, guarded] {
    const std::string file = ChooseGridToolFile(ChooseFile, this, true, "自动编号文件(*.ANM)", "ANM");
    if (!file.empty()) guarded([&] { ExportSettings(file); });
  });
  connect(importButton, &QPushButton::clicked, this, [this, guarded] {
    const std::string file = ChooseGridToolFile(ChooseFile, this, false, "自动编号文件(*.ANM)", "ANM");
    if (!file.empty()) guarded([&] { ImportSettings(file); });
  });
  AskCharacter = [this](char& c) {
    TForm_NBT_Specify dlg(this);
    if (gui::ShowModal(dlg) != QDialog::Accepted) return false;
    c = dlg.Character();
    return c != 0;
  };
  AskField = [this](std::string& field, int& position, bool& sequential) {
    TForm_NBT_Field dlg(this);
    dlg.SetDataSet(dataSet_);
    if (gui::ShowModal(dlg) != QDialog::Accepted) return false;
    field = dlg.FieldName();
    position = dlg.Position();
    sequential = dlg.Sequential();
    return true;
  };
}

TFrm_DoAutoNum::~TFrm_DoAutoNum() = default;

void TFrm_DoAutoNum::SetDataSet(TDataSet* dataSet) {
  if (!dataSet) throw Exception("请输入数据集合名称");
  dataSet_ = dataSet;
  groups_->clear();
  fields_->SetDataSet(dataSet);
  FieldChanged();
  // Index fields given before the dataset were only remembered, so the list is filled now. The two
  // setters can thus be called in either order.
  if (!indexFields_.empty()) SetIndexFieldNames(indexFields_);
}

void TFrm_DoAutoNum::SetIndexFieldNames(const std::string& names) {
  if (names.empty()) throw Exception("请输入索引字段名称");
  indexFields_ = names;
  // Creating the items and setting their data emits itemChanged; the flag keeps SetGroupChecked
  // from running on a half-filled list.
  ticking_ = true;
  groups_->clear();
  if (dataSet_)
    for (TField* f : dataSet_->GetFieldList(names)) {
      auto* item = new QListWidgetItem(Q(f->DisplayLabel()), groups_);
      // The list shows the display label, so the real field name is stored with the item for
      // GroupFields to read.
      item->setData(Qt::UserRole, Q(f->FieldName()));
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      item->setCheckState(Qt::Unchecked);
    }
  ticking_ = false;
}

// Keeps the ticked items an unbroken run from the top. With four items, unticking item 1 leaves
// only item 0 ticked, since items 2 and 3 may not stay without it. Unticking item 0, or a negative
// index, clears them all.
void TFrm_DoAutoNum::SetGroupChecked(int item, bool checked) {
  ticking_ = true;
  for (int i = 0; i < groups_->count(); ++i) {
    Qt::CheckState s;
    if (item == 0)
      s = i == 0 && checked ? Qt::Checked : Qt::Unchecked;
    else if (item > 0)
      s = i < item || (i == item && checked) ? Qt::Checked : Qt::Unchecked;
    else
      s = Qt::Unchecked;
    groups_->item(i)->setCheckState(s);
  }
  ticking_ = false;
}

// Joins the ticked fields in list order, as in "A;B"; the result is empty when nothing is ticked.
std::string TFrm_DoAutoNum::GroupFields() const {
  std::string out;
  for (int i = 0; i < groups_->count(); ++i)
    if (groups_->item(i)->checkState() == Qt::Checked) {
      if (!out.empty()) out += ';';
      out += groups_->item(i)->data(Qt::UserRole).toString().toStdString();
    }
  return out;
}

void TFrm_DoAutoNum::SelectField(const std::string& name) {
  fields_->SetSelectedFieldName(name);
  // Rebuilds the table even if the name was already selected, so edits made to the positions are
  // lost.
  FieldChanged();
}

void TFrm_DoAutoNum::FieldChanged() {
  TField* f = fields_->GetSelectedField();
  const int n = f ? f->Size() : 0;
  delete grid_;
  // The pointer stays null without a field or with a size of 0; Confirm, ExportSettings and
  // ImportSettings test for that.
  grid_ = nullptr;
  if (n <= 0) return;
  grid_ = new TAutoNum_SetBitType(boxes_, placeholder_);
  placeholder_->layout()->addWidget(grid_);
  grid_->SetCount(n);
  grid_->SetOnSetType([this](TKXNumBitNode& p, int kind, int index) { SetType(p, kind, index); });
}

// Collects the details for a new kind and writes them only once they are complete, so a cancelled
// question leaves the position unchanged. The kind of the edited position itself is set by
// EditKind after the return; kinds other than nbkSpecify and nbkField need no details.
void TFrm_DoAutoNum::SetType(TKXNumBitNode& p, int kind, int index) {
  if (kind == nbkSpecify) {
    char c = 0;
    if (!AskCharacter || !AskCharacter(c) || c == 0) throw Exception("没有输入指定的字符");
    p.Specify = c;
  } else if (kind == nbkField) {
    std::string field;
    int position = 0;
    bool sequential = false;
    if (!AskField || !AskField(field, position, sequential) || field.empty() || position == 0)
      throw Exception("没有输入来源字段和位置");
    if (!sequential) {
      p.SourceField = field;
      p.SourcePosition = position;
      return;
    }
    const int size = dataSet_->FieldByName(field)->Size();
    auto& positions = grid_->Positions();
    // Fills rows until either the source field or the table ends. With size 8, position 3, index 2
    // and 10 rows, last is min(2 + 5, 9) = 7, so rows 2 to 7 take source positions 3 to 8. With
    // only 6 rows it stops at row 5, source position 6.
    const int last = std::min(index + (size - position), grid_->Count() - 1);
    for (int r = index; r <= last; ++r) {
      TKXNumBitNode& q = positions[static_cast<std::size_t>(r)];
      // EditKind sets the kind of the first row only, so the others need it here.
      q.Kind = nbkField;
      q.SourceField = field;
      q.SourcePosition = position + (r - index);
    }
    // The row after the run, 2 + 8 - 3 + 1 = 8 in the example above, becomes current so the user
    // can go on there. If it lies beyond the table, the current cell stays.
    const int next = index + size - position + 1;
    if (next < grid_->Count()) grid_->setCurrentCell(next, 1);
    // EditKind redraws just its own row, while this run may have changed several.
    grid_->Refresh();
  }
}

bool TFrm_DoAutoNum::Confirm() {
  if (!grid_ || !dataSet_) return false;
  const auto& positions = grid_->Positions();
  // With every position fixed there is nothing to number, so the run is refused before
  // TKXAutoNumber is created.
  if (std::all_of(positions.begin(), positions.end(), [](const TKXNumBitNode& p) { return p.Kind == nbkFixed; })) {
    boxes_.Message("因为所有的编码位都固定不动，所以就不用自动编号了", "自动编号", TMsgKind::Information);
    return false;
  }
  try {
    TKXAutoNumber n(supplier_);
    n.SetDataSet(dataSet_);
    n.SetGroupFields(GroupFields());
    n.SetStartValue(std::to_string(start_->value()));
    n.SetFieldName(fields_->GetSelectedFieldName());
    n.Positions() = positions;
    // At least 1, because a QProgressBar with the range 0 to 0 shows a busy indicator instead of
    // progress.
    gauge_->setRange(0, std::max(dataSet_->RecordCount(), 1));
    gauge_->setValue(0);
    n.SetOnProgress([this](int count) {
      gauge_->setValue(count);
      // Lets the gauge repaint during the run but holds back user input, so a click cannot start a
      // second Confirm or close the dialog midway.
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    });
    n.Prepare();
    // The count is known only after Prepare, so the gauge gets a new range and a new handler for
    // the second phase.
    const int total = std::max(n.PreparedCount(), 1);
    gauge_->setRange(0, total);
    gauge_->setValue(0);
    n.SetOnProgress([this, total](int waiting) {
      // The number reported is taken from the total, so the bar rises as it falls: with a total of
      // 200, a report of 50 shows 150.
      gauge_->setValue(total - waiting);
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    });
    n.Apply();
    gauge_->setValue(total);
  } catch (const std::exception& e) {
    boxes_.Message(e.what(), "自动编号", TMsgKind::Error);
    return false;
  }
  boxes_.Message("自动编号已经完成，并且已经保存到数据库中", "自动编号", TMsgKind::Information);
  return true;
}

void TFrm_DoAutoNum::ExportSettings(const std::string& fileName) {
  TAutoNumSettings s;
  s.FieldName = fields_->GetSelectedFieldName();
  s.StartValue = std::to_string(start_->value());
  if (grid_) s.Positions = grid_->Positions();
  // The settings are first written to memory; if that raises, the existing file has not been
  // touched.
  TMemoryStream out;
  WriteAutoNumSettings(out, s);
  supplier_.FileEnv().ReplaceFile(fileName, out.Bytes());
}

void TFrm_DoAutoNum::ImportSettings(const std::string& fileName) {
  const std::string bytes = supplier_.FileEnv().ReadFile(fileName);
  std::string name;
  {
    // The field name is read ahead through a stream of its own, because ReadAutoNumSettings needs
    // the number of positions, which depends on the selected field. The full read then starts
    // again from the first byte.
    TMemoryStream head(bytes);
    name = gbk::Decode(ReadStreamString(head));
  }
  // This already rebuilds the table. If a later check raises, the dialog keeps the newly selected
  // field with default positions.
  SelectField(name);
  if (!grid_ || fields_->GetSelectedFieldName() != name)
    throw Exception("自动编号文件中的字段 " + name + " 不是数据集中的字符字段");
  TMemoryStream in(bytes);
  TAutoNumSettings s = ReadAutoNumSettings(in, grid_->Count());
  char* end = nullptr;
  const long start = std::strtol(s.StartValue.c_str(), &end, 10);
  // The whole text must be a number: "12a" stops at the a and is refused, and the empty text needs
  // its own test because end then points at the terminator. The bounds match the range of the spin
  // box.
  if (s.StartValue.empty() || *end != '\0' || start < 0 || start > INT_MAX)
    throw Exception("自动编号文件中的起始值 " + s.StartValue + " 不是有效的整数");
  // Checked before the start value and positions are put into the controls, so a refusal here
  // changes neither.
  CheckAutoNumPositions(*dataSet_, s.Positions);
  start_->setValue(static_cast<int>(start));
  // Copies into the existing elements, so s.Positions must not be longer than the table.
  for (std::size_t i = 0; i < s.Positions.size(); ++i) grid_->Positions()[i] = s.Positions[i];
  grid_->Refresh();
}

void RunAutoNumber(TClientDS* node, QWidget* parent, TDialogs& boxes, const TGridToolFileChooser& chooseFile) {
  if (!node || !node->GetDataSet()) return;
  if (node->Parent() && node->Linked()) {
    boxes.Message("从库在连接到主库状态不能进行此操作", "自动编号", TMsgKind::Warning);
    return;
  }
  TDataSet& ds = *node->GetDataSet();
  TBaseSupplyer& supplier = node->Supplier();
  std::string index;
  // Remembered before the dialog opens, both to offer the group fields and to restore the order at
  // the end.
  supplier.GetIndexFieldNames(ds, index);
  try {
    TFrm_DoAutoNum dlg(supplier, boxes, parent);
    dlg.ChooseFile = chooseFile;
    dlg.SetDataSet(&ds);
    // SetIndexFieldNames throws for an empty list; without an index the dialog simply offers no
    // groups.
    if (!index.empty()) dlg.SetIndexFieldNames(index);
    ds.DisableControls();
    gui::ShowModal(dlg);
    ds.EnableControls();
  } catch (const std::exception& e) {
    // The exception may have come before DisableControls, for instance from SetDataSet, so the
    // state is tested before enabling.
    if (ds.ControlsDisabled()) ds.EnableControls();
    boxes.Message(e.what(), "自动编号", TMsgKind::Error);
  }
  // Reached after a finished, cancelled or failed dialog alike.
  if (!index.empty()) {
    try {
      supplier.SetIndexFieldNames(ds, index);
    } catch (...) {
      // The numbering's own message was shown; an order that cannot be set back leaves
      // the records in the order they have.
    }
  }
}
