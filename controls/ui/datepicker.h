#pragma once
// The data-aware date (or time) picker: a text with a drop-down month calendar, an
// optional check box meaning "no date", and the picker's own reading of typed dates.

#include <QWidget>
#include <functional>
#include <string>

#include "base/datetime.h"
#include "base/exception.h"
#include "controls/datereader.h"
#include "controls/fielddatalink.h"

class QCalendarWidget;
class QCheckBox;
class QLineEdit;
class QToolButton;

// Keeps a month calendar to the days the program's dates hold (0001-01-01 to 9999-12-31)
// and without a typing box of its own, which shows and picks days made up of the digits
// typed so far ("2011/-2147483648/0", then a day of the year -4714).
void KeepToProgramDays(QCalendarWidget& calendar);

class EDateTimeError : public Exception {
 public:
  using Exception::Exception;
};

class TDbDateTimePicker : public QWidget {
 public:
  enum class TDateMode { dmComboBox, dmUpDown };
  enum class TKind { dtkDate, dtkTime };
  enum class TDateFormat { dfShort, dfLong };
  // Which edge of the picker the drop-down calendar lines up with.
  enum class TCalAlignment { dtaLeft, dtaRight };

  explicit TDbDateTimePicker(QWidget* parent = nullptr);
  ~TDbDateTimePicker() override;

  TDataSource* Datasource() const { return link_.DataSource(); }
  void SetDatasource(TDataSource* source) { link_.SetDataSource(source); }
  const std::string& DataField() const { return link_.FieldName(); }
  void SetDataField(const std::string& name) { link_.SetFieldName(name); }
  void SetReadOnlyLink(bool v) { link_.SetReadOnly(v); }
  bool ReadOnlyLink() const { return link_.ReadOnly(); }
  TKXFieldDataLink& DataLink() { return link_; }

  TDateTime DateTime() const { return value_; }
  TDateTime Date() const { return DateOf(value_); }
  TDateTime Time() const { return TimeOf(value_); }
  // Raise EDateTimeError for a date beyond MaxDate or before MinDate, and for zero without
  // the check box; the previous value is kept.
  void SetDate(TDateTime value);
  void SetTime(TDateTime value);
  bool Checked() const { return checked_; }
  void SetChecked(bool v);
  bool ShowCheckbox() const { return showCheckbox_; }
  void SetShowCheckbox(bool v);
  TDateTime MaxDate() const { return maxDate_; }
  TDateTime MinDate() const { return minDate_; }
  void SetMaxDate(TDateTime v);
  void SetMinDate(TDateTime v);
  TDateMode DateMode() const { return dateMode_; }
  void SetDateMode(TDateMode v);
  TKind Kind() const { return kind_; }
  void SetKind(TKind v);
  TDateFormat DateFormat = TDateFormat::dfShort;
  TCalAlignment CalAlignment = TCalAlignment::dtaLeft;
  bool ParseInput = false;
  // The drop-down calendar's colours; a change reaches an open calendar at once.
  TDbDateTimeColors CalColors;

  // Typed text: the handler may give the date (allow false refuses the text).
  std::function<void(TDbDateTimePicker&, const std::string& text, TDateTime& value, bool& allow)> OnUserInput;
  std::function<void()> OnChange;
  // Reads a typed text as the picker does; true when accepted (the field is then set).
  bool UserString(const std::string& text);
  // A date chosen on the calendar (as the control's change notice).
  void DateChosen(TDateTime value);
  // Leaving writes the record; an error keeps the focus and is shown.
  bool ExitPicker();
  // The up-down buttons (and the Up and Down keys with them): the element under the
  // caret steps by delta.
  void Step(int delta);

  QLineEdit& Edit() { return *edit_; }
  QCheckBox& CheckBox() { return *check_; }
  QToolButton& UpButton() { return *up_; }
  QToolButton& DownButton() { return *down_; }
  // The calendar while it is dropped down (null otherwise).
  QCalendarWidget* Calendar() const { return calendar_; }
  // Opens the calendar without waiting for it: CloseUp closes it again.
  void DropDownNoWait();
  void CloseUp();

 protected:
  void focusOutEvent(QFocusEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void Show();
  void DataChange();
  void CheckRange(TDateTime v) const;
  void StoreValue(TDateTime v);
  std::string FormatText(TDateTime v) const;
  void DropDown();
  QCalendarWidget* MakeCalendar();
  void ApplyColor(TDbDateTimeColors::TIndex index);
  void MarkTrailingDays();
  void UpdateButtons();
  const std::string& DateFormatText() const;

  TKXFieldDataLink link_;
  TDateMode dateMode_ = TDateMode::dmComboBox;
  TKind kind_ = TKind::dtkDate;
  TDateTime value_;
  bool checked_ = true, showCheckbox_ = false;
  TDateTime maxDate_ = 0, minDate_ = 0;
  QCheckBox* check_;
  QLineEdit* edit_;
  QToolButton* button_;
  QToolButton* up_;
  QToolButton* down_;
  QCalendarWidget* calendar_ = nullptr;
  QWidget* popup_ = nullptr;
  bool loading_ = false;
};
