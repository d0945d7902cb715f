/*
 * Brings a supplier from its start values to a logged-in state and supplies the behaviour its
 * subclasses inherit. Construct runs once the whole object exists, so its calls to Login,
 * LoginWorkflow and LoadUserVars reach the subclass. Transactions and batches are nested by
 * counters: the memo of rights, the notes of deleted records and the cancel flag change with the
 * outermost level, and inner levels mostly just count. Operations that have no sensible default
 * raise EAbstractError, while a few optional ones do nothing or answer false.
 */
#include "data/supplier.h"

#include <unistd.h>

#include "base/dialogs.h"
#include "data/supplierlogin.h"
#include "data/suppliersettings.h"

namespace {

// Being noreturn, it lets the functions below that have a result end in this call without a return
// statement.
[[noreturn]] void Abstract(const char* name) { throw EAbstractError(std::string("Abstract error: ") + name); }

}  // namespace

// ---------------------------------------------------------------- construction

TBaseSupplyer::TBaseSupplyer() = default;

// The idle runner's callback holds this object, so the runner goes first, while the other members
// still exist.
TBaseSupplyer::~TBaseSupplyer() { idleThread_.reset(); }

// Tries a preset login once, with no dialog after a failure; the dialog is used only when the
// preset user name is empty. An exception from here leaves CreateWith without a supplier to
// return.
void TBaseSupplyer::Construct(const TSupplierStartValues& start) {
  dataSourceName_ = start.DataSourceName;
  workflow_ = start.Workflow;
  loginDialogs_ = start.Dialogs;
  messageBoxes_ = start.MessageBoxes;
  // DoIdle is virtual, so the runner calls the subclass's handler. The runner is made before the
  // login.
  idleThread_ = std::make_unique<TIdleThread>([this](bool& done) { DoIdle(done); }, start.IdleDriver);
  openOption_ = false;
  packetRecords_ = 100;
  computerName_ = ReadComputerName();

  if (!start.Workflow) {
    if (!start.PresetUserName.empty()) {
      userName_ = start.PresetUserName;
      password_ = start.PresetPassword;
      // Login fills these locals, and they reach the members only through SetLoginState after a
      // success.
      std::string fullName, groupName;
      bool supervisor = false;
      loggedIn_ = Login(userName_, password_, fullName, groupName, supervisor);
      if (loggedIn_) SetLoginState(userName_, fullName, groupName, supervisor);
    } else {
      LoginWithDialog(false);
    }
  } else {
    if (!start.PresetUserName.empty()) {
      loggedIn_ = LoginWorkflow(start.PresetUserName, start.PresetPassword);
    } else {
      LoginWithDialog(true);
    }
  }
  if (!loggedIn_) throw Exception("登录失败");
  // On the workflow paths nothing here sets userName_, so the variables are loaded for whatever
  // name LoginWorkflow left there.
  LoadUserVars(userName_, userVars_);
}

// Allows three tries. Cancelling raises at once, while a third failure shows its message and
// returns with loggedIn_ false, which Construct turns into its own exception.
void TBaseSupplyer::LoginWithDialog(bool workflow) {
  std::string sourceName;
  GetDataSourceName(sourceName);
  // Declared outside the loop, as the members userName_ and password_ are, so what was entered in
  // one try is still held at the next.
  std::string employeeNo, workflowPassword;
  for (int attempt = 0; attempt < 3; ++attempt) {
    bool ok = workflow ? ShowWorkflowLoginDialog(loginDialogs_, employeeNo, workflowPassword, sourceName)
                       : ShowLoginDialog(loginDialogs_, userName_, password_, sourceName);
    if (!ok) throw Exception("由于取消登录. 没有打开系统");
    if (workflow) {
      loggedIn_ = LoginWorkflow(employeeNo, workflowPassword);
    } else {
      std::string fullName, groupName;
      bool supervisor = false;
      loggedIn_ = Login(userName_, password_, fullName, groupName, supervisor);
      if (loggedIn_) SetLoginState(userName_, fullName, groupName, supervisor);
    }
    if (loggedIn_) break;
    ShowLoginMessage(loginDialogs_, Dialogs(), "登录错误，请核对用户名和口令，或者与系统管理员联系后重新登录", "登录");
  }
}

TDialogs& TBaseSupplyer::Dialogs() const { return messageBoxes_ ? *messageBoxes_ : ConsoleDialogs(); }

// Called only after a successful Login; password_ is not touched, since the callers have already
// set it. The supervisor flag set here decides whether JudgeRightsByEffect does anything.
void TBaseSupplyer::SetLoginState(const std::string& userName, const std::string& fullName,
                                  const std::string& groupName, bool isSupervisor) {
  userName_ = userName;
  userFullName_ = fullName;
  groupName_ = groupName;
  isSupervisor_ = isSupervisor;
}

// ---------------------------------------------------------------- base behaviour

bool TBaseSupplyer::LoginWorkflow(const std::string&, const std::string&) { return false; }
// There is no idle work at this level, so it reports itself done at once.
void TBaseSupplyer::DoIdle(bool& done) { done = true; }
void TBaseSupplyer::SetLogDisabled(bool value) { logDisabled_ = value; }
void TBaseSupplyer::SetOpenOption(bool value) { openOption_ = value; }
void TBaseSupplyer::SetPacketRecords(int value) { packetRecords_ = value; }
TDateTime TBaseSupplyer::ServerNow() { return Now(); }
void TBaseSupplyer::SaveDataSetToFile(TDataSet&, const std::string&, bool) { Abstract("SaveDataSetToFile"); }
void TBaseSupplyer::StartTransaction() {
  // Only the step from depth 0 to 1 starts afresh; a nested start keeps the memo and the notes
  // gathered so far.
  if (transactionDepth_ == 0) {
    transactionMemo_.Clear();
    rebuildRights_.reset();
  }
  ++transactionDepth_;
}
void TBaseSupplyer::Commit() {
  // Judged before the counter drops: if a delete is refused, the depth is still 1 and the caller's
  // Rollback brings it to 0.
  if (transactionDepth_ == 1) SettleRebuildRights(RemovedRecords());
  // An inner commit, say from depth 2 to 1, stops here, so the memo and the notes stay for the
  // outer transaction.
  if (--transactionDepth_ > 0) return;
  transactionMemo_.Clear();
}
void TBaseSupplyer::Rollback() {
  // Rolling back an inner level only lowers the depth; the memo and notes are dropped when it
  // reaches 0.
  if (--transactionDepth_ == 0) {
    transactionMemo_.Clear();
    rebuildRights_.reset();
  }
}

void TBaseSupplyer::JudgeRightsByEffect() {
  // A second call in the same transaction must not replace the object, or the deletes already
  // noted would be lost and escape the judgement.
  if (isSupervisor_ || transactionDepth_ == 0 || rebuildRights_) return;
  rebuildRights_ = std::make_unique<TRebuildRights>();
}

void TBaseSupplyer::SettleRebuildRights(const std::vector<TRemovedRecord>& removed) {
  // No object means that judging was never asked for in this transaction, so the removed records
  // pass unexamined.
  if (!rebuildRights_) return;
  rebuildRights_->JudgeDeletes(removed);
  rebuildRights_.reset();
}

void TBaseSupplyer::BeginBatch() {
  // The flag is cleared only when an outermost batch begins. It therefore outlives the batch that
  // set it, and BatchCancelled can still be asked after the last EndBatch.
  if (batchDepth_ == 0) batchCancelled_ = false;
  ++batchDepth_;
}
void TBaseSupplyer::EndBatch() { --batchDepth_; }
// Cancelling an inner batch marks the whole nest: from depth 2 it leaves depth 1 with the flag
// set, and the outer EndBatch does not clear it.
void TBaseSupplyer::CancelBatch() {
  batchCancelled_ = true;
  --batchDepth_;
}

// Empty rather than raising, so callers may set the option on a supplier that has no use for it.
void TBaseSupplyer::SetFetchOnDemand(TDataSet&, bool) {}
void TBaseSupplyer::AddCodeClass(const TCodeClassDef&, bool) { Abstract("AddCodeClass"); }
void TBaseSupplyer::DeleteCodeTable(const std::string&) { Abstract("DeleteCodeTable"); }
void TBaseSupplyer::DeleteTable(const std::string&) { Abstract("DeleteTable"); }
void TBaseSupplyer::BuildTable(TKXEditDataSetInfo&, bool) { Abstract("BuildTable"); }
void TBaseSupplyer::CreateTable(TKXEditDataSetInfo&) { Abstract("CreateTable"); }
bool TBaseSupplyer::IsSQLServer() {
  std::uint8_t kind = GetDatabaseKind();
  // Both ends count: 4 and 9 answer true, 3 and 10 false. A subclass must provide GetDatabaseKind
  // or override this method, since the base GetDatabaseKind raises.
  return kind >= 4 && kind <= 9;
}
bool TBaseSupplyer::CanQuickMoveOut() { return false; }
void TBaseSupplyer::DoQuickMoveOut(const std::string&, const std::vector<TParamValue>&, TDataSet&) {
  // The base CanQuickMoveOut answers false, so only a caller that skipped that check gets here.
  throw Exception("请调用CanQuickMoveOut进行检查后再调用DoQuickMoveOut方法");
}

// Operations without a body in the base class: every supplier provides its own.
std::unique_ptr<TDataSet> TBaseSupplyer::OpenSystemTable(std::uint8_t, const std::string&) { Abstract("OpenSystemTable"); }
// Construct needs this for every start that is not a workflow one, so a supplier without its own
// Login cannot be made that way.
bool TBaseSupplyer::Login(const std::string&, const std::string&, std::string&, std::string&, bool&) { Abstract("Login"); }
std::unique_ptr<TDataSet> TBaseSupplyer::OpenLogTable() { Abstract("OpenLogTable"); }
std::unique_ptr<TDataSet> TBaseSupplyer::OpenCodeTable(const std::string&) { Abstract("OpenCodeTable"); }
bool TBaseSupplyer::TableExists(const std::string&) { Abstract("TableExists"); }
std::unique_ptr<TDataSet> TBaseSupplyer::OpenTable(const std::string&, bool, const std::string&, const std::string&) { Abstract("OpenTable"); }
void TBaseSupplyer::SetDataSetEvent(TDataSet&, std::uint8_t, TDataSetNotifyEvent) { Abstract("SetDataSetEvent"); }
// LoginWithDialog asks for the name before showing anything, so a supplier that logs in by dialog
// must override this.
void TBaseSupplyer::GetDataSourceName(std::string&) { Abstract("GetDataSourceName"); }
void TBaseSupplyer::SetQueryUpdatable(TDataSet&, bool) { Abstract("SetQueryUpdatable"); }
void TBaseSupplyer::LoadCarryInfo(TDataSet&, TStream&) { Abstract("LoadCarryInfo"); }
void TBaseSupplyer::SaveCarryInfo(TDataSet&, TStream&) { Abstract("SaveCarryInfo"); }
TRecordCarryInfo* TBaseSupplyer::GetCarryInfo(TDataSet&) { Abstract("GetCarryInfo"); }
void TBaseSupplyer::AfterTableSaved(TKXEditDataSetInfo&) { Abstract("AfterTableSaved"); }
void TBaseSupplyer::AfterTableCreated(TKXEditDataSetInfo&, bool) { Abstract("AfterTableCreated"); }
std::uint8_t TBaseSupplyer::GetDatabaseKind() { Abstract("GetDatabaseKind"); }
void TBaseSupplyer::FetchAll(TDataSet&) { Abstract("FetchAll"); }
int TBaseSupplyer::ApplyUpdates(TDataSet&) { Abstract("ApplyUpdates"); }
void TBaseSupplyer::CommitDataSet(TDataSet&) { Abstract("CommitDataSet"); }
void TBaseSupplyer::SetMasterSource(TDataSet&, TDataSource*, const std::string&) { Abstract("SetMasterSource"); }
bool TBaseSupplyer::CodeTableExists(const std::string&) { Abstract("CodeTableExists"); }
void TBaseSupplyer::SetBaseCondition(TDataSet&, const std::string&) { Abstract("SetBaseCondition"); }
void TBaseSupplyer::SetFilterCondition(TDataSet&, const std::string&) { Abstract("SetFilterCondition"); }
void TBaseSupplyer::SetWhereCondition(TDataSet&, const std::string&) { Abstract("SetWhereCondition"); }
void TBaseSupplyer::SetParamValue(TDataSet&, const TParamValue&) { Abstract("SetParamValue"); }
void TBaseSupplyer::GetSQLText(TDataSet&, std::string&) { Abstract("GetSQLText"); }
std::vector<TParamValue>* TBaseSupplyer::GetParams(TDataSet&) { Abstract("GetParams"); }
void TBaseSupplyer::ExecSQL(const std::string&) { Abstract("ExecSQL"); }
std::unique_ptr<TDataSet> TBaseSupplyer::CreateQuery(const std::string&) { Abstract("CreateQuery"); }
void TBaseSupplyer::GetSQLCondition(TDataSet&, std::string&) { Abstract("GetSQLCondition"); }
void TBaseSupplyer::GetIndexName(TDataSet&, std::string&) { Abstract("GetIndexName"); }
void TBaseSupplyer::GetIndexFieldNames(TDataSet&, std::string&) { Abstract("GetIndexFieldNames"); }
void TBaseSupplyer::SetIndexName(TDataSet&, const std::string&) { Abstract("SetIndexName"); }
void TBaseSupplyer::SetIndexFieldNames(TDataSet&, const std::string&) { Abstract("SetIndexFieldNames"); }
void TBaseSupplyer::SetIndexDescending(TDataSet&, bool) { Abstract("SetIndexDescending"); }
bool TBaseSupplyer::GetIndexDescending(TDataSet&) { Abstract("GetIndexDescending"); }
void TBaseSupplyer::SetOpenHandler(TDataSet&, TDataSetOpenHandler) { Abstract("SetOpenHandler"); }
void TBaseSupplyer::PurgeLog(const std::string&, TDateTime, TDateTime) { Abstract("PurgeLog"); }

// ---------------------------------------------------------------- process-wide

std::string ReadComputerName() {
  char buf[256] = {};
  // One byte less than the buffer is offered, so the zeroed last byte ends the text even if a long
  // name is cut. A failure gives an empty name.
  if (::gethostname(buf, sizeof buf - 1) != 0) return std::string();
  std::string name(buf);
  // The limit counts bytes: a 20-byte name keeps its first 15.
  if (name.size() > 15) name.resize(15);
  return name;
}

std::string DefaultPresetLogin() { return "qelbox"; }

TFileEnv& TBaseSupplyer::FileEnv() const { throw Exception("数据供应对象没有文件层"); }
void TBaseSupplyer::BeginReadingAtStart() {}
void TBaseSupplyer::EndReadingAtStart() {}

TSupplierStartValues PresetLoginFromSettings(const std::string& settingsFile, TFileEnv& env) {
  TSupplierStartValues login;
  // Each value has its own default, so a file that sets only the user name still gets the default
  // password. The other start values stay as declared, for the caller to fill in.
  login.PresetUserName = SupplierSetting(settingsFile, setting::PresetUserName, DefaultPresetLogin(), env);
  login.PresetPassword = SupplierSetting(settingsFile, setting::PresetPassword, DefaultPresetLogin(), env);
  return login;
}

// Appends to the list, keeping what the caller already had in it.
void SupplierNames(std::vector<std::string>& names) { names.push_back("Local"); }
