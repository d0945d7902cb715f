// Node filters: the dataset's own filter text when the expression translates into it,
// otherwise a record callback over a private copy of the node's subtree; and the SQL
// pieces of a node for SQL-server suppliers.

#include <string>
#include <vector>

#include "base/scopeguard.h"
#include "data/dbtree.h"
#include "data/dbtreeexpr.h"
#include "data/dictionary.h"
#include "data/dictrights.h"
#include "data/supplier.h"
#include "db/field.h"
#include "db/filter.h"
#include "expr/exprsqlreg.h"

// ============================================================================ filter state

void TClientDS::SetFilter(const std::string& text) {
  if (text == filter_) return;
  filter_ = text;
  sqlFilter_.clear();
  if (!text.empty() && !isQuery_ && Supplier().IsSQLServer()) {
    const bool was = filtered_;
    filtered_ = false;
    try {
      TExprToSQLReg reg;
      if (BuildSQLReg(reg, false)) {
        TClientDSExpression e(this);
        e.UseDictionary = true;
        e.SetText(text);
        std::string sql;
        if (e.GetSQL(sql, &reg)) sqlFilter_ = sql;
      }
    } catch (...) {
      sqlFilter_.clear();
    }
    filtered_ = was;
  }
  if (filtered_) ApplyFilter(true);
}

void TClientDS::SetFiltered(bool value) {
  if (value == filtered_) return;
  filtered_ = value;
  ApplyFilter(true);
}

void TClientDS::ApplyFilter(bool useSQL) {
  if (!dataSet_) return;
  TDataSet& ds = *dataSet_;
  // The rights guard's browse filter stays whatever the node's filter: the node's own
  // record filter goes beside it, and without one the browse filter is alone in force.
  const bool browse = BrowseFilterOf(ds) != nullptr;
  ds.SetFilteredProp(false);
  SetRecordFilterBesideBrowse(ds, nullptr);
  ds.SetFilter("");
  ds.SetFilteredProp(browse);
  if (filtered_ && active_ && !filter_.empty()) {
    Supplier().SetFilterCondition(ds, useSQL && !sqlFilter_.empty() ? sqlFilter_ : std::string());
    ds.Refresh();
    std::string text;
    {
      // A filter that fails leaves the node unfiltered, saying so.
      TScopeFail unfiltered([this] {
        filtered_ = false;
        filterExpr_.reset();
        FreeViewTree();
      });
      GetClientFilterText(text);
    }
    if (!text.empty()) {
      try {
        ds.SetFilter(text);
        ds.SetFilteredProp(true);
        return;
      } catch (...) {
        // A text the dataset does not take is run by the callback instead.
        ds.SetFilteredProp(false);
        ds.SetFilter("");
        ds.SetFilteredProp(browse);
        TScopeFail unfiltered([this] {
          filtered_ = false;
          filterExpr_.reset();
          FreeViewTree();
        });
        BuildViewTree();
        if (!filterExpr_) {
          filterExpr_ = std::make_unique<TClientDSExpression>(viewTree_);
          filterExpr_->ResultTypes = ExprTypeBit(evtLogical);
        }
        filterExpr_->SetText(filter_);
      }
    }
    if (!sqlFilter_.empty()) {
      ds.SetFilter("1=1");
    } else {
      SetRecordFilterBesideBrowse(ds, [this](TDataSet&, bool& accept) { FilterRecord(accept); });
    }
    ds.SetFilteredProp(true);
    return;
  }
  if (!sqlFilter_.empty()) {
    Supplier().SetFilterCondition(ds, "");
    if (ds.Active()) ds.Refresh();
  }
  filterExpr_.reset();
  FreeViewTree();
}

void TClientDS::GetClientFilterText(std::string& text) {
  text.clear();
  {
    TClientDSExpression e(this);
    e.ResultTypes = ExprTypeBit(evtLogical);
    e.SetText(filter_);
    text = e.GetFilterText();
  }
  if (!text.empty()) return;
  BuildViewTree();
  TScopeFail dropTree([this] {
    filterExpr_.reset();
    FreeViewTree();
  });
  if (!filterExpr_) {
    filterExpr_ = std::make_unique<TClientDSExpression>(viewTree_);
    filterExpr_->ResultTypes = ExprTypeBit(evtLogical);
  }
  filterExpr_->SetText(filter_);
}

void TClientDS::FilterRecord(bool& accept) {
  accept = false;
  if (!filterExpr_ || !viewTree_) return;
  try {
    // The copies of the details follow the record being tested.
    TDataSource* src = viewTree_->DataSource();
    src->SetEnabled(false);
    src->SetEnabled(true);
    TExprValueNode v;
    filterExpr_->Calculate(v);
    accept = v.ValueType == evtLogical && v.Logical;
  } catch (...) {
    accept = false;
  }
}

// ---- the view tree

std::unique_ptr<TClientDS> TClientDS::CopyForView(TClientDS* owner) const {
  std::unique_ptr<TClientDS> c = Create();
  c->owner_ = owner;
  c->node_ = node_;
  c->rootDB_ = rootDB_;
  c->linked_ = linked_;
  c->isQuery_ = isQuery_;
  c->ComputeFieldLists(effectiveIndexFields_);
  c->effectiveIndexFields_ = effectiveIndexFields_;
  TKXDataSetInfo& info = Dictionary().InfoByName(node_.DataSetName);
  c->SetDataSet(info.OpenDataSet(node_.IndexFields));
  if (!node_.BDEFilter.empty()) Supplier().SetBaseCondition(*c->dataSet_, node_.BDEFilter);
  for (TClientDS* child : children_) {
    std::unique_ptr<TClientDS> cc = child->CopyForView(c.get());
    TClientDS* raw = cc.get();
    c->owned_.push_back(std::move(cc));
    c->AddChild(raw);
  }
  return c;
}

void TClientDS::BuildViewTree() {
  if (viewTree_) return;
  TClientDS* vt = Create(*this);
  viewTree_ = vt;
  TScopeFail dropTree([this] { FreeViewTree(); });
  vt->node_ = node_;
  vt->rootDB_ = rootDB_;
  vt->isQuery_ = isQuery_;
  vt->ComputeFieldLists(effectiveIndexFields_);
  vt->effectiveIndexFields_ = effectiveIndexFields_;
  vt->SetSharedDataSet(dataSet_);
  vt->SetStoreDataSet(StoreDataSet());
  for (TClientDS* child : children_) {
    std::unique_ptr<TClientDS> cc = child->CopyForView(vt);
    TClientDS* raw = cc.get();
    vt->owned_.push_back(std::move(cc));
    vt->AddChild(raw);
  }
  // Root copies point at the view tree's root.
  std::vector<TClientDS*> pending(vt->children_);
  while (!pending.empty()) {
    TClientDS* n = pending.back();
    pending.pop_back();
    n->root_ = vt;
    pending.insert(pending.end(), n->children_.begin(), n->children_.end());
  }
  vt->active_ = dataSet_ && dataSet_->Active();
  for (TClientDS* c : vt->children_) c->SetActive(true);
}

void TClientDS::FreeViewTree() {
  if (!viewTree_) return;
  TClientDS* vt = viewTree_;
  viewTree_ = nullptr;
  // The shared dataset is given up first: it is this node's.
  vt->active_ = false;
  vt->SetSharedDataSet(nullptr);
  FreeOwned(vt);
}

// ============================================================================ SQL pieces

namespace {

std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == ';') {
      out.push_back(Trim(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!Trim(cur).empty()) out.push_back(Trim(cur));
  return out;
}

int DictFieldSize(TClientDS* node, const std::string& field) {
  try {
    TKXFieldInfos& f = node->Dictionary().InfoByName(node->DataSetName()).GetFieldInfos();
    const int i = f.IndexOfName(field);
    return i >= 0 ? f.FieldInfo(i).FieldSize : 0;
  } catch (...) {
    return 0;
  }
}

const TKXFieldInfo* DictField(TClientDS* node, const std::string& field) {
  try {
    TKXFieldInfos& f = node->Dictionary().InfoByName(node->DataSetName()).GetFieldInfos();
    const int i = f.IndexOfName(field);
    return i >= 0 ? &f.FieldInfo(i) : nullptr;
  } catch (...) {
    return nullptr;
  }
}

bool IsStringType(std::uint8_t t) { return FieldTypeToExprType(t) == evtString; }

// Whether the last master field is a shorter string than the detail field (a prefix link).
bool PrefixLink(TClientDS* node, const std::string& m, const std::string& d, int& masterSize) {
  TClientDS* parent = node->Parent();
  const TKXFieldInfo* mi = parent ? DictField(parent, m) : nullptr;
  if (!mi || !IsStringType(mi->FieldType)) return false;
  masterSize = mi->FieldSize;
  return mi->FieldSize < DictFieldSize(node, d);
}

std::string JoinCondition(TClientDS* node, TExprToSQLReg& reg) {
  const std::vector<std::string> m = Split(node->MasterFields());
  const std::vector<std::string> d = Split(node->EffectiveIndexFields());
  const std::string c = reg.GetAlias(), p = reg.Parent() ? reg.Parent()->GetAlias() : std::string();
  std::string out;
  for (std::size_t i = 0; i < m.size() && i < d.size(); ++i) {
    if (!out.empty()) out += " AND ";
    int size = 0;
    if (i + 1 == m.size() && PrefixLink(node, m[i], d[i], size))
      out += "( FL_" + c + " = " + p + "." + m[i] + " )";
    else
      out += "(J_" + c + "." + d[i] + "=" + p + "." + m[i] + ")";
  }
  return out;
}

std::string KeySelect(TClientDS* node, TExprToSQLReg& reg, bool withAlias, int kind) {
  const std::vector<std::string> m = Split(node->MasterFields());
  const std::vector<std::string> d = Split(node->EffectiveIndexFields());
  const std::string c = reg.GetAlias();
  std::string out;
  for (std::size_t i = 0; i < m.size() && i < d.size(); ++i) {
    if (!out.empty()) out += ",\r\n";
    int size = 0;
    if (i + 1 == m.size() && PrefixLink(node, m[i], d[i], size)) {
      const char* fn = kind == 4 || kind == 7 ? "(SUBSTR(" : "(SUBSTRING(";
      out += std::string(fn) + c + "." + d[i] + ", 1, " + std::to_string(size) + "))";
      if (withAlias) out += " AS FL_" + c;
    } else {
      out += c + "." + d[i];
    }
  }
  return out;
}

bool BrowseRightsSQL(TClientDS* node, TExprToSQLReg& reg, std::string& text) {
  text.clear();
  try {
    TBaseSupplyer& s = node->Supplier();
    if (s.IsSupervisor()) return true;
    TRightRecord rights;
    std::string table = node->DataSetName();
    if (node->GetIsQuery()) table = node->Dictionary().InfoByName(table).Table.BaseName;
    if (!s.GetUserTableRights(table, rights)) return true;
    if (rights.IsSupervisor || rights.BrowseRight.empty()) return true;
    TDSExprs exprs(node->DataSet(), rights.BrowseRight);
    exprs.Compile(false);
    if (!exprs.AllTranslatable()) return false;
    exprs.GetSQL(&reg, text);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

bool TClientDS::BuildSQLReg(TExprToSQLReg& reg, bool withFilter) {
  if (isQuery_) {
    reg.FromText = "(" + GetSQLText() + ")";
    if (std::vector<TParamValue>* params = GetParams()) {
      std::vector<TExprSQLParam> copy;
      for (const TParamValue& p : *params) copy.push_back({p.Name, 1, p.Value});
      reg.AssignParams(copy);
    }
  } else {
    reg.FromText = node_.DataSetName;
  }
  reg.OuterTableText = reg.FromText;
  if (parent_) {
    if (isQuery_) return false;
    if (reg.Parent()) {
      if (!linked_) return false;
      reg.JoinCondition = JoinCondition(this, reg);
      const int dbKind = Supplier().GetDatabaseKind();
      reg.GroupByKeys = KeySelect(this, reg, false, dbKind);
      reg.KeySelect = KeySelect(this, reg, true, dbKind);
    }
  }
  std::string f;
  if (withFilter && !GetNodeFilterSQL(this, f, &reg, false)) return false;
  std::string r;
  if (!BrowseRightsSQL(this, reg, r)) return false;
  if (!f.empty() && !r.empty())
    reg.WhereText = "((" + f + ") AND (" + r + "))";
  else
    reg.WhereText = !f.empty() ? f : r;
  return true;
}

bool GetNodeFilterSQL(TClientDS* node, std::string& text, TExprToSQLReg* reg, bool withMasterLink) {
  text.clear();
  bool ok = true;
  if (node->Filtered() && !node->GetFilter().empty()) {
    try {
      TClientDSExpression e(node);
      e.UseDictionary = true;
      e.SetText(node->GetFilter());
      ok = e.GetSQL(text, reg);
    } catch (...) {
      ok = false;
    }
  } else {
    text = " (1=1) ";
  }
  if (ok && withMasterLink) {
    std::string m;
    GetMasterLinkSQL(node, m, reg);
    if (!m.empty()) text = "(" + text + ") AND (" + m + ")";
  }
  return ok;
}

bool GetMasterLinkSQL(TClientDS* node, std::string& text, TExprToSQLReg* reg) {
  text.clear();
  TClientDS* parent = node->Parent();
  if (!node->Linked() || !parent || node->MasterFields().empty() || !parent->GetDataSet()) {
    text = "(1=1)";
    return true;
  }
  const std::vector<std::string> m = Split(node->MasterFields());
  const std::vector<std::string> d = Split(node->EffectiveIndexFields());
  const std::string alias = reg ? reg->GetAlias() : std::string();
  TDataSet& master = *parent->GetDataSet();
  for (std::size_t i = 0; i < m.size() && i < d.size(); ++i) {
    TField* f = master.FieldByName(m[i]);
    if (reg) reg->Params.push_back({"p_" + m[i], 1, f->AsVariant()});
    if (!text.empty()) text += " AND ";
    const bool last = i + 1 == m.size();
    if (last && (f->DataType() == ftString || f->DataType() == ftFixedChar || f->DataType() == ftWideString) && f->Size() + 1 < DictFieldSize(node, d[i])) {
      // The parent's value is a literal of the text: it goes through the one quoting helper.
      text += "((" + alias + "." + d[i] + " LIKE " + QuoteSQLStr(f->AsString() + "%") + ") OR (" + d[i] +
              "= :p_" + m[i] + "))";
    } else {
      text += "(" + alias + "." + d[i] + "= :p_" + m[i] + ")";
    }
  }
  return true;
}
