#include "base/crc32.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Crc32, KnownValues) {
  struct Case {
    const char* text;
    std::uint32_t start;
    std::uint32_t expected;
  };
  // Start 0xFFFFFFFF is the usual form before the final inversion; start 0 keeps zero
  // for empty input and gives a different value for the same bytes.
  const Case cases[] = {
      {"", 0xFFFFFFFFu, 0xFFFFFFFFu},
      {"123456789", 0xFFFFFFFFu, 0xCBF43926u ^ 0xFFFFFFFFu},
      {"", 0u, 0u},
      {"123456789", 0u, 0x2DFD2D88u},
      {"abc", 0u, 0xCA6598D0u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " from " + std::to_string(c.start));
    EXPECT_EQ(crc32::Update(c.start, c.text), c.expected);
  }
  EXPECT_EQ(crc32::Standard("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc32::Standard(""), 0u);
}

TEST(Crc32, RunsInPiecesLikeInOneGo) {
  const std::string data = "The quick brown fox jumps over the lazy dog";
  for (std::size_t cut = 0; cut <= data.size(); ++cut) {
    std::uint32_t c = crc32::Update(0xFFFFFFFFu, std::string_view(data).substr(0, cut));
    c = crc32::Update(c, std::string_view(data).substr(cut));
    EXPECT_EQ(c ^ 0xFFFFFFFFu, 0x414FA339u) << cut;
  }
}

TEST(Crc32, HighBytesAndZeroBytes) {
  const std::string bytes("\x00\xFF\x80\x00", 4);
  // Each byte changes the register; a trailing zero byte is not ignored.
  EXPECT_NE(crc32::Standard(bytes), crc32::Standard(bytes.substr(0, 3)));
  EXPECT_EQ(crc32::Update(0u, bytes.data(), bytes.size()), crc32::Update(0u, bytes));
}

}  // namespace
