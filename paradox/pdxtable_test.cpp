/*
 * Builds small tables in a scratch folder, drives them through an open table object, and checks
 * return codes, cursor places, header words, index entries and raw file bytes against fixed
 * numbers. Db supplies folder, session and database to the tests, and KeyedTen adds a keyed table
 * whose first block is exactly full. Records start as zeroed buffers, get their fields through
 * PutField and are then appended, inserted or used as an update. Keys reads a table back with the
 * table's own cursor, so checks on the cursor have to come before it or place the cursor again.
 */
#include "paradox/pdxtable.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "paradox/pdxtestutil.h"

using namespace pdxtest;

namespace {

// A session with one database on the scratch folder.
struct Db {
  // The order of these members matters: session is built with dir.Env(), so dir has to exist
  // before it and is destroyed after it.
  ScratchDir dir;
  TPXSession session{"Default", dir.Env()};
  TPXDatabase* db = nullptr;
  Db() {
    session.Open();
    // EXPECT rather than ASSERT, because a fatal assertion returns from the function, which a
    // constructor does not allow.
    EXPECT_EQ(session.OpenDatabase("", dir.Path(), false, false, db), 0);
  }
  // Records a failure and returns null when the open gives a nonzero code, so a test that wants a
  // particular error code builds its TPXTable itself. The result works on db, so it must be
  // destroyed before this Db.
  std::unique_ptr<TPXTable> Open(const std::string& name, bool exclusive = false) {
    auto t = std::make_unique<TPXTable>(DefaultFileEnv(), db);
    t->FileName = name;
    t->Exclusive = exclusive;
    PDXResult r = t->Open();
    EXPECT_EQ(r, 0) << name;
    return r == 0 ? std::move(t) : nullptr;
  }
};

// The size comes from the header of the open table, so the table must be open before a buffer is
// made.
std::vector<std::uint8_t> Rec(TPXTable& t) { return std::vector<std::uint8_t>(static_cast<std::size_t>(t.RecordSize()), 0); }

// PutField takes the native value by address and puts the stored form into the record buffer;
// nothing reaches the table until the buffer is appended, inserted or used as an update.
void PutLong(TPXTable& t, std::vector<std::uint8_t>& rec, int fieldNo, std::int32_t v) { t.PutField(fieldNo, rec.data(), &v); }

// Only for long fields: exactly 4 bytes are copied out of what GetField returns, and memcpy avoids
// any demand on the alignment of the string's data.
std::int32_t GetLong(TPXTable& t, const std::uint8_t* rec, int fieldNo) {
  std::string out;
  t.GetField(fieldNo, rec, false, &out);
  std::int32_t v = 0;
  std::memcpy(&v, out.data(), 4);
  return v;
}

// Appends records whose long field 1 holds 1, 2, ..., count.
void AppendIds(TPXTable& t, int count) {
  for (int i = 1; i <= count; ++i) {
    auto rec = Rec(t);
    PutLong(t, rec, 1, i);
    // A failed ASSERT leaves only this helper; the calling test is marked as failed but goes on.
    ASSERT_EQ(t.AppendRecord(rec.data()), 0) << i;
  }
}

// The long field 1 of every record in file order.
std::vector<int> Keys(TPXTable& t) {
  // Moves the table's cursor and leaves it at the end of the file, so callers place it again
  // before they use the current record.
  std::vector<int> keys;
  t.First();
  // First puts the cursor before the first record, so a Next is needed to reach it. The test on
  // RecordsInBlock ends the loop at once for a table that keeps an empty block.
  for (t.Next(); !t.Eof() && t.RecordsInBlock() > 0; t.Next()) {
    keys.push_back(GetLong(t, t.CurrentRecord(), 1));
    // A block chain that ran in a circle would never reach the end; the limit turns that into a
    // failed comparison instead of a hanging test.
    if (keys.size() > 10000) break;
  }
  return keys;
}

TEST(PdxTable, AppendAndReadBack) {
  Db d;
  ASSERT_EQ(Create(d.dir / "emp", {Field("Id", pk::Long), Field("Name", pk::Alpha, 10), Field("Pay", pk::Number),
                                   Field("Ok", pk::Logical), Field("Born", pk::Date), Field("Amt", pk::BCD, 0, 2)}),
            0);
  auto t = d.Open("emp");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->TableName, "EMP");
  EXPECT_EQ(t->SortOrderName, "DBWINUS0");
  for (int i = 1; i <= 3; ++i) {
    auto rec = Rec(*t);
    PutLong(*t, rec, 1, i * 10);
    std::string name = "n" + std::to_string(i);
    t->PutField(2, rec.data(), name.c_str());
    double pay = i * 1.5;
    t->PutField(3, rec.data(), &pay);
    std::int16_t ok = i % 2;
    t->PutField(4, rec.data(), &ok);
    std::int32_t day = 700000 + i;
    t->PutField(5, rec.data(), &day);
    TBcd bcd = CurrencyToBcd(-125000, 2);
    t->PutField(6, rec.data(), &bcd);
    ASSERT_EQ(t->AppendRecord(rec.data()), 0);
  }
  EXPECT_EQ(t->GetRecordCount(), 3u);
  EXPECT_EQ(Keys(*t), (std::vector<int>{10, 20, 30}));
  // First stops before record 1, so two Next calls reach record 2: name "n2", pay 2 * 1.5 = 3.0
  // and logical 2 % 2 = 0.
  t->First();
  t->Next();
  t->Next();
  std::string out;
  EXPECT_FALSE(t->GetField(2, t->CurrentRecord(), false, &out));
  // An alpha field of 10 comes back as 11 bytes, the text filled up with NULs. The length is given
  // because a literal with NULs inside would otherwise end at the first one.
  EXPECT_EQ(out, std::string("n2\0\0\0\0\0\0\0\0\0", 11));
  t->GetField(3, t->CurrentRecord(), false, &out);
  double pay;
  std::memcpy(&pay, out.data(), 8);
  EXPECT_EQ(pay, 3.0);
  t->GetField(4, t->CurrentRecord(), false, &out);
  EXPECT_EQ(le::I16(out.data()), 0);
  t->GetField(6, t->CurrentRecord(), false, &out);
  ASSERT_EQ(out.size(), 18u);
  EXPECT_EQ(static_cast<std::uint8_t>(out[1]), 0x82);
  t->GetField(6, t->CurrentRecord(), true, &out);
  EXPECT_EQ(static_cast<std::uint8_t>(out[0]), 0x42);
  // The table has six fields, so field 9 does not exist: it counts as blank. GetField returns
  // false for it, as it does for the filled field 2 above, so that result alone does not tell the
  // two apart.
  EXPECT_TRUE(t->IsFieldBlank(9, t->CurrentRecord()));
  EXPECT_FALSE(t->GetField(9, t->CurrentRecord(), false, &out));
  // Stored form on disk: block 1 right after the header, long 10 as 80 00 00 0A.
  t->Close();
  std::string file = ReadAll(d.dir / "emp.DB");
  int headerSize = U16At(file, 2);
  EXPECT_EQ(file.size(), static_cast<std::size_t>(headerSize + 2048));
  // The offset counts from the first record to the start of the last one, so three records give 2
  // * record size, not 3. The record size is the first word of the file.
  EXPECT_EQ(U16At(file, headerSize + 4), 2 * U16At(file, 0));  // last-record offset
  // Records begin after the 6-byte block head. Longs are stored high byte first with the sign bit
  // flipped, so comparing the bytes orders them by value.
  EXPECT_EQ(file.substr(headerSize + 6, 4), std::string("\x80\0\0\x0A", 4));
  EXPECT_EQ(U16At(file, 0x0C), 1);
  EXPECT_EQ(U16At(file, 0x3A), 1);
}

// A keyed table of 10 records per block (alpha 200 + long 4 = 204 bytes, 2048-byte blocks).
struct KeyedTen : Db {
  std::unique_ptr<TPXTable> t;
  KeyedTen() {
    EXPECT_EQ(Create(dir / "k", {Field("Id", pk::Long), Field("Pad", pk::Alpha, 200)}, {PrimaryIndex(1)}), 0);
    t = Open("k");
    // A block has 2048 - 6 = 2042 bytes for records, and 10 * 204 = 2040 of them are used.
    EXPECT_EQ(t->RecordsPerBlock(), 10);
    // Keys 10 to 100 fill block 1 completely, so the next record must split it, and the gaps leave
    // room for keys such as 25.
    for (int i = 1; i <= 10; ++i) Append(i * 10);
  }
  // Callers pass keys above those already in the table, so the end of the file is also the right
  // place in key order.
  void Append(int key) {
    auto rec = Rec(*t);
    PutLong(*t, rec, 1, key);
    EXPECT_EQ(t->AppendRecord(rec.data()), 0);
  }
  // Slots count from 1 and the steps start before the first record, so slot steps reach that slot.
  // This works only within the first block, which the ASSERT on CurrentSlot checks. The cursor
  // then stands on the record the new one goes in front of.
  void InsertAtSlot(int slot, int key) {
    t->First();
    for (int i = 0; i < slot; ++i) t->Next();
    ASSERT_EQ(t->CurrentSlot(), slot);
    auto rec = Rec(*t);
    PutLong(*t, rec, 1, key);
    ASSERT_EQ(t->InsertRecord(rec.data()), 0);
  }
};

TEST(PdxTable, SplitKeepsHalfAndPlacesTheNewRecord) {
  struct Case {
    int slot, key, firstBlockRecords, newBlockRecords, newSlot, newBlock;
  } cases[] = {{3, 25, 6, 5, 3, 1}, {9, 85, 6, 5, 3, 2}};
  for (const auto& c : cases) {
    KeyedTen k;
    k.InsertAtSlot(c.slot, c.key);
    // The insert must leave the cursor on the new record, even when that went to the new block.
    // This is checked before Keys moves the cursor.
    EXPECT_EQ(k.t->CurrentBlock(), c.newBlock);
    EXPECT_EQ(k.t->CurrentSlot(), c.newSlot);
    EXPECT_EQ(GetLong(*k.t, k.t->CurrentRecord(), 1), c.key);
    std::vector<int> keys = Keys(*k.t);
    std::vector<int> expect = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
    expect.insert(std::lower_bound(expect.begin(), expect.end(), c.key), c.key);
    EXPECT_EQ(keys, expect);
    k.t->First();
    EXPECT_EQ(k.t->RecordsInBlock(), c.firstBlockRecords);
    k.t->Last();
    EXPECT_EQ(k.t->RecordsInBlock(), c.newBlockRecords);
    EXPECT_EQ(k.t->GetRecordCount(), 11u);
    // The new block is in the primary index, the journal handed over and empty.
    EXPECT_TRUE(k.t->PendingUpdates().empty());
    // Each leaf entry pairs a block number with the number of records in that block, so the counts
    // must follow the split too.
    auto leaves = k.t->PrimaryIndex->LeafEntries();
    ASSERT_EQ(leaves.size(), 2u);
    EXPECT_EQ(leaves[0], std::make_pair(1, static_cast<std::uint32_t>(c.firstBlockRecords)));
    EXPECT_EQ(leaves[1], std::make_pair(2, static_cast<std::uint32_t>(c.newBlockRecords)));
  }
}

TEST(PdxTable, DeletingBelowHalfBorrowsOrMerges) {
  KeyedTen k;
  for (int key = 110; key <= 150; key += 10) k.Append(key);  // block 1: 9, block 2: 6
  k.t->Last();
  ASSERT_EQ(k.t->CurrentBlock(), 2);
  // Down to 4 in block 2: it borrows from block 1, which holds more than half.
  for (int i = 0; i < 2; ++i) {
    k.t->Last();
    ASSERT_EQ(k.t->DeleteRecord(), 0);
  }
  std::vector<int> keys = Keys(*k.t);
  EXPECT_EQ(keys, (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130}));
  k.t->First();
  int first = k.t->RecordsInBlock();
  k.t->Last();
  // 9 + 4 = 13 records remain. Only the sum and the minimum of 5 are checked, so the number of
  // records moved over is left open.
  EXPECT_EQ(first + k.t->RecordsInBlock(), 13);
  EXPECT_GE(k.t->RecordsInBlock(), 5);
  // Deleting until everything fits one block merges the blocks and frees one.
  while (k.t->GetRecordCount() > 6) {
    k.t->Last();
    ASSERT_EQ(k.t->DeleteRecord(), 0);
  }
  EXPECT_EQ(Keys(*k.t), (std::vector<int>{10, 20, 30, 40, 50, 60}));
  EXPECT_EQ(k.t->HeaderU16(pxh::BlocksInUse), 1);
  EXPECT_EQ(k.t->HeaderU16(pxh::FirstBlock), k.t->HeaderU16(pxh::LastBlock));
  EXPECT_NE(k.t->HeaderU16(pxh::FreeHead), 0);
  // The freed block is taken again before the file grows.
  int inFile = k.t->HeaderU16(pxh::BlocksInFile);
  // Six more records make 12, too many for one block of 10, so a second block is needed. An
  // unchanged BlocksInFile shows that it came from the free list.
  for (int key = 200; key < 260; key += 10) k.Append(key);
  EXPECT_EQ(k.t->HeaderU16(pxh::BlocksInFile), inFile);
}

TEST(PdxTable, OneRecordPerBlockKeepsBlockOne) {
  Db d;
  ASSERT_EQ(Create(d.dir / "one", {Field("Id", pk::Long), Field("A", pk::Alpha, 255), Field("B", pk::Alpha, 255),
                                   Field("C", pk::Alpha, 255), Field("D", pk::Alpha, 255)},
                   {PrimaryIndex(1)}),
            0);
  {  // Blocks of 2 KB hold one record of 1024 bytes; the file has no block yet.
    std::string h = ReadAll(d.dir / "one.DB");
    // Byte 5 of the header is the block size in KB. A record has 4 + 4 * 255 = 1024 bytes, so only
    // one fits into the 2042 bytes of a 2 KB block.
    h[5] = 2;
    WriteAll(d.dir / "one.DB", h);
  }
  auto t = d.Open("one");
  ASSERT_EQ(t->RecordsPerBlock(), 1);
  for (int key : {1, 2}) {
    auto rec = Rec(*t);
    PutLong(*t, rec, 1, key);
    ASSERT_EQ(t->AppendRecord(rec.data()), 0);
  }
  ASSERT_EQ(t->HeaderU16(pxh::LastBlock), 2);
  t->First();
  t->Next();
  // Deletes key 1, the only record of block 1. Block 1 is not freed: the record of block 2 takes
  // its place, and block 2 goes to the free list.
  ASSERT_EQ(t->DeleteRecord(), 0);
  EXPECT_EQ(t->HeaderU16(pxh::LastBlock), 1);
  EXPECT_EQ(t->HeaderU16(pxh::FreeHead), 2);
  EXPECT_EQ(Keys(*t), (std::vector<int>{2}));
  // The index entry of the moved block names block 1 now.
  EXPECT_EQ(t->PrimaryIndex->LeafEntries(), (std::vector<std::pair<int, std::uint32_t>>{{1, 1u}}));
  t->First();
  t->Next();
  // With the last record gone, block 1 stays in the chain as an empty block, so first and last
  // block still name it and only the record count drops to 0.
  ASSERT_EQ(t->DeleteRecord(), 0);
  EXPECT_EQ(t->HeaderU16(pxh::FirstBlock), 1);
  EXPECT_EQ(t->HeaderU16(pxh::LastBlock), 1);
  EXPECT_EQ(t->GetRecordCount(), 0u);
  EXPECT_EQ(t->HeaderU16(pxh::FreeHead), 2);
  EXPECT_TRUE(Keys(*t).empty());
}

TEST(PdxTable, HeapOverflowUsesRoomInTheNextBlock) {
  Db d;
  ASSERT_EQ(Create(d.dir / "h", {Field("Id", pk::Long), Field("Pad", pk::Alpha, 200)}), 0);
  auto t = d.Open("h");
  AppendIds(*t, 15);  // block 1 full (10), block 2 holds 5
  t->First();
  t->Next();
  t->Next();
  auto rec = Rec(*t);
  PutLong(*t, rec, 1, 99);
  // Record 10 is pushed out of the full block 1 into block 2, which grows from 5 to 6 records, so
  // the file needs no third block. In a table without key the new record goes in front of the
  // cursor's record, here 2.
  ASSERT_EQ(t->InsertRecord(rec.data()), 0);
  EXPECT_EQ(t->HeaderU16(pxh::BlocksInFile), 2);
  EXPECT_EQ(Keys(*t), (std::vector<int>{1, 99, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
  t->Last();
  EXPECT_EQ(t->RecordsInBlock(), 6);
}

TEST(PdxTable, UpdateInPlaceAndBookmarks) {
  Db d;
  ASSERT_EQ(Create(d.dir / "h", {Field("Id", pk::Long), Field("Name", pk::Alpha, 8)}), 0);
  auto t = d.Open("h");
  AppendIds(*t, 4);
  // A bookmark is the primary key plus 8 bytes; a table without key has only the 8.
  EXPECT_EQ(t->BookmarkSize(), 8);
  t->First();
  t->Next();
  t->Next();
  std::vector<std::uint8_t> bm(8);
  std::uint32_t pos;
  t->GetBookmark(bm.data(), pos);
  // A position holds the slot in the high 16 bits and the block in the low 16, so record 2 of
  // block 1 is 0x20001.
  EXPECT_EQ(pos, (2u << 16) | 1u);
  t->First();
  EXPECT_EQ(t->GotoBookmark(bm.data()), 0);
  EXPECT_EQ(GetLong(*t, t->CurrentRecord(), 1), 2);
  // The update works on a copy, so the table's own block buffer is not changed before UpdateRecord
  // runs.
  auto rec = std::vector<std::uint8_t>(t->CurrentRecord(), t->CurrentRecord() + t->RecordSize());
  t->PutField(2, rec.data(), "changed");
  ASSERT_EQ(t->UpdateRecord(rec.data()), 0);
  // The record is still at the same position, but its content has changed, and that alone makes
  // the old bookmark fail with 7.
  EXPECT_EQ(t->GotoBookmark(bm.data()), 7);
  // Slot 9 is beyond the 4 records of block 1, and the next line names a block the file does not
  // have; both give 13.
  EXPECT_EQ(t->GotoPosition((9u << 16) | 1u), 13);
  EXPECT_EQ(t->GotoPosition((1u << 16) | 5u), 13);
  int order = 0;
  std::vector<std::uint8_t> b1(8), b4(8);
  t->GotoPosition((1u << 16) | 1u);
  t->GetBookmark(b1.data(), pos);
  t->GotoPosition((4u << 16) | 1u);
  t->GetBookmark(b4.data(), pos);
  EXPECT_EQ(t->CompareBookmarks(b1.data(), b4.data(), order), 0);
  EXPECT_EQ(order, -1);
  EXPECT_EQ(t->CompareBookmarks(nullptr, b4.data(), order), 120);
  // bm is the bookmark that went stale with the update, so comparing it gives 121, while a null
  // bookmark gives 120.
  EXPECT_EQ(t->CompareBookmarks(bm.data(), b4.data(), order), 121);
  // The record changed on disk as well.
  t->Close();
  auto again = d.Open("h");
  again->GotoPosition((2u << 16) | 1u);
  std::string name;
  again->GetField(2, again->CurrentRecord(), false, &name);
  // Going through c_str drops the NULs that fill up the alpha field.
  EXPECT_EQ(std::string(name.c_str()), "changed");
}

TEST(PdxTable, UpdateAndDeleteOnEmptyTable) {
  Db d;
  ASSERT_EQ(Create(d.dir / "e", {Field("Id", pk::Long)}), 0);
  auto t = d.Open("e");
  auto rec = Rec(*t);
  EXPECT_EQ(t->UpdateRecord(rec.data()), 9);
  EXPECT_EQ(t->DeleteRecord(), 10);
  // UnlockHeader throws when there is no header lock to give back, so the exception shows that
  // both refused calls released theirs.
  EXPECT_THROW(t->UnlockHeader(), PDXError);  // nothing left locked
}

TEST(PdxTable, SearchBlockModes) {
  Db d;
  ASSERT_EQ(Create(d.dir / "s", {Field("Id", pk::Long)}), 0);
  auto t = d.Open("s");
  for (int key : {10, 20, 20, 30}) {
    auto rec = Rec(*t);
    PutLong(*t, rec, 1, key);
    ASSERT_EQ(t->AppendRecord(rec.data()), 0);
  }
  // SearchBlock looks through the block the cursor has loaded, so the cursor must be placed first.
  t->First();
  struct Case {
    int key, mode, slot, status;
  } cases[] = {{20, 2, 2, 0}, {25, 2, 4, 2}, {35, 2, 0, 6}, {25, 4, 3, 4}, {20, 5, 3, 0},
               {20, 0, 2, 0}, {25, 0, 0, 0}, {5, 4, 0, 4},  {25, 1, 4, 1}, {35, 1, 4, 1}};
  for (const auto& c : cases) {
    // Keys are compared in stored form, so the search key is converted first.
    std::string key = StoreLong(c.key);
    // No case expects -1, so a status that was never set would show up.
    int status = -1;
    EXPECT_EQ(t->SearchBlock(reinterpret_cast<const std::uint8_t*>(key.data()), c.mode, nullptr, status, 4), c.slot)
        << c.key << " mode " << c.mode;
    EXPECT_EQ(status, c.status) << c.key << " mode " << c.mode;
  }
}

TEST(PdxTable, FamilyOpening) {
  Db d;
  ASSERT_EQ(Create(d.dir / "fam", {Field("Id", pk::Long), Field("Name", pk::Alpha, 10)},
                   {PrimaryIndex(1), SecondaryIndex("ByName", {2})}),
            0);
  // A second secondary index file joins the family under another extension; the list below must
  // contain both, after the primary index with its empty name.
  std::filesystem::copy_file(d.dir / "fam.X02", d.dir / "fam.X0A");
  {
    // Another folder and extension in the name: the database's folder and ".DB" win.
    auto t = d.Open("/nowhere/FAM.xyz");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->FileName, d.dir / "fam.DB");  // names match without regard to case
  }
  auto t = d.Open("fam");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->FileType(), 0);
  EXPECT_EQ(t->PrimaryKeyLength, 4);
  std::vector<std::string> names;
  for (auto& [name, index] : t->Indexes) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"", "X02", "X0A"}));
  TPDXTableInfo info;
  t->GetTableInfo(info);
  EXPECT_EQ(info.IndexCount, 3);
  // 4 key bytes + 8.
  EXPECT_EQ(info.BookmarkSize, 12);
  EXPECT_EQ(info.KeyFieldCount, 1u);
  EXPECT_EQ(info.BlockSize, 2048u);
  // 7.0f is 0x40E00000, which lies in memory as 00 00 E0 40, low byte first.
  EXPECT_EQ(std::memcmp(&info.Level, "\x00\x00\xE0\x40", 4), 0);
  EXPECT_STREQ(info.SortOrder, "DBWINUS0");
  t->Close();
  // Without its ".PX" the table opens without key and says so at the next header write.
  std::filesystem::remove(d.dir / "fam.PX");
  t = d.Open("fam");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->FileType(), 2);
  EXPECT_EQ(t->PrimaryKeyLength, 0);
  auto rec = Rec(*t);
  // The append makes the table write its header, and with that the type without key, 2, reaches
  // byte 4 of the file.
  ASSERT_EQ(t->AppendRecord(rec.data()), 0);
  t->Close();
  std::string h = ReadAll(d.dir / "fam.DB");
  EXPECT_EQ(h[4], 2);
  EXPECT_EQ(U16At(h, 0x23), 0);
}

TEST(PdxTable, OpenCodes) {
  Db d;
  ASSERT_EQ(Create(d.dir / "v", {Field("Id", pk::Long), Field("M", pk::Memo, 10)}), 0);
  std::string good = ReadAll(d.dir / "v.DB");
  struct Case {
    int version, code;
  } cases[] = {{4, 18}, {3, 18}, {13, 17}, {2, 17}, {5, 0}, {11, 0}, {12, 0}};
  for (const auto& c : cases) {
    std::string h = good;
    // Byte 0x39 is the file version: 5, 11 and 12 open, 3 and 4 give 18, and 2 and 13 give 17.
    // Each round starts from the unchanged bytes, so only the version differs.
    h[0x39] = static_cast<char>(c.version);
    WriteAll(d.dir / "v.DB", h);
    TPXTable t(DefaultFileEnv(), d.db);
    t.FileName = "v";
    EXPECT_EQ(t.Open(), c.code) << c.version;
    EXPECT_EQ(t.Active(), c.code == 0);
    if (c.code == 0) {
      EXPECT_EQ(t.VersionClass(), c.version == 12 ? 3 : c.version == 11 ? 2 : 1);
    }
  }
  WriteAll(d.dir / "v.DB", good);
  TPXTable missing(DefaultFileEnv(), d.db);
  missing.FileName = "none";
  EXPECT_EQ(missing.Open(), 25);
  std::filesystem::remove(d.dir / "v.MB");
  TPXTable noBlob(DefaultFileEnv(), d.db);
  noBlob.FileName = "v";
  // The memo field makes the blob file a required part of the family, so the open fails although
  // the ".DB" itself is there.
  EXPECT_EQ(noBlob.Open(), 41);
  // Failed opens leave no registration behind: an exclusive open still succeeds.
  ASSERT_EQ(CreateBlobFile(d.dir / "v.DB", DefaultFileEnv()), 0);
  // missing and noBlob still exist here, so it is the failed Open, not a destructor, that must
  // have removed their registrations. The blob file was made again just before, since without it
  // this open would fail as well.
  EXPECT_TRUE(d.Open("v", true));
}

TEST(PdxTable, FieldNamesOfTwentySixBytes) {
  Db d;
  ASSERT_EQ(Create(d.dir / "n", {Field("Abcdefghijklmnopqrstuvwxy", pk::Long), Field("B", pk::Short)}), 0);
  // Make the first name 26 bytes long with no NUL: the next name starts right after it.
  std::string h = ReadAll(d.dir / "n.DB");
  // 120 bytes of header, 6 for each of the two fields, 4 more and 261 for the table name put the
  // first field name at 397. The next line checks this before the byte is changed.
  std::size_t at = 0x78 + 6 * 2 + 4 + 261;
  ASSERT_EQ(h.substr(at, 26), std::string("Abcdefghijklmnopqrstuvwxy\0", 26));
  h[at + 25] = 'z';
  WriteAll(d.dir / "n.DB", h);
  auto t = d.Open("n");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Fields()[0].NameText(), "Abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(t->Fields()[1].NameText(), "B");
}

TEST(PdxTable, CollationRangesAndOffsets) {
  Db d;
  ASSERT_EQ(Create(d.dir / "c", {Field("A", pk::Alpha, 255), Field("S", pk::Short)}), 0);
  auto t = d.Open("c");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Fields()[1].Offset, 255);
  ASSERT_GE(t->CollationRanges().size(), 1u);
  EXPECT_EQ(t->CollationRanges()[0].Offset, 0);
  EXPECT_EQ(t->CollationRanges()[0].Length, 255);
  // The list ends with a range of length 0.
  EXPECT_EQ(t->CollationRanges().back().Length, 0);
  TPXBase plain(DefaultFileEnv());
  plain.FileName = "/x/noDotName";
  plain.SetTableName();
  // The table name is taken from the part before the extension; a file name without a dot gives an
  // empty one.
  EXPECT_EQ(plain.TableName, "");
}

TEST(PdxTable, RecordsPerBlock) {
  struct Case {
    TPDXFieldList fields;
    int blockKB, recordSize, perBlock;
  } cases[] = {
      {{Field("A", pk::Alpha, 96), Field("B", pk::Long)}, 2, 100, 20},
      {{Field("A", pk::Alpha, 255), Field("B", pk::Alpha, 255), Field("C", pk::Alpha, 255), Field("D", pk::Alpha, 253)},
       1, 1018, 1},
  };
  for (auto& c : cases) {
    Db d;
    ASSERT_EQ(Create(d.dir / "r", c.fields), 0);
    std::string h = ReadAll(d.dir / "r.DB");
    h[5] = static_cast<char>(c.blockKB);
    WriteAll(d.dir / "r.DB", h);
    auto t = d.Open("r");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->RecordSize(), c.recordSize);
    EXPECT_EQ(t->RecordsPerBlock(), c.perBlock) << c.recordSize;
  }
}

TEST(PdxTable, RecordNumbersFollowTheCursorAcrossBlocks) {
  Db d;
  ASSERT_EQ(Create(d.dir / "h", {Field("Id", pk::Long), Field("Pad", pk::Alpha, 200)}), 0);
  auto t = d.Open("h");
  AppendIds(*t, 25);  // three blocks: 10, 10, 5
  t->First();
  for (int i = 1; i <= 25; ++i) {
    t->Next();
    ASSERT_EQ(t->RecordNumber(), i);
    ASSERT_EQ(GetLong(*t, t->CurrentRecord(), 1), i);
  }
  // The 26th Next goes past the last of 25 records, and only then is Eof set.
  t->Next();
  EXPECT_TRUE(t->Eof());
  t->Last();
  t->Prior();  // leaves the crack after the last record
  for (int i = 25; i >= 1; --i) {
    ASSERT_EQ(t->RecordNumber(), i);
    ASSERT_EQ(GetLong(*t, t->CurrentRecord(), 1), i);
    t->Prior();
  }
  EXPECT_TRUE(t->Bof());
  t->First();
  // Going back and forth over a block boundary, more often than the file has blocks, is
  // no loop in the chain.
  for (int i = 1; i <= 10; ++i) t->Next();
  // Eight rounds cross the boundary between blocks 1 and 2 sixteen times in a file of three
  // blocks, so a guard that only counted block changes would stop too early.
  for (int round = 0; round < 8; ++round) {
    t->Next();
    ASSERT_EQ(GetLong(*t, t->CurrentRecord(), 1), 11) << round;
    t->Prior();
    ASSERT_EQ(GetLong(*t, t->CurrentRecord(), 1), 10) << round;
    ASSERT_EQ(t->RecordNumber(), 10);
  }
}

TEST(PdxTable, InsertIntoAnEmptyKeyedFile) {
  Db d;
  ASSERT_EQ(Create(d.dir / "k", {Field("Id", pk::Long)}, {PrimaryIndex(1)}), 0);
  auto t = d.Open("k");
  ASSERT_EQ(t->HeaderU16(pxh::BlocksInFile), 0);
  t->First();
  auto rec = Rec(*t);
  PutLong(*t, rec, 1, 5);
  // The file has no block at all yet, so the insert must make block 1, set it as first and last
  // block and enter it in the empty primary index.
  ASSERT_EQ(t->InsertRecord(rec.data()), 0);
  EXPECT_EQ(t->HeaderU16(pxh::FirstBlock), 1);
  EXPECT_EQ(t->HeaderU16(pxh::LastBlock), 1);
  EXPECT_EQ(t->HeaderU16(pxh::BlocksInUse), 1);
  EXPECT_TRUE(t->PendingUpdates().empty());
  EXPECT_EQ(t->PrimaryIndex->LeafEntries(), (std::vector<std::pair<int, std::uint32_t>>{{1, 1u}}));
  EXPECT_EQ(Keys(*t), (std::vector<int>{5}));
}

TEST(PdxTable, BookmarkOfAMovedRecordIsRefused) {
  Db d;
  ASSERT_EQ(Create(d.dir / "h", {Field("Id", pk::Long)}), 0);
  auto t = d.Open("h");
  AppendIds(*t, 3);
  t->First();
  t->Next();
  t->Next();
  std::vector<std::uint8_t> bm(static_cast<std::size_t>(t->BookmarkSize()));
  std::uint32_t pos;
  t->GetBookmark(bm.data(), pos);
  // A record inserted before it in the same block: slot 2 now holds another record.
  t->First();
  t->Next();
  auto rec = Rec(*t);
  PutLong(*t, rec, 1, 99);
  ASSERT_EQ(t->InsertRecord(rec.data()), 0);
  // 99 took slot 1 and pushed the marked record from slot 2 to slot 3. The bookmark is refused
  // rather than leading to the record now in slot 2 or searching for the one that moved.
  EXPECT_EQ(t->GotoBookmark(bm.data()), 7);
}

TEST(PdxTable, DeletingTheLastRecordOfABlockLeavesOtherLocksInPlace) {
  Db d;
  ASSERT_EQ(Create(d.dir / "h", {Field("Id", pk::Long)}), 0);
  auto t = d.Open("h");
  AppendIds(*t, 3);
  // A second user holds the lock of record 3 (block 1, position 3).
  TPXDatabase* other = nullptr;
  // A second database object on the same folder shares its lock file but registers as a user of
  // its own, so its locks can conflict with those of t.
  ASSERT_EQ(d.session.OpenDatabase("", d.dir.Path(), false, false, other), 0);
  TPDXLockClient mine;
  mine.FileName = d.dir / "h.DB";
  ASSERT_EQ(other->Lock->RegisterTableOpen(mine), 0);
  ASSERT_EQ(other->Lock->LockRecord(mine, (3u << 16) | 1u), 0);
  t->Last();
  ASSERT_EQ(t->CurrentSlot(), 3);
  ASSERT_EQ(t->DeleteRecord(), 0);
  // Nothing moved down onto position 2: its record is still free to lock.
  EXPECT_EQ(d.db->Lock->LockRecord(t->LockInfo, (2u << 16) | 1u), 0);
  EXPECT_EQ(d.db->Lock->LockRecord(t->LockInfo, (1u << 16) | 1u), 0);
  // A delete in the middle moves the lock of a later record down with it.
  ASSERT_EQ(other->Lock->LockRecord(mine, (2u << 16) | 1u), 204);
  t->First();
  t->Next();
  ASSERT_EQ(t->DeleteRecord(), 0);  // record 1 goes, record 2 moves to position 1
  // Position 1 now holds the former record 2, which t had locked at position 2, so the other user
  // is still refused.
  EXPECT_EQ(other->Lock->LockRecord(mine, (1u << 16) | 1u), 204);
}

}  // namespace
