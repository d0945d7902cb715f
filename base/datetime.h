#pragma once
// Date and time as the program stores them: a double counting days since 1899-12-30,
// whose fraction is the time of day. Day 0 is 1899-12-30 00:00; 1.5 is 1899-12-31 12:00.
// For days before day 0 the fraction still counts forward from midnight of the day
// (-1.25 is 1899-12-29 06:00).

#include <cstdint>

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

// Unix seconds <-> TDateTime (local time).
TDateTime UnixToDateTime(std::int64_t seconds);
// The 32-bit packed DOS date-time form used in archives.
std::uint32_t DateTimeToFileDate(TDateTime value);
TDateTime FileDateToDateTime(std::uint32_t fileDate);
