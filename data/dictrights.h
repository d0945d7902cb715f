#pragma once
// Rights, lookup fields and record checks of the tables opened through the data
// dictionary (TKXDataSetInfo::OpenDataSet). Every such dataset is guarded by a
// TUserRights: the user's table rights (append, delete, edit conditions, browse
// conditions), the table's audit conditions, display labels and texts of its fields,
// and the required and limit checks before a post.
//
// While the supplier judges its transaction by the transaction's effect (the check's
// rebuild of a person, TBaseSupplyer::JudgeRightsByEffect), an ordinary user's deletes
// are noted instead of judged, and each record he appends is judged at its post against
// those notes: an edit of the stored record of its key, or an append (data/rebuildrights.h).
//
// What the log says of deletes is the supplier's, for every user: it logs the stored
// records that a committed write removed (TBaseSupplyer::RemovedRecords).
//
// Browse conditions cannot become a base condition on the local supplier, which takes
// no SQL: there they filter the rows on the client (records for which a condition is
// false are not shown; TBrowseRecordFilter). A dataset so filtered is the user's view of
// its table, and a record posted there must meet his browse conditions, as a view with a
// check option requires: an edit or an append that would take it out of his sight is
// refused before it is written. The supplier's own datasets, which show every record
// whatever the user (TLSupplyer's reference checks, key carries and cascades), carry no
// such filter and are not judged so.
#include <memory>
#include <string>
#include <vector>

#include "data/dictionary.h"
#include "data/exprbind.h"
#include "data/rebuildrights.h"
#include "data/suppliertables.h"
#include "db/dataset.h"
#include "expr/exprhistory.h"

// Logical expressions read from a condition text, compiled against one dataset.
class TDSExprs : public TExprHistory {
 public:
  TDSExprs(TDataSet* dataSet, std::string text);
  // (Re)compiles every entry; parse errors propagate.
  void Compile(bool useDictionary);
  // Index of the first expression that is false for the current record; -1 when none.
  int FirstFalse();
  bool AllTranslatable();
  void GetSQL(std::string& text);
  void GetSQL(TExprToSQLReg* reg, std::string& text);
  // The display text after "!" of the expression, or its own text.
  void GetMessage(int index, std::string& text) const;
  TDataSetExpr* Expr(int index) const;

  TDataSet* DataSet;
  std::string Text;
  // Compiled so that RECNO reads the number the record being posted takes once written
  // (TDataSetExpr::NumberAsPosted).
  bool NumberAsPosted = false;

 protected:
  std::unique_ptr<TStream> GetStream() override;
  std::string GetText() override { return Text; }
  int GetMaxCount() const override { return 16384; }
};

// The refusal of a record posted where the user's browse conditions would hide it once
// written: besides the words, the fields of the record the failing condition reads, in
// order of appearance (the editor goes to the first one it shows).
class EOutOfSight : public EKXError {
 public:
  EOutOfSight(const std::string& message, std::vector<std::string> fields)
      : EKXError(message), fields_(std::move(fields)) {}
  const std::vector<std::string>& Fields() const { return fields_; }

 private:
  std::vector<std::string> fields_;
};

class TUserRights : public std::enable_shared_from_this<TUserRights> {
 public:
  // Made through TKXDataSetInfo::OpenDataSet, over the dictionary of the entry (whose
  // supplier it asks); lives as long as the dataset it guards.
  static std::shared_ptr<TUserRights> Create(TKXDataSetInfoList& dictionary);

  // Copies the record and reads the current user's rights on its table (the user's row,
  // else the group's); the dictionary entry of the table is looked up.
  void SetRights(const TRightRecord& rights);
  // Moves the guard to another dataset (nullptr: none).
  void SetDataSet(TDataSet* dataSet);
  // After every open: conditions compiled, labels, masks and texts of the fields set,
  // carry-over settings restored.
  void PrepareFields();

  void CheckInsert(TDataSet& ds);
  void CheckEdit(TDataSet& ds);
  void CheckDelete(TDataSet& ds);
  void CheckPost(TDataSet& ds);
  // Whether the current user may delete the stored record the dataset stands on, a
  // record of the table of the dictionary's entry (a query's base table): the words with
  // which the check's judgement of that delete refuses it ("没有删除“<title>”记录的权限", or
  // "“<title>”的记录不符合权限，不能删除" when his edit conditions do not hold on it), empty
  // when he may delete it, as a supervisor always may. Nothing is installed on the dataset
  // and it does not move.
  static std::string DeleteRefusal(TKXDataSetInfo& entry, TDataSet& stored);

  const TRightRecord& Rights() const { return rights_; }
  TDataSet* DataSet() const { return dataSet_; }
  TKXDataSetInfo* DataSetInfo() const;
  TDSExprs* EditExprs() const { return edit_.get(); }
  TDSExprs* BrowseExprs() const { return browse_.get(); }
  // Compiled when first asked for: a table opened only to be searched never needs them.
  TDSExprs* AuditExprs();

 private:
  explicit TUserRights(TKXDataSetInfoList& dictionary) : dictionary_(dictionary) {}
  void BeforeOpen(TDataSet& ds);
  bool PassesEdit();
  // The supplier's notes while its transaction is judged by its effect, for a user who
  // is no supervisor; nullptr when the rights are judged change by change.
  TRebuildRights* JudgedByEffect() const;
  // The title of the table, its name when the dictionary has no entry for it.
  std::string TableTitle() const;
  // Why the user may not change a record of the table, naming it: he has no edit rights
  // on it ("没有修改“<title>”记录的权限"), or his edit conditions do not hold on the record
  // ("“<title>”的记录不符合权限，不能修改"). A change a key carries to the records that
  // refer to it is refused so too, naming the referring table.
  std::string EditRefusal() const;
  // The values of the record's key fields (those of its dictionary entry).
  std::vector<Variant> KeyOf(TDataSet& ds) const;
  // An append while the transaction is judged by its effect: the stored record of its
  // key written again is an edit of it, any other record an append.
  void CheckRebuiltPost(TRebuildRights& rebuild, TDataSet& ds);
  // A record posted where this guard's browse filter shows the rows must meet the browse
  // conditions: refused otherwise (EOutOfSight, with the fields the condition reads),
  // naming the field when the condition it fails reads one field of the record (that
  // field is asked to take the focus), else the condition. The condition is quoted with
  // the meaning of each code it compares a coded field with: "学历 = '14'（硕士研究生毕业）".
  void CheckInSight(TDataSet& ds);
  // After a post: the stored record its append wrote again counts as written.
  void AfterPost();
  // movedToEnd counts the lookups of several key fields moved to the end so far.
  void PrepareField(TField& field, int& movedToEnd);
  std::unique_ptr<TDSExprs> Build(const std::string& text);

  TKXDataSetInfoList& dictionary_;
  TRightRecord rights_;
  TDataSet* dataSet_ = nullptr;
  bool hasInfo_ = false;
  std::unique_ptr<TDSExprs> edit_, browse_, audit_;
  // The browse conditions as CheckInSight judges a record posted, RECNO the number it
  // takes once written (compiled at its first judgement after an open); the filter judges
  // the rows with browse_.
  std::unique_ptr<TDSExprs> sight_;
  // The audit conditions are still to be compiled for the present open.
  bool auditPending_ = false;
  // The stored record the append being posted writes again, counted as written once
  // the post is made: a post that fails writes nothing again.
  TRebuildRights* rewriteIn_ = nullptr;
  int rewritten_ = -1;
};

// The record filter with which a guard (TUserRights::BeforeOpen) shows, on the local
// supplier, only the records its user's browse conditions let him see. Another filter of
// the same rows (a node's filter, TClientDS::ApplyFilter) goes into Also: a record is
// shown when both accept it. Installed while the guard's dataset opens; its presence on
// a dataset tells that the dataset is the user's view of its table.
struct TBrowseRecordFilter {
  std::weak_ptr<TUserRights> Rights;
  TFilterRecordEvent Also;
  void operator()(TDataSet& ds, bool& accept) const;
};

// The browse filter installed as the dataset's record filter, or nullptr.
const TBrowseRecordFilter* BrowseFilterOf(const TDataSet& ds);
// Makes own (nullptr: none) the dataset's record filter of its own, kept beside the
// browse filter when the dataset has one: the browse filter stays installed and in force
// (Filtered on). Without a browse filter, own alone becomes the record filter; Filtered is
// then left to the caller.
void SetRecordFilterBesideBrowse(TDataSet& ds, TFilterRecordEvent own);
