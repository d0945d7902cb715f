/*
 * Exercises the table engine end to end: tables are defined, created, filled and reopened in
 * temporary directories, and the results are checked as field values, record order, exact error
 * texts or raw file bytes. Most dataset tests start from a fixture that already holds an open,
 * empty person table; the others build their own tables to test definitions, locking,
 * master-detail links and storage. The shared helpers append records, list names in the current
 * order and turn an exception into its text. Tests of locking and of abrupt process ends fork a
 * child, because the state they need belongs to a whole process. A table must be closed or
 * destroyed before another object or process reopens it, unless the clash itself is under test.
 */
#include "minitable/minitable.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <functional>

#include "base/fileenv.h"
#include "base/testdialogs.h"
#include "minitable/mterrors.h"
#include "minitable/mtmappedfile.h"
#include "minitable/mttest_util.h"

using namespace mttest;

namespace {

// The table a submission package carries: a leading AutoInc "SAAA" and one primary index.
void DefinePersonTable(TMiniTable& t, const std::string& path) {
  // Creates the files but leaves the table closed, so callers still have to call Open before
  // adding records.
  t.SetTableName(path);
  t.FieldDefs().Add("SAAA", ftAutoInc);
  t.FieldDefs().Add("XM", ftString, 20);
  t.FieldDefs().Add("NL", ftInteger);
  t.FieldDefs().Add("GZ", ftCurrency);
  t.FieldDefs().Add("CSRQ", ftDate);
  t.FieldDefs().Add("DJSJ", ftDateTime);
  t.FieldDefs().Add("DY", ftBoolean);
  t.FieldDefs().Add("JL", ftMemo);
  t.FieldDefs().Add("BZ", ftString, 30);
  // The first index is the one selected by an empty index name later on: its own name is not kept,
  // and a reopened table reports it as "".
  t.IndexDefs().Add("PrimaryIndex", "SAAA", ixPrimary | ixUnique);
  t.IndexDefs().Add("ByAge", "NL;XM", 0);
  t.IndexDefs().Add("ByNameDesc", "XM", ixDescending);
  t.CreateTable();
}

// One row for AddPeople: name goes to XM, age to NL and note to BZ. An empty note ends up as null.
struct Person {
  std::string name;
  int age;
  std::string note;
};

// Needs an open, writable table. SAAA is left alone because the table numbers it itself. If a step
// raises, the record may still be pending, and the caller has to Cancel it before going on.
void AddPeople(TMiniTable& t, const std::vector<Person>& people) {
  for (const auto& p : people) {
    t.Append();
    t.FieldByName("XM")->SetAsString(p.name);
    t.FieldByName("NL")->SetAsInteger(p.age);
    t.FieldByName("BZ")->SetAsString(p.note);
    t.Post();
  }
}

// Walks the records under whatever index, range and filter are in force, so the result shows both
// order and selection. The cursor is left at Eof, and a caller that needs a current record must
// move it again.
std::vector<std::string> Names(TMiniTable& t) {
  std::vector<std::string> out;
  t.First();
  while (!t.Eof()) {
    out.push_back(t.FieldByName("XM")->AsString());
    t.Next();
  }
  return out;
}

// An empty result means nothing was raised, which lets one comparison cover success and failure.
// Only exceptions derived from std::exception are caught; others pass through to the test.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Member order matters: t is declared after dir, so it is destroyed first, while the directory its
// files live in still exists.
class MiniTableDataSet : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.File("PERSON.mti");
    DefinePersonTable(t, path);
    t.Open();
  }
  TempDir dir;
  std::string path;
  TMiniTable t{DefaultFileEnv()};
};

}  // namespace

TEST_F(MiniTableDataSet, WriteCloseAndReadBackReadOnly) {
  // An empty table has no current record, so the record number is -1; with records it counts from
  // 1.
  EXPECT_EQ(t.RecNo(), -1);
  EXPECT_EQ(t.RecordCount(), 0);
  t.First();
  EXPECT_TRUE(t.Eof());
  t.Append();
  t.FieldByName("XM")->SetAsString("张三");
  t.FieldByName("NL")->SetAsInteger(41);
  t.FieldByName("GZ")->SetAsFloat(1234.5);
  t.FieldByName("CSRQ")->SetAsDateTime(EncodeDate(1983, 5, 17));
  t.FieldByName("DJSJ")->SetAsDateTime(EncodeDateTime(2024, 1, 2, 3, 4, 5, 0));
  t.FieldByName("DY")->SetAsBoolean(true);
  t.FieldByName("JL")->SetAsString("简历第一行\r\n第二行");
  t.FieldByName("BZ")->SetAsString("");
  t.Post();
  AddPeople(t, {{"李四", 30, "x"}});
  // The AutoInc field cannot be set by hand. The two records posted here get the keys 0 and 1,
  // which the reopened table confirms below.
  EXPECT_TRUE(t.FieldByName("SAAA")->ReadOnly());
  // Closing first means everything r reads below has come from the files and not from what t holds
  // in memory.
  t.Close();

  TMiniTable r{DefaultFileEnv()};
  // The name differs in case from PERSON.mti on purpose: the open must find the file all the same.
  r.SetTableName(dir.File("person.MTI"));
  r.SetReadOnly(true);
  r.Open();
  EXPECT_FALSE(r.CanModify());
  EXPECT_EQ(r.RecordCount(), 2);
  r.First();
  EXPECT_EQ(r.FieldByName("SAAA")->AsInteger(), 0);
  EXPECT_EQ(r.FieldByName("XM")->AsString(), "张三");
  EXPECT_EQ(r.FieldByName("NL")->AsInteger(), 41);
  EXPECT_DOUBLE_EQ(r.FieldByName("GZ")->AsFloat(), 1234.5);
  EXPECT_EQ(r.FieldByName("CSRQ")->AsDateTime(), EncodeDate(1983, 5, 17));
  // A date with a time part is a fraction of a day, so it is compared with a tolerance: 1e-9 day
  // is about 0.09 milliseconds.
  EXPECT_NEAR(r.FieldByName("DJSJ")->AsDateTime(), EncodeDateTime(2024, 1, 2, 3, 4, 5, 0), 1e-9);
  EXPECT_TRUE(r.FieldByName("DY")->AsBoolean());
  EXPECT_EQ(r.FieldByName("JL")->AsString(), "简历第一行\r\n第二行");
  EXPECT_TRUE(r.FieldByName("BZ")->IsNull()) << "an empty string is stored as null";
  r.Next();
  EXPECT_EQ(r.FieldByName("SAAA")->AsInteger(), 1);
  EXPECT_TRUE(r.FieldByName("JL")->IsNull());
  r.Next();
  EXPECT_TRUE(r.Eof());
  EXPECT_EQ(r.IndexDefs().Count(), 3);
  // Defined as "PrimaryIndex" but read back without a name, while the secondary indexes keep their
  // fields and options.
  EXPECT_EQ(r.IndexDefs()[0].Name, "");
  EXPECT_EQ(r.IndexDefs()[1].Fields, "NL;XM");
  EXPECT_EQ(r.IndexDefs()[2].Options, ixDescending);
}

TEST_F(MiniTableDataSet, EditDeleteBookmarksAndIndexSelection) {
  AddPeople(t, {{"c", 30, ""}, {"a", 20, ""}, {"b", 30, ""}, {"d", 10, ""}});
  EXPECT_EQ(Names(t), (std::vector<std::string>{"c", "a", "b", "d"}));
  t.SetIndexName("ByAge");
  // Equal ages fall back to the second key field: b and c are both 30, so XM decides and b comes
  // first.
  EXPECT_EQ(Names(t), (std::vector<std::string>{"d", "a", "b", "c"}));
  t.SetIndexName("ByNameDesc");
  EXPECT_EQ(Names(t), (std::vector<std::string>{"d", "c", "b", "a"}));
  // A rejected name must leave the former index selected, which the next check confirms.
  EXPECT_EQ(ErrorOf([&] { t.SetIndexName("Nope"); }), "Nope is not a valid index name");
  EXPECT_EQ(t.IndexName(), "ByNameDesc");
  t.SetIndexName("");
  EXPECT_EQ(Names(t), (std::vector<std::string>{"c", "a", "b", "d"}));
  // The list of key fields ends with a semicolon even when there is a single field.
  EXPECT_EQ(t.IndexFieldNames(), "SAAA;");

  // In primary order the records are c, a, b, d, so the bookmarks taken here stand on a (second)
  // and b (third).
  t.First();
  t.Next();
  TBookmark a = t.GetBookmark();
  t.Next();
  TBookmark b = t.GetBookmark();
  // Comparing only tells same from different: both orders of two distinct bookmarks give 1, so the
  // result cannot be used for sorting.
  EXPECT_EQ(t.CompareBookmarks(a, b), 1);
  EXPECT_EQ(t.CompareBookmarks(b, a), 1);
  EXPECT_EQ(t.CompareBookmarks(a, a), 0);
  t.GotoBookmark(a);
  EXPECT_EQ(t.FieldByName("XM")->AsString(), "a");
  EXPECT_EQ(t.RecNo(), 2);
  // Both key fields of ByAge change in this edit. The cursor stays on the record after Post, and
  // the index must move it from between d and b to the end, since 99 is now the highest age.
  t.Edit();
  t.FieldByName("XM")->SetAsString("aa");
  t.FieldByName("NL")->SetAsInteger(99);
  t.Post();
  EXPECT_EQ(t.FieldByName("XM")->AsString(), "aa");
  t.SetIndexName("ByAge");
  EXPECT_EQ(Names(t), (std::vector<std::string>{"d", "b", "c", "aa"}));
  // The last record by age is aa, the one bookmark a points to. Deleting it invalidates a but not
  // b, although both were taken under another index.
  t.Last();
  t.Delete();
  EXPECT_TRUE(t.BookmarkValid(b));
  EXPECT_FALSE(t.BookmarkValid(a));
  EXPECT_EQ(ErrorOf([&] { t.GotoBookmark(a); }), "The bookmarked record is unavailable or deleted");
  EXPECT_EQ(t.RecordCount(), 3);
  // Cancel returns to the stored values.
  t.First();
  t.Edit();
  t.FieldByName("XM")->SetAsString("zzz");
  t.Cancel();
  EXPECT_EQ(t.FieldByName("XM")->AsString(), "d");
  // Unlike Delete, this drops all records at once; the emptied table is at its beginning and its
  // end together.
  t.EmptyTable();
  EXPECT_TRUE(t.Bof());
  EXPECT_TRUE(t.Eof());
  EXPECT_EQ(t.RecordCount(), 0);
}

TEST_F(MiniTableDataSet, RangesAndLocate) {
  AddPeople(t, {{"Li", 30, ""}, {"Lim", 30, ""}, {"Wang", 20, ""}, {"li", 40, ""}, {"Zhao", 30, ""}});
  t.SetIndexName("ByAge");
  // In these calls the number after each list equals the index of its last value: 0 for one value,
  // 1 for two. A bound that gives only the age covers every name of that age, so 30 to 30 takes
  // Li, Lim and Zhao.
  t.SetRange({"30"}, 0, {"30"}, 0);
  EXPECT_EQ(Names(t), (std::vector<std::string>{"Li", "Lim", "Zhao"}));
  EXPECT_EQ(t.RecordCount(), 3);
  // The start bound names both key fields: (30, Li) sorts before (30, Lim) and drops out, while
  // Zhao at 30 and li at 40 stay inside.
  t.SetRange({"30", "Lim"}, 1, {"40"}, 0);
  EXPECT_EQ(Names(t), (std::vector<std::string>{"Lim", "Zhao", "li"}));
  t.CancelRange();
  EXPECT_EQ(t.RecordCount(), 5);

  // One Locate call and the name it should land on.
  struct Case {
    std::string fields;
    Variant values;
    TLocateOptions options;
    std::string found;  // empty: not found
  };
  // ByAge is still the selected index here. The first case lists the fields in its key order, the
  // second reverses them, and both must hit. With "LI" and case ignored both Li (30) and li (40)
  // match; Li is found since it comes first by age.
  const Case cases[] = {
      {"NL;XM", Variant::FromArray({Variant(30), Variant("Zhao")}), 0, "Zhao"},
      {"XM;NL", Variant::FromArray({Variant("Lim"), Variant(30)}), 0, "Lim"},
      {"XM", Variant("Wang"), 0, "Wang"},
      {"XM", Variant("LI"), loCaseInsensitive, "Li"},
      {"XM", Variant("Wa"), loPartialKey, "Wang"},
      {"XM", Variant("Zh"), loPartialKey, "Zhao"},  // the descending name index is not used
      {"XM", Variant("Nobody"), 0, ""},
      {"NL", Variant(31), 0, ""},
  };
  for (const auto& c : cases) {
    // Starting each case at the first record keeps the position left by the previous hit out of
    // the result.
    t.First();
    bool found = t.Locate(c.fields, c.values, c.options);
    EXPECT_EQ(found, !c.found.empty()) << c.fields;
    if (found) {
      EXPECT_EQ(t.FieldByName("XM")->AsString(), c.found) << c.fields;
    }
  }
  // Lookup compares case as well: "li" yields 40, not the 30 of Li. Without a match it returns a
  // null value and raises nothing.
  EXPECT_EQ(t.Lookup("XM", Variant("li"), "NL").AsInteger(), 40);
  EXPECT_TRUE(t.Lookup("XM", Variant("nobody"), "NL").IsNull());
}

TEST_F(MiniTableDataSet, FilterTexts) {
  // DY is never set, so it is null in all five records, and the empty note of Lim makes BZ null
  // there. The null and Boolean cases below depend on this.
  AddPeople(t, {{"Li", 30, "O'Brien"}, {"Lim", 35, ""}, {"li", 40, "x"}, {"Wang", 20, "y"}, {"Full", 50, "z"}});
  // Either names or error is filled: an expected error skips the check of the names, and an empty
  // list of names without an error means that nobody matches.
  struct Case {
    std::string filter;
    TFilterOptionSet options;
    std::vector<std::string> names;
    std::string error;
  };
  // A trailing '*' makes a prefix match: 'Li*' takes Li and Lim. With both options it takes Li and
  // li but not Lim, and with kFoNoPartialCompare alone it matches nobody. A comparison needs the
  // field on the left and a constant on the right, so "30 = NL" and "NL = XM" are both refused.
  // Inside a string a quote is doubled.
  const Case cases[] = {
      {"NL >= 30 AND NOT (XM = 'Lim')", 0, {"Li", "li", "Full"}, ""},
      {"XM = 'Li*'", 0, {"Li", "Lim"}, ""},
      {"XM = 'Li*'", kFoCaseInsensitive | kFoNoPartialCompare, {"Li", "li"}, ""},
      {"XM = 'Li*'", kFoNoPartialCompare, {}, ""},  // without either option '*' is a character
      {"DY = 'ft' OR NL = 20", 0, {"Wang"}, ""},     // 'ft' holds a T: a valid Boolean constant
      {"XM = 'li'", kFoCaseInsensitive, {"Li", "li"}, ""},
      {"BZ = 'O''Brien'", 0, {"Li"}, ""},
      {"BZ = NULL", 0, {"Lim"}, ""},
      {"BZ <> NULL OR NL < 25", 0, {"Li", "li", "Wang", "Full"}, ""},
      {"[XM] = 'Wang'", 0, {"Wang"}, ""},
      {"30 = NL", 0, {}, "Error in filter expression evaluation"},
      {"NL = XM", 0, {}, "Error in filter expression evaluation"},
      {"NOT XM", 0, {}, "Error in filter expression evaluation"},
      {"NL", 0, {}, "Error in filter expression evaluation"},
      {"XM > NULL", 0, {}, "Filter expression error. <> operators not valid for null comparisons"},
      {"NL = 1 XM", 0, {}, "Filter expression incorrectly terminated"},
      {"NL = ", 0, {}, "Expression expected but nothing found"},
      {"NL = )", 0, {}, "Expression expected but ')' found"},
      {"(NL = 1", 0, {}, "')' expected but nothing found"},
      {"NL = 1 # 2", 0, {}, "Invalid filter expression character: '#'"},
      {"XM = 'abc", 0, {}, "Unterminated string constant"},
      {"[XM = 'a'", 0, {}, "Unterminated field name"},
      {"DY = 'yes'", 0, {}, "yes is not a valid boolean data value."},
      {"CSRQ = 'soon'", 0, {}, "soon is not a valid data value"},
      {"NL = 'abc'", 0, {}, "'abc' is not a valid integer value"},
      {"GZ > '1,5'", 0, {}, "'1,5' is not a valid floating point value"},
      {"NOSUCH = 1", 0, {}, "Field 'NOSUCH' not found"},
  };
  for (const auto& c : cases) {
    // Filtering is switched off before the text changes because a text set while filtering is
    // checked at once. Switched off, even a broken text is accepted, and the error appears when
    // filtering is turned on, inside ErrorOf.
    t.SetFilteredProp(false);
    t.SetFilterOptionsProp(c.options);
    t.SetFilter(c.filter);
    std::string error = ErrorOf([&] { t.SetFilteredProp(true); });
    EXPECT_EQ(error, c.error) << c.filter;
    if (c.error.empty()) {
      EXPECT_EQ(Names(t), c.names) << c.filter;
      // The record count follows the filter and does not report the size of the whole table.
      EXPECT_EQ(t.RecordCount(), static_cast<int>(c.names.size())) << c.filter;
    }
  }
  // A failing text while filtering keeps the previous filter in force.
  t.SetFilteredProp(false);
  // The last case may have left its own options behind, so they are cleared before the next filter
  // is tried.
  t.SetFilterOptionsProp(0);
  t.SetFilter("NL > 30");
  t.SetFilteredProp(true);
  EXPECT_NE(ErrorOf([&] { t.SetFilter("NL >"); }), "");
  EXPECT_EQ(t.Filter(), "NL > 30");
  EXPECT_EQ(Names(t), (std::vector<std::string>{"Lim", "li", "Full"}));
  // The record-filter event joins the expression.
  t.SetOnFilterRecordProp([](TDataSet& ds, bool& accept) { accept = ds.FieldByName("NL")->AsInteger() != 40; });
  // Text and event must both accept a record: "NL > 30" leaves Lim, li and Full, and the event
  // then drops li because its age is 40.
  EXPECT_EQ(Names(t), (std::vector<std::string>{"Lim", "Full"}));
  t.SetFilteredProp(false);
  // Turning filtering off suspends the event too, so all five records count again.
  EXPECT_EQ(t.RecordCount(), 5);
  // FindFirst/FindNext use the filter text without filtering the dataset.
  EXPECT_TRUE(t.FindFirst());
  EXPECT_EQ(t.FieldByName("XM")->AsString(), "Lim");
  // The search goes from Lim (35) straight to Full (50). li (40) satisfies the text but is passed
  // over, so the event still applies to FindNext although the dataset is unfiltered.
  EXPECT_TRUE(t.FindNext());
  EXPECT_EQ(t.FieldByName("XM")->AsString(), "Full");
  EXPECT_FALSE(t.FindNext());
}

TEST_F(MiniTableDataSet, BlobStreams) {
  t.Append();
  t.FieldByName("XM")->SetAsString("m");
  // The cast gives access to AsBytes and SetAsBytes, which work on the raw memo content; it holds
  // because JL is defined as ftMemo.
  auto* memo = static_cast<TBlobField*>(t.FieldByName("JL"));
  memo->SetAsBytes(std::string(1000, 'q'));
  EXPECT_FALSE(memo->IsNull()) << "written but not yet posted";
  t.Post();
  EXPECT_EQ(memo->AsBytes(), std::string(1000, 'q'));
  {
    // Seeking to the end returns the new position, which equals the length of the stored memo.
    auto s = t.CreateBlobStream(*memo, TBlobStreamMode::bmRead);
    EXPECT_EQ(s->Seek(0, SeekOrigin::End), 1000);
  }
  // Reading works while browsing, but a write stream needs the record in edit or insert state.
  EXPECT_EQ(ErrorOf([&] { t.CreateBlobStream(*memo, TBlobStreamMode::bmWrite); }), "数据表不在编辑或插入状态");
  t.Edit();
  { auto s = t.CreateBlobStream(*memo, TBlobStreamMode::bmWrite); }
  // Opening the stream already counts as a change, although nothing was written through it.
  EXPECT_TRUE(t.Modified());
  t.Post();
  EXPECT_TRUE(memo->IsNull()) << "opening for writing empties the memo";
}

// Each definition carries one flaw that CreateTable must name. The field checks come before the
// index checks: the cases with bad fields have no index either, yet the field error is the one
// reported.
TEST(MiniTableCreate, RejectedDefinitions) {
  TempDir dir;
  // The label what also becomes the file name, so no two cases share a table.
  struct Case {
    std::string what;
    std::function<void(TMiniTable&)> define;
    std::string error;
  };
  const Case cases[] = {
      {"no name", [](TMiniTable& t) { t.SetTableName(""); }, "No table name specified for the new table"},
      {"time field", [](TMiniTable& t) { t.FieldDefs().Add("T", ftTime); }, "Invalid field type for field T"},
      {"word field", [](TMiniTable& t) { t.FieldDefs().Add("W", ftWord); }, "Invalid field type for field W"},
      {"string 256", [](TMiniTable& t) { t.FieldDefs().Add("S", ftString, 256); }, "Invalid field size for field S"},
      {"two autoinc",
       [](TMiniTable& t) {
         t.FieldDefs().Add("A", ftAutoInc);
         t.FieldDefs().Add("B", ftAutoInc);
       },
       "Error. Only one Auto-increment field allowed per table"},
      {"duplicate field",
       [](TMiniTable& t) {
         t.FieldDefs().Add("A", ftInteger);
         t.FieldDefs().Add("A", ftInteger);
       },
       "Error. Duplicate Field NameA"},
      {"no index", [](TMiniTable& t) { t.FieldDefs().Add("A", ftInteger); }, "Invalid structure. Unable to create table"},
      {"two unnamed indexes",
       [](TMiniTable& t) {
         t.FieldDefs().Add("A", ftInteger);
         t.IndexDefs().Add("P", "A");
         // The first index counts as unnamed whatever it was called, so the empty name here
         // collides with "P".
         t.IndexDefs().Add("", "A");
       },
       "Error. Duplicate index name: "},
      {"unknown key field",
       [](TMiniTable& t) {
         t.FieldDefs().Add("A", ftInteger);
         t.IndexDefs().Add("P", "B");
       },
       "Field not found -B"},
      {"key field twice",
       [](TMiniTable& t) {
         t.FieldDefs().Add("A", ftInteger);
         // P is valid, so the error has to name Q, the index that repeats its key field.
         t.IndexDefs().Add("P", "A");
         t.IndexDefs().Add("Q", "A;A");
       },
       "Error. Duplicate Field Name - Q"},
      {"eleven key fields",
       [](TMiniTable& t) {
         std::string keys;
         // Builds "F0;F1;...;F10", eleven existing fields, so only their number can be wrong.
         for (int i = 0; i < 11; ++i) {
           t.FieldDefs().Add("F" + std::to_string(i), ftInteger);
           keys += (i ? ";F" : "F") + std::to_string(i);
         }
         t.IndexDefs().Add("P", keys);
       },
       "Too many fields in this index"},
      {"1001 fields",
       [](TMiniTable& t) {
         for (int i = 0; i < 1001; ++i) t.FieldDefs().Add("F" + std::to_string(i), ftInteger);
         // Gives the table a valid index, which leaves the number of fields as the only flaw.
         t.IndexDefs().Add("P", "F0");
       },
       "Error. Maximum fields already entered"},
      {"26 indexes",
       [](TMiniTable& t) {
         t.FieldDefs().Add("A", ftInteger);
         // Several indexes may share a key field, so 26 of them on A fail by their number alone;
         // 25 on one field are accepted below.
         for (int i = 0; i < 26; ++i) t.IndexDefs().Add("I" + std::to_string(i), "A");
       },
       "Maximum indexes already entered"},
  };
  for (const auto& c : cases) {
    TMiniTable t{DefaultFileEnv()};
    // Set before define runs, so that the "no name" case can replace it with an empty name.
    t.SetTableName(dir.File(c.what + ".mti"));
    c.define(t);
    EXPECT_EQ(ErrorOf([&] { t.CreateTable(); }), c.error) << c.what;
    // A refused definition must not leave a file behind; this case stands for the check.
    if (c.what == "time field") {
      EXPECT_FALSE(std::filesystem::exists(dir.File(c.what + ".mti")));
    }
  }
  // The limits themselves are accepted.
  TMiniTable ok{DefaultFileEnv()};
  ok.SetTableName(dir.File("ok.mti"));
  ok.FieldDefs().Add("S", ftString, 255);
  for (int i = 0; i < 25; ++i) ok.IndexDefs().Add("I" + std::to_string(i), "S");
  EXPECT_EQ(ErrorOf([&] { ok.CreateTable(); }), "");
  // An index without key fields passes the index checks.
  TMiniTable bare{DefaultFileEnv()};
  bare.SetTableName(dir.File("bare.mti"));
  bare.FieldDefs().Add("A", ftInteger);
  bare.IndexDefs().Add("P", "");
  EXPECT_EQ(ErrorOf([&] { bare.CreateTable(); }), "");
  // A created table is still closed, and EmptyTable raises on it.
  EXPECT_NE(ErrorOf([&] { bare.EmptyTable(); }), "") << "emptying needs an open table";
  bare.Open();
  EXPECT_EQ(bare.IndexFieldCount(), 0);
}

TEST(MiniTableOpenErrors, MessagesForMissingLockedAndDamagedTables) {
  TempDir dir;
  std::string path = dir.File("T.mti");
  TMiniTable t{DefaultFileEnv()};
  t.SetTableName(path);
  EXPECT_EQ(ErrorOf([&] { t.Open(); }), "File not found: " + path);
  {
    TMiniTable c{DefaultFileEnv()};
    c.SetTableName(path);
    c.FieldDefs().Add("A", ftInteger);
    c.IndexDefs().Add("P", "A", ixPrimary);
    c.CreateTable();
  }
  // Another process holds the table for writing: opening it for writing is refused.
  int ready[2], release[2];
  // Two pipes keep parent and child in step: a byte on ready says the child has tried its open,
  // and a byte on release tells it to finish.
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 0;
    {
      // The inner block destroys holder before _exit, which would run no destructors.
      TMiniTable holder{DefaultFileEnv()};
      holder.SetTableName(path);
      try {
        holder.Open();
      } catch (...) {
        code = 1;
      }
      char c = 'x';
      // Sent even when the open failed. The parent keeps its own copy of the write end, so without
      // this byte its read would wait for good. The failure is then visible in the exit code.
      if (::write(ready[1], &c, 1) != 1) code = 2;
      if (::read(release[0], &c, 1) != 1) code = 3;
    }
    ::_exit(code);
  }
  char c;
  // Blocks until the child has the table; trying the opens earlier would make their result a
  // matter of timing.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  t.SetOpenRetryCount(1);
  EXPECT_EQ(ErrorOf([&] { t.Open(); }), path + " cannot be opened for exclusive use.");
  // Asking for read access only does not help: a writer in another process excludes readers as
  // well.
  t.SetReadOnly(true);
  EXPECT_EQ(ErrorOf([&] { t.Open(); }), path + " cannot be opened for exclusive use.");
  t.SetDesigning(true);
  EXPECT_EQ(ErrorOf([&] { t.Open(); }), "") << "the design-time open shares with every mode";
  EXPECT_FALSE(t.CanModify()) << "a design-time open reads only";
  t.Close();
  t.SetDesigning(false);
  // Lets the child go, and waitpid then makes sure its hold on the table is gone before the
  // read-only opens below. An exit code of 0 also proves that its open and both pipe calls worked.
  ASSERT_EQ(::write(release[1], "x", 1), 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Two read-only opens share the table.
  TMiniTable r1{DefaultFileEnv()}, r2{DefaultFileEnv()};
  // Both tables are still open when the loop ends; the second open succeeds while the first one
  // holds the table.
  for (TMiniTable* r : {&r1, &r2}) {
    r->SetTableName(path);
    r->SetReadOnly(true);
    EXPECT_EQ(ErrorOf([&] { r->Open(); }), "");
  }
  r1.Close();
  r2.Close();
  // A damaged structure file, which nobody holds, is not reported as in use.
  std::string mti = ReadFile(path);
  // The structure file is changed in memory and written back whole, at a point where every table
  // object on it is closed. The following open must blame the content and not a lock.
  le::PutI32(mti.data() + 324, 27);
  WriteFile(path, mti);
  t.SetReadOnly(false);
  EXPECT_EQ(ErrorOf([&] { t.Open(); }), path + " The table may be corrupted. Suggest rebuild");
}

TEST(MiniTableMasterDetail, DetailFollowsMasterAndTakesItsKey) {
  TempDir dir;
  TMiniTable master{DefaultFileEnv()};
  master.SetTableName(dir.File("M.mti"));
  master.FieldDefs().Add("SAAA", ftAutoInc);
  master.FieldDefs().Add("XM", ftString, 10);
  master.IndexDefs().Add("PrimaryIndex", "SAAA", ixPrimary);
  master.CreateTable();
  TMiniTable detail{DefaultFileEnv()};
  detail.SetTableName(dir.File("D.mti"));
  detail.FieldDefs().Add("SAAA", ftAutoInc);
  detail.FieldDefs().Add("PID", ftInteger);
  detail.FieldDefs().Add("ZN", ftString, 10);
  detail.IndexDefs().Add("PrimaryIndex", "SAAA", ixPrimary);
  // PID leads because it receives the master's key; SAAA behind it orders the details of one
  // master.
  detail.IndexDefs().Add("ByPid", "PID;SAAA", 0);
  detail.CreateTable();
  master.Open();
  // The masters get the keys 0 for a and 1 for b, the values expected in PID below.
  for (const char* n : {"a", "b"}) {
    master.Append();
    master.FieldByName("XM")->SetAsString(n);
    master.Post();
  }
  // Master fields pair by position with the key fields of the detail's current index, so SAAA of
  // the master is matched with PID.
  detail.SetIndexName("ByPid");
  detail.Open();
  TDataSource source(&master);
  detail.SetMasterFields("SAAA");
  detail.SetMasterSource(&source);
  EXPECT_EQ(ErrorOf([&] {
              // The detail already follows the master, so linking the master back to it would
              // close a loop.
              TDataSource back(&detail);
              master.SetMasterSource(&back);
            }),
            "Circular datalinks are not allowed");
  master.First();
  // PID is not set here: each Append takes it from the current master, so a1 and a2 get 0.
  for (const char* n : {"a1", "a2"}) {
    detail.Append();
    detail.FieldByName("ZN")->SetAsString(n);
    detail.Post();
  }
  // Moving the master to b narrows the detail to PID 1, which has no records yet. b1 is then added
  // there and gets PID 1.
  master.Next();
  EXPECT_EQ(detail.RecordCount(), 0);
  detail.Append();
  detail.FieldByName("ZN")->SetAsString("b1");
  detail.Post();
  EXPECT_EQ(detail.FieldByName("PID")->AsInteger(), 1);
  master.First();
  EXPECT_EQ(detail.RecordCount(), 2);
  std::vector<std::string> names;
  for (detail.First(); !detail.Eof(); detail.Next()) names.push_back(detail.FieldByName("ZN")->AsString());
  EXPECT_EQ(names, (std::vector<std::string>{"a1", "a2"}));
  // A master field beyond the detail index's key fields cannot be copied.
  detail.SetIndexName("");
  // The primary index has the single key field SAAA. The first master field finds its partner, but
  // XM in second place has none, and this only shows when a record is appended.
  detail.SetMasterFields("SAAA;XM");
  EXPECT_EQ(ErrorOf([&] { detail.Append(); }), "Master-detail error.XM is not a valid index field for this index");
  detail.Cancel();
  detail.SetMasterSource(nullptr);
  // Without a master the restriction is gone: a1, a2 and b1 are all counted.
  EXPECT_EQ(detail.RecordCount(), 3);
}

TEST(MiniTableFilterFields, CalculatedFieldsAreNoFilterFields) {
  TempDir dir;
  TMiniTable t{DefaultFileEnv()};
  t.SetTableName(dir.File("C.mti"));
  t.FieldDefs().Add("A", ftInteger);
  t.IndexDefs().Add("P", "A", ixPrimary);
  t.CreateTable();
  // TWICE is added as a field object only. It is not among the field definitions, so the table
  // stores nothing for it and the handler below supplies its value.
  t.AddField<TIntegerField>("A");
  t.AddField<TIntegerField>("TWICE", fk::fkCalculated);
  t.OnCalcFields = [](TDataSet& ds) { ds.FieldByName("TWICE")->SetAsInteger(ds.FieldByName("A")->AsInteger() * 2); };
  t.Open();
  for (int a : {1, 2, 3}) {
    t.Append();
    t.FieldByName("A")->SetAsInteger(a);
    t.Post();
  }
  t.First();
  EXPECT_EQ(t.FieldByName("TWICE")->AsInteger(), 2);
  t.SetFilter("TWICE = 4");
  // SetFilter accepted the text because filtering was off; the field is judged once filtering
  // starts.
  EXPECT_EQ(ErrorOf([&] { t.SetFilteredProp(true); }), "TWICE is not a valid filter type");
  EXPECT_EQ(ErrorOf([&] { t.Locate("TWICE", Variant(4), 0); }), "TWICE is not a valid locate field.");
  // A calculated field cannot be searched but can be the result: the record with A = 3 is found
  // and its TWICE worked out as 6.
  EXPECT_EQ(t.Lookup("A", Variant(3), "TWICE").AsInteger(), 6);
}

namespace {

// Runs body in a child process and returns its exit code (99 when it ended otherwise).
int InChild(const std::function<int()>& body) {
  // Output still buffered at the fork would exist in both processes and could be printed twice.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int code = 100;
    // An exception must not travel up into the test runner inside the child, so it becomes exit
    // code 101. The child then leaves through _exit, which skips the exit handlers inherited from
    // the parent.
    try {
      code = body();
    } catch (...) {
      code = 101;
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

// Uses a fresh table object, so the count comes from the files. No one may have the table open for
// writing at that moment; the reader is gone when the function returns.
int CountRecords(const std::string& path) {
  TMiniTable r{DefaultFileEnv()};
  r.SetTableName(path);
  r.SetReadOnly(true);
  r.Open();
  return r.RecordCount();
}

}  // namespace

TEST(MiniTableDataLoss, ProcessEndsWithTablesStillOpen) {
  struct Case {
    std::string what;
    int before;                                   // records added and closed first
    std::function<void(TMiniTable&)> lastWords;   // done on the open table, then exit(0)
    int after;
    int firstKey;                                 // SAAA of the first record afterwards
  };
  // Keys run from 0, so three records have 0, 1 and 2. Deleting the first leaves two, starting at
  // 1. Emptying restarts the numbering: the record added afterwards gets 0, not 3.
  const Case cases[] = {
      {"appended records", 0, [](TMiniTable& t) { AddPeople(t, {{"a", 1, ""}, {"b", 2, ""}, {"c", 3, ""}}); }, 3, 0},
      {"deleted record", 3,
       [](TMiniTable& t) {
         t.First();
         t.Delete();
       },
       2, 1},
      {"emptied table", 3,
       [](TMiniTable& t) {
         t.EmptyTable();
         AddPeople(t, {{"z", 9, ""}});
       },
       1, 0},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string path = dir.File("P.mti");
    {
      TMiniTable t{DefaultFileEnv()};
      DefinePersonTable(t, path);
      t.Open();
      // The enclosing block ends the parent's use of the table before the fork, so the child can
      // open it for writing.
      for (int i = 0; i < c.before; ++i) AddPeople(t, {{"p" + std::to_string(i), i, ""}});
    }
    int code = InChild([&] {
      // Because only a pointer is static, no destructor of the table runs at exit, and the records
      // must survive without one.
      static TMiniTable* t = new TMiniTable(DefaultFileEnv());  // never closed nor destroyed
      t->SetTableName(path);
      t->Open();
      c.lastWords(*t);
      // std::exit runs the exit handlers, unlike the _exit in InChild, so the child ends like an
      // ordinary program. The return after it only gives the lambda its type.
      std::exit(0);
      return 0;
    });
    ASSERT_EQ(code, 0) << c.what;
    EXPECT_EQ(CountRecords(path), c.after) << c.what;
    TMiniTable r{DefaultFileEnv()};
    r.SetTableName(path);
    r.Open();
    r.First();
    EXPECT_EQ(r.FieldByName("SAAA")->AsInteger(), c.firstKey) << c.what;
  }
}

TEST(MiniTableDataLoss, AFailedWriteLeavesTheTableAsItWas) {
  // In the child no file may grow past its size after 300 records: the insert whose slots,
  // pages or journal would need more raises, and the table stays as it was before it.
  TempDir dir;
  std::string path = dir.File("P.mti");
  {
    TMiniTable t{DefaultFileEnv()};
    DefinePersonTable(t, path);
  }
  int code = InChild([&] {
    // By default this signal ends a process that exceeds its file size limit. Ignored, it lets the
    // write fail with an error, which the table can turn into an exception.
    std::signal(SIGXFSZ, SIG_IGN);
    TMiniTable t{DefaultFileEnv()};
    t.SetTableName(path);
    t.Open();
    for (int i = 0; i < 300; ++i) AddPeople(t, {{"n" + std::to_string(i), i, std::string(25, 'x')}});
    struct stat st {};
    if (::stat(dir.File("P.mtd").c_str(), &st) != 0) return 2;
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    // Only the soft limit is lowered, to the present size of the data file. It applies to every
    // file this child writes and leaves the parent untouched.
    limit.rlim_cur = static_cast<rlim_t>(st.st_size);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
    int added = 0;
    for (; added < 100; ++added) {
      try {
        AddPeople(t, {{"m" + std::to_string(added), 1000 + added, ""}});
      } catch (const std::exception&) {
        // A failed Post can leave the new record pending; Cancel drops it so that the count below
        // covers stored records only.
        if (t.State() != dsBrowse) t.Cancel();
        // Leaves added at the number of inserts that succeeded: if the first one fails, it is 0.
        break;
      }
    }
    if (added == 100) return 4;  // no write failed
    if (t.RecordCount() != 300 + added) return 5;
    t.Close();
    // Codes below 10 name the step that failed. Success carries the count: with at most 99 inserts
    // the value stays under 110 and fits the 8 bits of an exit status.
    return 10 + added;
  });
  ASSERT_GE(code, 10) << "child failed with " << code;
  const int added = code - 10;
  EXPECT_EQ(CountRecords(path), 300 + added);
  // The table opens for writing and takes new records.
  TMiniTable t{DefaultFileEnv()};
  t.SetTableName(path);
  t.Open();
  // The limit died with the child, so this insert must succeed: 300 records, those added there and
  // this one.
  AddPeople(t, {{"z", 5000, ""}});
  EXPECT_EQ(t.RecordCount(), 301 + added);
}

// The writable open compacts a table with many free slots; when the disk has no room for
// that, the message says so and that the table is intact, and it is.
TEST(MiniTableOpenErrors, AFullDiskAtOpenIsNamedAndLeavesTheTableIntact) {
  TempDir dir;
  std::string path = dir.File("P.mti");
  {
    TMiniTable t{DefaultFileEnv()};
    DefinePersonTable(t, path);
    t.Open();
    for (int i = 0; i < 40; ++i) AddPeople(t, {{"n" + std::to_string(i), i, ""}});
    t.First();
    // After each Delete the next record becomes current, so thirty calls remove n0 to n29. Thirty
    // of forty slots are then free, enough for the next writable open to compact.
    for (int i = 0; i < 30; ++i) t.Delete();
  }
  const std::string records = ReadFile(dir.File("P.mtd"));
  TMiniTable t{DefaultFileEnv()};
  t.SetTableName(path);
  // Stands in for a full disk: the first move during compaction raises, without any need to fill a
  // real one.
  t.Facade().Engine().Faults().compactMove = [](std::int32_t) {
    throw EMTDiskFull("写入文件“P.mtd”时出错：磁盘空间不足");
  };
  EXPECT_EQ(ErrorOf([&] { t.Open(); }),
            path + " 不能打开：磁盘已满，打开时整理数据表所需的空间不够。数据表完好无损，腾出磁盘空间后再打开。");
  // A byte-for-byte comparison shows that the failed open changed nothing in the data file.
  EXPECT_EQ(ReadFile(dir.File("P.mtd")), records);
  // The same object is opened again, so a failed open must also leave the table object usable.
  t.Facade().Engine().Faults().compactMove = nullptr;
  t.Open();
  EXPECT_EQ(t.RecordCount(), 10);
  EXPECT_EQ(Names(t).front(), "n30");
}

TEST(MiniTableValues, RealNumbersAndDateTimes) {
  TempDir dir;
  std::string path = dir.File("V.mti");
  {
    TMiniTable c{DefaultFileEnv()};
    c.SetTableName(path);
    c.FieldDefs().Add("K", ftAutoInc);
    c.FieldDefs().Add("R", ftFloat);
    c.FieldDefs().Add("DT", ftDateTime);
    c.IndexDefs().Add("P", "K", ixPrimary);
    c.CreateTable();
  }
  // A table written elsewhere may hold 6-byte Real48 numbers: R becomes one.
  std::string mti = ReadFile(path);
  // Both changes fall into one 520-byte block: the letter at offset 1105 and the length at 1360.
  // They are made before the first record exists, so no record was stored with the former width of
  // R.
  mti[2 * 520 + 65] = 'R';
  le::PutI32(mti.data() + 2 * 520 + 320, 6);
  WriteFile(path, mti);

  TMiniTable t{DefaultFileEnv()};
  t.SetTableName(path);
  t.Open();
  const TDateTime when = EncodeDate(2001, 9, 3) + EncodeTime(12, 30, 15, 250);
  struct Case {
    double real;
    std::string stored;  // the Real48 bytes
  };
  // A Real48 has its exponent, biased by 129, in the first byte, and the sign in the top bit of
  // the last. 2.5 is 1.25 * 2, giving 0x82 and 0x20; -3.75 is -1.875 * 2, giving 0x82 and 0x70
  // plus the sign, 0xF0. The explicit length 6 keeps the zero bytes inside the strings.
  const Case cases[] = {{2.5, std::string("\x82\x00\x00\x00\x00\x20", 6)},
                        {-3.75, std::string("\x82\x00\x00\x00\x00\xF0", 6)},
                        {0.0, std::string(6, '\0')}};
  for (const auto& c : cases) {
    t.Append();
    t.FieldByName("R")->SetAsFloat(c.real);
    t.FieldByName("DT")->SetAsDateTime(when);
    t.Post();
  }
  // A value no calendar holds is refused instead of being stored as some other date.
  t.Append();
  // Day -800000 lies some 2190 years before day zero in 1899, hence before year 1.
  EXPECT_EQ(ErrorOf([&] { t.FieldByName("DT")->SetAsDateTime(-800000.0); }),
            "字段“DT”的日期时间值不在公元1年1月1日至9999年12月31日之间");
  // Drops the unfinished record, so the file holds exactly the three cases the loop below walks
  // through.
  t.Cancel();
  t.Close();

  const std::string mtd = ReadFile(dir.File("V.mtd"));
  // Records follow each other from the start of the file: record 1 begins at byte 24 and its R at
  // 32. Two bytes lie unused between R, which ends at 14, and DT.
  const int R = 24;  // flags 4, K at 4, R at 8 (6 bytes), DT at 16
  t.Open();
  t.First();
  // The narrower storage does not show outside: the field is still an ordinary float.
  EXPECT_EQ(t.FieldByName("R")->DataType(), ftFloat);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(mtd.substr(i * R + 8, 6), cases[i].stored) << cases[i].real;
    double stamp;
    // Copied out because a double inside the string's bytes need not be aligned.
    std::memcpy(&stamp, mtd.data() + i * R + 16, 8);
    EXPECT_NEAR(stamp, when, 1e-9) << "an 8-byte date-time";
    EXPECT_DOUBLE_EQ(t.FieldByName("R")->AsFloat(), cases[i].real);
    EXPECT_NEAR(t.FieldByName("DT")->AsDateTime(), when, 1e-9);
    t.Next();
  }
}

TEST_F(MiniTableDataSet, BlobStreamRules) {
  AddPeople(t, {{"m", 1, ""}});
  t.First();
  auto* memo = static_cast<TBlobField*>(t.FieldByName("JL"));
  {
    auto s = t.CreateBlobStream(*memo, TBlobStreamMode::bmRead);
    char buf[8];
    EXPECT_EQ(s->Read(buf, sizeof buf), 0) << "a record without content reads nothing";
  }
  EXPECT_EQ(ErrorOf([&] { t.CreateBlobStream(*t.FieldByName("XM"), TBlobStreamMode::bmRead); }),
            "Blob data cannot be accessed");
  // Once written in this edit, the field is open for writing without the checks.
  t.Edit();
  {
    auto s = t.CreateBlobStream(*memo, TBlobStreamMode::bmWrite);
    s->Write("abc", 3);
  }
  memo->SetReadOnly(true);
  EXPECT_EQ(ErrorOf([&] {
              // Read-write mode keeps the content, so "d" lands behind "abc"; bmWrite would have
              // emptied the memo first.
              auto s = t.CreateBlobStream(*memo, TBlobStreamMode::bmReadWrite);
              s->Seek(0, SeekOrigin::End);
              s->Write("d", 1);
            }),
            "");
  t.Post();
  EXPECT_EQ(memo->AsBytes(), "abcd");
  // Post ended the edit in which the memo was written, so in this new edit the read-only check
  // applies again.
  t.Edit();
  EXPECT_EQ(ErrorOf([&] { t.CreateBlobStream(*memo, TBlobStreamMode::bmWrite); }), "字段 'JL' 只读");
  t.Cancel();
  memo->SetReadOnly(false);
  // Blob fields cannot be read while the engine asks the record filter.
  TRecordedDialogs shown;
  // An error raised in the filter event goes to the dialogs and not to the caller, so the test has
  // to look for it among the recorded messages.
  t.SetDialogs(&shown);
  t.SetOnFilterRecordProp([memo](TDataSet& ds, bool& accept) {
    // Raises, so the line that accepts the record is not reached.
    ds.CreateBlobStream(*memo, TBlobStreamMode::bmRead);
    accept = true;
  });
  t.SetFilteredProp(true);
  ASSERT_FALSE(shown.Messages().empty());
  EXPECT_EQ(shown.Messages().back(), "Unable to access blob fields in filter mode");
}

TEST_F(MiniTableDataSet, PostsInABatch) {
  // Posts between BeginBatch and EndBatch behave as usual for the caller: all three records count
  // afterwards and are read back in the order they were added.
  t.BeginBatch();
  AddPeople(t, {{"张三", 41, "a"}, {"李四", 30, "b"}, {"王五", 25, "c"}});
  t.EndBatch();
  EXPECT_EQ(t.RecordCount(), 3);
  t.Close();
  EXPECT_NE(ErrorOf([&] { t.BeginBatch(); }), "");  // a closed table
  TMiniTable r{DefaultFileEnv()};
  r.SetTableName(path);
  r.SetReadOnly(true);
  r.Open();
  EXPECT_EQ(Names(r), (std::vector<std::string>{"张三", "李四", "王五"}));
  EXPECT_NE(ErrorOf([&] { r.BeginBatch(); }), "");  // a table open for reading only
}

// A member file that cannot be opened, created, written or cut says which file and why,
// in the words of the file layer; a full disk stays recognisable as such.
TEST(MiniTableMemberFile, FailedStepsSayWhichFileAndWhyInChinese) {
  TempDir dir;
  const std::string path = dir.File("M.mtd");
  // Wraps the real file layer. The hook is asked at each file step and returns an error number to
  // fail it, or 0 to let it pass.
  TFaultFileEnv env{DefaultFileEnv()};
  TMappedFile f;
  EXPECT_EQ(ErrorOf([&] { f.Open(env, path, false); }), "无法打开文件“" + path + "”：文件或文件夹不存在");
  env.SetHook([](int, TFileStep step, const std::string&) { return step == TFileStep::Create ? EACCES : 0; });
  EXPECT_EQ(ErrorOf([&] { f.Create(env, path); }), "无法创建文件“" + path + "”：没有访问权限");
  EXPECT_FALSE(f.IsOpen());
  env.SetHook(nullptr);
  f.Create(env, path);
  f.Write(0, "abcdef", 6);
  struct Case {
    TFileStep step;
    int error;
    std::function<void()> run;
    std::string message;
    bool diskFull;
  };
  // The position decides the step: the file has 6 bytes, so a write at 6 extends it and goes
  // through WriteAt, while a write at 0 changes existing bytes through WriteMapped. Only ENOSPC is
  // to surface as EMTDiskFull.
  const Case cases[] = {
      {TFileStep::WriteAt, ENOSPC, [&] { f.Write(6, "gh", 2); }, "写入文件“" + path + "”时出错：磁盘空间不足", true},
      {TFileStep::WriteMapped, EIO, [&] { f.Write(0, "x", 1); }, "写入文件“" + path + "”时出错：磁盘读写出错", false},
      {TFileStep::Truncate, EIO, [&] { f.Truncate(2); }, "无法改变文件“" + path + "”的大小：磁盘读写出错", false},
  };
  for (const Case& c : cases) {
    env.SetHook([&c](int, TFileStep step, const std::string&) { return step == c.step ? c.error : 0; });
    bool diskFull = false;
    std::string message;
    // Handlers are tried in order, so the one for EMTDiskFull has to stand before the general one,
    // which would otherwise hide the type.
    try {
      c.run();
    } catch (const EMTDiskFull& e) {
      diskFull = true;
      message = e.what();
    } catch (const std::exception& e) {
      message = e.what();
    }
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(diskFull, c.diskFull) << c.message;
  }
  env.SetHook(nullptr);
  // Neither the failed extension to 8 bytes nor the failed cut to 2 may change the size.
  EXPECT_EQ(f.Size(), 6);
  f.Close();
  // With false as the last argument the file is opened for reading only, so the write that follows
  // is refused.
  f.Open(env, path, false);
  EXPECT_EQ(ErrorOf([&] { f.Write(0, "x", 1); }), "文件“" + path + "”以只读方式打开，不能写入");
  f.Close();
  EXPECT_EQ(ErrorOf([&] { f.Write(0, "x", 1); }), "文件没有打开");
}
