#pragma once
// A text field's size counts the bytes of its stored (GBK) text, not its characters. The
// text editors keep within it whichever way text comes in (typed, pasted, dropped or
// committed by an input method), so that what is shown is what is stored: a change that
// would not fit is refused with a beep, and a paste or a commit takes what fits.

#include <QString>
#include <QValidator>
#include <cstddef>
#include <functional>

class QInputMethodEvent;
class QKeyEvent;
class QLineEdit;
class QMimeData;
class QPoint;
class QTextCursor;

// Refuses a line edit's text that takes more than its limit in bytes (0: no limit).
class TByteLimitValidator : public QValidator {
 public:
  explicit TByteLimitValidator(QObject* parent = nullptr) : QValidator(parent) {}
  std::size_t Limit() const { return limit_; }
  void SetLimit(std::size_t bytes) { limit_ = bytes; }
  State validate(QString& input, int& pos) const override;

 private:
  std::size_t limit_ = 0;
};

// The line edit's limit in bytes (0: none). Setting one makes the edit refuse, with a
// beep, every change that would pass it.
std::size_t ByteLimit(const QLineEdit& edit);
void SetByteLimit(QLineEdit& edit, std::size_t bytes);
// The start of text that fits in place of the line edit's selection (at its caret when
// there is none) within its limit; a beep when not all of it does.
QString FitInsertion(const QLineEdit& edit, const QString& text);
// Pastes as much of the clipboard's text as fits.
void PasteFitting(QLineEdit& edit);
// Cuts an input method's commit to what fits in place of the line edit's selection and of
// what its range replaces, taking the range as the edit applies it (blanks it pads the text
// with up to a start past the end take room too).
void FitCommit(const QLineEdit& edit, QInputMethodEvent& e);
// Shows the line edit's standard context menu at globalPos, its paste doing paste instead.
void ShowMenuPastingThrough(QLineEdit& edit, const QPoint& globalPos, std::function<void()> paste);

// The same for the multi-line editors: the start of text that fits in place of the
// cursor's selection of its document within limit bytes (0: all of it), each line break
// (LF, CR LF, CR or a paragraph or line separator) counting lineEndBytes; a beep when not
// all of it does. Never splits a character nor a CR LF.
QString FitInsertion(const QTextCursor& cursor, const QString& text, std::size_t limit, std::size_t lineEndBytes);
void FitCommit(const QTextCursor& cursor, QInputMethodEvent& e, std::size_t limit, std::size_t lineEndBytes);
// What a paste or a drop brings in place of the cursor's selection: the source itself when
// all its text fits, else cut, set to the plain text that does.
const QMimeData* FittingMimeData(const QTextCursor& cursor, const QMimeData* source, std::size_t limit,
                                 std::size_t lineEndBytes, QMimeData& cut);
// Whether what the key types (its text; a line break for Enter) fits in place of the
// cursor's selection; a beep when not. A key that types nothing fits.
bool KeyFits(const QTextCursor& cursor, const QKeyEvent& e, std::size_t limit, std::size_t lineEndBytes);
