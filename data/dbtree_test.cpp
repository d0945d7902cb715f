/*
 * Checks the dataset tree against real tables: each test builds a tree from the L_MD rows of the
 * fixture, moves a master dataset and reads back which detail rows are then visible. The fixture's
 * OpenTree gives the RS tree open at one person, and its Values walks a node's readable dataset
 * and puts the cursor back afterwards. That restoring matters, because moving a master's cursor
 * changes what its linked details show. Expected lists therefore depend on the cursor positions
 * left by earlier lines of the same test.
 */
#include "data/dbtree.h"

#include <gtest/gtest.h>

#include "data/dbtree_test_fixture.h"
#include "db/clientdataset.h"
#include "db/field.h"

namespace tree_test {
namespace {

using Strings = std::vector<std::string>;

// Returns the text of the exception f raises, or a fixed text when it raises none, so a case that
// fails to raise shows up as a plain mismatch of messages.
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// Each call starts with its own id and appends the lists of its children. For RS, node 3 hangs
// under node 2, so it comes before node 4, the root's second child.
Strings PreOrder(TClientDS* n) {
  Strings out{std::to_string(n->DataSetID())};
  for (int i = 0; i < n->GetChildCount(); ++i)
    for (const auto& s : PreOrder(n->GetChild(i))) out.push_back(s);
  return out;
}

using DBTree = TreeFolder;

TEST_F(DBTree, BuildsTheTreeFromTheDescriptionRows) {
  TRootDB db;
  db.SetDBName("RS");
  ASSERT_NE(db.Root(), nullptr);
  // The fixture writes the RS rows in the order 4, 1, 2, 3, so this order also shows that the rows
  // reach the build sorted by DataSetID, with each parent ahead of its children.
  EXPECT_EQ(PreOrder(db.Root()), (Strings{"1", "2", "3", "4"}));
  Strings nodes;
  for (TClientDS* n : db.Nodes()) nodes.push_back(n->AliasName());
  EXPECT_EQ(nodes, (Strings{"A01", "A05", "A06", "A07"}));
  EXPECT_EQ(db.NodeCount(), 4);
  for (TClientDS* n : db.Nodes()) {
    EXPECT_EQ(n->RootDB(), &db);
    EXPECT_EQ(n->Root(), db.Root());
    // A new database has Linked on and hands it to its nodes, while opening stays a separate step.
    EXPECT_TRUE(n->Linked());
    EXPECT_FALSE(n->Active());
  }
  EXPECT_EQ(db.Root()->Parent(), nullptr);
  EXPECT_EQ(Node(db, "A06")->Parent(), Node(db, "A05"));
  // A plain table's index is its key; three index fields under two master fields.
  EXPECT_EQ(Node(db, "A05")->EffectiveIndexFields(), "A05__A0100;A05__SEQ");
  // The detail key takes as many leading index fields as there are master fields: one for A05, and
  // two of the three for A06.
  EXPECT_EQ(Node(db, "A05")->DetailKeyFields(), "A05__A0100");
  EXPECT_EQ(Node(db, "A06")->DetailKeyFields(), "A06__A0100;A06__SEQ");
  EXPECT_EQ(Node(db, "A06")->MasterFieldList(), (Strings{"A05__A0100", "A05__SEQ"}));

  // The same name again keeps the tree.
  TClientDS* root = db.Root();
  db.SetDBName("RS");
  EXPECT_EQ(db.Root(), root);
}

TEST_F(DBTree, FindByAliasSearchesDepthFirstInChildOrder) {
  TRootDB db;
  db.SetDBName("DUP");
  EXPECT_EQ(PreOrder(db.Root()), (Strings{"1", "2", "3", "4"}));
  // Nodes 3 and 4 are both "X": the grandchild under the first child comes first.
  ASSERT_NE(db.Root()->FindByAlias("X"), nullptr);
  EXPECT_EQ(db.Root()->FindByAlias("X")->DataSetID(), 3);
  // The search covers only the subtree it starts from. Here it starts at node 4, which carries the
  // alias itself.
  EXPECT_EQ(db.Root()->GetChild(1)->FindByAlias("X")->DataSetID(), 4);
  EXPECT_EQ(db.Root()->FindByAlias("A01"), db.Root());
  EXPECT_EQ(db.Root()->FindByAlias("x"), nullptr);  // letter case counts
  EXPECT_EQ(db.Root()->GetChild(1)->FindByAlias("A05"), nullptr);
}

TEST_F(DBTree, MessagesOfTheTree) {
  struct Case {
    const char* what;
    std::function<void()> run;
    std::string message;
  } cases[] = {
      {"no rows", [] { TRootDB db; db.SetDBName("NONE"); }, "没有关于 NONE 详细的主从关系描述"},
      {"parent comes later", [] { TRootDB db; db.SetDBName("BAD"); }, "BAD 中没有节点号为5 的节点"},
      {"empty database opened", [] { TRootDB db; db.Open(); }, "没有内容"},
      {"table the dictionary lacks", [] { TRootDB db; db.SetDBName("NOTAB"); }, "没有名称为 X99 的数据库"},
      {"child index", [] { TRootDB db; db.SetDBName("RS"); db.Root()->GetChild(2); }, "下标2超界"},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageOf(c.run), c.message) << c.what;

  // A failure keeps the nodes built before it.
  TRootDB db;
  EXPECT_THROW(db.SetDBName("BAD"), EClientDBError);
  // The BAD rows come as 1, 2, 5. Node 2 names parent 5, which is not built yet, so only node 1
  // exists when the error is raised.
  EXPECT_EQ(db.NodeCount(), 1);
  EXPECT_EQ(db.DBName(), "BAD");
  // Closing a database without a tree is no error.
  EXPECT_NO_THROW(db.Close());
}

TEST_F(DBTree, OpensInCascadeAndDetailsFollowTheirMaster) {
  auto db = OpenTree("P1");
  EXPECT_TRUE(db->Active());
  for (TClientDS* n : db->Nodes()) EXPECT_TRUE(n->Active()) << n->AliasName();
  EXPECT_EQ(Values(Node(*db, "A05"), "A05__SCHOOL"), (Strings{"北京大学", "清华大学"}));
  EXPECT_EQ(Values(Node(*db, "A07"), "A07__SAL"), (Strings{"10", "20", "30"}));
  // The grandchild follows the current education record.
  EXPECT_EQ(Values(Node(*db, "A06"), "A06__TEXT"), (Strings{"一", "二"}));
  // A05 is still on its first record, since Values restored the cursor. Next moves it to SEQ 2,
  // whose only A06 row is the third text.
  Node(*db, "A05")->DataSet()->Next();
  EXPECT_EQ(Values(Node(*db, "A06"), "A06__TEXT"), (Strings{"三"}));
  Goto(*db, "P3");
  EXPECT_EQ(Values(Node(*db, "A05"), "A05__SCHOOL"), Strings{});
  // P3 has no A05 row, so the grandchild has no master record to match and shows nothing. A07
  // hangs on the root directly and still has rows.
  EXPECT_EQ(Values(Node(*db, "A06"), "A06__TEXT"), Strings{});
  EXPECT_EQ(Values(Node(*db, "A07"), "A07__SAL"), (Strings{"1", "2"}));
  // The link fields of the details are hidden.
  EXPECT_FALSE(Node(*db, "A05")->DataSet()->FieldByName("A05__A0100")->Visible());
  // SEQ links A06 to A05 but is not part of A05's own link to the root, so it stays visible here
  // and is hidden in A06.
  EXPECT_TRUE(Node(*db, "A05")->DataSet()->FieldByName("A05__SEQ")->Visible());
  EXPECT_FALSE(Node(*db, "A06")->DataSet()->FieldByName("A06__SEQ")->Visible());
  EXPECT_TRUE(Node(*db, "A06")->DataSet()->FieldByName("A06__N")->Visible());
}

TEST_F(DBTree, ClosesLeavesFirst) {
  auto db = OpenTree();
  Strings closed;
  for (TClientDS* n : db->Nodes()) {
    const std::string alias = n->AliasName();
    n->DataSet()->AfterClose = [&closed, alias](TDataSet&) { closed.push_back(alias); };
  }
  db->Close();
  // A node closes after its whole subtree, and siblings close in child order: A06 before A05, then
  // A07, and the root last.
  EXPECT_EQ(closed, (Strings{"A06", "A05", "A07", "A01"}));
  EXPECT_FALSE(db->Active());
  for (TClientDS* n : db->Nodes()) EXPECT_FALSE(n->Active());
  // The handlers hold a reference to closed, which is destroyed before db because it is declared
  // later. They must be removed before the test ends.
  for (TClientDS* n : db->Nodes()) n->DataSet()->AfterClose = nullptr;
}

TEST_F(DBTree, UnlinkedDetailsShowEveryRecord) {
  auto db = OpenTree("P1");
  TClientDS* a07 = Node(*db, "A07");
  db->SetLinked(false);
  for (TClientDS* n : db->Nodes()) EXPECT_FALSE(n->Linked());
  // The three rows of P1 are followed by the two of P3, in table order.
  EXPECT_EQ(Values(a07, "A07__SAL"), (Strings{"10", "20", "30", "1", "2"}));
  db->SetLinked(true);
  EXPECT_EQ(Values(a07, "A07__SAL"), (Strings{"10", "20", "30"}));
}

TEST_F(DBTree, TreeWalksStopAtInactiveNodes) {
  auto db = OpenTree("P1");
  TClientDS* a05 = Node(*db, "A05");
  TClientDS* a06 = Node(*db, "A06");
  TClientDS* a07 = Node(*db, "A07");
  DSTreeLast(db->Root());
  EXPECT_EQ(db->Root()->DataSet()->FieldByName("A01__A0100")->AsString(), "P3");
  // The root moves first, to P3, and A07 then goes to the last of P3's rows. In the opposite order
  // the root's move would change the rows under A07 again.
  EXPECT_EQ(a07->DataSet()->FieldByName("A07__SAL")->AsInteger(), 2);
  DSTreeFirst(db->Root());
  EXPECT_EQ(db->Root()->DataSet()->FieldByName("A01__A0100")->AsString(), "P1");
  EXPECT_EQ(a07->DataSet()->FieldByName("A07__SAL")->AsInteger(), 10);

  // The child closes without its children: the walk leaves the grandchild alone.
  a06->SetLinked(false);
  // Unlinked, A06 shows its three rows whatever A05 does. Its cursor on the last one serves as a
  // marker: a walk that reached it would move it to the first.
  a06->DataSet()->Last();
  a05->SetActivateChildren(false);
  a05->SetActive(false);
  EXPECT_TRUE(a06->Active());
  DSTreeFirst(db->Root());
  EXPECT_EQ(a06->DataSet()->FieldByName("A06__TEXT")->AsString(), "三");
}

TEST_F(DBTree, TheTreeReadsTheWorkingCopies) {
  auto db = OpenTree("P1");
  TClientDS* root = db->Root();
  TClientDS* a05 = Node(*db, "A05");
  // A working copy of the root with the people in another order.
  auto store = std::make_unique<TKXClientDataSet>();
  // The copy needs only this field, because it is the master field by which the root's details are
  // matched.
  store->FieldDefs().Add("A01__A0100", ftString, 10);
  store->CreateDataSet();
  for (const char* p : {"P3", "P1", "P2"}) store->AppendRecord({p});
  root->SetStoreDataSet(store.get());
  EXPECT_EQ(root->StoreDataSet(), store.get());
  EXPECT_EQ(root->GetDataSet(), root->DataSet());  // not yet switched

  db->SetUseStore(true);
  EXPECT_EQ(root->GetDataSet(), store.get());
  EXPECT_EQ(a05->GetDataSet(), a05->DataSet());  // no copy of its own
  // The detail now follows the copy's current record.
  store->First();
  EXPECT_EQ(Values(a05, "A05__SCHOOL"), Strings{});
  store->Next();
  EXPECT_EQ(Values(a05, "A05__SCHOOL"), (Strings{"北京大学", "清华大学"}));
  // With the copies, the walk to the ends stops one record before the end.
  DSTreeLast(root);
  // The copy holds P3, P1, P2 in that order. Last lands on P2 and the step back gives P1.
  EXPECT_EQ(store->FieldByName("A01__A0100")->AsString(), "P1");

  db->SetUseStore(false);
  EXPECT_EQ(root->GetDataSet(), root->DataSet());
  // Goto moves the root's own dataset, so the details following it show that they are linked to it
  // again.
  Goto(*db, "P3");
  EXPECT_EQ(Values(Node(*db, "A07"), "A07__SAL"), (Strings{"1", "2"}));
  Goto(*db, "P1");
  EXPECT_EQ(Values(a05, "A05__SCHOOL"), (Strings{"北京大学", "清华大学"}));

  // Freeing the copy clears it from the node.
  db->SetUseStore(true);
  store.reset();
  EXPECT_EQ(root->StoreDataSet(), nullptr);
  // UseStore is still on here. A node without a copy falls back to its own dataset.
  EXPECT_EQ(root->GetDataSet(), root->DataSet());
  db->SetUseStore(false);
}

TEST_F(DBTree, InsertingADetailPostsItsMaster) {
  auto db = OpenTree("P2");
  TDataSet* master = db->Root()->DataSet();
  master->Edit();
  master->FieldByName("A01__AGE")->SetAsInteger(33);
  TDataSet* a07 = Node(*db, "A07")->DataSet();
  a07->Insert();
  // Starting the insert is enough to end the master's edit, before the detail row is posted. The
  // age of 33 surviving shows that the edit was posted and not cancelled.
  EXPECT_EQ(master->State(), dsBrowse);
  EXPECT_EQ(master->FieldByName("A01__AGE")->AsInteger(), 33);
  a07->Cancel();
  // An edit without changes is cancelled.
  master->Edit();
  a07->Insert();
  EXPECT_EQ(master->State(), dsBrowse);
  a07->Cancel();
}

TEST_F(DBTree, BareNodesAndOwnership) {
  std::unique_ptr<TClientDS> top = TClientDS::Create();
  TClientDS* child = TClientDS::Create(*top);
  EXPECT_EQ(child->Owner(), top.get());
  EXPECT_TRUE(child->ActivateChildren());
  EXPECT_FALSE(child->Linked());
  // Ownership alone does not place a node in the tree; AddChild does that.
  top->AddChild(child);
  EXPECT_EQ(top->GetChildCount(), 1);
  TDataSetNode values;
  values.AliasName = "C";
  values.IndexFields = "X;Y;Z";
  values.MasterFields = "M";
  child->SetNodeValues(values, "");
  // One master field takes one index field, so Y and Z stay out of the key.
  EXPECT_EQ(child->DetailKeyFields(), "X");
  values.IndexFields = "";
  child->SetNodeValues(values, "K1;K2");
  EXPECT_EQ(child->EffectiveIndexFields(), "K1;K2");
  EXPECT_EQ(top->FindByAlias("C"), child);
  // Freeing a node takes it out of its parent's children.
  top->FreeOwned(child);
  EXPECT_EQ(top->GetChildCount(), 0);

  // A node of a database freed on its own leaves the database's list.
  TRootDB db;
  db.SetDBName("RS");
  TClientDS* a05 = db.Root()->FindByAlias("A05");
  // A05 owns A06, so both are freed and both leave the list of nodes. The pointer a05 must not be
  // used after this.
  db.Root()->FreeOwned(a05);
  Strings left;
  for (TClientDS* n : db.Nodes()) left.push_back(n->AliasName());
  EXPECT_EQ(left, (Strings{"A01", "A07"}));
  EXPECT_EQ(PreOrder(db.Root()), (Strings{"1", "4"}));
}

TEST_F(DBTree, RefreshAndRebuild) {
  auto db = OpenTree("P1");
  EXPECT_NO_THROW(db->Refresh());
  db->SetDBName("DUP");
  // Another name replaces the open tree with a closed one, which has to be opened again.
  EXPECT_FALSE(db->Active());
  EXPECT_EQ(db->NodeCount(), 4);
  db->Open();
  // The first X is node 3, a grandchild of the root, so its being active shows that opening
  // reached the lowest level.
  EXPECT_TRUE(db->Root()->FindByAlias("X")->Active());
}

}  // namespace
}  // namespace tree_test
