/*
 * Keeps a dataset in memory: a table holds the rows, a cursor walks them, and rows are expanded
 * into flat record buffers for the fields and packed again on posting. Opening finds a table, then
 * sets up fields, cursor, buffers, index, master range, filters and constraints in that order;
 * closing undoes this and, without a file name, holds the data for the next Open. Filters, key
 * searches, record numbers and aggregates move the same cursor the view uses, so such code calls
 * CursorPosChanged and then Resync where the view must follow. Calls wrapped in Engine turn engine
 * errors into EDBClient.
 */
#include "db/clientdataset.h"

#include <algorithm>
#include <cstring>

#include "base/scopeguard.h"
#include "base/textcodec.h"
#include "db/bytecopy.h"
#include "db/filter.h"
#include "db/packet.h"
#include "db/packettable.h"
#include "db/propreader.h"

using dsengine::EDSError;
using dsengine::Row;

const std::string TKXCustomClientDataSet::empty_;

namespace {

// Bytes of bookkeeping at the end of a record buffer: the bookmark flag at 0, the row number at 8
// to 11 and the update status at 12.
constexpr int kInfoSize = 16;

// The table's fields as the filter language sees them.
class TableFilterFields : public TFilterFields {
 public:
  explicit TableFilterFields(const dsengine::Table& t) : t_(t) {}
  int FindField(std::string_view name) const override { return t_.FieldNumber(name); }
  TFieldType FieldType(int field) const override { return t_.Fields().at(field).type; }

 private:
  // Borrowed, so the table must outlive this object.
  const dsengine::Table& t_;
};

// A field constraint names its field by any name that is no other field of the table.
class ConstraintFilterFields : public TableFilterFields {
 public:
  ConstraintFilterFields(const dsengine::Table& t, int field) : TableFilterFields(t), field_(field) {}
  int FindField(std::string_view name) const override {
    // For a constraint on field 2 reading "x > 0", x is no field of the table, so it resolves to
    // 2; the name of another field resolves to that field, which lets a constraint compare two
    // fields.
    int f = TableFilterFields::FindField(name);
    return f >= 0 ? f : field_;
  }

 private:
  int field_;
};

// Lets a compiled filter read one row by field number. It borrows both the table and the row, so
// it must not outlive them; the filters and searches build one for the row being tested and drop
// it at once.
class RowFilterRecord : public TFilterRecord {
 public:
  RowFilterRecord(const dsengine::Table& t, const Row& r) : t_(t), r_(r) {}
  Variant FieldValue(int field) const override { return t_.GetExactValue(r_, field); }

 private:
  const dsengine::Table& t_;
  const Row& r_;
};

// Translates field definition bits into engine bits for CreateDataSet; a bit with no line here is
// dropped. BuildFieldDefsFromTable goes the other way, except for the hidden bit, as it leaves
// hidden fields out.
std::uint32_t ToEngineAttributes(const TFieldDef& d) {
  std::uint32_t a = 0;
  if (d.Attributes & faHiddenCol) a |= dsengine::fdHidden;
  if (d.Attributes & faReadonly) a |= dsengine::fdReadOnly;
  if (d.Attributes & faRequired) a |= dsengine::fdRequired;
  if (d.Attributes & faLink) a |= dsengine::fdLink;
  if (d.Attributes & faFixed) a |= dsengine::fdFixed;
  return a;
}

// The first parameter of that name decides. A missing, null or unconvertible value counts as
// false, so a malformed flag does not stop the table from opening.
bool ParamBool(const std::vector<dsengine::FieldDesc::Param>& params, const char* name) {
  for (const auto& p : params) {
    if (SameText(p.name, name)) {
      try {
        return !p.value.IsEmptyOrNull() && p.value.AsBoolean();
      } catch (...) {
        return false;
      }
    }
  }
  return false;
}

}  // namespace

// ---- construction -----------------------------------------------------------------------------------

TKXCustomClientDataSet::TKXCustomClientDataSet() : aggregates_(this) {
  // The link's callbacks capture this object, which owns the link; the destructor therefore closes
  // the dataset before it lets the link go.
  masterLink_ = std::make_unique<TMasterDataLink>(this);
  masterLink_->OnMasterChange = [this] { MasterChanged(); };
  masterLink_->OnMasterDisable = [this] { MasterDisabled(); };
}

TKXCustomClientDataSet::~TKXCustomClientDataSet() {
  // InternalClose tests Destroying() to skip a needless packet copy, so this comes before Close.
  // Closing has to happen in this destructor: once it has ended, virtual calls no longer reach the
  // overrides of this class.
  BeginDestroy();
  try {
    Close();
  } catch (...) {
    // closing in a destructor never throws
  }
  masterLink_.reset();
}

// Runs f and returns what it returns, a value or nothing. An EDSError is rethrown as EDBClient;
// other exceptions pass through unchanged. Engine calls that can fail belong inside it, or callers
// see the engine's own exception type.
template <class F>
auto TKXCustomClientDataSet::Engine(F&& f) const -> decltype(f()) {
  try {
    return f();
  } catch (const EDSError& e) {
    RaiseEngineError(e);
  }
}

// Both paths throw. Engine relies on this, since it has no return after its catch.
void TKXCustomClientDataSet::RaiseEngineError(const EDSError& e) const {
  // Rows that are read-only are refused as the dataset itself refuses a change.
  if (e.Status() == dsengine::DBERR_READONLY) throw EDBClient(e.Status(), ReadOnlyMessage());
  throw EDBClient(e.Status(), ClassName() + " " + e.what());
}

// ---- record buffers ---------------------------------------------------------------------------------

int TKXCustomClientDataSet::InfoOffset() const { return GetRecordSize() + CalcFieldsSize(); }

// A buffer is the record image, then the calculated fields, then the bookkeeping. With a record of
// 40 bytes and 10 bytes of calculated fields, the bookkeeping starts at 50, the row number at 58
// and the status at 62. The offset may be unaligned, hence memcpy for the row.
TKXCustomClientDataSet::RecInfo TKXCustomClientDataSet::GetInfo(TRecordBuffer b) const {
  RecInfo r;
  const std::uint8_t* p = b + InfoOffset();
  r.flag = p[0];
  std::memcpy(&r.row, p + 8, 4);
  r.status = p[12];
  return r;
}

void TKXCustomClientDataSet::PutInfo(TRecordBuffer b, const RecInfo& info) const {
  std::uint8_t* p = b + InfoOffset();
  p[0] = info.flag;
  std::memcpy(p + 8, &info.row, 4);
  p[12] = info.status;
}

// The size follows from the open table and its calculated fields, so a buffer fits just the layout
// it was made for. Zeroed bytes mean that the fields start out null.
TRecordBuffer TKXCustomClientDataSet::AllocRecordBuffer() {
  auto n = static_cast<std::size_t>(InfoOffset() + kInfoSize);
  auto* b = new std::uint8_t[n];
  std::memset(b, 0, n);
  return b;
}

void TKXCustomClientDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  delete[] buffer;
  buffer = nullptr;
}

// Zero while there is no table, so the offsets built on it can still be computed.
int TKXCustomClientDataSet::GetRecordSize() const { return table_ ? table_->RecordSize() : 0; }

// Calculated fields lie right behind the record image. Zero in a field's first byte marks it null,
// so clearing the area makes these fields null.
void TKXCustomClientDataSet::ClearCalcFields(TRecordBuffer buffer) {
  if (CalcFieldsSize() > 0) std::memset(buffer + GetRecordSize(), 0, static_cast<std::size_t>(CalcFieldsSize()));
}

// A bookmark is the row's number in the table, not its place in the current order, so it still
// names the same record after a change of index. Its 4 bytes match SetBookmarkSize(4) in
// InternalOpen.
void TKXCustomClientDataSet::GetBookmarkData(TRecordBuffer buffer, std::uint8_t* data) const {
  std::int32_t row = GetInfo(buffer).row;
  std::memcpy(data, &row, 4);
}

void TKXCustomClientDataSet::SetBookmarkData(TRecordBuffer buffer, const std::uint8_t* data) {
  RecInfo i = GetInfo(buffer);
  std::memcpy(&i.row, data, 4);
  PutInfo(buffer, i);
}

TBookmarkFlag TKXCustomClientDataSet::GetBookmarkFlag(TRecordBuffer buffer) const {
  return static_cast<TBookmarkFlag>(GetInfo(buffer).flag);
}

void TKXCustomClientDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
  RecInfo i = GetInfo(buffer);
  i.flag = static_cast<std::uint8_t>(flag);
  PutInfo(buffer, i);
}

// Fills the record image and the bookkeeping but leaves the calculated fields alone; GetRecord and
// Lookup call GetCalcFields afterwards.
void TKXCustomClientDataSet::CopyRowToBuffer(int row, TRecordBuffer buffer) {
  const Row& r = table_->RowAt(row);
  table_->ExpandRow(r, buffer);
  RecInfo i;
  i.flag = static_cast<std::uint8_t>(bfCurrent);
  i.row = row;
  i.status = r.status;
  PutInfo(buffer, i);
}

// Blobs are not in the buffer, so they are gathered separately: first those of the stored row,
// then the ones written during this edit over them. An existingRow of -1 means a new record with
// no stored blobs to start from.
Row TKXCustomClientDataSet::RowFromBuffer(TRecordBuffer buffer, int existingRow) const {
  Row r = table_->PackRow(buffer);
  if (existingRow >= 0 && existingRow < table_->RowCount()) {
    r.blobs = table_->RowAt(existingRow).blobs;
    // Makes one slot for each blob field of the table, so the index used below stays in range.
    r.blobs.resize(static_cast<std::size_t>(table_->BlobCount()));
  }
  for (const auto& [fno, bytes] : pendingBlobs_) {
    int bi = table_->Fields()[fno].blobIndex;
    if (bi >= 0) r.blobs[bi] = bytes;
  }
  return r;
}

// ---- open and close ----------------------------------------------------------------------------------

std::shared_ptr<dsengine::Table> TKXCustomClientDataSet::TableFromPacketBytes(const std::string& bytes) const {
  return ReadTablePacket(bytes, [this](const EDSError& e) { RaiseEngineError(e); });
}

std::string TKXCustomClientDataSet::PacketBytes(bool xml) const {
  // The open table comes first, then the held one, then the held packet; with none of them this
  // raises. GetData tests for that case beforehand and returns an empty string instead.
  const dsengine::Table* t = table_ ? table_.get() : heldTable_.get();
  if (!t) {
    if (!heldPacket_.empty()) return heldPacket_;
    DatabaseError("Missing data provider or data packet");
  }
  std::string out;
  WriteTablePacket(*t, xml, [&](std::string_view bytes) { out.append(bytes); });
  return out;
}

void TKXCustomClientDataSet::BuildFieldDefsFromTable() {
  FieldDefs().Clear();
  const auto& fields = table_->Fields();
  for (int i = 0; i < static_cast<int>(fields.size()); ++i) {
    const auto& d = fields[i];
    // Hidden fields get no definition, but the numbering still counts them: with three fields and
    // the second hidden, the definitions carry FieldNo 1 and 3. FieldNo - 1 is therefore the
    // engine's field index throughout.
    if (d.attributes & dsengine::fdHidden) continue;
    std::string name = d.name;
    // Names in the definitions must differ. A second NAME becomes NAME_1 and a third NAME_2,
    // skipping candidates already taken.
    if (FieldDefs().IndexOf(name) >= 0) {
      for (int k = 1;; ++k) {
        std::string candidate = FormatMessage("%s_%d", {d.name, std::to_string(k)});
        if (FieldDefs().IndexOf(candidate) < 0) {
          name = candidate;
          break;
        }
      }
    }
    TFieldDef& def = FieldDefs().AddFieldDef();
    def.Name = name;
    def.DataType = d.type;
    def.FieldNo = i + 1;
    if (d.type == ftBCD || d.type == ftFMTBcd) {
      def.Size = d.size;
      def.Precision = d.precision;
    } else {
      def.Size = d.size;
    }
    if (d.attributes & dsengine::fdRequired) def.Attributes |= faRequired;
    if (d.attributes & dsengine::fdReadOnly) def.Attributes |= faReadonly;
    if (d.attributes & dsengine::fdLink) def.Attributes |= faLink;
    if (d.attributes & dsengine::fdFixed) def.Attributes |= faFixed;
  }
  FieldDefs().Updated = true;
}

void TKXCustomClientDataSet::InternalInitFieldDefs() {
  if (table_) {
    BuildFieldDefsFromTable();
  } else if (heldTable_ || !heldPacket_.empty()) {
    std::shared_ptr<dsengine::Table> t = heldTable_ ? heldTable_ : TableFromPacketBytes(heldPacket_);
    // BuildFieldDefsFromTable reads table_, so the held table stands in for it briefly. The scope
    // guard swaps it out again even after an exception; otherwise a closed dataset would look as
    // if it had a table. heldTable_ keeps its own share.
    std::swap(table_, t);
    TScopeExit giveBack([&] { std::swap(table_, t); });
    BuildFieldDefsFromTable();
  }
}

void TKXCustomClientDataSet::InternalOpen() {
  // CloneCursor sets cloneSource_ for the duration of its Open, and the shared table is then taken
  // as it is.
  if (cloneSource_) {
    table_ = cloneTable_;
  } else if (!table_) {
    // The file is read again on opening, in place of what is held. LoadFromFile sets loadingFile_
    // so that the packet it has just read, perhaps from another file, is not replaced here.
    if (!fileName_.empty() && !loadingFile_ && FileEnv().FileExists(fileName_)) {
      heldPacket_ = LoadPacketBytes(fileName_, FileEnv());
      // A held table is looked at before a held packet, so it has to go for the packet from the
      // file to be used.
      heldTable_.reset();
    }
    if (heldTable_) {
      table_ = std::move(heldTable_);
    } else if (!heldPacket_.empty()) {
      // The packet is used up here even when reading it fails; OpenFromLoadedPacket keeps a copy
      // of the former data for that case.
      std::string bytes = std::move(heldPacket_);
      heldPacket_.clear();
      table_ = TableFromPacketBytes(bytes);
    } else {
      DatabaseError("Missing data provider or data packet");
    }
  }
  if (!table_) DatabaseError("Missing data provider or data packet");
  const auto& params = table_->Params();
  disableEdits_ = ParamBool(params, "DISABLE_EDITS");
  disableInserts_ = ParamBool(params, "DISABLE_INSERTS");
  disableDeletes_ = ParamBool(params, "DISABLE_DELETES");
  cursor_ = std::make_unique<dsengine::Cursor>(table_);
  // Called when the table changes through another view of it.
  cursor_->OnChange = [this] { OnTableChange(); };
  BuildFieldDefsFromTable();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  for (auto& f : Fields()) {
    // Fields with a number below 1 have no column in the table and so no parameters to take over.
    if (f->FieldNo() < 1) continue;
    const auto& d = table_->Fields()[f->FieldNo() - 1];
    for (const auto& prm : d.params) {
      if (SameText(prm.name, "ORIGIN") && !prm.value.IsEmptyOrNull()) f->SetOrigin(prm.value.AsString());
      if (SameText(prm.name, "PROVFLAGS") && prm.value.IsNumeric()) {
        f->SetProviderFlags(static_cast<TProviderFlags>(prm.value.AsInt64()));
      }
      if (SameText(prm.name, "FIELDPROPS") && prm.value.Type() == VarType::Bytes) {
        // Damaged properties are reported and leave the field as it is: the data opens.
        try {
          TPropReader(prm.value.Bytes()).ApplyTo(*f);
        } catch (const EReadError&) {
          HandleCurrentDataException(Dialogs());
        }
      }
    }
  }
  SetBookmarkSize(4);
  // The size of these buffers includes the calculated fields, so they are allocated after the
  // fields exist.
  filterBuffer_ = AllocRecordBuffer();
  oldValueBuffer_ = AllocRecordBuffer();
  PrepareKeyBuffers();
  // These settings belong to the table, which a clone shares with its source, so a clone being
  // opened leaves them as they are.
  if (cloneSource_ == nullptr) {
    table_->SetKeepTrailingSpaces(disableStringTrim_);
    if (readOnly_) table_->SetReadOnly(true);
  }
  // The index comes before the master range, because the range is expressed in the index's key
  // fields.
  ApplyIndex();
  CheckMasterRange();
  if (Filtered()) ApplyFilters();
  CompileConstraints();
  // Noted so that the aggregates are not told of an update until the data changes after opening.
  aggregatesVersion_ = table_->Version();
  // Setting the index and range may have moved the cursor; from before the first record, a step to
  // the next one yields the first.
  cursor_->MoveToBOF();
}

void TKXCustomClientDataSet::InternalClose() {
  if (table_ && !fileName_.empty() && !cloneSource_ && table_->DataChanged()) {
    try {
      // A failed save is reported and closing goes on. The changed mark is cleared after the write
      // has succeeded.
      SaveTablePacket(*table_, fileName_, PacketFormatForFile(fileName_) == TPacketFormat::Xml, FileEnv());
      table_->SetDataChanged(false);
    } catch (...) {
      HandleCurrentDataException(Dialogs());
    }
  }
  // The cursor's expression filter holds a plain pointer to this expression, so nothing may move
  // the cursor between this line and its reset below.
  filterExpr_.reset();
  checks_.clear();
  exprFilterId_ = callbackFilterId_ = 0;
  // The cursor was made with the shared table and may hold a share of it, so it goes before
  // use_count() is asked below. Otherwise a table nobody else uses could look shared and be
  // copied.
  cursor_.reset();
  if (table_ && fileName_.empty() && !cloneSource_) {
    // A dataset going away opens no more: it needs no copy.
    if (table_.use_count() > 1 && !Destroying()) {
      // Clones still work on the table: keep a copy of what it holds now, so their later
      // edits do not show when this dataset opens again.
      try {
        heldPacket_ = PacketBytes(false);
        heldTable_.reset();
      } catch (...) {
        // When the copy cannot be made, the shared table itself is held, so the data is still
        // there for the next Open.
        heldTable_ = table_;
        HandleCurrentDataException(Dialogs());
      }
    } else {
      heldTable_ = table_;
    }
  }
  table_.reset();
  pendingBlobs_.clear();
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  // FreeRecordBuffer also sets the pointer to null, which is how PrepareKeyBuffers tells on
  // reopening that there is nothing to free.
  for (auto& b : keyBuffers_) {
    if (b) FreeRecordBuffer(b);
  }
  if (filterBuffer_) FreeRecordBuffer(filterBuffer_);
  if (oldValueBuffer_) FreeRecordBuffer(oldValueBuffer_);
  rangeActive_ = false;
}

// Buffer 0 holds the search key, 1 the start of a range and 2 its end. A field count of 0 means
// that the assigned leading fields are counted when the key is used.
void TKXCustomClientDataSet::PrepareKeyBuffers() {
  for (int i = 0; i < 3; ++i) {
    if (keyBuffers_[i]) FreeRecordBuffer(keyBuffers_[i]);
    keyBuffers_[i] = AllocRecordBuffer();
    keyFieldCounts_[i] = 0;
  }
}

TRecordBuffer& TKXCustomClientDataSet::KeyBufferRef(int which) { return keyBuffers_[which]; }

// ---- create, load, save -------------------------------------------------------------------------------

void TKXCustomClientDataSet::CreateDataSet() {
  CheckInactive();
  // Without definitions the table is described by the dataset's own data fields; calculated and
  // other kinds are passed over.
  if (FieldDefs().Count() == 0) {
    for (auto& f : Fields()) {
      if (f->FieldKind() != fk::fkData) continue;
      TFieldDef& d = FieldDefs().Add(f->FieldName(), f->DataType(), f->Size(), f->Required());
      if (auto* b = dynamic_cast<TBCDField*>(f.get())) d.Precision = b->Precision();
    }
  }
  if (FieldDefs().Count() == 0) DatabaseError("No fields defined.  Cannot create dataset");
  std::vector<dsengine::FieldDesc> descs;
  for (const auto& d : FieldDefs()) {
    // The engine keeps a name in 31 bytes of the GBK text.
    if (gbk::ByteLength(d.Name) >= 32) DatabaseErrorFmt("Fieldname %s exceeds %d chars", {d.Name, "31"});
    dsengine::FieldDesc fd;
    fd.name = d.Name;
    fd.type = d.DataType;
    fd.size = d.Size;
    fd.precision = d.Precision;
    fd.attributes = ToEngineAttributes(d);
    descs.push_back(std::move(fd));
  }
  auto t = Engine([&] { return std::make_shared<dsengine::Table>(std::move(descs)); });
  t->name = Name();
  for (const auto& id : indexDefs_) {
    dsengine::IndexDesc desc;
    desc.name = id.Name;
    auto descFields = SplitFieldNames(id.DescFields);
    auto ciFields = SplitFieldNames(id.CaseInsFields);
    for (const auto& fn : SplitFieldNames(id.Fields)) {
      int no = t->FieldNumber(fn);
      if (no < 0) DatabaseErrorFmt("Field '%s' not found", {fn});
      desc.fields.push_back(no);
      // The index option makes its whole key descending; DescFields does so for the fields it
      // names. Fields "A;B" with DescFields "B" gives descending {false, true}. Case-insensitivity
      // works the same way.
      bool dsc = (id.Options & ixDescending) != 0;
      bool ci = (id.Options & ixCaseInsensitive) != 0;
      for (const auto& x : descFields) dsc = dsc || SameText(x, fn);
      for (const auto& x : ciFields) ci = ci || SameText(x, fn);
      desc.descending.push_back(dsc);
      desc.caseInsensitive.push_back(ci);
    }
    desc.unique = (id.Options & ixUnique) != 0;
    desc.primary = (id.Options & ixPrimary) != 0;
    Engine([&] { t->AddIndex(desc, true); });  // a failure drops the half-made table with t
  }
  // Building the table is no change to be saved.
  t->SetDataChanged(false);
  // The former data is given up here, after the new table and its indexes are complete, so a
  // failure above leaves it in place.
  heldTable_.reset();
  heldPacket_.clear();
  // With table_ set, InternalOpen takes this table and looks at neither file nor held data. If
  // opening fails, the guard drops it, so the dataset is not left closed with a table attached.
  table_ = std::move(t);
  TScopeFail drop([this] { table_.reset(); });
  Open();
}

// Opens from a packet read by `read` (which stores it as the held packet). When the
// packet cannot be read or opened the dataset stays closed, and the data it held
// before comes back with the next Open.
void TKXCustomClientDataSet::OpenFromLoadedPacket(const std::function<void()>& read) {
  // Copies are needed, since read() overwrites the held data and InternalOpen moves it out.
  std::shared_ptr<dsengine::Table> formerTable = heldTable_;
  std::string formerPacket = heldPacket_;
  TScopeFail restore([&] {
    heldTable_ = std::move(formerTable);
    heldPacket_ = std::move(formerPacket);
  });
  read();
  Open();
}

TFileEnv& TKXCustomClientDataSet::FileEnv() const {
  // Raises rather than returning null, so callers use the result without a test.
  if (!fileEnv_) DatabaseError("数据集没有读写文件的文件层");
  return *fileEnv_;
}

void TKXCustomClientDataSet::LoadFromFile(const std::string& fileName) {
  // Closing comes before reading: InternalClose writes changed data to fileName_, so loading that
  // same file reads what was just saved.
  Close();
  std::string name = fileName.empty() ? fileName_ : fileName;
  loadingFile_ = true;
  TScopeExit done([this] { loadingFile_ = false; });
  OpenFromLoadedPacket([&] {
    heldPacket_ = LoadPacketBytes(name, FileEnv());
    heldTable_.reset();
  });
}

void TKXCustomClientDataSet::LoadFromStream(TStream& stream) {
  Close();
  OpenFromLoadedPacket([&] {
    // Reads from the current position to the end, not from the start of the stream. With nothing
    // left to read, the held data stays as it was.
    std::int64_t n = stream.Size() - stream.Position();
    if (n >= 1) {
      heldPacket_ = stream.ReadBytes(n);
      heldTable_.reset();
    }
  });
}

void TKXCustomClientDataSet::SaveToFile(const std::string& fileName, bool xml) {
  std::string name = fileName.empty() ? fileName_ : fileName;
  if (Active()) CheckBrowseMode();
  // XML is written when asked for or when the file name calls for it; false does not override the
  // name.
  bool asXml = xml || PacketFormatForFile(name) == TPacketFormat::Xml;
  // A table is written directly to the file. Without one, PacketBytes supplies the held packet or
  // raises if there is nothing to save.
  if (const dsengine::Table* t = table_ ? table_.get() : heldTable_.get()) {
    SaveTablePacket(*t, name, asXml, FileEnv());
  } else {
    SavePacketBytes(name, PacketBytes(asXml), FileEnv());
  }
  // Cleared after the write, so a save that throws leaves the data marked as changed.
  if (table_) table_->SetDataChanged(false);
}

void TKXCustomClientDataSet::SaveToStream(TStream& stream, bool xml) {
  if (Active()) CheckBrowseMode();
  stream.WriteBytes(PacketBytes(xml));
}

void TKXCustomClientDataSet::ReadDataPacket(TStream& stream, bool withSize) {
  std::string bytes;
  if (withSize) {
    std::int32_t n = stream.ReadI32();
    // The length comes from the stream, so it is checked against what is left before anything is
    // read: a length of 100 with 60 bytes left raises here.
    if (n < 0 || n > stream.Size() - stream.Position()) throw EReadError(StreamReadErrorText);
    bytes = stream.ReadBytes(n);
  } else {
    bytes = stream.ReadBytes(stream.Size() - stream.Position());
  }
  // The packet is parsed before Close, so a damaged one leaves the dataset open with its data.
  // Afterwards the dataset stays closed and holds the new table; no bytes at all leave it holding
  // nothing.
  std::shared_ptr<dsengine::Table> table = bytes.empty() ? nullptr : TableFromPacketBytes(bytes);
  Close();
  heldPacket_.clear();
  heldTable_ = std::move(table);
}

void TKXCustomClientDataSet::WriteDataPacket(TStream& stream, bool withSize, bool xml) {
  std::string bytes = PacketBytes(xml);
  if (withSize) stream.WriteI32(static_cast<std::int32_t>(bytes.size()));
  stream.WriteBytes(bytes);
}

std::string TKXCustomClientDataSet::GetData() {
  if (Active()) CheckBrowseMode();
  if (!table_ && !heldTable_ && heldPacket_.empty()) return {};
  return PacketBytes(false);
}

void TKXCustomClientDataSet::SetData(const std::string& packet) {
  // Read first: a damaged packet raises and changes nothing.
  std::shared_ptr<dsengine::Table> table = packet.empty() ? nullptr : TableFromPacketBytes(packet);
  bool was = Active();
  Close();
  heldPacket_.clear();
  heldTable_ = std::move(table);
  // Reopens if it was open before. An empty packet leaves the dataset closed and without data.
  if (was && heldTable_) Open();
}

bool TKXCustomClientDataSet::DataChanged() const { return table_ ? table_->DataChanged() : false; }

// ---- properties ------------------------------------------------------------------------------------------

void TKXCustomClientDataSet::SetDisableStringTrim(bool v) {
  // The setting is handed to the table in InternalOpen, so a change while open would split the
  // two.
  CheckInactive();
  disableStringTrim_ = v;
}

void TKXCustomClientDataSet::SetReadOnly(bool v) {
  readOnly_ = v;
  // The mark sits on the table itself, so other datasets sharing that table turn read-only too, as
  // GetCanModify asks the table as well.
  if (table_ && !cloneSource_) table_->SetReadOnly(v);
}

bool TKXCustomClientDataSet::GetCanModify() const {
  return !readOnly_ && table_ && !table_->ReadOnly();
}

// ---- navigation --------------------------------------------------------------------------------------------

TGetResult TKXCustomClientDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) {
  bool ok = false;
  switch (mode) {
    // A failed step leaves the buffer untouched; the result tells at which end the cursor ran out,
    // or that it stands on no record.
    case gmCurrent: ok = cursor_->OnRecord(); if (!ok) return grError; break;
    case gmNext: ok = cursor_->Next(); if (!ok) return grEOF; break;
    case gmPrior: ok = cursor_->Prior(); if (!ok) return grBOF; break;
  }
  // The row has to be in the buffer before the calculated fields are worked out, since they are
  // computed from it.
  CopyRowToBuffer(cursor_->CurrentRow(), buffer);
  GetCalcFields(buffer);
  return grOK;
}

void TKXCustomClientDataSet::InternalFirst() { cursor_->MoveToBOF(); }

void TKXCustomClientDataSet::InternalLast() { cursor_->MoveToEOF(); }

void TKXCustomClientDataSet::InternalSetToRecord(TRecordBuffer buffer) {
  cursor_->GotoRow(GetInfo(buffer).row);
}

void TKXCustomClientDataSet::InternalGotoBookmark(const std::uint8_t* bookmark) {
  std::int32_t row;
  std::memcpy(&row, bookmark, 4);
  // Unlike InternalSetToRecord, which ignores a row it cannot reach, a bookmark that leads nowhere
  // raises.
  if (!cursor_->GotoRow(row)) RaiseEngineError(EDSError(dsengine::DBERR_RECNOTFOUND, dsengine::StatusText(dsengine::DBERR_RECNOTFOUND)));
}

int TKXCustomClientDataSet::CompareBookmarks(const TBookmark& b1, const TBookmark& b2) const {
  if (b1.empty() && b2.empty()) return 0;
  // An empty bookmark sorts after a set one, and two empty ones are equal.
  if (b1.empty()) return 1;
  if (b2.empty()) return -1;
  std::int32_t r1, r2;
  std::memcpy(&r1, b1.data(), 4);
  std::memcpy(&r2, b2.data(), 4);
  // With a cursor, bookmarks compare by their place in the current order; without one, the row
  // numbers are all there is to compare.
  if (!cursor_) return r1 == r2 ? 0 : (r1 < r2 ? -1 : 1);
  return cursor_->CompareRows(r1, r2);
}

bool TKXCustomClientDataSet::BookmarkValid(const TBookmark& bm) const {
  if (bm.size() < 4 || !cursor_) return false;
  std::int32_t row;
  std::memcpy(&row, bm.data(), 4);
  // The range test comes before RowAt, as the bookmark may stem from a table that held more rows.
  // A row in the table can still be unusable: purged, deleted, or not visible through the cursor.
  if (row < 0 || row >= table_->RowCount()) return false;
  const Row& r = table_->RowAt(row);
  return !r.purged && r.status != dsengine::usDeleted && cursor_->Visible(row);
}

int TKXCustomClientDataSet::GetRecordCount() const {
  CheckActive();
  return cursor_->RecordCount();
}

int TKXCustomClientDataSet::GetRecNo() const {
  // The record a filter judges is numbered by its place in the order, whatever the
  // filters say: counting the records shown would ask the filter again of this record.
  if (State() == dsFilter) return cursor_ && filterRow_ ? cursor_->PositionOf(filterRowId_) : -1;
  // A record being inserted has no place yet; GetRecNoOnPost works out the one it would get.
  if (!cursor_ || IsEmpty() || State() == dsInsert) return -1;
  TRecordBuffer b = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
  std::int32_t row = GetInfo(b).row;
  // Asking for the number moves the cursor to the record, though the method is const.
  // CursorPosChanged tells the base that the cursor has left the active record, so it is placed
  // again before the next use.
  auto* self = const_cast<TKXCustomClientDataSet*>(this);
  self->CursorPosChanged();
  if (!self->cursor_->GotoRow(row)) return -1;
  return cursor_->SequenceNumber();
}

int TKXCustomClientDataSet::GetRecNoOnPost() const {
  // Outside insert and edit the record already has a place. Otherwise the cursor is asked where
  // the buffer's image would land, with nothing written: by the row it replaces when editing, or
  // as a new row, appended if its flag is bfEOF.
  if (!cursor_ || (State() != dsInsert && State() != dsEdit)) return GetRecNo();
  TRecordBuffer b = ActiveBuffer();
  const std::vector<std::uint8_t> data = table_->PackImage(b);
  // As InternalPost writes it.
  const int row = State() == dsEdit ? GetInfo(b).row : -1;
  return cursor_->PositionOnWrite(data.data(), row, GetBookmarkFlag(b) == bfEOF);
}

void TKXCustomClientDataSet::SetRecNoImpl(int n) {
  CheckBrowseMode();
  // Going to the present record is no scroll, so no scroll events are raised.
  if (n == RecNo()) return;
  DoBeforeScroll();
  if (cursor_->GotoSequence(n)) {
    Resync(rmCenter);
    DoAfterScroll();
  } else {
    // The failed attempt may have moved the cursor, so the base must place it again.
    CursorPosChanged();
  }
}

void TKXCustomClientDataSet::OnTableChange() {
  // In other states the buffer may hold unposted input, which a resync would overwrite.
  if (State() != dsBrowse) return;
  try {
    // The cursor is first put back on the record this view shows, so that Resync rereads around
    // that record and the view does not jump.
    CursorPosChanged();
    UpdateCursorPos();
    Resync(0);
  } catch (...) {
    // another view's change is shown as far as it can be
  }
}

// There is nothing to fetch: the table in memory is the data.
void TKXCustomClientDataSet::InternalRefresh() {}

void TKXCustomClientDataSet::Refresh() {
  CheckBrowseMode();
  if (ChangeCount() > 0) DatabaseError("Must apply updates before refreshing data");
  TDataSet::Refresh();
}

// ---- editing ------------------------------------------------------------------------------------------------

void TKXCustomClientDataSet::InternalInitRecord(TRecordBuffer buffer) {
  std::memset(buffer, 0, static_cast<std::size_t>(GetRecordSize()));
  RecInfo i;
  // Row -1 marks a record not yet in the table. RowFromBuffer, BlobOf, CurrentRow and
  // GetStateFieldValue rely on it.
  i.row = -1;
  i.status = dsengine::usInserted;
  PutInfo(buffer, i);
  pendingBlobs_.clear();
}

void TKXCustomClientDataSet::InternalEdit() {
  if (disableEdits_) DatabaseError("Modifications are not allowed");
  // Blobs left from an earlier record would otherwise be written into this one on posting.
  pendingBlobs_.clear();
}

void TKXCustomClientDataSet::InternalCancel() {
  pendingBlobs_.clear();
  postTag_ = 0;
}

void TKXCustomClientDataSet::InternalPost() {
  TDataSet::InternalPost();
  TRecordBuffer b = ActiveBuffer();
  CheckConstraints(b);
  RecInfo info = GetInfo(b);
  const std::uint64_t tag = postTag_;
  if (State() == dsEdit) {
    Row r = RowFromBuffer(b, info.row);
    r.tag = tag;
    Engine([&] {
      // Modify acts on the cursor's current row, so the cursor must first stand on the record
      // being edited; it may have been moved since the edit began.
      cursor_->GotoRow(info.row);
      cursor_->Modify(std::move(r));
    });
  } else {
    if (disableInserts_) DatabaseError("Inserts are not allowed");
    Row r = RowFromBuffer(b, -1);
    r.tag = tag;
    // A flag of bfEOF marks a record to be added at the end rather than inserted at the cursor.
    bool append = GetBookmarkFlag(b) == bfEOF;
    Engine([&] { cursor_->Insert(std::move(r), append); });
  }
  // Reached after the write has succeeded. A post that raises keeps the blobs and the tag, so it
  // can be tried again; InternalCancel discards both.
  pendingBlobs_.clear();
  postTag_ = 0;
}

void TKXCustomClientDataSet::InternalAddRecord(TRecordBuffer buffer, bool append) {
  if (disableInserts_) DatabaseError("Inserts are not allowed");
  CheckConstraints(buffer);
  Row r = RowFromBuffer(buffer, -1);
  Engine([&] { cursor_->Insert(std::move(r), append); });
}

void TKXCustomClientDataSet::InternalDelete() {
  if (disableDeletes_) DatabaseError("Deletes are not allowed");
  Engine([&] { cursor_->Delete(); });
}

void TKXCustomClientDataSet::DoBeforeInsert() {
  // Refused here, before the record is begun, so that the user does not fill in a record that
  // InternalPost would turn down.
  if (disableInserts_) DatabaseError("Inserts are not allowed");
  TDataSet::DoBeforeInsert();
}

void TKXCustomClientDataSet::DoOnNewRecord() {
  // Values come in three steps, and a later one can replace an earlier: default expressions, then
  // the master's key values, then what the base does for a new record.
  for (auto& f : Fields()) {
    if (f->FieldKind() != fk::fkData || f->DefaultExpression().empty()) continue;
    std::string v = Trim(f->DefaultExpression());
    if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') {
      // a quoted text: apostrophes inside it are doubled
      std::string text;
      // The loop leaves out the outer quotes and skips the second of two apostrophes: 'it''s'
      // becomes it's.
      for (std::size_t i = 1; i + 1 < v.size(); ++i) {
        text += v[i];
        if (v[i] == '\'' && v[i + 1] == '\'') ++i;
      }
      v = std::move(text);
    }
    f->SetAsString(v);
  }
  if (masterLink_->Active() && !masterLink_->Fields().empty()) {
    auto idx = CurrentIndexFields();
    const auto& mf = masterLink_->Fields();
    // Master fields and index fields are paired by position, so the new record falls into the
    // range CheckMasterRange sets. Surplus fields on either side are left alone.
    for (std::size_t i = 0; i < mf.size() && i < idx.size(); ++i) {
      TField* f = Fields().FieldByNumber(idx[i] + 1);
      if (f) f->Assign(*mf[i]);
    }
  }
  TDataSet::DoOnNewRecord();
}

// ---- constraints -------------------------------------------------------------------------------------------

void TKXCustomClientDataSet::CompileConstraints() {
  checks_.clear();
  const std::string defaultMessage = "Record or field constraint failed.";
  auto add = [&](const std::string& text, int field, const std::string& message) {
    // Blank texts are passed over, so fields without constraints cost nothing when posting.
    if (Trim(text).empty()) return;
    TCompiledConstraint c;
    // A field constraint may call its field by another name; a record constraint, given field -1,
    // has to use real field names.
    if (field >= 0) {
      c.expr = std::make_unique<TFilterExpr>(text, ConstraintFilterFields(*table_, field));
    } else {
      c.expr = std::make_unique<TFilterExpr>(text, TableFilterFields(*table_));
    }
    c.field = field;
    c.message = message.empty() ? defaultMessage : message;
    checks_.push_back(std::move(c));
  };
  for (auto& f : Fields()) {
    if (f->FieldKind() != fk::fkData || f->FieldNo() < 1) continue;
    add(f->ImportedConstraint(), f->FieldNo() - 1, f->ConstraintErrorMessage());
    add(f->CustomConstraint(), f->FieldNo() - 1, f->ConstraintErrorMessage());
  }
  for (const auto& c : Constraints()) {
    add(c.ImportedConstraint, -1, c.ErrorMessage);
    add(c.CustomConstraint, -1, c.ErrorMessage);
  }
}

// A field constraint, like a check in SQL, is not tested while its field is null; a
// required field says that a value must be there.
void TKXCustomClientDataSet::CheckConstraints(TRecordBuffer buffer) const {
  if (checks_.empty()) return;
  // The row is built with the pending blobs, so the constraints see the record as it would be
  // stored. The checks run in the order compiled, field constraints before record constraints, and
  // the first to fail raises its message.
  Row r = RowFromBuffer(buffer, GetInfo(buffer).row);
  RowFilterRecord rec(*table_, r);
  for (const auto& c : checks_) {
    if (c.field >= 0 && table_->IsNull(r.data.data(), c.field)) continue;
    if (!c.expr->Matches(rec)) DatabaseError(c.message);
  }
}

// ---- aggregates ------------------------------------------------------------------------------------------------

void TKXCustomClientDataSet::SetAggregatesActive(bool v) {
  aggregatesActive_ = v;
  // The present version counts as known, so switching on sends no update until the data changes.
  if (table_) aggregatesVersion_ = table_->Version();
}

void TKXCustomClientDataSet::NotifyAggregates() {
  // Dataset change events also come from mere scrolling. Comparing the table's version lets
  // through just those that follow a change of data.
  if (!aggregatesActive_ || !table_ || State() != dsBrowse || table_->Version() == aggregatesVersion_) return;
  // Stored before the handlers run, so a handler that causes another change event does not start
  // the round again.
  aggregatesVersion_ = table_->Version();
  for (int i = 0; i < aggregates_.Count(); ++i) {
    TKXAggregate& a = aggregates_[i];
    if (a.Active() && a.OnUpdate) a.OnUpdate(a);
  }
}

void TKXCustomClientDataSet::DataEvent(TDataEvent event, std::intptr_t info) {
  TDataSet::DataEvent(event, info);
  if (event == deDataSetChange) NotifyAggregates();
}

// ---- field data ----------------------------------------------------------------------------------------------

TRecordBuffer TKXCustomClientDataSet::ActiveRecordBuffer() const {
  // The state decides which buffer field reads and writes reach. This is how setting a field in
  // dsSetKey fills a key, and how a filter handler sees the row being judged instead of the active
  // record.
  switch (State()) {
    case dsSetKey: return keyBuffers_[keyIndex_];
    case dsFilter: return filterBuffer_;
    case dsOldValue: return oldValueBuffer_;
    case dsCurValue: return IsEmpty() ? nullptr : ActiveBuffer();
    default: return TDataSet::ActiveRecordBuffer();
  }
}

void TKXCustomClientDataSet::VisibleRows(std::vector<int>& rows) const {
  rows.clear();
  if (cursor_) Engine([&] { cursor_->VisibleRows(rows); });
}

bool TKXCustomClientDataSet::GetFieldData(const TField& field, void* buffer) const {
  TRecordBuffer b = ActiveRecordBuffer();
  if (!b || !table_) return false;
  if (field.FieldNo() > 0) {
    int fno = field.FieldNo() - 1;
    // The image starts with one byte per field, zero for null, and the values follow at their
    // offsets. A null buffer is allowed and just asks whether there is a value.
    if (b[fno] == 0) return false;
    const auto& d = table_->Fields()[fno];
    if (buffer && d.length > 0) dbbytes::Copy(static_cast<std::uint8_t*>(buffer), b + d.offset, static_cast<std::size_t>(d.length));
    return true;
  }
  // A field without a column lies in the calculated area as a flag byte followed by its value.
  const std::uint8_t* p = b + GetRecordSize() + field.Offset();
  if (p[0] == 0) return false;
  if (buffer) std::memcpy(buffer, p + 1, static_cast<std::size_t>(field.DataSize()));
  return true;
}

void TKXCustomClientDataSet::SetFieldData(TField& field, const void* buffer) {
  TDataSetState s = State();
  if (s != dsEdit && s != dsInsert && s != dsSetKey && s != dsCalcFields && s != dsFilter && s != dsNewValue &&
      s != dsInternalCalc) {
    DatabaseError("数据表不在编辑或插入状态");
  }
  // A key can hold just the fields of the current index, since the search compares no others.
  if (s == dsSetKey && (field.FieldNo() < 1 || !GetIsIndexField(field))) {
    DatabaseErrorFmt("Field '%s' is not indexed and cannot be modified", {field.DisplayName()});
  }
  TRecordBuffer b = ActiveRecordBuffer();
  if (!b) DatabaseError("数据表不在编辑或插入状态");
  if (field.FieldNo() < 1) {
    std::uint8_t* p = b + GetRecordSize() + field.Offset();
    p[0] = buffer ? 1 : 0;
    if (buffer) std::memcpy(p + 1, buffer, static_cast<std::size_t>(field.DataSize()));
    else std::memset(p + 1, 0, static_cast<std::size_t>(field.DataSize()));
    return;
  }
  // While fields are being calculated, the branch above for fields without a column is the one way
  // to write; the table's own fields are refused.
  if (s == dsCalcFields) DatabaseError("数据表不在编辑或插入状态");
  // Key and filter buffers are not the record, so a read-only field may be set in them.
  if (field.ReadOnly() && s != dsSetKey && s != dsFilter) {
    DatabaseErrorFmt("字段 '%s' 只读", {field.DisplayName()});
  }
  // Validation comes before the buffer is touched, so a refused value leaves the old one in place.
  field.Validate(buffer);
  int fno = field.FieldNo() - 1;
  const auto& d = table_->Fields()[fno];
  std::uint8_t* p = b + d.offset;
  if (buffer) {
    std::memcpy(p, buffer, static_cast<std::size_t>(d.length));
    if (dsengine::IsStringType(d.type)) {
      // The last byte is kept for the terminator: a field of length 11 holds at most 10 bytes of
      // text, and a longer text is cut there.
      p[d.length - 1] = 0;
      if (!disableStringTrim_) {
        // Removes trailing spaces unless that is switched off: "ab  " is stored as "ab". A text of
        // nothing but spaces becomes empty, not null, as the flag is set to 1 below.
        auto len = static_cast<int>(strnlen(reinterpret_cast<char*>(p), static_cast<std::size_t>(d.length)));
        while (len > 0 && p[len - 1] == ' ') p[--len] = 0;
      }
    }
    b[fno] = 1;
  } else {
    std::memset(p, 0, static_cast<std::size_t>(d.length));
    b[fno] = 0;
  }
  if (s != dsCalcFields && s != dsFilter && s != dsNewValue) DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(&field));
}

bool TKXCustomClientDataSet::GetCurrentRecord(TRecordBuffer buffer) {
  // The copy takes in the calculated fields and the bookkeeping, so the target must be as large as
  // a buffer from AllocRecordBuffer. A record that is not a current stored one, such as a new one,
  // gives false.
  if (IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return false;
  std::memcpy(buffer, ActiveBuffer(), static_cast<std::size_t>(InfoOffset() + kInfoSize));
  return true;
}

Variant TKXCustomClientDataSet::GetStateFieldValue(TDataSetState state, const TField& field) const {
  // The original row and its blobs are laid out in the old-value buffers first; the base then
  // reads the field in state dsOldValue, for which ActiveRecordBuffer and BlobOf turn to those
  // buffers. A record being inserted has no original, so its old value is null.
  if (state == dsOldValue && table_ && !IsEmpty()) {
    std::int32_t row = GetInfo(ActiveBuffer()).row;
    if (row < 0) return Variant::Null();
    const Row& orig = table_->OriginalRow(row);
    table_->ExpandRow(orig, oldValueBuffer_);
    oldValueBlobs_ = orig.blobs;
  }
  return TDataSet::GetStateFieldValue(state, field);
}

int TKXCustomClientDataSet::CurrentRow() const {
  // -1 stands for no stored row: closed, empty, or a record still being inserted.
  if (!table_ || IsEmpty() || !ActiveBuffer()) return -1;
  return GetInfo(ActiveBuffer()).row;
}

std::uint64_t TKXCustomClientDataSet::RecordTag() const {
  const int row = CurrentRow();
  return row < 0 ? 0 : table_->RowAt(row).tag;
}

Variant TKXCustomClientDataSet::HeldValue(const TField& field) const {
  const int row = CurrentRow();
  if (row < 0) return Variant::Null();
  // Read as OldValue reads, from the row as it is now.
  const Row& held = table_->RowAt(row);
  // Borrows the old-value buffers for the current row in place of the original. GetStateFieldValue
  // fills them anew for a stored record, so the two do not disturb each other.
  table_->ExpandRow(held, oldValueBuffer_);
  oldValueBlobs_ = held.blobs;
  return TDataSet::GetStateFieldValue(dsOldValue, field);
}

// ---- blobs -----------------------------------------------------------------------------------------------------

const std::string* TKXCustomClientDataSet::BlobOf(const TField& field) const {
  // The pointer returned is borrowed from a row or from the pending blobs; a write can invalidate
  // it, so callers copy the text at once. Null means that there is no blob to read.
  if (!table_ || field.FieldNo() < 1) return nullptr;
  int fno = field.FieldNo() - 1;
  int bi = table_->Fields()[fno].blobIndex;
  if (bi < 0) return nullptr;
  TRecordBuffer b = ActiveRecordBuffer();
  if (!b) return nullptr;
  // Filter and old-value buffers carry no row number of their own, so their blobs come from the
  // row or the copies set beside them.
  switch (State()) {
    case dsFilter: return filterRow_ ? &filterRow_->blobs[bi] : nullptr;
    case dsOldValue: return bi < static_cast<int>(oldValueBlobs_.size()) ? &oldValueBlobs_[bi] : nullptr;
    case dsEdit:
    case dsInsert:
    case dsNewValue:
      // Blobs written during this edit hide the stored ones, but just for the record being edited.
      if (b == ActiveBuffer()) {
        auto it = pendingBlobs_.find(fno);
        if (it != pendingBlobs_.end()) return &it->second;
      }
      break;
    default: break;
  }
  std::int32_t row = GetInfo(b).row;
  if (row < 0 || row >= table_->RowCount()) return nullptr;
  return &table_->RowAt(row).blobs[bi];
}

void TKXCustomClientDataSet::StoreBlob(TField& field, std::string bytes) {
  TDataSetState s = State();
  if (s != dsEdit && s != dsInsert && s != dsNewValue) DatabaseError("数据表不在编辑或插入状态");
  int fno = field.FieldNo() - 1;
  TRecordBuffer b = ActiveBuffer();
  // An empty blob counts as null. It is still recorded below, so that posting replaces the stored
  // blob; the table itself does not change until then.
  b[fno] = bytes.empty() ? 0 : 1;
  pendingBlobs_[fno] = std::move(bytes);
  DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(&field));
}

std::unique_ptr<TStream> TKXCustomClientDataSet::CreateBlobStream(TField& field, TBlobStreamMode mode) {
  return std::make_unique<TKXClientBlobStream>(*this, field, mode);
}

TKXClientBlobStream::TKXClientBlobStream(TKXCustomClientDataSet& ds, TField& field, TBlobStreamMode mode)
    : dataSet_(ds), field_(field), mode_(mode) {
  // Refused on construction, because the bytes are stored in the destructor, which cannot raise.
  if (mode != TBlobStreamMode::bmRead) {
    if (field.ReadOnly()) DatabaseErrorFmt("字段 '%s' 只读", {field.DisplayName()});
    TDataSetState s = ds.State();
    if (s != dsEdit && s != dsInsert && s != dsNewValue) DatabaseError("数据表不在编辑或插入状态");
  }
  // Read and read-write streams start with a copy of the current value, so what follows works on
  // that copy and not on the table.
  if (mode != TBlobStreamMode::bmWrite) {
    if (const std::string* b = ds.BlobOf(field)) Bytes() = *b;
  } else {
    modified_ = true;  // a write stream empties the field even when nothing is written
  }
}

// The bytes reach the dataset when the stream is destroyed, so a writing stream must be gone
// before the record is posted, and the dataset must outlive it. Errors are reported, since an
// exception must not leave a destructor.
TKXClientBlobStream::~TKXClientBlobStream() {
  if (!modified_) return;
  try {
    dataSet_.StoreBlob(field_, Bytes());
  } catch (...) {
    HandleCurrentDataException(dataSet_.Dialogs());
  }
}

std::int64_t TKXClientBlobStream::Write(const void* buffer, std::int64_t count) {
  // A read stream takes no bytes and says so by the count of 0.
  if (mode_ == TBlobStreamMode::bmRead) return 0;
  modified_ = true;
  return TMemoryStream::Write(buffer, count);
}

void TKXClientBlobStream::SetSize(std::int64_t size) {
  if (mode_ == TBlobStreamMode::bmRead) return;
  modified_ = true;
  TMemoryStream::SetSize(size);
}

// ---- change log ---------------------------------------------------------------------------------------------------

void TKXCustomClientDataSet::LeaveEditMode() {
  // Leaves key entry as well as editing, so what follows works on settled records.
  if (Active() && (State() == dsEdit || State() == dsInsert || State() == dsSetKey)) CheckBrowseMode();
}

int TKXCustomClientDataSet::ChangeCount() const { return table_ ? table_->ChangeCount() : 0; }

int TKXCustomClientDataSet::SavePoint() {
  // A pending edit is settled first, so it lies before the point and a later rollback keeps it.
  LeaveEditMode();
  return table_ ? table_->SavePoint() : 0;
}

void TKXCustomClientDataSet::SetSavePoint(int savePoint) {
  CheckActive();
  // Cancelled rather than posted: posting would add a change to the log just before it is rolled
  // back.
  if (State() == dsEdit || State() == dsInsert) Cancel();
  Engine([&] { table_->RollBack(savePoint); });
  // Other views of the table are told; this one passes its own cursor to be left out and resyncs
  // itself below.
  table_->NotifyOthers(cursor_.get());
  CursorPosChanged();
  Resync(0);
}

void TKXCustomClientDataSet::MergeChangeLog() {
  LeaveEditMode();
  if (!table_) return;
  try {
    table_->AcceptChanges();
  } catch (const EDSError&) {
    // the status of accepting changes is not reported
  }
}

void TKXCustomClientDataSet::CancelUpdates() { SetSavePoint(0); }

bool TKXCustomClientDataSet::UndoLastChange(bool followChange) {
  CheckActive();
  if (State() == dsEdit || State() == dsInsert) Cancel();
  if (table_->ChangeCount() == 0) return false;
  // Asked before the undo, which takes that change out of the log.
  int row = table_->LastChangedRow();
  Engine([&] { table_->UndoLastChange(); });
  table_->NotifyOthers(cursor_.get());
  CursorPosChanged();
  // If the row can no longer be reached, the view is simply refreshed where it is.
  if (followChange && cursor_->GotoRow(row)) {
    Resync(rmCenter);
  } else {
    Resync(0);
  }
  return true;
}

void TKXCustomClientDataSet::RevertRecord() {
  CheckActive();
  if (State() == dsEdit || State() == dsInsert) Cancel();
  if (IsEmpty()) return;
  std::int32_t row = GetInfo(ActiveBuffer()).row;
  Engine([&] { table_->RevertRecord(row); });
  table_->NotifyOthers(cursor_.get());
  CursorPosChanged();
  Resync(0);
}

void TKXCustomClientDataSet::EmptyDataSet() {
  CheckActive();
  LeaveEditMode();
  Engine([&] { table_->Reset(); });
  table_->NotifyOthers(cursor_.get());
  // The row the cursor stood on is gone after the reset.
  cursor_->MoveToBOF();
  CursorPosChanged();
  Resync(0);
}

TUpdateStatus TKXCustomClientDataSet::UpdateStatus() const {
  if (!table_ || IsEmpty()) return TUpdateStatus::usUnmodified;
  if (State() == dsInsert) return TUpdateStatus::usInserted;
  // The status was copied into the buffer when the record was read, so a stored record being
  // edited keeps its former status until it is posted.
  switch (GetInfo(ActiveBuffer()).status) {
    case dsengine::usModified: return TUpdateStatus::usModified;
    case dsengine::usInserted: return TUpdateStatus::usInserted;
    case dsengine::usDeleted: return TUpdateStatus::usDeleted;
    default: return TUpdateStatus::usUnmodified;
  }
}

// ---- indexes ---------------------------------------------------------------------------------------------------------

void TKXCustomClientDataSet::SetIndexName(const std::string& v) { SetIndex(v, false, indexDescending_); }

// An empty list is stored as an empty index name, which means the table's natural order.
void TKXCustomClientDataSet::SetIndexFieldNames(const std::string& v) { SetIndex(v, !v.empty(), indexDescending_); }

void TKXCustomClientDataSet::SetIndexDescending(bool v) { SetIndex(indexName_, indexIsFieldList_, v); }

void TKXCustomClientDataSet::SetIndex(const std::string& value, bool fieldList, bool descending) {
  if (Active()) {
    LeaveEditMode();
    UpdateCursorPos();
    // The direction matters just for a field list; a named index has its own, so a change of
    // indexDescending_ alone does not rebuild the view.
    bool unchanged = value == indexName_ && fieldList == indexIsFieldList_ &&
                     (!fieldList || indexDescending_ == descending);
    if (!unchanged) {
      std::string oldName = indexName_;
      bool oldList = indexIsFieldList_, oldDesc = indexDescending_;
      indexName_ = value;
      indexIsFieldList_ = fieldList;
      indexDescending_ = descending;
      // Kept by row number, so the same record can be found again in the new order.
      int row = IsEmpty() ? -1 : GetInfo(ActiveBuffer()).row;
      try {
        ApplyIndex();
      } catch (...) {
        indexName_ = oldName;
        indexIsFieldList_ = oldList;
        indexDescending_ = oldDesc;
        // The new index could not be used: the old settings are put back and applied again before
        // the error goes on, so the cursor and the properties agree.
        ApplyIndex();
        throw;
      }
      // A range is tied to the key of the index it was set on. The old one no longer counts, and a
      // master's range is built anew for the new key.
      rangeActive_ = false;
      CheckMasterRange();
      CursorPosChanged();
      if (row >= 0 && cursor_->GotoRow(row)) {
        Resync(0);
      } else {
        cursor_->MoveToBOF();
        Resync(0);
        First();
      }
    }
  }
  // Also reached while closed; the settings are then just stored, and InternalOpen applies them.
  indexName_ = value;
  indexIsFieldList_ = fieldList;
  indexDescending_ = descending;
}

void TKXCustomClientDataSet::ApplyIndex() {
  // An empty name gives the natural order, a field list a temporary index, and another name an
  // index of the table.
  if (indexName_.empty()) {
    cursor_->SetIndex(nullptr);
    return;
  }
  if (indexIsFieldList_) {
    dsengine::IndexDesc desc;
    for (const auto& n : SplitFieldNames(indexName_)) {
      TField* f = FieldByName(n);
      if (f->FieldNo() < 1) DatabaseErrorFmt("Field '%s' is of an unsupported type", {f->FieldName()});
      desc.fields.push_back(f->FieldNo() - 1);
      // A field list has one direction for the whole key and compares case-sensitively.
      desc.descending.push_back(indexDescending_);
      desc.caseInsensitive.push_back(false);
    }
    auto ix = Engine([&] { return table_->TempIndex(desc); });
    cursor_->SetIndex(ix);
    return;
  }
  auto ix = table_->FindIndex(indexName_);
  if (!ix) {
    // Reached when the table has no index of this name; the name then stands for the natural
    // order.
    if (SameText(indexName_, "DEFAULT_ORDER")) {
      cursor_->SetIndex(nullptr);
      return;
    }
    DatabaseErrorFmt("Index '%s' not found", {indexName_});
  }
  cursor_->SetIndex(ix);
}

// These are the engine's field indexes, counted from 0, in key order; add 1 to use them with
// FieldByNumber. The list is empty when no index is set, which callers take as "no index".
std::vector<int> TKXCustomClientDataSet::CurrentIndexFields() const {
  if (!cursor_ || !cursor_->CurrentIndex()) return {};
  return cursor_->CurrentIndex()->Desc().fields;
}

TIndexDefs& TKXCustomClientDataSet::IndexDefs() {
  // While there is a table, the list is rebuilt from it on each call, so a reference to one of its
  // items does not last beyond the next call. Without a table, it holds what AddIndex collected
  // for CreateDataSet.
  if (table_) {
    indexDefs_.Clear();
    for (const auto& ix : table_->NamedIndexes()) {
      const auto& d = ix->Desc();
      TIndexDef& def = indexDefs_.AddIndexDef();
      def.Name = d.name;
      // The options are set when the whole key agrees: an index on A and B, both descending, gets
      // DescFields "A;B" and ixDescending. An index without fields gets neither option.
      bool allDesc = !d.fields.empty(), allCi = !d.fields.empty();
      for (std::size_t i = 0; i < d.fields.size(); ++i) {
        const std::string& fn = table_->Fields()[d.fields[i]].name;
        def.Fields += (i ? ";" : "") + fn;
        if (d.descending[i]) def.DescFields += (def.DescFields.empty() ? "" : ";") + fn;
        if (d.caseInsensitive[i]) def.CaseInsFields += (def.CaseInsFields.empty() ? "" : ";") + fn;
        allDesc = allDesc && d.descending[i];
        allCi = allCi && d.caseInsensitive[i];
      }
      if (d.unique) def.Options |= ixUnique;
      if (d.primary) def.Options |= ixPrimary;
      if (allDesc) def.Options |= ixDescending;
      if (allCi) def.Options |= ixCaseInsensitive;
    }
    indexDefs_.Updated = true;
  }
  return indexDefs_;
}

int TKXCustomClientDataSet::IndexFieldCount() const { return static_cast<int>(CurrentIndexFields().size()); }

TField* TKXCustomClientDataSet::IndexFields(int n) const {
  auto idx = CurrentIndexFields();
  if (n < 0 || n >= static_cast<int>(idx.size())) DatabaseError("Field index out of range");
  TField* f = Fields().FieldByNumber(idx[n] + 1);
  // The key may use a column that has no field object, for instance a hidden one; its name then
  // comes from the table.
  if (!f) DatabaseErrorFmt("Cannot access index field '%s'", {table_->Fields()[idx[n]].name});
  return f;
}

void TKXCustomClientDataSet::AddIndex(const std::string& name, const std::string& fields, TIndexOptions options,
                                      const std::string& descFields, const std::string& caseInsFields,
                                      int groupingLevel) {
  TIndexDef def;
  def.Name = name;
  def.Fields = fields;
  def.Options = options;
  def.DescFields = descFields;
  def.CaseInsFields = caseInsFields;
  def.GroupingLevel = groupingLevel;
  // Without a table the definition is just noted; CreateDataSet builds the index later.
  if (!table_) {
    indexDefs_.AddIndexDef() = def;
    return;
  }
  LeaveEditMode();
  dsengine::IndexDesc desc;
  desc.name = name;
  for (const auto& fn : SplitFieldNames(fields)) {
    int no = table_->FieldNumber(fn);
    if (no < 0) DatabaseErrorFmt("Field '%s' not found", {fn});
    desc.fields.push_back(no);
    bool dsc = (options & ixDescending) != 0, ci = (options & ixCaseInsensitive) != 0;
    for (const auto& x : SplitFieldNames(descFields)) dsc = dsc || SameText(x, fn);
    for (const auto& x : SplitFieldNames(caseInsFields)) ci = ci || SameText(x, fn);
    desc.descending.push_back(dsc);
    desc.caseInsensitive.push_back(ci);
  }
  desc.unique = (options & ixUnique) != 0;
  desc.primary = (options & ixPrimary) != 0;
  Engine([&] { table_->AddIndex(desc, true); });
}

void TKXCustomClientDataSet::DeleteIndex(const std::string& name) {
  if (!table_) {
    int i = indexDefs_.IndexOf(name);
    if (i >= 0) indexDefs_.Delete(i);
    return;
  }
  LeaveEditMode();
  // An index in use is first exchanged for the natural order, so the cursor no longer works with
  // it when it is deleted.
  if (!indexIsFieldList_ && SameText(indexName_, name)) SetIndexName({});
  Engine([&] { table_->DeleteIndex(name); });
}

std::vector<std::string> TKXCustomClientDataSet::GetIndexNames() {
  std::vector<std::string> out;
  for (const auto& d : IndexDefs()) out.push_back(d.Name);
  return out;
}

bool TKXCustomClientDataSet::GetIsIndexField(const TField& field) const {
  if (field.FieldNo() < 1) return false;
  auto idx = CurrentIndexFields();
  return std::find(idx.begin(), idx.end(), field.FieldNo() - 1) != idx.end();
}

// ---- keys and ranges ---------------------------------------------------------------------------------------------------

void TKXCustomClientDataSet::SetKey() {
  CheckBrowseMode();
  if (!cursor_->CurrentIndex()) DatabaseError("No index currently active");
  keyIndex_ = 0;
  // Zero bytes make the whole key null. EditKey leaves this out and so goes on with the former
  // values.
  std::memset(keyBuffers_[0], 0, static_cast<std::size_t>(GetRecordSize()));
  SetState(dsSetKey);
  DataEvent(deDataSetChange, 0);
}

void TKXCustomClientDataSet::EditKey() {
  CheckBrowseMode();
  if (!cursor_->CurrentIndex()) DatabaseError("No index currently active");
  keyIndex_ = 0;
  SetState(dsSetKey);
  DataEvent(deDataSetChange, 0);
}

void TKXCustomClientDataSet::Post() {
  // In key entry there is no record to write: the values are already in the key buffer, and just
  // the state changes.
  if (State() == dsSetKey) {
    DataEvent(deCheckBrowseMode, 0);
    SetState(dsBrowse);
    DataEvent(deDataSetChange, 0);
    return;
  }
  TDataSet::Post();
}

void TKXCustomClientDataSet::Cancel() {
  if (State() == dsSetKey) {
    SetState(dsBrowse);
    DataEvent(deDataSetChange, 0);
    return;
  }
  TDataSet::Cancel();
}

namespace {
// Counts the leading key fields that have a value and stops at the first null. With key fields {2,
// 0, 5}, of which 2 and 5 are set, the result is 1: a value behind a gap cannot narrow a search.
int AssignedKeyFields(const std::vector<int>& idx, const std::uint8_t* image) {
  int n = 0;
  while (n < static_cast<int>(idx.size()) && image[idx[n]] != 0) ++n;
  return n;
}
}  // namespace

bool TKXCustomClientDataSet::SeekKey(bool nearest) {
  CheckBrowseMode();
  DoBeforeScroll();
  CursorPosChanged();
  auto idx = CurrentIndexFields();
  // A count given by SetKeyFieldCount wins over the number of assigned fields.
  int n = keyFieldCounts_[0] > 0 ? keyFieldCounts_[0] : AssignedKeyFields(idx, keyBuffers_[0]);
  std::vector<std::uint8_t> key = table_->PackImage(keyBuffers_[0]);
  // A key without values finds nothing; GotoNearest then goes to the last record.
  return n > 0 && Engine([&] { return cursor_->FindKey(key, n, nearest); });
}

bool TKXCustomClientDataSet::GotoKey() {
  bool found = SeekKey(false);
  if (found) {
    Resync(rmExact | rmCenter);
    DoAfterScroll();
  }
  return found;
}

void TKXCustomClientDataSet::GotoNearest() {
  // No record at or after the key means that the key lies beyond the end, so the last record is
  // the nearest.
  if (!SeekKey(true)) {
    Last();
    return;
  }
  Resync(rmExact | rmCenter);
  DoAfterScroll();
}

void TKXCustomClientDataSet::AssignKeyValues(const std::vector<Variant>& values) {
  // Values go to the index fields by position, and surplus values are ignored. The dataset must be
  // in dsSetKey, so that they land in the buffer chosen by keyIndex_ and not in the record.
  auto idx = CurrentIndexFields();
  for (std::size_t i = 0; i < values.size() && i < idx.size(); ++i) {
    Fields().FieldByNumber(idx[i] + 1)->SetAsVariant(values[i]);
  }
}

void TKXCustomClientDataSet::SetKeyValues(const std::vector<Variant>& values) {
  SetKey();
  try {
    AssignKeyValues(values);
  } catch (...) {
    // A value that cannot be stored must not leave the dataset in key entry.
    Cancel();
    throw;
  }
}

bool TKXCustomClientDataSet::FindKey(const std::vector<Variant>& values) {
  SetKeyValues(values);
  return GotoKey();
}

void TKXCustomClientDataSet::FindNearest(const std::vector<Variant>& values) {
  SetKeyValues(values);
  GotoNearest();
}

void TKXCustomClientDataSet::SetRangeStart() {
  SetKey();
  // Set after SetKey, which enters key entry with buffer 0; from here on the fields write to the
  // range start. SetRangeEnd does the same with buffer 2.
  keyIndex_ = 1;
  std::memset(keyBuffers_[1], 0, static_cast<std::size_t>(GetRecordSize()));
}

void TKXCustomClientDataSet::SetRangeEnd() {
  SetKey();
  keyIndex_ = 2;
  std::memset(keyBuffers_[2], 0, static_cast<std::size_t>(GetRecordSize()));
}

void TKXCustomClientDataSet::EditRangeStart() {
  EditKey();
  // Must follow EditKey, which sets the index to 0. The buffer is not cleared, so the former start
  // can be changed in part.
  keyIndex_ = 1;
}

void TKXCustomClientDataSet::EditRangeEnd() {
  EditKey();
  keyIndex_ = 2;
}

void TKXCustomClientDataSet::ApplyRange() {
  CheckBrowseMode();
  auto idx = CurrentIndexFields();
  if (idx.empty()) DatabaseError("No index currently active");
  // Start and end are counted separately, so the two bounds may use different numbers of key
  // fields.
  int n1 = keyFieldCounts_[1] > 0 ? keyFieldCounts_[1] : AssignedKeyFields(idx, keyBuffers_[1]);
  int n2 = keyFieldCounts_[2] > 0 ? keyFieldCounts_[2] : AssignedKeyFields(idx, keyBuffers_[2]);
  std::vector<std::uint8_t> lo = table_->PackImage(keyBuffers_[1]);
  std::vector<std::uint8_t> hi = table_->PackImage(keyBuffers_[2]);
  Engine([&] { cursor_->SetRange(lo, n1, hi, n2, keyExclusive_[1], keyExclusive_[2]); });
  rangeActive_ = true;
  First();
}

void TKXCustomClientDataSet::CancelRange() {
  CheckBrowseMode();
  cursor_->DropRange();
  rangeActive_ = false;
  First();
}

void TKXCustomClientDataSet::SetRange(const std::vector<Variant>& start, const std::vector<Variant>& end) {
  SetRangeStart();
  AssignKeyValues(start);
  SetRangeEnd();
  AssignKeyValues(end);
  ApplyRange();
}

bool TKXCustomClientDataSet::KeyExclusive() const { return keyExclusive_[keyIndex_]; }

// Applies to the key last chosen, for example the range start after SetRangeStart; the same holds
// for the field count. ApplyRange reads the settings of keys 1 and 2.
void TKXCustomClientDataSet::SetKeyExclusive(bool v) { keyExclusive_[keyIndex_] = v; }

int TKXCustomClientDataSet::KeyFieldCount() const { return keyFieldCounts_[keyIndex_]; }

void TKXCustomClientDataSet::SetKeyFieldCount(int n) { keyFieldCounts_[keyIndex_] = n; }

// Builds a key from values without entering key entry, so neither state nor key buffers change.
// nFields is the number of values used: three values for an index of two fields give 2.
std::vector<std::uint8_t> TKXCustomClientDataSet::KeyImage(const std::vector<Variant>& values, int& nFields) const {
  auto idx = CurrentIndexFields();
  Row r = table_->BlankRow();
  nFields = static_cast<int>(std::min(values.size(), idx.size()));
  for (int i = 0; i < nFields; ++i) table_->SetValue(r, idx[i], values[i]);
  return std::vector<std::uint8_t>(r.data.begin(), r.data.end());
}

// ---- master/detail ---------------------------------------------------------------------------------------------------------

TDataSource* TKXCustomClientDataSet::MasterSource() const { return masterLink_->DataSource(); }

void TKXCustomClientDataSet::SetMasterSource(TDataSource* ds) {
  // Following one's own records as master would send each move round in a circle.
  if (ds && IsLinkedTo(ds)) DatabaseError("Circular datalinks are not allowed");
  masterLink_->SetDataSource(ds);
}

const std::string& TKXCustomClientDataSet::MasterFields() const { return masterLink_->FieldNames(); }

void TKXCustomClientDataSet::SetMasterFields(const std::string& v) { masterLink_->SetFieldNames(v); }

void TKXCustomClientDataSet::CheckMasterRange() {
  if (!cursor_) return;
  if (masterLink_->Active() && !masterLink_->Fields().empty()) {
    auto idx = CurrentIndexFields();
    if (idx.empty()) DatabaseError("No index currently active");
    std::vector<Variant> values;
    for (TField* f : masterLink_->Fields()) values.push_back(f->AsVariant());
    int n;
    auto key = KeyImage(values, n);
    // With more master fields than key fields the surplus could not be compared, and the detail
    // would show records that do not match the master.
    if (static_cast<int>(values.size()) > static_cast<int>(idx.size())) {
      DatabaseError("Field index out of range");
    }
    // The same key as start and end leaves the records whose leading key fields equal the master's
    // values. For a master value of 7, these are the rows with 7 in the first key field.
    Engine([&] { cursor_->SetRange(key, n, key, n); });
    rangeActive_ = true;
  } else if (rangeActive_) {
    cursor_->DropRange();
    rangeActive_ = false;
  }
}

void TKXCustomClientDataSet::MasterChanged() {
  CheckBrowseMode();
  CheckMasterRange();
  First();
}

void TKXCustomClientDataSet::MasterDisabled() {
  // The link can be disabled while the dataset is closed, when there is no cursor to use.
  if (!Active()) return;
  CheckBrowseMode();
  cursor_->DropRange();
  rangeActive_ = false;
  First();
}

// ---- filters ---------------------------------------------------------------------------------------------------------------

void TKXCustomClientDataSet::DropFilters() {
  if (!cursor_) return;
  // An id of 0 means no such filter. The cursor's filters go before the expression, since one of
  // them points to it.
  if (exprFilterId_) cursor_->DropFilter(exprFilterId_);
  if (callbackFilterId_) cursor_->DropFilter(callbackFilterId_);
  exprFilterId_ = callbackFilterId_ = 0;
  filterExpr_.reset();
}

void TKXCustomClientDataSet::ApplyFilters() {
  DropFilters();
  if (!cursor_ || !Filtered()) return;
  if (!Trim(Filter()).empty()) {
    TableFilterFields tf(*table_);
    filterExpr_ = std::make_unique<TFilterExpr>(Filter(), tf, FilterOptions());
    // The cursor's filter keeps plain pointers. They stay valid because DropFilters and
    // InternalClose remove the filter together with the expression.
    const TFilterExpr* expr = filterExpr_.get();
    const dsengine::Table* t = table_.get();
    exprFilterId_ = cursor_->AddFilter([expr, t](const Row& r, int) { return expr->Matches(RowFilterRecord(*t, r)); });
  }
  if (OnFilterRecord()) {
    callbackFilterId_ = cursor_->AddFilter([this](const Row& r, int rowId) {
      // The handler reads fields as usual: in state dsFilter they come from this buffer, and blobs
      // come from filterRow_. Calculated fields are cleared and so read as null.
      table_->ExpandRow(r, filterBuffer_);
      ClearCalcFields(filterBuffer_);
      // Kept and put back afterwards, as Lookup uses the same two members and one use can run
      // inside another.
      const Row* saveRow = filterRow_;
      const int saveRowId = filterRowId_;
      filterRow_ = &r;
      filterRowId_ = rowId;
      TDataSetState save = SetTempState(dsFilter);
      bool accept = true;
      try {
        OnFilterRecord()(*this, accept);
      } catch (...) {
        HandleCurrentDataException(Dialogs());
        // After an error the row is shown, whatever the handler had already set, so that a faulty
        // handler does not hide data.
        accept = true;
      }
      RestoreState(save);
      filterRow_ = saveRow;
      filterRowId_ = saveRowId;
      return accept;
    });
  }
}

void TKXCustomClientDataSet::ReapplyFilters(const std::function<void(bool newSetting)>& store) {
  // store(true) puts the new setting in place and store(false) the old one. If the new filter
  // cannot be built, the old setting is applied again before the error goes on, so the setting and
  // the records shown agree.
  store(true);
  try {
    ApplyFilters();
  } catch (...) {
    store(false);
    ApplyFilters();
    throw;
  }
}

void TKXCustomClientDataSet::SetFiltered(bool value) {
  if (!Active()) {
    StoreFiltered(value);
    // While closed the value is just stored; InternalOpen applies the filters.
    return;
  }
  CheckBrowseMode();
  if (value != Filtered()) ReapplyFilters([&](bool use) { StoreFiltered(use ? value : !value); });
  First();
}

void TKXCustomClientDataSet::SetFilterText(const std::string& value) {
  if (!BeginFilterChange(value)) return;
  const std::string old = Filter();
  ReapplyFilters([&](bool use) { StoreFilterText(use ? value : old); });
  First();
}

void TKXCustomClientDataSet::SetFilterOptions(TFilterOptionSet value) {
  if (!BeginFilterChange(value)) return;
  const TFilterOptionSet old = FilterOptions();
  ReapplyFilters([&](bool use) { StoreFilterOptions(use ? value : old); });
  First();
}

void TKXCustomClientDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
  if (Active()) {
    CheckBrowseMode();
    StoreOnFilterRecord(std::move(handler));
    if (Filtered()) {
      ApplyFilters();
      First();
    }
  } else {
    StoreOnFilterRecord(std::move(handler));
  }
}

bool TKXCustomClientDataSet::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  SetFound(false);
  // Puts the cursor on the active record, from which a search without restart goes on. After that
  // it is reported as moved, since the search leaves it elsewhere.
  UpdateCursorPos();
  CursorPosChanged();
  bool was = Filtered();
  // With the filter switched off, it is applied just for this search. StoreFiltered is used
  // because SetFiltered would also go to the first record. The guard undoes the setting if the
  // filter cannot be built.
  if (!was) {
    StoreFiltered(true);
    TScopeFail undo([this] {
      StoreFiltered(false);
      DropFilters();
    });
    ApplyFilters();
  }
  bool found;
  if (goForward) {
    if (restart) cursor_->MoveToBOF();
    found = cursor_->Next();
  } else {
    if (restart) cursor_->MoveToEOF();
    found = cursor_->Prior();
  }
  // Dropped before Resync, so the record found is shown among its unfiltered neighbours.
  if (!was) {
    StoreFiltered(false);
    DropFilters();
  }
  SetFound(found);
  if (found) {
    Resync(rmExact | rmCenter);
    DoAfterScroll();
  }
  return found;
}

// ---- locate and lookup --------------------------------------------------------------------------------------------------------

std::string TKXCustomClientDataSet::LocateFilterText(const std::vector<TField*>& fields, const Variant& keyValues,
                                                     TLocateOptions options) const {
  std::string text;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    TField* f = fields[i];
    // A single field takes the value as it is. Several fields take the elements of an array by
    // position, and a missing element counts as null. ID with 5 gives [ID]=5.
    Variant v = fields.size() == 1 ? keyValues
                                   : (keyValues.IsArray() && i < keyValues.Elements().size() ? keyValues.Elements()[i]
                                                                                             : Variant::Null());
    std::string cond;
    if (v.IsEmptyOrNull()) {
      cond = FormatMessage("[%s] IS NULL", {f->FieldName()});
    } else {
      std::string valueText;
      switch (f->DataType()) {
        case ftString: case ftFixedChar: case ftWideString: case ftGuid: {
          std::string s = v.AsString();
          // An empty key finds a text stored empty, as the index does (FindKey), not a null
          // one, which a filter takes for equal to ''.
          if (s.empty() && !((options & loPartialKey) && i + 1 == fields.size())) {
            cond = FormatMessage("([%s] IS NOT NULL and [%s]='')", {f->FieldName(), f->FieldName()});
            break;
          }
          // A partial key applies to the last field; the fields before it must match in full.
          if ((options & loPartialKey) && i + 1 == fields.size()) s += "*";
          valueText = FilterQuote(s);
          break;
        }
        case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint:
        case ftFloat: case ftCurrency: case ftBCD: case ftFMTBcd:
          // 17 digits read back as the same double; the 15 of FloatToStr would miss 0.1 + 0.2.
          valueText = v.Type() == VarType::Float ? FloatToStrF(v.AsFloat(), TFloatFormat::ffGeneral, 17, 0) : v.AsString();
          break;
        case ftBoolean: valueText = v.AsBoolean() ? "True" : "False"; break;
        case ftDate: case ftTime: case ftDateTime: case ftTimeStamp: {
          std::string s;
          if (v.Type() == VarType::DateTime || v.IsNumeric()) {
            TDateTime d = v.AsDateTime();
            // A time field is compared without a date, and a value at midnight is written as a
            // date alone.
            if (f->DataType() == ftTime) s = FormatDateTime("hh:nn:ss.zzz", d);
            else if (TimeOf(d) == 0) s = FormatDateTime("yyyy/mm/dd", d);
            else s = FormatDateTime("yyyy/mm/dd hh:nn:ss.zzz", d);
          } else {
            s = v.AsString();
          }
          valueText = FilterQuote(s);
          break;
        }
        default: DatabaseErrorFmt("Field '%s' is of an unsupported type", {f->FieldName()});
      }
      // Null and empty keys have set their own condition above.
      if (cond.empty()) cond = FormatMessage("[%s]=%s", {f->FieldName(), valueText});
    }
    if (!text.empty()) text += " and ";
    text += cond;
  }
  return text;
}

// The filter expression decides whether a row matches; the current index can only narrow the rows
// it is tried on. The row is handed back, or a negative number if there is none, and moving to it
// is left to the caller.
bool TKXCustomClientDataSet::LocateRecord(std::string_view keyFields, const Variant& keyValues,
                                          TLocateOptions options, int& row) {
  CheckBrowseMode();
  CursorPosChanged();
  auto fields = GetFieldList(keyFields);
  if (fields.empty()) return false;
  for (TField* f : fields) {
    if (f->FieldNo() < 1) DatabaseErrorFmt("Field '%s' is of an unsupported type", {f->FieldName()});
  }
  std::string text = LocateFilterText(fields, keyValues, options);
  TFilterOptions fo = 0;
  if (options & loCaseInsensitive) fo |= foCaseInsensitive;
  // Without a partial key, an asterisk at the end of a value is ordinary text to be matched.
  if (!(options & loPartialKey)) fo |= foNoPartialCompare;
  TableFilterFields tf(*table_);
  TFilterExpr expr(text, tf, fo);
  auto match = [&](const Row& r) { return expr.Matches(RowFilterRecord(*table_, r)); };

  // Narrow the search by the current index when its leading fields are the key fields.
  std::vector<Variant> values;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    values.push_back(fields.size() == 1 ? keyValues
                                        : (keyValues.IsArray() && i < keyValues.Elements().size()
                                               ? keyValues.Elements()[i]
                                               : Variant::Null()));
  }
  const std::vector<std::uint8_t>* keyPtr = nullptr;
  std::vector<std::uint8_t> key;
  int nKey = 0, partial = -1;
  if (cursor_->CurrentIndex()) {
    const auto& d = cursor_->CurrentIndex()->Desc();
    // The key fields must be the first fields of the index in the same order. For an index on
    // A;B;C, the keys A and A;B qualify, while B or A;C do not. Null values rule the index out.
    bool usable = fields.size() <= d.fields.size();
    for (std::size_t i = 0; usable && i < fields.size(); ++i) {
      const auto& fd = table_->Fields()[fields[i]->FieldNo() - 1];
      usable = d.fields[i] == fields[i]->FieldNo() - 1 && !values[i].IsEmptyOrNull();
      if (usable && dsengine::IsStringType(fd.type)) {
        // The index must treat case as the search does; otherwise matching rows could lie outside
        // the stretch it yields. Empty texts are searched without it.
        usable = d.caseInsensitive[i] == ((options & loCaseInsensitive) != 0) && !values[i].AsString().empty();
        if (usable && (options & loPartialKey) && i + 1 == fields.size()) {
          usable = !d.descending[i];
          // Counted in bytes of the GBK text, not in characters: "ab中" counts 4.
          partial = static_cast<int>(gbk::ByteLength(values[i].AsString()));
        }
      }
    }
    if (usable) {
      try {
        key = KeyImage(values, nKey);
        keyPtr = &key;
      } catch (...) {
        keyPtr = nullptr;  // a value the field cannot hold: search without the index
      }
    }
  }
  // The partial length may have been set before the index proved unusable, so it counts just
  // together with a key.
  row = cursor_->LocateFirst(match, keyPtr, nKey, keyPtr ? partial : -1);
  return row >= 0;
}

bool TKXCustomClientDataSet::Locate(std::string_view keyFields, const Variant& keyValues, TLocateOptions options) {
  DoBeforeScroll();
  int row;
  bool found = LocateRecord(keyFields, keyValues, options, row);
  if (found) {
    cursor_->GotoRow(row);
    Resync(rmExact | rmCenter);
    DoAfterScroll();
  }
  return found;
}

Variant TKXCustomClientDataSet::Lookup(std::string_view keyFields, const Variant& keyValues,
                                       std::string_view resultFields) {
  int row;
  if (!LocateRecord(keyFields, keyValues, 0, row)) return Variant::Null();
  // The result is read from the filter buffer in state dsFilter, so the active record stays where
  // it is. Calculated fields are worked out in that buffer as well, so they can be among the
  // result fields.
  CopyRowToBuffer(row, filterBuffer_);
  const Row& r = table_->RowAt(row);
  const Row* saveRow = filterRow_;
  const int saveRowId = filterRowId_;
  filterRow_ = &r;
  filterRowId_ = row;
  GetCalcFields(filterBuffer_);
  TDataSetState save = SetTempState(dsFilter);
  TScopeExit restore([&] {
    RestoreState(save);
    filterRow_ = saveRow;
    filterRowId_ = saveRowId;
  });
  return FieldValues(resultFields);
}

// ---- clones ----------------------------------------------------------------------------------------------------------------------

void TKXCustomClientDataSet::CloneCursor(TKXCustomClientDataSet& source, bool reset, bool keepSettings) {
  source.CheckActive();
  // Taken before closing: a dataset cloning itself goes on with its own table.
  std::shared_ptr<dsengine::Table> shared = source.table_;
  Close();
  // reset clears the settings and wins over keepSettings; keepSettings leaves this dataset's own;
  // with neither, the source's settings are taken over.
  if (reset) {
    StoreFilterText({});
    StoreOnFilterRecord(nullptr);
    StoreFiltered(false);
    indexName_.clear();
    indexIsFieldList_ = false;
    indexDescending_ = false;
    masterLink_->SetDataSource(nullptr);
    masterLink_->SetFieldNames({});
    readOnly_ = false;
    providerName_.clear();
  } else if (!keepSettings) {
    StoreFilterText(source.Filter());
    StoreOnFilterRecord(source.OnFilterRecord());
    StoreFilterOptions(source.FilterOptions());
    StoreFiltered(source.Filtered());
    indexName_ = source.indexName_;
    indexIsFieldList_ = source.indexIsFieldList_;
    indexDescending_ = source.indexDescending_;
    masterLink_->SetDataSource(source.MasterSource());
    masterLink_->SetFieldNames(source.MasterFields());
    readOnly_ = source.readOnly_;
    providerName_ = source.providerName_;
  }
  // Data held from before must not come back, as the dataset now works on the shared table.
  heldTable_.reset();
  heldPacket_.clear();
  // A clone given no boxes of its own reports through its source's, and refuses a change
  // of read-only rows as its source does.
  if (!GivenDialogs()) SetDialogs(source.GivenDialogs());
  if (GivenReadOnlyMessage().empty()) SetReadOnlyMessage(source.GivenReadOnlyMessage());
  // Set just while opening: InternalOpen then takes the shared table and leaves its trimming and
  // read-only settings alone.
  cloneSource_ = &source;
  cloneTable_ = std::move(shared);
  TScopeExit done([this] {
    cloneSource_ = nullptr;
    cloneTable_.reset();
  });
  Open();
}

// ---- aggregates ------------------------------------------------------------------------------------------------------------------------

TKXAggregate& TKXAggregates::Add() {
  // The items are held by pointer, so the reference returned stays good when the list grows.
  items_.push_back(std::make_unique<TKXAggregate>(dataSet_));
  return *items_.back();
}

TKXAggregate* TKXAggregates::Find(std::string_view name) const {
  for (const auto& a : items_) {
    if (SameText(a->AggregateName(), name)) return a.get();
  }
  return nullptr;
}

void TKXAggregate::CheckInactiveProp() const {
  // Expression, grouping level and index name can be set while the aggregate is inactive; switch
  // it off to change them.
  if (active_) DatabaseError("Property may not be modified while aggregate is active");
}

void TKXAggregate::SetActive(bool v) { active_ = v; }

void TKXAggregate::SetExpression(std::string v) {
  CheckInactiveProp();
  expression_ = std::move(v);
}

void TKXAggregate::SetGroupingLevel(int v) {
  CheckInactiveProp();
  groupingLevel_ = v;
}

void TKXAggregate::SetIndexName(std::string v) {
  CheckInactiveProp();
  indexName_ = std::move(v);
}

// Computes the value anew on each call by walking the cursor over its records, so filters and
// ranges count. The result is null while the aggregate or the dataset's aggregates are off, when
// closed, or when the expression cannot be read.
Variant TKXAggregate::Value() const {
  auto* ds = dataSet_;
  if (!active_ || !ds->aggregatesActive_ || !ds->cursor_) return Variant::Null();
  std::string e = Trim(expression_);
  // For SUM([Amount]) the parentheses are at 3 and 12, which gives the function SUM and the
  // argument [Amount]; the brackets are then taken off.
  auto open = e.find('('), close = e.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return Variant::Null();
  std::string fn = Trim(e.substr(0, open));
  std::string arg = Trim(e.substr(open + 1, close - open - 1));
  if (arg.size() >= 2 && arg.front() == '[' && arg.back() == ']') arg = arg.substr(1, arg.size() - 2);
  const dsengine::Table& t = *ds->table_;
  int field = arg == "*" ? -1 : t.FieldNumber(arg);
  // COUNT(*) goes on with field -1 and counts rows; an unknown field or another function of *
  // gives null.
  if (field < 0 && !(SameText(fn, "COUNT") && arg == "*")) return Variant::Null();
  // the group of the current record
  std::vector<int> groupFields;
  auto idx = ds->CurrentIndexFields();
  // The group is made of the first groupingLevel_ fields of the current index. At level 0 the list
  // is empty and each record the cursor walks belongs.
  for (int i = 0; i < groupingLevel_ && i < static_cast<int>(idx.size()); ++i) groupFields.push_back(idx[i]);
  std::vector<std::uint8_t> current;
  if (!groupFields.empty()) {
    if (ds->IsEmpty()) return Variant::Null();
    current = t.PackImage(ds->ActiveBuffer());
  }
  double sum = 0;
  long long count = 0;
  Variant best;
  dsengine::Cursor& c = *ds->cursor_;
  // The walk leaves the cursor behind the last record, so the base must place it again before it
  // is next used.
  ds->CursorPosChanged();
  c.MoveToBOF();
  while (c.Next()) {
    const Row& r = t.RowAt(c.CurrentRow());
    bool inGroup = true;
    for (int g : groupFields) {
      if (t.CompareValues(r.data.data(), current.data(), g) != 0) {
        inGroup = false;
        break;
      }
    }
    if (!inGroup) continue;
    if (field < 0) {
      ++count;
      continue;
    }
    Variant v = t.GetValue(r, field);
    // Nulls are left out of the count too: for 10, null and 20, COUNT of the field is 2 and AVG is
    // 30 / 2 = 15.
    if (v.IsEmptyOrNull()) continue;
    ++count;
    if (SameText(fn, "SUM") || SameText(fn, "AVG")) {
      sum += v.AsFloat();
    } else if (SameText(fn, "MIN") || SameText(fn, "MAX")) {
      bool take = best.IsEmpty();
      if (!take) {
        int cmp;
        // Texts are compared in GBK order, other values as floating-point numbers. On a tie the
        // first value found stays.
        if (v.Type() == VarType::String) cmp = gbk::Compare(v.AsString(), best.AsString());
        else cmp = v.AsFloat() < best.AsFloat() ? -1 : (v.AsFloat() > best.AsFloat() ? 1 : 0);
        take = SameText(fn, "MIN") ? cmp < 0 : cmp > 0;
      }
      if (take) best = v;
    }
  }
  // COUNT is answered before the test for no values, so an empty group gives 0, where the other
  // functions give null.
  if (SameText(fn, "COUNT")) return Variant(static_cast<std::int64_t>(count));
  if (count == 0) return Variant::Null();
  if (SameText(fn, "SUM")) return Variant(sum);
  if (SameText(fn, "AVG")) return Variant(sum / static_cast<double>(count));
  if (SameText(fn, "MIN") || SameText(fn, "MAX")) return best;
  return Variant::Null();
}
