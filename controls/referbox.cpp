/*
 * Drives a combo box that edits one field of a reference made of several fields. Rebuild looks the
 * reference up in the dictionary, lets ComputeReferPrefixes work out the data field's position and
 * fills the list; DisplayIndex refills when needed and finds the current value; WriteBack stores a
 * choice and hands the later fields to CompleteReference. The list texts and their values are two
 * vectors kept in step, so one index serves both. The master values of the last fill are
 * remembered, and that comparison decides whether the list is stale.
 */
#include "controls/referbox.h"

#include <algorithm>
#include <unordered_set>

#include "base/format.h"
#include "base/textcodec.h"
#include "data/dictionary.h"
#include "data/dicttypes.h"
#include "data/supplier.h"
#include "data/exprbind.h"
#include "db/dataset.h"

// With referring fields A;B;C, data field B and index fields X;Y;Z, DataPos is 1, LocalPrefix
// "A;B", ReferPrefix "X;Y" and TargetField "Y". Fields are paired by position alone, so both lists
// must name them in the same order.
TReferPrefixes ComputeReferPrefixes(const std::string& referFieldNames, const std::string& dataField,
                                    const std::string& indexFields) {
  TReferPrefixes p;
  p.Referring = SplitFieldNames(referFieldNames);
  for (std::size_t i = 0; i < p.Referring.size(); ++i)
    if (SameText(p.Referring[i], dataField)) {
      p.DataPos = static_cast<int>(i);
      break;
    }
  // The prefixes stay empty here, so callers test DataPos before they use them.
  if (p.DataPos < 0) return p;
  for (int i = 0; i < p.DataPos; ++i) p.LocalPrefix += p.Referring[static_cast<std::size_t>(i)] + ";";
  p.LocalPrefix += p.Referring[static_cast<std::size_t>(p.DataPos)];
  const std::vector<std::string> index = SplitFieldNames(indexFields);
  // An index with fewer fields than DataPos + 1 leaves TargetField empty and ReferPrefix ending in
  // ';', and CompleteReference then skips its prefix search.
  for (int i = 0; i < p.DataPos && i < static_cast<int>(index.size()); ++i)
    p.ReferPrefix += index[static_cast<std::size_t>(i)] + ";";
  if (p.DataPos < static_cast<int>(index.size())) p.TargetField = index[static_cast<std::size_t>(p.DataPos)];
  p.ReferPrefix += p.TargetField;
  return p;
}

namespace {

bool SameValue(const Variant& a, const Variant& b) {
  // Empty and null count as the same value here, and neither reaches VarEquals.
  if (a.IsEmptyOrNull() || b.IsEmptyOrNull()) return a.IsEmptyOrNull() && b.IsEmptyOrNull();
  try {
    return VarEquals(a, b);
  } catch (const std::exception&) {
    return false;  // values that cannot be compared are not the same
  }
}

}  // namespace

bool SameMasterValues(const Variant& a, const Variant& b) {
  // Unlike SameValue, this keeps empty apart from null: empty means that no list was filled yet,
  // null can be a real master value.
  if (a.IsEmpty() || b.IsEmpty()) return a.IsEmpty() && b.IsEmpty();
  if (a.IsArray() != b.IsArray()) return false;
  if (!a.IsArray()) return SameValue(a, b);
  const auto& ea = a.Elements();
  const auto& eb = b.Elements();
  if (ea.size() != eb.size()) return false;
  for (std::size_t i = 0; i < ea.size(); ++i)
    if (!SameValue(ea[i], eb[i])) return false;
  return true;
}

void FillReferList(TDataSet& dataSet, bool blank, std::vector<std::string>& items, bool skipRepeats,
                   const std::string& valueField, const std::string& meanExpr, std::vector<Variant>& values,
                   bool sorted) {
  TDataSetExpr expr;
  expr.DataSet = &dataSet;
  expr.SetText(meanExpr);
  TField* field = dataSet.FindField(valueField);
  if (!field) throw EDatabaseError(kReferFieldMissing);
  // Cleared after the field check, so a wrong valueField leaves the caller's lists as they were.
  items.clear();
  values.clear();
  std::unordered_set<std::string> seen;
  if (blank) {
    items.emplace_back();
    values.emplace_back();
    // This is the key of a null value, so with skipRepeats a null row does not add a second blank
    // item. Other values are keyed with a different first byte, which keeps an empty string apart
    // from null.
    seen.insert("\x01");
  }
  dataSet.DisableControls();
  try {
    for (; !dataSet.Eof(); dataSet.Next()) {
      const Variant value = field->AsVariant();
      if (skipRepeats) {
        // Values of one field: the same text of the same kind is the same value.
        std::string key = value.IsEmptyOrNull() ? std::string("\x01") : "\x02" + value.AsString();
        // The first row of a value supplies its text; the expression is not evaluated for the
        // repeats.
        if (!seen.insert(std::move(key)).second) continue;
      }
      std::string text = expr.CalcText(true);
      std::size_t at = items.size();
      if (sorted)
        at = static_cast<std::size_t>(
            std::upper_bound(items.begin(), items.end(), text,
                             [](const std::string& a, const std::string& b) { return gbk::Compare(a, b) < 0; }) -
            items.begin());
      items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), std::move(text));
      values.insert(values.begin() + static_cast<std::ptrdiff_t>(at), value);
    }
  } catch (...) {
    // A catch block, not a guard: enabling the controls again refreshes them and may fail.
    dataSet.EnableControls();
    throw;
  }
  dataSet.EnableControls();
}

void CompleteReference(TDataSet& edited, TDataSet& referenced, const TReferPrefixes& p, const std::string& referFields) {
  if (p.DataPos < 0) return;
  std::string referring;
  for (std::size_t i = 0; i < p.Referring.size(); ++i) referring += (i ? ";" : "") + p.Referring[i];
  // The full combination is tried first, so later fields that already fit the new value are kept.
  if (referenced.Locate(referFields, edited.FieldValues(referring), 0)) return;
  std::vector<TField*> later;
  for (std::size_t i = static_cast<std::size_t>(p.DataPos) + 1; i < p.Referring.size(); ++i)
    later.push_back(edited.FieldByName(p.Referring[i]));
  if (!p.TargetField.empty() && referenced.Locate(p.ReferPrefix, edited.FieldValues(p.LocalPrefix), 0)) {
    std::string rest = referFields;
    // With referFields "X;Y;Z" and ReferPrefix "X;Y" the rest is ";Z", then "Z", which pairs with
    // the first field after the data field.
    if (rest.starts_with(p.ReferPrefix)) {
      rest = rest.substr(p.ReferPrefix.size());
      if (rest.starts_with(";")) rest = rest.substr(1);
    }
    const std::vector<std::string> names = SplitFieldNames(rest);
    for (std::size_t i = 0; i < names.size() && i < later.size(); ++i)
      later[i]->SetAsVariant(referenced.FieldByName(names[i])->AsVariant());
    return;
  }
  edited.FieldByName(p.Referring[static_cast<std::size_t>(p.DataPos)])->Clear();
  for (TField* f : later) f->Clear();
}

// ---- TReferBoxModel ----

TReferBoxModel::TReferBoxModel() = default;
TReferBoxModel::~TReferBoxModel() {
  // Closed while ownSource_ still exists, since the table may be linked to it as a detail.
  if (referenced_) referenced_->Close();
  referenced_.reset();
}

void TReferBoxModel::Rebuild(TField* field) {
  built_ = false;
  field_ = field;
  items_.clear();
  values_.clear();
  // An empty master differs from whatever Refill computes, so the next Refill fills the list.
  master_ = Variant();
  if (referenced_) referenced_->Close();
  referenced_.reset();
  if (!field || ReferFieldNames.empty() || ReferMeanExprStr.empty()) return;
  TKXDataSetInfo& info = DataSetInfoList().InfoOfField(field->FieldName());
  TKXReferInfo refer;
  info.GetReferInfos().GetReferInfoByFields(ReferFieldNames, refer);
  referTable_ = refer.ReferTable;
  referFields_ = refer.ReferFields;
  referIndex_ = refer.ReferIndex;
  TKXDataSetInfo& referInfo = DataSetInfoList().InfoByName(referTable_);
  if (!referIndex_.empty()) {
    TKXIndexInfo index;
    referInfo.GetIndexInfos().GetIndexInfoByName(referIndex_, index);
    indexFields_ = index.IndexFields;
  } else {
    indexFields_ = referInfo.GetFieldInfos().KeyFields();
  }
  prefixes_ = ComputeReferPrefixes(ReferFieldNames, StripFieldSuffix(field->FieldName()), indexFields_);
  // Set before Refill, which does nothing on a model that is not built.
  built_ = true;
  if (prefixes_.DataPos >= 0) Refill();
}

void TReferBoxModel::OpenReferenced() {
  if (referenced_) return;
  TKXDataSetInfo& info = DataSetInfoList().InfoByName(referTable_);
  referenced_ = info.OpenDataSetByIndex(referIndex_);
  info.Supplier().SetFetchOnDemand(*referenced_, true);
  referenced_->Open();
  // The first referring field has no fields before it, so its table stays unlinked and shows all
  // its rows.
  if (prefixes_.DataPos <= 0 || !field_ || !field_->DataSet()) return;
  // The master fields are the referring fields before the data field; the referenced
  // table's leading index fields follow their values.
  std::string masterFields;
  for (int i = 0; i < prefixes_.DataPos; ++i) masterFields += (i ? ";" : "") + prefixes_.Referring[static_cast<std::size_t>(i)];
  TDataSource* source = MasterSource;
  if (!source) {
    if (!ownSource_) ownSource_ = std::make_unique<TDataSource>();
    ownSource_->SetDataSet(field_->DataSet());
    source = ownSource_.get();
  }
  info.Supplier().SetMasterSource(*referenced_, source, masterFields);
}

TDataSet& TReferBoxModel::Referenced() {
  OpenReferenced();
  return *referenced_;
}

bool TReferBoxModel::Refill() {
  if (!built_ || !field_ || prefixes_.DataPos < 0) return false;
  TDataSet* edited = field_->DataSet();
  if (!edited) return false;
  OpenReferenced();
  // Null stands for "no master fields". It differs from the empty start value, so the list is
  // filled once and then kept until the next Rebuild.
  Variant master = Variant::Null();
  if (prefixes_.DataPos > 0) {
    std::string local;
    for (int i = 0; i < prefixes_.DataPos; ++i) local += (i ? ";" : "") + prefixes_.Referring[static_cast<std::size_t>(i)];
    master = edited->FieldValues(local);
  }
  if (SameMasterValues(master, master_)) return false;
  items_.clear();
  values_.clear();
  master_ = master;
  // FillReferList reads from the current row on, so the table has to be rewound first.
  referenced_->First();
  FillReferList(*referenced_, true, items_, true, prefixes_.TargetField, ReferMeanExprStr, values_, Sorted);
  return true;
}

int TReferBoxModel::DisplayIndex() {
  if (!built_ || !field_) return -1;
  Refill();
  const Variant v = field_->AsVariant();
  // An empty field gives -1, not the index of the blank item.
  if (v.IsEmptyOrNull() || field_->AsString().empty()) return -1;
  for (std::size_t i = 0; i < values_.size(); ++i)
    if (SameValue(values_[i], v)) return static_cast<int>(i);
  return -1;
}

void TReferBoxModel::WriteBack(int selected) {
  if (!field_) return;
  Variant value;
  // An index outside the list leaves value empty, which clears the field just as the blank item
  // does.
  if (selected >= 0 && selected < static_cast<int>(values_.size())) value = values_[static_cast<std::size_t>(selected)];
  if (!value.IsEmptyOrNull() && !value.AsString().empty())
    field_->SetText(value.AsString());
  else
    field_->Clear();
  if (!built_ || prefixes_.DataPos < 0) return;
  OpenReferenced();
  CompleteReference(*field_->DataSet(), *referenced_, prefixes_, referFields_);
}
