#include "data/dbtreeexpr.h"

#include <gtest/gtest.h>

#include "data/dbtree_test_fixture.h"
#include "db/field.h"

namespace tree_test {
namespace {

using TreeExpr = TreeFolder;

// The value of an expression at a node, as text ("null" for a null field test).
std::string Eval(TClientDS* node, const std::string& text) {
  TClientDSExpression e(node);
  e.SetText(text);
  TExprValueNode v;
  e.Calculate(v);
  switch (v.ValueType) {
    case evtString: return v.Str;
    case evtInteger: return std::to_string(v.Int);
    case evtLogical: return v.Logical ? "T" : "F";
    default: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%g", v.Float);
      return buf;
    }
  }
}

std::string ErrorOf(TClientDS* node, const std::string& text) {
  try {
    TClientDSExpression e(node);
    e.SetText(text);
    TExprValueNode v;
    e.Calculate(v);
  } catch (const std::exception& ex) {
    return ex.what();
  }
  return "(no error)";
}

TEST_F(TreeExpr, AggregatesOverTheDetailsOfTheCurrentMaster) {
  auto db = OpenTree();
  struct Case {
    const char* person;
    const char* text;
    const char* value;
  } cases[] = {
      {"P1", "合计([A07]A07__SAL)", "60"},
      {"P2", "合计([A07]A07__SAL)", "0"},
      {"P1", "合计([A07]A07__AMT)", "6.5"},
      {"P3", "平均([A07]A07__SAL)", "1"},  // integer: truncated
      {"P3", "平均([A07]A07__AMT)", "1.5"},
      {"P2", "平均([A07]A07__SAL)", "0"},
      {"P2", "平均([A07]A07__AMT)", "0"},
      {"P1", "平均([A05]A05__SEQ)", "1"},
      {"P1", "计数([A07]A07__SAL > 15)", "2"},
      {"P2", "计数([A07]A07__SAL > 15)", "0"},
      {"P1", "所有([A07]A07__SAL > 5)", "T"},
      {"P1", "所有([A07]A07__OK)", "F"},
      {"P2", "所有([A07]A07__SAL > 5)", "F"},  // no records
      {"P1", "内容连接([A07]A07__NOTE)", "abc"},
      {"P2", "内容连接([A07]A07__NOTE)", ""},
      {"P1", "内容分行连接([A05]A05__SCHOOL)", "北京大学\r\n清华大学\r\n"},
      // An aggregate over an aggregate of the grandchild: rows of A06 under all of P1's A05.
      {"P1", "合计(计数([A06]A06__N > 0))", "3"},
      {"P1", "合计([A07]A07__SAL) + 计数([A05]A05__SEQ > 1)", "61"},
      {"P1", "A01__A0101 + 内容连接([A07]A07__NOTE)", "张三abc"},
  };
  for (const auto& c : cases) {
    Goto(*db, c.person);
    EXPECT_EQ(Eval(db->Root(), c.text), c.value) << c.person << " " << c.text;
  }
}

TEST_F(TreeExpr, AveragesOfDates) {
  auto db = OpenTree("P1");
  TClientDSExpression e(db->Root());
  e.SetText("平均([A07]A07__DAY)");
  EXPECT_EQ(e.GetResultType(), evtDate);
  TExprValueNode v;
  e.Calculate(v);
  // 2020-01-01, -02, -04: the mean 2020-01-02 08:00 is cut to the day.
  EXPECT_EQ(v.Float, EncodeDate(2020, 1, 2));
}

TEST_F(TreeExpr, AllStopsAtTheFirstFailingRecordAndLoopsLeaveTheNodeAtTheEnd) {
  auto db = OpenTree("P1");
  TDataSet* a07 = Node(*db, "A07")->DataSet();
  EXPECT_EQ(Eval(db->Root(), "所有([A07]A07__SAL <> 20)"), "F");
  EXPECT_EQ(a07->FieldByName("A07__SAL")->AsInteger(), 20);
  EXPECT_EQ(Eval(db->Root(), "合计([A07]A07__SAL)"), "60");
  EXPECT_TRUE(a07->Eof());
}

TEST_F(TreeExpr, RecordsByNumber) {
  auto db = OpenTree("P1");
  TClientDS* root = db->Root();
  struct Case {
    const char* text;
    const char* value;
  } cases[] = {
      {"[A07.1]A07__SAL", "10"},  {"[A07.2]A07__SAL", "20"},     {"[A07.-1]A07__SAL", "30"},
      {"[A07.-3]A07__SAL", "10"}, {"空字段([A07.4]A07__SAL)", "T"}, {"空字段([A07.-4]A07__SAL)", "T"},
      {"空字段([A07.3]A07__SAL)", "F"}, {"[A01]A01__A0101", "张三"},
  };
  for (const auto& c : cases) {
    // [A07.n] is a value of the master level, read at the root.
    DSTreeFirst(root);
    EXPECT_EQ(Eval(root, c.text), c.value) << c.text;
  }
  Goto(*db, "P2");
  EXPECT_EQ(Eval(root, "空字段([A07.1]A07__SAL)"), "T");
}

TEST_F(TreeExpr, ExpressionsAtADetailNode) {
  auto db = OpenTree("P1");
  TClientDS* a05 = Node(*db, "A05");
  EXPECT_EQ(Eval(a05, "A05__SCHOOL"), "北京大学");
  EXPECT_EQ(Eval(a05, "[A05]A05__SCHOOL"), "北京大学");  // its own alias
  EXPECT_EQ(Eval(a05, "计数([A06]A06__N > 1)"), "1");
  a05->DataSet()->Next();
  EXPECT_EQ(Eval(a05, "计数([A06]A06__N > 0)"), "1");
}

TEST_F(TreeExpr, MessagesOfAggregatesAndLevels) {
  auto db = OpenTree("P1");
  TClientDS* root = db->Root();
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"合计(A01__AGE)", "合计函数引用从库的参数"},
      {"合计(1)", "合计函数引用从库的参数"},
      {"合计([A07]A07__SAL, 1)", "合计函数需要一个参数"},
      {"所有([A07]A07__SAL)", "所有函数的参数必须为逻辑型"},
      {"计数([A07]A07__NOTE)", "计数函数的参数必须为逻辑型"},
      {"合计([A07]A07__NOTE)", "合计函数的参数必须为整数、浮点型"},
      {"平均([A07]A07__OK)", "平均函数的参数必须为整数、浮点、日期、日期时间型"},
      {"内容连接([A07]A07__SAL)", "内容连接函数的参数必须为字符型"},
      {"[NOPE]A01__A0101", "名称为NOPE的数据库不存在"},
      {"[A07]A07__SAL", "表达式结果的数据库级别错误"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(root, c.text), c.message) << c.text;
  EXPECT_EQ(ErrorOf(root, "[A07]A07__SAL + [A05]A05__SEQ > 0"), "运算中参数的关联数据库级别不同，不能运算");
  // A detail's own fields are not a value of its master.
  EXPECT_EQ(ErrorOf(root, "[A05]A05__SCHOOL"), "表达式结果的数据库级别错误");
}

TEST_F(TreeExpr, TheExtendedFunctionList) {
  TClientDSExpression e(nullptr);
  const auto& list = e.GetFunctionList();
  const int first = TClientDSExpression::FirstAggregate();
  EXPECT_EQ(first, 38);
  ASSERT_EQ(list.size(), 44u);
  EXPECT_EQ(list[static_cast<std::size_t>(first)], "所有");
  EXPECT_EQ(list[43], "内容分行连接");
}

TEST_F(TreeExpr, SQLOfAggregatesIsWrittenAsText) {
  // Nothing runs on a server here: the local kind writes no SQL at all.
  auto db = OpenTree("P1");
  TClientDSExpression e(db->Root());
  e.SetText("合计([A07]A07__SAL) > 10");
  std::string sql;
  EXPECT_FALSE(e.GetSQL(sql, nullptr));
  EXPECT_EQ(sql, "");
}

}  // namespace
}  // namespace tree_test
