/*
 * Keeps a file of fixed-length slots, slot n starting at byte n * R_, behind a small direct-mapped
 * cache of pinned images. PinRecord reads into the cache slot chosen by the low bits of n, and
 * PutRecord writes through to the file. Free slots form a linked chain in the file, tracked in
 * memory by a list and a flag per slot. OpenRecordFile comes first and leaves that list empty, so
 * LoadFreeList or ScanFreeSlots has to fill it.
 */
#include "minitable/mtrecmgr.h"

#include <algorithm>
#include <cstring>

#include "base/stream.h"
#include "minitable/mterrors.h"

TmtbRecMgr::~TmtbRecMgr() = default;

void TmtbRecMgr::IOError(std::int32_t n) {
  throw EMiniTbRecMgrError(std::string(mtmsg::MtdIO) + std::to_string(n) + "/" +
                           std::to_string(recFile_.IsOpen() ? recFile_.Size() / std::max(R_, 1) : 0));
}

void TmtbRecMgr::OpenRecordFile(const std::string& name, int recordLength, bool writable) {
  R_ = recordLength;
  recName_ = name;
  // Seven spare bytes per buffer leave room to shift its start by up to 3 bytes to a 4-byte
  // boundary and still hold R_ bytes.
  workBlock_.assign(static_cast<std::size_t>(7) * (R_ + 7), 0);
  for (int i = 0; i < 7; ++i) {
    auto addr = reinterpret_cast<std::uintptr_t>(workBlock_.data() + i * (R_ + 7));
    wb_[i] = workBlock_.data() + i * (R_ + 7) + ((4 - addr % 4) % 4);
  }
  scratch_.assign(static_cast<std::size_t>(R_), 0);
  AllocCache();
  recFile_.Open(*env_, name, writable);
  // Integer division ignores an incomplete slot at the end of the file.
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
  // Halves the slot count until the cache is below 65535 bytes. With R_ = 4000, 32 slots need
  // 128224 bytes, so 16 slots with 64112 bytes remain. The mask stays all ones, as n & mask_
  // requires.
  while (size >= 65535 && mask > 0) {
    size /= 2;
    mask >>= 1;
  }
  // Can only raise once a single slot is left, for records longer than 65535 bytes.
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

// Drops pins that are still held too, so callers must not unpin those records afterwards.
void TmtbRecMgr::ClearCache() {
  for (int i = 0; i <= mask_; ++i) {
    cache_[i].pins = 0;
    cache_[i].rec = -1;
  }
}

std::uint8_t* TmtbRecMgr::PinRecord(std::int32_t n) {
  CacheSlot& s = cache_[n & mask_];
  if (s.rec == n) {
    // A hit still reads the file again, which picks up outside changes but overwrites edits in the
    // image that were not put.
    ReadRecordFromFile(s.image, n);
    ++s.pins;
    return s.image;
  }
  // Records whose numbers share the low bits compete for one slot: with 32 slots, records 0 and 32
  // can't be pinned together.
  if (s.pins != 0) throw EMiniTbRecMgrError(mtmsg::CacheInvalid);
  // Cleared before the read, so a failed read can't leave the old number on a partly overwritten
  // image.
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

// Adds a pin even when the record was not pinned before, so each call needs its own UnpinRecord.
// The image may be the slot's own, in which case no copy is made.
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
  // 0xFF in byte 0 marks a free slot, which must never be handed out as a record.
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

// k is the number of slots to cut off the end, not the number to keep: 30 slots with k = 10 leave
// 20. A k out of range removes them all.
std::int32_t TmtbRecMgr::TruncateRecords(std::int32_t k) {
  if (k < 0 || k > slotCount_) k = slotCount_;
  recFile_.Truncate(std::int64_t(slotCount_ - k) * R_);
  slotCount_ = static_cast<std::int32_t>(recFile_.Size() / R_);
  if (isFree_.size() > static_cast<std::size_t>(slotCount_)) isFree_.resize(static_cast<std::size_t>(slotCount_));
  return slotCount_;
}

std::int32_t TmtbRecMgr::CheckedRecordCount() {
  // A size that no longer matches means the file changed without RefreshRecordFile being called.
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
  // Each slot may be listed once; LoadFreeList relies on this to detect loops.
  if (isFree_[n]) throw EMiniTbRecMgrError(mtmsg::MtdIO);
  isFree_[n] = true;
  freeList_.push_back(n);
}

void TmtbRecMgr::RemoveFreeFront() {
  // The list must not be empty.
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
  // The ten slots arrive in one write, chained to each other; then the chain's old end
  // (when there is one) links to the first of them.
  std::vector<std::uint8_t> slots(static_cast<std::size_t>(R_) * 10);
  for (int i = 0; i < 10; ++i) {
    std::vector<std::uint8_t> image = FreeSlotImage(i < 9 ? n0 + i + 1 : -1);
    std::copy(image.begin(), image.end(), slots.begin() + static_cast<std::ptrdiff_t>(i) * R_);
  }
  recFile_.Write(std::int64_t(n0) * R_, slots.data(), static_cast<std::int64_t>(slots.size()));
  slotCount_ += 10;
  // Taken before the new slots join the list, or it would name one of them. With n0 = 20, slots 20
  // to 29 are chained and the old end then points to 20.
  std::int32_t prevLast = freeList_.empty() ? -1 : freeList_.back();
  for (int i = 0; i < 10; ++i) AddToFreeList(n0 + i);
  if (prevLast >= 0) SetFreeLink(prevLast, n0);
}

void TmtbRecMgr::SetFreeLink(std::int32_t slot, std::int32_t next) {
  std::uint8_t link[4];
  le::PutI32(link, next);
  recFile_.Write(std::int64_t(slot) * R_ + 4, link, 4);
}

void TmtbRecMgr::AppendFreeSlot(std::int32_t n) {
  if (IsFreeListed(n)) throw EMiniTbRecMgrError(mtmsg::MtdIO);
  CacheSlot& s = cache_[n & mask_];
  if (s.rec == n) {
    if (s.pins != 0) throw EMiniTbRecMgrError(mtmsg::CacheInvalid);
    // The cached image is about to become outdated, so the slot gives it up.
    s.rec = -1;
  }
  std::int32_t prevLast = freeList_.empty() ? -1 : freeList_.back();
  WriteRecordToFile(FreeSlotImage(-1).data(), n);
  if (prevLast >= 0) SetFreeLink(prevLast, n);
  AddToFreeList(n);
}

void TmtbRecMgr::RefreshRecordFile() {
  recFile_.Refresh();
  slotCount_ = static_cast<std::int32_t>(recFile_.Size() / R_);
  ClearCache();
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
  // Stops at count, at the number of slots in the file or at a link out of range, whichever comes
  // first. A link to a slot not marked free raises.
  for (std::int32_t k = 1; k < count && k <= slotCount_; ++k) {
    if (next < 0 || next >= slotCount_) break;
    std::int32_t n = next;
    next = checkFree(n);
    AddToFreeList(n);  // raises on a chain that loops back
  }
}

// Rewrites the chain in ascending order, so 7, 2, 5 becomes 2 -> 5 -> 7 -> -1. The list in memory
// is empty afterwards, so a caller needing the count or lowest slot must take it beforehand.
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
    // Goes by the marker byte alone; the links in the file are neither followed nor changed.
    if (b == 0xFF) AddToFreeList(n);
  }
}
