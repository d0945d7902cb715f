/*
 * Tests the token reader through whole expressions. The first table sends texts through EvalText
 * and compares a single string holding the result or the error. The second test looks at the
 * parameters that SetText leaves behind, also after a failed parse. The last one checks the
 * mapping from database field types to value types.
 */
#include <gtest/gtest.h>

#include "expr/exprtest_support.h"
#include "db/fieldtype.h"

namespace {

TEST(ExprLexer, ConstantsAndLexicalErrors) {
  // The prefix tells the outcome: s, i, f, l, d and t are string, integer, float, logical, date
  // and date-time results, ERR is an error of the expression language and CONV a failed
  // conversion. Several cases pin where a token ends: 'ab' ^P 'cd' breaks into separate constants
  // at the blank, and "1." is the number 1 followed by a lone point.
  const ExprCase cases[] = {
      {"'It''s'", "s:It's"},
      {"'a'^P'b'", "s:a\r\nb"},
      {"^P", "s:\r\n"},
      {"^P'cd'", "s:\r\ncd"},
      {"'ab'^P", "s:ab\r\n"},
      {"'ab' ^P 'cd'", "ERR:无效表达式词汇"},
      {"'abc", "ERR:字符串常量错误"},
      {"'ab'^x", "ERR:字符串常量错误"},
      {"^", "ERR:字符串常量错误"},
      {"'中文'", "s:中文"},
      {"#2003-1-5", "d:2003-01-05"},
      {"#2003-01-05 8:30:00", "t:2003-01-05 08:30:00"},
      {"#2003-01-05   23:59:59", "t:2003-01-05 23:59:59"},
      {"#2003/01/05", "ERR:日期常量的分隔符为-"},
      {"#2003-01-05 8.30", "ERR:时间常量的分隔符为:"},
      {"#2003-02-30", "CONV:Invalid argument to date encode"},
      {"#2003-01-05 25:00:00", "CONV:Invalid argument to time encode"},
      {"#-1-1", "CONV:'' is not a valid integer value"},
      {"#2003-99999999999-1", "CONV:'99999999999' is not a valid integer value"},
      {"#0000002003-1-5", "d:2003-01-05"},
      {"-5", "i:-5"},
      {"(-1.5)", "f:-1.5"},
      {"子串('abcdef', -1)", "s:abcdef"},
      {"2147483647", "i:2147483647"},
      {"99999999999", "CONV:'99999999999' is not a valid integer value"},
      {"(-A)", "CONV:'-' is not a valid integer value"},
      {"1.", "ERR:逻辑算符或者常量需要用.结束"},
      {".5", "ERR:逻辑算符或者常量需要用.结束"},
      {".t.", "l:T"},
      {".F.", "l:F"},
      {".X.", "ERR:不可识别的逻辑算符或者常量"},
      {". T.", "ERR:逻辑算符或者常量需要用.结束"},
      {"&^7", "ERR:用户量标号超界 0-6"},
      {"&^", "ERR:用户量标号超界 0-6"},
      {"{}", "ERR:字段表中无内容"},
      {"{A;B", "ERR:无效字段表"},
      {"[B01.0]X", "ERR:从表记录顺序号不能等于0"},
      {"[B01.2147483648]X", "CONV:'2147483648' is not a valid integer value"},
      {"[B01.-2147483648]X", "CONV:'-2147483648' is not a valid integer value"},
      {"[B01 X", "ERR:无效的数据库名称"},
      {"\"abc\"", "ERR:无效字符"},
      {"FOO(1)", "ERR:无效的函数名称 FOO"},
      {"itos(7, 3)", "s:007"},
      {"1 + 2 ! anything at all", "i:3"},
      {"A + B!!!%.3f", "i:12"},
  };
  for (const auto& c : cases) EXPECT_EQ(EvalText(c.text), c.expected) << c.text;
}

TEST(ExprLexer, ParametersCarryWhatWasWritten) {
  TRecordExpression e;
  FillSampleRecord(e);
  // A field with the name of a function, to show that only a directly following "(" makes a call.
  e.SetField("年", TExprValueNode::FromInteger(1));
  e.SetField("A01__A0101", TExprValueNode::FromInteger(3));
  e.SetField("A0101", TExprValueNode::FromInteger(4));
  // This text comes back as the Level of a parameter with the alias B01, checked below.
  e.Masters["B01"] = "---";

  // Not a call: a field, then a parenthesis that makes a second primary.
  try {
    e.SetText("年 (D)");
    ADD_FAILURE() << "parsed";
  } catch (const EExprErr& err) {
    EXPECT_STREQ(err.what(), "无效表达式词汇");
    // Parameters read before the error remain available after SetText has thrown.
    EXPECT_EQ(e.GetParam(0).Kind, pkField);
    EXPECT_EQ(e.GetParam(0).Name, "年");
  }

  // The name is upper-cased on reading. The field holds an integer, but the "|" asks for its
  // display text, so the result type is a string.
  e.SetText("a01__a0101|");
  ASSERT_EQ(e.ParamCount(), 1);
  EXPECT_EQ(e.GetParam(0).Name, "A01__A0101");
  EXPECT_TRUE(e.GetParam(0).Display);
  EXPECT_EQ(e.GetResultType(), evtString);

  // A negative record number counts from the end: -1 is the last detail record.
  e.SetText("[b01.-1]a0101");
  EXPECT_EQ(e.GetParam(0).Alias, "B01");
  EXPECT_EQ(e.GetParam(0).DetailRecNo, -1);
  EXPECT_EQ(e.GetParam(0).Level, "---");

  e.SetText("&&date");
  EXPECT_EQ(e.GetParam(0).Kind, pkDateVar);
  EXPECT_EQ(e.GetResultType(), evtDateTime);

  // The field A is parameter 0, so the constant is parameter 1. The assist text goes into its Name
  // and leaves the value 1 alone.
  e.SetText("A = 1 ?请输入?");
  EXPECT_EQ(e.GetParam(1).Kind, pkConstant);
  EXPECT_EQ(e.GetParam(1).Name, "请输入");
  EXPECT_EQ(e.GetParam(1).Value.Int, 1);

  e.SetText("F + F!!!%.3f");
  EXPECT_EQ(e.DisplayFormat(), "%.3f");
  e.SetText("A + B!!!%.3f");  // a float format does not suit an integer result
  EXPECT_EQ(e.DisplayFormat(), "");

  // Parameters are numbered in the order written; the "+" signs take no number.
  e.SetText("&SysName + &[caption] + &^0");
  EXPECT_EQ(e.GetParam(0).Kind, pkSystemVar);
  EXPECT_EQ(e.GetParam(0).Name, "SysName");  // as written
  EXPECT_EQ(e.GetParam(1).Kind, pkTextHook);
  EXPECT_EQ(e.GetParam(1).Name, "caption");
  EXPECT_EQ(e.GetParam(2).Kind, pkUserVar);
  EXPECT_EQ(e.GetParam(2).UserVarNo, 0);

  // A date variable other than DATE is a constant of no type, which no result accepts.
  EXPECT_THROW(e.SetText("&&NOW"), EExprErr);
  EXPECT_EQ(e.GetParam(0).Kind, pkConstant);
  EXPECT_EQ(e.GetParam(0).ValueType, evtNone);
}

TEST(ExprLexer, FieldTypesToValueTypes) {
  const struct {
    int fieldType;
    TExprValueType type;
  } cases[] = {
      {ftString, evtString},     {ftMemo, evtString},        {ftBlob, evtString},       {ftGraphic, evtString},
      {ftFmtMemo, evtString},    {ftWideString, evtString},  {ftReference, evtString},  {ftOraBlob, evtString},
      {ftOraClob, evtString},    {ftSmallint, evtInteger},   {ftInteger, evtInteger},   {ftWord, evtInteger},
      {ftBoolean, evtLogical},   {ftFloat, evtFloat},        {ftCurrency, evtFloat},    {ftBCD, evtFloat},
      {ftFMTBcd, evtFloat},      {ftDate, evtDate},          {ftDateTime, evtDateTime}, {ftTimeStamp, evtDateTime},
      {ftTime, evtNone},         {ftAutoInc, evtNone},       {ftLargeint, evtNone},     {ftFixedChar, evtNone},
      {ftBytes, evtNone},        {ftUnknown, evtNone},       {0x80 | ftInteger, evtInteger},  // low seven bits
  };
  // Types such as ftTime, ftAutoInc and ftLargeint are expected to have no expression type.
  for (const auto& c : cases) EXPECT_EQ(FieldTypeToExprType(c.fieldType), c.type) << c.fieldType;
}

}  // namespace
