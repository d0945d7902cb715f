/*
 * Exercises cursor movement, key search, ranges, filters, edits and index upkeep of TPXTable on
 * tables built in a scratch directory. Most tests share a fixture that creates a keyed table,
 * opens it without locking, and wraps record building, insertion and a forward walk; the deep-tree
 * test builds its own table with wider keys. The cursor is shared state: walks, searches and edits
 * move it, so tests position it again before relying on the current record. First puts the cursor
 * before the first record, so a walk needs a Next before it reads anything. Results are compared
 * with literal codes, 0 being success.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "paradox/pdxtable.h"
#include "paradox/pdxtestutil.h"

using namespace pdxtest;

namespace {

// A keyed table of 10 records per block: Id (long, the key), Name (alpha 10), Pad.
struct Keyed {
  ScratchDir dir;
  std::unique_ptr<TPXTable> t;
  // With open false, t stays null and Open must run before the other helpers. EXPECT_EQ is used
  // because gtest's fatal assertions return from the function, which a constructor does not allow.
  explicit Keyed(bool open = true) {
    EXPECT_EQ(Create(dir / "k", {Field("Id", pk::Long), Field("Name", pk::Alpha, 10), Field("Pad", pk::Alpha, 190)},
                     {PrimaryIndex(1)}),
              0);
    if (open) Open();
  }
  // Replaces the previous table object, so a test that closes and calls this again works from what
  // is in the files.
  void Open() {
    t = std::make_unique<TPXTable>(DefaultFileEnv());
    t->NoLock = true;
    t->FileName = dir / "k.DB";
    ASSERT_EQ(t->Open(), 0);
  }
  // Starts from a zeroed buffer of full record size, so Pad and the tail of Name stay zero. An
  // empty name becomes "n" plus the id: Rec(7) stores "n7".
  std::vector<std::uint8_t> Rec(int id, const std::string& name = "") {
    std::vector<std::uint8_t> r(static_cast<std::size_t>(t->RecordSize()), 0);
    t->PutField(1, r.data(), &id);
    std::string n = name.empty() ? "n" + std::to_string(id) : name;
    t->PutField(2, r.data(), n.c_str());
    return r;
  }
  PDXResult Insert(int id, const std::string& name = "") { return t->InsertRecord(Rec(id, name).data()); }
  // Id is the first field, so its stored long begins at the record's first byte. The cursor must
  // stand on a record.
  int Id() { return LoadLong(t->CurrentRecord()); }
  // Obeys the active range and filters, and leaves the cursor at the end of the table or range.
  std::vector<int> Walk() {
    std::vector<int> out;
    t->First();
    for (t->Next(); !t->Eof(); t->Next()) out.push_back(Id());
    return out;
  }
  std::string Key(int id) { return StoreLong(id); }
  // Only casts the pointer, so the string must outlive its use; callers keep the key in a named
  // variable.
  const std::uint8_t* K(const std::string& k) { return reinterpret_cast<const std::uint8_t*>(k.data()); }
};

// Random inserts, changes and deletes against a plain model; the index must agree with the
// blocks after every step and after reopening.
TEST(PdxCursor, RandomOperationsKeepTheIndexInStep) {
  Keyed k;
  std::map<int, std::string> model;
  std::mt19937 rnd(7);
  // The map iterates in ascending id order, which is the order the keyed walk must give. A failed
  // ASSERT leaves only this lambda, not the test.
  auto check = [&](const char* when) {
    std::vector<int> expect;
    for (auto& [id, name] : model) expect.push_back(id);
    ASSERT_EQ(k.Walk(), expect) << when;
    ASSERT_EQ(k.t->GetRecordCount(), model.size()) << when;
    std::uint32_t sum = 0;
    for (auto& [block, count] : k.t->PrimaryIndex->LeafEntries()) sum += count;
    ASSERT_EQ(sum, model.size()) << when;
    // Record numbers through the index, and keys found again.
    for (std::uint32_t n = 1; n <= model.size(); n += 97) {
      // Positions count from 1, hence expect[n - 1]. The stride of 97 samples positions 1, 98, 195
      // and so on.
      ASSERT_EQ(k.t->GotoPosition(n), 0) << n;
      ASSERT_EQ(k.Id(), expect[n - 1]) << when << " position " << n;
    }
    // For an empty model the list holds two zeros, since front() and back() need an element; the
    // break then skips the search.
    for (int id : {expect.empty() ? 0 : expect.front(), expect.empty() ? 0 : expect.back()}) {
      if (expect.empty()) break;
      std::string key = k.Key(id);
      ASSERT_TRUE(k.t->FindKey(k.K(key), 4, true));
      ASSERT_EQ(k.Id(), id);
    }
  };
  for (int step = 0; step < 4000; ++step) {
    // Values 0 to 5 insert, 6 to 8 delete and 9 updates, so the table tends to grow. An empty
    // model forces an insert, as the other operations need an existing record.
    int op = static_cast<int>(rnd() % 10);
    // Gives ids from -1000 to 3999, so signed key order is covered and duplicates turn up.
    int id = static_cast<int>(rnd() % 5000) - 1000;
    if (op < 6 || model.empty()) {
      PDXResult r = k.Insert(id);
      if (model.count(id)) ASSERT_EQ(r, 8) << id;
      else {
        ASSERT_EQ(r, 0) << id;
        ASSERT_EQ(k.Id(), id);  // the cursor stands on the new record
        model[id] = "n" + std::to_string(id);
      }
    } else {
      auto it = model.begin();
      std::advance(it, static_cast<long>(rnd() % model.size()));
      std::string key = k.Key(it->first);
      // DeleteRecord and UpdateRecord act on the current record, so the cursor is first put on the
      // chosen key.
      ASSERT_EQ(k.t->SetToKey(0, k.K(key), 4), 0);
      if (op < 9) {
        ASSERT_EQ(k.t->DeleteRecord(), 0);
        model.erase(it);
      } else {
        int to = static_cast<int>(rnd() % 5000) - 1000;
        PDXResult r = k.t->UpdateRecord(k.Rec(to, "moved").data());
        // An update may change the key. Code 8 is due only when another record owns the new key;
        // keeping the same key is no duplicate.
        if (model.count(to) && to != it->first) ASSERT_EQ(r, 8);
        else {
          ASSERT_EQ(r, 0);
          // Erased before the new entry is stored: if to equals the old key, the other order would
          // remove the entry just written.
          model.erase(it);
          model[to] = "moved";
        }
      }
    }
    // The full comparison runs at steps 499, 999 and so on to 3999, eight times in all.
    if (step % 500 == 499) check("during");
  }
  check("end");
  k.t->Close();
  k.Open();
  check("reopened");
  // Emptied record by record, the index ends empty.
  while (k.t->GetRecordCount() > 0) {
    k.t->First();
    k.t->Next();
    ASSERT_EQ(k.t->DeleteRecord(), 0);
  }
  EXPECT_EQ(k.t->PrimaryIndex->Levels(), 0);
  EXPECT_EQ(k.t->PrimaryIndex->GetRecordCount(), 0u);
  model.clear();
  check("empty");
}

// Wide alpha keys give index blocks of nine entries, so the tree grows several levels
// and shrinks back as records go.
TEST(PdxCursor, DeepTreeGrowsAndShrinks) {
  ScratchDir dir;
  ASSERT_EQ(Create(dir / "w", {Field("Code", pk::Alpha, 200), Field("N", pk::Long)}, {PrimaryIndex(1)}), 0);
  TPXTable t(DefaultFileEnv());
  t.NoLock = true;
  t.FileName = dir / "w.DB";
  ASSERT_EQ(t.Open(), 0);
  std::vector<int> ids(600);
  for (int i = 0; i < 600; ++i) ids[static_cast<std::size_t>(i)] = i;
  std::mt19937 rnd(3);
  // Shuffled insertion makes the index grow in the middle as well as at its end.
  std::shuffle(ids.begin(), ids.end(), rnd);
  auto code = [](int i) {
    char b[16];
    // Zero padding makes byte order match numeric order: K00009 sorts before K00010.
    std::snprintf(b, sizeof b, "K%05d", i);
    return std::string(b);
  };
  auto walk = [&] {
    std::vector<std::string> out;
    t.First();
    for (t.Next(); !t.Eof(); t.Next()) out.emplace_back(reinterpret_cast<const char*>(t.CurrentRecord()));
    return out;
  };
  auto sum = [&] {
    std::uint32_t n = 0;
    for (auto& e : t.PrimaryIndex->LeafEntries()) n += e.second;
    return n;
  };
  for (int i : ids) {
    std::vector<std::uint8_t> r(static_cast<std::size_t>(t.RecordSize()), 0);
    t.PutField(1, r.data(), code(i).c_str());
    ASSERT_EQ(t.InsertRecord(r.data()), 0);
  }
  EXPECT_GE(t.PrimaryIndex->Levels(), 3);
  auto all = walk();
  ASSERT_EQ(all.size(), 600u);
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  EXPECT_EQ(sum(), 600u);
  for (std::uint32_t n : {1u, 77u, 300u, 600u}) {
    ASSERT_EQ(t.GotoPosition(n), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.CurrentRecord())), code(static_cast<int>(n) - 1));
  }
  std::shuffle(ids.begin(), ids.end(), rnd);
  std::size_t left = 600;
  for (int i : ids) {
    std::string c = code(i);
    // SetToKey is told the key has 200 bytes, so the six-character code is padded to that length;
    // otherwise the read would run past the string.
    c.resize(200, '\0');
    ASSERT_EQ(t.SetToKey(0, reinterpret_cast<const std::uint8_t*>(c.data()), 200), 0) << i;
    ASSERT_EQ(t.DeleteRecord(), 0);
    --left;
    // The walks are repeated at 500, 400 and so on down to 0 records left.
    if (left % 100 == 0) {
      ASSERT_EQ(walk().size(), left);
      ASSERT_EQ(sum(), left);
    }
  }
  EXPECT_EQ(t.PrimaryIndex->Levels(), 0);
}

TEST(PdxCursor, AppendingToAKeyedTableInsertsAtTheKey) {
  Keyed k;
  for (int id : {30, 10, 20}) ASSERT_EQ(k.t->AppendRecord(k.Rec(id).data()), 0);
  EXPECT_EQ(k.Walk(), (std::vector<int>{10, 20, 30}));
  // A duplicate primary key is refused and the cursor stays where it was.
  std::string key = k.Key(20);
  ASSERT_EQ(k.t->SetToKey(0, k.K(key), 4), 0);
  EXPECT_EQ(k.t->AppendRecord(k.Rec(10).data()), 8);
  EXPECT_EQ(k.Id(), 20);
  EXPECT_EQ(k.t->GetRecordCount(), 3u);
}

TEST(PdxCursor, SetToKeyModes) {
  Keyed k;
  for (int id = 10; id <= 100; id += 10) ASSERT_EQ(k.Insert(id), 0);
  struct Case {
    // Mode 0 wants an exact match and gives 13 without one; mode 1 goes to the first greater key,
    // mode 2 to the first equal or greater one. For 45 mode 2 lands on 50, and past the end modes
    // 1 and 2 stop on the last record with code 0.
    int mode;
    std::string key;
    PDXResult code;
    int id;  // record the cursor stands on
  } cases[] = {
      {0, StoreLong(40), 0, 40},          {0, StoreLong(45), 13, 10},  {2, StoreLong(45), 0, 50},
      {2, StoreLong(40), 0, 40},          {1, StoreLong(40), 0, 50},   {2, StoreLong(5), 0, 10},
      {2, StoreLong(500), 0, 100},        {1, std::string(4, '\xFF'), 0, 100},
      {0, std::string(4, '\0'), 13, 10},
  };
  for (const auto& c : cases) {
    std::string first = k.Key(10);
    // Starting each case on record 10 shows that a failed exact search leaves the cursor where it
    // was.
    ASSERT_EQ(k.t->SetToKey(0, k.K(first), 4), 0);
    EXPECT_EQ(k.t->SetToKey(c.mode, k.K(c.key), 4), c.code) << c.mode << " " << LoadLong(c.key.data());
    EXPECT_EQ(k.Id(), c.id) << c.mode << " " << LoadLong(c.key.data());
  }
}

TEST(PdxCursor, Ranges) {
  Keyed k;
  for (int id = 10; id <= 100; id += 10) ASSERT_EQ(k.Insert(id), 0);
  struct Case {
    // The bounds need not exist as keys: 25 to 65 yields 30 to 60. An exclusive bound drops its
    // own key, so 100 to 200 without 100 is empty.
    int from, to;
    bool fromIncl, toIncl;
    std::vector<int> ids;
  } cases[] = {
      {30, 60, true, true, {30, 40, 50, 60}},
      {30, 60, false, false, {40, 50}},
      {25, 65, true, true, {30, 40, 50, 60}},
      {100, 200, false, true, {}},
      {-5, 10, true, true, {10}},
  };
  for (const auto& c : cases) {
    std::string a = k.Key(c.from), b = k.Key(c.to);
    ASSERT_EQ(k.t->SetRange(k.K(a), 4, c.fromIncl, k.K(b), 4, c.toIncl), 0);
    EXPECT_EQ(k.Walk(), c.ids) << c.from << ".." << c.to;
    // Backwards from the end of the range.
    std::vector<int> back;
    // Last stands after the final record, as First stands before the first, so Prior is needed
    // before reading.
    k.t->Last();
    for (k.t->Prior(); !k.t->Bof(); k.t->Prior()) back.push_back(k.Id());
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, c.ids) << c.from << ".." << c.to;
    if (!c.ids.empty()) {
      k.t->First();
      k.t->Next();
      // The sequence number counts within the range: for 30 to 60, record 30 is number 1 although
      // it is third in the table.
      EXPECT_EQ(k.t->GetSeqNo(), 1);
    }
  }
  // An exclusive end key of zero bytes stays zero: nothing lies below it.
  std::string zero(4, '\0');
  ASSERT_EQ(k.t->SetRange(nullptr, 0, true, k.K(zero), 4, false), 0);
  EXPECT_TRUE(k.Walk().empty());
  EXPECT_EQ(k.t->ResetRange(), 0);
  EXPECT_EQ(k.Walk().size(), 10u);
}

TEST(PdxCursor, Filters) {
  Keyed k;
  for (int id = 1; id <= 30; ++id) ASSERT_EQ(k.Insert(id, id % 3 == 0 ? "abc" + std::to_string(id) : "x"), 0);
  // A callback filter.
  TFilterRec* odd = nullptr;
  // Returning true keeps the record. AddFilter only registers the filter; it takes effect with
  // ActivateFilter.
  ASSERT_EQ(k.t->AddFilter(nullptr, nullptr, [](void*, const std::uint8_t* r, std::int32_t) { return LoadLong(r) % 2 == 1; }, odd), 0);
  ASSERT_EQ(k.t->ActivateFilter(odd), 0);
  EXPECT_EQ(k.Walk().size(), 15u);
  // A field-value filter on an alpha field without "no partial compare" matches by prefix.
  auto wanted = k.Rec(0, "abc");
  TPDXExprRec fields;
  // Only field 2 of the wanted record is compared, so its Id of 0 plays no part.
  fields.FieldNos[0] = 2;
  TFilterRec* prefix = nullptr;
  ASSERT_EQ(k.t->AddFilter(wanted.data(), &fields, {}, prefix), 0);
  ASSERT_EQ(k.t->ActivateFilter(prefix), 0);
  // The odd filter is still active and both must pass, so the multiples of 3 shrink to the odd
  // ones.
  EXPECT_EQ(k.Walk(), (std::vector<int>{3, 9, 15, 21, 27}));
  k.t->Last();
  k.t->Prior();
  EXPECT_EQ(k.Id(), 27);
  // The current record failing the filters reads as "no current record".
  ASSERT_EQ(k.t->DeactivateFilter(nullptr), 0);
  std::string two = k.Key(2);
  ASSERT_EQ(k.t->SetToKey(0, k.K(two), 4), 0);
  ASSERT_EQ(k.t->ActivateFilter(odd), 0);
  EXPECT_EQ(k.t->GetRecord(nullptr, nullptr, false), 9);
  EXPECT_EQ(k.t->DropFilter(odd), 0);
  // Once dropped, the handle is unknown to the table, and both dropping and activating it give 52.
  EXPECT_EQ(k.t->DropFilter(odd), 52);
  EXPECT_EQ(k.t->ActivateFilter(odd), 52);
  // A filter text is parsed once for the table and judged on each record; a text that does
  // not parse is a filter-expression error.
  TPDXExprRec text;
  text.Text = "Id > 20 AND Name LIKE 'abc%'";
  TFilterRec* expr = nullptr;
  ASSERT_EQ(k.t->AddFilter(nullptr, &text, {}, expr), 0);
  ASSERT_EQ(k.t->ActivateFilter(expr), 0);
  EXPECT_EQ(k.Walk(), (std::vector<int>{21, 24, 27, 30}));
  ASSERT_EQ(k.t->DeactivateFilter(nullptr), 0);
  text.Text = "Id >";
  TFilterRec* broken = nullptr;
  EXPECT_EQ(k.t->AddFilter(nullptr, &text, {}, broken), 50);
  EXPECT_EQ(broken, nullptr);
}

TEST(PdxCursor, ReadNextRecordsStopsAtTheEnd) {
  Keyed k;
  for (int id = 1; id <= 5; ++id) ASSERT_EQ(k.Insert(id), 0);
  std::string three = k.Key(3);
  ASSERT_EQ(k.t->SetToKey(0, k.K(three), 4), 0);
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(k.t->RecordSize()) * 10);
  std::uint32_t count = 10;
  // Reading begins with the current record, so 3, 4 and 5 are delivered. The count goes in as 10
  // wanted and comes back as 3 read, with code 2 for reaching the end.
  EXPECT_EQ(k.t->ReadNextRecords(count, buf.data()), 2);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(LoadLong(buf.data() + 2 * k.t->RecordSize()), 5);
}

TEST(PdxCursor, IndexSwitchAndDescriptors) {
  Keyed k;
  EXPECT_EQ(k.t->SwitchToIndex("primary", false), 0);
  try {
    k.t->SwitchToIndex("Nope", false);
    FAIL();
  } catch (const PDXError& e) {
    EXPECT_STREQ(e.what(), "Index not found. Table: K Index: Nope");
  }
  TIndexDesc d;
  ASSERT_EQ(k.t->GetIndexDesc(0, d), 0);
  EXPECT_EQ(d.Primary, 1);
  EXPECT_EQ(d.Unique, 1);
  EXPECT_EQ(d.KeyFieldCount, 1);
  // The descriptor's length is one more than the four key bytes that KeyLength(0, 0) reports
  // below.
  EXPECT_EQ(d.KeyLength, 5);
  EXPECT_EQ(k.t->GetIndexDesc(5, d), 14);
  EXPECT_EQ(k.t->KeyLength(0, 0), 4);
  EXPECT_EQ(k.t->KeyLength(1, 2), 2);
}

}  // namespace

namespace {

// A primary index file of an earlier build kept its key descriptors and file name at
// 0x78 instead of 0x58: such a file is still read, and its keys found.
TEST(PdxCursor, PrimaryIndexFilesOfTheEarlierLayoutStillRead) {
  Keyed k;
  for (int id = 1; id <= 200; ++id) ASSERT_EQ(k.Insert(id * 3), 0);
  k.t->Close();
  const auto px = k.dir / "k.PX";
  std::string h = ReadAll(px);
  // Confirms that the key descriptor really is at 0x58 before the bytes are moved.
  ASSERT_EQ(h.substr(0x58, 2), std::string("\x04\x04", 2));
  std::string old = h;
  const std::size_t body = 2 + 4 + 261;  // one key field, zeros, the file name
  std::fill(old.begin() + 0x58, old.begin() + 0x58 + static_cast<std::ptrdiff_t>(body), '\0');
  // Copies from the untouched h, because the 267-byte areas at 0x58 and 0x78 overlap and the
  // source in old has just been zeroed.
  std::copy(h.begin() + 0x58, h.begin() + 0x58 + static_cast<std::ptrdiff_t>(body), old.begin() + 0x78);
  WriteAll(px, old);
  k.Open();
  EXPECT_EQ(k.t->GetRecordCount(), 200u);
  for (int id : {3, 300, 600}) {
    std::string key = k.Key(id);
    ASSERT_TRUE(k.t->FindKey(k.K(key), 4, true)) << id;
    EXPECT_EQ(k.Id(), id);
  }
  // 301 is not a multiple of 3, so it is a new key; the older layout must take inserts as well as
  // searches.
  EXPECT_EQ(k.Insert(301), 0);
  EXPECT_EQ(k.Walk().size(), 201u);
}

}  // namespace
