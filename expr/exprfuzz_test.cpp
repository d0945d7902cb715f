// Random and mutated expression texts must end in a value, an expression error or a
// conversion error.

#include <gtest/gtest.h>

#include <random>

#include "expr/exprtest_support.h"

namespace {

// Valid starting texts that together touch many parts of the grammar, so that a few edits reach
// deeper code than random pieces would.
const char* const kSeeds[] = {
    "A + B * 3 - (F / 2)", "子串(S, 2, 3) + 大写(S)", "年(D) = 2003 .AND. .NOT. 空字段(N)",
    "'It''s'^P'x' $ S", "选值(L .OR. M, D + 1, D - 1) > #2003-01-05 8:30:00",
    "大写数(123456789.12) + 全角数(A, 6)", "S .LIKE. 'a%_' .OR. '张' @ '小张' > 0",
    "ITOS(-7, 3) + DTOC(D, 5) + TTOC(T, 6)", "[B01.-1]A + {A;B}~C", "&^0 + &&DATE + &[x] + &SYS",
    "A + 1 ?提示? !!!%.2f", "舍入(F * 2.5) % 3 + 取整(-F)", "求值('12.5', 1) + 求字串(2.5, 2)",
};

// Tokens for random texts and insertions, including unbalanced brackets and quotes, and the byte
// 0xFF, which is not valid in UTF-8.
const std::string kPieces[] = {"(", ")", "+", "-", "*", "/", "%", "$", "@", "~", "=", "<>", ">=", "<",
                               ".AND.", ".OR.", ".NOT.", ".LIKE.", ",", "'", "^P", "#", "!", "?", "&",
                               "[", "]", "{", "}", "|", "A", "S", "D", "T", "L", "0", "-1", "2.5",
                               "'x'", "子串(", "选值(", "空格(", "年(", "中", "\xff", " "};

// Runs one text through parsing, calculation, the text services and the SQL writer. Only the two
// expected exception types become "error"; another type escapes and fails the test.
std::string Exercise(const std::string& text, const TExprContext& context = EmptyExprContext()) {
  TRecordExpression e(&context);
  FillSampleRecord(e);
  // Gives the bracketed references to B01 in the seeds a master entry to find.
  e.Masters["B01"] = "---";
  try {
    e.SetText(text);
    TExprValueNode v;
    e.Calculate(v);
    e.CalcText(true);
    e.CalcVariant(true);
    // The text services and writers only read the tree.
    try {
      e.GetExprText();
    } catch (const Exception&) {
    }
    std::vector<std::string> lines;
    e.GetSimpleConditions(lines);
    e.GetFilterText();
    e.GetResultFieldName();
    std::string sql;
    e.TranslateToSQL(sql, nullptr);
    return "value";
  } catch (const EExprErr&) {
    return "error";
  } catch (const EConvertError&) {
    return "error";  // a number or date text that does not convert
  }
}

TEST(ExprFuzz, RandomAndMutatedTextsEndInAValueOrAnError) {
  TTestEnvironment env;
  env.Kind = 5;
  TEnvironmentContext context(&env);
  // The fixed seed makes every run produce the same texts, so a failure can be repeated.
  std::mt19937 rng(20030105);
  int values = 0, errors = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    if (round % 2 == 0) {
      // Mutate a seed: insert, delete or replace a few bytes or pieces.
      text = kSeeds[rng() % std::size(kSeeds)];
      const int edits = 1 + static_cast<int>(rng() % 4);
      for (int k = 0; k < edits && !text.empty(); ++k) {
        // The position may equal the length: insert then appends and erase removes nothing, but
        // replacing a byte needs the check below.
        const std::size_t at = rng() % (text.size() + 1);
        switch (rng() % 4) {
          case 0: text.insert(at, kPieces[rng() % std::size(kPieces)]); break;
          // Removes up to three bytes without regard to character borders, so Chinese characters
          // can be left incomplete.
          case 1: text.erase(at, 1 + rng() % 3); break;
          case 2:
            if (at < text.size()) text[at] = static_cast<char>(rng() % 256);
            break;
          default: text.insert(at, 1, static_cast<char>(32 + rng() % 95));
        }
      }
    } else {
      const int n = static_cast<int>(rng() % 12);
      for (int k = 0; k < n; ++k) text += kPieces[rng() % std::size(kPieces)];
    }
    const std::string result = Exercise(text, context);
    (result == "value" ? values : errors)++;
  }
  // Both outcomes must be common among the 4000 rounds; otherwise the generator would be testing
  // only one side.
  EXPECT_GT(values, 100);
  EXPECT_GT(errors, 100);
}

// Sizes that would exhaust the stack or the time if recursion or matching were unbounded. The
// 901-term sum must still work, while 100000 open brackets or minus signs must end in an ordinary
// error. The last text has no y, so the pattern with 2000 wildcards fails only after the whole
// string is searched, which is very slow for a matcher that backtracks at every %.
TEST(ExprFuzz, HugeInputsStayBounded) {
  const std::string longText(200000, 'A');
  EXPECT_EQ(Exercise(longText), "error");
  std::string sum = "1";
  for (int i = 0; i < 900; ++i) sum += "+1";
  EXPECT_EQ(Exercise(sum), "value");
  EXPECT_EQ(Exercise(std::string(100000, '(')), "error");
  EXPECT_EQ(Exercise(std::string(100000, '-')), "error");
  EXPECT_EQ(Exercise("'" + std::string(100000, 'x') + "' .LIKE. '" + std::string(2000, '%') + "y'"), "value");
}

}  // namespace
