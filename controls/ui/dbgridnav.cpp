// The data grid's keyboard, mouse and editing: moving between columns and records, the
// row selection, deleting records and writing the editor's text to the field.
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <algorithm>

#include "base/textcodec.h"
#include "controls/ui/dbedits.h"
#include "controls/ui/dbgrid.h"
#include "controls/ui/dbgridedit.h"

namespace {

// The destructor makes sure EndUpdate runs on an early return and when a dataset call throws.
// Scopes nest: Tab holds one while NextRow reaches MoveByWithSelection, which opens a second, so
// BeginUpdate and EndUpdate have to work as a counted pair.
struct TUpdateScope {
  TKXCustomDBGrid& g;
  explicit TUpdateScope(TKXCustomDBGrid& grid) : g(grid) { g.BeginUpdate(); }
  ~TUpdateScope() { g.EndUpdate(); }
};

// Spaces and control characters count as blank, and so does an empty string. The cast matters:
// where char is signed, a UTF-8 byte of 0x80 or more would compare as negative and pass as blank.
bool IsBlank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

}  // namespace

// ============================================================================ selection

void TKXCustomDBGrid::ClearSelection() {
  TUpdateScope lock(*this);
  selectedRows_->Clear();
}

// The Active test has to come first, since the list's own CurrentRowSelected throws on a closed
// dataset.
bool TKXCustomDBGrid::CurrentRowSelected() const {
  TDataSet* ds = dataLink_->DataSet();
  return ds && ds->Active() && selectedRows_->CurrentRowSelected();
}

// Works in browse state only; while a record is being edited or inserted the call does nothing.
void TKXCustomDBGrid::SetCurrentRowSelected(bool value) {
  TDataSet* ds = dataLink_->DataSet();
  if (!ds || ds->State() != dsBrowse) return;
  TUpdateScope lock(*this);
  selectedRows_->SetCurrentRowSelected(value);
}

void TKXCustomDBGrid::ToggleRowSelection() {
  TDataSet* ds = dataLink_->DataSet();
  if (!ds || ds->State() != dsBrowse) return;
  SetCurrentRowSelected(!CurrentRowSelected());
}

// Moves by records and, with Shift held, grows or shrinks a run of selected rows around an anchor.
// The test below relies on a distance of 1 or -1, because Compare yields just -1, 0 or 1.
void TKXCustomDBGrid::MoveByWithSelection(bool select, int distance, Qt::KeyboardModifiers shift) {
  TUpdateScope lock(*this);
  if (!dataLink_->Active()) return;
  TDataSet& ds = *dataLink_->DataSet();
  const bool selecting = select && (shift & Qt::ShiftModifier);
  bool selectReached = false;
  if (selecting && ds.State() == dsBrowse && !ds.IsEmpty()) {
    // The first Shift step sets the anchor and selects the row it starts from. Rows selected
    // before the run stay selected, as nothing is cleared here.
    if (!selecting_) {
      selectionAnchor_ = ds.Bookmark();
      selectedRows_->SetCurrentRowSelected(true);
      selectReached = true;
    } else {
      // Tells a step back to the anchor from a step away. With the anchor on row 5 and row 7
      // current, a step of -1 gives c = 1 = -distance, so row 7 is deselected on leaving; a step
      // of +1 gives 1 against -1, so row 8 is selected on arrival. On the anchor itself c is 0 and
      // the run grows.
      const int c = selectedRows_->Compare(ds.Bookmark(), selectionAnchor_);
      if (c == -distance) {
        selectedRows_->SetCurrentRowSelected(false);
      } else {
        selectReached = true;
      }
    }
  }
  ds.MoveBy(distance);
  if (selectReached && ds.State() == dsBrowse) selectedRows_->SetCurrentRowSelected(true);
  // A step without Shift ends the run here, so that the next Shift step takes a fresh anchor.
  selecting_ = selecting;
}

// ============================================================================ columns and rows

void TKXCustomDBGrid::MoveCol(int rawCol, int direction) {
  // Pending editor text is written before the column changes; if that throws, the grid stays on
  // the cell that holds the rejected text.
  dataLink_->UpdateData();
  const int fixed = indicatorOffset_ + lockedCount_;
  // The upper bound is applied first and the lower one last. With one grid column and fixed = 1, a
  // request for column 1 becomes 0, then 1, and the range tests below turn it down instead of
  // landing on the indicator.
  rawCol = std::min(rawCol, ColCount() - 1);
  rawCol = std::max(rawCol, fixed);
  // A direction of 1 or -1 walks past zero-width columns and gives up at the edge, leaving the
  // present column alone. Direction 0 takes the column as asked for, whatever its width.
  if (direction != 0) {
    while (rawCol >= fixed && rawCol < ColCount() && ColWidths(rawCol) <= 0) rawCol += direction;
    if (rawCol < fixed || rawCol >= ColCount()) return;
  }
  if (rawCol >= ColCount() || rawCol < FixedCols()) return;
  const int oldCol = Col();
  if (rawCol != oldCol) {
    // A ColExit handler may call MoveCol itself. The flag lets that inner call move without
    // raising ColExit again, and the outer call then finds Col() changed and gives way to it.
    if (!inColExit_) {
      inColExit_ = true;
      // Clears the flag at the end of this block, before ColEnter runs, and also when the handler
      // throws; a flag left set would silence ColExit from then on.
      struct Clear {
        bool& f;
        ~Clear() { f = false; }
      } clear{inColExit_};
      ColExit();
      if (Col() != oldCol) return;
    }
    if (!(options_ & dgAlwaysShowEditor)) HideEditor();
    SetCol(rawCol);
    ColEnter();
  }
  // Moving right or to a given column puts the caret at the start of the text; a move to the left
  // leaves it as it is.
  if (EditorMode() && direction >= 0)
    if (TKXInplaceEdit* e = InplaceEditor()) {
      e->deselect();
      e->setCursorPosition(0);
    }
}

// Walks column by column to the next visible tab stop, changing the record each time it passes an
// edge. The locked and indicator columns are outside the walk.
void TKXCustomDBGrid::Tab(bool forward) {
  TUpdateScope lock(*this);
  const int fixed = indicatorOffset_ + lockedCount_;
  int col = Col();
  const int original = col;
  // The walk normally ends at a tab stop or back at the start column. The cap covers a start
  // column below `fixed`, which the walk never meets again; 5 columns allow 24 steps.
  for (int guard = 0; guard < 4 * ColCount() + 4; ++guard) {
    col += forward ? 1 : -1;
    if (col >= ColCount()) {
      NextRow(false);
      col = fixed;
    } else if (col < fixed) {
      PriorRow(false);
      col = ColCount() - 1;
    }
    // The record may already have changed at this point. With a single column, Tab passes the
    // edge, calls NextRow and returns here, so it steps from record to record.
    if (col == original) return;
    if (TabStops(col) && ColWidths(col) > 0) {
      MoveCol(col, 0);
      return;
    }
  }
}

// Goes one record down and appends a new one when the end is passed, if the grid allows editing.
void TKXCustomDBGrid::NextRow(bool select) {
  if (!dataLink_->Active()) return;
  TDataSet& ds = *dataLink_->DataSet();
  // An insertion nobody has typed into is not kept. In the last row the call ends here, so
  // repeated Down presses do not pile up empty records; elsewhere cancelling takes the place of
  // the step.
  if (ds.State() == dsInsert && !ds.Modified() && !dataLink_->IsModified()) {
    if (ds.Eof()) return;
    ds.Cancel();
  } else {
    MoveByWithSelection(select, 1, keyShift_);
  }
  // On the last record, MoveBy(1) cannot advance and leaves Eof set, which is what triggers the
  // append.
  if (ds.Eof() && ds.CanModify() && !readOnly_ && (options_ & dgEditing)) {
    // The column moves before the append, so that the pending text and the ColExit and ColEnter
    // handlers still meet the existing record.
    MoveCol(indicatorOffset_ + lockedCount_, 0);
    ds.Append();
  }
}

void TKXCustomDBGrid::PriorRow(bool select) {
  if (!dataLink_->Active()) return;
  TDataSet& ds = *dataLink_->DataSet();
  // For an untouched new row at the end, cancelling is itself the step up, so no MoveBy follows.
  if (ds.State() == dsInsert && !ds.Modified() && ds.Eof() && !dataLink_->IsModified())
    ds.Cancel();
  else
    MoveByWithSelection(select, -1, keyShift_);
}

// ============================================================================ deleting

bool TKXCustomDBGrid::AskDelete(const std::string& question) {
  // Without dgConfirmDelete the answer is yes and nothing is asked. With it, a missing Confirm
  // handler means no, so a required question is never skipped.
  if (!(options_ & dgConfirmDelete)) return true;
  return Confirm ? Confirm(question) : false;
}

void TKXCustomDBGrid::ReportError(const std::string& text) {
  if (ShowError) ShowError(text);
}

// Deletes the selected rows, or the current record when none are selected. A failure is reported,
// not passed on to the caller.
void TKXCustomDBGrid::DeleteRows() {
  TDataSet* ds = dataLink_->DataSet();
  if (!ds || readOnly_ || ds->IsEmpty() || !ds->CanModify()) return;
  const int selected = selectedRows_->Count();
  // Only a question about the record in view may speak of "this record".
  const bool onlyCurrent = selected == 0 || (selected == 1 && selectedRows_->CurrentRowSelected());
  if (!AskDelete(onlyCurrent ? dbgrid::kAskDeleteRecord : dbgrid::kAskDeleteSelected)) return;
  try {
    // Changes in progress are thrown away, so that deleting does not first try to post them.
    if (ds->State() == dsEdit) ds->Cancel();
    if (selected == 0) {
      ds->Delete();
    } else {
      selectedRows_->Delete();
    }
  } catch (const std::exception& e) {
    // Some of the selected rows may already be gone when a later one fails, so the grid is
    // repainted before the message.
    update();
    ReportError(e.what());
  }
}

// Deletes the current record alone, whatever else is selected.
void TKXCustomDBGrid::DeleteCurrentRecord() {
  TDataSet* ds = dataLink_->DataSet();
  if (!ds || readOnly_ || ds->IsEmpty() || !ds->CanModify()) return;
  if (!AskDelete(dbgrid::kAskDeleteRecord)) return;
  try {
    if (ds->State() == dsEdit) ds->Cancel();
    // The bookmark is taken in browse state only; a record still being inserted leaves it empty
    // and so counts as not selected.
    const TBookmark bm = ds->State() == dsBrowse ? ds->Bookmark() : TBookmark{};
    // Has to be asked before Delete, after which another record is current.
    const bool wasSelected = !bm.empty() && selectedRows_->CurrentRowSelected();
    ds->Delete();
    if (wasSelected) {
      // The record is gone; its entry goes with it.
      selectedRows_->Refresh();
    }
  } catch (const std::exception& e) {
    update();
    ReportError(e.what());
  }
}

// Tells whether any showing column other than the current one displays text. The current cell is
// left out, so text in that cell alone does not stop the row from counting as empty. Data column i
// stands at grid column i + indicatorOffset_.
bool TKXCustomDBGrid::CurrentRecordHasOtherText() {
  for (int i = 0; i < columns_->Count(); ++i) {
    if (i + indicatorOffset_ == Col()) continue;
    TKXColumn* c = (*columns_)[i];
    if (!c->Showing()) continue;
    TField* f = c->Field();
    if (f && !IsBlank(f->DisplayText())) return true;
  }
  return false;
}

// ============================================================================ keyboard

void TKXCustomDBGrid::keyPressEvent(QKeyEvent* e) {
  // Qt does not support exceptions leaving an event handler, so errors raised by the dataset end
  // here as a message. The mouse handlers below do the same.
  try {
    HandleKey(e);
  } catch (const std::exception& ex) {
    // The key counts as used even though it failed; otherwise the parent widget would get it as
    // well.
    e->accept();
    ReportError(ex.what());
  }
}

// Splits keys into commands for GridKeyDown and text for KeyPress. The listed command keys are
// accepted even when GridKeyDown declines them, so they do not reach the parent.
void TKXCustomDBGrid::HandleKey(QKeyEvent* e) {
  const int key = e->key();
  const Qt::KeyboardModifiers m = e->modifiers();
  switch (key) {
    case Qt::Key_Up: case Qt::Key_Down: case Qt::Key_Left: case Qt::Key_Right: case Qt::Key_PageUp:
    case Qt::Key_PageDown: case Qt::Key_Home: case Qt::Key_End: case Qt::Key_Tab: case Qt::Key_Backtab:
    case Qt::Key_F2: case Qt::Key_F3: case Qt::Key_Insert: case Qt::Key_Delete: case Qt::Key_Escape:
    case Qt::Key_Return: case Qt::Key_Enter:
      GridKeyDown(key, m);
      e->accept();
      return;
    case Qt::Key_Backspace:
      GridKeyDown(key, m);
      // Backspace is both a command and a character: after GridKeyDown has had its turn, it goes
      // on as text unless Ctrl is held.
      if (!(m & Qt::ControlModifier)) KeyPress(QStringLiteral("\b"));
      e->accept();
      return;
    default: break;
  }
  const QString t = e->text();
  // Only printable text passes: codes below 32 and 127 (DEL) are control characters. Text that
  // KeyPress does not take falls through to QWidget.
  if (!t.isEmpty() && t.at(0).unicode() >= 32 && t.at(0).unicode() != 127 && !(m & Qt::ControlModifier) &&
      !IsCommandCharacter(*e) && KeyPress(t)) {
    e->accept();
    return;
  }
  QWidget::keyPressEvent(e);
}

// A key with Ctrl: to the ends of the visible rows or of the table, to the first or last
// column, or Ctrl+Delete for the selected rows.
void TKXCustomDBGrid::ControlKeyDown(int key, int fixed) {
  TDataSet& ds = *dataLink_->DataSet();
  // A move with Ctrl breaks off a Shift run, so the next Shift step starts from a new anchor.
  selecting_ = false;
  switch (key) {
    case Qt::Key_Up:
    // Stays within the rows in view. With 10 buffered rows and row index 3 active, Up moves by -3
    // to index 0, and Down by 10 - 3 - 1 = 6 to index 9.
    case Qt::Key_PageUp: ds.MoveBy(-dataLink_->ActiveRecord()); break;
    case Qt::Key_Down:
    case Qt::Key_PageDown: ds.MoveBy(dataLink_->BufferCount() - dataLink_->ActiveRecord() - 1); break;
    case Qt::Key_End: ds.Last(); break;
    case Qt::Key_Home: ds.First(); break;
    // The search runs inwards from the edge, so hidden columns at either end are passed over.
    case Qt::Key_Left: MoveCol(fixed, 1); break;
    case Qt::Key_Right: MoveCol(ColCount() - 1, -1); break;
    case Qt::Key_Delete: DeleteRows(); break;
    default: break;
  }
}

// Carries out one command key. OnKeyDown comes first and can claim the key, even when no dataset
// is open.
void TKXCustomDBGrid::GridKeyDown(int key, Qt::KeyboardModifiers shift) {
  bool handled = false;
  if (OnKeyDown) OnKeyDown(key, shift, handled);
  if (handled) return;
  if (!dataLink_->Active() || !CanGridAcceptKey(key, shift)) return;
  // NextRow and PriorRow take no modifiers; they hand this stored value to MoveByWithSelection, so
  // it must be set before either is called.
  keyShift_ = shift;
  TDataSet& ds = *dataLink_->DataSet();
  // Left and Right change places before the Ctrl branch, so that Ctrl+Left is mirrored too.
  if (layoutDirection() == Qt::RightToLeft) {
    if (key == Qt::Key_Left)
      key = Qt::Key_Right;
    else if (key == Qt::Key_Right)
      key = Qt::Key_Left;
  }
  const int fixed = indicatorOffset_ + lockedCount_;
  const bool rowSelect = options_ & dgRowSelect;
  if (shift & Qt::ControlModifier) {
    ControlKeyDown(key, fixed);
    return;
  }
  // The indicator column is not counted. With one data column, Home and End go to the first and
  // last record, since there is no other column to reach.
  const bool singleColumn = ColCount() - indicatorOffset_ == 1;
  switch (key) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
      // A key in an empty row takes that row only, never the other selected rows.
      if (!CurrentRecordHasOtherText()) DeleteCurrentRecord();
      break;
    case Qt::Key_Tab:
      if (!(shift & Qt::AltModifier)) Tab(!(shift & Qt::ShiftModifier));
      break;
    // Qt normally reports Shift+Tab as Backtab, so the backward step needs a case of its own.
    case Qt::Key_Backtab:
      if (!(shift & Qt::AltModifier)) Tab(false);
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // With row selection Enter changes the record, otherwise the column. Shift only reverses the
      // direction here, hence the false passed for selecting.
      if (rowSelect) {
        if (shift & Qt::ShiftModifier)
          PriorRow(false);
        else
          NextRow(false);
      } else if (shift & Qt::ShiftModifier) {
        MoveCol(Col() - 1, -1);
      } else {
        MoveCol(Col() + 1, 1);
      }
      // Sent after the move, so the carriage return reaches the base grid with the new cell
      // current.
      KeyPress(QStringLiteral("\r"));
      break;
    case Qt::Key_Escape:
      dataLink_->Reset();
      if (!(options_ & dgAlwaysShowEditor)) HideEditor();
      break;
    // At least one record is moved, even when no full row is visible.
    case Qt::Key_PageUp: ds.MoveBy(-std::max(1, VisibleRowCount())); break;
    case Qt::Key_PageDown: ds.MoveBy(std::max(1, VisibleRowCount())); break;
    case Qt::Key_End:
      if (singleColumn || rowSelect)
        ds.Last();
      else
        MoveCol(ColCount() - 1, -1);
      break;
    case Qt::Key_Home:
      if (singleColumn || rowSelect)
        ds.First();
      else
        MoveCol(fixed, 1);
      break;
    case Qt::Key_Left:
      if (rowSelect)
        PriorRow(false);
      else
        MoveCol(Col() - 1, -1);
      break;
    case Qt::Key_Right:
      if (rowSelect)
        NextRow(false);
      else
        MoveCol(Col() + 1, 1);
      break;
    // Only Up and Down pass true, so only these keys extend the selection with Shift.
    case Qt::Key_Up: PriorRow(true); break;
    case Qt::Key_Down: NextRow(true); break;
    case Qt::Key_Insert:
      if (ds.CanModify() && !readOnly_ && (options_ & dgEditing)) {
        ds.Insert();
        MoveCol(fixed, 0);
      }
      break;
    case Qt::Key_F2: SetEditorMode(true); break;
    case Qt::Key_F3: ToggleRowSelection(); break;
    default: break;
  }
}

bool TKXCustomDBGrid::GridKeyPress(const QString& text) { return KeyPress(text); }

bool TKXCustomDBGrid::KeyPress(const QString& text) {
  // Enter writes the editor's text to the field before the base grid handles it; an editor that is
  // always shown skips this.
  if (text == QStringLiteral("\r") && !(options_ & dgAlwaysShowEditor)) dataLink_->UpdateData();
  return TKXCustomGrid::GridKeyPress(text);
}

// Each call moves one record, whatever the size of delta; a negative delta goes down.
void TKXCustomDBGrid::GridWheel(int delta) {
  if (!dataLink_->Active()) return;
  if (delta < 0)
    dataLink_->DataSet()->MoveBy(1);
  else if (delta > 0)
    dataLink_->DataSet()->MoveBy(-1);
}

// ============================================================================ mouse

void TKXCustomDBGrid::mousePressEvent(QMouseEvent* e) {
  try {
    MouseDown(e, false);
  } catch (const std::exception& ex) {
    ReportError(ex.what());
  }
}

void TKXCustomDBGrid::mouseDoubleClickEvent(QMouseEvent* e) {
  try {
    MouseDown(e, true);
  } catch (const std::exception& ex) {
    ReportError(ex.what());
  }
}

void TKXCustomDBGrid::mouseMoveEvent(QMouseEvent* e) {
  if (GridState() != TGridState::Selecting) {
    TKXCustomGrid::mouseMoveEvent(e);
    return;
  }
  // A press dragged over the rows makes the record under the mouse current; beyond the
  // rows the drag timer scrolls (TimedScroll).
  if (!dataLink_->Active()) return;
  const QPoint pt = e->position().toPoint();
  const TGridCoord cell = MouseCoord(pt.x(), pt.y());
  // Titles and places outside the cells give a row below titleOffset_ and are ignored, as is the
  // row that is already current.
  if (cell.Y < titleOffset_ || cell.Y == Row()) return;
  try {
    // Grid rows and records run in step, so going from row 3 to row 6 is MoveBy(3).
    dataLink_->DataSet()->MoveBy(cell.Y - Row());
  } catch (const std::exception& ex) {
    CancelMode();
    ReportError(ex.what());
  }
}

void TKXCustomDBGrid::TimedScroll(TScrollDirections directions) {
  if (!dataLink_->Active()) return;
  try {
    TDataSet& ds = *dataLink_->DataSet();
    // Goes one record beyond the rows in view, which makes them scroll. With 10 rows and index 3
    // active, Up moves by -4 to just above the first row, and Down by 10 - 3 = 7 to just below the
    // last.
    if (directions & sdir::Up)
      ds.MoveBy(-(dataLink_->ActiveRecord() + 1));
    else if (directions & sdir::Down)
      ds.MoveBy(dataLink_->RecordCount() - dataLink_->ActiveRecord());
    // Only the sideways part goes to the base grid; vertical scrolling is done by moving the
    // dataset.
    if (const TScrollDirections across = directions & (sdir::Left | sdir::Right)) TKXCustomGrid::TimedScroll(across);
  } catch (const std::exception& ex) {
    // A record that cannot be left ends the drag, or each tick would say it again.
    CancelMode();
    ReportError(ex.what());
  }
}

void TKXCustomDBGrid::mouseReleaseEvent(QMouseEvent* e) {
  try {
    MouseUp(e);
  } catch (const std::exception& ex) {
    ReportError(ex.what());
  }
}

void TKXCustomDBGrid::MouseDown(QMouseEvent* e, bool doubleClick) {
  if (focusPolicy() != Qt::NoFocus && !IsActiveControl()) setFocus(Qt::MouseFocusReason);
  // The window is active but the grid did not get the focus, as when another control took it back.
  // The press is dropped, so the record does not change.
  if (isActiveWindow() && !IsActiveControl()) return;
  const QPoint pt = e->position().toPoint();
  if (doubleClick && e->button() == Qt::LeftButton) {
    if (OnDblClick) OnDblClick();
    return;
  }
  TGridDrawInfo info = CalcDrawInfo();
  TGridState sizing = TGridState::Normal;
  int index = -1, pos = 0, ofs = 0;
  CalcSizingState(pt.x(), pt.y(), info, sizing, index, pos, ofs);
  // The pending text is saved before a column or row is resized, since the base grid takes over
  // the rest of the drag.
  if (sizing != TGridState::Normal && e->button() == Qt::LeftButton) {
    dataLink_->UpdateData();
    TKXCustomGrid::mousePressEvent(e);
    return;
  }
  const TGridCoord cell = MouseCoord(pt.x(), pt.y());
  if (cell.X < 0 || cell.Y < 0) {
    dataLink_->UpdateData();
    TKXCustomGrid::mousePressEvent(e);
    return;
  }
  if (cell.Y < titleOffset_ && cell.X >= indicatorOffset_) {
    if (TKXColumn* c = ColumnAt(cell.X)) {
      TField* f = c->Field();
      if (f && f->FieldKind() == fk::fkData && FieldContentCanList(*f)) {
        const TRect r = CellRect(cell.X, cell.Y);
        // The list button is a strip 6 pixels wide near the right edge of the title: with Right =
        // 100 it takes x from 92 to 97. The last pixels stay free for resizing.
        if (pt.x() >= r.Right - 8 && pt.x() < r.Right - 2) {
          // A mouse grab still in force would keep the list from getting mouse input.
          if (QWidget* g = QWidget::mouseGrabber()) g->releaseMouse();
          ShowFieldContentList(*c);
          return;
        }
      }
    }
  }
  if (cell.X < indicatorOffset_ && cell.Y < titleOffset_) CornerClick();
  // Data rows are handled here, and titles too when columns cannot be resized. With resizing on,
  // titles go to the base grid at the end.
  if (!(options_ & dgColumnResize) || cell.Y >= titleOffset_) {
    if (!dataLink_->Active()) return;
    TUpdateScope lock(*this);
    // Saved and hidden before MoveBy, so the text goes to the record it was typed for.
    dataLink_->UpdateData();
    HideEditor();
    const TGridCoord old = Current();
    if (cell.Y >= titleOffset_) dataLink_->DataSet()->MoveBy(cell.Y - Row());
    if (cell.X >= indicatorOffset_) MoveCol(cell.X, (options_ & dgRowSelect) ? 1 : 0);
    // A first click only moves to the cell; a left click on the cell that was already current
    // opens the editor. With dgAlwaysShowEditor the first click does so too.
    if (e->button() != Qt::LeftButton || (!(Current() == old) && !(options_ & dgAlwaysShowEditor))) {
      InvalidateEditor();
    } else {
      ShowEditor();
      if (TKXInplaceEdit* ed = InplaceEditor()) {
        ed->deselect();
        ed->setCursorPosition(0);
      }
    }
    // Held and dragged, a press that opened no editor moves over the records (beyond the
    // rows, by the drag timer).
    const TKXInplaceEdit* ed = InplaceEditor();
    if (e->button() == Qt::LeftButton && !(ed && ed->isVisible())) BeginSelecting();
    return;
  }
  dataLink_->UpdateData();
  TKXCustomGrid::mousePressEvent(e);
}

void TKXCustomDBGrid::MouseUp(QMouseEvent* e) {
  // Read before the base handler, which ends the drag. Without it, the release after a resize
  // would count as a title click.
  const TGridState before = GridState();
  TKXCustomGrid::mouseReleaseEvent(e);
  if (before == TGridState::ColSizing || before == TGridState::RowSizing) return;
  const QPoint pt = e->position().toPoint();
  const TGridCoord cell = MouseCoord(pt.x(), pt.y());
  if (e->button() == Qt::RightButton && cell.X >= indicatorOffset_ && cell.Y >= 0) {
    TKXColumn* c = ColumnAt(cell.X);
    if (c && c->PopupMenu()) {
      c->PopupMenu()->popup(mapToGlobal(pt));
      return;
    }
  }
  if (e->button() != Qt::LeftButton || cell.X < indicatorOffset_ || cell.Y < 0) return;
  if (cell.Y < titleOffset_) {
    if (TKXColumn* c = ColumnAt(cell.X)) TitleClick(*c);
  } else if (TKXColumn* c = SelectedColumn()) {
    CellClick(*c);
  }
}

// ============================================================================ events

void TKXCustomDBGrid::CellClick(TKXColumn& column) {
  if (OnCellClick) OnCellClick(column);
}

void TKXCustomDBGrid::TitleClick(TKXColumn& column) {
  if (OnTitleClick) OnTitleClick(column);
}

void TKXCustomDBGrid::ColEnter() {
  if (OnColEnter) OnColEnter();
}

void TKXCustomDBGrid::ColExit() {
  if (OnColExit) OnColExit();
}

void TKXCustomDBGrid::EditButtonClick() {
  if (OnEditButtonClick) {
    OnEditButtonClick();
  } else if (TKXColumn* c = SelectedColumn()) {
    ShowPopupEditor(*c);
  }
}

// Nested datasets do not exist in this data layer, so no column has a popup editor here.
void TKXCustomDBGrid::ShowPopupEditor(TKXColumn&, std::optional<int>, std::optional<int>) {}

// ============================================================================ leaving

void TKXCustomDBGrid::ExitGrid() {
  if (!dataLink_->Active()) return;
  TDataSet& ds = *dataLink_->DataSet();
  // An inserted record that was never touched is dropped on leaving if the option is set;
  // otherwise the editor's text is written to the field.
  if ((options_ & dgCancelOnExit) && ds.State() == dsInsert && !ds.Modified() && !dataLink_->IsModified())
    ds.Cancel();
  else
    dataLink_->UpdateData();
}

void TKXCustomDBGrid::focusOutEvent(QFocusEvent* e) {
  QWidget* f = QApplication::focusWidget();
  // Focus going to a child, such as the in-place editor, is not leaving the grid. No focus widget
  // at all counts as leaving.
  const bool stays = f && (f == this || isAncestorOf(f));
  if (!stays) {
    try {
      ExitGrid();
    } catch (const std::exception& ex) {
      // A value that cannot be written brings the focus back, and the base handler is skipped
      // because the grid has not been left.
      setFocus();
      ReportError(ex.what());
      return;
    }
  }
  TKXCustomGrid::focusOutEvent(e);
}

// ============================================================================ editing

bool TKXCustomDBGrid::CanEditModify() {
  if (readOnly_ || !dataLink_->Active() || dataLink_->ReadOnly()) return false;
  TKXColumn* c = SelectedColumn();
  if (!c || c->ReadOnly()) return false;
  TField* f = c->Field();
  if (!f || !f->CanModify()) return false;
  switch (f->DataType()) {
    case ftBytes: case ftVarBytes: case ftBlob: case ftMemo: case ftGraphic: case ftFmtMemo: case ftParadoxOle:
    case ftDBaseOle: case ftTypedBinary: case ftCursor: case ftADT: case ftArray: case ftReference: case ftDataSet:
      // These types can be typed into only when an OnSetText handler is there to take the text.
      if (!f->OnSetText) return false;
      break;
    default: break;
  }
  TKXInplaceEdit* ed = InplaceEditor();
  const bool wasEditing = dataLink_->Editing();
  int start = 0, length = 0, cursor = 0;
  // Going into edit state can reload the editor and lose its selection, so it is saved first. With
  // "cd" selected in "abcde", start is 2 and length 2, and the key typed next still replaces "cd".
  // Without a selection start is -1 and only the caret is restored.
  if (ed && !wasEditing) {
    start = ed->selectionStart();
    length = static_cast<int>(ed->selectedText().size());
    cursor = ed->cursorPosition();
  }
  dataLink_->Edit();
  const bool editing = dataLink_->Editing();
  if (ed && !wasEditing) {
    if (start >= 0 && length > 0)
      ed->setSelection(start, length);
    else
      ed->setCursorPosition(cursor);
  }
  if (editing) dataLink_->Modified();
  return editing;
}

// Lets a scratch line edit work out what an empty entry looks like under the mask: "000.000"
// leaves just ".", since the fixed characters stay in text().
std::string TKXCustomDBGrid::EmptyMaskedText(const std::string& mask) {
  QLineEdit e;
  e.setInputMask(QString::fromStdString(mask));
  e.clear();
  return e.text().toStdString();
}

void TKXCustomDBGrid::UpdateData() {
  TField* f = SelectedField();
  if (!f) return;
  std::string text = editText_;
  if (!f->EditMask().empty() && text == EmptyMaskedText(f->EditMask())) {
    // Only the mask's blanks: nothing was typed.
    text.clear();
    if (TKXInplaceEdit* ed = InplaceEditor()) ed->clear();
    editText_ = text;
  }
  // Empty text goes through Clear and not SetText, so emptying a cell empties the field.
  if (text.empty())
    f->Clear();
  else
    f->SetText(text);
}
