#pragma once
// Scanner and parser of the expression language. TPDXParser turns a filter or check text
// into a tree of expression nodes (pdxexpr.h); names that are no function resolve to the
// fields of a record source, or through a handler of the caller's.
//
//   auto source = std::make_shared<TPDXRecordSource>(&table);   // or (name, field list)
//   TPDXParser parser(source);
//   parser.Parse("Qty > 0 AND Name LIKE 'A%'", options);      // raises on a bad text
//   source->Record = record;                                   // each record to judge
//   bool pass = parser.Expression()->AsBoolean();              // raises on a bad value
//
// Failures are exceptions: EExpression for the language's own messages (a bad text gives
// "Message <what> Line: <n> Col: <n> Text: <token>"), EConvertError for literals that do
// not convert, PDXError for fields that cannot be read, EPDXMathError for arithmetic.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "paradox/pdxexpr.h"

// Token codes.
namespace pdxtok {
constexpr int End = 0, Identifier = 257, IntegerLiteral = 258, FloatLiteral = 260, StringLiteral = 261, Comma = 262,
              Colon = 263, Dot = 264, LParen = 265, RParen = 266, Or = 267, Xor = 268, And = 269, Not = 270, Eq = 271,
              NEq = 272, GT = 273, LT = 274, GTE = 275, LTE = 276, Between = 277, In = 278, Like = 279, Plus = 280,
              Minus = 281, Divide = 282, Div = 283, Mult = 284, Mod = 285, Shl = 286, Shr = 287, Caret = 289,
              As = 290, BooleanKw = 291, Case = 292, Cast = 293, Else = 294, EndKw = 295, Escape = 296, FalseKw = 297,
              FloatKw = 298, If = 299, IntegerKw = 300, StringKw = 301, Then = 302, TrueKw = 303, When = 304, Space = 305,
              Comment = 306, NewLine = 307, Tab = 308, Invalid = 309;
}

// The scanner: one token at a time from a text in the engine's character set (GBK). It
// takes the longest match; among rules matching the same text the earlier rule wins. A
// double-byte character is never split, so a name never ends between its two bytes.
class TPDXLexer {
 public:
  explicit TPDXLexer(std::string_view bytes);
  // The next token code, 0 at the end (a NUL byte ends the text too). A token that
  // pushes more than 1024 matches (a name or number of 1024 characters) raises
  // EExpression "LexLib: match stack overflow".
  int Scan();
  // The text of the last token: a bracketed name without its brackets; a quoted literal
  // with its quotes, a doubled quote inside it standing for one.
  const std::string& Text() const { return text_; }
  // Lines read so far, and the column counter of the line read last.
  int LineNo() const { return lineNo_; }
  int ColNo() const { return colNo_; }

  static constexpr int kMatchStackSize = 1024;

 private:
  // One byte of the text, NUL at its end; a new line is taken once the last one is read.
  char ReadChar();
  // Gives a byte back to be read again.
  void UnreadChar(char c);
  // The longest match from here: its rule (0 for none), with text_ holding its text.
  int Match();
  int QuotedLiteral(char quote);

  std::string input_;                   // the lines, each followed by LF
  std::vector<std::size_t> lineStarts_;
  std::size_t pos_ = 0;                 // next byte to read
  std::string pushBack_;                // bytes given back, the next one last
  int lineNo_ = 0;
  int colNo_ = 0;
  bool done_ = false;
  std::string text_;
};

class TPDXParser;
// Resolves a name that is no function (upper-cased, GBK) with its call's arguments; a null
// result makes the name unknown.
using TPDXIdentifierEvent =
    std::function<IValuePtr(TPDXParser& sender, const std::string& name, const TIValueArray& args)>;

class TPDXParser {
 public:
  // Names resolve to the fields of the source (none when it is null).
  explicit TPDXParser(TPDXRecordSourcePtr source = nullptr);
  // Over an open table: a record source of the table's own.
  explicit TPDXParser(TPXBase* table);

  // Parses a UTF-8 text with the options (pdxfo). An empty text does nothing. On failure
  // Expression() is null and the error goes on to the caller. A text kept in the engine's
  // character set (a check of a validity file) goes in as gbk::Decode(text), which gives
  // back the same bytes to the scanner.
  void Parse(std::string_view text, std::uint8_t options);
  const IValuePtr& Expression() const { return expression_; }

  // The default name handler: a field of the source whose name equals name without
  // regard to the case of single-byte letters; the arguments are ignored.
  IValuePtr ResolveFieldIdentifier(const std::string& name, const TIValueArray& args);

  const TPDXRecordSourcePtr& Source() const { return source_; }
  TPDXIdentifierEvent OnIdentifier;
  // The field whose check is parsed, for handlers of checks.
  std::string FieldName;
  std::uint8_t Options = 0;

  // The parse stack holds this many entries; deeper texts, and trees nested deeper, fail
  // with "Parser stack overflow".
  static constexpr int kStackSize = 1048;

 private:
  friend class TPDXParseRun;
  TPDXRecordSourcePtr source_;
  IValuePtr expression_;
};

// A filter text compiled once for a table and judged per record buffer of that table (the
// stored form, record size bytes). The table must outlive the filter.
class TPDXCompiledFilter {
 public:
  // Raises as TPDXParser::Parse does. An empty text sets no condition.
  TPDXCompiledFilter(TPXBase* table, std::string_view text, std::uint8_t options);
  // Whether the record passes; raises when a value of it cannot be read.
  bool Accepts(const std::uint8_t* record) const;
  const IValuePtr& Expression() const { return parser_.Expression(); }

 private:
  TPDXRecordSourcePtr source_;
  TPDXParser parser_;
};
