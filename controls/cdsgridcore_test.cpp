// What the grid over a node decides without a window: the menu's state, column kinds,
// status text, conditions built from values, walks over records, filters with their
// assistors, showing only selected rows, carry-over settings and index definitions.
#include "controls/cdsgridcore.h"

#include <gtest/gtest.h>

#include <set>

#include "base/exception.h"
#include "controls/ui/sampletree_fixture.h"
#include "data/carryinfo.h"
#include "data/dictionary.h"
#include "data/supplier.h"
#include "data/supplierrequests.h"
#include "db/field.h"
#include "expr/exprassist.h"

namespace {

using namespace cdsgrid;

// Gathers just the names marked Visible, leaving Enabled and Checked out. The sorted set lets a
// test compare the whole menu at once, whatever order the items have.
std::set<std::string> Shown(const std::map<std::string, TMenuItemState>& s) {
  std::set<std::string> out;
  for (const auto& [name, st] : s)
    if (st.Visible) out.insert(name);
  return out;
}

// One set of facts is changed step by step, so each block inherits what the earlier ones left in
// f. A switch that would hide other items, such as ColumnLocked or CornerAllowed, is put back
// before the next check.
TEST(GridMenu, OptionsAndFactsDecideWhatShowsAndWhatIsEnabled) {
  TMenuFacts f;
  f.Bound = f.DataSetOpen = true;
  f.FromTitle = true;
  f.ColumnHasField = true;
  // Every option, a node without parent, layouts or fixed filters: those items stay hidden.
  auto s = MenuStates(AllOptions(), f);
  // Their option bits are set, but HasParent is false and the three counts are 0 here, which is
  // enough to hide them. Indexing the map with an unknown name would add a hidden entry, so this
  // loop alone does not prove that the names exist.
  for (const char* n : {"MLinkMaster", "MEditDataSet", "mPublicFixedFilter", "mLocalFixedFilter"})
    EXPECT_FALSE(s[n].Visible) << n;
  for (const char* n : {"MLock", "mColumnWidth", "MView", "MDefFldIdx", "MFil", "mCustomLocalFilter", "MSimplePrint"})
    EXPECT_TRUE(s[n].Visible) << n;
  // Closes that gap: exactly four names of the menu list may be absent from the visible ones.
  EXPECT_EQ(Shown(s).size(), MenuItemNames().size() - 4);

  // Each option hides its item.
  struct Case {
    TGridOption bit;
    const char* item;
  } cases[] = {{goSel, "MSel"},         {goFil, "MFil"},           {goLock, "MLock"},
               {goColumnWidth, "mColumnWidth"}, {goSetDesc, "MSetDesc"}, {goImportExcel, "MImportEccel"},
               {goDelSel, "MDelSel"},   {goCustomLocalFilter, "mCustomLocalFilter"}};
  for (const Case& c : cases) {
    // Each case starts again from the full set, so only the one cleared bit can explain the hidden
    // item.
    TClientDSGridOptions o = AllOptions();
    o.reset(c.bit);
    EXPECT_FALSE(MenuStates(o, f)[c.item].Visible) << c.item;
  }

  // A locked column offers no width; the corner's veto leaves only the column's items.
  f.ColumnLocked = true;
  EXPECT_FALSE(MenuStates(AllOptions(), f)["mColumnWidth"].Visible);
  EXPECT_EQ(LockCaption(true), "取消锁定");
  f.ColumnLocked = false;
  f.CornerAllowed = false;
  // Compared as a whole set, so an item that appears or disappears fails too. MSel and MFil drop
  // out under the veto, while items such as MSelExpr and MNoFilter keep their Visible flag: a flag
  // here does not follow from the others being hidden.
  EXPECT_EQ(Shown(MenuStates(AllOptions(), f)),
            (std::set<std::string>{"MLock", "mColumnWidth", "MSelExpr", "MClrSel", "MShowSel", "MExprFilter",
                                   "MNoFilter", "mCustomLocalFilter", "MDelSel", "MModSel", "MAutoNum", "MCreateIndex",
                                   "MSetIndex", "MSetDesc", "MExportExcel", "MImportEccel"}));
  f.CornerAllowed = true;
  // From the corner button the column's items never show.
  f.FromTitle = false;
  EXPECT_FALSE(MenuStates(AllOptions(), f)["MLock"].Visible);

  // Enabling.
  f.HasParent = true;
  f.Linked = true;
  s = MenuStates(AllOptions(), f);
  EXPECT_TRUE(s["MLinkMaster"].Visible);
  EXPECT_TRUE(s["MLinkMaster"].Checked);
  // Deleting needs a narrowed view: with neither Filtered nor ShowSelectedOnly set, the item stays
  // disabled. The next three are off because there is no filter to cancel, SelectedCount is 0 and
  // FindReady is false.
  EXPECT_FALSE(s["MDelSel"].Enabled);  // unfiltered, all rows shown
  EXPECT_FALSE(s["MNoFilter"].Enabled);
  EXPECT_FALSE(s["MShowSel"].Enabled);
  EXPECT_FALSE(s["MFNext"].Enabled);
  // SelectedCount is still 0, so ShowSelectedOnly by itself enables MDelSel. The same fact blocks
  // MSelExpr.
  f.ShowSelectedOnly = true;
  s = MenuStates(AllOptions(), f);
  EXPECT_TRUE(s["MDelSel"].Enabled);
  EXPECT_TRUE(s["MShowSel"].Checked);
  EXPECT_FALSE(s["MSelExpr"].Enabled);
  f.ShowSelectedOnly = false;
  f.Filtered = true;
  f.SelectedCount = 2;
  // ReadOnly outweighs the filter: Filtered would allow the batch items, yet MDelSel and MModSel
  // are disabled. MReValidEmpty remains enabled.
  f.ReadOnly = true;
  s = MenuStates(AllOptions(), f);
  EXPECT_TRUE(s["MNoFilter"].Enabled);
  EXPECT_TRUE(s["MClrSel"].Enabled);
  EXPECT_FALSE(s["MDelSel"].Enabled);
  EXPECT_FALSE(s["MModSel"].Enabled);
  EXPECT_TRUE(s["MReValidEmpty"].Enabled);
}

TEST(GridText, StatusAndConditionsFromValues) {
  EXPECT_EQ(StatusText(true, 5, 0), "显示 5");
  EXPECT_EQ(StatusText(true, 2, 2), "显示 2/选中 2");
  EXPECT_EQ(StatusText(false, 5, 2), " - ");

  // The null cases use both Variant::Null() and a default Variant, and both give the 空字段 form. The
  // first case holds a quote, which must be doubled or the constant would end after the O.
  struct Case {
    TColumnCondition c;
    const char* text;
  } cases[] = {
      {{"A79__A7904", evtString, Variant("O'Neil")}, "(A79__A7904 = 'O''Neil')"},
      {{"A79__A7904", evtString, Variant::Null()}, "空字段(A79__A7904)"},
      {{"A79__A7911", evtString, Variant()}, "空字段(A79__A7911)"},
      {{"A15__A1521", evtInteger, Variant(2021)}, "(A15__A1521 = 2021)"},
      {{"X", evtFloat, Variant(2.5)}, "(X = 2.5)"},
      {{"X", evtLogical, Variant(false)}, "(X = .F.)"},
      {{"A79__A7907", evtDate, Variant::FromDateTime(EncodeDate(1958, 4, 20))}, "(A79__A7907 = #1958-04-20)"},
  };
  for (const Case& c : cases) EXPECT_EQ(ColumnConditionText(c.c), c.text);
  EXPECT_EQ(ColumnConditionsText({cases[0].c, cases[1].c}), "(A79__A7904 = 'O''Neil') .AND. 空字段(A79__A7904)");
  try {
    // The value is not null on purpose: a null one is answered with 空字段, and this case has to get
    // as far as the choice by type.
    ColumnConditionText({"X", evtNone, Variant(1)});
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "无效字段类型");
  }
}

TEST(GridText, IndexNamesAndCheckColumns) {
  // The multi-byte character disappears whole, while the digit and the underscore stay.
  EXPECT_EQ(IndexNameInput("ab名c1_"), "ABC1_");
  // One field names the index whatever was typed.
  EXPECT_EQ(MakeIndexInfo({"A79__A7904"}, "OTHER", false, false).IndexName, "A79__A7904");
  // The typed name loses its outer blanks, the fields are joined with semicolons in the order
  // given, and the two flags are combined by OR.
  const TKXIndexInfo two = MakeIndexInfo({"A79__A7904", "A79__A7907"}, " BYNAME ", true, true);
  EXPECT_EQ(two.IndexName, "BYNAME");
  EXPECT_EQ(two.IndexFields, "A79__A7904;A79__A7907");
  EXPECT_EQ(two.Options, kIxUnique | kIxDescending);
  // Twenty-six letters are cut after the twentieth, T, without an error.
  EXPECT_EQ(MakeIndexInfo({"A", "B"}, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", false, false).IndexName, "ABCDEFGHIJKLMNOPQRST");
  // Each entry breaks one rule only. A name of blanks counts as missing, a leading digit makes a
  // name invalid, and 200 + 60 characters exceed 255 even before a separator is counted.
  struct Bad {
    std::vector<std::string> fields;
    const char* name;
    const char* message;
  } bad[] = {{{"A", "B"}, "  ", "请输入索引名称"},
             {{}, "X", "请选择索引字段"},
             {{"A", "B"}, "1X", "请输入正确的索引名称"},
             {{std::string(200, 'F'), std::string(60, 'G')}, "X", "索引字段太多，字段名称总长度不能超过255个字符"}};
  for (const Bad& b : bad) {
    try {
      MakeIndexInfo(b.fields, b.name, false, false);
      ADD_FAILURE() << b.message;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), b.message);
    }
  }
  EXPECT_EQ(ParseChecksCol("0, 2"), ParseChecksCol("0,2"));
  EXPECT_EQ(ParseChecksCol("0,2"), (std::vector<int>{0, 2}));
  // CR and LF together separate once and leave no empty number between them. The x is skipped
  // instead of separating, so 3x4 reads as 34.
  EXPECT_EQ(ParseChecksCol("1\r\n3x4 5"), (std::vector<int>{1, 34, 5}));
  EXPECT_TRUE(ParseChecksCol("abc").empty());
}

TEST(GridColumns, KindsFromTheDictionaryTypes) {
  // Pairs of dictionary type and editor kind. An empty optional never equals a number, so a type
  // without a kind fails the comparison.
  const std::pair<int, int> map[] = {{5, 9}, {9, 7}, {11, 8}, {16, 2}, {17, 4}, {18, 3}, {28, 5}};
  for (auto [type, kind] : map) EXPECT_EQ(ShowKindOfFieldType(type), kind) << type;
  // This tests whether the optional holds a value, so even a returned kind of 0 would fail here.
  for (int type : {1, 2, 3, 6, 10, 15}) EXPECT_FALSE(ShowKindOfFieldType(type)) << type;
}

// A user interface of the assistors that answers from a list (nullopt: cancel).
class Answers : public TExprAssistorUI {
 public:
  std::vector<std::optional<std::string>> answers;
  int asked = 0;
  // Answers are used up from the front. A nullopt is not removed, so it cancels later questions as
  // well until the test sets a new list; an empty list also cancels. The question is counted
  // before that check, so cancelled ones are included in asked.
  bool Next(std::string& v) {
    ++asked;
    if (answers.empty() || !answers.front()) return false;
    v = *answers.front();
    answers.erase(answers.begin());
    return true;
  }
  bool PickCode(const std::string&, const std::string&, std::string& code) override { return Next(code); }
  bool InputValue(const std::string&, const std::string&, std::string& v) override { return Next(v); }
  bool InputWithHistory(const std::string&, const std::string&, std::string& v) override { return Next(v); }
  bool PickDate(const std::string&, TDateTime&) override { return false; }
};

class GridSample : public sample_test::SampleTree {
 protected:
  // An ASSERT cannot be used in a function that returns a value, so an unknown alias is reported
  // by name and the pointer is returned all the same.
  TClientDS* Node(const char* alias) {
    TClientDS* n = db.Root()->FindByAlias(alias);
    EXPECT_NE(n, nullptr) << alias;
    return n;
  }
};

TEST_F(GridSample, ColumnKindsOfTheSampleTables) {
  struct Case {
    const char* field;
    int kind;
    const char* referTable;
  } cases[] = {{"A79__A7911", 1, ""}, {"A79__A7907", 7, ""}, {"A79__A7904", 0, ""}, {"A79__A0100", 6, "A01"}};
  for (const Case& c : cases) {
    // 99 is none of the expected kinds, so it shows whether the function wrote the result. A plain
    // field must turn it into 0, and the unknown field below must leave it at 99.
    std::uint8_t kind = 99;
    std::string table, field;
    ASSERT_TRUE(ColumnShowKind(DataSetInfoList(), "A79", c.field, kind, table, field)) << c.field;
    EXPECT_EQ(kind, c.kind) << c.field;
    EXPECT_EQ(table, c.referTable) << c.field;
  }
  std::uint8_t kind = 99;
  std::string table, field;
  EXPECT_FALSE(ColumnShowKind(DataSetInfoList(), "A79", "A79__NOPE", kind, table, field));
  EXPECT_EQ(kind, 99);
}

TEST_F(GridSample, FindingWalksInStepsAndStopsOnTheMatchOrAtTheEnd) {
  TClientDS* rewards = Node("奖惩情况");
  TDataSet& ds = *rewards->GetDataSet();
  TClientDSExpression cond(rewards);
  cond.SetText("A14__A1401='嘉奖'");
  // Calculates against the record the cursor is on, so the walk has to move the same dataset that
  // the expression's node uses.
  auto test = [&] {
    TExprValueNode v;
    cond.Calculate(v);
    return v.Logical;
  };
  DSTreeFirst(rewards);
  int advanced = 0;
  // Record 1 fails the test and is passed, record 2 matches. The match itself is not counted,
  // hence advanced is 1 with the cursor on record 2.
  EXPECT_EQ(WalkRecords(ds, kRecordsPerStep, test, nullptr, true, advanced), TWalkResult::Found);
  EXPECT_EQ(ds.RecNo(), 2);
  EXPECT_EQ(advanced, 1);
  // Find next from the last record reaches the end.
  ds.Next();
  EXPECT_EQ(WalkRecords(ds, kRecordsPerStep, test, nullptr, true, advanced), TWalkResult::End);
  EXPECT_EQ(ds.RecNo(), 2);

  // A step passes at most its limit; selecting goes on past matches.
  TClientDS* years = Node("年度考核");
  TDataSet& y = *years->GetDataSet();
  TClientDSExpression c2(years);
  c2.SetText("A15__A1517='2'");
  std::vector<int> matched;
  DSTreeFirst(years);
  auto t2 = [&] {
    TExprValueNode v;
    c2.Calculate(v);
    return v.Logical;
  };
  // The limit of 2 covers records 1 and 2 and leaves the cursor on 3. The second call goes on from
  // there through 3, 4 and 5, and advanced starts anew with each call, giving 3 and not 5. The
  // callback runs with the cursor still on the match, so RecNo is the matching record.
  EXPECT_EQ(WalkRecords(y, 2, t2, [&] { matched.push_back(y.RecNo()); }, false, advanced), TWalkResult::Running);
  EXPECT_EQ(advanced, 2);
  EXPECT_EQ(WalkRecords(y, 30, t2, [&] { matched.push_back(y.RecNo()); }, false, advanced), TWalkResult::End);
  EXPECT_EQ(advanced, 3);
  EXPECT_EQ(matched, (std::vector<int>{2, 3, 5}));
}

TEST_F(GridSample, ConditionsFromValuesFilterTheRowsTheyDescribe) {
  TDataSet& ds = *family->GetDataSet();
  ds.Last();  // 李子轩, no political status
  const std::string empty = FieldValueCondition(*ds.FieldByName("A79__A7911"));
  EXPECT_EQ(empty, "空字段(A79__A7911)");
  EXPECT_EQ(Matches(family, empty), 1);
  ds.First();
  const std::string born = FieldValueCondition(*ds.FieldByName("A79__A7907"));
  EXPECT_EQ(born, "(A79__A7907 = #1958-04-20)");
  EXPECT_EQ(Matches(family, born), 1);
  // Code 13 alone fits two rows of this table, so a result of 1 shows that the second condition is
  // applied as well.
  EXPECT_EQ(Matches(family, ColumnConditionsText({{"A79__A7911", evtString, Variant("13")},
                                                  {"A79__A7904", evtString, Variant("陈静")}})),
            1);
}

TEST_F(GridSample, FixedFiltersAskTheirAssistorsAndACancelChangesNothing) {
  TDataSet& ds = *family->GetDataSet();
  Answers ui;
  // No assist text: applied at once.
  ASSERT_TRUE(ApplyFixedFilter(*family, {"党员", "A79__A7911='01'"}, ui));
  EXPECT_EQ(ui.asked, 0);
  EXPECT_TRUE(family->Filtered());
  EXPECT_EQ(ds.RecordCount(), 1);
  // The assisted constant takes the answer and keeps its assist text.
  ui.answers = {std::string("13")};
  // The answer 13 replaces the constant 01 before the filter is applied. The filter text is
  // written anew from the expression, which is why its spacing differs from the text passed in.
  ASSERT_TRUE(ApplyFixedFilter(*family, {"面貌", "A79__A7911='01'?文本输入-政治面貌代码-?"}, ui));
  const std::string regenerated = "A79__A7911  = '13'?文本输入-政治面貌代码-?";
  EXPECT_EQ(family->GetFilter(), regenerated);
  EXPECT_EQ(ds.RecordCount(), 2);
  // A cancel leaves the filter.
  ui.answers = {std::nullopt};
  EXPECT_FALSE(ApplyFixedFilter(*family, {"面貌", "A79__A7904='x'?文本输入-姓名-?"}, ui));
  EXPECT_EQ(family->GetFilter(), regenerated);
  EXPECT_EQ(ds.RecordCount(), 2);

  // The user's own filters: checked, lines joined, names may repeat.
  AddMyFilter(*family, "老人", "A79__A7907 <\r\n#1970-01-01");
  AddMyFilter(*family, "老人", "A79__A7901='51'");
  TClientDSViewInfo& view = family->GetViewInfo();
  ASSERT_EQ(view.GetLocalFilterCount(), 2);
  TFixedFilter f;
  view.GetLocalFilter(0, f);
  EXPECT_EQ(f.FilterName, "老人");
  EXPECT_EQ(f.Expression, "A79__A7907 < #1970-01-01");
  // The first text is a valid expression but gives a string; the second is logical but has no
  // name. Neither may be stored, so the count is still 2 afterwards.
  for (auto [name, text, message] : {std::tuple{"x", "A79__A7904", "过滤器表达式结果必须为逻辑型"},
                                     std::tuple{"", "1=1", "请给出过滤器名字"}}) {
    try {
      AddMyFilter(*family, name, text);
      ADD_FAILURE() << message;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
  EXPECT_EQ(view.GetLocalFilterCount(), 2);
}

TEST_F(GridSample, OnlyTheSelectedRowsShowAndTheFilterComesBack) {
  TDataSet& ds = *family->GetDataSet();
  family->SetFilter("A79__A7900 >= 2");
  family->SetFiltered(true);
  ASSERT_EQ(ds.RecordCount(), 3);
  EXPECT_EQ(KeyFieldsOf(ds), "A79__A0100;A79__A7900");
  // Rows 1 (outside the filter) and 3 are selected.
  std::vector<Variant> keys;
  // A key is an array with its values in the order of KeyFieldsOf, here the person's number and
  // then the row number.
  for (int no : {1, 3}) keys.push_back(Variant::FromArray({Variant("0001"), Variant(no)}));
  // The node keeps this function and keys is captured by reference, so keys must live as long as
  // the selection is shown.
  auto isSelected = [&](const Variant& v) {
    for (const Variant& k : keys)
      if (VariantsEqual(k, v)) return true;
    return false;
  };
  SetShowSelectedOnly(*family, true, isSelected);
  EXPECT_TRUE(family->ShowSelectedOnly());
  EXPECT_FALSE(family->Filtered());
  // Row 1 lies outside the filter and still shows: the selection takes the place of the filter
  // instead of narrowing it, which would leave one row.
  EXPECT_EQ(ds.RecordCount(), 2);
  // This test accepts nothing, so the rows would drop to 0 if the call replaced the function
  // already in use.
  SetShowSelectedOnly(*family, true, [](const Variant&) { return false; });  // the same state: nothing
  EXPECT_EQ(ds.RecordCount(), 2);
  SetShowSelectedOnly(*family, false);
  EXPECT_FALSE(family->ShowSelectedOnly());
  EXPECT_TRUE(family->Filtered());
  EXPECT_EQ(family->GetFilter(), "A79__A7900 >= 2");
  EXPECT_EQ(ds.RecordCount(), 3);

  // A filter cancelled while the selection shows: the selection keeps showing, and
  // switching off brings back no filter.
  SetShowSelectedOnly(*family, true, isSelected);
  family->SetFiltered(true);  // a filter set meanwhile
  // Must drop the filter remembered at switching on as well as the one set meanwhile. Otherwise
  // switching off would bring back the condition >= 2 and show 3 rows in place of 4.
  CancelFilterShowingSelected(*family);
  EXPECT_EQ(ds.RecordCount(), 2);
  SetShowSelectedOnly(*family, false);
  EXPECT_FALSE(family->Filtered());
  EXPECT_EQ(ds.RecordCount(), 4);
  // Switched on without a selection test, nothing shows (and nothing fails).
  SetShowSelectedOnly(*family, true);
  EXPECT_EQ(ds.RecordCount(), 0);
  SetShowSelectedOnly(*family, false);
  EXPECT_EQ(ds.RecordCount(), 4);
}

TEST_F(GridSample, CarrySettingsForEveryUserNeedTheSupervisor) {
  TDataSet& ds = *family->GetDataSet();
  TBaseSupplyer& supplier = GetSupplyer();
  TRecordCarryInfo* info = supplier.GetCarryInfo(ds);
  ASSERT_NE(info, nullptr);
  std::vector<TCarryRow> rows = CarryRowsOf(ds, *info);
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[1].DisplayName, "序号");
  EXPECT_TRUE(rows[1].Increment);  // counts up in the sample
  // Row 5 is valid and comes before the bad step in row 6. That it is still not carried after the
  // exception shows that the steps are checked before any row is written to the settings.
  rows[5].Carried = true;
  rows[5].Step = "";
  rows[6].Step = "x";
  EXPECT_THROW(ApplyCarryRows(*info, rows), Exception);
  EXPECT_FALSE(info->IsCarried("A79__A7911"));  // nothing changed by the refusal
  rows[6].Step = "3";
  ApplyCarryRows(*info, rows);
  EXPECT_TRUE(info->IsCarried("A79__A7911"));
  EXPECT_EQ(info->GetStep("A79__A7911"), 0);
  EXPECT_EQ(info->GetStep("A79__A7914"), 3);

  SaveCarryForAll(supplier, ds, "A79");
  // Reads the table's row again through the supplier and loads it into a fresh object, so the
  // check rests on what was stored and not on info in memory.
  auto row = supplier.OpenSystemData(rqTableByName, "A79", "");
  ASSERT_TRUE(row && !row->IsEmpty());
  TRecordCarryInfo stored;
  TMemoryStream stream(static_cast<TBlobField*>(row->FieldByName("CarryInfo"))->AsBytes());
  stored.LoadFromStream(stream);
  EXPECT_TRUE(stored.IsCarried("A79__A7911"));
}

// Takes the plain folder fixture because the test starts the supplier itself, under an ordinary
// user's login.
class ClerkSample : public sample_test::SampleFolder {};

TEST_F(ClerkSample, AnOrdinaryUserCannotChangeTheCarrySettingsOfEveryUser) {
  StartSupplier("clerk", "Clerk2026");
  TBaseSupplyer& supplier = GetSupplyer();
  auto before = supplier.OpenSystemData(rqTableByName, "A79", "");
  // Copies the bytes before the attempt, to compare them with a row read anew after it. The
  // exception alone would not show that nothing had been written.
  const std::string bytes = static_cast<TBlobField*>(before->FieldByName("CarryInfo"))->AsBytes();
  auto table = supplier.OpenTable("A79", false, "", "");
  table->Open();
  try {
    SaveCarryForAll(supplier, *table, "A79");
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "超级用户使用的功能，一般用户不能使用");
  }
  auto after = supplier.OpenSystemData(rqTableByName, "A79", "");
  EXPECT_EQ(static_cast<TBlobField*>(after->FieldByName("CarryInfo"))->AsBytes(), bytes);
}

}  // namespace
