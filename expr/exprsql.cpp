// Expressions written as SQL for an SQL-server supplier and as client-dataset filter
// text. Every value placed in SQL or filter text is quoted by QuoteSQLStr.

#include "expr/expr.h"
#include "expr/exprsqlreg.h"
#include "expr/exprutil.h"

namespace {

// Kinds 4 to 9 count as SQL servers. Of these, 4, 5 and 7 have spellings of their own below, and
// the rest take the general branch or are refused.
bool IsSQLServerKind(int kind) { return kind >= 4 && kind <= 9; }

// Gives nullptr for operators that are not written as a plain word between two operands, such as
// opNot, opMod and opIn. A caller must test the result before appending it, unless it has already
// narrowed the operator down.
const char* SQLOperator(std::uint32_t op) {
  switch (op) {
    case opMul: return "*";
    case opDiv: return "/";
    case opAdd: return "+";
    case opSub: return "-";
    case opGT: return ">";
    case opGE: return ">=";
    case opLT: return "<";
    case opLE: return "<=";
    case opEQ: return "=";
    case opNE: return "<>";
    case opAnd: return "AND";
    case opOr: return "OR";
    case opLike: return "LIKE";
    default: return nullptr;
  }
}

std::string Quoted(const std::string& s) { return QuoteSQLStr(s); }

// A string, number, date or date-time constant as SQL or filter text, the dates by the
// given pictures; false for a type these texts have no common spelling for (logical).
bool ConstantText(const TExprParam& p, std::string_view datePicture, std::string_view dateTimePicture,
                  std::string& text) {
  // On false the text is left as it was, so callers must test the result before using it.
  const TExprValueNode& v = p.Value;
  switch (p.ValueType) {
    case evtString: text = Quoted(v.Str); return true;
    case evtInteger: text = std::to_string(v.Int); return true;
    case evtFloat: text = FloatToExprStr(v.Float); return true;
    // Dates are held as a number in Float and share one branch shape. The picture decides the
    // separators: the same day becomes '2003-01-05' for SQL and '2003/01/05' for a filter.
    case evtDate: text = "'" + exprutil::FormatDatePicture(datePicture, v.Float) + "'"; return true;
    case evtDateTime: text = "'" + exprutil::FormatDatePicture(dateTimePicture, v.Float) + "'"; return true;
    default: return false;
  }
}

// The current value of a system or user variable or a text hook, quoted, as the
// evaluator would push it.
std::string VariableText(const TExprParam& p, const TExprContext& context) {
  std::string value;
  // The value is read while the text is being written, so the finished text holds a snapshot; a
  // later change of the variable needs a new translation.
  if (p.Kind == pkSystemVar) value = context.SystemVariable(p.Name);
  else if (p.Kind == pkUserVar) value = context.UserVariable(p.UserVarNo);
  else value = context.HookText(p.Name);
  return Quoted(value);
}

}  // namespace

// ---------------------------------------------------------------------------
// SQL

bool TCustomExpression::TranslateToSQL(std::string& text, TExprToSQLReg* reg) {
  // Cleared before anything else so that a caller's earlier text cannot pass for a result when the
  // translation is refused.
  text.clear();
  try {
    // The whole tree is checked before anything is written. The writers still throw on what they
    // cannot spell, and that ends in the same refusal.
    if (CanTranslateToSQL(reg)) {
      WriteSQL(reg, text);
      return true;
    }
  } catch (...) {
    // Whatever stops the translation, the caller evaluates the condition itself: no SQL.
  }
  // Reached both after a refusal and after an exception; in the second case WriteSQL may already
  // have stored part of the text.
  text.clear();
  return false;
}

// parsed_ is tested before root_ is followed, since without a successful parse there is no tree to
// walk.
bool TCustomExpression::CanTranslateToSQL(TExprToSQLReg* reg) {
  return IsSQLServerKind(Context().DatabaseKind()) && parsed_ && CanNodeToSQL(root_, reg);
}

// Starts at WriteCondSQL and not at WriteNodeSQL, so that an expression made of a single logical
// field becomes a condition: L gives (L = :TRUE).
void TCustomExpression::WriteSQL(TExprToSQLReg* reg, std::string& text) { WriteCondSQL(root_, reg, text); }

// Walks the tree and refuses it as soon as one node has no spelling for the current kind. Its
// answers have to stay in step with WriteNodeSQL, SQLParamText and FunctionToSQL: a spelling added
// there is not used until it is accepted here.
bool TCustomExpression::CanNodeToSQL(int token, TExprToSQLReg* reg) {
  const TExprToken& t = GetToken(token);
  const std::uint32_t cls = ExprCodeClass(t.Code);
  const std::uint32_t n = ExprCodeOperand(t.Code);
  const int kind = Context().DatabaseKind();
  if (cls == tcOperator) {
    if (n == opRefer || n == opSound) return false;
    // "$" has a spelling only for kinds 4, 5 and 7.
    if (n == opIn && kind != 4 && kind != 5 && kind != 7) return false;
    const TChain chain = GetChain(token);
    // A chain is checked in a loop: the outer operand of each operator, then the operand at the
    // end. With Right set the outer operand is Args[0], otherwise Args[1], just as WriteNodeSQL
    // reads them.
    if (!chain.Ops.empty()) {
      for (int op : chain.Ops)
        if (!CanNodeToSQL(GetToken(op).Args[chain.Right ? 0 : 1], reg)) return false;
      return CanNodeToSQL(chain.End, reg);
    }
    for (int a : t.Args)
      if (!CanNodeToSQL(a, reg)) return false;
    return true;
  }
  if (cls == tcFunction) return CanFunctionToSQL(token, reg);
  if (cls != tcParam) return false;
  // For a parameter token the operand part of the code is the index of its parameter.
  const TExprParam& p = GetParam(static_cast<int>(n));
  switch (p.Kind) {
    case pkConstant: return p.ValueType != evtNone;
    // A field of another alias is accepted only with DetailRecNo 0; one without an alias or with
    // the expression's own alias is accepted whatever that number is.
    case pkField: return p.Alias.empty() || p.Alias == GetAlias() || p.DetailRecNo == 0;
    case pkSystemVar:
    case pkUserVar:
    case pkTextHook: return true;
    // The same three kinds for which SQLParamText has a current-time spelling; for kind 6 the
    // expression is refused.
    case pkDateVar: return kind == 4 || kind == 5 || kind == 7;
    default: return false;
  }
}

// Functions are accepted unless listed here or numbered above efLookup, so a new function code up
// to efLookup passes unless it is added to the list. Accepted functions still need arguments that
// can be written themselves.
bool TCustomExpression::CanFunctionToSQL(int token, TExprToSQLReg* reg) {
  const TExprToken& t = GetToken(token);
  switch (static_cast<int>(ExprCodeOperand(t.Code))) {
    case efItos: case efCharCount: case efDtoc: case efTtoc: case efCodeMeaning: case efCodeColumn:
    case efMoneyText: case efFullWidth: case efCodeDict: case efPinyin: case efPinyinInitials:
    case efChineseNumber: case efLookup:
      return false;
    case efSubStr:
      // The SQL spellings need the length; a call without it stays with the evaluator.
      if (t.Args.size() != 3) return false;
      break;
    default:
      if (ExprCodeOperand(t.Code) > efLookup) return false;
      break;
  }
  for (int a : t.Args)
    if (!CanNodeToSQL(a, reg)) return false;
  return true;
}

// Writes a node for a place where a condition may stand. A logical field is a column value and not
// a condition, so it is compared with the :TRUE parameter, which whoever runs the SQL must supply.
// Raw fields stay bare.
void TCustomExpression::WriteCondSQL(int token, TExprToSQLReg* reg, std::string& text) {
  WriteNodeSQL(token, reg, text);
  const TExprToken& t = GetToken(token);
  if (ExprCodeClass(t.Code) == tcParam) {
    const TExprParam& p = GetParam(static_cast<int>(ExprCodeOperand(t.Code)));
    if (p.Kind == pkField && p.ValueType == evtLogical && !p.Raw) text = "(" + text + " = :TRUE)";
  }
}

std::string TCustomExpression::SQLParamText(const TExprParam& p, TExprToSQLReg* reg) {
  const int kind = Context().DatabaseKind();
  switch (p.Kind) {
    case pkConstant: {
      std::string text;
      if (ConstantText(p, "yyyy-mm-dd", "yyyy-mm-dd hh:nn:ss", text)) return text;
      // Logical constants are written as comparisons with a fixed outcome, so they can stand
      // wherever a condition is expected, as in (NOT ...) AND (1=1).
      if (p.ValueType == evtLogical) return p.Value.Logical ? "(1=1)" : "(1<>1)";
      throw EExprErr("常量不能转换");
    }
    case pkField: {
      // The alias is added once the registration has children, because joined tables may share
      // column names: A becomes Z_0.A. Without a registration or without children the name stands
      // alone.
      std::string field = (reg && reg->GetChildCount() > 0 ? reg->GetAlias() + "." : std::string()) + p.Name;
      // A raw field keeps its nulls. The argument of 空字段 relies on this: with the replacement
      // below, IS NULL could not see the null.
      if (p.Raw) return field;
      const bool k45 = kind == 4 || kind == 5;
      if (!k45 && kind != 7) return field;
      // Nulls are replaced by the zero value of the field's type, so a comparison gets a value to
      // work with. Integer field A becomes ISNULL( A, 0) for kinds 4 and 5 and NVL( A, 0) for kind
      // 7; dates fall back to 1899-12-30, the day numbered zero.
      std::string open = (k45 ? "ISNULL( " : "NVL( ") + field;
      switch (p.ValueType) {
        case evtString: return open + ", '')";
        case evtInteger: return open + ", 0)";
        case evtFloat: return open + ", 0.0)";
        case evtDate:
          return open + (k45 ? ", CAST('1899-12-30' AS datetime))" : ", TO_DATE('1899-12-30', 'YYYY-MM-DD'))");
        case evtDateTime:
          return open + (k45 ? ", CAST('1899-12-30 00:00:00' AS datetime))"
                             : ", TO_TIMESTAMP('1899-12-30 00:00:00', 'YYYY-MM-DD HH:MI:SS'))");
        // Logical fields end here without a replacement; WriteCondSQL adds the comparison with
        // :TRUE around the bare name.
        default: return field;
      }
    }
    case pkSystemVar:
    case pkUserVar:
    case pkTextHook: return VariableText(p, Context());
    case pkDateVar:
      if (kind == 4 || kind == 5) return "GetDate()";
      if (kind == 7) return "cast(SYSDATE as TIMESTAMP)";
      throw EExprErr("Can not Calc this param");
    default: throw EExprErr("Can not Calc this param");
  }
}

// Replaces the text by the SQL of one node. Operators are tried from the special to the general:
// chains, NOT, remainder, "$", then equality of strings and of logicals, and last the plain form
// with the operator between its operands.
void TCustomExpression::WriteNodeSQL(int token, TExprToSQLReg* reg, std::string& text) {
  const TExprToken& t = GetToken(token);
  const std::uint32_t cls = ExprCodeClass(t.Code);
  const std::uint32_t op = ExprCodeOperand(t.Code);
  const int kind = Context().DatabaseKind();
  if (cls == tcParam) {
    text = SQLParamText(GetParam(static_cast<int>(op)), reg);
    return;
  }
  if (cls == tcFunction) {
    FunctionToSQL(token, reg, text);
    return;
  }
  if (cls != tcOperator) throw EExprErr("词汇不能转换");
  const std::vector<int> args = t.Args;
  // Operands go through WriteCondSQL, so a logical field is already a comparison when it stands
  // under AND, OR, NOT or an equality.
  auto cond = [&](int a) {
    std::string s;
    WriteCondSQL(a, reg, s);
    return s;
  };
  const TChain chain = GetChain(token);
  if (!chain.Ops.empty()) {
    // Each operator stands in its own parentheses, as one by one; written in a loop.
    const bool modCall = kind == 4 || kind == 7;
    // For kinds 4 and 7 the remainder is a call, so the opening text differs while the closing
    // parenthesis is the same. The comma or sign between the operands comes from middle and must
    // match this choice.
    auto opens = [&](int o) { return ExprCodeOperand(GetToken(o).Code) == opMod && modCall ? "MOD( " : "("; };
    auto middle = [&](int o) -> std::string {
      const std::uint32_t x = ExprCodeOperand(GetToken(o).Code);
      if (x == opMod) return modCall ? ", " : " % ";
      const char* spelled = SQLOperator(x);
      if (!spelled) throw EExprErr("词汇不能转换");
      return std::string(" ") + spelled + " ";
    };
    text.clear();
    // Ops runs from the outermost operator to the innermost. Nested on the right, each operator
    // writes its left operand on the way in, and all parentheses close together at the end, as in
    // (a AND (b AND c)).
    if (chain.Right) {
      for (int o : chain.Ops) text += opens(o) + cond(GetToken(o).Args[0]) + middle(o);
      text += cond(chain.End);
      text.append(chain.Ops.size(), ')');
    } else {
      // Nested on the left, all openings come first and the right operands follow from the
      // innermost operator outwards. That is why the second loop runs backwards: A - 1 - 2 gives
      // ((A - 1) - 2).
      for (int o : chain.Ops) text += opens(o);
      text += cond(chain.End);
      for (auto it = chain.Ops.rbegin(); it != chain.Ops.rend(); ++it)
        text += middle(*it) + cond(GetToken(*it).Args[1]) + ")";
    }
    return;
  }
  if (op == opNot) {
    text = "(NOT " + cond(args[0]) + ")";
    return;
  }
  if (op == opMod) {
    if (kind == 4 || kind == 7) text = "MOD( " + cond(args[0]) + ", " + cond(args[1]) + ")";
    else text = "(" + cond(args[0]) + " % " + cond(args[1]) + ")";
    return;
  }
  if (op == opIn) {
    const std::string l = cond(args[0]), r = cond(args[1]);
    // The order of the arguments differs by server: LOCATE and INSTR take the searched text first,
    // CHARINDEX the sought one. For S $ 'abc', l is S and r is 'abc'.
    if (kind == 4) text = "LOCATE(" + r + ", " + l + ")";
    else if (kind == 5) text = "CHARINDEX(" + l + ", " + r + ")";
    else if (kind == 7) text = "INSTR(" + r + ", " + l + ")";
    else throw EExprErr("词汇不能转换");
    return;
  }
  const TExprValueType lt = GetToken(args[0]).ValueType;
  if ((op == opEQ || op == opNE) && lt == evtString) {
    int left = args[0], right = args[1];
    auto isParam = [&](int a) { return ExprCodeClass(GetToken(a).Code) == tcParam; };
    // Brings a parameter to the left when the left side is a computed value; = and <> mean the
    // same either way round. So 子串(S, 1, 2) = 'ab' is written with 'ab' first.
    if (!isParam(left)) std::swap(left, right);
    if (isParam(left) && isParam(right)) {
      const TExprParam& c = GetParam(static_cast<int>(ExprCodeOperand(GetToken(right).Code)));
      // A string constant on the right that ends in a star is a prefix pattern. The test for empty
      // comes before back(), which must not be called on an empty string. In 'ab*' = S both sides
      // are parameters, nothing is swapped, and the star stays an ordinary character.
      if (c.Kind == pkConstant && c.ValueType == evtString && !c.Value.Str.empty() && c.Value.Str.back() == '*') {
        std::string prefix = c.Value.Str;
        // Only the last character changes: 'ab*' becomes 'ab%', with LIKE for = and NOT LIKE for
        // <>.
        prefix.back() = '%';
        text = "(" + cond(left) + (op == opEQ ? " LIKE " : " NOT LIKE ") + Quoted(prefix) + ")";
        return;
      }
    }
    text = "(" + cond(left) + " " + SQLOperator(op) + " " + cond(right) + ")";
    return;
  }
  // Both sides are conditions here, and conditions cannot be compared with = in SQL. Equality is
  // spelled as both true or both false, inequality as at least one true but not both.
  if ((op == opEQ || op == opNE) && lt == evtLogical) {
    const std::string l = cond(args[0]), r = cond(args[1]);
    if (op == opEQ)
      text = "(((" + l + ") and (" + r + ")) or (( not(" + l + ")) and ( not(" + r + "))))";
    else
      text = "(((" + l + ") or (" + r + ")) and ( not((" + l + ") and (" + r + "))))";
    return;
  }
  const char* spelled = SQLOperator(op);
  if (!spelled) throw EExprErr("词汇不能转换");
  text = "(" + cond(args[0]) + " " + spelled + " " + cond(args[1]) + ")";
}

// Builds the SQL of a call from the SQL of its arguments. The arguments are written as values with
// WriteNodeSQL, so a logical field stays bare unless a case writes it again as a condition.
void TCustomExpression::FunctionToSQL(int token, TExprToSQLReg* reg, std::string& text) {
  const TExprToken& t = GetToken(token);
  const int n = static_cast<int>(ExprCodeOperand(t.Code));
  const int kind = Context().DatabaseKind();
  const bool k4 = kind == 4, k7 = kind == 7;
  std::vector<std::string> a;
  for (int arg : t.Args) {
    std::string s;
    WriteNodeSQL(arg, reg, s);
    a.push_back(std::move(s));
  }
  // Read before the function is known, so a call must have at least one argument. It refers into
  // the vector, which must not grow after this point.
  const std::string& x = a[0];
  // Takes the spellings for kind 4, for kind 7 and for all other kinds, in this order.
  auto pick = [&](const std::string& s4, const std::string& s7, const std::string& other) {
    text = k4 ? s4 : (k7 ? s7 : other);
  };
  switch (n) {
    case efEval:
      // An integer result is cast through a floating type first, since a text such as '3.7' does
      // not convert to an integer directly.
      if (t.ValueType == evtInteger)
        pick("CAST(CAST( " + x + " AS DOUBLE) AS INTEGER)", "CAST(CAST( " + x + " AS NUMBER) AS NUMBER(10))",
             "CAST(CAST( " + x + " AS FLOAT) AS INT)");
      else
        pick("CAST( " + x + " AS DOUBLE)", "CAST( " + x + " AS NUMBER)", "CAST( " + x + " AS FLOAT)");
      return;
    case efToStr: pick("CAST( " + x + " AS CHAR)", "TO_CHAR( " + x + ")", "CAST( " + x + " AS CHAR)"); return;
    // Reads a[2], which exists because CanFunctionToSQL refuses a call without the length.
    case efSubStr: {
      const std::string list = x + ", " + a[1] + ", " + a[2] + ")";
      pick("BYTE_SUBSTR( " + list, "SUBSTRB( " + list, "SUBSTRING( " + list);
      return;
    }
    case efStrLen: pick("BYTE_LENGTH( " + x + ")", "LENGTHB( " + x + ")", "DATALENGTH( " + x + ")"); return;
    case efYear: pick("YEAR( " + x + ")", "Extract(YEAR FROM " + x + ")", "YEAR( " + x + ")"); return;
    case efMonth: pick("MONTH( " + x + ")", "Extract(MONTH FROM " + x + ")", "MONTH( " + x + ")"); return;
    case efDay: pick("DAY( " + x + ")", "Extract(DAY FROM " + x + ")", "DAY( " + x + ")"); return;
    case efHour: pick("HOUR( " + x + ")", "Extract(HOUR FROM " + x + ")", "DATEPART(Hour, " + x + ")"); return;
    case efMinute:
      pick("MINUTE( " + x + ")", "Extract(MINUTE FROM " + x + ")", "DATEPART(Minute, " + x + ")");
      return;
    case efSecond:
      pick("SECOND( " + x + ")", "Extract(SECOND FROM " + x + ")", "DATEPART(second, " + x + ")");
      return;
    // In the last spelling the third argument 1 makes ROUND cut instead of round. The day number
    // loses its fraction, which is the time of day, so a value of n.75 becomes n.
    case efCtod:
      pick("CAST( " + x + " AS DATE)", "TO_DATE( " + x + ", 'YYYY-MM-DD')",
           "CAST(ROUND(CAST(CAST( " + x + " AS DATETIME) AS FLOAT), 0, 1) AS DATETIME)");
      return;
    case efCtot:
      pick("CAST( " + x + " AS DATETIME)", "TO_TIMESTAMP( " + x + ", 'YYYY-MM-DD HH:MI:SS')",
           "CAST( " + x + " AS DATETIME)");
      return;
    case efDtot:
      pick("CAST( " + x + " AS DATETIME)", "CAST( " + x + " AS TIMESTAMP)", "CAST( " + x + " AS DATETIME)");
      return;
    case efTtod:
      pick("DATE(" + x + ")", "CAST( " + x + " AS DATE)", "CAST(ROUND(CAST(" + x + " AS FLOAT), 0, 1) AS DATETIME)");
      return;
    // The servers number the days of the week from 1; taking one off makes the numbers start at 0.
    case efDow:
      pick("(DOW( " + x + " ) - 1)", "(TO_NUMBER(TO_CHAR( " + x + ",'D')) - 1)", "(DATEPART(dw, " + x + " ) - 1)");
      return;
    case efTrim: pick("TRIM( " + x + " )", "RTRIM(LTRIM( " + x + " ))", "RTRIM(LTRIM( " + x + " ))"); return;
    case efTrimRight: text = "RTRIM( " + x + " )"; return;
    case efTrimLeft: text = "LTRIM( " + x + " )"; return;
    case efIsNull: text = "( " + x + " IS NULL)"; return;
    // The last spelling differs from that of efRound in ROUND's third argument alone: 1 cuts 2.7
    // to 2, 0 rounds it to 3.
    case efTrunc:
      pick("\"TRUNCATE\"( " + x + " , 0)", "TRUNC( " + x + " , 0)", "CAST(ROUND( " + x + " , 0, 1) AS INT)");
      return;
    case efRound:
      pick("ROUND( " + x + " , 0)", "ROUND( " + x + " , 0)", "CAST(ROUND( " + x + " , 0, 0) AS INT)");
      return;
    // The first argument is written a second time, now as a condition, because a[0] holds its
    // value form: L has to become (L = :TRUE) to follow WHEN or IF. The two results keep their
    // value form.
    case efChoose: {
      std::string c;
      WriteCondSQL(t.Args[0], reg, c);
      if (kind == 5 || k7) text = "(CASE WHEN " + c + " THEN " + a[1] + " ELSE " + a[2] + " END)";
      else text = "(IF " + c + " THEN " + a[1] + " ELSE " + a[2] + " ENDIF)";
      return;
    }
    case efSpace: pick("REPEAT(' ', " + x + " )", "RPAD('', " + x + " )", "REPLICATE(' ', " + x + " )"); return;
    case efUpper: pick("UCASE( " + x + " )", "UPPER( " + x + " )", "UPPER( " + x + " )"); return;
    case efLower: pick("LCASE( " + x + " )", "LOWER( " + x + " )", "LOWER( " + x + " )"); return;
    default: throw EExprErr("未支持的函数" + FunctionName(token));
  }
}

// ---------------------------------------------------------------------------
// Client-dataset filter text

namespace {
// Thrown from any depth of FilterNodeText when a node has no filter spelling; GetFilterText
// catches it and drops the whole text.
struct CannotWrite {};
}  // namespace

// An empty result covers both an expression that was not parsed and one that cannot be written, so
// the caller cannot tell them apart.
std::string TCustomExpression::GetFilterText() const {
  if (!parsed_) return {};
  try {
    return FilterNodeText(root_, true);
  } catch (const CannotWrite&) {
    return {};
  } catch (const std::exception&) {
    return {};
  }
}

// Returns the filter text of one node or throws. The flag is true for the root alone and matters
// just for logical constants; each recursive call passes false.
std::string TCustomExpression::FilterNodeText(int token, bool whole) const {
  const TExprToken& t = GetToken(token);
  const std::uint32_t cls = ExprCodeClass(t.Code);
  const std::uint32_t n = ExprCodeOperand(t.Code);
  // Uses at(), so a missing argument throws an exception that GetFilterText turns into an empty
  // result.
  auto arg = [&](std::size_t i) { return FilterNodeText(t.Args.at(i), false); };
  const TChain chain = GetChain(token);
  if (!chain.Ops.empty()) {
    // Each operator in its own parentheses, as one by one; written in a loop.
    auto middle = [&](int o) -> const char* {
      switch (ExprCodeOperand(GetToken(o).Code)) {
        case opMul: return " * ";
        case opDiv: return " / ";
        case opAdd: return " + ";
        case opSub: return " - ";
        case opAnd: return " and ";
        case opOr: return " or ";
        default: throw CannotWrite{};
      }
    };
    std::string s;
    // Builds the same two shapes as the chains in WriteNodeSQL: operands on the way in for a right
    // chain, from the inside out for a left one.
    if (chain.Right) {
      for (int o : chain.Ops) s += "(" + FilterNodeText(GetToken(o).Args[0], false) + middle(o);
      s += FilterNodeText(chain.End, false);
      s.append(chain.Ops.size(), ')');
    } else {
      s.append(chain.Ops.size(), '(');
      s += FilterNodeText(chain.End, false);
      for (auto it = chain.Ops.rbegin(); it != chain.Ops.rend(); ++it)
        s += middle(*it) + FilterNodeText(GetToken(*it).Args[1], false) + ")";
    }
    return s;
  }
  if (cls == tcOperator) {
    switch (n) {
      case opMul: case opDiv: case opAdd: case opSub: case opGT: case opGE: case opLT: case opLE: case opEQ:
      case opNE: {
        // Indexed directly by the operator code, so the order must follow the codes. The entries
        // "(", "~", "%", "$" and "@" just hold their places: the case labels above do not let
        // those operators in.
        static const char* const written[] = {"(", "~", "*", "/", "+", "-", "%", "$", "@",
                                              ">", ">=", "<", "<=", "=", "<>"};
        return "(" + arg(0) + " " + written[n] + " " + arg(1) + ")";
      }
      case opAnd: return "(" + arg(0) + " and " + arg(1) + ")";
      case opOr: return "(" + arg(0) + " or " + arg(1) + ")";
      case opNot: return "( not " + arg(0) + ")";
      default: throw CannotWrite{};
    }
  }
  if (cls == tcFunction) {
    auto wrap = [&](const char* name) { return std::string(name) + arg(0) + ")"; };
    switch (static_cast<int>(n)) {
      case efSubStr:
        // Unlike the SQL translation, the filter text has a form without the length.
        if (t.Args.size() == 2) return "SubString(" + arg(0) + ", " + arg(1) + ")";
        return "SubString(" + arg(0) + ", " + arg(1) + ", " + arg(2) + ")";
      case efYear: return wrap("Year(");
      case efMonth: return wrap("Month(");
      case efDay: return wrap("Day(");
      case efHour: return wrap("Hour(");
      case efMinute: return wrap("Minute(");
      case efSecond: return wrap("Second(");
      case efTrim: return wrap("Trim(");
      case efTrimRight: return wrap("TrimRight(");
      case efTrimLeft: return wrap("TrimLeft(");
      case efUpper: return wrap("Upper(");
      case efLower: return wrap("Lower(");
      case efIsNull: return "(" + arg(0) + " IS NULL)";
      default: throw CannotWrite{};
    }
  }
  if (cls != tcParam) throw CannotWrite{};
  const TExprParam& p = GetParam(static_cast<int>(n));
  switch (p.Kind) {
    case pkField:
      // Even the expression's own alias is refused when it was written out: [B01]S gives no text
      // although B01 is the own alias.
      if (!p.Alias.empty() || p.Display) throw CannotWrite{};
      return p.Name;
    case pkConstant: {
      std::string text;
      if (ConstantText(p, "yyyy/mm/dd", "yyyy/mm/dd hh:nn:ss", text)) return text;
      if (p.ValueType != evtLogical) throw CannotWrite{};
      // A constant that is the whole expression must be a condition, so .T. gives (1=1). Under an
      // operator it is a value: L = .F. gives (L =  FALSE ), with both spaces kept.
      if (whole) return p.Value.Logical ? " (1=1) " : " (1<>1) ";
      return p.Value.Logical ? " TRUE " : " FALSE ";
    }
    case pkSystemVar:
    case pkUserVar:
    case pkTextHook: return VariableText(p, Context());
    // The current time stays a call inside the filter, unlike the variables above, whose values
    // are fixed when the text is written.
    case pkDateVar: return " GetDate() ";
    default: throw CannotWrite{};
  }
}
