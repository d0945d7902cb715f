/*
 * Runs expression texts through parsing and evaluation and compares the outcome with short
 * strings. The tables hold a text and its expected result, where i, f, d, t and l mark integer,
 * float, date, datetime and logical values and ERR: comes before an error message. Other tests
 * drive a TRecordExpression directly to look at its state after a success or a failure, such as
 * tokens, error position and number of field reads. The sample record supplies the fields, among
 * them A = 5, B = 7, a true L and a false M.
 */
#include <gtest/gtest.h>

#include "expr/exprtest_support.h"

namespace {

// Covers grouping, result types and the message for each kind of wrong operand. Some rows pin down
// which check speaks first: 'a' + 1 fails as a concatenation, 1 + 'a' as arithmetic.
TEST(ExprParser, PrecedenceTypesAndErrors) {
  const ExprCase cases[] = {
      {"A = B = C", "ERR:无效表达式词汇"},
      {"(A = B) = (L = M)", "l:T"},
      {".NOT. .NOT. L", "ERR:无效表达式参数"},
      {".NOT. (.NOT. L)", "l:T"},
      {"1 + 2 * 3", "i:7"},
      {"7 % 2 * 3", "i:1"},   // 7 % (2 * 3)
      {"(7 % 2) * 3", "i:3"},
      {"10 - 4 - 3", "i:3"},  // left-associative
      {"'a' + 1", "ERR:连接算符的参数类型必须都是字符串"},
      {"1 + 'a'", "ERR:无效四则运算参数"},
      {"'a' - 'b'", "ERR:无效四则运算参数"},
      {"'a' * 2", "ERR:无效四则运算参数"},
      {"#2003-01-05 - #2003-01-01", "f:4"},
      {"#2003-01-05 + 1", "d:2003-01-06"},
      {"1 + #2003-01-05", "d:2003-01-06"},
      {"#2003-01-05 + 0.5", "t:2003-01-05 12:00:00"},
      {"#2003-01-05 - 1", "d:2003-01-04"},
      {"3 / 2", "i:1"},
      {"D * 1", "f:37626"},
      {".T. .AND. 1", "ERR:逻辑运算的操作数必须为逻辑类型"},
      {"1 .OR. .T.", "ERR:逻辑运算的操作数必须为逻辑类型"},
      {".NOT. 1", "ERR:逻辑运算的操作数必须为逻辑类型"},
      {"年(", "ERR:无效表达式参数"},
      {"年()", "ERR:无效表达式参数"},
      {"年(D D)", "ERR:无效表达式参数"},
      {"(1 + 2", "ERR:缺少右括号"},
      {"1 + 2)", "ERR:无效表达式词汇"},
      {"", "ERR:无效表达式参数"},
      {"-A", "ERR:无效表达式参数"},
      {"0 - A", "i:-5"},
      {"- 'x'", "ERR:无效表达式参数"},
      {"1.5 % 2", "ERR:取余算符的操作数必须为整数"},
      {"5 % 2.0", "ERR:取余算符的操作数必须为整数"},
      {"1 $ 'a'", "ERR:字符串匹配算符的操作数必须为字符串"},
      {"'a' @ 1", "ERR:字符串匹配算符的操作数必须为字符串"},
      {"'a' .LIKE. 1", "ERR:Like算符的参数类型必须都是字符串"},
      {"1 = 'a'", "ERR:关系运算的参数类型必须相容"},
      {"D = 1", "ERR:关系运算的参数类型必须相容"},
      {"D = T", "l:F"},
      {"A = F", "l:F"},
      {"&&NOW = &&NOW", "ERR:关系运算的参数类型必须相容"},
      {"1~B", "ERR:引用算符的左边必须为字段或字段表"},
      {"A~1", "ERR:引用算符的右边必须为字段或字段表"},
      {"A~{B;C}", "ERR:引用算符的最右边必须为字段"},
      {"L .OR. M .AND. L", "l:T"},
      {"M .AND. L .OR. L", "l:T"},
  };
  for (const auto& c : cases) EXPECT_EQ(EvalText(c.text), c.expected) << c.text;
}

TEST(ExprParser, WantedResultTypes) {
  TRecordExpression e;
  FillSampleRecord(e);
  // The mask stays set across SetText calls: 1 + 1 is refused as an integer, and A > 1 then passes
  // on the same object.
  e.ResultTypes = ExprTypeBit(evtLogical);
  EXPECT_EQ(ExprErrorOf([&] { e.SetText("1 + 1"); }), "表达式结果类型不是希望的类型");
  EXPECT_FALSE(e.Parsed());
  EXPECT_THROW(e.GetResultType(), EExprErr);
  e.SetText("A > 1");
  EXPECT_EQ(e.GetResultType(), evtLogical);
}

TEST(ExprParser, LevelsOfDetailFields) {
  TRecordExpression e;
  e.OwnAlias = "A01";
  // B01 and C01 are details of A01. D01 has no master here, so asking for its parent alias fails.
  e.Masters = {{"B01", "A01"}, {"C01", "A01"}};
  e.SetField("X", TExprValueNode::FromInteger(1));

  const ExprCase cases[] = {
      {"[B01]X + [C01]X", "ERR:运算中参数的关联数据库级别不同，不能运算"},
      {"[B01]X", "ERR:表达式结果的数据库级别错误"},
      {"[B01.1]X + [C01.-1]X", ""},   // one record of a detail is a value of the master's level
      {"[B01]X + 1", "ERR:表达式结果的数据库级别错误"},
      {"[D01.1]X", "ERR:不能获得数据库的上级数据库"},
  };
  for (const auto& c : cases) {
    // Stays empty when SetText succeeds, which is what the row with the expected value "" checks.
    std::string got;
    try {
      e.SetText(c.text);
    } catch (const EExprErr& err) {
      got = std::string("ERR:") + err.what();
    }
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

// In '中文' + 'x each Chinese character takes two bytes, so the first string fills 0 to 5, the + is
// at 7 and the open string starts at 9. For a missing parenthesis the position is the end of the
// text, 6 in (1 + 2.
TEST(ExprParser, ErrorPositionCountsGbkBytes) {
  const struct {
    const char* text;
    int pos;
  } cases[] = {
      {"1 + 'abc", 4},
      {"'中文' + 'x", 9},
      {"(1 + 2", 6},
      {"A + #2003/1/1", 4},
  };
  for (const auto& c : cases) {
    TRecordExpression e;
    FillSampleRecord(e);
    EXPECT_THROW(e.SetText(c.text), EExprErr) << c.text;
    EXPECT_EQ(e.GetErrorPos(), c.pos) << c.text;
  }
}

TEST(ExprParser, SameTextParsesOnceAndFailedTextParsesAgain) {
  TRecordExpression e;
  FillSampleRecord(e);
  e.SetText("A + B");
  const int tokens = e.TokenCount();
  e.GetToken(0).Level = "changed";  // a second parse would rebuild the tokens
  e.SetText("A + B");
  EXPECT_EQ(e.GetToken(0).Level, "changed");
  EXPECT_EQ(e.TokenCount(), tokens);

  // Two failures in a row show that a failed text is not taken for the parsed one, although Text()
  // already returns it.
  EXPECT_THROW(e.SetText("A +"), EExprErr);
  EXPECT_THROW(e.SetText("A +"), EExprErr);
  EXPECT_EQ(e.Text(), "A +");
  EXPECT_FALSE(e.Parsed());
}

TEST(ExprParser, FailedCompileLeavesNothingToRun) {
  // A subclass function that passes its check but fails while its code is emitted,
  // after the code of the field before it.
  class Failing : public TRecordExpression {
   public:
    const std::vector<std::string>& GetFunctionList() const override {
      static const std::vector<std::string> list = [] {
        auto l = ExprFunctionNames();
        l.push_back("坏");
        return l;
      }();
      return list;
    }

   protected:
    void CheckFunction(int token) override {
      // 38 is the operand of the name added at the end of the list, so it depends on how many
      // built-in names come before it.
      if (ExprCodeOperand(GetToken(token).Code) != 38) return TRecordExpression::CheckFunction(token);
      GetToken(token).ValueType = evtInteger;
      MergeLevels(token);
    }
    void CompileFunction(int token) override {
      if (ExprCodeOperand(GetToken(token).Code) != 38) return TRecordExpression::CompileFunction(token);
      // Emits B first, so code for A and B is already there when the throw comes.
      Compile(Arg(token, 0));
      throw EExprErr("坏");
    }
  };
  Failing e;
  FillSampleRecord(e);
  EXPECT_THROW(e.SetText("A + 坏(B)"), EExprErr);
  TExprValueNode v;
  // Calculate finds no code at all and reports that, instead of running the words emitted before
  // the failure.
  EXPECT_EQ(ExprErrorOf([&] { e.Calculate(v); }), "Wrong Code: FFFFFFFF");
  EXPECT_EQ(e.Fetches, 0);  // no field was read for the failed text
}

TEST(ExprParser, SharedFieldParametersAreFetchedOncePerRun) {
  TRecordExpression e;
  FillSampleRecord(e);
  e.SetText("A + A * A + B");
  TExprValueNode v;
  e.Calculate(v);
  EXPECT_EQ(v.Int, 5 + 25 + 7);
  // One read for A, which occurs three times, and one for B. The second run reads both again,
  // which makes 4.
  EXPECT_EQ(e.Fetches, 2);
  e.Calculate(v);
  EXPECT_EQ(e.Fetches, 4);
}

// A is 5, so A - 5 is 0. With a false M .OR. has to go on to its right side, and that row shows
// that the division does fail once it is reached.
TEST(ExprParser, OrAndAndSkipTheRightOperand) {
  // The right operand would fail (division by zero) if it were evaluated.
  const ExprCase cases[] = {
      {"L .OR. 1 / (A - 5) = 0", "l:T"},
      {"M .AND. 1 / (A - 5) = 0", "l:F"},
      {"M .OR. 1 / (A - 5) = 0", "ERR:Division by zero"},
      {"选值(L, 1, 1 / (A - 5))", "i:1"},
      {"选值(M, 1 / (A - 5), 2)", "i:2"},
  };
  for (const auto& c : cases) EXPECT_EQ(EvalText(c.text), c.expected) << c.text;
}

TEST(ExprParser, LimitsDeepNesting) {
  std::string deep(kExprMaxNesting + 5, '(');
  deep += "1" + std::string(kExprMaxNesting + 5, ')');
  EXPECT_EQ(EvalText(deep), "ERR:表达式嵌套层次太深");

  std::string fine(50, '(');
  fine += "1" + std::string(50, ')');
  EXPECT_EQ(EvalText(fine), "i:1");

  // A chain of one level is no nesting, however long.
  std::string chain = "1";
  // The chain adds 1 to 1 kExprMaxDepth + 10 times; the sum 1011 corresponds to a limit of 1000.
  // The .AND. run does the same for the side that groups to the right.
  for (int i = 0; i < kExprMaxDepth + 10; ++i) chain += "+1";
  EXPECT_EQ(EvalText(chain), "i:1011");

  std::string ands = "L";
  for (int i = 0; i < kExprMaxDepth + 10; ++i) ands += " .AND. L";
  EXPECT_EQ(EvalText(ands), "l:T");

  std::string calls;
  // Function calls count against the same nesting limit as parentheses.
  for (int i = 0; i < kExprMaxNesting + 5; ++i) calls += "大写(";
  calls += "'a'" + std::string(kExprMaxNesting + 5, ')');
  EXPECT_EQ(EvalText(calls), "ERR:表达式嵌套层次太深");
}

}  // namespace
