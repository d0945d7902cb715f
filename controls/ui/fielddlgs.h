#pragma once
// Two small dialogs that write one value into one field of an edited record: the
// reference-value dialog ("引用字段选择", a row of the referenced table) and the date
// dialog ("日期字段选择", a date and, for date-times, a time; or clearing the field).

#include <QCalendarWidget>
#include <QDialog>
#include <QLineEdit>
#include <memory>
#include <string>

#include "controls/colorpalette.h"
#include "controls/editmask.h"
#include "controls/ui/grid.h"

class QHBoxLayout;
class QPushButton;
class TDataSet;
class TDialogs;
class TField;

// A single-line edit under an input mask (typing overwrites, literals are skipped).
// The field dialogs' button row: "确定(&O)" (the default button) and "取消(&C)" at the right.
struct TOkCancelRow {
  QHBoxLayout* Layout;
  QPushButton* Ok;
  QPushButton* Cancel;
};
TOkCancelRow MakeOkCancelRow();

class TMaskLineEdit : public QLineEdit {
 public:
  explicit TMaskLineEdit(const std::string& mask, QWidget* parent = nullptr);
  void SetMaskedText(const std::string& text);

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  TMaskEditor editor_;
};

// The rows of a dataset, one column per visible field, with the dataset's current row as
// the grid's current row.
class TDataRowsGrid : public TKXCustomGrid {
 public:
  TDataRowsGrid(TColorPalette& palette, QWidget* parent = nullptr);
  void SetDataSet(TDataSet* dataSet);
  TDataSet* DataSet() const { return dataSet_; }
  // Moves the dataset to the grid's row (1-based below the title row).
  void SyncRecord();

 protected:
  void DrawCell(TCanvas& canvas, int col, int row, const TRect& rect, TGridDrawState state) override;
  bool SelectCell(int col, int row) override;

 private:
  std::vector<TField*> Columns() const;
  TDataSet* dataSet_ = nullptr;
};

class TGetReferFieldDlg : public QDialog {
 public:
  explicit TGetReferFieldDlg(QWidget* parent = nullptr);
  ~TGetReferFieldDlg() override;

  void SetField(TField& field) { field_ = &field; }
  // Opens the referenced table through its dictionary description, ordered by its keys.
  void SetReferTable(const std::string& tableName);
  // Shows a dataset the caller owns (tests).
  void SetReferDataSet(TDataSet* dataSet);
  std::string ReferFieldName;
  TDataRowsGrid& KXDBGrid1() { return *grid_; }
  TDataSet* ReferDataSet() const { return dataSet_; }

  // OK: copies the referenced field of the current row into the field. Without a current
  // row (an empty table) nothing changes. Errors (a missing field, a dataset that cannot be
  // edited) propagate.
  void OKBtnClick();

 private:
  TColorPalette palette_;
  TDataRowsGrid* grid_;
  TField* field_ = nullptr;
  std::string tableName_;
  std::unique_ptr<TDataSet> owned_;
  TDataSet* dataSet_ = nullptr;
};

// The date is chosen on the calendar or typed: digits typed on the calendar go into the
// date edit under the date cells' mask ("9999-99-99"), starting a new date; the calendar
// follows the edit whenever its text reads as a date, and keeps the last one while it does
// not. Return on the calendar is OK, as on the rest of the dialog.
class TGetDateFieldDlg : public QDialog {
 public:
  // A refused date or time is said through boxes (not owned).
  explicit TGetDateFieldDlg(TDialogs& boxes, QWidget* parent = nullptr);

  void SetField(TField& field) { field_ = &field; }
  bool WithTime = false;

  // Loads the field into the calendar, the date edit and the time (what showing does).
  void LoadField();
  // OK: stores the date of the date edit (read as a date cell reads it) and the checked
  // time; false when the date ("日期输入格式错误！") or the time ("时间输入格式错误！") was
  // refused, and the dialog stays open.
  bool OKBtnClick();
  // "清空(&K)": stores null and closes.
  void ClearBtnClick();

  QCalendarWidget& MonthCalendar1() { return *calendar_; }
  TMaskLineEdit& MaskEdit1() { return *time_; }

 protected:
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  // Puts a day of the calendar into the date edit.
  void ShowDateText(const QDate& date);
  // The calendar follows a date edit text that reads as a date.
  void FollowDateText();

  TDialogs& boxes_;
  TField* field_ = nullptr;
  QCalendarWidget* calendar_;
  QWidget* days_;
  TMaskLineEdit* date_;
  TMaskLineEdit* time_;
  QPushButton* ok_;
  bool following_ = false;
};
