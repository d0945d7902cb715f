#include "data/dbtreeseek.h"

#include <gtest/gtest.h>

#include "data/dbtree.h"
#include "data/dbtree_test_fixture.h"
#include "db/field.h"

namespace tree_test {
namespace {

class TreeSeek : public TreeFolder {
 protected:
  // The record reached and what the details show for it: the person, the salaries of A07
  // and the current salary, the school of A05 and the detail of A06 below it.
  static std::string Where(TRootDB& db) {
    TDataSet* root = db.Root()->GetDataSet();
    if (root->Eof()) return "end";
    auto current = [&](const char* alias, const char* field) {
      TDataSet* ds = Node(db, alias)->GetDataSet();
      return ds->IsEmpty() ? std::string("-") : ds->FieldByName(field)->AsString();
    };
    std::string salaries;
    for (const std::string& s : Values(Node(db, "A07"), "A07__SAL")) salaries += s + ",";
    return root->FieldByName("A01__A0100")->AsString() + " [" + salaries + "] " + current("A07", "A07__SAL") + " " +
           current("A05", "A05__SCHOOL") + " " + current("A06", "A06__TEXT");
  }
};

TEST_F(TreeSeek, GoesToTheRecordSkipPlacesOnWithItsDetailsOnTheirFirstRecords) {
  const struct {
    const char* filter;  // of the root; a detail condition makes the dataset unnumbered
    std::int64_t skip;
    bool found;
    const char* where;
  } cases[] = {
      {"", 0, true, "P1 [10,20,30,] 10 北京大学 一"},
      {"", 1, true, "P2 [] - - -"},
      {"", 2, true, "P3 [1,2,] 1 - -"},
      {"", 3, false, "end"},
      {"", 1000000, false, "end"},
      {"合计([A07]A07__SAL) > 2", 0, true, "P1 [10,20,30,] 10 北京大学 一"},
      {"合计([A07]A07__SAL) > 2", 1, true, "P3 [1,2,] 1 - -"},
      {"合计([A07]A07__SAL) > 2", 2, false, "end"},
  };
  for (const auto& c : cases) {
    auto db = OpenTree("P1");
    if (*c.filter) {
      db->Root()->SetFilter(c.filter);
      db->Root()->SetFiltered(true);
      ASSERT_FALSE(db->Root()->GetDataSet()->Sequenced()) << c.filter;
    }
    // the tree left elsewhere by an earlier page: the last person, a later salary and school
    db->Root()->GetDataSet()->Last();
    Goto(*db, "P1");
    Node(*db, "A07")->GetDataSet()->Last();
    Node(*db, "A05")->GetDataSet()->Last();
    EXPECT_EQ(SkipFromFirst(db->Root(), c.skip), c.found) << c.filter << " " << c.skip;
    EXPECT_EQ(Where(*db), c.where) << c.filter << " " << c.skip;
  }
}

}  // namespace
}  // namespace tree_test
