/*
 * Carries field values from one record into the next. Remember copies the carried fields' values
 * out of the dataset's current record, and Apply writes them into a new one, counted up where the
 * entry asks for it; until Remember has run, Apply has nothing to write. SetDataSet rebuilds the
 * entry list from the dataset's data fields, and LoadFromStream replaces the list and then matches
 * it again if a dataset is set.
 */
#include "data/carryinfo.h"

#include <algorithm>

#include "base/exception.h"
#include "base/stream.h"
#include "db/clientdataset.h"
#include "db/dataset.h"

namespace {

bool IsDataField(const TField& f) { return f.FieldKind() == fk::fkData; }

// The fields of a detail dataset that its master link fills: the first fields of its
// index, one per master field.
std::vector<const TField*> LinkFields(TDataSet& ds) {
  std::vector<const TField*> out;
  auto* cds = dynamic_cast<TKXCustomClientDataSet*>(&ds);
  if (!cds || !cds->MasterSource() || cds->MasterFields().empty()) return out;
  const std::size_t masters = SplitFieldNames(cds->MasterFields()).size();
  // The index may have fewer fields than the master link names. With index ID;NO and master field
  // ID, n is 1 and only ID counts as a link field.
  const int n = std::min<int>(static_cast<int>(masters), cds->IndexFieldCount());
  for (int i = 0; i < n; ++i)
    if (TField* f = cds->IndexFields(i)) out.push_back(f);
  return out;
}

// Adds step to the decimal digits, modulo 10^digits.size().
void AddToDigits(std::string& digits, std::int64_t step) {
  const bool down = step < 0;
  // Negated as an unsigned number, because the smallest 64-bit value has no positive counterpart
  // and negating it directly would overflow.
  std::uint64_t amount = down ? 0 - static_cast<std::uint64_t>(step) : static_cast<std::uint64_t>(step);
  int carry = 0;
  // Works from the last digit to the first and drops a carry out of the first. For 09 plus 1, 9 +
  // 1 leaves 0 and carries 1, then 0 + 1 gives 10; for 99 the last carry is lost and 00 remains.
  for (std::size_t i = digits.size(); i-- > 0;) {
    const int d = static_cast<int>(amount % 10);
    amount /= 10;
    int v = digits[i] - '0';
    if (down) {
      // Counting down, carry is a borrow: 10 less 1 gives 0 - 1 = -1, stored as 9 with a borrow,
      // then 1 - 1 = 0, so 09.
      v -= d + carry;
      carry = v < 0 ? 1 : 0;
      if (v < 0) v += 10;
    } else {
      v += d + carry;
      carry = v >= 10 ? 1 : 0;
      if (v >= 10) v -= 10;
    }
    digits[i] = static_cast<char>('0' + v);
    if (amount == 0 && carry == 0) break;
  }
}

}  // namespace

std::string CountUpDigits(const std::string& text, int step) {
  std::string digits;
  // Takes ASCII digits only. The bytes of a multi-byte UTF-8 character are all above that range,
  // so Chinese text passes through untouched.
  for (char c : text)
    if (c >= '0' && c <= '9') digits += c;
  if (digits.empty()) return text;
  AddToDigits(digits, step);
  std::string out = text;
  std::size_t k = 0;
  // Visits the same digit places as the first loop, and AddToDigits keeps the length, so k cannot
  // run past the end.
  for (char& c : out)
    if (c >= '0' && c <= '9') c = digits[k++];
  return out;
}

Variant CountUpValue(const Variant& value, int step) {
  switch (value.Type()) {
    // Added as unsigned numbers, so a sum past the 64-bit range wraps round instead of being
    // undefined.
    case VarType::Integer: return Variant(static_cast<std::int64_t>(static_cast<std::uint64_t>(value.AsInt64()) +
                                                                    static_cast<std::uint64_t>(std::int64_t{step})));
    case VarType::Float:
    case VarType::Decimal: return Variant(value.AsFloat() + step);
    case VarType::DateTime: return Variant::FromDateTime(value.AsDateTime() + step);
    // The step plays no part here: even a step of 0 negates the value.
    case VarType::Boolean: return Variant(!value.AsBoolean());
    case VarType::String: return Variant(CountUpDigits(value.AsString(), step));
    default: return value;
  }
}

TFieldCarryInfo* TRecordCarryInfo::Find(const std::string& fieldName) {
  for (auto& e : items_)
    if (e.FieldName == fieldName) return &e;
  return nullptr;
}

const TFieldCarryInfo* TRecordCarryInfo::Find(const std::string& fieldName) const {
  for (const auto& e : items_)
    if (e.FieldName == fieldName) return &e;
  return nullptr;
}

void TRecordCarryInfo::SetDataSet(TDataSet* dataSet) {
  dataSet_ = dataSet;
  // Without a dataset the entries stay as they are, so settings loaded earlier can still be
  // matched later.
  if (!dataSet_) return;
  TFieldCarryInfos matched;
  for (const auto& f : dataSet_->Fields()) {
    if (!IsDataField(*f)) continue;
    if (const TFieldCarryInfo* old = Find(f->FieldName())) {
      // The copy includes Value, so matching again does not lose what was remembered.
      matched.push_back(*old);
    } else {
      TFieldCarryInfo e;
      e.FieldName = f->FieldName();
      matched.push_back(std::move(e));
    }
  }
  items_ = std::move(matched);
}

bool TRecordCarryInfo::IsCarried(const std::string& fieldName) const {
  const auto* e = Find(fieldName);
  return e && e->Carry != 0;
}

bool TRecordCarryInfo::IsIncrement(const std::string& fieldName) const {
  const auto* e = Find(fieldName);
  return e && e->Increment != 0;
}

int TRecordCarryInfo::GetStep(const std::string& fieldName) const {
  const auto* e = Find(fieldName);
  return e ? e->Step : 0;
}

void TRecordCarryInfo::SetCarried(const std::string& fieldName, bool value) {
  if (auto* e = Find(fieldName)) e->Carry = value ? 255 : 0;
}

void TRecordCarryInfo::SetIncrement(const std::string& fieldName, bool value) {
  if (auto* e = Find(fieldName)) e->Increment = value ? 255 : 0;
}

void TRecordCarryInfo::SetStep(const std::string& fieldName, int step) {
  if (auto* e = Find(fieldName)) e->Step = step;
}

void TRecordCarryInfo::LoadFromStream(TStream& stream) {
  // Cleared before the first read, and filled again only after the last one, so a read error
  // leaves the list empty.
  items_.clear();
  const std::int32_t count = stream.ReadI32();
  // Every entry takes at least ten bytes: a count that the stream cannot hold is damage.
  if (count > 0 && static_cast<std::int64_t>(count) * 10 > stream.Remaining())
    throw EReadError(StreamReadErrorText);
  TFieldCarryInfos read;
  for (std::int32_t i = 0; i < count; ++i) {
    TFieldCarryInfo e;
    ReadStreamString(stream, e.FieldName);
    e.Carry = stream.ReadU8();
    e.Increment = stream.ReadU8();
    e.Step = stream.ReadI32();
    read.push_back(std::move(e));
  }
  items_ = std::move(read);
  // Fields that the stream did not name get default entries here, and names unknown to the dataset
  // go.
  if (dataSet_) SetDataSet(dataSet_);
}

void TRecordCarryInfo::SaveToStream(TStream& stream) const {
  // The order and widths must stay in step with LoadFromStream. Value is not written, so a loaded
  // entry carries nothing until the next Remember.
  stream.WriteI32(static_cast<std::int32_t>(items_.size()));
  for (const auto& e : items_) {
    WriteStreamString(stream, e.FieldName);
    stream.WriteU8(e.Carry);
    stream.WriteU8(e.Increment);
    stream.WriteI32(e.Step);
  }
}

void TRecordCarryInfo::Apply() {
  if (!dataSet_) return;
  const std::vector<const TField*> links = LinkFields(*dataSet_);
  for (const auto& e : items_) {
    if (e.Carry == 0 || e.Value.IsEmpty()) continue;
    TField* f = dataSet_->FindField(e.FieldName);
    // A link field already holds the key of the current master record; the carried value could
    // belong to another master.
    if (!f || std::find(links.begin(), links.end(), f) != links.end()) continue;
    // The counted value is not stored back into e.Value. If a new record is cancelled, the next
    // one gets the same number again.
    f->SetValue(e.Increment != 0 ? CountUpValue(e.Value, e.Step) : e.Value);
  }
}

void TRecordCarryInfo::Remember() {
  if (!dataSet_ || !dataSet_->Active()) return;
  for (auto& e : items_) {
    if (e.Carry == 0) continue;
    if (TField* f = dataSet_->FindField(e.FieldName)) e.Value = f->Value();
  }
}
