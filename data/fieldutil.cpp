/*
 * Groups field types into classes, finds a field's default width and copies one field's values
 * into a string list, with no shared state.
 */
#include "data/fieldutil.h"

#include "base/stringlist.h"

namespace {
int TypeClass(TFieldType t) {
  switch (t) {
    case ftString: case ftFixedChar: case ftWideString: return 1;
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: return 2;
    case ftFloat: case ftCurrency: case ftBCD: case ftFMTBcd: return 3;
    case ftDate: case ftDateTime: case ftTimeStamp: return 4;
    case ftBlob: case ftGraphic: return 5;
    case ftMemo: case ftFmtMemo: return 6;
    default: return 0;
  }
}
}  // namespace

bool FieldTypesCompatible(TFieldType a, TFieldType b) {
  if (a == b) return true;
  int ca = TypeClass(a);
  // Class 0 gathers unrelated types, so two of them must not match: ftTime and ftBoolean both give
  // 0.
  return ca != 0 && ca == TypeClass(b);
}

int DefaultDisplayWidth(TField* field) {
  if (!field) return 0;
  struct Restore {
    TField* f;
    int saved;
    ~Restore() { f->SetDisplayWidth(saved); }
  } restore{field, field->DisplayWidthSetting()};
  // A setting of 0 makes DisplayWidth report the default; restore puts the saved setting back
  // after the result is computed.
  field->SetDisplayWidth(0);
  return field->DisplayWidth();
}

void FieldValuesToStrings(TStringList& strings, TDataSet& dataSet, const std::string& fieldName) {
  TField* field = dataSet.FieldByName(fieldName);
  while (!dataSet.Eof()) {
    strings.Add(field->AsString());
    dataSet.Next();
  }
}
