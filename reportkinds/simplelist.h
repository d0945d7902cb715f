#pragma once
// The simple list (type 100, "简表"): the records of the report's node, one per body row,
// row after row and column set after column set. Body columns are the simple-list
// contents (report/contents.h): expression columns, value columns with page and running
// totals, row numbers, and detail columns spread over sub-columns.
//
// When a value column (or a detail column) sums or averages per page or running, the last
// body rows of every column set are total rows: the page-total row, then the running-total
// row. The other D = rows - totals rows receive records, D x (RepeatCount + 1) per page.
// Without running totals every page is positioned from its number (fixed paging);
// with them the pages are found one after another and the running totals travel from page
// to page in the page bookmarks (the carry-over stream: per running column, in cell order,
// float64 sum and int32 count, or per sub-column the sums then the counts).
//
// Drawing a page of a report without fixed paging before every page before it was drawn
// once raises "不能打印". A layout that cannot be paginated (no data row, a row height of
// 0 or taller than the page) raises its message when a page with data is drawn.

#include <memory>
#include <string>

#include "reportkinds/columnar.h"

class TSimpleBodySumContent;
class TSimpleBodySubArraySumContent;

namespace reportkinds {

class TSimpleListBodyCell : public TColumnarBodyGridCell {
 public:
  using TColumnarBodyGridCell::TColumnarBodyGridCell;
  std::string_view ClassName() const override { return "TSimpleListBodyCell"; }
  // A plain expression column is read as a value column without totals.
  void LoadContent(TStream& s) override;
};

class TSimpleListBodyGrid : public TColumnarBodyGrid {
 public:
  using TColumnarBodyGrid::TColumnarBodyGrid;
  std::string_view ClassName() const override { return "TSimpleListBodyGrid"; }

 protected:
  std::unique_ptr<TCell> CreateCell() override;
};

class TSimpleListReportForm : public TColumnarReportForm {
 public:
  using TColumnarReportForm::TColumnarReportForm;
  std::string_view ClassName() const override { return "TSimpleListReportForm"; }

  TSimpleListBodyGrid& SimpleBodyGrid() const { return static_cast<TSimpleListBodyGrid&>(BodyGrid()); }
  // The body page after the last one drawn.
  int NextPage() const { return nextPage_; }

  void RefreshReferences() override;
  void DrawDesign(TCanvas& canvas, int pageIndex, int scalePercent) override;
  void PrintPage(TCanvas& canvas, int pageIndex, std::uint8_t withData, int scalePercent) override;
  void ExportPage(TOutToExcelPage& sheet, int pageIndex, std::uint8_t withData) override;
  void LoadFromStream(TStream& s) override;
  bool HasFixedPaging() const override;
  int DataRowCount() const override;
  // Whether a total row is reserved for page totals and for running totals.
  bool HasPageRow() const;
  bool HasRunningRow() const;

 protected:
  std::unique_ptr<TColumnarBodyGrid> CreateBodyGrid() override;

 private:
  struct TPageWalk;
  // Positions the data for body page pageIndex and reads the carried totals.
  void BeginPage(TPageWalk& w, int pageIndex, bool withData);
  // Records the bookmark of the next page and the totals it carries.
  void EndPage(TPageWalk& w, int pageIndex);
  void ResetPageSums();
  // The text of a value, row-number or sum column in a row of kind (0 data, 1 page total,
  // 2 running total) for record number; false when the column shows no text there.
  static bool RowText(TContent* c, int kind, int number, std::string& text);
  std::string SaveRunningTotals() const;
  void LoadRunningTotals(const std::string& bytes);

  int nextPage_ = -1;
  TClientDSBookmark nextPositions_;
};

class TSimpleListReport : public TEasyReport {
 public:
  std::string_view ClassName() const override { return "TSimpleListReport"; }
  TSimpleListReportForm& ListForm() { return static_cast<TSimpleListReportForm&>(Form()); }

 protected:
  std::unique_ptr<TReportForm> CreateForm(int pageWidth, int pageHeight) override;
  friend class TEasyReport;
};

// Registers the report kinds of this folder in reg (a kind registered already stays).
void RegisterReportKinds(TReportClassRegister& reg);

}  // namespace reportkinds
