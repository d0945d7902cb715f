#include "base/programheap.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstddef>
#include <cstdlib>
#include <vector>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerHeap = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitizerHeap = true;
#else
constexpr bool kSanitizerHeap = false;
#endif
#else
constexpr bool kSanitizerHeap = false;
#endif

// What the heap holds from the system: its arena (grown and given back at its top) and the
// blocks mapped for single allocations.
struct THeapUse {
  std::size_t arena = 0, mapped = 0;
};

THeapUse HeapUse() {
  const struct mallinfo2 m = mallinfo2();
  return {m.arena, m.hblkhd};
}

// The buffers of one printed page, its picture and the compressor's, each written to as
// the writer does (a store the compiler cannot drop).
std::vector<void*> TakePageBuffers(int page) {
  static const std::size_t sizes[] = {6u << 20, 2u << 20, 512u << 10, 512u << 10, 1u << 20, 3u << 20};
  std::vector<void*> buffers;
  for (std::size_t n : sizes) {
    auto* p = static_cast<volatile char*>(std::malloc(n));
    if (!p) break;
    for (std::size_t i = 0; i < n; i += 4096) p[i] = static_cast<char>(page);
    buffers.push_back(const_cast<char*>(p));
  }
  return buffers;
}

TEST(ProgramHeapTest, KeepsThePageBuffersOfAManyPagePrintOnTheHeap) {
  if (kSanitizerHeap) GTEST_SKIP() << "the sanitizer's heap takes no settings";
  ASSERT_TRUE(SetUpProgramHeap());
  struct TPage {
    THeapUse before, held, after;
    std::size_t buffers = 0;
  };
  std::vector<TPage> pages(4);
  for (int n = 0; n < 4; ++n) {
    TPage& page = pages[static_cast<std::size_t>(n)];
    page.before = HeapUse();
    std::vector<void*> buffers = TakePageBuffers(n);
    page.held = HeapUse();
    page.buffers = buffers.size();
    for (void* p : buffers) std::free(p);
    page.after = HeapUse();
  }
  for (std::size_t n = 0; n < pages.size(); ++n) {
    const TPage& page = pages[n];
    ASSERT_EQ(page.buffers, 6u);
    EXPECT_EQ(page.held.mapped, page.before.mapped) << "page " << n << ": buffers mapped apart from the heap";
    EXPECT_EQ(page.after.arena, page.held.arena) << "page " << n << ": the heap's top given back at the page's end";
    // the later pages find the first one's memory free on the heap
    if (n > 0) {
      EXPECT_EQ(page.held.arena, pages[0].held.arena) << "page " << n << ": the heap grown again";
    }
  }
}

}  // namespace
