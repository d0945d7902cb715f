#pragma once
// TMiniTable: the dataset over one MiniTable table (".mti" structure, ".mtd" records,
// ".blb" blobs, two files per index). Every operation goes through the engine facade.
//
// Typical use:
//   TMiniTable t(env);
//   t.SetTableName("/work/x/PERSON.mti");
//   t.FieldDefs().Add("SAAA", ftAutoInc); t.FieldDefs().Add("NAME", ftString, 20);
//   t.IndexDefs().Add("PrimaryIndex", "SAAA", ixPrimary | ixUnique);
//   t.CreateTable();
//   t.Open(); t.Append(); t.FieldByName("NAME")->SetAsString("..."); t.Post(); t.Close();

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db/dataset.h"
#include "minitable/mtfilter.h"
#include "minitable/mtiface.h"

class TMiniTable : public TDataSet {
 public:
  // The table's files are opened, written, created and renamed through env.
  explicit TMiniTable(TFileEnv& env);
  ~TMiniTable() override;
  std::string ClassName() const override { return "TMiniTable"; }

  // Properties.
  const std::string& TableName() const { return tableName_; }
  void SetTableName(const std::string& name);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool v);
  std::string IndexName();
  void SetIndexName(const std::string& name);
  const std::string& MasterFields() const { return masterLink_.FieldNames(); }
  void SetMasterFields(const std::string& names) { masterLink_.SetFieldNames(names); }
  TDataSource* MasterSource() const { return masterLink_.DataSource(); }
  void SetMasterSource(TDataSource* source);
  const std::string& About() const { return about_; }
  int OpenRetryCount() const { return openRetryCount_; }
  void SetOpenRetryCount(int n) { openRetryCount_ = n; }
  // While designing, the table opens for reading without any sharing restriction.
  void SetDesigning(bool v) { designing_ = v; }
  TIndexDefs& IndexDefs() { return indexDefs_; }
  TmtbIFace& Facade() { return iface_; }

  // Creation and emptying.
  void CreateTable();
  void EmptyTable();

  // A batch of posts (an import, a transaction's records) under one change lock: another
  // process that reads the table waits for EndBatch and then sees every post of it. The
  // table must be open for writing; the close ends a batch left open.
  void BeginBatch();
  void EndBatch() { iface_.EndBatch(); }

  // Indexes, ranges, master-detail.
  void UpdateIndexDefs();
  int IndexFieldCount();
  std::string IndexFieldNames();
  bool GetIsIndexField(const TField& field) const override;
  // Each values vector holds one text per key field; lowLast/highLast index the last given.
  void SetRange(const std::vector<std::string>& lowValues, int lowLast, const std::vector<std::string>& highValues,
                int highLast);
  void CancelRange();
  void GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields);
  void ApplyMasterRange(const std::vector<TField*>& masterFields);
  void CheckMasterRange();

  // Search.
  bool Locate(std::string_view keyFields, const Variant& keyValues, TLocateOptions options) override;
  Variant Lookup(std::string_view keyFields, const Variant& keyValues, std::string_view resultFields) override;

  // Record-buffer protocol (public part).
  bool GetFieldData(const TField& field, void* buffer) const override;
  void SetFieldData(TField& field, const void* buffer) override;
  bool GetCurrentRecord(TRecordBuffer buffer) override;
  Variant GetStateFieldValue(TDataSetState state, const TField& field) const override;
  std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode) override;
  TRecordBuffer ActiveRecordBuffer() const override;
  int CompareBookmarks(const TBookmark& b1, const TBookmark& b2) const override;
  bool BookmarkValid(const TBookmark& bm) const override;
  TDataSource* GetDataSource() const override { return masterLink_.DataSource(); }

  // The stream over one blob field of the current record.
  class TBlobStream : public TStream {
   public:
    TBlobStream(TMiniTable& table, TField& field, TBlobStreamMode mode);
    ~TBlobStream() override;
    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
    std::int64_t Size() override;
    void SetSize(std::int64_t size) override;

   private:
    TMiniTable& table_;
    TField& field_;
    int fieldIndex_;
    TRecordBuffer record_ = nullptr;
    TBlob* blob_ = nullptr;
    TBlobStreamMode mode_;
    bool written_ = false;
    std::int64_t position_ = 0;
  };

 protected:
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  void GetBookmarkData(TRecordBuffer buffer, std::uint8_t* data) const override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) const override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
  int GetRecordSize() const override { return recordLength_; }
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
  bool IsCursorOpen() const override { return cursorOpen_; }
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
  void SetBookmarkData(TRecordBuffer buffer, const std::uint8_t* data) override;
  void InternalEdit() override;
  void InternalCancel() override;
  void ClearCalcFields(TRecordBuffer buffer) override;
  bool GetCanModify() const override;
  int GetRecordCount() const override;
  int GetRecNo() const override;
  void SetRecNoImpl(int n) override;
  bool IsSequenced() const override { return !Filtered(); }
  void DoOnNewRecord() override;
  void SetFiltered(bool value) override;
  void SetFilterText(const std::string& value) override;
  void SetFilterOptions(TFilterOptionSet value) override;
  void SetOnFilterRecord(TFilterRecordEvent handler) override;
  bool FindRecord(bool restart, bool goForward) override;

 private:
  // Buffer layout helpers.
  std::int32_t RecNoOf(TRecordBuffer b) const { return le::I32(b + recordLength_ + 1 + CalcFieldsSize()); }
  void SetRecNoOf(TRecordBuffer b, std::int32_t n) const { le::PutI32(b + recordLength_ + 1 + CalcFieldsSize(), n); }
  std::uint8_t& LockStatusOf(TRecordBuffer b) const { return b[recordLength_ + 5 + CalcFieldsSize()]; }
  std::uint8_t* BookmarkOf(TRecordBuffer b) const { return b + recordLength_ + 9 + CalcFieldsSize(); }
  int BufferSize() const { return recordLength_ + CalcFieldsSize() + 17; }
  void CheckTableFields();
  bool LocateRecord(std::string_view keyFields, const Variant& keyValues, bool move, TLocateOptions options);
  bool ParseFilter();
  void DiscardFilter();
  void RefreshFilterKinds();
  bool ExpressionFilterCallback(const std::uint8_t* raw);
  bool RecordFilterCallback(const std::uint8_t* raw);
  void MasterChanged();
  void MasterDisabled();
  [[noreturn]] void ReraiseEngineError(const std::exception& e);
  bool BlobChangedSize(int fieldIndex, TRecordBuffer buffer, bool& nonEmpty) const;

  mutable TmtbIFace iface_;
  TExprFilter exprFilter_;
  TIndexDefs indexDefs_;
  TMasterDataLink masterLink_;
  std::string tableName_;
  bool readOnly_ = false;
  bool designing_ = false;
  std::string about_ = "V5.2";
  int openRetryCount_ = 0;
  bool cursorOpen_ = false;
  bool canWrite_ = false;
  int edgePending_ = 0;
  std::string indexName_;
  mutable std::int32_t rememberedSeq_ = -1;
  bool filterPending_ = false;
  bool onFilterAssigned_ = false;
  bool exprActive_ = false;
  int keySelector_ = 0;
  std::vector<std::uint8_t> filterBuf_, lowKeyBuf_, highKeyBuf_;
  mutable std::vector<std::uint8_t> oldValueBuf_;
  int recordLength_ = 0;
  std::int32_t editRecord_ = -1;
  std::set<int> modifiedBlobs_;
};
