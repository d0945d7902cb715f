/*
 * Connects expressions to datasets and to the data dictionary. Parameters first get a value type,
 * from the dictionary or from the open field, and are later fetched into typed nodes. Reference
 * chains and table lookups read other tables through a shared cache with use counts, and an
 * expression holds those tables until it releases them. The four dictionary functions pass through
 * check, compile and run steps that must agree on the order of their operands. The dataset-bound
 * class supplies the fields and adds a shorter path for reading plain ones.
 */
#include "data/exprbind.h"

#include <cmath>
#include <cstring>
#include <typeinfo>

#include "base/format.h"
#include "base/textcodec.h"
#include "data/codebase.h"
#include "data/dictionary.h"
#include "data/supplier.h"
#include "db/dataset.h"
#include "db/field.h"

namespace {

// Turns a dataset value into a node of the type settled when the expression was checked. Empty and
// Null both become an empty node that still carries the type. For evtDate the time is cut off:
// 45000.75 becomes 45000.
TExprValueNode NodeOf(const Variant& v, TExprValueType type) {
  if (v.IsEmptyOrNull()) return TExprValueNode::Empty(type);
  switch (type) {
    case evtString: return TExprValueNode::FromString(v.AsString());
    case evtInteger: return TExprValueNode::FromInteger(static_cast<std::int32_t>(v.AsInt64()));
    case evtFloat: return TExprValueNode::FromFloat(v.AsFloat());
    case evtDate: return TExprValueNode::FromFloat(std::trunc(v.AsDateTime()), evtDate);
    case evtDateTime: return TExprValueNode::FromFloat(v.AsDateTime(), evtDateTime);
    case evtLogical: return TExprValueNode::FromLogical(v.AsBoolean());
    default: throw EExprErr("无效表达式类型 " + std::to_string(static_cast<int>(type)));
  }
}

// The way back from NodeOf, used to make lookup keys. Both date types store their value in Float,
// hence the shared case; an unlisted type gives an unassigned Variant.
Variant VariantOf(const TExprValueNode& n) {
  switch (n.ValueType) {
    case evtString: return Variant(n.Str);
    case evtInteger: return Variant(n.Int);
    case evtFloat: return Variant(n.Float);
    case evtDate:
    case evtDateTime: return Variant::FromDateTime(n.Float);
    case evtLogical: return Variant(n.Logical);
    default: return Variant();
  }
}

[[noreturn]] void NoCodeClass(const std::string& title) { throw EExprErr("代码字典 " + title + " 不存在"); }

// A missing code base and an unknown title end in the same error, so callers can use the reference
// without a test.
TCodeClass& CodeClassByTitle(const std::string& title) {
  TCodeBase* base = GetCodeBase();
  TCodeClass* cc = base ? base->FindCodeClass(title) : nullptr;
  if (!cc) NoCodeClass(title);
  return *cc;
}

// referType is filled by GetFieldCodeClass, and callers use it to tell partial codes apart. The
// search in the failure branch only serves the message: it looks for the reference whose field
// list equals the name without its "___" suffix, and the title stays empty if there is none.
TCodeClass& CodeClassOfField(const std::string& fieldName, std::uint8_t& referType) {
  TCodeClass* cc = GetFieldCodeClass(fieldName, referType);
  if (!cc) {
    // The field names a dictionary that the code base does not have.
    const TKXDataSetInfo& info = DataSetInfoList().InfoOfField(fieldName);
    std::string title;
    for (const auto& r : const_cast<TKXDataSetInfo&>(info).GetReferInfos().CodeRefers)
      if (r.FieldNames == StripFieldSuffix(fieldName)) title = r.ReferTable;
    NoCodeClass(title);
  }
  return *cc;
}

// The type comes from the code table's own column, so the check step and the run step arrive at
// the same type for one column.
TExprValueType ColumnType(TCodeClass& cc, const std::string& column) {
  return FieldTypeToExprType(cc.GetCodeDataSet()->FieldByName(column)->DataType());
}

}  // namespace

bool VarEquals(const Variant& a, const Variant& b) {
  // Unassigned and Null count as different here at the top level, while inside arrays the element
  // loop treats the two alike.
  if (a.IsEmpty() != b.IsEmpty()) return false;
  if (a.IsArray() && b.IsArray()) {
    const auto& x = a.Elements();
    const auto& y = b.Elements();
    if (x.empty()) return true;
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (x[i].IsEmptyOrNull() != y[i].IsEmptyOrNull()) return false;
      if (!x[i].IsEmptyOrNull() && !VariantsEqual(x[i], y[i])) return false;
    }
    return true;
  }
  // Reached when at least one side is no array. Null equals only Null, so a Null key never matches
  // a real value.
  if (a.IsEmptyOrNull() || b.IsEmptyOrNull()) return a.IsEmptyOrNull() && b.IsEmptyOrNull();
  return VariantsEqual(a, b);
}

// ====================================================================== the cache

TReferCacheTable::~TReferCacheTable() { Clear(); }

void TReferCacheTable::Clear() {
  // The entries are moved out first, so the list is already empty while the datasets are
  // destroyed. A call that came back into the cache during that would find no entry instead of a
  // vector being torn down.
  std::vector<TEntry> gone;
  gone.swap(entries_);
}

// Returns an open dataset for the table, shared by table name and key, where key is a field list
// if byFields is set and an index name otherwise. Each successful call adds one use and must be
// paired with one Release. The cache keeps ownership, so callers must not delete the dataset. A
// shared dataset also shares its cursor, so a caller has to position it before reading.
TDataSet* TReferCacheTable::Acquire(TKXDataSetInfo& info, const std::string& key, bool byFields) {
  for (auto& e : entries_) {
    if (e.TableName == info.TableName() && e.Key == key) {
      ++e.UseCount;
      if (e.DataSet->Active()) e.DataSet->Refresh();
      return e.DataSet.get();
    }
  }
  TBaseSupplyer& supplier = info.Supplier();
  // The supplier belongs to the table's info and outlives this call, so its option is switched off
  // for the opening only and put back on success and on failure alike.
  const bool option = supplier.OpenOption();
  supplier.SetOpenOption(false);
  std::unique_ptr<TDataSet> ds;
  try {
    ds = byFields ? info.OpenDataSet(key) : info.OpenDataSetByIndex(key);
    ds->Open();
  } catch (...) {
    supplier.SetOpenOption(option);
    throw;
  }
  supplier.SetOpenOption(option);
  TEntry e;
  e.TableName = info.TableName();
  e.Key = key;
  e.UseCount = 1;
  e.DataSet = std::move(ds);
  // Added only after Open succeeded, so a failed opening leaves no entry behind. The returned
  // pointer stays valid when the vector grows, because the entry owns the dataset through a
  // unique_ptr.
  entries_.push_back(std::move(e));
  return entries_.back().DataSet.get();
}

// Gives back one use. With the last one the dataset is closed for good; a dataset the cache does
// not know is ignored.
void TReferCacheTable::Release(TDataSet* dataSet) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->DataSet.get() != dataSet) continue;
    if (--it->UseCount <= 0) {
      // Taken out before the erase, so the dataset is destroyed only once its entry has left the
      // list.
      std::unique_ptr<TDataSet> gone = std::move(it->DataSet);
      entries_.erase(it);
    }
    return;
  }
}

int TReferCacheTable::UseCount(const TDataSet* dataSet) const {
  for (const auto& e : entries_)
    if (e.DataSet.get() == dataSet) return e.UseCount;
  return 0;
}

// The cache belongs to the dictionary list, so tables of one list share it. An info outside any
// list has no cache and raises.
const std::shared_ptr<TReferCacheTable>& ReferCacheOf(const TKXDataSetInfo& info) {
  if (!info.List()) throw EKXError(info.TableName() + " 不属于任何数据字典");
  return info.List()->ReferCache();
}

// ====================================================================== bound expressions

TDataExpression::TDataExpression() = default;

TDataExpression::~TDataExpression() {
  ReleaseChain();
  ReleaseLookups();
}

// Splits a chain into its elements, one to a line, accepting both line endings. Blank lines
// vanish: "A\r\n\r\nB\n" gives "A" and "B".
std::vector<std::string> TDataExpression::SplitChain(const std::string& chain) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= chain.size()) {
    std::size_t end = chain.find('\n', pos);
    std::string line = chain.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.push_back(std::move(line));
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return out;
}

void TDataExpression::ResolveField(TExprParam& param) {
  // RECNO is a pseudo field, settled before any lookup by name. The IsRecNo mark set here is what
  // the fetch step tests later.
  if (SameText(param.Name, "RECNO")) {
    param.ValueType = evtInteger;
    param.IsRecNo = true;
    return;
  }
  // The dictionary is asked first when that is wanted or when no data is open. A table or field it
  // does not know is no error yet: control falls through to the real field below. A parameter that
  // shows display text is a string whatever the field's type.
  if (UseDictionary || !IsDataActive()) {
    if (TKXDataSetInfoList* list = GetDataSetInfoList()) {
      const int table = list->IndexOfTable(ExtractTableName(param.Name));
      if (table >= 0) {
        TKXFieldInfos& fields = list->GetInfo(table).GetFieldInfos();
        const int i = fields.IndexOfName(param.Name);
        if (i >= 0) {
          param.ValueType = param.Display ? evtString : FieldTypeToExprType(fields.FieldInfo(i).FieldType);
          return;
        }
      }
    }
  }
  bool isNull = false;
  TField* f = GetField(param, isNull);
  param.ValueType = param.Display ? evtString : FieldTypeToExprType(f->DataType());
}

void TDataExpression::FetchField(TExprParam& param) {
  // GetField is called before the RECNO test, so it must also accept such a parameter;
  // TDataSetExpr answers with a stand-by field that goes unused.
  bool isNull = false;
  TField* f = GetField(param, isNull);
  if (param.IsRecNo) {
    TDataSet* ds = GetDataSet(param);
    param.Value = TExprValueNode::FromInteger(ds ? ds->RecNo() : 0);
    return;
  }
  // Relies on the value types being numbered without a break from evtString to evtLogical. The
  // default of the switch below then takes evtLogical.
  if (param.ValueType < evtString || param.ValueType > evtLogical)
    throw EExprErr("无效表达式类型 " + std::to_string(static_cast<int>(param.ValueType)));
  if (isNull) {
    param.Value = TExprValueNode::Empty(param.ValueType);
    return;
  }
  switch (param.ValueType) {
    case evtString:
      param.Value.ValueType = evtString;
      param.Value.Str = param.Display ? f->DisplayText() : f->AsString();
      break;
    case evtInteger: param.Value = TExprValueNode::FromInteger(static_cast<std::int32_t>(f->AsLargeInt())); break;
    case evtFloat: param.Value = TExprValueNode::FromFloat(f->AsFloat()); break;
    case evtDate: param.Value = TExprValueNode::FromFloat(std::trunc(f->AsDateTime()), evtDate); break;
    case evtDateTime: param.Value = TExprValueNode::FromFloat(f->AsDateTime(), evtDateTime); break;
    default: param.Value = TExprValueNode::FromLogical(f->AsBoolean()); break;
  }
}

bool TDataExpression::FieldIsNull(TExprParam& param) {
  bool isNull = false;
  GetField(param, isNull);
  return isNull;
}

// ---- reference chains

void TDataExpression::CheckReferChain(TExprParam& param) {
  // Checks a chain before it is evaluated and settles its value type. The first element names
  // fields of the starting table; each later one names fields of the table that the element before
  // it refers to. For "T1__A" followed by "T2__B", T1 must have a reference over T1__A that leads
  // to T2, and T2__B must be in T2's dictionary.
  const std::vector<std::string> elements = SplitChain(param.Name);
  if (elements.size() < 2) throw EExprErr("表达式引用 " + param.Name + " 的目的字段错误");
  TKXDataSetInfo* current = GetDataSetInfo(param);
  // With open data that is to be used directly, the starting fields must also be found in the
  // dataset itself, not only in the dictionary.
  if (!UseDictionary && IsDataActive()) {
    TDataSet* ds = GetDataSet(param);
    for (const std::string& f : SplitText(elements[0], ';')) ds->FieldByName(f);
  }
  for (std::size_t i = 1; i < elements.size(); ++i) {
    for (const std::string& f : SplitText(elements[i - 1], ';')) current->GetFieldInfos().FieldInfoByName(f);
    const std::string target = ExtractTableName(elements[i]);
    const TKXReferInfo* ref = current->GetReferInfos().FindReferByFields(elements[i - 1]);
    if (!ref || !SameText(ref->ReferTable, target))
      throw EExprErr("表达式引用 " + elements[i - 1] + "~" + elements[i] + " 的目的字段错误");
    current = &DataSetInfoList().InfoByName(ref->ReferTable);
  }
  // The last element decides the type. If it lists several fields, that is the type of the last
  // one.
  const TKXFieldInfo* last = nullptr;
  for (const std::string& f : SplitText(elements.back(), ';')) last = &current->GetFieldInfos().FieldInfoByName(f);
  if (!last) throw EExprErr("表达式引用 " + param.Name + " 的目的字段错误");
  param.ValueType = FieldTypeToExprType(last->FieldType);
}

// Follows the chain from table to table: the value of one element is the key to locate in the next
// table, and the row found supplies the next value. The tables stay acquired between evaluations
// of the same parameter, so repeated evaluation refreshes them instead of opening them. A
// different parameter first gives the old tables back.
void TDataExpression::EvalReferChain(TExprParam& param) {
  if (chainParam_ != &param) {
    ReleaseChain();
    chain_ = SplitChain(param.Name);
  }
  try {
    TDataSet* ds = GetDataSet(param);
    Variant value = ds->FieldValues(chain_[0]);
    TKXDataSetInfo* current = GetDataSetInfo(param);
    for (std::size_t i = 1; i < chain_.size(); ++i) {
      TKXReferInfo ref;
      current->GetReferInfos().GetReferInfoByFields(chain_[i - 1], ref);
      current = &DataSetInfoList().InfoByName(ref.ReferTable);
      TDataSet* table;
      // chainTables_[i - 1] is the table reached by step i, so the first step uses index 0. The
      // list grows only at its end, which keeps this numbering.
      if (i - 1 < chainTables_.size()) {
        table = chainTables_[i - 1].DataSet;
        table->Refresh();
      } else {
        const std::shared_ptr<TReferCacheTable>& cache = ReferCacheOf(*current);
        table = cache->Acquire(*current, ref.ReferIndex, false);
        chainTables_.push_back({cache, table});
      }
      // The cursor may still be on the right row from the last evaluation; only if the key differs
      // is a search made. A missing row is no error: the result is empty, and the tables are given
      // back, so the next evaluation starts afresh.
      if (!VarEquals(table->FieldValues(ref.ReferFields), value) && !table->Locate(ref.ReferFields, value, 0)) {
        param.Value = TExprValueNode::Empty(param.ValueType);
        ReleaseChain();
        return;
      }
      value = table->FieldValues(chain_[i]);
    }
    param.Value = NodeOf(value, param.ValueType);
    // Set only after a complete run. After a failure or a missing row it stays null, which makes
    // the next call split the chain again.
    chainParam_ = &param;
  } catch (...) {
    ReleaseChain();
    throw;
  }
}

void TDataExpression::ReleaseChain() {
  // The cache is held weakly. If it is already gone, its datasets went with it, and the stored
  // pointer must not be used; lock() sees to that.
  for (const THeldTable& held : chainTables_)
    if (auto cache = held.Cache.lock()) cache->Release(held.DataSet);
  chainTables_.clear();
  chainParam_ = nullptr;
}

void TDataExpression::ReleaseLookups() {
  // The same rule as for chains: a use is given back only while the cache still exists.
  for (const auto& l : lookups_)
    if (auto cache = l.Cache.lock()) cache->Release(l.DataSet);
  lookups_.clear();
}

void TDataExpression::ReleaseChainCache() {
  ReleaseChain();
  ReleaseLookups();
}

// ---- the four dictionary functions

int TDataExpression::ConstantParam(int token, int arg) const {
  // A token's code packs a class and an operand; for tcParam the operand is the parameter's index.
  // Index 0 is valid, so "not a constant" is reported as -1 and callers test for a negative
  // result.
  const TExprToken& a = GetToken(Arg(token, arg));
  if (ExprCodeClass(a.Code) != tcParam) return -1;
  const int p = static_cast<int>(ExprCodeOperand(a.Code));
  return GetParam(p).Kind == pkConstant ? p : -1;
}

// The argument must be a field parameter itself, not an expression, because CallFieldFunction
// later needs the field's name to find its code class.
void TDataExpression::CheckCodeMeaning(int token) {
  if (ArgCount(token) != 1) FunctionError(token, "函数需要一个参数");
  const TExprToken& a = GetToken(Arg(token, 0));
  if (ExprCodeClass(a.Code) != tcParam || GetParam(static_cast<int>(ExprCodeOperand(a.Code))).Kind != pkField)
    FunctionError(token, "函数的参数必须为字段");
  TExprParam& p = GetParam(static_cast<int>(ExprCodeOperand(a.Code)));
  p.Raw = true;
  std::uint8_t referType = 0;
  GetFieldCodeClass(p.Name, referType);
  GetToken(token).ValueType = evtString;
  GetToken(token).Level = a.Level;
}

// Accepts two forms: a field with a column name, or a dictionary title, a column name and a code.
// Title and column must be constants, since the result type is that of the code table's column and
// has to be known before evaluation; the code in the third argument may be any string expression.
void TDataExpression::CheckCodeColumn(int token) {
  const int count = ArgCount(token);
  auto type = [&](int i) { return GetToken(Arg(token, i)).ValueType; };
  std::string column;
  TCodeClass* cc = nullptr;
  if (count == 2) {
    const TExprToken& a = GetToken(Arg(token, 0));
    if (ExprCodeClass(a.Code) != tcParam || GetParam(static_cast<int>(ExprCodeOperand(a.Code))).Kind != pkField)
      FunctionError(token, "函数的参数必须为字段");
    TExprParam& p = GetParam(static_cast<int>(ExprCodeOperand(a.Code)));
    p.Raw = true;
    std::uint8_t referType = 0;
    cc = &CodeClassOfField(p.Name, referType);
    if (type(1) != evtString) FunctionError(token, "函数的第二参数必须为字符型");
    const int c = ConstantParam(token, 1);
    if (c < 0) FunctionError(token, "函数的第二参数必须为字符常量");
    column = GetParam(c).Value.Str;
  } else if (count == 3) {
    if (type(0) != evtString) FunctionError(token, "函数的第一个参数必须为字符常量");
    const int d = ConstantParam(token, 0);
    if (d < 0) FunctionError(token, "函数的第一参数必须为字符常量");
    if (type(1) != evtString) FunctionError(token, "函数的第二参数必须为字符型");
    const int c = ConstantParam(token, 1);
    if (c < 0) FunctionError(token, "函数的第二参数必须为字符常量");
    if (type(2) != evtString) FunctionError(token, "函数的第三参数必须为字符型");
    cc = &CodeClassByTitle(GetParam(d).Value.Str);
    column = GetParam(c).Value.Str;
  } else {
    FunctionError(token, "函数的参数为两个或者三个");
  }
  GetToken(token).ValueType = ColumnType(*cc, column);
  MergeLevels(token);
}

// Unlike the column function, neither argument has to be a constant: the result is a string
// whichever dictionary is named, so the title can wait until evaluation.
void TDataExpression::CheckCodeDict(int token) {
  if (ArgCount(token) != 2) FunctionError(token, "函数需要两个参数");
  if (GetToken(Arg(token, 0)).ValueType != evtString) FunctionError(token, "函数的参数必须为字符型");
  if (GetToken(Arg(token, 1)).ValueType != evtString) FunctionError(token, "函数的第二参数必须为字符型");
  GetToken(token).ValueType = evtString;
  MergeLevels(token);
}

// Arguments are the list of key fields, the target field, then the key values. The first two must
// be constants so that table, fields and result type can be settled here. With "T__A;T__B", "T__C"
// and two keys there are four arguments, and 4 - 2 matches the two fields.
void TDataExpression::CheckLookup(int token) {
  const int count = ArgCount(token);
  if (count < 2) FunctionError(token, "函数的至少三个参数");
  if (GetToken(Arg(token, 0)).ValueType != evtString) FunctionError(token, "函数的第一个参数必须是字符串常量");
  const int f = ConstantParam(token, 0);
  if (f < 0) FunctionError(token, "函数的第一参数必须为字符常量");
  if (GetToken(Arg(token, 1)).ValueType != evtString) FunctionError(token, "函数的第二个参数必须是字符串常量");
  const int t = ConstantParam(token, 1);
  if (t < 0) FunctionError(token, "函数的第二参数必须为字符常量");
  const std::vector<std::string> fields = SplitText(GetParam(f).Value.Str, ';');
  const std::string target = GetParam(t).Value.Str;
  if (fields.empty()) FunctionError(token, "函数的查找字段必须设置");
  TKXDataSetInfoList& list = DataSetInfoList();
  const int table = list.IndexOfTable(ExtractTableName(target));
  if (table < 0) FunctionError(token, "函数的目标值字段 " + target + " 不存在");
  // The table is taken from the target field's name, and the key fields are sought in that same
  // table, so a lookup cannot mix tables.
  TKXFieldInfos& infos = list.GetInfo(table).GetFieldInfos();
  const int targetField = infos.IndexOfName(target);
  if (targetField < 0) FunctionError(token, "函数的查找字段 " + target + " 不存在");
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const int k = infos.IndexOfName(fields[i]);
    if (k < 0) FunctionError(token, "函数的查找字段 " + fields[i] + " 不存在");
    const int fieldType = infos.FieldInfo(k).FieldType;
    // The range also takes in kDictDocumentType (28), so document fields are refused as keys too.
    if (fieldType >= 15 && fieldType <= 31)
      FunctionError(token, "函数的查找字段 " + fields[i] + " 类型是Blob类型，不能查表");
    // Argument i + 2 is the key for field i. The bound matters because the number of keys is
    // compared only after this loop.
    const int arg = static_cast<int>(i) + 2;
    if (arg < count && GetToken(Arg(token, arg)).ValueType != FieldTypeToExprType(fieldType))
      FunctionError(token, "函数的查找字段 " + fields[i] + " 类型不符");
  }
  // One key per lookup field: the evaluation takes exactly that many.
  if (static_cast<std::size_t>(count - 2) != fields.size())
    FunctionError(token, "函数的查找字段个数与查找值个数不一致");
  GetToken(token).ValueType = FieldTypeToExprType(infos.FieldInfo(targetField).FieldType);
  MergeLevels(token);
}

// Takes the four dictionary functions itself and leaves the others to the base class.
// CompileFunction must cover the same four.
void TDataExpression::CheckFunction(int token) {
  switch (static_cast<int>(ExprCodeOperand(GetToken(token).Code))) {
    case efCodeMeaning: CheckCodeMeaning(token); return;
    case efCodeColumn: CheckCodeColumn(token); return;
    case efCodeDict: CheckCodeDict(token); return;
    case efLookup: CheckLookup(token); return;
    default: TCustomExpression::CheckFunction(token);
  }
}

// Writes the code that the run methods below consume. Field functions are followed by parameter
// numbers placed directly in the code, which CallFieldFunction reads with NextWord; the other
// forms push their arguments first. A change to an order here needs the same change on the reading
// side.
void TDataExpression::CompileFunction(int token) {
  const int count = ArgCount(token);
  auto paramOf = [&](int i) { return ExprCodeOperand(GetToken(Arg(token, i)).Code); };
  switch (static_cast<int>(ExprCodeOperand(GetToken(token).Code))) {
    case efCodeMeaning:
      Emit(ExprCode(3, 0));
      Emit(paramOf(0));
      return;
    case efCodeColumn:
      if (count == 2) {
        Emit(ExprCode(3, 1));
        Emit(paramOf(0));
        Emit(paramOf(1));
      } else {
        for (int i = 0; i < count; ++i) Compile(Arg(token, i));
        Emit(ExprCode(2, 164));
      }
      return;
    case efCodeDict:
      Compile(Arg(token, 0));
      Compile(Arg(token, 1));
      Emit(ExprCode(2, 160));
      return;
    case efLookup:
      // The keys go first, then the field list, then the target, so that the target lies on top.
      // RunTableLookup can then learn the number of keys from the field list before it pops them.
      for (int i = 2; i < count; ++i) Compile(Arg(token, i));
      Compile(Arg(token, 0));
      Compile(Arg(token, 1));
      Emit(ExprCode(2, 168));
      return;
    default: TCustomExpression::CompileFunction(token);
  }
}

// Runs the functions whose argument is a field. Number 0 gives a code's meaning, with an empty
// text for a null field; number 1 gives a column of the code's row, with an empty node of the
// column's type for a null field.
void TDataExpression::CallFieldFunction(int number) {
  if (number == 0) {
    TExprParam& p = GetParam(static_cast<int>(NextWord()));
    bool isNull = false;
    TField* f = GetField(p, isNull);
    if (isNull) {
      Push(TExprValueNode::FromString(""));
      return;
    }
    std::uint8_t referType = 0;
    Push(TExprValueNode::FromString(CodeClassOfField(p.Name, referType).Meaning(f->AsString(), true)));
    return;
  }
  if (number == 1) {
    TExprParam& p = GetParam(static_cast<int>(NextWord()));
    // Both parameter numbers are read before the null test returns. A number left unread would be
    // taken for the next instruction.
    const std::string column = GetParam(static_cast<int>(NextWord())).Value.Str;
    std::uint8_t referType = 0;
    TCodeClass& cc = CodeClassOfField(p.Name, referType);
    const TExprValueType type = ColumnType(cc, column);
    bool isNull = false;
    TField* f = GetField(p, isNull);
    if (isNull) {
      Push(TExprValueNode::Empty(type));
      return;
    }
    Variant v;
    // The flag is false only for reference type 3, the partial code.
    cc.GetCodeFieldValue(column, f->AsString(), referType != 3, v);
    Push(NodeOf(v, type));
    return;
  }
  TCustomExpression::CallFieldFunction(number);
}

// Pops in the reverse of the order in which CompileFunction pushed. The dictionary title, pushed
// first, stays on the stack and is overwritten with the result, so one value remains in place of
// the arguments.
void TDataExpression::RunCodeRoutine(int routine) {
  if (routine == 160) {
    const std::string code = Pop().Str;
    TExprValueNode& dict = Top();
    // The title is read from dict while the new value is being computed; only then does the
    // assignment replace it.
    dict = TExprValueNode::FromString(CodeClassByTitle(dict.Str).Meaning(code, true));
    return;
  }
  const std::string code = Pop().Str;
  const std::string column = Pop().Str;
  TExprValueNode& dict = Top();
  TCodeClass& cc = CodeClassByTitle(dict.Str);
  Variant v;
  cc.GetCodeFieldValue(column, code, true, v);
  dict = NodeOf(v, ColumnType(cc, column));
}

void TDataExpression::RunTableLookup() {
  const std::string target = Pop().Str;
  const std::string fieldList = Pop().Str;
  const std::vector<std::string> fields = SplitText(fieldList, ';');
  std::vector<Variant> keys(fields.size());
  // The last key was pushed last, so the array is filled from its end: for two fields the first
  // pop is keys[1], the second keys[0].
  for (std::size_t i = fields.size(); i-- > 0;) keys[i] = VariantOf(Pop());
  TKXDataSetInfo& info = DataSetInfoList().InfoOfField(target);
  std::string joined;
  // Joined again from trimmed pieces, so "T__A; T__B" and "T__A;T__B" lead to the same held table
  // and the same cache key.
  for (const auto& f : fields) joined += (joined.empty() ? "" : ";") + f;
  TDataSet* ds = nullptr;
  // Each combination of table and key fields is acquired once per expression and kept in lookups_;
  // later evaluations only refresh it. ReleaseLookups gives these uses back.
  for (const auto& l : lookups_)
    if (l.Table == info.TableName() && l.Fields == joined) ds = l.DataSet;
  if (ds) {
    ds->Refresh();
  } else {
    const std::shared_ptr<TReferCacheTable>& cache = ReferCacheOf(info);
    ds = cache->Acquire(info, joined, true);
    lookups_.push_back({info.TableName(), joined, cache, ds});
  }
  const TExprValueType type = FieldTypeToExprType(info.GetFieldInfos().FieldInfoByName(target).FieldType);
  // A single key is passed as a plain value, several as an array in the order of the field list. A
  // key that is not found gives an empty node of the target's type, not an error.
  const Variant key = keys.size() == 1 ? keys[0] : Variant::FromArray(keys);
  if (!ds->Locate(joined, key, 0)) {
    Push(TExprValueNode::Empty(type));
    return;
  }
  Push(NodeOf(ds->FieldByName(target)->Value(), type));
}

// ====================================================================== TDataSetExpr

void TDataSetExpr::ResolveField(TExprParam& param) {
  if (!param.Alias.empty() && param.DetailRecNo != 0) (void)GetParentAlias(param.Alias);
  TDataExpression::ResolveField(param);
}

bool TDataSetExpr::IsDataActive() { return DataSet && DataSet->Active(); }

namespace {

// a == b, for the short names of fields compared on every read.
bool SameBytes(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// How a field of a plain class gives the value a parameter of its type takes: the bytes of
// the record as the field's own reads convert them. Other classes (and other parameter
// types) read through the field.
enum class TPlainRead : std::uint8_t { None, Text, Small, Word, Int, Large, Float };

// The parameter's type must fit the class exactly: an integer field read for evtFloat gives None
// and goes through the field, which does the conversion. For integers DataType() selects the
// width, with 32 bits for those without a case.
TPlainRead PlainReadOf(const TField& f, TExprValueType type) {
  // The class's description compared by address (comparing names on every read would
  // cost more than the read); should a class have two, its fields read through the field:
  // slower, never wrong.
  const std::type_info* t = &typeid(f);
  if (t == &typeid(TStringField)) return type == evtString ? TPlainRead::Text : TPlainRead::None;
  if (t == &typeid(TIntegerField) || t == &typeid(TSmallintField) || t == &typeid(TWordField) ||
      t == &typeid(TAutoIncField) || t == &typeid(TLargeintField)) {
    if (type != evtInteger) return TPlainRead::None;
    switch (f.DataType()) {
      case ftSmallint: return TPlainRead::Small;
      case ftWord: return TPlainRead::Word;
      case ftLargeint: return TPlainRead::Large;
      default: return TPlainRead::Int;
    }
  }
  if (t == &typeid(TFloatField) || t == &typeid(TCurrencyField))
    return type == evtFloat ? TPlainRead::Float : TPlainRead::None;
  return TPlainRead::None;
}

// Copies the bytes because the buffer is a char array with no promised alignment for T; reading
// through a cast pointer would be undefined.
template <class T>
T BytesAs(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Reads the field's value into the parameter with one request to the dataset (a field's
// own read asks twice, for the null flag and for the bytes, into a buffer it allocates).
// false: the field is not of a plain class, or its value is larger than the buffer here.
bool ReadPlainField(const TField& f, TExprParam& param) {
  const TPlainRead read = PlainReadOf(f, param.ValueType);
  if (read == TPlainRead::None) return false;
  // As the field's own read: room past the value, zeroed, so a text without its end byte
  // still ends in the buffer (a number, of at most 8 bytes, needs only its own).
  constexpr int kShort = 64;
  char buf[256];
  const int size = f.DataSize();
  // Leaves room for the 8 zero bytes: a size of 248 still fits the 256, 249 does not. Both
  // refusals come before the parameter is touched, so the caller can fall back to the ordinary
  // read.
  if (size < 0 || size + 8 > static_cast<int>(sizeof buf)) return false;
  if (read != TPlainRead::Text) {
    std::memset(buf, 0, 8);
  } else if (size + 8 <= kShort) {
    std::memset(buf, 0, kShort);
  } else {
    std::memset(buf, 0, static_cast<std::size_t>(size) + 8);
  }
  TExprValueNode& v = param.Value;
  // A false result is taken as null, which saves a separate question; the empty node keeps the
  // parameter's type.
  if (!f.GetData(buf)) {
    v = TExprValueNode::Empty(param.ValueType);
    return true;
  }
  switch (read) {
    case TPlainRead::Text: {
      // The text ends at its first zero byte, at most one byte past its size.
      const auto limit = static_cast<std::size_t>(f.Size()) + 1;
      std::size_t length = 0;
      // Gathers the bits of all bytes in the same pass that finds the length. It stays below 0x80
      // only if no byte has its top bit set: 0x41 and 0x42 give 0x43, while a single 0xB0 brings
      // it to 0x80 or more, and the text is decoded from GBK.
      unsigned char high = 0;
      for (; length < limit && buf[length] != 0; ++length) high |= static_cast<unsigned char>(buf[length]);
      const std::string_view bytes(buf, length);
      v.ValueType = evtString;
      if (high < 0x80) v.Str.assign(bytes);  // plain ASCII is its own UTF-8
      else v.Str = gbk::Decode(bytes);
      return true;
    }
    case TPlainRead::Float: v.SetFloat(BytesAs<double>(buf)); return true;
    case TPlainRead::Small: v.SetInteger(BytesAs<std::int16_t>(buf)); return true;
    case TPlainRead::Word: v.SetInteger(BytesAs<std::uint16_t>(buf)); return true;
    case TPlainRead::Large: v.SetInteger(static_cast<std::int32_t>(BytesAs<std::int64_t>(buf))); return true;
    default: v.SetInteger(BytesAs<std::int32_t>(buf)); return true;
  }
}

}  // namespace

TField* TDataSetExpr::GetField(const TExprParam& param, bool& isNull) {
  if (!DataSet) throw EExprErr("字段 " + param.Name + " 不存在");
  // FetchField of the base class asks for a field before it looks at IsRecNo, so the first field
  // is handed out as a filler and reported as not null.
  if (param.IsRecNo) {
    isNull = false;
    return DataSet->Fields()[0];
  }
  TField* f = FieldOf(param);
  isNull = f->IsNull();
  return f;
}

TField* TDataSetExpr::FieldOf(const TExprParam& param) const {
  // The place found last time, while the field there still has the name: fields are
  // read for every evaluation, and a search by name costs more than the read.
  const TFields& fields = DataSet->Fields();
  const int at = param.FieldIndex;
  TField* f = at >= 0 && at < fields.Count() ? fields[at] : nullptr;
  if (!f || (!SameBytes(f->FieldName(), param.Name) && !SameText(f->FieldName(), param.Name))) {
    f = DataSet->FieldByName(param.Name);
    // Remembers the new place even though the parameter is const here; the index is only a hint,
    // checked against the name on every use.
    param.FieldIndex = fields.IndexOf(f);
  }
  return f;
}

TKXDataSetInfo* TDataSetExpr::GetDataSetInfo(const TExprParam& param) {
  return &DataSetInfoList().InfoOfField(param.Name);
}

TDataSet* TDataSetExpr::GetDataSet(const TExprParam&) { return DataSet; }

// Tries the cheapest way first. A record number may be wanted as it will be after posting; a plain
// field is read directly; display texts, ordinary record numbers and other field classes go
// through the base class. A missing dataset also ends there, where GetField raises.
void TDataSetExpr::FetchField(TExprParam& param) {
  if (DataSet && param.IsRecNo && NumberAsPosted) {
    param.Value = TExprValueNode::FromInteger(DataSet->RecNoOnPost());
    return;
  }
  // RECNO has to be excluded before FieldOf, which would search for a field of that name. Display
  // text is excluded because the direct read yields the stored value.
  if (DataSet && !param.IsRecNo && !param.Display && ReadPlainField(*FieldOf(param), param)) return;
  TDataExpression::FetchField(param);
}
