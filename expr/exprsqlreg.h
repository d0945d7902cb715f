#pragma once
// The join register: the tables that an expression translated to SQL reads, one
// registration per table in a tree that mirrors the database nodes used. From it the
// FROM clause is written, every child a grouped sub-select joined with LEFT OUTER JOIN.

#include <memory>
#include <string>
#include <vector>

#include "base/variant.h"

// One parameter of the written SQL.
struct TExprSQLParam {
  std::string Name;
  int ParamType = 0;
  Variant Value;
};

class TExprToSQLReg {
 public:
  TExprToSQLReg();  // an empty root registration, ID 0
  TExprToSQLReg(const TExprToSQLReg&) = delete;
  TExprToSQLReg& operator=(const TExprToSQLReg&) = delete;

  TExprToSQLReg* Parent() const { return parent_; }
  TExprToSQLReg* Root() const { return root_; }
  int ID() const { return id_; }

  // A new child owned by this registration, with the next ID of the tree.
  TExprToSQLReg* AddChild();
  int GetChildCount() const { return static_cast<int>(children_.size()); }
  TExprToSQLReg* GetChild(int i) const { return children_.at(static_cast<std::size_t>(i)).get(); }
  // The first child whose FromText equals the text exactly; -1 when none.
  int IndexOfChild(const std::string& fromText) const;

  // "Z_" + ID.
  std::string GetAlias() const;
  // Appends the expression with the alias "SE" + count + "_" + ID + FromText; returns the alias.
  std::string AddSelectExpr(const std::string& expression);
  int IndexOfSelectExpr(const std::string& expression) const;
  const std::string& GetSelectAlias(int i) const { return SelectAliases.at(static_cast<std::size_t>(i)); }
  int GetSelectCount() const { return static_cast<int>(SelectExprs.size()); }
  // "(" + expression + ") AS " + alias for each, joined with ",\r\n"; empty when none.
  std::string GetSelectList() const;
  // Adds a parameter of the same name, type and value for each given parameter.
  void AssignParams(const std::vector<TExprSQLParam>& params);
  // The FROM clause with the children joined and the WHERE text.
  std::string GetFromClause() const;

  std::vector<TExprSQLParam> Params;
  std::string FromText;
  std::vector<std::string> SelectAliases;
  std::vector<std::string> SelectExprs;
  std::string WhereText;
  std::string JoinCondition;
  std::string KeySelect;
  std::string GroupByKeys;
  std::string OuterTableText;

 private:
  TExprToSQLReg* parent_ = nullptr;
  TExprToSQLReg* root_ = nullptr;
  int id_ = 0;
  int counter_ = 0;  // used by the root
  std::vector<std::unique_ptr<TExprToSQLReg>> children_;
};
