#pragma once
// What the column, index and record commands of the grid over a node decide without a
// window system: the list of locked fields after a lock or unlock, the index fields for
// the master link and for sorting by a column title, the indexes a linked detail may
// choose, the fields of a chosen index, the text of the current record and its details,
// a new index built into the table (supervisor only), and the master link held while a
// tool works on the node.
//
//   std::string text = cdsgrid::RecordInfoText(*node);       // "[基本情况]" CR LF ...
//   cdsgrid::SetIndexFieldNames(*node, cdsgrid::TitleSortFields(...));

#include <functional>
#include <string>
#include <vector>

class TBaseSupplyer;
class TClientDS;
class TDataSet;
class TField;
class TKXDataSetInfo;
class TKXEditDataSetInfo;

namespace cdsgrid {

// ---- field name lists ----
// A ';' list split into its names (blanks around a name dropped, empty names left out).
std::vector<std::string> SplitNames(const std::string& list);
std::string JoinNames(const std::vector<std::string>& names);

// ---- locked columns ----
// The locked fields after the clicked column's field is locked (appended unless listed)
// or unlocked (taken out, the order of the others kept).
std::string ToggleLockedFields(const std::vector<std::string>& locked, const std::string& clicked, bool lock);

// ---- column width ----
// The hint under the width: "(1汉字=" + width + "像素)".
std::string ColumnWidthHint(int charWidth);

// ---- the field order ----
// Puts the fields of an open dataset back in the order of its field definitions.
void RestoreFieldOrder(TDataSet& ds);

// ---- the master link ----
// The index fields a detail takes when it links again: its link key fields, then the
// fields of its current index not among them.
std::string LinkIndexFields(const std::vector<std::string>& linkFields, const std::string& currentIndexFields);
// Links or unlinks a node under a parent (nothing for the root); linking first sorts
// the node by LinkIndexFields.
void ToggleMasterLink(TClientDS& node);

// ---- sorting by a title ----
// Whether a field can be an index field: a data field of a type from string to
// date-time, auto-increment, wide string, time stamp or BCD.
bool CanBeIndexField(const TField& field);
// The index fields after a title click: with shift the clicked field is taken out of
// the current ones or appended; without, it alone. The link fields (when given) then
// lead in their order.
std::string TitleSortFields(const std::vector<std::string>& current, const std::string& clicked, bool shift,
                            const std::vector<std::string>& linkFields);
// Sorts the node by a title click on field (see TitleSortFields); raises the field's
// display name + " 不能作为索引字段!" for a field that cannot be indexed, changing nothing.
void SortByTitle(TClientDS& node, TField& field, bool shift);

// ---- choosing an index ----
// An index as the chooser lists it: "主索引" for the key fields, else its name.
struct TIndexChoice {
  std::string Name;
  std::string Fields;  // ';' list
};
// The table's key fields as "主索引" (when it has any), then its indexes.
std::vector<TIndexChoice> IndexChoices(TKXDataSetInfo& info);
// Whether an index is usable while a detail is linked: its fields (letter case ignored)
// begin with the first linkCount of the node's index fields.
bool IndexUsableForLink(const TIndexChoice& choice, const std::vector<std::string>& nodeIndexFields, int linkCount);
// The positions in choices a node may choose: all of them, but only those usable for the
// link when the node is linked under a parent that activates its children.
std::vector<int> ChoosableIndexes(const TClientDS& node, const std::vector<TIndexChoice>& choices);
// The fields of the index named by the text of a chooser's entry (the part before
// " -- "): "主索引" or nothing means the key fields. Raises for an unknown name.
std::string ChosenIndexFields(TKXDataSetInfo& info, const std::string& entryText);

// ---- descending ----
// Inverts the node's descending order; the new value.
bool ToggleDescending(TClientDS& node);

// ---- the text of the current record ----
// Each field but blobs: its label padded with blanks to 14 GBK bytes, ": ", its text,
// CR LF; a memo with its whole text.
std::string RecordLines(TDataSet& ds);
// "[" + alias + "]" CR LF, the node's current record, CR LF; then each direct child with
// its heading and every record of it from its first (each followed by CR LF), and one
// more CR LF after each child. The children's subtrees end where they were.
std::string RecordInfoText(TClientDS& node);

// ---- building an index into the table ----
// Rebuilding a table or changing the dictionary's rows is the supervisor's once someone
// is logged in; raises "超级用户使用的功能，一般用户不能使用" otherwise.
void CheckIndexBuildRight(const TBaseSupplyer& supplier);
// An editable copy of the node's table description goes to edit (a dialog); when it
// answers True the table is rebuilt keeping its rows, the description saved and the
// dictionary reloaded. The right is checked before anything is asked or changed.
// False when edit declined.
bool CreateIndex(TClientDS& node, const std::function<bool(TKXEditDataSetInfo&)>& edit);

// ---- a tool on the node ----
// For the time it lives: the node's filter off; with unlink also its master link off.
// Both are given back when it goes (also after an error).
class TNodeToolScope {
 public:
  TNodeToolScope(TClientDS& node, bool unlink);
  ~TNodeToolScope();
  TNodeToolScope(const TNodeToolScope&) = delete;
  TNodeToolScope& operator=(const TNodeToolScope&) = delete;

 private:
  TClientDS& node_;
  bool linked_, filtered_, unlinked_;
};

// The values the link fields of a linked detail take from its master's current record
// (field name -> text); empty for a root or an unlinked node.
std::vector<std::pair<std::string, std::string>> LinkFieldValues(const TClientDS& node);

}  // namespace cdsgrid
