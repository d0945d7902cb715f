/*
 * Reads and writes the small texts of the data layer and rewrites the table part of qualified
 * names. Nothing is kept between calls. Where two functions share a name, the one with an output
 * parameter assigns what the returning one gives. Date reading goes through the integer reader,
 * which is why blank parts count as 0.
 */
#include "data/datautil.h"


#include "base/exception.h"
#include "base/format.h"
#include "base/settings.h"
#include "base/textcodec.h"

void GetProgramDir(std::string& dir) { dir = GetProgramDir(); }

std::string GetProgramDir() { return ProgramFolder(); }

void FormatDateTimeText(std::string_view format, std::string& result, TDateTime value) {
  result = FormatDateTime(format.empty() ? std::string_view("yyyy\"年\"mm\"月\"dd\"日\" hh:nn:ss") : format, value);
}

void FormatDateText(std::string_view format, std::string& result, TDateTime value) {
  result = FormatDateTime(format.empty() ? std::string_view("yyyy\"年\"mm\"月\"dd\"日\"") : format, value);
}

TDateTime StrToDateTimeFixed(std::string_view text) {
  // Positions count bytes of the stored (GBK) form of the text.
  const std::string bytes = gbk::Encode(text);
  // The masks serve only as lengths here, 10 and 19. Counting in GBK makes a Chinese character two
  // bytes, so nine of them are 18 and are refused.
  if (bytes.size() != DateTimeMasks::DateMask.size() && bytes.size() != DateTimeMasks::DateTimeMask.size())
    throw EConvertError("传入参数不符合默认日期时间格式(" + std::string(DateTimeMasks::DateTimeMask) + ")!");
  // A blank part gives 0, so a date followed by an empty time reads as midnight; letters raise
  // from StrToInt.
  auto part = [&](std::size_t pos, std::size_t len) { return StrToIntOrZero(gbk::Decode(bytes.substr(pos, len))); };
  const int year = part(0, 4), month = part(5, 2), day = part(8, 2);
  if (bytes.size() == DateTimeMasks::DateMask.size()) return EncodeDate(year, month, day);
  const int hour = part(11, 2), minute = part(14, 2), second = part(17, 2);
  // The time counts forward from midnight of the day, also before 1899-12-30.
  return EncodeDateTime(year, month, day, hour, minute, second, 0);
}

int StrToIntOrZero(std::string_view text) {
  // Trim only decides blankness. StrToInt gets the untrimmed text, so " 12" is 12 but "12 "
  // raises.
  if (Trim(text).empty()) return 0;
  return StrToInt(text);
}

std::string GetExceptionMessage(std::exception_ptr error) {
  // rethrow_exception needs a non-null pointer, and current_exception gives null outside a catch
  // block.
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Exception of unknown type";
  }
}

void GetExceptionMessage(std::string& msg) { msg = GetExceptionMessage(std::current_exception()); }

void ReplaceTablePrefix(std::string_view prefix, std::string_view fieldList, std::string& result) {
  std::string out;
  bool first = true;
  std::size_t pos = 0;
  while (pos < fieldList.size()) {
    std::size_t end = fieldList.find(';', pos);
    if (end == std::string_view::npos) end = fieldList.size();
    std::string name = Trim(fieldList.substr(pos, end - pos));
    pos = end < fieldList.size() ? end + 1 : end;
    const std::size_t mark = name.find("__");
    // The "__" stays in the name: OLD__A becomes __A, and the prefix in front completes NEW__A. A
    // plain B has no table part and becomes NEWB.
    if (mark != std::string::npos && mark > 0) name.erase(0, mark);
    if (!first) out += ';';
    out += std::string(prefix) + name;
    first = false;
  }
  result = std::move(out);
}

void ReplaceTablePrefixInText(std::string_view oldPrefix, std::string_view newPrefix, std::string_view text,
                              std::string& result) {
  const std::string pattern = std::string(oldPrefix) + "__";
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t hit = text.find(pattern, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    const char before = hit > 0 ? text[hit - 1] : '\0';
    // Judged on the input, not on the text written so far: in A__A__G the second A follows "_" and
    // stays, giving B__A__G.
    const bool continues = (before >= '0' && before <= '9') || (before >= 'A' && before <= 'Z') || before == '_';
    if (continues) {
      out.append(pattern);
    } else {
      out.append(newPrefix);
      out.append("__");
    }
    // The search goes on behind the match in the old text, so a new prefix that contains the old
    // one is not replaced again.
    pos = hit + pattern.size();
  }
  out.append(text.substr(pos));
  result = std::move(out);
}

void GetTablePrefix(std::string_view qualifiedName, std::string& prefix) { prefix = GetTablePrefix(qualifiedName); }

std::string GetTablePrefix(std::string_view qualifiedName) {
  const std::size_t mark = qualifiedName.find("__");
  if (mark == std::string_view::npos || mark == 0) return {};
  return std::string(qualifiedName.substr(0, mark));
}
