#pragma once
// The table of one DataSetName inside a submission, behind the engine that writes it: a
// MiniTable table (the current format) or a Paradox table (the older format). Kept apart
// from the database tree's headers, whose expression names the engines' headers share.
#include <memory>
#include <string>

class TDataSet;
class TDialogs;
class TFileEnv;
class TPDXSessionList;

// The counter a MiniTable submission table starts with; no node of the tree has it.
inline constexpr const char* kSubmissionCounterField = "SAAA";

class TSubmissionTable {
 public:
  virtual ~TSubmissionTable() = default;
  virtual TDataSet& DataSet() = 0;
  // Field definitions are the dataset's; these are the engine's extras: a MiniTable table
  // starts with the counter "SAAA" and has the index "PrimaryIndex" over it.
  virtual bool HasCounter() const = 0;
  // Clears the definitions (and adds "SAAA" where the engine has it).
  virtual void ClearDefs() = 0;
  // Adds "PrimaryIndex" where the engine has it.
  virtual void FinishDefs() = 0;
  // Creates the table's files in folder (no trailing '/') under name.
  virtual void Create(const std::string& folder, const std::string& name) = 0;
  // Deletes every row of the open table.
  virtual void Empty() = 0;
  // The rows written into the open table one after another come between these: a MiniTable
  // table takes them under one change lock instead of one per row (the close ends a batch
  // left open); a Paradox table needs nothing.
  virtual void BeginBatch() {}
  virtual void EndBatch() {}
};

// A new table object of the format (is30: Paradox, with the package's member-name limit).
// The table's files are read and written through env (the Paradox sessions' own files
// through the file layer of their list); what it cannot raise it shows in dialogs (the
// boxes of the tree it is made for), which outlive it.
std::unique_ptr<TSubmissionTable> NewSubmissionTable(bool is30, TPDXSessionList& sessions, TFileEnv& env,
                                                     TDialogs& dialogs);
// The table `name` of a submission unpacked into folder (no trailing '/'), opened; with
// its files and message boxes as above.
std::unique_ptr<TDataSet> OpenSubmissionTable(bool is30, TPDXSessionList& sessions, TFileEnv& env, TDialogs& dialogs,
                                              const std::string& folder, const std::string& name,
                                              bool readOnly = true);
// A session list for the Paradox tables of a program (or a test), made where its header
// can be seen; the sessions' files (configuration, alias list, the folders' lock files)
// go through env.
std::shared_ptr<TPDXSessionList> NewPDXSessionList(TFileEnv& env);
