/*
 * Runs the life of a table: opening, changing and closing it. OpenTable reads the field and index
 * layout from the structure file; OpenMembers then recovers, opens and checks the record, index
 * and blob files, later steps relying on earlier ones. Inserts and updates start from the image in
 * wb_[0]. Like deletions, they run inside RunChange, which covers the indexes, blobs and record
 * slot together, and they store the table state in index 0. They also bring the range and cursor
 * fields up to date, since the navigation methods share them. Memos are loaded into blobs_ on
 * demand and written with their record.
 */
#include "minitable/mtengine.h"

#include "base/dialogs.h"
#include "base/fileenv.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <optional>
#include <thread>
#include <unordered_set>

#include "base/textcodec.h"
#include "db/field.h"
#include "minitable/mtfileset.h"
#include "minitable/mtreal48.h"
#include "minitable/mtshare.h"

TmtbDBEng::TmtbDBEng(TFileEnv& env) : TmtbRecMgr(env) {}

TmtbDBEng::~TmtbDBEng() {
  // A table still open here was never closed by its owner: its state is written now, and
  // a failure, which cannot be raised from here, is shown in the owner's message boxes.
  try {
    CloseTable();
  } catch (...) {
    HandleCurrentDataException(dialogs_ ? *dialogs_ : ConsoleDialogs());
  }
}

int TmtbDBEng::CreateTableFiles(TFileEnv& env, const std::string& path, const TMTIndexList& indexes,
                                const TMTFieldList& fields) {
  TMiscFileOps ops;
  return ops.WriteStructure(env, path, fields, indexes);
}

void TmtbDBEng::ResetState() {
  fieldCount_ = indexCount_ = 0;
  fields_.clear();
  indexDesc_.clear();
  blobs_.clear();
  hasBlobs_ = false;
  autoIncField_ = -1;
  cur_ = first_ = last_ = -1;
  bof_ = eof_ = true;
  p0_ = pc_ = 1;
  n_ = 0;
}

// Returns 0 for an open table, and also at once if it was open already. -1 means that the
// structure file could not be opened, -2 that reading the structure failed; other negative values
// come from OpenMembers.
int TmtbDBEng::OpenTable(const std::string& path, unsigned mode, int retryCount) {
  if (open_) return 0;
  open_ = false;
  broken_ = false;
  path_ = path;
  mode_ = mode;
  std::string structPath = MemberPath(path);
  int fd = OpenShared(*env_, structPath, mode);
  for (int retry = 0; fd < 0 && retry < retryCount; ++retry) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    fd = OpenShared(*env_, structPath, mode);
  }
  if (fd < 0) return -1;
  structFd_ = fd;
  readOnly_ = (mode & 3) == 0;
  othersWrite_ = readOnly_ && OthersMayWrite(mode);
  soleOpener_ = IsSoleOpen(mode);
  // The layout must be empty first, because ReadStructure appends to blobs_ and sets autoIncField_
  // only when it meets such a field.
  ResetState();
  try {
    ReadStructure();
  } catch (const std::exception&) {
    env_->Close(structFd_);
    structFd_ = -1;
    ResetState();
    return -2;
  }
  const int result = OpenMembers(path);
  if (result < 0) {
    try {
      CloseFiles(false);
    } catch (const std::exception&) {
      // The open's own code says what went wrong; a failed close behind it adds nothing.
    }
    return result;
  }
  open_ = true;
  return result;
}

// Each step runs only while result is 0, so the first failure decides the code: -3 for the record
// file, -4 for the indexes, -5 for recovery, journal, blob file, table state or structure check,
// and -6 for the first index selection. UpkeepAtOpen adds its own codes.
int TmtbDBEng::OpenMembers(const std::string& path) {
  int result = 0;
  std::string recPath = FindFileNoCase(ChangeFileExt(path, ".MTD"));
  if (recPath.empty()) result = -3;
  // A change that a process left unfinished is undone before anything reads the table.
  if (result == 0) {
    try {
      RecoverAtOpen(recPath);
    } catch (const std::exception&) {
      result = -5;
    }
  }
  // A reader that shares the table with writers reads every file of the open under the
  // change lock, so that no change is seen half-way.
  std::optional<TReadGuard> whole;
  if (result == 0 && othersWrite_) {
    try {
      whole.emplace(*this, false);
      if (TJournal::IsHot(*env_, TJournal::PathFor(path))) result = -5;  // a writer ended mid-change since
    } catch (const std::exception&) {
      result = -5;
    }
  }
  if (result == 0) {
    try {
      OpenRecordFile(recPath, RecordLengthFromStructure(), !readOnly_);
    } catch (const std::exception&) {
      result = -3;
    }
  }
  if (result == 0) {
    try {
      if (!readOnly_) {
        journal_.Open(*env_, TJournal::PathFor(path));
        journal_.File().SetObserver([this](std::int64_t, std::int64_t) {
          if (faults_.write) faults_.write();
        });
        // The observer gets the byte range of a write to the record file and hands it to the
        // journal, so that a change that fails can be undone.
        recFile_.SetObserver([this](std::int64_t pos, std::int64_t length) {
          Touch();
          journal_.SaveBefore(TJournal::kRecordFile, recFile_, pos, length);
        });
      }
    } catch (const std::exception&) {
      result = -5;
    }
  }
  if (result == 0 && indexes_.OpenIndexes(*env_, path, indexCount_, version_, readOnly_, IndexObserver()) < 1) result = -4;
  if (result == 0) {
    try {
      TReadGuard guard(*this, false);
      OpenBlobFile();
      std::int32_t state[5];
      // The numbers stored in index 0 are two for the free list, the next auto-increment value,
      // the change counter and the one kept in reserved_.
      indexes_.GetIndex(0).ReadTableState(state);
      autoInc_ = state[2];
      changes_ = state[3];
      reserved_ = state[4];
      TmtbRecMgr::LoadFreeList(state[0], state[1]);
    } catch (const std::exception&) {
      result = -5;
    }
  }
  // Compaction gives records new numbers, so it has to finish before SelectIndex reads first_,
  // last_ and the current record.
  if (result == 0 && !readOnly_) result = UpkeepAtOpen();
  if (result == 0) {
    try {
      TReadGuard guard(*this, false);
      VerifyStructure();
    } catch (const std::exception&) {
      result = -5;
    }
  }
  if (result == 0) {
    try {
      TReadGuard guard(*this, false);
      SelectIndex(0);
      filterActive_ = false;
    } catch (const std::exception&) {
      result = -6;
    }
  }
  return result;
}

int TmtbDBEng::UpkeepAtOpen() {
  // A writable open repairs and compacts the index page files, gives the blob file its
  // free blocks and compacts the record file; all of it is one change, so a failure (or
  // the end of the process) leaves the table as it was, and the open reports it.
  bool indexUpkeep = false;
  for (int i = 0; i < indexCount_; ++i) indexUpkeep = indexUpkeep || indexes_.GetIndex(i).NeedsUpkeep();
  bool blobUpkeep = blobFile_ && blobFile_->NeedsFreeBlocks();
  bool compact = freeList_.size() > 20;
  if (!indexUpkeep && !blobUpkeep && !compact) return 0;
  int result = 0;
  try {
    RunChange([&] {
      for (int i = 0; i < indexCount_; ++i) indexes_.GetIndex(i).Upkeep();
      if (blobFile_) blobFile_->Prepare();
      // CompactRecords can give up after some records have moved; raising here makes RunChange
      // undo those moves.
      if (compact && CompactRecords() < 0) throw EMiniTbDBError(mtmsg::TableCorrupt);
    });
  } catch (const EMTDiskFull&) {
    result = -7;  // the change was undone: the table is as it was
  } catch (const std::exception&) {
    result = compact ? -6 : -5;
  }
  return result;
}

void TmtbDBEng::OpenBlobFile() {
  blobFile_.reset();
  if (!hasBlobs_) return;
  std::string blobPath = FindFileNoCase(ChangeFileExt(path_, ".blb"));
  if (blobPath.empty()) throw EBlobError(mtmsg::BlobInternal);
  blobFile_ = std::make_unique<TBlobFile>(*env_, blobPath, this, readOnly_);
  if (!readOnly_) {
    blobFile_->SetObserver([this](std::int64_t pos, std::int64_t length) {
      Touch();
      journal_.SaveBefore(TJournal::kBlobFile, blobFile_->File(), pos, length);
    });
  }
}

// While recovering_ is set, index writes are not reported to the journal. Index changes reach it
// without a byte range, unlike those of the record and blob files. A read-only table gets an empty
// observer.
TMappedFile::TObserver TmtbDBEng::IndexObserver() {
  if (readOnly_) return {};
  return [this](std::int64_t, std::int64_t) {
    Touch();
    if (!recovering_) journal_.TouchIndexes();
  };
}

namespace {

std::string ShortString(const std::uint8_t* at, std::size_t room) {
  // A length byte above room is cut down: 200 with room 63 reads 63 bytes, so a damaged length
  // stays inside its place in the block.
  std::size_t len = std::min<std::size_t>(at[0], room);
  return gbk::Decode(std::string_view(reinterpret_cast<const char*>(at + 1), len));
}

// A field name as the writer stores it: 1 to 63 bytes of GBK text without control
// characters.
bool IsStoredName(const std::uint8_t* at) {
  if (at[0] == 0 || at[0] > 63) return false;
  const std::string_view bytes(reinterpret_cast<const char*>(at + 1), at[0]);
  for (std::size_t pos = 0, size = 0; pos < bytes.size(); pos += size) {
    const char32_t c = gbk::DecodeCharAt(bytes, pos, size);
    if (c < 0x20 || c == 0x7F || (c >= 0xDC00 && c <= 0xDCFF) || pos + size > bytes.size()) return false;
  }
  return true;
}

// The stored size the writer gives a field of the letter: declared size + 1 (1..256) for
// 'S', the type's size for the other known letters.
bool IsStoredSize(char letter, int size) {
  if (FindFieldType(letter) < 0) return false;
  return letter == 'S' ? size >= 1 && size <= 256 : size == FieldTypeSize(letter);
}

}  // namespace

// Names, letters, sizes and offsets of the fields agree with each other and with the
// header the way the writer lays them out: each value at the previous offset plus the
// previous size rounded up to 4, the record ending where the last value does, the blob
// flag set exactly when a blob field exists. A damaged block would otherwise drop a
// field, read it at the wrong place or read it as no type at all.
void TmtbDBEng::CheckFieldLayout(std::int32_t blobFlag) const {
  // Five fields take AlignUp4(5) = 8 flag bytes, so the first value lies at 8; if its size is 21,
  // the next lies at 8 + 24 = 32. Repeated names are refused too.
  int offset = AlignUp4(static_cast<int>(fields_.size()));
  std::unordered_set<std::string> names;
  for (const TMTFieldDesc& f : fields_) {
    if (!IsStoredSize(f.letter, f.size) || f.offset != offset || !names.insert(f.name).second)
      throw EMiniTbDBError(mtmsg::TableCorrupt);
    offset += AlignUp4(f.size);
  }
  if (offset != recordLength_ || blobFlag != (hasBlobs_ ? 1 : 0)) throw EMiniTbDBError(mtmsg::TableCorrupt);
}

// Block 0 holds the counts, record length, blob flag and version; the field blocks follow from 1
// and the index blocks from 1 + fc. With 5 fields, the first index is in block 6. The counts are
// checked before they size a vector or bound a loop, so a damaged header stops the read early.
void TmtbDBEng::ReadStructure() {
  std::uint8_t b[kStructBlock];
  auto readBlock = [&](int n) {
    ssize_t got = ::pread(structFd_, b, kStructBlock, static_cast<off_t>(n) * kStructBlock);
    if (got != kStructBlock) throw EMiniTbDBError(mtmsg::TableCorrupt);
  };
  readBlock(0);
  std::int32_t fc = le::I32(b + 320);
  std::int32_t ic = le::I32(b + 324);
  std::int32_t R = le::I32(b + 328);
  const std::int32_t blobFlag = le::I32(b + 332);
  if (fc > kMaxFieldsInFile) throw EMiniTbDBError(mtmsg::TooManyFields);
  if (ic > kMaxIndexesInFile) throw EMiniTbDBError(mtmsg::TooManyIndexes);
  if (fc < 1 || ic < 1) throw EMiniTbDBError(mtmsg::TableCorrupt);
  long double version = Real48ToExtended(b + 418);
  if (!(version >= 0 && version < 1000)) throw EMiniTbDBError(mtmsg::TableCorrupt);
  version_ = static_cast<int>(std::trunc(version * 10));
  int flagBytes = AlignUp4(fc);
  if (R < flagBytes || R > kMaxRecordLength) throw EMiniTbDBError(mtmsg::TableCorrupt);
  recordLength_ = R;
  fields_.assign(static_cast<std::size_t>(fc), TMTFieldDesc{});
  for (int i = 0; i < fc; ++i) {
    readBlock(1 + i);
    TMTFieldDesc& f = fields_[i];
    if (!IsStoredName(b)) throw EMiniTbDBError(mtmsg::TableCorrupt);
    f.name = ShortString(b, 63);
    f.letter = static_cast<char>(b[65]);
    f.size = le::I16(b + 320);
    f.offset = le::U16(b + 324);
    if (f.letter == 'A') autoIncField_ = i;
    if (IsBlobLetter(f.letter)) {
      auto blob = std::make_unique<TBlob>();
      blob->field = i;
      blobs_.push_back(std::move(blob));
      hasBlobs_ = true;
    }
    if (version >= 2.0L) {
      f.required = le::I32(b + 332);
      f.hasDefault = le::I32(b + 336) ? 1 : 0;
      f.hasMin = le::I32(b + 340) ? 1 : 0;
      f.hasMax = le::I32(b + 344) ? 1 : 0;
      f.flags = le::I32(b + 328) == 1 ? 1 : 0;
      if (f.hasDefault) f.defaultText = ShortString(b + 128, 63);
      if (f.hasMin) f.minText = ShortString(b + 192, 63);
      if (f.hasMax) f.maxText = ShortString(b + 256, 63);
    }
  }
  CheckFieldLayout(blobFlag);
  indexDesc_.assign(static_cast<std::size_t>(ic), TMTIndexDesc{});
  for (int i = 0; i < ic; ++i) {
    readBlock(1 + fc + i);
    TMTIndexDesc& d = indexDesc_[i];
    d.name = ShortString(b, 63);
    std::int32_t k = le::I32(b + 320);
    if (k < 0 || k > kMaxKeyFields) throw EMiniTbDBError(mtmsg::TableCorrupt);
    d.fieldCount = static_cast<std::int16_t>(k);
    for (int j = 0; j < k; ++j) {
      std::int16_t f = le::I16(b + 324 + 4 * j);
      if (f < 0 || f >= fc) throw EMiniTbDBError(mtmsg::TableCorrupt);
      d.fields[j] = f;
    }
    d.reserved = 0;
    // Index 0 gets option bit 1 whatever the file says; stored options are added from version 4.0
    // on.
    d.options = i == 0 ? 1 : 0;
    if (version >= 4.0L) {
      long double opt = Real48ToExtended(b + 400);
      if (!(opt >= 0 && opt < 256)) throw EMiniTbDBError(mtmsg::TableCorrupt);
      d.options |= static_cast<int>(std::trunc(opt));
    }
  }
  fieldCount_ = fc;
  indexCount_ = ic;
  for (int i = 0; i < ic; ++i) ComputePrefixLayout(i);
}

// Chooses up to three fields for an index's key prefix of kKeyPrefixSize bytes: its own fields in
// key order, then, for an index other than 0, those of index 0. An 'S' field is shortened to the
// room left and, when cut, fills the prefix; another field that does not fit ends it without being
// added.
void TmtbDBEng::ComputePrefixLayout(int k) {
  TMTIndexDesc& d = indexDesc_[k];
  std::vector<int> candidates(d.fields, d.fields + d.fieldCount);
  std::vector<bool> fromPrimary(candidates.size(), false);
  if (k != 0) {
    const TMTIndexDesc& p = indexDesc_[0];
    for (int j = 0; j < p.fieldCount; ++j) {
      candidates.push_back(p.fields[j]);
      fromPrimary.push_back(true);
    }
  }
  d.slotCount = 0;
  int offset = 0;
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    if (d.slotCount == 3 || offset >= kKeyPrefixSize) break;
    const TMTFieldDesc& f = fields_[candidates[c]];
    int len = f.size;
    if (f.letter == 'S') {
      len = std::min(len, kKeyPrefixSize - offset);
    } else if (offset + len > kKeyPrefixSize) {
      break;
    }
    // A field taken from index 0 is then marked with 0x10000, so field 5 becomes 0x10005; whoever
    // reads a slot must strip the mark to get the field number.
    d.slots[d.slotCount++] = TKeySlot{candidates[c], offset, len};
    // The origin of a slot decides which index's direction reverses its result.
    if (fromPrimary[c]) d.slots[d.slotCount - 1].field |= 0x10000;
    offset += len;
  }
}

int TmtbDBEng::RecordLengthFromStructure() const { return recordLength_; }

void TmtbDBEng::WriteIndexHeader() {
  if (faults_.write && !recovering_) faults_.write();
  std::int32_t state[5];
  CurrentState(state);
  indexes_.GetIndex(0).WriteTableState(state);
}

void TmtbDBEng::CloseTable() { CloseFiles(true); }

// The sum is done unsigned, because overflow of a signed integer is undefined: 2147483647 becomes
// -2147483648.
void TmtbDBEng::CountChange() {
  // The counter only tells that the table changed: past the largest value it wraps.
  changes_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(changes_) + 1u);
}

// Releases the files even if writing the final state fails; the error is raised only at the end.
// State is written only for a table that was fully open, writable and not broken_, so a failed
// open closes without a change. A second call returns at the structFd_ test.
void TmtbDBEng::CloseFiles(bool writeState) {
  bool wasOpen = open_;
  filterActive_ = false;
  filter_.Clear();
  open_ = false;
  if (structFd_ < 0) return;
  std::string error;
  if (writeState && wasOpen && indexes_.IndexCount() > 0 && !readOnly_ && !broken_) {
    // The close writes the free-slot chain in ascending order with the table state and
    // the free-page chains of the indexes, and compacts the blob file: one more change.
    try {
      RunChange([&] {
        MarkChanged();
        std::vector<std::int32_t> sorted(freeList_.begin(), freeList_.end());
        std::sort(sorted.begin(), sorted.end());
        freeList_.assign(sorted.begin(), sorted.end());
        WriteIndexHeader();
        std::vector<std::int32_t> keep = sorted;
        SaveFreeList();
        for (std::int32_t n : keep) AddToFreeList(n);
        for (int i = 0; i < indexCount_; ++i) indexes_.GetIndex(i).SaveFreeList();
        if (blobFile_) blobFile_->Upkeep();
      });
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  indexes_.CloseIndexes();
  blobFile_.reset();
  CloseRecordFile();
  journal_.Close();
  // Closing the descriptor gives back a batch's change lock with the others.
  batchDepth_ = 0;
  batchLocked_ = false;
  env_->Close(structFd_);
  structFd_ = -1;
  ResetState();
  ClearFreeList();
  if (!error.empty()) throw EMiniTbDBError(error);
}

// ---------------------------------------------------------------------------------------
const TMTFieldDesc& TmtbDBEng::FieldDesc(int n) const {
  if (n < 0 || n >= fieldCount_)
    throw EMiniTbDBError(std::string(mtmsg::FieldNoRange) + " " + std::to_string(n));
  return fields_[n];
}

void TmtbDBEng::GetFieldDesc(int n, TMTFieldDesc& out) const { out = FieldDesc(n); }

int TmtbDBEng::FindIndex(const std::string& name) const {
  for (int i = 0; i < indexCount_; ++i)
    if (indexDesc_[i].name == name) return i;
  return -1;
}

bool TmtbDBEng::IsIndexField(int i, int field) const {
  const TMTIndexDesc& d = indexDesc_.at(i);
  for (int j = 0; j < d.fieldCount; ++j)
    if (d.fields[j] == field) return true;
  return false;
}

// ---------------------------------------------------------------------------------------
// Record changes
void TmtbDBEng::RecoverCursor() {
  // The index's own cursor supplies the record number, which counts only if that record can be
  // read. A failure leaves no current record and raises nothing.
  try {
    std::int32_t r = indexes_.Current().CurrentEntry();
    cur_ = (r >= 0 && CheckRecord(r) == r) ? r : -1;
    LoadCurrentRecord();
  } catch (...) {
    cur_ = -1;
  }
}

// Takes the record from wb_[0]. A free slot is chosen before the keys go in, because the index
// entries carry its number; it leaves the free list only once the entries, blobs and record are
// stored.
void TmtbDBEng::InsertRecord() {
  RunChange([&] {
    if (autoIncField_ >= 0) {
      // The next value would not fit: the counter is used up.
      if (autoInc_ == INT32_MAX) throw EMiniTbDBError(mtmsg::AutoIncExhausted);
      // autoInc_ is the value to give out next and is written over whatever the field held. If it
      // is 7, this record gets 7, and the counter goes to 8 only after the record is stored.
      wb_[0][autoIncField_] = 1;
      le::PutI32(wb_[0] + fields_[autoIncField_].offset, autoInc_);
    }
    // A duplicate can only be met in index 0: it is looked for before anything is written.
    std::int32_t r;
    if (FindKey(0, wb_[0], r)) throw EDuplicateKeyError(mtmsg::KeyViolation);
    if (freeList_.empty()) AddFreeSlots();
    std::int32_t n = freeList_.front();
    std::uint8_t prefix[kKeyPrefixSize];
    for (int i = 0; i < indexCount_; ++i) {
      // A hit in another index is refused as a duplicate too. The search also leaves the index
      // where InsertKey is to put the entry.
      if (i > 0 && FindKey(i, wb_[0], r)) throw EDuplicateKeyError(mtmsg::KeyViolation);
      BuildPrefix(i, wb_[0], prefix);
      indexes_.GetIndex(i).InsertKey(n, prefix);
    }
    // Blobs go first because SaveBlobs writes their first block numbers into the image that
    // PutRecord then stores.
    if (hasBlobs_) SaveBlobs(n, wb_[0]);
    PutRecord(n, wb_[0]);
    UnpinRecord(n);
    AdjustAfterInsert(wb_[0], n);
    RemoveFreeFront();
    if (autoIncField_ >= 0) ++autoInc_;
    WriteIndexHeader();
    if (filterActive_) EvaluateFilterState(n);
    SyncCurrent();
  });
}

void TmtbDBEng::BeginEdit() { CopyRecord(wb_[0], wb_[5]); }

void TmtbDBEng::InitRecord(std::uint8_t* image) {
  FillRecord(image, 0);
  if (hasBlobs_) ResetBlobs();
}

// Stores wb_[0] over the record at cur_. With more than one record, only indexes whose key differs
// between the stored and the new image are changed. For the current index this counts as a removal
// followed by an insertion: n_ goes from 6 to 5 and back to 6, or stays at 5 if the new key leaves
// the range.
void TmtbDBEng::UpdateRecord() {
  if (cur_ == -1) throw EMiniTbDBError(mtmsg::RangeEmpty);
  std::int32_t c = cur_;
  RunChange([&] {
    std::uint8_t prefix[kKeyPrefixSize];
    if (LiveRecordCount() == 1) {
      PutRecord(c, wb_[0]);
      UnpinRecord(c);
      int k = CurrentIndex();
      // first_ and last_ are cleared and the end images crossed, so that AdjustAfterInsert takes
      // the record in as it would in an empty range, with n_ going from 0 to 1 if it lies within
      // the limits.
      first_ = last_ = cur_ = -1;
      InitLimitRecord(wb_[3], k, false);
      InitLimitRecord(wb_[4], k, true);
      indexes_.ResetIndexes();
      for (int i = 0; i < indexCount_; ++i) {
        std::int32_t r;
        FindKey(i, wb_[0], r);
        BuildPrefix(i, wb_[0], prefix);
        indexes_.GetIndex(i).InsertKey(c, prefix);
      }
      p0_ = pc_ = 1;
      n_ = 0;
      AdjustAfterInsert(wb_[0], c);
    } else {
      ReadRecord(wb_[5], c);
      std::int32_t r;
      // Finding the key at c itself is no duplicate: the record may keep its key.
      if (FindKey(0, wb_[0], r) && r != c) throw EDuplicateKeyError(mtmsg::KeyViolation);
      int k = CurrentIndex();
      std::vector<bool> changed(static_cast<std::size_t>(indexCount_));
      for (int i = 0; i < indexCount_; ++i) changed[i] = CompareRecords(i, wb_[0], wb_[5], true) != 0;
      bool wasFirst = c == first_, wasLast = c == last_;
      // Inside the range the cursor comes back through RestoreCursor after the deletion; at an end
      // AdjustAfterRemove puts it on the new end.
      bool follow = !wasFirst && !wasLast;
      // Every index is searched before any changes: the new key must be free and the old
      // one found, so that the record and all its entries change together or not at all.
      for (int i = 0; i < indexCount_; ++i)
        if (changed[i] && FindKey(i, wb_[0], r)) throw EMiniTbDBError(mtmsg::TableOps);
      // This search comes after the one for the new key because it leaves each index on the old
      // entry, which DeleteKey removes without being given a key.
      for (int i = 0; i < indexCount_; ++i)
        if (changed[i] && (!FindKey(i, wb_[5], r) || r != c)) throw EMiniTbDBError(mtmsg::TableOps);
      for (int i = 0; i < indexCount_; ++i)
        if (changed[i]) indexes_.GetIndex(i).DeleteKey(follow);
      PutRecord(c, wb_[0]);
      UnpinRecord(c);
      if (changed[k]) {
        TIndex& ix = indexes_.GetIndex(k);
        cur_ = follow ? ix.RestoreCursor() : ix.CurrentEntry();
        AdjustAfterRemove(wasFirst, wasLast);
      }
      for (int i = 0; i < indexCount_; ++i) {
        if (!changed[i]) continue;
        if (FindKey(i, wb_[0], r)) throw EMiniTbDBError(mtmsg::TableOps);
        BuildPrefix(i, wb_[0], prefix);
        indexes_.GetIndex(i).InsertKey(c, prefix);
      }
      if (!changed[k]) {
        std::int32_t at;
        FindKey(k, wb_[0], at);
      }
      if (indexes_.GetIndex(k).CurrentEntry() != c) throw Exception(mtmsg::TableCorrupt);
      if (changed[k]) AdjustAfterInsert(wb_[0], c);
    }
    if (hasBlobs_) {
      // Only links that change need the record stored again: a memo rewritten in place keeps its
      // first block, and SaveBlobs does not count it. The pin taken here and the one from
      // PutRecord are released separately.
      std::uint8_t* img = PinRecord(c);
      try {
        if (SaveBlobs(c, img) > 0) {
          PutRecord(c, img);
          UnpinRecord(c);
        }
      } catch (...) {
        // A catch block, not a guard: unpinning checks the cache and may raise.
        UnpinRecord(c);
        throw;
      }
      UnpinRecord(c);
    }
    WriteIndexHeader();
    if (filterActive_) {
      ClearFilterState(c);
      EvaluateFilterState(c);
    }
    SyncCurrent();
  });
}

void TmtbDBEng::DeleteCurrent() {
  if (cur_ == -1 || CheckRangeEmpty()) throw EMiniTbDBError(mtmsg::RangeEmpty);
  std::int32_t c = cur_;
  bool wasFirst = c == first_, wasLast = c == last_;
  RunChange([&] {
    // Deleting the last live record empties the files instead of removing entries. autoInc_ is
    // kept, unlike in EmptyTable, so numbering goes on.
    if (LiveRecordCount() == 1) {
      ClearCache();
      TruncateRecords(-1);
      indexes_.ResetIndexes();
      int k = CurrentIndex();
      bof_ = eof_ = true;
      cur_ = first_ = last_ = -1;
      InitLimitRecord(wb_[3], k, false);
      InitLimitRecord(wb_[4], k, true);
      FillRecord(wb_[0], 0);
      n_ = 0;
      ClearFreeList();
      if (blobFile_) blobFile_->Empty();
      if (hasBlobs_) ResetBlobs();
    } else {
      std::vector<std::uint8_t> stored(static_cast<std::size_t>(R_));
      // The keys and blob links must be the stored ones: wb_[0] may hold edits, and a search by a
      // changed key would miss the entry.
      ReadRecord(stored.data(), c);
      bool follow = !wasFirst && !wasLast;
      // Every index is searched before any entry goes, so that a failed search leaves
      // the record and all its entries in place.
      for (int i = 0; i < indexCount_; ++i) {
        std::int32_t r;
        if (!FindKey(i, stored.data(), r) || r != c) throw EMiniTbDBError(mtmsg::TableOps);
      }
      // A slot listed twice could be given to two records.
      if (IsFreeListed(c)) throw EMiniTbDBError(mtmsg::TableOps);
      for (int i = 0; i < indexCount_; ++i) indexes_.GetIndex(i).DeleteKey(follow);
      if (hasBlobs_) DeleteRecordBlobs(stored.data());
      AppendFreeSlot(c);
      TIndex& ix = indexes_.Current();
      cur_ = follow ? ix.RestoreCursor() : ix.CurrentEntry();
      AdjustAfterRemove(wasFirst, wasLast);
      LoadCurrentRecord();
    }
    if (filterActive_) {
      ClearFilterState(c);
      if (filter_.Passing() <= 0) SetNoRecord();
    }
    WriteIndexHeader();
    SyncCurrent();
  });
}

// Restarts the auto-increment values at 0 and ends with SelectIndex(0), which drops any range and
// sets the cursor and counts for the empty table.
void TmtbDBEng::EmptyTable() {
  RunChange([&] {
    ClearCache();
    TruncateRecords(-1);
    indexes_.ResetIndexes();
    ClearFreeList();
    if (filterActive_) filter_.Reset(1);
    autoInc_ = 0;
    if (blobFile_) blobFile_->Empty();
    if (hasBlobs_) ResetBlobs();
    MarkChanged();
    WriteIndexHeader();
    SelectIndex(0);
  });
}

// Moves records from the end of the file into free slots nearer its start and cuts the rest off.
// With 100 slots and 40 free, live is 60 and target 70: records in slots 70 to 99 move below 70,
// 30 slots go and 10 free ones remain. Returns 1 when done, and -1 when too few slots are free or
// the slots and indexes disagree.
int TmtbDBEng::CompactRecords() {
  ScanFreeSlots();
  if (freeList_.size() <= 10) return -1;
  std::int32_t live = slotCount_ - static_cast<std::int32_t>(freeList_.size());
  if (live != indexes_.GetIndex(0).TotalCount()) return -1;
  std::int32_t target = live + 10;
  std::vector<std::uint8_t> image(static_cast<std::size_t>(R_));
  const std::vector<std::uint8_t> freeImage = FreeSlotImage(-1);
  for (std::int32_t n = target; n < slotCount_; ++n) {
    if (IsFreeListed(n)) continue;
    if (faults_.compactMove) faults_.compactMove(n);
    ReadRecordFromFile(image.data(), n);
    std::int32_t slot = freeList_.front();
    // A free slot at or past target would be cut off with the record in it.
    if (slot >= target) return -1;
    for (int i = 0; i < indexCount_; ++i) {
      std::int32_t r;
      if (!FindKey(i, image.data(), r) || r != n) return -1;
      indexes_.GetIndex(i).ReplaceKey(slot);
    }
    if (hasBlobs_ && blobFile_) {
      for (auto& blob : blobs_) {
        int f = blob->field;
        // LoadBlob refuses a blob whose owner is not the record asked for, so the owner number
        // moves along.
        if (image[f] == 1) blobFile_->SetOwner(le::I32(image.data() + fields_[f].offset), slot);
      }
    }
    WriteRecordToFile(image.data(), slot);
    WriteRecordToFile(freeImage.data(), n);
    CacheSlot& s = cache_[n & mask_];
    if (s.rec == n && s.pins == 0) s.rec = -1;
    RemoveFreeFront();
    AddToFreeList(n);
  }
  std::vector<std::int32_t> keep;
  // Slots from target on disappear with the truncation and must not stay listed.
  for (std::int32_t n : freeList_)
    if (n < target) keep.push_back(n);
  std::sort(keep.begin(), keep.end());
  if (keep.size() > 10) keep.resize(10);
  TruncateRecords(slotCount_ - target);
  ClearFreeList();
  for (std::int32_t n : keep) AddToFreeList(n);
  ClearCache();
  return 1;
}

// ---------------------------------------------------------------------------------------
// Blobs
TBlob* TmtbDBEng::LoadBlob(int field, std::int32_t rec, const std::uint8_t* image) {
  // Returns a TBlob owned by blobs_, or null for a field that is no blob. State 0 is not loaded, 1
  // loaded and 2 changed; a loaded memo of the same record is returned as it is, edits included.
  TBlob* blob = nullptr;
  for (auto& b : blobs_)
    if (b->field == field) blob = b.get();
  if (!blob) return nullptr;
  if (blob->state != 0 && blob->rec == rec) return blob;
  blob->data.Clear();
  if (image[field] == 1) {
    if (!blobFile_) throw EBlobError(mtmsg::BlobInternal);
    std::int32_t first = le::I32(image + fields_[field].offset);
    std::int32_t total, fieldNo;
    if (blobFile_->ReadBlobHeader(first, total, fieldNo) != rec) throw EBlobError(mtmsg::BlobInternal);
    blobFile_->ReadBlob(first, blob->data.Bytes());
    blob->data.SetPosition(0);
  }
  blob->state = 1;
  blob->rec = rec;
  return blob;
}

// Writes the changed memos and returns how many links in image changed; if any did, the caller
// must store the image. An emptied memo loses its chain and flag, a new one gets a chain, and one
// that had content and still has some is rewritten under the same first block.
int TmtbDBEng::SaveBlobs(std::int32_t rec, std::uint8_t* image) {
  int changed = 0;
  for (auto& b : blobs_) {
    if (b->state != 2) continue;
    if (!blobFile_) throw EBlobError(mtmsg::BlobInternal);
    int f = b->field;
    std::uint8_t* value = image + fields_[f].offset;
    const std::string& bytes = b->data.Bytes();
    auto size = static_cast<std::int32_t>(bytes.size());
    if (image[f] == 1) {
      std::int32_t first = le::I32(value);
      if (size > 0) {
        if (blobFile_->RewriteBlob(first, size, reinterpret_cast<const std::uint8_t*>(bytes.data()), size) != first)
          throw EBlobError(mtmsg::BlobInternal);
      } else {
        blobFile_->DeleteChain(first);
        image[f] = 0;
        le::PutI32(value, 0);
        ++changed;
      }
    } else if (size > 0) {
      std::int32_t first =
          blobFile_->WriteNewBlob(size, size, reinterpret_cast<const std::uint8_t*>(bytes.data()), -1, f, rec);
      le::PutI32(value, first);
      image[f] = 1;
      ++changed;
    }
    b->state = 1;
  }
  return changed;
}

void TmtbDBEng::DeleteRecordBlobs(const std::uint8_t* image) {
  if (!blobFile_) return;
  for (auto& b : blobs_) {
    int f = b->field;
    if (image[f] == 1) blobFile_->DeleteChain(le::I32(image + fields_[f].offset));
  }
}

void TmtbDBEng::ResetBlobs() {
  for (auto& b : blobs_) {
    b->state = 0;
    b->rec = -1;
  }
}

// Works on a copy of the pinned image, so the new link reaches the cache through PutRecord. Only
// the sign of oldFirst matters: below 0 clears the link, otherwise newFirst is stored.
void TmtbDBEng::SetBlobLink(std::int32_t rec, int field, std::int32_t newFirst, std::int32_t oldFirst) {
  if (field < 0 || field >= fieldCount_ || !IsBlobLetter(fields_[field].letter)) throw EBlobError(mtmsg::BlobInternal);
  std::uint8_t* img = PinRecord(rec);
  std::vector<std::uint8_t> copy(img, img + R_);
  UnpinRecord(rec);
  if (oldFirst < 0) {
    copy[field] = 0;
    le::PutI32(copy.data() + fields_[field].offset, 0);
  } else {
    copy[field] = 1;
    le::PutI32(copy.data() + fields_[field].offset, newFirst);
  }
  PutRecord(rec, copy.data());
  UnpinRecord(rec);
}

// op 0 loads a memo, with posOrRec as the record number and buffer as the record's image; 1 reads,
// 2 writes, 3 clears and 4 gives the size, with posOrRec as a byte position. Writes and clears
// stay in memory at state 2 until an insert or update calls SaveBlobs.
std::int64_t TmtbDBEng::BlobOperation(int op, int field, std::int64_t posOrRec, std::int64_t count, TBlob* blob,
                                      void* buffer, TBlob** opened) {
  if (!hasBlobs_) return 0;
  if (op == 0) {
    TReadGuard guard(*this);
    auto* image = static_cast<std::uint8_t*>(buffer);
    std::vector<std::uint8_t> gone;
    if (othersWrite_ && image && posOrRec >= 0 && posOrRec < slotCount_) {
      // A writer in another process may have changed or removed the record since the
      // caller read it, and with it the memo's blocks: the caller's image is brought up to
      // the record as it is now, so that the record and its memos agree. A record that is
      // gone has empty memos.
      std::vector<std::uint8_t> now(static_cast<std::size_t>(R_));
      const bool live = recFile_.Read(posOrRec * R_, now.data(), R_) == R_ && now[0] != 0xFF;
      if (!live || std::memcmp(now.data(), image, static_cast<std::size_t>(R_)) != 0) {
        // LoadBlob would return the loaded memo for the same record number, so its state is set to
        // 0 to force a fresh read.
        for (auto& b : blobs_)
          if (b->field == field && b->rec == posOrRec) b->state = 0;
        if (live) {
          std::memcpy(image, now.data(), static_cast<std::size_t>(R_));
        } else {
          // The caller's image is not altered for a record that is gone; a private copy with the
          // flag at 0 yields the empty memo.
          gone.assign(image, image + R_);
          gone[static_cast<std::size_t>(field)] = 0;
          image = gone.data();
        }
      }
    }
    TBlob* b = LoadBlob(field, static_cast<std::int32_t>(posOrRec), image);
    if (opened) *opened = b;
    return b ? 1 : 0;
  }
  if (!blob) return 0;
  blob->data.SetPosition(posOrRec);
  switch (op) {
    case 1:
      return blob->data.Read(buffer, count);
    case 2: {
      std::int64_t n = blob->data.Write(buffer, count);
      blob->state = 2;
      return n;
    }
    case 3:
      blob->data.Clear();
      blob->state = 2;
      return 0;
    case 4:
      return blob->data.Size();
    default:
      return 0;
  }
}
