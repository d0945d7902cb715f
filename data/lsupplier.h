#pragma once
// The local data supplier: every table is a client-dataset file in one of three folders
// below the program folder ("LCLSys/" system tables, "LCLUser/" user tables, "LCLCode/"
// code tables; docs/formats/local-tables.md). System and code tables are written on
// every post and delete; user tables through nested transactions with save points,
// written only when the outermost Commit ends. Datasets of one user table share one set
// of rows. References between user tables are enforced on post and delete. SQL is
// refused.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "data/carryinfo.h"
#include "base/fileenv.h"
#include "data/storedrows.h"
#include "data/supplier.h"
#include "data/supplierfiles.h"
#include "db/clientdataset.h"

class TLSupplyer;

// The tag by which other parts know they run on the local supplier, and the root key
// under which the program keeps its per-user settings (input histories and the like).
inline constexpr const char* LocalSupplierTag = "LCL";
inline constexpr const char* LocalRegistryRootKey = "Software\\TELMLocal 4.0";

// A table of the local supplier: a client dataset that knows its file.
class TLDataSet : public TKXClientDataSet {
 public:
  explicit TLDataSet(TLSupplyer* supplier);
  ~TLDataSet() override;
  std::string ClassName() const override { return "TLDataSet"; }

  const std::string& TableFileName() const { return fileName_; }
  // The user table's name; empty for system and code tables.
  const std::string& TableName() const { return tableName_; }
  bool IsSystemTable() const { return systemTable_; }
  bool Joined() const { return joined_; }
  bool FreeAtCommit() const { return freeAtCommit_; }
  bool SkipReferenceChecks() const { return skipReferenceChecks_; }
  void SetSkipReferenceChecks(bool v) { skipReferenceChecks_ = v; }
  TLSupplyer* Supplier() const { return supplier_; }
  // The key fields a provider reports: the fields flagged as key fields, else the key
  // fields of the table that owns the first field (by its qualified name TABLE__FIELD);
  // empty when neither is known. A user table's fields get the flag from the latter
  // when it opens.
  std::string ProviderKeyFields();
  // Field carry-over on new records, matched to the fields after every open.
  TRecordCarryInfo& CarryInfo() { return carryInfo_; }

  void Post() override;
  // Does nothing: the rows are the table (and during a transaction the change log must
  // stay until the transaction ends).
  void Refresh() override {}

 protected:
  void OpenCursor(bool infoQuery) override;
  void CloseCursor() override;
  void InternalOpen() override;
  void InternalEdit() override;
  void DoBeforeOpen() override;
  void DoBeforeInsert() override;
  void DoBeforeEdit() override;
  void DoBeforeDelete() override;
  void InternalInsert() override;
  void DoOnNewRecord() override;
  void InternalPost() override;
  void InternalDelete() override;

 private:
  friend class TLSupplyer;
  void RunHandler(int kind);
  // Opens this dataset on the rows of source, without this dataset's open events
  // (the open that is under way fires them once).
  void OpenSharing(TLDataSet& source, bool keepSettings);
  void OpenFromFile();
  // Writes a system or code table after a change of the engine; when that fails the
  // change is undone and the error raised (a post stays in its editing state, modified).
  void SaveSystemChangeOrUndo(bool isPost);
  void RememberLayout();
  void RestoreLayout();

  TLSupplyer* supplier_;
  std::string fileName_;
  std::string tableName_;
  int changeSavePoint_ = 0;
  int transactionSavePoint_ = 0;
  TDataSetNotifyEvent handlers_[8];
  TDataSetOpenHandler openHandler_;
  bool joined_ = false;
  bool freeAtCommit_ = false;
  std::vector<std::pair<std::string, int>> layout_;  // "T"/"F" + field name, display width
  bool opening_ = false;
  bool skipReferenceChecks_ = false;
  // The dataset shows every record of its table: no filter is installed when it opens,
  // whatever the user's browse conditions (the supplier's own datasets of its rules).
  bool wholeTable_ = false;
  bool systemTable_ = false;
  bool codeTable_ = false;
  int systemType_ = -1;           // the system table number, when it is one
  bool passwordsHidden_ = false;  // the Password column was blanked for a user who is no supervisor
  // What the file takes of the post or delete under way, once it is checked as one a user
  // who is no supervisor may make (applied to the file's rows as they are there).
  std::function<void(TKXClientDataSet&)> ownChange_;
  bool userTable_ = false;
  TRecordCarryInfo carryInfo_;
};

// A reference between two user tables, as L_Refer describes it.
struct TTableReference {
  std::string TableName;    // the referring table
  std::string ReferTable;   // the referenced table
  std::string FieldNames;   // ';' list of the referring table's fields
  std::string ReferFields;  // ';' list of the referenced table's fields
  int ReferType = 0;        // 0, 4 plain, 5 cascading delete, 6 master deletion forbidden
};

// A field a user table's file holds as the dictionary describes the table: its name, the
// name a person knows it by, and the type the file holds it as.
struct TStoredFieldInfo {
  std::string Name;
  std::string Title;
  TFieldType Type = ftUnknown;
};

// Where the supplier learns what its reference rules need of the data dictionary: the
// references and titles of user tables, their key fields, and the datasets the rules
// open. The data context (data/datacontext.h) installs the dictionary's own
// (data/dictcatalog.h); without a dictionary the supplier reads L_Refer and L_Table
// through its own requests, knows no key fields and opens plain datasets.
class TReferenceCatalog {
 public:
  virtual ~TReferenceCatalog() = default;
  // Table references of the table (types 0, 4, 5 and 6).
  virtual std::vector<TTableReference> ReferencesOf(const std::string& tableName) = 0;
  // Table references of other tables that point to this one.
  virtual std::vector<TTableReference> ReferencesTo(const std::string& tableName) = 0;
  virtual std::string TableTitle(const std::string& tableName) = 0;
  // The table's key fields (';' list); empty when none are known.
  virtual std::string KeyFields(const std::string&) { return {}; }
  // The name a person knows the table's field by (the field's own name when none is known).
  virtual std::string FieldTitle(const std::string&, const std::string& fieldName) { return fieldName; }
  // A closed dataset of the table, made by this supplier's OpenTable; nullptr when the
  // catalogue opens none (the supplier then makes a plain one).
  virtual std::unique_ptr<TDataSet> OpenTable(const std::string&) { return nullptr; }
  // The fields the file of a table built as described must hold; empty when none are
  // known (the file's own fields then stand).
  virtual std::vector<TStoredFieldInfo> StoredFields(const std::string&) { return {}; }
};

// The file of the program folder where the log rows still waiting for the user tables'
// commit lock when the supplier ends wait for a later write of the log
// (docs/formats/kept-log-rows.md).
inline constexpr const char* KeptLogRowsName = "LOGWAIT.DAT";

// The reference type code of an L_Refer.ReferType letter.
int ReferTypeOfLetter(const std::string& text);

class TLSupplyer : public TBaseSupplyer {
 public:
  // The supplier over a program folder (with a trailing '/'); use TBaseSupplyer::CreateWith.
  // Every table file is read and written through env, which must outlive the supplier.
  // Starting finishes a commit journal left in the user table folder and then removes
  // the temporary files of crashed writes in the three folders; a commit lock of the user
  // tables that cannot be held, or a journal that cannot be finished, raises saying so
  // (SettleTableFolder), and the supplier is not made.
  // upgrade, when given, runs first at every login to bring the system tables up to date
  // (the program's start hands it data/upgrade.h's pass).
  TLSupplyer(std::string programFolder, TFileEnv& env, std::function<void(TLSupplyer&)> upgrade = {});
  // Log rows still waiting for the commit lock (FlushLog) are written first, without
  // waiting for the lock: the supplier ends at once, whoever holds it. Rows that cannot be
  // written so are kept in the program folder's KeptLogRowsName file, after the rows
  // kept there before; the next write of the log (a start's login row among them) takes
  // them in (KeptLogRows).
  ~TLSupplyer() override;

  const std::string& ProgramFolder() const { return folder_; }
  TFileEnv& FileEnv() const override { return *env_; }
  // The user tables' commit lock held while a start reads them (HoldTablesForReading). The
  // start waits for another program's save once: where the log's write waited for the lock
  // in vain since the last read (the login's row), the read does not wait for it again.
  void BeginReadingAtStart() override;
  void EndReadingAtStart() override { startReading_.Release(); }
  std::string SystemFolder() const { return folder_ + "LCLSys/"; }
  std::string UserFolder() const { return folder_ + "LCLUser/"; }
  std::string CodeFolder() const { return folder_ + "LCLCode/"; }
  // Reads a table file of the program folder into ds (TKXCustomClientDataSet::LoadFromFile).
  // A file whose data packet does not read is refused naming the table before the
  // packet's words: "数据表“<title>”（文件 LCLUser/<name>）不能读取：数据包已损坏（校验和不符）"
  // for a user table, "系统表 <name>（文件 LCLSys/<name>）…" and "代码表 <name>（文件
  // LCLCode/<name>）…" for the others. So is a packet that reads but whose rows the table
  // does not take: two records that repeat the values of a unique index are named by the
  // fields' titles and the values ("…不能读取：人员编号为“0001”的记录不止一条"), another
  // refusal of the rows says that the table in the file is damaged. A table opened while ds
  // opens (to show a name it refers to) is the one named when its file is the one that does
  // not read.
  //
  // A user table opened as the dictionary describes it (through its dataset, ReadUserTable)
  // is refused as well where its file lacks a field the dictionary has, or holds it as
  // another type: "…不能读取：文件中缺少字段“<field title>”" and "…不能读取：文件中字段
  // “<field title>”的类型与数据字典不符".
  void LoadTableFile(TKXCustomClientDataSet& ds, const std::string& fileName) const;

  // The identities given to new records from now on follow from seed alone (by default they
  // are random): a build that must give the same bytes each time seeds them.
  void SeedIdentities(std::uint64_t seed) { identities_.seed(seed); }

  // Replaces the reference catalogue (nullptr: the default one).
  void SetReferenceCatalog(std::unique_ptr<TReferenceCatalog> catalog);

  // What the outermost transaction open has removed so far, on the stored rows of the
  // tables it changed (TBaseSupplyer::RemovedRecords).
  std::vector<TRemovedRecord> RemovedRecords() const override { return removals_.Removed(); }

  // Another program may write the user tables too (two program folders sharing them): the
  // supplier remembers what it last read from or wrote to each user table file. The
  // outermost commit, once it holds the commit lock, reads again the file of every user
  // table it holds in memory (those its transaction changed, and those it read to judge
  // them); where another program wrote one since, the commit writes nothing and raises
  // ECommitStale naming the tables: every write is made on the tables as they are stored
  // when it is made. Records appended without an identity are given one as the commit
  // writes them (dsengine::Row::tag). After such a refusal the tables are read again
  // before the next edit, insert or delete of a user table outside a transaction starts,
  // and before the next outermost transaction starts (StartTransaction raises, having
  // started none, when they cannot be read: RefreshTables says why).
  // RefreshTables brings the user tables held in memory up to their files where another
  // program wrote them (TBaseSupplyer::RefreshTables).
  bool RefreshTables() override;

  std::unique_ptr<TDataSet> OpenSystemTable(std::uint8_t tableType, const std::string& indexFieldNames) override;
  bool Login(const std::string& userName, const std::string& password, std::string& fullName, std::string& groupName,
             bool& isSupervisor) override;
  std::unique_ptr<TDataSet> OpenLogTable() override;
  std::unique_ptr<TDataSet> OpenCodeTable(const std::string& codeName) override;
  bool TableExists(const std::string& tableName) override;
  std::unique_ptr<TDataSet> OpenTable(const std::string& tableName, bool isQuery, const std::string& indexName,
                                      const std::string& indexFieldNames) override;
  void SetDataSetEvent(TDataSet& dataSet, std::uint8_t eventKind, TDataSetNotifyEvent handler) override;
  void GetDataSourceName(std::string& name) override;
  void StartTransaction() override;
  void Commit() override;
  void Rollback() override;
  void SetFetchOnDemand(TDataSet& dataSet, bool value) override;
  void SetQueryUpdatable(TDataSet& dataSet, bool value) override;
  void LoadCarryInfo(TDataSet& dataSet, TStream& stream) override;
  void SaveCarryInfo(TDataSet& dataSet, TStream& stream) override;
  TRecordCarryInfo* GetCarryInfo(TDataSet& dataSet) override;
  // Table building (data/tablebuild.cpp). A user table is read and replaced under the
  // user tables' commit lock, so that no commit of another program comes between (a
  // rebuild keeps the rows stored when it holds the lock); where the lock cannot be had,
  // or a commit's journal left there cannot be finished, the table stays as it was and
  // the refusal says so ("数据表“…”没有重建，数据没有任何改动：…").
  void SaveDataSetToFile(TDataSet& dataSet, const std::string& fileName, bool append) override;
  void BuildTable(TKXEditDataSetInfo& info, bool empty) override;
  void CreateTable(TKXEditDataSetInfo& info) override;
  void DeleteTable(const std::string& tableName) override;
  void DeleteCodeTable(const std::string& codeName) override;
  void AddCodeClass(const TCodeClassDef& def, bool createTable) override;
  void AfterTableSaved(TKXEditDataSetInfo& info) override;
  void AfterTableCreated(TKXEditDataSetInfo& info, bool flag) override;
  std::uint8_t GetDatabaseKind() override { return 2; }
  void FetchAll(TDataSet& dataSet) override;
  int ApplyUpdates(TDataSet& dataSet) override;
  void CommitDataSet(TDataSet& dataSet) override;
  std::unique_ptr<TDataSet> OpenSystemData(int requestCode, const std::string& arg1, const std::string& arg2) override;
  void SetMasterSource(TDataSet& dataSet, TDataSource* masterSource, const std::string& masterFields) override;
  bool CodeTableExists(const std::string& codeName) override;
  void SetBaseCondition(TDataSet& dataSet, const std::string& condition) override;
  void SetFilterCondition(TDataSet& dataSet, const std::string& condition) override;
  void SetWhereCondition(TDataSet& dataSet, const std::string& condition) override;
  void SetParamValue(TDataSet& dataSet, const TParamValue& param) override;
  void GetSQLText(TDataSet& dataSet, std::string& sql) override;
  std::vector<TParamValue>* GetParams(TDataSet& dataSet) override;
  void ExecSQL(const std::string& sql) override;
  std::unique_ptr<TDataSet> CreateQuery(const std::string& sql) override;
  void GetSQLCondition(TDataSet& dataSet, std::string& condition) override;
  void GetIndexName(TDataSet& dataSet, std::string& name) override;
  void GetIndexFieldNames(TDataSet& dataSet, std::string& names) override;
  void SetIndexName(TDataSet& dataSet, const std::string& name) override;
  void SetIndexFieldNames(TDataSet& dataSet, const std::string& names) override;
  void SetIndexDescending(TDataSet& dataSet, bool value) override;
  bool GetIndexDescending(TDataSet& dataSet) override;
  void SetOpenHandler(TDataSet& dataSet, TDataSetOpenHandler handler) override;
  void WriteLog(TKXLogRecord& rec) override;
  // Log rows waiting for the commit lock (outside a transaction), those kept from an
  // earlier run first, go in first, as if written before the purge.
  void PurgeLog(const std::string& userName, TDateTime fromTime, TDateTime toTime) override;
  // Log rows waiting for the commit lock are tried again, without waiting for it (a
  // transaction open takes them along in its commit).
  void DoIdle(bool& done) override;

  // Row filter of system tables for a user who is no supervisor.
  void ApplySystemTableFilter(TLDataSet& dataSet, int tableType);
  // Raises unless the logged-in user may make the change to the system or code table. A
  // user who is no supervisor changes only what his session writes for him: his own
  // password in L_User, the dynamic titles of a report in L_Report and his own rows of
  // L_MDLVIEW; nothing else of any system table or code table. His file then takes that
  // change alone, whatever else his dataset holds.
  void CheckSystemTableChange(TLDataSet& dataSet, bool isDelete);

  // Bookkeeping, for tests and diagnostics.
  int ChangedTableCount() const { return static_cast<int>(changed_.size()); }
  int OpenTableCount() const { return static_cast<int>(open_.size()); }
  int RegisteredCount() const { return static_cast<int>(registered_.size()); }

 protected:
  void AfterConstruction() override;

 private:
  // What a user who is no supervisor gets of a system table: no passwords, rights tables
  // read-only. Called on a loaded table before it is shown.
  void LimitSystemTable(TLDataSet& ds, int tableType);
  // Writes the change an ordinary user's post or delete was allowed, and nothing else of
  // the dataset, to its file.
  void SaveOwnChange(TLDataSet& ds);
  // The refusal of a change to a table an ordinary user has read-only, naming the table.
  std::string ReadOnlyRefusalOf(const TLDataSet& ds) const;
  void CheckTableBuildRight() const;
  friend class TLDataSet;
  struct TEntry {
    std::string name;
    TLDataSet* dataSet;
  };
  std::unique_ptr<TLDataSet> NewSystemDataSet(const std::string& fileName);
  std::unique_ptr<TLDataSet> NewUserDataSet(const std::string& tableName);
  // A dataset of the user table that the supplier owns, made by the reference catalogue
  // (through the dictionary) when it makes one. It serves the supplier's own rules
  // (references, cascades), which hold whoever is logged in: it shows every record of
  // its table, whatever the user's browse conditions hide from him.
  TLDataSet* OwnUserDataSet(const std::string& tableName);
  // A table file of the layout before indexes were stored has none: it gets the key
  // index of the table's key fields, unless its rows already break that key.
  void AddKeyIndex(TLDataSet& ds);
  void FreeOwned(TLDataSet* ds);
  // An open dataset of a referenced table for the reference checks, kept until the
  // outermost transaction ends: a check posts every row of the person, and each row looks
  // its references up.
  TLDataSet* ReferenceTarget(const std::string& tableName);
  void ReleaseReferenceTargets();
  std::unique_ptr<TKXClientDataSet> LoadLogTable();
  // The log table's file (L_Log in the system tables' folder).
  std::string LogFileName();
  // The log table as stored now with entries appended (LogWith), its change log folded
  // into the rows (LogPacketWith): the log's new content. Raises when the log cannot be read.
  std::unique_ptr<TKXClientDataSet> LogWith(const std::vector<TKXLogRecord>& entries);
  std::string LogPacketWith(const std::vector<TKXLogRecord>& entries);
  // Writes the log entries kept during a transaction, in one rewrite of the log table.
  // The log is read and written under the user tables' commit lock (waiting up to waitMs
  // for it); while it cannot be had, or a commit's journal is left, they wait: for the
  // next write of the log or of the tables, which takes them along, for an idle moment a
  // few seconds later (DoIdle), or for the supplier's end (which keeps them in the
  // program folder when it cannot write them).
  void FlushLog(int waitMs = CommitLockWaitMs);
  // The file of the program folder that keeps log rows for a later run.
  std::string KeptLogFileName() const { return folder_ + KeptLogRowsName; }
  // The rows an earlier supplier of the folder kept there, in their order; none when
  // there is no such file. A file that cannot be read, or is not such a file, gives none
  // of its rows: a row saying so instead (once a run; logged as the supplier's user).
  std::vector<TKXLogRecord> KeptLogRows();
  // What a write of the log, under the commit lock, appends to it: the kept rows first
  // (but those the log holds already, a write of them cut off before their file was
  // removed), then entries. kept tells whether a kept file is there, to be removed
  // (DropKeptLogRows) once the log is written. Raises when the log cannot be read.
  std::vector<TKXLogRecord> WithKeptLogRows(std::vector<TKXLogRecord> entries, bool& kept);
  // The kept file removed, its rows written (a failure leaves it: its rows are then found
  // in the log and not written again).
  void DropKeptLogRows();
  // The rows still waiting added to the kept file (at the supplier's end).
  void KeepWaitingLogRows();
  // The user tables' folder as its commits write it: the tables, and the log beside them
  // (whose rows a journal finished by another program folder sharing the tables goes into
  // that folder's own log).
  TCommitFolder CommitFolder();
  // The user tables' commit lock for a write of the tables or of the log (the start's hold
  // serves while it is held; a lock taken here is kept in own), waiting up to waitMs for it
  // (as a commit waits, by default), and a journal left there finished under it (the log's
  // new content among it: a log written before that would be replaced by it). True when held and no journal is left;
  // false with err set when the lock cannot be had (CommitLockRefusal says why), false with
  // err 0 while a journal stays (its renames failing: it is tried again at the next write).
  bool HoldForWrite(TTempFile& own, int& err, int waitMs = CommitLockWaitMs);
  // The commit lock held (in own) for a write of a user table file outside a commit; where
  // it cannot be had (or a journal left stays) raises EWriteError, the words refused before
  // the reason.
  void HoldForTableWrite(TTempFile& own, const std::string& refused);
  void CheckSupervisorForLog();

  // Hooks of user-table datasets.
  void OpenHook(TLDataSet& ds);
  void CloseHook(TLDataSet& ds);
  void DestroyHook(TLDataSet& ds);
  void ChangeUserRecord(TLDataSet& ds, bool isDelete, const std::function<void()>& engineOp);
  // Opens a transaction level without reading the tables again (a post under way keeps
  // the rows its record was edited on: a commit of them is judged against the files).
  void EnterTransaction();
  // Before a post: the record's references checked (unless the dataset skips them); for
  // an edit, the masters it replaces followed and its key change carried.
  void BeforePostHook(TLDataSet& ds);
  // Raises unless every record the posted one refers to is there.
  void CheckReferencesOf(TLDataSet& ds);
  // The referring rows of the record edited, moved from the values it held before the
  // edit to its new ones, each posted through this hook: a carried row carries its own
  // referring rows, at every level.
  void CarryKeyChange(TLDataSet& ds);
  // An edit of a stored row onto the key of a master deleted earlier in the transaction
  // does not store that master again: it is removed, and its deferred cascades are made
  // now, before the edited row carries its own referring rows onto the key (they would
  // meet the master's, or be taken by its cascade at the commit), as outside a
  // transaction.
  void FollowMastersReplaced(TLDataSet& ds);
  // A delete made in the caller's transaction leaves the cascades of its master to the
  // outermost commit, which makes them only for a master whose key no row appended in
  // the transaction holds by then (the record of the write, removals_), or to the edit
  // that takes its key (FollowMastersReplaced); a delete made outside any transaction
  // cascades at once. A cascade reaches every referring row, each judged by the user's
  // rights on its table: one refused refuses the whole delete.
  void BeforeDeleteHook(TLDataSet& ds);
  // The referring rows of a master removed, under a reference of type 5 (deleted with it)
  // or 6 (their master may not be deleted: raises).
  void FollowRemovedMaster(const TTableReference& ref, const Variant& key);
  // The references to the table (ReferencesTo), read once within the outermost cascade
  // scope open.
  std::vector<TTableReference> ReferencesToWithin(const std::string& tableName);
  void RunDeferredCascades();
  // Keeps a log entry for the next FlushLog (in into: for the commit under way).
  void KeepLog(TKXLogRecord& rec);
  void KeepLog(TKXLogRecord& rec, std::vector<TKXLogRecord>& into);
  void Join(TLDataSet& ds);
  TLDataSet* ChangedDataSet(const std::string& name) const;
  void SaveSystemChange(TLDataSet& ds);
  void RollbackChanged();
  // Reads a user table's file into the dataset (as LoadTableFile) and remembers its digest.
  void ReadUserTable(TLDataSet& ds);
  // Opens the packet bytes read from a table file into ds, refused as LoadTableFile
  // refuses a file that does not read.
  void LoadTablePacket(TKXCustomClientDataSet& ds, const std::string& fileName, const std::string& bytes) const;
  // Raises ECommitStale, under the commit lock, when the file of a user table the supplier
  // holds in memory is not what it last read or wrote there. A file that cannot be read
  // raises, saying that nothing was saved.
  void RefuseStaleTables();
  // The user tables held in memory: one dataset of each (they share its rows).
  std::vector<TLDataSet*> HeldTables() const;
  // A new identity for a record.
  std::uint64_t NewIdentity();
  // The table's title, its name when the dictionary cannot tell.
  std::string TitleOrName(const std::string& tableName) const;
  // A table file named as its refusals name it: "数据表“<title>”（文件 LCLUser/<name>）",
  // "系统表 <name>（文件 LCLSys/<name>）" or "代码表 <name>（…）".
  std::string NamedTableFile(const std::string& fileName) const;
  // The user table whose file the name is (empty: no file of the user tables' folder).
  std::string UserTableOf(const std::string& fileName) const;
  // Why the rows of a table file's packet, which reads, were refused by the table (e):
  // the unique index two records repeat, by the titles of its fields and the values, else
  // that the table in the file is damaged. bytes are the file's (read again when empty).
  std::string RowsRefusal(const std::string& fileName, std::string bytes, const EDBClient& e) const;
  // Why a user table's file does not hold a field the dictionary describes, or holds it as
  // another type (typeOf gives the file's type of a field, none when it lacks it); empty
  // when it holds them all.
  std::string StoredFieldsRefusal(const std::string& tableName,
                                  const std::function<std::optional<TFieldType>(const std::string&)>& typeOf) const;
  // Refuses a user table whose rows, just read from its file, lack a field the dictionary
  // describes, or hold it as another type (ReadUserTable, once per read of the file).
  void CheckStoredFields(TLDataSet& ds) const;
  // Why the open of a user table file's rows failed where the cause is that file's own
  // fields (StoredFieldsRefusal of the packet's); empty for another file or cause. bytes
  // are the file's (read again when empty).
  std::string OpenRefusal(const std::string& fileName, std::string bytes) const;
  // The user table as the file's bytes hold it (read as LoadTablePacket reads them), without
  // a change log, its records' identities settled as a read of the table settles them
  // (SettleIdentities).
  std::unique_ptr<TKXClientDataSet> StoredTable(const std::string& tableName, const std::string& fileName,
                                                const std::string& bytes);
  // Before the first change of a user table outside a transaction, and before an outermost
  // transaction starts, after a commit was refused as stale: the tables are read again
  // (RefreshTables).
  void RefreshIfDue();
  // A user table file this supplier wrote outside a commit (building a table, saving a
  // dataset to it): the rows held of the table take what was written, and the file is
  // known as this supplier's. Rows held that cannot take it (other fields, or a transaction
  // open) stay as they are, and a commit of them is refused.
  void TookOwnWrite(const std::string& tableName, const std::string& fileName, const std::string& bytes);
  // The rows held of the table (ds shares them) brought up to stored, a table of the same
  // fields; every view of them is told. True when a row changed. An engine failure leaves
  // the rows as they were and raises.
  bool TakeStoredRows(TLDataSet& ds, const dsengine::Table& stored);

  std::string folder_;
  TFileEnv* env_;
  std::function<void(TLSupplyer&)> upgrade_;
  std::vector<TEntry> changed_;
  std::vector<TKXLogRecord> pendingLog_;  // entries written while a transaction is open
  // A commit of this supplier raised ECommitPending and its journal may still be there.
  bool commitPending_ = false;
  // HoldForWrite waits for the commit lock.
  bool waitingForLock_ = false;
  std::vector<TEntry> open_;
  std::vector<TEntry> registered_;
  std::vector<TLDataSet*> created_;  // every TLDataSet made here that still exists
  std::vector<std::unique_ptr<TLDataSet>> owned_;
  std::map<std::string, TLDataSet*> referenceTargets_;  // owned, by table name
  std::unique_ptr<TReferenceCatalog> catalog_;
  // The references to each table, read once while a cascading delete or a carry runs.
  std::unique_ptr<std::map<std::string, std::vector<TTableReference>>> cascadeReferences_;
  // The cascades of the masters deleted within the transaction, in the order deleted.
  struct TDeferredCascade {
    TTableReference Reference;
    Variant Key;
  };
  std::vector<TDeferredCascade> deferredCascades_;
  // What the outermost transaction open removes from the stored tables it changes; each
  // table is taken in at its first change (Join).
  TWriteRemovals removals_;
  // The user tables' commit lock while a start reads them (none else); the commits made
  // meanwhile are made under it.
  TTempFile startReading_;
  // A write of the log waited for the commit lock in vain since the start's last read (the
  // login's row, at a start while another program saves): the read does not wait again.
  bool lockWaitedInVain_ = false;
  // A kept file of log rows that does not read was told in the log in this run.
  bool keptLogTold_ = false;
  // What each user table file held when this supplier last read or wrote it, by file name.
  std::map<std::string, TFileDigest> digests_;
  // A commit was refused as stale and the tables have not been read again since.
  bool refreshDue_ = false;
  // Where new identities of records come from.
  std::mt19937_64 identities_;
};
