#pragma once
// The date picker's own reading of a typed date, free of any window system.
//
// The date format (the program's short or long date format) is taken apart into a
// prefix, the order of day, month and year, two separators and a suffix; a typed text
// is read against those parts. The current date comes from the caller, so the reading of
// a text without a year, and of a two-digit year, can be tested with a fixed clock.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/color.h"
#include "base/datetime.h"
#include "base/exception.h"

enum class TDateOrder { DMY, MDY, YMD };

// An era of the calendar: dates from Start on count their years from YearOffset (the era
// year is the year less YearOffset) and are written with Name.
struct TEra {
  std::string Name;
  TDateTime Start = 0;
  int YearOffset = 0;
};
// The program's eras: the common era alone, "公元", whose years are the plain years.
const std::vector<TEra>& DefaultEras();
// The era in force on a day: the latest one starting on or before it (the first one for a
// day before every start). eras must not be empty.
const TEra& EraOf(TDateTime value, const std::vector<TEra>& eras);

struct TDateFormatParts {
  bool EraName = false;  // the format begins with g: the text begins with an era's name
  bool EraYear = false;  // the year is an era year (g at the start, or e for the year)
  std::string Prefix;
  TDateOrder Order = TDateOrder::YMD;
  std::string Separator1, Separator2;
  std::string Suffix;
};

inline constexpr const char* kBadDateFormat = "无效日期格式, 请使用控制面板中区域设置调整";
inline constexpr const char* kBadDateString = "Invalid format of Date string: ";

// Raises EConvertError kBadDateFormat for a format it cannot take apart.
TDateFormatParts AnalyseDateFormat(std::string_view format);

// Reads a typed date. now gives the current year; window is the two-digit year window
// (years before the current one). Raises EConvertError kBadDateString + text when the text
// does not read as a date of 1..9999, and kBadDateFormat for a bad format.
// Era formats: a format beginning with g wants one of the eras' names before the prefix
// and reads the year as a year of that era; a format whose year is written with e reads an
// era year of the era in force at now. An era year is never moved by the window.
TDateTime ReadTypedDate(std::string_view text, std::string_view format, TDateTime now, int window,
                        const std::vector<TEra>& eras = DefaultEras());

// FormatDateTime with the era letters: a run of g writes the name of the era in force on
// the day, e its era year, ee the era year with at least two digits. Everything else, and
// quoted text, is FormatDateTime's.
std::string FormatEraDateTime(std::string_view pattern, TDateTime value,
                              const std::vector<TEra>& eras = DefaultEras());

// ---- the picker's up-down buttons ----

enum class TDateElement { Year, Month, Day, Hour, Minute, Second };

// The index of the run of digits of text (UTF-8) that the caret (a character position)
// stands in or right after; the first run when the caret stands before every run, -1 for
// a text without digits.
int DigitRunAt(std::string_view text, int caret);
// The element the run-th number of a date written in the order (or of a time, h:n:s)
// stands for; the last element for a run beyond the third.
TDateElement ElementOfRun(int run, TDateOrder order, bool time);
// The value with one element stepped by delta. The element wraps within its range without
// carrying into the next one (the 31st steps up to the 1st of the same month, 23 hours to
// 0); a year stays within 1..9999. A day that the new month or year lacks becomes the
// month's last day.
TDateTime StepDateTime(TDateTime value, TDateElement element, int delta);

// ---- the drop-down calendar's colours ----

class TDbDateTimeColors {
 public:
  enum TIndex { BackColor, TextColor, TitleBackColor, TitleTextColor, MonthBackColor, TrailingTextColor };
  static constexpr int Count = 6;

  TColor Get(TIndex index) const { return colors_[index]; }
  // Stores the colour and tells OnChange (which gives it to an open calendar).
  void Set(TIndex index, TColor color);
  // Copies all six colours of source; a missing source raises EConvertError
  // "Cannot assign a nil to a TDbDateTimeColors".
  void Assign(const TDbDateTimeColors* source);

  std::function<void(TIndex, TColor)> OnChange;

 private:
  TColor colors_[Count] = {cl::Window, cl::WindowText, cl::ActiveCaption, cl::White, cl::White,
                           cl::InactiveCaptionText};
};
