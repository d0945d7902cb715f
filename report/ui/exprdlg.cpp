/*
 * Lets the user compose an expression over a tree node's data, and closes with OK once it compiles
 * to an accepted type. SetClientDS builds the expression object for the node and fills the pick
 * lists from it; choices there, in the field list or through the reference buttons insert text
 * into the memo. The tree's selection decides which fields are listed and how they are prefixed.
 * Confirm compiles the text, tests its type against ResultTypes, adds it to the history and
 * accepts. ResultTypes has to be set before the dialog is first shown, since that moment decides
 * whether the simple form opens.
 */
#include "report/ui/exprdlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTimer>
#include <filesystem>
#include <QVBoxLayout>

#include "base/dialogs.h"
#include "base/exception.h"
#include "base/scopeguard.h"
#include "base/settings.h"
#include "controls/ui/codetree.h"
#include "controls/ui/mdtree.h"
#include "controls/ui/pickers.h"
#include "controls/ui/popuplistbox.h"
#include "controls/ui/referdlgs.h"
#include "controls/ui/simpleexprdlg.h"
#include "db/field.h"
#include "expr/simplecond.h"
#include "data/dbtreeexpr.h"
#include "data/dictionary.h"
#include "data/dicttypes.h"
#include "expr/exprhistory.h"
#include "gui/application.h"

namespace gui {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

QComboBox* PickList(QWidget* parent) {
  auto* box = new QComboBox(parent);
  box->setEditable(false);
  return box;
}

}  // namespace

TGetExprDlg::TGetExprDlg(TDialogs& boxes, TFileEnv& files, QWidget* parent, TBaseSupplyer* supplier,
                         std::string historyFolder)
    : QDialog(parent), boxes_(boxes), files_(files), historyFolder_(std::move(historyFolder)) {
  // An empty folder argument means the default below the user's configuration folder. Confirm
  // creates the folder on demand.
  if (historyFolder_.empty()) historyFolder_ = UserConfigFolder() + "/personnel/";
  memo_ = MakeExprDialog(this, 604, 419);
  operators_ = PickList(this);
  functions_ = PickList(this);
  constants_ = PickList(this);
  userVars_ = PickList(this);
  sysVars_ = new TKXSysVarComboBox(this);
  tree_ = new TMDTreeView(this);
  fields_ = new TKXFieldListBox(this);
  ShowExprFields(*fields_);
  format_ = MakeExprFormatBox(this);
  stop_ = new QCheckBox(QStringLiteral("遇错停止计算"), this);
  codeMean_ = new QCheckBox(QStringLiteral("对于代码引用字段直接显示含义"), this);
  codeAssist_ = new QPushButton(QStringLiteral("代码辅助(&A)"), this);
  codeAssist_->setEnabled(false);
  auto* ok = new QPushButton(QStringLiteral("确定(&O)"), this);
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("取消(&C)"), this);
  auto* read = new QPushButton(QStringLiteral("读入(&R)"), this);
  auto* save = new QPushButton(QStringLiteral("保存(&S)"), this);
  auto* historyButton = new QPushButton(QStringLiteral("历史"), this);
  referValue_ = new QPushButton(QStringLiteral("引用值(&R)"), this);
  referValue_->setEnabled(false);
  referField_ = new QPushButton(QStringLiteral("引用字段(&F)"), this);
  referField_->setEnabled(false);
  referInfo_ = new QPushButton(QStringLiteral("引用信息(&R)"), this);
  simple_ = new QPushButton(QStringLiteral("切换到简单型"), this);
  // Takes the three buttons that depend on the chosen field, so they have to exist by now.
  fieldChoice_ = TExprFieldChoice(codeAssist_, referValue_, referField_);

  LayOut({ok, cancel, read, save, historyButton, codeAssist_, referValue_, referField_, referInfo_, simple_});

  ConnectPickers();
  QObject::connect(ok, &QPushButton::clicked, this, [this] { TApplication::Guard([this] { Confirm(); }); });
  QObject::connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  ConnectExprFileButtons(
      this, read, save, [this] { return node_ != nullptr; }, [this](const std::string& f) { ReadFile(f); },
      [this](const std::string& f) { SaveFile(f); });
  QObject::connect(historyButton, &QPushButton::clicked, this, [this] { ShowHistory(); });

  try {
    sysVars_->LoadSysVars(supplier);
  } catch (const std::exception&) {
    // without a supplier the list stays empty
  }
  SetShowCodeMean(false);
}

// The lists with their titles in a grid, the commands in a column beside them.
void TGetExprDlg::LayOut(std::initializer_list<QPushButton*> commands) {
  auto* grid = new QGridLayout(this);
  // Stacks a title over its widget; the stretch of 1 gives the widget the spare height, so the
  // title keeps its own.
  auto labelled = [&](const char* text, QWidget* w, int row, int col, int rowSpan = 1, int colSpan = 1) {
    auto* box = new QVBoxLayout;
    box->addWidget(new QLabel(QString::fromUtf8(text), this));
    box->addWidget(w, 1);
    grid->addLayout(box, row, col, rowSpan, colSpan);
  };
  labelled("表达式", memo_, 0, 0, 1, 4);
  labelled("算符", operators_, 1, 0);
  labelled("函数", functions_, 1, 1);
  labelled("常量", constants_, 1, 2);
  labelled("用户量", userVars_, 1, 3);
  labelled("全程量", sysVars_, 2, 0);
  labelled("输出格式", format_, 2, 1);
  labelled("主从关系树", tree_, 3, 0, 1, 2);
  labelled("字段表", fields_, 3, 2, 1, 2);
  grid->addWidget(stop_, 4, 0);
  grid->addWidget(codeMean_, 4, 1, 1, 2);
  auto* buttons = new QVBoxLayout;
  for (QPushButton* b : commands) buttons->addWidget(b);
  buttons->addStretch(1);
  // Column 4 spans rows 0 to 4, placing the commands beside all the lists. Spare height goes to
  // the memo's row and the tree's row in the ratio 2 to 3.
  grid->addLayout(buttons, 0, 4, 5, 1);
  grid->setRowStretch(0, 2);
  grid->setRowStretch(3, 3);
}

// What choosing in a list or pressing a reference command does.
void TGetExprDlg::ConnectPickers() {
  // activated fires on a user's choice, including the same item again, so an operator can be
  // inserted twice in a row. The resets to -1 in SetClientDS do not fire it and insert nothing.
  QObject::connect(operators_, QOverload<int>::of(&QComboBox::activated), this, [this](int i) { OperatorChosen(i); });
  QObject::connect(functions_, QOverload<int>::of(&QComboBox::activated), this, [this](int i) { FunctionChosen(i); });
  QObject::connect(constants_, QOverload<int>::of(&QComboBox::activated), this, [this](int i) { ConstantChosen(i); });
  QObject::connect(userVars_, QOverload<int>::of(&QComboBox::activated), this, [this](int i) { UserVarChosen(i); });
  QObject::connect(sysVars_, QOverload<int>::of(&QComboBox::activated), this, [this](int) { SysVarChosen(); });
  tree_->OnClick = [this] { NodeChosen(); };
  fields_->OnClick = [this] { FieldsClicked(); };
  QObject::connect(fields_, &QListWidget::itemDoubleClicked, this,
                   [this](QListWidgetItem*) { TApplication::Guard([this] { FieldsDoubleClicked(); }); });
  QObject::connect(codeAssist_, &QPushButton::clicked, this, [this] { TApplication::Guard([this] { CodeAssist(); }); });
  QObject::connect(referValue_, &QPushButton::clicked, this, [this] { TApplication::Guard([this] { ReferValue(); }); });
  QObject::connect(referField_, &QPushButton::clicked, this, [this] { TApplication::Guard([this] { ReferField(); }); });
  QObject::connect(referInfo_, &QPushButton::clicked, this, [this] { TApplication::Guard([this] { ReferInfo(); }); });
  QObject::connect(simple_, &QPushButton::clicked, this, [this] { TApplication::Guard([this] { SwitchToSimple(); }); });
}

TGetExprDlg::~TGetExprDlg() = default;

void TGetExprDlg::SetClientDS(TClientDS* node) {
  // Setting the same node again keeps the compiled expression and the filled lists. A different
  // node replaces both, while the memo's text stays.
  if (node == node_) return;
  expr_.reset();
  node_ = node;
  operators_->clear();
  functions_->clear();
  constants_->clear();
  userVars_->clear();
  if (node_) {
    expr_ = std::make_unique<TClientDSExpression>(node_);
    for (const auto& f : expr_->GetFunctionList()) functions_->addItem(Q(f));
    for (const auto& o : expr_->GetOperatorList()) operators_->addItem(Q(o));
    for (const auto& c : expr_->GetDateVarList()) constants_->addItem(Q(c));
    const auto& vars = expr_->GetUserVarList();
    // The item data is the variable's 1-based position, which UserVarChosen writes into the
    // expression in place of its name.
    for (std::size_t i = 0; i < vars.size(); ++i) userVars_->addItem(Q(vars[i]), static_cast<int>(i + 1));
  }
  // Adding to an empty box makes the first item current; -1 leaves each list showing no choice.
  for (QComboBox* b : {operators_, functions_, constants_, userVars_}) b->setCurrentIndex(-1);
  tree_->SetClientDS(node_);
}

std::string TGetExprDlg::GetExpression() const { return ExprWithFormat(*memo_, *format_); }

void TGetExprDlg::SetExpression(const std::string& text) { SetExprWithFormat(*memo_, *format_, text); }

bool TGetExprDlg::ShowCodeMean() const { return codeMean_->isChecked(); }
void TGetExprDlg::SetShowCodeMean(bool on) { codeMean_->setChecked(on); }
bool TGetExprDlg::StopOnError() const { return stop_->isChecked(); }

void TGetExprDlg::InsertText(const std::string& piece, int offset) { InsertExprText(*memo_, piece, offset); }

void TGetExprDlg::OperatorChosen(int index) {
  if (index >= 0) InsertText(operators_->itemText(index).toStdString());
}

void TGetExprDlg::FunctionChosen(int index) {
  if (index >= 0) InsertText(functions_->itemText(index).toStdString() + "()", -1);
}

void TGetExprDlg::ConstantChosen(int index) {
  if (index >= 0) InsertText(constants_->itemText(index).toStdString());
}

void TGetExprDlg::UserVarChosen(int index) {
  // Choosing the third user variable inserts "&^3", so the text depends on the order of
  // GetUserVarList.
  if (index >= 0) InsertText("&^" + std::to_string(userVars_->itemData(index).toInt()));
}

void TGetExprDlg::SysVarChosen() {
  const std::string name = sysVars_->GetSysVarName();
  if (!name.empty()) InsertText("&" + name);
}

void TGetExprDlg::NodeChosen() {
  TClientDS* n = tree_->GetSelectedClientDS();
  // With no node selected the field list gets a null dataset. The field choice is cleared as well,
  // because it belonged to the table shown before.
  fields_->SetDataSet(n ? n->GetDataSet() : nullptr);
  fieldChoice_.Clear();
}

std::string TGetExprDlg::FieldPrefix() const {
  TClientDS* n = tree_->GetSelectedClientDS();
  // Fields of the dialog's own node need no prefix. For another node, such as A06, the prefix is
  // "[A06.-1]", so its field A06__N is inserted as "[A06.-1]A06__N".
  if (!n || n == node_) return {};
  return "[" + n->AliasName() + ".-1]";
}

void TGetExprDlg::FieldsClicked() { fieldChoice_.Choose(DataSetInfoList(), fields_->GetSelectedFieldNames()); }

void TGetExprDlg::ReferValue() {
  if (!fieldChoice_.HaveRefer()) return;
  InsertText(
      ReferValueExpr(DataSetInfoList(), fieldChoice_.Refer(), fields_->GetSelectedFieldNames(), FieldPrefix(),
                     boxes_, this));
}

void TGetExprDlg::ReferField() {
  if (!fieldChoice_.HaveRefer()) return;
  const std::string path = SelectReferExpr(fieldChoice_.Refer().FieldNames, boxes_, this);
  // An empty path means no field was picked, and a prefix alone would be left in the text.
  if (!path.empty()) InsertText(FieldPrefix() + path);
}

void TGetExprDlg::ReferInfo() {
  std::string name;
  if (!FirstChosenField(*fields_, name)) return;
  const std::size_t at = name.find("__");
  // The table's name is the part before "__": A05__SCHOOL gives A05. A name without "__" is used
  // whole.
  TKXDataSetInfo& table = DataSetInfoList().InfoByName(at == std::string::npos ? name : name.substr(0, at));
  // The dialog works on the field list itself, so the field choice is worked out again from the
  // selection it leaves.
  if (SelectReferFields(table, *fields_, this)) FieldsClicked();
}

bool TGetExprDlg::SwitchToSimple(bool automatic) {
  if (!node_ || !expr_) throw Exception("没有数据来源");
  const std::string text = GetExpression();
  std::vector<TSimpleCondRow> rows;
  // An empty text skips the parsing and opens the simple form without rows. A text that cannot be
  // split into simple conditions gives false, and the full form stays with it unchanged.
  if (!text.empty() && !GetSimpleConditions(*expr_, text, rows)) return false;
  TSimpleExprDlg simple(boxes_, this);
  simple.SetClientDS(node_);
  simple.SetConditions(rows);
  const int result = simple.exec();
  // Both outcomes bring the simple form's expression back, but SwitchBack leaves the full form
  // open for more editing. After Accepted, Confirm can still refuse the type; the full form then
  // stays open and the result is true all the same.
  if (result == QDialog::Accepted || result == TSimpleExprDlg::SwitchBack) {
    SetExpression(simple.GetExpression());
    if (result == QDialog::Accepted) Confirm();
    return true;
  }
  // When the simple form opened by itself, cancelling it cancels the whole dialog. After a press
  // of the button, cancelling returns to the full form.
  if (automatic) reject();
  return true;
}

void TGetExprDlg::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (shownOnce_) return;
  shownOnce_ = true;
  // The simple form opens by itself only when logical is the sole accepted type; a wider set that
  // includes logical does not count.
  if (ResultTypes != ExprTypeBit(evtLogical)) return;
  // A zero timer runs once control is back in the event loop. Opening the modal simple form right
  // here would hold up showEvent until that form closed. Passing this as context drops the call if
  // the dialog is destroyed first.
  QTimer::singleShot(0, this, [this] {
    try {
      SwitchToSimple(true);
    } catch (const std::exception&) {
      // the full form simply stays
    }
  });
}

void TGetExprDlg::FieldsDoubleClicked() {
  const std::string names = fields_->GetSelectedFieldNames();
  if (names.empty()) return;
  TClientDS* n = tree_->GetSelectedClientDS();
  const bool root = n && !n->Parent();
  // The field is wrapped in 含义() when a single field of the tree's root is selected, the code
  // button is enabled and the option is ticked. Names are joined by ';', so finding one means
  // several fields, which are inserted unwrapped.
  if (codeAssist_->isEnabled() && codeMean_->isChecked() && names.find(';') == std::string::npos && root) {
    InsertText("含义(" + FieldPrefix() + names + ")");
    return;
  }
  InsertText(FieldPrefix() + names);
}

void TGetExprDlg::CodeAssist() {
  if (!fieldChoice_.CodeClass()) return;
  TGetCodeDlg dlg(boxes_, this);
  dlg.SetCodeClass(fieldChoice_.CodeClass());
  dlg.SetCode("");
  // The code goes in as a quoted text constant. An empty code inserts nothing, as it would leave a
  // bare pair of quotes.
  if (dlg.exec() == QDialog::Accepted && !dlg.GetCode().empty()) InsertText("'" + dlg.GetCode() + "'");
}

bool TGetExprDlg::Confirm() {
  if (!node_ || !expr_) throw Exception("没有数据来源");
  const std::string text = GetExpression();
  {
    // Runs only when the block is left by an exception, so a text that does not compile gets the
    // caret at the error position while the exception travels on. The type mismatch below returns
    // normally and does not move the caret.
    TScopeFail showError([&] { PlaceCaretAtError(*memo_, expr_->GetErrorPos()); });
    expr_->SetText(text);
    // Each type is one bit. With ResultTypes holding just the integer bit, a string result gives 0
    // here, and the dialog stays open after the message.
    if (!(ExprTypeBit(expr_->GetResultType()) & ResultTypes)) {
      boxes_.Message("表达式结果类型与希望类型不符。", "表达式输入", TMsgKind::Information);
      return false;
    }
    // The user's own folder, private to the user as the settings file is.
    std::error_code ignored;
    // create_directories returns true only when it made the folder, so the permissions of an
    // existing one are left alone. Failures are ignored through the error code.
    if (std::filesystem::create_directories(historyFolder_, ignored))
      std::filesystem::permissions(historyFolder_, std::filesystem::perms::owner_all, ignored);
    TClientDSExprHis history(historyFolder_, files_);
    // Recording comes before accept, so an exception raised here keeps the dialog open.
    history.Add(text);
  }
  accept();
  return true;
}

void TGetExprDlg::ReadFile(const std::string& path) {
  if (node_) ReadExprFile(files_, *memo_, path);
}

void TGetExprDlg::SaveFile(const std::string& path) const { SaveExprFile(files_, *memo_, path); }

void TGetExprDlg::ShowHistory() {
  // A popup that is already open is kept, so repeated clicks do not stack lists.
  if (history_) return;
  TClientDSExprHis his(historyFolder_, files_);
  his.Load();
  historyEntries_.clear();
  history_ = new TKXPopupListbox(this);
  for (int i = 0; i < his.GetCount(); ++i) {
    // Entries and list rows are added in step, so a row number indexes the full text while the
    // list shows the entry's line.
    historyEntries_.push_back(his.GetItem(i));
    history_->addItem(Q(his.GetItemLine(i)));
  }
  const QRect m = memo_->geometry();
  // The list fills the space below the memo but is at least 60 high. In a dialog of height 419, a
  // memo bottom of 180 gives 235, while one of 370 would give 45 and is raised to 60.
  history_->setGeometry(m.left(), m.bottom() + 2, m.width(), std::max(60, height() - m.bottom() - 4));
  QObject::connect(history_, &QListWidget::itemClicked, this, [this](QListWidgetItem*) { TakeHistory(); });
  QObject::connect(history_, &QListWidget::itemActivated, this, [this](QListWidgetItem*) { TakeHistory(); });
  history_->show();
  history_->raise();
  history_->setFocus();
}

void TGetExprDlg::TakeHistory() {
  // One user action can send both itemClicked and itemActivated; the second call finds the pointer
  // null and stops here.
  if (!history_) return;
  const int row = history_->currentRow();
  if (row >= 0 && row < static_cast<int>(historyEntries_.size())) {
    std::string text = historyEntries_[static_cast<std::size_t>(row)];
    // Entries may hold "\r\n" line ends; without the '\r' the memo gets plain '\n' breaks.
    std::erase(text, '\r');
    memo_->setPlainText(Q(text));
  }
  history_->hide();
  // This runs inside one of the list's own signals, so deleting it at once would destroy the
  // sender during the call. Clearing the pointer now lets ShowHistory open a new list before the
  // old one is gone.
  history_->deleteLater();
  history_ = nullptr;
  historyEntries_.clear();
}

}  // namespace gui
