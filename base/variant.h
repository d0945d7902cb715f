#pragma once
// A dynamically typed value: unassigned (empty), null, string (UTF-8), integer, float,
// boolean, date-time, bytes, an array of values, or an exact decimal number (held as its
// decimal text, every digit kept).

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "base/datetime.h"

enum class VarType { Empty, Null, String, Integer, Float, Boolean, DateTime, Bytes, Array, Decimal };

class Variant {
 public:
  Variant() = default;  // empty (unassigned)
  Variant(int v) : type_(VarType::Integer), value_(static_cast<std::int64_t>(v)) {}
  Variant(std::int64_t v) : type_(VarType::Integer), value_(v) {}
  Variant(double v) : type_(VarType::Float), value_(v) {}
  Variant(bool v) : type_(VarType::Boolean), value_(v) {}
  Variant(const char* v) : type_(VarType::String), value_(std::string(v)) {}
  Variant(std::string v) : type_(VarType::String), value_(std::move(v)) {}
  Variant(std::string_view v) : type_(VarType::String), value_(std::string(v)) {}

  static Variant Null();
  static Variant FromDateTime(TDateTime v);
  static Variant FromBytes(std::string bytes);
  static Variant FromArray(std::vector<Variant> elements);
  // An exact decimal from text such as "-123.450" (kept as "-123.45"); other text raises
  // EConvertError.
  static Variant FromDecimal(std::string_view text);

  VarType Type() const { return type_; }
  bool IsEmpty() const { return type_ == VarType::Empty; }
  bool IsNull() const { return type_ == VarType::Null; }
  bool IsEmptyOrNull() const { return IsEmpty() || IsNull(); }
  bool IsNumeric() const {
    return type_ == VarType::Integer || type_ == VarType::Float || type_ == VarType::Decimal;
  }
  bool IsArray() const { return type_ == VarType::Array; }

  // Conversions. Empty converts to "", 0, false; Null raises EVariantError
  // ("Could not convert variant of type (Null) into type ..."), as does a string
  // that is not a number. A decimal gives its exact text, rounds half away from zero to
  // an integer, and is the nearest double as a float.
  std::string AsString() const;
  std::int64_t AsInt64() const;
  int AsInteger() const { return static_cast<int>(AsInt64()); }
  double AsFloat() const;
  bool AsBoolean() const;
  TDateTime AsDateTime() const;
  const std::string& Bytes() const;                 // Bytes only
  const std::vector<Variant>& Elements() const;     // Array only

  // The variant comparison: numbers, booleans and date-times compare by value across
  // their kinds; a string compared with a number is converted to a number; strings
  // compare exactly. A decimal compares exactly with decimals, integers, booleans and
  // strings of decimal digits, and as a double with floats and date-times. Comparing with
  // Null or Empty follows the runtime's rules: Null is equal only to Null, Empty only to
  // Empty.
  bool Equals(const Variant& other) const;
  friend bool operator==(const Variant& a, const Variant& b) { return a.Equals(b); }

 private:
  VarType type_ = VarType::Empty;
  std::variant<std::monostate, std::int64_t, double, bool, std::string, std::vector<Variant>> value_;
};


// Two values are equal when both are empty, or both are not empty and: for arrays every
// element of the first dimension is null in both or equal in both; otherwise both are null,
// or neither is null and they compare equal.
bool VariantsEqual(const Variant& a, const Variant& b);
// The same for the elements of two arrays (key fields' values), without making the arrays.
bool VariantsEqual(const std::vector<Variant>& a, const std::vector<Variant>& b);

// Decimal text ("-0012.50", blanks around allowed) as its shortest exact form ("-12.5");
// false when the text is not a plain decimal number (no exponent).
bool NormalizeDecimalText(std::string_view text, std::string& out);
// Orders two texts NormalizeDecimalText gave (-1, 0, 1).
int CompareDecimalText(const std::string& a, const std::string& b);
