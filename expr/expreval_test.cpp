#include <gtest/gtest.h>

#include <thread>

#include "expr/exprtest_support.h"

namespace {

TEST(ExprEval, OperatorRoutines) {
  const ExprCase cases[] = {
      {"7 / 2", "i:3"},
      {"-7 / 2", "i:-3"},
      {"7 % -2", "i:1"},
      {"-7 % 2", "i:-1"},
      {"7 / 2.0", "f:3.5"},
      {"2147483647 + 1", "i:-2147483648"},
      {"-2147483647 - 2", "i:2147483647"},
      {"65536 * 65536", "i:0"},
      {"(0 - 2147483647 - 1) / -1", "i:-2147483648"},
      {"(0 - 2147483647 - 1) % -1", "i:0"},
      {"1 / 0", "ERR:Division by zero"},
      {"1 % 0", "ERR:Division by zero"},
      {"1.0 / 0", "ERR:Floating point division by zero"},
      {"0.0 / 0", "ERR:Invalid floating point operation"},
      {"#2003-03-01 - #2003-02-01", "f:28"},
      {"#2003-02-01 + 28", "d:2003-03-01"},
      {"T - D > 0.35", "l:T"},
      {"'abc' = 'ab*'", "l:T"},
      {"'abc' = '*bc'", "l:F"},
      {"'ab*' = 'ab*'", "l:T"},
      {"'abc' <> 'ab*'", "l:T"},
      {"'abc' = 'abc'", "l:T"},
      {"'ab' = 'abc'", "l:F"},
      {"'b' > 'B'", "l:T"},
      {"'ab' < 'abc'", "l:T"},
      {"'中' > 'z'", "l:T"},
      {"'啊' < '中'", "l:T"},  // GBK order, not code point order
      {"'bc' $ 'abcd'", "i:2"},
      {"'' $ 'abc'", "i:0"},
      {"'x' $ 'abc'", "i:0"},
      {"'文' $ '中文'", "i:3"},
      {"N = 0", "l:T"},
      {"NS = ''", "l:T"},
      {"1 < 1.5", "l:T"},
      {"2.5 >= 2", "l:T"},
      {"D < T", "l:T"},
      {"T <= D", "l:F"},
      {"A <> 5", "l:F"},
      {"F = 2.5", "l:T"},
      // two logical values compare as logical values: false before true
      {"L > M", "l:T"},
      {"M > L", "l:F"},
      {"L >= L", "l:T"},
      {"M < L", "l:T"},
      {"L <= M", "l:F"},
      {"L = .T.", "l:T"},
      {"L <> M", "l:T"},
      {"'abc' .LIKE. 'a%'", "l:T"},
      {"S + 'd'", "s:abcd"},
  };
  for (const auto& c : cases) EXPECT_EQ(EvalText(c.text), c.expected) << c.text;
}

TEST(ExprEval, CalcTextByResultType) {
  const struct {
    const char* text;
    bool showZero;
    const char* expected;
  } cases[] = {
      {"0.0", false, ""},
      {"0.0", true, "0.00"},
      {"1.5", false, "1.50"},
      {"0.125 * 1", false, "0.13"},  // halves away from zero
      {"0", false, ""},
      {"0", true, "0"},
      {"12", false, "12"},
      {"A * 0.5!!!%.3f", false, "2.500"},
      {"A!!!%5d", false, "    5"},
      {"F * 1000000!!!%n", false, "2,500,000.00"},
      {"A + 1000000!!!%n", false, "1000005"},  // a float directive does not take an integer
      {"F!!!%8m", false, "  ￥2.50"},  // the width counts stored (GBK) bytes: ￥ takes two
      {"A!!!%s", false, "5"},  // a format that does not suit is dropped
      {"D", false, "2003/01/05"},
      {"D - 37626", true, ""},  // the zero date is empty whatever ShowZero
      {"T", false, "2003/01/05 08:30:00"},
      {"DTOT(D)", false, "2003/01/05"},
      {"D!!!YYYY-MM-DD", false, "2003-01-05"},
      {"T!!!yyyy\"年\"m\"月\"d\"日\" hh:mm", false, "2003年1月5日 08:30"},
      {"L", false, "是"},
      {"M", false, "否"},
      {"S", false, "abc"},
  };
  for (const auto& c : cases) {
    TRecordExpression e;
    FillSampleRecord(e);
    e.SetText(c.text);
    EXPECT_EQ(e.CalcText(c.showZero), c.expected) << c.text;
  }
}

TEST(ExprEval, CalcVariantAndZeroAsEmpty) {
  TRecordExpression e;
  FillSampleRecord(e);
  e.SetText("A");
  EXPECT_EQ(e.CalcVariant(false).AsInteger(), 5);
  e.SetText("D");
  EXPECT_EQ(e.CalcVariant(false).Type(), VarType::DateTime);
  const char* empties[] = {"''", "0", "0.0", "D - D + #1899-12-30", "M"};
  for (const char* t : empties) {
    e.SetText(t);
    EXPECT_TRUE(e.CalcVariant(true).IsEmpty()) << t;
    EXPECT_FALSE(e.CalcVariant(false).IsEmpty()) << t;
  }
}

TEST(ExprEval, VariablesAndHook) {
  TTestEnvironment env;
  env.System["单位"] = "人事处";
  TExprContext context;
  context.Environment = &env;
  context.TextHook = [](const std::string& name) { return "<" + name + ">"; };
  const ExprCase cases[] = {
      {"&^0", "s:张三"},
      {"&^3 + &^6", "s:v3v6"},
      {"&单位", "s:人事处"},
      {"&没有", "s:"},
      {"&[标题]", "s:<标题>"},
      {"&[誡]", "s:<誡>"},  // the trail byte of 誡 is "]" in GBK
      {"&[未完", "s:<未完>"},
  };
  for (const auto& c : cases) EXPECT_EQ(EvalText(c.text, &context), c.expected) << c.text;
  context.TextHook = nullptr;
  EXPECT_EQ(EvalText("&[标题]", &context), "s:");
  context.Environment = nullptr;
  EXPECT_EQ(EvalText("&^1", &context), "s:");
}

// Each report owns its context: two expressions with different contexts, evaluated one
// after the other or on two threads at once, each see only their own hook, variables and
// date settings, and an expression given none sees none.
TEST(ExprEval, ContextsAreKeptApart) {
  TTestEnvironment envA, envB;
  envA.System["单位"] = "一处";
  envB.System["单位"] = "二处";
  TFormatSettings dotted = FormatSettings();
  dotted.DateSeparator = '.';
  dotted.TwoDigitYearCenturyWindow = 0;
  TExprContext a, b;
  a.Environment = &envA;
  a.TextHook = [](const std::string& name) { return "A" + name; };
  b.Environment = &envB;
  b.TextHook = [](const std::string& name) { return "B" + name; };
  b.Format = &dotted;
  struct Case {
    const char* text;
    const char* underA;
    const char* underB;
    const char* underDefault;
  };
  const Case cases[] = {
      {"&单位 + &[题]", "s:一处A题", "s:二处B题", "s:"},
      {"CTOD('2003/1/5')", "d:2003-01-05", "CONV:'2003/1/5' is not a valid date", "d:2003-01-05"},
      {"CTOD('2003.1.5')", "CONV:'2003.1.5' is not a valid date", "d:2003-01-05",
       "CONV:'2003.1.5' is not a valid date"},
      {"CTOT('2003.1.5 8:30')", "CONV:'2003.1.5 8:30' is not a valid date and time", "t:2003-01-05 08:30:00",
       "CONV:'2003.1.5 8:30' is not a valid date and time"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EvalText(c.text, &a), c.underA) << c.text;
    EXPECT_EQ(EvalText(c.text, &b), c.underB) << c.text;
    EXPECT_EQ(EvalText(c.text), c.underDefault) << c.text;
  }
  // A context set after construction takes over; nullptr goes back to the default.
  TRecordExpression e;
  e.SetText("&[x]");
  EXPECT_EQ(e.CalcText(true), "");
  e.SetContext(&a);
  EXPECT_EQ(e.CalcText(true), "Ax");
  e.SetContext(nullptr);
  EXPECT_EQ(e.CalcText(true), "");

  // Two threads, each with its own expressions and context, as a free-total calculation
  // runs beside the main thread.
  auto run = [](const TExprContext* context, std::string& out) {
    TRecordExpression x(context);
    x.SetText("&单位 + &[k] + DTOC(CTOD('2003.1.5'), 0)");
    for (int i = 0; i < 2000; ++i) out = x.CalcText(true);
  };
  TExprContext bOnly = b;
  bOnly.TextHook = [](const std::string& name) { return "B" + name; };
  std::string outA, outB;
  TExprContext aDotted = a;
  aDotted.Format = &dotted;
  std::thread t1(run, &aDotted, std::ref(outA));
  std::thread t2(run, &bOnly, std::ref(outB));
  t1.join();
  t2.join();
  EXPECT_EQ(outA, "一处Ak2003/01/05");
  EXPECT_EQ(outB, "二处Bk2003/01/05");
}

TEST(ExprEval, FixedEnvironmentAnswersFromItsCopies) {
  TExprFixedEnvironment env;
  env.SystemVariables = {{"单位", "人事处"}, {"年度", "2024"}};
  env.FullName = "李四";
  env.Vars[0] = "first";
  env.Vars[5] = "sixth";
  env.Kind = 5;
  TExprContext context;
  context.Environment = &env;
  const ExprCase cases[] = {
      {"&单位 + &年度", "s:人事处2024"}, {"&没有", "s:"}, {"&^0", "s:李四"}, {"&^1 + &^6", "s:firstsixth"},
  };
  for (const auto& c : cases) EXPECT_EQ(EvalText(c.text, &context), c.expected) << c.text;
  EXPECT_EQ(context.DatabaseKind(), 5);
}

TEST(ExprEval, ConstantResultIsKeptUntilTheTextChanges) {
  TTestEnvironment env;
  TEnvironmentContext context(&env);
  TCustomExpression e(&context);
  e.SetText("&^1 + 'x'");
  TExprValueNode v;
  e.Calculate(v);
  EXPECT_EQ(v.Str, "v1x");
  env.Vars[1] = "changed";
  e.Calculate(v);
  EXPECT_EQ(v.Str, "v1x");
  e.SetText("&^1 + 'y'");
  e.Calculate(v);
  EXPECT_EQ(v.Str, "changedy");

  e.SetText("&&DATE");
  e.Calculate(v);
  const double first = v.Float;
  EXPECT_GT(first, 40000);
  e.Calculate(v);
  EXPECT_EQ(v.Float, first);
}

TEST(ExprEval, FieldValuesAreReadAtEveryEvaluation) {
  TRecordExpression e;
  FillSampleRecord(e);
  e.SetText("A * 2");
  TExprValueNode v;
  e.Calculate(v);
  EXPECT_EQ(v.Int, 10);
  e.SetField("A", TExprValueNode::FromInteger(6));
  e.Calculate(v);
  EXPECT_EQ(v.Int, 12);
}

TEST(ExprEval, UnparsedAndBrokenCode) {
  TCustomExpression e;
  TExprValueNode v;
  EXPECT_EQ(ExprErrorOf([&] { e.Calculate(v); }), "Wrong Code: FFFFFFFF");
  EXPECT_THROW(e.GetResultType(), EExprErr);
  EXPECT_THROW(e.GetToken(0), EExprErr);
  EXPECT_THROW(e.GetParam(0), EExprErr);

  // The first word of "A + B" replaced by a word the run cannot do.
  const struct {
    std::uint32_t word;
    const char* message;
  } broken[] = {
      {ExprCode(2, 4 * 2 + 2 - 10), "Nothing to pop from Calculate stack"},  // a routine with nothing to work on
      {ExprCode(0x21, 5), "Wrong Code: 21000005"},                          // unknown code classes
      {ExprCode(1, 0), "Wrong Code: 01000000"},
      {ExprCode(11, 3), "Wrong Code: 0B000003"},
      {ExprCode(2, 200), "Wrong Code: 020000C8"},  // no such routine
      {ExprCode(3, 7), "不支持的函数,索引号:7"},    // an unknown field function
  };
  for (const auto& b : broken) {
    TRecordExpression r;
    FillSampleRecord(r);
    r.SetText("A + B");
    r.CodeWord(0) = b.word;
    EXPECT_EQ(ExprErrorOf([&] { r.Calculate(v); }), b.message);
  }
}

TEST(ExprEval, FieldListCannotBePushed) {
  TRecordExpression e;
  FillSampleRecord(e);
  // A field list alone types as no type, which no result accepts.
  EXPECT_THROW(e.SetText("{A;B}"), EExprErr);
  e.ResultTypes = 0xFF;
  e.SetText("{A;B}");
  TExprValueNode v;
  EXPECT_EQ(ExprErrorOf([&] { e.Calculate(v); }), "Can not Calc this param");
}

}  // namespace
