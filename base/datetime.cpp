#include "base/datetime.h"

#include <cmath>
#include <ctime>

#include "base/exception.h"

namespace {
const int kDaysBefore[2][13] = {{0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
                                {0, 0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335}};
// Milliseconds of the day of a value, rounded to the nearest millisecond.
std::int64_t MsOfDay(TDateTime value, std::int64_t& dayNumber) {
  double whole = std::floor(value);
  // Values before day 0 keep their fraction as the time forward from midnight.
  double frac = value < 0 ? -(value - std::trunc(value)) : value - whole;
  if (value < 0) whole = std::trunc(value);
  std::int64_t ms = std::llround(frac * MSecsPerDay);
  dayNumber = static_cast<std::int64_t>(whole);
  if (ms >= static_cast<std::int64_t>(MSecsPerDay)) {
    ms -= static_cast<std::int64_t>(MSecsPerDay);
    dayNumber += 1;  // rounded up to the next midnight
  }
  return ms;
}
}  // namespace

bool IsLeapYear(int y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

int DaysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  const int y = year - 1;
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
  return d >= 0 ? d + t : d - t;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  std::int64_t dayNumber;
  MsOfDay(value, dayNumber);
  std::int64_t n = dayNumber + DateDelta - 1;  // days since 0001-01-01, 0-based
  if (n < 0) { year = month = day = 0; return; }
  // Civil-from-days on the proleptic Gregorian calendar.
  std::int64_t y = 1;
  const std::int64_t d400 = 146097, d100 = 36524, d4 = 1461;
  y += 400 * (n / d400); n %= d400;
  std::int64_t c = n / d100; if (c == 4) c = 3; y += 100 * c; n -= c * d100;
  y += 4 * (n / d4); n %= d4;
  std::int64_t a = n / 365; if (a == 4) a = 3; y += a; n -= a * 365;
  const int leap = IsLeapYear(static_cast<int>(y));
  int m = 1;
  while (m < 12 && n >= kDaysBefore[leap][m + 1]) ++m;
  year = static_cast<int>(y);
  month = m;
  day = static_cast<int>(n - kDaysBefore[leap][m] + 1);
}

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
  if (r < 0) r += 7;
  return static_cast<int>(r) + 1;
}

TDateTime UnixToDateTime(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  return EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0);
}

TDateTime Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  localtime_r(&ts.tv_sec, &tm);
  return EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                        static_cast<int>(ts.tv_nsec / 1000000));
}

TDateTime Date() { return DateOf(Now()); }
TDateTime DateOf(TDateTime value) { return std::trunc(value); }
TDateTime TimeOf(TDateTime value) { return std::fabs(value - std::trunc(value)); }

std::uint32_t DateTimeToFileDate(TDateTime value) {
  int y, m, d, h, n, s, ms;
  DecodeDate(value, y, m, d);
  DecodeTime(value, h, n, s, ms);
  if (y < 1980 || y > 2107) return 0;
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
  if (!TryEncodeDate(y, m, d, date) || !TryEncodeTime(h, n, s, 0, time))
    throw EConvertError("Invalid file date");
  return date + time;
}
