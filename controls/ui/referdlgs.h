#pragma once
// Three small dialogs over the data dictionary's references: the rows of a dataset in a
// grid ("浏览数据库内容"), the references of one table ("引用信息"), and the builder of a
// reference path from a table's referring fields through referenced tables to one field
// ("选择引用的字段"), optionally compared with a value picked from the referenced rows.

#include <QDialog>
#include <functional>
#include <string>

#include "controls/colorpalette.h"
#include "data/dictionary.h"
#include "db/dataset.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class TCodeClass;
class TKXFieldListBox;
class QToolButton;
class TKXDBGrid;
class TKXInfoFieldListBox;
class TKXReferInfoListView;

class TKXColumn;
class TFileEnv;
class TDialogs;

namespace gui {

// The title colour kind of a grid column from the data dictionary's type of its field:
// logical 9, date 7, date-time 8, memo 2, picture 4, formatted memo 3, document 5; any other
// type: 1 for a field with a code dictionary, and 6 (with the referred table and field kept in
// the column) for a field that alone refers to another table. A field the dictionary does
// not know leaves the column as it was.
void SetDictionaryShowKind(TKXColumn& column);

class TShowDataSetDlg : public QDialog {
 public:
  // The grid asks and says through boxes (not owned).
  explicit TShowDataSetDlg(TDialogs& boxes, QWidget* parent = nullptr);
  ~TShowDataSetDlg() override;
  void SetDataSet(TDataSet* dataSet);
  void SetLabelText(const std::string& text);
  TKXDBGrid& DSGrid() const { return *grid_; }
  QLabel& GridLabel() const { return *label_; }

 private:
  TColorPalette palette_;
  TDataSource source_;
  TKXDBGrid* grid_;
  QLabel* label_;
};

// Shows the rows of dataSet (not freed) under label, the locked fields (a ';' list, may
// be empty) held at the left; the dialog's result (Accepted when the user chose a row).
int ShowDataSetContent(TDataSet& dataSet, const std::string& label, const std::string& lockedFieldNames,
                       TDialogs& boxes, QWidget* parent = nullptr);

class TShowReferInfoDlg : public QDialog {
 public:
  explicit TShowReferInfoDlg(QWidget* parent = nullptr);
  void SetDataSetInfo(TKXDataSetInfo* info);
  // OK and a double click close with OK only with a row selected, else with Cancel.
  void Confirm();
  // The index of the selected reference among the table's references; -1 without one.
  int SelectedIndex() const;
  QLabel& Label1() const { return *label_; }
  TKXReferInfoListView& ReferInfoView() const { return *view_; }

 private:
  QLabel* label_;
  TKXReferInfoListView* view_;
};

// The index of the reference the user chose among the table's references, -1 when none
// was chosen (info may be null: an empty list).
int SelectReferInfo(TKXDataSetInfo* info, QWidget* parent = nullptr);

class TGetReferExprDlg : public QDialog {
 public:
  // The rows a value is picked from are shown over boxes (not owned).
  explicit TGetReferExprDlg(TDialogs& boxes, QWidget* parent = nullptr);
  ~TGetReferExprDlg() override;
  // The starting referring fields as the only step.
  void SetStart(const std::string& text);
  // Each step but the last as "{step}~", then the last; a picked value follows with its
  // comparison.
  std::string PathText() const;
  // OK: raises "最后的必须为单个字段" while the last step holds several fields.
  bool Confirm();

  // The commands.
  void AddStep(const std::string& step);
  void StepBack();
  void ReferDoubleClicked();
  void FieldDoubleClicked();
  void CompareChosen();
  // Shows the rows the value comes from; True when a value was taken.
  bool PickValue();

  QPlainTextEdit& Memo1() const { return *memo_; }
  QToolButton& SpeedButton1() const { return *back_; }
  QLabel& Label3() const { return *title_; }
  TKXReferInfoListView& ReferList() const { return *refers_; }
  TKXInfoFieldListBox& FieldList() const { return *fields_; }
  QComboBox& ComboBox1() const { return *compare_; }
  QPushButton& Button3() const { return *value_; }
  bool SingleField() const { return single_; }

 private:
  std::vector<std::string> Steps() const;
  void SetSteps(const std::vector<std::string>& steps);
  void Refresh();
  TDialogs& boxes_;
  QPlainTextEdit* memo_;
  QToolButton* back_;
  QLabel* title_;
  QTabWidget* pages_;
  TKXReferInfoListView* refers_;
  TKXInfoFieldListBox* fields_;
  QComboBox* compare_;
  QPushButton* value_;
  TKXReferInfo refer_;
  TKXDataSetInfo* referred_ = nullptr;
  bool single_ = false;
  bool picked_ = false;
  std::string valueText_;
};

// The reference path the user built from start, or an empty text after Cancel.
std::string SelectReferExpr(const std::string& start, TDialogs& boxes, QWidget* parent = nullptr);

// A field's current value as expression text: a string quoted, a logical .T. or .F., a
// date #YYYY-MM-DD, a date-time #YYYY-MM-DD HH:MM:SS, other types their text.
std::string FieldValueExprText(TField& field);

// ---- the expression text of the expression dialogs

// Inserts piece after the memo's selection (which stays in the text); the caret goes
// offset characters from the end of piece (-1: between a function's brackets) and the
// memo takes the focus.
void InsertExprText(QPlainTextEdit& memo, const std::string& piece, int offset = 0);
// Connects an expression dialog's read and save buttons: each asks for an expression file
// (*.exp, in the program's folder) and hands its name to readFile or saveFile under the
// program's error guard; while ready() is false the read button does nothing.
void ConnectExprFileButtons(QDialog* dialog, QPushButton* read, QPushButton* save, std::function<bool()> ready,
                            std::function<void(const std::string&)> readFile,
                            std::function<void(const std::string&)> saveFile);
// Puts the memo's caret where an expression went wrong: errorPos is a byte offset of the
// expression's stored (GBK) text.
void PlaceCaretAtError(QPlainTextEdit& memo, int errorPos);
// The table reference of the selected fields (a ';' list): a single field's own, or the
// first reference of their table whose referring fields are exactly the selected ones.
// False when there is none.
bool FindFieldsReference(TKXDataSetInfoList& dictionary, const std::string& names, TKXReferInfo& refer);
// "引用值(&R)": the referenced table's rows shown; the row chosen gives a condition on the
// selected fields, each written after prefix: the fields alone for a logical value, else
// the fields "=" the value as a literal of the expression language. Empty when nothing
// was chosen.
std::string ReferValueExpr(TKXDataSetInfoList& dictionary, const TKXReferInfo& refer, const std::string& names,
                           const std::string& prefix, TDialogs& boxes, QWidget* parent = nullptr);

// ---- the parts both expression dialogs are made of

// Titles dialog "输入表达式" at width x height in the fixed font of expression texts and
// makes its memo (the dialog's first widget).
QPlainTextEdit* MakeExprDialog(QDialog* dialog, int width, int height);
// The field list shows the fields an expression can read; several may be selected.
void ShowExprFields(TKXFieldListBox& fields);
// The output format box: editable, offering the usual formats, empty at first.
QComboBox* MakeExprFormatBox(QWidget* parent);
// The memo's text, then "!!!" and the output format when one is given.
std::string ExprWithFormat(const QPlainTextEdit& memo, const QComboBox& format);
// The part of text before the first "!!!" to the memo, the part after it to the format box
// (emptied when there is none).
void SetExprWithFormat(QPlainTextEdit& memo, QComboBox& format, const std::string& text);
// An expression file: GBK text, lines ending in CR LF (and one after the last line).
void ReadExprFile(TFileEnv& files, QPlainTextEdit& memo, const std::string& path);
void SaveExprFile(TFileEnv& files, const QPlainTextEdit& memo, const std::string& path);
// The first of the fields selected, else the list's first field; False when the list is
// empty.
bool FirstChosenField(const TKXFieldListBox& fields, std::string& name);
// "引用信息(&R)": the references of table shown; the referring fields of the one chosen
// become the list's selection. False when none was chosen.
bool SelectReferFields(TKXDataSetInfo& table, TKXFieldListBox& fields, QWidget* parent);

// What the fields selected in an expression dialog's list allow, with the dialog's buttons
// enabled to match: "代码辅助(&A)" a single field with a code dictionary, "引用字段(&F)"
// fields that refer to a table, "引用值(&R)" fields that refer to a single field of it.
class TExprFieldChoice {
 public:
  TExprFieldChoice() = default;
  TExprFieldChoice(QPushButton* codeAssist, QPushButton* referValue, QPushButton* referField)
      : codeAssist_(codeAssist), referValue_(referValue), referField_(referField) {}
  // The fields selected (a ';' list) as dictionary knows them.
  void Choose(TKXDataSetInfoList& dictionary, const std::string& names);
  // Nothing chosen: the three buttons are disabled.
  void Clear();
  TCodeClass* CodeClass() const { return codeClass_; }
  bool HaveRefer() const { return haveRefer_; }
  const TKXReferInfo& Refer() const { return refer_; }

 private:
  QPushButton *codeAssist_ = nullptr, *referValue_ = nullptr, *referField_ = nullptr;
  TCodeClass* codeClass_ = nullptr;
  bool haveRefer_ = false;
  TKXReferInfo refer_;
};

}  // namespace gui
