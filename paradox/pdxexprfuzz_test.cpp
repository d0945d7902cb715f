// Random filter texts and random records: every text either parses and reads to a value
// or fails with an error of the runtime's family (a message for the user); none may crash,
// hang, leak or fail in any other way. The sanitizers of the test build watch the rest.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/textcodec.h"
#include "paradox/pdxexpr.h"
#include "paradox/pdxexprparse.h"

namespace {

// Generates filter texts and records from seeded generators and runs them through the parser, the
// evaluator and the lexer. FuzzFields lays out one table, FuzzRecords fills four records for it,
// and RandomText produces a text by one of four methods, one of them the recursive
// RandomExpression. The first test parses each text against a shared record source, then points
// that source at each record in turn and reads the expression in seven ways. The second test gives
// raw bytes to the lexer alone. The order of the fields here is also the order of the sample
// values in FuzzRecords.
TPDXFieldList FuzzFields() {
  const std::pair<const char*, int> kinds[] = {
      {"NAME", pk::Alpha}, {"QTY", pk::Long},   {"S", pk::Short},      {"PRICE", pk::Number}, {"AMT", pk::BCD},
      {"CUR", pk::Currency}, {"OK", pk::Logical}, {"D", pk::Date},     {"T", pk::Time},       {"TS", pk::Timestamp},
      {"AUTO", pk::AutoInc}, {"MEMO", pk::Memo},  {"姓名", pk::Alpha}, {"BYTES", pk::Bytes}};
  TPDXFieldList list;
  std::uint16_t offset = 0;
  for (const auto& [name, kind] : kinds) {
    TPDXFieldDesc d;
    // Taken before the push, so the fields number from 1.
    d.FieldNo = static_cast<std::uint16_t>(list.size() + 1);
    // The literals are in the encoding of this source, while the descriptor receives the name in
    // GBK.
    d.SetName(gbk::Encode(name));
    d.Kind = static_cast<std::uint8_t>(kind);
    d.Decimals = kind == pk::BCD ? 2 : 0;
    // Alpha, Bytes and Memo have no fixed width and get one here; the other kinds take theirs from
    // FixedStorageLength.
    d.Length = static_cast<std::uint16_t>(kind == pk::Alpha || kind == pk::Bytes ? 12
                                          : kind == pk::Memo                   ? 20
                                                                               : FixedStorageLength(kind));
    d.Size = d.Length;
    d.Offset = offset;
    // The fields lie end to end: the first takes 12 bytes, so the second begins at offset 12.
    offset = static_cast<std::uint16_t>(offset + d.Length);
    list.push_back(d);
  }
  return list;
}

// Fragments that RandomText strings together without regard to grammar, broken literals and lone
// quotes among them. Parentheses are listed three times, so each is drawn three times as often as
// a piece listed once.
const char* const kPieces[] = {
    // names
    "Name", "name", "[Name]", "Qty", "S", "Price", "Amt", "Cur", "Ok", "D", "T", "TS", "Auto", "Memo", "姓名",
    "[姓名]", "Bytes", "Foo", "[]", "[乚]", "名丂", "[AND]",
    // literals
    "0", "1", "2", "-1", "7", "2147483647", "2147483648", "99999999999", "1.5", "1E", "1e308", "1E-400", ".5",
    "12.", "1E+", "'abc'", "''", "'Sm*'", "'%'", "'_'", "'a%b'", "'10!%%'", "'!'", "'中文'", "'乢'", "'it''s'",
    "'2001/2/3'", "'yes'", "'TRUE'", "'%d'", "'%s'", "'%999999d'", "'%*d'", "'%-5.3s'", "'yyyy-mm-dd'", "'0.00'",
    "\"x\"", "'unterminated", "TRUE", "FALSE",
    // operators and punctuation
    "+", "-", "*", "/", "^", "=", "<>", "<", ">", "<=", ">=", "(", ")", ",", ".", ":", "(", ")", "(", ")",
    // keywords
    "AND", "OR", "XOR", "NOT", "DIV", "MOD", "SHL", "SHR", "BETWEEN", "IN", "LIKE", "ESCAPE", "CASE", "WHEN",
    "THEN", "ELSE", "END", "IF", "CAST", "AS", "STRING", "FLOAT", "INTEGER", "BOOLEAN",
    // functions
    "ABS", "ARCTAN", "ASCII", "CHARINDEX", "COPY", "COS", "DAY", "EXP", "FORMAT", "FORMATDATETIME", "FORMATFLOAT",
    "FRAC", "HOUR", "INT", "LEFT", "LENGTH", "LN", "LOWER", "LTRIM", "MAXOF", "MIN", "MINOF", "MONTH", "MSEC",
    "NOW", "PI", "POS", "POWER", "RIGHT", "ROUND", "RTRIM", "SEC", "SIN", "SQR", "SQRT", "SUBSTRING", "TODAY",
    "TRIM", "TRUNC", "UPPER", "YEAR", "DECODE", "NOTLIKE", "[LIKE]",
    // odd characters
    "/*", "*/", "/* c */", "#", "\r", "\n", "\t", "[", "]", "'", "\"", "@", "\\", "~", "中", "\xEF\xBF\xBD",
};

// Seeds that parse, mutated byte by byte.
const char* const kSeeds[] = {
    "Name = 'Smith' AND Qty BETWEEN 1 AND 10",
    "CASE WHEN Qty > 10 THEN 'big' WHEN Qty > 5 THEN 'mid' ELSE 'small' END",
    "IF(Qty > 0, FORMAT('%d-%s', Qty, Name), UPPER(Name))",
    "Name LIKE '10!%%' ESCAPE '!' OR Name NOT LIKE 'a%b%b'",
    "DECODE(Qty, 1, 'one', 2, 'two', 'many') = 'two'",
    "YEAR(D) + MONTH(TS) * 2 ^ 3 ^ 2 - TRUNC(Price) DIV 3 MOD 2 SHL 1",
    "CAST(Amt AS STRING) + STRING(Ok) + COPY(Name, 2, 3)",
    "Qty IN (1, 2, 3) XOR NOT Ok",
};

// A random expression after the grammar, with operands of any type.
std::string RandomExpression(std::mt19937& rng, int depth) {
  // Gives 0 to n - 1, so it can index an array of n entries directly; n must be at least 1.
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  static const char* const leaves[] = {"Name", "Qty", "S", "Price", "Amt", "Cur", "Ok", "D", "T", "TS", "Auto",
                                       "姓名", "0", "1", "-2", "2147483647", "1.5", "1e308", "'abc'", "''",
                                       "'Sm*'", "'中文'", "'2001/2/3'", "'%d %s'", "'yes'", "TRUE", "FALSE", "PI",
                                       "NOW", "TODAY"};
  static const char* const ops[] = {"+", "-", "*", "/", "^", "DIV", "MOD", "SHL", "SHR", "AND", "OR", "XOR",
                                    "=", "<>", "<", ">", "<=", ">="};
  static const char* const literals[] = {"0", "1", "10", "1.5", "'a'", "'M'", "'中'", "TRUE", "FALSE"};
  static const char* const patterns[] = {"'%'", "''", "'S%'", "'_m%h'", "'a%b%b'", "'%中%'", "'10!%%'", "'ab*'"};
  static const char* const functions[] = {"ABS", "ARCTAN", "ASCII", "CHARINDEX", "COPY", "COS", "DAY", "EXP",
                                          "FORMAT", "FORMATDATETIME", "FORMATFLOAT", "FRAC", "HOUR", "INT",
                                          "LEFT", "LENGTH", "LN", "LOWER", "LTRIM", "MAXOF", "MIN", "MINOF",
                                          "MONTH", "MSEC", "POS", "POWER", "RIGHT", "ROUND", "RTRIM", "SEC",
                                          "SIN", "SQR", "SQRT", "SUBSTRING", "TRIM", "TRUNC", "UPPER", "YEAR",
                                          "DECODE", "NOTLIKE", "[LIKE]", "IF", "STRING", "FLOAT", "INTEGER",
                                          "BOOLEAN"};
  static const char* const types[] = {"STRING", "FLOAT", "INTEGER", "BOOLEAN"};
  // Ends the recursion. The test is for zero or less because a step can take two off a depth of 1.
  if (depth <= 0) return leaves[pick(std::size(leaves))];
  // Each nested part loses one or two levels, so the operands of one expression can differ in
  // depth.
  auto sub = [&] { return RandomExpression(rng, depth - 1 - pick(2)); };
  switch (pick(10)) {
    case 0: return leaves[pick(std::size(leaves))];
    case 1: return "(" + sub() + ")";
    case 2:
    // The operands are joined without parentheses, so the parser groups them by its own precedence
    // and may build another tree than the recursion here did.
    case 3: return sub() + " " + ops[pick(std::size(ops))] + " " + sub();
    case 4: return std::string(pick(2) ? "NOT " : "-") + sub();
    case 5: {
      std::string call = std::string(functions[pick(std::size(functions))]) + "(";
      // Writes one to five arguments whatever the function takes, so wrong counts and types occur
      // as well as right ones. The comma depends on i being nonzero: a start at 2 writes three
      // arguments and two commas.
      for (int i = pick(5); i >= 0; --i) call += sub() + (i ? ", " : "");
      return call + ")";
    }
    case 6: {
      const char* neg = pick(3) == 0 ? " NOT" : "";
      switch (pick(3)) {
        // The bounds here, like the items of IN and the patterns of LIKE, are drawn from literals,
        // while the operand on the left may be any expression.
        case 0: return sub() + neg + " BETWEEN " + literals[pick(std::size(literals))] + " AND " +
                       literals[pick(std::size(literals))];
        case 1: {
          std::string list = sub() + neg + " IN (";
          // One to four items, with the separator left off at i 0.
          for (int i = pick(4); i >= 0; --i) list += std::string(literals[pick(std::size(literals))]) + (i ? ", " : "");
          return list + ")";
        }
        default: return sub() + neg + " LIKE " + patterns[pick(std::size(patterns))] + (pick(2) ? " ESCAPE '!'" : "");
      }
    }
    case 7: {
      std::string c = "CASE";
      for (int i = pick(3); i >= 0; --i) c += " WHEN " + sub() + " THEN " + sub();
      // Half of the CASE expressions have no ELSE, so a record can meet none of the conditions.
      if (pick(2)) c += " ELSE " + sub();
      return c + " END";
    }
    case 8: return "CAST(" + sub() + " AS " + types[pick(std::size(types))] + ")";
    default: return "IF(" + sub() + ", " + sub() + ", " + sub() + ")";
  }
}

std::string RandomText(std::mt19937& rng) {
  std::uniform_int_distribution<int> kind(0, 99);
  std::string text;
  // k shares out the methods: 45 in 100 are grammatical expressions, 30 are loose pieces, 22 are
  // mutated seeds and 3 are deep or long texts.
  const int k = kind(rng);
  if (k < 45) {
    text = RandomExpression(rng, std::uniform_int_distribution<int>(0, 5)(rng));
  } else if (k < 75) {
    std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1);
    std::uniform_int_distribution<int> count(1, 24), gap(0, 3);
    for (int i = count(rng); i > 0; --i) {
      text += kPieces[piece(rng)];
      // One piece in four is joined to the next without a space, which makes new tokens of the
      // two, such as a number running into a name.
      if (gap(rng) > 0) text += ' ';
    }
  } else if (k < 97) {
    std::uniform_int_distribution<std::size_t> seed(0, std::size(kSeeds) - 1);
    text = kSeeds[seed(rng)];
    std::uniform_int_distribution<int> edits(1, 4), byte(0, 255), what(0, 2);
    for (int i = edits(rng); i > 0; --i) {
      // Built anew for each edit because the length changes. The upper end is the length itself,
      // which is a valid place to insert but not to erase or overwrite, hence the tests in the
      // other two cases.
      std::uniform_int_distribution<std::size_t> at(0, text.size());
      const std::size_t p = at(rng);
      switch (what(rng)) {
        // The byte may have any value, so the text can come to hold a zero byte or a broken
        // multi-byte character.
        case 0: text.insert(p, 1, static_cast<char>(byte(rng))); break;
        case 1: if (p < text.size()) text.erase(p, 1); break;
        default: if (p < text.size()) text[p] = static_cast<char>(byte(rng)); break;
      }
    }
  } else {
    // Deep or long: nesting, chains and long names around the limits.
    std::uniform_int_distribution<int> shape(0, 4), n(1000, 1100);
    // Between 1000 and 1100, drawn anew for each such text, so the run falls on various sizes in
    // that span.
    const std::size_t depth = static_cast<std::size_t>(n(rng));
    switch (shape(rng)) {
      case 0: text = std::string(depth, '(') + "1" + std::string(depth, ')'); break;
      case 1: for (std::size_t i = 0; i < depth; ++i) text += "NOT "; text += "Ok"; break;
      case 2: text = "1"; for (std::size_t i = 0; i < depth; ++i) text += "+Qty"; break;
      // Both halves use the same integer division, so the parentheses balance for an odd depth
      // too: 1001 gives 500 of each.
      case 3: for (std::size_t i = 0; i < depth / 2; ++i) text += "ABS("; text += "1" + std::string(depth / 2, ')'); break;
      // A single name of 940 to 1040 letters.
      default: text = std::string(depth - 60, 'a'); break;
    }
  }
  return text;
}

// Records: blank, ordinary, and bytes at random (stored values no program would write).
std::vector<std::vector<std::uint8_t>> FuzzRecords(const TPDXFieldList& fields, std::mt19937& rng) {
  std::size_t size = 0;
  // The record must reach the end of the furthest field, or the copies below would write past it.
  for (const TPDXFieldDesc& f : fields) size = std::max<std::size_t>(size, f.Offset + f.Length);
  // The first record stays all zero; the other three are overwritten below.
  std::vector<std::vector<std::uint8_t>> records(4, std::vector<std::uint8_t>(size, 0));
  // Entry i belongs to field i of FuzzFields, here and in the next array. A field added there
  // needs an entry in both, or the loop reads past their ends.
  const char* ordinary[] = {"Smith", "5", "-3", "2.5", "12.5", "3.25", "T", "2001/2/3", "10:20:30", "2001/2/3 4:05", "9",
                            "", "张三", ""};
  const char* extreme[] = {"10%abc", "2147483647", "-32768", "1E308", "-99999.99", "-0.0001", "F", "9999/12/31",
                           "23:59:59.999", "1/1/1", "1", "", "on", ""};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const TPDXFieldDesc& f = fields[i];
    const std::string a = TextToPDXValue(f.Kind, f.Length, f.Decimals, ordinary[i]);
    const std::string b = TextToPDXValue(f.Kind, f.Length, f.Decimals, extreme[i]);
    // The shorter of the two lengths is copied, so a value cannot run into the next field; bytes
    // it does not cover stay zero.
    std::memcpy(records[1].data() + f.Offset, a.data(), std::min<std::size_t>(a.size(), f.Length));
    std::memcpy(records[2].data() + f.Offset, b.data(), std::min<std::size_t>(b.size(), f.Length));
  }
  std::uniform_int_distribution<int> byte(0, 255);
  for (std::uint8_t& b : records[3]) b = static_cast<std::uint8_t>(byte(rng));
  return records;
}

TEST(PdxExprFuzz, RandomTextsEndInAValueOrAnError) {
  // A fixed seed makes the draws repeat from run to run of the same build, so a reported text can
  // be met again.
  std::mt19937 rng(20240519);
  auto source = std::make_shared<TPDXRecordSource>("FUZZ", FuzzFields());
  std::vector<std::vector<std::uint8_t>> records = FuzzRecords(source->Fields(), rng);
  int parsed = 0, failed = 0, values = 0, errors = 0;
  std::uniform_int_distribution<int> option(0, 3);
  for (int i = 0; i < 5000; ++i) {
    const std::string text = RandomText(rng);
    // Refills the random record in place, 20 times over the 5000 texts, so its buffer stays where
    // it is.
    if (i % 250 == 0) {
      std::uniform_int_distribution<int> byte(0, 255);
      for (std::uint8_t& b : records[3]) b = static_cast<std::uint8_t>(byte(rng));
    }
    try {
      // A new parser for each text, so nothing is carried over from a parse that failed.
      TPDXParser parser(source);
      try {
        // 0 to 3 covers every combination of the two lowest option bits.
        parser.Parse(text, static_cast<std::uint8_t>(option(rng)));
      } catch (const Exception&) {
        ++failed;
        // A failed parse must not leave a partly built expression behind.
        EXPECT_FALSE(parser.Expression());
        continue;
      }
      // A text can parse without giving an expression; it then counts neither as parsed nor as
      // failed.
      if (!parser.Expression()) continue;
      ++parsed;
      const IValue& root = *parser.Expression();
      for (const auto& record : records) {
        // The source keeps a bare pointer into the record, and the parsed expression reads its
        // fields through the shared source. That is why one parse serves all four records.
        source->Record = record.data();
        for (int how = 0; how < 7; ++how) {
          // Each read has its own handler, so one that fails does not keep the others from
          // running. A parsed text thus adds 28 to values and errors together, four records by
          // seven reads.
          try {
            switch (how) {
              case 0: root.AsBoolean(); break;
              case 1: root.AsString(); break;
              case 2: root.AsInteger(); break;
              case 3: root.AsFloat(); break;
              case 4: root.AsDateTime(); break;
              case 5: root.TypeName(); break;
              default: root.CheckArguments(); break;
            }
            ++values;
          } catch (const Exception&) {
            ++errors;
          }
        }
      }
      // Cleared after the reads, so the next text is parsed with no record set.
      source->Record = nullptr;
    } catch (const std::exception& e) {
      // Reached by a standard exception that got past the inner handlers, which is the failure
      // this test looks for. The text is printed in hex because it may hold bytes that do not
      // print.
      ADD_FAILURE() << "text " << BytesToHex(text) << " ended in " << typeid(e).name() << ": " << e.what();
    }
  }
  // The run reached the evaluator often and both ends were seen.
  EXPECT_GT(parsed, 1000);
  // The four minimums guard the generator: a change that made nearly every text fail early, or
  // nearly every one succeed, would otherwise leave the test passing while it covered little.
  EXPECT_GT(failed, 1000);
  EXPECT_GT(values, 10000);
  EXPECT_GT(errors, 5000);
}

TEST(PdxExprFuzz, RandomBytesScan) {
  std::mt19937 rng(77);
  std::uniform_int_distribution<int> byte(0, 255), length(0, 300);
  for (int i = 0; i < 3000; ++i) {
    // Lengths run from 0 to 300, so the empty input is tried too. The string is declared before
    // the lexer and outlives it.
    std::string bytes(static_cast<std::size_t>(length(rng)), '\0');
    for (char& c : bytes) c = static_cast<char>(byte(rng));
    TPDXLexer lexer(bytes);
    // A scan of 300 bytes that uses up at least one byte per token stays well below 1000, so
    // reaching that count means the lexer no longer advances. EExpression is an accepted end of
    // the scan; any other exception leaves the loop and fails the test.
    int tokens = 0;
    try {
      while (lexer.Scan() != 0) ASSERT_LT(++tokens, 1000);
    } catch (const EExpression&) {
    }
  }
}

}  // namespace
