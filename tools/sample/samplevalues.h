#pragma once
// Rows of the sample text put into datasets: a section's first line names the columns,
// each further line is a row; cells are converted by the field's type.
#include <functional>
#include <optional>
#include <string>

#include "db/dataset.h"
#include "tools/sample/sampletext.h"

// Sets a field from a cell: strings and memos as they are, integers and floats as
// numbers, logical values as yes/no, dates as YYYY-MM-DD, date-times as
// YYYY-MM-DD HH:MM:SS; an empty cell leaves the field null. Raises std::exception on a
// value of the wrong form.
void SetSampleValue(TField& field, const std::string& cell);

// Called for a cell that the field's type cannot take as text (pictures, documents,
// formatted memos); it sets the field itself.
using TSpecialCell = std::function<bool(TField& field, const std::string& cell)>;

// Called with a filled row before it is posted; raises to refuse it.
using TRowCheck = std::function<void(TDataSet& ds)>;

// Appends and posts every row of the section (first line: column names). Errors name
// the file and line; the data layer's own refusals (rules, keys) keep their message.
void AppendSampleRows(TDataSet& ds, const TSampleSection& section, const TSpecialCell& special = {},
                      const TRowCheck& check = {});
