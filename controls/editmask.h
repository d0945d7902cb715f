#pragma once
// Input masks of single-line edits, free of any window system.
//
// A mask text is "<positions>[;<save literals>[;<blank>]]". Position characters:
//   0 digit, required        9 digit, optional        # digit, + or -, optional
//   L letter, required       l letter, optional
//   A letter or digit, req.  a letter or digit, optional
//   C any character, req.    c any character, optional
//   _ a literal blank        \x  the character x as a literal
//   >  following letters upper-cased   <  lower-cased   <> neither   ! (no position)
// every other character is a literal. The second section "0" keeps the literals out of
// the value text; the third gives the character shown for an empty position (default "_").
//
// Edit texts hold one character per position; an empty input position holds a blank.
// The value text of the edit drops the literals when they are not saved.
//
// TMaskEditor is the editing state of an edit under a mask (text and caret): typing
// overwrites the input position at the caret and skips literals, backspace and delete
// blank input positions. A text without a mask is edited freely.

#include <string>
#include <string_view>
#include <vector>

#include "base/exception.h"

// The masked edit's refusal of an incomplete text.
class EDBEditError : public Exception {
 public:
  using Exception::Exception;
};

inline constexpr const char* kInvalidMaskInput = "输入值不完整或无效，按 Esc 键放弃修改";

class TEditMask {
 public:
  TEditMask() = default;
  explicit TEditMask(std::string_view mask);

  bool Empty() const { return slots_.empty(); }
  const std::string& Text() const { return text_; }
  int Length() const { return static_cast<int>(slots_.size()); }
  bool SaveLiterals() const { return saveLiterals_; }
  char32_t BlankChar() const { return blank_; }

  bool IsLiteral(int pos) const;
  char32_t LiteralAt(int pos) const;
  bool IsRequired(int pos) const;
  // Whether ch may stand at the input position pos (after the position's case rule).
  bool Accepts(int pos, char32_t ch) const;
  // ch as the position stores it (case rules).
  char32_t Convert(int pos, char32_t ch) const;

  // The text put into the mask's positions: literals are the mask's; where the text has
  // the same literal it is taken over; input positions take the text's characters in order
  // (blank when the text ends or the character does not fit). Without a mask the text itself.
  std::string Format(std::string_view text) const;
  // The mask applied to an empty text (every input position blank).
  std::string BlankText() const { return Format({}); }
  // The value of an edit text: the literals dropped when they are not saved.
  std::string ValueText(std::string_view editText) const;
  // Raises EDBEditError when a required position is blank or a character does not fit.
  void Validate(std::string_view editText) const;
  // First input position at or after pos (Length() when none); pos itself when no mask.
  int NextInput(int pos) const;
  int PriorInput(int pos) const;  // last input position before pos; -1 when none

 private:
  enum class Kind { Literal, Digit, DigitSign, Letter, AlphaNum, Any };
  enum class Case { None, Upper, Lower };
  struct Slot {
    Kind kind = Kind::Literal;
    bool required = false;
    Case caseRule = Case::None;
    char32_t literal = 0;
  };
  std::string text_;
  std::vector<Slot> slots_;
  bool saveLiterals_ = true;
  char32_t blank_ = U'_';
};

class TMaskEditor {
 public:
  explicit TMaskEditor(std::string_view mask = {}) : mask_(mask) { SetText({}); }

  const TEditMask& Mask() const { return mask_; }
  void SetMask(std::string_view mask);
  // Puts a text into the edit (through the mask when there is one).
  void SetText(std::string_view text);
  std::string Text() const;
  int Caret() const { return caret_; }
  void SetCaret(int pos);
  // Moves the caret onto an input position (the next one, else the last one).
  void ValidateCaret();

  // Types one character at the caret; false (refused, the caller beeps) when it does not
  // fit the position. Without a mask the character is inserted.
  bool Type(char32_t ch);
  // Removes (blanks under a mask) the characters from..to-1.
  void ClearRange(int from, int to);
  void Backspace();
  void Delete();
  bool AtEnd() const { return caret_ >= static_cast<int>(chars_.size()); }

 private:
  TEditMask mask_;
  std::u32string chars_;
  int caret_ = 0;
};

// UTF-8 <-> code points.
std::u32string ToU32(std::string_view utf8);
std::string FromU32(std::u32string_view text);
