/*
 * Converts text between UTF-8 and GB18030 bytes, and measures, cuts, pads and compares UTF-8 text
 * by its encoded form. Text going out is read one code point at a time by NextUtf8 and written by
 * EncodeChar; bytes coming in go through DecodeCharAt and AppendUtf8. Both directions share lookup
 * tables that iconv fills when they are first needed, so ASCII works without them. A byte that
 * does not decode travels as a code point in U+DC80..U+DCFF, which is why the UTF-8 reader and
 * writer let surrogates pass.
 */
#include "base/textcodec.h"

#include <iconv.h>

#include <array>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace gbk {
namespace {

constexpr char32_t kEscapeBase = 0xDC00;  // U+DC80..U+DCFF stand for undecodable bytes 0x80..0xFF

// Four-byte GB18030 sequences b1 b2 b3 b4 are numbered linearly:
// ((b1-0x81)*10 + (b2-0x30))*1260 + (b3-0x81)*10 + (b4-0x30).
constexpr std::uint32_t kFourByteBmpCount = 39420;     // 81 30 81 30 .. 84 31 A4 39
constexpr std::uint32_t kFourByteSupplementary = 189000;  // 90 30 81 30 is U+10000

// Reverses FromLinear. The bytes must already be in their ranges, because the unsigned
// subtractions wrap on smaller ones. 81 30 89 38 gives 8*10 + 8 = 88.
std::uint32_t LinearOf(const unsigned char* b) {
  return ((b[0] - 0x81u) * 10u + (b[1] - 0x30u)) * 1260u + (b[2] - 0x81u) * 10u + (b[3] - 0x30u);
}
// Peels the digits off from the last byte to the first, in bases 10, 126 and 10. For U+1F600, n is
// 189000 + 62976 = 251976: remainders 6, 123 and 9 leave 19, giving 94 39 FC 36.
void FromLinear(std::uint32_t n, unsigned char* b) {
  b[3] = static_cast<unsigned char>(0x30 + n % 10); n /= 10;
  b[2] = static_cast<unsigned char>(0x81 + n % 126); n /= 126;
  b[1] = static_cast<unsigned char>(0x30 + n % 10); n /= 10;
  b[0] = static_cast<unsigned char>(0x81 + n);
}

struct Tables {
  // Code point (BMP) -> encoding: 0 = not yet / single byte; else 2-byte value (hi<<8|lo)
  // or 0x80000000 | linear four-byte index.
  std::vector<std::uint32_t> bmpToGb = std::vector<std::uint32_t>(0x10000, 0);
  // Two-byte code (lead 0x81..0xFE, trail 0x40..0xFE) -> code point, 0 = invalid.
  std::vector<char16_t> twoByte = std::vector<char16_t>(126 * 191, 0);
  // Four-byte BMP linear index -> code point, 0 = invalid.
  std::vector<char16_t> fourByte = std::vector<char16_t>(kFourByteBmpCount, 0);

  Tables() {
    iconv_t cd = iconv_open("GB18030", "UTF-32LE");
    if (cd == reinterpret_cast<iconv_t>(-1))
      throw std::runtime_error("text codec: the system has no GB18030 converter (iconv)");
    for (std::uint32_t cp = 0x80; cp < 0x10000; ++cp) {
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      unsigned char in[4] = {static_cast<unsigned char>(cp), static_cast<unsigned char>(cp >> 8), 0, 0};
      unsigned char out[8];
      char* ip = reinterpret_cast<char*>(in);
      char* op = reinterpret_cast<char*>(out);
      size_t il = 4, ol = sizeof out;
      // Puts the converter back in its initial state, so a failed conversion cannot affect the
      // next one.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) continue;
      size_t n = sizeof out - ol;
      // These ranges keep the index inside twoByte's 126 * 191 entries. D6 D0 lands at 85 * 191 +
      // 144 = 16379.
      if (n == 2 && out[0] >= 0x81 && out[0] <= 0xFE && out[1] >= 0x40 && out[1] <= 0xFE && out[1] != 0x7F) {
        bmpToGb[cp] = (std::uint32_t(out[0]) << 8) | out[1];
        twoByte[(out[0] - 0x81) * 191 + (out[1] - 0x40)] = static_cast<char16_t>(cp);
      } else if (n == 4) {
        std::uint32_t lin = LinearOf(out);
        if (lin < kFourByteBmpCount) {
          // The top bit marks a four-byte index, so that index 0 differs from an entry of 0, which
          // means no encoding.
          bmpToGb[cp] = 0x80000000u | lin;
          fourByte[lin] = static_cast<char16_t>(cp);
        }
      }
    }
    iconv_close(cd);
  }
};

const Tables& T() {
  // Built on the first call, once even with several threads. If the constructor throws, the next
  // call tries again.
  static const Tables tables;
  return tables;
}

}  // namespace

// cp must be at most 0x10FFFF. Surrogates are written like other three-byte code points: U+DC80
// becomes ED B2 80, which NextUtf8 reads back.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// pos must be inside s. On bad input only one byte is consumed, so the bytes after it are looked
// at afresh and the callers' loops still advance.
char32_t NextUtf8(std::string_view s, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) { ++pos; return b0; }
  int n = 0;
  // min is the smallest code point that needs this length; it rejects overlong forms such as C0
  // 80, which would otherwise read as 0.
  char32_t cp = 0, min = 0;
  if ((b0 & 0xE0) == 0xC0) { n = 1; cp = b0 & 0x1F; min = 0x80; }
  else if ((b0 & 0xF0) == 0xE0) { n = 2; cp = b0 & 0x0F; min = 0x800; }
  else if ((b0 & 0xF8) == 0xF0) { n = 3; cp = b0 & 0x07; min = 0x10000; }
  else { ++pos; return 0xFFFD; }
  if (pos + n >= s.size()) { ++pos; return 0xFFFD; }
  for (int i = 1; i <= n; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) { ++pos; return 0xFFFD; }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Surrogates are let through on purpose: U+DC80..U+DCFF carry undecodable bytes.
  if (cp < min || cp > 0x10FFFF) { ++pos; return 0xFFFD; }
  pos += n + 1;
  return cp;
}

std::size_t Utf8SequenceAt(std::string_view s, std::size_t pos) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[pos + k]); };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  std::size_t len;
  // Bounds for the second byte only. The lead bytes E0 and F0 raise lo against overlong forms, ED
  // lowers hi against surrogates, and F4 lowers it to stay within U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() - pos < len) return 0;
  if (b(1) < lo || b(1) > hi) return 0;
  for (std::size_t k = 2; k < len; ++k)
    if (b(k) < 0x80 || b(k) > 0xBF) return 0;
  return len;
}

bool IsWellFormedUtf8(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t len = Utf8SequenceAt(s, pos);
    if (!len) return false;
    pos += len;
  }
  return true;
}

std::size_t EncodeChar(char32_t cp, unsigned char out[4]) {
  if (cp < 0x80) { out[0] = static_cast<unsigned char>(cp); return 1; }
  // Must come before the table lookup, where the escapes have no entry and would turn into '?'.
  if (cp >= kEscapeBase + 0x80 && cp <= kEscapeBase + 0xFF) {
    out[0] = static_cast<unsigned char>(cp - kEscapeBase);
    return 1;
  }
  if (cp < 0x10000) {
    std::uint32_t v = T().bmpToGb[cp];
    if (v == 0) { out[0] = '?'; return 1; }
    if (v & 0x80000000u) { FromLinear(v & 0x7FFFFFFFu, out); return 4; }
    out[0] = static_cast<unsigned char>(v >> 8);
    out[1] = static_cast<unsigned char>(v);
    return 2;
  }
  if (cp <= 0x10FFFF) { FromLinear(kFourByteSupplementary + (cp - 0x10000), out); return 4; }
  out[0] = '?';
  return 1;
}

char32_t DecodeCharAt(std::string_view s, std::size_t pos, std::size_t& size) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  // Stays 1 on each failure below, so just the first byte is escaped and the next one is decoded
  // on its own: D6 7F gives U+DCD6, then 7F.
  size = 1;
  if (b0 < 0x80) return b0;
  if (b0 == 0x80 || b0 == 0xFF || pos + 1 >= s.size()) return kEscapeBase + b0;
  const auto b1 = static_cast<unsigned char>(s[pos + 1]);
  if (b1 >= 0x40 && b1 <= 0xFE && b1 != 0x7F) {
    char16_t cp = T().twoByte[(b0 - 0x81) * 191 + (b1 - 0x40)];
    if (cp == 0) return kEscapeBase + b0;
    size = 2;
    return cp;
  }
  if (b1 >= 0x30 && b1 <= 0x39 && pos + 3 < s.size()) {
    const auto b2 = static_cast<unsigned char>(s[pos + 2]);
    const auto b3 = static_cast<unsigned char>(s[pos + 3]);
    if (b2 >= 0x81 && b2 <= 0xFE && b3 >= 0x30 && b3 <= 0x39) {
      const unsigned char b[4] = {b0, b1, b2, b3};
      std::uint32_t lin = LinearOf(b);
      // Indexes between the two ranges, and BMP indexes with no entry, leave cp at 0 and fall
      // through to the escape.
      char32_t cp = 0;
      if (lin < kFourByteBmpCount) cp = T().fourByte[lin];
      else if (lin >= kFourByteSupplementary && lin < kFourByteSupplementary + 0x100000)
        cp = 0x10000 + (lin - kFourByteSupplementary);
      if (cp != 0) { size = 4; return cp; }
    }
  }
  return kEscapeBase + b0;
}

std::string Encode(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  unsigned char buf[4];
  for (std::size_t pos = 0; pos < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[pos]);
    if (c < 0x80) { out.push_back(static_cast<char>(c)); ++pos; continue; }
    std::size_t n = EncodeChar(NextUtf8(utf8, pos), buf);
    out.append(reinterpret_cast<const char*>(buf), n);
  }
  return out;
}

std::string Decode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (std::size_t pos = 0; pos < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[pos]);
    if (c < 0x80) { out.push_back(static_cast<char>(c)); ++pos; continue; }
    std::size_t n;
    AppendUtf8(out, DecodeCharAt(bytes, pos, n));
    pos += n;
  }
  return out;
}

bool HasUndecodedBytes(std::string_view utf8) {
  for (std::size_t pos = 0; pos < utf8.size();) {
    if (static_cast<unsigned char>(utf8[pos]) < 0x80) { ++pos; continue; }
    const char32_t cp = NextUtf8(utf8, pos);
    if (cp >= kEscapeBase + 0x80 && cp <= kEscapeBase + 0xFF) return true;
  }
  return false;
}

std::size_t ByteLength(std::string_view utf8) {
  std::size_t total = 0;
  unsigned char buf[4];
  for (std::size_t pos = 0; pos < utf8.size();) {
    if (static_cast<unsigned char>(utf8[pos]) < 0x80) { ++total; ++pos; continue; }
    total += EncodeChar(NextUtf8(utf8, pos), buf);
  }
  return total;
}

std::string Cut(std::string_view utf8, std::size_t maxBytes) {
  std::size_t total = 0, pos = 0;
  unsigned char buf[4];
  while (pos < utf8.size()) {
    // next runs ahead, and pos follows only when the character fits. For "a中文" and 3 bytes, total
    // goes to 1, then 3; 5 would exceed the limit, so the first 4 UTF-8 bytes are kept.
    std::size_t next = pos;
    std::size_t n = EncodeChar(NextUtf8(utf8, next), buf);
    if (total + n > maxBytes) break;
    total += n;
    pos = next;
  }
  return std::string(utf8.substr(0, pos));
}

int Compare(std::string_view a, std::string_view b) {
  const std::string ea = Encode(a), eb = Encode(b);
  const int r = ea.compare(eb);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

std::string PadRight(std::string_view utf8, std::size_t width, char pad) {
  std::string s = Cut(utf8, width);
  std::size_t len = ByteLength(s);
  // Cut keeps len at or below width, so the subtraction cannot wrap. pad must be ASCII for the
  // result to take exactly width bytes.
  s.append(width - len, pad);
  return s;
}

bool IsLeadByte(unsigned char b) { return b >= 0x81 && b <= 0xFE; }

std::size_t CharSizeAt(std::string_view bytes, std::size_t pos) {
  std::size_t n;
  DecodeCharAt(bytes, pos, n);
  return n;
}

// The result views the caller's bytes and lives only as long as they do.
std::string_view CutBytes(std::string_view bytes, std::size_t maxBytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t n = CharSizeAt(bytes, pos);
    if (pos + n > maxBytes) break;
    pos += n;
  }
  return bytes.substr(0, pos);
}

}  // namespace gbk
