/*
 * Checks the pinyin table itself, then the expression functions that rest on it. The first two
 * tests read the records through PinyinTable, PinyinCount and PinyinFind, and the last evaluates
 * short expressions with EvalText. If the last test fails while the others pass, the table's shape
 * is sound and the matching or the parsing is the place to look.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "base/textcodec.h"
#include "expr/exprpinyin.h"
#include "expr/exprtest_support.h"

namespace {

// Encodes the character to GBK, finds its first record and walks on while lead and trail byte stay
// the same. The result is empty when the character has no record.
std::vector<std::string> Readings(const char* ch) {
  std::vector<std::string> out;
  const std::string b = gbk::Encode(ch);
  int i = PinyinFind(b);
  if (i < 0) return out;
  const TPinyinRecord* t = PinyinTable();
  // The index is tested before the record is read, so a character whose run ends the table does
  // not read past it.
  for (std::size_t k = static_cast<std::size_t>(i); k < PinyinCount() && t[k].Lead == t[i].Lead && t[k].Trail == t[i].Trail; ++k)
    out.push_back(PinyinReading(static_cast<int>(k)));
  return out;
}

TEST(ExprPinyin, TableShape) {
  ASSERT_TRUE(PinyinLoaded());
  const TPinyinRecord* t = PinyinTable();
  std::size_t characters = 0;
  int run = 0, longest = 0;
  for (std::size_t i = 0; i < PinyinCount(); ++i) {
    ASSERT_GE(t[i].Lead, 0x81);
    // Lead bytes 0xA1 to 0xA9 are the symbol rows of GBK, which have no pronunciation.
    ASSERT_FALSE(t[i].Lead >= 0xA1 && t[i].Lead <= 0xA9) << i;
    if (i > 0) {
      const bool same = t[i].Lead == t[i - 1].Lead && t[i].Trail == t[i - 1].Trail;
      // Equal trail bytes are allowed because a character with several readings repeats its byte
      // pair.
      const bool ordered = t[i].Lead > t[i - 1].Lead || (t[i].Lead == t[i - 1].Lead && t[i].Trail >= t[i - 1].Trail);
      ASSERT_TRUE(ordered) << i;
      run = same ? run + 1 : 1;
    } else {
      run = 1;
    }
    // A run restarts at 1 for each new byte pair, so this counts characters and not records.
    if (run == 1) ++characters;
    longest = std::max(longest, run);
    for (char c : PinyinReading(static_cast<int>(i))) ASSERT_TRUE(c >= 'a' && c <= 'z') << i;
  }
  EXPECT_GT(characters, 20000u);
  EXPECT_LE(longest, 5);
}

TEST(ExprPinyin, NamedReadingsInTheirOrder) {
  EXPECT_EQ(Readings("中"), (std::vector<std::string>{"zhong"}));
  EXPECT_EQ(Readings("行"), (std::vector<std::string>{"hang", "xing", "heng"}));
  EXPECT_EQ(Readings("长"), (std::vector<std::string>{"zhang", "chang"}));
  EXPECT_EQ(Readings("重"), (std::vector<std::string>{"zhong", "tong", "chong"}));
  EXPECT_EQ(Readings("绿").front(), "lv");
  // The preferred reading first, then those of the dictionaries.
  EXPECT_EQ(Readings("单").front(), "dan");
  for (const char* r : {"shan", "chan"}) {
    auto all = Readings("单");
    EXPECT_NE(std::find(all.begin(), all.end(), r), all.end()) << r;
  }
  EXPECT_TRUE(Readings("（").empty());
  EXPECT_EQ(PinyinFind("a"), -1);
}

// Positions count GBK bytes: 小 takes two, so 张 in 小张 is found at 3. Any shared reading makes a
// match: 形 finds 行 through xing, although hang is preferred.
TEST(ExprPinyin, FunctionsAndSoundPosition) {
  const ExprCase cases[] = {
      {"拼音('行长')", "s:hangzhang"},
      {"拼音首字母('行长')", "s:HZ"},
      {"拼音('中a1')", "s:zhonga1"},
      {"拼音首字母('中国')", "s:ZG"},
      {"'张' @ '小张'", "i:3"},
      {"'章' @ '小张'", "i:3"},
      {"'形' @ '银行'", "i:3"},
      {"'张' @ '张三'", "i:1"},
      {"'李' @ '小张'", "i:0"},
      {"'' @ 'x'", "i:1"},
      {"'' $ 'x'", "i:0"},
      {"'x' @ ''", "i:0"},
      {"'（' @ 'a（b'", "i:2"},
      {"'a' @ '中'", "i:0"},
      {"'bc' @ 'abc'", "i:2"},
      {"'张三' @ '小章三'", "i:3"},
      {"'张三' @ '小张'", "i:0"},
      {"'𠀀' @ 'a𠀀'", "i:2"},  // outside GBK: four bytes, compared byte for byte
      {"'中' @ '𠀀中'", "i:5"},
      // Simplified characters with the readings of the dictionaries as well.
      {"'善' @ '单'", "i:1"},
      {"'岳' @ '乐'", "i:1"},
      {"'欧' @ '区'", "i:1"},
      {"'葛' @ '盖'", "i:1"},
      {"'琴' @ '覃'", "i:1"},
      {"'交' @ '觉'", "i:1"},
      {"'机' @ '给'", "i:1"},
      {"'深' @ '参'", "i:1"},
      {"'岑' @ '参'", "i:1"},
      {"'禅' @ '单'", "i:1"},
  };
  for (const auto& c : cases) EXPECT_EQ(EvalText(c.text), c.expected) << c.text;
}

}  // namespace
