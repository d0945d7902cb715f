#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "paradox/pdxdvr.h"
#include "paradox/pdxtestutil.h"

using namespace pdxtest;

namespace {

// A driver with one session, one database on a scratch folder and one cursor on a keyed
// table of `records` records (Id 1..records, Name "n<id>").
struct Driven {
  ScratchDir dir;
  TPDXDriver drv{dir.Env()};
  hPDXSes ses = 0;
  hPDXDb db = 0;
  hPDXCur cur = 0;
  hPDXLdObj ld = 0;
  explicit Driven(int records = 0, bool keyed = true) {
    EXPECT_EQ(Create(dir / "T", {Field("Id", pk::Long), Field("Name", pk::Alpha, 10)},
                     keyed ? TPDXIndexList{PrimaryIndex(1), SecondaryIndex("ByName", {2})} : TPDXIndexList{}),
              0);
    EXPECT_EQ(drv.PDXStartSession("S", ses), 0);
    EXPECT_EQ(drv.PDXOpenDatabase(ses, "", dir.Path(), false, false, db), 0);
    EXPECT_EQ(drv.PDXOpenTable(db, "T", false, false, "", DefaultFileEnv(), cur), 0);
    EXPECT_EQ(drv.PDXGetLanguageDriver("DBWINUS0", ld), 0);
    for (int id = 1; id <= records; ++id) EXPECT_EQ(drv.PDXInsertRecord(cur, 0, Rec(id).data()), 0);
  }
  std::vector<std::uint8_t> Rec(int id) {
    std::vector<std::uint8_t> r(RecordSize(), 0);
    EXPECT_EQ(drv.PDXInitRecord(cur, r.data()), 0);
    EXPECT_EQ(drv.PDXPutField(cur, 1, r.data(), &id), 0);
    std::string name = "n" + std::to_string(id);
    EXPECT_EQ(drv.PDXPutField(cur, 2, r.data(), name.c_str()), 0);
    return r;
  }
  std::size_t RecordSize() {
    TPDXTableInfo info;
    drv.PDXGetTableInfo(cur, info);
    return info.RecordSize;
  }
  int IdOf(const std::uint8_t* record) {
    std::int32_t id = 0;
    bool blank = true;
    std::uint8_t out[40] = {};
    EXPECT_EQ(drv.PDXGetField(cur, 1, record, out, blank), 0);
    std::memcpy(&id, out, 4);
    return id;
  }
};

// Every call that takes a handle checks its kind: a handle of another kind, a closed one
// and 0 are all refused with 42, or raise "Invalid handle" where the call answers a value.
TEST(PdxDriver, AHandleOfTheWrongKindGives42) {
  Driven d(3);
  hPDXCur closed = 0;
  ASSERT_EQ(d.drv.PDXCloneCursor(d.cur, true, closed), 0);
  ASSERT_EQ(d.drv.PDXCloseCursor(closed), 0);
  std::vector<std::uint8_t> rec(d.RecordSize() + 64, 0), bm(64, 0);
  TPDXTableInfo info;
  TIndexDesc index;
  hPDXCur out = 0;
  std::string folder;
  hPDXFilter filter = nullptr;
  std::uint32_t size = 0;
  bool loss = false;
  const std::vector<std::pair<const char*, std::function<PDXResult(hPDXObj)>>> cursorCalls = {
      {"GetTableInfo", [&](hPDXObj h) { return d.drv.PDXGetTableInfo(h, info); }},
      {"GetIndexDesc", [&](hPDXObj h) { return d.drv.PDXGetIndexDesc(h, 0, index); }},
      {"SwitchToIndex", [&](hPDXObj h) { return d.drv.PDXSwitchToIndex(h, "PRIMARY", 0, false); }},
      {"CloneCursor", [&](hPDXObj h) { return d.drv.PDXCloneCursor(h, true, out); }},
      {"MoveToFirst", [&](hPDXObj h) { return d.drv.PDXMoveToFirst(h); }},
      {"GetNextRecord", [&](hPDXObj h) { return d.drv.PDXGetNextRecord(h, 0, rec.data(), nullptr); }},
      {"GetBookmark", [&](hPDXObj h) { return d.drv.PDXGetBookmark(h, bm.data()); }},
      {"InitRecord", [&](hPDXObj h) { return d.drv.PDXInitRecord(h, rec.data()); }},
      {"PutField", [&](hPDXObj h) { return d.drv.PDXPutField(h, 2, rec.data(), "x"); }},
      {"InsertRecord", [&](hPDXObj h) { return d.drv.PDXInsertRecord(h, 0, rec.data()); }},
      {"DeleteRecord", [&](hPDXObj h) { return d.drv.PDXDeleteRecord(h, nullptr); }},
      {"AddFilter", [&](hPDXObj h) { return d.drv.PDXAddFilter(h, nullptr, nullptr, {}, filter); }},
      {"GetBlobSize", [&](hPDXObj h) { return d.drv.PDXGetBlobSize(h, rec.data(), 2, size); }},
      {"ReleaseLocks", [&](hPDXObj h) { return d.drv.PDXReleaseLocks(h, true); }},
      {"GetTableLanguageDriver", [&](hPDXObj h) { return d.drv.PDXGetTableLanguageDriver(h, out); }},
      {"CloseCursor", [&](hPDXObj h) { return d.drv.PDXCloseCursor(h); }},
  };
  for (auto& [name, call] : cursorCalls)
    for (hPDXObj wrong : {d.db, d.ses, d.ld, closed, hPDXObj(0)}) EXPECT_EQ(call(wrong), 42) << name << " " << wrong;
  const std::vector<std::pair<const char*, std::function<PDXResult(hPDXObj)>>> otherCalls = {
      {"OpenTable", [&](hPDXObj h) { return d.drv.PDXOpenTable(h, "T", false, false, "", DefaultFileEnv(), out); }},
      {"GetDirectory", [&](hPDXObj h) { return d.drv.PDXGetDirectory(h, folder); }},
      {"EmptyTable", [&](hPDXObj h) { return d.drv.PDXEmptyTable(h, 0, "T", DefaultFileEnv()); }},
      {"CloseDatabase", [&](hPDXObj h) { return d.drv.PDXCloseDatabase(h); }},
      {"OpenDatabase", [&](hPDXObj h) { return d.drv.PDXOpenDatabase(h, "", d.dir.Path(), false, false, out); }},
      {"CloseSession", [&](hPDXObj h) { return d.drv.PDXCloseSession(h); }},
      {"AnsiToNative", [&](hPDXObj h) { return d.drv.PDXAnsiToNative(h, rec.data(), "ab", 2, loss); }},
  };
  for (auto& [name, call] : otherCalls) EXPECT_EQ(call(d.cur), 42) << name;
  EXPECT_EQ(out, 0u);
  for (hPDXObj wrong : {d.db, closed}) {
    std::uint32_t count = 1;
    EXPECT_THROW(d.drv.PDXGetFieldCount(wrong), PDXError);
    EXPECT_THROW(d.drv.PDXGetRecordCount(wrong), PDXError);
    EXPECT_THROW(d.drv.PDXReadBlock(wrong, count, rec.data()), PDXError);
    EXPECT_THROW(d.drv.PDXGetRecordNumber(wrong), PDXError);
  }
  try {
    d.drv.PDXReleaseLanguageDriver(d.cur);
    ADD_FAILURE() << "a cursor released as a language driver";
  } catch (const PDXError& e) {
    EXPECT_STREQ(e.what(), "Invalid handle");
  }
  // The right handles still work after all that.
  EXPECT_EQ(d.drv.PDXGetRecordCount(d.cur), 3u);
  d.drv.PDXReleaseLanguageDriver(d.ld);
  EXPECT_THROW(d.drv.PDXReleaseLanguageDriver(d.ld), PDXError);
}

// Reading in blocks copies up to the count asked for and says how many came: 2 and a
// smaller count when the end came first, never more than was asked.
TEST(PdxDriver, ReadBlockReportsShortReads) {
  struct Case {
    int records, moves;  // moves: record reads forward from the start before the block
    std::uint32_t wanted;
    PDXResult result;
    std::uint32_t copied;
    int firstId;
  };
  const Case cases[] = {
      {40, 10, 100, 2, 31, 10},  // from the 10th record, 31 left of 40
      {40, 0, 40, 0, 40, 1},     // exactly all, from the start
      {40, 0, 15, 0, 15, 1},
      {40, 40, 5, 2, 1, 40},     // on the last record
      {40, 41, 5, 2, 0, 0},      // past the end
      {0, 0, 5, 2, 0, 0},        // empty table
      {40, 0, 0, 0, 0, 0},       // nothing asked
  };
  for (const Case& c : cases) {
    Driven d(c.records, c.records % 2 == 0);
    const std::size_t size = d.RecordSize();
    ASSERT_EQ(d.drv.PDXMoveToFirst(d.cur), 0);
    for (int i = 0; i < c.moves; ++i)
      ASSERT_EQ(d.drv.PDXGetNextRecord(d.cur, 0, nullptr, nullptr), i < c.records ? 0 : 2);
    // One record of guard bytes after what was asked for.
    std::vector<std::uint8_t> buffer((c.wanted + 1) * size, 0xEE);
    std::uint32_t count = c.wanted;
    EXPECT_EQ(d.drv.PDXReadBlock(d.cur, count, buffer.data()), c.result) << c.records << "/" << c.moves << "/" << c.wanted;
    EXPECT_EQ(count, c.copied);
    if (c.copied > 0) {
      EXPECT_EQ(d.IdOf(buffer.data()), c.firstId);
      EXPECT_EQ(d.IdOf(buffer.data() + (c.copied - 1) * size), c.firstId + static_cast<int>(c.copied) - 1);
    }
    for (std::size_t i = c.copied * size; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << "written past the records";
    // A block that ended at the end leaves nothing for the next one.
    if (c.result == 2) {
      count = 3;
      EXPECT_EQ(d.drv.PDXReadBlock(d.cur, count, buffer.data()), 2);
      EXPECT_EQ(count, 0u);
    }
  }
}

// The record calls at the ends: 1 at the beginning and 2 at the end, copying nothing; a
// read past the end stays there.
TEST(PdxDriver, RecordCallsAtTheEnds) {
  Driven d(2);
  std::vector<std::uint8_t> rec(d.RecordSize(), 0xAB);
  ASSERT_EQ(d.drv.PDXMoveToFirst(d.cur), 0);
  EXPECT_EQ(d.drv.PDXGetRecord(d.cur, 0, rec.data(), nullptr), 1);
  EXPECT_EQ(rec[0], 0xAB);
  EXPECT_EQ(d.drv.PDXGetPriorRecord(d.cur, 0, rec.data(), nullptr), 1);
  TPDXRecProps props;
  EXPECT_EQ(d.drv.PDXGetNextRecord(d.cur, 0, rec.data(), &props), 0);
  EXPECT_EQ(d.IdOf(rec.data()), 1);
  EXPECT_EQ(props.RecordId, 1);
  EXPECT_EQ(d.drv.PDXGetNextRecord(d.cur, 0, rec.data(), nullptr), 0);
  EXPECT_EQ(d.drv.PDXGetRecordNumber(d.cur), 2);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(d.drv.PDXGetNextRecord(d.cur, 0, nullptr, nullptr), 2);
  EXPECT_EQ(d.drv.PDXGetPriorRecord(d.cur, 0, rec.data(), nullptr), 0);
  EXPECT_EQ(d.IdOf(rec.data()), 2);
  ASSERT_EQ(d.drv.PDXMoveToLast(d.cur), 0);
  EXPECT_EQ(d.drv.PDXGetRecord(d.cur, 0, rec.data(), nullptr), 2);
}

// Index switching by name: "primary" in any case is the key, an unknown name raises with
// the table and index names; opening with an index name that fails leaves no cursor.
TEST(PdxDriver, SwitchToIndexByName) {
  Driven d(3);
  std::vector<std::uint8_t> rec(d.RecordSize(), 0);
  // A single-field index is named after its field.
  EXPECT_EQ(d.drv.PDXSwitchToIndex(d.cur, "name", 0, false), 0);
  TIndexDesc desc;
  ASSERT_EQ(d.drv.PDXGetIndexDesc(d.cur, 0, desc), 0);
  EXPECT_STREQ(desc.Name, "Name");
  EXPECT_EQ(d.drv.PDXSwitchToIndex(d.cur, "primary", 0, false), 0);
  ASSERT_EQ(d.drv.PDXGetIndexDesc(d.cur, 0, desc), 0);
  EXPECT_EQ(desc.Primary, 1);
  EXPECT_EQ(d.drv.PDXSwitchToIndex(d.cur, "", 0, false), 0);
  try {
    d.drv.PDXSwitchToIndex(d.cur, "Nothing", 0, false);
    ADD_FAILURE();
  } catch (const PDXError& e) {
    EXPECT_STREQ(e.what(), "Index not found. Table: T Index: Nothing");
  }
  hPDXCur other = 99;
  EXPECT_THROW(d.drv.PDXOpenTable(d.db, "T", false, false, "Nothing", DefaultFileEnv(), other), PDXError);
  EXPECT_EQ(d.drv.OpenCursorCount(), 1u);
  EXPECT_EQ(d.drv.PDXGetIndexDesc(d.cur, 7, desc), 14);
}

// Opens that fail leave no object behind and set the output to none: a folder that does
// not exist (it is never replaced by the current folder), a missing table, a table held
// exclusively by another open.
TEST(PdxDriver, FailedOpensLeaveNothingBehind) {
  Driven d(1);
  hPDXDb db = 77;
  EXPECT_EQ(d.drv.PDXOpenDatabase(d.ses, "", d.dir / "missing", false, false, db), 112);
  EXPECT_EQ(db, 0u);
  EXPECT_FALSE(std::filesystem::exists(d.dir / "missing"));
  EXPECT_EQ(d.drv.OpenDatabaseCount(), 1u);
  hPDXCur cur = 77;
  EXPECT_NE(d.drv.PDXOpenTable(d.db, "NOSUCH", false, false, "", DefaultFileEnv(), cur), 0);
  EXPECT_EQ(cur, 0u);
  // The table is closed here and reopened exclusively; a second open is refused.
  ASSERT_EQ(d.drv.PDXCloseCursor(d.cur), 0);
  hPDXCur excl = 0;
  ASSERT_EQ(d.drv.PDXOpenTable(d.db, "T.DB", false, true, "", DefaultFileEnv(), excl), 0);
  cur = 77;
  PDXResult r = d.drv.PDXOpenTable(d.db, d.dir / "T", false, false, "", DefaultFileEnv(), cur);
  EXPECT_TRUE(r == 201 || r == 202) << r;
  EXPECT_EQ(cur, 0u);
  EXPECT_EQ(d.drv.OpenCursorCount(), 1u);
  // Emptying needs the exclusive open, and works through it.
  EXPECT_EQ(d.drv.PDXEmptyTable(d.db, excl, "", DefaultFileEnv()), 0);
  EXPECT_EQ(d.drv.PDXGetRecordCount(excl), 0u);
}

// A cloned cursor is a second cursor under its source's open: it is not refused by an
// exclusive source, sees the records the source writes (and the source its own), keeps
// the read-only flag it was given, and closing it leaves the source open and holding the
// table; a clone that cannot open leaves nothing.
TEST(PdxDriver, ACloneSharesItsSourcesOpen) {
  Driven d(5);
  ASSERT_EQ(d.drv.PDXCloseCursor(d.cur), 0);
  hPDXCur source = 0;
  ASSERT_EQ(d.drv.PDXOpenTable(d.db, "T", false, true, "", DefaultFileEnv(), source), 0);
  d.cur = source;
  const std::size_t size = d.RecordSize();
  auto ids = [&](hPDXCur c) {
    std::vector<int> out;
    std::vector<std::uint8_t> rec(size, 0);
    EXPECT_EQ(d.drv.PDXMoveToFirst(c), 0);
    while (d.drv.PDXGetNextRecord(c, 0, rec.data(), nullptr) == 0) out.push_back(d.IdOf(rec.data()));
    return out;
  };
  auto freshOpenRefused = [&] {
    hPDXCur other = 77;
    PDXResult r = d.drv.PDXOpenTable(d.db, "T", true, false, "", DefaultFileEnv(), other);
    if (r == 0) d.drv.PDXCloseCursor(other);
    return r != 0 && other == 0;
  };
  ASSERT_TRUE(freshOpenRefused());
  hPDXCur reader = 0, writer = 0;
  ASSERT_EQ(d.drv.PDXCloneCursor(source, true, reader), 0);
  ASSERT_EQ(d.drv.PDXCloneCursor(source, false, writer), 0);
  EXPECT_EQ(ids(reader), (std::vector<int>{1, 2, 3, 4, 5}));
  ASSERT_EQ(d.drv.PDXInsertRecord(source, 0, d.Rec(6).data()), 0);
  EXPECT_EQ(d.drv.PDXInsertRecord(reader, 0, d.Rec(7).data()), 3) << "the clone was asked read-only";
  ASSERT_EQ(d.drv.PDXInsertRecord(writer, 0, d.Rec(8).data()), 0);
  EXPECT_EQ(ids(reader), (std::vector<int>{1, 2, 3, 4, 5, 6, 8}));
  EXPECT_EQ(ids(source), (std::vector<int>{1, 2, 3, 4, 5, 6, 8}));
  ASSERT_EQ(d.drv.PDXCloseCursor(reader), 0);
  ASSERT_EQ(d.drv.PDXCloseCursor(writer), 0);
  // The source still holds the table, once: a fresh open waits until it closes.
  EXPECT_EQ(d.drv.PDXGetRecordCount(source), 7u);
  EXPECT_TRUE(freshOpenRefused());
  ASSERT_EQ(d.drv.PDXCloseCursor(source), 0);
  EXPECT_FALSE(freshOpenRefused()) << "the source's close released the table";
  // A clone whose table cannot be opened any more gives the open's code and no cursor.
  ASSERT_EQ(d.drv.PDXOpenTable(d.db, "T", false, false, "", DefaultFileEnv(), source), 0);
  std::filesystem::remove(d.dir / "T.DB");
  hPDXCur lost = 77;
  EXPECT_NE(d.drv.PDXCloneCursor(source, true, lost), 0);
  EXPECT_EQ(lost, 0u);
  EXPECT_EQ(d.drv.OpenCursorCount(), 1u);
}

// Closing a database closes the cursors opened on it, and closing the session its
// databases: no handle outlives the folder's lock registration, and the lock file goes.
TEST(PdxDriver, ClosingADatabaseClosesItsCursors) {
  Driven d(1);
  hPDXCur clone = 0;
  ASSERT_EQ(d.drv.PDXCloneCursor(d.cur, true, clone), 0);
  EXPECT_EQ(d.drv.OpenCursorCount(), 2u);
  ASSERT_EQ(d.drv.PDXCloseDatabase(d.db), 0);
  EXPECT_EQ(d.drv.OpenCursorCount(), 0u);
  EXPECT_EQ(d.drv.PDXMoveToFirst(clone), 42);
  EXPECT_FALSE(std::filesystem::exists(d.dir / "PDXLocks.LCK"));
  hPDXDb db = 0;
  ASSERT_EQ(d.drv.PDXOpenDatabase(d.ses, "", d.dir.Path(), false, false, db), 0);
  ASSERT_EQ(d.drv.PDXCloseSession(d.ses), 0);
  EXPECT_EQ(d.drv.OpenDatabaseCount(), 0u);
  EXPECT_EQ(d.drv.PDXCloseDatabase(db), 42);
}

// Keys through the driver: a key built from a record finds it, partial lengths of the
// next field find the first match, and a bookmark taken survives moving elsewhere.
TEST(PdxDriver, FindKeyAndBookmarks) {
  Driven d(12);
  const std::size_t size = d.RecordSize();
  std::vector<std::uint8_t> want = d.Rec(7), got(size, 0), bm(64, 0);
  EXPECT_EQ(d.drv.PDXFindKey(d.cur, false, 1, 0, want.data(), got.data()), 0);
  EXPECT_EQ(d.IdOf(got.data()), 7);
  ASSERT_EQ(d.drv.PDXGetBookmark(d.cur, bm.data()), 0);
  std::vector<std::uint8_t> missing = d.Rec(70);
  EXPECT_EQ(d.drv.PDXFindKey(d.cur, false, 1, 0, missing.data(), nullptr), 13);
  // In the name order: "n1" as a partial key of 2 bytes finds n1, "n10".. follow.
  ASSERT_EQ(d.drv.PDXSwitchToIndex(d.cur, "Name", 0, false), 0);
  std::vector<std::uint8_t> partial(size, 0);
  ASSERT_EQ(d.drv.PDXPutField(d.cur, 2, partial.data(), "n1"), 0);
  EXPECT_EQ(d.drv.PDXFindKey(d.cur, false, 0, 2, partial.data(), got.data()), 0);
  EXPECT_EQ(d.IdOf(got.data()), 1);
  ASSERT_EQ(d.drv.PDXSetToBookmark(d.cur, bm.data()), 0);
  ASSERT_EQ(d.drv.PDXGetRecord(d.cur, 0, got.data(), nullptr), 0);
  EXPECT_EQ(d.IdOf(got.data()), 7);
  // A bookmark whose record was deleted.
  ASSERT_EQ(d.drv.PDXDeleteRecord(d.cur, nullptr), 0);
  EXPECT_EQ(d.drv.PDXSetToBookmark(d.cur, bm.data()), 6);
}

}  // namespace
