/*
 * Carries out grid commands on a tree node and its data set: locking columns, linking to the
 * master, sorting by title, choosing or building an index, and turning records into text. Index
 * fields travel as ';' lists, which are split into names, changed and joined again before they go
 * to the node's supplier. For a linked node the link fields must lead the index, so both linking
 * and title sorting put them first. TNodeToolScope suspends a node's filter, and on request its
 * link, for as long as a tool runs.
 */
#include "controls/cdsgridcommands.h"

#include <algorithm>

#include "base/exception.h"
#include "base/format.h"
#include "base/textcodec.h"
#include "data/dbtree.h"
#include "data/dictedit.h"
#include "data/dictionary.h"
#include "data/supplier.h"
#include "db/dataset.h"
#include "db/field.h"

namespace cdsgrid {

namespace {

const char* const kCRLF = "\r\n";
// Width to which labels are padded, in GBK bytes: 14 single-byte or seven double-byte characters.
constexpr std::size_t kLabelBytes = 14;

// Names are compared with SameText, so case makes no difference here or in Remove; both must
// agree, or a toggled name could be added twice or never removed.
bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return SameText(n, name); });
}

void Remove(std::vector<std::string>& names, const std::string& name) {
  names.erase(std::remove_if(names.begin(), names.end(), [&](const std::string& n) { return SameText(n, name); }),
              names.end());
}

// Raises an error naming the node when its data set is absent or closed, so callers get a
// reference they can use without a further check.
TDataSet& OpenDataSet(const TClientDS& node) {
  TDataSet* ds = node.GetDataSet();
  if (!ds || !ds->Active()) throw Exception("数据库 " + node.AliasName() + " 没有打开");
  return *ds;
}

std::string CurrentIndexFields(const TClientDS& node, TDataSet& ds) {
  std::string names;
  node.Supplier().GetIndexFieldNames(ds, names);
  return names;
}

// The link key fields of a node linked under a parent; none otherwise.
std::vector<std::string> ActiveLinkFields(const TClientDS& node) {
  if (!node.Parent() || !node.Linked()) return {};
  return node.DetailFieldList();
}

}  // namespace

// ============================================================================ name lists

std::vector<std::string> SplitNames(const std::string& list) {
  // Blank pieces are dropped and the rest trimmed: "A; ;B " gives A and B.
  std::vector<std::string> out;
  for (const std::string& n : SplitFieldNames(list)) {
    std::string t = Trim(n);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ";") + n;
  return out;
}

// ============================================================================ columns

std::string ToggleLockedFields(const std::vector<std::string>& locked, const std::string& clicked, bool lock) {
  // Locking appends the name once and ignores an empty one; unlocking removes it in any case
  // spelling. The order of the other names is kept.
  std::vector<std::string> out = locked;
  if (lock) {
    if (!clicked.empty() && !Contains(out, clicked)) out.push_back(clicked);
  } else {
    Remove(out, clicked);
  }
  return JoinNames(out);
}

std::string ColumnWidthHint(int charWidth) { return "(1汉字=" + std::to_string(charWidth) + "像素)"; }

void RestoreFieldOrder(TDataSet& ds) {
  if (!ds.Active()) return;
  const TFieldDefs& defs = ds.FieldDefs();
  ds.DisableControls();
  try {
    // Places are given from 0 upwards in the order of the field definitions. A definition without
    // a field is skipped, and the FieldCount bound keeps the index within the existing fields.
    for (int i = 0; i < defs.Count() && i < ds.FieldCount(); ++i)
      if (TField* f = ds.FindField(defs[i].Name)) f->SetIndex(i);
  } catch (...) {
    // A catch block, not a guard: enabling the controls again refreshes them and may fail.
    ds.EnableControls();
    throw;
  }
  ds.EnableControls();
}

// ============================================================================ master link

std::string LinkIndexFields(const std::vector<std::string>& linkFields, const std::string& currentIndexFields) {
  // Link fields first, then the current fields not already among them. Link fields K1;K2 with a
  // current index of A;k1 give K1;K2;A.
  std::vector<std::string> out = linkFields;
  for (const std::string& f : SplitNames(currentIndexFields))
    if (!Contains(out, f)) out.push_back(f);
  return JoinNames(out);
}

void ToggleMasterLink(TClientDS& node) {
  if (!node.Parent()) return;
  if (!node.Linked()) {
    // The index is put in place before the link goes on, because the link relies on the detail
    // being ordered by its link fields. Switching the link off leaves the index as it is.
    if (TDataSet* ds = node.GetDataSet(); ds && ds->Active()) {
      const std::string fields = LinkIndexFields(node.DetailFieldList(), CurrentIndexFields(node, *ds));
      node.Supplier().SetIndexFieldNames(*ds, fields);
    }
  }
  node.SetLinked(!node.Linked());
}

// ============================================================================ title sort

bool CanBeIndexField(const TField& field) {
  if (field.FieldKind() != TFieldKind::fkData) return false;
  const TFieldType t = field.DataType();
  // The range test relies on the order of the TFieldType values: types declared between ftString
  // and ftDateTime are accepted, and the others have to be named one by one.
  return (t >= ftString && t <= ftDateTime) || t == ftAutoInc || t == ftWideString || t == ftTimeStamp ||
         t == ftFMTBcd;
}

// A plain click replaces the sort with the clicked field; a shift click adds it at the end, or
// removes it when present. With link field K and current K;A, shift-clicking B gives K;A;B, and
// shift-clicking A gives K.
std::string TitleSortFields(const std::vector<std::string>& current, const std::string& clicked, bool shift,
                            const std::vector<std::string>& linkFields) {
  std::vector<std::string> out;
  if (shift) {
    out = current;
    if (Contains(out, clicked))
      Remove(out, clicked);
    else
      out.push_back(clicked);
  } else {
    out.push_back(clicked);
  }
  // The link fields lead, in their own order.
  for (const std::string& f : linkFields) Remove(out, f);
  // The link fields were taken out just before, so none appears twice, and clicking a link field
  // cannot move or remove it.
  out.insert(out.begin(), linkFields.begin(), linkFields.end());
  return JoinNames(out);
}

void SortByTitle(TClientDS& node, TField& field, bool shift) {
  if (!CanBeIndexField(field)) throw Exception(field.DisplayName() + " 不能作为索引字段!");
  TDataSet& ds = OpenDataSet(node);
  // The current index is read only for a shift click, since a plain click discards it.
  const std::vector<std::string> current = shift ? SplitNames(CurrentIndexFields(node, ds)) : std::vector<std::string>{};
  node.Supplier().SetIndexFieldNames(ds, TitleSortFields(current, field.FieldName(), shift, ActiveLinkFields(node)));
}

// ============================================================================ choosing an index

std::vector<TIndexChoice> IndexChoices(TKXDataSetInfo& info) {
  // The key fields come first under the name 主索引, which ChosenIndexFields recognises again;
  // without key fields that entry is absent.
  std::vector<TIndexChoice> out;
  const std::string keys = info.GetFieldInfos().KeyFields();
  if (!keys.empty()) out.push_back({"主索引", keys});
  for (const TKXIndexInfo& ix : info.GetIndexInfos().Items) out.push_back({ix.IndexName, ix.IndexFields});
  return out;
}

// An index fits when it begins with the node's first linkCount index fields, in the same order.
// With node fields A;B;C and two link fields, A;B;D fits but B;A does not. A count of zero or less
// accepts any index.
bool IndexUsableForLink(const TIndexChoice& choice, const std::vector<std::string>& nodeIndexFields, int linkCount) {
  const std::size_t n = std::min(nodeIndexFields.size(), static_cast<std::size_t>(std::max(linkCount, 0)));
  std::vector<std::string> prefix(nodeIndexFields.begin(), nodeIndexFields.begin() + static_cast<std::ptrdiff_t>(n));
  const std::vector<std::string> fields = SplitNames(choice.Fields);
  if (fields.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (!SameText(fields[i], prefix[i])) return false;
  return true;
}

// Returns places in choices, not the choices themselves. The restriction applies only when the
// node is linked and its parent activates its children; otherwise each index can be chosen.
std::vector<int> ChoosableIndexes(const TClientDS& node, const std::vector<TIndexChoice>& choices) {
  const bool limit = node.Parent() && node.Parent()->ActivateChildren() && node.Linked();
  const std::vector<std::string> nodeFields = SplitNames(node.EffectiveIndexFields());
  const int linkCount = static_cast<int>(node.MasterFieldList().size());
  std::vector<int> out;
  for (int i = 0; i < static_cast<int>(choices.size()); ++i)
    if (!limit || IndexUsableForLink(choices[static_cast<std::size_t>(i)], nodeFields, linkCount)) out.push_back(i);
  return out;
}

std::string ChosenIndexFields(TKXDataSetInfo& info, const std::string& entryText) {
  // An entry reads "name -- more text", and only the part before the first separator counts: "IX1
  // -- A;B" gives IX1. An empty name stands for the key fields.
  const std::size_t cut = entryText.find(" -- ");
  const std::string name = Trim(cut == std::string::npos ? entryText : entryText.substr(0, cut));
  if (name.empty() || name == "主索引") return info.GetFieldInfos().KeyFields();
  TKXIndexInfo ix;
  info.GetIndexInfos().GetIndexInfoByName(name, ix);
  return ix.IndexFields;
}

// ============================================================================ descending

bool ToggleDescending(TClientDS& node) {
  TDataSet& ds = OpenDataSet(node);
  TBaseSupplyer& s = node.Supplier();
  // The new direction is the opposite of what the supplier reports, and it is returned so the
  // caller can show it.
  const bool value = !s.GetIndexDescending(ds);
  s.SetIndexDescending(ds, value);
  return value;
}

// ============================================================================ record text

std::string RecordLines(TDataSet& ds) {
  std::string out;
  if (!ds.Active()) return out;
  for (int i = 0; i < ds.FieldCount(); ++i) {
    TField& f = *ds.Fields()[i];
    std::string text;
    // Memos are tested before the general blob test so that their text is included; other blob
    // fields are left out altogether.
    if (f.DataType() == ftMemo)
      text = f.AsString();
    else if (f.IsBlob())
      continue;
    else
      text = f.DisplayText();
    std::string label = f.DisplayLabel();
    // Padding is measured in GBK bytes, not in the length of the string, so Chinese and Latin
    // labels line up: 姓名 is 4 bytes and gets 10 blanks. A label of 14 bytes or more is kept whole.
    const std::size_t bytes = gbk::ByteLength(label);
    if (bytes < kLabelBytes) label.append(kLabelBytes - bytes, ' ');
    out += label + ": " + text + kCRLF;
  }
  return out;
}

// Lists the node's current record, then the records of each direct child. A closed child still
// gets its heading, with nothing under it.
std::string RecordInfoText(TClientDS& node) {
  std::string out = "[" + node.AliasName() + "]" + kCRLF;
  if (TDataSet* ds = node.GetDataSet()) out += RecordLines(*ds);
  out += kCRLF;
  for (int c = 0; c < node.GetChildCount(); ++c) {
    TClientDS* child = node.GetChild(c);
    out += "[" + child->AliasName() + "]" + kCRLF;
    TDataSet* ds = child->GetDataSet();
    if (ds && ds->Active() && child->Active()) {
      // The walk does not move what the person sees: the subtree goes back afterwards.
      TClientDSBookmark at;
      GetDSTreeBookmark(child, at);
      ds->DisableControls();
      try {
        DSTreeFirst(child);
        for (; !ds->Eof(); ds->Next()) out += RecordLines(*ds) + kCRLF;
        // The position is restored while the controls are still disabled, so the walk stays
        // invisible.
        GotoDSTreeBookmark(child, at);
      } catch (...) {
        // A catch block, not a guard: enabling the controls again refreshes them and may
        // fail.
        ds->EnableControls();
        throw;
      }
      ds->EnableControls();
    }
    out += kCRLF;
  }
  return out;
}

// ============================================================================ new index

void CheckIndexBuildRight(const TBaseSupplyer& supplier) {
  // Only a logged-in user who is not the supervisor is refused; a supplier without a login passes.
  if (supplier.LoggedIn() && !supplier.IsSupervisor()) throw Exception("超级用户使用的功能，一般用户不能使用");
}

// Hands edit a working copy of the table's dictionary entry. When edit returns false nothing is
// posted, rebuilt or reloaded; otherwise the order is post, rebuild, reload the dictionary, reopen
// the node.
bool CreateIndex(TClientDS& node, const std::function<bool(TKXEditDataSetInfo&)>& edit) {
  TBaseSupplyer& s = node.Supplier();
  CheckIndexBuildRight(s);
  TKXDataSetInfoList& dictionary = node.Dictionary();
  TKXEditDataSetInfo copy(&dictionary.InfoByName(node.DataSetName()));
  if (!edit(copy)) return false;
  // A pending edit goes into the file before the file is rebuilt from it.
  TDataSet* ds = node.DataSet();
  if (ds && (ds->State() == dsEdit || ds->State() == dsInsert)) ds->Post();
  copy.RebuildAndSave();
  dictionary.Reload();
  // The open rows still have the table's old layout, and the next change would write
  // that back over the rebuilt file: the node reads its table again.
  if (node.Active()) {
    // Taken before the node closes, since closing loses the current position.
    TClientDSBookmark at;
    GetDSTreeBookmark(&node, at);
    node.SetActive(false);
    node.SetActive(true);
    try {
      GotoDSTreeBookmark(&node, at);
    } catch (const std::exception&) {
      // The bookmark may no longer fit the reopened rows; the index has been built by then, so the
      // node goes to its first record instead of reporting failure.
      DSTreeFirst(&node);
    }
  }
  return true;
}

// ============================================================================ tool scope

TNodeToolScope::TNodeToolScope(TClientDS& node, bool unlink)
    : node_(node), linked_(node.Linked()), filtered_(node.Filtered()), unlinked_(unlink && node.Parent()) {
  // The initializer list has already saved both states. A constructor that throws never reaches
  // its destructor, so the link has to be restored here.
  try {
    if (unlinked_) node_.SetLinked(false);
    node_.SetFiltered(false);
  } catch (...) {
    // A catch block, not a guard: linking again moves the detail and may fail in its turn.
    if (unlinked_) node_.SetLinked(linked_);
    throw;
  }
}

// Link and filter are restored in separate try blocks, so a failure with the link does not keep
// the filter off. Neither exception may leave, because one escaping a destructor ends the program.
TNodeToolScope::~TNodeToolScope() {
  try {
    if (unlinked_) node_.SetLinked(linked_);
  } catch (...) {
    // Nothing is left to report to while the tool's scope ends.
  }
  try {
    node_.SetFiltered(filtered_);
  } catch (...) {
    // As above.
  }
}

// Pairs each detail link field with the text of the master field at the same place, taken from the
// master's current record. The result is empty without an active link or a master record; a master
// field that is not found drops its pair, so the list can be shorter than the link.
std::vector<std::pair<std::string, std::string>> LinkFieldValues(const TClientDS& node) {
  std::vector<std::pair<std::string, std::string>> out;
  const TClientDS* parent = node.Parent();
  if (!parent || !node.Linked()) return out;
  TDataSet* master = parent->GetDataSet();
  if (!master || !master->Active() || master->IsEmpty()) return out;
  const auto& details = node.DetailFieldList();
  const auto& masters = node.MasterFieldList();
  for (std::size_t i = 0; i < details.size() && i < masters.size(); ++i)
    if (TField* f = master->FindField(masters[i])) out.emplace_back(details[i], f->AsString());
  return out;
}

}  // namespace cdsgrid
