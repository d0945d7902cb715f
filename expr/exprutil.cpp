/*
 * Turns text into numbers and dates and back for expressions, and applies printf-like display
 * formats. The number parsers report failure through their bool result, while narrowing to 32
 * bits, the date range check and a bad format throw. A display format is cut into the text before
 * its directive, the directive and the text after; the argument becomes a body, which is padded
 * before the three are joined. The float directives reuse the fixed-point and general texts that
 * are also offered on their own. No state is kept between calls.
 */
#include "expr/exprutil.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "base/format.h"
#include "expr/expr.h"

namespace exprutil {

void IntegerError(std::string_view text) { throw NotValidError(text, "integer value"); }
void FloatError(std::string_view text) { throw NotValidError(text, "floating point value"); }
void DateError(std::string_view text) { throw NotValidError(text, "date"); }
void DateTimeError(std::string_view text) { throw NotValidError(text, "date and time"); }
void TooLongError() { throw EExprErr("字符串太长"); }

namespace {

bool Blank(char c) { return c == ' ' || c == '\t'; }
bool Digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// The value is written only on success, so a caller's old content survives a failure. The whole
// text must be used up, and an empty text or a lone sign fails for want of a digit.
bool TryParseInt32(std::string_view t, std::int32_t& value) {
  std::size_t i = 0;
  while (i < t.size() && Blank(t[i])) ++i;
  bool neg = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
  const std::size_t digitsStart = i;
  std::int64_t v = 0;
  while (i < t.size() && Digit(t[i])) {
    v = v * 10 + (t[i] - '0');
    // Checked after each digit so that a long run of digits cannot overflow the 64-bit total.
    // 2147483648 itself must pass here because the sign is applied later: "-2147483648" is
    // accepted, while "2147483648" fails the final range test.
    if (v > 2147483648LL) return false;
    ++i;
  }
  if (i == digitsStart) return false;
  while (i < t.size() && Blank(t[i])) ++i;
  if (i != t.size()) return false;
  if (neg) v = -v;
  if (v > 2147483647LL || v < -2147483648LL) return false;
  value = static_cast<std::int32_t>(v);
  return true;
}

bool TryParseFloat(std::string_view t, double& value) {
  // The runtime's float text, but only blanks and tabs may stand around it (the runtime
  // form also allows other control characters there).
  std::size_t b = 0, e = t.size();
  while (b < e && Blank(t[b])) ++b;
  while (e > b && Blank(t[e - 1])) --e;
  t = t.substr(b, e - b);
  // With blanks and tabs gone, a control character left at either end, as in "\n1", is refused
  // before TryStrToFloat could skip it. The unsigned cast keeps bytes from 0x80 up from comparing
  // as negative.
  if (!t.empty() && (static_cast<unsigned char>(t.front()) <= ' ' || static_cast<unsigned char>(t.back()) <= ' '))
    return false;
  return TryStrToFloat(t, value);
}

namespace {

// The integer values of the language are 32-bit: a whole number outside that range (or
// no number at all) is a conversion error, the same at every size (no silent wrap).
std::int32_t Whole32(double value, double whole) {
  // The test is on the result, not the input: 2147483647.9 truncates to a fitting value but rounds
  // to 2147483648 and raises. It must come before the cast, which is undefined for a double
  // outside the target's range.
  if (!std::isfinite(whole) || whole > 2147483647.0 || whole < -2147483648.0)
    throw EConvertError("数值 " + GeneralText(value) + " 超出整数的范围 -2147483648 至 2147483647");
  return static_cast<std::int32_t>(whole);
}

}  // namespace

std::int32_t TruncToInt32(double value) { return Whole32(value, std::trunc(value)); }
// nearbyint follows the current rounding mode; under the default one 2.5 gives 2 and 3.5 gives 4.
std::int32_t RoundToInt32(double value) { return Whole32(value, std::nearbyint(value)); }

std::string FixedText(double value, int decimals) {
  if (!std::isfinite(value)) return std::isnan(value) ? "NAN" : (value > 0 ? "INF" : "-INF");
  if (decimals < 0) decimals = 0;
  // The shortest digits that read back exactly, then rounded half away from zero in decimal.
  char buf[64];
  // Writes 18 significant digits of the magnitude; the sign is put back at the end, once it is
  // known whether a nonzero digit remains.
  std::snprintf(buf, sizeof buf, "%.17e", std::fabs(value));
  // buf: d.dddddddddddddddde[+-]xx
  std::string mantissa;
  mantissa += buf[0];
  const char* p = buf + 2;
  while (*p && *p != 'e') mantissa += *p++;
  const int exp10 = std::atoi(p + 1);
  // digits of value = mantissa * 10^(exp10 - (len-1)); point after position exp10+1
  // Build integer and fraction digit strings.
  std::string digits = mantissa;
  int pointPos = exp10 + 1;  // digits before the point
  // Gives a value below 1 its leading zeros. For 0.05 the exponent is -2 and pointPos is -1, so
  // two zeros go in front and the digits "005..." split into "0" and "05...".
  if (pointPos <= 0) {
    digits.insert(0, static_cast<std::size_t>(-pointPos + 1), '0');
    pointPos = 1;
  }
  while (static_cast<int>(digits.size()) < pointPos + decimals + 1) digits += '0';
  // Round at position pointPos + decimals.
  const std::size_t cut = static_cast<std::size_t>(pointPos + decimals);
  // The padding loop above left at least one digit beyond the cut, so this index exists even when
  // many decimals are asked for.
  const bool up = digits[cut] >= '5';
  digits.resize(cut);
  if (up) {
    // Carries the round-up leftwards through nines. 9.996 with 2 decimals keeps "999", which
    // becomes "000"; the carry runs off the front, so a "1" is inserted and the point moves right,
    // giving "10.00".
    int k = static_cast<int>(digits.size()) - 1;
    while (k >= 0) {
      if (digits[static_cast<std::size_t>(k)] == '9') {
        digits[static_cast<std::size_t>(k)] = '0';
        --k;
      } else {
        ++digits[static_cast<std::size_t>(k)];
        break;
      }
    }
    if (k < 0) {
      digits.insert(0, 1, '1');
      ++pointPos;
    }
  }
  std::string intPart = digits.substr(0, static_cast<std::size_t>(pointPos));
  const std::string frac = digits.substr(static_cast<std::size_t>(pointPos));
  std::size_t nz = 0;
  while (nz + 1 < intPart.size() && intPart[nz] == '0') ++nz;
  intPart.erase(0, nz);
  std::string out = intPart;
  if (decimals > 0) out += "." + frac;
  // A negative value that rounds to nothing loses its sign: -0.001 with 2 decimals is "0.00".
  bool allZero = true;
  for (char c : out)
    if (c >= '1' && c <= '9') allZero = false;
  if (value < 0 && !allZero) out.insert(0, 1, '-');
  return out;
}

std::string GeneralText(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  if (value == 0) return "0";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14e", value);
  // d.dddddddddddddde[+-]xx : 15 significant digits
  std::string s = buf;
  // The exponent is read from the formatted text, so it already reflects any rounding up to the
  // next power of ten.
  const std::size_t e = s.find('e');
  const int exp10 = std::atoi(s.c_str() + e + 1);
  std::string mant = s.substr(0, e);
  bool neg = false;
  if (mant[0] == '-') {
    neg = true;
    mant.erase(0, 1);
  }
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out;
  // Plain notation covers exponents -5 to 14: 0.00001 stays plain, while 1E15 and 0.000001
  // (written 1E-6) do not. A positive exponent gets no plus sign.
  if (exp10 >= 15 || exp10 < -5) {
    out = digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += "E";
    if (exp10 < 0) out += "-";
    out += std::to_string(std::abs(exp10));
  } else if (exp10 >= 0) {
    // 1500 has digits "15" and needs four integer places, so two zeros are appended; 12.5 has
    // "125" and is split after two.
    const std::size_t intLen = static_cast<std::size_t>(exp10) + 1;
    if (digits.size() <= intLen) {
      out = digits + std::string(intLen - digits.size(), '0');
    } else {
      out = digits.substr(0, intLen) + "." + digits.substr(intLen);
    }
  } else {
    out = "0." + std::string(static_cast<std::size_t>(-exp10 - 1), '0') + digits;
  }
  return neg ? "-" + out : out;
}

// ---- dates ----

void CheckDateRange(double value) {
  // 0001-01-01 .. 9999-12-31
  // A negative date-time counts its time forward from midnight of its day, so the first
  // day of year 1 (-693593) runs down to just above -693594.
  if (!std::isfinite(value) || value <= -693594.0 || value >= 2958466.0)
    throw EConvertError("Invalid argument to date encode");
}

std::string FormatDatePicture(std::string_view f, TDateTime value) {
  // The expression texts are the number fields alone, with "/" and ":" as written, so a
  // stored date reads the same whatever the date settings; only the range check is ours.
  CheckDateRange(value);
  return FormatDateTimeDigits(f, value);
}

std::string ShortDateText(TDateTime value) { return FormatDatePicture("yyyy/mm/dd", value); }

std::string DateTimeText(TDateTime value) {
  std::string out = ShortDateText(value);
  int h, n, s, ms;
  DecodeTime(value, h, n, s, ms);
  // Milliseconds don't count here, so a time under one second past midnight gives the date alone.
  if (h || n || s) out += " " + FormatDatePicture("hh:nn:ss", value);
  return out;
}

TDateTime ParseDateText(std::string_view text, bool allowTime, const TFormatSettings& settings) {
  // Works on a copy, so the caller's settings keep their own formats.
  TFormatSettings fs = settings;
  fs.ShortDateFormat = "yyyy/mm/dd";
  fs.ShortTimeFormat = "hh:mm:ss";
  return allowTime ? StrToDateTime(text, fs) : StrToDate(text, fs);
}

// ---- display formats ----

namespace {

// A width or precision of -1 means the format gave none, which differs from 0: "%f" gets the
// default 2 decimals, "%.f" gets none.
struct Directive {
  std::size_t start = 0, end = 0;
  bool left = false;
  int width = -1, precision = -1;
  char type = 0;
};

[[noreturn]] void FormatError(std::string_view format) {
  throw EExprErr("Format '" + std::string(format) + "' invalid or incompatible with argument");
}

// Finds the one directive; "%%" is a percent sign.
Directive FindDirective(std::string_view f, std::string& before, std::string& after) {
  Directive d;
  bool found = false;
  // Literal text goes to before until the directive has been read, then to after.
  std::string* out = &before;
  for (std::size_t i = 0; i < f.size();) {
    if (f[i] != '%') {
      *out += f[i++];
      continue;
    }
    if (i + 1 < f.size() && f[i + 1] == '%') {
      *out += '%';
      i += 2;
      continue;
    }
    if (found) FormatError(f);
    found = true;
    d.start = i++;
    if (i < f.size() && f[i] == '-') d.left = true, ++i;
    // Leaves v as it was when no digit follows, which keeps the defaults. The limit of 1000 is
    // tested per digit, so v cannot overflow and the padding stays bounded.
    auto num = [&](int& v) {
      if (i < f.size() && Digit(f[i])) {
        v = 0;
        while (i < f.size() && Digit(f[i])) {
          v = v * 10 + (f[i] - '0');
          if (v > 1000) FormatError(f);
          ++i;
        }
      }
    };
    num(d.width);
    if (i < f.size() && f[i] == '.') {
      ++i;
      d.precision = 0;
      num(d.precision);
    }
    if (i >= f.size()) FormatError(f);
    d.type = UpperCase(f.substr(i++, 1))[0];
    d.end = i;
    out = &after;
  }
  if (!found) FormatError(f);
  return d;
}

// The width counts bytes of the stored (GBK) text, as the runtime's Format does.
std::string Pad(std::string s, const Directive& d) {
  const std::size_t bytes = gbk::ByteLength(s);
  // A body at least as wide as the field is returned whole, not cut.
  if (d.width > 0 && bytes < static_cast<std::size_t>(d.width)) {
    const std::size_t fill = static_cast<std::size_t>(d.width) - bytes;
    if (d.left) s.append(fill, ' ');
    else s.insert(0, fill, ' ');
  }
  return s;
}

// Takes FixedText output. A comma goes wherever the digits still to come are a multiple of three:
// "1234567.89" becomes "1,234,567.89". "INF" and "NAN" have three letters and pass unchanged.
std::string Thousands(const std::string& fixed) {
  std::size_t start = fixed[0] == '-' ? 1 : 0;
  std::size_t point = fixed.find('.');
  if (point == std::string::npos) point = fixed.size();
  std::string intPart = fixed.substr(start, point - start);
  std::string grouped;
  for (std::size_t k = 0; k < intPart.size(); ++k) {
    if (k > 0 && (intPart.size() - k) % 3 == 0) grouped += ',';
    grouped += intPart[k];
  }
  return fixed.substr(0, start) + grouped + fixed.substr(point);
}

std::string FloatDirective(const Directive& d, double v, std::string_view f) {
  switch (d.type) {
    case 'F': return FixedText(v, d.precision < 0 ? 2 : d.precision);
    case 'N': return Thousands(FixedText(v, d.precision < 0 ? 2 : d.precision));
    case 'M': {
      std::string s = Thousands(FixedText(std::fabs(v), d.precision < 0 ? 2 : d.precision));
      return (v < 0 ? "-￥" : "￥") + s;
    }
    case 'E': {
      char buf[64];
      // The precision counts significant digits, hence p - 1 after the point: "%.3E" turns 1234.5
      // into "1.23E+03". The cap of 18 also keeps the text within buf.
      const int p = d.precision < 1 ? 15 : (d.precision > 18 ? 18 : d.precision);
      std::snprintf(buf, sizeof buf, "%.*E", p - 1, v);
      return buf;
    }
    case 'G': {
      // Precisions 1 to 14 use the C library's form, whose exponent looks different: "1E+20"
      // there, "1E20" from GeneralText.
      if (d.precision <= 0 || d.precision >= 15) return GeneralText(v);
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.*G", d.precision, v);
      return buf;
    }
    default: FormatError(f);
  }
}

}  // namespace

std::string FormatNumber(std::string_view f, std::int32_t v) {
  std::string before, after;
  const Directive d = FindDirective(f, before, after);
  std::string body;
  switch (d.type) {
    case 'D':
    case 'U': {
      // Widened before negating, because -2147483648 has no positive 32-bit counterpart.
      std::string digits = std::to_string(v < 0 ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v));
      if (d.type == 'U') digits = std::to_string(static_cast<std::uint32_t>(v));
      // Zeros are added before the sign, so "%.5d" writes -42 as "-00042".
      if (d.precision > 0 && static_cast<int>(digits.size()) < d.precision)
        digits.insert(0, static_cast<std::size_t>(d.precision) - digits.size(), '0');
      body = (d.type == 'D' && v < 0 ? "-" : "") + digits;
      break;
    }
    case 'X': {
      // Negative values appear as their 32-bit pattern: -1 is "FFFFFFFF".
      char buf[16];
      std::snprintf(buf, sizeof buf, "%X", static_cast<unsigned>(v));
      body = buf;
      if (d.precision > 0 && static_cast<int>(body.size()) < d.precision)
        body.insert(0, static_cast<std::size_t>(d.precision) - body.size(), '0');
      break;
    }
    default: FormatError(f);
  }
  return before + Pad(body, d) + after;
}

std::string FormatNumber(std::string_view f, double v) {
  std::string before, after;
  const Directive d = FindDirective(f, before, after);
  if (d.type == 'D' || d.type == 'U' || d.type == 'X' || d.type == 'S') FormatError(f);
  return before + Pad(FloatDirective(d, v, f), d) + after;
}

}  // namespace exprutil
