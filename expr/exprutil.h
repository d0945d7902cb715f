#pragma once
// Helpers shared by the expression sources: number and date texts with the runtime's
// rules, and byte-level text work on GBK.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/datetime.h"
#include "base/textcodec.h"
#include "expr/expr.h"

namespace exprutil {

// The text a binary operator is written with, spaces around it; null for other codes.
const char* OperatorText(std::uint32_t op);
// How tightly the parser binds an operator token (higher binds tighter); 0 for a token
// that is no operator.
int Precedence(std::uint32_t code);
// Levels whose operators the parser chains: on the left (.OR., + - .LIKE., %, * /) or,
// for .AND., on the right.
bool ChainsLeft(int precedence);
bool ChainsRight(int precedence);

// "'<text>' is not a valid integer value" and friends: texts that do not convert raise
// the runtime's conversion error (EConvertError), not an expression error.
[[noreturn]] void IntegerError(std::string_view text);
[[noreturn]] void FloatError(std::string_view text);
[[noreturn]] void DateError(std::string_view text);
[[noreturn]] void DateTimeError(std::string_view text);

// Optional blanks and tabs, an optional sign, decimal digits, optional blanks and tabs;
// 32-bit. Unlike TryStrToInt no hexadecimal and blanks may also follow.
bool TryParseInt32(std::string_view text, std::int32_t& value);
// TryStrToFloat, with only blanks and tabs allowed around the number.
bool TryParseFloat(std::string_view text, double& value);

// A double converted to a 32-bit integer by truncation or by rounding half to even;
// raises EConvertError "数值 <value> 超出整数的范围 ..." when the result does not fit in
// 32 bits, whatever its size.
std::int32_t TruncToInt32(double value);
std::int32_t RoundToInt32(double value);

// Fixed-point text with the given decimals, halves rounded away from zero. Unlike
// FloatToStrF(ffFixed) every integer digit is written (1E20 with 2 decimals is
// "100000000000000000000.00", not "1E20") and the decimals are not capped at 18.
std::string FixedText(double value, int decimals);
// General text with 15 significant digits (0.1, 1E20). Unlike FloatToStr the plain form
// goes down to 0.00001 (FloatToStr writes 1E-5 there), as the expression texts did.
std::string GeneralText(double value);

// Date texts: FormatDateTimeDigits (yyyy yy m mm d dd h hh n nn s ss, "mm" after an hour
// is minutes, quoted text copied, "/" and ":" as written) after CheckDateRange.
std::string FormatDatePicture(std::string_view picture, TDateTime value);
// The short date ("yyyy/mm/dd") and the long time ("hh:nn:ss"), the time left out at midnight.
std::string ShortDateText(TDateTime value);
std::string DateTimeText(TDateTime value);
// A text read as the runtime reads dates (CTOD) or dates and times (CTOT, allowTime)
// under settings, with the short date format "yyyy/mm/dd": the settings' date
// separator and century window apply. Raises EConvertError for a text that is none.
TDateTime ParseDateText(std::string_view text, bool allowTime, const TFormatSettings& settings);
// A date value that DecodeDate can take; raises EConvertError otherwise.
void CheckDateRange(double value);

// Printf-style display format with one directive (d, u, x, f, n, m, e, g, s); raises
// EExprErr when the directive does not take the argument. Not Format: that one raises
// EConvertError and writes money as "￥-1.00" where this writes "-￥1.00". Both pad to the
// width in GBK bytes.
std::string FormatNumber(std::string_view format, std::int32_t value);
std::string FormatNumber(std::string_view format, double value);

// The result type of l + r (subtract false) or l - r, each side one of integer, float,
// date and date-time: a date moves by a number of days, two dates differ by a float.
constexpr TExprValueType SumType(bool subtract, TExprValueType l, TExprValueType r) {
  constexpr TExprValueType add[4][4] = {
      {evtInteger, evtFloat, evtDate, evtDateTime},
      {evtFloat, evtFloat, evtDateTime, evtDateTime},
      {evtDate, evtDateTime, evtDate, evtDateTime},
      {evtDateTime, evtDateTime, evtDateTime, evtDateTime},
  };
  constexpr TExprValueType sub[4][4] = {
      {evtInteger, evtFloat, evtFloat, evtFloat},
      {evtFloat, evtFloat, evtFloat, evtFloat},
      {evtDate, evtDateTime, evtFloat, evtFloat},
      {evtDateTime, evtDateTime, evtFloat, evtFloat},
  };
  return (subtract ? sub : add)[l - evtInteger][r - evtInteger];
}

// Whether every byte of the text is below 0x80.
inline bool IsAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}
// The bytes of the GBK character at pos: a four-byte sequence (a character outside GBK)
// counts once, and a lead byte takes the byte after it whatever that is.
inline std::size_t CharLen(std::string_view bytes, std::size_t pos) {
  const std::size_t n = gbk::CharSizeAt(bytes, pos);
  if (n > 1) return n;
  return gbk::IsLeadByte(static_cast<unsigned char>(bytes[pos])) && pos + 1 < bytes.size() ? 2 : 1;
}

// Longest string the functions that repeat text build (空格, ITOS, 全角数).
constexpr std::int64_t kMaxBuiltText = 16 * 1024 * 1024;
[[noreturn]] void TooLongError();

}  // namespace exprutil
