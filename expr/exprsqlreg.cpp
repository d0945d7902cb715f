/*
 * Grows a tree of table registrations and turns it into nested SQL text. Callers fill each node's
 * text fields and select list, then GetFromClause on the top node writes its own table and calls
 * itself for each child, so deeper levels land inside the sub-selects. The root's counter is
 * shared by the whole tree, which keeps the "Z_" aliases of all levels distinct.
 */
#include "expr/exprsqlreg.h"

TExprToSQLReg::TExprToSQLReg() : root_(this) {}

TExprToSQLReg* TExprToSQLReg::AddChild() {
  auto child = std::make_unique<TExprToSQLReg>();
  child->parent_ = this;
  child->root_ = root_;
  // Pre-increment on the root's counter: the root keeps 0 and the first child added anywhere gets
  // 1.
  child->id_ = ++root_->counter_;
  children_.push_back(std::move(child));
  return children_.back().get();
}

int TExprToSQLReg::IndexOfChild(const std::string& fromText) const {
  for (std::size_t i = 0; i < children_.size(); ++i)
    if (children_[i]->FromText == fromText) return static_cast<int>(i);
  return -1;
}

std::string TExprToSQLReg::GetAlias() const { return "Z_" + std::to_string(id_); }

std::string TExprToSQLReg::AddSelectExpr(const std::string& expression) {
  // The count is read before the push, so the first alias of registration 2 over A01 is SE0_2A01.
  // FromText must be set by then.
  std::string alias = "SE" + std::to_string(SelectExprs.size()) + "_" + std::to_string(id_) + FromText;
  SelectExprs.push_back(expression);
  SelectAliases.push_back(alias);
  return alias;
}

int TExprToSQLReg::IndexOfSelectExpr(const std::string& expression) const {
  for (std::size_t i = 0; i < SelectExprs.size(); ++i)
    if (SelectExprs[i] == expression) return static_cast<int>(i);
  return -1;
}

std::string TExprToSQLReg::GetSelectList() const {
  std::string out;
  for (std::size_t i = 0; i < SelectExprs.size(); ++i) {
    if (i > 0) out += ",\r\n";
    out += "(" + SelectExprs[i] + ") AS " + SelectAliases[i];
  }
  return out;
}

void TExprToSQLReg::AssignParams(const std::vector<TExprSQLParam>& params) {
  for (const auto& p : params) Params.push_back(p);
}

std::string TExprToSQLReg::GetFromClause() const {
  std::string out = FromText + " AS " + GetAlias() + "\r\n";
  for (const auto& child : children_) {
    out += " LEFT OUTER JOIN \r\n( SELECT " + child->KeySelect + "\r\n";
    if (!child->SelectExprs.empty()) out += " , " + child->GetSelectList() + "\r\n";
    out += " FROM \r\n" + child->GetFromClause() + " GROUP BY \r\n  " + child->GroupByKeys + ")\r\n";
    out += " AS J_" + child->GetAlias() + "\r\n";
    out += " ON ( " + child->JoinCondition + " ) \r\n";
  }
  if (!WhereText.empty()) out += " WHERE \r\n ( " + WhereText + "\r\n ) ";
  return out;
}
