/*
 * Converts between day-count doubles, calendar and clock fields, Unix seconds, packed file dates
 * and text. Decoding goes through one helper that splits a value into a day number and rounded
 * milliseconds, so date, time and weekday agree near midnight. Encoding goes through the two
 * TryEncode functions, which do the range checks for the raising forms and the text readers.
 * Formatting first breaks the value into parts and then walks the pattern, calling itself for
 * patterns named inside patterns. Reading moves a shared position through the text by small
 * scanners, and the public functions accept a result only when the whole text has been used.
 */
#include "base/datetime.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>

#include "base/exception.h"
#include "base/format.h"

namespace {
// Days of the year before each month: the first index is 1 for a leap year, the second is the
// month from 1 to 12. Column 0 only fills the place of a month 0.
const int kDaysBefore[2][13] = {{0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
                                {0, 0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335}};
// Milliseconds of the day of a value, rounded to the nearest millisecond.
std::int64_t MsOfDay(TDateTime value, std::int64_t& dayNumber) {
  // Far outside the calendar (or not a number): no day at all, decoded as zeros.
  if (!std::isfinite(value) || std::fabs(value) > 3.0e6) {
    // This day number makes DecodeDate reach n = -2 and answer zeros for year, month and day.
    // DateTimeToUnix then raises and DateTimeToFileDate gives 0.
    dayNumber = -DateDelta - 1;
    return 0;
  }
  double whole = std::floor(value);
  // Values before day 0 keep their fraction as the time forward from midnight.
  double frac = value < 0 ? -(value - std::trunc(value)) : value - whole;
  // Truncation goes toward zero, so -1.25 is day -1 with fraction 0.25, which is 06:00. The floor
  // would give day -2.
  if (value < 0) whole = std::trunc(value);
  std::int64_t ms = std::llround(frac * MSecsPerDay);
  dayNumber = static_cast<std::int64_t>(whole);
  // A value such as 0.999999999 rounds to 86400000 ms, which is no time of day; it becomes day 1
  // with 0 ms, so the hour never decodes as 24.
  if (ms >= static_cast<std::int64_t>(MSecsPerDay)) {
    ms -= static_cast<std::int64_t>(MSecsPerDay);
    dayNumber += 1;  // rounded up to the next midnight
  }
  return ms;
}
}  // namespace

bool IsLeapYear(int y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// Gives 0 for a month outside 1 to 12, which also keeps the table index in range.
int DaysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// Leaves result untouched when it returns false. The month is tested before the day, and years run
// from 1 to 9999.
bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  const int y = year - 1;
  // Counts days with 0001-01-01 as day 1: whole years, plus the leap days in them, plus the days
  // of this year. For 1899-12-30 that is 692770 + 474 - 18 + 4 + 334 + 30 = 693594, so subtracting
  // DateDelta gives 0.
  const long days = static_cast<long>(y) * 365 + y / 4 - y / 100 + y / 400 + kDaysBefore[IsLeapYear(year)][month] + day;
  result = static_cast<double>(days - DateDelta);
  return true;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result) {
  if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999) return false;
  result = ((hour * 3600000.0) + (min * 60000.0) + (sec * 1000.0) + msec) / MSecsPerDay;
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime r;
  if (!TryEncodeDate(year, month, day, r)) throw EConvertError("Invalid argument to date encode");
  return r;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  TDateTime r;
  if (!TryEncodeTime(hour, min, sec, msec, r)) throw EConvertError("Invalid argument to time encode");
  return r;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec) {
  const TDateTime d = EncodeDate(year, month, day);
  const TDateTime t = EncodeTime(hour, min, sec, msec);
  // Before day 0 the time is subtracted, because the fraction counts forward from midnight
  // whatever the sign: day -1 at 06:00 is -1 - 0.25 = -1.25. Adding would give -0.75, which
  // decodes as day 0 at 18:00.
  return d >= 0 ? d + t : d - t;
}

// Takes whole cycles of 400, 100, 4 and 1 years off the day count in turn, then finds the month in
// kDaysBefore. Values before 0001-01-01 give zeros in all three fields, so callers must be ready
// for month 0.
void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  std::int64_t dayNumber;
  MsOfDay(value, dayNumber);
  std::int64_t n = dayNumber + DateDelta - 1;  // days since 0001-01-01, 0-based
  if (n < 0) { year = month = day = 0; return; }
  // Civil-from-days on the proleptic Gregorian calendar.
  std::int64_t y = 1;
  const std::int64_t d400 = 146097, d100 = 36524, d4 = 1461;
  y += 400 * (n / d400); n %= d400;
  // The last day of a 400-year cycle has n = 146096, and 146096 / 36524 is 4 although the cycle
  // has only centuries 0 to 3. Without the clamp 2000-12-31 would fall into the next year.
  std::int64_t c = n / d100; if (c == 4) c = 3; y += 100 * c; n -= c * d100;
  y += 4 * (n / d4); n %= d4;
  // The same clamp for the last day of a leap year that closes a four-year cycle: 1460 / 365 is 4,
  // but the day still belongs to year 3 of the cycle.
  std::int64_t a = n / 365; if (a == 4) a = 3; y += a; n -= a * 365;
  const int leap = IsLeapYear(static_cast<int>(y));
  int m = 1;
  while (m < 12 && n >= kDaysBefore[leap][m + 1]) ++m;
  year = static_cast<int>(y);
  month = m;
  day = static_cast<int>(n - kDaysBefore[leap][m] + 1);
}

// Shares the rounding of MsOfDay but drops its day carry: a value just under midnight gives
// 00:00:00.000 here, while DecodeDate gives the next day.
void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec) {
  std::int64_t dayNumber;
  std::int64_t ms = MsOfDay(value, dayNumber);
  hour = static_cast<int>(ms / 3600000); ms %= 3600000;
  min = static_cast<int>(ms / 60000); ms %= 60000;
  sec = static_cast<int>(ms / 1000);
  msec = static_cast<int>(ms % 1000);
}

int DayOfWeek(TDateTime value) {
  std::int64_t dayNumber;
  MsOfDay(value, dayNumber);
  // Day 0 (1899-12-30) was a Saturday.
  std::int64_t r = (dayNumber + 6) % 7;
  // The remainder of a negative number is negative in C++: day -7 gives -1, which becomes 6 and so
  // Saturday, like day 0.
  if (r < 0) r += 7;
  return static_cast<int>(r) + 1;
}

TDateTime UnixToDateTime(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  return EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0);
}

std::int64_t DateTimeToUnix(TDateTime value) {
  int y, mo, d, h, mi, s, ms;
  DecodeDate(value, y, mo, d);
  DecodeTime(value, h, mi, s, ms);
  if (y < 1) throw EConvertError("Invalid argument to date encode");
  std::tm tm{};
  tm.tm_year = y - 1900, tm.tm_mon = mo - 1, tm.tm_mday = d;
  tm.tm_hour = h, tm.tm_min = mi, tm.tm_sec = s;
  tm.tm_isdst = -1;  // let the time zone rules decide
  // mktime returns -1 both on failure and for the second before the Unix epoch, so errno is
  // cleared first and tells the two apart.
  errno = 0;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1) && errno != 0) throw EConvertError("Invalid argument to date encode");
  return static_cast<std::int64_t>(t);
}

// Seconds and milliseconds come from a single clock reading, so they cannot disagree at the turn
// of a second.
TDateTime Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  localtime_r(&ts.tv_sec, &tm);
  return EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                        static_cast<int>(ts.tv_nsec / 1000000));
}

TDateTime Date() { return DateOf(Now()); }
// Truncates toward zero, so -1.25 gives -1. Unlike DecodeDate it does not round, so a value a
// fraction of a millisecond before midnight keeps its own day.
TDateTime DateOf(TDateTime value) { return std::trunc(value); }
TDateTime TimeOf(TDateTime value) { return std::fabs(value - std::trunc(value)); }

std::uint32_t DateTimeToFileDate(TDateTime value) {
  int y, m, d, h, n, s, ms;
  DecodeDate(value, y, m, d);
  DecodeTime(value, h, n, s, ms);
  if (y < 1980 || y > 2107) return 0;
  // The high half holds the year in 7 bits, the month in 4 and the day in 5; the low half holds
  // the hour in 5, the minute in 6 and half the seconds in 5. 2024-05-06 07:08:09 becomes
  // 0x58A63904 and reads back with second 8.
  const std::uint32_t date = (std::uint32_t(y - 1980) << 9) | (std::uint32_t(m) << 5) | std::uint32_t(d);
  const std::uint32_t time = (std::uint32_t(h) << 11) | (std::uint32_t(n) << 5) | std::uint32_t(s / 2);
  return (date << 16) | time;
}

TDateTime FileDateToDateTime(std::uint32_t fileDate) {
  const int y = static_cast<int>((fileDate >> 25) & 0x7F) + 1980;
  const int m = static_cast<int>((fileDate >> 21) & 0x0F);
  const int d = static_cast<int>((fileDate >> 16) & 0x1F);
  const int h = static_cast<int>((fileDate >> 11) & 0x1F);
  const int n = static_cast<int>((fileDate >> 5) & 0x3F);
  const int s = static_cast<int>(fileDate & 0x1F) * 2;
  TDateTime date, time;
  // The bit fields can hold more than a date allows: month 0 or 13 to 15, day 0, or a seconds
  // field of 30 or 31, which doubles to 60 or 62. These checks reject them, so a packed value of 0
  // raises too.
  if (!TryEncodeDate(y, m, d, date) || !TryEncodeTime(h, n, s, 0, time))
    throw EConvertError("Invalid file date");
  return date + time;
}

// ---- Text forms ----------------------------------------------------------------

const TFormatSettings& FormatSettings() {
  // Built on the first call and kept for the life of the program, so the reference stays valid.
  static const TFormatSettings settings;
  return settings;
}

namespace {

// Changes ASCII letters only; the bytes of UTF-8 names pass through unchanged.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool StartsWithNoCase(std::string_view s, std::size_t pos, std::string_view what) {
  // pos must not exceed s.size(), or the unsigned subtraction wraps round.
  if (s.size() - pos < what.size()) return false;
  for (std::size_t k = 0; k < what.size(); ++k)
    if (Upper(s[pos + k]) != Upper(what[k])) return false;
  return true;
}

// digits is a minimum width: 7 with 2 digits gives "07", while 123 with 1 digit stays "123".
void AppendNumber(std::string& out, int value, int digits) {
  std::string s = std::to_string(value);
  if (static_cast<int>(s.size()) < digits) s.insert(0, static_cast<std::size_t>(digits) - s.size(), '0');
  out += s;
}

struct DateParts {
  int year, month, day, hour, minute, second, msec, dow;
};

// A later am/pm marker (outside quotes, before another hour) makes an hour one of a
// 12-hour clock.
bool AmPmFollows(std::string_view f, std::size_t from) {
  bool inQuotes = false;
  for (std::size_t k = from; k < f.size(); ++k) {
    const char ch = f[k];
    if (ch == '\'' || ch == '"') {
      inQuotes = !inQuotes;
    } else if (!inQuotes && (ch == 'A' || ch == 'a')) {
      // The first unquoted "a" settles the answer, even when it begins a day name and a marker
      // comes later.
      return StartsWithNoCase(f, k, "AM/PM") || StartsWithNoCase(f, k, "A/P") || StartsWithNoCase(f, k, "AMPM");
    } else if (!inQuotes && (ch == 'H' || ch == 'h')) {
      return false;
    }
  }
  return false;
}

// At an "A" (f[i - 1]): an am/pm marker or a day name, i moved past it; false when it is
// none of them. The am/pm markers make the hours of the format those of a 12-hour clock.
bool AppendAmPmOrDayName(std::string& out, std::string_view f, std::size_t& i, const DateParts& p,
                         const TFormatSettings& fs, bool& use12Hour) {
  const std::size_t at = i - 1;
  if (StartsWithNoCase(f, at, "AM/PM")) {
    // Copies the marker from the pattern itself, so its case is kept: "am/pm" gives "am" or "pm".
    // The second half starts three characters in.
    out += f.substr(p.hour >= 12 ? at + 3 : at, 2);
    i = at + 5;
    use12Hour = true;
  } else if (StartsWithNoCase(f, at, "A/P")) {
    out += f[p.hour >= 12 ? at + 2 : at];
    i = at + 3;
    use12Hour = true;
  } else if (StartsWithNoCase(f, at, "AMPM")) {
    out += p.hour < 12 ? fs.TimeAMString : fs.TimePMString;
    i = at + 4;
    use12Hour = true;
  } else if (StartsWithNoCase(f, at, "AAAA")) {
    out += fs.LongDayNames[p.dow - 1];
    i = at + 4;
  } else if (StartsWithNoCase(f, at, "AAA")) {
    out += fs.ShortDayNames[p.dow - 1];
    i = at + 3;
  } else {
    return false;
  }
  return true;
}

// With digitsOnly only the number fields are read: m, d, h, n and s give two digits at
// most, "/" and ":" stand for themselves, and every other letter is copied.
void AppendFormat(std::string& out, std::string_view f, const DateParts& p, int level, bool digitsOnly,
                  const TFormatSettings& fs) {
  // Patterns passed by callers run at level 0 and the ones they name at level 1, so a short date
  // format containing "c" cannot recurse without end.
  if (level >= 2) return;  // a format naming itself goes no deeper
  char lastToken = ' ';
  bool use12Hour = false;
  std::size_t i = 0;
  const std::size_t n = f.size();
  // Counts a run whose first character is already consumed. It compares the exact character, so
  // "Dd" is two runs of one.
  auto count = [&](char starter) {
    int c = 1;
    while (i < n && f[i] == starter) {
      ++c;
      ++i;
    }
    return c;
  };
  while (i < n) {
    const char starter = f[i++];
    char token = Upper(starter);
    if (token >= 'A' && token <= 'Z') {
      // Only letters update lastToken, so the colon in "hh:mm" does not hide the hour. The token
      // is then stored as N, so a further "mm" is the month again.
      if (token == 'M' && lastToken == 'H') token = 'N';
      lastToken = token;
    }
    if (digitsOnly && std::string_view("YMDHNS'\"").find(token) == std::string_view::npos) {
      out += starter;
      continue;
    }
    switch (token) {
      case 'Y': {
        const int c = count(starter);
        if (c <= 2) AppendNumber(out, p.year % 100, 2); else AppendNumber(out, p.year, 4);
        break;
      }
      case 'M': {
        const int c = count(starter);
        // An undecodable date has month 0; it prints as a number here, while the name branch below
        // writes nothing for it.
        if (c <= 2 || digitsOnly) AppendNumber(out, p.month, std::min(c, 2));
        else if (p.month >= 1 && p.month <= 12)
          out += c == 3 ? fs.ShortMonthNames[p.month - 1] : fs.LongMonthNames[p.month - 1];
        break;
      }
      case 'D': {
        const int c = count(starter);
        if (c <= 2 || digitsOnly) AppendNumber(out, p.day, std::min(c, 2));
        else if (c == 3) out += fs.ShortDayNames[p.dow - 1];
        else if (c == 4) out += fs.LongDayNames[p.dow - 1];
        else if (c == 5) AppendFormat(out, fs.ShortDateFormat, p, level + 1, false, fs);
        else AppendFormat(out, fs.LongDateFormat, p, level + 1, false, fs);
        break;
      }
      case 'H': {
        const int c = std::min(count(starter), 2);
        // The hour must be written before a later marker is reached, hence the look ahead. It sees
        // this pattern only, and use12Hour is local to the call, so a marker beside "t" does not
        // change the hours of the nested time format.
        if (!digitsOnly && AmPmFollows(f, i)) use12Hour = true;
        int h = p.hour;
        if (use12Hour) {
          // Midnight shows as 12, 13 to 23 as 1 to 11, and noon stays 12.
          if (h == 0) h = 12;
          else if (h > 12) h -= 12;
        }
        AppendNumber(out, h, c);
        break;
      }
      case 'N': AppendNumber(out, p.minute, std::min(count(starter), 2)); break;
      case 'S': AppendNumber(out, p.second, std::min(count(starter), 2)); break;
      case 'Z': AppendNumber(out, p.msec, std::min(count(starter), 3)); break;
      case 'T': {
        const int c = count(starter);
        AppendFormat(out, c == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, p, level + 1, false, fs);
        break;
      }
      case 'C': {
        count(starter);
        AppendFormat(out, fs.ShortDateFormat, p, level + 1, false, fs);
        // Milliseconds are not looked at, so 00:00:00.500 prints as a date alone.
        if (p.hour || p.minute || p.second) {
          out += ' ';
          AppendFormat(out, fs.LongTimeFormat, p, level + 1, false, fs);
        }
        break;
      }
      case 'A':
        if (!AppendAmPmOrDayName(out, f, i, p, fs, use12Hour)) out += starter;
        break;
      case '/':
        if (fs.DateSeparator) out += fs.DateSeparator;
        break;
      case ':':
        if (fs.TimeSeparator) out += fs.TimeSeparator;
        break;
      case '\'':
      case '"': {
        // Only the same kind of quote closes the text, so the other kind can stand inside it.
        // Without a closing quote the text runs to the end of the pattern.
        const std::size_t start = i;
        while (i < n && f[i] != starter) ++i;
        out += f.substr(start, i - start);
        if (i < n) ++i;
        break;
      }
      default:
        out += starter;
    }
  }
}

// ---- scanning ----

void ScanBlanks(std::string_view s, std::size_t& pos) {
  while (pos < s.size() && s[pos] == ' ') ++pos;
}

// Stops once the value reaches 1000, which rules out overflow: "12345" reads 1234 and leaves the 5
// to make the caller fail. length counts leading zeros, so "0024" has length 4. On failure only
// blanks have been passed.
bool ScanNumber(std::string_view s, std::size_t& pos, int& number, int& length) {
  ScanBlanks(s, pos);
  std::size_t i = pos;
  int v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && v < 1000) v = v * 10 + (s[i++] - '0');
  if (i == pos) return false;
  length = static_cast<int>(i - pos);
  pos = i;
  number = v;
  return true;
}

bool ScanChar(std::string_view s, std::size_t& pos, char c) {
  ScanBlanks(s, pos);
  if (pos < s.size() && s[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

bool ScanString(std::string_view s, std::size_t& pos, std::string_view what) {
  // An empty text would match everywhere, so a settings object with an empty AM text would turn
  // every time into a morning one.
  if (what.empty()) return false;
  ScanBlanks(s, pos);
  if (StartsWithNoCase(s, pos, what)) {
    pos += what.size();
    return true;
  }
  return false;
}

enum class DateOrder { MDY, DMY, YMD };

// The first y, m or d in the format decides the whole order; a format with none of them reads as
// month, day, year.
DateOrder OrderOf(std::string_view format) {
  for (char c : format) {
    switch (Upper(c)) {
      case 'Y': return DateOrder::YMD;
      case 'M': return DateOrder::MDY;
      case 'D': return DateOrder::DMY;
      default: break;
    }
  }
  return DateOrder::MDY;
}

bool ScanDate(std::string_view s, std::size_t& pos, TDateTime& date, const TFormatSettings& fs) {
  const DateOrder order = OrderOf(fs.ShortDateFormat);
  int n1, n2, n3, l1, l2, l3;
  if (!(ScanNumber(s, pos, n1, l1) && ScanChar(s, pos, fs.DateSeparator) && ScanNumber(s, pos, n2, l2))) return false;
  int y, m, d;
  int currentYear, cm, cd;
  DecodeDate(Date(), currentYear, cm, cd);
  if (ScanChar(s, pos, fs.DateSeparator)) {
    if (!ScanNumber(s, pos, n3, l3)) return false;
    int yearLen;
    switch (order) {
      case DateOrder::MDY: y = n3; yearLen = l3; m = n1; d = n2; break;
      case DateOrder::DMY: y = n3; yearLen = l3; d = n1; m = n2; break;
      default: y = n1; yearLen = l1; m = n2; d = n3; break;
    }
    // Places the year in the hundred years that start at base. With the current year 2024 and a
    // window of 50, base is 1974: 80 becomes 1980, while 24 becomes 1924 and then 2024. "0024"
    // counts as four digits and stays year 24.
    if (yearLen <= 2) {
      const int base = currentYear - fs.TwoDigitYearCenturyWindow;
      y += base / 100 * 100;
      if (fs.TwoDigitYearCenturyWindow > 0 && y < base) y += 100;
    }
  } else {
    y = currentYear;
    if (order == DateOrder::DMY) { d = n1; m = n2; } else { m = n1; d = n2; }
  }
  // One separator after the date is accepted, and blanks are skipped so that a following time
  // starts right at pos.
  ScanChar(s, pos, fs.DateSeparator);
  ScanBlanks(s, pos);
  return TryEncodeDate(y, m, d, date);
}

// The marker may stand before or after the numbers, with the texts of the settings tried before
// plain AM and PM. baseHour is -1 without a marker, 0 for AM and 12 for PM.
bool ScanTime(std::string_view s, std::size_t& pos, TDateTime& time, const TFormatSettings& fs) {
  int baseHour = -1;
  if (ScanString(s, pos, fs.TimeAMString) || ScanString(s, pos, "AM")) baseHour = 0;
  else if (ScanString(s, pos, fs.TimePMString) || ScanString(s, pos, "PM")) baseHour = 12;
  if (baseHour >= 0) ScanBlanks(s, pos);
  int hour, minute = 0, second = 0, msec = 0, len;
  if (!ScanNumber(s, pos, hour, len)) return false;
  if (ScanChar(s, pos, fs.TimeSeparator)) {
    if (!ScanNumber(s, pos, minute, len)) return false;
    if (ScanChar(s, pos, fs.TimeSeparator)) {
      if (!ScanNumber(s, pos, second, len)) return false;
      // The digits after the point are a count of milliseconds, not a decimal fraction:
      // "1:02:03.5" gives 5 ms. A point without digits fails.
      if (ScanChar(s, pos, '.') && !ScanNumber(s, pos, msec, len)) return false;
    }
  }
  if (baseHour < 0) {
    if (ScanString(s, pos, fs.TimeAMString) || ScanString(s, pos, "AM")) baseHour = 0;
    else if (ScanString(s, pos, fs.TimePMString) || ScanString(s, pos, "PM")) baseHour = 12;
  }
  if (baseHour >= 0) {
    // With a marker the hour must be 1 to 12. 12 is turned into 0 before the base is added, so 12
    // AM is 0, 12 PM is 12 and 3 PM is 15.
    if (hour == 0 || hour > 12) return false;
    if (hour == 12) hour = 0;
    hour += baseHour;
  }
  ScanBlanks(s, pos);
  return TryEncodeTime(hour, minute, second, msec, time);
}

// Does all the decoding once, so nested patterns work on the same parts. dow is 1 to 7 even for a
// value without a date, which keeps the day name lookups in range.
DateParts PartsOf(TDateTime value) {
  DateParts p{};
  DecodeDate(value, p.year, p.month, p.day);
  DecodeTime(value, p.hour, p.minute, p.second, p.msec);
  p.dow = DayOfWeek(value);
  return p;
}

}  // namespace

std::string FormatDateTime(std::string_view pattern, TDateTime value, const TFormatSettings& settings) {
  std::string out;
  AppendFormat(out, pattern.empty() ? std::string_view("c") : pattern, PartsOf(value), 0, false, settings);
  return out;
}

std::string FormatDateTime(std::string_view pattern, TDateTime value) {
  return FormatDateTime(pattern, value, FormatSettings());
}

std::string FormatDateTimeDigits(std::string_view pattern, TDateTime value) {
  std::string out;
  // An empty pattern is passed on as it is, without the "c" default. The settings only fill the
  // parameter, since no branch reached with digitsOnly reads them.
  AppendFormat(out, pattern, PartsOf(value), 0, true, FormatSettings());
  return out;
}

std::string DateToStr(TDateTime value) { return DateToStr(value, FormatSettings()); }
std::string DateToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime(settings.ShortDateFormat, value, settings);
}
std::string TimeToStr(TDateTime value) { return FormatDateTime(FormatSettings().LongTimeFormat, value); }
std::string DateTimeToStr(TDateTime value) { return FormatDateTime("c", value); }

bool TryStrToDate(std::string_view text, TDateTime& value, const TFormatSettings& fs) {
  std::size_t pos = 0;
  TDateTime d;
  // Text left over after the date is a failure, and value is written only on success.
  if (!ScanDate(text, pos, d, fs) || pos < text.size()) return false;
  value = d;
  return true;
}
bool TryStrToDate(std::string_view text, TDateTime& value) { return TryStrToDate(text, value, FormatSettings()); }

TDateTime StrToDate(std::string_view text, const TFormatSettings& fs) {
  TDateTime v;
  if (!TryStrToDate(text, v, fs)) throw NotValidError(text, "date");
  return v;
}
TDateTime StrToDate(std::string_view text) { return StrToDate(text, FormatSettings()); }

bool TryStrToTime(std::string_view text, TDateTime& value, const TFormatSettings& fs) {
  std::size_t pos = 0;
  TDateTime t;
  if (!ScanTime(text, pos, t, fs) || pos < text.size()) return false;
  value = t;
  return true;
}
bool TryStrToTime(std::string_view text, TDateTime& value) { return TryStrToTime(text, value, FormatSettings()); }

TDateTime StrToTime(std::string_view text) {
  TDateTime v;
  if (!TryStrToTime(text, v)) throw NotValidError(text, "time");
  return v;
}

bool TryStrToDateTime(std::string_view text, TDateTime& value, const TFormatSettings& fs) {
  std::size_t pos = 0;
  TDateTime d, t = 0;
  // t stays 0 when the text ends after the date. "12:30" fails as a date because no date separator
  // follows the 12, and is then read again from its start as a time.
  if (ScanDate(text, pos, d, fs) && (pos >= text.size() || (ScanTime(text, pos, t, fs) && pos >= text.size()))) {
    // Uses the same sign rule as EncodeDateTime, so a date before day 0 gets its time subtracted.
    value = d >= 0 ? d + t : d - t;
    return true;
  }
  return TryStrToTime(text, value, fs);
}
bool TryStrToDateTime(std::string_view text, TDateTime& value) {
  return TryStrToDateTime(text, value, FormatSettings());
}

TDateTime StrToDateTime(std::string_view text, const TFormatSettings& fs) {
  TDateTime v;
  if (!TryStrToDateTime(text, v, fs)) throw NotValidError(text, "date and time");
  return v;
}
TDateTime StrToDateTime(std::string_view text) { return StrToDateTime(text, FormatSettings()); }
