#include <gtest/gtest.h>

#include "expr/exprlike.h"
#include "expr/exprtest_support.h"

namespace {

TEST(ExprLike, PatternTable) {
  const struct {
    const char* text;
    const char* pattern;
    bool match;
  } cases[] = {
      {"abc", "a%", true},     {"abc", "%c", true},     {"aa", "%a", true},      {"abcbc", "%bc", true},
      {"abc", "%b", false},    {"abc", "%b%", true},    {"abc", "a_c", true},    {"中文", "__", true},
      {"中文", "___", false},  {"中", "_", true},       {"abc", "a%%c", true},   {"abc", "%_c", true},
      {"", "%", true},         {"", "_", false},        {"", "", true},          {"abc", "", false},
      {"ABC", "abc", false},   {"abc", "abc", true},    {"abc", "ab", false},    {"ab", "abc", false},
      {"中文", "中%", true},   {"中文", "%文", true},   {"中文", "文%", false},  {"a中b", "a_b", true},
      {"abcabd", "%ab_", true}, {"xyz", "%%%", true},   {"xyz", "_%_", true},    {"x", "_%_", false},
      // 𠀀 lies outside GBK and takes four bytes; it is still one character
      {"𠀀", "_", true},       {"a𠀀b", "a_b", true},   {"𠀀", "__", false},     {"x𠀀", "%𠀀", true},
  };
  for (const auto& c : cases) EXPECT_EQ(StrLike(c.text, c.pattern), c.match) << c.text << " / " << c.pattern;
}

TEST(ExprLike, TrailByteUnderscoreIsNoWildcard) {
  // 乢 is 0x81 0x5F in GBK: its trail byte is "_" and must not act as one.
  EXPECT_TRUE(StrLike("乢", "乢"));
  EXPECT_FALSE(StrLike("乣", "乢"));
  EXPECT_EQ(EvalText("'abc' .LIKE. 'a_c'"), "l:T");
}

}  // namespace
