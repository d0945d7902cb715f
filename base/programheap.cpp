#include "base/programheap.h"

#include <cstdlib>  // names the C library (__GLIBC__)

#if defined(__GLIBC__)
#include <malloc.h>
#endif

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

constexpr int kMiB = 1024 * 1024;

}  // namespace

bool SetUpProgramHeap() {
  if (kSanitizerHeap) return false;
#if defined(__GLIBC__)
  // Each setting also turns off the library's own adjustment of the thresholds.
  return mallopt(M_MMAP_THRESHOLD, 32 * kMiB) == 1 && mallopt(M_TRIM_THRESHOLD, 64 * kMiB) == 1 &&
         mallopt(M_TOP_PAD, 16 * kMiB) == 1;
#else
  return false;
#endif
}
