// Seeded random operations on a table and on a plain in-memory model, compared after
// every step: every index walked in full, keys located through an index and by scan,
// ranges, memo contents, and reopens in between.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/textcodec.h"
#include "minitable/mtvalues.h"
#include "minitable/mttest_util.h"

using namespace mttest;

namespace {

// In the open-mode encoding of mtshare.h this is access 2 (read/write) plus sharing 0x20 (deny
// write).
constexpr unsigned kReadWrite = 0x22;

// Fields: 0 ID Integer, 1 Name String(20), 2 Score Float, 3 Memo.
// Indexes: 0 on ID (primary), 1 on Name (case-insensitive), 2 on Score (descending),
// 3 on Name, Score.
struct Row {
  // A missing value is kept apart from its contents, so null never depends on a special name or
  // score.
  bool hasName = false;
  std::string name;  // GBK bytes
  bool hasScore = false;
  double score = 0;
  std::string memo;
};

struct Config {
  bool primaryDescending;
  unsigned seed;
};

class ModelTable {
 public:
  ModelTable(const std::string& path, bool primaryDescending) : path_(path), pdesc_(primaryDescending) {
    // Only the primary index follows the test parameter; the other three keep one definition in
    // both configurations.
    CreateTable(path, {{"ID", ftInteger}, {"Name", ftString, 20}, {"Score", ftFloat}, {"Memo", ftMemo}},
                {{"", {"ID"}, ixoPrimary | (pdesc_ ? ixoDescending : 0)},
                 {"ByName", {"Name"}, ixoCaseInsensitive},
                 {"ByScore", {"Score"}, ixoDescending},
                 {"ByNameScore", {"Name", "Score"}, 0}});
    Open();
  }
  void Open() { ASSERT_EQ(t.Open(path_, kReadWrite, 0), 0); }
  void Close() { t.Close(); }

  // Order of two rows in index k, as the key order rules define it.
  int Compare(int k, std::int32_t ida, const Row& a, std::int32_t idb, const Row& b) const {
    // False counts as 0, so a null sorts before a value (0 - 1 = -1) and two nulls tie.
    auto nulls = [](bool ha, bool hb) { return int(ha) - int(hb); };
    auto byName = [&](bool ci) {
      if (!a.hasName || !b.hasName) return nulls(a.hasName, b.hasName);
      return CompareGbkBytes(a.name, b.name, ci);
    };
    auto byScore = [&]() {
      if (!a.hasScore || !b.hasScore) return nulls(a.hasScore, b.hasScore);
      // 0.0 and -0.0 come out equal here, so rows holding them fall through to the ID.
      return a.score < b.score ? -1 : (a.score > b.score ? 1 : 0);
    };
    int c = 0;
    switch (k) {
      case 1: c = byName(true); break;
      // Negating the whole result also moves null scores from the front to the end.
      case 2: c = -byScore(); break;
      case 3:
        c = byName(false);
        if (!c) c = byScore();
        break;
      default: break;
    }
    if (c) return c;
    // Equal keys are ordered by ID, in the primary index's direction even within the other
    // indexes. For index 0 this is the entire order. IDs are compared rather than subtracted
    // because INT_MIN - INT_MAX would overflow.
    c = ida < idb ? -1 : (ida > idb ? 1 : 0);
    return pdesc_ ? -c : c;
  }

  // IDs are unique map keys, so Compare never returns 0 for two different rows and exactly one
  // order is correct.
  std::vector<std::int32_t> ModelOrder(int k) const {
    std::vector<std::int32_t> ids;
    for (const auto& [id, row] : rows) ids.push_back(id);
    std::sort(ids.begin(), ids.end(), [&](std::int32_t x, std::int32_t y) {
      return Compare(k, x, rows.at(x), y, rows.at(y)) < 0;
    });
    return ids;
  }

  // Leaves the memo alone; WriteMemo has to follow on the same image.
  void Fill(Rec& r, std::int32_t id, const Row& row) {
    r.Int(0, id);
    if (row.hasName) {
      int off, size;
      t.GetFieldInfo(1, off, size);
      // The raw GBK bytes are copied in directly, so the field is zeroed first to drop the tail of
      // a longer old name. The longest test name takes 5 bytes and fits the field's 20.
      std::memset(r.Data() + off, 0, static_cast<std::size_t>(size));
      std::memcpy(r.Data() + off, row.name.data(), row.name.size());
      // Copying past the Rec setters leaves the field's marker byte untouched, so it is set by
      // hand.
      r.Data()[1] = 1;
    } else {
      r.Null(1);
    }
    if (row.hasScore) r.Dbl(2, row.score);
    else r.Null(2);
  }

  // The first argument of BlobOperation selects the action: 0 yields the blob, 2 writes. For an
  // empty memo nothing follows action 3. The caller passes -1 as rec for a row not yet inserted.
  void WriteMemo(std::uint8_t* image, std::int32_t rec, const std::string& memo) {
    TBlob* blob = nullptr;
    t.BlobOperation(0, 3, image, blob, 0, rec);
    ASSERT_NE(blob, nullptr);
    t.BlobOperation(3, 3, nullptr, blob, 0, 0);
    if (!memo.empty())
      t.BlobOperation(2, 3, const_cast<char*>(memo.data()), blob, static_cast<std::int64_t>(memo.size()), 0);
  }

  std::string ReadMemo(std::uint8_t* image) {
    TBlob* blob = nullptr;
    t.BlobOperation(0, 3, image, blob, 0, t.GetRecordNo());
    // Generated memos hold only lowercase letters, so this text can't match one and shows up as a
    // mismatch.
    if (!blob) return "<no blob>";
    std::string out(static_cast<std::size_t>(t.BlobOperation(4, 3, nullptr, blob, 0, 0)), '\0');
    t.BlobOperation(1, 3, out.data(), blob, static_cast<std::int64_t>(out.size()), 0);
    return out;
  }

  // The memo stays empty here; the caller adds it with ReadMemo.
  Row RowOf(Rec& r) {
    Row row;
    row.hasName = !r.IsNull(1);
    if (row.hasName) row.name = r.GetStr(1);
    row.hasScore = !r.IsNull(2);
    if (row.hasScore) {
      int off, size;
      t.GetFieldInfo(2, off, size);
      std::memcpy(&row.score, r.Data() + off, 8);
    }
    return row;
  }

  // Positions the cursor on the record with this ID through the primary index.
  bool GoTo(std::int32_t id) {
    // The selected index stays changed after the call.
    t.SelectIndex(0);
    Rec s(t);
    s.New().Int(0, id);
    // The last argument is the index to search; check passes -1 there to get a scan.
    return t.LocateRecord({0}, s.Data(), true, false, 0, 0);
  }

  std::string path_;
  bool pdesc_;
  TmtbIFace t{DefaultFileEnv()};
  std::map<std::int32_t, Row> rows;
};

class MiniTableModel : public ::testing::TestWithParam<Config> {};

// Rows are compared as text, which makes failures readable and also tells -0.0 from 0.0. Only the
// memo's length appears, so its bytes need a comparison of their own.
std::string DescribeRow(std::int32_t id, const Row& r) {
  return std::to_string(id) + " name=" + (r.hasName ? gbk::Decode(r.name) : "<null>") +
         " score=" + (r.hasScore ? std::to_string(r.score) : "<null>") + " memo=" + std::to_string(r.memo.size());
}

}  // namespace

TEST_P(MiniTableModel, RandomOperationsAgreeWithAPlainModel) {
  const Config cfg = GetParam();
  TempDir dir;
  ModelTable m(dir.File("model.mti"), cfg.primaryDescending);
  std::mt19937 rng(cfg.seed);
  // n must be above zero, since it is the divisor.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::int32_t extremes[] = {INT_MIN, INT_MIN + 1, -1, 0, 1, INT_MAX - 1, INT_MAX};
  const std::vector<std::string> names = {gbk::Encode("张三"), gbk::Encode("李四"), "abc", "ABC", "Abd",
                                          gbk::Encode("王五a"), gbk::Encode("王五A"), "", "zz"};
  const double scores[] = {0.0, -0.0, 1.5, -2.25, 1e300, -1e300, 7};
  auto randomId = [&]() -> std::int32_t {
    // One draw in eight is an extreme; the rest fall in -200..199, narrow enough for duplicate IDs
    // to turn up.
    if (pick(8) == 0) return extremes[pick(7)];
    return pick(400) - 200;
  };
  auto randomRow = [&]() {
    Row r;
    // Ten outcomes for nine names: 9 is past the end and 7 is the empty string, and both give a
    // null name. A present but empty name is therefore never generated.
    int n = pick(static_cast<int>(names.size()) + 1);
    r.hasName = n < static_cast<int>(names.size()) && !names[n].empty();
    if (r.hasName) r.name = names[n];
    r.hasScore = pick(6) != 0;
    if (r.hasScore) r.score = scores[pick(7)];
    int len = std::vector<int>{0, 0, 5, 488, 489, 1500}[pick(6)];
    for (int i = 0; i < len; ++i) r.memo.push_back(static_cast<char>('a' + pick(26)));
    return r;
  };
  // Needs a non-empty model, otherwise pick would divide by zero.
  auto existingId = [&]() {
    auto it = m.rows.begin();
    std::advance(it, pick(static_cast<int>(m.rows.size())));
    return it->first;
  };

  auto check = [&](int step) {
    SCOPED_TRACE("step " + std::to_string(step));
    // A fatal assertion leaves only this lambda, so the main loop tests for failures after calling
    // it.
    ASSERT_EQ(m.t.GetRecordCount(), static_cast<std::int32_t>(m.rows.size()));
    for (int k = 0; k < 4; ++k) {
      m.t.SelectIndex(k);
      EXPECT_EQ(Column(m.t, 0), m.ModelOrder(k)) << "index " << k;
    }
    // Every row's values and memo, through the primary index.
    m.t.SelectIndex(0);
    m.t.First();
    Rec r(m.t);
    while (!m.t.NoCurrentRecord()) {
      r.Load();
      std::int32_t id = r.GetInt(0);
      auto it = m.rows.find(id);
      // Fatal, because without a model row there is nothing to compare or dereference below.
      ASSERT_NE(it, m.rows.end()) << id;
      Row got = m.RowOf(r);
      got.memo = m.ReadMemo(r.Data());
      const Row& want = it->second;
      EXPECT_EQ(DescribeRow(id, got), DescribeRow(id, want));
      EXPECT_EQ(got.memo, want.memo) << id;
      m.t.Next();
      // The loop condition covers an empty table; this test ends the walk after the last row.
      if (m.t.IsEOF()) break;
    }
    // Locate through the primary index and by scan, for a present and an absent key.
    if (!m.rows.empty()) {
      std::int32_t id = existingId();
      EXPECT_TRUE(m.GoTo(id)) << id;
      EXPECT_EQ(r.Load().GetInt(0), id);
      Rec s(m.t);
      s.New().Int(0, id);
      EXPECT_TRUE(m.t.LocateRecord({0}, s.Data(), true, false, 0, -1)) << id;
      EXPECT_EQ(r.Load().GetInt(0), id);
    }
    std::int32_t absent = randomId();
    // The drawn ID may happen to exist, in which case the absent-key test is skipped for this
    // step.
    if (!m.rows.count(absent)) {
      EXPECT_FALSE(m.GoTo(absent)) << absent;
    }
    // A range on the primary index.
    std::int32_t a = randomId(), b = randomId();
    Row none;
    // The bounds must follow the index direction. With a descending primary, draws 5 and 10
    // compare as 1 and are swapped, so the range runs from 10 to 5. The empty row suffices because
    // index 0 looks only at IDs.
    if (m.Compare(0, a, none, b, none) > 0) std::swap(a, b);
    m.t.SelectIndex(0);
    m.t.SetRange({std::to_string(a)}, 0, 0, {std::to_string(b)});
    std::vector<std::int32_t> want;
    for (std::int32_t id : m.ModelOrder(0))
      if (m.Compare(0, a, none, id, none) <= 0 && m.Compare(0, id, none, b, none) <= 0) want.push_back(id);
    EXPECT_EQ(Column(m.t, 0), want) << "range " << a << " .. " << b;
    // Under a range the record count covers the range's rows, not the table.
    EXPECT_EQ(m.t.GetRecordCount(), static_cast<std::int32_t>(want.size()));
    // The next step's counts and walks expect the full table.
    m.t.CancelRange();
  };

  for (int step = 0; step < 400; ++step) {
    int op = pick(100);
    // Out of 100 draws, 45 insert, 25 update, 20 delete, 9 reopen and 1 empties the table. An
    // empty model forces an insert, so existingId has a row to pick.
    if (op < 45 || m.rows.empty()) {
      std::int32_t id = randomId();
      Row row = randomRow();
      Rec r(m.t);
      r.New();
      m.Fill(r, id, row);
      m.WriteMemo(r.Data(), -1, row.memo);
      if (m.rows.count(id)) {
        // The model stays as it was, so check then proves that the refused insert changed no row
        // or memo.
        EXPECT_THROW(r.Insert(), EDuplicateKeyError) << id;
      } else {
        r.Insert();
        m.rows[id] = row;
      }
    } else if (op < 70) {
      std::int32_t id = existingId();
      ASSERT_TRUE(m.GoTo(id)) << id;
      // A quarter of the updates draw a new ID, which may be free, taken or the same one again.
      std::int32_t newId = pick(4) == 0 ? randomId() : id;
      Row row = randomRow();
      Rec r(m.t);
      r.Load();
      m.t.BeginEdit();
      m.Fill(r, newId, row);
      m.t.PutRecordImage(r.Data());
      m.WriteMemo(r.Data(), m.t.GetRecordNo(), row.memo);
      if (newId != id && m.rows.count(newId)) {
        EXPECT_THROW(m.t.UpdateRecord(), EDuplicateKeyError) << id << " -> " << newId;
      } else {
        m.t.UpdateRecord();
        // Erase comes before the assignment: with an unchanged ID the reverse order would delete
        // the new row.
        m.rows.erase(id);
        m.rows[newId] = row;
      }
    } else if (op < 90) {
      std::int32_t id = existingId();
      ASSERT_TRUE(m.GoTo(id)) << id;
      m.t.DeleteRecord();
      m.rows.erase(id);
    } else if (op < 99) {
      // After a reopen, check compares the model with what the table reads back from its files.
      m.Close();
      m.Open();
    } else {
      m.t.EmptyTable();
      m.rows.clear();
    }
    check(step);
    // Stops at the first bad step, since later ones would only report the same divergence again.
    if (HasFatalFailure() || HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, MiniTableModel,
                         ::testing::Values(Config{false, 1}, Config{false, 2}, Config{true, 3}, Config{true, 4}),
                         [](const ::testing::TestParamInfo<Config>& info) {
                           // Test names must be unique and alphanumeric; this gives Ascending1 or
                           // Descending3.
                           return std::string(info.param.primaryDescending ? "Descending" : "Ascending") +
                                  std::to_string(info.param.seed);
                         });
