#pragma once
// The dataset expression dialog ("输入表达式"): an expression of the program's expression
// language over the fields of one dataset, with pick lists of operators, functions and
// system variables, the dataset's fields, code and reference values, expression files,
// and a type check of the result. The re-send's delete condition is written in it over
// the local root's dataset, logical only.
//
//   TGetDSExprDlg dlg(boxes, files, parent, &supplier);
//   dlg.SetDataSet(root->DataSet());
//   dlg.SetExprText(condition);
//   dlg.WantedTypes = ExprTypeBit(evtLogical);
//   if (dlg.exec() == QDialog::Accepted) condition = dlg.GetExprText();
#include <QDialog>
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
class TDataSet;
class TDataSetExpr;
class TFileEnv;
class TKXFieldListBox;
class TKXSysVarComboBox;

class TGetDSExprDlg : public QDialog {
 public:
  // The system variables come from supplier (none without one); boxes (not owned; they
  // outlive the dialog) show its messages.
  TGetDSExprDlg(TDialogs& boxes, TFileEnv& files, QWidget* parent = nullptr, TBaseSupplyer* supplier = nullptr);
  ~TGetDSExprDlg() override;

  // Binds the dialog to a dataset (not owned): a new expression object over it, its
  // functions and operators listed, its fields shown. The same dataset changes nothing.
  void SetDataSet(TDataSet* dataSet);
  TDataSet* DataSet() const { return dataSet_; }
  // The part before the first "!!!" to the editor, the part after it to the output
  // format (emptied when there is none).
  void SetExprText(const std::string& text);
  // The editor's text, then "!!!" and the output format when one is given.
  std::string GetExprText() const;
  // The result types OK accepts (all six at first).
  TExprValueTypes WantedTypes = kExprAllResultTypes;
  // "遇错停止计算" as it was when the dialog closed with OK.
  bool StopOnError() const;

  // ---- the commands (the controls call them; tests too) ----
  // Inserts text at the end of the selection and moves the caret by offset from the end
  // of the insertion; an empty text does nothing.
  void InsertText(const std::string& text, int offset = 0);
  void OperatorChosen(int index);
  void FunctionChosen(int index);  // the name and "()", the caret between them
  void SysVarChosen();
  void FieldsClicked();
  void FieldsDoubleClicked();
  void CodeAssist();
  void ReferValue();
  void ReferField();
  void ReferInfo();
  // OK: raises "没有数据来源" without a dataset and the parser's message for a syntax
  // error (the caret then at the error); a result of a type not wanted shows
  // "表达式结果类型与希望类型不符。" and keeps the dialog open. True when it closed.
  bool Confirm();
  void ReadFile(const std::string& path);
  void SaveFile(const std::string& path) const;

  QPlainTextEdit& ExprEdit() const { return *memo_; }
  QComboBox& OptList() const { return *operators_; }
  QComboBox& FunList() const { return *functions_; }
  TKXSysVarComboBox& SysVarList() const { return *sysVars_; }
  TKXFieldListBox& FieldList() const { return *fields_; }
  QComboBox& FormatBox() const { return *format_; }
  QCheckBox& StopBox() const { return *stop_; }
  QPushButton& CodeAssistButton() const { return *codeAssist_; }
  QPushButton& ReferValueButton() const { return *referValue_; }
  QPushButton& ReferFieldButton() const { return *referField_; }
  QPushButton& ReferInfoButton() const { return *referInfo_; }

 private:
  TDialogs& boxes_;
  TFileEnv& files_;  // expression files are read and saved through it
  TDataSet* dataSet_ = nullptr;
  std::unique_ptr<TDataSetExpr> expr_;
  gui::TExprFieldChoice fieldChoice_;
  QPlainTextEdit* memo_;
  QComboBox *operators_, *functions_, *format_;
  TKXSysVarComboBox* sysVars_;
  TKXFieldListBox* fields_;
  QCheckBox* stop_;
  QPushButton *codeAssist_, *referValue_, *referField_, *referInfo_;
};
