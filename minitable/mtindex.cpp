/*
 * Keeps an index as two files: pages whose leaves list record numbers in key order, and a
 * directory with one entry per leaf, giving its page and first record. The cursor is the
 * directory's Current plus pos_, a slot counted from 1. A search runs BeginSearch, then ProbeKey
 * and NarrowSearch in turn, then SearchResult, which leaves the cursor where InsertKey would add
 * the key. Inserting splits an overfull leaf and deleting drops an emptied one; both keep the
 * directory, counts_ and the free page list in step. TMiniTableIndex opens and closes a table's
 * indexes together.
 */
#include "minitable/mtindex.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "base/scopeguard.h"
#include "minitable/mtfileset.h"

namespace {

[[noreturn]] void IndexCorrupt() { throw EMiniTbDBError(mtmsg::IndexCorrupt); }

std::string Code(const char* fmt, int a, int b = 0) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, a, b);
  return std::string(mtmsg::IndexCorrupt) + buf;
}

}  // namespace

// ---------------------------------------------------------------------------------------
std::int32_t TSecondIndex::ReadPrev() {
  std::int32_t first;
  // Read moves Current, so repeated calls walk the directory; stepping off either end raises the
  // index error.
  return Read(Current - 1, first);
}
std::int32_t TSecondIndex::ReadNext() {
  std::int32_t first;
  return Read(Current + 1, first);
}
std::int32_t TSecondIndex::ReadFirst() {
  std::int32_t first;
  // An empty directory answers page 2, the first leaf page, where Read would raise.
  return Count == 0 ? 2 : Read(0, first);
}
std::int32_t TSecondIndex::ReadLast() {
  std::int32_t first;
  return Count == 0 ? 2 : Read(Count - 1, first);
}
std::int32_t TSecondIndex::ReadCurrent(std::int32_t& firstRec) {
  if (Current < 0 || Current >= Count) {
    firstRec = -1;
    return 2;
  }
  return Read(Current, firstRec);
}

// ---------------------------------------------------------------------------------------
TIndex2V1::TIndex2V1(TFileEnv& env, const std::string& path, bool readOnly) { file_.Open(env, path, !readOnly); }

// The count is not stored but follows from the file size at 8 bytes an entry: 40 bytes mean 5
// leaves. Delete therefore has to truncate the file.
void TIndex2V1::Open() {
  std::int64_t n = file_.Size() / 8;
  if (n < 1 || n > 0x7FFFFFF) IndexCorrupt();
  Count = static_cast<std::int32_t>(n);
  pages_.resize(n);
  firsts_.resize(n);
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(n) * 8);
  if (file_.Read(0, buf.data(), n * 8) != n * 8) IndexCorrupt();
  for (std::int64_t i = 0; i < n; ++i) {
    pages_[i] = le::I32(buf.data() + 8 * i);
    firsts_[i] = le::I32(buf.data() + 8 * i + 4);
  }
  Current = 0;
}

void TIndex2V1::Close() { file_.Close(); }

void TIndex2V1::WriteRecord(std::int32_t i) {
  std::uint8_t rec[8];
  le::PutI32(rec, pages_[i]);
  le::PutI32(rec + 4, firsts_[i]);
  file_.Write(std::int64_t(i) * 8, rec, 8);
}

// Leaves one entry naming page 2 with first record -1, an empty leaf, which matches the pages
// ResetPageFile writes.
void TIndex2V1::Reset() {
  pages_.assign(1, 2);
  firsts_.assign(1, -1);
  Count = 1;
  WriteRecord(0);
  file_.Truncate(8);
  Current = 0;
}

// Finds the entry by its page, not its position. A negative newPage or firstRec leaves that value
// as stored; a page the directory does not name raises the index error.
void TIndex2V1::UpdateByPage(std::int32_t page, std::int32_t newPage, std::int32_t firstRec,
                             const std::uint8_t*) {
  for (std::int32_t i = 0; i < Count; ++i) {
    if (pages_[i] == page) {
      if (newPage >= 0) pages_[i] = newPage;
      if (firstRec >= 0) firsts_[i] = firstRec;
      WriteRecord(i);
      return;
    }
  }
  IndexCorrupt();
}

// Rounds up, so with low < high the probe lies above low and NarrowSearch can shrink the range
// from either side: 0 and 1 probe 1. These entries carry no key, hence the null.
std::int32_t TIndex2V1::Probe(std::int32_t low, std::int32_t high, std::int32_t& firstRec,
                              const std::uint8_t*& key) {
  std::int32_t mid = (low + high + 1) / 2;
  Read(mid, firstRec);
  key = nullptr;
  return mid;
}

void TIndex2V1::Delete(std::int32_t i) {
  if (i < 0 || i >= Count) IndexCorrupt();
  pages_.erase(pages_.begin() + i);
  firsts_.erase(firsts_.begin() + i);
  --Count;
  // The entries from i on have moved down one place, so they are rewritten before the leftover
  // last record is cut off.
  for (std::int32_t k = i; k < Count; ++k) WriteRecord(k);
  file_.Truncate(std::int64_t(Count) * 8);
  if (Current >= Count) --Current;
}

void TIndex2V1::Insert(std::int32_t i, std::int32_t page, std::int32_t firstRec, const std::uint8_t*) {
  if (i < 0) i = 0;
  if (i > Count) i = Count;
  pages_.insert(pages_.begin() + i, page);
  firsts_.insert(firsts_.begin() + i, firstRec);
  ++Count;
  for (std::int32_t k = i; k < Count; ++k) WriteRecord(k);
  Current = i;
}

std::int32_t TIndex2V1::Read(std::int32_t i, std::int32_t& firstRec) {
  if (i < 0 || i >= Count) IndexCorrupt();
  Current = i;
  firstRec = firsts_[i];
  return pages_[i];
}

void TIndex2V1::Write(std::int32_t i, std::int32_t page, std::int32_t firstRec, const std::uint8_t*) {
  if (i < 0 || i >= Count) IndexCorrupt();
  pages_[i] = page;
  firsts_[i] = firstRec;
  WriteRecord(i);
  Current = i;
}

// moved and targets run in parallel. A renamed entry takes targets[k], which then receives the
// vacated page: after moving 9 to 4, targets[k] is 9. moved[k] becomes -1 and cannot match again.
int TIndex2V1::RemapPages(std::vector<std::int32_t>& moved, std::vector<std::int32_t>& targets) {
  int changed = 0;
  for (std::int32_t i = 0; i < Count; ++i) {
    for (std::size_t k = 0; k < moved.size(); ++k) {
      if (moved[k] >= 0 && pages_[i] == moved[k]) {
        pages_[i] = targets[k];
        targets[k] = moved[k];
        moved[k] = -1;
        ++changed;
        break;
      }
    }
  }
  for (std::int32_t i = 0; i < Count; ++i) WriteRecord(i);
  return changed;
}

// ---------------------------------------------------------------------------------------
void THeader::SetCount(int n) {
  if (n < 0) n = 0;
  std::size_t cap = entries_.size();
  if (static_cast<std::size_t>(n) > cap || static_cast<std::size_t>(n) < cap / 2) {
    // Room changes only past the capacity or below half of it, which spares a resize per block:
    // 100 entries get room for 130, kept for counts from 65 to 130.
    std::size_t want = static_cast<std::size_t>(1.2 * n) + 10;
    entries_.resize(std::max<std::size_t>(want, static_cast<std::size_t>(n)));
  }
  count_ = n;
  // The unused tail is marked -2, distinct from the -1 of an empty leaf.
  for (std::size_t i = static_cast<std::size_t>(n); i < entries_.size(); ++i) entries_[i].firstRec = -2;
}

void THeader::Put(int b, const Entry& e) {
  if (b < 0 || b >= count_) throw Exception(Code("idx L2 code %d %d", b, count_));
  entries_[b] = e;
}

const THeader::Entry& THeader::Get(int b) const {
  if (b < 0 || b >= count_) throw Exception(Code("idx L2 code %d %d", b, count_));
  return entries_[b];
}

const std::uint8_t* THeader::KeyOf(int b) const {
  if (b < 0 || b >= count_) throw Exception(Code("idx L2 code %d", b));
  return entries_[b].key;
}

// ---------------------------------------------------------------------------------------
TKeyBufSecondIndex::TKeyBufSecondIndex(TFileEnv& env, const std::string& path, bool readOnly)
    : env_(env), path_(path), readOnly_(readOnly) {}

void TKeyBufSecondIndex::Coded(int code) {
  buffered_ = -1;
  throw Exception(Code("idx L2 code %d", code));
}

void TKeyBufSecondIndex::LoadBlock(int b) {
  if (b == buffered_) return;
  // Cleared before the read, because a failed read may leave block_ half filled under the old
  // number.
  buffered_ = -1;
  if (file_.Read(std::int64_t(b) * kBlockSize, block_.data(), kBlockSize) != kBlockSize) IndexCorrupt();
  buffered_ = b;
}

void TKeyBufSecondIndex::StoreBlock(int b) {
  file_.Write(std::int64_t(b) * kBlockSize, block_.data(), kBlockSize);
  buffered_ = b;
}

// Copies slot 0 of block_ into the header in memory, so block b must be the one loaded and header_
// must already count it. Blocks are numbered from 1 here and header entries from 0.
void TKeyBufSecondIndex::RefreshHeader(int b) {
  THeader::Entry e;
  e.page = le::I32(Slot(0));
  e.firstRec = le::I32(Slot(0) + 4);
  std::memcpy(e.key, Slot(0) + 8, kKeyPrefixSize);
  header_.Put(b - 1, e);
}

void TKeyBufSecondIndex::WriteCount() {
  std::uint8_t c[4];
  le::PutI32(c, Count);
  file_.Write(0, c, 4);
}

// Block 0 starts with the entry count and the entries fill the blocks from 1 on, so entry i is in
// block i / kPerBlock + 1. Reading all blocks once fills header_ with their first entries.
void TKeyBufSecondIndex::Open() {
  if (!file_.IsOpen()) file_.Open(env_, path_, !readOnly_);
  std::uint8_t c[4];
  if (file_.Read(0, c, 4) != 4) IndexCorrupt();
  std::int32_t count = le::I32(c);
  if (count < 1) IndexCorrupt();
  std::int64_t blocks = (std::int64_t(count) + kPerBlock - 1) / kPerBlock;
  if ((blocks + 1) * kBlockSize > file_.Size()) IndexCorrupt();
  Count = count;
  buffered_ = -1;
  header_.SetCount(static_cast<int>(blocks));
  for (int b = 1; b <= blocks; ++b) {
    LoadBlock(b);
    RefreshHeader(b);
  }
  Current = 0;
}

void TKeyBufSecondIndex::Close() {
  buffered_ = -1;
  file_.Close();
}

// Writes a count of 1 and one entry for the empty leaf at page 2, cuts the file to two blocks and
// reopens, which rebuilds Count and header_ from what was written.
void TKeyBufSecondIndex::Reset() {
  std::vector<std::uint8_t> b0(kBlockSize, 0);
  le::PutI32(b0.data(), 1);
  file_.Write(0, b0.data(), kBlockSize);
  std::fill(block_.begin(), block_.end(), 0);
  for (int s = 0; s < kPerBlock; ++s) le::PutI32(Slot(s) + 4, -1);
  le::PutI32(Slot(0), 2);
  StoreBlock(1);
  file_.Truncate(2 * kBlockSize);
  Current = 0;
  buffered_ = -1;
  Open();
}

std::int32_t TKeyBufSecondIndex::Read(std::int32_t i, std::int32_t& firstRec) {
  if (i < 0 || i >= Count) IndexCorrupt();
  LoadBlock(i / kPerBlock + 1);
  const std::uint8_t* e = Slot(i % kPerBlock);
  firstRec = le::I32(e + 4);
  Current = i;
  return le::I32(e);
}

void TKeyBufSecondIndex::Write(std::int32_t i, std::int32_t page, std::int32_t firstRec,
                               const std::uint8_t* key) {
  if (i < 0 || i >= Count) Coded(i);
  TScopeFail forget([this] { buffered_ = -1; });  // the block buffer is unknown
  int b = i / kPerBlock + 1;
  LoadBlock(b);
  std::uint8_t* e = Slot(i % kPerBlock);
  // The page given must be the one stored here; a mismatch means that position and leaf are out of
  // step. Renaming a page goes through UpdateByPage or RemapPages.
  if (le::I32(e) != page) Coded(page);
  le::PutI32(e + 4, firstRec);
  if (key) std::memcpy(e + 8, key, kKeyPrefixSize);
  StoreBlock(b);
  if (i % kPerBlock == 0) RefreshHeader(b);
  Current = i;
}

// Puts the entry in its block and, when that block was full, carries its last entry into slot 0 of
// the next, and so on. The position is clamped, so Count or more appends.
void TKeyBufSecondIndex::Insert(std::int32_t i, std::int32_t page, std::int32_t firstRec,
                                const std::uint8_t* key) {
  if (i < 0) i = 0;
  if (i > Count) i = Count;
  TScopeFail forget([this] { buffered_ = -1; });  // the block buffer is unknown
  std::uint8_t carry[kEntrySize] = {};
  le::PutI32(carry, page);
  le::PutI32(carry + 4, firstRec);
  if (key) std::memcpy(carry + 8, key, kKeyPrefixSize);
  int total = Count;
  int lastBlock = total == 0 ? 0 : (total - 1) / kPerBlock + 1;
  int b = i / kPerBlock + 1;
  int s = i % kPerBlock;
  while (true) {
    // Past the last block a new one is started with the carried entry; an append to a full last
    // block arrives here directly. SetCount makes room before RefreshHeader stores its copy.
    if (b > lastBlock) {
      std::fill(block_.begin(), block_.end(), 0);
      for (int k = 0; k < kPerBlock; ++k) le::PutI32(Slot(k) + 4, -1);
      std::memcpy(Slot(0), carry, kEntrySize);
      buffered_ = -1;
      StoreBlock(b);
      header_.SetCount(b);
      RefreshHeader(b);
      break;
    }
    LoadBlock(b);
    int entries = std::min(kPerBlock, total - (b - 1) * kPerBlock);
    bool full = entries == kPerBlock;
    std::uint8_t out[kEntrySize];
    if (full) std::memcpy(out, Slot(kPerBlock - 1), kEntrySize);
    int moveUpTo = full ? kPerBlock - 1 : entries;  // slots s..moveUpTo-1 move up one
    if (moveUpTo > s) std::memmove(Slot(s + 1), Slot(s), static_cast<std::size_t>(moveUpTo - s) * kEntrySize);
    std::memcpy(Slot(s), carry, kEntrySize);
    StoreBlock(b);
    RefreshHeader(b);
    if (!full) break;
    std::memcpy(carry, out, kEntrySize);
    ++b;
    s = 0;
  }
  ++Count;
  WriteCount();
  Current = i;
}

// Closes the gap block by block: the rest of a block moves down and its last slot takes the first
// entry of the next. That entry comes from header_, which still has the next block's old slot 0
// because blocks are handled in ascending order.
void TKeyBufSecondIndex::Delete(std::int32_t i) {
  if (Count == 0) Coded(i);
  if (i < 0) i = 0;
  if (i > Count - 1) i = Count - 1;
  TScopeFail forget([this] { buffered_ = -1; });  // the block buffer is unknown
  int lastBlock = (Count - 1) / kPerBlock + 1;
  int b = i / kPerBlock + 1;
  int s = i % kPerBlock;
  while (true) {
    LoadBlock(b);
    int entries = std::min(kPerBlock, Count - (b - 1) * kPerBlock);
    if (entries - 1 > s)
      std::memmove(Slot(s), Slot(s + 1), static_cast<std::size_t>(entries - 1 - s) * kEntrySize);
    std::uint8_t* last = Slot(entries - 1);
    if (b < lastBlock) {
      const THeader::Entry& next = header_.Get(b);
      le::PutI32(last, next.page);
      le::PutI32(last + 4, next.firstRec);
      std::memcpy(last + 8, next.key, kKeyPrefixSize);
    } else {
      std::memset(last, 0, kEntrySize);
      le::PutI32(last + 4, -1);
    }
    StoreBlock(b);
    RefreshHeader(b);
    if (b >= lastBlock) break;
    ++b;
    s = 0;
  }
  // True when the last block held a single entry, which has now moved forward or gone. Blocks 0 to
  // lastBlock - 1 remain in the file.
  if (Count > 1 && (Count - 1) % kPerBlock == 0) {
    header_.SetCount(lastBlock - 1);
    if (buffered_ == lastBlock) buffered_ = -1;
    file_.Truncate(std::int64_t(lastBlock) * kBlockSize);
  }
  --Count;
  if (Current >= Count) Current = std::max(0, Count - 1);
  WriteCount();
}

// Prefers the first entry of a block near the middle, whose key is in header_, so that step reads
// four bytes and not a block. Were kPerBlock 10, a middle of 17 would be rounded to 20. When the
// rounded number is not strictly between low and high, the exact middle is loaded.
std::int32_t TKeyBufSecondIndex::Probe(std::int32_t low, std::int32_t high, std::int32_t& firstRec,
                                       const std::uint8_t*& key) {
  if (low < 0 || high >= Count || low > high) throw Exception(mtmsg::IndexCorrupt);
  std::int32_t mid = (low + high + 1) / 2;
  std::int32_t r = ((mid + kPerBlock / 2) / kPerBlock) * kPerBlock;
  std::int32_t probe;
  if (low < r && r < high) {
    probe = r;
    const THeader::Entry& h = header_.Get(r / kPerBlock);
    firstRec = h.firstRec;
    // The block's own first entry must agree with the copy kept in memory.
    std::uint8_t first[4];
    if (file_.Read(std::int64_t(r / kPerBlock + 1) * kBlockSize + 4, first, 4) != 4 || le::I32(first) != h.firstRec)
      throw Exception(mtmsg::IndexCorrupt);
    key = h.key;
  } else {
    probe = mid;
    LoadBlock(mid / kPerBlock + 1);
    const std::uint8_t* e = Slot(mid % kPerBlock);
    firstRec = le::I32(e + 4);
    key = e + 8;
  }
  Current = probe;
  return probe;
}

// Scans the blocks in order and stops at the first entry with this page. Negative numbers and a
// null key leave the stored values alone; header_ needs a refresh only when slot 0 changed.
void TKeyBufSecondIndex::UpdateByPage(std::int32_t page, std::int32_t newPage, std::int32_t firstRec,
                                      const std::uint8_t* key) {
  int blocks = header_.Count();
  for (int b = 1; b <= blocks; ++b) {
    LoadBlock(b);
    int entries = std::min(kPerBlock, Count - (b - 1) * kPerBlock);
    for (int s = 0; s < entries; ++s) {
      std::uint8_t* e = Slot(s);
      if (le::I32(e) != page) continue;
      if (newPage >= 0) le::PutI32(e, newPage);
      if (firstRec >= 0) le::PutI32(e + 4, firstRec);
      if (key) std::memcpy(e + 8, key, kKeyPrefixSize);
      StoreBlock(b);
      if (s == 0) RefreshHeader(b);
      return;
    }
  }
}

// Makes the same exchange as TIndex2V1, storing just the blocks that changed. A file error comes
// back as -1, which Compact turns into the index error.
int TKeyBufSecondIndex::RemapPages(std::vector<std::int32_t>& moved, std::vector<std::int32_t>& targets) {
  try {
    int changedCount = 0;
    int blocks = header_.Count();
    for (int b = 1; b <= blocks; ++b) {
      LoadBlock(b);
      int entries = std::min(kPerBlock, Count - (b - 1) * kPerBlock);
      bool changed = false;
      for (int s = 0; s < entries; ++s) {
        std::uint8_t* e = Slot(s);
        std::int32_t p = le::I32(e);
        for (std::size_t k = 0; k < moved.size(); ++k) {
          if (moved[k] >= 0 && moved[k] == p) {
            le::PutI32(e, targets[k]);
            targets[k] = p;
            moved[k] = -1;
            changed = true;
            ++changedCount;
            break;
          }
        }
      }
      if (changed) {
        StoreBlock(b);
        RefreshHeader(b);
      }
    }
    return changedCount;
  } catch (const EInOutError&) {
    buffered_ = -1;
    return -1;
  }
}

// ---------------------------------------------------------------------------------------
void TIndex::Corrupt() { IndexCorrupt(); }

// Version codes from 30 on use 4096-byte pages of up to 250 entries, with key prefixes from byte
// 1024. Lower ones use 32-byte pages without keys: a count and 7 record numbers, 4 + 7 * 4 = 32.
TIndex::TIndex(TFileEnv& env, const std::string& pagePath, const std::string& dirPath, int versionCode, int indexNo,
               bool readOnly)
    : env_(env),
      pagePath_(pagePath),
      keyed_(versionCode >= 30),
      unit_(keyed_ ? 1024 : 32),
      pageSize_(keyed_ ? 4096 : 32),
      capacity_(keyed_ ? 250 : 7),
      readOnly_(readOnly),
      indexNo_(indexNo),
      version_(versionCode),
      active_(indexNo == 0) {
  // The spare bytes take the entry that overfills a leaf before InsertKey splits it: on a 32-byte
  // page the eighth entry starts at byte 32.
  page_.assign(static_cast<std::size_t>(pageSize_) + 16, 0);
  try {
    if (keyed_) dir_ = std::make_unique<TKeyBufSecondIndex>(env, dirPath, readOnly);
    else dir_ = std::make_unique<TIndex2V1>(env, dirPath, readOnly);
  } catch (const std::exception&) {
    // The failure is not reported here; dir_ stays null and OpenIndex raises.
    dir_.reset();
  }
}

TIndex::~TIndex() {
  try {
    CloseIndex();
  } catch (...) {
    // A destructor lets nothing out; the index's writes reached its files when they were made.
  }
}

std::int32_t TIndex::PageCount() const { return static_cast<std::int32_t>(file_.Size() / pageSize_); }

void TIndex::OpenIndex() {
  if (!dir_) Corrupt();
  dir_->Open();
  OpenPageFile();
  LoadLeafCounts();
  opened_ = true;
}

void TIndex::CloseIndex() {
  ClosePageFile();
  if (dir_) dir_->Close();
  opened_ = false;
}

void TIndex::ReadRaw(std::int32_t page, std::uint8_t* out, int bytes) {
  if (page < 0 || (std::int64_t(page) + 1) * pageSize_ > file_.Size()) Corrupt();
  if (file_.Read(std::int64_t(page) * pageSize_, out, bytes) != bytes) Corrupt();
}

// May write past the end, which is how ExtendFile grows the file. If the page is the one held in
// page_, the buffer no longer matches and is given up.
void TIndex::WriteRaw(std::int32_t page, const std::uint8_t* in, int bytes) {
  if (page < 0) Corrupt();
  try {
    file_.Write(std::int64_t(page) * pageSize_, in, bytes);
  } catch (const EInOutError&) {
    Corrupt();
  }
  if (page == pageNo_) pageNo_ = -1;
}

void TIndex::ReadPage(std::int32_t page) {
  if (page == pageNo_) return;
  pageNo_ = -1;
  ReadRaw(page, page_.data(), pageSize_);
  std::int32_t n = N();
  // Later moves within the page are sized by this count, so a value beyond the capacity is refused
  // before the page counts as loaded.
  if (n < 0 || n > capacity_) Corrupt();
  pageNo_ = page;
}

void TIndex::ReadLeaf(std::int32_t page) {
  // Pages 0 and 1 hold the free list header and the table state; leaves begin at 2.
  if (page < 2) Corrupt();
  ReadPage(page);
}

// Saves page_ under the number given, whichever page it was loaded from; from then on the buffer
// stands for that page.
void TIndex::WritePage(std::int32_t page) {
  try {
    file_.Write(std::int64_t(page) * pageSize_, page_.data(), pageSize_);
  } catch (const EInOutError&) {
    pageNo_ = -1;
    Corrupt();
  }
  pageNo_ = page;
}

void TIndex::WriteFreeHeader() {
  std::uint8_t h[8];
  le::PutI32(h, static_cast<std::int32_t>(free_.size()));
  le::PutI32(h + 4, free_.empty() ? -1 : free_.front());
  WriteRaw(0, h, 8);
}

// page_ must hold the new leaf's content before the call, as it is written straight to the page
// taken from the head of the list. The header is then pointed at the next free page, whose own
// link still leads on.
std::int32_t TIndex::AllocatePage() {
  if (free_.empty()) ExtendFile();
  std::int32_t p = free_.front();
  free_.erase(free_.begin());
  WritePage(p);
  WriteFreeHeader();
  return p;
}

// Writes the header but not the page, so the caller must first have stored the old list head as
// the page's link, as DeleteKey does. A page already free raises the index error.
void TIndex::FreePage(std::int32_t page) {
  if (std::find(free_.begin(), free_.end(), page) != free_.end()) Corrupt();
  free_.insert(free_.begin(), page);
  WriteFreeHeader();
}

// Adds four linked free pages: in a file of 12 pages, 12 leads to 13, 13 to 14, 14 to 15, and 15
// ends with -1. AllocatePage calls it with an empty list and writes the header afterwards.
void TIndex::ExtendFile() {
  std::int32_t p0 = PageCount();
  std::vector<std::uint8_t> blank(static_cast<std::size_t>(pageSize_), 0);
  for (int i = 0; i < 4; ++i) {
    le::PutI32(blank.data(), 0);
    le::PutI32(blank.data() + 4, i < 3 ? p0 + i + 1 : -1);
    WriteRaw(p0 + i, blank.data(), pageSize_);
    free_.push_back(p0 + i);
  }
}

// Returns the leaf pages in ascending order, as callers use binary_search on them or compare
// neighbours. Read moves Current, so it is set back at the end.
std::vector<std::int32_t> TIndex::DirectoryPages() {
  std::vector<std::int32_t> pages;
  pages.reserve(static_cast<std::size_t>(dir_->Count));
  std::int32_t saved = dir_->Current;
  for (std::int32_t i = 0; i < dir_->Count; ++i) {
    std::int32_t first;
    pages.push_back(dir_->Read(i, first));
  }
  if (saved >= 0 && saved < dir_->Count) {
    std::int32_t first;
    dir_->Read(saved, first);
  }
  std::sort(pages.begin(), pages.end());
  return pages;
}

void TIndex::LoadFreeList() {
  free_.clear();
  std::uint8_t h[8];
  ReadRaw(0, h, 8);
  std::int32_t count = le::I32(h);
  std::int32_t first = le::I32(h + 4);
  std::int32_t pages = PageCount();
  if (count > 0 && first >= 2 && first < pages) {
    free_.push_back(first);
    std::int32_t last = first;
    // The page count bounds the loop, and a link outside the file or already listed stops it, so a
    // damaged chain still ends. A linked page whose count is not zero is followed but not taken.
    for (std::int32_t k = 1; k < count && k < pages; ++k) {
      std::uint8_t lp[8];
      ReadRaw(last, lp, 8);
      std::int32_t link = le::I32(lp + 4);
      if (link <= 1 || link >= pages) break;
      if (std::find(free_.begin(), free_.end(), link) != free_.end()) break;
      std::uint8_t np[8];
      ReadRaw(link, np, 8);
      if (le::I32(np) == 0) free_.push_back(link);
      last = link;
    }
  }
}

// Rebuilds the list from the directory alone: a page from 2 on that it does not name is free. The
// ascending order is what lets Compact use binary_search on free_.
void TIndex::ScanFreePages() {
  free_.clear();
  std::vector<std::int32_t> used = DirectoryPages();
  std::int32_t pages = PageCount();
  for (std::int32_t p = 2; p < pages; ++p)
    if (!std::binary_search(used.begin(), used.end(), p)) free_.push_back(p);
}

// Sorts and relinks the list: free pages 5, 9 and 12 give a header of 3 and 5, and links of 9, 12
// and -1.
void TIndex::WriteFreeList() {
  std::sort(free_.begin(), free_.end());
  WriteFreeHeader();
  for (std::size_t i = 0; i < free_.size(); ++i) {
    std::uint8_t e[8];
    le::PutI32(e, 0);
    le::PutI32(e + 4, i + 1 < free_.size() ? free_[i + 1] : -1);
    WriteRaw(free_[i], e, 8);
  }
}

// Moves leaves from the tail into low free pages and cuts the file, leaving four free pages. With
// 20 pages, 10 leaves and 8 free, newCount is 16. If 2 leaves lie at 16 or above, 6 free pages lie
// below it: 2 take the leaves and 4 stay.
void TIndex::Compact() {
  ScanFreePages();
  if (free_.size() <= 4) return;
  std::int32_t pages = PageCount();
  std::int32_t freeCount = static_cast<std::int32_t>(free_.size());
  // Leaves, free pages and the two leading pages must add up to the file; otherwise nothing is
  // moved.
  if (pages - freeCount != dir_->Count + 2) return;
  std::int32_t newCount = pages - freeCount + 4;
  std::vector<std::int32_t> moving;
  for (std::int32_t p = newCount; p < pages; ++p)
    if (!std::binary_search(free_.begin(), free_.end(), p)) moving.push_back(p);
  std::vector<std::int32_t> targets(free_.begin(), free_.begin() + static_cast<std::ptrdiff_t>(moving.size()));
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(pageSize_));
  for (std::size_t i = 0; i < moving.size(); ++i) {
    ReadRaw(moving[i], buf.data(), pageSize_);
    WriteRaw(targets[i], buf.data(), pageSize_);
  }
  // RemapPages alters both lists, so it gets copies: targets is still needed below, and vacated
  // comes back with the pages the leaves have left.
  std::vector<std::int32_t> moved = moving;
  std::vector<std::int32_t> vacated = targets;
  if (dir_->RemapPages(moved, vacated) < 0) Corrupt();
  std::vector<std::int32_t> remaining;
  for (std::int32_t p : free_)
    if (std::find(targets.begin(), targets.end(), p) == targets.end()) remaining.push_back(p);
  for (std::int32_t p : vacated) remaining.push_back(p);
  std::sort(remaining.begin(), remaining.end());
  free_.clear();
  for (std::int32_t p : remaining)
    if (p < newCount) free_.push_back(p);
  pageNo_ = -1;
  file_.Truncate(std::int64_t(newCount) * pageSize_);
  WriteFreeList();
}

void TIndex::OpenPageFile() {
  file_.Open(env_, pagePath_, !readOnly_);
  pageNo_ = -1;
  if (PageCount() < 3) Corrupt();
  // The directory must name distinct leaf pages inside the file before anything relies on it.
  std::vector<std::int32_t> leaves = DirectoryPages();
  for (std::size_t i = 0; i < leaves.size(); ++i)
    if (leaves[i] < 2 || leaves[i] >= PageCount() || (i > 0 && leaves[i] == leaves[i - 1])) Corrupt();
  LoadFreeList();
}

// The page count must equal leaves plus free pages plus 2, with no page in both sets. Six free
// pages call for Compact, which leaves four, so a compacted index does not qualify again at once.
bool TIndex::NeedsUpkeep() {
  std::vector<std::int32_t> used = DirectoryPages();
  for (std::int32_t p : free_)
    if (std::binary_search(used.begin(), used.end(), p)) return true;
  return PageCount() - static_cast<std::int32_t>(free_.size()) != dir_->Count + 2 || free_.size() >= 6;
}

void TIndex::Upkeep() {
  if (readOnly_) return;
  std::vector<std::int32_t> used = DirectoryPages();
  bool clash = false;
  for (std::int32_t p : free_)
    if (std::binary_search(used.begin(), used.end(), p)) clash = true;
  if (clash || PageCount() - static_cast<std::int32_t>(free_.size()) != dir_->Count + 2) {
    ScanFreePages();
    WriteFreeList();
  }
  if (free_.size() >= 6) Compact();
}

void TIndex::SaveFreeList() {
  if (!readOnly_ && file_.IsOpen()) WriteFreeList();
}

// Drops the list in memory without writing it; SaveFreeList has to run before this, while the file
// is open.
void TIndex::ClosePageFile() {
  free_.clear();
  pageNo_ = -1;
  file_.Close();
}

void TIndex::SetObserver(const TMappedFile::TObserver& observer) {
  file_.SetObserver(observer);
  if (dir_) dir_->SetObserver(observer);
}

// Writes three blank pages: free list header, table state and one empty leaf. Each unit gets -1 at
// its byte 4, on large pages at 4, 1028, 2052 and 3076. The table state therefore reads 0, -1, 0,
// 0, 0 until it is written again.
void TIndex::ResetPageFile() {
  std::vector<std::uint8_t> blank(static_cast<std::size_t>(pageSize_), 0);
  for (int u = 0; u < pageSize_ / unit_; ++u) le::PutI32(blank.data() + u * unit_ + 4, -1);
  for (int p = 0; p < 3; ++p) WriteRaw(p, blank.data(), pageSize_);
  file_.Truncate(std::int64_t(3) * pageSize_);
  free_.clear();
  pageNo_ = -1;
}

void TIndex::ResetIndex() {
  ResetPageFile();
  dir_->Reset();
  LoadLeafCounts();
}

// Reads the leaves through to fill counts_ and total_, so opening costs a read per leaf. The
// directory position is put back, or leaf 0 taken if it was out of range, while pos_ restarts at
// 1.
void TIndex::LoadLeafCounts() {
  std::int32_t oldCurrent = dir_->Current;
  std::int32_t oldPage = pageNo_;
  counts_.assign(static_cast<std::size_t>(dir_->Count), 0);
  std::vector<std::int32_t> pages = DirectoryPages();
  for (std::size_t i = 1; i < pages.size(); ++i)
    if (pages[i] == pages[i - 1]) Corrupt();  // one leaf named twice
  total_ = 0;
  for (std::int32_t i = 0; i < dir_->Count; ++i) {
    std::int32_t first;
    std::int32_t page = dir_->Read(i, first);
    ReadLeaf(page);
    counts_[i] = N();
    total_ += N();
  }
  InvalidatePositions();
  if (oldCurrent >= 0 && oldCurrent < dir_->Count) {
    std::int32_t first;
    curPage_ = dir_->Read(oldCurrent, first);
  } else {
    GoLeaf(0);
  }
  if (oldPage >= 2) {
    try {
      ReadPage(oldPage);
    } catch (const EMiniTbDBError&) {
      // Dropped: the page held before is read back only to save a read; after a failure
      // no page is held, and the next use of a page reads it and reports its damage.
    }
  }
  pos_ = 1;
}

// Leaves pos_ alone, so callers set it for the new leaf. curPage_ changes only after the leaf has
// been read.
void TIndex::GoLeaf(std::int32_t d) {
  std::int32_t first;
  std::int32_t page = dir_->Read(d, first);
  ReadLeaf(page);
  curPage_ = page;
}

// ---------------------------------------------------------------------------------------
TIndex::TCursorLeaf TIndex::CursorLeaf() {
  Sync();
  return TCursorLeaf{N(), pos_, dir_->Current, curPage_};
}

template <typename Change>
void TIndex::Guarded(Change change) {
  // A failed change leaves the page buffer unknown; every failure reads as a damaged index.
  TScopeFail forget([this] { pageNo_ = -1; });
  try {
    change();
  } catch (const EMiniTbDBError&) {
    throw;
  } catch (const std::exception&) {
    Corrupt();
  }
}

// Adds the key at slot p of the current leaf, where n + 1 appends; a null key is stored as zeros.
// The leaf may overfill by one in page_ and is then split. The cursor ends on the new entry.
void TIndex::InsertKey(std::int32_t rec, const std::uint8_t* key) {
  Guarded([&] {
    auto [n, p, d, page] = CursorLeaf();
    if (p < 1 || p > n + 1) Corrupt();
    static const std::uint8_t zero[kKeyPrefixSize] = {};
    if (!key) key = zero;
    // The directory repeats a leaf's first record and key, so a new slot 1 has to be entered there
    // too.
    if (p == 1) dir_->Write(d, page, rec, keyed_ ? key : nullptr);
    ReadPage(page);
    std::memmove(page_.data() + 4 * (p + 1), page_.data() + 4 * p, static_cast<std::size_t>(n - p + 1) * 4);
    SetEntry(p, rec);
    if (keyed_) {
      std::memmove(Key(p + 1), Key(p), static_cast<std::size_t>(n - p + 1) * kKeyPrefixSize);
      std::memcpy(Key(p), key, kKeyPrefixSize);
    }
    ++n;
    SetN(n);
    bool saved = active_ && savedP_ >= 1;
    // The saved cursor must keep naming the same entry, which moves up one slot if it was at p or
    // after.
    if (saved && savedD_ == d && savedP_ >= p) ++savedP_;
    if (n == capacity_ + 1) {
      // A leaf of 7 now has 8 entries: h is 4, slots 5 to 8 move to the new leaf, and a key added
      // at slot 6 ends at slot 2 there. With a capacity of 250, 125 stay and 126 move.
      std::int32_t h = (capacity_ + 1) / 2;
      std::vector<std::uint8_t> lower = page_;
      std::vector<std::uint8_t> upper(page_.size(), 0);
      std::int32_t moved = n - h;
      le::PutI32(upper.data(), moved);
      std::memcpy(upper.data() + 4, lower.data() + 4 * (h + 1), static_cast<std::size_t>(moved) * 4);
      if (keyed_)
        std::memcpy(upper.data() + 1024, lower.data() + 1024 + kKeyPrefixSize * h,
                    static_cast<std::size_t>(moved) * kKeyPrefixSize);
      // AllocatePage writes page_, so the upper half goes in first; lower keeps the other half
      // until it is put back.
      page_ = upper;
      std::int32_t newPage = AllocatePage();
      dir_->Insert(d + 1, newPage, Entry(1), keyed_ ? Key(1) : nullptr);
      counts_.insert(counts_.begin() + d + 1, moved);
      InvalidatePositions();
      page_ = lower;
      SetN(h);
      std::memset(page_.data() + 4 * (h + 1), 0, static_cast<std::size_t>(capacity_ + 1 - h) * 4);
      if (keyed_) std::memset(Key(h + 1), 0, static_cast<std::size_t>(capacity_ + 1 - h) * kKeyPrefixSize);
      WritePage(page);
      counts_[d] = h;
      if (saved) {
        if (savedD_ == d && savedP_ > h) {
          savedD_ = d + 1;
          savedP_ -= h;
        } else if (savedD_ > d) {
          ++savedD_;
        }
      }
      if (p > h) {
        GoLeaf(d + 1);
        pos_ = p - h;
      } else {
        std::int32_t first;
        // dir_->Insert left Current on the new leaf, so it is set back to d.
        dir_->Read(d, first);
        curPage_ = page;
        pos_ = p;
      }
    } else {
      WritePage(page);
      counts_[d] = n;
      pos_ = p;
      CountChanged(d, 1);
    }
    ++total_;
  });
}

// Removes the entry at the cursor. An emptied leaf is dropped unless it is the sole one, so the
// directory keeps at least one leaf. With followCursor on an active index, the saved cursor goes
// to the entry after the deleted one, or to the new last entry if none follows.
void TIndex::DeleteKey(bool followCursor) {
  Guarded([&] {
    auto [n, p, d, page] = CursorLeaf();
    if (p < 1 || p > n) Corrupt();
    --n;
    bool lastLeaf = d >= dir_->Count - 1;
    bool dropLeaf = n == 0 && dir_->Count > 1;
    if (active_ && followCursor) {
      savedD_ = d;
      savedP_ = p;
      // counts_ and the leaf numbers are still the old ones here. The successor of a dropped leaf
      // slides to number d, so savedD_ stays and the slot is 1; without a successor the end of the
      // leaf before is taken.
      if (dropLeaf) {
        if (lastLeaf) {
          savedD_ = d - 1;
          savedP_ = counts_[d - 1];
        } else {
          savedP_ = 1;
        }
      } else if (savedP_ > n) {
        if (lastLeaf) {
          savedP_ = n;
        } else {
          savedD_ = d + 1;
          savedP_ = 1;
        }
      }
    }
    if (!dropLeaf) {
      std::memmove(page_.data() + 4 * p, page_.data() + 4 * (p + 1), static_cast<std::size_t>(n - p + 1) * 4);
      SetEntry(n + 1, 0);
      if (keyed_) {
        std::memmove(Key(p), Key(p + 1), static_cast<std::size_t>(n - p + 1) * kKeyPrefixSize);
        std::memset(Key(n + 1), 0, kKeyPrefixSize);
      }
      SetN(n);
      WritePage(page);
      if (p == 1) {
        static const std::uint8_t zero[kKeyPrefixSize] = {};
        if (n > 0) dir_->Write(d, page, Entry(1), keyed_ ? Key(1) : nullptr);
        else dir_->Write(d, page, -1, keyed_ ? zero : nullptr);
      }
      counts_[d] = n;
      CountChanged(d, -1);
    } else {
      SetN(0);
      for (int i = 1; i <= capacity_; ++i) SetEntry(i, -1);
      // Slot 1 lies at byte 4, where a free page keeps its link. This chains the page to the
      // present list head before FreePage makes it the new head.
      SetEntry(1, free_.empty() ? -1 : free_.front());
      WritePage(page);
      dir_->Delete(d);
      FreePage(page);
      counts_.erase(counts_.begin() + d);
      InvalidatePositions();
      if (d < dir_->Count) {
        GoLeaf(d);
        pos_ = 1;
      } else {
        GoLeaf(dir_->Count - 1);
        pos_ = N() + 1;
      }
    }
    if (!dropLeaf) {
      std::int32_t first;
      dir_->Read(d, first);
      curPage_ = page;
    }
    --total_;
  });
}

// Changes the record number alone; the null key makes a keyed directory keep its stored prefix.
void TIndex::ReplaceKey(std::int32_t rec) {
  Guarded([&] {
    Sync();
    if (pos_ < 1 || pos_ > N()) Corrupt();
    SetEntry(pos_, rec);
    WritePage(curPage_);
    if (pos_ == 1) dir_->Write(dir_->Current, curPage_, rec, nullptr);
  });
}

// ---------------------------------------------------------------------------------------
void TIndex::BeginSearch() {
  // Level 2 searches the directory, level 1 the slots of one leaf. A directory of one leaf goes
  // straight to level 1.
  level_ = 2;
  low_ = 0;
  high_ = dir_->Count - 1;
  std::int32_t first;
  dir_->Read(0, first);
  if (!(low_ < high_ && first >= 0)) {
    level_ = 1;
    GoLeaf(0);
    low_ = 1;
    high_ = N();
  }
}

// Returns the record number to compare with and, on a keyed index, its key prefix. A null key
// leaves the record number as the sole means of comparison.
std::int32_t TIndex::ProbeKey(const std::uint8_t*& key) {
  if (level_ == 2) {
    std::int32_t first;
    probe_ = dir_->Probe(low_, high_, first, key);
    if (!keyed_) key = nullptr;
    return first;
  }
  Sync();
  probe_ = (low_ + high_) / 2;
  key = keyed_ ? Key(probe_) : nullptr;
  return Entry(probe_);
}

// c is the sign of the wanted key against the probed one. Take leaves 0 to 5 in a directory that
// probes the exact middle: 3 is probed, c < 0 sets high_ to 2; 1 is probed, c > 0 sets low_ to 1;
// 2 is probed, c < 0 sets high_ to 1, and the search enters leaf 1.
void TIndex::NarrowSearch(int c) {
  // A directory probe names the first key of its leaf, so a key above it may still lie in
  // that leaf: low stays on the probe there, and moves past it inside a leaf.
  if (c == 0) {
    // Inside a leaf this ends the search on the equal slot, as high_ falls below low_. From the
    // directory it leads into the leaf, where the search starts over at slot 1.
    high_ = -1;
    low_ = probe_;
  } else if (c < 0) {
    high_ = probe_ - 1;
  } else {
    low_ = level_ == 2 ? probe_ : probe_ + 1;
  }
  if (level_ == 2 && low_ >= high_) {
    level_ = 1;
    GoLeaf(std::max(low_, 0));
    low_ = 1;
    high_ = N();
  }
}

std::int32_t TIndex::SearchResult() {
  Sync();
  pos_ = low_;
  // low_ may be N() + 1, past the last slot; the answer is then -1, yet pos_ is still a valid
  // place for InsertKey.
  return low_ <= N() ? Entry(low_) : -1;
}

std::int32_t TIndex::FirstEntry() {
  GoLeaf(0);
  pos_ = 1;
  return N() > 0 ? Entry(1) : -1;
}

std::int32_t TIndex::LastEntry() {
  GoLeaf(dir_->Count - 1);
  if (N() == 0) {
    pos_ = 1;
    return -1;
  }
  pos_ = N();
  return Entry(pos_);
}

// Moves one entry on, skipping empty leaves; setting pos_ to 0 lets the loop test the leaf just
// entered. Running off the last leaf raises the index error, where NextEntry returns -1.
void TIndex::StepNext() {
  Sync();
  while (pos_ >= N()) {
    if (dir_->Current >= dir_->Count - 1) Corrupt();
    GoLeaf(dir_->Current + 1);
    pos_ = 0;
  }
  ++pos_;
}

void TIndex::StepPrior() {
  Sync();
  while (pos_ <= 1) {
    if (dir_->Current <= 0) Corrupt();
    GoLeaf(dir_->Current - 1);
    pos_ = N() + 1;
    if (N() > 0) break;
  }
  --pos_;
}

// Finds the entry at or after the cursor: a slot that holds an entry is returned without
// advancing. At the end pos_ stays past the last slot.
std::int32_t TIndex::NextEntry() {
  Sync();
  while (pos_ > N()) {
    if (dir_->Current >= dir_->Count - 1) return -1;
    GoLeaf(dir_->Current + 1);
    pos_ = 1;
  }
  return pos_ >= 1 ? Entry(pos_) : -1;
}

// Unlike NextEntry this does step: from slot 3 it returns slot 2, and from slot 1 the last entry
// of the nearest earlier leaf that has one.
std::int32_t TIndex::PriorEntry() {
  Sync();
  if (pos_ > N() + 1) pos_ = N() + 1;
  while (pos_ <= 1) {
    if (dir_->Current <= 0) return -1;
    GoLeaf(dir_->Current - 1);
    pos_ = N() + 1;
  }
  --pos_;
  return Entry(pos_);
}

std::int32_t TIndex::CurrentEntry() {
  Sync();
  return pos_ >= 1 && pos_ <= N() ? Entry(pos_) : -1;
}

// Status 1 means the cursor was past the end and has been pulled back to the last slot, -1 that it
// stands on the first slot of the first leaf, and 0 covers the rest. Past the end of an inner leaf
// it moves to the next one.
int TIndex::CheckPosition(std::int32_t& rec) {
  Sync();
  int status = 0;
  if (pos_ > N()) {
    if (dir_->Current >= dir_->Count - 1) {
      pos_ = N();
      status = 1;
    } else {
      GoLeaf(dir_->Current + 1);
      pos_ = 1;
    }
  } else if (pos_ == 1 && dir_->Current == 0) {
    status = -1;
  }
  rec = pos_ >= 1 && pos_ <= N() ? Entry(pos_) : -1;
  return status;
}

// Without keepPosition the slot becomes -1, which RestoreCursor takes as no saved place.
void TIndex::SaveCursor(bool keepPosition) {
  savedD_ = dir_->Current;
  savedP_ = keepPosition ? pos_ : -1;
}

std::int32_t TIndex::RestoreCursor() {
  if (savedP_ < 1) {
    pos_ = 1;
    return -1;
  }
  // Leaves may have been dropped since the save, so the number is held within the directory.
  std::int32_t d = std::min(savedD_, dir_->Count - 1);
  GoLeaf(std::max(d, 0));
  pos_ = savedP_;
  return pos_ <= N() ? Entry(pos_) : -1;
}

void TIndex::CountChanged(std::int32_t leaf, int delta) {
  if (!prefixValid_) return;
  // tree_ is a Fenwick tree over counts_, and i & (~i + 1) is the lowest set bit of i. With 8
  // leaves, a change in leaf 2 updates nodes 3, 4 and 8.
  for (std::size_t i = static_cast<std::size_t>(leaf) + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] += delta;
}

std::int64_t TIndex::EntriesBefore(std::int32_t leaf) {
  if (!prefixValid_) {
    // Built in linear time: each node passes its sum on to its parent.
    tree_.assign(counts_.size() + 1, 0);
    for (std::size_t i = 1; i < tree_.size(); ++i) {
      tree_[i] += counts_[i - 1];
      std::size_t parent = i + (i & (~i + 1));
      if (parent < tree_.size()) tree_[parent] += tree_[i];
    }
    prefixValid_ = true;
    positionWork_ += static_cast<std::int64_t>(counts_.size());
  }
  std::int64_t sum = 0;
  // For leaf 6 this adds node 6, covering leaves 4 and 5, and node 4, covering leaves 0 to 3.
  for (std::size_t i = static_cast<std::size_t>(leaf); i > 0; i -= i & (~i + 1)) sum += tree_[i];
  return sum;
}

// Counts from 1 over the whole index: with leaves of 4, 7 and 5 entries, slot 2 of leaf 2 is 4 + 7
// + 2 = 13.
std::int32_t TIndex::AbsolutePosition() {
  std::int32_t d = dir_->Current;
  if (d < 0 || static_cast<std::size_t>(d) >= counts_.size()) return pos_;
  return static_cast<std::int32_t>(EntriesBefore(d) + pos_);
}

void TIndex::ReadTableState(std::int32_t values[5]) {
  std::uint8_t b[20];
  ReadRaw(1, b, 20);
  for (int i = 0; i < 5; ++i) values[i] = le::I32(b + 4 * i);
}

void TIndex::WriteTableState(const std::int32_t values[5]) {
  std::uint8_t b[20];
  for (int i = 0; i < 5; ++i) le::PutI32(b + 4 * i, values[i]);
  if (PageCount() < 2) Corrupt();
  // The state block is kept by the table's journal itself: its writes are not observed.
  file_.WriteUnobserved(pageSize_, b, 20);
  if (pageNo_ == 1) pageNo_ = -1;
}

// ---------------------------------------------------------------------------------------
int TMiniTableIndex::OpenIndexes(TFileEnv& env, const std::string& tablePath, int count, int versionCode, bool readOnly,
                                 const TMappedFile::TObserver& observer) {
  CloseIndexes();
  try {
    for (int j = 0; j < count; ++j) {
      std::string pagePath = MemberPath(ChangeFileExt(tablePath, IndexFileExt(j, 1)));
      std::string dirPath = MemberPath(ChangeFileExt(tablePath, IndexFileExt(j, 2)));
      indexes_.push_back(std::make_unique<TIndex>(env, pagePath, dirPath, versionCode, j, readOnly));
      indexes_.back()->SetObserver(observer);
      indexes_.back()->OpenIndex();
    }
  } catch (const std::exception&) {
    // An index that fails closes those opened before it, so the caller gets the full set with 1 or
    // none with -1.
    CloseIndexes();
    return -1;
  }
  // Agrees with the constructor of TIndex, which makes index 0 the active one.
  current_ = count > 0 ? 0 : -1;
  return 1;
}

void TMiniTableIndex::CloseIndexes() {
  for (auto& ix : indexes_) ix->CloseIndex();
  indexes_.clear();
  current_ = -1;
}

void TMiniTableIndex::ResetIndexes() {
  for (auto& ix : indexes_) ix->ResetIndex();
}

// The active flag moves with the choice, because InsertKey and DeleteKey tend the saved cursor of
// an active index alone.
void TMiniTableIndex::SetCurrentIndex(int n) {
  if (current_ >= 0 && current_ < IndexCount()) indexes_[current_]->SetActive(false);
  current_ = n;
  indexes_.at(n)->SetActive(true);
}
