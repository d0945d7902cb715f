/*
 * Completes rows of the form's working copies while they are being posted. Attach visits the root
 * and its direct details, turns the carry settings of each table into rules and puts a BeforePost
 * hook on the copy. The hook hands these rules to FillCarriedFields, which scans the copy's rows
 * and writes into the empty fields of the row under way. The rules live in hooked_ and the hooks
 * only point to them, so the two must be dropped together, which Detach does.
 */
#include "app/formcarry.h"

#include <algorithm>

#include "base/format.h"
#include "data/carryinfo.h"
#include "data/dbtree.h"
#include "data/dictionary.h"
#include "data/personrecords.h"
#include "data/supplier.h"
#include "db/clientdataset.h"
#include "db/dataset.h"
#include "db/dsengine.h"
#include "db/field.h"
#include "report/form/datastorer.h"

namespace {

// Text of blanks alone counts as empty, but a blob does so only when it is null.
bool IsEmpty(const TField& f) { return f.IsNull() || (!f.IsBlob() && Trim(f.AsString()).empty()); }

bool IsBlankRow(const TDataSet& ds) {
  const TField* flag = ds.FindField(kBlankFlagField);
  return flag && !flag->IsNull() && flag->AsInteger() == kBlankRowFlag;
}

// The value of a field's minimum text in the field's type.
Variant MinimumOf(const TField& field, const std::string& text) {
  // An empty Variant means no first value: for empty text, for a type not listed, and for text
  // that does not convert. The number functions take the leading number, so "1.5" gives 1 for an
  // integer field.
  if (text.empty()) return Variant();
  try {
    switch (field.DataType()) {
      case ftSmallint:
      case ftInteger:
      case ftWord:
      case ftLargeint:
      case ftAutoInc: return Variant(static_cast<std::int64_t>(std::stoll(text)));
      case ftFloat:
      case ftCurrency:
      case ftBCD: return Variant(std::stod(text));
      case ftString:
      case ftFixedChar:
      case ftWideString: return Variant(text);
      default: return Variant();
    }
  } catch (const std::exception&) {
    return Variant();
  }
}

bool IsNumber(const TField& f) {
  switch (f.DataType()) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftLargeint:
    case ftAutoInc:
    case ftFloat:
    case ftCurrency:
    case ftBCD: return true;
    default: return false;
  }
}

}  // namespace

void FillCarriedFields(TKXCustomClientDataSet& copy, const std::vector<TCarryRule>& rules,
                       const std::function<Variant(const std::string& field)>& storedLargest) {
  if (IsBlankRow(copy)) return;
  // The position k in this list is also the position in largest and last below.
  std::vector<std::pair<TField*, const TCarryRule*>> empty;
  for (const TCarryRule& r : rules)
    if (TField* f = copy.FindField(r.FieldName); f && IsEmpty(*f)) empty.emplace_back(f, &r);
  if (empty.empty()) return;
  // The other rows, read straight from the engine's rows: the copy is in the middle of
  // its post and does not move.
  std::vector<Variant> largest(empty.size()), last(empty.size());
  const dsengine::Table* table = copy.Table();
  std::vector<int> ids;
  copy.VisibleRows(ids);
  const TField* flag = copy.FindField(kBlankFlagField);
  // FieldNo counts from 1 and the table's columns from 0; a field outside the table's columns
  // reads as empty. It must not be called before the loop has checked table for null.
  auto valueOf = [&](const dsengine::Row& row, const TField& f) {
    if (f.FieldNo() < 1 || f.FieldNo() > table->FieldCount()) return Variant();
    return table->GetValue(row, f.FieldNo() - 1);
  };
  for (int id : ids) {
    if (!table) break;
    const dsengine::Row& row = table->RowAt(id);
    if (flag) {
      const Variant v = valueOf(row, *flag);
      if (!v.IsEmptyOrNull() && v.AsInt64() == kBlankRowFlag) continue;
    }
    for (std::size_t k = 0; k < empty.size(); ++k) {
      const Variant v = valueOf(row, *empty[k].first);
      if (v.IsEmptyOrNull() || (v.Type() == VarType::String && Trim(v.AsString()).empty())) continue;
      // Overwritten on each hit, so the value of the last visible row that has one remains.
      last[k] = v;
      if (LargerValue(v, largest[k])) largest[k] = v;
    }
  }
  for (std::size_t k = 0; k < empty.size(); ++k) {
    TField& f = *empty[k].first;
    const TCarryRule& r = *empty[k].second;
    Variant value;
    // Only counted-up fields ask for the stored value. With 3 the largest in the copy, 7 the
    // largest stored and a step of 1, the new row counts up from 7 and gets 8.
    if (r.CountUp && storedLargest) {
      const Variant stored = storedLargest(r.FieldName);
      if (!stored.IsEmptyOrNull() && LargerValue(stored, largest[k])) largest[k] = stored;
    }
    // A counted-up field tries in turn the largest value, the minimum, then the step. A text field
    // with neither of the first two stays empty.
    if (!r.CountUp)
      value = last[k];
    else if (!largest[k].IsEmptyOrNull())
      value = CountUpValue(largest[k], r.Step);
    else if (!r.First.IsEmptyOrNull())
      value = r.First;
    else if (IsNumber(f))
      value = Variant(static_cast<std::int64_t>(r.Step));
    if (value.IsEmptyOrNull()) continue;
    // The read-only flag is lifted just for this write, so that a field closed to editing is
    // filled too.
    const bool ro = f.ReadOnly();
    f.SetReadOnly(false);
    f.SetValue(value);
    f.SetReadOnly(ro);
  }
}

TFormCarryOver::~TFormCarryOver() { Detach(); }

void TFormCarryOver::Attach(TClientDS* root, TKXDataSetInfoList& dictionary, TBaseSupplyer& supplier) {
  // A second Attach replaces the first, and a null root leaves nothing hooked.
  Detach();
  if (!root) return;
  std::vector<TClientDS*> nodes{root};
  for (int i = 0; i < root->GetChildCount(); ++i) nodes.push_back(root->GetChild(i));
  for (TClientDS* node : nodes) {
    auto* copy = dynamic_cast<TKXCustomClientDataSet*>(node->StoreDataSet());
    TDataSet* table = node->DataSet();
    if (!copy || !table) continue;
    const TRecordCarryInfo* carry = nullptr;
    try {
      carry = supplier.GetCarryInfo(*table);
    } catch (const std::exception&) {
      carry = nullptr;
    }
    if (!carry) continue;
    const std::vector<std::string>& links = node->DetailFieldList();
    auto hooked = std::make_unique<THooked>();
    hooked->copy = copy;
    for (const TFieldCarryInfo& e : carry->Items()) {
      if (e.Carry == 0) continue;
      // A link field gets its value from the master, so carrying one over could tie the row to the
      // wrong record.
      if (std::any_of(links.begin(), links.end(), [&](const std::string& l) { return SameText(l, e.FieldName); }))
        continue;
      const TField* field = copy->FindField(e.FieldName);
      if (!field) continue;
      TCarryRule rule;
      rule.FieldName = e.FieldName;
      rule.CountUp = e.Increment != 0;
      // A step of 0 would give every new row the same number again.
      rule.Step = e.Step == 0 ? 1 : e.Step;
      // The try covers one field, so a failure here costs this rule its first value but keeps the
      // rule.
      try {
        const TKXFieldInfos& infos = dictionary.InfoByName(node->DataSetName()).GetFieldInfos();
        const int i = infos.IndexOfName(e.FieldName);
        if (i >= 0) rule.First = MinimumOf(*field, infos.FieldInfo(i).MinValue);
      } catch (const std::exception&) {
        // no description: no first value
      }
      hooked->rules.push_back(std::move(rule));
    }
    if (hooked->rules.empty()) continue;
    hooked->node = node;
    // The entry moves into hooked_ below, but only its unique_ptr does: the object keeps its
    // address, and h stays valid when the vector grows.
    THooked* h = hooked.get();
    copy->BeforePost = [h, &supplier](TDataSet& ds) {
      auto* cds = dynamic_cast<TKXCustomClientDataSet*>(&ds);
      if (!cds) return;
      FillCarriedFields(*cds, h->rules, [&](const std::string& field) { return LargestStoredValue(*h->node, supplier, field); });
    };
    hooked_.push_back(std::move(hooked));
  }
}

void TFormCarryOver::Detach() {
  // The copies are not owned here, so they must still exist at this point; the main window
  // detaches before it destroys its form.
  for (auto& h : hooked_) h->copy->BeforePost = nullptr;
  hooked_.clear();
}
