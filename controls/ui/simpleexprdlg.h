#pragma once
// The simple form of the expression input: rows of a field, a comparison word and one or
// two values, joined with .AND. into a condition. One empty row always waits at the end;
// a row that gets content enables its delete button and brings the next empty row.
//
//   TSimpleExprDlg dlg(boxes);
//   dlg.SetClientDS(node);            // the fields offered are the node's own
//   dlg.SetConditions(rows);
//   switch (gui::ShowModal(dlg)) { case QDialog::Accepted: ...; case TSimpleExprDlg::SwitchBack: ... }

#include <QDialog>
#include <QFrame>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "expr/simplecond.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QScrollArea;
class QToolButton;
class TClientDS;
class TCodeClass;
class TDialogs;
class TKXFieldComboBox;

namespace gui {

class TSimpleExprDlg;

// One row: delete button, field list, comparison list, value one, value two.
class TExprFRM : public QFrame {
 public:
  explicit TExprFRM(QWidget* parent = nullptr);
  QToolButton& SpeedButton1() const { return *delete_; }
  TKXFieldComboBox& cbZiduan() const { return *field_; }
  QComboBox& cbExpr() const { return *word_; }
  QLineEdit& cbOption1() const { return *value1_; }
  QLineEdit& cbOption2() const { return *value2_; }

  TSimpleCondRow Row() const;
  // Selects the field by name and the word by its text and sets the values.
  void SetRow(const TSimpleCondRow& row);
  // The value type of the chosen field (none without one).
  TExprValueType FieldType() const;
  // The row's text; an incomplete row raises its message with the focus on the control
  // to fill in.
  std::string RowText() const;
  // Places the four controls at the columns' left edges and widths; the row becomes as
  // wide as value two's right edge.
  void ApplyColumns(const int left[4], const int width[4]);

  // The delete button went from disabled to enabled.
  std::function<void(TExprFRM*)> OnHasContent;
  // The delete button was clicked.
  std::function<void(TExprFRM*)> OnDeleteSelf;
  // A double click or a space in a value edit of a field with a code dictionary.
  std::function<void(TExprFRM*, QLineEdit*)> OnPickCode;

 protected:
  void focusInEvent(QFocusEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void ContentChanged(const QString& text);
  void UpdateColour();
  QToolButton* delete_;
  TKXFieldComboBox* field_;
  QComboBox* word_;
  QLineEdit *value1_, *value2_;
};

// The rows of a simple dialog in screen order and the columns they share.
class TCM {
 public:
  static constexpr int kFirstTop = 22, kRowStep = 26;
  explicit TCM(TSimpleExprDlg* owner);
  int Count() const { return static_cast<int>(rows_.size()); }
  // Raises "出错:得到表达式的范围越界!" for an index outside the list.
  TExprFRM* Row(int index) const;
  int Offset() const { return offset_; }
  TExprFRM* AddRow();
  // Frees row index; the rows after it move up and are renamed.
  void DeleteRow(int index);
  // Frees every row and starts again with one empty row.
  void Clear();
  // The expression of every row but the trailing empty one.
  std::string GetExpression() const;
  // The header labels' positions became the columns.
  void ApplyColumns();
  int ColumnLeft(int i) const { return left_[i]; }
  int ColumnWidth(int i) const { return width_[i]; }

 private:
  TSimpleExprDlg* owner_;
  std::vector<TExprFRM*> rows_;
  int offset_ = kFirstTop;
  int left_[4] = {}, width_[4] = {};
};

class TSimpleExprDlg : public QDialog {
 public:
  // The modal result of "切换到复杂型".
  static constexpr int SwitchBack = 6;
  // The code picker shows its refusals through boxes (not owned).
  explicit TSimpleExprDlg(TDialogs& boxes, QWidget* parent = nullptr);
  ~TSimpleExprDlg() override;

  void SetClientDS(TClientDS* node);
  TClientDS* ClientDS() const { return node_; }
  // Fills one row per condition (creating the row manager on the first call).
  void SetConditions(const std::vector<TSimpleCondRow>& rows);
  // Condition lines: field "###!" word "###!!" value one "###!!!" value two.
  void SetConditionLines(const std::vector<std::string>& lines);
  // The built expression; an incomplete row raises its message.
  std::string GetExpression() const;
  TCM& Manager();

  // The buttons.
  bool Confirm();
  bool SwitchToFull();
  void ClearAll();
  // Posted by a row's delete button: the row is freed after its own event has ended.
  void RequestDelete(TExprFRM* row);
  // The code picker on a value edit of a row whose field has a code dictionary; True
  // when a picker was shown.
  bool PickCode(TExprFRM* row, QLineEdit* edit);

  QWidget& Panel1() const { return *header_; }
  QLabel& HeaderLabel(int i) const { return *labels_[i]; }
  QWidget& RowArea() const { return *area_; }
  // Resizes header label i to width (as a drag in the header does) and applies it.
  void ResizeColumn(int i, int width);

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  friend class TCM;
  void LayoutHeader();
  TDialogs& boxes_;
  TClientDS* node_ = nullptr;
  std::unique_ptr<TCM> cm_;
  QScrollArea* scroll_;
  QWidget* area_;
  QWidget* header_;
  QLabel* labels_[4];
  int dragging_ = -1;
};

}  // namespace gui
