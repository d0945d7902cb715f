/*
 * Compiles a filter condition into a tree of typed nodes once, then evaluates that tree against
 * one record at a time. The TFilterExpr constructor runs a Parser, which pulls tokens from a Lexer
 * one ahead, settles the type of each node while building it and notes which fields are used.
 * Matches then lets an Evaluator walk the tree recursively, relying on the types the parser has
 * already brought into line. A bad filter text throws EFilterError with a position, whereas a
 * field value that cannot be read or converted during evaluation just counts as null. A blank text
 * builds no tree and accepts every record.
 */
#include "db/filter.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/format.h"
#include "base/textcodec.h"
#include "db/dbtext.h"
#include "db/field.h"

namespace {

bool IsAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// Bytes from 0x80 up count as name characters, so a field name in UTF-8 beyond ASCII needs no
// brackets.
bool IsNameChar(unsigned char c) { return IsAsciiLetter(c) || IsDigit(c) || c == '_' || c >= 0x80; }

bool IsAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// GBK byte order; Latin letters folded when asked. UTF-8 multi-byte sequences never
// contain ASCII bytes, so folding the UTF-8 text folds exactly the Latin letters.
int CompareText(std::string_view a, std::string_view b, bool caseInsensitive) {
  if (caseInsensitive) {
    std::string fa = UpperCase(a), fb = UpperCase(b);
    // ASCII characters have the same single bytes in GBK, so plain byte order gives the same
    // answer without a conversion. The result is brought to -1, 0 or 1.
    if (IsAscii(fa) && IsAscii(fb)) return fa.compare(fb) < 0 ? -1 : (fa == fb ? 0 : 1);
    return gbk::Compare(fa, fb);
  }
  if (IsAscii(a) && IsAscii(b)) {
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return gbk::Compare(a, b);
}

bool StartsWithText(std::string_view s, std::string_view prefix, bool caseInsensitive) {
  // Also keeps the substr calls below at the full prefix length, so a shorter text can never
  // match.
  if (s.size() < prefix.size()) return false;
  if (!caseInsensitive) return s.substr(0, prefix.size()) == prefix;
  return SameText(s.substr(0, prefix.size()), prefix);
}

}  // namespace

// Reads a date, date-time or time constant, or a date-time serial; false when the text
// is none of them.
static bool ParseDateText(std::string_view text, TDateTime& out) {
  return dbtext::TryReadDateTime(text, out, dbtext::TDateTextForms{false, false, true});
}

// Linear search ignoring case; with duplicate names the first entry wins. The parser turns -1 into
// an unknown field error, and also uses it to decide whether a reserved word may be a field name.
int TFilterFieldList::FindField(std::string_view name) const {
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (SameText(entries_[i].name, name)) return static_cast<int>(i);
  return -1;
}

// Uses the single quote because that is the delimiter the lexer's ReadString looks for.
std::string FilterQuote(std::string_view text) { return QuotedStr(text, '\''); }

namespace filter_detail {

// Null is the type of the bare NULL constant. Bytes covers fields of no other kind: they can be
// tested for null, but Unify refuses to compare them with anything else.
enum class VT : std::uint8_t { Null, String, Number, Date, Bool, Bytes };

// The type decides which member counts: str for String and Bytes, num for Number and Date, b for
// Bool. The null flag is separate from the type, so a null field still carries its kind.
struct Value {
  bool null = true;
  VT type = VT::Null;
  double num = 0;
  bool b = false;
  std::string str;
  std::string dec;  // a number's exact decimal text when known (BCD values, literals)
};

// Evaluator::Eval switches over these without a default. A new operator without a case there
// leaves the caller's fresh Value untouched, which Test reads as false.
enum class Op : std::uint8_t {
  Const, Field, Neg, Not, And, Or, Eq, Ne, Lt, Le, Gt, Ge, PrefixEq, PrefixNe,
  Add, Sub, Mul, Div, Concat, IsNull, IsNotNull,
  SubString, Year, Month, Day, Hour, Minute, Second, Trim, TrimLeft, TrimRight, Upper, Lower, GetDate
};

// The type is that of the result and is fixed during parsing. field is meaningful only for
// Op::Field and constant only for Op::Const; pos is a zero-based byte offset into the filter text.
// depth is the height of the subtree, 1 for a leaf, and is kept up to date by Attach.
struct Node {
  Op op = Op::Const;
  VT type = VT::Null;
  int field = -1;
  int pos = 0;
  int depth = 1;
  Value constant;
  std::vector<std::unique_ptr<Node>> args;
};

}  // namespace filter_detail

using filter_detail::Node;
using filter_detail::Op;
using filter_detail::Value;
using filter_detail::VT;

namespace {

// Bracketed is kept apart from Name so that [AND], [NULL] or [TRUE] reads as a field, never as a
// keyword or constant.
enum class Tok { End, Name, Bracketed, String, Number, LParen, RParen, Comma, Eq, Ne, Lt, Le, Gt, Ge, Plus, Minus, Star, Slash };

struct Token {
  Tok kind = Tok::End;
  std::string text;  // names, strings (unquoted), numbers
  int pos = 0;
};

// Limits the height of the tree, which the nesting limit of DepthGuard does not cover: "1+1+1+..."
// is parsed in a loop without nesting, yet adds a level per operator, and evaluation recurses
// through each level.
constexpr int kMaxTreeDepth = 1000;

// Offsets are zero-based inside the code and one-based in messages: offset 0 prints as "at
// position 1".
std::string PosText(int pos) { return " at position " + std::to_string(pos + 1); }

// The exception carries the zero-based offset, unlike the message text. Being noreturn, it lets
// callers such as ParsePrimary end a branch here without returning a node.
[[noreturn]] void Fail(EFilterError::Kind kind, const std::string& message, int pos) {
  throw EFilterError(kind, message, pos);
}

// A single forward pass over the text. Only a view is held, so the text must outlive the lexer;
// tokens own copies of their text.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : s_(text) {}

  // Bytes up to and including the space are skipped, so control characters separate tokens too.
  // Once the text is used up, further calls keep returning End.
  Token Next() {
    while (pos_ < s_.size() && static_cast<unsigned char>(s_[pos_]) <= ' ') ++pos_;
    Token t;
    t.pos = static_cast<int>(pos_);
    if (pos_ >= s_.size()) return t;
    unsigned char c = static_cast<unsigned char>(s_[pos_]);
    switch (c) {
      case '(': ++pos_; t.kind = Tok::LParen; return t;
      case ')': ++pos_; t.kind = Tok::RParen; return t;
      case ',': ++pos_; t.kind = Tok::Comma; return t;
      case '=': ++pos_; t.kind = Tok::Eq; return t;
      case '+': ++pos_; t.kind = Tok::Plus; return t;
      case '-': ++pos_; t.kind = Tok::Minus; return t;
      case '*': ++pos_; t.kind = Tok::Star; return t;
      case '/': ++pos_; t.kind = Tok::Slash; return t;
      // The two-character operators are tried first, so "<=" does not split into "<" and "=".
      case '<':
        ++pos_;
        if (pos_ < s_.size() && s_[pos_] == '>') { ++pos_; t.kind = Tok::Ne; }
        else if (pos_ < s_.size() && s_[pos_] == '=') { ++pos_; t.kind = Tok::Le; }
        else t.kind = Tok::Lt;
        return t;
      case '>':
        ++pos_;
        if (pos_ < s_.size() && s_[pos_] == '=') { ++pos_; t.kind = Tok::Ge; }
        else t.kind = Tok::Gt;
        return t;
      // A "!" without "=" is no operator; it leaves the switch and ends in the unexpected
      // character error below.
      case '!':
        if (pos_ + 1 < s_.size() && s_[pos_ + 1] == '=') { pos_ += 2; t.kind = Tok::Ne; return t; }
        break;
      case '\'':
        ReadString(t);
        return t;
      case '[':
        ReadBracketed(t);
        return t;
      default: break;
    }
    // A point starts a number only when a digit follows, as in ".5". This test must come before
    // the name test, because digits are name characters too.
    if (IsDigit(c) || (c == '.' && pos_ + 1 < s_.size() && IsDigit(static_cast<unsigned char>(s_[pos_ + 1])))) {
      ReadNumber(t);
      return t;
    }
    // No name starts with a digit here, since digits were taken by the number branch above.
    if (IsNameChar(c)) {
      std::size_t b = pos_;
      while (pos_ < s_.size() && IsNameChar(static_cast<unsigned char>(s_[pos_]))) ++pos_;
      t.text = std::string(s_.substr(b, pos_ - b));
      t.kind = Tok::Name;
      return t;
    }
    Fail(EFilterError::Kind::Syntax, std::string("Unexpected character '") + static_cast<char>(c) + "' in filter" + PosText(t.pos), t.pos);
  }

 private:
  // A quoted string from its opening quote; a doubled quote stands for one.
  void ReadString(Token& t) {
    ++pos_;
    for (;;) {
      // The error points at the opening quote, not at the end of the text where the scan stopped.
      if (pos_ >= s_.size()) Fail(EFilterError::Kind::Syntax, "Unterminated string in filter" + PosText(t.pos), t.pos);
      if (s_[pos_] == '\'') {
        // The doubled quote must be tested before the closing one: 'It''s' gives It's, and ''''
        // gives a single quote.
        if (pos_ + 1 < s_.size() && s_[pos_ + 1] == '\'') {
          t.text += '\'';
          pos_ += 2;
          continue;
        }
        ++pos_;
        break;
      }
      t.text += s_[pos_++];
    }
    t.kind = Tok::String;
  }

  // A field name in brackets.
  void ReadBracketed(Token& t) {
    // There is no escape for "]", so a bracketed name ends at the first one. Blanks and other
    // characters inside are kept as they stand.
    std::size_t close = s_.find(']', pos_ + 1);
    if (close == std::string_view::npos)
      Fail(EFilterError::Kind::Syntax, "Missing ']' in filter" + PosText(t.pos), t.pos);
    t.text = std::string(s_.substr(pos_ + 1, close - pos_ - 1));
    pos_ = close + 1;
    if (t.text.empty()) Fail(EFilterError::Kind::Syntax, "Empty field name in filter" + PosText(t.pos), t.pos);
    t.kind = Tok::Bracketed;
  }

  // A number: digits, a fraction, an exponent; a name character right after it is an error.
  void ReadNumber(Token& t) {
    std::size_t b = pos_;
    while (pos_ < s_.size() && IsDigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      while (pos_ < s_.size() && IsDigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      std::size_t e = pos_ + 1;
      // The exponent is consumed only when a digit follows the optional sign. For "1e" or "1e+"
      // the position stays on the "e", and the name character check at the end rejects the number.
      if (e < s_.size() && (s_[e] == '+' || s_[e] == '-')) ++e;
      if (e < s_.size() && IsDigit(static_cast<unsigned char>(s_[e]))) {
        pos_ = e;
        while (pos_ < s_.size() && IsDigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        // Generated float texts may carry ".0" after an exponent ("1E20.0").
        std::size_t z = pos_;
        // Drops a fraction made only of zeros: "1E20.0" yields the text "1E20" and the position
        // moves past ".0". With "1E20.05" the zero run stops at a digit, so nothing is dropped;
        // the number ends after "1E20" and ".05" becomes a token of its own, which the parser then
        // rejects.
        if (z + 1 < s_.size() && s_[z] == '.' && s_[z + 1] == '0') {
          ++z;
          while (z < s_.size() && s_[z] == '0') ++z;
          if (z >= s_.size() || !IsDigit(static_cast<unsigned char>(s_[z]))) {
            t.text = std::string(s_.substr(b, pos_ - b));
            pos_ = z;
            if (pos_ < s_.size() && IsNameChar(static_cast<unsigned char>(s_[pos_])))
              Fail(EFilterError::Kind::Syntax, "Invalid number in filter" + PosText(t.pos), t.pos);
            t.kind = Tok::Number;
            return;
          }
        }
      }
    }
    // Makes "12abc" one clear error instead of the number 12 followed by a name.
    if (pos_ < s_.size() && IsNameChar(static_cast<unsigned char>(s_[pos_])))
      Fail(EFilterError::Kind::Syntax, "Invalid number in filter" + PosText(t.pos), t.pos);
    t.text = std::string(s_.substr(b, pos_ - b));
    t.kind = Tok::Number;
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

const char* TypeWord(VT t) {
  switch (t) {
    case VT::Null: return "null";
    case VT::String: return "text";
    case VT::Number: return "number";
    case VT::Date: return "date";
    case VT::Bool: return "Boolean";
    case VT::Bytes: return "binary";
  }
  return "?";
}

// Types not listed, such as blobs and graphics, become Bytes and are then usable only in null
// tests. Memo types count as text.
VT TypeOfField(TFieldType t) {
  switch (t) {
    case ftString: case ftFixedChar: case ftWideString: case ftGuid: case ftMemo: case ftFmtMemo: case ftOraClob:
      return VT::String;
    case ftSmallint: case ftInteger: case ftWord: case ftFloat: case ftCurrency: case ftBCD: case ftAutoInc:
    case ftLargeint: case ftFMTBcd:
      return VT::Number;
    case ftDate: case ftTime: case ftDateTime: case ftTimeStamp:
      return VT::Date;
    case ftBoolean:
      return VT::Bool;
    default:
      return VT::Bytes;
  }
}

// Both argument limits are inclusive.
struct FunctionInfo {
  const char* name;
  Op op;
  int minArgs, maxArgs;
};
// Names are matched without regard to case. A new entry also needs a case in Evaluator::Eval, and
// a type rule in ParseCall unless it takes one text and returns text, which is the default there.
constexpr FunctionInfo kFunctions[] = {
    {"SUBSTRING", Op::SubString, 2, 3}, {"YEAR", Op::Year, 1, 1},       {"MONTH", Op::Month, 1, 1},
    {"DAY", Op::Day, 1, 1},             {"HOUR", Op::Hour, 1, 1},       {"MINUTE", Op::Minute, 1, 1},
    {"SECOND", Op::Second, 1, 1},       {"TRIM", Op::Trim, 1, 1},       {"TRIMLEFT", Op::TrimLeft, 1, 1},
    {"TRIMRIGHT", Op::TrimRight, 1, 1}, {"UPPER", Op::Upper, 1, 1},     {"LOWER", Op::Lower, 1, 1},
    {"GETDATE", Op::GetDate, 0, 0},
};

// A recursive descent parser with one token of lookahead in cur_. From loosest to tightest the
// levels are OR, AND, NOT, comparison, sum, product, sign and primary, so "a = 1 OR b = 2 AND c =
// 3" groups the AND first. Types are checked as nodes are built, so a mismatch surfaces before any
// record is read. The field list and the used list are references and must outlive the parser.
class Parser {
 public:
  Parser(std::string_view text, const TFilterFields& fields, TFilterOptions options, std::vector<int>& used)
      : lex_(text), fields_(fields), options_(options), used_(used) {
    // Every parse method expects cur_ to hold the token it starts on. A text that begins with an
    // invalid character therefore throws here already.
    Advance();
  }

  std::unique_ptr<Node> ParseAll() {
    auto root = ParseOr();
    // Catches leftovers such as the second name in "A = 1 B", where the grammar stopped early.
    if (cur_.kind != Tok::End) Fail(EFilterError::Kind::Syntax, "Unexpected text in filter" + PosText(cur_.pos), cur_.pos);
    // A lone Boolean field is a valid filter, while "A + 1" is not.
    if (root->type != VT::Bool)
      Fail(EFilterError::Kind::TypeMismatch, "The filter is not a condition (its value is " + std::string(TypeWord(root->type)) + ")", root->pos);
    return root;
  }

 private:
  // Limits the parser's own recursion. It is placed in ParseOr, ParseNot, ParseUnary and
  // ParseCall, so that every way the grammar can call itself passes through a guard. New recursive
  // rules need one as well.
  struct DepthGuard {
    explicit DepthGuard(Parser& p) : p_(p) {
      if (++p_.depth_ > TFilterExpr::kMaxDepth)
        Fail(EFilterError::Kind::TooComplex, "The filter is nested too deeply", p_.cur_.pos);
    }
    ~DepthGuard() { --p_.depth_; }
    Parser& p_;
  };

  void Advance() { cur_ = lex_.Next(); }
  // Only unbracketed names qualify, so neither [and] nor 'and' acts as a keyword.
  bool IsKeyword(const char* word) const { return cur_.kind == Tok::Name && SameText(cur_.text, word); }

  void Expect(Tok kind, const char* what) {
    if (cur_.kind != kind) Fail(EFilterError::Kind::Syntax, std::string(what) + " expected in filter" + PosText(cur_.pos), cur_.pos);
    Advance();
  }

  static std::unique_ptr<Node> Make(Op op, VT type, int pos) {
    auto n = std::make_unique<Node>();
    n->op = op;
    n->type = type;
    n->pos = pos;
    return n;
  }

  // Adds an operand and keeps the tree within the depth limit (evaluation recurses).
  static void Attach(Node& parent, std::unique_ptr<Node> child) {
    // Only the new child needs checking, as earlier operands are already counted in the parent's
    // depth.
    if (child->depth + 1 > parent.depth) parent.depth = child->depth + 1;
    if (parent.depth > kMaxTreeDepth)
      Fail(EFilterError::Kind::TooComplex, "The filter is nested too deeply", parent.pos);
    parent.args.push_back(std::move(child));  // NOLINT
  }

  // AND and OR chains become one node with many operands.
  static std::unique_ptr<Node> Chain(Op op, std::unique_ptr<Node> left, std::unique_ptr<Node> right, int pos) {
    // Extending the left node keeps "a AND b AND c AND d" at one node with four operands, so a
    // long list of conditions does not run into kMaxTreeDepth. A group in parentheses on the right
    // stays a node of its own.
    if (left->op == op) {
      Attach(*left, std::move(right));
      return left;
    }
    auto n = Make(op, VT::Bool, pos);
    Attach(*n, std::move(left));
    Attach(*n, std::move(right));
    return n;
  }

  void RequireBool(const Node& n, const char* what) {
    if (n.type != VT::Bool)
      Fail(EFilterError::Kind::TypeMismatch, std::string(what) + " needs a condition, not " + TypeWord(n.type) + PosText(n.pos), n.pos);
  }

  std::unique_ptr<Node> ParseOr() {
    // Parentheses and function arguments both come back through here, so each costs a nesting
    // level.
    DepthGuard g(*this);
    return ParseChain("OR", Op::Or, &Parser::ParseAnd);
  }

  std::unique_ptr<Node> ParseAnd() { return ParseChain("AND", Op::And, &Parser::ParseNot); }

  // operand { keyword operand }: conditions joined by AND or OR.
  std::unique_ptr<Node> ParseChain(const char* keyword, Op op, std::unique_ptr<Node> (Parser::*operand)()) {
    auto left = (this->*operand)();
    while (IsKeyword(keyword)) {
      int pos = cur_.pos;
      Advance();
      auto right = (this->*operand)();
      // The Boolean check happens only once a keyword is found. A single operand passes through
      // with any type, which is what lets "(A + B) * 2" and function arguments go through ParseOr.
      RequireBool(*left, keyword);
      RequireBool(*right, keyword);
      left = Chain(op, std::move(left), std::move(right), pos);
    }
    return left;
  }

  std::unique_ptr<Node> ParseNot() {
    // NOT binds looser than a comparison: "NOT A = 1" means NOT (A = 1). Calling itself for the
    // operand allows repeated NOTs.
    if (IsKeyword("NOT")) {
      DepthGuard g(*this);
      int pos = cur_.pos;
      Advance();
      auto operand = ParseNot();
      RequireBool(*operand, "NOT");
      auto n = Make(Op::Not, VT::Bool, pos);
      Attach(*n, std::move(operand));
      return n;
    }
    return ParseRelation();
  }

  static bool IsStringConst(const Node& n) { return n.op == Op::Const && n.type == VT::String; }
  // Matches the NULL keyword only, not a field whose value happens to be null.
  static bool IsNullConst(const Node& n) { return n.op == Op::Const && n.type == VT::Null; }

  // Turns a string constant into a constant of type target; fails when it cannot be read.
  void ConvertConst(Node& n, VT target) {
    const std::string text = n.constant.str;
    Value v;
    v.null = false;
    v.type = target;
    switch (target) {
      case VT::Date:
        if (!ParseDateText(text, v.num))
          Fail(EFilterError::Kind::BadConstant, "'" + text + "' is not a valid date" + PosText(n.pos), n.pos);
        break;
      case VT::Number:
        if (!TryStrToFloat(text, v.num))
          Fail(EFilterError::Kind::BadConstant, "'" + text + "' is not a valid number" + PosText(n.pos), n.pos);
        // The exact text is kept beside the double so that Compare can tell apart numbers with
        // more digits than a double holds.
        v.dec = Trim(text);
        break;
      case VT::Bool: {
        std::string u = UpperCase(Trim(text));
        if (u == "TRUE" || u == "T" || u == "YES" || u == "Y" || u == "1") v.b = true;
        else if (u == "FALSE" || u == "F" || u == "NO" || u == "N" || u == "0") v.b = false;
        else Fail(EFilterError::Kind::BadConstant, "'" + text + "' is not a valid Boolean" + PosText(n.pos), n.pos);
        break;
      }
      default:
        return;
    }
    // The constant and the node's type change together, because Eval hands the constant out with
    // its own type while the parser checks the node's.
    n.constant = std::move(v);
    n.type = target;
  }

  [[noreturn]] void Mismatch(const Node& a, const Node& b, int pos) {
    Fail(EFilterError::Kind::TypeMismatch,
         std::string("Type mismatch in filter: ") + TypeWord(a.type) + " and " + TypeWord(b.type) + PosText(pos), pos);
  }

  // Brings both operands of a comparison to one type.
  void Unify(Node& a, Node& b, int pos) {
    // Equal types need no work, except that two Bytes or two Null operands fall through to the
    // mismatch at the end.
    if (a.type == b.type && a.type != VT::Bytes && a.type != VT::Null) return;
    // Only constants are converted, and only once, at parse time: a date field compared with a
    // quoted date gets a Date constant here. A text field compared with a number is a mismatch,
    // since its values vary by record.
    if (IsStringConst(a) && b.type != VT::String && b.type != VT::Bytes && b.type != VT::Null) {
      ConvertConst(a, b.type);
      return;
    }
    if (IsStringConst(b) && a.type != VT::String && a.type != VT::Bytes && a.type != VT::Null) {
      ConvertConst(b, a.type);
      return;
    }
    // Dates and numbers compare as day numbers.
    if ((a.type == VT::Date && b.type == VT::Number) || (a.type == VT::Number && b.type == VT::Date)) return;
    // A Boolean compared with the number constants 1 and 0.
    for (int side = 0; side < 2; ++side) {
      // The two passes swap the roles, so "Active = 1" and "1 = Active" both work. Any other
      // number, such as 2, stays a mismatch.
      Node& x = side == 0 ? a : b;
      Node& y = side == 0 ? b : a;
      if (x.type == VT::Bool && y.op == Op::Const && y.type == VT::Number && (y.constant.num == 0 || y.constant.num == 1)) {
        y.constant.b = y.constant.num == 1;
        y.constant.type = VT::Bool;
        y.type = VT::Bool;
        return;
      }
    }
    Mismatch(a, b, pos);
  }

  std::unique_ptr<Node> ParseRelation() {
    auto left = ParseSum();
    // The test applies to the whole sum on its left: "A + B IS NULL" tests the result of the
    // addition.
    if (IsKeyword("IS")) {
      int pos = cur_.pos;
      Advance();
      bool negate = false;
      if (IsKeyword("NOT")) {
        negate = true;
        Advance();
      }
      if (!IsKeyword("NULL")) Fail(EFilterError::Kind::Syntax, "NULL expected in filter" + PosText(cur_.pos), cur_.pos);
      Advance();
      auto n = Make(negate ? Op::IsNotNull : Op::IsNull, VT::Bool, pos);
      Attach(*n, std::move(left));
      return n;
    }
    Op op;
    switch (cur_.kind) {
      case Tok::Eq: op = Op::Eq; break;
      case Tok::Ne: op = Op::Ne; break;
      case Tok::Lt: op = Op::Lt; break;
      case Tok::Le: op = Op::Le; break;
      case Tok::Gt: op = Op::Gt; break;
      case Tok::Ge: op = Op::Ge; break;
      // Without an operator the sum is passed up unchanged, whatever its type. Only one comparison
      // is read per call, so "a = b = c" is an error at the second "=".
      default: return left;
    }
    int pos = cur_.pos;
    Advance();
    auto right = ParseSum();
    // "x = NULL" and "x <> NULL" mean IS NULL and IS NOT NULL.
    if (IsNullConst(*right) || IsNullConst(*left)) {
      if (op != Op::Eq && op != Op::Ne)
        Fail(EFilterError::Kind::TypeMismatch, "NULL can only be tested with = or <>" + PosText(pos), pos);
      auto n = Make(op == Op::Eq ? Op::IsNull : Op::IsNotNull, VT::Bool, pos);
      // The operand that is not NULL gets tested. For "NULL = NULL" the left constant is attached,
      // and the condition holds.
      Attach(*n, IsNullConst(*right) ? std::move(left) : std::move(right));
      return n;
    }
    // A trailing "*" in a string constant compared with text asks for a prefix match.
    if ((op == Op::Eq || op == Op::Ne) && !(options_ & foNoPartialCompare)) {
      // When both sides are string constants only the right one is examined for the star.
      Node* c = IsStringConst(*right) ? right.get() : (IsStringConst(*left) ? left.get() : nullptr);
      Node* other = c == right.get() ? left.get() : right.get();
      if (c && other->type == VT::String && !c->constant.str.empty() && c->constant.str.back() == '*') {
        // Only the last star is special: 'Smi*' becomes the prefix Smi, and 'a**' the prefix "a*".
        // A lone '*' leaves an empty prefix, which any text starts with.
        c->constant.str.pop_back();
        auto n = Make(op == Op::Eq ? Op::PrefixEq : Op::PrefixNe, VT::Bool, pos);
        // The prefix must be the second operand whichever side it was written on, since Eval reads
        // it straight from args[1]. Swapping is harmless because = and <> are symmetric.
        if (c == right.get()) {
          Attach(*n, std::move(left));
          Attach(*n, std::move(right));
        } else {
          Attach(*n, std::move(right));
          Attach(*n, std::move(left));
        }
        return n;
      }
    }
    Unify(*left, *right, pos);
    auto n = Make(op, VT::Bool, pos);
    Attach(*n, std::move(left));
    Attach(*n, std::move(right));
    return n;
  }

  std::unique_ptr<Node> ParseSum() {
    auto left = ParseProduct();
    // The loop groups to the left: 10 - 3 - 2 is (10 - 3) - 2, which gives 5.
    while (cur_.kind == Tok::Plus || cur_.kind == Tok::Minus) {
      bool plus = cur_.kind == Tok::Plus;
      int pos = cur_.pos;
      Advance();
      auto right = ParseProduct();
      VT a = left->type, b = right->type;
      std::unique_ptr<Node> n;
      // A date plus or minus a number is a date, and a date minus a date is a number of days. Two
      // texts can only be joined with "+". String constants are not converted here, so a date
      // field minus a quoted date is a mismatch.
      if (a == VT::Number && b == VT::Number) n = Make(plus ? Op::Add : Op::Sub, VT::Number, pos);
      else if (plus && a == VT::String && b == VT::String) n = Make(Op::Concat, VT::String, pos);
      else if (a == VT::Date && b == VT::Number) n = Make(plus ? Op::Add : Op::Sub, VT::Date, pos);
      else if (plus && a == VT::Number && b == VT::Date) n = Make(Op::Add, VT::Date, pos);
      else if (!plus && a == VT::Date && b == VT::Date) n = Make(Op::Sub, VT::Number, pos);
      else Mismatch(*left, *right, pos);
      Attach(*n, std::move(left));
      Attach(*n, std::move(right));
      left = std::move(n);
    }
    return left;
  }

  std::unique_ptr<Node> ParseProduct() {
    auto left = ParseUnary();
    // Groups to the left like ParseSum: 24 / 4 / 2 gives 3. Both sides must already be numbers.
    while (cur_.kind == Tok::Star || cur_.kind == Tok::Slash) {
      bool mul = cur_.kind == Tok::Star;
      int pos = cur_.pos;
      Advance();
      auto right = ParseUnary();
      if (left->type != VT::Number || right->type != VT::Number) Mismatch(*left, *right, pos);
      auto n = Make(mul ? Op::Mul : Op::Div, VT::Number, pos);
      Attach(*n, std::move(left));
      Attach(*n, std::move(right));
      left = std::move(n);
    }
    return left;
  }

  std::unique_ptr<Node> ParseUnary() {
    if (cur_.kind == Tok::Minus || cur_.kind == Tok::Plus) {
      DepthGuard g(*this);
      bool minus = cur_.kind == Tok::Minus;
      int pos = cur_.pos;
      Advance();
      auto operand = ParseUnary();
      if (operand->type != VT::Number)
        Fail(EFilterError::Kind::TypeMismatch, std::string("A sign needs a number, not ") + TypeWord(operand->type) + PosText(pos), pos);
      if (!minus) return operand;
      // A signed constant stays a constant, so Unify and ParseCall can still treat it as one. The
      // position moves to the sign, where later messages will point.
      if (operand->op == Op::Const) {
        operand->constant.num = -operand->constant.num;
        std::string& dec = operand->constant.dec;  // the exact text turns with the number
        if (!dec.empty()) dec = dec[0] == '-' ? dec.substr(1) : "-" + dec;
        operand->pos = pos;
        return operand;
      }
      auto n = Make(Op::Neg, VT::Number, pos);
      Attach(*n, std::move(operand));
      return n;
    }
    return ParsePrimary();
  }

  std::unique_ptr<Node> Constant(Value v, int pos) {
    auto n = Make(Op::Const, v.type, pos);
    n->constant = std::move(v);
    return n;
  }

  // The node's type comes from the field's declared type, and FetchField converts each value to it
  // later. The used list gets each field index once, in order of first appearance.
  std::unique_ptr<Node> FieldNode(const std::string& name, int pos) {
    int f = fields_.FindField(name);
    if (f < 0) Fail(EFilterError::Kind::UnknownField, "Field '" + name + "' not found in filter" + PosText(pos), pos);
    auto n = Make(Op::Field, TypeOfField(fields_.FieldType(f)), pos);
    n->field = f;
    bool seen = false;
    for (int u : used_) seen = seen || u == f;
    if (!seen) used_.push_back(f);
    return n;
  }

  std::unique_ptr<Node> ParsePrimary() {
    // Copied because Advance overwrites cur_, while the text and position are still needed
    // afterwards.
    Token t = cur_;
    switch (t.kind) {
      case Tok::LParen: {
        Advance();
        auto inner = ParseOr();
        Expect(Tok::RParen, "')'");
        // Parentheses leave no node of their own; the grouping is already in the shape of the
        // tree.
        return inner;
      }
      case Tok::String: {
        Advance();
        Value v;
        v.null = false;
        v.type = VT::String;
        v.str = t.text;
        return Constant(std::move(v), t.pos);
      }
      case Tok::Number: {
        Advance();
        Value v;
        v.null = false;
        v.type = VT::Number;
        if (!TryStrToFloat(t.text, v.num))
          Fail(EFilterError::Kind::BadConstant, "Invalid number '" + t.text + "' in filter" + PosText(t.pos), t.pos);
        // Keeps digits that the double above may have rounded away.
        v.dec = t.text;
        return Constant(std::move(v), t.pos);
      }
      case Tok::Bracketed:
        Advance();
        return FieldNode(t.text, t.pos);
      case Tok::Name: {
        Advance();
        // A name followed by "(" is always a call, even when a field has that name. A bare Year
        // without parentheses is looked up as a field.
        if (cur_.kind == Tok::LParen) return ParseCall(t);
        // TRUE, FALSE and NULL win over fields of the same name, which then need brackets.
        if (SameText(t.text, "TRUE") || SameText(t.text, "FALSE")) {
          Value v;
          v.null = false;
          v.type = VT::Bool;
          v.b = SameText(t.text, "TRUE");
          return Constant(std::move(v), t.pos);
        }
        if (SameText(t.text, "NULL")) return Constant(Value{}, t.pos);
        // In operand position these words may name a field if one exists. A NOT at the start of a
        // condition never gets here, because ParseNot takes it first.
        static const char* const kReserved[] = {"AND", "OR", "NOT", "IS"};
        for (const char* word : kReserved)
          if (SameText(t.text, word) && fields_.FindField(t.text) < 0)
            Fail(EFilterError::Kind::Syntax, "Unexpected " + UpperCase(t.text) + " in filter" + PosText(t.pos), t.pos);
        return FieldNode(t.text, t.pos);
      }
      case Tok::End:
        Fail(EFilterError::Kind::Syntax, "Unexpected end of filter" + PosText(t.pos), t.pos);
      default:
        Fail(EFilterError::Kind::Syntax, "Operand expected in filter" + PosText(t.pos), t.pos);
    }
  }

  std::unique_ptr<Node> ParseCall(const Token& name) {
    // Together with the guard in ParseOr, a call nested in an argument costs two levels.
    DepthGuard g(*this);
    const FunctionInfo* info = nullptr;
    for (const auto& f : kFunctions)
      if (SameText(name.text, f.name)) info = &f;
    if (!info) Fail(EFilterError::Kind::UnknownFunction, "Unknown function '" + name.text + "' in filter" + PosText(name.pos), name.pos);
    Advance();  // (
    auto n = Make(info->op, VT::Null, name.pos);
    // An empty list is allowed at this point for GETDATE(); the count check below rejects it for
    // the other functions.
    if (cur_.kind != Tok::RParen) {
      for (;;) {
        Attach(*n, ParseOr());
        if (cur_.kind != Tok::Comma) break;
        Advance();
      }
    }
    Expect(Tok::RParen, "')'");
    int count = static_cast<int>(n->args.size());
    if (count < info->minArgs || count > info->maxArgs)
      Fail(EFilterError::Kind::Syntax, "Wrong number of arguments for " + name.text + PosText(name.pos), name.pos);
    // Checks one argument. A string constant is converted when a date or number is wanted, so
    // SUBSTRING(Name, '2') works, and a number may stand for a date as its day number. A bare NULL
    // is rejected.
    auto need = [&](std::size_t i, VT t) {
      Node& a = *n->args[i];
      if (a.type == t) return;
      if (IsStringConst(a) && (t == VT::Date || t == VT::Number)) {
        ConvertConst(a, t);
        return;
      }
      if (t == VT::Date && a.type == VT::Number) return;
      Fail(EFilterError::Kind::TypeMismatch,
           "Argument " + std::to_string(i + 1) + " of " + name.text + " must be " + TypeWord(t) + ", not " + TypeWord(a.type) + PosText(a.pos),
           a.pos);
    };
    switch (info->op) {
      case Op::SubString:
        need(0, VT::String);
        need(1, VT::Number);
        if (count == 3) need(2, VT::Number);
        // Replaces the placeholder type given to Make, so the enclosing expression can check this
        // call like any other operand.
        n->type = VT::String;
        break;
      case Op::Year: case Op::Month: case Op::Day: case Op::Hour: case Op::Minute: case Op::Second:
        need(0, VT::Date);
        n->type = VT::Number;
        break;
      case Op::GetDate:
        n->type = VT::Date;
        break;
      default:
        need(0, VT::String);
        n->type = VT::String;
        break;
    }
    return n;
  }

  Lexer lex_;
  const TFilterFields& fields_;
  TFilterOptions options_;
  std::vector<int>& used_;
  Token cur_;
  // The current nesting of the parser, counted by DepthGuard; it is unrelated to Node::depth.
  int depth_ = 0;
};

// ---- evaluation ----

struct Evaluator {
  // The members are references, so an Evaluator must not outlive the Matches call that builds it.
  const TFilterRecord& record;
  bool caseInsensitive;
  const std::function<TDateTime()>& clock;

  // Clears the contents as well as setting the flag, because code that ignores the flag reads num,
  // b or str directly: a null field then acts as 0, false or empty text.
  void Empty(Value& v, VT type) const {
    v.null = true;
    v.type = type;
    v.num = 0;
    v.b = false;
    v.str.clear();
    v.dec.clear();
  }

  // Field values are converted to the field's kind; a value that cannot be converted
  // reads as null.
  void FetchField(const Node& n, Value& out) const {
    // The result starts as null and the flag is cleared only after a successful conversion, so
    // each early return below leaves a null.
    Empty(out, n.type);
    Variant v;
    try {
      v = record.FieldValue(n.field);
      if (v.IsEmptyOrNull()) return;
      switch (n.type) {
        case VT::String:
        case VT::Bytes:
          out.str = v.Type() == VarType::Bytes ? v.Bytes() : v.AsString();
          break;
        case VT::Number:
          out.num = v.AsFloat();
          // Only text and decimal values supply exact digits. Other numeric values leave dec empty
          // and are compared as doubles.
          if (v.Type() == VarType::String || v.Type() == VarType::Decimal) out.dec = v.AsString();
          break;
        case VT::Date:
          if (v.Type() == VarType::String) {
            if (!ParseDateText(v.AsString(), out.num)) return;
          } else {
            out.num = v.AsFloat();
          }
          break;
        case VT::Bool:
          out.b = v.AsBoolean();
          break;
        case VT::Null:
          return;
      }
      out.null = false;
    } catch (const std::exception&) {
      // Resets whatever was filled in before the conversion failed.
      Empty(out, n.type);
    }
  }

  // Branches on the left type alone, which works because Unify has matched the operands. A date
  // and a number may still differ in type, and both use num.
  static int Compare(const Value& a, const Value& b, bool ci) {
    switch (a.type) {
      case VT::String:
      case VT::Bytes:
        return CompareText(a.str, b.str, ci);
      case VT::Bool:
        return a.b == b.b ? 0 : (a.b ? 1 : -1);
      default: {
        double x = a.type == VT::Bool ? (a.b ? 1 : 0) : a.num;
        double y = b.type == VT::Bool ? (b.b ? 1 : 0) : b.num;
        // 9007199254740993 and 9007199254740992 give the same double, so only their decimal texts
        // can order them. Both sides need one; otherwise equal doubles count as equal.
        if (x != y || a.dec.empty() || b.dec.empty()) return x < y ? -1 : (x > y ? 1 : 0);
        // Equal as doubles: decimal texts tell values apart beyond a double's digits.
        try {
          return CompareBcd(StrToBcd(a.dec), StrToBcd(b.dec));
        } catch (const std::exception&) {
          // A text that cannot be read as BCD leaves the operands equal, as their doubles already
          // were.
          return 0;
        }
      }
    }
  }

  // Reduces a result to plain yes or no, with null counting as false. There is no third state, so
  // NOT of a null Boolean field is true.
  bool Test(const Node& n) const {
    Value v;
    Eval(n, v);
    return v.type == VT::Bool && !v.null && v.b;
  }

  void SetBool(Value& out, bool b) const {
    out.null = false;
    out.type = VT::Bool;
    out.b = b;
  }

  // Expects a fresh Value in out, as some branches set only the members they need. The recursion
  // is bounded by the limit Attach enforces.
  void Eval(const Node& n, Value& out) const {
    switch (n.op) {
      case Op::Const:
        out = n.constant;
        return;
      case Op::Field:
        FetchField(n, out);
        return;
      case Op::Not:
        SetBool(out, !Test(*n.args[0]));
        return;
      case Op::And: {
        bool r = true;
        // Stops at the first false operand, so fields in later operands are not read.
        for (std::size_t i = 0; r && i < n.args.size(); ++i) r = Test(*n.args[i]);
        SetBool(out, r);
        return;
      }
      case Op::Or: {
        bool r = false;
        for (std::size_t i = 0; !r && i < n.args.size(); ++i) r = Test(*n.args[i]);
        SetBool(out, r);
        return;
      }
      case Op::IsNull:
      case Op::IsNotNull: {
        Value a;
        Eval(*n.args[0], a);
        SetBool(out, a.null == (n.op == Op::IsNull));
        return;
      }
      case Op::Eq: case Op::Ne: case Op::Lt: case Op::Le: case Op::Gt: case Op::Ge:
        EvalComparison(n, out);
        return;
      case Op::PrefixEq:
      case Op::PrefixNe: {
        Value a;
        Eval(*n.args[0], a);
        // The prefix is read directly from its constant node, relying on the operand order set in
        // ParseRelation. A null field has empty text here, so it matches only an empty prefix.
        bool match = StartsWithText(a.str, n.args[1]->constant.str, caseInsensitive);
        SetBool(out, match == (n.op == Op::PrefixEq));
        return;
      }
      case Op::Neg:
        Eval(*n.args[0], out);
        out.num = -out.num;
        // The exact text still has the old sign, so it is dropped and comparison falls back to the
        // double.
        out.dec.clear();
        return;
      case Op::Add: case Op::Sub: case Op::Mul: case Op::Div:
        EvalArithmetic(n, out);
        return;
      case Op::Concat: {
        Value a, b;
        Eval(*n.args[0], a);
        Eval(*n.args[1], b);
        out.type = VT::String;
        // One null operand acts as empty text; the result is null only when both are.
        out.null = a.null && b.null;
        out.str = a.str + b.str;
        return;
      }
      case Op::SubString:
        EvalSubString(n, out);
        return;
      case Op::Year: case Op::Month: case Op::Day: case Op::Hour: case Op::Minute: case Op::Second:
        EvalDatePart(n, out);
        return;
      case Op::Trim: case Op::TrimLeft: case Op::TrimRight: case Op::Upper: case Op::Lower:
        EvalTextFunction(n, out);
        return;
      case Op::GetDate:
        Empty(out, VT::Date);
        out.null = false;
        // The clock is asked anew for each GETDATE node and each record, so two calls in one
        // filter may give slightly different times.
        out.num = clock ? clock() : Now();
        return;
    }
  }

  // = <> < <= > >= of two operands.
  void EvalComparison(const Node& n, Value& out) const {
    Value a, b;
    Eval(*n.args[0], a);
    Eval(*n.args[1], b);
    // Null flags are not consulted: a null number field compares as 0, so it satisfies both "= 0"
    // and "< 5". Use IS NULL to tell the two apart.
    int c = Compare(a, b, caseInsensitive);
    bool r = false;
    switch (n.op) {
      case Op::Eq: r = c == 0; break;
      case Op::Ne: r = c != 0; break;
      case Op::Lt: r = c < 0; break;
      case Op::Le: r = c <= 0; break;
      case Op::Gt: r = c > 0; break;
      default: r = c >= 0; break;
    }
    SetBool(out, r);
  }

  // + - * /: null when an operand is null or a divisor is zero; never infinite.
  void EvalArithmetic(const Node& n, Value& out) const {
    Value a, b;
    Eval(*n.args[0], a);
    Eval(*n.args[1], b);
    double r = 0;
    switch (n.op) {
      case Op::Add: r = a.num + b.num; break;
      case Op::Sub: r = a.num - b.num; break;
      case Op::Mul: r = a.num * b.num; break;
      default: r = b.num == 0 ? 0 : a.num / b.num; break;
    }
    bool isNull = a.null || b.null || (n.op == Op::Div && b.num == 0);
    Empty(out, n.type);
    out.null = isNull;
    // A result that overflows, such as 1E308 * 10, becomes 0 and is not null, unlike a division by
    // zero.
    out.num = std::isfinite(r) ? r : 0;
  }

  // SUBSTRING(text, from[, count]) over the bytes of the stored (GBK) form of the text.
  void EvalSubString(const Node& n, Value& out) const {
    Value s, p, c;
    Eval(*n.args[0], s);
    Eval(*n.args[1], p);
    bool hasCount = n.args.size() == 3;
    if (hasCount) Eval(*n.args[2], c);
    // Positions count GBK bytes, where a Chinese character takes two. For SUBSTRING('ABCDE', 2, 3)
    // the start is 1, four bytes remain, the count cuts them to three, and the result is BCD.
    std::string bytes = gbk::Encode(s.str);
    double from = std::floor(p.num);
    // Written as a negation so that NaN also becomes 1. A start below 1 moves to 1 without
    // shortening the count.
    if (!(from >= 1)) from = 1;
    std::string part;
    // Compared as doubles before the cast, since a huge start would not fit in size_t. A start
    // past the end gives empty text.
    if (from <= static_cast<double>(bytes.size())) {
      std::size_t start = static_cast<std::size_t>(from) - 1;
      std::size_t len = bytes.size() - start;
      if (hasCount) {
        double count = std::floor(c.num);
        len = !(count > 0) ? 0 : (count < static_cast<double>(len) ? static_cast<std::size_t>(count) : len);
      }
      part = bytes.substr(start, len);
    }
    out.type = VT::String;
    // Only a null text makes the result null; a null start or count is used as 0.
    out.null = s.null;
    out.str = gbk::Decode(part);
  }

  // YEAR ... SECOND of a date; 0 for a null or out-of-range date.
  void EvalDatePart(const Node& n, Value& out) const {
    Value d;
    Eval(*n.args[0], d);
    int y = 0, m = 0, day = 0, h = 0, mi = 0, sec = 0, ms = 0;
    double t = d.num;
    if (!d.null && std::isfinite(t) && std::fabs(t) < 2958466.0) {
      DecodeDate(t, y, m, day);
      DecodeTime(t, h, mi, sec, ms);
    }
    int r = 0;
    switch (n.op) {
      case Op::Year: r = y; break;
      case Op::Month: r = m; break;
      case Op::Day: r = day; break;
      case Op::Hour: r = h; break;
      case Op::Minute: r = mi; break;
      default: r = sec; break;
    }
    Empty(out, VT::Number);
    // An out-of-range date yields 0 without being null, whereas a null date yields a null.
    out.null = d.null;
    out.num = r;
  }

  // TRIM, TRIMLEFT, TRIMRIGHT, UPPER, LOWER.
  void EvalTextFunction(const Node& n, Value& out) const {
    Value s;
    Eval(*n.args[0], s);
    out.type = VT::String;
    // A null text stays null through the function, so IS NULL still works on TRIM(Name).
    out.null = s.null;
    switch (n.op) {
      case Op::Trim: out.str = Trim(s.str); break;
      case Op::TrimLeft: out.str = TrimLeft(s.str); break;
      case Op::TrimRight: out.str = TrimRight(s.str); break;
      case Op::Upper: out.str = UpperCase(s.str); break;
      default: out.str = LowerCase(s.str); break;
    }
  }
};

}  // namespace

TFilterExpr::TFilterExpr(std::string_view text, const TFilterFields& fields, TFilterOptions options)
    : text_(text), options_(options) {
  bool blank = true;
  // Uses the same rule for blanks as the lexer, so a text of spaces and control characters counts
  // as no filter instead of failing with an unexpected end.
  for (char c : text)
    if (static_cast<unsigned char>(c) > ' ') blank = false;
  if (blank) return;
  Parser parser(text, fields, options, usedFields_);
  // If parsing throws, the constructor does too, so an expression with a half-built tree never
  // exists.
  root_ = parser.ParseAll();
}

// The destructor and moves are defined here because Node is complete only in this file, and
// deleting the tree needs the full type.
TFilterExpr::~TFilterExpr() = default;
TFilterExpr::TFilterExpr(TFilterExpr&&) noexcept = default;
TFilterExpr& TFilterExpr::operator=(TFilterExpr&&) noexcept = default;

bool TFilterExpr::Matches(const TFilterRecord& record) const {
  if (!root_) return true;
  // Case folding is applied during evaluation, while foNoPartialCompare has already taken effect
  // in the parser through the choice of prefix nodes.
  Evaluator ev{record, (options_ & foCaseInsensitive) != 0, clock_};
  return ev.Test(*root_);
}
