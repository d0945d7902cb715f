/*
 * Stores blob contents as doubly linked chains of B_-byte blocks and reuses released blocks
 * through a free list held both in free_ and on disk. Block 0 carries the block size and the
 * address of the first free block; each later block starts with a 24-byte header, which leaves P_
 * bytes for content. WriteNewBlob takes blocks from the front of free_, DeleteChain returns them
 * through FreeBlock, and RewriteBlob combines both around the blocks it can keep. The constructor
 * rebuilds free_ from the links on disk, so an operation has to leave the two in agreement.
 */
#include "minitable/mtblobfile.h"

#include <algorithm>
#include <cstring>

#include "minitable/mtengine.h"
#include "minitable/mterrors.h"

TBlobFile::TBlobFile(TFileEnv& env, const std::string& fileName, TmtbDBEng* engine, bool readOnly)
    : name_(fileName), engine_(engine), readOnly_(readOnly) {
  file_.Open(env, fileName, !readOnly);
  std::uint8_t h[8];
  if (file_.Read(0, h, 8) != 8) throw EBlobError(mtmsg::BlobInternal);
  B_ = le::I32(h);
  // The size is checked before it is used as a divisor and an allocation size: a multiple of 512,
  // from 512 bytes to 1 MiB.
  if (B_ < 512 || B_ % 512 != 0 || B_ > (1 << 20)) throw EBlobError(mtmsg::BlobInternal);
  P_ = B_ - 24;
  block_.assign(static_cast<std::size_t>(B_), 0);
  // Called for its check alone: a file that does not end on a block boundary is refused here.
  BlockCount();
  LoadFreeList(le::I32(h + 4));
}

TBlobFile::~TBlobFile() = default;

bool TBlobFile::NeedsFreeBlocks() const { return !readOnly_ && free_.size() < 5; }

void TBlobFile::Prepare() {
  if (NeedsFreeBlocks()) AddFreeBlocks();
}

// Compact itself acts from six free blocks on; the higher limit here keeps a file from being
// compacted at each small surplus.
bool TBlobFile::NeedsCompaction() const { return !readOnly_ && free_.size() > 10; }

void TBlobFile::Upkeep() {
  if (NeedsCompaction()) Compact();
}

// Block 0 is refused because it holds the file's own header, and the whole block must lie inside
// the file. With 512-byte blocks and a size of 2048, the valid addresses are 512, 1024 and 1536.
void TBlobFile::CheckAddress(std::int32_t a) {
  if (a < B_ || std::int64_t(a) > file_.Size() - B_ || a % B_ != 0) throw EBlobError(mtmsg::BlobInternal);
}

TBlobFile::Header TBlobFile::ReadHeader(std::int32_t a) {
  CheckAddress(a);
  std::uint8_t b[24];
  if (file_.Read(a, b, 24) != 24) throw EBlobError(mtmsg::BlobInternal);
  return Header{le::I32(b), le::I32(b + 4), le::I32(b + 8), le::I32(b + 12), le::I32(b + 16), le::I32(b + 20)};
}

template <typename Visit>
void TBlobFile::WalkChain(std::int32_t first, Visit visit) {
  // A chain is refused when a block does not belong to it: its previous link must name the
  // block before it, only the first block names an owner, and every block carries the
  // chain's field and total size; every block but the last is full.
  Header h0 = ReadHeader(first);
  // Expecting the first block's own prev lets a walk start in the middle of a chain, which
  // RewriteBlob relies on when it deletes the tail of a shortened blob.
  std::int32_t a = first, prev = h0.prev;
  std::int32_t limit = BlockCount();
  for (std::int32_t steps = 0; a >= 0; ++steps) {
    if (steps >= limit) throw EBlobError(mtmsg::BlobInternal);  // a chain that loops
    Header h = ReadHeader(a);
    h.self = a;
    // A free block has used = -1, so a chain that runs into the free list is refused by the first
    // test.
    if (h.used < 0 || h.used > P_ || h.prev != prev || h.field != h0.field || h.total != h0.total ||
        (steps > 0 && h.owner != -1) || (h.next >= 0 && h.used != P_))
      throw EBlobError(mtmsg::BlobInternal);
    visit(steps, h);
    prev = a;
    a = h.next;
  }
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

// A free block keeps the address of the next free block in the total slot, and used = -1 marks it
// as free.
void TBlobFile::WriteFreeHeader(std::int32_t a, std::int32_t nextFree) { WriteHeader(a, FreeHeader(nextFree)); }

void TBlobFile::WriteBlock(std::int32_t a, const Header& h, const std::uint8_t* payload) {
  // The payload after the used bytes is zero.
  std::fill(block_.begin(), block_.end(), 0);
  // block_ is shared by successive calls, hence the clearing above. h.used must not exceed P_, or
  // the copy below would run past the buffer; the callers cut their chunks to P_.
  PutHeader(block_.data(), h);
  std::memcpy(block_.data() + 24, payload, static_cast<std::size_t>(h.used));
  file_.Write(a, block_.data(), B_);
}

void TBlobFile::SetFirstFree(std::int32_t a) {
  std::uint8_t b[4];
  le::PutI32(b, a);
  file_.Write(4, b, 4);
}

// The count includes block 0, so it is one more than the number of blocks that can hold content or
// be free.
std::int32_t TBlobFile::BlockCount() {
  if (file_.Size() % B_ != 0) throw EBlobError(mtmsg::BlobInternal);
  return static_cast<std::int32_t>(file_.Size() / B_);
}

void TBlobFile::LoadFreeList(std::int32_t firstFree) {
  free_.clear();
  std::int32_t a = firstFree;
  while (a > 0 && a < file_.Size()) {
    Header h = ReadHeader(a);
    // A link to a block in use ends the list without an error; the blocks found so far are kept.
    if (h.used >= 0) break;
    // The chain runs in ascending address order, so it cannot loop. A session that ended
    // without its close may leave more than ten free blocks; the next close compacts them.
    if (!free_.empty() && a <= free_.back()) throw EBlobError(mtmsg::BlobInternal);
    free_.push_back(a);
    a = h.total;
  }
}

// Appends five linked free blocks at the end of the file. Their addresses exceed those already in
// free_, so pushing them at the back keeps the ascending order that FreeBlock and Compact search
// by.
void TBlobFile::AddFreeBlocks() {
  std::int32_t a = static_cast<std::int32_t>(file_.Size());
  if (a % B_ != 0) throw EBlobError(mtmsg::BlobInternal);
  std::vector<std::uint8_t> block(static_cast<std::size_t>(B_), 0);
  for (int i = 0; i < 5; ++i) {
    std::int32_t addr = a + i * B_;
    PutHeader(block.data(), FreeHeader(i < 4 ? addr + B_ : -1));
    file_.Write(addr, block.data(), B_);
  }
  // Read before the new blocks are pushed, because this former last block, or block 0 if the list
  // was empty, must be linked to them below.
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

// Writes count bytes as a chain and returns its first address, or -1 when there is nothing to
// write. total goes into each header and may exceed count, as when RewriteBlob adds only the tail
// of a blob; prev then names the block the tail follows.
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
    // The next link is the block the following round will take. EnsureFree has left at least five
    // entries, so free_[1] exists, and a later refill only appends, so that block does become the
    // front.
    WriteBlock(addr, Header{lastBlock ? -1 : free_[1], prev, chunk, isFirst ? owner : -1, total, field}, data + done);
    free_.erase(free_.begin());
    prev = addr;
    done += chunk;
    isFirst = false;
  }
  // The head on disk is moved once, after the loop; the remaining free blocks keep their links
  // because blocks were taken only from the front.
  SetFirstFree(free_.empty() ? -1 : free_.front());
  return first;
}

// Reuses the blocks of the old chain in place, so the blob keeps its first address and its owner's
// link stays valid. Missing blocks are added and surplus ones released.
std::int32_t TBlobFile::RewriteBlob(std::int32_t first, std::int32_t newTotal, const std::uint8_t* data,
                                    std::int32_t count) {
  if (newTotal <= 0 || count <= 0) throw EBlobError(mtmsg::BlobInternal);
  WalkChain(first, [](std::int32_t, const Header&) {});  // only a sound chain is rewritten in place
  Header h0 = ReadHeader(first);
  if (h0.used < 0 || h0.total <= 0) throw EBlobError(mtmsg::BlobInternal);
  // Rounds up to whole blocks: with P_ = 488, 1000 bytes give (1000 + 487) / 488 = 3 blocks.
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
    // The header read just before supplies next, prev and owner, so the links survive while the
    // content and total change.
    WriteBlock(addr, Header{newLast ? -1 : h.next, h.prev, chunk, h.owner, newTotal, h.field}, data + done);
    done += chunk;
    lastRewritten = addr;
    oldNextOfLast = h.next;
    addr = h.next;
  }
  if (newBlocks > oldBlocks) {
    // The new tail already points back to lastRewritten; that block was written with the old end
    // mark, so its next link is set afterwards.
    std::int32_t chain = WriteNewBlob(newTotal, count - done, data + done, lastRewritten, h0.field, -1);
    Header h = ReadHeader(lastRewritten);
    h.next = chain;
    WriteHeader(lastRewritten, h);
  } else if (newBlocks < oldBlocks && oldNextOfLast >= 0) {
    // The surplus blocks still carry the old total and each other's links, so WalkChain accepts
    // them as a chain of their own.
    DeleteChain(oldNextOfLast);
  }
  return first;
}

void TBlobFile::DeleteChain(std::int32_t first) {
  // Addresses are gathered first because FreeBlock overwrites the header that holds the next link;
  // it also means nothing is freed if the walk finds damage.
  std::vector<std::int32_t> blocks;
  WalkChain(first, [&](std::int32_t, const Header& h) { blocks.push_back(h.self); });
  for (std::int32_t a : blocks) FreeBlock(a);
}

void TBlobFile::FreeBlock(std::int32_t address) {
  CheckAddress(address);
  auto it = std::lower_bound(free_.begin(), free_.end(), address);
  // A block already in the list would be freed twice and could later be given to two blobs.
  if (it != free_.end() && *it == address) throw EBlobError(mtmsg::BlobInternal);
  // Both neighbours are read before the insert, which invalidates it. Freeing 2048 in the list
  // 1024, 4096 links 2048 to 4096 and then 1024 to 2048.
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
  Header h0 = ReadHeader(first);
  if (h0.used < 0 || h0.prev != -1) throw EBlobError(mtmsg::BlobInternal);
  std::int64_t total = h0.total;
  // The total is compared with what the file could hold before it sizes the buffer.
  if (total < 0 || total > std::int64_t(BlockCount()) * P_) throw EBlobError(mtmsg::BlobInternal);
  dest.clear();
  dest.reserve(static_cast<std::size_t>(total));
  WalkChain(first, [&](std::int32_t, const Header& h) {
    if (std::int64_t(dest.size()) + h.used > total) throw EBlobError(mtmsg::BlobInternal);
    std::size_t at = dest.size();
    dest.resize(at + static_cast<std::size_t>(h.used));
    file_.Read(h.self + 24, dest.data() + at, h.used);
  });
  if (std::int64_t(dest.size()) != total) throw EBlobError(mtmsg::BlobInternal);
}


// Changes only the owner, at offset 12 of the header; first must be a chain's first block, as
// WalkChain refuses an owner in later ones.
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

// Moves used blocks from the end of the file into free blocks near its start, then cuts the file
// so that five free blocks remain.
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
  // Block 0, the used blocks and five free ones. With 20 blocks of which 12 are free, used is 7
  // and keep is 13, so blocks 13 to 19 are emptied.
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
    // The copied header still names the neighbours, whose links point to the old address a and
    // must be turned to target.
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
    // Only a chain's first block names an owner, so the engine is told the new and old address
    // just when the blob's start has moved.
    if (h.owner != -1) engine_->SetBlobLink(h.owner, h.field, target, a);
  }
  file_.Truncate(std::int64_t(keep) * B_);
  std::vector<std::int32_t> kept;
  for (std::int32_t a : free_)
    if (a < keep * B_) kept.push_back(a);
  free_ = kept;
  // The links are rewritten in full, since blocks were taken from the list and others cut off with
  // the file's end.
  for (std::size_t i = 0; i < free_.size(); ++i)
    WriteFreeHeader(free_[i], i + 1 < free_.size() ? free_[i + 1] : -1);
  SetFirstFree(free_.empty() ? -1 : free_.front());
  if (free_.size() != 5) throw EBlobError(mtmsg::BlobInternal);
}
