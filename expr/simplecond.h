#pragma once
// Simple conditions: rows of a field, a comparison word and one or two values, joined
// with .AND. into expression text, and expression text taken back apart into such rows.
// The condition builder fills rows; this turns them into text and back.
//
//   TSimpleCondRow row{"A79__A7907", "介于", "1950/01/01", "1970/12/31"};
//   SimpleRowText(row, evtDate)  ->  "A79__A7907>=#1950-01-01 .AND. A79__A7907<=#1970-12-31"
//
// Values are typed the way a person types them: strings as they are (they are quoted
// here), dates as yyyy/mm/dd or yyyy-mm-dd (with a time after a blank for date-times),
// numbers and logical values as the language writes them. Generated text writes dates
// as #YYYY-MM-DD and #YYYY-MM-DD HH:MM:SS.

#include <string>
#include <string_view>
#include <vector>

#include "base/exception.h"
#include "expr/expr.h"

struct TFormatSettings;

struct TSimpleCondRow {
  std::string Field;
  std::string Word;  // one of SimpleCondWords(); empty when none is chosen
  std::string Value1, Value2;
  bool operator==(const TSimpleCondRow&) const = default;
};

// The nine comparison words in the order they are offered: 大于 大于等于 小于 小于等于
// 等于 不等于 介于 不介于 类似.
const std::vector<std::string>& SimpleCondWords();
// Whether the word takes the second value (介于, 不介于).
bool SimpleCondNeedsTwo(std::string_view word);

// A row that cannot become text. Part tells which control the person fills in.
class ESimpleCondError : public Exception {
 public:
  enum TPart { Word, Operand, Value2, Value };
  ESimpleCondError(const std::string& message, TPart part, int row = -1)
      : Exception(message), Part(part), Row(row) {}
  TPart Part;
  int Row;  // the row's index for SimpleRowsExpression, else -1
};

// A typed value as expression text for a field of the value type: strings quoted, dates
// and date-times as constants, other types as typed (blanks around trimmed). A text that
// is no date for a date field raises ESimpleCondError (Value) "<text> 不是有效的日期".
std::string SimpleCondValue(std::string_view typed, TExprValueType type);
// The text of one row: "没有输入运算符!" without a word, "没有输入操作数!" without a field
// or first value, "需要填写两个参数!" for 介于 and 不介于 without the second value.
std::string SimpleRowText(const TSimpleCondRow& row, TExprValueType type);
// Every row's text in parentheses joined with " .AND. "; no rows give an empty text. The
// types are the rows' field types, one per row.
std::string SimpleRowsExpression(const std::vector<TSimpleCondRow>& rows, const std::vector<TExprValueType>& types);

// A condition line of the decomposer: field "###!" word "###!!" value one "###!!!" value
// two, cut at the first of each mark; a line without the marks gives the field alone.
TSimpleCondRow SimpleCondLineRow(std::string_view line);

// The rows of a condition text, read with parser (an expression that knows the fields
// the text names; its text is changed). Each part joined at the top level by .AND. gives
// its rows; a part in parentheses holding a >= and a <= comparison of one field gives one
// 介于 row, so every text SimpleRowsExpression writes reads back to its rows. False when
// the text is no simple condition (a function, a comparison of two fields, an .OR. that
// is no 不介于); parse errors propagate. An empty text gives no rows.
bool GetSimpleConditions(TCustomExpression& parser, std::string_view text, std::vector<TSimpleCondRow>& rows);
