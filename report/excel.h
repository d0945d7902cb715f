#pragma once
// Spreadsheet output of report pages: one worksheet per page, written as an .xlsx
// workbook without any office program. A form's ExportPage queues one item per cell or
// drawn element on a TOutToExcelPage (a rectangle in 0.1 mm, four border lines, a
// background and a text, picture or rich text); FlushPage turns the queued rectangles into
// a grid of columns and rows (no column wider than 240 width units, no row higher than
// 134 mm), merges the cells each item covers and writes borders, fills, fonts, alignment,
// values and pictures. Rich text is written as its plain text with the format of its
// first run. No cell belongs to two merged ranges: items with a value take their ranges
// first, frames then take the cells still free (their lines drawn at the edges of what
// is left), and pictures are images anchored over the cells, taking none.
//
//   TOutToExcel x(env);
//   for (int p = 0; p < pages; ++p) { auto& page = x.NewPage(); form.ExportPage(page, p, 1); x.FlushPage(); }
//   x.SaveAs("out.xlsx");
//
// The workbook is assembled in the program's private temporary folder and the file is
// written through the file layer (atomic replace); the temporary files are removed.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/canvas.h"
#include "base/fileenv.h"
#include "base/fontrecord.h"
#include "report/resource.h"

class TCell;
class TOutToExcel;

struct TExcelCellInfo {
  std::int32_t FirstCol = 0, FirstRow = 0, LastCol = 0, LastRow = 0;
  TRect Bounds;
  TLineFormatRecord LeftLine, RightLine, TopLine, BottomLine;
  TBGFormatRecord Background;
  std::uint8_t Kind = 0;  // 0 frame, 1 text, 2 text with diagonal, 3 picture, 4 rich text
  std::string Text;       // kinds 1, 2; the RTF for kind 4
  TFontRecord Font;
  std::int16_t Alignment = 0;
  std::uint8_t Options = 0;
  TLineFormatRecord DiagonalLine;
  TGraphic Picture;       // kind 3
};

class TOutToExcelPage {
 public:
  explicit TOutToExcelPage(TOutToExcel* excel = nullptr) : Excel(excel) {}
  TOutToExcel* Excel;
  std::vector<TExcelCellInfo> Items;
  std::int32_t OffsetX = 0, OffsetY = 0;

  void AddFrameRect(const TRect& r, const TLineFormatRecord& left, const TLineFormatRecord& right,
                    const TLineFormatRecord& top, const TLineFormatRecord& bottom, const TBGFormatRecord& bg);
  void AddEmptyCell(const TCell& cell);
  void AddTextRect(const TRect& r, const TLineFormatRecord& left, const TLineFormatRecord& right,
                   const TLineFormatRecord& top, const TLineFormatRecord& bottom, const TBGFormatRecord& bg,
                   const std::string& text, const TFontRecord& font, std::int16_t alignment, std::uint8_t options);
  void AddTextCell(const TCell& cell, const std::string& text, const TFontRecord& font, std::int16_t alignment,
                   std::uint8_t options);
  void AddLineCaptionRect(const TRect& r, const TLineFormatRecord& left, const TLineFormatRecord& right,
                          const TLineFormatRecord& top, const TLineFormatRecord& bottom, const TBGFormatRecord& bg,
                          const std::string& text, const TFontRecord& font, std::int16_t alignment,
                          std::uint8_t options, const TLineFormatRecord& diagonal);
  void AddLineCaptionCell(const TCell& cell, const std::string& text, const TFontRecord& font, std::int16_t alignment,
                          std::uint8_t options, const TLineFormatRecord& diagonal);
  void AddPictureRect(const TRect& r, const TLineFormatRecord& left, const TLineFormatRecord& right,
                      const TLineFormatRecord& top, const TLineFormatRecord& bottom, const TBGFormatRecord& bg,
                      const TGraphic& graphic);
  void AddPictureCell(const TCell& cell, const TGraphic& graphic);
  void AddRichTextRect(const TRect& r, const TLineFormatRecord& left, const TLineFormatRecord& right,
                       const TLineFormatRecord& top, const TLineFormatRecord& bottom, const TBGFormatRecord& bg,
                       const std::string& rtf);
  void AddRichTextCell(const TCell& cell, const std::string& rtf);

  // The column edges X and row edges Y of the queued items (0.1 mm), with each item's
  // range filled in; raises "内部错误" when an item cannot be placed.
  void Layout(std::vector<int>& xs, std::vector<int>& ys, int columnStep);

 private:
  TExcelCellInfo& Add(const TRect& r, const TLineFormatRecord& left, const TLineFormatRecord& right,
                      const TLineFormatRecord& top, const TLineFormatRecord& bottom, const TBGFormatRecord& bg,
                      std::uint8_t kind);
  TExcelCellInfo& AddCell(const TCell& cell, std::uint8_t kind);
};

class TOutToExcel {
 public:
  // The workbook is written through env.
  explicit TOutToExcel(TFileEnv& env);
  ~TOutToExcel();
  TOutToExcel(const TOutToExcel&) = delete;
  TOutToExcel& operator=(const TOutToExcel&) = delete;

  // A page whose worksheet is named after the report and the page ("人员信息采集表 1";
  // without a title "第1页").
  TOutToExcelPage& NewPage(const std::string& title = {});
  // Writes the current page into its worksheet and drops it.
  void FlushPage();
  // Writes the workbook to fileName; raises on failure.
  void SaveAs(const std::string& fileName);
  int PageCount() const { return pageCount_; }

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
  std::unique_ptr<TOutToExcelPage> page_;
  std::string pageTitle_;
  int pageCount_ = 0;
};

// The column name of a 1-based column: 1 "A", 26 "Z", 27 "AA"; below 0 "A", from 702 "ZZ".
std::string ColumnName(int n);
// A 24-bit bitmap file of width x height pixels (white) with the barcode drawn over it;
// raises as DrawBarcode.
TGraphic BarcodeBitmap(const std::string& text, int symbology, int width, int height);
