#include <gtest/gtest.h>

#include "data/dbtree.h"
#include "data/dbtree_test_fixture.h"
#include "db/field.h"

namespace tree_test {
namespace {

using Strings = std::vector<std::string>;
using TreeFilter = TreeFolder;

TEST_F(TreeFilter, AComparisonBecomesTheDatasetsFilterText) {
  auto db = OpenTree("P1");
  TClientDS* a07 = Node(*db, "A07");
  a07->SetFilter("A07__SAL > 15");
  a07->SetFiltered(true);
  EXPECT_TRUE(a07->DataSet()->Filtered());
  EXPECT_FALSE(a07->DataSet()->Filter().empty());
  EXPECT_EQ(a07->ViewTree(), nullptr);
  EXPECT_EQ(a07->FilterExpr(), nullptr);
  EXPECT_EQ(Values(a07, "A07__SAL"), (Strings{"20", "30"}));
  Goto(*db, "P3");
  EXPECT_EQ(Values(a07, "A07__SAL"), Strings{});
  // A new text while filtered applies at once.
  a07->SetFilter("A07__SAL < 2");
  EXPECT_EQ(Values(a07, "A07__SAL"), (Strings{"1"}));
  a07->SetFiltered(false);
  EXPECT_EQ(Values(a07, "A07__SAL"), (Strings{"1", "2"}));
}

TEST_F(TreeFilter, ADetailConditionRunsOverAPrivateCopyOfTheSubtree) {
  auto db = OpenTree("P1");
  TClientDS* root = db->Root();
  TClientDS* a07 = Node(*db, "A07");
  a07->DataSet()->Last();  // the visible detail stands at its last record
  root->SetFilter("合计([A07]A07__SAL) > 2");
  root->SetFiltered(true);
  ASSERT_NE(root->ViewTree(), nullptr);
  ASSERT_NE(root->FilterExpr(), nullptr);
  EXPECT_EQ(root->ViewTree()->GetChildCount(), 2);
  EXPECT_TRUE(root->DataSet()->Filtered());
  EXPECT_EQ(Values(root, "A01__A0100"), (Strings{"P1", "P3"}));
  root->DataSet()->First();
  EXPECT_EQ(a07->DataSet()->FieldByName("A07__SAL")->AsInteger(), 10);
  a07->DataSet()->Last();
  // Records tested by the filter leave the visible detail where it is.
  root->DataSet()->Refresh();
  root->SetFilter("计数([A05]A05__SEQ > 0) = 0");
  EXPECT_EQ(Values(root, "A01__A0100"), (Strings{"P2", "P3"}));
  // The same tree and expression serve the new text.
  TClientDS* view = root->ViewTree();
  root->SetFilter("所有([A07]A07__OK)");
  EXPECT_EQ(root->ViewTree(), view);
  EXPECT_EQ(Values(root, "A01__A0100"), (Strings{"P3"}));

  // Off frees the copy and the expression; on again builds them anew.
  root->SetFiltered(false);
  EXPECT_EQ(root->ViewTree(), nullptr);
  EXPECT_EQ(root->FilterExpr(), nullptr);
  EXPECT_EQ(Values(root, "A01__A0100"), (Strings{"P1", "P2", "P3"}));
  root->SetFiltered(true);
  EXPECT_NE(root->ViewTree(), nullptr);
  EXPECT_EQ(Values(root, "A01__A0100"), (Strings{"P3"}));
  // Closing a filtered node frees them; opening builds them again.
  db->Close();
  EXPECT_EQ(root->ViewTree(), nullptr);
  db->Open();
  EXPECT_NE(root->ViewTree(), nullptr);
  EXPECT_EQ(Values(root, "A01__A0100"), (Strings{"P3"}));
}

TEST_F(TreeFilter, AFilterThatDoesNotCompileLeavesTheNodeUnfiltered) {
  auto db = OpenTree("P1");
  TClientDS* root = db->Root();
  const TextCase cases[] = {
      {"A01__NOPE > 1", "Field 'A01__NOPE' not found"},
      {"A01__AGE +", "无效表达式参数"},
      {"A01__AGE", "表达式结果类型不是希望的类型"},
      {"合计([A07]A07__NOTE) > 1", "合计函数的参数必须为整数、浮点型"},
      {"[NOPE]X = 1", "名称为NOPE的数据库不存在"},
  };
  for (const auto& c : cases) {
    root->SetFilter(c.text);
    try {
      root->SetFiltered(true);
      ADD_FAILURE() << c.text;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.expected) << c.text;
    }
    EXPECT_FALSE(root->Filtered()) << c.text;
    EXPECT_FALSE(root->DataSet()->Filtered()) << c.text;
    EXPECT_EQ(root->ViewTree(), nullptr) << c.text;
    EXPECT_EQ(root->FilterExpr(), nullptr) << c.text;
    EXPECT_EQ(Values(root, "A01__A0100"), (Strings{"P1", "P2", "P3"})) << c.text;
  }
  // A bad text given while filtered: the error, and the node no longer filtered.
  root->SetFilter("合计([A07]A07__SAL) > 15");
  root->SetFiltered(true);
  EXPECT_EQ(Values(root, "A01__A0100"), (Strings{"P1"}));
  EXPECT_THROW(root->SetFilter("合计([A07]A07__SAL) >"), EExprErr);
  EXPECT_FALSE(root->Filtered());
  EXPECT_EQ(Values(root, "A01__A0100"), (Strings{"P1", "P2", "P3"}));
  // An error while a record is tested hides that record.
  root->SetFilter("求值(A01__A0101, 0) > 0");
  root->SetFiltered(true);
  EXPECT_EQ(Values(root, "A01__A0100"), Strings{});
}

TEST_F(TreeFilter, FixedFiltersAreEncodedAsNameAndQuotedText) {
  struct Case {
    std::string name, expression, encoded;
  } cases[] = {
      {"在职", "A01__STATE = '1'", "在职___A01__STATE = ''1''"},
      {"多行", "a\r\nb", "多行___a'#13#10'b"},
      {"行首", "\ta", "行首___'#9'a"},
      {"行尾", "a\n", "行尾___a'#10'"},
      {"空", "", "空___"},
      {"引号", "'", "引号___''"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeFixedFilter(c.name, c.expression), c.encoded) << c.name;
    TFixedFilter f;
    if (c.encoded.size() >= 7) {
      DecodeFixedFilter(c.encoded, f);
      EXPECT_EQ(f.FilterName, c.name);
      EXPECT_EQ(f.Expression, c.expression) << c.name;
    }
  }
  // Unquoting stops at what it cannot read and keeps a code at the end.
  EXPECT_EQ(UnquoteFilterText("a'x"), "a");
  EXPECT_EQ(UnquoteFilterText("a'#65"), "aA");
  EXPECT_EQ(UnquoteFilterText("'#300'"), std::string(1, static_cast<char>(300 % 256)));
  EXPECT_EQ(UnquoteFilterText("a'#x"), "a");
  // Lengths count the stored bytes: 在职___x is 6 characters and 8 bytes.
  TFixedFilter short1;
  DecodeFixedFilter("在职___x", short1);
  EXPECT_EQ(short1.FilterName, "在职");
  DecodeFixedFilter("__ab___", short1);
  EXPECT_EQ(short1.FilterName, "__ab");
  EXPECT_EQ(short1.Expression, "");
  // Names that would read back as another name are refused when encoded.
  for (const std::string name : {"甲___乙", "___", "a____", "在职_", "_"}) {
    try {
      EncodeFixedFilter(name, "A01__STATE = '1'");
      ADD_FAILURE() << name;
    } catch (const EClientDBError& e) {
      EXPECT_STREQ(e.what(), ("固定过滤器名称 " + name + " 不能含有 ___ 或以 _ 结尾").c_str()) << name;
    }
  }
  for (const std::string bad : {"a___b", "abcdefgh", "", "职___b"}) {
    TFixedFilter f;
    try {
      DecodeFixedFilter(bad, f);
      ADD_FAILURE() << bad;
    } catch (const EClientDBError& e) {
      EXPECT_STREQ(e.what(), "非法的固定过滤字符串") << bad;
    }
  }
}

TEST_F(TreeFilter, PublicAndLocalFixedFiltersOfANode) {
  TRootDB db;
  db.SetDBName("RS");
  TClientDS* root = db.Root();
  const Strings& pub = root->GetPublicFilters();
  ASSERT_EQ(pub.size(), 2u);
  TFixedFilter f;
  root->GetViewInfo().GetPublicFilter(0, f);
  EXPECT_EQ(f.FilterName, "在职");
  EXPECT_EQ(f.Expression, "A01__A0107 = '1'");
  TClientDSViewInfo& info = root->GetViewInfo();
  EXPECT_EQ(info.Node(), root);
  EXPECT_TRUE(info.DetailBelow);
  EXPECT_FALSE(info.CardView);
  EXPECT_EQ(info.LockedFields, "");
  info.AddLocalFilter("我的", "A01__AGE > 30\r\n");
  ASSERT_EQ(info.GetLocalFilterCount(), 1);
  info.GetLocalFilter(0, f);
  EXPECT_EQ(f.Expression, "A01__AGE > 30\r\n");
  EXPECT_EQ(info.GetLocalFilters().front(), "我的___A01__AGE > 30'#13#10'");
  EXPECT_EQ(Node(db, "A07")->GetPublicFilters().size(), 0u);
  // A public filter applies as a node filter.
  db.Open();
  root->GetViewInfo().GetPublicFilter(1, f);
  root->SetFilter(f.Expression);
  root->SetFiltered(true);
  EXPECT_EQ(Values(root, "A01__A0100"), (Strings{"P1", "P3"}));
}

TEST_F(TreeFilter, QuotesOfStoredFilterTextsStayInsideTheirLiterals) {
  auto a01 = Sup().OpenTable("A01", false, "", "");
  a01->Open();
  a01->AppendRecord({"P9", "O'Neil", "1", Variant::Null(), "U1"});
  auto db = OpenTree("P1");
  TClientDS* root = db->Root();
  TClientDSViewInfo& info = root->GetViewInfo();
  info.AddLocalFilter("名", "A01__A0101 = 'O''Neil'");
  info.AddLocalFilter("注入", "A01__A0101 = 'x'' .OR. ''a''=''a'");
  TFixedFilter f;
  info.GetLocalFilter(0, f);
  root->SetFilter(f.Expression);
  root->SetFiltered(true);
  EXPECT_NE(root->DataSet()->Filter().find("'O''Neil'"), std::string::npos) << root->DataSet()->Filter();
  EXPECT_EQ(Values(root, "A01__A0100"), (Strings{"P9"}));
  info.GetLocalFilter(1, f);
  root->SetFilter(f.Expression);
  EXPECT_EQ(Values(root, "A01__A0100"), Strings{});
}

TEST_F(TreeFilter, CardLayoutsOfTheNodesTable) {
  dict_test::WriteTable(SysFile("L_PriEdit"), {dict_test::S("IDENTIFY"), dict_test::S("TableName")},
                        {{"人员卡片", "A01"}, {"学历卡片", "A05"}, {"人员简表", "A01"}});
  Start();
  TRootDB db;
  db.SetDBName("RS");
  TClientDSViewInfo& info = db.Root()->GetViewInfo();
  ASSERT_EQ(info.GetEditIDCount(), 2);  // in the table's key order
  EXPECT_EQ(info.GetEditID(0), "人员简表");
  EXPECT_EQ(info.GetEditID(1), "人员卡片");
  EXPECT_EQ(Node(db, "A07")->GetViewInfo().GetEditIDCount(), 0);
}

// ---- the user's browse condition beside a node's filter

// A user whose browse condition on 人员 shows only the men (P1 and P3, not P2) and on 工资
// only salaries above 5. Whatever the root node's filter does, a dataset text or a record
// callback, switched on or off, his condition stays in force: P2 never shows, and a record
// posted must still meet it.
TEST_F(TreeFilter, TheUsersBrowseConditionStaysBesideTheNodesFilter) {
  auto rights = Sup().OpenSystemTable(stRights, "");
  rights->AppendRecord({"clerk", "A01", "!!!!!1 = 1", "!!!!!A01__A0107 = '1'", false, true});
  rights->AppendRecord({"clerk", "A07", "!!!!!1 = 1", "!!!!!A07__SAL > 5", false, true});
  rights.reset();
  Start("clerk", "Pw1");
  auto db = OpenTree("P1");
  TClientDS* root = db->Root();
  EXPECT_EQ(Values(root, "A01__A0100"), (Strings{"P1", "P3"}));
  const struct {
    const char* filter;
    Strings shown;
  } cases[] = {
      {"A01__AGE > 0", {"P1", "P3"}},  // the dataset's filter text
      // Record callbacks that P2 would pass; P3's salaries are hidden from him as well.
      {"计数([A05]A05__SEQ > 0) = 0", {"P3"}},
      {"计数([A07]A07__SAL > 0) = 0", {"P3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    root->SetFilter(c.filter);
    root->SetFiltered(true);
    EXPECT_EQ(Values(root, "A01__A0100"), c.shown);
    root->SetFiltered(false);
    EXPECT_EQ(Values(root, "A01__A0100"), (Strings{"P1", "P3"}));
  }
  Goto(*db, "P1");
  TDataSet& people = *root->DataSet();
  people.Edit();
  people.FieldByName("A01__A0107")->SetAsString("2");
  EXPECT_NE(dict_test::MessageOf([&] { people.Post(); }).find("不符合您的浏览权限"), std::string::npos);
  people.Cancel();
}

}  // namespace
}  // namespace tree_test
