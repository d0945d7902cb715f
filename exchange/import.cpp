#include "exchange/import.h"

#include <algorithm>
#include <memory>

#include "base/scopeguard.h"
#include "data/dbtree.h"
#include "data/dictionary.h"
#include "data/dicttypes.h"
#include "data/exprbind.h"
#include "data/supplier.h"
#include "db/clientdataset.h"
#include "db/dataset.h"
#include "db/field.h"
#include "exchange/maps.h"
#include "exchange/serverpaths.h"

namespace {

bool SameTableName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
           return up(x) == up(y);
         });
}

TClientDS& ReceivedNode(TRootDBImportParams& params, const std::string& alias) {
  TClientDS* node = params.TempRoot ? params.TempRoot->FindByAlias(alias) : nullptr;
  if (!node || !node->DataSet()) throw Exception("报送数据中没有名称为" + alias + "的数据库");
  return *node;
}

TClientDS& LocalNode(TRootDB& local, const std::string& alias) {
  TClientDS* node = local.Root() ? local.Root()->FindByAlias(alias) : nullptr;
  if (!node) throw Exception("没有名称为" + alias + "的数据库");
  return *node;
}

// A received value into a local field: a text memo takes the text up to its first NUL
// character, every other field the value as it is.
void CopyValue(TField& from, TField& to) {
  auto* blob = dynamic_cast<TBlobField*>(&to);
  if (blob && blob->IsMemo()) {
    if (from.IsNull()) {
      to.Clear();
      return;
    }
    std::string text = from.AsString();
    const std::size_t nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
    to.SetAsString(text);
    return;
  }
  to.SetValue(from.Value());
}

struct TBoundPairs {
  std::vector<TField*> source, target;
  void Bind(const TMapNode& map, TDataSet& from, TDataSet& to) {
    source.clear();
    target.clear();
    for (int i = 0; i < map.PairCount(); ++i) {
      source.push_back(from.FieldByName(map.SourceFields[static_cast<std::size_t>(i)]));
      target.push_back(to.FieldByName(map.TargetFields[static_cast<std::size_t>(i)]));
    }
  }
  void Copy() const {
    for (std::size_t i = 0; i < source.size(); ++i) CopyValue(*source[i], *target[i]);
  }
  void CopyVariants() const {
    for (std::size_t i = 0; i < source.size(); ++i) target[i]->SetValue(source[i]->Value());
  }
};

// The target dataset of one map, over the whole local table, and a data source over
// the received dataset that links them. Freed in the right order on every way out.
class TMapRun {
 public:
  TMapRun(TRootDB& local, TClientDS& targetNode, TDataSet& source)
      : Table(targetNode.DataSetName()), supplier_(local.Supplier()) {
    TKXDataSetInfo& info = local.Dictionary().InfoByName(targetNode.DataSetName());
    Keys = info.GetFieldInfos().KeyFields();
    Target = info.OpenDataSet("");
    link_.SetDataSet(&source);
  }
  ~TMapRun() {
    if (!Target) return;
    try {
      if (Target->State() == dsEdit || Target->State() == dsInsert) Target->Cancel();
    } catch (...) {
      // A destructor lets nothing out: an edit that will not cancel goes with the dataset.
    }
    try {
      supplier_.CommitDataSet(*Target);
    } catch (...) {
      // A commit that fails leaves the stored table as it was before the import.
    }
    Target.reset();
  }
  TMapRun(const TMapRun&) = delete;
  TMapRun& operator=(const TMapRun&) = delete;

  // Linked: the target shows the records whose key equals the current received record's.
  // Otherwise it shows none, and every received record is appended.
  void Link(const std::string& sourceKeys, const char* noRecordCondition) {
    if (!sourceKeys.empty()) {
      supplier_.SetIndexFieldNames(*Target, Keys);
      supplier_.SetMasterSource(*Target, &link_, sourceKeys);
      Linked = true;
    } else if (supplier_.IsSQLServer()) {
      supplier_.SetWhereCondition(*Target, noRecordCondition);
    } else {
      Target->SetFilter(noRecordCondition);
      Target->SetFilteredProp(true);
    }
  }

  TBaseSupplyer& Supplier() const { return supplier_; }

  // Posts the target's record; a key the local table holds already is refused in words
  // that name the table.
  void Post() {
    try {
      Target->Post();
    } catch (const EDBClient& e) {
      if ((e.ErrorCode() & 0xFFFF) != (dsengine::DBERR_KEYVIOL & 0xFFFF)) throw;
      throw Exception("数据表“" + Table + "”中已有主键值相同的记录，报送记录不能加入");
    }
  }

  std::string Table;
  std::string Keys;
  std::unique_ptr<TDataSet> Target;
  bool Linked = false;

 private:
  TBaseSupplyer& supplier_;
  TDataSource link_;
};

void Advance(TReceiveUI& ui, int& position) {
  ++position;
  if (position % 20 == 0) ui.ProcessMessages();
  ui.SetProgress(position);
}

TConflictAction ShowRecordConflict(TMapNode& map, TDataSet& source, TDataSet& target,
                                   const std::vector<std::string>& sourceNames,
                                   const std::vector<std::string>& targetNames, TReceiveUI& ui) {
  const TBookmark mark = source.GetBookmark();
  TConflictView view;
  view.Caption = map.TargetAlias + " " + import_text::ConflictCaption;
  view.Received = &source;
  view.Local = &target;
  view.Map = &map;
  view.ReceivedFields = sourceNames;
  view.LocalFields = targetNames;
  TConflictAction action = TConflictAction::Skip;
  try {
    action = ui.ShowConflict(view);
  } catch (...) {
    // A catch block, not a guard: going back to the record may fail in its turn.
    if (!mark.empty()) source.GotoBookmark(mark);
    throw;
  }
  if (!mark.empty()) source.GotoBookmark(mark);
  return action;
}

}  // namespace

void OrderByReferences(std::vector<std::string>& pending, std::vector<std::string>& ordered,
                       TKXDataSetInfoList& dictionary) {
  bool moved = true;
  while (moved && !pending.empty()) {
    moved = false;
    for (std::size_t i = 0; i < pending.size();) {
      TKXReferInfos& refers = dictionary.InfoByName(pending[i]).GetReferInfos();
      bool waits = false;
      for (const TKXReferInfo& r : refers.Refers)
        for (const std::string& p : pending)
          if (SameTableName(r.ReferTable, p)) waits = true;
      if (waits) {
        ++i;
        continue;
      }
      ordered.push_back(pending[i]);
      pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
      moved = true;
    }
  }
  if (!pending.empty()) ordered.clear();
}

bool FindRecordDifferences(const TMapNode& map, TDataSet& source, TDataSet& target,
                           std::vector<std::string>& sourceNames, std::vector<std::string>& targetNames) {
  sourceNames.clear();
  targetNames.clear();
  for (int i = 0; i < map.PairCount(); ++i) {
    const std::string& s = map.SourceFields[static_cast<std::size_t>(i)];
    const std::string& t = map.TargetFields[static_cast<std::size_t>(i)];
    if (VarEquals(target.FieldByName(t)->Value(), source.FieldByName(s)->Value())) continue;
    sourceNames.push_back(s);
    targetNames.push_back(t);
  }
  return !sourceNames.empty();
}

void ImportOverwrite(TRootDBImportParams& params, TMapNode& map, TRootDB& local, bool replace, TReceiveUI& ui) {
  // An SQL server takes the whole table in a few statements; its failure leaves the
  // record path below to do the work.
  if (!replace) {
    try {
      if (ServerImport(local.Supplier(), params, map, local, ui)) return;
    } catch (const std::exception&) {
      // Dropped: the server path rolled its own transaction back before raising, so the
      // table is as it was, and the record path imports the same rows and reports its
      // own failures.
    }
  }
  TDataSet& source = *ReceivedNode(params, map.SourceAlias).DataSet();
  TMapRun run(local, LocalNode(local, map.TargetAlias), source);
  run.Link(run.Keys.empty() ? std::string() : map.TargetKeysToSource(run.Keys), "1 = 2");
  TDataSet& target = *run.Target;
  target.Open();
  if (params.OnBeforeDataSet) params.OnBeforeDataSet(params, map, &source, &target);
  source.First();
  TBoundPairs pairs;
  pairs.Bind(map, source, target);
  ui.SetProgressMax(source.RecordCount());
  ui.SetProgress(0);
  int position = 0;
  for (source.First(); !source.Eof(); source.Next()) {
    if (run.Linked && !target.IsEmpty()) {
      if (replace) {
        {
          // The record is replaced together with its details, which the package's take
          // the place of: its delete takes them along though the same record comes back.
          run.Supplier().SetCascadesAtOnce(true);
          TScopeExit back([&] { run.Supplier().SetCascadesAtOnce(false); });
          target.Delete();
        }
        target.Append();
      } else {
        target.Edit();
      }
    } else {
      target.Append();
    }
    pairs.Copy();
    run.Post();
    if (!run.Linked) target.Refresh();
    Advance(ui, position);
  }
  if (params.OnAfterDataSet) params.OnAfterDataSet(params, map, &source, &target);
  ui.ProcessMessages();
}

void ImportAsk(TRootDBImportParams& params, TMapNode& map, TRootDB& local, TReceiveUI& ui) {
  TDataSet& source = *ReceivedNode(params, map.SourceAlias).DataSet();
  TClientDS& targetNode = LocalNode(local, map.TargetAlias);
  TMapRun run(local, targetNode, source);
  run.Supplier().SetFetchOnDemand(*run.Target, true);
  std::string sourceKeys;
  for (const std::string& key : SplitText(run.Keys, ';')) {
    const int i = map.IndexOfTarget(key);
    if (i < 0) {
      // Without every key field nothing can be matched: nothing of this map is received.
      params.Notes.push_back("“" + map.TargetAlias + "”的主键字段" + key + "没有对应的报送字段，该库的报送记录没有接收");
      return;
    }
    if (!sourceKeys.empty()) sourceKeys += ';';
    sourceKeys += map.SourceFields[static_cast<std::size_t>(i)];
  }
  source.First();
  ui.SetProgressMax(source.RecordCount());
  ui.SetProgress(0);
  run.Link(sourceKeys, "1 = 0");
  TDataSet& target = *run.Target;
  target.Open();
  if (params.OnBeforeDataSet) params.OnBeforeDataSet(params, map, &source, &target);
  TBoundPairs pairs;
  pairs.Bind(map, source, target);
  int position = 0;
  std::vector<std::string> sourceNames, targetNames;
  for (source.First(); !source.Eof(); source.Next()) {
    if (!run.Linked || target.IsEmpty()) {
      target.Append();
      pairs.CopyVariants();
      run.Post();
    } else {
      while (!target.IsEmpty() && FindRecordDifferences(map, source, target, sourceNames, targetNames)) {
        const TConflictAction action = ShowRecordConflict(map, source, target, sourceNames, targetNames, ui);
        if (action == TConflictAction::Skip) break;
        if (action == TConflictAction::Add) {
          target.Append();
          pairs.CopyVariants();
          run.Post();
          break;
        }
        if (target.Locate(run.Keys, source.FieldValues(sourceKeys), 0)) {
          target.Edit();
          pairs.CopyVariants();
          run.Post();
          break;
        }
      }
    }
    target.Refresh();
    Advance(ui, position);
  }
  if (params.OnAfterDataSet) params.OnAfterDataSet(params, map, &source, &target);
}

void ImportMappedData(TRootDBImportParams& params, TRootDB& local, const TMapMtDlg& mapping, TReceiveUI& ui) {
  if (params.OnMapsAccepted) params.OnMapsAccepted(params);
  if (params.ShowMapping) params.ReceiveType = static_cast<std::uint8_t>(std::clamp(mapping.ReceiveTypeItem, 0, 2) + 1);
  if (params.Confirm && !ui.AskYesNo(import_text::ConfirmUpdate, "确认")) return;
  if (!params.Maps || params.Maps->Count() == 0) return;
  TBaseSupplyer& supplier = local.Supplier();
  // A re-send deletes records by a condition: only a supervisor may, whoever asks.
  if (params.ReceiveType == 2 && !supplier.IsSupervisor()) throw Exception(import_text::ResendNeedsSupervisor);
  TMDMaps& maps = *params.Maps;
  TClientDS* root = local.Root();
  if (!root) throw Exception("没有内容");
  const std::string savedFilter = root->GetFilter();
  const bool savedFiltered = root->Filtered();
  if (params.OnImportStart) params.OnImportStart(params);
  std::exception_ptr failure;
  try {
    root->SetFilter("1=2");
    root->SetFiltered(true);
    ui.SetBusy(true);
    std::vector<std::string> pending, ordered;
    for (int i = 0; i < maps.Count(); ++i) {
      const std::string& table = LocalNode(local, maps.Items(i).TargetAlias).DataSetName();
      if (std::find(pending.begin(), pending.end(), table) == pending.end()) pending.push_back(table);
    }
    OrderByReferences(pending, ordered, local.Dictionary());
    if (params.ReceiveType == 2) {
      bool deleted = false;
      if (!params.Confirm || ui.AskOkCancel(import_text::ConfirmResend, "提示"))
        deleted = DeleteByCondition(supplier, local, params.TempRoot, mapping.DeleteCondition, ui);
      if (!deleted && params.Confirm) ui.Message(import_text::ResendFailed, "提示", TMsgKind::Error);
    }
    auto importMap = [&](TMapNode& map) {
      switch (map.ReceiveMode) {
        case 0: ImportOverwrite(params, map, local, params.ReceiveType == 3, ui); break;
        case 2: ImportAsk(params, map, local, ui); break;
        default: break;
      }
    };
    // Each map runs once, also when two maps go into one table.
    if (ordered.empty()) {
      for (int i = 0; i < maps.Count(); ++i) importMap(maps.Items(i));
    } else {
      for (const std::string& table : ordered)
        for (int i = 0; i < maps.Count(); ++i)
          if (LocalNode(local, maps.Items(i).TargetAlias).DataSetName() == table) importMap(maps.Items(i));
    }
    if (params.OnImportDone) params.OnImportDone(params);
    if (!params.NotTaken.empty()) {
      std::string note = import_text::NotTaken;
      for (const std::string& table : params.NotTaken) note += "\r\n" + table;
      params.Notes.push_back(note);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  ui.SetBusy(false);
  try {
    root->SetFiltered(false);
  } catch (...) {
    // The filter is set anew below; the import's own failure is the one raised.
  }
  try {
    root->SetFilter(savedFilter);
    root->SetFiltered(savedFiltered);
  } catch (...) {
    // The person's filter goes back as well as it can; the import's own failure is the
    // one raised.
  }
  if (failure) std::rethrow_exception(failure);
}
