/*
 * Lets the user write an expression over a dataset, inserting operators, functions, system
 * variables, fields, codes and reference values at the memo. SetDataSet builds the TDataSetExpr
 * that supplies the operator and function lists and later checks the text. A click in the field
 * list updates fieldChoice_, and the code and reference buttons work from what it then holds.
 * Confirm sets the text on the same TDataSetExpr and accepts the dialog only if that succeeds and
 * the result type is among WantedTypes, so a dataset has to be set before confirming.
 */
#include "base/scopeguard.h"
#include "exchange/ui/dsexprdlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "base/dialogs.h"
#include "base/exception.h"
#include "base/settings.h"
#include "controls/ui/codetree.h"
#include "controls/ui/pickers.h"
#include "controls/ui/referdlgs.h"
#include "data/dicttypes.h"
#include "data/exprbind.h"
#include "db/dataset.h"
#include "db/field.h"
#include "gui/application.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

TGetDSExprDlg::TGetDSExprDlg(TDialogs& boxes, TFileEnv& files, QWidget* parent, TBaseSupplyer* supplier)
    : QDialog(parent), boxes_(boxes), files_(files) {
  memo_ = gui::MakeExprDialog(this, 535, 351);
  operators_ = new QComboBox(this);
  functions_ = new QComboBox(this);
  sysVars_ = new TKXSysVarComboBox(this);
  fields_ = new TKXFieldListBox(this);
  gui::ShowExprFields(*fields_);
  format_ = gui::MakeExprFormatBox(this);
  stop_ = new QCheckBox(QStringLiteral("遇错停止计算"), this);
  auto* ok = new QPushButton(QStringLiteral("确定(&O)"), this);
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("取消(&C)"), this);
  auto* read = new QPushButton(QStringLiteral("读入(&R)"), this);
  auto* save = new QPushButton(QStringLiteral("保存(&S)"), this);
  referInfo_ = new QPushButton(QStringLiteral("引用信息(&R)"), this);
  referValue_ = new QPushButton(QStringLiteral("引用值(&R)"), this);
  // Disabled until a field is chosen, like the two buttons below; all three are then handed to
  // fieldChoice_, so they have to exist before it is assigned.
  referValue_->setEnabled(false);
  referField_ = new QPushButton(QStringLiteral("引用字段(&F)"), this);
  referField_->setEnabled(false);
  codeAssist_ = new QPushButton(QStringLiteral("代码辅助(&A)"), this);
  codeAssist_->setEnabled(false);
  fieldChoice_ = gui::TExprFieldChoice(codeAssist_, referValue_, referField_);

  auto* grid = new QGridLayout(this);
  auto labelled = [&](const char* text, QWidget* w, int row, int col, int rowSpan = 1, int colSpan = 1) {
    auto* box = new QVBoxLayout;
    auto* label = new QLabel(QString::fromUtf8(text), this);
    // The buddy makes the label's shortcut work: Alt+E moves the focus to the memo, Alt+L to the
    // field list.
    label->setBuddy(w);
    box->addWidget(label);
    box->addWidget(w, 1);
    grid->addLayout(box, row, col, rowSpan, colSpan);
  };
  labelled("表达式(&E)", memo_, 0, 0, 1, 3);
  labelled("算符", operators_, 1, 0);
  labelled("函数", functions_, 1, 1);
  labelled("全程量", sysVars_, 1, 2);
  labelled("字段表(&L)", fields_, 2, 0, 2, 2);
  labelled("输出格式", format_, 2, 2);
  grid->addWidget(stop_, 3, 2, Qt::AlignTop);
  auto* buttons = new QVBoxLayout;
  for (QPushButton* b : {ok, cancel, read, save, referInfo_, referValue_, referField_, codeAssist_}) buttons->addWidget(b);
  buttons->addStretch(1);
  grid->addLayout(buttons, 0, 3, 4, 1);
  grid->setRowStretch(0, 2);
  grid->setRowStretch(3, 3);

  // The activated signal comes only from a choice by the user, also when the same entry is picked
  // again. Filling the lists and resetting their index in SetDataSet therefore inserts nothing
  // into the memo.
  QObject::connect(operators_, QOverload<int>::of(&QComboBox::activated), this, [this](int i) { OperatorChosen(i); });
  QObject::connect(functions_, QOverload<int>::of(&QComboBox::activated), this, [this](int i) { FunctionChosen(i); });
  QObject::connect(sysVars_, QOverload<int>::of(&QComboBox::activated), this, [this](int) { SysVarChosen(); });
  fields_->OnClick = [this] { FieldsClicked(); };
  QObject::connect(fields_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem*) { FieldsDoubleClicked(); });
  // The handlers can raise, as Confirm does without a dataset, and an exception must not leave a
  // Qt slot; hence Guard around each button that runs one.
  QObject::connect(codeAssist_, &QPushButton::clicked, this, [this] { TApplication::Guard([this] { CodeAssist(); }); });
  QObject::connect(referValue_, &QPushButton::clicked, this, [this] { TApplication::Guard([this] { ReferValue(); }); });
  QObject::connect(referField_, &QPushButton::clicked, this, [this] { TApplication::Guard([this] { ReferField(); }); });
  QObject::connect(referInfo_, &QPushButton::clicked, this, [this] { TApplication::Guard([this] { ReferInfo(); }); });
  QObject::connect(ok, &QPushButton::clicked, this, [this] { TApplication::Guard([this] { Confirm(); }); });
  QObject::connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // The first callback tells the helper whether a dataset is set; the other two do the reading and
  // saving for the path it passes.
  gui::ConnectExprFileButtons(
      this, read, save, [this] { return dataSet_ != nullptr; }, [this](const std::string& f) { ReadFile(f); },
      [this](const std::string& f) { SaveFile(f); });
  // The supplier is optional: without one, or when loading fails, the dialog still opens and just
  // has no system variables to offer.
  if (supplier) {
    try {
      sysVars_->LoadSysVars(supplier);
    } catch (const std::exception&) {
      // no system variables to offer
    }
  }
}

TGetDSExprDlg::~TGetDSExprDlg() = default;

void TGetDSExprDlg::SetDataSet(TDataSet* dataSet) {
  // Setting the same dataset again keeps the lists and the evaluator. It goes on for the same
  // dataset only if the evaluator is missing, as after a failure to build it.
  if (dataSet == dataSet_ && (expr_ || !dataSet)) return;
  // The old evaluator holds a pointer to the old dataset, so it goes before the dataset is
  // replaced.
  expr_.reset();
  dataSet_ = dataSet;
  operators_->clear();
  functions_->clear();
  if (dataSet_) {
    expr_ = std::make_unique<TDataSetExpr>();
    expr_->DataSet = dataSet_;
    for (const auto& f : expr_->GetFunctionList()) functions_->addItem(Q(f));
    for (const auto& o : expr_->GetOperatorList()) operators_->addItem(Q(o));
  }
  // A combo box selects its first entry when items are added to an empty list; -1 leaves both
  // showing no choice.
  operators_->setCurrentIndex(-1);
  functions_->setCurrentIndex(-1);
  fields_->SetDataSet(dataSet_);
}

// The text carries the output format along with the expression: it is split between memo_ and
// format_ here, and GetExprText joins the two again.
void TGetDSExprDlg::SetExprText(const std::string& text) { gui::SetExprWithFormat(*memo_, *format_, text); }

std::string TGetDSExprDlg::GetExprText() const { return gui::ExprWithFormat(*memo_, *format_); }

bool TGetDSExprDlg::StopOnError() const { return stop_->isChecked(); }

void TGetDSExprDlg::InsertText(const std::string& text, int offset) { gui::InsertExprText(*memo_, text, offset); }

void TGetDSExprDlg::OperatorChosen(int index) {
  if (index >= 0) InsertText(operators_->itemText(index).toStdString());
}

void TGetDSExprDlg::FunctionChosen(int index) {
  // A function ABS goes in as "ABS()"; the offset -1 is one step back from the end, between the
  // parentheses, where the argument is typed.
  if (index >= 0) InsertText(functions_->itemText(index).toStdString() + "()", -1);
}

void TGetDSExprDlg::SysVarChosen() {
  const std::string name = sysVars_->GetSysVarName();
  // In the expression text a system variable is written with a leading "&"; without a chosen name
  // nothing is inserted, not even the sign.
  if (!name.empty()) InsertText("&" + name);
}

// Has to run after each change of the selection, because CodeAssist, ReferValue and ReferField
// rely on the result kept in fieldChoice_.
void TGetDSExprDlg::FieldsClicked() { fieldChoice_.Choose(DataSetInfoList(), fields_->GetSelectedFieldNames()); }

void TGetDSExprDlg::FieldsDoubleClicked() { InsertText(fields_->GetSelectedFieldNames()); }

void TGetDSExprDlg::CodeAssist() {
  if (!fieldChoice_.CodeClass()) return;
  TGetCodeDlg dlg(boxes_, this);
  dlg.SetCodeClass(fieldChoice_.CodeClass());
  dlg.SetCode("");
  // The code goes in as a quoted string of the expression language. Cancelling or choosing an
  // empty code leaves the memo as it was.
  if (dlg.exec() == QDialog::Accepted && !dlg.GetCode().empty()) InsertText(QuoteExprStr(dlg.GetCode()));
}

void TGetDSExprDlg::ReferValue() {
  if (!fieldChoice_.HaveRefer()) return;
  // The value is written as a literal of the expression language (quotes doubled).
  InsertText(gui::ReferValueExpr(DataSetInfoList(), fieldChoice_.Refer(), fields_->GetSelectedFieldNames(), "",
                                 boxes_, this));
}

void TGetDSExprDlg::ReferField() {
  if (!fieldChoice_.HaveRefer()) return;
  InsertText(gui::SelectReferExpr(fieldChoice_.Refer().FieldNames, boxes_, this));
}

void TGetDSExprDlg::ReferInfo() {
  std::string name;
  if (!gui::FirstChosenField(*fields_, name)) return;
  // The selection was changed by the helper and not by a click, so FieldsClicked is called by hand
  // to bring fieldChoice_ and its buttons into line.
  if (gui::SelectReferFields(DataSetInfoList().InfoOfField(name), *fields_, this)) FieldsClicked();
}

bool TGetDSExprDlg::Confirm() {
  // Raised before expr_ is used below; the OK button's Guard receives it and the dialog stays
  // open.
  if (!dataSet_ || !expr_) throw Exception("没有数据来源");
  {
    // Runs only when the block is left by an exception: a text that SetText refuses puts the caret
    // at the error position, and the exception still goes on to the caller. The inner braces end
    // this watch before the type check.
    TScopeFail showError([this] { gui::PlaceCaretAtError(*memo_, expr_->GetErrorPos()); });
    expr_->SetText(GetExprText());
  }
  // The result type becomes one bit and has to be in the WantedTypes mask. With a mask of 5 (bits
  // 1 and 4), a type with bit 4 passes, while one with bit 2 gives 0 and is refused; a mask of 0
  // refuses every type.
  if (!(ExprTypeBit(expr_->GetResultType()) & WantedTypes)) {
    boxes_.Message("表达式结果类型与希望类型不符。", "表达式输入", TMsgKind::Information);
    return false;
  }
  accept();
  return true;
}

void TGetDSExprDlg::ReadFile(const std::string& path) {
  // Without a dataset nothing is read and the memo keeps its text. Reading and saving both pass
  // memo_ alone, so the choice in format_ is not handed over.
  if (dataSet_) gui::ReadExprFile(files_, *memo_, path);
}

void TGetDSExprDlg::SaveFile(const std::string& path) const { gui::SaveExprFile(files_, *memo_, path); }
