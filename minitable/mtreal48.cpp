/*
 * Converts between double and six-byte Real48, rounding the fraction to 39 bits on the way in and
 * restoring it without loss on the way out. Values too small become zero, while NaN, infinity and
 * too large values raise.
 */
#include "minitable/mtreal48.h"

#include <cmath>
#include <cstring>

#include "base/exception.h"

void DoubleToReal48(double value, std::uint8_t out[6]) {
  std::memset(out, 0, 6);
  if (value == 0 || std::isnan(value)) {
    if (std::isnan(value)) throw EConvertError("Invalid floating point operation");
    return;
  }
  bool negative = value < 0;
  double a = std::fabs(value);
  if (std::isinf(a)) throw EConvertError("Floating point overflow");
  int e = 0;
  double m = std::frexp(a, &e);  // a = m * 2^e, 0.5 <= m < 1
  m *= 2;
  e -= 1;  // a = m * 2^e, 1 <= m < 2
  double fracd = std::nearbyint((m - 1.0) * 549755813888.0);  // 2^39
  std::uint64_t frac = static_cast<std::uint64_t>(fracd);
  // Rounding can carry the fraction up to 2^39, a mantissa of 2.0, which is stored as 1.0 with the
  // next exponent.
  if (frac >= (std::uint64_t(1) << 39)) {
    frac = 0;
    ++e;
  }
  int exponent = e + 129;
  if (exponent <= 0) return;  // too small: zero
  if (exponent > 255) throw EConvertError("Floating point overflow");
  out[0] = static_cast<std::uint8_t>(exponent);
  std::uint64_t bits = frac | (negative ? (std::uint64_t(1) << 39) : 0);
  // For example, -1.5 becomes 81 00 00 00 00 C0 in hex.
  for (int i = 0; i < 5; ++i) out[1 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

long double Real48ToExtended(const std::uint8_t in[6]) {
  if (in[0] == 0) return 0;
  std::uint64_t bits = 0;
  for (int i = 0; i < 5; ++i) bits |= std::uint64_t(in[1 + i]) << (8 * i);
  bool negative = (bits >> 39) & 1;
  std::uint64_t frac = bits & ((std::uint64_t(1) << 39) - 1);
  long double m = 1.0L + static_cast<long double>(frac) / 549755813888.0L;
  long double v = std::ldexp(m, static_cast<int>(in[0]) - 129);
  return negative ? -v : v;
}
