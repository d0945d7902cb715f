#pragma once
// Arithmetic of the expression language with the runtime's failures: an operation whose
// result is not a number or overflows raises EPDXMathError instead of going on with it.

#include <cmath>
#include <cstdint>

#include "paradox/pdxexpr.h"

namespace pdxmath {

// Two's complement wrap to 32 bits.
inline std::int32_t Wrap(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

[[noreturn]] inline void InvalidOp() { throw EPDXMathError("Invalid floating point operation"); }
[[noreturn]] inline void Overflow() { throw EPDXMathError("Floating point overflow"); }
[[noreturn]] inline void ZeroDivide() { throw EPDXMathError("Floating point division by zero"); }

inline double Checked(double v) {
  if (std::isnan(v)) InvalidOp();
  if (std::isinf(v)) Overflow();
  return v;
}

inline double Divide(double a, double b) {
  if (b == 0) {
    if (a == 0 || std::isnan(a)) InvalidOp();
    ZeroDivide();
  }
  return Checked(a / b);
}

inline double Ln(double x) {
  if (std::isnan(x) || x < 0) InvalidOp();
  if (x == 0) ZeroDivide();
  return Checked(std::log(x));
}

inline double Exp(double x) {
  if (std::isnan(x)) InvalidOp();
  return Checked(std::exp(x));
}

inline double Sqrt(double x) {
  if (std::isnan(x) || x < 0) InvalidOp();
  return Checked(std::sqrt(x));
}

// Truncation toward zero or rounding half to even to a 64-bit integer, then wrapped to
// 32 bits; a value outside the 64-bit range is an invalid operation.
inline std::int32_t Trunc(double x) {
  if (!(std::fabs(x) < 9.2233720368547758e18)) InvalidOp();
  return Wrap(static_cast<std::int64_t>(std::trunc(x)));
}

inline std::int32_t Round(double x) {
  if (!(std::fabs(x) < 9.2233720368547758e18)) InvalidOp();
  double r = std::round(x);
  if (std::fabs(x - std::trunc(x)) == 0.5) r = 2.0 * std::round(x / 2.0);
  return Wrap(static_cast<std::int64_t>(r));
}

}  // namespace pdxmath
