#pragma once
// The table engine behind one open MiniTable table: the record file with its record cache
// and free slots, the blob file, the filter list, the cursor with ranges, and the record
// changes that keep every index in step.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/stream.h"
#include "minitable/mtcommon.h"
#include "minitable/mtindex.h"

class TmtbDBEng;

// ---------------------------------------------------------------------------------------
class TmtbRecMgr {
 public:
  virtual ~TmtbRecMgr();

  void OpenRecordFile(const std::string& name, int recordLength, bool writable);
  void CloseRecordFile();  // raises a failure to write pending data, after closing
  std::uint8_t* WorkBuffer(int i) { return wb_[i]; }
  std::uint8_t* PinRecord(std::int32_t n);
  void UnpinRecord(std::int32_t n);
  void PutRecord(std::int32_t n, const std::uint8_t* image);
  void ForgetRecord(std::int32_t n);
  void ReadRecord(std::uint8_t* image, std::int32_t n);
  void ReadRecordFromFile(std::uint8_t* image, std::int32_t n);
  void WriteRecordToFile(const std::uint8_t* image, std::int32_t n);
  std::int32_t TruncateRecords(std::int32_t k);
  std::int32_t CheckedRecordCount();
  void CopyRecord(const std::uint8_t* from, std::uint8_t* to) const;
  void FillRecord(std::uint8_t* image, std::uint8_t byte) const;
  void AddFreeSlots();
  // The image of a free slot: 0xFF in byte 0, the next free slot at bytes 4..7.
  std::vector<std::uint8_t> FreeSlotImage(std::int32_t next) const;
  void LoadFreeList(std::int32_t count, std::int32_t first);
  void SaveFreeList();
  void ScanFreeSlots();
  void ClearCache();
  int CacheSlots() const { return mask_ + 1; }
  int RecordLength() const { return R_; }
  std::int32_t SlotCount() const { return slotCount_; }
  const std::deque<std::int32_t>& FreeSlots() const { return freeList_; }
  bool IsFreeListed(std::int32_t n) const {
    return n >= 0 && static_cast<std::size_t>(n) < isFree_.size() && isFree_[n];
  }

 protected:
  void AllocCache();
  void FreeCache();
  void AddToFreeList(std::int32_t n);
  void RemoveFreeFront();
  void ClearFreeList();
  [[noreturn]] void IOError(std::int32_t n);

  struct CacheSlot {
    std::int32_t pins = 0;
    std::int32_t rec = -1;
    std::uint8_t* image = nullptr;
  };
  std::string recName_;
  std::int32_t slotCount_ = 0;
  std::vector<std::uint8_t> workBlock_;
  std::vector<std::uint8_t> cacheBlock_;
  int mask_ = 0;
  TBlockFile recFile_;
  int R_ = 0;
  CacheSlot cache_[32];
  std::uint8_t* wb_[7] = {};
  std::vector<std::uint8_t> scratch_;  // private record image for searches
  std::deque<std::int32_t> freeList_;
  std::vector<bool> isFree_;
};

// ---------------------------------------------------------------------------------------
struct TBlob {
  int field = 0;
  std::int32_t rec = -1;
  TMemoryStream data;
  std::uint8_t state = 0;  // 0 not loaded, 1 loaded, 2 changed
};

class TBlobFile {
 public:
  TBlobFile(const std::string& fileName, TmtbDBEng* engine, bool readOnly);
  ~TBlobFile();
  void Close();  // compacts a writable file with many free blocks; raises failures after closing
  void Empty();
  std::int32_t WriteNewBlob(std::int32_t total, std::int32_t count, const std::uint8_t* data,
                            std::int32_t prev, int field, std::int32_t owner);
  std::int32_t RewriteBlob(std::int32_t first, std::int32_t newTotal, const std::uint8_t* data,
                           std::int32_t count);
  void DeleteChain(std::int32_t first);
  void FreeBlock(std::int32_t address);
  std::int32_t ReadBlobHeader(std::int32_t first, std::int32_t& total, std::int32_t& field);
  void ReadBlob(std::int32_t first, std::string& dest);
  void SetOwner(std::int32_t first, std::int32_t rec);
  std::int32_t BlockCount();
  void AddFreeBlocks();
  void LoadFreeList(std::int32_t firstFree);
  void Compact();
  const std::vector<std::int32_t>& FreeBlocks() const { return free_; }
  std::int32_t BlockSize() const { return B_; }

 private:
  struct Header {
    std::int32_t next, prev, used, owner, total, field;
  };
  static Header FreeHeader(std::int32_t nextFree) { return Header{-1, -1, -1, -1, nextFree, -1}; }
  static void PutHeader(std::uint8_t* b, const Header& h);
  void WriteBlock(std::int32_t a, const Header& h, const std::uint8_t* payload);
  void CheckAddress(std::int32_t a);
  Header ReadHeader(std::int32_t a);
  void WriteHeader(std::int32_t a, const Header& h);
  void WriteFreeHeader(std::int32_t a, std::int32_t nextFree);
  void SetFirstFree(std::int32_t a);
  void EnsureFree();

  TBlockFile file_;
  std::vector<std::uint8_t> block_;  // one block written by WriteBlock
  std::string name_;
  std::int32_t B_ = 512;
  std::int32_t P_ = 488;
  TmtbDBEng* engine_;
  std::vector<std::int32_t> free_;
  bool readOnly_;
};

// ---------------------------------------------------------------------------------------
using TRecordCallback = std::function<bool(const std::uint8_t*)>;

class TFilterList {
 public:
  bool SetRecordState(std::int32_t r, const std::uint8_t* image, bool inRange);
  void StoreState(std::int32_t r, bool e, bool f);
  void MoveState(std::int32_t to, std::int32_t from);
  int GetState(std::int32_t r) const;
  void SetState(std::int32_t r, int s);
  void Grow(std::int64_t byteIndex);
  void Reset(std::int32_t recordCount);
  void Clear();
  std::int32_t Passing() const { return passing_; }
  void SetPassing(std::int32_t n) { passing_ = n; }
  void AddPassing(int d) { passing_ += d; }

  TRecordCallback recordCallback;
  TRecordCallback expressionCallback;
  bool recordKind = false;
  bool expressionKind = false;

 private:
  std::vector<std::uint8_t> states_;
  std::int32_t passing_ = 0;
};

// ---------------------------------------------------------------------------------------
class TmtbDBEng : public TmtbRecMgr {
 public:
  TmtbDBEng();
  ~TmtbDBEng() override;

  int OpenTable(const std::string& path, unsigned mode, int retryCount);
  // Closes the table. Failures while writing its state or closing its files are raised
  // after everything is closed.
  void CloseTable();
  bool IsOpen() const { return open_; }
  static int CreateTableFiles(const std::string& path, const TMTIndexList& indexes,
                              const TMTFieldList& fields);

  void InsertRecord();
  void UpdateRecord();
  void DeleteCurrent();
  void BeginEdit();
  void InitRecord(std::uint8_t* image);
  void EmptyTable();
  int CompactRecords();

  void GetFieldDesc(int n, TMTFieldDesc& out) const;
  const TMTFieldDesc& FieldDesc(int n) const;
  void GetIndexDesc(int n, TMTIndexDesc& out) const { out = indexDesc_.at(n); }
  const TMTIndexDesc& IndexDesc(int n) const { return indexDesc_.at(n); }
  int FindIndex(const std::string& name) const;
  int CurrentIndex() const { return indexes_.CurrentIndex(); }
  int FieldCount() const { return fieldCount_; }
  int IndexCount() const { return indexCount_; }
  int VersionCode() const { return version_; }
  bool ReadOnly() const { return readOnly_; }
  bool HasBlobs() const { return hasBlobs_; }
  std::int32_t AutoIncCounter() const { return autoInc_; }
  std::int32_t ChangeCounter() const { return changes_; }
  TMiniTableIndex& Indexes() { return indexes_; }
  TBlobFile* BlobFile() { return blobFile_.get(); }

  // Key order.
  int CompareField(int f, const std::uint8_t* x, const std::uint8_t* y, bool caseInsensitive,
                   int partial) const;
  int CompareRecords(int k, const std::uint8_t* x, const std::uint8_t* y, bool tieBreak) const;
  // Compares a record with a stored key prefix; decided is false when the prefix cannot tell.
  int ComparePrefix(int k, const std::uint8_t* x, const std::uint8_t* prefix, bool& decided) const;
  void BuildPrefix(int k, const std::uint8_t* image, std::uint8_t out[kKeyPrefixSize]) const;
  bool FindKey(int i, const std::uint8_t* search, std::int32_t& rec);

  // Cursor and ranges.
  void SelectIndex(int i);
  void SetRangeStart(const std::vector<std::string>& texts, int last);
  void SetRangeEnd(const std::vector<std::string>& texts, int last);
  void ApplyRangeStart();
  void ApplyRangeEnd();
  void CancelRange();
  void ResetCursor();
  void GoFirst() { GoEdge(true); }
  void GoLast() { GoEdge(false); }
  void GoNext() { GoStep(true); }
  void GoPrior() { GoStep(false); }
  void First();
  void Last();
  void Next();
  void Prior();
  int GotoSequenceNo(std::int32_t n);
  std::int32_t GetSequenceNo();
  std::int32_t GetRecordCount();
  bool NoCurrentRecord() const { return cur_ == -1; }
  std::int32_t LiveRecordCount() const { return slotCount_ - static_cast<std::int32_t>(freeList_.size()); }
  std::int32_t CheckRecord(std::int32_t n);
  bool GotoRecord(std::int32_t n);
  int FindIndexForFields(std::vector<int>& fields, bool caseSensitive) const;
  bool LocateRecord(const std::vector<int>& fields, std::uint8_t* search, bool move, bool caseInsensitive,
                    int partial, int index);
  std::int32_t CurrentRecord() const { return cur_; }
  bool IsBOF() const { return bof_; }
  bool IsEOF() const { return eof_; }
  bool Found() const { return found_; }
  void RefreshCurrent() { SyncCurrent(); }

  // Filters.
  void SetFilterCallbacks(TRecordCallback recordCb, TRecordCallback exprCb);
  void SetFilterKinds(bool recordKind, bool exprKind);
  void SetFilterActive(bool on);
  bool FilterActive() const { return filterActive_; }
  void SyncCurrent();
  bool PassesFilter(const std::uint8_t* image, std::int32_t r);
  void BuildFilterList(bool evaluateAll);
  const TFilterList& Filter() const { return filter_; }

  // Blobs.
  TBlob* LoadBlob(int field, std::int32_t rec, const std::uint8_t* image);
  int SaveBlobs(std::int32_t rec, std::uint8_t* image);
  void DeleteRecordBlobs(const std::uint8_t* image);
  void ResetBlobs();
  void SetBlobLink(std::int32_t rec, int field, std::int32_t newFirst, std::int32_t oldFirst);
  std::int64_t BlobOperation(int op, int field, std::int64_t posOrRec, std::int64_t count, TBlob* blob,
                             void* buffer, TBlob** opened = nullptr);

  // Limit records.
  std::uint8_t KeyFillFlag(int i, bool low) const;
  void InitLimitRecord(std::uint8_t* image, int i, bool low) const;
  void FillUnsetKeyFlags(std::uint8_t* image, int i, bool low) const;
  bool IsDescending(int i) const { return indexDesc_.at(i).options & ixoDescending; }
  bool IsCaseInsensitive(int i) const { return indexDesc_.at(i).options & ixoCaseInsensitive; }
  bool IsIndexField(int i, int field) const;

 private:
  void ReadStructure();
  int RecordLengthFromStructure() const;
  void ComputePrefixLayout(int k);
  void WriteIndexHeader();
  void CloseFiles(bool writeState);
  void SetNoRecord();
  void ResetRange(int i);
  void LoadCurrentRecord();
  bool CheckRangeEmpty();
  void AdjustAfterInsert(const std::uint8_t* image, std::int32_t n);
  void AdjustAfterRemove(bool wasFirst, bool wasLast);
  bool GotoKeyOf(const std::vector<int>* fields);
  int MatchFields(const std::vector<int>& fields, const std::uint8_t* a, bool caseInsensitive, int partial,
                  const std::uint8_t* b) const;
  bool LocateScan(const std::vector<int>& fields, std::uint8_t* search, bool move, bool caseInsensitive,
                  int partial);
  bool LocateByIndex(const std::vector<int>& fields, std::uint8_t* search, bool move, bool caseInsensitive,
                     int partial, int x);
  void SetLimitValues(const std::vector<std::string>& texts, int last, int which);
  std::int32_t SearchAt(int i, const std::uint8_t* image);
  std::int32_t SearchBefore(int i, const std::uint8_t* image);
  std::int32_t CursorPos() { return indexes_.Current().AbsolutePosition(); }
  std::int32_t SeekFiltered(bool checkCurrent, bool forward, bool move);
  bool TestFiltered(std::int32_t r);
  void GoEdge(bool first);
  void GoStep(bool forward);
  void FilteredEdge(bool first);
  void FilteredStep(bool forward);
  void ClearFilterState(std::int32_t r);
  void EvaluateFilterState(std::int32_t r);
  void RecoverCursor();
  void ResetState();

  int structFd_ = -1;
  int recordLength_ = 0;
  std::string path_;
  unsigned mode_ = 0;
  bool open_ = false;
  std::int32_t p0_ = 1, pc_ = 1, n_ = 0;
  bool filterActive_ = false;
  TFilterList filter_;
  bool found_ = false;
  int version_ = 0;
  std::int32_t autoInc_ = 0;
  int autoIncField_ = -1;
  std::int32_t changes_ = 0;
  std::unique_ptr<TBlobFile> blobFile_;
  bool hasBlobs_ = false;
  std::vector<std::unique_ptr<TBlob>> blobs_;
  bool readOnly_ = true;
  std::int32_t reserved_ = 0;
  int fieldCount_ = 0;
  int indexCount_ = 0;
  TMiniTableIndex indexes_;
  std::vector<TMTIndexDesc> indexDesc_;
  std::vector<TMTFieldDesc> fields_;
  std::int32_t last_ = -1, first_ = -1, cur_ = -1;
  bool eof_ = true, bof_ = true;
};
