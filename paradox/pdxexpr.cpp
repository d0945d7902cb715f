// Expression nodes: the base reads, literals, operators, type casts, predicates and
// conditionals, field references, and the GBK text helpers.

#include "paradox/pdxexpr.h"

#include <cmath>
#include <cstring>

#include "base/format.h"
#include "base/textcodec.h"
#include "paradox/pdxexprmath.h"

namespace {

// Indexed by the value of TExprType, so the order must follow the enumeration. That order also
// carries meaning: CanReadAs and CommonExprType compare the values directly.
const char* const kTypeNames[] = {"Object", "DateTime", "String", "Float", "Integer", "Enumerated", "Boolean"};
// Indexed by the value of TOperator. The constructors and OperatorResultType test ranges of that
// enumeration, with opExp to opXor as the binary operators and opEq to opGTE as the relational
// ones, so a new operator has to go into the right range as well as into this list.
const char* const kOperatorNames[] = {"opNot", "opExp", "opMult", "opDivide", "opDiv", "opMod", "opAnd",
                                      "opShl", "opShr", "opPlus", "opMinus", "opOr", "opXor", "opEq",
                                      "opNEq", "opLT", "opGT", "opLTE", "opGTE"};

// Expression strings are held as GBK bytes; they are decoded here before they go into a message or
// a number or date parser.
std::string TextOf(std::string_view gbkText) { return gbk::Decode(gbkText); }

// Being noreturn, it can end a switch branch in a function that must return a value.
[[noreturn]] void InternalError(int code) {
  throw EExpression(Format("Internal parser error. Code %d", {code}));
}

const char* BooleanName(bool v) { return v ? "TRUE" : "FALSE"; }

// Equality and order of the predicates, by the type of the tested value: strings by byte
// value, case-sensitively; floats exactly; integers; False below True. Other types: no order.
bool ComparePredicate(TExprType type, const IValue& a, const IValue& b, int& result) {
  // Both values are read as the given type, not as a common type, so b's reader throws if b cannot
  // supply it. When the answer is false, result is left as it was.
  switch (type) {
    case ttString: {
      // compare may return any negative or positive number, so the sign is reduced to -1, 0 or 1.
      const int c = std::string(a.AsString()).compare(b.AsString());
      result = c < 0 ? -1 : c > 0 ? 1 : 0;
      return true;
    }
    case ttFloat: {
      const double x = a.AsFloat(), y = b.AsFloat();
      result = x < y ? -1 : x > y ? 1 : 0;
      return true;
    }
    case ttInteger: {
      const std::int32_t x = a.AsInteger(), y = b.AsInteger();
      result = x < y ? -1 : x > y ? 1 : 0;
      return true;
    }
    case ttBoolean: {
      const int x = a.AsBoolean() ? 1 : 0, y = b.AsBoolean() ? 1 : 0;
      result = x - y;
      return true;
    }
    default:
      return false;
  }
}

// A type without an order counts as not equal, because the first test fails before r is looked at.
bool EqualPredicate(TExprType type, const IValue& a, const IValue& b) {
  int r = 0;
  return ComparePredicate(type, a, b, r) && r == 0;
}

}  // namespace

const char* ExprTypeName(TExprType type) { return type <= ttBoolean ? kTypeNames[type] : "?"; }
const char* OperatorName(TOperator op) { return op <= opGTE ? kOperatorNames[op] : "?"; }

// ---- Text helpers ----------------------------------------------------------------

namespace pdxtext {

// Gives one entry per character, not per byte: "A" followed by a two-byte character gives 1, 2.
// The loop moves by the size it gets, so CharSizeAt must return at least 1.
std::vector<std::uint8_t> CharSizes(std::string_view s) {
  std::vector<std::uint8_t> sizes;
  sizes.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = gbk::CharSizeAt(s, i);
    sizes.push_back(static_cast<std::uint8_t>(n));
    i += n;
  }
  return sizes;
}

namespace {
// Walks by character because the second byte of a GBK pair can have the value of an ASCII letter.
// Folding byte by byte would turn such a pair into a different character. The length stays the
// same, as fold replaces one byte with one byte.
template <typename Fold>
std::string FoldSingleBytes(std::string_view s, Fold fold) {
  std::string out(s);
  for (std::size_t i = 0; i < out.size();) {
    const std::size_t n = gbk::CharSizeAt(out, i);
    if (n == 1) out[i] = fold(out[i]);
    i += n;
  }
  return out;
}
}  // namespace

// Changes only ASCII letters, by the fixed distance of 32: "a" is 97 and becomes 65. It does not
// depend on the locale, and two-byte letters stay as they are.
std::string Upper(std::string_view s) {
  return FoldSingleBytes(s, [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
}

std::string Lower(std::string_view s) {
  return FoldSingleBytes(s, [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
}

// Both sides are folded to upper case, which also settles the order against the signs between the
// two alphabets: "a" is compared as 65 and so sorts before "_", which is 95.
int CompareNoCase(std::string_view a, std::string_view b) {
  const int c = Upper(a).compare(Upper(b));
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace pdxtext

// ---- IValue and the base --------------------------------------------------------

bool IValue::CanReadAs(TExprType type) const {
  // Types later in the enumeration can be read as earlier ones. An Integer can be read as Float or
  // String, but a Float cannot be read as Integer. Object stands apart and matches only itself.
  const TExprType own = ExprType();
  if (own == type) return true;
  return own != ttObject && type != ttObject && own >= type;
}

// Throws on every call. The readers below rely on this and have no return statement after it.
void TPDXExpression::CannotRead(const char* what) const {
  throw EExpression(Format("Cannot read %s as %s", {ExprTypeName(ExprType()), what}));
}

// The four records are static, so the returned reference stays valid. Object, DateTime and
// Enumerated have no record and raise an error.
const TPDXTypeInfo& TPDXExpression::GetTypeInfo() const {
  static const TPDXTypeInfo kString{"AnsiString"}, kDouble{"Double"}, kInteger{"Integer"}, kBoolean{"Boolean"};
  switch (ExprType()) {
    case ttString: return kString;
    case ttFloat: return kDouble;
    case ttInteger: return kInteger;
    case ttBoolean: return kBoolean;
    default: throw EExpression(Format("Cannot provide TypeInfo for %s", {ClassName()}));
  }
}

std::string TPDXExpression::TypeName() const { return GetTypeInfo().Name; }

// The base readers convert from the node's own type by calling the reader of that type, which a
// derived class has to override. The chain runs from String or Float down to Integer and Boolean.
// A class that lacks its own reader ends in CannotRead and not in endless recursion, because no
// base reader handles its own type.
std::string TPDXExpression::AsString() const {
  switch (ExprType()) {
    case ttObject: return AsObject()->ClassName();
    case ttFloat: return FloatToStr(AsFloat());
    case ttInteger: return IntToStr(AsInteger());
    case ttEnumerated:
      // No enumeration of the language has names; the type information says so.
      GetTypeInfo();
      return IntToStr(AsInteger());
    case ttBoolean: return BooleanName(AsBoolean());
    default: CannotRead("String");
  }
}

// A number is taken directly as a date-time value: whole days, with the time of day as the
// fraction. Strings are refused here; TStringLiteral overrides this to parse its text.
TDateTime TPDXExpression::AsDateTime() const {
  switch (ExprType()) {
    case ttFloat: return AsFloat();
    case ttInteger: return AsInteger();
    default: CannotRead("DateTime");
  }
}

// A Boolean takes two steps: AsInteger turns true into 1, and this turns it into 1.0.
double TPDXExpression::AsFloat() const {
  switch (ExprType()) {
    case ttInteger:
    case ttEnumerated:
    case ttBoolean: return AsInteger();
    default: CannotRead("Float");
  }
}

std::int32_t TPDXExpression::AsInteger() const {
  if (ExprType() == ttBoolean) return AsBoolean() ? 1 : 0;
  CannotRead("Integer");
}

// There is no conversion to Boolean or Object in the base, so a node that offers one must override
// the reader.
bool TPDXExpression::AsBoolean() const { CannotRead("Boolean"); }
TPDXObject* TPDXExpression::AsObject() const { CannotRead("Object"); }

// ---- Literals ---------------------------------------------------------------------

TStringLiteral::TStringLiteral(std::string text, std::uint8_t options) : Value(std::move(text)) {
  CaseSensitive = (options & pdxfo::CaseInsensitive) == 0;
  // A trailing "*" marks a prefix comparison unless the options forbid it. "AB*" is stored as "AB"
  // with Partial set and a length of 2. A lone "*" leaves an empty value with length 0. Testing
  // the last byte is enough, since "*" cannot be the second byte of a GBK pair.
  if ((options & pdxfo::NoPartialCompare) == 0 && !Value.empty() && Value.back() == '*') {
    Value.pop_back();
    Partial = true;
  }
  // Taken after the "*" is removed, and counted in bytes, as TRelationalOp uses it to cut the
  // other operand.
  PartialLength = static_cast<int>(Value.size());
}

TDateTime TStringLiteral::AsDateTime() const { return StrToDateTime(TextOf(Value)); }

// ---- Operators --------------------------------------------------------------------

TExprType CommonExprType(TExprType a, TExprType b) {
  // The smaller value is the wider type: Integer with Float gives Float, and Float with String
  // gives String. Object combines only with Object.
  if (a != ttObject && b != ttObject) return a < b ? a : b;
  if (a == ttObject && b == ttObject) return ttObject;
  throw EExpression(Format("Type %s is incompatible with type %s", {ExprTypeName(a), ExprTypeName(b)}));
}

// Serves as the table of permitted operators: a permitted pair returns its type, and every other
// pair leaves the switch and reaches the throw. DateTime and Enumerated have no permitted operator
// here.
TExprType OperatorResultType(TOperator op, TExprType type) {
  const bool comparison = op >= opEq && op <= opGTE;
  switch (type) {
    case ttObject:
      if (op == opEq || op == opNEq) return ttBoolean;
      break;
    case ttString:
      if (op == opPlus) return ttString;
      if (comparison) return ttBoolean;
      break;
    case ttFloat:
      if (op == opExp || op == opMult || op == opDivide || op == opPlus || op == opMinus) return ttFloat;
      if (comparison) return ttBoolean;
      break;
    case ttInteger:
      // Division with opDivide leaves the integers, so 7 and 2 give 3.5 as Float. opDiv below
      // stays Integer and gives 3.
      if (op == opExp || op == opDivide) return ttFloat;
      if (op == opNot || op == opMult || op == opDiv || op == opMod || op == opAnd || op == opShl || op == opShr ||
          op == opPlus || op == opMinus || op == opOr || op == opXor)
        return ttInteger;
      if (comparison) return ttBoolean;
      break;
    case ttBoolean:
      if (op == opNot || op == opAnd || op == opOr || op == opXor || op == opEq || op == opNEq) return ttBoolean;
      break;
    default:
      break;
  }
  throw EExpression(Format("Operator %s incompatible with %s", {OperatorName(op), ExprTypeName(type)}));
}

// OperandType is read from the member because the parameter has already been moved from. Members
// are initialized in the order of their declaration, so Operand must be declared before
// OperandType.
TUnaryOp::TUnaryOp(TOperator op, IValuePtr operand)
    : Operand(std::move(operand)), OperandType(Operand->ExprType()), Operator(op) {
  if (op != opNot && op != opPlus && op != opMinus)
    throw EExpression(Format("%s is not simple unary operator", {OperatorName(op)}));
}

double TUnaryOp::AsFloat() const {
  if (Operator == opPlus) return Operand->AsFloat();
  if (Operator == opMinus) return -Operand->AsFloat();
  // Reached for opNot, where the base converts by way of AsInteger if the type allows it.
  return TPDXExpression::AsFloat();
}

std::int32_t TUnaryOp::AsInteger() const {
  switch (Operator) {
    case opPlus: return Operand->AsInteger();
    // Widened to 64 bits first, because negating the smallest 32-bit integer would overflow. Wrap
    // brings the result back to 32 bits.
    case opMinus: return pdxmath::Wrap(-static_cast<std::int64_t>(Operand->AsInteger()));
    default:
      // opNot flips all bits of an Integer, so 5 gives -6, but is a logical not for a Boolean,
      // giving 0 or 1.
      if (OperandType == ttInteger) return ~Operand->AsInteger();
      if (OperandType == ttBoolean) return Operand->AsBoolean() ? 0 : 1;
      InternalError(6);
  }
}

bool TUnaryOp::AsBoolean() const {
  if (Operator == opNot) return !Operand->AsBoolean();
  CannotRead("Boolean");
}

TBinaryOp::TBinaryOp(TOperator op, IValuePtr left, IValuePtr right)
    : Left(std::move(left)), Right(std::move(right)), Operator(op) {
  // Reads the types through the members, as the parameters are already moved from. Mixing Object
  // with another type throws here, before the operator is tested.
  OperandType = CommonExprType(Left->ExprType(), Right->ExprType());
  if (op < opExp || op > opXor) throw EExpression(Format("%s is not a simple binary operator", {OperatorName(op)}));
}

// The result type decides how the text is made. Only String joins the operands directly; the
// numeric and Boolean cases compute the value first and then format it.
std::string TBinaryOp::AsString() const {
  switch (ExprType()) {
    case ttString:
      if (Operator != opPlus) InternalError(10);
      return Left->AsString() + Right->AsString();
    case ttFloat: return FloatToStr(AsFloat());
    case ttInteger: return IntToStr(AsInteger());
    case ttBoolean: return BooleanName(AsBoolean());
    default: return std::string();
  }
}

double TBinaryOp::AsFloat() const {
  switch (ExprType()) {
    case ttFloat: {
      switch (Operator) {
        // The power is computed as Exp(exponent * Ln(base)): 2 to the power 3 is Exp(3 *
        // 0.693...), about 8. The base therefore has to be a value that Ln accepts.
        case opExp: {
          const double base = Left->AsFloat(), exponent = Right->AsFloat();
          return pdxmath::Exp(exponent * pdxmath::Ln(base));
        }
        case opMult: return pdxmath::Checked(Left->AsFloat() * Right->AsFloat());
        case opDivide: return pdxmath::Divide(Left->AsFloat(), Right->AsFloat());
        case opPlus: return pdxmath::Checked(Left->AsFloat() + Right->AsFloat());
        case opMinus: return pdxmath::Checked(Left->AsFloat() - Right->AsFloat());
        default: InternalError(11);
      }
    }
    case ttInteger: return AsInteger();
    case ttBoolean: return AsBoolean() ? 1 : 0;
    default: return 0;
  }
}

std::int32_t TBinaryOp::AsInteger() const {
  switch (ExprType()) {
    case ttInteger: {
      // The operands are widened to 64 bits, where the product, sum or difference of two 32-bit
      // values cannot overflow. Wrap then reduces the exact result to 32 bits.
      const std::int64_t l = Left->AsInteger(), r = Right->AsInteger();
      switch (Operator) {
        case opMult: return pdxmath::Wrap(l * r);
        case opDiv:
          // Integer division by zero is undefined in C++, so it is turned into an exception before
          // the division.
          if (r == 0) throw EPDXMathError("Division by zero");
          // -2147483648 divided by -1 is 2147483648, one more than a 32-bit integer can hold.
          // opMod refuses the same pair. Otherwise division rounds toward zero: -7 and 2 give -3,
          // with remainder -1.
          if (l == INT32_MIN && r == -1) throw EPDXMathError("Integer overflow");
          return static_cast<std::int32_t>(l / r);
        case opMod:
          if (r == 0) throw EPDXMathError("Division by zero");
          if (l == INT32_MIN && r == -1) throw EPDXMathError("Integer overflow");
          return static_cast<std::int32_t>(l % r);
        case opAnd: return static_cast<std::int32_t>(l & r);
        case opOr: return static_cast<std::int32_t>(l | r);
        case opXor: return static_cast<std::int32_t>(l ^ r);
        // The mask keeps the shift count within 0 to 31, so shifting by 33 shifts by 1. The
        // unsigned type makes shifting a negative left operand well defined.
        case opShl: return pdxmath::Wrap(static_cast<std::uint32_t>(l) << (r & 31));
        // Shifts in zeros and does not keep the sign: -8 shifted by 1 gives 2147483644.
        case opShr: return static_cast<std::int32_t>(static_cast<std::uint32_t>(l) >> (r & 31));
        case opPlus: return pdxmath::Wrap(l + r);
        case opMinus: return pdxmath::Wrap(l - r);
        default: InternalError(12);
      }
    }
    case ttBoolean: return AsBoolean() ? 1 : 0;
    default: return 0;
  }
}

// opAnd and opOr stop as soon as the left side decides, so the right side is then not read and
// cannot raise an error. opXor needs both sides.
bool TBinaryOp::AsBoolean() const {
  switch (Operator) {
    case opAnd: return Left->AsBoolean() && Right->AsBoolean();
    case opOr: return Left->AsBoolean() || Right->AsBoolean();
    case opXor: return Left->AsBoolean() != Right->AsBoolean();
    default: InternalError(13);
  }
}

TRelationalOp::TRelationalOp(TOperator op, IValuePtr left, IValuePtr right)
    : Left(std::move(left)), Right(std::move(right)), Operator(op) {
  // Fixes one type for both sides when the node is built, so 3 against 3.5 is compared as Float
  // and incompatible operands fail before any record is read.
  CompareType = CommonExprType(Left->ExprType(), Right->ExprType());
  if (op < opEq || op > opGTE) throw EExpression(Format("%s is not relational operator", {OperatorName(op)}));
}

namespace {
// Builds all six relations from == and <, so T needs nothing more. The default branch is opGTE, as
// the constructor admits no operator outside the range.
template <typename T>
bool Relation(TOperator op, const T& a, const T& b) {
  switch (op) {
    case opEq: return a == b;
    case opNEq: return !(a == b);
    case opLT: return a < b;
    case opGT: return b < a;
    case opLTE: return !(b < a);
    default: return !(a < b);
  }
}

// A string literal's partial and case rules, when the node is one.
const TStringLiteral* ConstantString(const IValue& v) {
  // The first two tests are cheap and rule out most nodes. The cast is still needed because a
  // constant String may be another kind of node, for which the result is null.
  if (!v.IsConstant() || v.ExprType() != ttString) return nullptr;
  return dynamic_cast<const TStringLiteral*>(&v);
}
}  // namespace

bool TRelationalOp::AsBoolean() const {
  // A null operand makes every relation false, including opNEq, so a blank field matches neither a
  // test nor its opposite.
  if (Left->IsNull() || Right->IsNull()) return false;
  switch (CompareType) {
    case ttDateTime: return Relation(Operator, Left->AsDateTime(), Right->AsDateTime());
    case ttFloat: return Relation(Operator, Left->AsFloat(), Right->AsFloat());
    case ttInteger: return Relation(Operator, Left->AsInteger(), Right->AsInteger());
    case ttString: {
      std::string l = Left->AsString(), r = Right->AsString();
      bool caseSensitive = true;
      if (const TStringLiteral* lit = ConstantString(*Left)) {
        // The literal's prefix length cuts the other side. With "AB*" against "ABCD", both sides
        // become "AB" and are equal. The ordering operators use the cut text too.
        if (lit->Partial) r = std::string(gbk::CutBytes(r, static_cast<std::size_t>(lit->PartialLength)));
        caseSensitive = lit->CaseSensitive;
      }
      // The right side is examined last, so when both sides are literals its case rule is the one
      // that applies.
      if (const TStringLiteral* lit = ConstantString(*Right)) {
        if (lit->Partial) l = std::string(gbk::CutBytes(l, static_cast<std::size_t>(lit->PartialLength)));
        caseSensitive = lit->CaseSensitive;
      }
      const int c = caseSensitive ? l.compare(r) : pdxtext::CompareNoCase(l, r);
      // The comparison of the strings is reduced to comparing c with 0: l < r holds exactly when c
      // < 0.
      return Relation(Operator, c, 0);
    }
    case ttBoolean:
      // Equality is the only relation defined for Booleans; the check is made on reading, not when
      // the node is built.
      if (Operator != opEq && Operator != opNEq)
        throw EExpression(Format("cannot apply %s to boolean operands", {OperatorName(Operator)}));
      return Relation(Operator, Left->AsBoolean(), Right->AsBoolean());
    default:
      return false;
  }
}

// ---- Functions and casts ---------------------------------------------------------

const IValue& TFunction::GetArg(int i) const {
  // ArgumentError has to throw, because the access below it uses the same index. Derived classes
  // override it to change the message.
  if (i < 0 || i >= ArgCount()) ArgumentError();
  return *Args[static_cast<std::size_t>(i)];
}

void TFunction::ArgumentError() const { throw EExpression(Format("Invalid parameters to %s", {ClassName()})); }

void TTypedFunction::ArgumentError() const {
  throw EExpression(Format("Incorrect argument(s) to Function %s", {FunctionTypeName(Kind)}));
}

TTypeCast::TTypeCast(TIValueArray args, TExprType target) : TFunction(std::move(args)), TargetType(target) {
  // The order of the checks matters: Args[0] is read only once the count is known to be 1. An
  // Object may be cast to Object or String, and nothing else may be cast to Object.
  if (target == ttEnumerated) throw EExpression("Cannot cast to enumerated");
  if (ArgCount() != 1) throw EExpression("Invalid parameters to TypeCast");
  SourceType = Args[0]->ExprType();
  if ((target == ttObject && SourceType != ttObject) ||
      (SourceType == ttObject && target != ttObject && target != ttString))
    throw EExpression(Format("Type %s is incompatible with type %s", {ExprTypeName(target), ExprTypeName(SourceType)}));
}

bool TTypeCast::CheckArguments() const {
  if (ArgCount() != 1)
    throw EExpression(Format("Incorrect argument(s) to Function %s", {ExprTypeName(TargetType)}));
  return true;
}

// The cast readers share one pattern: the reader of the target type converts the argument, and the
// other readers go to the base, which converts from the node's own type. A cast to Integer that is
// read as a string is thus converted to an integer first and then formatted.
std::string TTypeCast::AsString() const {
  if (TargetType == ttString) return GetArg(0).AsString();
  return TPDXExpression::AsString();
}

double TTypeCast::AsFloat() const {
  if (TargetType != ttFloat) return TPDXExpression::AsFloat();
  // Text needs parsing here, since the base readers refuse to read a String as Float. The other
  // source types supply their own AsFloat.
  if (SourceType == ttString) {
    const std::string text = GetArg(0).AsString();
    double v;
    if (!TryStrToFloat(TextOf(text), v)) throw EExpression(Format("Cannot convert %s to Float", {TextOf(text)}));
    return v;
  }
  return GetArg(0).AsFloat();
}

std::int32_t TTypeCast::AsInteger() const {
  if (TargetType != ttInteger) return TPDXExpression::AsInteger();
  if (SourceType == ttString) {
    const std::string text = GetArg(0).AsString();
    int v;
    if (!TryStrToInt(TextOf(text), v)) throw EExpression(Format("Cannot convert %s to Integer", {TextOf(text)}));
    return v;
  }
  // A Float is cut by Trunc explicitly, because asking a Float node for AsInteger may be refused,
  // as it is in the base.
  if (SourceType == ttFloat) return pdxmath::Trunc(GetArg(0).AsFloat());
  return GetArg(0).AsInteger();
}

bool TTypeCast::AsBoolean() const {
  if (TargetType != ttBoolean) return TPDXExpression::AsBoolean();
  switch (SourceType) {
    case ttString: {
      // Folding makes the words case-insensitive, so "True" is accepted. Only these two words are;
      // "YES" raises an error here, although an alpha field read as Boolean accepts it. The error
      // shows the folded text.
      const std::string text = pdxtext::Upper(GetArg(0).AsString());
      if (text == "FALSE") return false;
      if (text == "TRUE") return true;
      throw EExpression(Format("Cannot convert %s to Boolean", {TextOf(text)}));
    }
    // Uses a tiny tolerance in place of an exact test: 1e-31 counts as False and 0.001 as True.
    case ttFloat: return std::fabs(GetArg(0).AsFloat()) > 1e-30;
    case ttInteger: return GetArg(0).AsInteger() != 0;
    default: return GetArg(0).AsBoolean();
  }
}

TPDXObject* TTypeCast::AsObject() const {
  if (TargetType == ttObject) return GetArg(0).AsObject();
  return TPDXExpression::AsObject();
}

// ---- Predicates and conditionals -------------------------------------------------

TBetweenExpression::TBetweenExpression(TIValueArray args, bool negate) : TFunction(std::move(args)), Negate(negate) {
  // A virtual call inside a constructor runs this class's own version, so an override in a further
  // derived class would not take part in this check.
  CheckArguments();
}

bool TBetweenExpression::CheckArguments() const {
  if (ArgCount() != 3) throw EExpression("Incorrect argument(s) to Predicate BETWEEN");
  return true;
}

bool TBetweenExpression::AsBoolean() const {
  // The type of the tested value, argument 0, governs both comparisons; arguments 1 and 2 are the
  // bounds.
  const TExprType type = GetArg(0).ExprType();
  int low = 0, high = 0;
  bool result = false;
  // Both bounds are included: for 5 between 5 and 9, low is 0 and high is -1, so the result is
  // true. If the lower bound fails, the upper one is not read.
  if (ComparePredicate(type, GetArg(1), GetArg(0), low) && low <= 0)
    result = ComparePredicate(type, GetArg(0), GetArg(2), high) && high <= 0;
  return result != Negate;
}

TINExpression::TINExpression(TIValueArray args, bool negate) : TFunction(std::move(args)), Negate(negate) {
  CheckArguments();
}

bool TINExpression::CheckArguments() const {
  // The tested value plus at least one candidate.
  if (ArgCount() < 2) throw EExpression("Incorrect argument(s) to Predicate IN");
  return true;
}

bool TINExpression::AsBoolean() const {
  const TExprType type = GetArg(0).ExprType();
  bool found = false;
  // Stops at the first match, so later candidates are not evaluated. Candidates are read as the
  // type of the tested value.
  for (int i = 1; i < ArgCount() && !found; ++i) found = EqualPredicate(type, GetArg(0), GetArg(i));
  return found != Negate;
}

TCaseExpression::TCaseExpression(TIValueArray conditions, TIValueArray results, IValuePtr elseValue)
    : TFunction(std::move(conditions)), Results(std::move(results)), ElseValue(std::move(elseValue)) {
  CheckArguments();
}

bool TCaseExpression::CheckArguments() const {
  // Every condition has its result, and there is at least one.
  if (Args.empty() || Args.size() != Results.size()) throw EExpression("Incorrect argument(s) to Predicate CASE");
  for (const IValuePtr& c : Args)
    if (c->ExprType() != ttBoolean) return false;
  // The first result sets the type of the whole expression, and the later ones must be readable as
  // it. After a Float an Integer is accepted; after an Integer a Float gives false.
  const TExprType type = Results[0]->ExprType();
  for (std::size_t i = 1; i < Results.size(); ++i)
    if (!Results[i]->CanReadAs(type)) return false;
  if (ElseValue && !ElseValue->CanReadAs(type)) throw EExpression("Incorrect argument(s) to Predicate CASE");
  return true;
}

// Needs at least one result, which CheckArguments enforces in the constructor.
TExprType TCaseExpression::ExprType() const { return Results[0]->ExprType(); }

// Returns the result of the first true condition; later conditions are not evaluated. The pointer
// is owned by this node and is null when nothing matches and there is no else value.
const IValue* TCaseExpression::Selected() const {
  for (std::size_t i = 0; i < Args.size(); ++i)
    if (Args[i]->AsBoolean()) return Results[i].get();
  return ElseValue.get();
}

// Without a selected value the readers give the neutral value of their type: empty text, 0 or
// false.
std::string TCaseExpression::AsString() const {
  const IValue* v = Selected();
  return v ? v->AsString() : std::string();
}
double TCaseExpression::AsFloat() const {
  const IValue* v = Selected();
  return v ? v->AsFloat() : 0.0;
}
std::int32_t TCaseExpression::AsInteger() const {
  const IValue* v = Selected();
  return v ? v->AsInteger() : 0;
}
bool TCaseExpression::AsBoolean() const {
  const IValue* v = Selected();
  return v ? v->AsBoolean() : false;
}

TConditional::TConditional(TIValueArray args) : TFunction(std::move(args)) {
  // Must run before the next line, as it ensures that Args[1] exists.
  CheckArguments();
  ResultType = Args[1]->ExprType();
}

bool TConditional::CheckArguments() const {
  if (ArgCount() != 3) throw EExpression(Format("%s must have %d parameters", {"IF", 3}));
  if (Args[0]->ExprType() != ttBoolean) throw EExpression(Format("Parameter(%d) Invalid type", {1}));
  if (Args[1]->ExprType() != Args[2]->ExprType()) throw EExpression("IF options must be the same type");
  return true;
}

// Evaluates the condition and then only the chosen branch, so an error in the other branch, such
// as a division by zero, does not occur.
std::string TConditional::AsString() const { return GetArg(GetArg(0).AsBoolean() ? 1 : 2).AsString(); }
double TConditional::AsFloat() const { return GetArg(GetArg(0).AsBoolean() ? 1 : 2).AsFloat(); }
std::int32_t TConditional::AsInteger() const { return GetArg(GetArg(0).AsBoolean() ? 1 : 2).AsInteger(); }
bool TConditional::AsBoolean() const { return GetArg(GetArg(0).AsBoolean() ? 1 : 2).AsBoolean(); }

TDecodeExpression::TDecodeExpression(TIValueArray args) : TFunction(std::move(args)) { CheckArguments(); }

bool TDecodeExpression::CheckArguments() const {
  // The layout is the tested value, pairs of match and result, and a default at the end, so the
  // count is even. The smallest count that passes both tests is 4.
  if (ArgCount() < 3 || ArgCount() % 2 != 0) throw EExpression("Incorrect argument(s) to Function Decode");
  return true;
}

const IValue& TDecodeExpression::Selected() const {
  const TExprType type = GetArg(0).ExprType();
  // Steps through the matches at the odd positions and leaves out the default. With 6 arguments, i
  // takes 1 and 3 and stops at 5, which is the default's position.
  for (int i = 1; i + 1 < ArgCount(); i += 2)
    if (EqualPredicate(type, GetArg(0), GetArg(i))) return GetArg(i + 1);
  return GetArg(ArgCount() - 1);
}

std::string TDecodeExpression::AsString() const { return Selected().AsString(); }
double TDecodeExpression::AsFloat() const { return Selected().AsFloat(); }
std::int32_t TDecodeExpression::AsInteger() const { return Selected().AsInteger(); }
bool TDecodeExpression::AsBoolean() const { return Selected().AsBoolean(); }

// ---- Field references ------------------------------------------------------------

TPDXRecordSource::TPDXRecordSource(TPXBase* table) : table_(table) {}

// A source without a table, for a bare field list: records come from Record, or else from the
// blank buffer.
TPDXRecordSource::TPDXRecordSource(std::string tableName, TPDXFieldList fields)
    : tableName_(std::move(tableName)), fields_(std::move(fields)) {}

const TPDXFieldList& TPDXRecordSource::Fields() const { return table_ ? table_->Fields() : fields_; }
const std::string& TPDXRecordSource::TableName() const { return table_ ? table_->TableName : tableName_; }

const std::uint8_t* TPDXRecordSource::CurrentRecord() const {
  // A record set by the caller takes priority over the table's current one. The pointer is
  // borrowed, so the caller must keep the bytes alive while fields are read.
  if (Record) return Record;
  if (table_ && table_->Active() && table_->RecordSize() > 0) return table_->CurrentRecord();
  // No record: every field reads as blank.
  std::size_t size = 0;
  // The blank record must reach the end of the furthest field: fields at offset 0 with length 10
  // and at offset 10 with length 4 need 14 bytes.
  for (const TPDXFieldDesc& f : Fields()) size = std::max<std::size_t>(size, std::size_t(f.Offset) + f.Length);
  // The buffer is reused and only grows. Growing may move it, so an earlier pointer into it should
  // not be kept across calls.
  if (blank_.size() < size) blank_.assign(size, 0);
  return blank_.data();
}

namespace {
// Groups the storage kinds into expression types. Object serves as the mark for an unsupported
// kind, which the field constructor turns into an exception.
TExprType FieldExprType(int kind) {
  switch (kind) {
    case pk::Alpha: return ttString;
    case pk::Short:
    case pk::Long:
    case pk::AutoInc: return ttInteger;
    case pk::Number:
    case pk::Currency:
    case pk::BCD: return ttFloat;
    case pk::Logical: return ttBoolean;
    case pk::Date:
    case pk::Time:
    case pk::Timestamp: return ttDateTime;
    default: return ttObject;  // not readable in expressions
  }
}

// The words an alpha field may hold when read as a Boolean.
bool WordAsBoolean(const std::string& upper, bool& value) {
  // The slashes keep a fragment such as "RU" from matching inside "TRUE". Empty text becomes "//",
  // which is not in the list, so it is not recognized.
  const std::string word = "/" + upper + "/";
  if (std::string("/TRUE/FALSE/YES/NO/Y/N/T/F/ON/OFF/1/0/").find(word) == std::string::npos) return false;
  // Reached only for a recognized word, so not being in this shorter list means false.
  value = std::string("/TRUE/YES/Y/T/ON/1/").find(word) != std::string::npos;
  return true;
}
}  // namespace

// index counts from 0 while FieldNo counts from 1. FieldNo is set before index is checked, but an
// index out of range throws, so no such object comes into being.
TPDXFieldExpression::TPDXFieldExpression(TPDXRecordSourcePtr source, int index)
    : FieldNo(static_cast<std::uint16_t>(index + 1)), source_(std::move(source)) {
  const TPDXFieldList& fields = source_->Fields();
  if (index < 0 || index >= static_cast<int>(fields.size()))
    throw EExpression(Format("Field number %d out of range", {index + 1}));
  const TPDXFieldDesc& f = fields[static_cast<std::size_t>(index)];
  type_ = FieldExprType(f.Kind);
  if (type_ == ttObject)
    throw PDXError(Format("Dataset %s in Field %s : Data type not supported in filters",
                          {source_->TableName(), gbk::Decode(f.NameText())}));
}

// Looks the field up afresh on every call and checks the range again, so a field list that has
// become shorter gives an error and not a read past its end.
const TPDXFieldDesc& TPDXFieldExpression::Desc() const {
  const TPDXFieldList& fields = source_->Fields();
  if (FieldNo > fields.size()) throw EExpression(Format("Field number %d out of range", {int(FieldNo)}));
  return fields[FieldNo - 1u];
}

// Points into the current record, so the result is meant for immediate use and must be fetched
// again after the record changes.
const std::uint8_t* TPDXFieldExpression::Value() const {
  const std::uint8_t* record = source_->CurrentRecord();
  if (!record) throw EExpression("No record to read");
  return record + Desc().Offset;
}

bool TPDXFieldExpression::IsNull() const {
  const TPDXFieldDesc& f = Desc();
  return IsFieldValueBlank(f.Kind, Value(), f.Length);
}

// The text ends at the first zero byte or at the field's length. In a 10-byte field, "bob"
// followed by zeros gives "bob"; a completely filled field has no terminator, which is why strnlen
// is used.
std::string TPDXFieldExpression::Text() const {
  const TPDXFieldDesc& f = Desc();
  const char* p = reinterpret_cast<const char*>(Value());
  return std::string(p, strnlen(p, f.Length));
}

void TPDXFieldExpression::ReadError(const char* what) const {
  throw PDXError(Format("Cannot read Field %s Dataset %s as %s",
                        {gbk::Decode(Desc().NameText()), source_->TableName(), what}));
}

std::string TPDXFieldExpression::AsString() const {
  switch (Desc().Kind) {
    case pk::Alpha: return Text();
    case pk::Short:
    case pk::Long:
    case pk::AutoInc: return IntToStr(AsInteger());
    case pk::Number:
    case pk::Currency:
    case pk::BCD: return FloatToStr(AsFloat());
    // Written in mixed case, unlike the "TRUE" and "FALSE" that the operators and casts give,
    // which matters in a case-sensitive comparison.
    case pk::Logical: return AsBoolean() ? "True" : "False";
    // Handles Date, Time and Timestamp, the kinds left after the constructor's check. The text is
    // encoded to GBK to match what Text returns.
    default: return gbk::Encode(DateTimeToStr(AsDateTime()));
  }
}

std::int32_t TPDXFieldExpression::AsInteger() const {
  const TPDXFieldDesc& f = Desc();
  const std::uint8_t* p = Value();
  const bool blank = IsFieldValueBlank(f.Kind, p, f.Length);
  switch (f.Kind) {
    case pk::Alpha: {
      int v;
      // Alpha does not use the blank flag: an empty text is not a number and raises the read
      // error, while blank numeric fields give 0.
      if (!TryStrToInt(gbk::Decode(Text()), v)) ReadError("Integer");
      return v;
    }
    case pk::Short: return blank ? 0 : LoadShort(p);
    case pk::Long:
    case pk::AutoInc: return blank ? 0 : LoadLong(p);
    case pk::Number:
    case pk::Currency:
    case pk::BCD: return pdxmath::Trunc(AsFloat());
    case pk::Logical: return AsBoolean() ? 1 : 0;
    default: return pdxmath::Trunc(AsDateTime());
  }
}

double TPDXFieldExpression::AsFloat() const {
  const TPDXFieldDesc& f = Desc();
  const std::uint8_t* p = Value();
  const bool blank = IsFieldValueBlank(f.Kind, p, f.Length);
  switch (f.Kind) {
    case pk::Alpha: {
      double v;
      if (!TryStrToFloat(gbk::Decode(Text()), v)) ReadError("Float");
      return v;
    }
    case pk::Short:
    case pk::Long:
    // AsInteger already turns a blank into 0, so no separate test is needed.
    case pk::AutoInc: return AsInteger();
    case pk::Number:
    case pk::Currency: return blank ? 0.0 : LoadDouble(p);
    case pk::BCD:
      // A currency value: four decimals.
      return blank ? 0.0 : pdxmath::Checked(std::round(PdxBcdToDouble(StoredToBcd(p)) * 10000.0) / 10000.0);
    case pk::Logical: return AsBoolean() ? 1.0 : 0.0;
    default: return AsDateTime();
  }
}

TDateTime TPDXFieldExpression::AsDateTime() const {
  const TPDXFieldDesc& f = Desc();
  const std::uint8_t* p = Value();
  switch (f.Kind) {
    case pk::Date:
    case pk::Time:
      // A blank is tested before decoding and gives 0, the same result as a genuine zero
      // date-time; IsNull tells them apart.
      if (IsFieldValueBlank(f.Kind, p, f.Length)) return 0;
      return PDXValueToDateTime(f.Kind, LoadLong(p));
    case pk::Timestamp:
      if (IsFieldValueBlank(f.Kind, p, f.Length)) return 0;
      return PDXValueToDateTime(f.Kind, LoadDouble(p));
    // Numeric kinds pass through the base, which takes the number as a day count. Alpha and
    // Logical end in CannotRead.
    default: return TPDXExpression::AsDateTime();
  }
}

bool TPDXFieldExpression::AsBoolean() const {
  const TPDXFieldDesc& f = Desc();
  switch (f.Kind) {
    case pk::Alpha: {
      bool v;
      if (!WordAsBoolean(pdxtext::Upper(Text()), v)) ReadError("Boolean");
      return v;
    }
    case pk::Logical: {
      const std::uint8_t* p = Value();
      // A blank logical field reads as False, and so does a stored byte of 0x80; any other
      // non-blank byte reads as True.
      return !IsFieldValueBlank(f.Kind, p, f.Length) && p[0] != 0x80;
    }
    case pk::Number:
    case pk::Currency:
    case pk::BCD:
    // Tested as Float so that a fraction counts: 0.5 is True here, whereas truncating it first
    // would give 0. Only values above zero are True, so -5 reads as False.
    case pk::Timestamp: return AsFloat() > 0;
    default: return AsInteger() > 0;
  }
}
