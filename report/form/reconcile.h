#pragma once
// Reconciling: writing the form's working copies (report/form/datastorer.h) into the
// datasets of the database tree's nodes, inside one supplier transaction, so that every
// rule of the data layer (required fields, limits, codes, keys, references) applies to
// every record. Any failure rolls the transaction back and passes the error on.
//
//   TStoreReconciler r(store, dictionary, supplier);
//   r.UseReconcileVersion2 = false;      // write every record (the main window's way)
//   r.OnReconcile = ...;                 // e.g. a TReconcileRecordDeleter
//   r.Reconcile();                       // false: nothing was modified, nothing done
//
// Version 1 writes every record of the copies: the master (located by its key's old
// values and replaced, or appended when LoadMode is 2) and every detail row but the
// blank row (located by key and edited, or appended). The check of the form empties the
// tables and sets LoadMode 2 first, so version 1 rebuilds the person's data.
// Version 2 replays the copies' change logs: updates, insertions and deletions.
//
// After the commit the copies are loaded again from the datasets (LoadFromDatabase). The
// form then selects its cell and page again itself.
//
// Threads: main thread only.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/exception.h"
#include "base/stringlist.h"
#include "db/clientdataset.h"

class TDataStorer;
class TKXDataSetInfoList;
class TBaseSupplyer;
class TClientDS;

// What becomes of a record (see the table in reconcile.cpp): 0 write it; 1 write it in
// version 1, skip it in version 2; 2 skip it in version 1, delete the stored record in
// version 2 (an inserted row is skipped).
enum TRecordReconcileAction : int { raApply = 0, raSkipChange = 1, raDrop = 2 };

// Asked for every record before it is written (CheckKeys asks it too, with usInserted,
// whether a row is written at all). title is the node's AliasName, dataSetName
// its table; status: usUnmodified (the row as it was before the modification that
// follows), usModified, usInserted, usDeleted; dataSet is the working copy (version 1) or
// the change-log dataset (version 2, a TReconcileDeltaDataSet) positioned on the record.
using TRecordReconcileNotifyEvent = std::function<void(const std::string& title, const std::string& dataSetName,
                                                       TUpdateStatus status, TDataSet& dataSet,
                                                       TRecordReconcileAction& action)>;

// A failure while a copy was written; the message names the copy.
class EReconcileError : public Exception {
  using Exception::Exception;
};

// Where the last reconcile failed, for the form to show the faulty cell.
struct TReconcileFault {
  std::string Title;                // the copy's node title; empty: no record was at fault
  int RecordIndex = 0;              // the record of the copy, from 0 (-1: not known)
  std::vector<std::string> Fields;  // the fields the failure is about, the likeliest first
};

// The changes of a working copy as version 2 replays them: one row per change, in the
// order the records were first changed; a modification is a row with the record as it
// was (usUnmodified) followed by the modified row.
class TReconcileDeltaDataSet : public TKXClientDataSet {
 public:
  std::string ClassName() const override { return "TReconcileDeltaDataSet"; }
  // Builds the rows from a working copy's change log (the copy is not moved).
  void BuildFrom(TKXCustomClientDataSet& copy);
  // The change of the current row, and whether the row set a field (a modified row sets
  // the fields whose value differs from the record as it was; other rows set every field).
  TUpdateStatus RowStatus() const;
  bool FieldChanged(const TField& field) const;

 private:
  std::vector<TUpdateStatus> status_;
  std::vector<std::vector<bool>> changed_;
};

// A stored record the check would delete while the user may not delete it: no row of its
// copy is written under its key (its row was taken out of the list, or emptied so that the
// record deleter drops it, or its key was changed), and TUserRights::DeleteRefusal refuses
// the delete.
struct TRefusedRemoval {
  std::string Title;  // the node's title (the list)
  int CopyIndex = 0;  // its copy in the store
  // The row of the copy that was read with the record's key (from 0): its key since
  // changed, or the row emptied (Emptied). -1: no row holds the record any more.
  int RecordIndex = -1;
  bool Emptied = false;
  std::vector<std::string> KeyFields;  // the key fields without the link to the master
  std::vector<Variant> Key;            // their stored values
  // Every data field of the stored record, by name, and its identity.
  std::vector<std::pair<std::string, Variant>> Values;
  std::uint64_t Tag = 0;
  // Where a removed row returns: after the row of the stored record of this key (the one
  // before it in the list that the copy keeps, or that returns too); empty: first in the
  // list, or, with AtEnd, after the list's rows (a table without an own key).
  std::vector<Variant> After;
  bool AtEnd = false;
  std::string Refusal;  // the words of the rights ("没有删除“年度考核”记录的权限")
  // The row as the refusal names it: "年度考核 第2行 考核年度 原为 2022" for a row whose
  // key changed, "学历学位 第2行 原为 东南大学" for a row emptied, "学历学位：南京市第一中学"
  // for a row no longer on the form.
  std::string Words;
};

// The question after the refusal's words, whether to put the stored rows back.
inline constexpr const char* kPutBackQuestion = "是否将这些记录恢复为已存储的内容？";

// The refusal of the check for such records: the words of the rights, each followed by the
// rows it refuses, one a line (at most 15 rows are listed, then their number).
std::string RefusedRemovalsText(const std::vector<TRefusedRemoval>& removals);

class TStoreReconciler {
 public:
  TStoreReconciler(TDataStorer& store, TKXDataSetInfoList& dictionary, TBaseSupplyer& supplier);

  // True: replay the change logs; False: write every record. (The main window uses False.)
  bool UseReconcileVersion2 = true;
  std::function<void()> BeforeReconcile, AfterReconcile;
  TRecordReconcileNotifyEvent OnReconcile;

  // Posts pending edits of the copies; when the store is not modified returns false
  // without starting a transaction. Otherwise writes the copies in one transaction (nested
  // in the caller's when one is open), commits it, loads the copies again and returns
  // true. A failure rolls the transaction back (version 2 also refreshes the root's
  // dataset) and passes on; the copies keep what was typed.
  bool Reconcile();
  // Refuses rows of one detail copy that share their key, before anything is written
  // (Reconcile does this first): the rows written (not the blank row, nor a row OnReconcile
  // drops) are compared by the key fields of the node's table that are not its link to the
  // master, which every row takes alike; a row with one of them empty is left to the
  // data layer's rules. The error names the copy, the two rows and the key's fields, and
  // the fault is the row changed since the copy was loaded (else the later one) with
  // those fields.
  void CheckKeys();
  // The stored records the check's rebuild (version 1 over emptied tables) would delete
  // while the user may not (TRefusedRemoval; none for the supervisor), in the order of the
  // copies and, in each, of the node's dataset, which shows the stored records of the
  // master. A detail's record
  // stays when a row written (not the blank row, nor one OnReconcile drops) holds its key
  // without the link to the master; the master's when its copy holds its key. A table
  // without a key of its own keeps as many records as rows are written, the first ones.
  // The records named are those PutBack must return for the rebuild to delete nothing
  // refused, all at once: a row put back writes its stored key again instead of the one
  // typed, so a record that only such rows write is named too (a year typed one higher in
  // every row names every row). Each record is judged once, before anything goes back.
  // A record with part of that key empty is left to the data layer, as the copies of a
  // query. shown tells whether the form has a cell of a list's field (unset: it has one of
  // every field): a row no longer on the form is named by its key when the person sees
  // every field of it, else by its first text value that is no code (else by its key).
  // The copies and the datasets are back on their records afterwards.
  std::vector<TRefusedRemoval> RefusedRemovals(
      const std::function<bool(const std::string& title, const std::string& field)>& shown = {});
  // Puts such records back into the copies as they are stored (TDataStorer::ChangeCopies):
  // a row whose key changed takes the stored key again; an emptied row takes every stored
  // field again; a removed row returns with every stored field (also those the form has no
  // cell of) in its place, after the row of After. The store is modified. Returns where the
  // first of them now stands in its copy (its title, record and key fields; no title when
  // none came back), for the form to put its editor there.
  TReconcileFault PutBack(const std::vector<TRefusedRemoval>& removals);

  // The check's clearing before version 1 rebuilds the person (inside the caller's
  // transaction): deletes the stored records the copies were read from, as the user's view
  // of their tables shows them (each detail copy's, then the master's). A record is one the
  // copies held when a row of theirs was read from it: the row may since be changed or
  // taken out of its list, and it is found by the key it was read with (by every value in a
  // table without key fields). What the copies never held stays: records the browse
  // conditions of the copies' writer hid from him, records stored after the copies were
  // read, and the records of every other person. No record of a node below the top two
  // levels, which the copies do not hold, is deleted here (the data layer's cascades take
  // what follows a record removed for good).
  void ClearHeldRecords();
  // The key of the stored person the copies were read from (the master's key fields, as
  // read); empty when they hold none: an empty view, or a person typed since.
  std::vector<Variant> HeldPersonKey();
  // The identity of that person's record as read (dsengine::Row::tag; 0: none, or not known).
  std::uint64_t HeldPersonTag();

  // The copy being written (nullptr outside Reconcile).
  TDataSet* ReconcileDataSet() const { return reconcileDataSet_; }
  // Where the last Reconcile failed: the copy, its record and the fields the data layer
  // named (the field it asked to focus, the fields of a failed audit condition, or a field
  // the message names). Empty after a reconcile that did not fail on a record.
  const TReconcileFault& LastFault() const { return fault_; }
  // Expires when the reconciler is destroyed (for handlers that keep a pointer to it).
  std::weak_ptr<void> Lifetime() const { return lifetime_; }

 private:
  void ReconcileVersion1();
  void ReconcileVersion2();
  void Version1Master(TClientDS* node, TDataSet& copy, TDataSet& target);
  void Version1Detail(TClientDS* node, TDataSet& copy, TDataSet& target);
  void Version2Master(TClientDS* node, TDataSet& copy, TDataSet& target);
  void Version2Detail(TClientDS* node, TKXCustomClientDataSet& copy, TDataSet& target);
  std::map<std::string, Variant> Version2LinkValues(TClientDS* node);
  void Walk(const std::function<void(TClientDS* node, TKXCustomClientDataSet& copy, TDataSet& target, int index)>& each);
  std::string KeyFields(TClientDS* node);
  Variant MasterValues(TClientDS* node);
  // Notes the fault of a failed write of the copy's record (the current exception).
  void NoteFault(TClientDS* node, TDataSet& copy, int recordIndex);
  // The key fields of a detail node's table that are not its link to the master (a master,
  // or a detail whose key is all link: every key field).
  std::vector<std::string> OwnKeyFields(TClientDS* node);
  // An engine's refusal of a record whose key another record holds, in the program's
  // words: the record (from 0; -1 unknown) and the fields of its key.
  std::string KeyTaken(TClientDS* node, int recordIndex);

  TDataStorer& store_;
  TKXDataSetInfoList& dictionary_;
  TBaseSupplyer& supplier_;
  TDataSet* reconcileDataSet_ = nullptr;
  TReconcileFault fault_;
  std::string focusedField_;  // the field the data layer asked to focus while writing
  std::shared_ptr<void> lifetime_ = std::make_shared<int>(0);
};

// The words with which the check would refuse taking the copy's current record, a row of
// a detail node's list, out of the list: when the row holds the key of a record stored in
// the node's table (one the node's dataset shows), the check would delete that record, and
// the user's rights judge the delete (TUserRights::DeleteRefusal); a row changed since it
// was read is taken by the key it was read with. A row whose key is stored nowhere, as one
// added since the tables were read, deletes nothing. Empty when the
// removal may go. The node's dataset is back on its record afterwards.
std::string RemovalRefusal(TClientDS& node, TDataSet& copy);

// Drops detail records whose configured fields are all empty ([NullFields] of the
// configuration: a node title and a ';' list of field names). A field is empty when it is
// null, or not a blob and its text is blank. Attach it to a reconciler; either of the two
// may be destroyed first (a destroyed deleter detaches itself, a destroyed reconciler is
// forgotten).
class TReconcileRecordDeleter {
 public:
  TReconcileRecordDeleter() = default;
  ~TReconcileRecordDeleter();
  TReconcileRecordDeleter(const TReconcileRecordDeleter&) = delete;
  TReconcileRecordDeleter& operator=(const TReconcileRecordDeleter&) = delete;

  // title=fields lines.
  TStringList& ClientDSNullFields() { return nullFields_; }
  void SetNullFields(const std::string& title, const std::string& fieldList);
  // Sets the reconciler's OnReconcile to this deleter (the former reconciler's is cleared).
  void Attach(TStoreReconciler* reconciler);
  TStoreReconciler* Reconciler() const { return reconcilerLife_.expired() ? nullptr : reconciler_; }

  void DoReconcile(const std::string& title, const std::string& dataSetName, TUpdateStatus status, TDataSet& dataSet,
                   TRecordReconcileAction& action);

 private:
  TStringList nullFields_;
  TStoreReconciler* reconciler_ = nullptr;
  std::weak_ptr<void> reconcilerLife_;
  std::string cachedTitle_, cachedFields_;
  std::vector<bool> empty_;
};
