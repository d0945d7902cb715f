#include "data/storedrows.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/format.h"
#include "data/writeremovals.h"
#include "db/dsengine.h"

namespace {

std::uint64_t Mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

// A copy of a row of another table with the same fields, its bytes on the heap.
dsengine::Row CopyOf(const dsengine::Row& row) {
  dsengine::Row copy;
  copy.data = dsengine::RowData(row.data.begin(), row.data.end());
  copy.blobs = row.blobs;
  copy.tag = row.tag;
  return copy;
}

// A record's values and its identity, as text that tells apart two rows differing in either.
std::string ValuesAndTag(const dsengine::Table& t, const dsengine::Row& row) {
  std::string text = RecordText(t, row);
  for (int b = 0; b < 8; ++b) text += static_cast<char>((row.tag >> (8 * b)) & 0xFF);
  return text;
}

// The live rows of a table by their key text, in the table's order.
std::unordered_map<std::string, std::vector<int>> RowsByKey(const dsengine::Table& t, const std::vector<int>& keyFields) {
  std::unordered_map<std::string, std::vector<int>> rows;
  for (int id : t.DefaultOrder()) rows[KeyText(t, t.RowAt(id), keyFields)].push_back(id);
  return rows;
}

// The table while a merge writes it: its read-only flag lifted.
class TWritable {
 public:
  explicit TWritable(dsengine::Table& t) : t_(t), readOnly_(t.ReadOnly()) { t.SetReadOnly(false); }
  ~TWritable() { t_.SetReadOnly(readOnly_); }
  TWritable(const TWritable&) = delete;
  TWritable& operator=(const TWritable&) = delete;

 private:
  dsengine::Table& t_;
  bool readOnly_;
};

}  // namespace

TFileDigest DigestOf(std::string_view bytes) {
  // Sixteen bytes at a time, eight in each of two lanes mixed at the end.
  std::uint64_t a = 0x9e3779b97f4a7c15ULL ^ bytes.size(), b = 0x6a09e667f3bcc909ULL;
  std::size_t i = 0;
  for (; i + 16 <= bytes.size(); i += 16) {
    std::uint64_t x, y;
    std::memcpy(&x, bytes.data() + i, 8);
    std::memcpy(&y, bytes.data() + i + 8, 8);
    a = (a ^ x) * 0x9fb21c651e98df25ULL;
    a ^= a >> 29;
    b = (b ^ y) * 0xc2b2ae3d27d4eb4fULL;
    b ^= b >> 31;
  }
  // The last bytes, fewer than sixteen, padded with zeros (the length tells them apart).
  const std::size_t rest = bytes.size() - i;
  std::uint64_t x = 0, y = 0;
  if (rest > 0) std::memcpy(&x, bytes.data() + i, std::min<std::size_t>(8, rest));
  if (rest > 8) std::memcpy(&y, bytes.data() + i + 8, rest - 8);
  a = (a ^ x) * 0x9fb21c651e98df25ULL;
  b = (b ^ y) * 0xc2b2ae3d27d4eb4fULL;
  return {bytes.size(), Mix(a) ^ (Mix(b) * 0x165667b19e3779f9ULL)};
}

bool SameFields(const dsengine::Table& a, const dsengine::Table& b) {
  if (a.FieldCount() != b.FieldCount()) return false;
  for (int i = 0; i < a.FieldCount(); ++i) {
    const dsengine::FieldDesc& x = a.Fields()[static_cast<std::size_t>(i)];
    const dsengine::FieldDesc& y = b.Fields()[static_cast<std::size_t>(i)];
    if (!SameText(x.name, y.name) || x.type != y.type || x.size != y.size || x.precision != y.precision) return false;
  }
  return true;
}


bool TakeRowsOf(dsengine::Table& rows, const dsengine::Table& stored, const std::vector<int>& keyFields) {
  TWritable writable(rows);
  const bool keyed = !keyFields.empty();
  const auto mine = RowsByKey(rows, keyFields);
  const auto theirs = RowsByKey(stored, keyFields);
  std::unordered_map<int, int> mineOf;  // stored row -> the row of rows that holds its record
  std::vector<int> removed;
  std::vector<std::pair<int, int>> changed;  // row of rows, stored row
  for (const auto& [key, ids] : mine) {
    auto other = theirs.find(key);
    if (other == theirs.end()) {
      removed.insert(removed.end(), ids.begin(), ids.end());
      continue;
    }
    if (keyed && ids.size() == 1 && other->second.size() == 1) {
      mineOf[other->second[0]] = ids[0];
      if (ValuesAndTag(rows, rows.RowAt(ids[0])) != ValuesAndTag(stored, stored.RowAt(other->second[0])))
        changed.push_back({ids[0], other->second[0]});
      continue;
    }
    // Rows with equal values are the same record; the others go or come.
    std::unordered_map<std::string, std::vector<int>> left;
    for (int id : other->second) left[ValuesAndTag(stored, stored.RowAt(id))].push_back(id);
    for (int id : ids) {
      auto it = left.find(ValuesAndTag(rows, rows.RowAt(id)));
      if (it == left.end() || it->second.empty()) {
        removed.push_back(id);
        continue;
      }
      mineOf[it->second.back()] = id;
      it->second.pop_back();
    }
  }
  for (int id : removed) rows.DeleteRow(id);
  for (const auto& [id, from] : changed) {
    rows.ModifyRow(id, CopyOf(stored.RowAt(from)));
    rows.SetRowTag(id, stored.RowAt(from).tag);
  }
  // Each record inserted goes before the one that follows it in the stored order.
  bool inserted = false;
  int next = -1;
  const std::vector<int>& order = stored.DefaultOrder();
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    auto held = mineOf.find(*it);
    if (held != mineOf.end()) {
      next = held->second;
      continue;
    }
    next = rows.InsertRow(CopyOf(stored.RowAt(*it)), next);
    inserted = true;
  }
  return inserted || !removed.empty() || !changed.empty();
}

void SettleIdentities(dsengine::Table& rows, const std::string& tableName) {
  std::unordered_map<std::uint64_t, int> uses;
  for (int id : rows.DefaultOrder())
    if (LiveRow(rows, id) && rows.RowAt(id).tag != 0) ++uses[rows.RowAt(id).tag];
  const std::string name = UpperCase(tableName) + '\0';
  std::unordered_map<std::string, int> seen;  // records of equal values met so far
  for (int id : rows.DefaultOrder()) {
    if (!LiveRow(rows, id)) continue;
    const std::uint64_t own = rows.RowAt(id).tag;
    if (own != 0 && uses[own] == 1) continue;
    std::string text = name + RecordText(rows, rows.RowAt(id));
    const int before = seen[text]++;
    if (before > 0) text += '\0' + std::to_string(before);
    std::uint64_t tag = DigestOf(text).Hash;
    // Never one a record of the table has as its own.
    while (tag == 0 || uses.count(tag) != 0) tag = Mix(tag + 0x9e3779b97f4a7c15ULL);
    rows.SetRowTag(id, tag);
  }
}

void GiveIdentities(dsengine::Table& rows, const std::function<std::uint64_t()>& next) {
  std::unordered_set<std::uint64_t> given;
  for (int id : rows.DefaultOrder()) {
    if (!LiveRow(rows, id)) continue;
    std::uint64_t tag = rows.RowAt(id).tag;
    while (tag == 0 || given.count(tag) != 0) tag = next();
    if (tag != rows.RowAt(id).tag) rows.SetRowTag(id, tag);
    given.insert(tag);
  }
}
