#pragma once
// The session and database components the datasets reach the engine through.
//
// TPDXSessionList is the context every dataset of the engine is made with: it owns the
// driver (pdxdvr.h), the session named "Default" and every other session. A session owns
// its databases; a database is one folder or alias opened in the engine, with its lock
// registration. A dataset whose DatabaseName names no database component gets a
// temporary database of its session, shared by every dataset on that folder and closed,
// releasing the folder's lock file, when the last of them lets it go.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "paradox/pdxdvr.h"

class TPDXSession;
class TPDXDatabase;
class TPDXDataSet;

class TPDXSessionList {
 public:
  // Every session of the list reads environment (see TPDXDriver).
  explicit TPDXSessionList(TPDXEnvironment environment);
  ~TPDXSessionList();
  TPDXSessionList(const TPDXSessionList&) = delete;
  TPDXSessionList& operator=(const TPDXSessionList&) = delete;

  TPDXDriver& Driver() { return driver_; }
  TPDXSession& DefaultSession() { return *default_; }
  // An empty name gives the default session; otherwise the session of that name (any
  // case), or null.
  TPDXSession* FindSession(const std::string& name);
  // As FindSession; none raises PDXError "Invalid session name %s".
  TPDXSession& GetSession(const std::string& name);
  // A new session owned by the list, named name (checked as SetSessionName does).
  TPDXSession& AddSession(const std::string& name);
  // Frees a session the list owns (not the default session).
  void RemoveSession(TPDXSession& session);
  int Count() const;

 private:
  friend class TPDXSession;
  mutable std::recursive_mutex lock_;
  TPDXDriver driver_;
  std::vector<std::unique_ptr<TPDXSession>> sessions_;
  TPDXSession* default_ = nullptr;
};

class TPDXSession {
 public:
  TPDXSession(TPDXSessionList& list, bool isDefault);
  ~TPDXSession();
  TPDXSession(const TPDXSession&) = delete;
  TPDXSession& operator=(const TPDXSession&) = delete;

  TPDXSessionList& List() { return list_; }
  TPDXDriver& Driver() { return list_.driver_; }
  const std::string& SessionName() const { return name_; }
  // Refused while active ("Cannot perform this operation on an active session") and for a
  // name another session has ("Duplicate session name %s").
  void SetSessionName(const std::string& name);
  bool KeepConnection() const { return keepConnection_; }
  void SetKeepConnection(bool value);
  bool Active() const { return handle_ != 0; }
  void SetActive(bool value);
  bool IsDefault() const { return isDefault_; }
  hPDXSes Handle() const { return handle_; }

  // A connected database for a folder or alias name: the session's own database
  // component of that alias or database name (any case), else a temporary one.
  TPDXDatabase& OpenDatabase(const std::string& name);
  // A database component owned by the session (not temporary, not connected).
  TPDXDatabase& AddDatabase();
  // Frees a database the session owns (closing it first).
  void RemoveDatabase(TPDXDatabase& database);
  const std::vector<std::unique_ptr<TPDXDatabase>>& Databases() const { return databases_; }
  TPDXDatabase* FindDatabase(const std::string& name) const;

  // Code 0 passes; any other raises PDXError with the code's text, "%s" standing for
  // the session's name.
  void Check(PDXResult code) const;

  // Uses of the session by connected databases; the last one ending deactivates a session
  // that does not keep its connection.
  void AddUse();
  void EndUse();

 private:
  TPDXSessionList& list_;
  std::string name_;
  bool keepConnection_ = true;
  bool isDefault_ = false;
  hPDXSes handle_ = 0;
  int uses_ = 0;
  std::vector<std::unique_ptr<TPDXDatabase>> databases_;
};

class TPDXDatabase {
 public:
  explicit TPDXDatabase(TPDXSession& session);
  ~TPDXDatabase();
  TPDXDatabase(const TPDXDatabase&) = delete;
  TPDXDatabase& operator=(const TPDXDatabase&) = delete;

  TPDXSession& Session() { return *session_; }
  const std::string& DatabaseName() const { return databaseName_; }
  // A value naming a folder ("/", ":" or "\" in it) must name one that exists: otherwise
  // PDXError "Directory does not exist "<value>"" and nothing changes, so that a later open
  // never works in another folder than the one asked for.
  void SetDatabaseName(const std::string& name);
  const std::string& AliasName() const { return aliasName_; }
  void SetAliasName(const std::string& name);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool value);
  bool KeepConnection() const { return keepConnection_; }
  void SetKeepConnection(bool value);
  bool Temporary() const { return temporary_; }
  void SetTemporary(bool value) { temporary_ = value; }

  bool Connected() const { return handle_ != 0; }
  void SetConnected(bool value);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }
  hPDXDb Handle() const { return handle_; }
  // The folder with a trailing separator (connected only).
  std::string Directory();

  std::function<void(TPDXDatabase&)> BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;

  // The datasets using the database. When the last one leaves, a temporary database is
  // closed and freed (the caller must not touch it afterwards); another database
  // disconnects when it does not keep its connection.
  void RegisterClient(TPDXDataSet* dataSet);
  void UnRegisterClient(TPDXDataSet* dataSet);
  int ClientCount() const { return static_cast<int>(clients_.size()); }

 private:
  void CheckNotConnected() const;
  void DoConnect();
  void DoDisconnect();
  TPDXSession* session_;
  std::string databaseName_, aliasName_;
  bool readOnly_ = false, exclusive_ = false, keepConnection_ = true, temporary_ = false;
  hPDXDb handle_ = 0;
  bool closing_ = false;  // disconnecting or being freed
  std::vector<TPDXDataSet*> clients_;
};

// A name is a folder path when it holds "/", ":" or "\".
bool IsPDXFolderPath(const std::string& name);
