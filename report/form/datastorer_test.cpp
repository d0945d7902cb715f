/*
 * Exercises the store of working copies against a small tree built in memory, with no database
 * behind it. The fixture builds the tree first and binds the store only when a test first asks for
 * it, so a test can change the nodes beforehand. Tests then edit the copies as a form would, turn
 * the store into bytes and back, and compare plain lists of column texts. Streams that must be
 * refused are written by hand, field by field, because the store itself would not produce them.
 * The last tests use fixed random seeds, one checking edits against a simple list and one checking
 * damaged bytes.
 */
#include "report/form/datastorer.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/testdialogs.h"
#include "data/dbtree.h"
#include "db/packet.h"

namespace {

// A tree of bare nodes: 基本情况 (one person, P1) with the details 学历 (two rows) and
// 家庭 (one row); the details hold the rows of P1 only.
class StoreTree : public ::testing::Test {
 protected:
  // The order of the AddChild calls decides the copy indexes used throughout the tests: the root
  // is copy 0, 学历 is copy 1 and 家庭 is copy 2. The tables move into their nodes, so from here on
  // they are reached through DataSet() of the node.
  void SetUp() override {
    root = TClientDS::Create();
    root->SetNodeValues(Values("基本情况", "A01"), "A01__A0100");
    auto a01 = NewTable({{"A01__A0100", ftString, 10}, {"A01__A0101", ftString, 20}, {"A01__AGE", ftInteger, 0}});
    a01->AppendRecord({"P1", "张三", 40});
    root->SetDataSet(std::move(a01));
    edu = TClientDS::Create(*root);
    root->AddChild(edu);
    edu->SetNodeValues(Values("学历", "A08"), "A08__A0100;A08__SEQ");
    auto a08 = NewTable({{"A08__A0100", ftString, 10}, {"A08__SEQ", ftInteger, 0}, {"A08__SCHOOL", ftString, 20}});
    a08->AppendRecord({"P1", 1, "北京大学"});
    a08->AppendRecord({"P1", 2, "清华大学"});
    edu->SetDataSet(std::move(a08));
    family = TClientDS::Create(*root);
    root->AddChild(family);
    family->SetNodeValues(Values("家庭", "A79"), "A79__A0100;A79__SEQ");
    auto a79 = NewTable({{"A79__A0100", ftString, 10}, {"A79__SEQ", ftInteger, 0}, {"A79__NAME", ftString, 20}});
    a79->AppendRecord({"P1", 1, "张父"});
    family->SetDataSet(std::move(a79));
  }

  void TearDown() override {
    // The store keeps plain pointers to the nodes, and freeing its copies clears them from those
    // nodes, so the nodes must still exist at this moment.
    store.reset();  // the copies go before the tree
    root.reset();
  }

  // The alias is what the store later uses as the title of the copy, and so as the name written
  // before its packet in a stream.
  static TDataSetNode Values(const std::string& alias, const std::string& table) {
    TDataSetNode v;
    v.AliasName = alias;
    v.DataSetName = table;
    return v;
  }

  struct Col {
    const char* name;
    TFieldType type;
    int size;
  };
  // The field definitions must be complete before CreateDataSet opens the table. Their order
  // becomes the order of Fields(), which tests rely on when they address a field by index.
  static std::unique_ptr<TKXClientDataSet> NewTable(const std::vector<Col>& cols) {
    auto ds = std::make_unique<TKXClientDataSet>();
    for (const Col& c : cols) ds->FieldDefs().Add(c.name, c.type, c.size);
    ds->CreateDataSet();
    return ds;
  }

  // Binds on the first call and loads nothing, so a test still has to call LoadFromDatabase or
  // Load. After store.reset() the next call makes a new store on the same tree, which is how the
  // looping tests start each round with new copies.
  TDataStorer& Store() {
    if (!store) {
      store = std::make_unique<TDataStorer>();
      store->SetClientDS(root.get());
    }
    return *store;
  }

  // Saving posts nothing by itself, so a row still in edit state has to be posted before this is
  // called if its text is to be in the bytes.
  std::string Saved() {
    TMemoryStream s;
    Store().SaveToStream(s);
    return s.Bytes();
  }

  // An error of the load passes straight to the caller, which lets the tests of refused streams
  // catch it and look at the store afterwards.
  void Load(const std::string& bytes) {
    TMemoryStream s(bytes);
    Store().LoadFromStream(s);
  }

  // The column values of a copy, one text per row ("-" for null).
  static std::vector<std::string> Column(TDataSet& ds, const std::string& field) {
    std::vector<std::string> out;
    // The walk below moves the cursor, so the place is noted and restored. Tests that check RecNo
    // after reading a column depend on this. When the bookmark is empty there is no record to go
    // back to and the restore is skipped.
    TBookmark bm = ds.GetBookmark();
    for (ds.First(); !ds.Eof(); ds.Next()) {
      TField* f = ds.FieldByName(field);
      out.push_back(f->IsNull() ? "-" : f->AsString());
    }
    if (!bm.empty()) ds.GotoBookmark(bm);
    return out;
  }

  std::unique_ptr<TClientDS> root;
  // These two point into the tree owned by root and are valid only as long as it lives.
  TClientDS* edu = nullptr;
  TClientDS* family = nullptr;
  std::unique_ptr<TDataStorer> store;
};

using Rows = std::vector<std::string>;

// Copy 1 has four fields: the three of its table and the flag field. The flag comes after them, so
// index 2 is still A08__SCHOOL as in the table. The master copy gets no flag field because it has
// no blank row.
TEST_F(StoreTree, BindingMakesOneCopyPerNodeOfTheTopTwoLevels) {
  TDataStorer& s = Store();
  ASSERT_EQ(s.Count(), 3);
  EXPECT_EQ(s.Titles(0), "基本情况");
  EXPECT_EQ(s.Titles(2), "家庭");
  EXPECT_EQ(s.LoadMode(), 0);
  EXPECT_EQ(root->StoreDataSet(), s.DataSets(0));
  EXPECT_EQ(family->StoreDataSet(), s.DataSets(2));
  EXPECT_EQ(s.DataSets(0)->FindField(kBlankFlagField), nullptr);
  ASSERT_NE(s.DataSets(1)->FindField(kBlankFlagField), nullptr);
  EXPECT_EQ(s.DataSets(1)->FieldCount(), 4);
  EXPECT_EQ(s.DataSets(1)->Fields()[2]->FieldName(), "A08__SCHOOL");
  // Unbinding frees the copies and clears them from the nodes.
  s.SetClientDS(nullptr);
  EXPECT_EQ(s.Count(), 0);
  EXPECT_EQ(root->StoreDataSet(), nullptr);
}

TEST_F(StoreTree, CopiesTakeTheNodeFieldsTextHandlerOriginAndLabelAndItsBoxes) {
  TField* name = root->DataSet()->FieldByName("A01__A0101");
  name->SetOrigin("A01.A0101");
  name->SetDisplayLabel("姓名");
  // The handler ignores the value and gives a fixed text, so a display text of "名:" can come only
  // from the handler having been carried over to the copy. It is set before Store() binds the
  // tree.
  name->OnGetText = [](TField&, std::string& text, bool) { text = "名:"; };
  TRecordedDialogs boxes;
  root->DataSet()->SetDialogs(&boxes);
  TDataStorer& s = Store();
  s.LoadFromDatabase();
  EXPECT_EQ(&s.DataSets(0)->Dialogs(), &boxes);  // what the copy cannot raise is shown where the node's is
  TField* copy = s.DataSets(0)->FieldByName("A01__A0101");
  EXPECT_EQ(copy->Origin(), "A01.A0101");
  EXPECT_EQ(copy->DisplayLabel(), "姓名");
  EXPECT_EQ(copy->DisplayText(), "名:");
  // and keep them through a save and a load of the stream
  Load(Saved());
  EXPECT_EQ(&s.DataSets(0)->Dialogs(), &boxes);
  // The field has to be looked up again: a load makes the field objects of a copy anew, so the
  // pointer taken before Load is no longer usable, although the dataset object is still the same.
  copy = s.DataSets(0)->FieldByName("A01__A0101");
  EXPECT_EQ(copy->Origin(), "A01.A0101");
  EXPECT_EQ(copy->DisplayText(), "名:");
}

TEST_F(StoreTree, LoadingFromTheDatabaseCopiesTheMasterAndItsDetailsWithABlankRowLast) {
  TDataStorer& s = Store();
  s.LoadFromDatabase();
  EXPECT_EQ(s.LoadMode(), 1);
  EXPECT_FALSE(s.Modified());
  EXPECT_EQ(Column(*s.DataSets(0), "A01__A0101"), (Rows{"张三"}));
  EXPECT_EQ(Column(*s.DataSets(1), "A08__SCHOOL"), (Rows{"北京大学", "清华大学", "-"}));
  EXPECT_EQ(Column(*s.DataSets(1), kBlankFlagField), (Rows{"-", "-", "100"}));
  EXPECT_EQ(Column(*s.DataSets(2), kBlankFlagField), (Rows{"-", "100"}));
  // The copied rows are merged; the blank row stays in the change log as an insertion.
  EXPECT_EQ(s.DataSets(0)->ChangeCount(), 0);
  EXPECT_EQ(s.DataSets(1)->ChangeCount(), 1);
}

// Only the master record is removed; the detail tables still hold their rows. The detail copies
// must nevertheless contain just the blank row, since there is no person the details could belong
// to. Modified is set beforehand so that its clearing by the load can be seen.
TEST_F(StoreTree, AnEmptyRootGivesLoadMode2AndOnlyBlankRows) {
  root->DataSet()->First();
  root->DataSet()->Delete();
  TDataStorer& s = Store();
  s.SetModified(true);
  s.LoadFromDatabase();
  EXPECT_EQ(s.LoadMode(), 2);
  EXPECT_FALSE(s.Modified());
  EXPECT_TRUE(s.DataSets(0)->IsEmpty());
  for (int i = 1; i < s.Count(); ++i) EXPECT_EQ(Column(*s.DataSets(i), kBlankFlagField), (Rows{"100"})) << i;
}

TEST_F(StoreTree, PostingRowsOfTheCopies) {
  struct Case {
    const char* name;
    int copy;       // which copy is edited
    int recNo;      // which row (1-based; 0 = append a new row)
    int appended;   // expected OnBlankRowAppended calls
    Rows flags;     // "QVFLAGFIELD" of copy 1 afterwards
    int recNoAfter; // cursor afterwards
  };
  // After loading, copy 1 has rows 1 and 2 from the table and the blank row as row 3. Posting row
  // 3 clears its flag and adds a blank row 4, with the cursor staying on 3. A row appended
  // directly lands behind the blank row as row 4 with a null flag, so it brings no further blank
  // row.
  const Case cases[] = {
      {"typing into the blank row", 1, 3, 1, {"-", "-", "-", "100"}, 3},
      {"editing an ordinary detail row", 1, 1, 0, {"-", "-", "100"}, 1},
      {"editing the master", 0, 1, 0, {"-", "-", "100"}, 1},
      {"appending a detail row outside the blank row", 1, 0, 0, {"-", "-", "100", "-"}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store.reset();
    TDataStorer& s = Store();
    s.LoadFromDatabase();
    int appended = 0;
    s.OnBlankRowAppended = [&](TDataStorer& who, TDataSet& ds) {
      EXPECT_EQ(&who, &s);
      EXPECT_EQ(&ds, s.DataSets(1));
      ++appended;
    };
    TDataSet& ds = *s.DataSets(c.copy);
    if (c.recNo == 0) {
      ds.Append();
    } else {
      ds.SetRecNo(c.recNo);
      ds.Edit();
    }
    // Index 2 is the integer A01__AGE in the master copy but the text A08__SCHOOL in copy 1, hence
    // the two kinds of value.
    ds.Fields()[2]->SetAsVariant(c.copy == 0 ? Variant(41) : Variant("新"));
    ds.Post();
    EXPECT_EQ(appended, c.appended);
    EXPECT_TRUE(s.Modified());
    EXPECT_EQ(Column(*s.DataSets(1), kBlankFlagField), c.flags);
    EXPECT_EQ(ds.RecNo(), c.recNoAfter);
  }
}

// A post of the blank row that fails leaves nothing behind: a later row appended outside
// the blank row does not get a blank row of its own.
TEST_F(StoreTree, AFailedPostOfTheBlankRowLeavesNoPendingRow) {
  TDataStorer& s = Store();
  s.LoadFromDatabase();
  TDataSet& ds = *s.DataSets(1);
  int appended = 0;
  s.OnBlankRowAppended = [&](TDataStorer&, TDataSet&) { ++appended; };
  // The refusal comes after the store has been told that the blank row is about to be posted, so
  // the store has a row noted for which no completed post will follow. That note must not be
  // applied to the next post.
  ds.BeforePost = [](TDataSet&) { throw Exception("refused"); };
  ds.Last();
  ds.Edit();
  ds.FieldByName("A08__SCHOOL")->SetAsString("南京大学");
  EXPECT_THROW(ds.Post(), Exception);
  // Cancel drops the refused text and leaves the row blank with its flag of 100. The final list
  // shows this: two table rows, the blank row, then the row appended after it.
  ds.Cancel();
  ds.BeforePost = nullptr;
  ds.Append();
  ds.FieldByName("A08__SCHOOL")->SetAsString("东南大学");
  ds.Post();
  EXPECT_EQ(appended, 0);
  EXPECT_EQ(Column(ds, kBlankFlagField), (Rows{"-", "-", "100", "-"}));
}

// A load also writes rows into the copies, yet it must end with Modified cleared. EmptyAll removes
// the blank rows along with the others and puts none back, so after it even the detail copies are
// empty until the next load.
TEST_F(StoreTree, DeletingARowModifiesButLoadingDoesNot) {
  TDataStorer& s = Store();
  s.LoadFromDatabase();
  s.DataSets(2)->First();
  s.DataSets(2)->Delete();
  EXPECT_TRUE(s.Modified());
  s.LoadFromDatabase();
  EXPECT_FALSE(s.Modified());
  s.EmptyAll();
  EXPECT_TRUE(s.Modified());
  for (int i = 0; i < s.Count(); ++i) EXPECT_TRUE(s.DataSets(i)->IsEmpty());
}

// The pending edit is in the blank row, so PostAll has to go through the same hooks as a direct
// Post: the typed row stays third and a new blank row follows it.
TEST_F(StoreTree, PostAllPostsPendingEdits) {
  TDataStorer& s = Store();
  s.LoadFromDatabase();
  s.DataSets(1)->Last();
  s.DataSets(1)->Edit();
  s.DataSets(1)->FieldByName("A08__SCHOOL")->SetAsString("南京大学");
  s.PostAll();
  EXPECT_EQ(s.DataSets(1)->State(), dsBrowse);
  EXPECT_EQ(Column(*s.DataSets(1), "A08__SCHOOL"), (Rows{"北京大学", "清华大学", "南京大学", "-"}));
}

TEST_F(StoreTree, SaveThenLoadRestoresModeFlagsRowsChangeLogAndBlankRowLast) {
  TDataStorer& s = Store();
  s.LoadFromDatabase();
  s.SetDescription("说明");
  TDataSet& ds = *s.DataSets(1);
  ds.Last();
  ds.Edit();
  ds.FieldByName("A08__SCHOOL")->SetAsString("南京大学");
  ds.Post();
  ds.First();
  ds.Edit();
  ds.FieldByName("A08__SCHOOL")->SetAsString("北大");
  ds.Post();
  const std::string first = Saved();
  // The live copy logs each step: the blank row inserted by the load, the typing into it, the new
  // blank row and the edit of the first row, four in all. In the stream the insertion and the
  // typing become one inserted row, which leaves three.
  const int changes = s.DataSets(1)->ChangeCount();

  s.SetLoadMode(0);
  s.SetModified(false);
  s.SetDescription("");
  // Reading the tables again throws away the edits and clears Modified, so what the checks below
  // find, including the description, can have come only from the stream.
  s.LoadFromDatabase();
  Load(first);
  EXPECT_EQ(s.LoadMode(), 1);
  EXPECT_TRUE(s.Modified());
  EXPECT_EQ(s.Description(), "说明");
  // The changes, each record's once: 北大 modified, 南京大学 typed into the blank row (an
  // inserted row, edited) and the new blank row inserted.
  EXPECT_EQ(changes, 4);
  EXPECT_EQ(s.DataSets(1)->ChangeCount(), 3);
  EXPECT_EQ(Column(*s.DataSets(1), "A08__SCHOOL"), (Rows{"北大", "清华大学", "南京大学", "-"}));
  EXPECT_EQ(Column(*s.DataSets(1), kBlankFlagField), (Rows{"-", "-", "-", "100"}));
  EXPECT_EQ(Saved(), first);  // save, load, save: the same bytes
}

TEST_F(StoreTree, SavingAgainAndAgainWritesTheCopiesAsTheyAreNotEveryVersion) {
  TDataStorer& s = Store();
  s.LoadFromDatabase();
  // These references stay good through all the loads in the loop, because a load refills the copy
  // objects instead of replacing them. Fields are looked up by name in each round for the opposite
  // reason.
  TKXCustomClientDataSet& master = *s.DataSets(0);
  TKXCustomClientDataSet& schools = *s.DataSets(1);
  // a row typed into the blank row, then one typed and deleted again
  schools.Last();
  schools.Edit();
  schools.FieldByName("A08__SCHOOL")->SetAsString("南京大学");
  schools.Post();
  schools.Last();
  schools.Edit();
  schools.FieldByName("A08__SCHOOL")->SetAsString("作废");
  schools.Post();
  // After the post the cursor is still on the row just typed, not on the new blank row, so this
  // removes 作废 and leaves 南京大学 as row 3 and the blank row as row 4.
  schools.Delete();
  std::vector<std::size_t> sizes;
  for (int i = 0; i < 30; ++i) {
    // each save posts the edited master and school rows again, as the form's editor does
    master.Edit();
    master.FieldByName("A01__A0101")->SetAsString(i % 2 ? "张三" : "张叁");
    master.Post();
    schools.First();
    schools.Edit();
    schools.FieldByName("A08__SCHOOL")->SetAsString(i % 2 ? "北大" : "北京大學");
    schools.Post();
    schools.SetRecNo(3);
    schools.Edit();
    schools.FieldByName("A08__SCHOOL")->SetAsString(i % 2 ? "南大" : "南京大学");
    schools.Post();
    const std::string saved = Saved();
    sizes.push_back(saved.size());
    Load(saved);
  }
  // Rounds 1 and 29 are both odd and write the same texts, 北大 and 南大. An even round writes longer
  // names, so its size could not be compared with an odd one.
  EXPECT_EQ(sizes[29], sizes[1]) << "the file does not grow with the saves";
  // What the copies hold and the change of each record are kept: the original of a
  // changed record, an inserted row as inserted, nothing of the row typed and deleted.
  EXPECT_TRUE(s.Modified());
  EXPECT_EQ(Column(schools, "A08__SCHOOL"), (Rows{"北大", "清华大学", "南大", "-"}));
  EXPECT_EQ(schools.ChangeCount(), 3);  // 北大 modified, 南大 inserted, the blank row inserted
  schools.First();
  EXPECT_EQ(schools.FieldByName("A08__SCHOOL")->OldValue().AsString(), "北京大学");
  EXPECT_EQ(schools.UpdateStatus(), TUpdateStatus::usModified);
  schools.SetRecNo(3);
  EXPECT_EQ(schools.UpdateStatus(), TUpdateStatus::usInserted);
  EXPECT_EQ(master.FieldByName("A01__A0101")->AsString(), "张三");
  // The last round put the name back to what the table holds, yet the record still counts as
  // modified. The status follows the change log, not a comparison of the old and new values.
  EXPECT_EQ(master.FieldByName("A01__A0101")->OldValue().AsString(), "张三");
  EXPECT_EQ(master.UpdateStatus(), TUpdateStatus::usModified);
}

// The header of a stream: version, load mode, modified, description; then titles and packets.
std::string PdStream(std::int16_t version, int mode, int modified, const std::vector<std::pair<std::string, std::string>>& copies,
                     const std::string& description = "") {
  // Nothing is checked here, so a wrong version or load mode can be written on purpose. No writer
  // is added after the copies, which gives a stream of the earlier form that the store also
  // accepts.
  TMemoryStream s;
  s.WriteI16(version);
  s.WriteU8(static_cast<std::uint8_t>(mode));
  s.WriteU8(static_cast<std::uint8_t>(modified));
  WriteStreamString(s, description);
  for (const auto& [title, packet] : copies) {
    WriteStreamString(s, title);
    // An empty packet gives a size of 0 with no bytes after it, the way a stream asks for an empty
    // copy.
    s.WriteI32(static_cast<std::int32_t>(packet.size()));
    s.WriteBytes(packet);
  }
  return s.Bytes();
}

TEST_F(StoreTree, StreamsTheStoreCannotTakeLeaveItAsItWas) {
  TDataStorer& s = Store();
  s.LoadFromDatabase();
  const std::string good = Saved();
  const std::string p0 = s.DataSets(0)->GetData(), p1 = s.DataSets(1)->GetData(), p2 = s.DataSets(2)->GetData();
  std::string damagedPacket = p1;
  // An exclusive-or with a nonzero value is certain to change the byte, while the length stays
  // right. The size check therefore passes and the failure has to come from reading the packet
  // itself.
  damagedPacket[damagedPacket.size() / 2] ^= 0x5A;
  // A copy of 学历 with the fields given and the rows of its table, its blank row last.
  struct Col {
    const char* name;
    TFieldType type;
    int size;
  };
  // Builds a packet for 学历 with a chosen field list, so that each case differs from a good copy in
  // one respect. Fields the table lacks, such as A08__OLD, stay null in the copied rows.
  auto schools = [&](const std::vector<Col>& cols, int blankRows = 1) {
    TKXClientDataSet copy;
    for (const Col& c : cols) copy.FieldDefs().Add(c.name, c.type, c.size);
    copy.CreateDataSet();
    TDataSet& table = *edu->DataSet();
    for (table.First(); !table.Eof(); table.Next()) {
      copy.Append();
      for (const Col& c : cols)
        if (TField* f = table.FindField(c.name)) copy.FieldByName(c.name)->SetAsVariant(f->AsVariant());
      copy.Post();
    }
    // Merging comes before the blank rows are added, so the table rows count as unmodified and the
    // blank rows as insertions, the same state that loading from the tables leaves.
    copy.MergeChangeLog();
    for (int b = 0; b < blankRows; ++b) {
      copy.Append();
      if (TField* flag = copy.FindField(kBlankFlagField)) flag->SetAsInteger(kBlankRowFlag);
      copy.Post();
    }
    return copy.GetData();
  };
  const Col id{"A08__A0100", ftString, 10}, seq{"A08__SEQ", ftInteger, 0}, school{"A08__SCHOOL", ftString, 20},
      flag{kBlankFlagField, ftInteger, 0};
  std::string sizeTooLarge = PdStream(256, 1, 0, {{"基本情况", p0}});
  // One byte less at the end makes the stated packet size exactly one more than what remains.
  sizeTooLarge.resize(sizeTooLarge.size() - 1);
  std::string negativeSize = PdStream(256, 1, 0, {{"基本情况", ""}});
  // With an empty packet the stream ends in its four size bytes, so replacing the last four turns
  // the size from 0 into -1.
  negativeSize.replace(negativeSize.size() - 4, 4, std::string("\xFF\xFF\xFF\xFF", 4));
  const std::string copies = PdStream(256, 1, 0, {{"基本情况", p0}, {"学历", p1}, {"家庭", p2}});
  auto withWriter = [&](const std::string& name, const std::string& after) {
    TMemoryStream w;
    w.WriteI32(kDataStorerWriterMark);
    WriteStreamString(w, name);
    return copies + w.Bytes() + after;
  };
  std::string writerTooLong = withWriter("clerk", "");
  // The mark takes the first four bytes after the copies, so this is the low byte of the name's
  // length. It now says 9 while only the 5 bytes of "clerk" follow.
  writerTooLong[copies.size() + 4] = 9;
  // Two people in the master copy.
  TKXClientDataSet twoPeople;
  twoPeople.SetData(p0);
  if (!twoPeople.Active()) twoPeople.Open();
  twoPeople.Append();
  twoPeople.FieldByName("A01__A0100")->SetAsString("P2");
  twoPeople.Post();

  // One text covers all the cases where lengths and remaining bytes disagree: too little data, a
  // negative size, a missing copy, or bytes left over at the end.
  constexpr const char* kCut = "文件不完整（可能在写入或复制时被截断），或者已经损坏";
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;  // a part of the error's text
  };
  const Case cases[] = {
      {"version 257", PdStream(257, 1, 0, {{"基本情况", p0}, {"学历", p1}, {"家庭", p2}}), "文件不是表单数据文件"},
      {"the root's title differs", PdStream(256, 1, 0, {{"人员", p0}, {"学历", p1}, {"家庭", p2}}),
       "文件中第 1 项数据应是“基本情况”，文件中的名称与它不符"},
      {"the last title differs", PdStream(256, 1, 0, {{"基本情况", p0}, {"学历", p1}, {"家庭成员", p2}}),
       "文件中第 3 项数据应是“家庭”"},
      {"load mode 3", PdStream(256, 3, 0, {{"基本情况", p0}, {"学历", p1}, {"家庭", p2}}), "文件开头已经损坏"},
      {"a packet longer than the stream", sizeTooLarge, kCut},
      {"a negative packet size", negativeSize, kCut},
      {"a copy missing at the end", PdStream(256, 1, 0, {{"基本情况", p0}, {"学历", p1}}), kCut},
      {"a damaged packet", PdStream(256, 1, 0, {{"基本情况", p0}, {"学历", damagedPacket}, {"家庭", p2}}),
       "文件中“学历”的数据已经损坏"},
      {"a copy lacking a field of its node", PdStream(256, 1, 0, {{"基本情况", p0}, {"学历", schools({id, seq, flag})}, {"家庭", p2}}),
       "文件中“学历”缺少一项（数据库的设置可能已经更改）"},
      {"a field of another type", PdStream(256, 1, 0, {{"基本情况", p0}, {"学历", schools({id, {"A08__SEQ", ftString, 4}, school, flag})}, {"家庭", p2}}),
       "文件中“学历”有一项与数据库中的类型不同"},
      {"a field of another size", PdStream(256, 1, 0, {{"基本情况", p0}, {"学历", schools({id, seq, {"A08__SCHOOL", ftString, 8}, flag})}, {"家庭", p2}}),
       "文件中“学历”有一项与数据库中的长度不同"},
      {"a field its node lacks", PdStream(256, 1, 0, {{"基本情况", p0}, {"学历", schools({id, seq, school, {"A08__OLD", ftString, 4}, flag})}, {"家庭", p2}}),
       "文件中“学历”有一项数据库中已经没有"},
      {"the fields in another order", PdStream(256, 1, 0, {{"基本情况", p0}, {"学历", schools({seq, id, school, flag})}, {"家庭", p2}}),
       "文件中“学历”各项的顺序与数据库中的不同"},
      {"a detail copy without its flag field", PdStream(256, 1, 0, {{"基本情况", p0}, {"学历", schools({id, seq, school})}, {"家庭", p2}}),
       "文件中“学历”的新记录行已经损坏"},
      {"the flag field of another type", PdStream(256, 1, 0, {{"基本情况", p0}, {"学历", schools({id, seq, school, {kBlankFlagField, ftString, 4}}, 0)}, {"家庭", p2}}),
       "文件中“学历”的新记录行已经损坏"},
      {"no blank row", PdStream(256, 1, 0, {{"基本情况", p0}, {"学历", schools({id, seq, school, flag}, 0)}, {"家庭", p2}}),
       "文件中“学历”的新记录行已经损坏"},
      {"two blank rows", PdStream(256, 1, 0, {{"基本情况", p0}, {"学历", schools({id, seq, school, flag}, 2)}, {"家庭", p2}}),
       "文件中“学历”的新记录行已经损坏"},
      {"two people", PdStream(256, 1, 0, {{"基本情况", twoPeople.GetData()}, {"学历", p1}, {"家庭", p2}}),
       "文件中“基本情况”有不止一个人员的记录"},
      {"the stream ends in the description", good.substr(0, 9), kCut},
      {"a writer running past the end", writerTooLong, kCut},
      {"bytes after the writer", withWriter("clerk", "more"), kCut},
      {"bytes after the copies that are no writer", copies + "more", kCut},
  };
  // A change the failed loads must not undo.
  s.DataSets(2)->First();
  s.DataSets(2)->Delete();
  // Taken after the deletion, so a failed load that put back even one copy would show as a
  // difference in the bytes.
  const std::string before = Saved();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      Load(c.bytes);
      ADD_FAILURE() << "loaded";
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_EQ(Saved(), before);
    EXPECT_EQ(s.LoadMode(), 1);
    // All the streams tried here say "not modified" in their header. Were the header kept before
    // the rest had been checked, this would turn false.
    EXPECT_TRUE(s.Modified());
  }
}

TEST_F(StoreTree, APacketOfSizeZeroGivesAnEmptyCopyOfTheNodesLayout) {
  TDataStorer& s = Store();
  s.LoadFromDatabase();
  // The mode 2 and the modified mark come from the header, not from the empty packets. 学历 has no
  // rows in the stream, so its blank row is made by the load, while the blank row of 家庭 arrives
  // inside its packet.
  Load(PdStream(256, 2, 1, {{"基本情况", ""}, {"学历", ""}, {"家庭", s.DataSets(2)->GetData()}}));
  EXPECT_EQ(s.LoadMode(), 2);
  EXPECT_TRUE(s.Modified());
  EXPECT_TRUE(s.DataSets(0)->IsEmpty());
  EXPECT_EQ(s.DataSets(0)->FieldCount(), 3);
  EXPECT_EQ(Column(*s.DataSets(1), kBlankFlagField), (Rows{"100"}));
  EXPECT_EQ(Column(*s.DataSets(2), "A79__NAME"), (Rows{"张父", "-"}));
}

// A stream of an earlier version ends with its copies; one that names its writer ends with
// him.
TEST_F(StoreTree, AStreamEndsWithItsCopiesOrItsWriter) {
  TDataStorer& s = Store();
  s.LoadFromDatabase();
  const std::string saved = Saved();
  TMemoryStream writer;
  writer.WriteI32(kDataStorerWriterMark);
  WriteStreamString(writer, "");
  // The eight bytes are the mark -1 and a name length of 0, since nobody is logged in. Cutting
  // them off leaves a stream that ends with its copies.
  ASSERT_EQ(saved.substr(saved.size() - 8), writer.Bytes());
  // Deleting the row before each load makes the load visible: 张父 can be back only if the stream
  // was really taken.
  s.DataSets(2)->First();
  s.DataSets(2)->Delete();
  Load(saved.substr(0, saved.size() - 8));
  EXPECT_EQ(Column(*s.DataSets(2), "A79__NAME"), (Rows{"张父", "-"}));
  s.DataSets(2)->First();
  s.DataSets(2)->Delete();
  Load(saved);
  EXPECT_EQ(Column(*s.DataSets(2), "A79__NAME"), (Rows{"张父", "-"}));
}

TEST_F(StoreTree, TheStreamHasTheDocumentedLayout) {
  // Golden bytes of a small stream: one master field, one detail with one row.
  auto top = TClientDS::Create();
  top->SetNodeValues(Values("主", "M"), "K");
  auto m = NewTable({{"K", ftString, 4}});
  m->AppendRecord({"a"});
  top->SetDataSet(std::move(m));
  TClientDS* d = TClientDS::Create(*top);
  top->AddChild(d);
  d->SetNodeValues(Values("从", "D"), "K");
  auto dd = NewTable({{"K", ftString, 4}});
  dd->AppendRecord({"a"});
  d->SetDataSet(std::move(dd));
  // Declared outside the block so that the bytes outlive the store that wrote them. That store
  // must be gone before others bind to the same tree, because a node that already has a store
  // dataset keeps it.
  std::string bytes;
  {
    TDataStorer small;
    small.SetClientDS(top.get());
    small.LoadFromDatabase();
    TMemoryStream out;
    small.SaveToStream(out);
    bytes = out.Bytes();
    const std::string p0 = small.DataSets(0)->GetData(), p1 = small.DataSets(1)->GetData();
    // version 256, LoadMode 1, Modified 0, empty description
    std::string expected("\x00\x01\x01\x00\x00\x00\x00\x00", 8);
    // A title is an int32 byte count, low byte first, and then its text: one Chinese character is
    // 2 bytes, so the count is 2 and not 1.
    expected += std::string("\x02\x00\x00\x00\xD6\xF7", 6);  // "主" in GBK
    TMemoryStream size;
    size.WriteI32(static_cast<std::int32_t>(p0.size()));
    expected += size.Bytes() + p0;
    expected += std::string("\x02\x00\x00\x00\xB4\xD3", 6);  // "从" in GBK
    size.Clear();
    size.WriteI32(static_cast<std::int32_t>(p1.size()));
    expected += size.Bytes() + p1;
    // the writer: nobody is logged in on the tree's supplier
    expected += std::string("\xFF\xFF\xFF\xFF\x00\x00\x00\x00", 8);
    EXPECT_EQ(bytes, expected);
    // The packets are the binary packet: the detail holds its row, then the blank row
    // as an insertion.
    TPacket packet = ReadPacket(p1);
    ASSERT_EQ(packet.rows.size(), 2u);
    EXPECT_EQ(packet.fields.back().name, kBlankFlagField);
    EXPECT_EQ(packet.rows[0].state, rsUnmodified);
    EXPECT_EQ(packet.rows[1].state, rsInserted);
    // The values follow the field order, K and then the flag, so index 1 is the flag of the blank
    // row.
    EXPECT_EQ(packet.rows[1].values[1].AsInteger(), 100);
  }
  // The same bytes as a literal: a change of the packet writer shows here
  // (docs/formats/pd-file.md describes them).
  std::string hex;
  // Going through unsigned char keeps bytes of 0x80 and above positive, so each gives exactly two
  // digits; a signed one would be widened to a negative int and print as eight.
  for (unsigned char c : bytes) hex += Format("%.2x", {static_cast<int>(c)});
  EXPECT_EQ(hex,
            "000101000000000002000000D6F73B00000044504B54010000000100000001000000000000000000000001004B0104000000"
            "00000000000000000000000000FFFFFFFF000100000061A86964BB02000000B4D36700000044504B5401000000020000000200"
            "0000010000000000000001004B01040000000000000000000000000000000B005156464C41474649454C4403000000000000"
            "0000000000000000000000FFFFFFFF02010000006104FFFFFFFF01640000000100000073D9F35CFFFFFFFF00000000");

  // The header read without a tree: the writer is named after the copies; a stream of an
  // earlier version ends with its copies and names nobody. Anything else after the copies
  // is damage, which both readers refuse.
  const std::string copies = bytes.substr(0, bytes.size() - 8);
  auto writerPart = [](const std::string& name) {
    TMemoryStream s;
    s.WriteI32(kDataStorerWriterMark);
    WriteStreamString(s, name);
    return s.Bytes();
  };
  // The part for "clerk" is 13 bytes: 4 for the mark, 4 for the length and 5 for the name. Cut to
  // 9 it keeps one letter of the five announced. The refused case with other bytes starts with a
  // count of 5, which is not the mark.
  struct Case {
    const char* what;
    std::string stream;
    bool hasWriter;
    std::string writer;
    bool refused = false;
  } cases[] = {
      {"named", copies + writerPart("clerk"), true, "clerk"},
      {"named in Chinese", copies + writerPart("人事干事"), true, "人事干事"},
      {"named nobody", bytes, true, ""},
      {"an earlier version", copies, false, ""},
      {"other bytes after the copies", copies + std::string("\x05\x00\x00\x00xy", 6), false, "", true},
      {"a writer cut short", copies + writerPart("clerk").substr(0, 9), false, "", true},
      {"bytes after the writer", copies + writerPart("clerk") + "x", false, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TDataStorer store;
    store.SetClientDS(top.get());
    // Each reader moves the position of its stream, so both get one of their own over the same
    // bytes.
    TMemoryStream in(c.stream), again(c.stream);
    if (c.refused) {
      EXPECT_THROW(ReadDataStorerHeader(in), EDataStorerError);
      EXPECT_THROW(store.LoadFromStream(again), EDataStorerError);
      continue;
    }
    const TDataStorerHeader h = ReadDataStorerHeader(in);
    EXPECT_EQ(h.LoadMode, 1);
    EXPECT_FALSE(h.Modified);
    EXPECT_EQ(h.HasWriter, c.hasWriter);
    EXPECT_EQ(h.Writer, c.writer);
    // The store reads every one of them, and keeps the writer named.
    store.LoadFromStream(again);
    EXPECT_EQ(store.Writer(), c.writer);
  }
}

// The destination has the fields in another order and lacks one of them, so matching by position
// would put numbers into the text field. Both sides also have a read-only field, to show that this
// does not stop the writing.
TEST_F(StoreTree, CopyRecordsMatchesFieldsByNameAndKeepsTheSourcesPosition) {
  auto source = NewTable({{"A", ftString, 5}, {"ONLY_IN_SOURCE", ftInteger, 0}, {"B", ftInteger, 0}});
  for (int i = 1; i <= 3; ++i) source->AppendRecord({"r" + std::to_string(i), i, i * 10});
  source->FieldByName("B")->SetReadOnly(true);
  auto dest = NewTable({{"B", ftInteger, 0}, {"A", ftString, 5}});
  dest->FieldByName("A")->SetReadOnly(true);
  source->SetRecNo(2);
  CopyRecords(*source, *dest, 1);
  EXPECT_EQ(source->RecNo(), 2);
  EXPECT_EQ(Column(*dest, "A"), (Rows{"r2"}));
  EXPECT_FALSE(dest->FieldByName("A")->ReadOnly());  // takes the source field's ReadOnly
  EXPECT_TRUE(dest->FieldByName("B")->ReadOnly());
  // The first copy made B read-only in the destination, as it is in the source. This second copy
  // must still be able to write it.
  CopyRecords(*source, *dest, -1);
  EXPECT_EQ(Column(*dest, "B"), (Rows{"20", "10", "20", "30"}));
  EXPECT_EQ(source->RecNo(), 2);
  CopyRecords(*source, *dest, 0);
  CopyRecords(*source, *dest, 5);  // stops at the end
  // The rows are r2 from the first call, r1 to r3 from the copy of everything, none for the count
  // of 0, and r2 and r3 from the last call, which starts at record 2 and finds only two records.
  EXPECT_EQ(Column(*dest, "A"), (Rows{"r2", "r1", "r2", "r3", "r2", "r3"}));
}

TEST_F(StoreTree, ACopyRecordsErrorCancelsThePendingRow) {
  auto source = NewTable({{"A", ftString, 20}});
  source->AppendRecord({"12"});
  source->AppendRecord({"not a number"});
  auto dest = NewTable({{"A", ftInteger, 0}});
  // "12" converts to an integer and is posted before the second record is tried, so it stays. Only
  // the row that was being filled when the conversion failed is dropped.
  EXPECT_THROW(CopyRecords(*source, *dest, -1), Exception);
  EXPECT_EQ(dest->State(), dsBrowse);
  EXPECT_EQ(Column(*dest, "A"), (Rows{"12"}));
}

// Random edits of a detail copy against a plain list: typing into the blank row, editing
// and deleting rows, pending edits posted by PostAll, the copy saved and read back.
TEST_F(StoreTree, RandomEditsKeepTheRowsAndTheBlankRowLikeAPlainList) {
  std::mt19937 rng(163);
  for (int run = 0; run < 20; ++run) {
    store.reset();
    TDataStorer& s = Store();
    s.LoadFromDatabase();
    TDataSet& ds = *s.DataSets(1);
    // The list holds the real rows without the blank one, so entry i is record i + 1 and the blank
    // row is record n + 1. Edits and deletions pick i below n and so never touch the blank row.
    Rows model = {"北京大学", "清华大学"};
    bool modified = false;
    int appended = 0, expectedAppends = 0;
    s.OnBlankRowAppended = [&](TDataStorer&, TDataSet&) { ++appended; };
    for (int step = 0; step < 40; ++step) {
      const std::string value = "v" + std::to_string(run) + "_" + std::to_string(step);
      const int op = static_cast<int>(rng() % 5);
      const int n = static_cast<int>(model.size());
      SCOPED_TRACE("run " + std::to_string(run) + " step " + std::to_string(step) + " op " + std::to_string(op));
      // With no real rows left the step becomes typing, whatever was drawn; the other branches
      // would take a remainder by zero.
      if (op == 0 || n == 0) {  // type into the blank row
        ds.Last();
        ds.Edit();
        ds.FieldByName("A08__SCHOOL")->SetAsString(value);
        ds.Post();
        model.push_back(value);
        modified = true;
        ++expectedAppends;
        EXPECT_EQ(ds.RecNo(), static_cast<int>(model.size()));
      } else if (op == 1) {  // edit a row
        const int i = static_cast<int>(rng() % static_cast<unsigned>(n));
        ds.SetRecNo(i + 1);
        ds.Edit();
        ds.FieldByName("A08__SCHOOL")->SetAsString(value);
        ds.Post();
        model[static_cast<std::size_t>(i)] = value;
        modified = true;
      } else if (op == 2) {  // delete a row
        const int i = static_cast<int>(rng() % static_cast<unsigned>(n));
        ds.SetRecNo(i + 1);
        ds.Delete();
        model.erase(model.begin() + i);
        modified = true;
      } else if (op == 3) {  // an edit left pending, posted by PostAll
        const int i = static_cast<int>(rng() % static_cast<unsigned>(n));
        ds.SetRecNo(i + 1);
        ds.Edit();
        ds.FieldByName("A08__SCHOOL")->SetAsString(value);
        s.PostAll();
        model[static_cast<std::size_t>(i)] = value;
        modified = true;
      } else {  // saved and read back
        // A round trip must change nothing the model knows. Modified comes back as it was saved,
        // and the load must not report an appended blank row, or the count compared below would
        // run ahead.
        Load(Saved());
      }
      Rows expected = model;
      expected.push_back("-");
      ASSERT_EQ(Column(ds, "A08__SCHOOL"), expected);
      Rows flags(model.size(), "-");
      flags.push_back("100");
      ASSERT_EQ(Column(ds, kBlankFlagField), flags);
      ASSERT_EQ(s.Modified(), modified);
      ASSERT_EQ(appended, expectedAppends);
    }
  }
}

TEST_F(StoreTree, DamagedStreamsNeverCrashAndNeverChangeTheStore) {
  TDataStorer& s = Store();
  s.LoadFromDatabase();
  s.DataSets(1)->Last();
  s.DataSets(1)->Edit();
  s.DataSets(1)->FieldByName("A08__SCHOOL")->SetAsString("南京大学");
  s.DataSets(1)->Post();
  const std::string good = Saved();
  std::mt19937 rng(20261214);
  int loaded = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string bytes = good;
    switch (round % 4) {
      case 0:  // flip a few bytes
        // The value mixed in is between 1 and 255, so a single flip really alters its byte. The
        // bound is drawn again at each turn of the loop, so the number of flips varies.
        for (int k = 0; k < 1 + static_cast<int>(rng() % 4); ++k) bytes[rng() % bytes.size()] ^= static_cast<char>(1 + rng() % 255);
        break;
      case 1:  // cut
        bytes.resize(rng() % bytes.size());
        break;
      case 2:  // a size or count byte set to an extreme
        bytes[rng() % 64] = static_cast<char>(rng() % 2 ? 0xFF : 0x7F);
        break;
      default:  // bytes inserted
        bytes.insert(rng() % bytes.size(), std::string(1 + rng() % 8, static_cast<char>(rng())));
        break;
    }
    // Some changed streams can still be valid; a cut of exactly the last eight bytes, for
    // instance, leaves the form without a writer. After such a load the good bytes are read back,
    // so that the next refused stream is again compared with the same state.
    try {
      Load(bytes);
      ++loaded;
      Load(good);
    } catch (const Exception&) {
      ASSERT_EQ(Saved(), good) << "round " << round;
    }
  }
  // Only guards against a run in which nothing was refused and the comparison above was therefore
  // never made; the exact number of accepted streams does not matter.
  EXPECT_LT(loaded, 3000);
}

}  // namespace
