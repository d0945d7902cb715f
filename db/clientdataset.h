#pragma once
// The client dataset: an in-memory table (db/dsengine.h) behind the dataset interface,
// loaded from and saved to data packets (db/packet.h).
//
// Record buffer: [record image of the table][calculated fields][record info]
//   record image   RecordSize bytes: one null flag per table field, then the values in the
//                  dataset buffer formats (db/field.h); blobs live beside the image
//   calc area      CalcFieldsSize bytes (flag byte + value per calculated/lookup field)
//   record info    16 bytes: bookmark flag (1), 3 spare, sequence number (int32),
//                  bookmark = engine row id (int32), update status (1), 3 spare

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/stream.h"
#include "db/dataset.h"
#include "db/dsengine.h"
#include "db/filter.h"

class TKXCustomClientDataSet;
class TFilterExpr;

// An engine failure: the message is the dataset's class name, a blank, and the engine's text.
class EDBClient : public EDatabaseError {
 public:
  EDBClient(std::uint32_t code, const std::string& message) : EDatabaseError(message), code_(code) {}
  std::uint32_t ErrorCode() const { return code_; }

 private:
  std::uint32_t code_;
};

// Update status of a record.
enum class TUpdateStatus { usUnmodified, usModified, usInserted, usDeleted };

// One aggregate: Expression is SUM, AVG, MIN, MAX or COUNT of a field name (COUNT(*) counts
// records), over the visible records, or over the group of the current record on the first
// GroupingLevel fields of the current index.
class TKXAggregate {
 public:
  explicit TKXAggregate(TKXCustomClientDataSet* ds) : dataSet_(ds) {}
  bool Active() const { return active_; }
  void SetActive(bool v);
  const std::string& AggregateName() const { return name_; }
  void SetAggregateName(std::string v) { name_ = std::move(v); }
  const std::string& Expression() const { return expression_; }
  void SetExpression(std::string v);
  int GroupingLevel() const { return groupingLevel_; }
  void SetGroupingLevel(int v);
  const std::string& IndexName() const { return indexName_; }
  void SetIndexName(std::string v);
  bool Visible() const { return visible_; }
  void SetVisible(bool v) { visible_ = v; }
  std::function<void(TKXAggregate&)> OnUpdate;
  // Null when inactive, when the dataset's aggregates are off, or for no records.
  Variant Value() const;

 private:
  void CheckInactiveProp() const;
  TKXCustomClientDataSet* dataSet_;
  bool active_ = false, visible_ = true;
  std::string name_, expression_, indexName_;
  int groupingLevel_ = 0;
};

class TKXAggregates {
 public:
  explicit TKXAggregates(TKXCustomClientDataSet* ds) : dataSet_(ds) {}
  TKXAggregate& Add();
  int Count() const { return static_cast<int>(items_.size()); }
  TKXAggregate& operator[](int i) { return *items_.at(i); }
  TKXAggregate* Find(std::string_view name) const;
  void Clear() { items_.clear(); }

 private:
  TKXCustomClientDataSet* dataSet_;
  std::vector<std::unique_ptr<TKXAggregate>> items_;
};

// The stream handed out for a blob field. A stream that was written to stores its whole
// contents into the record when it is destroyed.
class TKXClientBlobStream : public TMemoryStream {
 public:
  TKXClientBlobStream(TKXCustomClientDataSet& ds, TField& field, TBlobStreamMode mode);
  ~TKXClientBlobStream() override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  void SetSize(std::int64_t size) override;

 private:
  TKXCustomClientDataSet& dataSet_;
  TField& field_;
  TBlobStreamMode mode_;
  bool modified_ = false;
};

class TKXCustomClientDataSet : public TDataSet {
 public:
  TKXCustomClientDataSet();
  ~TKXCustomClientDataSet() override;
  std::string ClassName() const override { return "TKXCustomClientDataSet"; }

  // ---- creating, loading, saving -----------------------------------------------------------
  void CreateDataSet();
  void LoadFromFile(const std::string& fileName = {});
  void LoadFromStream(TStream& stream);
  void SaveToFile(const std::string& fileName = {}, bool xml = false);
  void SaveToStream(TStream& stream, bool xml = false);
  // Packet with a 32-bit length before it (withSize) or running to the end of the stream.
  void ReadDataPacket(TStream& stream, bool withSize);
  void WriteDataPacket(TStream& stream, bool withSize, bool xml = false);
  // The current data with its change log as a (binary) packet.
  std::string GetData();
  // Replaces the data by a packet (closes and reopens when active).
  void SetData(const std::string& packet);
  const std::string& FileName() const { return fileName_; }
  void SetFileName(std::string v) { fileName_ = std::move(v); }
  // The file layer through which the dataset reads and writes its files, given by its
  // owner before the first file is read or written; it must outlive the dataset. A file
  // read or written without one raises EDatabaseError.
  TFileEnv& FileEnv() const;
  void SetFileEnv(TFileEnv& env) { fileEnv_ = &env; }
  // Whether data changed since it was loaded or saved.
  bool DataChanged() const;

  // ---- properties -----------------------------------------------------------------------------
  bool DisableStringTrim() const { return disableStringTrim_; }
  void SetDisableStringTrim(bool v);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool v);
  int PacketRecords() const { return packetRecords_; }
  void SetPacketRecords(int v) { packetRecords_ = v; }
  bool FetchOnDemand() const { return fetchOnDemand_; }
  void SetFetchOnDemand(bool v) { fetchOnDemand_ = v; }
  bool ObjectView() const { return objectView_; }
  void SetObjectView(bool v) { objectView_ = v; }
  bool StoreDefs() const { return storeDefs_; }
  void SetStoreDefs(bool v) { storeDefs_ = v; }
  const std::string& ProviderName() const { return providerName_; }
  void SetProviderName(std::string v) { providerName_ = std::move(v); }
  const std::string& CommandText() const { return commandText_; }
  void SetCommandText(std::string v) { commandText_ = std::move(v); }

  // ---- change log ------------------------------------------------------------------------------
  int ChangeCount() const;
  int SavePoint();
  void SetSavePoint(int savePoint);  // rolls the change log back to it
  void MergeChangeLog();
  void CancelUpdates();
  bool UndoLastChange(bool followChange);
  void RevertRecord();
  void EmptyDataSet();
  TUpdateStatus UpdateStatus() const;
  bool LogChanges() const { return true; }
  // The engine table (shared by clones), or nullptr while closed.
  dsengine::Table* Table() const { return table_.get(); }
  // The rows of the engine table the dataset shows, first to last (its index order, range
  // and filters), for readers that take values straight from the rows; the dataset does
  // not move. Empty while closed.
  void VisibleRows(std::vector<int>& rows) const;

  // ---- indexes ------------------------------------------------------------------------------------
  const std::string& IndexName() const { return indexIsFieldList_ ? empty_ : indexName_; }
  void SetIndexName(const std::string& v);
  const std::string& IndexFieldNames() const { return indexIsFieldList_ ? indexName_ : empty_; }
  void SetIndexFieldNames(const std::string& v);
  bool IndexDescending() const { return indexDescending_; }
  void SetIndexDescending(bool v);
  TIndexDefs& IndexDefs();
  int IndexFieldCount() const;
  TField* IndexFields(int n) const;
  void AddIndex(const std::string& name, const std::string& fields, TIndexOptions options,
                const std::string& descFields = {}, const std::string& caseInsFields = {}, int groupingLevel = 0);
  void DeleteIndex(const std::string& name);
  std::vector<std::string> GetIndexNames();
  bool GetIsIndexField(const TField& field) const override;

  // ---- keys and ranges ----------------------------------------------------------------------------
  void SetKey();
  void EditKey();
  bool GotoKey();
  void GotoNearest();
  bool FindKey(const std::vector<Variant>& values);
  void FindNearest(const std::vector<Variant>& values);
  void SetRangeStart();
  void SetRangeEnd();
  void EditRangeStart();
  void EditRangeEnd();
  void ApplyRange();
  void CancelRange();
  void SetRange(const std::vector<Variant>& start, const std::vector<Variant>& end);
  bool KeyExclusive() const;
  void SetKeyExclusive(bool v);
  int KeyFieldCount() const;
  void SetKeyFieldCount(int n);
  void Post() override;
  void Cancel() override;
  // Without a provider there is nothing to fetch again; pending changes refuse it.
  void Refresh() override;

  // ---- master/detail ------------------------------------------------------------------------------
  TDataSource* MasterSource() const;
  void SetMasterSource(TDataSource* ds);
  const std::string& MasterFields() const;
  void SetMasterFields(const std::string& v);
  TDataSource* GetDataSource() const override { return MasterSource(); }

  // ---- search --------------------------------------------------------------------------------------
  bool Locate(std::string_view keyFields, const Variant& keyValues, TLocateOptions options) override;
  Variant Lookup(std::string_view keyFields, const Variant& keyValues, std::string_view resultFields) override;

  // ---- clones ---------------------------------------------------------------------------------------
  // A clone given no message boxes of its own (SetDialogs) takes its source's.
  void CloneCursor(TKXCustomClientDataSet& source, bool reset, bool keepSettings = false);

  // ---- aggregates -----------------------------------------------------------------------------------
  TKXAggregates& Aggregates() { return aggregates_; }
  bool AggregatesActive() const { return aggregatesActive_; }
  void SetAggregatesActive(bool v);

  // ---- blobs ------------------------------------------------------------------------------------------
  std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode) override;

  // ---- record access -----------------------------------------------------------------------------------
  bool GetFieldData(const TField& field, void* buffer) const override;
  void SetFieldData(TField& field, const void* buffer) override;
  bool GetCurrentRecord(TRecordBuffer buffer) override;
  Variant GetStateFieldValue(TDataSetState state, const TField& field) const override;
  // The engine row of the record the dataset stands on (while it is edited, the row its
  // post changes); -1 when there is none (a record being inserted, no records).
  int CurrentRow() const;
  // The identity of the record the dataset stands on (dsengine::Row::tag; 0: none, or no
  // record).
  std::uint64_t RecordTag() const;
  // The identity the record being inserted or edited takes when it is posted (0: a new
  // record gets none, an edited one keeps its own); forgotten at the post or the cancel.
  void SetPostTag(std::uint64_t tag) { postTag_ = tag; }
  std::uint64_t PostTag() const { return postTag_; }
  // The field's value as the table holds the current record now: while the record is
  // edited, its value before the edit, after every change posted to the record before it
  // (OldValue gives the value before the record's first logged change). Null when there
  // is no current row.
  Variant HeldValue(const TField& field) const;
  TRecordBuffer ActiveRecordBuffer() const override;
  int CompareBookmarks(const TBookmark& b1, const TBookmark& b2) const override;
  bool BookmarkValid(const TBookmark& bm) const override;

  // A change of the data shown tells the active aggregates (OnUpdate) once the data changed.
  void DataEvent(TDataEvent event, std::intptr_t info) override;

  // Raises an engine failure as EDBClient with the class name in front.
  [[noreturn]] void RaiseEngineError(const dsengine::EDSError& e) const;

 protected:
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  void GetBookmarkData(TRecordBuffer buffer, std::uint8_t* data) const override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) const override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
  int GetRecordSize() const override;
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
  bool IsCursorOpen() const override { return cursor_ != nullptr; }
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
  void SetBookmarkData(TRecordBuffer buffer, const std::uint8_t* data) override;
  void InternalEdit() override;
  void InternalCancel() override;
  void InternalRefresh() override;
  void ClearCalcFields(TRecordBuffer buffer) override;
  bool GetCanModify() const override;
  int GetRecordCount() const override;
  int GetRecNo() const override;
  int GetRecNoOnPost() const override;
  void SetRecNoImpl(int n) override;
  bool IsSequenced() const override { return !Filtered(); }
  void DoOnNewRecord() override;
  void DoBeforeInsert() override;
  void SetFiltered(bool value) override;
  void SetFilterText(const std::string& value) override;
  void SetFilterOptions(TFilterOptionSet value) override;
  void SetOnFilterRecord(TFilterRecordEvent handler) override;
  bool FindRecord(bool restart, bool goForward) override;

 private:
  friend class TKXClientBlobStream;
  friend class TKXAggregate;
  struct RecInfo {
    std::uint8_t flag = 0;
    std::int32_t row = -1;
    std::uint8_t status = 0;
  };
  RecInfo GetInfo(TRecordBuffer b) const;
  void PutInfo(TRecordBuffer b, const RecInfo& info) const;
  int InfoOffset() const;
  template <class F>
  auto Engine(F&& f) const -> decltype(f());
  void OpenFromLoadedPacket(const std::function<void()>& read);
  std::shared_ptr<dsengine::Table> TableFromPacketBytes(const std::string& bytes) const;
  std::string PacketBytes(bool xml) const;
  void BuildFieldDefsFromTable();
  void ApplyIndex();
  void ApplyFilters();
  void DropFilters();
  void CheckMasterRange();
  void MasterChanged();
  void MasterDisabled();
  void ClearTableState();
  void LeaveEditMode();
  void SetIndex(const std::string& value, bool fieldList, bool descending);
  // Stores a filter setting (store(true)) and applies the filters again; when they do not
  // compile the former setting comes back (store(false)) and the error goes on.
  void ReapplyFilters(const std::function<void(bool newSetting)>& store);
  // Moves to the key in the lookup key buffer; true when found.
  bool SeekKey(bool nearest);
  // Assigns values to the leading fields of the current index in the key buffer being set.
  void AssignKeyValues(const std::vector<Variant>& values);
  void SetKeyValues(const std::vector<Variant>& values);
  // Field and record constraints, compiled when the dataset opens and checked before a
  // record is written.
  void CompileConstraints();
  void CheckConstraints(TRecordBuffer buffer) const;
  void NotifyAggregates();
  std::vector<int> CurrentIndexFields() const;
  std::vector<std::uint8_t> KeyImage(const std::vector<Variant>& values, int& nFields) const;
  bool LocateRecord(std::string_view keyFields, const Variant& keyValues, TLocateOptions options, int& row);
  std::string LocateFilterText(const std::vector<TField*>& fields, const Variant& keyValues, TLocateOptions options) const;
  const std::string* BlobOf(const TField& field) const;
  void StoreBlob(TField& field, std::string bytes);
  void CopyRowToBuffer(int row, TRecordBuffer buffer);
  dsengine::Row RowFromBuffer(TRecordBuffer buffer, int existingRow) const;
  void OnTableChange();
  void PrepareKeyBuffers();
  TRecordBuffer& KeyBufferRef(int which);

  std::shared_ptr<dsengine::Table> table_;
  std::unique_ptr<dsengine::Cursor> cursor_;
  std::shared_ptr<dsengine::Table> heldTable_;  // data kept after closing or read before opening
  std::string heldPacket_;
  TKXCustomClientDataSet* cloneSource_ = nullptr;
  std::shared_ptr<dsengine::Table> cloneTable_;  // the table a clone being opened shares
  std::string fileName_;
  TFileEnv* fileEnv_ = nullptr;
  std::string indexName_;
  bool indexIsFieldList_ = false, indexDescending_ = false;
  bool disableStringTrim_ = true, readOnly_ = false, loadingFile_ = false;
  bool fetchOnDemand_ = true, objectView_ = true, storeDefs_ = false;
  bool disableEdits_ = false, disableInserts_ = false, disableDeletes_ = false;
  int packetRecords_ = -1;
  std::string providerName_, commandText_;
  TIndexDefs indexDefs_;
  std::unique_ptr<TMasterDataLink> masterLink_;
  TKXAggregates aggregates_;
  bool aggregatesActive_ = false;
  std::uint64_t aggregatesVersion_ = 0;  // table version the aggregates last reported
  struct TCompiledConstraint {
    std::unique_ptr<TFilterExpr> expr;
    int field = -1;  // table field of a field constraint, -1 for a record constraint
    std::string message;
  };
  std::vector<TCompiledConstraint> checks_;
  int exprFilterId_ = 0, callbackFilterId_ = 0;
  std::unique_ptr<TFilterExpr> filterExpr_;
  // record being filtered (dsFilter) and its blobs
  mutable TRecordBuffer filterBuffer_ = nullptr;
  const dsengine::Row* filterRow_ = nullptr;
  int filterRowId_ = -1;
  // blobs written to the record being edited
  std::map<int, std::string> pendingBlobs_;
  std::uint64_t postTag_ = 0;
  // key buffers: 0 lookup/goto key, 1 range start, 2 range end
  TRecordBuffer keyBuffers_[3] = {nullptr, nullptr, nullptr};
  int keyFieldCounts_[3] = {0, 0, 0};
  bool keyExclusive_[3] = {false, false, false};
  int keyIndex_ = 0;
  bool rangeActive_ = false;
  mutable TRecordBuffer oldValueBuffer_ = nullptr;
  mutable std::vector<std::string> oldValueBlobs_;
  static const std::string empty_;
};

class TKXClientDataSet : public TKXCustomClientDataSet {
 public:
  std::string ClassName() const override { return "TKXClientDataSet"; }
};
