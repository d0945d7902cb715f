/*
 * Translates condition rows to expression text and back. On the way out a row is checked, its
 * values are written according to the field's type, and the row texts are parenthesised and
 * joined. On the way back the caller's parser reduces the text to marked lines, which are cut into
 * rows. Ranges tie the two directions together: they are written as two comparisons, and the
 * parentheses around them are what lets the reader fold them into one row again.
 */
#include "expr/simplecond.h"

#include <algorithm>

#include "base/datetime.h"
#include "expr/exprutil.h"

namespace {

// Each mark is a prefix of the next, so a search for a shorter one also hits a longer one. The
// cutting below relies on their order in the line.
constexpr std::string_view kWord = "###!", kValue1 = "###!!", kValue2 = "###!!!";

std::string Trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

bool IsText(TExprValueType t) { return t == evtString; }
bool IsDate(TExprValueType t) { return t == evtDate || t == evtDateTime; }

// Dates read with the short date layout yyyy/mm/dd whatever the process has set; "-"
// is taken for "/" as well.
TDateTime ReadDate(std::string_view typed, bool withTime) {
  std::string text = Trim(typed);
  std::replace(text.begin(), text.end(), '-', '/');
  const TFormatSettings settings;
  // Whatever the date reader throws becomes an error tied to the value control. The message
  // repeats the text as typed, with its dashes rather than the replaced slashes.
  try {
    return exprutil::ParseDateText(text, withTime, settings);
  } catch (const std::exception&) {
    throw ESimpleCondError(Trim(typed) + (withTime ? " 不是有效的日期时间" : " 不是有效的日期"),
                           ESimpleCondError::Value);
  }
}

}  // namespace

const std::vector<std::string>& SimpleCondWords() {
  // SimpleRowText picks the operator by position in this list, so reordering or inserting a word
  // means changing its switch as well.
  static const std::vector<std::string> words = {"大于", "大于等于", "小于", "小于等于", "等于",
                                                 "不等于", "介于", "不介于", "类似"};
  return words;
}

bool SimpleCondNeedsTwo(std::string_view word) { return word == "介于" || word == "不介于"; }

std::string SimpleCondValue(std::string_view typed, TExprValueType type) {
  // Strings are not trimmed, as blanks in them may be meant.
  if (IsText(type)) return QuoteExprStr(typed);
  if (IsDate(type)) {
    const TDateTime v = ReadDate(typed, type == evtDateTime);
    return "#" + exprutil::FormatDatePicture(type == evtDateTime ? "yyyy-mm-dd hh:nn:ss" : "yyyy-mm-dd", v);
  }
  return Trim(typed);
}

std::string SimpleRowText(const TSimpleCondRow& row, TExprValueType type) {
  const auto& words = SimpleCondWords();
  const auto at = std::find(words.begin(), words.end(), row.Word);
  if (at == words.end()) throw ESimpleCondError("没有输入运算符!", ESimpleCondError::Word);
  // A blank string is a value a person may mean; for other types blanks are nothing.
  const bool noValue1 = IsText(type) ? row.Value1.empty() : Trim(row.Value1).empty();
  if (Trim(row.Field).empty() || noValue1) throw ESimpleCondError("没有输入操作数!", ESimpleCondError::Operand);
  const std::string& f = row.Field;
  const bool two = SimpleCondNeedsTwo(row.Word);
  const bool noValue2 = IsText(type) ? row.Value2.empty() : Trim(row.Value2).empty();
  if (two && noValue2) throw ESimpleCondError("需要填写两个参数!", ESimpleCondError::Value2);
  const std::string a = SimpleCondValue(row.Value1, type);
  switch (at - words.begin()) {
    case 0: return f + ">" + a;
    case 1: return f + ">=" + a;
    case 2: return f + "<" + a;
    case 3: return f + "<=" + a;
    case 4: return f + "=" + a;
    case 5: return f + "<>" + a;
    case 6: return f + ">=" + a + " .AND. " + f + "<=" + SimpleCondValue(row.Value2, type);
    // The exact opposite of the inclusive range: for 1 and 5 this gives F<1 .OR. F>5, leaving out
    // both bounds. SimpleRowsExpression's parentheses keep the .OR. from mixing with neighbouring
    // rows.
    case 7: return f + "<" + a + " .OR. " + f + ">" + SimpleCondValue(row.Value2, type);
    default: return f + " .LIKE. " + a;
  }
}

std::string SimpleRowsExpression(const std::vector<TSimpleCondRow>& rows, const std::vector<TExprValueType>& types) {
  std::string out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::string text;
    try {
      // A row without a matching type is treated as evtNone, so its values are written as typed,
      // merely trimmed.
      text = SimpleRowText(rows[i], i < types.size() ? types[i] : evtNone);
    } catch (const ESimpleCondError& e) {
      // Raised again with the row's index, which SimpleRowText cannot know.
      throw ESimpleCondError(e.what(), e.Part, static_cast<int>(i));
    }
    out += (i == 0 ? "(" : " .AND. (") + text + ")";
  }
  return out;
}

TSimpleCondRow SimpleCondLineRow(std::string_view line) {
  TSimpleCondRow row;
  const std::size_t w = line.find(kWord);
  if (w == std::string_view::npos) {
    row.Field = std::string(line);
    return row;
  }
  row.Field = std::string(line.substr(0, w));
  const std::size_t v1 = line.find(kValue1);
  const std::size_t v2 = line.find(kValue2);
  const std::size_t wordStart = w + kWord.size();
  const std::size_t wordEnd = v1 == std::string_view::npos ? line.size() : v1;
  // If the first mark found is really "###!!", both searches hit the same place and the end lies
  // before the start. In "F###!!5" that is 1 against 5: the word stays empty, where the unsigned
  // subtraction would wrap.
  if (wordEnd >= wordStart) row.Word = std::string(line.substr(wordStart, wordEnd - wordStart));
  if (v1 != std::string_view::npos) {
    const std::size_t s = v1 + kValue1.size();
    const std::size_t e = v2 == std::string_view::npos ? line.size() : v2;
    // The same guard for a line with only the third mark, which the search for the second also
    // finds; the first value then stays empty.
    if (e >= s) row.Value1 = std::string(line.substr(s, e - s));
  }
  if (v2 != std::string_view::npos) row.Value2 = std::string(line.substr(v2 + kValue2.size()));
  return row;
}

namespace {

// The parts of text joined by .AND. outside parentheses, quoted strings and assist
// texts ("?...?"), with the blanks around each part removed.
std::vector<std::string> TopLevelAndParts(std::string_view text) {
  std::vector<std::string> parts;
  int depth = 0;
  char quote = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Only the character that opened a quoted stretch ends it. A doubled quote closes and reopens
    // at once, so the scan stays in step.
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '?') quote = c;
    else if (c == '(') ++depth;
    else if (c == ')') --depth;
    else if (c == '.' && depth == 0 && i + 5 <= text.size()) {
      std::string word(text.substr(i, 5));
      std::transform(word.begin(), word.end(), word.begin(), [](char ch) { return static_cast<char>(std::toupper(static_cast<unsigned char>(ch))); });
      if (word == ".AND.") {
        parts.push_back(Trim(text.substr(start, i - start)));
        // Together with the loop's own increment this steps over all five characters of the word.
        i += 4;
        start = i + 1;
      }
    }
  }
  parts.push_back(Trim(text.substr(start)));
  return parts;
}

// Whether the part is one parenthesised group: its first "(" closes at its last ")".
bool Wrapped(std::string_view part) {
  // Matching end characters are not enough: "(A>1) .OR. (B<2)" has both, but its depth returns to
  // zero before the last character, so it is not one group.
  if (part.size() < 2 || part.front() != '(' || part.back() != ')') return false;
  int depth = 0;
  char quote = 0;
  for (std::size_t i = 0; i < part.size(); ++i) {
    const char c = part[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '?') quote = c;
    else if (c == '(') ++depth;
    else if (c == ')' && --depth == 0 && i + 1 < part.size()) return false;
  }
  return true;
}

}  // namespace

bool GetSimpleConditions(TCustomExpression& parser, std::string_view text, std::vector<TSimpleCondRow>& rows) {
  // The rows are collected in out and moved here only at the end, so a false result or a parse
  // error leaves the caller with an empty list, not a partial one.
  rows.clear();
  if (Trim(text).empty()) return true;
  parser.SetText(text);
  std::vector<std::string> lines;
  if (!parser.GetSimpleConditions(lines)) return false;
  // The whole is simple; each part now gives its own rows so that a group keeps together.
  std::vector<TSimpleCondRow> out;
  for (const std::string& part : TopLevelAndParts(text)) {
    parser.SetText(part);
    lines.clear();
    if (!parser.GetSimpleConditions(lines)) return false;
    std::vector<TSimpleCondRow> got;
    for (const std::string& l : lines) got.push_back(SimpleCondLineRow(l));
    // Only a parenthesised pair in this order is folded: (F>=1 .AND. F<=5) gives one 介于 row, while
    // the same text without parentheses is split earlier into two parts and stays two rows.
    if (Wrapped(part) && got.size() == 2 && got[0].Field == got[1].Field && got[0].Word == "大于等于" &&
        got[1].Word == "小于等于") {
      out.push_back(TSimpleCondRow{got[0].Field, "介于", got[0].Value1, got[1].Value1});
      continue;
    }
    out.insert(out.end(), got.begin(), got.end());
  }
  rows = std::move(out);
  return true;
}
