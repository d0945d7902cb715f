#pragma once
// Record carry-over: per data field of a dataset, whether a new record starts with the
// field's carried value, whether that value is first counted up, and by which step.
//
// The carried value of a field is the value it had in the record posted last through
// the dataset (nothing before the first post): a new record then starts with it, or with
// it counted up. A field that has no carried value yet, and any field that links a
// detail dataset to its master, is left as the new record has it.
//
// The settings (not the values) are kept as a small stream (docs/formats/carry-info.md).
#include <cstdint>
#include <string>
#include <vector>

#include "base/variant.h"

class TDataSet;
class TStream;

struct TFieldCarryInfo {
  std::string FieldName;
  std::uint8_t Carry = 0;      // non-zero: carried (the setters store 255)
  std::uint8_t Increment = 0;  // non-zero: counted up
  std::int32_t Step = 0;
  Variant Value;  // what a new record gets (before counting up)
};
using TFieldCarryInfos = std::vector<TFieldCarryInfo>;

class TRecordCarryInfo {
 public:
  TRecordCarryInfo() = default;
  explicit TRecordCarryInfo(TDataSet* dataSet) { SetDataSet(dataSet); }

  TDataSet* DataSet() const { return dataSet_; }
  // Matches the entries to the dataset's data fields: one entry per data field in field
  // order, an existing entry of the same name taken over, names the dataset lacks dropped.
  void SetDataSet(TDataSet* dataSet);

  bool IsCarried(const std::string& fieldName) const;
  bool IsIncrement(const std::string& fieldName) const;
  int GetStep(const std::string& fieldName) const;
  void SetCarried(const std::string& fieldName, bool value);
  void SetIncrement(const std::string& fieldName, bool value);
  void SetStep(const std::string& fieldName, int step);

  // Raises the stream's read error for a stream that ends early or names more entries
  // than it can hold; the list is then empty.
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;

  // Fills the carried fields of the dataset's new record.
  void Apply();
  // Takes the carried fields' values from the dataset's current record (after a post).
  void Remember();

  const TFieldCarryInfos& Items() const { return items_; }
  TFieldCarryInfo* Find(const std::string& fieldName);
  const TFieldCarryInfo* Find(const std::string& fieldName) const;

 private:
  TDataSet* dataSet_ = nullptr;
  TFieldCarryInfos items_;
};

// The value counted up by step: numbers and dates add the step, a logical value is
// negated, a text has its digits counted up as one number, anything else is kept.
Variant CountUpValue(const Variant& value, int step);
// The digits of text, wherever they stand, counted up as one number and written back in
// their places with as many digits as before (A09 -> A10, A09-1 -> A09-2, 99 -> 00).
std::string CountUpDigits(const std::string& text, int step);
