#pragma once
// What the single-line field editors show and store, free of any window system: the mask
// and text an edit loads from its field and how its text is written back.

#include <optional>
#include <string>
#include <string_view>

#include "base/datetime.h"
#include "data/dictionary.h"

class TField;

// Dictionary field types the editors treat specially.
constexpr std::uint8_t kDictDateType = 9;
constexpr std::uint8_t kDictDateTimeType = 11;

// What the data dictionary says about the field, looked up by its qualified name in the
// running dictionary; nothing when there is no dictionary or it does not describe it.
std::optional<TKXFieldInfo> DictionaryFieldInfo(const TField& field);

// The edit mask of a field: the dictionary's EditMask when not empty; else the date mask
// for a dictionary date, the date-time mask for a date-time; else the field's own mask.
std::string EditMaskOfField(const TField& field, const TKXFieldInfo* info);

// The text an edit shows for the field. editing: the edit has the focus and may change the
// field (dates then come from the value; other fields show their edit text); otherwise the
// display text. Dates and date-times are written "yyyy-mm-dd hh:nn:ss" through the mask;
// a null date gives an empty text.
std::string LoadFieldEditText(const TField& field, const TKXFieldInfo* info, const std::string& mask, bool editing);

// The refusal of a typed date or time that does not exist.
inline constexpr const char* kDateInputError = "日期输入格式错误！";

// A date typed under the date masks ("9999-99-99", or with the time "9999-99-99 99:99:99"),
// read by position with StrToDateTimeFixed. A text of another shape keeps the reader's own
// message; a date or time that does not exist (2024-02-30, 25:00:00), a part left blank
// among them, raises EDBEditError kDateInputError rather than the calendar routine's words.
TDateTime ReadEditDate(const std::string& text);

// Writes an edit's text into its field by the field's class:
//   date and time-stamp fields: the blank date text (or an empty text) stores null,
//     anything else is read with ReadEditDate;
//   date-time fields: the blank text of the mask (date or date-time) or an empty text
//     stores null, anything else as above;
//   other fields with a mask: the blank text of the mask stores null, anything else is
//     checked against the mask and stored as the field's text;
//   other fields: an empty text stores null, anything else is the field's text.
void WriteFieldEditText(TField& field, const std::string& mask, const std::string& text);

// The time check of the date dialog: "hh:nn:ss" with blanks read as "0" in place (so "8 "
// is 80). Hours 0..23, minutes and seconds 0..59; anything else (24:00:00 too) fails.
bool CheckTimeText(std::string_view text, int& hour, int& minute, int& second);
inline constexpr const char* kTimeInputError = "时间输入格式错误！";

// The memo dialog's counters: bytes of the stored text (a Chinese character counts 2)
// and characters (a double-byte pair counts 1), each formatted "#,##0".
struct TMemoCounts {
  long long Bytes = 0;
  long long Chars = 0;
  std::string BytesText, CharsText;
};
TMemoCounts CountMemoText(std::string_view text);
