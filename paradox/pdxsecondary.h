#pragma once
// Secondary indexes of a keyed table. TXnn keeps one index data file ".Xnn" (a keyed file
// whose records hold the indexed fields of every table record, then that record's primary
// key, then a zero block number) with its own B-tree ".Ynn". The table hands every record
// change to each of its secondary indexes, so they always list every record once. An index
// sees its table through the table's parts' interface (pdxtableparts.h).

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "paradox/pdxindex.h"
#include "paradox/pdxtableparts.h"

class TXnn : public TPXIndex {
 public:
  explicit TXnn(IPDXTableHost& table);
  ~TXnn() override;

  PDXResult Open() override;
  void Close() override;
  void Flush() override;
  void ReadExtHeader() override;
  void WriteExtHeader() override;
  void ReadFieldInfo() override;
  void ReadSortOrder() override;
  void SetTableName() override { TableName = IndexName; }
  int KeyDirection() override { return keyDirection_; }

  // The entry of a table record: its index fields (case-folded for a case-insensitive
  // index), then its primary key, then a zero block number; record size bytes.
  void BuildKey(const std::uint8_t* tableRecord, std::uint8_t* key);
  // Entry maintenance with table records. Inserting gives 8 when a unique index already
  // holds the whole key; deleting gives 6 when the record has no entry.
  PDXResult InsertRecord(const std::uint8_t* tableRecord) override;
  PDXResult AppendRecord(const std::uint8_t* tableRecord) override { return InsertRecord(tableRecord); }
  PDXResult DeleteRecord() override;
  PDXResult DeleteRecordOf(const std::uint8_t* tableRecord);
  // Moves the entry of oldRecord to newRecord's key; without force nothing happens when the
  // index fields did not change. Any failure gives 16.
  PDXResult UpdateEntry(const std::uint8_t* oldRecord, const std::uint8_t* newRecord, bool force);
  // True when newRecord may be written as far as this index is concerned: the index is
  // not unique, or oldRecord (may be null) has the same index fields, or no entry has
  // newRecord's index-field values.
  bool CheckUnique(const std::uint8_t* oldRecord, const std::uint8_t* newRecord);
  // Puts the cursor on the first entry equal to key over length bytes (0: the whole key);
  // false when there is none.
  bool FindEntry(const std::uint8_t* key, int length);
  // Puts the cursor on the first entry at or above key (above it when upper) over length
  // bytes; false when there is none.
  bool SeekBound(const std::uint8_t* key, int length, bool upper);
  // Puts the cursor on the entry at position (1-based, in key order); false when there
  // is no such entry.
  bool GotoEntry(std::uint32_t position);
  // Compares the first length bytes of an entry with a key as the index orders them.
  int CompareEntry(const std::uint8_t* entry, const std::uint8_t* key, int length) { return Compare(entry, key, length); }

  TPXYnn* Ynn() { return ynn_.get(); }
  IPdxJournalReader* JournalReader() override;
  bool Unique() const { return unique_; }
  bool CaseInsensitive() const { return caseInsensitive_; }
  int IndexFieldCount() const { return indexFieldCount_; }
  int SecondaryKeyLength() const { return secondaryKeyLength_; }
  // Table field numbers of the index fields, in key order.
  const std::vector<int>& TableFields() const { return tableFields_; }
  std::string IndexName;
  // Every entry in file order (the block chain), for checks and tests.
  std::vector<std::string> Entries();

 private:
  int Compare(const std::uint8_t* a, const std::uint8_t* b, int length);
  // The slot (0-based) of the first entry of the current block at or above key (above it
  // when upper).
  int BoundInBlock(const std::uint8_t* key, int length, bool upper);
  // The block whose entries cover key, through the B-tree or, without one, the chain;
  // false when key lies below every entry (the block is then the first, 0 when empty).
  bool CoveringBlock(const std::uint8_t* key, int length, int& block, std::uint32_t& before);
  PDXResult InsertKey(const std::vector<std::uint8_t>& key);
  PDXResult DeleteKey(const std::vector<std::uint8_t>& key);
  // Deletes the current entry; the caller holds the header lock once.
  PDXResult DeleteHere();

  IPDXTableHost* host_;
  TPXBase* table_;  // the host's data file
  std::unique_ptr<TPXYnn> ynn_;
  std::uint8_t ext_[32] = {};
  std::string sortOrderName_;
  bool caseInsensitive_ = false;
  bool unique_ = false;
  bool allDescending_ = true;
  int keyDirection_ = 1;
  int indexFieldCount_ = 0;
  int secondaryKeyLength_ = 0;
  std::vector<int> tableFields_;
};
