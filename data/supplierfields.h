#pragma once
// Reading the columns of the supplier's own tables: a missing column or a null value
// reads as empty text or False.
#include <string>

#include "db/dataset.h"

inline std::string FieldText(TDataSet& ds, const char* field) {
  TField* f = ds.FindField(field);
  return f && !f->IsNull() ? f->AsString() : std::string();
}

inline bool FieldFlag(TDataSet& ds, const char* field) {
  TField* f = ds.FindField(field);
  return f && !f->IsNull() && f->AsBoolean();
}
