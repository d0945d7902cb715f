// Keys at the extremes of every type (the lowest and highest integers, float and Real48
// zero, null, the empty string) in ascending and descending, single and composite
// indexes: the key search, locate, ranges, duplicates, deletes and a full walk.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/textcodec.h"
#include "minitable/mtreal48.h"
#include "minitable/mttest_util.h"

using namespace mttest;

namespace {

constexpr unsigned kReadWrite = 0x22;

using Setter = std::function<void(TmtbIFace&, std::uint8_t*, int field)>;

Setter Null() {
  return [](TmtbIFace&, std::uint8_t* img, int f) { img[f] = 0; };
}
Setter Int(std::int32_t v) {
  return [v](TmtbIFace& t, std::uint8_t* img, int f) {
    int off, size;
    t.GetFieldInfo(f, off, size);
    img[f] = 1;
    le::PutI32(img + off, v);
  };
}
Setter Dbl(double v) {
  return [v](TmtbIFace& t, std::uint8_t* img, int f) {
    int off, size;
    t.GetFieldInfo(f, off, size);
    img[f] = 1;
    std::memcpy(img + off, &v, 8);
  };
}
Setter Real(double v) {
  return [v](TmtbIFace& t, std::uint8_t* img, int f) {
    int off, size;
    t.GetFieldInfo(f, off, size);
    img[f] = 1;
    DoubleToReal48(v, img + off);
  };
}
Setter Str(const std::string& utf8) {
  return [utf8](TmtbIFace& t, std::uint8_t* img, int f) {
    int off, size;
    t.GetFieldInfo(f, off, size);
    std::string bytes = gbk::Encode(utf8);
    std::memset(img + off, 0, static_cast<std::size_t>(size));
    std::memcpy(img + off, bytes.data(), bytes.size());
    img[f] = 1;  // present, also when empty
  };
}
Setter Bool(bool v) {
  return [v](TmtbIFace& t, std::uint8_t* img, int f) {
    int off, size;
    t.GetFieldInfo(f, off, size);
    img[f] = 1;
    img[off] = v ? 1 : 0;
  };
}

struct Value {
  Setter set;
  std::string rangeText;  // empty: no text names exactly this value
};

struct TypeCase {
  const char* name;
  TFieldType type;
  int size;
  bool real48;
  std::vector<Value> ascending;    // strictly ascending, null first
  std::vector<Setter> duplicates;  // other values equal to one of the above
};

const std::vector<TypeCase>& Cases() {
  static const std::vector<TypeCase> cases = {
      {"Integer", ftInteger, 0, false,
       {{Null(), "Null"}, {Int(INT_MIN), "-2147483648"}, {Int(INT_MIN + 1), "-2147483647"}, {Int(-1), "-1"},
        {Int(0), "0"}, {Int(1), "1"}, {Int(INT_MAX - 1), "2147483646"}, {Int(INT_MAX), "2147483647"}},
       {}},
      {"Float", ftFloat, 0, false,
       {{Null(), "Null"}, {Dbl(-1e308), "-1e308"}, {Dbl(-1), "-1"}, {Dbl(0.0), "0"}, {Dbl(1e-300), "1e-300"},
        {Dbl(1e308), "1e308"}},
       {Dbl(-0.0)}},
      {"Real48", ftFloat, 0, true,
       {{Null(), "Null"}, {Real(-1.5), "-1.5"}, {Real(0.0), "0"}, {Real(1e-30), ""}, {Real(1.5), "1.5"}},
       {Real(-0.0)}},
      {"String", ftString, 10, false,
       {{Null(), "Null"}, {Str(""), ""}, {Str("A"), "A"}, {Str("a"), "a"}, {Str("b"), "b"}, {Str("中"), "中"},
        {Str("中文字符"), "中文字符"}},
       {}},
      {"Boolean", ftBoolean, 0, false, {{Null(), "Null"}, {Bool(false), "False"}, {Bool(true), "True"}}, {}},
  };
  return cases;
}

// Fields: 0 K Integer, 1 V of the tested type, 2 W Integer.
void MakeTable(const std::string& path, const TypeCase& c, const std::vector<IndexSpec>& indexes) {
  CreateTable(path, {{"K", ftInteger}, {"V", c.type, c.size}, {"W", ftInteger}}, indexes);
  if (!c.real48) return;
  // A table written elsewhere may hold 6-byte Real48 numbers: V becomes one.
  std::string mti = ReadFile(path);
  mti[2 * 520 + 65] = 'R';
  le::PutI32(mti.data() + 2 * 520 + 320, 6);
  WriteFile(path, mti);
}

struct Row {
  std::int32_t k;
  int v;  // position in the ascending list
  std::int32_t w;
};

class KeyTable {
 public:
  KeyTable(const std::string& path, const TypeCase& c) : c_(c) { EXPECT_EQ(t.Open(path, kReadWrite, 0), 0); }
  std::vector<std::uint8_t> Image(const Row& r) {
    std::vector<std::uint8_t> img(static_cast<std::size_t>(t.GetRecordLength()), 0);
    t.InitRecord(img.data());
    Int(r.k)(t, img.data(), 0);
    c_.ascending[r.v].set(t, img.data(), 1);
    Int(r.w)(t, img.data(), 2);
    return img;
  }
  void Insert(const Row& r) {
    auto img = Image(r);
    t.PutRecordImage(img.data());
    t.InsertRecord();
  }
  std::vector<std::int32_t> Walk() { return Column(t, 0); }
  // Locates the row's fields through index x (or by scan when x < 0) and answers the K
  // of the record found, or INT_MIN + 7 when none.
  std::int32_t Locate(const Row& r, const std::vector<int>& fields, int x) {
    auto img = Image(r);
    if (!t.LocateRecord(fields, img.data(), true, false, 0, x)) return INT_MIN + 7;
    return Rec(t).Load().GetInt(0);
  }
  TmtbIFace t{DefaultFileEnv()};

 private:
  const TypeCase& c_;
};

std::vector<std::int32_t> Ks(std::vector<Row> rows, const std::function<bool(const Row&, const Row&)>& less) {
  std::stable_sort(rows.begin(), rows.end(), less);
  std::vector<std::int32_t> out;
  for (const Row& r : rows) out.push_back(r.k);
  return out;
}

}  // namespace

TEST(MiniTableKeys, ExtremesAsPrimaryKey) {
  for (const TypeCase& c : Cases()) {
    for (bool desc : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (desc ? " descending" : " ascending"));
      TempDir dir;
      std::string path = dir.File("p.mti");
      MakeTable(path, c, {{"", {"V"}, ixoPrimary | (desc ? ixoDescending : 0)}, {"ByK", {"K"}, 0}});
      KeyTable kt(path, c);
      std::vector<Row> rows;
      const int n = static_cast<int>(c.ascending.size());
      // Inserted in a shuffled order so that every value meets the others' prefixes.
      std::vector<int> order(n);
      for (int i = 0; i < n; ++i) order[i] = i;
      std::shuffle(order.begin(), order.end(), std::mt19937(7));
      for (int v : order) {
        rows.push_back(Row{100 + v, v, 0});
        kt.Insert(rows.back());
      }
      // Every value again, and the values equal to one of them, are duplicates.
      for (int v = 0; v < n; ++v)
        EXPECT_THROW(kt.Insert(Row{200 + v, v, 1}), EDuplicateKeyError) << "value " << v;
      for (const Setter& dup : c.duplicates) {
        auto img = kt.Image(Row{300, 0, 0});
        dup(kt.t, img.data(), 1);
        kt.t.PutRecordImage(img.data());
        EXPECT_THROW(kt.t.InsertRecord(), EDuplicateKeyError);
      }
      EXPECT_EQ(kt.t.GetRecordCount(), n);
      auto less = [&](const Row& a, const Row& b) { return desc ? a.v > b.v : a.v < b.v; };
      EXPECT_EQ(kt.Walk(), Ks(rows, less));
      for (const Row& r : rows) {
        SCOPED_TRACE("value " + std::to_string(r.v));
        auto img = kt.Image(r);
        std::int32_t rec = -1;
        EXPECT_TRUE(kt.t.Engine().FindKey(0, img.data(), rec));
        EXPECT_EQ(kt.Locate(r, {1}, 0), r.k);
        EXPECT_EQ(kt.Locate(r, {1}, -1), r.k);
        const std::string& text = c.ascending[r.v].rangeText;
        if (!text.empty()) {
          kt.t.SetRange({text}, 0, 0, {text});
          EXPECT_EQ(kt.Walk(), std::vector<std::int32_t>{r.k}) << "range " << text;
          kt.t.CancelRange();
        }
      }
      // Deleting every record, found through the key, in a shuffled order.
      std::shuffle(rows.begin(), rows.end(), std::mt19937(11));
      while (!rows.empty()) {
        ASSERT_EQ(kt.Locate(rows.back(), {1}, 0), rows.back().k);
        kt.t.DeleteRecord();
        rows.pop_back();
        EXPECT_EQ(kt.Walk(), Ks(rows, less));
      }
    }
  }
}

TEST(MiniTableKeys, ExtremesInSecondaryAndCompositeIndexes) {
  for (const TypeCase& c : Cases()) {
    for (bool desc : {false, true}) {
      for (bool primaryDesc : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (desc ? " descending" : " ascending") +
                     (primaryDesc ? ", descending primary" : ""));
        TempDir dir;
        std::string path = dir.File("s.mti");
        const int dflag = desc ? ixoDescending : 0;
        MakeTable(path, c,
                  {{"", {"K"}, ixoPrimary | (primaryDesc ? ixoDescending : 0)},
                   {"ByV", {"V"}, dflag},
                   {"ByVW", {"V", "W"}, dflag}});
        KeyTable kt(path, c);
        std::vector<Row> rows;
        const int n = static_cast<int>(c.ascending.size());
        std::vector<int> order;
        for (int i = 0; i < 2 * n; ++i) order.push_back(i);
        std::shuffle(order.begin(), order.end(), std::mt19937(5));
        for (int i : order) {
          // Each value twice, with W 1 and -1; the K order runs against the W order.
          rows.push_back(Row{1000 - i, i % n, i < n ? 1 : -1});
          kt.Insert(rows.back());
        }
        auto byPrimary = [&](const Row& a, const Row& b) { return primaryDesc ? a.k > b.k : a.k < b.k; };
        auto byV = [&](const Row& a, const Row& b) {
          if (a.v != b.v) return desc ? a.v > b.v : a.v < b.v;
          return byPrimary(a, b);
        };
        auto byVW = [&](const Row& a, const Row& b) {
          if (a.v != b.v) return desc ? a.v > b.v : a.v < b.v;
          if (a.w != b.w) return desc ? a.w > b.w : a.w < b.w;
          return byPrimary(a, b);
        };
        kt.t.SelectIndex(1);
        EXPECT_EQ(kt.Walk(), Ks(rows, byV));
        kt.t.SelectIndex(2);
        EXPECT_EQ(kt.Walk(), Ks(rows, byVW));
        for (const Row& r : rows) {
          SCOPED_TRACE("value " + std::to_string(r.v) + " w " + std::to_string(r.w));
          auto img = kt.Image(r);
          for (int x : {0, 1, 2}) {
            std::int32_t rec = -1;
            EXPECT_TRUE(kt.t.Engine().FindKey(x, img.data(), rec)) << "index " << x;
          }
          // Through the composite index the pair names one record; through the single
          // index the value names the first of its two records in that index.
          kt.t.SelectIndex(0);
          EXPECT_EQ(kt.Locate(r, {1, 2}, 2), r.k);
          EXPECT_EQ(kt.Locate(r, {1, 2}, -1), r.k);
          std::vector<Row> same;
          for (const Row& o : rows)
            if (o.v == r.v) same.push_back(o);
          std::int32_t firstInPrimary = Ks(same, byPrimary).front();
          EXPECT_EQ(kt.Locate(r, {1}, 1), Ks(same, byV).front());
          EXPECT_EQ(kt.Locate(r, {1}, -1), firstInPrimary);
          const std::string& text = c.ascending[r.v].rangeText;
          if (!text.empty()) {
            kt.t.SelectIndex(1);
            kt.t.SetRange({text}, 0, 0, {text});
            EXPECT_EQ(kt.Walk(), Ks(same, byV)) << "range " << text;
            kt.t.SelectIndex(2);
            kt.t.SetRange({text}, 0, 0, {text});
            EXPECT_EQ(kt.Walk(), Ks(same, byVW)) << "partial range " << text;
            kt.t.SelectIndex(0);
          }
        }
        // Changing every value in turn moves the record in both indexes.
        for (Row& r : rows) {
          kt.t.SelectIndex(0);
          ASSERT_EQ(kt.Locate(r, {0}, 0), r.k);
          kt.t.BeginEdit();
          r.v = (r.v + 1) % n;
          auto img = kt.Image(r);
          kt.t.PutRecordImage(img.data());
          kt.t.UpdateRecord();
        }
        kt.t.SelectIndex(1);
        EXPECT_EQ(kt.Walk(), Ks(rows, byV));
        kt.t.SelectIndex(2);
        EXPECT_EQ(kt.Walk(), Ks(rows, byVW));
        // Deleting every record through the composite index.
        kt.t.SelectIndex(0);
        std::shuffle(rows.begin(), rows.end(), std::mt19937(9));
        while (!rows.empty()) {
          ASSERT_EQ(kt.Locate(rows.back(), {1, 2}, 2), rows.back().k);
          kt.t.DeleteRecord();
          rows.pop_back();
          kt.t.SelectIndex(2);
          EXPECT_EQ(kt.Walk(), Ks(rows, byVW));
          kt.t.SelectIndex(0);
        }
      }
    }
  }
}
