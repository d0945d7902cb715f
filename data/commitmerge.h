#pragma once
// A commit of the local supplier over a user table that another program wrote since this
// one read it (two program folders may share the person's tables): the commit applies its
// own net changes of the table (TWriteRemovals::Changes) to the table as stored, record by
// record, and the rows this supplier holds in memory are then brought up to what it
// writes, so that every open dataset of the table shows it.
//
//  - A record the commit removed is deleted from the stored table while it still holds
//    the values read; one gone already is left (and is no removal of the commit's); one
//    another program changed since is a conflict.
//  - A record the commit changed takes the fields the commit changed, field by field: a
//    field another program changed and the commit did not keeps the other's value; a
//    field both changed to different values is a conflict, and so is a record removed
//    since.
//  - A record the commit added is stored unless a record of its key was stored since: a
//    conflict, unless that one holds the same values (nothing to add).
// Records are told by their key fields; a table without key fields tells them by all their
// values.
//
// Threads: main thread only, as its supplier.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/writeremovals.h"

namespace dsengine {
class Table;
struct Row;
}  // namespace dsengine

// What a file held when it was read or written (its length and a 64-bit hash of its
// bytes): another content of the file has another digest, but for a chance of one in
// 2^64.
struct TFileDigest {
  std::uint64_t Size = 0;
  std::uint64_t Hash = 0;
  bool operator==(const TFileDigest&) const = default;
};
TFileDigest DigestOf(std::string_view bytes);

// Whether the two tables have the same fields (names, types and sizes) in the same order:
// a row of one is a row of the other.
bool SameFields(const dsengine::Table& a, const dsengine::Table& b);


// A record of the commit that another program changed or removed since it was read, or
// whose key another program stored since (Stored).
struct TMergeConflict {
  enum TKind { Removed, Changed, Stored };
  TKind Kind = Changed;
  // The record of the commit's table: as read (Removed, Changed), as added (Stored).
  const dsengine::Row* Record = nullptr;
};

struct TMergeOutcome {
  std::vector<TMergeConflict> Conflicts;
  // The records (as read, rows of the commit's table) that the merge removed from the
  // stored table.
  std::vector<const dsengine::Row*> Removed;
};

// Applies changes, made on rows (a table with the same fields as stored), to stored
// through the engine, keyFields being the table's key fields (none: records are told by
// their values). Whatever the conflicts, stored keeps the changes that met none (the
// caller writes it only when there are none).
TMergeOutcome ApplyChanges(const dsengine::Table& rows, const std::vector<TRecordChange>& changes,
                           const std::vector<int>& keyFields, dsengine::Table& stored);

// Brings rows (a table with the same fields as stored) up to stored through the engine:
// its records that stored lacks are deleted, those whose values differ take stored's, and
// stored's records it lacks are inserted at their places, whatever the table's read-only
// flag. The changes go into the change log; the caller tells the table's other views.
// True when a row changed.
bool TakeRowsOf(dsengine::Table& rows, const dsengine::Table& stored, const std::vector<int>& keyFields);
