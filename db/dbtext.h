#pragma once
// Conversions between values and text used by fields: numbers, dates (short date format
// "yyyy/mm/dd"), and the display formats of fields.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/datetime.h"

namespace dbtext {

std::string Trim(std::string_view s);

bool TryStrToInt64(std::string_view s, std::int64_t& out);
std::int64_t StrToInt64(std::string_view s);  // raises EConvertError
bool TryStrToFloat(std::string_view s, double& out);
double StrToFloat(std::string_view s);  // raises EConvertError
// Shortest text of up to `precision` significant digits ("1.5", "100", "1E20").
std::string FloatToStr(double v, int precision = 15);
// Number formats: '0' digit, '#' optional digit, '.' decimal point, ',' thousands,
// "text" or 'text' literals; sections for positive;negative;zero.
std::string FormatFloat(std::string_view format, double v);

const std::string& ShortDateFormat();  // "yyyy/mm/dd"
// Date formats: yyyy yy m mm d dd h hh n nn s ss z zzz am/pm, "text" / 'text' literals.
std::string FormatDateTime(std::string_view format, TDateTime v);
std::string DateTimeToStr(TDateTime v);  // date, and the time when not midnight
// Reads "yyyy/mm/dd", "yyyy-mm-dd", "yyyy.mm.dd" (or "yyyymmdd") optionally followed by
// "hh:nn[:ss[.zzz]]", or a time alone.
bool TryStrToDateTime(std::string_view s, TDateTime& out);
bool TryStrToTime(std::string_view s, TDateTime& out);
TDateTime StrToDateTime(std::string_view s);  // raises EConvertError

}  // namespace dbtext
