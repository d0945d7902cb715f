#pragma once
// What the field and dictionary pickers list, free of any window system: field type and
// kind filters, the file-mask matching of table names and the dataset list's filtering.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/field.h"

class TDataSet;
class TKXDataSetInfo;
class TKXDataSetInfoList;

// Whether a type is in a set of field types (TFldTypeSet of db/fieldtype.h); types beyond
// 29 are never members.
inline bool InFldTypeSet(TFldTypeSet set, int type) {
  return type >= 0 && type <= 29 && (set & (TFldTypeSet{1} << type)) != 0;
}
// A set of field kinds (bit per TFieldKind); data fields only by default.
using TFieldKinds = std::uint32_t;
constexpr TFieldKinds FieldKindBit(TFieldKind k) { return TFieldKinds{1} << static_cast<int>(k); }
constexpr TFieldKinds kDefaultFieldKinds = FieldKindBit(TFieldKind::fkData);

// Whether a field list takes the field: a time stamp when the filter holds date, time or
// date-time; an FMT BCD field when it holds float; any other when its type is in the set;
// and its kind in the kinds.
bool FieldPassesFilters(const TField& field, TFldTypeSet types, TFieldKinds kinds);
// The fields of a dataset a field list shows, in order.
std::vector<TField*> FilterFields(const TDataSet& dataSet, TFldTypeSet types, TFieldKinds kinds);

// File-mask matching: "*" any run, "?" one character, "[abc]", "[a-z]", "[!a]" sets,
// without regard to letter case. A mask with an unclosed set matches nothing.
bool MatchesMask(std::string_view name, std::string_view mask);

// The entries a dataset list shows: tables unless not showTables, queries unless not
// showQueries, whose table name matches any of the masks (empty masks ignored; no masks
// match all), or, reversed, matches none; as (title, entry index) sorted by title.
struct TDataSetListItem {
  std::string Title;
  int Index = -1;
};
struct TDataSetListEntry {
  std::string TableName, TableTitle;
  bool IsQuery = false;
};
std::vector<TDataSetListItem> FilterDataSetList(const std::vector<TDataSetListEntry>& entries, bool showTables,
                                                bool showQueries, const std::vector<std::string>& masks,
                                                bool reverse);
// The list's hint: totals and the filter in force.
std::string DataSetListHint(int total, int shown, const std::vector<std::string>& masks, bool reverse);
