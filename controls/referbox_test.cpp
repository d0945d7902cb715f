/*
 * Checks the reference box model, first its plain helper functions and then the whole model over
 * two small tables. The fixture describes districts and addresses in the dictionary, fills in five
 * districts and opens one address row, which the tests edit and then cancel. The model is driven
 * as a box would drive it: set the public fields, call Rebuild, then read the items or write a
 * choice back. The expected lists follow from the five rows added in SetUp.
 */
#include <gtest/gtest.h>

#include "base/textcodec.h"
#include "controls/fieldedit.h"
#include "controls/referbox.h"
#include "data/dicttest_fixture.h"
#include "db/clientdataset.h"

namespace {

using dict_test::S;
using dict_test::WriteTable;

TEST(ReferPrefixes, FromTheReferringAndIndexFields) {
  // The third case spells the data field in lower case to show that the match ignores case. The
  // last has an index shorter than the data position, which leaves a trailing ';' and no target
  // field.
  struct Case {
    const char* referring;
    const char* data;
    const char* index;
    int pos;
    const char* local;
    const char* refer;
    const char* target;
  } cases[] = {
      {"T__P;T__C;T__D", "T__P", "R__P;R__C;R__D", 0, "T__P", "R__P", "R__P"},
      {"T__P;T__C;T__D", "T__C", "R__P;R__C;R__D", 1, "T__P;T__C", "R__P;R__C", "R__C"},
      {"T__P;T__C;T__D", "t__d", "R__P;R__C;R__D", 2, "T__P;T__C;T__D", "R__P;R__C;R__D", "R__D"},
      {"T__P;T__C", "T__X", "R__P;R__C", -1, "", "", ""},
      {"T__P;T__C", "T__C", "R__P", 1, "T__P;T__C", "R__P;", ""},
  };
  for (const auto& c : cases) {
    const TReferPrefixes p = ComputeReferPrefixes(c.referring, c.data, c.index);
    EXPECT_EQ(p.DataPos, c.pos) << c.data;
    if (p.DataPos < 0) continue;
    EXPECT_EQ(p.LocalPrefix, c.local) << c.data;
    EXPECT_EQ(p.ReferPrefix, c.refer) << c.data;
    EXPECT_EQ(p.TargetField, c.target) << c.data;
  }
}

// Covers the difference between empty and null on the outside, null elements inside arrays, and a
// number that equals its text.
TEST(ReferPrefixes, MasterValuesCompare) {
  const Variant a = Variant::FromArray({"11", Variant::Null()});
  EXPECT_TRUE(SameMasterValues(Variant(), Variant()));
  EXPECT_FALSE(SameMasterValues(Variant(), Variant::Null()));
  EXPECT_TRUE(SameMasterValues(Variant::Null(), Variant::Null()));
  EXPECT_TRUE(SameMasterValues(a, Variant::FromArray({"11", Variant::Null()})));
  EXPECT_FALSE(SameMasterValues(a, Variant::FromArray({"11", "01"})));
  EXPECT_FALSE(SameMasterValues(Variant("11"), Variant("31")));
  EXPECT_TRUE(SameMasterValues(Variant(11), Variant("11")));
}

// A three-field reference: an address (province; city; district) refers to a table of
// districts keyed by the same three fields.
class ReferCascade : public dict_test::DictFolder {
 protected:
  void ExtraDescriptions() override {
    AddTable("QX", "区县");
    AddFields("QX", {{"QX__P", "省", "A", 2, true, true},
                     {"QX__C", "市", "A", 2, true, true},
                     {"QX__D", "区", "A", 3, true, true},
                     {"QX__NAME", "名称", "A", 20}});
    AddTable("ADDR", "地址");
    AddFields("ADDR", {{"ADDR__ID", "编号", "A", 4, true, true},
                       {"ADDR__P", "省", "A", 2},
                       {"ADDR__C", "市", "A", 2},
                       {"ADDR__D", "区", "A", 3}});
    // The tests must pass exactly these three referring fields, since the reference is looked up
    // by the whole list.
    AddRefer("ADDR", "QX", "ADDR__P;ADDR__C;ADDR__D", "R", "QX__P;QX__C;QX__D", "QX__NAME");
    WriteTable(UserFile("QX"), {S("QX__P", 2), S("QX__C", 2), S("QX__D", 3), S("QX__NAME", 20)});
    WriteTable(UserFile("ADDR"), {S("ADDR__ID", 4), S("ADDR__P", 2), S("ADDR__C", 2), S("ADDR__D", 3)});
  }

  void SetUp() override {
    DictFolder::SetUp();
    auto qx = Sup().OpenTable("QX", false, "", "");
    qx->Open();
    // District codes repeat between cities and city codes between provinces, so a row is
    // identified by all three fields together. City 01 has two districts in each province, which
    // gives the repeated values that the list must drop.
    qx->AppendRecord({"11", "01", "001", "东城"});
    qx->AppendRecord({"11", "01", "002", "西城"});
    qx->AppendRecord({"11", "02", "001", "密云"});
    qx->AppendRecord({"31", "01", "001", "黄浦"});
    qx->AppendRecord({"31", "01", "002", "黄浦"});
    addr = Sup().OpenTable("ADDR", false, "", "");
    addr->Open();
    addr->AppendRecord({"1", "11", "01", "001"});
    addr->First();
  }
  void TearDown() override {
    // A failed ASSERT leaves its test early, perhaps with the row still in edit state, so the edit
    // is cancelled before closing.
    if (addr->State() != dsBrowse) addr->Cancel();
    addr->Close();
    addr.reset();
    DictFolder::TearDown();
  }

  std::string Items(const TReferBoxModel& m) {
    std::string out;
    // The brackets make the blank first item visible as "[]".
    for (const auto& i : m.Items()) out += "[" + i + "]";
    return out;
  }
  TField& F(const char* name) { return *addr->FieldByName(name); }
  std::unique_ptr<TDataSet> addr;
};

TEST_F(ReferCascade, TheListFollowsTheEarlierFields) {
  TReferBoxModel city;
  city.ReferFieldNames = "ADDR__P;ADDR__C;ADDR__D";
  city.ReferMeanExprStr = "QX__C+QX__NAME";
  city.Rebuild(&F("ADDR__C"));
  ASSERT_TRUE(city.Built());
  EXPECT_EQ(city.Prefixes().DataPos, 1);
  EXPECT_EQ(city.Prefixes().TargetField, "QX__C");
  // Only the cities of province 11, each value once.
  EXPECT_EQ(Items(city), "[][01东城][02密云]");
  // Item 0 is the blank one, so city 01 is item 1.
  EXPECT_EQ(city.DisplayIndex(), 1);
  EXPECT_FALSE(city.Refill());  // same province: nothing to do
  addr->Edit();
  F("ADDR__P").SetAsString("31");
  // The province went from 11 to 31, so the remembered master value no longer matches.
  EXPECT_TRUE(city.Refill());
  EXPECT_EQ(Items(city), "[][01黄浦]");
  EXPECT_EQ(city.DisplayIndex(), 1);
  F("ADDR__C").SetAsString("09");
  // The province is still 31, so the list stays, and it holds no city 09.
  EXPECT_EQ(city.DisplayIndex(), -1);
  addr->Cancel();

  TReferBoxModel province;
  province.ReferFieldNames = "ADDR__P;ADDR__C;ADDR__D";
  province.ReferMeanExprStr = "QX__P";
  province.Sorted = true;
  province.Rebuild(&F("ADDR__P"));
  // Five rows give two provinces, each listed once.
  EXPECT_EQ(Items(province), "[][11][31]");
}

TEST_F(ReferCascade, TheReferencedTableIsADetailOfTheEditedRow) {
  // Walks all rows the dataset shows at the moment, and so tells which master range is in force.
  auto provinces = [](TDataSet& ds) {
    std::string out;
    for (ds.First(); !ds.Eof(); ds.Next()) out += ds.FieldByName("QX__P")->AsString() + " ";
    return out;
  };
  TDataSource source;
  source.SetDataSet(addr.get());
  TReferBoxModel city;
  city.MasterSource = &source;
  city.ReferFieldNames = "ADDR__P;ADDR__C;ADDR__D";
  city.ReferMeanExprStr = "QX__NAME";
  city.Rebuild(&F("ADDR__C"));
  auto* detail = dynamic_cast<TKXCustomClientDataSet*>(&city.Referenced());
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->MasterSource(), &source);
  EXPECT_EQ(detail->MasterFields(), "ADDR__P");
  // Province 11 has three districts: 01/001, 01/002 and 02/001.
  EXPECT_EQ(provinces(city.Referenced()), "11 11 11 ");
  // The range follows the edited row at once, before any refill.
  addr->Edit();
  F("ADDR__P").SetAsString("31");
  EXPECT_EQ(provinces(city.Referenced()), "31 31 ");
  F("ADDR__P").Clear();
  // No district has a null province, so the range is empty and the refill below leaves the blank
  // item alone.
  EXPECT_EQ(provinces(city.Referenced()), "");
  EXPECT_TRUE(city.Refill());
  EXPECT_EQ(Items(city), "[]");
  addr->Cancel();
  // The first referring field has no master: every row.
  TReferBoxModel province;
  province.ReferFieldNames = "ADDR__P;ADDR__C;ADDR__D";
  province.ReferMeanExprStr = "QX__P";
  province.Rebuild(&F("ADDR__P"));
  EXPECT_EQ(provinces(province.Referenced()), "11 11 11 31 31 ");
  // With the data field first, OpenReferenced returns before it links a master source.
  EXPECT_EQ(dynamic_cast<TKXCustomClientDataSet&>(province.Referenced()).MasterSource(), nullptr);
}

TEST_F(ReferCascade, WritingBackCompletesTheLaterFields) {
  TReferBoxModel city;
  city.ReferFieldNames = "ADDR__P;ADDR__C;ADDR__D";
  city.ReferMeanExprStr = "QX__NAME";
  city.Rebuild(&F("ADDR__C"));
  addr->Edit();
  // The full row exists: the later fields stay.
  city.WriteBack(1);
  // Item 1 is city 01, and 11/01/001 is a row of the table.
  EXPECT_EQ(F("ADDR__C").AsString(), "01");
  EXPECT_EQ(F("ADDR__D").AsString(), "001");
  // Found by the prefix only: the district comes from the first row of that city.
  F("ADDR__D").SetAsString("999");
  // Item 2 is city 02. There is no 11/02/999, so the first row of 11/02 gives district 001.
  city.WriteBack(2);
  EXPECT_EQ(F("ADDR__C").AsString(), "02");
  EXPECT_EQ(F("ADDR__D").AsString(), "001");
  // The blank item clears the field and every later one.
  city.WriteBack(0);
  // With a null city neither the full search nor the prefix search finds a row, so the city and
  // the district are cleared while the province before them stays.
  EXPECT_TRUE(F("ADDR__C").IsNull());
  EXPECT_TRUE(F("ADDR__D").IsNull());
  EXPECT_EQ(F("ADDR__P").AsString(), "11");
  addr->Cancel();
}

TEST_F(ReferCascade, ErrorsOfTheReference) {
  TReferBoxModel box;
  // These two fields are the start of the defined reference, but a partial list does not match it.
  box.ReferFieldNames = "ADDR__P;ADDR__C";
  box.ReferMeanExprStr = "QX__NAME";
  EXPECT_EQ(dict_test::MessageOf([&] { box.Rebuild(&F("ADDR__C")); }),
            "地址 库中没有参与字段为 ADDR__P;ADDR__C 的引用定义");
  box.ReferFieldNames = "ADDR__P;ADDR__C;ADDR__D";
  // The reference is found this time, and the unfinished expression fails when the list is filled.
  // The model can therefore still open its table for the next check.
  box.ReferMeanExprStr = "QX__NAME +";
  EXPECT_NE(dict_test::MessageOf([&] { box.Rebuild(&F("ADDR__C")); }), "");
  std::vector<std::string> items;
  std::vector<Variant> values;
  EXPECT_EQ(dict_test::MessageOf([&] {
              FillReferList(box.Referenced(), true, items, true, "QX__NOPE", "QX__NAME", values);
            }),
            "关联字段未找到");
  // An empty text builds nothing.
  box.ReferMeanExprStr.clear();
  // Rebuild resets the built state before it looks at the texts, so the earlier build does not
  // linger.
  box.Rebuild(&F("ADDR__C"));
  EXPECT_FALSE(box.Built());
}

TEST_F(ReferCascade, SortedListsKeepValuesWithTheirItems) {
  auto& qx = *Sup().OpenTable("QX", false, "", "").release();
  std::unique_ptr<TDataSet> owner(&qx);
  qx.Open();
  std::vector<std::string> items;
  std::vector<Variant> values;
  // Repeats are kept here: the blank item and five rows make six items, and 001 occurs three times
  // among the values.
  FillReferList(qx, true, items, false, "QX__D", "QX__NAME", values, true);
  ASSERT_EQ(items.size(), values.size());
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[0], "");
  for (std::size_t i = 1; i < items.size(); ++i) {
    EXPECT_LE(gbk::Compare(items[i - 1], items[i]), 0);
    // Looks for a row that has both this value and this text; a value that had drifted from its
    // item could miss.
    qx.Locate("QX__D;QX__NAME", Variant::FromArray({values[i], items[i]}), 0);
    EXPECT_EQ(qx.FieldByName("QX__NAME")->AsString(), items[i]);
  }
  qx.Close();
}

}  // namespace
