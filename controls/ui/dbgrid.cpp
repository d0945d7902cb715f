// The data grid: binding, field map, layout, locked columns, the data link and the
// vertical scroll bar. Drawing is in dbgriddraw.cpp, keys and mouse in dbgridnav.cpp.
#include "controls/ui/dbgrid.h"

#include <QApplication>
#include <QCoreApplication>
#include <algorithm>

#include "base/dialogs.h"
#include "base/format.h"
#include "controls/colorpalette.h"
#include "controls/ui/dbgridedit.h"
#include "gui/qtcanvas.h"

namespace {

// Releases the layout bracket opened by a successful AcquireLayoutLock or BeginLayout.
struct TEndLayout {
  TKXCustomDBGrid& g;
  ~TEndLayout() { g.EndLayout(); }
};

// While one of these lives, updateLock_ is above zero, so AcquireLayoutLock fails and a
// LayoutChanged call is queued instead of run. Unlike TEndLayout, closing it starts no layout.
struct TUpdateScope {
  TKXCustomDBGrid& g;
  explicit TUpdateScope(TKXCustomDBGrid& grid) : g(grid) { g.BeginUpdate(); }
  ~TUpdateScope() { g.EndUpdate(); }
};

}  // namespace

// ============================================================================ data link

bool TKXGridDataLink::AddMapping(const std::string& fieldName) {
  if (FieldCount() >= MaxMapCount) throw EKXInvalidGridOperation(dbgrid::kMsgTooManyColumns);
  TDataSet* ds = DataSet();
  TField* f = nullptr;
  // In a sparse map a name without a field still takes an entry, stored as -1, so entry i keeps
  // matching column i of the customized columns.
  if (ds) f = SparseMap ? ds->FindField(fieldName) : ds->FieldByName(fieldName);
  if (map_.size() == map_.capacity()) map_.reserve(std::max<std::size_t>(8, map_.size() * 2));
  map_.push_back(f ? ds->Fields().IndexOf(f) : -1);
  return f != nullptr;
}

void TKXGridDataLink::ClearMapping() { map_.clear(); }

// The map holds positions in the dataset's field list, not pointers, and resolves them on each
// call. The range check covers a field list that has become shorter since the map was built.
TField* TKXGridDataLink::Fields(int i) const {
  const int index = FieldIndex(i);
  TDataSet* ds = DataSet();
  if (index < 0 || !ds || index >= ds->FieldCount()) return nullptr;
  return ds->Fields()[index];
}

bool TKXGridDataLink::DefaultFields() const {
  TDataSet* ds = DataSet();
  if (ds && !ds->DefaultFields()) return false;
  if (SparseMap)
    for (int v : map_)
      if (v < 0) return false;
  return true;
}

void TKXGridDataLink::Reset() {
  if (modified_) {
    RecordChanged(nullptr);
  } else if (TDataSet* ds = DataSet()) {
    ds->Cancel();
  }
}

// Writing a field can raise notices that lead back here, so inUpdateData_ blocks a second entry.
// Clear resets that flag even when the grid's step throws; modified_ then stays true, and the
// typed text still counts as unsaved.
void TKXGridDataLink::UpdateData() {
  if (!modified_ || inUpdateData_) return;
  inUpdateData_ = true;
  struct Clear {
    bool& f;
    ~Clear() { f = false; }
  } clear{inUpdateData_};
  grid_.UpdateData();
  modified_ = false;
}

void TKXGridDataLink::ActiveChanged() {
  grid_.LinkActive(Active());
  modified_ = false;
}

void TKXGridDataLink::DataSetChanged() {
  grid_.DataChanged();
  modified_ = false;
}

void TKXGridDataLink::DataSetScrolled(int distance) { grid_.Scroll(distance); }

// SetSelectedField leaves the position alone when no unlocked column shows the field, so the
// selected field is compared afterwards before focus and editor are taken.
void TKXGridDataLink::FocusControl(TField* field) {
  if (!field) return;
  grid_.SetSelectedField(field);
  if (grid_.SelectedField() == field && grid_.isVisible() && grid_.isEnabled()) {
    grid_.setFocus();
    grid_.ShowEditor();
  }
}

void TKXGridDataLink::EditingChanged() { grid_.EditingChanged(); }

// Restore puts back the earlier value rather than false, so a nested notice does not end the outer
// one's mark. The mark stays set until the inherited handler has returned too.
void TKXGridDataLink::LayoutChanged() {
  const bool was = grid_.layoutFromDataSet_;
  grid_.layoutFromDataSet_ = true;
  struct Restore {
    bool& f;
    bool v;
    ~Restore() { f = v; }
  } restore{grid_.layoutFromDataSet_, was};
  grid_.LayoutChanged();
  TDataLink::LayoutChanged();
}

void TKXGridDataLink::RecordChanged(TField* field) {
  grid_.RecordChanged(field);
  modified_ = false;
}

// ============================================================================ construction

TKXCustomDBGrid::TKXCustomDBGrid(TColorPalette& palette, TDialogs& boxes, QWidget* parent)
    : TKXCustomGrid(palette, parent), boxes_(boxes) {
  dataLink_ = std::make_unique<TKXGridDataLink>(*this);
  selectedRows_ = std::make_unique<TKXBookmarkList>(*this);
  // The qualified name reaches the engine's flag. This class declares its own DefaultDrawing,
  // which hides the engine's and stays true.
  TKXCustomGrid::DefaultDrawing = false;
  VertBarDrivenByDescendant = true;
  VirtualView = true;
  // These are the engine bits that SetOptions would work out from the default options_ value 3325
  // (bits 0, 2 to 7, 10 and 11). Passing 3325 to SetOptions would do nothing, because it returns
  // when the value equals options_. Keep the two in step when the default changes.
  TKXCustomGrid::SetOptions(go::FixedVertLine | go::FixedHorzLine | go::VertLine | go::HorzLine | go::ColSizing |
                            go::ColMoving | go::Editing | go::Tabs);
  // A virtual call in a constructor runs this class's version, so an override of CreateColumns in
  // a derived grid is not reached from here.
  columns_ = CreateColumns();
  SetColCount(2);
  SetRowCount(2);
  SetColor(cl::Window);
  titleFont_ = Font;
  VertScrollBar().OnScroll = [this](int code, int pos) { VertScroll(code, pos); };
  Confirm = [this](const std::string& text) { return boxes_.Confirm(text, "确认"); };
  ShowError = [this](const std::string& text) { boxes_.Message(text, "错误", TMsgKind::Error); };
  HideEditor();
}

TKXCustomDBGrid::~TKXCustomDBGrid() {
  // The copy editors are not owned and may outlive the grid, so each is released for binding
  // elsewhere. An editor already destroyed reads as null through its QPointer and is skipped.
  for (auto& [name, editor] : copyControls_)
    if (auto* r = dynamic_cast<TReplicatable*>(editor.data())) r->ReplicaLink().DataSourceFixed = false;
  // The link first: closing datasets must not reach a half-destroyed grid.
  dataLink_->SetDataSource(nullptr);
  columns_.reset();
  dataLink_.reset();
}

std::unique_ptr<TKXDBGridColumns> TKXCustomDBGrid::CreateColumns() { return std::make_unique<TKXDBGridColumns>(this); }

TKXInplaceEdit* TKXCustomDBGrid::CreateEditor() {
  auto* e = new TDBGridInplaceEdit(*this);
  e->SetBackColor(editorBackColor_);
  return e;
}

// Measures on a private 1 by 1 canvas made on first use, so sizes are available before the grid
// has ever been painted.
TSize TKXCustomDBGrid::TextSize(const TFont& font, std::string_view text) {
  if (!measure_) measure_ = std::make_unique<gui::TImageCanvas>(1, 1, 96);
  measure_->Font = font;
  return measure_->TextExtent(text);
}

// ============================================================================ binding

void TKXCustomDBGrid::SetDataSource(TDataSource* value) {
  if (value == dataLink_->DataSource()) return;
  // A new source drops the locked names, so SetLockedFieldNames has to be called after this
  // method, not before it.
  lockedFieldNames_.clear();
  lockedCount_ = 0;
  // Bookmarks of the old data mean nothing in the new.
  selectedRows_->Reset();
  // The cached field pointers belong to the old dataset and must be gone before the link changes,
  // since notices during the change can lay out or paint the grid.
  for (int i = 0; i < columns_->Count(); ++i) (*columns_)[i]->field_ = nullptr;
  const bool wasActive = dataLink_->Active();
  dataLink_->SetDataSource(value);
  // The link tells of a change of its state; a link that stays as it was is laid out here.
  if (wasActive == dataLink_->Active()) LinkActive(dataLink_->Active());
}

// The type check comes before the old entry is removed, so a refused editor leaves the earlier
// registration in force. A null editor only removes. Names are matched with SameText, which keeps
// one entry per field name.
void TKXCustomDBGrid::SetCopyControl(const std::string& fieldName, QWidget* editor) {
  TReplicatable* copy = nullptr;
  if (editor) {
    copy = dynamic_cast<TReplicatable*>(editor);
    if (!copy) throw EDatabaseError(kNotReplicatable);
  }
  for (auto it = copyControls_.begin(); it != copyControls_.end(); ++it)
    if (SameText(it->first, fieldName)) {
      if (auto* old = dynamic_cast<TReplicatable*>(it->second.data())) old->ReplicaLink().DataSourceFixed = false;
      copyControls_.erase(it);
      break;
    }
  if (copy) {
    TKXFieldDataLink& link = copy->ReplicaLink();
    // The source can be set only while it is not fixed, so the flag is cleared for the binding and
    // set again once source and field name are in place.
    link.DataSourceFixed = false;
    link.SetDataSource(DataSource());
    link.SetFieldName(fieldName);
    link.DataSourceFixed = true;
    copyControls_.emplace_back(fieldName, editor);
  }
  InvalidateGrid();
}

QWidget* TKXCustomDBGrid::CopyControl(const std::string& fieldName) const {
  for (const auto& [name, editor] : copyControls_)
    if (SameText(name, fieldName)) return editor.data();
  return nullptr;
}

// Returns the copy only if its link resolved to this very field object. A field of the same name
// in another dataset gives nullptr.
TReplicatable* TKXCustomDBGrid::CopyOf(const TField& field) {
  if (copyControls_.empty()) return nullptr;
  auto* copy = dynamic_cast<TReplicatable*>(CopyControl(field.FieldName()));
  if (!copy) return nullptr;
  // The copy follows the grid to another data source.
  TKXFieldDataLink& link = copy->ReplicaLink();
  if (link.DataSource() != DataSource()) link.SetDataSource(DataSource());
  return link.Field() == &field ? copy : nullptr;
}

void TKXCustomDBGrid::LinkActive(bool active) {
  selectedRows_->Clear();
  selecting_ = false;
  if (!active) {
    HideEditor();
    for (int i = 0; i < columns_->Count(); ++i) (*columns_)[i]->field_ = nullptr;
  }
  // Runs after LayoutChanged on leaving the method, because the scroll bar's page and the editor's
  // cell depend on the row and column counts the layout sets.
  struct After {
    TKXCustomDBGrid& g;
    bool active;
    ~After() {
      g.UpdateScrollBar();
      if (active && (g.options_ & dgAlwaysShowEditor)) g.ShowEditor();
    }
  } after{*this, active};
  LayoutChanged();
}

// ============================================================================ options and look

void TKXCustomDBGrid::SetOptions(TKXDBGridOptions value) {
  // Row selection excludes editing, so both editing bits are dropped before the comparison:
  // dgRowSelect with dgEditing (257) is treated as 256, and setting 257 again over 256 changes
  // nothing.
  if (value & dgRowSelect) value = static_cast<TKXDBGridOptions>(value & ~(dgEditing | dgAlwaysShowEditor));
  if (value == options_) return;
  TGridOptions g = 0;
  if (value & dgColLines) g |= go::FixedVertLine | go::VertLine;
  if (value & dgRowLines) g |= go::FixedHorzLine | go::HorzLine;
  if (value & dgColumnResize) g |= go::ColSizing | go::ColMoving;
  if (value & dgTabs) g |= go::Tabs;
  if (value & dgRowSelect) g |= go::RowSelect;
  if (value & dgEditing) g |= go::Editing;
  if (value & dgAlwaysShowEditor) g |= go::AlwaysShowEditor;
  const TKXDBGridOptions changed = static_cast<TKXDBGridOptions>(options_ ^ value);
  options_ = value;
  TKXCustomGrid::SetOptions(g);
  // Only options that alter geometry or cell state need a layout. Others, such as dgTabs or
  // dgConfirmDelete, take effect through the stored bits alone.
  if (changed & (dgEditing | dgAlwaysShowEditor | dgTitles | dgIndicator | dgColLines | dgRowLines | dgRowSelect |
                 dgAlwaysShowSelection))
    LayoutChanged();
}

void TKXCustomDBGrid::SetTitleFont(const TFont& value) {
  titleFont_ = value;
  if (options_ & dgTitles) LayoutChanged();
}

void TKXCustomDBGrid::SetFont(const TFont& value) {
  Font = value;
  // The bracket is opened directly, so an update lock does not defer this layout as it would
  // through LayoutChanged. Inside an outer bracket the work waits for that one to close.
  BeginLayout();
  TEndLayout end{*this};
}

void TKXCustomDBGrid::SetReadOnly(bool value) {
  readOnly_ = value;
  LayoutChanged();
}

// Locking inserts copies at the left and shifts the other columns by the change in lockedCount_.
// With two locked fields, grid column 3 becomes column 5 when locking is turned on and returns to
// 3 when it is turned off.
void TKXCustomDBGrid::SetLocked(bool value) {
  if (value == locked_) return;
  const bool editing = EditorMode();
  const int oldCol = Col(), oldLocked = lockedCount_;
  locked_ = value;
  LayoutChanged();
  // The same field stays current.
  if (dataLink_->Active()) MoveCol(oldCol + lockedCount_ - oldLocked, 0);
  if (editing) ShowEditor();
}

void TKXCustomDBGrid::SetLockedFieldNames(const std::string& value) {
  if (value == lockedFieldNames_) return;
  lockedFieldNames_ = value;
  // While locking is off the names are only stored; SetLocked(true) applies them at its layout.
  if (!locked_) return;
  const bool editing = EditorMode();
  const int oldCol = Col(), oldLocked = lockedCount_;
  LayoutChanged();
  if (dataLink_->Active()) MoveCol(oldCol + lockedCount_ - oldLocked, 0);
  if (editing) ShowEditor();
}

void TKXCustomDBGrid::SetSimpleRowColor(TColor c) {
  simpleRowColor_ = c;
  update();
}
void TKXCustomDBGrid::SetDoubleRowColor(TColor c) {
  doubleRowColor_ = c;
  update();
}
void TKXCustomDBGrid::SetSelectedColor(TColor c) {
  selectedColor_ = c;
  update();
}
void TKXCustomDBGrid::SetSelectedFontColor(TColor c) {
  selectedFontColor_ = c;
  update();
}
void TKXCustomDBGrid::SetTitleBackColor(TColor c) {
  titleBackColor_ = c;
  InvalidateTitles();
}
void TKXCustomDBGrid::SetIndexMarkColor(TColor c) {
  indexMarkColor_ = c;
  InvalidateTitles();
}
void TKXCustomDBGrid::SetEditorBackColor(TColor c) {
  editorBackColor_ = c;
  // The colour is also kept in editorBackColor_, which CreateEditor reads, so it holds when no
  // editor exists yet.
  if (auto* e = dynamic_cast<TDBGridInplaceEdit*>(InplaceEditor())) e->SetBackColor(c);
}
void TKXCustomDBGrid::SetEditorFontColor(TColor c) {
  editorFontColor_ = c;
  if (auto* e = dynamic_cast<TDBGridInplaceEdit*>(InplaceEditor())) e->SetFontColor(c);
}

void TKXCustomDBGrid::SetTitleColors(const std::array<TColor, 10>& colors) {
  titleColors_ = colors;
  InvalidateTitles();
}

// Kinds outside 0 to 9 are ignored. The title fonts carry the colour themselves, so columns of
// this kind are given their own kind again to pick up the new one.
void TKXCustomDBGrid::SetTitleColor(int kind, TColor c) {
  if (kind < 0 || kind > 9) return;
  titleColors_[static_cast<std::size_t>(kind)] = c;
  InvalidateTitles();
  for (int i = 0; i < columns_->Count(); ++i)
    if ((*columns_)[i]->ShowKind() == kind) (*columns_)[i]->SetShowKind(static_cast<std::uint8_t>(kind));
}

void TKXCustomDBGrid::InvalidateTitles() {
  for (int r = 0; r < titleOffset_ && r < RowCount(); ++r) InvalidateRow(r);
}

// ============================================================================ layout

void TKXCustomDBGrid::BeginLayout() {
  BeginUpdate();
  // Only the outermost bracket locks the column collection, and EndLayout releases it at the same
  // depth, so nested brackets must be balanced.
  if (layoutLock_ == 0) columns_->BeginUpdate();
  ++layoutLock_;
}

void TKXCustomDBGrid::EndLayout() {
  if (layoutLock_ <= 0) return;
  {
    // Close runs after InternalLayout, even if that throws. The collection is released while
    // layoutLock_ is still 1, so a layout request raised by the release is queued instead of
    // starting inside this one.
    struct Close {
      TKXCustomDBGrid& g;
      ~Close() {
        if (g.layoutLock_ == 1) g.columns_->EndUpdate();
        --g.layoutLock_;
        g.EndUpdate();
      }
    } close{*this};
    if (layoutLock_ == 1) InternalLayout();
  }
  // This must follow the inner block, because CanEditShow refuses while layoutLock_ is above zero.
  if (layoutLock_ == 0 && CanEditShow()) UpdateEdit();
}

bool TKXCustomDBGrid::AcquireLayoutLock() {
  const bool ok = updateLock_ == 0 && layoutLock_ == 0;
  if (ok) BeginLayout();
  return ok;
}

void TKXCustomDBGrid::LayoutChanged() {
  // Opening and closing the bracket is the whole layout: the destructor of end calls EndLayout,
  // which runs InternalLayout.
  if (AcquireLayoutLock()) {
    TEndLayout end{*this};
  } else {
    DeferLayout();
  }
}

void TKXCustomDBGrid::DeferLayout() {
  // One pending event serves any number of requests. Qt takes ownership of the posted event
  // object.
  if (layoutQueued_) return;
  layoutQueued_ = true;
  QCoreApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(dbgrid::kDeferredLayoutEvent)));
}

bool TKXCustomDBGrid::event(QEvent* e) {
  if (e->type() == static_cast<QEvent::Type>(dbgrid::kDeferredLayoutEvent)) {
    // InternalLayout clears layoutQueued_, so an event whose work was already done by a later
    // layout is swallowed here. If the grid is still locked when the event arrives, LayoutChanged
    // queues another.
    if (layoutQueued_) {
      layoutQueued_ = false;
      LayoutChanged();
    }
    return true;
  }
  return TKXCustomGrid::event(e);
}

void TKXCustomDBGrid::DefineFieldMap() {
  TKXGridDataLink& link = *dataLink_;
  if (columns_->State() == csCustomized) {
    link.SparseMap = true;
    for (int i = 0; i < columns_->Count(); ++i) link.AddMapping((*columns_)[i]->FieldName());
    return;
  }
  link.SparseMap = false;
  lockedCount_ = 0;
  TDataSet* ds = link.DataSet();
  if (!ds) return;
  // Locked fields are mapped first, and the loop over all visible fields then maps them again.
  // With fields A, B, C and "B" locked, the map is B, A, B, C and lockedCount_ is 1. Hidden fields
  // are skipped in both passes, so they do not count as locked.
  if (!lockedFieldNames_.empty() && locked_) {
    try {
      int n = 0;
      for (TField* f : ds->GetFieldList(lockedFieldNames_)) {
        if (!f->Visible()) continue;
        link.AddMapping(f->FullName());
        ++n;
      }
      lockedCount_ = n;
    } catch (const std::exception&) {
      // A name the dataset lacks: no locked columns.
      link.ClearMapping();
      lockedCount_ = 0;
    }
  }
  for (int i = 0; i < ds->FieldCount(); ++i) {
    TField* f = ds->Fields()[i];
    if (f->Visible()) link.AddMapping(f->FullName());
  }
}

void TKXCustomDBGrid::InternalLayout() {
  layoutQueued_ = false;
  TKXDBGridColumns& cols = *columns_;
  auto& items = cols.items_;
  // A default column followed by a stored one: the default ones go.
  bool sawDefault = false, mixed = false;
  for (auto& c : items) {
    if (!c->Stored())
      sawDefault = true;
    else if (sawDefault)
      mixed = true;
  }
  if (mixed)
    for (int i = cols.Count() - 1; i >= 0; --i)
      if (!cols[i]->Stored()) items.erase(items.begin() + i);

  // The number of locked copies left by the previous layout. It must be taken before
  // indicatorOffset_ is updated, since FixedCols still includes the old indicator column.
  const int oldFixed = FixedCols() - indicatorOffset_;
  indicatorOffset_ = (options_ & dgIndicator) ? 1 : 0;
  dataLink_->ClearMapping();
  if (dataLink_->Active()) DefineFieldMap();
  if (!dataLink_->Active()) lockedCount_ = 0;

  if (cols.State() == csCustomized) {
    // Clearing the cached fields makes each stored column bind again by name at its next Field
    // call.
    for (auto& c : items) c->field_ = nullptr;
  } else {
    const int mapCount = dataLink_->FieldCount();
    if (dataLink_->Active() || !dataLink_->DefaultFields()) {
      for (int i = cols.Count() - 1; i >= 0; --i) {
        TKXColumn* c = cols[i];
        TField* f = c->field_;
        bool inMap = false;
        if (f)
          for (int m = 0; m < mapCount && !inMap; ++m) inMap = dataLink_->Fields(m) == f;
        // Default columns whose field is still mapped are reused, which keeps their settings.
        // Former locked copies are always dropped and made anew, as they may no longer be locked.
        if (inMap && i >= oldFixed) {
          // Assigning the grid's title font overwrites the column's title colour, so the show kind
          // is applied again afterwards.
          c->Title().SetFont(titleFont_);
          c->SetShowKind(c->ShowKind());
        } else {
          items.erase(items.begin() + i);
        }
      }
    } else {
      items.clear();
    }
    // The second condition gives an empty map one pass, which adds a single column without a
    // field, so a default grid is not left without columns.
    for (int i = 0; i < mapCount || (i == 0 && mapCount == 0 && items.empty()); ++i) {
      TField* f = dataLink_->Fields(i);
      int found = -1;
      // The search starts at i, so columns already placed are not taken again. For map B, A, B, C
      // with kept columns A, B, C: B moves to the front (B, A, C), A fits, the second B is not
      // found, is appended and moves to index 2, and C fits.
      if (f)
        for (int j = i; j < cols.Count(); ++j)
          if (cols[j]->field_ == f) {
            found = j;
            break;
          }
      if (found < 0) {
        TKXColumn* c = cols.AddColumn(false);
        if (f) {
          c->SetField(f);
          if (OnGetFieldShowKind) OnGetFieldShowKind(*c);
        }
        found = cols.Count() - 1;
      }
      if (found != i && i < cols.Count()) {
        auto item = std::move(items[static_cast<std::size_t>(found)]);
        items.erase(items.begin() + found);
        items.insert(items.begin() + std::min(i, static_cast<int>(items.size())), std::move(item));
      }
    }
  }

  // These are plain pointers into items, so the list is rebuilt once the columns are settled.
  // UpdateRowHeights reads it for the title height and therefore comes later.
  visibleColumns_.clear();
  for (auto& c : items)
    if (c->Showing()) visibleColumns_.push_back(c.get());

  SetColCount(std::max(1, cols.Count() + indicatorOffset_));
  const int fixed = indicatorOffset_ + lockedCount_;
  // At least one column must stay unfixed. When indicator and locked columns would take them all,
  // the fixed count is left as it was.
  if (fixed < ColCount() && fixed != FixedCols()) SetFixedCols(fixed);
  titleOffset_ = (options_ & dgTitles) ? 1 : 0;
  // Heights first, so the rows counted are the rows that fit.
  UpdateRowHeights();
  UpdateRowCount();
  SetColumnAttributes();
  UpdateActive();
  update();
}

void TKXCustomDBGrid::UpdateRowCount() {
  const int old = RowCount();
  // There must be a row below the titles before the fixed row count is raised.
  if (RowCount() <= titleOffset_) SetRowCount(titleOffset_ + 1);
  if (FixedRows() != titleOffset_) SetFixedRows(titleOffset_);
  if (dataLink_->Active() && dataLink_->RecordCount() > 0) {
    // A row count larger than fits lets VisibleRowCount measure the window height rather than the
    // current number of rows. The real count is set just below: with room for 10 records and only
    // 3 present, one title row gives 4 rows.
    SetRowCount(1000);
    const int visible = std::max(1, VisibleRowCount());
    dataLink_->SetBufferCount(visible + 1);
    dataLink_->SetBufferCount(visible);
    SetRowCount(std::max(1, dataLink_->RecordCount()) + titleOffset_);
    // The engine's rows do not scroll vertically; records move through the link's buffer instead,
    // so the first data row stays on top.
    if (TopRow() != FixedRows()) SetTopRow(FixedRows());
    UpdateActive();
  } else {
    SetRowCount(titleOffset_ + 1);
  }
  if (old != RowCount()) update();
}

void TKXCustomDBGrid::UpdateRowHeights() {
  // "Wg" has both a tall letter and a descender. A text height of 13 gives 16, or 17 with a grid
  // line one pixel wide.
  int h = TextSize(Font, "Wg").cy + 3;
  if (options_ & dgRowLines) h += GridLineWidth();
  SetDefaultRowHeight(h);
  if ((options_ & dgTitles) && titleOffset_ > 0) {
    int th = 0;
    for (TKXColumn* c : visibleColumns_) th = std::max(th, TextSize(c->Title().Font(), "Wg").cy + 4);
    if (th == 0) th = TextSize(titleFont_, "Wg").cy + 4;
    SetRowHeights(0, th);
  }
}

void TKXCustomDBGrid::SetColumnAttributes() {
  TDataSet* ds = dataLink_->DataSet();
  for (int i = 0; i < columns_->Count(); ++i) {
    TKXColumn* c = (*columns_)[i];
    const int raw = i + indicatorOffset_;
    if (raw >= ColCount()) break;
    TField* f = dataLink_->Active() ? c->Field() : nullptr;
    bool readOnlyField = f && f->ReadOnly();
    // For a lookup field the read-only flag of its key field decides. If KeyFields finds no field,
    // the lookup field's own flag stands.
    if (f && f->Lookup() && ds) {
      if (TField* key = ds->FindField(f->KeyFields())) readOnlyField = key->ReadOnly();
    }
    SetTabStops(raw, c->Showing() && !c->ReadOnly() && f && !f->Calculated() && !readOnlyField);
    // A column that does not show keeps its grid column, with width -1, so grid column minus
    // indicatorOffset_ is always the index in columns_.
    SetColWidths(raw, c->Width());
  }
  if (options_ & dgIndicator) SetColWidths(0, dbgrid::kIndicatorWidth);
}

void TKXCustomDBGrid::UpdateActive() {
  if (!dataLink_->Active()) return;
  const int row = dataLink_->ActiveRecord() + titleOffset_;
  // The active record can lie outside the rows counted so far, and then nothing moves. Callers
  // that may change the number of rows run UpdateRowCount first.
  if (row != Row() && row < RowCount() && row >= FixedRows()) {
    if (!(options_ & dgAlwaysShowEditor)) HideEditor();
    MoveCurrent(std::max(Col(), FixedCols()), row, false, false);
    InvalidateEditor();
  }
  TField* f = SelectedField();
  // editText_ holds the text last given to or typed in the editor, so the editor is reloaded only
  // when the field's text differs.
  if (f && f->Text() != editText_) InvalidateEditor();
}

void TKXCustomDBGrid::UpdateScrollBar() {
  TColoredScrollBar& bar = VertScrollBar();
  TDataSet* ds = dataLink_->DataSet();
  int min = 0, max = 0, page = 0, pos = 0;
  if (dataLink_->Active() && ds) {
    if (ds->Sequenced() && ds->RecordCount() >= 0) {
      page = std::max(1, dataLink_->BufferCount());
      min = 1;
      // The extra page length lets the thumb reach the last record: 100 records with a page of 10
      // give a range of 1 to 109, and 109 - 10 + 1 is 100. During an insert the thumb stays where
      // it is.
      max = ds->RecordCount() + page - 1;
      pos = ds->State() == dsInsert ? bar.Position() : ds->RecNo();
    } else {
      // Without usable record numbers the bar has five places: 0 for the start, 2 for the middle
      // and 4 for the end. VertScroll reads 1 and 3 as a page up and a page down, and 2 as no
      // move.
      max = 4;
      pos = ds->Bof() ? 0 : ds->Eof() ? 4 : 2;
    }
  }
  if (bar.Min() != min || bar.Max() != max || bar.Position() != pos) bar.SetParams(pos, min, max);
  if (bar.PageSize() != page) bar.SetPageSize(page);
}

void TKXCustomDBGrid::VertScroll(int code, int position) {
  if (!dataLink_->Active() || !isEnabled()) return;
  if (focusPolicy() != Qt::NoFocus && isVisible() && !IsActiveControl()) setFocus();
  TDataSet& ds = *dataLink_->DataSet();
  const int page = std::max(1, VisibleRowCount());
  switch (code) {
    case sb::LineUp: ds.MoveBy(-1); break;
    case sb::LineDown: ds.MoveBy(1); break;
    case sb::PageUp: ds.MoveBy(-page); break;
    case sb::PageDown: ds.MoveBy(page); break;
    case sb::ThumbPosition:
      if (ds.Sequenced() && ds.RecordCount() >= 0) {
        // The range runs past the record count by nearly a page, so positions at or beyond the
        // last record go to Last.
        if (position <= 1)
          ds.First();
        else if (position >= ds.RecordCount())
          ds.Last();
        else
          ds.SetRecNo(position);
      } else {
        switch (position) {
          case 0: ds.First(); break;
          case 1: ds.MoveBy(-page); break;
          case 3: ds.MoveBy(page); break;
          case 4: ds.Last(); break;
          default: break;
        }
      }
      break;
    default: break;
  }
}

// ============================================================================ data notices

void TKXCustomDBGrid::DataChanged() {
  // The order matters: the scroll bar takes its page from the buffer count set here, and
  // UpdateActive ignores rows beyond the new row count.
  UpdateRowCount();
  UpdateScrollBar();
  UpdateActive();
  InvalidateEditor();
  update();
}

void TKXCustomDBGrid::RecordChanged(TField* field) {
  if (field) {
    // There is no early exit, since a locked field shows in two columns and both need repainting.
    for (int i = 0; i < columns_->Count(); ++i)
      if ((*columns_)[i]->field_ == field) InvalidateCol(i + indicatorOffset_);
  } else {
    update();
  }
  TField* selected = SelectedField();
  if ((!field || field == selected) && selected && selected->Text() != editText_) {
    InvalidateEditor();
    if (TKXInplaceEdit* e = InplaceEditor()) {
      e->deselect();
      e->setCursorPosition(static_cast<int>(e->text().size()));
    }
  }
}

void TKXCustomDBGrid::EditingChanged() {
  if (options_ & dgIndicator) InvalidateCell(0, selRow_);
}

void TKXCustomDBGrid::Scroll(int distance) {
  if (!dataLink_->Active()) return;
  // The old row is repainted before UpdateActive moves the current cell away from it.
  InvalidateRow(Row());
  if (dataLink_->ActiveRecord() >= RowCount() - titleOffset_) UpdateRowCount();
  UpdateScrollBar();
  UpdateActive();
  // A distance of zero means only the active row changed. Otherwise every row shows another
  // record, so the editor is hidden and the whole grid repainted.
  if (distance != 0) {
    HideEditor();
    update();
  }
  if (options_ & dgAlwaysShowEditor) ShowEditor();
}

void TKXCustomDBGrid::resizeEvent(QResizeEvent* e) {
  TKXCustomGrid::resizeEvent(e);
  if (layoutLock_ == 0) UpdateRowCount();
  UpdateScrollBar();
  InvalidateTitles();
}

void TKXCustomDBGrid::showEvent(QShowEvent* e) {
  {
    // Layout requests raised by the engine's show handling are queued; the rows are then counted
    // directly below, when the widget has its size.
    TUpdateScope lock(*this);
    TKXCustomGrid::showEvent(e);
  }
  UpdateRowCount();
  UpdateActive();
  UpdateScrollBar();
}

// ============================================================================ columns and position

TKXColumn* TKXCustomDBGrid::ColumnAt(int rawCol) const {
  const int i = rawCol - indicatorOffset_;
  if (i < 0 || i >= columns_->Count()) return nullptr;
  return (*columns_)[i];
}

TKXColumn* TKXCustomDBGrid::SelectedColumn() { return ColumnAt(Col()); }

TField* TKXCustomDBGrid::SelectedField() {
  TKXColumn* c = SelectedColumn();
  return c ? c->Field() : nullptr;
}

void TKXCustomDBGrid::SetSelectedField(TField* field) {
  if (!field) return;
  // Starting behind the locked columns selects the ordinary column of a field that is shown twice.
  for (int i = lockedCount_; i < columns_->Count(); ++i)
    if ((*columns_)[i]->Field() == field) {
      SetSelectedIndex(i);
      return;
    }
}

void TKXCustomDBGrid::SetSelectedIndex(int value) { MoveCol(value + indicatorOffset_, 0); }

void TKXCustomDBGrid::ColumnMoved(int from, int to) {
  const int f = from - indicatorOffset_, t = to - indicatorOffset_;
  if (f >= 0 && t >= 0 && f < columns_->Count() && t < columns_->Count()) (*columns_)[f]->SetIndex(t);
  if (OnColumnMoved) OnColumnMoved(*this, f, t);
}

void TKXCustomDBGrid::ColWidthsChanged() {
  TKXCustomGrid::ColWidthsChanged();
  // The lock cannot be taken while a layout sets the widths itself, so those are not written back
  // to the columns. A width changed outside a layout is stored, and closing the bracket lays the
  // grid out with it.
  if ((dataLink_->Active() || columns_->State() == csCustomized) && AcquireLayoutLock()) {
    TEndLayout end{*this};
    for (int i = indicatorOffset_; i < ColCount(); ++i) {
      const int index = i - indicatorOffset_;
      if (index >= columns_->Count()) break;
      (*columns_)[index]->SetWidth(ColWidths(i));
    }
  }
}

void TKXCustomDBGrid::TopLeftChanged() {
  InvalidateTitles();
  TKXCustomGrid::TopLeftChanged();
}

// ============================================================================ editing

bool TKXCustomDBGrid::CanEditShow() { return layoutLock_ == 0 && TKXCustomGrid::CanEditShow(); }

bool TKXCustomDBGrid::CanEditAcceptKey(QChar key) {
  TField* f = dataLink_->Active() ? SelectedField() : nullptr;
  return f && f->IsValidChar(QString(key).toStdString());
}

// Remembers the text it hands out. UpdateActive and RecordChanged compare the field with it to see
// whether the editor is out of date.
std::string TKXCustomDBGrid::GetEditText(int col, int) {
  TKXColumn* c = ColumnAt(col);
  TField* f = c && dataLink_->Active() ? c->Field() : nullptr;
  editText_ = f ? f->Text() : std::string();
  return editText_;
}

void TKXCustomDBGrid::SetEditText(int, int, const std::string& text) { editText_ = text; }

std::string TKXCustomDBGrid::GetEditMask(int col, int) {
  TKXColumn* c = ColumnAt(col);
  TField* f = c && dataLink_->Active() ? c->Field() : nullptr;
  return f ? f->EditMask() : std::string();
}

// Only string fields give a limit, their size; anything else gives 0.
int TKXCustomDBGrid::GetEditLimit() {
  TField* f = SelectedField();
  return f && f->DataType() == ftString ? f->Size() : 0;
}

bool TKXCustomDBGrid::ReadOnlyLink() const { return dataLink_->ReadOnly(); }

// ============================================================================ the published grid

TKXDBGrid::TKXDBGrid(TColorPalette& palette, TDialogs& boxes, QWidget* parent)
    : TKXCustomDBGrid(palette, boxes, parent) {
  // The colour names are registered with their defaults first, because ApplyColorPalette looks
  // them up by name.
  RegisterColors(palette, StandardColorDefaults());
  ApplyColorPalette();
}

bool TKXDBGrid::event(QEvent* e) {
  // A new parent can mean another palette, so the colours are read again. Being detached, with no
  // parent, changes nothing.
  if (e->type() == QEvent::ParentChange && parentWidget()) ApplyColorPalette();
  return TKXCustomDBGrid::event(e);
}

void TKXDBGrid::ApplyColorPalette() {
  TColorPalette& p = Palette();
  SetTitleBackColor(p.GetColor("网格标题栏背景色"));
  SetTitleNormalColor(p.GetColor("网格字段标题文字颜色(一般)"));
  SetIndexMarkColor(p.GetColor("网格标题栏索引标记色"));
  SetTitleCodeColor(p.GetColor("网格字段标题文字颜色(代码)"));
  SetTitleMemoColor(p.GetColor("网格字段标题文字颜色(备注)"));
  SetTitleFmtMemoColor(p.GetColor("网格字段标题文字颜色(格式备注)"));
  SetTitleImageColor(p.GetColor("网格字段标题文字颜色(图像)"));
  SetTitleDocumentColor(p.GetColor("网格字段标题文字颜色(文档)"));
  // The odd-numbered name colours even records and the other way round; saved schemes
  // rely on it.
  SetDoubleRowColor(p.GetColor("网格单号记录背景色"));
  SetSimpleRowColor(p.GetColor("网格双号记录背景色"));
  SetSelectedColor(p.GetColor("网格选中记录背景色"));
  SetSelectedFontColor(p.GetColor("网格选中记录文字颜色"));
  SetGridLineColor(p.GetColor("网格线颜色"));
  SetColor(p.GetColor("网格背景色"));
  SetEditorBackColor(p.GetColor("网格当前单元格背景色"));
  SetFixedColor(p.GetColor("网格锁定列背景颜色"));
  SetLabelColor(p.GetColor("网格提示区背景颜色"));
  // Only the colour of the font changes, not its size, so it is set directly and the repaint at
  // the end is enough; SetFont would run a layout.
  Font.Color = p.GetColor("网格数据字符颜色");
  TKXCustomGrid::ApplyColorPalette();
  update();
}
