// The MiniTable side of the submission table.
#include "exchange/subtable.h"
#include "minitable/minitable.h"

// The Paradox source repeats these two declarations and calls both functions, so a changed
// signature has to be changed there as well or the link fails.
std::unique_ptr<TSubmissionTable> NewMiniSubmissionTable(TFileEnv& env);
std::unique_ptr<TDataSet> OpenMiniSubmissionTable(TFileEnv& env, TDialogs& dialogs, const std::string& folder,
                                                  const std::string& name, bool readOnly);

namespace {

class TMiniSubmissionTable : public TSubmissionTable {
 public:
  explicit TMiniSubmissionTable(TFileEnv& env) : table_(env) {}
  TDataSet& DataSet() override { return table_; }
  bool HasCounter() const override { return true; }
  void ClearDefs() override {
    table_.FieldDefs().Clear();
    table_.IndexDefs().Clear();
    // Added straight after the clearing, so the counter comes first, ahead of the fields the
    // caller adds. The name has to stay equal to kSubmissionCounterField and to the field
    // FinishDefs indexes.
    table_.FieldDefs().Add("SAAA", ftAutoInc, 0, false);
  }
  // Has to follow ClearDefs, which drops the index definitions and brings in the field named here.
  void FinishDefs() override { table_.IndexDefs().Add("PrimaryIndex", "SAAA", ixPrimary | ixUnique); }
  void Create(const std::string& folder, const std::string& name) override {
    // Folder "/tmp/p" and name "A01" give "/tmp/p/A01.mti"; CreateTable takes the path from here,
    // so the name is set first.
    table_.SetTableName(folder + "/" + name + ".mti");
    table_.CreateTable();
  }
  void Empty() override { table_.EmptyTable(); }
  void BeginBatch() override { table_.BeginBatch(); }
  void EndBatch() override { table_.EndBatch(); }

 private:
  TMiniTable table_;
};

}  // namespace

std::unique_ptr<TSubmissionTable> NewMiniSubmissionTable(TFileEnv& env) {
  return std::make_unique<TMiniSubmissionTable>(env);
}

std::unique_ptr<TDataSet> OpenMiniSubmissionTable(TFileEnv& env, TDialogs& dialogs, const std::string& folder,
                                                  const std::string& name, bool readOnly) {
  auto t = std::make_unique<TMiniTable>(env);
  // Dialogs, path and read-only mode are set before Open so that they already hold while the table
  // opens.
  t->SetDialogs(&dialogs);
  t->SetTableName(folder + "/" + name + ".mti");
  t->SetReadOnly(readOnly);
  t->Open();
  return t;
}
