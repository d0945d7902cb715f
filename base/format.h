#pragma once
// Number and text formatting with the runtime's rules: Format with typed arguments,
// FloatToStr and its relatives, integer and float parsing, and small string helpers.
//
// Widths, precisions and cuts of strings count bytes of the GBK encoding (the unit the
// stored layouts use), never splitting a character.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/exception.h"

// One argument of Format: an integer, a float or a string.
class FormatArg {
 public:
  FormatArg(int v) : value_(static_cast<std::int64_t>(v)) {}
  FormatArg(unsigned v) : value_(static_cast<std::int64_t>(v)) {}
  FormatArg(long v) : value_(static_cast<std::int64_t>(v)) {}
  FormatArg(long long v) : value_(static_cast<std::int64_t>(v)) {}
  FormatArg(unsigned long v) : value_(static_cast<std::int64_t>(v)) {}
  FormatArg(unsigned long long v) : value_(static_cast<std::int64_t>(v)) {}
  FormatArg(double v) : value_(v) {}
  FormatArg(const char* v) : value_(std::string(v ? v : "")) {}
  FormatArg(std::string v) : value_(std::move(v)) {}
  FormatArg(std::string_view v) : value_(std::string(v)) {}
  FormatArg(bool) = delete;  // say which: an integer or a text

  bool IsInteger() const { return std::holds_alternative<std::int64_t>(value_); }
  bool IsFloat() const { return std::holds_alternative<double>(value_); }
  bool IsString() const { return std::holds_alternative<std::string>(value_); }
  std::int64_t Integer() const { return std::get<std::int64_t>(value_); }
  double Float() const { return std::get<double>(value_); }
  const std::string& String() const { return std::get<std::string>(value_); }

 private:
  std::variant<std::int64_t, double, std::string> value_;
};

// Format(pattern, args): "%" ["index:"] ["-"] [width] ["." precision] type, where width,
// precision and index may be "*" (taken from the next integer argument) and type is one of
//   d  decimal integer (precision = least digits)      u  unsigned decimal
//   x  upper-case hexadecimal (precision = least digits)
//   e  scientific, precision = significant digits (15)  f  fixed, precision = decimals (2)
//   g  general, precision = significant digits (15)    n  fixed with thousands separators
//   m  money (currency sign and decimals)              p  pointer-sized hexadecimal
//   s  string (precision = most bytes)                 %% a percent sign
// A float argument is not accepted by d/u/x, an integer is accepted by the float types,
// a string only by s. A missing argument, a wrong one or a broken pattern raises
// EConvertError naming the pattern; nothing is read past the given arguments.
std::string Format(std::string_view pattern, std::span<const FormatArg> args);
std::string Format(std::string_view pattern, std::initializer_list<FormatArg> args);

// Float to text.
enum class TFloatFormat { ffGeneral, ffExponent, ffFixed, ffNumber, ffCurrency };
// precision: significant digits (1..18); digits: see the runtime's rules (exponent digits
// for ffExponent, decimals for ffFixed/ffNumber/ffCurrency).
std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits);
// General format with 15 significant digits: 0.1 -> "0.1", 1e20 -> "1E20".
std::string FloatToStr(double value);
// Pattern sections "positive;negative;zero" of 0 # . , E+ E- 'text' "text".
std::string FormatFloat(std::string_view pattern, double value);

// Integers.
std::string IntToStr(std::int64_t value);
std::string IntToHex(std::int64_t value, int digits);
// Every byte as two upper-case hexadecimal digits, the separator between two bytes.
std::string BytesToHex(std::string_view bytes, std::string_view separator = {});

// Text to numbers. An integer text is optional leading blanks, an optional sign and
// decimal digits, or hexadecimal digits after "$" or "0x"; nothing may follow. A float
// text may have blanks around it, a sign, a fraction with ".", and an exponent.
// The raising forms raise EConvertError "'<text>' is not a valid integer value" /
// "'<text>' is not a valid floating point value".
bool TryStrToInt64(std::string_view text, std::int64_t& value);
// The error of a text that does not convert: EConvertError "'<text>' is not a valid <what>",
// what being "integer value", "floating point value", "BCD value", "date", "time" or
// "date and time".
EConvertError NotValidError(std::string_view text, std::string_view what);
bool TryStrToInt(std::string_view text, int& value);
int StrToInt(std::string_view text);
std::int64_t StrToInt64(std::string_view text);
int StrToIntDef(std::string_view text, int defaultValue);
bool TryStrToFloat(std::string_view text, double& value);
double StrToFloat(std::string_view text);
double StrToFloatDef(std::string_view text, double defaultValue);

// Strings. Trim removes control characters and blanks (bytes up to ' ').
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);
// ASCII letters only; other characters are left as they are.
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
// Comparisons that ignore the case of ASCII letters, in GBK byte order: <0, 0, >0.
int CompareText(std::string_view a, std::string_view b);
bool SameText(std::string_view a, std::string_view b);
// The text in quote characters, a quote inside doubled.
std::string QuotedStr(std::string_view s, char quote = '\'');
