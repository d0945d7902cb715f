#pragma once
// The supplier as the environment of expressions: system variables, the user's full name
// and variables, and the database kind.
//
// A report or form that has a supplier makes its expression context from it:
//
//   TSupplierExprEnvironment env(supplier);      // lives as long as the context
//   TExprContext context;  context.Environment = &env;
//
// The live adapter asks the supplier each time (GetSysVar opens a system dataset), so it
// serves the main thread only. For a loop on a worker thread (the free-total calculation)
// copy the values once on the main thread with FillFixedExprEnvironment and give the
// loop's context the copy.
#include "data/supplier.h"
#include "expr/expr.h"

class TSupplierExprEnvironment : public TExprEnvironment {
 public:
  explicit TSupplierExprEnvironment(TBaseSupplyer& supplier) : supplier_(supplier) {}
  std::string SystemVariable(const std::string& name) override { return supplier_.GetSysVar(name); }
  std::string UserFullName() override { return supplier_.UserFullName(); }
  std::string UserVariable(int number) override;
  int DatabaseKind() override { return supplier_.GetDatabaseKind(); }

 private:
  TBaseSupplyer& supplier_;
};

// Copies every system variable, the user's full name and variables and the database kind
// of supplier into env (replacing what it held).
void FillFixedExprEnvironment(TBaseSupplyer& supplier, TExprFixedEnvironment& env);
