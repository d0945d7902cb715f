#pragma once
// Date texts as fields and filter constants read them.
//
// Numbers, trimming and the formatting of dates and numbers are the runtime's own
// (base/format.h, base/datetime.h). Reading a date is where the dataset layer is wider
// than the runtime's StrToDateTime, which takes only the short date format
// ("yyyy/mm/dd"): the date editor's mask gives "yyyy-mm-dd", and stored texts and filter
// constants use "-" or "." as well, so a date field and a filter constant accept those too.

#include <string_view>

#include "base/datetime.h"

namespace dbtext {

// Which date forms a reader accepts besides "yyyy?mm?dd" (a four-digit year, "/", "-" or
// "." twice, months and days of one or two digits).
struct TDateTextForms {
  bool shortYears = false;   // a year of one to three digits; below 100 it is 19xx/20xx
  bool compact = false;      // "yyyymmdd"
  bool daySerials = false;   // a plain number: the date-time serial itself
};

// A date, optionally followed by a blank (or "T") and a time "h:n[:s[.z]]", or a time
// alone; blanks around the text are ignored. False when the text is none of these.
bool TryReadDateTime(std::string_view text, TDateTime& out, TDateTextForms forms);

// The forms a date or date-time field takes: every date form above with short years and
// "yyyymmdd". StrToDateTime raises EConvertError "'<text>' is not a valid date and time".
bool TryStrToDateTime(std::string_view text, TDateTime& out);
TDateTime StrToDateTime(std::string_view text);
// A time alone, "h:n[:s[.z]]", for time fields. Unlike the runtime's StrToTime the digits
// after the point are a fraction of a second (".5" is 500 ms), and no AM/PM is read.
bool TryStrToTime(std::string_view text, TDateTime& out);

}  // namespace dbtext
