/*
 * Opens a table with its companion files (primary and secondary indexes, blob file, validity
 * checks) and serves header, positions, bookmarks and blob values from them. Open registers the
 * table with the database's lock component, finishes any interrupted family change, then
 * OpenFamily loads the parts in order, each relying on those before it. Close undoes this in
 * reverse, while ReopenFamily swaps the files under a registration that stays. Whether
 * PrimaryIndex is set decides how positions and bookmarks work: by record number and key, or by
 * block and slot. Blob changes go through a cache per field, and PostBlobs must put the stored
 * descriptors into the record before the record itself is written.
 */
#include "paradox/pdxtable.h"

#include <algorithm>
#include <cstring>

#include "base/format.h"
#include "base/scopeguard.h"
#include "paradox/pdxfamilyfiles.h"
#include "paradox/pdxlocale.h"
#include "paradox/pdxsession.h"

TPXTable::TPXTable(TFileEnv& env, TPXDatabase* database) : TPXBase(env), Database(database) {}

TPXTable::~TPXTable() {
  try {
    Close();
  } catch (...) {
    // a destructor cannot report; what was written stays written
  }
}

// With a database, any folder in FileName is dropped in favour of the database's own: "sub/orders"
// under "/data/" becomes "/data/orders.DB" before its case is matched to the disk.
std::string TPXTable::DataFileName() const {
  std::string dir = Database ? Database->Directory : ExtractFilePath(FileName);
  return ResolveFileCase(FileEnv(), ChangeFileExt(dir + ExtractFileName(FileName), ".DB"));
}

void TPXTable::ReadHeader() {
  // While headerLock_ is held the header in memory is kept, so changes made to it are not
  // overwritten by a fresh read.
  if (headerLock_ > 0) return;
  TPXBase::ReadHeader();
  // The file on disk still describes a keyed table when OpenPrimaryIndex found no .PX, so the
  // dropped key is applied again after each read; otherwise the table would turn keyed with no
  // index to search.
  if (keyDropped_) {
    header_[pxh::FileType] = 2;
    SetHeaderU16(pxh::KeyFieldCount, 0);
  }
}

void TPXTable::ClearRecord(std::uint8_t* record) {
  TPXBase::ClearRecord(record);
  if (!Val) return;
  for (const auto& c : Val->Checks) {
    if (!c.HasDefault || c.FieldNo < 1 || c.FieldNo > fields_.size()) continue;
    const TPDXFieldDesc& f = fields_[c.FieldNo - 1];
    // The default is copied raw over the field, so one whose size differs from the field's is
    // ignored rather than spilling into the next field or leaving part of this one unset.
    if (c.Default.size() != f.Length) continue;
    if (IsBlankBytes(c.Default.data(), c.Default.size()) &&
        (f.Kind == pk::Date || f.Kind == pk::Time || f.Kind == pk::Timestamp)) {
      // TODAY and NOW take the moment the record is made.
      TDateTime now = Now();
      if (f.Kind == pk::Timestamp) {
        double v = DateTimeToPDXValue(f.Kind, now);
        PutField(f.FieldNo, record, &v);
      } else {
        // Dates and times are passed to PutField as 32-bit integers and timestamps as doubles. A
        // date first loses its time of day through DateOf.
        std::int32_t v = static_cast<std::int32_t>(DateTimeToPDXValue(f.Kind, f.Kind == pk::Date ? DateOf(now) : now));
        PutField(f.FieldNo, record, &v);
      }
      continue;
    }
    std::memcpy(record + f.Offset, c.Default.data(), f.Length);
  }
}

void TPXTable::Flush() {
  TPXBase::Flush();
  for (auto& [name, index] : Indexes)
    if (index && index->Active()) index->Flush();
  if (Blob) Blob->FlushFile();
}

void TPXTable::ReadExtHeader() {
  if (!TakeExtImage(ExtHeader)) Damaged("the header is cut short");
}

void TPXTable::WriteExtHeader() { PutExtImage(ExtHeader); }

// FieldDefs is built from fields_, so the descriptors must be read first.
void TPXTable::ReadFieldInfo() {
  ReadFieldDescriptors();
  FieldDefs = std::make_unique<TPDXFieldDefs>(this);
  for (const auto& f : fields_) FieldDefs->Add(f);
}

// Gives null until ReadFieldInfo has made FieldDefs, and again after CloseFamily.
TPDXField* TPXTable::FieldByName(const std::string& name) { return FieldDefs ? FieldDefs->FieldByName(name) : nullptr; }

TPDXField* TPXTable::FieldByNumber(int fieldNo) { return FieldDefs ? FieldDefs->GetField(fieldNo) : nullptr; }

void TPXTable::ReadSortOrder() {
  int at = pxh::Size + le::U16(ExtHeader + pxh::ExtSortOrderName);
  SortOrderName.clear();
  if (at >= headerSize_) Damaged("the language name lies outside the header");
  stream_->SetPosition(at);
  // Reads at most 26 bytes and never past the header: with a 2048-byte header and a name at 2040,
  // only 8 bytes are read. The name ends at its first zero byte, or takes all the bytes read when
  // there is none.
  std::string name = stream_->ReadBytes(std::min(26, headerSize_ - at));
  SortOrderName = name.substr(0, name.find('\0'));
}

// NoLock makes Open skip the registration, so the table takes no part in locking and other users
// are not told of it.
PDXResult TPXTable::OpenToRead(const std::string& path) {
  NoLock = true;
  ReadOnly = true;
  FileName = path;
  return Open();
}

// Call before Open. The clone carries a copy of the source's lock entry and registration, and
// clone_ keeps Open from registering a second time and Close from releasing what the source still
// uses.
void TPXTable::MakeCloneOf(const TPXTable& source) {
  Database = source.Database;
  FileName = source.FileName;
  NoLock = source.NoLock;
  env_ = source.env_;
  LockInfo = source.LockInfo;
  registered_ = source.registered_;
  clone_ = true;
}

PDXResult TPXTable::Open() {
  if (active_) return 0;
  FileName = DataFileName();
  TPDXLck* lock = (!NoLock && Database) ? Database->Lock.get() : nullptr;
  keyDropped_ = false;
  if (lock && !clone_) {
    LockInfo = TPDXLockClient{};
    LockInfo.FileName = FileName;
    LockInfo.Exclusive = Exclusive;
    // Registration comes before any table file is read, so a refusal leaves nothing to undo. It
    // may change LockInfo.Exclusive, which is why Exclusive is taken back from it below.
    PDXResult r = lock->RegisterTableOpen(LockInfo, Database->Exclusive);
    if (r != 0) return r;
    // Set before the files are opened, so that the Close on a later failure also withdraws the
    // registration.
    registered_ = true;
    Exclusive = LockInfo.Exclusive;
  }
  try {
    // A change of the family that was cut off is finished before anything is read.
    FinishFamilyJournal(FileEnv(), FileName);
    PDXResult r = OpenFamily();
    if (r != 0) Close();
    return r;
  } catch (...) {
    Close();
    throw;
  }
}

// Locks, registration and filters survive, because CloseFamily touches none of them. If reopening
// fails, the full Close runs and the registration goes too.
PDXResult TPXTable::ReopenFamily() {
  CloseFamily();
  try {
    FinishFamilyJournal(FileEnv(), FileName);
    PDXResult r = OpenFamily();
    if (r != 0) Close();
    return r;
  } catch (...) {
    Close();
    throw;
  }
}

// The order matters: the base open supplies fields_ and fileType_, the primary index needs the key
// length and the language driver, and the validity checks come last, when the fields and blobs are
// ready. An error code returned midway leaves parts open for the caller to close.
PDXResult TPXTable::OpenFamily() {
  PDXResult r = TPXBase::Open();
  if (r != 0) return r;
  CheckBlockCounts();
  LockInfo.FileType = fileType_;
  GotoFirstBlock();
  PrimaryKeyLength = 0;
  r = GetLanguageDriver(SortOrderName, Driver);
  if (r != 0) return r;
  if (fileType_ != 2) {
    int keys = HeaderU16(pxh::KeyFieldCount);
    // The key is made of the leading fields: two key fields of 4 and 20 bytes give a
    // PrimaryKeyLength of 24.
    for (int i = 0; i < keys; ++i) PrimaryKeyLength += fields_[static_cast<std::size_t>(i)].Length;
    r = OpenPrimaryIndex();
    if (r != 0) return r;
    // Still null when the .PX file is missing. The table then goes on as an unkeyed one and its
    // secondary indexes are not opened.
    if (PrimaryIndex) {
      CurrentIndex = PrimaryIndex;
      OpenSecondaryIndexes();
    }
  }
  // Set again because OpenPrimaryIndex may have changed fileType_ to 2, and UpdateLockLocations
  // goes by that type.
  LockInfo.FileType = fileType_;
  // Four bytes of position, four of checksum, then the key: 32 bytes for a 24-byte key, 8 for an
  // unkeyed table.
  Bookmark.assign(static_cast<std::size_t>(PrimaryKeyLength + 8), 0);
  BlobFileOpen = false;
  AutoIncIndex = -1;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const auto& f = fields_[i];
    if (pk::IsBlobKind(f.Kind)) {
      // The blob file is opened once, at the first blob field, so a table without such fields
      // needs no .MB file.
      if (!BlobFileOpen) {
        r = OpenBlobFile();
        if (r != 0) return r;
        BlobFileOpen = true;
      }
      // The last 10 bytes of a blob field are its descriptor and the rest is the leader, so a
      // field of length 30 has a 20-byte leader.
      Blob->AddBlobField(f.FieldNo, f.Length - 10, f.Kind == pk::Memo);
    } else if (f.Kind == pk::AutoInc) {
      AutoIncIndex = static_cast<int>(i);
    }
  }
  r = OpenValFile();
  if (r != 0) return r;
  return 0;
}

// A missing .PX file is not an error: the key is dropped from the header in memory and the table
// is treated as type 2. An index that exists but fails to open does stop the table from opening.
PDXResult TPXTable::OpenPrimaryIndex() {
  std::string px = ResolveFileCase(FileEnv(), ChangeFileExt(FileName, ".PX"));
  if (!FileEnv().IsRegularFile(px)) {
    PrimaryKeyLength = 0;
    keyDropped_ = true;
    SetHeaderU16(pxh::KeyFieldCount, 0);
    header_[pxh::FileType] = 2;
    fileType_ = 2;
    return 0;
  }
  auto index = std::make_unique<TPXYnn>(*this);
  index->FileName = px;
  index->ReadOnly = ReadOnly;
  index->KeyLength = PrimaryKeyLength;
  PDXResult r = index->Open();
  if (r != 0) return r;
  index->Driver = Driver;
  // PrimaryIndex only points at the index; Indexes owns it, under an empty name.
  PrimaryIndex = index.get();
  Indexes.emplace_back(std::string(), std::move(index));
  return 0;
}

bool TPXTable::IsFreshIndexFile(const std::string& fileName) const {
  return std::any_of(FreshIndexFiles.begin(), FreshIndexFiles.end(), [&](const std::string& f) { return SameText(f, fileName); });
}

PDXResult TPXTable::OpenSecondaryIndexes() {
  if (fileType_ != 0) return 0;
  std::string dir = ExtractFilePath(FileName);
  std::string base = ExtractFileName(ChangeFileExt(FileName, ""));
  // A folder that cannot be listed raises: the table opened without its index files
  // would change records they then no longer list.
  std::vector<std::string> found;
  for (const std::string& name : FileEnv().ListFolder(dir.empty() ? "." : dir)) {
    auto dot = name.rfind('.');
    if (dot == std::string::npos || !SameText(name.substr(0, dot), base)) continue;
    // For a name ending in a dot there is no extension to test, so the dot itself is compared and
    // the name is passed over.
    if (std::toupper(static_cast<unsigned char>(name[dot + 1 < name.size() ? dot + 1 : dot])) != 'X') continue;
    if (IsSecondaryIndexName(name)) found.push_back(dir + name);
  }
  // Sorted so that the order of the indexes does not depend on how the folder lists its files.
  std::sort(found.begin(), found.end());
  for (auto& path : found) {
    auto index = std::make_unique<TXnn>(*this);
    index->FileName = path;
    index->ReadOnly = ReadOnly;
    PDXResult r = 0;
    try {
      r = index->Open();  // a secondary index that fails to open stays listed, closed
    } catch (const Exception&) {
      // This code is not returned. Any nonzero value sends the index to the branch that sets
      // secondaryClosed_.
      r = 16;
    }
    if (r == 0 && index->Active()) SecondaryIndexes.push_back(index.get());
    else secondaryClosed_ = true;
    std::string ext = path.substr(path.rfind('.') + 1);
    // Listed by extension in upper case, so "orders.x02" is entered as "X02".
    Indexes.emplace_back(UpperCase(ext), std::move(index));
  }
  return 0;
}

PDXResult TPXTable::OpenBlobFile() {
  std::string mb = ResolveFileCase(FileEnv(), ChangeFileExt(FileName, ".MB"));
  // Unlike a missing .PX file, a missing .MB file makes the open fail, since the records would
  // point at values that cannot be read.
  if (!FileEnv().IsRegularFile(mb)) return 41;
  Blob = std::make_unique<TPDXBlobStream>(mb, FileEnv());
  return Blob->OpenFile(ReadOnly);
}

PDXResult TPXTable::OpenValFile() {
  std::string val = ResolveFileCase(FileEnv(), ChangeFileExt(FileName, ".VAL"));
  related_ = std::make_unique<TPXRelatedTables>(FileEnv(), Database, NoLock);
  // Made even when there is no .VAL file, so Val is set on every table that opened fully. It keeps
  // using related_, which must therefore outlive it.
  Val = std::make_unique<TPDXValFile>(val, FileEnv(), this, related_.get());
  if (!FileEnv().IsRegularFile(val)) return 0;
  PDXResult r = Val->OpenValStream();
  if (r != 0) return r;
  TScopeExit close([&] { Val->CloseValStream(); });  // drops a mark, never raises
  Val->LoadValFile();
  // The checks are prepared before the guard above closes the stream.
  return Val->PrepareChecks();
}

// Closes the files but leaves the lock registration and filters alone, so that ReopenFamily can
// use it. The plain index pointers are cleared before Indexes frees what they point to.
void TPXTable::CloseFamily() {
  if (FieldDefs) {
    try {
      FieldDefs->Clear();
    } catch (...) {
      // the field objects go in any case; their blob caches with them
    }
    FieldDefs.reset();
  }
  CurrentIndex = nullptr;
  PrimaryIndex = nullptr;
  SecondaryIndexes.clear();
  secondaryClosed_ = false;
  Indexes.clear();
  rangeActive_ = false;
  rangeStart_.clear();
  rangeEnd_.clear();
  Bookmark.clear();
  Blob.reset();
  Val.reset();
  Driver = nullptr;
  TPXBase::Close();
}

void TPXTable::Close() {
  // A clone's locks and registration are its source's.
  TPDXLck* lock = (!NoLock && Database && registered_ && !clone_) ? Database->Lock.get() : nullptr;
  // Table locks are released only if the open got as far as an active table; the registration is
  // withdrawn further down in either case.
  if (active_ && lock) {
    try {
      lock->ReleaseTableLocks(LockInfo);
    } catch (...) {
      // closing goes on: the locks are swept as a gone user's once this user's database closes
    }
  }
  active_filters_.clear();
  filters_.clear();
  CloseFamily();
  if (lock) {
    // Cleared before the call, so that a second Close, such as the destructor's, does not
    // unregister again. Unregistering comes after the files are closed, so other users see the
    // table as open for as long as it is.
    registered_ = false;
    try {
      lock->UnregisterTableOpen(LockInfo);
    } catch (...) {
      // closing goes on: the entry is swept as a gone user's once this user's database closes
    }
  }
}

void TPXTable::UpdateLockLocations(const std::function<void(TPDXLck&)>& update) {
  // Only an unkeyed, shared and registered table has lock locations to correct here. With an
  // exclusive open there are no other users whose locks could be displaced.
  if (fileType_ != 2 || NoLock || !Database || !Database->Lock || LockInfo.Exclusive || !registered_) return;
  // Other users' record locks must follow the records; without the mutex the change stops.
  TPDXLck& lock = *Database->Lock;
  if (lock.LockMutex(LockInfo.Entry) != 0) throw PDXError(TableName + ": " + PDXErrorMessage(62));
  {
    // Covers only an exception from update. On success the guard does nothing and the unlock below
    // runs instead, where a failure can be reported; either way the mutex is unlocked once.
    TScopeFail unlock([&] { lock.UnlockMutex(LockInfo.Entry); });  // gives a code, never raises
    update(lock);
  }
  if (lock.UnlockMutex(LockInfo.Entry) != 0) throw PDXError(TableName + ": " + PDXErrorMessage(63));
}

void TPXTable::NotifyInsert(int block, int slot) {
  UpdateLockLocations([&](TPDXLck& lock) { lock.RecordsShiftedUp(LockInfo, block, slot); });
}

void TPXTable::NotifyDelete(int block, int slot) {
  UpdateLockLocations([&](TPDXLck& lock) { lock.RecordsShiftedDown(LockInfo, block, slot); });
}

void TPXTable::NotifyMove(int block, int slot, int newBlock) {
  UpdateLockLocations([&](TPDXLck& lock) { lock.RecordMoved(LockInfo, block, slot, newBlock); });
}

PDXResult TPXTable::GetTableInfo(TPDXTableInfo& info) {
  info = TPDXTableInfo{};
  std::memcpy(info.Path, FileName.data(), std::min<std::size_t>(FileName.size(), 260));
  info.FieldCount = static_cast<std::uint16_t>(numFields_);
  info.RecordSize = static_cast<std::uint16_t>(recordSize_);
  info.IndexCount = static_cast<std::uint16_t>(Indexes.size());
  info.BookmarkSize = static_cast<std::uint16_t>(BookmarkSize());
  info.ReadOnly = ReadOnly ? 1 : 0;
  info.RecordCount = GetRecordCount();
  info.KeyFieldCount = HeaderU16(pxh::KeyFieldCount);
  info.BlockSize = static_cast<std::uint32_t>(blockSize_);
  std::memcpy(info.SortOrder, SortOrderName.data(), std::min<std::size_t>(SortOrderName.size(), 25));
  // Without Val the link and check counts keep the values set by the reset at the top.
  if (Val) {
    info.ChildLinks = static_cast<std::uint16_t>(Val->GetChildLinkCount());
    info.MasterLinks = static_cast<std::uint16_t>(Val->GetMasterLinkCount());
    info.ValChecks = static_cast<std::uint16_t>(Val->GetCheckCount());
  }
  return 0;
}

// A keyed table gives the record number. Otherwise the slot goes in the high 16 bits and the block
// in the low 16: slot 3 of block 5 is 0x00030005.
std::uint32_t TPXTable::GetPosition() {
  if (PrimaryIndex) return static_cast<std::uint32_t>(recNo_);
  return (std::uint32_t(slot_) << 16) | (std::uint32_t(curBlock_) & 0xFFFF);
}

PDXResult TPXTable::GotoPosition(std::uint32_t position) {
  if (PrimaryIndex) {
    int block = 0;
    std::uint32_t before = 0;
    // A record number out of reach still leaves the table on a record, the first for 0 and the
    // last for one too high, and returns 13.
    if (position < 1 || PrimaryIndex->GotoRecordNumber(position, block, before) != 0) {
      if (position < 1) TPXBase::First();
      else TPXBase::Last();
      return 13;
    }
    curBlock_ = block;
    LoadBlock();
    // before counts the records ahead of the block. Position 25 with 20 before it means slot 5; if
    // the block holds only 4 records, the index and data disagree and the table goes to its last
    // record.
    if (position - before > static_cast<std::uint32_t>(recsInBlock_)) {
      TPXBase::Last();
      return 13;
    }
    slot_ = static_cast<int>(position - before);
    recNo_ = position;
    return 0;
  }
  // Positions name blocks and slots, so the walk steps over every record, filtered or not.
  int block = static_cast<int>(position & 0xFFFF), slot = static_cast<int>(position >> 16);
  TPXBase::First();
  bof_ = false;
  recNo_ = 1;
  if (curBlock_ == 0) return 13;
  while (curBlock_ != block && curBlock_ != HeaderU16(pxh::LastBlock) && BlkNext(block_.data()) != 0) {
    // Skipped blocks add their record counts, so recNo_ stays right: after blocks of 10 and 8
    // records the third block starts at 19.
    recNo_ += recsInBlock_;
    GotoNextBlock();
  }
  if (curBlock_ != block || slot < 1 || slot > recsInBlock_) return 13;
  while (slot_ < slot) {
    TPXBase::Next();
    if (eof_) return 13;
  }
  return 0;
}

void TPXTable::GetBookmark(std::uint8_t* buffer, std::uint32_t& position) {
  position = GetPosition();
  // A null buffer asks for the position alone.
  if (!buffer) return;
  le::PutU32(buffer, position);
  // Block and slot may later hold another record, so an unkeyed bookmark carries a checksum of the
  // whole record. For a keyed table these four bytes are left untouched.
  if (!PrimaryIndex) le::PutU32(buffer + 4, CalcCRC32(CurrentRecord(), static_cast<std::size_t>(recordSize_)));
  std::memcpy(buffer + 8, CurrentRecord(), static_cast<std::size_t>(PrimaryKeyLength));
}

PDXResult TPXTable::GotoBookmark(const std::uint8_t* bookmark) {
  // A keyed bookmark is found by its key and the stored position is ignored, so it stays good when
  // records before it come or go. The exact comparison turns down a search that landed on a
  // different key.
  if (PrimaryIndex) {
    if (!FindKey(bookmark + 8, PrimaryKeyLength, true) ||
        CompareBytes(CurrentRecord(), bookmark + 8, static_cast<std::size_t>(PrimaryKeyLength)) != 0)
      return 6;
    return 0;
  }
  PDXResult r = GotoPosition(le::U32(bookmark));
  // An unkeyed bookmark fails with 7 once its record has changed or another has taken its slot,
  // even though the position itself exists.
  if (r != 0 || CalcCRC32(CurrentRecord(), static_cast<std::size_t>(recordSize_)) != le::U32(bookmark + 4)) return 7;
  bof_ = eof_ = false;
  return 0;
}

// Compares by visiting both records, then goes back to the starting one. With no current record
// (empty table, or before the first or after the last) there is nothing to return to. order is set
// only when both bookmarks are found.
PDXResult TPXTable::CompareBookmarks(const std::uint8_t* first, const std::uint8_t* second, int& order) {
  if (!first || !second) return 120;
  std::vector<std::uint8_t> here(static_cast<std::size_t>(BookmarkSize()));
  std::uint32_t pos;
  bool hadRecord = recsInBlock_ > 0 && !bof_ && !eof_;
  if (hadRecord) GetBookmark(here.data(), pos);
  PDXResult result = 0;
  if (GotoBookmark(first) != 0) {
    result = 121;
  } else {
    // Copied because CurrentRecord shows another record once the second bookmark is visited.
    std::string key(reinterpret_cast<const char*>(CurrentRecord()), static_cast<std::size_t>(PrimaryKeyLength));
    std::int64_t firstNo = recNo_;
    if (GotoBookmark(second) != 0) {
      result = 121;
    } else if (PrimaryIndex) {
      // KeyDirection turns the byte comparison into the order in which the index lists the
      // records.
      order = CompareBytes(key.data(), CurrentRecord(), key.size()) * PrimaryIndex->KeyDirection();
    } else {
      order = firstNo < recNo_ ? -1 : (firstNo > recNo_ ? 1 : 0);
    }
  }
  if (hadRecord) GotoBookmark(here.data());
  return result;
}

namespace {
// For a field at offset 40 with length 30 the descriptor starts at byte 60 of the record.
const std::uint8_t* DescOf(const TPDXFieldDesc& f, const std::uint8_t* record) { return record + f.Offset + f.Length - 10; }
}  // namespace

PDXResult TPXTable::OpenBlob(int fieldNo, const std::uint8_t* record) {
  if (!Blob || fieldNo < 1 || fieldNo > static_cast<int>(fields_.size())) return 33;
  const auto& f = fields_[static_cast<std::size_t>(fieldNo - 1)];
  if (!pk::IsBlobKind(f.Kind)) return 33;
  return Blob->OpenBlobCache(fieldNo, DescOf(f, record));
}

PDXResult TPXTable::FreeBlob(int fieldNo) { return Blob ? Blob->CloseBlobCache(fieldNo) : 33; }

PDXResult TPXTable::GetBlobSize(int fieldNo, const std::uint8_t* record, std::uint32_t& size) {
  size = 0;
  if (!Blob || fieldNo < 1 || fieldNo > static_cast<int>(fields_.size())) return 33;
  const auto& f = fields_[static_cast<std::size_t>(fieldNo - 1)];
  size = Blob->GetBlobCacheSize(fieldNo, DescOf(f, record));
  TPDXBlobCache* c = Blob->Cache(fieldNo);
  // A changed value is measured in the cache, so the limits drawn from the record and file below
  // do not apply to it.
  if (c && c->Modified) return 0;
  // The length comes from the record: a value kept in the record is no longer than the
  // leader, one in the blob file no longer than that file (a damaged length would have a
  // caller reserve gigabytes for it).
  const TPDXBlobDesc d = TPDXBlobDesc::From(DescOf(f, record));
  const TFileInfo file = d.InFile() ? FileEnv().FileInfo(Blob->FileName()) : TFileInfo{};
  const std::uint64_t limit = d.InFile() ? static_cast<std::uint64_t>(file.Size) : f.Length - 10u;
  if ((d.InFile() && !file.IsRegular) || size > limit) {
    size = 0;
    return 39;
  }
  return 0;
}

PDXResult TPXTable::GetBlob(int fieldNo, const std::uint8_t* record, std::uint32_t position, std::uint32_t wanted,
                            void* buffer, std::uint32_t& count) {
  count = 0;
  if (!Blob || fieldNo < 1 || fieldNo > static_cast<int>(fields_.size())) return 33;
  const auto& f = fields_[static_cast<std::size_t>(fieldNo - 1)];
  const std::uint8_t* desc = DescOf(f, record);
  TPDXBlobDesc d = TPDXBlobDesc::From(desc);
  TPDXBlobCache* c = Blob->Cache(fieldNo);
  if (!d.InFile() && d.Length > 0 && !(c && c->Modified)) {
    // A value no longer than the leader that another program kept in the record alone.
    const std::uint32_t leader = f.Length - 10u;
    if (d.Length > leader) return 39;
    if (position > d.Length) return 31;
    // A 12-byte value read from position 5 with 20 bytes wanted gives 7 bytes and code 30, which
    // marks the end of the value. Reading exactly up to the end gives 30 too. The sum below is
    // made in 64 bits so that large arguments cannot wrap.
    count = std::min(wanted, d.Length - position);
    std::memcpy(buffer, record + f.Offset + position, count);
    return std::uint64_t(position) + wanted >= d.Length ? 30 : 0;
  }
  return Blob->ReadBlobBytes(fieldNo, desc, count, buffer, wanted, position);
}

PDXResult TPXTable::ChangeBlobCache(int fieldNo, std::uint8_t* record, const std::function<PDXResult()>& change) {
  if (!Blob || fieldNo < 1 || fieldNo > static_cast<int>(fields_.size())) return 33;
  const auto& f = fields_[static_cast<std::size_t>(fieldNo - 1)];
  TPDXBlobCache* c = Blob->Cache(fieldNo);
  if (!c) return 33;
  // The stored value is loaded before the change, so that a partial write or a truncation works on
  // the existing content.
  if (!c->IsOpen) {
    PDXResult r = Blob->OpenBlobCache(fieldNo, DescOf(f, record));
    if (r != 0) return r;
  }
  PDXResult r = change();
  // A failed change leaves the record's field as it was.
  if (r != 0) return r;
  // The record's field now points at the cache, so that reads are served from it.
  std::string leader = Blob->GetBlobLeader(fieldNo);
  std::memcpy(record + f.Offset, leader.data(), std::min<std::size_t>(leader.size(), f.Length));
  return 0;
}

PDXResult TPXTable::PutBlob(int fieldNo, std::uint8_t* record, const std::string& value) {
  return ChangeBlobCache(fieldNo, record, [&] {
    return Blob->WriteBlobCache(fieldNo, 0, static_cast<std::uint32_t>(value.size()), value.data());
  });
}

PDXResult TPXTable::WriteBlob(int fieldNo, std::uint8_t* record, std::uint32_t offset, std::uint32_t length,
                              const void* data) {
  return ChangeBlobCache(fieldNo, record, [&] { return Blob->WriteBlobCache(fieldNo, offset, length, data); });
}

PDXResult TPXTable::ReadBlobValue(int fieldNo, const std::uint8_t* record, std::string& value) {
  value.clear();
  // A blank field is an empty value, not an error.
  if (IsFieldBlank(fieldNo, record)) return 0;
  PDXResult r = OpenBlob(fieldNo, record);
  if (r != 0) return r;
  std::uint32_t size = 0, count = 0;
  r = GetBlobSize(fieldNo, record, size);
  if (r == 0 && Blob) {
    // The length comes from the record: never trust it beyond what the blob file holds.
    const TFileInfo file = FileEnv().FileInfo(Blob->FileName());
    if (!file.IsRegular || size > static_cast<std::uint64_t>(file.Size) + 64 * 1024) r = 39;
  }
  if (r == 0) {
    value.resize(size);
    r = GetBlob(fieldNo, record, 0, size, value.data(), count);
    value.resize(count);
    // Code 30 is expected here, because the whole value was asked for and the read therefore
    // reaches its end.
    if (r == 30) r = 0;
  }
  // The cache is released on failure as well, once OpenBlob has succeeded.
  FreeBlob(fieldNo);
  return r;
}

PDXResult TPXTable::TruncateBlob(int fieldNo, std::uint8_t* record, std::uint32_t size) {
  return ChangeBlobCache(fieldNo, record, [&] { return Blob->TruncateBlobCache(fieldNo, size); });
}

// Posts one changed blob per turn until PostNextBlob reports field 0. It alters only the record
// buffer, so the caller must write the record afterwards. On an error the fields already handled
// keep their new descriptors.
PDXResult TPXTable::PostBlobs(std::uint8_t* record) {
  if (!Blob) return 0;
  for (;;) {
    int fieldNo = 0;
    std::string leader;
    PDXResult r = Blob->PostNextBlob(fieldNo, leader);
    if (r != 0) return r;
    if (fieldNo == 0) break;
    const auto& f = fields_[static_cast<std::size_t>(fieldNo - 1)];
    std::memcpy(record + f.Offset, leader.data(), std::min<std::size_t>(leader.size(), f.Length));
    // The stored descriptor is now the field's; a later change starts from it.
    Blob->CloseBlobCache(fieldNo);
  }
  return 0;
}

PDXResult TPXTable::DeleteRecordBlobs(const std::uint8_t* record) {
  if (!Blob) return 0;
  for (const auto& f : fields_) {
    if (!pk::IsBlobKind(f.Kind)) continue;
    const std::uint8_t* d = DescOf(f, record);
    // Values held wholly in the record take no space in the blob file, so there is nothing to free
    // for them.
    if (!TPDXBlobDesc::From(d).InFile()) continue;
    PDXResult r = Blob->DeleteBlob(d);
    // Stops at the first failure, with the blobs of earlier fields already deleted. The record is
    // not changed, so its descriptors must not be used again after this.
    if (r != 0) return r;
  }
  return 0;
}
