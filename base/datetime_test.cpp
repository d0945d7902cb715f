/*
 * Checks the date functions between day numbers and calendar parts, packed file dates, Unix
 * seconds and text. A date value is a count of days from 1899-12-30 with the time of day as its
 * fraction. The larger tests loop over tables, and their checks print the failing input. Expected
 * texts depend on the program's default settings, which no test here changes; the separator test
 * passes its own settings object instead.
 */
#include "base/datetime.h"

#include <gtest/gtest.h>

#include "base/exception.h"

namespace {

TEST(DateTime, EncodeDecodeKnownDays) {
  // The serial is the distance in days from 1899-12-30, so the day before is -1 and 1900-01-01 is
  // 2. The table also holds both ends of the calendar and the leap day of 2000, a century year
  // divisible by 400.
  struct Case { int y, m, d; double serial; } cases[] = {
      {1899, 12, 30, 0}, {1899, 12, 31, 1}, {1900, 1, 1, 2}, {1899, 12, 29, -1},
      {2000, 2, 29, 36585}, {2008, 8, 14, 39674}, {1, 1, 1, -693593}, {9999, 12, 31, 2958465},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.serial) << c.y << "-" << c.m << "-" << c.d;
    int y, m, d;
    DecodeDate(c.serial, y, m, d);
    // Packing the parts lets one comparison cover all three: 2008-08-14 becomes 20080814. Month
    // and day stay below 100, so two different dates cannot give the same number.
    EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d);
  }
}

// Each call breaks one limit: February 2001 has 28 days, there is no month 13 or year 0, hours end
// at 23 and minutes at 59.
TEST(DateTime, ImpossibleDatesAndTimesRaise) {
  EXPECT_THROW(EncodeDate(2001, 2, 29), EConvertError);
  EXPECT_THROW(EncodeDate(2000, 13, 1), EConvertError);
  EXPECT_THROW(EncodeDate(0, 1, 1), EConvertError);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  EXPECT_THROW(EncodeTime(1, 60, 0, 0), EConvertError);
}

TEST(DateTime, TimeOfDayAndNegativeDays) {
  int h, n, s, ms, y, m, d;
  const TDateTime v = EncodeDateTime(1899, 12, 29, 6, 0, 0, 0);
  // Before day 0 the fraction still counts forward from midnight, so day -1 at 6:00 is -1 - 0.25 =
  // -1.25, not -0.75.
  EXPECT_DOUBLE_EQ(v, -1.25);
  DecodeDate(v, y, m, d);
  DecodeTime(v, h, n, s, ms);
  EXPECT_EQ(y * 10000 + m * 100 + d, 18991229);
  EXPECT_EQ(h, 6);
  // A value a hair before midnight rounds to the next day.
  DecodeDate(39674.9999999999, y, m, d);
  DecodeTime(39674.9999999999, h, n, s, ms);
  // The value is about 9 microseconds short of midnight. Date and time must round alike: if only
  // the time did, the result would be midnight of the 14th, a whole day early.
  EXPECT_EQ(d, 15);
  EXPECT_EQ(h * 3600 + n * 60 + s, 0);
  EXPECT_EQ(DayOfWeek(0), 7);  // 1899-12-30 was a Saturday
  // A Monday gives 2 and the Saturday above gives 7, so the week is numbered from Sunday as 1.
  EXPECT_EQ(DayOfWeek(EncodeDate(2026, 12, 14)), 2);
}

TEST(DateTime, FileDateRoundTrip) {
  const TDateTime v = EncodeDateTime(2008, 8, 14, 13, 45, 30, 0);
  // The round trip is exact only because v has an even second and no milliseconds; the packed form
  // holds seconds in steps of two.
  EXPECT_DOUBLE_EQ(FileDateToDateTime(DateTimeToFileDate(v)), v);
  // Zero has month 0 and day 0, which is no date. It is also the result for dates that cannot be
  // packed, as the table below shows.
  EXPECT_THROW(FileDateToDateTime(0), EConvertError);

  struct Case {
    TDateTime value;
    std::uint32_t fileDate;
  };
  // The high half holds year - 1980, month and day; the low half holds hour, minute and seconds /
  // 2. For 0x390E that is 28, 8, 14, and for 0x528F it is 10, 20, 15. Second 31.999 also halves to
  // 15. Seven bits of year end at 1980 + 127 = 2107.
  const Case cases[] = {
      {EncodeDateTime(2008, 8, 14, 10, 20, 30, 0), 0x390E528F},
      {EncodeDateTime(2008, 8, 14, 10, 20, 31, 999), 0x390E528F},  // two-second steps
      {EncodeDateTime(1980, 1, 1, 0, 0, 0, 0), 0x00210000},
      {EncodeDateTime(2107, 12, 31, 23, 59, 58, 0), 0xFF9FBF7D},
      {EncodeDateTime(1979, 12, 31, 23, 59, 59, 0), 0},  // outside the packed years
      {EncodeDate(2108, 1, 1), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(DateTimeToFileDate(c.value), c.fileDate) << c.value;
}

TEST(DateTime, UnixSecondsBothWays) {
  // The values are the epoch, a moment in 2008, a time before 1970, and the start of 2100, which
  // no longer fits a signed 32-bit number.
  for (std::int64_t t : {std::int64_t{0}, std::int64_t{1218709230}, std::int64_t{-86400 * 365}, std::int64_t{4102444800}}) {
    EXPECT_EQ(DateTimeToUnix(UnixToDateTime(t)), t) << t;
  }
  // Milliseconds are dropped, not rounded.
  EXPECT_EQ(DateTimeToUnix(UnixToDateTime(1218709230) + 999 / MSecsPerDay), 1218709230);
  EXPECT_THROW(DateTimeToUnix(-DateDelta - 10.0), EConvertError);  // before year 1
}

}  // namespace

namespace {

TEST(DateTimeText, FormatDateTimePatterns) {
  // Month, day, minute, second and millisecond all have one digit, so padded and unpadded patterns
  // give different texts. Month 8 and minute 5 differ, which shows how mm was read.
  const TDateTime v = EncodeDateTime(2008, 8, 4, 13, 5, 9, 7);  // a Monday
  struct Case {
    const char* pattern;
    const char* expected;
  } cases[] = {
      {"yyyy/mm/dd", "2008/08/04"},
      {"yyyy-m-d", "2008-8-4"},
      {"yy", "08"},
      {"y", "08"},
      {"yyy", "2008"},
      {"hh:mm", "13:05"},                       // mm after an hour is minutes
      {"hh\"时\"mm\"分\"", "13时05分"},          // also with quoted text between
      {"mm/dd hh", "08/04 13"},
      {"h:n:s.z", "13:5:9.7"},
      {"hh:nn:ss.zzz", "13:05:09.007"},
      {"HH:NN", "13:05"},                       // letters ignore case
      {"yyyy\"年\"mm\"月\"dd\"日\"", "2008年08月04日"},
      {"'yyyy' yyyy", "yyyy 2008"},
      {"h:nn am/pm", "1:05 pm"},
      {"hh:nn AM/PM", "01:05 PM"},
      {"h a/p", "1 p"},
      {"hh ampm", "01 下午"},
      {"mmm", "八月"},
      {"ddd", "星期一"},
      {"dddd", "星期一"},
      {"ddddd", "2008/08/04"},
      {"c", "2008/08/04 13:05:09"},
      {"", "2008/08/04 13:05:09"},
      {"t", "13:05"},
      {"tt", "13:05:09"},
      {"\"unterminated", "unterminated"},
      {"x%#[]", "x%#[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.pattern, v), c.expected) << c.pattern;
  // Midnight: c leaves the time out; the 12-hour clock shows 12.
  const TDateTime midnight = EncodeDate(2008, 8, 14);
  EXPECT_EQ(FormatDateTime("c", midnight), "2008/08/14");
  EXPECT_EQ(FormatDateTime("h am/pm", midnight), "12 am");
  EXPECT_EQ(DateToStr(midnight), "2008/08/14");
  EXPECT_EQ(DateTimeToStr(v), "2008/08/04 13:05:09");
  EXPECT_EQ(TimeToStr(v), "13:05:09");
  // A value far outside the calendar still formats (as zeros) instead of failing.
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd", 1e300), "0000-00-00");
}

// The moment is the same as in the test above, so the results can be compared: here an empty
// pattern gives empty text, longer letter runs still give two digits, and z, t and c are copied as
// plain characters.
TEST(DateTimeText, DigitsFormKeepsNumbersOnly) {
  const TDateTime v = EncodeDateTime(2008, 8, 4, 13, 5, 9, 7);
  struct Case {
    const char* pattern;
    const char* expected;
  } cases[] = {
      {"yyyy/mm/dd", "2008/08/04"},
      {"hh:nn:ss", "13:05:09"},
      {"yy-m-d", "08-8-4"},
      {"yyy", "2008"},
      {"hh:mm", "13:05"},      // mm after an hour is still minutes
      {"hh a mm", "13 a 08"},  // but another letter between makes it the month again
      {"mmm dddd", "08 04"},   // no month or day names
      {"hhh nnn sss", "13 05 09"},
      {"h a/p", "13 a/p"},  // no 12-hour clock
      {"z t c", "z t c"},
      {"'yyyy' \"mm\" yyyy", "yyyy mm 2008"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTimeDigits(c.pattern, v), c.expected) << c.pattern;
}

TEST(DateTimeText, ReadingDates) {
  int thisYear, m, d;
  // A text without a year takes the current one, so the expected year has to come from today's
  // date.
  DecodeDate(Date(), thisYear, m, d);
  // The zeros in rejected rows are placeholders and are not compared. Spaces around the numbers
  // and one closing separator are accepted.
  struct Case {
    const char* text;
    bool ok;
    int y, m, d;
  } cases[] = {
      {"2008/08/14", true, 2008, 8, 14},
      {"2008/8/4", true, 2008, 8, 4},
      {" 2008 / 8 / 4 ", true, 2008, 8, 4},
      {"2008/8/4/", true, 2008, 8, 4},
      {"8/14", true, thisYear, 8, 14},
      {"2008-08-14", false, 0, 0, 0},   // not the date separator
      {"2008/02/30", false, 0, 0, 0},
      {"2008/08", false, 0, 0, 0},      // two numbers are month and day
      {"20080/1/1", false, 0, 0, 0},
      {"2008/08/14x", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    TDateTime v = -1;
    const bool ok = TryStrToDate(c.text, v);
    EXPECT_EQ(ok, c.ok) << c.text;
    // Both flags are needed: for a rejected row EncodeDate(0, 0, 0) would raise, and for a failed
    // read v holds no result.
    if (ok && c.ok) {
      EXPECT_EQ(v, EncodeDate(c.y, c.m, c.d)) << c.text;
    }
  }
  // Two-digit years fall within the 50 years before this one and the 49 after.
  TDateTime v;
  // This assertion ends the test on failure, because v has no initial value and is decoded next.
  ASSERT_TRUE(TryStrToDate("08/1/1", v));
  int y;
  DecodeDate(v, y, m, d);
  // The two bounds leave exactly 100 years, so just one of them ends in 08. If this year were
  // 2026, 1976 to 2075 would pass and the result would be 2008.
  EXPECT_GT(y, thisYear - 51);
  EXPECT_LT(y, thisYear + 50);
  EXPECT_EQ(y % 100, 8);
  // EXPECT_THROW cannot look at the message, hence the try block; ADD_FAILURE reports the case
  // where nothing is raised. The message must quote the text as given.
  try {
    StrToDate("2008-8-14");
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'2008-8-14' is not a valid date");
  }
}

TEST(DateTimeText, ReadingTimesAndDateTimes) {
  // A date alone means midnight, and a time alone falls on day 0, leaving just the fraction. The
  // half-day marker may stand before or after the time, but hour 13 does not go with PM.
  struct Case {
    const char* text;
    bool ok;
    double expected;
  } cases[] = {
      {"2008/08/14 13:45:30", true, EncodeDateTime(2008, 8, 14, 13, 45, 30, 0)},
      {"2008/08/14", true, EncodeDate(2008, 8, 14)},
      {"2008/08/14 1:02 PM", true, EncodeDateTime(2008, 8, 14, 13, 2, 0, 0)},
      {"2008/08/14 下午 1:02", true, EncodeDateTime(2008, 8, 14, 13, 2, 0, 0)},
      {"2008/08/14 12:00 am", true, EncodeDate(2008, 8, 14)},
      {"13:45", true, EncodeTime(13, 45, 0, 0)},
      {"13:45:30.250", true, EncodeTime(13, 45, 30, 250)},
      {"1899/12/29 06:00", true, -1.25},  // the time counts forward before day 0 too
      {"2008/08/14 25:00", false, 0},
      {"2008/08/14 13:45 junk", false, 0},
      {"13 PM", false, 0},
      {"x", false, 0},
  };
  for (const auto& c : cases) {
    TDateTime v = -99;
    EXPECT_EQ(TryStrToDateTime(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.expected) << c.text;
    }
  }
  EXPECT_THROW(StrToTime("25:00"), EConvertError);
  try {
    StrToDateTime("soon");
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'soon' is not a valid date and time");
  }
}

TEST(DateTimeText, SettingsChangeTheSeparators) {
  TFormatSettings fs;
  fs.DateSeparator = '-';
  // The slash in a pattern stands for DateSeparator, so this prints 14-08-2008. The format also
  // gives the order in which StrToDate reads day, month and year.
  fs.ShortDateFormat = "dd/mm/yyyy";
  const TDateTime v = EncodeDate(2008, 8, 14);
  EXPECT_EQ(DateToStr(v, fs), "14-08-2008");
  EXPECT_EQ(FormatDateTime("c", v, fs), "14-08-2008");
  EXPECT_EQ(StrToDate("14-8-2008", fs), v);
  TDateTime other;
  EXPECT_FALSE(TryStrToDate("2008/08/14", other, fs));
  // The program's own settings are not touched by another object's.
  EXPECT_EQ(DateToStr(v), "2008/08/14");
  // A short date format naming itself does not loop.
  fs.ShortDateFormat = "ddddd";
  // "ddddd" stands for the short date format, so here it would expand into itself without end; the
  // inner use yields empty text.
  EXPECT_EQ(DateToStr(v, fs), "");
}

}  // namespace
