#pragma once
// The filter states of a MiniTable table: two bits per record number, and the callbacks
// that decide whether a record passes.

#include <cstdint>
#include <functional>
#include <vector>

using TRecordCallback = std::function<bool(const std::uint8_t*)>;

class TFilterList {
 public:
  bool SetRecordState(std::int32_t r, const std::uint8_t* image, bool inRange);
  void StoreState(std::int32_t r, bool e, bool f);
  void MoveState(std::int32_t to, std::int32_t from);
  int GetState(std::int32_t r) const;
  void SetState(std::int32_t r, int s);
  void Grow(std::int64_t byteIndex);
  void Reset(std::int32_t recordCount);
  void Clear();
  std::int32_t Passing() const { return passing_; }
  void SetPassing(std::int32_t n) { passing_ = n; }
  void AddPassing(int d) { passing_ += d; }

  TRecordCallback recordCallback;
  TRecordCallback expressionCallback;
  bool recordKind = false;
  bool expressionKind = false;

 private:
  std::vector<std::uint8_t> states_;
  std::int32_t passing_ = 0;
};
