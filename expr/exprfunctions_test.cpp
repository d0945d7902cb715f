/*
 * Pins the results and error texts of the built-in expression functions. The first two tests are
 * tables of expression text and expected outcome, run through EvalText, where a prefix gives the
 * result type (i: integer, f: float, s: string, d: date, t: date-time, l: logical), ERR: marks a
 * broken expression rule and CONV: a value that does not convert. The two Chinese text writers are
 * also called directly, which allows doubles and decimals to be checked without the parser. The
 * last test extends the function list through a subclass and expects the extra name to be refused.
 */
#include <gtest/gtest.h>

#include "expr/exprfunctions.h"
#include "expr/exprtest_support.h"

namespace {

// The fields used here (A, B, S, N, D, T) come from the shared sample record, so its values are
// part of the expectations: S is 'abc', N is null, D is 2003-01-05 and T is the same day at
// 08:30:00. Changing that record breaks rows here.
TEST(ExprFunctions, WorkedExamplesAndArgumentRules) {
  // Lengths and positions count a Chinese character as two bytes: 串长('中a文') is 2+1+2 = 5 while 字符数
  // gives 3, and 子串('中文字', 3, 2) takes bytes 3 and 4, which are 文. Start 0 acts like 1. 舍入 sends
  // halves to the even neighbour (2.5 to 2, 3.5 to 4), but 求字串(2.5, -3) treats the negative
  // decimals as none and gives 3. ITOS pads the digits without counting the sign, so -7 in width 3
  // is -007. 全角数 counts ￥ in the width and drops it when the digits already fill it.
  const ExprCase cases[] = {
      {"求值('12.5', 1)", "f:12.5"},
      {"求值('12', 0)", "i:12"},
      {"求值(S, 0)", "CONV:'abc' is not a valid integer value"},
      {"求值('1x', 1)", "CONV:'1x' is not a valid floating point value"},
      {"求值(' \t-2.5e1\t ', 1)", "f:-25"},  // blanks and tabs around the number
      {"求值('2.5'^P, 1)", "CONV:'2.5\r\n' is not a valid floating point value"},  // no other control characters
      {"求值('1e999', 1)", "CONV:'1e999' is not a valid floating point value"},
      {"求值(A, B)", "ERR:求值函数第一个参数为字符型"},
      {"求值(S, B)", "ERR:求值函数第二个参数为整常数"},
      {"求值(S, -1)", "ERR:求值函数第二个参数不能小于0"},
      {"求值(S)", "ERR:求值函数需要两个参数"},
      {"求字串(3.0)", "s:3.0"},
      {"求字串(12)", "s:12"},
      {"求字串(2.5, 2)", "s:2.50"},
      {"求字串(2.5, -3)", "s:3"},
      {"求字串(1, 2)", "ERR:求字串函数双参数下，第一项必须是浮点数类型"},
      {"求字串(2.5, 2.0)", "ERR:求字串函数双参数下，第二项必须是整数类型"},
      {"求字串(1, 2, 3)", "ERR:求字串函数为单参数或两个参数"},
      {"求字串('a')", "ERR:求字串函数参数必须是整数或者浮点数类型"},
      {"ITOS(7, 3)", "s:007"},
      {"ITOS(-7, 3)", "s:-007"},
      {"ITOS(1234, 2)", "s:1234"},
      {"ITOS(5, 0)", "s:5"},
      {"ITOS(1.5, 2)", "ERR:ITOS函数的第一个参数必须是整数型"},
      {"ITOS(1, 'a')", "ERR:ITOS函数第二个参数为整数型"},
      {"子串('abcdef', 3)", "s:cdef"},
      {"子串('abcdef', 0, 2)", "s:ab"},
      {"子串('abc', 5, 1)", "s:"},
      {"子串('abc', 3)", "s:c"},
      {"子串('abc', 2, 0)", "s:"},
      {"子串('abc', 2, 99)", "s:bc"},
      {"子串('中文字', 3, 2)", "s:文"},
      {"子串('a中b', 2, 2)", "s:中"},
      {"子串('a中b', 4)", "s:b"},
      {"子串('abc')", "ERR:子串函数的参数为两个或者三个"},
      {"子串(1, 2)", "ERR:子串函数的第一参数必须为字符型"},
      {"子串('a', 'b')", "ERR:子串函数的第二参数必须为整数型"},
      {"子串('a', 1, 'b')", "ERR:子串函数的第三参数必须为整数型"},
      {"字符数('中a文')", "i:3"},
      {"串长('中a文')", "i:5"},
      {"串长(1)", "ERR:串长函数的参数必须为字符型"},
      {"串长('a', 'b')", "ERR:串长函数需要一个参数"},
      {"年(D) * 10000 + 月(D) * 100 + 日(D)", "i:20030105"},
      {"时(T) * 100 + 分(T) + 秒(T)", "i:830"},
      {"年(1)", "ERR:年函数的参数必须为日期或时间型"},
      {"时(D)", "ERR:时函数的参数必须为时间型"},
      {"DOW(#2003-01-05)", "i:0"},
      {"DOW(#2003-01-11)", "i:6"},
      {"DTOC(#2003-01-05, 5)", "s:2003年1月5日"},
      {"DTOC(#2003-01-05, 0)", "s:2003/01/05"},
      {"DTOC(#2003-01-05, 1)", "s:03.01.05"},
      {"DTOC(#2003-01-05, 2)", "s:03/01/05"},
      {"DTOC(#2003-01-05, 3)", "s:2003.01.05"},
      {"DTOC(#2003-01-05, 4)", "s:01/05/03"},
      {"DTOC(#2003-01-05, 6)", "s:2003年01月05日"},
      {"DTOC(#2003-01-05, 99)", "s:2003/01/05"},
      {"DTOC(S, 1)", "ERR:DTOC函数的第一参数必须为日期型"},
      {"TTOC(T, 0)", "s:2003/01/05 08:30:00"},
      {"TTOC(T, 1)", "s:03.01.05 08:30:00"},
      {"TTOC(T, 2)", "s:03/01/05 08:30:00"},
      {"TTOC(T, 3)", "s:2003.01.05 08:30:00"},
      {"TTOC(T, 4)", "s:01/05/03 08:30:00"},
      {"TTOC(T, 5)", "s:2003年1月5日 08时30分00秒"},
      {"TTOC(T, 6)", "s:2003年01月05日 08时30分00秒"},
      {"TTOC(DTOT(D), 9)", "s:2003/01/05"},
      {"TTOC(D, 1)", "ERR:TTOC函数的第一参数必须为时间型"},
      {"CTOD('2003/1/5')", "d:2003-01-05"},
      {"CTOD('2003-1-5')", "CONV:'2003-1-5' is not a valid date"},
      {"CTOD('2003/2/30')", "CONV:'2003/2/30' is not a valid date"},
      {"CTOT('2003/01/05 08:30:15')", "t:2003-01-05 08:30:15"},
      {"CTOT('2003/01/05')", "t:2003-01-05 00:00:00"},
      {"CTOT('2003/01/05 8:x')", "CONV:'2003/01/05 8:x' is not a valid date and time"},
      {"CTOT('')", "CONV:'' is not a valid date and time"},
      {"DTOT(D)", "t:2003-01-05 00:00:00"},
      {"TTOD(T)", "d:2003-01-05"},
      {"删空格('  a b  ')", "s:a b"},
      {"删尾空('  a  ')", "s:  a"},
      {"删前空('  a  ')", "s:a  "},
      {"空字段(N)", "l:T"},
      {"空字段(A)", "l:F"},
      {"空字段(1)", "ERR:空字段函数的参数必须为字段"},
      {"舍入(2.5)", "i:2"},
      {"舍入(3.5)", "i:4"},
      {"舍入(-2.5)", "i:-2"},
      {"取整(-2.7)", "i:-2"},
      {"取整(2.7)", "i:2"},
      {"取整(10000000000.0 * 10000000000.0)", "CONV:数值 1E20 超出整数的范围 -2147483648 至 2147483647"},
      {"取整(1)", "ERR:取整函数的参数必须为浮点"},
      {"选值(A > 0, 1, 'x')", "ERR:选值函数的第二、三参数的类型必须一致"},
      {"选值(1, 1, 2)", "ERR:选值函数的第一参数必须为逻辑型"},
      {"选值(A > 0, 'p', 'n')", "s:p"},
      {"选值(A > 9, 'p', 'n')", "s:n"},
      {"选值(A > 0, 1)", "ERR:选值函数需要三个参数"},
      {"空格(3) + 'x'", "s:   x"},
      {"空格(-2) + 'x'", "s:x"},
      {"空格(999999999)", "ERR:字符串太长"},
      {"大写数(-1)", "s:负壹元整"},
      {"大写数(0)", "s:零"},
      {"大写数(123456789.12)", "s:壹亿贰仟叁佰肆拾伍万陆仟柒佰捌拾玖元壹角贰分"},
      {"大写数('1')", "ERR:大写数函数的参数必须为整数或者浮点型"},
      {"全角数(5, 1)", "s:５"},
      {"全角数(5, 2)", "s:￥５"},
      {"全角数(123, 6)", "s:　　￥１２３"},
      {"全角数(123, 3)", "s:１２３"},
      {"全角数(-5, 3)", "s:￥－５"},
      {"大写('abC中')", "s:ABC中"},
      {"小写('ABc中')", "s:abc中"},
      {"拼音('中国')", "s:zhongguo"},
      {"拼音首字母('中ab')", "s:ZAB"},
      {"大写数字(1.25, 2)", "s:壹点贰伍"},
      {"大写数字(1, 2)", "ERR:大写数字函数的第一个参数必须是浮点类型"},
      {"含义(A)", "ERR:未支持的函数含义"},
      {"代码附加字段(A, 'X')", "ERR:未支持的函数代码附加字段"},
      {"代码字典('X', 'Y')", "ERR:未支持的函数代码字典"},
      {"查表('A01__A0101', 'A01__A0102', A)", "ERR:未支持的函数查表"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed text
  // names the row that failed.
  for (const auto& c : cases) EXPECT_EQ(EvalText(c.text), c.expected) << c.text;
}

// Values at the edges of the number and date ranges: a text or the runtime's error, never
// a wrapped or made-up value.
TEST(ExprFunctions, EdgesOfTheRanges) {
  // The range check comes after the rounding: 取整(2147483647.9) cuts to 2147483647 and fits, while
  // 舍入(2147483647.5) goes to the even 2147483648 and is refused with the unrounded value in the
  // message. 1e308 * 10.0 overflows to infinity, and infinity minus infinity gives NaN. Taking 1.0
  // from noon on the first day of year 1 leaves the calendar, which shows up only when TTOC has to
  // write the date. The sum of hour and minute, 12 + 30 = 42, checks both parts in one row.
  const ExprCase cases[] = {
      // Infinities and NaN write the runtime's texts.
      {"求字串(求值('1e308', 1) * 10.0)", "s:INF"},
      {"求字串(求值('-1e308', 1) * 10.0)", "s:-INF"},
      {"求字串(求值('1e308', 1) * 10.0 - 求值('1e308', 1) * 10.0)", "s:NAN"},
      {"求字串(求值('1e308', 1) * 10.0, 2)", "s:INF"},
      // The first day of year 1 after midnight is a usable date-time.
      {"CTOT('0001/01/01 12:30:00')", "t:0001-01-01 12:30:00"},
      {"TTOC(CTOT('0001/01/01 12:30:00'), 0)", "s:0001/01/01 12:30:00"},
      {"时(CTOT('0001/01/01 12:30:00')) + 分(CTOT('0001/01/01 12:30:00'))", "i:42"},
      {"日(CTOT('0001/01/01 23:59:59'))", "i:1"},
      {"TTOC(CTOT('0001/01/01 12:00:00') - 1.0, 0)", "CONV:Invalid argument to date encode"},
      // Two-digit years fall in the century window (50 years before the current year).
      {"CTOD('80/1/2')", "d:1980-01-02"},
      {"CTOD('03/1/5')", "d:2003-01-05"},
      {"CTOT('99/12/31 23:00:00')", "t:1999-12-31 23:00:00"},
      // Whole numbers beyond 32 bits are refused, not wrapped.
      {"取整(2147483647.9)", "i:2147483647"},
      {"取整(-2147483648.9)", "i:-2147483648"},
      {"舍入(-2147483648.4)", "i:-2147483648"},
      {"取整(3000000000.0)", "CONV:数值 3000000000 超出整数的范围 -2147483648 至 2147483647"},
      {"舍入(2147483647.5)", "CONV:数值 2147483647.5 超出整数的范围 -2147483648 至 2147483647"},
      {"取整(-4294967296.0)", "CONV:数值 -4294967296 超出整数的范围 -2147483648 至 2147483647"},
      {"舍入(5000000000000000000.0)", "CONV:数值 5E18 超出整数的范围 -2147483648 至 2147483647"},
      // beyond 64 bits the same error
      {"舍入(10000000000000000000.0)", "CONV:数值 1E19 超出整数的范围 -2147483648 至 2147483647"},
      {"取整(-99999999999999999999.0)", "CONV:数值 -1E20 超出整数的范围 -2147483648 至 2147483647"},
  };
  for (const auto& c : cases) EXPECT_EQ(EvalText(c.text), c.expected) << c.text;
}

// A run of zeros between digits is written as a single 零: 1001 is 壹仟零壹元整 and 100010 is 壹拾万零壹拾元整.
// An empty group of four digits leaves out its 万, as in 壹亿零壹元整 for 100000001. 整 closes an amount
// that has no 分. A missing 角 before a 分 becomes 零, so 10.005, rounded to 10.01, ends in 零壹分. Below
// one 元 the whole part is left out.
TEST(ExprFunctions, ChineseMoneyText) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0, "零"},
      {0.05, "伍分"},
      {0.5, "伍角整"},
      {1.05, "壹元零伍分"},
      {101, "壹佰零壹元整"},
      {100010, "壹拾万零壹拾元整"},
      {10000000, "壹仟万元整"},
      {100000001, "壹亿零壹元整"},
      {123456789.12, "壹亿贰仟叁佰肆拾伍万陆仟柒佰捌拾玖元壹角贰分"},
      {-3.5, "负叁元伍角整"},
      {20.10, "贰拾元壹角整"},
      {10.005, "壹拾元零壹分"},
      {1001, "壹仟零壹元整"},
      {110000, "壹拾壹万元整"},
      {3000000000.0, "叁拾亿元整"},
  };
  for (const auto& c : cases) EXPECT_EQ(ChineseMoneyText(c.value), c.text) << c.value;
  // 1e13 lies above the supported range and must raise the expression error instead of giving a
  // text.
  EXPECT_THROW(ChineseMoneyText(1e13), EExprErr);
}

TEST(ExprFunctions, ChineseNumberText) {
  const struct {
    double value;
    int decimals;
    const char* text;
  } cases[] = {
      {1.25, 2, "壹点贰伍"},
      {1001.01, 2, "壹仟零壹点零壹"},
      {100.0, 0, "壹佰"},
      {1.9, 0, "壹"},
      {1.999, 2, "贰点零零"},
      {0.5, 3, "点伍零零"},
      {0, 2, "零"},
      {-12.5, 1, "负壹拾贰点伍"},
      {0.4, 1, "点肆"},
      {0.4, 0, "零"},  // no integer part and no decimals
      {-0.4, 0, "零"},
      {-0.4, 2, "负点肆零"},
  };
  for (const auto& c : cases) EXPECT_EQ(ChineseNumberText(c.value, c.decimals), c.text) << c.value;
}

TEST(ExprFunctions, CallsBeyondTheBaseList) {
  // A subclass with a longer function list that does not handle the extra function.
  class Longer : public TRecordExpression {
   public:
    // The list is returned by reference, so it has to outlive the call; the static is built once,
    // from a copy that leaves the base names untouched. Appending keeps the base functions at
    // their existing positions.
    const std::vector<std::string>& GetFunctionList() const override {
      static const std::vector<std::string> list = [] {
        auto l = ExprFunctionNames();
        l.push_back("求和");
        return l;
      }();
      return list;
    }
  };
  Longer e;
  // The refusal already comes from SetText, before anything is calculated: being in the list makes
  // the name known, but no routine stands behind it.
  EXPECT_EQ(ExprErrorOf([&] { e.SetText("求和(1)"); }), "未支持的函数求和");
}

}  // namespace
