#pragma once
// TPDXDataSet: the record-level dataset over one open cursor of the table engine, through
// the driver calls of pdxdvr.h; TPDXTable (pdxdstable.h) adds the named physical table.
//
// Record buffer layout (one zero-filled block per buffer):
//   0                        record size      the record as the engine stores it
//   record size              calc size        calculated and lookup fields
//   blob-cache offset        4 x blob fields  per blob field: id of the cached content, 0 none
//   record-info offset       6                int32 record number (-1 new), update status
//                                             (0, 2 inserted), bookmark flag
//   bookmark offset          bookmark size    the driver's bookmark
// Text in the records and in the field buffers is GBK alike: values are not converted.
//
// Block reading (SetBlockReadSize): Next walks a block of records read at once
// (PDXReadBlock) into a buffer of N records (65536 bytes for the largest N); data fields
// read the block record, calculated fields the temporary buffer. Leaving block reading
// (size 0) puts the dataset on the record last read; First or Last end block reading.
//
// Key buffers: six, each a 6-byte head (modified, exclusive, uint16 field count) and a
// record image: 0 lookup key, 1 range start, 2 range end, 3 and 4 the range in force, 5 the
// saved copy while a key is edited. In set-key state fields read and write the current
// key buffer's record image.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "db/dataset.h"
#include "paradox/pdxdvr.h"
#include "paradox/pdxsessions.h"

// What a provider asks a dataset to apply, and what came of it.
enum class TUpdateKind { ukModify, ukInsert, ukDelete };
using enum TUpdateKind;
enum class TUpdateAction { uaFail, uaAbort, uaSkip, uaRetry, uaApplied };
using enum TUpdateAction;
using TUpdateRecordEvent = std::function<void(TDataSet& ds, TUpdateKind kind, TUpdateAction& action)>;

// A parameter a provider hands to its dataset; an empty name addresses by position.
struct TParam {
  std::string Name;
  Variant Value;
};
using TParams = std::vector<TParam>;

class TPDXDataSet : public TDataSet {
 public:
  // The dataset's table files are opened, written and replaced through files (the
  // sessions' own files through theirs).
  TPDXDataSet(TPDXSessionList& sessions, TFileEnv& files);
  ~TPDXDataSet() override;
  std::string ClassName() const override { return "TPDXDataSet"; }

  // --- properties (each only while inactive)
  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(const std::string& name);
  const std::string& DatabaseName() const { return databaseName_; }
  // A folder value ("/", ":" or "\" in it) must exist: otherwise PDXError "Directory does
  // not exist "<value>"" and the property keeps its value.
  void SetDatabaseName(const std::string& name);
  const std::string& TableName() const { return tableName_; }
  virtual void SetTableName(const std::string& name);
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool value);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);

  TPDXSessionList& Sessions() { return sessions_; }
  TFileEnv& Files() const { return files_; }
  TPDXDriver& Driver() const { return sessions_.Driver(); }
  TPDXDatabase* Database() const { return database_; }
  hPDXDb DBHandle() const { return database_ ? database_->Handle() : 0; }
  hPDXCur Handle() const { return cursor_; }

  // Raises for every driver result but 0, 1 and 2: the table name, ": " and the message.
  void Check(PDXResult code) const;

  // --- public part of the record-buffer protocol
  bool GetFieldData(const TField& field, void* buffer) const override;
  void SetFieldData(TField& field, const void* buffer) override;
  bool GetCurrentRecord(TRecordBuffer buffer) override;
  TRecordBuffer ActiveRecordBuffer() const override;
  std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode) override;
  void CloseBlob(TField& field) override;
  int CompareBookmarks(const TBookmark& b1, const TBookmark& b2) const override;
  bool BookmarkValid(const TBookmark& bm) const override;
  bool GetIsIndexField(const TField& field) const override;
  bool Locate(std::string_view keyFields, const Variant& keyValues, TLocateOptions options) override;
  Variant Lookup(std::string_view keyFields, const Variant& keyValues, std::string_view resultFields) override;
  void Post() override;
  void Cancel() override;
  // --- what a provider that serves the records asks of the dataset
  bool PSIsSQLSupported() const { return true; }
  // Called before the provider reads the records again: the cursor takes up changes other
  // users made (nothing while the table is exclusive or closed).
  virtual void PSReset();
  // Applies the delta's current record through OnUpdateRecord: true only when the event
  // says it was applied; false leaves it to the provider.
  virtual bool PSUpdateRecord(TUpdateKind kind, TDataSet& delta);
  TUpdateRecordEvent OnUpdateRecord;
  virtual std::string PSGetTableName() { return std::string(); }
  virtual void PSSetCommandText(const std::string&) {}
  // The index definitions of the given kinds (any option in common; all for none).
  virtual TIndexDefs PSGetIndexDefs(TIndexOptions) { return TIndexDefs(); }
  virtual std::optional<TIndexDef> PSGetDefaultOrder() { return std::nullopt; }
  // The fields whose provider flags hold pfInKey, ';' separated.
  virtual std::string PSGetKeyFields();
  virtual void PSSetParams(const TParams&) {}
  // The master's fields and this dataset's fields that link it to its master as a detail
  // (both empty for a dataset that is no detail).
  virtual void GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields);
  // The definitions of defs that share an option with types (all when types is empty).
  static TIndexDefs SelectIndexDefs(const TIndexDefs& defs, TIndexOptions types);

  // Nothing at the end of the records or while more than one record buffer is in use.
  void SetBlockReadSize(int n) override;
  // Records the block buffer holds (0 outside block reading).
  int BlockCapacity() const { return blockCapacity_; }

  // The whole content of a blob field of the record for the state (0 bytes for none).
  std::string GetBlobFieldData(int fieldNo) const;

  // The stream over one blob field of the record for the state.
  class TBlobStream : public TStream {
   public:
    TBlobStream(TField& field, TBlobStreamMode mode);
    ~TBlobStream() override;
    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
    std::int64_t Size() override;
    void SetSize(std::int64_t size) override;
    void Truncate();
    // Whether the content comes from the dataset's blob cache (for tests).
    bool Cached() const { return cached_; }

   private:
    TField& field_;
    TPDXDataSet* dataSet_;
    TRecordBuffer buffer_ = nullptr;
    TBlobStreamMode mode_;
    int fieldNo_;
    bool opened_ = false, modified_ = false, cached_ = false;
    std::int64_t position_ = 0;
    std::string blobData_;
  };

  // Driver calls that went to the blob calls (for tests of the cache).
  int BlobReadCalls() const { return blobReadCalls_; }

 protected:
  // --- engine side of the record-buffer protocol
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  void GetBookmarkData(TRecordBuffer buffer, std::uint8_t* data) const override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) const override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
  int GetRecordSize() const override { return recordSize_; }
  void InternalAddRecord(TRecordBuffer buffer, bool append) override;
  void InternalClose() override;
  void InternalDelete() override;
  void InternalFirst() override;
  void InternalGotoBookmark(const std::uint8_t* bookmark) override;
  void InternalInitFieldDefs() override;
  void InternalInitRecord(TRecordBuffer buffer) override;
  void InternalLast() override;
  void InternalOpen() override;
  void InternalPost() override;
  void InternalSetToRecord(TRecordBuffer buffer) override;
  bool IsCursorOpen() const override { return cursor_ != 0; }
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
  void SetBookmarkData(TRecordBuffer buffer, const std::uint8_t* data) override;
  void InternalEdit() override;
  void InternalInsert() override { CursorPosChanged(); }
  void InternalCancel() override;
  void InternalRefresh() override;
  void ClearCalcFields(TRecordBuffer buffer) override;
  void InitRecord(TRecordBuffer buffer) override;
  bool GetCanModify() const override { return canModify_; }
  int GetRecordCount() const override;
  int GetRecNo() const override;
  void SetRecNoImpl(int n) override;
  bool IsSequenced() const override { return !Filtered(); }
  void SetFiltered(bool value) override;
  void SetFilterText(const std::string& value) override;
  void SetFilterOptions(TFilterOptionSet value) override;
  void SetOnFilterRecord(TFilterRecordEvent handler) override;
  bool FindRecord(bool restart, bool goForward) override;
  void OpenCursor(bool infoQuery) override;
  void CloseCursor() override;
  void BlockReadNext() override;

  // --- added for the table component
  virtual hPDXCur CreateHandle();
  virtual void DestroyHandle();
  virtual void DestroyLookupCursor() {}
  virtual hPDXCur GetLookupCursor(const std::string& fields, bool caseInsensitive, bool hasStringField);
  virtual void PrepareCursor() {}

  // Database uses: 0 cursor open, 1 table operation, 2 field list, 3 index list, 4 table
  // path or language lookup. The first use acquires the database, the last releases it.
  // Returns whether the kind was on before.
  bool SetDatabaseUse(int kind, bool on);
  // One definition per field of the cursor's table, as InternalInitFieldDefs makes them.
  void AddFieldDefsOf(hPDXCur cursor);

  // --- index information, key buffers and ranges
  void ReadIndexInfo();
  void SwitchIndex(const std::string& indexName);
  TField* KeyFieldAt(int index) const;
  int KeyFieldCount() const { return keyFieldCount_; }
  void EditKeyBuffer(int which, bool clear);
  void EndKeyEdit(bool commit);
  bool ApplyCursorRange();
  bool DropCursorRange();
  void SetLinkRanges(const std::vector<TField*>& masterFields);
  bool MapsToIndex(const std::vector<TField*>& fields, bool caseInsensitive) const;
  bool RangeInForce() const;
  // The exclusive byte of a key buffer (range start 1 / end 2).
  void SetKeyExclusive(int which, bool exclusive);
  void SetKeyFieldCount(int which, int count);

  hPDXLdObj languageDriver_ = 0;

 private:
  friend class TBlobStream;
  struct KeyBuffer {
    std::vector<std::uint8_t> bytes;  // 6-byte head + record image
    bool Modified() const { return bytes[0] != 0; }
    std::uint8_t* Record() { return bytes.data() + 6; }
  };
  TRecordBuffer RecordForState() const;
  // The record data fields read: the block record while block reading, else the record
  // for the state.
  TRecordBuffer DataRecord() const;
  TRecordBuffer BlockRecord() const;
  // Whether a buffer has the blob-cache slots (key buffers, block records and the
  // engine's filter candidates are record images only).
  bool HasBlobSlots(const std::uint8_t* b) const;
  void StandOnBlockRecord();
  void EndBlockReadForMove();
  void ReleaseBlockBuffer();
  std::int32_t RecNoOf(TRecordBuffer b) const;
  void SetRecNoOf(TRecordBuffer b, std::int32_t n) const;
  std::uint8_t* BookmarkOf(TRecordBuffer b) const { return b + bookmarkOffset_; }
  // Blob cache of a buffer: one slot per blob field, an id into blobCache_.
  int BlobIndexOf(int fieldNo) const;
  const std::string* CachedBlob(TRecordBuffer b, int fieldNo) const;
  void SetCachedBlob(TRecordBuffer b, int fieldNo, std::string content);
  void ClearBlobCache(TRecordBuffer b);
  void ComputeLayout(const TPDXTableInfo& info);
  void InitKeyBuffer(KeyBuffer& k);
  void ReleaseLanguageDriver();
  hPDXFilter NewExprFilter(const std::string& text, TFilterOptionSet options);
  hPDXFilter NewFuncFilter();
  void CreateExprFilter();
  void CreateFuncFilter();
  void ReplaceFilter(hPDXFilter& slot, hPDXFilter replacement);
  void ActivateFilters();
  void DeactivateFilters();
  bool FilterCallback(const std::uint8_t* record);
  // The record found is left in work (a record buffer).
  bool LocateRecord(std::string_view keyFields, const Variant& keyValues, TLocateOptions options, bool syncCursor,
                    std::vector<std::uint8_t>& work);
  void AssignKeyValues(const std::vector<TField*>& fields, const Variant& values);

  TPDXSessionList& sessions_;
  TFileEnv& files_;
  std::string sessionName_, databaseName_, tableName_;
  bool exclusive_ = false, readOnly_ = false;
  TPDXDatabase* database_ = nullptr;
  unsigned uses_ = 0;
  hPDXCur cursor_ = 0;
  bool canModify_ = false, constraintsActive_ = false;
  int recordSize_ = 0, bookmarkSize_ = 0, fieldCount_ = 0;
  int blobCacheOffset_ = 0, recInfoOffset_ = 0, bookmarkOffset_ = 0, bufferSize_ = 0;
  std::vector<int> blobFieldNos_;
  std::vector<std::uint8_t> kinds_;  // engine kind per field
  mutable std::map<std::uint32_t, std::string> blobCache_;
  std::uint32_t nextBlobId_ = 1;
  std::set<int> modifiedBlobs_;
  mutable int blobReadCalls_ = 0;
  hPDXFilter exprFilter_ = nullptr, funcFilter_ = nullptr;
  const std::uint8_t* filterRecord_ = nullptr;
  std::array<std::uint16_t, 16> keyFieldNos_{};
  int keyFieldCount_ = 0, keySize_ = 0;
  bool indexCaseInsensitive_ = false;
  std::array<KeyBuffer, 6> keyBuffers_;
  int currentKey_ = -1;
  std::vector<std::uint8_t> blockBuffer_;
  int blockCapacity_ = 0, blockIndex_ = 0, blockCount_ = 0;
  bool blockReachedEnd_ = false;
  std::int64_t blockTotal_ = 0;
};
