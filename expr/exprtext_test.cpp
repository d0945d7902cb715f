/*
 * Checks the text services by round trips: an expression is parsed, written back, and the new text
 * is parsed again and compared by text and by value. Fixed tables pin the exact spelling, random
 * trees and very long chains cover shapes no table lists, and the later tests look at and-terms,
 * condition lines and field names. Expressions over fields use the sample record, in which A is 5,
 * B is 7, L is true and M is false, and expected values follow from those.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "expr/exprtest_support.h"

namespace {

// Parses the text in a fresh expression and returns it as written from the tree. The extra field
// and the detail alias B01, whose master is the record's own level, are there for inputs such as
// [B01.2]A01__A0101.
std::string Regenerated(const std::string& text) {
  TRecordExpression e;
  FillSampleRecord(e);
  e.SetField("A01__A0101", TExprValueNode::FromInteger(1));
  e.Masters["B01"] = "---";
  e.SetText(text);
  return e.GetExprText();
}

// Exact spelling, including the blank that follows each field name. The pairs with parentheses
// show which ones survive: those around B - 1 in A - (B - 1) stay, those around A % 2 before + 1
// go.
TEST(ExprText, RegeneratedText) {
  const struct {
    const char* text;
    const char* regenerated;
  } cases[] = {
      {"A+1", "A  + 1"},
      {"#2003-1-5", "#2003-01-05"},
      {"#2003-1-5 8:30:00", "#2003-01-05 08:30:00"},
      {"'x' ?提示?", "'x'?提示?"},
      {"'It''s'", "'It''s'"},
      {"'a'^P'b'", "'a'^P'b'"},
      {".NOT. L", ".NOT. L "},
      {"L .AND. M .OR. L", "L  .AND. M  .OR. L "},
      {"L .OR. M .AND. L", "L  .OR. M  .AND. L "},
      {"(L .OR. M) .AND. L", "(L  .OR. M ) .AND. L "},
      {"L .AND. M .AND. L", "L  .AND. M  .AND. L "},
      {".NOT. (L .OR. M)", ".NOT. (L  .OR. M )"},
      {"A - (B - 1)", "A  - (B  - 1)"},
      {"A - B - 1", "A  - B  - 1"},
      {"(A + B) * 2", "(A  + B ) * 2"},
      {"A * (B / 2)", "A  * (B  / 2)"},
      {"(A % 2) + 1 = 3", "A  % 2 + 1 = 3"},
      {"A * -2", "A  * (-2)"},
      {"(A = 1) = L", "(A  = 1) = L "},
      {"子串(S, -1, 2)", "子串(S , -1, 2)"},
      {"1.5 * 2", "1.5 * 2"},
      {"3.0", "3.0"},
      {"S| + &单位 + &^2 + &[标题]", "S|  +  &单位  +  &^2  +  &[标题] "},
      {"&&DATE > T", " &&DATE  > T "},
      {"[B01.2]A01__A0101", "[B01.2]A01__A0101 "},
      {"S $ 'abc' + 1", "S  $ 'abc' + 1"},
      {"S .LIKE. 'a%'", "S  .LIKE. 'a%'"},
  };
  for (const auto& c : cases) EXPECT_EQ(Regenerated(c.text), c.regenerated) << c.text;
}

TEST(ExprText, RegeneratedTextReadsBackToTheSameValue) {
  const char* texts[] = {
      "'a''b' + 'c'^P'd'",  "A * 2 - B % 3",        "选值(L .AND. .NOT. M, D + 1, D - 1)",
      "-2.5 * F",           "大写数(123.45)",       "子串(S, 2) + 拼音('中')",
      "年(T) = 2003",       "0.000001 + 1.0",       "123456789012345.0 + 0.0",
      "A + (-2147483648)",  "A - -2147483647",
  };
  for (const char* t : texts) {
    const std::string once = Regenerated(t);
    // EvalText turns expression and conversion errors into text as well, so both texts must agree
    // in failure as in success.
    EXPECT_EQ(EvalText(once), EvalText(t)) << t << " -> " << once;
    // Writing must settle after one pass: text that came from the writer is returned unchanged.
    EXPECT_EQ(Regenerated(once), once) << t;
  }
}

// Long flat chains are written without parentheses and read back, as they were read the
// first time; random trees read back from their own text to the same text and value.
TEST(ExprText, ChainsAndRandomTreesReadBack) {
  for (const char* op : {" .OR. ", " .AND. ", " + ", " - ", " * "}) {
    // Of the five operators only .OR. and .AND. contain a dot, and they need logical operands.
    const bool logical = std::string(op).find('.') != std::string::npos;
    std::string text = logical ? "A > 0" : "A";
    // Logical chains alternate L with A = i; arithmetic ones use i % 7 + 1, which stays within 1
    // to 7.
    for (int i = 1; i < 600; ++i) text += op + std::string(logical ? (i % 2 ? "L" : "A = " + std::to_string(i)) : std::to_string(i % 7 + 1));
    const std::string once = Regenerated(text);
    EXPECT_EQ(once.find('('), std::string::npos) << op;
    EXPECT_EQ(EvalText(once), EvalText(text)) << op;
    EXPECT_EQ(Regenerated(once), once) << op;
  }
  // A fixed seed, so a failing tree comes up again on the next run.
  std::mt19937 rng(19991231);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // An integer or logical expression of the given depth.
  std::function<std::string(bool, int)> make = [&](bool logical, int depth) -> std::string {
    if (depth == 0) {
      if (logical) return pick(2) ? "L" : "M";
      // Negative numbers appear both bare and in parentheses, since the writer treats them apart
      // from other constants.
      const char* leaves[] = {"A", "B", "7", "-3", "(-2)", "12"};
      return leaves[pick(6)];
    }
    if (logical) {
      switch (pick(5)) {
        case 0: return "(" + make(true, depth - 1) + " .AND. " + make(true, depth - 1) + ")";
        case 1: return "(" + make(true, depth - 1) + " .OR. " + make(true, depth - 1) + ")";
        case 2: return ".NOT. (" + make(true, depth - 1) + ")";
        case 3: return "(" + make(true, depth - 1) + " = " + make(true, depth - 1) + ")";
        default: {
          const char* rel[] = {" > ", " <= ", " <> "};
          return "(" + make(false, depth - 1) + rel[pick(3)] + make(false, depth - 1) + ")";
        }
      }
    }
    const char* ops[] = {" + ", " - ", " * ", " % "};
    // 0 to 3 choose an operator from ops, and 4 builds a 选值 call with a logical condition and two
    // integer branches.
    const int k = pick(5);
    if (k == 4) return "选值(" + make(true, depth - 1) + ", " + make(false, depth - 1) + ", " + make(false, depth - 1) + ")";
    std::string right = make(false, depth - 1);
    if (k == 3) right = "(" + right + " * 0 + 5)";  // a divisor that is never 0
    return "(" + make(false, depth - 1) + ops[k] + right + ")";
  };
  int checked = 0;
  for (int round = 0; round < 400; ++round) {
    const std::string text = make(pick(2) == 0, 1 + pick(5));
    std::string once;
    try {
      once = Regenerated(text);
    } catch (const EExprErr&) {
      continue;  // a tree the parser refuses (a % of a non-integer) is not the writer's concern
    }
    ++checked;
    EXPECT_EQ(EvalText(once), EvalText(text)) << text << " -> " << once;
    EXPECT_EQ(Regenerated(once), once) << text;
  }
  // Refused trees are skipped above, so this makes sure that more than 300 of the 400 rounds
  // really were compared.
  EXPECT_GT(checked, 300);
}

// A chain of one level is walked in a loop: 100,000 terms parse, run, read back from
// their own text and translate to SQL and filter text without running out of stack.
struct FlatChain {
  // Counts the first operand too, so the operator occurs terms - 1 times.
  int terms;
  const char* first;
  const char* op;
  const char* term;
  // The expected value as DescribeValue writes it; null skips the evaluation check.
  const char* value;
  const char* sqlTerm;  // the SQL of one term after the first, without its ")"; null: not compared
};

// Names a case in the test's report by its length and operator.
void PrintTo(const FlatChain& c, std::ostream* os) { *os << c.terms << " terms joined by \"" << c.op << '"'; }

class FlatChains : public ::testing::TestWithParam<FlatChain> {};

TEST_P(FlatChains, ParseRunReadBackAndTranslateAtAnyLength) {
  const FlatChain& c = GetParam();
  std::string text = c.first;
  for (int i = 1; i < c.terms; ++i) text += std::string(c.op) + c.term;
  if (c.value) {
    EXPECT_EQ(EvalText(text), c.value) << c.op;
  }
  const std::string once = Regenerated(text);
  // The chains contain one level only and no negative constants, so a single parenthesis in the
  // text means the writer added a needless one.
  EXPECT_EQ(once.find('('), std::string::npos) << c.op;
  EXPECT_EQ(Regenerated(once), once) << c.op;

  TTestEnvironment env;
  env.Kind = 5;
  TEnvironmentContext context(&env);
  TRecordExpression e(&context);
  FillSampleRecord(e);
  e.SetText(text);
  const std::string resultField = e.GetResultFieldName();
  // The chains use at most the fields A, S, L and M. One field in use gives its name, two give
  // "!!!", constants alone give an empty name.
  EXPECT_TRUE(resultField.empty() || resultField == "A" || resultField == "S" || resultField == "!!!") << c.op;
  std::string sql;
  ASSERT_TRUE(e.TranslateToSQL(sql, nullptr)) << c.op;
  if (c.sqlTerm) {
    // In SQL a left chain opens all its parentheses at the front and closes one after each term.
    // Three terms of A - 1 - 1 give ((ISNULL( A, 0) - 1) - 1).
    std::string want(static_cast<std::size_t>(c.terms - 1), '(');
    // The first operand depends on its type: a logical field is compared with :TRUE, the integer
    // field A is wrapped in ISNULL, and a constant or S stands as it is.
    want += c.first == std::string("L") || c.first == std::string("M") ? "(" + std::string(c.first) + " = :TRUE)"
            : c.first == std::string("A")                           ? "ISNULL( A, 0)"
                                                                    : c.first;
    for (int i = 1; i < c.terms; ++i) (want += c.sqlTerm) += ')';
    EXPECT_EQ(sql, want) << c.op;
  } else {
    // Without an expected term the exact text is not compared, only that it has more characters
    // than the chain has terms.
    EXPECT_GT(sql.size(), static_cast<std::size_t>(c.terms)) << c.op;
  }
  // Only the % chain may have an empty filter text; the other operators must produce one.
  EXPECT_FALSE(e.GetFilterText().empty() && std::string(c.op) != " % ") << c.op;
}

// The values follow from A = 5: 0 + 9999 * 5 = 49995, and 5 - 9999 = -9994. 100 % 7 is 2 and stays
// 2 under each further % 7. The .AND. case has no SQL term because its parentheses nest to the
// right, which the next test checks on a short chain.
INSTANTIATE_TEST_SUITE_P(
    ExprText, FlatChains,
    ::testing::Values(FlatChain{100000, "M", " .OR. ", "A = 4", "l:F", " OR (ISNULL( A, 0) = 4)"},
                      FlatChain{20000, "L", " .AND. ", "A = 5", "l:T", nullptr},
                      FlatChain{10000, "0", " + ", "A", "i:49995", " + ISNULL( A, 0)"},
                      FlatChain{10000, "A", " - ", "1", "i:-9994", " - 1"},
                      FlatChain{10000, "1", " * ", "1", "i:1", " * 1"},
                      FlatChain{10000, "100", " % ", "7", "i:2", " % 7"},
                      FlatChain{10000, "S", " + ", "'x'", nullptr, nullptr}),
    [](const ::testing::TestParamInfo<FlatChain>& info) { return "Case" + std::to_string(info.index); });

TEST(ExprText, RightChainsCloseTheirParenthesesAtTheEnd) {
  // .AND. chains to the right: its SQL closes every parenthesis at the end.
  TTestEnvironment env;
  env.Kind = 5;
  TEnvironmentContext context(&env);
  TRecordExpression e(&context);
  FillSampleRecord(e);
  e.SetText("L .AND. A = 5 .AND. M");
  std::string sql;
  ASSERT_TRUE(e.TranslateToSQL(sql, nullptr));
  EXPECT_EQ(sql, "((L = :TRUE) AND ((ISNULL( A, 0) = 5) AND (M = :TRUE)))");
  EXPECT_EQ(e.GetFilterText(), "(L and ((A = 5) and M))");
}

TEST(ExprText, QuotingHelpers) {
  // A line break written into expression text reads back as a line break.
  const char* values[] = {"plain", "It's", "two\r\nlines", "cr\ronly", "'", "", "中'文\r\n"};
  for (const char* v : values) {
    TCustomExpression e;
    e.SetText(QuoteExprStr(v));
    TExprValueNode n;
    e.Calculate(n);
    std::string expected = v;
    // Builds the expected text by giving each lone carriage return a line feed: "cr\ronly" becomes
    // "cr\r\nonly". Stepping by 2 moves past the completed pair.
    for (std::size_t p = 0; (p = expected.find('\r', p)) != std::string::npos; p += 2)
      if (p + 1 >= expected.size() || expected[p + 1] != '\n') expected.insert(p + 1, "\n");
    EXPECT_EQ(n.Str, expected) << QuoteExprStr(v);
  }
  // A line feed without a carriage return is dropped by the expression quoting, whereas the SQL
  // quoting below keeps the line break and only doubles the quote.
  EXPECT_EQ(QuoteExprStr("a\nb"), "'ab'");
  EXPECT_EQ(QuoteSQLStr("O'Neil\r\n"), "'O''Neil\r\n'");

  const struct {
    double value;
    const char* text;
  } floats[] = {{1.5, "1.5"}, {3, "3.0"}, {-0.25, "-0.25"}, {1e20, "100000000000000000000.0"},
                {1e-7, "0.0000001"}, {0.1, "0.1"}};
  // Whole values keep a ".0", and neither very large nor very small values are written with an
  // exponent.
  for (const auto& f : floats) EXPECT_EQ(FloatToExprStr(f.value), f.text);
}

TEST(ExprText, PlainErrorsOfTheWriter) {
  TRecordExpression e;
  FillSampleRecord(e);
  e.ResultTypes = 0xFF;
  // A field list parses but has no case in GetNodeText, so writing it raises an error.
  e.SetText("{A;B}");
  EXPECT_THROW(e.GetExprText(), Exception);
  e.SetText("&&NOW");
  try {
    e.GetExprText();
    ADD_FAILURE();
  } catch (const EExprErr&) {
    ADD_FAILURE() << "a plain error, not an expression error";
  } catch (const Exception& err) {
    // This message comes from ConstantText, so &&NOW reaches the writer as a constant whose type
    // has no written form.
    EXPECT_STREQ(err.what(), "常量不能转换");
  }
}

TEST(ExprText, AndTerms) {
  TRecordExpression e;
  FillSampleRecord(e);
  e.SetText("A > 1 .AND. (L .OR. M) .AND. B < 2");
  std::vector<std::string> terms;
  e.GetAndTerms(terms);
  // The .OR. group stays one term, and each term carries exactly one pair of parentheses whether
  // or not the source had them.
  EXPECT_EQ(terms, (std::vector<std::string>{"(A  > 1)", "(L  .OR. M )", "(B  < 2)"}));
}

// Covers both operand orders, both orders of a range, and refusals. The lines are compared for
// refused inputs as well, which pins that conditions found before the refusal stay in the vector.
TEST(ExprText, SimpleConditions) {
  const struct {
    const char* text;
    bool simple;
    std::vector<std::string> lines;
  } cases[] = {
      {"A > 5 .AND. 5 < B", true, {"A###!大于###!!5###!!!", "B###!大于###!!5###!!!"}},
      {"A < 1 .OR. A > 9", true, {"A###!不介于###!!1###!!!9"}},
      {"A > 9 .OR. A < 1", true, {"A###!不介于###!!1###!!!9"}},
      {"A < 1 .OR. B > 9", false, {}},
      {"A > 1 .OR. A < 9", false, {}},
      {"年(D) = 2003", false, {}},
      {"S .LIKE. 'a%'", true, {"S###!类似###!!a%###!!!"}},
      {"'a%' .LIKE. S", false, {}},
      {"S = 'x' .AND. D >= #2003-01-05 .AND. L = .T.",
       true,
       {"S###!等于###!!x###!!!", "D###!大于等于###!!2003/01/05###!!!", "L###!等于###!!.T.###!!!"}},
      {"A <> 1 .AND. A = B", false, {"A###!不等于###!!1###!!!"}},
      {"A = 1 ?值?", false, {}},
      {"F <= 2.5", true, {"F###!小于等于###!!2.5###!!!"}},
  };
  for (const auto& c : cases) {
    TRecordExpression e;
    FillSampleRecord(e);
    e.SetText(c.text);
    std::vector<std::string> lines;
    EXPECT_EQ(e.GetSimpleConditions(lines), c.simple) << c.text;
    EXPECT_EQ(lines, c.lines) << c.text;
  }
}

// Puts both name functions side by side. A + 0 has the result field A but no single field, because
// it is more than one token; [B01.1]A is the reverse.
TEST(ExprText, ResultAndSingleFieldNames) {
  const struct {
    const char* text;
    const char* result;
    const char* single;
  } cases[] = {
      {"A + B", "!!!", ""},      {"A * 2", "A", ""},          {"A", "A", "A"},
      {"A + 0", "A", ""},        {"1 + 2", "", ""},           {"选值(L, A, A)", "!!!", ""},
      {"选值(A > 1, 2, 3)", "A", ""}, {"[B01.1]A", "!!!", "A"}, {"串长(S)", "S", ""},
  };
  for (const auto& c : cases) {
    TRecordExpression e;
    FillSampleRecord(e);
    e.Masters["B01"] = "---";
    e.SetText(c.text);
    EXPECT_EQ(e.GetResultFieldName(), c.result) << c.text;
    EXPECT_EQ(e.GetSingleFieldName(), c.single) << c.text;
  }
}

}  // namespace
