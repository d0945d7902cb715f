#pragma once
// The form's data file and the check of the data: what the main window calls on start,
// save ("保存"), check, before a report or a submission, on "删除" and on close.
//
//   TDataStorer& store = ...;                        // the sheet's store, bound to the tree
//   TStoreReconciler reconciler(store, dictionary, supplier);
//   reconciler.UseReconcileVersion2 = false;         // the main window's way
//   deleter.Attach(&reconciler);                     // [NullFields]
//   TFormDataFile data(store, reconciler, supplier);
//   data.SetFileName(TFormDataFile::PdFileName(programFolder, dbid));
//
//   start:   data.Load(sheetLoadFromStream, sheetLoadData);   // the file, or the tables
//   save:    data.Save();                 // posts and writes the ".PD" file
//   check:   data.Check();                // true: checked; false: nothing was modified
//   close:   data.Save();
//   "删除":  ClearNodeData(root); data.RemoveFile(); then load the tables again
//
// Loaded state. The store counts as loaded once Load succeeded (or the owner says so
// with SetLoaded after loading the tables itself). When reading the file, the report or
// the tables failed, the owner leaves it (or marks it) not loaded: Save then writes
// nothing and Check refuses, so a failed start never replaces a good ".PD" file or the
// person's tables with empty copies.
//
// Save builds the whole file in memory and puts it in place through the file layer's
// atomic replace: a failure leaves the former file whole.
//
// Check (nothing at all when the copies are unchanged): first, before anything is
// written, the stored records the rebuild would delete while the user may not delete them
// (TStoreReconciler::RefusedRemovals: a row taken out of a list, emptied, or whose key he
// changed) are named and OnRemovalsRefused asks whether to put them back as they are
// stored; the check then goes on with them put back (TStoreReconciler::PutBack), or ends
// (EAbort) with the copies as they were. Without OnRemovalsRefused it is refused with
// their names (RefusedRemovalsText), the editor told the first row (OnCheckFailed). This
// is version 1's, whose rebuild judges removals so; before it, a person typed on an empty
// form while the folder stores another person is refused (kHiddenPersonStored,
// kPersonStored): the folder holds one person. Then rows of a list that share their
// key are refused (TStoreReconciler::CheckKeys); then, in one supplier transaction,
// removes the stored records the copies were read from (TStoreReconciler::ClearHeldRecords:
// never a record they did not hold) and sets LoadMode 2 (version 1), reconciles the copies
// into the tables and commits. The user's rights judge what that rebuild does to the
// person's records (TBaseSupplyer::JudgeRightsByEffect): a stored record written again
// is an edit, a new one an append, and only a stored record not written again (a row
// removed from a list) a delete, refused by the commit where he may not delete it. A
// record written that his browse conditions would hide from him afterwards is refused as
// it is written (TUserRights::CheckPost), naming its field, which the fault then holds.
// Any failure (a rule of the data layer, a failing commit)
// rolls the tables back fully, gives the store back its copies as typed, its LoadMode and
// Modified, and passes the data layer's message on; the ".PD" file is left as it was. The
// file is written only after the commit, so it never says "unchanged" for data the tables
// did not get.
//
// Threads: main thread only.
#include <functional>
#include <string>
#include <vector>

#include "base/fileenv.h"
#include "base/stream.h"
#include "base/variant.h"

class TDataStorer;
class TStoreReconciler;
struct TCatchUpConflict;
struct TReconcileFault;
struct TRefusedRemoval;
class TBaseSupplyer;
class TClientDS;

// The check's refusal of a person typed on an empty form while the folder stores another
// one, which the user does not see (first) or sees.
inline constexpr const char* kHiddenPersonStored =
    "此文件夹中已经存有一个您无权查看的人员的数据。一个文件夹只存放一个人员的数据，"
    "不能再录入新的人员。请与系统管理员联系。";
inline constexpr const char* kPersonStored =
    "此文件夹中已经存有一个人员的数据。一个文件夹只存放一个人员的数据，不能再录入新的人员。";

class TFormDataFile {
 public:
  TFormDataFile(TDataStorer& store, TStoreReconciler& reconciler, TBaseSupplyer& supplier,
                TFileEnv& env);

  // folder (with its trailing '/') + dbid + ".PD".
  static std::string PdFileName(const std::string& programFolder, const std::string& dbid);
  const std::string& FileName() const { return fileName_; }
  void SetFileName(std::string fileName) { fileName_ = std::move(fileName); }
  bool FileExists();

  bool Loaded() const { return loaded_; }
  void SetLoaded(bool value) { loaded_ = value; }

  // Start: removes temporary files a crashed save left beside the file, then reads the
  // file into the store when it exists (fromStream; by default the store's
  // LoadFromStream), else loads the tables (fromDatabase; by default the store's
  // LoadFromDatabase). Loaded on success. A failure leaves the store not loaded and
  // passes on; an unreadable file's error names it.
  void Load(const std::function<void(TStream&)>& fromStream = {}, const std::function<void()>& fromDatabase = {});
  // Posts the copies and writes the file; false (nothing written) when not loaded.
  bool Save();
  // The check described above. Raises "表单数据没有装入，不能检查" when not loaded.
  bool Check();
  // Told after a failed check, once the store has its copies as typed back and before
  // the error passes on: where the reconcile failed (the form shows that cell). An error
  // of the handler is dropped; the check's own error is the one raised.
  std::function<void(const TReconcileFault& fault)> OnCheckFailed;
  // Asked (see Check) with the stored records the check would delete while the user may
  // not: true puts them back and the check goes on, false ends it (EAbort: the handler has
  // shown the refusal) with the copies as they are.
  std::function<bool(const std::vector<TRefusedRemoval>& removals)> OnRemovalsRefused;
  // Once they are put back: where the first of them stands, for the editor to stand there
  // while the check goes on (the check leaves it on its record).
  std::function<void(const TReconcileFault& row)> OnRowsPutBack;
  // Whether the form has a cell of a list's field (names the records; unset: every field).
  std::function<bool(const std::string& title, const std::string& field)> FieldShown;
  // Deletes the file (a missing one is no error).
  void RemoveFile();
  // Brings the working copies up to the person as the tables store him now
  // (report/form/catchup.h): the start does so with copies read from a ".PD" file, and the
  // window whenever another program sharing the tables has committed since they were read.
  // Conflicts of the user's changes with those stored since are asked through
  // OnCatchUpConflicts (none: the stored ones are kept). Returns what the user is to be
  // told (his changes that could not be kept). Not loaded: nothing.
  std::vector<std::string> CatchUp();
  // True keeps his values in every conflict listed.
  std::function<bool(const std::vector<TCatchUpConflict>& conflicts)> OnCatchUpConflicts;

 private:
  TDataStorer& store_;
  TStoreReconciler& reconciler_;
  // The removals the user may not make, put back or refused (see Check).
  void PutBackRefusedRemovals();
  // A person typed on an empty form while the folder stores another one: refused.
  void RefuseAnotherPerson();

  TBaseSupplyer& supplier_;
  TFileEnv& env_;
  std::string fileName_;
  bool loaded_ = false;
};

// Removes the person of that key (the root table's key fields, PersonKeyFields; empty: the
// one the root's dataset stands on), as the user sees him (his browse
// conditions in force, TBrowseRecordFilter): the records of every list linked to him, a
// list's own lists first, then his record. A list without link fields, at whatever level,
// takes the records its table's reference to the root's table ties to him; a list tied by
// neither, and the lists linked to it, lose nothing (whose their records are cannot be
// told). These are the records CountPersonRecords counts. Records he does not see, and
// every other person with his records, stay.
// Each node is linked to its master and its own filter (TClientDS::SetFiltered) is off
// meanwhile; both are as they were afterwards. Nothing when the root's dataset does not
// show him.
void ClearNodeData(TClientDS* root, const std::vector<Variant>& personKey = {});
