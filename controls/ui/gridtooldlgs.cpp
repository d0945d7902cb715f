/*
 * Builds the two option dialogs of the grid's record tools and runs the tools themselves. An entry
 * point returns at once on a null node, collects its choices or a confirmation where the tool
 * needs them, constructs an operation over the node and hands it to RunNodeOperation, which steps
 * it from a timer inside a local event loop; the text export instead writes its file in one call.
 * Failures come back as a false result with a message, or as an exception, and end in an error
 * box. A run the user stops counts as neither a failure nor a completion, so callers that announce
 * success ask Completed() first.
 */
#include "controls/ui/gridtooldlgs.h"

#include <QButtonGroup>
#include <QEventLoop>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include "base/dialogs.h"
#include "base/fileenv.h"
#include "controls/ui/griddialogs.h"
#include "controls/ui/pickers.h"
#include "controls/ui/progressdlg.h"
#include "data/dbtree.h"
#include "data/supplier.h"
#include "gui/dialogs.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Packs field types into a bit set, one bit per enumerator value: a type whose value is 3
// contributes 1 << 3 = 8. The 1 is made a TFldTypeSet before shifting so that the shift has the
// width of the set and not of int.
TFldTypeSet Types(std::initializer_list<TFieldType> types) {
  TFldTypeSet set = 0;
  for (TFieldType t : types) set |= TFldTypeSet{1} << t;
  return set;
}

void ShowError(TDialogs& boxes, const std::string& text, const std::string& caption) {
  boxes.Message(text, caption, TMsgKind::Error);
}

// An expression over the node into text; text stays when cancelled.
void EditExpression(gui::TGridDialogs& dialogs, QWidget* parent, TClientDS* node, TExprValueTypes types,
                    std::string& text) {
  // An empty optional means cancel, whereas an empty string is a real answer and clears the text.
  // The current text goes in as the starting point of the edit.
  if (std::optional<std::string> answer = dialogs.AskExpression(parent, node, types, text, &node->Supplier()))
    text = *answer;
}

}  // namespace

std::string ChooseGridToolFile(const TGridToolFileChooser& chooser, QWidget* parent, bool save,
                               const std::string& filter, const std::string& suffix) {
  if (chooser) return chooser(parent, save, filter, suffix);
  QFileDialog dlg(parent);
  dlg.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // AnyFile lets the user name a file that does not exist yet; ExistingFile refuses such a name
  // when opening.
  dlg.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dlg.setNameFilter(Q(filter));
  // Qt appends the suffix to a name typed without one, so "result" with suffix "txt" becomes
  // "result.txt".
  dlg.setDefaultSuffix(Q(suffix));
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return {};
  return dlg.selectedFiles().front().toStdString();
}

// Drives the operation with a zero-interval timer in a nested event loop, so the call blocks its
// caller while the window stays responsive. An exception from Start is reported before a progress
// dialog exists; later ones are caught in the handlers below. True means "did not fail" and also
// covers a run the user stopped.
bool RunNodeOperation(TNodeOperation& op, QWidget* parent, std::string& error) {
  error.clear();
  try {
    op.Start();
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  TProgressDlg progress(parent);
  progress.SetMessage(op.Message());
  progress.SetMin(0);
  // The range keeps a width of at least 1 for an operation with nothing to do: a Maximum of 0
  // gives 0..1 instead of 0..0.
  progress.SetMax(std::max(op.Maximum(), 1));
  progress.SetPosition(0);
  QEventLoop loop;
  QTimer timer;
  timer.setInterval(0);
  bool failed = false;
  // The common way out of the loop: the user's press, the last step and a failed step all arrive
  // here. The timer is stopped first so that no further step runs once the operation is being
  // wound up.
  progress.OnCancel = [&](TProgressDlg&) {
    timer.stop();
    // Done tells a finished run from an interrupted one, and only the latter is cancelled. After a
    // failed step, an exception from Cancel replaces the step's message in error.
    if (!op.Done()) {
      try {
        op.Cancel();
      } catch (const std::exception& e) {
        failed = true;
        error = e.what();
      }
    }
    loop.quit();
  };
  QObject::connect(&timer, &QTimer::timeout, [&] {
    // Qt does not support exceptions travelling through its event loop, so a failing step is
    // turned into the failed flag and the error text here.
    try {
      const bool done = op.Step();
      // The position is set before the end is handled, so the bar also shows the final step.
      progress.SetPosition(op.Position());
      if (done) progress.CancelBtnClick();
    } catch (const std::exception& e) {
      failed = true;
      error = e.what();
      progress.CancelBtnClick();
    }
  });
  progress.ShowProgress();
  timer.start();
  loop.exec();
  return !failed;
}

// ============================================================================ statistics dialog

TSimpleTotalDlg::TSimpleTotalDlg(gui::TGridDialogs& dialogs, TDialogs& boxes, QWidget* parent)
    : QDialog(parent), dialogs_(dialogs), boxes_(boxes) {
  setWindowTitle("简单统计");
  auto* layout = new QHBoxLayout(this);
  auto* left = new QVBoxLayout;
  label_ = new QLabel("字段表：", this);
  fields_ = new TKXFieldListBox(this);
  label_->setBuddy(fields_);
  // Item 0 is checked below and takes no field, so the list starts disabled. This is set by hand
  // because setChecked does not emit idClicked and ItemChanged therefore does not run during
  // construction.
  label_->setEnabled(false);
  fields_->setEnabled(false);
  left->addWidget(label_);
  left->addWidget(fields_);
  layout->addLayout(left);
  auto* right = new QVBoxLayout;
  auto* group = new QGroupBox("统计要求：", this);
  auto* groupLayout = new QVBoxLayout(group);
  items_ = new QButtonGroup(this);
  const auto& names = StatisticsItems();
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto* b = new QRadioButton(Q(names[i]), group);
    // The button id is the item's index in StatisticsItems, which is what ItemIndex returns and
    // StatisticsKindOfItem later receives.
    items_->addButton(b, static_cast<int>(i));
    groupLayout->addWidget(b);
  }
  items_->button(0)->setChecked(true);
  right->addWidget(group);
  auto* ok = new QPushButton("确定(&O)", this);
  auto* cancel = new QPushButton("取消(&C)", this);
  auto* filter = new QPushButton("筛选条件(&F)", this);
  ok->setDefault(true);
  right->addWidget(ok);
  right->addWidget(cancel);
  right->addWidget(filter);
  right->addStretch();
  layout->addLayout(right);
  connect(items_, &QButtonGroup::idClicked, this, [this](int) { ItemChanged(); });
  connect(ok, &QPushButton::clicked, this, [this] { Confirm(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(filter, &QPushButton::clicked, this, [this] { EditCondition(); });
  connect(fields_, &QListWidget::itemDoubleClicked, this, [this] {
    if (fields_->isEnabled()) Confirm();
  });
}

TSimpleTotalDlg::~TSimpleTotalDlg() = default;

void TSimpleTotalDlg::SetClientDS(TClientDS* node) {
  node_ = node;
  fields_->SetDataSet(node ? node->GetDataSet() : nullptr);
}

int TSimpleTotalDlg::ItemIndex() const { return items_->checkedId(); }

// An index without a button leaves the choice as it was. ItemChanged is called directly because
// checking a button from code does not emit idClicked.
void TSimpleTotalDlg::SetItemIndex(int item) {
  if (QAbstractButton* b = items_->button(item)) b->setChecked(true);
  ItemChanged();
}

// Brings the field list in line with the chosen item. Items 1, 2, 3 and 5 work on a field; item 1
// also admits text and date types, the other three numeric types alone.
void TSimpleTotalDlg::ItemChanged() {
  const int item = ItemIndex();
  const bool on = item == 1 || item == 2 || item == 3 || item == 5;
  label_->setEnabled(on);
  fields_->setEnabled(on);
  if (item == 1)
    fields_->SetFieldTypeFilter(Types({ftString, ftSmallint, ftInteger, ftWord, ftFloat, ftCurrency, ftBCD, ftDate,
                                       ftTime, ftDateTime, ftAutoInc, ftWideString, ftLargeint}));
  else if (on)
    fields_->SetFieldTypeFilter(Types({ftSmallint, ftInteger, ftWord, ftFloat, ftCurrency, ftBCD, ftAutoInc, ftLargeint}));
  else
    fields_->SetFieldTypeFilter(0);
}

// A field picked earlier does not count once the list is off: pick one under item 1, switch to
// item 4, and this returns nullptr.
TField* TSimpleTotalDlg::Field() const { return fields_->isEnabled() ? fields_->GetSelectedField() : nullptr; }

void TSimpleTotalDlg::EditCondition() {
  if (!node_) return;
  EditExpression(dialogs_, this, node_, ExprTypeBit(evtLogical), condition_);
}

// Reports one problem at a time, the field first. Item 5 needs both a field and a condition, item
// 4 just the condition, so item 5 with neither asks for the field.
bool TSimpleTotalDlg::Confirm() {
  std::string message;
  if (fields_->isEnabled() && !fields_->GetSelectedField())
    message = "请选择统计字段";
  else if (ItemIndex() >= 4 && condition_.empty())
    message = "百分比统计必须输入筛选条件";
  if (!message.empty()) {
    ShowError(boxes_, message, "简单统计");
    return false;
  }
  accept();
  return true;
}

// ============================================================================ batch modify dialog

TGetBatchModifyDlg::TGetBatchModifyDlg(gui::TGridDialogs& dialogs, TDialogs& boxes, QWidget* parent)
    : QDialog(parent), dialogs_(dialogs), boxes_(boxes) {
  setWindowTitle("批量修改");
  auto* layout = new QHBoxLayout(this);
  auto* left = new QVBoxLayout;
  auto* label = new QLabel("选择字段", this);
  fields_ = new TKXFieldListBox(this);
  label->setBuddy(fields_);
  fields_->SetFieldTypeFilter(Types({ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD,
                                     ftDate, ftTime, ftDateTime, ftMemo}));
  left->addWidget(label);
  left->addWidget(fields_);
  layout->addLayout(left);
  auto* right = new QVBoxLayout;
  auto* ok = new QPushButton("确定(&O)", this);
  auto* cancel = new QPushButton("取消(&C)", this);
  valueButton_ = new QPushButton("替换表达式(&R)", this);
  auto* filter = new QPushButton("筛选表达式(&F)", this);
  ok->setDefault(true);
  // The value expression takes its type from the chosen field, so the button waits for one.
  valueButton_->setEnabled(false);
  for (QPushButton* b : {ok, cancel, valueButton_, filter}) right->addWidget(b);
  right->addStretch();
  layout->addLayout(right);
  fields_->OnClick = [this] { FieldClicked(); };
  // Arrow keys change the row without a click, so both signals lead to FieldClicked. When both
  // fire for one choice, the second call finds the same field and does nothing.
  connect(fields_, &QListWidget::currentRowChanged, this, [this] { FieldClicked(); });
  connect(ok, &QPushButton::clicked, this, [this] { Confirm(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(valueButton_, &QPushButton::clicked, this, [this] { EditValue(); });
  connect(filter, &QPushButton::clicked, this, [this] { EditCondition(); });
}

TGetBatchModifyDlg::~TGetBatchModifyDlg() = default;

void TGetBatchModifyDlg::SetClientDS(TClientDS* node) {
  node_ = node;
  value_.clear();
  // Cleared before the list gets its new dataset, so that field_ does not keep pointing into the
  // old one and a row change raised by SetDataSet can still set it.
  field_ = nullptr;
  fields_->SetDataSet(node ? node->GetDataSet() : nullptr);
}

void TGetBatchModifyDlg::FieldClicked() {
  TField* f = fields_->GetSelectedField();
  // Clicking the same field again keeps the expression already entered; a different field drops
  // it, since it was written for the other field's type.
  if (f == field_) return;
  field_ = f;
  valueButton_->setEnabled(f != nullptr);
  value_.clear();
}

void TGetBatchModifyDlg::EditValue() {
  if (!node_ || !field_) return;
  EditExpression(dialogs_, this, node_, ExprTypeBit(FieldTypeToExprType(field_->DataType())), value_);
}

void TGetBatchModifyDlg::EditCondition() {
  if (!node_) return;
  EditExpression(dialogs_, this, node_, ExprTypeBit(evtLogical), condition_);
}

bool TGetBatchModifyDlg::Confirm() {
  // The question comes up just for an index field. Answering No keeps the dialog open with the
  // field still selected.
  if (field_ && field_->DataSet() && field_->DataSet()->GetIsIndexField(*field_) &&
      !boxes_.Confirm("选择的字段是索引字段，批量修改时可能会出现漏改记录，进行修改吗？", "批量修改")) {
    ShowError(boxes_, "请选择非索引字段。", "批量替换参数");
    return false;
  }
  // An index field is then checked like any other (the tool changes every record once).
  const std::string message = CheckBatchModify(node_, field_, value_, condition_);
  if (!message.empty()) {
    ShowError(boxes_, message, "批量替换参数");
    return false;
  }
  accept();
  return true;
}

// ============================================================================ entry points

void ShowStatisticsResult(TStatistics& statistics, QWidget* parent, TDialogs& boxes,
                          const TGridToolFileChooser& chooseFile) {
  if (!boxes.Confirm(statistics.ResultText() + "\r\n\r\n是否保存统计结果？", "简单统计")) return;
  const std::string file = ChooseGridToolFile(chooseFile, parent, true, "文本文件(*.txt)", "txt");
  // An empty name is a cancelled choice, and the result is then dropped without a message.
  if (file.empty()) return;
  try {
    SaveStatistics(statistics.Node()->Supplier().FileEnv(), file, statistics.Node(), statistics.Kind(),
                   statistics.Condition(), statistics.ResultText());
  } catch (const std::exception& e) {
    ShowError(boxes, e.what(), "简单统计");
  }
}

void RunSimpleStatistics(TClientDS* node, QWidget* parent, gui::TGridDialogs& dialogs, TDialogs& boxes,
                         const TGridToolFileChooser& chooseFile) {
  if (!node) return;
  TSimpleTotalDlg dlg(dialogs, boxes, parent);
  dlg.SetClientDS(node);
  if (gui::ShowModal(dlg) != QDialog::Accepted) return;
  std::string error;
  try {
    // The dialog has closed but still exists, so its choices can be read here. The construction
    // sits inside the try so that an exception from it also becomes an error box.
    TStatistics s(node, StatisticsKindOfItem(dlg.ItemIndex()), dlg.Field(), dlg.Condition());
    if (!RunNodeOperation(s, parent, error)) {
      ShowError(boxes, error, "简单统计");
      return;
    }
    if (s.Completed()) ShowStatisticsResult(s, parent, boxes, chooseFile);
  } catch (const std::exception& e) {
    ShowError(boxes, e.what(), "简单统计");
  }
}

void RunBatchDelete(TClientDS* node, QWidget* parent, TDialogs& boxes, std::optional<std::vector<TBookmark>> selected) {
  if (!node) return;
  if (!boxes.Confirm("确认删除所有可见记录吗？", "确认")) return;
  std::string error;
  // Without a value in selected, the operation covers the records shown; with one, it is limited
  // to those bookmarks.
  TBatchDelete op(node, std::move(selected));
  if (!RunNodeOperation(op, parent, error)) ShowError(boxes, error, "批量删除");
}

void RunBatchModify(TClientDS* node, QWidget* parent, gui::TGridDialogs& dialogs, TDialogs& boxes) {
  if (!node) return;
  TGetBatchModifyDlg dlg(dialogs, boxes, parent);
  dlg.SetClientDS(node);
  if (gui::ShowModal(dlg) != QDialog::Accepted) return;
  std::string error;
  try {
    TBatchModify op(node, dlg.Field(), dlg.ValueText(), dlg.ConditionText());
    if (!RunNodeOperation(op, parent, error)) ShowError(boxes, error, "批量修改");
  } catch (const std::exception& e) {
    ShowError(boxes, e.what(), "批量修改");
  }
}

void RunExportText(TClientDS* node, QWidget* parent, TDialogs& boxes, const TGridToolFileChooser& chooseFile) {
  if (!node || !node->GetDataSet()) return;
  const std::string file = ChooseGridToolFile(chooseFile, parent, true, "文本文件(*.txt)", "TXT");
  if (file.empty()) return;
  TDataSet& ds = *node->GetDataSet();
  // The export moves the cursor, so the current record is remembered first. A closed dataset gives
  // an empty bookmark, which skips the return below.
  const TBookmark at = ds.Active() ? ds.GetBookmark() : TBookmark{};
  try {
    ExportTextFile(node->Supplier().FileEnv(), file, ds);
  } catch (const std::exception& e) {
    ShowError(boxes, e.what(), "生成文本");
  }
  // Stands apart from the export's try so that the cursor also goes back after a failed export.
  try {
    if (!at.empty() && ds.BookmarkValid(at)) ds.GotoBookmark(at);
  } catch (...) {
    // A record that cannot be found again leaves the cursor where the export ended.
  }
}

void RunRevalidate(TClientDS* node, QWidget* parent, TDialogs& boxes, bool fromCurrent) {
  if (!node) return;
  std::string error;
  try {
    TRevalidate op(node, fromCurrent);
    if (!RunNodeOperation(op, parent, error)) {
      ShowError(boxes, error, "重新审核");
      return;
    }
    // An interrupted run comes through without an error but is not complete, so it must not
    // announce that the check passed.
    if (op.Completed()) boxes.Message("审核通过", "查找结果", TMsgKind::Information);
  } catch (const std::exception& e) {
    ShowError(boxes, e.what(), "重新审核");
  }
}

void RunCheckRequired(TClientDS* node, QWidget* parent, TDialogs& boxes) {
  if (!node) return;
  std::string error;
  TCheckRequired op(node);
  if (!RunNodeOperation(op, parent, error)) {
    ShowError(boxes, error, "审核必录项");
    // Once the error box is closed, the keyboard goes back to the parent, normally the grid the
    // tool was called from.
    if (parent) parent->setFocus();
    return;
  }
  if (op.Completed()) boxes.Message("审核必录项完毕", "结果", TMsgKind::Information);
}
