/*
 * Chooses what the pickers list, in two independent parts. Fields pass FilterFields when
 * FieldPassesFilters accepts both their type and their kind. Data set entries pass
 * FilterDataSetList by being a table or a query and by masks, each mask going through MatchesMask
 * to the recursive Match, and come out sorted by title. No state is kept between calls.
 */
#include "controls/pickerfilter.h"

#include <algorithm>

#include "base/textcodec.h"
#include "controls/editmask.h"
#include "db/dataset.h"

bool FieldPassesFilters(const TField& field, TFldTypeSet types, TFieldKinds kinds) {
  bool typeOk;
  switch (field.DataType()) {
    // A time stamp or FMT BCD field is judged by the related types alone, so putting ftTimeStamp
    // or ftFMTBcd in the set has no effect.
    case ftTimeStamp:
      typeOk = InFldTypeSet(types, ftDate) || InFldTypeSet(types, ftTime) || InFldTypeSet(types, ftDateTime);
      break;
    case ftFMTBcd:
      typeOk = InFldTypeSet(types, ftFloat);
      break;
    default:
      typeOk = InFldTypeSet(types, field.DataType());
      break;
  }
  return typeOk && (kinds & FieldKindBit(field.FieldKind())) != 0;
}

std::vector<TField*> FilterFields(const TDataSet& dataSet, TFldTypeSet types, TFieldKinds kinds) {
  std::vector<TField*> out;
  // The pointers handed out are borrowed; the caller must not delete them.
  for (const auto& f : dataSet.Fields())
    if (FieldPassesFilters(*f, types, kinds)) out.push_back(f.get());
  return out;
}

namespace {

// Folds ASCII only: 'a' (97) becomes 'A' (65), while other letters must match exactly.
char32_t FoldCase(char32_t c) { return (c >= U'a' && c <= U'z') ? c - 32 : c; }

// Matches from mask position mi and name position ni; -1 for a malformed mask.
int Match(const std::u32string& m, std::size_t mi, const std::u32string& n, std::size_t ni) {
  while (mi < m.size()) {
    const char32_t c = m[mi];
    if (c == U'*') {
      while (mi < m.size() && m[mi] == U'*') ++mi;
      if (mi == m.size()) return 1;
      // Tries every length for the run, shortest first. A nonzero result ends the search, so a
      // malformed tail (-1) is passed up instead of being retried.
      for (std::size_t k = ni; k <= n.size(); ++k) {
        const int r = Match(m, mi, n, k);
        if (r != 0) return r;
      }
      return 0;
    }
    if (ni >= n.size()) return 0;
    if (c == U'?') {
      ++mi;
      ++ni;
      continue;
    }
    if (c == U'[') {
      const std::size_t close = m.find(U']', mi + 1);
      if (close == std::u32string::npos) return -1;
      std::size_t k = mi + 1;
      bool negate = false;
      if (k < close && m[k] == U'!') {
        negate = true;
        ++k;
      }
      const char32_t ch = FoldCase(n[ni]);
      bool in = false;
      while (k < close) {
        const char32_t lo = FoldCase(m[k]);
        // A range needs its upper end before the bracket: in "[a-]" k + 2 equals close, so 'a' and
        // '-' count as single characters.
        if (k + 2 < close && m[k + 1] == U'-') {
          if (ch >= lo && ch <= FoldCase(m[k + 2])) in = true;
          k += 3;
        } else {
          if (ch == lo) in = true;
          ++k;
        }
      }
      if (in == negate) return 0;
      mi = close + 1;
      ++ni;
      continue;
    }
    if (FoldCase(c) != FoldCase(n[ni])) return 0;
    ++mi;
    ++ni;
  }
  return ni == n.size() ? 1 : 0;
}

}  // namespace

bool MatchesMask(std::string_view name, std::string_view mask) {
  return Match(ToU32(mask), 0, ToU32(name), 0) == 1;
}

std::vector<TDataSetListItem> FilterDataSetList(const std::vector<TDataSetListEntry>& entries, bool showTables,
                                                bool showQueries, const std::vector<std::string>& masks,
                                                bool reverse) {
  std::vector<TDataSetListItem> out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TDataSetListEntry& e = entries[i];
    if (e.IsQuery ? !showQueries : !showTables) continue;
    bool anyMask = false, matched = false;
    for (const auto& m : masks) {
      if (m.empty()) continue;
      anyMask = true;
      if (MatchesMask(e.TableName, m)) {
        matched = true;
        break;
      }
    }
    // With no usable mask the entry counts as matched, so reverse then lists nothing.
    if (!anyMask) matched = true;
    // The index refers to entries, so it still finds the entry after the sort moves the item.
    if (matched != reverse) out.push_back({e.TableTitle, static_cast<int>(i)});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const TDataSetListItem& a, const TDataSetListItem& b) { return gbk::Compare(a.Title, b.Title) < 0; });
  return out;
}

std::string DataSetListHint(int total, int shown, const std::vector<std::string>& masks, bool reverse) {
  std::string joined;
  for (std::size_t i = 0; i < masks.size(); ++i) {
    if (i) joined += ",";
    joined += masks[i];
  }
  return "数据表总数：" + std::to_string(total) + "\r\n当前显示数：" + std::to_string(shown) + "\r\n当前过滤" +
         (reverse ? "(反向)" : "") + "：" + joined;
}
