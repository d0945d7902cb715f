/*
 * Pins the exact output of the formatting, parsing and string helpers. Tables of cases run through
 * one loop in most tests, and a failing case is reported with its input while the loop goes on to
 * the next. Expected texts are compared whole, so padding, sign, digit count and error wording are
 * all part of the contract. The cases keep no state between them, and their order within a table
 * does not matter.
 */
#include "base/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "base/exception.h"
#include "base/textcodec.h"

namespace {

// An int argument is stored as 64 bits, yet -1 is expected as 4294967295 under %u and FFFFFFFF
// under %x, so a small negative value must print at 32-bit width. In "[%*d]" with {4, 7} the star
// consumes 4 as the width and 7 is the value printed. Plain %e gives 15 significant digits, hence
// 14 decimals after the leading 1.
TEST(Format, PatternsWithArguments) {
  struct Case {
    const char* pattern;
    std::vector<FormatArg> args;
    const char* expected;
  } cases[] = {
      {"正在打印第 %d 页 共 %d 页", {3, 12}, "正在打印第 3 页 共 12 页"},
      {"%s", {"text"}, "text"},
      {"100%%", {}, "100%"},
      {"[%5d]", {42}, "[   42]"},
      {"[%-5d]", {42}, "[42   ]"},
      {"[%.4d]", {-42}, "[-0042]"},
      {"[%*d]", {4, 7}, "[   7]"},
      {"%d", {std::int64_t{-9223372036854775807LL - 1}}, "-9223372036854775808"},
      {"%u", {-1}, "4294967295"},
      {"%x", {255}, "FF"},
      {"%.4x", {255}, "00FF"},
      {"%x", {-1}, "FFFFFFFF"},
      {"%f", {1234.5}, "1234.50"},
      {"%.2f", {0.125}, "0.13"},     // halves round away from zero
      {"%.2f", {1.005}, "1.00"},     // 1.005 is just below the half as a double
      {"%.0f", {2.5}, "3"},
      {"%.2f", {-0.001}, "0.00"},    // no minus sign on a zero
      {"%.1f", {7}, "7.0"},          // an integer is fine for a float type
      {"%n", {1234567.891}, "1,234,567.89"},
      {"%.0n", {999.5}, "1,000"},
      {"%e", {1234.5}, "1.23450000000000E+003"},
      {"%.3e", {-0.00012345}, "-1.23E-004"},
      {"%g", {0.1}, "0.1"},
      {"%g", {1e20}, "1E20"},
      {"%m", {-1234.5}, "￥-1,234.50"},
      {"%p", {255}, "000000FF"},
      {"%2:s %1:s %0:s", {"a", "b", "c"}, "c b a"},
      {"%1:s %s", {"a", "b", "c"}, "b c"},  // after an index the next argument follows it
      {"[%8s]", {"中文"}, "[    中文]"},     // widths count GBK bytes: 中文 is 4
      {"[%.3s]", {"中文字"}, "[中]"},         // a cut never splits a character
      {"%D %S", {1, "x"}, "1 x"},
  };
  // The vector of arguments converts to the span overload; it cannot become an initializer_list.
  for (const auto& c : cases) EXPECT_EQ(Format(c.pattern, c.args), c.expected) << c.pattern;
}

// Two messages are told apart: running out of arguments, which includes an explicit index past the
// end such as "%9:d", and a malformed specifier or an argument of the wrong type. Both quote the
// whole pattern, so "%d %d" with one argument names both specifiers although the first could be
// filled.
TEST(Format, BadPatternsAndArgumentsRaise) {
  struct Case {
    const char* pattern;
    std::vector<FormatArg> args;
    const char* message;
  } cases[] = {
      {"%d", {}, "No argument for format '%d'"},
      {"%d %d", {1}, "No argument for format '%d %d'"},
      {"%d", {1.5}, "Format '%d' invalid or incompatible with argument"},
      {"%s", {1}, "Format '%s' invalid or incompatible with argument"},
      {"%f", {"x"}, "Format '%f' invalid or incompatible with argument"},
      {"%k", {1}, "Format '%k' invalid or incompatible with argument"},
      {"50%", {}, "Format '50%' invalid or incompatible with argument"},
      {"%5", {1}, "Format '%5' invalid or incompatible with argument"},
      {"%999999999d", {1}, "Format '%999999999d' invalid or incompatible with argument"},
      {"%*d", {"w", 1}, "Format '%*d' invalid or incompatible with argument"},
      {"%9:d", {1}, "No argument for format '%9:d'"},
  };
  for (const auto& c : cases) {
    try {
      Format(c.pattern, c.args);
      // Reached only if Format returned normally; without it a pattern that wrongly succeeds would
      // pass unnoticed.
      ADD_FAILURE() << c.pattern << " did not raise";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST(FloatToStr, GeneralFifteenDigits) {
  struct Case {
    double value;
    const char* expected;
  } cases[] = {
      {0, "0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1e20, "1E20"},
      {1e15, "1E15"},
      {123456789012345.0, "123456789012345"},
      {123456789012345678.0, "1.23456789012346E17"},
      {0.0001, "0.0001"},
      {0.00001, "1E-5"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {0.1 + 0.2, "0.3"},
      {100, "100"},
      {1.5e-300, "1.5E-300"},
      {999999999999999.9, "1E15"},  // rounding carries into a new digit
      {std::nan(""), "NAN"},
      {-HUGE_VAL, "-INF"},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToStr(c.value), c.expected) << c.value;
}

TEST(FloatToStr, OtherFormsAndPatterns) {
  EXPECT_EQ(FloatToStrF(1234.5678, TFloatFormat::ffFixed, 15, 2), "1234.57");
  // Precision is applied before the decimals: six significant digits turn 123456.78 into 123457,
  // and the two decimals are then filled with zeros.
  EXPECT_EQ(FloatToStrF(123456.78, TFloatFormat::ffFixed, 6, 2), "123457.00");
  EXPECT_EQ(FloatToStrF(1234.5, TFloatFormat::ffNumber, 15, 1), "1,234.5");
  // Four significant digits of 1234.5 round the half up to 1.235, and the last argument asks for
  // at least two exponent digits.
  EXPECT_EQ(FloatToStrF(1234.5, TFloatFormat::ffExponent, 4, 2), "1.235E+03");
  // A negative section supplies its own marking, so "(0.00)" shows -1.5 without a minus. The zero
  // section is chosen after rounding: 0.001 becomes 0.00 under the first section and therefore
  // prints the third.
  struct Case {
    const char* pattern;
    double value;
    const char* expected;
  } cases[] = {
      {"0.00", 3.14159, "3.14"},
      {"#,##0.00", 1234567.891, "1,234,567.89"},
      {"#,##0.00", 0.5, "0.50"},
      {"0000", 12, "0012"},
      {"#.##", 0.5, ".5"},
      {"0.##", 2, "2"},
      {"0.0#", 2.125, "2.13"},
      {"0.00", -1.5, "-1.50"},
      {"0.00;(0.00)", -1.5, "(1.50)"},
      {"0.00;(0.00);零", 0, "零"},
      {"0.00;;零", 0.001, "零"},
      {"\"合计\"0.00\"元\"", 12.5, "合计12.50元"},
      {"0.00E+00", 12345, "1.23E+04"},
      {"0.0E-0", 0.00012, "1.2E-4"},
      {"", 0.5, "0.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.pattern, c.value), c.expected) << c.pattern;
}

// Hexadecimal text may fill all 32 bits, so "$FFFFFFFF" is -1, whereas decimal 2147483648 is out
// of range. Blanks are accepted in front but not behind.
TEST(StrToNumber, IntegerTexts) {
  struct Case {
    const char* text;
    bool ok;
    int value;
  } cases[] = {
      {"42", true, 42},      {"-42", true, -42},     {"+7", true, 7},        {"  12", true, 12},
      {"$FF", true, 255},    {"0x1f", true, 31},     {"$FFFFFFFF", true, -1}, {"2147483647", true, 2147483647},
      {"2147483648", false, 0}, {"12 ", false, 0},   {"", false, 0},         {"-", false, 0},
      {"1.5", false, 0},     {"abc", false, 0},      {"0x", false, 0},       {"99999999999999999999", false, 0},
  };
  for (const auto& c : cases) {
    // The result is compared only on success, so these cases do not fix what a failed conversion
    // leaves in the variable.
    int v = -999;
    EXPECT_EQ(TryStrToInt(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  std::int64_t big;
  // ASSERT leaves the test on failure, which matters because big has no initial value and is read
  // next.
  ASSERT_TRUE(TryStrToInt64("-9223372036854775808", big));
  EXPECT_EQ(big, INT64_MIN);
  EXPECT_FALSE(TryStrToInt64("9223372036854775808", big));
  try {
    StrToInt("12a");
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'12a' is not a valid integer value");
  }
  EXPECT_EQ(StrToIntDef("x", 5), 5);
}

// Range errors are not symmetric: 1e-400 underflows to an accepted 0, while 1e400 is refused. The
// words inf and nan and hexadecimal text are refused too, although the C library's strtod would
// take them.
TEST(StrToNumber, FloatTexts) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  } cases[] = {
      {"1.5", true, 1.5},   {" -2.25 ", true, -2.25}, {".5", true, 0.5},   {"5.", true, 5},
      {"1e3", true, 1000},  {"1.5E-2", true, 0.015},  {"+3", true, 3},     {"1e-400", true, 0},
      {"1e400", false, 0},  {"", false, 0},           {".", false, 0},     {"1,5", false, 0},
      {"inf", false, 0},    {"nan", false, 0},        {"1e", false, 0},    {"0x10", false, 0},
  };
  for (const auto& c : cases) {
    double v = -999;
    EXPECT_EQ(TryStrToFloat(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
  }
  try {
    StrToFloat("x1");
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'x1' is not a valid floating point value");
  }
}

TEST(StringHelpers, TrimCaseAndQuotes) {
  EXPECT_EQ(Trim(" \t a b \r\n"), "a b");
  EXPECT_EQ(TrimLeft("  a "), "a ");
  EXPECT_EQ(TrimRight("  a "), "  a");
  EXPECT_EQ(UpperCase("abc中文"), "ABC中文");
  EXPECT_TRUE(SameText("Table", "TABLE"));
  EXPECT_FALSE(SameText("Table", "Tables"));
  EXPECT_LT(CompareText("abc", "ABD"), 0);
  EXPECT_LT(CompareText("Z", "_"), 0);  // compared upper-cased
  // Latin names are compared in place; the order is that of their upper-cased GBK bytes,
  // as for any other text.
  for (const auto& [a, b] : std::vector<std::pair<std::string, std::string>>{
           {"A01", "a01"}, {"A01", "A011"}, {"A0", "A01"}, {"b", "A"}, {"a_b", "A[B"}, {"", "x"}, {"", ""},
           {"A01", "表A"}, {"表A", "表a"}, {"z", "中"}, {"Ab", "aC"}, {"~", "a"}, {"A01__A0101", "A01__A0100"}}) {
    SCOPED_TRACE(a + " / " + b);
    // The reference result comes from really upper-casing both texts. Comparing the returned
    // numbers, not just their signs, means CompareText must return the same value as gbk::Compare,
    // and the swapped call must return its exact negation.
    const int want = gbk::Compare(UpperCase(a), UpperCase(b));
    EXPECT_EQ(CompareText(a, b), want);
    EXPECT_EQ(CompareText(b, a), -want);
  }
  EXPECT_EQ(QuotedStr("it's"), "'it''s'");
  EXPECT_EQ(IntToHex(255, 4), "00FF");
  // The explicit length is needed because the first byte is zero; built from the bare literal, the
  // string would be empty.
  EXPECT_EQ(BytesToHex(std::string("\x00\x7F\x80\xFF", 4)), "007F80FF");
  EXPECT_EQ(BytesToHex("\x0A\xB1", " "), "0A B1");
  EXPECT_EQ(BytesToHex("", " "), "");
}

}  // namespace
