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
// transaction commits, the stored records not written again are judged as deletes: the
// first one the user may not delete refuses the commit, naming its table. (What the log
// says of the deletes is the supplier's, for every user: TBaseSupplyer::NoteDeleted.)
//
// Threads: main thread only, as its supplier.
#include <string>
#include <utility>
#include <vector>

#include "base/variant.h"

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
  // The stored records deleted and not written again, in the order they were deleted:
  // raises EKXError for the first that the user may not delete (no delete right on its
  // table, or his edit conditions did not hold on it), naming its table.
  void JudgeDeletes() const;

 private:
  std::vector<TRecord> records_;
};
