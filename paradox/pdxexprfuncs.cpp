// The function library of the expression language and the LIKE predicate.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "base/format.h"
#include "base/textcodec.h"
#include "paradox/pdxexpr.h"
#include "paradox/pdxexprmath.h"

namespace {

// Turns a function name and its arguments into an expression node and computes that node's value.
// LookupFunction gives a 1-based entry number, CreateFunction picks the node class from it, and
// the node reads its arguments through GetArg when a value is asked for, in the type the caller
// wants. LIKE takes its own path: TLikeExpression prepares the pattern once at construction, and
// LikeMatcher then compares it with the text character by character. The string functions count
// positions and lengths in bytes, yet cut only between whole characters. The array below is
// indexed by TFunctionType, so its order must follow that enum.
const char* const kFunctionTypeNames[] = {
    "Trunc", "Round", "Abs", "ArcTan", "Cos", "Exp", "Frac", "Int", "Ln", "Pi", "Sin", "Sqr", "Sqrt",
    "Power", "Today", "Now", "Upper", "Lower", "Copy", "Pos", "Length", "LTrim", "RTrim", "Trim", "Left",
    "Right", "ASCII", "Year", "Month", "Day", "Hour", "Min", "Sec", "MSec", "DateTime", "Float", "Format",
    "Min", "Max"};

// Selects the node class in CreateFunction. Kinds of one class share one argument check and one
// set of reading methods.
enum class FunctionClass { Math, String, Format, DecodeDateTime, MinMax };

// One callable name. Several names may share a Kind: CHARINDEX and POS both map to sfPos, COPY and
// SUBSTRING both to sfCopy. MIN is the minute part of a time, while the smaller of two values is
// MINOF.
struct FunctionEntry {
  const char* Name;
  TFunctionType Kind;
  FunctionClass Class;
};

// Sorted by name.
const FunctionEntry kFunctions[] = {
    {"ABS", mfAbs, FunctionClass::Math},
    {"ARCTAN", mfArcTan, FunctionClass::Math},
    {"ASCII", sfASCII, FunctionClass::String},
    {"CHARINDEX", sfPos, FunctionClass::String},
    {"COPY", sfCopy, FunctionClass::String},
    {"COS", mfCos, FunctionClass::Math},
    {"DAY", dfDay, FunctionClass::DecodeDateTime},
    {"EXP", mfExp, FunctionClass::Math},
    {"FORMAT", ffFormat, FunctionClass::Format},
    {"FORMATDATETIME", ffDateTime, FunctionClass::Format},
    {"FORMATFLOAT", ffFloat, FunctionClass::Format},
    {"FRAC", mfFrac, FunctionClass::Math},
    {"HOUR", dfHour, FunctionClass::DecodeDateTime},
    {"INT", mfInt, FunctionClass::Math},
    {"LEFT", sfLeft, FunctionClass::String},
    {"LENGTH", sfLength, FunctionClass::String},
    {"LN", mfLn, FunctionClass::Math},
    {"LOWER", sfLower, FunctionClass::String},
    {"LTRIM", sfLTrim, FunctionClass::String},
    {"MAXOF", mfMax, FunctionClass::MinMax},
    {"MIN", dfMin, FunctionClass::DecodeDateTime},
    {"MINOF", mfMin, FunctionClass::MinMax},
    {"MONTH", dfMonth, FunctionClass::DecodeDateTime},
    {"MSEC", dfMSec, FunctionClass::DecodeDateTime},
    {"NOW", mfNow, FunctionClass::Math},
    {"PI", mfPi, FunctionClass::Math},
    {"POS", sfPos, FunctionClass::String},
    {"POWER", mfPower, FunctionClass::Math},
    {"RIGHT", sfRight, FunctionClass::String},
    {"ROUND", mfRound, FunctionClass::Math},
    {"RTRIM", sfRTrim, FunctionClass::String},
    {"SEC", dfSec, FunctionClass::DecodeDateTime},
    {"SIN", mfSin, FunctionClass::Math},
    {"SQR", mfSqr, FunctionClass::Math},
    {"SQRT", mfSqrt, FunctionClass::Math},
    {"SUBSTRING", sfCopy, FunctionClass::String},
    {"TODAY", mfToday, FunctionClass::Math},
    {"TRIM", sfTrim, FunctionClass::String},
    {"TRUNC", mfTrunc, FunctionClass::Math},
    {"UPPER", sfUpper, FunctionClass::String},
    {"YEAR", dfYear, FunctionClass::DecodeDateTime},
};
// The position in the table plus one is the number LookupFunction hands out, so inserting an entry
// renumbers those behind it. The assertion makes a change of the table's length a deliberate one.
constexpr int kFunctionCount = sizeof kFunctions / sizeof kFunctions[0];
static_assert(kFunctionCount == 41);

// The bytes of first..first+count (0-based, clamped to the text) widened or narrowed to
// whole characters: a start inside a character moves to the next one, an end inside a
// character moves back to its start.
std::string CopyChars(const std::string& s, std::int64_t first, std::int64_t count) {
  // All arithmetic here is 64-bit, so the sum of a 32-bit position and a 32-bit count cannot
  // overflow.
  const std::int64_t size = static_cast<std::int64_t>(s.size());
  // A negative start is moved to 0 without shortening the count: COPY(s, 0, 3) arrives as first -1
  // and still yields three bytes.
  if (first < 0) first = 0;
  if (count <= 0 || first >= size) return std::string();
  const std::int64_t last = std::min(size, first + count);
  // b is the first character start at or after first, e the last character end at or before last.
  // With a one-byte, a two-byte and a one-byte character, the starts are 0, 1 and 3. first 2 and
  // count 2 give b 3 and e 4, the last character alone; first 0 and count 2 give e 1, the first
  // character alone.
  std::int64_t b = -1, e = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::int64_t at = static_cast<std::int64_t>(i);
    const std::int64_t next = at + static_cast<std::int64_t>(gbk::CharSizeAt(s, i));
    if (b < 0 && at >= first) b = at;
    if (next <= last) e = next;
    i = static_cast<std::size_t>(next);
  }
  // The range may hold no whole character. In the same four-byte text first 2 and count 1 give b 3
  // and e 3, and without this test e - b could even become negative and wrap as a size.
  if (b < 0 || e <= b) return std::string();
  return s.substr(static_cast<std::size_t>(b), static_cast<std::size_t>(e - b));
}

// The 1-based byte position of sub in s at a character start, 0 when absent.
std::int32_t PosOf(const std::string& sub, const std::string& s) {
  // An empty sub would compare equal at position 1, so it is answered as absent before the loop.
  if (sub.empty()) return 0;
  // Stepping by whole characters keeps sub from matching at the second byte of a double-byte
  // character. The result is still a byte position: behind a one-byte and a two-byte character the
  // next one is at 4, which fits the start that COPY expects.
  for (std::size_t i = 0; i < s.size(); i += gbk::CharSizeAt(s, i))
    if (s.compare(i, sub.size(), sub) == 0) return static_cast<std::int32_t>(i + 1);
  return 0;
}

}  // namespace

// Dfferent kinds can share a name: the minute part and the smaller of two values both read "Min".
// A kind above mfMax gives "?" instead of an index past the array.
const char* FunctionTypeName(TFunctionType kind) { return kind <= mfMax ? kFunctionTypeNames[kind] : "?"; }

// The comparison is exact and the table is in upper case, so the caller must pass the name in
// upper case. 0 means not found, which is why entries count from 1.
int LookupFunction(std::string_view name) {
  for (int i = 0; i < kFunctionCount; ++i)
    if (name == kFunctions[i].Name) return i + 1;
  return 0;
}

// Takes a number from LookupFunction; 0 or a number past the table gives a null pointer, which the
// caller must test for. The arguments are moved into the new node.
IValuePtr CreateFunction(int entry, TIValueArray args) {
  if (entry < 1 || entry > kFunctionCount) return nullptr;
  const FunctionEntry& e = kFunctions[entry - 1];
  switch (e.Class) {
    case FunctionClass::Math: return std::make_shared<TMathExpression>(std::move(args), e.Kind);
    case FunctionClass::String: return std::make_shared<TStringExpression>(std::move(args), e.Kind);
    case FunctionClass::Format: return std::make_shared<TFormatExpression>(std::move(args), e.Kind);
    case FunctionClass::DecodeDateTime: return std::make_shared<TDecodeDateTimeExpression>(std::move(args), e.Kind);
    default: return std::make_shared<TMinMaxExpression>(std::move(args), e.Kind);
  }
}

// ---- Math ---------------------------------------------------------------------------

bool TMathExpression::CheckArguments() const {
  // A wrong list is reported through ArgumentError, not through the return value, which is true
  // whenever the method returns. The count is tested before the types, so Args[0] is not touched
  // in an empty list.
  bool ok = true;
  // These three kinds read no argument in AsFloat, so the list is not examined.
  if (Kind == mfPi || Kind == mfToday || Kind == mfNow) return true;
  if (Kind == mfPower)
    ok = ArgCount() == 2 && Args[0]->CanReadAs(ttFloat) && Args[1]->CanReadAs(ttFloat);
  else
    ok = ArgCount() == 1 && Args[0]->CanReadAs(ttFloat);
  if (!ok) ArgumentError();
  return true;
}

// Only TRUNC and ROUND are integers. ABS, SQR and INT report a float even for an integer argument.
TExprType TMathExpression::ExprType() const { return Kind == mfTrunc || Kind == mfRound ? ttInteger : ttFloat; }

double TMathExpression::AsFloat() const {
  switch (Kind) {
    case mfTrunc:
    // The integer kinds are computed in AsInteger, so their float value is left to the base class.
    case mfRound: return TPDXExpression::AsFloat();
    case mfPi: return std::numbers::pi;
    case mfToday: return Date();
    case mfNow: return Now();
    case mfPower: {
      const double x = GetArg(0).AsFloat(), y = GetArg(1).AsFloat();
      // The power is built from logarithms: 2 to the 3 is Exp(3 * 0.693), about 8. The base
      // therefore meets the same limits as the argument of LN, even when the exponent is a whole
      // number.
      return pdxmath::Exp(y * pdxmath::Ln(x));
    }
    default: break;
  }
  const double x = GetArg(0).AsFloat();
  switch (Kind) {
    case mfAbs: return std::fabs(x);
    case mfArcTan: return pdxmath::Checked(std::atan(x));
    case mfCos:
      // Infinity and NaN are turned over to InvalidOp before the library call, which would answer
      // them with a quiet NaN.
      if (!std::isfinite(x)) pdxmath::InvalidOp();
      return std::cos(x);
    case mfSin:
      if (!std::isfinite(x)) pdxmath::InvalidOp();
      return std::sin(x);
    case mfExp: return pdxmath::Exp(x);
    case mfLn: return pdxmath::Ln(x);
    case mfSqrt: return pdxmath::Sqrt(x);
    // The fraction keeps the sign of x: -2.75 gives -0.75 here and -2 under INT.
    case mfFrac: return pdxmath::Checked(x - std::trunc(x));
    // The whole part stays a double, so unlike TRUNC it is not bound to the 32-bit range.
    case mfInt: return pdxmath::Checked(std::trunc(x));
    default: return pdxmath::Checked(x * x);  // mfSqr
  }
}

std::int32_t TMathExpression::AsInteger() const {
  switch (Kind) {
    case mfTrunc: return pdxmath::Trunc(GetArg(0).AsFloat());
    case mfRound: return pdxmath::Round(GetArg(0).AsFloat());
    case mfAbs: {
      // The argument is read as an integer and negated in 64 bits, because the negation of
      // -2147483648 does not fit in 32; Wrap then brings the result back to the return type.
      const std::int64_t v = GetArg(0).AsInteger();
      return pdxmath::Wrap(v < 0 ? -v : v);
    }
    default: return TPDXExpression::AsInteger();
  }
}

// ---- Strings ------------------------------------------------------------------------

bool TStringExpression::CheckArguments() const {
  bool ok;
  switch (Kind) {
    case sfCopy:
      // Texts need only be readable as strings, but positions and counts must be of integer type,
      // so a float there is refused, not rounded. LEFT and RIGHT follow the same rule.
      ok = ArgCount() == 3 && Args[0]->CanReadAs(ttString) && Args[1]->ExprType() == ttInteger &&
           Args[2]->ExprType() == ttInteger;
      break;
    case sfPos: ok = ArgCount() == 2 && Args[0]->CanReadAs(ttString) && Args[1]->CanReadAs(ttString); break;
    case sfLeft:
    case sfRight: ok = ArgCount() == 2 && Args[0]->CanReadAs(ttString) && Args[1]->ExprType() == ttInteger; break;
    default: ok = ArgCount() == 1 && Args[0]->CanReadAs(ttString); break;
  }
  if (!ok) ArgumentError();
  return true;
}

TExprType TStringExpression::ExprType() const {
  return Kind == sfPos || Kind == sfLength || Kind == sfASCII ? ttInteger : ttString;
}

std::string TStringExpression::AsString() const {
  switch (Kind) {
    case sfUpper: return pdxtext::Upper(GetArg(0).AsString());
    case sfLower: return pdxtext::Lower(GetArg(0).AsString());
    case sfCopy: {
      const std::string s = GetArg(0).AsString();
      // The position is 1-based for the caller and 0-based in CopyChars: COPY('abcdef', 2, 3)
      // passes first 1 and count 3 and gives 'bcd'.
      const std::int64_t from = GetArg(1).AsInteger(), count = GetArg(2).AsInteger();
      return CopyChars(s, from - 1, count);
    }
    case sfLTrim: return TrimLeft(GetArg(0).AsString());
    case sfRTrim: return TrimRight(GetArg(0).AsString());
    case sfTrim: return Trim(GetArg(0).AsString());
    case sfLeft: {
      const std::string s = GetArg(0).AsString();
      return CopyChars(s, 0, GetArg(1).AsInteger());
    }
    case sfRight: {
      const std::string s = GetArg(0).AsString();
      const std::int64_t n = GetArg(1).AsInteger(), size = static_cast<std::int64_t>(s.size());
      // Beyond this line size - n is above zero, and a negative n ends as an empty string through
      // the count test in CopyChars. When the cut falls inside a character the result is shorter
      // than n: with a one-byte and a two-byte character, RIGHT of 1 starts at byte 2 and yields
      // nothing.
      if (n >= size) return s;
      return CopyChars(s, size - n, n);
    }
    default: return TPDXExpression::AsString();
  }
}

std::int32_t TStringExpression::AsInteger() const {
  switch (Kind) {
    case sfPos: {
      const std::string sub = GetArg(0).AsString();
      // The text searched for is the first argument, the text searched in the second.
      return PosOf(sub, GetArg(1).AsString());
    }
    // The length is in bytes, so a double-byte character counts as two; the limit keeps the
    // conversion to 32 bits in range.
    case sfLength: return static_cast<std::int32_t>(std::min<std::size_t>(GetArg(0).AsString().size(), INT32_MAX));
    case sfASCII: {
      const std::string s = GetArg(0).AsString();
      // Only the first byte counts, also when it begins a double-byte character. The unsigned cast
      // keeps the result within 0 to 255, and an empty text gives 0.
      return s.empty() ? 0 : static_cast<unsigned char>(s[0]);
    }
    default: return TPDXExpression::AsInteger();
  }
}

// ---- Formats ------------------------------------------------------------------------

bool TFormatExpression::CheckArguments() const {
  bool ok;
  // FORMAT may come with the pattern alone, and the types of its values are not checked here;
  // AsString sorts them out one by one.
  if (Kind == ffFormat)
    ok = ArgCount() >= 1 && Args[0]->ExprType() == ttString;
  else
    ok = ArgCount() == 2 && Args[0]->ExprType() == ttString && Args[1]->CanReadAs(ttFloat);
  if (!ok) ArgumentError();
  return true;
}

std::string TFormatExpression::AsString() const {
  // Patterns and texts go to the runtime's formatting in UTF-8 and come back in GBK.
  const std::string pattern = gbk::Decode(GetArg(0).AsString());
  if (Kind == ffDateTime) return gbk::Encode(FormatDateTime(pattern, GetArg(1).AsFloat()));
  if (Kind == ffFloat) return gbk::Encode(FormatFloat(pattern, GetArg(1).AsFloat()));
  // FORMAT: at most 20 values, then zeros up to 21 entries. A Boolean value is taken by
  // no directive: it is tried once as a number and once as a text, and a directive that
  // reaches it fails one of the two.
  constexpr int kValues = 21;
  // Both lists get one entry per value, so a directive finds the same value at the same place in
  // either. They differ only where a Boolean stands.
  std::vector<FormatArg> asNumber, asText;
  asNumber.reserve(kValues);
  asText.reserve(kValues);
  bool hasBoolean = false;
  for (int i = 1; i < ArgCount() && i <= 20; ++i) {
    const IValue& v = GetArg(i);
    switch (v.ExprType()) {
      case ttString: {
        // The cut to 255 counts GBK bytes, so it has to come before the decoding to UTF-8, where
        // the same text may have another length.
        const std::string text = gbk::Decode(gbk::CutBytes(v.AsString(), 255));
        asNumber.emplace_back(text);
        asText.emplace_back(text);
        break;
      }
      case ttFloat:
        asNumber.emplace_back(v.AsFloat());
        // Copying the entry just made saves a second evaluation of the argument.
        asText.emplace_back(asNumber.back());
        break;
      case ttInteger:
        asNumber.emplace_back(v.AsInteger());
        asText.emplace_back(asNumber.back());
        break;
      case ttBoolean:
        // The result is dropped, but the read still takes place, so an error raised while
        // evaluating the argument ends the call.
        v.AsBoolean();
        hasBoolean = true;
        asNumber.emplace_back(0);
        asText.emplace_back(std::string());
        break;
      default:
        asNumber.emplace_back(0);
        asText.emplace_back(0);
        break;
    }
  }
  // The lists grow in step, so the size of one serves for both.
  while (asNumber.size() < kValues) {
    asNumber.emplace_back(0);
    asText.emplace_back(0);
  }
  std::string out = Format(pattern, std::span<const FormatArg>(asNumber));
  // This output is discarded; the call matters only for the error it can raise. The text returned
  // comes from the first pass.
  if (hasBoolean) Format(pattern, std::span<const FormatArg>(asText));
  return gbk::Encode(out);
}

// ---- Date and time parts ------------------------------------------------------------

bool TDecodeDateTimeExpression::CheckArguments() const {
  if (ArgCount() != 1 || !Args[0]->CanReadAs(ttFloat)) ArgumentError();
  return true;
}

std::int32_t TDecodeDateTimeExpression::AsInteger() const {
  const double x = GetArg(0).AsFloat();
  // Date parts and time parts come from the same number through different decoders, so only the
  // one needed is run.
  if (Kind == dfYear || Kind == dfMonth || Kind == dfDay) {
    int y, m, d;
    DecodeDate(x, y, m, d);
    return Kind == dfYear ? y : Kind == dfMonth ? m : d;
  }
  int h, n, s, ms;
  DecodeTime(x, h, n, s, ms);
  switch (Kind) {
    case dfHour: return h;
    case dfMin: return n;
    case dfSec: return s;
    default: return ms;
  }
}

// ---- MINOF and MAXOF ----------------------------------------------------------------

bool TMinMaxExpression::CheckArguments() const {
  // Only the count is checked. The types may differ, since each reading method below compares the
  // two arguments in the type it was asked for.
  if (ArgCount() != 2) ArgumentError();
  return true;
}

// The winner depends on the type being read: of 10 and 9, MINOF read as a string takes "10",
// because '1' sorts before '9', while read as an integer it takes 9. The comparison is by bytes,
// and a tie takes y. The chosen argument is evaluated a second time for the result.
std::string TMinMaxExpression::AsString() const {
  const IValue &x = GetArg(0), &y = GetArg(1);
  const int c = x.AsString().compare(y.AsString());
  const bool takeX = Kind == mfMin ? c < 0 : c > 0;
  return (takeX ? x : y).AsString();
}

double TMinMaxExpression::AsFloat() const {
  const IValue &x = GetArg(0), &y = GetArg(1);
  const double a = x.AsFloat(), b = y.AsFloat();
  // The two tests differ on NaN, for which every ordered comparison is false: MINOF then takes y
  // and MAXOF takes x. Equal values give y in both.
  const bool takeX = Kind == mfMin ? b > a : !(b >= a);
  return (takeX ? x : y).AsFloat();
}

std::int32_t TMinMaxExpression::AsInteger() const {
  const IValue &x = GetArg(0), &y = GetArg(1);
  const std::int32_t a = x.AsInteger(), b = y.AsInteger();
  const bool takeX = Kind == mfMin ? a < b : !(b >= a);
  return (takeX ? x : y).AsInteger();
}

bool TMinMaxExpression::AsBoolean() const {
  const IValue &x = GetArg(0), &y = GetArg(1);
  const bool a = x.AsBoolean(), b = y.AsBoolean();
  // False counts as less than true, so MINOF acts as a logical and, MAXOF as a logical or.
  const bool takeX = Kind == mfMin ? (!a && b) : (!b && a);
  return (takeX ? x : y).AsBoolean();
}

// ---- LIKE ---------------------------------------------------------------------------

namespace {

// A text as its characters, each 1, 2 or 4 bytes.
std::vector<std::string_view> Chars(std::string_view s) {
  // The views point into s, so the text must outlive the result.
  std::vector<std::string_view> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = gbk::CharSizeAt(s, i);
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

// Upper case of single bytes: ASCII letters and the upper half pairs of the table.
unsigned char LikeUpper(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
  // From 0xE0 up the distance is 32 as in ASCII, giving 0xC0 to 0xDF. The pairs below that have no
  // common distance and are listed singly.
  if (c >= 0xE0) return static_cast<unsigned char>(c - 32);
  switch (c) {
    case 0x83: return 0x81;
    case 0x90: return 0x80;
    case 0x9A: return 0x8A;
    case 0x9C: return 0x8C;
    case 0x9D: return 0x8D;
    case 0x9E: return 0x8E;
    case 0x9F: return 0x8F;
    case 0xA2: return 0xA1;
    case 0xB3: return 0xB2;
    case 0xB4: return 0xA5;
    case 0xB8: return 0xA8;
    case 0xBA: return 0xAA;
    case 0xBC: return 0xA3;
    case 0xBE: return 0xBD;
    case 0xBF: return 0xAF;
    default: return c;
  }
}

// The size test keeps a double-byte character from being taken for a wildcard because one of its
// bytes has the same value.
bool IsChar(std::string_view c, char ch) { return c.size() == 1 && c[0] == ch; }

// Holds text S and pattern P already split into characters, so every index and length in Run
// counts characters, not bytes. The views borrow from the caller's strings for the length of one
// match.
struct LikeMatcher {
  std::vector<std::string_view> S, P;
  char Any, Many;
  bool NoCase;

  // The order of the arguments matters: the wildcard is recognized on the pattern side only, and
  // the same character in the text is an ordinary one.
  bool Same(std::string_view p, std::string_view s) const {
    if (IsChar(p, Any)) return true;
    if (p == s) return true;
    // Only single-byte characters fold: different double-byte characters stay different.
    return NoCase && p.size() == 1 && s.size() == 1 &&
           LikeUpper(static_cast<unsigned char>(p[0])) == LikeUpper(static_cast<unsigned char>(s[0]));
  }

  bool Run() const {
    const std::size_t n = S.size(), m = P.size();
    std::size_t d = 0;
    while (d < m && !IsChar(P[d], Many)) ++d;
    if (d == m) {
      // Without a many wildcard the lengths must agree, and an empty text matches nothing here,
      // not even an empty pattern. A pattern of a lone many wildcard does match it.
      if (n != m || n == 0) return false;
      for (std::size_t i = 0; i < n; ++i)
        if (!Same(P[i], S[i])) return false;
      return true;
    }
    // Head: the characters before the first many.
    if (n < d) return false;
    for (std::size_t i = 0; i < d; ++i)
      if (!Same(P[i], S[i])) return false;
    // p is the first text character not yet used and remaining the number from there to the end.
    // For text abcbd and pattern a%b%d the head uses a, the segment b is found at index 1, leaving
    // p 2 and remaining 3, and the tail d is compared with index 4.
    std::size_t p = d, remaining = n - d, cur = d, i;
    for (;;) {
      i = cur;
      while (i < m && IsChar(P[i], Many)) ++i;
      std::size_t next = i;
      while (next < m && !IsChar(P[next], Many)) ++next;
      // No further many wildcard follows, so what starts at i is the tail; it is empty when the
      // pattern ends with the wildcard.
      if (next == m) break;
      // The segment between two runs of many, searched from p.
      const std::size_t len = next - i;
      bool found = false;
      // Taking the leftmost place leaves the most text for the later segments, so no backtracking
      // is needed. len is at least 1 here, which stops the unsigned remaining before it could pass
      // below 0.
      for (std::size_t s = p; remaining >= len; ++s, --remaining) {
        std::size_t k = 0;
        while (k < len && Same(P[i + k], S[s + k])) ++k;
        if (k == len) {
          p = s + len;
          remaining -= len;
          found = true;
          break;
        }
      }
      if (!found) return false;
      cur = next;
    }
    // Tail: compared with the last characters of the text.
    const std::size_t tail = m - i;
    // Keeps the tail from reusing characters already matched: the pattern ab%b needs a second b,
    // so the text ab fails.
    if (remaining < tail) return false;
    for (std::size_t k = 0; k < tail; ++k)
      if (!Same(P[i + k], S[n - tail + k])) return false;
    return true;
  }
};

// Every occurrence of from (a run of characters) replaced by the single character to.
std::vector<std::string> ReplaceAll(const std::vector<std::string>& in, const std::vector<std::string>& from,
                                    const std::string& to) {
  std::vector<std::string> out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    // The comparison is by whole characters and from left to right, and a replaced run is not
    // looked at again. from must not be empty, or i would never advance.
    if (i + from.size() <= in.size() && std::equal(from.begin(), from.end(), in.begin() + static_cast<std::ptrdiff_t>(i))) {
      out.push_back(to);
      i += from.size();
    } else {
      out.push_back(in[i++]);
    }
  }
  return out;
}

}  // namespace

bool LikeMatch(std::string_view text, std::string_view pattern, char any, char many) {
  return LikeMatcher{Chars(text), Chars(pattern), any, many, false}.Run();
}

bool LikeMatchNoCase(std::string_view text, std::string_view pattern, char any, char many) {
  return LikeMatcher{Chars(text), Chars(pattern), any, many, true}.Run();
}

TLikeExpression::TLikeExpression(TIValueArray args, std::uint8_t options, bool negate)
    : TFunction(std::move(args)), Negate(negate), CaseSensitive((options & pdxfo::CaseInsensitive) == 0) {
  // Must run before the arguments are read and before the list is cut to one entry, since it
  // counts the pattern and the escape too.
  CheckArguments();
  // The pattern and the escape are evaluated once, here; only the text is read again for each
  // match.
  Pattern = Args[1]->AsString();
  const std::string escape = Args.size() > 2 ? Args[2]->AsString() : std::string();
  Args.resize(1);
  // With no escape the pattern stays as written, and this body leaves AnyChar and ManyChar alone.
  if (escape.empty()) return;
  // The pattern as characters; the escape is its first character.
  std::vector<std::string> p;
  for (std::string_view c : Chars(Pattern)) p.emplace_back(c);
  const std::string e(Chars(escape)[0]);
  // The first two printable characters the pattern does not hold become the wildcards.
  std::vector<char> free;
  for (int c = 33; c <= 126 && free.size() < 2; ++c)
    if (std::find(p.begin(), p.end(), std::string(1, static_cast<char>(c))) == p.end())
      free.push_back(static_cast<char>(c));
  // The matcher knows no escape, so the wildcards need two characters that the pattern leaves
  // unused.
  if (free.size() < 2) throw EExpression("Too many characters in LIKE");
  AnyChar = free[0];
  ManyChar = free[1];
  const std::string mark(1, '\x01');
  // For 10!%% with escape ! the free characters are " and #. The pair !% becomes the mark, the
  // remaining % becomes #, and the mark turns back into %, giving 10%# : texts that begin with
  // 10%. The pairs must be replaced first, or their second character would be taken for a
  // wildcard. An escape before any other character stays in the pattern as it is.
  p = ReplaceAll(p, {e, "_"}, mark);
  p = ReplaceAll(p, {"_"}, std::string(1, AnyChar));
  p = ReplaceAll(p, {mark}, "_");
  p = ReplaceAll(p, {e, "%"}, mark);
  p = ReplaceAll(p, {"%"}, std::string(1, ManyChar));
  p = ReplaceAll(p, {mark}, "%");
  Pattern.clear();
  for (const std::string& c : p) Pattern += c;
}

bool TLikeExpression::CheckArguments() const {
  bool ok = ArgCount() == 2 || ArgCount() == 3;
  // Each argument must be of string type itself; being readable as a string is not enough.
  for (const IValuePtr& a : Args) ok = ok && a->ExprType() == ttString;
  if (!ok) throw EExpression("Incorrect argument(s) to Predicate LIKE");
  return true;
}

bool TLikeExpression::AsBoolean() const {
  const std::string s = GetArg(0).AsString();
  const bool match = CaseSensitive ? LikeMatch(s, Pattern, AnyChar, ManyChar)
                                   : LikeMatchNoCase(s, Pattern, AnyChar, ManyChar);
  // Negation flips the finished result, so an empty text, which is not LIKE '', is NOT LIKE ''.
  return match != Negate;
}
