/*
 * Looks up a supplier's user variables by number and copies its expression values into a fixed
 * environment, reading them through the live adapter.
 */
#include "data/supplierexprenv.h"

std::string TSupplierExprEnvironment::UserVariable(int number) {
  // Numbers start at 1 and the array at 0, so 6 reads element 5.
  if (number < 1 || number > 6) return {};
  return supplier_.UserVars()[static_cast<std::size_t>(number - 1)];
}

void FillFixedExprEnvironment(TBaseSupplyer& supplier, TExprFixedEnvironment& env) {
  TSupplierExprEnvironment live(supplier);
  std::vector<std::string> names;
  supplier.GetSysVarNames(names);
  env.SystemVariables.clear();
  for (const std::string& name : names) env.SystemVariables.emplace_back(name, live.SystemVariable(name));
  env.FullName = live.UserFullName();
  for (int i = 1; i <= 6; ++i) env.Vars[i - 1] = live.UserVariable(i);
  env.Kind = live.DatabaseKind();
}
