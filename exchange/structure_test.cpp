// The structure file: written from a database tree (open and closed nodes), read back,
// and the tree a receiver rebuilds from its records, damaged files included.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "base/fileenv.h"
#include "base/stream.h"
#include "data/dbtree_test_fixture.h"
#include "exchange/structure.h"

namespace {

using tree_test::TreeFolder;

// Adds nothing to the folder fixture; it only gives these tests a suite name of their own.
class StructureFromTree : public TreeFolder {};

// The data fields of the node's readable dataset, as name and label pairs.
std::vector<TStructureField> DataFields(TClientDS* node) {
  // Applies the data field filter separately from DescribeNode, so the test has its own list to
  // compare with.
  std::vector<TStructureField> out;
  TDataSet* ds = node->GetDataSet();
  for (int i = 0; i < ds->FieldCount(); ++i)
    if (ds->Fields()[i]->FieldKind() == fk::fkData)
      out.push_back({ds->Fields()[i]->FieldName(), ds->Fields()[i]->DisplayLabel()});
  return out;
}

TEST_F(StructureFromTree, OpenTreeWritesEveryNodeInPreOrderWithItsDataFields) {
  auto db = OpenTree();
  const std::string path = dir + "DBSTRU.SCP";
  WriteStructureFile(path, *db, DefaultFileEnv());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const TSubmissionStructure s = ReadStructureFile(path, DefaultFileEnv());
  EXPECT_EQ(s.DBName, "RS");
  struct Expect {
    // Pre-order puts A06, the detail of A05, before A07, the second detail of A01.
    const char *master, *name, *alias;
  } expect[] = {{"", "A01", "A01"}, {"A01", "A05", "A05"}, {"A05", "A06", "A06"}, {"A01", "A07", "A07"}};
  // Fatal, because the loop indexes expect by the number of nodes read.
  ASSERT_EQ(s.Nodes.size(), std::size(expect));
  for (std::size_t i = 0; i < s.Nodes.size(); ++i) {
    SCOPED_TRACE(expect[i].alias);
    EXPECT_EQ(s.Nodes[i].MasterAlias, expect[i].master);
    EXPECT_EQ(s.Nodes[i].DataSetName, expect[i].name);
    EXPECT_EQ(s.Nodes[i].AliasName, expect[i].alias);
    EXPECT_EQ(s.Nodes[i].Fields, DataFields(Node(*db, expect[i].alias)));
  }
  // The unit reference of A01 adds a lookup field, which is not described.
  TDataSet* a01 = db->Root()->GetDataSet();
  bool anyLookup = false;
  // Shows that A01 really has a field of another kind; without one, the comparison above would not
  // test the filter.
  for (int i = 0; i < a01->FieldCount(); ++i) anyLookup |= a01->Fields()[i]->FieldKind() != fk::fkData;
  EXPECT_TRUE(anyLookup);
  EXPECT_EQ(s.Nodes[0].Fields.front().Label, "编号");

  const TStructureTree t = ResolveStructureTree(s);
  EXPECT_EQ(t.Root, 0);
  // A05 and A07 hang under record 0, A06 under record 1, and the root has no parent.
  EXPECT_EQ(t.Parent, (std::vector<int>{-1, 0, 1, 0}));
}

TEST_F(StructureFromTree, ClosedNodesWriteTheDictionaryFields) {
  TRootDB db;
  db.SetDBName("RS");
  // The tree exists but is not open, which sends DescribeNode to the dictionary branch.
  ASSERT_FALSE(db.Root()->Active());
  const TSubmissionStructure s = DescribeTree(db);
  ASSERT_EQ(s.Nodes.size(), 4u);
  // Third in pre-order, after A01 and A05.
  const TStructureNode& a06 = s.Nodes[2];
  EXPECT_EQ(a06.DataSetName, "A06");
  ASSERT_EQ(a06.Fields.size(), 4u);
  EXPECT_EQ(a06.Fields[1].Name, "A06__SEQ");
  EXPECT_EQ(a06.Fields[1].Label, "序号");
  EXPECT_EQ(a06.Fields[3].Label, "内容");
}

TEST_F(StructureFromTree, AFailedWriteLeavesTheOldFile) {
  auto db = OpenTree();
  const std::string path = dir + "DBSTRU.SCP";
  DefaultFileEnv().ReplaceFile(path, "old");
  TFaultFileEnv env{DefaultFileEnv()};
  // The hook returns non-zero for the Rename step alone, so the steps before it succeed and the
  // failure comes just as the new file would take the old one's place.
  env.SetHook([](int, TFileStep step, const std::string&) { return step == TFileStep::Rename ? 5 : 0; });
  EXPECT_THROW(WriteStructureFile(path, *db, env), Exception);
  EXPECT_EQ(DefaultFileEnv().ReadFile(path), "old");
}

// ---- reading records made by hand

struct Rec {
  std::string master, name, alias;
  std::int32_t fieldCount;  // as written
  // Flat list of name, label, name, label. Its length is not tied to fieldCount, so a record can
  // claim more or fewer fields than it holds.
  std::vector<std::string> pairs;
};

// count is written as given and not taken from recs, which lets a test build files whose count is
// wrong.
std::string Build(const std::string& db, std::int32_t count, const std::vector<Rec>& recs) {
  TMemoryStream s;
  WriteStreamString(s, db);
  s.WriteI32(count);
  for (const Rec& r : recs) {
    WriteStreamString(s, r.master);
    WriteStreamString(s, r.name);
    WriteStreamString(s, r.alias);
    s.WriteI32(r.fieldCount);
    for (const auto& p : r.pairs) WriteStreamString(s, p);
  }
  return s.Bytes();
}

TSubmissionStructure Read(const std::string& bytes) {
  TMemoryStream in(bytes);
  return ReadDataSetStructure(in);
}

// Each case gives the expected parent per record. With two roots, D names R1, but R2 has already
// cleared the aliases, so D gets -1. With an unknown master, D has no parent and E, which names D,
// gets none either. With two nodes called X, Y goes under record 1, the first.
TEST(StructureRead, CountsAndParents) {
  struct Case {
    const char* what;
    std::vector<Rec> recs;
    std::vector<int> parents;
    int root;
    std::vector<std::size_t> fieldCounts;
  } cases[] = {
      {"one node", {{"", "A01", "A01", 1, {"A01__A0100", "编号"}}}, {-1}, 0, {1}},
      {"field count 0 and negative",
       {{"", "A01", "R", 0, {}}, {"R", "A05", "D", -3, {}}},
       {-1, 0},
       0,
       {0, 0}},
      {"two roots: the later is the database's root",
       {{"", "A01", "R1", 0, {}}, {"", "A01", "R2", 0, {}}, {"R1", "A05", "D", 0, {}}},
       {-1, -1, -1},
       1,
       {0, 0, 0}},
      {"unknown master: a node without parent",
       {{"", "A01", "R", 0, {}}, {"X", "A05", "D", 0, {}}, {"D", "A06", "E", 0, {}}},
       {-1, -1, -1},
       0,
       {0, 0, 0}},
      {"depth first in child order finds the first of two equal aliases",
       {{"", "A01", "R", 0, {}}, {"R", "A05", "X", 0, {}}, {"R", "A07", "X", 0, {}}, {"X", "A06", "Y", 0, {}}},
       {-1, 0, 0, 1},
       0,
       {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Here the node count matches the records; the field counts may still be 0 or negative, and
    // both read as no fields.
    const TSubmissionStructure s = Read(Build("RYXX", static_cast<std::int32_t>(c.recs.size()), c.recs));
    EXPECT_EQ(s.DBName, "RYXX");
    ASSERT_EQ(s.Nodes.size(), c.recs.size());
    for (std::size_t i = 0; i < s.Nodes.size(); ++i) EXPECT_EQ(s.Nodes[i].Fields.size(), c.fieldCounts[i]);
    const TStructureTree t = ResolveStructureTree(s);
    EXPECT_EQ(t.Parent, c.parents);
    EXPECT_EQ(t.Root, c.root);
  }
}

TEST(StructureRead, NegativeNodeCountReadsNothingAndEveryCutFileRaises) {
  EXPECT_TRUE(Read(Build("RS", -1, {})).Nodes.empty());
  // The last value in the file is the field count of A05, so there are no spare bytes at the end
  // and every cut removes something the reader needs.
  const std::string whole = Build("人员", 2, {{"", "A01", "A01", 1, {"A01__A0101", "姓名"}}, {"A01", "A05", "A05", 0, {}}});
  EXPECT_EQ(Read(whole).Nodes[0].Fields[0].Label, "姓名");
  // Runs up to size() - 1; the complete file was read successfully just above.
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_THROW(Read(whole.substr(0, cut)), Exception);
  }
  // A count far past the end fails on the first missing record, without allocating it.
  EXPECT_THROW(Read(Build("RS", 0x7FFFFFFF, {})), Exception);
}

// The three parts show the limit exceeded, the limit met exactly, and a record refused by OnNode.
TEST(StructureRead, ChecksStopTheReadingBeforeTheRestOfTheFile) {
  // A count above the limit is refused before any record is read (this file has none).
  TStructureReadCheck limit;
  limit.MaxNodes = 4;
  TMemoryStream many(Build("RS", 5, {}));
  try {
    ReadDataSetStructure(many, limit);
    // Not fatal, so the later parts of the test still run.
    ADD_FAILURE() << "read";
  } catch (const EReadError& e) {
    // This handler has to stand before the general one. A read error would mean that the reader
    // went for a record before it compared the count.
    ADD_FAILURE() << e.what();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "数据结构文件中的数据库过多（5个，最多4个）");
  }
  TMemoryStream four(Build("RS", 4, {}));
  // Four is within the limit, so reading starts and fails at the first record, which is not there.
  EXPECT_THROW(ReadDataSetStructure(four, limit), EReadError);
  // Each record is seen as soon as it is read: a check that refuses the second one stops
  // there, before the third, which this file lacks.
  std::vector<std::string> seen;
  TStructureReadCheck check;
  check.OnNode = [&](const TStructureNode& n) {
    // Recorded before the refusal, so "B" is expected in seen as well.
    seen.push_back(n.AliasName);
    if (n.AliasName == "B") throw Exception("refused");
  };
  // The count says 3 but two records follow. Reading on after "B" would raise the stream's error
  // and not "refused".
  TMemoryStream cut(Build("RS", 3, {{"", "A01", "A", 0, {}}, {"A", "A05", "B", 0, {}}}));
  try {
    ReadDataSetStructure(cut, check);
    ADD_FAILURE() << "read";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "refused");
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"A", "B"}));
}

TEST(StructureResolve, DepthsAndRepeatedAliases) {
  struct Step {
    // parent is the index of an earlier step, counted from 0. For example "D" names "B", which is
    // step 2 at depth 2, so D gets parent 2 and depth 3.
    const char *master, *alias;
    int parent, depth;
    bool repeats;
  } steps[] = {
      {"", "R", -1, 0, false},    {"R", "A", 0, 1, false}, {"A", "B", 1, 2, false},
      {"R", "C", 0, 1, false},    {"B", "D", 2, 3, false},
      {"C", "A", 3, 2, true},     // a second A: the first stays the one found
      {"A", "E", 1, 2, false},
      {"X", "F", -1, 0, false},   // no such master: no parent, not reachable, not a master
      {"F", "G", -1, 0, false},
      {"", "R2", -1, 0, false},   // a new database root: the records before are out of reach
      {"R2", "A", 9, 1, false},   // so its A repeats nothing
      {"B", "H", -1, 0, false},
  };
  TStructureResolver r;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(steps[i].alias);
    // The table name and the fields are fillers; the resolver looks only at the two aliases.
    r.Add({steps[i].master, "T", steps[i].alias, {}});
    EXPECT_EQ(r.Tree().Parent[i], steps[i].parent);
    EXPECT_EQ(r.Tree().Depth[i], steps[i].depth);
    // Checked after each step, because the answer covers only the record added last.
    EXPECT_EQ(r.RepeatsAlias(), steps[i].repeats);
  }
  // R2 is step 9, and the later root replaces the earlier one.
  EXPECT_EQ(r.Tree().Root, 9);
  // The links of the first root's tree remain after R2 arrives; only the lookup by alias was
  // reset.
  EXPECT_EQ(r.Tree().Children[0], (std::vector<int>{1, 3}));
  // B and E both name "A" and both hang under step 1, not under the repeated A of step 5.
  EXPECT_EQ(r.Tree().Children[1], (std::vector<int>{2, 6}));
}

TEST(StructureRead, WriteAndReadAgree) {
  TSubmissionStructure s;
  s.DBName = "RYXX";
  // The second node has no fields and an alias that differs from its table name, so a mix-up of
  // the two strings would show.
  s.Nodes = {{"", "A01", "A01", {{"A01__A0101", "姓名"}, {"A01__A0107", "性别"}}}, {"A01", "A08", "学历", {}}};
  TMemoryStream out;
  WriteStructure(out, s);
  // Writing leaves the position at the end of the stream, so it must go back before reading.
  out.SetPosition(0);
  const TSubmissionStructure back = ReadDataSetStructure(out);
  ASSERT_EQ(back.Nodes.size(), 2u);
  EXPECT_EQ(back.Nodes[1].AliasName, "学历");
  EXPECT_EQ(back.Nodes[0].Fields[1].Label, "性别");
  // Reading stops exactly where writing did, so the two sides agree on the length of the format
  // and not just on the values compared.
  EXPECT_EQ(out.Position(), out.Size());
}

}  // namespace
