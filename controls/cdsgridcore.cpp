/*
 * Holds the decisions behind a data grid that need no window: menu states, column display kinds,
 * status and condition texts, bounded record walks, filters, the show-selected-only mode,
 * carry-over settings and input for new indexes. Much of it is plain functions from facts to a
 * result; the filter and carry functions act on the node, dataset or supplier they are given. The
 * show-selected-only mode keeps its state in the node itself, so switching on, cancelling a filter
 * meanwhile and switching off must all go through the functions here. Bad input is mostly refused
 * by raising an Exception with a message for the user.
 */
#include "controls/cdsgridcore.h"

#include <cctype>

#include "base/exception.h"
#include "base/stream.h"
#include "data/carryinfo.h"
#include "data/dbtree.h"
#include "data/dbtreeexpr.h"
#include "data/dicttypes.h"
#include "data/supplier.h"
#include "data/supplierrequests.h"
#include "db/clientdataset.h"
#include "db/dataset.h"
#include "db/field.h"
#include "expr/exprassist.h"
#include "expr/exprutil.h"

namespace cdsgrid {

TClientDSGridOptions AllOptions() { return TClientDSGridOptions().set(); }

// ============================================================================ menu

const std::vector<std::string>& MenuItemNames() {
  // MenuStates creates its entries from these names and then addresses them by string literal, so
  // spelling and letter case, odd ones included, must agree in both places.
  static const std::vector<std::string> names{
      "MLock",   "mColumnWidth", "MView",         "MDefFldIdx",  "MSimple",         "MSel",
      "MSelExpr", "MClrSel",     "MShowSel",      "MLinkMaster", "MFFirst",         "MFNext",
      "MFil",    "mPublicFixedFilter", "mLocalFixedFilter", "mCustomLocalFilter", "MExprFilter", "MNoFilter",
      "MBat",    "MDelSel",      "MModSel",       "MAutoNum",    "MEditDataSet",    "MCarry",
      "MIndex",  "MCreateIndex", "MSetIndex",     "MSetDesc",    "MGenFull",        "MSimplePrint",
      "MExcel",  "MExportExcel", "MImportEccel",  "MExportTxt",  "MReValid",        "MReValidEmpty"};
  return names;
}

std::string LockCaption(bool columnLocked) { return columnLocked ? "取消锁定" : "锁定字段"; }

// Works in passes: every item gets a default state, options and facts set visibility, a disallowed
// corner hides items again, and last come Enabled and Checked. Enabled and Checked are set whether
// or not the item is visible.
std::map<std::string, TMenuItemState> MenuStates(const TClientDSGridOptions& o, const TMenuFacts& f) {
  std::map<std::string, TMenuItemState> s;
  for (const std::string& n : MenuItemNames()) s[n] = {};
  // The map's operator[] adds a missing key, so a mistyped name would silently create an extra
  // entry and leave the real item at its default.
  auto show = [&](const char* name, bool visible) { s[name].Visible = visible; };
  // Visibility by option.
  show("MSel", o[goSel]);
  show("MFil", o[goFil]);
  show("MBat", o[goBat]);
  show("MExcel", o[goExcel]);
  show("MIndex", o[goIndex]);
  show("MFFirst", o[goFFirst]);
  show("MFNext", o[goFNext]);
  show("MExprFilter", o[goExprFilter]);
  show("MNoFilter", o[goNoFilter]);
  show("MView", o[goView]);
  show("MDefFldIdx", true);
  show("MSimple", o[goSimple]);
  show("MSelExpr", o[goSelExpr]);
  show("MClrSel", o[goClrSel]);
  show("MShowSel", o[goShowSel]);
  show("MCarry", o[goCarry]);
  // An option alone is not enough for items that open a list: without an edit layout, or further
  // down a public or local filter, there would be nothing to choose.
  show("MEditDataSet", o[goEditDataSet] && f.EditLayouts > 0);
  show("MLinkMaster", o[goLinkMaster] && f.Bound && f.HasParent);
  show("MGenFull", o[goGenFull]);
  show("MCreateIndex", o[goCreateIndex]);
  show("MSetIndex", o[goSetIndex]);
  show("MSimplePrint", o[goSimplePrint]);
  show("MExportExcel", o[goExportExcel]);
  show("MImportEccel", o[goImportExcel]);
  show("MExportTxt", o[goExportTxt]);
  show("MAutoNum", o[goAutoNum]);
  show("MReValid", o[goReValid]);
  show("MReValidEmpty", o[goReValidEmpty]);
  show("mPublicFixedFilter", o[goPublicFilter] && f.PublicFilters > 0);
  show("mLocalFixedFilter", o[goLocalFilter] && f.LocalFilters > 0);
  show("mCustomLocalFilter", o[goCustomLocalFilter]);
  show("MDelSel", o[goDelSel]);
  show("MModSel", o[goModSel]);
  show("MSetDesc", o[goSetDesc]);
  // The lock and width items belong to a clicked column with a field.
  const bool lock = f.FromTitle && o[goLock] && f.ColumnHasField;
  // Shown only when the menu came from a column title; the width item further needs its own option
  // and an unlocked column.
  show("MLock", lock);
  show("mColumnWidth", lock && o[goColumnWidth] && !f.ColumnLocked);
  // Must run after the option pass, since it overrides what the options allowed. Items not listed
  // here keep the visibility they already have.
  if (!f.CornerAllowed) {
    for (const char* n : {"MView", "MDefFldIdx", "MSimple", "MSel", "MLinkMaster", "MFFirst", "MFNext", "MFil", "MBat",
                          "MEditDataSet", "MCarry", "MIndex", "MGenFull", "MSimplePrint", "MExcel", "MExportTxt",
                          "MReValid", "MReValidEmpty"})
      show(n, false);
  }
  // Enabling and checks.
  const bool editable = f.Bound && !f.ReadOnly;
  s["MNoFilter"].Enabled = f.Filtered;
  // Stays enabled while the mode is on even if nothing is selected any more, otherwise the user
  // could not switch it off.
  s["MShowSel"].Enabled = f.ShowSelectedOnly || f.SelectedCount > 0;
  s["MShowSel"].Checked = f.ShowSelectedOnly;
  s["MClrSel"].Enabled = !f.ShowSelectedOnly && f.Bound && f.SelectedCount > 0;
  s["MSelExpr"].Enabled = !f.ShowSelectedOnly;
  // Besides an editable node this needs a filter or the selected-only view in force, so it is not
  // offered over the full, unnarrowed set of records.
  s["MDelSel"].Enabled = editable && (f.Filtered || f.ShowSelectedOnly);
  s["MModSel"].Enabled = editable;
  s["MAutoNum"].Enabled = editable;
  s["MReValid"].Enabled = editable;
  s["MReValidEmpty"].Enabled = f.Bound && f.DataSetOpen;
  s["MFNext"].Enabled = f.FindReady;
  s["MLinkMaster"].Checked = f.Linked;
  s["MSetDesc"].Checked = f.Descending;
  return s;
}

// ============================================================================ columns

std::optional<std::uint8_t> ShowKindOfFieldType(int fieldType) {
  // No value means the type alone does not settle the display kind, and ColumnShowKind goes on to
  // look at code classes and references.
  switch (fieldType) {
    case 5: return 9;
    case 9: return 7;
    case 11: return 8;
    case 16: return 2;
    case 17: return 4;
    case 18: return 3;
    case 28: return 5;
    default: return std::nullopt;
  }
}

// The first rule is the field type, which ends the search; otherwise a reference to another table
// (6) wins over a code class (1), which wins over plain (0). referTable and referField are written
// only for kind 6. On false the outputs must not be used, as kind may already have been changed.
bool ColumnShowKind(TKXDataSetInfoList& dictionary, const std::string& tableName, const std::string& fieldName,
                    std::uint8_t& kind, std::string& referTable, std::string& referField) {
  try {
    TKXFieldInfo info;
    dictionary.GetFieldInfo(fieldName, info);
    if (auto k = ShowKindOfFieldType(info.FieldType)) {
      kind = *k;
      return true;
    }
    kind = FindFieldCodeClass(fieldName) ? 1 : 0;
    std::string table, fields;
    if (FindReferByFields(tableName, fieldName, table, fields)) {
      kind = 6;
      referTable = table;
      referField = fields;
    }
    return true;
  } catch (const std::exception&) {
    // Any failure in the lookups, such as an exception for an unknown field, becomes a plain "no
    // kind known" for the caller.
    return false;
  }
}

// ============================================================================ status

std::string StatusText(bool active, int shown, int selected) {
  // An active grid with 12 records and 3 selected gives "显示 12/选中 3"; with none selected the
  // second part is left out.
  if (!active) return " - ";
  std::string text = "显示 " + std::to_string(shown);
  if (selected > 0) text += "/选中 " + std::to_string(selected);
  return text;
}

// ============================================================================ conditions

std::string ColumnConditionText(const TColumnCondition& c) {
  // Tested before the type, so an empty value needs no constant and does not raise even for a type
  // the switch refuses.
  if (c.Value.IsEmptyOrNull()) return "空字段(" + c.Field + ")";
  std::string constant;
  switch (c.Type) {
    case evtString: constant = QuoteExprStr(c.Value.AsString()); break;
    case evtInteger: constant = std::to_string(c.Value.AsInt64()); break;
    case evtFloat: constant = FloatToExprStr(c.Value.AsFloat()); break;
    case evtDate: constant = "#" + exprutil::FormatDatePicture("yyyy-mm-dd", c.Value.AsDateTime()); break;
    case evtDateTime: constant = "#" + exprutil::FormatDatePicture("yyyy-mm-dd hh:nn:ss", c.Value.AsDateTime()); break;
    case evtLogical: constant = c.Value.AsBoolean() ? ".T." : ".F."; break;
    default: throw Exception("无效字段类型");
  }
  return "(" + c.Field + " = " + constant + ")";
}

// Joins with .AND., for example "(A = 1) .AND. 空字段(B)". No conditions give an empty text.
std::string ColumnConditionsText(const std::vector<TColumnCondition>& conditions) {
  std::string text;
  for (const TColumnCondition& c : conditions) text += (text.empty() ? "" : " .AND. ") + ColumnConditionText(c);
  return text;
}

// Reads the field through the getter that matches its expression type, because ColumnConditionText
// reads the Variant back by that same type. A null field must be caught first, or it would be
// compared with a default value instead of tested for emptiness.
std::string FieldValueCondition(const TField& field) {
  TColumnCondition c;
  c.Field = field.FieldName();
  c.Type = FieldTypeToExprType(static_cast<int>(field.DataType()));
  if (field.IsNull()) {
    c.Value = Variant::Null();
  } else if (c.Type == evtDate || c.Type == evtDateTime) {
    c.Value = Variant::FromDateTime(field.AsDateTime());
  } else if (c.Type == evtLogical) {
    c.Value = field.AsBoolean();
  } else if (c.Type == evtFloat) {
    c.Value = field.AsFloat();
  } else if (c.Type == evtInteger) {
    c.Value = static_cast<std::int64_t>(field.AsLargeInt());
  } else {
    c.Value = field.AsString();
  }
  return ColumnConditionText(c);
}

// ============================================================================ walks

TWalkResult WalkRecords(TDataSet& ds, int limit, const std::function<bool()>& test,
                        const std::function<void()>& onMatch, bool stopAtMatch, int& advanced) {
  // Counts the steps of this call only. With limit 2 and no match in the first two of five records
  // the result is Running with advanced 2, and the next call continues from the third.
  advanced = 0;
  for (int i = 0; i < limit; ++i) {
    if (ds.Eof()) return TWalkResult::End;
    if (test()) {
      // Leaves the cursor on the match and does not count it, so a caller searching on must call
      // Next first or it finds the same record again.
      if (stopAtMatch) return TWalkResult::Found;
      // The walk steps on right after this, so onMatch must leave the cursor where it is; moving
      // it would skip or repeat records.
      if (onMatch) onMatch();
    }
    ds.Next();
    ++advanced;
  }
  // Checked once more because the last step may have reached the end; the caller then needs no
  // extra call to learn it.
  return ds.Eof() ? TWalkResult::End : TWalkResult::Running;
}

// ============================================================================ filters

bool ApplyFixedFilter(TClientDS& node, const TFixedFilter& filter, TExprAssistorUI& ui) {
  // The expression is limited to a logical result before its text is set. The node's filter is
  // touched only after the assistors have finished, so a False from them leaves the old filter in
  // force.
  TClientDSExpression e(&node);
  e.ResultTypes = ExprTypeBit(evtLogical);
  e.SetText(filter.Expression);
  if (!RunExprAssistors(e, ui)) return false;
  node.SetFilter(e.GetExprText());
  node.SetFiltered(true);
  return true;
}

void AddMyFilter(TClientDS& node, const std::string& name, const std::string& text) {
  {
    // Evaluates the type against this node's fields, so a wrong expression is refused before the
    // name is looked at and before anything is stored.
    TClientDSExpression e(&node);
    e.SetText(text);
    if (e.GetResultType() != evtLogical) throw Exception("过滤器表达式结果必须为逻辑型");
  }
  if (name.empty()) throw Exception("请给出过滤器名字");
  node.GetViewInfo().AddLocalFilter(name, JoinLines(text));
}

// ============================================================================ selected rows

std::string KeyFieldsOf(TDataSet& ds) {
  // Fields flagged pfInKey come first, in field order; only when there are none does the primary
  // index of a client dataset serve. An empty result means no key is known, and a selection filter
  // built on it accepts no record.
  std::string names;
  for (int i = 0; i < ds.FieldCount(); ++i) {
    TField* f = ds.Fields()[i];
    if (f->ProviderFlags() & pfInKey) names += (names.empty() ? "" : ";") + f->FieldName();
  }
  if (!names.empty()) return names;
  if (auto* cds = dynamic_cast<TKXCustomClientDataSet*>(&ds)) {
    TIndexDefs& defs = cds->IndexDefs();
    for (int i = 0; i < defs.Count(); ++i)
      if (defs[i].Options & ixPrimary) return defs[i].Fields;
  }
  return {};
}

namespace {

// The lambda stays in the dataset after this call returns, so it holds its own copies of the key
// list and the test.
void InstallSelectionFilter(TDataSet& ds, const std::string& keys, const std::function<bool(const Variant&)>& isSelected) {
  ds.SetOnFilterRecordProp([keys, isSelected](TDataSet& d, bool& accept) {
    accept = !keys.empty() && isSelected && isSelected(d.FieldValues(keys));
  });
  ds.SetFilteredProp(true);
}

// Pairs DisableControls with EnableControls even when an exception passes through, so the controls
// are not left frozen.
struct ControlsOff {
  explicit ControlsOff(TDataSet& d) : ds(d) { ds.DisableControls(); }
  ~ControlsOff() { ds.EnableControls(); }
  TDataSet& ds;
};

}  // namespace

// Switching on saves the node's filter and puts a record filter in its place; switching off
// restores both text and state. Asking for the current value, or having no dataset, changes
// nothing. On is set last, after the filter work has succeeded.
void SetShowSelectedOnly(TClientDS& node, bool value, std::function<bool(const Variant&)> isSelected) {
  TShowSelected& state = node.ShowSelected();
  if (value == state.On) return;
  TDataSet* ds = node.GetDataSet();
  if (!ds) return;
  state.KeyFields = KeyFieldsOf(*ds);
  ControlsOff off(*ds);
  if (value) {
    state.SavedFilter = node.GetFilter();
    state.SavedFiltered = node.Filtered();
    state.IsSelected = std::move(isSelected);
    if (node.Filtered()) node.SetFiltered(false);
    InstallSelectionFilter(*ds, state.KeyFields, state.IsSelected);
  } else {
    // The record filter goes before the node's own filter returns, otherwise the selection test
    // would still narrow the restored result.
    ds->SetFilteredProp(false);
    ds->SetOnFilterRecordProp(nullptr);
    state.IsSelected = nullptr;
    node.SetFilter(state.SavedFilter);
    node.SetFiltered(state.SavedFiltered);
  }
  state.On = value;
}

void CancelFilterShowingSelected(TClientDS& node) {
  TShowSelected& state = node.ShowSelected();
  TDataSet* ds = node.GetDataSet();
  if (!ds || !state.On) return;
  ControlsOff off(*ds);
  // A filter set meanwhile replaced the selection's record filter: put it back.
  node.SetFiltered(false);
  // Leaving the mode later then brings back the saved filter text but not switched on, so the
  // cancelled filter does not reappear.
  state.SavedFiltered = false;
  ds->SetFilteredProp(false);
  InstallSelectionFilter(*ds, state.KeyFields, state.IsSelected);
}

// ============================================================================ carry-over

namespace {

bool CanCarry(TFieldType t) {
  // The range test relies on the order of the TFieldType values; types outside it have to be named
  // one by one.
  return (t >= ftString && t <= ftDateTime) || t == ftFixedChar || t == ftWideString || t == ftLargeint ||
         t == ftTimeStamp || t == ftFMTBcd;
}

const char* const kSupervisorOnly = "超级用户使用的功能，一般用户不能使用";

}  // namespace

// Calculated and lookup fields are left out, as are types such as memos and blobs. Step travels as
// text, to be edited and read back by ApplyCarryRows.
std::vector<TCarryRow> CarryRowsOf(TDataSet& ds, const TRecordCarryInfo& info) {
  std::vector<TCarryRow> rows;
  for (int i = 0; i < ds.FieldCount(); ++i) {
    TField* f = ds.Fields()[i];
    if (f->FieldKind() != fk::fkData || !CanCarry(f->DataType())) continue;
    TCarryRow r;
    r.FieldName = f->FieldName();
    r.DisplayName = f->DisplayName();
    r.Carried = info.IsCarried(r.FieldName);
    r.Increment = info.IsIncrement(r.FieldName);
    r.Step = std::to_string(info.GetStep(r.FieldName));
    rows.push_back(std::move(r));
  }
  return rows;
}

void ApplyCarryRows(TRecordCarryInfo& info, const std::vector<TCarryRow>& rows) {
  // Every step is read first, so a bad one changes nothing.
  std::vector<int> steps;
  for (const TCarryRow& r : rows) {
    const std::string text = r.Step.empty() ? "0" : r.Step;
    int step = 0;
    for (char ch : text) {
      // The bound is tested before multiplying: at most 99999999 * 10 + 9 = 999999999, which fits
      // an int. A sign or blank is refused too, while an empty step counts as 0.
      if (!std::isdigit(static_cast<unsigned char>(ch)) || step > 99999999)
        throw Exception("字段 " + r.DisplayName + " 的增量 " + r.Step + " 不是有效的整数");
      step = step * 10 + (ch - '0');
    }
    steps.push_back(step);
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    info.SetCarried(rows[i].FieldName, rows[i].Carried);
    info.SetIncrement(rows[i].FieldName, rows[i].Increment);
    info.SetStep(rows[i].FieldName, steps[i]);
  }
}

void SaveCarryForAll(TBaseSupplyer& supplier, TDataSet& ds, const std::string& tableName) {
  // Stands before any reading, so a refused user causes no access to the table's description.
  if (supplier.LoggedIn() && !supplier.IsSupervisor()) throw Exception(kSupervisorOnly);
  std::unique_ptr<TDataSet> row = supplier.OpenSystemData(rqTableByName, tableName, "");
  if (!row || row->IsEmpty()) return;
  TMemoryStream stream;
  supplier.SaveCarryInfo(ds, stream);
  auto* blob = dynamic_cast<TBlobField*>(row->FindField("CarryInfo"));
  // Raised before Edit, so the row is not left in edit state.
  if (!blob) throw Exception("数据表 " + tableName + " 的描述中没有数据携带信息");
  row->Edit();
  try {
    blob->SetAsBytes(stream.Bytes());
    row->Post();
  } catch (...) {
    // A catch block, not a guard: cancelling runs the dataset's events and may fail.
    row->Cancel();
    // The caller still gets the original error, after the pending edit has been dropped.
    throw;
  }
}

// ============================================================================ indexes

std::string IndexNameInput(const std::string& text) {
  // Drops bytes from 128 up and upper-cases the rest, so "by_name1" becomes "BY_NAME1". Other
  // characters pass; MakeIndexInfo checks the name as a whole.
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 128) continue;
    out += static_cast<char>(std::toupper(c));
  }
  return out;
}

// Fields A and B with the typed name " BYAB " give the index BYAB over "A;B".
TKXIndexInfo MakeIndexInfo(const std::vector<std::string>& fields, const std::string& typedName, bool unique,
                           bool descending) {
  std::string trimmed = typedName;
  while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
  while (!trimmed.empty() && trimmed.front() == ' ') trimmed.erase(trimmed.begin());
  if (fields.size() > 1 && trimmed.empty()) throw Exception("请输入索引名称");
  if (fields.empty()) throw Exception("请选择索引字段");
  std::string list;
  for (const std::string& f : fields) list += (list.empty() ? "" : ";") + f;
  // A list cut short would name a field that does not exist.
  if (list.size() > 255) throw Exception("索引字段太多，字段名称总长度不能超过255个字符");
  // A single field lends the index its own name and the typed one is ignored; only an index over
  // several fields needs a typed name.
  std::string name = fields.size() == 1 ? fields.front() : trimmed;
  // Cut before the validity check, so what is checked is exactly the name that will be stored.
  if (name.size() > 20) name.resize(20);
  if (name.empty()) throw Exception("请输入索引的名称");
  if (!IsValidIndexName(name)) throw Exception("请输入正确的索引名称");
  TKXIndexInfo info;
  info.IndexName = name;
  info.IndexFields = list;
  info.Options = static_cast<std::uint8_t>((unique ? kIxUnique : 0) | (descending ? kIxDescending : 0));
  info.OrigIndex = -1;
  return info;
}

// ============================================================================ check-box columns

std::vector<int> ParseChecksCol(const std::string& text) {
  std::vector<int> cols;
  std::string number;
  auto flush = [&] {
    // Nine or more digits are dropped, which keeps stoi within range; an empty number comes from
    // adjacent separators. "1, 3" gives 1 and 3.
    if (!number.empty() && number.size() < 9) cols.push_back(std::stoi(number));
    number.clear();
  };
  for (char ch : text) {
    if (std::isdigit(static_cast<unsigned char>(ch))) number += ch;
    else if (ch == ' ' || ch == ',' || ch == '\r' || ch == '\n' || ch == '\t') flush();
  }
  // The last number has no separator after it and would be lost without this call.
  flush();
  return cols;
}

}  // namespace cdsgrid
