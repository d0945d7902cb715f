/*
 * Lets a user view and change one date or time bound to a data field, by typing, by stepping with
 * arrows or by picking a day on a drop-down calendar. value_ holds the date and checked_ tells
 * whether there is one; Show turns the two into the text and the check box. Data comes in through
 * the link's OnDataChange and goes out through OnUpdateData once ExitPicker asks for the record to
 * be updated. A user's change is stored after link_.Edit() has agreed to it. SetDate and SetTime
 * pass through StoreValue, which applies the limits before value_ changes.
 */
#include "controls/ui/datepicker.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QDate>
#include <QEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTextCharFormat>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <cmath>

#include "base/scopeguard.h"
#include "gui/application.h"
#include "gui/qtcanvas.h"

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
  // The up-down buttons, one above the other, in place of the drop-down button.
  auto* spin = new QWidget;
  up_ = new QToolButton;
  down_ = new QToolButton;
  auto* spinLayout = new QVBoxLayout(spin);
  spinLayout->setContentsMargins(0, 0, 0, 0);
  spinLayout->setSpacing(0);
  for (QToolButton* b : {up_, down_}) {
    b->setArrowType(b == up_ ? Qt::UpArrow : Qt::DownArrow);
    b->setFocusPolicy(Qt::NoFocus);
    b->setAutoRepeat(true);
    // The ignored vertical size lets the layout split the picker's height between the two buttons
    // instead of growing the row to fit their size hints.
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Ignored);
    spinLayout->addWidget(b);
  }
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(1);
  layout->addWidget(check_);
  layout->addWidget(edit_, 1);
  layout->addWidget(button_);
  layout->addWidget(spin);
  connect(up_, &QToolButton::clicked, this, [this] { Step(1); });
  connect(down_, &QToolButton::clicked, this, [this] { Step(-1); });
  CalColors.OnChange = [this](TDbDateTimeColors::TIndex index, TColor) { ApplyColor(index); };
  UpdateButtons();
  check_->setVisible(false);
  check_->setChecked(true);
  setFocusProxy(edit_);
  // The edit is the focus proxy, so focus changes and keys arrive there; through the filter the
  // picker sees them before the edit does.
  edit_->installEventFilter(this);
  link_.OnDataChange = [this] { DataChange(); };
  // Called when the link wants the control's value: an unticked picker clears the field, while
  // value_ still keeps the last date.
  link_.OnUpdateData = [this] {
    TField* f = link_.Field();
    if (!f) return;
    if (checked_)
      f->SetAsDateTime(value_);
    else
      f->Clear();
  };
  connect(button_, &QToolButton::clicked, this, [this] { DropDown(); });
  // The signal comes after the box has toggled, so a refused edit resets the link to return to the
  // stored state. SetChecked leaves value_ alone, so ticking again brings back the former date.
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
    if (loading_ || !edit_->isModified()) return;
    // Return and loss of focus both end an edit. Clearing the flag before parsing keeps one text
    // from being read twice, since eventFilter tests the same flag.
    edit_->setModified(false);
    if (!UserString(edit_->text().toStdString())) Show();
  });
  Show();
}

TDbDateTimePicker::~TDbDateTimePicker() {
  // The children outlive this part of the picker: a focused edit that is destroyed ends its
  // editing, which must not reach the picker any more.
  QObject::disconnect(edit_, nullptr, this, nullptr);
  QObject::disconnect(check_, nullptr, this, nullptr);
  QObject::disconnect(button_, nullptr, this, nullptr);
  CalColors.OnChange = nullptr;
  if (popup_) {
    // Cut off before the deletion, so that the aboutToHide handler cannot run from it, schedule a
    // second deletion and call Show. The menu owns the action and the action owns the calendar, so
    // both go with it.
    QObject::disconnect(popup_, nullptr, this, nullptr);
    delete popup_;
    popup_ = nullptr;
    calendar_ = nullptr;
  }
  link_.OnDataChange = nullptr;
  link_.SetDataSource(nullptr);
}

const std::string& TDbDateTimePicker::DateFormatText() const {
  return DateFormat == TDateFormat::dfLong ? FormatSettings().LongDateFormat : FormatSettings().ShortDateFormat;
}

std::string TDbDateTimePicker::FormatText(TDateTime v) const {
  if (kind_ == TKind::dtkTime) return FormatDateTime(FormatSettings().LongTimeFormat, v);
  return FormatEraDateTime(DateFormatText(), v);
}

void TDbDateTimePicker::SetDateMode(TDateMode v) {
  dateMode_ = v;
  UpdateButtons();
}

void TDbDateTimePicker::SetKind(TKind v) {
  kind_ = v;
  UpdateButtons();
  Show();
}

// A time, like an up-down date, has the up-down buttons; a drop-down date the calendar's.
void TDbDateTimePicker::UpdateButtons() {
  const bool upDown = dateMode_ == TDateMode::dmUpDown || kind_ == TKind::dtkTime;
  button_->setVisible(!upDown);
  up_->parentWidget()->setVisible(upDown);
}

// Finds the group of digits at the caret, maps it to a date or time element by the order in the
// format, and passes the stepped value to DateChosen as if it had been picked. With no digits
// there, or the box shown and unticked, nothing happens.
void TDbDateTimePicker::Step(int delta) {
  if (showCheckbox_ && !checked_) return;
  const int run = DigitRunAt(edit_->text().toStdString(), edit_->cursorPosition());
  if (run < 0) return;
  TDateOrder order = TDateOrder::YMD;
  try {
    if (kind_ == TKind::dtkDate) order = AnalyseDateFormat(DateFormatText()).Order;
  } catch (const std::exception&) {
    // Dropped: a date format whose order cannot be read steps the elements in year,
    // month, day order; typed dates report that format's error themselves.
  }
  // Taken before the step because setting the new text moves the caret to the end. If "2024/10/5"
  // with the caret after "10" (offset 7) becomes "2024/9/5", offset 7 touches the day, so the loop
  // below goes back to 6, after the "9".
  const int caret = edit_->cursorPosition();
  try {
    DateChosen(StepDateTime(value_, ElementOfRun(run, order, kind_ == TKind::dtkTime), delta));
  } catch (const std::exception& e) {
    TApplication::ShowException(e);
  }
  // The caret stays in the element it stepped.
  int pos = caret;
  while (pos > 0 && DigitRunAt(edit_->text().toStdString(), pos) > run) --pos;
  edit_->setCursorPosition(std::min(pos, static_cast<int>(edit_->text().size())));
}

// Redraws the box and the text from checked_ and value_. loading_ is set meanwhile so that the
// handlers ignore the refresh, and the modified flag is cleared because this text was not typed.
void TDbDateTimePicker::Show() {
  loading_ = true;
  check_->setVisible(showCheckbox_);
  check_->setChecked(checked_);
  edit_->setText(checked_ || !showCheckbox_ ? (checked_ ? Q(FormatText(value_)) : QString()) : QString());
  edit_->setModified(false);
  loading_ = false;
}

// A limit of 0 means none. Whole days are compared, so a maximum of 45000 still accepts 45000.75,
// an evening on the last day.
void TDbDateTimePicker::CheckRange(TDateTime v) const {
  if (maxDate_ != 0 && std::trunc(v) > std::trunc(maxDate_))
    throw EDateTimeError("Date exceeds maximum of " + ShortDate(maxDate_));
  if (minDate_ != 0 && std::trunc(v) < std::trunc(minDate_))
    throw EDateTimeError("Date is less than minimum of " + ShortDate(minDate_));
}

// Zero stands for "no date": it unticks the box and keeps value_. Other values must pass
// CheckRange first, so an exception leaves value_ as it was.
void TDbDateTimePicker::StoreValue(TDateTime v) {
  if (v == 0) {
    if (!showCheckbox_) throw EDateTimeError("You must be in ShowCheckbox mode to set to this date");
    SetChecked(false);
    return;
  }
  {
    // If the range check throws, the text is redrawn from the old value while the exception goes
    // on to the caller.
    TScopeFail showOld([this] { Show(); });
    CheckRange(v);
  }
  value_ = v;
  Show();
}

// Replaces the day and keeps the time of day: 45010 given to a value of 45000.25 stores 45010.25.
// The same day returns at once, without a range check.
void TDbDateTimePicker::SetDate(TDateTime value) {
  if (std::trunc(value) == std::trunc(value_)) return;
  TDateTime v = std::trunc(value) + TimeOf(value_);
  // Adding the old time would turn zero into something like 0.25, which StoreValue would no longer
  // recognise as "no date".
  if (value == 0) v = 0;
  StoreValue(v);
}

void TDbDateTimePicker::SetTime(TDateTime value) {
  if (TimeOf(value) == TimeOf(value_)) return;
  TDateTime v = std::trunc(value_) + TimeOf(value);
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

// Checks the new limit against the other one, but not against the value already held; 0 removes
// the limit.
void TDbDateTimePicker::SetMaxDate(TDateTime v) {
  if (v != 0 && minDate_ != 0 && v < minDate_) throw EDateTimeError("Date is less than minimum of " + ShortDate(minDate_));
  maxDate_ = v;
}

void TDbDateTimePicker::SetMinDate(TDateTime v) {
  if (v != 0 && maxDate_ != 0 && v > maxDate_) throw EDateTimeError("Date is less than minimum of " + ShortDate(maxDate_));
  minDate_ = v;
}

void TDbDateTimePicker::DataChange() {
  TField* f = link_.Field();
  // An empty field leaves value_ in place, so the calendar still opens on the last date known.
  if (!f || f->IsNull()) {
    checked_ = false;
    Show();
    return;
  }
  try {
    value_ = f->AsDateTime();
  } catch (const std::exception&) {
    // A value that is no date shows as none, not as the date shown before.
    checked_ = false;
    Show();
    return;
  }
  checked_ = true;
  Show();
}

// The common way in for calendar picks and steps. Edit comes before the new value is stored,
// because entering edit state may reload value_ from the field. An exception from the limits skips
// the tick and OnChange and reaches the caller.
void TDbDateTimePicker::DateChosen(TDateTime value) {
  if (!link_.Edit()) {
    link_.Reset();
    return;
  }
  link_.MarkModified();
  if (kind_ == TKind::dtkTime)
    SetTime(value);
  else
    SetDate(value);
  // Needed even when SetDate did nothing: picking the very day that value_ still holds in an empty
  // picker must tick it.
  checked_ = true;
  Show();
  if (OnChange) OnChange();
}

// With ParseInput off every text is refused. Otherwise OnUserInput, if set, replaces the built-in
// reading completely. On false the callers use Show to put the previous text back.
bool TDbDateTimePicker::UserString(const std::string& text) {
  if (!ParseInput) return false;
  TDateTime value = 0;
  bool allow = true;
  if (OnUserInput) {
    OnUserInput(*this, text, value, allow);
  } else {
    try {
      if (kind_ == TKind::dtkTime) {
        value = std::trunc(value_) + TimeOf(StrToTime(text));
      } else {
        const TFormatSettings& fs = FormatSettings();
        const std::string& format = DateFormat == TDateFormat::dfLong ? fs.LongDateFormat : fs.ShortDateFormat;
        // A typed date keeps the time of day already held, just as a typed time above keeps the
        // day.
        value = ReadTypedDate(text, format, Now(), fs.TwoDigitYearCenturyWindow) + TimeOf(value_);
      }
    } catch (const std::exception&) {
      allow = false;  // an unreadable text only leaves the previous value
    }
  }
  if (!allow) return false;
  if (link_.Edit() && link_.Field()) {
    try {
      // Checked before the field is written, so a date beyond the limits changes neither the field
      // nor value_.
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

void KeepToProgramDays(QCalendarWidget& calendar) {
  calendar.setDateRange(QDate(1, 1, 1), QDate(9999, 12, 31));
  calendar.setDateEditEnabled(false);
}

QCalendarWidget* TDbDateTimePicker::MakeCalendar() {
  auto* cal = new QCalendarWidget;
  KeepToProgramDays(*cal);
  int y, m, d;
  DecodeDate(value_, y, m, d);
  cal->setSelectedDate(QDate(y, m, d));
  // Must be set before the loop: ApplyColor and MarkTrailingDays return at once while calendar_ is
  // null.
  calendar_ = cal;
  for (int i = 0; i < TDbDateTimeColors::Count; ++i) ApplyColor(static_cast<TDbDateTimeColors::TIndex>(i));
  connect(cal, &QCalendarWidget::currentPageChanged, this, [this] { MarkTrailingDays(); });
  return cal;
}

// Gives one colour to the open calendar: the background around the days and within the
// month, the day texts, the title strip (the navigation bar draws in the highlight roles)
// and the days of the months before and after.
void TDbDateTimePicker::ApplyColor(TDbDateTimeColors::TIndex index) {
  if (!calendar_) return;
  const QColor color = gui::ToQColor(CalColors.Get(index));
  QPalette pal = calendar_->palette();
  // This is the object name Qt itself gives the navigation bar. If the lookup fails, the title
  // colours are skipped.
  QWidget* title = calendar_->findChild<QWidget*>("qt_calendar_navigationbar");
  switch (index) {
    case TDbDateTimeColors::BackColor:
      pal.setColor(QPalette::Window, color);
      calendar_->setPalette(pal);
      break;
    case TDbDateTimeColors::MonthBackColor:
      pal.setColor(QPalette::Base, color);
      pal.setColor(QPalette::AlternateBase, color);
      calendar_->setPalette(pal);
      break;
    case TDbDateTimeColors::TextColor: {
      pal.setColor(QPalette::Text, color);
      pal.setColor(QPalette::WindowText, color);
      calendar_->setPalette(pal);
      QTextCharFormat f;
      f.setForeground(color);
      // Set for all seven days, which also replaces the red that Qt gives weekends by default.
      for (int day = Qt::Monday; day <= Qt::Sunday; ++day) calendar_->setWeekdayTextFormat(Qt::DayOfWeek(day), f);
      MarkTrailingDays();
      break;
    }
    case TDbDateTimeColors::TitleBackColor:
    case TDbDateTimeColors::TitleTextColor:
      if (title) {
        QPalette tp = title->palette();
        tp.setColor(index == TDbDateTimeColors::TitleBackColor ? QPalette::Highlight : QPalette::HighlightedText, color);
        if (index == TDbDateTimeColors::TitleTextColor) {
          tp.setColor(QPalette::ButtonText, color);
          tp.setColor(QPalette::WindowText, color);
        }
        title->setPalette(tp);
        for (QWidget* child : title->findChildren<QWidget*>()) child->setPalette(tp);
      }
      break;
    case TDbDateTimeColors::TrailingTextColor:
      MarkTrailingDays();
      break;
  }
}

// The days of the neighbouring months that the page shows take the trailing colour.
void TDbDateTimePicker::MarkTrailingDays() {
  if (!calendar_) return;
  // A null date clears the formats of all dates; otherwise days coloured for the previous page
  // would stay coloured within their own month.
  calendar_->setDateTextFormat(QDate(), QTextCharFormat());
  QTextCharFormat f;
  f.setForeground(gui::ToQColor(CalColors.Get(TDbDateTimeColors::TrailingTextColor)));
  const QDate first(calendar_->yearShown(), calendar_->monthShown(), 1);
  // The page has 6 rows of 7, or 42 cells, and the shortest month fills 28, so at most 14 cells
  // belong to neighbours. For March, i = 1 marks the last day of February and 1 April, and i = 14
  // ends at 14 April.
  for (int i = 1; i <= 14; ++i) {
    calendar_->setDateTextFormat(first.addDays(-i), f);
    calendar_->setDateTextFormat(first.addMonths(1).addDays(i - 1), f);
  }
}

// popup_ doubles as the "open" flag, so a second call while the calendar is down does nothing.
void TDbDateTimePicker::DropDownNoWait() {
  if (kind_ == TKind::dtkTime || popup_) return;
  auto* menu = new QMenu(this);
  auto* action = new QWidgetAction(menu);
  action->setDefaultWidget(MakeCalendar());
  menu->addAction(action);
  popup_ = menu;
  connect(calendar_, &QCalendarWidget::clicked, menu, [this, menu](const QDate& date) {
    try {
      DateChosen(EncodeDate(date.year(), date.month(), date.day()));
    } catch (const std::exception& e) {
      TApplication::ShowException(e);
    }
    menu->close();
  });
  connect(menu, &QMenu::aboutToHide, this, [this, menu] {
    // The pointers are cleared first so that the picker counts as closed. The menu is still inside
    // its own hide code here, hence the deferred deletion.
    if (popup_ != menu) return;
    popup_ = nullptr;
    calendar_ = nullptr;
    menu->deleteLater();
    Show();
  });
  // Under the picker, its left edge on the picker's left, or its right edge on the
  // picker's right.
  QPoint at = mapToGlobal(QPoint(0, height()));
  // For a picker 186 wide and a menu 250 wide this moves the menu 64 pixels to the left, so the
  // right edges meet.
  if (CalAlignment == TCalAlignment::dtaRight) at.rx() += width() - menu->sizeHint().width();
  menu->popup(at);
}

void TDbDateTimePicker::CloseUp() {
  if (popup_) static_cast<QMenu*>(popup_)->close();
}

// Waits in a nested event loop until the menu hides, so button_'s click handler returns after the
// choice has been made.
void TDbDateTimePicker::DropDown() {
  if (kind_ == TKind::dtkTime || popup_) return;
  DropDownNoWait();
  if (auto* menu = static_cast<QMenu*>(popup_)) {
    QEventLoop loop;
    connect(menu, &QMenu::aboutToHide, &loop, &QEventLoop::quit);
    loop.exec();
  }
}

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
  // Typed text is read before ExitPicker, so the record update already carries the new date.
  if (watched == edit_ && e->type() == QEvent::FocusOut && !loading_) {
    if (edit_->isModified()) {
      edit_->setModified(false);
      if (!UserString(edit_->text().toStdString())) Show();
    }
    ExitPicker();
  }
  if (watched == edit_ && e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    if ((k->key() == Qt::Key_Up || k->key() == Qt::Key_Down) && up_->parentWidget()->isVisibleTo(this)) {
      Step(k->key() == Qt::Key_Up ? 1 : -1);
      return true;
    }
    // Characters below code 32, such as Backspace (8) and Enter (13), are not held back here. For
    // the others Edit runs before the edit sees the key, so a refused edit leaves the text
    // untouched.
    const bool printable = !k->text().isEmpty() && k->text()[0].unicode() >= 32;
    if (printable && (!ParseInput || !link_.Edit())) return true;  // typing only with parsing on
  }
  return QWidget::eventFilter(watched, e);
}
