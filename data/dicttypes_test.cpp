/*
 * Pins down the text forms of the dictionary's vocabulary: field type letters with sizes,
 * reference types, qualified and valid names, delimited lists and meaning fields. The cases
 * concentrate on the edges, such as empty texts, unknown letters, trailing delimiters and lengths
 * at the limit, and where both directions exist they check that a value survives the round trip.
 */
#include "data/dicttypes.h"

#include <gtest/gtest.h>

#include "base/exception.h"
#include "db/fieldtype.h"

namespace {

TEST(DictTypes, TextToFieldType) {
  struct Case {
    const char* text;
    int type;
    int size;
  } cases[] = {
      {"a10", ftString, 10}, {"A20", ftString, 20}, {"Z7", 0, 7},   {"Zx", 0, 0},       {"Q12", 0, 12},
      {"I", ftInteger, 0},   {"s", ftSmallint, 0},  {"@", ftDateTime, 0}, {"!", ftFmtMemo, 0}, {"W", 28, 0},
      {"G", ftGraphic, 0},   {"D", ftDate, 0},      {"L", ftBoolean, 0},  {"", 0, 0},
  };
  for (const auto& c : cases) {
    // Start values that no case expects, so an output the function failed to write would show up,
    // also for the empty text.
    std::uint8_t type = 99;
    int size = -1;
    TextToFieldType(c.text, type, size);
    EXPECT_EQ(type, c.type) << c.text;
    EXPECT_EQ(size, c.size) << c.text;
  }
  std::uint8_t type;
  int size;
  // Only the string type insists on a number; "Zx" above passes with size 0.
  EXPECT_THROW(TextToFieldType("A", type, size), EConvertError);
  EXPECT_THROW(TextToFieldType("Ax", type, size), EConvertError);
}

TEST(DictTypes, LettersRoundTrip) {
  for (int t : std::initializer_list<int>{ftString, ftSmallint, ftInteger, ftBoolean, ftFloat, ftDate, ftDateTime, ftBlob, ftMemo, ftGraphic,
                ftFmtMemo, 28}) {
    const std::string letter = FieldTypeToLetter(t);
    EXPECT_EQ(LetterToFieldType(letter[0]), t) << letter;
  }
  EXPECT_EQ(FieldTypeToText(ftString, 20), "A20");
  EXPECT_EQ(FieldTypeToText(ftInteger, 4), "I");
  // ftCurrency has no letter of its own, so it takes the "Z" form, where the size is kept.
  EXPECT_EQ(FieldTypeToText(ftCurrency, 8), "Z8");
  EXPECT_EQ(FieldTypeToLetter(ftCurrency), "Z");
}

TEST(DictTypes, ReferTypes) {
  const char* names[] = {"无引用", "代码引用", "叶代码引用", "部分代码引用", "库间引用", "级联删除库间引用",
                         "禁删主记录库间引用"};
  for (int code = 0; code <= 6; ++code) {
    EXPECT_EQ(ReferTypeName(code), names[code]);
    // Code 0 makes the trip through "Z", which has no case in LetterToReferType and so falls to
    // its default of 0.
    EXPECT_EQ(LetterToReferType(ReferTypeToLetter(code)), code);
  }
  EXPECT_EQ(ReferTypeToLetter(0), "Z");
  EXPECT_EQ(LetterToReferType("x"), 0);
  EXPECT_EQ(LetterToReferType("r"), 4);
}

TEST(DictTypes, QualifiedNames) {
  EXPECT_EQ(ExtractTableName("A01__A0101"), "A01");
  EXPECT_EQ(ExtractTableName("A0101"), "A0101");
  EXPECT_EQ(StripFieldSuffix("T__F___2"), "T__F");
  EXPECT_EQ(StripFieldSuffix("T__F"), "T__F");
  EXPECT_EQ(StripFieldSuffix("T__F___"), "T__F");
}

TEST(DictTypes, ValidNames) {
  EXPECT_TRUE(IsValidIndexName("PK_A01"));
  EXPECT_TRUE(IsValidIndexName("A1234567890123456789"));
  // The long name has 21 characters, one over the limit of 20; the one accepted above has exactly
  // 20. The others fail on lower case, a leading digit or underscore, emptiness and a hyphen.
  for (const char* bad : {"pk", "1ABC", "", "A12345678901234567890", "PK-A", "_A"}) EXPECT_FALSE(IsValidIndexName(bad)) << bad;
  EXPECT_TRUE(IsValidTableName("A01"));
  EXPECT_FALSE(IsValidTableName("A01' OR '1'='1"));
  EXPECT_FALSE(IsValidTableName("../A01"));
}

TEST(DictTypes, SplitText) {
  EXPECT_EQ(SplitText("", ';'), std::vector<std::string>{});
  EXPECT_EQ(SplitText("a; b ;c;", ';'), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(SplitText(";a", ';'), (std::vector<std::string>{"", "a"}));
}

TEST(DictTypes, MeanInfos) {
  TMeanInfos infos;
  TextToMeanInfos("A;B", "", infos);
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[1].MeanField, "B");
  EXPECT_EQ(infos[0].MeanTitle, "");
  std::string fields, titles;
  MeanInfosToText(infos, fields, titles);
  EXPECT_EQ(fields, "A;B");
  EXPECT_EQ(titles, "");

  try {
    TextToMeanInfos("A;B", "x", infos);
    FAIL();
  } catch (const EKXError& e) {
    // The failure comes at the first field, before anything was cut off, so the message holds both
    // texts whole.
    EXPECT_STREQ(e.what(), "字段标题的个数少于字段数目 字段：A;B, 标题：x");
  }
  // Surplus titles raise nothing: the last field takes the whole rest, separator included.
  TextToMeanInfos("A", "x;y", infos);
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].MeanTitle, "x;y");
  // An empty field text still yields one entry with an empty name, unlike SplitText, which yields
  // none.
  TextToMeanInfos("", "", infos);
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].MeanField, "");
  MeanInfosToText({}, fields, titles);
  EXPECT_EQ(fields, "");
  TextToMeanInfos("A;B", "甲;乙", infos);
  MeanInfosToText(infos, fields, titles);
  EXPECT_EQ(titles, "甲;乙");
}

}  // namespace
