#pragma once
// Dataset maps of a receive: which received dataset goes into which local dataset, and
// which received field feeds which local field.
//
//   TMDMaps maps;
//   BuildAutomaticMaps(maps, *received.Root(), *local.Root());
//   for (int i = 0; i < maps.Count(); ++i) { TMapNode& m = maps.Items(i); ... }
//
// The automatic maps pair the two given nodes, then every pair of descendants whose alias
// paths match; the fields of a pair are matched by their short names (the part after
// "__") or display names, when their types are compatible. TMapMtDlg runs that step of a
// receive and, when a window is installed, lets the user change the maps.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"

class TClientDS;
class TField;
class TRootDB;

class TMapNode {
 public:
  TMapNode(std::string sourceAlias, std::string targetAlias)
      : SourceAlias(std::move(sourceAlias)), TargetAlias(std::move(targetAlias)) {}

  // Source already a source name: its target is replaced in place; otherwise appended.
  void AddPair(const std::string& source, const std::string& target);
  void RemovePair(const std::string& source);
  void ClearPairs();
  int PairCount() const { return static_cast<int>(SourceFields.size()); }
  // Exact, case-sensitive; -1 when absent.
  int IndexOfSource(const std::string& name) const;
  int IndexOfTarget(const std::string& name) const;
  // The source names paired with each target name of the ';'-list, in its order, joined
  // by ';'; empty as soon as one target name has no pair, and for an empty list.
  std::string TargetKeysToSource(const std::string& targetNames) const;

  std::string SourceAlias;  // the received node
  std::string TargetAlias;  // the local node
  std::vector<std::string> SourceFields, TargetFields;  // index-aligned pairs
  std::uint8_t ReceiveMode = 0;  // 0 overwrite, 1 skip, 2 ask
};

class TMDMaps {
 public:
  // Raises "已经存在名称为<alias>的数据库" when the source alias is mapped already.
  TMapNode& Add(const std::string& sourceAlias, const std::string& targetAlias);
  void Clear() { items_.clear(); }
  int Count() const { return static_cast<int>(items_.size()); }
  TMapNode& Items(int index) const { return *items_.at(static_cast<std::size_t>(index)); }
  // Index of the first map with that alias; -1 when none.
  int FindBySource(const std::string& alias) const;
  int FindByTarget(const std::string& alias) const;

 private:
  std::vector<std::unique_ptr<TMapNode>> items_;
};

// The part of name after its first "__"; the whole name when it has none.
std::string ShortFieldName(const std::string& name);

// Pairs a received field with a local one: the received field takes over the local
// field's origin, text handler and display width, so that it shows its value as the local
// one does. RemoveFieldPair gives the handler and origin up again.
void AddFieldPair(TMapNode& map, TField& source, TField& target);
void RemoveFieldPair(TMapNode& map, TField& source);

// Pairs every data field of the source node's dataset with the first data field of the
// target node's dataset of the same short name or, failing that, the same display name,
// whose type is compatible (AddFieldPair).
void PairFields(TMapNode& map, TClientDS& source, TClientDS& target);

// For each child of source and each child of target with the same alias: a map of that
// alias onto itself, its fields paired, and the same one level down.
void MapChildrenByAlias(TClientDS& source, TClientDS& target, TMDMaps& maps);

// The automatic maps for a chosen pair of nodes: the pair itself (whatever the aliases),
// its fields paired, and its descendants by alias.
void BuildAutomaticMaps(TMDMaps& maps, TClientDS& source, TClientDS& target);

// The mapping step of a receive. Run always builds the automatic maps (unless maps are
// given); with showMapping the installed window (ShowWindow) lets the user change them and
// the receive type, and Run answers whether it was closed with OK. Without a window the
// step is not shown and answers True.
class TMapMtDlg {
 public:
  using TShowWindow = std::function<bool(TMapMtDlg&)>;

  bool Run(TClientDS& receivedRoot, TRootDB& local, bool showMapping, TMDMaps& maps);

  // The chosen receive type's item: 0 add, 1 re-send, 2 correct.
  int ReceiveTypeItem = 0;
  // The re-send delete condition.
  std::string DeleteCondition;
  // Whether the window may let the received data be edited.
  bool AllowEdit = false;
  TShowWindow ShowWindow;

  TClientDS* ReceivedRoot() const { return received_; }
  TRootDB* Local() const { return local_; }
  TMDMaps* Maps() const { return maps_; }

 private:
  TClientDS* received_ = nullptr;
  TRootDB* local_ = nullptr;
  TMDMaps* maps_ = nullptr;
};
