#pragma once
// CRC-32 over the reflected polynomial 0xEDB88320, one table for every user. Callers pick
// the start value and the final xor their stored format uses.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace crc32 {

// Runs the register `crc` over `length` bytes and returns the new register value: no
// inversion at either end, so Update(Update(c, a), b) equals Update(c, a + b).
std::uint32_t Update(std::uint32_t crc, const void* data, std::size_t length);
inline std::uint32_t Update(std::uint32_t crc, std::string_view data) {
  return Update(crc, data.data(), data.size());
}

// The common form: start at 0xFFFFFFFF and invert the result ("123456789" -> 0xCBF43926).
inline std::uint32_t Standard(std::string_view data) { return Update(0xFFFFFFFFu, data) ^ 0xFFFFFFFFu; }

}  // namespace crc32
