#include "controls/ui/bytelimit.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

#include "base/textcodec.h"

namespace {

std::size_t Room(std::size_t limit, std::size_t used) { return used < limit ? limit - used : 0; }

// A line edit's text without its selection.
QString KeptText(const QLineEdit& edit) {
  const QString text = edit.text();
  if (!edit.hasSelectedText()) return text;
  const int start = edit.selectionStart();
  return text.left(start) + text.mid(start + edit.selectionLength());
}

bool IsLineBreak(char32_t c) { return c == U'\n' || c == U'\r' || c == 0x2028 || c == 0x2029; }

// Walks the text a character at a time with the bytes each takes once stored; a CR LF is
// one line break. Stops (returning the index reached) when room would be passed.
int FitLength(const QString& text, std::size_t room, std::size_t lineEndBytes, std::size_t* used = nullptr) {
  std::size_t total = 0;
  int i = 0;
  while (i < text.size()) {
    int units = 1;
    char32_t c = text.at(i).unicode();
    if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
      c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
      units = 2;
    } else if (c == U'\r' && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) {
      units = 2;
    }
    std::size_t bytes = lineEndBytes;
    if (!IsLineBreak(c)) {
      unsigned char encoded[4];
      bytes = gbk::EncodeChar(QChar::isSurrogate(c) ? char32_t{0xFFFD} : c, encoded);
    }
    if (total + bytes > room) break;
    total += bytes;
    i += units;
  }
  if (used) *used = total;
  return i;
}

std::size_t StoredBytes(const QString& text, std::size_t lineEndBytes) {
  std::size_t used = 0;
  FitLength(text, static_cast<std::size_t>(-1), lineEndBytes, &used);
  return used;
}

QString Fitted(const QString& text, std::size_t room, std::size_t lineEndBytes) {
  const int n = FitLength(text, room, lineEndBytes);
  if (n < text.size()) QApplication::beep();
  return text.left(n);
}

}  // namespace

QValidator::State TByteLimitValidator::validate(QString& input, int&) const {
  return limit_ == 0 || gbk::ByteLength(input.toStdString()) <= limit_ ? Acceptable : Invalid;
}

std::size_t ByteLimit(const QLineEdit& edit) {
  const auto* v = dynamic_cast<const TByteLimitValidator*>(edit.validator());
  return v ? v->Limit() : 0;
}

void SetByteLimit(QLineEdit& edit, std::size_t bytes) {
  auto* v = dynamic_cast<TByteLimitValidator*>(const_cast<QValidator*>(edit.validator()));
  if (!v) {
    if (bytes == 0) return;
    v = new TByteLimitValidator(&edit);
    edit.setValidator(v);
    QObject::connect(&edit, &QLineEdit::inputRejected, &edit, [] { QApplication::beep(); });
  }
  v->SetLimit(bytes);
}

namespace {

// The start of text that fits in room bytes; a beep when not all of it does.
QString FitInRoom(const QString& text, std::size_t room) {
  const std::string utf8 = text.toStdString();
  const std::string fit = gbk::Cut(utf8, room);
  if (fit.size() == utf8.size()) return text;
  QApplication::beep();
  return QString::fromStdString(fit);
}

// The start of text that fits beside kept within limit bytes; a beep when not all of it does.
QString FitBeside(const QString& kept, const QString& text, std::size_t limit) {
  if (limit == 0) return text;
  return FitInRoom(text, Room(limit, gbk::ByteLength(kept.toStdString())));
}

// The bytes a line edit holds beside an input method's commit once it has gone in, kept
// being its text without the selection. The edit moves the caret by the replacement's
// start, never before the text's start, and removes the replaced characters only when the
// whole range lies within the text; a start past the text's end pads the text with blanks
// up to it, one byte each, when anything is inserted.
std::size_t LineEditBytesBesideCommit(const QString& kept, int caret, const QInputMethodEvent& e) {
  const long long size = kept.size();
  const long long from = std::max(0LL, static_cast<long long>(caret) + e.replacementStart());
  const long long length = e.replacementLength();
  if (from > size) return gbk::ByteLength(kept.toStdString()) + static_cast<std::size_t>(from - size);
  if (length <= 0 || from + length > size) return gbk::ByteLength(kept.toStdString());
  const auto at = static_cast<qsizetype>(from);
  return gbk::ByteLength((kept.left(at) + kept.mid(at + static_cast<qsizetype>(length))).toStdString());
}

// The characters an input method's commit replaces in a text editor once the selection is
// gone: from the caret moved by the replacement's start, as many as its length. The text
// editors ignore a start or an end outside the text (the start then stays at the caret).
struct TReplaced {
  int from = 0, to = 0;
};

TReplaced TextEditReplaced(int caret, int size, const QInputMethodEvent& e) {
  auto inside = [size](int p) { return p >= 0 && p <= size; };
  const int from = inside(caret + e.replacementStart()) ? caret + e.replacementStart() : caret;
  const int to = from + e.replacementLength();
  if (e.replacementLength() <= 0 || !inside(to)) return {};
  return {from, to};
}

QString Without(QString text, TReplaced r) { return r.to > r.from ? text.remove(r.from, r.to - r.from) : text; }

}  // namespace

QString FitInsertion(const QLineEdit& edit, const QString& text) {
  return FitBeside(KeptText(edit), text, ByteLimit(edit));
}

void PasteFitting(QLineEdit& edit) {
  if (edit.isReadOnly()) return;
  const QString text = QApplication::clipboard()->text();
  if (text.isEmpty() && !edit.hasSelectedText()) return;
  edit.insert(FitInsertion(edit, text));
}

void FitCommit(const QLineEdit& edit, QInputMethodEvent& e) {
  if (e.commitString().isEmpty() || ByteLimit(edit) == 0) return;
  const QString kept = KeptText(edit);
  const int caret = edit.hasSelectedText() ? edit.selectionStart() : edit.cursorPosition();
  const std::size_t beside = LineEditBytesBesideCommit(kept, caret, e);
  e.setCommitString(FitInRoom(e.commitString(), Room(ByteLimit(edit), beside)), e.replacementStart(),
                    e.replacementLength());
}

void ShowMenuPastingThrough(QLineEdit& edit, const QPoint& globalPos, std::function<void()> paste) {
  QMenu* menu = edit.createStandardContextMenu();
  // the menu's paste is the item tied to the edit's own paste, whatever its caption
  for (QAction* a : menu->actions())
    if (QObject::disconnect(a, SIGNAL(triggered()), &edit, SLOT(paste())))
      QObject::connect(a, &QAction::triggered, &edit, paste);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(globalPos);
}

namespace {

// The document's plain text without the cursor's selection.
QString KeptText(const QTextCursor& cursor) {
  const QString all = cursor.document()->toPlainText();
  return all.left(cursor.selectionStart()) + all.mid(cursor.selectionEnd());
}

}  // namespace

QString FitInsertion(const QTextCursor& cursor, const QString& text, std::size_t limit, std::size_t lineEndBytes) {
  if (limit == 0 || !cursor.document()) return text;
  return Fitted(text, Room(limit, StoredBytes(KeptText(cursor), lineEndBytes)), lineEndBytes);
}

void FitCommit(const QTextCursor& cursor, QInputMethodEvent& e, std::size_t limit, std::size_t lineEndBytes) {
  if (e.commitString().isEmpty() || limit == 0 || !cursor.document()) return;
  const QString kept = KeptText(cursor);
  const QString left = Without(kept, TextEditReplaced(cursor.selectionStart(), static_cast<int>(kept.size()), e));
  e.setCommitString(Fitted(e.commitString(), Room(limit, StoredBytes(left, lineEndBytes)), lineEndBytes),
                    e.replacementStart(), e.replacementLength());
}

const QMimeData* FittingMimeData(const QTextCursor& cursor, const QMimeData* source, std::size_t limit,
                                 std::size_t lineEndBytes, QMimeData& cut) {
  const QString text = source->hasText() ? source->text() : QString();
  const QString fit = FitInsertion(cursor, text, limit, lineEndBytes);
  if (fit.size() == text.size()) return source;
  cut.setText(fit);
  return &cut;
}

bool KeyFits(const QTextCursor& cursor, const QKeyEvent& e, std::size_t limit, std::size_t lineEndBytes) {
  if (limit == 0) return true;
  // Ctrl without Alt is a command; Ctrl with Alt is AltGr on some keyboards, which types.
  const Qt::KeyboardModifiers m = e.modifiers();
  if ((m & Qt::ControlModifier) && !(m & Qt::AltModifier)) return true;
  QString typed = e.text();
  if (e.key() == Qt::Key_Return || e.key() == Qt::Key_Enter)
    typed = QStringLiteral("\n");
  else if (typed.isEmpty() || (typed.at(0).unicode() < 32 && typed.at(0) != QLatin1Char('\t')) ||
           typed.at(0).unicode() == 127)
    return true;
  return FitInsertion(cursor, typed, limit, lineEndBytes).size() == typed.size();
}
