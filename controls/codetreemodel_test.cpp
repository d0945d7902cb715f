#include <gtest/gtest.h>

#include "controls/codetreemodel.h"
#include "data/dicttest_fixture.h"

namespace {

using Node = TCodeTreeModel::Node;

// A dictionary of 2, 4 and 6 characters.
std::vector<TCodeEntry> Regions() {
  return {{"11", "北京市"},     {"1101", "北京市辖区"}, {"110101", "东城区"}, {"110102", "西城区"},
          {"1102", "北京县"},   {"12", "天津市"},       {"1201", "天津市辖区"}, {"120101", "和平区"},
          {"13", "河北省"},     {"14", "A1B山西"},      {"15", "张小三"}};
}

std::string CodeList(const std::vector<std::unique_ptr<Node>>& nodes) {
  std::string out;
  for (const auto& n : nodes) out += n->Code + (n->Open ? "+" : "") + " ";
  return out;
}

Node* Child(const std::vector<std::unique_ptr<Node>>& nodes, const std::string& code) {
  for (const auto& n : nodes)
    if (n->Code == code) return n.get();
  return nullptr;
}

class CodeTree : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.OnChange = [this] { ++changes; };
    tree.SetEntries(Regions(), {2, 4, 6}, "行政区划");
  }
  TCodeTreeModel tree;
  int changes = 0;
};

TEST_F(CodeTree, LevelsLoadWhenExpanded) {
  EXPECT_EQ(CodeList(tree.Roots()), "11 12 13 14 15 ");
  Node* n11 = Child(tree.Roots(), "11");
  EXPECT_EQ(n11->Caption(), "11 北京市");
  EXPECT_TRUE(n11->HasChildren);
  EXPECT_EQ(n11->Image, 0);
  EXPECT_TRUE(n11->Children.empty());
  tree.Expand(n11);
  EXPECT_EQ(CodeList(n11->Children), "1101 1102 ");  // six-character codes wait for their parent
  EXPECT_TRUE(n11->Open);
  // A node without children turns into a leaf when expanded.
  Node* n13 = Child(tree.Roots(), "13");
  tree.Expand(n13);
  EXPECT_FALSE(n13->HasChildren);
  EXPECT_EQ(n13->Image, 1);
  Node* n1102 = Child(n11->Children, "1102");
  tree.Expand(n1102);
  EXPECT_EQ(n1102->Image, 1);
  // The last level is a leaf from the start.
  tree.Expand(Child(n11->Children, "1101"));
  EXPECT_EQ(Child(Child(n11->Children, "1101")->Children, "110101")->Image, 1);
}

TEST_F(CodeTree, SelectingACodeExpandsItsPathAndCollapsesOtherRoots) {
  tree.Expand(Child(tree.Roots(), "12"));
  EXPECT_TRUE(tree.SelectCode("110102"));
  EXPECT_EQ(tree.CurrentCode(), "110102");
  EXPECT_EQ(CodeList(tree.Roots()), "11+ 12 13 14 15 ");
  EXPECT_TRUE(Child(Child(tree.Roots(), "11")->Children, "1101")->Open);
  // A code that is not in the dictionary selects nothing.
  EXPECT_FALSE(tree.SelectCode("1199"));
  EXPECT_FALSE(tree.SelectCode(""));
  EXPECT_EQ(tree.CurrentCode(), "");
  // An intermediate code is selected and expanded one level.
  EXPECT_TRUE(tree.SelectCode("12"));
  EXPECT_TRUE(Child(tree.Roots(), "12")->Open);
  EXPECT_FALSE(Child(tree.Roots(), "11")->Open);
}

TEST_F(CodeTree, CurrentCodeKeepsOnlyExactCodes) {
  tree.SetCurrentCode("1201");
  EXPECT_EQ(tree.CurrentCode(), "1201");
  // A meaning finds an entry, but only an exact code stays selected.
  tree.SetCurrentCode("天津");
  EXPECT_EQ(tree.CurrentCode(), "");
  EXPECT_TRUE(tree.SelectCodeOrMeaning("天津"));
  EXPECT_EQ(tree.CurrentCode(), "12");  // the first in table order
  EXPECT_TRUE(tree.SelectCodeOrMeaning("辖区"));
  EXPECT_EQ(tree.CurrentCode(), "1101");
  EXPECT_FALSE(tree.SelectCodeOrMeaning("上海"));
}

TEST_F(CodeTree, FindNextLooksForCodesThenMeanings) {
  tree.SelectCode("11");
  EXPECT_TRUE(tree.FindNext("01"));  // a code containing it
  EXPECT_EQ(tree.CurrentCode(), "1101");
  EXPECT_TRUE(tree.FindNext("01"));
  EXPECT_EQ(tree.CurrentCode(), "110101");
  tree.SelectCode("1102");
  EXPECT_TRUE(tree.FindNext("辖区"));  // no later code has it, a later meaning does
  EXPECT_EQ(tree.CurrentCode(), "1201");
  EXPECT_FALSE(tree.FindNext("上海"));
  EXPECT_EQ(tree.CurrentCode(), "1201");
}

TEST_F(CodeTree, SearchPatternsAndTheWholeSearch) {
  struct Case {
    const char* text;
    const char* pattern;
    int found;
  } cases[] = {
      {"***", "%%%", 11}, {"A?B", "%A_B%", 1}, {" 张 三 ", "%张%三%", 1}, {"a+ *b", "%a%b%", 0},
      {"01", "%01%", 5},  {"", "%%", 11},      {"辖区", "%辖区%", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MakeCodeSearchPattern(c.text), c.pattern) << c.text;
    EXPECT_EQ(static_cast<int>(tree.Search(MakeCodeSearchPattern(c.text)).size()), c.found) << c.text;
  }
}

TEST(CodeTreeMeanings, AMeaningMatchesWholeCharactersOnly) {
  // The stored bytes of 中国 hold those of 泄 across the two characters.
  TCodeTreeModel tree;
  tree.SetEntries({{"1", "中国"}, {"2", "泄洪"}}, {1});
  EXPECT_TRUE(tree.SelectCodeOrMeaning("泄"));
  EXPECT_EQ(tree.CurrentCode(), "2");
  tree.SelectCode("1");
  EXPECT_TRUE(tree.FindNext("泄"));
  EXPECT_EQ(tree.CurrentCode(), "2");
  EXPECT_EQ(tree.Search(MakeCodeSearchPattern("泄")), std::vector<int>{1});
}

TEST_F(CodeTree, ChangesAreReportedOncePerOperation) {
  changes = 0;
  tree.SelectCode("110101");
  EXPECT_EQ(changes, 1);
}

// The tree over a dictionary of the code base.
class CodeTreeDictionary : public dict_test::DictFolder {};

TEST_F(CodeTreeDictionary, ReadsTheCodeTableOnceAndLeavesItsPosition) {
  TCodeClass* cc = Codes().FindCodeClass("行政区划");
  ASSERT_NE(cc, nullptr);
  TDataSet* table = cc->GetCodeDataSet();
  table->Last();
  TCodeTreeModel tree;
  tree.SetCodeClass(cc);
  EXPECT_EQ(tree.Title(), "行政区划");
  EXPECT_EQ(CodeList(tree.Roots()), "11 31 ");
  EXPECT_TRUE(table->Eof() || table->FieldByName("Code")->AsString() == "31");
  EXPECT_TRUE(tree.SelectCode("110101"));
  tree.SetCodeClass(nullptr);
  EXPECT_TRUE(tree.Roots().empty());
  EXPECT_EQ(tree.CurrentCode(), "");
}

TEST_F(CodeTreeDictionary, TreesOpenedOnADictionaryShareItsCodesUntilTheTableChanges) {
  TCodeClass* cc = Codes().FindCodeClass("行政区划");
  ASSERT_NE(cc, nullptr);
  TCodeTreeModel first, second;
  first.SetCodeClass(cc);
  second.SetCodeClass(cc);
  EXPECT_EQ(first.CodeList(), second.CodeList());
  // A code added to the table shows in the next tree; the open one keeps what it shows.
  cc->GetCodeDataSet()->AppendRecord({"3101", "上海市辖区", "沪辖"});
  TCodeTreeModel third;
  third.SetCodeClass(cc);
  EXPECT_NE(third.CodeList(), first.CodeList());
  EXPECT_TRUE(third.SelectCode("3101"));
  EXPECT_FALSE(first.SelectCode("3101"));
  EXPECT_EQ(first.Entries().size(), 4u);
}

}  // namespace
