#include "data/dbtreeexpr.h"

#include <gtest/gtest.h>

#include "data/dbtree_test_fixture.h"
#include "db/field.h"
#include "expr/exprsqlreg.h"

namespace tree_test {
namespace {

using TreeExpr = TreeFolder;

// The value of an expression at a node, as text ("null" for a null field test).
std::string Eval(TClientDS* node, const std::string& text) {
  TClientDSExpression e(node);
  e.SetText(text);
  TExprValueNode v;
  e.Calculate(v);
  return ValueText(v);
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
  const TextCase cases[] = {
      {"[A07.1]A07__SAL", "10"},  {"[A07.2]A07__SAL", "20"},     {"[A07.-1]A07__SAL", "30"},
      {"[A07.-3]A07__SAL", "10"}, {"空字段([A07.4]A07__SAL)", "T"}, {"空字段([A07.-4]A07__SAL)", "T"},
      {"空字段([A07.3]A07__SAL)", "F"}, {"[A01]A01__A0101", "张三"},
  };
  for (const auto& c : cases) {
    // [A07.n] is a value of the master level, read at the root.
    DSTreeFirst(root);
    EXPECT_EQ(Eval(root, c.text), c.expected) << c.text;
  }
  Goto(*db, "P2");
  EXPECT_EQ(Eval(root, "空字段([A07.1]A07__SAL)"), "T");
  // Numbers beyond the 32-bit range are refused on both sides.
  for (const char* n : {"2147483648", "-2147483648"})
    EXPECT_EQ(ErrorOf(root, std::string("空字段([A07.") + n + "]A07__SAL)"), std::string("'") + n + "' is not a valid integer value");
  EXPECT_EQ(Eval(root, "空字段([A07.-2147483647]A07__SAL)"), "T");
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
  const TextCase cases[] = {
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
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(root, c.text), c.expected) << c.text;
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

namespace tree_test {
namespace {

class TreeMap : public TreeFolder {
 protected:
  void SetUp() override {
    TreeFolder::SetUp();
    source = OpenTree("P1");
    target.SetDBName("DUP");
    map.SourceNode = source->Root();
    map.TargetNode = target.Root();
    map.Fields = {{"A01__A0101", "B01__NAME"}, {"A01__AGE", "B01__AGE"}, {"A01__A0130", "B01__UNIT"}};
    auto a07 = std::make_unique<TReportDataMap>();
    a07->SourceNode = Node(*source, "A07");
    a07->TargetNode = target.Root()->GetChild(1);  // alias X
    a07->Fields = {{"A07__SAL", "X__PAY"}, {"A07__NOTE", "X__MEMO"}};
    map.Children.push_back(std::move(a07));
    // A01__A0130 refers to B01: the chain continues into a map of B01.
    unitMap.SourceNode = TClientDS::Create(*source->Root());
    TDataSetNode b01;
    b01.DataSetName = "B01";
    b01.AliasName = "UNIT";
    unitMap.SourceNode->SetNodeValues(b01, "B01__B0101");
    unitMap.Fields = {{"B01__B0105", "U__NAME"}};
    map.ChainMap = &unitMap;
  }

  std::string Mapped(const std::string& text) {
    TClientDSExpression e(source->Root());
    e.SetText(text);
    std::string out;
    e.MapExprText(&map, out);
    return out;
  }

  std::unique_ptr<TRootDB> source;
  TRootDB target;
  TReportDataMap map;
  TReportDataMap unitMap;
};

TEST_F(TreeMap, ExpressionsAreWrittenForAnotherDatabase) {
  const TextCase cases[] = {
      {"A01__A0101 + 'x'", "( B01__NAME  + 'x')"},
      {".NOT. A01__AGE > 3", "(.NOT. ( B01__AGE  > 3))"},
      {"A01__AGE * 2.5 >= 1 .AND. A01__A0101 $ '张三' > 0",
       "((( B01__AGE  * 2.5) >= 1) .AND. (( B01__NAME  $ '张三') > 0))"},
      {"合计([A07]A07__SAL) + 1", "(合计([X]X__PAY ) + 1)"},
      {"[A07.-1]A07__SAL", "[X.-1]X__PAY "},
      {"A01__A0101| + &^2 + &SysName + &[标题]", "((( B01__NAME|  +  &^2 ) +  &SysName ) +  &[标题] )"},
      {"年(&&DATE) > 2000 .OR. .T.", "((年( &&DATE ) > 2000) .OR. .T.)"},
      {"A01__A0130~B01__B0105", " {B01__UNIT}~U__NAME; "},
      {"A01__AGE + 1!!!%d", "( B01__AGE  + 1)!!!%d"},
  };
  for (const auto& c : cases) EXPECT_EQ(Mapped(c.text), c.expected) << c.text;
}

TEST_F(TreeMap, WhatCannotBeMappedIsAnError) {
  const TextCase cases[] = {
      {"A01__A0107 = '1'", "字段没有对应, 字段不能转换"},
      {"计数([A05]A05__SEQ > 1)", "没有设置对应数据库, 字段不能转换"},
      {"A01__A0130~B01__B0101 = ''", "字段没有没有映射"},
  };
  for (const auto& c : cases) {
    try {
      Mapped(c.text);
      ADD_FAILURE() << c.text;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), c.expected) << c.text;
    }
  }
}

// The SQL road written as text: the tree's expressions run under an SQL-server kind.
class TreeSQL : public TreeFolder {
 protected:
  void SetUp() override {
    TreeFolder::SetUp();
    env.Kind = 5;
    context.Environment = &env;
  }
  TExprFixedEnvironment env;
  TExprContext context;
};

TEST_F(TreeSQL, AggregatesBecomeSubSelectsOfTheirDetails) {
  auto db = OpenTree("P1");
  db->SetExprContext(&context);
  TExprToSQLReg reg;
  ASSERT_TRUE(db->Root()->BuildSQLReg(reg, false));
  EXPECT_EQ(reg.FromText, "A01");
  EXPECT_EQ(reg.WhereText, "");  // a supervisor sees every row
  TClientDSExpression e(db->Root());
  e.SetText("合计([A07]A07__SAL) > 10");
  std::string sql;
  ASSERT_TRUE(e.GetSQL(sql, &reg)) << sql;
  ASSERT_EQ(reg.GetChildCount(), 1);
  TExprToSQLReg* child = reg.GetChild(0);
  EXPECT_EQ(child->FromText, "A07");
  // The detail's key is longer than the master's: joined on its prefix.
  EXPECT_EQ(child->JoinCondition, "( FL_Z_1 = Z_0.A01__A0100 )");
  EXPECT_EQ(child->KeySelect, "(SUBSTRING(Z_1.A07__A0100, 1, 10)) AS FL_Z_1");
  EXPECT_EQ(child->GroupByKeys, "(SUBSTRING(Z_1.A07__A0100, 1, 10))");
  ASSERT_EQ(child->GetSelectCount(), 1);
  EXPECT_EQ(child->SelectExprs[0], "SUM( ISNULL( A07__SAL, 0) )");
  EXPECT_EQ(sql.rfind(" EXISTS( SELECT Z_0.A01__A0100 FROM ", 0), 0u) << sql;
  EXPECT_NE(sql.find(" WHERE ((ISNULL(" + child->SelectAliases[0] + ", 0)) > 10) AND (Z_0.A01__A0100 = A01.A01__A0100)) "),
            std::string::npos)
      << sql;

  // 所有 counts the records that pass against all records; concatenations stay local.
  TExprToSQLReg reg2;
  db->Root()->BuildSQLReg(reg2, false);
  e.SetText("所有([A05]A05__SEQ > 0)");
  ASSERT_TRUE(e.GetSQL(sql, &reg2)) << sql;
  EXPECT_EQ(reg2.GetChild(0)->SelectExprs.size(), 2u);
  EXPECT_EQ(reg2.GetChild(0)->SelectExprs[1], "Count(*)");
  e.SetText("内容连接([A07]A07__NOTE) = ''");
  EXPECT_FALSE(e.GetSQL(sql, &reg2));
  EXPECT_EQ(sql, "");
}

TEST_F(TreeSQL, MasterLinksPutTheParentsValueThroughTheQuotingHelper) {
  auto a01 = Sup().OpenTable("A01", false, "", "");
  a01->Open();
  a01->AppendRecord({"O'N", "奥尼尔", "1", Variant::Null(), "U1"});
  auto db = OpenTree("O'N");
  TExprToSQLReg reg;
  std::string text;
  EXPECT_TRUE(GetMasterLinkSQL(Node(*db, "A07"), text, &reg));
  EXPECT_EQ(text, "((Z_0.A07__A0100 LIKE 'O''N%') OR (A07__A0100= :p_A01__A0100))");
  ASSERT_EQ(reg.Params.size(), 1u);
  EXPECT_EQ(reg.Params[0].Name, "p_A01__A0100");
  EXPECT_EQ(reg.Params[0].Value.AsString(), "O'N");
  TExprToSQLReg reg2;
  EXPECT_TRUE(GetMasterLinkSQL(Node(*db, "A06"), text, &reg2));
  EXPECT_EQ(text, "(Z_0.A06__A0100= :p_A05__A0100) AND (Z_0.A06__SEQ= :p_A05__SEQ)");
  EXPECT_TRUE(GetMasterLinkSQL(db->Root(), text, &reg2));
  EXPECT_EQ(text, "(1=1)");
  EXPECT_TRUE(GetNodeFilterSQL(Node(*db, "A05"), text, &reg2, true));
  EXPECT_EQ(text, "( (1=1) ) AND ((Z_0.A05__A0100= :p_A01__A0100))");
}

}  // namespace
}  // namespace tree_test
