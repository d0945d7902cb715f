/*
 * Decodes the property list stored with a field and sets the properties it recognises on a TField.
 * ApplyTo runs a Reader over the bytes: ReadProperties takes a name, ReadValue the value behind
 * it, and the two call each other for nested data. The pairs are collected first, and Apply then
 * picks a setter by name and kind of value. The read position moves forward only in Take, whose
 * bounds check turns truncated data into EReadError.
 */
#include "db/propreader.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "base/exception.h"
#include "base/format.h"
#include "base/textcodec.h"
#include "base/variant.h"
#include "db/field.h"

namespace {

// The numbers are the type bytes found in the data, so they must not be renumbered. vaNull also
// serves as the end mark of lists and collections.
enum ValueType : std::uint8_t {
  vaNull = 0, vaList = 1, vaInt8 = 2, vaInt16 = 3, vaInt32 = 4, vaExtended = 5, vaString = 6, vaIdent = 7,
  vaFalse = 8, vaTrue = 9, vaBinary = 10, vaSet = 11, vaLString = 12, vaNil = 13, vaCollection = 14,
  vaSingle = 15, vaCurrency = 16, vaDate = 17, vaWString = 18, vaInt64 = 19, vaUTF8String = 20
};

// Lists and collections nest; a limit keeps damaged bytes from running deep.
constexpr int kMaxNesting = 32;

// kind tells which member holds the result. It stays None for nulls, binaries, lists and
// collections: their bytes are consumed, but Apply finds nothing to set.
struct Value {
  enum Kind { None, Integer, Float, Text, Ident, Boolean, Set } kind = None;
  std::int64_t integer = 0;
  double number = 0;
  bool boolean = false;
  std::string text;                // Text and Ident (UTF-8)
  std::vector<std::string> names;  // Set
};

// Walks bytes it does not own, so the buffer behind the view has to outlive the reader.
class Reader {
 public:
  explicit Reader(std::string_view b) : b_(b) {}
  bool AtEnd() const { return pos_ >= b_.size(); }

  // Since pos_ never exceeds the size, the subtraction cannot wrap. Testing pos_ + n instead could
  // overflow with a huge length from damaged data.
  std::string_view Take(std::size_t n) {
    if (n > b_.size() - pos_) throw EReadError("The field properties are damaged (they end early)");
    std::string_view r = b_.substr(pos_, n);
    pos_ += n;
    return r;
  }
  std::uint8_t U8() { return static_cast<std::uint8_t>(Take(1)[0]); }
  // Builds the number from the last byte down, as the data is little-endian: bytes 34 12 give
  // 0x1234. n may be at most 8.
  std::uint64_t Unsigned(std::size_t n) {
    std::string_view s = Take(n);
    std::uint64_t v = 0;
    for (std::size_t i = n; i-- > 0;) v = v << 8 | static_cast<std::uint8_t>(s[i]);
    return v;
  }
  // Extends the sign by hand: the single byte FE gives 0xFE, its top bit is set, and filling the
  // bits above makes it -2. Eight bytes need no filling, and a shift by 64 would be undefined.
  std::int64_t Signed(std::size_t n) {
    std::uint64_t v = Unsigned(n);
    if (n < 8 && (v >> (n * 8 - 1)) != 0) v |= ~std::uint64_t{0} << (n * 8);
    return static_cast<std::int64_t>(v);
  }
  std::size_t Length32() { return static_cast<std::size_t>(Unsigned(4)); }
  std::string ShortText() { return gbk::Decode(Take(U8())); }

  // An 80-bit extended float: 64-bit mantissa with its leading bit, 15-bit exponent, sign.
  double Extended() {
    std::uint64_t mantissa = Unsigned(8);
    std::uint16_t se = static_cast<std::uint16_t>(Unsigned(2));
    int exponent = se & 0x7FFF;
    if (exponent == 0 && mantissa == 0) return 0;
    // The mantissa is taken as a whole number, so 63 comes off the exponent besides the bias
    // 16383. For 1.0 the mantissa is 2^63 and the exponent 16383, giving 2^63 * 2^-63 = 1.
    double v = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
    return (se & 0x8000) ? -v : v;
  }

  // Consumes exactly one value, including kinds nobody uses, because the next name starts right
  // behind it. An unknown type raises, as its length cannot be known.
  Value ReadValue(int depth) {
    if (depth > kMaxNesting) throw EReadError("The field properties are damaged (nested too deeply)");
    Value v;
    const std::uint8_t type = U8();
    switch (type) {
      case vaNull: case vaNil: break;
      case vaInt8: v.kind = Value::Integer; v.integer = Signed(1); break;
      case vaInt16: v.kind = Value::Integer; v.integer = Signed(2); break;
      case vaInt32: v.kind = Value::Integer; v.integer = Signed(4); break;
      case vaInt64: v.kind = Value::Integer; v.integer = Signed(8); break;
      case vaExtended: v.kind = Value::Float; v.number = Extended(); break;
      case vaSingle: {
        std::uint32_t bits = static_cast<std::uint32_t>(Unsigned(4));
        float f;
        std::memcpy(&f, &bits, 4);
        v.kind = Value::Float;
        v.number = f;
        break;
      }
      // Stored as a signed count of ten-thousandths: 12500 becomes 1.25.
      case vaCurrency: v.kind = Value::Float; v.number = static_cast<double>(Signed(8)) / 10000.0; break;
      case vaDate: {
        std::uint64_t bits = Unsigned(8);
        v.kind = Value::Float;
        std::memcpy(&v.number, &bits, 8);
        break;
      }
      case vaString: v.kind = Value::Text; v.text = ShortText(); break;
      case vaIdent: v.kind = Value::Ident; v.text = ShortText(); break;
      case vaLString: v.kind = Value::Text; v.text = gbk::Decode(Take(Length32())); break;
      // Already UTF-8, so the bytes are copied without passing through the GBK decoder.
      case vaUTF8String: v.kind = Value::Text; v.text = std::string(Take(Length32())); break;
      case vaWString: {
        std::size_t units = Length32();
        // Compares units with half the bytes left, so that units * 2 below cannot overflow. With 8
        // bytes left, 5 units are refused because 5 > 4.
        if (units > (b_.size() - pos_) / 2) throw EReadError("The field properties are damaged (they end early)");
        v.kind = Value::Text;
        v.text = Utf16ToUtf8(Take(units * 2));
        break;
      }
      case vaFalse: case vaTrue: v.kind = Value::Boolean; v.boolean = type == vaTrue; break;
      case vaBinary: Take(Length32()); break;
      case vaSet:
        v.kind = Value::Set;
        for (std::string name = ShortText(); !name.empty(); name = ShortText()) v.names.push_back(name);
        break;
      case vaList:
        while (Peek() != vaNull) ReadValue(depth + 1);
        // Peek left the closing null in place; this takes it, so that reading goes on behind the
        // list.
        U8();
        break;
      case vaCollection:
        while (Peek() != vaNull) {
          if (Peek() == vaInt8 || Peek() == vaInt16 || Peek() == vaInt32) ReadValue(depth + 1);  // item order
          ReadProperties(depth + 1, nullptr);
        }
        U8();
        break;
      default: throw EReadError("The field properties are damaged (unknown value type " + std::to_string(type) + ")");
    }
    return v;
  }

  // name value ... up to an empty name (or the end of the bytes at the outer level).
  void ReadProperties(int depth, const std::function<void(const std::string&, const Value&)>& use) {
    // Only the outer list may stop at the end of the bytes. A nested one needs its empty name, and
    // without it ShortText raises.
    while (!(depth == 0 && AtEnd())) {
      std::string name = ShortText();
      if (name.empty()) return;
      Value v = ReadValue(depth);
      if (use) use(name, v);
    }
  }

 private:
  // Looks at the next type byte without taking it. Raising at the end stops the list loops when
  // the closing null is absent.
  std::uint8_t Peek() {
    if (AtEnd()) throw EReadError("The field properties are damaged (they end early)");
    return static_cast<std::uint8_t>(b_[pos_]);
  }
  static std::string Utf16ToUtf8(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
      std::uint32_t c = static_cast<std::uint8_t>(s[i]) | static_cast<std::uint8_t>(s[i + 1]) << 8;
      if (c >= 0xD800 && c < 0xDC00 && i + 3 < s.size()) {
        std::uint32_t lo = static_cast<std::uint8_t>(s[i + 2]) | static_cast<std::uint8_t>(s[i + 3]) << 8;
        if (lo >= 0xDC00 && lo < 0xE000) {
          // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra
          // step of i skips the second half.
          c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
          i += 2;
        }
      }
      // A half without its partner has no valid UTF-8 form, so the replacement character stands
      // in. Joined pairs are at least 0x10000 and pass by.
      if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
      if (c < 0x80) {
        out += static_cast<char>(c);
      } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
      } else if (c < 0x10000) {
        // Three bytes carry 4, 6 and 6 bits: U+4E2D becomes E4 B8 AD.
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    return out;
  }

  std::string_view b_;
  std::size_t pos_ = 0;
};

// The kind is tested before the name, so a known property with a value of another kind is ignored
// rather than converted.
void Apply(TField& f, const std::string& name, const Value& v) {
  auto is = [&](const char* n) { return SameText(name, n); };
  const bool text = v.kind == Value::Text;
  if (v.kind == Value::Boolean) {
    if (is("Visible")) f.SetVisible(v.boolean);
    else if (is("ReadOnly")) f.SetReadOnly(v.boolean);
    else if (is("Required")) f.SetRequired(v.boolean);
  } else if (v.kind == Value::Integer) {
    // A width out of range is dropped, not clamped; the field keeps the one it has.
    if (is("DisplayWidth") && v.integer >= 0 && v.integer <= 100000) f.SetDisplayWidth(static_cast<int>(v.integer));
    else if (is("Tag")) f.SetTag(static_cast<int>(v.integer));
  } else if (text) {
    if (is("DisplayLabel")) f.SetDisplayLabel(v.text);
    else if (is("DisplayFormat")) f.SetDisplayFormat(v.text);
    else if (is("EditFormat")) f.SetEditFormat(v.text);
    else if (is("EditMask")) f.SetEditMask(v.text);
    else if (is("Origin")) f.SetOrigin(v.text);
    else if (is("DefaultExpression")) f.SetDefaultExpression(v.text);
    else if (is("CustomConstraint")) f.SetCustomConstraint(v.text);
    else if (is("ImportedConstraint")) f.SetImportedConstraint(v.text);
    else if (is("ConstraintErrorMessage")) f.SetConstraintErrorMessage(v.text);
  } else if (v.kind == Value::Ident && is("Alignment")) {
    if (SameText(v.text, "taLeftJustify")) f.SetAlignment(TAlignment::taLeftJustify);
    else if (SameText(v.text, "taRightJustify")) f.SetAlignment(TAlignment::taRightJustify);
    else if (SameText(v.text, "taCenter")) f.SetAlignment(TAlignment::taCenter);
  } else if (v.kind == Value::Set && is("ProviderFlags")) {
    // Starts from nothing, so the stored set replaces the field's flags and an empty set clears
    // them. Unknown names are skipped.
    TProviderFlags flags = 0;
    for (const auto& n : v.names) {
      if (SameText(n, "pfInUpdate")) flags |= pfInUpdate;
      else if (SameText(n, "pfInWhere")) flags |= pfInWhere;
      else if (SameText(n, "pfInKey")) flags |= pfInKey;
      else if (SameText(n, "pfHidden")) flags |= pfProvHidden;
    }
    f.SetProviderFlags(flags);
  }
}

}  // namespace

void TPropReader::ApplyTo(TField& field) {
  // Read the whole list first, so that damaged bytes change nothing.
  std::vector<std::pair<std::string, Value>> props;
  Reader r(bytes_);
  r.ReadProperties(0, [&](const std::string& name, const Value& v) { props.emplace_back(name, v); });
  // Applied in stored order, so the later of two entries with the same name wins.
  for (const auto& [name, v] : props) Apply(field, name, v);
}
