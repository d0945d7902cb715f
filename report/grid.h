#pragma once
// Report cell grids: an owned list of cells that tile a rectangle (a page, a page head,
// a list head, a body, a page foot, a card). TCellList keeps floating cells after all
// others; TAbstractGrid streams its cells and numbers its borders' drawing order;
// TRptCustomGrid paints backgrounds and borders and has the layout editing operations;
// TColumnarBodyGrid divides its height into equal rows and follows its list head.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "report/report.h"

class TCellList : public TNotifyClass {
 public:
  explicit TCellList(TEasyReport* report) : Report(report) {}
  ~TCellList() override;
  TEasyReport* Report;
  std::uint8_t OwnsCells = 0;

  // A floating cell goes to the end; any other cell just after the last non-floating one.
  void Add(TCell* cell);
  // Appends the cell as it comes (streams keep their cells in place).
  void Append(TCell* cell) { cells_.push_back(cell); }
  // Removes the cell at index (freeing it when the list owns its cells).
  void Delete(int index);
  // Removes the cell (freeing it when owned); false when it is not in the list.
  bool Remove(TCell* cell);
  void Clear();
  TCell* GetCell(int index) const { return cells_.at(static_cast<std::size_t>(index)); }
  int Count() const { return static_cast<int>(cells_.size()); }
  const std::vector<TCell*>& Cells() const { return cells_; }

 private:
  std::vector<TCell*> cells_;
};

class TAbstractGrid : public TCellList {
 public:
  explicit TAbstractGrid(TEasyReport* report) : TCellList(report) { OwnsCells = 1; }
  virtual std::string_view ClassName() const { return "TAbstractGrid"; }
  std::int32_t LineCount = 0;
  std::function<void(TAbstractGrid* grid, const TRect& oldBounds, const TRect& newBounds)> OnCellBoundsChange;

  // A cell of the grid's kind, hooked to the grid but not added to it.
  TCell* NewCell();
  void RenumberBorders();
  // The first cell's bounds extended by every further non-floating cell; empty for no cell.
  TRect GetBoundsRect() const;
  // Grid block: a cell count, the cells, and what the kind adds.
  virtual void LoadFromStream(TStream& s);
  virtual void SaveToStream(TStream& s);

 protected:
  virtual std::unique_ptr<TCell> CreateCell();
};

class TRptCustomGrid : public TAbstractGrid {
 public:
  using TAbstractGrid::TAbstractGrid;
  std::string_view ClassName() const override { return "TRptCustomGrid"; }
  std::function<void(TRptCustomGrid* grid, const TRect& r, int direction)> OnDeleteRect;
  std::function<void(TRptCustomGrid* grid, const TRect& r)> OnMergeRect;
  std::function<void(TRptCustomGrid* grid, const TRect& cellRect, const TLineFormatRecord& line, bool keepRight, int x)>
      OnSplitCell;

  // Backgrounds, then borders in drawing order, then the borders of floating cells;
  // printing leaves out cells marked NoPrint.
  void PaintCells(TCanvas& canvas, bool printing);
  // Direction 0: left neighbours grow right over r; 1: upper neighbours grow down; 2:
  // right neighbours grow left; 3: lower neighbours grow up. Cells inside r go.
  void DeleteRect(const TRect& r, int direction);
  void MergeRect(const TRect& r);
  void SplitCell(TCell* cell, int x, const TLineFormatRecord& line, bool keepRight);
  void ApplyPendingBounds();
};

class TColumnarBodyGridCell : public TCell {
 public:
  using TCell::TCell;
  std::string_view ClassName() const override { return "TColumnarBodyGridCell"; }
  std::int32_t PendingLeft = 0;
  std::int32_t PendingRight = 0;
  std::uint8_t HasPending = 0;
};

class TColumnarBodyGrid : public TRptCustomGrid {
 public:
  using TRptCustomGrid::TRptCustomGrid;
  std::string_view ClassName() const override { return "TColumnarBodyGrid"; }
  std::int32_t RowHeight() const { return rowHeight_; }
  void SetRowHeight(std::int32_t value);
  // Height div row height, at least 1 (also for a row height that is not positive).
  int GetRowCount() const;
  // Top and bottom of a row from 0; the first rows take the remainder one unit each.
  void GetRowBounds(int row, int& top, int& bottom) const;

  // Handlers for the list head's events, so that the body follows it.
  void HeadCellBoundsChanged(TAbstractGrid* head, const TRect& oldBounds, const TRect& newBounds);
  void HeadRectDeleted(TRptCustomGrid* head, const TRect& r, int direction);
  void HeadRectMerged(TRptCustomGrid* head, const TRect& r);
  void HeadCellSplit(TRptCustomGrid* head, const TRect& cellRect, const TLineFormatRecord& line, bool keepRight, int x);

  void LoadFromStream(TStream& s) override;
  void SaveToStream(TStream& s) override;

 protected:
  std::unique_ptr<TCell> CreateCell() override;

 private:
  std::int32_t rowHeight_ = 100;
};

// Adds a cell of r with the default background and the same line on its four sides.
TCell* AddBorderedCell(TAbstractGrid& grid, const TRect& r, const TLineFormatRecord& line);
// The bands a new list starts with over the print area (left, top, right, bottom): a title
// band 200 high at its top and a foot band 200 high at its bottom without lines, and
// between them, framed and from left to listRight, the column headers 300 high and the
// body with rows of 100.
void AddDefaultListBands(TAbstractGrid& title, TAbstractGrid& foot, TAbstractGrid& header, TColumnarBodyGrid& body,
                         const TRect& area, int listRight);

// Gives the canvas the pen and draws from start to end when the pen's width is above 0.
void DrawLine(TCanvas& canvas, const TPen& pen, TPoint start, TPoint end);
// Gives the canvas the brush and fills r.
void FillRectWithBrush(TCanvas& canvas, const TBrush& brush, const TRect& r);
