/*
 * A date or time picker bound to a database field through link_: a line edit, an optional check
 * box and a drop-down calendar work on one stored value. value_ holds the date and time, checked_
 * tells whether there is a value at all, and Show redraws the child widgets from the two. A change
 * by the user is stored only when link_.Edit agrees, and OnUpdateData later writes value_ to the
 * field or clears it. Leaving the edit first takes over the typed text and then updates the
 * record.
 */
#include "controls/datepicker.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QDate>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QWidgetAction>
#include <cmath>

#include "controls/datereader.h"
#include "gui/application.h"

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string ShortDate(TDateTime v) { return FormatEraDateTime(FormatSettings().ShortDateFormat, v); }
}  // namespace

TDbDateTimePicker::TDbDateTimePicker(QWidget* parent) : QWidget(parent), value_(Now()) {
  resize(186, 24);
  check_ = new QCheckBox;
  edit_ = new QLineEdit;
  button_ = new QToolButton;
  button_->setArrowType(Qt::DownArrow);
  button_->setFocusPolicy(Qt::NoFocus);
  // The child widgets are created without a parent; adding them to this layout makes the picker
  // their parent, and so their owner.
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(1);
  layout->addWidget(check_);
  layout->addWidget(edit_, 1);
  layout->addWidget(button_);
  check_->setVisible(false);
  check_->setChecked(true);
  // Focus given to the picker goes to the edit, which is why the event filter watches the edit for
  // keys and for loss of focus.
  setFocusProxy(edit_);
  edit_->installEventFilter(this);
  link_.OnDataChange = [this] { DataChange(); };
  // An unchecked picker stands for a null field, so it clears the field instead of writing the
  // value_ it still remembers.
  link_.OnUpdateData = [this] {
    TField* f = link_.Field();
    if (!f) return;
    if (checked_)
      f->SetAsDateTime(value_);
    else
      f->Clear();
  };
  connect(button_, &QToolButton::clicked, this, [this] { DropDown(); });
  connect(check_, &QCheckBox::clicked, this, [this](bool on) {
    if (loading_) return;
    if (!link_.Edit()) {
      link_.Reset();
      return;
    }
    link_.MarkModified();
    SetChecked(on);
    if (OnChange) OnChange();
  });
  connect(edit_, &QLineEdit::editingFinished, this, [this] {
    // Only typing sets the modified flag. Clearing it before the text is read keeps the same text
    // from being read twice, since leaving the edit passes through both eventFilter and this
    // handler.
    if (loading_ || !edit_->isModified()) return;
    edit_->setModified(false);
    if (!UserString(edit_->text().toStdString())) Show();
  });
  Show();
}

TDbDateTimePicker::~TDbDateTimePicker() {
  // The callback is removed first so that detaching the data source cannot call DataChange on a
  // picker being destroyed.
  link_.OnDataChange = nullptr;
  link_.SetDataSource(nullptr);
}

std::string TDbDateTimePicker::FormatText(TDateTime v) const {
  if (Kind == TKind::dtkTime) return FormatDateTime(FormatSettings().LongTimeFormat, v);
  return FormatEraDateTime(DateFormat == TDateFormat::dfLong ? FormatSettings().LongDateFormat
                                                             : FormatSettings().ShortDateFormat,
                           v);
}

void TDbDateTimePicker::Show() {
  loading_ = true;
  check_->setVisible(showCheckbox_);
  check_->setChecked(checked_);
  // The text appears exactly when checked_ is set; a null field therefore shows blank with or
  // without the check box.
  edit_->setText(checked_ || !showCheckbox_ ? (checked_ ? Q(FormatText(value_)) : QString()) : QString());
  edit_->setModified(false);
  loading_ = false;
}

// A limit of 0 means no limit. Only whole days are compared, so with a maximum of 45000 the value
// 45000.9 still passes.
void TDbDateTimePicker::CheckRange(TDateTime v) const {
  if (maxDate_ != 0 && std::trunc(v) > std::trunc(maxDate_))
    throw EDateTimeError("Date exceeds maximum of " + ShortDate(maxDate_));
  if (minDate_ != 0 && std::trunc(v) < std::trunc(minDate_))
    throw EDateTimeError("Date is less than minimum of " + ShortDate(minDate_));
}

void TDbDateTimePicker::StoreValue(TDateTime v) {
  // Zero stands for no date: it unchecks the picker and leaves value_ as it was, which is possible
  // only while the check box is in use.
  if (v == 0) {
    if (!showCheckbox_) throw EDateTimeError("You must be in ShowCheckbox mode to set to this date");
    SetChecked(false);
    return;
  }
  try {
    CheckRange(v);
  } catch (...) {
    // The edit goes back to the stored value before the error reaches the caller.
    Show();
    throw;
  }
  value_ = v;
  Show();
}

void TDbDateTimePicker::SetDate(TDateTime value) {
  if (std::trunc(value) == std::trunc(value_)) return;
  // The old time of day is kept: with 45000.75 stored, the date 45010 gives 45010.75.
  TDateTime v = std::trunc(value) + TimeOf(value_);
  // Without this, the old time would be added to 0 and StoreValue would not see the zero that
  // means no date.
  if (value == 0) v = 0;
  StoreValue(v);
}

void TDbDateTimePicker::SetTime(TDateTime value) {
  if (TimeOf(value) == TimeOf(value_)) return;
  TDateTime v = std::trunc(value_) + TimeOf(value);
  // An exact 0 means no date here too; midnight has to come with a day part, as in 45000.0.
  if (value == 0) v = 0;
  StoreValue(v);
}

void TDbDateTimePicker::SetChecked(bool v) {
  checked_ = v;
  Show();
}

void TDbDateTimePicker::SetShowCheckbox(bool v) {
  showCheckbox_ = v;
  Show();
}

void TDbDateTimePicker::SetMaxDate(TDateTime v) {
  // The two limits are compared with their times included, unlike in CheckRange. The present value
  // is not checked again, so it may lie outside a new limit.
  if (v != 0 && minDate_ != 0 && v < minDate_) throw EDateTimeError("Date is less than minimum of " + ShortDate(minDate_));
  maxDate_ = v;
}

void TDbDateTimePicker::SetMinDate(TDateTime v) {
  if (v != 0 && maxDate_ != 0 && v > maxDate_) throw EDateTimeError("Date is less than minimum of " + ShortDate(maxDate_));
  minDate_ = v;
}

void TDbDateTimePicker::DataChange() {
  TField* f = link_.Field();
  if (!f || f->IsNull()) {
    checked_ = false;
    Show();
    return;
  }
  try {
    value_ = f->AsDateTime();
  } catch (const std::exception&) {
  }
  checked_ = true;
  Show();
}

void TDbDateTimePicker::DateChosen(TDateTime value) {
  if (!link_.Edit()) {
    link_.Reset();
    return;
  }
  link_.MarkModified();
  if (Kind == TKind::dtkTime)
    SetTime(value);
  else
    SetDate(value);
  // SetDate and SetTime return early when nothing differs. Choosing the remembered day in a blank
  // picker would otherwise leave it blank, so the check is set here. A value out of range throws
  // before this point, and OnChange is not called.
  checked_ = true;
  Show();
  if (OnChange) OnChange();
}

// False tells the caller to redraw the stored value: parsing is off, the text is unreadable or
// refused, or the date is out of range. When the link cannot be edited, the text is dropped by the
// Show at the end and the answer is true.
bool TDbDateTimePicker::UserString(const std::string& text) {
  if (!ParseInput) return false;
  TDateTime value = 0;
  bool allow = true;
  if (OnUserInput) {
    // The handler replaces the built-in reading altogether; allow starts as true, so it must clear
    // it to refuse the text.
    OnUserInput(*this, text, value, allow);
  } else {
    try {
      if (Kind == TKind::dtkTime) {
        // A typed time keeps the stored day, and a typed date below keeps the stored time.
        value = std::trunc(value_) + TimeOf(StrToTime(text));
      } else {
        const TFormatSettings& fs = FormatSettings();
        const std::string& format = DateFormat == TDateFormat::dfLong ? fs.LongDateFormat : fs.ShortDateFormat;
        value = ReadTypedDate(text, format, Now(), fs.TwoDigitYearCenturyWindow) + TimeOf(value_);
      }
    } catch (const std::exception&) {
      allow = false;  // an unreadable text only leaves the previous value
    }
  }
  if (!allow) return false;
  if (link_.Edit() && link_.Field()) {
    try {
      // The range check and the write to the field come before value_ changes, so a failure in
      // either leaves the picker's own value intact.
      CheckRange(value);
      link_.Field()->SetAsDateTime(value);
      value_ = value;
      checked_ = true;
      link_.MarkModified();
    } catch (const std::exception&) {
      return false;
    }
  }
  Show();
  return true;
}

void TDbDateTimePicker::DropDown() {
  if (Kind == TKind::dtkTime) return;
  // The menu lives on the stack and exec returns only once it is closed, so the lambda may capture
  // by reference. The action owns the calendar and the menu owns the action.
  QMenu menu(this);
  auto* action = new QWidgetAction(&menu);
  auto* cal = new QCalendarWidget;
  int y, m, d;
  DecodeDate(value_, y, m, d);
  cal->setSelectedDate(QDate(y, m, d));
  action->setDefaultWidget(cal);
  menu.addAction(action);
  connect(cal, &QCalendarWidget::clicked, &menu, [&](const QDate& date) {
    // Errors are shown here because an exception must not leave a slot through Qt's event loop.
    try {
      DateChosen(EncodeDate(date.year(), date.month(), date.day()));
    } catch (const std::exception& e) {
      TApplication::ShowException(e);
    }
    menu.close();
  });
  menu.exec(mapToGlobal(QPoint(0, height())));
  Show();
}

// A failed update shows its message, takes the focus back to the edit and answers false.
bool TDbDateTimePicker::ExitPicker() {
  try {
    link_.UpdateRecord();
    return true;
  } catch (const std::exception& e) {
    TApplication::ShowException(e);
    edit_->setFocus();
    return false;
  }
}

void TDbDateTimePicker::focusOutEvent(QFocusEvent* e) {
  QWidget::focusOutEvent(e);
  ExitPicker();
}

bool TDbDateTimePicker::eventFilter(QObject* watched, QEvent* e) {
  if (watched == edit_ && e->type() == QEvent::FocusOut && !loading_) {
    // Typed text must reach value_ before ExitPicker updates the record, or the record would get
    // the previous date.
    if (edit_->isModified()) {
      edit_->setModified(false);
      if (!UserString(edit_->text().toStdString())) Show();
    }
    ExitPicker();
  }
  if (watched == edit_ && e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    // Keys without text, such as the arrows, and control characters below 32 go on to the edit.
    const bool printable = !k->text().isEmpty() && k->text()[0].unicode() >= 32;
    // Returning true swallows the key. The link is asked to enter edit mode only when parsing is
    // on.
    if (printable && (!ParseInput || !link_.Edit())) return true;  // typing only with parsing on
  }
  return QWidget::eventFilter(watched, e);
}
