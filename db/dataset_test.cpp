// The dataset layer seen from data-aware controls: data links, data sources, the window
// of buffered rows, error events and field conversions. The client dataset stands in as
// the concrete dataset.

#include "db/dataset.h"

#include <gtest/gtest.h>

#include <cstring>

#include "db/clientdataset.h"

namespace {

// Turns every notice it overrides into one line of text, so a test can compare the whole log and
// thereby check the order and the number of notices as well as their kind. An unexpected extra
// notice fails a test just as a missing one does.
class RecordingLink : public TDataLink {
 public:
  std::vector<std::string> log;
  // Runs inside the update notice, after "update" is logged. A test uses it to write a field at
  // the moment the dataset asks its controls for pending input.
  std::function<void()> onUpdateData;

 protected:
  void ActiveChanged() override { log.push_back(Active() ? "active" : "inactive"); }
  void DataSetChanged() override { log.push_back("changed"); }
  void DataSetScrolled(int distance) override { log.push_back("scrolled " + std::to_string(distance)); }
  void EditingChanged() override { log.push_back(Editing() ? "editing" : "not editing"); }
  // A null field means that the notice is not about one particular field; it is logged as "record
  // -", as the edit case below expects.
  void RecordChanged(TField* field) override { log.push_back("record " + (field ? field->FieldName() : std::string("-"))); }
  void UpdateData() override {
    log.push_back("update");
    if (onUpdateData) onUpdateData();
  }
};

// Rows are predictable: Table(3) holds IDs 1, 2, 3 with names n1, n2, n3. First() gives each test
// a known starting row after the appends.
struct Table {
  TKXClientDataSet ds;
  explicit Table(int rows) {
    ds.FieldDefs().Add("ID", ftInteger);
    ds.FieldDefs().Add("NAME", ftString, 10);
    ds.CreateDataSet();
    for (int i = 1; i <= rows; ++i) ds.AppendRecord({Variant(i), Variant("n" + std::to_string(i))});
    ds.First();
  }
};

}  // namespace

TEST(DataLinks, NoticesFollowTheDataset) {
  Table t(5);
  TDataSource src;
  RecordingLink link;
  // The source has no dataset yet, and joining it logs nothing. The single "active" expected by
  // the first case comes from SetDataSet on the next line.
  link.SetDataSource(&src);
  src.SetDataSet(&t.ds);
  struct Case {
    const char* what;
    std::function<void()> action;
    std::vector<std::string> expected;
  };
  // The cases share one dataset and run in order, each starting in the state the one before it
  // left: "post" needs the "edit", "cancel" needs the "append", and "open" needs the "close".
  // Inserting or moving a case changes what its successors see. In "post" the update comes first,
  // while the record can still be written, then the state change, then the new data.
  std::vector<Case> cases = {
      {"attach", [] {}, {"active"}},
      {"next", [&] { t.ds.Next(); }, {"scrolled 1"}},
      {"edit", [&] { t.ds.Edit(); }, {"editing", "record -"}},
      {"field", [&] { t.ds.FieldByName("NAME")->SetAsString("x"); }, {"record NAME"}},
      {"post", [&] { t.ds.Post(); }, {"update", "not editing", "changed"}},
      {"append", [&] { t.ds.Append(); }, {"editing", "changed"}},
      {"cancel", [&] { t.ds.Cancel(); }, {"not editing", "changed"}},
      {"close", [&] { t.ds.Close(); }, {"inactive"}},
      {"open", [&] { t.ds.Open(); }, {"active"}},
      {"detach", [&] { link.SetDataSource(nullptr); }, {"inactive"}},
  };
  for (auto& c : cases) {
    // The attach notice was logged before the loop began, so clearing the log for that case would
    // erase what it checks.
    if (std::string(c.what) != "attach") link.log.clear();
    c.action();
    EXPECT_EQ(link.log, c.expected) << c.what;
  }
}

TEST(DataLinks, WindowOfRowsForGrids) {
  Table t(6);
  TDataSource src(&t.ds);
  RecordingLink grid;
  grid.SetBufferCount(3);
  grid.SetDataSource(&src);
  // Reads the window by pointing the fields at each buffered row in turn. The active row is saved
  // first and put back at the end, because the check after it and the next case both depend on it.
  auto rows = [&] {
    std::vector<int> ids;
    int active = grid.ActiveRecord();
    for (int i = 0; i < grid.RecordCount(); ++i) {
      grid.SetActiveRecord(i);
      ids.push_back(t.ds.FieldByName("ID")->AsInteger());
    }
    grid.SetActiveRecord(active);
    return ids;
  };
  struct Case {
    const char* what;
    std::function<void()> action;
    std::vector<int> rows;
    int activeRow;
  };
  // Each case continues from the last, with a window of three rows over IDs 1 to 6. From row 2,
  // two more steps reach ID 4; the window scrolls only as far as needed, to 2, 3, 4. MoveBy(-3)
  // goes from 6 to 3, which becomes the top of 3, 4, 5. Deleting 3 moves the following rows up and
  // fills the bottom with 6.
  std::vector<Case> cases = {
      {"first", [&] { t.ds.First(); }, {1, 2, 3}, 0},
      {"next", [&] { t.ds.Next(); }, {1, 2, 3}, 1},
      {"next twice", [&] { t.ds.Next(); t.ds.Next(); }, {2, 3, 4}, 2},
      {"last", [&] { t.ds.Last(); }, {4, 5, 6}, 2},
      {"prior three", [&] { t.ds.MoveBy(-3); }, {3, 4, 5}, 0},
      {"delete", [&] { t.ds.Delete(); }, {4, 5, 6}, 0},
  };
  for (auto& c : cases) {
    c.action();
    EXPECT_EQ(rows(), c.rows) << c.what;
    EXPECT_EQ(grid.ActiveRecord(), c.activeRow) << c.what;
  }
  EXPECT_EQ(t.ds.FieldByName("ID")->AsInteger(), 4);
}

TEST(DataLinks, UpdateDataWritesBeforePost) {
  Table t(2);
  TDataSource src(&t.ds);
  RecordingLink editor;
  editor.SetDataSource(&src);
  // The typed text exists only in this callback until Post asks for it, so finding "typed" in the
  // field after Post shows that the request came before the record was stored.
  editor.onUpdateData = [&] { t.ds.FieldByName("NAME")->SetAsString("typed"); };
  int updates = 0, stateChanges = 0, dataChanges = 0;
  src.OnUpdateData = [&](TDataSource&) { ++updates; };
  src.OnStateChange = [&](TDataSource&) { ++stateChanges; };
  src.OnDataChange = [&](TDataSource&, TField*) { ++dataChanges; };
  EXPECT_TRUE(editor.Edit());
  t.ds.Post();
  EXPECT_EQ(t.ds.FieldByName("NAME")->AsString(), "typed");
  // One request for each Post, even though the callback itself writes a field. The two state
  // changes are browse to edit and back to browse. Data changes have only a lower bound, so the
  // test does not fix their exact number.
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(stateChanges, 2);
  EXPECT_GE(dataChanges, 2);
  // Post has returned the dataset to browse, so editor.Edit() would have to start an edit, which
  // it may not do with AutoEdit off.
  src.SetAutoEdit(false);
  EXPECT_FALSE(editor.Edit());
  // The link becomes read-only before AutoEdit is switched on again, so the last refusal can come
  // only from the link's own setting.
  editor.SetReadOnly(true);
  src.SetAutoEdit(true);
  EXPECT_FALSE(editor.Edit());
}

TEST(DataLinks, DisabledControlsHearOneChangeAtTheEnd) {
  Table t(5);
  TDataSource src(&t.ds);
  RecordingLink link;
  link.SetDataSource(&src);
  // Drops the "active" notice from attaching, so that the log holds only what happens from here
  // on.
  link.log.clear();
  t.ds.DisableControls();
  t.ds.Next();
  t.ds.Next();
  t.ds.Edit();
  t.ds.Post();
  EXPECT_TRUE(link.log.empty());
  // Disabling nests. The count goes from 1 to 2 and back to 1, so this inner EnableControls must
  // stay silent; only the one that brings it to 0 sends the notice. Two moves, an edit and a post
  // are then reported as a single "changed".
  t.ds.DisableControls();
  t.ds.EnableControls();
  EXPECT_TRUE(link.log.empty());
  t.ds.EnableControls();
  EXPECT_EQ(link.log, (std::vector<std::string>{"changed"}));
}

TEST(DataSetErrors, ErrorEventsChooseTheOutcome) {
  struct Case {
    TDataAction action;
    bool raisesDatabaseError, raisesAbort;
  };
  // daFail lets the original database error through, daAbort replaces it with EAbort, and daRetry
  // posts again without raising anything.
  for (const Case& c : {Case{daFail, true, false}, Case{daAbort, false, true}, Case{daRetry, false, false}}) {
    TKXClientDataSet ds;
    ds.FieldDefs().Add("K", ftInteger);
    // The unique index makes the second record with K = 1 fail in Post, which is what triggers the
    // error event.
    ds.IndexDefs().Add("PK", "K", ixUnique);
    ds.CreateDataSet();
    ds.AppendRecord({Variant(1)});
    int calls = 0;
    ds.OnPostError = [&](TDataSet& d, EDatabaseError&, TDataAction& action) {
      ++calls;
      action = c.action;
      // The retry needs a repaired record: with K changed to 2 the second attempt succeeds, which
      // is why the handler is called just once. Left at 1, the key would collide again.
      if (c.action == daRetry) d.FieldByName("K")->SetAsInteger(2);  // repaired, try again
    };
    ds.Append();
    ds.FieldByName("K")->SetAsInteger(1);
    bool dbError = false, aborted = false;
    try {
      ds.Post();
    } catch (const EAbort&) {
      aborted = true;
    } catch (const EDatabaseError&) {
      dbError = true;
    }
    EXPECT_EQ(dbError, c.raisesDatabaseError);
    EXPECT_EQ(aborted, c.raisesAbort);
    EXPECT_EQ(calls, 1);
    // A failed or aborted post leaves the new record in insert state, so its values can still be
    // corrected or cancelled.
    EXPECT_EQ(ds.State(), c.action == daRetry ? dsBrowse : dsInsert);
  }
}

namespace {

// A dataset with a step of its own ahead of each before event, as derived datasets add
// them; the step named in refuse raises instead.
class HookedTable : public TKXClientDataSet {
 public:
  std::vector<std::string> log;
  std::string refuse;

 protected:
  // The step runs before the inherited method, which fires the user's event. If the step raises,
  // the inherited call is skipped and the event never fires. The other three overrides follow the
  // same pattern.
  void DoBeforeOpen() override {
    Step("open");
    TKXClientDataSet::DoBeforeOpen();
  }
  void DoBeforeInsert() override {
    Step("insert");
    TKXClientDataSet::DoBeforeInsert();
  }
  void DoBeforeEdit() override {
    Step("edit");
    TKXClientDataSet::DoBeforeEdit();
  }
  void DoBeforeDelete() override {
    Step("delete");
    TKXClientDataSet::DoBeforeDelete();
  }

 private:
  void Step(const std::string& moment) {
    // Logged before the refusal is checked, so a refused step still shows in the log, with no
    // event after it.
    log.push_back("step " + moment);
    if (refuse == moment) DatabaseError("refused");
  }
};

}  // namespace

TEST(DataSetEvents, OwnStepsRunAfterTheChecksAndAheadOfTheEvents) {
  HookedTable ds;
  ds.FieldDefs().Add("ID", ftInteger);
  ds.CreateDataSet();
  for (int i = 1; i <= 3; ++i) ds.AppendRecord({Variant(i)});
  ds.First();
  for (const char* moment : {"open", "insert", "edit", "delete"}) {
    std::string event = std::string("event ") + moment;
    // The event text is captured by value because the handler is stored in the dataset and
    // outlives this pass of the loop.
    auto record = [&ds, event](TDataSet&) { ds.log.push_back(event); };
    if (event == "event open") ds.BeforeOpen = record;
    if (event == "event insert") ds.BeforeInsert = record;
    if (event == "event edit") ds.BeforeEdit = record;
    if (event == "event delete") ds.BeforeDelete = record;
  }
  using Log = std::vector<std::string>;
  struct Case {
    const char* what;
    std::function<void()> action;
    bool raises;
    Log expected;
    TDataSetState after;
  };
  // The cases form one sequence over three rows. The first delete only cancels the new record, the
  // next leaves two rows, the refused one leaves them alone, and the pair near the end empties the
  // table. An empty expected log together with a raised error means that a check failed before the
  // step was reached, as with a read-only dataset or a delete on an empty one.
  std::vector<Case> cases = {
      {"reopen", [&] { ds.Close(); ds.Open(); }, false, {"step open", "event open"}, dsBrowse},
      {"open when open", [&] { ds.Open(); }, false, {}, dsBrowse},
      {"edit", [&] { ds.Edit(); }, false, {"step edit", "event edit"}, dsEdit},
      {"edit when editing", [&] { ds.Edit(); ds.Cancel(); }, false, {}, dsBrowse},
      {"insert", [&] { ds.Insert(); }, false, {"step insert", "event insert"}, dsInsert},
      {"delete of a new record cancels it", [&] { ds.Delete(); }, false, {}, dsBrowse},
      {"delete", [&] { ds.Delete(); }, false, {"step delete", "event delete"}, dsBrowse},
      {"refused edit step", [&] { ds.refuse = "edit"; ds.Edit(); }, true, {"step edit"}, dsBrowse},
      {"refused delete step", [&] { ds.refuse = "delete"; ds.Delete(); }, true, {"step delete"}, dsBrowse},
      {"refused open step", [&] { ds.Close(); ds.refuse = "open"; ds.Open(); }, true, {"step open"}, dsInactive},
      {"open again", [&] { ds.Open(); }, false, {"step open", "event open"}, dsBrowse},
      {"edit of a read-only dataset", [&] { ds.SetReadOnly(true); ds.Edit(); }, true, {}, dsBrowse},
      {"delete of the last rows", [&] { ds.SetReadOnly(false); ds.Delete(); ds.Delete(); }, false,
       {"step delete", "event delete", "step delete", "event delete"}, dsBrowse},
      {"delete of an empty dataset", [&] { ds.Delete(); }, true, {}, dsBrowse},
      {"edit of an empty dataset inserts", [&] { ds.Edit(); }, false, {"step insert", "event insert"}, dsInsert},
  };
  for (auto& c : cases) {
    ds.log.clear();
    // A refusal lasts for one case only. Without this reset "open again" would be refused as well,
    // and the cases after it would find a closed dataset.
    ds.refuse.clear();
    bool raised = false;
    try {
      c.action();
    } catch (const EDatabaseError&) {
      raised = true;
    }
    EXPECT_EQ(raised, c.raises) << c.what;
    EXPECT_EQ(ds.log, c.expected) << c.what;
    EXPECT_EQ(ds.State(), c.after) << c.what;
  }
}

TEST(FieldEvents, ValidateChangeGetAndSetText) {
  Table t(1);
  TField* name = t.ds.FieldByName("NAME");
  std::vector<std::string> log;
  name->OnValidate = [&](TField& f) {
    log.push_back("validate " + f.AsString());  // reads the value about to be stored
    if (f.AsString() == "bad") throw EDatabaseError("refused");
  };
  name->OnChange = [&](TField& f) { log.push_back("change " + f.AsString()); };
  t.ds.Edit();
  name->SetAsString("ok");
  // An exception from OnValidate stops the assignment before anything is stored: the field keeps
  // "ok", and the log gets no "change bad".
  EXPECT_THROW(name->SetAsString("bad"), EDatabaseError);
  EXPECT_EQ(name->AsString(), "ok");
  EXPECT_EQ(log, (std::vector<std::string>{"validate ok", "change ok", "validate bad"}));
  // The display flag separates the two readings: DisplayText passes true and gets "<ok", Text
  // passes false and gets "[ok". AsString goes through neither handler, which is why the handler
  // can call it for the raw value.
  name->OnGetText = [](TField& f, std::string& text, bool display) { text = (display ? "<" : "[") + f.AsString(); };
  name->OnSetText = [](TField& f, const std::string& text) { f.SetAsString(text + "!"); };
  EXPECT_EQ(name->DisplayText(), "<ok");
  EXPECT_EQ(name->Text(), "[ok");
  // Text entered this way goes to OnSetText, which decides what to store: "hi" becomes "hi!".
  name->SetText("hi");
  EXPECT_EQ(name->AsString(), "hi!");
}

TEST(FieldConversions, TextOfEachFieldKind) {
  TKXClientDataSet ds;
  ds.FieldDefs().Add("I", ftInteger);
  ds.FieldDefs().Add("W", ftSmallint);
  ds.FieldDefs().Add("F", ftFloat);
  ds.FieldDefs().Add("B", ftBoolean);
  ds.FieldDefs().Add("D", ftDate);
  ds.FieldDefs().Add("T", ftTime);
  ds.FieldDefs().Add("DT", ftDateTime);
  ds.CreateDataSet();
  ds.Append();
  struct Case {
    const char* field;
    std::string in;
    std::string out;
  };
  // The output is the normal form of the input. Blanks around a number are dropped, dates are
  // padded and use slashes whatever separator came in, and a date-time at midnight shows no time
  // part. 32767 is the largest value a 16-bit field can hold.
  std::vector<Case> cases = {
      {"I", "42", "42"},         {"I", " -7 ", "-7"},          {"W", "32767", "32767"},
      {"F", "1.5", "1.5"},       {"F", "100", "100"},          {"B", "True", "True"},
      {"B", "f", "False"},       {"D", "2008/08/14", "2008/08/14"}, {"D", "2008-8-14", "2008/08/14"},
      {"T", "13:05:09", "13:05:09"}, {"DT", "2001/02/03 04:05:06", "2001/02/03 04:05:06"},
      {"DT", "2001-02-03", "2001/02/03"}, {"I", "", ""},
  };
  for (const auto& c : cases) {
    TField* f = ds.FieldByName(c.field);
    f->SetAsString(c.in);
    EXPECT_EQ(f->AsString(), c.out) << c.field << " " << c.in;
    // Empty text sets the field to null instead of zero, so a field is expected to be null exactly
    // when its expected text is empty.
    EXPECT_EQ(f->IsNull(), c.out.empty()) << c.field << " " << c.in;
  }
  struct Bad {
    const char* field;
    std::string in;
  };
  // Besides plain nonsense, these are well-formed values outside the range of their field:
  // 99999999999 exceeds 32 bits, 40000 exceeds the 16-bit limit of 32767, and February 2008 ends
  // on the 29th.
  for (const Bad& b : {Bad{"I", "abc"}, Bad{"I", "99999999999"}, Bad{"W", "40000"}, Bad{"F", "1,5x"},
                       Bad{"B", "maybe"}, Bad{"D", "2008/02/30"}, Bad{"T", "25:00"}}) {
    EXPECT_THROW(ds.FieldByName(b.field)->SetAsString(b.in), EDatabaseError) << b.field << " " << b.in;
  }
  TField* d = ds.FieldByName("D");
  // This date is day zero of TDateTime, so the stored number is 0 and must still come back as a
  // value. Dates before it, such as 1800, are negative numbers and must survive the round trip
  // too.
  d->SetAsDateTime(EncodeDate(1899, 12, 30));
  EXPECT_EQ(d->AsDateTime(), 0);
  d->SetAsDateTime(EncodeDate(1800, 1, 1));
  EXPECT_EQ(d->AsDateTime(), EncodeDate(1800, 1, 1));
  TField* f = ds.FieldByName("F");
  f->SetAsFloat(1234.5);
  // The format affects only DisplayText. Text, which an editor shows, stays free of thousands
  // separators and padding so that it can be parsed again.
  f->SetDisplayFormat("#,##0.00");
  EXPECT_EQ(f->DisplayText(), "1,234.50");
  EXPECT_EQ(f->Text(), "1234.5");
  // Quoted parts are copied literally, and a single m gives the month without a leading zero. The
  // field still holds the 1800 date set above.
  d->SetDisplayFormat("yyyy\"年\"m\"月\"");
  EXPECT_EQ(d->DisplayText(), "1800年1月");
}

TEST(FieldFormats, TimeStampsAndBcd) {
  struct TsCase {
    TDateTime value;
    std::int32_t date, time;
  };
  // Date counts days, with 693594 for TDateTime zero, and Time is milliseconds since midnight. A
  // negative value keeps its fraction as a forward time of day: -1.25 is day -1, so 693593, plus
  // 0.25 of 86400000 ms, which is 21600000 or 06:00. The fractions are exact in binary, so the
  // round trips can be compared for equality.
  for (const TsCase& c : {TsCase{0, 693594, 0}, TsCase{1.5, 693595, 43200000}, TsCase{-1.25, 693593, 21600000}}) {
    TTimeStamp ts = DateTimeToTimeStamp(c.value);
    EXPECT_EQ(ts.Date, c.date) << c.value;
    EXPECT_EQ(ts.Time, c.time) << c.value;
    EXPECT_EQ(TimeStampToDateTime(ts), c.value);
    EXPECT_EQ(TimeStampToDateTime(MSecsToTimeStamp(TimeStampToMSecs(ts))), c.value);
  }
  struct BcdCase {
    std::string in, out;
    int places;
  };
  // The text form drops trailing zeros, but the value remembers its scale: "12.50" prints as
  // "12.5" and still has 2 places. Negative zero loses its sign. The last case has 20 digits, more
  // than a double can carry, so a detour through floating point would show up here.
  for (const BcdCase& c : {BcdCase{"12.50", "12.5", 2}, BcdCase{"-0.001", "-0.001", 3}, BcdCase{"0", "0", 0},
                           BcdCase{"-0", "0", 0}, BcdCase{"007", "7", 0}, BcdCase{"123456789012345678.25", "123456789012345678.25", 2}}) {
    TBcd b = StrToBcd(c.in);
    EXPECT_EQ(BcdToStr(b), c.out) << c.in;
    // The low six bits of this byte hold the number of decimal places; the mask removes the flag
    // bits above them, including the 0x80 sign bit checked further down.
    EXPECT_EQ(b.SignSpecialPlaces & 0x3F, c.places) << c.in;
  }
  EXPECT_THROW(StrToBcd("1.2.3"), EConvertError);
  EXPECT_THROW(StrToBcd(""), EConvertError);
  TBcd n = NormalizeBcd(StrToBcd("-12.5"), 32, 2);
  EXPECT_EQ(n.Precision, 32);
  EXPECT_EQ(n.SignSpecialPlaces, 0x80 | 2);
  EXPECT_EQ(BcdToStr(n), "-12.5");
  // Rounding works on the decimal digits, so the half goes up to 2.68. As a double, 2.675 lies
  // slightly below the half and could round to 2.67. Lost decimals are rounded, but whole digits
  // that do not fit raise an error: five digits cannot go into a precision of 4.
  EXPECT_EQ(BcdToStr(NormalizeBcd(StrToBcd("2.675"), 10, 2)), "2.68");
  EXPECT_THROW(NormalizeBcd(StrToBcd("12345"), 4, 0), EConvertError);
}

// ---- what grids and editors need of fields ----------------------------------------------------

namespace {

// A grid's link: on a layout notice it rebuilds its columns from the visible fields in
// field order, as a grid without stored columns does.
class GridLink : public RecordingLink {
 public:
  // One entry for each visible field, as name:label:width, for example "NAME:姓名:8". Hiding,
  // renaming, resizing and moving a field can thus all be seen in one comparison.
  std::vector<std::string> columns;

 protected:
  void LayoutChanged() override {
    columns.clear();
    for (const auto& f : DataSet()->Fields())
      if (f->Visible()) columns.push_back(f->FieldName() + ":" + f->DisplayLabel() + ":" + std::to_string(f->DisplayWidth()));
    log.push_back("layout");
  }
};

struct ThreeFields {
  TKXClientDataSet ds;
  ThreeFields() {
    ds.FieldDefs().Add("ID", ftInteger);
    ds.FieldDefs().Add("NAME", ftString, 8);
    ds.FieldDefs().Add("AGE", ftInteger);
    ds.CreateDataSet();
    ds.AppendRecord({Variant(1), Variant("张三"), Variant(30)});
    ds.AppendRecord({Variant(2), Variant("李四"), Variant(40)});
    ds.First();
  }
  // Lists hidden fields as well, unlike the grid's columns, so a test can tell a field that was
  // hidden from one that was moved.
  std::vector<std::string> Order() const {
    std::vector<std::string> names;
    for (const auto& f : ds.Fields()) names.push_back(f->FieldName());
    return names;
  }
  TField* F(const char* name) const { return ds.FieldByName(name); }
};

}  // namespace

TEST(FieldLayout, GridsHearOfLayoutChangesAndFollowTheFieldOrder) {
  ThreeFields t;
  TDataSource src(&t.ds);
  GridLink grid;
  grid.SetBufferCount(3);
  grid.SetDataSource(&src);
  using Strings = std::vector<std::string>;
  struct Case {
    const char* what;
    std::function<void()> action;
    Strings log;
    Strings columns;  // after the action (unchecked when the log has no "layout")
    Strings order;
  };
  const Strings idNameAge{"ID", "NAME", "AGE"};
  // Changes add up from case to case. A setter given the value it already has sends no notice. An
  // index outside the range is clamped: from AGE, ID, NAME, index 99 puts AGE last, and -3 then
  // puts NAME first. Alignment does not appear in the columns, so only the notice shows that it
  // changed.
  std::vector<Case> cases = {
      {"hide a field", [&] { t.F("NAME")->SetVisible(false); }, {"layout"}, {"ID:ID:10", "AGE:AGE:10"}, idNameAge},
      {"hide it again", [&] { t.F("NAME")->SetVisible(false); }, {}, {}, idNameAge},
      {"show it", [&] { t.F("NAME")->SetVisible(true); }, {"layout"}, {"ID:ID:10", "NAME:NAME:8", "AGE:AGE:10"}, idNameAge},
      {"label", [&] { t.F("NAME")->SetDisplayLabel("姓名"); }, {"layout"}, {"ID:ID:10", "NAME:姓名:8", "AGE:AGE:10"}, idNameAge},
      {"same label", [&] { t.F("NAME")->SetDisplayLabel("姓名"); }, {}, {}, idNameAge},
      {"width", [&] { t.F("AGE")->SetDisplayWidth(4); }, {"layout"}, {"ID:ID:10", "NAME:姓名:8", "AGE:AGE:4"}, idNameAge},
      {"alignment", [&] { t.F("ID")->SetAlignment(TAlignment::taCenter); }, {"layout"}, {"ID:ID:10", "NAME:姓名:8", "AGE:AGE:4"}, idNameAge},
      {"column moved to the front", [&] { t.F("AGE")->SetIndex(0); }, {"layout"}, {"AGE:AGE:4", "ID:ID:10", "NAME:姓名:8"},
       {"AGE", "ID", "NAME"}},
      {"past the end goes last", [&] { t.F("AGE")->SetIndex(99); }, {"layout"}, {"ID:ID:10", "NAME:姓名:8", "AGE:AGE:4"},
       idNameAge},
      {"before the start goes first", [&] { t.F("NAME")->SetIndex(-3); }, {"layout"}, {"NAME:姓名:8", "ID:ID:10", "AGE:AGE:4"},
       {"NAME", "ID", "AGE"}},
      {"same place", [&] { t.F("NAME")->SetIndex(0); }, {}, {}, {"NAME", "ID", "AGE"}},
      {"restore the defined order", [&] {
         // Starting from NAME, ID, AGE, moving ID to 0 already restores the whole order. The other
         // two calls find their fields in place and stay silent, hence a single "layout" for three
         // calls.
         for (int i = 0; i < t.ds.FieldDefs().Count(); ++i) t.F(t.ds.FieldDefs()[i].Name.c_str())->SetIndex(i);
       }, {"layout"}, {"ID:ID:10", "NAME:姓名:8", "AGE:AGE:4"}, idNameAge},
      {"while controls are disabled, one layout at the end", [&] {
         // Both changes wait for EnableControls and arrive as one "layout", with no separate
         // "changed". Moving ID to 2 gives NAME, AGE, ID; AGE is then hidden, but keeps its place
         // in the field order.
         t.ds.DisableControls();
         t.F("ID")->SetIndex(2);
         t.F("AGE")->SetVisible(false);
         t.ds.EnableControls();
       }, {"layout"}, {"NAME:姓名:8", "ID:ID:10"}, {"NAME", "AGE", "ID"}},
  };
  for (auto& c : cases) {
    grid.log.clear();
    grid.columns.clear();
    c.action();
    EXPECT_EQ(grid.log, c.log) << c.what;
    // Without a layout notice the columns stay as empty as the loop made them, so there is nothing
    // to compare.
    if (!c.log.empty()) {
      EXPECT_EQ(grid.columns, c.columns) << c.what;
    }
    EXPECT_EQ(t.Order(), c.order) << c.what;
  }
  // Moving fields changes no value and no record: every field still reads its own column.
  EXPECT_EQ(t.F("ID")->AsInteger(), 1);
  EXPECT_EQ(t.F("NAME")->AsString(), "张三");
  t.ds.Next();
  EXPECT_EQ(t.F("AGE")->AsInteger(), 40);
  // Values come back in the order of the names asked for, so element 0 is the NAME of the second
  // row.
  EXPECT_EQ(t.ds.FieldValues("NAME;ID").Elements().at(0).AsString(), "李四");
  // Persistent fields keep a moved order across a close; a closed dataset's links hear
  // nothing of the move.
  TKXClientDataSet own;
  own.AddField<TIntegerField>("ID");
  own.AddField<TStringField>("NAME", fk::fkData, 8);
  own.CreateDataSet();
  own.AppendRecord({Variant(5), Variant("王五")});
  TDataSource ownSrc(&own);
  GridLink ownGrid;
  ownGrid.SetDataSource(&ownSrc);
  own.Close();
  ownGrid.log.clear();
  own.FieldByName("NAME")->SetIndex(0);
  EXPECT_EQ(ownGrid.log, Strings{});
  own.Open();
  EXPECT_EQ(own.Fields()[0]->FieldName(), "NAME");
  EXPECT_EQ(own.FieldByName("ID")->AsInteger(), 5);
  EXPECT_EQ(own.FieldByName("NAME")->AsString(), "王五");
  // A field without a dataset has no place.
  TIntegerField loose;
  loose.SetIndex(3);
  EXPECT_EQ(loose.Index(), -1);
}

TEST(FieldLayout, CanModifyFollowsFieldKindReadOnlyAndState) {
  ThreeFields t;
  // Closes the dataset and removes the definitions and default fields from the constructor, so
  // that the fields added below, including a calculated and a lookup field, determine the
  // structure CreateDataSet builds.
  t.ds.Close();
  t.ds.FieldDefs().Clear();
  t.ds.ClearFields();
  auto* id = t.ds.AddField<TIntegerField>("ID");
  auto* name = t.ds.AddField<TStringField>("NAME", fk::fkData, 8);
  auto* calc = t.ds.AddField<TIntegerField>("TWICE", fk::fkCalculated);
  TKXClientDataSet codes;
  codes.FieldDefs().Add("CODE", ftInteger);
  codes.FieldDefs().Add("MEANING", ftString, 8);
  codes.CreateDataSet();
  codes.AppendRecord({Variant(1), Variant("男")});
  // MEANING stores nothing of its own: the ID of the current row is looked up in CODE of the
  // second table, and the MEANING found there is shown.
  auto* meaning = t.ds.AddField<TStringField>("MEANING", fk::fkLookup, 8);
  meaning->SetLookupDataSet(&codes);
  meaning->SetKeyFields("ID");
  meaning->SetLookupKeyFields("CODE");
  meaning->SetLookupResultField("MEANING");
  t.ds.SetAutoCalcFields(true);
  t.ds.OnCalcFields = [&](TDataSet&) { calc->SetAsInteger(id->AsInteger() * 2); };
  TIntegerField loose;
  EXPECT_FALSE(loose.CanModify());
  EXPECT_FALSE(id->CanModify()) << "closed";
  t.ds.CreateDataSet();
  t.ds.AppendRecord({Variant(1), Variant("张三")});
  struct Case {
    const char* what;
    std::function<void()> setup;
    bool id, name, calc, lookup;
  };
  // Each case undoes the previous restriction before setting its own, so only one is in force at a
  // time. The calculated field is never writable. The lookup field follows its key field: it is
  // writable exactly when ID is, since choosing another meaning means storing another ID. In
  // set-key state only NAME, the index field, accepts input, which rules out ID and with it the
  // lookup.
  std::vector<Case> cases = {
      {"open", [] {}, true, true, false, true},
      {"read-only field", [&] { name->SetReadOnly(true); }, true, false, false, true},
      {"read-only key field", [&] { name->SetReadOnly(false); id->SetReadOnly(true); }, false, true, false, false},
      {"read-only dataset", [&] { id->SetReadOnly(false); t.ds.SetReadOnly(true); }, false, false, false, false},
      {"writable again", [&] { t.ds.SetReadOnly(false); }, true, true, false, true},
      {"set-key state: index fields only", [&] { t.ds.SetIndexFieldNames("NAME"); t.ds.SetKey(); }, false, true, false,
       false},
  };
  for (auto& c : cases) {
    c.setup();
    EXPECT_EQ(id->CanModify(), c.id) << c.what;
    EXPECT_EQ(name->CanModify(), c.name) << c.what;
    EXPECT_EQ(calc->CanModify(), c.calc) << c.what;
    EXPECT_EQ(meaning->CanModify(), c.lookup) << c.what;
  }
  t.ds.Cancel();
}

TEST(FieldLayout, FmtBcdFieldsKeepTheirType) {
  TKXClientDataSet ds;
  ds.FieldDefs().Add("B", ftBCD, 2);
  ds.FieldDefs().Add("FB", ftFMTBcd, 2);
  ds.FieldDefs()[0].Precision = 10;
  ds.FieldDefs()[1].Precision = 10;
  ds.CreateDataSet();
  ds.AppendRecord({Variant(1.25), Variant(2.5)});
  EXPECT_EQ(ds.FieldByName("B")->DataType(), ftBCD);
  EXPECT_EQ(ds.FieldByName("FB")->DataType(), ftFMTBcd);
  // The two kinds are told apart by class as well as by DataType: an ftBCD field is a
  // TBoolBCDField, whereas an ftFMTBcd field is a TBCDField but not a TBoolBCDField.
  EXPECT_NE(dynamic_cast<TBoolBCDField*>(ds.FieldByName("B")), nullptr);
  EXPECT_EQ(dynamic_cast<TBoolBCDField*>(ds.FieldByName("FB")), nullptr);
  EXPECT_NE(dynamic_cast<TBCDField*>(ds.FieldByName("FB")), nullptr);
  TMemoryStream packet;
  ds.SaveToStream(packet);
  TKXClientDataSet back;
  // Saving leaves the stream position at the end, so it must go back to the start before another
  // dataset can load the packet.
  packet.Seek(0, SeekOrigin::Beginning);
  back.LoadFromStream(packet);
  EXPECT_EQ(back.FieldByName("FB")->DataType(), ftFMTBcd);
  EXPECT_EQ(back.FieldByName("FB")->AsString(), "2.5");
}

namespace {

// A dataset over a list of integers built directly on TDataSet, whose destructor may
// forget to close.
class IntList : public TDataSet {
 public:
  explicit IntList(bool closeWhenDestroyed) : close_(closeWhenDestroyed) {}
  // Closing has to happen here. Once this destructor has finished, virtual calls no longer reach
  // the overrides of IntList, so the base class could not call InternalClose or FreeRecordBuffer
  // for it.
  ~IntList() override {
    if (!close_) return;
    BeginDestroy();
    Close();
  }
  std::vector<std::int32_t> values{7, 8, 9};

  // Copies the first four bytes of the active record, which are its value. With no active record
  // it returns false, meaning null; a null buffer only asks whether there is a value.
  bool GetFieldData(const TField&, void* buffer) const override {
    TRecordBuffer b = ActiveRecordBuffer();
    if (!b) return false;
    if (buffer) std::memcpy(buffer, b, 4);
    return true;
  }

 protected:
  // value must stay the first member, because GetFieldData copies from the start of the buffer.
  // index is the position in values and serves as the bookmark.
  struct Rec {
    std::int32_t value, index;
    TBookmarkFlag flag;
  };
  TRecordBuffer AllocRecordBuffer() override { return reinterpret_cast<TRecordBuffer>(new Rec{}); }
  void FreeRecordBuffer(TRecordBuffer& b) override {
    delete reinterpret_cast<Rec*>(b);
    b = nullptr;
  }
  static Rec& R(TRecordBuffer b) { return *reinterpret_cast<Rec*>(b); }
  void GetBookmarkData(TRecordBuffer b, std::uint8_t* data) const override { std::memcpy(data, &R(b).index, 4); }
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer b) const override { return R(b).flag; }
  void SetBookmarkFlag(TRecordBuffer b, TBookmarkFlag f) override { R(b).flag = f; }
  void SetBookmarkData(TRecordBuffer b, const std::uint8_t* data) override { std::memcpy(&R(b).index, data, 4); }
  // Moves the cursor and fills the buffer. cur_ runs from -1, before the first row, to n, after
  // the last. With three values, gmNext from 2 sets cur_ to 3 and returns grEOF, and a gmPrior
  // after that returns to 2, the last row. Any other mode reads the row at cur_ and fails if the
  // cursor stands outside the list.
  TGetResult GetRecord(TRecordBuffer b, TGetMode mode, bool) override {
    const int n = static_cast<int>(values.size());
    if (mode == gmNext) {
      if (cur_ >= n - 1) return cur_ = n, grEOF;
      ++cur_;
    } else if (mode == gmPrior) {
      if (cur_ <= 0) return cur_ = -1, grBOF;
      --cur_;
    } else if (cur_ < 0 || cur_ >= n) {
      return grError;
    }
    R(b) = Rec{values[static_cast<std::size_t>(cur_)], cur_, bfCurrent};
    return grOK;
  }
  int GetRecordSize() const override { return sizeof(Rec); }
  void InternalAddRecord(TRecordBuffer, bool) override {}
  // Fields are unbound before they are destroyed, and only default fields are destroyed; fields
  // added by the owner outlive a close.
  void InternalClose() override {
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    open_ = false;
  }
  void InternalDelete() override {}
  // Stops before the first row, not on it, so the next gmNext delivers row 0. InternalLast mirrors
  // this by stopping after the end, where gmPrior delivers the last row.
  void InternalFirst() override { cur_ = -1; }
  void InternalLast() override { cur_ = static_cast<int>(values.size()); }
  void InternalGotoBookmark(const std::uint8_t* bm) override { std::memcpy(&cur_, bm, 4); }
  void InternalInitFieldDefs() override {
    FieldDefs().Clear();
    FieldDefs().Add("V", ftInteger);
  }
  void InternalInitRecord(TRecordBuffer b) override { R(b) = Rec{}; }
  // The order matters: fields are created from the definitions and can be bound only once they
  // exist. The bookmark size of 4 matches the four bytes that the bookmark methods copy.
  void InternalOpen() override {
    InternalInitFieldDefs();
    if (DefaultFields()) CreateFields();
    BindFields(true);
    SetBookmarkSize(4);
    cur_ = -1;
    open_ = true;
  }
  void InternalSetToRecord(TRecordBuffer b) override { cur_ = R(b).index; }
  bool IsCursorOpen() const override { return open_; }

 private:
  bool close_;
  bool open_ = false;
  int cur_ = -1;
};

}  // namespace

TEST(DataSetLife, ADerivedDatasetThatForgetsToCloseIsCaught) {
  {
    IntList tidy(true);
    tidy.SetName("tidy");
    tidy.Open();
    tidy.Last();
    EXPECT_EQ(tidy.FieldByName("V")->AsInteger(), 9);
  }  // closes itself: nothing to see
#ifdef PERSONNEL_CHECKED
  // In this style the child process runs the test program afresh up to the death statement,
  // instead of continuing from a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs in a child process, so the stop ends only that process; the test then looks for
  // the message in the child's error output.
  EXPECT_DEATH(
      {
        IntList forgetful(false);
        forgetful.SetName("forgetful");
        forgetful.Open();
      },
      "TDataSet 'forgetful' destroyed while open");
#else
  GTEST_SKIP() << "the check stops the program only in debug and sanitizer builds";
#endif
}

TEST(DataLinks, AShrinkingWindowKeepsItsRecords) {
  struct Case {
    const char* what;
    int before;                     // the grid's rows before
    std::function<void(TDataSet&)> move;
    int after;                      // rows after
    std::vector<int> rows;          // ids in the window afterwards
    int activeRow;
  };
  // When the window shrinks, rows are dropped from the top first, but never past the active row,
  // and the rest from the bottom. In the second case it holds 3 to 7 with 5 active; three rows
  // must go, 3 and 4 leave at the top and 7 at the bottom, so 5, 6 remain. When it grows at the
  // end of the data, the extra rows are filled in above.
  const std::vector<Case> cases = {
      {"scrolled to the end", 5, [](TDataSet& d) { d.Last(); }, 2, {9, 10}, 1},
      {"active row in the middle", 5, [](TDataSet& d) { d.First(); d.MoveBy(6); d.MoveBy(-2); }, 2, {5, 6}, 0},
      {"active row last but one", 5, [](TDataSet& d) { d.Last(); d.Prior(); }, 3, {8, 9, 10}, 1},
      {"down to one row", 6, [](TDataSet& d) { d.Last(); }, 1, {10}, 0},
      {"growing again", 2, [](TDataSet& d) { d.Last(); }, 4, {7, 8, 9, 10}, 3},
  };
  for (const Case& c : cases) {
    Table t(10);
    TDataSource src(&t.ds);
    RecordingLink grid;
    grid.SetBufferCount(c.before);
    grid.SetDataSource(&src);
    c.move(t.ds);
    // Remembers the current record before the resize, which must not change it.
    const int id = t.ds.FieldByName("ID")->AsInteger();
    grid.SetBufferCount(c.after);
    std::vector<int> ids;
    for (int i = 0; i < grid.RecordCount(); ++i) {
      grid.SetActiveRecord(i);
      ids.push_back(t.ds.FieldByName("ID")->AsInteger());
    }
    // Points the fields at the row the case expects to be active. The ID comparison below then
    // shows that this row holds the record that was current before the resize.
    grid.SetActiveRecord(c.activeRow);
    EXPECT_EQ(ids, c.rows) << c.what;
    EXPECT_EQ(grid.ActiveRecord(), c.activeRow) << c.what;
    EXPECT_EQ(t.ds.FieldByName("ID")->AsInteger(), id) << c.what;
    // The cursor still agrees with the window.
    t.ds.Prior();
    EXPECT_EQ(t.ds.FieldByName("ID")->AsInteger(), id - 1) << c.what;
    t.ds.Next();
    EXPECT_EQ(t.ds.FieldByName("ID")->AsInteger(), id) << c.what;
  }
  // A second link detached: the dataset goes back to the one row the editor needs.
  Table t(10);
  TDataSource src(&t.ds);
  RecordingLink editor, grid;
  editor.SetDataSource(&src);
  grid.SetBufferCount(5);
  grid.SetDataSource(&src);
  t.ds.Last();
  t.ds.Prior();
  // The buffer count follows the links still attached. The five-row window goes, and the remaining
  // single row must be record 9, not the first or last row of the old window.
  grid.SetDataSource(nullptr);
  EXPECT_EQ(t.ds.FieldByName("ID")->AsInteger(), 9);
  EXPECT_EQ(t.ds.BufferCount(), 1);
  t.ds.Next();
  EXPECT_EQ(t.ds.FieldByName("ID")->AsInteger(), 10);
  // An edit after the shrink shows that writing also lands on the record the fields display, and
  // that posting stays on it.
  t.ds.Edit();
  t.ds.FieldByName("NAME")->SetAsString("z");
  t.ds.Post();
  EXPECT_EQ(t.ds.FieldByName("ID")->AsInteger(), 10);
  EXPECT_EQ(t.ds.FieldByName("NAME")->AsString(), "z");
}
