/*
 * Runs one table of texts through the reader twice, once with the forms for fields and once with
 * those for filter constants, where an empty expectation means the text must be refused. Separate
 * checks cover the throwing reader and the reader of times alone.
 */
#include "db/dbtext.h"

#include "base/exception.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

// Field entry takes short years and "yyyymmdd"; filter constants take four-digit years and
// date-time serials. Both take "/", "-" or "." and a time after a blank or "T".
TEST(DateText, FormsOfFieldsAndFilterConstants) {
  const dbtext::TDateTextForms field{true, true, false};
  const dbtext::TDateTextForms filter{false, false, true};
  struct Case {
    const char* text;
    std::optional<TDateTime> asField, asFilter;
  };
  const TDateTime d = EncodeDate(2008, 8, 14);
  const std::vector<Case> cases = {
      {"2008/08/14", d, d},
      {"2008-8-14", d, d},
      {" 2008.08.14 ", d, d},
      {"2008/08-14", std::nullopt, std::nullopt},
      {"20080814", d, 20080814.0},
      {"08/8/14", d, std::nullopt},
      {"60/1/2", EncodeDate(1960, 1, 2), std::nullopt},
      {"2008/02/30", std::nullopt, std::nullopt},
      {"2008/08/14 10:20", d + EncodeTime(10, 20, 0, 0), d + EncodeTime(10, 20, 0, 0)},
      {"2008-08-14T10:20:30.5", d + EncodeTime(10, 20, 30, 500), d + EncodeTime(10, 20, 30, 500)},
      {"2008/08/14 25:00", std::nullopt, std::nullopt},
      {"2008/08/14x", std::nullopt, std::nullopt},
      {"10:20:30", EncodeTime(10, 20, 30, 0), EncodeTime(10, 20, 30, 0)},
      {"1899/12/29 06:00", -1.25, -1.25},
      {"36000.5", std::nullopt, 36000.5},
      {"", std::nullopt, std::nullopt},
      {"yesterday", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    for (bool isField : {true, false}) {
      // A value that no case expects, so a success that writes nothing shows up.
      TDateTime v = -99999;
      const bool ok = dbtext::TryReadDateTime(c.text, v, isField ? field : filter);
      const auto& expected = isField ? c.asField : c.asFilter;
      ASSERT_EQ(ok, expected.has_value()) << c.text << (isField ? " as field" : " as filter");
      if (ok) {
        EXPECT_DOUBLE_EQ(v, *expected) << c.text << (isField ? " as field" : " as filter");
      }
    }
  }
  // Reads as year 14, month 08 and day 20; the "08" left over makes the text invalid.
  EXPECT_THROW(dbtext::StrToDateTime("14/08/2008"), EConvertError);
  TDateTime t;
  EXPECT_TRUE(dbtext::TryStrToTime("7:05:09.25", t));
  EXPECT_DOUBLE_EQ(t, EncodeTime(7, 5, 9, 250));
  // The hour takes at most two digits, so "20" is followed by "0" where a colon is needed.
  EXPECT_FALSE(dbtext::TryStrToTime("2008/08/14 07:05", t));
}
