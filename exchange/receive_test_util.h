#pragma once
// What the receive tests share: a tree generated into a package, and the rows of a local
// table read back, each the given columns' texts joined by "|" ("-" for null), sorted.
#include <algorithm>
#include <string>
#include <vector>

#include "data/dbtree.h"
#include "data/supplier.h"
#include "db/dataset.h"
#include "exchange/generate.h"

namespace receive_test {

inline std::vector<std::string> SortedRows(TBaseSupplyer& supplier, const char* table,
                                           const std::vector<const char*>& cols) {
  auto ds = supplier.OpenTable(table, false, "", "");
  ds->Open();
  std::vector<std::string> out;
  for (ds->First(); !ds->Eof(); ds->Next()) {
    std::string row;
    for (const char* c : cols) row += (ds->FieldByName(c)->IsNull() ? "-" : ds->FieldByName(c)->AsString()) + "|";
    out.push_back(row);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The tree generated silently into a package file of the format (is30: Paradox tables).
inline void GeneratePackage(TRootDB& db, TFileEnv& env, TPDXSessionList& sessions, const std::string& file,
                            bool is30) {
  TSubmissionGenerator gen(db, TGenerateContext{env, sessions, nullptr, nullptr, {}});
  gen.PrepareTables(is30);
  TGenerateTarget target;
  target.Is30 = is30;
  target.FileName = file;
  target.Silent = true;
  TGenerateHost host;
  gen.RunGenerate(host, target, false, true, false);
}

}  // namespace receive_test
