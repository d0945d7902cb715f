#pragma once
// Copies and clears of a few bytes without a call into the C library: a record's fixed
// values and short texts are 1 to 64 bytes, and moving to a record copies several of them.
// Longer stretches go to memcpy and memset.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace dbbytes {

// Copies n bytes; the two stretches must not overlap.
inline void Copy(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
  // Two overlapping pieces of a fixed size cover any length between one and two pieces.
  const auto pieces = [&](auto piece) {
    decltype(piece) a, b;
    std::memcpy(&a, from, sizeof a);
    std::memcpy(&b, from + n - sizeof b, sizeof b);
    std::memcpy(to, &a, sizeof a);
    std::memcpy(to + n - sizeof b, &b, sizeof b);
  };
  struct Bytes16 {
    std::uint64_t low, high;
  };
  if (n > 32) {
    std::memcpy(to, from, n);
  } else if (n >= 16) {
    pieces(Bytes16{});
  } else if (n >= 8) {
    pieces(std::uint64_t{});
  } else if (n >= 4) {
    pieces(std::uint32_t{});
  } else if (n > 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

// Sets n bytes to zero.
inline void Clear(std::uint8_t* to, std::size_t n) {
  struct Bytes16 {
    std::uint64_t low, high;
  };
  const Bytes16 zero16{};
  const std::uint64_t zero8 = 0;
  const std::uint32_t zero4 = 0;
  if (n > 64) {
    std::memset(to, 0, n);
  } else if (n > 32) {
    std::memcpy(to, &zero16, 16);
    std::memcpy(to + 16, &zero16, 16);
    std::memcpy(to + n - 32, &zero16, 16);
    std::memcpy(to + n - 16, &zero16, 16);
  } else if (n >= 16) {
    std::memcpy(to, &zero16, 16);
    std::memcpy(to + n - 16, &zero16, 16);
  } else if (n >= 8) {
    std::memcpy(to, &zero8, 8);
    std::memcpy(to + n - 8, &zero8, 8);
  } else if (n >= 4) {
    std::memcpy(to, &zero4, 4);
    std::memcpy(to + n - 4, &zero4, 4);
  } else if (n > 0) {
    to[0] = 0;
    to[n / 2] = 0;
    to[n - 1] = 0;
  }
}

}  // namespace dbbytes
