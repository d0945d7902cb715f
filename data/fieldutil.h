#pragma once
// Helpers on fields and datasets shared by the data layer and the editors.

#include "db/dataset.h"
#include "db/fieldtype.h"

class TStringList;

// Two field types are compatible when they fall into the same class: text (string, fixed
// char, wide string), whole numbers (small integer, integer, word, auto-increment), other
// numbers (float, currency, BCD, formatted BCD), dates (date, date-time, time stamp),
// binary blobs (blob, graphic), memos (memo, formatted memo). Any other type is compatible
// only with itself.
bool FieldTypesCompatible(TFieldType a, TFieldType b);

// The default display width of the field (its width when none is set); 0 for no field.
// The field's own display width is left as it was.
int DefaultDisplayWidth(TField* field);

// Appends the text of the named field of every record from the current one to the last;
// the dataset is left at its end.
void FieldValuesToStrings(TStringList& strings, TDataSet& dataSet, const std::string& fieldName);
