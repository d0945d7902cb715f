#pragma once
// Real48 numbers of the MiniTable formats.

#include <cstdint>

// Real48: byte 0 biased exponent (129 for 2^0, 0 for zero), bytes 1..5 the 39-bit
// fraction low byte first, sign in the top bit of byte 5.
void DoubleToReal48(double value, std::uint8_t out[6]);  // raises EConvertError on overflow
long double Real48ToExtended(const std::uint8_t in[6]);
