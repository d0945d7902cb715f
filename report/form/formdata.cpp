#include "report/form/formdata.h"

#include <exception>

#include "base/format.h"
#include "base/scopeguard.h"
#include "data/dbtree.h"
#include "data/dictionary.h"
#include "data/personrecords.h"
#include "data/supplier.h"
#include "data/supplierfiles.h"
#include "report/form/catchup.h"
#include "report/form/datastorer.h"
#include "report/form/reconcile.h"
#include "db/field.h"

TFormDataFile::TFormDataFile(TDataStorer& store, TStoreReconciler& reconciler, TBaseSupplyer& supplier, TFileEnv& env)
    : store_(store), reconciler_(reconciler), supplier_(supplier), env_(env) {}

std::string TFormDataFile::PdFileName(const std::string& programFolder, const std::string& dbid) {
  return programFolder + dbid + ".PD";
}

bool TFormDataFile::FileExists() { return !fileName_.empty() && env_.FileExists(fileName_); }

void TFormDataFile::Load(const std::function<void(TStream&)>& fromStream, const std::function<void()>& fromDatabase) {
  loaded_ = false;
  if (!fileName_.empty()) env_.RemoveStaleTempsOf(fileName_);
  std::string bytes;
  if (!fileName_.empty() && env_.ReadFileIfExists(fileName_, bytes)) {
    TMemoryStream stream(std::move(bytes));
    try {
      if (fromStream)
        fromStream(stream);
      else
        store_.LoadFromStream(stream);
    } catch (const Exception& e) {
      throw EDataStorerError(Format("文件“%s”无法读取：%s", {fileName_, std::string(e.what())}));
    }
  } else if (fromDatabase) {
    fromDatabase();
  } else {
    store_.LoadFromDatabase();
  }
  loaded_ = true;
}

bool TFormDataFile::Save() {
  if (!loaded_) return false;
  store_.PostAll();
  TMemoryStream stream;
  store_.SaveToStream(stream);
  env_.ReplaceFile(fileName_, stream.Bytes());
  return true;
}

bool TFormDataFile::Check() {
  if (!loaded_) throw EDataStorerError("表单数据没有装入，不能检查");
  store_.PostAll();
  if (!store_.Modified()) return false;
  // The rebuild deletes what it does not write again: a delete the user may not make is
  // named before anything is written, and the stored rows may come back.
  if (!reconciler_.UseReconcileVersion2) {
    RefuseAnotherPerson();
    PutBackRefusedRemovals();
  }
  // The copies as typed, with LoadMode and Modified, to give back on failure.
  TMemoryStream typed;
  store_.SaveToStream(typed);
  supplier_.StartTransaction();
  auto giveBack = [&] {
    // A failed outermost commit has left depth 0; the rollback then undoes its changes in
    // memory (the files were not replaced).
    try {
      supplier_.Rollback();
    } catch (...) {
      // the first error is the one reported
    }
    try {
      TMemoryStream back(typed.Bytes());
      store_.LoadFromStream(back);
    } catch (...) {
      // the stream was made by this store a moment ago
    }
    try {
      if (OnCheckFailed) OnCheckFailed(reconciler_.LastFault());
    } catch (...) {
      // the check's error is the one reported
    }
  };
  {
    TScopeFail undo(giveBack);  // each of its steps keeps its own error to itself
    // Rows of a list that share their key are refused before the rebuild empties anything.
    reconciler_.CheckKeys();
    if (!reconciler_.UseReconcileVersion2) {
      // The rebuild deletes every stored record of the person he sees and appends it
      // again: the user's rights judge what it does to the person's records.
      supplier_.JudgeRightsByEffect();
      reconciler_.ClearHeldRecords();
      store_.SetLoadMode(2);
    }
    reconciler_.Reconcile();
  }
  // Catch blocks: what follows a failed commit depends on the kind of its error.
  try {
    supplier_.Commit();
  } catch (const ECommitPending&) {
    // The change is made (its last files are put in place by the next commit or start):
    // the file follows it, and the error is still shown.
    Save();
    throw;
  } catch (...) {
    giveBack();
    throw;
  }
  Save();
  return true;
}

void TFormDataFile::RefuseAnotherPerson() {
  TClientDS* root = store_.ClientDS();
  if (!root || store_.Count() == 0 || store_.DataSets(0)->IsEmpty()) return;
  // The person the copies were read from is written again in his place; a person typed on
  // an empty form is a new one, and the folder holds one person.
  if (!reconciler_.HeldPersonKey().empty()) return;
  const TOtherPeople others = CountOtherPeople(*root, {});
  if (others.Stored == 0) return;
  if (others.Shown < others.Stored) throw EReconcileError(kHiddenPersonStored);
  throw EReconcileError(kPersonStored);
}

void TFormDataFile::PutBackRefusedRemovals() {
  const std::vector<TRefusedRemoval> refused = reconciler_.RefusedRemovals(FieldShown);
  if (refused.empty()) return;
  if (!OnRemovalsRefused) {
    try {
      if (OnCheckFailed)
        for (const TRefusedRemoval& r : refused)
          if (r.RecordIndex >= 0) {
            OnCheckFailed(TReconcileFault{r.Title, r.RecordIndex, r.KeyFields});
            break;
          }
    } catch (...) {
      // the refusal is the error reported
    }
    throw EReconcileError(RefusedRemovalsText(refused));
  }
  if (!OnRemovalsRefused(refused)) Abort();
  const TReconcileFault row = reconciler_.PutBack(refused);
  if (OnRowsPutBack && !row.Title.empty()) OnRowsPutBack(row);
}

std::vector<std::string> TFormDataFile::CatchUp() {
  if (!loaded_) return {};
  return CatchUpCopies(store_, OnCatchUpConflicts).Told;
}

void TFormDataFile::RemoveFile() {
  if (!fileName_.empty()) env_.RemoveFile(fileName_);
}

namespace {

// The clearing takes the records the person's counts take (MasterLinkOf): a list's
// records its link ties to the record of its master being deleted, each after the records
// of its own lists; and, first, the records of a list without link fields that its
// table's reference to the root's table ties to the person, whichever records of its
// master there are. A list tied by neither loses nothing here, whatever its dataset
// shows (every record of its table, whoever's), nor do the lists linked to it: the
// table's own references to the person's do what their kind says when he goes.

void DeleteLinkedRecords(TClientDS* node);

// Deletes the record the node's dataset stands on, after its records in the node's lists.
void DeleteWithItsRecords(TClientDS* node, TDataSet& ds) {
  for (int i = 0; i < node->GetChildCount(); ++i) DeleteLinkedRecords(node->GetChild(i));
  const int before = ds.RecordCount();
  ds.Delete();
  // A record still in sight after its delete would be deleted again and again.
  if (ds.RecordCount() >= before) throw EDataStorerError("“" + node->AliasName() + "”的记录不能删除");
}

// Deletes the records a list's link ties to its master's current record: those its
// dataset, linked, shows.
void DeleteLinkedRecords(TClientDS* node) {
  if (node->MasterFieldList().empty() || MasterLinkOf(*node).Master.empty()) return;
  TDataSet* ds = node->DataSet();
  if (!ds || !ds->Active()) return;
  ds->First();
  while (!ds->IsEmpty()) DeleteWithItsRecords(node, *ds);
}

// Deletes the records of the node whose reference fields hold the values of the root's
// current record.
void DeleteReferringRecords(TClientDS* node, const TMasterLink& link) {
  TDataSet* ds = node->DataSet();
  TDataSet* person = node->Root() ? node->Root()->DataSet() : nullptr;
  if (!ds || !ds->Active() || !person) return;
  std::vector<Variant> key;
  for (const std::string& f : link.Master) key.push_back(person->FieldByName(f)->AsVariant());
  auto his = [&] {
    for (std::size_t i = 0; i < link.Detail.size(); ++i)
      if (!VariantsEqual(ds->FieldByName(link.Detail[i])->AsVariant(), key[i])) return false;
    return true;
  };
  ds->First();
  while (!ds->Eof()) {
    if (his())
      DeleteWithItsRecords(node, *ds);
    else
      ds->Next();
  }
}

// The nodes of the tree, each before its children.
void CollectNodes(TClientDS* node, std::vector<TClientDS*>& nodes) {
  nodes.push_back(node);
  for (int i = 0; i < node->GetChildCount(); ++i) CollectNodes(node->GetChild(i), nodes);
}

// Deletes the person the root's dataset stands on, after his records.
void DeletePerson(TClientDS* root) {
  TDataSet* ds = root->DataSet();
  if (!ds || !ds->Active() || ds->IsEmpty()) return;
  // The lists the root's table ties to him, each after those below it.
  std::vector<TClientDS*> nodes;
  CollectNodes(root, nodes);
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
    if (*it != root)
      if (const TMasterLink link = MasterLinkOf(**it); link.ToRoot) DeleteReferringRecords(*it, link);
  DeleteWithItsRecords(root, *ds);
}

}  // namespace

void ClearNodeData(TClientDS* root, const std::vector<Variant>& personKey) {
  if (!root) return;
  struct TState {
    TClientDS* node;
    bool linked, filtered;
  };
  std::vector<TClientDS*> nodes;
  CollectNodes(root, nodes);
  std::vector<TState> states;
  // Linking again and filtering again reopen views, which may raise: catch blocks, not
  // guards; the first error is the one passed on.
  auto restore = [&] {
    std::exception_ptr first;
    for (auto it = states.rbegin(); it != states.rend(); ++it) {
      try {
        if (it->node->Filtered() != it->filtered) it->node->SetFiltered(it->filtered);
      } catch (...) {
        if (!first) first = std::current_exception();
      }
      try {
        it->node->SetLinked(it->linked);
      } catch (...) {
        if (!first) first = std::current_exception();
      }
    }
    return first;
  };
  try {
    for (TClientDS* node : nodes) {
      states.push_back({node, node->Linked(), node->Filtered()});
      node->SetLinked(true);
      node->SetFiltered(false);
    }
    TDataSet* people = root->DataSet();
    const bool found = personKey.empty() ||
                       (people && people->Active() &&
                        people->Locate(PersonKeyFields(*root),
                                       personKey.size() == 1 ? personKey[0] : Variant::FromArray(personKey), 0));
    if (found) DeletePerson(root);
  } catch (...) {
    restore();
    throw;
  }
  if (const std::exception_ptr failed = restore()) std::rethrow_exception(failed);
}
