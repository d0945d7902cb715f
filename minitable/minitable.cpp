/*
 * Presents one table of the engine behind iface_ as a dataset: opening, fetching, field
 * conversion, editing, indexes, ranges, searches, filters and blob streams. A record buffer holds
 * the raw record, which starts with one flag byte per field, then the calculated fields and
 * bookkeeping such as record number and bookmark. The dataset state decides which buffer a field
 * access touches, so searches, ranges and filter callbacks switch the state for a while and then
 * restore it. Moves go to the engine's cursor first, and the dataset's buffers follow through
 * GetRecord or Resync.
 */
#include "minitable/minitable.h"

#include <sys/stat.h>

#include <cmath>
#include <cstring>

#include "base/format.h"
#include "base/scopeguard.h"
#include "base/textcodec.h"
#include "minitable/mtcreate.h"
#include "minitable/mtfileset.h"
#include "minitable/mtreal48.h"
#include "minitable/mtvalues.h"

namespace {

// The stored 8-byte date-time as a time stamp; a value no calendar date has (a damaged
// table) raises, naming the field.
TTimeStamp StoredToTimeStamp(double d, const TField& field) {
  if (!DateTimeInCalendar(d)) DateOutsideCalendar(field.DisplayName());
  return DateTimeToTimeStamp(d);
}

}  // namespace

TMiniTable::TMiniTable(TFileEnv& env) : iface_(env), exprFilter_(*this), masterLink_(this) {
  // A move of the master sets a new range on this table, and a link that is switched off removes
  // the range.
  masterLink_.OnMasterChange = [this] { MasterChanged(); };
  masterLink_.OnMasterDisable = [this] { MasterDisabled(); };
}

TMiniTable::~TMiniTable() {
  // Closing writes what the table still holds; a failure cannot be raised from here and
  // is shown in the table's message boxes instead of being lost (the engine's too, should
  // it still hold the table open).
  iface_.Engine().SetDialogs(&Dialogs());
  try {
    Close();
  } catch (...) {
    HandleCurrentDataException(Dialogs());
  }
  masterLink_.SetDataSource(nullptr);
}

// To be called from inside a catch block only, since the bare throw passes on the exception being
// handled. A database error keeps its own type that way; another exception becomes an
// EDatabaseError with the same text.
void TMiniTable::ReraiseEngineError(const std::exception& e) {
  if (dynamic_cast<const EDatabaseError*>(&e)) throw;
  throw EDatabaseError(e.what());
}

// ---- properties ------------------------------------------------------------------------
void TMiniTable::SetTableName(const std::string& name) {
  CheckInactive();
  // An index name belongs to the table it was chosen for, so another table name drops it, while
  // setting the same name again keeps it.
  if (name != tableName_) indexName_.clear();
  tableName_ = name;
}

void TMiniTable::SetReadOnly(bool v) {
  CheckInactive();
  readOnly_ = v;
}

void TMiniTable::SetMasterSource(TDataSource* source) {
  // Checked before the link changes: a source that depends on this table would make its own moves
  // come back to it as moves of the master.
  if (source && IsLinkedTo(source)) DatabaseError("Circular datalinks are not allowed");
  masterLink_.SetDataSource(source);
}

std::string TMiniTable::IndexName() {
  // While the table is open the engine knows the index in use, and the stored name is brought up
  // to date from it. On a closed table the stored name is the one the next open selects.
  if (Active()) indexName_ = iface_.GetIndexName();
  return indexName_;
}

// On a closed table the name is only kept, and InternalOpen looks it up. On an open table an
// unknown name raises before the engine's index or indexName_ changes; after a change the cursor
// goes to the first record of the new order.
void TMiniTable::SetIndexName(const std::string& name) {
  if (!Active()) {
    indexName_ = name;
    return;
  }
  auto select = [&] {
    CheckBrowseMode();
    int n = iface_.FindIndex(name);
    if (n < 0) DatabaseError(name + mtmsg::NotIndexName);
    iface_.SelectIndex(n);
    indexName_ = name;
    First();
  };
  if (!designing_) return select();
  // At design time a failure is shown, not raised.
  try {
    select();
  } catch (const std::exception& e) {
    HandleDataException(e, Dialogs());
  }
}

// ---- buffers -----------------------------------------------------------------------------
TRecordBuffer TMiniTable::AllocRecordBuffer() {
  auto* b = new std::uint8_t[static_cast<std::size_t>(BufferSize())];
  // With zeros a fresh buffer reads as null in each field, because a flag byte of 0 means no
  // value. FreeRecordBuffer is the counterpart, and its delete[] must match this array allocation.
  std::memset(b, 0, static_cast<std::size_t>(BufferSize()));
  return b;
}

void TMiniTable::FreeRecordBuffer(TRecordBuffer& buffer) {
  delete[] buffer;
  buffer = nullptr;
}

void TMiniTable::ClearCalcFields(TRecordBuffer buffer) {
  // The calculated fields begin one byte past the raw record. Each has a flag byte in front of its
  // value, so zeros make them all null.
  std::memset(buffer + recordLength_ + 1, 0, static_cast<std::size_t>(CalcFieldsSize()));
}

// Maps the dataset state to the buffer that field reads and writes work on. Null means there is no
// record to work on, as in an empty table while browsing, and callers have to test for it.
TRecordBuffer TMiniTable::ActiveRecordBuffer() const {
  switch (State()) {
    case dsBrowse:
      return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
    case dsNewValue:
      return ActiveBuffer();
    // SetRange switches keySelector_ between its two passes, so the same field objects fill first
    // the low and then the high bound.
    case dsSetKey:
      return keySelector_ == 1 ? const_cast<std::uint8_t*>(highKeyBuf_.data())
                               : const_cast<std::uint8_t*>(lowKeyBuf_.data());
    case dsCalcFields:
    case dsInternalCalc:
      return CalcBuffer();
    case dsFilter:
      return const_cast<std::uint8_t*>(filterBuf_.data());
    case dsOldValue:
      return oldValueBuf_.empty() ? nullptr : oldValueBuf_.data();
    default:
      return nullptr;
  }
}

// ---- open and close ------------------------------------------------------------------------
void TMiniTable::InternalOpen() {
  canWrite_ = true;
  if (!FileExistsNoCase(tableName_)) DatabaseError(mtmsg::FileNotFound + tableName_);
  // The bit of value 2 decides canWrite_ below: 0x22 has it, while 0x20 and the design-time 0x40
  // do not. Only a normal open of a table that is not read-only can write.
  unsigned mode = designing_ ? 0x40u : (readOnly_ ? 0x20u : 0x22u);
  canWrite_ = (mode & 2) != 0;
  int result = iface_.Open(tableName_, mode, openRetryCount_);
  if (result == -1) DatabaseError(tableName_ + mtmsg::NotExclusive);
  if (result == -7) DatabaseError(tableName_ + mtmsg::DiskFullAtOpen);
  // A table whose files opened but could not be read is damaged, not held by anyone.
  if (result < 0) DatabaseError(tableName_ + mtmsg::SuggestRebuild);
  // Set before the first step that can fail, because InternalClose in the catch block closes the
  // engine only when this mark is set.
  cursorOpen_ = true;
  // 1 means that the engine already stands on the first record and it has not been fetched, 2 the
  // same for the last record. GetRecord then delivers that record instead of stepping past it.
  edgePending_ = 1;
  try {
    // The definitions must be read before default fields can be made from them, and the fields
    // must exist before CheckTableFields goes through them.
    InternalInitFieldDefs();
    if (DefaultFields()) CreateFields();
    BindFields(true);
    recordLength_ = iface_.GetRecordLength();
    SetBookmarkSize(8);
    CheckTableFields();
    filterBuf_.assign(static_cast<std::size_t>(BufferSize()), 0);
    lowKeyBuf_.assign(static_cast<std::size_t>(BufferSize()), 0);
    highKeyBuf_.assign(static_cast<std::size_t>(BufferSize()), 0);
    iface_.SetFilterCallbacks([this](const std::uint8_t* raw) { return RecordFilterCallback(raw); },
                              [this](const std::uint8_t* raw) { return ExpressionFilterCallback(raw); });
    onFilterAssigned_ = static_cast<bool>(OnFilterRecord());
    // Only a note that a filter may have to be started; the first GetRecord parses the expression
    // and switches it on.
    filterPending_ = true;
    UpdateIndexDefs();
    rememberedSeq_ = -1;
    // Without a stored index name the index at position 0 is selected. A stored name that the
    // table does not have makes the open fail.
    int n = 0;
    if (!indexName_.empty()) {
      n = iface_.FindIndex(indexName_);
      if (n < 0) DatabaseError(indexName_ + mtmsg::NotIndexName);
    }
    iface_.SelectIndex(n);
  } catch (...) {
    // The open's own error is the one raised; a failure to close behind it is reported
    // (a catch block, not a guard: the close may fail in its turn).
    try {
      InternalClose();
    } catch (...) {
      HandleCurrentDataException(Dialogs());
    }
    throw;
  }
}

// Works on a closed table too: it then opens the files just to read the definitions and closes
// them again. If that open fails it returns without an error, and the definitions from before
// stay, as they are cleared only afterwards.
void TMiniTable::InternalInitFieldDefs() {
  bool openedHere = false;
  if (!iface_.IsOpen()) {
    if (iface_.Open(tableName_, 0, 0) < 0) return;
    openedHere = true;
  }
  FieldDefs().Clear();
  for (int i = 0; i < iface_.GetFieldCount(); ++i) {
    int offset, size;
    char letter = iface_.GetFieldInfo(i, offset, size);
    TFieldType type = ftUnknown;
    int defSize = 0;
    switch (letter) {
      case 'A': type = ftAutoInc; break;
      case 'B': type = ftBoolean; break;
      case 'C': type = ftCurrency; break;
      case 'D': type = ftDateTime; break;
      case 'E': type = ftFmtMemo; break;
      case 'F': case 'R': type = ftFloat; break;
      case 'G': type = ftGraphic; break;
      case 'I': type = ftInteger; break;
      case 'L': type = ftBlob; break;
      case 'M': type = ftMemo; break;
      // The stored size includes one byte for the end mark, so a column of 21 bytes is defined as
      // a string of 20.
      case 'S': type = ftString; defSize = size - 1; break;
      default: type = ftUnknown; break;
    }
    const std::string name = Trim(iface_.GetFieldName(i));
    TFieldDef& def = FieldDefs().Add(name, type, defSize, false);
    // Numbers start at 1, so that a number below 1 can mark a field that has no column in the
    // table. The engine counts from 0, hence the FieldNo() - 1 in the other methods.
    def.FieldNo = i + 1;
  }
  if (openedHere) iface_.Close();
}

// Compares the dataset's fields with the table and takes over the table's rules. A field must bear
// the name of the column at its number, apart from letter case. Kind 0 then tells whether a value
// is required, 1 gives the default, 2 the lowest and 3 the highest value.
void TMiniTable::CheckTableFields() {
  for (const auto& fp : Fields()) {
    TField* f = fp.get();
    if (f->FieldNo() < 1) continue;
    int index = f->FieldNo() - 1;
    std::string tableField = iface_.GetFieldName(index);
    if (!SameText(tableField, f->FieldName()))
      DatabaseError(std::string(mtmsg::FieldNameMismatch) +
                    FormatMessage("Persistant field: %s - Table field %s", {f->FieldName(), tableField}));
    // The engine's own counter fills this column, so the field is closed to ordinary writes.
    if (f->DataType() == ftAutoInc) f->SetReadOnly(true);
    try {
      for (int kind = 0; kind < 4; ++kind) {
        std::string text;
        if (!iface_.GetFieldValidity(index, kind, 255, text)) continue;
        switch (kind) {
          case 0: f->SetRequired(!text.empty()); break;
          case 1: f->SetDefaultExpression(text); break;
          default:
            // Limits are taken over for integer, float and currency fields; for other types the
            // text is passed by.
            if (f->DataType() == ftInteger) {
              Variant v(static_cast<std::int64_t>(MtStrToInt(text)));
              kind == 2 ? f->SetMinValue(v) : f->SetMaxValue(v);
            } else if (f->DataType() == ftFloat || f->DataType() == ftCurrency) {
              Variant v(MtStrToFloat(text));
              kind == 2 ? f->SetMinValue(v) : f->SetMaxValue(v);
            }
            break;
        }
      }
    } catch (const EConvertError&) {
      // An unusable limit text leaves the field without it.
    }
  }
}

// Serves the normal close and the clean-up after a failed open, so a step added here must cope
// with a table that is only half open. An error from the engine is held in a string and raised
// last; raised at once, it would leave cursorOpen_ set and the old buffers in place.
void TMiniTable::InternalClose() {
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  std::string error;
  if (cursorOpen_) {
    try {
      iface_.Close();
    } catch (const std::exception& e) {
      error = e.what();
    }
    cursorOpen_ = false;
  }
  canWrite_ = false;
  filterBuf_.clear();
  lowKeyBuf_.clear();
  highKeyBuf_.clear();
  oldValueBuf_.clear();
  rememberedSeq_ = -1;
  exprFilter_.Activate(false);
  exprActive_ = false;
  modifiedBlobs_.clear();
  if (!error.empty()) DatabaseError(error);
}

// ---- fetching ------------------------------------------------------------------------------
TGetResult TMiniTable::GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) {
  // Starts the filter noted at open, once, before the first record is delivered. First() then puts
  // the cursor on a record that passes. With neither a handler nor a prepared expression the
  // engine's filter stays off.
  if (filterPending_) {
    filterPending_ = false;
    if (Filtered()) {
      exprActive_ = ParseFilter();
      iface_.SetFilterKinds(onFilterAssigned_, exprActive_);
      if (onFilterAssigned_ || exprActive_) {
        iface_.SetFilterActive(true);
        iface_.First();
      }
    }
  }
  TGetResult result = grOK;
  switch (mode) {
    case gmCurrent:
      if (iface_.NoCurrentRecord()) result = grError;
      break;
    case gmNext:
      // Right after InternalFirst the engine already stands on the record wanted, and a step here
      // would skip it. On later calls edgePending_ is 0 and the cursor moves.
      if (edgePending_ != 1) iface_.Next();
      // Just after InternalFirst the end flag alone is not enough: if there is a current record,
      // it is still delivered, and grEOF comes with the next call.
      if (iface_.IsEOF() && (edgePending_ != 1 || iface_.NoCurrentRecord())) result = grEOF;
      break;
    case gmPrior:
      // The mirror case: after InternalLast the last record is delivered before the cursor steps
      // backwards.
      if (edgePending_ != 2) iface_.Prior();
      if (iface_.IsBOF() && (edgePending_ != 2 || iface_.NoCurrentRecord())) result = grBOF;
      break;
  }
  iface_.GetRecordImage(buffer);
  // Cleared whatever the mode and the result, so that the next gmNext or gmPrior really steps.
  edgePending_ = 0;
  if (result == grOK) {
    // Two numbers identify the record: the sequence number, by which InternalSetToRecord returns
    // to it, and the record number, which goes into the bookmark.
    SetRecNoOf(buffer, iface_.GetSequenceNo());
    LockStatusOf(buffer) = 0;
    SetBookmarkFlag(buffer, bfCurrent);
    std::int32_t rec = iface_.GetRecordNo();
    // Both halves of the bookmark get the same number. CompareBookmarks reads the first half,
    // InternalGotoBookmark and BookmarkValid the second, so both must be filled.
    le::PutI32(BookmarkOf(buffer), rec);
    le::PutI32(BookmarkOf(buffer) + 4, rec);
    GetCalcFields(buffer);
  }
  (void)doCheck;
  return result;
}

void TMiniTable::InternalFirst() {
  if (State() == dsInsert) return;
  iface_.First();
  edgePending_ = 1;
}

void TMiniTable::InternalLast() {
  if (State() == dsInsert) return;
  iface_.Last();
  edgePending_ = 2;
}

void TMiniTable::InternalSetToRecord(TRecordBuffer buffer) {
  std::int32_t n = RecNoOf(buffer);
  iface_.GotoSequenceNo(n);
  // InternalCancel goes back to the place kept here.
  rememberedSeq_ = n;
}

int TMiniTable::GetRecNo() const {
  if (Bof() && Eof()) return -1;
  TRecordBuffer b = ActiveBuffer();
  if (!b || IsEmpty()) return -1;
  return RecNoOf(b);
}

// An absolute number becomes a relative move: from record 3, asking for record 10 moves by 7.
void TMiniTable::SetRecNoImpl(int n) { MoveBy(n - RecNo()); }

int TMiniTable::GetRecordCount() const { return iface_.GetRecordCount(); }

bool TMiniTable::GetCanModify() const {
  // This query also has an effect: it notes the active record as the place InternalCancel returns
  // to. A new record carries -1 and is not noted, so the last stored one stays remembered.
  if (!IsEmpty() && ActiveBuffer() && RecNoOf(ActiveBuffer()) > 0) rememberedSeq_ = RecNoOf(ActiveBuffer());
  return canWrite_ && !readOnly_;
}

// ---- bookmarks -----------------------------------------------------------------------------
void TMiniTable::GetBookmarkData(TRecordBuffer buffer, std::uint8_t* data) const {
  std::memcpy(data, BookmarkOf(buffer), 8);
}

void TMiniTable::SetBookmarkData(TRecordBuffer buffer, const std::uint8_t* data) {
  std::memcpy(BookmarkOf(buffer), data, 8);
}

// The flag lies 6 bytes past the end of the record and its calculated fields. SetBookmarkFlag uses
// the same offset, and the two must change together.
TBookmarkFlag TMiniTable::GetBookmarkFlag(TRecordBuffer buffer) const {
  return static_cast<TBookmarkFlag>(buffer[recordLength_ + 6 + CalcFieldsSize()]);
}

void TMiniTable::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
  buffer[recordLength_ + 6 + CalcFieldsSize()] = static_cast<std::uint8_t>(flag);
}

void TMiniTable::InternalGotoBookmark(const std::uint8_t* bookmark) {
  std::int32_t rec = le::I32(bookmark + 4);
  // A negative number, as InternalInitRecord gives to a new record, leaves the cursor where it is
  // and raises nothing.
  if (rec >= 0 && !iface_.GotoRecord(rec)) DatabaseError(mtmsg::BookmarkGone);
}

bool TMiniTable::BookmarkValid(const TBookmark& bm) const {
  CheckActive();
  // A shorter bookmark cannot hold the second number, which is read at offset 4.
  if (bm.size() < 8) return false;
  return iface_.CheckRecord(le::I32(bm.data() + 4)) >= 0;
}

// Tells equal (0) from different (1) and gives no order, so the result is of no use for sorting.
// Two empty bookmarks are equal; an empty one and a filled one differ.
int TMiniTable::CompareBookmarks(const TBookmark& b1, const TBookmark& b2) const {
  if (b1.empty() && b2.empty()) return 0;
  if (b1.size() >= 8 && b2.size() >= 8 && le::I32(b1.data()) == le::I32(b2.data())) return 0;
  return 1;
}

bool TMiniTable::GetCurrentRecord(TRecordBuffer buffer) {
  if (IsEmpty() || !ActiveBuffer()) return false;
  std::memcpy(buffer, ActiveBuffer(), static_cast<std::size_t>(BufferSize()));
  return true;
}

// ---- field access --------------------------------------------------------------------------
bool TMiniTable::BlobChangedSize(int fieldIndex, TRecordBuffer buffer, bool& nonEmpty) const {
  TBlob* blob = nullptr;
  // A blob written in this edit but not yet posted: its holder decides.
  if (!modifiedBlobs_.count(fieldIndex)) return false;
  // Operation 0 fetches the holder of the blob and operation 4 its length. The answer thus follows
  // the contents not yet posted and not the flag byte in the record; a result of false sends the
  // caller back to the flag byte.
  iface_.BlobOperation(0, fieldIndex, buffer, blob, 0, le::I32(BookmarkOf(buffer)));
  if (!blob) return false;
  nonEmpty = iface_.BlobOperation(4, fieldIndex, nullptr, blob, 0, 0) > 0;
  return true;
}

// Returns false for a null field, and with a null buffer just tells whether there is a value. A
// field with a column has its flag at rec[index] and its value at the engine's offset; a field
// numbered below 1 is read from the calculated area.
bool TMiniTable::GetFieldData(const TField& field, void* buffer) const {
  TRecordBuffer rec = ActiveRecordBuffer();
  if (!rec) return false;
  if (field.FieldNo() >= 1) {
    int index = field.FieldNo() - 1;
    int offset, size;
    char letter = iface_.GetFieldInfo(index, offset, size);
    if (IsBlobLetter(letter) && (State() == dsEdit || State() == dsInsert) && rec == ActiveBuffer()) {
      bool nonEmpty = false;
      if (BlobChangedSize(index, rec, nonEmpty)) return nonEmpty;
    }
    if (rec[index] == 0) return false;
    if (!buffer) return true;
    int dataSize = field.DataSize();
    // Cleared first, so that a stored value shorter than the field's data leaves zeros behind it
    // and not old bytes of the caller.
    std::memset(buffer, 0, static_cast<std::size_t>(dataSize));
    const std::uint8_t* value = rec + offset;
    auto* out = static_cast<std::uint8_t*>(buffer);
    switch (field.DataType()) {
      case ftDate:
      case ftTime:
      case ftDateTime: {
        double d;
        std::memcpy(&d, value, 8);
        // The table keeps dates and times alike as a double, while the dataset expects the Date
        // part, the Time part or the whole in milliseconds, depending on the field type.
        TTimeStamp ts = StoredToTimeStamp(d, field);
        if (field.DataType() == ftDate) {
          le::PutI32(out, ts.Date);
        } else if (field.DataType() == ftTime) {
          le::PutI32(out, ts.Time);
        } else {
          double ms = TimeStampToMSecs(ts);
          std::memcpy(out, &ms, 8);
        }
        break;
      }
      case ftFloat:
        // Letter R stores a 6-byte Real48 that has to be widened; under letter F the 8 bytes are
        // copied as they are.
        if (letter == 'R') {
          double d = static_cast<double>(Real48ToExtended(value));
          std::memcpy(out, &d, 8);
        } else {
          std::memcpy(out, value, 8);
        }
        break;
      case ftString:
        // With a column of 21 bytes and a field of 11, 11 bytes are copied and the last is
        // overwritten by the end mark, which leaves 10 bytes of text.
        std::memcpy(out, value, static_cast<std::size_t>(std::min(size, dataSize)));
        out[dataSize - 1] = 0;
        break;
      case ftBoolean:
        out[0] = value[0] ? 1 : 0;
        break;
      default:
        std::memcpy(out, value, static_cast<std::size_t>(std::min(size, dataSize)));
        break;
    }
    return true;
  }
  const std::uint8_t* calc = rec + recordLength_ + 1 + field.Offset();
  if (calc[0] && buffer) std::memcpy(buffer, calc + 1, static_cast<std::size_t>(field.DataSize()));
  return calc[0] != 0;
}

// Converts the value to its stored form in the buffer that belongs to the state; the engine gets
// it only when the record is posted. A null buffer makes the field null.
void TMiniTable::SetFieldData(TField& field, const void* buffer) {
  TDataSetState st = State();
  if (st != dsEdit && st != dsInsert && st != dsSetKey && st != dsCalcFields && st != dsFilter &&
      st != dsNewValue && st != dsInternalCalc)
    DatabaseError("数据表不在编辑或插入状态");
  // A key value may go only into a field of the current index. If the index reports no fields that
  // test falls away, but a field with a negative number is refused even then.
  if (st == dsSetKey && (field.FieldNo() < 0 || (IndexFieldCount() > 0 && !GetIsIndexField(field))))
    DatabaseErrorFmt("Field '%s' is not indexed and cannot be modified", {field.DisplayName()});
  TRecordBuffer rec = ActiveRecordBuffer();
  if (!rec) DatabaseError("数据表不在编辑或插入状态");
  if (field.FieldNo() < 1) {
    std::uint8_t* calc = rec + recordLength_ + 1 + field.Offset();
    // For null only the flag changes. The old value bytes may stay, since GetFieldData does not
    // copy them while the flag is 0.
    calc[0] = buffer ? 1 : 0;
    if (buffer) std::memcpy(calc + 1, buffer, static_cast<std::size_t>(field.DataSize()));
  } else {
    // While calculated fields are being worked out, the fields with a column must keep their
    // stored values.
    if (st == dsCalcFields) DatabaseError("数据表不在编辑或插入状态");
    // Runs before the first byte changes, so a refused value leaves the record as it was.
    field.Validate(buffer);
    int index = field.FieldNo() - 1;
    int offset, size;
    char letter = iface_.GetFieldInfo(index, offset, size);
    std::uint8_t* value = rec + offset;
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    // An empty string is stored as null: it takes the branch that zeroes the column and its flag.
    bool emptyString = in && field.DataType() == ftString && in[0] == 0;
    if (in && !emptyString && !IsBlobLetter(letter)) {
      switch (field.DataType()) {
        case ftDate:
        case ftTime:
        case ftDateTime: {
          TTimeStamp ts;
          if (field.DataType() == ftDate) {
            ts.Date = le::I32(in);
            ts.Time = 0;
          } else if (field.DataType() == ftTime) {
            // A time alone has no day, yet the stored double needs one, so DateDelta fills the
            // Date part.
            ts.Date = DateDelta;
            ts.Time = le::I32(in);
          } else {
            double ms;
            std::memcpy(&ms, in, 8);
            ts = MSecsToTimeStamp(ms);
          }
          // Checked before storing, because reading a date outside the calendar raises in
          // StoredToTimeStamp.
          if (!ValidTimeStamp(ts)) DateOutsideCalendar(field.DisplayName());
          double d = TimeStampToDateTime(ts);
          std::memcpy(value, &d, 8);
          break;
        }
        case ftFloat:
          if (letter == 'R') {
            double d;
            std::memcpy(&d, in, 8);
            try {
              // Real48 has a smaller range than double. A value it cannot take is raised as a
              // database error, like the other refusals here.
              DoubleToReal48(d, value);
            } catch (const EConvertError& e) {
              DatabaseError(e.what());
            }
          } else {
            std::memcpy(value, in, 8);
          }
          break;
        case ftBoolean:
          std::memset(value, 0, static_cast<std::size_t>(size));
          // The incoming boolean is two bytes wide and counts as true when either is set; the
          // table gets a plain 1 or 0 in the first byte.
          value[0] = (in[0] || in[1]) ? 1 : 0;
          break;
        case ftString: {
          std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), static_cast<std::size_t>(field.DataSize()));
          // Zeroing the whole column first removes the tail of a longer old text, and the last
          // byte is kept for the end mark.
          std::memset(value, 0, static_cast<std::size_t>(size));
          std::memcpy(value, in, n);
          value[size - 1] = 0;
          break;
        }
        default:
          std::memcpy(value, in, static_cast<std::size_t>(std::min(size, field.DataSize())));
          break;
      }
      // Set after the value is in place, so that a conversion that raises leaves the flag as it
      // was.
      rec[index] = 1;
    } else if (!IsBlobLetter(letter)) {
      // Reached for null and for an empty string. A blob column takes neither branch, as its
      // contents are written through TBlobStream.
      std::memset(value, 0, static_cast<std::size_t>(size));
      rec[index] = 0;
    }
  }
  // Writes in these three states send no change event. LocateRecord, for one, fills filterBuf_ in
  // dsFilter without the dataset hearing of a changed field.
  if (st != dsCalcFields && st != dsFilter && st != dsNewValue) DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(&field));
}

// Old values are not kept during an edit but fetched when asked for. Changes stay in the active
// buffer until InternalPost, so the engine's image still has the values from before, and
// ActiveRecordBuffer offers it in dsOldValue.
Variant TMiniTable::GetStateFieldValue(TDataSetState state, const TField& field) const {
  if (state == dsOldValue) {
    oldValueBuf_.assign(static_cast<std::size_t>(BufferSize()), 0);
    iface_.GetRecordImage(oldValueBuf_.data());
  }
  return TDataSet::GetStateFieldValue(state, field);
}

// ---- editing -----------------------------------------------------------------------------
void TMiniTable::InternalInitRecord(TRecordBuffer buffer) {
  iface_.InitRecord(buffer);
  // Clears the calculated fields and the bookkeeping behind the raw record. It has to come before
  // the -1 marks below, which it would wipe out.
  std::memset(buffer + recordLength_, 0, static_cast<std::size_t>(BufferSize() - recordLength_));
  // -1 marks a record that is not in the table yet; GetCanModify does not remember it and
  // InternalGotoBookmark does not go to it.
  SetRecNoOf(buffer, -1);
  le::PutI32(BookmarkOf(buffer), -1);
  le::PutI32(BookmarkOf(buffer) + 4, -1);
  modifiedBlobs_.clear();
  for (const auto& fp : Fields()) {
    TField* f = fp.get();
    if (f->FieldNo() < 1 || f->DefaultExpression().empty()) continue;
    int offset, size;
    char letter = iface_.GetFieldInfo(f->FieldNo() - 1, offset, size);
    // The default goes straight into the flag byte and the value, not through SetFieldData, so no
    // validation and no change event take place for it.
    TextToFieldValue(buffer[f->FieldNo() - 1], buffer + offset, f->DefaultExpression(), size - 1, letter);
  }
}

void TMiniTable::InternalEdit() {
  // Status 1 marks a record already being edited and 2 one that was deleted; GetRecord,
  // InternalPost and InternalCancel set it back to 0.
  if (LockStatusOf(ActiveBuffer()) != 0) DatabaseError(mtmsg::RecordLocked);
  // The engine edits the record under its own cursor, which need not be the active one, so the
  // cursor is placed first. InternalDelete does the same.
  UpdateCursorPos();
  try {
    iface_.BeginEdit();
  } catch (const std::exception& e) {
    ReraiseEngineError(e);
  }
  // Remembered because the cursor may move while the edit is open; InternalPost returns to this
  // record before it writes the image.
  editRecord_ = iface_.GetRecordNo();
  modifiedBlobs_.clear();
  LockStatusOf(ActiveBuffer()) = 1;
}

void TMiniTable::InternalPost() {
  TDataSet::InternalPost();
  try {
    if (State() == dsEdit) {
      if (iface_.GetRecordNo() != editRecord_ && editRecord_ >= 0) iface_.GotoRecord(editRecord_);
      iface_.PutRecordImage(ActiveBuffer());
      iface_.UpdateRecord();
    } else {
      iface_.PutRecordImage(ActiveBuffer());
      iface_.InsertRecord();
    }
  } catch (const std::exception& e) {
    ReraiseEngineError(e);
  }
  // Reached only when the engine has taken the record. If it raised, the blob marks and the lock
  // status stay, and the edit remains open.
  modifiedBlobs_.clear();
  LockStatusOf(ActiveBuffer()) = 0;
}

void TMiniTable::InternalAddRecord(TRecordBuffer buffer, bool append) {
  (void)append;
  try {
    iface_.PutRecordImage(buffer);
    iface_.InsertRecord();
  } catch (const std::exception& e) {
    ReraiseEngineError(e);
  }
}

void TMiniTable::InternalDelete() {
  UpdateCursorPos();
  try {
    iface_.DeleteRecord();
  } catch (const std::exception& e) {
    ReraiseEngineError(e);
  }
  LockStatusOf(ActiveBuffer()) = 2;
}

void TMiniTable::InternalCancel() {
  // Goes by the remembered sequence number and not by editRecord_, which only an edit sets, so
  // that a cancelled insert finds its way back too.
  iface_.GotoSequenceNo(rememberedSeq_);
  iface_.RefreshCurrent();
  modifiedBlobs_.clear();
  if (ActiveBuffer()) LockStatusOf(ActiveBuffer()) = 0;
}

// Gives a new detail record the key of its master. Master fields are paired by position with the
// fields of the current index: with masters A;B and an index on X;Y, X takes A and Y takes B. More
// master fields than index fields raise. The base method comes last and so finds the keys filled
// in.
void TMiniTable::DoOnNewRecord() {
  if (masterLink_.Active() && !masterLink_.Fields().empty()) {
    std::vector<std::string> keys = SplitFieldNames(IndexFieldNames());
    const auto& masters = masterLink_.Fields();
    for (std::size_t i = 0; i < masters.size(); ++i) {
      if (i >= keys.size())
        DatabaseError(std::string(mtmsg::MasterDetail) + masters[i]->FieldName() + mtmsg::NotIndexField);
      FieldByName(keys[i])->Assign(*masters[i]);
    }
  }
  TDataSet::DoOnNewRecord();
}

// ---- creation ------------------------------------------------------------------------------
void TMiniTable::CreateTable() {
  CheckInactive();
  if (tableName_.empty()) DatabaseError(mtmsg::NoTableName);
  TTableStructure s(iface_);
  for (const TFieldDef& def : FieldDefs()) s.AddField(def.Name, def.DataType, "", "", "", def.Required(), def.Size);
  for (const TIndexDef& def : indexDefs_) {
    // The dataset and the engine have separate option bits, so they are translated one by one;
    // UpdateIndexDefs translates the other way, and a new option needs a line in both.
    int options = 0;
    if (def.Options & ixPrimary) options |= ixoPrimary;
    if (def.Options & ixDescending) options |= ixoDescending;
    if (def.Options & ixCaseInsensitive) options |= ixoCaseInsensitive;
    s.AddIndex(def.Name, SplitFieldNames(def.Fields), options);
  }
  s.CreateFiles(tableName_);
}

void TMiniTable::BeginBatch() {
  CheckActive();
  CheckCanModify();
  try {
    iface_.BeginBatch();
  } catch (const std::exception& e) {
    ReraiseEngineError(e);
  }
}

void TMiniTable::EmptyTable() {
  CheckBrowseMode();
  iface_.EmptyTable();
  First();
}

// ---- indexes, ranges, master-detail --------------------------------------------------------
void TMiniTable::UpdateIndexDefs() {
  indexDefs_.Clear();
  if (!cursorOpen_) return;
  for (int i = 0; i < iface_.GetIndexCount(); ++i) {
    std::string name, fields;
    int options = 0;
    iface_.GetIndexInfo(i, name, options, 255, fields, 255);
    TIndexOptions o = 0;
    if (options & ixoPrimary) o |= ixPrimary;
    if (options & ixoDescending) o |= ixDescending;
    if (options & ixoCaseInsensitive) o |= ixCaseInsensitive;
    indexDefs_.Add(name, fields, o);
  }
}

int TMiniTable::IndexFieldCount() {
  CheckActive();
  return iface_.GetIndexFieldCount();
}

std::string TMiniTable::IndexFieldNames() {
  CheckActive();
  std::string out;
  // The separator follows the last name too: fields X and Y give "X;Y;".
  for (int i = 0; i < iface_.GetIndexFieldCount(); ++i) out += iface_.GetIndexFieldName(i) + ";";
  return out;
}

bool TMiniTable::GetIsIndexField(const TField& field) const {
  // Tested before IndexFieldNames, which insists on an active table.
  if (!cursorOpen_) return false;
  for (const auto& name : SplitFieldNames(const_cast<TMiniTable*>(this)->IndexFieldNames()))
    if (SameText(name, field.FieldName())) return true;
  return false;
}

// Bounds the current index. lowLast and highLast are the positions of the last bounded field, so 0
// bounds the first field alone and -1 none. The values go through the fields into the two key
// buffers first and to the engine after that, so a text that a field refuses raises before the
// engine's range changes.
void TMiniTable::SetRange(const std::vector<std::string>& lowValues, int lowLast,
                          const std::vector<std::string>& highValues, int highLast) {
  CheckBrowseMode();
  const TIndexDef* def = nullptr;
  std::string current = iface_.GetIndexName();
  for (const TIndexDef& d : indexDefs_)
    if (d.Name == current) {
      def = &d;
      break;
    }
  // If the current index is not among the definitions, there are no fields to fill, and the range
  // stays as it was.
  if (!def) return;
  std::vector<TField*> fields = GetFieldList(def->Fields);
  {
    const TDataSetState saved = SetTempState(dsSetKey);
    // A value that raises must not leave the table in dsSetKey or with the high buffer selected,
    // so both are put back on leaving the block.
    TScopeExit restore([&] {
      keySelector_ = 0;
      RestoreState(saved);
    });
    for (int pass = 0; pass < 2; ++pass) {
      keySelector_ = pass;
      const auto& values = pass == 0 ? lowValues : highValues;
      int last = pass == 0 ? lowLast : highLast;
      for (std::size_t i = 0; i < fields.size(); ++i) {
        // With two index fields, last = 0 and one value, the first field takes the value and the
        // second is cleared, which also removes what an earlier range left there.
        if (static_cast<int>(i) <= last && i < values.size()) fields[i]->SetAsString(values[i]);
        else fields[i]->Clear();
      }
    }
  }
  try {
    iface_.SetRange(lowValues, lowLast, highLast, highValues);
  } catch (const std::exception& e) {
    ReraiseEngineError(e);
  }
  First();
}

void TMiniTable::CancelRange() {
  // A table still in dsSetKey is put back to browsing directly, before CheckBrowseMode looks at
  // the state.
  if (State() == dsSetKey) RestoreState(dsBrowse);
  CheckBrowseMode();
  iface_.CancelRange();
  First();
}

void TMiniTable::GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) {
  masterFields.clear();
  detailFields.clear();
  if (MasterSource() && MasterSource()->DataSet() && !MasterFields().empty())
    masterFields = MasterSource()->DataSet()->GetFieldList(MasterFields());
  // The definitions are read anew, and the detail fields are those of the current index, whether
  // or not a master is set.
  UpdateIndexDefs();
  detailFields = GetFieldList(IndexFieldNames());
}

// Uses the master's values as low and high bound at once, so that a master key of 7 gives the
// range 7 to 7 and the detail shows the records with that key. At most ten fields take part. Two
// fields give last = 1, none gives -1.
void TMiniTable::ApplyMasterRange(const std::vector<TField*>& masterFields) {
  std::vector<std::string> values;
  for (std::size_t i = 0; i < masterFields.size() && i < 10; ++i) values.push_back(masterFields[i]->AsString());
  int last = static_cast<int>(values.size()) - 1;
  SetRange(values, last, values, last);
}

void TMiniTable::CheckMasterRange() {
  if (Active() && masterLink_.Active() && !masterLink_.Fields().empty()) ApplyMasterRange(masterLink_.Fields());
}

void TMiniTable::MasterChanged() {
  CheckBrowseMode();
  ApplyMasterRange(masterLink_.Fields());
}

void TMiniTable::MasterDisabled() { CancelRange(); }

// ---- search --------------------------------------------------------------------------------
bool TMiniTable::LocateRecord(std::string_view keyFields, const Variant& keyValues, bool move,
                              TLocateOptions options) {
  CheckBrowseMode();
  // The search may leave the engine's cursor away from the active record, so the dataset is told
  // not to rely on its position.
  CursorPosChanged();
  std::vector<TField*> fields = GetFieldList(keyFields);
  std::vector<int> numbers;
  for (TField* f : fields) {
    if (f->FieldNo() < 1) DatabaseError(f->FieldName() + mtmsg::NotLocateField);
    numbers.push_back(f->FieldNo() - 1);
  }
  // One key field takes the value itself, several the elements of an array.
  auto keyValue = [&](std::size_t i) {
    if (fields.size() == 1) return keyValues;
    return keyValues.IsArray() && i < keyValues.Elements().size() ? keyValues.Elements()[i] : Variant::Null();
  };
  const TDataSetState saved = SetTempState(dsFilter);
  TScopeExit restore([&] { RestoreState(saved); });
  // The wanted values are laid out as a record: in dsFilter the field writes below land in
  // filterBuf_, which the engine compares with the table. Fields not searched for do not matter,
  // as their numbers are not passed on.
  InternalInitRecord(filterBuf_.data());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    Variant v = keyValue(i);
    // An empty or null value searches for records in which the field is null.
    if (v.IsEmptyOrNull()) fields[i]->Clear();
    else fields[i]->SetAsVariant(v);
  }
  int partial = 0;
  if ((options & loPartialKey) && fields.back()->DataType() == ftString) {
    Variant last = keyValue(fields.size() - 1);
    // The length counts GBK bytes, not those of the program's own text: two Chinese characters
    // make 4.
    partial = last.IsEmptyOrNull() ? 0 : static_cast<int>(gbk::ByteLength(last.AsString()));
  }
  // A copy, because the lookup may put the numbers into the index's key order, while the caller's
  // order is still needed below.
  std::vector<int> ordered = numbers;
  int index = iface_.FindIndexForFields(ordered, !(options & loCaseInsensitive));
  // A partial key is not searched through a descending index; -1 makes the engine search without
  // one.
  if ((options & loPartialKey) && index >= 0 && iface_.Engine().IsDescending(index)) index = -1;
  // With an index the fields are compared in its key order; the partial length then
  // belongs to the last of them, which must be the caller's last field.
  if (index >= 0 && partial > 0 && ordered.back() != numbers.back()) index = -1;
  // For a search on A;B with a partial B and an index keyed B;A, index has become -1 here, and the
  // caller's order is used.
  return iface_.LocateRecord(index >= 0 ? ordered : numbers, filterBuf_.data(), move,
                             (options & loCaseInsensitive) != 0, partial, index);
}

// The engine's cursor moves to the match, and Resync then rebuilds the dataset's buffers around
// it. Without a match the buffers stay as they are and no after-scroll event follows.
bool TMiniTable::Locate(std::string_view keyFields, const Variant& keyValues, TLocateOptions options) {
  DoBeforeScroll();
  bool found = LocateRecord(keyFields, keyValues, true, options);
  if (found) {
    Resync(rmExact | rmCenter);
    DoAfterScroll();
  }
  return found;
}

// Finds a record without moving to it: LocateRecord leaves the record found in filterBuf_, and the
// result fields are read from there in dsFilter.
Variant TMiniTable::Lookup(std::string_view keyFields, const Variant& keyValues, std::string_view resultFields) {
  if (!LocateRecord(keyFields, keyValues, false, 0)) return Variant::Null();
  // The result fields may include calculated ones, which have to be worked out for this buffer
  // before they are read.
  if (CalcFieldsSize() > 0) GetCalcFields(filterBuf_.data());
  const TDataSetState saved = SetTempState(dsFilter);
  TScopeExit restore([&] { RestoreState(saved); });
  return FieldValues(resultFields);
}

// Goes to the first, last, next or prior record that passes the filter. If filtering is off, the
// filter is switched on for this one move and off again afterwards, on failure too.
bool TMiniTable::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  SetFound(false);
  // Next and Prior count from the engine's cursor, so it is brought to the active record first.
  UpdateCursorPos();
  CursorPosChanged();
  if (!Filtered()) {
    ParseFilter();
    RefreshFilterKinds();
  }
  try {
    if (goForward) restart ? iface_.First() : iface_.Next();
    else restart ? iface_.Last() : iface_.Prior();
  } catch (...) {
    // A catch block, not a guard: switching the filter off moves the cursor, which reads
    // the table and may fail in its turn.
    if (!Filtered()) {
      iface_.SetFilterActive(false);
      DiscardFilter();
    }
    throw;
  }
  // Read before the filter is switched off, since that moves the cursor again.
  bool found = iface_.GetFound();
  if (!Filtered()) {
    iface_.SetFilterActive(false);
    DiscardFilter();
  }
  SetFound(found);
  if (found) {
    Resync(rmExact | rmCenter);
    DoAfterScroll();
  }
  return found;
}

// ---- filters -------------------------------------------------------------------------------
bool TMiniTable::ParseFilter() {
  exprFilter_.Activate(true);
  return exprFilter_.Prepared();
}

void TMiniTable::DiscardFilter() {
  exprFilter_.Activate(false);
  exprActive_ = false;
}

void TMiniTable::RefreshFilterKinds() {
  exprActive_ = exprFilter_.Prepared();
  // The engine's filter is off while its kinds change. FindRecord comes here with filtering off as
  // well, and the last line then switches the filter on for its search.
  if (Filtered()) iface_.SetFilterActive(false);
  iface_.SetFilterKinds(onFilterAssigned_, exprActive_);
  if (onFilterAssigned_ || exprActive_) iface_.SetFilterActive(true);
}

// On a closed table the value is only stored, and the first GetRecord after opening acts on it. On
// an open one the expression is parsed first, so a faulty text raises before the engine's filter
// or the stored value changes.
void TMiniTable::SetFiltered(bool value) {
  if (!Active()) {
    StoreFiltered(value);
    return;
  }
  CheckBrowseMode();
  if (value != Filtered()) {
    if (value) {
      exprActive_ = ParseFilter();
    } else {
      DiscardFilter();
    }
    iface_.SetFilterKinds(onFilterAssigned_, exprActive_);
    // Filtering without a handler or an expression stays off in the engine, and all records pass.
    iface_.SetFilterActive(value && (onFilterAssigned_ || exprActive_));
    StoreFiltered(value);
  }
  First();
}

void TMiniTable::SetFilterOptions(TFilterOptionSet value) {
  if (!BeginFilterChange(value)) return;
  StoreFilterOptions(value);
  // The prepared expression was made under the old options, so it is made again once the new ones
  // are stored.
  ParseFilter();
  RefreshFilterKinds();
  First();
}

void TMiniTable::SetFilterText(const std::string& value) {
  if (!BeginFilterChange(value)) return;
  // Kept so that a text that does not parse can be replaced by the one that was in force.
  std::string previous = Filter();
  StoreFilterText(value);
  try {
    ParseFilter();
  } catch (...) {
    // A catch block, not a guard: parsing the previous text again may fail in its turn.
    StoreFilterText(previous);
    ParseFilter();
    throw;
  }
  RefreshFilterKinds();
  First();
}

void TMiniTable::SetOnFilterRecord(TFilterRecordEvent handler) {
  // Asked before the handler is moved on, as a function moved from can no longer tell whether it
  // was set.
  onFilterAssigned_ = static_cast<bool>(handler);
  if (!Active()) {
    StoreOnFilterRecord(std::move(handler));
    return;
  }
  CheckBrowseMode();
  StoreOnFilterRecord(std::move(handler));
  if (Filtered()) {
    iface_.SetFilterActive(false);
    iface_.SetFilterKinds(onFilterAssigned_, exprActive_);
    if (onFilterAssigned_ || exprActive_) iface_.SetFilterActive(true);
    First();
  }
}

// Judges one raw record for the engine. The image is copied into filterBuf_, where dsFilter makes
// the expression's field reads look; the zeros clear what the record before left behind the raw
// part. An error is shown and the record rejected, so that no exception travels through the
// engine.
bool TMiniTable::ExpressionFilterCallback(const std::uint8_t* raw) {
  TDataSetState saved = SetTempState(dsFilter);
  bool accept = true;
  std::fill(filterBuf_.begin(), filterBuf_.end(), 0);
  std::memcpy(filterBuf_.data(), raw, static_cast<std::size_t>(recordLength_));
  if (exprActive_) {
    try {
      accept = exprFilter_.Evaluate();
    } catch (...) {
      HandleCurrentDataException(Dialogs());
      accept = false;
    }
  }
  RestoreState(saved);
  return accept;
}

// The handler decides through accept, which starts as true, so a handler that leaves it alone
// keeps the record. If the handler raises, the error is shown and the value accept has by then
// stands.
bool TMiniTable::RecordFilterCallback(const std::uint8_t* raw) {
  bool accept = true;
  TDataSetState saved = SetTempState(dsFilter);
  std::fill(filterBuf_.begin(), filterBuf_.end(), 0);
  std::memcpy(filterBuf_.data(), raw, static_cast<std::size_t>(recordLength_));
  if (OnFilterRecord()) {
    try {
      OnFilterRecord()(*this, accept);
    } catch (...) {
      HandleCurrentDataException(Dialogs());
    }
  }
  RestoreState(saved);
  return accept;
}

// ---- blob stream ---------------------------------------------------------------------------
std::unique_ptr<TStream> TMiniTable::CreateBlobStream(TField& field, TBlobStreamMode mode) {
  return std::make_unique<TBlobStream>(*this, field, mode);
}

// Gives access to a blob through its holder, which operation 0 fetches; 1 reads, 2 writes, 3
// empties and 4 tells the length. Without an active record there is no holder, and the methods
// then do nothing and return 0.
TMiniTable::TBlobStream::TBlobStream(TMiniTable& table, TField& field, TBlobStreamMode mode)
    : table_(table), field_(field), fieldIndex_(field.FieldNo() - 1), mode_(mode) {
  if (table.State() == dsFilter) DatabaseError(mtmsg::BlobFilterMode);
  record_ = table.ActiveRecordBuffer();
  if (record_) {
    std::int32_t rec = le::I32(table.BookmarkOf(record_));
    table.iface_.BlobOperation(0, fieldIndex_, record_, blob_, 0, rec);
    if (!blob_) DatabaseError(mtmsg::BlobNoAccess);
    // A blob already changed in this edit has passed the checks below, and they are not repeated
    // for it.
    bool modified = table.modifiedBlobs_.count(fieldIndex_) > 0;
    if (!modified && (mode == TBlobStreamMode::bmWrite || mode == TBlobStreamMode::bmReadWrite)) {
      if (field.ReadOnly()) DatabaseErrorFmt("字段 '%s' 只读", {field.DisplayName()});
      if (table.State() != dsEdit && table.State() != dsInsert) DatabaseError("数据表不在编辑或插入状态");
    }
    if (mode == TBlobStreamMode::bmWrite) {
      // Writing replaces the old contents, so they go at once, and the stream counts as written
      // even if no data follows. bmReadWrite keeps them.
      table.iface_.BlobOperation(3, fieldIndex_, nullptr, blob_, 0, 0);
      written_ = true;
    }
  }
}

// Reports the change once, when the stream is done, however many writes there were. The field is
// put into modifiedBlobs_ before the event, so that a handler reading it gets the new contents.
// Errors are shown, because a destructor must not let them out.
TMiniTable::TBlobStream::~TBlobStream() {
  if (blob_ && written_) {
    table_.modifiedBlobs_.insert(fieldIndex_);
    table_.SetModified(true);
    try {
      table_.DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(&field_));
    } catch (...) {
      HandleCurrentDataException(table_.Dialogs());
    }
  }
}

std::int64_t TMiniTable::TBlobStream::Read(void* buffer, std::int64_t count) {
  if (!blob_) return 0;
  std::int64_t n = table_.iface_.BlobOperation(1, fieldIndex_, buffer, blob_, count, position_);
  position_ += n;
  return n;
}

std::int64_t TMiniTable::TBlobStream::Write(const void* buffer, std::int64_t count) {
  if (!blob_) return 0;
  // The engine has one buffer parameter for both directions, hence the cast.
  std::int64_t n = table_.iface_.BlobOperation(2, fieldIndex_, const_cast<void*>(buffer), blob_, count, position_);
  position_ += n;
  written_ = true;
  return n;
}

std::int64_t TMiniTable::TBlobStream::Seek(std::int64_t offset, SeekOrigin origin) {
  if (!blob_) return 0;
  switch (origin) {
    case SeekOrigin::Beginning: position_ = offset; break;
    case SeekOrigin::Current: position_ += offset; break;
    // The offset counts from the end: with 100 bytes, -10 gives position 90.
    case SeekOrigin::End: position_ = offset + table_.iface_.BlobOperation(4, fieldIndex_, nullptr, blob_, 0, 0); break;
  }
  // A position before the start becomes 0; one past the end is kept.
  if (position_ < 0) position_ = 0;
  return position_;
}

std::int64_t TMiniTable::TBlobStream::Size() {
  if (!blob_) return 0;
  return table_.iface_.BlobOperation(4, fieldIndex_, nullptr, blob_, 0, 0);
}

void TMiniTable::TBlobStream::SetSize(std::int64_t size) {
  if (!blob_) return;
  if (size == 0) {
    table_.iface_.BlobOperation(3, fieldIndex_, nullptr, blob_, 0, 0);
    // Emptying counts as a write, so that the destructor reports it.
    written_ = true;
  }
}
