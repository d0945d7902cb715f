#pragma once
// The dialog in which the user writes an expression over a database tree: a memo for the
// text, pick lists of operators, functions, constants, user variables and system
// variables, the tree's nodes with the fields of the chosen one, a display format, the
// expression history, and reading or saving the text as a file. OK parses and type-checks
// the text before the dialog closes.
//
//   TGetExprDlg dlg(boxes, files);
//   dlg.SetClientDS(node);
//   dlg.ResultTypes = ExprTypeBit(evtLogical);
//   dlg.SetExpression(text);
//   dlg.SetShowCodeMean(true);
//   if (gui::ShowModal(dlg) == QDialog::Accepted) text = dlg.GetExpression();

#include <QDialog>
#include <initializer_list>
#include <memory>
#include <string>

#include "base/dialogs.h"
#include "controls/ui/referdlgs.h"
#include "data/dictionary.h"
#include "expr/expr.h"

class QCheckBox;
class QComboBox;
class QPlainTextEdit;
class QPushButton;
class TBaseSupplyer;
class TFileEnv;
class TClientDS;
class TClientDSExpression;
class TKXFieldListBox;
class TKXPopupListbox;
class TKXSysVarComboBox;
class TMDTreeView;

namespace gui {

class TGetExprDlg : public QDialog {
 public:
  // The system variables come from supplier (the running one when nullptr; none when
  // there is no supplier); the history is kept in historyFolder (the user's own settings
  // folder when empty), read and written through files. boxes show the dialog's messages.
  // Both are not owned and outlive the dialog.
  TGetExprDlg(TDialogs& boxes, TFileEnv& files, QWidget* parent = nullptr, TBaseSupplyer* supplier = nullptr,
              std::string historyFolder = {});
  ~TGetExprDlg() override;

  // Binds the dialog to a node of a tree: the pick lists are refilled and the tree view
  // shows the node's tree with the node's fields listed. The same node changes nothing.
  void SetClientDS(TClientDS* node);
  TClientDS* ClientDS() const { return node_; }
  // The value types OK accepts (all six at first).
  TExprValueTypes ResultTypes = kExprAllResultTypes;
  // The text, then "!!!" and the display format when one is given.
  std::string GetExpression() const;
  // Splits text at the first "!!!": the expression to the memo, the rest to the format.
  void SetExpression(const std::string& text);
  bool ShowCodeMean() const;
  void SetShowCodeMean(bool on);
  // The option "遇错停止计算".
  bool StopOnError() const;

  // ---- the commands (the controls call them; tests too) ----
  // Inserts piece at the caret (a selection collapses to its end first) and moves the
  // caret by offset; an empty piece does nothing.
  void InsertText(const std::string& piece, int offset = 0);
  void OperatorChosen(int index);
  void FunctionChosen(int index);
  void ConstantChosen(int index);
  void UserVarChosen(int index);
  void SysVarChosen();
  void NodeChosen();
  void FieldsClicked();
  void FieldsDoubleClicked();
  void CodeAssist();
  // "引用值(&R)": a value of the referenced table's rows, compared with the selected fields.
  void ReferValue();
  // "引用字段(&F)": a field reached through the reference of the selected fields.
  void ReferField();
  // "引用信息(&R)": the references of the selected (or first) field's table; a chosen one
  // selects its referring fields.
  void ReferInfo();
  // "切换到简单型": the simple form on the decomposed text. False when the text is no
  // simple condition (nothing happens); parse errors propagate. A simple form cancelled
  // after an automatic switch cancels this dialog too.
  bool SwitchToSimple(bool automatic = false);
  // OK: raises "没有数据来源" without a node and the expression's own errors (the caret
  // then sits at the error); a result of a type not accepted shows "表达式结果类型与希望
  // 类型不符。" and keeps the dialog open. True when the dialog closed.
  bool Confirm();
  void ReadFile(const std::string& path);
  void SaveFile(const std::string& path) const;
  // Opens the history below the memo; TakeHistory puts its selected entry into the memo
  // and closes it.
  void ShowHistory();
  void TakeHistory();
  TKXPopupListbox* HistoryList() const { return history_; }

  QPlainTextEdit& ExprEdit() const { return *memo_; }
  QComboBox& OptList() const { return *operators_; }
  QComboBox& FunList() const { return *functions_; }
  QComboBox& ConstList() const { return *constants_; }
  QComboBox& UserVarList() const { return *userVars_; }
  TKXSysVarComboBox& SysVarList() const { return *sysVars_; }
  TMDTreeView& TreeView() const { return *tree_; }
  TKXFieldListBox& FieldList() const { return *fields_; }
  QComboBox& FormatBox() const { return *format_; }
  QCheckBox& StopBox() const { return *stop_; }
  QCheckBox& CodeMeanBox() const { return *codeMean_; }
  QPushButton& CodeAssistButton() const { return *codeAssist_; }
  QPushButton& ReferValueButton() const { return *referValue_; }
  QPushButton& ReferFieldButton() const { return *referField_; }
  QPushButton& ReferInfoButton() const { return *referInfo_; }
  QPushButton& SimpleButton() const { return *simple_; }
  // Where the history is kept.
  const std::string& HistoryFolder() const { return historyFolder_; }

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void LayOut(std::initializer_list<QPushButton*> commands);
  void ConnectPickers();
  // "[alias.-1]" for a field of a node other than the bound one, else empty.
  std::string FieldPrefix() const;
  bool shownOnce_ = false;
  TClientDS* node_ = nullptr;
  std::unique_ptr<TClientDSExpression> expr_;
  TExprFieldChoice fieldChoice_;
  TDialogs& boxes_;
  TFileEnv& files_;
  std::string historyFolder_;
  QPlainTextEdit* memo_;
  QComboBox *operators_, *functions_, *constants_, *userVars_, *format_;
  TKXSysVarComboBox* sysVars_;
  TMDTreeView* tree_;
  TKXFieldListBox* fields_;
  QCheckBox *stop_, *codeMean_;
  QPushButton *codeAssist_, *referValue_, *referField_, *referInfo_, *simple_;
  TKXPopupListbox* history_ = nullptr;
  std::vector<std::string> historyEntries_;
};

}  // namespace gui
