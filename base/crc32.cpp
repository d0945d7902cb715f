/*
 * Computes CRC-32 a byte at a time from a 256-entry table, built on first use and then kept.
 */
#include "base/crc32.h"

#include <array>

namespace crc32 {

namespace {

const std::array<std::uint32_t, 256>& Table() {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  return table;
}

}  // namespace

std::uint32_t Update(std::uint32_t crc, const void* data, std::size_t length) {
  const auto& table = Table();
  auto* b = static_cast<const unsigned char*>(data);
  // The low register byte xor the data byte picks the entry; the other three bytes move down.
  for (std::size_t i = 0; i < length; ++i) crc = table[(crc ^ b[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

}  // namespace crc32
