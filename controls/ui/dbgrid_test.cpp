/*
 * Drives a data-bound grid widget through real Qt events and checks both what the grid reports and
 * what the dataset ends up holding. A fixture owns an in-memory dataset, a data source on it,
 * recorded dialogs and the grid; a test first fills the dataset, then builds and binds the grid,
 * then sends keys, mouse events or direct calls. Text is measured by a fake fixed-pitch rule, so
 * expected column widths are plain arithmetic. A second fixture paints the grid off screen and
 * compares single pixels, image bands or recorded drawing commands. Tests that hand the grid a
 * local object generally take it back before that object dies, because the fixture's grid outlives
 * the test body.
 */
#include "controls/ui/dbgrid.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QCursor>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <functional>
#include <map>

#include "base/drawing.h"
#include "base/testdialogs.h"
#include "controls/colorpalette.h"
#include "controls/ui/dbedits.h"
#include "controls/ui/dbgridedit.h"
#include "controls/ui/dbpicture.h"
#include "controls/ui/editarea.h"
#include "data/supplier.h"
#include "db/clientdataset.h"
#include "gui/qtcanvas.h"

namespace {

// Measures text as a fixed-pitch font: "0" and every other character 7 pixels wide, all
// lines 14 pixels high; single texts can be given their own width.
class TTestDBGrid : public TKXDBGrid {
 public:
  using TKXDBGrid::TKXDBGrid;
  // Keyed by the complete text, so giving "NAME" a width changes that caption only and leaves "N1"
  // at 7 pixels a character.
  std::map<std::string, int> widths;
  TSize TextSize(const TFont&, std::string_view text) override {
    const auto it = widths.find(std::string(text));
    if (it != widths.end()) return TSize{it->second, 14};
    int chars = 0;
    // Counts UTF-8 lead bytes and skips continuation bytes (10xxxxxx), so "张三", six bytes long,
    // counts as 2 characters and measures 14 pixels.
    for (unsigned char ch : text)
      if ((ch & 0xC0) != 0x80) ++chars;
    return TSize{7 * chars, 14};
  }
};

// A supplier that answers only the database kind and the index direction.
class TKindSupplyer : public TBaseSupplyer {
 public:
  explicit TKindSupplyer(std::uint8_t kind) : kind_(kind) {}
  std::uint8_t GetDatabaseKind() override { return kind_; }
  bool GetIndexDescending(TDataSet&) override { return descending; }
  bool descending = false;

 private:
  std::uint8_t kind_;
};

// Sends a press without a release, and synchronously: the grid has handled the key when this
// returns. The text is empty unless given, so a key that should type a character needs its text
// passed as well.
void Key(QWidget* w, int key, Qt::KeyboardModifiers m = Qt::NoModifier, const QString& text = {}) {
  QKeyEvent press(QEvent::KeyPress, key, m, text);
  QApplication::sendEvent(w, &press);
}

// The button state differs between the two events: the press reports the button as held, the
// release reports none, since Qt gives the state after the event.
[[maybe_unused]] void Click(QWidget* w, QPoint p, Qt::MouseButton b = Qt::LeftButton) {
  QMouseEvent down(QEvent::MouseButtonPress, QPointF(p), w->mapToGlobal(QPointF(p)), b, b, Qt::NoModifier);
  QApplication::sendEvent(w, &down);
  QMouseEvent up(QEvent::MouseButtonRelease, QPointF(p), w->mapToGlobal(QPointF(p)), b, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &up);
}

// Members are destroyed in reverse order, so the grid, declared last, goes before the source,
// dataset, dialogs and palette it was given. Keep it last when adding members.
class DBGrid : public ::testing::Test {
 protected:
  TColorPalette palette;
  TRecordedDialogs boxes;
  TKXClientDataSet ds;
  TDataSource source{&ds};
  std::unique_ptr<TTestDBGrid> grid;

  // ID, NAME (10), CITY (10), BIRTH; n records, ID = 1..n, NAME "N<i>", CITY "C<i>".
  void MakeData(int n, bool blankRowAt3 = false) {
    // Field definitions are added to whatever is already there, so a test that builds its data
    // again has to close the dataset and clear the definitions first.
    ds.FieldDefs().Add("ID", ftInteger);
    ds.FieldDefs().Add("NAME", ftString, 10);
    ds.FieldDefs().Add("CITY", ftString, 10);
    ds.FieldDefs().Add("BIRTH", ftDate);
    ds.CreateDataSet();
    // Marks ID as the key field; the selection tests read the selected records' keys back as these
    // integers.
    ds.FieldByName("ID")->SetProviderFlags(pfInKey | pfInWhere | pfInUpdate);
    for (int i = 1; i <= n; ++i) {
      // Record 3 keeps its ID while its other fields are null, so the row only looks blank once
      // the ID column is hidden.
      if (blankRowAt3 && i == 3)
        ds.AppendRecord({Variant(i), Variant::Null(), Variant::Null(), Variant::Null()});
      else
        ds.AppendRecord({Variant(i), Variant("N" + std::to_string(i)), Variant("C" + std::to_string(i)),
                         Variant::Null()});
    }
    // Appending leaves the cursor on the last record; the tests count their moves from record 1.
    ds.First();
  }

  // Shows, activates and focuses the grid and lets pending events run before binding the source,
  // so the layout from the data happens on a visible grid of the final size. The returned
  // reference is good until the grid member is reset or replaced.
  TTestDBGrid& MakeGrid(int width = 420, int height = 300) {
    grid = std::make_unique<TTestDBGrid>(palette, boxes);
    grid->resize(width, height);
    grid->show();
    QApplication::setActiveWindow(grid.get());
    grid->setFocus();
    QApplication::processEvents();
    grid->SetDataSource(&source);
    return *grid;
  }

  std::vector<std::string> ColumnNames() {
    std::vector<std::string> names;
    for (int i = 0; i < grid->Columns().Count(); ++i) names.push_back(grid->Columns()[i]->FieldName());
    return names;
  }

  // Reads the dataset itself, not the grid, to show which records really exist. The walk moves the
  // cursor, so controls are disabled to keep the bound grid from following it, and the old
  // position is restored before they are enabled again. If the bookmarked record is no longer
  // valid, the cursor stays at the end.
  std::vector<int> Ids() {
    std::vector<int> ids;
    TBookmark keep = ds.Bookmark();
    ds.DisableControls();
    for (ds.First(); !ds.Eof(); ds.Next()) ids.push_back(ds.FieldByName("ID")->AsInteger());
    if (!keep.empty() && ds.BookmarkValid(keep)) ds.GotoBookmark(keep);
    ds.EnableControls();
    return ids;
  }

  // Returns the keys in the list's own order, so comparisons made with it check the order of the
  // selection as well as its contents.
  std::vector<int> SelectedIds() {
    std::vector<int> ids;
    for (int i = 0; i < grid->SelectedRows().Count(); ++i) ids.push_back(grid->SelectedRows().KeyValue(i).AsInteger());
    return ids;
  }

  // A failed assertion here leaves only this helper: the test is marked failed but carries on from
  // the record it was on.
  void GoTo(int id) { ASSERT_TRUE(ds.Locate("ID", Variant(id), 0)); }
};

// ---------------------------------------------------------------------------- columns

TEST_F(DBGrid, DefaultWidthFollowsFieldAndTitle) {
  MakeData(2);
  ds.FieldByName("NAME")->SetDisplayWidth(10);
  auto& g = MakeGrid();
  TKXColumn* name = g.Columns()[1];
  ASSERT_EQ(name->FieldName(), "NAME");
  struct Case {
    bool titles;
    int captionWidth;
    int expected;
  };
  // Ten characters of 7 pixels plus 4 make 74. With titles on, the wider of field and caption
  // wins: a 70-pixel caption gives 84, which is 14 more, while a 60-pixel one gives 60 + 14 = 74
  // and changes nothing.
  for (const Case& c : {Case{false, 0, 74}, Case{true, 60, 74}, Case{true, 70, 84}}) {
    SCOPED_TRACE(c.captionWidth);
    g.SetOptions(c.titles ? (g.Options() | dgTitles) : (g.Options() & ~dgTitles));
    g.widths["NAME"] = c.captionWidth;
    EXPECT_EQ(name->DefaultWidth(), c.expected);
    EXPECT_EQ(name->Width(), c.expected);
  }
}

TEST_F(DBGrid, SettingTheWidthOfADefaultColumnSetsTheDisplayWidth) {
  MakeData(2);
  auto& g = MakeGrid();
  // Titles are switched off so that the caption cannot widen the column and only the field's
  // display width counts.
  g.SetOptions(g.Options() & ~dgTitles);
  TKXColumn* name = g.Columns()[1];
  TField* f = ds.FieldByName("NAME");
  struct Case {
    int width;
    int displayWidth;
    bool stored;
  };
  // A width that is a whole number of characters plus 4 goes to the field: 81 = 11 * 7 + 4 gives
  // display width 11. 80 leaves a remainder, so the field gets (80 - 4) / 7 = 10 rounded down and
  // the column stores the exact pixels itself. That case comes last, so the two before it run on a
  // column without a width of its own.
  for (const Case& c : {Case{74, 10, false}, Case{81, 11, false}, Case{80, 10, true}}) {
    SCOPED_TRACE(c.width);
    name->SetWidth(c.width);
    EXPECT_EQ(f->DisplayWidth(), c.displayWidth);
    EXPECT_EQ((name->AssignedValues() & cvf::Width) != 0, c.stored);
    EXPECT_EQ(name->Width(), c.width);
  }
}

TEST_F(DBGrid, ColumnDefaultsAndAssignment) {
  MakeData(2);
  auto& g = MakeGrid();
  TKXColumn* name = g.Columns()[1];
  // A hidden column reads -1 whatever was assigned.
  g.Columns().SetState(csCustomized);
  // Fetched again after the state change, so the test does not depend on the collection keeping
  // the same column objects.
  name = g.Columns()[1];
  name->SetWidth(90);
  name->SetVisible(false);
  // -1 is only what a hidden column reports: the 90 is kept underneath and comes back when the
  // column is shown again.
  EXPECT_EQ(name->Width(), -1);
  name->SetVisible(true);
  EXPECT_EQ(name->Width(), 90);
  // Assign leaves out the show kind and the reference.
  name->SetShowKind(6);
  name->ReferTable = "A01";
  name->ReferField = "A0101";
  name->SetColor(cl::Red);
  TKXColumn* copy = g.Columns().Add();
  copy->Assign(*name);
  EXPECT_EQ(copy->FieldName(), "NAME");
  EXPECT_EQ(copy->Color(), cl::Red);
  EXPECT_EQ(copy->Width(), 90);
  EXPECT_EQ(copy->ShowKind(), 0);
  EXPECT_EQ(copy->ReferTable, "");
  EXPECT_EQ(copy->ReferField, "");
  // The title colour follows the show kind.
  EXPECT_EQ(name->Title().Font().Color, g.TitleColor(6));
}

TEST_F(DBGrid, ReadOnlyOfADefaultColumnIsTheFields) {
  MakeData(2);
  auto& g = MakeGrid();
  TKXColumn* city = g.Columns()[2];
  ASSERT_FALSE(city->Stored());
  city->SetReadOnly(true);
  EXPECT_TRUE(ds.FieldByName("CITY")->ReadOnly());
  EXPECT_TRUE(city->ReadOnly());
  // The flag stays clear because a column that is not stored passes the setting on to its field
  // and holds no value of its own.
  EXPECT_EQ(city->AssignedValues() & cvf::ReadOnly, 0);
}

TEST_F(DBGrid, CollectionIsCustomisedExactlyWhenItsFirstColumnIsStored) {
  MakeData(2);
  auto& g = MakeGrid();
  EXPECT_EQ(g.Columns().State(), csDefault);
  EXPECT_EQ(ColumnNames(), (std::vector<std::string>{"ID", "NAME", "CITY", "BIRTH"}));
  g.Columns().SetState(csCustomized);
  EXPECT_EQ(g.Columns().State(), csCustomized);
  EXPECT_EQ(ColumnNames(), (std::vector<std::string>{"ID", "NAME", "CITY", "BIRTH"}));
  for (int i = 0; i < g.Columns().Count(); ++i) EXPECT_TRUE(g.Columns()[i]->Stored());
  // A stored column naming a missing field shows an empty column.
  g.Columns().Add()->SetFieldName("NOSUCH");
  // The missing field still takes a slot in the link's map, holding null. That keeps column index
  // and field index in step, so code going through the columns must expect a null field.
  EXPECT_EQ(g.DataLink().FieldCount(), 5);
  EXPECT_EQ(g.DataLink().Fields(4), nullptr);
  EXPECT_EQ(g.Columns()[4]->Field(), nullptr);
  // Going back to the default state drops the added column and takes the list from the dataset's
  // fields again.
  g.Columns().SetState(csDefault);
  EXPECT_EQ(g.Columns().State(), csDefault);
  EXPECT_EQ(ColumnNames(), (std::vector<std::string>{"ID", "NAME", "CITY", "BIRTH"}));
}

TEST_F(DBGrid, ColumnsFollowFieldsAndTheLayoutIsDeferredUnderTheUpdateLock) {
  MakeData(2);
  auto& g = MakeGrid();
  // Four field columns plus the indicator column at index 0, which is why grid column numbers in
  // these tests are one higher than indexes into Columns().
  EXPECT_EQ(g.ColCount(), 5);
  ds.FieldByName("CITY")->SetVisible(false);
  EXPECT_EQ(ColumnNames(), (std::vector<std::string>{"ID", "NAME", "BIRTH"}));
  EXPECT_EQ(g.ColCount(), 4);
  // Inside the lock a field change is only noted: the count stays 3 although CITY is visible
  // again, and the columns are rebuilt after the lock ends.
  g.BeginUpdate();
  ds.FieldByName("CITY")->SetVisible(true);
  EXPECT_TRUE(g.LayoutDeferred());
  EXPECT_EQ(g.Columns().Count(), 3);
  g.EndUpdate();
  // Gives a layout that waits for the event loop the chance to run before the result is checked.
  QApplication::processEvents();
  EXPECT_FALSE(g.LayoutDeferred());
  EXPECT_EQ(ColumnNames(), (std::vector<std::string>{"ID", "NAME", "CITY", "BIRTH"}));
}

TEST_F(DBGrid, TheFieldMapStopsAtItsBound) {
  MakeData(2);
  auto& g = MakeGrid();
  TKXGridDataLink& link = g.DataLink();
  // Empties the map built for the four bound fields; otherwise the lowered limit of 2 would be
  // exceeded before the first name is added.
  link.ClearMapping();
  link.MaxMapCount = 2;
  EXPECT_TRUE(link.AddMapping("ID"));
  EXPECT_TRUE(link.AddMapping("NAME"));
  try {
    link.AddMapping("CITY");
    FAIL() << "no error";
  } catch (const EKXInvalidGridOperation& e) {
    // The message names 256 even with the limit lowered to 2, so it does not follow MaxMapCount.
    EXPECT_STREQ(e.what(), "网格列数不能超过256");
  }
}

// ---------------------------------------------------------------------------- locked columns

TEST_F(DBGrid, LockedColumnsAreFrozenCopies) {
  MakeData(3);
  auto& g = MakeGrid();
  g.SetLockedFieldNames("ID;NAME");
  g.SetLocked(true);
  // The locked fields come first as extra columns and appear again at their normal places, giving
  // six columns for four fields.
  EXPECT_EQ(ColumnNames(), (std::vector<std::string>{"ID", "NAME", "ID", "NAME", "CITY", "BIRTH"}));
  EXPECT_EQ(g.LockedCount(), 2);
  // The indicator column and the two locked copies are fixed, so the first scrolling column is
  // number 3, the second appearance of ID.
  EXPECT_EQ(g.FixedCols(), 3);
  EXPECT_EQ(g.Col(), 3);
  // The current column is never a locked one, and Left stops at the first scrolling one.
  g.MoveCol(1, 0);
  EXPECT_EQ(g.Col(), 3);
  Key(&g, Qt::Key_Left);
  EXPECT_EQ(g.Col(), 3);
  Key(&g, Qt::Key_Home);
  EXPECT_EQ(g.Col(), 3);
  // Binding another data source forgets the list.
  TDataSource other(&ds);
  // Locking is still switched on here; it is the emptied name list that brings the lock count down
  // to 0 and the columns back to four.
  g.SetDataSource(&other);
  EXPECT_EQ(g.LockedFieldNames(), "");
  EXPECT_EQ(g.LockedCount(), 0);
  EXPECT_EQ(ColumnNames(), (std::vector<std::string>{"ID", "NAME", "CITY", "BIRTH"}));
  // The second source is a local and is destroyed before the fixture's grid, so the grid has to
  // let go of it first.
  g.SetDataSource(nullptr);
}

TEST_F(DBGrid, LockingKeepsTheCurrentField) {
  MakeData(3);
  auto& g = MakeGrid();
  g.SetLockedFieldNames("ID;NAME");
  g.MoveCol(3, 0);  // CITY, data index 2
  ASSERT_EQ(g.SelectedField()->FieldName(), "CITY");
  g.SetLocked(true);
  // Two copies inserted in front move CITY from data index 2 to 4. The current column is kept by
  // field and not by number, both when locking and when unlocking.
  EXPECT_EQ(g.SelectedIndex(), 4);
  EXPECT_EQ(g.SelectedField()->FieldName(), "CITY");
  g.SetLocked(false);
  EXPECT_EQ(g.SelectedField()->FieldName(), "CITY");
}

TEST_F(DBGrid, AMissingLockedNameLocksNothing) {
  MakeData(3);
  auto& g = MakeGrid();
  // One unknown name voids the whole list: ID exists but is not locked either.
  g.SetLockedFieldNames("ID;NOSUCH");
  g.SetLocked(true);
  EXPECT_EQ(g.LockedCount(), 0);
  EXPECT_EQ(ColumnNames(), (std::vector<std::string>{"ID", "NAME", "CITY", "BIRTH"}));
}

// ---------------------------------------------------------------------------- rows and the scroll bar

TEST_F(DBGrid, RowsAreTheVisibleRecordsAndTheBarCountsRecords) {
  MakeData(100);
  auto& g = MakeGrid(420, 300);
  // The number of records the link buffers equals the number of data rows on screen; the row count
  // adds one for the titles.
  const int visible = g.DataLink().BufferCount();
  EXPECT_GT(visible, 5);
  EXPECT_EQ(g.RowCount(), visible + 1);
  EXPECT_EQ(g.Row(), 1);
  EXPECT_EQ(g.VertScrollBar().Min(), 1);
  // The range runs one page less one beyond the record count. With 12 visible rows the maximum is
  // 100 + 12 - 1 = 111, so a thumb one page long ends its travel at 111 - 12 + 1 = 100, the last
  // record.
  EXPECT_EQ(g.VertScrollBar().Max(), 100 + visible - 1);
  EXPECT_EQ(g.VertScrollBar().Position(), 1);
  Key(&g, Qt::Key_PageDown);
  EXPECT_EQ(ds.RecNo(), 1 + g.VisibleRowCount());
  EXPECT_EQ(g.VertScrollBar().Position(), ds.RecNo());
  Key(&g, Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(ds.RecNo(), 100);
  // The last record lands on the bottom row, so the page above it stays filled.
  EXPECT_EQ(g.Row(), visible);
  // A thumb position is taken directly as a record number.
  g.VertScrollBar().OnScroll(sb::ThumbPosition, 50);
  EXPECT_EQ(ds.RecNo(), 50);
}

// ---------------------------------------------------------------------------- selection list

TEST_F(DBGrid, SelectionListKeepsRecordsAndKeys) {
  MakeData(6);
  auto& g = MakeGrid();
  TKXBookmarkList& sel = g.SelectedRows();
  GoTo(4);
  g.SetCurrentRowSelected(true);
  // Selecting the same record a second time must not add a second entry; the count checked below
  // is 2, for records 4 and 2.
  g.SetCurrentRowSelected(true);
  GoTo(2);
  g.ToggleRowSelection();
  EXPECT_EQ(sel.Count(), 2);
  // Record 4 was selected first, yet 2 comes first: the list is kept in record order, not in the
  // order of selection. Hence key 4 is found at index 1.
  EXPECT_EQ(SelectedIds(), (std::vector<int>{2, 4}));
  EXPECT_EQ(sel.IndexOfKey(Variant(4)), 1);
  EXPECT_EQ(sel.IndexOfKey(Variant(999)), -1);
  EXPECT_TRUE(g.CurrentRowSelected());
  // Records deleted by other means leave the list at its next refresh.
  GoTo(4);
  ds.Delete();
  // Refresh reports whether it dropped anything, so the second call, with no vanished record left,
  // returns false.
  EXPECT_TRUE(sel.Refresh());
  EXPECT_EQ(SelectedIds(), (std::vector<int>{2}));
  EXPECT_FALSE(sel.Refresh());
  ds.Close();
  try {
    // With the dataset closed there is no current record to ask about, and the list raises an
    // error instead of returning an empty value.
    sel.CurrentRow();
    FAIL() << "no error";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "不能在关闭的数据表上执行这个操作");
  }
}

TEST_F(DBGrid, DeletingSelectedRowsDropsAnEntryOnlyOnceItsRecordIsGone) {
  MakeData(6);
  auto& g = MakeGrid();
  for (int id : {1, 3, 5}) {
    GoTo(id);
    g.SetCurrentRowSelected(true);
  }
  // Refuses one record in the middle of the selection, so the deletion stops part way.
  ds.BeforeDelete = [](TDataSet& d) {
    if (d.FieldByName("ID")->AsInteger() == 3) throw EDatabaseError("record 3 is kept");
  };
  // Works from the end of the list: 5 is deleted, 3 throws, and 1 is not reached. Its entry for 5
  // is gone, while 3 stays selected because its record still exists.
  EXPECT_THROW(g.SelectedRows().Delete(), EDatabaseError);
  EXPECT_EQ(Ids(), (std::vector<int>{1, 2, 3, 4, 6}));
  EXPECT_EQ(SelectedIds(), (std::vector<int>{1, 3}));
  // The deletion runs with controls disabled or not, but the exception must not leave them
  // disabled, or the grid would stop following the data.
  EXPECT_FALSE(ds.ControlsDisabled());
  // Through the keys the question and the error go to the grid's boxes and the rest
  // stays selected.
  boxes.DefaultAnswer = true;
  // Record 6 is not selected, so its survival shows that Ctrl+Delete takes the selection and not
  // the current record.
  GoTo(6);
  Key(&g, Qt::Key_Delete, Qt::ControlModifier);
  // One question followed by one error box. This is an assertion because the lines below index
  // both boxes.
  ASSERT_EQ(boxes.Boxes.size(), 2u);
  EXPECT_TRUE(boxes.Boxes[0].Question);
  EXPECT_EQ(boxes.Boxes[1].Text, "record 3 is kept");
  EXPECT_EQ(boxes.Boxes[1].Kind, TMsgKind::Error);
  EXPECT_EQ(SelectedIds(), (std::vector<int>{1, 3}));
  // With the refusal lifted, the same key finishes what is left of the selection, 1 and 3, and
  // empties the list.
  ds.BeforeDelete = nullptr;
  Key(&g, Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(Ids(), (std::vector<int>{2, 4, 6}));
  EXPECT_EQ(g.SelectedRows().Count(), 0);
}

// ---------------------------------------------------------------------------- keys

TEST_F(DBGrid, ShiftArrowsExtendAndShrinkTheSelection) {
  MakeData(8);
  auto& g = MakeGrid();
  // Shift+Down selects the record it leaves as well as the one it reaches, so three presses from
  // record 1 select four records.
  for (int i = 0; i < 3; ++i) Key(&g, Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(SelectedIds(), (std::vector<int>{1, 2, 3, 4}));
  // Moving back takes the record being left, 4, out of the selection and makes 3 current.
  Key(&g, Qt::Key_Up, Qt::ShiftModifier);
  EXPECT_EQ(SelectedIds(), (std::vector<int>{1, 2, 3}));
  // A plain arrow moves to record 4 without touching the selection; F3 then adds that current
  // record.
  Key(&g, Qt::Key_Down);
  EXPECT_EQ(SelectedIds(), (std::vector<int>{1, 2, 3}));
  Key(&g, Qt::Key_F3);
  EXPECT_EQ(SelectedIds(), (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(DBGrid, TabEnterAndInsertMoveAsTheyShould) {
  MakeData(2);
  auto& g = MakeGrid();
  const int last = g.ColCount() - 1;
  g.MoveCol(last, 0);
  // Return in the last column neither wraps nor moves to another record.
  Key(&g, Qt::Key_Return);
  EXPECT_EQ(g.Col(), last);
  EXPECT_EQ(ds.RecNo(), 1);
  // The editor is closed first so that the Tab goes through the grid's own key handling with no
  // cell being edited.
  g.HideEditor();
  // From the last column Tab continues in column 1 of the next record. On the last record, below,
  // the same key starts a new record instead.
  Key(&g, Qt::Key_Tab);
  EXPECT_EQ(g.Col(), 1);
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 2);
  g.MoveCol(last, 0);
  Key(&g, Qt::Key_Tab);
  EXPECT_EQ(ds.State(), dsInsert);
  EXPECT_EQ(g.Col(), 1);
  // An untouched new record goes away with Up.
  Key(&g, Qt::Key_Up);
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(ds.RecordCount(), 2);
  Key(&g, Qt::Key_Insert);
  EXPECT_EQ(ds.State(), dsInsert);
  Key(&g, Qt::Key_Escape);
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(ds.RecordCount(), 2);
}

TEST_F(DBGrid, DeleteKeysAskAndTakeOnlyWhatTheySay) {
  // One row of the table: records to select, the current record, the key, the answer to give, the
  // expected question and the IDs that must remain. An empty question means that nothing may be
  // asked and nothing deleted.
  struct Case {
    const char* name;
    std::vector<int> selected;
    int current;
    int key;
    Qt::KeyboardModifiers mods;
    bool answer;
    std::string question;
    std::vector<int> left;
  };
  const std::vector<int> all{1, 2, 3, 4, 5};
  // Delete and Backspace without Ctrl act only on a blank row and take just the current record,
  // even when others are selected. With Ctrl the selection is taken if it holds a record other
  // than the current one, and the current record otherwise. So with 1 and 4 selected and 2
  // current, 1 and 4 go and 2 stays.
  const Case cases[] = {
      {"blank row, nothing selected", {}, 3, Qt::Key_Delete, Qt::NoModifier, true, "删除此记录吗?", {1, 2, 4, 5}},
      {"blank row, backspace", {}, 3, Qt::Key_Backspace, Qt::NoModifier, true, "删除此记录吗?", {1, 2, 4, 5}},
      {"blank row, others selected", {1, 5}, 3, Qt::Key_Delete, Qt::NoModifier, true, "删除此记录吗?", {1, 2, 4, 5}},
      {"row with text", {}, 2, Qt::Key_Delete, Qt::NoModifier, true, "", all},
      {"row with text, selected rows", {1, 5}, 2, Qt::Key_Delete, Qt::NoModifier, true, "", all},
      {"answered no", {}, 3, Qt::Key_Delete, Qt::NoModifier, false, "删除此记录吗?", all},
      {"ctrl, nothing selected", {}, 2, Qt::Key_Delete, Qt::ControlModifier, true, "删除此记录吗?", {1, 3, 4, 5}},
      {"ctrl, current selected", {2}, 2, Qt::Key_Delete, Qt::ControlModifier, true, "删除此记录吗?", {1, 3, 4, 5}},
      {"ctrl, one other selected", {4}, 2, Qt::Key_Delete, Qt::ControlModifier, true, "删除所有选中的记录吗?",
       {1, 2, 3, 5}},
      {"ctrl, two selected", {1, 4}, 2, Qt::Key_Delete, Qt::ControlModifier, true, "删除所有选中的记录吗?", {2, 3, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bound grid goes before its dataset is closed and rebuilt. Without clearing the
    // definitions, MakeData would add the same four names again.
    grid.reset();
    ds.Close();
    ds.FieldDefs().Clear();
    MakeData(5, true);
    auto& g = MakeGrid();
    for (int id : c.selected) {
      GoTo(id);
      g.SetCurrentRowSelected(true);
    }
    GoTo(c.current);
    g.MoveCol(2, 0);  // NAME; the ID column is the only other non-blank one of record 3
    // Hides ID for record 3 so that every cell left in that row is blank. NAME then moves up to
    // grid column 1, which is why the column is set again.
    ds.FieldByName("ID")->SetVisible(c.current != 3);
    if (c.current == 3) g.MoveCol(1, 0);
    std::vector<std::string> asked;
    // Takes the place of the question box: it notes the text and gives the answer of the case.
    g.Confirm = [&](const std::string& q) {
      asked.push_back(q);
      return c.answer;
    };
    Key(&g, c.key, c.mods);
    EXPECT_EQ(asked.empty() ? "" : asked.front(), c.question);
    EXPECT_LE(asked.size(), 1u);
    EXPECT_EQ(Ids(), c.left);
  }
}

// ---------------------------------------------------------------------------- editing

TEST_F(DBGrid, AClearedCellAndABlankMaskStoreNull) {
  MakeData(3);
  // Set before the grid exists, so the cell editor finds the mask when it opens on this field.
  ds.FieldByName("BIRTH")->SetEditMask("9999-99-99");
  ds.Edit();
  // Gives BIRTH a value, since MakeData leaves it null and clearing it would otherwise prove
  // nothing.
  ds.FieldByName("BIRTH")->SetAsDateTime(EncodeDate(1990, 5, 17));
  ds.Post();
  auto& g = MakeGrid();
  for (const char* field : {"NAME", "BIRTH"}) {
    SCOPED_TRACE(field);
    g.SetSelectedField(ds.FieldByName(field));
    Key(&g, Qt::Key_F2);
    TKXInplaceEdit* e = g.InplaceEditor();
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(e->isVisible());
    e->selectAll();
    Key(e, Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("\b"));
    // The masked cell is cleared a second time with Delete. What remains in its editor is at most
    // the blank mask, and that has to be stored as null and not read as a date.
    if (std::string(field) == "BIRTH") {
      e->selectAll();
      Key(e, Qt::Key_Delete);
    }
    // Return hands the editor's text to the field; the dataset is still being edited, so the
    // record is posted separately.
    Key(e, Qt::Key_Return);
    ds.Post();
    EXPECT_TRUE(ds.FieldByName(field)->IsNull());
  }
}

// Alt (or Meta) with a letter is a command for the window, never typed: neither into the
// open editor of a plain, masked or date cell nor by opening the editor from the grid.
// AltGr (Ctrl+Alt) still types.
TEST_F(DBGrid, AltWithALetterTypesNothingIntoACell) {
  MakeData(2);
  ds.FieldByName("BIRTH")->SetEditMask("9999-99-99");
  auto& g = MakeGrid();
  struct Case {
    const char* field;
    bool editorOpen;
    Qt::KeyboardModifiers mods;
    bool typed;
  } cases[] = {
      {"NAME", true, Qt::AltModifier, false},   {"NAME", true, Qt::AltModifier | Qt::ShiftModifier, false},
      {"NAME", true, Qt::MetaModifier, false},  {"NAME", false, Qt::AltModifier, false},
      {"BIRTH", true, Qt::AltModifier, false},  {"BIRTH", false, Qt::AltModifier, false},
      {"NAME", true, Qt::ControlModifier | Qt::AltModifier, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + (c.editorOpen ? " in the editor" : " on the grid") + " modifiers " +
                 std::to_string(c.mods.toInt()));
    // The record's name is "N1" with a capital N, so a lower-case "n" found later can only come
    // from the key press.
    g.SetSelectedField(ds.FieldByName(c.field));
    if (c.editorOpen) Key(&g, Qt::Key_F2);
    TKXInplaceEdit* e = g.InplaceEditor();
    const bool open = e && e->isVisible();
    ASSERT_EQ(open, c.editorOpen);
    const QString before = open ? e->text() : QString();
    QWidget* target = open ? static_cast<QWidget*>(e) : &g;
    // Built by hand instead of through the key helper because the event itself is inspected
    // afterwards: an unhandled press must come back not accepted so that it can travel on to the
    // window.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_N, c.mods, QStringLiteral("n"));
    QApplication::sendEvent(target, &press);
    QApplication::processEvents();
    // Looked up again, because a press sent to the grid may have created or opened the editor. A
    // closed editor counts as empty text.
    e = g.InplaceEditor();
    const QString after = e && e->isVisible() ? e->text() : QString();
    EXPECT_EQ(after.contains(QLatin1Char('n')), c.typed) << after.toStdString();
    if (!c.typed) {
      EXPECT_EQ(after, before);
      EXPECT_FALSE(press.isAccepted()) << "left to the window";
    }
    // Leaves the editor and drops any edit, so the next case starts with a closed editor and the
    // stored values.
    if (e && e->isVisible()) Key(e, Qt::Key_Escape);
    if (ds.State() != dsBrowse) ds.Cancel();
  }
}

// A cell's editor takes no more than its field holds in GBK bytes (a Chinese character
// two), typed, pasted or committed by an input method: what is shown is what is stored.
TEST_F(DBGrid, ACellsEditorTakesNoMoreBytesThanItsFieldHolds) {
  MakeData(1);
  auto& g = MakeGrid();  // NAME holds 10 bytes
  // Sends one press per character. ASCII letters get their upper-case code, which is how Qt
  // numbers letter keys; other characters carry key 0 and arrive by their text alone.
  auto type = [](TKXInplaceEdit* e, const QString& text) {
    for (QChar c : text) Key(e, c.unicode() < 128 ? QChar(c).toUpper().unicode() : 0, Qt::NoModifier, QString(c));
  };
  const struct {
    const char* how;
    const char* stored;
    std::function<void(TKXInplaceEdit*)> enter;
    // "N1" uses 2 of 10 bytes, so four of the six two-byte characters fit: 2 + 4 * 2 = 10. In the
    // last case 9 bytes are used: the first two-byte character is refused, "9" takes the last
    // byte, and the rest no longer fits. A character is taken whole or not at all.
    const char* expected;
  } cases[] = {
      {"typed", "N1", [&](TKXInplaceEdit* e) { type(e, "一二三四五六"); }, "N1一二三四"},
      {"pasted", "N1", [](TKXInplaceEdit* e) {
         QGuiApplication::clipboard()->setText("一二三四五六");
         Key(e, Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"));
       }, "N1一二三四"},
      {"pasted from the menu", "N1", [](TKXInplaceEdit* e) {
         QGuiApplication::clipboard()->setText("一二三四五六");
         // A context menu asked for by keyboard, with the point given in widget and screen
         // coordinates as Qt expects.
         QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(2, 2), e->mapToGlobal(QPoint(2, 2)));
         QApplication::sendEvent(e, &menuKey);
         QMenu* menu = nullptr;
         // The editor does not hand out its popup, so the visible menu is looked for among the
         // application's top-level widgets.
         for (QWidget* w : QApplication::topLevelWidgets())
           if (auto* m = qobject_cast<QMenu*>(w); m && m->isVisible()) menu = m;
         ASSERT_NE(menu, nullptr);
         // Matched by part of the text, since an action's caption may also carry a mnemonic mark
         // and a shortcut. Triggering it pastes without any key press, so the limit cannot live in
         // key handling alone.
         for (QAction* a : menu->actions())
           if (a->text().contains("Paste")) a->trigger();
         menu->close();
       }, "N1一二三四"},
      {"committed by an input method", "N1", [](TKXInplaceEdit* e) {
         // Committed text arrives as one event with no key presses, another way past a check made
         // only on keys.
         QInputMethodEvent commit;
         commit.setCommitString("一二三四五六");
         QApplication::sendEvent(e, &commit);
       }, "N1一二三四"},
      {"one byte left", "N12345678", [&](TKXInplaceEdit* e) { type(e, "一9二0"); }, "N123456789"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    ds.Edit();
    ds.FieldByName("NAME")->SetAsString(c.stored);
    ds.Post();
    g.SetSelectedField(ds.FieldByName("NAME"));
    Key(&g, Qt::Key_F2);
    TKXInplaceEdit* e = g.InplaceEditor();
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->text().toStdString(), c.stored);
    // The cursor goes to the end without a selection, so the new text is added to the stored text
    // and does not replace it.
    e->setCursorPosition(static_cast<int>(e->text().size()));
    c.enter(e);
    EXPECT_EQ(e->text().toStdString(), c.expected);
    Key(e, Qt::Key_Return);
    // Posts only if Return has left the record in edit.
    if (ds.State() != dsBrowse) ds.Post();
    EXPECT_EQ(ds.FieldByName("NAME")->AsString(), c.expected);
  }
}

TEST_F(DBGrid, PickListDropsDownOrUpAndSetsTheField) {
  MakeData(2);
  auto& g = MakeGrid();
  g.Columns().SetState(csCustomized);
  TKXColumn* city = g.Columns()[2];
  city->PickList() = {"北京", "上海", "广州"};
  g.MoveCol(3, 0);
  Key(&g, Qt::Key_F2);
  // The drop-down belongs to the derived editor class; the cast also checks that the grid creates
  // that class.
  auto* e = dynamic_cast<TDBGridInplaceEdit*>(g.InplaceEditor());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->EditStyle(), esPickList);
  struct Case {
    int items;
    int rows;
  };
  // The list is as tall as its entries up to seven rows: 3 entries give 3 rows, 20 give 7 and the
  // rest has to be scrolled to.
  for (const Case& c : {Case{3, 3}, Case{20, 7}}) {
    SCOPED_TRACE(c.items);
    std::vector<std::string> items;
    for (int i = 0; i < c.items; ++i) items.push_back("城市" + std::to_string(i));
    city->PickList() = items;
    e->DropDown();
    TPopupListbox* list = e->ActiveList();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(e->ListVisible());
    EXPECT_EQ(list->height(), c.rows * list->ItemHeight() + 4);
    // The list's top edge meets the editor's bottom edge in screen coordinates.
    EXPECT_EQ(list->y(), e->mapToGlobal(QPoint(0, e->height())).y());
    e->CloseUp(false);
    EXPECT_FALSE(e->ListVisible());
  }
  // Near the bottom of the screen the list opens above the editor.
  city->PickList() = {"北京", "上海", "广州"};
  // Pretends that the screen ends 20 pixels below the editor, too little for three rows, so the
  // list has to open upwards.
  e->ScreenArea = [e] { return QRect(0, 0, 4000, e->mapToGlobal(QPoint(0, e->height())).y() + 20); };
  e->DropDown();
  TPopupListbox* list = e->ActiveList();
  EXPECT_EQ(list->y() + list->height(), e->mapToGlobal(QPoint(0, 0)).y());
  list->setCurrentRow(1);
  // Sent to the editor and not to the list: while the list is open the editor treats Return as
  // taking the highlighted entry.
  Key(e, Qt::Key_Return);
  EXPECT_FALSE(e->ListVisible());
  EXPECT_EQ(ds.FieldByName("CITY")->AsString(), "上海");
  // Alt+Down opens, Escape closes without taking the entry.
  Key(e, Qt::Key_Down, Qt::AltModifier);
  EXPECT_TRUE(e->ListVisible());
  // Highlights another entry first, so that the unchanged field proves Escape discards the choice.
  list->setCurrentRow(2);
  Key(e, Qt::Key_Escape);
  EXPECT_FALSE(e->ListVisible());
  EXPECT_EQ(ds.FieldByName("CITY")->AsString(), "上海");
}

TEST_F(DBGrid, PickListTypeAheadRunsOnItsClock) {
  MakeData(1);
  auto& g = MakeGrid();
  g.Columns().SetState(csCustomized);
  g.Columns()[2]->PickList() = {"abc", "abd", "b", "张三", "张四"};
  g.MoveCol(3, 0);
  Key(&g, Qt::Key_F2);
  auto* e = dynamic_cast<TDBGridInplaceEdit*>(g.InplaceEditor());
  ASSERT_NE(e, nullptr);
  e->DropDown();
  TPopupListbox* list = e->ActiveList();
  qint64 now = 10000;
  // The list asks this function for the time, so pauses between keys are simulated without
  // waiting.
  list->SetClock([&] { return now; });
  // Sets the time, sends one character to the list and returns the entry it ends up on, or an
  // empty string if there is none.
  auto type = [&](const QString& ch, qint64 at) {
    now = at;
    QKeyEvent k(QEvent::KeyPress, 0, Qt::NoModifier, ch);
    QApplication::sendEvent(list, &k);
    return list->currentItem() ? list->currentItem()->text() : QString();
  };
  EXPECT_EQ(type("a", 10000), "abc");
  EXPECT_EQ(type("b", 11000), "abc");
  // 12500 is 2500 ms after the first key but only 1500 after the previous one, so the pause is
  // measured from the last key and the prefix "abd" goes on. The next key comes 2001 ms later and
  // starts again with "b".
  EXPECT_EQ(type("d", 12500), "abd");
  EXPECT_EQ(type("b", 14501), "b");  // more than two seconds: a new search
  EXPECT_EQ(type("张", 20000), "张三");
  EXPECT_EQ(type("四", 20100), "张四");
  // Forty keys one millisecond apart belong to a single search, whose prefix stops growing at 32
  // characters.
  for (int i = 0; i < 40; ++i) type("x", 30000 + i);
  EXPECT_EQ(list->Prefix().size(), 32);
  e->CloseUp(false);
}

TEST_F(DBGrid, MouseWheelCornerAndLeavingTheGrid) {
  MakeData(5);
  // Counts the calls of the overridable corner handler. The fixture's helper builds its own grid
  // class, so the same set-up steps are repeated here for this one.
  struct TCornerGrid : TTestDBGrid {
    using TTestDBGrid::TTestDBGrid;
    int corners = 0;
    void CornerClick() override { ++corners; }
  };
  auto corner = std::make_unique<TCornerGrid>(palette, boxes);
  TCornerGrid& g = *corner;
  g.resize(420, 300);
  g.show();
  QApplication::setActiveWindow(&g);
  g.setFocus();
  QApplication::processEvents();
  g.SetDataSource(&source);
  // Pins the default option bits as one number, so a change to any default shows up here.
  EXPECT_EQ(g.Options(), 3325);
  // The wheel moves one record a notch.
  g.GridWheel(-120);
  g.GridWheel(-120);
  EXPECT_EQ(ds.RecNo(), 3);
  g.GridWheel(120);
  EXPECT_EQ(ds.RecNo(), 2);
  // A click on a cell goes to its record and column; on the corner, CornerClick.
  const TRect cell = g.CellRect(3, 4);
  Click(&g, QPoint(cell.Left + 3, cell.Top + 3));
  EXPECT_EQ(ds.RecNo(), 4);
  EXPECT_EQ(g.Col(), 3);
  // This point lies where the title row meets the indicator column, outside any record.
  Click(&g, QPoint(3, 3));
  EXPECT_EQ(g.corners, 1);
  // Leaving the grid cancels an untouched insert, and keeps a touched one.
  Key(&g, Qt::Key_Insert);
  ASSERT_EQ(ds.State(), dsInsert);
  g.ExitGrid();
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(ds.RecordCount(), 5);
  Key(&g, Qt::Key_Insert);
  // Writing one field makes the new record a touched one, so leaving the grid must not throw it
  // away.
  ds.FieldByName("ID")->SetAsInteger(9);
  g.ExitGrid();
  EXPECT_EQ(ds.State(), dsInsert);
  ds.Cancel();
  g.SetDataSource(nullptr);
}

// A press held on a row and dragged: over the rows the record under the mouse becomes
// current; below the rows the drag timer goes to the record after the last one shown (then
// one more each tick), above them to the record before the first one shown; the release
// stops it.
TEST_F(DBGrid, ADragBeyondTheRowsScrollsTheRecords) {
  MakeData(60);
  auto& g = MakeGrid(420, 200);
  const int visible = g.VisibleRowCount();
  ASSERT_GT(visible, 3);
  // Moves the real cursor too, so that code which asks for the cursor's position instead of
  // reading the event sees the same point. The held buttons are those after the event, so a
  // release passes none.
  auto mouse = [&](QEvent::Type type, QPoint p, Qt::MouseButtons held) {
    QCursor::setPos(g.mapToGlobal(p));
    QMouseEvent e(type, QPointF(p), g.mapToGlobal(QPointF(p)), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(&g, &e);
  };
  // The record reached once the current one changes (within a second).
  auto nextRecord = [&] {
    const int from = ds.RecNo();
    QElapsedTimer waited;
    waited.start();
    while (ds.RecNo() == from && waited.elapsed() < 1000) QApplication::processEvents(QEventLoop::AllEvents, 10);
    return ds.RecNo();
  };
  const TRect second = g.CellRect(2, 2), third = g.CellRect(2, 3);
  mouse(QEvent::MouseButtonPress, QPoint(second.Left + 3, second.Top + 3), Qt::LeftButton);
  EXPECT_EQ(ds.RecNo(), 2);
  mouse(QEvent::MouseMove, QPoint(third.Left + 3, third.Top + 3), Qt::LeftButton);
  EXPECT_EQ(ds.RecNo(), 3);
  const QPoint below(third.Left + 3, g.height() + 30);
  mouse(QEvent::MouseMove, below, Qt::LeftButton);
  // The first tick jumps from record 3 to just past the last one shown: with 8 visible rows that
  // is record 9, and the next tick reaches 10.
  EXPECT_EQ(nextRecord(), visible + 1);
  EXPECT_EQ(nextRecord(), visible + 2);
  // The active record is the zero-based row of the current one, so with record 10 on row 7 the
  // first one shown is 3, and the drag above the rows must reach 2.
  const int firstShown = ds.RecNo() - g.DataLink().ActiveRecord();
  const QPoint above(third.Left + 3, -30);
  mouse(QEvent::MouseMove, above, Qt::LeftButton);
  EXPECT_EQ(nextRecord(), firstShown - 1);
  mouse(QEvent::MouseButtonRelease, above, Qt::NoButton);
  const int released = ds.RecNo();
  // Here the helper is expected to time out, so this check takes the full second.
  EXPECT_EQ(nextRecord(), released);  // nothing moves any more
  EXPECT_EQ(g.GridState(), TGridState::Normal);
  g.SetDataSource(nullptr);
}

// ---------------------------------------------------------------------------- drawing

class DBGridPaint : public DBGrid {
 protected:
  // Paints the client area at 96 dots per inch and returns a deep copy, since the canvas is gone
  // when this returns.
  QImage Paint() {
    gui::TImageCanvas canvas(grid->GridClientWidth(), grid->GridClientHeight(), 96);
    grid->PaintTo(canvas, Rect(0, 0, grid->GridClientWidth(), grid->GridClientHeight()));
    return canvas.Finish().copy();
  }
  // Packs a pixel as 0x00BBGGRR, the order of the grid's colour values, so both compare directly:
  // pure red becomes 0x000000FF.
  static std::uint32_t At(const QImage& img, int x, int y) {
    const QRgb p = img.pixel(x, y);
    return static_cast<std::uint32_t>(qRed(p) | (qGreen(p) << 8) | (qBlue(p) << 16));
  }
};

TEST_F(DBGridPaint, RowsTakeTheSchemesColours) {
  MakeData(4);
  auto& g = MakeGrid();
  const QImage img = Paint();
  const int col = 3;  // CITY, not the current column
  for (int row = 1; row <= 4; ++row) {
    const TRect r = g.CellRect(col, row);
    // Probes near the bottom right corner, away from the short left-hand text. Odd rows are grey
    // and even rows white.
    EXPECT_EQ(At(img, r.Right - 2, r.Bottom - 2), row % 2 == 1 ? 0x00E6E6E6u : 0x00FFFFFFu) << row;
  }
  // Selected records take the selection colour.
  GoTo(2);
  g.SetCurrentRowSelected(true);
  // Moves the current record off the selected one, so the pixel shows the plain selection colour.
  GoTo(1);
  const QImage sel = Paint();
  const TRect r2 = g.CellRect(col, 2);
  EXPECT_EQ(At(sel, r2.Right - 2, r2.Bottom - 2), ColorToRGB(g.SelectedColor()));
}

TEST_F(DBGridPaint, ACopyOfAnEditorPaintsEachRowsValueInTheEditorsLook) {
  MakeData(3);
  auto& g = MakeGrid();
  TDBDateTimeEdit edit;
  // Password echo and a yellow base are easy to recognise: if the grid draws in the editor's look,
  // "N1" appears as "**" on yellow.
  edit.setEchoMode(QLineEdit::Password);
  QPalette pal = edit.palette();
  pal.setColor(QPalette::Base, QColor(255, 255, 0));
  edit.setPalette(pal);
  g.SetCopyControl("NAME", &edit);
  // The field name is found regardless of case.
  EXPECT_EQ(g.CopyControl("name"), &edit);
  EXPECT_EQ(edit.DataSource(), &source);
  EXPECT_EQ(edit.DataField(), "NAME");
  EXPECT_TRUE(edit.DataLink().DataSourceFixed);

  // What each NAME cell shows: texts and fills inside its rectangle.
  auto cells = [&] {
    TDrawing d;
    TRecordingDevice dev(d, nullptr);
    TCanvas canvas(&dev);
    g.PaintTo(canvas, Rect(0, 0, g.GridClientWidth(), g.GridClientHeight()));
    std::vector<std::string> texts(3);
    std::vector<bool> yellow(3, false);
    for (int row = 1; row <= 3; ++row) {
      const TRect r = g.CellRect(2, row);
      auto inside = [&](double x, double y) { return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom; };
      for (const auto& cmd : d.Commands()) {
        if (const auto* t = std::get_if<TDrawing::Text>(&cmd); t && inside(t->point.X, t->point.Y))
          texts[row - 1] += t->text;
        if (const auto* f = std::get_if<TDrawing::Fill>(&cmd);
            f && inside(f->rect.Left, f->rect.Top) && f->brush.Rgb == 0x00FFFFu)
          yellow[row - 1] = true;
      }
    }
    return std::make_pair(texts, yellow);
  };
  auto [texts, yellow] = cells();
  EXPECT_EQ(texts, (std::vector<std::string>{"**", "**", "**"}));
  EXPECT_EQ(yellow, (std::vector<bool>{true, true, true}));
  // A normal echo shows each row's own value.
  edit.setEchoMode(QLineEdit::Normal);
  EXPECT_EQ(cells().first, (std::vector<std::string>{"N1", "N2", "N3"}));
  // Stopping the copies frees the editor's source and the grid writes the text again.
  g.SetCopyControl("NAME", nullptr);
  EXPECT_FALSE(edit.DataLink().DataSourceFixed);
  EXPECT_EQ(cells().second, (std::vector<bool>{false, false, false}));

  // Settings a copy cannot take.
  TDBReferComboBox box;
  g.SetCopyControl("CITY", &box);
  // Refused while the box serves as a copy, and the style it had must survive the refusal. Once
  // released, below, the same call goes through.
  EXPECT_THROW(box.SetStyle(TDBReferComboBox::TStyle::csSimple), EDatabaseError);
  EXPECT_EQ(box.Style(), TDBReferComboBox::TStyle::csDropDownList);
  box.SetStyle(TDBReferComboBox::TStyle::csDropDown);
  g.SetCopyControl("CITY", nullptr);
  box.SetStyle(TDBReferComboBox::TStyle::csSimple);
  TDBDocument doc(DefaultFileEnv());
  doc.SetAutoSize(false);
  g.SetCopyControl("CITY", &doc);
  EXPECT_THROW(doc.SetAutoSize(true), EDatabaseError);
  // The editors are locals and are destroyed before the fixture's grid, so they are released here
  // first.
  g.SetCopyControl("CITY", nullptr);
  QWidget plain;
  EXPECT_THROW(g.SetCopyControl("CITY", &plain), EDatabaseError);
  g.SetDataSource(nullptr);
}

TEST_F(DBGridPaint, AnEditorServingAsACopyKeepsTheGridsDataSource) {
  MakeData(2);
  auto& g = MakeGrid();
  TDataSource other(&ds);
  TDBDateTimeEdit edit;
  TDBReferComboBox box;
  TDBDocument doc(DefaultFileEnv());
  TDBPicture pic(DefaultFileEnv());
  // The four editors have only QWidget in common here, so their source setters and getters are
  // wrapped in functions.
  struct Case {
    const char* what;
    QWidget* editor;
    std::function<void(TDataSource*)> setSource;
    std::function<TDataSource*()> source;
  } cases[] = {
      {"date-time edit", &edit, [&](TDataSource* s) { edit.SetDataSource(s); }, [&] { return edit.DataSource(); }},
      {"reference box", &box, [&](TDataSource* s) { box.SetDataSource(s); }, [&] { return box.DataSource(); }},
      {"document label", &doc, [&](TDataSource* s) { doc.SetDataSource(s); }, [&] { return doc.DataSource(); }},
      {"picture", &pic, [&](TDataSource* s) { pic.SetDataSource(s); }, [&] { return pic.DataSource(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g.SetCopyControl("NAME", c.editor);
    try {
      c.setSource(&other);
      ADD_FAILURE() << "another source was taken";
    } catch (const EDatabaseError& e) {
      EXPECT_STREQ(e.what(), kNotInGrid);
    }
    // Taking the source away counts as a change too and is refused in the same way.
    EXPECT_THROW(c.setSource(nullptr), EDatabaseError);
    EXPECT_EQ(c.source(), &source);
    c.setSource(&source);  // the same source is no change
    // Released by the grid, the editor takes any source again.
    g.SetCopyControl("NAME", nullptr);
    c.setSource(&other);
    EXPECT_EQ(c.source(), &other);
    c.setSource(nullptr);
  }
  g.SetDataSource(nullptr);
}

TEST_F(DBGridPaint, IndicatorShowsTheRecordsState) {
  MakeData(4);
  auto& g = MakeGrid();
  // Rows are zero-based here. The images are 0 for the current record, 1 while it is edited, 2
  // while it is inserted, 3 for a selected record that is not current, 4 for one that is both, and
  // -1 for none.
  EXPECT_EQ(g.IndicatorImage(0), 0);
  EXPECT_EQ(g.IndicatorImage(1), -1);
  GoTo(2);
  g.SetCurrentRowSelected(true);
  GoTo(1);
  EXPECT_EQ(g.IndicatorImage(1), 3);
  GoTo(2);
  EXPECT_EQ(g.IndicatorImage(1), 4);
  ds.Edit();
  EXPECT_EQ(g.IndicatorImage(1), 1);
  ds.Cancel();
  ds.Insert();
  // The inserted row takes a place of its own, so its index is asked from the link.
  EXPECT_EQ(g.IndicatorImage(g.DataLink().ActiveRecord()), 2);
  ds.Cancel();
  // The glyph is painted right-aligned in the indicator cell.
  GoTo(1);
  const QImage img = Paint();
  const TRect r = g.CellRect(0, 1);
  // The glyph is 6 pixels wide and 11 high, set in from the right edge and centred vertically
  // inside a one-pixel border. In a row 20 high it starts at 1 + (20 - 2 - 11) / 2 = 4 pixels
  // below the top.
  const int x0 = r.Right - 1 - 1 - 6, y0 = r.Top + 1 + (r.Height() - 2 - 11) / 2;
  const auto& glyph = TKXCustomDBGrid::IndicatorGlyph(0);
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 6; ++x) {
      // Each byte holds one line of six pixels, the leftmost in bit 0x20 and the rightmost in bit
      // 0x01.
      const bool ink = glyph[static_cast<std::size_t>(y)] & (0x20 >> x);
      EXPECT_EQ(At(img, x0 + x, y0 + y) == 0, ink) << x << "," << y;
    }
}

TEST_F(DBGridPaint, IndexMarkPointsTheIndexsWay) {
  MakeData(3);
  ds.SetIndexFieldNames("NAME");
  auto& g = MakeGrid();
  // 82 less one pixel on each side leaves the 80 asserted below.
  g.Columns()[1]->SetWidth(82);
  ASSERT_EQ(g.ColWidths(2), 82);
  const TRect cell = g.CellRect(2, 0);
  const TRect r = InflateRect(cell, -1, -1);
  ASSERT_EQ(r.Width(), 80);
  const std::uint32_t mark = ColorToRGB(g.IndexMarkColor());
  for (bool descending : {false, true}) {
    SCOPED_TRACE(descending);
    ds.SetIndexDescending(descending);
    const QImage img = Paint();
    const int L = r.Left, T = r.Top, B = r.Bottom - 2;
    // Counts lines from the arrow's tip, so the same checks serve both directions: downwards from
    // the top when ascending, upwards from the bottom when descending.
    auto row = [&](int i) { return descending ? B - i : T + i; };
    // One line in from the edge only the tip at L + 4 is marked; three lines further the head
    // covers the seven pixels from L + 1 to L + 7.
    for (int x = L; x <= L + 8; ++x) {
      EXPECT_EQ(At(img, x, row(1)) == mark, x == L + 4) << x;
      EXPECT_EQ(At(img, x, row(4)) == mark, x >= L + 1 && x <= L + 7) << x;
    }
    // Behind the head the shaft is two vertical lines, at L + 3 and L + 5, and the pixel right of
    // them is clear. T + B - y mirrors the line for the descending arrow.
    for (int y = T + 5; y <= B; ++y) {
      const int yy = descending ? T + B - y : y;
      EXPECT_EQ(At(img, L + 3, yy), mark);
      EXPECT_EQ(At(img, L + 5, yy), mark);
      EXPECT_NE(At(img, L + 6, yy), mark);
    }
  }
}

TEST_F(DBGridPaint, FilterMarkOnlyWithAServerDatabase) {
  MakeData(3);
  auto& g = MakeGrid();
  TKindSupplyer local(2), server(5);
  const TRect cell = g.CellRect(2, 0);
  const TRect r = InflateRect(cell, -1, -1);
  // The mark in the title and the answer about listing a field's contents have to agree for both
  // database kinds.
  for (TKindSupplyer* s : {&local, &server}) {
    g.Supplyer = s;
    g.update();
    const QImage img = Paint();
    const bool marked = At(img, r.Right - 5, r.Top + 4) == ColorToRGB(g.FieldFilterableColor);
    EXPECT_EQ(marked, s == &server);
    EXPECT_EQ(g.FieldContentCanList(*ds.FieldByName("NAME")), s == &server);
  }
  // The suppliers are locals and the grid holds a plain pointer to one, so it is cleared before
  // they go.
  g.Supplyer = nullptr;
}

TEST_F(DBGridPaint, ACellThatCannotBeDrawnStaysEmpty) {
  MakeData(3);
  auto& g = MakeGrid();
  ds.FieldByName("CITY")->OnGetText = [](TField& f, std::string& text, bool) {
    // The ID is read through the field's own dataset, so it belongs to the record being painted at
    // that moment.
    if (f.DataSet()->FieldByName("ID")->AsInteger() == 2) throw EDatabaseError("cannot show");
    text = f.AsString();
  };
  QImage img;
  EXPECT_NO_THROW(img = Paint());
  const TRect bad = g.CellRect(3, 2);
  const TRect good = g.CellRect(4, 2);
  // The failed cell still gets its background in the column's colour, and the next column of the
  // same row is painted as usual: one error neither ends the row nor leaves the paint call.
  EXPECT_EQ(At(img, bad.Left + 4, bad.Top + 6), ColorToRGB(g.Columns()[2]->Color()));
  EXPECT_EQ(At(img, good.Right - 2, good.Bottom - 2), 0x00FFFFFFu);
}

// Cell texts are laid out from glyphs found once; a page must come out exactly as with
// every text shaped: Chinese and Latin, right-aligned numbers, texts cut by their column,
// a selected row in the highlight colours.
TEST_F(DBGridPaint, PagesLookTheSameWhetherTextsAreShapedOrNot) {
  MakeData(6);
  const char* const names[] = {"张三", "李四光明", "Wang Wulong", "赵六ABC", "Müller ß", "（空）"};
  const char* const cities[] = {"北京市海淀区", "上海", "Shenzhen", "广州天河", "C5", "杭州"};
  for (int i = 0; i < 6; ++i) {
    GoTo(i + 1);
    ds.Edit();
    ds.FieldByName("NAME")->SetAsString(names[i]);
    ds.FieldByName("CITY")->SetAsString(cities[i]);
    ds.FieldByName("BIRTH")->SetAsDateTime(TDateTime(30000 + 97 * i));
    ds.Post();
  }
  auto& g = MakeGrid();
  g.Columns()[2]->SetWidth(30);  // cuts most cities
  GoTo(3);
  g.SetCurrentRowSelected(true);
  GoTo(1);
  const QImage plain = Paint();
  // Drops the glyph layouts, so the second painting has to shape each text.
  g.SetPlainTexts(nullptr);
  const QImage shaped = Paint();
  ASSERT_EQ(plain.size(), shaped.size());
  // Compared row by row, titles included as row 0, so a failure names the row. The indicator cell
  // only supplies the top and bottom; the band spans the full width.
  for (int row = 0; row <= 6; ++row) {
    const TRect r = g.CellRect(0, row);
    const QRect band(0, r.Top, plain.width(), r.Bottom - r.Top);
    EXPECT_TRUE(plain.copy(band) == shaped.copy(band)) << "row " << row;
  }
}

TEST_F(DBGridPaint, TitleColoursFollowTheSchemeAndTheKind) {
  MakeData(2);
  auto& g = MakeGrid();
  EXPECT_EQ(g.TitleNormalColor(), cl::WindowText);
  EXPECT_EQ(g.TitleCodeColor(), 0x00800000);
  EXPECT_EQ(g.TitleDocumentColor(), 0x00008080);
  g.Columns()[1]->SetShowKind(2);
  // The colour is changed after the column got its kind, so the title must look it up when asked
  // and not keep a copy from the time the kind was set.
  g.SetTitleMemoColor(cl::Green);
  EXPECT_EQ(g.Columns()[1]->Title().Font().Color, cl::Green);
}

}  // namespace
