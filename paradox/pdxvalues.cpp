/*
 * Converts field values between native C++ types and the fixed-width bytes kept in records, keys
 * and index entries, and adds helpers for file names and folders. TextToPDXValue takes the longest
 * path: it parses text, turns the result into a number, BCD record or day count, and hands that to
 * a Store function or BcdToStored. The Store and Load functions wrap the in-place encoders and
 * decoders. Dates and times pass through a day number plus milliseconds in both directions. The
 * decoders do not detect blanks, so a caller that must tell a blank from a value tests
 * IsFieldValueBlank first.
 */
#include "paradox/pdxvalues.h"

#include <bit>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "base/crc32.h"
#include "base/exception.h"
#include "base/fileenv.h"
#include "base/format.h"
#include "base/textcodec.h"

namespace {

struct KindInfo {
  std::uint8_t type;
  int width;
};
// Indexed by the pk kind, so the order of the entries must follow that enum. A width of 0 marks a
// kind whose width is not fixed by the kind itself.
const KindInfo kKinds[17] = {{0x01, 0}, {0x18, 0}, {0x03, 2}, {0x04, 4}, {0x16, 4}, {0x06, 8},
                             {0x05, 8}, {0x17, 17}, {0x09, 1}, {0x02, 4}, {0x14, 4}, {0x15, 8},
                             {0x0C, 0}, {0x10, 0}, {0x0E, 0}, {0x0F, 0}, {0x0D, 0}};

std::uint64_t LoadBE64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}
void StoreBE64(unsigned char* p, std::uint64_t v) {
  for (int i = 7; i >= 0; --i) {
    p[i] = static_cast<unsigned char>(v);
    v >>= 8;
  }
}

}  // namespace

// The top bit of the kind is dropped before the lookup, so 0x83 is treated as 3 and gives 0x04.
// Kinds outside 1 to 16 fall back to the alpha code.
std::uint8_t KindToPDXType(std::uint8_t kind) {
  kind &= 0x7F;
  if (kind < 1 || kind > 16) return 0x01;
  return kKinds[kind].type;
}

// The search starts at 1 because 0 is both the alpha kind and the answer for an unknown code; the
// two cannot be told apart from the result.
std::uint8_t PDXTypeToKind(std::uint8_t type) {
  for (int k = 1; k <= 16; ++k)
    if (kKinds[k].type == type) return static_cast<std::uint8_t>(k);
  return 0;
}

int FixedStorageLength(int kind) { return kind >= 0 && kind <= 16 ? kKinds[kind].width : 0; }

void ReverseBytes(void* buffer, std::size_t length) {
  auto* b = static_cast<unsigned char*>(buffer);
  // Here j is one past the right-hand byte, and the test i + 1 < j avoids subtracting from an
  // unsigned zero when length is 0. The middle byte of an odd length stays in place.
  for (std::size_t i = 0, j = length; i + 1 < j; ++i, --j) std::swap(b[i], b[j - 1]);
}

// Flipping the sign bit moves negatives below positives, and writing the high byte first makes
// byte order equal numeric order: -1 becomes 7F FF, 0 becomes 80 00 and 1 becomes 80 01.
void EncodeShort(void* buffer) {
  std::uint16_t v;
  std::memcpy(&v, buffer, 2);
  v ^= 0x8000;
  auto* b = static_cast<unsigned char*>(buffer);
  b[0] = static_cast<unsigned char>(v >> 8);
  b[1] = static_cast<unsigned char>(v);
}

void DecodeShort(void* buffer) {
  auto* b = static_cast<unsigned char*>(buffer);
  std::uint16_t v = static_cast<std::uint16_t>((b[0] << 8 | b[1]) ^ 0x8000);
  std::memcpy(buffer, &v, 2);
}

// Same scheme as EncodeShort over four bytes: -2 becomes 7F FF FF FE and 1 becomes 80 00 00 01.
void EncodeLong(void* buffer) {
  std::uint32_t v;
  std::memcpy(&v, buffer, 4);
  v ^= 0x80000000u;
  auto* b = static_cast<unsigned char*>(buffer);
  for (int i = 3; i >= 0; --i) {
    b[i] = static_cast<unsigned char>(v);
    v >>= 8;
  }
}

void DecodeLong(void* buffer) {
  auto* b = static_cast<unsigned char*>(buffer);
  // The bytes are widened to unsigned before shifting, since a promoted int shifted by 24 could
  // run into its sign bit.
  std::uint32_t v = (std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3]) ^
                    0x80000000u;
  std::memcpy(buffer, &v, 4);
}

void EncodeDouble(void* buffer) {
  double d;
  std::memcpy(&d, buffer, 8);
  std::uint64_t bits;
  // Positive doubles already sort by their bits, so they only need the sign bit set to land above
  // the negatives: 1.0 goes from 3F F0 to BF F0 in its leading bytes.
  if (d >= 0) {
    bits = std::bit_cast<std::uint64_t>(-d);
  } else {
    // Negative doubles grow in bit pattern as they fall in value, so every bit is inverted to
    // reverse that order; -1.0 goes from BF F0 to 40 0F, and -2.0 from C0 00 to 3F FF, which sorts
    // lower.
    bits = ~std::bit_cast<std::uint64_t>(d);
  }
  StoreBE64(static_cast<unsigned char*>(buffer), bits);
}

void DecodeDouble(void* buffer) {
  auto* b = static_cast<unsigned char*>(buffer);
  std::uint64_t bits = LoadBE64(b);
  // A set top bit marks a value stored from the non-negative branch. Eight zero bytes take the
  // other branch and become all ones, which is a NaN and not 0.0.
  if (b[0] >= 0x80) {
    bits &= ~(std::uint64_t(1) << 63);
  } else {
    bits = ~bits;
  }
  std::memcpy(buffer, &bits, 8);
}

namespace {

// A value in its stored form: the native bytes put through the kind's encoder.
template <class T>
std::string StoreAs(T v, void (*encode)(void*)) {
  std::string s(sizeof(T), '\0');
  std::memcpy(s.data(), &v, sizeof(T));
  encode(s.data());
  return s;
}

// The native value of stored bytes, through the kind's decoder on a copy.
template <class T>
T LoadAs(const void* stored, void (*decode)(void*)) {
  unsigned char b[sizeof(T)];
  // Copying by memcpy also lets the stored bytes start at an unaligned offset within a record.
  std::memcpy(b, stored, sizeof(T));
  decode(b);
  T v;
  std::memcpy(&v, b, sizeof(T));
  return v;
}

}  // namespace

std::string StoreShort(std::int16_t v) { return StoreAs(v, EncodeShort); }
std::string StoreLong(std::int32_t v) { return StoreAs(v, EncodeLong); }
std::string StoreDouble(double v) { return StoreAs(v, EncodeDouble); }
std::int16_t LoadShort(const void* stored) { return LoadAs<std::int16_t>(stored, DecodeShort); }
std::int32_t LoadLong(const void* stored) { return LoadAs<std::int32_t>(stored, DecodeLong); }
double LoadDouble(const void* stored) { return LoadAs<double>(stored, DecodeDouble); }

bool IsBlankBytes(const void* buffer, std::size_t length) {
  auto* b = static_cast<const unsigned char*>(buffer);
  for (std::size_t i = 0; i < length; ++i)
    if (b[i] != 0) return false;
  return true;
}

int CompareBytes(const void* a, const void* b, std::size_t length) {
  // memcmp is skipped for length 0, so null pointers are allowed then and the result is 0.
  int c = length ? std::memcmp(a, b, length) : 0;
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Makes buffers that hold the same text compare equal byte for byte, whatever followed the
// terminator. A buffer without a NUL is left as it is.
void ZeroAfterNul(void* buffer, std::size_t length) {
  auto* b = static_cast<unsigned char*>(buffer);
  for (std::size_t i = 0; i < length; ++i) {
    if (b[i] == 0) {
      std::memset(b + i + 1, 0, length - i - 1);
      return;
    }
  }
}

bool IsFieldValueBlank(int kind, const void* field, std::size_t width) {
  auto* b = static_cast<const unsigned char*>(field);
  // The first byte decides for these kinds: BcdToStored sets bit 0x40 for either sign, and a
  // stored logical is 0x80 or 0x81, so a real value never starts with 0.
  if (kind == pk::Alpha || kind == pk::BCD || kind == pk::Logical) return width == 0 || b[0] == 0;
  // A blob field is judged by the four bytes that start six before its end, so leading data does
  // not matter. A width under 10 counts as blank.
  if (pk::IsBlobKind(kind)) return width < 10 || IsBlankBytes(b + width - 6, 4);
  return IsBlankBytes(b, width);
}

TBcd CurrencyToBcd(std::int64_t currency, int places) {
  if (places < 0) places = 0;
  if (places > 32) places = 32;
  bool negative = currency < 0;
  // Work on the magnitude in an unsigned 128-bit value so that any currency fits.
  unsigned __int128 mag = negative ? static_cast<unsigned __int128>(-(currency + 1)) + 1
                                   : static_cast<unsigned __int128>(currency);
  if (places < 4) {
    unsigned __int128 div = 1;
    for (int i = places; i < 4; ++i) div *= 10;
    // Rounds half away from zero, as the sign is kept apart. With 2 places div is 100, so 12350
    // (1.2350) gives 124, read as 1.24, while 12345 gives 123.
    mag = (mag + div / 2) / div;
  } else {
    for (int i = 4; i < places; ++i) mag *= 10;
  }
  TBcd bcd;
  bcd.Precision = 32;
  // A negative amount that rounds to nothing loses its sign: -4 with 2 places gives (4 + 50) / 100
  // = 0.
  bcd.SignSpecialPlaces = static_cast<std::uint8_t>((negative && mag != 0 ? 0x80 : 0) | places);
  // Fills the digits from the last to the first, with even positions in the high half of a byte.
  // They are ORed in, so Fraction has to start as zeros.
  for (int digit = 31; digit >= 0; --digit) {
    int d = static_cast<int>(mag % 10);
    mag /= 10;
    if (digit % 2 == 1) {
      bcd.Fraction[digit / 2] = static_cast<std::uint8_t>(bcd.Fraction[digit / 2] | d);
    } else {
      bcd.Fraction[digit / 2] = static_cast<std::uint8_t>(bcd.Fraction[digit / 2] | (d << 4));
    }
  }
  return bcd;
}

double PdxBcdToDouble(const TBcd& bcd) {
  double v = 0;
  int precision = bcd.Precision > 64 ? 64 : bcd.Precision;
  for (int i = 0; i < precision; ++i) {
    int d = (i % 2 == 0) ? bcd.Fraction[i / 2] >> 4 : bcd.Fraction[i / 2] & 0x0F;
    // A half byte above 9 is not a decimal digit and is read as 9.
    v = v * 10 + (d > 9 ? 9 : d);
  }
  v /= std::pow(10.0, bcd.SignSpecialPlaces & 0x3F);
  return (bcd.SignSpecialPlaces & 0x80) ? -v : v;
}

// Passes through a double, so amounts beyond about 15 significant digits may not come back
// exactly; the rounding absorbs small errors of the multiplication.
std::int64_t BcdToCurrency(const TBcd& bcd) { return std::llround(PdxBcdToDouble(bcd) * 10000.0); }

void BcdToStored(const TBcd& given, int places, std::uint8_t out[kBcdStoredSize]) {
  // The stored digits are 32 with `places` decimals; a record of another shape (as text
  // makes it: "-0.5" is one digit with one place) is brought to that shape first.
  const bool stored = given.Precision == 32 && (given.SignSpecialPlaces & 0x3F) == places;
  const TBcd bcd = stored ? given : NormalizeBcd(given, 32, places);
  bool negative = (bcd.SignSpecialPlaces & 0x80) != 0;
  // The lead byte puts negatives (0x40) below positives (0xC0), and negative digits are
  // complemented so that larger magnitudes sort lower. With 2 places, 1.23 ends in 01 23 after a
  // lead of C2, and -1.23 ends in FE DC after a lead of 42.
  out[0] = static_cast<std::uint8_t>((negative ? 0x40 : 0xC0) | (places & 0x3F));
  for (int i = 0; i < 16; ++i) {
    out[1 + i] = negative ? static_cast<std::uint8_t>(0xFF - bcd.Fraction[i]) : bcd.Fraction[i];
  }
}

TBcd StoredToBcd(const std::uint8_t stored[kBcdStoredSize]) {
  TBcd bcd;
  bcd.Precision = 32;
  // A blank field has this bit clear too, so it would decode as a negative number with every half
  // byte 0xF, not as zero.
  bool negative = (stored[0] & 0x80) == 0;
  bcd.SignSpecialPlaces = static_cast<std::uint8_t>((stored[0] & 0x3F) | (negative ? 0x80 : 0));
  for (int i = 0; i < 16; ++i)
    bcd.Fraction[i] = negative ? static_cast<std::uint8_t>(0xFF - stored[1 + i]) : stored[1 + i];
  return bcd;
}

namespace {

// Time stamp (day number from 0001-01-01 = 1, milliseconds of the day) -> date-time.
TDateTime FromTimeStamp(std::int64_t day, std::int64_t ms) {
  double d = static_cast<double>(day - DateDelta);
  double frac = static_cast<double>(ms) / MSecsPerDay;
  // The fraction of a TDateTime counts forward from midnight even before day 0, so it is
  // subtracted there: day -1 at 06:00 is -1.25.
  return d < 0 ? d - frac : d + frac;
}

void ToTimeStamp(TDateTime value, std::int64_t& day, std::int64_t& ms) {
  // Far outside the calendar (or not a number): day 0, never a conversion out of range.
  if (!std::isfinite(value) || std::fabs(value) > 1.0e15) {
    day = ms = 0;
    return;
  }
  double whole = std::trunc(value);
  double frac = std::fabs(value - whole);
  ms = std::llround(frac * MSecsPerDay);
  day = static_cast<std::int64_t>(whole) + DateDelta;
  // Rounding can reach a full day: for 1.9999999999 ms comes out as MSecsPerDay, so it is reset to
  // 0 and the day number goes up by one.
  if (ms >= static_cast<std::int64_t>(MSecsPerDay)) {
    ms -= static_cast<std::int64_t>(MSecsPerDay);
    day += value < 0 ? -1 : 1;
  }
}

}  // namespace

TDateTime PDXValueToDateTime(int kind, double decoded) {
  if (kind == pk::Date) return FromTimeStamp(static_cast<std::int64_t>(decoded), 0);
  // Using DateDelta as the day cancels the offset, leaving a pure time with date part 0.
  if (kind == pk::Time) return FromTimeStamp(DateDelta, static_cast<std::int64_t>(decoded));
  // Keeps llround within int64 and also catches the NaN that a blank stored double decodes to. The
  // result stands for day number 0.
  if (!std::isfinite(decoded) || std::fabs(decoded) > 9.2e18) return -static_cast<double>(DateDelta);
  std::int64_t total = std::llround(decoded);
  std::int64_t day = total / static_cast<std::int64_t>(MSecsPerDay);
  std::int64_t ms = total % static_cast<std::int64_t>(MSecsPerDay);
  if (total <= 0 || day <= 0) return -static_cast<double>(DateDelta);
  return FromTimeStamp(day, ms);
}

double DateTimeToPDXValue(int kind, TDateTime value) {
  std::int64_t day, ms;
  ToTimeStamp(value, day, ms);
  if (kind == pk::Date) return static_cast<double>(day);
  if (kind == pk::Time) return static_cast<double>(ms);
  // A timestamp is one count of milliseconds, day * MSecsPerDay + ms, which PDXValueToDateTime
  // splits again by division and remainder.
  return static_cast<double>(day) * MSecsPerDay + static_cast<double>(ms);
}

namespace {

// A whole number in the stored range of a kind; a text outside it is no value of the kind.
std::int64_t TextToInteger(const std::string& text, std::int64_t lo, std::int64_t hi) {
  std::int64_t v = StrToInt64(text);
  // The range is checked before the callers narrow the result, so 40000 for a short raises an
  // error instead of wrapping to a negative number.
  if (v < lo || v > hi) throw NotValidError(text, "integer value");
  return v;
}

double TextToFloat(const std::string& text) {
  double v = StrToFloat(text);
  if (!std::isfinite(v)) throw NotValidError(text, "floating point value");
  return v;
}

}  // namespace

std::string TextToPDXValue(int kind, int width, int decimals, const std::string& text) {
  if (width < 0) width = 0;
  std::string out(static_cast<std::size_t>(width), '\0');
  if (text.empty()) return out;
  auto put = [&](const std::string& stored) {
    // Copies no more than the field holds; a wider field keeps zeros after the value.
    std::memcpy(out.data(), stored.data(), std::min(out.size(), stored.size()));
  };
  switch (kind) {
    case pk::Alpha: {
      std::string bytes(gbk::CutBytes(gbk::Encode(text), static_cast<std::size_t>(width)));
      std::memcpy(out.data(), bytes.data(), bytes.size());
      break;
    }
    case pk::Short:
      put(StoreShort(static_cast<std::int16_t>(TextToInteger(text, -32768, 32767))));
      break;
    case pk::Long:
    case pk::AutoInc:
      put(StoreLong(static_cast<std::int32_t>(TextToInteger(text, INT32_MIN, INT32_MAX))));
      break;
    case pk::Number:
    case pk::Currency:
      put(StoreDouble(TextToFloat(text)));
      break;
    case pk::BCD: {
      // The text goes through units of 1/10000, so decimals past the fourth are rounded away. The
      // limit keeps llround within int64. For "-0.5" with 2 places, -5000 becomes the digits 50,
      // stored as a final byte AF.
      double v = TextToFloat(text) * 10000.0;
      if (std::fabs(v) > 9.2e18) throw NotValidError(text, "BCD value");
      std::uint8_t stored[kBcdStoredSize];
      BcdToStored(CurrencyToBcd(std::llround(v), decimals), decimals, stored);
      // Replaces the whole buffer, so a BCD result has 17 bytes whatever width was passed.
      out.assign(reinterpret_cast<const char*>(stored), kBcdStoredSize);
      break;
    }
    case pk::Logical: {
      char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
      // False is stored as 0x80 and not 0, which would read as blank. Text starting with anything
      // but Y, T or 1 counts as false.
      if (!out.empty()) out[0] = static_cast<char>(c == 'Y' || c == 'T' || c == '1' ? 0x81 : 0x80);
      break;
    }
    case pk::Date:
      put(StoreLong(static_cast<std::int32_t>(DateTimeToPDXValue(kind, StrToDate(text)))));
      break;
    case pk::Time:
      put(StoreLong(static_cast<std::int32_t>(DateTimeToPDXValue(kind, StrToTime(text)))));
      break;
    case pk::Timestamp:
      put(StoreDouble(DateTimeToPDXValue(kind, StrToDateTime(text))));
      break;
    default:  // bytes and the blob kinds stay blank
      break;
  }
  return out;
}

bool IsSecondaryIndexName(const std::string& fileName) {
  std::string name = ExtractFileName(fileName);
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = name.substr(dot + 1);
  if (ext.size() != 3) return false;
  char first = static_cast<char>(std::toupper(static_cast<unsigned char>(ext[0])));
  // The middle character is not checked: "orders.X0F" matches, while "orders.PX" already fails on
  // its length.
  return (first == 'X' || first == 'Y') && std::isxdigit(static_cast<unsigned char>(ext[2]));
}

std::string NormalizeDirectory(const std::string& path) {
  std::string p = Trim(path);
  if (p.empty()) return p;
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(p, ec);
  // Normalizing works on the text alone, so "/data/a/../b" becomes "/data/b/" without resolving
  // links. If no absolute path can be formed, the trimmed input is used.
  std::string s = ec ? p : full.lexically_normal().string();
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}

bool HasPathChars(const std::string& text) {
  std::string bytes = gbk::Encode(text);
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = gbk::CharSizeAt(bytes, i);
    // Only single-byte characters are tested, because the second byte of a GBK character can equal
    // the backslash code 0x5C.
    if (n == 1 && (bytes[i] == '/' || bytes[i] == ':' || bytes[i] == '\\')) return true;
    // A reported size of 0 still advances by one byte, so the loop ends.
    i += n ? n : 1;
  }
  return false;
}

std::uint32_t CalcCRC32(const void* buffer, std::size_t length) {
  return crc32::Update(0, buffer, length);
}

std::string ExtractFileName(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExtractFilePath(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ChangeFileExt(const std::string& path, const std::string& ext) {
  // The folder is split off first so that a dot in a folder name is not taken for the extension:
  // "/a.b/orders" with ".DB" gives "/a.b/orders.DB".
  std::string dir = ExtractFilePath(path), name = ExtractFileName(path);
  auto dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  return dir + name + ext;
}

std::string TablePathBeside(const std::string& path, const std::string& name) {
  // For the path "/data/orders.DB" and the name "old/items.db" this gives "/data/items.DB".
  return ChangeFileExt(ExtractFilePath(path) + ExtractFileName(name), ".DB");
}

// An exact match wins over a case-insensitive one, and among several of the latter the first
// listed is taken. The result may still name a file that does not exist, so callers must handle a
// failed open.
std::string ResolveFileCase(TFileEnv& env, const std::string& path) {
  if (env.FileExists(path)) return path;
  std::string dir = ExtractFilePath(path), name = ExtractFileName(path);
  std::vector<std::string> names;
  if (env.List(dir.empty() ? "." : dir, names) != 0) return path;
  for (const std::string& n : names)
    if (SameText(n, name)) return dir + n;
  return path;
}
