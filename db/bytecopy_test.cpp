#include "db/bytecopy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Every length from nothing to past the longest inline form, at every offset within a
// word: exactly the bytes asked for change, none before or after them.
TEST(ByteCopy, CopiesAndClearsExactlyTheBytesAskedFor) {
  constexpr std::size_t kGuard = 16, kLongest = 80;
  std::vector<std::uint8_t> from(kLongest + 2 * kGuard);
  for (std::size_t i = 0; i < from.size(); ++i) from[i] = static_cast<std::uint8_t>(i * 7 + 1);
  for (std::size_t offset = 0; offset < 8; ++offset) {
    for (std::size_t n = 0; n <= kLongest; ++n) {
      SCOPED_TRACE(testing::Message() << "length " << n << ", offset " << offset);
      const std::size_t start = kGuard + offset;
      std::vector<std::uint8_t> copied(kLongest + 3 * kGuard, 0xEE), cleared = copied;
      dbbytes::Copy(copied.data() + start, from.data() + 3, n);
      dbbytes::Clear(cleared.data() + start, n);
      for (std::size_t i = 0; i < copied.size(); ++i) {
        const bool inside = i >= start && i < start + n;
        ASSERT_EQ(copied[i], inside ? from[i - start + 3] : 0xEE) << "byte " << i;
        ASSERT_EQ(cleared[i], inside ? 0 : 0xEE) << "byte " << i;
      }
    }
  }
}

}  // namespace
