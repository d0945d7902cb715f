#pragma once
// The table the client dataset benchmarks fill: ten fields of a person's record (Chinese
// text, integers, floats, dates).
#include "db/clientdataset.h"

// Defines the fields and creates the (empty) dataset.
inline void DefinePeopleFields(TKXClientDataSet& ds) {
  ds.FieldDefs().Add("ID", ftInteger);
  ds.FieldDefs().Add("NAME", ftString, 20);
  ds.FieldDefs().Add("DEPT", ftString, 30);
  ds.FieldDefs().Add("AGE", ftInteger);
  ds.FieldDefs().Add("GRADE", ftSmallint);
  ds.FieldDefs().Add("SALARY", ftFloat);
  ds.FieldDefs().Add("BONUS", ftFloat);
  ds.FieldDefs().Add("BIRTH", ftDate);
  ds.FieldDefs().Add("HIRED", ftDateTime);
  ds.FieldDefs().Add("NOTE", ftString, 40);
  ds.CreateDataSet();
}
