#include "base/datetime.h"

#include <gtest/gtest.h>

#include "base/exception.h"

namespace {

TEST(DateTime, EncodeDecodeKnownDays) {
  struct Case { int y, m, d; double serial; } cases[] = {
      {1899, 12, 30, 0}, {1899, 12, 31, 1}, {1900, 1, 1, 2}, {1899, 12, 29, -1},
      {2000, 2, 29, 36585}, {2008, 8, 14, 39674}, {1, 1, 1, -693593}, {9999, 12, 31, 2958465},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.serial) << c.y << "-" << c.m << "-" << c.d;
    int y, m, d;
    DecodeDate(c.serial, y, m, d);
    EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d);
  }
}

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
  EXPECT_DOUBLE_EQ(v, -1.25);
  DecodeDate(v, y, m, d);
  DecodeTime(v, h, n, s, ms);
  EXPECT_EQ(y * 10000 + m * 100 + d, 18991229);
  EXPECT_EQ(h, 6);
  // A value a hair before midnight rounds to the next day.
  DecodeDate(39674.9999999999, y, m, d);
  DecodeTime(39674.9999999999, h, n, s, ms);
  EXPECT_EQ(d, 15);
  EXPECT_EQ(h * 3600 + n * 60 + s, 0);
  EXPECT_EQ(DayOfWeek(0), 7);  // 1899-12-30 was a Saturday
  EXPECT_EQ(DayOfWeek(EncodeDate(2026, 12, 14)), 2);
}

TEST(DateTime, FileDateRoundTrip) {
  const TDateTime v = EncodeDateTime(2008, 8, 14, 13, 45, 30, 0);
  EXPECT_DOUBLE_EQ(FileDateToDateTime(DateTimeToFileDate(v)), v);
  EXPECT_THROW(FileDateToDateTime(0), EConvertError);
}

}  // namespace
