/*
 * Turns a table's filter text into a tree and tests the current record against it. Activate hands
 * the text to the parser, whose methods Expression, Term, Factor, Relation and Primary call each
 * other in order of rising precedence and pull tokens from NextToken. Each starts with its first
 * token already read and leaves the first token after its part. Prepare then checks the shape of
 * the tree, binds fields and converts constants in place, so Evaluate can walk the same tree with
 * Eval and Apply for record after record.
 */
#include "minitable/mtfilter.h"

#include <cmath>
#include <cstring>

#include "base/format.h"
#include "base/textcodec.h"
#include "minitable/mterrors.h"
#include "minitable/mtvalues.h"

namespace {

[[noreturn]] void Fail(const std::string& message) { throw EDatabaseError(message); }

// Bytes from 0x80 up count as letters, so a UTF-8 field name outside ASCII needs no brackets.
bool IsNameStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80; }
bool IsNameChar(unsigned char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }

// Byte comparison of GBK texts, limited to n bytes when n >= 0.
int CompareText(const std::string& a, const std::string& b, bool caseInsensitive, int n) {
  std::string_view x(a), y(b);
  if (n >= 0) {
    // Both sides are cut to n bytes, which makes this a prefix test: with n = 2, "ABCD" and "AB"
    // compare equal.
    x = x.substr(0, static_cast<std::size_t>(n));
    y = y.substr(0, static_cast<std::size_t>(n));
  }
  return CompareGbkBytes(x, y, caseInsensitive);
}

double NumberOf(const Variant& v) {
  switch (v.Type()) {
    case VarType::Boolean: return v.AsBoolean() ? 1 : 0;
    case VarType::String: return MtStrToFloat(v.AsString());
    default: return v.AsFloat();
  }
}

// Three-way comparison of two non-null values.
int CompareValues(const Variant& a, const Variant& b) {
  if (a.Type() == VarType::String && b.Type() == VarType::String)
    return CompareText(gbk::Encode(a.AsString()), gbk::Encode(b.AsString()), false, -1);
  // Integers are compared as 64-bit values because a double cannot hold every integer above 2^53
  // exactly.
  if (a.Type() == VarType::Integer && b.Type() == VarType::Integer) {
    auto x = a.AsInt64(), y = b.AsInt64();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  double x = NumberOf(a), y = NumberOf(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace

// ---------------------------------------------------------------------------------------
std::string TExprParser::TokenText() const {
  if (token_ == tkEnd) return "nothing";
  return "'" + text_.substr(tokenStart_, pos_ - tokenStart_) + "'";
}

// Brackets or quotes take a word out of keyword use: [AND] is a field name and 'NULL' is a text
// constant.
bool TExprParser::IsKeyword(const char* word) const { return token_ == tkName && SameText(tokenValue_, word); }

// A string constant from its opening quote: a doubled quote stands for one; the value is
// cut to 256 bytes.
void TExprParser::ReadQuoted() {
  ++pos_;
  std::string value;
  while (true) {
    if (pos_ >= text_.size()) Fail("Unterminated string constant");
    if (text_[pos_] == '\'') {
      // A quote pair is tested for before the end of the constant, so 'it''s' yields it's.
      if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '\'') {
        value += '\'';
        pos_ += 2;
        continue;
      }
      ++pos_;
      break;
    }
    value += text_[pos_++];
  }
  if (gbk::ByteLength(value) > 256) value = gbk::Cut(value, 256);
  tokenValue_ = value;
  token_ = tkLiteral;
}

// A comparison from its first character c ('=', '<' or '>'): =, <, <>, <=, >, >=.
void TExprParser::ReadRelOp(unsigned char c) {
  ++pos_;
  token_ = tkRelOp;
  switch (c) {
    case '=':
      relOp_ = eoEQ;
      return;
    case '<':
      relOp_ = eoLT;
      if (pos_ < text_.size() && text_[pos_] == '>') {
        ++pos_;
        relOp_ = eoNE;
      } else if (pos_ < text_.size() && text_[pos_] == '=') {
        ++pos_;
        relOp_ = eoLE;
      }
      return;
    default:
      relOp_ = eoGT;
      if (pos_ < text_.size() && text_[pos_] == '=') {
        ++pos_;
        relOp_ = eoGE;
      }
      return;
  }
}

void TExprParser::NextToken() {
  while (pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) <= ' ') ++pos_;
  tokenStart_ = pos_;
  tokenValue_.clear();
  if (pos_ >= text_.size()) {
    token_ = tkEnd;
    return;
  }
  unsigned char c = static_cast<unsigned char>(text_[pos_]);
  if (IsNameStart(c)) {
    while (pos_ < text_.size() && IsNameChar(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    tokenValue_ = text_.substr(tokenStart_, pos_ - tokenStart_);
    token_ = tkName;
    return;
  }
  switch (c) {
    case '[': {
      // The first ']' ends the name and there is no escape, so a name in brackets can hold spaces
      // but not ']'.
      std::size_t close = text_.find(']', pos_ + 1);
      if (close == std::string::npos) Fail("Unterminated field name");
      tokenValue_ = text_.substr(pos_ + 1, close - pos_ - 1);
      pos_ = close + 1;
      token_ = tkBracketName;
      return;
    }
    case '\'':
      ReadQuoted();
      return;
    case '(':
      ++pos_;
      token_ = tkLParen;
      return;
    case ')':
      ++pos_;
      token_ = tkRParen;
      return;
    case '=':
    case '<':
    case '>':
      ReadRelOp(c);
      return;
    default:
      break;
  }
  if (c == '-' || (c >= '0' && c <= '9')) {
    ++pos_;
    // The scan is greedy and checks no number syntax: 5-3 becomes one token, and judging it is
    // left to the later conversion.
    while (pos_ < text_.size()) {
      char d = text_[pos_];
      if ((d >= '0' && d <= '9') || d == '.' || d == '+' || d == '-' || d == 'E' || d == 'e') ++pos_;
      else break;
    }
    tokenValue_ = text_.substr(tokenStart_, pos_ - tokenStart_);
    token_ = tkNumber;
    return;
  }
  std::size_t size = 1;
  if (c >= 0x80) {
    std::size_t p = pos_;
    gbk::NextUtf8(text_, p);
    size = p - pos_;
  }
  Fail("Invalid filter expression character: '" + text_.substr(pos_, size) + "'");
}

std::unique_ptr<TExprNode> TExprParser::Parse(const std::string& text) {
  text_ = text;
  pos_ = 0;
  NextToken();
  auto tree = Expression();
  // Text left over after a complete expression is an error: A=1 B=2 stops at B.
  if (token_ != tkEnd) Fail("Filter expression incorrectly terminated");
  return tree;
}

namespace {
std::unique_ptr<TExprNode> MakeOp(TExprOperator op, std::unique_ptr<TExprNode> l, std::unique_ptr<TExprNode> r) {
  auto n = std::make_unique<TExprNode>();
  n->kind = enkOperator;
  n->op = op;
  n->left = std::move(l);
  n->right = std::move(r);
  return n;
}
}  // namespace

// AND binds tighter than OR because Term collects its ANDs first: A=1 OR B=2 AND C=3 groups as A=1
// OR (B=2 AND C=3).
std::unique_ptr<TExprNode> TExprParser::Expression() {
  auto tree = Term();
  while (IsKeyword("OR")) {
    NextToken();
    tree = MakeOp(eoOr, std::move(tree), Term());
  }
  return tree;
}

std::unique_ptr<TExprNode> TExprParser::Term() {
  auto tree = Factor();
  while (IsKeyword("AND")) {
    NextToken();
    tree = MakeOp(eoAnd, std::move(tree), Factor());
  }
  return tree;
}

std::unique_ptr<TExprNode> TExprParser::Factor() {
  if (IsKeyword("NOT")) {
    NextToken();
    // NOT covers one relation, so NOT A=1 AND B=2 means (NOT A=1) AND B=2. A second NOT needs
    // parentheses, as Relation does not look for the keyword.
    return MakeOp(eoNot, Relation(), nullptr);
  }
  return Relation();
}

std::unique_ptr<TExprNode> TExprParser::Relation() {
  auto left = Primary();
  if (token_ == tkRelOp) {
    TExprOperator op = relOp_;
    NextToken();
    return MakeOp(op, std::move(left), Primary());
  }
  return left;
}

std::unique_ptr<TExprNode> TExprParser::Primary() {
  auto node = std::make_unique<TExprNode>();
  switch (token_) {
    case tkName:
      if (IsKeyword("NULL")) {
        node->kind = enkConst;
        node->value = Variant::Null();
      } else if (IsKeyword("True")) {
        node->kind = enkConst;
        node->value = Variant(true);
      } else if (IsKeyword("False")) {
        node->kind = enkConst;
        node->value = Variant(false);
      } else {
        node->kind = enkField;
        node->value = Variant(tokenValue_);
      }
      break;
    case tkBracketName:
      node->kind = enkField;
      node->value = Variant(tokenValue_);
      break;
    case tkLiteral:
    case tkNumber:
      node->kind = enkConst;
      // Numbers stay text until Prepare knows the type of the field they are compared with.
      node->value = Variant(tokenValue_);
      break;
    case tkLParen: {
      NextToken();
      auto inner = Expression();
      if (token_ != tkRParen) Fail("')' expected but " + TokenText() + " found");
      NextToken();
      // Returns directly because ')' has been consumed; the shared NextToken below would swallow
      // one more token.
      return inner;
    }
    default:
      Fail("Expression expected but " + TokenText() + " found");
  }
  NextToken();
  return node;
}

// ---------------------------------------------------------------------------------------
void TExprFilter::Activate(bool on) {
  // The old tree goes first, so if Parse or Prepare throws, no filter is left in force and
  // Evaluate accepts each record.
  tree_.reset();
  prepared_ = false;
  if (!on || table_.Filter().empty()) return;
  flags_ = 0;
  // In flags_ the value 1 means that case is ignored, and 2 that a trailing '*' may match a
  // prefix.
  if (table_.FilterOptions() & kFoCaseInsensitive) flags_ |= 1;
  if (!(table_.FilterOptions() & kFoNoPartialCompare)) flags_ |= 2;
  auto tree = parser_.Parse(table_.Filter());
  // The root must yield a boolean, so a field alone is refused: the filter has to say Active =
  // True, not just Active.
  if (Prepare(*tree) != enkOperator) Fail(mtmsg::FilterEval);
  tree_ = std::move(tree);
  prepared_ = true;
}

namespace {

// Converting once during Prepare spares the comparison from parsing the constant for each record.
// Types outside the cases keep the constant as it is, and CompareValues then deals with the mix of
// types.
Variant ConvertConstant(const Variant& c, TFieldType type) {
  if (c.IsNull()) return c;
  bool text = c.Type() == VarType::String;
  std::string s = text ? c.AsString() : std::string();
  try {
    switch (type) {
      case ftInteger:
        return text ? Variant(static_cast<std::int64_t>(MtStrToInt(s))) : Variant(c.AsInt64());
      case ftBoolean: {
        if (!text) return Variant(c.AsBoolean());
        std::string up = s;
        for (auto& ch : up) if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
        // Looks for the letter anywhere and tries T before F: 'true' and 't' give true, 'no' has
        // neither and is refused.
        if (up.find('T') != std::string::npos) return Variant(true);
        if (up.find('F') != std::string::npos) return Variant(false);
        throw EDatabaseError(s + mtmsg::NotBoolean);
      }
      case ftFloat:
      case ftCurrency:
        return text ? Variant(MtStrToFloat(s)) : Variant(c.AsFloat());
      case ftDate:
      case ftTime:
      case ftDateTime:
        return Variant::FromDateTime(text ? MtStrToDateTime(s) : c.AsFloat());
      default:
        return c;
    }
  } catch (const EDatabaseError&) {
    throw;
  } catch (const EConvertError&) {
    // A number text that does not convert keeps the conversion's own message.
    bool numeric = type == ftInteger || type == ftFloat || type == ftCurrency;
    if (text && numeric) throw;
    throw EDatabaseError((text ? s : c.AsString()) + mtmsg::NotDataValue);
  } catch (const std::exception&) {
    throw EDatabaseError((text ? s : std::string()) + mtmsg::NotDataValue);
  }
}

}  // namespace

// Returns the kind of the node so that the parent can check its operands. A comparison takes a
// field on the left and a constant on the right, so 5 < A and A = B (two fields) are refused; two
// conditions may also be compared, as in (A=1) = (B=2).
int TExprFilter::Prepare(TExprNode& node) {
  if (node.kind == enkField) return enkField;
  if (node.kind == enkConst) return enkConst;
  if (node.op == eoNot) {
    if (!node.left || Prepare(*node.left) != enkOperator) Fail(mtmsg::FilterEval);
    return enkOperator;
  }
  if (!node.left || !node.right) Fail(mtmsg::FilterEval);
  int l = Prepare(*node.left);
  int r = Prepare(*node.right);
  if (r != enkOperator) {
    if (l != enkField || r != enkConst) Fail(mtmsg::FilterEval);
  } else if (l != enkOperator) {
    Fail(mtmsg::FilterEval);
  }
  if (node.op == eoAnd || node.op == eoOr) {
    if (l != enkOperator || r != enkOperator) Fail(mtmsg::FilterEval);
    return enkOperator;
  }
  if (l == enkField) {
    std::string name = node.left->value.AsString();
    TField* field = table_.FieldByName(name);
    if (field->FieldKind() != fk::fkData) Fail(name + mtmsg::NotFilterType);
    node.left->field = field;
    Variant& c = node.right->value;
    bool isString = field->DataType() == ftString || field->DataType() == ftWideString ||
                    field->DataType() == ftFixedChar;
    // The '*' of a partial match and the whole-text case folding only apply while one of
    // the two comparison options is in force.
    if (isString && flags_ != 0 && !c.IsNull()) {
      std::string s = c.AsString();
      if (!s.empty() && s.back() == '*') {
        s.pop_back();
        // For 'AB*' the constant becomes AB and partial becomes 2. The length is counted in GBK
        // because Apply compares GBK bytes.
        node.partial = static_cast<int>(gbk::ByteLength(s));
        c = Variant(s);
      } else if (flags_ & 1) {
        node.partial = -2;
      }
    }
    c = ConvertConstant(c, field->DataType());
    if (c.IsNull() && (node.op == eoLT || node.op == eoLE || node.op == eoGE || node.op == eoGT))
      Fail(mtmsg::NullCompare);
  }
  return enkOperator;
}

bool TExprFilter::Apply(TExprNode& node, const Variant& lv, const Variant& rv) {
  Variant l = lv, r = rv;
  if (node.partial != -1 && !l.IsNull() && !r.IsNull() && (node.partial >= 0 || (flags_ & 1))) {
    int n = node.partial;
    unsigned f = flags_;
    // The mark -2 is not a length, so the prefix bit is dropped and the whole text is compared
    // without regard to case.
    if (n < 0) f &= ~2u;
    int c = CompareText(gbk::Encode(l.AsString()), gbk::Encode(r.AsString()), f & 1, (f & 2) ? n : -1);
    // The outcome of the text comparison is set against 0, so the switch below serves it too: abcd
    // against 'AB*', with case ignored and prefixes allowed, gives 0, hence = and >= hold and <>
    // does not.
    l = Variant(c);
    r = Variant(0);
  }
  if (l.IsNull() || r.IsNull()) {
    // Null equals only null, and order comparisons with null are false. NOT (A<5) is therefore
    // true for a record whose A is null.
    bool bothNull = l.IsNull() && r.IsNull();
    if (node.op == eoEQ) return bothNull;
    if (node.op == eoNE) return !bothNull;
    return false;
  }
  int c = CompareValues(l, r);
  switch (node.op) {
    case eoLT: return c < 0;
    case eoLE: return c <= 0;
    case eoEQ: return c == 0;
    case eoGE: return c >= 0;
    case eoGT: return c > 0;
    case eoNE: return c != 0;
    default: Fail(mtmsg::FilterEval);
  }
}

Variant TExprFilter::Eval(TExprNode& node) {
  switch (node.kind) {
    case enkField:
      if (!node.field) node.field = table_.FieldByName(node.value.AsString());
      return node.field->AsVariant();
    case enkConst:
      return node.value;
    default:
      break;
  }
  switch (node.op) {
    case eoNot:
      return Variant(!Eval(*node.left).AsBoolean());
    case eoAnd:
      // The right side is not evaluated once the left is false; for OR the same holds once the
      // left is true.
      return Variant(Eval(*node.left).AsBoolean() && Eval(*node.right).AsBoolean());
    case eoOr:
      return Variant(Eval(*node.left).AsBoolean() || Eval(*node.right).AsBoolean());
    default: {
      Variant l = Eval(*node.left);
      Variant r = Eval(*node.right);
      return Variant(Apply(node, l, r));
    }
  }
}

bool TExprFilter::Evaluate() {
  // True here means that no filter is in force, not that a condition was met.
  if (!prepared_ || !tree_) return true;
  Variant v = Eval(*tree_);
  if (v.Type() != VarType::Boolean) Fail(mtmsg::FilterEval);
  return v.AsBoolean();
}
