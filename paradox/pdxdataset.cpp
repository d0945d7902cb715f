/*
 * Runs a dataset on one engine cursor: it opens the table, lays out the record buffers, and turns
 * moves, edits, blobs, filters, ranges and searches into driver calls whose results go through
 * Check. A field value is found through the current state, which picks the active, calc, filter,
 * key or block record, and is then converted between engine and buffer format. Temporary state
 * changes with filterRecord_ and currentKey_ let the same field code fill search values and range
 * keys. The cursor has to exist before InternalOpen, and the fields before the layout is computed.
 * Many calls move the shared cursor, so CursorPosChanged and Resync bring cursor and buffers
 * together again.
 */
#include "paradox/pdxdataset.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

#include "base/format.h"
#include "base/scopeguard.h"
#include "base/textcodec.h"
#include "paradox/pdxvalues.h"

namespace {

// Raised for a write in a state that takes none, and also when the state has no record buffer to
// write to.
constexpr const char* kNotEditing = "数据表不在编辑或插入状态";
// Offsets inside the six-byte record info of a buffer. Bytes 0 to 3 hold the record number, so the
// status is at 4, the bookmark flag at 5, and the bookmark follows at 6.
constexpr int kUpdateStatusAt = 4, kBookmarkFlagAt = 5;

// A stored date or time outside the calendar (a damaged table) is named with its field.
void RequireCalendar(bool inside, const TField& field) {
  if (!inside) DateOutsideCalendar(field.DisplayName());
}

// The engine's decoded value of a field (pdxbase.h GetField) as the dataset layer's
// buffer format of the field's type, and back.
void EngineToBuffer(std::uint8_t kind, const std::uint8_t* value, const TField& field, std::uint8_t* out) {
  switch (kind) {
    case pk::Alpha: {
      // Text is cut to leave room for the terminator: with a DataSize of 11 at most 10 bytes are
      // copied and the zero lands at index 10 or before.
      const std::size_t n = std::min<std::size_t>(std::strlen(reinterpret_cast<const char*>(value)),
                                                  static_cast<std::size_t>(field.DataSize() - 1));
      std::memcpy(out, value, n);
      out[n] = 0;
      break;
    }
    case pk::Date: {
      std::int32_t day;
      // Values are moved with memcpy because neither buffer promises the alignment of an integer
      // or a double.
      std::memcpy(&day, value, 4);
      RequireCalendar(day >= kFirstTimeStampDate && day <= kLastTimeStampDate, field);
      std::int32_t ts = DateTimeToTimeStamp(PDXValueToDateTime(pk::Date, day)).Date;
      std::memcpy(out, &ts, 4);
      break;
    }
    case pk::Time: {
      std::int32_t ms;
      std::memcpy(&ms, value, 4);
      // Midnight of the next day is already outside: 0 to 86399999 pass, 86400000 does not.
      RequireCalendar(ms >= 0 && ms < static_cast<std::int32_t>(MSecsPerDay), field);
      std::int32_t ts = DateTimeToTimeStamp(PDXValueToDateTime(pk::Time, ms)).Time;
      std::memcpy(out, &ts, 4);
      break;
    }
    case pk::Timestamp: {
      double v;
      std::memcpy(&v, value, 8);
      // A value the engine cannot read as a time stamp comes as day 0, outside the calendar.
      const TDateTime when = PDXValueToDateTime(pk::Timestamp, v);
      RequireCalendar(DateTimeInCalendar(when), field);
      // The buffer holds a time stamp as one double of milliseconds, while plain dates and times
      // are four-byte integers.
      double ms = TimeStampToMSecs(DateTimeToTimeStamp(when));
      std::memcpy(out, &ms, 8);
      break;
    }
    case pk::BCD: {
      TBcd bcd;
      std::memcpy(static_cast<void*>(&bcd), value, 18);
      std::memcpy(out, &bcd, sizeof bcd);
      break;
    }
    case pk::Short:
    case pk::Logical:
      std::memcpy(out, value, 2);
      break;
    case pk::Long:
    case pk::AutoInc:
      std::memcpy(out, value, 4);
      break;
    case pk::Number:
    case pk::Currency:
      std::memcpy(out, value, 8);
      break;
    default:
      // Other kinds are copied byte for byte, so value must hold at least DataSize bytes.
      std::memcpy(out, value, static_cast<std::size_t>(field.DataSize()));
      break;
  }
}

// The buffer value as the engine takes it in PutField; empty when the value is blank.
std::vector<std::uint8_t> BufferToEngine(std::uint8_t kind, const std::uint8_t* in, const TField& field) {
  // The zeroed buffer is one byte longer than the field, so copied text stays terminated. A
  // DataSize of 11 gives 40 bytes, one of 256 gives 257.
  std::vector<std::uint8_t> v(std::max(40, field.DataSize() + 1), 0);
  switch (kind) {
    case pk::Alpha:
      // An empty text counts as blank. It is the one case here that returns an empty vector, which
      // SetFieldData turns into a null source.
      if (in[0] == 0) return {};
      std::memcpy(v.data(), in, static_cast<std::size_t>(field.DataSize()));
      break;
    case pk::Date: {
      std::int32_t ts;
      std::memcpy(&ts, in, 4);
      TTimeStamp t;
      t.Date = ts;
      std::int32_t day = static_cast<std::int32_t>(DateTimeToPDXValue(pk::Date, TimeStampToDateTime(t)));
      std::memcpy(v.data(), &day, 4);
      break;
    }
    case pk::Time: {
      TTimeStamp t;
      std::memcpy(&t.Time, in, 4);
      // DateDelta is day zero of TDateTime, so the conversion sees a time of day without a date
      // part.
      t.Date = DateDelta;
      std::int32_t ms = static_cast<std::int32_t>(DateTimeToPDXValue(pk::Time, TimeStampToDateTime(t)));
      std::memcpy(v.data(), &ms, 4);
      break;
    }
    case pk::Timestamp: {
      double ms;
      std::memcpy(&ms, in, 8);
      double d = DateTimeToPDXValue(pk::Timestamp, TimeStampToDateTime(MSecsToTimeStamp(ms)));
      std::memcpy(v.data(), &d, 8);
      break;
    }
    case pk::BCD:
      std::memcpy(v.data(), in, 18);
      break;
    case pk::Logical: {
      // A nonzero bit in either byte means true, and the engine gets exactly 1: a buffer value of
      // -1 is stored as 1.
      std::int16_t b = (in[0] || in[1]) ? 1 : 0;
      std::memcpy(v.data(), &b, 2);
      break;
    }
    default:
      std::memcpy(v.data(), in, static_cast<std::size_t>(field.DataSize()));
      break;
  }
  return v;
}

// Sets a flag for its lifetime.
class ScopedFlag {
 public:
  explicit ScopedFlag(bool& flag) : flag_(flag) { flag_ = true; }
  // The flag goes to false, not back to an earlier value, so two scopes on the same flag must not
  // nest.
  ~ScopedFlag() { flag_ = false; }
  ScopedFlag(const ScopedFlag&) = delete;
  ScopedFlag& operator=(const ScopedFlag&) = delete;

 private:
  bool& flag_;
};

bool IsStringType(TFieldType t) { return t == ftString || t == ftFixedChar || t == ftWideString; }

// A text into a fixed NUL-terminated field of a constraint record, in GBK.
template <std::size_t N>
void PutText(char (&dst)[N], const std::string& text) {
  // Copies the text bytes without a terminator: dst must already hold zeros behind them. The cut
  // at N - 1 bytes keeps the last position free for one.
  std::string bytes(gbk::CutBytes(gbk::Encode(text), N - 1));
  std::memcpy(dst, bytes.data(), bytes.size());
}

}  // namespace

// Nothing is opened here. The session is looked up by name when the first database use is taken.
TPDXDataSet::TPDXDataSet(TPDXSessionList& sessions, TFileEnv& files) : sessions_(sessions), files_(files) {}

TPDXDataSet::~TPDXDataSet() {
  BeginDestroy();
  try {
    Close();
  } catch (...) {
    // An exception must not leave the destructor, so a failed Close is reported to the user
    // instead.
    HandleCurrentDataException(Dialogs());
  }
  // Uses other than the dataset's own may outlast Close. Use kinds must stay within 0 to 7, since
  // a higher bit would not be cleared here and the loop would not end.
  while (uses_ != 0) {
    for (int k = 0; k < 8; ++k) SetDatabaseUse(k, false);
  }
}

// --- properties

void TPDXDataSet::SetSessionName(const std::string& name) {
  CheckInactive();
  sessionName_ = name;
  DataEvent(dePropertyChange, 0);
}

void TPDXDataSet::SetDatabaseName(const std::string& name) {
  // Setting the name it already has returns before the checks, so it is allowed even on an open
  // dataset.
  if (name == databaseName_) return;
  // Only a name that is a folder path is tested for existence. An empty name or any other kind of
  // name passes.
  if (!name.empty() && IsPDXFolderPath(name) && !files_.IsFolder(name))
    throw PDXError("Directory does not exist \"" + name + "\"");
  CheckInactive();
  // A closed dataset can still hold the database through another use bit, and the name must not
  // change under it.
  if (database_) throw PDXError("Cannot perform this operation on an open database");
  databaseName_ = name;
  DataEvent(dePropertyChange, 0);
}

void TPDXDataSet::SetTableName(const std::string& name) {
  CheckInactive();
  tableName_ = name;
  DataEvent(dePropertyChange, 0);
}

void TPDXDataSet::SetExclusive(bool value) {
  CheckInactive();
  exclusive_ = value;
}

void TPDXDataSet::SetReadOnly(bool value) {
  CheckInactive();
  readOnly_ = value;
}

void TPDXDataSet::Check(PDXResult code) const {
  // Results 1 and 2 mean the beginning and the end of the table, as GetRecord maps them. They are
  // no errors, so callers that care must test the result themselves.
  if (code == 0 || code == 1 || code == 2) return;
  const std::string session = database_ ? database_->Session().SessionName() : sessionName_;
  // The lock owner is passed as a function, so the driver is asked for it only if the error text
  // needs it.
  CheckPDXResult(tableName_, session, code, [this] { return cursor_ ? Driver().PDXGetLockOwner(cursor_) : std::string(); });
}

// --- database uses

bool TPDXDataSet::SetDatabaseUse(int kind, bool on) {
  // Each use kind is one bit of uses_: kind 0 is bit value 1, kind 3 is 8. The first use opens the
  // database and the last one gives it back. The former state is returned, so a caller can tell
  // whether it has to undo its use.
  const unsigned bit = 1u << kind;
  const bool was = (uses_ & bit) != 0;
  if (on && !was) {
    // If opening throws, the bit is not set yet, so uses_ does not claim a database that is not
    // there.
    if (uses_ == 0) {
      TPDXSession& session = sessions_.GetSession(sessionName_);
      TPDXDatabase& db = session.OpenDatabase(databaseName_);
      db.RegisterClient(this);
      database_ = &db;
    }
    uses_ |= bit;
  } else if (!on && was) {
    uses_ &= ~bit;
    if (uses_ == 0 && database_) {
      // The member is cleared before the client is unregistered, so code run by that call already
      // finds the dataset without a database.
      TPDXDatabase* db = database_;
      database_ = nullptr;
      db->UnRegisterClient(this);
    }
  }
  return was;
}

// --- opening and closing

void TPDXDataSet::OpenCursor(bool infoQuery) {
  // The database use comes first because CreateHandle needs the database handle. A cursor that is
  // already there is kept.
  SetDatabaseUse(0, true);
  if (!cursor_) cursor_ = CreateHandle();
  if (!cursor_) throw PDXError("Error creating cursor handle");
  TDataSet::OpenCursor(infoQuery);
}

void TPDXDataSet::CloseCursor() {
  // Every closing step runs even if an earlier one fails. The first error is kept and raised at
  // the end, when the cursor and the database use are gone.
  std::string error;
  try {
    TDataSet::CloseCursor();
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (cursor_) {
    try {
      DestroyHandle();
    } catch (const std::exception& e) {
      if (error.empty()) error = e.what();
    }
    // DestroyHandle may throw, and the handle must count as closed all the same.
    cursor_ = 0;
  }
  SetDatabaseUse(0, false);
  if (!error.empty()) throw PDXError(error);
}

hPDXCur TPDXDataSet::CreateHandle() {
  if (tableName_.empty()) throw PDXError(PDXFormat("%s: No table name", Name()));
  hPDXCur cursor = 0;
  Check(Driver().PDXOpenTable(DBHandle(), gbk::Encode(tableName_), readOnly_, exclusive_, "", files_, cursor));
  return cursor;
}

void TPDXDataSet::DestroyHandle() {
  // Both calls are made before either result is checked, so a failed lock release does not leave
  // the cursor open. By the time Check runs, cursor_ is 0 and no lock owner is asked of a closed
  // cursor.
  PDXResult a = Driver().PDXReleaseLocks(cursor_, true);
  PDXResult b = Driver().PDXCloseCursor(cursor_);
  cursor_ = 0;
  Check(a);
  Check(b);
}

// A buffer holds the record, calculated fields, a four-byte cache id per blob field, six bytes of
// record info, and the bookmark. With a record of 100, calculated fields of 20, two blobs and a
// bookmark of 12, the cache starts at 120, the info at 128, the bookmark at 134, and the size is
// 146.
void TPDXDataSet::ComputeLayout(const TPDXTableInfo& info) {
  recordSize_ = info.RecordSize;
  bookmarkSize_ = info.BookmarkSize;
  blobCacheOffset_ = recordSize_ + CalcFieldsSize();
  recInfoOffset_ = blobCacheOffset_ + 4 * static_cast<int>(blobFieldNos_.size());
  bookmarkOffset_ = recInfoOffset_ + 6;
  bufferSize_ = recInfoOffset_ + bookmarkSize_ + 6;
  SetBookmarkSize(bookmarkSize_);
}

void TPDXDataSet::InternalOpen() {
  TPDXTableInfo info;
  Check(Driver().PDXGetTableInfo(cursor_, info));
  recordSize_ = info.RecordSize;
  fieldCount_ = info.FieldCount;
  canModify_ = info.ReadOnly == 0;
  kinds_.clear();
  blobFieldNos_.clear();
  // Field numbers start at 1, so the kind of field no is kinds_[no - 1]. The position of a blob
  // field in blobFieldNos_ is its cache slot in the buffers.
  for (int no = 1; no <= fieldCount_; ++no) {
    TPDXFieldDesc d;
    Driver().PDXGetFieldDesc(cursor_, no, d);
    kinds_.push_back(d.Kind);
    if (pk::IsBlobKind(d.Kind)) blobFieldNos_.push_back(no);
  }
  // Marked stale so that the definitions are taken from this cursor and not kept from an earlier
  // open.
  FieldDefs().Updated = false;
  UpdateFieldDefs();
  ReadIndexInfo();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  // Constraints go to the engine, which judges them as validity expressions.
  bool anyField = std::any_of(Fields().begin(), Fields().end(), [](auto& f) { return f->HasConstraints(); });
  // Constraints matter only where records can be written, so a read-only table skips them
  // altogether.
  constraintsActive_ = (!Constraints().empty() || anyField) && canModify_;
  if (constraintsActive_) {
    for (auto& fp : Fields()) {
      TField& f = *fp;
      // Fields without a table field number, such as calculated ones, are unknown to the engine.
      if (f.FieldNo() < 1 || !f.HasConstraints()) continue;
      TPDXFieldConstraint c;
      c.FieldNo = static_cast<std::uint16_t>(f.FieldNo());
      PutText(c.FieldName, f.FieldName());
      PutText(c.DefaultExpression, f.DefaultExpression());
      PutText(c.CustomConstraint, f.CustomConstraint());
      PutText(c.ImportedConstraint, f.ImportedConstraint());
      PutText(c.ErrorMessage, f.ConstraintErrorMessage());
      // A constraint the engine cannot take stops the open: the table would otherwise take
      // values it should refuse.
      Check(Driver().PDXAddFieldConstraint(cursor_, c));
    }
    int number = 0;
    for (const TCheckConstraint& rc : Constraints()) {
      TPDXRecordConstraint c;
      c.ConstraintNo = static_cast<std::uint16_t>(++number);
      PutText(c.CustomConstraint, rc.CustomConstraint);
      PutText(c.ImportedConstraint, rc.ImportedConstraint);
      PutText(c.ErrorMessage, rc.ErrorMessage);
      Check(Driver().PDXAddTableConstraint(cursor_, c));
    }
  }
  // Needs the bound fields for the size of the calculated part and the finished blobFieldNos_ for
  // the cache slots, so it cannot move further up.
  ComputeLayout(info);
  // Key buffers contain a record image and are therefore made after the layout has settled
  // recordSize_.
  for (KeyBuffer& k : keyBuffers_) InitKeyBuffer(k);
  Check(Driver().PDXMoveToFirst(cursor_));
  PrepareCursor();
  // Filters are built on every open for which there is a text or a handler, but they act on the
  // cursor only once activated.
  if (!Filter().empty()) CreateExprFilter();
  if (OnFilterRecord()) CreateFuncFilter();
  if (Filtered()) ActivateFilters();
}

void TPDXDataSet::InternalClose() {
  // The filters belong to the cursor, which is closed next.
  exprFilter_ = funcFilter_ = nullptr;
  // An empty key buffer makes ActiveRecordBuffer return null instead of a record of the closed
  // table.
  for (KeyBuffer& k : keyBuffers_) k.bytes.clear();
  currentKey_ = -1;
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  keyFieldCount_ = keySize_ = 0;
  indexCaseInsensitive_ = false;
  canModify_ = constraintsActive_ = false;
  // nextBlobId_ is not reset along with the cache, so an id left in some old buffer does not match
  // an entry made after the next open.
  blobCache_.clear();
  modifiedBlobs_.clear();
}

void TPDXDataSet::AddFieldDefsOf(hPDXCur cursor) {
  const int count = Driver().PDXGetFieldCount(cursor);
  for (int no = 1; no <= count; ++no) {
    TPDXFieldDesc d;
    Driver().PDXGetFieldDesc(cursor, no, d);
    bool required = false;
    if (d.ValCheck != 0) {
      TPDXValCheckDesc v;
      Check(Driver().PDXGetValCheck(cursor, d.ValCheck, v));
      // A required field with a default is not flagged, because the default can supply the value.
      required = v.Required && !v.HasDefault;
    }
    std::string base = gbk::Decode(d.NameText()), name = base;
    // Field names must be unique among the definitions. The suffixes pile up: a second NAME
    // becomes NAME_1, and a third becomes NAME_1_2.
    for (int n = 1; FieldDefs().IndexOf(name) >= 0; ++n) name = name + "_" + std::to_string(n);
    TFieldDef& def = FieldDefs().AddFieldDef();
    def.Name = name;
    def.FieldNo = no;
    def.DataType = PDXFieldKindToFieldType(d.Kind);
    if (d.Kind == pk::Alpha || d.Kind == pk::Bytes || pk::IsBlobKind(d.Kind)) {
      // For text and bytes the size is the declared length. For a blob it is 10 less, so a length
      // of 240 gives 230.
      def.Size = d.Kind == pk::Alpha || d.Kind == pk::Bytes ? d.Length : d.Length - 10;
    } else if (d.Kind == pk::BCD) {
      def.Size = d.Decimals;
      def.Precision = 32;
    }
    def.Attributes = 0;
    if (required) def.Attributes |= faRequired;
    if (def.DataType == ftAutoInc) def.Attributes |= faReadonly;
  }
}

void TPDXDataSet::InternalInitFieldDefs() {
  // AddFieldDefsOf appends, and names still present from before would push every new one to a
  // suffixed name.
  FieldDefs().Clear();
  AddFieldDefsOf(cursor_);
  FieldDefs().Updated = true;
}

// --- record buffers

TRecordBuffer TPDXDataSet::AllocRecordBuffer() {
  auto* b = new std::uint8_t[static_cast<std::size_t>(bufferSize_)];
  // The blob slots must start as 0, meaning nothing cached. Leftover bytes would be read as ids
  // and could erase the entry of another buffer.
  std::memset(b, 0, static_cast<std::size_t>(bufferSize_));
  return b;
}

void TPDXDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  // Entries in blobCache_ are reached through the ids in the buffer, so they have to go before the
  // buffer does.
  if (buffer) ClearBlobCache(buffer);
  delete[] buffer;
  buffer = nullptr;
}

std::int32_t TPDXDataSet::RecNoOf(TRecordBuffer b) const {
  std::int32_t n;
  std::memcpy(&n, b + recInfoOffset_, 4);
  return n;
}

void TPDXDataSet::SetRecNoOf(TRecordBuffer b, std::int32_t n) const { std::memcpy(b + recInfoOffset_, &n, 4); }

void TPDXDataSet::GetBookmarkData(TRecordBuffer buffer, std::uint8_t* data) const {
  std::memcpy(data, BookmarkOf(buffer), static_cast<std::size_t>(bookmarkSize_));
}

void TPDXDataSet::SetBookmarkData(TRecordBuffer buffer, const std::uint8_t* data) {
  std::memcpy(BookmarkOf(buffer), data, static_cast<std::size_t>(bookmarkSize_));
}

TBookmarkFlag TPDXDataSet::GetBookmarkFlag(TRecordBuffer buffer) const {
  return static_cast<TBookmarkFlag>(buffer[recInfoOffset_ + kBookmarkFlagAt]);
}

void TPDXDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
  buffer[recInfoOffset_ + kBookmarkFlagAt] = static_cast<std::uint8_t>(flag);
}

void TPDXDataSet::ClearCalcFields(TRecordBuffer buffer) {
  // Each calculated value is preceded by a flag byte, so zeros make all of them null.
  std::memset(buffer + recordSize_, 0, static_cast<std::size_t>(CalcFieldsSize()));
}

int TPDXDataSet::BlobIndexOf(int fieldNo) const {
  auto it = std::find(blobFieldNos_.begin(), blobFieldNos_.end(), fieldNo);
  return it == blobFieldNos_.end() ? -1 : static_cast<int>(it - blobFieldNos_.begin());
}

// Tells whether b is a full buffer with blob slots. Filter, block and key records end after the
// record image, so reading or writing a slot there would run past their end.
bool TPDXDataSet::HasBlobSlots(const std::uint8_t* b) const {
  // std::less orders pointers into unrelated arrays, which the built-in comparison does not
  // guarantee.
  const std::less<const std::uint8_t*> before;
  auto inside = [&](const std::vector<std::uint8_t>& v) {
    return !v.empty() && !before(b, v.data()) && before(b, v.data() + v.size());
  };
  if (!b || b == filterRecord_ || inside(blockBuffer_)) return false;
  return std::none_of(keyBuffers_.begin(), keyBuffers_.end(), [&](const KeyBuffer& k) { return inside(k.bytes); });
}

const std::string* TPDXDataSet::CachedBlob(TRecordBuffer b, int fieldNo) const {
  const int i = BlobIndexOf(fieldNo);
  // Null covers a record without slots, a field that is no blob, and a blob not cached. An entry
  // that is found is not empty, because SetCachedBlob does not store empty content.
  if (!HasBlobSlots(b) || i < 0) return nullptr;
  std::uint32_t id;
  std::memcpy(&id, b + blobCacheOffset_ + 4 * i, 4);
  auto it = blobCache_.find(id);
  return it == blobCache_.end() ? nullptr : &it->second;
}

void TPDXDataSet::SetCachedBlob(TRecordBuffer b, int fieldNo, std::string content) {
  const int i = BlobIndexOf(fieldNo);
  if (!HasBlobSlots(b) || i < 0) return;
  std::uint32_t id;
  std::memcpy(&id, b + blobCacheOffset_ + 4 * i, 4);
  // The old entry goes first, whatever follows. Empty content then leaves id 0 in the slot, which
  // is how ClearBlobCache empties it.
  blobCache_.erase(id);
  id = 0;
  if (!content.empty()) {
    // New content gets a new id, so a copy of the buffer with the former id finds nothing rather
    // than the content of a later value.
    id = nextBlobId_++;
    blobCache_.emplace(id, std::move(content));
  }
  std::memcpy(b + blobCacheOffset_ + 4 * i, &id, 4);
}

void TPDXDataSet::ClearBlobCache(TRecordBuffer b) {
  for (int no : blobFieldNos_) SetCachedBlob(b, no, std::string());
}

TRecordBuffer TPDXDataSet::ActiveRecordBuffer() const {
  switch (State()) {
    case dsSetKey:
      // The record image in a key buffer begins after six header bytes. Field code gets that
      // address and can treat it like any other record.
      return currentKey_ >= 0 && !keyBuffers_[static_cast<std::size_t>(currentKey_)].bytes.empty()
                 ? const_cast<std::uint8_t*>(keyBuffers_[static_cast<std::size_t>(currentKey_)].bytes.data()) + 6
                 : nullptr;
    case dsFilter:
      // Writable although it is kept as const: LocateRecord puts its own work buffer here and
      // fills it through the fields.
      return const_cast<std::uint8_t*>(filterRecord_);
    case dsBlockRead:
      if (TRecordBuffer b = BlockRecord()) return b;
      return TDataSet::ActiveRecordBuffer();
    default:
      return TDataSet::ActiveRecordBuffer();
  }
}

TRecordBuffer TPDXDataSet::RecordForState() const { return ActiveRecordBuffer(); }

TRecordBuffer TPDXDataSet::BlockRecord() const {
  if (BlockReadSize() < 1 || blockIndex_ >= blockCount_) return nullptr;
  // Block records lie one after another without calculated fields, slots or bookmarks. With a
  // record of 100 bytes, index 3 starts at byte 300.
  return const_cast<std::uint8_t*>(blockBuffer_.data()) + static_cast<std::size_t>(blockIndex_) * recordSize_;
}

TRecordBuffer TPDXDataSet::DataRecord() const {
  // The block record goes before the state's own buffer, so a calculation made during block
  // reading sees the record being read.
  if (TRecordBuffer b = BlockRecord()) return b;
  return RecordForState();
}

// --- reading

TGetResult TPDXDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) {
  // An empty table is answered before the cursor or the buffer is touched.
  if (Driver().PDXGetRecordCount(cursor_) <= 0) return grEOF;
  TPDXRecProps props;
  PDXResult r;
  switch (mode) {
    case gmCurrent: r = Driver().PDXGetRecord(cursor_, 0, buffer, &props); break;
    case gmNext: r = Driver().PDXGetNextRecord(cursor_, 0, buffer, &props); break;
    default: r = Driver().PDXGetPriorRecord(cursor_, 0, buffer, &props); break;
  }
  if (r != 0) {
    // Check lets 1 and 2 pass, so a table boundary reaches the return below even with doCheck set,
    // and other failures raise.
    if (doCheck) Check(r);
    return r == 1 ? grBOF : r == 2 ? grEOF : grError;
  }
  // The driver has replaced the record, but the slots still name blobs of the previous one. They
  // must be emptied before GetCalcFields, whose handler may read blobs.
  ClearBlobCache(buffer);
  ClearCalcFields(buffer);
  GetCalcFields(buffer);
  buffer[recInfoOffset_ + kUpdateStatusAt] = 0;
  SetBookmarkFlag(buffer, bfCurrent);
  SetRecNoOf(buffer, static_cast<std::int32_t>(Driver().PDXGetRecordNumber(cursor_)));
  Check(Driver().PDXGetBookmark(cursor_, BookmarkOf(buffer)));
  return grOK;
}

bool TPDXDataSet::GetCurrentRecord(TRecordBuffer buffer) {
  // An inserted record not yet posted has no place in the table, so there is nothing to read for
  // it.
  if (IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return false;
  UpdateCursorPos();
  return Driver().PDXGetRecord(cursor_, 0, buffer, nullptr) == 0;
}

int TPDXDataSet::GetRecordCount() const {
  CheckActive();
  return static_cast<int>(Driver().PDXGetRecordCount(cursor_));
}

int TPDXDataSet::GetRecNo() const {
  // While fields are calculated, the number belongs to the record in the calc buffer, which need
  // not be the active one.
  TRecordBuffer b = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
  // -1 stands for no record, the same value InitRecord writes into a new one.
  if (!b || IsEmpty()) return -1;
  return RecNoOf(b);
}

void TPDXDataSet::SetRecNoImpl(int n) {
  CheckBrowseMode();
  if (n == RecNo()) return;
  DoBeforeScroll();
  // If the number cannot be reached, the buffers stay as they are and the after-scroll event is
  // not sent.
  if (Driver().PDXGotoRecordNumber(cursor_, n) == 0) {
    Resync(rmCenter);
    DoAfterScroll();
  }
}

// --- provider hooks

void TPDXDataSet::PSReset() {
  if (cursor_) Check(Driver().PDXRefreshCursor(cursor_));
}

bool TPDXDataSet::PSUpdateRecord(TUpdateKind kind, TDataSet& delta) {
  if (!OnUpdateRecord) return false;
  // Starts as a failure, so a handler must set uaApplied itself for the update to count as done.
  TUpdateAction action = uaFail;
  OnUpdateRecord(delta, kind, action);
  return action == uaApplied;
}

std::string TPDXDataSet::PSGetKeyFields() {
  std::string keys;
  for (const auto& f : Fields()) {
    if (!(f->ProviderFlags() & pfInKey)) continue;
    if (!keys.empty()) keys += ';';
    keys += f->FieldName();
  }
  return keys;
}

void TPDXDataSet::GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) {
  masterFields.clear();
  detailFields.clear();
}

TIndexDefs TPDXDataSet::SelectIndexDefs(const TIndexDefs& defs, TIndexOptions types) {
  // With types 0 all definitions are taken. Otherwise one option in common is enough.
  TIndexDefs out;
  for (const TIndexDef& d : defs)
    if (types == 0 || (d.Options & types) != 0) out.AddIndexDef() = d;
  return out;
}

// --- block reading

void TPDXDataSet::SetBlockReadSize(int n) {
  if (n == BlockReadSize()) return;
  if (n < 1) {
    // The state is noted before the base call ends block reading. The buffer is released last
    // because StandOnBlockRecord still needs its index and count.
    const bool reading = State() == dsBlockRead;
    TDataSet::SetBlockReadSize(0);
    if (reading) StandOnBlockRecord();
    ReleaseBlockBuffer();
    return;
  }
  // A new size goes on from the record last read.
  if (BlockReadSize() > 0) SetBlockReadSize(0);
  // Returns without an error, leaving BlockReadSize at 0, so a caller has to look at the property
  // to know whether block reading is on.
  if (Eof() || BufferCount() > 1) return;
  for (const auto& f : Fields())
    if (f->DataType() == ftReference || f->DataType() == ftDataSet) return;
  // Marking the position as changed first makes UpdateCursorPos really move the cursor to the
  // active record.
  CursorPosChanged();
  UpdateCursorPos();
  // The largest int asks for a block of 65536 bytes: 655 records of 100 bytes. Any other n
  // reserves exactly n records.
  const std::size_t bytes = n == std::numeric_limits<int>::max() ? 65536 : static_cast<std::size_t>(n) * recordSize_;
  blockBuffer_.assign(bytes, 0);
  blockCapacity_ = static_cast<int>(bytes / static_cast<std::size_t>(recordSize_));
  // Index and count both at capacity look like a full block read to its end, so the call to
  // BlockReadNext below fetches the first one.
  blockIndex_ = blockCount_ = blockCapacity_;
  blockTotal_ = 0;
  TDataSet::SetBlockReadSize(n);
  BlockReadNext();
}

void TPDXDataSet::BlockReadNext() {
  auto toEnd = [this] {
    // Last reaches InternalLast, which would end block reading. The flag tells it that the move
    // comes from here.
    const ScopedFlag atEnd(blockReachedEnd_);
    Last();
  };
  // Steps inside the block while it has records. A block that came back short was the last one, so
  // it leads to the end without another read: with a capacity of 50 and 20 records, index 19 is
  // followed by toEnd.
  if (blockIndex_ < blockCount_ - 1) {
    ++blockIndex_;
  } else if (blockCount_ < blockCapacity_) {
    toEnd();
  } else {
    std::uint32_t count = static_cast<std::uint32_t>(blockCapacity_);
    // count goes in as the room in the block and comes back as the number of records read. Result
    // 2 may come with a last, partly filled block, so count decides.
    const PDXResult r = Driver().PDXReadBlock(cursor_, count, blockBuffer_.data());
    if (r != 0 && r != 2) Check(r);
    if (count == 0) {
      toEnd();
    } else {
      blockTotal_ += count;
      blockCount_ = static_cast<int>(count);
      blockIndex_ = 0;
    }
  }
  // Block records have no room for calculated fields. They go to the temp buffer, where
  // GetFieldData looks for them in this state.
  if (CalcFieldsSize() > 0) GetCalcFields(TempBuffer());
  DataEvent(deDataSetScroll, -1);
}

void TPDXDataSet::EndBlockReadForMove() {
  // First or Last of the caller's own while block reading: the block no longer follows the
  // cursor, so block reading ends and the move goes on as an ordinary one.
  if (State() != dsBlockRead || blockReachedEnd_) return;
  // There is no need to step back to the record last read, as the move that follows sets its own
  // position.
  TDataSet::SetBlockReadSize(0);
  ReleaseBlockBuffer();
}

void TPDXDataSet::ReleaseBlockBuffer() {
  blockBuffer_.clear();
  // clear alone would keep the memory. With index and count both 0, BlockRecord returns null from
  // here on.
  blockBuffer_.shrink_to_fit();
  blockCapacity_ = blockIndex_ = blockCount_ = 0;
}

void TPDXDataSet::StandOnBlockRecord() {
  // The cursor stands after the block (or at the end): it steps back onto the record last
  // read and the buffers follow, so that ordinary moves go on from there.
  if (Eof() || blockIndex_ >= blockCount_) return;
  // With 50 records read and index 47, three steps lead over 49 and 48 to 47. Even the last record
  // of the block takes one step.
  for (int i = blockCount_ - blockIndex_; i > 0; --i) Driver().PDXGetPriorRecord(cursor_, 0, nullptr, nullptr);
  Resync(rmExact);
}

void TPDXDataSet::InternalFirst() {
  EndBlockReadForMove();
  Check(Driver().PDXMoveToFirst(cursor_));
}

void TPDXDataSet::InternalLast() {
  EndBlockReadForMove();
  Check(Driver().PDXMoveToLast(cursor_));
}

// The position comes from the bookmark at the end of the buffer, so the buffer must have been
// filled by GetRecord or given a bookmark.
void TPDXDataSet::InternalSetToRecord(TRecordBuffer buffer) { InternalGotoBookmark(BookmarkOf(buffer)); }

void TPDXDataSet::InternalGotoBookmark(const std::uint8_t* bookmark) {
  Check(Driver().PDXSetToBookmark(cursor_, bookmark));
}

int TPDXDataSet::CompareBookmarks(const TBookmark& b1, const TBookmark& b2) const {
  // An empty bookmark sorts after any other, and two empty ones are equal.
  if (b1.empty() && b2.empty()) return 0;
  if (b1.empty()) return 1;
  if (b2.empty()) return -1;
  if (!cursor_) return 0;
  int order = 0;
  Check(Driver().PDXCompareBookmarks(cursor_, b1.data(), b2.data(), order));
  // The engine's answer 2 counts as equal as well, so callers see only the order or 0.
  return order == 2 ? 0 : order;
}

bool TPDXDataSet::BookmarkValid(const TBookmark& bm) const {
  if (!cursor_ || bm.empty()) return false;
  // The test below moves the cursor, so the dataset is told that the cursor no longer stands on
  // the active record. A bookmark is valid if it can be reached and its record can be read.
  const_cast<TPDXDataSet*>(this)->CursorPosChanged();
  return Driver().PDXSetToBookmark(cursor_, bm.data()) == 0 && Driver().PDXGetRecord(cursor_, 0, nullptr, nullptr) == 0;
}

// --- field values

bool TPDXDataSet::GetFieldData(const TField& field, void* buffer) const {
  if (field.FieldNo() < 1) {
    TRecordBuffer rec = State() == dsBlockRead ? TempBuffer() : RecordForState();
    if (!rec) return false;
    const TDataSetState s = State();
    // In other states the answer is true and buffer is left untouched.
    if (s != dsBrowse && s != dsEdit && s != dsInsert && s != dsCalcFields && s != dsBlockRead) return true;
    // The calculated value lies behind the record: a flag byte at the field's offset, then
    // DataSize bytes. A flag of 0 is null.
    const std::uint8_t* calc = rec + recordSize_ + field.Offset();
    if (calc[0] && buffer) std::memcpy(buffer, calc + 1, static_cast<std::size_t>(field.DataSize()));
    return calc[0] != 0;
  }
  TRecordBuffer rec = DataRecord();
  if (!rec) return false;
  const std::uint8_t kind = kinds_[static_cast<std::size_t>(field.FieldNo() - 1)];
  if (pk::IsBlobKind(kind)) {
    // A cached blob settles the question without the engine.
    if (const std::string* c = CachedBlob(rec, field.FieldNo())) return !c->empty();
  }
  // At least 41 zeroed bytes: room for any fixed-size value, and a zero behind the longest text,
  // which EngineToBuffer needs for strlen.
  std::vector<std::uint8_t> value(static_cast<std::size_t>(std::max(recordSize_, 40)) + 1, 0);
  bool blank = true;
  const PDXResult r = Driver().PDXGetField(cursor_, field.FieldNo(), rec, value.data(), blank);
  // A block record answers without raising: a value it cannot give is no value.
  if (rec == BlockRecord()) {
    if (r != 0) return false;
  } else {
    Check(r);
  }
  // A null buffer only asks whether there is a value. For blobs that is all this method tells, as
  // their content goes through GetBlobFieldData or a stream.
  if (blank || !buffer || pk::IsBlobKind(kind)) return !blank;
  EngineToBuffer(kind, value.data(), field, static_cast<std::uint8_t*>(buffer));
  return true;
}

void TPDXDataSet::SetFieldData(TField& field, const void* buffer) {
  const TDataSetState s = State();
  if (s != dsEdit && s != dsInsert && s != dsSetKey && s != dsCalcFields && s != dsFilter && s != dsNewValue &&
      s != dsInternalCalc)
    DatabaseError(kNotEditing);
  // A search key can take table fields only, and with an index in use only the fields of that
  // index.
  if (s == dsSetKey && (field.FieldNo() < 1 || (keyFieldCount_ > 0 && !GetIsIndexField(field))))
    DatabaseErrorFmt("Field '%s' is not indexed and cannot be modified", {field.DisplayName()});
  TRecordBuffer rec = RecordForState();
  if (!rec) DatabaseError(kNotEditing);
  if (field.FieldNo() < 1) {
    std::uint8_t* calc = rec + recordSize_ + field.Offset();
    // A null buffer clears just the flag. The old bytes stay behind it and are no longer read.
    calc[0] = buffer ? 1 : 0;
    if (buffer) std::memcpy(calc + 1, buffer, static_cast<std::size_t>(field.DataSize()));
  } else {
    // A calculation may set calculated fields but not the record it is working from.
    if (s == dsCalcFields) DatabaseError(kNotEditing);
    // Key and filter values are search values that do not reach the table, so a read-only field
    // accepts them.
    if (field.ReadOnly() && s != dsSetKey && s != dsFilter)
      DatabaseErrorFmt("字段 '%s' 只读", {field.DisplayName()});
    // Runs before anything is stored, so a refused value leaves the record as it was.
    field.Validate(buffer);
    const std::uint8_t kind = kinds_[static_cast<std::size_t>(field.FieldNo() - 1)];
    if (pk::IsBlobKind(kind)) return;
    std::vector<std::uint8_t> value;
    if (buffer) value = BufferToEngine(kind, static_cast<const std::uint8_t*>(buffer), field);
    // A null source stores a blank. It stands both for a null buffer and for an empty text.
    const void* source = value.empty() ? nullptr : value.data();
    // The engine judges the value now rather than at the post. Key and filter values are exempt,
    // since they need not be valid as data.
    if (field.FieldKind() != fk::fkInternalCalc && constraintsActive_ && field.HasConstraints() &&
        (s == dsEdit || s == dsInsert))
      Check(Driver().PDXCheckFieldValue(cursor_, field.FieldNo(), source));
    Check(Driver().PDXPutField(cursor_, field.FieldNo(), rec, source));
  }
  // Silent in calc, filter and new-value states, so the search values LocateRecord assigns do not
  // show up as edits.
  if (s != dsCalcFields && s != dsFilter && s != dsNewValue) DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(&field));
}

// --- editing

void TPDXDataSet::InternalInitRecord(TRecordBuffer buffer) { Check(Driver().PDXInitRecord(cursor_, buffer)); }

void TPDXDataSet::InitRecord(TRecordBuffer buffer) {
  TDataSet::InitRecord(buffer);
  ClearBlobCache(buffer);
  modifiedBlobs_.clear();
  // A new record has no number yet, and bfInserted keeps GetCurrentRecord from looking for it in
  // the table.
  SetRecNoOf(buffer, -1);
  buffer[recInfoOffset_ + kUpdateStatusAt] = 2;
  SetBookmarkFlag(buffer, bfInserted);
}

void TPDXDataSet::InternalEdit() {
  // The record is read again so that editing starts from the stored values and not from a buffer
  // that may be stale. Cached blobs are dropped for the same reason.
  Check(Driver().PDXGetRecord(cursor_, 2, ActiveBuffer(), nullptr));
  ClearBlobCache(ActiveBuffer());
  modifiedBlobs_.clear();
}

void TPDXDataSet::InternalPost() {
  TDataSet::InternalPost();
  if (State() == dsEdit) Check(Driver().PDXModifyRecord(cursor_, ActiveBuffer(), true));
  else Check(Driver().PDXInsertRecord(cursor_, 0, ActiveBuffer()));
  // Reached only when the engine took the record. After a failed post the set stays, so a later
  // cancel can still free those blobs.
  modifiedBlobs_.clear();
}

void TPDXDataSet::InternalAddRecord(TRecordBuffer buffer, bool append) {
  Check(append ? Driver().PDXAppendRecord(cursor_, buffer) : Driver().PDXInsertRecord(cursor_, 0, buffer));
}

void TPDXDataSet::InternalDelete() {
  PDXResult r = Driver().PDXDeleteRecord(cursor_, nullptr);
  // For a delete, result 13 is accepted besides the ones Check lets pass.
  if (r != 13) Check(r);
}

void TPDXDataSet::InternalCancel() {
  // Blobs written in the record are dropped with it.
  for (int no : modifiedBlobs_) Driver().PDXFreeBlob(cursor_, ActiveBuffer(), no);
  modifiedBlobs_.clear();
  if (State() == dsEdit) Driver().PDXReleaseLocks(cursor_, false);
}

void TPDXDataSet::InternalRefresh() { Check(Driver().PDXRereadRecord(cursor_, ActiveBuffer())); }

void TPDXDataSet::Post() {
  TDataSet::Post();
  // A key edit ends through the same Post and Cancel as a record edit, but it only keeps or undoes
  // the key buffer.
  if (State() == dsSetKey) EndKeyEdit(true);
}

void TPDXDataSet::Cancel() {
  TDataSet::Cancel();
  if (State() == dsSetKey) EndKeyEdit(false);
}

// --- blobs

std::string TPDXDataSet::GetBlobFieldData(int fieldNo) const {
  TRecordBuffer rec = DataRecord();
  if (!rec) return std::string();
  // A blob that cannot be opened reads as empty, without an error.
  if (Driver().PDXOpenBlob(cursor_, rec, fieldNo, true) != 0) return std::string();
  std::uint32_t size = 0, read = 0;
  std::string data;
  PDXResult r = Driver().PDXGetBlobSize(cursor_, rec, fieldNo, size);
  if (r == 0 && size > 0) {
    data.resize(size);
    r = Driver().PDXGetBlob(cursor_, rec, fieldNo, 0, size, data.data(), read);
    // Trimmed to what arrived, which may be less than the announced size.
    data.resize(read);
  }
  // Freed before the result is checked, so an error does not leave the blob open. Result 30 counts
  // as success, and for a block record a failure gives an empty value.
  Driver().PDXFreeBlob(cursor_, rec, fieldNo);
  if (r != 0 && r != 30) {
    if (rec != BlockRecord()) Check(r);
    data.clear();
  }
  return data;
}

std::unique_ptr<TStream> TPDXDataSet::CreateBlobStream(TField& field, TBlobStreamMode mode) {
  return std::make_unique<TBlobStream>(field, mode);
}

void TPDXDataSet::CloseBlob(TField& field) {
  if (cursor_ && ActiveBuffer()) Driver().PDXFreeBlob(cursor_, ActiveBuffer(), field.FieldNo());
}

TPDXDataSet::TBlobStream::TBlobStream(TField& field, TBlobStreamMode mode)
    : field_(field), dataSet_(static_cast<TPDXDataSet*>(field.DataSet())), mode_(mode), fieldNo_(field.FieldNo()) {
  TPDXDataSet& ds = *dataSet_;
  buffer_ = ds.DataRecord();
  // Without a record the stream stays unopened, and Read, Write and Size answer 0.
  if (!buffer_) return;
  if (ds.State() == dsFilter) throw PDXError(PDXFormat("Cannot access field %s in a filter", field.DisplayName()));
  // A blob already changed in this edit is still open in the engine, because the destructor leaves
  // it so. Opening it again is skipped.
  if (!ds.modifiedBlobs_.count(fieldNo_)) {
    if (mode_ != TBlobStreamMode::bmRead) {
      // A stream that may write makes the cached copy worthless, so it is dropped at once.
      ds.SetCachedBlob(ds.ActiveBuffer(), fieldNo_, std::string());
      if (field.ReadOnly()) DatabaseErrorFmt("字段 '%s' 只读", {field.DisplayName()});
      if (ds.State() != dsEdit && ds.State() != dsInsert) DatabaseError(kNotEditing);
    } else {
      bool isNull = false;
      {
        bool blank = true;
        ds.Driver().PDXGetField(ds.cursor_, fieldNo_, buffer_, nullptr, blank);
        isNull = blank;
      }
      const std::string* c = ds.CachedBlob(buffer_, fieldNo_);
      // A null blob counts as cached with empty content, so reading it needs no open. Only the
      // active buffer qualifies.
      cached_ = buffer_ == ds.ActiveBuffer() && (isNull || (c && !c->empty()));
      if (cached_ && c) blobData_ = *c;
    }
    if (!cached_) {
      // The record is read again, so that its blob leader is the stored one.
      if (ds.State() == dsBrowse) ds.Driver().PDXGetRecord(ds.cursor_, 0, ds.ActiveBuffer(), nullptr);
      ds.Check(ds.Driver().PDXOpenBlob(ds.cursor_, buffer_, fieldNo_, mode_ == TBlobStreamMode::bmRead));
    }
  }
  opened_ = true;
  // Write mode replaces the content, so a stream opened for it empties the blob even if nothing is
  // written afterwards.
  if (mode_ == TBlobStreamMode::bmWrite) Truncate();
}

TPDXDataSet::TBlobStream::~TBlobStream() {
  if (!opened_) return;
  TPDXDataSet& ds = *dataSet_;
  try {
    // A changed blob is remembered and kept open until the post or cancel. Unchanged ones are
    // freed here, unless they were served from memory.
    if (modified_) ds.modifiedBlobs_.insert(fieldNo_);
    if (!ds.modifiedBlobs_.count(fieldNo_) && !cached_ && ds.cursor_)
      ds.Driver().PDXFreeBlob(ds.cursor_, buffer_, fieldNo_);
    // Sent after the set is updated, so a listener that opens the field again finds the blob
    // marked as changed.
    if (modified_) ds.DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(&field_));
  } catch (...) {
    HandleCurrentDataException(ds.Dialogs());
  }
}

std::int64_t TPDXDataSet::TBlobStream::Read(void* buffer, std::int64_t count) {
  if (!opened_ || count <= 0) return 0;
  TPDXDataSet& ds = *dataSet_;
  if (cached_) {
    // With 10 bytes cached, position 8 and count 5, two bytes are returned. A position past the
    // end makes n negative and reads nothing.
    const std::int64_t n = std::min<std::int64_t>(count, static_cast<std::int64_t>(blobData_.size()) - position_);
    if (n <= 0) return 0;
    std::memcpy(buffer, blobData_.data() + position_, static_cast<std::size_t>(n));
    position_ += n;
    return n;
  }
  std::uint32_t read = 0;
  ++ds.blobReadCalls_;
  PDXResult r = ds.Driver().PDXGetBlob(ds.cursor_, buffer_, fieldNo_, static_cast<std::uint32_t>(position_),
                                       static_cast<std::uint32_t>(count), buffer, read);
  if (r == 31) return 0;
  if (r != 0 && r != 30) ds.Check(r);
  // Content is collected only while reading runs in order from the start, that is, while the
  // position equals the bytes gathered. Two reads of 4096 from 0 both count; after a jump
  // elsewhere nothing is added.
  if (buffer_ == ds.ActiveBuffer() && mode_ == TBlobStreamMode::bmRead && !ds.modifiedBlobs_.count(fieldNo_) &&
      position_ == static_cast<std::int64_t>(blobData_.size())) {
    blobData_.append(static_cast<const char*>(buffer), read);
    std::uint32_t size = 0;
    if (ds.Driver().PDXGetBlobSize(ds.cursor_, buffer_, fieldNo_, size) == 0 && blobData_.size() >= size) {
      // Read whole: later streams on the record read from memory.
      ds.SetCachedBlob(buffer_, fieldNo_, blobData_);
      cached_ = true;
      // The engine's copy is no longer needed. cached_ is set, so the destructor does not free it
      // a second time.
      ds.Driver().PDXFreeBlob(ds.cursor_, buffer_, fieldNo_);
    }
  }
  position_ += read;
  return read;
}

std::int64_t TPDXDataSet::TBlobStream::Write(const void* buffer, std::int64_t count) {
  if (!opened_ || count <= 0) return 0;
  TPDXDataSet& ds = *dataSet_;
  ds.Check(ds.Driver().PDXPutBlob(ds.cursor_, buffer_, fieldNo_, static_cast<std::uint32_t>(position_),
                                  static_cast<std::uint32_t>(count), buffer));
  position_ += count;
  modified_ = true;
  // The cached copy no longer matches the blob and must not serve later readers.
  ds.SetCachedBlob(buffer_, fieldNo_, std::string());
  return count;
}

std::int64_t TPDXDataSet::TBlobStream::Seek(std::int64_t offset, SeekOrigin origin) {
  switch (origin) {
    case SeekOrigin::Beginning: position_ = offset; break;
    case SeekOrigin::Current: position_ += offset; break;
    // The offset is added to the size: -3 on a blob of 10 bytes gives 7. Positions are not limited
    // to the value in any of the three cases.
    case SeekOrigin::End: position_ = Size() + offset; break;
  }
  return position_;
}

std::int64_t TPDXDataSet::TBlobStream::Size() {
  if (!opened_) return 0;
  if (cached_) return static_cast<std::int64_t>(blobData_.size());
  std::uint32_t size = 0;
  // A length the value cannot have is "Blob corrupt", not an empty value.
  PDXResult r = dataSet_->Driver().PDXGetBlobSize(dataSet_->cursor_, buffer_, fieldNo_, size);
  if (r != 0) dataSet_->Check(r);
  return size;
}

void TPDXDataSet::TBlobStream::SetSize(std::int64_t size) {
  // The cut is made at the position, so after a resize the stream stands at the new end.
  position_ = size;
  Truncate();
}

void TPDXDataSet::TBlobStream::Truncate() {
  if (!opened_) return;
  TPDXDataSet& ds = *dataSet_;
  ds.Check(ds.Driver().PDXTruncateBlob(ds.cursor_, buffer_, fieldNo_, static_cast<std::uint32_t>(position_)));
  modified_ = true;
  ds.SetCachedBlob(buffer_, fieldNo_, std::string());
}

// --- filters

hPDXFilter TPDXDataSet::NewExprFilter(const std::string& text, TFilterOptionSet options) {
  TPDXExprRec rec;
  rec.Text = text;
  // Only these two options are handed on. The new filter has no effect until it is activated.
  rec.Options = static_cast<std::uint8_t>(options & (kFoCaseInsensitive | kFoNoPartialCompare));
  hPDXFilter f = nullptr;
  Check(Driver().PDXAddFilter(cursor_, nullptr, &rec, {}, f));
  return f;
}

hPDXFilter TPDXDataSet::NewFuncFilter() {
  hPDXFilter f = nullptr;
  // The callback holds this, so the filter must be gone before the dataset is. It ends with the
  // cursor at closing.
  Check(Driver().PDXAddFilter(cursor_, this, nullptr,
                              [this](void*, const std::uint8_t* record, std::int32_t) { return FilterCallback(record); }, f));
  return f;
}

void TPDXDataSet::CreateExprFilter() { exprFilter_ = NewExprFilter(Filter(), FilterOptions()); }

void TPDXDataSet::CreateFuncFilter() { funcFilter_ = NewFuncFilter(); }

bool TPDXDataSet::FilterCallback(const std::uint8_t* record) {
  bool accept = true;
  // The former record is restored at the end because the callback can run during another use of
  // filterRecord_, such as a search.
  const std::uint8_t* saved = filterRecord_;
  filterRecord_ = record;
  TDataSetState old = SetTempState(dsFilter);
  try {
    if (OnFilterRecord()) OnFilterRecord()(*this, accept);
  } catch (...) {
    // The engine is the caller, so an exception is reported here and does not pass through it. The
    // record is then judged by what accept held at that moment.
    HandleCurrentDataException(Dialogs());
  }
  RestoreState(old);
  filterRecord_ = saved;
  return accept;
}

void TPDXDataSet::ActivateFilters() {
  for (hPDXFilter* slot : {&exprFilter_, &funcFilter_}) {
    if (!*slot) continue;
    if (Driver().PDXActivateFilter(cursor_, *slot) != 0) {
      // A filter that cannot be activated is dropped and built once more from the current text or
      // handler. A second failure raises.
      Driver().PDXDropFilter(cursor_, *slot);
      *slot = nullptr;
      if (slot == &exprFilter_) CreateExprFilter();
      else CreateFuncFilter();
      Check(Driver().PDXActivateFilter(cursor_, *slot));
    }
  }
}

void TPDXDataSet::DeactivateFilters() {
  if (funcFilter_) Check(Driver().PDXDeactivateFilter(cursor_, funcFilter_));
  if (exprFilter_) Check(Driver().PDXDeactivateFilter(cursor_, exprFilter_));
}

// The replacement is built by the caller beforehand, so an expression the engine refuses throws
// while the old filter is still in place.
void TPDXDataSet::ReplaceFilter(hPDXFilter& slot, hPDXFilter replacement) {
  if (Filtered()) {
    // With filtering on, the set of visible records changes, so the cursor restarts at the first
    // record and the lookup cursor is dropped.
    CursorPosChanged();
    DestroyLookupCursor();
    Check(Driver().PDXMoveToFirst(cursor_));
    if (slot) Driver().PDXDropFilter(cursor_, slot);
    slot = replacement;
    if (slot) Check(Driver().PDXActivateFilter(cursor_, slot));
  } else {
    if (slot) Driver().PDXDropFilter(cursor_, slot);
    slot = replacement;
  }
}

void TPDXDataSet::SetFilterText(const std::string& value) {
  if (Active()) {
    CheckBrowseMode();
    if (value != Filter()) ReplaceFilter(exprFilter_, value.empty() ? nullptr : NewExprFilter(value, FilterOptions()));
  }
  // Stored only after the new filter was accepted, so a bad expression leaves the property at its
  // old text.
  StoreFilterText(value);
  if (Active() && Filtered()) First();
}

void TPDXDataSet::SetFilterOptions(TFilterOptionSet value) {
  if (Active()) {
    CheckBrowseMode();
    // The new options are passed along explicitly, because FilterOptions() still gives the old
    // ones at this point.
    if (value != FilterOptions() && !Filter().empty()) ReplaceFilter(exprFilter_, NewExprFilter(Filter(), value));
  }
  StoreFilterOptions(value);
  if (Active() && Filtered()) First();
}

void TPDXDataSet::SetFiltered(bool value) {
  if (!Active()) {
    StoreFiltered(value);
    return;
  }
  CheckBrowseMode();
  if (value != Filtered()) {
    DestroyLookupCursor();
    Check(Driver().PDXMoveToFirst(cursor_));
    if (value) ActivateFilters();
    else DeactivateFilters();
    StoreFiltered(value);
  }
  // The dataset goes to the first record even if the value did not change.
  First();
}

void TPDXDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
  if (!Active()) {
    StoreOnFilterRecord(std::move(handler));
    return;
  }
  CheckBrowseMode();
  const bool had = static_cast<bool>(OnFilterRecord()), has = static_cast<bool>(handler);
  // The callback looks up the handler on each call, so swapping one handler for another needs no
  // new filter. Only a change between none and some does.
  StoreOnFilterRecord(std::move(handler));
  if (had != has) ReplaceFilter(funcFilter_, has ? NewFuncFilter() : nullptr);
  if (Filtered()) First();
}

bool TPDXDataSet::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  SetFound(false);
  UpdateCursorPos();
  CursorPosChanged();
  // Finding works by filter even when Filtered is off. The filters are then switched on for this
  // one move and off again on each way out, errors included.
  if (!Filtered()) ActivateFilters();
  PDXResult r;
  try {
    if (goForward) {
      if (restart) Check(Driver().PDXMoveToFirst(cursor_));
      r = Driver().PDXGetNextRecord(cursor_, 0, nullptr, nullptr);
    } else {
      if (restart) Check(Driver().PDXMoveToLast(cursor_));
      r = Driver().PDXGetPriorRecord(cursor_, 0, nullptr, nullptr);
    }
  } catch (...) {
    if (!Filtered()) DeactivateFilters();
    throw;
  }
  if (!Filtered()) DeactivateFilters();
  if (r == 0) {
    // The buffers follow the cursor only on success. A failed search leaves the shown record
    // alone.
    Resync(rmExact | rmCenter);
    SetFound(true);
  }
  if (Found()) DoAfterScroll();
  return Found();
}

// --- index information and key buffers

void TPDXDataSet::ReadIndexInfo() {
  TIndexDesc d;
  // Without an index description the key members keep what they held, which is why InternalClose
  // and SwitchIndex reset them.
  if (Driver().PDXGetIndexDesc(cursor_, 0, d) != 0) return;
  indexCaseInsensitive_ = d.CaseInsensitive != 0;
  keyFieldCount_ = std::min<int>(d.KeyFieldCount, 16);
  for (int i = 0; i < 16; ++i) keyFieldNos_[static_cast<std::size_t>(i)] = d.KeyFields[i];
  keySize_ = d.KeyLength;
}

bool TPDXDataSet::GetIsIndexField(const TField& field) const {
  if (field.FieldNo() < 1) return false;
  for (int i = 0; i < keyFieldCount_; ++i)
    if (keyFieldNos_[static_cast<std::size_t>(i)] == field.FieldNo()) return true;
  return false;
}

TField* TPDXDataSet::KeyFieldAt(int index) const {
  if (index < 0 || index >= keyFieldCount_) DatabaseError("Field index out of range");
  const int no = keyFieldNos_[static_cast<std::size_t>(index)];
  // The table may have the key field while the dataset's field list lacks it. The name from the
  // definitions then serves the error message.
  if (TField* f = Fields().FieldByNumber(no)) return f;
  std::string name;
  for (const TFieldDef& d : FieldDefs())
    if (d.FieldNo == no) name = d.Name;
  DatabaseErrorFmt("Cannot access index field '%s'", {name});
}

void TPDXDataSet::SwitchIndex(const std::string& indexName) {
  // A range is expressed in the keys of the old index and must be lifted before the switch.
  DropCursorRange();
  UpdateCursorPos();
  PDXResult r = Driver().PDXSwitchToIndex(cursor_, indexName, 0, true);
  // Result 9 leads to a second try with the last argument false. Other failures go straight to
  // Check.
  if (r == 9) r = Driver().PDXSwitchToIndex(cursor_, indexName, 0, false);
  Check(r);
  keySize_ = 0;
  indexCaseInsensitive_ = false;
  keyFieldCount_ = 0;
  TPDXTableInfo info;
  Check(Driver().PDXGetTableInfo(cursor_, info));
  // The bookmark size is taken afresh for the new index, and with it the offsets that depend on
  // it.
  ComputeLayout(info);
  ReadIndexInfo();
}

void TPDXDataSet::InitKeyBuffer(KeyBuffer& k) {
  // Header of a key buffer: byte 0 is the modified flag, byte 1 the exclusive flag, bytes 2 and 3
  // the field count. The record image starts at byte 6.
  k.bytes.assign(static_cast<std::size_t>(6 + recordSize_), 0);
  if (cursor_) Driver().PDXInitRecord(cursor_, k.Record());
}

void TPDXDataSet::EditKeyBuffer(int which, bool clear) {
  CheckBrowseMode();
  currentKey_ = which;
  KeyBuffer& k = keyBuffers_[static_cast<std::size_t>(which)];
  // Slot 5 is the undo copy, taken before any clearing, so that a cancel brings the old key back.
  keyBuffers_[5].bytes = k.bytes;
  if (clear) InitKeyBuffer(k);
  SetState(dsSetKey);
  SetModified(k.bytes[0] != 0);
  DataEvent(deDataSetChange, 0);
}

void TPDXDataSet::EndKeyEdit(bool commit) {
  // Sent while the state is still dsSetKey, so that pending input can still reach the key buffer.
  DataEvent(deCheckBrowseMode, 0);
  KeyBuffer& k = keyBuffers_[static_cast<std::size_t>(currentKey_)];
  if (commit) k.bytes[0] = Modified() ? 1 : 0;
  else k.bytes = keyBuffers_[5].bytes;
  SetState(dsBrowse);
  DataEvent(deDataSetChange, 0);
}

void TPDXDataSet::SetKeyExclusive(int which, bool exclusive) { keyBuffers_[static_cast<std::size_t>(which)].bytes[1] = exclusive ? 1 : 0; }

void TPDXDataSet::SetKeyFieldCount(int which, int count) {
  auto& b = keyBuffers_[static_cast<std::size_t>(which)].bytes;
  const auto n = static_cast<std::uint16_t>(count);
  std::memcpy(b.data() + 2, &n, 2);
}

// Slots 1 and 2 hold the start and end being asked for, slots 3 and 4 those applied to the cursor.
bool TPDXDataSet::RangeInForce() const { return keyBuffers_[3].Modified() || keyBuffers_[4].Modified(); }

bool TPDXDataSet::ApplyCursorRange() {
  KeyBuffer &start = keyBuffers_[1], &end = keyBuffers_[2];
  // The comparison covers header and record, so changing just an exclusive flag or the field count
  // applies the range anew.
  if (start.bytes == keyBuffers_[3].bytes && end.bytes == keyBuffers_[4].bytes) return false;
  auto fieldCount = [](const KeyBuffer& k) {
    std::uint16_t n;
    std::memcpy(&n, k.bytes.data() + 2, 2);
    return static_cast<int>(n);
  };
  // An end that was not modified is passed as null and sets no limit on its side. An exclusive
  // byte of 0 is passed as true, meaning the limit itself belongs to the range.
  Check(Driver().PDXSetRange(cursor_, false, fieldCount(start), 0, start.Modified() ? start.Record() : nullptr,
                             start.bytes[1] == 0, fieldCount(end), 0, end.Modified() ? end.Record() : nullptr,
                             end.bytes[1] == 0));
  // Copied only after the engine accepted the range, so a failure leaves the record of the applied
  // one unchanged.
  keyBuffers_[3].bytes = start.bytes;
  keyBuffers_[4].bytes = end.bytes;
  DestroyLookupCursor();
  return true;
}

bool TPDXDataSet::DropCursorRange() {
  if (!RangeInForce()) return false;
  Check(Driver().PDXResetRange(cursor_));
  // Both buffers return to unmodified, which is what RangeInForce tests.
  InitKeyBuffer(keyBuffers_[3]);
  InitKeyBuffer(keyBuffers_[4]);
  DestroyLookupCursor();
  return true;
}

void TPDXDataSet::SetLinkRanges(const std::vector<TField*>& masterFields) {
  TDataSetState old = SetTempState(dsSetKey);
  const int savedKey = currentKey_;
  {
    TScopeExit restore([&] {
      currentKey_ = savedKey;
      RestoreState(old);
    });
    // In dsSetKey the fields write to the buffer currentKey_ names, so the assignments below fill
    // the range start.
    currentKey_ = 1;
    InitKeyBuffer(keyBuffers_[1]);
    // Set by hand because no EndKeyEdit follows to do it. Without it ApplyCursorRange would pass
    // the start as null.
    keyBuffers_[1].bytes[0] = 1;
    for (std::size_t i = 0; i < masterFields.size(); ++i) KeyFieldAt(static_cast<int>(i))->Assign(*masterFields[i]);
    SetKeyFieldCount(1, static_cast<int>(masterFields.size()));
  }
  // Start and end are the same key, which selects the records whose leading key fields equal the
  // master values. ApplyCursorRange still has to put it into force.
  keyBuffers_[2].bytes = keyBuffers_[1].bytes;
}

bool TPDXDataSet::MapsToIndex(const std::vector<TField*>& fields, bool caseInsensitive) const {
  bool anyString = std::any_of(fields.begin(), fields.end(), [](TField* f) { return IsStringType(f->DataType()); });
  // Case matters only if a text field takes part. A search by numbers can use the index either
  // way.
  if (anyString && caseInsensitive != indexCaseInsensitive_) return false;
  if (static_cast<int>(fields.size()) > keyFieldCount_) return false;
  // The fields must be the leading ones of the index in the same order: an index on A;B serves A
  // and A;B, but not B.
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i]->FieldNo() != keyFieldNos_[i]) return false;
  return true;
}

// Returns no cursor, so a search that does not fit the index in use goes through the filter branch
// of LocateRecord.
hPDXCur TPDXDataSet::GetLookupCursor(const std::string&, bool, bool) { return 0; }

// --- locate and lookup

void TPDXDataSet::AssignKeyValues(const std::vector<TField*>& fields, const Variant& values) {
  if (fields.size() == 1) {
    // A single field takes a plain value or an array with one element. For several fields the
    // array may be longer than the list, and the surplus is ignored.
    fields[0]->SetAsVariant(values.IsArray() && values.Elements().size() == 1 ? values.Elements()[0] : values);
    return;
  }
  if (!values.IsArray() || values.Elements().size() < fields.size()) DatabaseError("Invalid variant array of key values");
  for (std::size_t i = 0; i < fields.size(); ++i) fields[i]->SetAsVariant(values.Elements()[i]);
}

bool TPDXDataSet::LocateRecord(std::string_view keyFields, const Variant& keyValues, TLocateOptions options,
                               bool syncCursor, std::vector<std::uint8_t>& work) {
  CheckBrowseMode();
  CursorPosChanged();
  std::vector<TField*> fields = GetFieldList(keyFields);
  // Sized as a full record buffer, not just a record, because Lookup goes on to use the calculated
  // part of it.
  work.assign(static_cast<std::size_t>(bufferSize_), 0);
  const bool caseInsensitive = (options & loCaseInsensitive) != 0;
  bool hasString = std::any_of(fields.begin(), fields.end(), [](TField* f) { return IsStringType(f->DataType()); });
  hPDXCur search = MapsToIndex(fields, caseInsensitive) ? cursor_ : GetLookupCursor(std::string(keyFields), caseInsensitive, hasString);
  const std::uint8_t* savedFilter = filterRecord_;
  // In dsFilter the fields read and write this record, so assigning them below puts the search
  // values into work and leaves the active record alone.
  filterRecord_ = work.data();
  TDataSetState old = SetTempState(dsFilter);
  PDXResult r;
  {
    TScopeExit restore([&] {
      RestoreState(old);
      filterRecord_ = savedFilter;
    });
    if (search) {
      Check(Driver().PDXInitRecord(search, work.data()));
      AssignKeyValues(fields, keyValues);
      int count = static_cast<int>(fields.size()), partial = 0;
      if ((options & loPartialKey) && fields.back()->DataType() == ftString) {
        // The last value matches the start of the field.
        partial = static_cast<int>(gbk::Encode(fields.back()->AsString()).size());
        // The partly matched field is not counted among the whole ones: for A;B with "Sm" as the
        // last value, count is 1 and partial is 2. The length is in GBK bytes, not characters.
        if (partial > 0) --count;
      }
      r = Driver().PDXFindKey(search, false, count, partial, work.data(), work.data());
      if (r == 0 && syncCursor && search != cursor_) {
        std::vector<std::uint8_t> bm(static_cast<std::size_t>(bookmarkSize_ + 64), 0);
        Check(Driver().PDXGetBookmark(search, bm.data()));
        Check(Driver().PDXSetToBookmark(cursor_, bm.data()));
      }
    } else {
      Check(Driver().PDXInitRecord(cursor_, work.data()));
      AssignKeyValues(fields, keyValues);
      Check(Driver().PDXMoveToFirst(cursor_));
      // More than 16 fields are refused before their numbers are written into the expression
      // record.
      if (fields.size() > 16) throw PDXError(PDXErrorMessage(120));
      TPDXExprRec rec;
      for (std::size_t i = 0; i < fields.size(); ++i) rec.FieldNos[i] = static_cast<std::uint16_t>(fields[i]->FieldNo());
      rec.Options = caseInsensitive ? (pdxfo::CaseInsensitive | pdxfo::NoPartialCompare) : pdxfo::NoPartialCompare;
      hPDXFilter f = nullptr;
      Check(Driver().PDXAddFilter(cursor_, work.data(), &rec, {}, f));
      Check(Driver().PDXActivateFilter(cursor_, f));
      // The scan starts at the first record and stops at the first match, which replaces the
      // search values in work.
      r = Driver().PDXGetNextRecord(cursor_, 0, work.data(), nullptr);
      // Dropped whether or not a record was found, otherwise it would go on hiding records from
      // the cursor.
      Driver().PDXDropFilter(cursor_, f);
    }
  }
  return r == 0;
}

bool TPDXDataSet::Locate(std::string_view keyFields, const Variant& keyValues, TLocateOptions options) {
  // Sent before the search, so it also occurs when nothing is found. The after-scroll event
  // follows only a success.
  DoBeforeScroll();
  std::vector<std::uint8_t> work;
  bool found = LocateRecord(keyFields, keyValues, options, true, work);
  if (found) {
    Resync(rmExact | rmCenter);
    DoAfterScroll();
  }
  return found;
}

Variant TPDXDataSet::Lookup(std::string_view keyFields, const Variant& keyValues, std::string_view resultFields) {
  Variant result = Variant::Null();
  std::vector<std::uint8_t> side;
  // Null is the answer when no record matches. Options of 0 ask for whole values with case
  // respected.
  if (!LocateRecord(keyFields, keyValues, 0, false, side)) return result;
  // The record found is in side: its values are read as those of the calc buffer.
  ClearCalcFields(side.data());
  SetCalcBuffer(side.data());
  TDataSetState old = SetTempState(dsCalcFields);
  // side is local, so the dataset must let go of it on each way out. The guard runs after the
  // result has been built.
  TScopeExit restore([&] {
    RestoreState(old);
    SetCalcBuffer(nullptr);
  });
  // Fills the calculated fields of the record found, so they can be asked for as results too.
  CalculateFields(side.data());
  return FieldValues(resultFields);
}
