/*
 * Tests the field type table, the Real48 format, the conversion of texts into stored field bytes,
 * and the order of GBK key texts. Most tests run a table of cases through one function and name
 * the failing input in the message. The conversion tests start from recognizable values in the
 * flag and the buffer, so that a byte left untouched can be told from one that was written.
 */
#include "minitable/mtvalues.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/format.h"
#include "minitable/mtfieldtypes.h"
#include "minitable/mtreal48.h"
#include "minitable/mttest_util.h"

TEST(MiniTableTypes, LettersSizesAndMapping) {
  struct Case {
    char letter;
    int entry;
    int size;
  };
  // An entry of -1 means the letter is unknown, and letters are case-sensitive, so a small i is
  // not found. S is known but has size -1, because its size comes from the field's declaration.
  const Case cases[] = {{'B', 0, 2}, {'C', 1, 8}, {'D', 2, 8}, {'F', 3, 8},  {'I', 4, 4},  {'R', 5, 6},
                        {'S', 6, -1}, {'A', 7, 4}, {'L', 8, 4}, {'G', 9, 4}, {'M', 10, 4}, {'E', 11, 4},
                        {'X', -1, -1}, {'i', -1, -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(FindFieldType(c.letter), c.entry) << c.letter;
    EXPECT_EQ(FieldTypeSize(c.letter), c.size) << c.letter;
  }
  EXPECT_EQ(FieldTypeLetter(ftWideString), 'S');
  EXPECT_EQ(FieldTypeLetter(ftSmallint), 'I');
  EXPECT_EQ(FieldTypeLetter(ftDate), 'D');
  EXPECT_EQ(FieldTypeLetter(ftFmtMemo), 'E');
  EXPECT_EQ(FieldTypeLetter(ftTime), 'X');
  EXPECT_EQ(FieldTypeLetter(ftWord), 'X');
  EXPECT_EQ(FieldTypeLetter(ftBCD), 'X');
  EXPECT_EQ(AlignUp4(0), 0);
  EXPECT_EQ(AlignUp4(5), 8);
  EXPECT_EQ(StripDollar("$1$2"), "1$2");
}

TEST(MiniTableTypes, Real48) {
  std::uint8_t b[6];
  DoubleToReal48(5.2, b);
  EXPECT_EQ(BytesToHex(std::string_view(reinterpret_cast<char*>(b), 6), " "), "83 66 66 66 66 26");
  // 5.2 has no exact binary form and its stored mantissa lies slightly below it, so ten times the
  // value truncates to 51, not 52.
  EXPECT_EQ(static_cast<int>(Real48ToExtended(b) * 10), 51);
  // These values fit the 39-bit mantissa exactly, so they must come back without any loss.
  const double values[] = {0.0, 1.0, -1.0, 2.5, 1e10, -3.75, 7.0};
  for (double v : values) {
    DoubleToReal48(v, b);
    EXPECT_DOUBLE_EQ(static_cast<double>(Real48ToExtended(b)), v);
  }
  DoubleToReal48(0.0, b);
  // A zero exponent byte stands for the number 0, while 129 stands for a factor of 1, as 1.0
  // shows.
  EXPECT_EQ(b[0], 0);
  DoubleToReal48(1.0, b);
  EXPECT_EQ(b[0], 129);
}

TEST(MiniTableTypes, TextToFieldValue) {
  struct Case {
    char letter;
    std::string text;
    bool ok;
    std::string error;  // substring of the message when not ok
  };
  const Case cases[] = {
      {'I', "42", true, ""},
      {'I', "-7", true, ""},
      {'I', "4x", false, "not a valid integer"},
      {'B', "true", true, ""},
      {'B', "False", true, ""},
      {'B', "yes", false, " is not a valid data value yes"},
      {'C', "$12.5", true, ""},
      {'C', "$$1", false, "not a valid floating point"},
      {'F', "1e3", true, ""},
      {'D', "2024/02/29", true, ""},
      {'D', "2023/02/29", false, "not a valid date"},
      {'R', "2.5", true, ""},
      {'S', "abc", true, ""},
      {'M', "x", false, "Invalid field type for field "},
      {'X', "x", false, "Invalid field type for field "},
  };
  for (const auto& c : cases) {
    // Neither 0 nor 1, so both outcomes prove that the function set the flag.
    std::uint8_t flag = 9;
    // Has to hold the limit of 10 plus the terminator, 11 bytes, in the string case.
    std::uint8_t value[16] = {};
    if (c.ok) {
      EXPECT_NO_THROW(TextToFieldValue(flag, value, c.text, 10, c.letter)) << c.letter << c.text;
      EXPECT_EQ(flag, 1) << c.text;
    } else {
      try {
        TextToFieldValue(flag, value, c.text, 10, c.letter);
        ADD_FAILURE() << "accepted " << c.text;
      } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        EXPECT_EQ(flag, 0);
      }
    }
  }
  // Empty text: no value, nothing raised, value untouched.
  std::uint8_t flag = 7, value[4] = {1, 2, 3, 4};
  // The letter B would reject an empty text if it were converted, so this also shows that the
  // check for empty comes first.
  TextToFieldValue(flag, value, "", 10, 'B');
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(value[0], 1);
  // Strings are cut to the maximum length and terminated.
  std::uint8_t s[8];
  // The nonzero fill makes a missing terminator visible.
  std::memset(s, 0x55, sizeof s);
  TextToFieldValue(flag, s, "abcdefgh", 4, 'S');
  EXPECT_STREQ(reinterpret_cast<char*>(s), "abcd");
  std::uint8_t c[8];
  // The length limit of 0 has no effect on a currency value.
  TextToFieldValue(flag, c, "$5", 0, 'C');
  double d;
  std::memcpy(&d, c, 8);
  EXPECT_EQ(d, 5.0);
}

TEST(MiniTableTypes, KeyTextOrder) {
  struct Case {
    std::string a, b;
    bool caseInsensitive;
    int expected;
  } cases[] = {
      {"abc", "abc", false, 0},
      {"ab", "abc", false, -1},         // a start of the other comes first
      {"", "a", true, -1},
      {"abc", "ABC", false, 1},
      {"abc", "ABC", true, 0},
      {"a[", "A[", true, 0},
      {"\x81\x61", "\x81\x41", true, 1},  // a trail byte in a-z is no letter
      {"\x81\x61x", "\x81\x61X", true, 0},  // but the byte after the character is
      {"\xB0\xA1", "z", false, 1},        // bytes compare unsigned
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareGbkBytes(c.a, c.b, c.caseInsensitive), c.expected) << c.a << " / " << c.b;
    // Swapping the texts must flip the sign, which also exercises the trail byte tracking on the
    // other side. In the last case B0 hex is 176 and sorts after z, 122; compared as signed bytes
    // it would come first.
    EXPECT_EQ(CompareGbkBytes(c.b, c.a, c.caseInsensitive), -c.expected) << c.b << " / " << c.a;
  }
}
