/*
 * Works out which received datasets and fields feed which local ones and keeps the result as maps
 * of index-aligned name pairs. The mapping step starts in TMapMtDlg::Run, which has the two roots
 * paired first; both trees are then descended together through children of equal alias. Pairing
 * fields also changes the received field, so that it displays like its local partner. Maps are
 * identified by source alias, so mapping an alias a second time raises and leaves the maps added
 * before it.
 */
#include "exchange/maps.h"

#include <algorithm>

#include "data/dbtree.h"
#include "data/dicttypes.h"
#include "data/fieldutil.h"
#include "db/dataset.h"

namespace {

int IndexIn(const std::vector<std::string>& list, const std::string& name) {
  auto it = std::find(list.begin(), list.end(), name);
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

std::vector<TField*> DataFields(TClientDS& node) {
  std::vector<TField*> out;
  // A node without any dataset gives an empty list, so its map is made but has no pairs.
  TDataSet* ds = node.DataSet() ? node.DataSet() : node.GetDataSet();
  if (!ds) return out;
  for (int i = 0; i < ds->FieldCount(); ++i) {
    TField* f = ds->Fields()[i];
    if (f->FieldKind() == TFieldKind::fkData) out.push_back(f);
  }
  return out;
}

}  // namespace

// Targets are not checked for repeats: two source fields may feed one target, and IndexOfTarget
// then finds the earlier pair.
void TMapNode::AddPair(const std::string& source, const std::string& target) {
  const int i = IndexOfSource(source);
  if (i >= 0) {
    TargetFields[static_cast<std::size_t>(i)] = target;
    return;
  }
  SourceFields.push_back(source);
  TargetFields.push_back(target);
}

void TMapNode::RemovePair(const std::string& source) {
  const int i = IndexOfSource(source);
  if (i < 0) return;
  SourceFields.erase(SourceFields.begin() + i);
  TargetFields.erase(TargetFields.begin() + i);
}

void TMapNode::ClearPairs() {
  SourceFields.clear();
  TargetFields.clear();
}

int TMapNode::IndexOfSource(const std::string& name) const { return IndexIn(SourceFields, name); }
int TMapNode::IndexOfTarget(const std::string& name) const { return IndexIn(TargetFields, name); }

std::string TMapNode::TargetKeysToSource(const std::string& targetNames) const {
  std::string out;
  const std::vector<std::string> names = SplitText(targetNames, ';');
  if (names.empty()) return out;
  for (const std::string& name : names) {
    const int i = IndexOfTarget(name);
    // Part of a key could match several records, so the names found so far are dropped.
    if (i < 0) return {};
    if (!out.empty()) out += ';';
    out += SourceFields[static_cast<std::size_t>(i)];
  }
  return out;
}

TMapNode& TMDMaps::Add(const std::string& sourceAlias, const std::string& targetAlias) {
  if (FindBySource(sourceAlias) >= 0) throw Exception("已经存在名称为" + sourceAlias + "的数据库");
  // The map is held by pointer, so the returned reference stays valid while further maps are
  // added, until Clear.
  items_.push_back(std::make_unique<TMapNode>(sourceAlias, targetAlias));
  return *items_.back();
}

int TMDMaps::FindBySource(const std::string& alias) const {
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i]->SourceAlias == alias) return static_cast<int>(i);
  return -1;
}

int TMDMaps::FindByTarget(const std::string& alias) const {
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i]->TargetAlias == alias) return static_cast<int>(i);
  return -1;
}

std::string ShortFieldName(const std::string& name) {
  const std::size_t p = name.find("__");
  return p == std::string::npos ? name : name.substr(p + 2);
}

void AddFieldPair(TMapNode& map, TField& source, TField& target) {
  source.SetOrigin(target.Origin());
  source.OnGetText = target.OnGetText;
  source.SetDisplayWidth(target.DisplayWidth());
  map.AddPair(source.FieldName(), target.FieldName());
}

void RemoveFieldPair(TMapNode& map, TField& source) {
  source.OnGetText = nullptr;
  // The origin is emptied, not set back to an earlier value, and the display width taken from the
  // target stays.
  source.SetOrigin("");
  map.RemovePair(source.FieldName());
}

void PairFields(TMapNode& map, TClientDS& source, TClientDS& target) {
  const std::vector<TField*> targets = DataFields(target);
  for (TField* f : DataFields(source)) {
    const std::string shortName = ShortFieldName(f->FieldName());
    for (TField* g : targets) {
      const bool sameName = ShortFieldName(g->FieldName()) == shortName || g->DisplayName() == f->DisplayName();
      // A target of the wrong type does not end the search; a later one may still fit.
      if (!sameName || !FieldTypesCompatible(f->DataType(), g->DataType())) continue;
      AddFieldPair(map, *f, *g);
      // Without this stop a later match would replace the pair in AddPair, and the last of two
      // equal labels would win.
      break;
    }
  }
}

void MapChildrenByAlias(TClientDS& source, TClientDS& target, TMDMaps& maps) {
  for (int i = 0; i < source.GetChildCount(); ++i) {
    TClientDS* s = source.GetChild(i);
    for (int j = 0; j < target.GetChildCount(); ++j) {
      TClientDS* t = target.GetChild(j);
      if (t->AliasName() != s->AliasName()) continue;
      TMapNode& map = maps.Add(s->AliasName(), s->AliasName());
      PairFields(map, *s, *t);
      MapChildrenByAlias(*s, *t, maps);
    }
  }
}

void BuildAutomaticMaps(TMDMaps& maps, TClientDS& source, TClientDS& target) {
  // The maps are not cleared first, so a source alias already present raises. The root's map is
  // added before those of its descendants.
  TMapNode& map = maps.Add(source.AliasName(), target.AliasName());
  PairFields(map, source, target);
  MapChildrenByAlias(source, target, maps);
}

bool TMapMtDlg::Run(TClientDS& receivedRoot, TRootDB& local, bool showMapping, TMDMaps& maps) {
  // The pointers are set before the window opens because it reaches the trees and maps through
  // them. They are not owned and are kept after Run returns.
  received_ = &receivedRoot;
  local_ = &local;
  maps_ = &maps;
  if (maps.Count() == 0 && local.Root()) BuildAutomaticMaps(maps, receivedRoot, *local.Root());
  if (!showMapping || !ShowWindow) return true;
  return ShowWindow(*this);
}
