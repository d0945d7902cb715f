#include "data/commitmerge.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "base/format.h"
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
  return copy;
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


TMergeOutcome ApplyChanges(const dsengine::Table& rows, const std::vector<TRecordChange>& changes,
                           const std::vector<int>& keyFields, dsengine::Table& stored) {
  TMergeOutcome out;
  TWritable writable(stored);
  const bool keyed = !keyFields.empty();
  std::unordered_map<std::string, std::vector<int>> byKey = RowsByKey(stored, keyFields);
  std::unordered_map<std::string, std::vector<int>> byValues;
  for (int id : stored.DefaultOrder()) byValues[RecordText(stored, stored.RowAt(id))].push_back(id);
  // The stored rows a change of the commit has met: each is met by one change.
  std::unordered_set<int> met;
  auto unmet = [&](const std::string& key) {
    std::vector<int> ids;
    if (auto it = byKey.find(key); it != byKey.end())
      for (int id : it->second)
        if (!met.count(id) && LiveRow(stored, id)) ids.push_back(id);
    return ids;
  };
  // An unmet stored row that holds these values (its key among them); -1 when none does.
  auto holding = [&](const std::string& values) {
    if (auto it = byValues.find(values); it != byValues.end())
      for (int id : it->second)
        if (!met.count(id) && LiveRow(stored, id)) return id;
    return -1;
  };
  auto conflict = [&](TMergeConflict::TKind kind, const dsengine::Row* record) { out.Conflicts.push_back({kind, record}); };
  // Removals first, then changes, then additions: a key freed is free for what follows.
  for (const TRecordChange& c : changes) {
    if (c.Kind != TRecordChange::Removed) continue;
    const std::string key = KeyText(rows, *c.Before, keyFields);
    const int id = holding(RecordText(rows, *c.Before));
    if (id >= 0) {
      met.insert(id);
      stored.DeleteRow(id);
      out.Removed.push_back(c.Before);
    } else if (keyed && !unmet(key).empty()) {
      conflict(TMergeConflict::Changed, c.Before);
    }
  }
  for (const TRecordChange& c : changes) {
    if (c.Kind != TRecordChange::Changed) continue;
    // A record of a key stored once is that one, whatever its values; else the one that
    // holds the values read.
    const std::vector<int> candidates = keyed ? unmet(KeyText(rows, *c.Before, keyFields)) : std::vector<int>{};
    const int id = candidates.size() == 1 ? candidates[0] : holding(RecordText(rows, *c.Before));
    if (id < 0) {
      conflict(keyed && candidates.empty() ? TMergeConflict::Removed : TMergeConflict::Changed, c.Before);
      continue;
    }
    met.insert(id);
    // Field by field: what the commit changed goes over the stored value it was read as.
    const dsengine::Row& is = stored.RowAt(id);
    std::vector<int> take;
    bool clash = false;
    for (int f : c.Fields) {
      const std::string now = RecordText(rows, *c.Now, {f}), value = RecordText(stored, is, {f});
      if (value == now) continue;
      if (value != RecordText(rows, *c.Before, {f})) {
        clash = true;
        break;
      }
      take.push_back(f);
    }
    if (clash) {
      conflict(TMergeConflict::Changed, c.Before);
      continue;
    }
    if (take.empty()) continue;
    std::vector<std::uint8_t> image(static_cast<std::size_t>(stored.RecordSize())),
        from(static_cast<std::size_t>(stored.RecordSize()));
    stored.ExpandRow(is, image.data());
    rows.ExpandRow(*c.Now, from.data());
    dsengine::Row merged;
    merged.blobs = is.blobs;
    for (int f : take) {
      const dsengine::FieldDesc& d = stored.Fields()[static_cast<std::size_t>(f)];
      image[static_cast<std::size_t>(f)] = from[static_cast<std::size_t>(f)];
      std::memcpy(image.data() + d.offset, from.data() + d.offset, static_cast<std::size_t>(d.length));
      if (d.blobIndex >= 0)
        merged.blobs[static_cast<std::size_t>(d.blobIndex)] = c.Now->blobs[static_cast<std::size_t>(d.blobIndex)];
    }
    const std::vector<std::uint8_t> packed = stored.PackImage(image.data());
    merged.data = dsengine::RowData(packed.begin(), packed.end());
    try {
      stored.ModifyRow(id, std::move(merged));
    } catch (const dsengine::EDSError&) {
      conflict(TMergeConflict::Changed, c.Before);  // a unique index of the table refuses it
    }
  }
  for (const TRecordChange& c : changes) {
    if (c.Kind != TRecordChange::Added) continue;
    if (keyed) {
      const std::string key = KeyText(rows, *c.Now, keyFields);
      const std::vector<int> there = unmet(key);
      if (!there.empty()) {
        const int same = holding(RecordText(rows, *c.Now));
        if (same >= 0)
          met.insert(same);
        else
          conflict(TMergeConflict::Stored, c.Now);
        continue;
      }
    }
    try {
      met.insert(stored.InsertRow(CopyOf(*c.Now), -1));
    } catch (const dsengine::EDSError&) {
      conflict(TMergeConflict::Stored, c.Now);  // a unique index of the table refuses it
    }
  }
  return out;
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
      if (RecordText(rows, rows.RowAt(ids[0])) != RecordText(stored, stored.RowAt(other->second[0])))
        changed.push_back({ids[0], other->second[0]});
      continue;
    }
    // Rows with equal values are the same record; the others go or come.
    std::unordered_map<std::string, std::vector<int>> left;
    for (int id : other->second) left[RecordText(stored, stored.RowAt(id))].push_back(id);
    for (int id : ids) {
      auto it = left.find(RecordText(rows, rows.RowAt(id)));
      if (it == left.end() || it->second.empty()) {
        removed.push_back(id);
        continue;
      }
      mineOf[it->second.back()] = id;
      it->second.pop_back();
    }
  }
  for (int id : removed) rows.DeleteRow(id);
  for (const auto& [id, from] : changed) rows.ModifyRow(id, CopyOf(stored.RowAt(from)));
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
