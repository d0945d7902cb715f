/*
 * Moves values between a field and the text of a single-line edit, in both directions. The
 * dictionary entry decides the mask, and the same mask has to reach both loading and writing,
 * because the write recognises an untouched edit by that mask's blank text. Dates take their own
 * path each way: loading chooses it by the dictionary type, writing by the field's data type. The
 * time check and the memo counters stand apart from this.
 */
#include "controls/fieldedit.h"

#include "base/format.h"
#include "base/textcodec.h"
#include "controls/editmask.h"
#include "data/datautil.h"
#include "db/field.h"
#include "expr/expr.h"

std::optional<TKXFieldInfo> DictionaryFieldInfo(const TField& field) {
  TKXDataSetInfoList* list = GetDataSetInfoList();
  if (!list || field.FieldName().empty()) return std::nullopt;
  try {
    TKXFieldInfo info;
    list->GetFieldInfo(field.FieldName(), info);
    return info;
  } catch (const std::exception&) {
    // A failed lookup counts as no entry, so EditMaskOfField falls back to the field's own mask.
    return std::nullopt;
  }
}

std::string EditMaskOfField(const TField& field, const TKXFieldInfo* info) {
  if (info) {
    if (!info->EditMask.empty()) return info->EditMask;
    if (info->FieldType == kDictDateType) return std::string(DateTimeMasks::DateMask);
    if (info->FieldType == kDictDateTimeType) return std::string(DateTimeMasks::DateTimeMask);
  }
  return field.EditMask();
}

namespace {

bool IsDictDate(const TKXFieldInfo* info) {
  return info && (info->FieldType == kDictDateType || info->FieldType == kDictDateTimeType);
}

std::string DateThroughMask(TDateTime value, const std::string& mask) {
  const std::string text = FormatDateTimeDigits(DateTimeMasks::DateTimeFormat, value);
  if (mask.empty()) return text;
  return TEditMask(mask).Format(text);
}

bool IsBlankOf(std::string_view mask, const std::string& text) { return text == TEditMask(mask).BlankText(); }

}  // namespace

TDateTime ReadEditDate(const std::string& text) {
  // Only a text exactly as long as one of the date masks, in GBK bytes, has its conversion error
  // replaced. "2024-02-30" has the 10 bytes of the date mask and gives kDateInputError;
  // "2024-2-30" has 9 and keeps the reader's message.
  const std::size_t length = gbk::Encode(text).size();
  if (length != DateTimeMasks::DateMask.size() && length != DateTimeMasks::DateTimeMask.size())
    return StrToDateTimeFixed(text);
  try {
    return StrToDateTimeFixed(text);
  } catch (const EConvertError&) {
    throw EDBEditError(kDateInputError);
  }
}

std::string LoadFieldEditText(const TField& field, const TKXFieldInfo* info, const std::string& mask, bool editing) {
  if (IsDictDate(info)) {
    if (field.IsNull()) return {};
    TDateTime value = field.AsDateTime();
    if (!editing) {
      // The shown text is read back with the short date format of the program.
      TDateTime shown;
      // A display text that does not parse leaves the field's own value in place.
      if (TryStrToDateTime(field.DisplayText(), shown)) value = shown;
    }
    return DateThroughMask(value, mask);
  }
  const std::string text = editing ? field.Text() : field.DisplayText();
  if (mask.empty()) return text;
  return TEditMask(mask).Format(text);
}

void WriteFieldEditText(TField& field, const std::string& mask, const std::string& text) {
  const TFieldType type = field.DataType();
  if (type == ftDate || type == ftTimeStamp || type == ftDateTime) {
    bool blank = Trim(text).empty() || text == DateTimeMasks::BlankDate;
    // The blank date text is already covered above; a date-time mask has a longer blank, which has
    // to be compared separately.
    if (type == ftDateTime && mask == DateTimeMasks::DateTimeMask) blank = blank || IsBlankOf(mask, text);
    if (blank) {
      field.Clear();
      return;
    }
    field.SetAsDateTime(ReadEditDate(text));
    return;
  }
  if (!mask.empty()) {
    const TEditMask m(mask);
    // Tested before Validate, so an edit left blank clears the field instead of being checked as
    // input.
    if (text == m.BlankText()) {
      field.Clear();
      return;
    }
    m.Validate(text);
    field.SetText(m.ValueText(text));
    return;
  }
  // Nothing is trimmed here, unlike for dates: a text of spaces is passed on to the field.
  if (text.empty()) {
    field.Clear();
    return;
  }
  field.SetText(text);
}

// Reads two characters each at positions 0, 3 and 6, counted in characters rather than UTF-8
// bytes. Positions past the end count as blanks, so "12" passes as 12:00:00. The outputs are set
// before the range check: "24:00:00" returns false with hour already 24.
bool CheckTimeText(std::string_view text, int& hour, int& minute, int& second) {
  const std::u32string t = ToU32(text);
  auto part = [&](std::size_t pos, int& out) {
    int v = 0;
    for (std::size_t i = pos; i < pos + 2; ++i) {
      char32_t c = i < t.size() ? t[i] : U' ';
      if (c == U' ') c = U'0';
      if (c < U'0' || c > U'9') return false;
      v = v * 10 + static_cast<int>(c - U'0');
    }
    out = v;
    return true;
  };
  if (!part(0, hour) || !part(3, minute) || !part(6, second)) return false;
  return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

TMemoCounts CountMemoText(std::string_view text) {
  TMemoCounts c;
  c.Bytes = static_cast<long long>(gbk::ByteLength(text));
  c.Chars = StrCharCount(text);
  c.BytesText = FormatFloat("#,##0", static_cast<double>(c.Bytes));
  c.CharsText = FormatFloat("#,##0", static_cast<double>(c.Chars));
  return c;
}
