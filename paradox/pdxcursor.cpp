// The cursor of an open table: key order through the primary index, key searches,
// ranges, filters, and the record operations that keep the index, the blob file, the
// validity checks and the lock file in step.

#include <algorithm>
#include <cstring>

#include "base/format.h"
#include "base/scopeguard.h"
#include "paradox/pdxlocale.h"
#include "paradox/pdxsession.h"
#include "paradox/pdxtable.h"

// --- ordering

int TPXTable::CompareKeys(const std::uint8_t* a, const std::uint8_t* b, int length) {
  // Both keys are first turned into compare keys and then compared byte by byte, so two keys with
  // different bytes can still be equal here. A length of zero or less compares nothing and gives
  // equal.
  if (length <= 0) return 0;
  std::vector<std::uint8_t> ka(static_cast<std::size_t>(length)), kb(static_cast<std::size_t>(length));
  MakeCompareKey(a, ka.data(), length);
  MakeCompareKey(b, kb.data(), length);
  return CompareBytes(ka.data(), kb.data(), static_cast<std::size_t>(length));
}

// Binary search over the block's records, which begin 6 bytes into it. The result is the
// zero-based index of the first record not below the key, or with upper the first above it, and
// the record count if there is none. With keys 10, 20, 20, 30 and key 20 the lower bound is 1 and
// the upper bound is 3; equal keys occur when length covers a part of the key.
int TPXTable::BoundInBlock(const std::uint8_t* key, int length, const std::uint8_t* block, bool upper) {
  int lo = 0, hi = BlkRecords(block);
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    int c = CompareKeys(block + 6 + mid * recordSize_, key, length);
    if (c < 0 || (upper && c == 0)) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// The primary index picks the block and tells how many records lie before it; the search within
// the block then gives the slot, and the two together give recNo_. On false the cursor has moved
// all the same, to the first or the last record, so callers that need the old place must bookmark
// it first.
bool TPXTable::SeekBound(const std::uint8_t* key, int length, bool upper) {
  if (!PrimaryIndex) return false;
  // While the header lock is held, the header in memory may carry changes that WriteHeader has yet
  // to store, such as a new auto-increment value, so it is not read again.
  if (headerLock_ == 0) ReadHeader();
  int block = 0;
  std::uint32_t before = 0;
  if (!PrimaryIndex->DescendBound(key, length, upper, block, before)) {
    TPXBase::First();
    return false;
  }
  curBlock_ = block;
  LoadBlock();
  int n = BoundInBlock(key, length, block_.data(), upper);
  // Every record of the block lies below the bound, so the answer is the first record of the next
  // block. With 40 records before a block holding 10, 20, 30 and key 35, n is 3, before becomes 43
  // and recNo_ ends as 44.
  if (n >= recsInBlock_) {
    if (BlkNext(block_.data()) == 0) {
      TPXBase::Last();
      eof_ = true;
      return false;
    }
    // Added before GotoNextBlock, since recsInBlock_ then speaks of the new block.
    before += static_cast<std::uint32_t>(recsInBlock_);
    GotoNextBlock();
    n = 0;
  }
  // slot_ counts from 1, while BoundInBlock counts from 0.
  slot_ = n + 1;
  recNo_ = before + static_cast<std::uint32_t>(slot_);
  bof_ = eof_ = false;
  return true;
}

// A length outside 1 to PrimaryKeyLength means the whole key. Without load the answer is the
// index's alone: no record is compared, so true is no proof that the key exists.
bool TPXTable::FindKey(const std::uint8_t* key, int length, bool load) {
  if (!PrimaryIndex) return false;
  if (length <= 0 || length > PrimaryKeyLength) length = PrimaryKeyLength;
  int block = 0;
  std::uint32_t before = 0;
  bool covered = PrimaryIndex->DescendToKey(key, length, block, before);
  if (!covered || !load) return covered;
  if (!SeekBound(key, length, false)) return false;
  // SeekBound stops at the first record not below the key, which may be a larger one, so equality
  // is tested here.
  return CompareKeys(CurrentRecord(), key, length) == 0;
}

// --- journals and the index

IPdxJournalReader* TPXTable::JournalReader() { return PrimaryIndex; }

// --- navigation

bool TPXTable::InRange(bool checkStart, bool checkEnd) {
  // Either end can be asked alone: Next tests the end of the range and Prior its start. An empty
  // bound leaves that end open.
  if (!rangeActive_) return true;
  if (TXnn* x = OrderIndex()) {
    // The order index stands on the current record's entry.
    if (x->RecordsInBlock() == 0) return true;
    // The order index's entry is tested, not the table's record, so x must have been moved before
    // the question is asked.
    const std::uint8_t* entry = x->CurrentRecord();
    if (checkStart && !rangeStart_.empty()) {
      int c = x->CompareEntry(entry, reinterpret_cast<const std::uint8_t*>(rangeStart_.data()), static_cast<int>(rangeStart_.size()));
      if (c < 0 || (c == 0 && !rangeStartIncl_)) return false;
    }
    if (checkEnd && !rangeEnd_.empty()) {
      int c = x->CompareEntry(entry, reinterpret_cast<const std::uint8_t*>(rangeEnd_.data()), static_cast<int>(rangeEnd_.size()));
      if (c > 0 || (c == 0 && !rangeEndIncl_)) return false;
    }
    return true;
  }
  // With no record in the block there is nothing to test, and the answer is true; callers look at
  // recsInBlock_ or the end flags themselves.
  if (recsInBlock_ == 0) return true;
  const std::uint8_t* rec = CurrentRecord();
  if (checkStart && !rangeStart_.empty()) {
    // The comparison runs over the bound's own length, so a short bound works as a prefix. With a
    // 2-byte bound on a 6-byte key, each record sharing those 2 bytes gives 0, and all of them are
    // in or out together by rangeStartIncl_.
    int c = CompareKeys(rec, reinterpret_cast<const std::uint8_t*>(rangeStart_.data()), static_cast<int>(rangeStart_.size()));
    if (c < 0 || (c == 0 && !rangeStartIncl_)) return false;
  }
  if (checkEnd && !rangeEnd_.empty()) {
    int c = CompareKeys(rec, reinterpret_cast<const std::uint8_t*>(rangeEnd_.data()), static_cast<int>(rangeEnd_.size()));
    if (c > 0 || (c == 0 && !rangeEndIncl_)) return false;
  }
  return true;
}

// Null means the table is read in its own order, and the navigation methods then work on the
// table's blocks directly. Otherwise the secondary index leads and the table cursor follows it.
TXnn* TPXTable::OrderIndex() const {
  return CurrentIndex && CurrentIndex != PrimaryIndex ? dynamic_cast<TXnn*>(CurrentIndex) : nullptr;
}

// Moves the table cursor to the record named by x's current entry. Callers that have just placed x
// on an entry pass force, so that end flags left on x do not stop the move.
void TPXTable::FollowOrder(TXnn& x, bool force) {
  if (!force && (x.Bof() || x.Eof())) {
    // The index ran off an end: the table takes over its flags and stays on the record it had.
    bof_ = x.Bof();
    eof_ = x.Eof();
    return;
  }
  if (x.RecordsInBlock() == 0 || x.GetRecordCount() == 0) {
    bof_ = eof_ = true;
    return;
  }
  // An entry holds the secondary key first and the record's primary key after it, and the latter
  // finds the record.
  const std::uint8_t* key = x.CurrentRecord() + x.SecondaryKeyLength();
  if (!SeekBound(key, PrimaryKeyLength, false) || CompareKeys(CurrentRecord(), key, PrimaryKeyLength) != 0)
    Damaged("the index " + x.IndexName + " names a record the table does not hold");
  bof_ = eof_ = false;
}

// The reverse of FollowOrder: puts x on the entry of the table's current record. Bookmarks and key
// searches move the table cursor without the index, so x may stand elsewhere when the next step is
// due.
void TPXTable::AlignOrder(TXnn& x) {
  if (!HasRecord()) return;
  // Primary key fields open the record, so comparing those bytes with the tail of the entry shows
  // whether x is already in place and saves a search.
  if (!x.Bof() && !x.Eof() && x.RecordsInBlock() > 0 &&
      std::memcmp(x.CurrentRecord() + x.SecondaryKeyLength(), CurrentRecord(), static_cast<std::size_t>(PrimaryKeyLength)) == 0)
    return;
  std::vector<std::uint8_t> entry(static_cast<std::size_t>(x.RecordSize()));
  x.BuildKey(CurrentRecord(), entry.data());
  x.FindEntry(entry.data(), 0);
}

// Leaves the cursor before the first record, with bof_ set; the Next that follows gives that
// record, which ReadNextRecords and SetSeqNo count on. It also notes rangeStartRecNo_, from which
// GetSeqNo numbers the records of a range.
void TPXTable::First() {
  if (TXnn* x = OrderIndex()) {
    bof_ = true;
    if (rangeActive_ && !rangeStart_.empty()) {
      // An exclusive start seeks with upper set and so passes over every entry equal to the bound.
      if (x->SeekBound(reinterpret_cast<const std::uint8_t*>(rangeStart_.data()), static_cast<int>(rangeStart_.size()),
                       !rangeStartIncl_)) {
        // Read before Prior, which moves x off the range's first entry.
        rangeStartRecNo_ = x->RecordNumber();
        // One entry back, so that Next takes the range's first.
        x->Prior();
        eof_ = false;
      } else {
        x->Last();
        // No entry reaches the start, so the range is empty. Its start is put one past the last
        // entry, 51 for an index of 50.
        rangeStartRecNo_ = static_cast<std::int64_t>(x->GetRecordCount()) + 1;
        eof_ = true;
      }
    } else {
      x->First();
      rangeStartRecNo_ = 1;
      eof_ = x->GetRecordCount() == 0;
    }
    if (!filterSkip_) SkipFiltered(1);
    return;
  }
  if (rangeActive_ && !rangeStart_.empty() && PrimaryIndex) {
    // Finding a record at the start is not enough: if it already lies beyond the end, the range is
    // empty and eof_ is set along with bof_.
    if (!SeekBound(reinterpret_cast<const std::uint8_t*>(rangeStart_.data()), static_cast<int>(rangeStart_.size()),
                   !rangeStartIncl_) ||
        !InRange(false, true))
      eof_ = true;
    rangeStartRecNo_ = recNo_;
    bof_ = true;
  } else {
    TPXBase::First();
    rangeStartRecNo_ = 1;
    if (rangeActive_ && recsInBlock_ > 0 && !InRange(false, true)) eof_ = true;
  }
  if (!filterSkip_) SkipFiltered(1);
}

// The counterpart of First: eof_ is set, and the Prior that follows gives the last record.
void TPXTable::Last() {
  if (TXnn* x = OrderIndex()) {
    // A range's end is not sought at this point; Prior does that through OrderToLast when it finds
    // eof_ set.
    x->Last();
    eof_ = true;
    bof_ = x->GetRecordCount() == 0;
    if (!filterSkip_) SkipFiltered(-1);
    return;
  }
  if (rangeActive_ && !rangeEnd_.empty() && PrimaryIndex) {
    // Seeks the first record beyond the range and steps back once. With keys 10, 20, 30 and end
    // key 20, an inclusive end finds 30 and steps back to 20, an exclusive one finds 20 and steps
    // back to 10.
    bool found = SeekBound(reinterpret_cast<const std::uint8_t*>(rangeEnd_.data()), static_cast<int>(rangeEnd_.size()),
                           rangeEndIncl_);
    if (found) {
      bof_ = eof_ = false;
      TPXBase::Prior();
      if (bof_) {  // nothing at or below the end key
        eof_ = true;
        return;
      }
    } else {
      TPXBase::Last();
    }
    // The last record below the end may still lie before the start; then the range is empty and
    // both flags are set.
    if (!InRange(true, false)) bof_ = true;
    eof_ = true;
  } else {
    TPXBase::Last();
    if (rangeActive_ && recsInBlock_ > 0 && !InRange(true, false)) bof_ = true;
  }
  if (!filterSkip_) SkipFiltered(-1);
}

void TPXTable::Next() {
  if (TXnn* x = OrderIndex()) {
    if (eof_) return;
    // The step is relative to x's entry, so x must first be on the current record's entry.
    AlignOrder(*x);
    x->Next();
    FollowOrder(*x);
    if (rangeActive_ && !eof_ && !InRange(false, true)) {
      eof_ = true;
      return;
    }
    if (!filterSkip_) SkipFiltered(1);
    return;
  }
  TPXBase::Next();
  if (rangeActive_ && !eof_ && !InRange(false, true)) {
    // The step left the range, so Last brings the cursor back to the range's last record before
    // eof_ is set. The filters are held off meanwhile, and the flag gets its former value back
    // because Next may itself be running inside SkipFiltered.
    bool guard = filterSkip_;
    filterSkip_ = true;
    Last();
    filterSkip_ = guard;
    eof_ = true;
    return;
  }
  // SkipFiltered steps with Next and Prior; this test keeps those steps from starting it again.
  if (!filterSkip_) SkipFiltered(1);
}

void TPXTable::Prior() {
  if (TXnn* x = OrderIndex()) {
    if (bof_) return;
    if (eof_) {
      // From the end the last entry (of the range) comes first.
      eof_ = false;
      if (!OrderToLast(*x)) {
        bof_ = true;
        return;
      }
      // Forced, because x may still carry an end flag from the earlier move.
      FollowOrder(*x, true);
    } else {
      AlignOrder(*x);
      x->Prior();
      FollowOrder(*x);
    }
    // OrderToLast looks at the end bound alone, so for an empty range it can give an entry before
    // the start; this test catches that as well as an ordinary step out of the range.
    if (rangeActive_ && !bof_ && !InRange(true, false)) {
      bof_ = true;
      return;
    }
    if (!filterSkip_) SkipFiltered(-1);
    return;
  }
  TPXBase::Prior();
  if (rangeActive_ && !bof_ && !InRange(true, false)) {
    bool guard = filterSkip_;
    filterSkip_ = true;
    std::int64_t here = recNo_;
    First();
    filterSkip_ = guard;
    rangeStartRecNo_ = std::min(rangeStartRecNo_, here);
    bof_ = true;
    return;
  }
  if (!filterSkip_) SkipFiltered(-1);
}

// Moves on until a record passes the active filters; the flag of the other end keeps its
// value. False when the end was reached.
bool TPXTable::SkipFiltered(int direction) {
  // With several active filters a record has to pass each of them; with none there is nothing to
  // skip and the flags stay as they are.
  if (active_filters_.empty()) return true;
  const bool forward = direction > 0;
  // The steps below change both flags, so the one of the end moved away from is saved here and put
  // back at the close.
  const bool former = forward ? bof_ : eof_;
  (forward ? bof_ : eof_) = false;
  filterSkip_ = true;
  // Bounds the loop in case the end flag is not reached: with 10 records guard starts at 12 and
  // allows 11 steps.
  std::int64_t guard = static_cast<std::int64_t>(GetRecordCount()) + 2;
  while (!(forward ? eof_ : bof_) && recsInBlock_ > 0 && !RecordPasses(CurrentRecord()) && --guard > 0) {
    if (forward) Next();
    else Prior();
  }
  // Cleared, not restored, so this method must be entered with the flag off.
  filterSkip_ = false;
  const bool reached = forward ? eof_ : bof_;
  // When guard ran out on a record that does not pass, this counts as having reached the end, so
  // that the cursor is not left on a hidden record as if it were found.
  if (!reached && recsInBlock_ > 0 && !RecordPasses(CurrentRecord())) (forward ? eof_ : bof_) = true;
  (forward ? bof_ : eof_) = former;
  return !(forward ? eof_ : bof_);
}

// Puts x on the last entry of the order or range and tells whether there is one. The table cursor
// does not move; Prior calls FollowOrder next.
bool TPXTable::OrderToLast(TXnn& x) {
  if (rangeActive_ && !rangeEnd_.empty() &&
      x.SeekBound(reinterpret_cast<const std::uint8_t*>(rangeEnd_.data()), static_cast<int>(rangeEnd_.size()),
                  rangeEndIncl_)) {
    // On the first entry beyond the range: the one before it is the last.
    x.Prior();
    return !x.Bof();
  }
  // Reached when the end is open or no entry lies beyond it; the index's last entry then serves.
  x.Last();
  return x.GetRecordCount() > 0;
}

// After a deletion the table cursor stands by primary order. The deleted record's bytes are used
// to rebuild its entry, and the first entry not below that is its successor in the index order;
// failing that the last entry is taken.
void TPXTable::FollowDeletedEntry(const std::uint8_t* deleted) {
  TXnn* x = OrderIndex();
  if (!x) return;
  std::vector<std::uint8_t> entry(static_cast<std::size_t>(x->RecordSize()));
  x->BuildKey(deleted, entry.data());
  if (x->SeekBound(entry.data(), 0, false)) {
    FollowOrder(*x, true);
  } else if (x->GetRecordCount() > 0) {
    x->Last();
    FollowOrder(*x, true);
  } else {
    // Nothing is left in the index, so both ends are reached at once.
    bof_ = eof_ = true;
  }
}

// Within a range numbers start at 1 from rangeStartRecNo_: with a range starting at 41, record 45
// is number 45 - 41 + 1 = 5.
std::int64_t TPXTable::GetSeqNo() {
  if (TXnn* x = OrderIndex()) {
    AlignOrder(*x);
    return rangeActive_ ? x->RecordNumber() - rangeStartRecNo_ + 1 : x->RecordNumber();
  }
  return rangeActive_ ? recNo_ - rangeStartRecNo_ + 1 : recNo_;
}

// Gives 0 when the record was reached, 1 when n lies before the first and 2 when it lies beyond
// the last; in the latter two cases a keyed table is left at that end.
PDXResult TPXTable::SetSeqNo(std::int64_t n) {
  // Sequence numbers count every record of the order (GetSeqNo's numbers), whatever the
  // filters let through: the record at n may be one they hide.
  if (!PrimaryIndex) {
    // Without a key there is no index to count with: step from the first record, the
    // filters set aside while stepping.
    const bool guard = filterSkip_;
    filterSkip_ = true;
    // First stops before record 1 and the first Next takes it, so the loop makes n - 1 further
    // steps.
    First();
    Next();
    for (std::int64_t i = 1; i < n && !eof_; ++i) Next();
    filterSkip_ = guard;
    return eof_ ? 2 : 0;
  }
  if (n < 1) {
    First();
    return 1;
  }
  // Undoes GetSeqNo's sum: number 5 in a range starting at 41 is entry 45 of the whole order.
  if (rangeActive_) n += rangeStartRecNo_ - 1;
  bool found;
  if (TXnn* x = OrderIndex()) {
    // InRange tests x's own entry, so the table is made to follow only once the entry is known to
    // exist and to lie in the range.
    found = x->GotoEntry(static_cast<std::uint32_t>(n)) && InRange(true, true);
    if (found) FollowOrder(*x, true);
  } else {
    found = GotoPosition(static_cast<std::uint32_t>(n)) == 0 && InRange(true, true);
  }
  if (!found) {
    Last();
    return 2;
  }
  return 0;
}

// --- indexes

PDXResult TPXTable::SwitchToIndex(const std::string& name, bool keepPosition) {
  // An empty name asks for no change, so the current order and position stay.
  if (name.empty()) return 0;
  TPXBase* found = nullptr;
  for (auto& [n, index] : Indexes) {
    auto* x = dynamic_cast<TXnn*>(index.get());
    // A name matches the key in Indexes, the word PRIMARY for an unnamed index, or the name the
    // index file itself holds; the first match wins.
    if (SameText(n, name) || (n.empty() && SameText(name, "PRIMARY")) || (x && SameText(x->IndexName, name))) {
      found = index.get();
      break;
    }
  }
  if (!found) throw PDXError("Index not found. Table: " + TableName + " Index: " + name);
  // An index file that did not open cannot give its order.
  if (found != PrimaryIndex && (!found->Active() || !dynamic_cast<TXnn*>(found))) return 16;
  std::vector<std::uint8_t> bm;
  bool had = HasRecord();
  if (found != CurrentIndex) {
    // The bounds were built in the form of the former order's keys and mean nothing in the new
    // one.
    ResetRange();
    if (keepPosition && had) RememberBookmark(bm);
    CurrentIndex = found;
    First();
    // The bookmark brings the table back to its record; the new order index is then put on that
    // record's entry, so that InRange and RecordNumber speak of it.
    if (!bm.empty()) {
      ReturnToBookmark(bm);
      if (TXnn* x = OrderIndex()) AlignOrder(*x);
    }
  } else if (!keepPosition) {
    First();
  }
  return 0;
}

// Number 0 asks for the current index, and 1 upwards for a place in Indexes; 14 means there is no
// such index.
PDXResult TPXTable::GetIndexDesc(int number, TIndexDesc& desc) {
  desc = TIndexDesc{};
  TPXBase* index = nullptr;
  std::string name;
  int position = 0;
  if (number == 0) {
    for (std::size_t i = 0; i < Indexes.size(); ++i)
      if (Indexes[i].second.get() == CurrentIndex) {
        index = CurrentIndex;
        name = Indexes[i].first;
        position = static_cast<int>(i) + 1;
      }
  } else if (number >= 1 && number <= static_cast<int>(Indexes.size())) {
    index = Indexes[static_cast<std::size_t>(number - 1)].second.get();
    name = Indexes[static_cast<std::size_t>(number - 1)].first;
    position = number;
  }
  if (!index) return 14;
  // Names are cut to the size of their field; desc was zeroed above, so a shorter one ends in
  // zeros.
  std::memcpy(desc.FileName, index->FileName.data(), std::min<std::size_t>(index->FileName.size(), 260));
  std::memcpy(desc.Name, name.data(), std::min<std::size_t>(name.size(), 25));
  desc.IndexNo = static_cast<std::uint16_t>(position);
  if (index == PrimaryIndex) {
    desc.Primary = desc.Unique = 1;
    desc.KeyFieldCount = HeaderU16(pxh::KeyFieldCount);
    // The primary key is made of the table's first fields, so their numbers are 1, 2, 3 and so on,
    // up to the 16 slots of KeyFields.
    for (int k = 0; k < desc.KeyFieldCount && k < 16; ++k) desc.KeyFields[k] = static_cast<std::uint16_t>(k + 1);
    desc.KeyLength = static_cast<std::uint16_t>(PrimaryKeyLength + 1);
  } else {
    // A secondary index file: flags from its header byte 0x55, fields from its field list.
    const std::uint8_t flags = index->Active() ? index->Header()[pxh::IndexOptions] : 0;
    // Each flag is one bit: 0x31 is 0x20 + 0x10 + 0x01 and sets all three.
    desc.CaseInsensitive = flags & 0x01;
    desc.Unique = (flags & 0x20) ? 1 : 0;
    desc.Descending = (flags & 0x10) ? 1 : 0;
    // The index's entries also carry the table's primary key fields, so these are taken off: 3 key
    // fields in the index less 1 in the table leaves 2. An index that gives its field list
    // replaces this figure below.
    if (index->Active()) desc.KeyFieldCount = static_cast<std::uint16_t>(std::max(0, index->HeaderU16(pxh::KeyFieldCount) - HeaderU16(pxh::KeyFieldCount)));
    // An index that opened names itself and its table fields.
    if (auto* x = dynamic_cast<TXnn*>(index); x && x->Active()) {
      // Wiped first, or the tail of a longer name copied above would remain behind a shorter one.
      std::memset(desc.Name, 0, sizeof desc.Name);
      std::memcpy(desc.Name, x->IndexName.data(), std::min<std::size_t>(x->IndexName.size(), 25));
      desc.KeyFieldCount = static_cast<std::uint16_t>(x->TableFields().size());
      for (std::size_t k = 0; k < x->TableFields().size() && k < 16; ++k) {
        desc.KeyFields[k] = static_cast<std::uint16_t>(x->TableFields()[k]);
        desc.DescFields[k] = desc.Descending;
      }
    }
  }
  return 0;
}

// Bytes covered by the first fieldCount key fields, where a partialLength above zero means that
// the last of them counts with just that many bytes. For fields of 4 and 10 bytes, two fields with
// partial length 3 give 4 + 3 = 7. Both arguments zero mean the whole key, and the result does not
// exceed it.
int TPXTable::KeyLength(int fieldCount, int partialLength) {
  if (!PrimaryIndex) return 0;
  const int keys = HeaderU16(pxh::KeyFieldCount);
  if (fieldCount == 0 && partialLength == 0) return PrimaryKeyLength;
  int n = std::min(fieldCount, keys);
  if (partialLength > 0) --n;
  int length = 0;
  for (int i = 0; i < n; ++i) length += fields_[static_cast<std::size_t>(i)].Length;
  return std::min(length + std::max(partialLength, 0), PrimaryKeyLength);
}

// A null record stands for the current one, and a null out for the primary index's KeyBuffer.
// Since the key fields open the record, the key is a plain copy of its first bytes.
PDXResult TPXTable::ExtractKey(const std::uint8_t* record, std::uint8_t* out) {
  if (!record && bof_ && eof_) return 9;
  if (!PrimaryIndex) return 14;
  std::uint8_t* dst = out ? out : PrimaryIndex->KeyBuffer.data();
  std::memcpy(dst, record ? record : CurrentRecord(), static_cast<std::size_t>(PrimaryKeyLength));
  return 0;
}

void TPXTable::RememberBookmark(std::vector<std::uint8_t>& bm) {
  bm.assign(static_cast<std::size_t>(BookmarkSize()), 0);
  std::uint32_t pos;
  GetBookmark(bm.data(), pos);
}

// Filters are held off so that the cursor returns to the very record remembered, even one they
// hide. An empty bookmark, taken when there was no record, moves nothing.
void TPXTable::ReturnToBookmark(const std::vector<std::uint8_t>& bm) {
  if (bm.empty()) return;
  filterSkip_ = true;
  GotoBookmark(bm.data());
  filterSkip_ = false;
}

std::string TPXTable::OrderKey(TXnn& x, const std::uint8_t* key, int& length) {
  // The values go into a record, so that the index folds them as it folds its entries.
  const int keyLength = x.SecondaryKeyLength();
  // length is also an output: callers pass the corrected value on together with the returned key.
  if (length <= 0 || length > keyLength) length = keyLength;
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(recordSize_), 0), entry(static_cast<std::size_t>(x.RecordSize()), 0);
  int at = 0;
  for (int fieldNo : x.TableFields()) {
    const TPDXFieldDesc& f = fields_[static_cast<std::size_t>(fieldNo - 1)];
    // Spreads the packed key values to their fields' places in the record. With fields of 4 and 10
    // bytes and a length of 6, the first gets 4 bytes and the second 2; what is not given stays
    // zero.
    if (at < length) std::memcpy(rec.data() + f.Offset, key + at, static_cast<std::size_t>(std::min<int>(f.Length, length - at)));
    at += f.Length;
  }
  x.BuildKey(rec.data(), entry.data());
  return std::string(reinterpret_cast<const char*>(entry.data()), static_cast<std::size_t>(length));
}

// Mode 0 wants the key itself, mode 1 the first record above it, and other modes the first at or
// above it. When nothing lies that high, the latter two settle for the last record. 13 means not
// found.
PDXResult TPXTable::SetToKey(int mode, const std::uint8_t* key, int length) {
  if (!PrimaryIndex) return 14;
  if (TXnn* x = OrderIndex()) {
    const std::string orderKey = OrderKey(*x, key, length);
    const auto* entry = reinterpret_cast<const std::uint8_t*>(orderKey.data());
    std::vector<std::uint8_t> bm;
    if (HasRecord()) RememberBookmark(bm);
    bool found = mode == 0 ? x->FindEntry(entry, length) : x->SeekBound(entry, length, mode == 1);
    if (found) {
      FollowOrder(*x, true);
      // For an exact search a record the filters hide counts as missing, and the cursor goes back
      // to where it was.
      if (mode == 0 && !active_filters_.empty() && !RecordPasses(CurrentRecord())) found = false;
    } else if (mode != 0 && x->GetRecordCount() > 0) {
      x->Last();
      FollowOrder(*x, true);
      found = true;
    }
    if (!found && !bm.empty()) {
      ReturnToBookmark(bm);
      AlignOrder(*x);
    }
    // The record found is hidden: the nearest visible one after it is tried first, then one before
    // it. eof_, set by the forward search, has to be cleared before the search back.
    if (mode != 0 && found && !active_filters_.empty() && !RecordPasses(CurrentRecord()) && !SkipFiltered(1)) {
      eof_ = false;
      SkipFiltered(-1);
    }
    return found ? 0 : 13;
  }
  if (length <= 0 || length > PrimaryKeyLength) length = PrimaryKeyLength;
  std::vector<std::uint8_t> bm;
  if (HasRecord()) RememberBookmark(bm);
  filterSkip_ = true;
  bool found = SeekBound(key, length, mode == 1);
  filterSkip_ = false;
  PDXResult r = 0;
  if (mode == 0) {
    if (!found || CompareKeys(CurrentRecord(), key, length) != 0 || !InRange(true, true) ||
        (!active_filters_.empty() && !RecordPasses(CurrentRecord())))
      r = 13;
  } else {
    if (!found) {
      filterSkip_ = true;
      Last();
      filterSkip_ = false;
      // Last sets eof_, but here the last record is the result, so the cursor must stand on it.
      eof_ = false;
    } else if (!InRange(true, true)) {
      // A place before the range's start leads to First, one beyond its end to Last.
      if (!InRange(true, false)) First();
      else Last();
    }
    if (!active_filters_.empty() && HasRecord() && !RecordPasses(CurrentRecord())) {
      if (!SkipFiltered(1)) {
        eof_ = false;
        SkipFiltered(-1);
      }
    }
  }
  if (r != 0 && !bm.empty()) ReturnToBookmark(bm);
  return r;
}

PDXResult TPXTable::SetRange(const std::uint8_t* startKey, int startLength, bool startInclusive,
                             const std::uint8_t* endKey, int endLength, bool endInclusive) {
  if (!PrimaryIndex) return 14;
  TXnn* x = OrderIndex();
  // With a secondary order the bounds are folded by OrderKey as the index folds its entries,
  // otherwise InRange would compare unlike forms. In primary order the bytes are kept as given. A
  // null key or a length of zero or less leaves that end open.
  auto keyOf = [&](const std::uint8_t* key, int length) {
    if (!key || length <= 0) return std::string();
    return x ? OrderKey(*x, key, length) : std::string(reinterpret_cast<const char*>(key), static_cast<std::size_t>(length));
  };
  rangeStart_ = keyOf(startKey, startLength);
  rangeEnd_ = keyOf(endKey, endLength);
  rangeStartIncl_ = startInclusive;
  rangeEndIncl_ = endInclusive;
  // The bounds and this flag must be in place before First, which reads them to find the range's
  // start.
  rangeActive_ = true;
  First();
  return 0;
}

PDXResult TPXTable::ResetRange() {
  rangeStart_.clear();
  rangeEnd_.clear();
  rangeStartRecNo_ = 1;
  bool had = rangeActive_;
  rangeActive_ = false;
  // The range is gone by now in either case; 14 merely tells that there is no current index. The
  // cursor is not moved.
  if (!CurrentIndex) return 14;
  (void)had;
  return 0;
}

// --- filters

PDXResult TPXTable::AddFilter(void* clientData, const TPDXExprRec* expr, const TPDXFilterCallback& callback,
                              TFilterRec*& filter) {
  // Set at once, so that a call that fails leaves the caller a null filter.
  filter = nullptr;
  auto f = std::make_unique<TFilterRec>();
  f->ClientData = clientData;
  // The arguments choose the kind: no expression means a callback, an expression with clientData
  // means that clientData is a record whose values are to be matched, and an expression alone is
  // compiled from its text.
  if (!expr) {
    f->Kind = 1;
    f->Callback = callback;
  } else if (clientData) {
    f->Kind = 2;
    const auto* record = static_cast<const std::uint8_t*>(clientData);
    // The field list ends at the first zero or after 16 entries.
    for (int i = 0; i < 16 && expr->FieldNos[i] != 0; ++i) {
      int no = expr->FieldNos[i];
      if (no < 1 || no > static_cast<int>(fields_.size())) return 43;
      const auto& d = fields_[static_cast<std::size_t>(no - 1)];
      TFilterRec::FieldValue v;
      v.FieldNo = static_cast<std::uint16_t>(no);
      v.Kind = d.Kind;
      v.Offset = d.Offset;
      v.Length = d.Length;
      // The bytes are copied, so the caller's record need not outlive the call.
      v.Value.assign(reinterpret_cast<const char*>(record + d.Offset), d.Length);
      if (d.Kind == pk::Alpha) {
        v.CaseInsensitive = expr->Options & pdxfo::CaseInsensitive;
        // Unless whole values are asked for, an alpha value counts up to its first zero byte:
        // "Smi" in a 20-byte field gives length 3 and so matches "Smith".
        if (!(expr->Options & pdxfo::NoPartialCompare)) {
          std::size_t n = 0;
          while (n < d.Length && record[d.Offset + n] != 0) ++n;
          v.Length = static_cast<std::uint16_t>(n);
        }
      }
      f->Values.push_back(std::move(v));
    }
  } else {
    f->Kind = 0;
    PDXResult r = PDXCompileFilter(*this, expr->Text, expr->Options, f->Expr);
    if (r != 0 || !f->Expr) return 50;
  }
  // Taken before the move below empties f. The table owns the filter, and it has no effect until
  // ActivateFilter adds it to the active ones.
  filter = f.get();
  filters_.push_back(std::move(f));
  return 0;
}

// A null filter activates every filter of the table. None is entered twice, so activating an
// active filter again changes nothing.
PDXResult TPXTable::ActivateFilter(TFilterRec* filter) {
  if (!filter) {
    for (auto& f : filters_)
      if (std::find(active_filters_.begin(), active_filters_.end(), f.get()) == active_filters_.end())
        active_filters_.push_back(f.get());
    return 0;
  }
  // The caller's pointer is just compared with the owned ones and not followed, so a stale one
  // gives 52.
  auto it = std::find_if(filters_.begin(), filters_.end(), [&](auto& f) { return f.get() == filter; });
  if (it == filters_.end()) return 52;
  if (std::find(active_filters_.begin(), active_filters_.end(), filter) == active_filters_.end())
    active_filters_.push_back(filter);
  return 0;
}

PDXResult TPXTable::DeactivateFilter(TFilterRec* filter) {
  if (!filter) {
    active_filters_.clear();
    return 0;
  }
  auto it = std::find(active_filters_.begin(), active_filters_.end(), filter);
  if (it == active_filters_.end()) {
    // A filter that exists but is not active is no error.
    bool known = std::any_of(filters_.begin(), filters_.end(), [&](auto& f) { return f.get() == filter; });
    return known ? 0 : 52;
  }
  active_filters_.erase(it);
  return 0;
}

PDXResult TPXTable::DropFilter(TFilterRec* filter) {
  if (!filter) {
    // active_filters_ holds bare pointers to objects that filters_ owns, so it is emptied before
    // they are destroyed. The removal of a single filter below keeps the same order.
    active_filters_.clear();
    filters_.clear();
    return 0;
  }
  auto it = std::find_if(filters_.begin(), filters_.end(), [&](auto& f) { return f.get() == filter; });
  if (it == filters_.end()) return 52;
  active_filters_.erase(std::remove(active_filters_.begin(), active_filters_.end(), filter), active_filters_.end());
  filters_.erase(it);
  return 0;
}

bool TPXTable::RecordPasses(const std::uint8_t* record) {
  for (TFilterRec* f : active_filters_) {
    switch (f->Kind) {
      case 0:
        if (!f->Expr->Accept(record)) return false;
        break;
      case 1:
        // The sequence number comes from the cursor, not from the record argument, so record must
        // be the current record, as it is at each call in these methods.
        if (f->Callback && !f->Callback(f->ClientData, record, static_cast<std::int32_t>(GetSeqNo()))) return false;
        break;
      default:
        for (const auto& v : f->Values) {
          const std::uint8_t* p = record + v.Offset;
          int c;
          // Alpha values compare by the driver's character weights; other kinds, and alpha values
          // without a driver, compare byte by byte.
          if (v.Kind == pk::Alpha && Driver) {
            c = v.CaseInsensitive ? CompareWeightedNoCase(*Driver, p, v.Value.data(), v.Length)
                                  : CompareWeighted(*Driver, p, v.Value.data(), v.Length);
          } else {
            c = CompareBytes(p, v.Value.data(), v.Length);
          }
          if (c != 0) return false;
        }
        break;
    }
  }
  return true;
}

// --- reading

PDXResult TPXTable::GetRecord(std::uint8_t* buffer, std::uint32_t* recNo, bool lock) {
  // The codes tell where the cursor stands: 1 before the first record, 2 after the last, and 9 on
  // a record the active filters hide.
  if (recsInBlock_ == 0 || GetRecordCount() == 0) return bof_ ? 1 : 2;
  if (bof_) return 1;
  if (eof_) return 2;
  if (!active_filters_.empty() && !RecordPasses(CurrentRecord())) return 9;
  if (lock) {
    // Locked before the copy, so a refused lock leaves the caller's buffer untouched.
    PDXResult r = LockRecordAt(GetPosition());
    if (r != 0) return r;
  }
  if (buffer) std::memcpy(buffer, CurrentRecord(), static_cast<std::size_t>(recordSize_));
  if (recNo) *recNo = GetPosition();
  return 0;
}

// count goes in as the number wanted and comes out as the number read, and buffer must have room
// for the number wanted. The cursor ends after the last record read, so the next call goes on from
// there; 2 tells that the records ran out.
PDXResult TPXTable::ReadNextRecords(std::uint32_t& count, std::uint8_t* buffer) {
  std::uint32_t wanted = count, done = 0;
  if (bof_) Next();
  while (done < wanted && !eof_ && recsInBlock_ > 0) {
    std::memcpy(buffer + std::size_t(done) * recordSize_, CurrentRecord(), static_cast<std::size_t>(recordSize_));
    ++done;
    Next();
  }
  count = done;
  return done == wanted ? 0 : 2;
}

PDXResult TPXTable::RefreshRecord(std::uint8_t* buffer) {
  std::uint32_t position = GetPosition();
  PDXResult r;
  // Mode 2 gives the first record at or above the key, so if the record has been deleted its
  // successor may come back instead.
  if (PrimaryIndex) r = SetToKey(2, buffer ? buffer : CurrentRecord(), PrimaryKeyLength);
  else r = GotoPosition(position);
  if (r == 0 && buffer) std::memcpy(buffer, CurrentRecord(), static_cast<std::size_t>(recordSize_));
  return r;
}

PDXResult TPXTable::Resync() {
  // With exclusive use no other user can have changed the table, so the cursor is still right.
  if (Exclusive) return 0;
  if (!HasRecord()) return 0;
  std::vector<std::uint8_t> bm;
  RememberBookmark(bm);
  ReadHeader();
  if (PrimaryIndex) {
    // Copied out, because the search loads blocks over the one CurrentRecord points into.
    std::string key(reinterpret_cast<const char*>(CurrentRecord()), static_cast<std::size_t>(PrimaryKeyLength));
    SetToKey(2, reinterpret_cast<const std::uint8_t*>(key.data()), PrimaryKeyLength);
  } else {
    // Without a key the record is known just by its position, which the bookmark's first four
    // bytes hold.
    GotoPosition(le::U32(bm.data()));
  }
  return 0;
}

// --- locks

PDXResult TPXTable::WithMutex(const std::function<PDXResult()>& op) {
  // The mutex is taken for a shared, registered table with a lock file; in other cases the
  // operation runs at once.
  TPDXLck* lock = (!NoLock && Database && registered_ && Database->Lock) ? Database->Lock.get() : nullptr;
  if (!lock) return op();
  // Without the table's mutex another user may be changing the same blocks: nothing is done.
  if (lock->LockMutex(LockInfo.Entry) != 0) return 60;
  // Runs on every way out of op, an exception included.
  TScopeExit unlock([&] { lock->UnlockMutex(LockInfo.Entry); });  // gives a code, never raises
  return op();
}

PDXResult TPXTable::LockRecordAt(std::uint32_t position) {
  TPDXLck* lock = (!NoLock && Database && registered_ && Database->Lock) ? Database->Lock.get() : nullptr;
  if (!lock || LockInfo.Exclusive) return 0;
  return WithMutex([&] { return lock->LockRecord(LockInfo, position); });
}

PDXResult TPXTable::UnlockRecords(std::uint32_t position, bool all) {
  TPDXLck* lock = (!NoLock && Database && registered_ && Database->Lock) ? Database->Lock.get() : nullptr;
  if (!lock || LockInfo.Exclusive) return 0;
  // With all set, position plays no part and every lock of this table is given back.
  return WithMutex([&] { return all ? lock->ReleaseTableLocks(LockInfo) : lock->UnlockRecord(LockInfo, position); });
}

// --- changing

PDXResult TPXTable::PutField(int fieldNo, std::uint8_t* record, const void* value) {
  // A refused value is not stored; field numbers out of range go past the check to the base
  // method.
  if (Val && fieldNo >= 1 && fieldNo <= static_cast<int>(fields_.size()) && fields_[static_cast<std::size_t>(fieldNo - 1)].ValCheck) {
    PDXResult r = Val->CheckField(fieldNo, record, value);
    if (r != 0) return r;
  }
  return TPXBase::PutField(fieldNo, record, value);
}

namespace {
// Holds the header lock for a scope. Scopes nest: ModifyRecord has one open while DeleteIndexed
// and InsertIndexed open their own.
struct TableHeaderLock {
  TPXBase& t;
  bool held = true;
  explicit TableHeaderLock(TPXBase& x) : t(x) { t.LockHeader(); }
  ~TableHeaderLock() {
    if (held) {
      try {
        t.UnlockHeader();
      } catch (...) {
        // a destructor cannot report; the lock goes with the file's descriptor
      }
    }
  }
};
}  // namespace

namespace {
// One record operation: each index tree keeps the blocks it reads until the operation ends.
struct IndexOperation {
  std::vector<TPXYnn*> trees;
  explicit IndexOperation(TPXTable& t) {
    if (t.PrimaryIndex) trees.push_back(t.PrimaryIndex);
    for (TXnn* x : t.SecondaryIndexes)
      if (x->Ynn()) trees.push_back(x->Ynn());
    for (TPXYnn* y : trees) y->BeginOperation();
  }
  ~IndexOperation() {
    for (TPXYnn* y : trees) y->EndOperation();
  }
};
}  // namespace

// Asks without writing, so that a duplicate is found before anything has changed. An insertion has
// no old record and passes null.
PDXResult TPXTable::CheckSecondaries(const std::uint8_t* oldRecord, const std::uint8_t* newRecord) {
  for (TXnn* x : SecondaryIndexes)
    if (!x->CheckUnique(oldRecord, newRecord)) return 8;
  return 0;
}

void TPXTable::AssignAutoInc(std::uint8_t* record) {
  if (AutoIncIndex < 0) return;
  const auto& f = fields_[static_cast<std::size_t>(AutoIncIndex)];
  std::int32_t last = static_cast<std::int32_t>(HeaderU32(pxh::AutoInc));
  if (BulkCopy) {
    // A bulk copy keeps the record's own value and raises the last number in the header if needed:
    // with last at 7, a 12 makes it 12 and a 5 leaves it. Outside a bulk copy the record would get
    // 8.
    if (!IsBlankBytes(record + f.Offset, 4)) {
      std::int32_t v = LoadLong(record + f.Offset);
      if (v > last) SetHeaderU32(pxh::AutoInc, static_cast<std::uint32_t>(v));
    }
  } else {
    std::int32_t v = last + 1;
    SetHeaderU32(pxh::AutoInc, static_cast<std::uint32_t>(v));
    std::memcpy(record + f.Offset, StoreLong(v).data(), 4);
  }
}

// The common path of insertions and of key changes. reinsert marks the second half of a key
// change: the auto-increment value is kept, and a failure does not return to the bookmark.
// keepCursor leaves out the final move to the new record.
PDXResult TPXTable::InsertIndexed(const std::uint8_t* record, bool reinsert, bool keepCursor) {
  if (ReadOnly) return 3;
  if (secondaryClosed_) return 16;
  TableHeaderLock hl(*this);
  // Destructors run in reverse order, so the journals and the index operation end before hl gives
  // back the header lock.
  IndexOperation operation(*this);
  JournalScope journals(journal_);
  // Worked on as a copy, since the auto-increment value is written into it and the caller's record
  // is const.
  std::vector<std::uint8_t> rec(record, record + recordSize_);
  if (!reinsert) AssignAutoInc(rec.data());
  std::vector<std::uint8_t> bm;
  if (!keepCursor && HasRecord()) RememberBookmark(bm);
  PDXResult r = 0;
  PDXResult indexResult = 0;  // a secondary index that failed after the record was written
  if (!PrimaryIndex) {
    r = PostBlobs(rec.data());
    if (r == 0) {
      if (eof_ || recsInBlock_ == 0 || keepCursor) r = TPXBase::AppendRecord(rec.data());
      else r = TPXBase::InsertRecord(rec.data());
    }
  } else {
    const int kl = PrimaryKeyLength;
    int block = 0;
    std::uint32_t before = 0;
    bool covered = PrimaryIndex->DescendToKey(rec.data(), kl, block, before);
    if (PrimaryIndex->Levels() == 0) {
      TPXBase::First();
      slot_ = 1;
    } else {
      curBlock_ = block;
      LoadBlock();
      slot_ = 1;
    }
    bool append = false;
    if (covered && recsInBlock_ > 0) {
      // Finds the place that keeps the block in key order. In a block of 10, 20, 40 a new 30 gives
      // n = 2 and takes slot 3 before 40, while 50 gives n = 3 and is appended after slot 3.
      int n = BoundInBlock(rec.data(), kl, block_.data(), false);
      if (n < recsInBlock_ && CompareKeys(block_.data() + 6 + n * recordSize_, rec.data(), kl) == 0) r = 8;
      if (n >= recsInBlock_) {
        append = true;
        slot_ = recsInBlock_;
      } else {
        slot_ = n + 1;
      }
    } else if (recsInBlock_ > 0 && CompareKeys(block_.data() + 6, rec.data(), kl) == 0) {
      r = 8;
    }
    // The checks that can refuse the record come before its blobs and the record itself are
    // written.
    if (r == 0) r = CheckSecondaries(nullptr, rec.data());
    if (r == 0) r = PostBlobs(rec.data());
    if (r == 0) {
      r = append ? TPXBase::AppendRecord(rec.data()) : TPXBase::InsertRecord(rec.data());
      if (r == 0) {
        HandJournal();
        // Every secondary index takes the record's entry.
        for (TXnn* x : SecondaryIndexes)
          if (PDXResult e = x->InsertRecord(rec.data()); e != 0 && indexResult == 0) indexResult = 16;
        if (!keepCursor) SeekBound(rec.data(), kl, false);
      }
    }
  }
  // A secondary index that failed leaves r at 0, so the header is still written for a record that
  // is already in the table, and the caller learns of the failure through 16.
  if (r == 0) WriteHeader();
  else if (!bm.empty() && !reinsert) ReturnToBookmark(bm);
  return r != 0 ? r : indexResult;
}

PDXResult TPXTable::InsertRecord(const std::uint8_t* record) {
  return WithMutex([&]() -> PDXResult {
    if (Val) {
      PDXResult r = Val->ValidateRecord(2, record, nullptr);
      if (r != 0) return r;
    }
    return InsertIndexed(record, false, false);
  });
}

PDXResult TPXTable::AppendRecord(const std::uint8_t* record) {
  // In a keyed table the key decides the place, so appending is an ordinary insertion.
  if (PrimaryIndex) return InsertRecord(record);
  return WithMutex([&]() -> PDXResult {
    if (Val) {
      PDXResult r = Val->ValidateRecord(1, record, nullptr);
      if (r != 0) return r;
    }
    TPXBase::Last();
    return InsertIndexed(record, false, true);
  });
}

// Takes neither the table's mutex nor the validity checks, so these are up to the caller; a
// duplicate key is still refused by InsertIndexed.
PDXResult TPXTable::InsertNoCheck(const std::uint8_t* record) {
  if (!PrimaryIndex) TPXBase::Last();
  return InsertIndexed(record, false, true);
}

// freeBlobs is false when ModifyRecord moves a record to a new key, because the new record still
// uses the blobs.
PDXResult TPXTable::DeleteIndexed(bool freeBlobs) {
  if (secondaryClosed_) return 16;
  TableHeaderLock hl(*this);
  IndexOperation operation(*this);
  JournalScope journals(journal_);
  // Position and bytes are taken before the deletion; afterwards the cursor stands on something
  // else, and the secondary entries are found from these bytes.
  std::uint32_t position = GetPosition();
  std::vector<std::uint8_t> rec(CurrentRecord(), CurrentRecord() + recordSize_);
  PDXResult r = 0;
  if (freeBlobs && Blob) r = DeleteRecordBlobs(rec.data());
  if (r == 0) {
    r = TPXBase::DeleteRecord();
    if (r == 0 && PrimaryIndex) HandJournal();
    // The record's secondary entries go with it (one already missing is no loss).
    if (r == 0)
      for (TXnn* x : SecondaryIndexes) x->DeleteRecordOf(rec.data());
  }
  if (r == 0) {
    TPDXLck* lock = (!NoLock && Database && registered_ && Database->Lock) ? Database->Lock.get() : nullptr;
    // Record locks are kept by position, so the lock file is told which one has gone.
    if (lock && !LockInfo.Exclusive) lock->RecordsDeleted(LockInfo, position);
    WriteHeader();
  }
  return r;
}

PDXResult TPXTable::DeleteCurrent(std::uint8_t* buffer) {
  if (ReadOnly) return 15;
  return WithMutex([&]() -> PDXResult {
    if (recsInBlock_ == 0 || GetRecordCount() == 0) return 10;
    std::vector<std::uint8_t> rec(CurrentRecord(), CurrentRecord() + recordSize_);
    if (buffer) std::memcpy(buffer, rec.data(), rec.size());
    if (PrimaryIndex) {
      // Looked up afresh by key, since another user may have moved or deleted the record. The
      // bytes are compared as well, because FindKey's comparison can treat different bytes as
      // equal.
      if (!FindKey(rec.data(), PrimaryKeyLength, true) ||
          std::memcmp(CurrentRecord(), rec.data(), static_cast<std::size_t>(PrimaryKeyLength)) != 0)
        return 6;
    } else {
      std::uint32_t pos = GetPosition();
      PDXResult r = GotoPosition(pos);
      if (r != 0) return r;
      // Without a key nothing but the full contents identifies a record; 7 means that this
      // position now holds another one.
      if (std::memcmp(CurrentRecord(), rec.data(), rec.size()) != 0) return 7;
    }
    if (Val) {
      PDXResult r = Val->ValidateRecord(4, nullptr, rec.data());
      if (r != 0) return r;
    }
    // Validation comes before the deletion and can still stop it; linked tables are followed up
    // only once the record is gone.
    PDXResult r = DeleteIndexed(true);
    if (r == 0) FollowDeletedEntry(rec.data());
    if (r == 0 && Val) r = Val->CascadeLinks(4, nullptr, rec.data());
    return r;
  });
}

PDXResult TPXTable::ModifyRecord(const std::uint8_t* record, bool freeLock) {
  if (ReadOnly) return 3;
  if (secondaryClosed_) return 16;
  return WithMutex([&]() -> PDXResult {
    TableHeaderLock hl(*this);
    IndexOperation operation(*this);
    if (recsInBlock_ == 0 || GetRecordCount() == 0) return 9;
    // Copied first, since the lookups below load other blocks while the old bytes are still
    // needed.
    std::vector<std::uint8_t> old(CurrentRecord(), CurrentRecord() + recordSize_);
    std::uint32_t oldPosition = GetPosition();
    if (Val) {
      PDXResult r = Val->ValidateRecord(3, record, old.data());
      if (r != 0) return r;
    }
    std::vector<std::uint8_t> rec(record, record + recordSize_);
    PDXResult r = 0;
    if (PrimaryIndex) {
      const std::size_t kl = static_cast<std::size_t>(PrimaryKeyLength);
      if (!FindKey(old.data(), PrimaryKeyLength, true) || std::memcmp(CurrentRecord(), old.data(), kl) != 0) return 6;
      // A changed key means a new place in the order, so the record is deleted and inserted again;
      // with the same key it is rewritten where it stands.
      if (std::memcmp(old.data(), rec.data(), kl) != 0) {
        std::vector<std::uint8_t> bm;
        RememberBookmark(bm);
        if (FindKey(rec.data(), PrimaryKeyLength, true) && CompareKeys(CurrentRecord(), rec.data(), PrimaryKeyLength) == 0) {
          ReturnToBookmark(bm);
          return 8;
        }
        // The search for the new key moved the cursor, and DeleteIndexed deletes the record under
        // it, so the old record must be current again.
        ReturnToBookmark(bm);
        // Unique secondary indexes are asked before the old record goes.
        r = CheckSecondaries(old.data(), rec.data());
        if (r == 0) r = PostBlobs(rec.data());
        if (r == 0) r = DeleteIndexed(false);
        if (r == 0) r = InsertIndexed(rec.data(), true, false);
      } else {
        r = CheckSecondaries(old.data(), rec.data());
        if (r == 0) r = PostBlobs(rec.data());
        if (r == 0) r = TPXBase::UpdateRecord(rec.data());
        for (TXnn* x : SecondaryIndexes)
          if (r == 0 && x->UpdateEntry(old.data(), rec.data(), false) != 0) r = 16;
      }
    } else {
      std::uint32_t moved = 0;
      TPDXLck* lock = (!NoLock && Database && registered_ && Database->Lock) ? Database->Lock.get() : nullptr;
      // In a table without a key other users' changes can shift a record. The lock file knows
      // where a locked record went, and the cursor follows it before the update.
      if (lock && !LockInfo.Exclusive) moved = lock->LockedRecordLocation(LockInfo, oldPosition);
      if (moved != 0 && moved != oldPosition) {
        r = GotoPosition(moved);
        if (r != 0) return r;
      }
      r = PostBlobs(rec.data());
      if (r == 0) r = TPXBase::UpdateRecord(rec.data());
    }
    if (r == 0 && Val) r = Val->CascadeLinks(3, rec.data(), old.data());
    if (r == 0) {
      WriteHeader();
      std::uint32_t newPosition = GetPosition();
      // The lock belongs to the old position, so it is released when the record has moved even if
      // the caller did not ask. This enters WithMutex a second time inside the first, so the mutex
      // has to allow nesting.
      if (freeLock || newPosition != oldPosition) UnlockRecords(oldPosition, false);
    }
    return r;
  });
}
