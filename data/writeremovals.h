#pragma once
// What the outermost write of a supplier removes from the stored user tables: the one
// record that the rights of the check's rebuild (data/rebuildrights.h), the log of deletes
// and the cascades of the local supplier read.
//
// Before the first change of a table within the write, its rows are the stored ones: the
// record keeps the place of each row and the values of its key fields; a row placed after
// them was appended within the write. Asked at any time, it compares them with the rows
// the table holds then:
//  - a stored record is removed when its row is deleted and no row appended within the
//    write holds its key. A record deleted and appended again under its key was edited
//    (the check's rebuild of a person); a record whose key was changed in place, and one
//    changed away and back, is still there; a record appended and deleted within the
//    write was never stored. A stored row moved onto the key of a deleted one by an edit
//    in place does not keep that record: it is removed. Of several deleted stored records
//    of one key, as many are removed as there are more of them than rows appended under
//    that key; a table without key fields so removes as many of its deleted stored
//    records as it got fewer rows appended;
//  - whether a row appended within the write holds given values of given fields: a
//    master deleted whose key no such row holds takes its referring rows along.
// It sees every row of the table, whatever a user's browse condition hides from him.
//
// Threads: main thread only, as its supplier.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/variant.h"

namespace dsengine {
class Table;
struct Row;
}

// The values of the fields (numbers; all of them when none are given) as the row holds
// them, as text that tells apart every two rows whose values differ: for each field its
// null flag, its length and its bytes (a blob's too). Rows of two tables with the same
// fields compare so as well.
std::string RecordText(const dsengine::Table& t, const dsengine::Row& row, const std::vector<int>& fields = {});
// The key fields' values of a row as RecordText gives them; every row of a table without
// key fields (none given) has the same.
std::string KeyText(const dsengine::Table& t, const dsengine::Row& row, const std::vector<int>& keyFields);
// Whether the row (its id) is one of the table's records: not deleted, not purged.
bool LiveRow(const dsengine::Table& t, int id);

// A stored record of a user table that the write removed.
struct TRemovedRecord {
  std::string Table;
  // The values of its key fields as the record held them when it was deleted (the stored
  // ones, unless the write changed them first); empty for a table without key fields.
  std::vector<Variant> Key;
};

class TWriteRemovals {
 public:
  // Forgets every table: the write has ended.
  void Clear() { tables_.clear(); }
  // Before the first change of the table within the write: rows holds its stored rows,
  // and every row it adds later is one appended within the write. keyFields: the table's
  // key fields (none known: the table has none).
  void Touch(const std::string& table, dsengine::Table& rows, const std::vector<std::string>& keyFields);
  // The stored records removed so far, table by table in the order first changed, each
  // table's in its stored order.
  std::vector<TRemovedRecord> Removed() const;
  // Whether a row appended within the write, and held by the table now, has these values
  // in these fields; false for a table the write has not changed.
  bool AppendedHolds(const std::string& table, const std::vector<std::string>& fields,
                     const std::vector<Variant>& values) const;
  // Whether the row (its place in the table) was appended within the write; false for a
  // table the write has not changed.
  bool Appended(const std::string& table, int row) const;

 private:
  struct TStoredRow {
    int Id;           // the row's place in the table
    std::string Key;  // its key fields' values, as KeyText gives them
  };
  struct TTable {
    std::string Name;
    std::shared_ptr<dsengine::Table> Rows;
    std::vector<int> KeyFields;  // field numbers
    std::vector<TStoredRow> Stored;
    int FirstAppended = 0;  // the place of the first row appended within the write
    // The values the appended rows held of some fields, as of a version of the table
    // (AppendedHolds).
    struct THeld {
      bool Known = false;
      std::uint64_t Version = 0;
      std::unordered_set<std::string> Values;
    };
    mutable std::unordered_map<std::string, THeld> Held;  // by the fields' numbers
  };
  const TTable* Find(const std::string& table) const;
  std::vector<TTable> tables_;
};

// The numbers of the fields named; empty when one of them is not a field of the table.
std::vector<int> FieldNumbersOf(const dsengine::Table& t, const std::vector<std::string>& names);
