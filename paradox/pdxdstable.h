#pragma once
// TPDXTable: one table family (".DB" with its ".PX", ".Xnn"/".Ynn", ".MB" and ".VAL") as a
// dataset: creating and emptying it from field and index definitions, reading the
// definitions back, the active index, key ranges, master/detail links and a second cursor
// for Locate/Lookup on fields another index covers.
//
//   TPDXSessionList sessions(TPDXEnvironment(env));  // one per program, handed to every table
//   TPDXTable t(sessions, env);           // the table's files go through env
//   t.SetDatabaseName("/work/out");       // the folder must exist
//   t.SetTableName("PERSON");
//   t.FieldDefs().Add("NAME", ftString, 20);
//   t.CreateTable();                      // TableName is now "/work/out/PERSON.DB"
//   t.Open(); t.Append(); ...; t.Post(); t.Close();

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "paradox/pdxdataset.h"

class TPDXTable : public TPDXDataSet {
 public:
  TPDXTable(TPDXSessionList& sessions, TFileEnv& files);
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
  // The master fields, and the fields of the index the detail is ordered by: IndexName,
  // else the one over IndexFieldNames, else the primary.
  void GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) override;
  void DataEvent(TDataEvent event, std::intptr_t info) override;
  // When above 0, CreateTable refuses a table any of whose files would have a name longer
  // than this many bytes (a package stores member names of 20 bytes).
  int MemberNameLimit() const { return memberNameLimit_; }
  void SetMemberNameLimit(int bytes) { memberNameLimit_ = bytes; }

  void CreateTable();
  void EmptyTable();
  bool TableExists();
  void UpdateIndexDefs();
  // The file that holds the index of that name, as the last UpdateIndexDefs read it (the
  // primary index's name is empty); empty when unknown.
  std::string IndexSource(const std::string& indexName) const;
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

  // --- provider hooks
  // The index a provider orders by: the current one, else the primary, else the first
  // unique one, each only when the dataset has all its fields.
  std::optional<TIndexDef> PSGetDefaultOrder() override;
  // The layer's key fields, else those of the first unique index the dataset has.
  std::string PSGetKeyFields() override;
  std::string PSGetTableName() override { return TableName(); }
  TIndexDefs PSGetIndexDefs(TIndexOptions types) override;
  // Parameters bound a range on the current index (opening the table); none drops it.
  void PSSetParams(const TParams& params) override;
  // A non-empty text is the table name.
  void PSSetCommandText(const std::string& text) override;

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
  // The dataset's cursor, or the one being opened for it.
  hPDXCur OwnCursor() const { return Handle() ? Handle() : openingCursor_; }
  // The index to open on: the name of IndexName, or of the index over IndexFieldNames.
  std::string ResolveIndexName();
  std::string NativeTableName();
  void SwitchCursorIndex(hPDXCur cursor, const std::string& name);
  void SetMasterRange();
  void ApplyMasterRange();
  void MasterChanged();
  void MasterDisabled();
  void CheckMemberNames(const std::string& directory);
  // Whether the dataset has a field for every field of the index.
  bool HasIndexFields(const TIndexDef& def) const;
  void AssignParams(const TParams& params);
  // Edits the range start, then the end, through assign (which returns the number of key
  // fields it filled), and applies the range.
  void EditRange(const std::function<int(int which)>& assign);

  TIndexDefs indexDefs_;
  TMasterDataLink masterLink_;
  bool defaultIndex_ = true, storeDefs_ = false, fieldsIndex_ = false;
  std::string indexName_;
  hPDXCur lookupCursor_ = 0, openingCursor_ = 0;
  std::string lookupFields_;
  bool lookupCaseInsensitive_ = false, lookupCached_ = false;
  std::string nativeTableName_;
  std::map<std::string, std::string> indexSources_;  // index name -> file name
  int memberNameLimit_ = 0;
};
