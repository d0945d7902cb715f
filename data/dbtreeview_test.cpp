/*
 * Checks that a tree bookmark brings the nodes back to the records they stood on, that one holding
 * a deleted record or a malformed string raises an error, and how a bookmark list keeps its
 * indexes and attached objects. Each test opens its own tree at person P1: the root, A05 with A06
 * below it, and A07. A full bookmark holds one string for each node in that order, and the
 * expected positions and sizes follow from it.
 */
#include <gtest/gtest.h>

#include "data/dbtree.h"
#include "data/dbtree_test_fixture.h"
#include "db/clientdataset.h"
#include "db/field.h"

namespace tree_test {
namespace {

using Strings = std::vector<std::string>;
using TreeBookmarks = TreeFolder;

// Where each node of the tree stands: its readable dataset's record number, in pre-order.
std::vector<int> Positions(TRootDB& db) {
  std::vector<int> out;
  for (TClientDS* n : {db.Root(), db.Root()->FindByAlias("A05"), db.Root()->FindByAlias("A06"),
                       db.Root()->FindByAlias("A07")})
    out.push_back(n->GetDataSet()->RecNo());
  return out;
}

TEST_F(TreeBookmarks, TreeBookmarksAreTakenAndRestoredInPreOrder) {
  auto db = OpenTree("P1");
  TClientDS* root = db->Root();
  Node(*db, "A05")->DataSet()->Last();   // 清华大学
  Node(*db, "A07")->DataSet()->SetRecNo(2);
  TClientDSBookmark bm;
  GetDSTreeBookmark(root, bm);
  ASSERT_EQ(bm.size(), 4u);
  // The root is on P1, A05 on its second record, A06 on the first under that school, A07 on its
  // second.
  EXPECT_EQ(Positions(*db), (std::vector<int>{1, 2, 1, 2}));

  DSTreeLast(root);  // P3, its records
  // The root goes back to P1 first, which brings P1's details into A05 and A07 before their own
  // strings are used.
  GotoDSTreeBookmark(root, bm);
  EXPECT_EQ(Positions(*db), (std::vector<int>{1, 2, 1, 2}));
  EXPECT_EQ(Node(*db, "A06")->DataSet()->FieldByName("A06__TEXT")->AsString(), "三");

  // Two strings move the root and the first child only.
  Node(*db, "A07")->DataSet()->First();
  Node(*db, "A05")->DataSet()->First();
  TClientDSBookmark two(bm.begin(), bm.begin() + 2);
  GotoDSTreeBookmark(root, two);
  EXPECT_EQ(Positions(*db), (std::vector<int>{1, 2, 1, 1}));
  // An empty one moves nothing.
  EXPECT_NO_THROW(GotoDSTreeBookmark(root, {}));
}

TEST_F(TreeBookmarks, ABookmarkOfADeletedRecordIsRefusedByTheDataset) {
  auto db = OpenTree("P1");
  TClientDS* a07 = Node(*db, "A07");
  // A07 comes last in pre-order, so its string is the bookmark's last one.
  a07->DataSet()->Last();
  TClientDSBookmark bm;
  GetDSTreeBookmark(db->Root(), bm);
  a07->DataSet()->Delete();
  a07->DataSet()->First();
  try {
    GotoDSTreeBookmark(db->Root(), bm);
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("Record not found"), std::string::npos) << e.what();
  }
  // A string of another shape is refused the same way, never read past.
  bm.back() = TBookmark{1};
  EXPECT_THROW(GotoDSTreeBookmark(db->Root(), bm), EDatabaseError);
  // The error comes before the dataset moves, so A07 keeps its first record, salary 10.
  EXPECT_EQ(a07->DataSet()->FieldByName("A07__SAL")->AsInteger(), 10);
}

struct Counted : TBookmarkObject {
  explicit Counted(int* alive) : alive(alive) { ++*alive; }
  ~Counted() override { --*alive; }
  int* alive;
};

TEST_F(TreeBookmarks, BookmarkLists) {
  auto db = OpenTree("P1");
  TClientDSBookmarks list;
  EXPECT_EQ(list.Add(), -1);
  EXPECT_EQ(list.GetCount(), 0);
  list.SetClientDS(db->Root());
  EXPECT_EQ(list.Add(), 0);
  db->Root()->DataSet()->Next();
  EXPECT_EQ(list.Add(), 1);
  TClientDSBookmark bm;
  list.GetBookmark(0, bm);
  EXPECT_EQ(bm.size(), 4u);
  GotoDSTreeBookmark(db->Root(), bm);
  EXPECT_EQ(db->Root()->DataSet()->FieldByName("A01__A0100")->AsString(), "P1");

  // With two entries the valid indexes are 0 and 1; -1 and 2 lie just outside.
  for (int bad : {-1, 2}) {
    const std::string want = "下标" + std::to_string(bad) + "超界";
    for (const std::function<void()>& f : std::vector<std::function<void()>>{
             [&] { list.GetBookmark(bad, bm); }, [&] { list.GetObject(bad); },
             [&] { list.SetObject(bad, nullptr); }}) {
      try {
        f();
        ADD_FAILURE() << bad;
      } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), want);
      }
    }
  }

  int alive = 0;
  list.SetObject(0, new Counted(&alive));
  list.SetObject(0, new Counted(&alive));  // frees the first though the list owns nothing
  EXPECT_EQ(alive, 1);
  Counted* kept = new Counted(&alive);
  list.SetObject(1, kept);
  EXPECT_EQ(list.GetObject(1), kept);
  // Fetched before Clear, which drops the entries and with them the list's pointer to this object.
  auto* second = static_cast<Counted*>(list.GetObject(0));
  list.Clear();  // not owning: the objects stay with the caller
  EXPECT_EQ(alive, 2);
  EXPECT_EQ(list.GetCount(), 0);
  delete second;
  list.Add();
  list.SetObject(0, kept);
  // Only kept is alive now, so the owning Clear takes the count from 1 to 0.
  list.OwnsObjects = true;
  list.Clear();
  EXPECT_EQ(alive, 0);

  // Binding another node empties the list.
  list.Add();
  list.SetClientDS(Node(*db, "A05"));
  EXPECT_EQ(list.GetCount(), 0);
  list.Add();
  list.GetBookmark(0, bm);
  // One string for A05 and one for A06 below it, the subtree of the newly bound node.
  EXPECT_EQ(bm.size(), 2u);
  EXPECT_EQ(alive, 0);
}

}  // namespace
}  // namespace tree_test
