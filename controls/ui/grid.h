#pragma once
// The grid engine every grid of the system stands on: a widget that paints its own cells
// (fixed title rows and columns that do not scroll, the rest scrolled by whole cells),
// with two coloured scroll bars and two label panels of its own, mouse sizing and moving of
// columns and rows, a current cell with a selection, keyboard navigation and one in-place
// editor. Descendants paint cell contents in DrawCell and supply the editor's text.

#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/canvas.h"
#include "base/exception.h"
#include "controls/ui/coloredscrollbar.h"
#include "gui/plaintext.h"

class TColorPalette;
class TKXCustomGrid;

class EKXInvalidGridOperation : public Exception { using Exception::Exception; };

namespace grid {
inline constexpr const char* kMsgIndexOutOfRange = "Grid index out of range";
inline constexpr const char* kMsgTooManyDeleted = "Too many rows or columns deleted";
inline constexpr const char* kMsgTooLarge = "Grid too large for operation";
inline constexpr const char* kMsgFixedCols = "Fixed column count must be less than column count";
inline constexpr const char* kMsgFixedRows = "Fixed row count must be less than row count";
}  // namespace grid

// Grid options (bits of a 16-bit set).
using TGridOptions = std::uint16_t;
namespace go {
constexpr TGridOptions FixedVertLine = 1 << 0, FixedHorzLine = 1 << 1, VertLine = 1 << 2, HorzLine = 1 << 3,
                       RangeSelect = 1 << 4, DrawFocusSelected = 1 << 5, RowSizing = 1 << 6, ColSizing = 1 << 7,
                       RowMoving = 1 << 8, ColMoving = 1 << 9, Editing = 1 << 10, Tabs = 1 << 11,
                       RowSelect = 1 << 12, AlwaysShowEditor = 1 << 13, ThumbTracking = 1 << 14;
constexpr TGridOptions Default = FixedVertLine | FixedHorzLine | VertLine | HorzLine | RangeSelect;
}  // namespace go

// Draw state of a cell.
using TGridDrawState = unsigned;
namespace gd {
constexpr TGridDrawState Selected = 1, Focused = 2, Fixed = 4;
}

enum class TGridState { Normal, Selecting, RowSizing, ColSizing, RowMoving, ColMoving };

// Where the mouse is, beyond the cells, while a selecting drag goes on.
using TScrollDirections = unsigned;
namespace sdir {
constexpr TScrollDirections Left = 1, Right = 2, Up = 4, Down = 8;
}
enum class TBorderStyle { None, Single };
enum class TScrollStyle { None, Horizontal, Vertical, Both };

struct TGridCoord {
  int X = 0;  // column
  int Y = 0;  // row
  friend bool operator==(const TGridCoord&, const TGridCoord&) = default;
};

// Column or row layout of the visible area (one axis).
struct TGridAxisDrawInfo {
  int EffectiveLineWidth = 0;
  int FixedBoundary = 0;
  int GridBoundary = 0;
  int GridExtent = 0;
  int LastFullVisibleCell = 0;
  int FullVisBoundary = 0;
  int FixedCellCount = 0;
  int FirstGridCell = 0;
  int GridCellCount = 0;
  int Reserved = 0;
  std::function<int(int)> GetExtent;
};

struct TGridDrawInfo {
  TGridAxisDrawInfo Horz;
  TGridAxisDrawInfo Vert;
};

// The in-place editor: a single-line edit laid over the current cell.
class TKXInplaceEdit : public QLineEdit {
 public:
  explicit TKXInplaceEdit(TKXCustomGrid& grid);
  TKXCustomGrid& Grid() { return grid_; }
  // Sets the edit's text margins and keeps the caret in view.
  virtual void BoundsChanged();
  // Clears, then takes the mask, text and maximum length (in bytes) from the grid.
  virtual void UpdateContents();
  // Places the editor over r (grid client pixels); an empty rectangle hides it.
  void Move(const TRect& r);
  void HideEditor();
  bool Loaded() const { return col_ >= 0; }
  int Col() const { return col_; }
  int Row() const { return row_; }

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void inputMethodEvent(QInputMethodEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  bool event(QEvent* e) override;

 private:
  friend class TKXCustomGrid;
  bool AtLeft() const;
  bool AtRight() const;
  void ToGrid(QKeyEvent* e);
  TKXCustomGrid& grid_;
  int col_ = -1;
  int row_ = -1;
};

class TKXCustomGrid : public QWidget {
 public:
  explicit TKXCustomGrid(TColorPalette& palette, QWidget* parent = nullptr);
  ~TKXCustomGrid() override;

  TColorPalette& Palette() { return palette_; }

  // ---- counts and extents ----
  int ColCount() const { return colCount_; }
  void SetColCount(int value);
  int RowCount() const { return rowCount_; }
  void SetRowCount(int value);
  int FixedCols() const { return fixedCols_; }
  void SetFixedCols(int value);
  int FixedRows() const { return fixedRows_; }
  void SetFixedRows(int value);
  int ColWidths(int index) const;
  void SetColWidths(int index, int value);
  int RowHeights(int index) const;
  void SetRowHeights(int index, int value);
  bool TabStops(int index) const;
  void SetTabStops(int index, bool value);
  int DefaultColWidth() const { return defaultColWidth_; }
  int DefaultRowHeight() const { return defaultRowHeight_; }
  void SetDefaultRowHeight(int value);
  int GridLineWidth() const { return gridLineWidth_; }

  // ---- position ----
  int Col() const { return current_.X; }
  void SetCol(int value);
  int Row() const { return current_.Y; }
  void SetRow(int value);
  int LeftCol() const { return topLeft_.X; }
  int TopRow() const { return topLeft_.Y; }
  void SetTopRow(int value);
  void SetLeftCol(int value);
  TGridCoord Current() const { return current_; }
  TGridCoord Anchor() const { return anchor_; }
  // The selection from Current and Anchor, normalised (Left..Right columns, Top..Bottom rows).
  TRect Selection() const;
  int VisibleRowCount();
  int VisibleColCount();

  // ---- options and look ----
  TGridOptions Options() const { return options_; }
  void SetOptions(TGridOptions value);
  bool EditorMode() const { return editorMode_; }
  void SetEditorMode(bool value);
  TScrollStyle ScrollBars() const { return scrollBars_; }
  bool DefaultDrawing = true;
  bool AutoSelect = true;
  bool Fixed3D = true;
  TColor Color() const { return color_; }
  void SetColor(TColor c);
  TColor FixedColor() const { return fixedColor_; }
  void SetFixedColor(TColor c);
  TColor GridLineColor() const { return gridLineColor_; }
  void SetGridLineColor(TColor c);
  TColor FixedLineColor() const { return fixedLineColor_; }
  void SetFixedLineColor(TColor c);
  TPenStyle GridLineStyle() const { return gridLineStyle_; }
  void SetGridLineStyle(TPenStyle s);
  bool SoftEdge() const { return softEdge_; }
  void SetSoftEdge(bool v);
  int MoveLineWidth() const { return moveLineWidth_; }
  void SetMoveLineWidth(int v);
  // Single (the default): a sunken edge of BorderWidth pixels around everything else.
  TBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TBorderStyle value);
  int BorderWidth() const { return borderStyle_ == TBorderStyle::Single ? 2 : 0; }
  TFont Font;  // the grid's font (cells, editor)

  // ---- labels beside the horizontal bar ----
  int LabelWidth() const { return labelWidth_; }
  void SetLabelWidth(int w);
  int Label2Width() const { return label2Width_; }
  void SetLabel2Width(int w);
  std::string LabelText() const;
  void SetLabelText(const std::string& text);
  std::string Label2Text() const;
  void SetLabel2Text(const std::string& text);
  void SetLabelHint(const std::string& hint);
  void SetLabel2Hint(const std::string& hint);
  TColor LabelColor() const { return labelColor_; }
  void SetLabelColor(TColor c);

  // ---- children ----
  TColoredScrollBar& HorzScrollBar() { return *hbar_; }
  TColoredScrollBar& VertScrollBar() { return *vbar_; }
  QLabel& LabelPanel() { return *label1_; }
  QLabel& Label2Panel() { return *label2_; }
  TKXInplaceEdit* InplaceEditor() { return editor_; }
  TRect CornerRect() const { return corner_; }

  // ---- geometry ----
  TGridDrawInfo CalcDrawInfo();
  TRect CellRect(int col, int row);
  TRect BoxRect(int left, int top, int right, int bottom);
  TGridCoord MouseCoord(int x, int y);
  int GridClientWidth() const;
  int GridClientHeight() const;
  // The largest first cell that still fills the view, per axis.
  TGridCoord CalcMaxTopLeft(const TGridCoord& cell, const TGridDrawInfo& info);
  TGridState GridState() const { return state_; }
  int ColOffset() const { return colOffset_; }

  // ---- moving and data ----
  void MoveCurrent(int col, int row, bool moveAnchor, bool show);
  void MoveAnchor(const TGridCoord& cell);
  void FocusCell(int col, int row, bool moveAnchor);
  void MoveTopLeft(int col, int row);
  void ClampInView(const TGridCoord& cell);
  void ChangeSize(int newColCount, int newRowCount);
  void MoveColumn(int from, int to);
  void MoveRow(int from, int to);
  void UpdateScrollRange();
  void UpdateScrollPos();
  // A scroll action of one of the bars (code and position as the bars report them).
  void HandleScroll(Qt::Orientation kind, int code, int position);

  // ---- repainting ----
  void InvalidateCell(int col, int row);
  void InvalidateCol(int col);
  void InvalidateRow(int row);
  void InvalidateRect(const TRect& cells);
  void InvalidateGrid();
  void InvalidateEditor();

  // ---- editor ----
  virtual bool CanEditShow();
  virtual void HideEditor();
  virtual void ShowEditor();
  void ShowEditorChar(const QString& ch);
  void UpdateEdit();
  void HideEdit();
  void UpdateText();

  // Paints the grid onto a canvas in grid client pixels (what the paint event does).
  void PaintTo(TCanvas& canvas, const TRect& dirty);
  // What the grid lays plain texts out with (grids may share one); null shapes every text.
  void SetPlainTexts(std::shared_ptr<gui::TPlainTexts> texts) { plainTexts_ = std::move(texts); }

  // ---- overridable queries and notifications ----
  virtual int GetReservedTop() { return 0; }
  virtual int GetReservedLeft() { return 0; }
  // Where the cells start: inside the border, after the bands a descendant reserves.
  int CellsTop() { return BorderWidth() + GetReservedTop(); }
  int CellsLeft() { return BorderWidth() + GetReservedLeft(); }
  virtual void CalcSizingState(int x, int y, const TGridDrawInfo& info, TGridState& state, int& index,
                               int& sizingPos, int& sizingOfs);
  virtual TKXInplaceEdit* CreateEditor();
  virtual void DrawCell(TCanvas& canvas, int col, int row, const TRect& rect, TGridDrawState state) = 0;
  virtual bool SelectCell(int col, int row) { return true; }
  virtual void DeleteColumn(int index);
  virtual void DeleteRow(int index);
  virtual void ColumnMoved(int from, int to) {}
  virtual void RowMoved(int from, int to) {}
  virtual void SizeChanged(int oldColCount, int oldRowCount) {}
  virtual void TopLeftChanged();
  virtual void ColWidthsChanged();
  // Called as a painting of the cells begins.
  virtual void PaintStarting() {}
  virtual void RowHeightsChanged();
  virtual bool CanEditAcceptKey(QChar key) { return true; }
  virtual bool CanGridAcceptKey(int key, Qt::KeyboardModifiers shift) { return true; }
  virtual bool CanEditModify() { return canEditModify_; }
  virtual std::string GetEditText(int col, int row) { return {}; }
  virtual void SetEditText(int col, int row, const std::string& text) {}
  virtual std::string GetEditMask(int col, int row) { return {}; }
  // The most bytes the editor's text may take once stored (0: no limit).
  virtual int GetEditLimit() { return 0; }
  virtual bool BeginColumnDrag(int& origin, int& destination, const QPoint& pt) { return true; }
  virtual bool BeginRowDrag(int& origin, int& destination, const QPoint& pt) { return true; }
  virtual bool CheckColumnDrag(int& origin, int& destination, const QPoint& pt) { return true; }
  virtual bool CheckRowDrag(int& origin, int& destination, const QPoint& pt) { return true; }
  virtual bool EndColumnDrag(int& origin, int& destination, const QPoint& pt) { return true; }
  virtual bool EndRowDrag(int& origin, int& destination, const QPoint& pt) { return true; }
  // Every tick of the drag timer while a selecting drag is beyond the cells: the anchor
  // steps one cell towards the mouse.
  virtual void TimedScroll(TScrollDirections directions);
  // Starts a selecting drag as a press on a cell does without editing: the drag timer
  // runs until the button is released.
  void BeginSelecting();
  // Ends whatever drag is under way (selecting, sizing, moving) without its effect.
  void CancelMode();
  // Click and double-click notifications.
  std::function<void()> OnClick;
  std::function<void()> OnDblClick;

  // The grid's key-down handling (also reached from the editor).
  virtual void GridKeyDown(int key, Qt::KeyboardModifiers shift);
  // The grid's character handling; true when the character was consumed.
  virtual bool GridKeyPress(const QString& text);
  // The wheel: one row per notch.
  virtual void GridWheel(int delta);

  // The descendant drives the vertical bar; the cells are a window onto more records.
  bool VertBarDrivenByDescendant = false;
  bool VirtualView = false;
  // Reads the colour scheme again (the re-read-colours event does this).
  virtual void ApplyColorPalette();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  bool event(QEvent* e) override;
  bool focusNextPrevChild(bool next) override;
  // Whether the grid counts as the active control (has the focus, or the editor has it).
  bool IsActiveControl() const;

 private:
  friend class TKXInplaceEdit;
  void LayoutChildren();
  void CalcAxis(TGridAxisDrawInfo& axis, int reserved, int fixedCount, int firstCell, int cellCount, int extent,
                bool anyLine, std::function<int(int)> extentOf);
  TGridCoord CalcCoordFromPoint(int x, int y, const TGridDrawInfo& info);
  int AxisCoord(const TGridAxisDrawInfo& axis, int n);
  void InvalidateScreenRect(const TRect& r, bool erase = true);
  void SelectionMoved(const TRect& oldSel);
  void TopLeftMoved(const TGridCoord& old);
  void ResetPosition();
  void ScrollAxis(bool horizontal, int code, int position);
  void ScrollColumnPixels(int code, int position);
  TGridCoord NextTabStop(TGridCoord cur, bool back);
  void PaintLines(TCanvas& c, const TGridDrawInfo& info);
  void PaintCells(TCanvas& c, const TRect& dirty, const TGridDrawInfo& info, const TRect& sel, bool focused, int col,
                  int row, int startX, int startY, int stopX, int stopY, TColor color, TGridDrawState include);
  void DrawSizingLine(TCanvas& c, const TGridDrawInfo& info);
  void DrawMoveLine(TCanvas& c);
  void MoveAndScroll(int mouse, int cellHit, TGridDrawInfo& info, TGridAxisDrawInfo& axis, int scrollBar,
                     const QPoint& pt);
  void TimerTick();
  void ApplyEditorFont();

  TColorPalette& palette_;
  TColoredScrollBar* hbar_ = nullptr;
  TColoredScrollBar* vbar_ = nullptr;
  QLabel* label1_ = nullptr;
  QLabel* label2_ = nullptr;
  TKXInplaceEdit* editor_ = nullptr;
  TRect corner_;
  int colCount_ = 5;
  int rowCount_ = 5;
  int fixedCols_ = 1;
  int fixedRows_ = 1;
  std::vector<int> colWidths_;
  std::vector<int> rowHeights_;
  std::vector<char> tabStops_;
  int defaultColWidth_ = 64;
  int defaultRowHeight_ = 24;
  int gridLineWidth_ = 1;
  TGridCoord current_{1, 1};
  TGridCoord anchor_{1, 1};
  TGridCoord topLeft_{1, 1};
  TGridOptions options_ = go::Default;
  bool editorMode_ = false;
  bool canEditModify_ = true;
  TScrollStyle scrollBars_ = TScrollStyle::Both;
  TColor color_ = cl::Window;
  TColor fixedColor_ = cl::BtnFace;
  TColor gridLineColor_ = 0x00C0C0C0;
  TColor fixedLineColor_ = 0;
  TPenStyle gridLineStyle_ = TPenStyle::Solid;
  bool softEdge_ = false;
  TBorderStyle borderStyle_ = TBorderStyle::Single;
  int moveLineWidth_ = 5;
  int labelWidth_ = 150;
  int label2Width_ = 0;
  TColor labelColor_ = 0x00EEEFE0;
  TGridState state_ = TGridState::Normal;
  int sizingIndex_ = 0;
  int sizingPos_ = 0;
  int sizingOfs_ = 0;
  int moveIndex_ = 0;
  int movePos_ = 0;
  bool lineShown_ = false;  // sizing or move line on screen
  QPoint hitTest_;
  int colOffset_ = 0;
  QTimer timer_;
  // Glyphs of the plain texts of cells, found once and lent to each canvas painted on.
  std::shared_ptr<gui::TPlainTexts> plainTexts_ = std::make_shared<gui::TPlainTexts>();
  std::vector<TPoint> strokes_;
  std::vector<int> strokeCounts_;
  friend class TGridPainter;
};
