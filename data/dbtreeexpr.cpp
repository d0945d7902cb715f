// Expressions over a database tree: node fields, the six aggregates and their loop code.

#include "data/dbtreeexpr.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <typeinfo>

#include "base/format.h"
#include "base/textcodec.h"
#include "data/dictionary.h"
#include "data/dicttypes.h"
#include "db/clientdataset.h"
#include "db/field.h"
#include "expr/exprsqlreg.h"
#include "expr/exprutil.h"

namespace {

// The aggregates, in the order of their function numbers.
enum TAggregate { agAll = 0, agCount, agSum, agAverage, agConcat, agConcatLines, agNumber };

// Order must match TAggregate: these names are appended after the base functions, so a function
// number less FirstAggregate() is the enum value. With 40 base functions, 合计 is number 42 and 42 -
// 40 = agSum.
const char* const kAggregateNames[agNumber] = {"所有", "计数", "合计", "平均", "内容连接", "内容分行连接"};

// Loop code classes.
enum : std::uint32_t {
  // A start word's operand is the token number of the aggregate's argument; an end word's operand
  // is the address the loop jumps back to. Step words fold the value on top of the stack into the
  // accumulator below it.
  kAllStart = 11, kLoopEnd = 12, kCountStart = 13, kCountStep = 14, kSumIntStart = 15, kSumFloatStart = 16,
  // The three average groups must keep the same order of types, because AverageOffset is added to
  // each of the bases to pick start, step and end.
  kAvgStart = 17,     // 17..20: integer, float, date, date-time
  kAvgStep = 21,      // 21..24
  kAvgEnd = 25,       // 25..28
  kConcatStart = 29, kConcatStep = 30, kConcatLinesStep = 31,
};

// Gives the place of a type inside each average group. The default is reached by date-time alone,
// since CheckFunction admits just four types for 平均.
int AverageOffset(TExprValueType t) {
  switch (t) {
    case evtInteger: return 0;
    case evtFloat: return 1;
    case evtDate: return 2;
    default: return 3;
  }
}

// The bytes of a text as its field reads them: up to the first zero byte, within its width.
std::string_view RowText(const dsengine::Table& table, const dsengine::Row& row, int fieldNo, int width) {
  // The width counts bytes, not characters, and is applied before decoding. When there is no zero
  // byte, find gives npos, the largest size_t, so the size or the width decides: "AB\0C" with
  // width 10 gives 2 bytes, "ABCD" with width 3 gives 3.
  const std::string_view bytes = table.VaryingBytes(row, fieldNo);
  return bytes.substr(0, std::min({bytes.find('\0'), bytes.size(), static_cast<std::size_t>(width)}));
}

}  // namespace

// ============================================================================ map nodes

TReportDataMap* FindMapNode(TReportDataMap* map, const std::string& alias) {
  // Depth-first search, parent before children, so the first match in that order wins when an
  // alias occurs twice. A map node without a source node can't match itself, but its children are
  // still searched.
  if (!map) return nullptr;
  if (map->SourceNode && map->SourceNode->AliasName() == alias) return map;
  for (const auto& c : map->Children)
    if (TReportDataMap* found = FindMapNode(c.get(), alias)) return found;
  return nullptr;
}

// An index out of range throws std::out_of_range; a negative one does too, since the cast turns it
// into a very large number.
const std::pair<std::string, std::string>& GetMapField(const TReportDataMap& map, int i) {
  return map.Fields.at(static_cast<std::size_t>(i));
}

// The comparison is exact, including case, and the first of duplicate source names wins. Callers
// must test for -1 before indexing Fields.
int IndexOfMapField(const TReportDataMap& map, const std::string& sourceField) {
  for (std::size_t i = 0; i < map.Fields.size(); ++i)
    if (map.Fields[i].first == sourceField) return static_cast<int>(i);
  return -1;
}

// ============================================================================ TClientDSExpression

TClientDSExpression::TClientDSExpression(TClientDS* node, const TExprContext* context) : node_(node) {
  // A context passed in takes precedence over the one of the node; with neither, SetContext
  // receives null.
  SetContext(context ? context : (node ? node->ExprContext() : nullptr));
}

TClientDSExpression::~TClientDSExpression() = default;

// Aggregates are numbered straight after the base functions, so this count is the border that
// checking, compiling and SQL writing all use to tell the two kinds apart.
int TClientDSExpression::FirstAggregate() { return static_cast<int>(ExprFunctionNames().size()); }

// Built once and shared by all expressions. The base names must come first, or the function
// numbers of the base class would shift.
const std::vector<std::string>& TClientDSExpression::GetFunctionList() const {
  static const std::vector<std::string> list = [] {
    std::vector<std::string> l = ExprFunctionNames();
    for (const char* n : kAggregateNames) l.push_back(n);
    return l;
  }();
  return list;
}

// An empty alias means the expression's own node, which is the form ResolveNode leaves behind for
// fields of that node.
TClientDS* TClientDSExpression::NodeOfAlias(const std::string& alias) const {
  if (!node_) return nullptr;
  if (alias.empty()) return node_;
  return node_->FindByAlias(alias);
}

// The throwing form of NodeOfAlias: callers may use the result without a null test.
TClientDS* TClientDSExpression::NodeOfParam(const TExprParam& param) const {
  if (!node_) throw EClientDBError("名称为" + param.Alias + "的数据库不存在");
  TClientDS* n = NodeOfAlias(param.Alias);
  if (!n) throw EClientDBError("名称为" + param.Alias + "的数据库不存在");
  return n;
}

// Fields of the own node lose their alias, whether or not it was written out. Later lookups then
// go straight to node_, and MapNodeText takes the empty alias as the sign to write no alias
// prefix.
TClientDS* TClientDSExpression::ResolveNode(TExprParam& param) {
  TClientDS* n = NodeOfParam(param);
  if (n == node_) param.Alias.clear();
  return n;
}

// Resolving can change which node and field a parameter stands for, so the fields found and the
// scanned loop code are dropped before the base class goes on.
void TClientDSExpression::ResolveField(TExprParam& param) {
  hits_.clear();
  loopCode_.clear();
  ResolveNode(param);
  TDataExpression::ResolveField(param);
}

bool TClientDSExpression::IsDataActive() { return node_ && node_->Active(); }

// The number comes from the address, so param must be a reference to the stored parameter itself
// and never to a copy. Without parameters the result is -1.
int TClientDSExpression::ParamNumber(const TExprParam& param) const {
  return ParamCount() > 0 ? static_cast<int>(&param - &GetParam(0)) : -1;
}

// The run's entry of a parameter (found empty the first time).
TClientDSExpression::TFieldHit& TClientDSExpression::HitOf(const TExprParam& param) {
  // One entry per parameter, created on demand. The reference is good only until hits_ is resized
  // or reset, which is why GetField asks for it a second time after moving the dataset.
  const int i = ParamNumber(param);
  if (i < 0 || i >= ParamCount()) throw EExprErr("无效参数下标");
  if (hits_.size() < static_cast<std::size_t>(ParamCount())) hits_.resize(static_cast<std::size_t>(ParamCount()));
  return hits_[static_cast<std::size_t>(i)];
}

TField* TClientDSExpression::GetField(const TExprParam& param, bool& isNull) {
  // Finds the field and, when DetailRecNo is set, first moves the dataset to that record. A
  // positive number counts from the first record, a negative one from the last, and 0 stays on the
  // current one: 3 is First then Next twice, -2 is Last then Prior once. The position is not
  // restored afterwards.
  TFieldHit* hit = &HitOf(param);
  if (!hit->Node) hit->Node = NodeOfParam(param);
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
    // Being at the end is normal after a move to the last record, so only end and beginning
    // together mean that there are no records.
    missing = ds->Eof() && ds->Bof();
    for (int i = 1; i < -recNo && !missing; ++i) {
      ds->Prior();
      missing = ds->Bof();
    }
  }
  // A record number needs no lookup by name: the first field is returned and reported as not null,
  // even if the wanted record is missing.
  if (param.IsRecNo) {
    isNull = false;
    return ds->Fields()[0];
  }
  // The field found before serves while it is still the field of that name among its
  // dataset's fields (they may have been made again). The moves above may have run other
  // code: the entry is taken again.
  hit = &HitOf(param);
  TField* f = hit->Field;
  // The order of the tests matters: f is looked up among the dataset's current fields before its
  // name is read, so a pointer to a field that has since been destroyed is not followed.
  if (!f || hit->DataSet != ds || ds->Fields().IndexOf(f) < 0 || !SameText(f->FieldName(), param.Name)) {
    f = ds->FieldByName(param.Name);
    hit->DataSet = ds;
    hit->Field = f;
  }
  // A record beyond either end reads as null, whatever the field holds at the place where the move
  // stopped.
  isNull = missing || f->IsNull();
  return f;
}

TKXDataSetInfo* TClientDSExpression::GetDataSetInfo(const TExprParam& param) {
  // Without a node the common dictionary serves instead. The pointer returned refers to the
  // dictionary's own entry, so the caller must not free it.
  TKXDataSetInfoList& dict = node_ ? node_->Dictionary() : DataSetInfoList();
  return &dict.InfoOfField(param.Name);
}

TDataSet* TClientDSExpression::GetDataSet(const TExprParam& param) { return NodeOfParam(param)->GetDataSet(); }

std::string TClientDSExpression::GetParentAlias(const std::string& alias) {
  // A root node or an unknown alias has no parent here, and the base class answers.
  TClientDS* n = NodeOfAlias(alias);
  if (n && n->Parent()) return n->Parent()->AliasName();
  return TDataExpression::GetParentAlias(alias);
}

std::string TClientDSExpression::GetAlias() const { return node_ ? node_->AliasName() : std::string("---"); }

// ---- aggregates: checking and compiling

void TClientDSExpression::CheckFunction(int token) {
  // Type check of one function token. Base functions are passed on; an aggregate gets its result
  // type and its level set here, and CompileFunction relies on the argument type having been
  // checked.
  const int number = static_cast<int>(ExprCodeOperand(GetToken(token).Code));
  const int agg = number - FirstAggregate();
  if (agg < 0 || agg >= agNumber) {
    TDataExpression::CheckFunction(token);
    return;
  }
  const std::string name = FunctionName(token);
  if (ArgCount(token) != 1) throw EClientDBError(name + "函数需要一个参数");
  const TExprToken& arg = GetToken(Arg(token, 0));
  // The argument must belong to a node with a parent: the loop runs over that node's records, and
  // the result is a value of the parent's record. An argument without a level gives no node to
  // loop over and is refused.
  TClientDS* level = arg.Level.empty() ? nullptr : NodeOfAlias(arg.Level);
  if (!level || !level->Parent()) throw EClientDBError(name + "函数引用从库的参数");
  const TExprValueType t = arg.ValueType;
  // 合计 and 平均 keep the type of their argument, so an average of integers is an integer too: 1 and
  // 2 give 1.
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
  // The result lives one level up. For a node D under M, an aggregate over D's fields has level M,
  // so it can itself be the argument of an aggregate over M when M has a parent.
  self.Level = level->Parent()->AliasName();
}

void TClientDSExpression::CompileFunction(int token) {
  // Scanned loops are kept by the address of their start word, and those addresses are changing
  // while code is emitted.
  loopCode_.clear();
  const int number = static_cast<int>(ExprCodeOperand(GetToken(token).Code));
  const int agg = number - FirstAggregate();
  if (number < FirstAggregate()) {
    TDataExpression::CompileFunction(token);
    return;
  }
  if (agg < 0 || agg >= agNumber) throw EClientDBError("Error Fun Index" + std::to_string(number));
  const int arg = Arg(token, 0);
  const TExprValueType t = GetToken(arg).ValueType;
  // The loop is laid out as start word, end address, argument code, step word, an exit jump for
  // 所有, and the end word. For 合计 of one field compiled at address 10: start at 10, end address at
  // 11 holding 15, field at 12, step at 13, end word at 14 with operand 12.
  std::uint32_t startClass = 0, stepWord = 0, endClass = kLoopEnd;
  switch (agg) {
    // 所有 and 合计 use a class 2 routine of the base class as their step; the other aggregates have
    // step classes of their own, run by ExecuteCode.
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
  // The address past the loop is not known yet, so a zero word holds its place and is overwritten
  // once the end word has been emitted.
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
  // The exit jump of 所有 goes past the end word, so EndLoop does not run for that pass and the
  // loop's entry stays in loops_ until StartLoop, an outer EndLoop or ResetParams removes it.
  if (exitJump >= 0) CodeWord(exitJump) = ExprCode(7, past);
}

// ---- aggregates: running

void TClientDSExpression::ResetParams() {
  // A run that ended in an exception can leave loops open, so each run starts from an empty list
  // with no row loop. Fields are looked up afresh as well; loopCode_ stays, because it depends on
  // the code and not on the run.
  loops_.clear();
  rowLoop_.Active = false;
  hits_.assign(static_cast<std::size_t>(ParamCount()), TFieldHit());
  TDataExpression::ResetParams();
}

void TClientDSExpression::StartLoop(std::uint32_t word) {
  // The word after the start word holds the address past the loop. It must be at least 2, as the
  // end word is read from the address before it.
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
    // With records 所有 starts as true and is disproved by the steps; with none it is false.
    // FunctionToSQL keeps the same rule by asking for a count above 0.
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
  // No records: the starting value is already the result, and the jump skips the end word. An
  // average must not push its count here, because nothing would pop it.
  if (!any) {
    Push(acc);
    Jump(static_cast<int>(past));
    return;
  }
  // An average keeps its record count on the stack below its sum.
  if (cls >= kAvgStart && cls <= kAvgStart + 3) Push(TExprValueNode::FromInteger(0));
  Push(acc);
  // An entry with the same start is left over from a pass that jumped out before its end word. It
  // is removed so that there is at most one entry for a start, which EndLoop searches by.
  for (auto it = loops_.begin(); it != loops_.end(); ++it)
    if (it->Start == start) {
      if (it->Rows) rowLoop_.Active = false;
      loops_.erase(it);
      break;
    }
  // 所有 leaves its loop by a jump at the record that stops it, where the node must stand:
  // it walks the dataset.
  const bool rows = cls != kAllStart && StartRowLoop(start, static_cast<int>(past), n, ds);
  // From here the loop is complete and can run word by word; what follows is a quicker way for one
  // simple shape, and each return below simply leaves the loop to the ordinary run.
  loops_.push_back({start, ds, rows});
  // A loop whose argument is one field of its node: the step runs here for every row, and the
  // loop goes on at its end word after the last row.
  if (!rows || past - start != 5 || ExprCodeClass(CodeWord(start + 2)) != 4) return;
  // Five words mean start, end address, one argument word, step and end word, so the parameter is
  // at start + 2 and the step at start + 3.
  TExprParam& param = GetParam(static_cast<int>(ExprCodeOperand(CodeWord(start + 2))));
  const TRowField* f = BoundRowField(param);
  const std::uint32_t step = CodeWord(start + 3);
  const std::uint32_t stepClass = ExprCodeClass(step);
  if (!f || param.FetchOnce) return;
  TExprRoutine add = nullptr;
  if (stepClass == 2) {
    const int routine = static_cast<int>(ExprCodeOperand(step));
    // Just the two adding steps that CompileFunction emits for 合计, integer and float, are called
    // directly.
    if (routine != 0 && routine != 5) return;
    add = ExprEvalTable(routine);
    if (!add) return;
  } else if (stepClass != kCountStep && stepClass != kConcatStep && stepClass != kConcatLinesStep &&
             (stepClass < kAvgStep || stepClass > kAvgStep + 3)) {
    return;
  }
  static const TExprValueNode none;
  const bool concat = f->Read == TRowRead::Text && (stepClass == kConcatStep || stepClass == kConcatLinesStep);
  // At begins at 0 and StartRowLoop has refused an empty list, so the first pass has a row. The
  // loop stops on the last row without stepping past it: with 3 rows At ends at 2, and EndLoop
  // raises it to 3 and finishes.
  for (;; ++rowLoop_.At) {
    if (concat) {
      // The text goes onto the accumulator as the step would append it.
      const dsengine::Row& row = rowLoop_.Table->RowAt(rowLoop_.Rows[rowLoop_.At]);
      // Appending to the accumulator in place avoids building a value node and moving the text
      // through the stack for each row.
      std::string& text = Top().Str;
      if (row.data[static_cast<std::size_t>(f->FieldNo)] != 0)
        text += gbk::Decode(RowText(*rowLoop_.Table, row, f->FieldNo, f->Width));
      // The line break is added for a null text too, as in the ordinary step: "A", null, "B" gives
      // "A", an empty line and "B", each ended by a break.
      if (stepClass == kConcatLinesStep) text += "\r\n";
    } else {
      ReadRowValue(*f, param);
      if (add) {
        add(Top(), param.Value, none);
      } else {
        // Counts, averages and other steps use the same code as the ordinary run, with the value
        // pushed as the argument would have left it.
        Push(param.Value);
        ExecuteCode(step);
      }
    }
    if (rowLoop_.At + 1 >= rowLoop_.Rows.size()) break;
  }
  // The end word still has to run: it closes the loop entry, places the dataset and, for an
  // average, divides.
  Jump(static_cast<int>(past) - 1);
}

void TClientDSExpression::EndLoop(std::uint32_t word) {
  // The jump target is the word after the end address, two words past the start word, so the start
  // that identifies the loop is back - 2.
  const int back = static_cast<int>(ExprCodeOperand(word));
  const int start = back - 2;
  std::size_t i = loops_.size();
  while (i > 0 && loops_[i - 1].Start != start) --i;
  if (i == 0) throw EExprErr("Wrong Code: loop end without start");
  // Loops inside this one that were left early are done.
  for (std::size_t k = i; k < loops_.size(); ++k)
    if (loops_[k].Rows) rowLoop_.Active = false;
  // Entries of inner loops that were left by a jump are cut off, which makes this loop the last
  // one.
  loops_.resize(i);
  const TLoop loop = loops_.back();
  if (loop.Rows) {
    // The argument code is run again for the next row; the dataset itself does not move until
    // EndRowLoop.
    if (++rowLoop_.At < rowLoop_.Rows.size()) {
      Jump(back);
      return;
    }
    EndRowLoop();
  } else {
    loop.DataSet->Next();
    if (!loop.DataSet->Eof()) {
      Jump(back);
      return;
    }
  }
  loops_.pop_back();
  const std::uint32_t cls = ExprCodeClass(word);
  if (cls >= kAvgEnd && cls <= kAvgEnd + 3) {
    // The sum lies on top and the record count below it. Both are popped and replaced by one
    // value, so every aggregate leaves exactly one result on the stack.
    TExprValueNode acc = Pop();
    const std::int32_t count = Pop().Int;
    switch (cls - kAvgEnd) {
      // Integer division cuts toward zero: a sum of -7 over 2 records gives -3.
      case 0: acc.Int = count ? acc.Int / count : 0; break;
      // An average of dates stays a whole day: day numbers 100 and 101 average to 100.5, which
      // becomes 100.
      case 2: acc.Float = count ? std::trunc(acc.Float / count) : 0; break;
      default: acc.Float = count ? acc.Float / count : 0; break;
    }
    Push(acc);
  }
}

// ---- aggregates: reading rows directly

// What the argument's code reads. Its words run from past the loop start's end-address
// word to the loop end word; a function word of 空字段 is followed by its parameter's number.
const TClientDSExpression::TLoopCode& TClientDSExpression::LoopCode(int start, int past) {
  // The scan is done once for each loop and reused, which matters for a loop inside a master's
  // records that starts again for each of them.
  for (const TLoopCode& c : loopCode_)
    if (c.Start == start) return c;
  TLoopCode c{start, true, {}};
  // The scan covers the argument and the step, and stops at the first word that rules out reading
  // rows directly. Params is then incomplete, so it may be used only when Plain is true.
  for (int pc = start + 2; pc < past - 1 && c.Plain; ++pc) {
    const std::uint32_t w = CodeWord(pc);
    switch (ExprCodeClass(w)) {
      case 2:  // routines work on the stack
      case 5: case 6: case 7: case 8: case 9: case 10:  // jumps and pops inside the argument
      case kCountStep: case kAvgStep: case kAvgStep + 1: case kAvgStep + 2: case kAvgStep + 3:
      case kConcatStep: case kConcatLinesStep:
        break;
      case 4: {
        // Field parameters are listed for StartRowLoop to check. Reference chains and field lists
        // rule the loop out; the remaining kinds pass without being listed.
        const TExprParam& p = GetParam(static_cast<int>(ExprCodeOperand(w)));
        if (p.Kind == pkField) c.Params.push_back(static_cast<int>(ExprCodeOperand(w)));
        else if (p.Kind == pkReferChain || p.Kind == pkFieldList) c.Plain = false;
        break;
      }
      case 3:
        // The word after this one is a parameter number and not code, so it is taken here and
        // skipped; decoded as a code word it could be mistaken for any class.
        if (ExprCodeOperand(w) == 2 && pc + 1 < past - 1) {
          c.Params.push_back(static_cast<int>(CodeWord(++pc)));
          break;
        }
        c.Plain = false;
        break;
      default: c.Plain = false;  // nested aggregates and anything else
    }
  }
  loopCode_.push_back(std::move(c));
  return loopCode_.back();
}

namespace {

// The node is node or below it.
bool InSubtree(const TClientDS* n, const TClientDS* node) {
  for (; n; n = n->Parent())
    if (n == node) return true;
  return false;
}

// The dataset is ds or follows it through master sources.
bool FollowsDataSet(TDataSet* d, const TDataSet* ds) {
  // The limit of 64 steps ends the walk if master links form a circle.
  for (int guard = 0; d && guard < 64; ++guard) {
    if (d == ds) return true;
    TDataSource* src = d->GetDataSource();
    d = src ? src->DataSet() : nullptr;
  }
  // When the limit is reached with a dataset still in hand the answer is yes, the cautious side:
  // StartRowLoop then refuses and the dataset is walked.
  return d != nullptr;
}

}  // namespace

bool TClientDSExpression::StartRowLoop(int start, int past, TClientDS* node, TDataSet* ds) {
  // Decides whether the loop may read stored rows instead of moving the dataset. On false nothing
  // is active and the loop walks record by record with Next. There is a single rowLoop_, which is
  // one reason why an argument holding another aggregate is refused by LoopCode.
  rowLoop_.Active = false;
  if (!ReadRows) return false;
  // The walk starts at the first record the dataset shows: the node was moved there.
  auto* cds = dynamic_cast<TKXCustomClientDataSet*>(ds);
  if (!cds || !node->Active() || !cds->Table() || cds->State() != dsBrowse || !cds->Bof() || cds->OnFilterRecord())
    return false;
  // Calculated and lookup fields get their values as the dataset moves from record to record,
  // which a row loop does not do.
  for (int i = 0; i < cds->Fields().Count(); ++i)
    if (cds->Fields()[i]->FieldKind() != TFieldKind::fkData) return false;
  const TLoopCode& code = LoopCode(start, past);
  if (!code.Plain) return false;
  // Starts with every parameter unbound, so those not read from this node's rows go on through
  // their datasets.
  rowFields_.assign(static_cast<std::size_t>(ParamCount()), TRowField());
  for (int pi : code.Params) {
    const TExprParam& p = GetParam(pi);
    TClientDS* pn = NodeOfAlias(p.Alias);
    // A parameter with a record number of its own moves a dataset while it is being read, so it
    // can't be combined with rows read from a fixed list.
    if (!pn || p.DetailRecNo != 0) return false;
    if (pn == node) {
      const TRowField f = RowFieldOf(p, *cds);
      if (f.Read == TRowRead::None) return false;
      rowFields_[static_cast<std::size_t>(pi)] = f;
    } else if (InSubtree(pn, node) || FollowsDataSet(pn->GetDataSet(), ds)) {
      // Data below this node, or following its dataset through a master link, changes as the
      // dataset moves. As the dataset stands still during a row loop, such values would all come
      // from one record. A field of the parent node passes, since it is the same for the whole
      // loop.
      return false;
    }
  }
  cds->VisibleRows(rowLoop_.Rows);
  if (rowLoop_.Rows.empty()) return false;
  rowLoop_.DataSet = cds;
  rowLoop_.Table = cds->Table();
  rowLoop_.At = 0;
  // Set last, after all checks and bindings: from this moment FetchField and FieldIsNull take
  // bound parameters from the current row.
  rowLoop_.Active = true;
  return true;
}

// How the parameter's field reads from a row, when exactly as the field itself reads its
// value for the parameter's type; None otherwise.
TClientDSExpression::TRowField TClientDSExpression::RowFieldOf(const TExprParam& param,
                                                             TKXCustomClientDataSet& ds) const {
  TRowField r;
  // Display text and record numbers are not stored in the row, so the result stays None and the
  // loop walks the dataset.
  if (param.Display || param.IsRecNo) return r;
  TField* f = ds.Fields().FindField(param.Name);
  // The field's number counts from 1, while the table's columns and TRowField::FieldNo count from
  // 0.
  if (!f || f->FieldNo() < 1 || f->FieldNo() > ds.Table()->FieldCount()) return r;
  const dsengine::FieldDesc& d = ds.Table()->Fields()[static_cast<std::size_t>(f->FieldNo() - 1)];
  if (d.type != f->DataType()) return r;
  r.FieldNo = f->FieldNo() - 1;
  // The class is compared exactly. A class derived from one of these may convert its value
  // differently, so it matches no branch and stays None.
  const std::type_info& t = typeid(*f);
  const TExprValueType v = param.ValueType;
  const bool number = v == evtInteger || v == evtFloat;
  // Read changes only when the stored type and the wanted value type fit together; each other
  // combination keeps None.
  auto take = [&](TRowRead read, bool ok) {
    if (ok) r.Read = read;
  };
  if (t == typeid(TIntegerField) || t == typeid(TSmallintField) || t == typeid(TWordField) ||
      t == typeid(TAutoIncField) || t == typeid(TLargeintField)) {
    switch (d.type) {
      case ftSmallint: take(TRowRead::Small, number); break;
      case ftWord: take(TRowRead::Word, number); break;
      case ftLargeint: take(TRowRead::Large, number); break;
      case ftInteger: case ftAutoInc: take(TRowRead::Int, number); break;
      default: break;
    }
  } else if (t == typeid(TFloatField) || t == typeid(TCurrencyField)) {
    take(TRowRead::Float, number && (d.type == ftFloat || d.type == ftCurrency));
  } else if (t == typeid(TBCDField) || t == typeid(TBoolBCDField)) {
    const bool bcd = d.type == ftBCD || d.type == ftFMTBcd;
    if (v == evtLogical) take(TRowRead::BoolBcd, bcd && t == typeid(TBoolBCDField));
    else take(TRowRead::Bcd, bcd && number);
  } else if (t == typeid(TBooleanField)) {
    take(TRowRead::Boolean, d.type == ftBoolean && (v == evtLogical || v == evtInteger));
  } else if (t == typeid(TDateTimeField) || t == typeid(TDateField) || t == typeid(TTimeField)) {
    const bool dated = v == evtDate || v == evtDateTime || v == evtFloat;
    switch (d.type) {
      case ftDate: take(TRowRead::Date, dated); break;
      case ftTime: take(TRowRead::Time, dated); break;
      case ftDateTime: case ftTimeStamp: take(TRowRead::Stamp, dated); break;
      default: break;
    }
  } else if (t == typeid(TStringField)) {
    take(TRowRead::Text, v == evtString && d.varying && dsengine::IsStringType(d.type) && f->Size() == d.size);
    r.Width = d.length;
  }
  return r;
}

const TClientDSExpression::TRowField* TClientDSExpression::BoundRowField(const TExprParam& param) const {
  // Null means that the parameter is to be read through its dataset: no row loop is running, or
  // the parameter was not bound to it.
  if (!rowLoop_.Active) return nullptr;
  const int i = ParamNumber(param);
  if (i < 0 || static_cast<std::size_t>(i) >= rowFields_.size()) return nullptr;
  const TRowField& f = rowFields_[static_cast<std::size_t>(i)];
  return f.Read == TRowRead::None ? nullptr : &f;
}

namespace {

// Values in a row are copied out byte by byte, since a slot need not be aligned for T and a direct
// cast would then be undefined behaviour.
template <class T>
T RowGet(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

// The value as FetchField takes it from the field: the field's own conversions.
void TClientDSExpression::ReadRowValue(const TRowField& f, TExprParam& param) const {
  const dsengine::Row& row = rowLoop_.Table->RowAt(rowLoop_.Rows[rowLoop_.At]);
  const std::uint8_t* data = row.data.data();
  const TExprValueType type = param.ValueType;
  // A row begins with one flag byte for each field, and zero means null. The value itself lies at
  // the field's slot offset.
  if (data[f.FieldNo] == 0) {
    param.Value = TExprValueNode::Empty(type);
    return;
  }
  const std::uint8_t* p = data + rowLoop_.Table->Fields()[static_cast<std::size_t>(f.FieldNo)].slot;
  auto number = [&](std::int64_t i, double d, bool integral) {
    // A fraction wanted as an integer is rounded with halves away from zero: 2.5 gives 3 and -2.5
    // gives -3. A stored integer is cut to 32 bits without a range check.
    if (type == evtInteger)
      param.Value = TExprValueNode::FromInteger(static_cast<std::int32_t>(integral ? i : std::llround(d)));
    else
      param.Value = TExprValueNode::FromFloat(integral ? static_cast<double>(i) : d);
  };
  switch (f.Read) {
    case TRowRead::Small: number(RowGet<std::int16_t>(p), 0, true); break;
    case TRowRead::Word: number(RowGet<std::uint16_t>(p), 0, true); break;
    case TRowRead::Int: number(RowGet<std::int32_t>(p), 0, true); break;
    case TRowRead::Large: number(RowGet<std::int64_t>(p), 0, true); break;
    case TRowRead::Float: number(0, RowGet<double>(p), false); break;
    case TRowRead::Bcd: number(0, BcdToDouble(RowGet<TBcd>(p)), false); break;
    case TRowRead::BoolBcd: param.Value = TExprValueNode::FromLogical(BcdToDouble(RowGet<TBcd>(p)) != 0); break;
    case TRowRead::Boolean: {
      // The stored boolean is 16 bits wide, and any value other than zero counts as true.
      const bool b = RowGet<std::int16_t>(p) != 0;
      param.Value = type == evtLogical ? TExprValueNode::FromLogical(b) : TExprValueNode::FromInteger(b ? 1 : 0);
      break;
    }
    case TRowRead::Date:
    case TRowRead::Time:
    case TRowRead::Stamp: {
      TTimeStamp ts;
      if (f.Read == TRowRead::Date) {
        ts.Date = RowGet<std::int32_t>(p);
        ts.Time = 0;
      } else if (f.Read == TRowRead::Time) {
        ts.Time = RowGet<std::int32_t>(p);
        // A time alone needs the date part that stands for day zero, so that the conversion leaves
        // just the fraction of a day: 06:00 becomes 0.25.
        ts.Date = DateDelta;
      } else {
        ts = MSecsToTimeStamp(RowGet<double>(p));
      }
      const TDateTime t = TimeStampToDateTime(ts);
      // A date drops its time of day. A float wanted from a date field keeps the day number with
      // its fraction, marked as a float.
      param.Value = type == evtDate ? TExprValueNode::FromFloat(std::trunc(t), evtDate)
                                    : TExprValueNode::FromFloat(t, type == evtFloat ? evtFloat : evtDateTime);
      break;
    }
    case TRowRead::Text: param.Value = TExprValueNode::FromString(gbk::Decode(RowText(*rowLoop_.Table, row, f.FieldNo, f.Width))); break;
    case TRowRead::None: break;
  }
}

// The node stands where the walk would leave it: on its last record, at its end.
void TClientDSExpression::EndRowLoop() {
  // The flag is cleared before the move, so anything that Last sets off reads fields from the
  // dataset again and not from the finished row list.
  rowLoop_.Active = false;
  rowLoop_.DataSet->Last();
}

void TClientDSExpression::FetchField(TExprParam& param) {
  // The argument code is the same in both kinds of loop; this is the place where a bound parameter
  // is read from the row instead of the dataset.
  if (const TRowField* f = BoundRowField(param)) {
    ReadRowValue(*f, param);
    return;
  }
  TDataExpression::FetchField(param);
}

bool TClientDSExpression::FieldIsNull(TExprParam& param) {
  // Tests the same flag byte as ReadRowValue, so 空字段 and the fetched value agree about null.
  if (const TRowField* f = BoundRowField(param))
    return rowLoop_.Table->RowAt(rowLoop_.Rows[rowLoop_.At]).data[static_cast<std::size_t>(f->FieldNo)] == 0;
  return TDataExpression::FieldIsNull(param);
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
      // The logical value must be popped first, which brings the counter to the top of the stack.
      const bool v = Pop().Logical;
      if (v) ++Top().Int;
      return;
    }
    case kAvgStep:
    case kAvgStep + 1:
    case kAvgStep + 2:
    case kAvgStep + 3: {
      // The stack holds count, sum and value, with the value on top. Value and sum are both taken
      // off to reach the count, then the new sum is put back.
      const TExprValueNode v = Pop();
      TExprValueNode acc = Pop();
      ++Top().Int;
      // The integer sum is added as unsigned numbers, so an overflow wraps round instead of being
      // undefined: 2147483647 plus 1 gives -2147483648.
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
  // On false the text is empty, also when an exception was thrown on the way, so callers need to
  // look only at the result.
  text.clear();
  try {
    // This check must run before WriteSQL: for aggregates it creates the child registers that
    // FunctionToSQL later looks up.
    if (!CanTranslateToSQL(reg)) return false;
    std::string c;
    WriteSQL(reg, c);
    // Without aggregates over detail data there are no children, and the condition can stand by
    // itself.
    if (!reg || reg->GetChildCount() == 0) {
      text = c;
      return true;
    }
    const std::string alias = reg->GetAlias();
    std::vector<std::string> keys;
    // The key fields tie each row of the inner query to the same row of the outer one.
    if (node_) keys = SplitText(node_->Dictionary().InfoByName(node_->DataSetName()).GetFieldInfos().KeyFields(), ';');
    std::string select;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i) select += ",";
      select += alias + "." + keys[i];
    }
    // With alias T1, outer table T0 and key ID the text becomes EXISTS( SELECT T1.ID FROM ...
    // WHERE condition AND (T1.ID = T0.ID)). When the register already has a condition, the new one
    // is joined to it by AND.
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
  // The two concatenations have no SQL form here, so an expression that uses them can't be
  // translated.
  if (agg > agAverage || !reg) return false;
  const int arg = Arg(token, 0);
  TClientDS* n = NodeOfAlias(GetToken(arg).Level);
  if (!n) return false;
  TExprToSQLReg* child = nullptr;
  // Aggregates over the same dataset share one child register, so its source is described once
  // however many of them there are.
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
  // Relies on the child made by CanFunctionToSQL; without it the text stays empty.
  const int i = reg->IndexOfChild(n->DataSetName());
  if (i < 0) return;
  TExprToSQLReg* child = reg->GetChild(i);
  std::string a;
  if (GetToken(arg).ValueType == evtLogical)
    WriteCondSQL(arg, child, a);
  else
    WriteNodeSQL(arg, child, a);
  const int kind = Context().DatabaseKind();
  // An expression already in the child's select list is used again under its alias, so the same
  // aggregate written twice is selected once.
  auto aliasOf = [&](const std::string& expression) {
    const int at = child->IndexOfSelectExpr(expression);
    return at >= 0 ? child->GetSelectAlias(at) : child->AddSelectExpr(expression);
  };
  // A null sum, count or average becomes 0, the value that the loop code gives when there are no
  // records.
  auto wrap = [&](const std::string& alias) {
    return kind == 7 ? "(NVL(" + alias + ", 0))" : "(ISNULL(" + alias + ", 0))";
  };
  // COUNT passes over nulls, so only the rows where the condition holds are counted.
  const std::string count = kind == 4 ? "COUNT(IF " + a + " THEN 1 ELSE NULL ENDIF)"
                                      : "COUNT(CASE WHEN " + a + " THEN 1 ELSE NULL END)";
  switch (agg) {
    case agCount: text = wrap(aliasOf(count)); break;
    case agSum: text = wrap(aliasOf("SUM( " + a + " )")); break;
    case agAverage: text = wrap(aliasOf("AVG( " + a + " )")); break;
    default: {
      // True when the matching rows are as many as all rows and there is at least one: 3 of 3 is
      // true, 2 of 3 and 0 of 0 are false.
      const std::string x = aliasOf(count), y = aliasOf("Count(*)");
      text = "((" + x + " = " + y + ") and (" + y + " > 0))";
    }
  }
}

// ============================================================================ mapping

void TClientDSExpression::MapExprText(TReportDataMap* map, std::string& text) {
  // The tokens must exist before they can be written back, so parsing is checked first. A display
  // format follows the text after three exclamation marks.
  CheckParsed();
  text = MapNodeText(map, RootToken());
  if (!DisplayFormat().empty()) text += "!!!" + DisplayFormat();
}

namespace {

std::vector<std::string> ChainParts(const std::string& chain) { return TDataExpression::SplitChain(chain); }

// A mapped text writes every binary operator but the reference operator.
const char* MappedOperatorText(std::uint32_t op) {
  // Null tells the caller that the operator can't be written, and MapNodeText then throws.
  return op == opRefer ? nullptr : exprutil::OperatorText(op);
}

std::string MappedConstant(const TExprParam& p) {
  const TExprValueNode& v = p.Value;
  switch (p.ValueType) {
    case evtString: return QuoteExprStr(v.Str);
    case evtInteger: return std::to_string(v.Int);
    case evtFloat: return FloatToExprStr(v.Float);
    // Dates are written as # followed by the picture; in the date-time picture nn stands for
    // minutes, as mm is the month.
    case evtDate: return "#" + exprutil::FormatDatePicture("yyyy-mm-dd", v.Float);
    case evtDateTime: return "#" + exprutil::FormatDatePicture("yyyy-mm-dd hh:nn:ss", v.Float);
    case evtLogical: return v.Logical ? ".T." : ".F.";
    default: throw Exception("常量不能转换");
  }
}

std::string TargetAlias(const TReportDataMap& m, const TExprParam& p) {
  // A target that isn't set gives an empty alias in the brackets. A record number is kept after a
  // dot, so number 2 in node D gives [D.2].
  const std::string alias = m.TargetNode ? m.TargetNode->AliasName() : std::string();
  if (p.DetailRecNo != 0) return "[" + alias + "." + std::to_string(p.DetailRecNo) + "]";
  return "[" + alias + "]";
}

}  // namespace

std::string TClientDSExpression::MapNodeText(TReportDataMap* map, int token) {
  // Rebuilds the expression's text from its tokens, with nodes and fields replaced by their
  // counterparts in the map. Anything that has no counterpart throws, so a half-mapped text is
  // never returned.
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
      // Ops runs from the outermost operator inward. A right chain opens a parenthesis before each
      // left operand and closes them all at the end: (a op (b op c)). A left chain opens them all
      // first and goes through Ops backwards: ((a op b) op c).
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
    // The one operator with a single operand must be handled before the check for two arguments
    // below.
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
  // An empty alias stands for the own node, whose real alias is needed to find its map entry.
  // p.Alias itself stays empty and still decides whether a prefix is written.
  const std::string alias = p.Alias.empty() ? GetAlias() : p.Alias;
  switch (p.Kind) {
    case pkConstant: return MappedConstant(p);
    case pkField: {
      TReportDataMap* m = FindMapNode(map, alias);
      if (!m) throw Exception("没有设置对应数据库, 字段不能转换");
      const int i = IndexOfMapField(*m, p.Name);
      if (i < 0) throw Exception("字段没有对应, 字段不能转换");
      const std::string& target = m->Fields[static_cast<std::size_t>(i)].second;
      // A field of the own node is written after a space, one of another node after its bracketed
      // target alias. A bar after the name keeps the request for display text.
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
      // The first part may name several fields joined by semicolons; each must be mapped, and
      // their order is kept.
      for (const std::string& f : SplitText(parts[0], ';')) {
        const int i = IndexOfMapField(*m, f);
        if (i < 0) throw Exception("字段没有没有映射");
        if (!first.empty()) first += ";";
        first += m->Fields[static_cast<std::size_t>(i)].second;
      }
      s += "{" + first + "}";
      // Later parts go through the continuing map nodes while their tables match.
      TReportDataMap* next = m->ChainMap;
      // With three parts a, b and c the result is {a}~{b}~c: the middle parts stand in braces and
      // the last one doesn't.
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
          // Once a part's table doesn't match, the link to further map nodes is lost, so this part
          // and all later ones are copied unchanged.
          next = nullptr;
        }
        s += k + 1 == parts.size() ? "~" + part : "~{" + part + "}";
      }
      return s + " ";
    }
    default: throw Exception("操作数不能转换");
  }
}
