/*
 * Exercises the filter expression language from the scanner through the parser to the values that
 * parsed trees return. The main path lays out a table, fills a record from typed texts, parses an
 * expression against a source with that layout, points the source at the record and reads the
 * root, so that a value or an error message becomes one string to compare. A tree reads fields
 * through its source when it is evaluated, so parsing comes first and the record has to live until
 * the read is done. Other tests drive the nodes, the LIKE matcher and the scanner directly, probe
 * the parser's stack limit, and run filters over a table created on disk.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/textcodec.h"
#include "paradox/pdxexpr.h"
#include "paradox/pdxexprparse.h"
#include "paradox/pdxtable.h"
#include "paradox/pdxtestutil.h"

namespace {

// The fields of a table named PEOPLE, laid out one after another as a table stores them.
TPDXFieldList PeopleFields() {
  // Plain literals for one field. Size is what the declaration of a field carries and is not
  // always the number of bytes stored; the stored Length is worked out in the loop below.
  struct F {
    const char* Name;
    int Kind, Size, Decimals;
  };
  // The upper-case names matter to the tests: MakeRecord finds a field by its exact name, while
  // expressions may write it in another case. The last field has a Chinese name, so name lookup is
  // also tried on double-byte text. A field added at the end leaves the offsets of the others
  // alone; one added in the middle moves those after it.
  const F fields[] = {{"NAME", pk::Alpha, 20, 0},   {"QTY", pk::Long, 0, 0},       {"SHORTV", pk::Short, 0, 0},
                      {"PRICE", pk::Number, 0, 0},  {"AMOUNT", pk::BCD, 17, 2},    {"CUR", pk::Currency, 0, 0},
                      {"FLAG", pk::Logical, 0, 0},  {"BIRTH", pk::Date, 0, 0},     {"TM", pk::Time, 0, 0},
                      {"STAMP", pk::Timestamp, 0, 0}, {"MEMO", pk::Memo, 10, 0},   {"TEXT", pk::Alpha, 10, 0},
                      {"A", pk::Alpha, 10, 0},      {"B", pk::Alpha, 10, 0},       {"名字", pk::Alpha, 10, 0}};
  TPDXFieldList list;
  std::uint16_t offset = 0;
  for (const F& f : fields) {
    TPDXFieldDesc d;
    // Field numbers start at 1: the size is taken before the push, so NAME gets 1 and QTY gets 2.
    d.FieldNo = static_cast<std::uint16_t>(list.size() + 1);
    // The literal is UTF-8 but the descriptor keeps its name in GBK, which is why MakeRecord
    // encodes a name before comparing it with NameText.
    d.SetName(gbk::Encode(f.Name));
    d.Kind = static_cast<std::uint8_t>(f.Kind);
    d.Size = static_cast<std::uint16_t>(f.Size);
    d.Decimals = static_cast<std::uint8_t>(f.Decimals);
    const int fixed = FixedStorageLength(f.Kind);
    // Alpha fields take Size bytes and memos Size plus 10, so MEMO with size 10 takes 20 bytes.
    // The other kinds take the fixed length of their kind, and their Size has no say in it: the 17
    // of AMOUNT does not enter its Length.
    d.Length = static_cast<std::uint16_t>(f.Kind == pk::Alpha ? f.Size : f.Kind == pk::Memo ? f.Size + 10 : fixed);
    // A field starts where the one before it ended: NAME covers bytes 0 to 19, so QTY starts at
    // 20. MakeRecord relies on these ranges not overlapping.
    d.Offset = offset;
    offset = static_cast<std::uint16_t>(offset + d.Length);
    list.push_back(d);
  }
  return list;
}

using Values = std::vector<std::pair<const char*, const char*>>;  // field name, text typed into it

// Builds a raw record by converting each typed text to the stored form of its field and copying it
// to the field's offset. Fields not named in values keep their zero bytes, which is how the cases
// get blank fields. If a name is listed twice, the later text is written over the earlier one.
std::vector<std::uint8_t> MakeRecord(const TPDXFieldList& fields, const Values& values) {
  std::size_t size = 0;
  // The record ends at the furthest end of a field, so the size holds whatever order the fields
  // come in. An empty list gives a record of no bytes.
  for (const TPDXFieldDesc& f : fields) size = std::max<std::size_t>(size, f.Offset + f.Length);
  std::vector<std::uint8_t> record(size, 0);
  for (const auto& [name, text] : values) {
    bool found = false;
    for (const TPDXFieldDesc& f : fields) {
      // The comparison is exact, on GBK bytes: "NAME" finds its field and "Name" would not.
      if (f.NameText() != gbk::Encode(name)) continue;
      const std::string stored = TextToPDXValue(f.Kind, f.Length, f.Decimals, text);
      std::copy(stored.begin(), stored.end(), record.begin() + f.Offset);
      found = true;
    }
    // A misspelt name would otherwise leave the field blank, and a case expecting FALSE could pass
    // for the wrong reason. The check does not stop the test, so the case still runs and the name
    // is printed.
    EXPECT_TRUE(found) << name;
  }
  return record;
}

// The root read as asked: B, S, I, F or D; '?' reads it by its own type. Texts come back
// in UTF-8; a failure gives "!" and its message.
std::string Read(const IValue& v, char how) {
  // Forcing a type lets a case test a conversion, not just the value: Birth read with 'I' gives
  // the day number 36925, and with 'S' the text 2001/02/03. Exceptions are not handled here; they
  // pass through to Evaluate, which turns them into text.
  if (how == '?') {
    switch (v.ExprType()) {
      case ttBoolean: how = 'B'; break;
      case ttInteger: how = 'I'; break;
      case ttFloat: how = 'F'; break;
      case ttDateTime: how = 'D'; break;
      // A type outside the four above is read as a string, the one read left.
      default: how = 'S'; break;
    }
  }
  switch (how) {
    // The upper-case words are made here from a bool. They differ from what a logical field gives
    // when read as a string, so Flag read with 'S' expects "True" while a boolean read expects
    // "TRUE".
    case 'B': return v.AsBoolean() ? "TRUE" : "FALSE";
    case 'I': return IntToStr(v.AsInteger());
    case 'F': return FloatToStr(v.AsFloat());
    case 'D': return DateTimeToStr(v.AsDateTime());
    // Strings inside the expressions are GBK; decoding lets Expected be written in UTF-8 like the
    // rest of the source.
    default: return gbk::Decode(v.AsString());
  }
}

// One line of the table: what to parse, the record to read it on, and how to read the result.
struct Case {
  const char* Text;
  // Fields left out are blank, so an empty list gives a record with no values at all.
  Values Record;
  // Option bits for Parse, from pdxfo. With 0, comparisons mind the case and a final * in a string
  // literal asks for a prefix match.
  std::uint8_t Options;
  // One of the letters Read understands; '?' follows the type of the expression, the others force
  // a read as that type.
  char How;
  // The text Evaluate should return. A leading "!" marks a message, and whether the parse or the
  // later read raised it is not told apart.
  const char* Expected;
};

// Runs one case from start to end with a source and parser of its own, so nothing carries over
// between cases. The text goes to Parse as written in the table, unlike in Tokens, where it is
// encoded to GBK before it reaches the scanner.
std::string Evaluate(const Case& c) {
  auto source = std::make_shared<TPDXRecordSource>("PEOPLE", PeopleFields());
  // The source is later given only a pointer to these bytes, so the vector is declared outside the
  // try block and stays alive until Read has finished.
  const std::vector<std::uint8_t> record = MakeRecord(source->Fields(), c.Record);
  try {
    TPDXParser parser(source);
    parser.Parse(c.Text, c.Options);
    if (!parser.Expression()) return "(none)";
    // Set only after the parse: building the tree needs the field list but no values. Read would
    // have no record to look at without this line.
    source->Record = record.data();
    return Read(*parser.Expression(), c.How);
  } catch (const Exception& e) {
    return std::string("!") + e.what();
  }
}

// Short names keep the lines of the table readable.
constexpr std::uint8_t NoCase = pdxfo::CaseInsensitive, NoPartial = pdxfo::NoPartialCompare;

// Columns in the messages count bytes from 0 and give the token at which the parser stopped: in
// "Foo = 1" the = stands at 4, after three letters and a space, and in "[乚] = 1" it stands at 5,
// since the character takes two bytes. At the end of the text the column is one past its length,
// so the 4 bytes of "a = " report 5. Shifts and TRUNC work on 32 bits: 1 SHL 33 shifts by 1 and
// gives 2, -8 SHR 1 fills with a zero bit and gives 2147483644, and TRUNC(4294967297.5) keeps the
// low part, 1.
const Case kCases[] = {
    // Names: fields without regard to case, in brackets, in Chinese; functions by their upper-cased name.
    {"Name = 'Smith'", {{"NAME", "Smith"}}, 0, '?', "TRUE"},
    {"name = 'Smith'", {{"NAME", "Smith"}}, 0, '?', "TRUE"},
    {"[Name] = 'Smith'", {{"NAME", "Smith"}}, 0, '?', "TRUE"},
    {"[名字] = '张三'", {{"名字", "张三"}}, 0, '?', "TRUE"},
    {"名字 = '张三'", {{"名字", "张三"}}, 0, '?', "TRUE"},
    {"UPPER(Name) = 'SMITH'", {{"NAME", "Smith"}}, 0, '?', "TRUE"},
    {"upper(Name)", {{"NAME", "Smith"}}, 0, '?', "SMITH"},
    {"PI", {}, 0, '?', "3.14159265358979"},
    {"PI()", {}, 0, '?', "3.14159265358979"},
    {"Foo = 1", {}, 0, '?', "!Message Unknown identifier FOO Line: 1 Col: 4 Text: ="},
    {"[Year] = 1", {}, 0, '?', "!Incorrect argument(s) to Function Year"},
    {"YEAR", {}, 0, '?', "!Incorrect argument(s) to Function Year"},
    {"UPPER()", {}, 0, '?', "!Incorrect argument(s) to Function Upper"},
    {"POWER(2)", {}, 0, '?', "!Incorrect argument(s) to Function Power"},
    // A double-byte character is one piece of a name, whatever its second byte.
    {"[乚] = 1", {}, 0, '?', "!Message Unknown identifier 乚 Line: 1 Col: 5 Text: ="},
    {"名丂 = 1", {}, 0, '?', "!Message Unknown identifier 名丂 Line: 1 Col: 5 Text: ="},
    // Syntax.
    {"a = ", {}, 0, '?', "!Message Syntax Error Line: 1 Col: 5 Text: "},
    {"a = b)", {}, 0, '?', "!Message Syntax Error Line: 1 Col: 5 Text: )"},
    {"Qty = #", {}, 0, '?', "!Message Syntax Error Line: 1 Col: 6 Text: #"},
    {"Qty = 1\nAND Name = ", {}, 0, '?', "!Message Syntax Error Line: 2 Col: 12 Text: "},
    {"Qty BETWEEN -1 AND 2", {}, 0, '?', "!Message Syntax Error Line: 1 Col: 12 Text: -"},
    {"Qty NOT 1", {}, 0, '?', "!Message Syntax Error Line: 1 Col: 8 Text: 1"},
    {"CASE END", {}, 0, '?', "!Message Syntax Error Line: 1 Col: 5 Text: END"},
    {"2147483648", {}, 0, '?', "!'2147483648' is not a valid integer value"},
    {"1E", {}, 0, '?', "!'1E' is not a valid floating point value"},
    {"Qty /* count */ = 2", {{"QTY", "2"}}, 0, '?', "TRUE"},
    {"Qty = 2\r\nAND\r\n\r\nName = 'x'", {{"QTY", "2"}, {"NAME", "x"}}, 0, '?', "TRUE"},
    {"'it''s'", {}, 0, '?', "it's"},
    {"\"say \"\"hi\"\"\"", {}, 0, '?', "say \"hi\""},
    {"Name = 'it''s'", {{"NAME", "it's"}}, 0, '?', "TRUE"},
    {"'it'''", {}, 0, '?', "it'"},
    // Precedence: NOT and AND lowest, then comparisons and predicates, then + - * / as one
    // level, then ^ to the right.
    {"NOT FALSE AND FALSE", {}, 0, '?', "FALSE"},
    {"NOT 1 = 2", {}, 0, '?', "TRUE"},
    {"1 + 2 * 3", {}, 0, '?', "9"},
    {"2 ^ 3 ^ 2", {}, 0, '?', "512"},
    {"-2 ^ 2", {}, 0, '?', "-4"},
    {"-Qty * 2", {{"QTY", "3"}}, 0, '?', "-6"},
    {"1 = 2 BETWEEN FALSE AND FALSE", {}, 0, '?', "TRUE"},
    {"Qty > 0 AND Name NOT LIKE 'A%'", {{"QTY", "1"}}, 0, '?', "!Operator opAnd incompatible with String"},
    {"Qty > 0 AND NOT (Name LIKE 'A%')", {{"QTY", "1"}, {"NAME", "Bob"}}, 0, '?', "TRUE"},
    {"Qty > 0 AND Name LIKE 'A%'", {{"QTY", "1"}, {"NAME", "Al"}}, 0, '?', "TRUE"},
    // Types and operators.
    {"Qty + 1.5", {{"QTY", "1"}}, 0, '?', "2.5"},
    {"Qty DIV 2", {{"QTY", "5"}}, 0, '?', "2"},
    {"Qty / 2", {{"QTY", "5"}}, 0, '?', "2.5"},
    {"Name + 'x'", {{"NAME", "Smith"}}, 0, '?', "Smithx"},
    {"Name * 2 = 1", {}, 0, '?', "!Operator opMult incompatible with String"},
    {"-'a'", {}, 0, 'S', "!Operator opMinus incompatible with String"},
    {"7 MOD -2", {}, 0, '?', "1"},
    {"-7 DIV 2", {}, 0, '?', "-3"},
    {"-8 SHR 1", {}, 0, '?', "2147483644"},
    {"1 SHL 33", {}, 0, '?', "2"},
    {"NOT 0", {}, 0, '?', "-1"},
    {"6 AND 3", {}, 0, '?', "2"},
    {"6 XOR 3", {}, 0, '?', "5"},
    {"2147483647 + 1", {}, 0, '?', "-2147483648"},
    {"TRUE < FALSE", {}, 0, '?', "!cannot apply opLT to boolean operands"},
    {"TRUE = TRUE", {}, 0, '?', "TRUE"},
    {"CAST(TRUE AS STRING)", {}, 0, '?', "TRUE"},
    {"CAST(Qty AS STRING)", {{"QTY", "2"}}, 0, '?', "2"},
    {"STRING(Qty)", {{"QTY", "2"}}, 0, '?', "2"},
    {"STRING(Qty, 1)", {}, 0, '?', "!Invalid parameters to TypeCast"},
    {"CAST('12' AS INTEGER)", {}, 0, '?', "12"},
    {"CAST('1x' AS INTEGER)", {}, 0, '?', "!Cannot convert 1x to Integer"},
    {"CAST('2.5' AS FLOAT)", {}, 0, '?', "2.5"},
    {"CAST('2,5' AS FLOAT)", {}, 0, '?', "!Cannot convert 2,5 to Float"},
    {"CAST('yes' AS BOOLEAN)", {}, 0, '?', "!Cannot convert YES to Boolean"},
    {"CAST('true' AS BOOLEAN)", {}, 0, '?', "TRUE"},
    {"CAST(2.7 AS INTEGER)", {}, 0, '?', "2"},
    {"BOOLEAN(0.5)", {}, 0, '?', "TRUE"},
    {"'abc' + 1", {}, 0, '?', "abc1"},
    {"'abc' = 1", {}, 0, '?', "FALSE"},
    // Arithmetic faults are errors, never a crash or a made-up value.
    {"1 DIV 0", {}, 0, '?', "!Division by zero"},
    {"1 MOD 0", {}, 0, '?', "!Division by zero"},
    {"-2147483647 - 1 DIV -1", {}, 0, '?', "!Integer overflow"},
    {"1 / 0", {}, 0, '?', "!Floating point division by zero"},
    {"0 / 0", {}, 0, '?', "!Invalid floating point operation"},
    {"0 ^ 2", {}, 0, '?', "!Floating point division by zero"},
    {"(0 - 1) ^ 0.5", {}, 0, '?', "!Invalid floating point operation"},
    {"2 ^ 10", {}, 0, '?', "1024"},
    {"LN(0)", {}, 0, '?', "!Floating point division by zero"},
    {"SQRT(-1)", {}, 0, '?', "!Invalid floating point operation"},
    {"EXP(1000)", {}, 0, '?', "!Floating point overflow"},
    {"1E308 * 10", {}, 0, '?', "!Floating point overflow"},
    {"TRUNC(1E300)", {}, 0, '?', "!Invalid floating point operation"},
    {"TRUNC(4294967297.5)", {}, 0, '?', "1"},
    // Blank fields: null for comparisons, empty or zero elsewhere.
    {"Name = 'abc'", {}, 0, '?', "FALSE"},
    {"Name <> 'abc'", {}, 0, '?', "FALSE"},
    {"Qty = 0", {}, 0, '?', "FALSE"},
    {"Qty", {}, 0, 'I', "0"},
    {"Qty IN (0)", {}, 0, '?', "TRUE"},
    {"Qty BETWEEN 0 AND 0", {}, 0, '?', "TRUE"},
    {"Name LIKE '%'", {}, 0, '?', "TRUE"},
    // String comparisons: a final * makes a prefix unless partial compare is off; case by option.
    {"Name >= 'M*'", {{"NAME", "M"}}, 0, '?', "TRUE"},
    {"Name >= 'M*'", {{"NAME", "M"}}, NoPartial, '?', "FALSE"},
    {"Name >= 'M*'", {{"NAME", "Ab"}}, 0, '?', "FALSE"},
    {"Name = 'Sm*'", {{"NAME", "Smith"}}, 0, '?', "TRUE"},
    {"'Sm*' = Name", {{"NAME", "Smith"}}, 0, '?', "TRUE"},
    {"Name = 'Sm*'", {{"NAME", "Smith"}}, NoPartial, '?', "FALSE"},
    {"Name = 'sm*'", {{"NAME", "Smith"}}, NoCase, '?', "TRUE"},
    {"Name = 'smith'", {{"NAME", "SMITH"}}, NoCase, '?', "TRUE"},
    {"Name = 'smith'", {{"NAME", "SMITH"}}, 0, '?', "FALSE"},
    {"Name = '中*'", {{"NAME", "中文"}}, 0, '?', "TRUE"},
    // Case folding leaves double-byte characters alone: 乤 and 乁 differ in an ASCII-letter second byte.
    {"Name = '乁'", {{"NAME", "乤"}}, NoCase, '?', "FALSE"},
    {"UPPER('乤a')", {}, 0, '?', "乤A"},
    {"LOWER('ABC乁')", {}, 0, '?', "abc乁"},
    // LIKE.
    {"Name LIKE 'Sm%'", {{"NAME", "Smith"}}, 0, '?', "TRUE"},
    {"Name LIKE 'Sm%'", {{"NAME", "Sm"}}, 0, '?', "TRUE"},
    {"Name LIKE '%ith'", {{"NAME", "Smith"}}, 0, '?', "TRUE"},
    {"Name LIKE 'S_ith'", {{"NAME", "Smith"}}, 0, '?', "TRUE"},
    {"Name LIKE 'S%h%'", {{"NAME", "Smith"}}, 0, '?', "TRUE"},
    {"Name LIKE ''", {{"NAME", "Smith"}}, 0, '?', "FALSE"},
    {"Name LIKE ''", {}, 0, '?', "FALSE"},
    {"Name LIKE 'a%b%b'", {{"NAME", "abab"}}, 0, '?', "TRUE"},
    {"Name LIKE 'a%b%b'", {{"NAME", "abb"}}, 0, '?', "TRUE"},
    {"Name LIKE 'a%b%b'", {{"NAME", "ab"}}, 0, '?', "FALSE"},
    {"Name LIKE 'sm%'", {{"NAME", "SMITH"}}, NoCase, '?', "TRUE"},
    {"Name LIKE 'sm%'", {{"NAME", "SMITH"}}, 0, '?', "FALSE"},
    {"Name NOT LIKE 'sm%'", {{"NAME", "SMITH"}}, 0, '?', "TRUE"},
    {"Name LIKE '10!%%' ESCAPE '!'", {{"NAME", "10%abc"}}, 0, '?', "TRUE"},
    {"Name LIKE '10!%%' ESCAPE '!'", {{"NAME", "10abc"}}, 0, '?', "FALSE"},
    {"Name LIKE 'a!_c' ESCAPE '!'", {{"NAME", "a_c"}}, 0, '?', "TRUE"},
    {"Name LIKE 'a!_c' ESCAPE '!'", {{"NAME", "abc"}}, 0, '?', "FALSE"},
    {"Name LIKE 'ab*'", {{"NAME", "ab"}}, 0, '?', "TRUE"},
    {"Name LIKE 'ab*'", {{"NAME", "abc"}}, 0, '?', "FALSE"},
    {"Name LIKE 'ab*'", {{"NAME", "ab*"}}, NoPartial, '?', "TRUE"},
    {"Qty LIKE 'a'", {}, 0, '?', "!Incorrect argument(s) to Predicate LIKE"},
    {"[LIKE](Name, 'S%')", {{"NAME", "Smith"}}, 0, '?', "TRUE"},
    {"NOTLIKE(Name, 'S%')", {{"NAME", "Smith"}}, 0, '?', "FALSE"},
    // LIKE works on whole characters: "_" takes a whole Chinese character and a second byte
    // that looks like a wildcard or an ASCII letter stays part of its character.
    {"Name LIKE '_文'", {{"NAME", "中文"}}, 0, '?', "TRUE"},
    {"Name LIKE '__文'", {{"NAME", "中文"}}, 0, '?', "FALSE"},
    {"Name LIKE '%形%'", {{"NAME", "中文"}}, 0, '?', "FALSE"},
    {"Name LIKE '乢'", {{"NAME", "丄"}}, 0, '?', "FALSE"},
    {"Name LIKE '乁'", {{"NAME", "乤"}}, NoCase, '?', "FALSE"},
    // Strings.
    {"RIGHT('abcdef', 2)", {}, 0, '?', "ef"},
    {"RIGHT('ab', 5)", {}, 0, '?', "ab"},
    {"RIGHT('ab', 0)", {}, 0, '?', ""},
    {"LEFT('abcdef', 2)", {}, 0, '?', "ab"},
    {"COPY('abcdef', 2, 3)", {}, 0, '?', "bcd"},
    {"SUBSTRING('abcdef', 0, 2)", {}, 0, '?', "ab"},
    {"COPY('abc', 5, 2)", {}, 0, '?', ""},
    {"POS('c', 'abcd')", {}, 0, '?', "3"},
    {"CHARINDEX('x', 'abcd')", {}, 0, '?', "0"},
    {"LENGTH('中文')", {}, 0, '?', "4"},
    {"LEFT('中文', 1)", {}, 0, '?', ""},
    {"LEFT('中文', 2)", {}, 0, '?', "中"},
    {"RIGHT('中文', 3)", {}, 0, '?', "文"},
    {"COPY('a中文', 2, 2)", {}, 0, '?', "中"},
    {"POS('文', '中文')", {}, 0, '?', "3"},
    {"POS('形', '中文')", {}, 0, '?', "0"},
    {"TRIM('  x  ') + '|'", {}, 0, '?', "x|"},
    {"LTRIM('  x  ') + '|'", {}, 0, '?', "x  |"},
    {"RTRIM('  x  ') + '|'", {}, 0, '?', "  x|"},
    {"ASCII('A')", {}, 0, '?', "65"},
    {"ASCII('')", {}, 0, '?', "0"},
    // Numbers.
    {"ROUND(2.5)", {}, 0, '?', "2"},
    {"ROUND(3.5)", {}, 0, '?', "4"},
    {"ROUND(-2.5)", {}, 0, '?', "-2"},
    {"TRUNC(-2.7)", {}, 0, '?', "-2"},
    {"FRAC(-2.5)", {}, 0, '?', "-0.5"},
    {"INT(-2.5)", {}, 0, '?', "-2"},
    {"ABS(-3)", {}, 0, 'I', "3"},
    {"SQR(3)", {}, 0, '?', "9"},
    {"POWER(2, 10)", {}, 0, '?', "1024"},
    {"MINOF(3, 5)", {}, 0, '?', "3"},
    {"MAXOF(3, 5)", {}, 0, '?', "5"},
    {"MAXOF('a', 'b')", {}, 0, '?', "b"},
    {"MINOF(TRUE, FALSE)", {}, 0, '?', "FALSE"},
    // Formats: the runtime's checked Format; a pattern from the data is checked like any other.
    {"FORMAT('%d-%s', 5, 'x')", {}, 0, '?', "5-x"},
    {"FORMAT('%d %d', 1)", {}, 0, '?', "1 0"},
    {"FORMAT('%.1f', 2.26)", {}, 0, '?', "2.3"},
    {"FORMAT('%d', TRUE)", {}, 0, '?', "!Format '%d' invalid or incompatible with argument"},
    {"FORMAT('%s', TRUE)", {}, 0, '?', "!Format '%s' invalid or incompatible with argument"},
    {"FORMAT('%d %s', 1, 'a', TRUE)", {}, 0, '?', "1 a"},
    {"FORMAT(Name)", {{"NAME", "100%"}}, 0, '?', "!Format '100%' invalid or incompatible with argument"},
    {"FORMAT(Name, 1)", {{"NAME", "%s"}}, 0, '?', "!Format '%s' invalid or incompatible with argument"},
    {"FORMATFLOAT('0.00', 2.5)", {}, 0, '?', "2.50"},
    {"FORMATDATETIME('yyyy-mm-dd', Birth)", {{"BIRTH", "2001/2/3"}}, 0, '?', "2001-02-03"},
    // Date and time parts.
    {"YEAR(Birth)", {{"BIRTH", "2001/2/3"}}, 0, '?', "2001"},
    {"MONTH(Birth)", {{"BIRTH", "2001/2/3"}}, 0, '?', "2"},
    {"DAY(Birth)", {{"BIRTH", "2001/2/3"}}, 0, '?', "3"},
    {"HOUR(Tm)", {{"TM", "10:20:30.456"}}, 0, '?', "10"},
    {"MIN(Tm)", {{"TM", "10:20:30.456"}}, 0, '?', "20"},
    {"SEC(Tm)", {{"TM", "10:20:30.456"}}, 0, '?', "30"},
    {"MSEC(Tm)", {{"TM", "10:20:30.456"}}, 0, '?', "456"},
    // BETWEEN, IN, IF, DECODE, CASE.
    {"Qty BETWEEN 1 AND 10", {{"QTY", "1"}}, 0, '?', "TRUE"},
    {"Qty BETWEEN 1 AND 10", {{"QTY", "10"}}, 0, '?', "TRUE"},
    {"Qty NOT BETWEEN 1 AND 10", {{"QTY", "11"}}, 0, '?', "TRUE"},
    {"Name BETWEEN 'A' AND 'M'", {{"NAME", "Mary"}}, NoCase, '?', "FALSE"},
    {"Name BETWEEN 'A' AND 'm'", {{"NAME", "Mary"}}, NoCase, '?', "TRUE"},
    {"Birth BETWEEN 1 AND 2", {{"BIRTH", "2001/2/3"}}, 0, '?', "FALSE"},
    {"Birth NOT BETWEEN 1 AND 2", {{"BIRTH", "2001/2/3"}}, 0, '?', "TRUE"},
    {"Qty IN (1, 2, 3)", {{"QTY", "2"}}, 0, '?', "TRUE"},
    {"Qty NOT IN (1, 2, 3)", {{"QTY", "2"}}, 0, '?', "FALSE"},
    {"Name IN ('a', 'b')", {{"NAME", "A"}}, NoCase, '?', "FALSE"},
    {"Qty IN ()", {}, 0, '?', "!Incorrect argument(s) to Predicate IN"},
    {"Qty IN", {}, 0, '?', "!Incorrect argument(s) to Predicate IN"},
    {"IF(Qty > 0, 'yes', 'no')", {{"QTY", "1"}}, 0, '?', "yes"},
    {"IF(Qty > 0, 'yes', 'no')", {{"QTY", "0"}}, 0, '?', "no"},
    {"IF(Qty > 0)", {}, 0, '?', "!IF must have 3 parameters"},
    {"IF(Qty, 'yes', 'no')", {}, 0, '?', "!Parameter(1) Invalid type"},
    {"IF(Qty > 0, 1, 'no')", {}, 0, '?', "!IF options must be the same type"},
    {"IF(TRUE, Birth, Birth)", {{"BIRTH", "2001/2/3"}}, 0, 'D', "!Cannot read DateTime as DateTime"},
    {"DECODE(Qty, 1, 'one', 2, 'two', 'many')", {{"QTY", "2"}}, 0, '?', "two"},
    {"DECODE(Qty, 1, 'one', 2, 'two', 'many')", {{"QTY", "5"}}, 0, '?', "many"},
    {"DECODE(Qty, 1, 'one')", {}, 0, '?', "!Incorrect argument(s) to Function Decode"},
    {"CASE WHEN Qty > 10 THEN 'big' WHEN Qty > 5 THEN 'mid' END", {{"QTY", "3"}}, 0, '?', ""},
    {"CASE WHEN Qty > 10 THEN 'big' WHEN Qty > 5 THEN 'mid' END", {{"QTY", "7"}}, 0, '?', "mid"},
    {"CASE WHEN Qty > 10 THEN 'big' WHEN Qty > 5 THEN 'mid' ELSE 'small' END", {{"QTY", "3"}}, 0, '?', "small"},
    {"CASE WHEN Qty > 10 THEN 1 ELSE 'x' END", {}, 0, '?', "!Incorrect argument(s) to Predicate CASE"},
    {"CASE WHEN Qty > 10 THEN 'a' ELSE 7 END", {{"QTY", "3"}}, 0, '?', "7"},
    // Each CASE keeps its own branches, however they nest.
    {"CASE WHEN Qty > 0 THEN CASE WHEN Qty > 5 THEN 'big' ELSE 'small' END ELSE 'none' END", {{"QTY", "3"}}, 0,
     '?', "small"},
    {"CASE WHEN Qty > 1 THEN 'a' WHEN Qty > 0 THEN CASE WHEN Qty = 1 THEN 'one' END END", {{"QTY", "1"}}, 0, '?',
     "one"},
    {"CASE WHEN Qty > 1 THEN 'a' ELSE 'b' END + CASE WHEN Qty > 5 THEN 'c' END", {{"QTY", "3"}}, 0, '?', "a"},
    // A call keeps its own arguments when a predicate opens its list.
    {"10 + MINOF(Qty IN (2), 5)", {{"QTY", "2"}}, 0, '?', "11"},
    {"1 + LENGTH(IF(Qty BETWEEN 1 AND 3, 'ab', 'c'))", {{"QTY", "2"}}, 0, '?', "3"},
    // Field reads.
    {"Flag", {{"FLAG", "T"}}, 0, 'S', "True"},
    {"CAST(Flag AS STRING)", {{"FLAG", "F"}}, 0, '?', "False"},
    {"Flag", {{"FLAG", "F"}}, 0, 'B', "FALSE"},
    {"Text", {{"TEXT", "on"}}, 0, 'B', "TRUE"},
    {"Text", {{"TEXT", "off"}}, 0, 'B', "FALSE"},
    {"Text", {{"TEXT", "Yes"}}, 0, 'B', "TRUE"},
    {"Text", {{"TEXT", "0"}}, 0, 'B', "FALSE"},
    {"Text", {{"TEXT", "maybe"}}, 0, 'B', "!Cannot read Field TEXT Dataset PEOPLE as Boolean"},
    {"Text", {}, 0, 'B', "!Cannot read Field TEXT Dataset PEOPLE as Boolean"},
    {"Text", {{"TEXT", "12"}}, 0, 'I', "12"},
    {"Text", {{"TEXT", "x"}}, 0, 'I', "!Cannot read Field TEXT Dataset PEOPLE as Integer"},
    {"Text", {{"TEXT", "1.5"}}, 0, 'F', "1.5"},
    {"Text", {{"TEXT", "x"}}, 0, 'F', "!Cannot read Field TEXT Dataset PEOPLE as Float"},
    {"ShortV", {{"SHORTV", "-5"}}, 0, 'I', "-5"},
    {"ShortV", {{"SHORTV", "-5"}}, 0, 'F', "-5"},
    {"ShortV", {{"SHORTV", "-5"}}, 0, 'B', "FALSE"},
    {"Price * 2", {{"PRICE", "1.25"}}, 0, '?', "2.5"},
    {"Amount", {{"AMOUNT", "12.5"}}, 0, 'F', "12.5"},
    {"Amount", {{"AMOUNT", "-12.5"}}, 0, 'I', "-12"},
    {"Cur", {{"CUR", "3.5"}}, 0, 'S', "3.5"},
    {"Qty", {{"QTY", "-7"}}, 0, 'S', "-7"},
    {"Birth = '2001/2/3'", {{"BIRTH", "2001/2/3"}}, 0, '?', "TRUE"},
    {"Birth > '2001/2/3'", {{"BIRTH", "2001/2/3"}}, 0, '?', "FALSE"},
    {"Birth = 'x'", {{"BIRTH", "2001/2/3"}}, 0, '?', "!'x' is not a valid date and time"},
    {"Birth", {{"BIRTH", "2001/2/3"}}, 0, 'S', "2001/02/03"},
    {"Stamp", {{"STAMP", "2001/2/3 10:20:30"}}, 0, 'S', "2001/02/03 10:20:30"},
    {"Birth", {{"BIRTH", "2001/2/3"}}, 0, 'I', "36925"},
    {"Memo = 'x'", {}, 0, '?', "!Dataset PEOPLE in Field MEMO : Data type not supported in filters"},
    {"Name + Name", {{"NAME", "中"}}, 0, '?', "中中"},
};

// The cases do not stop at the first mismatch, and the expression is printed with a failure, as
// the table gives no other name to a case.
TEST(PdxExpr, CasesOfTheLanguage) {
  for (const Case& c : kCases) EXPECT_EQ(Evaluate(c), c.Expected) << c.Text;
}

// The type of a node is known from the tree alone: no record is ever set here. The operator can
// decide it, as / gives a float even for integer operands while DIV gives an integer. So can the
// arguments: MAXOF('a', 1) mixes a string and an integer and becomes a string.
TEST(PdxExpr, ValueTypesOfNodes) {
  const std::pair<const char*, TExprType> cases[] = {
      {"Qty + 1.5", ttFloat}, {"Qty DIV 2", ttInteger}, {"Qty / 2", ttFloat},   {"Name + 'x'", ttString},
      {"ROUND(1.5)", ttInteger}, {"ABS(1)", ttFloat}, {"LENGTH('a')", ttInteger}, {"Birth", ttDateTime},
      {"Qty = 1", ttBoolean}, {"MAXOF('a', 1)", ttString}, {"DECODE(1, 1, 'x', 2)", ttString}};
  for (const auto& [text, type] : cases) {
    TPDXParser parser(std::make_shared<TPDXRecordSource>("PEOPLE", PeopleFields()));
    parser.Parse(text, 0);
    // ASSERT rather than EXPECT, because the next line dereferences the expression.
    ASSERT_TRUE(parser.Expression()) << text;
    EXPECT_EQ(parser.Expression()->ExprType(), type) << text;
  }
}

// Checks what a node does when read as a type other than its own, and which operators and
// arguments the node classes refuse. The nodes are built by hand, so combinations can be tried
// without going through the grammar.
TEST(PdxExpr, ReadsOfTheBaseFollowTheType) {
  TIntegerLiteral i(3);
  EXPECT_EQ(i.AsFloat(), 3.0);
  // A date is a count of days held as a floating value, so the integer 3 becomes 3.0.
  EXPECT_EQ(i.AsDateTime(), 3.0);
  EXPECT_EQ(i.TypeName(), "Integer");
  EXPECT_THROW(i.AsBoolean(), EExpression);
  TFloatLiteral f(2.5);
  // FAIL records the failure and leaves the whole test, so it is reached only if the read did not
  // throw. The try block is used in place of EXPECT_THROW because the message is checked as well.
  // An integer widens to a float above, but a float does not narrow on a plain read; it takes a
  // cast, as in CAST(2.7 AS INTEGER), which gives 2.
  try {
    f.AsInteger();
    FAIL();
  } catch (const EExpression& e) {
    EXPECT_STREQ(e.what(), "Cannot read Float as Integer");
  }
  TBooleanLiteral b(true);
  EXPECT_EQ(b.AsString(), "TRUE");
  EXPECT_EQ(b.AsInteger(), 1);
  EXPECT_TRUE(b.CanReadAs(ttString));
  EXPECT_FALSE(b.CanReadAs(ttObject));
  // The final * is taken off the value and remembered as a flag: "x*" is kept as "x" with a
  // partial length of 1. This is what makes Name = 'Sm*' a prefix comparison. With the option
  // NoPartialCompare the cases above show the * treated as an ordinary character.
  TStringLiteral s("x*", 0);
  EXPECT_EQ(s.Value, "x");
  EXPECT_TRUE(s.Partial);
  EXPECT_EQ(s.PartialLength, 1);
  EXPECT_FALSE(s.CanReadAs(ttFloat));
  try {
    s.AsObject();
    FAIL();
  } catch (const EExpression& e) {
    EXPECT_STREQ(e.what(), "Cannot read String as Object");
  }
  try {
    TFloatLiteral(1).AsObject();
    FAIL();
  } catch (const EExpression& e) {
    EXPECT_STREQ(e.what(), "Cannot read Float as Object");
  }
  try {
    CommonExprType(ttObject, ttString);
    FAIL();
  } catch (const EExpression& e) {
    EXPECT_STREQ(e.what(), "Type Object is incompatible with type String");
  }
  auto one = std::make_shared<TIntegerLiteral>(1);
  // Each class accepts only operators of its own group: multiplication has no unary form, equality
  // belongs to the relational node and not the binary one, and plus the other way round. The
  // constructor throws, so a node with a wrong operator never comes into being.
  EXPECT_THROW(TUnaryOp(opMult, one), EExpression);
  EXPECT_THROW(TBinaryOp(opEq, one, one), EExpression);
  EXPECT_THROW(TRelationalOp(opPlus, one, one), EExpression);
  EXPECT_THROW(TTypeCast({one}, ttEnumerated), EExpression);
  // CheckArguments of the functions, not called when the parser builds them.
  EXPECT_THROW(TMathExpression({}, mfSqrt).CheckArguments(), EExpression);
  EXPECT_TRUE(TMathExpression({}, mfPi).CheckArguments());
  try {
    // The number of arguments is right here and the type is wrong; the case without arguments
    // above fails on the number. Both end in an EExpression.
    TMathExpression({std::make_shared<TStringLiteral>("a", 0)}, mfSqrt).CheckArguments();
    FAIL();
  } catch (const EExpression& e) {
    EXPECT_STREQ(e.what(), "Incorrect argument(s) to Function Sqrt");
  }
  try {
    // One value is not enough to choose from. The message takes its name from the mfMax code, so
    // it says Max although the expression language spells the function MAXOF.
    TMinMaxExpression({one}, mfMax).CheckArguments();
    FAIL();
  } catch (const EExpression& e) {
    EXPECT_STREQ(e.what(), "Incorrect argument(s) to Function Max");
  }
  try {
    // Two arguments are what FORMATDATETIME takes, but integers in place of the pattern and the
    // date do not pass the check.
    TFormatExpression({one, one}, ffDateTime).CheckArguments();
    FAIL();
  } catch (const EExpression& e) {
    EXPECT_STREQ(e.what(), "Incorrect argument(s) to Function DateTime");
  }
}

// The arguments are the text, the pattern, the character that stands for any one character and the
// one that stands for any run. The last two are parameters, so the tests can choose others than _
// and %.
TEST(PdxExpr, LikeMatchingFoldsSingleBytesOnly) {
  // 0xE0 and 0xC0 lie 0x20 apart, like a lower-case and an upper-case ASCII letter. Each is the
  // last byte of its string, so there is no second byte to pair it with and it is folded as a
  // single byte.
  EXPECT_TRUE(LikeMatchNoCase("\xE0", "\xC0", '_', '%'));
  EXPECT_FALSE(LikeMatch("\xE0", "\xC0", '_', '%'));
  EXPECT_TRUE(LikeMatchNoCase("abc", "A_C", '_', '%'));
  // The any character is compared exactly, not folded.
  EXPECT_TRUE(LikeMatchNoCase("aXc", "axc", 'X', '%'));
  // With 'X' as the any character, the small x of the pattern is an ordinary letter and does not
  // match b. If it were folded first, it would become the wildcard and the match would succeed.
  EXPECT_FALSE(LikeMatchNoCase("abc", "axc", 'X', '%'));
  // The same two characters as one double-byte character do not fold.
  EXPECT_FALSE(LikeMatchNoCase(gbk::Encode("乤"), gbk::Encode("乁"), '_', '%'));
}

// Functions need no table, so the parser is made without a source, and the same parser serves
// several texts in turn. MIN is the minute of a time here; the smaller of two values is MINOF.
TEST(PdxExpr, TimeFunctions) {
  TPDXParser parser;
  const TDateTime before = Now();
  parser.Parse("MIN(NOW)", 0);
  const int minute = parser.Expression()->AsInteger();
  int h, n1, n2, s, ms;
  DecodeTime(before, h, n1, s, ms);
  DecodeTime(Now(), h, n2, s, ms);
  // The clock may pass into the next minute between the first reading and the last. The value was
  // taken somewhere between the two, so it has to equal one of the two minutes.
  EXPECT_TRUE(minute == n1 || minute == n2);
  parser.Parse("TODAY", 0);
  EXPECT_EQ(parser.Expression()->AsFloat(), Date());
  parser.Parse("YEAR(TODAY) > 2000", 0);
  EXPECT_TRUE(parser.Expression()->AsBoolean());
}

// ---- Scanner --------------------------------------------------------------------

std::vector<int> Tokens(std::string_view utf8) {
  TPDXLexer lexer(gbk::Encode(utf8));
  std::vector<int> codes;
  for (int code = lexer.Scan(); code != 0 && codes.size() < 100; code = lexer.Scan()) codes.push_back(code);
  // Every line ends with a line feed token; the last one is left out here.
  if (!codes.empty() && codes.back() == 307) codes.pop_back();
  return codes;
}

TEST(PdxExprScanner, TokenRules) {
  using V = std::vector<int>;
  // The codes are written as bare numbers, so a change to the token numbering has to be carried
  // over to these lists. Spaces are tokens too and appear between the words as 305.
  EXPECT_EQ(Tokens("name<>'x'"), (V{257, 272, 261}));
  // The longest operator wins: <= is the one token 276, not the 274 that < gives followed by the
  // 271 that = gives.
  EXPECT_EQ(Tokens("a<=b"), (V{257, 276, 257}));
  EXPECT_EQ(Tokens("a>=b<c>d"), (V{257, 275, 257, 274, 257, 273, 257}));
  // Keywords ignore case but have to be whole words: Andy starts like AND and is still a name,
  // 257.
  EXPECT_EQ(Tokens("and And AND Andy"), (V{269, 305, 269, 305, 269, 305, 257}));
  EXPECT_EQ(Tokens("12"), (V{258}));
  // An E with no digits after it still counts as a float. The scanner lets 1E through, and the
  // conversion of its text then reports that it is not a valid floating point value.
  for (const char* f : {"12.5", "12.", ".5", "1e3", "1E-3", "1E"}) EXPECT_EQ(Tokens(f), (V{260})) << f;
  // A sign is part of the exponent only when a digit follows. Here the token ends at 1E, and +
  // comes out as an operator of its own.
  EXPECT_EQ(Tokens("1E+"), (V{260, 280}));
  EXPECT_EQ(Tokens("."), (V{264}));
  EXPECT_EQ(Tokens("/* note */"), (V{306}));
  // An asterisk inside the body keeps the text from being one comment token. It falls apart into
  // /, *, a space, a, *, b, a space, * and /, nine codes in place of the single 306.
  EXPECT_EQ(Tokens("/* a*b */"), (V{282, 284, 305, 257, 284, 257, 305, 284, 282}));
  EXPECT_EQ(Tokens("#"), (V{309}));
  // A carriage return that stands alone gives 309, the same code as a character like #. Before a
  // line feed it is accepted, as the case with \r\n in the table shows.
  EXPECT_EQ(Tokens("a\rb"), (V{257, 309, 257}));
  // Without a closing quote there is no string token: the quote alone gives 309 and scanning goes
  // on behind it, so abc comes out as a name. The open bracket on the next line behaves in the
  // same way.
  EXPECT_EQ(Tokens("'abc"), (V{309, 257}));
  EXPECT_EQ(Tokens("[abc"), (V{309, 257}));
  EXPECT_EQ(Tokens(",()=:*+-^/\t"), (V{262, 265, 266, 271, 263, 284, 280, 281, 289, 282, 308}));
  EXPECT_EQ(Tokens("CASE WHEN x THEN y ELSE z END"),
            (V{292, 305, 304, 305, 257, 305, 302, 305, 257, 305, 294, 305, 257, 305, 295}));
  EXPECT_EQ(Tokens(""), V{});
  // A zero byte ends the scan, so b is not seen. The length 3 is passed explicitly because the
  // string would otherwise stop at the zero byte before reaching the scanner.
  EXPECT_EQ(Tokens(std::string("a\0b", 3)), (V{257}));
}

// Text returns the name without its brackets. Brackets allow spaces, turn a keyword such as AND
// into a plain name and may even be empty. The Scan calls whose result is ignored step over the
// space between two names.
TEST(PdxExprScanner, NamesAndLines) {
  TPDXLexer brackets("[Order Date] [AND] []");
  EXPECT_EQ(brackets.Scan(), 257);
  EXPECT_EQ(brackets.Text(), "Order Date");
  brackets.Scan();
  EXPECT_EQ(brackets.Scan(), 257);
  EXPECT_EQ(brackets.Text(), "AND");
  brackets.Scan();
  EXPECT_EQ(brackets.Scan(), 257);
  EXPECT_EQ(brackets.Text(), "");

  // A double-byte character whose second byte is "]", "@" or "_" stays whole.
  TPDXLexer gbkNames(gbk::Encode("[乚] 名丂 乢x"));
  EXPECT_EQ(gbkNames.Scan(), 257);
  EXPECT_EQ(gbk::Decode(gbkNames.Text()), "乚");
  gbkNames.Scan();
  EXPECT_EQ(gbkNames.Scan(), 257);
  EXPECT_EQ(gbk::Decode(gbkNames.Text()), "名丂");
  gbkNames.Scan();
  EXPECT_EQ(gbkNames.Scan(), 257);
  EXPECT_EQ(gbk::Decode(gbkNames.Text()), "乢x");
  // The end of the text first gives a line feed token, although the text has none, and only the
  // next call returns 0.
  EXPECT_EQ(gbkNames.Scan(), 307);
  EXPECT_EQ(gbkNames.Scan(), 0);

  TPDXLexer lines("a\nb");
  std::vector<int> codes;
  for (int code = lines.Scan(); code != 0; code = lines.Scan()) codes.push_back(code);
  // The first 307 is the line feed in the text and the second is the one supplied at the end.
  // Lines count from 1, and the supplied one does not move the count on to 3.
  EXPECT_EQ(codes, (std::vector<int>{257, 307, 257, 307}));
  EXPECT_EQ(lines.LineNo(), 2);
}

// Each scanner keeps its own state: two scans side by side do not disturb each other.
TEST(PdxExprScanner, ScannersAreIndependent) {
  // The calls below alternate between the two scanners, so a position or text buffer shared
  // between them would show up as a wrong code or a wrong text.
  TPDXLexer first("abc 'x''y'"), second("12 <= 3");
  EXPECT_EQ(first.Scan(), 257);
  EXPECT_EQ(second.Scan(), 258);
  EXPECT_EQ(first.Scan(), 305);
  EXPECT_EQ(second.Scan(), 305);
  EXPECT_EQ(first.Scan(), 261);
  // The scanner has already joined the doubled quote into one but leaves the outer quotes on. They
  // are gone by the time a value is read: 'it''s' in the table gives it's.
  EXPECT_EQ(first.Text(), "'x'y'");
  EXPECT_EQ(second.Scan(), 276);
  EXPECT_EQ(second.Text(), "<=");
}

TEST(PdxExprScanner, LongTokensHitTheMatchLimit) {
  // 1023 characters are the longest name or number that fits; one more throws. The pairs of 1023
  // here and 1024 below hold the limit exactly.
  EXPECT_EQ(Tokens(std::string(1023, 'a')), (std::vector<int>{257}));
  EXPECT_EQ(Tokens(std::string(1023, '7')), (std::vector<int>{258}));
  for (const std::string& text : {std::string(1024, 'a'), std::string(1024, '7'), "x" + std::string(2000, '_')}) {
    try {
      Tokens(text);
      FAIL();
    } catch (const EExpression& e) {
      EXPECT_STREQ(e.what(), "LexLib: match stack overflow");
    }
  }
  // Quoted texts, bracketed names and comments stack no matches inside.
  EXPECT_EQ(Tokens("'" + std::string(5000, 'a') + "'"), (std::vector<int>{261}));
  EXPECT_EQ(Tokens("[" + std::string(5000, 'a') + "]"), (std::vector<int>{257}));
  EXPECT_EQ(Tokens("/*" + std::string(5000, 'a') + "*/"), (std::vector<int>{306}));
}

// ---- Parser ---------------------------------------------------------------------

std::string ParseError(const std::string& text) {
  TPDXParser parser(std::make_shared<TPDXRecordSource>("PEOPLE", PeopleFields()));
  try {
    parser.Parse(text, 0);
  } catch (const Exception& e) {
    EXPECT_FALSE(parser.Expression());
    return e.what();
  }
  return "(parsed)";
}

// The grammar's stack has a fixed depth, and a text that nests too deeply has to end in an error
// message. The exact numbers tie the test to that depth and to the rules of the grammar, so a
// change to either may move them.
TEST(PdxExprParser, DeepTextsFailWithTheStackMessage) {
  // The columns count from 0, so 1047 is the 1048th parenthesis, the last one of this text.
  EXPECT_EQ(ParseError(std::string(1048, '(')), "Message Parser stack overflow Line: 1 Col: 1047 Text: (");
  EXPECT_EQ(ParseError(std::string(1045, '(') + "1" + std::string(1045, ')')), "(parsed)");
  // One level more than the text that parses. The 1046 parentheses fill columns 0 to 1045 and the
  // 1 stands at 1046, so the error at 1047 is on the first closing parenthesis.
  EXPECT_EQ(ParseError(std::string(1046, '(') + "1" + std::string(1046, ')')),
            "Message Parser stack overflow Line: 1 Col: 1047 Text: )");
  // A prefix minus cannot be finished before its operand is read, so 5000 of them wait on the
  // stack together.
  std::string minus;
  for (int i = 0; i < 5000; ++i) minus += "- ";
  EXPECT_NE(ParseError(minus + "1").find("Parser stack overflow"), std::string::npos);
  // The power operator groups to the right, so each one waits for what follows it, and a chain
  // without any parentheses still uses up the stack.
  std::string power = "2";
  for (int i = 0; i < 5000; ++i) power += "^2";
  EXPECT_NE(ParseError(power).find("Parser stack overflow"), std::string::npos);
  std::string calls;
  for (int i = 0; i < 5000; ++i) calls += "ABS(";
  EXPECT_NE(ParseError(calls + "1" + std::string(5000, ')')).find("Parser stack overflow"), std::string::npos);
  // A long chain to the left is flat for the stack but deep as a tree: past the stack's
  // size it fails the same way rather than exhausting the program's own stack when read.
  std::string chain = "1";
  // 1000 additions stay within the limit and the sum is 1001. The loop further down lengthens the
  // same string and does not start again.
  for (int i = 0; i < 1000; ++i) chain += "+1";
  TPDXParser parser;
  parser.Parse(chain, 0);
  EXPECT_EQ(parser.Expression()->AsInteger(), 1001);
  for (int i = 0; i < 100000; ++i) chain += "+1";
  EXPECT_NE(ParseError(chain).find("Parser stack overflow"), std::string::npos);
  // Long flat lists are fine.
  std::string list = "Qty IN (0";
  // The elements are arguments of one node and do not nest, so their number adds no depth.
  for (int i = 0; i < 20000; ++i) list += ",1";
  EXPECT_EQ(ParseError(list + ")"), "(parsed)");
}

// The steps share one parser on purpose, since each checks what the previous parse left behind.
TEST(PdxExprParser, EmptyTextsAndFailedParses) {
  TPDXParser parser(std::make_shared<TPDXRecordSource>("PEOPLE", PeopleFields()));
  parser.Parse("", 0);
  EXPECT_FALSE(parser.Expression());
  parser.Parse("Qty = 1", 0);
  ASSERT_TRUE(parser.Expression());
  // An empty text is not parsed at all: it raises no error and keeps the expression of the parse
  // before. A caller that wants no filter cannot get there by parsing an empty text over an old
  // one.
  parser.Parse("", 0);
  EXPECT_TRUE(parser.Expression());
  // Unlike the empty text, a failed parse drops the old expression.
  EXPECT_THROW(parser.Parse("Qty = ", 0), EExpression);
  EXPECT_FALSE(parser.Expression());
  // Spaces are not an empty text: they reach the grammar, which finds no expression in them.
  EXPECT_THROW(parser.Parse("   ", 0), EExpression);
}

TEST(PdxExprParser, NameHandlersOfTheCaller) {
  // A handler in front of the fields, as the checks of a table install one.
  TPDXParser parser(std::make_shared<TPDXRecordSource>("PEOPLE", PeopleFields()));
  parser.FieldName = "QTY";
  std::vector<std::string> asked;
  // The handler sees a name in upper case together with its parsed arguments, and returns the node
  // to use. What it does not know itself it passes on to the field lookup; without that, Name
  // would no longer resolve. The list is captured by reference and outlives the parse.
  parser.OnIdentifier = [&](TPDXParser& sender, const std::string& name, const TIValueArray& args) -> IValuePtr {
    asked.push_back(name);
    if (name == "LIMIT") return std::make_shared<TIntegerLiteral>(static_cast<std::int32_t>(10 + args.size()));
    return sender.ResolveFieldIdentifier(name, args);
  };
  parser.Parse("limit(1, 2) + LENGTH(Name) + Limit", 0);
  // limit(1, 2) has two arguments and gives 12, LENGTH(Name) gives 0 as no record is set, and
  // Limit without arguments gives 10, together 22.
  EXPECT_EQ(parser.Expression()->AsInteger(), 22);
  // LENGTH is missing from the list: a built-in function is resolved without asking the handler.
  EXPECT_EQ(asked, (std::vector<std::string>{"LIMIT", "NAME", "LIMIT"}));
  // Without a source and a handler every name is unknown.
  TPDXParser bare;
  EXPECT_THROW(bare.Parse("Qty", 0), EExpression);
  // A null handler counts as no handler, and the name ends in the same kind of error.
  bare.OnIdentifier = nullptr;
  EXPECT_THROW(bare.Parse("Qty", 0), EExpression);
}

// A filter over an open table reads the table's current record.
TEST(PdxExprParser, FilterOverAnOpenTable) {
  // Objects are destroyed in reverse order, so the directory, declared first, outlives the session
  // and the table whose files lie in it. In the same way the table outlives the parser and the
  // filters that hold a pointer to it.
  pdxtest::ScratchDir dir;
  TPXSession session{"Default", dir.Env()};
  session.Open();
  TPXDatabase* db = nullptr;
  // These calls report success as 0. ASSERT ends the test on failure, since the steps below would
  // work with a database or table that is not open.
  ASSERT_EQ(session.OpenDatabase("", dir.Path(), false, false, db), 0);
  ASSERT_EQ(pdxtest::Create(dir / "emp", {pdxtest::Field("Id", pk::Long), pdxtest::Field("Name", pk::Alpha, 10),
                                          pdxtest::Field("Photo", pk::Graphic, 10)}),
            0);
  TPXTable table(DefaultFileEnv(), db);
  table.FileName = "emp";
  ASSERT_EQ(table.Open(), 0);
  const char* names[] = {"Ann", "Bob", "Al", "张三"};
  for (int i = 0; i < 4; ++i) {
    // A fresh buffer of zeros for each record, so nothing is carried over from the one before and
    // Photo stays blank.
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(table.RecordSize()), 0);
    std::int32_t id = i + 1;
    // Field numbers start at 1. The integer is handed over by address and the name below as a
    // zero-terminated GBK text.
    table.PutField(1, rec.data(), &id);
    const std::string name = gbk::Encode(names[i]);
    table.PutField(2, rec.data(), name.c_str());
    ASSERT_EQ(table.AppendRecord(rec.data()), 0);
  }
  TPDXParser parser(&table);
  parser.Parse("Name LIKE 'A%' OR Name = '张三'", 0);
  std::vector<int> passed;
  // First does not yet stand on a record: the loop calls Next before its first read, and id 1 is
  // still among the results. Checking RecordsInBlock as well as Eof keeps the filter off a block
  // without records.
  table.First();
  for (table.Next(); !table.Eof() && table.RecordsInBlock() > 0; table.Next()) {
    // The filter was parsed once, before the loop. It reads whatever record the table stands on at
    // this moment, so moving the table is all it takes to judge the next one.
    if (parser.Expression()->AsBoolean()) {
      std::string out;
      table.GetField(1, table.CurrentRecord(), false, &out);
      std::int32_t id;
      // The field comes back as bytes in a string. Copying them avoids reading an integer through
      // a pointer that may not be aligned for it.
      std::memcpy(&id, out.data(), 4);
      passed.push_back(id);
    }
  }
  // Ann and Al pass by the pattern and 张三 by the comparison; Bob, with id 2, fails both.
  EXPECT_EQ(passed, (std::vector<int>{1, 3, 4}));
  // The same filter compiled for the table and judged on record buffers of the caller.
  TPDXCompiledFilter filter(&table, "Id > 1 AND Name <> 'Bob'", 0);
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(table.RecordSize()), 0);
  std::int32_t id = 3;
  table.PutField(1, rec.data(), &id);
  table.PutField(2, rec.data(), "Al");
  // The buffer holds id 3 and Al, so both conditions hold. It was never added to the table, which
  // shows that the filter judges the buffer it is given and not the table's current record.
  EXPECT_TRUE(filter.Accepts(rec.data()));
  table.PutField(2, rec.data(), "Bob");
  EXPECT_FALSE(filter.Accepts(rec.data()));
  // An empty text accepts the record, even the one with Bob that the filter above has just
  // refused.
  EXPECT_TRUE(TPDXCompiledFilter(&table, "", 0).Accepts(rec.data()));
  EXPECT_THROW(TPDXCompiledFilter(&table, "Id >", 0), EExpression);
  // The text is well formed, so building the filter succeeds. The cast fails only when it meets a
  // value, here Bob, so a caller has to expect errors from Accepts as well as from the
  // constructor.
  TPDXCompiledFilter bad(&table, "CAST(Name AS INTEGER) = 1", 0);
  EXPECT_THROW(bad.Accepts(rec.data()), EExpression);
  try {
    // A graphic field is refused while the text is parsed, before a record is read. The error is a
    // PDXError, so a handler for EExpression alone is not the one to rely on for it. The message
    // gives the table name in upper case and the field name as it was created.
    parser.Parse("Photo = 1", 0);
    FAIL();
  } catch (const PDXError& e) {
    EXPECT_STREQ(e.what(), "Dataset EMP in Field Photo : Data type not supported in filters");
  }
  table.Close();
}

}  // namespace
