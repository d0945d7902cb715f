#pragma once
// The date picker's own reading of a typed date, free of any window system.
//
// The date format (the program's short or long date format) is taken apart into a
// prefix, the order of day, month and year, two separators and a suffix; a typed text
// is read against those parts. The current date comes from the caller, so the reading of
// a text without a year, and of a two-digit year, can be tested with a fixed clock.

#include <string>
#include <string_view>

#include "base/datetime.h"
#include "base/exception.h"

enum class TDateOrder { DMY, MDY, YMD };

struct TDateFormatParts {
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
TDateTime ReadTypedDate(std::string_view text, std::string_view format, TDateTime now, int window);
