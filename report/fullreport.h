#pragma once
// The full report (type 200, "全息表"): the layout of the electronic form and of the
// printed personnel record. One master record and its detail records on a fixed sequence
// of pages, each page either a grid page (one cell grid) or an embedded list page
// (TEmbedColumnar: the records of one detail dataset in body rows under a list head,
// between a page head and a page foot, continued on inserted pages, "插页", as long as the
// records need).
//
// Output pages: an embedded list page gives PageCount() for the current data; a grid page
// gives one, continued on inserted pages while a detail run on it that continues needs
// more items than its cell holds (a run continues when it counts from the first records
// and no other run over its detail dataset ends later; on inserted page s it shows the
// items that follow those of page s - 1, the rest of the page is printed again). In
// blank-form mode (mode byte other than 1) every form page gives exactly one and no data
// is printed. PrintPage draws an output page on a canvas mapped to 0.1 mm,
// ExportPage queues it on a worksheet page, DrawDesign draws a form page with placeholder
// texts.
//
// Page numbers: an output page prints the number of its form page, an inserted page that
// number followed by " 插页 " and its index ("第3页", "第3页 插页 1"), on grid and list
// pages alike, with data or blank; the page count prints the number of form pages. No two
// output pages of a record share a number.
//
// A memo field shown in several cells flows from cell to cell: each cell continues where
// the cells of the same field before it (on earlier grid pages, then earlier in its own
// grid) stopped; the last cell shows what fits.
//
// Contents are drawn by their exact class; a class not listed for a page kind draws
// nothing. Detail datasets are left where the drawing loops end: callers position the
// master record and must not draw two pages of one report at once.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "report/contents.h"
#include "report/grid.h"
#include "report/report.h"

class TClientDS;
class TOutToExcelPage;
class TSignContent;

// ---------------------------------------------------------------- embedded list contents

// The value of an expression over the list's node, one per body row.
class TEmbedColumnarContent : public TColumnarBodyContent {
 public:
  using TColumnarBodyContent::TColumnarBodyContent;
  ~TEmbedColumnarContent() override;
  std::string_view ClassName() const override { return "TEmbedColumnarContent"; }
  std::string_view GetEditPanelClass() const override { return "TEmbedColumnarContentEditPanel"; }
  const std::string& Expression() const { return expression_; }
  const std::string& DataSetName() const { return dataSetName_; }
  TClientDS* ClientDS() const { return node_; }
  void SetDataSetName(const std::string& name);
  // Compiles first; an error raises and the old text stays.
  void SetExpression(const std::string& text);
  // "[无效表达式]" when it does not compile; empty for an evaluation error.
  std::string GetText();
  void Assign(const TContent& source) override;
  void LoadFromStream(TStream& s) override;
  void SaveToStream(TStream& s) override;
  // The node through its map node and the expressions rewritten for it; true (drop the
  // content) when an expression is empty, the node has no map node or one does not map.
  bool RefreshReference() override;

 private:
  std::string expression_, dataSetName_;
  TClientDS* node_ = nullptr;
  std::unique_ptr<TClientDSExpression> expr_;
};

// Detail records of a child node spread over N columns of the cell, placed by a position
// expression, with a title per column collected from the first record met in it.
class TEmbedColumnarSubArrayContent : public TColumnarBodyContent {
 public:
  explicit TEmbedColumnarSubArrayContent(TCell* cell);
  ~TEmbedColumnarSubArrayContent() override;
  std::string_view ClassName() const override { return "TEmbedColumnarSubArrayContent"; }
  std::string_view GetEditPanelClass() const override { return "TEmbedColumnarSubArrayContentEditPanel"; }
  const std::string& DataSetName() const { return dataSetName_; }
  const std::string& ContentExpr() const { return content_; }
  const std::string& PositionExpr() const { return position_; }
  const std::string& TitleExpr() const { return title_; }
  std::int32_t ColumnCount() const { return columns_; }
  TClientDS* ClientDS() const { return node_; }
  const std::vector<std::string>& Titles() const { return titles_; }
  std::int32_t ColumnIndex() const { return columnIndex_; }
  void SetDataSetName(const std::string& name);
  void SetContentExpr(const std::string& text);
  void SetPositionExpr(const std::string& text);
  void SetTitleExpr(const std::string& text);
  void SetColumnCount(std::int32_t n);
  TLineFormat* ColumnLine() const { return columnLine_; }
  TLineFormatRecord GetColumnLine() const { return columnLine_->Rec; }
  void SetColumnLine(const TLineFormatRecord& r);
  // The text of the detail node's current record; ColumnIndex() its column.
  std::string GetText();
  void GetColumnBounds(int c, int& left, int& right) const;
  void Assign(const TContent& source) override;
  void LoadFromStream(TStream& s) override;
  void SaveToStream(TStream& s) override;
  // The node through its map node and the expressions rewritten for it; true (drop the
  // content) when an expression is empty, the node has no map node or one does not map.
  bool RefreshReference() override;

 private:
  void FreeCompiled();
  std::string dataSetName_, content_, position_, title_;
  std::int32_t columns_ = 1;
  TLineFormat* columnLine_ = nullptr;
  TClientDS* node_ = nullptr;
  std::vector<std::string> titles_;
  std::int32_t columnIndex_ = -1;
  TDetailColumnExprs exprs_;
};

// Detail records of a child node in N sub-rows of the cell's row.
class TEmbedColumnarSubArrayRowContent : public TColumnarBodyContent {
 public:
  explicit TEmbedColumnarSubArrayRowContent(TCell* cell);
  ~TEmbedColumnarSubArrayRowContent() override;
  std::string_view ClassName() const override { return "TEmbedColumnarSubArrayRowContent"; }
  std::string_view GetEditPanelClass() const override { return "TEmbedColumnarSubArrayRowContentEditPanel"; }
  const std::string& DataSetName() const { return dataSetName_; }
  const std::string& ContentExpr() const { return content_; }
  std::int32_t RowCount() const { return rows_; }
  TClientDS* ClientDS() const { return node_; }
  void SetDataSetName(const std::string& name);
  void SetContentExpr(const std::string& text);
  void SetRowCount(std::int32_t n);
  TLineFormat* RowLine() const { return rowLine_; }
  TLineFormatRecord GetRowLine() const { return rowLine_->Rec; }
  void SetRowLine(const TLineFormatRecord& r);
  std::string GetText();
  void GetSubRowBounds(int i, int top, int bottom, int& subTop, int& subBottom) const;
  void Assign(const TContent& source) override;
  void LoadFromStream(TStream& s) override;
  void SaveToStream(TStream& s) override;
  // The node through its map node and the expressions rewritten for it; true (drop the
  // content) when an expression is empty, the node has no map node or one does not map.
  bool RefreshReference() override;

 private:
  std::string dataSetName_, content_;
  std::int32_t rows_ = 1;
  TLineFormat* rowLine_ = nullptr;
  TClientDS* node_ = nullptr;
  std::unique_ptr<TClientDSExpression> compiled_;
};

// ---------------------------------------------------------------- pages

class TFullReportForm;

// How one output page is being drawn.
struct TFullPageCall {
  TCanvas* Canvas = nullptr;         // printing and design
  TOutToExcelPage* Sheet = nullptr;  // export
  int FormPage = 0;                  // j
  int SubPage = 0;                   // s
  bool Data = true;
  int Scale = 100;
};

class TEmbedColumnar : public TNotifyClass {
 public:
  // The most further copies a stream may ask for, as the columnar kinds' repeated sets.
  static constexpr std::int32_t kMaxExtraColumns = 99;
  explicit TEmbedColumnar(TEasyReport* report);
  ~TEmbedColumnar() override;
  TEasyReport* Report;
  TRptCustomGrid PageHeadGrid;
  TRptCustomGrid PageFootGrid;
  TRptCustomGrid ListHeadGrid;
  TColumnarBodyGrid BodyGrid;
  std::int32_t ExtraColumns = 0;
  std::int32_t ColumnSpacing = 0;
  const std::string& DataSetName() const { return dataSetName_; }
  void SetDataSetName(const std::string& name);
  // The list's node below the report's node (null when none).
  TClientDS* Node() const;
  // Default layout over the form's print rectangle.
  void ResetLayout();
  // Output pages for the current data (at least 1).
  int PageCount() const;
  void DrawDesign(TCanvas& canvas, int scale);
  void PrintPage(TCanvas& canvas, int formPage, int subPage, std::uint8_t mode, int scale);
  void ExportPage(TOutToExcelPage& sheet, int formPage, int subPage, std::uint8_t mode);
  void LoadFromStream(TStream& s);
  void SaveToStream(TStream& s);

 private:
  void Relay(TRptCustomGrid& grid, bool listHead);
  std::string dataSetName_;
};

class TFullReportForm : public TReportForm {
 public:
  TFullReportForm(TEasyReport* report, int pageWidth, int pageHeight);
  ~TFullReportForm() override;
  std::string_view ClassName() const override { return "TFullReportForm"; }

  int PageCount() const { return static_cast<int>(pages_.size()); }
  // The page object: a TRptCustomGrid or a TEmbedColumnar.
  TNotifyClass* Pages(int i) const { return pages_.at(static_cast<std::size_t>(i)).get(); }
  TRptCustomGrid* GridPage(int i) const { return dynamic_cast<TRptCustomGrid*>(Pages(i)); }
  TEmbedColumnar* ListPage(int i) const { return dynamic_cast<TEmbedColumnar*>(Pages(i)); }
  int ActivePageIndex() const { return activePage_; }
  void SetActivePageIndex(int i);
  TNotifyClass* ActivePage() const;
  std::function<void(TFullReportForm*)> OnPageIndexChange;
  std::int32_t RecordNo = 0;

  int AddGridPage();
  TEmbedColumnar* AddEmbeddedListPage();
  void DeleteActivePage();
  // Re-binds the pages through ReferenceMap, last page first: grid pages ask their
  // contents; a list page whose node has no map node is deleted, otherwise it takes the
  // mapped alias and asks the contents of its four grids. Contents that answer true are
  // dropped.
  void RefreshReferences() override;
  void Clear() override;
  int OutputPageCount() const;
  // The output pages of form page j for the current data (1 past the last page).
  int OutputPagesOf(int j) const;
  // The first output page of form page j for the current data.
  int FirstOutputPage(int j) const;
  // The form page and sub-page of output page n in data mode; false past the last page.
  bool LocatePage(int n, int& formPage, int& subPage) const;
  // The record position (1 the first) of the first item of detail run a of a grid page
  // on its output page s (0 the page itself, then its inserted pages).
  int RunStart(const TArrayContent& a, int subPage) const;
  // The output page of its grid page (0 the page itself) whose items of detail run a hold
  // record index (0 the first record).
  int RunSubPage(const TArrayContent& a, int record) const;

  void DrawDesign(TCanvas& canvas, int pageIndex, int scalePercent) override;
  void PrintPage(TCanvas& canvas, int pageNo, std::uint8_t withData, int scalePercent) override;
  void ExportPage(TOutToExcelPage& page, int pageNo, std::uint8_t withData) override;
  void LoadFromStream(TStream& s) override;
  void SaveToStream(TStream& s) override;

  // Drawing of one grid's cells (grid pages, and the head, foot and list head of embedded
  // list pages), shared with TEmbedColumnar.
  void PrintGridCells(TRptCustomGrid& grid, const TFullPageCall& call, bool listGrid);
  void ExportGridCells(TRptCustomGrid& grid, const TFullPageCall& call, bool listGrid);
  void DesignGridCells(TRptCustomGrid& grid, TCanvas& canvas, int scale, bool marks);
  void DrawBackgroundPicture(TCanvas& canvas);
  void ExportBackgroundPicture(TOutToExcelPage& sheet);

 private:
  // The furthest end of the runs counted from the first records, per detail node.
  using TRunEnds = std::map<const TClientDS*, std::int32_t>;
  TRunEnds RunEnds() const;
  int OutputPagesOf(int j, const TRunEnds& ends) const;
  void RelayPage(TNotifyClass& page);
  // The position where the memo of field cell x in grid (of form page j) starts.
  int MemoStart(const TFieldContent& x, int formPage, TRptCustomGrid& grid, TCanvas& measure);
  // The contents' worksheet cells of one grid (ExportGridCells).
  class TGridCellExporter;
  void ExportFieldCell(TCell& cell, TFieldContent& f, const TFullPageCall& call, TRptCustomGrid& grid, bool listGrid,
                       TCanvas& scratch);
  void PrintField(TCanvas& canvas, TCell& cell, TFieldContent& content, int formPage, TRptCustomGrid& grid,
                  int scale);
  // Whether no cell after x (later in its grid, or on a later grid page) shows its field.
  bool LastCellOfField(const TFieldContent& x, int formPage, TRptCustomGrid& grid) const;
  void PrintSeal(TCanvas& canvas, const TRect& inner, TSignContent& content, TRptCustomGrid& grid);

  std::vector<std::unique_ptr<TNotifyClass>> pages_;
  int activePage_ = -1;
};

class TFullReport : public TEasyReport {
 public:
  std::string_view ClassName() const override { return "TFullReport"; }
  TFullReportForm& FullForm() { return static_cast<TFullReportForm&>(Form()); }

 protected:
  std::unique_ptr<TReportForm> CreateForm(int pageWidth, int pageHeight) override;
  friend class TEasyReport;
};

// Positions a detail node on the first record of a run from start (1 first, -1 last);
// true when a record is there.
bool PositionDetailRun(TClientDS* node, int start);

// The items of a detail-list content, one per record of its detail run from its start:
// a picture field's picture fitted, a document field's header, else the value; the
// content's separator between items. Without data only the separators. Drawn on a
// canvas, or queued as worksheet items over the cell's borders.
// start: the record position of the first item (the content's StartRecord by default).
void PrintArrayItems(TCanvas& canvas, TArrayContent& content, bool data, int start);
void ExportArrayItems(TOutToExcelPage& sheet, TCell& cell, TArrayContent& content, bool data, int start);
inline void PrintArrayItems(TCanvas& canvas, TArrayContent& content, bool data) {
  PrintArrayItems(canvas, content, data, content.StartRecord());
}
inline void ExportArrayItems(TOutToExcelPage& sheet, TCell& cell, TArrayContent& content, bool data) {
  ExportArrayItems(sheet, cell, content, data, content.StartRecord());
}

// Registers the full report and the embedded list contents.
void RegisterFullReport(TReportClassRegister& reg);
