// Dataset maps and the import of received records, over the tree fixture's personnel
// database (A01 people, A05 education under them, A06 under A05, A07 salaries) with a
// received tree of in-memory tables standing for the tables of a package.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "data/dbtree_test_fixture.h"
#include "db/clientdataset.h"
#include "exchange/import.h"
#include "exchange/import_test_util.h"
#include "exchange/receive_test_util.h"
#include "exchange/maps.h"

namespace {

using tree_test::TreeFolder;
using namespace import_test;

TEST(MapNode, PairsKeepTheirPlaceAndKeysTranslateOnlyWhenAllArePaired) {
  TMapNode m("S", "T");
  m.AddPair("S__K2", "T__K2");
  m.AddPair("S__X", "T__X");
  m.AddPair("S__K1", "T__K1");
  m.AddPair("S__X", "T__Y");  // replaced in place
  EXPECT_EQ(m.SourceFields, (std::vector<std::string>{"S__K2", "S__X", "S__K1"}));
  EXPECT_EQ(m.TargetFields, (std::vector<std::string>{"T__K2", "T__Y", "T__K1"}));
  // The result follows the key list, not the pairs: T__K1 stands third among the pairs, yet its
  // source is named first. One unpaired name such as T__Z empties the whole result, and t__k1
  // fails because case counts.
  struct Case {
    const char* keys;
    const char* expected;
  } cases[] = {{"T__K1;T__K2", "S__K1;S__K2"}, {"T__K1", "S__K1"}, {"T__K1;T__Z", ""}, {"", ""}, {"t__k1", ""}};
  for (const auto& c : cases) EXPECT_EQ(m.TargetKeysToSource(c.keys), c.expected) << c.keys;
  // Removal closes the gap, so S__K1 moves from 2 to 1 and the pair added again lands at 2, not at
  // its old place 1.
  m.RemovePair("S__X");
  m.AddPair("S__X", "T__X");
  EXPECT_EQ(m.IndexOfSource("S__X"), 2);
  EXPECT_EQ(m.IndexOfTarget("T__X"), 2);
  EXPECT_EQ(m.IndexOfSource("s__x"), -1);
}

// Two received datasets may go into one local dataset, so X is allowed twice and the search by
// target gives the first. A source alias identifies its map and may occur once.
TEST(MapNode, ShortNamesAndDuplicateSourceAliases) {
  EXPECT_EQ(ShortFieldName("A01__A0101"), "A0101");
  EXPECT_EQ(ShortFieldName("A__B__C"), "B__C");
  EXPECT_EQ(ShortFieldName("NAME"), "NAME");
  TMDMaps maps;
  maps.Add("A", "X");
  maps.Add("B", "X");
  EXPECT_EQ(maps.FindByTarget("X"), 0);
  EXPECT_EQ(maps.FindBySource("B"), 1);
  EXPECT_EQ(maps.FindBySource("C"), -1);
  try {
    maps.Add("A", "Y");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "已经存在名称为A的数据库");
  }
}

// B__NAME and B__CNT match by short name although size or integer width differs, B__X1 matches by
// its label alone, and B__LONE finds no partner.
TEST(PairFieldsTest, ShortNameOrDisplayNameWithACompatibleType) {
  ReceivedTree from, to;
  TClientDS* s = from.Add(nullptr, "R", "B",
                          {{"B__NAME", ftString, 20},
                           {"B__CNT", ftSmallint},
                           {"B__BORN", ftString, 10},
                           {"B__X1", ftString, 10, "籍贯"},
                           {"B__LONE", ftFloat}},
                          {});
  TClientDS* t = to.Add(nullptr, "L", "A",
                        {{"A__NAME", ftString, 30, "姓名"},
                         {"A__CNT", ftInteger},
                         {"A__BORN", ftDate},
                         {"A__P1", ftString, 10, "籍贯"},
                         {"A__P2", ftString, 10, "籍贯"}},
                        {}, false);
  t->DataSet()->FieldByName("A__NAME")->SetDisplayWidth(33);
  t->DataSet()->FieldByName("A__NAME")->SetOrigin("A.NAME");
  TMapNode m("R", "L");
  PairFields(m, *s, *t);
  // SAAA pairs with nothing; a text never with a date; the first of two equal labels wins.
  EXPECT_EQ(m.SourceFields, (std::vector<std::string>{"B__NAME", "B__CNT", "B__X1"}));
  EXPECT_EQ(m.TargetFields, (std::vector<std::string>{"A__NAME", "A__CNT", "A__P1"}));
  EXPECT_EQ(s->DataSet()->FieldByName("B__NAME")->DisplayWidth(), 33);
  EXPECT_EQ(s->DataSet()->FieldByName("B__NAME")->Origin(), "A.NAME");
}

// Below the roots only the alias links a received node to a local one: X stands for table A07, but
// that table name gets it no map.
TEST_F(Import, AutomaticMapsFollowTheAliasPaths) {
  TClientDS* r = received.Add(nullptr, "人员", "A01", kA01, {});
  received.Add(r, "A05", "A05", kA05, {});
  received.Add(r, "X", "A07", {{"A07__A0100", ftString, 20}}, {});
  BuildAutomaticMaps(maps, *received.Root(), *db->Root());
  // The roots map whatever their aliases; "X" has no local node of its alias.
  EXPECT_EQ(MapLines(maps), (std::vector<std::string>{
                                "人员>A01: A01__A0100>A01__A0100 A01__A0101>A01__A0101 A01__AGE>A01__AGE "
                                "A01__A0130>A01__A0130",
                                "A05>A05: A05__A0100>A05__A0100 A05__SEQ>A05__SEQ A05__SCHOOL>A05__SCHOOL"}));
  TMDMaps given;
  given.Add("A05", "A05");
  // The window is not asked for, so Run answers True; the one map given keeps the automatic ones
  // from being built.
  EXPECT_TRUE(mapping.Run(*received.Root(), *db, false, given));
  EXPECT_EQ(given.Count(), 1);  // maps already made are kept
}

// An existing key has only its paired fields changed: P1 takes the new name but keeps 1 in
// A01__A0107, a column the package does not have. P2, P3 and P1's education record 2 were not
// received and stay.
TEST_F(Import, TypeOneOverwritesEqualKeysAppendsNewOnesAndKeepsTheRest) {
  ReceiveP1AndP9();
  Run(1);
  EXPECT_EQ(Rows("A01", {"A01__A0100", "A01__A0101", "A01__AGE", "A01__A0107"}),
            (std::vector<std::string>{"P1|张三丰|40|1|", "P2|李四|30|2|", "P3|王五|50|1|", "P9|新人|30|-|"}));
  EXPECT_EQ(Rows("A05", {"A05__A0100", "A05__SEQ", "A05__SCHOOL"}),
            (std::vector<std::string>{"P1|1|北京大学（本部）|", "P1|2|清华大学|", "P1|3|复旦大学|", "P9|1|南开大学|"}));
  EXPECT_FALSE(db->Root()->Filtered());
  EXPECT_TRUE(ui.conflicts.empty());
}

// Uses the same package as the type 1 test, so the results compare directly. P2 and P3 keep their
// A01__A0107 because replacing touches only records whose keys were received.
TEST_F(Import, TypeThreeReplacesSoUnmappedFieldsBecomeEmpty) {
  ReceiveP1AndP9();
  Run(3);
  // P1's sex is not in the package: the replaced record has none.
  EXPECT_EQ(Rows("A01", {"A01__A0100", "A01__A0101", "A01__A0107"}),
            (std::vector<std::string>{"P1|张三丰|-|", "P2|李四|2|", "P3|王五|1|", "P9|新人|-|"}));
}

TEST_F(Import, ModesSkipAndAskAndAMapWithoutAllKeysReceivesNothing) {
  ReceiveP1AndP9();
  BuildAutomaticMaps(maps, *received.Root(), *db->Root());
  maps.Items(0).ReceiveMode = 1;  // A01 skipped
  maps.Items(1).ReceiveMode = 2;  // A05 asked, without its SEQ pair
  // A05__SEQ is a key field of A05. Without its pair a received record cannot be matched to a
  // local one, so the map is left out with a note, and the run still ends normally.
  maps.Items(1).RemovePair("A05__SEQ");
  params.Maps = &maps;
  params.TempRoot = received.Root();
  const auto a01 = Rows("A01", {"A01__A0100", "A01__A0101", "A01__AGE"});
  const auto a05 = Rows("A05", {"A05__A0100", "A05__SEQ", "A05__SCHOOL"});
  ImportMappedData(params, *db, mapping, ui);
  EXPECT_EQ(Rows("A01", {"A01__A0100", "A01__A0101", "A01__AGE"}), a01);
  EXPECT_EQ(Rows("A05", {"A05__A0100", "A05__SEQ", "A05__SCHOOL"}), a05);
  ASSERT_EQ(params.Notes.size(), 1u);
  EXPECT_EQ(params.Notes[0], "“A05”的主键字段A05__SEQ没有对应的报送字段，该库的报送记录没有接收");
}

// Record 1 differs and is asked about in both passes. Record 4 is new in the first pass and is
// added without a question; in the second it exists and is equal, so one conflict is expected
// again.
TEST_F(Import, AskingSettlesEachDifferingRecordAsTheUserChooses) {
  struct Case {
    TConflictAction answer;
    const char* school1;
  } cases[] = {{TConflictAction::Overwrite, "北京大学（本部）"}, {TConflictAction::Skip, "北京大学"}};
  for (const auto& c : cases) {
    // The Overwrite pass leaves its text in record 1. Without putting the old school back, the
    // Skip pass would find no difference and ask nothing.
    auto ds = Sup().OpenTable("A05", false, "", "");
    ds->Open();
    ASSERT_TRUE(ds->Locate("A05__A0100;A05__SEQ", Variant::FromArray({Variant("P1"), Variant(1)}), 0));
    ds->Edit();
    ds->FieldByName("A05__SCHOOL")->SetAsString("北京大学");
    ds->Post();
    ds.reset();
    ReceivedTree tree;
    TClientDS* r = tree.Add(nullptr, "A01", "A01", kA01, {{"P1", "张三", 40, "U1"}});
    // Record 2 equals the local one: no question for it.
    tree.Add(r, "A05", "A05", kA05, {{"P1", 1, "北京大学（本部）"}, {"P1", 2, "清华大学"}, {"P1", 4, "新"}});
    TMDMaps m;
    BuildAutomaticMaps(m, *tree.Root(), *db->Root());
    m.Items(0).ReceiveMode = 1;
    m.Items(1).ReceiveMode = 2;
    ui.conflicts.clear();
    ui.answers = {c.answer};
    TRootDBImportParams p;
    p.Maps = &m;
    p.TempRoot = tree.Root();
    ImportMappedData(p, *db, mapping, ui);
    EXPECT_EQ(ui.conflicts, (std::vector<std::string>{"A05 数据冲突处理: A05__SCHOOL"}));
    const auto rows = Rows("A05", {"A05__A0100", "A05__SEQ", "A05__SCHOOL"});
    EXPECT_EQ(rows, (std::vector<std::string>{std::string("P1|1|") + c.school1 + "|", "P1|2|清华大学|", "P1|4|新|"}));
  }
}

// Add does not give the record a new key, so P1 with number 1 collides with the local record and
// the run ends in an exception.
TEST_F(Import, AddingAReceivedRecordWithAnExistingKeyIsRefusedByTheKey) {
  TClientDS* r = received.Add(nullptr, "A01", "A01", kA01, {{"P1", "张三", 40, "U1"}});
  received.Add(r, "A05", "A05", kA05, {{"P1", 1, "别的大学"}});
  BuildAutomaticMaps(maps, *received.Root(), *db->Root());
  maps.Items(0).ReceiveMode = 1;
  maps.Items(1).ReceiveMode = 2;
  ui.answers = {TConflictAction::Add};
  params.Maps = &maps;
  params.TempRoot = received.Root();
  try {
    ImportMappedData(params, *db, mapping, ui);
    // This records the failure without leaving the test, so the filter check at the end still
    // runs.
    ADD_FAILURE() << "imported";
  } catch (const std::exception& e) {
    // Said in Chinese, naming the table, without the engine's English.
    EXPECT_EQ(std::string(e.what()), "数据表“A05”中已有主键值相同的记录，报送记录不能加入");
  }
  EXPECT_FALSE(db->Root()->Filtered());
}

TEST_F(Import, WithoutAKeyPairEveryRecordIsAppendedOnce) {
  TClientDS* r = received.Add(nullptr, "A01", "A01", kA01, {{"P1", "张三", 40, "U1"}});
  received.Add(r, "A07", "A07", {{"A07__A0100", ftString, 20}, {"A07__SEQ", ftInteger}, {"A07__SAL", ftInteger}},
               {{"P1", 7, 70}, {"P1", 9, 90}});
  // A07 described without key fields: nothing is matched, every received row is new.
  for (TKXFieldInfo& f : Dict().InfoByName("A07").GetFieldInfos().Items) f.IsPKField = 0;
  BuildAutomaticMaps(maps, *received.Root(), *db->Root());
  maps.Items(0).ReceiveMode = 1;
  params.Maps = &maps;
  params.TempRoot = received.Root();
  ImportMappedData(params, *db, mapping, ui);
  // The seven rows include the two received ones once each; appending them twice would give nine.
  EXPECT_EQ(Rows("A07", {"A07__A0100", "A07__SEQ", "A07__SAL"}).size(), 7u);
}

TEST_F(Import, TwoMapsOntoOneTableRunOnceEach) {
  TClientDS* r = received.Add(nullptr, "A01", "A01", kA01, {{"P1", "张三", 40, "U1"}});
  received.Add(r, "A05", "A05", kA05, {{"P1", 5, "甲"}});
  received.Add(r, "A05B", "A05", kA05, {{"P1", 6, "乙"}});
  BuildAutomaticMaps(maps, *received.Root(), *db->Root());
  // No local node has the alias A05B, so the automatic maps pass it over and its map is made by
  // hand.
  TMapNode& second = maps.Add("A05B", "A05");
  PairFields(second, *received.Root()->FindByAlias("A05B"), *db->Root()->FindByAlias("A05"));
  std::vector<std::string> runs;
  params.OnBeforeDataSet = [&](TRootDBImportParams&, TMapNode& m, TDataSet* s, TDataSet* t) {
    EXPECT_NE(s, nullptr);
    EXPECT_NE(t, nullptr);
    runs.push_back(m.SourceAlias);
  };
  params.Maps = &maps;
  params.TempRoot = received.Root();
  ImportMappedData(params, *db, mapping, ui);
  // Running all maps of A05 again for its second map would list A05 and A05B twice; looking up
  // only the first map by target would lose A05B.
  EXPECT_EQ(runs, (std::vector<std::string>{"A01", "A05", "A05B"}));
}

TEST_F(Import, ReferencedTablesComeFirstAndACycleKeepsMapOrder) {
  // A05 refers to A01, and A01 to B01. In the first case B01 is not pending, so it does not hold
  // A01 back. In the third, A05 waits for A01 and A01 for B01, while A07 waits for nothing and
  // stays ahead of B01.
  struct Case {
    std::vector<std::string> pending, ordered;
  } cases[] = {
      {{"A05", "A01"}, {"A01", "A05"}},
      {{"A01", "B01"}, {"B01", "A01"}},
      {{"A05", "A07", "B01", "A01"}, {"A07", "B01", "A01", "A05"}},
  };
  for (auto& c : cases) {
    std::vector<std::string> ordered;
    OrderByReferences(c.pending, ordered, Dict());
    EXPECT_EQ(ordered, c.ordered);
    EXPECT_TRUE(c.pending.empty());
  }
  // A table referring to itself: nothing can go first.
  TKXReferInfo self;
  self.ReferTable = "A07";
  self.FieldNames = "A07__SEQ";
  // The reference is added after the loop because the third case needs A07 without it.
  Dict().InfoByName("A07").GetReferInfos().Refers.push_back(self);
  std::vector<std::string> pending{"A01", "A07"}, ordered;
  OrderByReferences(pending, ordered, Dict());
  // A01 could be placed, but one table that cannot go empties the whole result, so no partial
  // order is handed back.
  EXPECT_TRUE(ordered.empty());
}

// Run does not go through the mapping dialog, so the refusal has to come from the import itself.
TEST_F(Import, AResendIsRefusedWhereTheWorkIsDoneUnlessBySupervisor) {
  ReceiveP1AndP9();
  const auto a01 = Rows("A01", {"A01__A0100", "A01__A0101"});
  db.reset();
  Start("clerk", "Pw1");
  db = OpenTree();
  try {
    Run(2);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), import_text::ResendNeedsSupervisor);
  }
  EXPECT_EQ(Rows("A01", {"A01__A0100", "A01__A0101"}), a01);
}

TEST_F(Import, AResendNeedsAServerThatDeletesByCondition) {
  ReceiveP1AndP9();
  BuildAutomaticMaps(maps, *received.Root(), *db->Root());
  params.Maps = &maps;
  params.TempRoot = received.Root();
  // With ShowMapping set, the receive type comes from the dialog's item, where 1 means re-send,
  // and not from ReceiveType, where 1 means add. Confirm is still off, so no question precedes the
  // exception.
  params.ShowMapping = true;
  mapping.ReceiveTypeItem = 1;
  try {
    ImportMappedData(params, *db, mapping, ui);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), import_text::ConditionNotQuick);
  }
  // Declined when asked: the receive goes on as an addition, after saying so.
  params.Confirm = true;
  // A No to the update question ends the run without an exception and before the re-send question
  // is reached.
  ui.yes = false;
  ImportMappedData(params, *db, mapping, ui);
  EXPECT_EQ(ui.asked, (std::vector<std::string>{import_text::ConfirmUpdate}));
  ui.asked.clear();
  ui.yes = true;
  ui.answers.clear();
  // Only the OK/Cancel answer changes: the inherited Yes passes the update question, then Cancel
  // turns the re-send down. Message writes to asked too, which puts the third text into the
  // expected list.
  struct DeclineResend : ScriptedUI {
    bool AskOkCancel(const std::string& text, const std::string&) override {
      asked.push_back(text);
      return false;
    }
  } decline;
  ImportMappedData(params, *db, mapping, decline);
  EXPECT_EQ(decline.asked, (std::vector<std::string>{import_text::ConfirmUpdate, import_text::ConfirmResend,
                                                     import_text::ResendFailed}));
  // The three local people and the new P9: nobody was deleted and the addition still ran.
  EXPECT_EQ(Rows("A01", {"A01__A0100"}).size(), 4u);
}

TEST_F(Import, AFailureRestoresTheRootFilter) {
  db->Root()->SetFilter("A01__A0100 = 'P1'");
  db->Root()->SetFiltered(true);
  ReceiveP1AndP9();
  BuildAutomaticMaps(maps, *received.Root(), *db->Root());
  // A05__SCHOOL is paired already, so this replaces its target with a field A05 lacks, and the
  // import fails after it has started.
  maps.Items(1).AddPair("A05__SCHOOL", "A05__NOSUCH");
  params.Maps = &maps;
  params.TempRoot = received.Root();
  std::vector<std::string> seen;
  params.OnImportStart = [&](TRootDBImportParams&) { seen.push_back("start"); };
  params.OnImportDone = [&](TRootDBImportParams&) { seen.push_back("done"); };
  EXPECT_THROW(ImportMappedData(params, *db, mapping, ui), std::exception);
  // The done notification is kept for an import that ran through; a failed one gives only the
  // start.
  EXPECT_EQ(seen, (std::vector<std::string>{"start"}));
  EXPECT_TRUE(db->Root()->Filtered());
  EXPECT_EQ(db->Root()->GetFilter(), "A01__A0100 = 'P1'");
}

}  // namespace
