/*
 * Checks the conversions between native values and the byte form of Paradox fields, along with the
 * blank, index name, type code, path and checksum helpers. Encoders are compared with literal hex
 * first. Later tests then feed encoder output to the loaders, to CompareBytes and to the blank
 * check, so a wrong encoding shows up in several tests. Each test builds its own input and can run
 * alone.
 */
#include "paradox/pdxvalues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "base/exception.h"
#include "base/format.h"

namespace {

// Integers are stored big-endian with the sign bit flipped: -2 is FF FE and becomes 7F FE. A
// negative double has all its bits inverted, so -1.0, BF F0 00..., becomes 40 0F FF.... Negative
// zero is the exception: it gives eight zero bytes, where inversion would give 7F FF....
TEST(PdxValues, GoldenEncodings) {
  struct Case {
    std::string stored;
    const char* hex;
  } cases[] = {
      {StoreShort(-2), "7F FE"},
      {StoreShort(1), "80 01"},
      {StoreShort(-32768), "00 00"},
      {StoreLong(1), "80 00 00 01"},
      {StoreLong(INT32_MIN), "00 00 00 00"},
      {StoreDouble(0.0), "80 00 00 00 00 00 00 00"},
      {StoreDouble(-0.0), "00 00 00 00 00 00 00 00"},
      {StoreDouble(1.0), "BF F0 00 00 00 00 00 00"},
      {StoreDouble(-1.0), "40 0F FF FF FF FF FF FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(BytesToHex(c.stored, " "), c.hex);
}

TEST(PdxValues, RoundTrips) {
  // The lowest short is stored as 00 00, the same bytes as a blank field, yet LoadShort returns
  // -32768. The loader does not report blanks; a caller has to ask IsFieldValueBlank.
  for (int v : {-32768, -2, -1, 0, 1, 32767}) EXPECT_EQ(LoadShort(StoreShort(static_cast<std::int16_t>(v)).data()), v);
  for (std::int32_t v : {INT32_MIN, -5, 0, 7, INT32_MAX}) EXPECT_EQ(LoadLong(StoreLong(v).data()), v);
  for (double v : {-1e300, -1.5, -0.5, 0.0, 2.0, 3.25e10}) EXPECT_EQ(LoadDouble(StoreDouble(v).data()), v);
}

TEST(PdxValues, StoredBytesSortLikeNumbers) {
  // Sorts a copy and compares it with the input, so the values must be listed in ascending order.
  // The comparison uses the length of the first string for both, which is why each list holds a
  // single field type.
  auto sorted = [](std::vector<std::string> v) {
    std::vector<std::string> s = v;
    std::sort(s.begin(), s.end(), [](const std::string& a, const std::string& b) {
      return CompareBytes(a.data(), b.data(), a.size()) < 0;
    });
    return s == v;
  };
  EXPECT_TRUE(sorted({StoreShort(-2), StoreShort(-1), StoreShort(0), StoreShort(1)}));
  EXPECT_TRUE(sorted({StoreLong(-70000), StoreLong(-1), StoreLong(0), StoreLong(65536)}));
  EXPECT_TRUE(sorted({StoreDouble(-1.5), StoreDouble(-0.5), StoreDouble(0.0), StoreDouble(2.0)}));
  EXPECT_EQ(CompareBytes("ab", "ac", 2), -1);
  // Bytes compare as unsigned: FF ranks above 01, though as a signed char it would be -1 and rank
  // below.
  EXPECT_EQ(CompareBytes("\xFF", "\x01", 1), 1);
  EXPECT_EQ(CompareBytes("x", "y", 0), 0);
}

TEST(PdxValues, BlankRules) {
  EXPECT_TRUE(IsBlankBytes("", 0));
  EXPECT_TRUE(IsFieldValueBlank(pk::Short, StoreShort(-32768).data(), 2));
  // Positive zero is stored as 80 00... and is a real value, whereas the all-zero bytes of
  // negative zero mean blank.
  EXPECT_FALSE(IsFieldValueBlank(pk::Number, StoreDouble(0.0).data(), 8));
  EXPECT_TRUE(IsFieldValueBlank(pk::Number, StoreDouble(-0.0).data(), 8));
  // An alpha field is blank as soon as its first byte is NUL, even with text left behind it.
  EXPECT_TRUE(IsFieldValueBlank(pk::Alpha, std::string("\0abc", 4).data(), 4));
  // A blob field is blank by its length word alone, whatever its leader holds.
  std::string memo(15, 'x');
  // In this 15-byte field the length word is bytes 9 to 12. Clearing only those makes the field
  // blank, and setting byte 10 makes it filled again.
  std::fill(memo.begin() + 9, memo.begin() + 13, '\0');
  EXPECT_TRUE(IsFieldValueBlank(pk::Memo, memo.data(), memo.size()));
  memo[10] = 1;
  EXPECT_FALSE(IsFieldValueBlank(pk::Memo, memo.data(), memo.size()));
}

// Everything after the first NUL is cleared, so leftovers such as "cd" vanish. A buffer without a
// NUL stays as it is.
TEST(PdxValues, ZeroAfterNul) {
  std::string s("ab\0cd", 5);
  ZeroAfterNul(s.data(), s.size());
  EXPECT_EQ(s, std::string("ab\0\0\0", 5));
  std::string t = "abc";
  ZeroAfterNul(t.data(), t.size());
  EXPECT_EQ(t, "abc");
}

// Empty text gives an all-zero field. Dates count days from 0001/01/01 as day 1, so 1899/12/30 is
// 0A955A, or 693594; times count milliseconds, so one second is 03E8. A BCD field starts with a
// byte holding sign and decimals, C2 for positive with two places. For a negative number the digit
// bytes are inverted, turning 12 50 into ED AF.
TEST(PdxValues, TextToValue) {
  struct Case {
    int kind, width, decimals;
    const char* text;
    const char* hex;
  } cases[] = {
      {pk::Short, 2, 0, "", "00 00"},
      {pk::Alpha, 4, 0, "", "00 00 00 00"},
      {pk::Short, 2, 0, "-2", "7F FE"},
      {pk::Long, 4, 0, "1", "80 00 00 01"},
      {pk::Number, 8, 0, "0", "80 00 00 00 00 00 00 00"},
      {pk::Logical, 1, 0, "yes", "81"},
      {pk::Logical, 1, 0, "T", "81"},
      {pk::Logical, 1, 0, "1", "81"},
      {pk::Logical, 1, 0, "no", "80"},
      {pk::Logical, 1, 0, "F", "80"},
      {pk::Alpha, 3, 0, "abcd", "61 62 63"},
      {pk::Alpha, 3, 0, "人事", "C8 CB 00"},  // never splits a double-byte character
      {pk::Bytes, 2, 0, "ab", "00 00"},
      {pk::Memo, 12, 0, "ab", "00 00 00 00 00 00 00 00 00 00 00 00"},
      {pk::Date, 4, 0, "0001/01/01", "80 00 00 01"},
      {pk::Date, 4, 0, "1899/12/30", "80 0A 95 5A"},
      {pk::Time, 4, 0, "00:00:01", "80 00 03 E8"},
      {pk::BCD, 17, 2, "12.5", "C2 00 00 00 00 00 00 00 00 00 00 00 00 00 00 12 50"},
      {pk::BCD, 17, 2, "-12.5", "42 FF FF FF FF FF FF FF FF FF FF FF FF FF FF ED AF"},
  };
  for (const auto& c : cases) EXPECT_EQ(BytesToHex(TextToPDXValue(c.kind, c.width, c.decimals, c.text), " "), c.hex) << c.text;
  // Each text fails for its own reason: not a number, above 32767, an exponent without digits, a
  // day February lacks, an hour past 23.
  for (auto [kind, text] : std::vector<std::pair<int, const char*>>{
           {pk::Short, "x"}, {pk::Short, "40000"}, {pk::Number, "1e"}, {pk::Date, "2020/02/30"}, {pk::Time, "25:00"}}) {
    EXPECT_THROW(TextToPDXValue(kind, 8, 0, text), EConvertError) << text;
  }
}

// TDateTime 0.0 is 1899/12/30, Paradox day 693594. A timestamp is that day number times 86400000
// plus the milliseconds of the day: 1.5 becomes day 693595 and 43200000 ms. These products stay
// below 2^53, so exact comparison of doubles works. A negative timestamp gives the same result as
// zero.
TEST(PdxValues, DateTimeValues) {
  EXPECT_EQ(DateTimeToPDXValue(pk::Date, 0.0), 693594.0);
  EXPECT_EQ(DateTimeToPDXValue(pk::Time, 0.5), 43200000.0);
  EXPECT_EQ(DateTimeToPDXValue(pk::Timestamp, 1.5), 693595.0 * 86400000.0 + 43200000.0);
  EXPECT_EQ(PDXValueToDateTime(pk::Date, 693594.0), 0.0);
  EXPECT_EQ(PDXValueToDateTime(pk::Time, 43200000.0), 0.5);
  EXPECT_EQ(PDXValueToDateTime(pk::Timestamp, 693595.0 * 86400000.0 + 43200000.0), 1.5);
  EXPECT_EQ(PDXValueToDateTime(pk::Timestamp, 0.0), -693594.0);
  EXPECT_EQ(PDXValueToDateTime(pk::Timestamp, -5.0), -693594.0);
}

TEST(PdxValues, BcdRecords) {
  std::uint8_t stored[kBcdStoredSize];
  // Currency values are integers scaled by 10000, so -125000 is -12.5. In 0x82 the high bit is the
  // sign and the low part the two decimal places.
  BcdToStored(CurrencyToBcd(-125000, 2), 2, stored);
  TBcd back = StoredToBcd(stored);
  EXPECT_EQ(back.SignSpecialPlaces, 0x82);
  EXPECT_DOUBLE_EQ(PdxBcdToDouble(back), -12.5);
  EXPECT_EQ(BcdToCurrency(CurrencyToBcd(123456, 4)), 123456);
  EXPECT_DOUBLE_EQ(PdxBcdToDouble(CurrencyToBcd(15, 3)), 0.002);  // 0.0015 rounds half away
}

// The extension must be X or Y in either case followed by exactly two hex digits; a folder in
// front does not matter.
TEST(PdxValues, SecondaryIndexNames) {
  for (const char* ok : {"T.X05", "a/T.y0a", "T.XG0", "T.XGF", "T.Y03"}) EXPECT_TRUE(IsSecondaryIndexName(ok)) << ok;
  for (const char* bad : {"T.X0G", "T.PX", "T.X123", "T", "T.DB", "T.Z01"}) EXPECT_FALSE(IsSecondaryIndexName(bad)) << bad;
}

TEST(PdxValues, TypeCodes) {
  EXPECT_EQ(KindToPDXType(pk::Short), 0x03);
  EXPECT_EQ(KindToPDXType(pk::Alpha), 0x01);
  // The 0x80 bit is dropped before the lookup, and a kind outside the table, such as 40, gets the
  // alpha code 0x01.
  EXPECT_EQ(KindToPDXType(0x80 | pk::BCD), 0x17);
  EXPECT_EQ(KindToPDXType(40), 0x01);
  // A full round trip also proves that no two of the kinds 0 to 16 share a type code.
  for (int k = 0; k <= 16; ++k) EXPECT_EQ(PDXTypeToKind(KindToPDXType(static_cast<std::uint8_t>(k))), k);
  EXPECT_EQ(PDXTypeToKind(0x7F), 0);
}

TEST(PdxValues, PathHelpers) {
  // Blank input stays empty instead of becoming "/", which would point to the root folder.
  EXPECT_EQ(NormalizeDirectory("   "), "");
  EXPECT_EQ(NormalizeDirectory("/data"), "/data/");
  EXPECT_EQ(NormalizeDirectory(" /data/x/../y/ "), "/data/y/");
  EXPECT_TRUE(HasPathChars("a/b"));
  EXPECT_TRUE(HasPathChars("c:x"));
  EXPECT_FALSE(HasPathChars("SALES"));
  EXPECT_EQ(ChangeFileExt("/a.b/t.db", ".PX"), "/a.b/t.PX");
  // The dot in the folder "a.b" is not taken for an extension, so ".DB" is appended to the name.
  EXPECT_EQ(ChangeFileExt("/a.b/t", ".DB"), "/a.b/t.DB");
  // A linked table's name may carry another folder or extension: only its base name counts.
  EXPECT_EQ(TablePathBeside("/data/x/emp.db", "dept"), "/data/x/dept.DB");
  EXPECT_EQ(TablePathBeside("/data/x/emp.db", "/old/place/dept.val"), "/data/x/dept.DB");
  EXPECT_EQ(TablePathBeside("emp.db", "dept"), "dept.DB");
}

TEST(PdxValues, Crc32Examples) {
  // These are not the usual CRC-32 results: "123456789" commonly gives CBF43926. The values here
  // come from the same polynomial with a zero start register and no final inversion, so a stock
  // CRC-32 routine cannot simply be swapped in.
  EXPECT_EQ(CalcCRC32("123456789", 9), 0x2DFD2D88u);
  EXPECT_EQ(CalcCRC32("abc", 3), 0xCA6598D0u);
  EXPECT_EQ(CalcCRC32("", 0), 0u);
}

}  // namespace
