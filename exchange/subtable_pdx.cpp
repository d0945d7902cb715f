// The Paradox side of the submission table, and the choice between the two.
#include "exchange/subtable.h"
#include "paradox/pdxdstable.h"

std::unique_ptr<TSubmissionTable> NewMiniSubmissionTable(TFileEnv& env);
std::unique_ptr<TDataSet> OpenMiniSubmissionTable(TFileEnv& env, TDialogs& dialogs, const std::string& folder,
                                                  const std::string& name, bool readOnly);

namespace {

// The longest file name of a table's family that a package member name holds.
constexpr int kMemberNameBytes = 20;

class TPdxSubmissionTable : public TSubmissionTable {
 public:
  TPdxSubmissionTable(TPDXSessionList& sessions, TFileEnv& env) : table_(sessions, env) {
    // Set in the constructor, so the limit is in force before any Create. OpenSubmissionTable uses
    // a plain TPDXTable without it, since it creates no files.
    table_.SetMemberNameLimit(kMemberNameBytes);
  }
  TDataSet& DataSet() override { return table_; }
  bool HasCounter() const override { return false; }
  void ClearDefs() override {
    table_.FieldDefs().Clear();
    // No counter is added here, which matches HasCounter: the fields the caller adds are the whole
    // definition, and FinishDefs has nothing to index.
    table_.IndexDefs().Clear();
  }
  void FinishDefs() override {}
  void Create(const std::string& folder, const std::string& name) override {
    // The folder goes in as the database name and the table name stays bare; no path or extension
    // is joined here as the MiniTable side does.
    table_.SetDatabaseName(folder);
    table_.SetTableName(name);
    table_.CreateTable();
  }
  void Empty() override { table_.EmptyTable(); }

 private:
  TPDXTable table_;
};

}  // namespace

std::unique_ptr<TSubmissionTable> NewSubmissionTable(bool is30, TPDXSessionList& sessions, TFileEnv& env,
                                                     TDialogs& dialogs) {
  std::unique_ptr<TSubmissionTable> t;
  if (is30) t = std::make_unique<TPdxSubmissionTable>(sessions, env);
  else t = NewMiniSubmissionTable(env);
  // Set here through the common dataset for both engines, since neither of the two ways of making
  // the table takes the dialogs.
  t->DataSet().SetDialogs(&dialogs);
  return t;
}

std::unique_ptr<TDataSet> OpenSubmissionTable(bool is30, TPDXSessionList& sessions, TFileEnv& env, TDialogs& dialogs,
                                              const std::string& folder, const std::string& name, bool readOnly) {
  // The MiniTable opener sets the dialogs and the read-only mode itself, so its result is returned
  // as it is.
  if (!is30) return OpenMiniSubmissionTable(env, dialogs, folder, name, readOnly);
  auto t = std::make_unique<TPDXTable>(sessions, env);
  t->SetDialogs(&dialogs);
  t->SetDatabaseName(folder);
  t->SetTableName(name);
  // As with the other engine, everything is set before Open. If Open raises, the unique_ptr frees
  // the table and the caller gets no half-opened one.
  t->SetReadOnly(readOnly);
  t->Open();
  return t;
}

std::shared_ptr<TPDXSessionList> NewPDXSessionList(TFileEnv& env) {
  return std::make_shared<TPDXSessionList>(TPDXEnvironment(env));
}
