/*
 * Walks the records of a database-tree node to compute statistics, delete, modify or re-validate
 * records and find empty required fields, and writes text exports and result files. TNodeOperation
 * drives the walks: Start counts the records, opens a transaction where records change and calls
 * DoStart; Step repeats DoStep until it returns true; the private End commits or rolls back and
 * then calls DoEnd. The derived operations work through the dataset's own cursor and keep no
 * position of their own, so between two steps the cursor must stay where the last step left it.
 */
#include "controls/gridtools.h"

#include "base/datetime.h"
#include "base/exception.h"
#include "base/fileenv.h"
#include "base/format.h"
#include "base/textcodec.h"
#include "data/datautil.h"
#include "data/dbtree.h"
#include "data/dbtreeexpr.h"
#include "data/dictionary.h"
#include "data/supplier.h"
#include "expr/expr.h"

namespace {

// Used by the statistics, both passes of the batch modify and the required-field check; deletion
// and re-validation take one record per step. For 100 records the collecting pass needs four
// steps: 30, 30, 30 and 10.
constexpr int kRecordsPerStep = 30;

bool IsIntegerType(TFieldType t) {
  return t == ftSmallint || t == ftInteger || t == ftWord || t == ftAutoInc || t == ftLargeint;
}

std::string Fixed2(double v) { return FloatToStrF(v, TFloatFormat::ffFixed, 15, 2); }

// A missing condition accepts the record, so an empty condition text selects all records. A result
// that is not logical counts as not satisfied and raises nothing.
bool Holds(TClientDSExpression* condition) {
  if (!condition) return true;
  TExprValueNode v;
  condition->Calculate(v);
  return v.ValueType == evtLogical && v.Logical;
}

// Gives null for an empty text, which Holds reads as "no condition". The allowed result types are
// in place before the text is set, and an exception from SetText passes on to the caller.
std::unique_ptr<TClientDSExpression> MakeExpression(TClientDS* node, const std::string& text,
                                                    TExprValueTypes types) {
  if (text.empty()) return nullptr;
  auto e = std::make_unique<TClientDSExpression>(node);
  e->ResultTypes = types;
  e->SetText(text);
  return e;
}

}  // namespace

// ============================================================================ the frame

TNodeOperation::TNodeOperation(TClientDS* node) : node_(node) {
  // Derived constructors run after this check, so they and DataSet() may use the node without
  // testing it again.
  if (!node_ || !node_->GetDataSet()) throw Exception("没有可操作的数据集");
}

// An operation dropped between two steps is rolled back here, unlike Cancel, which keeps the work
// done so far.
TNodeOperation::~TNodeOperation() {
  if (started_ && !done_) {
    try {
      End(false);
    } catch (...) {
      // A destructor lets nothing out: the rollback that failed leaves the files as they
      // were before the operation.
    }
  }
}

TDataSet& TNodeOperation::DataSet() const { return *node_->GetDataSet(); }
TBaseSupplyer& TNodeOperation::Supplier() const { return node_->Supplier(); }

void TNodeOperation::Start() {
  TDataSet& ds = DataSet();
  if (!ds.Active()) ds.Open();
  // Only a first value, taken once the dataset is open: DoStart may replace it, as the batch
  // delete does with the number of its bookmarks.
  maximum_ = ds.RecordCount();
  position_ = 0;
  started_ = true;
  done_ = false;
  if (Changes()) {
    TBaseSupplyer& s = Supplier();
    // Started first: a start refused (tables that cannot be read again) leaves the log on.
    s.StartTransaction();
    // The setting found is remembered, so that End restores it instead of simply switching the log
    // on.
    logWasDisabled_ = s.LogDisabled();
    s.SetLogDisabled(true);
    inTransaction_ = true;
  }
  try {
    DoStart();
  } catch (...) {
    // A catch block, not a guard: ending rolls back and may fail in its turn.
    End(false);
    throw;
  }
}

// Setting done_ before anything can throw makes a second call, for instance from the destructor,
// do nothing. The order matters: drop an open edit, close the transaction, restore the log, let
// DoEnd tidy up, and only then raise a failure.
void TNodeOperation::End(bool ok) {
  if (done_) return;
  done_ = true;
  TDataSet& ds = DataSet();
  // After a failed Post the record is still being edited; the edit is dropped before the
  // transaction is closed.
  if (ds.State() == dsEdit || ds.State() == dsInsert) ds.Cancel();
  std::exception_ptr failure;
  if (inTransaction_) {
    inTransaction_ = false;
    TBaseSupplyer& s = Supplier();
    try {
      if (ok)
        s.Commit();
      else
        s.Rollback();
    } catch (...) {
      // Kept rather than thrown at once, so that the log setting is restored and DoEnd runs first.
      failure = std::current_exception();
      // A commit that failed to write is undone in memory too (the files stay old).
      if (ok) {
        try {
          s.Rollback();
        } catch (...) {
          // The commit's failure is the one reported.
        }
      }
      // DoEnd has to see a commit that failed as a failure, although End was called with true.
      ok = false;
    }
    s.SetLogDisabled(logWasDisabled_);
  }
  DoEnd(ok);
  if (failure) std::rethrow_exception(failure);
}

// Once the operation has ended this returns true without touching a record, so a caller's loop
// also stops after Cancel.
bool TNodeOperation::Step() {
  if (done_) return true;
  bool finished = false;
  try {
    finished = DoStep();
  } catch (...) {
    // A catch block, not a guard: ending rolls back and may fail in its turn.
    End(false);
    throw;
  }
  if (finished) {
    End(true);
    // Set after End, so a commit that throws leaves Completed() false.
    completed_ = true;
  }
  return finished;
}

// Commits through End(true) and so may raise a commit failure. completed_ stays false, which tells
// a cancelled run from a finished one; before Start the call does nothing.
void TNodeOperation::Cancel() {
  if (started_) End(true);
}

void TNodeOperation::Run() {
  Start();
  while (!Step()) {
  }
}

// ============================================================================ statistics

const std::vector<std::string>& StatisticsItems() {
  static const std::vector<std::string> items = {"记录总数", "字段极值", "平均值", "合计值", "个数百分比", "合计百分比"};
  return items;
}

// Items 0 to 3 equal the number of their kind. Items 4 and 5 both become skPercent and differ only
// in whether the caller passes a field; a negative item becomes skCount.
TStatisticsKind StatisticsKindOfItem(int item) {
  return item >= 4 ? skPercent : static_cast<TStatisticsKind>(item < 0 ? 0 : item);
}

TStatistics::TStatistics(TClientDS* node, TStatisticsKind kind, TField* field, const std::string& condition)
    : TNodeOperation(node), kind_(kind), field_(field), conditionText_(condition) {
  if (kind_ != skCount && kind_ != skPercent && !field_) throw Exception("请选择统计字段");
  if (kind_ == skPercent && condition.empty()) throw Exception("百分比统计必须输入筛选条件");
  condition_ = MakeExpression(node, condition, ExprTypeBit(evtLogical));
}

TStatistics::~TStatistics() = default;

void TStatistics::DoStart() {
  count_ = 0;
  sum_ = allTotal_ = matchTotal_ = 0;
  haveExtremes_ = false;
  result_.clear();
  DSTreeFirst(node_);
}

// The end is tested before each record, so exactly 60 records take a third step that only writes
// the result.
bool TStatistics::DoStep() {
  TDataSet& ds = DataSet();
  for (int n = 0; n < kRecordsPerStep; ++n) {
    if (ds.Eof()) {
      Finish();
      return true;
    }
    if (kind_ == skPercent) {
      // Each record enters allTotal_ and the matching ones matchTotal_ as well. Without a field a
      // record weighs 1, so 2 matches among 5 records give the totals 2 and 5.
      const double v = field_ ? field_->AsFloat() : 1.0;
      allTotal_ += v;
      if (Holds(condition_.get())) matchTotal_ += v;
    } else if (Holds(condition_.get())) {
      if (kind_ == skExtremes) {
        // The extremes start from the first record that satisfies the condition.
        const TFieldType t = field_->DataType();
        // Text is compared as text, other types as numbers. ValueText makes the same split when it
        // picks the members to show, so the two type tests must stay alike.
        if (t == ftString || t == ftWideString || t == ftFixedChar) {
          const std::string v = field_->AsString();
          if (!haveExtremes_ || gbk::Compare(v, minText_) < 0) minText_ = v;
          if (!haveExtremes_ || gbk::Compare(v, maxText_) > 0) maxText_ = v;
        } else {
          // Integers, dates and other numbers are all brought to a double, so one pair of members
          // serves them; ValueText turns it back by field type.
          const double v = IsIntegerType(t) ? static_cast<double>(field_->AsLargeInt())
                           : (t == ftDate || t == ftDateTime || t == ftTime) ? field_->AsDateTime()
                                                                               : field_->AsFloat();
          if (!haveExtremes_ || v < minValue_) minValue_ = v;
          if (!haveExtremes_ || v > maxValue_) maxValue_ = v;
        }
        haveExtremes_ = true;
      } else {
        ++count_;
        if (kind_ == skAverage || kind_ == skSum) sum_ += field_->AsFloat();
      }
    }
    ds.Next();
    Advance();
  }
  return false;
}

// Needs a field and haveExtremes_ set; Finish checks the latter before calling.
std::string TStatistics::ValueText(bool maximum) const {
  const TFieldType t = field_->DataType();
  if (t == ftString || t == ftWideString || t == ftFixedChar) return maximum ? maxText_ : minText_;
  const double v = maximum ? maxValue_ : minValue_;
  if (IsIntegerType(t)) return IntToStr(static_cast<std::int64_t>(v));
  std::string text;
  if (t == ftDate)
    FormatDateText("", text, v);
  else if (t == ftDateTime)
    FormatDateTimeText("", text, v);
  else
    text = FloatToStr(v);
  return text;
}

// Called by the last DoStep, before the operation ends. The average is divided only when count_ is
// not 0.
void TStatistics::Finish() {
  const std::string label = field_ ? field_->DisplayLabel() : std::string();
  switch (kind_) {
    case skCount:
      result_ = "记录数共有：" + IntToStr(count_) + "个";
      break;
    case skExtremes:
      if (!haveExtremes_)
        result_ = label + " 没有符合条件的记录";
      else
        result_ = label + " 的最大值为: " + ValueText(true) + "\r\n最小值为: " + ValueText(false);
      break;
    case skAverage:
      if (count_ == 0)
        result_ = "记录个数为0, 无平均值.";
      else
        result_ = "记录数共有: " + IntToStr(count_) + "个\r\n" + label + " 字段内容的平均值为: " + FloatToStr(sum_ / count_);
      break;
    case skSum:
      result_ = "记录数共有: " + IntToStr(count_) + "个\r\n" + label + " 字段内容的合计值为: " + FloatToStr(sum_);
      break;
    // With 4045 matching out of 10115 the share is 404500 / 10115, shown as 39.99%.
    case skPercent:
      if (field_)
        result_ = label + " 字段\r\n 符合条件合计值: " + FloatToStr(matchTotal_) + "\r\n 所有记录合计值：" +
                  FloatToStr(allTotal_) + "\r\n";
      else
        result_ = " 符合条件记录数共有: " + FloatToStr(matchTotal_) + "个\r\n 共有记录：" + FloatToStr(allTotal_) + "个\r\n";
      // No records (or a zero total) give 0.00% rather than a division by zero.
      result_ += " 比例为：" + Fixed2(allTotal_ != 0 ? matchTotal_ * 100 / allTotal_ : 0.0) + "%";
      break;
  }
}

// A null node leaves its title and filter blank, and the filter is written only while it is
// switched on. The whole text is put together first and encoded once.
void SaveStatistics(TFileEnv& env, const std::string& fileName, TClientDS* node, TStatisticsKind kind,
                    const std::string& condition, const std::string& text) {
  static const char* const kinds[] = {"记录总数统计", "字段极值统计", "平均值统计", "合计值统计", "百分比统计"};
  std::string now;
  FormatDateTimeText("", now, Now());
  std::string out;
  out += "统计时间：       " + now + "\r\n";
  out += "数据库标题：     " + (node ? node->AliasName() : std::string()) + "\r\n";
  // A kind outside 0 to 4 takes the first name, which keeps the index inside the array.
  out += std::string("统计类型：       ") + kinds[kind < 0 || kind > 4 ? 0 : kind] + "\r\n";
  out += "数据库过滤条件： " + (node && node->Filtered() ? node->GetFilter() : std::string()) + "\r\n";
  out += "统计筛选条件：   " + condition + "\r\n";
  out += "\r\n统计结果：       \r\n" + text + "\r\n";
  env.ReplaceFile(fileName, gbk::Encode(out));
}

// ============================================================================ batch delete

TBatchDelete::TBatchDelete(TClientDS* node, std::optional<std::vector<TBookmark>> selected)
    : TNodeOperation(node), selected_(std::move(selected)) {}

void TBatchDelete::DoStart() {
  DSTreeFirst(node_);
  // Progress counts bookmarks here, not records. An empty list therefore deletes nothing, while no
  // list at all deletes every record shown.
  if (selected_) maximum_ = static_cast<int>(selected_->size());
}

bool TBatchDelete::DoStep() {
  TDataSet& ds = DataSet();
  if (selected_) {
    // A selected record that no longer exists is passed over.
    while (next_ < selected_->size()) {
      const TBookmark& bm = (*selected_)[next_++];
      // Counted before the validity test, so a vanished record moves the progress too: with the
      // second of three bookmarks gone, the second step passes over it, deletes the third and
      // stands at 3.
      Advance();
      if (!ds.BookmarkValid(bm)) continue;
      ds.GotoBookmark(bm);
      ds.Delete();
      ++deleted_;
      return next_ >= selected_->size();
    }
    return true;
  }
  if (ds.Eof() || ds.IsEmpty()) return true;
  // No Next is needed: after a delete the following record is current, and moving on as well would
  // skip it.
  ds.Delete();
  ++deleted_;
  Advance();
  return ds.Eof() || ds.IsEmpty();
}

// ============================================================================ batch modify

std::string CheckBatchModify(TClientDS* node, TField* field, const std::string& valueText,
                             const std::string& conditionText) {
  // The first check that fails gives the message; the empty inputs are dealt with before anything
  // is parsed.
  if (!field) return "请选择修改的字段.";
  if (valueText.empty()) return "请输入替换表达式.";
  if (conditionText.empty()) return "请输入筛选表达式";
  const TExprValueType want = FieldTypeToExprType(field->DataType());
  // Parsed without limiting the result types, so that a mismatch can be reported below with the
  // names of both types.
  TClientDSExpression value(node);
  try {
    value.SetText(valueText);
  } catch (const std::exception& e) {
    return e.what();
  }
  const TExprValueType got = value.GetResultType();
  // Date and date-time may stand for each other, and so may integer and float; a string expression
  // for an integer field is refused.
  const bool dateLike = (want == evtDate || want == evtDateTime) && (got == evtDate || got == evtDateTime);
  const bool numberLike = (want == evtInteger || want == evtFloat) && (got == evtInteger || got == evtFloat);
  if (got != want && !dateLike && !numberLike) {
    const auto& names = ExprValueTypeNames();
    auto name = [&](TExprValueType t) { return t < names.size() ? names[t] : std::string(); };
    return field->DisplayName() + " 字段的类型：" + name(want) + " 与替换表达式的类型：" + name(got) + " 不符合.";
  }
  TClientDSExpression condition(node);
  condition.ResultTypes = ExprTypeBit(evtLogical);
  try {
    condition.SetText(conditionText);
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

TBatchModify::TBatchModify(TClientDS* node, TField* field, const std::string& valueText,
                           const std::string& conditionText)
    : TNodeOperation(node), field_(field) {
  // The expressions parsed by the check are local to it, so they are built again below and live as
  // long as the operation.
  const std::string message = CheckBatchModify(node, field, valueText, conditionText);
  if (!message.empty()) throw Exception(message);
  value_ = MakeExpression(node, valueText, kExprAllResultTypes);
  condition_ = MakeExpression(node, conditionText, ExprTypeBit(evtLogical));
}

TBatchModify::~TBatchModify() = default;

void TBatchModify::DoStart() {
  // The places in the subtree are saved before DSTreeFirst moves the cursors; DoEnd returns to
  // them.
  GetDSTreeBookmark(node_, tree_);
  DSTreeFirst(node_);
  // Two passes share the range: collecting fills the first half, changing the second.
  maximum_ *= 2;
}

bool TBatchModify::DoStep() {
  TDataSet& ds = DataSet();
  if (collecting_) {
    for (int n = 0; n < kRecordsPerStep && !ds.Eof(); ++n) {
      if (Holds(condition_.get())) matches_.push_back(ds.GetBookmark());
      ds.Next();
      Advance();
    }
    if (!ds.Eof()) return false;
    collecting_ = false;
    // With no match the operation is finished here; otherwise the changes begin with the next
    // step.
    return matches_.empty();
  }
  for (int n = 0; n < kRecordsPerStep && next_ < matches_.size(); ++n) {
    // The record is made current before the value is calculated, so the expression reads this
    // record's own fields.
    ds.GotoBookmark(matches_[next_++]);
    ds.Edit();
    // The value as computed: 0, .F., "" and an empty date are stored as such, not null.
    field_->SetAsVariant(value_->CalcVariant(false));
    ds.Post();
    ++modified_;
  }
  const int half = maximum_ / 2;
  // Scales the records changed so far to the second half: with 100 records and 60 matches,
  // maximum_ is 200 and after 30 changes the position is 100 + 100 * 30 / 60 = 150. The product is
  // taken in 64 bits against overflow.
  const int want = half + static_cast<int>(matches_.empty() ? half : half * static_cast<long long>(next_) /
                                                                         static_cast<long long>(matches_.size()));
  Advance(want - Position());
  return next_ >= matches_.size();
}

void TBatchModify::DoEnd(bool ok) {
  if (!ok) return;
  try {
    GotoDSTreeBookmark(node_, tree_);
  } catch (...) {
    // A record that cannot be found again leaves the cursor where the operation ended.
  }
}

// ============================================================================ re-validation

TRevalidate::TRevalidate(TClientDS* node, bool fromCurrent) : TNodeOperation(node), fromCurrent_(fromCurrent) {
  if (node->GetIsQuery()) throw Exception("查询不能重新审核");
}

void TRevalidate::DoStart() {
  TKXDataSetInfo& info = node_->Dictionary().InfoByName(node_->DataSetName());
  // The flag lives in the dictionary's entry for the table, not in this operation, so it is read
  // before being switched on and DoEnd puts it back.
  oldFlag_ = info.Table.EnableVal;
  info.Table.EnableVal = true;
  codeFields_.clear();
  TKXReferInfos& refs = info.GetReferInfos();
  for (int i = 0; i < refs.GetCodeCount(); ++i) {
    TKXReferInfo r;
    refs.GetCodeReferInfo(i, r);
    codeFields_.push_back(r.FieldNames);
  }
  GetDSTreeBookmark(node_, tree_);
  if (!fromCurrent_) DSTreeFirst(node_);
}

bool TRevalidate::DoStep() {
  TDataSet& ds = DataSet();
  if (ds.Eof() || ds.IsEmpty()) return true;
  // Posting an unchanged record changes no field value, so the change handlers of the code fields
  // are called by hand. Names without a field are passed over.
  for (const std::string& name : codeFields_)
    if (TField* f = ds.FindField(name))
      if (f->OnChange) f->OnChange(*f);
  // Edit and Post with no new value send the record through the checks made on posting; an
  // exception there ends the run and rolls it back.
  ds.Edit();
  ds.Post();
  ds.Next();
  Advance();
  return ds.Eof();
}

// Runs after success, cancelling and failure alike, so the flag is restored in each case.
void TRevalidate::DoEnd(bool ok) {
  try {
    node_->Dictionary().InfoByName(node_->DataSetName()).Table.EnableVal = oldFlag_;
  } catch (const Exception&) {
    // A table the dictionary does not describe has no flag to put back.
  }
  // After a failure the failing record stays current; the rollback keeps the cursor's
  // record when it still exists.
  if (ok) {
    try {
      GotoDSTreeBookmark(node_, tree_);
    } catch (...) {
      // A record that cannot be found again leaves the cursor where the operation ended.
    }
  }
}

// ============================================================================ required fields

TCheckRequired::TCheckRequired(TClientDS* node) : TNodeOperation(node) {}

void TCheckRequired::DoStart() {
  hadParent_ = node_->Parent() != nullptr;
  wasLinked_ = node_->Linked();
  if (hadParent_) node_->SetLinked(false);
  // Counted again because unlinking from the parent can change which records are shown.
  maximum_ = DataSet().RecordCount();
  required_.clear();
  TKXDataSetInfo* info = nullptr;
  try {
    info = &node_->Dictionary().InfoByName(node_->DataSetName());
  } catch (const Exception&) {
    // A table the dictionary does not describe: only the fields' own flags count.
  }
  const TFields& fields = DataSet().Fields();
  for (int i = 0; i < fields.Count(); ++i) {
    TField* f = fields[i];
    bool required = f->Required();
    // Either source is enough: the field's own flag or the dictionary's entry for it. A field
    // unknown to the dictionary gives a negative index and stays optional.
    if (!required && info) {
      const int at = info->GetFieldInfos().IndexOfName(f->FieldName());
      required = at >= 0 && info->GetFieldInfos().FieldInfo(at).Required != 0;
    }
    if (required && f->FieldKind() == fk::fkData) required_.push_back(f);
  }
  DSTreeFirst(node_);
}

bool TCheckRequired::DoStep() {
  TDataSet& ds = DataSet();
  for (int n = 0; n < kRecordsPerStep; ++n) {
    if (ds.Eof() || ds.IsEmpty()) return true;
    for (TField* f : required_) {
      // An empty string counts as missing even when it is not null; a number is missing only when
      // null, so 0 passes.
      const bool empty =
          f->IsNull() || ((f->DataType() == ftString || f->DataType() == ftWideString) && f->AsString().empty());
      if (empty) {
        // Set before the throw, because Step then ends the operation and DoEnd reads it to decide
        // about the link.
        found_ = f;
        if (!f->Visible()) f->SetVisible(true);
        throw Exception("字段 " + f->DisplayName() + " 的字段内容为空，请修正");
      }
    }
    ds.Next();
    Advance();
  }
  return ds.Eof();
}

void TCheckRequired::DoEnd(bool) {
  // After a find the node stays unlinked, so the record found stays current.
  if (!found_ && hadParent_) node_->SetLinked(wasLinked_);
}

// ============================================================================ text export

std::string ExportText(TDataSet& dataSet) {
  std::string out;
  // Filters after encoding: the second byte of a GBK character is 0x40 or more, so no character is
  // cut in half. Tabs and line breaks inside a value are dropped too and cannot shift columns or
  // split lines.
  auto add = [&out](const std::string& utf8) {
    for (char c : gbk::Encode(utf8))
      if (static_cast<unsigned char>(c) >= 32) out += c;
  };
  const TFields& fields = dataSet.Fields();
  // The dataset's last field, visible or not. Of fields A, B and C a record gives a, tab, b, tab,
  // c; with C hidden, it gives a, tab, b, tab.
  const int last = fields.Count() - 1;
  for (int i = 0; i <= last; ++i)
    if (fields[i]->Visible()) {
      add(fields[i]->DisplayLabel());
      out += '\t';
    }
  out += "\r\n";
  // The loop moves the dataset's cursor and leaves it at the end; attached controls do not follow
  // it meanwhile.
  dataSet.DisableControls();
  try {
    for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) {
      for (int i = 0; i <= last; ++i) {
        TField* f = fields[i];
        if (!f->Visible()) continue;
        add(f->DataType() == ftMemo ? f->AsString() : f->DisplayText());
        if (i != last) out += '\t';
      }
      out += "\r\n";
    }
  } catch (...) {
    // A catch block, not a guard: enabling the controls again refreshes them and may fail.
    dataSet.EnableControls();
    throw;
  }
  dataSet.EnableControls();
  return out;
}

void ExportTextFile(TFileEnv& env, const std::string& fileName, TDataSet& dataSet) {
  // ExportText already returns GBK bytes, so they are written without encoding them again.
  env.ReplaceFile(fileName, ExportText(dataSet));
}
