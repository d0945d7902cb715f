#pragma once
// Block files of the table engine: a header followed by fixed-size blocks, each a run of
// fixed-size records, the blocks forming a doubly linked chain. TPXBase owns one such file
// (a data file or an index file): the header, one block and one record buffer, the record
// cursor, the four record operations with splitting and merging of blocks, field access
// inside a record, and the journals that hand block changes on to the primary index.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/stream.h"
#include "paradox/pdxerrors.h"
#include "paradox/pdxjournal.h"
#include "paradox/pdxvalues.h"

class TPDXLdObj;

// One field of a table, as the header describes it and as creation takes it.
struct TPDXFieldDesc {
  std::uint16_t FieldNo = 0;     // 1-based
  char Name[26] = {};            // table character set, NUL-padded; one read from a file may fill all 26
  std::uint8_t Kind = 0;         // pk::*
  std::uint16_t Size = 0;        // alpha/bytes: declared size; blob kinds: leader size; BCD: 18
  std::uint8_t Decimals = 0;     // BCD only
  std::uint16_t Length = 0;      // storage length in the record
  std::uint16_t Offset = 0;      // offset in the record
  std::uint8_t ValCheck = 0;     // number of the field's validity check, 0 = none
  std::uint8_t Reserved = 0;
  std::uint16_t SourceField = 0;

  std::string NameText() const;  // the name bytes up to the first NUL
  void SetName(const std::string& bytes);
};
using TPDXFieldList = std::vector<TPDXFieldDesc>;
using TPDXFieldDescList = TPDXFieldList;
void InitFieldDesc(TPDXFieldDesc& desc);

struct TPdxRange {
  std::uint16_t Offset = 0, Length = 0;
};

// Header offsets shared by the data and index files.
namespace pxh {
constexpr int RecordSize = 0x00, HeaderSize = 0x02, FileType = 0x04, BlockSizeKB = 0x05, RecordCount = 0x06,
              BlocksInUse = 0x0A, BlocksInFile = 0x0C, FirstBlock = 0x0E, LastBlock = 0x10, RootBlock = 0x1E,
              Levels = 0x20, FieldCount = 0x21, KeyFieldCount = 0x23, SortOrder = 0x29, ChangeCount1 = 0x2D,
              ChangeCount2 = 0x2E, Version = 0x39, BlocksCopy = 0x3A, AutoInc = 0x49, FreeHead = 0x4D,
              ContentLength = 0x51, IndexOptions = 0x55;
constexpr int Size = 88, ExtSize = 32, FieldArea = 0x78;
// Offsets in the 32-byte extension (file offset 88 + x).
constexpr int ExtTimeStamp = 0x08, ExtFieldNumbers = 0x0E, ExtIndexName = 0x10, ExtCodePage = 0x12,
              ExtSortOrderName = 0x16;
}  // namespace pxh

class TPXBase {
 public:
  // A file of its own, opened and written through env.
  explicit TPXBase(TFileEnv& env);
  // A file of owner's family (an index file of a table), through owner's file layer.
  explicit TPXBase(TPXBase& owner);
  virtual ~TPXBase();
  TPXBase(const TPXBase&) = delete;
  TPXBase& operator=(const TPXBase&) = delete;

  // --- state
  const TPDXLdObj* Driver = nullptr;
  std::string FileName;
  std::string TableName;
  bool ReadOnly = false;
  bool Exclusive = false;
  TPXBase* Owner = nullptr;
  // The file layer through which the file is opened and written and whole files of the
  // family are replaced.
  TFileEnv& FileEnv() const { return *env_; }

  bool Active() const { return active_; }
  int FileType() const { return fileType_; }
  int VersionClass() const { return versionClass_; }
  int HeaderSize() const { return headerSize_; }
  int BlockSize() const { return blockSize_; }
  int RecordSize() const { return recordSize_; }
  int RecordsPerBlock() const { return recsPerBlock_; }
  int NumFields() const { return numFields_; }
  const TPDXFieldList& Fields() const { return fields_; }
  const std::vector<TPdxRange>& CollationRanges() const { return collation_; }
  std::uint32_t GetRecordCount() const { return HeaderU32(pxh::RecordCount); }
  int CurrentBlock() const { return curBlock_; }
  int CurrentSlot() const { return slot_; }
  int RecordsInBlock() const { return recsInBlock_; }
  std::int64_t RecordNumber() const { return recNo_; }
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  // The current record inside the block buffer (record size bytes).
  std::uint8_t* CurrentRecord() { return block_.data() + 6 + (slot_ > 0 ? slot_ - 1 : 0) * recordSize_; }
  std::uint8_t* RecordBuffer() { return record_.data(); }

  // Header buffer access (88 bytes).
  std::uint8_t* Header() { return header_.data(); }
  std::uint16_t HeaderU16(int off) const { return le::U16(header_.data() + off); }
  std::uint32_t HeaderU32(int off) const { return le::U32(header_.data() + off); }
  void SetHeaderU16(int off, std::uint16_t v) { le::PutU16(header_.data() + off, v); }
  void SetHeaderU32(int off, std::uint32_t v) { le::PutU32(header_.data() + off, v); }

  // --- virtual operations
  virtual void ReadHeader();
  virtual void ReadExtHeader() {}
  virtual void WriteExtHeader() {}
  virtual void ReadFieldInfo() {}
  virtual void ReadSortOrder() {}
  virtual void SetTableName();
  virtual void ClearFieldList() { fields_.clear(); }
  virtual void GotoFirstBlock();
  virtual void GotoPriorBlock();
  virtual void GotoNextBlock();
  virtual void GotoLastBlock();
  virtual void WriteBlock();
  virtual int AllocBlock();
  virtual void InitBlock();
  virtual int AppendBlock();
  virtual void FreeBlock();
  virtual int KeyDirection() { return 1; }
  virtual void NotifyInsert(int block, int slot) {}
  virtual void NotifyDelete(int block, int slot) {}
  virtual void NotifyMove(int block, int slot, int newBlock) {}
  virtual bool LockHeader();
  virtual bool UnlockHeader();
  virtual void ClearRecord(std::uint8_t* record);
  virtual PDXResult UpdateRecord(const std::uint8_t* record);
  virtual PDXResult InsertRecord(const std::uint8_t* record);
  virtual PDXResult AppendRecord(const std::uint8_t* record);
  virtual PDXResult DeleteRecord();
  virtual PDXResult PutField(int fieldNo, std::uint8_t* record, const void* value);
  virtual PDXResult Open();
  virtual void Close();
  virtual void First();
  virtual void Next();
  virtual void Prior();
  virtual void Last();
  virtual void Flush();
  virtual void LoadBlock();
  virtual void WriteHeader();

  void FirstInBlock();
  void LastInBlock();

  // Loading a file in order: appends a block holding count records (1 to a block's worth,
  // one after another) after the last block, links it to the block before it and counts
  // it in the header, which the caller writes. A keyed file journals the block's first
  // key and its record count for its index. The cursor is left on no block.
  void AppendLoadedBlock(const std::uint8_t* records, int count);

  // Field access inside a record buffer. GetField decodes into out unless raw: alpha gets a
  // terminating NUL, BCD gives the 18-byte BCD record, logical a 16-bit boolean. Returns
  // whether the field is blank.
  bool GetField(int fieldNo, const std::uint8_t* record, bool raw, std::string* out);
  void PutRawField(int fieldNo, std::uint8_t* record, const void* bytes);
  bool IsFieldBlank(int fieldNo, const std::uint8_t* record);

  // Binary search in the current block (or a given block image): the slot found or 0.
  int SearchBlock(const std::uint8_t* key, int mode, const std::uint8_t* block, int& status, int keyLength);

  // The journal of block changes that the index upkeep has not taken yet; every record
  // operation of a keyed file hands it to the file's B-tree and leaves it empty.
  const std::vector<TPdxUpdate>& PendingUpdates() const { return journal_.Updates(); }
  const std::vector<TPdxStats>& PendingStats() const { return journal_.Stats(); }
  std::uint32_t StatsTag = 1;
  // Hand the journal's block changes, its record counts or both to the file's B-tree.
  void ApplyUpdates() { journal_.HandUpdates(JournalReader()); }
  void ApplyStats() { journal_.HandStats(JournalReader()); }
  void HandJournal() { journal_.HandAll(JournalReader()); }

  std::vector<TPdxRange> DescendingRanges;

 protected:
  // The B-tree that takes this file's journal; none for a file without one.
  virtual IPdxJournalReader* JournalReader() { return nullptr; }
  void AddDelayedUpdate(std::uint8_t kind, std::uint32_t block, std::string newKey, std::string oldKey,
                        std::uint32_t number = 0) {
    journal_.AddUpdate(kind, block, std::move(newKey), std::move(oldKey), number);
  }
  void AddDelayedStats(std::string key, std::uint32_t oldCount, std::uint32_t newCount) {
    journal_.AddStats(std::move(key), oldCount, newCount, StatsTag);
  }
  using JournalScope = TPdxDelayedJournal::Scope;
  TPdxDelayedJournal journal_;

  // Raises PDXError naming the file and what is wrong with it.
  [[noreturn]] void Damaged(const std::string& what) const;
  // Reads the header's field descriptors and names into the field list and the alpha
  // ranges compared through the language driver (tables and secondary index data files).
  void ReadFieldDescriptors();
  void StoreRecord(const std::uint8_t* record, bool inPlace, bool withBlockHeader);
  void MergeWithPrior();
  void MergeWithNext();
  // Block image helpers.
  std::uint16_t BlkNext(const std::uint8_t* b) const { return le::U16(b); }
  std::uint16_t BlkPrev(const std::uint8_t* b) const { return le::U16(b + 2); }
  int BlkLastOff(const std::uint8_t* b) const { return le::I16(b + 4); }
  int BlkRecords(const std::uint8_t* b) const { return BlkLastOff(b) / recordSize_ + 1; }
  void SetBlkNext(std::uint8_t* b, int v) { le::PutU16(b, static_cast<std::uint16_t>(v)); }
  void SetBlkPrev(std::uint8_t* b, int v) { le::PutU16(b + 2, static_cast<std::uint16_t>(v)); }
  void SetBlkLastOff(std::uint8_t* b, int v) { le::PutI16(b + 4, static_cast<std::int16_t>(v)); }
  std::int64_t BlockOffset(int block) const { return headerSize_ + std::int64_t(block - 1) * blockSize_; }
  // Reads a whole block or its 6-byte head, after checking the number and the head.
  void ReadBlockImage(int block, std::uint8_t* out, int length);
  // Positioned reads and writes of the file (the stream's position stays); a read returns
  // the bytes it got, a write raises EWriteError when the file does not take them all.
  std::int64_t ReadAt(std::int64_t position, void* out, std::int64_t length);
  void WriteAt(std::int64_t position, const void* data, std::int64_t length);
  // Whether the file holds fewer than `blocks` blocks (its size is looked at again before
  // saying so, since another user may have made it longer).
  bool BlocksBeyondFile(int blocks);
  void WriteBlockImage(int block, const std::uint8_t* data, int length);
  int BlocksOnDisk();
  // Raise unless the header's block counts (and record count) agree with the block chain;
  // the first returns the records the chain holds.
  std::uint64_t CheckBlockChain();
  void CheckBlockCounts();
  void CheckBlockHead(int block, const std::uint8_t* head);
  std::string FirstRecordOf(const std::uint8_t* b) const {
    return std::string(reinterpret_cast<const char*>(b + 6), recordSize_);
  }
  std::string RecordAt(const std::uint8_t* b, int slot) const {
    return std::string(reinterpret_cast<const char*>(b + 6 + (slot - 1) * recordSize_), recordSize_);
  }
  void StepToBlock(int block, int direction);
  void MakeCompareKey(const std::uint8_t* src, std::uint8_t* dst, int keyLength);
  void CloseFile();

  TFileEnv* env_;
  bool active_ = false;
  int fileType_ = 2;
  int versionClass_ = 0;
  std::unique_ptr<TFileStream> stream_;
  std::vector<std::uint8_t> header_;
  // The 32 bytes after the header as last read from the file or written to it: the
  // extension is read with the header in one call and written only when it changed.
  std::vector<std::uint8_t> extImage_;
  // For the subclasses that keep an extension: takes it from extImage_ (false when the
  // file was too short to hold it), and writes it when it differs from what the file holds.
  bool TakeExtImage(std::uint8_t* ext);
  void PutExtImage(const std::uint8_t* ext);
  std::vector<std::uint8_t> block_;
  std::vector<std::uint8_t> record_;
  int curBlock_ = 0;
  int slot_ = 1;
  int recsInBlock_ = 0;
  std::int64_t recNo_ = 0;
  int recsPerBlock_ = 0;
  int headerSize_ = 0;
  int blockSize_ = 0;
  int recordSize_ = 0;
  bool bof_ = true, eof_ = true;
  bool newBlock_ = false;
  int opKind_ = 0;
  bool bulkCopy_ = false;
  int numFields_ = 0;
  int headerLock_ = 0;
  TPDXFieldList fields_;
  std::vector<TPdxRange> collation_;
  int tableNameLength_ = 79;
  // Steps taken one way along the chain since a block was last loaded by number.
  int chainSteps_ = 0;
  std::int64_t fileSize_ = -1;  // the file's size as last seen; -1: to be asked
  int chainDir_ = 0;
};
