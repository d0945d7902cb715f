/*
 * Turns Chinese text into its readings or their initials and searches for text that sounds alike.
 * Input is converted to GBK and walked character by character, and each two-byte character is
 * looked up in a table of 8-byte records holding lead byte, trail byte and reading. The table must
 * be sorted by these two bytes: the lookup is a binary search, and a character with several
 * readings has them in neighbouring records.
 */
#include "expr/exprpinyin.h"

#include <cstring>

#include "base/format.h"
#include "base/textcodec.h"
#include "expr/exprutil.h"

extern const unsigned char PinyinResourceData[];
extern const std::size_t PinyinResourceSize;

namespace {

using exprutil::CharLen;

// A reading that fills all six bytes has no terminating zero, so the length has to be bounded
// here.
std::size_t ReadingLength(const TPinyinRecord& r) {
  std::size_t n = 0;
  while (n < 6 && r.Reading[n] != 0) ++n;
  return n;
}

// Both indexes must be the first record of their character, as PinyinFind returns them, because
// the loops only go forward. One common reading is enough.
bool SameReadings(int a, int b) {
  const TPinyinRecord* t = PinyinTable();
  const std::size_t count = PinyinCount();
  for (std::size_t i = static_cast<std::size_t>(a); i < count && t[i].Lead == t[a].Lead && t[i].Trail == t[a].Trail; ++i)
    for (std::size_t j = static_cast<std::size_t>(b); j < count && t[j].Lead == t[b].Lead && t[j].Trail == t[b].Trail;
         ++j)
      if (std::memcmp(t[i].Reading, t[j].Reading, 6) == 0) return true;
  return false;
}

// Whether two characters (each given as GBK bytes) are alike by sound.
bool Alike(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const int ia = a.size() == 2 ? PinyinFind(a) : -1;
  const int ib = b.size() == 2 ? PinyinFind(b) : -1;
  // Without a reading on either side the bytes must be equal; a character with a reading is not
  // like one without.
  if (ia < 0 && ib < 0) return a == b;
  if (ia < 0 || ib < 0) return false;
  return SameReadings(ia, ib);
}

}  // namespace

const TPinyinRecord* PinyinTable() { return reinterpret_cast<const TPinyinRecord*>(PinyinResourceData); }
// Each record takes 8 bytes, so TPinyinRecord must keep that size for the cast above to hold.
std::size_t PinyinCount() { return PinyinResourceSize / 8; }
bool PinyinLoaded() { return PinyinCount() > 0; }

// Finds the first record not below the two bytes, which for a character with several readings is
// the first of them. Returns -1 if there is none.
int PinyinFind(std::string_view s) {
  if (s.size() < 2) return -1;
  const auto lead = static_cast<unsigned char>(s[0]), trail = static_cast<unsigned char>(s[1]);
  const TPinyinRecord* t = PinyinTable();
  std::size_t lo = 0, hi = PinyinCount();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (t[mid].Lead < lead || (t[mid].Lead == lead && t[mid].Trail < trail)) lo = mid + 1;
    else hi = mid;
  }
  if (lo < PinyinCount() && t[lo].Lead == lead && t[lo].Trail == trail) return static_cast<int>(lo);
  return -1;
}

// The index is not checked; it must come from a successful PinyinFind.
std::string PinyinReading(int index) {
  const TPinyinRecord& r = PinyinTable()[index];
  return std::string(r.Reading, ReadingLength(r));
}

namespace {

// The text with every character that has a reading written as reading(table index) and
// every other character (its GBK bytes) as other(bytes); both give GBK bytes.
template <class Reading, class Other>
std::string MapReadings(std::string_view text, Reading reading, Other other) {
  const std::string bytes = gbk::Encode(text);
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t len = CharLen(bytes, i);
    const std::string_view ch = std::string_view(bytes).substr(i, len);
    const int idx = len == 2 ? PinyinFind(ch) : -1;
    out += idx >= 0 ? reading(idx) : other(ch);
    i += len;
  }
  return gbk::Decode(out);
}

}  // namespace

std::string PinyinText(std::string_view text) {
  return MapReadings(text, PinyinReading, [](std::string_view ch) { return std::string(ch); });
}

std::string PinyinInitials(std::string_view text) {
  // Initials are capitals, and so are the single-byte letters between them.
  return MapReadings(
      text, [](int idx) { return std::string(1, static_cast<char>(PinyinTable()[idx].Reading[0] - 'a' + 'A')); },
      [](std::string_view ch) { return ch.size() == 1 ? UpperCase(ch) : std::string(ch); });
}

// Returns the position in GBK bytes counted from 1, or 0 if nothing matches; a match after one
// two-byte character gives 3. Without a table it is a plain byte search, where an empty sought
// text gives 0 and not 1.
std::int32_t HomophonePos(std::string_view sought, std::string_view searched) {
  const std::string l = gbk::Encode(sought), r = gbk::Encode(searched);
  if (!PinyinLoaded()) {
    if (l.empty()) return 0;
    const std::size_t p = r.find(l);
    return p == std::string::npos ? 0 : static_cast<std::int32_t>(p) + 1;
  }
  if (l.empty()) return 1;
  // Alike characters have the same byte length, so a match is as long as the sought text and a
  // shorter text cannot hold one.
  if (r.empty() || r.size() < l.size()) return 0;
  // Steps by whole characters, so a match cannot start at the second byte of one.
  for (std::size_t p = 0; p < r.size() && r.size() - p >= l.size(); p += CharLen(r, p)) {
    std::size_t i = 0, j = p;
    bool match = true;
    while (i < l.size()) {
      if (j >= r.size()) {
        match = false;
        break;
      }
      const std::size_t li = CharLen(l, i), rj = CharLen(r, j);
      if (!Alike(std::string_view(l).substr(i, li), std::string_view(r).substr(j, rj))) {
        match = false;
        break;
      }
      i += li;
      j += rj;
    }
    if (match) return static_cast<std::int32_t>(p) + 1;
  }
  return 0;
}
