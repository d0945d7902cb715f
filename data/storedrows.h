#pragma once
// The rows of a user table as its file stores them, beside the rows a supplier holds in
// memory: what a file held when it was read or written (its digest), whether two tables
// have the same fields, and the rows held brought up to the stored ones.
//
// Threads: main thread only, as its supplier.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace dsengine {
class Table;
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

// Brings rows (a table with the same fields as stored) up to stored through the engine:
// its records that stored lacks are deleted, those whose values or identity differ take
// stored's, and stored's records it lacks are inserted at their places, whatever the
// table's read-only flag. Records are told by their key fields (keyFields; none: by all
// their values) and their identities (dsengine::Row::tag). The changes go into the change
// log; the caller tells the table's other views. True when a row changed.
bool TakeRowsOf(dsengine::Table& rows, const dsengine::Table& stored, const std::vector<int>& keyFields);

// Gives every live record of a user table's rows that has no identity of its own one that
// follows from the table's name and the record's values as stored: every program reading
// the same file gives the same record the same identity, and a record stored since under
// the same key, with other values, another. Records that share an identity (a damaged
// file) are taken as having none. Rows of equal values are told apart by their order.
void SettleIdentities(dsengine::Table& rows, const std::string& tableName);

// Gives every live record that has no identity, or repeats the identity of a record before
// it, a new one from next (which never gives 0): a table is never written with two records
// of one identity.
void GiveIdentities(dsengine::Table& rows, const std::function<std::uint64_t()>& next);
