#include "base/variant.h"

#include <cmath>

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
    case VarType::Bytes: return std::get<std::string>(value_);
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
      if (!(std::fabs(d) < 9.2e18)) CannotConvert(type_, "Int64");
      return std::llround(d);
    }
    case VarType::Boolean: return std::get<bool>(value_) ? -1 : 0;
    case VarType::String: {
      double d;
      if (!ParseNumber(std::get<std::string>(value_), d) || !(std::fabs(d) < 9.2e18)) CannotConvert(type_, "Int64");
      return std::llround(d);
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
  if (type_ == VarType::String) CannotConvert(type_, "Date");
  return AsFloat();
}

const std::string& Variant::Bytes() const {
  if (type_ != VarType::Bytes && type_ != VarType::String) CannotConvert(type_, "Array of Byte");
  return std::get<std::string>(value_);
}

const std::vector<Variant>& Variant::Elements() const {
  if (type_ != VarType::Array) CannotConvert(type_, "Array Variant");
  return std::get<std::vector<Variant>>(value_);
}

bool Variant::Equals(const Variant& o) const {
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
  const bool aStr = type_ == VarType::String || type_ == VarType::Bytes;
  const bool bStr = o.type_ == VarType::String || o.type_ == VarType::Bytes;
  if (aStr && bStr) return std::get<std::string>(value_) == std::get<std::string>(o.value_);
  if (aStr || bStr) {
    double x, y;
    if (!ParseNumber(aStr ? std::get<std::string>(value_) : std::get<std::string>(o.value_), x)) return false;
    y = aStr ? o.AsFloat() : AsFloat();
    return x == y;
  }
  if (type_ == VarType::Integer && o.type_ == VarType::Integer)
    return std::get<std::int64_t>(value_) == std::get<std::int64_t>(o.value_);
  return AsFloat() == o.AsFloat();
}

bool VariantsEqual(const Variant& a, const Variant& b) {
  if (a.IsEmpty() || b.IsEmpty()) return a.IsEmpty() && b.IsEmpty();
  if (a.IsArray()) {
    if (!b.IsArray()) return false;
    const auto& x = a.Elements();
    const auto& y = b.Elements();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (x[i].IsNull() != y[i].IsNull()) return false;
      if (!x[i].IsNull() && !x[i].Equals(y[i])) return false;
    }
    return true;
  }
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
  return a.Equals(b);
}
