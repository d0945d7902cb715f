#pragma once
// The columnar report: the common base of the list kinds. A body page is a title band and
// a foot band drawn once, and a column-header band with a body band under it, repeated
// side by side (RepeatCount + 1 column sets, set k shifted right by k x (W + RepeatGap),
// W the header's width); optional cover pages (TCoverPages) come before the body pages.
// The base draws, prints and exports everything except the records; each kind fills the
// body rows.
//
// Page bookmarks (TBookMarksList): entry i holds the positions of the dataset tree where
// body page i + 1 starts and, as its object, the state the kind carries into that page
// (nullptr on the last page). They are recorded when a body page is drawn for the first
// time and cleared by any change of the form and by loading, so a body page can be drawn
// again without walking the data from the start. A kind with fixed paging (the first
// record of a page follows from its number) needs none.
//
// Layout checks: a stored definition is outside input. Loading refuses negative counts,
// a row height of 0 or less, a row taller than the page's printable height and column
// sets beyond kMaxRepeatCount, with a message that says what is wrong
// (CheckBodyLayout); the kinds check their data rows before a run.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/graphic.h"
#include "data/dbtree.h"
#include "report/contents.h"
#include "report/grid.h"
#include "report/report.h"

class TCaptionContent;

class TField;

namespace reportkinds {

// The state a page hands to the next one (a kind's carry-over stream).
class TPageState : public TBookmarkObject {
 public:
  explicit TPageState(std::string bytes) : Bytes(std::move(bytes)) {}
  std::string Bytes;
};

class TBookMarksList : public TClientDSBookmarks {
 public:
  TBookMarksList() { OwnsObjects = true; }
  // The carried state of entry i (nullptr when the entry has none).
  TPageState* State(int i) const { return dynamic_cast<TPageState*>(GetObject(i)); }
};

// An ordered list of free-form pages, each a cell grid: the cover pages of the columnar
// kinds and the table pages of the statistics kinds. Stream: int32 page count, then each
// page's grid stream.
class TCoverPages : public TNotifyClass {
 public:
  explicit TCoverPages(TEasyReport* report);
  ~TCoverPages() override;
  TEasyReport* Report;

  int Count() const { return static_cast<int>(pages_.size()); }
  // Raises "封面页下标 n 超界" for an index outside the list.
  TRptCustomGrid& GetPage(int index) const;
  // A new empty page at the end (building reports in code).
  TRptCustomGrid& AddPage();
  // Notifies (one change before, one after).
  void Delete(int index);
  // Silent.
  void Clear();
  void LoadFromStream(TStream& s);
  void SaveToStream(TStream& s);

  // Design view, output and export of page index. Page numbers and page counts have no
  // meaning here: they show nothing and export nothing; system variables show also on a
  // blank form, dates and times only with data.
  void DrawDesignPage(TCanvas& canvas, int index, int scale);
  void PrintPage(TCanvas& canvas, int index, bool withData, int scale);
  void ExportPage(TOutToExcelPage& sheet, int index, bool withData);

 private:
  void Hook(TRptCustomGrid& grid);
  std::vector<std::unique_ptr<TRptCustomGrid>> pages_;
};

class TColumnarReportForm : public TReportForm {
 public:
  static constexpr int kMaxRepeatCount = 99;

  TColumnarReportForm(TEasyReport* report, int pageWidth, int pageHeight);
  ~TColumnarReportForm() override;
  // Builds the bands and the default layout; called once the object is whole (the body
  // grid's class is the kind's).
  void Init();
  std::string_view ClassName() const override { return "TColumnarReportForm"; }
  class TBandExporter;

  TBookMarksList Bookmarks;
  TColumnarBodyGrid& BodyGrid() const { return *body_; }
  TCoverPages& CoverPages() const { return *covers_; }
  TRptCustomGrid& HeaderGrid() const { return *header_; }
  TRptCustomGrid& FootGrid() const { return *foot_; }
  TRptCustomGrid& TitleGrid() const { return *title_; }
  std::int32_t RepeatCount = 0;
  std::int32_t RepeatGap = 0;

  void Changed() override;
  void RefreshReferences() override;
  void Clear() override;
  // The default layout over the page: title, header, body (rows of 10 mm) and foot.
  void DefaultLayout();

  // Column sets side by side, and the x offset of set k.
  int ColumnSets() const { return RepeatCount + 1; }
  int ColumnSetOffset(int k) const;
  int CoverPageCount() const { return covers_->Count(); }

  void DrawCoverPage(TCanvas& canvas, int index, int scale) override;
  void DrawDesign(TCanvas& canvas, int pageIndex, int scalePercent) override;
  void PrintCoverPage(TCanvas& canvas, int index, int withData, int scale) override;
  // The base draws the bands of body page pageIndex (from 0); kinds draw the records.
  void PrintPage(TCanvas& canvas, int pageIndex, std::uint8_t withData, int scalePercent) override;
  void ExportCoverPage(TOutToExcelPage& sheet, int index, int withData) override;
  void ExportPage(TOutToExcelPage& sheet, int pageIndex, std::uint8_t withData) override;
  void LoadFromStream(TStream& s) override;
  void SaveToStream(TStream& s) override;

  // True when a body page's first record follows from its number alone.
  virtual bool HasFixedPaging() const { return false; }
  // Body rows that receive records on a page (the kinds reserve total rows).
  virtual int DataRowCount() const { return body_->GetRowCount(); }
  // The body pages: with fixed paging from the record count, otherwise the bookmarks
  // recorded so far. A layout without a data row or column set gives 0.
  int BodyPageCount() const;
  // The body pages of r records with d data rows per column set: (r - 1) div (d x sets)
  // + 1 (so 0 records give one page unless a page holds one record); 0 when d x sets is
  // not positive.
  int FixedPageCount(int records) const;
  // Raises a message in Chinese when the layout cannot be paginated: no data row, a row
  // height of 0, a row taller than the printable height, column sets out of range.
  virtual void CheckBodyLayout() const;
  // The report's node and its record count (0 without an open dataset).
  TClientDS* DataNode() const;
  int RecordCount() const;
  // Whether the last bookmark marks the end of the data (pagination is complete).
  virtual bool PaginationComplete() const;

 protected:
  virtual std::unique_ptr<TColumnarBodyGrid> CreateBodyGrid();
  // Texts of band cells whose content the base does not know; base: nothing.
  virtual void DrawDesignCellText(TContent& content, TCanvas& canvas, const TRect& r) {}
  virtual void DrawCellText(TCanvas& canvas, const TRect& r, TContent& content) {}
  // Export of such a cell; false leaves it to the base (an empty cell: frame only).
  virtual bool ExportCell(TOutToExcelPage& sheet, TCell& cell) { return false; }
  // Binds the bookmarks to the report's node the first time a body page is output.
  void BindBookmarks();
  void DrawBackground(TCanvas& canvas);
  void ExportBackground(TOutToExcelPage& sheet);
  // The text a system variable, print date or time, page number or page count outputs on
  // body page pageIndex; false for any other content.
  bool PageDataText(TContent& c, int pageIndex, std::string& text) const;
  // Band output shared by the kinds.
  void DesignBand(TRptCustomGrid& grid, TCanvas& canvas, int scale);
  void PrintBand(TRptCustomGrid& grid, TCanvas& canvas, int pageIndex, bool withData, int scale);
  void ExportBand(TRptCustomGrid& grid, TOutToExcelPage& sheet, int pageIndex, bool withData);

 private:
  void Relay(TRptCustomGrid& grid, bool header);

  std::unique_ptr<TCoverPages> covers_;
  std::unique_ptr<TRptCustomGrid> title_, foot_, header_;
  std::unique_ptr<TColumnarBodyGrid> body_;
};

// The walk of band cells into a worksheet (the card kinds add their data contents): with
// data, a system variable, the print date and time, page numbers and counts give their
// text for the page, and the kind exports the contents it knows (ExportCell); every other
// cell, and every cell but the fixed contents' without data, goes out empty. A content that
// raises leaves its message in a caption's cell, an empty cell otherwise.
class TColumnarReportForm::TBandExporter : public TCellExporter {
 public:
  TBandExporter(TColumnarReportForm& form, TOutToExcelPage& sheet, int pageIndex, bool withData)
      : TCellExporter(sheet), Form(form), PageIndex(pageIndex), WithData(withData) {}
  void Other(TContent& c) override;

 protected:
  void Failed(TContent& c, const std::string& message) override;
  TColumnarReportForm& Form;
  int PageIndex;
  bool WithData;
};

// Restores a canvas's window origin when drawing leaves, also by an exception.
class TWindowOrgGuard {
 public:
  explicit TWindowOrgGuard(TCanvas& c) : c_(c), org_(c.WindowOrg()) {}
  ~TWindowOrgGuard() { c_.SetWindowOrg(org_.X, org_.Y); }
  TWindowOrgGuard(const TWindowOrgGuard&) = delete;
  TWindowOrgGuard& operator=(const TWindowOrgGuard&) = delete;
  // Shifts the drawing right by dx and down by dy from the saved origin.
  void Shift(int dx, int dy = 0) { c_.SetWindowOrg(org_.X - dx, org_.Y - dy); }

 private:
  TCanvas& c_;
  TPoint org_;
};

// Restores a worksheet page's horizontal offset likewise.
class TSheetOffsetGuard {
 public:
  explicit TSheetOffsetGuard(TOutToExcelPage& p);
  ~TSheetOffsetGuard();
  TSheetOffsetGuard(const TSheetOffsetGuard&) = delete;
  TSheetOffsetGuard& operator=(const TSheetOffsetGuard&) = delete;
  void Shift(int dx, int dy = 0);

 private:
  TOutToExcelPage& p_;
  int x_, y_;
};

// Draws text with the content's format (font, spacing, options, alignment) in r.
void DrawContentText(TCanvas& canvas, const TRect& r, const std::string& text, const TCaptionContent& c);

// Prints in r a content every band prints alike with data or without: a caption, a
// dynamic caption's output text, rich text (in rich) or a picture; false for any other.
bool PrintFixedContent(TCanvas& canvas, TContent& c, const TRect& r, const TRect& rich, int scale);
// Draws in r the design of a content every band shows alike: captions ("{caption}" for a
// dynamic one), rich text, pictures, system variables ("[&caption]"), print date and time,
// page number and count ("[caption]"); false for any other.
bool DesignFixedContent(TCanvas& canvas, TContent& c, const TRect& r, int scale);

// The picture of a picture field; a null field or one that cannot be read gives no picture.
TGraphic SafeFieldPicture(TField* f);
// Draws the picture of a picture field fitted and centred in r; nothing for a null field, a
// picture that cannot be read or a drawing that fails.
void DrawFieldPicture(TCanvas& canvas, const TRect& r, TField* f);

}  // namespace reportkinds
