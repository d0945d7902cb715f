#pragma once
// Date and time as the program stores them: a double counting days since 1899-12-30,
// whose fraction is the time of day. Day 0 is 1899-12-30 00:00; 1.5 is 1899-12-31 12:00.
// For days before day 0 the fraction still counts forward from midnight of the day
// (-1.25 is 1899-12-29 06:00).

#include <cstdint>
#include <string>
#include <string_view>

using TDateTime = double;

constexpr double MSecsPerDay = 86400000.0;
constexpr int DateDelta = 693594;  // days from 0001-01-01 to 1899-12-30

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result);
// Raise EConvertError for an impossible date or time.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec);

void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec);
// Day of the week, 1 = Sunday .. 7 = Saturday.
int DayOfWeek(TDateTime value);

TDateTime Now();
TDateTime Date();  // today, midnight
TDateTime DateOf(TDateTime value);  // the date part
TDateTime TimeOf(TDateTime value);  // the time part, 0 <= t < 1

// Unix seconds <-> TDateTime (local time). DateTimeToUnix drops milliseconds; a value
// that names no local time raises EConvertError.
TDateTime UnixToDateTime(std::int64_t seconds);
std::int64_t DateTimeToUnix(TDateTime value);
// The 32-bit packed DOS date-time form used in archives (years 1980-2107, seconds in
// two-second steps, rounded down). DateTimeToFileDate gives 0 for a year outside that
// range; FileDateToDateTime raises EConvertError for a value that is no valid date and time.
std::uint32_t DateTimeToFileDate(TDateTime value);
TDateTime FileDateToDateTime(std::uint32_t fileDate);

// ---- Text forms ----------------------------------------------------------------

// Date and time text settings. FormatSettings() are the program's own, which nothing
// changes: "/" between the parts of a date, "yyyy/mm/dd" and the Chinese names. Code that
// needs others (the expressions of a report, for one, through TExprContext::Format) keeps
// a settings object of its own and passes it to the functions that take one.
struct TFormatSettings {
  char DateSeparator = '/';
  char TimeSeparator = ':';
  std::string ShortDateFormat = "yyyy/mm/dd";
  std::string LongDateFormat = "yyyy'年'm'月'd'日'";
  std::string ShortTimeFormat = "hh:nn";
  std::string LongTimeFormat = "hh:nn:ss";
  std::string TimeAMString = "上午";
  std::string TimePMString = "下午";
  std::string ShortMonthNames[12] = {"一月", "二月", "三月", "四月", "五月", "六月",
                                     "七月", "八月", "九月", "十月", "十一月", "十二月"};
  std::string LongMonthNames[12] = {"一月", "二月", "三月", "四月", "五月", "六月",
                                    "七月", "八月", "九月", "十月", "十一月", "十二月"};
  std::string ShortDayNames[7] = {"星期日", "星期一", "星期二", "星期三", "星期四", "星期五", "星期六"};
  std::string LongDayNames[7] = {"星期日", "星期一", "星期二", "星期三", "星期四", "星期五", "星期六"};
  // A two-digit year is taken within this many years before the current one; 0 takes
  // it in the current century.
  int TwoDigitYearCenturyWindow = 50;
};
const TFormatSettings& FormatSettings();

// Formats value by the pattern:
//   d dd ddd dddd ddddd dddddd   day, two-digit day, short/long day name, short/long date
//   m mm mmm mmmm                month, two-digit month, short/long month name; directly
//                                after an hour (h, hh) m and mm are minutes
//   yy yyyy                      two- and four-digit year (one or two y: two digits)
//   h hh n nn s ss z zzz         hour, minute, second, millisecond
//   am/pm a/p ampm               12-hour clock with the marker; ampm uses the AM/PM texts
//   t tt c                       short time, long time, short date and (unless 0) long time
//   /  :                         the date and the time separator
//   "text" 'text'                copied as it is
// Letters are case-insensitive; any other character is copied. An empty pattern is "c".
std::string FormatDateTime(std::string_view pattern, TDateTime value);
std::string FormatDateTime(std::string_view pattern, TDateTime value, const TFormatSettings& settings);
// The number fields of FormatDateTime alone, for texts that must read the same whatever
// the settings: y m d h n s as above but m, mm, d and dd give two digits at most (no
// names), there is no 12-hour clock, "/" and ":" are copied as they are, quoted text as
// above, and every other letter is copied. An empty pattern gives an empty text.
std::string FormatDateTimeDigits(std::string_view pattern, TDateTime value);
std::string DateToStr(TDateTime value);
std::string DateToStr(TDateTime value, const TFormatSettings& settings);
std::string TimeToStr(TDateTime value);
std::string DateTimeToStr(TDateTime value);

// Reads a date in the order of the short date format (year, month, day for
// "yyyy/mm/dd"), numbers separated by the date separator; with two numbers the year is
// the current one; a year of one or two digits is placed by TwoDigitYearCenturyWindow.
// Blanks may stand around the text. The raising forms raise EConvertError
// "'<text>' is not a valid date" / "... valid time" / "... valid date and time".
// The forms without settings read with FormatSettings().
bool TryStrToDate(std::string_view text, TDateTime& value);
bool TryStrToDate(std::string_view text, TDateTime& value, const TFormatSettings& settings);
TDateTime StrToDate(std::string_view text);
TDateTime StrToDate(std::string_view text, const TFormatSettings& settings);
// A time is hour[:minute[:second[.millisecond]]] with an optional AM/PM marker.
bool TryStrToTime(std::string_view text, TDateTime& value);
bool TryStrToTime(std::string_view text, TDateTime& value, const TFormatSettings& settings);
TDateTime StrToTime(std::string_view text);
// A date, optionally followed by a time; or a time alone.
bool TryStrToDateTime(std::string_view text, TDateTime& value);
bool TryStrToDateTime(std::string_view text, TDateTime& value, const TFormatSettings& settings);
TDateTime StrToDateTime(std::string_view text);
TDateTime StrToDateTime(std::string_view text, const TFormatSettings& settings);
