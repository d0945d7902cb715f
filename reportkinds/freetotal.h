#pragma once
// The free-total report (type 400, "自由统计表"): statistics tables. The form holds table
// pages of free cells; statistic contents in them count, sum, average and take ratios
// over the records of the report's data node, one result per row. A record-dispatcher
// list splits the records into rows (one row without a list), and the output repeats the
// table pages once per row: output page n shows table page n mod PageCount for row
// n div PageCount.
//
// Calculation: PrepareCalc compiles every statistic and empties its results; CalcStep
// takes the node's current record into the rows it falls into and moves on. Condition
// texts are split into their top-level .AND. terms, shared by all contents of the form
// (Factors, looked up by text without regard to letter case) and evaluated at most once
// per record. TFreeTotalCalculation runs the pass in batches of 30 records, one batch per
// call, so a window can run it one step per turn of its event loop.
//
// The result store (TTotalResultInfo) names a database of the program and the fields its
// records keep the results in; a content names the store fields of its own results.
//
// Zero results print as empty text unless the report's OutputZeroValues is set.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/variant.h"
#include "data/dbtreeexpr.h"
#include "report/caption.h"
#include "report/grid.h"
#include "report/report.h"
#include "reportkinds/columnar.h"

class TRootDB;
class TDataSet;

namespace reportkinds {

class TFreeTotalReportForm;

// ---------------------------------------------------------------- record dispatchers

class TBaseRecordDispatches;

class TBaseRecordDispatchor : public TNotifyClass {
 public:
  explicit TBaseRecordDispatchor(TBaseRecordDispatches* owner) : Owner(owner) {}
  TBaseRecordDispatches* Owner;
  const std::string& Title() const { return title_; }
  void SetTitle(const std::string& text);
  // Whether the current record belongs here (after the list's Dispatch).
  bool Matched = false;
  virtual void SaveToStream(TStream& s);
  virtual void LoadFromStream(TStream& s);
  // Decides Matched for the report node's current record.
  virtual void Dispatch() = 0;

 private:
  std::string title_;
};

class TBaseRecordDispatches : public TNotifyClass {
 public:
  explicit TBaseRecordDispatches(TEasyReport* report) : Report(report) {}
  ~TBaseRecordDispatches() override;
  TEasyReport* Report;

  virtual std::unique_ptr<TBaseRecordDispatchor> CreateDispatchor() = 0;
  // Re-resolves the references for the report form's reference map; true when one no
  // longer resolves.
  virtual bool RefreshReferences() = 0;
  // int32 count, then each dispatcher.
  virtual void SaveToStream(TStream& s);
  virtual void LoadFromStream(TStream& s);
  virtual void Prepare() {}
  // Every dispatcher decides in list order.
  virtual void Dispatch();

  int Count() const { return static_cast<int>(items_.size()); }
  // "下标不能小于0", "下标%d超界".
  TBaseRecordDispatchor& GetItem(int i) const;
  void Add(std::unique_ptr<TBaseRecordDispatchor> item) { Insert(Count(), std::move(item)); }
  void Insert(int i, std::unique_ptr<TBaseRecordDispatchor> item);
  // Silent.
  void Clear();
  // A dispatcher of the list's kind whose changes reach the list; not added.
  std::unique_ptr<TBaseRecordDispatchor> NewItem();
  // The first dispatcher of that exact title (case-sensitive), -1 when none.
  int IndexOfTitle(const std::string& text) const;

 protected:
  void CheckIndex(int i, bool allowEnd) const;
  TClientDS* Node() const;
  std::vector<std::unique_ptr<TBaseRecordDispatchor>> items_;
};

// A named logical condition; a record belongs to every dispatcher whose condition holds.
class TExprDispatchor : public TBaseRecordDispatchor {
 public:
  using TBaseRecordDispatchor::TBaseRecordDispatchor;
  ~TExprDispatchor() override;
  const std::string& Condition() const { return condition_; }
  // Stored also when it does not compile; CompileError() then holds the message.
  void SetCondition(const std::string& text);
  const std::string& CompileError() const { return compileError_; }
  void SaveToStream(TStream& s) override;
  void LoadFromStream(TStream& s) override;
  // A condition that does not compile or evaluate never matches.
  void Dispatch() override;
  // Compiles the condition when not compiled; false (CompileError set) when it fails.
  bool Compile();
  // Rewrites the condition for map; false when it does not compile or map.
  bool MapCondition(TReportDataMap* map);

 private:
  std::string condition_, compileError_;
  std::unique_ptr<TClientDSExpression> expr_;
};

class TExprDispatches : public TBaseRecordDispatches {
 public:
  using TBaseRecordDispatches::TBaseRecordDispatches;
  std::unique_ptr<TBaseRecordDispatchor> CreateDispatchor() override;
  bool RefreshReferences() override;
  // A condition that does not compile stops the calculation with
  // "记录分派器“<title>”的条件有错误：<message>" instead of leaving its row empty.
  void Prepare() override;
  TExprDispatchor& Item(int i) const { return static_cast<TExprDispatchor&>(GetItem(i)); }
};

class TFieldDispatchor : public TBaseRecordDispatchor {
 public:
  using TBaseRecordDispatchor::TBaseRecordDispatchor;
  Variant Value;
  void Dispatch() override;
};

// One dispatcher per distinct value of the dispatch fields, in the order the values first
// occur, titled by the title expression on the value's first record; rebuilt by every
// calculation (only the field names and the title expression are stored).
class TFieldDispatches : public TBaseRecordDispatches {
 public:
  using TBaseRecordDispatches::TBaseRecordDispatches;
  ~TFieldDispatches() override;
  const std::string& FieldNames() const { return fieldNames_; }
  const std::string& TitleExpr() const { return titleExpr_; }
  // A name that is no field of the node's dataset raises; nothing changes.
  void SetFieldNames(const std::string& names);
  // The compiler's error raises; the old text stays.
  void SetTitleExpr(const std::string& text);
  std::unique_ptr<TBaseRecordDispatchor> CreateDispatchor() override;
  bool RefreshReferences() override;
  void SaveToStream(TStream& s) override;
  void LoadFromStream(TStream& s) override;
  void Prepare() override;
  void Dispatch() override;
  const Variant& CurrentValue() const { return current_; }

 private:
  std::string fieldNames_, titleExpr_;
  std::unique_ptr<TClientDSExpression> title_;
  Variant current_;
};

// Dispatchers that only carry titles (the summed report's columns); they match nothing.
class TTotalRecordDispatchor : public TBaseRecordDispatchor {
 public:
  using TBaseRecordDispatchor::TBaseRecordDispatchor;
  void Dispatch() override {}
};

class TTotalRecordDispatches : public TBaseRecordDispatches {
 public:
  using TBaseRecordDispatches::TBaseRecordDispatches;
  std::unique_ptr<TBaseRecordDispatchor> CreateDispatchor() override;
  bool RefreshReferences() override { return false; }
};

// The title of the dispatcher whose copy of the table pages is printed.
class TRecordDispatchTitleContent : public TCaptionContent {
 public:
  using TCaptionContent::TCaptionContent;
  std::string_view ClassName() const override { return "TRecordDispatchTitleContent"; }
  std::string_view GetEditPanelClass() const override { return "TRecordDispatchTitleContentEditPanel"; }
};

// ---------------------------------------------------------------- result store

// The four bookkeeping fields of stored results: the report id, the dispatcher's order
// and title, and the row number.
class TResultBookkeepingFields : public TNotifyClass {
 public:
  const std::string& ReportIDField() const { return fields_[0]; }
  const std::string& DispatchOrderField() const { return fields_[1]; }
  const std::string& DispatcherTitleField() const { return fields_[2]; }
  const std::string& RowNoField() const { return fields_[3]; }
  // The field of that name and type (string, integer, string, integer) in the results'
  // dataset, else "上报标识储存字段类型必须为字符型", "分派顺序号储存字段类型必须为整数型",
  // "分派器标题储存字段类型必须为字符型", "记录行号储存字段类型必须为整数型".
  void SetReportIDField(const std::string& name);
  void SetDispatchOrderField(const std::string& name);
  void SetDispatcherTitleField(const std::string& name);
  void SetRowNoField(const std::string& name);

 protected:
  // Raises when the results' dataset has no field of that name, or message when its
  // type is not text (string) or a whole number.
  virtual void CheckField(const std::string& name, bool text, const char* message) const = 0;
  // The four names in order, each through its setter.
  void SetFieldNames(const std::string (&names)[4]);
  void SaveFieldNames(TStream& s) const;
  // Empties the names without a notification.
  void ForgetFieldNames();

 private:
  void SetField(int i, const std::string& name, bool text, const char* message);
  std::string fields_[4];
};

// The database results are kept in and its four bookkeeping fields.
class TTotalResultInfo : public TResultBookkeepingFields {
 public:
  explicit TTotalResultInfo(TEasyReport* report);
  ~TTotalResultInfo() override;
  TEasyReport* Report;
  TDataSet* DataSet() const { return dataSet_; }
  const std::string& DatabaseName() const { return databaseName_; }

  // "请设置统计结果储存数据库" without a database.
  void CheckDataSet() const;
  // Opens the database of that id; only an id of the program's databases (L_DB) is
  // opened ("统计结果储存数据库“<id>”不是本程序的数据库"). Clears the four field names.
  // An error keeps the old state.
  void SetDatabaseName(const std::string& name);
  // Five stream strings: database, then the four fields.
  void LoadFromStream(TStream& s);
  void SaveToStream(TStream& s) const;

 protected:
  // The store's field; an integer field is ftInteger.
  void CheckField(const std::string& name, bool text, const char* message) const override;

 private:
  std::unique_ptr<TRootDB> db_;
  TDataSet* dataSet_ = nullptr;
  std::string databaseName_;
};

// Whether id names a database of the running program (a DBID of L_DB).
bool IsKnownDatabaseID(const std::string& id);

// ---------------------------------------------------------------- statistic contents

// A condition term shared by the contents of a form: evaluated at most once per record.
class TFactorExpr : public TClientDSExpression {
 public:
  using TClientDSExpression::TClientDSExpression;
  bool Evaluated = false;
  bool Value = false;
  std::int64_t Evaluations = 0;  // how often it was evaluated (for measuring)
};

// A named store field and the row it belongs to, as GetResultFields lists them.
using TResultFieldList = std::vector<std::pair<std::string, int>>;

// A result a statistic content keeps: the name of the field it is stored in and its
// values, one per row (one per column in the summed report); a count is a whole number.
struct TResultSlot {
  std::string* Field;
  std::vector<double>* Values = nullptr;
  std::vector<std::int32_t>* Counts = nullptr;
  // New entries are 0.
  void Resize(int n) const;
  void Zero() const;
  // A count takes the whole part of v.
  void Set(int i, double v) const;
  void Add(int i, double v) const;
};

// The shown value of an average (0 without a value) and of a percentage (0 for a zero
// denominator).
double AverageOf(double sum, std::int32_t count);
double PercentOf(double numerator, double denominator);

class TBaseFreeTotalContent : public TCaptionContent {
 public:
  explicit TBaseFreeTotalContent(TCell* cell);
  ~TBaseFreeTotalContent() override;
  std::int32_t RowCount() const { return rowCount_; }
  std::int32_t RowNo() const { return rowNo_; }
  void SetRowNo(std::int32_t v);
  // 0 gives 1; results keep their entries, new ones are 0.
  virtual void SetRowCount(std::int32_t n);
  void SetFormatText(const std::string& text) override { SetCaption(text); }
  void Assign(const TContent& source) override;
  void LoadFromStream(TStream& s) override;
  void SaveToStream(TStream& s) override;
  bool RefreshReference() override;

  // The value of row (counts, sums; sum / count; numerator x 100 / denominator; 0 for a
  // zero divisor) and its output text: empty for 0 unless the report outputs zero
  // values; else the caption as number format; else up to 15 significant digits.
  virtual double GetResultValue(int row) const = 0;
  std::string GetResultText(int row) const;
  // Takes the report node's current record into row.
  virtual void Accumulate(int row) = 0;
  // Compiles, registers the condition terms with the form and zeroes the results.
  virtual void Prepare() = 0;
  // The result fields: a name the store no longer has is cleared; each named one with
  // RowNo; all cleared; whether every one is named.
  void CheckResultFields();
  void GetResultFields(TResultFieldList& list) const;
  void ClearResultFields();
  bool HasResultFields() const;
  // Row's results := / into / += the store's current record.
  void LoadResult(int row);
  void SaveResult(int row);
  void AddResult(int row);

  TFreeTotalReportForm* GetForm() const;

 protected:
  // The kind's texts: the expressions, and the result fields (names only with a store).
  virtual std::vector<std::string*> ExprTexts() = 0;
  virtual void SetExprText(int i, const std::string& text) = 0;
  virtual std::vector<std::string*> FieldNames() = 0;
  virtual void SetFieldName(int i, const std::string& name) = 0;
  // The kind's results, in the order they are read from and written to the store.
  virtual std::vector<TResultSlot> ResultSlots() = 0;
  void ResizeResults();
  // Every result 0, one per row.
  void ZeroResults();
  // Compiles text on the report node for types into e (kept when compiling fails).
  void SetExpr(std::string& stored, std::unique_ptr<TClientDSExpression>& e, const std::string& text,
               TExprValueTypes types, bool always = false);
  // A result-field setter: with a store the field must exist; without one the name clears.
  void SetResultField(std::string& stored, const std::string& name);
  // Splits a condition into its .AND. terms, registered with the form.
  std::vector<int> RegisterFactors(const std::string& condition);
  bool FactorsHold(const std::vector<int>& factors) const;
  TDataSet& Store() const;
  // The value of a numeric expression on the current record.
  static double ValueOf(TClientDSExpression& e);
  std::unique_ptr<TClientDSExpression> Compile(const std::string& text, TExprValueTypes types) const;
  void ClearMissing(std::string& name) const;

 private:
  std::int32_t rowCount_ = 1;
  std::int32_t rowNo_ = 0;
};

// A statistic with one result per row (counts and sums).
class TFreeTotalOneResultContent : public TBaseFreeTotalContent {
 public:
  using TBaseFreeTotalContent::TBaseFreeTotalContent;
  const std::string& ResultField() const { return resultField_; }
  void SetResultField(const std::string& name) { TBaseFreeTotalContent::SetResultField(resultField_, name); }
  std::vector<double> Results;
  double GetResultValue(int row) const override { return Results.at(static_cast<std::size_t>(row)); }

 protected:
  std::vector<std::string*> FieldNames() override { return {&resultField_}; }
  void SetFieldName(int, const std::string& name) override { SetResultField(name); }
  std::vector<TResultSlot> ResultSlots() override { return {{&resultField_, &Results}}; }

 private:
  std::string resultField_;
};

class TFreeTotalCountContent : public TFreeTotalOneResultContent {
 public:
  using TFreeTotalOneResultContent::TFreeTotalOneResultContent;
  std::string_view ClassName() const override { return "TFreeTotalCountContent"; }
  std::string_view GetEditPanelClass() const override { return "TFreeTotalCountContentEditPanel"; }
  const std::string& CountExpr() const { return countExpr_; }
  void SetCountExpr(const std::string& text);
  void Accumulate(int row) override;
  void Prepare() override;

 protected:
  std::vector<std::string*> ExprTexts() override { return {&countExpr_}; }
  void SetExprText(int, const std::string& text) override { SetCountExpr(text); }

 private:
  std::string countExpr_;
  std::vector<int> factors_;
};

class TFreeTotalSumContent : public TFreeTotalOneResultContent {
 public:
  using TFreeTotalOneResultContent::TFreeTotalOneResultContent;
  std::string_view ClassName() const override { return "TFreeTotalSumContent"; }
  std::string_view GetEditPanelClass() const override { return "TFreeTotalSumContentEditPanel"; }
  const std::string& SumExpr() const { return sumExpr_; }
  void SetSumExpr(const std::string& text);
  void Accumulate(int row) override;
  void Prepare() override;

 protected:
  std::vector<std::string*> ExprTexts() override { return {&sumExpr_}; }
  void SetExprText(int, const std::string& text) override { SetSumExpr(text); }

 private:
  std::string sumExpr_;
  std::unique_ptr<TClientDSExpression> sum_;
};

class TFreeTotalAverageContent : public TBaseFreeTotalContent {
 public:
  using TBaseFreeTotalContent::TBaseFreeTotalContent;
  std::string_view ClassName() const override { return "TFreeTotalAverageContent"; }
  std::string_view GetEditPanelClass() const override { return "TFreeTotalAverageContentEditPanel"; }
  const std::string& AverageExpr() const { return averageExpr_; }
  const std::string& FilterExpr() const { return filterExpr_; }
  void SetAverageExpr(const std::string& text);
  void SetFilterExpr(const std::string& text);
  const std::string& ValueField() const { return valueField_; }
  const std::string& CountField() const { return countField_; }
  void SetValueField(const std::string& name) { SetResultField(valueField_, name); }
  void SetCountField(const std::string& name) { SetResultField(countField_, name); }
  std::vector<std::int32_t> Counts;
  std::vector<double> Sums;
  double GetResultValue(int row) const override;
  void Accumulate(int row) override;
  void Prepare() override;

 protected:
  std::vector<std::string*> ExprTexts() override { return {&averageExpr_, &filterExpr_}; }
  void SetExprText(int i, const std::string& text) override { i == 0 ? SetAverageExpr(text) : SetFilterExpr(text); }
  std::vector<std::string*> FieldNames() override { return {&valueField_, &countField_}; }
  void SetFieldName(int i, const std::string& name) override { i == 0 ? SetValueField(name) : SetCountField(name); }
  std::vector<TResultSlot> ResultSlots() override { return {{&countField_, nullptr, &Counts}, {&valueField_, &Sums}}; }

 private:
  std::string averageExpr_, filterExpr_, valueField_, countField_;
  std::unique_ptr<TClientDSExpression> value_, filter_;
  std::vector<int> factors_;
};

// A percentage: numerator x 100 / denominator per row.
class TFreeTotalRatioContent : public TBaseFreeTotalContent {
 public:
  using TBaseFreeTotalContent::TBaseFreeTotalContent;
  const std::string& NumeratorField() const { return numeratorField_; }
  const std::string& DenominatorField() const { return denominatorField_; }
  void SetNumeratorField(const std::string& name) { SetResultField(numeratorField_, name); }
  void SetDenominatorField(const std::string& name) { SetResultField(denominatorField_, name); }
  std::vector<double> Denominators, Numerators;
  double GetResultValue(int row) const override;

 protected:
  std::vector<std::string*> FieldNames() override { return {&numeratorField_, &denominatorField_}; }
  void SetFieldName(int i, const std::string& name) override {
    i == 0 ? SetNumeratorField(name) : SetDenominatorField(name);
  }
  std::vector<TResultSlot> ResultSlots() override {
    return {{&numeratorField_, &Numerators}, {&denominatorField_, &Denominators}};
  }
  std::string numeratorField_, denominatorField_;
};

class TFreeTotalRateContent : public TFreeTotalRatioContent {
 public:
  using TFreeTotalRatioContent::TFreeTotalRatioContent;
  std::string_view ClassName() const override { return "TFreeTotalRateContent"; }
  std::string_view GetEditPanelClass() const override { return "TFreeTotalRateContentEditPanel"; }
  const std::string& TotalCondition() const { return total_; }
  const std::string& NumeratorCondition() const { return numerator_; }
  const std::string& WeightExpr() const { return weight_; }
  void SetTotalCondition(const std::string& text);
  void SetNumeratorCondition(const std::string& text);
  void SetWeightExpr(const std::string& text);
  void Accumulate(int row) override;
  void Prepare() override;

 protected:
  std::vector<std::string*> ExprTexts() override { return {&total_, &numerator_, &weight_}; }
  void SetExprText(int i, const std::string& text) override {
    i == 0 ? SetTotalCondition(text) : i == 1 ? SetNumeratorCondition(text) : SetWeightExpr(text);
  }

 private:
  std::string total_, numerator_, weight_;
  std::unique_ptr<TClientDSExpression> totalExpr_, numeratorExpr_, weightExpr_;
  std::vector<int> totalFactors_, numeratorFactors_;
};

class TFreeTotalRateTwoContent : public TFreeTotalRatioContent {
 public:
  using TFreeTotalRatioContent::TFreeTotalRatioContent;
  std::string_view ClassName() const override { return "TFreeTotalRateTwoContent"; }
  std::string_view GetEditPanelClass() const override { return "TFreeTotalRateContentTwoEditPanel"; }
  const std::string& DenominatorExpr() const { return denominator_; }
  const std::string& NumeratorExpr() const { return numerator_; }
  void SetDenominatorExpr(const std::string& text);
  void SetNumeratorExpr(const std::string& text);
  void Accumulate(int row) override;
  void Prepare() override;

 protected:
  std::vector<std::string*> ExprTexts() override { return {&denominator_, &numerator_}; }
  void SetExprText(int i, const std::string& text) override {
    i == 0 ? SetDenominatorExpr(text) : SetNumeratorExpr(text);
  }
  void SetFieldName(int i, const std::string& name) override;

 private:
  std::string denominator_, numerator_;
  std::unique_ptr<TClientDSExpression> denominatorExpr_, numeratorExpr_;
};

// ---------------------------------------------------------------- pages of statistics

// What a statistics page shows in the cells of its own contents (statistics and
// dispatcher titles); the common contents are drawn by DrawStatisticsPage and friends.
struct TStatisticsPageTexts {
  int TablePage = 0;       // page numbers show TablePage + 1
  int TablePageCount = 0;  // page counts show this
  bool WithData = false;
  // The text of a content of the kind's own (false: not one of them, draws nothing).
  // present false: the cell shows its frame only.
  std::function<bool(TContent& content, std::string& text, bool& present)> OwnText;
};

void DrawStatisticsDesign(TReportForm& form, TRptCustomGrid& grid, TCanvas& canvas, int scale,
                          const std::function<bool(TContent&, std::string&)>& placeholder);
void PrintStatisticsPage(TReportForm& form, TRptCustomGrid& grid, TCanvas& canvas, int scale,
                         const TStatisticsPageTexts& texts);
void ExportStatisticsPage(TReportForm& form, TRptCustomGrid& grid, TOutToExcelPage& sheet,
                          const TStatisticsPageTexts& texts);

// ---------------------------------------------------------------- the form and report

class TFreeTotalReportForm : public TReportForm {
 public:
  TFreeTotalReportForm(TEasyReport* report, int pageWidth, int pageHeight);
  ~TFreeTotalReportForm() override;
  std::string_view ClassName() const override { return "TFreeTotalReportForm"; }

  TCoverPages& Pages() { return *pages_; }
  int PageCount() const { return pages_->Count(); }
  TRptCustomGrid& GetPage(int i) const { return pages_->GetPage(i); }
  // The dispatcher count when a list holds one, else 1.
  int RowCount() const;
  // The output pages with data: PageCount x RowCount.
  int OutputPageCount() const { return PageCount() * RowCount(); }
  bool Calculated = false;

  bool HasResultStore() const { return resultInfo_ != nullptr; }
  TTotalResultInfo* ResultInfo() const { return resultInfo_.get(); }
  void SetHasResultStore(bool on);
  TBaseRecordDispatches* Dispatches() const { return dispatches_.get(); }
  void SetDispatches(std::unique_ptr<TBaseRecordDispatches> list);

  // The factor of a condition term (added when new) and its value on the current record.
  int AddFactor(const std::string& text);
  bool FactorValue(int i);
  TFactorExpr& Factor(int i) const { return *factors_.at(static_cast<std::size_t>(i)).second; }
  int FactorCount() const { return static_cast<int>(factors_.size()); }
  void ClearFactors();

  // Every statistic content in page and cell order.
  std::vector<TBaseFreeTotalContent*> StatisticContents() const;
  // Readies a calculation (the caller puts the node's tree on its first records).
  void PrepareCalc();
  // Takes the node's current record and moves on; true at the end of the data.
  bool CalcStep();

  void RefreshReferences() override;
  void Clear() override;
  void DrawDesign(TCanvas& canvas, int pageIndex, int scalePercent) override;
  void PrintPage(TCanvas& canvas, int pageNo, std::uint8_t withData, int scalePercent) override;
  void ExportPage(TOutToExcelPage& page, int pageNo, std::uint8_t withData) override;
  void LoadFromStream(TStream& s) override;
  void SaveToStream(TStream& s) override;

  // Output page n with data: table page and row.
  void MapPage(int pageNo, bool withData, int& tablePage, int& row) const;
  // The report's data node (null when none).
  TClientDS* DataNode() const;

 private:
  void DispatchesChanged();
  void ResultInfoChanged();
  void HookDispatches();
  TStatisticsPageTexts Texts(int pageNo, bool withData);
  std::unique_ptr<TCoverPages> pages_;
  std::unique_ptr<TTotalResultInfo> resultInfo_;
  std::unique_ptr<TBaseRecordDispatches> dispatches_;
  std::vector<std::pair<std::string, std::unique_ptr<TFactorExpr>>> factors_;
  std::vector<TBaseFreeTotalContent*> calcContents_;  // during a calculation
};

class TFreeTotalReport : public TEasyReport {
 public:
  std::string_view ClassName() const override { return "TFreeTotalReport"; }
  TFreeTotalReportForm& FreeTotalForm() { return static_cast<TFreeTotalReportForm&>(Form()); }

 protected:
  std::unique_ptr<TReportForm> CreateForm(int pageWidth, int pageHeight) override;
  friend class TEasyReport;
};

// ---------------------------------------------------------------- the calculation

// One pass over the records of the report's data node, in batches of 30 records.
//
//   TFreeTotalCalculation calc(form);
//   calc.OnProgress = [](int processed) { ... };  // before every batch
//   calc.Start();                                 // first records, PrepareCalc
//   while (calc.Step()) {}                        // one batch per call
//
// Errors of preparing, dispatching and evaluating raise out of Start and Step; the form
// is then not Calculated.
class TFreeTotalCalculation {
 public:
  static constexpr int kBatch = 30;
  explicit TFreeTotalCalculation(TFreeTotalReportForm& form) : form_(form) {}
  std::function<void(int processed)> OnProgress;
  // The CalcStep calls made so far.
  int Processed = 0;
  void Start();
  // One batch; false once the data ended (or there was nothing to do).
  bool Step();
  bool Finished() const { return finished_; }
  // Start, then every batch.
  void Run();

 private:
  TFreeTotalReportForm& form_;
  TDataSet* data_ = nullptr;
  bool finished_ = false;
};

// Registers the statistic and dispatcher-title contents and the free-total report (kept
// when registered already).
void RegisterFreeTotalReport(TReportClassRegister& reg);

}  // namespace reportkinds
