#include "minitable/mtengine.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "base/textcodec.h"
#include "db/field.h"

// =======================================================================================
// Record manager
// =======================================================================================
TmtbRecMgr::~TmtbRecMgr() = default;

void TmtbRecMgr::IOError(std::int32_t n) {
  throw EMiniTbRecMgrError(std::string(mtmsg::MtdIO) + std::to_string(n) + "/" +
                           std::to_string(recFile_.IsOpen() ? recFile_.Size() / std::max(R_, 1) : 0));
}

void TmtbRecMgr::OpenRecordFile(const std::string& name, int recordLength, bool writable) {
  R_ = recordLength;
  recName_ = name;
  workBlock_.assign(static_cast<std::size_t>(7) * (R_ + 7), 0);
  for (int i = 0; i < 7; ++i) {
    auto addr = reinterpret_cast<std::uintptr_t>(workBlock_.data() + i * (R_ + 7));
    wb_[i] = workBlock_.data() + i * (R_ + 7) + ((4 - addr % 4) % 4);
  }
  scratch_.assign(static_cast<std::size_t>(R_), 0);
  AllocCache();
  recFile_.Open(name, writable);
  slotCount_ = static_cast<std::int32_t>(recFile_.Size() / R_);
  ClearFreeList();
}

void TmtbRecMgr::CloseRecordFile() {
  FreeCache();
  workBlock_.clear();
  for (auto& w : wb_) w = nullptr;
  recFile_.Close();
}

void TmtbRecMgr::AllocCache() {
  int mask = 31;
  std::int64_t size = std::int64_t(R_ + 7) * (mask + 1);
  while (size >= 65535 && mask > 0) {
    size /= 2;
    mask >>= 1;
  }
  if (std::int64_t(R_ + 7) * (mask + 1) > 65535 + 7) throw EMiniTbRecMgrError(mtmsg::CacheInvalid);
  mask_ = mask;
  cacheBlock_.assign(static_cast<std::size_t>(R_ + 7) * (mask_ + 1), 0);
  for (int i = 0; i <= mask_; ++i) {
    std::uint8_t* base = cacheBlock_.data() + i * (R_ + 7);
    auto addr = reinterpret_cast<std::uintptr_t>(base);
    cache_[i] = CacheSlot{0, -1, base + ((4 - addr % 4) % 4)};
  }
}

void TmtbRecMgr::FreeCache() {
  cacheBlock_.clear();
  for (auto& s : cache_) s = CacheSlot{};
}

void TmtbRecMgr::ClearCache() {
  for (int i = 0; i <= mask_; ++i) {
    cache_[i].pins = 0;
    cache_[i].rec = -1;
  }
}

std::uint8_t* TmtbRecMgr::PinRecord(std::int32_t n) {
  CacheSlot& s = cache_[n & mask_];
  if (s.rec == n) {
    ReadRecordFromFile(s.image, n);
    ++s.pins;
    return s.image;
  }
  if (s.pins != 0) throw EMiniTbRecMgrError(mtmsg::CacheInvalid);
  s.rec = -1;
  ReadRecordFromFile(s.image, n);
  s.rec = n;
  s.pins = 1;
  return s.image;
}

void TmtbRecMgr::UnpinRecord(std::int32_t n) {
  CacheSlot& s = cache_[n & mask_];
  if (s.rec != n || s.pins <= 0) throw EMiniTbRecMgrError(mtmsg::CacheInvalid);
  --s.pins;
}

void TmtbRecMgr::PutRecord(std::int32_t n, const std::uint8_t* image) {
  CacheSlot& s = cache_[n & mask_];
  if (s.rec != n && s.rec != -1 && s.pins > 0) throw EMiniTbRecMgrError(mtmsg::CacheInvalid);
  if (s.rec != n) s.pins = 0;
  s.rec = n;
  ++s.pins;
  if (s.image != image) std::memcpy(s.image, image, static_cast<std::size_t>(R_));
  WriteRecordToFile(s.image, n);
}

void TmtbRecMgr::ForgetRecord(std::int32_t n) {
  CacheSlot& s = cache_[n & mask_];
  if (s.rec != n || s.pins != 0) throw EMiniTbRecMgrError(mtmsg::CacheInvalid);
  s.rec = -1;
}

void TmtbRecMgr::ReadRecord(std::uint8_t* image, std::int32_t n) {
  std::uint8_t* p = PinRecord(n);
  std::memcpy(image, p, static_cast<std::size_t>(R_));
  UnpinRecord(n);
}

void TmtbRecMgr::ReadRecordFromFile(std::uint8_t* image, std::int32_t n) {
  if (n < 0 || n >= slotCount_ || !image) IOError(n);
  if (recFile_.Read(std::int64_t(n) * R_, image, R_) != R_) IOError(n);
  if (image[0] == 0xFF) IOError(n);
}

void TmtbRecMgr::WriteRecordToFile(const std::uint8_t* image, std::int32_t n) {
  if (n < 0 || n >= slotCount_ || !image) IOError(n);
  try {
    recFile_.Write(std::int64_t(n) * R_, image, R_);
  } catch (const EInOutError&) {
    IOError(n);
  }
}

std::int32_t TmtbRecMgr::TruncateRecords(std::int32_t k) {
  if (k < 0 || k > slotCount_) k = slotCount_;
  recFile_.Truncate(std::int64_t(slotCount_ - k) * R_);
  slotCount_ = static_cast<std::int32_t>(recFile_.Size() / R_);
  if (isFree_.size() > static_cast<std::size_t>(slotCount_)) isFree_.resize(static_cast<std::size_t>(slotCount_));
  return slotCount_;
}

std::int32_t TmtbRecMgr::CheckedRecordCount() {
  if (recFile_.Size() / R_ != slotCount_) throw EMiniTbRecMgrError(mtmsg::MtdIO);
  return slotCount_;
}

void TmtbRecMgr::CopyRecord(const std::uint8_t* from, std::uint8_t* to) const {
  std::memcpy(to, from, static_cast<std::size_t>(R_));
}

void TmtbRecMgr::FillRecord(std::uint8_t* image, std::uint8_t byte) const {
  std::memset(image, byte, static_cast<std::size_t>(R_));
}

void TmtbRecMgr::AddToFreeList(std::int32_t n) {
  if (n < 0) throw EMiniTbRecMgrError(mtmsg::MtdIO);
  if (static_cast<std::size_t>(n) >= isFree_.size()) isFree_.resize(static_cast<std::size_t>(n) + 1, false);
  if (isFree_[n]) throw EMiniTbRecMgrError(mtmsg::MtdIO);
  isFree_[n] = true;
  freeList_.push_back(n);
}

void TmtbRecMgr::RemoveFreeFront() {
  std::int32_t n = freeList_.front();
  freeList_.pop_front();
  if (static_cast<std::size_t>(n) < isFree_.size()) isFree_[n] = false;
}

void TmtbRecMgr::ClearFreeList() {
  freeList_.clear();
  isFree_.assign(static_cast<std::size_t>(std::max(slotCount_, 0)), false);
}

std::vector<std::uint8_t> TmtbRecMgr::FreeSlotImage(std::int32_t next) const {
  std::vector<std::uint8_t> image(static_cast<std::size_t>(R_), 0);
  image[0] = 0xFF;
  le::PutI32(image.data() + 4, next);
  return image;
}

void TmtbRecMgr::AddFreeSlots() {
  CheckedRecordCount();
  std::int32_t n0 = slotCount_;
  slotCount_ += 10;
  for (int i = 0; i < 10; ++i)
    recFile_.Write(std::int64_t(n0 + i) * R_, FreeSlotImage(i < 9 ? n0 + i + 1 : -1).data(), R_);
  std::int32_t prevLast = freeList_.empty() ? -1 : freeList_.back();
  for (int i = 0; i < 10; ++i) AddToFreeList(n0 + i);
  if (prevLast > 0) recFile_.Write(std::int64_t(prevLast) * R_, FreeSlotImage(n0).data(), R_);
}

void TmtbRecMgr::LoadFreeList(std::int32_t count, std::int32_t first) {
  ClearFreeList();
  if (count <= 0 || first == -1) return;
  auto checkFree = [&](std::int32_t n) {
    std::uint8_t head[8];
    if (n < 0 || n >= slotCount_ || recFile_.Read(std::int64_t(n) * R_, head, 8) != 8 || head[0] != 0xFF)
      throw EMiniTbRecMgrError(mtmsg::MtdIO);
    return le::I32(head + 4);
  };
  std::int32_t next = checkFree(first);
  AddToFreeList(first);
  for (std::int32_t k = 1; k < count && k <= slotCount_; ++k) {
    if (next < 0 || next >= slotCount_) break;
    std::int32_t n = next;
    next = checkFree(n);
    AddToFreeList(n);  // raises on a chain that loops back
  }
}

void TmtbRecMgr::SaveFreeList() {
  std::vector<std::int32_t> list(freeList_.begin(), freeList_.end());
  std::sort(list.begin(), list.end());
  for (std::size_t i = 0; i < list.size(); ++i) {
    CacheSlot& s = cache_[list[i] & mask_];
    if (s.rec == list[i] && s.pins == 0) s.rec = -1;
    WriteRecordToFile(FreeSlotImage(i + 1 < list.size() ? list[i + 1] : -1).data(), list[i]);
  }
  ClearFreeList();
}

void TmtbRecMgr::ScanFreeSlots() {
  ClearFreeList();
  std::uint8_t b;
  for (std::int32_t n = 0; n < slotCount_; ++n) {
    if (recFile_.Read(std::int64_t(n) * R_, &b, 1) != 1) IOError(n);
    if (b == 0xFF) AddToFreeList(n);
  }
}

// =======================================================================================
// Blob file
// =======================================================================================
TBlobFile::TBlobFile(const std::string& fileName, TmtbDBEng* engine, bool readOnly)
    : name_(fileName), engine_(engine), readOnly_(readOnly) {
  file_.Open(fileName, !readOnly);
  std::uint8_t h[8];
  if (file_.Read(0, h, 8) != 8) throw EBlobError(mtmsg::BlobInternal);
  B_ = le::I32(h);
  if (B_ < 512 || B_ % 512 != 0 || B_ > (1 << 20)) throw EBlobError(mtmsg::BlobInternal);
  P_ = B_ - 24;
  block_.assign(static_cast<std::size_t>(B_), 0);
  BlockCount();
  LoadFreeList(le::I32(h + 4));
  if (!readOnly_ && free_.size() < 5) AddFreeBlocks();
}

TBlobFile::~TBlobFile() {
  try {
    Close();
  } catch (...) {
  }
}

void TBlobFile::Close() {
  if (!file_.IsOpen()) return;
  std::string error;
  try {
    if (!readOnly_ && free_.size() > 10) Compact();
  } catch (const std::exception& e) {
    error = e.what();
  }
  try {
    file_.Close();
  } catch (const std::exception& e) {
    if (error.empty()) error = e.what();
  }
  if (!error.empty()) throw EBlobError(error);
}

void TBlobFile::CheckAddress(std::int32_t a) {
  if (a < B_ || std::int64_t(a) > file_.Size() - B_ || a % B_ != 0) throw EBlobError(mtmsg::BlobInternal);
}

TBlobFile::Header TBlobFile::ReadHeader(std::int32_t a) {
  CheckAddress(a);
  std::uint8_t b[24];
  if (file_.Read(a, b, 24) != 24) throw EBlobError(mtmsg::BlobInternal);
  return Header{le::I32(b), le::I32(b + 4), le::I32(b + 8), le::I32(b + 12), le::I32(b + 16), le::I32(b + 20)};
}

void TBlobFile::PutHeader(std::uint8_t* b, const Header& h) {
  le::PutI32(b, h.next);
  le::PutI32(b + 4, h.prev);
  le::PutI32(b + 8, h.used);
  le::PutI32(b + 12, h.owner);
  le::PutI32(b + 16, h.total);
  le::PutI32(b + 20, h.field);
}

void TBlobFile::WriteHeader(std::int32_t a, const Header& h) {
  std::uint8_t b[24];
  PutHeader(b, h);
  file_.Write(a, b, 24);
}

void TBlobFile::WriteFreeHeader(std::int32_t a, std::int32_t nextFree) { WriteHeader(a, FreeHeader(nextFree)); }

void TBlobFile::WriteBlock(std::int32_t a, const Header& h, const std::uint8_t* payload) {
  // The payload after the used bytes is zero.
  std::fill(block_.begin(), block_.end(), 0);
  PutHeader(block_.data(), h);
  std::memcpy(block_.data() + 24, payload, static_cast<std::size_t>(h.used));
  file_.Write(a, block_.data(), B_);
}

void TBlobFile::SetFirstFree(std::int32_t a) {
  std::uint8_t b[4];
  le::PutI32(b, a);
  file_.Write(4, b, 4);
}

std::int32_t TBlobFile::BlockCount() {
  if (file_.Size() % B_ != 0) throw EBlobError(mtmsg::BlobInternal);
  return static_cast<std::int32_t>(file_.Size() / B_);
}

void TBlobFile::LoadFreeList(std::int32_t firstFree) {
  free_.clear();
  std::int32_t a = firstFree;
  while (a > 0 && a < file_.Size()) {
    Header h = ReadHeader(a);
    if (h.used >= 0) break;
    if (std::find(free_.begin(), free_.end(), a) != free_.end()) throw EBlobError(mtmsg::BlobInternal);
    free_.push_back(a);
    if (free_.size() > 10) throw EBlobError(mtmsg::BlobInternal);
    a = h.total;
  }
}

void TBlobFile::AddFreeBlocks() {
  std::int32_t a = static_cast<std::int32_t>(file_.Size());
  if (a % B_ != 0) throw EBlobError(mtmsg::BlobInternal);
  std::vector<std::uint8_t> block(static_cast<std::size_t>(B_), 0);
  for (int i = 0; i < 5; ++i) {
    std::int32_t addr = a + i * B_;
    PutHeader(block.data(), FreeHeader(i < 4 ? addr + B_ : -1));
    file_.Write(addr, block.data(), B_);
  }
  std::int32_t prevLast = free_.empty() ? -1 : free_.back();
  for (int i = 0; i < 5; ++i) {
    std::int32_t addr = a + i * B_;
    if (std::find(free_.begin(), free_.end(), addr) != free_.end()) throw EBlobError(mtmsg::BlobInternal);
    free_.push_back(addr);
  }
  if (prevLast <= 0) SetFirstFree(a);
  else WriteFreeHeader(prevLast, a);
}

void TBlobFile::EnsureFree() {
  if (free_.size() < 5) AddFreeBlocks();
}

std::int32_t TBlobFile::WriteNewBlob(std::int32_t total, std::int32_t count, const std::uint8_t* data,
                                     std::int32_t prev, int field, std::int32_t owner) {
  if (count <= 0) return -1;
  EnsureFree();
  std::int32_t first = free_.front();
  std::int32_t done = 0;
  bool isFirst = true;
  while (done < count) {
    EnsureFree();
    std::int32_t addr = free_.front();
    std::int32_t chunk = std::min(count - done, P_);
    bool lastBlock = count - done <= P_;
    WriteBlock(addr, Header{lastBlock ? -1 : free_[1], prev, chunk, isFirst ? owner : -1, total, field}, data + done);
    free_.erase(free_.begin());
    prev = addr;
    done += chunk;
    isFirst = false;
  }
  SetFirstFree(free_.empty() ? -1 : free_.front());
  return first;
}

std::int32_t TBlobFile::RewriteBlob(std::int32_t first, std::int32_t newTotal, const std::uint8_t* data,
                                    std::int32_t count) {
  if (newTotal <= 0 || count <= 0) throw EBlobError(mtmsg::BlobInternal);
  Header h0 = ReadHeader(first);
  if (h0.used < 0 || h0.total <= 0) throw EBlobError(mtmsg::BlobInternal);
  std::int32_t oldBlocks = (h0.total + P_ - 1) / P_;
  std::int32_t newBlocks = (count + P_ - 1) / P_;
  std::int32_t keep = std::min(oldBlocks, newBlocks);
  std::int32_t addr = first;
  std::int32_t done = 0;
  std::int32_t lastRewritten = -1;
  std::int32_t oldNextOfLast = -1;
  for (std::int32_t k = 0; k < keep; ++k) {
    if (addr < 0) throw EBlobError(mtmsg::BlobInternal);
    Header h = ReadHeader(addr);
    if (h.used < 0) throw EBlobError(mtmsg::BlobInternal);
    std::int32_t chunk = std::min(count - done, P_);
    bool newLast = k == newBlocks - 1;
    WriteBlock(addr, Header{newLast ? -1 : h.next, h.prev, chunk, h.owner, newTotal, h.field}, data + done);
    done += chunk;
    lastRewritten = addr;
    oldNextOfLast = h.next;
    addr = h.next;
  }
  if (newBlocks > oldBlocks) {
    std::int32_t chain = WriteNewBlob(newTotal, count - done, data + done, lastRewritten, h0.field, -1);
    Header h = ReadHeader(lastRewritten);
    h.next = chain;
    WriteHeader(lastRewritten, h);
  } else if (newBlocks < oldBlocks && oldNextOfLast >= 0) {
    DeleteChain(oldNextOfLast);
  }
  return first;
}

void TBlobFile::DeleteChain(std::int32_t first) {
  std::int32_t a = first;
  std::int32_t limit = BlockCount();
  for (std::int32_t steps = 0; a >= 0; ++steps) {
    if (steps > limit) throw EBlobError(mtmsg::BlobInternal);
    Header h = ReadHeader(a);
    if (h.used < 0) throw EBlobError(mtmsg::BlobInternal);
    FreeBlock(a);
    a = h.next;
  }
}

void TBlobFile::FreeBlock(std::int32_t address) {
  CheckAddress(address);
  auto it = std::lower_bound(free_.begin(), free_.end(), address);
  if (it != free_.end() && *it == address) throw EBlobError(mtmsg::BlobInternal);
  std::int32_t larger = it == free_.end() ? -1 : *it;
  std::int32_t pred = it == free_.begin() ? -1 : *(it - 1);
  free_.insert(it, address);
  WriteFreeHeader(address, larger);
  if (pred >= 0) WriteFreeHeader(pred, address);
  else SetFirstFree(address);
}

std::int32_t TBlobFile::ReadBlobHeader(std::int32_t first, std::int32_t& total, std::int32_t& field) {
  Header h = ReadHeader(first);
  total = h.total;
  field = h.field;
  return h.owner;
}

void TBlobFile::ReadBlob(std::int32_t first, std::string& dest) {
  Header h = ReadHeader(first);
  if (h.used < 0) throw EBlobError(mtmsg::BlobInternal);
  std::int64_t total = h.total;
  if (total < 0 || total > std::int64_t(BlockCount()) * P_) throw EBlobError(mtmsg::BlobInternal);
  dest.clear();
  dest.reserve(static_cast<std::size_t>(total));
  std::int32_t a = first;
  std::int32_t limit = BlockCount();
  std::vector<std::uint8_t> block(static_cast<std::size_t>(B_));
  for (std::int32_t steps = 0; a >= 0; ++steps) {
    if (steps >= limit) throw EBlobError(mtmsg::BlobInternal);  // a chain that loops
    CheckAddress(a);
    if (file_.Read(a, block.data(), B_) != B_) throw EBlobError(mtmsg::BlobInternal);
    std::int32_t used = le::I32(block.data() + 8);
    if (used < 0 || used > P_ || std::int64_t(dest.size()) + used > total) throw EBlobError(mtmsg::BlobInternal);
    dest.append(reinterpret_cast<const char*>(block.data() + 24), static_cast<std::size_t>(used));
    a = le::I32(block.data());
  }
  if (std::int64_t(dest.size()) != total) throw EBlobError(mtmsg::BlobInternal);
}

void TBlobFile::SetOwner(std::int32_t first, std::int32_t rec) {
  CheckAddress(first);
  std::uint8_t b[4];
  le::PutI32(b, rec);
  file_.Write(first + 12, b, 4);
}

void TBlobFile::Empty() {
  std::vector<std::uint8_t> block(static_cast<std::size_t>(B_), 0);
  le::PutI32(block.data(), B_);
  le::PutI32(block.data() + 4, -1);
  file_.Write(0, block.data(), B_);
  free_.clear();
  file_.Truncate(B_);
}

void TBlobFile::Compact() {
  if (free_.size() <= 5) return;
  std::int32_t count = BlockCount();
  // Blocks that belong to no chain and are not listed as free.
  for (std::int32_t i = 1; i < count - 1; ++i) {
    std::int32_t a = i * B_;
    if (std::binary_search(free_.begin(), free_.end(), a)) continue;
    Header h = ReadHeader(a);
    if (h.next == -1 && h.prev == -1 && h.owner == -1) FreeBlock(a);
  }
  std::int32_t used = count - static_cast<std::int32_t>(free_.size()) - 1;
  std::int32_t keep = used + 6;
  std::vector<std::uint8_t> block(static_cast<std::size_t>(B_));
  for (std::int32_t i = keep; i < count; ++i) {
    std::int32_t a = i * B_;
    if (std::binary_search(free_.begin(), free_.end(), a)) continue;
    if (free_.empty() || free_.front() >= keep * B_) throw EBlobError(mtmsg::BlobInternal);
    std::int32_t target = free_.front();
    if (file_.Read(a, block.data(), B_) != B_) throw EBlobError(mtmsg::BlobInternal);
    file_.Write(target, block.data(), B_);
    free_.erase(free_.begin());
    Header h = ReadHeader(target);
    if (h.next >= 0) {
      Header n = ReadHeader(h.next);
      n.prev = target;
      WriteHeader(h.next, n);
    }
    if (h.prev >= 0) {
      Header p = ReadHeader(h.prev);
      p.next = target;
      WriteHeader(h.prev, p);
    }
    if (h.owner != -1) engine_->SetBlobLink(h.owner, h.field, target, a);
  }
  file_.Truncate(std::int64_t(keep) * B_);
  std::vector<std::int32_t> kept;
  for (std::int32_t a : free_)
    if (a < keep * B_) kept.push_back(a);
  free_ = kept;
  for (std::size_t i = 0; i < free_.size(); ++i)
    WriteFreeHeader(free_[i], i + 1 < free_.size() ? free_[i + 1] : -1);
  SetFirstFree(free_.empty() ? -1 : free_.front());
  if (free_.size() != 5) throw EBlobError(mtmsg::BlobInternal);
}

// =======================================================================================
// Filter list
// =======================================================================================
int TFilterList::GetState(std::int32_t r) const {
  if (r < 0) return 0;
  std::size_t byte = static_cast<std::size_t>(r) / 4;
  if (byte >= states_.size()) return 0;
  return (states_[byte] >> (2 * (r % 4))) & 3;
}

void TFilterList::SetState(std::int32_t r, int s) {
  if (r < 0) return;
  std::size_t byte = static_cast<std::size_t>(r) / 4;
  Grow(static_cast<std::int64_t>(byte));
  int shift = 2 * (r % 4);
  states_[byte] = static_cast<std::uint8_t>((states_[byte] & ~(3 << shift)) | ((s & 3) << shift));
}

void TFilterList::Grow(std::int64_t byteIndex) {
  if (byteIndex < static_cast<std::int64_t>(states_.size())) return;
  states_.resize(static_cast<std::size_t>(static_cast<std::int64_t>(1.2 * byteIndex) + 1), 0);
  if (byteIndex >= static_cast<std::int64_t>(states_.size())) states_.resize(static_cast<std::size_t>(byteIndex) + 1, 0);
}

void TFilterList::Reset(std::int32_t recordCount) {
  Clear();
  Grow(recordCount / 4 + 1);
}

void TFilterList::Clear() {
  states_.clear();
  states_.shrink_to_fit();
  passing_ = 0;
}

void TFilterList::StoreState(std::int32_t r, bool e, bool f) {
  SetState(r, e ? 1 : 2);
  if (e && f) ++passing_;
}

bool TFilterList::SetRecordState(std::int32_t r, const std::uint8_t* image, bool inRange) {
  bool e = expressionKind && expressionCallback ? expressionCallback(image) : true;
  bool f = false;
  if (inRange && e) f = recordKind && recordCallback ? recordCallback(image) : true;
  StoreState(r, e, f && inRange);
  return e && f && inRange;
}

void TFilterList::MoveState(std::int32_t to, std::int32_t from) {
  SetState(to, GetState(from));
  SetState(from, 0);
  --passing_;
}

// =======================================================================================
// Engine
// =======================================================================================
TmtbDBEng::TmtbDBEng() = default;

TmtbDBEng::~TmtbDBEng() {
  // A table still open here was never closed by its owner: its state is written now, and
  // a failure, which cannot be raised from here, goes to the data exception handler.
  try {
    CloseTable();
  } catch (...) {
    HandleCurrentDataException();
  }
}

int TmtbDBEng::CreateTableFiles(const std::string& path, const TMTIndexList& indexes, const TMTFieldList& fields) {
  TMiscFileOps ops;
  return ops.WriteStructure(path, fields, indexes);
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

int TmtbDBEng::OpenTable(const std::string& path, unsigned mode, int retryCount) {
  if (open_) return 0;
  open_ = false;
  path_ = path;
  mode_ = mode;
  std::string structPath = MemberPath(path);
  int fd = OpenShared(structPath, mode);
  for (int retry = 0; fd < 0 && retry < retryCount; ++retry) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    fd = OpenShared(structPath, mode);
  }
  if (fd < 0) return -1;
  structFd_ = fd;
  readOnly_ = (mode & 3) == 0;
  ResetState();
  try {
    ReadStructure();
  } catch (const std::exception&) {
    ::close(structFd_);
    structFd_ = -1;
    ResetState();
    return -2;
  }
  int result = 0;
  std::string recPath = FindFileNoCase(ChangeFileExt(path, ".MTD"));
  if (recPath.empty()) {
    result = -3;
  } else {
    try {
      OpenRecordFile(recPath, RecordLengthFromStructure(), !readOnly_);
    } catch (const std::exception&) {
      result = -3;
    }
  }
  if (result == 0 && indexes_.OpenIndexes(path, indexCount_, version_, readOnly_) < 1) result = -4;
  if (result == 0) {
    try {
      if (hasBlobs_) {
        std::string blobPath = FindFileNoCase(ChangeFileExt(path, ".blb"));
        if (blobPath.empty()) throw EBlobError(mtmsg::BlobInternal);
        blobFile_ = std::make_unique<TBlobFile>(blobPath, this, readOnly_);
      }
      std::int32_t state[5];
      indexes_.GetIndex(0).ReadTableState(state);
      autoInc_ = state[2];
      changes_ = state[3];
      reserved_ = state[4];
      TmtbRecMgr::LoadFreeList(state[0], state[1]);
      if (freeList_.size() > 20 && !readOnly_ && CompactRecords() < 0) result = -6;
    } catch (const std::exception&) {
      result = -5;
    }
  }
  if (result == 0) {
    try {
      SelectIndex(0);
      filterActive_ = false;
    } catch (const std::exception&) {
      result = -6;
    }
  }
  if (result < 0) {
    try {
      CloseFiles(false);
    } catch (const std::exception&) {
    }
    return result;
  }
  open_ = true;
  return result;
}

namespace {

std::string ShortString(const std::uint8_t* at, std::size_t room) {
  std::size_t len = std::min<std::size_t>(at[0], room);
  return gbk::Decode(std::string_view(reinterpret_cast<const char*>(at + 1), len));
}

}  // namespace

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
    f.name = ShortString(b, 63);
    f.letter = static_cast<char>(b[65]);
    f.size = le::I16(b + 320);
    f.offset = le::U16(b + 324);
    int typeSize = FieldTypeSize(f.letter);
    int minSize = f.letter == 'S' ? 1 : std::max(typeSize, 1);
    if (f.size < minSize || f.offset < flagBytes || f.offset + f.size > R)
      throw EMiniTbDBError(mtmsg::TableCorrupt);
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
    d.slots[d.slotCount++] = TKeySlot{candidates[c], offset, len};
    // The origin of a slot decides which index's direction reverses its result.
    if (fromPrimary[c]) d.slots[d.slotCount - 1].field |= 0x10000;
    offset += len;
  }
}

int TmtbDBEng::RecordLengthFromStructure() const { return recordLength_; }

void TmtbDBEng::WriteIndexHeader() {
  std::int32_t state[5] = {static_cast<std::int32_t>(freeList_.size()), freeList_.empty() ? -1 : freeList_.front(),
                           autoInc_, changes_, reserved_};
  indexes_.GetIndex(0).WriteTableState(state);
}

void TmtbDBEng::CloseTable() { CloseFiles(true); }

void TmtbDBEng::CloseFiles(bool writeState) {
  bool wasOpen = open_;
  filterActive_ = false;
  filter_.Clear();
  open_ = false;
  if (structFd_ < 0) return;
  std::string error;
  auto note = [&](const std::exception& e) {
    if (error.empty()) error = e.what();
  };
  std::vector<std::int32_t> sorted(freeList_.begin(), freeList_.end());
  std::sort(sorted.begin(), sorted.end());
  freeList_.assign(sorted.begin(), sorted.end());
  if (writeState && wasOpen && indexes_.IndexCount() > 0 && !readOnly_) {
    try {
      ++changes_;
      WriteIndexHeader();
      SaveFreeList();
    } catch (const std::exception& e) {
      note(e);
    }
  }
  try {
    indexes_.CloseIndexes();
  } catch (const std::exception& e) {
    note(e);
  }
  if (blobFile_) {
    try {
      if (writeState) blobFile_->Close();
    } catch (const std::exception& e) {
      note(e);
    }
    blobFile_.reset();
  }
  try {
    CloseRecordFile();
  } catch (const std::exception& e) {
    note(e);
  }
  ::close(structFd_);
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
// Key order
namespace {

// Compares zero-terminated byte strings of at most len bytes: the end of a string
// orders before any byte, as its zero would.
int StrLComp(const std::uint8_t* a, const std::uint8_t* b, int len, bool caseInsensitive) {
  if (len <= 0) return 0;
  auto text = [len](const std::uint8_t* p) {
    const void* zero = std::memchr(p, 0, static_cast<std::size_t>(len));
    const std::size_t n = zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - p)
                               : static_cast<std::size_t>(len);
    return std::string_view(reinterpret_cast<const char*>(p), n);
  };
  return CompareGbkBytes(text(a), text(b), caseInsensitive);
}

template <typename T>
int Sign3(T x, T y) {
  return x < y ? -1 : (x > y ? 1 : 0);
}

double GetDouble(const std::uint8_t* p) {
  double d;
  std::memcpy(&d, p, 8);
  return d;
}

}  // namespace

int TmtbDBEng::CompareField(int f, const std::uint8_t* x, const std::uint8_t* y, bool ci, int partial) const {
  int fx = x[f], fy = y[f];
  if (fx != 1 || fy != 1) return fx - fy;
  const TMTFieldDesc& d = fields_[f];
  const std::uint8_t* a = x + d.offset;
  const std::uint8_t* b = y + d.offset;
  switch (d.letter) {
    case 'A':
    case 'I':
      return Sign3(le::I32(a), le::I32(b));
    case 'B':
      return static_cast<int>(a[0]) - static_cast<int>(b[0]);
    case 'C':
    case 'D':
    case 'F':
      return Sign3(GetDouble(a), GetDouble(b));
    case 'R':
      return Sign3(Real48ToExtended(a), Real48ToExtended(b));
    case 'S': {
      int len = partial > 0 ? std::min<int>(partial, d.size) : d.size - 1;
      return StrLComp(a, b, len, ci);
    }
    default:
      throw EMiniTbDBError(mtmsg::TableOps);
  }
}

int TmtbDBEng::CompareRecords(int k, const std::uint8_t* x, const std::uint8_t* y, bool tieBreak) const {
  const TMTIndexDesc& d = indexDesc_[k];
  bool ci = d.options & ixoCaseInsensitive;
  bool desc = d.options & ixoDescending;
  for (int j = 0; j < d.fieldCount; ++j) {
    int c = CompareField(d.fields[j], x, y, ci, 0);
    if (c) return desc ? -c : c;
  }
  if (tieBreak && k != 0) {
    const TMTIndexDesc& p = indexDesc_[0];
    bool pci = p.options & ixoCaseInsensitive;
    bool pdesc = p.options & ixoDescending;
    for (int j = 0; j < p.fieldCount; ++j) {
      int c = CompareField(p.fields[j], x, y, pci, 0);
      if (c) return pdesc ? -c : c;
    }
  }
  return 0;
}

void TmtbDBEng::BuildPrefix(int k, const std::uint8_t* image, std::uint8_t out[kKeyPrefixSize]) const {
  std::memset(out, 0, kKeyPrefixSize);
  const TMTIndexDesc& d = indexDesc_[k];
  for (int s = 0; s < d.slotCount; ++s) {
    const TKeySlot& slot = d.slots[s];
    int f = slot.field & 0xFFFF;
    if (image[f] != 1) continue;  // null: all-zero slot
    const TMTFieldDesc& fd = fields_[f];
    const std::uint8_t* v = image + fd.offset;
    std::uint8_t* o = out + slot.offset;
    switch (fd.letter) {
      case 'A':
      case 'I':
        le::PutU32(o, le::U32(v) ^ 0x80000000u);
        break;
      case 'B':
        o[0] = v[0] ? 3 : 2;
        if (slot.length > 1) o[1] = 0;
        break;
      case 'C':
      case 'D':
      case 'F': {
        double x = GetDouble(v);
        if (x == 0) x = -0.0;
        std::memcpy(o, &x, 8);
        break;
      }
      default:
        std::memcpy(o, v, static_cast<std::size_t>(slot.length));
        break;
    }
  }
}

int TmtbDBEng::ComparePrefix(int k, const std::uint8_t* x, const std::uint8_t* prefix, bool& decided) const {
  const TMTIndexDesc& d = indexDesc_[k];
  bool kdesc = d.options & ixoDescending;
  bool kci = d.options & ixoCaseInsensitive;
  bool pdesc = indexDesc_[0].options & ixoDescending;
  bool pci = indexDesc_[0].options & ixoCaseInsensitive;
  decided = false;
  for (int s = 0; s < d.slotCount; ++s) {
    const TKeySlot& slot = d.slots[s];
    int f = slot.field & 0xFFFF;
    bool primary = slot.field & 0x10000;
    bool desc = primary ? pdesc : kdesc;
    bool ci = primary ? pci : kci;
    const TMTFieldDesc& fd = fields_[f];
    const std::uint8_t* p = prefix + slot.offset;
    const std::uint8_t* v = x + fd.offset;
    bool xNull = x[f] != 1;
    int c = 0;
    if (x[f] == 2) {
      c = 1;
    } else {
      bool pNull = true;
      for (int i = 0; i < slot.length; ++i)
        if (p[i]) pNull = false;
      switch (fd.letter) {
        case 'A':
        case 'I':
          if (xNull || pNull) c = (pNull ? 1 : 0) - (xNull ? 1 : 0);
          else c = Sign3(le::I32(v), static_cast<std::int32_t>(le::U32(p) ^ 0x80000000u));
          break;
        case 'C':
        case 'D':
        case 'F':
          if (xNull || pNull) c = (pNull ? 1 : 0) - (xNull ? 1 : 0);
          else c = Sign3(GetDouble(v), GetDouble(p));
          break;
        case 'R':
          if (pNull) {
            if (xNull) c = 0;
            else return 0;  // a zero value and null share the same slot bytes
          } else if (xNull) {
            c = -1;
          } else {
            c = Sign3(Real48ToExtended(v), Real48ToExtended(p));
          }
          break;
        case 'B':
          if (xNull || pNull) c = (pNull ? 1 : 0) - (xNull ? 1 : 0);
          else c = static_cast<int>(v[0] ? 1 : 0) - static_cast<int>(p[0] & 1);
          break;
        case 'S':
          if (xNull || p[0] == 0) c = static_cast<int>(xNull ? 0 : v[0]) - static_cast<int>(p[0]);
          else c = StrLComp(v, p, slot.length, ci);
          if (c == 0 && slot.length < fd.size) {
            // Only the start of the string is in the prefix.
            return 0;
          }
          break;
        default:
          return 0;
      }
    }
    if (c) {
      decided = true;
      return desc ? -c : c;
    }
  }
  return 0;
}

bool TmtbDBEng::FindKey(int i, const std::uint8_t* search, std::int32_t& rec) {
  TIndex& ix = indexes_.GetIndex(i);
  bool keyed = ix.Keyed();
  ix.BeginSearch();
  bool found = false;
  int guard = 0;
  while (!ix.SearchDone()) {
    if (++guard > 200) throw Exception(mtmsg::TableCorrupt);
    const std::uint8_t* key = nullptr;
    bool leaf = ix.AtLeafLevel();
    std::int32_t r = ix.ProbeKey(key);
    int c = 0;
    bool decided = false;
    if (keyed && key) c = ComparePrefix(i, search, key, decided);
    if (!decided) {
      ReadRecordFromFile(scratch_.data(), r);
      c = CompareRecords(i, search, scratch_.data(), true);
    }
    ix.NarrowSearch(c);
    if (leaf && c == 0) found = true;
  }
  rec = ix.SearchResult();
  return found;
}

std::int32_t TmtbDBEng::SearchAt(int i, const std::uint8_t* image) {
  std::int32_t rec;
  if (FindKey(i, image, rec)) return rec;
  return indexes_.GetIndex(i).NextEntry();
}

std::int32_t TmtbDBEng::SearchBefore(int i, const std::uint8_t* image) {
  std::int32_t rec;
  if (FindKey(i, image, rec)) return rec;
  return indexes_.GetIndex(i).PriorEntry();
}

// ---------------------------------------------------------------------------------------
// Limit records
std::uint8_t TmtbDBEng::KeyFillFlag(int i, bool low) const {
  bool desc = IsDescending(i);
  return low != desc ? 0 : 2;
}

void TmtbDBEng::InitLimitRecord(std::uint8_t* image, int i, bool low) const {
  FillRecord(image, 0);
  const TMTIndexDesc& p = indexDesc_[0];
  for (int j = 0; j < p.fieldCount; ++j) image[p.fields[j]] = KeyFillFlag(0, low);
  if (i != 0) {
    const TMTIndexDesc& d = indexDesc_[i];
    for (int j = 0; j < d.fieldCount; ++j) image[d.fields[j]] = KeyFillFlag(i, low);
  }
}

void TmtbDBEng::FillUnsetKeyFlags(std::uint8_t* image, int i, bool low) const {
  std::uint8_t flag = KeyFillFlag(i, low);
  // Ties of every index are ordered by the primary key in the primary index's own
  // direction, so its open fields take that index's mark.
  std::uint8_t primaryFlag = KeyFillFlag(0, low);
  const TMTIndexDesc& p = indexDesc_[0];
  for (int j = 0; j < p.fieldCount; ++j)
    if (image[p.fields[j]] != 1) image[p.fields[j]] = primaryFlag;
  const TMTIndexDesc& d = indexDesc_[i];
  for (int j = 0; j < d.fieldCount; ++j)
    if (image[d.fields[j]] != 1) image[d.fields[j]] = flag;
}

// ---------------------------------------------------------------------------------------
// Cursor
void TmtbDBEng::LoadCurrentRecord() {
  if (cur_ == -1) FillRecord(wb_[0], 0);
  else ReadRecord(wb_[0], cur_);
  if (hasBlobs_) ResetBlobs();
}

void TmtbDBEng::SetNoRecord() {
  cur_ = -1;
  bof_ = eof_ = true;
  pc_ = p0_ - 1;
}

bool TmtbDBEng::CheckRangeEmpty() {
  int k = CurrentIndex();
  bool empty = first_ == -1 || last_ == -1 || CompareRecords(k, wb_[4], wb_[3], true) < 0;
  bof_ = eof_ = empty;
  if (empty) {
    FillRecord(wb_[0], 0);
    cur_ = -1;
    n_ = 0;
  }
  return empty;
}

void TmtbDBEng::ResetRange(int i) {
  TIndex& ix = indexes_.GetIndex(i);
  last_ = ix.LastEntry();
  first_ = ix.FirstEntry();
  if (slotCount_ > 0) {
    eof_ = false;
    cur_ = first_;
  } else {
    eof_ = true;
    cur_ = -1;
  }
  bof_ = true;
  InitLimitRecord(wb_[1], i, true);
  InitLimitRecord(wb_[2], i, false);
  if (first_ == -1) InitLimitRecord(wb_[3], i, false);
  else ReadRecord(wb_[3], first_);
  if (last_ == -1) InitLimitRecord(wb_[4], i, true);
  else ReadRecord(wb_[4], last_);
  LoadCurrentRecord();
}

void TmtbDBEng::SelectIndex(int i) {
  if (i < 0 || i >= indexCount_) throw EMiniTbDBError(mtmsg::InvalidIndexNo);
  indexes_.SetCurrentIndex(i);
  ResetRange(i);
  p0_ = pc_ = 1;
  n_ = indexes_.GetIndex(i).TotalCount();
  ResetCursor();
}

void TmtbDBEng::CancelRange() {
  int i = CurrentIndex();
  ResetRange(i);
  p0_ = pc_ = 1;
  n_ = indexes_.GetIndex(i).TotalCount();
  ResetCursor();
}

void TmtbDBEng::ResetCursor() {
  bof_ = false;
  CheckRangeEmpty();
  GoFirst();
  if (filterActive_) BuildFilterList(false);
}

void TmtbDBEng::SetLimitValues(const std::vector<std::string>& texts, int last, int which) {
  if (which != 1 && which != 2) throw EMiniTbDBError(mtmsg::TableOps);
  int k = CurrentIndex();
  CopyRecord(wb_[0], wb_[5]);
  InitLimitRecord(wb_[0], k, which == 1);
  try {
    const TMTIndexDesc& d = indexDesc_[k];
    for (int i = 0; i <= last && i < d.fieldCount && i < static_cast<int>(texts.size()); ++i) {
      int f = d.fields[i];
      const std::string& t = texts[i];
      if (t.empty() || t == "Nil" || t == "Null" || t == "NIL" || t == "NULL") {
        wb_[0][f] = 0;
      } else {
        const TMTFieldDesc& fd = fields_[f];
        std::uint8_t flag = 0;
        TextToFieldValue(flag, wb_[0] + fd.offset, t, fd.size - 1, fd.letter);
        wb_[0][f] = flag;
      }
    }
  } catch (const std::exception&) {
    CopyRecord(wb_[5], wb_[0]);
    throw EMiniTbDBError(mtmsg::RangeConvert);
  }
  CopyRecord(wb_[0], wb_[which]);
  CopyRecord(wb_[5], wb_[0]);
}

void TmtbDBEng::SetRangeStart(const std::vector<std::string>& texts, int last) { SetLimitValues(texts, last, 1); }
void TmtbDBEng::SetRangeEnd(const std::vector<std::string>& texts, int last) { SetLimitValues(texts, last, 2); }

void TmtbDBEng::ApplyRangeStart() {
  int k = CurrentIndex();
  TIndex& ix = indexes_.GetIndex(k);
  ix.SaveCursor(cur_ != -1);
  std::int32_t rec = SearchAt(k, wb_[1]);
  if (rec == -1) {
    first_ = -1;
    InitLimitRecord(wb_[3], k, false);
  } else {
    first_ = rec;
    ReadRecord(wb_[3], rec);
    p0_ = pc_ = ix.AbsolutePosition();
  }
  ix.RestoreCursor();
}

void TmtbDBEng::ApplyRangeEnd() {
  int k = CurrentIndex();
  TIndex& ix = indexes_.GetIndex(k);
  ix.SaveCursor(cur_ != -1);
  std::int32_t rec = SearchBefore(k, wb_[2]);
  if (rec == -1) {
    last_ = -1;
    InitLimitRecord(wb_[4], k, true);
    n_ = 0;
  } else {
    last_ = rec;
    ReadRecord(wb_[4], rec);
    n_ = ix.AbsolutePosition() - p0_ + 1;
  }
  ix.RestoreCursor();
}

void TmtbDBEng::GoEdge(bool first) {
  // Moves to the range's first (or last) record: that side's edge flag is set, the other
  // cleared.
  bool& edge = first ? bof_ : eof_;
  if (edge) return;
  std::int32_t target = first ? first_ : last_;
  if (cur_ != target || cur_ == -1) {
    cur_ = SearchAt(CurrentIndex(), wb_[first ? 3 : 4]);
    LoadCurrentRecord();
  }
  (first ? eof_ : bof_) = false;
  edge = true;
  pc_ = CursorPos();
}

void TmtbDBEng::GoStep(bool forward) {
  // One record on within the range; at the range's end only the edge flag is set.
  bool& edge = forward ? eof_ : bof_;
  if (edge) return;
  (forward ? bof_ : eof_) = false;
  if (cur_ == (forward ? last_ : first_) || cur_ == -1) {
    edge = true;
    return;
  }
  TIndex& ix = indexes_.Current();
  if (forward) ix.StepNext();
  else ix.StepPrior();
  cur_ = ix.CurrentEntry();
  LoadCurrentRecord();
  pc_ += forward ? 1 : -1;
}

void TmtbDBEng::First() {
  if (filterActive_) FilteredEdge(true);
  else GoFirst(), found_ = cur_ != -1;
}
void TmtbDBEng::Last() {
  if (filterActive_) FilteredEdge(false);
  else GoLast(), found_ = cur_ != -1;
}
void TmtbDBEng::Next() {
  if (filterActive_) {
    FilteredStep(true);
  } else {
    std::int32_t before = cur_;
    GoNext();
    found_ = cur_ != before;
  }
}
void TmtbDBEng::Prior() {
  if (filterActive_) {
    FilteredStep(false);
  } else {
    std::int32_t before = cur_;
    GoPrior();
    found_ = cur_ != before;
  }
}

std::int32_t TmtbDBEng::GetSequenceNo() {
  if (cur_ == -1) return 0;
  pc_ = CursorPos();
  return pc_ - p0_ + 1;
}

int TmtbDBEng::GotoSequenceNo(std::int32_t n) {
  if (n == -1) return 0;
  std::int32_t old = GetSequenceNo();
  std::int32_t d = n - old;
  std::int32_t steps = 0;
  while (d > 0 && !eof_) {
    std::int32_t before = cur_;
    GoNext();
    if (cur_ == before) break;
    ++steps;
    --d;
  }
  while (d < 0 && !bof_) {
    std::int32_t before = cur_;
    GoPrior();
    if (cur_ == before) break;
    --steps;
    ++d;
  }
  SyncCurrent();
  std::int32_t now = GetSequenceNo();
  if (!filterActive_ && cur_ != -1 && now != old + steps) throw EMiniTbDBError(mtmsg::TableOps);
  return now - old;
}

std::int32_t TmtbDBEng::GetRecordCount() {
  if (filterActive_) {
    BuildFilterList(false);
    return filter_.Passing();
  }
  return n_;
}

std::int32_t TmtbDBEng::CheckRecord(std::int32_t n) {
  try {
    ReadRecordFromFile(scratch_.data(), n);
    return n;
  } catch (const std::exception&) {
    return -1;
  }
}

bool TmtbDBEng::GotoRecord(std::int32_t n) {
  try {
    ReadRecordFromFile(wb_[6], n);
    return GotoKeyOf(nullptr);
  } catch (const std::exception&) {
    return false;
  }
}

bool TmtbDBEng::GotoKeyOf(const std::vector<int>* fields) {
  int k = CurrentIndex();
  if (CompareRecords(k, wb_[6], wb_[1], false) < 0 || CompareRecords(k, wb_[6], wb_[4], false) > 0) return false;
  TIndex& ix = indexes_.GetIndex(k);
  ix.SaveCursor(cur_ != -1);
  std::int32_t rec = SearchAt(k, wb_[6]);
  bool ok = false;
  if (rec != -1) {
    ReadRecordFromFile(scratch_.data(), rec);
    if (fields) ok = MatchFields(*fields, scratch_.data(), IsCaseInsensitive(k), 0, wb_[6]) == 0;
    else ok = CompareRecords(k, scratch_.data(), wb_[6], false) == 0;
    if (ok && filterActive_) {
      std::vector<std::uint8_t> img(scratch_);
      ok = filter_.GetState(rec) == 1 && (!filter_.recordKind || !filter_.recordCallback || filter_.recordCallback(img.data()));
    }
  }
  if (ok) {
    cur_ = rec;
    bof_ = eof_ = false;
    LoadCurrentRecord();
    pc_ = CursorPos();
  } else {
    cur_ = ix.RestoreCursor();
  }
  return ok;
}

int TmtbDBEng::MatchFields(const std::vector<int>& fields, const std::uint8_t* a, bool ci, int partial,
                           const std::uint8_t* b) const {
  bool desc = IsDescending(CurrentIndex());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    int p = (i + 1 == fields.size() && partial > 0) ? partial : 0;
    int c = CompareField(fields[i], a, b, ci, p);
    if (c) return desc ? -c : c;
  }
  return 0;
}

int TmtbDBEng::FindIndexForFields(std::vector<int>& fields, bool caseSensitive) const {
  for (int i = indexCount_ - 1; i >= 0; --i) {
    const TMTIndexDesc& d = indexDesc_[i];
    if (IsCaseInsensitive(i) == caseSensitive) continue;
    if (d.fieldCount < static_cast<int>(fields.size())) continue;
    std::vector<int> keyOrder(d.fields, d.fields + fields.size());
    std::vector<int> a = fields, b = keyOrder;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    if (a != b) continue;
    fields = keyOrder;
    return i;
  }
  return -1;
}

bool TmtbDBEng::LocateRecord(const std::vector<int>& fields, std::uint8_t* search, bool move, bool ci,
                             int partial, int index) {
  try {
    for (int f : fields) FieldDesc(f);
    if (index < 0) return LocateScan(fields, search, move, ci, partial);
    return LocateByIndex(fields, search, move, ci, partial, index);
  } catch (const std::exception&) {
    return false;
  }
}

bool TmtbDBEng::LocateScan(const std::vector<int>& fields, std::uint8_t* search, bool move, bool ci, int partial) {
  bool bof = bof_, eof = eof_;
  std::int32_t pc = pc_;
  TIndex& ix = indexes_.Current();
  ix.SaveCursor(cur_ != -1);
  bool found = false;
  try {
    First();
    std::int64_t guard = std::int64_t(slotCount_) + 2;
    while (cur_ != -1 && guard-- > 0) {
      if (MatchFields(fields, wb_[0], ci, partial, search) == 0) {
        found = true;
        break;
      }
      Next();
      if (eof_) {
        if (MatchFields(fields, wb_[0], ci, partial, search) == 0 && cur_ != -1) found = true;
        break;
      }
    }
  } catch (...) {
    found = false;
  }
  if (found) CopyRecord(wb_[0], search);
  if (move && found) return true;
  cur_ = ix.RestoreCursor();
  LoadCurrentRecord();
  bof_ = bof;
  eof_ = eof;
  pc_ = pc;
  return found;
}

bool TmtbDBEng::LocateByIndex(const std::vector<int>& fields, std::uint8_t* search, bool move, bool ci,
                              int partial, int x) {
  if (cur_ == -1) return false;
  if (x >= indexCount_) return false;
  if (IsDescending(x)) FillUnsetKeyFlags(search, x, true);
  int k = CurrentIndex();
  TIndex& ix = indexes_.GetIndex(k);
  ix.SaveCursor(true);
  std::int32_t rec = SearchAt(x, search);
  bool accepted = false;
  if (rec != -1) {
    ReadRecord(wb_[6], rec);
    SearchAt(k, wb_[6]);
    accepted = CompareRecords(k, wb_[6], wb_[3], true) >= 0 && CompareRecords(k, wb_[6], wb_[4], true) <= 0 &&
               MatchFields(fields, wb_[6], ci, partial, search) == 0 && (!filterActive_ || PassesFilter(wb_[6], rec));
  }
  if (accepted) {
    CopyRecord(wb_[6], search);
    if (move) {
      cur_ = rec;
      LoadCurrentRecord();
      bof_ = eof_ = false;
      pc_ = CursorPos();
      return true;
    }
  }
  cur_ = ix.RestoreCursor();
  return accepted;
}

void TmtbDBEng::AdjustAfterInsert(const std::uint8_t* image, std::int32_t n) {
  int k = CurrentIndex();
  int b = CompareRecords(k, image, wb_[3], true);
  int e = CompareRecords(k, image, wb_[4], true);
  bof_ = eof_ = false;
  if (b < 0 && CompareRecords(k, image, wb_[1], true) >= 0) {
    CopyRecord(image, wb_[3]);
    first_ = n;
    b = 0;
  }
  if (e > 0 && CompareRecords(k, image, wb_[2], true) <= 0) {
    CopyRecord(image, wb_[4]);
    last_ = n;
    e = 0;
  }
  if (cur_ == -1 && CompareRecords(k, wb_[3], wb_[4], true) > 0) {
    bof_ = eof_ = true;
    return;
  }
  if (b < 0) {
    cur_ = SearchAt(k, wb_[3]);
    p0_ = pc_ = CursorPos();
  } else if (e <= 0) {
    cur_ = SearchAt(k, image);
    pc_ = CursorPos();
    if (n_ <= 0) p0_ = pc_;
    ++n_;
  } else {
    cur_ = SearchAt(k, wb_[4]);
    pc_ = p0_ + n_ - 1;
  }
}

void TmtbDBEng::AdjustAfterRemove(bool wasFirst, bool wasLast) {
  int k = CurrentIndex();
  if (wasFirst) {
    ApplyRangeStart();
    if (!wasLast) {
      cur_ = first_;
      SearchAt(k, wb_[3]);
    }
  }
  if (wasLast) {
    ApplyRangeEnd();
    if (!wasFirst) {
      cur_ = last_;
      SearchAt(k, wb_[4]);
    }
  }
  if (wasFirst && wasLast) cur_ = -1;
  bof_ = eof_ = wasFirst && wasLast;
  if (!wasLast) --n_;
  if (wasFirst && wasLast) CheckRangeEmpty();
  if (cur_ != -1) pc_ = CursorPos();
}

// ---------------------------------------------------------------------------------------
// Record changes
void TmtbDBEng::RecoverCursor() {
  try {
    std::int32_t r = indexes_.Current().CurrentEntry();
    cur_ = (r >= 0 && CheckRecord(r) == r) ? r : -1;
    LoadCurrentRecord();
  } catch (...) {
    cur_ = -1;
  }
}

void TmtbDBEng::InsertRecord() {
  try {
    if (freeList_.empty()) AddFreeSlots();
    std::int32_t n = freeList_.front();
    if (autoIncField_ >= 0) {
      wb_[0][autoIncField_] = 1;
      le::PutI32(wb_[0] + fields_[autoIncField_].offset, autoInc_);
    }
    std::uint8_t prefix[kKeyPrefixSize];
    for (int i = 0; i < indexCount_; ++i) {
      std::int32_t r;
      if (FindKey(i, wb_[0], r)) throw EDuplicateKeyError(mtmsg::KeyViolation);
      BuildPrefix(i, wb_[0], prefix);
      indexes_.GetIndex(i).InsertKey(n, prefix);
    }
    if (hasBlobs_) SaveBlobs(n, wb_[0]);
    PutRecord(n, wb_[0]);
    UnpinRecord(n);
    AdjustAfterInsert(wb_[0], n);
    RemoveFreeFront();
    if (autoIncField_ >= 0) ++autoInc_;
    ++changes_;
    WriteIndexHeader();
    if (filterActive_) EvaluateFilterState(n);
    SyncCurrent();
  } catch (...) {
    RecoverCursor();
    throw;
  }
}

void TmtbDBEng::BeginEdit() { CopyRecord(wb_[0], wb_[5]); }

void TmtbDBEng::InitRecord(std::uint8_t* image) {
  FillRecord(image, 0);
  if (hasBlobs_) ResetBlobs();
}

void TmtbDBEng::UpdateRecord() {
  if (cur_ == -1) throw EMiniTbDBError(mtmsg::RangeEmpty);
  std::int32_t c = cur_;
  try {
    std::uint8_t prefix[kKeyPrefixSize];
    if (LiveRecordCount() == 1) {
      PutRecord(c, wb_[0]);
      UnpinRecord(c);
      int k = CurrentIndex();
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
      if (FindKey(0, wb_[0], r) && r != c) throw EDuplicateKeyError(mtmsg::KeyViolation);
      int k = CurrentIndex();
      std::vector<bool> changed(static_cast<std::size_t>(indexCount_));
      for (int i = 0; i < indexCount_; ++i) changed[i] = CompareRecords(i, wb_[0], wb_[5], true) != 0;
      bool wasFirst = c == first_, wasLast = c == last_;
      bool follow = !wasFirst && !wasLast;
      for (int i = 0; i < indexCount_; ++i) {
        if (!changed[i]) continue;
        if (!FindKey(i, wb_[5], r) || r != c) throw EMiniTbDBError(mtmsg::TableOps);
        indexes_.GetIndex(i).DeleteKey(follow);
      }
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
      std::uint8_t* img = PinRecord(c);
      try {
        if (SaveBlobs(c, img) > 0) {
          PutRecord(c, img);
          UnpinRecord(c);
        }
      } catch (...) {
        UnpinRecord(c);
        throw;
      }
      UnpinRecord(c);
    }
    ++changes_;
    WriteIndexHeader();
    if (filterActive_) {
      ClearFilterState(c);
      EvaluateFilterState(c);
    }
    SyncCurrent();
  } catch (...) {
    RecoverCursor();
    throw;
  }
}

void TmtbDBEng::DeleteCurrent() {
  if (cur_ == -1 || CheckRangeEmpty()) throw EMiniTbDBError(mtmsg::RangeEmpty);
  std::int32_t c = cur_;
  bool wasFirst = c == first_, wasLast = c == last_;
  std::string writeFailure;
  try {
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
      ReadRecord(stored.data(), c);
      bool follow = !wasFirst && !wasLast;
      for (int i = 0; i < indexCount_; ++i) {
        std::int32_t r;
        if (!FindKey(i, stored.data(), r) || r != c) throw EMiniTbDBError(mtmsg::TableOps);
        indexes_.GetIndex(i).DeleteKey(follow);
      }
      if (hasBlobs_) DeleteRecordBlobs(stored.data());
      if (IsFreeListed(c)) throw EMiniTbDBError(mtmsg::TableOps);
      std::vector<std::uint8_t> image = FreeSlotImage(freeList_.empty() ? -1 : freeList_.front());
      AddToFreeList(c);
      // The slot is listed as free before it is written, so a failed write is repaired
      // when the free list is saved at close; the failure itself is still reported.
      try {
        PutRecord(c, image.data());
        UnpinRecord(c);
        ForgetRecord(c);
      } catch (const std::exception& e) {
        writeFailure = e.what();
        CacheSlot& s = cache_[c & mask_];
        if (s.rec == c) s.rec = -1, s.pins = 0;
      }
      TIndex& ix = indexes_.Current();
      cur_ = follow ? ix.RestoreCursor() : ix.CurrentEntry();
      AdjustAfterRemove(wasFirst, wasLast);
      LoadCurrentRecord();
    }
    if (filterActive_) {
      ClearFilterState(c);
      if (filter_.Passing() <= 0) SetNoRecord();
    }
  } catch (...) {
    RecoverCursor();
    throw;
  }
  ++changes_;
  WriteIndexHeader();
  SyncCurrent();
  if (!writeFailure.empty()) throw EMiniTbRecMgrError(writeFailure);
}

void TmtbDBEng::EmptyTable() {
  ClearCache();
  TruncateRecords(-1);
  indexes_.ResetIndexes();
  ClearFreeList();
  if (filterActive_) filter_.Reset(1);
  autoInc_ = 0;
  if (blobFile_) blobFile_->Empty();
  if (hasBlobs_) ResetBlobs();
  SelectIndex(0);
}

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
    ReadRecordFromFile(image.data(), n);
    std::int32_t slot = freeList_.front();
    if (slot >= target) return -1;
    for (int i = 0; i < indexCount_; ++i) {
      std::int32_t r;
      if (!FindKey(i, image.data(), r) || r != n) return -1;
      indexes_.GetIndex(i).ReplaceKey(slot);
    }
    if (hasBlobs_ && blobFile_) {
      for (auto& blob : blobs_) {
        int f = blob->field;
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
// Filters
void TmtbDBEng::SetFilterCallbacks(TRecordCallback recordCb, TRecordCallback exprCb) {
  filter_.recordCallback = std::move(recordCb);
  filter_.expressionCallback = std::move(exprCb);
}

void TmtbDBEng::SetFilterKinds(bool recordKind, bool exprKind) {
  filter_.recordKind = recordKind;
  filter_.expressionKind = exprKind;
}

void TmtbDBEng::SetFilterActive(bool on) {
  if (on == filterActive_) return;
  if (on) {
    if (!filter_.recordCallback && !filter_.expressionCallback) throw EMiniTbDBError(mtmsg::FilterInternal);
    filter_.Reset(slotCount_ + 1);
    filterActive_ = true;
    BuildFilterList(true);
  } else {
    filter_.Clear();
    filterActive_ = false;
    if (cur_ == -1) cur_ = indexes_.Current().RestoreCursor();
    CheckRangeEmpty();
    if (cur_ == -1 && !bof_) GoFirst();
    LoadCurrentRecord();
  }
}

void TmtbDBEng::ClearFilterState(std::int32_t r) {
  if (filter_.GetState(r) == 1) filter_.MoveState(r, -1);
  else filter_.SetState(r, 0);
}

void TmtbDBEng::EvaluateFilterState(std::int32_t r) {
  ReadRecord(scratch_.data(), r);
  std::vector<std::uint8_t> img(scratch_);  // the callbacks may search and reuse scratch_
  filter_.SetRecordState(r, img.data(), cur_ == r);
  if (filter_.Passing() <= 0) SetNoRecord();
}

bool TmtbDBEng::PassesFilter(const std::uint8_t* image, std::int32_t r) {
  if (cur_ == -1) return false;
  if (!filterActive_) return true;
  if (filter_.GetState(r) != 1) return false;
  if (filter_.recordKind && filter_.recordCallback) return filter_.recordCallback(image);
  return true;
}

void TmtbDBEng::BuildFilterList(bool evaluateAll) {
  bool bof = bof_, eof = eof_;
  filter_.SetPassing(0);
  TIndex& ix = indexes_.Current();
  ix.SaveCursor(cur_ != -1);
  std::vector<std::uint8_t> img(static_cast<std::size_t>(R_));
  auto finish = [&]() {
    cur_ = ix.RestoreCursor();
    LoadCurrentRecord();
    bof_ = bof;
    eof_ = eof;
    if (filter_.Passing() <= 0) SetNoRecord();
  };
  try {
    bof_ = false;
    GoFirst();
    if (!CheckRangeEmpty() && cur_ != -1) {
      std::int32_t r = cur_;
      std::int64_t guard = std::int64_t(slotCount_) + 1;
      while (true) {
        if (guard-- <= 0) throw Exception(mtmsg::TableCorrupt);
        int st = filter_.GetState(r);
        if (evaluateAll || st == 0) {
          ReadRecord(img.data(), r);
          filter_.SetRecordState(r, img.data(), true);
        } else if (st == 1) {
          if (!filter_.recordKind || !filter_.recordCallback) {
            filter_.AddPassing(1);
          } else {
            ReadRecord(img.data(), r);
            if (filter_.recordCallback(img.data())) filter_.AddPassing(1);
          }
        }
        if (r == last_) break;
        ix.StepNext();
        r = ix.CurrentEntry();
      }
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

bool TmtbDBEng::TestFiltered(std::int32_t r) {
  int st = filter_.GetState(r);
  if (st == 0) throw Exception(mtmsg::TableCorrupt);
  if (st != 1) return false;
  if (filter_.recordKind && filter_.recordCallback) {
    std::vector<std::uint8_t> img(static_cast<std::size_t>(R_));
    ReadRecord(img.data(), r);
    return filter_.recordCallback(img.data());
  }
  return true;
}

std::int32_t TmtbDBEng::SeekFiltered(bool checkCurrent, bool forward, bool move) {
  std::int64_t bound = slotCount_;
  TIndex& ix = indexes_.Current();
  ix.SaveCursor(cur_ != -1);
  std::int32_t end = forward ? last_ : first_;
  std::int32_t at = cur_;
  bool passed = false;
  if (checkCurrent && at != -1) passed = TestFiltered(at);
  std::int64_t steps = 0;
  while (!passed && at != -1 && at != end) {
    if (forward) ix.StepNext();
    else ix.StepPrior();
    at = ix.CurrentEntry();
    if (++steps > bound) throw Exception(mtmsg::TableCorrupt);
    if (at == -1) break;
    passed = TestFiltered(at);
  }
  std::int32_t result = passed ? at : -1;
  if (move && result != -1) {
    cur_ = result;
    pc_ = CursorPos();
    bof_ = eof_ = false;
    LoadCurrentRecord();
  } else {
    ix.RestoreCursor();
  }
  return result;
}

void TmtbDBEng::FilteredEdge(bool first) {
  // The edge flag of the side moved to stays set whether a record was found or not.
  bool& edge = first ? bof_ : eof_;
  edge = false;
  CheckRangeEmpty();
  if (first) GoFirst();
  else GoLast();
  std::int32_t r = SeekFiltered(true, first, true);
  if (r == -1) SetNoRecord();
  edge = true;
  found_ = r != -1;
}

void TmtbDBEng::FilteredStep(bool forward) {
  if (forward ? eof_ : bof_) {
    found_ = false;
    return;
  }
  std::int32_t r = SeekFiltered(false, forward, true);
  (forward ? bof_ : eof_) = false;
  (forward ? eof_ : bof_) = r == -1;
  found_ = r != -1;
}

void TmtbDBEng::SyncCurrent() {
  if (cur_ == -1) {
    SetNoRecord();
    return;
  }
  if (filterActive_) {
    ReadRecord(scratch_.data(), cur_);
    std::vector<std::uint8_t> img(scratch_);
    if (!PassesFilter(img.data(), cur_)) {
      std::int32_t r = SeekFiltered(false, true, true);
      if (r == -1) r = SeekFiltered(false, false, true);
      if (r == -1) {
        SetNoRecord();
        FillRecord(wb_[0], 0);
        return;
      }
      bof_ = eof_ = false;
    }
  }
  LoadCurrentRecord();
}

// ---------------------------------------------------------------------------------------
// Blobs
TBlob* TmtbDBEng::LoadBlob(int field, std::int32_t rec, const std::uint8_t* image) {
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

std::int64_t TmtbDBEng::BlobOperation(int op, int field, std::int64_t posOrRec, std::int64_t count, TBlob* blob,
                                      void* buffer, TBlob** opened) {
  if (!hasBlobs_) return 0;
  if (op == 0) {
    TBlob* b = LoadBlob(field, static_cast<std::int32_t>(posOrRec), static_cast<const std::uint8_t*>(buffer));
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
