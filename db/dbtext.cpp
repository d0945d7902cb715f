/*
 * Turns text into date-time serials by scanning from left to right with one position that the
 * helpers share and move on. TryReadDateTime tries a date with an optional time, then a time
 * alone, then a plain number; the other public functions build on it or on the time helper. The
 * public readers work in locals and write their result only on success, so a refused text leaves
 * the caller's value as it was.
 */
#include "db/dbtext.h"

#include <string>

#include "base/exception.h"
#include "base/format.h"

namespace dbtext {

namespace {

// Reads digits at s[pos..]: at least minDigits and at most maxDigits.
bool ReadInt(std::string_view s, std::size_t& pos, int minDigits, int maxDigits, int& out) {
  int n = 0, v = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && n < maxDigits) {
    v = v * 10 + (s[pos] - '0');
    ++pos;
    ++n;
  }
  if (n < minDigits) return false;
  out = v;
  return true;
}

// "h:n[:s[.z]]" with hours, minutes and seconds of one or two digits; ".z" is a fraction
// of a second to three digits (".5" is 500 ms).
bool ReadTime(std::string_view s, std::size_t& pos, TDateTime& out) {
  int h = 0, m = 0, sec = 0, ms = 0;
  if (!ReadInt(s, pos, 1, 2, h)) return false;
  if (pos >= s.size() || s[pos] != ':') return false;
  ++pos;
  if (!ReadInt(s, pos, 1, 2, m)) return false;
  if (pos < s.size() && s[pos] == ':') {
    ++pos;
    if (!ReadInt(s, pos, 1, 2, sec)) return false;
    if (pos < s.size() && s[pos] == '.') {
      ++pos;
      std::size_t start = pos;
      if (!ReadInt(s, pos, 1, 3, ms)) return false;
      // Scales by the digits read: ".25" gives 25 from two digits, and one more step makes it 250
      // ms.
      for (std::size_t d = pos - start; d < 3; ++d) ms *= 10;
    }
  }
  return TryEncodeTime(h, m, sec, ms, out);
}

bool ReadDate(std::string_view s, std::size_t& pos, TDateTime& out, const TDateTextForms& forms) {
  int y = 0, m = 0, d = 0;
  const std::size_t start = pos;
  // At most four digits are taken, so "20080814" stops after 2008 and leaves 0814 for the compact
  // branch.
  if (!ReadInt(s, pos, forms.shortYears ? 1 : 4, 4, y)) return false;
  if (pos < s.size() && (s[pos] == '/' || s[pos] == '-' || s[pos] == '.')) {
    const char sep = s[pos++];
    if (!ReadInt(s, pos, 1, 2, m) || pos >= s.size() || s[pos] != sep) return false;
    ++pos;
    if (!ReadInt(s, pos, 1, 2, d)) return false;
  } else if (forms.compact && pos - start == 4 && pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    if (!ReadInt(s, pos, 2, 2, m) || !ReadInt(s, pos, 2, 2, d)) return false;
  } else {
    return false;
  }
  // The pivot goes by value: 49 becomes 2049 and 50 becomes 1950.
  if (y < 100 && forms.shortYears) y += y < 50 ? 2000 : 1900;
  return TryEncodeDate(y, m, d, out);
}

}  // namespace

bool TryReadDateTime(std::string_view text, TDateTime& out, TDateTextForms forms) {
  const std::string t = Trim(text);
  const std::string_view s = t;
  if (s.empty()) return false;
  std::size_t pos = 0;
  TDateTime date;
  if (ReadDate(s, pos, date, forms)) {
    if (pos == s.size()) {
      out = date;
      return true;
    }
    if (s[pos] != ' ' && s[pos] != 'T') return false;
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == 'T')) ++pos;
    TDateTime time;
    if (!ReadTime(s, pos, time) || pos != s.size()) return false;
    // Before day 0 the fraction still counts forward from midnight of the day.
    out = date < 0 ? date - time : date + time;
    return true;
  }
  // The failed date may have moved the position: with short years, "10:20" loses its 10 as a year
  // before the colon stops the read.
  pos = 0;
  TDateTime time;
  if (ReadTime(s, pos, time) && pos == s.size()) {
    out = time;
    return true;
  }
  double serial;
  // Comes last, so "20080814" is a serial only where the compact form is off and has not already
  // taken it as a date.
  if (forms.daySerials && TryStrToFloat(s, serial)) {
    out = serial;
    return true;
  }
  return false;
}

bool TryStrToTime(std::string_view text, TDateTime& out) {
  const std::string t = Trim(text);
  std::size_t pos = 0;
  TDateTime time;
  if (!ReadTime(t, pos, time) || pos != t.size()) return false;
  out = time;
  return true;
}

bool TryStrToDateTime(std::string_view text, TDateTime& out) {
  return TryReadDateTime(text, out, TDateTextForms{true, true, false});
}

TDateTime StrToDateTime(std::string_view text) {
  TDateTime v;
  if (!TryStrToDateTime(text, v)) throw NotValidError(text, "date and time");
  return v;
}

}  // namespace dbtext
