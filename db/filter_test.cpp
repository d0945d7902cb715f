/*
 * Runs filter texts against four fixed records and compares which of them are accepted, written as
 * a string of four digits. The field list and the record values are matched by position, so a new
 * field needs a value at the same place in the records. One parameterized body takes the accepted
 * texts with their expected selection, and another takes the refused texts with their error kind.
 * The remaining tests cover nesting limits, corrupted texts, the used fields and the clock,
 * loosely typed values, quoting and error positions.
 */
#include "db/filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Four records: two ordinary ones, one with every field null, one with edge values.
const TFilterFieldList& Fields() {
  // A field's number is its position here: Name is 0, Age 1, Birth 3, And 10. Later tests depend
  // on these numbers, so new fields belong at the end. "Full Name" holds a space and "And" is a
  // keyword, so the filter texts can reach both only in brackets.
  static const TFilterFieldList fields({{"Name", ftString},
                                        {"Age", ftInteger},
                                        {"Salary", ftFloat},
                                        {"Birth", ftDate},
                                        {"Stamp", ftDateTime},
                                        {"Active", ftBoolean},
                                        {"Note", ftMemo},
                                        {"Photo", ftGraphic},
                                        {"Full Name", ftString},
                                        {"姓名", ftString},
                                        {"And", ftInteger}});
  return fields;
}

// A record as a plain list of values in the order of Fields(). The lookup uses at(), so a record
// with too few values throws std::out_of_range instead of reading past the end.
struct Rec : TFilterRecord {
  std::vector<Variant> values;
  Variant FieldValue(int field) const override { return values.at(field); }
};

// The order of the records gives the digits of an expected selection: r[0] is the leftmost digit
// and r[3] the rightmost.
std::vector<Rec> Records() {
  auto date = [](int y, int m, int d) { return Variant::FromDateTime(EncodeDate(y, m, d)); };
  auto stamp = [](int y, int m, int d, int h, int mi, int s) {
    return Variant::FromDateTime(EncodeDateTime(y, m, d, h, mi, s, 0));
  };
  // This makes four records with empty value lists. The third is filled by push_back, the others
  // by assignment.
  std::vector<Rec> r(4);
  r[0].values = {Variant("Zhang San"), Variant(30), Variant(1500.5), date(2003, 1, 15), stamp(2003, 1, 15, 10, 20, 30),
                 Variant(true), Variant("O'Brien said"), Variant::FromBytes("x"), Variant("Zhang San"), Variant("张三"),
                 Variant(1)};
  // Note is an empty text here, not null. That is why "Note = ''" selects 0110 while "Note IS
  // NULL" selects only the third record, 0010.
  r[1].values = {Variant("zhao"), Variant(45), Variant(800.0), date(1990, 12, 31), stamp(1990, 12, 31, 23, 59, 59),
                 Variant(false), Variant(""), Variant::Null(), Variant("Zhao"), Variant("赵四"), Variant(2)};
  // The count must equal the number of fields; with fewer nulls, reading the last field of this
  // record would throw.
  for (int i = 0; i < 11; ++i) r[2].values.push_back(Variant::Null());
  // The edge values: a name with blanks on both sides for the trim functions, an age of 0 that
  // compares like a null age, and a stamp without a time part. The last value is Empty rather than
  // Null, and "[And] IS NULL" expects both to count as null.
  r[3].values = {Variant("  Li  "), Variant(0), Variant(-2.5), date(2003, 6, 1), date(2003, 6, 1), Variant(true),
                 Variant("abc"), Variant::FromBytes("y"), Variant("Li"), Variant("阿"), Variant()};
  return r;
}

// Which of the four records the filter accepts, as "1010".
std::string Selection(const TFilterExpr& f) {
  // The records are built anew on each call, so no filter sees a record changed by another. The
  // temporary list lives until the loop ends because the range-for binds it to a reference.
  std::string s;
  for (const auto& rec : Records()) s += f.Matches(rec) ? '1' : '0';
  return s;
}

// One filter text with its options and the expected selection, one digit per record; "1100" means
// that the first two records are accepted and the last two are not.
struct Case {
  const char* text;
  TFilterOptions options;
  const char* expected;
};

class FilterCases : public ::testing::TestWithParam<Case> {};

// A text that fails to compile throws out of the test body, which the test framework reports as a
// failure. The text is added to the message because the generated test names carry only an index.
TEST_P(FilterCases, SelectsRecords) {
  const Case& c = GetParam();
  TFilterExpr f(c.text, Fields(), c.options);
  EXPECT_EQ(Selection(f), c.expected) << c.text;
}

// Comparisons, names, logic and constants.
INSTANTIATE_TEST_SUITE_P(Language, FilterCases, ::testing::Values(
    Case{"", 0, "1111"},
    Case{"   ", 0, "1111"},
    Case{"1=1", 0, "1111"},
    Case{"1 = 2", 0, "0000"},
    Case{"Age = 30", 0, "1000"},
    Case{"age=30", 0, "1000"},
    Case{"AGE <> 30", 0, "0111"},
    Case{"Age > 30", 0, "0100"},
    Case{"Age >= 30", 0, "1100"},
    Case{"Age < 30", 0, "0011"},
    Case{"Age <= 0", 0, "0011"},
    Case{"Age != 45", 0, "1011"},
    Case{"Salary < -1", 0, "0001"},
    Case{"Salary = 1500.5", 0, "1000"},
    Case{"Salary > 1.5e3", 0, "1000"},
    Case{"Salary < 1E20.0", 0, "1111"},
    Case{"Salary > 1.5E-3", 0, "1100"},
    Case{"Note = 'O''Brien said^P'''", 0, "0000"},
    Case{"Age = '30'", 0, "1000"},
    Case{"Name = 'zhao'", 0, "0100"},
    Case{"Name='Zhang San'", 0, "1000"},
    Case{"Name = 'ZHAO'", 0, "0000"},
    Case{"Name = 'ZHAO'", foCaseInsensitive, "0100"},
    Case{"Name = '  Li  '", 0, "0001"},
    Case{"Name = 'Li'", 0, "0000"},
    Case{"Note = 'O''Brien said'", 0, "1000"},
    Case{"[Full Name] = 'Zhao'", 0, "0100"},
    Case{"[Name] = 'zhao'", 0, "0100"},
    Case{"姓名 = '张三'", 0, "1000"},
    Case{"[姓名] = '赵四'", 0, "0100"},
    Case{"[And] = 2", 0, "0100"},
    Case{"Age = 30 and Active = True", 0, "1000"},
    Case{"Age = 30 AND Active", 0, "1000"},
    Case{"Age = 30 Or Age = 45", 0, "1100"},
    Case{"not Active", 0, "0110"},
    Case{"NOT (Age = 30)", 0, "0111"},
    Case{"Active = FALSE", 0, "0110"},
    Case{"Active = 'True'", 0, "1001"},
    Case{"Active = 1", 0, "1001"},
    Case{"Age = 30 or Age = 45 and Name = 'nobody'", 0, "1000"},
    Case{"(Age = 30 or Age = 45) and Name = 'zhao'", 0, "0100"},
    Case{"((Year(Birth) = 2003) and ( not (Name IS NULL)))", 0, "1001"},
    Case{"Age + 15 = 45", 0, "1000"},
    Case{"Age * 2 - 10 = 80", 0, "0100"},
    Case{"Salary / 2 = 400", 0, "0100"},
    Case{"Age / 0 = 0", 0, "1111"},
    Case{"-Age = -45", 0, "0100"},
    Case{"Name + '!' = 'zhao!'", 0, "0100"}));

// Null handling: IS NULL tests real nulls; comparisons read null as '' / 0 / False.
INSTANTIATE_TEST_SUITE_P(Nulls, FilterCases, ::testing::Values(
    Case{"Name IS NULL", 0, "0010"},
    Case{"name is null", 0, "0010"},
    Case{"Name IS NOT NULL", 0, "1101"},
    Case{"Name = NULL", 0, "0010"},
    Case{"Name <> NULL", 0, "1101"},
    Case{"Photo IS NULL", 0, "0110"},
    Case{"Note IS NULL", 0, "0010"},
    Case{"Note = ''", 0, "0110"},
    Case{"Age = 0", 0, "0011"},
    Case{"Age + 1 IS NULL", 0, "0010"},
    Case{"[And] IS NULL", 0, "0011"},
    Case{"Name <> 'zhao'", 0, "1011"}));

// Partial match with a trailing *.
INSTANTIATE_TEST_SUITE_P(Partial, FilterCases, ::testing::Values(
    Case{"Name = 'Zh*'", 0, "1000"},
    Case{"Name = 'zh*'", 0, "0100"},
    Case{"Name = 'ZH*'", foCaseInsensitive, "1100"},
    Case{"Name <> 'Zh*'", 0, "0111"},
    Case{"'Zh*' = Name", 0, "1000"},
    Case{"Name = '*'", 0, "1111"},
    Case{"Name = 'Zh*'", foNoPartialCompare, "0000"},
    Case{"姓名 = '张*'", 0, "1000"},
    Case{"Age = 3", 0, "0000"}));

// Dates: 'yyyy/mm/dd' constants, date-times, functions on dates.
INSTANTIATE_TEST_SUITE_P(Dates, FilterCases, ::testing::Values(
    Case{"Birth = '2003/01/15'", 0, "1000"},
    Case{"Birth = '2003-1-15'", 0, "1000"},
    Case{"Birth > '2000/01/01'", 0, "1001"},
    Case{"Birth < '2000/01/01'", 0, "0110"},
    Case{"'2000/01/01' < Birth", 0, "1001"},
    Case{"Stamp = '2003/01/15 10:20:30'", 0, "1000"},
    Case{"Stamp > '2003/01/15'", 0, "1001"},
    Case{"Stamp < '2003/01/15 10:20'", 0, "0110"},
    Case{"Stamp >= Birth", 0, "1111"},
    Case{"Year(Birth) = 2003", 0, "1001"},
    Case{"Month(Birth) = 12", 0, "0100"},
    Case{"Day(Birth) = 1", 0, "0001"},
    Case{"Hour(Stamp) = 10 and Minute(Stamp) = 20 and Second(Stamp) = 30", 0, "1000"},
    Case{"Hour(Stamp) = 23", 0, "0100"},
    Case{"Year('2003/05/06') = 2003", 0, "1111"},
    Case{"Birth + 1 = '2003/01/16'", 0, "1000"},
    Case{"Birth - Birth = 0", 0, "1111"},
    Case{"Birth < GetDate()", 0, "1111"},
    Case{"Month(Birth) = 0", 0, "0010"}));

// String functions; SubString counts GBK bytes.
INSTANTIATE_TEST_SUITE_P(Functions, FilterCases, ::testing::Values(
    Case{"SubString(Name, 1, 2) = 'Zh'", 0, "1000"},
    Case{"substring(Name, 7) = 'San'", 0, "1000"},
    Case{"SubString(Name, 0, 2) = 'zh'", 0, "0100"},
    Case{"SubString(Name, 50, 2) = ''", 0, "1111"},
    Case{"SubString(Name, 1, 0) = ''", 0, "1111"},
    Case{"SubString(姓名, 3, 2) = '三'", 0, "1000"},
    Case{"SubString(姓名, 1, 2) = '赵'", 0, "0100"},
    Case{"Trim(Name) = 'Li'", 0, "0001"},
    Case{"TrimLeft(Name) = 'Li  '", 0, "0001"},
    Case{"TrimRight(Name) = '  Li'", 0, "0001"},
    Case{"Upper(Name) = 'ZHAO'", 0, "0100"},
    Case{"Lower(Name) = 'zhang san'", 0, "1000"},
    Case{"UPPER(姓名) = '张三'", 0, "1000"},
    Case{"Lower(Upper(Trim(Name))) = 'li'", 0, "0001"}));

// Strings order by their GBK bytes: 阿 (B0A2) < 张 (D5C5) < 赵 (D5D4).
INSTANTIATE_TEST_SUITE_P(GbkOrder, FilterCases, ::testing::Values(
    Case{"姓名 < '张'", 0, "0011"},
    Case{"姓名 > '张三'", 0, "0100"},
    Case{"姓名 >= '阿' and 姓名 IS NOT NULL", 0, "1101"},
    Case{"Name < 'a'", 0, "1011"},
    Case{"Name < 'a'", foCaseInsensitive, "0011"}));

// Texts in the forms the program composes: system-table selections, conditions turned
// from expressions, and locate conditions.
INSTANTIATE_TEST_SUITE_P(ComposedTexts, FilterCases, ::testing::Values(
    Case{"Name='zhao'", 0, "0100"},
    Case{"Name = 'zhao'", 0, "0100"},
    Case{" (1=1) ", 0, "1111"},
    Case{"(1<>1)", 0, "0000"},
    Case{"(Active = TRUE )", 0, "1001"},
    Case{"((Active = FALSE ) or (Age > 40))", 0, "0110"},
    Case{"((Year(Birth) = 2003) and ( not (Name IS NULL)))", 0, "1001"},
    Case{"(Birth = '2003/01/15')", 0, "1000"},
    Case{"(Stamp = '2003/01/15 10:20:30')", 0, "1000"},
    Case{"(Salary = 1500.5)", 0, "1000"},
    Case{"(Salary = 800.0)", 0, "0100"},
    Case{"((Age * 2) > 50)", 0, "1100"},
    Case{"( GetDate()  > Birth)", 0, "1111"},
    Case{"(SubString(Name, 1, 2) = 'Zh')", 0, "1000"},
    Case{"(Trim(Name) = 'Li')", 0, "0001"},
    Case{"(Note = 'O''Brien said')", 0, "1000"},
    Case{"[Note]='O''Brien said'", foNoPartialCompare, "1000"},
    Case{"[Name]='ZHAO'", foCaseInsensitive | foNoPartialCompare, "0100"},
    Case{"[Name]='zh*'", foCaseInsensitive, "1100"},
    Case{"[Name] IS NULL and [Age]=30", foNoPartialCompare, "0000"},
    Case{"[Age]=30 and [Active]=True and [Birth]='2003/01/15'", foNoPartialCompare, "1000"},
    Case{"[Salary]=-2.5", foNoPartialCompare, "0001"}));

// A text that must be refused, with the kind of error it must raise. The kind matters because a
// wrong field name, a wrong type and an unreadable constant are to be told apart.
struct BadCase {
  const char* text;
  EFilterError::Kind kind;
};

class FilterErrors : public ::testing::TestWithParam<BadCase> {};

// Only EFilterError is caught, so another exception type escapes and fails the test. FAIL() leaves
// the test at once when the text compiles.
TEST_P(FilterErrors, RaiseFilterError) {
  const BadCase& c = GetParam();
  try {
    TFilterExpr f(c.text, Fields());
    FAIL() << "accepted: " << c.text;
  } catch (const EFilterError& e) {
    // The kinds are cast to int so that a mismatch prints as two numbers; a scoped enum has no
    // printed form of its own.
    EXPECT_EQ(static_cast<int>(e.ErrorKind()), static_cast<int>(c.kind)) << c.text << ": " << e.what();
    EXPECT_FALSE(std::string(e.what()).empty());
  }
}

// Several entries are near neighbours of accepted texts and mark the border of a rule. "1E20.5" is
// refused although "1E20.0" is accepted, "Name < NULL" is refused although = and <> take NULL, and
// "Age" alone is refused while the Boolean "Active" can stand as a condition.
INSTANTIATE_TEST_SUITE_P(Texts, FilterErrors, ::testing::Values(
    BadCase{"Age =", EFilterError::Kind::Syntax},
    BadCase{"Age = 30 and", EFilterError::Kind::Syntax},
    BadCase{"(Age = 30", EFilterError::Kind::Syntax},
    BadCase{"Age = 30)", EFilterError::Kind::Syntax},
    BadCase{"Name = 'abc", EFilterError::Kind::Syntax},
    BadCase{"[Name = 'abc'", EFilterError::Kind::Syntax},
    BadCase{"[] = 1", EFilterError::Kind::Syntax},
    BadCase{"Age = 30 Age = 31", EFilterError::Kind::Syntax},
    BadCase{"Age == 30", EFilterError::Kind::Syntax},
    BadCase{"Age = 30 # 1", EFilterError::Kind::Syntax},
    BadCase{"Name IS 'x'", EFilterError::Kind::Syntax},
    BadCase{"12abc = 1", EFilterError::Kind::Syntax},
    BadCase{"Salary < 1E20.5", EFilterError::Kind::Syntax},
    BadCase{"SubString(Name) = 'a'", EFilterError::Kind::Syntax},
    BadCase{"Year(Birth, 1) = 2003", EFilterError::Kind::Syntax},
    BadCase{"Year(Birth = 2003", EFilterError::Kind::Syntax},
    BadCase{"Nobody = 1", EFilterError::Kind::UnknownField},
    BadCase{"[No Such] = 1", EFilterError::Kind::UnknownField},
    BadCase{"Ltrim(Name) = 'a'", EFilterError::Kind::UnknownFunction},
    BadCase{"Age", EFilterError::Kind::TypeMismatch},
    BadCase{"Name", EFilterError::Kind::TypeMismatch},
    BadCase{"Name = 5", EFilterError::Kind::TypeMismatch},
    BadCase{"Name = Age", EFilterError::Kind::TypeMismatch},
    BadCase{"Photo = 'x'", EFilterError::Kind::TypeMismatch},
    BadCase{"Age and Active", EFilterError::Kind::TypeMismatch},
    BadCase{"not Name", EFilterError::Kind::TypeMismatch},
    BadCase{"Name * 2 = 1", EFilterError::Kind::TypeMismatch},
    BadCase{"-Name = 'a'", EFilterError::Kind::TypeMismatch},
    BadCase{"Year(Name) = 2003", EFilterError::Kind::TypeMismatch},
    BadCase{"Upper(Age) = 'A'", EFilterError::Kind::TypeMismatch},
    BadCase{"Name < NULL", EFilterError::Kind::TypeMismatch},
    BadCase{"Birth = '2003/13/01'", EFilterError::Kind::BadConstant},
    BadCase{"Birth = 'yesterday'", EFilterError::Kind::BadConstant},
    BadCase{"Age = 'thirty'", EFilterError::Kind::BadConstant},
    BadCase{"Active = 'maybe'", EFilterError::Kind::BadConstant}));

// Parentheses, NOT and signs are the three ways to nest, and each must hit the depth limit of 200
// long before 5000 levels could exhaust the stack.
TEST(FilterLimits, DeepNestingIsRefused) {
  for (const char* open : {"(", "not ", "-"}) {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += open;
    // The ending makes each text well formed apart from its depth: NOT needs a Boolean operand,
    // while a sign or a parenthesis can stand before a comparison on Age.
    text += std::string(open) == "(" ? "Age = 1" : (std::string(open) == "-" ? "Age = 1" : "Active");
    // Closing all 5000 parentheses rules out a syntax error, so that only the depth can be the
    // reason for the refusal.
    if (std::string(open) == "(") text += std::string(5000, ')');
    try {
      TFilterExpr f(text, Fields());
      FAIL() << "accepted " << open;
    } catch (const EFilterError& e) {
      EXPECT_EQ(static_cast<int>(e.ErrorKind()), static_cast<int>(EFilterError::Kind::TooComplex));
    }
  }
  // Long flat chains stay usable; long arithmetic chains are refused, not overflowed.
  std::string ors = "Age = 1";
  // 20000 further alternatives on one level do not count as nesting. No record has age 1 and only
  // the second has age 45, hence "0100".
  for (int i = 0; i < 20000; ++i) ors += " or Age = 45";
  EXPECT_EQ(Selection(TFilterExpr(ors, Fields())), "0100");
  std::string sum = "Age";
  for (int i = 0; i < 20000; ++i) sum += " + 1";
  // This checks only the exception type, not its kind. The sum nests nothing in the text, so the
  // limit that stops it is on the arithmetic chain itself.
  EXPECT_THROW(TFilterExpr(sum + " = 0", Fields()), EFilterError);
  std::string nested = "Age = 30";
  // 100 levels are half of the limit and must still compile and give the same selection as the
  // bare comparison.
  for (int i = 0; i < 100; ++i) nested = "(" + nested + ")";
  EXPECT_EQ(Selection(TFilterExpr(nested, Fields())), "1000");
}

// Covers the promise that bad input shows itself only as EFilterError, both while compiling and
// while testing records.
TEST(FilterLimits, GarbageNeverCrashes) {
  // Every prefix and every single-byte corruption of a valid text either compiles or
  // raises EFilterError.
  const std::string good = "((Year(Birth) = 2003) and not (Name IS NULL)) or [Full Name] = 'Zh*' or SubString(姓名, 1, 2) <> '张'";
  // The last two are a byte that UTF-8 never uses and a zero byte. The text is passed with its
  // length, so the zero byte does not cut it short.
  const char replacements[] = {'(', ')', '\'', '[', ']', ' ', '*', '-', '=', '<', 'x', '\xff', '\0'};
  // A text that still compiles is also run against the records, because a damaged text can be
  // valid and yet read fields in unexpected ways. Any other exception type passes through and
  // fails the test.
  auto tryText = [](const std::string& t) {
    try {
      TFilterExpr f(t, Fields());
      (void)Selection(f);
    } catch (const EFilterError&) {
    }
  };
  // The bound is inclusive, so this runs from the empty text up to the whole one.
  for (std::size_t i = 0; i <= good.size(); ++i) tryText(good.substr(0, i));
  // Each byte is replaced by each of the 13 characters in turn. Replacing one byte of a Chinese
  // character also leaves a broken UTF-8 sequence.
  for (std::size_t i = 0; i < good.size(); ++i)
    for (char r : replacements) {
      std::string t = good;
      t[i] = r;
      tryText(t);
    }
}

TEST(FilterFields, UsedFieldsAndClock) {
  TFilterExpr f("Age = 30 or age = 45 or Year(Birth) = Year(GetDate())", Fields());
  // Age is read twice but listed once, and the order is that of first use: Age is field 1, Birth
  // field 3. GetDate() reads no field.
  EXPECT_EQ(f.UsedFields(), (std::vector<int>{1, 3}));
  // The clock is set after compiling and must still take effect, so GetDate() has to be read when
  // a record is tested. With 1990 the first two records match by age; the third has no birth date
  // and the fourth has 2003, so neither is added.
  f.SetClock([] { return EncodeDate(1990, 6, 1); });
  EXPECT_EQ(Selection(f), "1100");
}

TEST(FilterFields, FieldValuesOfOtherKindsAreRead) {
  // Engines may hand dates as numbers or texts and numbers as texts.
  struct Loose : TFilterRecord {
    Variant FieldValue(int field) const override {
      switch (field) {
        case 1: return Variant("30");
        case 3: return Variant(EncodeDate(2003, 1, 15));
        case 4: return Variant("2003/01/15 10:20:30");
        case 2: return Variant("not a number");
        default: return Variant::Null();
      }
    }
  } rec;
  EXPECT_TRUE(TFilterExpr("Age = 30", Fields()).Matches(rec));
  EXPECT_TRUE(TFilterExpr("Birth = '2003/01/15'", Fields()).Matches(rec));
  EXPECT_TRUE(TFilterExpr("Hour(Stamp) = 10", Fields()).Matches(rec));
  // Salary is a Float field, and its text "not a number" cannot be read as one, so the field
  // counts as null instead of raising an error.
  EXPECT_TRUE(TFilterExpr("Salary IS NULL", Fields()).Matches(rec));
}

TEST(FilterQuoting, QuotedTextReadsBack) {
  // The values include the empty text, apostrophes alone and a trailing star. The two apostrophes
  // of "''" are each doubled and then enclosed, which gives six in a row.
  for (std::string value : {"", "plain", "O'Brien", "''", "张'三", "a*"}) {
    TFilterFieldList fields({{"S", ftString}});
    struct One : TFilterRecord {
      std::string v;
      Variant FieldValue(int) const override { return Variant(v); }
    } rec;
    rec.v = value;
    // Without partial matching the star in "a*" is an ordinary character. With it the literal
    // would be a prefix test that accepts anything beginning with "a", and the test would no
    // longer show that the exact text came back.
    TFilterExpr f("S = " + FilterQuote(value), fields, foNoPartialCompare);
    EXPECT_TRUE(f.Matches(rec)) << value;
  }
  EXPECT_EQ(FilterQuote("O'Brien"), "'O''Brien'");
}

TEST(FilterErrors, PositionPointsAtTheFault) {
  try {
    TFilterExpr f("Age = 30 and Nobody = 1", Fields());
    FAIL();
  } catch (const EFilterError& e) {
    // The offset is that of the unknown name: "Age = 30 " takes 9 bytes and "and " 4 more, so
    // "Nobody" begins at byte 13.
    EXPECT_EQ(e.Position(), 13);
    EXPECT_NE(std::string(e.what()).find("Nobody"), std::string::npos);
  }
}

}  // namespace
