// The parser: recursive descent with the type and level rules, and the compiler to code
// words.

#include <algorithm>
#include <map>
#include <tuple>

#include "base/format.h"
#include "base/scopeguard.h"
#include "base/textcodec.h"
#include "expr/expr.h"
#include "expr/exprutil.h"

namespace {

// Together with IsDateType this splits the arithmetic types into two families; ParseRel lets two
// different types be compared when both belong to the same one.
bool IsNumeric(TExprValueType t) { return t == evtInteger || t == evtFloat; }
bool IsDateType(TExprValueType t) { return t == evtDate || t == evtDateTime; }
// Relies on the enumerators from evtInteger to evtDateTime standing together; a type inserted
// between them would count as arithmetic here and in the routine numbers.
bool IsArith(TExprValueType t) { return t >= evtInteger && t <= evtDateTime; }

std::uint32_t Op(TExprOperator o) { return ExprCode(tcOperator, o); }

}  // namespace

// The routine number is worked out from the operator and the two operand types; -1 means that no
// routine takes the pair. EmitOperator writes the number into the code, so a change here must go
// with the routines that run it. opOr and opAnd fall to the default because CompileChain turns
// them into jumps.
int ExprOperatorRoutine(TExprOperator op, TExprValueType l, TExprValueType r) {
  const int li = l, ri = r;
  switch (op) {
    case opAdd:
      if (l == evtString && r == evtString) return 16;
      // One step in the left type moves the number by 4 and one step in the right type by 1, so
      // the pairs do not collide. For the same pair subtraction lies 17 above addition,
      // multiplication 16 above subtraction and division 16 above multiplication.
      if (IsArith(l) && IsArith(r)) return 4 * li + ri - 10;
      return -1;
    case opSub: return IsArith(l) && IsArith(r) ? 4 * li + ri + 7 : -1;
    case opMul: return IsArith(l) && IsArith(r) ? 4 * li + ri + 23 : -1;
    case opDiv: return IsArith(l) && IsArith(r) ? 4 * li + ri + 39 : -1;
    case opIn: return 66;
    case opSound: return 67;
    case opMod: return 68;
    case opLike: return 167;
    case opGT:
    case opGE:
    case opLT:
    case opLE:
    case opEQ:
    case opNE: {
      static const int base[] = {68, 77, 86, 95, 104, 114};
      static const int mixed[] = {74, 83, 92, 101, 111, 121};
      // Indexes both tables, so the six comparison operators must be numbered without gaps, with
      // opEQ and opNE after the four ordering ones.
      const int k = static_cast<int>(op) - opGT;
      if (l == r) {
        // Ordering two logical values has its own block of numbers. For opEQ and opNE k is 4 or 5,
        // and logical operands take a number from base like the other types.
        if (l == evtLogical && k < 4) return kExprLogicalGT + k;
        if (l == evtNone) return -1;
        return base[k] + li;
      }
      // Different types have a routine only within the numbers or within the dates. Integer >
      // float gives 74, float > integer gives 75, date > datetime 76 and datetime > date 77 + 0,
      // each from mixed[0].
      if (l == evtInteger && r == evtFloat) return mixed[k];
      if (l == evtFloat && r == evtInteger) return mixed[k] + 1;
      if (l == evtDate && r == evtDateTime) return mixed[k] + 2;
      if (l == evtDateTime && r == evtDate) return mixed[k] + 3;
      return -1;
    }
    default: return -1;
  }
}

// ---------------------------------------------------------------------------

TCustomExpression::TCustomExpression(const TExprContext* context) : context_(context) {}

TCustomExpression::~TCustomExpression() {
  try {
    ReleaseChainCache();
  } catch (...) {
    // A destructor lets nothing out; the cache goes with the object either way.
  }
}

const std::vector<std::string>& TCustomExpression::GetFunctionList() const { return ExprFunctionNames(); }

// Drops the whole result of the last parse but leaves text_ and bytes_, which SetText replaces
// next. nesting_ has to be reset here because a parse that throws inside parentheses or a function
// leaves it raised.
void TCustomExpression::Clear() {
  tokens_.clear();
  params_.clear();
  fetchOnce_.clear();
  parsed_ = false;
  root_ = -1;
  stackCount_ = 0;
  code_.clear();
  displayFormat_.clear();
  curCode_ = prevCode_ = 0;
  pos_ = 0;
  tokenStart_ = 0;
  nesting_ = 0;
  constResult_ = false;
  cached_ = false;
  ReleaseChainCache();
}

// A text equal to the parsed one returns at once and keeps tokens, code and caches. After a
// failure parsed_ is false, so the same text is parsed again and reports its error again. Only the
// text is compared, so settings the parse reads, such as ResultTypes, must be made before it.
void TCustomExpression::SetText(std::string_view text) {
  if (parsed_ && text == text_) return;
  Clear();
  text_ = std::string(text);
  // The parser works on GBK bytes, so token and error positions count bytes of this form and not
  // of text_.
  bytes_ = gbk::Encode(text_);
  {
    // The tokens and parameters read so far stay for the caller to look at; code that a
    // failed compile left behind must never run.
    TScopeFail dropCode([this] { code_.clear(); });
    Parse();
  }
  TryDisplayFormat();
  // An empty level at the root means that the result is tied to no record level: 1 + 1 is
  // constant, while a field brings in its alias.
  constResult_ = tokens_[static_cast<std::size_t>(root_)].Level.empty();
  cached_ = false;
}

// Tries the display format on a sample value of the result type, so that a format which cannot be
// applied is dropped here and does not make the text fail. It needs GetResultType, hence the call
// after Parse; types without a case keep their format untried.
void TCustomExpression::TryDisplayFormat() {
  if (displayFormat_.empty()) return;
  try {
    switch (GetResultType()) {
      case evtInteger: exprutil::FormatNumber(displayFormat_, std::int32_t{1}); break;
      case evtFloat: exprutil::FormatNumber(displayFormat_, 1.5); break;
      case evtDate: exprutil::FormatDatePicture(displayFormat_, Date()); break;
      case evtDateTime: exprutil::FormatDatePicture(displayFormat_, Now()); break;
      default: break;
    }
  } catch (const std::exception&) {
    displayFormat_.clear();
  }
}

void TCustomExpression::CheckParsed() const {
  if (!parsed_) throw EExprErr("表达式未进行语法分析");
}

TExprValueType TCustomExpression::GetResultType() const {
  CheckParsed();
  return tokens_[static_cast<std::size_t>(root_)].ValueType;
}

const TExprToken& TCustomExpression::GetToken(int index) const {
  if (index < 0 || index >= TokenCount()) throw EExprErr("无效参数下标");
  return tokens_[static_cast<std::size_t>(index)];
}
TExprToken& TCustomExpression::GetToken(int index) {
  if (index < 0 || index >= TokenCount()) throw EExprErr("无效参数下标");
  return tokens_[static_cast<std::size_t>(index)];
}
const TExprParam& TCustomExpression::GetParam(int index) const {
  if (index < 0 || index >= ParamCount()) throw EExprErr("无效参数下标");
  return params_[static_cast<std::size_t>(index)];
}
TExprParam& TCustomExpression::GetParam(int index) {
  if (index < 0 || index >= ParamCount()) throw EExprErr("无效参数下标");
  return params_[static_cast<std::size_t>(index)];
}

// The class has no record of its own. ParsePrimary calls this for each plain field, so a text with
// a field is refused unless a subclass supplies the lookup.
void TCustomExpression::ResolveField(TExprParam& param) {
  throw EExprErr("字段 " + param.Name + " 不存在");
}
void TCustomExpression::FetchField(TExprParam& param) {
  throw EExprErr("字段 " + param.Name + " 不存在");
}
bool TCustomExpression::FieldIsNull(TExprParam& param) {
  throw EExprErr("字段 " + param.Name + " 不存在");
}
void TCustomExpression::CheckReferChain(TExprParam& param) {
  throw EExprErr("表达式引用 " + param.Name + " 的目的字段错误");
}
// Unlike its neighbours this one does not throw: the chain gets an empty value of the type already
// stored in the parameter.
void TCustomExpression::EvalReferChain(TExprParam& param) { param.Value = TExprValueNode::Empty(param.ValueType); }
std::string TCustomExpression::GetParentAlias(const std::string&) {
  throw EExprErr("不能获得数据库的上级数据库");
}

// ---------------------------------------------------------------------------
// Parsing

int TCustomExpression::MakeToken(std::uint32_t code, int pos, int len) {
  TExprToken t;
  t.Code = code;
  t.TextPos = pos;
  t.TextLen = len;
  tokens_.push_back(std::move(t));
  // Tokens are passed around by index because tokens_ can move when it grows; a TExprToken& must
  // not be used after a call that may add a token.
  return static_cast<int>(tokens_.size()) - 1;
}

void TCustomExpression::LinkArgs(int token) {
  TExprToken& t = tokens_[static_cast<std::size_t>(token)];
  // The operand on the chaining side of an operator of its own level continues the chain
  // and adds no depth: walkers go along chains in a loop.
  const int level = exprutil::Precedence(t.Code);
  const bool chains = t.Args.size() == 2 && (exprutil::ChainsLeft(level) || exprutil::ChainsRight(level));
  const std::size_t chainSide = exprutil::ChainsRight(level) ? 1 : 0;
  int depth = 1;
  for (std::size_t i = 0; i < t.Args.size(); ++i) {
    TExprToken& a = tokens_[static_cast<std::size_t>(t.Args[i])];
    a.Parent = token;
    const bool continues = chains && i == chainSide && a.Args.size() == 2 && exprutil::Precedence(a.Code) == level;
    depth = std::max(depth, a.Depth + (continues ? 0 : 1));
  }
  t.Depth = depth;
  if (depth > kExprMaxDepth) throw EExprErr("表达式嵌套层次太深");
}

// Collects the run of operators of one level, outermost first, and the operand where it stops. For
// a + b + c Ops holds the second + and then the first, and End is a; for a .AND. b .AND. c it
// holds the first .AND. and then the second, and End is c. A token that does not chain gives empty
// Ops and itself as End, which Compile relies on.
TCustomExpression::TChain TCustomExpression::GetChain(int token) const {
  TChain c;
  const int level = exprutil::Precedence(GetToken(token).Code);
  c.Right = exprutil::ChainsRight(level);
  int t = token;
  if (exprutil::ChainsLeft(level) || c.Right) {
    for (;;) {
      const TExprToken& x = tokens_[static_cast<std::size_t>(t)];
      if (x.Args.size() != 2 || exprutil::Precedence(x.Code) != level) break;
      c.Ops.push_back(t);
      t = x.Args[c.Right ? 1 : 0];
    }
  }
  c.End = t;
  return c;
}

// The caller has checked the operand types and supplies the result type; this only adds the token,
// links the operands and merges their levels. It throws when the tree gets too deep or the levels
// clash.
int TCustomExpression::MakeOperator(std::uint32_t code, int pos, int len, std::vector<int> args,
                                    TExprValueType type) {
  const int t = MakeToken(code, pos, len);
  tokens_[static_cast<std::size_t>(t)].Args = std::move(args);
  tokens_[static_cast<std::size_t>(t)].ValueType = type;
  LinkArgs(t);
  MergeLevels(t);
  return t;
}

// An empty level fits any other, so [B01]X + 1 takes the level B01. Two different levels that are
// both set cannot be combined: [B01]X + [C01]X throws. Without operands the level stays as it is.
void TCustomExpression::MergeLevels(int token) {
  TExprToken& t = tokens_[static_cast<std::size_t>(token)];
  if (t.Args.empty()) return;
  std::string level = tokens_[static_cast<std::size_t>(t.Args[0])].Level;
  for (std::size_t i = 1; i < t.Args.size(); ++i) {
    const std::string& other = tokens_[static_cast<std::size_t>(t.Args[i])].Level;
    if (other == level) continue;
    if (level.empty()) level = other;
    else if (!other.empty()) throw EExprErr("运算中参数的关联数据库级别不同，不能运算");
  }
  tokens_[static_cast<std::size_t>(token)].Level = std::move(level);
}

// Each Parse method starts with curCode_ on its first token and returns with curCode_ on the first
// token it could not use. The methods call each other from the loosest binding to the tightest:
// ParseOr, ParseAnd, ParseNot, ParseRel, ParseAdd, ParseMod, ParseMul, ParseMatch, ParseRef,
// ParsePrimary.
void TCustomExpression::Parse() {
  pos_ = 0;
  NextToken();
  root_ = ParseOr();
  // Whatever is left over is an error here: in A = B = C ParseRel takes one comparison and stops
  // at the second =.
  if (curCode_ != 0) throw EExprErr("无效表达式词汇");
  const TExprToken& root = tokens_[static_cast<std::size_t>(root_)];
  // The result must belong to the expression's own alias or to no level; with the alias A01,
  // [B01]X + 1 has the level B01 and is refused.
  if (!root.Level.empty() && root.Level != GetAlias()) throw EExprErr("表达式结果的数据库级别错误");
  if (!(ResultTypes & ExprTypeBit(root.ValueType))) throw EExprErr("表达式结果类型不是希望的类型");
  // Must come before Compile, which copies the parameter numbers out of the token codes; sharing
  // them later would leave the code words on the old numbers.
  ShareParams();
  Compile(root_);
  Emit(0);
  // Set last, so that a throw from any step above leaves the expression unparsed.
  parsed_ = true;
}

void TCustomExpression::ShareParams() {
  const std::string& rootLevel = tokens_[static_cast<std::size_t>(root_)].Level;
  // The first parameter that tokens point to, for each field or chain; a parameter is
  // shared with the earliest one of the same reference. A raw reference (the argument of
  // 空字段) is not shared with a plain use of the field: the SQL writer writes the one
  // without and the other with the null wrapper.
  std::map<std::tuple<int, std::string, std::string, bool, bool, int>, int> first;
  for (TExprToken& t : tokens_) {
    if (ExprCodeClass(t.Code) != tcParam) continue;
    const int idx = static_cast<int>(ExprCodeOperand(t.Code));
    const TExprParam& p = params_[static_cast<std::size_t>(idx)];
    if (p.Kind != pkField && p.Kind != pkReferChain) continue;
    // The record number counts only together with an alias, so it is taken as 0 without one and
    // cannot keep two uses of an own field apart.
    const auto key = std::make_tuple(static_cast<int>(p.Kind), p.Name, p.Alias, p.Display, p.Raw,
                                     p.Alias.empty() ? 0 : p.DetailRecNo);
    auto [it, added] = first.emplace(key, idx);
    if (!added && idx < it->second) it->second = idx;
    const int same = it->second < idx ? it->second : idx;
    // Only the token is redirected; params_ keeps its entries, so the other indexes stay valid. In
    // A + A * A + B the three tokens of A end on one parameter.
    t.Code = ExprCode(tcParam, static_cast<std::uint32_t>(same));
  }
  for (std::size_t i = 0; i < params_.size(); ++i) {
    TExprParam& p = params_[i];
    // Only plain fields at the level of the result are marked; a field of another level, such as a
    // detail field inside a function, is left out.
    if (p.Kind != pkField || p.Level != rootLevel) continue;
    p.FetchOnce = true;
    fetchOnce_.push_back(static_cast<int>(i));
  }
}

// Builds to the left: a .OR. b .OR. c becomes (a .OR. b) .OR. c. The operator's position is saved
// before NextToken moves on, here and in the methods below.
int TCustomExpression::ParseOr() {
  int left = ParseAnd();
  while (curCode_ == Op(opOr)) {
    const int pos = tokenStart_;
    NextToken();
    const int right = ParseAnd();
    if (tokens_[static_cast<std::size_t>(left)].ValueType != evtLogical ||
        tokens_[static_cast<std::size_t>(right)].ValueType != evtLogical)
      throw EExprErr("逻辑运算的操作数必须为逻辑类型");
    left = MakeOperator(Op(opOr), pos, 4, {left, right}, evtLogical);
  }
  return left;
}

int TCustomExpression::ParseAnd() {
  // Right-associative: a .AND. (b .AND. c); built from the right without recursion.
  std::vector<int> operands{ParseNot()};
  std::vector<int> positions;
  while (curCode_ == Op(opAnd)) {
    positions.push_back(tokenStart_);
    NextToken();
    operands.push_back(ParseNot());
  }
  int right = operands.back();
  // positions[i] is the operator between operands i and i + 1. With a, b and c the loop first
  // joins b and c at positions[1], then a and that result at positions[0]; with one operand it
  // does not run.
  for (std::size_t i = operands.size() - 1; i-- > 0;) {
    const int left = operands[i];
    if (tokens_[static_cast<std::size_t>(left)].ValueType != evtLogical ||
        tokens_[static_cast<std::size_t>(right)].ValueType != evtLogical)
      throw EExprErr("逻辑运算的操作数必须为逻辑类型");
    right = MakeOperator(Op(opAnd), positions[i], 5, {left, right}, evtLogical);
  }
  return right;
}

int TCustomExpression::ParseNot() {
  if (curCode_ != Op(opNot)) return ParseRel();
  const int pos = tokenStart_;
  NextToken();
  // The operand is a whole comparison, so .NOT. A = B negates A = B. ParseRel does not accept
  // another .NOT., which therefore needs parentheses: .NOT. (.NOT. L).
  const int operand = ParseRel();
  if (tokens_[static_cast<std::size_t>(operand)].ValueType != evtLogical)
    throw EExprErr("逻辑运算的操作数必须为逻辑类型");
  return MakeOperator(Op(opNot), pos, 5, {operand}, evtLogical);
}

int TCustomExpression::ParseRel() {
  const int left = ParseAdd();
  const std::uint32_t code = curCode_;
  if (ExprCodeClass(code) != tcOperator) return left;
  const auto op = static_cast<TExprOperator>(ExprCodeOperand(code));
  if (op < opGT || op > opNE) return left;
  const int pos = tokenStart_;
  // pos_ stands just past the operator until NextToken is called, so the length must be taken
  // first.
  const int len = static_cast<int>(pos_) - pos;
  NextToken();
  const int right = ParseAdd();
  const TExprValueType l = tokens_[static_cast<std::size_t>(left)].ValueType;
  const TExprValueType r = tokens_[static_cast<std::size_t>(right)].ValueType;
  // Equal types may be compared unless they are evtNone, and so may two numbers or two dates of
  // different type. ExprOperatorRoutine has a number for these pairs, so a wider rule here needs
  // routines there.
  const bool ok = (l == r && l != evtNone) || (IsNumeric(l) && IsNumeric(r)) || (IsDateType(l) && IsDateType(r));
  if (!ok) throw EExprErr("关系运算的参数类型必须相容");
  return MakeOperator(code, pos, len, {left, right}, evtLogical);
}

// +, - and .LIKE. bind equally and group from the left: 10 - 4 - 3 is (10 - 4) - 3.
int TCustomExpression::ParseAdd() {
  int left = ParseMod();
  for (;;) {
    const std::uint32_t code = curCode_;
    if (code != Op(opAdd) && code != Op(opSub) && code != Op(opLike)) return left;
    const int pos = tokenStart_;
    const int len = static_cast<int>(pos_) - pos;
    NextToken();
    const int right = ParseMod();
    const TExprValueType l = tokens_[static_cast<std::size_t>(left)].ValueType;
    const TExprValueType r = tokens_[static_cast<std::size_t>(right)].ValueType;
    TExprValueType type;
    if (code == Op(opLike)) {
      if (l != evtString || r != evtString) throw EExprErr("Like算符的参数类型必须都是字符串");
      type = evtLogical;
    } else if (code == Op(opAdd) && l == evtString) {
      if (r != evtString) throw EExprErr("连接算符的参数类型必须都是字符串");
      type = evtString;
    } else {
      if (!IsArith(l) || !IsArith(r)) throw EExprErr("无效四则运算参数");
      type = exprutil::SumType(code == Op(opSub), l, r);
    }
    left = MakeOperator(code, pos, len, {left, right}, type);
  }
}

// Binds more loosely than * and /, so 7 % 2 * 3 is 7 % 6 = 1. The left operand is checked before
// the right one is parsed, so its error comes first.
int TCustomExpression::ParseMod() {
  int left = ParseMul();
  while (curCode_ == Op(opMod)) {
    if (tokens_[static_cast<std::size_t>(left)].ValueType != evtInteger) throw EExprErr("取余算符的操作数必须为整数");
    const int pos = tokenStart_;
    NextToken();
    const int right = ParseMul();
    if (tokens_[static_cast<std::size_t>(right)].ValueType != evtInteger) throw EExprErr("取余算符的操作数必须为整数");
    left = MakeOperator(Op(opMod), pos, 1, {left, right}, evtInteger);
  }
  return left;
}

int TCustomExpression::ParseMul() {
  int left = ParseMatch();
  while (curCode_ == Op(opMul) || curCode_ == Op(opDiv)) {
    const std::uint32_t code = curCode_;
    const int pos = tokenStart_;
    NextToken();
    const int right = ParseMatch();
    const TExprValueType l = tokens_[static_cast<std::size_t>(left)].ValueType;
    const TExprValueType r = tokens_[static_cast<std::size_t>(right)].ValueType;
    if (!IsArith(l) || !IsArith(r)) throw EExprErr("无效四则运算参数");
    // Two integers give an integer, also for division: 3 / 2 is 1. Every other pair gives a float,
    // dates included.
    left = MakeOperator(code, pos, 1, {left, right}, l == evtInteger && r == evtInteger ? evtInteger : evtFloat);
  }
  return left;
}

// Takes at most one operator, without a loop. Both sides must be strings, yet the result is an
// integer.
int TCustomExpression::ParseMatch() {
  const int left = ParseRef();
  const std::uint32_t code = curCode_;
  if (code != Op(opIn) && code != Op(opSound)) return left;
  if (tokens_[static_cast<std::size_t>(left)].ValueType != evtString)
    throw EExprErr("字符串匹配算符的操作数必须为字符串");
  const int pos = tokenStart_;
  NextToken();
  const int right = ParseRef();
  if (tokens_[static_cast<std::size_t>(right)].ValueType != evtString)
    throw EExprErr("字符串匹配算符的操作数必须为字符串");
  return MakeOperator(code, pos, 1, {left, right}, evtInteger);
}

// Folds a run such as A~B~C into the parameter of its first field. The parameters on the right are
// read straight from curCode_ and get no tokens, so the whole chain stays one token.
int TCustomExpression::ParseRef() {
  const int left = ParsePrimary();
  if (curCode_ != Op(opRefer)) return left;
  const std::uint32_t leftCode = tokens_[static_cast<std::size_t>(left)].Code;
  if (ExprCodeClass(leftCode) != tcParam) throw EExprErr("引用算符的左边必须为字段或字段表");
  // The index is kept instead of a reference across the loop, since NextToken may add parameters
  // and move params_.
  const int leftParam = static_cast<int>(ExprCodeOperand(leftCode));
  {
    const TExprParam& p = params_[static_cast<std::size_t>(leftParam)];
    if (p.Kind != pkField && p.Kind != pkFieldList) throw EExprErr("引用算符的左边必须为字段或字段表");
  }
  std::string chain = params_[static_cast<std::size_t>(leftParam)].Name;
  bool lastIsField = false;
  while (curCode_ == Op(opRefer)) {
    NextToken();
    if (ExprCodeClass(curCode_) != tcParam) throw EExprErr("引用算符的右边必须为字段或字段表");
    const TExprParam& r = params_[ExprCodeOperand(curCode_)];
    if (r.Kind != pkField && r.Kind != pkFieldList) throw EExprErr("引用算符的右边必须为字段或字段表");
    chain += "\r\n" + r.Name;
    lastIsField = r.Kind == pkField;
    NextToken();
  }
  // Field lists may stand in the middle, but the value comes from the last link, so A~{B;C} is
  // refused.
  if (!lastIsField) throw EExprErr("引用算符的最右边必须为字段");
  TExprParam& p = params_[static_cast<std::size_t>(leftParam)];
  p.Name = UpperCase(chain);
  p.Kind = pkReferChain;
  CheckReferChain(p);
  // ParsePrimary gave the token the type of the first field alone. It is copied again after
  // CheckReferChain so that the token carries the type the chain has now.
  tokens_[static_cast<std::size_t>(left)].ValueType = params_[static_cast<std::size_t>(leftParam)].ValueType;
  return left;
}

int TCustomExpression::ParsePrimary() {
  const std::uint32_t code = curCode_;
  const std::uint32_t cls = ExprCodeClass(code);
  if (cls == tcFunction) {
    // nesting_ bounds the recursion of the parser itself, for functions and parentheses together;
    // LinkArgs bounds the depth of the finished tree.
    if (++nesting_ > kExprMaxNesting) throw EExprErr("表达式嵌套层次太深");
    const int t = MakeToken(code, tokenStart_, static_cast<int>(pos_) - tokenStart_);
    for (;;) {
      // The function's code already covers its opening parenthesis, so the next token starts an
      // argument. At least one is required: in 年() ParseOr meets the closing parenthesis and
      // throws.
      NextToken();
      const int arg = ParseOr();
      tokens_[static_cast<std::size_t>(t)].Args.push_back(arg);
      if (curCode_ == kExprComma) continue;
      if (curCode_ == Op(opRParen)) break;
      throw EExprErr("无效表达式参数");
    }
    LinkArgs(t);
    // Runs after LinkArgs, when the arguments are complete and linked; the function's value type
    // and level are left to this call.
    CheckFunction(t);
    --nesting_;
    NextToken();
    return t;
  }
  if (cls == tcParam) {
    const int t = MakeToken(code, tokenStart_, static_cast<int>(pos_) - tokenStart_);
    TExprParam& p = params_[ExprCodeOperand(code)];
    if (p.Kind == pkField) ResolveField(p);
    if (p.Kind == pkField || p.Kind == pkFieldList) {
      std::string level;
      // With the own alias A01 as master of B01, X has the level A01, [B01]X has B01, and
      // [B01.1]X, being one chosen record, has A01 again.
      if (p.Alias.empty()) level = GetAlias();
      else if (p.DetailRecNo != 0) level = GetParentAlias(p.Alias);
      else level = p.Alias;
      p.Level = level;
      tokens_[static_cast<std::size_t>(t)].Level = level;
    }
    tokens_[static_cast<std::size_t>(t)].ValueType = p.ValueType;
    NextToken();
    return t;
  }
  if (code == Op(opLParen)) {
    if (++nesting_ > kExprMaxNesting) throw EExprErr("表达式嵌套层次太深");
    NextToken();
    const int t = ParseOr();
    if (curCode_ != Op(opRParen)) throw EExprErr("缺少右括号");
    --nesting_;
    NextToken();
    // Parentheses leave no token; the inner one is returned, so (a + b) + c gives the same tree as
    // a + b + c.
    return t;
  }
  if (code == Op(opAdd) || code == Op(opSub)) {
    NextToken();
    // A sign is accepted only before a numeric constant and is folded into its value: -A is
    // refused, 0 - A is not.
    if (ExprCodeClass(curCode_) == tcParam) {
      TExprParam& p = params_[ExprCodeOperand(curCode_)];
      if (p.Kind == pkConstant && (p.ValueType == evtInteger || p.ValueType == evtFloat)) {
        if (code == Op(opSub)) {
          if (p.ValueType == evtInteger)
            p.Value.Int = static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(p.Value.Int));
          else
            p.Value.Float = -p.Value.Float;
        }
        const int t = MakeToken(curCode_, tokenStart_, static_cast<int>(pos_) - tokenStart_);
        tokens_[static_cast<std::size_t>(t)].ValueType = p.ValueType;
        NextToken();
        return t;
      }
    }
    throw EExprErr("无效表达式参数");
  }
  throw EExprErr("无效表达式参数");
}

// ---------------------------------------------------------------------------
// Compiling

void TCustomExpression::Compile(int token) {
  // Chains are compiled in a loop, so a long run of one level does not recurse once per operator.
  // What goes on below is a parameter, a function, .NOT. or a single binary operator, with
  // operands emitted before their operator.
  const TChain chain = GetChain(token);
  if (!chain.Ops.empty()) {
    CompileChain(chain);
    return;
  }
  TExprToken& t = tokens_[static_cast<std::size_t>(token)];
  t.CodeStart = CodeLength();
  const std::uint32_t cls = ExprCodeClass(t.Code);
  if (cls == tcParam) {
    Emit(t.Code);
    return;
  }
  if (cls == tcFunction) {
    CompileFunction(token);
    return;
  }
  const auto op = static_cast<TExprOperator>(ExprCodeOperand(t.Code));
  const std::vector<int> args = t.Args;
  if (op == opNot) {
    Compile(args[0]);
    Emit(ExprCode(2, 127));
    return;
  }
  Compile(args[0]);
  Compile(args[1]);
  EmitOperator(token);
}

// The routine of a binary operator whose operands have been compiled.
void TCustomExpression::EmitOperator(int token) {
  const TExprToken& t = tokens_[static_cast<std::size_t>(token)];
  const auto op = static_cast<TExprOperator>(ExprCodeOperand(t.Code));
  const int routine = ExprOperatorRoutine(op, tokens_[static_cast<std::size_t>(t.Args[0])].ValueType,
                                          tokens_[static_cast<std::size_t>(t.Args[1])].ValueType);
  // Stops a pair of types that passed the parser but has no routine, before a negative number gets
  // into a code word.
  if (routine < 0) throw EExprErr("无效表达式词汇");
  Emit(ExprCode(2, static_cast<std::uint32_t>(routine)));
}

// A chain gives the code its operators would give one by one: .OR. and .AND. jump past
// their right operand when the left one decides.
void TCustomExpression::CompileChain(const TChain& chain) {
  auto jumpCode = [](std::uint32_t code) {
    return ExprCodeOperand(code) == opOr ? 6u : (ExprCodeOperand(code) == opAnd ? 7u : 0u);
  };
  if (chain.Right) {
    std::vector<int> jumps;
    for (int op : chain.Ops) {
      TExprToken& t = tokens_[static_cast<std::size_t>(op)];
      t.CodeStart = CodeLength();
      const int left = t.Args[0];
      const std::uint32_t kind = jumpCode(t.Code);
      Compile(left);
      if (kind == 0) throw EExprErr("无效表达式词汇");
      const int jump = CodeLength();
      tokens_[static_cast<std::size_t>(op)].JumpPos = jump;
      jumps.push_back(jump);
      // The target is not known yet, so a word with 0 holds the place until the operand behind it
      // has been emitted.
      Emit(ExprCode(kind, 0));
      Emit(ExprCode(10, 0));
    }
    Compile(chain.End);
    // Every jump of the run goes to the common end. If a, b and c take one word each and the code
    // starts at 0, a .AND. b .AND. c has its jumps at 1 and 4, and both get the target 7.
    for (int jump : jumps) {
      const std::uint32_t kind = ExprCodeClass(CodeWord(jump));
      CodeWord(jump) = ExprCode(kind, static_cast<std::uint32_t>(CodeLength()));
    }
    return;
  }
  const int start = CodeLength();
  // Operators that group to the left all begin with the code of the innermost operand, so they
  // share one start.
  for (int op : chain.Ops) tokens_[static_cast<std::size_t>(op)].CodeStart = start;
  Compile(chain.End);
  // Ops is outermost first, so it is walked backwards: 1 + 2 + 3 gives 1, 2, +, 3, +.
  for (auto it = chain.Ops.rbegin(); it != chain.Ops.rend(); ++it) {
    const int op = *it;
    const std::uint32_t code = tokens_[static_cast<std::size_t>(op)].Code;
    const int right = tokens_[static_cast<std::size_t>(op)].Args[1];
    const std::uint32_t kind = jumpCode(code);
    if (kind != 0) {
      const int jump = CodeLength();
      tokens_[static_cast<std::size_t>(op)].JumpPos = jump;
      Emit(ExprCode(kind, 0));
      Emit(ExprCode(10, 0));
      Compile(right);
      // Each jump ends right after its own right operand. With one-word operands from 0, a .OR. b
      // .OR. c has jumps at 1 and 4 with the targets 4 and 7, so the first lands on the second.
      CodeWord(jump) = ExprCode(kind, static_cast<std::uint32_t>(CodeLength()));
    } else {
      Compile(right);
      EmitOperator(op);
    }
  }
}
