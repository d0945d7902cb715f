#pragma once
// The data supplier: the one object through which every part of the program reaches
// storage. TBaseSupplyer is the interface with the state every supplier keeps (the
// logged-in user, transaction and batch depths, the log switch, the idle runner); the
// local supplier (data/lsupplier.h) implements it over table files beside the program.
//
// The program's start makes its supplier, with the code base and the dictionary that
// belong to it, as one TDataContext (data/datacontext.h) and hands it down. An object
// that needs a supplier (a report, a form, the dictionary, an expression environment such
// as data/supplierexprenv.h) takes a TBaseSupplyer& from its owner and keeps it.
// GetSupplyer() stays as the process default for the callers that have no owner to ask,
// which run on the main thread: it answers the context the program installed as its
// default (TDefaultDataContext).
//
// Threads: a supplier and every dataset it opens are used on the main thread only. The
// free-total calculation loop on its worker thread does not call the supplier: what it
// needs of it (system and user variables) is copied before the loop starts
// (FillFixedExprEnvironment).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/datetime.h"
#include "base/exception.h"
#include "db/dataset.h"
#include "data/rebuildrights.h"
#include "data/writeremovals.h"
#include "data/supplieridle.h"
#include "data/supplierlogin.h"
#include "data/suppliertables.h"

class TCodeBase;
class TFileEnv;
class TKXEditDataSetInfo;
class TRecordCarryInfo;
class TStream;
struct TCodeClassDef;

// An operation that a supplier does not provide.
// A commit refused because another program has written, since this supplier read them,
// user tables it holds (two program folders may share them): nothing of the commit is
// written. The caller rolls back as for any failed commit; the tables are then read again
// (RefreshTables), and the write is to be judged again on them.
class ECommitStale : public EWriteError {
  using EWriteError::EWriteError;
};

class EAbstractError : public Exception {
  using Exception::Exception;
};

// Internal dataset event kinds of SetDataSetEvent.
enum TDataSetEventKind : std::uint8_t {
  dekBeforeInsert = 0, dekBeforeEdit, dekBeforePost, dekBeforeDelete,
  dekBeforeOpen, dekAfterOpen, dekAfterPost, dekAfterDelete,
};
using TDataSetOpenHandler = std::function<void(TDataSet&, bool& handled)>;

// What the tables opened inside one outermost transaction read of their rights and
// settings from the system tables, which do not change within it: a check posts every
// row of the person, and each row's reference checks open the referenced table again.
// Emptied when such a transaction starts and when it ends.
struct TTransactionMemo {
  // By user and table name (see TUserRights::SetRights).
  std::map<std::pair<std::string, std::string>, TRightRecord> Rights;
  // By table name: the stored carry-over settings, none when the table has none.
  std::map<std::string, std::optional<std::string>> CarryInfo;
  void Clear() {
    Rights.clear();
    CarryInfo.clear();
  }
};

// What a supplier starts with: a preset login (empty user name: the login dialog), the
// workflow login instead of the user login, the name of the data source, the login
// dialogs (none: a login through the dialog counts as cancelled), what makes the driver
// of its idle runner (none: nothing runs the idle handler on its own) and the message
// boxes it and its datasets report through (none: the console's). The user-interface
// layer makes the real dialogs, driver and boxes; the program's start puts them here.
struct TSupplierStartValues {
  std::string PresetUserName;
  std::string PresetPassword;
  bool Workflow = false;
  std::string DataSourceName;
  TLoginDialogs Dialogs;
  TIdleDriverFactory IdleDriver;
  TDialogs* MessageBoxes = nullptr;  // not owned; outlives the supplier
};

// Deciphers a whole enciphered record stored in the data; raises what the cipher raises.
using TRecordDecoder = std::function<std::string(std::string_view coded)>;

class TBaseSupplyer {
 public:
  virtual ~TBaseSupplyer();
  TBaseSupplyer(const TBaseSupplyer&) = delete;
  TBaseSupplyer& operator=(const TBaseSupplyer&) = delete;

  // Makes a supplier of class T and runs the construction steps that need T's own
  // operations (idle runner, table names, computer name, login, user variables).
  template <class T, class... Args>
  static std::unique_ptr<T> CreateWith(const TSupplierStartValues& start, Args&&... args) {
    std::unique_ptr<T> s(new T(std::forward<Args>(args)...));
    TBaseSupplyer* base = s.get();
    base->Construct(start);
    base->AfterConstruction();
    return s;
  }

  // ---- state ----
  const TUserVars& UserVars() const { return userVars_; }
  const std::string& ComputerName() const { return computerName_; }
  // The data source and the kind of login this supplier was made with.
  const std::string& DataSourceName() const { return dataSourceName_; }
  bool Workflow() const { return workflow_; }
  bool OpenOption() const { return openOption_; }
  int PacketRecords() const { return packetRecords_; }
  const std::string& UserName() const { return userName_; }
  const std::string& UserFullName() const { return userFullName_; }
  const std::string& GroupName() const { return groupName_; }
  bool LoggedIn() const { return loggedIn_; }
  bool IsSupervisor() const { return isSupervisor_; }
  int TransactionDepth() const { return transactionDepth_; }
  // Meaningful only while TransactionDepth() > 0.
  TTransactionMemo& TransactionMemo() { return transactionMemo_; }
  int BatchDepth() const { return batchDepth_; }
  bool BatchCancelled() const { return batchCancelled_; }
  bool LogDisabled() const { return logDisabled_; }
  TIdleThread* IdleThread() const { return idleThread_.get(); }
  // The password given at login. Kept for the session only; never logged or shown.
  const std::string& Password() const { return password_; }
  // The decoder of the enciphered records in this supplier's data (signatures), handed
  // in by whoever starts the data and owns the cipher; empty when none was given.
  const TRecordDecoder& RecordDecoder() const { return recordDecoder_; }
  void SetRecordDecoder(TRecordDecoder decoder) { recordDecoder_ = std::move(decoder); }
  // The code base made over this supplier by its data context (data/datacontext.h);
  // nullptr while there is none.
  TCodeBase* CodeBase() const { return codeBase_; }
  void SetCodeBase(TCodeBase* codeBase) { codeBase_ = codeBase; }

  // The message boxes given with the start values (the console's when none were): every
  // dataset the supplier makes reports through them the errors it cannot raise, and a
  // failed login try is told in them when the login dialogs have no message of their own.
  TDialogs& Dialogs() const;

  // ---- operations ----
  // An open dataset over a system table; the caller frees it.
  virtual std::unique_ptr<TDataSet> OpenSystemTable(std::uint8_t tableType, const std::string& indexFieldNames);
  // The file layer the supplier's files go through; what works over its data reads and
  // writes the user's files through it too. A supplier without files raises.
  virtual TFileEnv& FileEnv() const;
  // The tables held still while the program's start reads them: BeginReadingAtStart takes
  // the hold, waiting for another writer's commit under way as a commit waits, so that no
  // commit comes between two reads of the start (a journal left there is finished first),
  // and raises, having read nothing, when the tables cannot be held; EndReadingAtStart
  // lets them go. A commit of this supplier's meanwhile is made under the hold. A supplier
  // whose tables need no hold does nothing.
  virtual void BeginReadingAtStart();
  virtual void EndReadingAtStart();
  virtual bool Login(const std::string& userName, const std::string& password, std::string& fullName,
                     std::string& groupName, bool& isSupervisor);
  virtual bool LoginWorkflow(const std::string& employeeNo, const std::string& password);
  // The idle handler, run on the main thread whenever the user interface is idle.
  virtual void DoIdle(bool& done);
  virtual std::unique_ptr<TDataSet> OpenLogTable();
  virtual void SetLogDisabled(bool value);
  virtual void SetOpenOption(bool value);
  virtual void SetPacketRecords(int value);
  virtual std::unique_ptr<TDataSet> OpenCodeTable(const std::string& codeName);
  virtual bool TableExists(const std::string& tableName);
  // A user-table dataset, not yet open; the caller opens and frees it.
  virtual std::unique_ptr<TDataSet> OpenTable(const std::string& tableName, bool isQuery, const std::string& indexName,
                                              const std::string& indexFieldNames);
  virtual TDateTime ServerNow();
  virtual void SetDataSetEvent(TDataSet& dataSet, std::uint8_t eventKind, TDataSetNotifyEvent handler);
  virtual void GetDataSourceName(std::string& name);
  virtual void SaveDataSetToFile(TDataSet& dataSet, const std::string& fileName, bool append);
  virtual void StartTransaction();
  virtual void Commit();
  virtual void Rollback();
  virtual void BeginBatch();
  virtual void EndBatch();
  virtual void CancelBatch();
  virtual void SetFetchOnDemand(TDataSet& dataSet, bool value);
  virtual void SetQueryUpdatable(TDataSet& dataSet, bool value);
  virtual void LoadCarryInfo(TDataSet& dataSet, TStream& stream);
  virtual void SaveCarryInfo(TDataSet& dataSet, TStream& stream);
  virtual TRecordCarryInfo* GetCarryInfo(TDataSet& dataSet);
  virtual void AddCodeClass(const TCodeClassDef& def, bool createTable);
  virtual void DeleteCodeTable(const std::string& codeName);
  virtual void DeleteTable(const std::string& tableName);
  virtual void BuildTable(TKXEditDataSetInfo& info, bool empty);
  virtual void CreateTable(TKXEditDataSetInfo& info);
  virtual void AfterTableSaved(TKXEditDataSetInfo& info);
  virtual void AfterTableCreated(TKXEditDataSetInfo& info, bool flag);
  virtual std::uint8_t GetDatabaseKind();
  virtual void FetchAll(TDataSet& dataSet);
  virtual bool IsSQLServer();
  virtual int ApplyUpdates(TDataSet& dataSet);
  virtual void CommitDataSet(TDataSet& dataSet);
  // A dataset answering a request code (data/lsupplier.h lists them), or nullptr.
  virtual std::unique_ptr<TDataSet> OpenSystemData(int requestCode, const std::string& arg1, const std::string& arg2);
  virtual void SetMasterSource(TDataSet& dataSet, TDataSource* masterSource, const std::string& masterFields);
  virtual bool CodeTableExists(const std::string& codeName);
  virtual void SetBaseCondition(TDataSet& dataSet, const std::string& condition);
  virtual void SetFilterCondition(TDataSet& dataSet, const std::string& condition);
  virtual void SetWhereCondition(TDataSet& dataSet, const std::string& condition);
  virtual void SetParamValue(TDataSet& dataSet, const TParamValue& param);
  virtual void GetSQLText(TDataSet& dataSet, std::string& sql);
  virtual std::vector<TParamValue>* GetParams(TDataSet& dataSet);
  virtual void ExecSQL(const std::string& sql);
  virtual std::unique_ptr<TDataSet> CreateQuery(const std::string& sql);
  virtual void GetSQLCondition(TDataSet& dataSet, std::string& condition);
  virtual void GetIndexName(TDataSet& dataSet, std::string& name);
  virtual void GetIndexFieldNames(TDataSet& dataSet, std::string& names);
  virtual void SetIndexName(TDataSet& dataSet, const std::string& name);
  virtual void SetIndexFieldNames(TDataSet& dataSet, const std::string& names);
  virtual void SetIndexDescending(TDataSet& dataSet, bool value);
  virtual bool GetIndexDescending(TDataSet& dataSet);
  virtual void SetOpenHandler(TDataSet& dataSet, TDataSetOpenHandler handler);
  virtual void WriteLog(TKXLogRecord& rec);
  virtual void PurgeLog(const std::string& userName, TDateTime fromTime, TDateTime toTime);
  virtual bool CanQuickMoveOut();
  virtual void DoQuickMoveOut(const std::string& sql, const std::vector<TParamValue>& params, TDataSet& target);
  // The user's variables from L_User (empty texts when the user has no row).
  virtual void LoadUserVars(const std::string& userName, TUserVars& vars);

  // ---- users, rights, variables and the log ----
  bool GetUserInfo(TRightRecord& rights);
  bool GetUserRights(const std::string& tableName, TRightRecord& rights);
  bool GetGroupRights(const std::string& tableName, TRightRecord& rights);
  bool GetUserTableRights(const std::string& tableName, TRightRecord& rights);
  bool GetGroupTableRights(const std::string& tableName, TRightRecord& rights);
  void GetSysVar(const std::string& name, std::string& value);
  std::string GetSysVar(const std::string& name);
  void GetSysVarNames(std::vector<std::string>& names);
  void WriteLogEvent(std::uint8_t event, const std::string& content);
  // Labels of the log table's columns, and event names shown for the stored codes.
  void SetLogTableLabels(TDataSet& dataSet);

  // ---- rights judged by a transaction's effect ----
  // For a user who is no supervisor, the deletes and appends of user-table records in
  // the outermost transaction open are judged by what the transaction does to the stored
  // records (data/rebuildrights.h), as the check's rebuild of the person needs. Before the
  // outermost commit writes anything, the stored records it removed (RemovedRecords) are
  // judged as deletes: a refused one raises from Commit with the transaction still open,
  // for the caller to roll back. The judging ends with the outermost transaction.
  // Does nothing for a supervisor, or outside a transaction.
  void JudgeRightsByEffect();
  // What the tables' guards note and look up while the judging runs; nullptr otherwise.
  TRebuildRights* RebuildRights() const { return rebuildRights_.get(); }

  // ---- cascades ----
  // Within a transaction, the rows that follow a deleted master (references of type 5 and
  // 6) follow it when the outermost transaction commits, unless a row appended to its
  // table in the transaction holds its key by then (a master deleted and appended again is
  // an edit: the check's rebuild of the person); a row edited onto its key does not store
  // it again, and they follow it then. While CascadesAtOnce is set, a delete takes the
  // referring rows along at once, whatever the transaction stores after it: a correction
  // that replaces a record together with its details sets it.
  void SetCascadesAtOnce(bool value) { cascadesAtOnce_ = value; }

  // ---- what a write removes ----
  // The stored records of user tables that the outermost transaction open has removed so
  // far (data/writeremovals.h): deleted, and not appended again under their key, whoever
  // is logged in and whatever his browse conditions hide. The rights judged by the
  // transaction's effect, the cascades and the log of deletes read it: "删除记录 <title>" is
  // logged for each such record once a committed write removed it, and for nothing else
  // (a rollback logs none). A supplier without such a record answers none.
  virtual std::vector<TRemovedRecord> RemovedRecords() const { return {}; }

  // ---- other programs' changes ----
  // Brings every user table the supplier holds in memory whose file another program has
  // written since it was read up to the file as stored, the records' identities with them:
  // open datasets stay open and show it. Read under the tables' commit lock (never half of
  // a commit); while it cannot be had it raises, saying that nothing was saved. A table
  // whose fields changed since it was read raises, telling to start the program again.
  // Outside a transaction only: inside one it does nothing and answers false. True when a
  // table changed; a supplier that holds no tables of its own does nothing and answers
  // false.
  virtual bool RefreshTables() { return false; }

 protected:
  TBaseSupplyer();
  // Construction steps 2-8: idle runner, table names, options, computer name, login,
  // user variables. Raises "由于取消登录. 没有打开系统" or "登录失败".
  void Construct(const TSupplierStartValues& start);
  // Runs after Construct (the local supplier sets its packet-record count here).
  virtual void AfterConstruction() {}

  void SetLoginState(const std::string& userName, const std::string& fullName, const std::string& groupName,
                     bool isSupervisor);
  // The outermost commit's judgement of the deletes, before it writes, on the records the
  // transaction removed: raises for a refused delete (the judging goes on, so a commit
  // tried again judges them again); otherwise ends the judging.
  void SettleRebuildRights(const std::vector<TRemovedRecord>& removed);

  TUserVars userVars_;
  std::string computerName_;
  std::string dataSourceName_;
  bool workflow_ = false;
  bool openOption_ = false;
  int packetRecords_ = 100;
  std::string userName_, userFullName_, groupName_;
  bool loggedIn_ = false;
  std::string password_;
  bool isSupervisor_ = false;
  int transactionDepth_ = 0;
  TTransactionMemo transactionMemo_;
  std::unique_ptr<TRebuildRights> rebuildRights_;  // while JudgeRightsByEffect holds
  int batchDepth_ = 0;
  bool batchCancelled_ = false;
  bool logDisabled_ = false;
  bool cascadesAtOnce_ = false;
  std::unique_ptr<TIdleThread> idleThread_;

 private:
  TRecordDecoder recordDecoder_;
  TCodeBase* codeBase_ = nullptr;
  TLoginDialogs loginDialogs_;
  TDialogs* messageBoxes_ = nullptr;
  void LoginWithDialog(bool workflow);
};

// ---- the process default supplier ----

// The process default supplier: the one of the default data context (data/datacontext.h);
// raises "无数据供应对象" when there is none. For code that has no supplier handed to it.
TBaseSupplyer& GetSupplyer();
bool NoSupplyer();

// The computer name, at most 15 characters.
std::string ReadComputerName();

// The preset login of the settings file (empty: the per-user one), read through env; both
// values default to the built-in preset login, so the program logs in without a dialog as
// it always did.
TSupplierStartValues PresetLoginFromSettings(const std::string& settingsFile, TFileEnv& env);
std::string DefaultPresetLogin();

// Names of the available suppliers ("Local").
void SupplierNames(std::vector<std::string>& names);
