/*
 * Runs the variant type through tables of cases: equality across kinds, conversions to text,
 * numbers and booleans, and decimals that must keep their digits. A failing row prints its
 * description or its input text, so it can be found without a debugger. The decimal test reads
 * each text in with FromDecimal and out again through the conversions, then orders normalised
 * texts against each other. The tests share no state, so they can run in any order.
 */
#include "base/variant.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/exception.h"

namespace {

// Equality crosses kinds by value, but empty and null equal only themselves here. Decimals must
// not be compared through a double: 9007199254740993 is 2^53 + 1, which a double rounds to
// 9007199254740992, so the row expecting false there would come out equal. A boolean true counts
// as -1.
TEST(Variant, VariantsEqualTable) {
  struct Case { Variant a, b; bool equal; const char* what; } cases[] = {
      {Variant(), Variant(), true, "two empties"},
      {Variant(), Variant::Null(), false, "empty and null"},
      {Variant::Null(), Variant::Null(), true, "two nulls"},
      {Variant::Null(), Variant(0), false, "null and zero"},
      {Variant(1), Variant(1.0), true, "integer and float"},
      {Variant("abc"), Variant("abc"), true, "strings"},
      {Variant("abc"), Variant("ABC"), false, "strings differ in case"},
      {Variant("12"), Variant(12), true, "numeric string and number"},
      {Variant("x"), Variant(12), false, "text and number"},
      {Variant("0x10"), Variant(16), false, "hexadecimal text is no number"},
      {Variant(" 1.50 "), Variant(1.5), true, "numeric text with blanks"},
      {Variant::FromDateTime(2), Variant(2), true, "date and number"},
      {Variant::FromArray({1, Variant::Null()}), Variant::FromArray({1, Variant::Null()}), true, "arrays with null"},
      {Variant::FromArray({1, Variant::Null()}), Variant::FromArray({1, 2}), false, "null against value"},
      {Variant::FromArray({1, 2}), Variant::FromArray({1, 3}), false, "arrays differ"},
      {Variant::FromDecimal("123456789012345678.91"), Variant::FromDecimal("123456789012345678.9"), false,
       "decimals apart beyond a double's digits"},
      {Variant::FromDecimal("123456789012345678.91"), Variant("123456789012345678.910"), true,
       "decimal and the same digits as text"},
      {Variant::FromDecimal("123456789012345678.91"), Variant("123456789012345679"), false, "decimal and near text"},
      {Variant::FromDecimal("9007199254740993"), Variant(std::int64_t{9007199254740993}), true, "decimal and integer"},
      {Variant::FromDecimal("9007199254740993"), Variant(std::int64_t{9007199254740992}), false,
       "decimal and the integer a double takes it for"},
      {Variant::FromDecimal("1.5"), Variant(1.5), true, "decimal and float"},
      {Variant::FromDecimal("-1"), Variant(true), true, "decimal and boolean"},
      {Variant::FromDecimal("-0.00"), Variant::FromDecimal("0"), true, "negative zero"},
      {Variant::FromDecimal("1.5"), Variant("1.5e0"), true, "decimal and text with an exponent"},
      {Variant::FromDecimal("1.5"), Variant("x"), false, "decimal and text"},
      {Variant::FromDecimal("1"), Variant::Null(), false, "decimal and null"},
  };
  for (const auto& c : cases) EXPECT_EQ(VariantsEqual(c.a, c.b), c.equal) << c.what;
}

// Empty and null part ways here: an empty variant reads as "", while a null one throws.
TEST(Variant, Conversions) {
  EXPECT_EQ(Variant(0.1).AsString(), "0.1");
  EXPECT_EQ(Variant(1e20).AsString(), "1E20");
  EXPECT_EQ(Variant(" 42 ").AsInteger(), 42);
  EXPECT_EQ(Variant("TRUE").AsBoolean(), true);
  EXPECT_EQ(Variant().AsString(), "");
  EXPECT_THROW(Variant::Null().AsString(), EConvertError);
  EXPECT_THROW(Variant("4x").AsFloat(), EConvertError);
  // 1e300 lies far beyond the 64-bit range, and a plain C++ cast of it would be undefined, so the
  // conversion has to refuse it.
  EXPECT_THROW(Variant(1e300).AsInt64(), EConvertError);
  // Numbers in strings read as StrToFloat reads them, whatever the C locale says.
  EXPECT_EQ(Variant("\t1.5e3 ").AsFloat(), 1500.0);
  // strtod would accept the first three of these and would read a leading 1 from the last two, so
  // a conversion resting on it alone would let them through.
  for (const char* notANumber : {"inf", "nan", "0x10", "1,5", "1e"})
    EXPECT_THROW(Variant(notANumber).AsFloat(), EConvertError) << notANumber;
}

// Decimals keep every digit: their text, their integer (halves away from zero), their order.
TEST(Variant, Decimals) {
  struct Case {
    const char* text;
    const char* exact;  // nullptr: refused
    std::int64_t integer;
  } cases[] = {
      {"123456789012345678.91", "123456789012345678.91", 123456789012345679},
      {" -0012.500 ", "-12.5", -13},
      {"+.25", "0.25", 0},
      {"-0.5", "-0.5", -1},
      {"0.49", "0.49", 0},
      {"7.", "7", 7},
      {"-0", "0", 0},
      {"9223372036854775807", "9223372036854775807", INT64_MAX},
      {"-9223372036854775808", "-9223372036854775808", INT64_MIN},
      {"1e5", nullptr, 0},
      {"1.2.3", nullptr, 0},
      {".", nullptr, 0},
      {"", nullptr, 0},
      {"--1", nullptr, 0},
  };
  for (const auto& c : cases) {
    // Refused texts must already fail in FromDecimal, so no variant exists to run the other checks
    // on.
    if (!c.exact) {
      EXPECT_THROW(Variant::FromDecimal(c.text), EConvertError) << c.text;
      continue;
    }
    Variant v = Variant::FromDecimal(c.text);
    EXPECT_EQ(v.Type(), VarType::Decimal) << c.text;
    EXPECT_TRUE(v.IsNumeric()) << c.text;
    EXPECT_EQ(v.AsString(), c.exact) << c.text;
    // Halves go away from zero on both sides: -12.5 gives -13 and -0.5 gives -1, while 0.49 gives
    // 0.
    EXPECT_EQ(v.AsInt64(), c.integer) << c.text;
    EXPECT_EQ(v.AsFloat(), std::strtod(c.exact, nullptr)) << c.text;
    // Comparing with "0" is enough because zero has a single normal form: "-0" comes out as "0"
    // too.
    EXPECT_EQ(v.AsBoolean(), std::string(c.exact) != "0") << c.text;
  }
  // The range is checked after rounding: 9223372036854775807.5 has an integer part that fits, but
  // it rounds to one past INT64_MAX.
  for (const char* beyond : {"9223372036854775808", "9223372036854775807.5", "-9223372036854775809", "99999999999999999999"})
    EXPECT_THROW(Variant::FromDecimal(beyond).AsInt64(), EConvertError) << beyond;
  EXPECT_THROW(Variant::FromDecimal("1").Bytes(), EConvertError);

  // Keep this list strictly ascending and free of equal values, since the expected result is taken
  // from the positions alone. Some neighbours catch shortcuts: plain text order would put "10"
  // before "9.99", and reading fractions as integers would make 1.05 equal to 1.5.
  const std::vector<const char*> ascending = {"-100", "-99.99", "-1.5", "-1.05", "-0.001", "0", "0.001", "0.01", "0.1",
                                              "1", "1.05", "1.5", "9.99", "10", "123456789012345678.9",
                                              "123456789012345678.91"};
  // Every ordered pair is compared, 16 x 16 of them, so swapped operands and a value against
  // itself are covered as well.
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      std::string a, b;
      // ASSERT rather than EXPECT: without two normalised texts the comparison below would mean
      // nothing.
      ASSERT_TRUE(NormalizeDecimalText(ascending[i], a));
      ASSERT_TRUE(NormalizeDecimalText(ascending[j], b));
      EXPECT_EQ(CompareDecimalText(a, b), i < j ? -1 : (i > j ? 1 : 0)) << a << " " << b;
    }
  }
}

}  // namespace
