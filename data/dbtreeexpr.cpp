// Expressions over a database tree: node fields, the six aggregates and their loop code.

#include "data/dbtreeexpr.h"

#include <cmath>

#include "base/format.h"
#include "data/dictionary.h"
#include "data/dicttypes.h"
#include "expr/exprsqlreg.h"
#include "expr/exprutil.h"
#include "db/field.h"

namespace {

// The aggregates, in the order of their function numbers.
enum TAggregate { agAll = 0, agCount, agSum, agAverage, agConcat, agConcatLines, agNumber };

const char* const kAggregateNames[agNumber] = {"所有", "计数", "合计", "平均", "内容连接", "内容分行连接"};

// Loop code classes.
enum : std::uint32_t {
  kAllStart = 11, kLoopEnd = 12, kCountStart = 13, kCountStep = 14, kSumIntStart = 15, kSumFloatStart = 16,
  kAvgStart = 17,     // 17..20: integer, float, date, date-time
  kAvgStep = 21,      // 21..24
  kAvgEnd = 25,       // 25..28
  kConcatStart = 29, kConcatStep = 30, kConcatLinesStep = 31,
};

int AverageOffset(TExprValueType t) {
  switch (t) {
    case evtInteger: return 0;
    case evtFloat: return 1;
    case evtDate: return 2;
    default: return 3;
  }
}

}  // namespace

// ============================================================================ map nodes

TReportDataMap* FindMapNode(TReportDataMap* map, const std::string& alias) {
  if (!map) return nullptr;
  if (map->SourceNode && map->SourceNode->AliasName() == alias) return map;
  for (const auto& c : map->Children)
    if (TReportDataMap* found = FindMapNode(c.get(), alias)) return found;
  return nullptr;
}

const std::pair<std::string, std::string>& GetMapField(const TReportDataMap& map, int i) {
  return map.Fields.at(static_cast<std::size_t>(i));
}

int IndexOfMapField(const TReportDataMap& map, const std::string& sourceField) {
  for (std::size_t i = 0; i < map.Fields.size(); ++i)
    if (map.Fields[i].first == sourceField) return static_cast<int>(i);
  return -1;
}

// ============================================================================ TClientDSExpression

TClientDSExpression::TClientDSExpression(TClientDS* node, const TExprContext* context) : node_(node) {
  SetContext(context ? context : (node ? node->ExprContext() : nullptr));
}

TClientDSExpression::~TClientDSExpression() = default;

int TClientDSExpression::FirstAggregate() { return static_cast<int>(ExprFunctionNames().size()); }

const std::vector<std::string>& TClientDSExpression::GetFunctionList() const {
  static const std::vector<std::string> list = [] {
    std::vector<std::string> l = ExprFunctionNames();
    for (const char* n : kAggregateNames) l.push_back(n);
    return l;
  }();
  return list;
}

TClientDS* TClientDSExpression::NodeOfAlias(const std::string& alias) const {
  if (!node_) return nullptr;
  if (alias.empty()) return node_;
  return node_->FindByAlias(alias);
}

TClientDS* TClientDSExpression::NodeOfParam(const TExprParam& param) const {
  if (!node_) throw EClientDBError("名称为" + param.Alias + "的数据库不存在");
  TClientDS* n = NodeOfAlias(param.Alias);
  if (!n) throw EClientDBError("名称为" + param.Alias + "的数据库不存在");
  return n;
}

TClientDS* TClientDSExpression::ResolveNode(TExprParam& param) {
  TClientDS* n = NodeOfParam(param);
  if (n == node_) param.Alias.clear();
  return n;
}

void TClientDSExpression::ResolveField(TExprParam& param) {
  hits_.clear();
  ResolveNode(param);
  TDataExpression::ResolveField(param);
}

bool TClientDSExpression::IsDataActive() { return node_ && node_->Active(); }

// The entry of a parameter among the run's hits; nullptr when none.
TClientDSExpression::TFieldHit* TClientDSExpression::HitOf(const TExprParam& param) {
  for (TFieldHit& h : hits_)
    if (h.Param == &param) return &h;
  return nullptr;
}

TField* TClientDSExpression::GetField(const TExprParam& param, bool& isNull) {
  TFieldHit* hit = HitOf(param);
  if (!hit) {
    hits_.push_back({&param, NodeOfParam(param), nullptr, nullptr});
    hit = &hits_.back();
  }
  TClientDS* n = hit->Node;
  TDataSet* ds = n->GetDataSet();
  if (!ds) throw EExprErr("字段 " + param.Name + " 不存在");
  bool missing = false;
  if (const int recNo = param.DetailRecNo; recNo > 0) {
    DSTreeFirst(n);
    missing = ds->Eof();
    for (int i = 1; i < recNo && !missing; ++i) {
      ds->Next();
      missing = ds->Eof();
    }
  } else if (recNo < 0) {
    DSTreeLast(n);
    missing = ds->Eof() && ds->Bof();
    for (int i = 1; i < -recNo && !missing; ++i) {
      ds->Prior();
      missing = ds->Bof();
    }
  }
  if (param.IsRecNo) {
    isNull = false;
    return ds->Fields()[0];
  }
  // The field found before serves while it is still one of its dataset's fields. The
  // moves above may have run other code: the entry is looked up again.
  hit = HitOf(param);
  TField* f = hit ? hit->Field : nullptr;
  if (!f || hit->DataSet != ds || ds->Fields().IndexOf(f) < 0) {
    f = ds->FieldByName(param.Name);
    if (hit) {
      hit->DataSet = ds;
      hit->Field = f;
    }
  }
  isNull = missing || f->IsNull();
  return f;
}

TKXDataSetInfo* TClientDSExpression::GetDataSetInfo(const TExprParam& param) {
  TKXDataSetInfoList& dict = node_ ? node_->Dictionary() : DataSetInfoList();
  return &dict.InfoOfField(param.Name);
}

TDataSet* TClientDSExpression::GetDataSet(const TExprParam& param) { return NodeOfParam(param)->GetDataSet(); }

std::string TClientDSExpression::GetParentAlias(const std::string& alias) {
  TClientDS* n = NodeOfAlias(alias);
  if (n && n->Parent()) return n->Parent()->AliasName();
  return TDataExpression::GetParentAlias(alias);
}

std::string TClientDSExpression::GetAlias() const { return node_ ? node_->AliasName() : std::string("---"); }

// ---- aggregates: checking and compiling

void TClientDSExpression::CheckFunction(int token) {
  const int number = static_cast<int>(ExprCodeOperand(GetToken(token).Code));
  const int agg = number - FirstAggregate();
  if (agg < 0 || agg >= agNumber) {
    TDataExpression::CheckFunction(token);
    return;
  }
  const std::string name = FunctionName(token);
  if (ArgCount(token) != 1) throw EClientDBError(name + "函数需要一个参数");
  const TExprToken& arg = GetToken(Arg(token, 0));
  TClientDS* level = arg.Level.empty() ? nullptr : NodeOfAlias(arg.Level);
  if (!level || !level->Parent()) throw EClientDBError(name + "函数引用从库的参数");
  const TExprValueType t = arg.ValueType;
  TExprValueType result = t;
  switch (agg) {
    case agAll:
    case agCount:
      if (t != evtLogical) FunctionError(token, "函数的参数必须为逻辑型");
      result = agg == agAll ? evtLogical : evtInteger;
      break;
    case agSum:
      if (t != evtInteger && t != evtFloat) FunctionError(token, "函数的参数必须为整数、浮点型");
      break;
    case agAverage:
      if (t != evtInteger && t != evtFloat && t != evtDate && t != evtDateTime)
        FunctionError(token, "函数的参数必须为整数、浮点、日期、日期时间型");
      break;
    default:
      if (t != evtString) FunctionError(token, "函数的参数必须为字符型");
      result = evtString;
  }
  TExprToken& self = GetToken(token);
  self.ValueType = result;
  self.Level = level->Parent()->AliasName();
}

void TClientDSExpression::CompileFunction(int token) {
  const int number = static_cast<int>(ExprCodeOperand(GetToken(token).Code));
  const int agg = number - FirstAggregate();
  if (number < FirstAggregate()) {
    TDataExpression::CompileFunction(token);
    return;
  }
  if (agg < 0 || agg >= agNumber) throw EClientDBError("Error Fun Index" + std::to_string(number));
  const int arg = Arg(token, 0);
  const TExprValueType t = GetToken(arg).ValueType;
  std::uint32_t startClass = 0, stepWord = 0, endClass = kLoopEnd;
  switch (agg) {
    case agAll: startClass = kAllStart; stepWord = ExprCode(2, 126); break;
    case agCount: startClass = kCountStart; stepWord = ExprCode(kCountStep, 0); break;
    case agSum:
      startClass = t == evtInteger ? kSumIntStart : kSumFloatStart;
      stepWord = ExprCode(2, t == evtInteger ? 0 : 5);
      break;
    case agAverage: {
      const int off = AverageOffset(t);
      startClass = kAvgStart + static_cast<std::uint32_t>(off);
      stepWord = ExprCode(kAvgStep + static_cast<std::uint32_t>(off), 0);
      endClass = kAvgEnd + static_cast<std::uint32_t>(off);
      break;
    }
    case agConcat: startClass = kConcatStart; stepWord = ExprCode(kConcatStep, 0); break;
    default: startClass = kConcatStart; stepWord = ExprCode(kConcatLinesStep, 0); break;
  }
  Emit(ExprCode(startClass, static_cast<std::uint32_t>(arg)));
  const int endWord = CodeLength();
  Emit(0);
  Compile(arg);
  Emit(stepWord);
  int exitJump = -1;
  if (agg == agAll) {
    exitJump = CodeLength();
    Emit(ExprCode(7, 0));
  }
  Emit(ExprCode(endClass, static_cast<std::uint32_t>(endWord + 1)));
  const auto past = static_cast<std::uint32_t>(CodeLength());
  CodeWord(endWord) = past;
  if (exitJump >= 0) CodeWord(exitJump) = ExprCode(7, past);
}

// ---- aggregates: running

void TClientDSExpression::ResetParams() {
  loops_.clear();
  hits_.clear();
  TDataExpression::ResetParams();
}

void TClientDSExpression::StartLoop(std::uint32_t word) {
  const std::int64_t past = NextWord();
  if (past <= 1) throw EExprErr("Wrong Code: loop without end");
  // The loop end word, just before the end, jumps back to the word after the end word.
  const int start = static_cast<int>(ExprCodeOperand(CodeWord(static_cast<int>(past) - 1))) - 2;
  const std::uint32_t cls = ExprCodeClass(word);
  const TExprToken& arg = GetToken(static_cast<int>(ExprCodeOperand(word)));
  TClientDS* n = NodeOfAlias(arg.Level);
  if (!n) throw EClientDBError("名称为" + arg.Level + "的数据库不存在");
  DSTreeFirst(n);
  TDataSet* ds = n->GetDataSet();
  const bool any = ds && ds->Active() && !ds->Eof();
  TExprValueNode acc;
  switch (cls) {
    case kAllStart: acc = TExprValueNode::FromLogical(any); break;
    case kCountStart: acc = TExprValueNode::FromInteger(0); break;
    case kSumIntStart: acc = TExprValueNode::FromInteger(0); break;
    case kSumFloatStart: acc = TExprValueNode::FromFloat(0); break;
    case kAvgStart: acc = TExprValueNode::FromInteger(0); break;
    case kAvgStart + 1: acc = TExprValueNode::FromFloat(0); break;
    case kAvgStart + 2: acc = TExprValueNode::FromFloat(0, evtDate); break;
    case kAvgStart + 3: acc = TExprValueNode::FromFloat(0, evtDateTime); break;
    default: acc = TExprValueNode::FromString(std::string()); break;
  }
  if (!any) {
    Push(acc);
    Jump(static_cast<int>(past));
    return;
  }
  // An average keeps its record count on the stack below its sum.
  if (cls >= kAvgStart && cls <= kAvgStart + 3) Push(TExprValueNode::FromInteger(0));
  Push(acc);
  for (auto it = loops_.begin(); it != loops_.end(); ++it)
    if (it->Start == start) {
      loops_.erase(it);
      break;
    }
  loops_.push_back({start, ds});
}

void TClientDSExpression::EndLoop(std::uint32_t word) {
  const int back = static_cast<int>(ExprCodeOperand(word));
  const int start = back - 2;
  std::size_t i = loops_.size();
  while (i > 0 && loops_[i - 1].Start != start) --i;
  if (i == 0) throw EExprErr("Wrong Code: loop end without start");
  // Loops inside this one that were left early are done.
  loops_.resize(i);
  TDataSet* ds = loops_.back().DataSet;
  ds->Next();
  if (!ds->Eof()) {
    Jump(back);
    return;
  }
  loops_.pop_back();
  const std::uint32_t cls = ExprCodeClass(word);
  if (cls >= kAvgEnd && cls <= kAvgEnd + 3) {
    TExprValueNode acc = Pop();
    const std::int32_t count = Pop().Int;
    switch (cls - kAvgEnd) {
      case 0: acc.Int = count ? acc.Int / count : 0; break;
      case 2: acc.Float = count ? std::trunc(acc.Float / count) : 0; break;
      default: acc.Float = count ? acc.Float / count : 0; break;
    }
    Push(acc);
  }
}

void TClientDSExpression::ExecuteCode(std::uint32_t word) {
  const std::uint32_t cls = ExprCodeClass(word);
  switch (cls) {
    case kAllStart:
    case kCountStart:
    case kSumIntStart:
    case kSumFloatStart:
    case kAvgStart:
    case kAvgStart + 1:
    case kAvgStart + 2:
    case kAvgStart + 3:
    case kConcatStart:
      StartLoop(word);
      return;
    case kLoopEnd:
    case kAvgEnd:
    case kAvgEnd + 1:
    case kAvgEnd + 2:
    case kAvgEnd + 3:
      EndLoop(word);
      return;
    case kCountStep: {
      const bool v = Pop().Logical;
      if (v) ++Top().Int;
      return;
    }
    case kAvgStep:
    case kAvgStep + 1:
    case kAvgStep + 2:
    case kAvgStep + 3: {
      const TExprValueNode v = Pop();
      TExprValueNode acc = Pop();
      ++Top().Int;
      if (cls == kAvgStep)
        acc.Int = static_cast<std::int32_t>(static_cast<std::uint32_t>(acc.Int) + static_cast<std::uint32_t>(v.Int));
      else
        acc.Float += v.Float;
      Push(acc);
      return;
    }
    case kConcatStep:
    case kConcatLinesStep: {
      const TExprValueNode& v = Pop();
      TExprValueNode& acc = Top();
      acc.Str += v.Str;
      if (cls == kConcatLinesStep) acc.Str += "\r\n";
      return;
    }
    default: TDataExpression::ExecuteCode(word);
  }
}

// ============================================================================ SQL

bool TClientDSExpression::GetSQL(std::string& text, TExprToSQLReg* reg) {
  text.clear();
  try {
    if (!CanTranslateToSQL(reg)) return false;
    std::string c;
    WriteSQL(reg, c);
    if (!reg || reg->GetChildCount() == 0) {
      text = c;
      return true;
    }
    const std::string alias = reg->GetAlias();
    std::vector<std::string> keys;
    if (node_) keys = SplitText(node_->Dictionary().InfoByName(node_->DataSetName()).GetFieldInfos().KeyFields(), ';');
    std::string select;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i) select += ",";
      select += alias + "." + keys[i];
    }
    std::string out = " EXISTS( SELECT " + select + " FROM " + reg->GetFromClause() +
                      (reg->WhereText.empty() ? " WHERE " : " AND ") + c;
    for (const std::string& k : keys)
      out += " AND (" + alias + "." + k + " = " + reg->OuterTableText + "." + k + ")";
    text = out + ") ";
    return true;
  } catch (...) {
    text.clear();
    return false;
  }
}

bool TClientDSExpression::CanFunctionToSQL(int token, TExprToSQLReg* reg) {
  const int agg = static_cast<int>(ExprCodeOperand(GetToken(token).Code)) - FirstAggregate();
  if (agg < 0) return TDataExpression::CanFunctionToSQL(token, reg);
  if (agg > agAverage || !reg) return false;
  const int arg = Arg(token, 0);
  TClientDS* n = NodeOfAlias(GetToken(arg).Level);
  if (!n) return false;
  TExprToSQLReg* child = nullptr;
  const int i = reg->IndexOfChild(n->DataSetName());
  if (i >= 0) {
    child = reg->GetChild(i);
  } else {
    child = reg->AddChild();
    if (!n->BuildSQLReg(*child, true)) return false;
  }
  return CanNodeToSQL(arg, child);
}

void TClientDSExpression::FunctionToSQL(int token, TExprToSQLReg* reg, std::string& text) {
  const int agg = static_cast<int>(ExprCodeOperand(GetToken(token).Code)) - FirstAggregate();
  if (agg < 0) {
    TDataExpression::FunctionToSQL(token, reg, text);
    return;
  }
  text.clear();
  const int arg = Arg(token, 0);
  TClientDS* n = NodeOfAlias(GetToken(arg).Level);
  if (!n || !reg) return;
  const int i = reg->IndexOfChild(n->DataSetName());
  if (i < 0) return;
  TExprToSQLReg* child = reg->GetChild(i);
  std::string a;
  if (GetToken(arg).ValueType == evtLogical)
    WriteCondSQL(arg, child, a);
  else
    WriteNodeSQL(arg, child, a);
  const int kind = Context().DatabaseKind();
  auto aliasOf = [&](const std::string& expression) {
    const int at = child->IndexOfSelectExpr(expression);
    return at >= 0 ? child->GetSelectAlias(at) : child->AddSelectExpr(expression);
  };
  auto wrap = [&](const std::string& alias) {
    return kind == 7 ? "(NVL(" + alias + ", 0))" : "(ISNULL(" + alias + ", 0))";
  };
  const std::string count = kind == 4 ? "COUNT(IF " + a + " THEN 1 ELSE NULL ENDIF)"
                                      : "COUNT(CASE WHEN " + a + " THEN 1 ELSE NULL END)";
  switch (agg) {
    case agCount: text = wrap(aliasOf(count)); break;
    case agSum: text = wrap(aliasOf("SUM( " + a + " )")); break;
    case agAverage: text = wrap(aliasOf("AVG( " + a + " )")); break;
    default: {
      const std::string x = aliasOf(count), y = aliasOf("Count(*)");
      text = "((" + x + " = " + y + ") and (" + y + " > 0))";
    }
  }
}

// ============================================================================ mapping

void TClientDSExpression::MapExprText(TReportDataMap* map, std::string& text) {
  CheckParsed();
  text = MapNodeText(map, RootToken());
  if (!DisplayFormat().empty()) text += "!!!" + DisplayFormat();
}

namespace {

std::vector<std::string> ChainParts(const std::string& chain) { return TDataExpression::SplitChain(chain); }

// A mapped text writes every binary operator but the reference operator.
const char* MappedOperatorText(std::uint32_t op) {
  return op == opRefer ? nullptr : exprutil::OperatorText(op);
}

std::string MappedConstant(const TExprParam& p) {
  const TExprValueNode& v = p.Value;
  switch (p.ValueType) {
    case evtString: return QuoteExprStr(v.Str);
    case evtInteger: return std::to_string(v.Int);
    case evtFloat: return FloatToExprStr(v.Float);
    case evtDate: return "#" + exprutil::FormatDatePicture("yyyy-mm-dd", v.Float);
    case evtDateTime: return "#" + exprutil::FormatDatePicture("yyyy-mm-dd hh:nn:ss", v.Float);
    case evtLogical: return v.Logical ? ".T." : ".F.";
    default: throw Exception("常量不能转换");
  }
}

std::string TargetAlias(const TReportDataMap& m, const TExprParam& p) {
  const std::string alias = m.TargetNode ? m.TargetNode->AliasName() : std::string();
  if (p.DetailRecNo != 0) return "[" + alias + "." + std::to_string(p.DetailRecNo) + "]";
  return "[" + alias + "]";
}

}  // namespace

std::string TClientDSExpression::MapNodeText(TReportDataMap* map, int token) {
  const TExprToken& t = GetToken(token);
  const std::uint32_t cls = ExprCodeClass(t.Code);
  const std::uint32_t operand = ExprCodeOperand(t.Code);
  if (cls == tcOperator) {
    const TChain chain = GetChain(token);
    if (!chain.Ops.empty()) {
      // Each operator in its own parentheses, as one by one; written in a loop.
      auto middle = [&](int o) {
        const char* text = MappedOperatorText(ExprCodeOperand(GetToken(o).Code));
        if (!text) throw Exception("操作符不能转换");
        return text;
      };
      std::string s;
      if (chain.Right) {
        for (int o : chain.Ops) s += "(" + MapNodeText(map, GetToken(o).Args[0]) + middle(o);
        s += MapNodeText(map, chain.End);
        s.append(chain.Ops.size(), ')');
      } else {
        s.append(chain.Ops.size(), '(');
        s += MapNodeText(map, chain.End);
        for (auto it = chain.Ops.rbegin(); it != chain.Ops.rend(); ++it)
          s += middle(*it) + MapNodeText(map, GetToken(*it).Args[1]) + ")";
      }
      return s;
    }
    if (operand == opNot) return "(.NOT. " + MapNodeText(map, t.Args.at(0)) + ")";
    const char* text = MappedOperatorText(operand);
    if (!text || t.Args.size() != 2) throw Exception("操作符不能转换");
    return "(" + MapNodeText(map, t.Args[0]) + text + MapNodeText(map, t.Args[1]) + ")";
  }
  if (cls == tcFunction) {
    std::string s = FunctionName(token) + "(";
    for (std::size_t i = 0; i < t.Args.size(); ++i) {
      if (i > 0) s += ", ";
      s += MapNodeText(map, t.Args[i]);
    }
    return s + ")";
  }
  if (cls != tcParam) throw Exception("词汇不能转换");
  const TExprParam& p = GetParam(static_cast<int>(operand));
  const std::string alias = p.Alias.empty() ? GetAlias() : p.Alias;
  switch (p.Kind) {
    case pkConstant: return MappedConstant(p);
    case pkField: {
      TReportDataMap* m = FindMapNode(map, alias);
      if (!m) throw Exception("没有设置对应数据库, 字段不能转换");
      const int i = IndexOfMapField(*m, p.Name);
      if (i < 0) throw Exception("字段没有对应, 字段不能转换");
      const std::string& target = m->Fields[static_cast<std::size_t>(i)].second;
      const std::string s = p.Alias.empty() ? " " + target : TargetAlias(*m, p) + target;
      return s + (p.Display ? "| " : " ");
    }
    case pkSystemVar: return " &" + p.Name + " ";
    case pkUserVar: return " &^" + std::to_string(p.UserVarNo) + " ";
    case pkTextHook: return " &[" + p.Name + "] ";
    case pkDateVar: return " &&DATE ";
    case pkReferChain: {
      TReportDataMap* m = FindMapNode(map, alias);
      if (!m) throw Exception("数据库没有映射");
      const std::vector<std::string> parts = ChainParts(p.Name);
      if (parts.empty()) throw Exception("操作数不能转换");
      std::string s = p.Alias.empty() ? std::string(" ") : " " + TargetAlias(*m, p);
      std::string first;
      for (const std::string& f : SplitText(parts[0], ';')) {
        const int i = IndexOfMapField(*m, f);
        if (i < 0) throw Exception("字段没有没有映射");
        if (!first.empty()) first += ";";
        first += m->Fields[static_cast<std::size_t>(i)].second;
      }
      s += "{" + first + "}";
      // Later parts go through the continuing map nodes while their tables match.
      TReportDataMap* next = m->ChainMap;
      for (std::size_t k = 1; k < parts.size(); ++k) {
        std::string part = parts[k];
        if (next && next->SourceNode &&
            SameText(next->SourceNode->DataSetName(), ExtractTableName(SplitText(parts[k], ';').front()))) {
          std::string mapped;
          for (const std::string& f : SplitText(parts[k], ';')) {
            const int i = IndexOfMapField(*next, f);
            if (i < 0) throw Exception("字段没有没有映射");
            mapped += next->Fields[static_cast<std::size_t>(i)].second + ";";
          }
          part = mapped;
          next = next->ChainMap;
        } else {
          next = nullptr;
        }
        s += k + 1 == parts.size() ? "~" + part : "~{" + part + "}";
      }
      return s + " ";
    }
    default: throw Exception("操作数不能转换");
  }
}
