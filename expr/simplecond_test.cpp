/*
 * Checks the translation between condition rows (a field, a Chinese operator word, one or two
 * values) and record expression text, in both directions. SimpleRowText and SimpleRowsExpression
 * write the text from rows and the field types the caller passes; GetSimpleConditions reads text
 * back into rows against a record that FillSampleRecord has prepared. Fixed cases pin the exact
 * text, the errors and the refusals, and a seeded random test then checks that writing and reading
 * agree.
 */
#include "expr/simplecond.h"

#include <gtest/gtest.h>

#include <random>

#include "base/textcodec.h"
#include "expr/exprtest_support.h"

namespace {

// The sample field's name decides its type, so a case needs to carry only its row. Other names,
// "A" and the empty field of an incomplete row among them, count as integer.
TExprValueType TypeOf(const std::string& field) {
  if (field == "S") return evtString;
  if (field == "D") return evtDate;
  if (field == "T") return evtDateTime;
  if (field == "F") return evtFloat;
  return evtInteger;
}

TEST(SimpleCondition, RowsBecomeTextByTheirWordAndFieldType) {
  // Blanks around a number are dropped (" 5 " gives 5), but a string keeps them, so " " becomes '
  // '. Dates are written padded, with dashes: 2024-1-2 gives #2024-01-02, and a date-time field
  // given only a date gets 00:00:00.
  struct Case {
    TSimpleCondRow row;
    const char* text;
  } cases[] = {
      {{"A", "大于", "5", ""}, "A>5"},
      {{"A", "大于等于", " 5 ", ""}, "A>=5"},
      {{"A", "小于", "5", ""}, "A<5"},
      {{"A", "小于等于", "5", ""}, "A<=5"},
      {{"A", "等于", "5", ""}, "A=5"},
      {{"A", "不等于", "5", ""}, "A<>5"},
      {{"A", "介于", "1", "9"}, "A>=1 .AND. A<=9"},
      {{"A", "不介于", "1", "9"}, "A<1 .OR. A>9"},
      {{"S", "类似", "abc", ""}, "S .LIKE. 'abc'"},
      {{"S", "等于", "O'Neil", ""}, "S='O''Neil'"},
      {{"S", "介于", "a", "b"}, "S>='a' .AND. S<='b'"},
      {{"S", "等于", " ", ""}, "S=' '"},
      {{"D", "介于", "2024/01/01", "2024/12/31"}, "D>=#2024-01-01 .AND. D<=#2024-12-31"},
      {{"D", "等于", "2024-1-2", ""}, "D=#2024-01-02"},
      {{"T", "大于", "2024/01/02 08:30:05", ""}, "T>#2024-01-02 08:30:05"},
      {{"T", "大于", "2024/01/02", ""}, "T>#2024-01-02 00:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = SimpleRowText(c.row, TypeOf(c.row.Field));
    EXPECT_EQ(text, c.text);
    // Whatever is written parses again.
    TRecordExpression e;
    FillSampleRecord(e);
    EXPECT_NO_THROW(e.SetText(text));
  }
}

TEST(SimpleCondition, IncompleteRowsNameWhatIsMissing) {
  // An unknown word is reported like an absent one. Two blanks in a number field count as no
  // operand, and so does an empty string value, although a single blank was a valid string above.
  // An unreadable date is quoted in its message.
  struct Case {
    TSimpleCondRow row;
    const char* message;
    ESimpleCondError::TPart part;
  } cases[] = {
      {{"A", "", "5", ""}, "没有输入运算符!", ESimpleCondError::Word},
      {{"A", "大于大于", "5", ""}, "没有输入运算符!", ESimpleCondError::Word},
      {{"", "大于", "5", ""}, "没有输入操作数!", ESimpleCondError::Operand},
      {{"A", "大于", "  ", ""}, "没有输入操作数!", ESimpleCondError::Operand},
      {{"S", "大于", "", ""}, "没有输入操作数!", ESimpleCondError::Operand},
      {{"A", "介于", "1", " "}, "需要填写两个参数!", ESimpleCondError::Value2},
      {{"D", "不介于", "2024/01/01", ""}, "需要填写两个参数!", ESimpleCondError::Value2},
      {{"D", "等于", "2024/13/01", ""}, "2024/13/01 不是有效的日期", ESimpleCondError::Value},
      {{"T", "等于", "明天", ""}, "明天 不是有效的日期时间", ESimpleCondError::Value},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      SimpleRowText(c.row, TypeOf(c.row.Field));
      // Reached only when no exception came; without it a row that is wrongly accepted would pass
      // unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const ESimpleCondError& e) {
      EXPECT_STREQ(e.what(), c.message);
      EXPECT_EQ(e.Part, c.part);
    }
  }
}

TEST(SimpleCondition, RowsAreJoinedInParenthesesAndAnErrorNamesItsRow) {
  const std::vector<TSimpleCondRow> rows = {{"A", "大于", "5", ""}, {"S", "类似", "abc", ""}};
  EXPECT_EQ(SimpleRowsExpression(rows, {evtInteger, evtString}), "(A>5) .AND. (S .LIKE. 'abc')");
  // No rows give an empty text, not a pair of empty parentheses.
  EXPECT_EQ(SimpleRowsExpression({}, {}), "");
  try {
    // The first row is complete and the second lacks its upper bound, so the error must carry Row
    // 1, counted from zero.
    SimpleRowsExpression({rows[0], {"A", "介于", "1", ""}}, {evtInteger, evtInteger});
    ADD_FAILURE() << "no error";
  } catch (const ESimpleCondError& e) {
    EXPECT_EQ(e.Row, 1);
    EXPECT_EQ(e.Part, ESimpleCondError::Value2);
  }
}

TEST(SimpleCondition, ConditionLinesAreCutAtTheFirstOfEachMark) {
  // The shorter mark ###! is also the beginning of ###!! and ###!!!, so the cuts depend on taking
  // them in order: word, first value, second value. Nothing follows the last mark here, which
  // leaves Value2 empty.
  EXPECT_EQ(SimpleCondLineRow("A###!大于###!!5###!!!"), (TSimpleCondRow{"A", "大于", "5", ""}));
  EXPECT_EQ(SimpleCondLineRow("D###!介于###!!2024/01/01###!!!2024/12/31"),
            (TSimpleCondRow{"D", "介于", "2024/01/01", "2024/12/31"}));
  // A line that ends early leaves the remaining parts empty and raises nothing.
  EXPECT_EQ(SimpleCondLineRow("A"), (TSimpleCondRow{"A", "", "", ""}));
  EXPECT_EQ(SimpleCondLineRow("A###!等于"), (TSimpleCondRow{"A", "等于", "", ""}));
}

TEST(SimpleCondition, TextsThatAreNoSimpleConditionAreRefused) {
  TRecordExpression e;
  FillSampleRecord(e);
  std::vector<TSimpleCondRow> rows;
  // In turn: a comparison of two fields, a function of a field, .OR. across two fields, an .OR. on
  // one field that lacks the "below low or above high" shape of 不介于, and arithmetic on the field.
  for (const char* text : {"A>B", "年(D)=2003", "A>1 .OR. S='x'", "A>1 .OR. A<5", "A+1>2"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(GetSimpleConditions(e, text, rows));
  }
  // Text that does not parse raises an error, while valid text that is merely not simple returns
  // false. Blank text is accepted and gives no rows.
  EXPECT_THROW(GetSimpleConditions(e, "A>", rows), EExprErr);
  EXPECT_TRUE(GetSimpleConditions(e, "  ", rows));
  EXPECT_TRUE(rows.empty());
  // Separate comparisons typed by hand stay separate rows; a group of them becomes 介于.
  ASSERT_TRUE(GetSimpleConditions(e, "A>=1 .AND. A<=9 .AND. 3<A", rows));
  // 3<A comes back turned round as A 大于 3, with the field first.
  EXPECT_EQ(rows, (std::vector<TSimpleCondRow>{{"A", "大于等于", "1", ""}, {"A", "小于等于", "9", ""},
                                               {"A", "大于", "3", ""}}));
  // Extra parentheses and a lower-case .and. make no difference to the rows.
  ASSERT_TRUE(GetSimpleConditions(e, "(A>=1 .AND. A<=9) .and. ((S='x'))", rows));
  EXPECT_EQ(rows, (std::vector<TSimpleCondRow>{{"A", "介于", "1", "9"}, {"S", "等于", "x", ""}}));
}

// Random rows of every word over fields of every kind: the text they give reads back to
// the same rows.
TEST(SimpleCondition, RandomRowsReadBackFromTheirText) {
  // The fixed seed lets a failing round be repeated.
  std::mt19937 rng(20240101);
  // Gives 0 to n - 1; n must be above zero, as it is the divisor.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // Quotes, parentheses and .AND. also have a meaning in expressions, so a value holding them
  // shows whether quoting keeps them inside the string.
  const std::vector<std::string> pieces = {"a", "Z", "0", " ", "'", "''", "(", ")", ".AND.", "?", "中", "文",
                                           "%", "_", ";", "{", "~"};
  auto randomValue = [&](const std::string& field) -> std::string {
    char buf[96];
    switch (TypeOf(field)) {
      case evtString: {
        std::string s;
        // At least one piece is taken, because an empty value would be refused as a missing
        // operand.
        for (int n = 1 + pick(6); n > 0; --n) s += pieces[static_cast<std::size_t>(pick(static_cast<int>(pieces.size())))];
        return s;
      }
      case evtDate:
        // Days stop at 28 so that the date exists in every month.
        std::snprintf(buf, sizeof buf, "%04d/%02d/%02d", 1900 + pick(200), 1 + pick(12), 1 + pick(28));
        return buf;
      case evtDateTime:
        std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", 1900 + pick(200), 1 + pick(12),
                      1 + pick(28), pick(24), pick(60), pick(60));
        return buf;
      // Eighths from -1250 to 1250 are exact in binary, so no rounding can upset the comparison of
      // rows.
      case evtFloat: return FloatToExprStr((pick(20001) - 10000) / 8.0);
      default: return std::to_string(pick(2001) - 1000);
    }
  };
  // The order 不介于 needs (the smaller value first) in the field's own terms.
  auto less = [](const std::string& field, const std::string& a, const std::string& b) {
    switch (TypeOf(field)) {
      case evtString: return gbk::Compare(a, b) < 0;
      case evtInteger: return std::stoi(a) < std::stoi(b);
      case evtFloat: return std::stod(a) < std::stod(b);
      // Dates are padded to a fixed width with the year first, so text order is time order.
      default: return a < b;
    }
  };
  const std::vector<std::string> fields = {"A", "F", "S", "D", "T"};
  TRecordExpression e;
  FillSampleRecord(e);
  for (int round = 0; round < 300; ++round) {
    std::vector<TSimpleCondRow> rows;
    std::vector<TExprValueType> types;
    for (int n = 1 + pick(5); n > 0; --n) {
      TSimpleCondRow r;
      r.Field = fields[static_cast<std::size_t>(pick(static_cast<int>(fields.size())))];
      const auto& words = SimpleCondWords();
      // 类似 is drawn again unless the field is the string one.
      do r.Word = words[static_cast<std::size_t>(pick(static_cast<int>(words.size())))];
      while (r.Word == "类似" && r.Field != "S");
      r.Value1 = randomValue(r.Field);
      if (SimpleCondNeedsTwo(r.Word)) {
        r.Value2 = randomValue(r.Field);
        // Unordered values such as 9 and 1 would give A<9 .OR. A>1, which is not the shape of 不介于.
        // Pairs for 介于 keep the order drawn.
        if (r.Word == "不介于" && less(r.Field, r.Value2, r.Value1)) std::swap(r.Value1, r.Value2);
      }
      rows.push_back(r);
      types.push_back(TypeOf(r.Field));
    }
    const std::string text = SimpleRowsExpression(rows, types);
    SCOPED_TRACE(text);
    std::vector<TSimpleCondRow> back;
    ASSERT_TRUE(GetSimpleConditions(e, text, back));
    ASSERT_EQ(back, rows);
  }
}

}  // namespace
