/*
 * Checks the text helpers of the data layer with small tables of inputs and expected results, run
 * in a loop that prints the failing input. The tests share no state and need no database. Date
 * reading is tried in three groups: texts that convert, texts of a wrong length, and texts of the
 * right length that are no date. The name helpers are tried at their borders, such as "__" at the
 * start, empty pieces and neighbouring characters.
 */
#include "data/datautil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>

#include "base/exception.h"

namespace {

// The last group passes the length check and fails later: "年年-08-14" is ten bytes in GBK, so it is
// the year part that raises, not the length.
TEST(DataUtil, FixedPositionDates) {
  struct Case {
    const char* text;
    double expected;
  } cases[] = {
      {"2008-08-14", EncodeDate(2008, 8, 14)},
      {"2008/08/14", EncodeDate(2008, 8, 14)},  // separators are not looked at
      {"2008x08y14", EncodeDate(2008, 8, 14)},
      {"2008-08-14 13:45:30", EncodeDateTime(2008, 8, 14, 13, 45, 30, 0)},
      {"2008-08-14   :  :  ", EncodeDate(2008, 8, 14)},  // blank parts read as 0
      {"1899-12-29 06:00:00", -1.25},  // the time counts forward before day 0 too
  };
  // In the case before day 0 the day is -1 and six hours are a quarter day. The value keeps the
  // time as a fraction away from zero, -1.25; plain addition would give -0.75.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(StrToDateTimeFixed(c.text), c.expected) << c.text;

  // The lengths in GBK are 9, 0, 16, 20 and 18 bytes; none is 10 or 19.
  for (const char* wrongLength : {"2008-8-14", "", "2008-08-14 13:45", "2008-08-14T13:45:30Z", "二〇〇八年八月十四"}) {
    try {
      StrToDateTimeFixed(wrongLength);
      // Reached only when the call returns; without it a text wrongly accepted would pass
      // unnoticed.
      ADD_FAILURE() << wrongLength;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), "传入参数不符合默认日期时间格式(9999-99-99 99:99:99)!") << wrongLength;
    }
  }
  // The right length but not a date.
  for (const char* bad : {"2008-13-01", "2008-02-30", "    -  -  ", "2008-0a-14", "2008-08-14 24:00:00", "年年-08-14"})
    EXPECT_THROW(StrToDateTimeFixed(bad), EConvertError) << bad;
}

TEST(DataUtil, DateTexts) {
  const TDateTime v = EncodeDateTime(2008, 8, 14, 9, 5, 3, 0);
  std::string s;
  FormatDateTimeText("", s, v);
  EXPECT_EQ(s, "2008年08月14日 09:05:03");
  FormatDateText("", s, v);
  EXPECT_EQ(s, "2008年08月14日");
  FormatDateTimeText("yyyy-mm-dd hh:nn", s, v);
  EXPECT_EQ(s, "2008-08-14 09:05");
  // The date helper formats the whole value: with a format that asks for the time, the time is not
  // cut off.
  FormatDateText(DateTimeMasks::DateTimeFormat, s, v);
  EXPECT_EQ(s, "2008-08-14 09:05:03");
  // With equal sizes a blank editor text gets past the length check and is refused as a date
  // instead.
  EXPECT_EQ(DateTimeMasks::BlankDate.size(), DateTimeMasks::DateMask.size());
}

TEST(DataUtil, IntegerOrZero) {
  EXPECT_EQ(StrToIntOrZero(""), 0);
  EXPECT_EQ(StrToIntOrZero("   "), 0);
  EXPECT_EQ(StrToIntOrZero(" 12"), 12);
  EXPECT_EQ(StrToIntOrZero("-7"), -7);
  EXPECT_THROW(StrToIntOrZero("12 "), EConvertError);  // only a blank text is forgiven
  EXPECT_THROW(StrToIntOrZero("x"), EConvertError);
}

TEST(DataUtil, ExceptionMessages) {
  std::string msg;
  try {
    throw EConvertError("转换错误");
  } catch (...) {
    GetExceptionMessage(msg);
  }
  EXPECT_EQ(msg, "转换错误");
  try {
    throw std::out_of_range("range");
  } catch (...) {
    GetExceptionMessage(msg);
  }
  EXPECT_EQ(msg, "range");
  // An int is no std::exception, so this reaches the catch-all branch.
  try {
    throw 42;
  } catch (...) {
    GetExceptionMessage(msg);
  }
  EXPECT_EQ(msg, "Exception of unknown type");
  EXPECT_EQ(GetExceptionMessage(std::exception_ptr()), "");
}

TEST(DataUtil, TablePrefixes) {
  struct ListCase {
    const char* prefix;
    const char* list;
    const char* expected;
  } lists[] = {
      {"NEW", "OLD__A;OLD__B", "NEW__A;NEW__B"},
      {"NEW", " OLD__A ; B ", "NEW__A;NEWB"},  // a name without a table part gets the prefix as it is
      {"NEW", "__A", "NEW__A"},                // "__" at the start is no table part
      {"NEW", "T__A__B", "NEW__A__B"},         // only up to the first "__"
      {"NEW", "", ""},
      {"NEW", "A;;B;", "NEWA;NEW;NEWB"},
  };
  // In "A;;B;" the empty piece in the middle yields the bare prefix, while the end after the last
  // ";" yields nothing.
  for (const auto& c : lists) {
    std::string r;
    ReplaceTablePrefix(c.prefix, c.list, r);
    EXPECT_EQ(r, c.expected) << c.list;
  }

  struct TextCase {
    const char* oldPrefix;
    const char* newPrefix;
    const char* text;
    const char* expected;
  } texts[] = {
      {"A", "B", "XA__F+A__G", "XA__F+B__G"},
      {"A", "B", "A__F", "B__F"},                  // at the very start
      {"A", "B", "9A__F _A__F a__F (A__F)", "9A__F _A__F a__F (B__F)"},
      {"A", "B", "xA__F", "xB__F"},                // a lower-case letter does not continue a name
      {"A", "B", "姓名A__F", "姓名B__F"},
      {"A", "LONGER", "A__X*A__Y", "LONGER__X*LONGER__Y"},
      {"A", "B", "A_F AF", "A_F AF"},
      {"A", "B", "A__A__G", "B__A__G"},
  };
  // In the third text only the A behind "(" is replaced: "9" and "_" continue a name, and a__F
  // differs in case.
  for (const auto& c : texts) {
    std::string r;
    ReplaceTablePrefixInText(c.oldPrefix, c.newPrefix, c.text, r);
    EXPECT_EQ(r, c.expected) << c.text;
  }

  struct PrefixCase {
    const char* name;
    const char* prefix;
  } prefixes[] = {{"PERSON__NAME", "PERSON"}, {"NAME", ""}, {"__NAME", ""}, {"A__B__C", "A"}, {"", ""}};
  for (const auto& c : prefixes) {
    // The old content shows that the prefix is overwritten also when the answer is empty.
    std::string p = "stale";
    GetTablePrefix(c.name, p);
    EXPECT_EQ(p, c.prefix) << c.name;
  }
}

TEST(DataUtil, ProgramDirIsTheTestBinarysFolder) {
  std::string dir;
  GetProgramDir(dir);
  // Stops the test here, since back() on an empty string is undefined.
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  // The running test program's own name (GNU), whatever program the test is linked into.
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(dir) / program_invocation_short_name));
  EXPECT_EQ(GetProgramDir(), dir);
}

}  // namespace
