#pragma once
// The ordinary user's rights on a write that rebuilds stored records: the check of the
// form empties every table of the person and appends every record again from the form.
// Judged one record at a time, that write would be a delete of every stored record and an
// append of every one; judged by its effect, a stored record written again under its key
// is an edit of it (or no change at all, when every value is the same), a record under a
// new key is an append, and only a stored record that is not written again is a delete.
//
// While a transaction is judged so (TBaseSupplyer::JudgeRightsByEffect), the guards of the
// tables (data/dictrights.h) note here every stored record deleted, with what the user's
// rights said of it then, and take each record appended against those notes. When the
// transaction commits, the stored records it removed are judged as deletes, as the
// supplier's record of the write tells them (data/writeremovals.h: on the stored rows,
// whatever the user's browse condition hides): the first one the user may not delete
// refuses the commit, naming its table.
//
// Threads: main thread only, as its supplier.
#include <string>
#include <utility>
#include <vector>

#include "base/variant.h"
#include "data/writeremovals.h"

class TRebuildRights {
 public:
  // A stored record deleted within the transaction.
  struct TRecord {
    std::string Table;                                    // the table's name
    std::string Title;                                    // its title, for messages and the log
    std::vector<Variant> Key;                             // its key fields' values
    std::vector<std::pair<std::string, Variant>> Values;  // every data field, by name
    bool DeleteRight = false;                             // the user may delete records of the table
    bool EditAllowed = false;                             // his edit conditions held on the record
    bool WrittenAgain = false;
  };

  void NoteDeleted(TRecord record);
  // The record of the table stored under that key, deleted and not yet written again (a
  // table without key fields: the first such record of it); -1 when the key is a new one.
  int FindDeleted(const std::string& table, const std::vector<Variant>& key) const;
  const TRecord& Record(int index) const { return records_.at(static_cast<std::size_t>(index)); }
  // Once its record is posted: the stored record is written again.
  void NoteWrittenAgain(int index) { records_.at(static_cast<std::size_t>(index)).WrittenAgain = true; }
  // The records noted that the write removed (each removed record takes the first note
  // of its table and key), in the order they were deleted: raises EKXError for the first
  // that the user may not delete (no delete right on its table, or his edit conditions
  // did not hold on it), naming its table. A record removed that no guard noted (a
  // dataset not opened through the dictionary) is not judged.
  void JudgeDeletes(const std::vector<TRemovedRecord>& removed) const;

 private:
  std::vector<TRecord> records_;
};
