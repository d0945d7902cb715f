#pragma once
// The data grid: the grid engine (controls/ui/grid.h) showing the records of one dataset,
// one grid row per record buffer of its data link and one column per entry of a field
// map. Columns are either stored (made by the application and kept) or default (made by
// the grid from the dataset's visible fields at each layout). A list of fields may be
// shown again as frozen copies at the left ("locked" columns). Rows can be selected in a
// bookmark list that also keeps each selected record's key values. The current cell is
// edited in place; an empty text stores null.
//
// Layout runs when the outermost BeginLayout/EndLayout bracket closes; a layout asked for
// while one is under way is deferred to a queued event of the grid.

#include <QEvent>
#include <QMenu>
#include <QPointer>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/variant.h"
#include "controls/ui/grid.h"
#include "controls/replica.h"
#include "db/dataset.h"

class TKXCustomDBGrid;
class TKXDBGridColumns;
class TKXColumn;
class TBaseSupplyer;
class TDBGridInplaceEdit;
class TDialogs;
namespace gui {
class TImageCanvas;
}

namespace dbgrid {
inline constexpr const char* kMsgTooManyColumns = "网格列数不能超过256";
inline constexpr const char* kMsgClosedDataSet = "不能在关闭的数据表上执行这个操作";
inline constexpr const char* kAskDeleteRecord = "删除此记录吗?";
inline constexpr const char* kAskDeleteSelected = "删除所有选中的记录吗?";
// The field map's bound (its count, not the figure in the message).
inline constexpr int kMaxMapCount = 0x0FFFFFFF;
// The queued event that lays a grid out when a layout could not run at once.
inline constexpr int kDeferredLayoutEvent = 1000 + 0x0464;
// Input-method mode "don't care".
inline constexpr int kImeDontCare = 3;
// Width of the indicator column.
inline constexpr int kIndicatorWidth = 11;
}  // namespace dbgrid

enum class TKXColumnButtonStyle { cbsAuto, cbsEllipsis, cbsNone };
using enum TKXColumnButtonStyle;

// Properties a column was given explicitly (bits 0..10).
using TColumnValues = std::uint16_t;
namespace cvf {
constexpr TColumnValues Color = 1 << 0, Width = 1 << 1, Font = 1 << 2, Alignment = 1 << 3, ReadOnly = 1 << 4,
                        TitleColor = 1 << 5, TitleCaption = 1 << 6, TitleAlignment = 1 << 7, TitleFont = 1 << 8,
                        ImeMode = 1 << 9, ImeName = 1 << 10;
constexpr TColumnValues TitleAll = TitleColor | TitleCaption | TitleAlignment | TitleFont;
}  // namespace cvf

// ---------------------------------------------------------------------------- columns

class TKXColumnTitle {
 public:
  explicit TKXColumnTitle(TKXColumn& column);
  virtual ~TKXColumnTitle() = default;
  TKXColumn& Column() const { return column_; }

  std::string Caption() const;
  virtual void SetCaption(const std::string& value);
  TColor Color() const;
  void SetColor(TColor value);
  TAlignment Alignment() const;
  void SetAlignment(TAlignment value);
  // The assigned font, or the grid's title font.
  const TFont& Font() const;
  void SetFont(const TFont& value);

  TAlignment DefaultAlignment() const { return TAlignment::taLeftJustify; }
  TColor DefaultColor() const;
  TFont DefaultFont() const;
  std::string DefaultCaption() const;
  virtual void RestoreDefaults();
  void Assign(const TKXColumnTitle& source);

 private:
  friend class TKXColumn;
  TKXColumn& column_;
  std::string caption_;
  mutable TFont font_;
  TColor color_ = cl::BtnFace;
  TAlignment alignment_ = TAlignment::taLeftJustify;
};

class TKXColumn {
 public:
  // A column appended to the collection (stored, as the collection's Add makes them).
  explicit TKXColumn(TKXDBGridColumns& collection, bool stored = true);
  virtual ~TKXColumn();
  TKXColumn(const TKXColumn&) = delete;
  TKXColumn& operator=(const TKXColumn&) = delete;

  TKXDBGridColumns& Collection() const { return collection_; }
  TKXCustomDBGrid* Grid() const;
  int Index() const;
  virtual void SetIndex(int value);
  std::string DisplayName() const;

  // The bound field, bound by name on first use.
  TField* Field();
  virtual void SetField(TField* value);
  TField* BoundField() const { return field_; }
  const std::string& FieldName() const { return fieldName_; }
  void SetFieldName(const std::string& value);

  TColor Color() const;
  void SetColor(TColor value);
  // -1 for a column that does not show.
  int Width() const;
  virtual void SetWidth(int value);
  int DefaultWidth() const;
  const TFont& Font() const;
  void SetFont(const TFont& value);
  TAlignment Alignment() const;
  virtual void SetAlignment(TAlignment value);
  bool ReadOnly() const;
  virtual void SetReadOnly(bool value);
  int ImeMode() const;
  virtual void SetImeMode(int value);
  std::string ImeName() const;
  virtual void SetImeName(const std::string& value);
  // The pick list (made on first read).
  std::vector<std::string>& PickList();
  bool HasPickList() const { return pickList_ && !pickList_->empty(); }
  void SetPickList(const std::vector<std::string>* value);
  QMenu* PopupMenu() const { return popupMenu_; }
  void SetPopupMenu(QMenu* menu);
  unsigned DropDownRows = 7;
  TKXColumnButtonStyle ButtonStyle = cbsAuto;
  bool Visible() const { return visible_; }
  void SetVisible(bool value);
  bool Expanded() const { return expanded_; }
  void SetExpanded(bool value);
  bool Stored() const { return stored_; }
  std::uint8_t ShowKind() const { return showKind_; }
  // Stores the kind and colours the title font by the grid's title colour for it.
  void SetShowKind(std::uint8_t kind);
  std::string ReferTable;
  std::string ReferField;
  TKXColumnTitle& Title() { return *title_; }
  const TKXColumnTitle& Title() const { return *title_; }
  void SetTitle(const TKXColumnTitle& value) { title_->Assign(value); }
  TColumnValues AssignedValues() const { return assigned_; }

  // Object columns: this data layer has no object fields, so every column is flat.
  bool Expandable() const { return false; }
  TKXColumn* ParentColumn() const { return nullptr; }
  int Depth() const { return 0; }
  // Visible and not an expanded object column.
  bool Showing() const { return visible_ && !(Expandable() && expanded_); }

  virtual void RestoreDefaults();
  virtual void Assign(const TKXColumn& source);

 protected:
  // Reports a change of this column (layout: of the whole collection).
  void Changed(bool layout = false);

 private:
  friend class TKXColumnTitle;
  friend class TKXDBGridColumns;
  friend class TKXCustomDBGrid;
  bool DefaultColumnOfActiveGrid() const;
  TFont DefaultFont() const;
  TKXDBGridColumns& collection_;
  TField* field_ = nullptr;
  std::string fieldName_;
  TColor color_ = cl::Window;
  int width_ = 0;
  std::unique_ptr<TKXColumnTitle> title_;
  mutable TFont font_;
  int imeMode_ = dbgrid::kImeDontCare;
  std::string imeName_;
  std::unique_ptr<std::vector<std::string>> pickList_;
  QPointer<QMenu> popupMenu_;
  TAlignment alignment_ = TAlignment::taLeftJustify;
  bool readOnly_ = false;
  TColumnValues assigned_ = 0;
  bool visible_ = true;
  bool expanded_ = true;
  bool stored_ = true;
  std::uint8_t showKind_ = 0;
};

enum class TKXDBGridColumnsState { csDefault, csCustomized };
using enum TKXDBGridColumnsState;

class TKXDBGridColumns {
 public:
  explicit TKXDBGridColumns(TKXCustomDBGrid* grid) : grid_(grid) {}
  virtual ~TKXDBGridColumns();
  TKXDBGridColumns(const TKXDBGridColumns&) = delete;
  TKXDBGridColumns& operator=(const TKXDBGridColumns&) = delete;

  TKXCustomDBGrid* Grid() const { return grid_; }
  int Count() const { return static_cast<int>(items_.size()); }
  TKXColumn* operator[](int index) const { return items_.at(static_cast<std::size_t>(index)).get(); }
  TKXColumn* Items(int index) const { return (*this)[index]; }
  int IndexOf(const TKXColumn* column) const;
  // Appends a stored column.
  TKXColumn* Add();
  void Clear();
  // Removes and frees one column.
  void Delete(int index);
  // Moves the column at from to index to.
  void Move(int from, int to);
  TKXDBGridColumnsState State() const;
  void SetState(TKXDBGridColumnsState value);
  // Stored columns for every field of the grid's dataset, in field order.
  void RebuildColumns();
  // Copies the columns of another collection (as stored columns keep their kind).
  void Assign(const TKXDBGridColumns& source);
  void BeginUpdate() { ++updateCount_; }
  void EndUpdate();
  // A change of one column (nullptr: of the whole collection).
  void Update(TKXColumn* item);

 protected:
  virtual std::unique_ptr<TKXColumn> CreateColumn(bool stored);

 private:
  friend class TKXColumn;
  friend class TKXCustomDBGrid;
  TKXColumn* AddColumn(bool stored);
  TKXCustomDBGrid* grid_;
  std::vector<std::unique_ptr<TKXColumn>> items_;
  int updateCount_ = 0;
  bool changedWhileLocked_ = false;
  bool adding_ = false;
};

// ---------------------------------------------------------------------------- data link

class TKXGridDataLink : public TDataLink {
 public:
  explicit TKXGridDataLink(TKXCustomDBGrid& grid) : grid_(grid) {}
  // Adds a field-map entry for a field name; true when the name has a field.
  bool AddMapping(const std::string& fieldName);
  void ClearMapping();
  int FieldCount() const { return static_cast<int>(map_.size()); }
  // The field of map entry i; nullptr out of range or for a name without a field.
  TField* Fields(int i) const;
  int FieldIndex(int i) const { return i >= 0 && i < FieldCount() ? map_[static_cast<std::size_t>(i)] : -1; }
  // The dataset has no persistent fields and (sparse map) every entry has a field.
  bool DefaultFields() const;
  bool SparseMap = false;
  bool IsModified() const { return modified_; }
  void Modified() { modified_ = true; }
  bool InUpdateData() const { return inUpdateData_; }
  // Reloads a modified editor, else cancels the dataset's edit.
  void Reset();
  virtual bool IsAggRow(int /*row*/) const { return false; }
  // Runs the update-data step (the grid writes its editor text to the field).
  void UpdateData() override;
  // Tests shrink the bound to reach it.
  int MaxMapCount = dbgrid::kMaxMapCount;

 protected:
  void ActiveChanged() override;
  void DataSetChanged() override;
  void DataSetScrolled(int distance) override;
  void FocusControl(TField* field) override;
  void EditingChanged() override;
  void LayoutChanged() override;
  void RecordChanged(TField* field) override;

 private:
  TKXCustomDBGrid& grid_;
  std::vector<int> map_;
  bool modified_ = false;
  bool inUpdateData_ = false;
};

// ---------------------------------------------------------------------------- selection list

// The key values of one selected record.
struct TKeyValueObj {
  Variant Value;
};

class TKXBookmarkList {
 public:
  explicit TKXBookmarkList(TKXCustomDBGrid& grid) : grid_(grid) {}
  int Count() const { return static_cast<int>(items_.size()); }
  const TBookmark& Items(int index) const { return items_.at(static_cast<std::size_t>(index)).bookmark; }
  TBookmark CurrentRow() const;
  bool CurrentRowSelected() const;
  void SetCurrentRowSelected(bool value);
  // Binary search in bookmark order; index receives the place.
  bool Find(const TBookmark& bookmark, int& index) const;
  int IndexOf(const TBookmark& bookmark) const;
  void Clear();
  // Drops every entry even while only the selected rows show (the grid is given other data).
  void Reset();
  // Deletes the records of every entry, from the last to the first.
  void Delete();
  // Drops the entries whose records are gone; true when any was dropped.
  bool Refresh();
  const Variant& KeyValue(int index) const { return items_.at(static_cast<std::size_t>(index)).key.Value; }
  int IndexOfKey(const Variant& value) const;
  int Compare(const TBookmark& a, const TBookmark& b) const;
  // The names of the key fields whose values are kept (';' list). By default the fields
  // flagged as key fields for providers, else the fields of the primary index.
  std::function<std::string(TDataSet&)> KeyFieldNames;

 private:
  struct Entry {
    TBookmark bookmark;
    TKeyValueObj key;
  };
  TDataSet* DataSet() const;
  void Changed() { cacheIndex_ = -1; }
  std::string KeyFieldsOf(TDataSet& ds) const;
  TKXCustomDBGrid& grid_;
  std::vector<Entry> items_;
  mutable TBookmark cacheBookmark_;
  mutable int cacheIndex_ = -1;
  mutable bool cacheFound_ = false;
};

// ---------------------------------------------------------------------------- the grid

using TKXDBGridOptions = std::uint16_t;
constexpr TKXDBGridOptions dgEditing = 1 << 0, dgAlwaysShowEditor = 1 << 1, dgTitles = 1 << 2,
                           dgIndicator = 1 << 3, dgColumnResize = 1 << 4, dgColLines = 1 << 5,
                           dgRowLines = 1 << 6, dgTabs = 1 << 7, dgRowSelect = 1 << 8,
                           dgAlwaysShowSelection = 1 << 9, dgConfirmDelete = 1 << 10, dgCancelOnExit = 1 << 11;
constexpr TKXDBGridOptions kDBGridDefaultOptions = 3325;

using TKXDBGridClickEvent = std::function<void(TKXColumn& column)>;
using TKXMovedEvent = std::function<void(TKXCustomDBGrid& sender, int fromIndex, int toIndex)>;
using TKXDrawDataCellEvent =
    std::function<void(TKXCustomDBGrid& sender, TCanvas& canvas, const TRect& rect, TField* field, TGridDrawState state)>;
using TKXDrawColumnCellEvent = std::function<void(TKXCustomDBGrid& sender, TCanvas& canvas, const TRect& rect,
                                                  int dataCol, TKXColumn& column, TGridDrawState state)>;
using TOnGetFieldShowKindEvent = std::function<void(TKXColumn& sender)>;
using TKXDBGridFieldContentCanListEvent = std::function<void(TKXCustomDBGrid& sender, TField& field, bool& canList)>;

class TKXCustomDBGrid : public TKXCustomGrid {
 public:
  // boxes (not owned) outlives the grid: the questions and errors of user actions.
  TKXCustomDBGrid(TColorPalette& palette, TDialogs& boxes, QWidget* parent = nullptr);
  ~TKXCustomDBGrid() override;

  // ---- binding ----
  TDataSource* DataSource() const { return dataLink_->DataSource(); }
  void SetDataSource(TDataSource* value);
  TKXGridDataLink& DataLink() { return *dataLink_; }
  // An editor whose copies paint the data cells of a field's columns (null stops it). The
  // editor must be a replicatable field editor (else kNotReplicatable is raised); it is
  // bound to the field through the grid's data source, which stays fixed for it while it
  // serves. An event drawing the data cells still comes first.
  void SetCopyControl(const std::string& fieldName, QWidget* editor);
  QWidget* CopyControl(const std::string& fieldName) const;
  // The supplier asked for the database kind and the index direction; none: a local one.
  TBaseSupplyer* Supplyer = nullptr;

  // ---- columns and layout ----
  TKXDBGridColumns& Columns() { return *columns_; }
  void SetColumns(const TKXDBGridColumns& value) { columns_->Assign(value); }
  TKXDBGridOptions Options() const { return options_; }
  void SetOptions(TKXDBGridOptions value);
  const TFont& TitleFont() const { return titleFont_; }
  void SetTitleFont(const TFont& value);
  void SetFont(const TFont& value);
  bool ReadOnly() const { return readOnly_; }
  virtual void SetReadOnly(bool value);
  bool Locked() const { return locked_; }
  void SetLocked(bool value);
  const std::string& LockedFieldNames() const { return lockedFieldNames_; }
  void SetLockedFieldNames(const std::string& value);
  int LockedCount() const { return lockedCount_; }
  bool IgnoreTitleWidth = false;
  bool DefaultDrawing = true;
  int TitleOffset() const { return titleOffset_; }
  int IndicatorOffset() const { return indicatorOffset_; }
  void BeginLayout();
  void EndLayout();
  void BeginUpdate() { ++updateLock_; }
  void EndUpdate() {
    if (updateLock_ > 0) --updateLock_;
  }
  int UpdateLock() const { return updateLock_; }
  int LayoutLock() const { return layoutLock_; }
  bool LayoutDeferred() const { return layoutQueued_; }
  // The columns that show, in order.
  const std::vector<TKXColumn*>& VisibleColumns() const { return visibleColumns_; }

  // ---- position ----
  TField* SelectedField();
  void SetSelectedField(TField* field);
  int SelectedIndex() const { return Col() - indicatorOffset_; }
  void SetSelectedIndex(int value);
  TKXColumn* SelectedColumn();
  // The column of a grid column index, nullptr for the indicator or out of range.
  TKXColumn* ColumnAt(int rawCol) const;
  void MoveCol(int rawCol, int direction);

  // ---- selection ----
  TKXBookmarkList& SelectedRows() { return *selectedRows_; }
  void ClearSelection();
  bool CurrentRowSelected() const;
  void SetCurrentRowSelected(bool value);
  void ToggleRowSelection();

  // ---- colours ----
  TColor FieldFilteredColor = 0x00FF0000;
  TColor FieldFilterableColor = 0x00808080;
  TColor SimpleRowColor() const { return simpleRowColor_; }
  void SetSimpleRowColor(TColor c);
  TColor DoubleRowColor() const { return doubleRowColor_; }
  void SetDoubleRowColor(TColor c);
  TColor SelectedColor() const { return selectedColor_; }
  void SetSelectedColor(TColor c);
  TColor SelectedFontColor() const { return selectedFontColor_; }
  void SetSelectedFontColor(TColor c);
  TColor EditorBackColor() const { return editorBackColor_; }
  void SetEditorBackColor(TColor c);
  TColor EditorFontColor() const { return editorFontColor_; }
  void SetEditorFontColor(TColor c);
  TColor TitleBackColor() const { return titleBackColor_; }
  void SetTitleBackColor(TColor c);
  TColor IndexMarkColor() const { return indexMarkColor_; }
  void SetIndexMarkColor(TColor c);
  const std::array<TColor, 10>& TitleColors() const { return titleColors_; }
  void SetTitleColors(const std::array<TColor, 10>& colors);
  TColor TitleColor(int kind) const { return titleColors_.at(static_cast<std::size_t>(kind)); }
  // Entry kind of the title colours (TitleNormalColor 0 ... TitleDocumentColor 5).
  void SetTitleColor(int kind, TColor c);
  TColor TitleNormalColor() const { return titleColors_[0]; }
  void SetTitleNormalColor(TColor c) { SetTitleColor(0, c); }
  TColor TitleCodeColor() const { return titleColors_[1]; }
  void SetTitleCodeColor(TColor c) { SetTitleColor(1, c); }
  TColor TitleMemoColor() const { return titleColors_[2]; }
  void SetTitleMemoColor(TColor c) { SetTitleColor(2, c); }
  TColor TitleFmtMemoColor() const { return titleColors_[3]; }
  void SetTitleFmtMemoColor(TColor c) { SetTitleColor(3, c); }
  TColor TitleImageColor() const { return titleColors_[4]; }
  void SetTitleImageColor(TColor c) { SetTitleColor(4, c); }
  TColor TitleDocumentColor() const { return titleColors_[5]; }
  void SetTitleDocumentColor(TColor c) { SetTitleColor(5, c); }

  // ---- events ----
  TKXDBGridClickEvent OnCellClick, OnTitleClick;
  std::function<void()> OnColEnter, OnColExit, OnEditButtonClick;
  TKXMovedEvent OnColumnMoved;
  TKXDrawDataCellEvent OnDrawDataCell;
  TKXDrawColumnCellEvent OnDrawColumnCell;
  TOnGetFieldShowKindEvent OnGetFieldShowKind;
  TKXDBGridFieldContentCanListEvent OnFieldContentCanList;
  // Key-down handler run before the grid's own; set handled to stop the grid's.
  std::function<void(int key, Qt::KeyboardModifiers shift, bool& handled)> OnKeyDown;
  // The message boxes given.
  TDialogs& MessageBoxes() const { return boxes_; }
  // Asks a question with OK and Cancel (deletion); by default the message boxes given.
  std::function<bool(const std::string& text)> Confirm;
  // Shows an error that a user action ended in (deleting selected rows).
  std::function<void(const std::string& text)> ShowError;

  // ---- overridable behaviour ----
  virtual void LayoutChanged();
  virtual void LinkActive(bool active);
  virtual void Scroll(int distance);
  virtual void SetColumnAttributes();
  virtual bool HighlightCell(int dataCol, int dataRow, const std::string& value, TGridDrawState state);
  virtual bool IsShowSelectedOnly() { return false; }
  virtual void SetShowSelectedOnly(bool) {}
  virtual bool FieldContentCanList(TField& field);
  virtual void ShowFieldContentList(TKXColumn&) {}
  virtual void CornerClick() {}
  virtual bool IsFieldFiltered(TField&) { return false; }
  virtual bool IsFiltered() { return false; }
  virtual void DefineFieldMap();
  virtual void DrawDataCell(TCanvas& canvas, const TRect& rect, TField* field, TGridDrawState state);
  virtual void DrawColumnCell(TCanvas& canvas, const TRect& rect, int dataCol, TKXColumn& column,
                              TGridDrawState state);
  virtual void CellClick(TKXColumn& column);
  virtual void TitleClick(TKXColumn& column);
  virtual void ColEnter();
  virtual void ColExit();
  virtual void EditButtonClick();
  virtual void ShowPopupEditor(TKXColumn& column, std::optional<int> x = {}, std::optional<int> y = {});
  // A character typed into the in-place editor, offered to the grid first; true consumes it.
  virtual bool EditorKeyPress(const QString&) { return false; }

  // ---- engine overrides ----
  void DrawCell(TCanvas& canvas, int col, int row, const TRect& rect, TGridDrawState state) override;
  TKXInplaceEdit* CreateEditor() override;
  bool CanEditShow() override;
  bool CanEditAcceptKey(QChar key) override;
  bool CanEditModify() override;
  std::string GetEditText(int col, int row) override;
  void SetEditText(int col, int row, const std::string& text) override;
  std::string GetEditMask(int col, int row) override;
  int GetEditLimit() override;
  void ColumnMoved(int from, int to) override;
  void ColWidthsChanged() override;
  void TopLeftChanged() override;
  void PaintStarting() override;
  void GridKeyDown(int key, Qt::KeyboardModifiers shift) override;
  bool GridKeyPress(const QString& text) override;
  void GridWheel(int delta) override;
  // Beyond the rows the records scroll: above, to the record before the first one shown;
  // below, to the one after the last. Left and right step the columns as the engine does.
  void TimedScroll(TScrollDirections directions) override;

  // ---- keyboard and mouse helpers (what the keys and the mouse do) ----
  void ControlKeyDown(int key, int fixed);
  void Tab(bool forward);
  void NextRow(bool select);
  void PriorRow(bool select);
  // Deletes the current record or the selected rows after asking; what Ctrl+Delete does.
  void DeleteRows();
  // The leave-the-grid step: an untouched insert is cancelled, else the edit is posted.
  void ExitGrid();
  // Writes the edit text to the field (the update-data step).
  void UpdateData();
  const std::string& EditText() const { return editText_; }
  // The text an editor shows for a mask with nothing typed.
  static std::string EmptyMaskedText(const std::string& mask);

  // Text measuring on the grid's canvas (tests replace it).
  virtual TSize TextSize(const TFont& font, std::string_view text);
  // The indicator glyph of an image index (0..4) as rows of 6 bits, 11 rows.
  static const std::array<std::uint8_t, 11>& IndicatorGlyph(int index);
  // The image index the indicator cell of a data row shows, -1 for none.
  int IndicatorImage(int dataRow);

 protected:
  virtual std::unique_ptr<TKXDBGridColumns> CreateColumns();
  bool event(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void showEvent(QShowEvent* e) override;
  // Key and mouse handling of the data grid; the popup grid extends them.
  virtual bool KeyPress(const QString& text);
  virtual void MouseDown(QMouseEvent* e, bool doubleClick);
  virtual void MouseUp(QMouseEvent* e);
  // Shows an error a user action ended in (ShowError).
  void ReportError(const std::string& text);
  // Moves the record buffer by distance, extending or shrinking the row selection.
  void MoveByWithSelection(bool select, int distance, Qt::KeyboardModifiers shift);

 private:
  friend class TKXGridDataLink;
  friend class TKXColumn;
  friend class TKXColumnTitle;
  friend class TKXDBGridColumns;
  friend class TKXBookmarkList;
  friend class TDBGridInplaceEdit;
  TReplicatable* CopyOf(const TField& field);
  std::vector<std::pair<std::string, QPointer<QWidget>>> copyControls_;
  bool AcquireLayoutLock();
  void InternalLayout();
  void DeferLayout();
  void UpdateRowCount();
  void UpdateRowHeights();
  void UpdateActive();
  void UpdateScrollBar();
  void VertScroll(int code, int position);
  void DataChanged();
  void RecordChanged(TField* field);
  void EditingChanged();
  void InvalidateTitles();
  void InvalidateActiveIndicator();
  bool ColumnsDefault() const { return columns_->State() == csDefault; }
  void DrawIndicatorCell(TCanvas& c, int dataRow, const TRect& rect, int frameOffset);
  void DrawTitleCell(TCanvas& c, TKXColumn& column, const TRect& rect, TGridDrawState& state, int frameOffset,
                     bool descending);
  void WriteText(TCanvas& c, const TRect& rect, int dx, int dy, const std::string& text, TAlignment alignment);
  bool Descending();
  bool AskDelete(const std::string& question);
  bool CurrentRecordHasOtherText();
  void HandleKey(QKeyEvent* e);
  void DeleteCurrentRecord();
  int RecNoOfRow(int dataRow);
  bool ReadOnlyLink() const;

  TDialogs& boxes_;
  std::unique_ptr<TKXGridDataLink> dataLink_;
  std::unique_ptr<TKXDBGridColumns> columns_;
  std::unique_ptr<TKXBookmarkList> selectedRows_;
  std::vector<TKXColumn*> visibleColumns_;
  TFont titleFont_;
  bool readOnly_ = false;
  TKXDBGridOptions options_ = kDBGridDefaultOptions;
  int titleOffset_ = 1;
  int indicatorOffset_ = 1;
  int updateLock_ = 0;
  int layoutLock_ = 0;
  bool inColExit_ = false;
  bool layoutFromDataSet_ = false;
  bool layoutQueued_ = false;
  bool selecting_ = false;
  int selRow_ = 0;
  std::string editText_;
  TBookmark selectionAnchor_;
  std::array<TColor, 10> titleColors_{cl::WindowText, 0x00800000, 0x00800080, 0x000000FF, 0x00000080,
                                      0x0000FFFF, 0x00FF00FF, 0x00008000, 0x00008000, 0x00000000};
  std::string lockedFieldNames_;
  int lockedCount_ = 0;
  bool locked_ = false;
  TColor simpleRowColor_ = 0x00FFFFFF;
  TColor doubleRowColor_ = 0x00E6E6E6;
  TColor selectedColor_ = cl::Highlight;
  TColor titleBackColor_ = cl::Highlight;
  TColor indexMarkColor_ = 0x00000000;
  TColor editorBackColor_ = cl::Highlight;
  TColor editorFontColor_ = cl::WindowText;
  TColor selectedFontColor_ = cl::HighlightText;
  int lastVisibleRows_ = -1;
  std::unique_ptr<gui::TImageCanvas> measure_;
  // Record number of a buffer row, worked out once a painting.
  std::vector<int> recNoCache_;
  std::optional<int> recNoBase_;  // record number of buffer row 0 while painting
  Qt::KeyboardModifiers keyShift_;
  bool mouseSizing_ = false;
};

// The published form; it takes its colours from the colour scheme.
class TKXDBGrid : public TKXCustomDBGrid {
 public:
  TKXDBGrid(TColorPalette& palette, TDialogs& boxes, QWidget* parent = nullptr);
  // Reads the eighteen grid colours of the colour scheme, in the scheme's order.
  void ApplyColorPalette() override;

 protected:
  bool event(QEvent* e) override;
};
