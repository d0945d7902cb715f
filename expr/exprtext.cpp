// Text services: the expression written back from its tree, its and-terms, its simple
// conditions and the field its result shows.

#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "base/textcodec.h"
#include "expr/expr.h"
#include "expr/exprutil.h"

namespace {


using exprutil::Precedence;

// Whether an operand of the operator op must stand in parentheses to read back as the
// same tree: an operator that binds more loosely does; at the same level the side the
// parser does not chain on (the right of a left-chaining level, the left of .AND., which
// chains to the right, either side of a comparison or a match, which do not chain, and a
// .NOT. under a .NOT.).
// A negative number constant stands in parentheses too, so it never meets the operator
// before it.
bool NeedsParentheses(const TCustomExpression& e, std::uint32_t op, int child, bool right) {
  const TExprToken& c = e.GetToken(child);
  const int mine = Precedence(ExprCode(tcOperator, op));
  const int theirs = Precedence(c.Code);
  // Level 0 means a function, parameter or other token without an operator level. Of these, only
  // negative or non-finite number constants are wrapped.
  if (theirs == 0) {
    if (ExprCodeClass(c.Code) != tcParam) return false;
    const TExprParam& p = e.GetParam(static_cast<int>(ExprCodeOperand(c.Code)));
    if (p.Kind != pkConstant) return false;
    // The smallest integer is left out because ConstantText already gives it its own pair. signbit
    // also catches -0.0, which a plain "< 0" would miss.
    return (p.ValueType == evtInteger && p.Value.Int < 0 && p.Value.Int != INT32_MIN) ||
           (p.ValueType == evtFloat && (std::signbit(p.Value.Float) || !std::isfinite(p.Value.Float)));
  }
  // (A + B) * 2 keeps its parentheses because 5 < 7; (A % 2) + 1 drops them because 6 > 5.
  if (theirs != mine) return theirs < mine;
  switch (mine) {
    // A - (B - 1) must keep the pair on the right, while (A - B) - 1 reads back as the same tree
    // without it. These levels must agree with ChainsLeft and ChainsRight below.
    case 1: case 5: case 6: case 7: return right;
    case 2: return !right;
    default: return true;  // .NOT. takes no .NOT. without parentheses; comparisons and matches do not chain
  }
}

// Writes a constant in the form the parser reads: strings quoted, dates behind "#", logicals as
// .T. or .F. Contrast ValueText, which writes bare values for condition lines.
std::string ConstantText(const TExprParam& p) {
  std::string s;
  const TExprValueNode& v = p.Value;
  switch (p.ValueType) {
    case evtString: s = QuoteExprStr(v.Str); break;
    case evtInteger:
      // The smallest integer reads back only as one negative number, which the lexer
      // makes after an opening parenthesis.
      s = v.Int == INT32_MIN ? "(" + std::to_string(v.Int) + ")" : std::to_string(v.Int);
      break;
    case evtFloat: s = FloatToExprStr(v.Float); break;
    case evtDate: s = "#" + exprutil::FormatDatePicture("yyyy-mm-dd", v.Float); break;
    case evtDateTime: s = "#" + exprutil::FormatDatePicture("yyyy-mm-dd hh:nn:ss", v.Float); break;
    case evtLogical: s = v.Logical ? ".T." : ".F."; break;
    default: throw Exception("常量不能转换");
  }
  // A constant's Name holds its assist text, written back between question marks: 'x'?提示?.
  if (!p.Name.empty()) s += "?" + p.Name + "?";
  return s;
}

std::string AliasPrefix(const TExprParam& p) {
  if (p.Alias.empty()) return {};
  // Record number 0 stands for none given: [B01] against [B01.2].
  if (p.DetailRecNo != 0) return "[" + p.Alias + "." + std::to_string(p.DetailRecNo) + "]";
  return "[" + p.Alias + "]";
}

// Chain elements, one per line of the chain text.
std::vector<std::string> SplitLines(const std::string& s) {
  // Returns at least one element, since text without a line break, even empty text, comes back
  // whole. The pkReferChain branch relies on this when it reads parts[0].
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t p = s.find("\r\n", start);
    if (p == std::string::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, p - start));
    start = p + 2;
  }
}

// Signals that a tree has no form as simple condition lines. GetSimpleConditions turns it into a
// false result.
struct NotSimple : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The value slot of a condition line: strings go in unquoted and dates use slashes without "#", as
// in 2003/01/05.
std::string ValueText(const TExprValueNode& v) {
  switch (v.ValueType) {
    case evtString: return v.Str;
    case evtInteger: return std::to_string(v.Int);
    case evtFloat: return FloatToExprStr(v.Float);
    case evtDate: return exprutil::FormatDatePicture("yyyy/mm/dd", v.Float);
    case evtDateTime: return exprutil::FormatDatePicture("yyyy/mm/dd hh:nn:ss", v.Float);
    case evtLogical: return v.Logical ? ".T." : ".F.";
    default: throw NotSimple("不是简单表达式");
  }
}

// Null for an operator that is not one of the six comparisons, so callers must handle .LIKE.
// before asking.
const char* CompareName(std::uint32_t op) {
  switch (op) {
    case opGT: return "大于";
    case opGE: return "大于等于";
    case opLT: return "小于";
    case opLE: return "小于等于";
    case opEQ: return "等于";
    case opNE: return "不等于";
    default: return nullptr;
  }
}

// The operator to use once the two sides are swapped: 5 < B becomes B > 5. Equality and inequality
// read the same both ways and fall to the default.
std::uint32_t Mirror(std::uint32_t op) {
  switch (op) {
    case opGT: return opLT;
    case opLT: return opGT;
    case opGE: return opLE;
    case opLE: return opGE;
    default: return op;
  }
}

// <0, 0, >0 for two constants of comparable types.
int CompareConstants(const TExprValueNode& a, const TExprValueNode& b) {
  // Integers are widened to double so they compare with floats; dates already keep their value in
  // Float.
  auto num = [](const TExprValueNode& v) { return v.ValueType == evtInteger ? static_cast<double>(v.Int) : v.Float; };
  const bool an = a.ValueType == evtInteger || a.ValueType == evtFloat;
  const bool bn = b.ValueType == evtInteger || b.ValueType == evtFloat;
  const bool ad = a.ValueType == evtDate || a.ValueType == evtDateTime;
  const bool bd = b.ValueType == evtDate || b.ValueType == evtDateTime;
  if (a.ValueType == evtString && b.ValueType == evtString) return gbk::Compare(a.Str, b.Str);
  // Numbers compare with numbers and dates with date-times. A mixed pair such as a number and a
  // date, or two logicals, has no order here and is refused.
  if ((an && bn) || (ad && bd)) {
    const double x = num(a), y = num(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  throw NotSimple("不是简单表达式");
}

// Combines the field names of two operands. Empty means no field and is neutral, equal names stay,
// and two different names give "!!!", which then absorbs whatever follows: A with A is A, A with B
// is "!!!".
std::string Merge(const std::string& a, const std::string& b) {
  if (b.empty()) return a;
  if (a.empty()) return b;
  if (a == "!!!" || a != b) return "!!!";
  return a;
}

}  // namespace

std::string TCustomExpression::GetExprText() const {
  CheckParsed();
  return GetNodeText(root_);
}

// Writes the subtree under a token by recursing into operands and arguments. The caller adds
// parentheses around the result where they are needed, because only it knows the operator outside
// and the side the operand stands on.
std::string TCustomExpression::GetNodeText(int token) const {
  const TExprToken& t = GetToken(token);
  const std::uint32_t cls = ExprCodeClass(t.Code);
  const std::uint32_t operand = ExprCodeOperand(t.Code);
  if (cls == tcOperator) {
    // Only the parentheses the parser's precedence needs: a chain of one level is written
    // flat, so the text reads back as the same tree however long the chain is.
    auto arg = [&](int child, bool right) {
      std::string text = GetNodeText(child);
      return NeedsParentheses(*this, operand, child, right) ? "(" + text + ")" : text;
    };
    // Ops run from the outermost operator to the innermost, and End is the operand left over at
    // the innermost one. Ops is empty when the operator forms no chain, and the plain cases below
    // take over.
    const TChain chain = GetChain(token);
    if (!chain.Ops.empty()) {
      // Along the chain in a loop, appending: no recursion and no copying per operator.
      std::string s;
      auto put = [&](int op, int child, bool right) {
        const std::uint32_t o = ExprCodeOperand(GetToken(op).Code);
        const bool wrap = NeedsParentheses(*this, o, child, right);
        if (wrap) s += '(';
        s += GetNodeText(child);
        if (wrap) s += ')';
      };
      auto opText = [&](int op) {
        const char* text = exprutil::OperatorText(ExprCodeOperand(GetToken(op).Code));
        if (!text) throw Exception("词汇不能转换");
        return text;
      };
      // For L .AND. M .AND. L each operator contributes its left operand and its own text,
      // outermost first; End closes the line after the last operator.
      if (chain.Right) {
        for (int op : chain.Ops) {
          put(op, GetToken(op).Args[0], false);
          s += opText(op);
        }
        put(chain.Ops.back(), chain.End, true);
      } else {
        // A left chain is nested on its left, so it is written from the inside out. For A - B - 1,
        // End is A, the innermost operator adds " - B" and the outermost " - 1".
        put(chain.Ops.back(), chain.End, false);
        for (auto it = chain.Ops.rbegin(); it != chain.Ops.rend(); ++it) {
          s += opText(*it);
          put(*it, GetToken(*it).Args[1], true);
        }
      }
      return s;
    }
    // The side passed has no effect at the .NOT. level: a nested .NOT. is wrapped either way,
    // giving .NOT. (.NOT. L).
    if (operand == opNot) return ".NOT. " + arg(t.Args.at(0), true);
    const char* text = exprutil::OperatorText(operand);
    // Checked before Args[1] is read, so an operator without text or with another number of
    // operands raises an error.
    if (!text || t.Args.size() != 2) throw Exception("词汇不能转换");
    return arg(t.Args[0], false) + text + arg(t.Args[1], true);
  }
  if (cls == tcFunction) {
    std::string s = FunctionName(token) + "(";
    for (std::size_t i = 0; i < t.Args.size(); ++i) {
      if (i > 0) s += ", ";
      s += GetNodeText(t.Args[i]);
    }
    return s + ")";
  }
  if (cls != tcParam) throw Exception("词汇不能转换");
  const TExprParam& p = GetParam(static_cast<int>(operand));
  switch (p.Kind) {
    case pkConstant: return ConstantText(p);
    // "|" marks a field shown by its display text. The trailing space belongs to the field, so A+1
    // comes back as "A  + 1" with two spaces.
    case pkField: return AliasPrefix(p) + p.Name + (p.Display ? "| " : " ");
    case pkSystemVar: return " &" + p.Name + " ";
    case pkUserVar: return " &^" + std::to_string(p.UserVarNo) + " ";
    case pkTextHook: return " &[" + p.Name + "] ";
    case pkDateVar: return " &&DATE ";
    // Name holds the elements one per line. The first and the middle ones go in braces and the
    // last stands bare: a, b, c becomes {a}~{b}~c, and a single element becomes {a}.
    case pkReferChain: {
      const std::vector<std::string> parts = SplitLines(p.Name);
      std::string s = p.Alias.empty() ? std::string() : " " + AliasPrefix(p);
      s += "{" + parts[0] + "}";
      for (std::size_t i = 1; i + 1 < parts.size(); ++i) s += "~{" + parts[i] + "}";
      if (parts.size() > 1) s += "~" + parts.back();
      return s + " ";
    }
    // Kinds without a case above, field lists among them, have no written form and raise a plain
    // Exception instead of an EExprErr.
    default: throw Exception("操作数不能转换");
  }
}

// Splits the tree at its top .AND. operators only; an .AND. below another operator stays inside
// its term. Terms are appended, so what the vector already holds is kept.
void TCustomExpression::GetAndTerms(std::vector<std::string>& terms) const {
  CheckParsed();
  // An explicit stack replaces recursion, so a very long chain does not use up the call stack.
  std::vector<int> pending{root_};
  while (!pending.empty()) {
    const int token = pending.back();
    pending.pop_back();
    const TExprToken& t = tokens_[static_cast<std::size_t>(token)];
    if (t.Code == ExprCode(tcOperator, opAnd)) {
      // The right operand is pushed first so the left one is popped first and the terms come out
      // in reading order.
      pending.push_back(t.Args[1]);
      pending.push_back(t.Args[0]);
    } else if (Precedence(t.Code) != 0) {
      // Each term stands in parentheses, so terms joined again by callers keep their meaning.
      terms.push_back("(" + GetNodeText(token) + ")");
    } else {
      terms.push_back(GetNodeText(token));
    }
  }
}

// Unlike GetExprText, an unparsed expression gives false here. Lines are appended as the walk
// goes, so after a false result those already found remain: A <> 1 .AND. A = B returns false with
// one line.
bool TCustomExpression::GetSimpleConditions(std::vector<std::string>& lines) const {
  if (!parsed_) return false;
  try {
    SimpleConditions(root_, lines);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Adds one line per condition, laid out as field###!operator###!!value###!!!second value. The last
// slot is filled only by the range form that .OR. produces.
void TCustomExpression::SimpleConditions(int token, std::vector<std::string>& lines) const {
  const TExprToken& t = tokens_[static_cast<std::size_t>(token)];
  const std::uint32_t cls = ExprCodeClass(t.Code);
  const std::uint32_t op = ExprCodeOperand(t.Code);
  if (cls == tcFunction || cls == tcParam) throw NotSimple("不能切换:有函数!");
  if (cls != tcOperator) throw NotSimple("不是简单表达式");

  struct Cond {
    std::string field;
    std::uint32_t op;
    // Points into params_ instead of copying, so it holds only while the parameters stay
    // unchanged, as they do during this const walk.
    const TExprValueNode* value;
  };
  // A comparison between a field and a constant without assist text.
  auto comparison = [&](int tok, bool allowLike) -> Cond {
    const TExprToken& c = tokens_[static_cast<std::size_t>(tok)];
    const std::uint32_t o = ExprCodeOperand(c.Code);
    if (ExprCodeClass(c.Code) == tcFunction || ExprCodeClass(c.Code) == tcParam) throw NotSimple("不能切换:有函数!");
    // The range test needs the six comparison codes to stay contiguous from opGT to opNE.
    if (ExprCodeClass(c.Code) != tcOperator || !((o >= opGT && o <= opNE) || (allowLike && o == opLike)))
      throw NotSimple("不是简单表达式");
    auto param = [&](int a) -> const TExprParam* {
      const TExprToken& x = tokens_[static_cast<std::size_t>(a)];
      if (ExprCodeClass(x.Code) != tcParam) return nullptr;
      return &params_[ExprCodeOperand(x.Code)];
    };
    const TExprParam* l = param(c.Args[0]);
    const TExprParam* r = param(c.Args[1]);
    auto isField = [](const TExprParam* p) { return p && p->Kind == pkField; };
    // A constant with assist text is refused, because a condition line has no slot for it: A = 1
    // ?值? is not simple.
    auto isConst = [](const TExprParam* p) { return p && p->Kind == pkConstant && p->Name.empty(); };
    if (isField(l) && isConst(r)) return {l->Name, o, &r->Value};
    // With the constant on the left the operator is mirrored to put the field first. .LIKE. is
    // excluded because its sides cannot be exchanged.
    if (isConst(l) && isField(r) && o != opLike) return {r->Name, Mirror(o), &l->Value};
    throw NotSimple("不是简单表达式");
  };

  if (op == opAnd) {
    const TChain chain = GetChain(token);
    // Each operator's left operand, then End, gives the conditions from left to right. The chain
    // is looped over, and recursion only enters its operands.
    for (int a : chain.Ops) SimpleConditions(tokens_[static_cast<std::size_t>(a)].Args[0], lines);
    SimpleConditions(chain.End, lines);
    return;
  }
  // The one .OR. accepted is a field outside a range: two comparisons of the same field, below the
  // lower bound or above the upper one.
  if (op == opOr) {
    Cond a = comparison(t.Args[0], false);
    Cond b = comparison(t.Args[1], false);
    if (a.field != b.field) throw NotSimple("不能切换:.OR.前后字段不一致");
    // Puts the smaller bound first, so A > 9 .OR. A < 1 gives the same line as A < 1 .OR. A > 9.
    if (CompareConstants(*a.value, *b.value) > 0) std::swap(a, b);
    // With the bounds in order, the smaller must carry < and the larger >. A > 1 .OR. A < 9 fails
    // here, as it describes no outside range.
    if (a.op != opLT || b.op != opGT) throw NotSimple("不是简单表达式");
    lines.push_back(a.field + "###!不介于###!!" + ValueText(*a.value) + "###!!!" + ValueText(*b.value));
    return;
  }
  const Cond c = comparison(token, true);
  if (c.op == opLike) lines.push_back(c.field + "###!类似###!!" + ValueText(*c.value) + "###!!!");
  else lines.push_back(c.field + "###!" + CompareName(c.op) + "###!!" + ValueText(*c.value) + "###!!!");
}

std::string TCustomExpression::GetResultFieldName() const {
  CheckParsed();
  return ResultFieldName(root_);
}

// Three kinds of result: empty when no field takes part, a name when one field does, and "!!!"
// when there are several or the field cannot be told.
std::string TCustomExpression::ResultFieldName(int token) const {
  const TExprToken& t = tokens_[static_cast<std::size_t>(token)];
  const std::uint32_t cls = ExprCodeClass(t.Code);
  const std::uint32_t n = ExprCodeOperand(t.Code);
  if (cls == tcOperator) {
    const TChain chain = GetChain(token);
    if (!chain.Ops.empty()) {
      // Merge is the same in any order: the operands of the chain are merged in a loop.
      std::string s = ResultFieldName(chain.End);
      for (int a : chain.Ops)
        s = Merge(s, ResultFieldName(tokens_[static_cast<std::size_t>(a)].Args[chain.Right ? 0 : 1]));
      return s;
    }
    std::string s = ResultFieldName(t.Args[0]);
    for (std::size_t i = 1; i < t.Args.size(); ++i) s = Merge(s, ResultFieldName(t.Args[i]));
    return s;
  }
  if (cls == tcFunction) {
    // A missing argument counts as no field, so optional arguments need no separate test.
    const auto argName = [&](std::size_t i) { return i < t.Args.size() ? ResultFieldName(t.Args[i]) : std::string(); };
    switch (n) {
      case efCodeColumn: return t.Args.size() == 3 ? argName(2) : argName(0);
      // The condition counts too: 选值(A > 1, 2, 3) gives A, while 选值(L, A, A) gives "!!!".
      case efChoose: return Merge(Merge(argName(0), argName(1)), argName(2));
      case efCodeDict: return argName(1);
      case efLookup: return t.Args.size() == 3 ? argName(2) : "!!!";
      // Depends on the order of the function codes: those after efLookup give "!!!", the remaining
      // ones take the field of their first argument, so 串长(S) gives S.
      default: return n > efLookup ? "!!!" : argName(0);
    }
  }
  if (cls == tcParam) {
    const TExprParam& p = params_[n];
    switch (p.Kind) {
      // A field of another level is no field of this record, so [B01.1]A gives "!!!"; an alias
      // equal to the own one is accepted.
      case pkField: return !p.Alias.empty() && p.Alias != GetAlias() ? "!!!" : p.Name;
      case pkFieldList: return "!!!";
      case pkReferChain: return p.Name;
      default: return {};
    }
  }
  return "!!!";
}

// The name only when the whole expression is one field token. The alias is not looked at, so
// [B01.1]A gives A here although GetResultFieldName gives "!!!".
std::string TCustomExpression::GetSingleFieldName() const {
  if (!parsed_ || tokens_.size() != 1) return {};
  const TExprToken& t = tokens_[0];
  if (ExprCodeClass(t.Code) != tcParam) return {};
  const TExprParam& p = params_[ExprCodeOperand(t.Code)];
  return p.Kind == pkField ? p.Name : std::string();
}

namespace exprutil {

// A higher number binds tighter. 0 doubles as the answer for anything that is not an operator with
// a level, which NeedsParentheses and GetAndTerms use to recognise plain operands.
int Precedence(std::uint32_t code) {
  if (ExprCodeClass(code) != tcOperator) return 0;
  switch (ExprCodeOperand(code)) {
    case opOr: return 1;
    case opAnd: return 2;
    case opNot: return 3;
    case opGT: case opGE: case opLT: case opLE: case opEQ: case opNE: return 4;
    case opAdd: case opSub: case opLike: return 5;
    case opMod: return 6;
    case opMul: case opDiv: return 7;
    case opIn: case opSound: return 8;
    default: return 0;
  }
}

// The levels where A op B op C means (A op B) op C. A change here must also be made in
// NeedsParentheses, or written text reads back as another tree.
bool ChainsLeft(int precedence) {
  return precedence == 1 || precedence == 5 || precedence == 6 || precedence == 7;
}
bool ChainsRight(int precedence) { return precedence == 2; }

// The blanks around each operator are part of its text. Null for the rest, including .NOT., which
// GetNodeText writes itself as a prefix.
const char* OperatorText(std::uint32_t op) {
  switch (op) {
    case opMul: return " * ";
    case opDiv: return " / ";
    case opAdd: return " + ";
    case opSub: return " - ";
    case opMod: return " % ";
    case opIn: return " $ ";
    case opSound: return " @ ";
    case opGT: return " > ";
    case opGE: return " >= ";
    case opLT: return " < ";
    case opLE: return " <= ";
    case opEQ: return " = ";
    case opNE: return " <> ";
    case opAnd: return " .AND. ";
    case opOr: return " .OR. ";
    case opLike: return " .LIKE. ";
    case opRefer: return " ~ ";
    default: return nullptr;
  }
}

}  // namespace exprutil
