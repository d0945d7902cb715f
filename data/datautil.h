#pragma once
// Small helpers shared by the whole data layer: the program folder, date texts and
// fixed-position date reading, integer reading, exception texts, and the table prefix
// of qualified field names (TABLE__FIELD).

#include <exception>
#include <string>
#include <string_view>

#include "base/datetime.h"

// Date and date-time masks of the date editors.
namespace DateTimeMasks {
inline constexpr std::string_view DateMask = "9999-99-99";
inline constexpr std::string_view BlankDate = "    -  -  ";
inline constexpr std::string_view DateTimeMask = "9999-99-99 99:99:99";
inline constexpr std::string_view DateTimeFormat = "yyyy-mm-dd hh:nn:ss";
}  // namespace DateTimeMasks

// The folder of the running program with a trailing '/' (read from the system at each call).
void GetProgramDir(std::string& dir);
std::string GetProgramDir();

// FormatDateTime with the format; an empty format gives
// yyyy"年"mm"月"dd"日" hh:nn:ss (date and time) / yyyy"年"mm"月"dd"日" (date).
void FormatDateTimeText(std::string_view format, std::string& result, TDateTime value);
void FormatDateText(std::string_view format, std::string& result, TDateTime value);

// Reads "YYYY-MM-DD" or "YYYY-MM-DD HH:MM:SS" by character positions (the separators
// are not looked at). Another length raises EConvertError
// "传入参数不符合默认日期时间格式(9999-99-99 99:99:99)!"; a part that is not a number
// or an impossible date or time raises the conversion error.
TDateTime StrToDateTimeFixed(std::string_view text);

// 0 for a text that is blank, otherwise StrToInt of the text as it is.
int StrToIntOrZero(std::string_view text);

// The message of the exception being handled (call inside a catch block), or of the
// given one. An exception that is no std::exception gives a general text.
void GetExceptionMessage(std::string& msg);
std::string GetExceptionMessage(std::exception_ptr error);

// Puts prefix in front of every name of a ";"-separated field list, after taking off
// the table part of a qualified name (what precedes its first "__", when that is not at
// the very start): NEW with OLD__A;OLD__B gives NEW__A;NEW__B.
void ReplaceTablePrefix(std::string_view prefix, std::string_view fieldList, std::string& result);
// Replaces every oldPrefix + "__" in text that does not continue an identifier (a digit,
// an upper-case letter or "_" before it) by newPrefix + "__".
void ReplaceTablePrefixInText(std::string_view oldPrefix, std::string_view newPrefix, std::string_view text,
                              std::string& result);
// The text before the first "__"; empty when there is none or it stands at the start.
void GetTablePrefix(std::string_view qualifiedName, std::string& prefix);
std::string GetTablePrefix(std::string_view qualifiedName);
