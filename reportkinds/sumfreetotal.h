#pragma once
// The summed free-total report (type 410, "自由统计数据表"): adds up statistic results
// stored as rows of a results dataset (the report's data node), in the layout of the
// free-total result store. Each statistic cell names a row number and one or two stored
// value fields; SumResults adds the values of every row with that row number. With a
// dispatcher list the rows are spread over columns by their dispatcher title (in the
// order the titles first occur), and the table pages are printed once per column.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "reportkinds/freetotal.h"

namespace reportkinds {

class TSumFreeTotalReportForm;

// The bookkeeping fields of the results dataset.
class TSumTotalResultInfo : public TNotifyClass {
 public:
  explicit TSumTotalResultInfo(TEasyReport* report) : Report(report) {}
  TEasyReport* Report;
  // The data source's dataset (null when none).
  TDataSet* GetDataSet() const;
  const std::string& ReportIDField() const { return fields_[0]; }
  const std::string& DispatchOrderField() const { return fields_[1]; }
  const std::string& DispatcherTitleField() const { return fields_[2]; }
  const std::string& RowNoField() const { return fields_[3]; }
  // A missing field raises the dataset's error; a field of the wrong type
  // "上报标识储存字段类型必须为字符型", "分派顺序号储存字段类型必须为整数型",
  // "分派器标题储存字段类型必须为字符型" or "记录行号储存字段类型必须为整数型".
  void SetReportIDField(const std::string& name);
  void SetDispatchOrderField(const std::string& name);
  void SetDispatcherTitleField(const std::string& name);
  void SetRowNoField(const std::string& name);
  void LoadFromStream(TStream& s);
  void SaveToStream(TStream& s) const;

 private:
  void SetField(int i, const std::string& name, bool text, const char* message);
  std::string fields_[4];
};

class TSumBaseFreeTotalContent : public TCaptionContent {
 public:
  using TCaptionContent::TCaptionContent;
  std::int32_t ColumnCount() const { return columnCount_; }
  std::int32_t RowNo() const { return rowNo_; }
  void SetRowNo(std::int32_t v);
  // 0 or less gives 1; new columns start at 0.
  virtual void SetColumnCount(std::int32_t n);
  virtual void Reset() = 0;
  // Column c := / += the values of the dataset's current row.
  virtual void SetValue(int c) = 0;
  virtual void AddValue(int c) = 0;
  virtual double GetValue(int c) const = 0;
  // Empty for 0 unless the report outputs zero values; else the caption as number
  // format; else FloatToStr.
  std::string GetText(int c) const;
  // Each value field name with RowNo.
  virtual void ListFields(TResultFieldList& list) const = 0;
  TSumFreeTotalReportForm* GetForm() const;
  void Assign(const TContent& source) override;
  void LoadFromStream(TStream& s) override;
  void SaveToStream(TStream& s) override;
  std::string_view GetEditPanelClass() const override { return {}; }

 protected:
  virtual std::vector<std::string*> Fields() = 0;
  virtual void Resize() = 0;
  // Looks the name up in the results dataset (its error raises), then stores it.
  void SetFieldName(std::string& stored, const std::string& name);
  double Read(const std::string& field) const;

 private:
  std::int32_t columnCount_ = 1;
  std::int32_t rowNo_ = 0;
};

class TSumFreeTotalCountContent : public TSumBaseFreeTotalContent {
 public:
  using TSumBaseFreeTotalContent::TSumBaseFreeTotalContent;
  std::string_view ClassName() const override { return "TSumFreeTotalCountContent"; }
  const std::string& ValueField() const { return valueField_; }
  void SetValueField(const std::string& name) { SetFieldName(valueField_, name); }
  std::vector<double> Values = std::vector<double>(1, 0.0);
  void Reset() override;
  void SetValue(int c) override;
  void AddValue(int c) override;
  double GetValue(int c) const override { return Values.at(static_cast<std::size_t>(c)); }
  void ListFields(TResultFieldList& list) const override;

 protected:
  std::vector<std::string*> Fields() override { return {&valueField_}; }
  void Resize() override { Values.resize(static_cast<std::size_t>(ColumnCount()), 0.0); }

 private:
  std::string valueField_;
};

class TSumFreeTotalSumContent : public TSumFreeTotalCountContent {
 public:
  using TSumFreeTotalCountContent::TSumFreeTotalCountContent;
  std::string_view ClassName() const override { return "TSumFreeTotalSumContent"; }
};

class TSumFreeTotalAverageContent : public TSumBaseFreeTotalContent {
 public:
  using TSumBaseFreeTotalContent::TSumBaseFreeTotalContent;
  std::string_view ClassName() const override { return "TSumFreeTotalAverageContent"; }
  const std::string& SumField() const { return sumField_; }
  const std::string& CountField() const { return countField_; }
  void SetSumField(const std::string& name) { SetFieldName(sumField_, name); }
  void SetCountField(const std::string& name) { SetFieldName(countField_, name); }
  std::vector<std::int32_t> Counts = std::vector<std::int32_t>(1, 0);
  std::vector<double> Sums = std::vector<double>(1, 0.0);
  void Reset() override;
  void SetValue(int c) override;
  void AddValue(int c) override;
  double GetValue(int c) const override;
  void ListFields(TResultFieldList& list) const override;

 protected:
  std::vector<std::string*> Fields() override { return {&sumField_, &countField_}; }
  void Resize() override;

 private:
  std::string sumField_, countField_;
};

class TSumFreeTotalRateContent : public TSumBaseFreeTotalContent {
 public:
  using TSumBaseFreeTotalContent::TSumBaseFreeTotalContent;
  std::string_view ClassName() const override { return "TSumFreeTotalRateContent"; }
  const std::string& NumeratorField() const { return numeratorField_; }
  const std::string& DenominatorField() const { return denominatorField_; }
  void SetNumeratorField(const std::string& name) { SetFieldName(numeratorField_, name); }
  void SetDenominatorField(const std::string& name) { SetFieldName(denominatorField_, name); }
  std::vector<double> Denominators = std::vector<double>(1, 0.0), Numerators = std::vector<double>(1, 0.0);
  void Reset() override;
  void SetValue(int c) override;
  void AddValue(int c) override;
  double GetValue(int c) const override;
  void ListFields(TResultFieldList& list) const override;

 protected:
  // The stream's order: numerator, then denominator.
  std::vector<std::string*> Fields() override { return {&numeratorField_, &denominatorField_}; }
  void Resize() override;

 private:
  std::string numeratorField_, denominatorField_;
};

class TSumFreeTotalReportForm : public TReportForm {
 public:
  TSumFreeTotalReportForm(TEasyReport* report, int pageWidth, int pageHeight);
  ~TSumFreeTotalReportForm() override;
  std::string_view ClassName() const override { return "TSumFreeTotalReportForm"; }

  TCoverPages& Pages() { return *pages_; }
  int TablePageCount() const { return pages_->Count(); }
  TRptCustomGrid& GetTablePage(int i) const { return pages_->GetPage(i); }
  TSumTotalResultInfo& ResultInfo() { return *resultInfo_; }
  TTotalRecordDispatches* Dispatches() const { return dispatches_.get(); }
  void SetHasDispatches(bool on);
  // The dispatcher count when the list holds one, else 1.
  int ColumnCount() const;
  int OutputPageCount() const { return TablePageCount() * ColumnCount(); }
  std::vector<TSumBaseFreeTotalContent*> SumContents() const;
  // Adds up the results dataset into every summed content (its errors raise).
  void SumResults();

  void Clear() override;
  void DrawDesign(TCanvas& canvas, int pageIndex, int scalePercent) override;
  void PrintPage(TCanvas& canvas, int pageNo, std::uint8_t withData, int scalePercent) override;
  void ExportPage(TOutToExcelPage& page, int pageNo, std::uint8_t withData) override;
  void LoadFromStream(TStream& s) override;
  void SaveToStream(TStream& s) override;

 private:
  TStatisticsPageTexts Texts(int pageNo, bool withData);
  std::unique_ptr<TCoverPages> pages_;
  std::unique_ptr<TSumTotalResultInfo> resultInfo_;
  std::unique_ptr<TTotalRecordDispatches> dispatches_;
};

class TSumFreeTotalReport : public TEasyReport {
 public:
  std::string_view ClassName() const override { return "TSumFreeTotalReport"; }
  TSumFreeTotalReportForm& SumForm() { return static_cast<TSumFreeTotalReportForm&>(Form()); }

 protected:
  std::unique_ptr<TReportForm> CreateForm(int pageWidth, int pageHeight) override;
  friend class TEasyReport;
};

void RegisterSumFreeTotalReport(TReportClassRegister& reg);

}  // namespace reportkinds
