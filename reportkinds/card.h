#pragma once
// The card kinds: one card per record of the report's node, Columns x Rows equal card
// slots to a page. Every slot shows the same card (one cell grid designed in the first
// slot) filled with one record; the contents are those of the full report (texts, rich
// text, pictures, fields, barcodes, expressions, detail lists). PrintOrder 0 fills a
// column top to bottom and the columns left to right, 1 fills a row left to right and the
// rows top to bottom.
//
// The card report (type 300, "卡片") finds its pages from the record count:
// (records - 1) div (Columns x Rows) + 1, so an empty node gives one page of empty slots,
// or none with a single slot. Its print order is chosen in the preview and not stored.
//
// The enhanced card report (type 310, "增强卡片") adds a head and a foot band drawn once
// on every page, stores its print order, and may hold a group expression: a page ends
// early when the expression's value changes from one record to the next. Its pages are
// found one after another, recording a bookmark for each page start (the columnar
// pagination); a page asked for before the pages up to it were drawn raises "不能打印".
//
// Both reuse the columnar base for what a preview and a print run need (bookmarks, the
// record count, fixed or found paging); the base's bands stay empty and are not stored.
//
// Slot geometry (0.1 mm): a span of length L cut into n slots gives the first L mod n
// slots one unit more (SplitSpan). Columns share the printable width; the card's rows the
// printable height, the enhanced card's rows the height between the head band's bottom
// and the foot band's top. A stored or set count of 0 or less, or one that leaves a slot
// without width or height, is refused with a message that names it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "reportkinds/columnar.h"

class TArrayContent;
class TClientDSExpression;

namespace reportkinds {

class TCardFormBase : public TColumnarReportForm {
 public:
  TCardFormBase(TEasyReport* report, int pageWidth, int pageHeight);
  ~TCardFormBase() override;

  TRptCustomGrid& CardGrid() const { return *card_; }
  std::int32_t Columns() const { return columns_; }
  std::int32_t Rows() const { return rows_; }
  std::uint8_t PrintOrder() const { return printOrder_; }
  // Notifies, but keeps the pages found: the order moves the cards of a page, not its
  // records.
  void SetPrintOrder(std::uint8_t order);
  void Changed() override;
  // Clears the cards and lays out one default card in the first slot; raises for counts
  // the page cannot hold.
  virtual void SetCardLayout(std::int32_t columns, std::int32_t rows) = 0;

  // Start and end of column c and row r, measured from the first slot.
  void GetColumnBounds(int c, int& start, int& end) const;
  void GetRowBounds(int r, int& start, int& end) const;
  // The height shared by the rows.
  virtual int RowSpan() const = 0;

  int DataRowCount() const override { return columns_ * rows_; }
  void CheckBodyLayout() const override;
  void Clear() override;
  void RefreshReferences() override;
  void DrawCoverPage(TCanvas&, int, int) override {}
  void PrintCoverPage(TCanvas&, int, int, int) override {}
  void ExportCoverPage(TOutToExcelPage&, int, int) override {}

 protected:
  // Visits the slots in print order: fn(left, top) of the slot, from the print area's corner.
  void ForEachSlot(const std::function<void(int left, int top)>& fn) const;
  // Raises when columns x rows slots do not fit a width x height area.
  static void CheckSlots(std::int32_t columns, std::int32_t rows, int width, int height);
  // The same for the form's own area.
  void CheckCounts(std::int32_t columns, std::int32_t rows) const;
  void SetCounts(std::int32_t columns, std::int32_t rows) {
    columns_ = columns;
    rows_ = rows;
  }
  void Hook(TRptCustomGrid& grid);
  static void AddDefaultCell(TRptCustomGrid& grid, const TRect& r);
  // One grid's cells on a page: printing, workbook and layout view.
  void DrawCardGrid(TRptCustomGrid& grid, TCanvas& canvas, int pageIndex, bool data, int scale);
  void ExportCardGrid(TRptCustomGrid& grid, TOutToExcelPage& sheet, int pageIndex, bool data);
  void DesignCardGrid(TRptCustomGrid& grid, TCanvas& canvas, int scale);
  // The root dataset of the report (nullptr without an open one).
  TDataSet* RootDataSet() const;
  std::unique_ptr<TRptCustomGrid> card_;

 private:
  std::int32_t columns_ = 1, rows_ = 10;
  std::uint8_t printOrder_ = 0;
  bool keepPages_ = false;
};

class TCardReportForm : public TCardFormBase {
 public:
  TCardReportForm(TEasyReport* report, int pageWidth, int pageHeight);
  std::string_view ClassName() const override { return "TCardReportForm"; }
  void Init();

  void SetCardLayout(std::int32_t columns, std::int32_t rows) override;
  int RowSpan() const override { return PageHeight - TopMargin - BottomMargin; }
  bool HasFixedPaging() const override { return true; }
  int GetPageCount() const { return BodyPageCount(); }

  void DrawDesign(TCanvas& canvas, int pageIndex, int scalePercent) override;
  void PrintPage(TCanvas& canvas, int pageIndex, std::uint8_t withData, int scalePercent) override;
  void ExportPage(TOutToExcelPage& sheet, int pageIndex, std::uint8_t withData) override;
  void LoadFromStream(TStream& s) override;
  void SaveToStream(TStream& s) override;

 private:
  // Positions the data on the first record of page pageIndex; true at the end.
  bool Position(int pageIndex, bool data);
};

class TEnhCardReportForm : public TCardFormBase {
 public:
  TEnhCardReportForm(TEasyReport* report, int pageWidth, int pageHeight);
  ~TEnhCardReportForm() override;
  std::string_view ClassName() const override { return "TEnhCardReportForm"; }
  void Init();

  TRptCustomGrid& HeadGrid() const { return *head_; }
  TRptCustomGrid& FootGrid() const { return *foot_; }
  const std::string& GroupExprText() const { return groupText_; }
  void SetGroupExprText(const std::string& text);
  // Compiles the group expression on the report's node on first use; raises its error.
  void CompileGroupExpr();

  void SetCardLayout(std::int32_t columns, std::int32_t rows) override;
  int RowSpan() const override;
  void Clear() override;
  void RefreshReferences() override;

  void DrawDesign(TCanvas& canvas, int pageIndex, int scalePercent) override;
  void PrintPage(TCanvas& canvas, int pageIndex, std::uint8_t withData, int scalePercent) override;
  void ExportPage(TOutToExcelPage& sheet, int pageIndex, std::uint8_t withData) override;
  void LoadFromStream(TStream& s) override;
  void SaveToStream(TStream& s) override;

 private:
  struct TWalk {
    bool data = false, atEnd = false;
    std::string key;
  };
  // Positions page pageIndex and takes its group key.
  void BeginPage(TWalk& w, int pageIndex, bool data);
  // After a card: the next record, and the end of the page at a new group.
  void NextCard(TWalk& w);
  void EndPage(const TWalk& w, int pageIndex);

  std::unique_ptr<TRptCustomGrid> head_, foot_;
  std::string groupText_;
  std::unique_ptr<TClientDSExpression> groupExpr_;
};

class TCardReport : public TEasyReport {
 public:
  std::string_view ClassName() const override { return "TCardReport"; }
  TCardReportForm& CardForm() { return static_cast<TCardReportForm&>(Form()); }

 protected:
  std::unique_ptr<TReportForm> CreateForm(int pageWidth, int pageHeight) override;
  friend class TEasyReport;
};

class TEnhCardReport : public TEasyReport {
 public:
  std::string_view ClassName() const override { return "TEnhCardReport"; }
  TEnhCardReportForm& CardForm() { return static_cast<TEnhCardReportForm&>(Form()); }

 protected:
  std::unique_ptr<TReportForm> CreateForm(int pageWidth, int pageHeight) override;
  friend class TEasyReport;
};

// Registers the two card kinds in reg (a kind registered already stays).
void RegisterCardReports(TReportClassRegister& reg);

}  // namespace reportkinds
