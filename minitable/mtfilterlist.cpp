/*
 * Packs a two-bit filter state per record number, four to a byte, and counts the passing records.
 * SetRecordState runs the callbacks on a record image and hands the outcome to StoreState, which
 * writes the state and raises the count. Numbers not stored yet read as 0.
 */
#include "minitable/mtfilterlist.h"

int TFilterList::GetState(std::int32_t r) const {
  if (r < 0) return 0;
  std::size_t byte = static_cast<std::size_t>(r) / 4;
  if (byte >= states_.size()) return 0;
  // Record 6 lies in byte 1 at bits 4 and 5.
  return (states_[byte] >> (2 * (r % 4))) & 3;
}

void TFilterList::SetState(std::int32_t r, int s) {
  if (r < 0) return;
  std::size_t byte = static_cast<std::size_t>(r) / 4;
  Grow(static_cast<std::int64_t>(byte));
  int shift = 2 * (r % 4);
  states_[byte] = static_cast<std::uint8_t>((states_[byte] & ~(3 << shift)) | ((s & 3) << shift));
}

void TFilterList::Grow(std::int64_t byteIndex) {
  if (byteIndex < static_cast<std::int64_t>(states_.size())) return;
  states_.resize(static_cast<std::size_t>(static_cast<std::int64_t>(1.2 * byteIndex) + 1), 0);
  if (byteIndex >= static_cast<std::int64_t>(states_.size())) states_.resize(static_cast<std::size_t>(byteIndex) + 1, 0);
}

void TFilterList::Reset(std::int32_t recordCount) {
  Clear();
  Grow(recordCount / 4 + 1);
}

void TFilterList::Clear() {
  states_.clear();
  states_.shrink_to_fit();
  passing_ = 0;
}

void TFilterList::StoreState(std::int32_t r, bool e, bool f) {
  // The state keeps the expression's outcome alone: a record refused by the record callback has
  // state 1 yet is not counted.
  SetState(r, e ? 1 : 2);
  if (e && f) ++passing_;
}

bool TFilterList::SetRecordState(std::int32_t r, const std::uint8_t* image, bool inRange) {
  bool e = expressionKind && expressionCallback ? expressionCallback(image) : true;
  bool f = false;
  if (inRange && e) f = recordKind && recordCallback ? recordCallback(image) : true;
  StoreState(r, e, f && inRange);
  return e && f && inRange;
}

void TFilterList::MoveState(std::int32_t to, std::int32_t from) {
  SetState(to, GetState(from));
  SetState(from, 0);
  --passing_;
}
