#pragma once
// TPDXTable: one table family (".DB" with its ".PX", ".Xnn"/".Ynn", ".MB" and ".VAL") as a
// dataset: creating and emptying it from field and index definitions, reading the
// definitions back, the active index, key ranges, master/detail links and a second cursor
// for Locate/Lookup on fields another index covers.
//
//   TPDXSessionList sessions;             // one per program, handed to every table
//   TPDXTable t(sessions);
//   t.SetDatabaseName("/work/out");       // the folder must exist
//   t.SetTableName("PERSON");
//   t.FieldDefs().Add("NAME", ftString, 20);
//   t.CreateTable();                      // TableName is now "/work/out/PERSON.DB"
//   t.Open(); t.Append(); ...; t.Post(); t.Close();

#include <string>
#include <vector>

#include "paradox/pdxdataset.h"

class TPDXTable : public TPDXDataSet {
 public:
  explicit TPDXTable(TPDXSessionList& sessions);
  ~TPDXTable() override;
  std::string ClassName() const override { return "TPDXTable"; }

  void SetTableName(const std::string& name) override;
  TIndexDefs& IndexDefs() { return indexDefs_; }
  void SetIndexDefs(const TIndexDefs& defs) { indexDefs_ = defs; }
  std::string IndexName() const { return fieldsIndex_ ? std::string() : indexName_; }
  void SetIndexName(const std::string& name) { SetIndex(name, false); }
  std::string IndexFieldNames() const { return fieldsIndex_ ? indexName_ : std::string(); }
  void SetIndexFieldNames(const std::string& names) { SetIndex(names, !names.empty()); }
  bool DefaultIndex() const { return defaultIndex_; }
  void SetDefaultIndex(bool value) { defaultIndex_ = value; }
  bool StoreDefs() const { return storeDefs_; }
  void SetStoreDefs(bool value) { storeDefs_ = value; }
  TDataSource* MasterSource() const { return masterLink_.DataSource(); }
  void SetMasterSource(TDataSource* source);
  const std::string& MasterFields() const { return masterLink_.FieldNames(); }
  void SetMasterFields(const std::string& names) { masterLink_.SetFieldNames(names); }
  TDataSource* GetDataSource() const override { return masterLink_.DataSource(); }
  void DataEvent(TDataEvent event, std::intptr_t info) override;
  // When above 0, CreateTable refuses a table any of whose files would have a name longer
  // than this many bytes (a package stores member names of 20 bytes).
  int MemberNameLimit() const { return memberNameLimit_; }
  void SetMemberNameLimit(int bytes) { memberNameLimit_ = bytes; }

  void CreateTable();
  void EmptyTable();
  bool TableExists();
  void UpdateIndexDefs();
  // Reads the field definitions from the open cursor or the table file.
  void InitFieldDefs();

  // Ranges on the current index: edit the start or end key (cleared first) in set-key
  // state, then apply; ClearKeyRange removes it.
  void PrepareRangeStart();
  void PrepareRangeEnd();
  void ApplyKeyRange();
  void ClearKeyRange();
  // Start and end: the key fields' values in order; a shorter list bounds fewer fields.
  void SetRange(const std::vector<Variant>& startValues, const std::vector<Variant>& endValues);
  void CancelRange() { ClearKeyRange(); }

 protected:
  bool GetCanModify() const override { return TPDXDataSet::GetCanModify() && !ReadOnly(); }
  void DoOnNewRecord() override;
  void InternalInitFieldDefs() override;
  hPDXCur CreateHandle() override;
  void DestroyHandle() override;
  void DestroyLookupCursor() override;
  hPDXCur GetLookupCursor(const std::string& fields, bool caseInsensitive, bool hasStringField) override;
  void PrepareCursor() override;

 private:
  void SetIndex(const std::string& value, bool fieldsIndex);
  // The index to open on: the name of IndexName, or of the index over IndexFieldNames.
  std::string ResolveIndexName();
  std::string NativeTableName();
  void SwitchCursorIndex(hPDXCur cursor, const std::string& name);
  void SetMasterRange();
  void ApplyMasterRange();
  void MasterChanged();
  void MasterDisabled();
  void CheckMemberNames(const std::string& directory);

  TIndexDefs indexDefs_;
  TMasterDataLink masterLink_;
  bool defaultIndex_ = true, storeDefs_ = false, fieldsIndex_ = false;
  std::string indexName_;
  hPDXCur lookupCursor_ = 0;
  std::string lookupFields_;
  bool lookupCaseInsensitive_ = false, lookupCached_ = false;
  std::string nativeTableName_;
  int memberNameLimit_ = 0;
};
