#include "data/writeremovals.h"

#include <algorithm>
#include <map>

#include "base/exception.h"
#include "db/dsengine.h"

std::string RecordText(const dsengine::Table& t, const dsengine::Row& row, const std::vector<int>& fields) {
  std::string text;
  auto add = [&](int f) {
    if (row.data[static_cast<std::size_t>(f)] == 0) {
      text += '\0';
      return;
    }
    const dsengine::FieldDesc& d = t.Fields()[static_cast<std::size_t>(f)];
    const std::string_view bytes =
        d.blobIndex >= 0 ? std::string_view(row.blobs[static_cast<std::size_t>(d.blobIndex)])
        : d.varying      ? t.VaryingBytes(row, f)
                         : std::string_view(reinterpret_cast<const char*>(row.data.data() + d.slot),
                                            static_cast<std::size_t>(d.length));
    const auto size = static_cast<std::uint32_t>(bytes.size());
    text += '\1';
    text.append(reinterpret_cast<const char*>(&size), sizeof size);
    text += bytes;
  };
  if (fields.empty()) {
    for (int f = 0; f < t.FieldCount(); ++f) add(f);
  } else {
    for (int f : fields) add(f);
  }
  return text;
}

std::string KeyText(const dsengine::Table& t, const dsengine::Row& row, const std::vector<int>& keyFields) {
  return keyFields.empty() ? std::string() : RecordText(t, row, keyFields);
}

bool LiveRow(const dsengine::Table& t, int id) {
  if (id < 0 || id >= t.RowCount()) return false;
  const dsengine::Row& row = t.RowAt(id);
  return !row.purged && row.status != dsengine::usDeleted;
}

const TWriteRemovals::TTable* TWriteRemovals::Find(const std::string& table) const {
  for (const TTable& t : tables_)
    if (t.Name == table) return &t;
  return nullptr;
}

void TWriteRemovals::Touch(const std::string& table, dsengine::Table& rows, const std::vector<std::string>& keyFields) {
  if (Touched(table)) return;
  TTable t;
  t.Name = table;
  t.Rows = rows.shared_from_this();
  t.KeyFields = FieldNumbersOf(rows, keyFields);
  t.Stored.reserve(rows.DefaultOrder().size());
  for (int id : rows.DefaultOrder()) t.Stored.push_back({id, KeyText(rows, rows.RowAt(id), t.KeyFields)});
  // The table adds every new row after those it has.
  t.FirstAppended = rows.RowCount();
  t.SavePoint = rows.SavePoint();
  tables_.push_back(std::move(t));
}

std::vector<TRemovedRecord> TWriteRemovals::Removed() const {
  std::vector<TRemovedRecord> removed;
  for (const TTable& t : tables_) {
    const dsengine::Table& rows = *t.Rows;
    // Per key of a stored row that is deleted: how many stored rows of it are deleted, and
    // how many rows appended within the write hold it now. A row edited onto the key does
    // not count: it is another record.
    struct TCount {
      int deleted = 0, appended = 0;
    };
    std::map<std::string, TCount> counts;
    for (const TStoredRow& s : t.Stored)
      if (!LiveRow(rows, s.Id)) ++counts[s.Key].deleted;
    if (counts.empty()) continue;
    for (int id : rows.DefaultOrder())
      if (id >= t.FirstAppended)
        if (auto it = counts.find(KeyText(rows, rows.RowAt(id), t.KeyFields)); it != counts.end()) ++it->second.appended;
    // Of the deleted stored rows of a key, as many are removed as there are more of them
    // than rows appended under it.
    std::map<std::string, int> left;
    for (const auto& [key, c] : counts) left[key] = std::max(0, c.deleted - c.appended);
    for (const TStoredRow& s : t.Stored) {
      if (LiveRow(rows, s.Id)) continue;
      int& n = left[s.Key];
      if (n <= 0) continue;
      --n;
      TRemovedRecord r;
      r.Table = t.Name;
      for (int f : t.KeyFields) r.Key.push_back(rows.GetExactValue(rows.RowAt(s.Id), f));
      removed.push_back(std::move(r));
    }
  }
  return removed;
}

bool TWriteRemovals::Appended(const std::string& table, int row) const {
  const TTable* t = Find(table);
  return t && row >= t->FirstAppended;
}

bool TWriteRemovals::AppendedHolds(const std::string& table, const std::vector<std::string>& fields,
                                   const std::vector<Variant>& values) const {
  const TTable* t = Find(table);
  if (!t || fields.size() != values.size()) return false;
  const dsengine::Table& rows = *t->Rows;
  const std::vector<int> numbers = FieldNumbersOf(rows, fields);
  if (numbers.size() != fields.size()) return false;
  // The appended rows' values of the fields are read once for every question asked
  // between two changes of the table: a commit asks of every master deleted.
  std::string which;
  for (int n : numbers) which += std::to_string(n) + ";";
  TTable::THeld& held = t->Held[which];
  if (!held.Known || held.Version != rows.Version()) {
    held.Values.clear();
    for (int id : rows.DefaultOrder())
      if (id >= t->FirstAppended) held.Values.insert(KeyText(rows, rows.RowAt(id), numbers));
    held.Version = rows.Version();
    held.Known = true;
  }
  if (held.Values.empty()) return false;
  // The values as a row of the table would hold them; values no row can hold are held by
  // none.
  std::string asked;
  try {
    dsengine::Row row = rows.BlankRow();
    for (std::size_t i = 0; i < numbers.size(); ++i) rows.SetValue(row, numbers[i], values[i]);
    asked = KeyText(rows, row, numbers);
  } catch (const Exception&) {
    return false;
  }
  return held.Values.count(asked) > 0;
}

std::vector<int> TWriteRemovals::KeyFields(const std::string& table) const {
  const TTable* t = Find(table);
  return t ? t->KeyFields : std::vector<int>{};
}

std::vector<TRecordChange> TWriteRemovals::Changes(const std::string& table) const {
  std::vector<TRecordChange> changes;
  const TTable* t = Find(table);
  if (!t) return changes;
  const dsengine::Table& rows = *t->Rows;
  // A stored row's image before the write is the one its first logged change since the
  // write's first change of the table keeps; a row not changed since is as it was.
  std::unordered_map<int, const dsengine::Row*> before;
  int seen = 0;
  for (const dsengine::Table::Change& c : rows.Log()) {
    seen += c.kind == dsengine::Table::Change::Insert ? c.count : 1;
    if (seen <= t->SavePoint || c.kind == dsengine::Table::Change::Insert || c.row >= t->FirstAppended) continue;
    before.emplace(c.row, c.before.get());
  }
  auto original = [&](int id) -> const dsengine::Row& {
    auto it = before.find(id);
    return it != before.end() ? *it->second : rows.RowAt(id);
  };
  // The records before and now, grouped by key (one group for a table without key fields).
  struct TGroup {
    std::vector<int> was, is;
  };
  std::unordered_map<std::string, TGroup> groups;
  for (const TStoredRow& s : t->Stored) groups[s.Key].was.push_back(s.Id);
  for (int id : rows.DefaultOrder()) groups[KeyText(rows, rows.RowAt(id), t->KeyFields)].is.push_back(id);
  std::unordered_map<int, int> nowOf;  // stored row -> the row that holds its record now
  std::unordered_set<int> paired;      // rows now that hold a stored record
  auto pair = [&](int was, int is) {
    nowOf[was] = is;
    paired.insert(is);
  };
  for (auto& [key, g] : groups) {
    if (g.was.empty() || g.is.empty()) continue;
    if (!t->KeyFields.empty() && g.was.size() == 1 && g.is.size() == 1) {
      pair(g.was[0], g.is[0]);
      continue;
    }
    // A stored row still there holds its record; of the others, rows with equal values
    // cancel out.
    const std::unordered_set<int> is(g.is.begin(), g.is.end());
    std::unordered_map<std::string, std::vector<int>> unpairedNow;
    for (int id : g.was)
      if (is.count(id)) pair(id, id);
    for (int id : g.is)
      if (!paired.count(id)) unpairedNow[RecordText(rows, rows.RowAt(id))].push_back(id);
    for (int id : g.was) {
      if (nowOf.count(id)) continue;
      auto it = unpairedNow.find(RecordText(rows, original(id)));
      if (it == unpairedNow.end() || it->second.empty()) continue;
      pair(id, it->second.back());
      it->second.pop_back();
    }
  }
  for (const TStoredRow& s : t->Stored) {
    const dsengine::Row& was = original(s.Id);
    auto now = nowOf.find(s.Id);
    if (now == nowOf.end()) {
      changes.push_back({TRecordChange::Removed, &was, nullptr, {}});
      continue;
    }
    // A row the write has not changed holds its record as it was.
    if (now->second == s.Id && !before.count(s.Id)) continue;
    const dsengine::Row& is = rows.RowAt(now->second);
    std::vector<int> fields;
    for (int f = 0; f < rows.FieldCount(); ++f)
      if (RecordText(rows, was, {f}) != RecordText(rows, is, {f})) fields.push_back(f);
    if (!fields.empty()) changes.push_back({TRecordChange::Changed, &was, &is, std::move(fields)});
  }
  for (int id : rows.DefaultOrder())
    if (!paired.count(id)) changes.push_back({TRecordChange::Added, nullptr, &rows.RowAt(id), {}});
  return changes;
}

std::vector<int> FieldNumbersOf(const dsengine::Table& t, const std::vector<std::string>& names) {
  std::vector<int> numbers;
  for (const std::string& name : names) {
    const int n = t.FieldNumber(name);
    if (n < 0) return {};
    numbers.push_back(n);
  }
  return numbers;
}
