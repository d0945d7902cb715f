/*
 * Manages named sessions and their databases on top of the engine driver, with the session list
 * owning sessions and each session owning databases. Opening a database counts a use on its
 * session, which starts the session if needed, and then gets a handle from the driver. Closing
 * runs the other way: the last dataset to leave can close or remove its database, and the last use
 * ends the session unless it keeps its connection. The sessions of a list share one recursive
 * lock, because these calls nest. Driver result codes become exceptions in Check.
 */
#include "paradox/pdxsessions.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "base/format.h"
#include "base/scopeguard.h"
#include "paradox/pdxdataset.h"
#include "paradox/pdxvalues.h"

bool IsPDXFolderPath(const std::string& name) { return HasPathChars(name); }

namespace {

std::string CurrentFolder() {
  // With an error code, a working directory that cannot be read gives "." instead of an exception.
  std::error_code ec;
  std::string dir = std::filesystem::current_path(ec).string();
  return ec ? std::string(".") : dir;
}

}  // namespace

// --- session list

TPDXSessionList::TPDXSessionList(TPDXEnvironment environment) : driver_(std::move(environment)) {
  sessions_.push_back(std::make_unique<TPDXSession>(*this, true));
  default_ = sessions_.back().get();
  default_->SetSessionName("Default");
}

TPDXSessionList::~TPDXSessionList() {
  // Last first: the default session goes after every other.
  while (!sessions_.empty()) sessions_.pop_back();
}

TPDXSession* TPDXSessionList::FindSession(const std::string& name) {
  // An empty name stands for the default session and is answered without the lock.
  if (name.empty()) return default_;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  for (auto& s : sessions_)
    if (SameText(s->SessionName(), name)) return s.get();
  return nullptr;
}

TPDXSession& TPDXSessionList::GetSession(const std::string& name) {
  TPDXSession* s = FindSession(name);
  if (!s) throw PDXError(PDXFormat("Invalid session name %s", name));
  return *s;
}

TPDXSession& TPDXSessionList::AddSession(const std::string& name) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  auto s = std::make_unique<TPDXSession>(*this, false);
  // Takes the list's lock a second time, which the recursive mutex allows. A duplicate name throws
  // here, before the session joins the list.
  s->SetSessionName(name);
  sessions_.push_back(std::move(s));
  return *sessions_.back();
}

void TPDXSessionList::RemoveSession(TPDXSession& session) {
  // The default session cannot be removed and lasts as long as the list. For other sessions the
  // reference is dead after this call.
  if (&session == default_) return;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  auto it = std::find_if(sessions_.begin(), sessions_.end(), [&](auto& s) { return s.get() == &session; });
  if (it != sessions_.end()) sessions_.erase(it);
}

int TPDXSessionList::Count() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return static_cast<int>(sessions_.size());
}

// --- session

TPDXSession::TPDXSession(TPDXSessionList& list, bool isDefault) : list_(list), isDefault_(isDefault) {}

TPDXSession::~TPDXSession() {
  try {
    SetActive(false);
  } catch (...) {
    // a destructor cannot report; the databases below close on their own way out
  }
  // Databases go before the session's engine object; their datasets were closed by now.
  while (!databases_.empty()) databases_.pop_back();
}

void TPDXSession::SetSessionName(const std::string& name) {
  if (Active()) throw PDXError("Cannot perform this operation on an active session");
  // Empty names are not checked, so several sessions may have none. Other names must differ by
  // more than case.
  if (!name.empty()) {
    std::lock_guard<std::recursive_mutex> guard(list_.lock_);
    for (auto& s : list_.sessions_)
      if (s.get() != this && SameText(s->SessionName(), name)) throw PDXError(PDXFormat("Duplicate session name %s", name));
  }
  name_ = name;
}

void TPDXSession::SetKeepConnection(bool value) {
  // Turning the setting off ends an idle session at once; one still in use ends with its last
  // EndUse.
  if (value != keepConnection_ && !value && Active() && uses_ == 0) SetActive(false);
  keepConnection_ = value;
}

void TPDXSession::SetActive(bool value) {
  std::lock_guard<std::recursive_mutex> guard(list_.lock_);
  if (value == Active()) return;
  if (value) {
    hPDXSes handle = 0;
    // Check throws before handle_ is stored, so a failed start leaves the session inactive.
    Check(Driver().PDXStartSession(name_, handle));
    handle_ = handle;
    return;
  }
  // Datasets leaving during these closes do not remove their database, because DoDisconnect marks
  // it as closing, so they do not change the container under the loop.
  for (auto& db : databases_) db->Close();
  uses_ = 0;
  Driver().PDXCloseSession(handle_);
  handle_ = 0;
}

void TPDXSession::Check(PDXResult code) const {
  if (code != 0) throw PDXError(PDXFormat(PDXErrorMessage(code), name_));
}

void TPDXSession::AddUse() {
  // Starting comes first, so a failed start leaves no use counted.
  if (!Active()) SetActive(true);
  ++uses_;
}

void TPDXSession::EndUse() {
  if (uses_ > 0) --uses_;
  if (uses_ == 0 && !keepConnection_) SetActive(false);
}

// Every alias name is tried before any database name: a database with the alias SALES wins over an
// earlier one that has SALES as its database name.
TPDXDatabase* TPDXSession::FindDatabase(const std::string& name) const {
  for (auto& db : databases_)
    if (!db->AliasName().empty() && SameText(db->AliasName(), name)) return db.get();
  for (auto& db : databases_)
    if (SameText(db->DatabaseName(), name)) return db.get();
  return nullptr;
}

TPDXDatabase& TPDXSession::AddDatabase() {
  // Databases are held by pointer, so the returned reference stays good when the vector grows.
  databases_.push_back(std::make_unique<TPDXDatabase>(*this));
  return *databases_.back();
}

void TPDXSession::RemoveDatabase(TPDXDatabase& database) {
  auto it = std::find_if(databases_.begin(), databases_.end(), [&](auto& d) { return d.get() == &database; });
  if (it == databases_.end()) return;
  // Taken out of the list before closing, so a look-up made meanwhile no longer finds it. It is
  // destroyed on return, and the caller must not touch it afterwards.
  std::unique_ptr<TPDXDatabase> gone = std::move(*it);
  databases_.erase(it);
  gone->Close();
}

TPDXDatabase& TPDXSession::OpenDatabase(const std::string& name) {
  std::lock_guard<std::recursive_mutex> guard(list_.lock_);
  if (!Active()) SetActive(true);
  if (TPDXDatabase* db = FindDatabase(name)) {
    db->Open();
    return *db;
  }
  TPDXDatabase& db = AddDatabase();
  try {
    db.SetDatabaseName(name);
    db.SetKeepConnection(keepConnection_);
    // Marks the database as made on demand, so UnRegisterClient removes it with its last dataset.
    db.SetTemporary(true);
    db.Open();
  } catch (...) {
    // Without this, a database that failed to open would stay in the list and be found by the next
    // call.
    RemoveDatabase(db);
    throw;
  }
  return db;
}

// --- database

TPDXDatabase::TPDXDatabase(TPDXSession& session) : session_(&session) {}

TPDXDatabase::~TPDXDatabase() {
  // Stays set for good, so datasets leaving now do not try to remove or close a database already
  // being destroyed. Calling DoDisconnect directly also keeps the event handlers out of the
  // destructor.
  closing_ = true;
  try {
    DoDisconnect();
  } catch (...) {
    // a destructor cannot report; the engine's database closes with its session
  }
}

void TPDXDatabase::CheckNotConnected() const {
  if (Connected()) throw PDXError("Cannot perform this operation on an open database");
}

void TPDXDatabase::SetDatabaseName(const std::string& name) {
  CheckNotConnected();
  // Only names with path characters are checked; others are left for the engine to resolve as
  // aliases.
  if (!name.empty() && IsPDXFolderPath(name) && !session_->Driver().Environment().Files().IsFolder(name))
    throw PDXError("Directory does not exist \"" + name + "\"");
  databaseName_ = name;
}

void TPDXDatabase::SetAliasName(const std::string& name) {
  CheckNotConnected();
  aliasName_ = name;
}

void TPDXDatabase::SetReadOnly(bool value) {
  CheckNotConnected();
  readOnly_ = value;
}

void TPDXDatabase::SetExclusive(bool value) {
  CheckNotConnected();
  exclusive_ = value;
}

void TPDXDatabase::SetKeepConnection(bool value) {
  if (value != keepConnection_ && !value && Connected() && clients_.empty()) Close();
  keepConnection_ = value;
}

void TPDXDatabase::SetConnected(bool value) {
  // The handlers run only on a real change, and the After handlers only when the step before them
  // did not throw.
  if (value == Connected()) return;
  if (value) {
    if (BeforeConnect) BeforeConnect(*this);
    DoConnect();
    if (AfterConnect) AfterConnect(*this);
  } else {
    if (BeforeDisconnect) BeforeDisconnect(*this);
    DoDisconnect();
    if (AfterDisconnect) AfterDisconnect(*this);
  }
}

void TPDXDatabase::DoConnect() {
  if (Connected()) return;
  // Comes first because the driver needs the handle of a started session. Each failure below gives
  // this use back.
  session_->AddUse();
  const std::string path = databaseName_.empty() ? CurrentFolder() : databaseName_;
  hPDXDb handle = 0;
  PDXResult r;
  try {
    r = session_->Driver().PDXOpenDatabase(session_->Handle(), aliasName_, path, readOnly_, exclusive_, handle);
  } catch (...) {
    // Reported, never absorbed: a database left disconnected would only fail later with a
    // handle error that names nothing.
    session_->EndUse();
    throw;
  }
  if (r != 0) {
    // Must come before Check, which throws.
    session_->EndUse();
    session_->Check(r);
  }
  handle_ = handle;
}

void TPDXDatabase::DoDisconnect() {
  if (!Connected()) return;
  // The datasets of the database close first, last first; meanwhile their leaving does
  // not free the database.
  const bool wasClosing = closing_;
  closing_ = true;
  // A copy, because datasets leave clients_ as they close.
  std::vector<TPDXDataSet*> clients = clients_;
  {
    // Restores the old value instead of clearing it, since the destructor needs it to stay set.
    // This happens on an exception too.
    TScopeExit restore([&] { closing_ = wasClosing; });
    for (auto it = clients.rbegin(); it != clients.rend(); ++it) (*it)->Close();
  }
  PDXResult r = session_->Driver().PDXCloseDatabase(handle_);
  // The handle and the use are given up before Check can throw, so a failed close still leaves the
  // database disconnected.
  handle_ = 0;
  session_->EndUse();
  session_->Check(r);
}

std::string TPDXDatabase::Directory() {
  std::string folder;
  session_->Check(session_->Driver().PDXGetDirectory(handle_, folder));
  return folder;
}

void TPDXDatabase::RegisterClient(TPDXDataSet* dataSet) {
  // A dataset is listed once however often it registers, so one UnRegisterClient is enough.
  if (std::find(clients_.begin(), clients_.end(), dataSet) == clients_.end()) clients_.push_back(dataSet);
}

void TPDXDatabase::UnRegisterClient(TPDXDataSet* dataSet) {
  clients_.erase(std::remove(clients_.begin(), clients_.end(), dataSet), clients_.end());
  // While closing, DoDisconnect is already at work and must not be entered again. Removing a
  // temporary database below destroys this object, so nothing may follow it.
  if (!clients_.empty() || closing_) return;
  // The implicit database of a folder goes with its last dataset, so that its lock file is
  // released and the folder can be removed; a named one follows KeepConnection.
  if (temporary_) session_->RemoveDatabase(*this);
  else if (!keepConnection_) Close();
}
