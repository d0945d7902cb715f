#include "base/textcodec.h"

#include <gtest/gtest.h>

#include <random>

#include "base/format.h"

namespace {

std::string Hex(std::string_view s) { return BytesToHex(s, " "); }

struct Sample {
  const char* utf8;
  const char* gbkHex;
};

TEST(TextCodec, EncodesKnownTexts) {
  const Sample cases[] = {
      {"", ""},
      {"abc", "61 62 63"},
      {"中", "D6 D0"},
      {"人事", "C8 CB CA C2"},
      {"年月日", "C4 EA D4 C2 C8 D5"},
      {"行长", "D0 D0 B3 A4"},
      {"€", "A2 E3"},            // in GB18030 two-byte table
      {"\u00DF", "81 30 89 38"},  // outside GBK: four-byte GB18030
      {"\U0001F600", "94 39 FC 36"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(gbk::Encode(c.utf8)), c.gbkHex) << c.utf8;
    EXPECT_EQ(gbk::Decode(gbk::Encode(c.utf8)), c.utf8);
  }
}

TEST(TextCodec, InvalidBytesRoundTrip) {
  const std::string bad[] = {
      std::string("\x80", 1), std::string("\xFF", 1), std::string("\xD6", 1),  // lone lead at the end
      std::string("\xD6\x7F", 2), std::string("a\x81\x30\x81", 4),             // short four-byte form
      std::string("\xD6\xD0\xFF\xD6", 4),
  };
  for (const auto& b : bad) EXPECT_EQ(gbk::Encode(gbk::Decode(b)), b) << Hex(b);
  // Text in memory that is not well-formed UTF-8 (a file name from a Latin-1 folder, say)
  // is stored with the replacement character.
  EXPECT_EQ(Hex(gbk::Encode("a\xE9" "b")), "61 84 31 A4 37 62");
}

// The text of bytes that are not valid GBK/GB18030 is told apart from any text that is.
TEST(TextCodec, UndecodedBytesAreFoundInTheDecodedText) {
  const struct {
    std::string bytes;
    bool undecoded;
  } cases[] = {
      {"", false},
      {gbk::Encode("李国强 abc"), false},
      {gbk::Encode("\u00DF\U0001F600"), false},  // four-byte forms are valid
      {std::string("\xC0\xEE\xB9\xFA\x38\xFF", 6), true},  // a lone 0xFF
      {std::string("\x80", 1), true},
      {std::string("\xD6\x7F", 2), true},            // a lead byte without its trail
      {std::string("\xD6", 1), true},                // cut inside a character
      {std::string("a\x81\x30\x81", 4), true},      // a short four-byte form
  };
  for (const auto& c : cases) EXPECT_EQ(gbk::HasUndecodedBytes(gbk::Decode(c.bytes)), c.undecoded) << Hex(c.bytes);
  // Text in memory that is not well-formed UTF-8 is no decoded text at all.
  EXPECT_FALSE(gbk::HasUndecodedBytes("a\xE9" "b"));
}

TEST(TextCodec, RandomBytesRoundTrip) {
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    std::string b(static_cast<std::size_t>(rng() % 40), '\0');
    for (auto& c : b) c = static_cast<char>(rng() % 256);
    ASSERT_EQ(gbk::Encode(gbk::Decode(b)), b) << Hex(b);
  }
}

TEST(TextCodec, ByteRules) {
  EXPECT_EQ(gbk::ByteLength("a中b"), 4u);
  EXPECT_EQ(gbk::ByteLength("\u00DF"), 4u);
  EXPECT_EQ(gbk::Cut("中文字", 3), "中");
  EXPECT_EQ(gbk::Cut("a中文", 3), "a中");
  EXPECT_EQ(gbk::Cut("abc", 10), "abc");
  EXPECT_EQ(gbk::PadRight("中", 5), "中   ");
  EXPECT_EQ(gbk::PadRight("中文", 3), "中 ");
  EXPECT_EQ(gbk::CutBytes(gbk::Encode("中文"), 3), gbk::Encode("中"));
  // Byte order: "啊" (B0 A1) sorts before "中" (D6 D0), and ASCII before both.
  EXPECT_LT(gbk::Compare("啊", "中"), 0);
  EXPECT_GT(gbk::Compare("中", "Z"), 0);
  EXPECT_EQ(gbk::Compare("人事", "人事"), 0);
}

TEST(TextCodec, CharStepping) {
  const std::string b = gbk::Encode("a中\u00DFz");
  std::vector<std::size_t> sizes;
  for (std::size_t p = 0; p < b.size(); p += gbk::CharSizeAt(b, p)) sizes.push_back(gbk::CharSizeAt(b, p));
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 2, 4, 1}));
  EXPECT_TRUE(gbk::IsLeadByte(0xD6));
  EXPECT_FALSE(gbk::IsLeadByte(0x80));
}

}  // namespace
