#pragma once
// A table as a family of files sharing one base name in one directory: the data file
// ".DB", the primary index ".PX", secondary index pairs ".Xnn"/".Ynn", the blob file ".MB"
// and the validity file ".VAL". TPXTable opens and closes the family as one object,
// registers the open in the directory's lock file, and identifies records by positions
// and bookmarks.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/fileenv.h"
#include "paradox/pdxbase.h"
#include "paradox/pdxblob.h"
#include "paradox/pdxfields.h"
#include "paradox/pdxfilter.h"
#include "paradox/pdxindex.h"
#include "paradox/pdxindexdesc.h"
#include "paradox/pdxlocks.h"
#include "paradox/pdxsecondary.h"
#include "paradox/pdxtableparts.h"
#include "paradox/pdxval.h"

class TPXDatabase;

// What GetTableInfo hands out (field order as stored by the driver layer).
struct TPDXTableInfo {
  char Path[261] = {};
  std::uint16_t FieldCount = 0;
  std::uint16_t RecordSize = 0;
  std::uint16_t IndexCount = 0;
  std::uint16_t BookmarkSize = 0;
  std::uint8_t ReadOnly = 0;
  float Level = 7.0f;
  std::uint32_t RecordCount = 0;
  std::uint32_t KeyFieldCount = 0;
  std::uint32_t BlockSize = 0;
  char SortOrder[26] = {};
  std::uint16_t ChildLinks = 0;
  std::uint16_t MasterLinks = 0;
  std::uint16_t ValChecks = 0;
};

// The tables around a table, reached through its database (pdxrelated.cpp): what a
// validity file looks into (lookup, master and detail tables) and the problems table an
// integrity check fills.
class TPXRelatedTables final : public IPDXRelatedTables {
 public:
  // A cascade opens detail tables in database under its locks; without a database, or
  // with noLock, alone and without locks. Every other table opens to read only. Every
  // table is opened, made and removed through env.
  explicit TPXRelatedTables(TFileEnv& env, TPXDatabase* database = nullptr, bool noLock = true)
      : env_(env), database_(database), noLock_(noLock || !database) {}

  PDXResult FieldsOf(const std::string& dbPath, TPDXFieldList& fields) override;
  bool HasRecords(const std::string& dbPath) override;
  std::optional<bool> AnyRecordHolds(const std::string& dbPath, const std::vector<std::uint16_t>& fields,
                                     const std::vector<std::string>& values) override;
  PDXResult CascadeToDetail(const std::string& dbPath, const std::vector<std::uint16_t>& fields,
                            const std::vector<std::string>& oldKey, const std::vector<std::string>* newKey,
                            int attempts) override;
  void RemoveTable(const std::string& dbPath) override;
  PDXResult MakeTableLike(const std::string& sourcePath, const std::string& dbPath,
                          std::unique_ptr<IPDXRecordSink>& out) override;

 private:
  TFileEnv& env_;
  TPXDatabase* database_;
  bool noLock_;
};

class TPXTable : public TPXBase, public IPDXTableHost {
 public:
  // The family's files are opened, written and replaced through env; a table in a
  // database registers its opens and locks in the database's lock file.
  explicit TPXTable(TFileEnv& env, TPXDatabase* database = nullptr);
  ~TPXTable() override;

  TPXDatabase* Database = nullptr;
  std::uint8_t ExtHeader[pxh::ExtSize] = {};
  std::string SortOrderName;
  // The primary index first (empty name), then the secondary index files.
  std::vector<std::pair<std::string, std::unique_ptr<TPXBase>>> Indexes;
  TPXYnn* PrimaryIndex = nullptr;
  // The secondary indexes that every record change keeps up to date (those that opened).
  std::vector<TXnn*> SecondaryIndexes;
  TPXBase* CurrentIndex = nullptr;
  std::unique_ptr<TPDXBlobStream> Blob;
  std::unique_ptr<TPDXValFile> Val;
  bool NoLock = false;
  TPDXLockClient LockInfo;
  std::vector<std::uint8_t> Bookmark;
  int PrimaryKeyLength = 0;
  bool BlobFileOpen = false;
  int AutoIncIndex = -1;
  std::unique_ptr<TPDXFieldDefs> FieldDefs;

  // The field object of a name (without regard to case) or of a 1-based number; null when none.
  TPDXField* FieldByName(const std::string& name);
  TPDXField* FieldByNumber(int fieldNo);

  PDXResult Open() override;
  // Reads the family's files again (after they were replaced), keeping the table's
  // registration in the lock file; a failure closes the table.
  PDXResult ReopenFamily();
  // Closes the files and drops what was read from them; the lock registration stays.
  void CloseFamily();
  // Opens the table at `path` read-only and without taking locks, to look at a linked table.
  PDXResult OpenToRead(const std::string& path);
  // Makes this closed table a clone of the open table source: the same file in the same
  // database, opened by Open as a second cursor under source's registration in the lock
  // file (no registration of its own, so an exclusive source does not refuse it); closing
  // the clone leaves source's registration and record locks in place.
  void MakeCloneOf(const TPXTable& source);
  bool IsClone() const { return clone_; }
  // False when a secondary index file of the table could not be opened (it stays closed,
  // and changes are refused with 16).
  bool AllIndexesOpen() const { return !secondaryClosed_; }
  void Close() override;
  void ReadHeader() override;
  // Zero-fills a record, then puts in the defaults of the validity checks.
  void ClearRecord(std::uint8_t* record) override;
  void Flush() override;
  void ReadExtHeader() override;
  void WriteExtHeader() override;
  void ReadFieldInfo() override;
  void ReadSortOrder() override;
  void NotifyInsert(int block, int slot) override;
  void NotifyDelete(int block, int slot) override;
  void NotifyMove(int block, int slot, int newBlock) override;

  PDXResult OpenPrimaryIndex();
  PDXResult OpenSecondaryIndexes();
  PDXResult OpenBlobFile();
  PDXResult OpenValFile();

  PDXResult GetTableInfo(TPDXTableInfo& info);
  std::uint32_t GetPosition();
  PDXResult GotoPosition(std::uint32_t position);
  void GetBookmark(std::uint8_t* buffer, std::uint32_t& position);
  PDXResult GotoBookmark(const std::uint8_t* bookmark);
  PDXResult CompareBookmarks(const std::uint8_t* first, const std::uint8_t* second, int& order);
  int BookmarkSize() const { return PrimaryKeyLength + 8; }

  // Blob fields of the record buffer record (1-based field numbers).
  PDXResult OpenBlob(int fieldNo, const std::uint8_t* record) override;
  PDXResult FreeBlob(int fieldNo) override;
  PDXResult GetBlobSize(int fieldNo, const std::uint8_t* record, std::uint32_t& size) override;
  PDXResult GetBlob(int fieldNo, const std::uint8_t* record, std::uint32_t position, std::uint32_t wanted, void* buffer,
                    std::uint32_t& count) override;
  // Writes the whole value into the field's cache and the leader into the record.
  PDXResult PutBlob(int fieldNo, std::uint8_t* record, const std::string& value) override;
  PDXResult TruncateBlob(int fieldNo, std::uint8_t* record, std::uint32_t size) override;
  // Writes length bytes at offset into the field's cache (the blob grows as needed) and
  // the leader into the record.
  PDXResult WriteBlob(int fieldNo, std::uint8_t* record, std::uint32_t offset, std::uint32_t length, const void* data);
  // The whole value of a blob field of the record (empty for a blank field).
  PDXResult ReadBlobValue(int fieldNo, const std::uint8_t* record, std::string& value) override;
  std::string BlobFileName() const override { return Blob ? Blob->FileName() : std::string(); }
  // Writes every changed blob of the record and stores the descriptors in it.
  PDXResult PostBlobs(std::uint8_t* record);
  // Frees the blobs of a record that is being deleted.
  PDXResult DeleteRecordBlobs(const std::uint8_t* record);

  // --- cursor (keyed tables move in key order through the primary index)
  void First() override;
  void Next() override;
  void Prior() override;
  void Last() override;
  IPdxJournalReader* JournalReader() override;
  PDXResult PutField(int fieldNo, std::uint8_t* record, const void* value) override;
  // Inserts at the key position (keyed) or at the cursor (heap).
  PDXResult InsertRecord(const std::uint8_t* record) override;
  PDXResult AppendRecord(const std::uint8_t* record) override;
  PDXResult UpdateRecord(const std::uint8_t* record) override { return ModifyRecord(record, true); }
  PDXResult ModifyRecord(const std::uint8_t* record, bool freeLock);
  PDXResult DeleteRecord() override { return DeleteCurrent(nullptr); }
  // Deletes the current record after checking it is still the one read; buffer (record
  // size, may be null) receives it.
  PDXResult DeleteCurrent(std::uint8_t* buffer);
  // Restructure and bulk copies: no bookmark, the cursor stays where the insert leaves it.
  PDXResult InsertNoCheck(const std::uint8_t* record);
  bool BulkCopy = false;
  // Secondary index files just made and about to be filled from the records: they open
  // without being held to the table's record count.
  std::vector<std::string> FreshIndexFiles;
  // Gives the record the table's next auto-increment value, or in bulk-copy mode keeps its
  // value and raises the table's last value to it.
  void AssignAutoInc(std::uint8_t* record);

  // The position of the current record in the current order (and range), from 1.
  std::int64_t GetSeqNo();
  PDXResult SetSeqNo(std::int64_t n);
  // The order in which the cursor moves: "PRIMARY" (or the empty name of the primary
  // index), or a secondary index by its name or its file extension. In a secondary order
  // SetToKey and SetRange take the index fields' values (stored form, one after another),
  // and positions count in the index's order.
  PDXResult SwitchToIndex(const std::string& name, bool keepPosition);
  // The secondary index the cursor moves by; null in primary order.
  TXnn* OrderIndex() const;
  PDXResult GetIndexDesc(int number, TIndexDesc& desc);
  int KeyLength(int fieldCount, int partialLength);
  PDXResult ExtractKey(const std::uint8_t* record, std::uint8_t* out);
  // The data block covering key; with load, the cursor on the first record equal to key.
  bool FindKey(const std::uint8_t* key, int length, bool load);
  // Modes: 0 exact, 1 after, 2 at or after.
  PDXResult SetToKey(int mode, const std::uint8_t* key, int length);
  PDXResult SetRange(const std::uint8_t* startKey, int startLength, bool startInclusive, const std::uint8_t* endKey,
                     int endLength, bool endInclusive);
  PDXResult ResetRange();
  bool RangeActive() const { return rangeActive_; }

  PDXResult AddFilter(void* clientData, const TPDXExprRec* expr, const TPDXFilterCallback& callback, TFilterRec*& filter);
  PDXResult ActivateFilter(TFilterRec* filter);
  PDXResult DeactivateFilter(TFilterRec* filter);
  PDXResult DropFilter(TFilterRec* filter);
  bool RecordPasses(const std::uint8_t* record);
  bool SkipFiltered(int direction);

  // 0, 1 at the beginning, 2 at the end, 9 when the current record is filtered out.
  PDXResult GetRecord(std::uint8_t* buffer, std::uint32_t* recNo, bool lock);
  PDXResult ReadNextRecords(std::uint32_t& count, std::uint8_t* buffer);
  PDXResult RefreshRecord(std::uint8_t* buffer);
  PDXResult Resync();
  PDXResult LockRecordAt(std::uint32_t position);
  PDXResult UnlockRecords(std::uint32_t position, bool all);
  void SetFieldValCheck(int fieldNo, int check) override {
    if (fieldNo >= 1 && fieldNo <= static_cast<int>(fields_.size())) fields_[static_cast<std::size_t>(fieldNo - 1)].ValCheck = static_cast<std::uint8_t>(check);
  }
  // --- the table as its parts see it (pdxtableparts.h)
  TPXBase& DataFile() override { return *this; }
  int PrimaryKeyBytes() const override { return PrimaryKeyLength; }
  bool IsFreshIndexFile(const std::string& fileName) const override;
  const std::uint8_t* ExtensionHeader() const override { return ExtHeader; }

  bool HasRecord() const { return !bof_ && !eof_ && recsInBlock_ > 0; }
  // Compares a stored key with a key over length bytes as the primary index orders them.
  int CompareKeys(const std::uint8_t* a, const std::uint8_t* b, int length);

 private:
  PDXResult OpenFamily();
  std::string DataFileName() const;
  // Opens the field's blob cache when needed, runs change on it and stores the leader.
  PDXResult ChangeBlobCache(int fieldNo, std::uint8_t* record, const std::function<PDXResult()>& change);
  // Runs a change of the recorded lock locations under the table's mutex.
  void UpdateLockLocations(const std::function<void(TPDXLck&)>& update);
  // Puts the cursor on the first record at or above key (after key when upper); false
  // when there is none.
  bool SeekBound(const std::uint8_t* key, int length, bool upper);
  int BoundInBlock(const std::uint8_t* key, int length, const std::uint8_t* block, bool upper);
  PDXResult InsertIndexed(const std::uint8_t* record, bool reinsert, bool keepCursor);
  PDXResult DeleteIndexed(bool freeBlobs);
  bool InRange(bool checkStart, bool checkEnd);
  // Secondary order: puts the table on the record the order index's current entry names
  // (with force, also when the index's cursor is at an end).
  void FollowOrder(TXnn& x, bool force = false);
  // Secondary order: puts the order index on the entry of the table's current record.
  void AlignOrder(TXnn& x);
  // Index fields' values (stored form, one after another, length bytes; 0 or more than
  // the fields: all of them) as the start of an entry of x, folded as x folds its
  // entries; length becomes the bytes used.
  std::string OrderKey(TXnn& x, const std::uint8_t* key, int& length);
  // Secondary order: puts x on the last entry of the range (or of the index); false when
  // there is none.
  bool OrderToLast(TXnn& x);
  // Secondary order, after the record was deleted: the cursor on the record that followed
  // it in that order (the last one when it was the last), as in key order.
  void FollowDeletedEntry(const std::uint8_t* deleted);
  void RememberBookmark(std::vector<std::uint8_t>& bm);
  void ReturnToBookmark(const std::vector<std::uint8_t>& bm);
  PDXResult WithMutex(const std::function<PDXResult()>& op);
  // The tables around this one, as its validity file reaches them (made with Val).
  std::unique_ptr<TPXRelatedTables> related_;
  std::vector<std::unique_ptr<TFilterRec>> filters_;
  std::vector<TFilterRec*> active_filters_;
  bool filterSkip_ = false;
  bool rangeActive_ = false;
  std::string rangeStart_, rangeEnd_;
  bool rangeStartIncl_ = true, rangeEndIncl_ = true;
  std::int64_t rangeStartRecNo_ = 1;
  bool registered_ = false;
  bool clone_ = false;
  bool keyDropped_ = false;  // the ".PX" is missing: kept as a table without key
  // A secondary index file that could not be opened: records are not changed, since that
  // index could not follow.
  bool secondaryClosed_ = false;
  // 8 when a unique secondary index already holds newRecord's index fields (oldRecord,
  // may be null, is the record being changed).
  PDXResult CheckSecondaries(const std::uint8_t* oldRecord, const std::uint8_t* newRecord);
  std::uint32_t seqNo_ = 0;
};
