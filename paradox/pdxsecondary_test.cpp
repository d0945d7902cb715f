/*
 * Drives a Paradox table through inserts, updates, deletes, reopening and changed index files, and
 * checks that its secondary indexes and the cursor follow. Tests keep the expected rows in a plain
 * container next to the table and change both in step, so any difference shows up as a mismatch.
 * The expected result codes are 0 for success, 8 for a duplicate, 13 for a key not found, 16 when
 * an index cannot follow a change, and 1 or 2 for a position before or after the records. First
 * and Last leave the cursor outside the records, so Next or Prior has to follow before a record is
 * read.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "paradox/pdxtable.h"
#include "paradox/pdxtestutil.h"

using namespace pdxtest;

namespace {

// Works on its own copy of the description and returns it, so calls can be nested in the list
// given to Create. With descending, the index flag and the flag of every key field are set
// together, which is what makes the whole comparison turn round.
TIndexDesc Flagged(TIndexDesc x, bool unique, bool caseInsensitive, bool descending = false) {
  x.Unique = unique ? 1 : 0;
  x.CaseInsensitive = caseInsensitive ? 1 : 0;
  if (descending) {
    x.Descending = 1;
    for (int k = 0; k < x.KeyFieldCount; ++k) x.DescFields[k] = 1;
  }
  return x;
}

// Id (long, the key), Name (alpha 12), Score (long), Pad; three secondary indexes: Name
// without regard to case, Score unique, and Name with Score descending.
struct People {
  ScratchDir dir;
  std::unique_ptr<TPXTable> t;
  // Creates the files first and then opens them. Id is field 1 and the primary key; the numbers in
  // the braces of the secondary indexes are table field numbers, so {2, 3} is Name, then Score.
  explicit People(int blockSize = 1024) {
    EXPECT_EQ(Create(dir / "p",
                     {Field("Id", pk::Long), Field("Name", pk::Alpha, 12), Field("Score", pk::Long),
                      Field("Pad", pk::Alpha, 60)},
                     {PrimaryIndex(1), Flagged(SecondaryIndex("ByName", {2}), false, true),
                      Flagged(SecondaryIndex("ByScore", {3}), true, false),
                      Flagged(SecondaryIndex("ByNameScore", {2, 3}), false, false, true)},
                     {}, static_cast<std::uint16_t>(blockSize)),
              0);
    Open();
  }
  // Replaces t with a new table object. Tests close the old one first, and ask Index again
  // afterwards, because pointers taken before belong to the former table. A failed ASSERT here
  // leaves just this function, not the test that called it.
  void Open() {
    t = std::make_unique<TPXTable>(DefaultFileEnv());
    t->NoLock = true;
    t->FileName = dir / "p.DB";
    ASSERT_EQ(t->Open(), 0);
  }
  // Builds a record in stored form; the table must exist and be open, as its record size and field
  // layout are used. Pad is never filled and stays zero. The layout is Id at byte 0, Name at 4,
  // Score at 16 and Pad at 20, which the fixed offsets in the tests rely on.
  std::vector<std::uint8_t> Rec(int id, const std::string& name, int score) {
    std::vector<std::uint8_t> r(static_cast<std::size_t>(t->RecordSize()), 0);
    t->PutField(1, r.data(), &id);
    t->PutField(2, r.data(), name.c_str());
    t->PutField(3, r.data(), &score);
    return r;
  }
  // Gives null when the table did not open an index of that name, which the tests use to tell
  // whether an index file was refused.
  TXnn* Index(const std::string& name) {
    for (TXnn* x : t->SecondaryIndexes)
      if (x->IndexName == name) return x;
    return nullptr;
  }
  // The key is read in terms of the table's current order, so this finds an id while the primary
  // order is active; in score order the same four bytes would be looked up as a score.
  bool GoTo(int id) {
    std::string key = StoreLong(id);
    return t->SetToKey(0, reinterpret_cast<const std::uint8_t*>(key.data()), 4) == 0;
  }
};

// The modelled values of one record; its Id is the key of the map that holds the row.
struct Row {
  std::string name;
  int score;
};

// Every index lists each record once, finds each entry through its own B-tree, and its
// counts add up; the record count in the index file's header agrees.
void ExpectIndexesMatch(People& p, const std::map<int, Row>& model, const char* when) {
  // Fails at once when an index was refused on opening, since the loop below would otherwise pass
  // over it unnoticed.
  ASSERT_EQ(p.t->SecondaryIndexes.size(), 3u) << when;
  for (TXnn* x : p.t->SecondaryIndexes) {
    SCOPED_TRACE(std::string(when) + ", index " + x->IndexName);
    std::vector<std::string> expect;
    std::vector<std::uint8_t> key(static_cast<std::size_t>(x->RecordSize()));
    for (const auto& [id, row] : model) {
      auto rec = p.Rec(id, row.name, row.score);
      // The expected entry comes from the index's own BuildKey, so case folding and the appended
      // primary key are the same on both sides. The buffer is reused and its bytes are copied into
      // expect.
      x->BuildKey(rec.data(), key.data());
      expect.emplace_back(reinterpret_cast<const char*>(key.data()), key.size());
    }
    std::vector<std::string> got = x->Entries();
    // The model runs by id and the index by its own key, so both lists are sorted bytewise before
    // comparing. This ignores the order but keeps duplicates: an entry missing or listed twice
    // still makes the lists differ.
    std::vector<std::string> sortedGot = got, sortedExpect = expect;
    std::sort(sortedGot.begin(), sortedGot.end());
    std::sort(sortedExpect.begin(), sortedExpect.end());
    ASSERT_EQ(sortedGot, sortedExpect);
    // Length 0 compares the whole entry, primary key included, so records with equal names are
    // still told apart.
    for (const std::string& e : got) ASSERT_TRUE(x->FindEntry(reinterpret_cast<const std::uint8_t*>(e.data()), 0));
    std::uint32_t sum = 0;
    // The B-tree keeps an entry count for each leaf block, and a count not adjusted after an
    // insert, delete or block split shows up in this sum. Ynn must not be null here, so this
    // helper does not suit an index without its tree.
    for (auto& [block, count] : x->Ynn()->LeafEntries()) sum += count;
    ASSERT_EQ(sum, model.size());
    // Read from the file on disk while the table is still open, so the count must already have
    // been written out by then.
    ASSERT_EQ(U32At(ReadAll(x->FileName), 6), model.size()) << "records counted in the index file";
  }
}

// Applies 1500 random operations to table and model alike. The fixed seed makes a failing step
// repeatable, and the small ranges (600 ids, 900 scores, names differing only in case) make
// collisions frequent.
TEST(PdxSecondary, EveryWriteKeepsTheIndexesInStep) {
  People p;
  std::map<int, Row> model;
  std::mt19937 rnd(11);
  const char* names[] = {"alpha", "Alpha", "BETA", "beta", "gamma", "delta", "Epsilon", "zeta", "eta", "theta"};
  // Tells whether a record other than except holds the score. Inserts pass -1, which no id equals,
  // so every record counts; updates pass the record's own id, as keeping its score is no conflict.
  auto scoreTaken = [&](int score, int except) {
    for (auto& [id, row] : model)
      if (row.score == score && id != except) return true;
    return false;
  };
  for (int step = 0; step < 1500; ++step) {
    int op = static_cast<int>(rnd() % 10);
    int id = static_cast<int>(rnd() % 600);
    std::string name = std::string(names[rnd() % 10]) + std::to_string(rnd() % 7);
    int score = static_cast<int>(rnd() % 900);
    // An empty model forces an insert, because the other branch takes a remainder by model.size()
    // and needs a record to work on.
    if (op < 6 || model.empty()) {
      PDXResult r = p.t->InsertRecord(p.Rec(id, name, score).data());
      // A duplicate primary key and a duplicate score give the same code, so the test need not
      // know which is checked first.
      if (model.count(id) || scoreTaken(score, -1)) {
        ASSERT_EQ(r, 8) << step;
      } else {
        ASSERT_EQ(r, 0) << step;
        model[id] = {name, score};
      }
    } else {
      auto it = model.begin();
      std::advance(it, static_cast<long>(rnd() % model.size()));
      ASSERT_TRUE(p.GoTo(it->first));
      if (op < 8) {
        ASSERT_EQ(p.t->DeleteRecord(), 0);
        model.erase(it);
      } else {
        // A change of the key, of indexed fields, or of neither.
        int to = op == 8 ? id : it->first;
        // Operation 8 may change the key and 9 keeps it; half of the updates also keep the row, so
        // an update that changes nothing occurs too.
        Row row = rnd() % 2 ? Row{name, score} : it->second;
        PDXResult r = p.t->UpdateRecord(p.Rec(to, row.name, row.score).data());
        if ((to != it->first && model.count(to)) || scoreTaken(row.score, it->first)) {
          ASSERT_EQ(r, 8) << step;
        } else {
          ASSERT_EQ(r, 0) << step;
          // Erasing comes before storing: when to equals the old id, the reverse order would
          // remove the row just written. Both to and row are copies, so they outlive the iterator.
          model.erase(it);
          model[to] = row;
        }
      }
    }
    if (step % 250 == 249) ExpectIndexesMatch(p, model, "during");
  }
  ExpectIndexesMatch(p, model, "end");
  p.t->Close();
  p.Open();
  ExpectIndexesMatch(p, model, "reopened");
  // Deletes from the front in key order until nothing is left, so index blocks run empty one after
  // another and the indexes have to end up sound with no entries at all.
  while (p.t->GetRecordCount() > 0) {
    p.t->First();
    p.t->Next();
    ASSERT_EQ(p.t->DeleteRecord(), 0);
  }
  model.clear();
  ExpectIndexesMatch(p, model, "emptied");
}

TEST(PdxSecondary, UniqueCaseInsensitiveAndDescendingIndexes) {
  People p;
  ASSERT_EQ(p.t->InsertRecord(p.Rec(1, "cat", 10).data()), 0);
  ASSERT_EQ(p.t->InsertRecord(p.Rec(2, "dog", 20).data()), 0);
  ASSERT_EQ(p.t->InsertRecord(p.Rec(3, "emu", 30).data()), 0);
  TXnn* byName = p.Index("ByName");
  TXnn* byScore = p.Index("ByScore");
  TXnn* both = p.Index("ByNameScore");
  ASSERT_TRUE(byName && byScore && both);
  EXPECT_TRUE(byName->CaseInsensitive());
  EXPECT_TRUE(byScore->Unique());
  EXPECT_EQ(both->KeyDirection(), -1);
  std::vector<std::uint8_t> key(static_cast<std::size_t>(byName->RecordSize()));

  // A case-insensitive index finds cat when asked for CAT.
  byName->BuildKey(p.Rec(0, "CAT", 0).data(), key.data());
  // Comparing just the index fields leaves out the primary key, so the id 0 of the made-up record
  // does not matter. FindEntry moves the index's own cursor, which the next check reads; an entry
  // is 12 bytes of name, 4 of id and 2 of block number.
  EXPECT_TRUE(byName->FindEntry(key.data(), byName->SecondaryKeyLength()));
  EXPECT_EQ(LoadLong(byName->CurrentRecord() + 12), 1) << "the entry carries the record's primary key";

  // A unique index refuses a second record with the same value (8) and the table is unchanged.
  EXPECT_EQ(p.t->InsertRecord(p.Rec(4, "xyz", 20).data()), 8);
  EXPECT_EQ(p.t->GetRecordCount(), 3u);
  for (TXnn* x : p.t->SecondaryIndexes) EXPECT_EQ(x->Entries().size(), 3u) << x->IndexName;
  ASSERT_TRUE(p.GoTo(3));
  EXPECT_EQ(p.t->UpdateRecord(p.Rec(3, "emu", 20).data()), 8);
  EXPECT_EQ(p.t->UpdateRecord(p.Rec(7, "emu", 20).data()), 8) << "a key change is refused before the old record goes";
  ASSERT_TRUE(p.GoTo(3));
  // Score lies at byte 16, after 4 bytes of Id and 12 of Name. It is still 30, so neither refused
  // update left a trace.
  EXPECT_EQ(LoadLong(p.t->CurrentRecord() + 16), 30);
  // Changing a record without changing its unique field passes.
  EXPECT_EQ(p.t->UpdateRecord(p.Rec(3, "elk", 30).data()), 0);
  EXPECT_EQ(p.t->GetRecordCount(), 3u);

  // All fields descending: the whole comparison turns round, so entries run from the
  // greatest name down.
  std::vector<int> order;
  // Here the primary key starts at byte 16 of the entry, after 12 bytes of name and 4 of score.
  // The names are now cat, dog and elk, so descending order gives ids 3, 2, 1.
  for (const std::string& e : both->Entries()) order.push_back(LoadLong(reinterpret_cast<const std::uint8_t*>(e.data()) + 16));
  EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
}

TEST(PdxSecondary, IndexWithoutItsTreeAndIndexThatCannotOpen) {
  // Without its ".Ynn" an index opens and is still kept, by walking its blocks.
  {
    People p;
    std::string ynn = p.Index("ByScore")->FileName;
    // The name ends in a dot, X and two more characters, so the third character from the end turns
    // the index file's name into that of its tree.
    ynn[ynn.size() - 3] = 'Y';
    p.t->Close();
    std::filesystem::remove(ynn);
    p.Open();
    ASSERT_NE(p.Index("ByScore"), nullptr);
    EXPECT_EQ(p.Index("ByScore")->Ynn(), nullptr);
    // Scores fall from 1000 to 881, so every new entry belongs below all those present, and the
    // walk along the blocks must handle a key under the first entry.
    for (int i = 0; i < 120; ++i) ASSERT_EQ(p.t->InsertRecord(p.Rec(i, "n" + std::to_string(i % 9), 1000 - i).data()), 0);
    // Score 1000 belongs to record 0, so uniqueness has to be noticed without the tree as well.
    EXPECT_EQ(p.t->InsertRecord(p.Rec(500, "dup", 1000).data()), 8);
    ASSERT_TRUE(p.GoTo(5));
    EXPECT_EQ(p.t->DeleteRecord(), 0);
    std::vector<std::string> entries = p.Index("ByScore")->Entries();
    EXPECT_EQ(entries.size(), 119u);
    // Entries come in file order and start with the score, so sorted scores show that the block
    // chain itself is in order.
    EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(), [](const std::string& a, const std::string& b) {
      return LoadLong(reinterpret_cast<const std::uint8_t*>(a.data())) < LoadLong(reinterpret_cast<const std::uint8_t*>(b.data()));
    }));
  }
  // An index file that cannot be opened keeps the table readable, but refuses changes,
  // which that index could not follow (16).
  {
    People p;
    ASSERT_EQ(p.t->InsertRecord(p.Rec(1, "one", 1).data()), 0);
    std::string xnn = p.Index("ByName")->FileName;
    p.t->Close();
    std::string bytes = ReadAll(xnn);
    bytes[4] = 2;  // not a secondary index file
    WriteAll(xnn, bytes);
    p.Open();
    // The refused index is left out of the list while the other two are open; the table must still
    // remember that it exists, or the changes below would be accepted.
    EXPECT_EQ(p.t->SecondaryIndexes.size(), 2u);
    EXPECT_EQ(p.t->InsertRecord(p.Rec(2, "two", 2).data()), 16);
    ASSERT_TRUE(p.GoTo(1));
    EXPECT_EQ(p.t->UpdateRecord(p.Rec(1, "uno", 1).data()), 16);
    EXPECT_EQ(p.t->DeleteRecord(), 16);
    EXPECT_EQ(p.t->GetRecordCount(), 1u);
    // The intact index was not changed either: a refused write must stop before any index has been
    // touched.
    EXPECT_EQ(p.Index("ByScore")->Entries().size(), 1u);
  }
}

// A secondary index file whose block headers were changed from outside is refused when
// it opens (the table stays readable, changes are refused), never walked as a part of the
// table: every word of every block header, set to other values.
TEST(PdxSecondary, DamagedIndexBlockHeadersAreRefused) {
  People p;
  for (int i = 0; i < 400; ++i) ASSERT_EQ(p.t->InsertRecord(p.Rec(i, "n" + std::to_string(i), i).data()), 0);
  const std::vector<std::string> sound = p.Index("ByName")->Entries();
  ASSERT_EQ(sound.size(), 400u);
  const std::string xnn = p.Index("ByName")->FileName;
  p.t->Close();
  const std::string good = ReadAll(xnn);
  // The sizes are taken from the index file's own header: a 16-bit header length at byte 2, and at
  // byte 5 the block size in units of 1024 bytes.
  const int headerSize = U16At(good, 2), blockSize = 1024 * good[5];
  const int blocks = static_cast<int>((good.size() - static_cast<std::size_t>(headerSize)) / blockSize);
  ASSERT_GE(blocks, 2);
  int refused = 0;
  for (int b = 0; b < blocks; ++b) {
    for (int word = 0; word < 3; ++word) {
      // Block b starts right after the file header and b whole blocks, and its header is three
      // 16-bit words, so word 2 lies 4 bytes into the block.
      const std::size_t at = static_cast<std::size_t>(headerSize + b * blockSize + 2 * word);
      // One entry takes 18 bytes (12 + 4 + 2), so the current value plus 18 is off by exactly one
      // entry, and 0xFFEE is -18 as a signed 16-bit number. The other values are small numbers and
      // the largest positive signed one.
      for (std::uint16_t value : {std::uint16_t(0), std::uint16_t(1), std::uint16_t(2), std::uint16_t(U16At(good, at) + 18),
                                  std::uint16_t(0x7FFF), std::uint16_t(0xFFEE)}) {
        // Writing the value already there would leave the file sound, which is not a case to test.
        if (value == U16At(good, at)) continue;
        SCOPED_TRACE("block " + std::to_string(b + 1) + " word " + std::to_string(word) + " = " + std::to_string(value));
        // Starts again from the sound bytes, so exactly one word differs in each round and nothing
        // carries over from the round before.
        std::string bytes = good;
        le::PutU16(bytes.data() + at, value);
        WriteAll(xnn, bytes);
        p.Open();
        EXPECT_EQ(p.t->GetRecordCount(), 400u);
        // Either outcome is accepted, but nothing between: the index is refused, or it opens and
        // lists exactly the sound entries.
        if (TXnn* x = p.Index("ByName")) {
          EXPECT_EQ(x->Entries(), sound);
        } else {
          ++refused;
          // The refusal also keeps the table at 400 records, which the count check of the next
          // round depends on.
          EXPECT_EQ(p.t->InsertRecord(p.Rec(500, "new", 500).data()), 16);
        }
        p.t->Close();
      }
    }
  }
  // Without this the loop would also pass if every changed header were accepted.
  EXPECT_GT(refused, 0);
  WriteAll(xnn, good);
  p.Open();
  EXPECT_EQ(p.Index("ByName")->Entries(), sound);
}

TEST(PdxSecondary, BrowsingInTheOrderOfASecondaryIndex) {
  People p;
  const struct {
    int id;
    const char* name;
    int score;
  } rows[] = {{1, "cat", 40}, {2, "dog", 10}, {3, "ant", 30}, {4, "bee", 20}, {5, "cow", 50}};
  for (const auto& r : rows) ASSERT_EQ(p.t->InsertRecord(p.Rec(r.id, r.name, r.score).data()), 0);
  // Lists the ids from one end to the other. Last stands behind the last record, so the first
  // Prior lands on it, just as Next does after First.
  auto ids = [&](bool backwards) {
    std::vector<int> out;
    if (backwards) {
      p.t->Last();
      for (p.t->Prior(); !p.t->Bof() && p.t->HasRecord(); p.t->Prior()) out.push_back(LoadLong(p.t->CurrentRecord()));
    } else {
      p.t->First();
      for (p.t->Next(); !p.t->Eof() && p.t->HasRecord(); p.t->Next()) out.push_back(LoadLong(p.t->CurrentRecord()));
    }
    return out;
  };
  struct Case {
    const char* index;
    std::vector<int> order;
  };
  // The orders follow from the rows: by score 10, 20, 30, 40, 50 the ids are 2, 4, 3, 1, 5, and by
  // name ant, bee, cat, cow, dog they are 3, 4, 1, 5, 2. PRIMARY comes last, so the id lookup
  // after the loop works.
  const Case cases[] = {
      {"ByScore", {2, 4, 3, 1, 5}},
      {"ByName", {3, 4, 1, 5, 2}},
      {"ByNameScore", {2, 5, 1, 4, 3}},  // descending
      {"PRIMARY", {1, 2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    ASSERT_EQ(p.t->SwitchToIndex(c.index, false), 0);
    EXPECT_EQ(ids(false), c.order);
    EXPECT_EQ(ids(true), std::vector<int>(c.order.rbegin(), c.order.rend()));
  }
  // Keeping the position: record 3 stays current and Next goes on in score order.
  ASSERT_TRUE(p.GoTo(3));
  ASSERT_EQ(p.t->SwitchToIndex("ByScore", true), 0);
  EXPECT_EQ(LoadLong(p.t->CurrentRecord()), 3);
  p.t->Next();
  EXPECT_EQ(LoadLong(p.t->CurrentRecord()), 1);
  // Keys in the index's terms; a key not found leaves the cursor where it was.
  struct KeyCase {
    int mode, score, code, id;
  };
  // Mode 0 wants an equal key, 1 the first above it, 2 the first at or above it. Looking for 25 in
  // mode 2 finds score 30, record 3; 30 in mode 1 finds 40, record 1. For 99, above every score,
  // mode 2 ends on the last record, 5.
  const KeyCase keys[] = {{0, 20, 0, 4}, {0, 25, 13, 4}, {2, 25, 0, 3}, {1, 30, 0, 1}, {2, 99, 0, 5}};
  for (const auto& k : keys) {
    SCOPED_TRACE(std::to_string(k.mode) + " " + std::to_string(k.score));
    std::string key = StoreLong(k.score);
    EXPECT_EQ(p.t->SetToKey(k.mode, reinterpret_cast<const std::uint8_t*>(key.data()), 4), k.code);
    EXPECT_EQ(LoadLong(p.t->CurrentRecord()), k.id);
  }
  ASSERT_EQ(p.t->SwitchToIndex("ByName", false), 0);
  // Alpha keys are compared over the full field width, so the name is padded with zeros to 12
  // bytes.
  std::string cat(12, '\0');
  std::memcpy(cat.data(), "CAT", 3);
  EXPECT_EQ(p.t->SetToKey(0, reinterpret_cast<const std::uint8_t*>(cat.data()), 12), 0);
  EXPECT_EQ(LoadLong(p.t->CurrentRecord()), 1);
  // A range in this order, on a case-blind index: "cat" to "CAT" is the one name.
  ASSERT_EQ(p.t->SetRange(reinterpret_cast<const std::uint8_t*>(cat.data()), 12, true,
                          reinterpret_cast<const std::uint8_t*>(cat.data()), 12, true),
            0);
  p.t->First();
  p.t->Next();
  EXPECT_EQ(LoadLong(p.t->CurrentRecord()), 1);
  p.t->Next();
  EXPECT_TRUE(p.t->Eof());
  ASSERT_EQ(p.t->ResetRange(), 0);
  // A record changed in this order keeps the index and the order in step.
  ASSERT_EQ(p.t->SwitchToIndex("PRIMARY", false), 0);
  ASSERT_TRUE(p.GoTo(2));
  // Score 10 becomes 45, so record 2 moves from first place to between record 1 (40) and record 5
  // (50). The primary order is chosen beforehand because the record is looked up by id.
  ASSERT_EQ(p.t->UpdateRecord(p.Rec(2, "dog", 45).data()), 0);
  ASSERT_EQ(p.t->SwitchToIndex("ByScore", false), 0);
  EXPECT_EQ(ids(false), (std::vector<int>{4, 3, 1, 2, 5}));
}

// The cursor in a secondary order against a plain model of that order: positions count
// in it, ranges bound it, and after a delete the cursor stands on the record that
// followed the deleted one there, so the next move skips nothing.
TEST(PdxSecondary, PositionsRangesAndDeletesFollowTheOrder) {
  ScratchDir dir;
  ASSERT_EQ(Create(dir / "o", {Field("Id", pk::Long), Field("Name", pk::Alpha, 4)}, {PrimaryIndex(1), SecondaryIndex("Name", {2})}),
            0);
  TPXTable t(DefaultFileEnv());
  t.NoLock = true;
  t.FileName = dir / "o.DB";
  ASSERT_EQ(t.Open(), 0);
  using Entry = std::pair<std::string, int>;  // name, id: the index's order
  // Pairs sort by name, then id, just as the primary key at the end of an entry orders equal
  // names. With 8 names for 400 records, most neighbours differ by id alone.
  std::set<Entry> model;
  std::mt19937 rnd(11);
  const char* names[] = {"a", "ab", "b", "ba", "bb", "c", "ca", "d"};
  for (int id = 1; id <= 400; ++id) {
    std::vector<std::uint8_t> r(static_cast<std::size_t>(t.RecordSize()), 0);
    const std::string name = names[rnd() % 8];
    t.PutField(1, r.data(), &id);
    t.PutField(2, r.data(), name.c_str());
    ASSERT_EQ(t.InsertRecord(r.data()), 0);
    model.insert({name, id});
  }
  ASSERT_EQ(t.SwitchToIndex("Name", false), 0);
  // Name is read as text from byte 4. This holds because the names have at most two letters, so a
  // zero byte ends them inside the 4-byte field.
  auto here = [&] { return Entry{reinterpret_cast<const char*>(t.CurrentRecord() + 4), LoadLong(t.CurrentRecord())}; };
  auto order = [&] { return std::vector<Entry>(model.begin(), model.end()); };
  auto walk = [&](bool backwards) {
    std::vector<Entry> seen;
    if (backwards) {
      // Going backwards each record is put in front, so both directions return the same ascending
      // list and can be compared with one model.
      for (t.Last(), t.Prior(); !t.Bof(); t.Prior()) seen.insert(seen.begin(), here());
    } else {
      for (t.First(), t.Next(); !t.Eof(); t.Next()) seen.push_back(here());
    }
    return seen;
  };
  ASSERT_EQ(walk(false), order());
  ASSERT_EQ(walk(true), order());
  // Positions.
  for (std::uint32_t n : {1u, 2u, 17u, 200u, 399u, 400u}) {
    ASSERT_EQ(t.SetSeqNo(n), 0) << n;
    EXPECT_EQ(here(), order()[n - 1]) << n;
    EXPECT_EQ(t.GetSeqNo(), n);
    t.Next();
    if (n < 400) {
      EXPECT_EQ(t.GetSeqNo(), n + 1);
    }
  }
  EXPECT_EQ(t.SetSeqNo(401), 2);
  // Ranges over the name, with open and closed ends.
  struct Range {
    const char* low;
    bool lowIncl;
    const char* high;
    bool highIncl;
  };
  // The ends cover different cases: "b" to "bb" with both ends open leaves just "ba", while "bc"
  // to "bz", and "a" to "a" with the low end open, hold no record.
  const Range ranges[] = {{"b", true, "bb", true}, {"b", false, "bb", false}, {"", true, "ab", true},
                          {"ca", true, "", true},  {"bc", true, "bz", true},  {"a", false, "a", true}};
  for (const Range& rg : ranges) {
    char low[4] = {}, high[4] = {};
    std::memcpy(low, rg.low, std::strlen(rg.low));
    std::memcpy(high, rg.high, std::strlen(rg.high));
    // A null key leaves that side of the range without a bound; the model below treats the same
    // case as passing every name.
    ASSERT_EQ(t.SetRange(*rg.low ? reinterpret_cast<std::uint8_t*>(low) : nullptr, 4, rg.lowIncl,
                         *rg.high ? reinterpret_cast<std::uint8_t*>(high) : nullptr, 4, rg.highIncl),
              0);
    std::vector<Entry> expect;
    for (const Entry& e : model) {
      const bool aboveLow = !*rg.low || e.first > rg.low || (rg.lowIncl && e.first == rg.low);
      const bool belowHigh = !*rg.high || e.first < rg.high || (rg.highIncl && e.first == rg.high);
      if (aboveLow && belowHigh) expect.push_back(e);
    }
    SCOPED_TRACE(std::string(rg.low) + ".." + rg.high);
    EXPECT_EQ(walk(false), expect);
    EXPECT_EQ(walk(true), expect);
    if (!expect.empty()) {
      t.First();
      t.Next();
      // Inside a range positions count from its first record, not from the start of the index.
      EXPECT_EQ(t.GetSeqNo(), 1);
      ASSERT_EQ(t.SetSeqNo(static_cast<std::int64_t>(expect.size())), 0);
      EXPECT_EQ(here(), expect.back());
    }
    // For an empty range this asks for position 1, which must fail in the same way.
    EXPECT_EQ(t.SetSeqNo(static_cast<std::int64_t>(expect.size()) + 1), 2);
  }
  ASSERT_EQ(t.ResetRange(), 0);
  // Deletes at random places.
  for (int step = 0; step < 80; ++step) {
    const auto list = order();
    // 80 deletes from 400 records never empty the list, so the remainder is well defined; adding 1
    // makes the position 1-based.
    const auto n = static_cast<std::size_t>(rnd() % list.size()) + 1;
    ASSERT_EQ(t.SetSeqNo(static_cast<std::int64_t>(n)), 0);
    ASSERT_EQ(here(), list[n - 1]);
    ASSERT_EQ(t.DeleteCurrent(nullptr), 0);
    model.erase(list[n - 1]);
    const auto after = order();
    // After deleting the fifth record, the former sixth is now fifth, so the cursor keeps its
    // number. When the last record goes there is no follower, and the cursor falls back to the new
    // last one.
    if (n <= after.size()) {
      ASSERT_EQ(here(), after[n - 1]) << "step " << step;
      ASSERT_EQ(t.GetSeqNo(), static_cast<std::int64_t>(n));
      t.Next();
      if (n < after.size()) {
        ASSERT_EQ(here(), after[n]) << "step " << step;
      }
    } else {
      ASSERT_EQ(here(), after.back()) << "step " << step;
    }
  }
  ASSERT_EQ(walk(false), order());
}

}  // namespace

namespace {

// Sequence numbers count every record of the current order and range, whatever the
// filters let through: SetSeqNo(n) stands on the n-th record of a plain model of that
// order (one the filter hides included), GetSeqNo gives n back, and Next goes on to the
// next record the filter lets through.
TEST(PdxSecondary, SequenceNumbersCountTheOrderNotTheFilter) {
  People p;
  // Created without any index. Its fields match the first three of People in type and order, so
  // the start of a People record is also a valid record here and can be copied as it is.
  ASSERT_EQ(Create(p.dir / "heap", {Field("Id", pk::Long), Field("Name", pk::Alpha, 12), Field("Score", pk::Long)}), 0);
  TPXTable heap(DefaultFileEnv());
  heap.NoLock = true;
  heap.FileName = p.dir / "heap.DB";
  ASSERT_EQ(heap.Open(), 0);
  struct Rec {
    int id;
    std::string name;
    int score;
  };
  const char* names[] = {"amy", "bo", "cy", "dee", "eve"};
  std::vector<Rec> rows;
  for (int i = 1; i <= 150; ++i) {
    // Ids run 3, 6, 9 and so on, odd and even in turn, so the filter hides every second one. 37
    // shares no factor with 1000, so the 150 scores are all different and the unique index accepts
    // them.
    Rec r{i * 3, names[(i * 7) % 5], (i * 37) % 1000};
    rows.push_back(r);
    auto rec = p.Rec(r.id, r.name, r.score);
    ASSERT_EQ(p.t->InsertRecord(rec.data()), 0);
    std::vector<std::uint8_t> h(static_cast<std::size_t>(heap.RecordSize()), 0);
    std::memcpy(h.data(), rec.data(), h.size());
    ASSERT_EQ(heap.AppendRecord(h.data()), 0);
  }
  auto byId = [](const Rec& a, const Rec& b) { return a.id < b.id; };
  auto byScore = [](const Rec& a, const Rec& b) { return a.score < b.score; };
  auto byName = [](const Rec& a, const Rec& b) { return std::tie(a.name, a.id) < std::tie(b.name, b.id); };
  auto nameKey = [](const char* name) {
    std::string k(12, '\0');
    std::memcpy(k.data(), name, std::strlen(name));
    return k;
  };
  struct Case {
    const char* what;
    const char* index;  // null: the table without key, in stored order
    std::function<bool(const Rec&, const Rec&)> order;
    std::string low, high;  // the range's ends in the order's stored form; empty: none
    std::function<bool(const Rec&)> inRange;
  };
  const Case cases[] = {
      {"key order", "PRIMARY", byId, "", "", {}},
      {"key order in a range", "PRIMARY", byId, StoreLong(30), StoreLong(200), [](const Rec& r) { return r.id >= 30 && r.id <= 200; }},
      {"score order", "ByScore", byScore, "", "", {}},
      {"score order in a range", "ByScore", byScore, StoreLong(100), StoreLong(600),
       [](const Rec& r) { return r.score >= 100 && r.score <= 600; }},
      {"name order in a range", "ByName", byName, nameKey("bo"), nameKey("dee"),
       [](const Rec& r) { return r.name >= "bo" && r.name <= "dee"; }},
      {"a table without key", nullptr, {}, "", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TPXTable& t = c.index ? *p.t : heap;
    std::vector<Rec> model;
    for (const Rec& r : rows)
      if (!c.inRange || c.inRange(r)) model.push_back(r);
    // The table without key has no order function, so its model stays in the order the rows were
    // appended.
    if (c.order) std::stable_sort(model.begin(), model.end(), c.order);
    if (c.index) {
      ASSERT_EQ(t.SwitchToIndex(c.index, false), 0);
      // The cases share one table, so a range set by an earlier case is dropped before this one
      // sets its own or none.
      ASSERT_EQ(t.ResetRange(), 0);
      if (!c.low.empty()) {
        ASSERT_EQ(t.SetRange(reinterpret_cast<const std::uint8_t*>(c.low.data()), static_cast<int>(c.low.size()), true,
                             reinterpret_cast<const std::uint8_t*>(c.high.data()), static_cast<int>(c.high.size()), true),
                  0);
      }
    }
    // Odd ids pass.
    TFilterRec* odd = nullptr;
    ASSERT_EQ(t.AddFilter(nullptr, nullptr, [](void*, const std::uint8_t* r, std::int32_t) { return LoadLong(r) % 2 == 1; }, odd), 0);
    ASSERT_EQ(t.ActivateFilter(odd), 0);
    const std::int64_t count = static_cast<std::int64_t>(model.size());
    for (std::int64_t n : {std::int64_t{1}, std::int64_t{2}, std::int64_t{7}, count / 2, count - 1, count}) {
      SCOPED_TRACE("record " + std::to_string(n));
      ASSERT_EQ(t.SetSeqNo(n), 0);
      EXPECT_EQ(LoadLong(t.CurrentRecord()), model[static_cast<std::size_t>(n - 1)].id);
      EXPECT_EQ(t.GetSeqNo(), n);
      // Index n is the record after the n-th, since the model counts from 0. The search starts
      // there, so a hidden record just after the position is passed over and the next odd id is
      // expected; for n equal to count it finds nothing.
      auto next = std::find_if(model.begin() + n, model.end(), [](const Rec& r) { return r.id % 2 == 1; });
      t.Next();
      if (next == model.end()) {
        EXPECT_TRUE(t.Eof());
      } else {
        ASSERT_FALSE(t.Eof());
        EXPECT_EQ(LoadLong(t.CurrentRecord()), next->id);
      }
    }
    EXPECT_EQ(t.SetSeqNo(count + 1), 2);
    if (c.index) {
      EXPECT_EQ(t.SetSeqNo(0), 1);
    }
    // A bookmark brings back its record under the filter, one it hides included.
    for (std::int64_t n : {std::int64_t{2}, std::int64_t{3}, count - 1}) {
      ASSERT_EQ(t.SetSeqNo(n), 0);
      std::vector<std::uint8_t> bookmark(static_cast<std::size_t>(t.BookmarkSize()));
      std::uint32_t position = 0;
      t.GetBookmark(bookmark.data(), position);
      // Moves the cursor away, so that GotoBookmark cannot succeed merely by leaving it where it
      // was.
      t.Last();
      ASSERT_EQ(t.GotoBookmark(bookmark.data()), 0) << "record " << n;
      EXPECT_EQ(LoadLong(t.CurrentRecord()), model[static_cast<std::size_t>(n - 1)].id) << "record " << n;
    }
    // The filter belongs to a table that later cases use again, so it must go before the next one
    // adds its own.
    ASSERT_EQ(t.DropFilter(odd), 0);
    // EXPECT failures do not stop the test; this ends it after the first failing case instead of
    // repeating the same fault in the others.
    if (HasFailure()) return;
  }
}

}  // namespace
