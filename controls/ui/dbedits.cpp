/*
 * Ties line edits, a combo box, a check box, a memo and a formatted text editor to one field each
 * through a data link. The link's callbacks carry the traffic: OnDataChange loads the field into
 * the control and OnUpdateData writes the control back. A user's change asks link_.Edit() for edit
 * state and then calls MarkModified; losing the focus leads to UpdateRecord, and a failed write
 * brings the focus back. Line edits, combo box and check box ask before they change, while the
 * memo and the formatted editor ask from textChanged, after the text has changed. Flags such as
 * loading_ and keeping_ keep loads and typing apart.
 */
#include "controls/ui/dbedits.h"

#include <QAbstractItemView>
#include <algorithm>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QStyle>
#include <QToolButton>

#include "controls/ui/bytelimit.h"
#include "controls/ui/codetree.h"
#include "controls/fieldedit.h"
#include "controls/ui/fielddlgs.h"
#include "controls/ui/guarded.h"
#include "controls/ui/richtextqt.h"
#include "data/dictionary.h"
#include "data/dicttypes.h"
#include "gui/application.h"
#include "gui/qtcanvas.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

Qt::Alignment AlignmentOf(const TField* f) {
  if (!f) return Qt::AlignLeft | Qt::AlignVCenter;
  switch (f->Alignment()) {
    case TAlignment::taRightJustify: return Qt::AlignRight | Qt::AlignVCenter;
    case TAlignment::taCenter: return Qt::AlignHCenter | Qt::AlignVCenter;
    default: return Qt::AlignLeft | Qt::AlignVCenter;
  }
}

// The search resumes behind the inserted text, so "\n" can become "\r\n" without being found
// again: in "a\nb" the match at 1 gives "a\r\nb" and the search goes on at 3. from must not be
// empty, or the loop would not end.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
    text.replace(pos, from.size(), to);
  return text;
}

bool IsCtrl(QKeyEvent* e, int key) {
  return (e->modifiers() & Qt::ControlModifier) && e->key() == key;
}

// Ctrl without Alt: the edit's own commands (copy, paste, select all); Ctrl with Alt is
// AltGr on some keyboards, which types characters.
bool CtrlCommand(const QKeyEvent& e) {
  return (e.modifiers() & Qt::ControlModifier) && !(e.modifiers() & Qt::AltModifier);
}

}  // namespace

// True for Alt+S, which belongs to the window, and false for Ctrl+Alt+Q, which is how AltGr
// characters can arrive. Control characters and Delete (127) do not count as characters.
bool IsCommandCharacter(const QKeyEvent& e) {
  const QString t = e.text();
  if (t.isEmpty() || t.at(0).unicode() < 32 || t.at(0).unicode() == 127) return false;
  const Qt::KeyboardModifiers m = e.modifiers();
  return (m & (Qt::AltModifier | Qt::MetaModifier)) && !(m & Qt::ControlModifier);
}

// ---- TDBEditBase ----

TDBEditBase::TDBEditBase(QWidget* parent) : QLineEdit(parent) {
  // Read-only until the link enters edit state or the control gets the focus on a field that can
  // be modified.
  setReadOnly(true);
  link_.OnDataChange = [this] { DataChange(); };
  link_.OnEditingChange = [this] { setReadOnly(!link_.Editing()); };
  link_.OnUpdateData = [this] {
    if (TField* f = link_.Field()) WriteField(*f, text().toStdString());
  };
  // Reports false when the control cannot take the focus, so that the link knows nothing was
  // focused.
  link_.OnFocusControl = [this] {
    if (!isEnabled() || !isVisible()) return false;
    setFocus();
    return true;
  };
  // textEdited is sent for the user's changes but not for setText, so loading a record does not
  // mark it as modified. ApplyEditor, which uses setText, marks the link itself.
  connect(this, &QLineEdit::textEdited, this, [this] { link_.MarkModified(); });
}

TDBEditBase::~TDBEditBase() {
  // The callbacks are removed before the link is detached, so that detaching cannot call into a
  // control that is being destroyed.
  link_.OnDataChange = nullptr;
  link_.OnEditingChange = nullptr;
  link_.SetDataSource(nullptr);
}

// Paints the field's display text rather than the widget's own, so the copy shows the record the
// link stands on, even while this edit holds other text.
void TDBEditBase::PaintCopy(TCanvas& c, const TRect& r) {
  TField* f = link_.Field();
  std::string text = f ? f->DisplayText() : std::string();
  // One asterisk per character and not per byte: two Chinese characters, six bytes in UTF-8, give
  // two.
  if (echoMode() == QLineEdit::Password || echoMode() == QLineEdit::PasswordEchoOnEdit)
    text = std::string(ToU32(text).size(), '*');
  c.Brush.Style = TBrushStyle::Solid;
  c.Brush.Color = gui::FromQColor(palette().color(QPalette::Base));
  c.FillRect(r);
  c.Font.Color = gui::FromQColor(palette().color(QPalette::Text));
  // A framed edit: the text one pixel down, and its margin plus that pixel from the side.
  const int top = hasFrame() ? 1 : 0;
  const int left = 1 + top;
  const int width = c.TextWidth(text);
  int x = r.Left + left;
  const TAlignment a = f ? f->Alignment() : TAlignment::taLeftJustify;
  // With a frame, a rectangle 100 wide and a text 30 wide, x is 100 - 30 - 2 - 1 = 67, so the text
  // ends three pixels before the right edge.
  if (a == TAlignment::taRightJustify)
    x = r.Left + r.Width() - width - left - 1;
  else if (a == TAlignment::taCenter)
    x = r.Left + (r.Width() - width) / 2;
  c.Brush.Style = TBrushStyle::Clear;
  c.TextRect(r, x, r.Top + top, text);
}

std::string TDBEditBase::MaskOfField(TField& field) {
  const std::optional<TKXFieldInfo> info = DictionaryFieldInfo(field);
  return EditMaskOfField(field, info ? &*info : nullptr);
}

std::string TDBEditBase::TextOfField(TField& field, const std::string& mask, bool editing) {
  const std::optional<TKXFieldInfo> info = DictionaryFieldInfo(field);
  return LoadFieldEditText(field, info ? &*info : nullptr, mask, editing);
}

void TDBEditBase::WriteField(TField& field, const std::string& text) { WriteFieldEditText(field, maskText_, text); }

// Zero or less means no limit. DataChange is called to apply the new limit and load the text again
// under it.
void TDBEditBase::SetMaxLength(int n) {
  maxLength_ = n > 0 ? n : 0;
  DataChange();
}

// Forces the editing form of the text without the focus, as long as the field can be modified.
void TDBEditBase::SetEditingText(bool v) {
  if (v == editingText_) return;
  editingText_ = v;
  DataChange();
}

// Loads alignment, mask and text anew from the field. Subclasses change the outcome through
// MaskOfField and TextOfField, not here.
void TDBEditBase::DataChange() {
  TField* f = link_.Field();
  if (!f) {
    setAlignment(AlignmentOf(nullptr));
    maskText_.clear();
    maskEditor_.SetMask({});
    setText({});
    return;
  }
  setAlignment(AlignmentOf(f));
  maskText_ = MaskOfField(*f);
  maskEditor_.SetMask(maskText_);
  // A field that cannot be modified keeps its display form even while focused.
  const bool editing = (focused_ || editingText_) && link_.CanModify();
  std::string shown;
  try {
    shown = TextOfField(*f, maskText_, editing);
  } catch (const std::exception&) {
    shown = f->DisplayText();
  }
  // The limit is for typing: a longer display text (a code's meaning) is shown whole. It
  // counts the bytes the text takes once stored; a mask has its own length.
  const QString q = Q(shown);
  const int limit = maxLength_ > 0 ? maxLength_ : 32767;
  // Set before setText, because a line edit cuts its text to the maximum length. With a limit of
  // 10, a display text of 14 raises the maximum to 14; the editing form brings it back to 10.
  setMaxLength(editing ? limit : std::max(limit, static_cast<int>(q.size())));
  SetByteLimit(*this, editing && maskText_.empty() ? static_cast<std::size_t>(maxLength_) : 0);
  setText(q);
  if (!editing && link_.Editing() && link_.Modified()) link_.MarkModified();
}

// The mask editor has its own text and caret, so they are copied in before a masked change and
// copied back by ApplyEditor. With a selection the caret goes to its start, where the text that
// replaces it belongs.
void TDBEditBase::SyncEditor() {
  maskEditor_.SetText(text().toStdString());
  maskEditor_.SetCaret(hasSelectedText() ? selectionStart() : cursorPosition());
}

// setText puts the caret at the end, so the caret is set after it.
void TDBEditBase::ApplyEditor() {
  setText(Q(maskEditor_.Text()));
  setCursorPosition(maskEditor_.Caret());
  link_.MarkModified();
}

// The route for typed, pasted and composed text under a mask: the selection is cleared, then the
// characters go in one by one.
void TDBEditBase::TypeText(const std::u32string& text) {
  SyncEditor();
  if (hasSelectedText()) maskEditor_.ClearRange(selectionStart(), selectionStart() + selectionLength());
  // Typing into an empty edit starts at its first input position, wherever the caret was.
  if (maskEditor_.Text() == maskEditor_.Mask().BlankText()) maskEditor_.SetCaret(maskEditor_.Mask().NextInput(0));
  // A refused character beeps and is dropped; those after it are still tried.
  for (char32_t c : text)
    if (!maskEditor_.Type(c)) QApplication::beep();
  ApplyEditor();
}

bool TDBEditBase::EditKeepingCaret() {
  // Entering edit state may reload the text; the caret and selection stay where they were.
  const int pos = cursorPosition();
  // selectionStart is -1 without a selection, which the test below uses to choose between
  // selection and caret.
  const int selStart = selectionStart(), selLength = selectionLength();
  const QString before = text();
  if (!link_.Edit()) return false;
  // If the reload changed the text, for instance from display to editing form, the old offsets no
  // longer fit it and are not restored.
  if (text() == before) {
    if (selStart >= 0)
      setSelection(selStart, selLength);
    else
      setCursorPosition(pos);
  }
  return true;
}

// Keys are sorted from special to ordinary: window commands, the subclass's SpecialKey, deletion,
// Escape, clipboard, then characters. A key that changes the text first passes EditKeepingCaret,
// and is dropped if that fails.
void TDBEditBase::keyPressEvent(QKeyEvent* e) {
  // Alt+letter is for the window (its accelerators), never typed: left to the parents.
  if (IsCommandCharacter(*e)) {
    e->ignore();
    return;
  }
  if (SpecialKey(e)) return;
  const int key = e->key();
  if (key == Qt::Key_Delete || (key == Qt::Key_Insert && (e->modifiers() & Qt::ShiftModifier))) {
    if (!EditKeepingCaret()) return;
    // Without a mask, Delete falls through to the line edit at the end, and Shift+Insert goes on
    // to the paste test below.
    if (!maskText_.empty() && key == Qt::Key_Delete) {
      SyncEditor();
      if (hasSelectedText())
        maskEditor_.ClearRange(selectionStart(), selectionStart() + selectionLength());
      else
        maskEditor_.Delete();
      ApplyEditor();
      return;
    }
  }
  if (key == Qt::Key_Escape) {
    link_.Reset();
    selectAll();
    return;
  }
  const bool paste = IsCtrl(e, Qt::Key_V) || e->matches(QKeySequence::Paste);
  const bool cut = IsCtrl(e, Qt::Key_X) || e->matches(QKeySequence::Cut);
  if (key == Qt::Key_Backspace || paste || cut) {
    if (!EditKeepingCaret()) return;
    if (!maskText_.empty()) {
      SyncEditor();
      if (paste) {
        // TypeText copies the widget's state in again and clears the selection itself, so nothing
        // is removed here beforehand.
        TypeText(ToU32(QGuiApplication::clipboard()->text().toStdString()));
        return;
      }
      if (hasSelectedText())
        maskEditor_.ClearRange(selectionStart(), selectionStart() + selectionLength());
      else if (key == Qt::Key_Backspace)
        maskEditor_.Backspace();
      ApplyEditor();
      return;
    }
    if (paste) {
      PasteFitting(*this);
      return;
    }
    QLineEdit::keyPressEvent(e);
    return;
  }
  const QString t = e->text();
  if (!t.isEmpty() && !CtrlCommand(*e)) {
    // Taken as UTF-32 so that a character made of two UTF-16 units is tested as one.
    const std::u32string chars = ToU32(t.toStdString());
    if (!chars.empty() && chars[0] >= 32 && chars[0] != 127) {
      if (!TypesChar(chars[0])) return;
      // Tested before edit state is requested, so a character the field rejects does not start an
      // edit.
      if (TField* f = link_.Field(); f && !f->IsValidChar(t.toStdString())) {
        QApplication::beep();
        return;
      }
      if (!EditKeepingCaret()) return;
      if (!maskText_.empty()) {
        TypeText(chars);
        return;
      }
      QLineEdit::keyPressEvent(e);
      return;
    }
    // Control characters such as Enter may be stopped by TypesChar. Tab and Backtab are left out
    // of the test so that they still move the focus.
    if (!chars.empty() && chars[0] < 32 && key != Qt::Key_Tab && key != Qt::Key_Backtab && !TypesChar(chars[0])) return;
  }
  QLineEdit::keyPressEvent(e);
}

void TDBEditBase::inputMethodEvent(QInputMethodEvent* e) {
  // A commit is typed text: it starts the edit, goes through the mask and takes what fits.
  if (!e->commitString().isEmpty()) {
    if (!EditKeepingCaret()) {
      // The commit is emptied once it is refused or has gone through the mask; the line edit would
      // otherwise insert it as well. The event itself still goes on, for the composition state it
      // carries.
      e->setCommitString({});
    } else if (!maskText_.empty()) {
      TypeText(ToU32(e->commitString().toStdString()));
      e->setCommitString({});
    } else {
      FitCommit(*this, *e);
    }
  }
  QLineEdit::inputMethodEvent(e);
}

void TDBEditBase::contextMenuEvent(QContextMenuEvent* e) {
  // The menu's paste pastes as the keys do.
  ShowMenuPastingThrough(*this, e->globalPos(), [this] {
    QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"));
    keyPressEvent(&paste);
  });
}

namespace {
// The focus comes back from a dialog, a message box or another window, or goes to one:
// the control is neither entered nor left.
bool WindowFocusChange(const QFocusEvent* e) {
  return e->reason() == Qt::ActiveWindowFocusReason || e->reason() == Qt::PopupFocusReason;
}
}  // namespace

void TDBEditBase::focusInEvent(QFocusEvent* e) {
  if (WindowFocusChange(e) && focused_) {
    // back from a message box: the text typed so far stays
    QLineEdit::focusInEvent(e);
    return;
  }
  // Set before Reset, so that a reload through DataChange already picks the editing form. The base
  // class is called last and so works on the final text.
  focused_ = true;
  if (link_.CanModify()) setReadOnly(false);
  link_.Reset();
  QLineEdit::focusInEvent(e);
}

// Writes the pending text and tells whether the control may be left. After a failed write focused_
// stays true, so the typed text is still treated as being edited.
bool TDBEditBase::ExitEdit() {
  if (exiting_) return true;
  // The write can show a message box and move the focus, which may lead back here; the flag lets
  // the inner call return at once.
  exiting_ = true;
  const bool ok = Guarded([this] { link_.UpdateRecord(); });
  exiting_ = false;
  if (!ok) {
    selectAll();
    setFocus();
    return false;
  }
  // Cleared before Reset, so that the reload returns to the display form.
  focused_ = false;
  link_.Reset();
  return true;
}

void TDBEditBase::focusOutEvent(QFocusEvent* e) {
  QLineEdit::focusOutEvent(e);
  // A message box (the error of a write among them) or another window taking the focus
  // does not leave the control: its text is written when the focus really moves on.
  if (WindowFocusChange(e)) return;
  ExitEdit();
}

// ---- TDBDateTimeEdit ----

TDBDateTimeEdit::TDBDateTimeEdit(QWidget* parent) : TDBEditBase(parent) {}

// ---- TDBCodeEdit ----

TDBCodeEdit::TDBCodeEdit(TDialogs& boxes, QWidget* parent)
    : TDBEditBase(parent), boxes_(boxes), button_(new QToolButton(this)) {
  // A child would otherwise inherit the edit's text cursor. NoFocus below keeps a click from
  // taking the focus away from the edit.
  button_->setCursor(Qt::ArrowCursor);
  button_->setText("…");
  button_->setFocusPolicy(Qt::NoFocus);
  button_->resize(20, 17);
  // Room for the button, 20 wide plus the gap of 2, so that text does not run under it.
  setTextMargins(0, 0, 22, 0);
  connect(button_, &QToolButton::clicked, this, [this] { ChooseCode(true); });
}

void TDBCodeEdit::resizeEvent(QResizeEvent* e) {
  TDBEditBase::resizeEvent(e);
  // At a width of 120 the button spans 98 to 118. The height follows the edit but does not go
  // below 8.
  button_->setGeometry(width() - 20 - 2, 1, 20, std::max(height() - 3, 8));
}

void TDBCodeEdit::focusInEvent(QFocusEvent* e) {
  TDBEditBase::focusInEvent(e);
  // After the base class, because a reload there would drop the selection.
  selectAll();
}

// Takes the mask from the field itself; the data dictionary is not asked, unlike in the base
// class.
std::string TDBCodeEdit::MaskOfField(TField& field) { return field.EditMask(); }

std::string TDBCodeEdit::TextOfField(TField& field, const std::string& mask, bool editing) {
  const std::string text = editing ? field.Text() : field.DisplayText();
  return mask.empty() ? text : TEditMask(mask).Format(text);
}

// The field is set after Validate has returned, so an exception from it leaves the old value.
void TDBCodeEdit::WriteField(TField& field, const std::string& text) {
  const TEditMask m(maskText_);
  m.Validate(text);
  field.SetText(m.ValueText(text));
}

// A plain Space opens the code choice and counts as handled, so keyPressEvent does not type it.
// With Ctrl or Alt it is treated as an ordinary key.
bool TDBCodeEdit::SpecialKey(QKeyEvent* e) {
  if (e->key() == Qt::Key_Space && !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
    ChooseCode(false);
    return true;
  }
  return false;
}

// Picker, when set, takes the place of the dialog. No result means cancelled and leaves the field
// alone, whereas an empty code clears it.
void TDBCodeEdit::ChooseCode(bool fromButton) {
  if (fromButton) setFocus();
  TCodeClass* cc = link_.CodeClass();
  if (!cc || link_.ReadOnly()) return;
  TField* f = link_.Field();
  std::optional<std::string> code;
  if (Picker) {
    code = Picker(*cc, f ? f->AsString() : std::string());
  } else {
    TGetCodeDlg dlg(boxes_, window());
    dlg.SetCodeClass(cc);
    dlg.SetCode(f ? f->AsString() : std::string());
    if (dlg.exec() == QDialog::Accepted) code = dlg.GetCode();
  }
  // Edit state is requested after the choice, so a cancelled dialog does not put the record into
  // editing.
  if (!code || !link_.Edit() || !f) return;
  Guarded([&] {
    if (code->empty())
      f->Clear();
    else
      f->SetAsString(*code);
  });
}

// ---- TDBReferComboBox ----

TDBReferComboBox::TDBReferComboBox(QWidget* parent) : QComboBox(parent) {
  setEditable(false);
  link_.OnDataChange = [this] { Display(); };
  link_.OnUpdateData = [this] { model_.WriteBack(currentIndex()); };
  link_.OnActiveChange = [this] { Rebuild(); };
  link_.OnFocusControl = [this] {
    setFocus();
    return true;
  };
  // activated is sent for the user's choices, not for setCurrentIndex, so Display does not end up
  // in Choose.
  connect(this, QOverload<int>::of(&QComboBox::activated), this, [this](int index) { Choose(index); });
}

TDBReferComboBox::~TDBReferComboBox() {
  link_.OnDataChange = nullptr;
  link_.OnActiveChange = nullptr;
  link_.SetDataSource(nullptr);
}

void TDBReferComboBox::SetStyle(TStyle style) {
  if (style == TStyle::csSimple && link_.DataSourceFixed) throw EDatabaseError(kNotReplicatable);
  style_ = style;
  setEditable(style != TStyle::csDropDownList);
}

void TDBReferComboBox::PaintCopy(TCanvas& c, const TRect& r) {
  TField* f = link_.Field();
  std::string text = f ? f->Text() : std::string();
  // A pure drop-down list can show nothing but its items, so a value outside the list is painted
  // as blank.
  if (style_ == TStyle::csDropDownList && findText(Q(text), Qt::MatchExactly) < 0) text.clear();
  c.Brush.Style = TBrushStyle::Solid;
  c.Brush.Color = gui::FromQColor(palette().color(QPalette::Base));
  c.FillRect(r);
  c.DrawEdge(r, edge::SunkenOuter, edge::Rect);
  // The drop-down button at the right: a face with a small downward triangle.
  const int bw = std::min(16, r.Width() / 2);
  // The button takes 16 pixels, or half of a narrow rectangle: for r from 0 to 100 it runs from 83
  // to 99, inside the one-pixel edge.
  const TRect button = Rect(r.Right - bw - 1, r.Top + 1, r.Right - 1, r.Bottom - 1);
  if (style_ != TStyle::csSimple && bw > 0) {
    c.Brush.Color = cl::BtnFace;
    c.FillRect(button);
    c.DrawEdge(button, edge::RaisedInner, edge::Rect);
    const int cx = (button.Left + button.Right) / 2, cy = (button.Top + button.Bottom) / 2;
    c.Brush.Color = cl::BtnText;
    c.Pen.Color = cl::BtnText;
    const TPoint tri[3] = {{cx - 3, cy - 1}, {cx + 3, cy - 1}, {cx, cy + 2}};
    c.Polygon(tri);
  }
  c.Font.Color = gui::FromQColor(palette().color(QPalette::Text));
  c.Brush.Style = TBrushStyle::Clear;
  const TRect textRect = Rect(r.Left + 2, r.Top, style_ != TStyle::csSimple ? button.Left : r.Right - 2, r.Bottom);
  // Centred by the height of a Chinese character, so texts in either script start at the same
  // height. In a row lower than the text, it starts at the top edge.
  c.TextRect(textRect, textRect.Left, r.Top + std::max(0, (r.Height() - c.TextHeight("汉")) / 2), text);
}

void TDBReferComboBox::SetDataField(const std::string& name) {
  link_.SetFieldName(name);
  Rebuild();
}

void TDBReferComboBox::SetReferFieldNames(const std::string& v) {
  if (v == model_.ReferFieldNames) return;
  model_.ReferFieldNames = v;
  Rebuild();
}

void TDBReferComboBox::SetReferMeanExprStr(const std::string& v) {
  if (v == model_.ReferMeanExprStr) return;
  model_.ReferMeanExprStr = v;
  Rebuild();
}

// Adding to an empty combo makes Qt select the first item, so the index has to be set by Display
// afterwards.
void TDBReferComboBox::LoadItems() {
  loading_ = true;
  clear();
  for (const auto& i : model_.Items()) addItem(Q(i));
  loading_ = false;
}

// Waits until the link is active and field, reference names and meaning expression are all there,
// so the setters can come in any order. If the model cannot be built, the list is emptied rather
// than left with old items.
void TDBReferComboBox::Rebuild() {
  if (!link_.Active() || !link_.Field() || model_.ReferFieldNames.empty() || model_.ReferMeanExprStr.empty()) return;
  model_.MasterSource = link_.DataSource();
  if (!Guarded([this] { model_.Rebuild(link_.Field()); })) {
    clear();
    return;
  }
  LoadItems();
  Display();
}

void TDBReferComboBox::Refill() {
  if (!model_.Built()) return;
  Guarded([this] {
    if (model_.Refill()) LoadItems();
  });
}

void TDBReferComboBox::Display() {
  // An open list is left alone, so a data change cannot move the row under the user.
  if (loading_ || view()->isVisible()) return;
  if (!link_.Field()) {
    setCurrentIndex(-1);
    return;
  }
  if (!model_.Built()) return;
  // Stays -1 if the guarded part fails, which shows no item instead of a wrong one.
  int index = -1;
  Guarded([&] {
    if (model_.Refill()) LoadItems();
    index = model_.DisplayIndex();
  });
  loading_ = true;
  setCurrentIndex(index);
  loading_ = false;
}

// Writes a chosen item to the field at once instead of waiting for the focus to leave. If edit
// state or the write is refused, Display returns to the field's own item.
bool TDBReferComboBox::Choose(int index) {
  if (loading_) return true;
  if (!link_.Edit()) {
    Display();
    return false;
  }
  link_.MarkModified();
  loading_ = true;
  // Set again because Edit may have reloaded the field and put the old index back; OnUpdateData
  // writes whichever index is current.
  setCurrentIndex(index);
  loading_ = false;
  const bool ok = Guarded([this] { link_.UpdateRecord(); });
  if (!ok) {
    Display();
    setFocus();
  }
  return ok;
}

// Items and index are brought up to date before the list opens, since Display does nothing once it
// is visible.
void TDBReferComboBox::showPopup() {
  link_.Edit();
  Refill();
  Display();
  QComboBox::showPopup();
}

void TDBReferComboBox::keyPressEvent(QKeyEvent* e) {
  const int key = e->key();
  if (key == Qt::Key_Space) {
    OpenReferDialog();
    return;
  }
  if (key == Qt::Key_Escape) {
    link_.Reset();
    return;
  }
  // Keys that could change the item need edit state; others, such as a lone Shift, pass without
  // it.
  if ((key == Qt::Key_Up || key == Qt::Key_Down || !e->text().isEmpty()) && !link_.Edit()) return;
  QComboBox::keyPressEvent(e);
}

void TDBReferComboBox::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::RightButton && hasFocus()) {
    OpenReferDialog();
    return;
  }
  QComboBox::mouseReleaseEvent(e);
}

void TDBReferComboBox::focusOutEvent(QFocusEvent* e) {
  QComboBox::focusOutEvent(e);
  if (!Guarded([this] { link_.UpdateRecord(); })) setFocus();
}

// Looks up the reference by the field's name without its suffix and by the table name taken from
// it. If no reference is found, no dialog opens.
void TDBReferComboBox::OpenReferDialog() {
  TField* f = link_.Field();
  if (!f || f->ReadOnly()) return;
  std::string referTable, referFields;
  const std::string name = StripFieldSuffix(f->FieldName());
  if (!FindReferByFields(ExtractTableName(name), name, referTable, referFields)) return;
  TGetReferFieldDlg dlg(window());
  dlg.SetField(*f);
  if (!Guarded([&] { dlg.SetReferTable(referTable); })) return;
  dlg.ReferFieldName = referFields;
  if (dlg.exec() == QDialog::Accepted) Display();
}

// ---- TDBCheckBox ----

TDBCheckBox::TDBCheckBox(QWidget* parent) : QCheckBox(parent) {
  // An empty field, or one that cannot be read as a boolean, shows as unticked. This alone does
  // not mark the link modified, so looking at a record does not turn null into false.
  link_.OnDataChange = [this] {
    loading_ = true;
    TField* f = link_.Field();
    bool on = false;
    if (f && !f->IsNull()) {
      try {
        on = f->AsBoolean();
      } catch (const std::exception&) {
        on = false;
      }
    }
    setChecked(on);
    loading_ = false;
  };
  link_.OnUpdateData = [this] {
    if (TField* f = link_.Field()) f->SetAsBoolean(isChecked());
  };
}

// Qt calls this for a click or Space. Edit comes first because it may reload the box, and the
// toggle must start from that state; a refusal leaves the box as it was.
void TDBCheckBox::nextCheckState() {
  if (!link_.Edit()) return;
  QCheckBox::nextCheckState();
  link_.MarkModified();
}

void TDBCheckBox::focusOutEvent(QFocusEvent* e) {
  QCheckBox::focusOutEvent(e);
  if (!Guarded([this] { link_.UpdateRecord(); })) setFocus();
}

// ---- TDBMemo ----

TDBMemo::TDBMemo(QWidget* parent) : QPlainTextEdit(parent) {
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  link_.OnDataChange = [this] {
    // Set while EditKeepingText enters edit state, so that the reload does not wipe out the
    // character just typed.
    if (keeping_) return;
    loading_ = true;
    TField* f = link_.Field();
    const std::string stored = f ? f->AsString() : std::string();
    // The field's own line ends are written back; text without any gets CR LF.
    const std::size_t lf = stored.find('\n');
    // The first line feed decides: "a\nb" gives "\n" and "a\r\nb" gives "\r\n". A text that mixes
    // both is therefore written back with one kind throughout.
    lineEnd_ = lf != std::string::npos && (lf == 0 || stored[lf - 1] != '\r') ? "\n" : "\r\n";
    setPlainText(Q(ReplaceAll(stored, "\r\n", "\n")));
    loading_ = false;
    // The field may have been named after the source was set.
    setReadOnly(ownReadOnly_ || !link_.CanModify());
  };
  link_.OnEditingChange = [this] { setReadOnly(ownReadOnly_ || !link_.CanModify()); };
  link_.OnActiveChange = [this] { setReadOnly(ownReadOnly_ || !link_.CanModify()); };
  link_.OnUpdateData = [this] {
    TField* f = link_.Field();
    if (!f) return;
    const std::string text = StoredText();
    // An empty memo is stored as null and not as an empty string.
    if (text.empty())
      f->Clear();
    else
      f->SetAsString(text);
  };
  connect(this, &QPlainTextEdit::textChanged, this, [this] {
    // setPlainText sends textChanged too; without this test, loading a record would start an edit.
    if (loading_) return;
    if (!EditKeepingText()) return;
    link_.MarkModified();
  });
}

std::string TDBMemo::StoredText() const {
  const std::string text = toPlainText().toStdString();
  return lineEnd_ == "\n" ? text : ReplaceAll(text, "\n", lineEnd_);
}

bool TDBMemo::EditKeepingText() {
  if (link_.Editing()) return true;
  // Entering edit state reloads the field: the text stays as it is instead, with what was
  // just typed, the caret and the undo history.
  keeping_ = true;
  const bool ok = link_.Edit();
  keeping_ = false;
  if (!ok) {
    // The change is already in the document when the edit is refused, so the link is reset to load
    // the field's text again.
    link_.Reset();
    return false;
  }
  return true;
}

void TDBMemo::SetReadOnlyLink(bool v) {
  // Kept apart from the link's flag because the callbacks work out the read-only state again on
  // later changes.
  ownReadOnly_ = v;
  link_.SetReadOnly(v);
  setReadOnly(v || !link_.CanModify());
}

void TDBMemo::keyPressEvent(QKeyEvent* e) {
  if (IsCommandCharacter(*e)) {
    e->ignore();
    return;
  }
  if (e->key() == Qt::Key_Escape) {
    link_.Reset();
    return;
  }
  // Keys that carry text are dropped on an unmodifiable field, while arrows and other keys without
  // text still move the caret.
  if (!e->text().isEmpty() && !link_.CanModify()) return;
  // The length of the stored line end is passed because a break is one character here but may take
  // two bytes: "ab\ncd" is 5 characters and 6 bytes with CR LF.
  if (!KeyFits(textCursor(), *e, MaxBytes(), lineEnd_.size())) return;
  QPlainTextEdit::keyPressEvent(e);
}

void TDBMemo::insertFromMimeData(const QMimeData* source) {
  QMimeData cut;
  // Qt brings both paste and drop through here. cut is declared outside the call so that data
  // placed in it lives until the insertion is done.
  QPlainTextEdit::insertFromMimeData(FittingMimeData(textCursor(), source, MaxBytes(), lineEnd_.size(), cut));
}

void TDBMemo::inputMethodEvent(QInputMethodEvent* e) {
  FitCommit(textCursor(), *e, MaxBytes(), lineEnd_.size());
  QPlainTextEdit::inputMethodEvent(e);
}

void TDBMemo::focusOutEvent(QFocusEvent* e) {
  QPlainTextEdit::focusOutEvent(e);
  if (!Guarded([this] { link_.UpdateRecord(); })) setFocus();
}

// ---- TDBRichEdit ----

TDBRichEdit::TDBRichEdit(QWidget* parent) : QTextEdit(parent) {
  setAcceptRichText(true);
  link_.OnDataChange = [this] {
    if (keeping_) return;
    loading_ = true;
    TField* f = link_.Field();
    SetRtf(f && !f->IsNull() && f->IsBlob() ? static_cast<TBlobField*>(f)->AsBytes() : std::string());
    loading_ = false;
    // The field may have been named after the source was set.
    setReadOnly(ownReadOnly_ || !link_.CanModify());
  };
  link_.OnEditingChange = [this] { setReadOnly(ownReadOnly_ || !link_.CanModify()); };
  link_.OnActiveChange = [this] { setReadOnly(ownReadOnly_ || !link_.CanModify()); };
  link_.OnUpdateData = [this] {
    TField* f = link_.Field();
    if (!f) return;
    // RTF of an empty document still has its braces and header, so emptiness is asked of the
    // document; the field then becomes null.
    if (document()->isEmpty()) {
      f->Clear();
      return;
    }
    // Blob fields receive the formatted RTF, others the bare text without formatting.
    if (f->IsBlob())
      static_cast<TBlobField*>(f)->SetAsBytes(Rtf());
    else
      f->SetAsString(toPlainText().toStdString());
  };
  connect(this, &QTextEdit::textChanged, this, [this] {
    if (loading_) return;
    if (!EditKeepingText()) return;
    link_.MarkModified();
    if (OnChange) OnChange();
  });
}

bool TDBRichEdit::EditKeepingText() {
  // Without a field name this is a plain editor: changes are accepted without edit state, and
  // OnChange still reports them.
  if (link_.FieldName().empty() || link_.Editing()) return true;
  // Entering edit state reloads the field: the document stays as it is instead, with the
  // change just made, the caret, the selection and the undo history.
  keeping_ = true;
  const bool ok = link_.Edit();
  keeping_ = false;
  if (!ok) {
    link_.Reset();
    return false;
  }
  return true;
}

std::string TDBRichEdit::Rtf() const { return DocumentToRtf(*document()); }

void TDBRichEdit::SetRtf(const std::string& text) {
  // OnDataChange calls this with loading_ already set, so the earlier value is restored; a plain
  // false would end the caller's protection too soon.
  const bool was = loading_;
  loading_ = true;
  RtfToDocument(text, *document());
  loading_ = was;
}

void TDBRichEdit::SetReadOnlyLink(bool v) {
  ownReadOnly_ = v;
  link_.SetReadOnly(v);
  setReadOnly(v || !link_.CanModify());
}

void TDBRichEdit::keyPressEvent(QKeyEvent* e) {
  if (IsCommandCharacter(*e)) {
    e->ignore();
    return;
  }
  if (e->key() == Qt::Key_Escape) {
    if (!link_.FieldName().empty()) link_.Reset();  // a plain editor keeps its text
    return;
  }
  // Line breaks count as two bytes here; the memo passes the length of its own line end instead.
  if (!KeyFits(textCursor(), *e, MaxBytes(), 2)) return;
  QTextEdit::keyPressEvent(e);
}

void TDBRichEdit::insertFromMimeData(const QMimeData* source) {
  // Formatted text that does not fit comes in as the plain text that does.
  QMimeData cut;
  QTextEdit::insertFromMimeData(FittingMimeData(textCursor(), source, MaxBytes(), 2, cut));
}

void TDBRichEdit::inputMethodEvent(QInputMethodEvent* e) {
  FitCommit(textCursor(), *e, MaxBytes(), 2);
  QTextEdit::inputMethodEvent(e);
}

void TDBRichEdit::keyReleaseEvent(QKeyEvent* e) {
  QTextEdit::keyReleaseEvent(e);
  // Called after the base class; the key press that typed the space has been handled by then, so
  // the handler can read the text with it.
  if (e->key() == Qt::Key_Space && OnSpaceReleased) OnSpaceReleased();
}

void TDBRichEdit::focusOutEvent(QFocusEvent* e) {
  QTextEdit::focusOutEvent(e);
  // The write happens on any loss of focus, including to another window, which the line edits
  // leave out.
  if (!Guarded([this] { link_.UpdateRecord(); })) setFocus();
}
