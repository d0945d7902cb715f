/*
 * Gives a database field its value from a dialog: by copying a field of a record picked in a grid,
 * or by choosing a date with an optional time. The grid maps its row n to record n of the data set
 * and moves the data set along with the selection. In the date dialog the calendar and the masked
 * text follow each other, with a flag that stops the text from being rewritten while it is being
 * typed. Both dialogs need their target field set before OK, and they put its data set into edit
 * mode just before writing; posting the record is left to the caller.
 */
#include "controls/ui/fielddlgs.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDate>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/dialogs.h"
#include "controls/fieldedit.h"
#include "controls/ui/datepicker.h"
#include "controls/ui/dbedits.h"
#include "controls/ui/guarded.h"
#include "data/datautil.h"
#include "data/dictionary.h"
#include "db/dataset.h"
#include "gui/application.h"
#include "gui/dialogs.h"

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

// ---- TMaskLineEdit ----

TMaskLineEdit::TMaskLineEdit(const std::string& mask, QWidget* parent) : QLineEdit(parent), editor_(mask) {
  setText(Q(editor_.Text()));
  // The limit is the mask's length, so the widget does not cut off text that the mask editor
  // produces.
  setMaxLength(editor_.Mask().Length());
}

void TMaskLineEdit::SetMaskedText(const std::string& text) {
  editor_.SetText(text);
  setText(Q(editor_.Text()));
}

// Text and caret are copied from the widget into the mask editor, the key is applied there, and
// the result is copied back. The widget's own editing is bypassed for characters, Backspace and
// Delete, which would otherwise shift the mask's literals.
void TMaskLineEdit::keyPressEvent(QKeyEvent* e) {
  // Alt+letter belongs to the dialog's accelerators; AltGr (Ctrl+Alt) types through the mask.
  if (IsCommandCharacter(*e)) {
    e->ignore();
    return;
  }
  const QString t = e->text();
  const Qt::KeyboardModifiers m = e->modifiers();
  // Ctrl without Alt marks a command such as Ctrl+C, which goes to QLineEdit below; Ctrl with Alt
  // is AltGr and may produce a character.
  const bool ctrlCommand = (m & Qt::ControlModifier) && !(m & Qt::AltModifier);
  const bool printable = !t.isEmpty() && t[0].unicode() >= 32 && !ctrlCommand;
  const int key = e->key();
  if (!printable && key != Qt::Key_Backspace && key != Qt::Key_Delete) {
    QLineEdit::keyPressEvent(e);
    return;
  }
  // The widget's text can change without a key press, for example through setText, so the editor
  // is reloaded before every edit.
  editor_.SetText(text().toStdString());
  editor_.SetCaret(hasSelectedText() ? selectionStart() : cursorPosition());
  // Clearing the range changes the editor but not the widget, whose selection lasts until setText.
  // The later hasSelectedText test thus still sees it, and Backspace or Delete on a selection
  // removes just that range.
  if (hasSelectedText()) editor_.ClearRange(selectionStart(), selectionStart() + selectionLength());
  if (printable) {
    // Typing goes by whole code points, so a character that takes two UTF-16 units is offered to
    // the mask once. A refused character beeps and the rest are still tried.
    for (char32_t c : ToU32(t.toStdString()))
      if (!editor_.Type(c)) QApplication::beep();
  } else if (!hasSelectedText()) {
    if (key == Qt::Key_Backspace)
      editor_.Backspace();
    else
      editor_.Delete();
  }
  setText(Q(editor_.Text()));
  // setText moves the cursor to the end, so the caret has to be restored after it.
  setCursorPosition(editor_.Caret());
}

// ---- TDataRowsGrid ----

TDataRowsGrid::TDataRowsGrid(TColorPalette& palette, QWidget* parent) : TKXCustomGrid(palette, parent) {
  SetOptions(go::FixedVertLine | go::FixedHorzLine | go::VertLine | go::HorzLine | go::ColSizing | go::Tabs |
             go::RowSelect);
  SetFixedCols(0);
  SetColCount(1);
  SetRowCount(2);
  SetFixedRows(1);
}

// The visible fields in data set order, worked out anew on each call; grid column i shows element
// i. Without an open data set the list is empty.
std::vector<TField*> TDataRowsGrid::Columns() const {
  std::vector<TField*> out;
  if (!dataSet_ || !dataSet_->Active()) return out;
  for (const auto& f : dataSet_->Fields())
    if (f->Visible()) out.push_back(f.get());
  return out;
}

void TDataRowsGrid::SetDataSet(TDataSet* dataSet) {
  dataSet_ = dataSet;
  const std::vector<TField*> cols = Columns();
  SetColCount(std::max<int>(1, static_cast<int>(cols.size())));
  const int rows = dataSet_ && dataSet_->Active() ? std::max(dataSet_->RecordCount(), 0) : 0;
  // Row 0 holds the titles, so 5 records need 6 rows. An empty or closed data set still gets 2
  // rows, which leaves one blank row below the titles.
  SetRowCount(std::max(2, rows + 1));
  for (std::size_t i = 0; i < cols.size(); ++i)
    SetColWidths(static_cast<int>(i), std::clamp(cols[i]->DisplayWidth(), 4, 30) * 8 + 4);
  if (rows > 0) {
    const int recNo = dataSet_->RecNo();
    SetRow(recNo >= 1 ? recNo : 1);
  }
  update();
}

void TDataRowsGrid::SyncRecord() {
  if (!dataSet_ || !dataSet_->Active() || dataSet_->IsEmpty()) return;
  if (dataSet_->RecNo() != Row()) dataSet_->SetRecNo(Row());
}

// Selecting a row makes its record current. The title row and the blank row of an empty data set
// move nothing, yet the selection itself is never refused.
bool TDataRowsGrid::SelectCell(int, int row) {
  if (dataSet_ && dataSet_->Active() && !dataSet_->IsEmpty() && row >= 1 && row <= dataSet_->RecordCount())
    dataSet_->SetRecNo(row);
  return true;
}

void TDataRowsGrid::DrawCell(TCanvas& c, int col, int row, const TRect& r, TGridDrawState state) {
  const std::vector<TField*> cols = Columns();
  std::string text;
  if (col < static_cast<int>(cols.size())) {
    TField* f = cols[static_cast<std::size_t>(col)];
    if (row == 0) {
      text = f->DisplayLabel();
    } else if (dataSet_->RecordCount() >= row) {
      // Read the row's text without disturbing the dataset's position for long.
      const int keep = dataSet_->RecNo();
      if (keep != row) dataSet_->SetRecNo(row);
      text = f->DisplayText();
      if (keep != row && keep >= 1) dataSet_->SetRecNo(keep);
    }
  }
  // Fixed is tested before Selected, so a title cell keeps the button colours even if both states
  // are set.
  if (state & gd::Fixed) {
    c.Brush.Color = cl::BtnFace;
    c.Font.Color = cl::BtnText;
  } else if (state & gd::Selected) {
    c.Brush.Color = cl::Highlight;
    c.Font.Color = cl::HighlightText;
  } else {
    c.Brush.Color = cl::Window;
    c.Font.Color = cl::WindowText;
  }
  c.FillRect(r);
  c.TextRect(r, r.Left + 2, r.Top + 2, text);
}

TOkCancelRow MakeOkCancelRow() {
  TOkCancelRow row{new QHBoxLayout, new QPushButton("确定(&O)"), new QPushButton("取消(&C)")};
  row.Ok->setDefault(true);
  row.Layout->addStretch();
  row.Layout->addWidget(row.Ok);
  row.Layout->addWidget(row.Cancel);
  return row;
}

// ---- TGetReferFieldDlg ----

TGetReferFieldDlg::TGetReferFieldDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("引用字段选择");
  resize(388, 253);
  RegisterColors(palette_, StandardColorDefaults());
  grid_ = new TDataRowsGrid(palette_);
  const auto [buttons, ok, cancel] = MakeOkCancelRow();
  auto* main = new QVBoxLayout(this);
  main->addWidget(grid_, 1);
  main->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, [this] { Guarded([this] { OKBtnClick(); }); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  gui::CentreOnScreen(*this);
}

TGetReferFieldDlg::~TGetReferFieldDlg() {
  // The grid is a child widget, destroyed later than the owned_ member, so it has to let go of the
  // data set first.
  grid_->SetDataSet(nullptr);
  if (owned_) owned_->Close();
}

void TGetReferFieldDlg::SetReferTable(const std::string& tableName) {
  tableName_ = tableName;
  auto ds = DataSetInfoList().InfoByName(tableName).OpenDataSet("");
  // If opening throws, owned_ and the grid still hold the previous data set.
  ds->Open();
  owned_ = std::move(ds);
  SetReferDataSet(owned_.get());
}

void TGetReferFieldDlg::SetReferDataSet(TDataSet* dataSet) {
  dataSet_ = dataSet;
  grid_->SetDataSet(dataSet);
}

void TGetReferFieldDlg::OKBtnClick() {
  if (!field_ || !dataSet_) return;
  if (!dataSet_->Active() || dataSet_->IsEmpty()) {
    accept();  // nothing to take: the field stays as it was
    return;
  }
  grid_->SyncRecord();
  // The value is read before Edit, so a failure while reading leaves the target record out of edit
  // mode.
  const Variant value = dataSet_->FieldByName(ReferFieldName)->AsVariant();
  field_->DataSet()->Edit();
  field_->SetAsVariant(value);
  accept();
}

// ---- TGetDateFieldDlg ----

TGetDateFieldDlg::TGetDateFieldDlg(TDialogs& boxes, QWidget* parent) : QDialog(parent), boxes_(boxes) {
  setWindowTitle("日期字段选择");
  calendar_ = new QCalendarWidget;
  calendar_->setGridVisible(false);
  KeepToProgramDays(*calendar_);  // typing is the date edit's
  days_ = calendar_->findChild<QAbstractItemView*>();
  // Key presses reach the calendar's inner day view rather than the calendar itself, so the filter
  // has to sit there.
  if (days_) days_->installEventFilter(this);
  date_ = new TMaskLineEdit(std::string(DateTimeMasks::DateMask));
  time_ = new TMaskLineEdit("!90:00:00;1; ");
  auto* clear = new QPushButton("清空(&K)");
  ok_ = new QPushButton("确定(&O)");
  ok_->setDefault(true);
  auto* cancel = new QPushButton("取消(&C)");
  auto* side = new QVBoxLayout;
  side->addWidget(date_);
  side->addWidget(time_);
  side->addStretch();
  side->addWidget(clear);
  side->addWidget(ok_);
  side->addWidget(cancel);
  auto* main = new QHBoxLayout(this);
  main->addWidget(calendar_, 1);
  main->addLayout(side);
  // A picked day rewrites the text, except when the selection was itself caused by typing;
  // otherwise the text would be reformatted under the user's caret.
  connect(calendar_, &QCalendarWidget::selectionChanged, this, [this] {
    if (!following_) ShowDateText(calendar_->selectedDate());
  });
  connect(date_, &QLineEdit::textChanged, this, [this] { FollowDateText(); });
  connect(clear, &QPushButton::clicked, this, [this] { Guarded([this] { ClearBtnClick(); }); });
  connect(ok_, &QPushButton::clicked, this, [this] { Guarded([this] { OKBtnClick(); }); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  gui::CentreOnScreen(*this);
}

// The field is loaded on every show, so the field and WithTime must be set beforehand, and text
// left from an earlier showing is replaced.
void TGetDateFieldDlg::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  LoadField();
}

bool TGetDateFieldDlg::eventFilter(QObject* watched, QEvent* e) {
  if (watched != days_ || e->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, e);
  auto* key = static_cast<QKeyEvent*>(e);
  const bool plain = !(key->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier));
  if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && plain) {
    ok_->click();
    return true;
  }
  const QString t = key->text();
  // Keys without printable text, such as the arrows, and keys with Ctrl or Alt go on to the
  // calendar, which keeps its keyboard navigation.
  if (t.isEmpty() || !t.at(0).isPrint() || !plain) return false;
  if (t.at(0) >= QLatin1Char('0') && t.at(0) <= QLatin1Char('9')) {
    // A digit starts a new date in the date edit, which takes the keys from here on.
    date_->setFocus(Qt::OtherFocusReason);
    // With everything selected, the first digit clears the old date and starts at its beginning.
    // Moving the focus does not redirect the key already being delivered, so a copy of it is sent
    // to the edit.
    date_->selectAll();
    QKeyEvent typed(QEvent::KeyPress, key->key(), key->modifiers(), t);
    QApplication::sendEvent(date_, &typed);
  } else {
    QApplication::beep();
  }
  return true;
}

void TGetDateFieldDlg::ShowDateText(const QDate& date) {
  if (!date.isValid()) return;
  date_->SetMaskedText(QString::asprintf("%04d-%02d-%02d", date.year(), date.month(), date.day()).toStdString());
}

void TGetDateFieldDlg::FollowDateText() {
  if (following_) return;
  TDateTime value = 0;
  try {
    value = ReadEditDate(date_->text().toStdString());
  } catch (const std::exception&) {
    return;  // not a date (yet): the calendar stays on the last one
  }
  int y, m, d;
  DecodeDate(value, y, m, d);
  following_ = true;
  calendar_->setSelectedDate(QDate(y, m, d));
  following_ = false;
}

void TGetDateFieldDlg::LoadField() {
  time_->setVisible(WithTime);
  // A null or unset field starts at the current date and time.
  const TDateTime value = (!field_ || field_->IsNull()) ? Now() : field_->AsDateTime();
  int y, m, d, hh, mm, ss, ms;
  DecodeDate(value, y, m, d);
  DecodeTime(value, hh, mm, ss, ms);
  calendar_->setSelectedDate(QDate(y, m, d));
  // Called explicitly because selectionChanged is not emitted when the calendar already shows this
  // day, which would leave the text unfilled.
  ShowDateText(calendar_->selectedDate());
  if (WithTime) time_->SetMaskedText(FormatDateTimeDigits("hh:nn:ss", value));
}

// Date and time are both checked before Edit, so bad input leaves the field alone and the dialog
// open. Without WithTime the time text is ignored and the day alone is stored.
bool TGetDateFieldDlg::OKBtnClick() {
  if (!field_) return false;
  TDateTime day = 0;
  try {
    day = ReadEditDate(date_->text().toStdString());
  } catch (const EDBEditError& e) {
    boxes_.Message(e.what(), gui::ErrorCaption, TMsgKind::Error);
    date_->setFocus(Qt::OtherFocusReason);
    return false;
  }
  int hour = 0, minute = 0, second = 0;
  if (WithTime && !CheckTimeText(time_->text().toStdString(), hour, minute, second)) {
    boxes_.Message(kTimeInputError, gui::ErrorCaption, TMsgKind::Error);
    return false;
  }
  int y, m, d;
  DecodeDate(day, y, m, d);
  field_->DataSet()->Edit();
  field_->SetAsDateTime(WithTime ? EncodeDateTime(y, m, d, hour, minute, second, 0) : day);
  accept();
  return true;
}

// Stores null whatever the edits contain, without checking them, and closes as accepted.
void TGetDateFieldDlg::ClearBtnClick() {
  if (!field_) return;
  field_->DataSet()->Edit();
  field_->Clear();
  accept();
}
