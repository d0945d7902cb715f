/*
 * Exercises directories, index pages and the record manager at two levels. Some tests drive one
 * class directly on a file of its own, while others insert and delete through the table interface
 * and then inspect the engine's first index. Where stored bytes are checked, the file is closed
 * before it is read back, and several tests then reopen it to show that the state survived. The
 * expected numbers depend on the exact order of inserts and deletes, so adding a step in the
 * middle of a test shifts the checks after it.
 */
#include "minitable/mtindex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "minitable/mtengine.h"
#include "minitable/mttest_util.h"

using namespace mttest;

namespace {

// Builds a 12-byte prefix with n in the first four bytes and zeros after it. The directory tests
// only need a value they can recognise when it comes back, so this is not the form in which a
// table stores an integer key (see the prefix of key 5 checked further down).
std::vector<std::uint8_t> KeyOf(int n) {
  std::vector<std::uint8_t> k(12, 0);
  le::PutI32(k.data(), n);
  return k;
}

// A new keyed directory file, opened.
std::unique_ptr<TKeyBufSecondIndex> NewDirectory(const std::string& path) {
  // The file has to exist with its initial contents before Open. A new directory already has one
  // entry, so callers add theirs from position 1.
  CreateIndexDirFile(DefaultFileEnv(), path);
  auto d = std::make_unique<TKeyBufSecondIndex>(DefaultFileEnv(), path, false);
  d->Open();
  return d;
}

}  // namespace

TEST(MiniTableDirectory, BlocksOfTwoHundredEntries) {
  TempDir dir;
  std::string path = dir.File("d.ma2");
  auto dp = NewDirectory(path);
  TKeyBufSecondIndex& d = *dp;
  ASSERT_EQ(d.Count, 1);
  // Entry 0 is already there, so these inserts append entries 1 to 200. Entries 0 to 199 fill
  // block 1 and entry 200 is the first of block 2.
  for (int i = 1; i <= 200; ++i) d.Insert(i, 100 + i, i, KeyOf(i).data());
  EXPECT_EQ(d.Count, 201);
  d.Close();
  // Block 0 holds the entry count, so 201 entries take one count block and two entry blocks.
  EXPECT_EQ(ReadFile(path).size(), 3u * 4096) << "the 201st entry starts block 2";
  d.Open();
  std::int32_t first = 0;
  EXPECT_EQ(d.Read(200, first), 300);
  // Inserting at position 0 pushes the last entry of block 1 into slot 0 of block 2.
  d.Insert(0, 7, 77, KeyOf(77).data());
  EXPECT_EQ(d.Read(0, first), 7);
  EXPECT_EQ(first, 77);
  // Entry 199, naming page 100 + 199 = 299, has moved up to 200, across the block boundary.
  EXPECT_EQ(d.Read(200, first), 299);
  d.Close();
  std::string bytes = ReadFile(path);
  EXPECT_EQ(le::I32(bytes.data()), 202);
  EXPECT_EQ(le::I32(bytes.data() + 2 * 4096), 299) << "slot 0 of block 2";
  TKeyBufSecondIndex again(DefaultFileEnv(), path, false);
  again.Open();
  EXPECT_EQ(again.Count, 202);
  // The two deletes remove page 7 and the directory's initial entry. The entry for page 300, at
  // 201 after the insert, therefore ends at 199, the last slot of block 1.
  again.Delete(0);
  again.Delete(0);
  EXPECT_EQ(again.Count, 200);
  EXPECT_EQ(again.Read(199, first), 300);
  again.Close();
  EXPECT_EQ(ReadFile(path).size(), 2u * 4096) << "the emptied block is cut off";
  // A stored page that differs from the one given is refused with its code.
  TKeyBufSecondIndex w(DefaultFileEnv(), path, false);
  w.Open();
  try {
    // Entry 3 now names page 104: the inserted entries start at page 101 in position 0. The number
    // in the message is the page passed in, not the stored one.
    w.Write(3, 999, 1, nullptr);
    ADD_FAILURE() << "accepted";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Index structure may be corrupted. Suggest rebuildidx L2 code 999");
  }
}

TEST(MiniTableDirectory, ProbesSnapToBlockStarts) {
  TempDir dir;
  auto dp = NewDirectory(dir.File("p.ma2"));
  TKeyBufSecondIndex& d = *dp;
  // With the initial entry this gives 1200 entries in six blocks, which start at 0, 200, 400, 600,
  // 800 and 1000. First record and key both equal the entry number, so one expected value checks
  // all the results of a probe.
  for (int i = 1; i < 1200; ++i) d.Insert(i, 2 + i, i, KeyOf(i).data());
  std::int32_t first = -1;
  const std::uint8_t* key = nullptr;
  struct Case {
    int low, high, probe;
  };
  // A wide range is probed at a block start: 0..1000 has its middle at 500 but yields 600. Inside
  // one block the middle is taken, rounded up: 601..700 gives 651 and 0..1 gives 1. The range
  // 399..401 straddles a boundary and yields 400, the start of the third block.
  for (Case c : {Case{0, 1000, 600}, Case{0, 1199, 600}, Case{601, 700, 651}, Case{0, 1, 1}, Case{399, 401, 400}}) {
    EXPECT_EQ(d.Probe(c.low, c.high, first, key), c.probe) << c.low << ".." << c.high;
    EXPECT_EQ(first, c.probe);
    EXPECT_EQ(le::I32(key), c.probe);
  }
  // Valid entries run from 0 to 1199, so a low of -1 and a high of 1200 are each refused.
  EXPECT_THROW(d.Probe(-1, 5, first, key), Exception);
  EXPECT_THROW(d.Probe(0, 1200, first, key), Exception);
}

TEST(MiniTableRecords, CacheSizesPinsAndFreeChains) {
  TempDir dir;
  struct Case {
    int R, slots;
  };
  // In these cases the cache has the largest power of two of slots, at most 32, that fits in 65536
  // bytes. 32 records of 2040 bytes take 65280, whereas 4000-byte records fit only 16 times
  // (64000) and a 40000-byte record once.
  for (Case c : {Case{24, 32}, Case{2040, 32}, Case{4000, 16}, Case{40000, 1}}) {
    WriteFile(dir.File("r.mtd"), "");
    TmtbRecMgr m(DefaultFileEnv());
    m.OpenRecordFile(dir.File("r.mtd"), c.R, true);
    EXPECT_EQ(m.CacheSlots(), c.slots) << c.R;
    m.CloseRecordFile();
  }
  WriteFile(dir.File("r.mtd"), "");
  TmtbRecMgr m(DefaultFileEnv());
  m.OpenRecordFile(dir.File("r.mtd"), 24, true);
  // Each call adds ten slots, giving numbers 0 to 39.
  for (int i = 0; i < 4; ++i) m.AddFreeSlots();
  EXPECT_EQ(m.SlotCount(), 40);
  std::vector<std::uint8_t> img(24, 0);
  img[0] = 1;
  m.PutRecord(3, img.data());
  try {
    // Records 3 and 35 are 32 apart and share a slot of the 32-slot cache. Record 3 is still
    // pinned by its PutRecord, so it cannot be evicted to make room.
    m.PutRecord(35, img.data());
    ADD_FAILURE() << "two pinned records in one cache slot";
  } catch (const EMiniTbRecMgrError& e) {
    EXPECT_STREQ(e.what(), "Internal error - record cache is invalid");
  }
  m.UnpinRecord(3);
  EXPECT_NO_THROW(m.ReadRecord(img.data(), 3));
  try {
    m.ReadRecord(img.data(), 5);
    ADD_FAILURE() << "a free slot read as a record";
  } catch (const EMiniTbRecMgrError& e) {
    // The message ends with the slot asked for and the slot count.
    EXPECT_STREQ(e.what(), "I/O error on mtd file5/40");
  }
  EXPECT_THROW(m.ReadRecord(img.data(), 40), EMiniTbRecMgrError);
  // A chain that loops back to an earlier slot.
  std::vector<std::uint8_t> free(24, 0);
  free[0] = 0xFF;
  // Slot 12 now names slot 10 as its successor, so following the chain would never end unless the
  // repeat is noticed.
  le::PutI32(free.data() + 4, 10);
  m.WriteRecordToFile(free.data(), 12);
  EXPECT_THROW(m.LoadFreeList(5, 10), EMiniTbRecMgrError);
  EXPECT_EQ(m.TruncateRecords(-1), 0);
  m.CloseRecordFile();
}

TEST(MiniTableIndexes, OldTablesWithCompactIndexes) {
  TempDir dir;
  std::string path = dir.File("old.mti");
  CreateTable(path, {{"K", ftInteger}, {"V", ftInteger}}, {{"", {"K"}, ixoPrimary}, {"ByV", {"V"}, 0}});
  // Rewrite the family as a version 2.5 table: 32-byte pages and 8-byte directory entries.
  SetStructureVersion(path, 2.5, 2);
  TmtbIFace t{DefaultFileEnv()};
  ASSERT_EQ(t.Open(path, 0x22, 0), 0);
  EXPECT_EQ(t.Engine().VersionCode(), 25);
  EXPECT_FALSE(t.Engine().Indexes().GetIndex(0).Keyed());
  // The keys fall from 100, so each insert goes in front of all earlier ones in the primary index,
  // while V repeats the values 0 to 2 and gives the second index duplicates.
  for (int i = 0; i < 8; ++i) Rec(t).New().Int(0, 100 - i).Int(1, i % 3).Insert();
  TIndex& primary = t.Engine().Indexes().GetIndex(0);
  // A 32-byte page has room for the 4-byte entry count and seven 4-byte record numbers, so the
  // eighth insert must split it.
  ASSERT_EQ(primary.LeafCount(), 2) << "eight entries split a compact leaf";
  EXPECT_EQ(primary.LeafEntries(0), 4);
  EXPECT_EQ(primary.LeafEntries(1), 4);
  for (int i = 8; i < 40; ++i) Rec(t).New().Int(0, 100 - i).Int(1, i % 3).Insert();
  t.Close();
  // A compact directory has no count block: the file is nothing but 8-byte entries.
  EXPECT_EQ(ReadFile(dir.File("old.ma2")).size() % 8, 0u);
  ASSERT_EQ(t.Open(path, 0x20, 0), 0);
  std::vector<std::int32_t> keys = Column(t, 0);
  EXPECT_EQ(keys.size(), 40u);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  t.SelectIndex(1);
  std::vector<std::int32_t> values = Column(t, 1);
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
  EXPECT_EQ(t.Engine().IndexDesc(1).options, 0) << "no option bits below version 4.0";
}

TEST(MiniTableIndexes, InsertOutsideTheRangeKeepsTheCursor) {
  TempDir dir;
  std::string path = dir.File("r.mti");
  CreateTable(path, {{"K", ftInteger}}, {{"", {"K"}, ixoPrimary}});
  TmtbIFace t{DefaultFileEnv()};
  ASSERT_EQ(t.Open(path, 0x22, 0), 0);
  for (int k : {10, 20, 30, 40}) Rec(t).New().Int(0, k).Insert();
  // Only 20 and 30 lie within these bounds.
  t.SetRange({"15"}, 0, 0, {"35"});
  EXPECT_EQ(t.GetRecordCount(), 2);
  t.First();
  Rec(t).New().Int(0, 50).Insert();
  EXPECT_EQ(t.GetRecordCount(), 2);
  EXPECT_EQ(Rec(t).Load().GetInt(0), 30) << "the cursor stays on the range: its last record";
  Rec(t).New().Int(0, 5).Insert();
  EXPECT_EQ(t.GetRecordCount(), 2);
  EXPECT_EQ(Rec(t).Load().GetInt(0), 20) << "before the range: its first record";
  Rec(t).New().Int(0, 25).Insert();
  EXPECT_EQ(t.GetRecordCount(), 3);
  EXPECT_EQ(Rec(t).Load().GetInt(0), 25) << "a record inserted inside the range becomes current";
  EXPECT_EQ(Column(t, 0), (std::vector<std::int32_t>{20, 25, 30}));
  // A read-only open leaves many free slots alone; a writable one compacts them.
  t.CancelRange();
  for (int i = 0; i < 40; ++i) Rec(t).New().Int(0, 1000 + i).Insert();
  // The range confines the deletes to the 40 new records, so the seven older ones survive.
  t.SetRange({"1000"}, 0, 0, {"2000"});
  t.First();
  for (int i = 0; i < 40; ++i) t.DeleteRecord();
  t.Close();
  ASSERT_EQ(t.Open(path, 0x20, 0), 0);
  std::int32_t slots = t.Engine().SlotCount();
  EXPECT_GE(slots, 50);
  t.Close();
  ASSERT_EQ(t.Open(path, 0x22, 0), 0);
  // Seven live records plus ten free slots remain.
  EXPECT_EQ(t.Engine().SlotCount(), 7 + 10);
  EXPECT_EQ(Column(t, 0), (std::vector<std::int32_t>{5, 10, 20, 25, 30, 40, 50}));
}

TEST(MiniTableDirectory, CompactionRedirectsMovedPages) {
  // Entries naming pages 40 and 41 follow them to 5 and 9, whatever their order.
  static const std::int32_t pages[] = {2, 41, 7, 40};
  struct Kind {
    const char* name;
    std::function<std::unique_ptr<TSecondIndex>(const std::string&)> make;
  };
  const Kind kinds[] = {
      {"keyed",
       [](const std::string& path) {
         auto d = NewDirectory(path);
         // Entry 0 exists already and Write refuses a page that differs from the stored one, so it
         // is written with page 2, not inserted.
         d->Write(0, 2, 0, KeyOf(0).data());
         for (int i = 1; i < 4; ++i) d->Insert(i, pages[i], i, KeyOf(i).data());
         return std::unique_ptr<TSecondIndex>(std::move(d));
       }},
      {"compact",
       [](const std::string& path) {
         std::string bytes(4 * 8, '\0');
         for (int i = 0; i < 4; ++i) {
           le::PutI32(bytes.data() + 8 * i, pages[i]);
           le::PutI32(bytes.data() + 8 * i + 4, i);
         }
         WriteFile(path, bytes);
         auto d = std::make_unique<TIndex2V1>(DefaultFileEnv(), path, false);
         d->Open();
         return std::unique_ptr<TSecondIndex>(std::move(d));
       }},
  };
  for (const auto& k : kinds) {
    TempDir dir;
    std::string path = dir.File("r.ma2");
    std::unique_ptr<TSecondIndex> d = k.make(path);
    std::vector<std::int32_t> moved{40, 41}, targets{5, 9};
    // The result counts the redirected entries. Each pair that was used is marked with -1 in
    // moved, and its target is replaced by the page left behind, so the caller learns which pages
    // are now vacant.
    EXPECT_EQ(d->RemapPages(moved, targets), 2) << k.name;
    EXPECT_EQ(moved, (std::vector<std::int32_t>{-1, -1})) << k.name;
    EXPECT_EQ(targets, (std::vector<std::int32_t>{40, 41})) << k.name << ": the vacated pages";
    std::vector<std::int32_t> now;
    for (int i = 0; i < 4; ++i) {
      std::int32_t first;
      now.push_back(d->Read(i, first));
      EXPECT_EQ(first, i) << k.name;
    }
    // Entry 1 went from 41 to 9 and entry 3 from 40 to 5; pages 2 and 7 were not in the list and
    // stay.
    EXPECT_EQ(now, (std::vector<std::int32_t>{2, 9, 7, 5})) << k.name;
    d->Close();
  }
}

TEST(MiniTableIndexes, LeafPagesDirectoryAndFreeList) {
  TempDir dir;
  std::string path = dir.File("l.mti");
  CreateTable(path, {{"K", ftInteger}}, {{"", {"K"}, ixoPrimary}});
  TmtbIFace t{DefaultFileEnv()};
  ASSERT_EQ(t.Open(path, 0x22, 0), 0);
  // Slots are handed out from 0, so key k sits in slot k - 10. The 251 ascending keys end up as
  // 125 entries in the first leaf and 126 in the second.
  for (int k = 10; k <= 260; ++k) Rec(t).New().Int(0, k).Insert();
  TIndex& ix = t.Engine().Indexes().GetIndex(0);
  ASSERT_EQ(ix.LeafCount(), 2);
  // Positions run across leaves: slot 200 (key 210) is entry 76 of the second leaf.
  ASSERT_TRUE(t.GotoRecord(200));
  EXPECT_EQ(t.GetSequenceNo(), 125 + 76);
  // A key before every other takes position 1: the directory entry follows it.
  Rec(t).New().Int(0, 5).Insert();
  std::int32_t slotOf5 = t.GetRecordNo();
  // Emptying the second leaf frees its page (3): it heads the free list.
  EXPECT_EQ(ix.FreePages(), (std::vector<std::int32_t>{4, 5, 6}));
  t.Last();
  for (int i = 0; i < 126; ++i) t.DeleteRecord();
  EXPECT_EQ(ix.LeafCount(), 1);
  EXPECT_EQ(ix.FreePages(), (std::vector<std::int32_t>{3, 4, 5, 6}));
  t.Close();
  std::string dirFile = ReadFile(dir.File("l.ma2"));
  EXPECT_EQ(le::I32(dirFile.data()), 1);
  EXPECT_EQ(le::I32(dirFile.data() + 4096), 2);
  EXPECT_EQ(le::I32(dirFile.data() + 4096 + 4), slotOf5);
  // Integer 5 is stored as 0x80000005, low byte first. The explicit length of 4 is needed because
  // the literal contains zero bytes, at which a plain C string would stop.
  EXPECT_EQ(dirFile.substr(4096 + 8, 12), std::string("\x05\x00\x00\x80", 4) + std::string(8, '\0'));
  std::string pageFile = ReadFile(dir.File("l.ma1"));
  ASSERT_EQ(pageFile.size(), 7u * 4096);
  // The page file starts with the number of free pages and the first of them. A free page holds an
  // entry count of 0 and then the next free page, so page 3 leads to 4.
  EXPECT_EQ(le::I32(pageFile.data()), 4);
  EXPECT_EQ(le::I32(pageFile.data() + 4), 3);
  EXPECT_EQ(le::I32(pageFile.data() + 3 * 4096), 0);
  EXPECT_EQ(le::I32(pageFile.data() + 3 * 4096 + 4), 4);

  // A header that lists no free pages: a read-only open leaves it, a writable one repairs it.
  le::PutI32(pageFile.data(), 0);
  le::PutI32(pageFile.data() + 4, -1);
  WriteFile(dir.File("l.ma1"), pageFile);
  ASSERT_EQ(t.Open(path, 0x20, 0), 0);
  EXPECT_TRUE(t.Engine().Indexes().GetIndex(0).FreePages().empty());
  t.Close();
  EXPECT_EQ(le::I32(ReadFile(dir.File("l.ma1")).data()), 0);
  ASSERT_EQ(t.Open(path, 0x22, 0), 0);
  EXPECT_EQ(t.Engine().Indexes().GetIndex(0).FreePages(), (std::vector<std::int32_t>{3, 4, 5, 6}));
  EXPECT_EQ(t.GetRecordCount(), 126);
  t.Close();
  EXPECT_EQ(le::I32(ReadFile(dir.File("l.ma1")).data()), 4);
}

TEST(MiniTableIndexes, PositionsFollowInsertsAndDeletesWithoutRecounting) {
  // Sequence numbers stay right while leaves split, fill and empty, and the entries before
  // a leaf are not summed over all leaves again after every insert or delete.
  TempDir dir;
  std::string path = dir.File("p.mti");
  CreateTable(path, {{"K", ftInteger}}, {{"", {"K"}, ixoPrimary}});
  TmtbIFace t{DefaultFileEnv()};
  ASSERT_EQ(t.Open(path, 0x22, 0), 0);
  std::vector<int> keys(4000);
  for (int i = 0; i < 4000; ++i) keys[i] = i * 3;
  std::mt19937 rng(5);
  std::shuffle(keys.begin(), keys.end(), rng);
  std::vector<int> model;
  TIndex& ix = t.Engine().Indexes().GetIndex(0);
  // Sequence numbers start at 1, hence the added one. The model stays sorted, so this is the rank
  // the index must report.
  auto rankOf = [&](int k) {
    return static_cast<std::int32_t>(std::lower_bound(model.begin(), model.end(), k) - model.begin()) + 1;
  };
  auto locate = [&](int k) {
    Rec s(t);
    s.New().Int(0, k);
    return t.LocateRecord({0}, s.Data(), true, false, 0, 0);
  };
  for (int i = 0; i < 4000; ++i) {
    Rec(t).New().Int(0, keys[i]).Insert();
    model.insert(std::lower_bound(model.begin(), model.end(), keys[i]), keys[i]);
    ASSERT_EQ(t.GetSequenceNo(), rankOf(keys[i])) << "after inserting " << keys[i];
  }
  EXPECT_GT(ix.LeafCount(), 20);
  // Counting all leaves after every insert would add at least one per insert and reach 4000.
  // Rebuilding only when a split adds a leaf costs far less: growing to 30 leaves sums about 1 + 2
  // + ... + 30 = 465 counts.
  EXPECT_LT(ix.PositionWork(), 4000) << "the leaf counts were summed again after inserts";
  // Deletes, some of which empty whole leaves (a run of neighbours).
  std::int64_t before = ix.PositionWork();
  for (int i = 0; i < 600; ++i) {
    // The first 300 rounds always take the key at rank 1000, which removes a run of neighbours;
    // the rest pick keys at random.
    int k = i < 300 ? model[1000] : model[rng() % model.size()];
    ASSERT_TRUE(locate(k));
    t.DeleteRecord();
    model.erase(std::lower_bound(model.begin(), model.end(), k));
    // Without a current record there is no position to compare.
    if (t.NoCurrentRecord()) continue;
    ASSERT_EQ(t.GetSequenceNo(), rankOf(Rec(t).Load().GetInt(0))) << "after deleting " << k;
  }
  EXPECT_LT(ix.PositionWork() - before, 600) << "the leaf counts were summed again after deletes";
  for (int probe = 0; probe < 200; ++probe) {
    int k = model[rng() % model.size()];
    ASSERT_TRUE(locate(k));
    EXPECT_EQ(t.GetSequenceNo(), rankOf(k));
  }
  t.Close();
}
