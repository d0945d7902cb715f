#include "base/variant.h"

#include <gtest/gtest.h>

#include "base/exception.h"

namespace {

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
  };
  for (const auto& c : cases) EXPECT_EQ(VariantsEqual(c.a, c.b), c.equal) << c.what;
}

TEST(Variant, Conversions) {
  EXPECT_EQ(Variant(0.1).AsString(), "0.1");
  EXPECT_EQ(Variant(1e20).AsString(), "1E20");
  EXPECT_EQ(Variant(" 42 ").AsInteger(), 42);
  EXPECT_EQ(Variant("TRUE").AsBoolean(), true);
  EXPECT_EQ(Variant().AsString(), "");
  EXPECT_THROW(Variant::Null().AsString(), EConvertError);
  EXPECT_THROW(Variant("4x").AsFloat(), EConvertError);
  EXPECT_THROW(Variant(1e300).AsInt64(), EConvertError);
  // Numbers in strings read as StrToFloat reads them, whatever the C locale says.
  EXPECT_EQ(Variant("\t1.5e3 ").AsFloat(), 1500.0);
  for (const char* notANumber : {"inf", "nan", "0x10", "1,5", "1e"})
    EXPECT_THROW(Variant(notANumber).AsFloat(), EConvertError) << notANumber;
}

}  // namespace
