/*
 * Calculates counts, sums, averages and percentages in one pass over the node's records and shows
 * them on designed pages. TFreeTotalCalculation moves to the first record, lets the form prepare,
 * then calls CalcStep for one record after another. In a step the dispatchers mark which result
 * rows the record belongs to, and the statistic contents add it to those rows. Conditions are
 * split into factors that the form owns and the contents refer to by index, so PrepareCalc must
 * run again whenever the factors have been cleared. Output repeats the designed pages once for
 * each result row.
 */
#include "reportkinds/freetotal.h"

#include <algorithm>

#include "base/exception.h"
#include "base/format.h"
#include "base/scopeguard.h"
#include "base/stream.h"
#include "data/dbtree.h"
#include "data/exprbind.h"
#include "data/supplier.h"
#include "data/supplierrequests.h"
#include "db/dataset.h"
#include "db/field.h"
#include "report/contents.h"
#include "report/excel.h"
#include "report/richtext.h"

namespace reportkinds {

namespace {

// Result types are bit masks: a condition must give a logical value, an amount an integer or a
// float.
constexpr TExprValueTypes kCondition = ExprTypeBit(evtLogical);
constexpr TExprValueTypes kValue = ExprTypeBit(evtInteger) | ExprTypeBit(evtFloat);

TClientDS* NodeOf(TEasyReport* report) { return report ? report->DataSource().GetClientDS() : nullptr; }

TDataSet* DataOf(TClientDS* node) { return node ? node->GetDataSet() : nullptr; }

std::unique_ptr<TClientDSExpression> CompileTyped(TClientDS* node, const std::string& text, TExprValueTypes types) {
  if (!node) throw EReportError("报表没有绑定数据库");
  auto e = std::make_unique<TClientDSExpression>(node);
  // Set before SetText, which takes the text in; afterwards it would come too late to restrict the
  // result type.
  e->ResultTypes = types;
  e->SetText(text);
  return e;
}

}  // namespace

// ---------------------------------------------------------------- dispatchers

void TBaseRecordDispatchor::SetTitle(const std::string& text) {
  if (text == title_) return;
  Updating(*this, [&] { title_ = text; });
}

void TBaseRecordDispatchor::SaveToStream(TStream& s) { WriteStreamString(s, title_); }

void TBaseRecordDispatchor::LoadFromStream(TStream& s) {
  // Loading is no edit by the user, so the title is stored directly under the lock and not through
  // SetTitle.
  TNotifyLock lock(*this);
  title_ = ReadStreamString(s);
}

TBaseRecordDispatches::~TBaseRecordDispatches() {
  // Notices go off first, so that emptying the list does not call back into an owner that is
  // itself being destroyed.
  DisableNotify();
  Clear();
}

TClientDS* TBaseRecordDispatches::Node() const { return NodeOf(Report); }

void TBaseRecordDispatches::CheckIndex(int i, bool allowEnd) const {
  if (i < 0) throw Exception("下标不能小于0");
  // The end position is valid just for inserting: with 3 items, GetItem takes 0 to 2 and Insert
  // also takes 3.
  if (i > Count() || (i == Count() && !allowEnd)) throw Exception(Format("下标%d超界", {i}));
}

TBaseRecordDispatchor& TBaseRecordDispatches::GetItem(int i) const {
  CheckIndex(i, false);
  return *items_[static_cast<std::size_t>(i)];
}

// Takes ownership but connects no notices; an item made by NewItem already has them.
void TBaseRecordDispatches::Insert(int i, std::unique_ptr<TBaseRecordDispatchor> item) {
  CheckIndex(i, true);
  Updating(*this, [&] { items_.insert(items_.begin() + i, std::move(item)); });
}

void TBaseRecordDispatches::Clear() {
  TNotifyLock lock(*this);
  while (!items_.empty()) items_.erase(items_.begin());
}

// Connects the item's notices to the list, which passes them on to the form. An edited condition
// thus reaches DispatchesChanged and makes the results outdated.
std::unique_ptr<TBaseRecordDispatchor> TBaseRecordDispatches::NewItem() {
  std::unique_ptr<TBaseRecordDispatchor> item = CreateDispatchor();
  item->OnChange = [this](TNotifyClass*) { Changed(); };
  item->OnChanging = [this](TNotifyClass*) { Changing(); };
  return item;
}

int TBaseRecordDispatches::IndexOfTitle(const std::string& text) const {
  for (int i = 0; i < Count(); ++i)
    if (items_[static_cast<std::size_t>(i)]->Title() == text) return i;
  return -1;
}

void TBaseRecordDispatches::SaveToStream(TStream& s) {
  s.WriteI32(Count());
  for (auto& item : items_) item->SaveToStream(s);
}

void TBaseRecordDispatches::LoadFromStream(TStream& s) {
  TNotifyLock lock(*this);
  Clear();
  // The count is checked against the bytes left before any item is made: 100 items need at least
  // 800 bytes, so 700 remaining raises. A negative count gives an empty list.
  const std::int32_t n = s.ReadI32();
  // each dispatcher takes at least its two string lengths
  if (n > 0 && std::int64_t(n) * 8 > s.Remaining())
    RaiseReportFormatError("记录分派器个数 " + std::to_string(n) + " 与数据长度不符");
  for (std::int32_t i = 0; i < n; ++i) {
    std::unique_ptr<TBaseRecordDispatchor> item = NewItem();
    item->LoadFromStream(s);
    items_.push_back(std::move(item));
  }
}

void TBaseRecordDispatches::Dispatch() {
  for (auto& item : items_) item->Dispatch();
}

TExprDispatchor::~TExprDispatchor() = default;

// Reports failure by its result and keeps the message in compileError_ instead of raising. A
// failure is not final: the next call tries again, so a condition entered before the data was
// bound can still compile later.
bool TExprDispatchor::Compile() {
  if (expr_) return true;
  try {
    expr_ = CompileTyped(NodeOf(Owner->Report), condition_, kCondition);
    compileError_.clear();
    return true;
  } catch (const std::exception& e) {
    expr_.reset();
    compileError_ = e.what();
    return false;
  }
}

void TExprDispatchor::SetCondition(const std::string& text) {
  // An unchanged text is skipped only if it has been compiled or has failed before. A new
  // dispatcher with an empty condition therefore goes on to Compile, and a faulty text is stored
  // together with its error.
  if (text == condition_ && (expr_ || !compileError_.empty())) return;
  expr_.reset();
  Updating(*this, [&] { condition_ = text; });
  Compile();
}

void TExprDispatchor::SaveToStream(TStream& s) {
  TBaseRecordDispatchor::SaveToStream(s);
  WriteStreamString(s, condition_);
}

void TExprDispatchor::LoadFromStream(TStream& s) {
  TNotifyLock lock(*this);
  TBaseRecordDispatchor::LoadFromStream(s);
  const std::string text = ReadStreamString(s);
  condition_.clear();
  // A leftover error would make SetCondition take an empty stored text for one already tried, and
  // skip it.
  compileError_.clear();
  SetCondition(text);
}

void TExprDispatchor::Dispatch() {
  // Cleared first, so that an early return does not leave the mark of the previous record. A
  // condition that cannot be compiled or calculated counts as no match and does not stop the pass.
  Matched = false;
  if (!Compile()) return;
  try {
    TExprValueNode v;
    expr_->Calculate(v);
    Matched = v.Logical;
  } catch (const std::exception&) {
    Matched = false;
  }
}

bool TExprDispatchor::MapCondition(TReportDataMap* map) {
  std::string mapped;
  // On failure nothing is touched. On success the compiled form goes too, since it still refers to
  // the old names; the next Compile binds the new text.
  if (!MapExpression(NodeOf(Owner->Report), condition_, map, mapped)) return false;
  condition_ = mapped;
  expr_.reset();
  compileError_.clear();
  return true;
}

std::unique_ptr<TBaseRecordDispatchor> TExprDispatches::CreateDispatchor() {
  return std::make_unique<TExprDispatchor>(this);
}

bool TExprDispatches::RefreshReferences() {
  TReportDataMap* map = Report ? Report->Form().ReferenceMap : nullptr;
  for (int i = 0; i < Count(); ++i)
    if (!Item(i).MapCondition(map)) return true;
  return false;
}

// Raises for a faulty condition before a record is read. Dispatch would otherwise take it for "no
// match" and the row would quietly stay 0.
void TExprDispatches::Prepare() {
  for (int i = 0; i < Count(); ++i) {
    TExprDispatchor& d = Item(i);
    if (!d.Compile())
      throw EReportError("记录分派器“" + d.Title() + "”的条件有错误：" + d.CompileError());
  }
}

void TFieldDispatchor::Dispatch() {
  try {
    // Relies on the owning list having stored the current record's value just before, which
    // TFieldDispatches::Dispatch does.
    Matched = VarEquals(static_cast<TFieldDispatches*>(Owner)->CurrentValue(), Value);
  } catch (const std::exception&) {
    Matched = false;
  }
}

TFieldDispatches::~TFieldDispatches() {
  DisableNotify();
  title_.reset();
}

std::unique_ptr<TBaseRecordDispatchor> TFieldDispatches::CreateDispatchor() {
  return std::make_unique<TFieldDispatchor>(this);
}

void TFieldDispatches::SetFieldNames(const std::string& names) {
  if (names == fieldNames_) return;
  TDataSet* data = DataOf(Node());
  if (!data) throw EReportError("报表没有绑定数据库");
  // Checked before the update begins, so a bad name leaves the former names in place and sends no
  // notice.
  data->GetFieldList(names);  // a name that is no field raises
  Updating(*this, [&] { fieldNames_ = names; });
}

void TFieldDispatches::SetTitleExpr(const std::string& text) {
  if (text == titleExpr_) return;
  {
    // Runs when the compile raises: title_ would otherwise keep the old expression. titleExpr_
    // also keeps its old text, from which Prepare compiles again.
    TScopeFail drop([this] { title_.reset(); });
    title_ = CompileTyped(Node(), text, kExprAllResultTypes);
  }
  Updating(*this, [&] { titleExpr_ = text; });
}

bool TFieldDispatches::RefreshReferences() {
  try {
    TReportDataMap* map = Report ? Report->Form().ReferenceMap : nullptr;
    TDataSet* data = DataOf(Node());
    // True means that the names could not be carried over; the form then drops the whole list.
    // Without a map or a data set that is the answer too.
    if (!map || !data) return true;
    std::string mapped;
    for (TField* f : data->GetFieldList(fieldNames_)) {
      const int i = IndexOfMapField(*map, f->FieldName());
      if (i < 0) return true;
      if (!mapped.empty()) mapped += ';';
      mapped += GetMapField(*map, i).second;
    }
    // Stored after the last field was found, so a failure halfway leaves the former list. Fields A
    // and B mapped to X and Y give "X;Y", in the same order.
    fieldNames_ = mapped;
    return false;
  } catch (const std::exception&) {
    return true;
  }
}

void TFieldDispatches::SaveToStream(TStream& s) {
  WriteStreamString(s, fieldNames_);
  WriteStreamString(s, titleExpr_);
}

void TFieldDispatches::LoadFromStream(TStream& s) {
  TNotifyLock lock(*this);
  Clear();
  // Both strings are read before either is applied, since applying checks them against the data
  // and may raise.
  const std::string names = ReadStreamString(s);
  const std::string title = ReadStreamString(s);
  SetFieldNames(names);
  SetTitleExpr(title);
}

void TFieldDispatches::Prepare() {
  {
    TNotifyLock lock(*this);
    // The items stand for values found in the data, so each calculation starts without them and
    // collects them again. The form consequently starts with one result row.
    Clear();
  }
  if (!title_) {
    TScopeFail drop([this] { title_.reset(); });
    title_ = CompileTyped(Node(), titleExpr_, kExprAllResultTypes);
  }
}

void TFieldDispatches::Dispatch() {
  TDataSet* data = DataOf(Node());
  if (!data) throw EReportError("报表没有绑定数据库");
  // The value of the grouping fields for this record. For records A, B, A the first makes item 0,
  // the second item 1, and the third matches item 0 again, so row 0 collects two records and row 1
  // one.
  current_ = data->FieldValues(fieldNames_);
  bool any = false;
  for (auto& item : items_) {
    // The loop does not stop at a match: an item left out would keep its mark from the record
    // before, and CalcStep would add this record to its row as well.
    item->Dispatch();
    any = any || item->Matched;
  }
  if (any) return;
  // A notice from here would reach DispatchesChanged, which clears the factors that the contents
  // hold by index, in the middle of the pass.
  TNotifyLock lock(*this);
  std::unique_ptr<TBaseRecordDispatchor> item = NewItem();
  auto* d = static_cast<TFieldDispatchor*>(item.get());
  d->Value = current_;
  if (!title_) title_ = CompileTyped(Node(), titleExpr_, kExprAllResultTypes);
  {
    TNotifyLock itemLock(*d);
    d->SetTitle(title_->CalcText(Report && Report->OutputZeroValues));
  }
  // Marked at once, so the record that brought the item in counts in its own row. CalcStep has to
  // enlarge the contents' results before it adds anything.
  d->Matched = true;
  items_.push_back(std::move(item));
}

std::unique_ptr<TBaseRecordDispatchor> TTotalRecordDispatches::CreateDispatchor() {
  return std::make_unique<TTotalRecordDispatchor>(this);
}

// ---------------------------------------------------------------- result store

bool IsKnownDatabaseID(const std::string& id) {
  // Without a supplier or an id the answer is no, as it is when the list or its DBID field is
  // missing. The list is opened again on every call that gets this far.
  if (id.empty() || NoSupplyer()) return false;
  std::unique_ptr<TDataSet> rows = GetSupplyer().OpenSystemData(rqDatabases, "", "");
  if (!rows) return false;
  TField* f = rows->FindField("DBID");
  if (!f) return false;
  for (rows->First(); !rows->Eof(); rows->Next())
    if (f->AsString() == id) return true;
  return false;
}

// The check comes before the update, so a refused name changes nothing. An empty name removes the
// assignment and needs no database. The index is also the place in the stream: report id, order
// number, title, row number.
void TResultBookkeepingFields::SetField(int i, const std::string& name, bool text, const char* message) {
  std::string& stored = fields_[i];
  if (name == stored) return;
  if (!name.empty()) CheckField(name, text, message);
  Updating(*this, [&] { stored = name; });
}

void TResultBookkeepingFields::SetReportIDField(const std::string& name) {
  SetField(0, name, true, "上报标识储存字段类型必须为字符型");
}
void TResultBookkeepingFields::SetDispatchOrderField(const std::string& name) {
  SetField(1, name, false, "分派顺序号储存字段类型必须为整数型");
}
void TResultBookkeepingFields::SetDispatcherTitleField(const std::string& name) {
  SetField(2, name, true, "分派器标题储存字段类型必须为字符型");
}
void TResultBookkeepingFields::SetRowNoField(const std::string& name) {
  SetField(3, name, false, "记录行号储存字段类型必须为整数型");
}

void TResultBookkeepingFields::SetFieldNames(const std::string (&names)[4]) {
  SetReportIDField(names[0]);
  SetDispatchOrderField(names[1]);
  SetDispatcherTitleField(names[2]);
  SetRowNoField(names[3]);
}

void TResultBookkeepingFields::SaveFieldNames(TStream& s) const {
  for (const std::string& f : fields_) WriteStreamString(s, f);
}

// Sends no notice itself; SetDatabaseName calls it inside its own update.
void TResultBookkeepingFields::ForgetFieldNames() {
  for (std::string& f : fields_) f.clear();
}

TTotalResultInfo::TTotalResultInfo(TEasyReport* report) : Report(report) {}

TTotalResultInfo::~TTotalResultInfo() {
  DisableNotify();
  // dataSet_ belongs to the database in db_, so the pointer is dropped before its owner.
  dataSet_ = nullptr;
  db_.reset();
}

void TTotalResultInfo::CheckDataSet() const {
  if (!dataSet_) throw EReportError("请设置统计结果储存数据库");
}

// Opens the new database completely before touching the current one, so a failure on the way
// leaves the old store in use. An empty name closes the store.
void TTotalResultInfo::SetDatabaseName(const std::string& name) {
  if (name == databaseName_) return;
  std::unique_ptr<TRootDB> db;
  TDataSet* data = nullptr;
  if (!name.empty()) {
    // a stored definition names the database: open only one of the program's own
    if (!IsKnownDatabaseID(name)) throw EReportError("统计结果储存数据库“" + name + "”不是本程序的数据库");
    db = std::make_unique<TRootDB>();
    db->SetDBName(name);
    db->Open();
    data = db->Root() ? db->Root()->GetDataSet() : nullptr;
  }
  Updating(*this, [&] {
    // Cleared before db_ is replaced, because that frees the database this pointer leads into. The
    // field names go as well, since they were checked against the old data set.
    dataSet_ = nullptr;
    db_ = std::move(db);
    dataSet_ = data;
    databaseName_ = name;
    ForgetFieldNames();
  });
}

void TTotalResultInfo::CheckField(const std::string& name, bool text, const char* message) const {
  CheckDataSet();
  TField* f = dataSet_->FieldByName(name);
  // The type must match exactly: string for text fields, integer for the numbers. Other numeric
  // types are refused.
  if (f->DataType() != (text ? ftString : ftInteger)) throw EReportError(message);
}

void TTotalResultInfo::LoadFromStream(TStream& s) {
  const std::string database = ReadStreamString(s);
  std::string fields[4];
  for (std::string& x : fields) x = ReadStreamString(s);
  TNotifyLock lock(*this);
  // The database comes first: setting it forgets the field names, and the names that follow are
  // checked against its data set. A stored field name without a database raises.
  SetDatabaseName(database);
  SetFieldNames(fields);
}

void TTotalResultInfo::SaveToStream(TStream& s) const {
  WriteStreamString(s, databaseName_);
  SaveFieldNames(s);
}

// ---------------------------------------------------------------- contents

void TResultSlot::Resize(int n) const {
  // A slot works on Counts when that pointer is set and on Values otherwise. Growing keeps the
  // results collected so far and starts the new rows at 0.
  const auto size = static_cast<std::size_t>(n);
  if (Counts) Counts->resize(size, 0);
  else Values->resize(size, 0.0);
}

void TResultSlot::Zero() const {
  if (Counts) std::fill(Counts->begin(), Counts->end(), 0);
  else std::fill(Values->begin(), Values->end(), 0.0);
}

void TResultSlot::Set(int i, double v) const {
  const auto at = static_cast<std::size_t>(i);
  // Conversion to a count cuts off the fraction, so 2.9 is stored as 2. An index beyond the rows
  // raises through at().
  if (Counts) Counts->at(at) = static_cast<std::int32_t>(v);
  else Values->at(at) = v;
}

void TResultSlot::Add(int i, double v) const {
  const auto at = static_cast<std::size_t>(i);
  if (Counts) Counts->at(at) += static_cast<std::int32_t>(v);
  else Values->at(at) += v;
}

// A row without records gives 0 instead of a division by zero.
double AverageOf(double sum, std::int32_t count) { return count == 0 ? 0.0 : sum / count; }

double PercentOf(double numerator, double denominator) {
  // A zero denominator gives 0. For 3 out of 12 the result is 3 * 100 / 12 = 25.
  return denominator == 0 ? 0.0 : numerator * 100 / denominator;
}

TBaseFreeTotalContent::TBaseFreeTotalContent(TCell* cell) : TCaptionContent(cell) {}

TBaseFreeTotalContent::~TBaseFreeTotalContent() = default;

TFreeTotalReportForm* TBaseFreeTotalContent::GetForm() const {
  TEasyReport* r = Report();
  // Null when the content has no report or sits in a report of another kind, which callers have to
  // allow for.
  return r ? dynamic_cast<TFreeTotalReportForm*>(&r->Form()) : nullptr;
}

void TBaseFreeTotalContent::SetRowNo(std::int32_t v) {
  if (v == rowNo_) return;
  Updating(*this, [&] { rowNo_ = v; });
}

void TBaseFreeTotalContent::SetRowCount(std::int32_t n) {
  // There is at least one result row, the one used without dispatchers. The row count belongs to
  // the calculation and is not saved, so no change notice is sent.
  if (n <= 0) n = 1;
  if (n == rowCount_) return;
  rowCount_ = n;
  ResizeResults();
}

std::unique_ptr<TClientDSExpression> TBaseFreeTotalContent::Compile(const std::string& text,
                                                                    TExprValueTypes types) const {
  return CompileTyped(ReportNode(*this), text, types);
}

// Compiles first and stores the text afterwards. If the compile raises, the former text stays but
// e is emptied, and Prepare compiles again where the kind keeps its expression. With always set,
// even an unchanged text is checked.
void TBaseFreeTotalContent::SetExpr(std::string& stored, std::unique_ptr<TClientDSExpression>& e,
                                    const std::string& text, TExprValueTypes types, bool always) {
  if (text == stored && !always) return;
  {
    TScopeFail drop([&] { e.reset(); });
    e = Compile(text, types);
  }
  Updating(*this, [&] { stored = text; });
}

void TBaseFreeTotalContent::SetResultField(std::string& stored, const std::string& name) {
  if (name == stored) return;
  TFreeTotalReportForm* form = GetForm();
  // Without a result store the field name is simply dropped, not refused, so setting one there has
  // no effect.
  if (!form || !form->HasResultStore()) {
    stored.clear();
    return;
  }
  form->ResultInfo()->CheckDataSet();
  form->ResultInfo()->DataSet()->FieldByName(name);  // the field must exist
  Updating(*form, [&] { stored = name; });
}

// Splits a condition at its top "and" terms and registers each with the form, which gives equal
// terms the same index. "A and B" followed by "A and C" gives 0, 1 and 0, 2, so A is calculated
// once per record. The indexes hold until the form clears its factors.
std::vector<int> TBaseFreeTotalContent::RegisterFactors(const std::string& condition) {
  TFreeTotalReportForm* form = GetForm();
  if (!form) throw EReportError("统计内容不在自由统计表中");
  std::unique_ptr<TClientDSExpression> e = Compile(condition, kCondition);
  std::vector<std::string> terms;
  e->GetAndTerms(terms);
  std::vector<int> out;
  for (const std::string& t : terms) out.push_back(form->AddFactor(t));
  return out;
}

// Stops at the first factor that is false, so later ones may not be calculated for this record. An
// empty list holds.
bool TBaseFreeTotalContent::FactorsHold(const std::vector<int>& factors) const {
  TFreeTotalReportForm* form = GetForm();
  for (int i : factors)
    if (!form->FactorValue(i)) return false;
  return true;
}

TDataSet& TBaseFreeTotalContent::Store() const {
  TFreeTotalReportForm* form = GetForm();
  if (!form || !form->HasResultStore()) throw EReportError("请设置统计结果储存数据库");
  form->ResultInfo()->CheckDataSet();
  return *form->ResultInfo()->DataSet();
}

double TBaseFreeTotalContent::ValueOf(TClientDSExpression& e) {
  TExprValueNode v;
  e.Calculate(v);
  // An integer result is widened to double; a result of another type counts as 0.
  return v.ValueType == evtFloat ? v.Float : v.ValueType == evtInteger ? v.Int : 0.0;
}

void TBaseFreeTotalContent::ClearMissing(std::string& name) const {
  // A name is also cleared when there is no store at all. No notice is sent here, because
  // ResultInfoChanged sends one after going through the contents.
  if (name.empty()) return;
  TFreeTotalReportForm* form = GetForm();
  TDataSet* data = form && form->HasResultStore() ? form->ResultInfo()->DataSet() : nullptr;
  if (!data || !data->FindField(name)) name.clear();
}

void TBaseFreeTotalContent::ResizeResults() {
  for (const TResultSlot& r : ResultSlots()) r.Resize(RowCount());
}

void TBaseFreeTotalContent::ZeroResults() {
  for (const TResultSlot& r : ResultSlots()) r.Zero();
  ResizeResults();
}

void TBaseFreeTotalContent::CheckResultFields() {
  for (std::string* f : FieldNames()) ClearMissing(*f);
}

void TBaseFreeTotalContent::GetResultFields(TResultFieldList& list) const {
  // FieldNames hands out pointers for changing the names and is not const; the cast is for reading
  // alone.
  for (std::string* f : const_cast<TBaseFreeTotalContent*>(this)->FieldNames())
    if (!f->empty()) list.emplace_back(*f, RowNo());
}

void TBaseFreeTotalContent::ClearResultFields() {
  Updating(*this, [&] {
    for (std::string* f : FieldNames()) f->clear();
  });
}

// True when no field name is empty, which includes a content kind that has no result fields.
bool TBaseFreeTotalContent::HasResultFields() const {
  for (std::string* f : const_cast<TBaseFreeTotalContent*>(this)->FieldNames())
    if (f->empty()) return false;
  return true;
}

// Replaces the result row by the values in the store's current record. Moving to the right record
// is up to the caller, as it is for SaveResult and AddResult.
void TBaseFreeTotalContent::LoadResult(int row) {
  for (const TResultSlot& r : ResultSlots()) {
    TField* f = Store().FieldByName(*r.Field);
    r.Set(row, r.Counts ? f->AsInteger() : f->AsFloat());
  }
}

void TBaseFreeTotalContent::SaveResult(int row) {
  const auto i = static_cast<std::size_t>(row);
  for (const TResultSlot& r : ResultSlots()) {
    TField* f = Store().FieldByName(*r.Field);
    // Writes into the store's current record without moving or posting it.
    if (r.Counts) f->SetAsInteger(r.Counts->at(i));
    else f->SetAsFloat(r.Values->at(i));
  }
}

void TBaseFreeTotalContent::AddResult(int row) {
  for (const TResultSlot& r : ResultSlots()) {
    TField* f = Store().FieldByName(*r.Field);
    // Adds on top of what the row holds, so results from several stored records can be brought
    // together.
    r.Add(row, r.Counts ? f->AsInteger() : f->AsFloat());
  }
}

std::string TBaseFreeTotalContent::GetResultText(int row) const {
  const double v = GetResultValue(row);
  // The caption serves as the number format. Zero gives an empty text unless the report shows
  // zeros, and without a caption the plain number is used.
  if (v == 0 && !ShowsZeroValues(*this)) return {};
  if (!Caption().empty()) return FormatNumber(Caption(), v);
  return FloatToStr(v);
}

void TBaseFreeTotalContent::Assign(const TContent& source) {
  // A source of another family raises here, before anything is changed.
  const auto& src = dynamic_cast<const TBaseFreeTotalContent&>(source);
  Updating(*this, [&] {
    TCaptionContent::Assign(source);
    rowNo_ = src.rowNo_;
    auto* me = const_cast<TBaseFreeTotalContent*>(&src);
    std::vector<std::string*> texts = me->ExprTexts();
    // The setters compile and check against this content's own report, so a copy can raise where
    // the data differs. The calculated results are not copied.
    for (std::size_t i = 0; i < texts.size(); ++i) SetExprText(static_cast<int>(i), *texts[i]);
    std::vector<std::string*> fields = me->FieldNames();
    for (std::size_t i = 0; i < fields.size(); ++i) SetFieldName(static_cast<int>(i), *fields[i]);
  });
}

void TBaseFreeTotalContent::LoadFromStream(TStream& s) {
  TNotifyLock lock(*this);
  TCaptionContent::LoadFromStream(s);
  TFreeTotalReportForm* form = GetForm();
  const bool store = form && form->HasResultStore();
  std::vector<std::string> fields, texts;
  // The row number and field names are in the stream only if the form has a result store. The form
  // therefore has to switch its store on or off before it loads the pages, or the strings would be
  // read out of step.
  if (store) {
    rowNo_ = s.ReadI32();
    for (std::size_t i = 0; i < FieldNames().size(); ++i) fields.push_back(ReadStreamString(s));
  }
  for (std::size_t i = 0; i < ExprTexts().size(); ++i) texts.push_back(ReadStreamString(s));
  // Applied after the last string was read. The field names come before the expressions, in the
  // order in which SaveToStream writes them.
  for (std::size_t i = 0; i < fields.size(); ++i) SetFieldName(static_cast<int>(i), fields[i]);
  for (std::size_t i = 0; i < texts.size(); ++i) SetExprText(static_cast<int>(i), texts[i]);
}

void TBaseFreeTotalContent::SaveToStream(TStream& s) {
  TCaptionContent::SaveToStream(s);
  TFreeTotalReportForm* form = GetForm();
  if (form && form->HasResultStore()) {
    s.WriteI32(rowNo_);
    for (std::string* f : FieldNames()) WriteStreamString(s, *f);
  }
  for (std::string* t : ExprTexts()) WriteStreamString(s, *t);
}

bool TBaseFreeTotalContent::RefreshReference() {
  TReportDataMap* map = ReferenceMapOf(*this);
  std::vector<std::string*> texts = ExprTexts();
  // The rewritten texts are collected first and stored after the last one succeeded. If one cannot
  // be mapped, none is changed and the form removes the content from its cell.
  std::vector<std::string> mapped(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (!MapExpression(ReportNode(*this), *texts[i], map, mapped[i])) return true;
  for (std::size_t i = 0; i < texts.size(); ++i) *texts[i] = mapped[i];
  return false;
}

// count

void TFreeTotalCountContent::SetCountExpr(const std::string& text) {
  std::unique_ptr<TClientDSExpression> e;  // transient
  // The compiled form just checks the text and is dropped; counting goes through the factors
  // registered in Prepare.
  SetExpr(countExpr_, e, text, kCondition);
}

void TFreeTotalCountContent::Accumulate(int row) {
  if (FactorsHold(factors_)) Results[static_cast<std::size_t>(row)] += 1;
}

void TFreeTotalCountContent::Prepare() {
  factors_ = RegisterFactors(countExpr_);
  ZeroResults();
}

// sum

void TFreeTotalSumContent::SetSumExpr(const std::string& text) { SetExpr(sumExpr_, sum_, text, kValue); }

// Has no condition of its own: which records count is decided by the dispatchers alone.
void TFreeTotalSumContent::Accumulate(int row) { Results[static_cast<std::size_t>(row)] += ValueOf(*sum_); }

void TFreeTotalSumContent::Prepare() {
  // The setter normally leaves a compiled expression; this covers the case where its last compile
  // failed.
  if (!sum_) sum_ = Compile(sumExpr_, kValue);
  ZeroResults();
}

// average

void TFreeTotalAverageContent::SetAverageExpr(const std::string& text) {
  SetExpr(averageExpr_, value_, text, kValue);
}
void TFreeTotalAverageContent::SetFilterExpr(const std::string& text) {
  // The filter is compiled even if the text is unchanged, so a faulty one raises when it is set.
  // The calculation works with factors and does not need the result.
  SetExpr(filterExpr_, filter_, text, kCondition, true);
  filter_.reset();  // transient
}

double TFreeTotalAverageContent::GetResultValue(int row) const {
  const auto i = static_cast<std::size_t>(row);
  // Sum and count are kept apart and divided on reading. The values 4 and 8 give 12 / 2 = 6, and a
  // third value of 3 makes it 15 / 3 = 5.
  return AverageOf(Sums.at(i), Counts.at(i));
}

void TFreeTotalAverageContent::Accumulate(int row) {
  // A record outside the filter changes neither count nor sum; counting it would pull the average
  // down.
  if (!FactorsHold(factors_)) return;
  const auto i = static_cast<std::size_t>(row);
  Counts[i] += 1;
  Sums[i] += ValueOf(*value_);
}

void TFreeTotalAverageContent::Prepare() {
  if (!value_) value_ = Compile(averageExpr_, kValue);
  factors_ = RegisterFactors(filterExpr_);
  ZeroResults();
}

// percentage

void TFreeTotalRateContent::SetTotalCondition(const std::string& text) {
  SetExpr(total_, totalExpr_, text, kCondition);
  // Kept just long enough to check the text; Prepare turns the condition into factors.
  totalExpr_.reset();
}
void TFreeTotalRateContent::SetNumeratorCondition(const std::string& text) {
  SetExpr(numerator_, numeratorExpr_, text, kCondition);
  numeratorExpr_.reset();
}
void TFreeTotalRateContent::SetWeightExpr(const std::string& text) { SetExpr(weight_, weightExpr_, text, kValue); }

double TFreeTotalRatioContent::GetResultValue(int row) const {
  const auto i = static_cast<std::size_t>(row);
  return PercentOf(Numerators.at(i), Denominators.at(i));
}

void TFreeTotalRateContent::Accumulate(int row) {
  // The numerator is counted within the total, so its condition is not looked at for a record
  // outside. Weights 2, 3 and 5 in the total with the numerator true for 3 give 3 * 100 / 10 = 30.
  if (!FactorsHold(totalFactors_)) return;
  const auto i = static_cast<std::size_t>(row);
  const double w = ValueOf(*weightExpr_);
  Denominators[i] += w;
  if (FactorsHold(numeratorFactors_)) Numerators[i] += w;
}

void TFreeTotalRateContent::Prepare() {
  if (!weightExpr_) weightExpr_ = Compile(weight_, kValue);
  totalFactors_ = RegisterFactors(total_);
  numeratorFactors_ = RegisterFactors(numerator_);
  ZeroResults();
}

// second percentage

void TFreeTotalRateTwoContent::SetDenominatorExpr(const std::string& text) {
  SetExpr(denominator_, denominatorExpr_, text, kValue);
}
void TFreeTotalRateTwoContent::SetNumeratorExpr(const std::string& text) {
  SetExpr(numerator_, numeratorExpr_, text, kValue);
}

void TFreeTotalRateTwoContent::SetFieldName(int i, const std::string& name) {
  // Index 0 is the numerator field and is checked against the store. Any other index means the
  // denominator.
  if (i == 0) {
    SetNumeratorField(name);
  } else {
    // the denominator field is stored as it is read
    TFreeTotalReportForm* form = GetForm();
    denominatorField_ = form && form->HasResultStore() ? name : std::string();
  }
}

void TFreeTotalRateTwoContent::Accumulate(int row) {
  const auto i = static_cast<std::size_t>(row);
  // Both amounts are calculated before either is added, so an expression that raises leaves the
  // row's two sums matching.
  const double n = ValueOf(*numeratorExpr_);
  const double d = ValueOf(*denominatorExpr_);
  Denominators[i] += d;
  Numerators[i] += n;
}

void TFreeTotalRateTwoContent::Prepare() {
  if (!denominatorExpr_) denominatorExpr_ = Compile(denominator_, kValue);
  if (!numeratorExpr_) numeratorExpr_ = Compile(numerator_, kValue);
  ZeroResults();
}

// ---------------------------------------------------------------- statistics pages

namespace {

void Background(TReportForm& form, TCanvas& canvas) {
  if (form.Report->Picture.HasGraphic()) DrawGraphicFitted(canvas, form.GetPrintRect(), form.Report->Picture.Graphic());
}

// The text of the common contents on a page; false for a content of no common kind.
bool CommonText(TContent& c, const TStatisticsPageTexts& t, std::string& text, bool& present) {
  // text is what to show, present whether to show it at all. System variables, date and time are
  // absent on pages without data. The classes are compared exactly, so a derived content gets
  // false and goes on to OwnText.
  present = true;
  if (IsExactly<TCaptionContent, TLineCaptionContent>(c)) text = static_cast<TCaptionContent&>(c).Caption();
  else if (IsExactly<TDynCaptionContent>(c)) text = static_cast<TDynCaptionContent&>(c).OutputText;
  else if (IsExactly<TPageNoContent>(c)) text = static_cast<TPageNoContent&>(c).GetText(t.TablePage);
  else if (IsExactly<TPageCountContent>(c)) text = static_cast<TPageCountContent&>(c).GetText(t.TablePageCount);
  else if (IsExactly<TSysVarContent>(c)) present = t.WithData, text = t.WithData ? static_cast<TSysVarContent&>(c).GetText() : "";
  else if (IsExactly<TPrintDateContent>(c)) present = t.WithData, text = t.WithData ? static_cast<TPrintDateContent&>(c).GetText() : "";
  else if (IsExactly<TPrintTimeContent>(c)) present = t.WithData, text = t.WithData ? static_cast<TPrintTimeContent&>(c).GetText() : "";
  else return false;
  return true;
}

}  // namespace

void DrawStatisticsDesign(TReportForm& form, TRptCustomGrid& grid, TCanvas& canvas, int scale,
                          const std::function<bool(TContent&, std::string&)>& placeholder) {
  Background(form, canvas);
  grid.PaintCells(canvas, false);
  for (TCell* cell : grid.Cells()) {
    TContent* c = cell->Content();
    if (!c) continue;
    auto* cc = dynamic_cast<TCaptionContent*>(c);
    std::string text;
    // An error stays within its cell: the message is drawn in place of the text and the loop goes
    // on with the next cell.
    try {
      if (IsExactly<TRichTextContent>(c)) {
        TRect r = cell->GetInnerRect();
        r = TRect{r.Left + 7, r.Top + 7, r.Right - 7, r.Bottom - 7};
        DrawRichText(canvas, r, static_cast<TRichTextContent*>(c)->RtfText(), scale, 0, ContentTextMeasuring(*c));
      } else if (IsExactly<TGraphicContent>(c)) {
        DrawGraphicFitted(canvas, cell->GetInnerRect(), static_cast<TGraphicContent*>(c)->Picture.Graphic());
      } else if (cc) {
        if (IsExactly<TCaptionContent, TLineCaptionContent>(c)) text = cc->Caption();
        else if (IsExactly<TDynCaptionContent>(c)) text = "{" + cc->Caption() + "}";
        else if (IsExactly<TSysVarContent>(c)) text = "[&" + cc->Caption() + "]";
        else if (IsExactly<TPageNoContent, TPageCountContent>(c)) text = "[" + cc->Caption() + "]";
        else if (IsExactly<TPrintDateContent>(c)) text = static_cast<TPrintDateContent*>(c)->GetText();
        else if (IsExactly<TPrintTimeContent>(c)) text = static_cast<TPrintTimeContent*>(c)->GetText();
        else if (!placeholder(*c, text)) text.clear();
        DrawCaptionText(canvas, *cell, *cc, text);
      }
    } catch (const std::exception& e) {
      if (cc) DrawCaptionText(canvas, *cell, *cc, e.what());
    }
    DrawClassBitmap(c, canvas, cell->GetMarkRect());
  }
}

void PrintStatisticsPage(TReportForm& form, TRptCustomGrid& grid, TCanvas& canvas, int scale,
                         const TStatisticsPageTexts& texts) {
  Background(form, canvas);
  grid.PaintCells(canvas, true);
  for (TCell* cell : grid.Cells()) {
    TContent* c = cell->Content();
    if (!c || cell->NoPrintContent) continue;
    auto* cc = dynamic_cast<TCaptionContent*>(c);
    try {
      if (IsExactly<TRichTextContent>(c)) {
        TRect r = cell->GetInnerRect();
        r = TRect{r.Left + 7, r.Top + 7, r.Right - 7, r.Bottom - 7};
        DrawRichText(canvas, r, static_cast<TRichTextContent*>(c)->RtfText(), scale, 0, ContentTextMeasuring(*c));
        continue;
      }
      if (IsExactly<TGraphicContent>(c)) {
        DrawGraphicFitted(canvas, cell->GetInnerRect(), static_cast<TGraphicContent*>(c)->Picture.Graphic());
        continue;
      }
      if (!cc) continue;
      std::string text;
      bool present = false;
      // A content that neither the common kinds nor the report kind recognises is left out; one
      // that is known but not present leaves its cell without text.
      if (!CommonText(*c, texts, text, present) && !texts.OwnText(*c, text, present)) continue;
      if (present) DrawCaptionText(canvas, *cell, *cc, text);
    } catch (const std::exception& e) {
      if (cc) DrawCaptionText(canvas, *cell, *cc, e.what());
    }
  }
}

void ExportStatisticsPage(TReportForm& form, TRptCustomGrid& grid, TOutToExcelPage& sheet,
                          const TStatisticsPageTexts& texts) {
  if (form.Report->Picture.HasGraphic())
    sheet.AddPictureRect(form.GetPrintRect(), ClearLineFormat(), ClearLineFormat(), ClearLineFormat(),
                         ClearLineFormat(), DefaultBGFormat(), form.Report->Picture.Graphic());
  for (TCell* cell : grid.Cells()) {
    TContent* c = cell->Content();
    if (!c) {
      // Empty cells are written too, whereas printing leaves them to PaintCells.
      sheet.AddEmptyCell(*cell);
      continue;
    }
    auto* cc = dynamic_cast<TCaptionContent*>(c);
    try {
      if (IsExactly<TRichTextContent>(c)) {
        sheet.AddRichTextCell(*cell, static_cast<TRichTextContent*>(c)->RtfText());
        continue;
      }
      if (IsExactly<TGraphicContent>(c)) {
        sheet.AddPictureCell(*cell, static_cast<TGraphicContent*>(c)->Picture.Graphic());
        continue;
      }
      if (!cc) continue;
      std::string text;
      bool present = false;
      if (!CommonText(*c, texts, text, present) && !texts.OwnText(*c, text, present)) continue;
      // A content without a value on this page still gets its cell, so the sheet has no gap there.
      if (!present) sheet.AddEmptyCell(*cell);
      else if (IsExactly<TLineCaptionContent>(c))
        sheet.AddLineCaptionCell(*cell, text, cc->GetFontRecord(), cc->Alignment(), cc->Options(),
                                 static_cast<TLineCaptionContent*>(c)->GetLineFormat());
      else sheet.AddTextCell(*cell, text, cc->GetFontRecord(), cc->Alignment(), cc->Options());
    } catch (const std::exception& e) {
      if (cc) sheet.AddTextCell(*cell, e.what(), cc->GetFontRecord(), cc->Alignment(), cc->Options());
    }
  }
}

// ---------------------------------------------------------------- the form

TFreeTotalReportForm::TFreeTotalReportForm(TEasyReport* report, int pageWidth, int pageHeight)
    : TReportForm(report, pageWidth, pageHeight), pages_(std::make_unique<TCoverPages>(report)) {
  // A changed page may hold a new or altered statistic, so it makes the results outdated in the
  // same way as a changed dispatcher.
  pages_->OnChange = [this](TNotifyClass*) { DispatchesChanged(); };
  pages_->OnChanging = [this](TNotifyClass*) { Changing(); };
}

TFreeTotalReportForm::~TFreeTotalReportForm() {
  DisableNotify();
  ClearFactors();
  // The callbacks lead back into this form, so they are cut before the pages and the list are
  // emptied.
  pages_->OnChange = pages_->OnChanging = nullptr;
  pages_->Clear();
  if (dispatches_) dispatches_->OnChange = dispatches_->OnChanging = nullptr;
  dispatches_.reset();
  resultInfo_.reset();
}

TClientDS* TFreeTotalReportForm::DataNode() const { return NodeOf(Report); }

int TFreeTotalReportForm::RowCount() const {
  // Without dispatchers a single row collects the records. The same holds for field dispatchers
  // until the first value has been found.
  return dispatches_ && dispatches_->Count() > 0 ? dispatches_->Count() : 1;
}

void TFreeTotalReportForm::HookDispatches() {
  if (!dispatches_) return;
  dispatches_->OnChanging = [this](TNotifyClass*) { Changing(); };
  dispatches_->OnChange = [this](TNotifyClass*) { DispatchesChanged(); };
}

void TFreeTotalReportForm::SetDispatches(std::unique_ptr<TBaseRecordDispatches> list) {
  Updating(*this, [&] {
    dispatches_ = std::move(list);
    HookDispatches();
    DispatchesChanged();
  });
}

void TFreeTotalReportForm::SetHasResultStore(bool on) {
  if (on == HasResultStore()) return;
  Updating(*this, [&] {
    if (on) {
      resultInfo_ = std::make_unique<TTotalResultInfo>(Report);
      resultInfo_->OnChange = [this](TNotifyClass*) { ResultInfoChanged(); };
    } else {
      resultInfo_.reset();
      // The field names refer to the store that has just gone, so the contents give them up as
      // well.
      for (TBaseFreeTotalContent* c : StatisticContents()) c->ClearResultFields();
    }
  });
}

void TFreeTotalReportForm::DispatchesChanged() {
  // Any earlier result is outdated. Clearing the factors also ends the indexes held by the
  // contents, so PrepareCalc has to run before the next CalcStep.
  Calculated = false;
  ClearFactors();
  Changed();
}

void TFreeTotalReportForm::ResultInfoChanged() {
  try {
    for (TBaseFreeTotalContent* c : StatisticContents()) c->CheckResultFields();
  } catch (...) {
    // A catch block, not a guard: the change notice runs the report's listeners, which
    // may fail in their turn.
    Changed();
    throw;
  }
  Changed();
}

int TFreeTotalReportForm::AddFactor(const std::string& text) {
  // An equal text gets the existing index. New factors are added at the end, so indexes handed out
  // earlier stay right until ClearFactors.
  for (std::size_t i = 0; i < factors_.size(); ++i)
    if (SameText(factors_[i].first, text)) return static_cast<int>(i);
  TClientDS* node = DataNode();
  if (!node) throw EReportError("报表没有绑定数据库");
  auto f = std::make_unique<TFactorExpr>(node);
  f->SetText(text);
  factors_.emplace_back(text, std::move(f));
  return static_cast<int>(factors_.size()) - 1;
}

bool TFreeTotalReportForm::FactorValue(int i) {
  TFactorExpr& f = *factors_[static_cast<std::size_t>(i)].second;
  // A factor is calculated at most once per record, however many contents share it; CalcStep
  // clears the mark for the next one. A result that is not logical counts as false.
  if (f.Evaluated) return f.Value;
  TExprValueNode v;
  f.Calculate(v);
  ++f.Evaluations;
  f.Value = v.ValueType == evtLogical ? v.Logical : false;
  f.Evaluated = true;
  return f.Value;
}

void TFreeTotalReportForm::ClearFactors() {
  while (!factors_.empty()) factors_.pop_back();
}

std::vector<TBaseFreeTotalContent*> TFreeTotalReportForm::StatisticContents() const {
  std::vector<TBaseFreeTotalContent*> out;
  for (int p = 0; p < pages_->Count(); ++p)
    for (TCell* cell : pages_->GetPage(p).Cells())
      if (auto* c = dynamic_cast<TBaseFreeTotalContent*>(cell->Content())) out.push_back(c);
  return out;
}

// The order matters. Old factors go before the contents register theirs, and the dispatchers are
// prepared before the rows are counted, because field dispatchers empty their list there. Each
// content then starts at 0 with the right number of rows.
void TFreeTotalReportForm::PrepareCalc() {
  Calculated = false;
  ClearFactors();
  if (dispatches_) dispatches_->Prepare();
  const int n = RowCount();
  // Plain pointers into the pages' cells, kept for the whole pass so that CalcStep need not search
  // the pages for every record.
  calcContents_ = StatisticContents();
  for (TBaseFreeTotalContent* c : calcContents_) {
    c->Prepare();
    c->SetRowCount(n);
  }
  Calculated = false;
}

bool TFreeTotalReportForm::CalcStep() {
  // Comes first, because Dispatch and Accumulate read the new record; factors still marked would
  // return the values of the record before.
  for (auto& f : factors_) f.second->Evaluated = false;
  const int before = RowCount();
  if (dispatches_) dispatches_->Dispatch();
  const int after = RowCount();
  if (after > before)
    for (TBaseFreeTotalContent* c : calcContents_) c->SetRowCount(after);
  // With dispatchers a record goes into every row whose dispatcher matched, so overlapping
  // conditions count it more than once and a record without a match counts nowhere. With none, row
  // 0 takes it.
  const bool any = dispatches_ && dispatches_->Count() > 0;
  for (int i = 0; i < after; ++i) {
    if (any && !dispatches_->GetItem(i).Matched) continue;
    for (TBaseFreeTotalContent* c : calcContents_) c->Accumulate(i);
  }
  TDataSet* data = DataOf(DataNode());
  if (!data) throw EReportError("报表没有绑定数据库");
  data->Next();
  // The step works on the current record and then moves on, so there must be one when it is
  // called. True means that this was the last.
  Calculated = data->Eof();
  return Calculated;
}

void TFreeTotalReportForm::MapPage(int pageNo, bool withData, int& tablePage, int& row) const {
  // At least 1, so that a form without pages does not divide by zero below.
  const int n = std::max(1, PageCount());
  if (!withData) {
    tablePage = pageNo;
    row = 0;
    return;
  }
  // The designed pages repeat for each result row. With 3 pages, page 7 is table page 7 % 3 = 1 of
  // row 7 / 3 = 2.
  tablePage = pageNo % n;
  row = pageNo / n;
}

TStatisticsPageTexts TFreeTotalReportForm::Texts(int pageNo, bool withData) {
  int table = 0, row = 0;
  MapPage(pageNo, withData, table, row);
  TStatisticsPageTexts t;
  t.TablePage = table;
  t.TablePageCount = PageCount();
  t.WithData = withData;
  // The row is captured by value, so the returned texts belong to this one page. They also hold
  // the form's pointer and must not outlive it.
  t.OwnText = [this, row, withData](TContent& c, std::string& text, bool& present) {
    if (auto* s = dynamic_cast<TBaseFreeTotalContent*>(&c)) {
      present = withData;
      // A row beyond the content's results leaves the text empty but still counts as present.
      if (withData && row < s->RowCount()) text = s->GetResultText(row);
      return true;
    }
    if (IsExactly<TRecordDispatchTitleContent>(c)) {
      present = withData && dispatches_ && row < dispatches_->Count();
      if (present) text = dispatches_->GetItem(row).Title();
      return true;
    }
    return false;
  };
  return t;
}

void TFreeTotalReportForm::DrawDesign(TCanvas& canvas, int pageIndex, int scalePercent) {
  DrawStatisticsDesign(*this, GetPage(pageIndex), canvas, scalePercent, [](TContent& c, std::string& text) {
    if (IsExactly<TFreeTotalCountContent>(c)) text = "[计数 " + static_cast<TFreeTotalCountContent&>(c).CountExpr() + "]";
    else if (IsExactly<TFreeTotalSumContent>(c)) text = "[合计 " + static_cast<TFreeTotalSumContent&>(c).SumExpr() + "]";
    else if (IsExactly<TFreeTotalAverageContent>(c))
      text = "[平均 " + static_cast<TFreeTotalAverageContent&>(c).AverageExpr() + "]";
    else if (IsExactly<TFreeTotalRateContent>(c)) text = "[比例 " + static_cast<TFreeTotalRateContent&>(c).WeightExpr() + "]";
    else if (IsExactly<TFreeTotalRateTwoContent>(c))
      text = "[比例2 " + static_cast<TFreeTotalRateTwoContent&>(c).NumeratorExpr() + "]";
    else if (IsExactly<TRecordDispatchTitleContent>(c)) text = "[分派器标题]";
    else return false;
    return true;
  });
}

void TFreeTotalReportForm::PrintPage(TCanvas& canvas, int pageNo, std::uint8_t withData, int scalePercent) {
  const TStatisticsPageTexts t = Texts(pageNo, withData == 1);
  PrintStatisticsPage(*this, GetPage(t.TablePage), canvas, scalePercent, t);
}

void TFreeTotalReportForm::ExportPage(TOutToExcelPage& page, int pageNo, std::uint8_t withData) {
  const TStatisticsPageTexts t = Texts(pageNo, withData == 1);
  ExportStatisticsPage(*this, GetPage(t.TablePage), page, t);
}

void TFreeTotalReportForm::RefreshReferences() {
  // One condition or field that cannot be mapped costs the whole list, so a partly rewritten one
  // is not used. The results then fall back to a single row.
  if (dispatches_ && dispatches_->RefreshReferences()) SetDispatches(nullptr);
  for (int p = 0; p < pages_->Count(); ++p)
    for (TCell* cell : pages_->GetPage(p).Cells())
      if (cell->Content() && cell->Content()->RefreshReference()) cell->SetContent(nullptr);
}

void TFreeTotalReportForm::Clear() {
  ClearFactors();
  // These pointers lead into the pages' cells, so they go before the pages are emptied.
  calcContents_.clear();
  pages_->Clear();
  dispatches_.reset();
  resultInfo_.reset();
  Calculated = false;
}

void TFreeTotalReportForm::LoadFromStream(TStream& s) {
  TNotifyLock lock(*this);
  Clear();
  TReportForm::LoadFromStream(s);
  // The two low bits give the dispatcher kind (0 none, 1 conditions, 2 fields) and bit 4 the
  // result store. A flag of 6 is 4 + 2: field dispatchers with a store.
  const std::uint8_t flag = s.ReadU8();
  // Has to come before the pages are loaded: their contents read a row number and field names just
  // when the form has a store.
  SetHasResultStore((flag & 4) != 0);
  const int kind = flag & 3;
  if (kind == 3) throw EReportError("无效记录分派器类型");
  if (kind == 1) dispatches_ = std::make_unique<TExprDispatches>(Report);
  if (kind == 2) dispatches_ = std::make_unique<TFieldDispatches>(Report);
  if (dispatches_) {
    dispatches_->LoadFromStream(s);
    HookDispatches();
  }
  if (resultInfo_) resultInfo_->LoadFromStream(s);
  pages_->LoadFromStream(s);
}

void TFreeTotalReportForm::SaveToStream(TStream& s) {
  std::uint8_t flag = 0;
  if (dispatches_) {
    // The kind is settled before anything is written, so a list of a class that cannot be stored
    // raises with the stream untouched. Derived classes are refused as well, since loading could
    // not make them again.
    if (typeid(*dispatches_) == typeid(TExprDispatches)) flag = 1;
    else if (typeid(*dispatches_) == typeid(TFieldDispatches)) flag = 2;
    else throw EReportError("无效的记录分派器");
  }
  if (resultInfo_) flag |= 4;
  TReportForm::SaveToStream(s);
  s.WriteU8(flag);
  if (dispatches_) dispatches_->SaveToStream(s);
  if (resultInfo_) resultInfo_->SaveToStream(s);
  pages_->SaveToStream(s);
}

std::unique_ptr<TReportForm> TFreeTotalReport::CreateForm(int pageWidth, int pageHeight) {
  return std::make_unique<TFreeTotalReportForm>(this, pageWidth, pageHeight);
}

// ---------------------------------------------------------------- the calculation

void TFreeTotalCalculation::Start() {
  finished_ = false;
  Processed = 0;
  TClientDS* node = form_.DataNode();
  data_ = DataOf(node);
  if (!data_) throw EReportError("报表没有绑定数据库");
  DSTreeFirst(node);
  form_.PrepareCalc();
  if (data_->Eof()) {
    // no record: nothing to add, every result stays 0
    form_.Calculated = true;
    finished_ = true;
  }
}

// Works through up to kBatch records and returns, so the caller can do other things between
// batches. Progress is reported before a batch with the records done so far, beginning with 0.
// False means finished, and further calls do nothing.
bool TFreeTotalCalculation::Step() {
  if (finished_) return false;
  if (OnProgress) OnProgress(Processed);
  for (int i = 0; i < kBatch; ++i) {
    const bool end = form_.CalcStep();
    ++Processed;
    if (end) {
      finished_ = true;
      return false;
    }
  }
  return true;
}

void TFreeTotalCalculation::Run() {
  Start();
  while (Step()) {
  }
}

// ---------------------------------------------------------------- registration

namespace {
std::unique_ptr<TEasyReport> MakeFreeTotal(int w, int h) { return TEasyReport::Create<TFreeTotalReport>(w, h); }
}  // namespace

void RegisterFreeTotalReport(TReportClassRegister& reg) {
  // A second call does nothing. The report class stands for the whole set, as it is registered
  // together with its contents.
  if (reg.FindClass("TFreeTotalReport")) return;
  reg.RegisterContent("TFreeTotalCountContent", MakeContent<TFreeTotalCountContent>);
  reg.RegisterContent("TFreeTotalSumContent", MakeContent<TFreeTotalSumContent>);
  reg.RegisterContent("TFreeTotalAverageContent", MakeContent<TFreeTotalAverageContent>);
  reg.RegisterContent("TFreeTotalRateContent", MakeContent<TFreeTotalRateContent>);
  reg.RegisterContent("TFreeTotalRateTwoContent", MakeContent<TFreeTotalRateTwoContent>);
  reg.RegisterReport("TFreeTotalReport", MakeFreeTotal);
  // Asked separately, because another report kind may have registered this content already.
  if (!reg.FindClass("TRecordDispatchTitleContent"))
    reg.RegisterContent("TRecordDispatchTitleContent", MakeContent<TRecordDispatchTitleContent>);
  for (const char* name : {"TFreeTotalCountContent", "TFreeTotalSumContent", "TFreeTotalAverageContent",
                           "TFreeTotalRateContent", "TFreeTotalRateTwoContent", "TRecordDispatchTitleContent"})
    LoadClassBitmap(name);
}

}  // namespace reportkinds
