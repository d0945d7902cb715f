#include "minitable/mtengine.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <numeric>

#include "minitable/mttest_util.h"

using namespace mttest;

namespace {

constexpr unsigned kReadWrite = 0x22;
constexpr unsigned kRead = 0x20;

// SAAA AutoInc (primary), Name String(20), Age Integer, City String(30); index "ByAge" on Age.
class PeopleTable : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.File("people.mti");
    CreateTable(path, {{"SAAA", ftAutoInc}, {"Name", ftString, 20}, {"Age", ftInteger}, {"City", ftString, 30}},
                {{"PrimaryIndex", {"SAAA"}, ixoPrimary}, {"ByAge", {"Age"}, 0}, {"ByCity", {"City", "Age"}, 0}});
    ASSERT_EQ(t.Open(path, kReadWrite, 0), 0);
  }
  void Add(const std::string& name, int age, const std::string& city) {
    Rec(t).New().Str(1, name).Int(2, age).Str(3, city).Insert();
  }
  TempDir dir;
  std::string path;
  TmtbIFace t{DefaultFileEnv()};
};

}  // namespace

TEST_F(PeopleTable, AutoIncNumbersAcrossDeletesAndEmptyTable) {
  Add("a", 1, "x");
  Add("b", 2, "y");
  EXPECT_EQ(Column(t, 0), (std::vector<std::int32_t>{0, 1}));
  t.First();
  t.DeleteRecord();
  t.First();
  t.DeleteRecord();
  EXPECT_EQ(t.GetRecordCount(), 0);
  Add("c", 3, "z");
  EXPECT_EQ(Column(t, 0), (std::vector<std::int32_t>{2}));
  t.EmptyTable();
  EXPECT_TRUE(t.NoCurrentRecord());
  Add("d", 4, "w");
  EXPECT_EQ(Column(t, 0), (std::vector<std::int32_t>{0}));
  // The counter survives a close and reopen.
  Add("e", 5, "v");
  t.Close();
  ASSERT_EQ(t.Open(path, kReadWrite, 0), 0);
  Add("f", 6, "u");
  EXPECT_EQ(Column(t, 0), (std::vector<std::int32_t>{0, 1, 2}));
}

TEST_F(PeopleTable, FreeSlotsAndTableStateOnIndexPageOne) {
  Add("a", 1, "x");
  // The first insert appends ten slots and uses slot 0.
  EXPECT_EQ(t.Engine().SlotCount(), 10);
  EXPECT_EQ(t.Engine().FreeSlots().size(), 9u);
  EXPECT_EQ(t.Engine().FreeSlots().front(), 1);
  t.Close();
  std::string page = ReadFile(dir.File("people.ma1"));
  // free slot count, first free slot, AutoInc, change counter, reserved
  EXPECT_EQ(le::I32(page.data() + 4096), 9);
  EXPECT_EQ(le::I32(page.data() + 4096 + 4), 1);
  EXPECT_EQ(le::I32(page.data() + 4096 + 8), 1);
  EXPECT_EQ(le::I32(page.data() + 4096 + 12), 2);
  EXPECT_EQ(le::I32(page.data() + 4096 + 16), 0);
  std::string mtd = ReadFile(dir.File("people.mtd"));
  int R = 4 + 4 + 24 + 4 + 32;
  ASSERT_EQ(mtd.size(), 10u * R);
  EXPECT_EQ(static_cast<unsigned char>(mtd[R]), 0xFF);
  EXPECT_EQ(le::I32(mtd.data() + R + 4), 2);
  EXPECT_EQ(le::I32(mtd.data() + 9 * R + 4), -1);
}

TEST_F(PeopleTable, DuplicatePrimaryKeyLeavesNoTrace) {
  TmtbDBEng& e = t.Engine();
  Add("a", 1, "x");
  Rec r(t);
  r.New().Str(1, "b").Int(2, 2);
  t.PutRecordImage(r.Data());
  // Force the same AutoInc value by rewinding the counter through a second table open is
  // not possible; duplicate the key of a plain integer primary index instead.
  (void)e;
  TempDir d2;
  std::string p2 = d2.File("k.mti");
  CreateTable(p2, {{"K", ftInteger}, {"V", ftInteger}}, {{"", {"K"}, 1}, {"ByV", {"V"}, 0}});
  TmtbIFace k{DefaultFileEnv()};
  ASSERT_EQ(k.Open(p2, kReadWrite, 0), 0);
  Rec(k).New().Int(0, 5).Int(1, 1).Insert();
  try {
    Rec(k).New().Int(0, 5).Int(1, 2).Insert();
    FAIL() << "duplicate accepted";
  } catch (const EDuplicateKeyError& ex) {
    EXPECT_STREQ(ex.what(), "Key violation due to duplicate record.");
  }
  EXPECT_EQ(k.Engine().Indexes().GetIndex(1).TotalCount(), 1);
  // Null primary keys count as duplicates too.
  Rec(k).New().Null(0).Int(1, 3).Insert();
  EXPECT_THROW(Rec(k).New().Null(0).Int(1, 4).Insert(), EDuplicateKeyError);
  EXPECT_EQ(k.GetRecordCount(), 2);
}

TEST_F(PeopleTable, SecondaryIndexOrdersTiesByPrimaryKey) {
  const int ages[] = {30, 20, 30, 10, 20, 30};
  for (int i = 0; i < 6; ++i) Add("n" + std::to_string(i), ages[i], "c");
  t.SelectIndex(t.FindIndex("ByAge"));
  EXPECT_EQ(Column(t, 2), (std::vector<std::int32_t>{10, 20, 20, 30, 30, 30}));
  EXPECT_EQ(Column(t, 0), (std::vector<std::int32_t>{3, 1, 4, 0, 2, 5}));
  // Updating a key moves the record; updating a non-key field leaves the order.
  t.First();
  Rec r(t);
  r.Load();
  t.BeginEdit();
  t.PutRecordImage(r.Int(2, 40).Data());
  t.UpdateRecord();
  EXPECT_EQ(Column(t, 2), (std::vector<std::int32_t>{20, 20, 30, 30, 30, 40}));
  EXPECT_EQ(t.GetRecordCount(), 6);
}

TEST_F(PeopleTable, RangesAndLocateOnCompositeIndex) {
  struct P {
    const char* city;
    int age;
  };
  const P people[] = {{"Bonn", 30}, {"Aue", 20}, {"Bonn", 25}, {"Celle", 30}, {"Bonn", 40}, {"Aue", 50}, {"null", 60}};
  for (const auto& p : people) Add("x", p.age, p.city);
  t.SelectIndex(t.FindIndex("ByCity"));
  struct RangeCase {
    std::vector<std::string> low, high;
    std::vector<std::int32_t> ages;
  };
  const RangeCase ranges[] = {
      {{"Bonn"}, {"Bonn"}, {25, 30, 40}},
      {{"Bonn", "26"}, {"Bonn", "40"}, {30, 40}},
      {{"Aue"}, {"Bonn", "25"}, {20, 50, 25}},
      {{"Zeitz"}, {"Zeitz"}, {}},
      {{"Null"}, {"Aue"}, {20, 50}},
      {{"null"}, {"null"}, {60}},  // only the four exact forms stand for null
      {{"NULL"}, {"Bonn", "25"}, {20, 50, 25}},
  };
  for (const auto& rc : ranges) {
    t.SetRange(rc.low, static_cast<int>(rc.low.size()) - 1, static_cast<int>(rc.high.size()) - 1, rc.high);
    EXPECT_EQ(Column(t, 2), rc.ages) << rc.low[0];
    EXPECT_EQ(t.GetRecordCount(), static_cast<std::int32_t>(rc.ages.size())) << rc.low[0];
  }
  EXPECT_THROW(t.SetRange({"Bonn", "x"}, 1, 0, {"Bonn"}), EMiniTbDBError);
  t.CancelRange();
  EXPECT_EQ(t.GetRecordCount(), 7);

  // Locate by City and Age, with and without an index.
  std::vector<int> fields{2, 3};
  int index = t.FindIndexForFields(fields, true);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(fields, (std::vector<int>{3, 2}));
  struct LocateCase {
    const char* city;
    int age;
    bool found;
  };
  const LocateCase locates[] = {{"Bonn", 40, true}, {"Aue", 50, true}, {"Bonn", 41, false}, {"Ulm", 1, false}};
  for (int useIndex : {index, -1}) {
    for (const auto& lc : locates) {
      Rec s(t);
      s.New().Str(3, lc.city).Int(2, lc.age);
      std::int32_t before = t.GetRecordNo();
      bool found = t.LocateRecord(fields, s.Data(), true, false, 0, useIndex);
      EXPECT_EQ(found, lc.found) << lc.city << lc.age << " index " << useIndex;
      if (!found) {
        EXPECT_EQ(t.GetRecordNo(), before) << "a failed search leaves the cursor";
      }
      if (found) {
        Rec cur(t);
        cur.Load();
        EXPECT_EQ(cur.GetStr(3), lc.city);
        EXPECT_EQ(cur.GetInt(2), lc.age);
      }
    }
  }
  // Without move the cursor stays and the found image comes back.
  t.First();
  std::int32_t before = t.GetRecordNo();
  Rec s(t);
  s.New().Str(3, "Celle").Int(2, 30);
  EXPECT_TRUE(t.LocateRecord(fields, s.Data(), false, false, 0, -1));
  EXPECT_EQ(t.GetRecordNo(), before);
  EXPECT_EQ(s.GetInt(0), 3);
}

TEST_F(PeopleTable, SequenceNumbersBookmarksAndEdges) {
  for (int i = 0; i < 5; ++i) Add("n", i, "c");
  t.First();
  EXPECT_TRUE(t.IsBOF());
  EXPECT_EQ(t.GetSequenceNo(), 1);
  EXPECT_EQ(t.GotoSequenceNo(4), 3);
  EXPECT_EQ(t.GetSequenceNo(), 4);
  EXPECT_EQ(t.GotoSequenceNo(99), 1);  // stops on the last record
  EXPECT_EQ(t.GetSequenceNo(), 5);
  t.Next();
  EXPECT_TRUE(t.IsEOF());
  EXPECT_EQ(t.GetSequenceNo(), 5);
  t.Next();
  EXPECT_EQ(t.GetSequenceNo(), 5);
  EXPECT_TRUE(t.GotoRecord(2));
  EXPECT_EQ(t.GetSequenceNo(), 3);
  EXPECT_EQ(t.CheckRecord(2), 2);
  EXPECT_EQ(t.CheckRecord(7), -1) << "a free slot";
  EXPECT_EQ(t.CheckRecord(70), -1);
  EXPECT_FALSE(t.GotoRecord(70));
}

TEST_F(PeopleTable, LeafSplitsAndPageCompaction) {
  TIndex& primary = t.Engine().Indexes().GetIndex(0);
  for (int i = 0; i < 250; ++i) Add("n", i % 7, "c");
  EXPECT_EQ(primary.LeafCount(), 1);
  Add("n", 1, "c");
  ASSERT_EQ(primary.LeafCount(), 2);
  EXPECT_EQ(primary.LeafEntries(0), 125);
  EXPECT_EQ(primary.LeafEntries(1), 126);
  EXPECT_EQ(primary.PageCount(), 7) << "one page used from four appended";
  for (int i = 0; i < 1800; ++i) Add("n", i % 13, "c");
  int pagesBefore = t.Engine().Indexes().GetIndex(1).PageCount();
  // Delete most records so that leaves empty and their pages become free.
  t.First();
  for (int i = 0; i < 1900; ++i) t.DeleteRecord();
  EXPECT_EQ(t.GetRecordCount(), 151);
  std::vector<std::int32_t> before = Column(t, 0);
  t.Close();
  ASSERT_EQ(t.Open(path, kReadWrite, 0), 0);
  TIndex& reopened = t.Engine().Indexes().GetIndex(0);
  EXPECT_EQ(reopened.FreePages().size(), 4u) << "compacted to the used pages and four free";
  EXPECT_EQ(reopened.PageCount(), 2 + reopened.LeafCount() + 4);
  EXPECT_EQ(t.Engine().Indexes().GetIndex(1).PageCount(), pagesBefore) << "no leaf of the age index emptied";
  EXPECT_EQ(Column(t, 0), before);
  t.SelectIndex(1);
  std::vector<std::int32_t> ages = Column(t, 2);
  EXPECT_TRUE(std::is_sorted(ages.begin(), ages.end()));
  EXPECT_EQ(ages.size(), 151u);
  // Record file compaction at open: many free slots shrink to ten.
  EXPECT_EQ(t.Engine().SlotCount(), 151 + 10);
}

TEST_F(PeopleTable, KeyPrefixes) {
  TempDir d;
  std::string p = d.File("k.mti");
  CreateTable(p, {{"K", ftAutoInc}, {"I", ftInteger}, {"S", ftString, 20}, {"F", ftFloat}, {"B", ftBoolean}},
              {{"", {"K"}, 1}, {"IS", {"I", "S"}, 0}, {"F", {"F"}, 0}, {"B", {"B"}, 0}});
  TmtbIFace k{DefaultFileEnv()};
  ASSERT_EQ(k.Open(p, kReadWrite, 0), 0);
  TmtbDBEng& e = k.Engine();
  const TMTIndexDesc& is = e.IndexDesc(1);
  ASSERT_EQ(is.slotCount, 2) << "integer and 8 string bytes; the AutoInc does not fit";
  EXPECT_EQ(is.slots[1].offset, 4);
  EXPECT_EQ(is.slots[1].length, 8);
  struct Case {
    int index;
    std::function<void(Rec&)> fill;
    std::vector<std::uint8_t> prefix;
  };
  const Case cases[] = {
      {1, [](Rec& r) { r.Int(1, 0).Null(2); }, {0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0}},
      {1, [](Rec& r) { r.Int(1, -1).Null(2); }, {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0}},
      {1, [](Rec& r) { r.Null(1).Null(2); }, std::vector<std::uint8_t>(12, 0)},
      {1, [](Rec& r) { r.Int(1, 1).Str(2, "abcdefghijkl"); }, {1, 0, 0, 0x80, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}},
      {2, [](Rec& r) { r.Dbl(3, 0.0); }, {0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0}},
      {3, [](Rec& r) { r.Int(4, 0); }, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    Rec r(k);
    r.New();
    c.fill(r);
    std::uint8_t out[12];
    e.BuildPrefix(c.index, r.Data(), out);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 12), c.prefix) << "index " << c.index;
    bool decided = false;
    EXPECT_EQ(e.ComparePrefix(c.index, r.Data(), out, decided), 0);
  }
  // Null sorts before the smallest integers, in full and prefix comparison alike.
  Rec a(k), b(k);
  a.New().Null(1);
  b.New().Int(1, -2147483647);
  EXPECT_LT(e.CompareRecords(1, a.Data(), b.Data(), false), 0);
  std::uint8_t pb[12];
  e.BuildPrefix(1, b.Data(), pb);
  bool decided = false;
  EXPECT_LT(e.ComparePrefix(1, a.Data(), pb, decided), 0);
  EXPECT_TRUE(decided);
  // A float 0.0 is stored as negative zero: a null record sorts before it on the prefix.
  Rec zero(k), none(k);
  zero.New().Dbl(3, 0.0);
  none.New().Null(3);
  std::uint8_t pz[12];
  e.BuildPrefix(2, zero.Data(), pz);
  decided = false;
  EXPECT_LT(e.ComparePrefix(2, none.Data(), pz, decided), 0);
  EXPECT_TRUE(decided);
  // Extreme integers keep their order (no overflow in the comparison).
  a.Int(1, 2147483647);
  b.Int(1, -2147483647 - 1);
  EXPECT_GT(e.CompareRecords(1, a.Data(), b.Data(), false), 0);
  // Strings longer than the prefix fall back to the full comparison.
  for (int i = 0; i < 40; ++i)
    Rec(k).New().Int(1, 1).Str(2, std::string("abcdefghXY") + static_cast<char>('a' + (39 - i) % 26)).Insert();
  k.SelectIndex(1);
  std::vector<std::string> names;
  Rec cur(k);
  k.First();
  while (true) {
    names.push_back(cur.Load().GetStr(2));
    k.Next();
    if (k.IsEOF()) break;
  }
  EXPECT_EQ(names.size(), 40u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST(MiniTableOrder, DescendingAndCaseInsensitiveIndexes) {
  TempDir d;
  std::string p = d.File("o.mti");
  CreateTable(p, {{"K", ftAutoInc}, {"S", ftString, 10}},
              {{"", {"K"}, 1}, {"Desc", {"S"}, ixoDescending}, {"CI", {"S"}, ixoCaseInsensitive}});
  TmtbIFace t{DefaultFileEnv()};
  ASSERT_EQ(t.Open(p, kReadWrite, 0), 0);
  for (const char* s : {"abc", "ABC", "b", "a", "abc"}) Rec(t).New().Str(1, s).Insert();
  auto strings = [&]() {
    std::vector<std::string> out;
    Rec r(t);
    t.First();
    while (!t.NoCurrentRecord()) {
      r.Load();
      out.push_back(r.GetStr(1) + std::to_string(r.GetInt(0)));
      t.Next();
      if (t.IsEOF()) break;
    }
    return out;
  };
  t.SelectIndex(1);
  EXPECT_EQ(strings(), (std::vector<std::string>{"b2", "abc0", "abc4", "a3", "ABC1"}));
  t.SelectIndex(2);
  EXPECT_EQ(strings(), (std::vector<std::string>{"a3", "abc0", "ABC1", "abc4", "b2"}));
  // A range on the case-insensitive index covers every case.
  t.SetRange({"ABC"}, 0, 0, {"abc"});
  EXPECT_EQ(t.GetRecordCount(), 3);
}

TEST(MiniTableFilter, FilterListCallbacksAndCounts) {
  TempDir d;
  std::string p = d.File("f.mti");
  CreateTable(p, {{"K", ftAutoInc}, {"V", ftInteger}}, {{"", {"K"}, 1}});
  TmtbIFace t{DefaultFileEnv()};
  ASSERT_EQ(t.Open(p, kReadWrite, 0), 0);
  for (int i = 0; i < 10; ++i) Rec(t).New().Int(1, i).Insert();
  int off, size;
  t.GetFieldInfo(1, off, size);
  int evaluations = 0;
  int limit = 5;
  t.SetFilterCallbacks([&](const std::uint8_t* img) { return le::I32(img + off) % 2 == 0; },
                       [&](const std::uint8_t* img) {
                         ++evaluations;
                         return le::I32(img + off) < limit;
                       });
  {
    TmtbIFace bare{DefaultFileEnv()};
    EXPECT_THROW(bare.Engine().SetFilterActive(true), EMiniTbDBError);
    EXPECT_FALSE(bare.Engine().FilterActive()) << "a filter without callbacks is not switched on";
  }
  t.SetFilterKinds(true, true);
  t.SetFilterActive(true);
  EXPECT_EQ(evaluations, 10);
  EXPECT_EQ(t.GetRecordCount(), 3);
  EXPECT_EQ(Column(t, 1), (std::vector<std::int32_t>{0, 2, 4}));
  EXPECT_EQ(evaluations, 10) << "the expression is asked once per record";
  limit = 100;  // an expression change needs the filter switched off and on
  EXPECT_EQ(t.GetRecordCount(), 3);
  // The record callback is asked again at every move: its change counts at once.
  t.SetFilterKinds(false, true);
  EXPECT_EQ(Column(t, 1), (std::vector<std::int32_t>{0, 1, 2, 3, 4}));
  t.SetFilterKinds(true, true);
  t.SetFilterActive(false);
  t.SetFilterActive(true);
  EXPECT_EQ(t.GetRecordCount(), 5);
  // Deleting passing records down to none leaves no current record.
  t.SetFilterActive(false);
  limit = 1;
  t.SetFilterActive(true);
  t.First();
  ASSERT_FALSE(t.NoCurrentRecord());
  t.DeleteRecord();
  EXPECT_TRUE(t.NoCurrentRecord());
  EXPECT_EQ(t.GetRecordCount(), 0);
  t.SetFilterActive(false);
  EXPECT_EQ(t.GetRecordCount(), 9);
  EXPECT_FALSE(t.NoCurrentRecord());
  // A filter that rejects every record leaves no current record.
  limit = -1;
  t.SetFilterActive(true);
  EXPECT_TRUE(t.NoCurrentRecord());
  EXPECT_EQ(t.GetRecordCount(), 0);
  t.First();
  EXPECT_TRUE(t.NoCurrentRecord());
  EXPECT_FALSE(t.GetFound());
}

TEST(MiniTableFilter, StateArrayBits) {
  TFilterList f;
  f.Reset(20);
  f.SetState(5, 2);
  EXPECT_EQ(f.GetState(5), 2);
  EXPECT_EQ(f.GetState(4), 0);
  EXPECT_EQ(f.GetState(-1), 0);
  EXPECT_EQ(f.GetState(100000), 0);
  f.SetState(1000, 1);
  EXPECT_EQ(f.GetState(1000), 1);
}

TEST(MiniTableBlobs, BlockCountsRewriteAndCompaction) {
  TempDir d;
  std::string p = d.File("m.mti");
  CreateTable(p, {{"K", ftAutoInc}, {"Doc", ftMemo}}, {{"", {"K"}, 1}});
  TmtbIFace t{DefaultFileEnv()};
  // A writable open gives the new blob file five free blocks, the first at 512.
  ASSERT_EQ(t.Open(p, kReadWrite, 0), 0);
  t.Close();
  std::string blb = ReadFile(d.File("m.blb"));
  ASSERT_EQ(blb.size(), 6u * 512);
  EXPECT_EQ(le::I32(blb.data() + 4), 512);
  for (int b = 1; b <= 5; ++b) {
    EXPECT_EQ(le::I32(blb.data() + b * 512 + 8), -1) << "free block " << b;
    EXPECT_EQ(le::I32(blb.data() + b * 512 + 16), b < 5 ? (b + 1) * 512 : -1) << "free block " << b;
  }
  ASSERT_EQ(t.Open(p, kReadWrite, 0), 0);
  TBlobFile* bf = t.Engine().BlobFile();
  ASSERT_NE(bf, nullptr);
  EXPECT_EQ(bf->FreeBlocks(), (std::vector<std::int32_t>{512, 1024, 1536, 2048, 2560}));
  auto insertBlob = [&](const std::string& content) {
    Rec r(t);
    r.New();
    TBlob* blob = nullptr;
    t.BlobOperation(0, 1, r.Data(), blob, 0, -1);
    EXPECT_NE(blob, nullptr);
    t.BlobOperation(2, 1, const_cast<char*>(content.data()), blob, static_cast<std::int64_t>(content.size()), 0);
    r.Insert();
  };
  auto used = [&]() { return bf->BlockCount() - 1 - static_cast<std::int32_t>(bf->FreeBlocks().size()); };
  insertBlob(std::string(488, 'a'));
  EXPECT_EQ(used(), 1);
  insertBlob(std::string(489, 'b'));
  EXPECT_EQ(used(), 3);
  insertBlob(std::string(3 * 488, 'c'));
  EXPECT_EQ(used(), 6);
  // Read back the second blob.
  t.First();
  t.Next();
  Rec r(t);
  r.Load();
  TBlob* blob = nullptr;
  t.BlobOperation(0, 1, r.Data(), blob, 0, t.GetRecordNo());
  ASSERT_NE(blob, nullptr);
  EXPECT_EQ(t.BlobOperation(4, 1, nullptr, blob, 0, 0), 489);
  std::string back(489, '\0');
  EXPECT_EQ(t.BlobOperation(1, 1, back.data(), blob, 1000, 0), 489);
  EXPECT_EQ(back, std::string(489, 'b'));
  // Written but not posted: moving the cursor drops the change.
  t.BlobOperation(2, 1, const_cast<char*>("zz"), blob, 2, 0);
  t.Next();
  t.Prior();
  r.Load();
  t.BlobOperation(0, 1, r.Data(), blob, 0, t.GetRecordNo());
  EXPECT_EQ(t.BlobOperation(1, 1, back.data(), blob, 1000, 0), 489);
  EXPECT_EQ(back, std::string(489, 'b'));
  // Rewrite the 3-block blob with one block: two blocks return to the free chain.
  t.Last();
  r.Load();
  t.BeginEdit();
  t.BlobOperation(0, 1, r.Data(), blob, 0, t.GetRecordNo());
  t.BlobOperation(3, 1, nullptr, blob, 0, 0);
  std::string small(10, 'z');
  t.BlobOperation(2, 1, small.data(), blob, 10, 0);
  t.PutRecordImage(r.Data());
  t.UpdateRecord();
  EXPECT_EQ(used(), 4);
  EXPECT_TRUE(std::is_sorted(bf->FreeBlocks().begin(), bf->FreeBlocks().end()));
  // Emptying a blob deletes its chain and the field loses its value.
  t.First();
  r.Load();
  t.BeginEdit();
  t.BlobOperation(0, 1, r.Data(), blob, 0, t.GetRecordNo());
  t.BlobOperation(3, 1, nullptr, blob, 0, 0);
  t.PutRecordImage(r.Data());
  t.UpdateRecord();
  r.Load();
  EXPECT_TRUE(r.IsNull(1));
  // Many deletions then close: the blob file keeps five free blocks and records follow moves.
  for (int i = 0; i < 8; ++i) insertBlob(std::string(900, static_cast<char>('k' + i)));
  t.First();
  for (int i = 0; i < 7; ++i) t.DeleteRecord();
  ASSERT_GT(bf->FreeBlocks().size(), 10u);
  t.Close();
  ASSERT_EQ(t.Open(p, kRead, 0), 0);
  bf = t.Engine().BlobFile();
  EXPECT_EQ(bf->FreeBlocks().size(), 5u);
  std::vector<std::string> contents;
  t.First();
  while (!t.NoCurrentRecord()) {
    r.Load();
    t.BlobOperation(0, 1, r.Data(), blob, 0, t.GetRecordNo());
    std::string c(static_cast<std::size_t>(t.BlobOperation(4, 1, nullptr, blob, 0, 0)), '\0');
    t.BlobOperation(1, 1, c.data(), blob, static_cast<std::int64_t>(c.size()), 0);
    contents.push_back(c.substr(0, 1) + std::to_string(c.size()));
    t.Next();
    if (t.IsEOF()) break;
  }
  EXPECT_EQ(contents, (std::vector<std::string>{"o900", "p900", "q900", "r900"}));
  EXPECT_EQ(bf->BlockCount(), 1 + 8 + 5);
}

TEST(MiniTableOpen, ResultCodes) {
  TempDir d;
  std::string p = d.File("r.mti");
  CreateTable(p, {{"A", ftInteger}}, {{"", {"A"}, 1}});
  TmtbIFace t{DefaultFileEnv()};
  EXPECT_EQ(t.Open(d.File("missing.mti"), kRead, 0), -1);
  std::filesystem::remove(d.File("r.mtd"));
  EXPECT_EQ(t.Open(p, kRead, 0), -3);
  EXPECT_FALSE(t.IsOpen());
  WriteFile(d.File("R.MTD"), "");
  EXPECT_EQ(t.Open(p, kRead, 0), 0) << "members are matched without regard to case";
  EXPECT_EQ(t.Open(p, kRead, 0), 0) << "an open engine answers at once";
  EXPECT_EQ(t.GetRecordCount(), 0);
  EXPECT_TRUE(t.NoCurrentRecord());
  std::string name;
  int options = 0;
  std::string fields;
  t.GetIndexInfo(0, name, options, 255, fields, 255);
  EXPECT_EQ(name, "");
  EXPECT_EQ(options, 1);
  EXPECT_EQ(fields, "A");
  EXPECT_THROW(t.GetIndexInfo(1, name, options, 255, fields, 255), Exception);
  EXPECT_THROW(t.GetIndexFieldName(1), Exception);
  std::string v = "unchanged";
  EXPECT_FALSE(t.GetFieldValidity(0, 0, 255, v));
  EXPECT_EQ(v, "unchanged");
  TBlob* blob = nullptr;
  for (int op = 0; op <= 4; ++op) EXPECT_EQ(t.BlobOperation(op, 0, nullptr, blob, 0, 0), 0);
}

TEST_F(PeopleTable, UpdatesWithoutKeyChangesLeaveIndexesAlone) {
  for (int i = 0; i < 5; ++i) Add("n" + std::to_string(i), 20 + i, "c" + std::to_string(i));
  t.Close();
  const char* exts[] = {".ma1", ".ma2", ".mb1", ".mb2", ".mc1", ".mc2"};
  auto snapshot = [&]() {
    std::vector<std::string> files;
    for (const char* ext : exts) {
      std::string bytes = ReadFile(ChangeFileExt(path, ext));
      if (std::string(ext) == ".ma1") bytes.erase(4096, 20);  // the table state block changes
      files.push_back(bytes);
    }
    return files;
  };
  std::vector<std::string> before = snapshot();
  ASSERT_EQ(t.Open(path, kReadWrite, 0), 0);
  t.GotoSequenceNo(3);
  Rec r(t);
  r.Load();
  t.BeginEdit();
  t.PutRecordImage(r.Str(1, "renamed").Data());
  t.UpdateRecord();
  EXPECT_EQ(Rec(t).Load().GetStr(1), "renamed");
  t.Close();
  std::vector<std::string> after = snapshot();
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i], before[i]) << exts[i];
}

TEST(MiniTableOpen, DeletingTheOnlyRecordEmptiesTheFiles) {
  TempDir d;
  std::string p = d.File("one.mti");
  CreateTable(p, {{"K", ftAutoInc}, {"Doc", ftMemo}}, {{"", {"K"}, 1}});
  TmtbIFace t{DefaultFileEnv()};
  ASSERT_EQ(t.Open(p, kReadWrite, 0), 0);
  Rec r(t);
  r.New();
  TBlob* blob = nullptr;
  t.BlobOperation(0, 1, r.Data(), blob, 0, -1);
  std::string content(2000, 'd');
  t.BlobOperation(2, 1, content.data(), blob, static_cast<std::int64_t>(content.size()), 0);
  r.Insert();
  t.First();
  t.DeleteRecord();
  EXPECT_TRUE(t.IsBOF());
  EXPECT_TRUE(t.IsEOF());
  EXPECT_TRUE(t.NoCurrentRecord());
  t.Close();
  EXPECT_EQ(ReadFile(d.File("one.mtd")).size(), 0u);
  EXPECT_EQ(ReadFile(d.File("one.blb")).size(), 512u);
}

TEST(MiniTableOpen, SharingModesBetweenEngines) {
  TempDir d;
  std::string p = d.File("s.mti");
  CreateTable(p, {{"A", ftInteger}}, {{"", {"A"}, 1}});
  struct Case {
    unsigned held, wanted;
    int result;
  };
  const Case cases[] = {
      {0x20, 0x20, 0},  {0x20, 0x22, -1}, {0x22, 0x20, -1}, {0x22, 0x22, -1},
      {0x40, 0x22, 0},  {0x22, 0x40, 0},  {0x40, 0x20, 0},  {0x20, 0x40, 0},
      {0x12, 0x20, -1}, {0x12, 0x40, -1}, {0x20, 0x12, -1}, {0x40, 0x12, -1},
  };
  for (const auto& c : cases) {
    TmtbIFace holder{DefaultFileEnv()}, other{DefaultFileEnv()};
    ASSERT_EQ(holder.Open(p, c.held, 0), 0);
    EXPECT_EQ(other.Open(p, c.wanted, 0), c.result) << std::hex << c.held << " then " << c.wanted;
  }
  // A refused open is tried 1 + retries times, 200 milliseconds apart.
  TmtbIFace holder{DefaultFileEnv()}, other{DefaultFileEnv()};
  ASSERT_EQ(holder.Open(p, 0x22, 0), 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(other.Open(p, 0x22, 2), -1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
  holder.Close();
  EXPECT_EQ(other.Open(p, 0x22, 0), 0);
}

TEST(MiniTableOrder, IndexesForLocateFields) {
  TempDir d;
  std::string p = d.File("x.mti");
  CreateTable(p, {{"K", ftAutoInc}, {"A", ftString, 5}, {"B", ftInteger}, {"C", ftInteger}},
              {{"", {"K"}, 1}, {"ABC", {"A", "B", "C"}, 0}, {"CI", {"A"}, ixoCaseInsensitive}, {"BA", {"B", "A"}, 0}});
  TmtbIFace t{DefaultFileEnv()};
  ASSERT_EQ(t.Open(p, kRead, 0), 0);
  struct Case {
    std::vector<int> fields;
    bool caseSensitive;
    int index;
    std::vector<int> ordered;
  };
  const Case cases[] = {
      {{2, 1}, true, 3, {2, 1}},        // the highest-numbered index that fits wins
      {{1, 2, 3}, true, 1, {1, 2, 3}},
      {{3, 2, 1}, true, 1, {1, 2, 3}},  // reordered into the key order
      {{1, 3}, true, -1, {1, 3}},       // not the leading key fields of any index
      {{1}, false, 2, {1}},             // case sensitivity must match
      {{1}, true, 1, {1}},
      {{0}, true, 0, {0}},
      {{1, 2, 3, 0}, true, -1, {1, 2, 3, 0}},  // more fields than any key
  };
  for (const auto& c : cases) {
    std::vector<int> fields = c.fields;
    EXPECT_EQ(t.FindIndexForFields(fields, c.caseSensitive), c.index) << ::testing::PrintToString(c.fields);
    EXPECT_EQ(fields, c.ordered) << ::testing::PrintToString(c.fields);
  }
}

namespace {

// A failing index search in a delete or update leaves the record and every index entry.
void FailedIndexSearchCases(unsigned mode) {
  TempDir d;
  std::string p = d.File("f.mti");
  CreateTable(p, {{"K", ftInteger}, {"V", ftInteger}, {"W", ftString, 10}},
              {{"", {"K"}, ixoPrimary}, {"ByV", {"V"}, 0}, {"ByW", {"W"}, ixoDescending}});
  TmtbIFace t{DefaultFileEnv()};
  ASSERT_EQ(t.Open(p, mode, 0), 0);
  for (int i = 0; i < 60; ++i) Rec(t).New().Int(0, i).Int(1, (i * 37) % 60).Str(2, "w" + std::to_string(i % 7)).Insert();
  auto walks = [&]() {
    std::vector<std::vector<std::int32_t>> all;
    for (int k = 0; k < 3; ++k) {
      t.SelectIndex(k);
      all.push_back(Column(t, 0));
    }
    t.SelectIndex(0);
    return all;
  };
  const auto before = walks();
  auto goTo = [&](std::int32_t k) {
    Rec s(t);
    s.New().Int(0, k);
    ASSERT_TRUE(t.LocateRecord({0}, s.Data(), true, false, 0, 0));
  };
  struct Case {
    const char* what;
    int failingIndex;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"delete, last index", 2, [&] { t.DeleteRecord(); }},
      {"delete, second index", 1, [&] { t.DeleteRecord(); }},
      {"update of every key, last index", 2,
       [&] {
         Rec r(t);
         r.Load();
         t.BeginEdit();
         t.PutRecordImage(r.Int(0, 1000).Int(1, 1000).Str(2, "zz").Data());
         t.UpdateRecord();
       }},
      {"update of two keys, second index", 1,
       [&] {
         Rec r(t);
         r.Load();
         t.BeginEdit();
         t.PutRecordImage(r.Int(1, 1000).Str(2, "zz").Data());
         t.UpdateRecord();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    goTo(30);
    t.Engine().Faults().search = [&](int index) {
      if (index == c.failingIndex) throw EMiniTbDBError("search failed");
    };
    EXPECT_THROW(c.change(), EMiniTbDBError);
    t.Engine().Faults().search = nullptr;
    EXPECT_EQ(walks(), before);
    EXPECT_EQ(t.GetRecordCount(), 60);
  }
  // Without the fault the same changes go through.
  goTo(30);
  t.DeleteRecord();
  EXPECT_EQ(t.GetRecordCount(), 59);
}

}  // namespace

TEST(MiniTableChanges, FailedIndexSearchLeavesRecordAndEntries) {
  // Shared with readers (the change lock taken for each change) and open to nobody else.
  for (unsigned mode : {kReadWrite, 0x12u}) {
    SCOPED_TRACE(mode);
    FailedIndexSearchCases(mode);
  }
}

TEST(MiniTableChanges, CountersAtTheirLargestValue) {
  TempDir d;
  std::string p = d.File("c.mti");
  CreateTable(p, {{"K", ftAutoInc}, {"V", ftInteger}}, {{"", {"K"}, ixoPrimary}});
  // AutoInc counter and change counter one step below their largest values.
  std::string page = ReadFile(d.File("c.ma1"));
  le::PutI32(page.data() + 4096 + 8, 2147483646);
  le::PutI32(page.data() + 4096 + 12, 2147483647);
  WriteFile(d.File("c.ma1"), page);
  TmtbIFace t{DefaultFileEnv()};
  ASSERT_EQ(t.Open(p, kReadWrite, 0), 0);
  Rec(t).New().Int(1, 1).Insert();
  EXPECT_EQ(Column(t, 0), std::vector<std::int32_t>{2147483646});
  try {
    Rec(t).New().Int(1, 2).Insert();
    FAIL() << "an AutoInc value past the largest integer";
  } catch (const EMiniTbDBError& e) {
    EXPECT_STREQ(e.what(), "Auto-increment counter exhausted");
  }
  EXPECT_EQ(Column(t, 0), std::vector<std::int32_t>{2147483646});
  EXPECT_EQ(t.GetRecordCount(), 1);
  t.Close();
  page = ReadFile(d.File("c.ma1"));
  EXPECT_EQ(le::I32(page.data() + 4096 + 8), 2147483647);
  // The change counter wrapped: one insert and the close.
  EXPECT_EQ(le::I32(page.data() + 4096 + 12), -2147483647);
  ASSERT_EQ(t.Open(p, kReadWrite, 0), 0);
  EXPECT_THROW(Rec(t).New().Int(1, 3).Insert(), EMiniTbDBError);
  EXPECT_EQ(t.GetRecordCount(), 1);
}

TEST(MiniTableChanges, AFailedCompactionLeavesTheTableReadable) {
  TempDir d;
  std::string p = d.File("c.mti");
  CreateTable(p, {{"K", ftInteger}, {"V", ftInteger}, {"Doc", ftMemo}}, {{"", {"K"}, ixoPrimary}, {"ByV", {"V"}, 0}});
  std::vector<std::int32_t> kept;
  {
    TmtbIFace t{DefaultFileEnv()};
    ASSERT_EQ(t.Open(p, kReadWrite, 0), 0);
    for (int i = 0; i < 100; ++i) {
      Rec r(t);
      r.New().Int(0, i).Int(1, 100 - i);
      if (i % 7 == 0) {
        TBlob* blob = nullptr;
        t.BlobOperation(0, 2, r.Data(), blob, 0, -1);
        std::string memo(600, static_cast<char>('a' + i % 26));
        t.BlobOperation(2, 2, memo.data(), blob, static_cast<std::int64_t>(memo.size()), 0);
      }
      r.Insert();
    }
    // Deleting the first 40 leaves more than twenty free slots: the next writable open
    // moves the records from the end of the file into them.
    for (int i = 0; i < 40; ++i) {
      t.First();
      t.DeleteRecord();
    }
    kept = Column(t, 0);
    t.Close();
  }
  const std::string records = ReadFile(d.File("c.mtd"));
  const std::string blobs = ReadFile(d.File("c.blb"));
  {
    TmtbIFace t{DefaultFileEnv()};
    int moves = 0;
    t.Engine().Faults().compactMove = [&](std::int32_t) {
      if (++moves == 3) throw EMiniTbRecMgrError("move failed");
    };
    EXPECT_EQ(t.Open(p, kReadWrite, 0), -6);
    EXPECT_EQ(moves, 3);
  }
  // The moves made before the failure were undone.
  EXPECT_EQ(ReadFile(d.File("c.mtd")), records);
  EXPECT_EQ(ReadFile(d.File("c.blb")), blobs);
  for (unsigned mode : {kRead, kReadWrite}) {
    TmtbIFace t{DefaultFileEnv()};
    ASSERT_EQ(t.Open(p, mode, 0), 0) << mode;
    EXPECT_EQ(Column(t, 0), kept);
    t.SelectIndex(1);
    EXPECT_EQ(t.GetRecordCount(), 60);
    if (mode == kReadWrite) {
      EXPECT_EQ(t.Engine().SlotCount(), 70) << "compacted to the live records and ten free slots";
    }
  }
}

TEST(MiniTableSharing, AReaderTakesUpTheWritersChanges) {
  TempDir d;
  std::string p = d.File("s.mti");
  CreateTable(p, {{"K", ftInteger}, {"V", ftString, 30}}, {{"", {"K"}, ixoPrimary}, {"ByV", {"V"}, 0}});
  TmtbIFace w{DefaultFileEnv()};
  ASSERT_EQ(w.Open(p, kReadWrite, 0), 0);
  for (int i = 0; i < 600; ++i) Rec(w).New().Int(0, 2 * i).Str(1, "v" + std::to_string(i)).Insert();
  // A reader that lets others write (read, deny none) beside the writer.
  TmtbIFace r{DefaultFileEnv()};
  ASSERT_EQ(r.Open(p, 0x40, 0), 0);
  EXPECT_EQ(r.GetRecordCount(), 600);
  // The reader stops in the middle of a walk on record 200.
  r.First();
  for (int i = 0; i < 100; ++i) r.Next();
  EXPECT_EQ(Rec(r).Load().GetInt(0), 200);
  // The writer deletes the records from 200 to 398 (the reader's among them), inserts
  // records between the others (splitting leaves) and changes one.
  auto goTo = [](TmtbIFace& t, std::int32_t k) {
    Rec s(t);
    s.New().Int(0, k);
    return t.LocateRecord({0}, s.Data(), true, false, 0, 0);
  };
  for (int k = 200; k < 400; k += 2) {
    ASSERT_TRUE(goTo(w, k));
    w.DeleteRecord();
  }
  for (int k = 401; k < 1000; k += 2) Rec(w).New().Int(0, k).Str(1, "new").Insert();
  ASSERT_TRUE(goTo(w, 400));
  Rec e(w);
  e.Load();
  w.BeginEdit();
  w.PutRecordImage(e.Str(1, "changed").Data());
  w.UpdateRecord();
  // The reader goes on from where it stood, at the first record after its own.
  std::vector<std::int32_t> rest;
  Rec cur(r);
  while (true) {
    r.Next();
    if (r.IsEOF()) break;
    rest.push_back(cur.Load().GetInt(0));
    if (rest.size() == 2) {
      EXPECT_EQ(cur.GetStr(1), "new");
    }
  }
  ASSERT_GE(rest.size(), 3u);
  EXPECT_EQ(rest[0], 400);
  EXPECT_EQ(rest[1], 401);
  EXPECT_EQ(r.GetRecordCount(), w.GetRecordCount());
  EXPECT_TRUE(goTo(r, 999));
  EXPECT_TRUE(goTo(r, 400));
  EXPECT_EQ(Rec(r).Load().GetStr(1), "changed");
  // Emptying the table and writing again: the reader follows without an error.
  w.EmptyTable();
  EXPECT_EQ(r.GetRecordCount(), 0);
  r.First();
  EXPECT_TRUE(r.NoCurrentRecord());
  Rec(w).New().Int(0, 5).Str(1, "five").Insert();
  r.First();
  EXPECT_EQ(Rec(r).Load().GetInt(0), 5);
  w.Close();
  EXPECT_EQ(Column(r, 0), std::vector<std::int32_t>{5});
}

// A reader in another process walks the table and reads every memo while a writer
// rewrites memos, deletes and inserts records: each record it reads comes with its own
// memo (or none when it was deleted meanwhile), never an internal error.
TEST(MiniTableSharing, AReaderBesideAWriterReadsRecordsWithTheirMemos) {
  TempDir d;
  std::string p = d.File("m.mti");
  CreateTable(p, {{"K", ftInteger}, {"V", ftInteger}, {"Doc", ftMemo}}, {{"", {"K"}, ixoPrimary}});
  // The memo of record K in version V: its length varies so that chains grow and shrink.
  auto memo = [](std::int32_t k, std::int32_t v) {
    std::string head = "K" + std::to_string(k) + "V" + std::to_string(v) + ":";
    return head + std::string(static_cast<std::size_t>((k * 131 + v * 977) % 2600), static_cast<char>('a' + (k + v) % 26));
  };
  auto write = [&](TmtbIFace& t, std::int32_t k, std::int32_t v, bool insert) {
    Rec r(t);
    if (insert) {
      r.New().Int(0, k);
    } else {
      Rec key(t);
      key.New().Int(0, k);
      if (!t.LocateRecord({0}, key.Data(), true, false, 0, 0)) return;
      r.Load();
      t.BeginEdit();
    }
    r.Int(1, v);
    TBlob* blob = nullptr;
    t.BlobOperation(0, 2, r.Data(), blob, 0, insert ? -1 : t.GetRecordNo());
    const std::string m = memo(k, v);
    t.BlobOperation(3, 2, nullptr, blob, 0, 0);
    t.BlobOperation(2, 2, const_cast<char*>(m.data()), blob, static_cast<std::int64_t>(m.size()), 0);
    t.PutRecordImage(r.Data());
    insert ? t.InsertRecord() : t.UpdateRecord();
  };
  {
    TmtbIFace w{DefaultFileEnv()};
    ASSERT_EQ(w.Open(p, kReadWrite, 0), 0);
    for (int k = 0; k < 60; ++k) write(w, k, 0, true);
  }
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::fflush(nullptr);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 0;
    try {
      TmtbIFace w{DefaultFileEnv()};
      if (w.Open(p, kReadWrite, 10) != 0) ::_exit(1);
      char c;
      if (::read(go[0], &c, 1) != 1) ::_exit(2);
      for (int i = 1; i <= 800; ++i) {
        const std::int32_t k = (i * 7) % 60;
        if (i % 10 == 0) {  // a record removed and written again under the same key
          Rec key(w);
          key.New().Int(0, k);
          if (w.LocateRecord({0}, key.Data(), true, false, 0, 0)) w.DeleteRecord();
          write(w, k, i, true);
        } else {
          write(w, k, i, false);
        }
      }
    } catch (...) {
      code = 3;
    }
    ::_exit(code);
  }
  TmtbIFace r{DefaultFileEnv()};
  ASSERT_EQ(r.Open(p, 0x40, 10), 0);
  ASSERT_EQ(::write(go[1], "x", 1), 1);
  int status = 0, walks = 0, read = 0, vanished = 0;
  bool writing = true;
  std::string failure;
  while ((writing || walks < 2) && failure.empty()) {
    writing = ::waitpid(child, &status, WNOHANG) == 0;
    ++walks;
    try {
      for (r.First(); !r.IsEOF(); r.Next()) {
        Rec rec(r);
        rec.Load();
        TBlob* blob = nullptr;
        r.BlobOperation(0, 2, rec.Data(), blob, 0, r.GetRecordNo());
        if (!blob) {
          failure = "no memo";
          break;
        }
        std::string got(static_cast<std::size_t>(r.BlobOperation(4, 2, nullptr, blob, 0, 0)), '\0');
        r.BlobOperation(1, 2, got.data(), blob, static_cast<std::int64_t>(got.size()), 0);
        ++read;
        if (got.empty()) {
          ++vanished;
        } else if (got != memo(rec.GetInt(0), rec.GetInt(1))) {
          failure = "record K" + std::to_string(rec.GetInt(0)) + "V" + std::to_string(rec.GetInt(1)) + " has memo " +
                    got.substr(0, 12);
          break;
        }
      }
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
  if (writing) ::waitpid(child, &status, 0);
  EXPECT_EQ(failure, "") << "after " << read << " memos in " << walks << " walks";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_LE(vanished, read / 2);
  // Once the writer is done the reader sees its last versions.
  EXPECT_EQ(r.GetRecordCount(), 60);
}

TEST(MiniTableSharing, AReaderWaitsForTheEndOfABatchAndThenSeesAllOfIt) {
  TempDir d;
  std::string p = d.File("b.mti");
  CreateTable(p, {{"K", ftInteger}, {"V", ftString, 30}}, {{"", {"K"}, ixoPrimary}, {"ByV", {"V"}, 0}});
  TmtbIFace w{DefaultFileEnv()};
  ASSERT_EQ(w.Open(p, kReadWrite, 0), 0);
  for (int k = 0; k < 10; ++k) Rec(w).New().Int(0, k).Str(1, "first").Insert();
  // Batches nest; a change that fails inside one leaves the batch and the table as they
  // were, and the next change goes on.
  w.BeginBatch();
  w.BeginBatch();
  for (int k = 10; k < 60; ++k) Rec(w).New().Int(0, k).Str(1, "batch").Insert();
  EXPECT_THROW(Rec(w).New().Int(0, 5).Str(1, "twice").Insert(), std::exception);
  w.EndBatch();
  EXPECT_TRUE(w.Engine().InBatch());
  // A reader in another process that opens now waits until the batch ends.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  std::fflush(nullptr);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    std::int32_t counts[2] = {-1, -1};
    try {
      TmtbIFace r{DefaultFileEnv()};
      if (r.Open(p, 0x40, 10) == 0) {
        counts[0] = r.GetRecordCount();
        counts[1] = static_cast<std::int32_t>(Column(r, 0).size());
      }
    } catch (...) {
      // A table that cannot be read reports -1 counts; the parent says what was wrong.
    }
    ::_exit(::write(report[1], counts, sizeof counts) == sizeof counts ? 0 : 1);
  }
  ::close(report[1]);
  pollfd waiting{report[0], POLLIN, 0};
  EXPECT_EQ(::poll(&waiting, 1, 300), 0) << "the reader opened the table in the middle of the batch";
  for (int k = 60; k < 110; ++k) Rec(w).New().Int(0, k).Str(1, "batch").Insert();
  w.EndBatch();
  EXPECT_FALSE(w.Engine().InBatch());
  std::int32_t counts[2] = {0, 0};
  EXPECT_EQ(::read(report[0], counts, sizeof counts), static_cast<ssize_t>(sizeof counts));
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(counts[0], 110);
  EXPECT_EQ(counts[1], 110);
  // Once the batch is over a reader of this process opens at once, and a reader open
  // beside a later batch takes up its changes when it ends.
  TmtbIFace r{DefaultFileEnv()};
  ASSERT_EQ(r.Open(p, 0x40, 0), 0);
  EXPECT_EQ(r.GetRecordCount(), 110);
  w.BeginBatch();
  Rec(w).New().Int(0, 200).Str(1, "late").Insert();
  w.EndBatch();
  EXPECT_EQ(r.GetRecordCount(), 111);
  // The close ends a batch left open.
  w.BeginBatch();
  w.Close();
  EXPECT_EQ(Column(r, 0).size(), 111u);
  // Only an open that may write takes a batch.
  EXPECT_THROW(r.BeginBatch(), std::exception);
}
