/*
 * Keeps a sliding window of record buffers over a cursor that derived classes supply through
 * GetRecord and the Internal hooks, and carries changes out to observers. Events go from a dataset
 * to its data sources and from a source to its data links, while the links in turn decide how many
 * rows the window must hold. recordCount_, activeRecord_ and currentRecord_ describe the window;
 * navigation, editing and resyncing move buffer pointers and then adjust these three. Navigation
 * and inserts first settle a pending edit through CheckBrowseMode. A derived class has to close
 * the dataset before the base destructor runs.
 */
#include "db/dataset.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/dialogs.h"
#include "base/scopeguard.h"

namespace {
// A copy of a list of observers to tell of an event (they may leave the list meanwhile),
// kept on the stack when short: events come with every move of a dataset.
template <class T>
class TObserverSnapshot {
 public:
  // Up to 8 entries are copied into inline_ without a heap allocation; a ninth sends the whole
  // copy to heap_, so just one of the two holds the pointers. They are bare pointers and nothing
  // is owned.
  explicit TObserverSnapshot(const std::vector<T*>& list) : size_(list.size()) {
    if (size_ <= kInline) std::copy(list.begin(), list.end(), inline_);
    else heap_ = list;
  }
  T* const* begin() const { return size_ <= kInline ? inline_ : heap_.data(); }
  T* const* end() const { return begin() + size_; }

 private:
  static constexpr std::size_t kInline = 8;
  std::size_t size_;
  // Left uninitialised: only the first size_ entries mean anything, and none of them once heap_ is
  // in use.
  T* inline_[kInline];
  std::vector<T*> heap_;
};
}  // namespace

// ---- TFields ---------------------------------------------------------------------------------------

TField* TFields::FindField(std::string_view name) const {
  for (const auto& f : list_) {
    if (SameText(f->FieldName(), name)) return f.get();
  }
  return nullptr;
}

// The raising counterpart of FindField, so callers such as FieldValue and GetFieldList use the
// result without a null check.
TField* TFields::FieldByName(std::string_view name) const {
  TField* f = FindField(name);
  if (!f) DatabaseErrorFmt("Field '%s' not found", {std::string(name)});
  return f;
}

// Null when no field has the number. BindFields gives calculated and lookup fields the number -1,
// so that number does not identify a single field.
TField* TFields::FieldByNumber(int fieldNo) const {
  for (const auto& f : list_) {
    if (f->FieldNo() == fieldNo) return f.get();
  }
  return nullptr;
}

// Compares addresses, not names. MoveField relies on -1 to ignore a field that is not in this
// list.
int TFields::IndexOf(const TField* f) const {
  for (std::size_t i = 0; i < list_.size(); ++i) {
    if (list_[i].get() == f) return static_cast<int>(i);
  }
  return -1;
}

// ---- TDataSet: life and state -------------------------------------------------------------------

TDataSet::TDataSet() = default;

TDataSet::~TDataSet() {
  // A derived class closes in its own destructor (its InternalClose is gone by now).
  if (state_ != dsInactive) {
    std::fprintf(stderr,
                 "TDataSet '%s' destroyed while open: a derived dataset's destructor must call BeginDestroy() "
                 "and Close()\n",
                 name_.c_str());
#ifdef PERSONNEL_CHECKED
    std::abort();
#endif
  }
  // The sources live on and merely lose their pointer. It is cleared directly because SetDataSet
  // would call back into RemoveDataSource and raise state events on a half destroyed dataset.
  for (auto* ds : std::vector<TDataSource*>(dataSources_)) ds->dataSet_ = nullptr;
  dataSources_.clear();
  if (ownCalcBuffer_) delete[] ownCalcBuffer_;
}

void TDataSet::CheckActive() const {
  if (state_ == dsInactive) DatabaseError("Cannot perform this operation on a closed dataset");
}

void TDataSet::CheckInactive() const {
  if (state_ != dsInactive) DatabaseError("Cannot perform this operation on an open dataset");
}

void TDataSet::CheckCanModify() const {
  if (!CanModify()) DatabaseError(ReadOnlyMessage());
}

std::string TDataSet::ReadOnlyMessage() const {
  if (!readOnlyMessage_.empty()) return readOnlyMessage_;
  return name_.empty() ? "数据表是只读的，不能修改" : "数据表 " + name_ + " 是只读的，不能修改";
}

// Each real transition resets modified_, so an edit starts out unmodified. Setting the state it
// already has does nothing and sends no event.
void TDataSet::SetState(TDataSetState value) {
  if (state_ != value) {
    state_ = value;
    modified_ = false;
    DataEvent(deUpdateState, 0);
  }
}

// Unlike SetState this sends no event and leaves modified_ alone. Pair it with RestoreState on
// every path, as SetStateFieldValue does with a scope guard.
TDataSetState TDataSet::SetTempState(TDataSetState value) {
  TDataSetState old = state_;
  state_ = value;
  return old;
}

void TDataSet::RestoreState(TDataSetState value) { state_ = value; }

// Opening finishes in OpenCursorComplete even when OpenCursor throws; internalOpenComplete_ then
// decides between browsing and cleaning up. While the state is dsOpening the open is still under
// way and is not completed here.
void TDataSet::SetActive(bool value) {
  if (Active() == value) return;
  if (value) {
    DoBeforeOpen();
    try {
      OpenCursor(false);
    } catch (...) {
      // Not a guard: completing the open fires events and may raise itself.
      if (state_ != dsOpening) OpenCursorComplete();
      throw;
    }
    if (state_ != dsOpening) OpenCursorComplete();
  } else {
    if (BeforeClose && !destroying_) BeforeClose(*this);
    // The state changes before the cursor closes, so observers hear of the closing while the
    // buffers still exist.
    SetState(dsInactive);
    CloseCursor();
    if (AfterClose && !destroying_) AfterClose(*this);
  }
}

void TDataSet::OpenCursor(bool infoQuery) {
  if (infoQuery) {
    InternalInitFieldDefs();
  } else if (state_ != dsOpening) {
    DoInternalOpen();
  }
}

void TDataSet::DoInternalOpen() {
  // Must be read before InternalOpen: a derived open may create fields, and the count would then
  // no longer show whether any existed beforehand.
  defaultFields_ = fields_.Count() == 0;
  InternalOpen();
  // UpdateBufferCount takes this flag as a sign of an open cursor while state_ is still
  // dsInactive, so it has to be set before that call.
  internalOpenComplete_ = true;
  UpdateBufferCount();
  // Filling the window goes through ActivateBuffers, which clears bof_; a fresh cursor stands at
  // the beginning, so the flag is set again.
  bof_ = true;
}

// The else branch serves an InternalOpen that threw: the flag is still false, and CloseCursor
// releases what there is. InternalClose must therefore cope with a cursor that never opened fully.
void TDataSet::OpenCursorComplete() {
  if (internalOpenComplete_) {
    SetState(dsBrowse);
    if (AfterOpen) AfterOpen(*this);
    if (!IsEmpty()) DoAfterScroll();
  } else {
    SetState(dsInactive);
    CloseCursor();
  }
}

// The indexes are reset before the buffers they refer to are freed, and the buffers go before
// InternalClose, while the derived class still has its cursor. After a failed open there may be no
// buffers at all, which SetBufListSize(0) tolerates.
void TDataSet::CloseCursor() {
  if (blockReadSize_ > 0) SetBlockReadSize(0);
  internalOpenComplete_ = false;
  ClearBuffers();
  SetBufListSize(0);
  InternalClose();
  bufferCount_ = 0;
  defaultFields_ = false;
}

// ---- fields -----------------------------------------------------------------------------------------

TField* TDataSet::AddField(std::unique_ptr<TField> field) {
  // The list changes only while closed, since BindFields hands out numbers and offsets that hold
  // for the open cursor. If a check raises, the unique_ptr parameter destroys the field.
  CheckInactive();
  TField* f = field.get();
  if (f->dataSet_ && f->dataSet_ != this) DatabaseError("Field belongs to another dataset");
  f->dataSet_ = this;
  fields_.list_.push_back(std::move(field));
  return f;
}

// Erasing the entry destroys the field, so the caller's pointer dangles afterwards. A field that
// is not in the list is ignored.
void TDataSet::RemoveField(TField* field) {
  CheckInactive();
  auto& l = fields_.list_;
  for (auto it = l.begin(); it != l.end(); ++it) {
    if (it->get() == field) {
      (*it)->dataSet_ = nullptr;
      l.erase(it);
      return;
    }
  }
}

// Needs no closed dataset, as only the position changes and not the field's number or offset.
// index is clamped and means the final position: moving A to 2 in A B C D first leaves B C D, then
// gives B C A D.
void TDataSet::MoveField(TField* field, int index) {
  auto& l = fields_.list_;
  const int from = fields_.IndexOf(field);
  if (from < 0) return;
  index = std::clamp(index, 0, static_cast<int>(l.size()) - 1);
  if (index == from) return;
  std::unique_ptr<TField> moved = std::move(l[static_cast<std::size_t>(from)]);
  l.erase(l.begin() + from);
  l.insert(l.begin() + index, std::move(moved));
  field->LayoutChanged();
}

void TDataSet::ClearFields() {
  CheckInactive();
  fields_.list_.clear();
}

// Hidden columns and unsupported types get no field. Unlike AddField and ClearFields, this method
// and DestroyFields do not insist on a closed dataset, so they can run in the middle of an open or
// close.
void TDataSet::CreateFields() {
  for (const auto& def : fieldDefs_) {
    if (def.Attributes & faHiddenCol) continue;
    if (!IsSupportedFieldType(def.DataType)) continue;
    auto f = def.CreateField();
    f->dataSet_ = this;
    fields_.list_.push_back(std::move(f));
  }
}

void TDataSet::DestroyFields() { fields_.list_.clear(); }

// Ties each field to the place its value comes from: data fields take their number from the
// definition of the same name, calculated and lookup fields get an offset of their own. With
// binding false only calcFieldsSize_ is reset.
void TDataSet::BindFields(bool binding) {
  calcFieldsSize_ = 0;
  for (auto& f : fields_.list_) {
    if (binding) {
      if (f->FieldKind() == fk::fkCalculated || f->FieldKind() == fk::fkLookup) {
        f->SetFieldNo(-1);
        // Each value takes its data size plus one byte. A 4-byte field followed by an 8-byte one
        // get offsets 0 and 5, and calcFieldsSize_ ends at 14.
        f->SetOffset(calcFieldsSize_);
        calcFieldsSize_ += f->DataSize() + 1;
      } else if (f->FieldKind() == fk::fkData || f->FieldKind() == fk::fkInternalCalc) {
        const TFieldDef* def = fieldDefs_.Find(f->FieldName());
        if (!def) DatabaseErrorFmt("Field '%s' not found", {f->FieldName()});
        // A different type passes if the definition's type is supported and its field would have
        // the same data size. That field is created only to be measured and is dropped at once.
        if (f->DataType() != def->DataType && !(IsSupportedFieldType(def->DataType) &&
                                                 f->DataSize() == def->CreateField()->DataSize())) {
          DatabaseErrorFmt("Type mismatch for field '%s', expecting: %s actual: %s",
                           {f->DisplayName(), FieldTypeName(f->DataType()), FieldTypeName(def->DataType)});
        }
        f->SetFieldNo(def->FieldNo);
        // String and fixed-char fields follow the definition's size at every binding, so an
        // outdated size does not survive a changed column; other types keep a size that is already
        // set.
        if (f->Size() == 0 || f->DataType() == ftString || f->DataType() == ftFixedChar) f->SetSize(def->Size);
      }
    }
  }
}

bool TDataSet::GetIsIndexField(const TField&) const { return false; }

// The definitions are kept until a deFieldListChange or dePropertyChange event clears Updated in
// DataEvent.
void TDataSet::UpdateFieldDefs() {
  if (!fieldDefs_.Updated) {
    InternalInitFieldDefs();
    fieldDefs_.Updated = true;
  }
}

std::vector<TField*> TDataSet::GetFieldList(std::string_view names) const {
  std::vector<TField*> out;
  for (const auto& n : SplitFieldNames(names)) out.push_back(FieldByName(n));
  return out;
}

Variant TDataSet::FieldValue(std::string_view name) const { return FieldByName(name)->AsVariant(); }

// A single name gives a plain value, several give an array in the order of the names. An unknown
// name raises.
Variant TDataSet::FieldValues(std::string_view names) const {
  auto list = GetFieldList(names);
  if (list.size() == 1) return list[0]->AsVariant();
  std::vector<Variant> v;
  for (auto* f : list) v.push_back(f->AsVariant());
  return Variant::FromArray(std::move(v));
}

void TDataSet::SetFieldValue(std::string_view name, const Variant& v) { FieldByName(name)->SetAsVariant(v); }

// ---- buffers ----------------------------------------------------------------------------------------

void TDataSet::SetBufListSize(int value) {
  // Buffers are added and freed only at the tail, so the caller must have moved the rows worth
  // keeping to the front. calcBuffer_ can point at a row buffer during a calculation, so at size
  // zero ownCalcBuffer_ is what gets freed and calcBuffer_ is just reset.
  int old = static_cast<int>(buffers_.size());
  if (value < old) {
    for (int i = value; i < old; ++i) FreeRecordBuffer(buffers_[i]);
    buffers_.resize(value);
  } else {
    for (int i = old; i < value; ++i) buffers_.push_back(AllocRecordBuffer());
  }
  if (value == 0) {
    if (tempBuffer_) FreeRecordBuffer(tempBuffer_);
    tempBuffer_ = nullptr;
    if (ownCalcBuffer_) FreeRecordBuffer(ownCalcBuffer_);
    ownCalcBuffer_ = nullptr;
    calcBuffer_ = nullptr;
  } else {
    if (!tempBuffer_) tempBuffer_ = AllocRecordBuffer();
    if (!ownCalcBuffer_) ownCalcBuffer_ = AllocRecordBuffer();
    if (!calcBuffer_) calcBuffer_ = ownCalcBuffer_;
  }
}

void TDataSet::SetBufferCount(int value) {
  if (value < 1) value = 1;
  if (bufferCount_ == value) return;
  if (recordCount_ > value) {
    // The window shrinks below the rows it holds: move the rows it keeps (the active one
    // among them) to the front before the buffers past the new end are freed.
    const int drop = recordCount_ - value;
    // With 10 rows, active row 5 and a new count of 4, drop is 6 and fromTop is 5: rows 5 to 8
    // come to the front and activeRecord_ becomes 0. The minimum keeps the active row from being
    // dropped at the top.
    const int fromTop = std::min(drop, activeRecord_);
    std::rotate(buffers_.begin(), buffers_.begin() + fromTop, buffers_.begin() + recordCount_);
    activeRecord_ -= fromTop;
    recordCount_ = value;
    // Rows have changed index or gone, so the cursor's recorded row no longer fits; -1 makes the
    // next SetCurrentRecord position the cursor anew.
    if (currentRecord_ >= recordCount_ || fromTop > 0) currentRecord_ = -1;
  }
  // One buffer more than the window: GetNextRecord, GetPriorRecord and Resync read into
  // buffers_[recordCount_], which must exist even when the window is full.
  SetBufListSize(value + 1);
  bufferCount_ = value;
  if (IsCursorOpen()) {
    // fill the new rows
    GetNextRecords();
    // Near the end of the data too few rows follow, so the rest of the window is filled from
    // above.
    if (recordCount_ < bufferCount_) GetPriorRecords();
  }
}

void TDataSet::UpdateBufferCount() {
  if (!IsCursorOpen() && state_ != dsOpening && !internalOpenComplete_) return;
  // The window serves the most demanding link: with links asking for 1, 12 and 5 rows it holds 12.
  // Without links one row remains.
  int n = 1;
  for (auto* ds : dataSources_) {
    for (auto* l : ds->dataLinks_) n = std::max(n, l->BufferCount());
  }
  SetBufferCount(n);
}

// Moves pointers, not record contents, and shifts the buffers in between by one place. In A B C D,
// moving 0 to 3 gives B C D A, and moving 3 to 0 gives D A B C.
void TDataSet::MoveBuffer(int curIndex, int newIndex) {
  if (curIndex == newIndex) return;
  TRecordBuffer b = buffers_[curIndex];
  if (curIndex < newIndex) {
    std::move(buffers_.begin() + curIndex + 1, buffers_.begin() + newIndex + 1, buffers_.begin() + curIndex);
  } else {
    std::move_backward(buffers_.begin() + newIndex, buffers_.begin() + curIndex, buffers_.begin() + curIndex + 1);
  }
  buffers_[newIndex] = b;
}

// Empties the window but keeps the allocations for the next fill. An empty window counts as being
// at both ends.
void TDataSet::ClearBuffers() {
  recordCount_ = 0;
  activeRecord_ = 0;
  currentRecord_ = -1;
  bof_ = true;
  eof_ = true;
}

// Describes the moment after a first record has landed in buffers_[0]: it is the active row and
// the cursor stands on it.
void TDataSet::ActivateBuffers() {
  recordCount_ = 1;
  activeRecord_ = 0;
  currentRecord_ = 0;
  bof_ = false;
  eof_ = false;
}

// currentRecord_ is the row the underlying cursor stands on, activeRecord_ the one the dataset
// presents as current. An equal index skips the move, so code that moves the cursor by other means
// must invalidate currentRecord_.
void TDataSet::SetCurrentRecord(int index) {
  if (currentRecord_ != index) {
    TRecordBuffer b = buffers_[index];
    switch (GetBookmarkFlag(b)) {
      case bfCurrent:
      case bfInserted: InternalSetToRecord(b); break;
      // Insert into an empty window and Append flag their new row bfBOF or bfEOF. Such a row has
      // no stored record to go to, so the cursor goes to that end of the data.
      case bfBOF: InternalFirst(); break;
      case bfEOF: InternalLast(); break;
    }
    currentRecord_ = index;
  }
}

void TDataSet::UpdateCursorPos() {
  if (recordCount_ > 0) SetCurrentRecord(activeRecord_);
}

bool TDataSet::GetNextRecord() {
  TGetMode mode = gmNext;
  if (recordCount_ > 0) {
    SetCurrentRecord(recordCount_ - 1);
    if (state_ == dsInsert && currentRecord_ == activeRecord_ && GetBookmarkFlag(ActiveBuffer()) == bfCurrent) {
      mode = gmCurrent;
    }
  }
  // The record is read into the spare buffer past the last row, so a failed read spoils no row of
  // the window.
  bool ok = GetRecord(buffers_[recordCount_], mode, true) == grOK;
  if (ok) {
    if (recordCount_ == 0) {
      ActivateBuffers();
    } else if (recordCount_ < bufferCount_) {
      ++recordCount_;
    } else {
      // The window is full: the top row's buffer becomes the new spare one, the new record becomes
      // the last row and the others move up by one index.
      MoveBuffer(0, recordCount_);
    }
    currentRecord_ = recordCount_ - 1;
  } else {
    // The failed read may have taken the cursor off its row, so the recorded position is given up.
    CursorPosChanged();
  }
  return ok;
}

bool TDataSet::GetPriorRecord() {
  if (recordCount_ > 0) SetCurrentRecord(0);
  bool ok = GetRecord(buffers_[recordCount_], gmPrior, true) == grOK;
  if (ok) {
    if (recordCount_ == 0) {
      ActivateBuffers();
    } else {
      // The new record goes in front. While the window grows, activeRecord_ rises with
      // recordCount_ and keeps naming the same record; in a full window the last row drops into
      // the spare buffer and activeRecord_ keeps its index.
      MoveBuffer(recordCount_, 0);
      if (recordCount_ < bufferCount_) {
        ++recordCount_;
        ++activeRecord_;
      }
    }
    currentRecord_ = 0;
  } else {
    CursorPosChanged();
  }
  return ok;
}

int TDataSet::GetNextRecords() {
  // Stops as soon as the window is full, so this loop never makes GetNextRecord push out the top
  // row. The result is the number of rows gained.
  int n = 0;
  while (recordCount_ < bufferCount_ && GetNextRecord()) ++n;
  return n;
}

int TDataSet::GetPriorRecords() {
  int n = 0;
  while (recordCount_ < bufferCount_ && GetPriorRecord()) ++n;
  return n;
}

// Picks the buffer that suits the present state. In the calculation states that is calcBuffer_,
// which may be a row other than the active one. Null means there is no record to read.
TRecordBuffer TDataSet::ActiveRecordBuffer() const {
  switch (state_) {
    case dsBrowse:
    case dsBlockRead: return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
    case dsNewValue: return ActiveBuffer();
    case dsCalcFields:
    case dsInternalCalc: return calcBuffer_;
    default: return nullptr;
  }
}

// ---- navigation ----------------------------------------------------------------------------------

void TDataSet::First() { MoveToEnd(false); }

void TDataSet::Last() { MoveToEnd(true); }

// Reloads the window from one end. Going to the end, the first GetPriorRecord makes the last
// record the active row, and each further one adds a row above it: with 5 buffers and enough
// records activeRecord_ ends at 4.
void TDataSet::MoveToEnd(bool last) {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  auto atEnd = [&] {
    (last ? eof_ : bof_) = true;
    DataEvent(deDataSetChange, 0);
  };
  try {
    if (last) {
      InternalLast();
      GetPriorRecord();
      GetPriorRecords();
    } else {
      InternalFirst();
      GetNextRecord();
      GetNextRecords();
    }
  } catch (...) {
    // Not a guard: the change event reaches the links, which may raise.
    atEnd();
    throw;
  }
  atEnd();
  DoAfterScroll();
}

void TDataSet::Next() {
  if (blockReadSize_ > 0) {
    BlockReadNext();
  } else {
    MoveBy(1);
  }
}

void TDataSet::Prior() { MoveBy(-1); }

void TDataSet::BlockReadNext() { MoveBy(1); }

// In dsBlockRead DataEvent tells the sources nothing, so rows can be read in bulk without updating
// links. Entering is silent too, because state_ is set before the event goes out. Zero or a
// negative size ends the mode.
void TDataSet::SetBlockReadSize(int n) {
  if (n > 0) {
    CheckActive();
    SetState(dsBlockRead);
  } else if (state_ == dsBlockRead) {
    SetState(dsBrowse);
  }
  blockReadSize_ = n > 0 ? n : 0;
}

// The before-scroll event fires even if no move follows, as with distance 0 or at the edge in
// question; the scroll and after-scroll events come only when a move was tried.
int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  int result = 0;
  DoBeforeScroll();
  if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
    bof_ = false;
    eof_ = false;
    int scrollCount = 0;
    try {
      while (distance > 0) {
        if (activeRecord_ < recordCount_ - 1) {
          ++activeRecord_;
        } else {
          // A full window takes in the next record by sliding, which moves every row up one index,
          // while a growing one leaves the existing rows in place. Links must shift their own
          // windows by the number of slides, so two of them are reported as -2.
          int i = recordCount_ < bufferCount_ ? 0 : 1;
          if (GetNextRecord()) {
            scrollCount -= i;
          } else {
            // Set only when a read past the last record fails: arriving on the last record leaves
            // eof_ false, and one more step sets it. bof_ works the same way at the other end.
            eof_ = true;
            break;
          }
        }
        --distance;
        ++result;
      }
      while (distance < 0) {
        if (activeRecord_ > 0) {
          --activeRecord_;
        } else {
          int i = recordCount_ < bufferCount_ ? 0 : 1;
          if (GetPriorRecord()) {
            scrollCount += i;
          } else {
            bof_ = true;
            break;
          }
        }
        ++distance;
        --result;
      }
    } catch (...) {
      // Not a guard: the scroll event reaches the links, which may raise.
      DataEvent(deDataSetScroll, scrollCount);
      throw;
    }
    DataEvent(deDataSetScroll, scrollCount);
    DoAfterScroll();
  }
  return result;
}

// Rebuilds the window around the record under the cursor. Without rmExact a record that is gone
// gives way to the next one, then to the previous one, and with neither the dataset shows as
// empty; with rmExact it is an error.
void TDataSet::Resync(TResyncMode mode) {
  if (mode & rmExact) {
    CursorPosChanged();
    if (GetRecord(buffers_[recordCount_], gmCurrent, true) != grOK) DatabaseError("Record not found");
  } else if (GetRecord(buffers_[recordCount_], gmCurrent, false) != grOK &&
             GetRecord(buffers_[recordCount_], gmNext, false) != grOK &&
             GetRecord(buffers_[recordCount_], gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    return;
  }
  // The number of rows wanted above the record: the old activeRecord_, which keeps it at the same
  // height, or half the window with rmCenter, so 4 for a window of 9.
  int count = (mode & rmCenter) ? (bufferCount_ - 1) / 2 : activeRecord_;
  MoveBuffer(recordCount_, 0);
  ActivateBuffers();
  try {
    while (count > 0 && GetPriorRecord()) --count;
    GetNextRecords();
    // If too few records follow, the remaining rows are taken from above.
    GetPriorRecords();
  } catch (...) {
    // Not a guard: the change event reaches the links, which may raise.
    DataEvent(deDataSetChange, 0);
    throw;
  }
  DataEvent(deDataSetChange, 0);
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  if (BeforeRefresh) BeforeRefresh(*this);
  // Puts the cursor on the active row first, so that Resync rebuilds the window around that record
  // and not around the row last read.
  UpdateCursorPos();
  InternalRefresh();
  Resync(0);
  if (AfterRefresh) AfterRefresh(*this);
}

// ---- editing ----------------------------------------------------------------------------------------

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode, 0);
  switch (state_) {
    case dsEdit:
    case dsInsert:
      // Must come before the test of modified_: collecting the values still held in controls can
      // itself set the flag. A row left untouched is cancelled, so an unused insert is not stored.
      UpdateRecord();
      if (modified_) {
        Post();
      } else {
        Cancel();
      }
      break;
    case dsSetKey: Post(); break;
    default: break;
  }
}

void TDataSet::UpdateRecord() {
  if (state_ != dsEdit && state_ != dsInsert && state_ != dsSetKey) {
    DatabaseError("Dataset not in edit or insert mode");
  }
  DataEvent(deUpdateRecord, 0);
}

// Repeats op until it succeeds or the handler ends it. action starts as daFail for each error, so
// without a handler the exception goes on; any value other than daFail and daAbort tries again.
// The cursor is positioned anew each time, and exceptions other than EDatabaseError pass straight
// through.
void TDataSet::CheckOperation(const std::function<void()>& op, const TDataSetErrorEvent& onError) {
  for (;;) {
    try {
      UpdateCursorPos();
      op();
      return;
    } catch (EDatabaseError& e) {
      TDataAction action = daFail;
      if (onError) onError(*this, e, action);
      if (action == daFail) throw;
      if (action == daAbort) Abort();
    }
  }
}

void TDataSet::Edit() {
  if (state_ == dsEdit || state_ == dsInsert) return;
  // There is no row to edit in an empty dataset, so editing starts a new one.
  if (recordCount_ == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeEdit();
  CheckOperation([this] { InternalEdit(); }, OnEditError);
  // Runs before the state change, so observers told of dsEdit find the calculated values already
  // up to date.
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange, 0);
  if (AfterEdit) AfterEdit(*this);
}

// The pending edit and the right to modify are dealt with before the events, so a read-only
// dataset raises without firing them.
void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeInsert();
  DoBeforeScroll();
}

void TDataSet::EndInsertAppend() {
  SetState(dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    // Not a guard: reading the records back may raise itself.
    SetCurrentRecord(activeRecord_);
    Resync(0);
    throw;
  }
  // Values set in OnNewRecord count as defaults, not as changes: if nothing else is entered,
  // CheckBrowseMode cancels the row and does not post it.
  modified_ = false;
  DataEvent(deDataSetChange, 0);
  if (AfterInsert) AfterInsert(*this);
  DoAfterScroll();
}

void TDataSet::InitRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::DoOnNewRecord() {
  if (OnNewRecord) OnNewRecord(*this);
}

void TDataSet::Insert() {
  BeginInsertAppend();
  // Taken before the buffers move, since ActiveBuffer will then be the new row. The new row gets
  // the old row's bookmark, which marks the place of the insertion.
  TBookmark oldCurrent = GetBookmark();
  // The spare buffer takes the active index and pushes the following rows down. In a full window
  // recordCount_ stays as it is, and the former last row ends up as the spare.
  MoveBuffer(recordCount_, activeRecord_);
  TRecordBuffer b = ActiveBuffer();
  InitRecord(b);
  if (recordCount_ == 0) {
    SetBookmarkFlag(b, bfBOF);
  } else if (!oldCurrent.empty()) {
    SetBookmarkData(b, oldCurrent.data());
  }
  if (recordCount_ < bufferCount_) ++recordCount_;
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  TRecordBuffer b = buffers_[0];
  InitRecord(b);
  // The new row is alone at index 0. Its bfEOF flag makes GetPriorRecords start from the end of
  // the data and put the last stored records above it.
  SetBookmarkFlag(b, bfEOF);
  recordCount_ = 1;
  bof_ = false;
  GetPriorRecords();
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::InternalPost() { CheckRequiredFields(); }

void TDataSet::CheckRequiredFields() {
  for (auto& f : fields_.list_) {
    // Checks just the data fields a user is able to fill in. The first empty one gets the focus
    // and raises, so later ones are not reported.
    if (f->Required() && !f->ReadOnly() && f->FieldKind() == fk::fkData && f->IsNull()) {
      f->FocusControl();
      DatabaseErrorFmt("Field '%s' must have a value", {f->DisplayName()});
    }
  }
}

// Raises outside edit, insert and set-key states. When InternalPost fails for good, the exception
// leaves before SetState, so the row stays in edit or insert with its values and can be corrected.
void TDataSet::Post() {
  UpdateRecord();
  if (state_ == dsEdit || state_ == dsInsert) {
    DataEvent(deCheckBrowseMode, 0);
    if (BeforePost) BeforePost(*this);
    CheckOperation([this] { InternalPost(); }, OnPostError);
    SetState(dsBrowse);
    Resync(0);
    if (AfterPost) AfterPost(*this);
  }
}

void TDataSet::Cancel() {
  if (state_ == dsEdit || state_ == dsInsert) {
    DataEvent(deCheckBrowseMode, 0);
    if (BeforeCancel) BeforeCancel(*this);
    // Only a cancelled insert counts as a scroll, since the new row disappears and another becomes
    // active; a cancelled edit stays on its record.
    bool scrollEvents = state_ == dsInsert;
    if (scrollEvents) DoBeforeScroll();
    UpdateCursorPos();
    InternalCancel();
    SetState(dsBrowse);
    Resync(0);
    if (AfterCancel) AfterCancel(*this);
    if (scrollEvents) DoAfterScroll();
  }
}

void TDataSet::Delete() {
  CheckActive();
  // A row being inserted is not stored yet, so deleting it just means giving it up.
  if (state_ == dsInsert || state_ == dsSetKey) {
    Cancel();
    return;
  }
  if (recordCount_ == 0) DatabaseError("Cannot perform this operation on an empty dataset");
  // Through this event a master link settles pending edits in its detail dataset before the master
  // row goes. A pending edit of the row itself is not posted here.
  DataEvent(deCheckBrowseMode, 0);
  DoBeforeDelete();
  DoBeforeScroll();
  CheckOperation([this] { InternalDelete(); }, OnDeleteError);
  SetState(dsBrowse);
  Resync(0);
  if (AfterDelete) AfterDelete(*this);
  DoAfterScroll();
}

void TDataSet::ClearFieldsValues() {
  if (state_ != dsEdit && state_ != dsInsert) DatabaseError("Dataset not in edit or insert mode");
  for (auto& f : fields_.list_) {
    if (f->FieldKind() == fk::fkData) f->Clear();
  }
}

// Matches values to fields by position; surplus values or fields are ignored. An empty variant
// leaves its field as it is, and a calculated or lookup field still uses up one position.
void TDataSet::SetFieldValues(const std::vector<Variant>& values) {
  for (std::size_t i = 0; i < values.size() && i < fields_.list_.size(); ++i) {
    TField* f = fields_.list_[i].get();
    if (f->FieldKind() == fk::fkData && !values[i].IsEmpty()) f->SetAsVariant(values[i]);
  }
}

void TDataSet::AppendRecord(const std::vector<Variant>& values) {
  Append();
  SetFieldValues(values);
  Post();
}

void TDataSet::InsertRecord(const std::vector<Variant>& values) {
  Insert();
  SetFieldValues(values);
  Post();
}

// ---- calculated fields ----------------------------------------------------------------------------

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  // While state_ is dsCalcFields, ActiveRecordBuffer hands out the buffer being calculated and not
  // the active row. state_ is assigned directly to avoid events and keep modified_, and the guard
  // puts both values back even if a handler throws.
  if (calcFieldsSize_ > 0 || OnCalcFields) {
    TDataSetState save = state_;
    state_ = dsCalcFields;
    TRecordBuffer saveCalc = calcBuffer_;
    TScopeExit restore([&] {
      state_ = save;
      calcBuffer_ = saveCalc;
    });
    CalculateFields(buffer);
  }
}

void TDataSet::CalculateFields(TRecordBuffer buffer) {
  calcBuffer_ = buffer;
  // Lookups are worked out before OnCalcFields, so the handler can use them. In dsInternalCalc
  // nothing is cleared or looked up, and the handler runs only with autoCalcFields_.
  if (state_ != dsInternalCalc) {
    ClearCalcFields(calcBuffer_);
    for (auto& f : fields_.list_) {
      if (f->FieldKind() == fk::fkLookup) f->CalcLookupValue();
    }
  }
  if (autoCalcFields_ || state_ != dsInternalCalc) {
    if (OnCalcFields) OnCalcFields(*this);
  }
}

// Runs on every field change. During a calculation state_ is dsCalcFields, so a handler that sets
// a calculated field does not start another round.
void TDataSet::UpdateCalcFields() {
  if (state_ != dsSetKey && calcFieldsSize_ != 0 && autoCalcFields_ && (state_ == dsEdit || state_ == dsInsert)) {
    TRecordBuffer save = calcBuffer_;
    TDataSetState s = state_;
    state_ = dsCalcFields;
    TScopeExit restore([&] {
      state_ = s;
      calcBuffer_ = save;
    });
    CalculateFields(ActiveBuffer());
  }
}

// ---- bookmarks -------------------------------------------------------------------------------------

bool TDataSet::BookmarkAvailable() const {
  return (state_ == dsBrowse || state_ == dsEdit || state_ == dsInsert) && !IsEmpty() &&
         GetBookmarkFlag(ActiveBuffer()) == bfCurrent;
}

// An inserted row is not flagged bfCurrent and has no bookmark. The empty result is accepted by
// GotoBookmark, which then does nothing.
TBookmark TDataSet::GetBookmark() const {
  if (!BookmarkAvailable()) return {};
  TBookmark bm(static_cast<std::size_t>(bookmarkSize_));
  GetBookmarkData(ActiveBuffer(), bm.data());
  return bm;
}

void TDataSet::GotoBookmark(const TBookmark& bm) {
  if (bm.empty()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(bm.data());
  Resync(rmExact | rmCenter);
  DoAfterScroll();
}

// Neutral defaults: without an order of its own the base treats any two bookmarks as equal and
// none as valid.
int TDataSet::CompareBookmarks(const TBookmark&, const TBookmark&) const { return 0; }

bool TDataSet::BookmarkValid(const TBookmark&) const { return false; }

// ---- search and filters ---------------------------------------------------------------------------

bool TDataSet::Locate(std::string_view, const Variant&, TLocateOptions) { return false; }

Variant TDataSet::Lookup(std::string_view, const Variant&, std::string_view) { return Variant::Null(); }

bool TDataSet::FindRecord(bool, bool) { return false; }

void TDataSet::SetFiltered(bool value) { filtered_ = value; }
void TDataSet::SetFilterText(const std::string& value) { filterText_ = value; }
void TDataSet::SetFilterOptions(TFilterOptionSet value) { filterOptions_ = value; }
void TDataSet::SetOnFilterRecord(TFilterRecordEvent handler) { onFilterRecord_ = std::move(handler); }

// True only when the filter is in force and really changes; stored then still has the old value,
// and taking over the new one is up to the caller. On a closed or unfiltered dataset the value is
// stored at once, as there are no rows to filter again.
template <class T>
bool TDataSet::BeginFilterChangeOf(T& stored, const T& value) {
  if (!Active() || !Filtered()) {
    stored = value;
    return false;
  }
  CheckBrowseMode();
  return !(value == stored);
}

bool TDataSet::BeginFilterChange(const std::string& text) { return BeginFilterChangeOf(filterText_, text); }
bool TDataSet::BeginFilterChange(TFilterOptionSet options) { return BeginFilterChangeOf(filterOptions_, options); }

// ---- field data ---------------------------------------------------------------------------------------

bool TDataSet::GetFieldData(const TField&, void*) const { return false; }

void TDataSet::SetFieldData(TField&, const void*) {}

// Reads the field as if the dataset were in another state. The const_cast serves only to switch
// state_, which the guard restores even if the read throws. Calculated and lookup fields give
// Null.
Variant TDataSet::GetStateFieldValue(TDataSetState state, const TField& field) const {
  if (field.FieldKind() == fk::fkData || field.FieldKind() == fk::fkInternalCalc) {
    auto* self = const_cast<TDataSet*>(this);
    TDataSetState save = self->state_;
    self->state_ = state;
    TScopeExit restore([&] { self->state_ = save; });
    return field.AsVariant();
  }
  return Variant::Null();
}

void TDataSet::SetStateFieldValue(TDataSetState state, TField& field, const Variant& value) {
  TDataSetState save = SetTempState(state);
  TScopeExit restore([&] { RestoreState(save); });
  field.SetAsVariant(value);
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField&, TBlobStreamMode) { return nullptr; }

void TDataSet::InternalHandleException() { HandleCurrentDataException(Dialogs()); }

TDialogs& TDataSet::Dialogs() const {
  if (dialogs_) return *dialogs_;
  // The nearest master with boxes of its own, along the chain IsLinkedTo walks.
  const TDataSet* d = this;
  // A chain of masters may form a loop that never comes back to this dataset, which the comparison
  // with this would miss; the limit ends such a walk.
  int guard = 0;
  while (guard++ < 1000) {
    TDataSource* m = d->GetDataSource();
    d = m ? m->DataSet() : nullptr;
    if (!d || d == this) break;
    if (d->dialogs_) return *d->dialogs_;
  }
  return ConsoleDialogs();
}

// ---- notices ---------------------------------------------------------------------------------------------

void TDataSet::DisableControls() {
  if (disableCount_ == 0) {
    disableState_ = state_;
    enableEvent_ = deDataSetChange;
  }
  ++disableCount_;
}

// Calls nest, and a surplus one is ignored. The last one makes up for what was held back: a state
// event if the state differs from the one at the start, then a single enableEvent_, which
// DataEvent turns into deLayoutChange if the dataset was closed or its layout changed meanwhile.
void TDataSet::EnableControls() {
  if (disableCount_ == 0) return;
  if (--disableCount_ == 0) {
    if (disableState_ != state_) DataEvent(deUpdateState, 0);
    if (disableState_ != dsInactive && state_ != dsInactive) DataEvent(enableEvent_, 0);
  }
}

void TDataSet::DataEvent(TDataEvent event, std::intptr_t info) {
  // Scrolls and browse checks come with every move; a dataset nobody shows has nothing to
  // do for them.
  if (dataSources_.empty() && (event == deDataSetScroll || event == deCheckBrowseMode)) return;
  // Decided before the switch, so a state change made while a field reports its change does not
  // affect the delivery of this event.
  bool notify = !(ControlsDisabled() || state_ == dsBlockRead);
  switch (event) {
    case deFieldChange: {
      auto* f = reinterpret_cast<TField*>(info);
      // A change to a calculated or lookup field alone does not mark the row as modified, so it is
      // not posted because of it.
      if (f->FieldKind() == fk::fkData || f->FieldKind() == fk::fkInternalCalc) modified_ = true;
      // Comes before Change, so whoever reacts to the field finds the calculated values up to
      // date.
      UpdateCalcFields();
      f->Change();
      break;
    }
    case deFieldListChange: fieldDefs_.Updated = false; break;
    case dePropertyChange: fieldDefs_.Updated = false; break;
    default: break;
  }
  if (notify) {
    if (dataSources_.empty()) return;  // no snapshot to take
    for (auto* ds : TObserverSnapshot<TDataSource>(dataSources_)) ds->DataEvent(event, info);
  } else if ((event == deUpdateState && state_ == dsInactive) || event == deLayoutChange) {
    enableEvent_ = deLayoutChange;
  }
}

// Walks from ds up its masters. True means this dataset is already among them, so taking ds as its
// own master would close a loop.
bool TDataSet::IsLinkedTo(const TDataSource* ds) const {
  const TDataSet* d = ds ? ds->DataSet() : nullptr;
  int guard = 0;
  while (d && guard++ < 1000) {
    if (d == this) return true;
    TDataSource* m = d->GetDataSource();
    d = m ? m->DataSet() : nullptr;
  }
  return false;
}

void TDataSet::AddDataSource(TDataSource* ds) {
  dataSources_.push_back(ds);
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* ds) {
  dataSources_.erase(std::remove(dataSources_.begin(), dataSources_.end(), ds), dataSources_.end());
  if (Active()) UpdateBufferCount();
}

// ---- TDataSource -----------------------------------------------------------------------------------------

TDataSource::~TDataSource() {
  // Each link removes itself from dataLinks_ on the way, hence the loop over a copy.
  for (auto* l : std::vector<TDataLink*>(dataLinks_)) l->SetDataSource(nullptr);
  SetDataSet(nullptr);
}

void TDataSource::SetDataSet(TDataSet* ds) {
  if (ds == dataSet_) return;
  if (dataSet_) dataSet_->RemoveDataSource(this);
  dataSet_ = ds;
  if (dataSet_) dataSet_->AddDataSource(this);
  SetState(dataSet_ && enabled_ ? dataSet_->State() : dsInactive);
  // SetState returns early when the old and new datasets are in the same state, so the links are
  // brought up to date explicitly.
  for (auto* l : std::vector<TDataLink*>(dataLinks_)) l->UpdateState();
}

void TDataSource::SetEnabled(bool v) {
  enabled_ = v;
  SetState(dataSet_ && enabled_ ? dataSet_->State() : dsInactive);
  for (auto* l : std::vector<TDataLink*>(dataLinks_)) l->UpdateState();
}

void TDataSource::Edit() {
  if (autoEdit_ && state_ == dsBrowse && dataSet_) dataSet_->Edit();
}

void TDataSource::SetState(TDataSetState value) {
  if (state_ == value) return;
  TDataSetState prior = state_;
  state_ = value;
  NotifyDataLinks(deUpdateState, 0);
  if (OnStateChange) OnStateChange(*this);
  // Waking from dsInactive also counts as a data change; the null field stands for the record as a
  // whole.
  if (prior == dsInactive && OnDataChange) OnDataChange(*this, nullptr);
}

void TDataSource::DataEvent(TDataEvent event, std::intptr_t info) {
  if (event == deUpdateState) {
    // The event does not carry the state, so the source derives its own. A disabled source is
    // dsInactive, and the check below then stops all other events.
    SetState(enabled_ && dataSet_ ? dataSet_->State() : dsInactive);
    return;
  }
  if (state_ == dsInactive) return;
  NotifyDataLinks(event, info);
  switch (event) {
    case deFieldChange:
      if (OnDataChange) OnDataChange(*this, reinterpret_cast<TField*>(info));
      break;
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      if (OnDataChange) OnDataChange(*this, nullptr);
      break;
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(*this);
      break;
    default: break;
  }
}

void TDataSource::NotifyDataLinks(TDataEvent event, std::intptr_t info) {
  // Single-row links first, then the windows of several rows.
  TObserverSnapshot<TDataLink> links(dataLinks_);
  for (auto* l : links) {
    if (l->BufferCount() == 1) l->DataEvent(event, info);
  }
  for (auto* l : links) {
    if (l->BufferCount() > 1) l->DataEvent(event, info);
  }
}

void TDataSource::AddDataLink(TDataLink* link) {
  dataLinks_.push_back(link);
  // The new link may want more rows than the window holds. On a closed dataset the call returns
  // without doing anything.
  if (dataSet_) dataSet_->UpdateBufferCount();
}

void TDataSource::RemoveDataLink(TDataLink* link) {
  dataLinks_.erase(std::remove(dataLinks_.begin(), dataLinks_.end(), link), dataLinks_.end());
  if (dataSet_ && dataSet_->Active()) dataSet_->UpdateBufferCount();
}

// ---- TDataLink ---------------------------------------------------------------------------------------------

TDataLink::~TDataLink() {
  // Does not go through SetDataSource(nullptr), whose UpdateState would report changes to a
  // derived link that is already gone.
  if (dataSource_) dataSource_->RemoveDataLink(this);
  dataSource_ = nullptr;
}

void TDataLink::SetDataSource(TDataSource* ds) {
  if (ds == dataSource_) return;
  if (dataSource_) {
    // The link leaves the old source first, so that a move between two active sources is
    // seen as one (a master link takes the new master's fields).
    dataSource_->RemoveDataLink(this);
    dataSource_ = nullptr;
    UpdateState();
  }
  dataSource_ = ds;
  if (dataSource_) dataSource_->AddDataLink(this);
  UpdateState();
}

void TDataLink::UpdateState() {
  SetActive(dataSource_ && dataSource_->State() != dsInactive);
  SetEditing(dataSource_ && (dataSource_->State() == dsEdit || dataSource_->State() == dsInsert) && !readOnly_);
}

void TDataLink::SetActive(bool v) {
  if (active_ == v) return;
  active_ = v;
  if (v) {
    firstRecord_ = 0;
    // Done before ActiveChanged, so that whoever reacts finds a window containing the active row.
    UpdateRange();
  } else {
    firstRecord_ = 0;
  }
  ActiveChanged();
}

void TDataLink::SetEditing(bool v) {
  if (editing_ == v) return;
  editing_ = v;
  EditingChanged();
}

void TDataLink::SetReadOnly(bool v) {
  if (readOnly_ == v) return;
  readOnly_ = v;
  UpdateState();
}

void TDataLink::SetBufferCount(int n) {
  if (n < 1) n = 1;
  if (bufferCount_ == n) return;
  bufferCount_ = n;
  if (active_ && DataSet()) {
    // The dataset has to resize first, because UpdateRange places the link by the dataset's
    // bufferCount_.
    DataSet()->UpdateBufferCount();
    UpdateRange();
  }
}

// Keeps firstRecord_ where the link's rows include the active one and lie within the dataset's
// window. With 10 buffers, a link of 4 and active row 5, minV is 2 and maxV is 6, cut down to 5.
void TDataLink::UpdateRange() {
  TDataSet* ds = DataSet();
  if (!ds) return;
  int minV = ds->activeRecord_ - bufferCount_ + 1;
  if (minV < 0) minV = 0;
  int maxV = ds->bufferCount_ - bufferCount_;
  if (maxV < 0) maxV = 0;
  if (maxV > ds->activeRecord_) maxV = ds->activeRecord_;
  if (firstRecord_ < minV) firstRecord_ = minV;
  if (firstRecord_ > maxV) firstRecord_ = maxV;
  // Pulls the window up when it shows fewer rows than it could. With 10 rows, a link of 4, active
  // row 5 and firstRecord_ 4, need is 3 - 1 = 2, so firstRecord_ becomes 2 and the active row is
  // the last one shown.
  if (firstRecord_ != 0 && ds->activeRecord_ - firstRecord_ < bufferCount_ - 1) {
    // let the window show as many rows as the dataset holds
    int need = std::min(ds->recordCount_, bufferCount_) - 1 - (ds->activeRecord_ - firstRecord_);
    if (need > 0) firstRecord_ = std::max(0, firstRecord_ - need);
  }
}

// Counts from the top of the link's own window. In dsSetKey a link has just one row, so this gives
// 0 and RecordCount gives 1.
int TDataLink::ActiveRecord() const {
  TDataSet* ds = DataSet();
  if (!ds || !active_) return 0;
  if (dataSource_->State() == dsSetKey) return 0;
  return ds->activeRecord_ - firstRecord_;
}

// Changes the dataset's activeRecord_ without an event, a cursor move or a range check, so row
// must lie within RecordCount.
void TDataLink::SetActiveRecord(int row) {
  TDataSet* ds = DataSet();
  if (!ds || !active_) return;
  if (dataSource_->State() != dsSetKey) ds->activeRecord_ = row + firstRecord_;
}

int TDataLink::RecordCount() const {
  TDataSet* ds = DataSet();
  if (!ds || !active_) return 0;
  if (dataSource_->State() == dsSetKey) return 1;
  // Rows from firstRecord_ to the end, at most the link's size: of 10 rows, a link of 4 starting
  // at 8 has 2.
  int n = ds->recordCount_ - firstRecord_;
  if (n > bufferCount_) n = bufferCount_;
  return n < 0 ? 0 : n;
}

bool TDataLink::Edit() {
  if (!readOnly_ && dataSource_) dataSource_->Edit();
  // The dataset's change of state has come back through UpdateState by now, so the result tells
  // whether editing really began.
  return editing_;
}

void TDataLink::UpdateRecord() {
  // While set, DataEvent ignores field and record changes, so values written by UpdateData do not
  // refresh the control they are coming from.
  updating_ = true;
  TScopeExit done([this] { updating_ = false; });
  UpdateData();
}

void TDataLink::DataEvent(TDataEvent event, std::intptr_t info) {
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  if (!active_) return;
  switch (event) {
    case deFieldChange:
    case deRecordChange:
      if (!updating_) RecordChanged(reinterpret_cast<TField*>(info));
      break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange: {
      int count = 0;
      if (dataSource_->State() != dsSetKey) {
        // keep the active record inside the window; count is how far the window moved
        int active = DataSet()->activeRecord_;
        // For a scroll, info tells how far the rows changed index. Take a link of 4 in a full
        // window of 4, active row 3: one step down gives info -1, first -1 and last 2, so count is
        // 1 and firstRecord_ is back at 0, with the view moved by one row.
        int first = firstRecord_ + (event == deDataSetScroll ? static_cast<int>(info) : 0);
        int last = first + bufferCount_ - 1;
        if (active > last) {
          count = active - last;
        } else if (active < first) {
          count = active - first;
        }
        firstRecord_ = first + count;
      }
      if (event == deDataSetChange) {
        DataSetChanged();
      } else if (event == deDataSetScroll) {
        DataSetScrolled(count);
      } else {
        LayoutChanged();
      }
      break;
    }
    case deUpdateRecord: UpdateRecord(); break;
    case deCheckBrowseMode: CheckBrowseMode(); break;
    case deFocusControl: FocusControl(reinterpret_cast<TField*>(info)); break;
    default: break;
  }
}

// ---- TMasterDataLink ----------------------------------------------------------------------------------------

void TMasterDataLink::SetFieldNames(const std::string& names) {
  if (fieldNames_ == names) return;
  fieldNames_ = names;
  ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
  // The pointers belong to the master's field list, so they are dropped on every change and looked
  // up again only while the link is active.
  fields_.clear();
  if (Active()) {
    TScopeFail forget([this] { fields_.clear(); });
    fields_ = DataSet()->GetFieldList(fieldNames_);
  }
  if (detail_->Active()) {
    // A master that is closed, or linked by no fields, cannot select detail rows, and
    // OnMasterDisable is called in its place.
    if (Active() && !fields_.empty()) {
      if (OnMasterChange) OnMasterChange();
    } else if (OnMasterDisable) {
      OnMasterDisable();
    }
  }
}

void TMasterDataLink::CheckBrowseMode() {
  // Before the master leaves or saves its row, a pending edit in the detail is settled while the
  // master row it belongs to is still current.
  if (detail_->Active()) detail_->CheckBrowseMode();
}

void TMasterDataLink::RecordChanged(TField* field) {
  // A null field means the whole record changed. A single field matters only if it is one of the
  // linking ones, so edits to other master columns leave the detail alone.
  if (DataSource()->State() != dsSetKey && detail_->Active() && !fields_.empty() &&
      (field == nullptr || std::find(fields_.begin(), fields_.end(), field) != fields_.end()) && OnMasterChange) {
    OnMasterChange();
  }
}
