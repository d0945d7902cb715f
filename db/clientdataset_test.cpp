/*
 * Exercises the in-memory client dataset through its public calls, from moving and editing to the
 * change log, indexes, filters, links, clones, blobs, packets and aggregates. Many tests fill a
 * small table, act on it and compare the IDs met in a walk from first to last, so a lost row, a
 * wrong order or a wrong filter shows in one comparison. Others run a table of cases against one
 * dataset, where a case may start from the state the former one left. Failures are checked by
 * exception type and often by exact text. A dataset needs a file layer set before it touches a
 * file.
 */
#include "db/clientdataset.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "base/testdialogs.h"
#include "base/textcodec.h"
#include "db/packet.h"
#include "db/propreader.h"

namespace {

// A people table: ID integer, NAME string(10), SALARY float, BIRTH date, NOTE memo.
struct People {
  TKXClientDataSet ds;
  // The rows go through Add, so each one enters the change log as an insert. With FiveRows the log
  // therefore holds five changes at the start, and a test that counts changes or calls Refresh has
  // to call MergeChangeLog first.
  explicit People(std::vector<std::tuple<int, std::string, double>> rows = {}) {
    ds.FieldDefs().Add("ID", ftInteger);
    ds.FieldDefs().Add("NAME", ftString, 10);
    ds.FieldDefs().Add("SALARY", ftFloat);
    ds.FieldDefs().Add("BIRTH", ftDate);
    ds.FieldDefs().Add("NOTE", ftMemo);
    ds.CreateDataSet();
    for (auto& [id, name, salary] : rows) Add(id, name, salary);
  }
  // Sets three of the five fields and leaves BIRTH and NOTE null, which the null filters and the
  // blob tests count on. The posted record stays current, and under an active index it takes its
  // sorted place instead of the end.
  void Add(int id, const std::string& name, double salary) {
    ds.Append();
    ds.FieldByName("ID")->SetAsInteger(id);
    ds.FieldByName("NAME")->SetAsString(name);
    ds.FieldByName("SALARY")->SetAsFloat(salary);
    ds.Post();
  }
  // The IDs in the dataset's current order.
  std::vector<int> Ids() {
    // The walk starts with First, so the result does not depend on where the dataset stood. It
    // does move the dataset, which stands at its end afterwards, so a caller that needs a certain
    // record has to go there again. Records outside a range or a filter are not met and so are
    // missing from the list.
    std::vector<int> out;
    ds.First();
    while (!ds.Eof()) {
      out.push_back(ds.FieldByName("ID")->AsInteger());
      ds.Next();
    }
    return out;
  }
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    ds.First();
    while (!ds.Eof()) {
      out.push_back(ds.FieldByName("NAME")->AsString());
      ds.Next();
    }
    return out;
  }
};

// The values are picked so that different orders give different ID lists. By SALARY the IDs run 2,
// 4, 1, 5, 3. "Zhang" and "zhao" share their first two letters but not their case, which tells the
// case and partial-key options apart, and "O'Brien" carries a quote that filter and locate texts
// must escape.
std::vector<std::tuple<int, std::string, double>> FiveRows() {
  return {{1, "Zhang", 300}, {2, "Li", 100}, {3, "O'Brien", 500}, {4, "Wang", 200}, {5, "zhao", 400}};
}

std::string TempPath(const std::string& name) {
  // one folder per process: other runs of these tests may be writing the same names
  auto dir = std::filesystem::temp_directory_path() / ("clientdataset_test-" + std::to_string(::getpid()));
  // Creating a folder that exists already is no error, so each call may do it. The function hands
  // back a path without creating the file, and the same name gives the same path for the whole
  // run, so a test can meet a file left by an earlier one.
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

}  // namespace

// ---- navigation, events ------------------------------------------------------------------------------

TEST(ClientDataSetNavigation, EmptyTableIsAtBothEnds) {
  People p;
  EXPECT_TRUE(p.ds.Bof());
  EXPECT_TRUE(p.ds.Eof());
  EXPECT_TRUE(p.ds.IsEmpty());
  EXPECT_EQ(p.ds.RecordCount(), 0);
  // With no current record the record number is -1, not 0, while both end flags are true at once.
  // First on such a table raises nothing and leaves the end flag set.
  EXPECT_EQ(p.ds.RecNo(), -1);
  p.ds.First();
  EXPECT_TRUE(p.ds.Eof());
}

TEST(ClientDataSetNavigation, MovesThroughRecordsWithRecNo) {
  People p(FiveRows());
  EXPECT_EQ(p.ds.RecordCount(), 5);
  EXPECT_EQ(p.Ids(), (std::vector<int>{1, 2, 3, 4, 5}));
  p.ds.Last();
  EXPECT_TRUE(p.ds.Eof());
  EXPECT_EQ(p.ds.RecNo(), 5);
  p.ds.Prior();
  EXPECT_EQ(p.ds.FieldByName("ID")->AsInteger(), 4);
  p.ds.SetRecNo(2);
  EXPECT_EQ(p.ds.FieldByName("ID")->AsInteger(), 2);
  // MoveBy returns the distance really moved. From record 2 only three records follow, so a step
  // of 10 gives 3 and sets Eof. From record 5 a step of -10 gives -4 and sets Bof. In both cases
  // the dataset still stands on a real record.
  EXPECT_EQ(p.ds.MoveBy(10), 3);
  EXPECT_TRUE(p.ds.Eof());
  EXPECT_EQ(p.ds.MoveBy(-10), -4);
  EXPECT_TRUE(p.ds.Bof());
  EXPECT_EQ(p.ds.FieldByName("ID")->AsInteger(), 1);
}

TEST(ClientDataSetNavigation, EventsComeInOrder) {
  std::vector<std::string> log;  // outlives the dataset, whose closing still reports
  People p(FiveRows());
  // The handler keeps the log by reference but the name by value: the parameter of rec is gone
  // once rec returns, while the handler lives on in the dataset. The names are string literals, so
  // the pointer itself stays valid.
  auto rec = [&](const char* name) { return [&log, name](TDataSet&) { log.push_back(name); }; };
  TDataSet& d = p.ds;
  d.BeforeOpen = rec("BeforeOpen");
  d.AfterOpen = rec("AfterOpen");
  d.BeforeClose = rec("BeforeClose");
  d.AfterClose = rec("AfterClose");
  d.BeforeInsert = rec("BeforeInsert");
  d.AfterInsert = rec("AfterInsert");
  d.BeforeEdit = rec("BeforeEdit");
  d.AfterEdit = rec("AfterEdit");
  d.BeforePost = rec("BeforePost");
  d.AfterPost = rec("AfterPost");
  d.BeforeCancel = rec("BeforeCancel");
  d.AfterCancel = rec("AfterCancel");
  d.BeforeDelete = rec("BeforeDelete");
  d.AfterDelete = rec("AfterDelete");
  d.BeforeScroll = rec("BeforeScroll");
  d.AfterScroll = rec("AfterScroll");
  d.OnNewRecord = rec("OnNewRecord");

  struct Case {
    const char* what;
    std::function<void()> action;
    std::vector<std::string> expected;
  };
  // The cases run in this order on one dataset and each needs the state left by the one before.
  // The post belongs to the edit before it, and the cancel to the append. Opening raises
  // AfterScroll without a BeforeScroll, as there is no record to leave. Cancelling an insert
  // raises both, because the dataset leaves the new record for an existing one. The delete at the
  // end then removes a stored record.
  std::vector<Case> cases = {
      {"close", [&] { d.Close(); }, {"BeforeClose", "AfterClose"}},
      {"open", [&] { d.Open(); }, {"BeforeOpen", "AfterOpen", "AfterScroll"}},
      {"next", [&] { d.Next(); }, {"BeforeScroll", "AfterScroll"}},
      {"edit", [&] { d.Edit(); }, {"BeforeEdit", "AfterEdit"}},
      {"post", [&] { d.FieldByName("SALARY")->SetAsFloat(1); d.Post(); }, {"BeforePost", "AfterPost"}},
      {"append",
       [&] { d.Append(); },
       {"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll"}},
      {"cancel insert", [&] { d.Cancel(); }, {"BeforeCancel", "BeforeScroll", "AfterCancel", "AfterScroll"}},
      {"delete",
       [&] { d.Delete(); },
       {"BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll"}},
  };
  for (auto& c : cases) {
    // Emptied before each action, so the comparison covers the events of that action alone and
    // catches an extra event as well as a missing one.
    log.clear();
    c.action();
    EXPECT_EQ(log, c.expected) << c.what;
  }
}

TEST(ClientDataSetNavigation, CalcAndLookupFieldsAreComputed) {
  // Declared before the dataset that looks values up in it, so it is destroyed after it. The
  // lookup field keeps a pointer to this dataset and would otherwise be left pointing at a dead
  // one.
  People dept({{1, "Sales", 0}, {2, "Lab", 0}});
  TKXClientDataSet ds;
  ds.AddField<TIntegerField>("ID");
  ds.AddField<TIntegerField>("DEPT");
  auto* twice = ds.AddField<TIntegerField>("TWICE", fk::fkCalculated);
  auto* deptName = ds.AddField<TStringField>("DEPTNAME", fk::fkLookup, 10);
  deptName->SetLookupDataSet(&dept.ds);
  deptName->SetKeyFields("DEPT");
  deptName->SetLookupKeyFields("ID");
  deptName->SetLookupResultField("NAME");
  ds.OnCalcFields = [&](TDataSet& d) { twice->SetAsInteger(d.FieldByName("ID")->AsInteger() * 2); };
  ds.CreateDataSet();
  // The values fill the data fields in their order, ID and then DEPT, and the computed fields take
  // none. The first record has DEPT 2, which is "Lab", and ID 7 doubled gives 14. The second has
  // DEPT 9, which no department carries, so its lookup field is null rather than keeping the text
  // of the record before.
  ds.AppendRecord({Variant(7), Variant(2)});
  ds.AppendRecord({Variant(8), Variant(9)});
  ds.First();
  EXPECT_EQ(twice->AsInteger(), 14);
  EXPECT_EQ(deptName->AsString(), "Lab");
  ds.Next();
  EXPECT_EQ(twice->AsInteger(), 16);
  EXPECT_TRUE(deptName->IsNull());
}

// ---- editing and bookmarks ----------------------------------------------------------------------------------

TEST(ClientDataSetEditing, InsertGoesBeforeTheCurrentRecord) {
  People p(FiveRows());
  p.ds.SetRecNo(3);
  // No index is active, so the place of the insert counts. The dataset stands on record 3 (ID 3),
  // the new record goes in front of it and becomes record 3 itself, and the former one moves to 4.
  p.ds.Insert();
  p.ds.FieldByName("ID")->SetAsInteger(9);
  p.ds.Post();
  EXPECT_EQ(p.ds.FieldByName("ID")->AsInteger(), 9);
  EXPECT_EQ(p.ds.RecNo(), 3);
  EXPECT_EQ(p.Ids(), (std::vector<int>{1, 2, 9, 3, 4, 5}));
}

TEST(ClientDataSetEditing, DeleteMovesToTheNextRecordOrTheLast) {
  People p(FiveRows());
  p.ds.SetRecNo(2);
  // The record after the deleted one moves up and becomes current, so ID 3 now stands at place 2.
  // When the last record is deleted nothing follows it, and the dataset falls back to the one
  // before, ID 4.
  p.ds.Delete();
  EXPECT_EQ(p.ds.FieldByName("ID")->AsInteger(), 3);
  p.ds.Last();
  p.ds.Delete();
  EXPECT_EQ(p.ds.FieldByName("ID")->AsInteger(), 4);
  EXPECT_EQ(p.ds.RecordCount(), 3);
}

TEST(ClientDataSetEditing, CancelRestoresTheValues) {
  People p(FiveRows());
  p.ds.First();
  p.ds.Edit();
  p.ds.FieldByName("NAME")->SetAsString("X");
  EXPECT_TRUE(p.ds.Modified());
  p.ds.Cancel();
  EXPECT_EQ(p.ds.FieldByName("NAME")->AsString(), "Zhang");
  EXPECT_EQ(p.ds.State(), dsBrowse);
}

TEST(ClientDataSetEditing, RequiredFieldMustHaveAValue) {
  TKXClientDataSet ds;
  ds.FieldDefs().Add("A", ftString, 5, true);
  ds.CreateDataSet();
  ds.Append();
  // A refused post leaves the dataset in insert state with the record still open. That is why the
  // missing value can be set right afterwards and the second Post succeeds without a new Append.
  EXPECT_THROW(ds.Post(), EDatabaseError);
  ds.FieldByName("A")->SetAsString("x");
  ds.Post();
  EXPECT_EQ(ds.RecordCount(), 1);
}

TEST(ClientDataSetEditing, WritingOutsideEditModeIsRefused) {
  People p(FiveRows());
  try {
    p.ds.FieldByName("NAME")->SetAsString("X");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "数据表不在编辑或插入状态");
  }
}

TEST(ClientDataSetEditing, BookmarksSurviveEditsOfOtherRecords) {
  People p(FiveRows());
  p.ds.SetRecNo(4);
  TBookmark b4 = p.ds.GetBookmark();
  p.ds.First();
  TBookmark b1 = p.ds.GetBookmark();
  // Comparing follows the order of the records, and the sign is what counts: the mark of record 1
  // is less than that of record 4, the swapped call gives the opposite sign, and a mark equals
  // itself.
  EXPECT_LT(p.ds.CompareBookmarks(b1, b4), 0);
  EXPECT_GT(p.ds.CompareBookmarks(b4, b1), 0);
  EXPECT_EQ(p.ds.CompareBookmarks(b4, b4), 0);
  p.ds.Insert();
  p.ds.FieldByName("ID")->SetAsInteger(0);
  p.ds.Post();
  p.ds.SetRecNo(3);
  p.ds.Delete();
  // By now a record was inserted in front and ID 2, at place 3, was deleted, so places shifted
  // both ways. The bookmark holds the engine's row id and not a place, so it still leads to ID 4.
  // It stops being valid once that record itself is deleted, and going to it then raises an engine
  // error.
  p.ds.GotoBookmark(b4);
  EXPECT_EQ(p.ds.FieldByName("ID")->AsInteger(), 4);
  EXPECT_TRUE(p.ds.BookmarkValid(b4));
  p.ds.Delete();
  EXPECT_FALSE(p.ds.BookmarkValid(b4));
  EXPECT_THROW(p.ds.GotoBookmark(b4), EDBClient);
}

TEST(ClientDataSetEditing, StringKeepsTrailingBlanksUnlessTrimmed) {
  struct Case {
    bool disableTrim;
    std::string expected;
  };
  for (const Case& c : {Case{true, "ab  "}, Case{false, "ab"}}) {
    TKXClientDataSet ds;
    EXPECT_TRUE(ds.DisableStringTrim());
    ds.SetDisableStringTrim(c.disableTrim);
    ds.FieldDefs().Add("S", ftString, 8);
    ds.CreateDataSet();
    ds.Append();
    ds.FieldByName("S")->SetAsString("ab  ");
    ds.Post();
    EXPECT_EQ(ds.FieldByName("S")->AsString(), c.expected);
    // The switch cannot be changed while the dataset is open, not even to the value it has
    // already, as the first case shows. It acts on the values being stored, so changing it halfway
    // would leave rows kept under different rules.
    EXPECT_THROW(ds.SetDisableStringTrim(true), EDatabaseError);
    for (bool xml : {false, true}) {  // and after a trip through a packet
      TMemoryStream s;
      ds.SaveToStream(s, xml);
      // Saving leaves the stream position at the end, so it has to go back to the start before the
      // load, which reads from the current position.
      s.SetPosition(0);
      TKXClientDataSet back;
      back.LoadFromStream(s);
      EXPECT_EQ(back.FieldByName("S")->AsString(), c.expected) << xml;
    }
  }
}

TEST(ClientDataSetEditing, StringSizeCountsGbkBytes) {
  struct Case {
    std::string in, out;
  };
  // NAME holds 10 bytes: five Chinese characters, never half of one.
  std::vector<Case> cases = {
      {"张三", "张三"},
      {"一二三四五", "一二三四五"},
      {"一二三四五六", "一二三四五"},
      {"a一二三四五", "a一二三四"},
      {"abcdefghijkl", "abcdefghij"},
  };
  People p;
  // The width of 10 counts GBK bytes, two for a Chinese character. Six of them take 12 bytes and
  // are cut to five. With an "a" in front, five take 11 bytes, and a cut at 10 would split the
  // last one, so it is dropped whole and 9 bytes remain.
  for (const auto& c : cases) {
    p.ds.Append();
    p.ds.FieldByName("NAME")->SetAsString(c.in);
    p.ds.Post();
    EXPECT_EQ(p.ds.FieldByName("NAME")->AsString(), c.out) << c.in;
  }
  // The field's buffer takes one byte more than the declared width, 10 + 1 = 11. Code that sets
  // buffers aside by DataSize must not assume the declared width.
  EXPECT_EQ(p.ds.FieldByName("NAME")->DataSize(), 11);
}

TEST(ClientDataSetEditing, CreateDataSetChecksFieldNames) {
  struct Case {
    std::string name;
    bool ok;
  };
  std::string fifteen;  // 30 GBK bytes, 45 UTF-8 bytes
  for (int i = 0; i < 15; ++i) fifteen += "字";
  // The limit is 31 bytes in GBK. Fifteen Chinese characters and an "A" make 30 + 1 = 31 and pass,
  // though the same name is 46 bytes long in UTF-8. A sixteenth character makes 32 and is refused,
  // like 32 plain letters.
  for (const Case& c : {Case{std::string(31, 'F'), true}, Case{std::string(32, 'F'), false}, Case{fifteen + "A", true},
                        Case{fifteen + "字", false}}) {
    TKXClientDataSet ds;
    const std::string& name = c.name;
    ds.FieldDefs().Add(name, ftInteger);
    if (c.ok) {
      EXPECT_NO_THROW(ds.CreateDataSet());
    } else {
      try {
        ds.CreateDataSet();
        FAIL();
      } catch (const EDatabaseError& e) {
        EXPECT_EQ(std::string(e.what()), "Fieldname " + name + " exceeds 31 chars");
      }
    }
  }
  // Widths beyond what the types hold: every record would reserve them.
  for (auto [type, size] : {std::pair{ftString, 8193}, std::pair{ftFixedChar, 134217727}, std::pair{ftBytes, 70000}}) {
    TKXClientDataSet wide;
    wide.FieldDefs().Add("W", type, size);
    try {
      wide.CreateDataSet();
      FAIL() << size;
    } catch (const EDBClient& e) {
      // A wrong width is refused by the engine, so it comes as EDBClient with the class name in
      // front of the text. The check therefore looks for the engine's sentence inside the message,
      // unlike the field name check above, which is raised as a plain EDatabaseError and compared
      // whole.
      EXPECT_NE(std::string(e.what()).find("Field 'W' has an invalid size"), std::string::npos) << e.what();
    }
  }
  TKXClientDataSet empty;
  try {
    empty.CreateDataSet();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "No fields defined.  Cannot create dataset");
  }
}

// Read-only rows refuse every change in Chinese, by the dataset's own refusal when it was
// given one (naming the table), through a copy on its rows as well.
TEST(ClientDataSetEditing, ReadOnlyRefusesChanges) {
  People p(FiveRows());
  p.ds.SetReadOnly(true);
  EXPECT_FALSE(p.ds.CanModify());
  // Turns a refusal into its text. A change that goes through gives "no refusal", so the
  // comparison names the failing case and the loop goes on to the next one, where an uncaught
  // exception would end the test.
  auto refusal = [](const std::function<void()>& change) {
    try {
      change();
    } catch (const EDatabaseError& e) {
      return std::string(e.what());
    }
    return std::string("no refusal");
  };
  const std::string plain = "数据表是只读的，不能修改";
  const std::string given = "不能修改代码表 XB：超级用户使用的功能，一般用户不能使用";
  TKXClientDataSet copy;
  // The list is run twice, once with the plain text and once after a refusal text was set. The
  // last entry clones anew each time it runs, so the second round shows that the copy takes the
  // text along with the read-only setting. A refused change leaves the dataset as it was, which is
  // why the entries can follow one another.
  const struct {
    const char* name;
    std::function<void()> change;
  } changes[] = {
      {"edit", [&] { p.ds.Edit(); }},
      {"append", [&] { p.ds.Append(); }},
      {"delete", [&] { p.ds.Delete(); }},
      {"copy edited", [&] {
         copy.CloneCursor(p.ds, false, false);
         copy.Edit();
       }},
  };
  for (const auto& c : changes) EXPECT_EQ(refusal(c.change), plain) << c.name;
  p.ds.SetReadOnlyMessage(given);
  for (const auto& c : changes) EXPECT_EQ(refusal(c.change), given) << c.name;
  EXPECT_EQ(p.ds.RecordCount(), 5);
  p.ds.SetReadOnly(false);
  EXPECT_NO_THROW(p.ds.Edit());
}

// ---- change log ---------------------------------------------------------------------------------------------

TEST(ClientDataSetChangeLog, RollBackToSavePoints) {
  People p(FiveRows());
  // The five rows were logged as inserts. Merging makes them the base data and empties the log, so
  // the save point taken next stands for the rows without a change, and rolling back to it does
  // not remove them.
  p.ds.MergeChangeLog();
  EXPECT_EQ(p.ds.ChangeCount(), 0);
  int sp0 = p.ds.SavePoint();
  p.ds.First();
  p.ds.Edit();
  p.ds.FieldByName("NAME")->SetAsString("Changed");
  p.ds.Post();
  int sp1 = p.ds.SavePoint();
  p.Add(6, "New", 1);
  p.ds.SetRecNo(2);
  p.ds.Delete();
  int sp2 = p.ds.SavePoint();
  EXPECT_EQ(p.ds.ChangeCount(), 3);

  struct Case {
    int savePoint;
    std::vector<int> ids;
    std::string firstName;
  };
  // The order runs from the newest save point to the oldest, because a rollback drops the log
  // entries after the point and cannot go forward again. The first case drops nothing. The second
  // drops the insert of 6 and the delete of 2, so the ID list is whole again. The third drops the
  // edit of the name too.
  std::vector<Case> cases = {
      {sp2, {1, 3, 4, 5, 6}, "Changed"},
      {sp1, {1, 2, 3, 4, 5}, "Changed"},
      {sp0, {1, 2, 3, 4, 5}, "Zhang"},
  };
  for (const auto& c : cases) {
    p.ds.SetSavePoint(c.savePoint);
    EXPECT_EQ(p.Ids(), c.ids) << c.savePoint;
    p.ds.First();
    EXPECT_EQ(p.ds.FieldByName("NAME")->AsString(), c.firstName) << c.savePoint;
  }
  EXPECT_EQ(p.ds.ChangeCount(), 0);
  // The log is empty by now, so 5 lies beyond its end. Such a save point is refused with an engine
  // error instead of being taken as the nearest valid one.
  EXPECT_THROW(p.ds.SetSavePoint(5), EDBClient);
}

TEST(ClientDataSetChangeLog, UndoRevertAndMerge) {
  People p(FiveRows());
  p.ds.MergeChangeLog();
  p.ds.First();
  p.ds.Edit();
  p.ds.FieldByName("SALARY")->SetAsFloat(1);
  p.ds.Post();
  EXPECT_EQ(p.ds.UpdateStatus(), TUpdateStatus::usModified);
  // OldValue gives the value from before the record's first logged change, here the 300 it was
  // created with. This works because the log was merged first, so that the 300 belongs to the base
  // row and the edit is a change of it.
  EXPECT_EQ(p.ds.FieldByName("SALARY")->OldValue().AsFloat(), 300);
  p.ds.Next();
  p.ds.Edit();
  p.ds.FieldByName("SALARY")->SetAsFloat(2);
  p.ds.Post();
  // Undoing takes back the newest entry in the log, which is the edit of the second record, so its
  // salary is 100 again. The edit of the first record stays in the log until RevertRecord takes it
  // back below.
  EXPECT_TRUE(p.ds.UndoLastChange(true));
  EXPECT_EQ(p.ds.FieldByName("SALARY")->AsFloat(), 100);
  p.ds.First();
  p.ds.RevertRecord();
  EXPECT_EQ(p.ds.FieldByName("SALARY")->AsFloat(), 300);
  EXPECT_EQ(p.ds.ChangeCount(), 0);
  EXPECT_FALSE(p.ds.UndoLastChange(false));
  // Once merged, a delete is final: the log no longer knows the row, so CancelUpdates has nothing
  // to bring back and four records remain. Without the merge the cancel would restore the fifth.
  p.ds.Delete();
  p.ds.MergeChangeLog();
  EXPECT_EQ(p.ds.ChangeCount(), 0);
  p.ds.CancelUpdates();
  EXPECT_EQ(p.ds.RecordCount(), 4);
}

TEST(ClientDataSetChangeLog, EmptyDataSetLeavesNoRecords) {
  People p(FiveRows());
  p.ds.EmptyDataSet();
  EXPECT_TRUE(p.ds.IsEmpty());
  EXPECT_EQ(p.ds.RecordCount(), 0);
  // Emptying removes the rows but keeps the dataset open with its fields, so records can be added
  // at once without creating the table again.
  p.Add(1, "a", 1);
  EXPECT_EQ(p.ds.RecordCount(), 1);
}

// ---- indexes ---------------------------------------------------------------------------------------------------

TEST(ClientDataSetIndexes, FieldListsSortAscendingDescendingAndMixed) {
  People p({{1, "b", 2}, {2, "a", 2}, {3, "b", 1}, {4, "a", 1}, {5, "c", 3}});
  struct Case {
    std::string fields;
    bool descending;
    std::vector<int> ids;
  };
  // Records with equal keys keep their table order in both directions: by NAME the two "a" rows
  // come as 2, 4 and the "b" rows as 1, 3, and descending turns the groups round but not the rows
  // within them. With SALARY as a second field descending applies to both fields, so "b" gives 1
  // (2) before 3 (1). The empty list goes back to table order.
  std::vector<Case> cases = {
      {"NAME", false, {2, 4, 1, 3, 5}},
      {"NAME", true, {5, 1, 3, 2, 4}},
      {"NAME;SALARY", false, {4, 2, 3, 1, 5}},
      {"NAME;SALARY", true, {5, 1, 3, 2, 4}},
      {"SALARY;NAME", false, {4, 3, 2, 1, 5}},
      {"", false, {1, 2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    p.ds.SetIndexDescending(c.descending);
    p.ds.SetIndexFieldNames(c.fields);
    EXPECT_EQ(p.Ids(), c.ids) << c.fields << " " << c.descending;
  }
  // named index with mixed directions
  p.ds.AddIndex("BYNAMEDESC", "NAME;SALARY", 0, "SALARY");
  // The index was given SALARY as its descending field, so names ascend and salaries descend
  // within a name: the "a" rows come as 2 (2), 4 (1), the "b" rows as 1 (2), 3 (1), then 5. The
  // directions belong to the index itself, which is why the dataset's own descending switch does
  // not touch it.
  p.ds.SetIndexName("BYNAMEDESC");
  EXPECT_EQ(p.Ids(), (std::vector<int>{2, 4, 1, 3, 5}));
  p.ds.SetIndexDescending(true);  // no effect on a named index
  EXPECT_EQ(p.Ids(), (std::vector<int>{2, 4, 1, 3, 5}));
  EXPECT_EQ(p.ds.IndexFieldCount(), 2);
  EXPECT_EQ(p.ds.IndexFields(1)->FieldName(), "SALARY");
  EXPECT_THROW(p.ds.IndexFields(2), EDatabaseError);
  // A failed switch has to leave the former index in place and active, so the setting read back is
  // still the old name and not the unknown one.
  EXPECT_THROW(p.ds.SetIndexName("NOSUCH"), EDatabaseError);
  EXPECT_EQ(p.ds.IndexName(), "BYNAMEDESC");
}

TEST(ClientDataSetIndexes, ChineseTextSortsInGbkOrder) {
  // GBK orders these by pinyin: 安 (B0B2) < 李 (C0EE) < 王 (CDF5) < 张 (D5C5)
  People p({{1, "张三", 0}, {2, "王五", 0}, {3, "李四", 0}, {4, "安", 0}, {5, "Zed", 0}});
  p.ds.SetIndexFieldNames("NAME");
  // "Zed" comes first because the lead byte of a Chinese character in GBK is above the ASCII
  // letters. The order comes from the GBK bytes and not from the UTF-8 form in which the names are
  // read back, where these characters would sort differently.
  EXPECT_EQ(p.Names(), (std::vector<std::string>{"Zed", "安", "李四", "王五", "张三"}));
}

TEST(ClientDataSetIndexes, DescendingBeforeOpenAppliesOnOpen) {
  People p(FiveRows());
  std::string packet = p.ds.GetData();
  TKXClientDataSet ds;
  // Both index settings are made while there is no data yet. They have to be kept and applied when
  // the dataset opens with the packet, giving the salaries 500, 400, 300, 200, 100 and so the IDs
  // 3, 5, 1, 4, 2.
  ds.SetIndexDescending(true);
  ds.SetIndexFieldNames("SALARY");
  ds.SetData(packet);
  ds.Open();
  std::vector<int> ids;
  for (ds.First(); !ds.Eof(); ds.Next()) ids.push_back(ds.FieldByName("ID")->AsInteger());
  EXPECT_EQ(ids, (std::vector<int>{3, 5, 1, 4, 2}));
}

TEST(ClientDataSetIndexes, IndexStaysSortedWhileEditing) {
  People p(FiveRows());
  p.ds.SetIndexFieldNames("SALARY");
  p.ds.First();  // Li 100
  p.ds.Edit();
  p.ds.FieldByName("SALARY")->SetAsFloat(1000);
  // Posting a changed key moves the record at once. Li goes from 100 to 1000 and so from the first
  // place to the fifth, and the dataset goes with the record rather than staying at the old place.
  p.ds.Post();
  EXPECT_EQ(p.ds.FieldByName("ID")->AsInteger(), 2);
  EXPECT_EQ(p.ds.RecNo(), 5);
  // 250 falls between Wang's 200 and Zhang's 300, so the new record becomes the second in the walk
  // even though it was appended.
  p.Add(7, "x", 250);
  EXPECT_EQ(p.Ids(), (std::vector<int>{4, 7, 1, 5, 3, 2}));
}

TEST(ClientDataSetIndexes, UniqueIndexRefusesDuplicates) {
  TKXClientDataSet ds;
  ds.FieldDefs().Add("K", ftInteger);
  // An index defined before CreateDataSet is built together with the table, so the first duplicate
  // is refused already. The check runs in the engine at the post, and its text reaches the caller
  // with the class name in front.
  ds.IndexDefs().Add("PK", "K", ixPrimary | ixUnique);
  ds.CreateDataSet();
  ds.AppendRecord({Variant(1)});
  ds.Append();
  ds.FieldByName("K")->SetAsInteger(1);
  try {
    ds.Post();
    FAIL();
  } catch (const EDBClient& e) {
    EXPECT_EQ(std::string(e.what()), "TKXClientDataSet Key violation.");
  }
  // The refused record is still being inserted. Cancel drops it, and the count shows that nothing
  // of it reached the table.
  ds.Cancel();
  EXPECT_EQ(ds.RecordCount(), 1);
}

// Named indexes are stored with the rows: a unique index read back from either packet
// form keeps refusing duplicates, and a packet without index descriptions still loads.
TEST(ClientDataSetIndexes, NamedIndexesComeBackWithThePacket) {
  // Posts a second record with the key 2 and returns the engine's text, or an empty string when
  // the key was taken. The Cancel leaves insert state after a refusal, so that the caller can go
  // on using the dataset, and drops nothing when the record was posted.
  auto duplicateRefused = [](TKXClientDataSet& ds) {
    ds.Append();
    ds.FieldByName("K")->SetAsInteger(2);
    ds.FieldByName("NAME")->SetAsString("B");
    std::string message;
    try {
      ds.Post();
    } catch (const EDBClient& e) {
      message = e.what();
    }
    ds.Cancel();
    return message;
  };
  for (const char* name : {"indexes.cds", "indexes.xml"}) {
    const std::string file = TempPath(name);
    {
      TKXClientDataSet ds;
      ds.FieldDefs().Add("K", ftInteger);
      ds.FieldDefs().Add("NAME", ftString, 10);
      ds.IndexDefs().Add("PK_T", "K", ixPrimary | ixUnique);
      // The name holds a blank, a semicolon and a percent sign on purpose. The stored description
      // has blanks between its parts and a semicolon after an index, as the hand-written one
      // further down shows, so a name stored as it stands would break up when read back.
      ds.AddIndex("名称 索引;%", "NAME", ixCaseInsensitive, "NAME");
      ds.CreateDataSet();
      ds.AppendRecord({Variant(2), Variant("b")});
      ds.AppendRecord({Variant(1), Variant("a")});
      ds.AppendRecord({Variant(3), Variant("C")});
      ds.SetFileEnv(DefaultFileEnv());
      ds.SaveToFile(file);
    }
    TKXClientDataSet back;
    back.SetFileEnv(DefaultFileEnv());
    back.LoadFromFile(file);
    ASSERT_EQ(back.IndexDefs().Count(), 2) << name;
    const TIndexDef pk = back.IndexDefs()[0];
    EXPECT_EQ(pk.Name, "PK_T");
    EXPECT_EQ(pk.Fields, "K");
    EXPECT_EQ(pk.Options, ixPrimary | ixUnique);
    EXPECT_EQ(back.IndexDefs()[1].Name, "名称 索引;%");
    // The descending direction was given as a field list at AddIndex and comes back as an option
    // of the index. Code that compares definitions before and after a save has to expect this.
    EXPECT_EQ(back.IndexDefs()[1].Options, ixCaseInsensitive | ixDescending);
    EXPECT_EQ(duplicateRefused(back), "TKXClientDataSet Key violation.") << name;
    back.SetIndexName("名称 索引;%");
    // Under this index case does not count and the order is descending, so "C" comes before "b"
    // and "a". By plain bytes "C" would be the lowest of the three and stand last, so the check
    // catches either property getting lost.
    back.First();
    EXPECT_EQ(back.FieldByName("NAME")->AsString(), "C") << name;
    // Saved again (the description is not kept twice) and read back once more.
    back.SetFileEnv(DefaultFileEnv());
    back.SaveToFile(file);
    TKXClientDataSet again;
    again.SetFileEnv(DefaultFileEnv());
    again.LoadFromFile(file);
    EXPECT_EQ(again.IndexDefs().Count(), 2) << name;
    EXPECT_EQ(duplicateRefused(again), "TKXClientDataSet Key violation.") << name;
  }
  // A packet of an earlier build, without index descriptions, loads and takes any key.
  TPacket old;
  old.fields = {{"K", ftInteger, 0, 0, 0, {}}, {"NAME", ftString, 10, 0, 0, {}}};
  old.rows = {{{Variant(2), Variant("b")}, rsUnmodified, -1}};
  TKXClientDataSet plain;
  plain.SetData(WritePacketBinary(old));
  plain.Open();
  EXPECT_EQ(plain.IndexDefs().Count(), 0);
  // An empty result means that the second record with key 2 was accepted: without a stored
  // description there is no index to refuse it, and the count becomes 2.
  EXPECT_EQ(duplicateRefused(plain), "");
  EXPECT_EQ(plain.RecordCount(), 2);
  // Rows that break a stored unique index refuse the packet.
  old.rows.push_back({{Variant(2), Variant("x")}, rsUnmodified, -1});
  // The packet now has two rows with K = 2 and describes a unique index on that field. Rebuilding
  // the index meets the duplicate, so the dataset must not open at all; opening it without the
  // index would silently give up the rule.
  old.params = {{kPacketIndexParam, Variant(std::string("PK_T 3 0;"))}};
  TKXClientDataSet broken;
  EXPECT_THROW(
      {
        broken.SetData(WritePacketBinary(old));
        broken.Open();
      },
      EDBClient);
  EXPECT_FALSE(broken.Active());
}

TEST(ClientDataSetIndexes, KeysAndRanges) {
  People p(FiveRows());
  p.ds.SetIndexFieldNames("SALARY");
  EXPECT_TRUE(p.ds.FindKey({Variant(400.0)}));
  EXPECT_EQ(p.ds.FieldByName("ID")->AsInteger(), 5);
  EXPECT_FALSE(p.ds.FindKey({Variant(401.0)}));
  // FindNearest goes to the first key that is not below the one asked for. No salary is 250, so it
  // stops at 300, which is ID 1. FindKey needs an exact hit and returns false for 401.
  p.ds.FindNearest({Variant(250.0)});
  EXPECT_EQ(p.ds.FieldByName("ID")->AsInteger(), 1);
  // Both ends belong to the range: 200 and 400 are in it, so IDs 4, 1 and 5 remain. While the
  // range holds, RecordCount counts its records and not those of the table.
  p.ds.SetRange({Variant(200.0)}, {Variant(400.0)});
  EXPECT_EQ(p.Ids(), (std::vector<int>{4, 1, 5}));
  EXPECT_EQ(p.ds.RecordCount(), 3);
  p.ds.CancelRange();
  EXPECT_EQ(p.ds.RecordCount(), 5);
  // In key state the fields take key values instead of record values, so a field outside the
  // current index is refused. Cancel ends this state. Without an index there is no key to fill,
  // which is why SetKey itself fails further down.
  p.ds.SetKey();
  EXPECT_THROW(p.ds.FieldByName("NAME")->SetAsString("x"), EDatabaseError);
  p.ds.Cancel();
  p.ds.SetIndexFieldNames("");
  EXPECT_THROW(p.ds.SetKey(), EDatabaseError);
}

// ---- master/detail ----------------------------------------------------------------------------------------------

TEST(ClientDataSetMasterDetail, DetailFollowsItsMaster) {
  People master({{1, "A", 0}, {2, "B", 0}, {3, "C", 0}});
  TKXClientDataSet detail;
  detail.FieldDefs().Add("MID", ftInteger);
  detail.FieldDefs().Add("LINE", ftInteger);
  detail.CreateDataSet();
  for (auto [m, l] : std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {1, 2}, {2, 2}, {2, 3}}) {
    detail.AppendRecord({Variant(m), Variant(l)});
  }
  // The master fields are matched with the leading fields of the detail's index: ID of the master
  // with MID here. LINE, which has no partner, then orders the lines of one master. The index has
  // to start with the link fields for this to work.
  detail.SetIndexFieldNames("MID;LINE");
  TDataSource src(&master.ds);
  detail.SetMasterFields("ID");
  detail.SetMasterSource(&src);
  struct Case {
    int masterRecNo;
    int count;
  };
  // Moving the master is enough to change the detail. Master 3 has no lines, so the detail is
  // empty, and going back to master 1 shows that an empty range does not stick.
  for (const Case& c : {Case{1, 2}, Case{2, 3}, Case{3, 0}, Case{1, 2}}) {
    master.ds.SetRecNo(c.masterRecNo);
    EXPECT_EQ(detail.RecordCount(), c.count) << c.masterRecNo;
  }
  // a new detail record takes the master's key
  master.ds.SetRecNo(3);
  // The link field is filled from the master when the new record starts. So the posted line lies
  // within the current range and is counted; without this it would vanish from view at the post.
  detail.Append();
  EXPECT_EQ(detail.FieldByName("MID")->AsInteger(), 3);
  detail.FieldByName("LINE")->SetAsInteger(1);
  detail.Post();
  EXPECT_EQ(detail.RecordCount(), 1);
  // circular links are refused
  TDataSource dsrc(&detail);
  TKXClientDataSet other;
  EXPECT_NO_THROW(other.SetMasterSource(&dsrc));
  TDataSource osrc(&other);
  try {
    // The other dataset already follows the detail. Making the detail follow it in turn would
    // close a ring in which a move of one sets off the other without end, so the link is refused.
    detail.SetMasterSource(&osrc);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Circular datalinks are not allowed");
  }
}

TEST(ClientDataSetMasterDetail, MovingToAnotherOpenMasterTakesItsFields) {
  People first({{1, "A", 0}, {2, "B", 0}});
  // The second master has the same IDs in the opposite order, so its record 1 is ID 2 with two
  // lines. A link that still read its key from the first master, which stands on ID 1, would count
  // one line instead. Both it and its source are held by pointers so that they can be freed in the
  // middle of the test.
  auto second = std::make_unique<People>(std::vector<std::tuple<int, std::string, double>>{{2, "B", 0}, {1, "A", 0}});
  TKXClientDataSet detail;
  detail.FieldDefs().Add("MID", ftInteger);
  detail.FieldDefs().Add("LINE", ftInteger);
  detail.CreateDataSet();
  for (auto [m, l] : std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {2, 2}}) detail.AppendRecord({Variant(m), Variant(l)});
  detail.SetIndexFieldNames("MID;LINE");
  TDataSource src1(&first.ds);
  auto src2 = std::make_unique<TDataSource>(&second->ds);
  detail.SetMasterFields("ID");
  detail.SetMasterSource(&src1);
  first.ds.SetRecNo(1);
  EXPECT_EQ(detail.RecordCount(), 1);
  // Both sources are open: the link follows the second master from now on.
  detail.SetMasterSource(src2.get());
  second->ds.SetRecNo(1);
  EXPECT_EQ(detail.RecordCount(), 2);
  second->ds.SetRecNo(2);
  EXPECT_EQ(detail.RecordCount(), 1);
  // The first master no longer moves it, and freeing the second leaves no stale field.
  first.ds.SetRecNo(2);
  EXPECT_EQ(detail.RecordCount(), 1);
  // The source goes before the dataset it points to. From here on the detail has no master, so the
  // range is gone and its three lines show, however the first master moves.
  src2.reset();
  second.reset();
  first.ds.SetRecNo(1);
  EXPECT_EQ(detail.RecordCount(), 3);
}

// ---- filters ----------------------------------------------------------------------------------------------------

TEST(ClientDataSetFilters, FilterTextsSelectRecords) {
  People p(FiveRows());
  p.ds.First();
  p.ds.Edit();
  // This one record gets a date and the others keep a null, which gives the cases on IS NULL and
  // on the parts of a date exactly one match or its complement.
  p.ds.FieldByName("BIRTH")->SetAsDateTime(EncodeDate(1980, 5, 6));
  p.ds.Post();
  struct Case {
    std::string filter;
    TFilterOptionSet options;
    std::vector<int> ids;
  };
  // A star at the end of a text stands for any ending, so 'Zh*' finds Zhang. Ignoring case, 'zh*'
  // finds zhao as well. With partial comparison turned off the star is a plain character, and no
  // name matches. A doubled quote within a text stands for one quote, as in 'O''Brien'. Field,
  // function and operator names are accepted in any case.
  std::vector<Case> cases = {
      {"salary > 250", 0, {1, 3, 5}},
      {"SALARY >= 200 and salary <= 400", 0, {1, 4, 5}},
      {"ID = 1 OR id = 2", 0, {1, 2}},
      {"not (ID < 4)", 0, {4, 5}},
      {"[NAME] = 'O''Brien'", 0, {3}},
      {"NAME = 'Zh*'", 0, {1}},
      {"NAME = 'zh*'", foCaseInsensitive, {1, 5}},
      {"NAME = 'Zh*'", foNoPartialCompare, {}},
      {"NAME <> 'Li'", 0, {1, 3, 4, 5}},
      {"BIRTH IS NULL", 0, {2, 3, 4, 5}},
      {"BIRTH is not null", 0, {1}},
      {"BIRTH = '1980/05/06'", 0, {1}},
      {"Year(BIRTH) = 1980 and Month(BIRTH) = 5 and Day(BIRTH) = 6", 0, {1}},
      {"Upper(NAME) = 'ZHAO'", 0, {5}},
      {"SubString(NAME, 1, 2) = 'Wa'", 0, {4}},
      {"Trim(NAME) = 'Li'", 0, {2}},
      {"", 0, {1, 2, 3, 4, 5}},
  };
  // Filtering is on before the first text is set, so each new text is compiled and applied at once
  // and the walk below sees its records.
  p.ds.SetFilteredProp(true);
  for (const auto& c : cases) {
    p.ds.SetFilterOptionsProp(c.options);
    p.ds.SetFilter(c.filter);
    EXPECT_EQ(p.Ids(), c.ids) << c.filter;
    EXPECT_EQ(p.ds.RecordCount(), static_cast<int>(c.ids.size())) << c.filter;
  }
}

TEST(ClientDataSetFilters, BadTextKeepsThePreviousFilter) {
  People p(FiveRows());
  p.ds.SetFilter("ID < 3");
  p.ds.SetFilteredProp(true);
  // The texts fail in different ways: a missing operand, an unknown field, an open bracket, an
  // open quote and an unknown function. After each of them the former text has to be both stored
  // and in force, so its two records still show.
  for (std::string bad : {"ID <", "NOSUCH = 1", "(ID = 1", "ID = 'x", "Foo(ID) = 1"}) {
    EXPECT_THROW(p.ds.SetFilter(bad), EFilterError) << bad;
    EXPECT_EQ(p.ds.Filter(), "ID < 3");
    EXPECT_EQ(p.Ids(), (std::vector<int>{1, 2})) << bad;
  }
  // a bad text set while unfiltered fails when filtering starts
  p.ds.SetFilteredProp(false);
  // While filtering is off the text is stored without being compiled. The error comes when
  // filtering is switched on, and then the switch itself goes back to off, so all five records
  // remain visible.
  p.ds.SetFilter("ID <");
  EXPECT_THROW(p.ds.SetFilteredProp(true), EFilterError);
  EXPECT_FALSE(p.ds.Filtered());
  EXPECT_EQ(p.ds.RecordCount(), 5);
}

TEST(ClientDataSetFilters, OnFilterRecordAndFindNext) {
  People p(FiveRows());
  p.ds.SetOnFilterRecordProp([](TDataSet& d, bool& accept) { accept = d.FieldByName("ID")->AsInteger() % 2 == 1; });
  p.ds.SetFilteredProp(true);
  EXPECT_EQ(p.Ids(), (std::vector<int>{1, 3, 5}));
  // both kinds together
  p.ds.SetFilter("SALARY > 300");
  // A record has to pass both the handler and the text. The handler leaves the odd IDs 1, 3 and 5,
  // and of these ID 1 has exactly 300, which is not above 300.
  EXPECT_EQ(p.Ids(), (std::vector<int>{3, 5}));
  // find through a filter without filtering
  p.ds.SetFilteredProp(false);
  p.ds.SetOnFilterRecordProp(nullptr);
  p.ds.SetFilter("SALARY < 250");
  // The Find calls go through the records that match the text while Filtered stays off. Salaries
  // below 250 belong to IDs 2 and 4, so a second FindNext has nowhere to go and returns false. The
  // count of 5 shows that no filter was left switched on.
  EXPECT_TRUE(p.ds.FindFirst());
  EXPECT_EQ(p.ds.FieldByName("ID")->AsInteger(), 2);
  EXPECT_TRUE(p.ds.FindNext());
  EXPECT_EQ(p.ds.FieldByName("ID")->AsInteger(), 4);
  EXPECT_FALSE(p.ds.FindNext());
  EXPECT_TRUE(p.ds.FindLast());
  EXPECT_EQ(p.ds.FieldByName("ID")->AsInteger(), 4);
  EXPECT_EQ(p.ds.RecordCount(), 5);
}

TEST(ClientDataSetFilters, ExceptionInOnFilterRecordAcceptsTheRecord) {
  People p(FiveRows());
  TRecordedDialogs shown;
  p.ds.SetDialogs(&shown);
  // The handler fails for ID 2 and turns the others down, so ID 2 can be visible only because of
  // the failure. The error goes to the message boxes, since the filter runs in the middle of other
  // work that must not stop.
  p.ds.SetOnFilterRecordProp([](TDataSet& d, bool& accept) {
    if (d.FieldByName("ID")->AsInteger() == 2) throw EDatabaseError("boom");
    accept = false;
  });
  p.ds.SetFilteredProp(true);
  EXPECT_EQ(p.Ids(), (std::vector<int>{2}));
  // The filter may be evaluated for the same record more than once, so the number of messages is
  // left open and just the first one is compared.
  ASSERT_GT(shown.Messages().size(), 0u);
  EXPECT_EQ(shown.Messages()[0], "boom");
  EXPECT_EQ(shown.MessageKinds()[0], TMsgKind::Error);
}

// ---- message boxes ---------------------------------------------------------------------------------------------------

// What a dataset cannot raise goes to the boxes handed to it; without boxes of its own a
// clone reports through its source's and a detail through its master's, and boxes of its
// own come first.
TEST(ClientDataSetBoxes, AreTheOnesHandedDown) {
  enum TKind { Alone, Clone, Detail };
  struct Case {
    const char* name;
    TKind kind;
    bool own;
    std::size_t toSource, toOwn;  // messages each set of boxes shows
  };
  const Case cases[] = {
      {"alone with its own", Alone, true, 0, 1},
      {"clone of a source", Clone, false, 1, 0},
      {"clone with its own", Clone, true, 0, 1},
      {"detail of a master", Detail, false, 1, 0},
      {"detail with its own", Detail, true, 0, 1},
  };
  for (const Case& c : cases) {
    // The boxes are declared before the datasets so that they outlive them. The datasets keep
    // plain pointers to them and could still report something while they close.
    TRecordedDialogs sourceBoxes, ownBoxes;
    TKXClientDataSet source;
    source.SetDialogs(&sourceBoxes);
    source.FieldDefs().Add("I", ftInteger);
    source.CreateDataSet();
    source.AppendRecord({Variant(1)});
    TDataSource master(&source);
    TKXClientDataSet ds;
    if (c.own) ds.SetDialogs(&ownBoxes);
    if (c.kind == Clone) {
      ds.CloneCursor(source, true);
    } else {
      ds.FieldDefs().Add("I", ftInteger);
      ds.CreateDataSet();
      ds.AppendRecord({Variant(1)});
      if (c.kind == Detail) {
        ds.SetIndexFieldNames("I");
        ds.SetMasterFields("I");
        ds.SetMasterSource(&master);
      }
    }
    // Each dataset has a single record, so the failing handler is expected to bring exactly one
    // message, in one of the two sets of boxes. The clone or the master link exists by now, since
    // that is where a dataset without its own boxes gets them from.
    ds.SetOnFilterRecordProp([](TDataSet&, bool&) { throw EDatabaseError("坏的条件"); });
    ds.SetFilteredProp(true);
    EXPECT_EQ(sourceBoxes.Messages().size(), c.toSource) << c.name;
    EXPECT_EQ(ownBoxes.Messages().size(), c.toOwn) << c.name;
    for (const auto* boxes : {&sourceBoxes, &ownBoxes})
      for (const std::string& text : boxes->Messages()) EXPECT_EQ(text, "坏的条件") << c.name;
  }
}

// A save that fails while the dataset closes cannot be raised: its boxes show it, and the
// dataset closes all the same.
TEST(ClientDataSetBoxes, ShowASaveThatFailsOnClose) {
  TRecordedDialogs shown;
  TFaultFileEnv env{DefaultFileEnv()};
  TKXClientDataSet ds;
  ds.SetDialogs(&shown);
  ds.SetFileEnv(env);
  ds.FieldDefs().Add("I", ftInteger);
  ds.CreateDataSet();
  // With a file name set, closing saves the changed data to that file. The name is given after the
  // table was created and before the record is added, so there is a change to save when Close
  // runs.
  ds.SetFileName(TempPath("close_save.cds"));
  ds.AppendRecord({Variant(1)});
  // The hook is asked before each step of a file operation: 0 lets the step go on, and another
  // value makes it fail with that code. Here the creation of the file fails, so there must be no
  // file under the name afterwards.
  env.SetHook([](int, TFileStep step, const std::string&) { return step == TFileStep::Create ? 28 : 0; });
  ds.Close();
  EXPECT_FALSE(ds.Active());
  ASSERT_EQ(shown.Messages().size(), 1u);
  EXPECT_EQ(shown.MessageKinds()[0], TMsgKind::Error);
  EXPECT_FALSE(std::filesystem::exists(TempPath("close_save.cds")));
}

// ---- locate and lookup -----------------------------------------------------------------------------------------------

TEST(ClientDataSetLocate, OptionsAndKeyKinds) {
  People p(FiveRows());
  p.ds.SetRecNo(2);
  p.ds.Edit();
  p.ds.FieldByName("BIRTH")->SetAsDateTime(EncodeDate(1990, 1, 2));
  p.ds.Post();
  struct Case {
    std::string fields;
    Variant values;
    TLocateOptions options;
    int expectedId;  // 0: not found
  };
  // Without options a text has to match whole, so "Zh" finds nothing; as a partial key it finds
  // Zhang. Several key fields take an array with one value for each, and the record has to match
  // them all. A null in the array asks for a null field: BIRTH null and "Li" fails because Li was
  // given a date above.
  std::vector<Case> cases = {
      {"NAME", Variant("O'Brien"), 0, 3},
      {"NAME", Variant("Zh"), loPartialKey, 1},
      {"NAME", Variant("Zh"), 0, 0},
      {"NAME", Variant("ZHAO"), loCaseInsensitive, 5},
      {"NAME", Variant("ZHAO"), 0, 0},
      {"name", Variant("zh"), loCaseInsensitive | loPartialKey, 1},
      {"ID", Variant(4), 0, 4},
      {"SALARY", Variant(400.0), 0, 5},
      {"ID;NAME", Variant::FromArray({Variant(4), Variant("Wang")}), 0, 4},
      {"ID;NAME", Variant::FromArray({Variant(4), Variant("Li")}), 0, 0},
      {"BIRTH", Variant::FromDateTime(EncodeDate(1990, 1, 2)), 0, 2},
      {"BIRTH;NAME", Variant::FromArray({Variant::Null(), Variant("Wang")}), 0, 4},
      {"BIRTH;NAME", Variant::FromArray({Variant::Null(), Variant("Li")}), 0, 0},
  };
  // The cases run once in table order and once under an index on NAME. An index may change the way
  // a record is searched for but not the answer, and the keys are picked so that the first match
  // is the same in both orders.
  for (bool indexed : {false, true}) {
    p.ds.SetIndexFieldNames(indexed ? "NAME" : "");
    for (const auto& c : cases) {
      p.ds.First();
      bool found = p.ds.Locate(c.fields, c.values, c.options);
      EXPECT_EQ(found, c.expectedId != 0) << c.fields << " " << c.values.AsString() << " indexed " << indexed;
      if (found) {
        EXPECT_EQ(p.ds.FieldByName("ID")->AsInteger(), c.expectedId) << c.fields;
      }
    }
  }
  EXPECT_THROW(p.ds.Locate("NOTE", Variant("x"), 0), EDatabaseError);
  EXPECT_THROW(p.ds.Locate("NOSUCH", Variant("x"), 0), EDatabaseError);
}

// A text stored empty (present, not null) is found by an empty key the same way by
// Locate and FindKey, with and without an index; a null text is found by neither.
TEST(ClientDataSetLocate, AnEmptyKeyFindsTheEmptyText) {
  TPacket packet;
  packet.fields = {{"ID", ftInteger, 0, 0, 0, {}}, {"NAME", ftString, 10, 0, 0, {}}};
  packet.rows = {{{Variant(1), Variant("Li")}, rsUnmodified, -1},
                 {{Variant(2), Variant::Null()}, rsUnmodified, -1},
                 {{Variant(3), Variant("")}, rsUnmodified, -1},
                 {{Variant(4), Variant("Wang")}, rsUnmodified, -1}};
  TKXClientDataSet ds;
  ds.SetData(WritePacketBinary(packet));
  ds.Open();
  for (TLocateOptions options : {TLocateOptions(0), TLocateOptions(loCaseInsensitive)}) {
    // The three settings are no index, an index on the field searched, and an index on another
    // field, so that a search through an index and one through the rows have to agree on what an
    // empty text is.
    for (const char* index : {"", "NAME", "ID"}) {
      SCOPED_TRACE(std::string("index ") + index + " options " + std::to_string(options));
      ds.SetIndexFieldNames(index);
      ds.First();
      ASSERT_TRUE(ds.Locate("NAME", Variant(""), options));
      EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 3);
      EXPECT_EQ(ds.Lookup("NAME", Variant(""), "ID").AsInteger(), 3);
      // FindKey searches the current index and takes no options, so it can be compared with Locate
      // just where NAME is the index and case counts.
      if (std::string(index) == "NAME" && options == 0) {
        ds.First();
        ASSERT_TRUE(ds.FindKey({Variant("")}));
        EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 3);
      }
      ds.First();
      // A null key finds the record whose text is null, ID 2, and not the empty text of ID 3. This
      // is the counterpart of the search above, which must pass over ID 2 although it stands
      // before ID 3.
      ASSERT_TRUE(ds.Locate("NAME", Variant::Null(), options));
      EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 2);
    }
  }
}

TEST(ClientDataSetLocate, LookupReturnsValuesWithoutMoving) {
  People p(FiveRows());
  p.ds.SetRecNo(2);
  EXPECT_EQ(p.ds.Lookup("NAME", Variant("O'Brien"), "ID").AsInteger(), 3);
  // One result field gives a plain value, while several give an array in the order of the list. A
  // search without a match gives null. Lookup does not move the dataset, so it still stands on ID
  // 2 at the end.
  Variant two = p.ds.Lookup("ID", Variant(4), "NAME;SALARY");
  ASSERT_TRUE(two.IsArray());
  EXPECT_EQ(two.Elements()[0].AsString(), "Wang");
  EXPECT_EQ(two.Elements()[1].AsFloat(), 200);
  EXPECT_TRUE(p.ds.Lookup("ID", Variant(99), "NAME").IsNull());
  EXPECT_EQ(p.ds.FieldByName("ID")->AsInteger(), 2);
}

// ---- clones ------------------------------------------------------------------------------------------------------------

TEST(ClientDataSetClones, CloneSharesDataAndSettings) {
  People p(FiveRows());
  p.ds.SetIndexDescending(true);
  p.ds.SetIndexFieldNames("SALARY");
  p.ds.SetFilter("ID <> 3");
  p.ds.SetFilteredProp(true);

  TKXClientDataSet same;
  // Without the reset the clone takes over the index, its direction and the filter. Salaries
  // descending give 3, 5, 1, 4, 2, and the filter takes out ID 3. With the reset the other clone
  // shows the plain table order and all rows, although both share one table with the source.
  same.CloneCursor(p.ds, false);
  std::vector<int> ids;
  for (same.First(); !same.Eof(); same.Next()) ids.push_back(same.FieldByName("ID")->AsInteger());
  EXPECT_EQ(ids, (std::vector<int>{5, 1, 4, 2}));

  TKXClientDataSet reset;
  reset.CloneCursor(p.ds, true);
  ids.clear();
  for (reset.First(); !reset.Eof(); reset.Next()) ids.push_back(reset.FieldByName("ID")->AsInteger());
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_FALSE(reset.Filtered());

  // a change through the clone is seen by the source
  reset.Locate("ID", Variant(2), 0);
  reset.Edit();
  reset.FieldByName("SALARY")->SetAsFloat(9999);
  reset.Post();
  // The edit was made through the clone, yet the source has already sorted the record anew: 9999
  // is now the highest salary, so ID 2 comes first in its descending order.
  p.ds.First();
  EXPECT_EQ(p.ds.FieldByName("ID")->AsInteger(), 2);
  reset.Delete();
  // The clone's delete leaves four rows in the shared table. The source and the first clone both
  // filter out ID 3, so each counts three.
  EXPECT_EQ(p.ds.RecordCount(), 3);
  EXPECT_EQ(same.RecordCount(), 3);
}

TEST(ClientDataSetClones, AClosedDatasetKeepsWhatItHadWhenClosed) {
  auto Ids = [](TDataSet& d) {
    std::vector<int> out;
    for (d.First(); !d.Eof(); d.Next()) out.push_back(d.FieldByName("ID")->AsInteger());
    return out;
  };
  struct Case {
    const char* what;
    std::function<void(TKXClientDataSet&)> change;  // through the clone, after the source closed
  };
  const std::vector<Case> cases = {
      {"edit", [](TKXClientDataSet& c) { c.First(); c.Edit(); c.FieldByName("NAME")->SetAsString("改"); c.Post(); }},
      {"delete", [](TKXClientDataSet& c) { c.First(); c.Delete(); }},
      {"append", [](TKXClientDataSet& c) { c.AppendRecord({Variant(9), Variant("新")}); }},
  };
  for (const Case& k : cases) {
    People p(FiveRows());
    const std::vector<int> before = Ids(p.ds);
    const std::string firstName = (p.ds.First(), p.ds.FieldByName("NAME")->AsString());
    TKXClientDataSet clone;
    clone.CloneCursor(p.ds, true);
    // The clone still works on the rows when the source closes. What the closed dataset keeps has
    // to be set apart from the shared table, or the clone's edit, delete or append would turn up
    // when the source opens again.
    p.ds.Close();
    k.change(clone);
    p.ds.Open();
    EXPECT_EQ(Ids(p.ds), before) << k.what;
    p.ds.First();
    EXPECT_EQ(p.ds.FieldByName("NAME")->AsString(), firstName) << k.what;
  }
  // Without clones the table itself is kept (and changes made before closing stay).
  People alone(FiveRows());
  alone.ds.First();
  // This delete is made before the close and without any clone. It has to survive reopening
  // together with its place in the change log, so the number of changes is compared as well as the
  // number of records.
  alone.ds.Delete();
  const int changes = alone.ds.ChangeCount();
  alone.ds.Close();
  alone.ds.Open();
  EXPECT_EQ(alone.ds.RecordCount(), 4);
  EXPECT_EQ(alone.ds.ChangeCount(), changes);
}

// ---- blobs ----------------------------------------------------------------------------------------------------------------

TEST(ClientDataSetBlobs, StreamsReadAndWrite) {
  People p(FiveRows());
  auto* note = static_cast<TBlobField*>(p.ds.FieldByName("NOTE"));
  p.ds.First();
  EXPECT_TRUE(note->IsNull());
  // A stream for writing changes the record, so it needs edit or insert state just as setting a
  // value does, and is refused here before Edit.
  EXPECT_THROW(p.ds.CreateBlobStream(*note, TBlobStreamMode::bmWrite), EDatabaseError);
  p.ds.Edit();
  {
    // The stream stores its contents into the record when it is destroyed. The inner block ends
    // its life before the field is read; with the stream still open the field would not show the
    // new text.
    auto s = p.ds.CreateBlobStream(*note, TBlobStreamMode::bmWrite);
    s->WriteBytes(gbk::Encode("备注一"));
  }
  EXPECT_EQ(note->AsString(), "备注一");
  {
    auto s = p.ds.CreateBlobStream(*note, TBlobStreamMode::bmReadWrite);
    // A stream opened for reading and writing starts with the present contents. It is moved to its
    // end first, so the plus sign is added there and does not overwrite the first byte.
    s->Seek(0, SeekOrigin::End);
    s->WriteBytes("+");
  }
  p.ds.Post();
  EXPECT_EQ(note->AsString(), "备注一+");
  // The size counts stored bytes: three Chinese characters of two GBK bytes each and the plus sign
  // make 7.
  EXPECT_EQ(note->BlobSize(), 7);
  p.ds.Edit();
  // The text is held with the record being edited until the post. Cancel drops it, and the value
  // stored before shows again.
  note->SetAsString("discarded");
  p.ds.Cancel();
  EXPECT_EQ(note->AsString(), "备注一+");
  p.ds.Next();
  EXPECT_TRUE(note->IsNull());
  // a read-only field refuses a write stream
  p.ds.Edit();
  note->SetReadOnly(true);
  try {
    p.ds.CreateBlobStream(*note, TBlobStreamMode::bmWrite);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "字段 'NOTE' 只读");
  }
}

TEST(ClientDataSetBlobs, SavedToAFileReplaceItWhole) {
  People p(FiveRows());
  auto* note = static_cast<TBlobField*>(p.ds.FieldByName("NOTE"));
  p.ds.First();
  p.ds.Edit();
  note->SetAsString("备注");
  p.ds.Post();
  const std::string file =
      (std::filesystem::temp_directory_path() / ("blob_" + std::to_string(::getpid()) + ".txt")).string();
  DefaultFileEnv().ReplaceFile(file, "old bytes");
  TFaultFileEnv env{DefaultFileEnv()};
  // The new contents reach the target by a rename as the last step. Failing just that step shows
  // that the old file is still whole at that point, so a failed save loses nothing. With the hook
  // removed the same call replaces the contents completely.
  env.SetHook([](int, TFileStep step, const std::string&) { return step == TFileStep::Rename ? 28 : 0; });
  EXPECT_THROW(note->SaveToFile(file, env), EFCreateError);
  EXPECT_EQ(DefaultFileEnv().ReadFile(file), "old bytes");
  env.SetHook(nullptr);
  note->SaveToFile(file, env);
  EXPECT_EQ(DefaultFileEnv().ReadFile(file), gbk::Encode("备注"));
  std::filesystem::remove(file);
}

// ---- packets ------------------------------------------------------------------------------------------------------------------

TEST(ClientDataSetPackets, RoundTripsKeepDataAndChangeLog) {
  for (bool xml : {false, true}) {
    People p(FiveRows());
    // Takes the five inserts out of the log, so that the packet carries exactly the three changes
    // made below: the edit, the delete and the insert.
    p.ds.MergeChangeLog();
    p.ds.First();
    p.ds.Edit();
    p.ds.FieldByName("NAME")->SetAsString("张三");
    p.ds.FieldByName("NOTE")->SetAsString("长备注");
    p.ds.FieldByName("BIRTH")->SetAsDateTime(EncodeDate(2001, 2, 3));
    p.ds.Post();
    int sp = p.ds.SavePoint();
    p.ds.SetRecNo(2);
    p.ds.Delete();
    p.Add(6, "新人", 600);
    // The extension in capitals chooses the XML form by itself, as the save below does not ask for
    // it. The first byte of the file tells the two forms apart.
    std::string file = TempPath(xml ? "people.XML" : "people.cds");
    p.ds.SetFileEnv(DefaultFileEnv());
    p.ds.SaveToFile(file);
    {
      std::ifstream in(file, std::ios::binary);
      std::string head(5, '\0');
      in.read(head.data(), 5);
      EXPECT_EQ(head[0] == '<', xml) << head;
    }
    TKXClientDataSet back;
    back.SetFileEnv(DefaultFileEnv());
    back.LoadFromFile(file);
    EXPECT_EQ(back.RecordCount(), 5);
    EXPECT_EQ(back.ChangeCount(), 3) << xml;
    back.First();
    EXPECT_EQ(back.FieldByName("NAME")->AsString(), "张三");
    EXPECT_EQ(back.FieldByName("NOTE")->AsString(), "长备注");
    EXPECT_EQ(back.FieldByName("BIRTH")->AsDateTime(), EncodeDate(2001, 2, 3));
    back.Last();
    EXPECT_EQ(back.FieldByName("NAME")->AsString(), "新人");
    // the log survives: roll back to the save point restores the deleted record
    back.SetSavePoint(sp);
    EXPECT_EQ(back.RecordCount(), 5);
    // The former rollback brought the deleted record back and dropped the new one, which again
    // makes five. This one goes to the start of the log and takes back the edit too, so the name
    // is the original one and the memo is null, which the old version of the row in the packet has
    // to provide.
    back.SetSavePoint(0);
    back.First();
    EXPECT_EQ(back.FieldByName("NAME")->AsString(), "Zhang");
    EXPECT_TRUE(back.FieldByName("NOTE")->IsNull());
  }
}

// Eighteen integer digits and two decimals: beyond a double, so the engine, its indexes
// and both packet formats must keep the decimal digits themselves.
TEST(ClientDataSetPackets, BcdValuesKeepEveryDigit) {
  const std::vector<std::string> sorted = {"-123456789012345678.91", "-0.01", "0", "0.01", "123456789012345678.91",
                                           "123456789012345678.92"};
  for (bool xml : {false, true}) {
    TKXClientDataSet ds;
    ds.FieldDefs().Add("ID", ftInteger);
    ds.FieldDefs().Add("AMOUNT", ftFMTBcd, 2).Precision = 20;
    ds.FieldDefs().Add("OLD", ftBCD, 2).Precision = 20;
    ds.IndexDefs().Add("BYAMOUNT", "AMOUNT", ixUnique);
    ds.CreateDataSet();
    // The values are inserted out of order, and each ID is the value's place in the sorted list.
    // The sorted result can therefore come from the index alone, and the last value is recognised
    // by ID 5.
    const std::vector<int> insertOrder = {4, 0, 5, 2, 1, 3};
    for (int k : insertOrder) {
      ds.Append();
      ds.FieldByName("ID")->SetAsInteger(k);
      ds.FieldByName("AMOUNT")->SetAsString(sorted[k]);
      ds.FieldByName("OLD")->SetAsString(sorted[k]);
      ds.Post();  // a unique index: .91 and .92 are different keys
    }
    std::string file = TempPath(xml ? "amounts.xml" : "amounts.cds");
    ds.SetFileEnv(DefaultFileEnv());
    ds.SaveToFile(file);
    TKXClientDataSet back;
    back.SetFileEnv(DefaultFileEnv());
    back.LoadFromFile(file);
    back.SetIndexFieldNames("OLD");
    std::vector<std::string> seen;
    for (back.First(); !back.Eof(); back.Next()) {
      EXPECT_EQ(back.FieldByName("OLD")->AsString(), back.FieldByName("AMOUNT")->AsString());
      seen.push_back(back.FieldByName("AMOUNT")->AsString());
    }
    EXPECT_EQ(seen, sorted) << xml;
    // The last two values differ in their twentieth digit and would be the same number as doubles.
    // Finding ID 5 and not ID 4 shows that the key was compared digit by digit.
    EXPECT_TRUE(back.Locate("AMOUNT", Variant("123456789012345678.92"), 0));
    EXPECT_EQ(back.FieldByName("ID")->AsInteger(), 5);
  }
}

// A BCD value read as a variant keeps every digit: written into other fields, used as a
// locate or lookup key, and compared with the value of another record.
TEST(ClientDataSetLocate, BcdVariantsKeepEveryDigit) {
  TKXClientDataSet ds;
  ds.FieldDefs().Add("ID", ftInteger);
  ds.FieldDefs().Add("AMOUNT", ftFMTBcd, 2).Precision = 20;
  ds.FieldDefs().Add("OLD", ftBCD, 2).Precision = 20;
  ds.FieldDefs().Add("TEXT", ftString, 30);
  ds.FieldDefs().Add("REAL", ftFloat);
  ds.CreateDataSet();
  const char* amounts[] = {"123456789012345678.91", "123456789012345678.92", "-0.5"};
  for (int i = 0; i < 3; ++i) {
    ds.Append();
    ds.FieldByName("ID")->SetAsInteger(i);
    ds.FieldByName("AMOUNT")->SetAsString(amounts[i]);
    // Copies the value as a variant into a field of another kind. The BCD and text fields keep the
    // digits as they are, while the float field takes the nearest double, which is why it is
    // compared with the converted text below.
    for (const char* target : {"OLD", "TEXT", "REAL"}) ds.FieldByName(target)->SetValue(ds.FieldByName("AMOUNT")->Value());
    ds.Post();
  }
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(ds.Locate("ID", Variant(i), 0));
    Variant v = ds.FieldByName("AMOUNT")->Value();
    EXPECT_EQ(v.Type(), VarType::Decimal) << i;
    EXPECT_EQ(v.AsString(), amounts[i]);
    EXPECT_EQ(ds.FieldByName("OLD")->Value().AsString(), amounts[i]);
    EXPECT_EQ(ds.FieldByName("TEXT")->AsString(), amounts[i]);
    EXPECT_DOUBLE_EQ(ds.FieldByName("REAL")->AsFloat(), std::strtod(amounts[i], nullptr));
  }
  ds.Locate("ID", Variant(1), 0);
  const Variant second = ds.FieldByName("AMOUNT")->Value();
  ds.First();
  // The first record differs from the variant held in just the last digit. The comparison, the
  // search in the other BCD field and the lookup all have to notice this, and so does the filter
  // text at the end, which finds a single record.
  EXPECT_FALSE(VariantsEqual(ds.FieldByName("AMOUNT")->Value(), second));
  EXPECT_TRUE(ds.Locate("OLD", second, 0));
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 1);
  EXPECT_EQ(ds.Lookup("AMOUNT", second, "ID").AsInteger(), 1);
  EXPECT_EQ(ds.Lookup("ID", Variant(0), "OLD").AsString(), amounts[0]);
  ds.SetFilter("AMOUNT = 123456789012345678.92");
  ds.SetFilteredProp(true);
  EXPECT_EQ(ds.RecordCount(), 1);
}

// A BCD value takes the field's places and precision when it is set: what is shown is what
// a filter finds and what the file keeps, before and after a save.
TEST(ClientDataSetPackets, BcdValuesTakeTheFieldsPlacesWhenSet) {
  struct Case {
    const char* typed;
    double asFloat;     // the same value set as a float
    const char* kept;   // "": refused
  } cases[] = {
      {"1.999", 1.999, "2"},         {"1.994", 1.994, "1.99"},  {"0.005", 0.005, "0.01"},
      {"-0.005", -0.005, "-0.01"},   {"12.5", 12.5, "12.5"},    {"999999999999999999.99", 0, "999999999999999999.99"},
      {"999999999999999999.995", 0, ""},  // rounds up to 19 whole digits
      {"1234567890123456789", 1234567890123456789.0, ""},
      {"1234567890123456789012345", 1e24, ""},
  };
  for (const auto& c : cases) {
    for (bool asFloat : {false, true}) {
      // A zero in the float column marks a text whose value a double cannot hold to the last
      // digit, so it is tried as a text only.
      if (asFloat && c.asFloat == 0) continue;
      SCOPED_TRACE(std::string(c.typed) + (asFloat ? " as a float" : ""));
      TKXClientDataSet ds;
      ds.FieldDefs().Add("V", ftBCD, 2).Precision = 20;
      ds.CreateDataSet();
      ds.Append();
      TField* v = ds.FieldByName("V");
      // Values are rounded to two places when set, with halves going away from zero: 0.005 becomes
      // 0.01 and -0.005 becomes -0.01. A precision of 20 with two places leaves 18 whole digits.
      // 999999999999999999.995 rounds up to a 1 with 18 zeros, 19 digits, and is refused.
      auto set = [&] { asFloat ? v->SetAsFloat(c.asFloat) : v->SetAsString(c.typed); };
      if (!*c.kept) {
        EXPECT_THROW(set(), EDatabaseError);
        // A refused value leaves the field as it was, here null in the new record, and not holding
        // a shortened number.
        EXPECT_TRUE(v->IsNull());
        continue;
      }
      set();
      EXPECT_EQ(v->AsString(), c.kept);
      ds.Post();
      ds.SetFilter(std::string("V = ") + c.kept);
      ds.SetFilteredProp(true);
      EXPECT_EQ(ds.RecordCount(), 1);
      const std::string file = TempPath("bcdplaces.cds");
      ds.SetFileEnv(DefaultFileEnv());
      ds.SaveToFile(file);
      TKXClientDataSet back;
      back.SetFileEnv(DefaultFileEnv());
      back.LoadFromFile(file);
      EXPECT_EQ(back.FieldByName("V")->AsString(), c.kept);
      back.SetFilter(std::string("V = ") + c.kept);
      back.SetFilteredProp(true);
      EXPECT_EQ(back.RecordCount(), 1);
    }
  }
}

// Copying a field (as a table rebuild does, record by record) keeps every digit of a BCD
// value in a BCD or text field.
TEST(ClientDataSetPackets, AssigningABcdFieldKeepsEveryDigit) {
  TKXClientDataSet ds;
  ds.FieldDefs().Add("SOURCE", ftFMTBcd, 2).Precision = 20;
  ds.FieldDefs().Add("FMT", ftFMTBcd, 2).Precision = 20;
  ds.FieldDefs().Add("OLD", ftBCD, 2).Precision = 20;
  ds.FieldDefs().Add("TEXT", ftString, 30);
  ds.FieldDefs().Add("REAL", ftFloat);
  ds.CreateDataSet();
  ds.Append();
  ds.FieldByName("SOURCE")->SetAsString("-123456789012345678.91");
  // Assign passes the value from field to field within the same open record, before it is posted.
  // The text field is wide enough for the sign, the point and the digits, so nothing is cut.
  for (const char* target : {"FMT", "OLD", "TEXT", "REAL"}) ds.FieldByName(target)->Assign(*ds.FieldByName("SOURCE"));
  ds.Post();
  for (const char* target : {"FMT", "OLD", "TEXT"})
    EXPECT_EQ(ds.FieldByName(target)->AsString(), "-123456789012345678.91") << target;
  EXPECT_DOUBLE_EQ(ds.FieldByName("REAL")->AsFloat(), -123456789012345678.91);
}

// Saving to a file writes the packet a piece at a time: the file holds the same bytes
// as the packet made in memory, across many pieces and with a change log.
TEST(ClientDataSetPackets, SavingToAFileWritesThePacketInPieces) {
  for (bool xml : {false, true}) {
    People p;
    for (int i = 0; i < 3000; ++i) p.Add(i, "姓名" + std::to_string(i), i * 1.5);
    p.ds.MergeChangeLog();
    p.ds.First();
    p.ds.Edit();
    p.ds.FieldByName("NAME")->Clear();
    // This edit clears a name and the delete below removes the last row. With the inserts merged,
    // the log holds these two changes, so 2999 records and a count of 2 are expected after
    // loading, and the cleared name has to come back as null and not as an empty text.
    p.ds.Post();
    p.ds.Last();
    p.ds.Delete();
    std::string file = TempPath(xml ? "pieces.xml" : "pieces.cds");
    p.ds.SetFileEnv(DefaultFileEnv());
    p.ds.SaveToFile(file);
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string memory;
    {
      TMemoryStream s;
      p.ds.SaveToStream(s, xml);
      memory = s.Bytes();
    }
    EXPECT_GT(bytes.size(), 65536u) << xml;
    // Comparing the bytes themselves catches a piece written twice, left out or out of order,
    // including damage that would still load.
    EXPECT_EQ(bytes, memory) << xml;
    TKXClientDataSet back;
    back.SetFileEnv(DefaultFileEnv());
    back.LoadFromFile(file);
    EXPECT_EQ(back.RecordCount(), 2999);
    EXPECT_EQ(back.ChangeCount(), 2);
    back.First();
    EXPECT_TRUE(back.FieldByName("NAME")->IsNull());
  }
}

TEST(ClientDataSetPackets, DamagedPacketsLeaveTheDatasetClosed) {
  People p(FiveRows());
  std::string good = p.ds.GetData();
  // Makes sure that the packet is long enough for the cuts and for the flipped bytes from offset
  // 12 on to hit real contents. With a short packet some cases would damage nothing.
  ASSERT_GT(good.size(), 40u);
  std::vector<std::pair<std::string, std::string>> cases = {
      {"truncated", good.substr(0, good.size() / 2)},
      {"header only", good.substr(0, 8)},
      {"garbage", std::string(200, '\x7f')},
      {"flipped", [&] { std::string b = good; for (std::size_t i = 12; i < b.size(); i += 7) b[i] ^= 0x5A; return b; }()},
      {"xml cut", "<?xml version=\"1.0\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"},
      // an inserted row that names the other inserted row as its original (saving it
      // would follow a change that was never made)
      {"xml insert of an insert",
       "<?xml version=\"1.0\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"i4\"/>"
       "</FIELDS><PARAMS CHANGE_LOG=\"1 0 4 2 1 4\"/></METADATA><ROWDATA><ROW A=\"1\"/><ROW A=\"2\"/></ROWDATA></DATAPACKET>"},
      // the change of an inserted row logged before the insert itself (undoing or saving
      // it would read a version that does not exist yet)
      {"xml change logged before the insert it changes",
       "<?xml version=\"1.0\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"i4\"/>"
       "</FIELDS><PARAMS CHANGE_LOG=\"2 1 8 1 0 4\"/></METADATA><ROWDATA><ROW A=\"1\"/><ROW A=\"2\"/></ROWDATA></DATAPACKET>"},
  };
  for (const auto& [what, bytes] : cases) {
    TKXClientDataSet ds;
    TMemoryStream s(bytes);
    // Each case loads into a new dataset, so there is no former data to fall back on. Which
    // exception comes depends on where the damage is met, so the common base is accepted. What
    // matters is that the dataset stays closed.
    EXPECT_THROW(ds.LoadFromStream(s), std::exception) << what;
    EXPECT_FALSE(ds.Active()) << what;
  }
}

TEST(ClientDataSetPackets, HeldPacketAndMissingData) {
  People p(FiveRows());
  p.ds.Close();
  TMemoryStream atEnd;
  p.ds.LoadFromStream(atEnd);  // nothing to read: the data held at closing comes back
  EXPECT_TRUE(p.ds.Active());
  EXPECT_EQ(p.ds.RecordCount(), 5);

  TKXClientDataSet never;
  TMemoryStream empty;
  try {
    never.LoadFromStream(empty);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Missing data provider or data packet");
  }
  // data packets with a size in front
  TMemoryStream sized;
  // Writes a 32-bit length in front of the packet. The reader has to be told so with the same
  // flag, since it would otherwise take the length for the start of the packet.
  p.ds.WriteDataPacket(sized, true);
  sized.SetPosition(0);
  TKXClientDataSet back;
  back.ReadDataPacket(sized, true);
  back.Open();
  EXPECT_EQ(back.RecordCount(), 5);
}

TEST(ClientDataSetPackets, FileNameLoadsOnOpenAndSavesOnClose) {
  std::string file = TempPath("auto.cds");
  std::filesystem::remove(file);
  {
    People p(FiveRows());
    p.ds.SetFileEnv(DefaultFileEnv());
    p.ds.SaveToFile(file);
  }
  TKXClientDataSet ds;
  ds.SetFileEnv(DefaultFileEnv());
  ds.SetFileName(file);
  // Opening a dataset with a file name reads the file. Closing it after the record was appended
  // writes the file again, which the third dataset checks by finding six records.
  ds.Open();
  EXPECT_EQ(ds.RecordCount(), 5);
  ds.AppendRecord({Variant(6)});
  ds.Close();
  TKXClientDataSet again;
  again.SetFileEnv(DefaultFileEnv());
  again.LoadFromFile(file);
  EXPECT_EQ(again.RecordCount(), 6);
}

TEST(ClientDataSetPackets, PacketOptionsRefuseChanges) {
  struct Case {
    const char* param;
    const char* message;
    std::function<void(TKXClientDataSet&)> action;
  };
  std::vector<Case> cases = {
      {"DISABLE_EDITS", "Modifications are not allowed", [](TKXClientDataSet& d) { d.Edit(); }},
      {"DISABLE_INSERTS", "Inserts are not allowed", [](TKXClientDataSet& d) { d.Append(); }},
      {"DISABLE_DELETES", "Deletes are not allowed", [](TKXClientDataSet& d) { d.Delete(); }},
  };
  // The packet itself carries the rule as a parameter, so the refusal depends on the data and not
  // on a property of the dataset. The refusal must come before the state changes: the dataset is
  // still browsing and its one record is untouched.
  for (const auto& c : cases) {
    TPacket packet;
    TPacketField f;
    f.name = "A";
    f.type = ftInteger;
    packet.fields.push_back(f);
    packet.params.push_back({c.param, Variant(true)});
    packet.rows.push_back({{Variant(1)}, rsUnmodified, -1});
    TKXClientDataSet ds;
    ds.SetData(WritePacketBinary(packet));
    ds.Open();
    try {
      c.action(ds);
      FAIL() << c.param;
    } catch (const EDatabaseError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(ds.State(), dsBrowse) << c.param;
    EXPECT_EQ(ds.RecordCount(), 1) << c.param;
  }
}

TEST(ClientDataSetPackets, RefreshNeedsAnEmptyChangeLog) {
  People p(FiveRows());
  try {
    p.ds.Refresh();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Must apply updates before refreshing data");
  }
  // The inserts that filled the table count as pending changes, which is why the first Refresh was
  // refused. After the merge nothing is pending, and the refresh leaves the rows as they are.
  p.ds.MergeChangeLog();
  EXPECT_NO_THROW(p.ds.Refresh());
  EXPECT_EQ(p.ds.RecordCount(), 5);
}

TEST(ClientDataSetPackets, DuplicateNamesGetNumbers) {
  TPacket packet;
  for (const char* n : {"A", "A", "A_1", "A"}) {
    TPacketField f;
    f.name = n;
    f.type = ftInteger;
    packet.fields.push_back(f);
  }
  packet.rows.push_back({{Variant(1), Variant(2), Variant(3), Variant(4)}, rsUnmodified, -1});
  TKXClientDataSet ds;
  ds.SetData(WritePacketBinary(packet));
  ds.Open();
  std::vector<std::string> names;
  for (auto& f : ds.Fields()) names.push_back(f->FieldName());
  // Names are settled from left to right. The second A becomes A_1, so the field really called A_1
  // finds its name taken and becomes A_1_1. The last A finds A and A_1 taken and becomes A_2.
  // Values stay with their fields, so A_2 holds 4.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "A_1", "A_1_1", "A_2"}));
  EXPECT_EQ(ds.FieldByName("A_2")->AsInteger(), 4);
}

// ---- engine errors, aggregates --------------------------------------------------------------------------------------------------

TEST(ClientDataSetMisc, EngineErrorsCarryTheClassName) {
  class TLDataSet : public TKXClientDataSet {
   public:
    // The engine's message is prefixed with the result of this virtual call, so a derived class
    // appears under its own name. The check below uses rfind from position 0, which tests for a
    // prefix.
    std::string ClassName() const override { return "TLDataSet"; }
  };
  TLDataSet ds;
  ds.FieldDefs().Add("K", ftInteger);
  ds.CreateDataSet();
  try {
    ds.DeleteIndex("NOSUCH");
    FAIL();
  } catch (const EDBClient& e) {
    EXPECT_EQ(std::string(e.what()).rfind("TLDataSet ", 0), 0u) << e.what();
    EXPECT_NE(e.ErrorCode() & 0xFFFF, 0u);
  }
}

TEST(ClientDataSetMisc, AggregatesOverRecordsAndGroups) {
  People p({{1, "a", 10}, {2, "a", 20}, {3, "b", 5}});
  auto& sum = p.ds.Aggregates().Add();
  sum.SetExpression("SUM(SALARY)");
  sum.SetActive(true);
  // An active aggregate refuses a change of its expression; it has to be switched off first. Being
  // active is not enough for a value, though: the dataset's own switch has to be on as well, and
  // until then the value is null.
  EXPECT_THROW(sum.SetExpression("MAX(SALARY)"), EDatabaseError);
  EXPECT_TRUE(sum.Value().IsNull());  // aggregates are off
  p.ds.SetAggregatesActive(true);
  EXPECT_EQ(sum.Value().AsFloat(), 35);
  auto& groupCount = p.ds.Aggregates().Add();
  groupCount.SetExpression("COUNT(*)");
  groupCount.SetGroupingLevel(1);
  groupCount.SetActive(true);
  // Grouping works on the leading fields of the current index, so the index on NAME defines the
  // groups. At level 1 the count covers the records that share the current record's name: two for
  // "a" and one for "b". The sum has level 0 and covers the visible records, so deleting the 5
  // turns 35 into 30.
  p.ds.SetIndexFieldNames("NAME");
  p.ds.First();
  EXPECT_EQ(groupCount.Value().AsInteger(), 2);
  p.ds.Last();
  EXPECT_EQ(groupCount.Value().AsInteger(), 1);
  EXPECT_EQ(p.ds.FieldByName("ID")->AsInteger(), 3);
  p.ds.Delete();
  EXPECT_EQ(sum.Value().AsFloat(), 30);
}

TEST(ClientDataSetMisc, BoolBcdFieldReadsLogicalTexts) {
  TKXClientDataSet ds;
  TFieldDef& d = ds.FieldDefs().Add("FLAG", ftBCD, 0);
  // One digit and no places make this BCD field a logical one that reads words. AMOUNT has the
  // same field class but more digits, so it takes numbers and refuses "yes".
  d.Precision = 1;
  ds.FieldDefs().Add("AMOUNT", ftBCD, 2).Precision = 10;
  ds.CreateDataSet();
  auto* flag = dynamic_cast<TBoolBCDField*>(ds.FieldByName("FLAG"));
  ASSERT_NE(flag, nullptr);
  auto* amount = dynamic_cast<TBoolBCDField*>(ds.FieldByName("AMOUNT"));
  ASSERT_NE(amount, nullptr);
  struct Case {
    TBoolBCDField* field;
    std::string text;
    double value;
    bool asBool;
  };
  std::vector<Case> cases = {
      {flag, "是的", 1, true}, {flag, "否", 0, false}, {flag, "no", 0, false},  {flag, "Yes", 1, true},
      {flag, "t", 1, true},    {flag, "F", 0, false},  {flag, "", 0, false},    {flag, "2", 2, true},
      {amount, "12.5", 12.5, true}, {amount, "0", 0, false},
  };
  ds.Append();
  for (const auto& c : cases) {
    // Words in Chinese or English and in either case are turned into 1 or 0. A number is kept as
    // it is, so "2" stays 2, and anything but 0 reads as true.
    c.field->SetAsString(c.text);
    EXPECT_EQ(c.field->AsFloat(), c.value) << c.text;
    EXPECT_EQ(c.field->AsBoolean(), c.asBool) << c.text;
  }
  EXPECT_THROW(amount->SetAsString("yes"), EDatabaseError);
  flag->SetAsBoolean(true);
  EXPECT_EQ(flag->AsFloat(), 1);
  struct CharCase {
    TBoolBCDField* field;
    const char* ch;
    bool valid;
  };
  // This is the check for single typed characters and is stricter than setting a whole text: the
  // logical field takes letters that can belong to its words but no "1", while the number field
  // takes digits and no letters.
  for (const CharCase& c : {CharCase{flag, "y", true}, CharCase{flag, "N", true}, CharCase{flag, "1", false},
                            CharCase{flag, "x", false}, CharCase{amount, "1", true}, CharCase{amount, "T", false}}) {
    EXPECT_EQ(c.field->IsValidChar(c.ch), c.valid) << c.ch;
  }
}

// ---- defaults, messages, switches -------------------------------------------------------------------------

TEST(ClientDataSetDefaults, NewDatasetAndAggregate) {
  TKXClientDataSet ds;
  EXPECT_FALSE(ds.Active());
  EXPECT_TRUE(ds.DisableStringTrim());
  EXPECT_TRUE(ds.AutoCalcFields());
  EXPECT_TRUE(ds.FetchOnDemand());
  EXPECT_TRUE(ds.ObjectView());
  EXPECT_EQ(ds.PacketRecords(), -1);
  EXPECT_FALSE(ds.ReadOnly());
  EXPECT_FALSE(ds.Filtered());
  EXPECT_EQ(ds.FilterOptions(), TFilterOptionSet(0));
  EXPECT_FALSE(ds.IndexDescending());
  EXPECT_FALSE(ds.AggregatesActive());
  EXPECT_FALSE(ds.StoreDefs());
  // The two texts are views of one index setting, and at most one of them is filled at a time.
  // Without an index both are empty.
  EXPECT_EQ(ds.IndexName(), "");
  EXPECT_EQ(ds.IndexFieldNames(), "");
  TKXAggregate& a = ds.Aggregates().Add();
  EXPECT_FALSE(a.Active());
  EXPECT_TRUE(a.Visible());
  EXPECT_EQ(a.GroupingLevel(), 0);
}

TEST(ClientDataSetMessages, EachFailureCarriesItsText) {
  struct Case {
    const char* what;
    std::function<void(People&)> action;
    std::string message;
  };
  std::vector<Case> cases = {
      {"write outside edit", [](People& p) { p.ds.FieldByName("ID")->SetAsInteger(1); }, "数据表不在编辑或插入状态"},
      {"blob stream outside edit",
       [](People& p) { p.ds.CreateBlobStream(*p.ds.FieldByName("NOTE"), TBlobStreamMode::bmWrite); },
       "数据表不在编辑或插入状态"},
      {"read-only field by display name",
       [](People& p) {
         // The field is given a display label different from its name, since the message is meant
         // for the user and shows the label.
         TField* f = p.ds.FieldByName("NAME");
         f->SetDisplayLabel("姓名");
         f->SetReadOnly(true);
         p.ds.Edit();
         f->SetAsString("x");
       },
       "字段 '姓名' 只读"},
      {"key on a field outside the index",
       [](People& p) {
         p.ds.SetIndexFieldNames("ID");
         p.ds.SetKey();
         p.ds.FieldByName("NAME")->SetAsString("x");
       },
       "Field 'NAME' is not indexed and cannot be modified"},
      {"set key without an index", [](People& p) { p.ds.SetKey(); }, "No index currently active"},
      {"range without an index", [](People& p) { p.ds.ApplyRange(); }, "No index currently active"},
      {"index field out of range",
       [](People& p) {
         p.ds.SetIndexFieldNames("ID");
         p.ds.IndexFields(1);
       },
       "Field index out of range"},
      {"locate on a memo", [](People& p) { p.ds.Locate("NOTE", Variant("x"), 0); },
       "Field 'NOTE' is of an unsupported type"},
      {"active aggregate",
       [](People& p) {
         TKXAggregate& a = p.ds.Aggregates().Add();
         a.SetActive(true);
         a.SetGroupingLevel(1);
       },
       "Property may not be modified while aggregate is active"},
      {"refresh with changes", [](People& p) { p.ds.Refresh(); }, "Must apply updates before refreshing data"},
  };
  for (const auto& c : cases) {
    // Each case gets a table of its own, because many of them leave the dataset in edit or key
    // state or with another index. A case that raises nothing is reported without ending the loop.
    People p(FiveRows());
    try {
      c.action(p);
      ADD_FAILURE() << c.what << ": nothing raised";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.what;
    }
  }
}

TEST(ClientDataSetMessages, IndexFieldMissingFromPersistentFields) {
  People p(FiveRows());
  std::string packet = p.ds.GetData();
  TKXClientDataSet ds;
  // Fields added by hand replace those the dataset would make from the packet, so it has a field
  // for ID only, while the table still has the NAME column. The index on NAME can therefore be
  // built and used, but its first field has no field object to hand out. The second one has.
  ds.AddField<TIntegerField>("ID");
  ds.SetData(packet);
  ds.SetIndexFieldNames("");
  ds.Open();
  ds.AddIndex("BYNAME", "NAME;ID", 0);
  ds.SetIndexName("BYNAME");
  try {
    ds.IndexFields(0);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Cannot access index field 'NAME'");
  }
  EXPECT_EQ(ds.IndexFields(1)->FieldName(), "ID");
}

TEST(ClientDataSetIndexes, DescendingSwitchKeepsTheFieldList) {
  People p({{1, "b", 2}, {2, "a", 2}, {3, "b", 1}, {4, "a", 1}});
  p.ds.SetIndexFieldNames("NAME;SALARY");
  struct Case {
    bool descending;
    std::vector<int> ids;
  };
  // Descending, the order is b 2, b 1, a 2, a 1, which are the IDs 1, 3, 2, 4; ascending turns it
  // round, as no two rows have equal keys here. Switching twice shows that the list of fields is
  // kept and not used up by the first change.
  for (const Case& c : {Case{true, {1, 3, 2, 4}}, Case{false, {4, 2, 3, 1}}, Case{true, {1, 3, 2, 4}}}) {
    p.ds.SetIndexDescending(c.descending);
    EXPECT_EQ(p.ds.IndexFieldNames(), "NAME;SALARY");
    EXPECT_EQ(p.Ids(), c.ids) << c.descending;
  }
  // the current record stays current across the switch
  p.ds.Locate("ID", Variant(2), 0);
  p.ds.SetIndexDescending(false);
  EXPECT_EQ(p.ds.FieldByName("ID")->AsInteger(), 2);
}

TEST(ClientDataSetPackets, FileExtensionChoosesTheFormat) {
  struct Case {
    const char* name;
    bool askXml;
    bool xml;
  };
  People p(FiveRows());
  // The format follows the extension in any case of letters, and it has to be the last part of the
  // name with its dot: "fxml" and "g.xml.bak" are written in binary. Asking for XML overrides the
  // extension. Loading recognises the format by the contents, so XML in a .cds file is read as
  // well.
  for (const Case& c : {Case{"a.xml", false, true}, Case{"b.XML", false, true}, Case{"c.Xml", false, true},
                        Case{"d.cds", false, false}, Case{"e.xmlx", false, false}, Case{"fxml", false, false},
                        Case{"g.xml.bak", false, false}, Case{"h.cds", true, true}}) {
    std::string file = TempPath(c.name);
    p.ds.SetFileEnv(DefaultFileEnv());
    p.ds.SaveToFile(file, c.askXml);
    std::ifstream in(file, std::ios::binary);
    char first = 0;
    in.get(first);
    EXPECT_EQ(first == '<', c.xml) << c.name;
    TKXClientDataSet back;
    back.SetFileEnv(DefaultFileEnv());
    back.LoadFromFile(file);
    EXPECT_EQ(back.RecordCount(), 5) << c.name;
  }
}

TEST(ClientDataSetPackets, FailedLoadKeepsTheFormerData) {
  People p(FiveRows());
  std::string good = p.ds.GetData();
  std::string file = TempPath("damaged.cds");
  {
    std::ofstream out(file, std::ios::binary);
    out << good.substr(0, good.size() / 3);
  }
  struct Case {
    const char* what;
    std::function<void()> load;
  };
  std::vector<Case> cases = {
      {"stream", [&] { TMemoryStream s(good.substr(0, 20)); p.ds.LoadFromStream(s); }},
      {"file", [&] { p.ds.SetFileEnv(DefaultFileEnv()); p.ds.LoadFromFile(file); }},
      {"missing file", [&] { p.ds.SetFileEnv(DefaultFileEnv()); p.ds.LoadFromFile(TempPath("no-such.cds")); }},
      {"data of a closed dataset", [&] { p.ds.Close(); p.ds.SetData(good.substr(0, 30)); }},
  };
  for (const auto& c : cases) {
    // The damaged loads leave the dataset closed, but its former data is held. The plain Open
    // after each case brings back the five records, which also gives the next case an open dataset
    // to start from.
    EXPECT_ANY_THROW(c.load()) << c.what;
    EXPECT_FALSE(p.ds.Active()) << c.what;
    p.ds.Open();
    EXPECT_EQ(p.ds.RecordCount(), 5) << c.what;
  }
  // an open dataset given damaged data stays open with its own
  TMemoryStream sized;
  // The length in front is right for the 30 bytes that follow, so it is the packet and not the
  // size that is damaged. It is read completely before the open data is given up, which is why the
  // dataset stays open here, unlike after a failed load from a stream.
  sized.WriteI32(30);
  sized.WriteBytes(good.substr(0, 30));
  sized.SetPosition(0);
  EXPECT_THROW(p.ds.ReadDataPacket(sized, true), EPacketError);
  EXPECT_THROW(p.ds.SetData(good.substr(0, 30)), EPacketError);
  EXPECT_TRUE(p.ds.Active());
  EXPECT_EQ(p.ds.RecordCount(), 5);
}

// ---- constraints, default expressions, aggregate notices ---------------------------------------------------

TEST(ClientDataSetConstraints, CheckedBeforeARecordIsWritten) {
  struct Case {
    const char* what;
    std::function<void(TKXClientDataSet&)> setUp;
    int id;
    std::string name;  // "-": left null
    double salary;
    std::string message;  // empty: accepted
  };
  auto salaryField = [](TKXClientDataSet& ds) { return ds.FieldByName("SALARY"); };
  // In a field constraint a name that is no field of the table stands for the field's own value,
  // so x, v and n all do. Other fields can be read too: "boss" is refused for ID 2 and would pass
  // for ID 1. A null value skips the field's constraint, but a record constraint is checked in any
  // case. ID 11 with a salary of 5 fails "ID < 10 or SALARY > 5" on both sides.
  std::vector<Case> cases = {
      {"field constraint by any name", [&](TKXClientDataSet& ds) { salaryField(ds)->SetCustomConstraint("x >= 0"); },
       1, "a", -1, "Record or field constraint failed."},
      {"field constraint passes", [&](TKXClientDataSet& ds) { salaryField(ds)->SetCustomConstraint("x >= 0"); },
       1, "a", 0, ""},
      {"own message",
       [&](TKXClientDataSet& ds) {
         salaryField(ds)->SetImportedConstraint("SALARY < 1000");
         salaryField(ds)->SetConstraintErrorMessage("工资超限");
       },
       1, "a", 1000, "工资超限"},
      {"null field is not checked",
       [](TKXClientDataSet& ds) { ds.FieldByName("NAME")->SetCustomConstraint("v <> 'x'"); }, 1, "-", 0, ""},
      {"field constraint may read other fields",
       [](TKXClientDataSet& ds) { ds.FieldByName("NAME")->SetCustomConstraint("n <> 'boss' or ID = 1"); },
       2, "boss", 0, "Record or field constraint failed."},
      {"record constraint", [](TKXClientDataSet& ds) { ds.Constraints().push_back({"ID < 10 or SALARY > 5", "", ""}); },
       11, "a", 5, "Record or field constraint failed."},
      {"record constraint with message",
       [](TKXClientDataSet& ds) { ds.Constraints().push_back({"", "NAME IS NOT NULL", "姓名必填"}); }, 1, "-", 0,
       "姓名必填"},
  };
  for (const auto& c : cases) {
    // The constraints have to hold for both ways a record gets written, by Post and by
    // AppendRecord, which take different paths into the table.
    for (bool appendRecord : {false, true}) {
      TKXClientDataSet ds;
      ds.AddField<TIntegerField>("ID");
      ds.AddField<TStringField>("NAME", fk::fkData, 10);
      ds.AddField<TFloatField>("SALARY");
      // Done before the dataset opens, because the constraints are compiled at that moment.
      // Setting them afterwards would leave the records unchecked.
      c.setUp(ds);
      ds.CreateDataSet();
      Variant name = c.name == "-" ? Variant::Null() : Variant(c.name);
      try {
        if (appendRecord) {
          ds.AppendRecord({Variant(c.id), name, Variant(c.salary)});
        } else {
          ds.Append();
          ds.FieldByName("ID")->SetAsInteger(c.id);
          ds.FieldByName("NAME")->SetAsVariant(name);
          ds.FieldByName("SALARY")->SetAsFloat(c.salary);
          ds.Post();
        }
        EXPECT_TRUE(c.message.empty()) << c.what;
        EXPECT_EQ(ds.RecordCount(), 1) << c.what;
      } catch (const EDatabaseError& e) {
        EXPECT_EQ(std::string(e.what()), c.message) << c.what;
        if (!appendRecord) {
          // A failed post keeps the record open in insert state so that its values can be
          // corrected. The Cancel drops it before the records are counted.
          EXPECT_EQ(ds.State(), dsInsert) << c.what;
          ds.Cancel();
        }
        EXPECT_EQ(ds.RecordCount(), 0) << c.what;
      }
    }
  }
}

TEST(ClientDataSetConstraints, BadConstraintTextRefusesToOpen) {
  TKXClientDataSet ds;
  ds.AddField<TIntegerField>("ID")->SetCustomConstraint("x >");
  // The text is compiled on opening, so a constraint that cannot be read stops the dataset from
  // opening instead of letting records in unchecked.
  EXPECT_THROW(ds.CreateDataSet(), EFilterError);
  EXPECT_FALSE(ds.Active());
}

TEST(ClientDataSetConstraints, DefaultExpressionsFillNewRecords) {
  struct Case {
    TFieldType type;
    std::string expression;
    std::string value;
  };
  std::vector<Case> cases = {
      {ftString, "'O''Brien'", "O'Brien"}, {ftString, "''''", "'"},     {ftString, " 'a b' ", "a b"},
      {ftInteger, "42", "42"},              {ftFloat, "1.5", "1.5"},     {ftDate, "'2008/08/14'", "2008/08/14"},
  };
  for (const auto& c : cases) {
    TKXClientDataSet ds;
    ds.FieldDefs().Add("F", c.type, c.type == ftString ? 10 : 0);
    ds.CreateDataSet();
    // The expression is read when a new record starts, so it can be set on an open dataset just
    // before Append. Texts and dates are written in quotes with a doubled quote for one inside, so
    // four quotes stand for a single one. Blanks outside the quotes do not count.
    ds.FieldByName("F")->SetDefaultExpression(c.expression);
    ds.Append();
    EXPECT_EQ(ds.FieldByName("F")->AsString(), c.value) << c.expression;
    ds.Cancel();
  }
}

TEST(ClientDataSetMisc, AggregatesTellOfChangedData) {
  People p({{1, "a", 10}, {2, "b", 20}});
  auto& sum = p.ds.Aggregates().Add();
  sum.SetExpression("SUM(SALARY)");
  std::vector<double> seen;
  // The value is read inside the notice on purpose: it has to include the change that set the
  // notice off already.
  sum.OnUpdate = [&](TKXAggregate& a) { seen.push_back(a.Value().AsFloat()); };
  auto& idle = p.ds.Aggregates().Add();
  idle.SetExpression("COUNT(*)");
  int idleCalls = 0;
  idle.OnUpdate = [&](TKXAggregate&) { ++idleCalls; };  // never active
  sum.SetActive(true);
  struct Case {
    const char* what;
    std::function<void()> action;
    std::vector<double> seen;
  };
  // The steps build on each other. The salaries start at 30, and the post of 5 goes unreported
  // because aggregates are off, but it counts later: 35 + 100 gives 135. Deleting that last record
  // gives 35 and undoing it 135 again. Switching on, scrolling and a cancelled edit change no
  // data, so they bring no notice.
  std::vector<Case> cases = {
      {"post while aggregates are off", [&] { p.Add(3, "c", 5); }, {}},
      {"switched on", [&] { p.ds.SetAggregatesActive(true); }, {}},
      {"scroll", [&] { p.ds.First(); p.ds.Last(); }, {}},
      {"post", [&] { p.Add(4, "d", 100); }, {135}},
      {"cancelled edit", [&] { p.ds.Edit(); p.ds.Cancel(); }, {}},
      {"delete", [&] { p.ds.Delete(); }, {35}},
      {"undo", [&] { p.ds.UndoLastChange(true); }, {135}},
  };
  for (const auto& c : cases) {
    seen.clear();
    c.action();
    EXPECT_EQ(seen, c.seen) << c.what;
  }
  EXPECT_EQ(idleCalls, 0);
}

// Each kind of key field: the condition text of the value finds the record again.
TEST(ClientDataSetLocate, EachKindOfKeyField) {
  TKXClientDataSet ds;
  ds.FieldDefs().Add("B", ftBoolean);
  ds.FieldDefs().Add("T", ftTime);
  ds.FieldDefs().Add("DT", ftDateTime);
  ds.FieldDefs().Add("C", ftCurrency);
  ds.FieldDefs().Add("L", ftLargeint);
  ds.FieldDefs().Add("S", ftString, 10);
  ds.FieldDefs().Add("F", ftFloat);
  ds.FieldDefs().Add("W", ftWord);
  ds.FieldDefs().Add("SI", ftSmallint);
  ds.FieldDefs().Add("FC", ftFixedChar, 6);
  ds.FieldDefs().Add("D", ftDate);
  auto& bcd = ds.FieldDefs().Add("N", ftBCD, 2);
  bcd.Precision = 10;
  ds.CreateDataSet();
  ds.AppendRecord({Variant(true), Variant::FromDateTime(EncodeTime(10, 20, 30, 400)),
                   Variant::FromDateTime(EncodeDateTime(2001, 2, 3, 4, 5, 6, 7)), Variant(12.34),
                   Variant(std::int64_t(1) << 40), Variant("a*b"), Variant(0.1 + 0.2), Variant(65535), Variant(-5),
                   Variant("xy"), Variant::FromDateTime(EncodeDate(2001, 2, 3)), Variant(3.25)});
  ds.AppendRecord({Variant(false), Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null(), Variant(""),
                   Variant(1.0 / 3), Variant(1), Variant(1), Variant("xy    "), Variant::Null(), Variant(0.0)});
  struct Case {
    const char* field;
    Variant value;
    TLocateOptions options;
    int recNo;  // 0: not found
  };
  // Each value has to survive being turned into a condition and back. A star is a plain character
  // in a key, so "a*b" is found whole and "a*" as a partial key. The sum of 0.1 and 0.2 is not the
  // double nearest to 0.3, so a shorter text would miss it. A date field also takes its value as a
  // text.
  std::vector<Case> cases = {
      {"B", Variant(true), 0, 1},
      {"B", Variant(false), 0, 2},
      {"T", Variant::FromDateTime(EncodeTime(10, 20, 30, 400)), 0, 1},
      {"DT", Variant::FromDateTime(EncodeDateTime(2001, 2, 3, 4, 5, 6, 7)), 0, 1},
      {"C", Variant(12.34), 0, 1},
      {"L", Variant(std::int64_t(1) << 40), 0, 1},
      {"S", Variant("a*b"), 0, 1},
      {"S", Variant("a*"), loPartialKey, 1},
      {"S", Variant("a"), 0, 0},
      {"S", Variant(""), 0, 2},
      {"F", Variant(0.1 + 0.2), 0, 1},  // needs all 17 digits
      {"F", Variant(1.0 / 3), 0, 2},
      {"W", Variant(65535), 0, 1},
      {"SI", Variant(-5), 0, 1},
      {"FC", Variant("xy"), 0, 1},
      {"D", Variant::FromDateTime(EncodeDate(2001, 2, 3)), 0, 1},
      {"D", Variant("2001/02/03"), 0, 1},
      {"N", Variant(3.25), 0, 1},
      {"DT", Variant::Null(), 0, 2},
  };
  for (auto& c : cases) {
    // Starts from the last record, so that finding record 1 shows the search to cover the table
    // from its beginning and not only the records after the current one.
    ds.Last();
    bool found = ds.Locate(c.field, c.value, c.options);
    EXPECT_EQ(found, c.recNo != 0) << c.field << " " << c.value.AsString();
    if (found) {
      EXPECT_EQ(ds.RecNo(), c.recNo) << c.field;
    }
  }
}

// A written stream that outlives the edit cannot store; the handler hears of it.
TEST(ClientDataSetBlobs, StreamClosedAfterTheEditGoesToTheHandler) {
  TKXClientDataSet ds;
  ds.FieldDefs().Add("M", ftMemo);
  ds.CreateDataSet();
  ds.AppendRecord({Variant("x")});
  TRecordedDialogs shown;
  ds.SetDialogs(&shown);
  {
    ds.Edit();
    // The stream is still alive when the edit is cancelled, and it tries to store its contents
    // when the block ends. A destructor cannot raise the error to the caller, so it is shown in
    // the boxes, and the stored value stays "x".
    auto s = ds.CreateBlobStream(*ds.FieldByName("M"), TBlobStreamMode::bmWrite);
    s->WriteBytes("abc");
    ds.Cancel();
  }
  EXPECT_EQ(shown.Messages().size(), 1u);
  EXPECT_EQ(ds.FieldByName("M")->AsString(), "x");
}

TEST(ClientDataSetClones, KeepSettingsUsesTheClonesOwn) {
  TKXClientDataSet src;
  src.FieldDefs().Add("I", ftInteger);
  src.CreateDataSet();
  for (int i = 1; i <= 4; ++i) src.AppendRecord({Variant(i)});
  src.SetFilter("I > 2");
  src.SetFilteredProp(true);
  TKXClientDataSet c;
  c.SetIndexDescending(true);
  c.SetIndexFieldNames("I");
  // The clone keeps the index settings made before the call and does not take the source's filter,
  // so it shows all four records in descending order. The source's rows are shared, its view of
  // them is not.
  c.CloneCursor(src, false, true);
  std::vector<int> ids;
  for (c.First(); !c.Eof(); c.Next()) ids.push_back(c.FieldByName("I")->AsInteger());
  EXPECT_EQ(ids, (std::vector<int>{4, 3, 2, 1}));
  c.Close();
  c.Open();
  EXPECT_EQ(c.RecordCount(), 4);
  // The source is changed after the clone was closed and opened again. It has to go on working by
  // itself, with the filter off and a fifth record added.
  src.SetFilteredProp(false);
  src.AppendRecord({Variant(5)});
  EXPECT_EQ(src.RecordCount(), 5);
}

TEST(ClientDataSetMasterDetail, TwoLinkFieldsAndEditsOnBothSides) {
  TKXClientDataSet m;
  m.FieldDefs().Add("A", ftInteger);
  m.FieldDefs().Add("B", ftString, 4);
  m.CreateDataSet();
  m.AppendRecord({Variant(1), Variant("x")});
  m.AppendRecord({Variant(1), Variant("y")});
  TKXClientDataSet d;
  d.FieldDefs().Add("A", ftInteger);
  d.FieldDefs().Add("B", ftString, 4);
  d.FieldDefs().Add("L", ftInteger);
  d.CreateDataSet();
  d.AppendRecord({Variant(1), Variant("x"), Variant(1)});
  d.AppendRecord({Variant(1), Variant("y"), Variant(2)});
  d.AppendRecord({Variant(1), Variant("y"), Variant(3)});
  // Two link fields need an index that starts with both of them in the same order as the master
  // fields. L then orders the lines within one master.
  d.SetIndexFieldNames("A;B;L");
  TDataSource s(&m);
  d.SetMasterFields("A;B");
  d.SetMasterSource(&s);
  m.First();
  EXPECT_EQ(d.RecordCount(), 1);
  m.Next();
  EXPECT_EQ(d.RecordCount(), 2);
  // editing a detail key moves the record out of the range
  d.First();
  d.Edit();
  d.FieldByName("B")->SetAsString("x");
  // The record moves from key (1, y) to (1, x) while the master stands on (1, y), so it leaves the
  // range and one line remains.
  d.Post();
  EXPECT_EQ(d.RecordCount(), 1);
  // master edited: detail follows on post
  m.Edit();
  m.FieldByName("B")->SetAsString("x");
  m.Post();
  // The master's record is now (1, x) as well. That key has the first line and the one moved there
  // above, so two lines show without the master having moved.
  EXPECT_EQ(d.RecordCount(), 2);
  // master empty
  m.EmptyDataSet();
  EXPECT_EQ(d.RecordCount(), 0);
}

// Records changed more than once, an inserted record changed and deleted, blobs.
TEST(ClientDataSetPackets, ChainsOfChangesSurviveBothFormats) {
  for (bool xml : {false, true}) {
    TKXClientDataSet ds;
    ds.FieldDefs().Add("I", ftInteger);
    ds.FieldDefs().Add("M", ftMemo);
    ds.FieldDefs().Add("G", ftBlob);
    ds.CreateDataSet();
    // The byte string is built with its length, because it starts with a zero byte and would
    // otherwise end there.
    ds.AppendRecord({Variant(1), Variant("m1"), Variant::FromBytes(std::string("\0\1\2", 3))});
    ds.AppendRecord({Variant(2)});
    ds.MergeChangeLog();
    ds.AppendRecord({Variant(3)});  // insert
    ds.Last();
    ds.Edit();
    ds.FieldByName("I")->SetAsInteger(33);
    ds.Post();  // modify inserted
    ds.First();
    ds.Edit();
    ds.FieldByName("M")->SetAsString("m1b");
    ds.Post();  // modify
    ds.Edit();
    ds.FieldByName("M")->SetAsString("m1c");
    ds.Post();  // modify again
    // The log has four entries at this point: the insert, its change and two changes of the first
    // record. The two deletes come after it. Rolling back to here gives three records again, and
    // rolling back to 0 leaves the two base rows with the memo as first stored. The middle text
    // "m1b" has to be passed through on the way, so the chain of versions must be whole.
    int sp = ds.SavePoint();
    ds.Next();
    ds.Delete();  // delete 2
    ds.Last();
    ds.Delete();  // delete the inserted
    TMemoryStream s;
    ds.SaveToStream(s, xml);
    s.SetPosition(0);
    TKXClientDataSet b;
    b.LoadFromStream(s);
    EXPECT_EQ(b.ChangeCount(), ds.ChangeCount()) << xml;
    EXPECT_EQ(b.RecordCount(), 1) << xml;
    b.First();
    EXPECT_EQ(b.FieldByName("M")->AsString(), "m1c");
    EXPECT_EQ(b.FieldByName("G")->AsString(), std::string("\0\1\2", 3));
    b.SetSavePoint(sp);
    EXPECT_EQ(b.RecordCount(), 3) << xml;
    b.SetSavePoint(0);
    EXPECT_EQ(b.RecordCount(), 2) << xml;
    b.First();
    EXPECT_EQ(b.FieldByName("M")->AsString(), "m1");
    b.Last();
    EXPECT_EQ(b.FieldByName("I")->AsInteger(), 2);
  }
}

// ---- stored field properties ---------------------------------------------------------------------------------------

namespace {
// Builds a property list in the binary property form.
struct Props {
  std::string bytes;
  Props& Name(const std::string& n) {
    // A name is written as one length byte and its characters, so it must be shorter than 256
    // bytes. The methods return the object itself, which lets a whole property list be written as
    // one chain.
    bytes += static_cast<char>(n.size());
    bytes += n;
    return *this;
  }
  Props& Type(int t) {
    bytes += static_cast<char>(t);
    return *this;
  }
  Props& Raw(const std::string& b) {
    bytes += b;
    return *this;
  }
  Props& Short(const std::string& s) {
    bytes += static_cast<char>(s.size());
    bytes += s;
    return *this;
  }
  Props& Int32(std::int32_t v) {
    // Writes the lowest byte first whatever the machine's own order is, so 2 becomes the bytes 2,
    // 0, 0, 0.
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
    return *this;
  }
};

// Puts the property bytes into the packet as a parameter of the single field A, as a stored packet
// would carry them, and opens the dataset on it. The one row with "x" lets the tests check that
// the data is there whatever happens to the properties. The stream of bytes is taken as it is,
// damaged or not.
TKXClientDataSet* OpenWithFieldProps(TKXClientDataSet& ds, const std::string& props) {
  TPacket packet;
  TPacketField f;
  f.name = "A";
  f.type = ftString;
  f.size = 10;
  f.params.push_back({"FIELDPROPS", Variant::FromBytes(props)});
  packet.fields.push_back(f);
  packet.rows.push_back({{Variant("x")}, rsUnmodified, -1});
  ds.SetData(WritePacketBinary(packet));
  ds.Open();
  return &ds;
}
}  // namespace

TEST(ClientDataSetFieldProps, StoredPropertiesApplyToTheField) {
  struct Case {
    const char* what;
    std::string props;
    std::function<bool(TField&)> check;
  };
  const std::string label = gbk::Encode("姓名");
  // The two width bytes are low byte first: 0x2C + 0x01 * 256 = 300. In the last case the edit
  // mask stands behind a list, a collection, a block of bytes and a number that mean nothing to
  // the field. It is applied only if each of them is passed over by exactly its own length, since
  // a single byte too many or too few would put the reader out of step.
  std::vector<Case> cases = {
      {"label", Props().Name("DisplayLabel").Type(6).Short(label).Name("").bytes,
       [](TField& f) { return f.DisplayLabel() == "姓名"; }},
      {"long string label", Props().Name("DisplayLabel").Type(12).Int32(2).Raw("ab").bytes,
       [](TField& f) { return f.DisplayLabel() == "ab"; }},
      {"wide string label", Props().Name("DisplayLabel").Type(18).Int32(2).Raw(std::string("\x20\x5F\x09\x4E", 4)).bytes,
       [](TField& f) { return f.DisplayLabel() == "张三"; }},
      {"width of two bytes", Props().Name("DisplayWidth").Type(3).Raw(std::string("\x2C\x01", 2)).bytes,
       [](TField& f) { return f.DisplayWidth() == 300; }},
      {"hidden and read-only", Props().Name("Visible").Type(8).Name("ReadOnly").Type(9).bytes,
       [](TField& f) { return !f.Visible() && f.ReadOnly(); }},
      {"alignment", Props().Name("Alignment").Type(7).Short("taCenter").bytes,
       [](TField& f) { return f.Alignment() == TAlignment::taCenter; }},
      {"provider flags", Props().Name("ProviderFlags").Type(11).Short("pfInKey").Short("pfHidden").Short("").bytes,
       [](TField& f) { return f.ProviderFlags() == (pfInKey | pfProvHidden); }},
      {"unknown ones passed over",
       Props()
           .Name("Tag2").Type(1).Type(2).Raw("\x05").Type(6).Short("q").Type(0)               // a list
           .Name("Items").Type(14).Type(2).Raw(std::string(1, '\0')).Name("X").Type(9).Name("").Type(0)     // a collection
           .Name("Blob").Type(10).Int32(3).Raw("abc")
           .Name("Scale").Type(5).Raw(std::string("\0\0\0\0\0\0\0\x80\xFF\x3F", 10))
           .Name("EditMask").Type(6).Short("9999")
           .bytes,
       [](TField& f) { return f.EditMask() == "9999"; }},
  };
  for (const auto& c : cases) {
    TKXClientDataSet ds;
    OpenWithFieldProps(ds, c.props);
    EXPECT_TRUE(c.check(*ds.FieldByName("A"))) << c.what;
    EXPECT_EQ(ds.FieldByName("A")->AsString(), "x") << c.what;
  }
}

TEST(ClientDataSetFieldProps, DamagedPropertiesAreReportedAndTheDataOpens) {
  std::vector<std::pair<const char*, std::string>> cases = {
      {"cut in a name", Props().Name("DisplayLabel").bytes.substr(0, 5)},
      {"cut in a value", Props().Name("DisplayLabel").Type(12).Int32(1000).Raw("ab").bytes},
      {"unknown type", Props().Name("DisplayLabel").Type(99).bytes},
      {"list without end", Props().Name("L").Type(1).Type(2).Raw("\x01").bytes},
      {"nested too deeply", Props().Name("L").Raw(std::string(200, '\x01')).bytes},
      {"damage after a good one", Props().Name("DisplayLabel").Type(6).Short("ok").Name("X").Type(77).bytes},
  };
  for (const auto& [what, bytes] : cases) {
    TRecordedDialogs shown;
    TKXClientDataSet ds;
    ds.SetDialogs(&shown);
    OpenWithFieldProps(ds, bytes);
    EXPECT_EQ(shown.Messages().size(), 1u) << what;
    EXPECT_TRUE(ds.Active()) << what;
    // The label stays the field name in each case, even where a good label comes before the
    // damage. So a property list is applied as a whole or not at all, with one message, and the
    // dataset opens with its data either way.
    EXPECT_EQ(ds.FieldByName("A")->DisplayLabel(), "A") << what;
  }
}

TEST(ClientDataSetFieldProps, RandomBytesNeverCrash) {
  TKXClientDataSet ds;
  OpenWithFieldProps(ds, "");
  TField& f = *ds.FieldByName("A");
  std::uint32_t seed = 12345;
  auto next = [&] {
    // A fixed seed and a generator written out here give the same bytes in each run and on each
    // platform, so a failure can be repeated.
    seed = seed * 1103515245u + 12345u;
    return static_cast<char>((seed >> 16) & 0xFF);
  };
  for (int round = 0; round < 3000; ++round) {
    std::string bytes;
    const int n = round % 64;
    // In every third round each fifth byte is a small number from 0 to 20. Plain random bytes
    // would mostly fail on the first type code, while small ones let the reader get further into
    // lists and values. The lengths run from 0 to 63 bytes.
    for (int i = 0; i < n; ++i) bytes += round % 3 == 0 && i % 5 == 0 ? static_cast<char>(i % 21) : next();
    try {
      // EReadError is the one failure that damaged bytes may cause. Any other exception is not
      // caught and fails the test.
      TPropReader(bytes).ApplyTo(f);
    } catch (const EReadError&) {
      // damaged: refused
    }
  }
  EXPECT_EQ(f.AsString(), "x");
}

TEST(ClientDataSetClones, CloningItselfKeepsTheData) {
  for (bool reset : {false, true}) {
    People p(FiveRows());
    p.ds.SetFilter("ID > 3");
    p.ds.SetFilteredProp(true);
    // Source and target are the same dataset, so closing the target to take over the new table
    // would also close the source. The rows have to be held across that. Without the reset the
    // filter stays and shows IDs 4 and 5; with it the five records show.
    p.ds.CloneCursor(p.ds, reset);
    EXPECT_TRUE(p.ds.Active()) << reset;
    EXPECT_EQ(p.ds.RecordCount(), reset ? 5 : 2) << reset;
    p.ds.SetFilteredProp(false);
    // Adding a record and then closing and opening shows that the dataset still owns a working
    // table afterwards: five and one make six.
    p.Add(6, "x", 1);
    p.ds.Close();
    p.ds.Open();
    EXPECT_EQ(p.ds.RecordCount(), 6) << reset;
  }
}

// ---- text and byte values ----------------------------------------------------------------------------------

// A packet may declare the widest fields there are; the records hold only what their values
// take, so a small packet stays small however wide its fields.
TEST(ClientDataSetPackets, WideDeclaredFieldsTakeOnlyWhatTheValuesHold) {
  const int rows = 2000;
  std::string doc =
      "<?xml version=\"1.0\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
      "<FIELD attrname=\"A\" fieldtype=\"string\" WIDTH=\"8192\"/>"
      "<FIELD attrname=\"B\" fieldtype=\"string\" WIDTH=\"8192\"/>"
      "<FIELD attrname=\"N\" fieldtype=\"i4\"/></FIELDS><PARAMS/></METADATA><ROWDATA>";
  for (int i = 0; i < rows; ++i) doc += "<ROW RowState=\"4\" A=\"a" + std::to_string(i) + "\" N=\"" + std::to_string(i) + "\"/>";
  doc += "</ROWDATA></DATAPACKET>";
  TKXClientDataSet ds;
  TMemoryStream s(doc);
  ds.LoadFromStream(s);
  ASSERT_EQ(ds.RecordCount(), rows);
  // the flags, the integer, two value slots and a few bytes of text: well under 64 bytes a record
  EXPECT_LT(ds.Table()->RowBytes(), static_cast<std::size_t>(rows) * 64);
  ds.SetIndexFieldNames("A");
  ds.First();
  EXPECT_EQ(ds.FieldByName("A")->AsString(), "a0");
  EXPECT_TRUE(ds.FieldByName("B")->IsNull());
  // The index compares texts and not numbers, so "a999" comes after "a1999" and is the last one
  // although it is not the highest number. Field B is missing in the rows and reads as null.
  ds.Last();
  EXPECT_EQ(ds.FieldByName("A")->AsString(), "a999");
  // a long value written into a record of short ones
  ds.Edit();
  ds.FieldByName("B")->SetAsString(std::string(8192, 'x'));
  ds.Post();
  EXPECT_EQ(ds.FieldByName("B")->AsString().size(), 8192u);
  // One record took a value of 8192 bytes, so the total may grow by a small multiple of that. If
  // the wide value made the other records wider too, the limit would be passed many times over.
  EXPECT_LT(ds.Table()->RowBytes(), static_cast<std::size_t>(rows) * 64 + 2 * 8192);
}

// What a text or byte field gives back: texts cut at their width (whole GBK characters),
// fixed-width bytes padded with zeros, counted bytes as written, zeros inside kept; bytes
// of width 0 hold nothing.
TEST(ClientDataSetEditing, TextAndBytesKeepWhatWasWritten) {
  struct Case {
    const char* field;
    std::string written, read;
  };
  // Text is cut at 8 GBK bytes between characters: five Chinese characters become four, while "ab"
  // and three of them take exactly 8. Fixed-width bytes are cut or filled up to 4, so even an
  // empty value reads back as four zeros. Counted bytes keep their length up to 6, zeros at the
  // end included.
  const std::vector<Case> cases = {
      {"S", "abc", "abc"},
      {"S", "", ""},
      {"S", "abcdefghij", "abcdefgh"},
      {"S", "一二三四五", "一二三四"},
      {"S", "ab一二三", "ab一二三"},
      {"B", "ab", std::string("ab\0\0", 4)},
      {"B", std::string("\0\0\0\x01", 4), std::string("\0\0\0\x01", 4)},
      {"B", "", std::string(4, '\0')},
      {"B", "abcdef", "abcd"},
      {"V", std::string("a\0", 2), std::string("a\0", 2)},
      {"V", std::string("\0\0\0", 3), std::string("\0\0\0", 3)},
      {"V", "abcdefgh", "abcdef"},
      {"Z", "ab", ""},
      {"Z", "", ""},
  };
  TKXClientDataSet ds;
  ds.FieldDefs().Add("ID", ftInteger);
  ds.FieldDefs().Add("S", ftString, 8);
  ds.FieldDefs().Add("B", ftBytes, 4);
  ds.FieldDefs().Add("V", ftVarBytes, 6);
  ds.FieldDefs().Add("Z", ftBytes, 0);
  ds.CreateDataSet();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ds.Append();
    ds.FieldByName("ID")->SetAsInteger(static_cast<int>(i));
    ds.FieldByName(cases[i].field)->SetAsString(cases[i].written);
    ds.Post();
  }
  auto check = [&](TKXClientDataSet& d, const std::string& where) {
    // Each record sets one of the value fields and has the case's number as its ID. Sorting by ID
    // therefore puts the records in step with the list of cases, whatever the packet did to the
    // order.
    d.SetIndexFieldNames("ID");
    d.First();
    for (const auto& c : cases) {
      // Inside the lambda a failed assertion returns from the lambda alone, so the other formats
      // are still checked.
      ASSERT_FALSE(d.Eof()) << where;
      EXPECT_EQ(d.FieldByName(c.field)->AsString(), c.read) << where << " " << c.field << " " << c.written;
      d.Next();
    }
  };
  check(ds, "written");
  for (bool xml : {false, true}) {
    TMemoryStream out;
    ds.SaveToStream(out, xml);
    // The new stream is made from the written bytes and starts at its beginning, so it needs no
    // rewinding before the load.
    TMemoryStream in(out.Bytes());
    TKXClientDataSet back;
    back.LoadFromStream(in);
    check(back, xml ? "xml" : "binary");
  }
  // A longer value, then a shorter one, then the edits undone one by one.
  ds.SetIndexFieldNames("ID");
  ds.First();
  ds.MergeChangeLog();
  // The first record held "abc" before these edits. A long value, a shorter one and an empty one
  // follow each other in the same field, so the undo below has to give back z, abcdefgh and abc at
  // their full lengths, with nothing left over from a longer neighbour.
  for (const char* v : {"abcdefgh", "z", ""}) {
    ds.Edit();
    ds.FieldByName("S")->SetAsString(v);
    ds.Post();
    EXPECT_EQ(ds.FieldByName("S")->AsString(), v);
  }
  for (const char* v : {"z", "abcdefgh", "abc"}) {
    ds.UndoLastChange(true);
    EXPECT_EQ(ds.FieldByName("S")->AsString(), v);
  }
}

// Indexes order fixed-width bytes as their zero-padded values and counted bytes by their
// bytes, then by their length; texts by GBK bytes.
TEST(ClientDataSetIndexes, TextAndBytesOrder) {
  struct Case {
    const char* field;
    std::vector<std::string> values;  // in the order expected
  };
  // As four padded bytes "\x01" is 1 0 0 0 and comes before 1 0 2 0. Counted bytes have no
  // padding, so "\x01" comes before the same byte with a zero behind it because it is shorter.
  // That is why a single zero and two zeros are different keys in V, while in B they would be
  // equal.
  const std::vector<Case> cases = {
      {"B", {std::string(), std::string("\0\x01", 2), "\x01", std::string("\x01\0\x02", 3), "\x02"}},
      {"V", {std::string(), std::string("\0", 1), std::string("\0\0", 2), "\x01", std::string("\x01\0", 2)}},
      {"S", {"", "A", "AB", "B", "阿", "吧"}},
  };
  for (const auto& c : cases) {
    TKXClientDataSet ds;
    ds.FieldDefs().Add("S", ftString, 8);
    ds.FieldDefs().Add("B", ftBytes, 4);
    ds.FieldDefs().Add("V", ftVarBytes, 6);
    ds.CreateDataSet();
    // The records are written in the reverse of the expected order, so the right order can come
    // only from the index.
    for (auto it = c.values.rbegin(); it != c.values.rend(); ++it) {
      ds.Append();
      ds.FieldByName(c.field)->SetAsString(*it);
      ds.Post();
    }
    ds.SetIndexFieldNames(c.field);
    ds.First();
    for (const auto& v : c.values) {
      std::string got = ds.FieldByName(c.field)->AsString();
      // Takes the padding off before comparing with the value as written. When the value is all
      // zeros nothing else is found, and the search result plus one wraps round to 0, so the whole
      // string is erased and matches the empty value. None of the values in B ends in a zero, so
      // nothing written is lost.
      if (std::string(c.field) == "B") got.erase(got.find_last_not_of('\0') + 1);
      EXPECT_EQ(got, v) << c.field;
      ds.Next();
    }
    EXPECT_TRUE(ds.Eof()) << c.field;
  }
}

// The rows handed out for reading in place are those a walk meets, in its order, and the
// current record stays where it was.
TEST(ClientDataSetNavigation, VisibleRowsAreWhatAWalkMeets) {
  struct Case {
    const char* what;
    std::function<void(TKXClientDataSet&)> view;
    std::vector<int> ids;
  } cases[] = {
      {"table order", [](TKXClientDataSet&) {}, {1, 2, 3, 4, 5}},
      {"by salary", [](TKXClientDataSet& d) { d.SetIndexFieldNames("SALARY"); }, {2, 4, 1, 5, 3}},
      {"by name, descending",
       [](TKXClientDataSet& d) {
         d.SetIndexFieldNames("NAME");
         d.SetIndexDescending(true);
       },
       {5, 1, 4, 3, 2}},
      {"a range",
       [](TKXClientDataSet& d) {
         d.SetIndexFieldNames("SALARY");
         d.SetRange({Variant(200.0)}, {Variant(400.0)});
       },
       {4, 1, 5}},
      {"an expression filter",
       [](TKXClientDataSet& d) {
         d.SetFilter("SALARY > 250");
         d.SetFilteredProp(true);
       },
       {1, 3, 5}},
      {"a filter handler",
       [](TKXClientDataSet& d) {
         d.SetOnFilterRecordProp([](TDataSet& ds, bool& accept) { accept = ds.FieldByName("ID")->AsInteger() % 2 == 0; });
         d.SetFilteredProp(true);
       },
       {2, 4}},
      {"a deleted record",
       [](TKXClientDataSet& d) {
         ASSERT_TRUE(d.Locate("ID", Variant(3), 0));
         d.Delete();
       },
       {1, 2, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    People p(FiveRows());
    c.view(p.ds);
    p.ds.Last();
    const int current = p.ds.FieldByName("ID")->AsInteger();
    std::vector<int> rows, shown;
    // Gives engine row ids and not record numbers, so the values are read from the table itself,
    // where field 0 is ID. They stay usable as long as the table is not changed.
    p.ds.VisibleRows(rows);
    for (int row : rows) shown.push_back(p.ds.Table()->GetValue(p.ds.Table()->RowAt(row), 0).AsInteger());
    // Checked before Ids is called, as that walk moves the dataset and would hide a move made by
    // VisibleRows.
    EXPECT_EQ(p.ds.FieldByName("ID")->AsInteger(), current);
    EXPECT_EQ(shown, c.ids);
    EXPECT_EQ(p.Ids(), c.ids);
  }
  TKXClientDataSet closed;
  // Starts with one entry, so that the check shows the list being cleared for a closed dataset and
  // not just left alone.
  std::vector<int> none{1};
  closed.VisibleRows(none);
  EXPECT_TRUE(none.empty());
}
