#pragma once
// The table engine behind one open MiniTable table: on top of the record file it keeps the
// structure, the indexes, the blob file, the filter list and a cursor with ranges, and
// makes the record changes that keep every index in step. The engine's code is in
// mtengine.cpp (open, close, record changes, blobs), mtkeyorder.cpp (key order, key
// prefixes, key search, limit records) and mtcursor.cpp (cursor, ranges, locate, filters).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/scopeguard.h"
#include "minitable/mtblobfile.h"
#include "minitable/mterrors.h"
#include "minitable/mtfilterlist.h"
#include "minitable/mtindex.h"
#include "minitable/mtjournal.h"
#include "minitable/mtrecmgr.h"
#include "minitable/mtstructure.h"

class TDialogs;

// Seams for tests: each is called before the step it names and may raise to make the
// step fail.
struct TEngineFaults {
  std::function<void(int index)> search;             // a key search in an index
  std::function<void(std::int32_t rec)> compactMove;  // a record moved by compaction
  std::function<void()> write;                       // any write of a table file, the journal's too
};

class TmtbDBEng : public TmtbRecMgr {
 public:
  explicit TmtbDBEng(TFileEnv& env);
  // A table still open is closed; a failure, which cannot be raised from here, is shown
  // in the message boxes given by the owner (the console's when none).
  ~TmtbDBEng() override;
  void SetDialogs(TDialogs* dialogs) { dialogs_ = dialogs; }

  int OpenTable(const std::string& path, unsigned mode, int retryCount);
  // Closes the table. Failures while writing its state or closing its files are raised
  // after everything is closed.
  void CloseTable();
  bool IsOpen() const { return open_; }
  static int CreateTableFiles(TFileEnv& env, const std::string& path, const TMTIndexList& indexes,
                              const TMTFieldList& fields);

  void InsertRecord();
  void UpdateRecord();
  void DeleteCurrent();
  // A batch of changes made one after another (a transaction's posts, an import): the
  // change lock is taken once for the whole batch instead of once per change, so a reader
  // in another process waits for the batch's end and then sees all of it. Each change in
  // the batch is still all-or-nothing on its own, and a process ended in the middle of a
  // batch leaves the changes it finished. Batches nest; the outermost end releases the
  // lock, and so does the close. Only for an open that may write.
  void BeginBatch();
  void EndBatch() noexcept;
  bool InBatch() const { return batchDepth_ > 0; }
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
  TEngineFaults& Faults() { return faults_; }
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
  void FillUnsetKeyFlags(std::uint8_t* image, int i, bool low, const std::vector<int>& given) const;
  bool IsDescending(int i) const { return indexDesc_.at(i).options & ixoDescending; }
  bool IsCaseInsensitive(int i) const { return indexDesc_.at(i).options & ixoCaseInsensitive; }
  bool IsIndexField(int i, int field) const;

 private:
  TDialogs* dialogs_ = nullptr;
  void ReadStructure();
  void CheckFieldLayout(std::int32_t blobFlag) const;
  int RecordLengthFromStructure() const;
  void ComputePrefixLayout(int k);
  void WriteIndexHeader();
  void CountChange();

  // Changes: every change of the table's files is one operation (RunChange) under the
  // change lock with the undo journal (mtchanges.cpp).
  template <typename Body>
  void RunChange(Body body) {
    BeginChange();
    TScopeFail abandon([this] { AbandonChange(); });
    body();
    FinishChange();
  }
  void BeginChange();
  void FinishChange();
  void AbandonChange() noexcept;
  void CurrentState(std::int32_t state[5]) const;
  void Touch();
  void MarkChanged();
  void Rollback();
  void RebuildIndexes();
  // The record, journal, index and blob files of a table whose structure is read; 0 or
  // OpenTable's code of the failure.
  int OpenMembers(const std::string& path);
  void RecoverAtOpen(const std::string& recPath);
  int UpkeepAtOpen();
  void OpenBlobFile();
  TMappedFile::TObserver IndexObserver();
  void VerifyStructure();
  void TakeUpForeignChanges();
  void Reposition(const std::vector<std::uint8_t>& image, bool hadRecord);
  // Held while an operation of a reader that shares the table with writers reads it.
  class TReadGuard {
   public:
    TReadGuard(TmtbDBEng& engine, bool check = true);
    ~TReadGuard();
    TReadGuard(const TReadGuard&) = delete;
    TReadGuard& operator=(const TReadGuard&) = delete;

   private:
    TmtbDBEng& e_;
    bool locked_ = false;
  };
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

  TEngineFaults faults_;
  TJournal journal_;
  bool opDirty_ = false;      // the running change has written
  std::int32_t opCur_ = -1;   // the current record when it began
  bool recovering_ = false;   // undoing a change: writes are not journaled
  bool broken_ = false;       // a change could not be undone; the next open will
  bool othersWrite_ = false;  // a reader that shares the table with writers
  bool soleOpener_ = false;   // the open excludes every other open: no change lock needed
  int batchDepth_ = 0;        // BeginBatch calls not yet ended
  bool batchLocked_ = false;  // the change lock is held for the batch
  // Whether each change takes and gives back the change lock itself.
  bool LockPerChange() const { return !soleOpener_ && !batchLocked_; }
  int readDepth_ = 0;
  bool landedAfter_ = false;  // see GoStep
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
