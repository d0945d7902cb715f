// The evaluator: the routine table of the operators, the run loop and the three ways
// of handing out a result.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/textcodec.h"
#include "expr/expr.h"
#include "expr/exprfunctions.h"
#include "expr/exprlike.h"
#include "expr/exprpinyin.h"
#include "expr/exprutil.h"

namespace {

using exprutil::IsAscii;

// Byte comparison of two texts as GBK.
int CompareGbk(const std::string& a, const std::string& b) {
  // ASCII characters have the same single byte in GBK, so two ASCII texts can be compared directly
  // without encoding them.
  if (IsAscii(a) && IsAscii(b)) {
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return gbk::Compare(a, b);
}

enum ArithOp { aAdd, aSub, aMul, aDiv };

// For multiplication and division only two integers give an integer, everything else a float; the
// types of sums and differences, where dates take part, come from SumType.
constexpr TExprValueType ArithResult(int op, int l, int r) {
  if (op == aAdd || op == aSub)
    return exprutil::SumType(op == aSub, static_cast<TExprValueType>(l), static_cast<TExprValueType>(r));
  return l == evtInteger && r == evtInteger ? evtInteger : evtFloat;
}

// Dates and datetimes keep their number in Float just as floats do, so only integers need the
// other member.
template <int T>
double AsDouble(const TExprValueNode& n) {
  if constexpr (T == evtInteger) return n.Int;
  else return n.Float;
}

[[noreturn]] void DivByZero() { throw EExprErr("Division by zero"); }

// One instance exists per operator and pair of operand types, so the choice of types is made at
// compile time and not on each call. The result overwrites the left operand, and a division that
// raises does so before anything is written.
template <int OP, int L, int R>
void Arith(TExprValueNode& l, const TExprValueNode& r, const TExprValueNode&) {
  if constexpr (L == evtInteger && R == evtInteger) {
    // Unsigned arithmetic wraps around where signed overflow would be undefined: 2147483647 + 1
    // becomes -2147483648.
    const auto a = static_cast<std::uint32_t>(l.Int), b = static_cast<std::uint32_t>(r.Int);
    std::int32_t v;
    if constexpr (OP == aAdd) v = static_cast<std::int32_t>(a + b);
    else if constexpr (OP == aSub) v = static_cast<std::int32_t>(a - b);
    else if constexpr (OP == aMul) v = static_cast<std::int32_t>(a * b);
    else {
      if (r.Int == 0) DivByZero();
      // Dividing the smallest integer by -1 overflows, so the quotient is formed as an unsigned
      // negation; -2147483648 then gives itself again.
      if (r.Int == -1) v = static_cast<std::int32_t>(0u - a);
      else v = l.Int / r.Int;
    }
    l.Int = v;
  } else {
    const double a = AsDouble<L>(l), b = AsDouble<R>(r);
    double v;
    if constexpr (OP == aAdd) v = a + b;
    else if constexpr (OP == aSub) v = a - b;
    else if constexpr (OP == aMul) v = a * b;
    else {
      if (b == 0) {
        // Zero or NaN divided by zero has its own message, apart from a nonzero number divided by
        // zero.
        if (a == 0 || std::isnan(a)) throw EExprErr("Invalid floating point operation");
        throw EExprErr("Floating point division by zero");
      }
      v = a / b;
    }
    l.Float = v;
  }
  l.ValueType = ArithResult(OP, L, R);
}

enum CmpOp { cGT, cGE, cLT, cLE, cEQ, cNE };

// Reduces all six operators to the sign of a three-way comparison, so the callers only have to
// supply a negative, zero or positive number.
template <int OP>
bool CmpResult(int c) {
  if constexpr (OP == cGT) return c > 0;
  else if constexpr (OP == cGE) return c >= 0;
  else if constexpr (OP == cLT) return c < 0;
  else if constexpr (OP == cLE) return c <= 0;
  else if constexpr (OP == cEQ) return c == 0;
  else return c != 0;
}

template <typename A>
int Sign(A a, A b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Comparison of two operands of the given types (string, integer, float, date, datetime, logical).
template <int OP, int L, int R>
void Compare(TExprValueNode& l, const TExprValueNode& r, const TExprValueNode&) {
  bool result;
  if constexpr (L == evtString) {
    if constexpr (OP == cEQ) {
      // A '*' ends what must match (a loop: compared texts are mostly short).
      std::size_t star = 0;
      while (star < r.Str.size() && r.Str[star] != '*') ++star;
      if (star == r.Str.size()) {
        result = l.Str == r.Str;
      } else {
        // For "ab*" star is 2 and only the first two bytes are compared, so "abc" matches and "a"
        // does not. Text after the star is ignored, and a star in first place matches nothing.
        result = star > 0 && l.Str.compare(0, star, r.Str, 0, star) == 0;
      }
    } else if constexpr (OP == cNE) {
      // A star has no special meaning here, unlike in the equality branch.
      result = l.Str != r.Str;
    } else {
      result = CmpResult<OP>(CompareGbk(l.Str, r.Str));
    }
    // The place holds a logical from now on. Nodes with numbers keep an empty text, which lets
    // AssignValue skip the string copy.
    l.Str.clear();
  } else if constexpr (L == evtLogical) {
    result = CmpResult<OP>(Sign<int>(l.Logical ? 1 : 0, r.Logical ? 1 : 0));
  } else if constexpr (L == evtInteger && R == evtInteger) {
    result = CmpResult<OP>(Sign(l.Int, r.Int));
  } else {
    result = CmpResult<OP>(Sign(AsDouble<L>(l), AsDouble<R>(r)));
  }
  l.ValueType = evtLogical;
  l.Logical = result;
}

void StrConcat(TExprValueNode& l, const TExprValueNode& r, const TExprValueNode&) { l.Str += r.Str; }

// Gives the 1-based position of the left text within the right one, so "b" in "abc" is 2; 0 means
// not found or an empty left text.
void StrIn(TExprValueNode& l, const TExprValueNode& r, const TExprValueNode&) {
  std::int32_t pos = 0;
  if (!l.Str.empty()) {
    if (IsAscii(l.Str) && IsAscii(r.Str)) {
      const std::size_t p = r.Str.find(l.Str);
      pos = p == std::string::npos ? 0 : static_cast<std::int32_t>(p) + 1;
    } else {
      // Positions count GBK bytes, not the bytes of the text held in memory: a Chinese character
      // takes two, so "b" in "称b" is at 3.
      const std::string a = gbk::Encode(l.Str), b = gbk::Encode(r.Str);
      const std::size_t p = b.find(a);
      pos = p == std::string::npos ? 0 : static_cast<std::int32_t>(p) + 1;
    }
  }
  l.ValueType = evtInteger;
  l.Int = pos;
  l.Str.clear();
}

void Sound(TExprValueNode& l, const TExprValueNode& r, const TExprValueNode&) {
  // The position is kept in a local because the left text is still needed for it and is cleared
  // afterwards.
  const std::int32_t pos = HomophonePos(l.Str, r.Str);
  l.ValueType = evtInteger;
  l.Int = pos;
  l.Str.clear();
}

void Mod(TExprValueNode& l, const TExprValueNode& r, const TExprValueNode&) {
  if (r.Int == 0) DivByZero();
  // The remainder for -1 is always 0 and is set directly, because the smallest integer % -1 is
  // undefined in C++.
  l.Int = r.Int == -1 ? 0 : l.Int % r.Int;
  l.ValueType = evtInteger;
}

// Replaces the left logical by the right one without touching the type, so the left operand has to
// be a logical already.
void Copy(TExprValueNode& l, const TExprValueNode& r, const TExprValueNode&) { l.Logical = r.Logical; }

void Not(TExprValueNode& l, const TExprValueNode&, const TExprValueNode&) { l.Logical = !l.Logical; }

void Like(TExprValueNode& l, const TExprValueNode& r, const TExprValueNode&) {
  const bool m = StrLike(l.Str, r.Str);
  l.ValueType = evtLogical;
  l.Logical = m;
  l.Str.clear();
}

template <int OP, int L, int... R>
void FillArithRow(TExprRoutine* t, int base, std::integer_sequence<int, R...>) {
  ((t[base + 4 * L + (R + 2)] = &Arith<OP, L, R + 2>), ...);
}

// Each operator owns 16 consecutive numbers, four left types by four right types, with type
// numbers 2 to 5. The base offsets those type numbers: for base -10 the first pair gives -10 + 4 *
// 2 + 2 = 0 and the last -10 + 4 * 5 + 5 = 15, which leaves 16 free for StrConcat.
template <int OP, int... L>
void FillArith(TExprRoutine* t, int base, std::integer_sequence<int, L...>) {
  (FillArithRow<OP, L + 2>(t, base, std::make_integer_sequence<int, 4>{}), ...);
}

// Same-type routines are found by adding the operand type to one offset; the four mixed pairs have
// fixed places from a second offset, in the order written below.
template <int OP>
void FillCompare(TExprRoutine* t, int same, int mixed) {
  t[same + evtString] = &Compare<OP, evtString, evtString>;
  t[same + evtInteger] = &Compare<OP, evtInteger, evtInteger>;
  t[same + evtFloat] = &Compare<OP, evtFloat, evtFloat>;
  t[same + evtDate] = &Compare<OP, evtDate, evtDate>;
  t[same + evtDateTime] = &Compare<OP, evtDateTime, evtDateTime>;
  // Only equality and inequality have a logical form in this block; ordering two logicals uses the
  // separate kExprLogical numbers that RoutineTable fills in.
  if (OP == cEQ || OP == cNE) t[same + evtLogical] = &Compare<OP, evtLogical, evtLogical>;
  t[mixed + 0] = &Compare<OP, evtInteger, evtFloat>;
  t[mixed + 1] = &Compare<OP, evtFloat, evtInteger>;
  t[mixed + 2] = &Compare<OP, evtDate, evtDateTime>;
  t[mixed + 3] = &Compare<OP, evtDateTime, evtDate>;
}

// How many operands a routine takes from the stack.
int RoutineArity(int n) {
  // Up to 126 every number is a binary operator; 127, the negation, falls through to the default
  // of one operand. A routine added above that with two or three operands must be listed here, or
  // it will be given too few.
  if (n <= 126) return 2;
  switch (n) {
    case 131: case 132: case 142: case 144: case 156: case 160: case 165: case 166: case 167: case 168:
    case kExprLogicalGT: case kExprLogicalGE: case kExprLogicalLT: case kExprLogicalLE:
      return 2;
    case 133: case 164:
      return 3;
    default:
      return 1;
  }
}

// Routines the evaluator runs itself rather than through the table.
bool RunByEvaluator(int n) {
  // These need members of the expression, such as the settings of its context, which a table
  // routine cannot reach because it receives nothing but nodes.
  return n == 168 || n == kExprRoutineCtod || n == kExprRoutineCtot || n == 160 || n == 164;
}

struct RoutineTable {
  TExprRoutine entries[kExprRoutineCount] = {};
  // The operands of each routine of the table that the run loop calls directly; 0 for the
  // numbers it leaves to RunRoutine (no routine, or one the evaluator runs itself).
  std::uint8_t plainArity[kExprRoutineCount] = {};
  RoutineTable() {
    FillArith<aAdd>(entries, -10, std::make_integer_sequence<int, 4>{});
    entries[16] = &StrConcat;
    FillArith<aSub>(entries, 7, std::make_integer_sequence<int, 4>{});
    FillArith<aMul>(entries, 23, std::make_integer_sequence<int, 4>{});
    FillArith<aDiv>(entries, 39, std::make_integer_sequence<int, 4>{});
    // The comparisons first: the mixed forms overlap the same-type numbers around them,
    // and "%" (68) is written last.
    FillCompare<cGT>(entries, 68, 74);
    FillCompare<cGE>(entries, 77, 83);
    FillCompare<cLT>(entries, 86, 92);
    FillCompare<cLE>(entries, 95, 101);
    FillCompare<cEQ>(entries, 104, 111);
    FillCompare<cNE>(entries, 114, 121);
    entries[65] = &StrIn;
    entries[66] = &StrIn;
    entries[67] = &Sound;
    entries[68] = &Mod;
    entries[125] = &Copy;
    entries[126] = &Copy;
    entries[127] = &Not;
    FillFunctionRoutines(entries);
    entries[167] = &Like;
    entries[kExprLogicalGT] = &Compare<cGT, evtLogical, evtLogical>;
    entries[kExprLogicalGE] = &Compare<cGE, evtLogical, evtLogical>;
    entries[kExprLogicalLT] = &Compare<cLT, evtLogical, evtLogical>;
    entries[kExprLogicalLE] = &Compare<cLE, evtLogical, evtLogical>;
    // Has to come last, since it reads the finished entries. A 0 left here sends the number to
    // RunRoutine, which either handles it itself or raises.
    for (int n = 0; n < kExprRoutineCount; ++n)
      if (entries[n] && !RunByEvaluator(n)) plainArity[n] = static_cast<std::uint8_t>(RoutineArity(n));
  }
};

const RoutineTable& Routines() {
  static const RoutineTable table;
  return table;
}

// The operand a routine of fewer operands is given in place of the missing ones.
const TExprValueNode kNoOperand{};

// to = from, but a number onto a place that held one leaves the (empty) text alone.
inline void AssignValue(TExprValueNode& to, const TExprValueNode& from) {
  to.ValueType = from.ValueType;
  // Copies the number as raw bytes whatever its type, so each number a node can hold must lie
  // within the storage of Float.
  std::memcpy(&to.Float, &from.Float, sizeof to.Float);
  // The assignment is skipped only when both texts are empty; if just the target has one, it must
  // still be overwritten, or old text would stay on a number.
  if (!from.Str.empty() || !to.Str.empty()) to.Str = from.Str;
}

[[noreturn]] void NothingToPop() { throw EExprErr("Nothing to pop from Calculate stack"); }

std::string WrongCode(std::uint32_t word) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "Wrong Code: %08X", word);
  return buf;
}

}  // namespace

// Null is returned for a number outside the table and for one that has no routine.
TExprRoutine ExprEvalTable(int number) {
  if (number < 0 || number >= kExprRoutineCount) return nullptr;
  return Routines().entries[number];
}

// ---------------------------------------------------------------------------

void TCustomExpression::Push(const TExprValueNode& node) {
  // Popping lowers stackCount_ but leaves the nodes in stack_, so places made earlier are reused
  // here and the vector grows only when the depth exceeds its size.
  if (stackCount_ < static_cast<int>(stack_.size())) {
    AssignValue(stack_[static_cast<std::size_t>(stackCount_)], node);
  } else {
    stack_.push_back(node);
  }
  ++stackCount_;
}

void TCustomExpression::Push(TExprValueNode&& node) {
  if (stackCount_ == static_cast<int>(stack_.size())) {
    stack_.push_back(std::move(node));
  } else {
    stack_[static_cast<std::size_t>(stackCount_)] = std::move(node);
  }
  ++stackCount_;
}

// The reference points into the stack and holds the popped value only until the next push, which
// may overwrite the place or move the whole vector.
TExprValueNode& TCustomExpression::Pop() {
  if (stackCount_ <= 0) NothingToPop();
  return stack_[static_cast<std::size_t>(--stackCount_)];
}

TExprValueNode& TCustomExpression::Top() {
  if (stackCount_ <= 0) NothingToPop();
  return stack_[static_cast<std::size_t>(stackCount_ - 1)];
}

// The wider return type keeps -1, the end of the code, distinct from every 32-bit word, including
// one with all bits set.
std::int64_t TCustomExpression::NextWord() {
  if (pc_ < 0 || pc_ >= static_cast<int>(code_.size())) return -1;
  return code_[static_cast<std::size_t>(pc_++)];
}

// Makes every field marked FetchOnce be read anew in the coming run; fetchOnce_ lists their
// positions in params_.
void TCustomExpression::ResetParams() {
  for (int i : fetchOnce_) params_[static_cast<std::size_t>(i)].Fetched = false;
}

void TCustomExpression::ExecuteCode(std::uint32_t word) { throw EExprErr(WrongCode(word)); }

void TCustomExpression::RunTableLookup() { throw EExprErr("未支持的函数" + ExprFunctionNames()[efLookup]); }

void TCustomExpression::RunCodeRoutine(int routine) {
  throw EExprErr("未支持的函数" + ExprFunctionNames()[routine == 160 ? efCodeDict : efCodeColumn]);
}

void TCustomExpression::CallFieldFunction(int number) {
  // The parameter's index is the code word after the call and not a value on the stack, so reading
  // it moves pc_ past that word.
  if (number == 2) {
    const std::int64_t w = NextWord();
    TExprParam& p = GetParam(static_cast<int>(w));
    Push(TExprValueNode::FromLogical(FieldIsNull(p)));
    return;
  }
  throw EExprErr("不支持的函数,索引号:" + std::to_string(number));
}

void TCustomExpression::PushParam(int index) {
  if (index < 0 || index >= ParamCount()) throw EExprErr("无效参数下标");
  TExprParam& p = params_[static_cast<std::size_t>(index)];
  switch (p.Kind) {
    case pkConstant: break;
    case pkField:
      // A FetchOnce field used several times in an expression is read once per run. Fetched is set
      // after FetchField returns, so a read that raised does not count.
      if (!(p.FetchOnce && p.Fetched)) {
        FetchField(p);
        if (p.FetchOnce) p.Fetched = true;
      }
      break;
    case pkSystemVar: p.Value.SetString(Context().SystemVariable(p.Name)); break;
    case pkUserVar: p.Value.SetString(Context().UserVariable(p.UserVarNo)); break;
    case pkTextHook: p.Value.SetString(Context().HookText(p.Name)); break;
    case pkDateVar: p.Value = TExprValueNode::FromFloat(EvalTime(), evtDateTime); break;
    case pkReferChain: EvalReferChain(p); break;
    default: throw EExprErr("Can not Calc this param");
  }
  // Onto a place of the stack that an earlier evaluation made, as Push does.
  if (stackCount_ < static_cast<int>(stack_.size())) {
    AssignValue(stack_[static_cast<std::size_t>(stackCount_++)], p.Value);
    return;
  }
  Push(p.Value);
}

void TCustomExpression::RunRoutine(std::uint32_t word) {
  const int n = static_cast<int>(ExprCodeOperand(word));
  if (n == 168) {
    RunTableLookup();
    return;
  }
  if (n == kExprRoutineCtod || n == kExprRoutineCtot) {
    // The routine is handed the top node itself, so the depth of the stack stays as it is.
    ReadDateRoutine(Top(), n == kExprRoutineCtot, Context().Settings());
    return;
  }
  if (n == 160 || n == 164) {
    RunCodeRoutine(n);
    return;
  }
  const RoutineTable& routines = Routines();
  // An arity of 0 marks a number without a routine here, because those the evaluator runs itself
  // have been dealt with above.
  if (n < 0 || n >= kExprRoutineCount || !routines.plainArity[n]) throw EExprErr(WrongCode(word));
  RunPlainRoutine(routines.entries[n], routines.plainArity[n]);
}

// The routine works on the operands at the top of the stack in place: the result takes the
// place of the first (left) operand, the others are dropped.
void TCustomExpression::RunPlainRoutine(TExprRoutine fn, int arity) {
  if (stackCount_ < arity) NothingToPop();
  TExprValueNode* operands = stack_.data() + (stackCount_ - arity);
  fn(operands[0], arity > 1 ? operands[1] : kNoOperand, arity > 2 ? operands[2] : kNoOperand);
  // Two operands lower the depth by one, three by two, and a single one leaves it unchanged.
  stackCount_ -= arity - 1;
}

void TCustomExpression::Run() {
  ResetParams();
  pc_ = 0;
  const RoutineTable& routines = Routines();
  // The code, the number of parameters and of the stack's places are kept in locals for
  // the steps that stay here (routines, constants, jumps); a step that calls out (a field,
  // a function of a subclass, its own code) may read or move pc_ and grow the stack, so
  // pc_ is handed over before it and everything is read again after it.
  const std::uint32_t* code = code_.data();
  int codeSize = static_cast<int>(code_.size());
  std::size_t paramCount = params_.size();
  int places = static_cast<int>(stack_.size());
  int pc = 0;
  const auto callOut = [&](auto step) {
    pc_ = pc;
    step();
    pc = pc_;
    code = code_.data();
    codeSize = static_cast<int>(code_.size());
    paramCount = params_.size();
    places = static_cast<int>(stack_.size());
  };
  for (;;) {
    // Past the end of the code the word is all ones, which no class has.
    const std::uint32_t w = pc >= 0 && pc < codeSize ? code[pc++] : 0xFFFFFFFFu;
    // A zero word is the regular end. Code that runs past its end sees all ones instead and
    // reaches ExecuteCode, which raises in this class, so a missing end word does not loop
    // forever.
    if (w == 0) break;
    const std::uint32_t operand = ExprCodeOperand(w);
    switch (ExprCodeClass(w)) {
      case 2:
        // A plain routine cannot reach pc_, the code or the size of the stack, so the locals stay
        // valid and no callOut is needed.
        if (operand < kExprRoutineCount && routines.plainArity[operand])
          RunPlainRoutine(routines.entries[operand], routines.plainArity[operand]);
        else
          callOut([&] { RunRoutine(w); });
        break;
      case 3: callOut([&] { CallFieldFunction(static_cast<int>(operand)); }); break;
      case 4:
        // Constants, most parameters, straight onto a place an earlier evaluation made.
        if (operand < paramCount && params_[operand].Kind == pkConstant && stackCount_ < places) {
          AssignValue(stack_[static_cast<std::size_t>(stackCount_++)], params_[operand].Value);
          break;
        }
        callOut([&] { PushParam(static_cast<int>(operand)); });
        break;
      case 5: pc = static_cast<int>(operand); break;
      case 6:
        // The condition is tested but not popped: it is still on the stack whether or not the jump
        // is taken. Class 7 does the same for false.
        if (Top().Logical) pc = static_cast<int>(operand);
        break;
      case 7:
        if (!Top().Logical) pc = static_cast<int>(operand);
        break;
      case 8: {
        // The condition is always popped. When it is true the value below it goes too and the jump
        // is taken; when false that value stays and the next word runs.
        const bool v = Pop().Logical;
        if (v) {
          Pop();
          pc = static_cast<int>(operand);
        }
        break;
      }
      case 9:
        // Unlike classes 6 and 7 this one removes the condition on both paths.
        if (!Pop().Logical) pc = static_cast<int>(operand);
        break;
      case 10: Pop(); break;
      default: callOut([&] { ExecuteCode(w); });
    }
  }
  pc_ = pc;
}

TDateTime TCustomExpression::EvalTime() {
  // The clock is read at first need and then kept, so several date variables in one calculation
  // see the same instant; Calculate clears the flag for the next.
  if (!evalTimeTaken_) {
    evalTime_ = Now();
    evalTimeTaken_ = true;
  }
  return evalTime_;
}

void TCustomExpression::Calculate(TExprValueNode& result) {
  // A constant expression is run once and then answered from the cache, without touching the stack
  // or the code.
  if (constResult_ && cached_) {
    result = cache_;
    return;
  }
  evalTimeTaken_ = false;
  // Also discards whatever an earlier evaluation left behind when it raised halfway.
  stackCount_ = 0;
  pc_ = 0;
  Run();
  // Top raises if the code left no result. The value is copied, so the place on the stack stays
  // usable for the next evaluation.
  AssignValue(result, Top());
  // The result is stored only after a run that succeeded, since an exception leaves before this
  // point.
  if (constResult_ && parsed_) {
    cache_ = result;
    cached_ = true;
  }
}

// With zeroAsEmpty an empty text, a zero number, a zero date and false all come back as an empty
// Variant; otherwise each keeps its own type.
Variant TCustomExpression::CalcVariant(bool zeroAsEmpty) {
  TExprValueNode v;
  Calculate(v);
  switch (v.ValueType) {
    case evtString:
      if (zeroAsEmpty && v.Str.empty()) return {};
      return Variant(std::move(v.Str));
    case evtInteger:
      if (zeroAsEmpty && v.Int == 0) return {};
      return Variant(static_cast<int>(v.Int));
    case evtFloat:
      if (zeroAsEmpty && v.Float == 0) return {};
      return Variant(v.Float);
    case evtDate:
    case evtDateTime:
      if (zeroAsEmpty && v.Float == 0) return {};
      return Variant::FromDateTime(v.Float);
    case evtLogical:
      if (zeroAsEmpty && !v.Logical) return {};
      return Variant(v.Logical);
    default: return {};
  }
}

// showZero concerns integers and floats only: a zero date gives an empty text in either case, and
// a logical always gives a word. A display format, where set, takes precedence over the default
// form of numbers and dates.
std::string TCustomExpression::CalcText(bool showZero) {
  TExprValueNode v;
  Calculate(v);
  switch (v.ValueType) {
    case evtString: return v.Str;
    case evtInteger:
      if (v.Int == 0 && !showZero) return {};
      if (!displayFormat_.empty()) return exprutil::FormatNumber(displayFormat_, v.Int);
      return std::to_string(v.Int);
    case evtFloat:
      if (v.Float == 0 && !showZero) return {};
      if (!displayFormat_.empty()) return exprutil::FormatNumber(displayFormat_, v.Float);
      return exprutil::FixedText(v.Float, 2);
    case evtDate:
      if (v.Float == 0) return {};
      if (!displayFormat_.empty()) return exprutil::FormatDatePicture(displayFormat_, v.Float);
      // Reached only without a display format; the range is checked before the default text is
      // built from the number.
      exprutil::CheckDateRange(v.Float);
      return exprutil::ShortDateText(v.Float);
    case evtDateTime:
      if (v.Float == 0) return {};
      if (!displayFormat_.empty()) return exprutil::FormatDatePicture(displayFormat_, v.Float);
      exprutil::CheckDateRange(v.Float);
      return exprutil::DateTimeText(v.Float);
    case evtLogical: return v.Logical ? "是" : "否";
    default: return {};
  }
}
