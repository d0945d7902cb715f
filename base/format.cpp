/*
 * Turns numbers into text and text into numbers, and holds small helpers for trimming, case,
 * comparison and quoting. Float output goes through ToDecimal, which rounds once and yields plain
 * digits with an exponent; the text builders only place those digits and do not round again.
 * Format walks a pattern and fetches arguments in order, while FormatFloat picks a section,
 * analyses its placeholders, computes the digits and lays them out. The Try parsers report failure
 * by their result and leave the output untouched; the throwing and defaulting parsers are built on
 * them. Nothing here keeps state between calls.
 */
#include "base/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "base/exception.h"
#include "base/textcodec.h"

namespace {

// Widths and precisions above this are refused: a pattern comes from stored data and
// must not make us build a text of gigabytes.
constexpr int kMaxWidth = 100000;
// Matches the 18 digits ToDecimal extracts, so a higher precision could add nothing but zeros.
constexpr int kMaxFloatDigits = 18;
const char* const kCurrency = "\xEF\xBF\xA5";  // U+FFE5, the full-width yuan sign

// A float as decimal digits: value = 0.d1d2d3... * 10^exponent. digits has no trailing
// zeros; an empty digits is zero.
struct Decimal {
  bool negative = false;
  bool special = false;  // NaN or infinity: text holds the spelling
  std::string text;
  std::string digits;
  // 123.4 has the digits "1234" and exponent 3; 0.05 has the digit "5" and exponent -1.
  int exponent = 0;
};

// Rounds |value| half away from zero at the smaller of `precision` significant digits
// and `decimals` digits after the point. The value is first taken to 18 significant
// digits, the resolution the stored texts were made with.
Decimal ToDecimal(double value, int precision, int decimals) {
  Decimal d;
  if (std::isnan(value)) {
    d.special = true;
    d.text = "NAN";
    return d;
  }
  d.negative = std::signbit(value);
  if (std::isinf(value)) {
    d.special = true;
    d.text = d.negative ? "-INF" : "INF";
    return d;
  }
  if (value == 0) {
    d.negative = false;
    return d;
  }
  char buf[64];
  // One digit before the point and 17 behind it give the 18 significant digits. The sign is
  // already in d.negative, so only the magnitude is printed.
  std::snprintf(buf, sizeof buf, "%.17e", std::fabs(value));
  // buf: d.ddddddddddddddddde[+-]xx
  std::string digits;
  const char* p = buf;
  for (; *p && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') digits += *p;
  const int exp10 = std::atoi(p + 1);
  // The printed form has one digit before the point, this one has none, hence the 1: 12.5 prints
  // as 1.25e+01 and gets exponent 2.
  d.exponent = exp10 + 1;
  int keep = precision;
  // Callers pass 1000 for "no limit on decimals". Otherwise the digits kept are those before the
  // point plus the decimals: 12.5 with 0 decimals keeps 2 + 0 = 2 digits.
  if (decimals < 1000) keep = std::min(keep, d.exponent + decimals);
  // The first digit lies more than one place behind the last decimal, so the value rounds to zero
  // whatever it is: 0.004 with 1 decimal has exponent -2 and keep -1.
  if (keep < 0) {
    d.digits.clear();
  } else if (keep < static_cast<int>(digits.size())) {
    const bool up = digits[static_cast<std::size_t>(keep)] >= '5';
    digits.resize(static_cast<std::size_t>(keep));
    if (up) {
      // Carries the round-up leftwards through nines. With keep 0 the loop is skipped and the
      // inserted '1' is the whole result: 0.07 with 1 decimal becomes 0.1.
      int i = keep - 1;
      while (i >= 0 && digits[static_cast<std::size_t>(i)] == '9') digits[static_cast<std::size_t>(i--)] = '0';
      if (i >= 0) {
        ++digits[static_cast<std::size_t>(i)];
      } else {
        // The carry ran past the first digit, so the number grows by one place: 9.5 with 0
        // decimals goes from "9" to "0" to "10", exponent 2.
        digits.insert(digits.begin(), '1');
        d.exponent += 1;
      }
    }
    d.digits = digits;
  } else {
    d.digits = digits;
  }
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  if (d.digits.empty()) {
    // A value that rounds to nothing also loses its sign, so -0.001 with 2 decimals prints as 0.00
    // and not as -0.00.
    d.negative = false;
    d.exponent = 0;
  }
  return d;
}

// Positions outside the digits read as '0'. This restores stripped trailing zeros, and negative
// positions supply the zeros between the point and the first digit.
char DigitAt(const Decimal& d, int i) {
  return i >= 0 && i < static_cast<int>(d.digits.size()) ? d.digits[static_cast<std::size_t>(i)] : '0';
}

// Zeros go in before the sign, so minDigits counts digits only: 5 with a forced sign and 3 digits
// gives "+005", and -7 with 0 gives "-7".
std::string ExponentText(int exp, bool forceSign, int minDigits) {
  std::string s = std::to_string(exp < 0 ? -exp : exp);
  if (static_cast<int>(s.size()) < minDigits) s.insert(0, static_cast<std::size_t>(minDigits) - s.size(), '0');
  if (exp < 0) return "-" + s;
  return forceSign ? "+" + s : s;
}

std::string GroupThousands(const std::string& intPart) {
  std::string out;
  const std::size_t n = intPart.size();
  for (std::size_t i = 0; i < n; ++i) {
    // A comma goes where the digits still to come are a multiple of three: "1234567" gets one
    // before the 2 and one before the 5. The input must carry no sign, or the sign would count as
    // a digit.
    if (i > 0 && (n - i) % 3 == 0) out += ',';
    out += intPart[i];
  }
  return out;
}

// Integer and fraction digits of a fixed text with `decimals` decimals.
void FixedParts(const Decimal& d, int decimals, std::string& intPart, std::string& fracPart) {
  intPart.clear();
  if (d.exponent <= 0 || d.digits.empty()) {
    intPart = "0";
  } else {
    for (int i = 0; i < d.exponent; ++i) intPart += DigitAt(d, i);
  }
  fracPart.clear();
  // The first decimal sits at index d.exponent: for 0.05 that is -1, so two decimals read indexes
  // -1 and 0 and give "05".
  for (int i = 0; i < decimals; ++i) fracPart += d.digits.empty() ? '0' : DigitAt(d, d.exponent + i);
}

std::string GeneralText(double value, int precision) {
  const Decimal d = ToDecimal(value, precision, 1000);
  if (d.special) return d.text;
  if (d.digits.empty()) return "0";
  std::string s = d.negative ? "-" : "";
  const int n = static_cast<int>(d.digits.size());
  // Chooses between plain and exponent form. With precision 15, 0.0001 has exponent -3 and stays
  // plain, while 0.00001 has -4 and becomes "1E-5"; at the upper end 1E15 has exponent 16 and no
  // longer fits.
  if (d.exponent > precision || d.exponent < -3) {
    s += d.digits[0];
    if (n > 1) s += "." + d.digits.substr(1);
    s += "E" + ExponentText(d.exponent - 1, false, 0);
    return s;
  }
  if (d.exponent <= 0) {
    s += "0." + std::string(static_cast<std::size_t>(-d.exponent), '0') + d.digits;
    return s;
  }
  for (int i = 0; i < d.exponent; ++i) s += DigitAt(d, i);
  if (n > d.exponent) s += "." + d.digits.substr(static_cast<std::size_t>(d.exponent));
  return s;
}

// Here precision counts all mantissa digits, the one before the point included: 1234.5 with
// precision 4 and 3 exponent digits gives "1.235E+003".
std::string ExponentFormText(double value, int precision, int expDigits) {
  const Decimal d = ToDecimal(value, precision, 1000);
  if (d.special) return d.text;
  std::string s = d.negative ? "-" : "";
  s += DigitAt(d, 0);
  if (precision > 1) {
    s += '.';
    for (int i = 1; i < precision; ++i) s += DigitAt(d, i);
  }
  // Zero has no digits and would otherwise show exponent -1.
  const int exp = d.digits.empty() ? 0 : d.exponent - 1;
  s += "E" + ExponentText(exp, true, expDigits);
  return s;
}

std::string FixedFormText(double value, int decimals, bool thousands, int precision = kMaxFloatDigits) {
  const Decimal d = ToDecimal(value, precision, decimals);
  if (d.special) return d.text;
  std::string ip, fp;
  FixedParts(d, decimals, ip, fp);
  std::string s = d.negative ? "-" : "";
  s += thousands ? GroupThousands(ip) : ip;
  if (decimals > 0) s += "." + fp;
  return s;
}

std::string CurrencyText(double value, int decimals, int precision = kMaxFloatDigits) {
  const Decimal d = ToDecimal(value, precision, decimals);
  if (d.special) return d.text;
  std::string ip, fp;
  FixedParts(d, decimals, ip, fp);
  std::string s = kCurrency;
  // The minus sign stands between the currency sign and the digits, unlike in FixedFormText, where
  // it comes first.
  if (d.negative) s += '-';
  s += GroupThousands(ip);
  if (decimals > 0) s += "." + fp;
  return s;
}

std::string Hex(std::uint64_t v, int minDigits) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string s;
  // The body runs at least once, so zero yields "0" and not an empty text. A minDigits of -1,
  // which ArgText passes when there is no precision, simply adds no padding.
  do {
    s.insert(s.begin(), kDigits[v & 15]);
    v >>= 4;
  } while (v);
  if (static_cast<int>(s.size()) < minDigits) s.insert(0, static_cast<std::size_t>(minDigits) - s.size(), '0');
  return s;
}

// Must not return: ArgText relies on that where it leaves its value unset or ends without a
// result.
[[noreturn]] void FormatError(std::string_view pattern) {
  throw EConvertError("Format '" + std::string(pattern) + "' invalid or incompatible with argument");
}

std::string DigitsWithPrecision(std::string digits, int precision) {
  if (precision > static_cast<int>(digits.size()))
    digits.insert(0, static_cast<std::size_t>(precision) - digits.size(), '0');
  return digits;
}

std::string PadToWidth(std::string s, int width, bool left) {
  // Width is measured in GBK bytes, not in the UTF-8 bytes of s, so a two-byte Chinese character
  // fills two columns. A text already as long as the width is returned whole.
  const std::size_t len = gbk::ByteLength(s);
  if (width > 0 && static_cast<std::size_t>(width) > len) {
    std::string pad(static_cast<std::size_t>(width) - len, ' ');
    s = left ? s + pad : pad + s;
  }
  return s;
}

// Control characters count as blank too. The cast matters where char is signed: bytes of UTF-8
// characters would be negative there and be taken for blanks.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// The text of one argument for a format specifier of the given type (lower case) and
// precision (-1: none), before it is padded to its width.
std::string ArgText(std::string_view pattern, char type, const FormatArg& a, int precision) {
  switch (type) {
    case 'd':
    case 'u': {
      if (!a.IsInteger()) FormatError(pattern);
      std::int64_t v = a.Integer();
      std::string digits;
      bool negative = false;
      if (type == 'u') {
        // Values of the 32-bit range print as their unsigned 32-bit form.
        const std::uint64_t u = (v >= INT32_MIN && v < 0) ? static_cast<std::uint32_t>(v) : static_cast<std::uint64_t>(v);
        digits = std::to_string(u);
      } else {
        negative = v < 0;
        // Negates in unsigned arithmetic because the smallest 64-bit value has no positive
        // counterpart.
        digits = negative ? std::to_string(0 - static_cast<std::uint64_t>(v)) : std::to_string(v);
      }
      // For integers the precision is a minimum number of digits and the sign is not counted: -42
      // with precision 5 gives "-00042".
      return (negative ? "-" : "") + DigitsWithPrecision(digits, precision);
    }
    case 'x':
    case 'p': {
      if (!a.IsInteger()) FormatError(pattern);
      const std::int64_t v = a.Integer();
      const std::uint64_t u = (v >= INT32_MIN && v < 0) ? static_cast<std::uint32_t>(v) : static_cast<std::uint64_t>(v);
      // 'p' ignores the precision and always shows 8 digits, or 16 once the value needs more than
      // 32 bits.
      return type == 'p' ? Hex(u, u > 0xFFFFFFFFu ? 16 : 8) : Hex(u, precision);
    }
    case 'e':
    case 'f':
    case 'g':
    case 'n':
    case 'm': {
      double v;
      if (a.IsFloat())
        v = a.Float();
      else if (a.IsInteger())
        v = static_cast<double>(a.Integer());
      else
        FormatError(pattern);
      if (type == 'e' || type == 'g') {
        // For 'e' and 'g' an absent or too large precision falls back to 15, whereas the fixed
        // forms below default to 2 and cap at 18.
        if (precision < 0 || precision > kMaxFloatDigits) precision = 15;
        if (precision == 0) precision = 1;
        return type == 'e' ? ExponentFormText(v, precision, 3) : GeneralText(v, precision);
      }
      if (precision < 0) precision = 2;
      if (precision > kMaxFloatDigits) precision = kMaxFloatDigits;
      return type == 'f'   ? FixedFormText(v, precision, false)
             : type == 'n' ? FixedFormText(v, precision, true)
                           : CurrencyText(v, precision);
    }
    case 's':
      if (!a.IsString()) FormatError(pattern);
      // For strings the precision is a maximum length in GBK bytes.
      return precision >= 0 ? gbk::Cut(a.String(), static_cast<std::size_t>(precision)) : a.String();
    default:
      FormatError(pattern);
  }
}

}  // namespace

// Makes one pass over the pattern; a specifier reads as %[index:][-][width][.precision]type.
// Index, width and precision may each be "*", which takes its number from the arguments before the
// value itself is fetched: "%*d" with 5 and 42 pads 42 to width 5.
std::string Format(std::string_view pattern, std::span<const FormatArg> args) {
  std::string out;
  std::size_t argIndex = 0;
  std::size_t i = 0;
  const std::size_t n = pattern.size();
  auto nextArg = [&]() -> const FormatArg& {
    if (argIndex >= args.size())
      throw EConvertError("No argument for format '" + std::string(pattern) + "'");
    return args[argIndex++];
  };
  // A number in the pattern or "*"; -1 when there is none.
  auto readNumber = [&]() -> int {
    if (i < n && pattern[i] == '*') {
      ++i;
      const FormatArg& a = nextArg();
      if (!a.IsInteger()) FormatError(pattern);
      const std::int64_t v = a.Integer();
      if (v > kMaxWidth) FormatError(pattern);
      // A negative "*" argument counts as 0, since -1 is reserved for "no number".
      return v < 0 ? 0 : static_cast<int>(v);
    }
    if (i >= n || pattern[i] < '0' || pattern[i] > '9') return -1;
    std::int64_t v = 0;
    while (i < n && pattern[i] >= '0' && pattern[i] <= '9') {
      v = v * 10 + (pattern[i++] - '0');
      // Checked after each digit, so a long run of digits is refused before v can overflow.
      if (v > kMaxWidth) FormatError(pattern);
    }
    return static_cast<int>(v);
  };

  while (i < n) {
    const char c = pattern[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    ++i;
    if (i >= n) FormatError(pattern);
    if (pattern[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // This number may be an argument index or a width; only a following ':' tells. In "%1:5d" it
    // is 1, becomes the index, and the width 5 is read afterwards.
    int number = readNumber();
    if (i < n && pattern[i] == ':') {
      if (number < 0) FormatError(pattern);
      ++i;
      // Moves the running position as well, so "%1:s %s" uses arguments 1 and 2. An index past the
      // end is caught by nextArg.
      argIndex = static_cast<std::size_t>(number);
      number = -1;
    }
    bool left = false;
    // A number that was not an index is already the width, so '-' is accepted only in front of it.
    if (number < 0 && i < n && pattern[i] == '-') {
      left = true;
      ++i;
    }
    int width = number >= 0 ? number : readNumber();
    int precision = -1;
    if (i < n && pattern[i] == '.') {
      ++i;
      precision = readNumber();
      // A point without a number means precision 0, which differs from no point at all (-1).
      if (precision < 0) precision = 0;
    }
    if (i >= n) FormatError(pattern);
    const char type = static_cast<char>(pattern[i] >= 'A' && pattern[i] <= 'Z' ? pattern[i] + 32 : pattern[i]);
    ++i;
    // Checked before nextArg runs, so an unknown letter is reported as a bad pattern even when no
    // argument is left.
    if (std::string_view("dupxefgnms").find(type) == std::string_view::npos) FormatError(pattern);
    std::string text = ArgText(pattern, type, nextArg(), precision);
    out += PadToWidth(std::move(text), width, left);
  }
  return out;
}

std::string Format(std::string_view pattern, std::initializer_list<FormatArg> args) {
  return Format(pattern, std::span<const FormatArg>(args.begin(), args.size()));
}

std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits) {
  precision = std::clamp(precision, 1, kMaxFloatDigits);
  // digits means decimals in the fixed, number and currency forms, but the minimum number of
  // exponent digits in ffExponent; ffGeneral does not use it.
  digits = std::clamp(digits, 0, kMaxFloatDigits);
  switch (format) {
    case TFloatFormat::ffGeneral:
      return GeneralText(value, precision);
    case TFloatFormat::ffExponent:
      return ExponentFormText(value, precision, digits);
    case TFloatFormat::ffFixed:
    case TFloatFormat::ffNumber:
    case TFloatFormat::ffCurrency: {
      // Too many integer digits for the precision: the general form.
      const Decimal d = ToDecimal(value, precision, 1000);
      // 12345 with precision 3 has exponent 5, so it comes out as "1.23E4" and not as a fixed text
      // with made-up zeros.
      if (!d.special && !d.digits.empty() && d.exponent > precision) return GeneralText(value, precision);
      if (format == TFloatFormat::ffCurrency) return CurrencyText(value, digits, precision);
      return FixedFormText(value, digits, format == TFloatFormat::ffNumber, precision);
    }
  }
  return GeneralText(value, precision);
}

// 15 digits hide the noise of binary fractions: 0.1 + 0.2 gives "0.3".
std::string FloatToStr(double value) { return GeneralText(value, 15); }

namespace {

// One section of a FormatFloat pattern, analysed.
struct FloatSection {
  // Points into the caller's pattern, which must outlive the section.
  std::string_view text;
  int intDigits = 0;        // placeholders before the point
  int firstIntZero = -1;    // index (from the point leftwards counted) of the left-most '0'
  int fracZeros = 0;        // '0' after the point
  int fracDigits = 0;       // all placeholders after the point
  bool point = false;
  bool thousands = false;
  bool scientific = false;
};

// Splits the pattern into at most three sections at ';' outside quotes.
std::vector<std::string_view> SplitSections(std::string_view pattern) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  char quote = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';' && parts.size() < 2) {
      parts.push_back(pattern.substr(start, i - start));
      start = i + 1;
    }
  }
  // Always adds the remainder, even an empty one, so the result has at least one section and
  // FormatFloat may read parts[0].
  parts.push_back(pattern.substr(start));
  return parts;
}

FloatSection Analyse(std::string_view text) {
  FloatSection s;
  s.text = text;
  char quote = 0;
  int intZeroPos = -1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '0' || c == '#') {
      // Zeros behind the exponent mark set its length and are counted by LayOut, so they must not
      // add to the mantissa's placeholders.
      if (s.scientific) continue;
      if (s.point) {
        ++s.fracDigits;
        // Stores the position of the last '0', so a '#' in front of it is kept as well: "0.#0"
        // gives 2 and both decimals show.
        if (c == '0') s.fracZeros = s.fracDigits;
      } else {
        ++s.intDigits;
        // Counted from the left here and turned round at the end: in "#,##0" the zero is the
        // fourth of four placeholders, so 4 - 4 + 1 = 1 digit is compulsory.
        if (c == '0' && intZeroPos < 0) intZeroPos = s.intDigits;
      }
    } else if (c == '.' && !s.point && !s.scientific) {
      s.point = true;
    } else if (c == ',' && !s.point) {
      s.thousands = true;
    } else if ((c == 'E' || c == 'e') && i + 1 < text.size() && (text[i + 1] == '+' || text[i + 1] == '-')) {
      s.scientific = true;
    }
  }
  // Integer zeros: every placeholder from the first '0' to the point shows a digit.
  s.firstIntZero = intZeroPos < 0 ? 0 : s.intDigits - intZeroPos + 1;
  return s;
}

}  // namespace

namespace {

// A section without placeholders: its literal text only, quotes taken away.
std::string LiteralText(std::string_view text) {
  std::string out;
  char quote = 0;
  for (char c : text) {
    if (quote) {
      if (c == quote) quote = 0; else out += c;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else {
      out += c;
    }
  }
  return out;
}

// The digits a section shows of a value: the integer part (grouped if asked), the
// fraction and, in scientific form, the exponent's sign and digits.
struct FloatDigits {
  std::string intText, fracText, expText;
  bool negative = false;
};

FloatDigits DigitsFor(const FloatSection& sec, double value) {
  FloatDigits out;
  if (sec.scientific) {
    // The placeholders set the precision: "0.00E+00" has three, so 1234.5 is rounded to the digits
    // "123" and ends up as "1.23E+03".
    const int precision = std::clamp(sec.intDigits + sec.fracDigits, 1, kMaxFloatDigits);
    const Decimal d = ToDecimal(value, precision, 1000);
    out.negative = d.negative;
    const int intDigits = std::max(sec.intDigits, 1);
    // The exponent shrinks by the integer digits shown: with "00.0E+0", 1234.5 has 4 - 2 = 2 and
    // reads "12.3E+2".
    const int exp = d.digits.empty() ? 0 : d.exponent - intDigits;
    for (int i = 0; i < intDigits; ++i) out.intText += DigitAt(d, i);
    const std::size_t firstNonZero = out.intText.find_first_not_of('0');
    // Only a zero value has leading zeros here, since ToDecimal's first digit is otherwise not
    // '0'; it collapses to a single "0".
    out.intText = firstNonZero == std::string::npos ? "0" : out.intText.substr(firstNonZero);
    for (int i = 0; i < sec.fracDigits; ++i) out.fracText += DigitAt(d, intDigits + i);
    // The exponent's sign and digits are placed at the E.
    out.expText = (exp < 0 ? "-" : "+") + std::to_string(exp < 0 ? -exp : exp);
    return out;
  }
  const Decimal d = ToDecimal(value, kMaxFloatDigits, sec.fracDigits);
  out.negative = d.negative;
  std::string ip, fp;
  FixedParts(d, sec.fracDigits, ip, fp);
  // A zero integer part shows only if the pattern has a '0' for it: 0.5 is ".5" under "#.0" and
  // "0.5" under "0.0".
  if (ip == "0") ip.clear();
  if (static_cast<int>(ip.size()) < sec.firstIntZero) ip.insert(0, static_cast<std::size_t>(sec.firstIntZero) - ip.size(), '0');
  // Grouping follows the zero padding, so the added zeros are grouped too: 12 under "0,000" gives
  // "0,012".
  out.intText = sec.thousands ? GroupThousands(ip) : ip;
  // Optional trailing fraction digits ('#') drop their zeros.
  while (static_cast<int>(fp.size()) > sec.fracZeros && !fp.empty() && fp.back() == '0') fp.pop_back();
  out.fracText = fp;
  return out;
}

// The section's text with the digits put in place of its placeholders.
std::string LayOut(const FloatSection& sec, const FloatDigits& digits, bool useSign) {
  const std::string& intText = digits.intText;
  const std::string& fracText = digits.fracText;
  const std::string& expText = digits.expText;
  std::string out;
  // The sign goes in front of the whole section, before any literal text it starts with.
  if (digits.negative && useSign) out += '-';
  bool intWritten = false;
  bool pointSeen = false;
  std::size_t fracPos = 0;
  char quote = 0;
  const std::string_view t = sec.text;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (quote) {
      if (c == quote) quote = 0; else out += c;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '0' || c == '#') {
      if (!pointSeen) {
        // The first integer placeholder writes the complete integer part and later ones write
        // nothing, so a number with more digits than placeholders is not cut.
        if (!intWritten) {
          out += intText;
          intWritten = true;
        }
      } else if (fracPos < fracText.size()) {
        out += fracText[fracPos++];
      }
    } else if (c == ',') {
      // grouping is applied to the integer part as a whole
    } else if (c == '.' && !pointSeen) {
      // A pattern such as ".00" has no integer placeholder, so the integer part is written at the
      // point: 12.5 gives "12.50".
      if (!intWritten) {
        out += intText;
        intWritten = true;
      }
      pointSeen = true;
      // Without fraction digits the point is dropped too: 5 under "0.##" gives "5".
      if (!fracText.empty()) out += '.';
    } else if ((c == 'E' || c == 'e') && i + 1 < t.size() && (t[i + 1] == '+' || t[i + 1] == '-') && sec.scientific) {
      if (!intWritten) {
        out += intText;
        intWritten = true;
      }
      out += c;
      const bool alwaysSign = t[i + 1] == '+';
      ++i;
      std::size_t zeros = 0;
      // The zeros behind the sign give the least number of exponent digits; i ends on the last
      // one, and the loop's own step moves past it.
      while (i + 1 < t.size() && t[i + 1] == '0') {
        ++zeros;
        ++i;
      }
      std::string mag = expText.substr(1);
      if (mag.size() < zeros) mag.insert(0, zeros - mag.size(), '0');
      // "E+" shows the sign every time, "E-" only for a negative exponent.
      if (expText[0] == '-') out += '-'; else if (alwaysSign) out += '+';
      out += mag;
      pointSeen = true;  // placeholders after the exponent are spent
      fracPos = fracText.size();
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string FormatFloat(std::string_view pattern, double value) {
  if (pattern.empty()) return FloatToStr(value);
  // NaN and infinities have no digits to lay out, so the pattern is ignored.
  if (std::isnan(value) || std::isinf(value)) return FloatToStr(value);
  const std::vector<std::string_view> parts = SplitSections(pattern);
  std::string_view sectionText = parts[0];
  bool useSign = true;
  if (value < 0 && parts.size() >= 2 && !parts[1].empty()) {
    sectionText = parts[1];
    // The negative section supplies its own sign or brackets, so LayOut must not add a minus. An
    // empty second section falls back to the first one with the sign.
    useSign = false;
  }
  FloatSection sec = Analyse(sectionText);
  if (!sec.scientific) {
    const Decimal probe = ToDecimal(value, kMaxFloatDigits, sec.fracDigits);
    // The zero section is chosen by the rounded value: 0.001 under "0.00;-0.00;none" has no digits
    // left at two decimals and gives "none". A small negative value gets here too, after the
    // second section was selected.
    if (probe.digits.empty() && parts.size() >= 3 && !parts[2].empty()) {
      sectionText = parts[2];
      sec = Analyse(sectionText);
      useSign = false;
    }
  }
  // No placeholders: the literal text only (with the sign for the first section).
  if (sec.intDigits == 0 && sec.fracDigits == 0 && !sec.scientific) return LiteralText(sec.text);
  return LayOut(sec, DigitsFor(sec, value), useSign);
}

std::string IntToStr(std::int64_t value) { return std::to_string(value); }

std::string IntToHex(std::int64_t value, int digits) {
  // A negative value shows its 64-bit pattern, so -1 gives sixteen F's whatever digits says.
  return Hex(static_cast<std::uint64_t>(value), std::clamp(digits, 0, 32));
}

std::string BytesToHex(std::string_view bytes, std::string_view separator) {
  std::string out;
  out.reserve(bytes.size() * (2 + separator.size()));
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += separator;
    // The cast stops bytes above 7F from being sign-extended into long runs of F.
    out += Hex(static_cast<unsigned char>(bytes[i]), 2);
  }
  return out;
}

// Returns the exception without throwing it; the callers throw.
EConvertError NotValidError(std::string_view text, std::string_view what) {
  return EConvertError("'" + std::string(text) + "' is not a valid " + std::string(what));
}

bool TryStrToInt64(std::string_view text, std::int64_t& value) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  bool hex = false;
  if (i < text.size() && text[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // Rejects an empty text, a lone sign and a bare "$" or "0x". Leading spaces were skipped, but a
  // trailing one fails in the loop below.
  if (i >= text.size()) return false;
  std::uint64_t v = 0;
  // Decimal numbers get one more on the negative side, so the smallest 64-bit value can be read;
  // hexadecimal may fill all 64 bits.
  const std::uint64_t limit = hex ? std::numeric_limits<std::uint64_t>::max()
                                  : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return false;
    const unsigned base = hex ? 16 : 10;
    // Tests before multiplying, since v * base + digit could wrap round unnoticed.
    if (v > (limit - static_cast<unsigned>(digit)) / base) return false;
    v = v * base + static_cast<unsigned>(digit);
  }
  if (hex) {
    const std::int64_t s = static_cast<std::int64_t>(v);
    value = negative ? static_cast<std::int64_t>(0 - v) : s;
  } else {
    value = negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
  }
  return true;
}

bool TryStrToInt(std::string_view text, int& value) {
  std::int64_t v;
  if (!TryStrToInt64(text, v)) return false;
  // A hexadecimal text may spell a 32-bit pattern such as $FFFFFFFF.
  std::size_t i = text.find_first_not_of(" +-");
  const bool hex = i != std::string_view::npos && (text[i] == '$' || (text[i] == '0' && i + 1 < text.size() && (text[i + 1] | 0x20) == 'x'));
  // "$FFFFFFFF" is read as 4294967295 and becomes -1; the same number in decimal fails the range
  // check below.
  if (hex && v > INT32_MAX && v <= static_cast<std::int64_t>(UINT32_MAX)) v = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  if (v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int>(v);
  return true;
}

int StrToInt(std::string_view text) {
  int v;
  if (!TryStrToInt(text, v)) throw NotValidError(text, "integer value");
  return v;
}

std::int64_t StrToInt64(std::string_view text) {
  std::int64_t v;
  if (!TryStrToInt64(text, v)) throw NotValidError(text, "integer value");
  return v;
}

int StrToIntDef(std::string_view text, int defaultValue) {
  int v;
  return TryStrToInt(text, v) ? v : defaultValue;
}

bool TryStrToFloat(std::string_view text, double& value) {
  std::size_t b = 0, e = text.size();
  while (b < e && IsBlank(text[b])) ++b;
  while (e > b && IsBlank(text[e - 1])) --e;
  std::string_view t = text.substr(b, e - b);
  // Shape check: [sign] digits [. digits] [E [sign] digits], at least one mantissa digit.
  std::size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  const std::size_t mantissa = i;
  int digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') { ++i; ++digits; }
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') { ++i; ++digits; }
  }
  // Turns away "", "-" and "." as well as words such as "inf", which from_chars would accept.
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    int expDigits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') { ++i; ++expDigits; }
    if (expDigits == 0) return false;
  }
  if (i != t.size()) return false;
  // The sign stays out of the body because from_chars refuses a leading '+'; it is applied at the
  // end.
  std::string body(t.substr(mantissa));
  if (!body.empty() && body[0] == '.') body.insert(body.begin(), '0');
  double v = 0;
  const auto r = std::from_chars(body.data(), body.data() + body.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    // Underflow (a negative exponent) gives zero; overflow is not a number we can hold.
    const std::size_t e = body.find_first_of("eE");
    if (e == std::string::npos || e + 1 >= body.size() || body[e + 1] != '-') return false;
    v = 0;
  } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
    return false;
  }
  value = negative ? -v : v;
  return true;
}

double StrToFloat(std::string_view text) {
  double v;
  if (!TryStrToFloat(text, v)) throw NotValidError(text, "floating point value");
  return v;
}

double StrToFloatDef(std::string_view text, double defaultValue) {
  double v;
  return TryStrToFloat(text, v) ? v : defaultValue;
}

// TrimRight's temporary string lives until the whole expression ends, so the view TrimLeft takes
// of it is valid while it copies.
std::string Trim(std::string_view s) { return TrimLeft(TrimRight(s)); }

std::string TrimLeft(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size() && IsBlank(s[b])) ++b;
  return std::string(s.substr(b));
}

std::string TrimRight(std::string_view s) {
  std::size_t e = s.size();
  while (e > 0 && IsBlank(s[e - 1])) --e;
  return std::string(s.substr(0, e));
}

// Only a to z change. The bytes of other UTF-8 characters are all 0x80 or above and pass through
// untouched.
std::string UpperCase(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return r;
}

std::string LowerCase(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return r;
}

int CompareText(std::string_view a, std::string_view b) {
  // Names are mostly Latin: their GBK bytes are their own, so they are compared in place
  // (dictionary look-ups compare table names on every field of every open).
  auto latin = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  };
  if (latin(a) && latin(b)) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
      char x = a[i], y = b[i];
      // Folds to upper case, as the branch below does. The direction affects the order: '_' lies
      // between 'Z' and 'a', so it sorts after the letters here.
      if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
      if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
      if (x != y) return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
  }
  return gbk::Compare(UpperCase(a), UpperCase(b));
}

bool SameText(std::string_view a, std::string_view b) {
  // Folding does not change the length, so texts of different size cannot match.
  if (a.size() != b.size()) return false;
  // Latin letters fold, as UpperCase folds them; field and alias names are compared this
  // way on every record read, so nothing is copied.
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

std::string QuotedStr(std::string_view s, char quote) {
  std::string r(1, quote);
  for (char c : s) {
    r += c;
    // A quote inside the text is doubled: it's becomes 'it''s' with the apostrophe as quote.
    if (c == quote) r += quote;
  }
  r += quote;
  return r;
}
