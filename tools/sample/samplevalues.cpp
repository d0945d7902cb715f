/*
 * Fills a dataset from a text section, converting each cell by the type of the field it goes to.
 * AppendSampleRows resolves the header line to fields once, then takes each further line through
 * append, cells, check and post. The converters throw without knowing the line; AppendSampleRows
 * catches that and hands the message to section.Fail with the line's number.
 */
#include "tools/sample/samplevalues.h"

#include <stdexcept>

#include "base/datetime.h"
#include "db/field.h"

namespace {

int ToInt(const std::string& s) {
  std::size_t used = 0;
  // stoi stops at the first character it cannot use, so "12x" gives used 2 against size 3 and is
  // refused; a value beyond int throws out_of_range.
  const int v = std::stoi(s, &used);
  if (used != s.size()) throw std::invalid_argument("not a whole number: " + s);
  return v;
}

TDateTime ToDate(const std::string& s) {
  // YYYY-MM-DD[ HH:MM:SS]
  if (s.size() != 10 && s.size() != 19) throw std::invalid_argument("not a date (YYYY-MM-DD): " + s);
  // The length test above keeps these substr positions inside the string.
  const int y = ToInt(s.substr(0, 4)), m = ToInt(s.substr(5, 2)), d = ToInt(s.substr(8, 2));
  TDateTime v = 0;
  if (!TryEncodeDate(y, m, d, v) || s[4] != '-' || s[7] != '-') throw std::invalid_argument("not a date: " + s);
  if (s.size() == 19) v = EncodeDateTime(y, m, d, ToInt(s.substr(11, 2)), ToInt(s.substr(14, 2)), ToInt(s.substr(17, 2)), 0);
  return v;
}

}  // namespace

void SetSampleValue(TField& field, const std::string& cell) {
  switch (field.DataType()) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftLargeint:
      field.SetValue(ToInt(cell));
      break;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd: {
      std::size_t used = 0;
      const double v = std::stod(cell, &used);
      if (used != cell.size()) throw std::invalid_argument("not a number: " + cell);
      field.SetValue(v);
      break;
    }
    case ftBoolean:
      field.SetValue(SampleFlag(cell));
      break;
    case ftDate:
    case ftDateTime:
      field.SetValue(Variant::FromDateTime(ToDate(cell)));
      break;
    default:
      field.SetAsString(cell);
  }
}

void AppendSampleRows(TDataSet& ds, const TSampleSection& section, const TSpecialCell& special,
                      const TRowCheck& check) {
  if (section.Lines.empty()) return;
  const TSampleRow header = SplitSampleRow(section.Lines.front().Text);
  std::vector<TField*> fields;
  for (const auto& name : header) {
    if (!name) section.Fail(section.Lines.front().Number, "empty column name");
    TField* f = ds.FindField(*name);
    if (!f) section.Fail(section.Lines.front().Number, "no column " + *name + " in [" + section.Name + "]");
    fields.push_back(f);
  }
  for (std::size_t i = 1; i < section.Lines.size(); ++i) {
    const TSampleLine& line = section.Lines[i];
    const TSampleRow row = SplitSampleRow(line.Text);
    // A shorter row is accepted: its trailing columns are not set.
    if (row.size() > fields.size()) section.Fail(line.Number, "more cells than columns");
    ds.Append();
    try {
      for (std::size_t c = 0; c < row.size(); ++c) {
        if (!row[c]) continue;
        // True from special means the cell is dealt with; false falls through to the conversion by
        // type.
        if (special && special(*fields[c], *row[c])) continue;
        SetSampleValue(*fields[c], *row[c]);
      }
      if (check) check(ds);
    } catch (const std::exception& e) {
      // Drops the half-filled row before the error is reported.
      ds.Cancel();
      section.Fail(line.Number, e.what());
    }
    try {
      ds.Post();
    } catch (const std::exception& e) {
      // Cancels only if the failed Post left the row pending.
      if (ds.State() != dsBrowse) ds.Cancel();
      section.Fail(line.Number, std::string("the row is refused: ") + e.what());
    }
  }
}
