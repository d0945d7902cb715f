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
class TSumTotalResultInfo : public TResultBookkeepingFields {
 public:
  explicit TSumTotalResultInfo(TEasyReport* report) : Report(report) {}
  TEasyReport* Report;
  // The data source's dataset (null when none).
  TDataSet* GetDataSet() const;
  void LoadFromStream(TStream& s);
  void SaveToStream(TStream& s) const;

 protected:
  // The data source's field ("报表没有绑定数据库" without one; a missing field raises the
  // dataset's error); an integer field is ftInteger or ftSmallint.
  void CheckField(const std::string& name, bool text, const char* message) const override;
};

class TSumBaseFreeTotalContent : public TCaptionContent {
 public:
  using TCaptionContent::TCaptionContent;
  std::int32_t ColumnCount() const { return columnCount_; }
  std::int32_t RowNo() const { return rowNo_; }
  void SetRowNo(std::int32_t v);
  // 0 or less gives 1; new columns start at 0.
  virtual void SetColumnCount(std::int32_t n);
  void Reset();
  // Column c := / += the values of the dataset's current row.
  void SetValue(int c);
  void AddValue(int c);
  virtual double GetValue(int c) const = 0;
  // Empty for 0 unless the report outputs zero values; else the caption as number
  // format; else FloatToStr.
  std::string GetText(int c) const;
  // Each value field name with RowNo.
  void ListFields(TResultFieldList& list) const;
  TSumFreeTotalReportForm* GetForm() const;
  void Assign(const TContent& source) override;
  void LoadFromStream(TStream& s) override;
  void SaveToStream(TStream& s) override;
  std::string_view GetEditPanelClass() const override { return {}; }

 protected:
  virtual std::vector<std::string*> Fields() = 0;
  // The kind's values, in the order they are read.
  virtual std::vector<TResultSlot> ValueSlots() = 0;
  void Resize();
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
  double GetValue(int c) const override { return Values.at(static_cast<std::size_t>(c)); }

 protected:
  std::vector<std::string*> Fields() override { return {&valueField_}; }
  std::vector<TResultSlot> ValueSlots() override { return {{&valueField_, &Values}}; }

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
  double GetValue(int c) const override;

 protected:
  std::vector<std::string*> Fields() override { return {&sumField_, &countField_}; }
  std::vector<TResultSlot> ValueSlots() override { return {{&countField_, nullptr, &Counts}, {&sumField_, &Sums}}; }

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
  double GetValue(int c) const override;

 protected:
  // The stream's order: numerator, then denominator.
  std::vector<std::string*> Fields() override { return {&numeratorField_, &denominatorField_}; }
  std::vector<TResultSlot> ValueSlots() override {
    return {{&numeratorField_, &Numerators}, {&denominatorField_, &Denominators}};
  }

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
