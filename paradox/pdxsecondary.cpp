/*
 * Keeps a secondary index of a table as sorted entries, each holding the indexed fields, the
 * table's primary key and a closing block number. Opening checks the index against its table, maps
 * each index field to a table field, and opens the accompanying B-tree file if there is one. Table
 * records become entries through one key builder. Searches first find the covering block, through
 * the tree or by walking the block chain, then bisect inside it and leave the shared cursor
 * (current block, slot, record number) on the result. Changes run under the header lock and pass
 * their journal on once the base class has changed the blocks.
 */
#include "paradox/pdxsecondary.h"

#include <algorithm>
#include <cstring>

#include "base/format.h"
#include "paradox/pdxlocale.h"

namespace {

// Holds the header lock of a file for one operation and releases it on every exit.
struct HeaderHold {
  TPXBase& file;
  // If LockHeader throws here, the destructor does not run, so a lock that was never taken is not
  // released.
  explicit HeaderHold(TPXBase& f) : file(f) { file.LockHeader(); }
  ~HeaderHold() {
    try {
      file.UnlockHeader();
    } catch (...) {
      // a destructor cannot report; the lock goes with the file's descriptor
    }
  }
};

}  // namespace

TXnn::TXnn(IPDXTableHost& table) : TPXIndex(table.DataFile()), host_(&table), table_(&table.DataFile()) {}

TXnn::~TXnn() {
  try {
    Close();
  } catch (...) {
    // a destructor cannot report; what was written stays written
  }
}

// ext_ must be filled before ReadSortOrder and Open, which take their offsets from it.
void TXnn::ReadExtHeader() {
  if (!TakeExtImage(ext_)) Damaged("the header is cut short");
}

void TXnn::WriteExtHeader() { PutExtImage(ext_); }

void TXnn::ReadFieldInfo() {
  if (fileType_ != 5 && fileType_ != 6 && fileType_ != 8)
    Damaged("file type " + std::to_string(fileType_) + " is not a secondary index");
  ReadFieldDescriptors();
  // The two bytes at the end of the record are not part of the key: Open subtracts them to get
  // KeyLength. A second field is needed so that something is left to index.
  if (fields_.size() < 2 || fields_.back().Length != 2) Damaged("the index record does not end in a block number");
}

// Reads up to two zero-terminated names stored one after the other: the sort order, then, for
// types 6 and 8, the index name. Other types are named after their first field. Each name is cut
// at 25 characters, which also covers a missing terminator, since npos is larger than 25.
void TXnn::ReadSortOrder() {
  const int at = pxh::Size + le::U16(ext_ + pxh::ExtSortOrderName);
  if (at >= headerSize_) Damaged("the language name lies outside the header");
  stream_->SetPosition(at);
  std::string text = stream_->ReadBytes(std::min(2 * 26, headerSize_ - at));
  std::size_t end = text.find('\0');
  sortOrderName_ = text.substr(0, std::min<std::size_t>(end, 25));
  IndexName.clear();
  if ((fileType_ == 6 || fileType_ == 8) && end != std::string::npos) {
    std::string rest = text.substr(end + 1);
    IndexName = rest.substr(0, std::min<std::size_t>(rest.find('\0'), 25));
  } else if (!fields_.empty()) {
    IndexName = fields_.front().NameText();
  }
}

// A failure inside the try block closes everything before it leaves, whether as an exception or as
// the tree's result code, so a caller never holds a half-opened index.
PDXResult TXnn::Open() {
  PDXResult r = TPXBase::Open();
  if (r != 0 || !table_) return r;
  try {
    // The index's blocks are checked as the data file's are, and it must list every record
    // of the table: an index that lost blocks would show a part of the table as the whole.
    // (The chain's records are compared with the table's, which were checked against its
    // own blocks; an index just made for filling holds none yet.)
    const std::uint64_t listed = CheckBlockChain();
    const bool filling = host_->IsFreshIndexFile(FileName);
    if (!filling && listed != table_->GetRecordCount())
      Damaged("the index lists " + std::to_string(listed) + " records, the table holds " +
              std::to_string(table_->GetRecordCount()));
    const int n = numFields_;
    if (HeaderU16(pxh::KeyFieldCount) != n - 1) Damaged("the key does not cover every field but the last");
    KeyLength = recordSize_ - 2;
    KeyFieldCount = n - 1;
    const int tableKeys = table_->HeaderU16(pxh::KeyFieldCount);
    // The fields are the indexed ones, then the table's key fields, then the block number. With 4
    // fields and a one-field table key, 4 - 1 - 1 leaves 2 indexed fields.
    indexFieldCount_ = n - tableKeys - 1;
    if (indexFieldCount_ < 1 || indexFieldCount_ > 16) Damaged("the index has " + std::to_string(indexFieldCount_) + " fields");
    const TPDXFieldList& tf = table_->Fields();
    // Each index field names a table field; a name the table no longer has takes the field
    // number the header keeps for it. Field kinds and sizes must agree with the table's.
    tableFields_.clear();
    for (int i = 0; i < indexFieldCount_; ++i) {
      TPDXFieldDesc& f = fields_[static_cast<std::size_t>(i)];
      int number = 0;
      for (const auto& t : tf)
        if (SameText(t.NameText(), f.NameText())) number = t.FieldNo;
      if (number == 0) number = header_[0x15];
      if (number < 1 || number > static_cast<int>(tf.size())) Damaged("index field " + f.NameText() + " is not in the table");
      const TPDXFieldDesc& t = tf[static_cast<std::size_t>(number - 1)];
      // BuildKey copies the index field's length out of the table record, so a differing length
      // would take in bytes of a neighbouring field.
      if (t.Kind != f.Kind || t.Length != f.Length) Damaged("index field " + f.NameText() + " differs from the table's");
      // A field matched by number instead of by name takes on the table's present name here.
      f.SetName(t.NameText());
      tableFields_.push_back(number);
      KeyFields[i] = static_cast<std::uint16_t>(number);
    }
    // The table's key fields are its first ones, in order, so position alone pairs them.
    for (int p = 0; p < tableKeys; ++p) {
      const TPDXFieldDesc& f = fields_[static_cast<std::size_t>(indexFieldCount_ + p)];
      const TPDXFieldDesc& t = tf[static_cast<std::size_t>(p)];
      if (t.Kind != f.Kind || t.Length != f.Length) Damaged("the primary key in the index differs from the table's");
    }
    // The length of the leading indexed fields without the primary key. UpdateEntry and
    // CheckUnique compare just this much.
    secondaryKeyLength_ = KeyLength - host_->PrimaryKeyBytes();
    KeyBuffer.assign(static_cast<std::size_t>(recordSize_) + 1, 0);

    const std::uint8_t flags = header_[pxh::IndexOptions];
    caseInsensitive_ = (flags & 0x01) != 0;
    unique_ = (flags & 0x20) != 0;
    // Descending fields: the key-field entries' high bytes, honoured when the index says so;
    // when every index field descends the whole comparison turns round instead.
    const int entriesAt = pxh::Size + le::U16(ext_ + pxh::ExtFieldNumbers);
    if (entriesAt < pxh::Size || entriesAt + 2 * indexFieldCount_ > headerSize_)
      Damaged("the key-field entries lie outside the header");
    stream_->SetPosition(entriesAt);
    std::string entries = stream_->ReadBytes(2 * indexFieldCount_);
    DescendingRanges.clear();
    // Starts true and is cleared by the first field that does not descend. At least one field is
    // certain from the check above, so it cannot stay true for want of fields.
    allDescending_ = true;
    for (int i = 0; i < indexFieldCount_; ++i) {
      // Entry i takes bytes 2i and 2i + 1, and the top bit of the second one marks it descending.
      // For the second field, i = 1, that is byte 3.
      bool desc = (static_cast<std::uint8_t>(entries[static_cast<std::size_t>(2 * i + 1)]) & 0x80) != 0;
      const TPDXFieldDesc& f = fields_[static_cast<std::size_t>(i)];
      if (desc && (flags & 0x10)) DescendingRanges.push_back(TPdxRange{f.Offset, f.Length});
      else allDescending_ = false;
    }
    keyDirection_ = 1;
    // The ranges are emptied so that the direction is applied once, by the sign in Compare. That
    // sign also turns round the primary key part of the entry.
    if (allDescending_) {
      DescendingRanges.clear();
      keyDirection_ = -1;
    }

    r = GetLanguageDriver(sortOrderName_, Driver);
    if (r != 0) throw PDXError(PDXErrorMessage(r));

    const std::string ext = FileName.substr(FileName.rfind('.') + 1);
    // Only the first letter of the extension changes: X05 gives .Y05. The min keeps substr in
    // range when the extension is empty.
    std::string ynnPath = ResolveFileCase(FileEnv(), ChangeFileExt(FileName, ".Y" + ext.substr(std::min<std::size_t>(1, ext.size()))));
    // The tree is optional. Without it ynn_ stays null, and CoveringBlock and GotoEntry walk the
    // chain instead.
    if (FileEnv().IsRegularFile(ynnPath)) {
      ynn_ = std::make_unique<TPXYnn>(*this);
      ynn_->FileName = ynnPath;
      ynn_->ReadOnly = ReadOnly;
      ynn_->KeyLength = KeyLength;
      r = ynn_->Open();
      if (r != 0) {
        Close();
        return r;
      }
      ynn_->TableName.clear();
      ynn_->Driver = Driver;
    }
    return 0;
  } catch (...) {
    Close();
    throw;
  }
}

void TXnn::Close() {
  // The tree was made from this object, so it is closed and destroyed while this file is still
  // open.
  if (ynn_) {
    ynn_->Driver = nullptr;
    ynn_->Close();
    ynn_.reset();
  }
  KeyBuffer.clear();
  Driver = nullptr;
  TPXBase::Close();
}

void TXnn::Flush() {
  TPXBase::Flush();
  if (ynn_ && ynn_->Active()) ynn_->Flush();
}

// Builds an entry in key, which must have room for recordSize_ bytes. Clearing it first leaves the
// closing block number zero.
void TXnn::BuildKey(const std::uint8_t* tableRecord, std::uint8_t* key) {
  std::memset(key, 0, static_cast<std::size_t>(recordSize_));
  const TPDXFieldList& tf = table_->Fields();
  for (int i = 0; i < indexFieldCount_; ++i) {
    const TPDXFieldDesc& f = fields_[static_cast<std::size_t>(i)];
    // tableFields_ holds field numbers counted from 1, hence the - 1.
    const TPDXFieldDesc& t = tf[static_cast<std::size_t>(tableFields_[static_cast<std::size_t>(i)] - 1)];
    std::memcpy(key + f.Offset, tableRecord + t.Offset, f.Length);
    // The folded text is what gets stored, so searches must use keys built here too. Primary key
    // fields are copied unchanged below, since they have to match the table's record exactly.
    if (caseInsensitive_ && f.Kind == pk::Alpha && Driver) UpperCaseBytes(*Driver, key + f.Offset, key + f.Offset, f.Length);
  }
  const int tableKeys = table_->HeaderU16(pxh::KeyFieldCount);
  for (int p = 0; p < tableKeys; ++p) {
    const TPDXFieldDesc& f = fields_[static_cast<std::size_t>(indexFieldCount_ + p)];
    std::memcpy(key + f.Offset, tableRecord + tf[static_cast<std::size_t>(p)].Offset, f.Length);
  }
}

// Orders two entries by their first length bytes, after turning both into a form that can be
// compared byte by byte. A shorter length compares leading fields only, and a length of zero or
// less counts as equal.
int TXnn::Compare(const std::uint8_t* a, const std::uint8_t* b, int length) {
  if (length <= 0) return 0;
  std::vector<std::uint8_t> ka(static_cast<std::size_t>(length)), kb(static_cast<std::size_t>(length));
  MakeCompareKey(a, ka.data(), length);
  MakeCompareKey(b, kb.data(), length);
  return CompareBytes(ka.data(), kb.data(), static_cast<std::size_t>(length)) * keyDirection_;
}

// Bisects the loaded block and returns how many entries lie below key or, with upper, how many are
// not above it. For entries 10, 20, 20, 30 and key 20 the results are 1 and 3.
int TXnn::BoundInBlock(const std::uint8_t* key, int length, bool upper) {
  int lo = 0, hi = curBlock_ ? BlkRecords(block_.data()) : 0;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    int c = Compare(block_.data() + 6 + mid * recordSize_, key, length);
    if (c < 0 || (upper && c == 0)) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// Finds the block where key belongs and sets before to the number of entries in the blocks ahead
// of it. In the chain walk, false means that key sorts before the first entry or the chain is
// empty; block is then the first block, or 0.
bool TXnn::CoveringBlock(const std::uint8_t* key, int length, int& block, std::uint32_t& before) {
  if (ynn_) return ynn_->DescendToKey(key, length, block, before);
  // Without a B-tree the chain is walked: the last block whose first entry is not above key.
  block = HeaderU16(pxh::FirstBlock);
  before = 0;
  std::vector<std::uint8_t> b(static_cast<std::size_t>(blockSize_));
  int at = block, chosen = 0, steps = 0;
  std::uint32_t seen = 0;
  while (at != 0) {
    // Links that lead back to an earlier block would otherwise keep the walk going forever.
    if (BlocksBeyondFile(++steps)) Damaged("the block chain loops");
    ReadBlockImage(at, b.data(), blockSize_);
    if (BlkLastOff(b.data()) >= 0 && Compare(b.data() + 6, key, length) > 0) break;
    chosen = at;
    // before lags one block behind seen. With blocks of 3, 4 and 5 entries, choosing the third
    // gives 7.
    before = seen;
    seen += static_cast<std::uint32_t>(std::max(BlkRecords(b.data()), 0));
    at = BlkNext(b.data());
  }
  if (chosen == 0) {
    before = 0;
    return false;
  }
  block = chosen;
  return true;
}

// Puts the cursor on the first entry not below key or, with upper, the first above it, searching
// from the covering block. A length outside 1 to KeyLength means the whole key. False means no
// such entry was reached.
bool TXnn::SeekBound(const std::uint8_t* key, int length, bool upper) {
  if (length <= 0 || length > KeyLength) length = KeyLength;
  if (headerLock_ == 0) ReadHeader();
  int block = 0;
  std::uint32_t before = 0;
  bool covered = CoveringBlock(key, length, block, before);
  curBlock_ = block;
  LoadBlock();
  if (block == 0 || recsInBlock_ == 0) return false;
  int n = covered ? BoundInBlock(key, length, upper) : 0;
  // No entry in this block qualifies, so the answer is the first entry of the next one, and this
  // block's entries join the count.
  if (n >= recsInBlock_) {
    if (BlkNext(block_.data()) == 0) return false;
    before += static_cast<std::uint32_t>(recsInBlock_);
    GotoNextBlock();
    n = 0;
    if (recsInBlock_ == 0) return false;
  }
  slot_ = n + 1;
  recNo_ = before + static_cast<std::uint32_t>(slot_);
  bof_ = eof_ = false;
  return true;
}

bool TXnn::GotoEntry(std::uint32_t position) {
  if (headerLock_ == 0) ReadHeader();
  if (position < 1 || position > GetRecordCount()) return false;
  if (ynn_) {
    int block = 0;
    std::uint32_t before = 0;
    if (ynn_->GotoRecordNumber(position, block, before) != 0) return false;
    curBlock_ = block;
    LoadBlock();
    // The first test must come before the subtraction, which is unsigned and would wrap. For
    // position 10 with 7 entries before the block, the slot is 3.
    if (position <= before || position - before > static_cast<std::uint32_t>(recsInBlock_)) return false;
    slot_ = static_cast<int>(position - before);
    recNo_ = position;
    bof_ = eof_ = false;
    return true;
  }
  // Without a B-tree the entries are counted along the chain.
  TPXBase::First();
  for (std::uint32_t i = 0; i < position; ++i) {
    TPXBase::Next();
    if (eof_) return false;
  }
  return true;
}

// SeekBound may stop on a larger entry, so equality is tested afterwards over the same length. On
// success the cursor stays on the entry, which DeleteKey relies on.
bool TXnn::FindEntry(const std::uint8_t* key, int length) {
  if (length <= 0 || length > KeyLength) length = KeyLength;
  return SeekBound(key, length, false) && Compare(CurrentRecord(), key, length) == 0;
}

IPdxJournalReader* TXnn::JournalReader() { return ynn_.get(); }

PDXResult TXnn::InsertKey(const std::vector<std::uint8_t>& key) {
  if (ReadOnly) return 3;
  // Declared before the journal scope, so it is destroyed after it and the header stays locked
  // until the journals are done.
  HeaderHold hold(*this);
  JournalScope journals(journal_);
  PDXResult r = 0;
  int block = 0;
  std::uint32_t before = 0;
  bool covered = CoveringBlock(key.data(), KeyLength, block, before);
  curBlock_ = block;
  LoadBlock();
  // A key below every entry is not covered and goes in as the first entry of the first block.
  slot_ = 1;
  bool append = false;
  if (covered && recsInBlock_ > 0) {
    int lo = BoundInBlock(key.data(), KeyLength, false);
    if (unique_ && lo < recsInBlock_ && Compare(block_.data() + 6 + lo * recordSize_, key.data(), KeyLength) == 0)
      r = 8;
    // After the entries equal to it: entries with equal fields stay in arrival order.
    int n = BoundInBlock(key.data(), KeyLength, true);
    // n entries stay ahead of the new one. With 4 in the block, n = 2 inserts at slot 3, while n =
    // 4 has no slot to insert at and appends after slot 4.
    if (n >= recsInBlock_) {
      append = true;
      slot_ = recsInBlock_;
    } else {
      slot_ = n + 1;
    }
  }
  if (r == 0) {
    // The base methods are named explicitly because this class's own InsertRecord expects a table
    // record and would come back to InsertKey.
    r = append ? TPXBase::AppendRecord(key.data()) : TPXBase::InsertRecord(key.data());
    if (r == 0) HandJournal();
  }
  if (r == 0) WriteHeader();
  return r;
}

PDXResult TXnn::DeleteKey(const std::vector<std::uint8_t>& key) {
  if (ReadOnly) return 15;
  HeaderHold hold(*this);
  // The search covers the primary key too, so among entries with equal fields the one belonging to
  // this record is removed.
  if (!FindEntry(key.data(), KeyLength)) return 6;
  return DeleteHere();
}

PDXResult TXnn::DeleteRecord() {
  if (ReadOnly) return 15;
  HeaderHold hold(*this);
  return DeleteHere();
}

// Removes the entry under the cursor. The caller must already hold the header lock and have placed
// the cursor.
PDXResult TXnn::DeleteHere() {
  JournalScope journals(journal_);
  PDXResult r = 0;
  // Unqualified, this call would reach the override above, which calls DeleteHere again.
  r = TPXBase::DeleteRecord();
  if (r == 0) HandJournal();
  WriteHeader();
  return r;
}

PDXResult TXnn::InsertRecord(const std::uint8_t* tableRecord) {
  std::vector<std::uint8_t> key(static_cast<std::size_t>(recordSize_));
  BuildKey(tableRecord, key.data());
  return InsertKey(key);
}

PDXResult TXnn::DeleteRecordOf(const std::uint8_t* tableRecord) {
  std::vector<std::uint8_t> key(static_cast<std::size_t>(recordSize_));
  BuildKey(tableRecord, key.data());
  return DeleteKey(key);
}

// Replaces a record's entry when its indexed fields have changed. The built keys are compared, so
// a change of letter case alone does not count in a case-insensitive index. Primary key bytes are
// left out of the comparison, so a change there needs force. Any failure comes back as 16,
// whichever step it came from.
PDXResult TXnn::UpdateEntry(const std::uint8_t* oldRecord, const std::uint8_t* newRecord, bool force) {
  std::vector<std::uint8_t> oldKey(static_cast<std::size_t>(recordSize_)), newKey(oldKey.size());
  BuildKey(oldRecord, oldKey.data());
  BuildKey(newRecord, newKey.data());
  if (!force && std::memcmp(oldKey.data(), newKey.data(), static_cast<std::size_t>(secondaryKeyLength_)) == 0) return 0;
  try {
    if (DeleteKey(oldKey) != 0) return 16;
    if (InsertKey(newKey) != 0) return 16;
  } catch (const std::exception&) {
    return 16;
  }
  return 0;
}

// Tells whether newRecord may be stored without repeating another record's indexed fields. A null
// oldRecord means a new record. On an update with unchanged fields the search would find the
// record's own entry, hence the early true.
bool TXnn::CheckUnique(const std::uint8_t* oldRecord, const std::uint8_t* newRecord) {
  if (!unique_) return true;
  std::vector<std::uint8_t> newKey(static_cast<std::size_t>(recordSize_));
  BuildKey(newRecord, newKey.data());
  if (oldRecord) {
    std::vector<std::uint8_t> oldKey(newKey.size());
    BuildKey(oldRecord, oldKey.data());
    if (std::memcmp(oldKey.data(), newKey.data(), static_cast<std::size_t>(secondaryKeyLength_)) == 0) return true;
  }
  return !FindEntry(newKey.data(), secondaryKeyLength_);
}

// Lists the entries in chain order. Blocks are read into a local buffer, not into block_, which
// belongs to the cursor.
std::vector<std::string> TXnn::Entries() {
  std::vector<std::string> out;
  if (headerLock_ == 0) ReadHeader();
  std::vector<std::uint8_t> b(static_cast<std::size_t>(blockSize_));
  int at = HeaderU16(pxh::FirstBlock), steps = 0;
  while (at != 0) {
    if (BlocksBeyondFile(++steps)) Damaged("the block chain loops");
    ReadBlockImage(at, b.data(), blockSize_);
    for (int i = 1, c = BlkRecords(b.data()); i <= c; ++i) out.push_back(RecordAt(b.data(), i));
    at = BlkNext(b.data());
  }
  return out;
}
