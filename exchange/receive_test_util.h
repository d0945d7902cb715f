#pragma once
// What the receive tests read back: the rows of a local table, each the given columns'
// texts joined by "|" ("-" for null), sorted.
#include <algorithm>
#include <string>
#include <vector>

#include "data/supplier.h"
#include "db/dataset.h"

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

}  // namespace receive_test
