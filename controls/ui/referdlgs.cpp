/*
 * Lets a user pick rows, references and fields, and turns the choice into expression text. The
 * browsing dialog shows a data set, and the callers here then read the value from the row on which
 * the data set stands. The path dialog keeps its steps as lines of a memo; each change rewrites
 * the memo, resolves the last step in the dictionary and reloads the lists from the table it
 * refers to. The remaining functions serve the expression dialogs: they move text to and from
 * files, place the caret and find out which field or reference a selection means.
 */
#include "controls/ui/referdlgs.h"

#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QGridLayout>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "base/exception.h"
#include "base/fileenv.h"
#include "base/settings.h"
#include "base/textcodec.h"
#include "controls/ui/dbgrid.h"
#include "controls/ui/pickers.h"
#include "data/dicttypes.h"
#include "db/field.h"
#include "expr/expr.h"
#include "expr/exprutil.h"
#include "gui/application.h"
#include "gui/dialogs.h"

namespace gui {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
constexpr TFldTypeSet kOrdinaryFieldTypes = 0x3FFFFFFF;

QPushButton* OkButton(QDialog* d) {
  auto* b = new QPushButton(QStringLiteral("确定(&O)"), d);
  b->setDefault(true);
  return b;
}

// Takes what stands before the first double underscore: "A__X" gives "A". A name without one gives
// an empty string, not the name itself.
std::string TableOfName(const std::string& name) {
  const std::size_t at = name.find("__");
  return at == std::string::npos ? std::string() : name.substr(0, at);
}

}  // namespace

// Writes the field's value as a literal of the expression language: text quoted, logicals as .T.
// or .F., dates between # signs, such as #2024-03-05#, and other values as their plain text. A
// null date or number has no literal and throws; null text and logicals go through AsString and
// AsBoolean.
std::string FieldValueExprText(TField& field) {
  switch (FieldTypeToExprType(static_cast<int>(field.DataType()))) {
    case evtString: return QuoteExprStr(field.AsString());
    case evtLogical: return field.AsBoolean() ? ".T." : ".F.";
    case evtDate:
    case evtDateTime: {
      if (field.IsNull()) throw Exception("所选记录的字段 " + field.DisplayLabel() + " 没有值");
      // Only ftDate drops the time; the other types of this branch write hours, minutes and
      // seconds even when they are zero.
      const bool withTime = field.DataType() != ftDate;
      return "#" + exprutil::FormatDatePicture(withTime ? "yyyy-mm-dd hh:nn:ss" : "yyyy-mm-dd", field.AsDateTime());
    }
    default:
      if (field.IsNull()) throw Exception("所选记录的字段 " + field.DisplayLabel() + " 没有值");
      return field.AsString();
  }
}

// ---- TShowDataSetDlg ----

void SetDictionaryShowKind(TKXColumn& column) {
  TField* f = column.Field();
  if (!f) return;
  try {
    const std::string& name = f->FieldName();
    TKXFieldInfo info;
    DataSetInfoList().GetFieldInfo(name, info);
    // These types decide the kind by themselves and return, so the code class and the reference
    // are looked up only for the rest.
    switch (info.FieldType) {
      case 5: column.SetShowKind(9); return;
      case 9: column.SetShowKind(7); return;
      case 11: column.SetShowKind(8); return;
      case 16: column.SetShowKind(2); return;
      case 17: column.SetShowKind(4); return;
      case 18: column.SetShowKind(3); return;
      case 28: column.SetShowKind(5); return;
      default: break;
    }
    // Kind 1 is provisional: a field that has both a code class and a reference ends with kind 6,
    // because the reference is tested afterwards.
    if (FindFieldCodeClass(name)) column.SetShowKind(1);
    std::string table, field;
    if (FindReferByFields(ExtractTableName(name), name, table, field)) {
      column.ReferTable = table;
      column.ReferField = field;
      column.SetShowKind(6);
    }
  } catch (const std::exception&) {
    // a field the dictionary does not describe keeps its column as it is
  }
}

TShowDataSetDlg::TShowDataSetDlg(TDialogs& boxes, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("浏览数据库内容"));
  resize(536, 350);
  RegisterColors(palette_, StandardColorDefaults());
  grid_ = new TKXDBGrid(palette_, boxes, this);
  // The hook is in place before the source is attached, so columns made from then on can already
  // ask it for their kind.
  grid_->OnGetFieldShowKind = SetDictionaryShowKind;
  grid_->SetDataSource(&source_);
  label_ = new QLabel(this);
  auto* ok = OkButton(this);
  auto* cancel = new QPushButton(QStringLiteral("取消(&C)"), this);
  auto* left = new QVBoxLayout;
  left->addWidget(label_);
  left->addWidget(grid_, 1);
  auto* right = new QVBoxLayout;
  right->addWidget(ok);
  right->addWidget(cancel);
  right->addStretch(1);
  auto* layout = new QHBoxLayout(this);
  layout->addLayout(left, 1);
  layout->addLayout(right);
  QObject::connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// The grid is a child widget and is deleted by the QWidget base, after the member source_ is gone.
// Detaching it here keeps it from holding a pointer to a destroyed source.
TShowDataSetDlg::~TShowDataSetDlg() { grid_->SetDataSource(nullptr); }

void TShowDataSetDlg::SetDataSet(TDataSet* dataSet) { source_.SetDataSet(dataSet); }

void TShowDataSetDlg::SetLabelText(const std::string& text) { label_->setText(Q(text)); }

// Returns the dialog code and no value. The data set belongs to the caller and must outlive the
// call; after QDialog::Accepted the caller reads the fields of its current row. Columns are locked
// only if lockedFieldNames is not empty.
int ShowDataSetContent(TDataSet& dataSet, const std::string& label, const std::string& lockedFieldNames,
                       TDialogs& boxes, QWidget* parent) {
  TShowDataSetDlg dlg(boxes, parent);
  dlg.SetDataSet(&dataSet);
  dlg.SetLabelText(label);
  if (!lockedFieldNames.empty()) {
    dlg.DSGrid().SetLockedFieldNames(lockedFieldNames);
    dlg.DSGrid().SetLocked(true);
  }
  dlg.setWindowState(dlg.windowState() | Qt::WindowMaximized);
  return dlg.exec();
}

// ---- TShowReferInfoDlg ----

TShowReferInfoDlg::TShowReferInfoDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("引用信息"));
  resize(524, 298);
  label_ = new QLabel(this);
  view_ = new TKXReferInfoListView(this);
  view_->setAllColumnsShowFocus(true);
  view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view_->header()->setSectionsClickable(false);
  auto* ok = OkButton(this);
  auto* cancel = new QPushButton(QStringLiteral("取消(&C)"), this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label_);
  layout->addWidget(view_, 1);
  layout->addLayout(buttons);
  QObject::connect(ok, &QPushButton::clicked, this, [this] { Confirm(); });
  QObject::connect(view_, &QTreeWidget::itemDoubleClicked, this, [this] { Confirm(); });
  QObject::connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TShowReferInfoDlg::SetDataSetInfo(TKXDataSetInfo* info) {
  label_->setText(info ? Q(info->TableTitle()) : QString());
  view_->SetDataSetInfo(info);
}

// A current item that is not selected does not count, so the result is -1 until a row is really
// chosen.
int TShowReferInfoDlg::SelectedIndex() const {
  QTreeWidgetItem* item = view_->currentItem();
  return item && item->isSelected() ? view_->indexOfTopLevelItem(item) : -1;
}

// OK with nothing selected acts as Cancel, so an accepted dialog has a valid index.
void TShowReferInfoDlg::Confirm() {
  if (SelectedIndex() >= 0) accept();
  else reject();
}

// Gives the index of the chosen reference in the list, or -1 when the user cancels or selects
// nothing. The index is read while the dialog still exists.
int SelectReferInfo(TKXDataSetInfo* info, QWidget* parent) {
  TShowReferInfoDlg dlg(parent);
  dlg.SetDataSetInfo(info);
  if (dlg.exec() != QDialog::Accepted) return -1;
  return dlg.SelectedIndex();
}

// ---- TGetReferExprDlg ----

TGetReferExprDlg::TGetReferExprDlg(TDialogs& boxes, QWidget* parent) : QDialog(parent), boxes_(boxes) {
  setWindowTitle(QStringLiteral("选择引用的字段"));
  resize(502, 335);
  memo_ = new QPlainTextEdit(this);
  memo_->setReadOnly(true);
  memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
  memo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  back_ = new QToolButton(this);
  back_->setText(QStringLiteral("←"));
  back_->setToolTip(QStringLiteral("回退一级"));
  back_->setEnabled(false);
  title_ = new QLabel(QStringLiteral("无"), this);
  pages_ = new QTabWidget(this);
  // Both lists are made without a parent; addTab below hands them to the tab widget, which then
  // owns them.
  refers_ = new TKXReferInfoListView;
  fields_ = new TKXInfoFieldListBox;
  fields_->SetFieldTypeFilter(kOrdinaryFieldTypes);
  pages_->addTab(refers_, QStringLiteral("引用信息"));
  pages_->addTab(fields_, QStringLiteral("字段信息"));
  compare_ = new QComboBox(this);
  compare_->addItems({"=", "<>", ">", "<", ">=", "<="});
  // Adding items to an empty combo box selects the first one. Resetting to -1 means no operator is
  // chosen yet, and that keeps the value button disabled.
  compare_->setCurrentIndex(-1);
  value_ = new QPushButton(QStringLiteral("引用值"), this);
  value_->setEnabled(false);
  auto* ok = OkButton(this);
  auto* cancel = new QPushButton(QStringLiteral("取消(&C)"), this);

  auto* grid = new QGridLayout(this);
  auto* top = new QHBoxLayout;
  top->addWidget(memo_, 1);
  top->addWidget(back_, 0, Qt::AlignTop);
  grid->addLayout(top, 0, 0, 1, 2);
  auto* current = new QHBoxLayout;
  current->addWidget(new QLabel(QStringLiteral("当前引用的表："), this));
  current->addWidget(title_, 1);
  grid->addLayout(current, 1, 0, 1, 2);
  grid->addWidget(pages_, 2, 0, 1, 2);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(compare_);
  bottom->addWidget(value_, 1);
  bottom->addWidget(ok);
  bottom->addWidget(cancel);
  grid->addLayout(bottom, 3, 0, 1, 2);
  grid->setRowStretch(0, 1);
  grid->setRowStretch(2, 2);

  QObject::connect(back_, &QToolButton::clicked, this, [this] { StepBack(); });
  QObject::connect(refers_, &QTreeWidget::itemDoubleClicked, this,
                   [this] { TApplication::Guard([this] { ReferDoubleClicked(); }); });
  QObject::connect(fields_, &QListWidget::itemDoubleClicked, this, [this] { FieldDoubleClicked(); });
  // activated is emitted for user choices only, also when the same entry is chosen again, so
  // choosing "=" twice opens the value list twice.
  QObject::connect(compare_, QOverload<int>::of(&QComboBox::activated), this,
                   [this](int) { TApplication::Guard([this] { CompareChosen(); }); });
  QObject::connect(value_, &QPushButton::clicked, this, [this] { TApplication::Guard([this] { PickValue(); }); });
  QObject::connect(ok, &QPushButton::clicked, this, [this] { TApplication::Guard([this] { Confirm(); }); });
  QObject::connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

TGetReferExprDlg::~TGetReferExprDlg() = default;

// The memo is the only store of the path, one step per line from the start field to the latest.
// Empty lines are skipped, so an empty start text yields no steps at all.
std::vector<std::string> TGetReferExprDlg::Steps() const {
  std::vector<std::string> out;
  for (QTextBlock b = memo_->document()->begin(); b.isValid(); b = b.next())
    if (!b.text().isEmpty()) out.push_back(b.text().toStdString());
  return out;
}

// Every change of the path comes through here, which keeps the memo, the picked value and the
// lists in agreement. Changing the memo directly would leave referred_ and single_ describing the
// old last step.
void TGetReferExprDlg::SetSteps(const std::vector<std::string>& steps) {
  std::string text;
  for (std::size_t i = 0; i < steps.size(); ++i) text += (i ? "\n" : "") + steps[i];
  memo_->setPlainText(Q(text));
  // Every change of the steps forgets a picked value.
  picked_ = false;
  valueText_.clear();
  value_->setText(QStringLiteral("引用值"));
  Refresh();
}

void TGetReferExprDlg::SetStart(const std::string& text) { SetSteps({text}); }

// Derives all state from the last step: the reference it stands for, the table this leads to, and
// which controls make sense. referred_ stays null when the step is an ordinary field, and the
// lists are then emptied.
void TGetReferExprDlg::Refresh() {
  const std::vector<std::string> steps = Steps();
  const std::string last = steps.empty() ? std::string() : steps.back();
  referred_ = nullptr;
  refer_ = TKXReferInfo{};
  try {
    TKXDataSetInfo& table = DataSetInfoList().InfoByName(TableOfName(last));
    const TKXReferInfo* r = table.GetReferInfos().FindReferByFields(last);
    if (r) {
      // The target is looked up before refer_ is written, so a failed lookup leaves both refer_
      // and referred_ empty.
      TKXDataSetInfo& target = table.List()->InfoByName(r->ReferTable);
      refer_ = *r;
      referred_ = &target;
    }
  } catch (const std::exception&) {
    referred_ = nullptr;  // a step that names no table or reference leaves the lists empty
  }
  try {
    refers_->SetDataSetInfo(referred_);
  } catch (const std::exception&) {
    referred_ = nullptr;
    refers_->SetDataSetInfo(nullptr);
  }
  fields_->SetDataSetInfo(referred_);
  title_->setText(referred_ ? Q(referred_->TableTitle()) : QStringLiteral("无"));
  refers_->setEnabled(referred_ != nullptr);
  // A step such as "A__X;A__Y" names several fields. It can be followed as a reference but neither
  // compared with a value nor confirmed as the end of the path.
  single_ = !last.empty() && last.find(';') == std::string::npos;
  back_->setEnabled(steps.size() >= 2);
  compare_->setEnabled(single_);
  value_->setEnabled(compare_->isEnabled() && compare_->currentIndex() >= 0);
}

void TGetReferExprDlg::AddStep(const std::string& step) {
  if (step.empty()) return;
  std::vector<std::string> steps = Steps();
  steps.push_back(step);
  SetSteps(steps);
}

void TGetReferExprDlg::StepBack() {
  std::vector<std::string> steps = Steps();
  // The first step is the start of the path and cannot be removed.
  if (steps.size() < 2) return;
  steps.pop_back();
  SetSteps(steps);
}

void TGetReferExprDlg::ReferDoubleClicked() {
  TKXReferInfo r;
  refers_->GetSelectedReferInfo(r);
  AddStep(r.FieldNames);
}

void TGetReferExprDlg::FieldDoubleClicked() { AddStep(fields_->GetSelectedFieldNames()); }

void TGetReferExprDlg::CompareChosen() {
  // Choosing an operator goes straight on to the value list; the button is there to pick again
  // later.
  value_->setEnabled(single_ && compare_->currentIndex() >= 0);
  if (value_->isEnabled()) PickValue();
}

// Picks the value to compare with from a row of a table. If the last step is a reference, the rows
// come from the referred table and the value from its ReferFields; otherwise the step's own table
// and field are used. Cancelling, an empty table or an unknown field returns false and keeps any
// value picked before.
bool TGetReferExprDlg::PickValue() {
  const std::vector<std::string> steps = Steps();
  if (steps.empty()) return false;
  TKXDataSetInfo* table = referred_;
  std::string field = refer_.ReferFields;
  if (!table) {
    table = &DataSetInfoList().InfoByName(TableOfName(steps.back()));
    field = steps.back();
  }
  std::unique_ptr<TDataSet> ds = table->OpenDataSet("");
  ds->Open();
  if (ShowDataSetContent(*ds, table->TableTitle(), "", boxes_, this) != QDialog::Accepted) return false;
  TField* f = ds->FindField(field);
  if (!f || ds->IsEmpty()) return false;
  // The text is built first, because a null value throws here and must not leave picked_ set
  // without a value.
  valueText_ = FieldValueExprText(*f);
  picked_ = true;
  value_->setText(Q(valueText_));
  return true;
}

// Braces every step but the last and joins them with "~". The steps "A__X;A__Y" and "B__Z" with
// operator ">=" and value 5 give "{A__X;A__Y}~B__Z>=5"; without a picked value the text ends at
// "B__Z".
std::string TGetReferExprDlg::PathText() const {
  const std::vector<std::string> steps = Steps();
  std::string out;
  for (std::size_t i = 0; i + 1 < steps.size(); ++i) out += "{" + steps[i] + "}~";
  if (!steps.empty()) out += steps.back();
  if (picked_) out += compare_->currentText().toStdString() + valueText_;
  return out;
}

bool TGetReferExprDlg::Confirm() {
  // Throwing skips accept(), so a path that ends in several fields, or has no steps, is never
  // returned.
  if (!single_) throw Exception("最后的必须为单个字段");
  accept();
  return true;
}

std::string SelectReferExpr(const std::string& start, TDialogs& boxes, QWidget* parent) {
  TGetReferExprDlg dlg(boxes, parent);
  dlg.SetStart(start);
  if (dlg.exec() != QDialog::Accepted) return {};
  return dlg.PathText();
}

// ---- the expression text of the expression dialogs

void ConnectExprFileButtons(QDialog* dialog, QPushButton* read, QPushButton* save, std::function<bool()> ready,
                            std::function<void(const std::string&)> readFile,
                            std::function<void(const std::string&)> saveFile) {
  const QString filter = QStringLiteral("表达式文件 (*.exp)");
  // The lambda copies the callbacks, since it runs long after this function has returned. Having
  // dialog as context ends the connection when the dialog is destroyed. ready() can refuse a read
  // before the file dialog opens; saving does not ask it.
  QObject::connect(read, &QPushButton::clicked, dialog, [=] {
    if (!ready()) return;
    const QString f = QFileDialog::getOpenFileName(dialog, QStringLiteral("读入表达式"),
                                                   QString::fromStdString(ProgramFolder()), filter);
    if (!f.isEmpty()) TApplication::Guard([&] { readFile(f.toStdString()); });
  });
  QObject::connect(save, &QPushButton::clicked, dialog, [=] {
    QFileDialog d(dialog, QStringLiteral("保存表达式"), QString::fromStdString(ProgramFolder()), filter);
    d.setAcceptMode(QFileDialog::AcceptSave);
    d.setDefaultSuffix(QStringLiteral("exp"));
    if (d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty())
      TApplication::Guard([&] { saveFile(d.selectedFiles().front().toStdString()); });
  });
}

// Inserts behind the selection instead of replacing it. offset counts from the end of the inserted
// piece, so "ABS()" with -1 puts the caret between the parentheses.
void InsertExprText(QPlainTextEdit& memo, const std::string& piece, int offset) {
  if (piece.empty()) return;
  QTextCursor c = memo.textCursor();
  const int end = c.selectionEnd();
  c.clearSelection();
  c.setPosition(end);
  c.insertText(Q(piece));
  // characterCount() includes the closing paragraph separator, so the last valid caret position is
  // one less.
  c.setPosition(std::clamp(c.position() + offset, 0, static_cast<int>(memo.document()->characterCount() - 1)));
  memo.setTextCursor(c);
  memo.setFocus();
}

// errorPos counts bytes of the GBK text, while the caret counts UTF-16 units, so the text is
// walked one character at a time with both counts kept. For "中A", position 2 gives caret 1 and
// position 3 gives caret 2. A position inside a two-byte character lands behind it, and zero or
// less gives the start.
void PlaceCaretAtError(QPlainTextEdit& memo, int errorPos) {
  const QString text = memo.toPlainText();
  const std::string utf8 = text.toStdString();
  // The memo counts UTF-16 units.
  int chars = 0, used = 0;
  std::size_t i = 0;
  while (i < utf8.size() && used < errorPos) {
    const std::size_t at = i;
    const char32_t c = gbk::NextUtf8(utf8, i);
    used += static_cast<int>(gbk::ByteLength(utf8.substr(at, i - at)));
    chars += c >= 0x10000 ? 2 : 1;
  }
  QTextCursor c = memo.textCursor();
  c.setPosition(std::min(chars, static_cast<int>(text.size())));
  memo.setTextCursor(c);
  memo.setFocus();
}

// Finds the reference made by exactly the chosen fields. A single name is its own key; several
// names are compared with the references of the table named by the first one. Returns false for an
// empty choice and for lookups that throw.
bool FindFieldsReference(TKXDataSetInfoList& dictionary, const std::string& names, TKXReferInfo& refer) {
  if (names.empty()) return false;
  try {
    std::string key;
    if (names.find(';') == std::string::npos) {
      key = names;
    } else {
      const std::size_t at = names.find("__");
      if (at == std::string::npos) return false;
      const std::vector<std::string> selected = SplitText(names, ';');
      for (const TKXReferInfo& r : dictionary.InfoByName(names.substr(0, at)).GetReferInfos().Refers) {
        const std::vector<std::string> own = SplitText(r.FieldNames, ';');
        if (own.size() != selected.size()) continue;
        // The order of selection does not matter: "T__B;T__A" finds the reference "T__A;T__B". The
        // key is then the dictionary's own spelling, not the user's.
        if (std::all_of(selected.begin(), selected.end(),
                        [&](const std::string& n) { return std::find(own.begin(), own.end(), n) != own.end(); })) {
          key = r.FieldNames;
          break;
        }
      }
    }
    if (key.empty()) return false;
    dictionary.GetReferInfo(key, refer);
  } catch (const std::exception&) {
    return false;  // a field the dictionary cannot answer for refers to nothing
  }
  return true;
}

// Lets the user pick a row of the referred table and builds the condition for it. With an empty
// prefix, "A__X" and value 5 give "A__X=5"; "A__X;A__Y" referring to "B__Z" gives
// "{A__X;A__Y}~B__Z=5". ReferFields must name one field. Cancelling or an empty table returns an
// empty string.
std::string ReferValueExpr(TKXDataSetInfoList& dictionary, const TKXReferInfo& refer, const std::string& names,
                           const std::string& prefix, TDialogs& boxes, QWidget* parent) {
  TKXDataSetInfo& table = dictionary.InfoByName(refer.ReferTable);
  std::unique_ptr<TDataSet> rows =
      refer.ReferIndex.empty() ? table.OpenDataSet("") : table.OpenDataSetByIndex(refer.ReferIndex);
  rows->Open();
  if (ShowDataSetContent(*rows, table.TableTitle(), "", boxes, parent) != QDialog::Accepted || rows->IsEmpty()) return {};
  TField& value = *rows->FieldByName(refer.ReferFields);
  const std::string left =
      names.find(';') == std::string::npos ? prefix + names : prefix + "{" + names + "}~" + refer.ReferFields;
  // A logical field is a condition by itself, so no comparison is added, whatever value the chosen
  // row holds.
  if (FieldTypeToExprType(static_cast<int>(value.DataType())) == evtLogical) return left;
  return left + "=" + FieldValueExprText(value);
}

// ---- the parts both expression dialogs are made of

namespace {

// Separates the expression from its format in the stored text. SetExprWithFormat skips it by a
// fixed 3 characters, so a mark of another length needs a change there too.
constexpr const char* kFormatMark = "!!!";

constexpr TFldTypeSet kExprFieldTypes =
    FldTypeBit(ftString) | FldTypeBit(ftSmallint) | FldTypeBit(ftInteger) | FldTypeBit(ftWord) |
    FldTypeBit(ftBoolean) | FldTypeBit(ftFloat) | FldTypeBit(ftCurrency) | FldTypeBit(ftBCD) | FldTypeBit(ftDate) |
    FldTypeBit(ftTime) | FldTypeBit(ftDateTime) | FldTypeBit(ftBytes) | FldTypeBit(ftVarBytes) |
    FldTypeBit(ftAutoInc) | FldTypeBit(ftBlob) | FldTypeBit(ftMemo) | FldTypeBit(ftGraphic) | FldTypeBit(ftFmtMemo) |
    FldTypeBit(ftWideString);

}  // namespace

// The memo is returned as a child of the dialog, which owns it; the caller still has to put it in
// a layout.
QPlainTextEdit* MakeExprDialog(QDialog* dialog, int width, int height) {
  dialog->setWindowTitle(QStringLiteral("输入表达式"));
  dialog->resize(width, height);
  QFont fixed(QStringLiteral("monospace"));
  fixed.setStyleHint(QFont::TypeWriter);
  fixed.setPixelSize(12);
  dialog->setFont(fixed);
  auto* memo = new QPlainTextEdit(dialog);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  return memo;
}

void ShowExprFields(TKXFieldListBox& fields) {
  fields.setSelectionMode(QAbstractItemView::ExtendedSelection);
  fields.SetFieldTypeFilter(kExprFieldTypes);
}

QComboBox* MakeExprFormatBox(QWidget* parent) {
  auto* format = new QComboBox(parent);
  format->setEditable(true);
  format->addItems({"%.2f", "%d", "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS"});
  // Without this the first format would be preselected, and ExprWithFormat would append it to each
  // expression.
  format->setCurrentIndex(-1);
  format->setEditText(QString());
  return format;
}

// "A+1" with format "%.2f" becomes "A+1!!!%.2f". An empty format adds no mark, so the text stays a
// plain expression.
std::string ExprWithFormat(const QPlainTextEdit& memo, const QComboBox& format) {
  const std::string text = memo.toPlainText().toStdString();
  const std::string f = format.currentText().toStdString();
  return f.empty() ? text : text + kFormatMark + f;
}

// The inverse of ExprWithFormat, splitting at the first mark. Without a mark, at is npos, so
// substr takes the whole text and the format is cleared.
void SetExprWithFormat(QPlainTextEdit& memo, QComboBox& format, const std::string& text) {
  const std::size_t at = text.find(kFormatMark);
  memo.setPlainText(Q(text.substr(0, at)));
  format.setEditText(at == std::string::npos ? QString() : Q(text.substr(at + 3)));
}

void ReadExprFile(TFileEnv& files, QPlainTextEdit& memo, const std::string& path) {
  memo.setPlainText(Q(gbk::Decode(files.ReadFile(path))));
}

// Writes GBK with CRLF line ends and one closing line end: "A" and "B" on two lines become
// "A\r\nB\r\n". Going byte by byte is enough, as no part of a multi-byte UTF-8 character equals a
// newline.
void SaveExprFile(TFileEnv& files, const QPlainTextEdit& memo, const std::string& path) {
  std::string lines;
  for (char c : memo.toPlainText().toStdString()) {
    if (c == '\n') lines += "\r\n";
    else lines += c;
  }
  files.ReplaceFile(path, gbk::Encode(lines) + "\r\n");
}

// Falls back to the first listed field when nothing is selected, and of several selected fields
// keeps the first. Only an empty list returns false, with name empty.
bool FirstChosenField(const TKXFieldListBox& fields, std::string& name) {
  name = fields.GetSelectedFieldNames();
  if (name.empty()) {
    if (fields.count() == 0) return false;
    name = fields.GetFieldName(0);
  }
  name = name.substr(0, name.find(';'));
  return true;
}

bool SelectReferFields(TKXDataSetInfo& table, TKXFieldListBox& fields, QWidget* parent) {
  const int index = SelectReferInfo(&table, parent);
  if (index < 0) return false;
  TKXReferInfo r;
  table.GetReferInfos().GetReferInfo(index, r);
  // The old selection is dropped only after a reference was chosen, so cancelling leaves it alone.
  // Without the clearing, the reference's fields would be added to it.
  fields.clearSelection();
  fields.SetSelectedFieldNames(r.FieldNames);
  return true;
}

// Works out what the chosen fields offer and enables the buttons to match. Codes exist for a
// single field only, while a reference may be made by several.
void TExprFieldChoice::Choose(TKXDataSetInfoList& dictionary, const std::string& names) {
  codeClass_ = nullptr;
  codeAssist_->setEnabled(false);
  if (!names.empty() && names.find(';') == std::string::npos) {
    try {
      codeClass_ = FindFieldCodeClass(names);
    } catch (const std::exception&) {
      codeClass_ = nullptr;  // a field the dictionary cannot answer for has no codes
    }
    codeAssist_->setEnabled(codeClass_ != nullptr);
  }
  haveRefer_ = FindFieldsReference(dictionary, names, refer_);
  referField_->setEnabled(haveRefer_);
  // ReferValueExpr reads one field of the referred row, so a reference to several fields offers
  // its fields but no value.
  referValue_->setEnabled(haveRefer_ && refer_.ReferFields.find(';') == std::string::npos);
}

// refer_ keeps its old contents here; haveRefer_ tells whether it may be used.
void TExprFieldChoice::Clear() {
  codeClass_ = nullptr;
  codeAssist_->setEnabled(false);
  haveRefer_ = false;
  referValue_->setEnabled(false);
  referField_->setEnabled(false);
}

}  // namespace gui
