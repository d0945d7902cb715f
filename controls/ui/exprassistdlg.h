#pragma once
// The dialogs of the expression constant assistors: a text input, a text input that
// offers the earlier entries of its prompt, a date picker, the panels that edit an
// assistor's settings, and the form that attaches assistors to the constants of an
// expression ("表达式常量辅助定义").

#include <QDialog>
#include <QFrame>
#include <memory>
#include <string>
#include <vector>

#include "base/settings.h"
#include "expr/exprassist.h"

class QCalendarWidget;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class TDialogs;
class TFileEnv;

namespace gui {

class TInputValueDlg : public QDialog {
 public:
  explicit TInputValueDlg(QWidget* parent = nullptr);
  QLabel& PromptLabel() const { return *prompt_; }
  QLineEdit& Edit1() const { return *edit_; }

 private:
  QLabel* prompt_;
  QLineEdit* edit_;
};

class TInputHisDlg : public QDialog {
 public:
  explicit TInputHisDlg(QWidget* parent = nullptr);
  // The prompt label and the prompt's earlier entries.
  void LoadHistory(const TInputHistory& history, const std::string& prompt);
  // The typed text goes to the top of the prompt's entries.
  void SaveHistory(TInputHistory& history);
  QLabel& PromptLabel() const { return *prompt_; }
  QComboBox& ComboBox1() const { return *combo_; }

 private:
  QLabel* prompt_;
  QComboBox* combo_;
  std::string promptText_;
};

class TGetDateDlg : public QDialog {
 public:
  explicit TGetDateDlg(QWidget* parent = nullptr);
  TDateTime Date() const;
  void SetDate(TDateTime date);
  QCalendarWidget& MonthCalendar1() const { return *calendar_; }

 private:
  QCalendarWidget* calendar_;
};

// The key of the input history in the settings store: the local supplier's key, the data
// source's name ("Local" when none was given) and "InputHis".
std::string InputHistoryKey();

// A text typed in the input dialog (caption and prompt when not empty); True after OK.
bool InputValue(const std::string& caption, const std::string& prompt, std::string& value, QWidget* parent = nullptr);
// As InputValue, offering the prompt's earlier entries (prompt "提示" when empty); OK puts
// the text at the top of them.
bool InputWithHistory(const std::string& caption, const std::string& prompt, std::string& value,
                      TInputHistory& history, QWidget* parent = nullptr);

// The assistors' questions through these dialogs and the code picker (its refusals shown
// through boxes); the input history is kept in settings (by default the user's settings
// file, read and written through files).
class TQtExprAssistorUI : public TExprAssistorUI {
 public:
  TQtExprAssistorUI(TDialogs& boxes, TFileEnv& files, QWidget* parent = nullptr, TSettings* settings = nullptr);
  bool PickCode(const std::string& caption, const std::string& dictionary, std::string& code) override;
  bool InputValue(const std::string& caption, const std::string& prompt, std::string& value) override;
  bool InputWithHistory(const std::string& caption, const std::string& prompt, std::string& value) override;
  bool PickDate(const std::string& caption, TDateTime& date) override;

 private:
  TDialogs& boxes_;
  QWidget* parent_;
  std::unique_ptr<TSettings> ownSettings_;
  TSettings* settings_;
};

// The settings of one assistor kind; the base edits nothing.
class TBaseExprAssistorPanel : public QFrame {
 public:
  explicit TBaseExprAssistorPanel(QWidget* owner = nullptr);
  virtual void SetAssistor(TBaseExprAssistor* assistor) { assistor_ = assistor; }
  TBaseExprAssistor* Assistor() const { return assistor_; }

 protected:
  TBaseExprAssistor* assistor_ = nullptr;
};

// The code dictionaries of the code base; a click makes the selected one the settings.
class TCodeExprAssistorPanel : public TBaseExprAssistorPanel {
 public:
  explicit TCodeExprAssistorPanel(QWidget* owner = nullptr);
  // Raises "代码辅助参数编辑器的类型错误" for an assistor that is not a code assistor.
  void SetAssistor(TBaseExprAssistor* assistor) override;
  void ListClicked();
  QListWidget& List() const { return *list_; }

 private:
  QListWidget* list_;
};

// The panel of an assistor kind (a plain panel for kinds without settings).
TBaseExprAssistorPanel* CreateExprAssistorPanel(const std::string& kind, QWidget* owner);

class TExprAssistorSettingForm : public QDialog {
 public:
  // Questions of the "测试" button go through ui (when null, the dialogs over boxes and
  // files); its result is shown through boxes (not owned).
  TExprAssistorSettingForm(TDialogs& boxes, TFileEnv& files, QWidget* parent = nullptr, TExprAssistorUI* ui = nullptr);
  ~TExprAssistorSettingForm() override;
  // Lists the constants of expr (not owned; it must outlive the form).
  void SetExpression(TCustomExpression* expr);

  // The commands.
  void ParamChosen();
  void MethodChosen();
  void CaptionEdited();
  // Runs every assistor; the regenerated text is shown unless one was cancelled. The
  // text is returned (empty after a cancel).
  std::string Test();

  QListWidget& ParamList() const { return *params_; }
  QComboBox& AssistMethodBox() const { return *methods_; }
  QLineEdit& CaptionEdit() const { return *caption_; }
  TBaseExprAssistorPanel* Panel() const { return panel_; }
  TBaseExprAssistor* Assistor() const { return assistor_.get(); }

 private:
  TExprParam* ChosenParam() const;
  TDialogs& boxes_;
  TCustomExpression* expr_ = nullptr;
  TExprAssistorUI* ui_;
  std::unique_ptr<TQtExprAssistorUI> ownUi_;
  QListWidget* params_;
  QComboBox* methods_;
  QLineEdit* caption_;
  QFrame* panelPlace_;
  TBaseExprAssistorPanel* panel_ = nullptr;
  std::unique_ptr<TBaseExprAssistor> assistor_;
  bool updating_ = false;
};

}  // namespace gui
