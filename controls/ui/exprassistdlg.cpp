/*
 * Supplies the windows that help a user fill in the constants of an expression. One part is a set
 * of small input dialogs for a value, a value with history, a date or a code, which
 * TQtExprAssistorUI offers behind one interface. The other is the setting form, where choosing a
 * parameter fills the list of methods, and choosing a method creates an assistor and a panel that
 * edits it. The assistor points at the parameter inside the expression and the panel points at the
 * assistor, so the panel has to go first.
 */
#include "controls/ui/exprassistdlg.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/dialogs.h"
#include "base/exception.h"
#include "base/scopeguard.h"
#include "controls/ui/codetree.h"
#include "controls/ui/datepicker.h"
#include "data/codebase.h"
#include "data/lsupplier.h"
#include "data/supplier.h"
#include "gui/application.h"

namespace gui {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// OK (default) and Cancel in a row at the bottom of layout.
void AddButtons(QDialog* d, QBoxLayout* layout, const char* ok = "确定", const char* cancel = "取消") {
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* okButton = new QPushButton(QString::fromUtf8(ok), d);
  okButton->setDefault(true);
  row->addWidget(okButton);
  QObject::connect(okButton, &QPushButton::clicked, d, &QDialog::accept);
  // A null cancel leaves the dialog with the OK button alone.
  if (cancel) {
    auto* cancelButton = new QPushButton(QString::fromUtf8(cancel), d);
    row->addWidget(cancelButton);
    QObject::connect(cancelButton, &QPushButton::clicked, d, &QDialog::reject);
  }
  layout->addLayout(row);
}

}  // namespace

// ---- the input dialogs ----

TInputValueDlg::TInputValueDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("输入"));
  prompt_ = new QLabel(QStringLiteral("提示"), this);
  edit_ = new QLineEdit(this);
  prompt_->setBuddy(edit_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(prompt_);
  layout->addWidget(edit_);
  AddButtons(this, layout);
  resize(320, height());
}

TInputHisDlg::TInputHisDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("输入"));
  prompt_ = new QLabel(QStringLiteral("提示"), this);
  combo_ = new QComboBox(this);
  combo_->setEditable(true);
  // Keeps Enter from adding the typed text to the list; the history changes through SaveHistory.
  combo_->setInsertPolicy(QComboBox::NoInsert);
  prompt_->setBuddy(combo_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(prompt_);
  layout->addWidget(combo_);
  AddButtons(this, layout);
  resize(320, height());
}

// The prompt doubles as the key of the history. It is kept in promptText_ so that SaveHistory
// writes under the same key, which means this must run before SaveHistory.
void TInputHisDlg::LoadHistory(const TInputHistory& history, const std::string& prompt) {
  promptText_ = prompt;
  prompt_->setText(Q(prompt));
  combo_->clear();
  for (const std::string& e : history.Load(prompt)) combo_->addItem(Q(e));
}

void TInputHisDlg::SaveHistory(TInputHistory& history) { history.Save(promptText_, S(combo_->currentText())); }

TGetDateDlg::TGetDateDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("日期"));
  calendar_ = new QCalendarWidget(this);
  calendar_->setGridVisible(true);
  KeepToProgramDays(*calendar_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(calendar_);
  AddButtons(this, layout);
  // Double-clicking a day or pressing Enter on it accepts the dialog, just like the OK button.
  QObject::connect(calendar_, &QCalendarWidget::activated, this, &QDialog::accept);
}

// Built from year, month and day alone, so a time of day given to SetDate does not come back.
TDateTime TGetDateDlg::Date() const {
  const QDate d = calendar_->selectedDate();
  return EncodeDate(d.year(), d.month(), d.day());
}

void TGetDateDlg::SetDate(TDateTime date) {
  int y = 0, m = 0, d = 0;
  if (date <= 0 || date > 2958465) {  // no date, or beyond 9999-12-31: today
    calendar_->setSelectedDate(QDate::currentDate());
    return;
  }
  DecodeDate(date, y, m, d);
  calendar_->setSelectedDate(QDate(y, m, d));
}

std::string InputHistoryKey() {
  // The data source of the supplier that is running.
  const std::string source = NoSupplyer() ? std::string() : GetSupplyer().DataSourceName();
  // The source name is one level of the key, which gives each data source its own history. With no
  // supplier running, or one without a source name, the key ends in "\Local\InputHis".
  return std::string(LocalRegistryRootKey) + "\\" + (source.empty() ? std::string("Local") : source) + "\\InputHis";
}

// The argument value is the initial text and receives the result. On Cancel it is left untouched
// and false is returned; an empty caption or prompt keeps the dialog's default.
bool InputValue(const std::string& caption, const std::string& prompt, std::string& value, QWidget* parent) {
  TInputValueDlg dlg(parent);
  if (!caption.empty()) dlg.setWindowTitle(Q(caption));
  if (!prompt.empty()) dlg.PromptLabel().setText(Q(prompt));
  dlg.Edit1().setText(Q(value));
  if (dlg.exec() != QDialog::Accepted) return false;
  value = S(dlg.Edit1().text());
  return true;
}

bool InputWithHistory(const std::string& caption, const std::string& prompt, std::string& value,
                      TInputHistory& history, QWidget* parent) {
  TInputHisDlg dlg(parent);
  if (!caption.empty()) dlg.setWindowTitle(Q(caption));
  // Calls without a prompt share one history, stored under the default "提示".
  dlg.LoadHistory(history, prompt.empty() ? std::string("提示") : prompt);
  // Set after loading, because LoadHistory clears the box and the first entry added to an empty
  // combo box becomes its current text.
  dlg.ComboBox1().setEditText(Q(value));
  if (dlg.exec() != QDialog::Accepted) return false;
  value = S(dlg.ComboBox1().currentText());
  try {
    dlg.SaveHistory(history);
  } catch (const std::exception&) {
    // the value stands even when the history cannot be written
  }
  return true;
}

// ---- TQtExprAssistorUI ----

TQtExprAssistorUI::TQtExprAssistorUI(TDialogs& boxes, TFileEnv& files, QWidget* parent, TSettings* settings)
    : boxes_(boxes), parent_(parent), settings_(settings) {
  // Settings passed in stay the caller's and must outlive this object; the default file is opened
  // just when none are given.
  if (!settings_) {
    ownSettings_ = std::make_unique<TSettings>(DefaultSettingsFile(), files);
    settings_ = ownSettings_.get();
  }
}

bool TQtExprAssistorUI::PickCode(const std::string& caption, const std::string& dictionary, std::string& code) {
  TCodeBase* base = GetCodeBase();
  TCodeClass* codes = base ? base->FindCodeClass(dictionary) : nullptr;
  // Reached both when there is no code base and when it lacks the dictionary, so the caller gets
  // an exception rather than a false that would look like Cancel.
  if (!codes) throw Exception("没有名称为 " + dictionary + " 的代码");
  TGetCodeDlg dlg(boxes_, parent_);
  dlg.SetCodeClass(codes);
  if (!caption.empty()) dlg.setWindowTitle(Q(caption));
  dlg.SetCode(code);
  if (dlg.exec() != QDialog::Accepted) return false;
  code = dlg.GetCode();
  return true;
}

bool TQtExprAssistorUI::InputValue(const std::string& caption, const std::string& prompt, std::string& value) {
  // The prefix is required: inside the class the bare name finds this member, which hides the free
  // function with four arguments.
  return gui::InputValue(caption, prompt, value, parent_);
}

bool TQtExprAssistorUI::InputWithHistory(const std::string& caption, const std::string& prompt, std::string& value) {
  // The key is worked out on each call, so the history follows the supplier running at that
  // moment.
  TInputHistory history(*settings_, InputHistoryKey());
  return gui::InputWithHistory(caption, prompt, value, history, parent_);
}

bool TQtExprAssistorUI::PickDate(const std::string& caption, TDateTime& date) {
  TGetDateDlg dlg(parent_);
  if (!caption.empty()) dlg.setWindowTitle(Q(caption));
  dlg.SetDate(date);
  if (dlg.exec() != QDialog::Accepted) return false;
  date = dlg.Date();
  return true;
}

// ---- panels ----

TBaseExprAssistorPanel::TBaseExprAssistorPanel(QWidget* owner) : QFrame(owner) { setFrameShape(QFrame::NoFrame); }

TCodeExprAssistorPanel::TCodeExprAssistorPanel(QWidget* owner) : TBaseExprAssistorPanel(owner) {
  list_ = new QListWidget(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(list_);
  if (TCodeBase* base = GetCodeBase())
    for (int i = 0; i < base->GetCount(); ++i) list_->addItem(Q(base->GetCodeClass(i)->Title()));
  QObject::connect(list_, &QListWidget::itemClicked, this, [this] { ListClicked(); });
  // Covers moves by keyboard. A click on another row triggers both connections, which merely
  // writes the same text twice.
  QObject::connect(list_, &QListWidget::currentRowChanged, this, [this] { ListClicked(); });
}

// Accepts null, which clears the selection, and refuses an assistor of another type. Detaching
// first matters most when the stored text matches no title: the selection becomes empty, and
// ListClicked would otherwise overwrite that text with an empty string.
void TCodeExprAssistorPanel::SetAssistor(TBaseExprAssistor* assistor) {
  if (assistor && !dynamic_cast<TCodeExprAssistor*>(assistor)) throw Exception("代码辅助参数编辑器的类型错误");
  assistor_ = nullptr;  // no write-back while the list follows the assistor
  const QList<QListWidgetItem*> found =
      assistor ? list_->findItems(Q(assistor->GetParamText()), Qt::MatchExactly) : QList<QListWidgetItem*>();
  list_->setCurrentItem(found.isEmpty() ? nullptr : found.front());
  assistor_ = assistor;
}

void TCodeExprAssistorPanel::ListClicked() {
  if (!assistor_) return;
  QListWidgetItem* item = list_->currentItem();
  assistor_->SetParamText(item ? S(item->text()) : std::string());
}

// Kinds without an editor of their own get a plain, empty panel, so the caller always has a panel
// to place.
TBaseExprAssistorPanel* CreateExprAssistorPanel(const std::string& kind, QWidget* owner) {
  if (kind == "获取代码") return new TCodeExprAssistorPanel(owner);
  return new TBaseExprAssistorPanel(owner);
}

// ---- TExprAssistorSettingForm ----

namespace {
constexpr const char* kNoChoice = "无选择";
}

TExprAssistorSettingForm::TExprAssistorSettingForm(TDialogs& boxes, TFileEnv& files, QWidget* parent,
                                                   TExprAssistorUI* ui)
    : QDialog(parent), boxes_(boxes), ui_(ui) {
  if (!ui_) {
    ownUi_ = std::make_unique<TQtExprAssistorUI>(boxes, files, this);
    ui_ = ownUi_.get();
  }
  setWindowTitle(QStringLiteral("表达式常量辅助定义"));
  resize(460, 320);
  params_ = new QListWidget(this);
  methods_ = new QComboBox(this);
  caption_ = new QLineEdit(this);
  panelPlace_ = new QFrame(this);
  panelPlace_->setMinimumSize(200, 140);
  auto* test = new QPushButton(QStringLiteral("测试"), this);
  auto* close = new QPushButton(QStringLiteral("确定"), this);
  close->setDefault(true);
  auto* l1 = new QLabel(QStringLiteral("常量参数列表"), this);
  auto* l2 = new QLabel(QStringLiteral("辅助方式"), this);
  auto* l3 = new QLabel(QStringLiteral("辅助标题"), this);
  l1->setBuddy(params_);
  l2->setBuddy(methods_);
  l3->setBuddy(caption_);
  auto* grid = new QGridLayout(this);
  grid->addWidget(l1, 0, 0);
  grid->addWidget(params_, 1, 0, 5, 1);
  grid->addWidget(l2, 0, 1);
  grid->addWidget(methods_, 1, 1);
  grid->addWidget(l3, 2, 1);
  grid->addWidget(caption_, 3, 1);
  grid->addWidget(panelPlace_, 4, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(test);
  buttons->addWidget(close);
  grid->addLayout(buttons, 6, 0, 1, 2);
  // MethodChosen adds its panel through panelPlace_->layout(), so this layout has to exist before
  // a method can be chosen.
  auto* placeLayout = new QVBoxLayout(panelPlace_);
  placeLayout->setContentsMargins(0, 0, 0, 0);
  QObject::connect(params_, &QListWidget::currentRowChanged, this, [this] { TApplication::Guard([this] { ParamChosen(); }); });
  // The activated signal comes from the user's choice, not from code, so ParamChosen can refill
  // the list without setting this off and then calls MethodChosen itself.
  QObject::connect(methods_, QOverload<int>::of(&QComboBox::activated), this,
                   [this] { TApplication::Guard([this] { MethodChosen(); }); });
  QObject::connect(caption_, &QLineEdit::textEdited, this, [this] { CaptionEdited(); });
  QObject::connect(test, &QPushButton::clicked, this, [this] { TApplication::Guard([this] { Test(); }); });
  QObject::connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

TExprAssistorSettingForm::~TExprAssistorSettingForm() {
  // As a child widget the panel would otherwise live until the base class destructor, after
  // assistor_, to which it points, is gone.
  delete panel_;
  panel_ = nullptr;
}

void TExprAssistorSettingForm::SetExpression(TCustomExpression* expr) {
  expr_ = expr;
  // With signals blocked, selecting a row does not run ParamChosen; the explicit call at the end
  // does so once. That call is needed for an empty list too, where it clears the method, caption
  // and panel of the previous expression.
  const QSignalBlocker block(params_);
  params_->clear();
  if (expr_) {
    for (int i = 0; i < expr_->ParamCount(); ++i) {
      const TExprParam& p = expr_->GetParam(i);
      if (p.Kind != pkConstant) continue;
      const std::string caption = p.Name.empty() ? std::string() : GetAssistCaption(p.Name);
      auto* item = new QListWidgetItem(Q(caption.empty() ? "参数" + std::to_string(i) : caption), params_);
      // The row and the parameter index differ once other kinds are skipped: with a constant at 0,
      // a variable at 1 and a constant at 2, row 1 carries index 2. ChosenParam reads this number,
      // not the row.
      item->setData(Qt::UserRole, i);
    }
  }
  params_->setCurrentRow(params_->count() > 0 ? 0 : -1);
  ParamChosen();
}

// Returns a pointer into the expression itself, not a copy. MethodChosen stores it in the
// assistor, so the expression must stay alive while this form works on it.
TExprParam* TExprAssistorSettingForm::ChosenParam() const {
  QListWidgetItem* item = params_->currentItem();
  if (!item || !expr_) return nullptr;
  return &expr_->GetParam(item->data(Qt::UserRole).toInt());
}

void TExprAssistorSettingForm::ParamChosen() {
  methods_->clear();
  TExprParam* p = ChosenParam();
  if (p) {
    methods_->addItem(QString::fromUtf8(kNoChoice));
    const TExprAssistorRegister& reg = StandardExprAssistors();
    for (const std::string& name : reg.GetExprAssistorNames())
      if (reg.ValueTypeOf(name) == p->ValueType) methods_->addItem(Q(name));
    // An unnamed parameter, or one whose kind is not offered for its value type, falls back to
    // entry 0, "无选择".
    const int at = p->Name.empty() ? -1 : methods_->findText(Q(GetAssistKind(p->Name)));
    methods_->setCurrentIndex(at < 0 ? 0 : at);
  }
  // Called without a parameter as well: the emptied list gives an empty kind, and MethodChosen
  // then just removes the old panel and assistor.
  MethodChosen();
}

// Tears down the old panel before the assistor it points to, then builds both for the chosen kind.
// While updating_ is set CaptionEdited ignores changes, and the scope exit resets the flag on the
// early return and on exceptions too.
void TExprAssistorSettingForm::MethodChosen() {
  updating_ = true;
  TScopeExit done([this] { updating_ = false; });
  delete panel_;
  panel_ = nullptr;
  assistor_.reset();
  caption_->clear();
  TExprParam* p = ChosenParam();
  const std::string kind = S(methods_->currentText());
  if (!p || kind.empty() || kind == kNoChoice) return;
  assistor_ = StandardExprAssistors().FindExprAssistor(kind);
  assistor_->Param = p;
  // The constant's own settings when it has this kind already; another kind starts
  // empty and is written at once.
  if (!p->Name.empty() && GetAssistKind(p->Name) == kind) assistor_->SetAssistText(p->Name);
  else assistor_->Changed();
  panel_ = CreateExprAssistorPanel(kind, panelPlace_);
  panelPlace_->layout()->addWidget(panel_);
  // Comes after the stored settings are loaded, because the panel picks its selection from the
  // assistor's current parameter text.
  panel_->SetAssistor(assistor_.get());
  panel_->show();
  caption_->setText(Q(assistor_->Caption));
}

void TExprAssistorSettingForm::CaptionEdited() {
  // ChosenParam also guarantees a current list item, which is dereferenced below without another
  // check.
  if (updating_ || !assistor_ || !ChosenParam()) return;
  const std::string text = S(caption_->text());
  params_->currentItem()->setText(Q(text.empty() ? "参数" + std::to_string(params_->currentRow()) : text));
  assistor_->SetCaption(text);
}

std::string TExprAssistorSettingForm::Test() {
  if (!expr_) return {};
  // Works on the expression being set up, not on a copy. When the run returns false, no message
  // appears and the result is empty.
  if (!RunExprAssistors(*expr_, *ui_)) return {};
  const std::string text = expr_->GetExprText();
  boxes_.Message(text, "最终表达式", TMsgKind::Information);
  return text;
}

}  // namespace gui
