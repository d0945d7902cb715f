#pragma once
// The filter language of the client dataset: a filter text is compiled once against the
// dataset's fields and then tested per record.
//
// Language (keywords, field names and function names without regard to case):
//   condition   := or-expr
//   or-expr     := and-expr { OR and-expr }
//   and-expr    := not-expr { AND not-expr }
//   not-expr    := NOT not-expr | relation
//   relation    := sum [ ( = | <> | < | <= | > | >= ) sum | IS [NOT] NULL ]
//   sum         := product { ( + | - ) product }
//   product     := unary { ( * | / ) unary }
//   unary       := - unary | primary
//   primary     := ( condition ) | 'string' | number | TRUE | FALSE | NULL
//                | field | [any field name] | function ( args )
// Strings are written in apostrophes, an apostrophe inside doubled. Field names are
// letters, digits, "_" and non-Latin characters, or anything but "]" in brackets.
// Functions: SubString(s, from[, count]) (GBK bytes, from 1), Year, Month, Day, Hour,
// Minute, Second, Trim, TrimLeft, TrimRight, Upper, Lower (Latin letters only), GetDate().
//
// Comparing:
// - strings compare in GBK byte order; with foCaseInsensitive Latin letters fold;
// - "field = 'abc*'" (and "<>") is a prefix test unless foNoPartialCompare is set;
// - a string constant compared with a date, time or date-time operand is read as a date
//   ('yyyy/mm/dd', 'yyyy-mm-dd', optionally followed by 'hh:nn[:ss[.zzz]]', or a time
//   alone 'hh:nn[:ss]'); compared with a number it is read as a number, with a Boolean as
//   True/False/T/F/Yes/No/1/0. A constant that cannot be read fails the compilation;
// - a null operand compares as the empty value of its type ('' / 0 / False), the way
//   the program's expression language reads null fields, so a condition means the same
//   whether it runs as a filter text or is evaluated record by record; IS NULL tests
//   real nulls.
// Errors are EFilterError; evaluation never raises for record data.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/datetime.h"
#include "base/exception.h"
#include "base/variant.h"
#include "db/fieldtype.h"

// Filter options (a set).
using TFilterOptions = unsigned;
constexpr TFilterOptions foCaseInsensitive = 1;
constexpr TFilterOptions foNoPartialCompare = 2;

// A filter text that cannot be compiled. Kind says what went wrong; Position is the
// 0-based byte offset in the text (-1 when none applies).
class EFilterError : public Exception {
 public:
  enum class Kind { Syntax, UnknownField, UnknownFunction, TypeMismatch, BadConstant, TooComplex };
  EFilterError(Kind kind, const std::string& message, int position = -1)
      : Exception(message), kind_(kind), position_(position) {}
  Kind ErrorKind() const { return kind_; }
  int Position() const { return position_; }

 private:
  Kind kind_;
  int position_;
};

// The fields a filter is compiled against.
class TFilterFields {
 public:
  virtual ~TFilterFields() = default;
  // Number of the field with that name, compared without regard to case; -1 when none.
  virtual int FindField(std::string_view name) const = 0;
  virtual TFieldType FieldType(int field) const = 0;
};

// The record being tested.
class TFilterRecord {
 public:
  virtual ~TFilterRecord() = default;
  // Value of the field (numbers from FindField): Null (or Empty) when the field is null;
  // strings as UTF-8 text; dates and times as date-time values (or numbers).
  virtual Variant FieldValue(int field) const = 0;
};

// A simple TFilterFields over a list of names and types (tests, small callers).
class TFilterFieldList : public TFilterFields {
 public:
  struct Entry {
    std::string name;
    TFieldType type;
  };
  TFilterFieldList() = default;
  explicit TFilterFieldList(std::vector<Entry> entries) : entries_(std::move(entries)) {}
  void Add(std::string name, TFieldType type) { entries_.push_back({std::move(name), type}); }
  int FindField(std::string_view name) const override;
  TFieldType FieldType(int field) const override { return entries_.at(field).type; }

 private:
  std::vector<Entry> entries_;
};

namespace filter_detail {
struct Node;
}

class TFilterExpr {
 public:
  // Compiles text; raises EFilterError. An empty or blank text accepts every record.
  TFilterExpr(std::string_view text, const TFilterFields& fields, TFilterOptions options = 0);
  ~TFilterExpr();
  TFilterExpr(TFilterExpr&&) noexcept;
  TFilterExpr& operator=(TFilterExpr&&) noexcept;

  // True when the record satisfies the condition.
  bool Matches(const TFilterRecord& record) const;

  const std::string& Text() const { return text_; }
  TFilterOptions Options() const { return options_; }
  // The fields that the condition reads (each once, in order of first use).
  const std::vector<int>& UsedFields() const { return usedFields_; }
  // The clock of GetDate() (Now by default), replaceable for tests.
  void SetClock(std::function<TDateTime()> clock) { clock_ = std::move(clock); }

  // Nesting limit of parentheses, NOT and signs.
  static constexpr int kMaxDepth = 200;

 private:
  std::string text_;
  TFilterOptions options_;
  std::vector<int> usedFields_;
  std::unique_ptr<filter_detail::Node> root_;
  std::function<TDateTime()> clock_;
};

// Quotes text as a string literal of the language: apostrophes, each inner one doubled.
std::string FilterQuote(std::string_view text);
