#pragma once
// The small dialogs that set how the grid over a node shows and treats its data: the
// visible fields, the locked fields, the carry-over of values into new records (on a grid
// with check boxes), a column's width, the user's own fixed filters, a new index, the
// index to sort by and the text of the current record. Input errors are shown and leave
// the dialog open.

#include <QDialog>
#include <QListWidget>
#include <QTableWidget>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QToolButton;
class QTreeWidget;
class TClientDS;
class TDataSet;
class TKXDataSetInfo;
class TKXEditDataSetInfo;
class TKXIndexInfoComboBox;
class TExprAssistorUI;
class TCustomExpression;
class TDialogs;

namespace gui {

class TGridDialogs;

// "设置可显示字段": which fields of a dataset are visible.
class TDBFldViewDlg : public QDialog {
 public:
  explicit TDBFldViewDlg(QWidget* parent = nullptr);
  void SetDataSet(TDataSet* ds);
  QListWidget& CheckListBox1() const { return *list_; }
  void SelectAll();
  void Invert();
  // Applies the checks to the fields' visibility and closes.
  void Confirm();

 private:
  TDataSet* ds_ = nullptr;
  QListWidget* list_;
};

// "设置锁定字段": which fields are locked at the left (a ";" list of names).
class TDBFldLockDlg : public QDialog {
 public:
  explicit TDBFldLockDlg(QWidget* parent = nullptr);
  void SetDataSet(TDataSet* ds);
  void SetLockedFieldNames(const std::string& names);
  const std::string& LockedFieldNames() const { return names_; }
  QListWidget& CheckListBox1() const { return *list_; }
  void SelectAll();
  void Invert();
  void Confirm();

 private:
  TDataSet* ds_ = nullptr;
  std::string names_;
  QListWidget* list_;
};

// A table whose named columns hold check boxes, one per row.
class TCheckStringGrid : public QTableWidget {
 public:
  explicit TCheckStringGrid(QWidget* parent = nullptr);
  const std::string& ChecksCol() const { return checksCol_; }
  // The columns (numbers separated by blanks, commas or line breaks) that hold check
  // boxes. A text that names no column frees the boxes and keeps the old text.
  void SetChecksCol(const std::string& text);
  // The check box of a cell, made on first use.
  QCheckBox* GetCheckBox(int col, int row);
  bool Checked(int col, int row);
  void SetChecked(int col, int row, bool value);
  // A box of the current row changes and tells; a box of another row makes its cell current.
  void BoxClicked(int col, int row);
  std::function<void(int col, int row, bool checked)> OnCheckBoxClick;
  void AddRow();

 protected:
  void wheelEvent(QWheelEvent* e) override;

 private:
  void MakeBoxes(const std::vector<int>& cols);
  std::string checksCol_;
};

// "设置字段内容携带": which fields carry their value into a new record, and which count up
// by how much. "永久保存(&S)" stores the settings for every user (supervisor only).
class TDBFldCarryDlg : public QDialog {
 public:
  explicit TDBFldCarryDlg(QWidget* parent = nullptr);
  void SetClientDS(TClientDS* node);
  TCheckStringGrid& CheckStringGrid1() const { return *grid_; }
  void SelectAll();
  void Invert();
  // Applies the rows to the dataset's settings; with forAll also stores them for every
  // user. Raises on a bad step or a refused store (the dialog stays).
  void Apply(bool forAll);
  QPushButton& SaveButton() const { return *save_; }

 private:
  TClientDS* node_ = nullptr;
  std::vector<std::string> fields_;
  TCheckStringGrid* grid_;
  QPushButton* save_;
};

// "列宽".
class TForm_SetColumnWidth : public QDialog {
 public:
  explicit TForm_SetColumnWidth(QWidget* parent = nullptr);
  QSpinBox& SpinEdit1() const { return *spin_; }
  QLabel& LabelMemo() const { return *memo_; }

 private:
  QSpinBox* spin_;
  QLabel* memo_;
};

// "设置固定过滤器": the user's own filters of a node.
class TCustomLocalFilterForm : public QDialog {
 public:
  // dialogs (not owned) opens the expression dialog; boxes (not owned) asks before deleting.
  TCustomLocalFilterForm(TGridDialogs& dialogs, TDialogs& boxes, QWidget* parent = nullptr);
  void SetClientDS(TClientDS* node);
  QTreeWidget& ListView1() const { return *list_; }
  QLineEdit& Edit1() const { return *name_; }
  QPlainTextEdit& Memo1() const { return *memo_; }
  // "添加(&A)"; raises on an input error.
  void Add();
  // A double click: the row into the name and the memo.
  void TakeRow(int row);
  // "删除(&D)" and "清除所有(&C)" after asking.
  void DeleteSelected();
  void ClearAll();
  // "参数辅助": the assistor settings of the selected row's constants.
  void AssistSelected();
  // "...": the expression dialog on the memo's text.
  void EditExpression();
  // Opens the assistor settings (the settings form when empty; tests replace it).
  std::function<void(TCustomExpression& expr)> OpenAssistorSettings;

 private:
  void Fill();
  TGridDialogs& dialogs_;
  TDialogs& boxes_;
  TClientDS* node_ = nullptr;
  QTreeWidget* list_;
  QLineEdit* name_;
  QPlainTextEdit* memo_;
};

// A list of the fields of an editable table description whose types pass a filter.
class TKXEditInfoFieldListBox : public QListWidget {
 public:
  explicit TKXEditInfoFieldListBox(QWidget* parent = nullptr);
  void SetEditDataSetInfo(TKXEditDataSetInfo* info);
  void SetFieldTypeFilter(const std::set<int>& types);
  // The field name of item index; empty out of range.
  std::string GetFieldName(int index) const;
  std::function<void()> OnClickItem;

 private:
  void Refill();
  TKXEditDataSetInfo* info_ = nullptr;
  std::set<int> types_;
};

// "建立索引": a new index of an editable table description.
class TGetIndexInfoDlg : public QDialog {
 public:
  explicit TGetIndexInfoDlg(QWidget* parent = nullptr);
  void SetEditDataSetInfo(TKXEditDataSetInfo* info);
  TKXEditInfoFieldListBox& FromFieldList() const { return *from_; }
  TKXEditInfoFieldListBox& IndexFieldList() const { return *to_; }
  QLineEdit& IndexNameEdit() const { return *name_; }
  QCheckBox& UniqueCheckBox() const { return *unique_; }
  QCheckBox& DescendingCheckBox() const { return *desc_; }
  void MoveTo();
  void MoveBack();
  // "确定(&O)": adds the index to the description and closes; raises on an input error.
  void Confirm();

 private:
  void UpdateButtons();
  TKXEditDataSetInfo* info_ = nullptr;
  TKXEditInfoFieldListBox *from_, *to_;
  QLineEdit* name_;
  QCheckBox *unique_, *desc_;
  QToolButton *toBtn_, *removeBtn_;
};

// "选择索引".
class TSetIndexDlg : public QDialog {
 public:
  // The message goes to boxes (not owned).
  explicit TSetIndexDlg(TDialogs& boxes, QWidget* parent = nullptr);
  void SetDataSetInfo(TKXDataSetInfo* info);
  TKXIndexInfoComboBox& IndexBox() const { return *box_; }
  // "确定(&O)": without a chosen index says "在列表中选择索引" and stays.
  bool Confirm();

 private:
  TDialogs& boxes_;
  TKXIndexInfoComboBox* box_;
};

// "当前记录信息".
class TViewFullDlg : public QDialog {
 public:
  explicit TViewFullDlg(QWidget* parent = nullptr);
  QPlainTextEdit& Memo1() const { return *memo_; }

 private:
  QPlainTextEdit* memo_;
};

}  // namespace gui
