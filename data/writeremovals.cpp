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
  if (Find(table)) return;
  TTable t;
  t.Name = table;
  t.Rows = rows.shared_from_this();
  t.KeyFields = FieldNumbersOf(rows, keyFields);
  t.Stored.reserve(rows.DefaultOrder().size());
  for (int id : rows.DefaultOrder()) t.Stored.push_back({id, KeyText(rows, rows.RowAt(id), t.KeyFields)});
  // The table adds every new row after those it has.
  t.FirstAppended = rows.RowCount();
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

std::vector<int> FieldNumbersOf(const dsengine::Table& t, const std::vector<std::string>& names) {
  std::vector<int> numbers;
  for (const std::string& name : names) {
    const int n = t.FieldNumber(name);
    if (n < 0) return {};
    numbers.push_back(n);
  }
  return numbers;
}
