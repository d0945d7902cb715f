/*
 * Turns a mask text into one slot per edit position, then formats, checks and edits texts against
 * those slots. The constructor settles kinds, case rules and literals; the other mask methods only
 * look slots up. Positions count code points, not bytes, so texts pass through ToU32 before they
 * are indexed. Under a mask TMaskEditor keeps exactly one character per slot: edits overwrite or
 * blank in place, and the caret stays between 0 and the length.
 */
#include "controls/editmask.h"

#include <algorithm>

#include "base/textcodec.h"

std::u32string ToU32(std::string_view utf8) {
  std::u32string out;
  // The loop relies on NextUtf8 moving pos forward.
  std::size_t pos = 0;
  while (pos < utf8.size()) out.push_back(gbk::NextUtf8(utf8, pos));
  return out;
}

std::string FromU32(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) gbk::AppendUtf8(out, c);
  return out;
}

namespace {

bool IsDigit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool IsAsciiLetter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
// Letters beyond ASCII (Chinese characters among them) count as letters, as the
// platform's character classes do for double-byte characters.
bool IsLetter(char32_t c) { return IsAsciiLetter(c) || c >= 0x80; }
char32_t Upper(char32_t c) { return (c >= U'a' && c <= U'z') ? c - 32 : c; }
char32_t Lower(char32_t c) { return (c >= U'A' && c <= U'Z') ? c + 32 : c; }

}  // namespace

TEditMask::TEditMask(std::string_view mask) : text_(mask) {
  const std::u32string m = ToU32(mask);
  // Sections: positions;save literals;blank. A ';' escaped with '\' belongs to the positions.
  std::size_t end = m.size();
  std::vector<std::size_t> semis;
  for (std::size_t i = 0; i < m.size(); ++i) {
    // Stepping over the escaped character keeps an escaped ';' out of the separators.
    if (m[i] == U'\\') {
      ++i;
      continue;
    }
    if (m[i] == U';') semis.push_back(i);
  }
  if (!semis.empty()) {
    // The last two ';' (at most) separate the sections.
    std::size_t first = semis.size() >= 2 ? semis[semis.size() - 2] : semis.back();
    // With three or more ';' the earlier ones stay literals: "00;00;1;_" has the positions
    // "00;00", the save section "1" and the blank '_'.
    end = first;
    const std::u32string rest = m.substr(first + 1);
    const std::size_t semi = rest.find(U';');
    const std::u32string save = rest.substr(0, semi);
    // Exactly "0" drops the literals; an empty section or other text keeps them.
    saveLiterals_ = !(save.size() == 1 && save[0] == U'0');
    if (semi != std::u32string::npos && semi + 1 < rest.size()) blank_ = rest[semi + 1];
  }
  Case caseRule = Case::None;
  for (std::size_t i = 0; i < end; ++i) {
    const char32_t c = m[i];
    Slot s;
    s.caseRule = caseRule;
    // A continue ends the turn without adding a slot, so '!', '>' and '<' take no position, while
    // a break goes on to push_back. A case rule holds for the slots after it until the next rule.
    switch (c) {
      case U'!':
        continue;
      case U'>':
        caseRule = Case::Upper;
        continue;
      case U'<':
        if (i + 1 < end && m[i + 1] == U'>') {
          caseRule = Case::None;
          ++i;
        } else {
          caseRule = Case::Lower;
        }
        continue;
      case U'\\':
        // A backslash that ends the positions has nothing to escape and stands for itself.
        if (i + 1 < end) {
          s.literal = m[++i];
        } else {
          s.literal = U'\\';
        }
        break;
      case U'0': s.kind = Kind::Digit; s.required = true; break;
      case U'9': s.kind = Kind::Digit; break;
      case U'#': s.kind = Kind::DigitSign; break;
      case U'L': s.kind = Kind::Letter; s.required = true; break;
      case U'l': s.kind = Kind::Letter; break;
      case U'A': s.kind = Kind::AlphaNum; s.required = true; break;
      case U'a': s.kind = Kind::AlphaNum; break;
      case U'C': s.kind = Kind::Any; s.required = true; break;
      case U'c': s.kind = Kind::Any; break;
      case U'_': s.literal = U' '; break;
      default: s.literal = c; break;
    }
    slots_.push_back(s);
  }
}

// Positions outside the mask count as no literal, which ends the skipping loops of NextInput and
// PriorInput and lets callers ask about the caret behind the last slot.
bool TEditMask::IsLiteral(int pos) const {
  return pos >= 0 && pos < Length() && slots_[static_cast<std::size_t>(pos)].kind == Kind::Literal;
}

char32_t TEditMask::LiteralAt(int pos) const { return IsLiteral(pos) ? slots_[static_cast<std::size_t>(pos)].literal : 0; }

bool TEditMask::IsRequired(int pos) const {
  return pos >= 0 && pos < Length() && slots_[static_cast<std::size_t>(pos)].required;
}

char32_t TEditMask::Convert(int pos, char32_t ch) const {
  if (pos < 0 || pos >= Length()) return ch;
  switch (slots_[static_cast<std::size_t>(pos)].caseRule) {
    case Case::Upper: return Upper(ch);
    case Case::Lower: return Lower(ch);
    case Case::None: break;
  }
  return ch;
}

// The character is tested as typed, before Convert; changing case leaves a letter a letter, so a
// converted character still fits. Control characters are refused even by the any-character kinds.
bool TEditMask::Accepts(int pos, char32_t ch) const {
  if (pos < 0 || pos >= Length()) return false;
  if (ch < 32 || ch == 127) return false;
  switch (slots_[static_cast<std::size_t>(pos)].kind) {
    case Kind::Literal: return false;
    case Kind::Digit: return IsDigit(ch);
    case Kind::DigitSign: return IsDigit(ch) || ch == U'+' || ch == U'-';
    case Kind::Letter: return IsLetter(ch);
    case Kind::AlphaNum: return IsLetter(ch) || IsDigit(ch);
    case Kind::Any: return true;
  }
  return false;
}

// Walks slots and text side by side. "20240305" under "9999-99-99" gives "2024-03-05": at slot 4
// the '-' is written and the text's '0' waits for slot 5. Text left over after the last slot is
// dropped.
std::string TEditMask::Format(std::string_view text) const {
  if (Empty()) return std::string(text);
  const std::u32string t = ToU32(text);
  std::u32string out;
  std::size_t ti = 0;
  for (int pos = 0; pos < Length(); ++pos) {
    const Slot& s = slots_[static_cast<std::size_t>(pos)];
    if (s.kind == Kind::Literal) {
      out.push_back(s.literal);
      if (ti < t.size() && t[ti] == s.literal) ++ti;
      continue;
    }
    if (ti < t.size()) {
      // A character that does not fit is used up and leaves a blank, so the ones behind it do not
      // move into its position.
      const char32_t c = t[ti++];
      out.push_back(c != U' ' && Accepts(pos, c) ? Convert(pos, c) : U' ');
    } else {
      out.push_back(U' ');
    }
  }
  return FromU32(out);
}

// Blanks of empty positions stay in the value: under "000-000;0" the text "12 -456" gives "12
// 456".
std::string TEditMask::ValueText(std::string_view editText) const {
  if (Empty() || saveLiterals_) return std::string(editText);
  const std::u32string t = ToU32(editText);
  std::u32string out;
  for (std::size_t i = 0; i < t.size(); ++i)
    if (!IsLiteral(static_cast<int>(i))) out.push_back(t[i]);
  return FromU32(out);
}

// A text shorter than the mask is read as if filled up with blanks. Literal positions and
// characters behind the last slot are not checked.
void TEditMask::Validate(std::string_view editText) const {
  if (Empty()) return;
  const std::u32string t = ToU32(editText);
  for (int pos = 0; pos < Length(); ++pos) {
    if (IsLiteral(pos)) continue;
    const char32_t c = static_cast<std::size_t>(pos) < t.size() ? t[static_cast<std::size_t>(pos)] : U' ';
    if (c == U' ') {
      if (IsRequired(pos)) throw EDBEditError(kInvalidMaskInput);
      continue;
    }
    if (!Accepts(pos, c)) throw EDBEditError(kInvalidMaskInput);
  }
}

int TEditMask::NextInput(int pos) const {
  if (Empty()) return pos;
  if (pos < 0) pos = 0;
  while (pos < Length() && IsLiteral(pos)) ++pos;
  return pos;
}

int TEditMask::PriorInput(int pos) const {
  --pos;
  while (pos >= 0 && IsLiteral(pos)) --pos;
  return pos;
}

// ---- TMaskEditor ----

void TMaskEditor::SetMask(std::string_view mask) {
  // The shown text, literals included, is placed anew under the new mask, and the caret goes back
  // to the first input position.
  const std::string old = Text();
  mask_ = TEditMask(mask);
  SetText(old);
}

void TMaskEditor::SetText(std::string_view text) {
  chars_ = ToU32(mask_.Format(text));
  caret_ = 0;
  ValidateCaret();
}

std::string TMaskEditor::Text() const { return FromU32(chars_); }

void TMaskEditor::SetCaret(int pos) { caret_ = std::clamp(pos, 0, static_cast<int>(chars_.size())); }

void TMaskEditor::ValidateCaret() {
  if (mask_.Empty()) {
    SetCaret(caret_);
    return;
  }
  // With a full "9999-99-99" the caret 10 has no input position after it and moves back to 9. A
  // mask made of literals only gives 0.
  int p = mask_.NextInput(caret_);
  if (p >= mask_.Length()) {
    const int prior = mask_.PriorInput(mask_.Length());
    p = prior < 0 ? 0 : prior;
  }
  caret_ = p;
}

bool TMaskEditor::Type(char32_t ch) {
  if (mask_.Empty()) {
    if (ch < 32 || ch == 127) return false;
    chars_.insert(chars_.begin() + caret_, ch);
    ++caret_;
    return true;
  }
  const int pos = mask_.NextInput(caret_);
  if (pos >= mask_.Length()) return false;
  // A literal typed where it stands moves over it.
  if (pos != caret_ && mask_.LiteralAt(caret_) == ch) {
    caret_ = pos;
    return true;
  }
  if (!mask_.Accepts(pos, ch)) return false;
  chars_[static_cast<std::size_t>(pos)] = mask_.Convert(pos, ch);
  // The caret lands behind any literals: after the year's fourth digit it goes from 3 to 5. After
  // the last position it equals the length, and further typing is refused.
  caret_ = mask_.NextInput(pos + 1);
  if (caret_ > mask_.Length()) caret_ = mask_.Length();
  return true;
}

void TMaskEditor::ClearRange(int from, int to) {
  from = std::clamp(from, 0, static_cast<int>(chars_.size()));
  // Using from as the lower bound makes a reversed range empty; the caret still moves to from.
  to = std::clamp(to, from, static_cast<int>(chars_.size()));
  if (mask_.Empty()) {
    chars_.erase(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
  } else {
    for (int i = from; i < to; ++i)
      if (!mask_.IsLiteral(i)) chars_[static_cast<std::size_t>(i)] = U' ';
  }
  caret_ = from;
}

void TMaskEditor::Backspace() {
  if (mask_.Empty()) {
    if (caret_ > 0) ClearRange(caret_ - 1, caret_);
    return;
  }
  // Literals are crossed, not erased: from caret 5 in "2024-03-05" the year's last digit at 3 is
  // blanked and the caret stops there.
  const int p = mask_.PriorInput(caret_);
  if (p < 0) return;
  chars_[static_cast<std::size_t>(p)] = U' ';
  caret_ = p;
}

void TMaskEditor::Delete() {
  if (mask_.Empty()) {
    if (caret_ < static_cast<int>(chars_.size())) chars_.erase(static_cast<std::size_t>(caret_), 1);
    return;
  }
  // The next input position is blanked, nothing moves up, and the caret stays where it was.
  const int p = mask_.NextInput(caret_);
  if (p >= mask_.Length()) return;
  chars_[static_cast<std::size_t>(p)] = U' ';
}
