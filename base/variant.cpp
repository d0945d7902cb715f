/*
 * Converts dynamically typed values, compares them, and does the text work behind exact decimals.
 * type_ decides how value_ is read: strings, bytes and decimals share one stored string kind, and
 * floats and date-times share double, so their factories store the value and then relabel it. A
 * conversion with no meaning ends in CannotConvert, which throws. Decimal text is put in one
 * shortest form on entry, and the comparison, rounding and truth tests depend on that form.
 * Equality settles empty, null and array values first, so that the numeric conversions after them
 * meet only kinds they accept.
 */
#include "base/variant.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "base/exception.h"
#include "base/format.h"


namespace {
const char* TypeName(VarType t) {
  switch (t) {
    case VarType::Empty: return "Empty";
    case VarType::Null: return "Null";
    case VarType::String: return "String";
    case VarType::Integer: return "Integer";
    case VarType::Float: return "Double";
    case VarType::Boolean: return "Boolean";
    case VarType::DateTime: return "Date";
    case VarType::Bytes: return "Array of Byte";
    case VarType::Array: return "Array Variant";
    case VarType::Decimal: return "Decimal";
  }
  return "Unknown";
}

[[noreturn]] void CannotConvert(VarType from, const char* to) {
  throw EConvertError(std::string("Could not convert variant of type (") + TypeName(from) + ") into type (" + to + ")");
}

// Numbers in strings are read as StrToFloat reads them (blanks around, no locale).
bool ParseNumber(const std::string& s, double& out) { return TryStrToFloat(s, out); }

}  // namespace

Variant Variant::Null() {
  Variant v;
  v.type_ = VarType::Null;
  return v;
}

Variant Variant::FromDateTime(TDateTime d) {
  Variant v(d);
  v.type_ = VarType::DateTime;
  return v;
}

Variant Variant::FromBytes(std::string bytes) {
  Variant v(std::move(bytes));
  v.type_ = VarType::Bytes;
  return v;
}

// Normalising here gives equal numbers the same text, so AsBoolean can test for zero by comparing
// with "0".
Variant Variant::FromDecimal(std::string_view text) {
  std::string exact;
  if (!NormalizeDecimalText(text, exact)) throw EConvertError("'" + std::string(text) + "' is not a valid decimal value");
  Variant v(std::move(exact));
  v.type_ = VarType::Decimal;
  return v;
}

// Leaves out untouched on false. For "-0012.50" the integer part shrinks to 12 and the fraction to
// 5, giving "-12.5".
bool NormalizeDecimalText(std::string_view text, std::string& out) {
  std::size_t i = 0, n = text.size();
  while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
  while (n > i && (text[n - 1] == ' ' || text[n - 1] == '\t')) --n;
  bool negative = false;
  if (i < n && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  std::size_t intStart = i;
  while (i < n && text[i] >= '0' && text[i] <= '9') ++i;
  std::string_view ip = text.substr(intStart, i - intStart), fp;
  if (i < n && text[i] == '.') {
    std::size_t fracStart = ++i;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i;
    fp = text.substr(fracStart, i - fracStart);
  }
  // i stops short of n at an exponent, a second point or another stray character. One side of the
  // point may be empty, so ".5" and "5." pass and "." does not.
  if (i != n || (ip.empty() && fp.empty())) return false;
  while (!ip.empty() && ip.front() == '0') ip.remove_prefix(1);
  while (!fp.empty() && fp.back() == '0') fp.remove_suffix(1);
  // ip and fp still view text, so out must not be the string behind it.
  out.clear();
  // Zero takes no sign: "-0.00" becomes "0".
  if (negative && !(ip.empty() && fp.empty())) out += '-';
  if (ip.empty()) out += '0';
  else out += ip;
  if (!fp.empty()) {
    out += '.';
    out += fp;
  }
  return true;
}

// Compares signs, then the count of integer digits, then the digits, and flips the result for two
// negatives. For "-12.5" and "-3", 12.5 has more digits before the point, so c is 1 and the answer
// -1.
int CompareDecimalText(const std::string& a, const std::string& b) {
  const bool na = !a.empty() && a[0] == '-', nb = !b.empty() && b[0] == '-';
  if (na != nb) return na ? -1 : 1;
  std::string_view x(a), y(b);
  if (na) {
    x.remove_prefix(1);
    y.remove_prefix(1);
  }
  const std::size_t px = std::min(x.find('.'), x.size()), py = std::min(y.find('.'), y.size());
  int c = px != py ? (px < py ? -1 : 1) : 0;  // no leading zeros: more integer digits is larger
  if (c == 0) {
    const int r = x.substr(0, px).compare(y.substr(0, py));
    c = r < 0 ? -1 : (r > 0 ? 1 : 0);
  }
  // For 1.25 and 1.5, "25" sorts before "5". A missing fraction is empty and sorts before a
  // present one.
  if (c == 0) {
    // no trailing zeros: the fractions order as texts
    const int r = x.substr(std::min(px + 1, x.size())).compare(y.substr(std::min(py + 1, y.size())));
    c = r < 0 ? -1 : (r > 0 ? 1 : 0);
  }
  return na ? -c : c;
}

namespace {
// A decimal's integer, rounded half away from zero; false beyond 64 bits.
bool DecimalToInt64(const std::string& text, std::int64_t& out) {
  const bool negative = !text.empty() && text[0] == '-';
  std::size_t i = negative ? 1 : 0;
  std::uint64_t v = 0;
  for (; i < text.size() && text[i] != '.'; ++i) {
    const auto digit = static_cast<std::uint64_t>(text[i] - '0');
    // Tested before the multiplication, so that v * 10 + digit cannot wrap.
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  // i is at the point or the end, and the first fraction digit alone decides. v is a magnitude, so
  // adding 1 rounds away from zero: "-2.5" gives 2, then 3, then -3.
  if (i + 1 < text.size() && text[i + 1] >= '5') {
    if (v == UINT64_MAX) return false;
    ++v;
  }
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  if (v > limit) return false;
  // Negating while unsigned also works for a magnitude of 2^63, where negating the signed value
  // would overflow.
  out = negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
  return true;
}
}  // namespace

Variant Variant::FromArray(std::vector<Variant> elements) {
  Variant v;
  v.type_ = VarType::Array;
  v.value_ = std::move(elements);
  return v;
}

std::string Variant::AsString() const {
  switch (type_) {
    case VarType::Empty: return "";
    case VarType::String:
    case VarType::Bytes:
    case VarType::Decimal: return std::get<std::string>(value_);
    case VarType::Integer: return std::to_string(std::get<std::int64_t>(value_));
    case VarType::Float:
    case VarType::DateTime: return FloatToStr(std::get<double>(value_));
    case VarType::Boolean: return std::get<bool>(value_) ? "True" : "False";
    default: CannotConvert(type_, "String");
  }
}

std::int64_t Variant::AsInt64() const {
  switch (type_) {
    case VarType::Empty: return 0;
    case VarType::Integer: return std::get<std::int64_t>(value_);
    case VarType::Float:
    case VarType::DateTime: {
      const double d = std::get<double>(value_);
      // Written as a negated test so that NaN fails too. 9.2e18 lies just below 2^63, so llround
      // stays in range.
      if (!(std::fabs(d) < 9.2e18)) CannotConvert(type_, "Int64");
      return std::llround(d);
    }
    // True is -1 here, in AsFloat and in Equals; the three must agree.
    case VarType::Boolean: return std::get<bool>(value_) ? -1 : 0;
    case VarType::String: {
      double d;
      if (!ParseNumber(std::get<std::string>(value_), d) || !(std::fabs(d) < 9.2e18)) CannotConvert(type_, "Int64");
      return std::llround(d);
    }
    case VarType::Decimal: {
      std::int64_t v;
      if (!DecimalToInt64(std::get<std::string>(value_), v)) CannotConvert(type_, "Int64");
      return v;
    }
    default: CannotConvert(type_, "Int64");
  }
}

double Variant::AsFloat() const {
  switch (type_) {
    case VarType::Empty: return 0;
    case VarType::Integer: return static_cast<double>(std::get<std::int64_t>(value_));
    case VarType::Float:
    case VarType::DateTime: return std::get<double>(value_);
    case VarType::Boolean: return std::get<bool>(value_) ? -1 : 0;
    case VarType::String: {
      double d;
      if (!ParseNumber(std::get<std::string>(value_), d)) CannotConvert(type_, "Double");
      return d;
    }
    case VarType::Decimal: return std::strtod(std::get<std::string>(value_).c_str(), nullptr);
    default: CannotConvert(type_, "Double");
  }
}

bool Variant::AsBoolean() const {
  switch (type_) {
    case VarType::Empty: return false;
    case VarType::Boolean: return std::get<bool>(value_);
    case VarType::Integer: return std::get<std::int64_t>(value_) != 0;
    case VarType::Float:
    case VarType::DateTime: return std::get<double>(value_) != 0;
    case VarType::Decimal: return std::get<std::string>(value_) != "0";
    case VarType::String: {
      const std::string& s = std::get<std::string>(value_);
      const std::string u = UpperCase(s);
      if (u == "TRUE") return true;
      if (u == "FALSE") return false;
      double d;
      if (ParseNumber(s, d)) return d != 0;
      CannotConvert(type_, "Boolean");
    }
    default: CannotConvert(type_, "Boolean");
  }
}

TDateTime Variant::AsDateTime() const {
  // AsFloat would read a numeric string as a date, so strings are refused first. The other kinds
  // follow AsFloat's rules, and its errors name Double as the target.
  if (type_ == VarType::String) CannotConvert(type_, "Date");
  return AsFloat();
}

// Strings are accepted too, as both kinds hold a std::string. The reference lasts only while this
// value is neither changed nor destroyed.
const std::string& Variant::Bytes() const {
  if (type_ != VarType::Bytes && type_ != VarType::String) CannotConvert(type_, "Array of Byte");
  return std::get<std::string>(value_);
}

const std::vector<Variant>& Variant::Elements() const {
  if (type_ != VarType::Array) CannotConvert(type_, "Array Variant");
  return std::get<std::vector<Variant>>(value_);
}

bool Variant::Equals(const Variant& o) const {
  // Empty and Null are settled before anything converts, since AsFloat would read Empty as 0 and
  // throw on Null.
  if (type_ == VarType::Empty || o.type_ == VarType::Empty) return type_ == o.type_;
  if (type_ == VarType::Null || o.type_ == VarType::Null) return type_ == o.type_;
  if (type_ == VarType::Array || o.type_ == VarType::Array) {
    if (type_ != o.type_) return false;
    const auto& a = Elements();
    const auto& b = o.Elements();
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!a[i].Equals(b[i])) return false;
    return true;
  }
  if (type_ == VarType::Decimal || o.type_ == VarType::Decimal) {
    // d is the decimal whichever side it came from; where other has an exact text, it is brought
    // to the same normalised form.
    const Variant& d = type_ == VarType::Decimal ? *this : o;
    const Variant& other = type_ == VarType::Decimal ? o : *this;
    std::string exact;
    switch (other.type_) {
      case VarType::Decimal: exact = std::get<std::string>(other.value_); break;
      case VarType::Integer: exact = std::to_string(std::get<std::int64_t>(other.value_)); break;
      case VarType::Boolean: exact = std::get<bool>(other.value_) ? "-1" : "0"; break;
      case VarType::String:
      case VarType::Bytes: {
        // Normalised, "12.50" equals the decimal 12.5. Text such as "1e3" is not plain decimal and
        // is compared as a double.
        if (NormalizeDecimalText(std::get<std::string>(other.value_), exact)) break;
        double x;
        return ParseNumber(std::get<std::string>(other.value_), x) && x == d.AsFloat();
      }
      default: return d.AsFloat() == other.AsFloat();
    }
    return CompareDecimalText(std::get<std::string>(d.value_), exact) == 0;
  }
  const bool aStr = type_ == VarType::String || type_ == VarType::Bytes;
  const bool bStr = o.type_ == VarType::String || o.type_ == VarType::Bytes;
  if (aStr && bStr) return std::get<std::string>(value_) == std::get<std::string>(o.value_);
  if (aStr || bStr) {
    double x, y;
    // Text that is not a number makes the values unequal instead of throwing. Parsing it here also
    // covers Bytes, which AsFloat refuses.
    if (!ParseNumber(aStr ? std::get<std::string>(value_) : std::get<std::string>(o.value_), x)) return false;
    y = aStr ? o.AsFloat() : AsFloat();
    return x == y;
  }
  // Compared as integers because doubles cannot tell 9007199254740993 from 9007199254740992.
  if (type_ == VarType::Integer && o.type_ == VarType::Integer)
    return std::get<std::int64_t>(value_) == std::get<std::int64_t>(o.value_);
  return AsFloat() == o.AsFloat();
}

bool VariantsEqual(const Variant& a, const Variant& b) {
  if (a.IsEmpty() || b.IsEmpty()) return a.IsEmpty() && b.IsEmpty();
  // When only b is an array, the checks below return false.
  if (a.IsArray()) return b.IsArray() && VariantsEqual(a.Elements(), b.Elements());
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
  return a.Equals(b);
}

bool VariantsEqual(const std::vector<Variant>& x, const std::vector<Variant>& y) {
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    // Catches Null against anything else; Empty elements reach Equals, which matches them only
    // with Empty.
    if (x[i].IsNull() != y[i].IsNull()) return false;
    if (!x[i].IsNull() && !x[i].Equals(y[i])) return false;
  }
  return true;
}
