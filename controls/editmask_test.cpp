/*
 * Checks input masks, loading and storing of field texts, time and date reading, date stepping,
 * picture and popup geometry, and the picker filters. Most tests walk a table of inputs with
 * literal expected results and print the input on failure, so a new case is usually one more row.
 * The random tests use fixed seeds, which makes a failing round repeatable, and look for broken
 * invariants instead of exact results. Dates that depend on today get a fixed clock of 15 June
 * 2024. The FieldEdits tests share a fixture that holds one unposted record.
 */
#include <gtest/gtest.h>

#include <random>

#include "controls/datereader.h"
#include "controls/editmask.h"
#include "controls/fieldedit.h"
#include "controls/fieldgeom.h"
#include "controls/pickerfilter.h"
#include "data/datautil.h"
#include "db/clientdataset.h"

namespace {

// ---- masks ----

TEST(EditMask, BlankTextsAndFormatting) {
  EXPECT_EQ(TEditMask(DateTimeMasks::DateMask).BlankText(), "    -  -  ");
  EXPECT_EQ(TEditMask(DateTimeMasks::DateTimeMask).BlankText(), "    -  -     :  :  ");
  // The '!' takes no position and ";1; " belongs to the later sections, so eight positions remain.
  // The blank text holds real blanks whatever blank character the mask names.
  EXPECT_EQ(TEditMask("!90:00:00;1; ").BlankText(), "  :  :  ");
  struct Case {
    const char* mask;
    const char* text;
    const char* formatted;
  } cases[] = {
      {"9999-99-99", "2024-03-05 08:30:00", "2024-03-05"},
      {"9999-99-99 99:99:99", "2024-03-05 08:30:00", "2024-03-05 08:30:00"},
      {"9999-99-99", "20240305", "2024-03-05"},
      {"9999-99-99", "2024", "2024-  -  "},
      {"9999-99-99", "ab", "    -  -  "},
      {">LL-000", "ab123", "AB-123"},
      {"\\A99", "A12", "A12"},
      {"", "free text", "free text"},
  };
  // Under ">LL-000" the text "ab123" fills two letters, gets the '-' without losing the 1, and
  // becomes "AB-123". In "\\A99" the escaped A is a literal, so the A of "A12" is taken over and 1
  // and 2 fill the digits. The two letters of "ab" use up two digit positions and leave them
  // blank.
  for (const auto& c : cases) EXPECT_EQ(TEditMask(c.mask).Format(c.text), c.formatted) << c.mask << " " << c.text;
}

TEST(EditMask, ValidationAndValueText) {
  // The "0" section drops the literal from the value. The '_' is only for display: Validate takes
  // a blank, not '_', as the sign of an empty position.
  const TEditMask required("000-000;0;_");
  EXPECT_FALSE(required.SaveLiterals());
  EXPECT_EQ(required.ValueText("123-456"), "123456");
  EXPECT_NO_THROW(required.Validate("123-456"));
  // Position 2 is a required digit and blank, so the text is refused; the optional digits below
  // may stay blank but still refuse a letter.
  EXPECT_THROW(required.Validate("12 -456"), EDBEditError);
  const TEditMask optional("999");
  EXPECT_NO_THROW(optional.Validate("1  "));
  EXPECT_THROW(optional.Validate("1a "), EDBEditError);
}

TEST(EditMask, TypingSkipsLiteralsAndRefusesWhatDoesNotFit) {
  TMaskEditor e(DateTimeMasks::DateMask);
  EXPECT_EQ(e.Text(), "    -  -  ");
  // Eight digits fill ten positions: after the fourth the caret goes from 3 to 5 and after the
  // sixth from 6 to 8, so neither '-' has to be typed.
  for (char32_t c : std::u32string(U"20240305")) EXPECT_TRUE(e.Type(c));
  EXPECT_EQ(e.Text(), "2024-03-05");
  EXPECT_FALSE(e.Type(U'1'));  // no input position left
  e.SetCaret(5);
  EXPECT_FALSE(e.Type(U'x'));  // a digit position
  e.Backspace();               // over the literal onto the year's last digit
  EXPECT_EQ(e.Text(), "202 -03-05");
  // Position 4 is the first '-', a literal; SetCaret accepts it, and ValidateCaret moves on to the
  // month at 5.
  e.SetCaret(4);
  e.ValidateCaret();
  EXPECT_EQ(e.Caret(), 5);
  // Only position 5 is blanked; the 3 behind it does not move left.
  e.Delete();
  EXPECT_EQ(e.Text(), "202 - 3-05");
  e.ClearRange(0, 10);
  EXPECT_EQ(e.Text(), "    -  -  ");
}

TEST(EditMask, RandomTextsKeepTheMaskShape) {
  std::mt19937 rng(20261214);
  // The escaped "\\A\\;cc" gives four positions: the literals 'A' and ';' and two optional
  // characters. The empty mask takes the free-editing paths, and "<>" switches case rules off
  // without taking a position.
  const char* masks[] = {"9999-99-99", "9999-99-99 99:99:99", "!90:00:00;1; ", ">LL-000;0;_", "\\A\\;cc", "", "<>aA#"};
  // The Chinese character takes several bytes in UTF-8, so a mix-up of byte and character
  // positions would show in the length checks.
  const std::u32string alphabet = U"0123456789-: ;aZ张\\!%_";
  for (int round = 0; round < 3000; ++round) {
    const char* mask = masks[rng() % std::size(masks)];
    std::u32string t;
    const int len = static_cast<int>(rng() % 24);
    for (int i = 0; i < len; ++i) t.push_back(alphabet[rng() % alphabet.size()]);
    const std::string text = FromU32(t);
    const TEditMask m(mask);
    const std::string formatted = m.Format(text);
    if (!m.Empty()) {
      EXPECT_EQ(static_cast<int>(ToU32(formatted).size()), m.Length());
      EXPECT_EQ(m.Format(formatted), formatted);  // formatting is stable
    }
    // A refusal is a valid outcome here, as required positions may be blank. Any other kind of
    // exception is not caught and fails the test.
    try {
      m.Validate(formatted);
    } catch (const EDBEditError&) {
    }
    TMaskEditor e(mask);
    e.SetText(text);
    for (int k = 0; k < 12; ++k) {
      switch (rng() % 5) {
        case 0: e.Type(alphabet[rng() % alphabet.size()]); break;
        case 1: e.Backspace(); break;
        case 2: e.Delete(); break;
        // Carets run from -3 to 26, so they can fall outside the text at both ends and test the
        // clamping. The ranges of ClearRange below may also come out reversed.
        case 3: e.SetCaret(static_cast<int>(rng() % 30) - 3); break;
        default: e.ClearRange(static_cast<int>(rng() % 20), static_cast<int>(rng() % 20)); break;
      }
      EXPECT_GE(e.Caret(), 0);
      EXPECT_LE(e.Caret(), static_cast<int>(ToU32(e.Text()).size()));
      if (!m.Empty()) {
        // No sequence of edits may change the length of a masked text; only the unmasked editor
        // inserts and removes characters.
        EXPECT_EQ(static_cast<int>(ToU32(e.Text()).size()), m.Length());
      }
    }
  }
}

// ---- loading and writing back ----

class FieldEdits : public ::testing::Test {
 protected:
  // Append opens a new record so that the tests can set fields straight away. It is not posted,
  // and TearDown cancels it.
  void SetUp() override {
    ds.FieldDefs().Add("D", ftDate);
    ds.FieldDefs().Add("DT", ftDateTime);
    ds.FieldDefs().Add("S", ftString, 10);
    ds.FieldDefs().Add("N", ftInteger);
    ds.CreateDataSet();
    ds.Append();
  }
  void TearDown() override { ds.Cancel(); }
  TField& F(const char* name) { return *ds.FieldByName(name); }
  TKXClientDataSet ds;
};

TEST_F(FieldEdits, WriteBackByFieldClass) {
  const std::string dm(DateTimeMasks::DateMask), dtm(DateTimeMasks::DateTimeMask);
  // A case either ends with a stored value, with null, or with an error message; a null pointer in
  // stored or error marks the outcome that is not a value or a message.
  struct Case {
    const char* field;
    std::string mask;
    const char* text;
    const char* stored;  // nullptr: null
    const char* error;   // expected message, nullptr: none
  } cases[] = {
      {"D", dm, "2024-03-05", "2024-03-05 00:00:00", nullptr},
      {"D", dm, "    -  -  ", nullptr, nullptr},
      {"D", "", "", nullptr, nullptr},
      {"D", "9999/99/99", "2024/03/05", "2024-03-05 00:00:00", nullptr},  // positions, not the mask, count
      {"D", "", "2024/3/5", nullptr, "传入参数不符合默认日期时间格式(9999-99-99 99:99:99)!"},
      {"DT", dtm, "2024-03-05 08:30:00", "2024-03-05 08:30:00", nullptr},
      {"DT", dtm, "    -  -     :  :  ", nullptr, nullptr},
      {"DT", dm, "    -  -  ", nullptr, nullptr},
      {"DT", dm, "2024-03-05", "2024-03-05 00:00:00", nullptr},
      {"S", "", "", nullptr, nullptr},
      {"S", "", "abc", "abc", nullptr},
      {"S", "000-000;0;_", "   -   ", nullptr, nullptr},
      {"S", "000-000;0;_", "123-456", "123456", nullptr},
      {"S", "000-000;0;_", "12 -456", nullptr, kInvalidMaskInput},
      {"N", "", "42", "42", nullptr},
  };
  // An edit with every input position blank stores null even under the required digits of
  // "000-000", while a partly filled one such as "12 -456" is refused. The saved-literals section
  // decides whether "123-456" is stored with or without its '-'; here it becomes "123456".
  for (const auto& c : cases) {
    TField& f = F(c.field);
    // The field first gets another value, so a case that expects null shows that the write cleared
    // it. The test on 'D' covers both date fields, D and DT.
    if (c.field[0] == 'D')
      f.SetAsDateTime(EncodeDate(2000, 1, 1));
    else
      f.SetAsString(c.field[0] == 'N' ? "7" : "x");
    try {
      WriteFieldEditText(f, c.mask, c.text);
      // Reaching this line with an expected error means that the write wrongly succeeded.
      EXPECT_EQ(c.error, nullptr) << c.field << " " << c.text;
    } catch (const std::exception& e) {
      ASSERT_NE(c.error, nullptr) << c.field << " " << c.text << ": " << e.what();
      EXPECT_EQ(std::string(e.what()), c.error);
      // After an expected error nothing is asserted about the field's value.
      continue;
    }
    if (!c.stored) {
      EXPECT_TRUE(f.IsNull()) << c.field << " " << c.text;
    } else if (c.field[0] == 'D') {
      // The time is part of the comparison, so a date typed without a time has to be stored as
      // midnight.
      EXPECT_EQ(FormatDateTimeDigits("yyyy-mm-dd hh:nn:ss", f.AsDateTime()), c.stored) << c.text;
    } else {
      EXPECT_EQ(f.AsString(), c.stored) << c.text;
    }
  }
}

TEST_F(FieldEdits, LoadingDatesThroughTheirMasks) {
  TKXFieldInfo date;
  date.FieldType = kDictDateType;
  TKXFieldInfo dateTime;
  dateTime.FieldType = kDictDateTimeType;
  F("D").SetAsDateTime(EncodeDate(2024, 3, 5));
  F("DT").SetAsDateTime(EncodeDateTime(2024, 3, 5, 8, 30, 0, 0));
  EXPECT_EQ(EditMaskOfField(F("D"), &date), "9999-99-99");
  EXPECT_EQ(EditMaskOfField(F("DT"), &dateTime), "9999-99-99 99:99:99");
  // The shown text must be the same whether or not the field is being edited.
  for (bool editing : {true, false}) {
    EXPECT_EQ(LoadFieldEditText(F("D"), &date, "9999-99-99", editing), "2024-03-05");
    EXPECT_EQ(LoadFieldEditText(F("DT"), &dateTime, "9999-99-99 99:99:99", editing), "2024-03-05 08:30:00");
    // A date-time under a date mask shows its date part.
    EXPECT_EQ(LoadFieldEditText(F("DT"), &date, "9999-99-99", editing), "2024-03-05");
  }
  // The date stored back is the date shown.
  WriteFieldEditText(F("D"), "9999-99-99", LoadFieldEditText(F("D"), &date, "9999-99-99", true));
  EXPECT_EQ(F("D").AsDateTime(), EncodeDate(2024, 3, 5));
  F("D").Clear();
  // A null date loads as an empty string, not as the mask's blanks and dashes.
  EXPECT_EQ(LoadFieldEditText(F("D"), &date, "9999-99-99", true), "");
  // The dictionary's own mask wins; without a dictionary the field's mask is used.
  TKXFieldInfo masked = date;
  // The field info carries both a date type and a mask of its own; the mask has to win over the
  // one the type implies.
  masked.EditMask = "9999.99.99";
  EXPECT_EQ(EditMaskOfField(F("D"), &masked), "9999.99.99");
  F("S").SetEditMask("000");
  EXPECT_EQ(EditMaskOfField(F("S"), nullptr), "000");
  F("S").SetAsString("12");
  // The loaded text is already laid out under the mask, so the two characters of "12" are filled
  // up to three positions.
  EXPECT_EQ(LoadFieldEditText(F("S"), nullptr, "000", true), "12 ");
}

// ---- the time check of the date dialog ----

TEST(TimeCheck, BlanksAreZerosInPlace) {
  // A blank stands for a zero in its own place: " 8:05:  " is 08:05:00, but "8 :00:00" would be 80
  // hours and is refused. An empty text passes as midnight.
  struct Case {
    const char* text;
    bool ok;
    int h, m, s;
  } cases[] = {
      {"23:59:59", true, 23, 59, 59}, {"00:00:00", true, 0, 0, 0},  {"  :  :  ", true, 0, 0, 0},
      {" 8:05:  ", true, 8, 5, 0},    {"8 :00:00", false, 0, 0, 0}, {"24:00:00", false, 0, 0, 0},
      {"12:60:00", false, 0, 0, 0},   {"12:00:60", false, 0, 0, 0}, {"1a:00:00", false, 0, 0, 0},
      {"", true, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // The outputs start at -1, so a reader that accepts a text without setting all three numbers
    // gives a wrong sum below.
    int h = -1, m = -1, s = -1;
    EXPECT_EQ(CheckTimeText(c.text, h, m, s), c.ok) << c.text;
    if (c.ok) {
      // The three numbers are compared as one, 23:59:59 as 235959.
      EXPECT_EQ(h * 10000 + m * 100 + s, c.h * 10000 + c.m * 100 + c.s) << c.text;
    }
  }
}

// ---- the typed-date reader ----

TEST(TypedDate, ReadsAgainstTheFormatWithAFixedClock) {
  // The clock is fixed because texts without a year, such as "3/5", take the current one, and
  // because two-digit years are placed relative to it.
  const TDateTime now = EncodeDate(2024, 6, 15);
  struct Case {
    const char* format;
    const char* text;
    int y, m, d;  // 0: refused
  } cases[] = {
      {"yyyy/mm/dd", "2024/3/5", 2024, 3, 5},
      {"yyyy/mm/dd", "3/5", 2024, 3, 5},
      {"yyyy/mm/dd", " 2024/03/05 ", 2024, 3, 5},
      {"yyyy/mm/dd", "30/3/5", 2030, 3, 5},
      {"yyyy/mm/dd", "80/3/5", 1980, 3, 5},
      {"yyyy/mm/dd", "74/1/1", 1974, 1, 1},
      {"yyyy/mm/dd", "73/1/1", 2073, 1, 1},
      {"yyyy/mm/dd", "2024/2/29", 2024, 2, 29},
      {"yyyy/mm/dd", "2023/2/29", 0, 0, 0},
      {"yyyy/mm/dd", "2024/13/1", 0, 0, 0},
      {"yyyy/mm/dd", "2024/3/5x", 0, 0, 0},
      {"yyyy/mm/dd", "2024-3-5", 0, 0, 0},
      {"yyyy/mm/dd", "20245/3/5", 0, 0, 0},
      {"yyyy/mm/dd", "", 0, 0, 0},
      {"yyyy/mm/dd", "2024/", 0, 0, 0},
      {"yyyy'年'm'月'd'日'", "2024年3月5日", 2024, 3, 5},
      {"yyyy'年'm'月'd'日'", "2024年3月5", 2024, 3, 5},
      {"yyyy'年'm'月'd'日'", "2024年3月5日 号", 0, 0, 0},
      {"yyyy'年'm'月'd'日'", "3月5日", 0, 0, 0},  // two numbers stand around the first separator
      {"yyyy'年'm'月'd'日'", "3年5", 2024, 3, 5},
      {"dd/mm/yyyy", "5/3/2024", 2024, 3, 5},
      {"dd/mm/yyyy", "5/3", 2024, 3, 5},
      {"mm/dd/yy", "3/5/24", 2024, 3, 5},
      {"mm/dd/yy", "3/5", 2024, 3, 5},
      {"'Day'd.m.yyyy", "Day5.3.2024", 2024, 3, 5},
      {"'Day'd.m.yyyy", "5.3.2024", 0, 0, 0},
  };
  for (const auto& c : cases) {
    try {
      // The window of 50 starts the hundred possible years at 2024 - 50 = 1974. So 74 is read as
      // 1974 and 80 as 1980, while 73 becomes 2073 and 30 becomes 2030.
      const TDateTime v = ReadTypedDate(c.text, c.format, now, 50);
      // A year of 0 in the table means refusal, so getting a date at all is the failure here; the
      // catch branch checks the opposite.
      ASSERT_NE(c.y, 0) << c.format << " " << c.text;
      EXPECT_EQ(v, EncodeDate(c.y, c.m, c.d)) << c.format << " " << c.text;
    } catch (const EConvertError& e) {
      EXPECT_EQ(c.y, 0) << c.format << " " << c.text;
      // The message ends with the text as it was passed in, which lets the user see what was
      // refused.
      EXPECT_EQ(std::string(e.what()), std::string(kBadDateString) + c.text);
    }
  }
  // Window 0 keeps a two-digit year in the current century.
  EXPECT_EQ(ReadTypedDate("80/1/1", "yyyy/mm/dd", now, 0), EncodeDate(2080, 1, 1));
}

TEST(TypedDate, FormatAnalysis) {
  // The quoted characters of the format come back without their quotes: the one after the year and
  // the one after the month as separators, the one after the day as suffix.
  const TDateFormatParts p = AnalyseDateFormat("yyyy'年'm'月'd'日'");
  EXPECT_EQ(p.Order, TDateOrder::YMD);
  EXPECT_EQ(p.Separator1, "年");
  EXPECT_EQ(p.Separator2, "月");
  EXPECT_EQ(p.Suffix, "日");
  EXPECT_EQ(AnalyseDateFormat("dd/mm/yyyy").Order, TDateOrder::DMY);
  EXPECT_EQ(AnalyseDateFormat("m-d-yy").Order, TDateOrder::MDY);
  // Each format lacks something a date needs or breaks a rule: nothing at all, unknown letters,
  // the order year-day-month, an open quote, a second year, no day, and time parts only.
  for (const char* bad : {"", "qq", "yyyy/dd/mm", "'abc", "yyyy/mm/dd/yy", "yyyy/mm", "hh:nn"}) {
    try {
      AnalyseDateFormat(bad);
      // Reached only when no exception came; the failure is recorded and the loop goes on with the
      // next format.
      ADD_FAILURE() << bad;
    } catch (const EConvertError& e) {
      EXPECT_EQ(std::string(e.what()), kBadDateFormat) << bad;
    }
  }
}

TEST(TypedDate, EraFormatsReadAndWriteTheErasNameAndYear) {
  const TDateTime now = EncodeDate(2024, 6, 15);
  // Two eras of a made-up calendar: 甲 counts from 1900, 乙 from 1950.
  const std::vector<TEra> two{{"甲", EncodeDate(1900, 1, 1), 1899}, {"乙", EncodeDate(1950, 1, 1), 1949}};
  // In the default eras 公元 2024 is simply the year 2024. An era year is taken as it stands, so
  // "24/3/5" under "ee/mm/dd" is the year 24, where a two-digit yy would have been moved into a
  // century.
  const std::vector<TEra>& common = DefaultEras();
  struct ReadCase {
    const std::vector<TEra>* eras;
    const char* format;
    const char* text;
    int y, m, d;  // 0: refused
  } reads[] = {
      {&two, "gg e/m/d", "乙 75/3/5", 2024, 3, 5},
      {&two, "gg e/m/d", " 甲 50/3/5", 1949, 3, 5},
      {&two, "gg e/m/d", "乙3/5", 2024, 3, 5},           // no year: the current one
      {&two, "gg e/m/d", "乙 5/3/5", 1954, 3, 5},        // an era year is never windowed
      {&two, "gg e/m/d", "丙 75/3/5", 0, 0, 0},          // no such era
      {&two, "gg e/m/d", "75/3/5", 0, 0, 0},             // the name is wanted
      {&two, "gg e/m/d", "乙 0/3/5", 0, 0, 0},
      {&two, "gge'年'm'月'd'日'", "甲50年3月5日", 1949, 3, 5},
      {&two, "gg yyyy/mm/dd", "乙 75/3/5", 2024, 3, 5},  // a leading g makes the year an era year
      {&two, "e/m/d", "75/3/5", 2024, 3, 5},             // e alone: the era in force now
      {&two, "e/m/d", "乙 75/3/5", 0, 0, 0},
      {&common, "gg yyyy/mm/dd", "公元 2024/3/5", 2024, 3, 5},
      {&common, "ee/mm/dd", "24/3/5", 24, 3, 5},
      {&common, "yyyy/mm/dd", "公元 2024/3/5", 0, 0, 0},  // no g: the name is no prefix
  };
  for (const auto& c : reads) {
    try {
      // The eras are passed in, so the two made-up ones decide the result and not the default
      // calendar.
      const TDateTime v = ReadTypedDate(c.text, c.format, now, 50, *c.eras);
      ASSERT_NE(c.y, 0) << c.format << " " << c.text;
      EXPECT_EQ(v, EncodeDate(c.y, c.m, c.d)) << c.format << " " << c.text;
    } catch (const EConvertError& e) {
      EXPECT_EQ(c.y, 0) << c.format << " " << c.text;
      EXPECT_EQ(std::string(e.what()), std::string(kBadDateString) + c.text);
    }
  }
  // A format can ask for an era year without a name: "e/m/d" sets EraYear but not EraName, and its
  // years count in the era in force at the given clock.
  EXPECT_TRUE(AnalyseDateFormat("gg e/m/d").EraName);
  EXPECT_FALSE(AnalyseDateFormat("e/m/d").EraName);
  EXPECT_TRUE(AnalyseDateFormat("e/m/d").EraYear);

  // Doubling the e pads the year to two digits: 1951 is 1951 - 1949 = 2, written "02". In writing,
  // yyyy stays the calendar year even behind a g, so 1920 appears as 1920 and not as 21.
  struct WriteCase {
    const std::vector<TEra>* eras;
    const char* pattern;
    int y, m, d;
    const char* text;
  } writes[] = {
      {&two, "gg e/m/d", 2024, 3, 5, "乙 75/3/5"},
      {&two, "gg ee'年'", 1951, 1, 1, "乙 02年"},
      {&two, "g yyyy", 1920, 7, 1, "甲 1920"},
      {&two, "gg e", 1949, 12, 31, "甲 50"},           // the last day of the earlier era
      {&two, "'ge' \"e\" e", 2024, 1, 1, "ge e 75"},  // quoted letters stay letters
      {&common, "gge'年'm'月'd'日'", 2024, 3, 5, "公元2024年3月5日"},
      {&common, "yyyy/mm/dd", 2024, 3, 5, "2024/03/05"},
  };
  for (const auto& c : writes) {
    const TDateTime v = EncodeDate(c.y, c.m, c.d);
    EXPECT_EQ(FormatEraDateTime(c.pattern, v, *c.eras), c.text) << c.pattern;
  }
  // What is written reads back.
  for (const char* format : {"gg e/m/d", "gge'年'm'月'd'日'", "e/m/d"}) {
    // In 2001 and at the fixed clock the same era is in force, so even "e/m/d", which writes 52
    // without a name, reads back as 2001.
    const TDateTime v = EncodeDate(2001, 2, 28);
    EXPECT_EQ(ReadTypedDate(FormatEraDateTime(format, v, two), format, now, 50, two), v) << format;
  }
}

TEST(DatePickerSteps, TheElementUnderTheCaretStepsAndWraps) {
  struct RunCase {
    const char* text;
    int caret, run;
  } runs[] = {
      {"2024/03/05", 0, 0}, {"2024/03/05", 4, 0}, {"2024/03/05", 5, 1}, {"2024/03/05", 7, 1},
      {"2024/03/05", 10, 2}, {"公元2024年3月5日", 0, 0}, {"公元2024年3月5日", 7, 1},
      {"公元2024年3月5日", 9, 2}, {"公元2024年3月5日", 11, 2}, {"", 0, -1}, {"年月", 1, -1},
  };
  // Runs are counted from 0, and the caret counts characters, not bytes. A caret right behind a
  // number still belongs to it: 4 in "2024/03/05" is run 0 and 5 is run 1. Before the first number
  // the first run is taken, behind the last the last one, and -1 means that the text has no
  // digits.
  for (const auto& c : runs) EXPECT_EQ(DigitRunAt(c.text, c.caret), c.run) << c.text << " " << c.caret;
  // Which element a run stands for depends on the order of the date: run 0 is the day in
  // day-month-year order. With the last argument true a time follows the date, and run 5 is the
  // seconds.
  EXPECT_EQ(ElementOfRun(0, TDateOrder::DMY, false), TDateElement::Day);
  EXPECT_EQ(ElementOfRun(2, TDateOrder::MDY, false), TDateElement::Year);
  EXPECT_EQ(ElementOfRun(1, TDateOrder::YMD, false), TDateElement::Month);
  EXPECT_EQ(ElementOfRun(5, TDateOrder::YMD, true), TDateElement::Second);

  using E = TDateElement;
  // Stepping wraps inside one element and leaves the larger ones alone: 23 hours plus one is 0
  // hours on the same day. When the new month or year is too short the day is cut, so 31 January
  // becomes 29 February 2024. Years do not wrap; they stop at 1 and 9999.
  struct StepCase {
    TDateTime from;
    E element;
    int delta;
    TDateTime to;
  } steps[] = {
      {EncodeDate(2024, 3, 31), E::Day, 1, EncodeDate(2024, 3, 1)},  // no carry into the month
      {EncodeDate(2024, 3, 1), E::Day, -1, EncodeDate(2024, 3, 31)},
      {EncodeDate(2024, 12, 5), E::Month, 1, EncodeDate(2024, 1, 5)},
      {EncodeDate(2024, 1, 31), E::Month, 1, EncodeDate(2024, 2, 29)},  // the month's last day
      {EncodeDate(2024, 2, 29), E::Year, 1, EncodeDate(2025, 2, 28)},
      {EncodeDate(9999, 6, 1), E::Year, 1, EncodeDate(9999, 6, 1)},
      {EncodeDate(1, 6, 1), E::Year, -1, EncodeDate(1, 6, 1)},
      {EncodeDateTime(2024, 3, 5, 23, 59, 59, 0), E::Hour, 1, EncodeDateTime(2024, 3, 5, 0, 59, 59, 0)},
      {EncodeDateTime(2024, 3, 5, 8, 0, 0, 0), E::Minute, -1, EncodeDateTime(2024, 3, 5, 8, 59, 0, 0)},
      {EncodeDateTime(2024, 3, 5, 8, 30, 59, 0), E::Second, 1, EncodeDateTime(2024, 3, 5, 8, 30, 0, 0)},
      {EncodeDateTime(2024, 3, 5, 8, 30, 0, 0), E::Day, 1, EncodeDateTime(2024, 3, 6, 8, 30, 0, 0)},
  };
  // The failure text prints the starting value and the element's number, as the steps have no
  // other label.
  for (const auto& c : steps)
    EXPECT_EQ(StepDateTime(c.from, c.element, c.delta), c.to)
        << FormatDateTime("yyyy/mm/dd hh:nn:ss", c.from) << " " << static_cast<int>(c.element);
}

TEST(DatePickerColors, SetTellsAndAssignCopiesAllSix) {
  TDbDateTimeColors a, b;
  EXPECT_EQ(a.Get(TDbDateTimeColors::TitleBackColor), cl::ActiveCaption);
  EXPECT_EQ(a.Get(TDbDateTimeColors::TrailingTextColor), cl::InactiveCaptionText);
  // Collects each notification with its index and colour, so both the number of calls and their
  // arguments can be checked.
  std::vector<std::pair<int, TColor>> told;
  a.OnChange = [&](TDbDateTimeColors::TIndex i, TColor c) { told.emplace_back(i, c); };
  a.Set(TDbDateTimeColors::MonthBackColor, cl::Yellow);
  // An ASSERT, because the next line reads told[0] and needs it to exist.
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], std::make_pair(static_cast<int>(TDbDateTimeColors::MonthBackColor), cl::Yellow));
  // The red part equals the index, which makes all six colours different; a colour copied to the
  // wrong place would show.
  for (int i = 0; i < TDbDateTimeColors::Count; ++i) b.Set(static_cast<TDbDateTimeColors::TIndex>(i), RGBColor(i, 0, 0));
  told.clear();
  a.Assign(&b);
  // Assign has to report each of the six colours to OnChange, not the assignment as a whole.
  EXPECT_EQ(told.size(), 6u);
  for (int i = 0; i < TDbDateTimeColors::Count; ++i)
    EXPECT_EQ(a.Get(static_cast<TDbDateTimeColors::TIndex>(i)), RGBColor(i, 0, 0));
  try {
    a.Assign(nullptr);
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a nil to a TDbDateTimeColors");
  }
  // The refused assignment left the colours alone: index 0 still has the value copied from b.
  EXPECT_EQ(a.Get(TDbDateTimeColors::BackColor), RGBColor(0, 0, 0));
}

TEST(TypedDate, RandomTextsAreReadOrRefused) {
  std::mt19937 rng(1214);
  // Digits, separators, quotes and format letters are mixed because each text is used twice, as a
  // typed date and as a format. The slash and the blank stand in the list twice and are drawn more
  // often, which yields more texts that look like dates.
  const std::u32string alphabet = U"0123456789//  -.年月日'dmyDMY9x公元geE";
  const char* formats[] = {"yyyy/mm/dd", "yyyy'年'm'月'd'日'", "dd/mm/yyyy", "mm/dd/yy", "gg e/m/d"};
  for (int round = 0; round < 5000; ++round) {
    std::u32string t;
    const int len = static_cast<int>(rng() % 16);
    for (int i = 0; i < len; ++i) t.push_back(alphabet[rng() % alphabet.size()]);
    const std::string text = FromU32(t);
    try {
      // The 5 is the number of entries in formats and has to change with the list.
      const TDateTime v = ReadTypedDate(text, formats[rng() % 5], EncodeDate(2024, 6, 15), 50);
      int y, m, d;
      DecodeDate(v, y, m, d);
      // A text that is accepted must give a year from 1 to 9999; being refused with EConvertError
      // is just as good, and any other exception fails the test.
      EXPECT_GE(y, 1);
      EXPECT_LE(y, 9999);
    } catch (const EConvertError&) {
    }
    try {
      AnalyseDateFormat(text);
    } catch (const EConvertError&) {
    }
  }
}

// ---- sizes and places ----

TEST(FieldGeometry, PictureFitRectangles) {
  // Area first, then picture. With both flags on, a picture that fits keeps its size, and a larger
  // one shrinks: 400 x 200 in 105 x 105 becomes 105 wide and 105 * 200 / 400 = 52 high, centred at
  // (105 - 52) / 2 = 26. Stretching without the ratio fills the area. Without stretching a large
  // picture overhangs on both sides, with (105 - 400) / 2 cut to -147.
  struct Case {
    int aw, ah, pw, ph;
    bool stretch, sameRatio, center;
    TEditRect expected;
  } cases[] = {
      {105, 105, 50, 40, true, true, false, {0, 0, 50, 40}},
      {105, 105, 50, 40, true, true, true, {27, 32, 50, 40}},
      {105, 105, 400, 200, true, true, false, {0, 0, 105, 52}},
      {105, 105, 400, 200, true, true, true, {0, 26, 105, 52}},
      {105, 105, 200, 400, true, true, false, {0, 0, 52, 105}},
      {105, 105, 105, 50, true, true, false, {0, 0, 105, 50}},
      {105, 105, 50, 40, true, false, true, {0, 0, 105, 105}},
      {105, 105, 50, 40, false, false, false, {0, 0, 50, 40}},
      {105, 105, 400, 200, false, false, true, {-147, -47, 400, 200}},
      {105, 105, 400, 0, true, true, true, {0, 0, 105, 105}},  // never divides by zero
      {105, 0, 400, 200, true, true, true, {0, 0, 105, 0}},
      {0, 0, 0, 0, true, true, true, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const TEditRect r = PictureDestRect(c.aw, c.ah, c.pw, c.ph, c.stretch, c.sameRatio, c.center);
    EXPECT_EQ(r, c.expected) << c.aw << "x" << c.ah << " " << c.pw << "x" << c.ph << " -> " << r.Left << "," << r.Top
                             << " " << r.Width << "x" << r.Height;
  }
}

TEST(FieldGeometry, ACellPictureFitsKeepingItsProportions) {
  // The side that overflows more decides. 40 x 20 in 22 x 22 is as wide as the area and 22 * 20 /
  // 40 = 11 high, at top 5. 100 x 60 in 100 x 50 is as high as the area and 100 * 50 / 60 = 83
  // wide, at left 8. A picture without width or height has no ratio and is only centred.
  struct Case {
    int aw, ah, pw, ph;
    TEditRect expected;
  } cases[] = {
      {300, 218, 40, 20, {130, 99, 40, 20}},     // fits: its own size, centred
      {300, 218, 300, 218, {0, 0, 300, 218}},    // exactly the area
      {22, 22, 40, 20, {0, 5, 22, 11}},          // wider: as wide as the area
      {100, 50, 100, 60, {8, 0, 83, 50}},        // higher: as high, width truncated
      {100, 50, 300, 150, {0, 0, 100, 50}},      // the area's proportions
      {105, 105, 400, 200, {0, 26, 105, 52}},
      {105, 105, 0, 20, {52, 42, 0, 20}},        // no width: its own size, centred
      {105, 105, 500, 0, {-197, 52, 500, 0}},
      {0, 0, 40, 20, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const TEditRect r = FitPictureRect(c.aw, c.ah, c.pw, c.ph);
    EXPECT_EQ(r, c.expected) << c.aw << "x" << c.ah << " " << c.pw << "x" << c.ph << " -> " << r.Left << "," << r.Top
                             << " " << r.Width << "x" << r.Height;
  }
}

TEST(FieldGeometry, PopupViewsSizeAndPlace) {
  EXPECT_EQ(PictureViewSize(2000, 1000, 1024, 768), (TEditSize{512, 258}));
  EXPECT_EQ(PictureViewSize(1000, 2000, 1024, 768), (TEditSize{194, 386}));
  // A small picture still gets a view of 100 x 100. Between the limits the view is the picture
  // plus 2 each way, so 300 x 200 gives 302 x 202.
  EXPECT_EQ(PictureViewSize(50, 40, 1024, 768), (TEditSize{100, 100}));
  EXPECT_EQ(PictureViewSize(300, 200, 1024, 768), (TEditSize{302, 202}));
  EXPECT_EQ(PictureViewSize(0, 0, 1024, 768), (TEditSize{100, 100}));
  // Without a height there is no ratio to keep, and the view takes half the screen, 512 x 384.
  EXPECT_EQ(PictureViewSize(5000, 0, 1024, 768), (TEditSize{512, 384}));
  // The heights stay between 100 and 668, which is 100 less than the 768 of the screen; 20 with 12
  // lies between the limits and gives 280.
  EXPECT_EQ(MemoViewHeight(2, 12, 768), 100);
  EXPECT_EQ(MemoViewHeight(3, 12, 768), 100);
  EXPECT_EQ(MemoViewHeight(500, 12, 768), 668);
  EXPECT_EQ(MemoViewHeight(20, 12, 768), 280);
  EXPECT_EQ(FmtMemoViewHeight(768), 384);
  // At the mouse, 10 up and left.
  EXPECT_EQ(PlacePopupView(100, 100, 430, 200, 1024, 768, 1024, 768), (TEditRect{90, 90, 430, 200}));
  // Near the bottom-right corner: 20 from the right, 30 from the bottom.
  EXPECT_EQ(PlacePopupView(1000, 750, 430, 200, 1024, 768, 1024, 768), (TEditRect{574, 538, 430, 200}));
  // Never past the top-left corner; cut to the desktop.
  EXPECT_EQ(PlacePopupView(5, 5, 2000, 900, 1024, 768, 1024, 768), (TEditRect{0, 0, 1024, 768}));
}

TEST(FieldGeometry, CardAreaScalingAndGrowth) {
  EXPECT_EQ(ScaleLayout(100, 21, 14), 150);
  // 15 * 21 / 14 is 22.5 and must come out as 23, so the scaling rounds and does not truncate.
  EXPECT_EQ(ScaleLayout(15, 21, 14), 23);
  EXPECT_EQ(ScaleLayout(150, 14, 21), 100);
  // A small layout still makes the area 150 x 150.
  EXPECT_EQ(CardAreaGrowth(100, 120, 100, 100, 300, 300, 1024, 768), (TEditSize{50, 50}));
  // The growth is the layout's size less the present area plus 10: 400 - 100 + 10 = 310 and 300 -
  // 100 + 10 = 210.
  EXPECT_EQ(CardAreaGrowth(400, 300, 100, 100, 300, 300, 1024, 768), (TEditSize{310, 210}));
  // The form does not grow past the screen.
  EXPECT_EQ(CardAreaGrowth(2000, 2000, 100, 100, 300, 300, 1024, 768), (TEditSize{724, 468}));
  // A screen size of 0 sets no limit, so the whole 2000 - 100 + 10 = 1910 is granted; with the
  // real screen above only 1024 - 300 = 724 was left.
  EXPECT_EQ(CardAreaGrowth(2000, 2000, 100, 100, 300, 300, 0, 0), (TEditSize{1910, 1910}));
}

TEST(MemoCounters, BytesAndCharacters) {
  // Bytes are counted as in GBK, two for each Chinese character: 2 * 2 + 2 = 6, where the UTF-8
  // string itself has 8.
  const TMemoCounts c = CountMemoText("张三ab");
  EXPECT_EQ(c.Bytes, 6);
  EXPECT_EQ(c.Chars, 4);
  EXPECT_EQ(c.BytesText, "6");
  EXPECT_EQ(c.CharsText, "4");
  // The numbers stay plain; only their texts get the thousands separator.
  const TMemoCounts big = CountMemoText(std::string(12345, 'a'));
  EXPECT_EQ(big.BytesText, "12,345");
  EXPECT_EQ(big.CharsText, "12,345");
  EXPECT_EQ(CountMemoText("").BytesText, "0");
}

// ---- pickers ----

TEST(PickerFilters, FieldTypesAndKinds) {
  // The fields are added by hand and the dataset is not opened, so the filter has to work from the
  // field objects alone.
  TKXClientDataSet ds;
  ds.AddField<TStringField>("S", fk::fkData, 10);
  ds.AddField<TDateField>("D");
  ds.AddField<TDateTimeField>("TS", fk::fkData, ftTimeStamp);
  ds.AddField<TFloatField>("F");
  ds.AddField<TBCDField>("B", fk::fkData, 4, ftFMTBcd);
  ds.AddField<TStringField>("CALC", fk::fkCalculated, 10);
  ds.AddField<TDateField>("LK", fk::fkLookup);
  // Joins the names in the order the filter returns them, with a blank after each, so the order is
  // part of every comparison below.
  auto names = [&](TFldTypeSet types, TFieldKinds kinds) {
    std::string out;
    for (TField* f : FilterFields(ds, types, kinds)) out += f->FieldName() + " ";
    return out;
  };
  // An empty set of types selects nothing; it does not mean all types.
  EXPECT_EQ(names(0, kDefaultFieldKinds), "");
  // A time stamp answers to the date bit and to the time bit, a plain date to the date bit only.
  // The lookup date LK is left out because the default kinds do not include lookups.
  EXPECT_EQ(names(FldTypeBit(ftDate), kDefaultFieldKinds), "D TS ");
  EXPECT_EQ(names(FldTypeBit(ftTime), kDefaultFieldKinds), "TS ");
  // The float bit also brings in the BCD field.
  EXPECT_EQ(names(FldTypeBit(ftFloat), kDefaultFieldKinds), "F B ");
  // Calculated and lookup fields only when their kinds are asked for.
  EXPECT_EQ(names(FldTypeBit(ftString) | FldTypeBit(ftDate), kDefaultFieldKinds), "S D TS ");
  EXPECT_EQ(names(FldTypeBit(ftString) | FldTypeBit(ftDate), FieldKindBit(TFieldKind::fkCalculated) |
                                                                 FieldKindBit(TFieldKind::fkLookup)),
            "CALC LK ");
  // Even a set with all bits on does not contain ftOraBlob, while it does contain ftDataSet.
  EXPECT_FALSE(InFldTypeSet(~TFldTypeSet{0}, ftOraBlob));
  EXPECT_TRUE(InFldTypeSet(~TFldTypeSet{0}, ftDataSet));
}

TEST(PickerFilters, FileMasks) {
  struct Case {
    const char* name;
    const char* mask;
    bool match;
  } cases[] = {
      {"A01", "A*", true},     {"a01", "A*", true},    {"B01", "A*", false},  {"A01", "A??", true},
      {"A01", "A?", false},    {"A01", "[AB]01", true}, {"C01", "[A-B]*", false}, {"C01", "[!A-B]*", true},
      {"A01", "*", true},      {"", "*", true},        {"A01", "[AB", false}, {"L_CODE", "l_*", true},
      {"A01X", "*1", false},   {"A011", "*1", true},   {"人员表", "人*", true},
  };
  // Matching ignores case, '?' stands for exactly one character, and '!' inside brackets negates
  // them. A bracket that is not closed matches nothing here. For "A011" and "*1" the star must not
  // stop at the first 1, since the mask has to reach the end of the name.
  for (const auto& c : cases) EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.name << " " << c.mask;
}

TEST(PickerFilters, DataSetListMasksAndReverseFiltering) {
  const std::vector<TDataSetListEntry> entries = {
      {"A01", "人员", false}, {"A05", "学历", false}, {"B01", "单位", false}, {"Q1", "查询一", true}};
  auto titles = [](const std::vector<TDataSetListItem>& items) {
    std::string out;
    for (const auto& i : items) out += i.Title + " ";
    return out;
  };
  // The expected order is neither that of the entries nor that of Unicode; it agrees with the GBK
  // bytes of the titles, 查 before 单 before 人 before 学. The two flags admit tables and queries
  // separately.
  EXPECT_EQ(titles(FilterDataSetList(entries, true, true, {}, false)), "查询一 单位 人员 学历 ");
  EXPECT_EQ(titles(FilterDataSetList(entries, true, false, {}, false)), "单位 人员 学历 ");
  EXPECT_EQ(titles(FilterDataSetList(entries, false, true, {}, false)), "查询一 ");
  // An empty mask next to a real one is ignored; otherwise it could not be told apart from a wish
  // to see everything.
  EXPECT_EQ(titles(FilterDataSetList(entries, true, true, {"A*", ""}, false)), "人员 学历 ");
  EXPECT_EQ(titles(FilterDataSetList(entries, true, true, {"A*"}, true)), "查询一 单位 ");
  // Without a usable mask the plain filter shows every entry, so its reverse shows none. A list
  // that holds just an empty string behaves the same.
  EXPECT_EQ(titles(FilterDataSetList(entries, true, true, {}, true)), "");
  EXPECT_EQ(titles(FilterDataSetList(entries, true, true, {""}, true)), "");
  // The total comes before the number shown, the lines are parted by CR LF, and the masks are
  // joined by commas. The word for reversed appears only when the filter is reversed.
  EXPECT_EQ(DataSetListHint(4, 2, {"A*", "B*"}, true), "数据表总数：4\r\n当前显示数：2\r\n当前过滤(反向)：A*,B*");
  EXPECT_EQ(DataSetListHint(4, 4, {}, false), "数据表总数：4\r\n当前显示数：4\r\n当前过滤：");
}

}  // namespace
