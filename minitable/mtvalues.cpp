/*
 * Turns value texts into the stored bytes of a field and compares GBK key texts. TextToFieldValue
 * picks a conversion by field letter and hands numbers and dates to the MtStrTo functions, which
 * trim the text, demand that it be used up to its last character, and throw an error quoting the
 * untrimmed original. Its flag becomes 1 only after the value is written, so a failed conversion
 * leaves it at 0. CompareGbkBytes stands apart from this path and works on bytes that are already
 * encoded.
 */
#include "minitable/mtvalues.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "base/datetime.h"
#include "base/format.h"
#include "base/stream.h"
#include "base/textcodec.h"
#include "minitable/mterrors.h"
#include "minitable/mtfieldtypes.h"
#include "minitable/mtreal48.h"

namespace {

// Reads at most maxDigits digits and leaves pos on the first character not taken, so the caller
// checks what follows. Without a digit it returns false and pos stays put. The small limits passed
// here also keep value from overflowing.
bool ParseUInt(const std::string& s, std::size_t& pos, int maxDigits, int& value) {
  int digits = 0;
  value = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && digits < maxDigits) {
    value = value * 10 + (s[pos] - '0');
    ++pos;
    ++digits;
  }
  return digits > 0;
}

}  // namespace

int CompareGbkBytes(std::string_view a, std::string_view b, bool caseInsensitive) {
  bool trailA = false, trailB = false;
  for (std::size_t i = 0;; ++i) {
    // Reached only while all earlier bytes were equal, so the text that ends first is a start of
    // the other and sorts before it.
    if (i >= a.size() || i >= b.size()) return a.size() == b.size() ? 0 : (i >= a.size() ? -1 : 1);
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (caseInsensitive) {
      const unsigned char fx = (!trailA && x >= 'a' && x <= 'z') ? static_cast<unsigned char>(x - 32) : x;
      const unsigned char fy = (!trailB && y >= 'a' && y <= 'z') ? static_cast<unsigned char>(y - 32) : y;
      // Follows the lead and trail bytes of each text. This must come after the folding, which
      // needs the state of the current byte, and must use the unfolded x. In 81 61 hex the 61 is a
      // trail byte and is not treated as the letter a.
      trailA = !trailA && gbk::IsLeadByte(x);
      trailB = !trailB && gbk::IsLeadByte(y);
      x = fx;
      y = fy;
    }
    if (x != y) return x < y ? -1 : 1;
  }
}

std::int32_t MtStrToInt(const std::string& text) {
  std::string s = Trim(text);
  auto fail = [&]() { return NotValidError(text, "integer value"); };
  if (s.empty()) throw fail();
  bool negative = false;
  std::size_t pos = 0;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    pos = 1;
  }
  int base = 10;
  if (pos < s.size() && s[pos] == '$') {
    base = 16;
    ++pos;
  } else if (pos + 1 < s.size() && s[pos] == '0' && (s[pos + 1] == 'x' || s[pos + 1] == 'X')) {
    base = 16;
    pos += 2;
  }
  if (pos >= s.size()) throw fail();
  std::uint64_t v = 0;
  // Parsing into an unsigned type rejects a second sign, so "--5" fails.
  auto r = std::from_chars(s.data() + pos, s.data() + s.size(), v, base);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) throw fail();
  if (base == 16) {
    // Hexadecimal texts give a 32-bit pattern, not a magnitude: $FFFFFFFF is accepted and becomes
    // -1.
    if (v > 0xFFFFFFFFull) throw fail();
    std::int32_t x = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    return negative ? -x : x;
  }
  // The negative range reaches one further, so -2147483648 passes while 2147483648 does not. The
  // negation is done in 64 bits because that magnitude does not fit into 32.
  if (negative ? v > 2147483648ull : v > 2147483647ull) throw fail();
  return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(v)) : static_cast<std::int32_t>(v);
}

double MtStrToFloat(const std::string& text) {
  std::string s = Trim(text);
  auto fail = [&]() { return NotValidError(text, "floating point value"); };
  if (s.empty()) throw fail();
  // Keeps out words such as inf and nan, which from_chars would accept.
  for (char c : s)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E')) throw fail();
  std::size_t pos = 0;
  bool negative = false;
  // from_chars takes no leading plus, so the sign is removed first and applied at the end.
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    pos = 1;
  }
  double v = 0;
  auto r = std::from_chars(s.data() + pos, s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v)) throw fail();
  return negative ? -v : v;
}

double MtStrToDateTime(const std::string& text) {
  std::string s = Trim(text);
  auto fail = [&]() { return NotValidError(text, "date and time"); };
  std::size_t pos = 0;
  TDateTime date = 0, time = 0;
  bool haveDate = false;
  int a = 0;
  std::size_t save = pos;
  // Digits count as a year only if a date separator follows. For "12:30" the test fails and pos
  // goes back to the start, so the same digits are read as the hour.
  if (ParseUInt(s, pos, 4, a) && pos < s.size() && (s[pos] == '/' || s[pos] == '-')) {
    char sep = s[pos++];
    int m = 0, d = 0;
    // The second separator must equal the first: 2024/02-29 is rejected.
    if (!ParseUInt(s, pos, 2, m) || pos >= s.size() || s[pos] != sep) throw fail();
    ++pos;
    if (!ParseUInt(s, pos, 2, d)) throw fail();
    if (!TryEncodeDate(a, m, d, date)) throw fail();
    haveDate = true;
    while (pos < s.size() && s[pos] == ' ') ++pos;
  } else {
    pos = save;
  }
  if (pos < s.size()) {
    int h = 0, n = 0, sec = 0, ms = 0;
    if (!ParseUInt(s, pos, 2, h) || pos >= s.size() || s[pos] != ':') throw fail();
    ++pos;
    if (!ParseUInt(s, pos, 2, n)) throw fail();
    if (pos < s.size() && s[pos] == ':') {
      ++pos;
      if (!ParseUInt(s, pos, 2, sec)) throw fail();
      if (pos < s.size() && s[pos] == '.') {
        ++pos;
        if (!ParseUInt(s, pos, 3, ms)) throw fail();
      }
    }
    // Hour and minute are required, seconds and milliseconds optional, and nothing may follow
    // them.
    if (pos != s.size() || !TryEncodeTime(h, n, sec, ms, time)) throw fail();
  } else if (!haveDate) {
    // No date and no time, as with an empty or blank text.
    throw fail();
  }
  // In a TDateTime the fraction is the time of day whatever the sign of the day number, so it must
  // move away from zero: day -1 at 06:00 is -1.25, not -0.75.
  return date < 0 ? date - time : date + time;
}

void TextToFieldValue(std::uint8_t& flag, std::uint8_t* value, const std::string& text, int maxLen,
                      char letter) {
  flag = 0;
  if (text.empty()) return;
  auto putDouble = [&](double d) { std::memcpy(value, &d, 8); };
  switch (letter) {
    case 'A':
    case 'I':
      le::PutI32(value, MtStrToInt(text));
      break;
    case 'B': {
      if (SameText(text, "TRUE")) value[0] = 1;
      else if (SameText(text, "FALSE")) value[0] = 0;
      else throw EMTBError(std::string(mtmsg::NotDataValue) + " " + text);
      break;
    }
    case 'C':
      // One dollar sign is dropped; a second one, as in "$$1", is left for MtStrToFloat to reject.
      putDouble(MtStrToFloat(StripDollar(text)));
      break;
    case 'D':
      putDouble(MtStrToDateTime(text));
      break;
    case 'F':
      putDouble(MtStrToFloat(text));
      break;
    case 'R':
      DoubleToReal48(MtStrToFloat(text), value);
      break;
    case 'S': {
      std::string bytes = gbk::Encode(text);
      std::string_view cut = gbk::CutBytes(bytes, maxLen < 0 ? 0 : static_cast<std::size_t>(maxLen));
      std::memcpy(value, cut.data(), cut.size());
      // Zeroes the rest of the maxLen + 1 bytes, so value needs that much room. With a limit of 4,
      // "abcdefgh" becomes "abcd" and one zero byte.
      std::memset(value + cut.size(), 0, static_cast<std::size_t>(maxLen) + 1 - cut.size());
      break;
    }
    default:
      // Blob letters such as M end up here too, since a text cannot be stored in the record for
      // them.
      throw EMTBError(mtmsg::InvalidFieldType);
  }
  flag = 1;
}
