/*
 * Owns one engine and turns the caller's requests into calls on it, most of them passed straight
 * through. The engine lives from the constructor to ReleaseEngine or the end of the facade. Record
 * images pass between the caller's buffer and the engine's work buffer 0. Errors raised by the
 * engine reach the caller unchanged, since nothing here catches them.
 */
#pragma once
// The facade through which the dataset, table creation and the blob stream reach one
// table engine.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/fileenv.h"
#include "minitable/mtengine.h"

class TmtbIFace {
 public:
  explicit TmtbIFace(TFileEnv& env) : engine_(std::make_unique<TmtbDBEng>(env)) {}
  // Afterwards engine_ is null. IsOpen tests for that and answers false; the other calls
  // dereference engine_ and need a live engine.
  void ReleaseEngine() { engine_.reset(); }
  TmtbDBEng& Engine() { return *engine_; }

  // CopyRecord takes the source first, so this fills the caller's buffer, while PutRecordImage
  // goes the other way and replaces the engine's working copy.
  void GetRecordImage(std::uint8_t* buffer) { engine_->CopyRecord(engine_->WorkBuffer(0), buffer); }
  void PutRecordImage(const std::uint8_t* buffer) { engine_->CopyRecord(buffer, engine_->WorkBuffer(0)); }
  int GotoSequenceNo(std::int32_t n) { return engine_->GotoSequenceNo(n); }
  std::int32_t GetSequenceNo() { return engine_->GetSequenceNo(); }
  int GetRecordLength() const { return engine_->RecordLength(); }
  int GetFieldCount() const { return engine_->FieldCount(); }
  std::string GetFieldName(int i) const { return engine_->FieldDesc(i).name; }
  // Returns the descriptor's letter; offset and size go out through the references.
  char GetFieldInfo(int i, int& offset, int& size) const {
    const TMTFieldDesc& f = engine_->FieldDesc(i);
    offset = f.offset;
    size = f.size;
    return f.letter;
  }
  bool IsBOF() const { return engine_->IsBOF(); }
  bool IsEOF() const { return engine_->IsEOF(); }
  bool NoCurrentRecord() const { return engine_->NoCurrentRecord(); }
  void First() { engine_->First(); }
  void Last() { engine_->Last(); }
  void Next() { engine_->Next(); }
  void Prior() { engine_->Prior(); }
  std::int32_t GetRecordCount() { return engine_->GetRecordCount(); }
  void InsertRecord() { engine_->InsertRecord(); }
  void BeginBatch() { engine_->BeginBatch(); }
  void EndBatch() { engine_->EndBatch(); }
  void UpdateRecord() { engine_->UpdateRecord(); }
  void RefreshCurrent() { engine_->RefreshCurrent(); }
  // The result is 1 whenever DeleteCurrent returns; a failure can reach the caller only as an
  // exception.
  int DeleteRecord() {
    engine_->DeleteCurrent();
    return 1;
  }
  void BeginEdit() { engine_->BeginEdit(); }
  int GetIndexCount() const { return engine_->IndexCount(); }
  int GetIndexFieldCount() const { return engine_->IndexDesc(engine_->CurrentIndex()).fieldCount; }
  std::string GetIndexFieldName(int i) const;
  std::string GetIndexName() const { return engine_->IndexDesc(engine_->CurrentIndex()).name; }
  int FindIndex(const std::string& name) const { return engine_->FindIndex(name); }
  void SelectIndex(int n) { engine_->SelectIndex(n); }
  void SetRange(const std::vector<std::string>& lowTexts, int lowLast, int highLast,
                const std::vector<std::string>& highTexts);
  void CancelRange() { engine_->CancelRange(); }
  void EmptyTable() { engine_->EmptyTable(); }
  // An engine that is already open gives 0 at once and path is not looked at, so changing to
  // another table needs Close first.
  int Open(const std::string& path, unsigned mode, int retries) {
    if (engine_->IsOpen()) return 0;
    return engine_->OpenTable(path, mode, retries);
  }
  // Does nothing on a closed engine, so it may be called twice.
  void Close() {
    if (engine_->IsOpen()) engine_->CloseTable();
  }
  // kind 0 required, 1 default, 2 minimum, 3 maximum; false when not present.
  bool GetFieldValidity(int i, int kind, int maxLength, std::string& dest) const;
  bool GotoRecord(std::int32_t n) { return engine_->GotoRecord(n); }
  std::int32_t GetRecordNo() const { return engine_->CurrentRecord(); }
  int FindIndexForFields(std::vector<int>& fields, bool caseSensitive) const {
    return engine_->FindIndexForFields(fields, caseSensitive);
  }
  bool LocateRecord(const std::vector<int>& fields, std::uint8_t* search, bool move, bool caseInsensitive,
                    int partial, int index) {
    return engine_->LocateRecord(fields, search, move, caseInsensitive, partial, index);
  }
  bool IsOpen() const { return engine_ && engine_->IsOpen(); }
  // Both are taken by value and moved on, which spares a second copy of each std::function.
  void SetFilterCallbacks(TRecordCallback recordCb, TRecordCallback exprCb) {
    engine_->SetFilterCallbacks(std::move(recordCb), std::move(exprCb));
  }
  void SetFilterActive(bool on) { engine_->SetFilterActive(on); }
  bool GetFound() const { return engine_->Found(); }
  void SetFilterKinds(bool recordKind, bool exprKind) { engine_->SetFilterKinds(recordKind, exprKind); }
  // Needs no open table: the engine only lends its file environment to a static function. Indexes
  // go before fields in that call, the reverse of this parameter list.
  int CreateTable(int reserved, const std::string& path, const TMTFieldList& fields, const TMTIndexList& indexes) {
    (void)reserved;
    return TmtbDBEng::CreateTableFiles(engine_->FileEnv(), path, indexes, fields);
  }
  std::int32_t CheckRecord(std::int32_t n) { return engine_->CheckRecord(n); }
  // op 0 open (blob receives the holder; data is the record image, position the record
  // number), 1 read, 2 write, 3 truncate, 4 size.
  std::int64_t BlobOperation(int op, int field, void* data, TBlob*& blob, std::int64_t count, std::int64_t position);
  void InitRecord(std::uint8_t* buffer) { engine_->InitRecord(buffer); }
  void GetIndexInfo(int i, std::string& name, int& options, int maxLength, std::string& fields, int fieldsMax) const;

 private:
  std::unique_ptr<TmtbDBEng> engine_;
};
