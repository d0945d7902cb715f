/*
 * Reads and edits a table file made of a header followed by fixed-size blocks of fixed-length
 * records, the blocks chained both ways by links in a 6-byte head. Open has to succeed first: it
 * checks the header, reads the field data and loads the first block into block_. The cursor is
 * curBlock_, slot_ and recsInBlock_, with slots counted from 1 and block 0 meaning no block. An
 * edit locks the header, changes block_ and the header in memory, writes the blocks, then writes
 * the header and unlocks it. On the way it reports key, count and slot changes through
 * AddDelayedUpdate, AddDelayedStats and the Notify calls.
 */
#include "paradox/pdxbase.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/fileenv.h"
#include "base/format.h"
#include "base/scopeguard.h"
#include "paradox/pdxlocale.h"

// Stops at the end of the array as well as at a NUL, because ReadFieldDescriptors can store a
// 26-byte name that has no terminator.
std::string TPDXFieldDesc::NameText() const {
  std::size_t n = 0;
  while (n < sizeof Name && Name[n] != '\0') ++n;
  return std::string(Name, n);
}

// Names longer than 25 bytes are cut. The array is zeroed first, so a short name that replaces a
// longer one leaves none of the old bytes behind.
void TPDXFieldDesc::SetName(const std::string& bytes) {
  std::memset(Name, 0, sizeof Name);
  std::memcpy(Name, bytes.data(), std::min<std::size_t>(bytes.size(), 25));
}

void InitFieldDesc(TPDXFieldDesc& desc) { desc = TPDXFieldDesc{}; }

TPXBase::TPXBase(TFileEnv& env) : env_(&env) {}

// Shares the owner's file environment by pointer, so that environment has to outlive both objects.
TPXBase::TPXBase(TPXBase& owner) : Owner(&owner), env_(owner.env_) {}

// Closing writes nothing: header changes that were not passed to WriteHeader are dropped with the
// buffers.
TPXBase::~TPXBase() { CloseFile(); }

// Always throws. Callers rely on this and go on without a return, for example to divide by a
// record size they have just checked.
void TPXBase::Damaged(const std::string& what) const {
  throw PDXError(ExtractFileName(FileName) + ": damaged table file: " + what);
}

// Keeps what stands before the first dot, in upper case: "orders.db" gives "ORDERS" and "a.b.db"
// gives "A". A file name without a dot gives an empty table name.
void TPXBase::SetTableName() {
  std::string name = ExtractFileName(FileName);
  auto dot = name.find('.');
  TableName = dot == std::string::npos ? std::string() : UpperCase(name.substr(0, dot));
}

void TPXBase::ReadHeader() {
  // While the lock is held, the header in memory may carry changes not yet on disk; reading again
  // would throw them away.
  if (headerLock_ > 0) return;
  std::uint8_t image[pxh::Size + pxh::ExtSize];
  const std::int64_t got = ReadAt(0, image, sizeof image);
  if (got < pxh::Size) Damaged("the header is cut short");
  std::memcpy(header_.data(), image, pxh::Size);
  // Whatever was read past the main header is kept, even if it is shorter than the full extension.
  // TakeExtImage tests the length, so a short file is not an error at this point.
  extImage_.assign(image + pxh::Size, image + got);
  ReadExtHeader();
}

// Leaves ext untouched and returns false when the file held less than a complete extension.
bool TPXBase::TakeExtImage(std::uint8_t* ext) {
  if (extImage_.size() < static_cast<std::size_t>(pxh::ExtSize)) return false;
  std::memcpy(ext, extImage_.data(), pxh::ExtSize);
  return true;
}

// Writes the extension only if it differs from the bytes last read or written. The copy is renewed
// after the write, so a write that raises is not remembered as done.
void TPXBase::PutExtImage(const std::uint8_t* ext) {
  if (extImage_.size() == static_cast<std::size_t>(pxh::ExtSize) && std::memcmp(extImage_.data(), ext, pxh::ExtSize) == 0)
    return;
  WriteAt(pxh::Size, ext, pxh::ExtSize);
  extImage_.assign(ext, ext + pxh::ExtSize);
}

// Returns 0 on success, or a code: 25 for no regular file, 18 for versions 3 and 4, 17 for other
// unknown versions. Damage and I/O errors are raised instead. The steps depend on each other: the
// sizes must be known before blocks can be located, and the fields are read before the first block
// is loaded.
PDXResult TPXBase::Open() {
  collation_.clear();
  DescendingRanges.clear();
  headerLock_ = 0;
  if (!FileEnv().IsRegularFile(FileName)) return 25;
  // A file that fails to open is left closed (closing cannot fail).
  TScopeFail closeOnFailure([&] {
    fields_.clear();
    CloseFile();
  });
  stream_ = std::make_unique<TFileStream>(FileName, (ReadOnly ? fm::OpenRead : fm::OpenReadWrite) | fm::ShareDenyNone,
                                          FileEnv());
  // -1 means the length is not known; BlocksOnDisk then asks the system for it.
  fileSize_ = -1;
  header_.assign(pxh::Size, 0);
  ReadHeader();
  fileType_ = header_[pxh::FileType];
  int version = header_[pxh::Version];
  if (version == 3 || version == 4) {
    // The version codes are returned, not raised, so the failure guard above does not run and the
    // file is closed by hand.
    CloseFile();
    return 18;
  }
  if (version >= 5 && version <= 9) versionClass_ = 1;
  else if (version == 10 || version == 11) versionClass_ = 2;
  else if (version == 12) versionClass_ = 3;
  else {
    CloseFile();
    return 17;
  }
  // The length of the table name area decides where ReadFieldDescriptors finds the field names.
  tableNameLength_ = versionClass_ == 3 ? 261 : 79;
  headerSize_ = HeaderU16(pxh::HeaderSize);
  blockSize_ = header_[pxh::BlockSizeKB] * 1024;
  recordSize_ = HeaderU16(pxh::RecordSize);
  numFields_ = HeaderU16(pxh::FieldCount);
  if (blockSize_ == 0) Damaged("block size 0");
  if (recordSize_ == 0) Damaged("record size 0");
  // The 6 bytes are the block head. This check also makes recsPerBlock_ at least 1, which the slot
  // arithmetic and the count check of each block need.
  if (recordSize_ > blockSize_ - 6) Damaged("record size " + std::to_string(recordSize_) + " exceeds the block");
  if (headerSize_ < pxh::Size + pxh::ExtSize) Damaged("header size " + std::to_string(headerSize_));
  if (stream_->Size() < headerSize_) Damaged("the file is shorter than its header");
  // With 2048-byte blocks and 100-byte records this is 2042 / 100 = 20; the 42 bytes left over
  // stay unused.
  recsPerBlock_ = (blockSize_ - 6) / recordSize_;
  block_.assign(blockSize_, 0);
  record_.assign(recordSize_, 0);
  curBlock_ = 0;
  slot_ = 1;
  ReadFieldInfo();
  ReadSortOrder();
  SetTableName();
  GotoFirstBlock();
  active_ = true;
  stream_->SetPosition(headerSize_);
  return 0;
}

// Leaves the field list and collation ranges in place; Close drops those too.
void TPXBase::CloseFile() {
  stream_.reset();
  extImage_.clear();
  fileSize_ = -1;
  header_.clear();
  block_.clear();
  record_.clear();
  active_ = false;
}

void TPXBase::Close() {
  CloseFile();
  fields_.clear();
  collation_.clear();
  Driver = nullptr;
}

// Locks nest. Only the outermost one reads the header, so an inner operation works on the changes
// the outer one has already made in memory.
bool TPXBase::LockHeader() {
  if (headerLock_ == 0) ReadHeader();
  ++headerLock_;
  return true;
}

bool TPXBase::UnlockHeader() {
  --headerLock_;
  if (headerLock_ < 0) {
    // An unlock without a lock puts the counter back to 0 before raising, so the next LockHeader
    // reads the header again instead of starting from -1.
    headerLock_ = 0;
    throw PDXError("Locking out of sync");
  }
  return true;
}

// Does nothing inside a nested lock, so the outermost operation writes the header once for all. It
// must therefore be called before the last UnlockHeader, while the next operation has not yet
// replaced the header by reading it.
void TPXBase::WriteHeader() {
  if (headerLock_ > 1 || ReadOnly) return;
  SetHeaderU16(pxh::BlocksCopy, HeaderU16(pxh::BlocksInFile));
  WriteAt(0, header_.data(), pxh::Size);
  WriteExtHeader();
}

void TPXBase::Flush() {
  if (stream_) stream_->Flush();
}

// --- blocks

std::int64_t TPXBase::ReadAt(std::int64_t position, void* out, std::int64_t length) {
  // May return fewer bytes than asked for near the end of the file; callers compare the count with
  // what they need.
  return fileio::ReadFully(stream_->Handle(), out, length, position);
}

void TPXBase::WriteAt(std::int64_t position, const void* data, std::int64_t length) {
  if (int err = stream_->Env().WriteAt(stream_->Handle(), position,
                                       std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(length)))) {
    // A failed write may still have changed the length of the file, so the remembered size is
    // given up.
    fileSize_ = -1;
    throw EWriteError("Error writing \"" + FileName + "\". " + std::strerror(err));
  }
  // A write past the known end makes the file longer; one inside it leaves the size as it is. An
  // unknown size stays unknown.
  if (fileSize_ >= 0) fileSize_ = std::max(fileSize_, position + length);
}

// The remembered size is enough to accept a block. Only a block that seems to lie outside costs a
// second look at the file.
bool TPXBase::BlocksBeyondFile(int blocks) {
  if (blocks <= BlocksOnDisk()) return false;
  fileSize_ = -1;  // another user may have made the file longer: look again
  return blocks > BlocksOnDisk();
}

int TPXBase::BlocksOnDisk() {
  if (fileSize_ < 0) {
    struct stat st;
    if (::fstat(stream_->Handle(), &st) != 0) throw EReadError(StreamReadErrorText);
    fileSize_ = static_cast<std::int64_t>(st.st_size);
  }
  std::int64_t size = fileSize_;
  if (size <= headerSize_) return 0;
  // Counts whole blocks only: a 2048-byte header and 4096-byte blocks in a 12288-byte file give 2,
  // as the last half block is ignored. The cap is the largest number a 16-bit block link can hold.
  return static_cast<int>(std::min<std::int64_t>((size - headerSize_) / blockSize_, 65535));
}

// The head stores the offset of the last record, not a count: -recordSize_ is empty, 0 is one
// record. With 100-byte records and 20 per block, the accepted values are -100, 0, 100 and so on
// up to 1900; 250 is refused because it falls inside a record. Later copies use this value as a
// length, so it is checked on reading.
void TPXBase::CheckBlockHead(int block, const std::uint8_t* head) {
  int off = BlkLastOff(head);
  if (off < -recordSize_ || off > (recsPerBlock_ - 1) * recordSize_ || (off + recordSize_) % recordSize_ != 0)
    Damaged("block " + std::to_string(block) + " holds a bad record count");
}

// A length of 6 reads just the head, which is enough to change a link without touching the
// records. Block 0 means no block and is refused here, so callers test for it first.
void TPXBase::ReadBlockImage(int block, std::uint8_t* out, int length) {
  if (block < 1 || BlocksBeyondFile(block)) Damaged("block number " + std::to_string(block) + " is outside the file");
  if (ReadAt(BlockOffset(block), out, length) != length) Damaged("block " + std::to_string(block) + " is cut short");
  CheckBlockHead(block, out);
}

void TPXBase::WriteBlockImage(int block, const std::uint8_t* data, int length) {
  WriteAt(BlockOffset(block), data, length);
}

void TPXBase::LoadBlock() {
  // Any direct load starts a new walk. StepToBlock sets both values again after its own call.
  chainSteps_ = 0;
  chainDir_ = 0;
  if (curBlock_ != 0) {
    bof_ = eof_ = false;
    ReadBlockImage(curBlock_, block_.data(), blockSize_);
    slot_ = 1;
    recsInBlock_ = BlkRecords(block_.data());
  } else {
    // Without a block, the buffer is made an empty block, so code that looks at its links or
    // record count still finds valid values.
    bof_ = eof_ = true;
    slot_ = 1;
    recsInBlock_ = 0;
    InitBlock();
  }
}

void TPXBase::GotoFirstBlock() {
  curBlock_ = HeaderU16(pxh::FirstBlock);
  LoadBlock();
  if (curBlock_ != 0 && BlkPrev(block_.data()) != 0) Damaged("the first block has a previous block");
}

void TPXBase::GotoLastBlock() {
  curBlock_ = HeaderU16(pxh::LastBlock);
  LoadBlock();
  if (curBlock_ != 0 && BlkNext(block_.data()) != 0) Damaged("the last block has a next block");
}

// Each step checks the link back, so a chain that crosses itself is caught at once. A ring
// of blocks whose links agree both ways is caught by counting: walking one way through a
// sound chain never takes more steps than the file has blocks.
void TPXBase::StepToBlock(int block, int direction) {
  // Worked out before LoadBlock, which resets the counter. A change of direction starts again at
  // 1. In a file of three blocks, the fourth step in one direction is reported as a loop.
  int steps = chainDir_ == direction ? chainSteps_ + 1 : 1;
  if (BlocksBeyondFile(steps)) Damaged("the block chain loops");
  // Kept for the link check below, since the load replaces both the block number and the buffer.
  int from = curBlock_;
  curBlock_ = block;
  LoadBlock();
  chainSteps_ = steps;
  chainDir_ = direction;
  int back = direction > 0 ? BlkPrev(block_.data()) : BlkNext(block_.data());
  if (curBlock_ != 0 && back != from) Damaged("the block chain is broken at block " + std::to_string(curBlock_));
}

void TPXBase::GotoNextBlock() { StepToBlock(BlkNext(block_.data()), 1); }

void TPXBase::GotoPriorBlock() { StepToBlock(BlkPrev(block_.data()), -1); }

// With no current block, the buffer becomes the first block of an empty chain, so the header names
// it as both first and last. The header itself is not written here.
void TPXBase::WriteBlock() {
  if (curBlock_ == 0) {
    curBlock_ = AllocBlock();
    SetHeaderU16(pxh::FirstBlock, static_cast<std::uint16_t>(curBlock_));
    SetHeaderU16(pxh::LastBlock, static_cast<std::uint16_t>(curBlock_));
  }
  WriteBlockImage(curBlock_, block_.data(), blockSize_);
}

// Takes the head of the free list, whose blocks are linked through their next field, or else a
// number one past the blocks in the file. Only the header in memory changes: the file grows when
// the caller writes the block, and linking it into the chain is also the caller's work.
int TPXBase::AllocBlock() {
  int block;
  int head = HeaderU16(pxh::FreeHead);
  if (head != 0) {
    std::uint8_t h[6];
    if (BlocksBeyondFile(head)) Damaged("the free-block chain leaves the file");
    if (ReadAt(BlockOffset(head), h, 6) != 6) Damaged("the free-block chain leaves the file");
    SetHeaderU16(pxh::FreeHead, BlkNext(h));
    block = head;
  } else {
    int inFile = HeaderU16(pxh::BlocksInFile);
    // Block numbers take 16 bits, in the header as well as in the links, so 65535 is the last one
    // possible.
    if (inFile >= 65535) throw PDXError("Table is Full (Increase BlockSize)");
    block = inFile + 1;
    SetHeaderU16(pxh::BlocksInFile, static_cast<std::uint16_t>(block));
  }
  SetHeaderU16(pxh::BlocksInUse, static_cast<std::uint16_t>(HeaderU16(pxh::BlocksInUse) + 1));
  return block;
}

void TPXBase::InitBlock() {
  std::fill(block_.begin(), block_.end(), 0);
  SetBlkLastOff(block_.data(), -recordSize_);
}

// Links a new block in behind the current one. The old successor's back link is written at once,
// but the current block's next link changes only in block_, so the caller must still write that
// block and the new one. A caller that needs the old next link has to save it before the call, as
// it is overwritten here.
int TPXBase::AppendBlock() {
  int n = AllocBlock();
  int next = BlkNext(block_.data());
  if (next != 0) {
    std::uint8_t h[6];
    ReadBlockImage(next, h, 6);
    SetBlkPrev(h, n);
    WriteBlockImage(next, h, 6);
  } else {
    SetHeaderU16(pxh::LastBlock, static_cast<std::uint16_t>(n));
  }
  SetBlkNext(block_.data(), n);
  return n;
}

// Adds a ready-made run of records as one new block at the end of the chain, without going through
// the cursor's block. The count must be from 1 to recsPerBlock_, or the copy would not fit. The
// header is changed in memory only, so the caller has to write it.
void TPXBase::AppendLoadedBlock(const std::uint8_t* records, int count) {
  if (count < 1 || count > recsPerBlock_) throw PDXError(PDXErrorMessage(120));
  const int prev = HeaderU16(pxh::LastBlock);
  const int n = AllocBlock();
  std::vector<std::uint8_t> image(static_cast<std::size_t>(blockSize_), 0);
  SetBlkPrev(image.data(), prev);
  SetBlkLastOff(image.data(), (count - 1) * recordSize_);
  std::memcpy(image.data() + 6, records, static_cast<std::size_t>(count) * static_cast<std::size_t>(recordSize_));
  // The new block is written before the old last block points to it, so the chain on disk does not
  // lead to a block that is not there yet.
  WriteBlockImage(n, image.data(), blockSize_);
  if (prev != 0) {
    std::uint8_t head[6];
    ReadBlockImage(prev, head, 6);
    SetBlkNext(head, n);
    WriteBlockImage(prev, head, 6);
  } else {
    SetHeaderU16(pxh::FirstBlock, static_cast<std::uint16_t>(n));
  }
  SetHeaderU16(pxh::LastBlock, static_cast<std::uint16_t>(n));
  SetHeaderU32(pxh::RecordCount, GetRecordCount() + static_cast<std::uint32_t>(count));
  if (fileType_ != 2) {
    AddDelayedUpdate(0, static_cast<std::uint32_t>(n), FirstRecordOf(image.data()), "");
    // The two numbers are the record counts of the block before and after the change.
    AddDelayedStats(FirstRecordOf(image.data()), 0, static_cast<std::uint32_t>(count));
  }
  // The cursor is left on no block, since the old buffer may now hold an outdated next link.
  curBlock_ = 0;
  recsInBlock_ = 0;
  slot_ = 1;
  recNo_ = 0;
  bof_ = eof_ = true;
  InitBlock();
}

// Takes the current block out of the chain and leaves the cursor on a neighbour: the next block if
// there is one, else the last record of the previous one. It reads the neighbours' heads from
// disk, so changes to them have to be written before the call.
void TPXBase::FreeBlock() {
  std::uint8_t* b = block_.data();
  // For file types other than 2, block 1 is not given up while it has a successor. The successor's
  // content moves into block 1 and the successor's own number goes on the free list.
  if (fileType_ != 2 && curBlock_ == 1 && BlkNext(b) != 0) {
    int n = BlkNext(b);
    std::vector<std::uint8_t> nb(blockSize_);
    ReadBlockImage(n, nb.data(), blockSize_);
    int nNext = BlkNext(nb.data());
    std::vector<std::uint8_t> freed = nb;
    SetBlkNext(freed.data(), HeaderU16(pxh::FreeHead));
    SetBlkLastOff(freed.data(), -recordSize_);
    WriteBlockImage(n, freed.data(), blockSize_);
    SetHeaderU16(pxh::FreeHead, static_cast<std::uint16_t>(n));
    // Reports that the records of block n are now found in block 1.
    AddDelayedUpdate(4, n, FirstRecordOf(nb.data()), "", 1);
    std::memcpy(b, nb.data(), blockSize_);
    SetBlkPrev(b, 0);
    WriteBlockImage(1, b, blockSize_);
    if (nNext != 0) {
      std::uint8_t h[6];
      ReadBlockImage(nNext, h, 6);
      SetBlkPrev(h, 1);
      WriteBlockImage(nNext, h, 6);
    } else {
      SetHeaderU16(pxh::LastBlock, 1);
    }
    curBlock_ = 1;
    FirstInBlock();
  } else {
    // The links are saved first, because the block's next field is about to be reused as the link
    // of the free list.
    int p = BlkPrev(b), n = BlkNext(b), self = curBlock_;
    SetBlkLastOff(b, -recordSize_);
    // The only block in use is not freed. It stays in the chain as an empty block, still named as
    // first and last, and the in-use count stays at 1.
    if (HeaderU16(pxh::BlocksInUse) > 1) {
      SetBlkNext(b, HeaderU16(pxh::FreeHead));
      SetHeaderU16(pxh::FreeHead, static_cast<std::uint16_t>(self));
    }
    WriteBlockImage(self, b, blockSize_);
    if (p != 0) {
      std::uint8_t h[6];
      ReadBlockImage(p, h, 6);
      SetBlkNext(h, n);
      WriteBlockImage(p, h, 6);
    } else if (n != 0) {
      SetHeaderU16(pxh::FirstBlock, static_cast<std::uint16_t>(n));
    }
    if (n != 0) {
      std::uint8_t h[6];
      ReadBlockImage(n, h, 6);
      SetBlkPrev(h, p);
      WriteBlockImage(n, h, 6);
      curBlock_ = n;
      LoadBlock();
    } else {
      int last = p != 0 ? p : self;
      SetHeaderU16(pxh::LastBlock, static_cast<std::uint16_t>(last));
      curBlock_ = last;
      LoadBlock();
      if (recsInBlock_ > 0) LastInBlock();
    }
  }
  // Tested again, with the count not yet lowered, so it agrees with the decision above on whether
  // the block went to the free list.
  if (HeaderU16(pxh::BlocksInUse) > 1)
    SetHeaderU16(pxh::BlocksInUse, static_cast<std::uint16_t>(HeaderU16(pxh::BlocksInUse) - 1));
}

// --- cursor

void TPXBase::FirstInBlock() {
  slot_ = 1;
  recsInBlock_ = curBlock_ ? BlkRecords(block_.data()) : 0;
  bof_ = eof_ = (recsInBlock_ == 0);
}

void TPXBase::LastInBlock() {
  recsInBlock_ = curBlock_ ? BlkRecords(block_.data()) : 0;
  // An empty block still gets slot 1, so that an insert has a valid place to go.
  slot_ = std::max(recsInBlock_, 1);
  if (curBlock_ == HeaderU16(pxh::LastBlock)) eof_ = true;
}

// Loads the first block and stands before its first record: with bof_ set, the following Next only
// clears the flag and stays on slot 1. The Next after that moves to slot 2.
void TPXBase::First() {
  if (headerLock_ == 0) ReadHeader();
  GotoFirstBlock();
  bof_ = true;
  recNo_ = 1;
}

void TPXBase::Last() {
  if (headerLock_ == 0) ReadHeader();
  GotoLastBlock();
  LastInBlock();
  recNo_ = GetRecordCount();
}

// Moves to the following record, loading the next block when the current one is used up. Past the
// last record it stays on that record and sets eof_. An empty table sets both flags.
void TPXBase::Next() {
  if (GetRecordCount() == 0 || recsInBlock_ == 0) {
    bof_ = eof_ = true;
    return;
  }
  if (slot_ < recsInBlock_) {
    // bof_ means the cursor stands before this record, so leaving that state reaches the record
    // without changing the slot.
    if (!bof_) {
      ++slot_;
      ++recNo_;
    }
    bof_ = false;
    return;
  }
  // The same case for a block with one record, which the test on the slot above does not catch.
  if (bof_) {
    bof_ = false;
    return;
  }
  ++recNo_;
  if (curBlock_ == HeaderU16(pxh::LastBlock) || BlkNext(block_.data()) == 0) {
    LastInBlock();
    eof_ = true;
  } else {
    GotoNextBlock();
  }
}

// The mirror of Next: eof_ means the cursor stands after the record, so the first call only clears
// it, and bof_ is set when there is nothing before the first record.
void TPXBase::Prior() {
  if (GetRecordCount() == 0 || recsInBlock_ == 0) {
    bof_ = eof_ = true;
    return;
  }
  if (slot_ > 1) {
    if (!eof_) {
      --slot_;
      --recNo_;
    }
    eof_ = false;
    return;
  }
  if (eof_) {
    eof_ = false;
    return;
  }
  --recNo_;
  if (curBlock_ == HeaderU16(pxh::FirstBlock) || BlkPrev(block_.data()) == 0) {
    bof_ = true;
  } else {
    GotoPriorBlock();
    // Loading a block puts the cursor on slot 1; walking backwards has to enter it at its last
    // record.
    LastInBlock();
    eof_ = false;
  }
}

// The header's block counts must agree with the block chain: a count that does not would
// make the file report records it does not read, and a block beyond the blocks in the file
// would be handed out again by the next allocation. A file whose counts disagree is
// refused. Returns the records the chained blocks hold.
std::uint64_t TPXBase::CheckBlockChain() {
  const int inFile = HeaderU16(pxh::BlocksInFile);
  const int onDisk = BlocksOnDisk();
  if (inFile > onDisk)
    Damaged("the header counts " + std::to_string(inFile) + " blocks, the file holds " + std::to_string(onDisk));
  std::uint64_t records = 0;
  int block = HeaderU16(pxh::FirstBlock), prev = 0, steps = 0;
  std::uint8_t head[6];
  while (block != 0) {
    if (block > inFile) Damaged("block " + std::to_string(block) + " lies beyond the blocks in the file");
    // No block may be visited twice, so a sound chain has at most inFile steps.
    if (++steps > inFile) Damaged("the block chain loops");
    ReadBlockImage(block, head, 6);
    if (BlkPrev(head) != prev) Damaged("the block chain is broken at block " + std::to_string(block));
    records += static_cast<std::uint64_t>(BlkRecords(head));
    prev = block;
    block = BlkNext(head);
  }
  // An empty chain leaves prev at 0, so the header's last block must then be 0 as well.
  if (prev != HeaderU16(pxh::LastBlock))
    Damaged("the last block is " + std::to_string(HeaderU16(pxh::LastBlock)) + ", the chain ends at " +
            std::to_string(prev));
  return records;
}

void TPXBase::CheckBlockCounts() {
  const std::uint64_t records = CheckBlockChain();
  if (records != GetRecordCount())
    Damaged("the header counts " + std::to_string(GetRecordCount()) + " records, the blocks hold " +
            std::to_string(records));
}

// Reads two parallel parts of the header: one type byte and one size byte for each field, and
// further on the NUL-terminated names in the same order. It fills fields_ and the alpha ranges of
// collation_, and raises unless the field lengths add up to the record size.
void TPXBase::ReadFieldDescriptors() {
  fields_.clear();
  collation_.clear();
  const int n = numFields_;
  if (n < 1 || n > 255) Damaged("field count " + std::to_string(n));
  // With 5 fields and a 79-byte table name area, the names begin 6 * 5 + 4 + 79 = 113 bytes after
  // the start of the field area.
  const std::int64_t namesAt = pxh::FieldArea + 6ll * n + 4 + tableNameLength_;
  if (namesAt > headerSize_) Damaged("the field descriptors do not fit in the header");
  if (HeaderU16(pxh::KeyFieldCount) > n) Damaged("more key fields than fields");
  std::vector<std::uint8_t> types(2 * static_cast<std::size_t>(n));
  stream_->SetPosition(pxh::FieldArea);
  stream_->ReadBuffer(types.data(), static_cast<std::int64_t>(types.size()));
  int offset = 0;
  for (int i = 0; i < n; ++i) {
    TPDXFieldDesc f;
    f.FieldNo = static_cast<std::uint16_t>(i + 1);
    std::uint8_t type = types[2 * i], sizeByte = types[2 * i + 1];
    f.Kind = PDXTypeToKind(type);
    // Code 0x01 is the only one accepted as alpha; any other code that maps to this kind is
    // treated as unknown.
    if (f.Kind == pk::Alpha && type != 0x01) Damaged("field " + std::to_string(i + 1) + " has an unknown type");
    f.Length = sizeByte;
    switch (f.Kind) {
      case pk::Alpha:
      case pk::Bytes:
        if (sizeByte == 0) Damaged("field " + std::to_string(i + 1) + " has size 0");
        f.Size = sizeByte;
        break;
      case pk::BCD:
        if (sizeByte > 32) Damaged("field " + std::to_string(i + 1) + " has too many decimals");
        // For BCD the size byte gives the decimals, not a length. The field takes 17 bytes in the
        // record, while the value exchanged with callers takes 18.
        f.Decimals = sizeByte;
        f.Size = 18;
        f.Length = 17;
        break;
      default:
        if (pk::IsBlobKind(f.Kind)) {
          if (sizeByte < 10) Damaged("blob field " + std::to_string(i + 1) + " is shorter than its descriptor");
          // A blob's size byte includes 10 bytes of descriptor: 50 means 50 bytes in the record,
          // 40 of them for leading data.
          f.Size = static_cast<std::uint16_t>(sizeByte - 10);
        } else if (sizeByte != FixedStorageLength(f.Kind)) {
          Damaged("field " + std::to_string(i + 1) + " has a wrong size");
        }
        break;
    }
    // The offset fits 16 bits even in the largest case, 255 fields of 255 bytes, which makes
    // 65025.
    f.Offset = static_cast<std::uint16_t>(offset);
    f.SourceField = f.FieldNo;
    if (f.Kind == pk::Alpha) collation_.push_back(TPdxRange{f.Offset, f.Length});
    offset += f.Length;
    fields_.push_back(f);
  }
  if (offset != recordSize_) Damaged("the fields take " + std::to_string(offset) + " bytes, the record " + std::to_string(recordSize_));
  stream_->SetPosition(namesAt);
  // A name takes at most 26 bytes, which limits how much has to be read for n names.
  std::string names = stream_->ReadBytes(std::min<std::int64_t>(headerSize_ - namesAt, 26ll * n));
  std::size_t pos = 0;
  for (auto& f : fields_) {
    std::size_t len = 0;
    while (pos + len < names.size() && len < 26 && names[pos + len] != '\0') ++len;
    // A shorter name must have its NUL inside the data read; otherwise the end of the header would
    // pass for the end of the name.
    if (pos + len >= names.size() && len < 26) Damaged("the field names run past the header");
    // A name that fills all 26 bytes has no NUL; it is kept whole.
    std::memset(f.Name, 0, sizeof f.Name);
    std::memcpy(f.Name, names.data() + pos, len);
    // "ID" takes 3 bytes with its NUL. A 26-byte name is followed directly by the next one.
    pos += len + (len < 26 ? 1 : 0);
  }
  // The zero-length range marks the end of the list; MakeCompareKey stops at it.
  if (collation_.size() < 256) collation_.push_back(TPdxRange{0, 0});
}

// --- records

void TPXBase::ClearRecord(std::uint8_t* record) { std::memset(record, 0, recordSize_); }

// Puts the record into slot_ and writes it out. The caller has already made room and set the count
// in the block head. With inPlace only the record is written, plus the 6-byte head if asked for;
// otherwise the whole block goes out, which is needed when other records moved or the block is not
// yet on disk.
void TPXBase::StoreRecord(const std::uint8_t* record, bool inPlace, bool withBlockHeader) {
  if (slot_ == 1) {
    if (curBlock_ == 0) {
      // Allocated here and not left to WriteBlock, because the update reported below needs the
      // block's number.
      curBlock_ = AllocBlock();
      newBlock_ = true;
      SetHeaderU16(pxh::FirstBlock, static_cast<std::uint16_t>(curBlock_));
      SetHeaderU16(pxh::LastBlock, static_cast<std::uint16_t>(curBlock_));
    }
    std::string rec(reinterpret_cast<const char*>(record), recordSize_);
    if (fileType_ != 2) {
      // A record in slot 1 is the block's key for the index. A new block is reported with kind 0.
      // Otherwise kind 1 gives the new key and the old one, which an insert has just pushed to
      // slot 2.
      if (newBlock_) AddDelayedUpdate(0, curBlock_, rec, "");
      else AddDelayedUpdate(1, curBlock_, rec, recsInBlock_ >= 2 ? RecordAt(block_.data(), 2) : std::string());
    }
  }
  std::memmove(CurrentRecord(), record, recordSize_);
  if (inPlace) {
    if (withBlockHeader) WriteBlockImage(curBlock_, block_.data(), 6);
    // Slot 3 of 100-byte records starts 6 + 2 * 100 = 206 bytes into the block.
    WriteAt(BlockOffset(curBlock_) + 6 + std::int64_t(slot_ - 1) * recordSize_, CurrentRecord(), recordSize_);
  } else {
    WriteBlock();
  }
  newBlock_ = false;
  bof_ = eof_ = false;
}

namespace {
// Runs the operation's last steps on every exit: the header lock is released and the
// operation kind cleared.
struct HeaderGuard {
  TPXBase& base;
  int& kind;
  bool writeHeader;
  // Set just before an operation's own unlock. Without it the guard would unlock a second time and
  // upset the lock count. Early returns leave it false, so they are cleaned up by the guard too.
  bool done = false;
  ~HeaderGuard() {
    if (done) return;
    // Only after a failure (the operation raised and is on its way out): its own error is
    // the one reported, and a lock that stays is dropped with the file.
    try {
      if (writeHeader) base.WriteHeader();
    } catch (...) {
      // the operation's error goes on
    }
    try {
      base.UnlockHeader();
    } catch (...) {
      // the operation's error goes on
    }
    kind = 0;
  }
};
}  // namespace

// Replaces the current record where it is and returns 9 if there is none. The block's record count
// does not change, so its head is not written.
PDXResult TPXBase::UpdateRecord(const std::uint8_t* record) {
  LockHeader();
  opKind_ = 3;
  HeaderGuard g{*this, opKind_, false};
  if (GetRecordCount() == 0 || recsInBlock_ == 0) return 9;
  StoreRecord(record, true, false);
  WriteHeader();
  g.done = true;
  UnlockHeader();
  opKind_ = 0;
  return 0;
}

// Inserts at slot_, pushing later records up. There are three cases: the block has room; a full
// block of file type 2 passes its last record on; any other full block is split in two. Each case
// ends with slot_ on a free place, which StoreRecord fills while it writes the current block.
PDXResult TPXBase::InsertRecord(const std::uint8_t* record) {
  LockHeader();
  opKind_ = 2;
  HeaderGuard g{*this, opKind_, false};
  std::uint8_t* b = block_.data();
  const int rs = recordSize_, rpb = recsPerBlock_;
  auto rec = [&](std::uint8_t* blk, int s) { return blk + 6 + (s - 1) * rs; };
  if (curBlock_ == 0) InitBlock();
  if (slot_ < 1) slot_ = 1;
  // One past the last record is allowed and means adding at the end of the block.
  if (slot_ > recsInBlock_ + 1) slot_ = recsInBlock_ + 1;
  if (recsInBlock_ < rpb) {
    AddDelayedStats(slot_ == 1 ? std::string(reinterpret_cast<const char*>(record), rs) : FirstRecordOf(b),
                    recsInBlock_, recsInBlock_ + 1);
    newBlock_ = (recsInBlock_ == 0);
    std::memmove(rec(b, slot_ + 1), rec(b, slot_), std::size_t(recsInBlock_ - slot_ + 1) * rs);
    // Reports that the records from this slot on have moved up by one, so that what is tied to
    // slots can follow.
    if (fileType_ == 2) NotifyInsert(curBlock_, slot_);
    SetBlkLastOff(b, BlkLastOff(b) + rs);
    ++recsInBlock_;
  } else if (fileType_ == 2) {
    std::vector<std::uint8_t> nb(blockSize_);
    int next = BlkNext(b), target;
    bool room = false;
    if (next != 0) {
      ReadBlockImage(next, nb.data(), blockSize_);
      // The next block takes the record only if it is less full than this one, which is itself
      // full.
      room = BlkLastOff(nb.data()) < BlkLastOff(b);
    }
    // With room for 4 and A B C D in the block, inserting X at slot 2 moves D to the front of the
    // target block and leaves A X B C. The count of this block does not change.
    if (room) {
      int nr = BlkRecords(nb.data());
      SetBlkLastOff(nb.data(), BlkLastOff(nb.data()) + rs);
      std::memmove(rec(nb.data(), 2), rec(nb.data(), 1), std::size_t(nr) * rs);
      NotifyInsert(next, 1);
      std::memcpy(rec(nb.data(), 1), rec(b, recsInBlock_), rs);
      target = next;
    } else {
      std::fill(nb.begin(), nb.end(), 0);
      // The old next link is copied before AppendBlock replaces it in b.
      SetBlkNext(nb.data(), BlkNext(b));
      SetBlkPrev(nb.data(), curBlock_);
      SetBlkLastOff(nb.data(), 0);
      std::memcpy(rec(nb.data(), 1), rec(b, recsInBlock_), rs);
      target = AppendBlock();
    }
    NotifyMove(curBlock_, recsInBlock_, target);
    WriteBlockImage(target, nb.data(), blockSize_);
    std::memmove(rec(b, slot_ + 1), rec(b, slot_), std::size_t(recsInBlock_ - slot_) * rs);
    NotifyInsert(curBlock_, slot_);
  } else {
    // Splits about evenly, counting the new record. With 5 per block, slot 1 keeps 2 and moves 3,
    // so both blocks end with 3. Slot 5 raises keep to 3 and moves 2, and the new record goes to
    // the right: again 3 and 3.
    int keep = rpb / 2;
    if (keep < slot_ - 1) ++keep;
    int moved = rpb - keep;
    bool isIndex = fileType_ == 1 || fileType_ == 4 || fileType_ == 7;
    std::vector<std::uint8_t> nb(blockSize_, 0);
    SetBlkNext(nb.data(), BlkNext(b));
    SetBlkPrev(nb.data(), curBlock_);
    SetBlkLastOff(nb.data(), (moved - 1) * rs);
    std::memcpy(rec(nb.data(), 1), rec(b, keep + 1), std::size_t(moved) * rs);
    // The new record belongs in the new block. It lands in slot 2 or later there, so that block's
    // first key is already settled and is reported here, not by StoreRecord.
    if (slot_ > keep + 1) {
      AddDelayedStats(FirstRecordOf(b), rpb, keep);
      int n = AppendBlock();
      SetBlkLastOff(b, (keep - 1) * rs);
      std::memset(rec(b, keep + 1), 0, std::size_t(moved) * rs);
      // The left half must be written, with its new next link, before block_ is replaced by the
      // right half.
      WriteBlock();
      // Kind 3 reports that the root block of an index file has been split.
      if (isIndex && curBlock_ == HeaderU16(pxh::RootBlock)) AddDelayedUpdate(3, curBlock_, "", "");
      int ns = std::max(slot_ - keep, 2);
      std::memmove(rec(nb.data(), ns + 1), rec(nb.data(), ns), std::size_t(moved - ns + 1) * rs);
      SetBlkLastOff(nb.data(), moved * rs);
      curBlock_ = n;
      slot_ = ns;
      recsInBlock_ = moved + 1;
      block_ = nb;
      // Assigning the vector may replace its buffer, so the pointer is taken again.
      b = block_.data();
      AddDelayedUpdate(0, n, FirstRecordOf(b), "");
      AddDelayedStats(FirstRecordOf(b), 0, moved + 1);
    } else {
      // The new record belongs in the left block, which stays current and is written by
      // StoreRecord. The new block is complete and is written here.
      if (isIndex && curBlock_ == HeaderU16(pxh::RootBlock)) AddDelayedUpdate(3, curBlock_, "", "");
      AddDelayedStats(slot_ == 1 ? std::string(reinterpret_cast<const char*>(record), rs) : FirstRecordOf(b), rpb,
                      keep + 1);
      std::memmove(rec(b, slot_ + 1), rec(b, slot_), std::size_t(keep - slot_ + 1) * rs);
      SetBlkLastOff(b, keep * rs);
      recsInBlock_ = keep + 1;
      int n = AppendBlock();
      WriteBlockImage(n, nb.data(), blockSize_);
      AddDelayedUpdate(0, n, FirstRecordOf(nb.data()), "");
      AddDelayedStats(FirstRecordOf(nb.data()), 0, moved);
      // Clears the places above the keep + 1 records that remain, so no copies of the moved
      // records are left.
      if (keep + 2 <= rpb) std::memset(rec(b, keep + 2), 0, std::size_t(rpb - keep - 1) * rs);
    }
  }
  SetHeaderU32(pxh::RecordCount, GetRecordCount() + 1);
  StoreRecord(record, false, false);
  WriteHeader();
  g.done = true;
  UnlockHeader();
  opKind_ = 0;
  return 0;
}

// Adds behind the last record of the current block. For file type 2 the cursor first goes to the
// end of the table; for other types the caller must already stand on the right block.
PDXResult TPXBase::AppendRecord(const std::uint8_t* record) {
  LockHeader();
  HeaderGuard g{*this, opKind_, false};
  if (fileType_ == 2) Last();
  opKind_ = 1;
  std::uint8_t* b = block_.data();
  const int rs = recordSize_, rpb = recsPerBlock_;
  if (curBlock_ == 0) InitBlock();
  if (recsInBlock_ < rpb) {
    bool wasEmpty = recsInBlock_ == 0;
    newBlock_ = wasEmpty;
    SetBlkLastOff(b, BlkLastOff(b) + rs);
    ++recsInBlock_;
    slot_ = recsInBlock_;
    AddDelayedStats(slot_ == 1 ? std::string(reinterpret_cast<const char*>(record), rs) : FirstRecordOf(b),
                    recsInBlock_ - 1, recsInBlock_);
    // A block that was empty may not be on disk yet, so it is written whole. Otherwise the record
    // and the head are enough.
    StoreRecord(record, !wasEmpty && curBlock_ != 0, true);
  } else {
    // The old next link is saved before AppendBlock changes it; the new block needs it for its own
    // head.
    int bNo = curBlock_, c = BlkNext(b);
    int n = AppendBlock();
    if (fileType_ == 2 || rpb < 2) {
      WriteBlock();
      curBlock_ = n;
      InitBlock();
      SetBlkPrev(b, bNo);
      SetBlkNext(b, c);
      SetBlkLastOff(b, 0);
      slot_ = 1;
      recsInBlock_ = 1;
      newBlock_ = true;
      AddDelayedStats(std::string(reinterpret_cast<const char*>(record), rs), 0, 1);
      StoreRecord(record, false, false);
    } else {
      bool isIndex = fileType_ == 1 || fileType_ == 4 || fileType_ == 7;
      if (isIndex && bNo == HeaderU16(pxh::RootBlock)) AddDelayedUpdate(3, bNo, "", "");
      std::string firstOfB = FirstRecordOf(b);
      // The full block gives its last record to the new one, so neither is left with a single
      // record next to a full one: with 4 per block, A B C D plus E becomes A B C and D E.
      std::string moved = RecordAt(b, rpb);
      SetBlkLastOff(b, (rpb - 2) * rs);
      std::memset(b + 6 + (rpb - 1) * rs, 0, rs);
      WriteBlock();
      AddDelayedStats(firstOfB, rpb, rpb - 1);
      InitBlock();
      SetBlkPrev(b, bNo);
      SetBlkNext(b, c);
      SetBlkLastOff(b, rs);
      std::memcpy(b + 6, moved.data(), rs);
      curBlock_ = n;
      slot_ = 2;
      recsInBlock_ = 2;
      StoreRecord(record, false, false);
      AddDelayedStats(moved, 0, 2);
      // The new record went to slot 2, so StoreRecord reported no key; the moved record is the new
      // block's first.
      AddDelayedUpdate(0, n, moved, "");
    }
  }
  ++recNo_;
  SetHeaderU32(pxh::RecordCount, GetRecordCount() + 1);
  WriteHeader();
  g.done = true;
  UnlockHeader();
  opKind_ = 0;
  return 0;
}

// Removes the current record, and the cursor goes to the record that followed it, or to the last
// one if none did. Returns 10 when there is nothing to delete. A block that loses its only record
// is freed. Outside file type 2, a block that falls below half full is evened out or merged with a
// neighbour.
PDXResult TPXBase::DeleteRecord() {
  LockHeader();
  opKind_ = 4;
  HeaderGuard g{*this, opKind_, true};
  std::uint8_t* b = block_.data();
  const int rs = recordSize_, rpb = recsPerBlock_;
  if (curBlock_ == 0 || BlkLastOff(b) < 0) return 10;
  // Offset 0 means a single record is left.
  if (BlkLastOff(b) == 0) {
    if (fileType_ != 2) AddDelayedUpdate(2, 1, RecordAt(b, 1), "");
    FreeBlock();
  } else {
    std::string deleted = RecordAt(b, slot_);
    if (fileType_ != 2) {
      if (slot_ == 1) {
        // Reported while record 2 is still in its old place: first the removal, then record 2 as
        // the block's new key in place of the deleted one.
        AddDelayedUpdate(2, 1, RecordAt(b, 2), "");
        AddDelayedUpdate(1, curBlock_, RecordAt(b, 2), deleted);
      } else {
        AddDelayedUpdate(2, 1, deleted, "");
      }
    }
    std::memmove(b + 6 + (slot_ - 1) * rs, b + 6 + slot_ * rs, std::size_t(recsInBlock_ - slot_) * rs);
    std::memset(b + 6 + (recsInBlock_ - 1) * rs, 0, rs);
    SetBlkLastOff(b, BlkLastOff(b) - rs);
    WriteBlock();
    --recsInBlock_;
    // Locks follow the records that moved down from the deleted slot on, before the
    // cursor leaves it.
    bool thin = fileType_ != 2 && recsInBlock_ < (rpb + 1) / 2;
    if (!thin) NotifyDelete(curBlock_, slot_);
    bool corrected = false;
    if (slot_ > recsInBlock_) {
      // The last record of the block was deleted, so the slot steps back to one that exists.
      slot_ = recsInBlock_;
      corrected = true;
    }
    if (thin && BlkPrev(b) != 0) MergeWithPrior();
    else if (thin && BlkNext(b) != 0) MergeWithNext();
    if (corrected) {
      // The cursor now stands one record before the gap. Next goes on to the record after it, over
      // a block border if need be, and adds back the number taken off here. At the end of the
      // table, Prior takes the cursor back to the last record.
      --recNo_;
      bof_ = eof_ = false;
      Next();
      if (eof_) Prior();
    }
  }
  std::uint32_t count = GetRecordCount();
  SetHeaderU32(pxh::RecordCount, count > 0 ? count - 1 : 0);
  g.done = true;
  WriteHeader();
  UnlockHeader();
  opKind_ = 0;
  return 0;
}

// Fills a thin block from the one before it, or joins the two. With 10 per block half is 5: a thin
// block of 4 beside one of 9 takes (9 - 5 + 1) / 2 = 2, giving 7 and 6. If the prior block holds
// no more than half, both fit into it, as 5 + 4 does.
void TPXBase::MergeWithPrior() {
  const int rs = recordSize_, rpb = recsPerBlock_, half = (rpb + 1) / 2;
  std::uint8_t* b = block_.data();
  int p = BlkPrev(b);
  std::vector<std::uint8_t> pb(blockSize_);
  ReadBlockImage(p, pb.data(), blockSize_);
  int pr = BlkRecords(pb.data()), br = recsInBlock_;
  if (pr > half) {
    int k = (pr - half + 1) / 2;
    std::string oldFirst = FirstRecordOf(b);
    std::memmove(b + 6 + k * rs, b + 6, std::size_t(br) * rs);
    std::memcpy(b + 6, pb.data() + 6 + (pr - k) * rs, std::size_t(k) * rs);
    std::memset(pb.data() + 6 + (pr - k) * rs, 0, std::size_t(k) * rs);
    SetBlkLastOff(b, (br + k - 1) * rs);
    SetBlkLastOff(pb.data(), (pr - k - 1) * rs);
    WriteBlockImage(p, pb.data(), blockSize_);
    WriteBlock();
    AddDelayedStats(FirstRecordOf(pb.data()), pr, pr - k);
    AddDelayedStats(FirstRecordOf(b), br, br + k);
    AddDelayedUpdate(1, curBlock_, FirstRecordOf(b), oldFirst);
    // The borrowed records went in front, so the current record's slot moves up by their number.
    slot_ += k;
    recsInBlock_ = br + k;
  } else {
    AddDelayedUpdate(2, br, FirstRecordOf(b), "");
    std::memcpy(pb.data() + 6 + pr * rs, b + 6, std::size_t(br) * rs);
    SetBlkLastOff(pb.data(), (pr + br - 1) * rs);
    AddDelayedStats(FirstRecordOf(pb.data()), pr, pr + br);
    // Has to be on disk before FreeBlock, which reads this block's head again to set its next
    // link.
    WriteBlockImage(p, pb.data(), blockSize_);
    int oldSlot = slot_;
    SetBlkLastOff(b, -rs);
    FreeBlock();
    curBlock_ = (HeaderU16(pxh::FreeHead) == p) ? 1 : p;
    LoadBlock();
    // The current record now comes after the prior block's own records: slot 2 behind 5 records
    // becomes slot 7.
    slot_ = std::min(oldSlot + pr, recsInBlock_);
  }
}

// The counterpart of MergeWithPrior, used when the thin block has no previous block. It borrows
// from the next block when the two do not fit together: with 10 per block, 4 and 9 become 6 and 7.
// Otherwise it takes over all the records and frees the next block. New records come in at the
// end, so slot_ still points to the same record.
void TPXBase::MergeWithNext() {
  const int rs = recordSize_, rpb = recsPerBlock_, half = (rpb + 1) / 2;
  std::uint8_t* b = block_.data();
  int n = BlkNext(b);
  std::vector<std::uint8_t> nb(blockSize_);
  ReadBlockImage(n, nb.data(), blockSize_);
  int nr = BlkRecords(nb.data()), br = recsInBlock_;
  if (br + nr > rpb) {
    int k = (nr - half + 1) / 2;
    if (k < 1) k = 1;
    // Saved before the records shift, because the index knows the next block by this key.
    std::string oldFirst = FirstRecordOf(nb.data());
    std::memcpy(b + 6 + br * rs, nb.data() + 6, std::size_t(k) * rs);
    std::memmove(nb.data() + 6, nb.data() + 6 + k * rs, std::size_t(nr - k) * rs);
    std::memset(nb.data() + 6 + (nr - k) * rs, 0, std::size_t(k) * rs);
    SetBlkLastOff(b, (br + k - 1) * rs);
    SetBlkLastOff(nb.data(), (nr - k - 1) * rs);
    AddDelayedStats(FirstRecordOf(b), br, br + k);
    // Statistics are handed over after the key change below, so they name N by its new first key.
    AddDelayedStats(FirstRecordOf(nb.data()), nr, nr - k);
    AddDelayedUpdate(1, n, FirstRecordOf(nb.data()), oldFirst);
    WriteBlockImage(n, nb.data(), blockSize_);
    WriteBlock();
    recsInBlock_ = br + k;
  } else {
    AddDelayedUpdate(2, nr, FirstRecordOf(nb.data()), "");
    std::memcpy(b + 6 + br * rs, nb.data() + 6, std::size_t(nr) * rs);
    SetBlkLastOff(b, (br + nr - 1) * rs);
    AddDelayedStats(FirstRecordOf(b), br, br + nr);
    // Written before the next block is freed, since FreeBlock reads this block's head from disk to
    // relink it.
    WriteBlock();
    int self = curBlock_, oldSlot = slot_;
    // Free N as the current block, then come back.
    block_ = nb;
    curBlock_ = n;
    SetBlkLastOff(block_.data(), -rs);
    FreeBlock();
    curBlock_ = (HeaderU16(pxh::FreeHead) == self) ? 1 : self;
    LoadBlock();
    slot_ = std::min(std::max(oldSlot, 1), std::max(recsInBlock_, 1));
  }
}

// Converts a value from its memory form to its stored form inside record. A null value fills the
// field with zero bytes. A field number out of range is ignored and still returns 0.
PDXResult TPXBase::PutField(int fieldNo, std::uint8_t* record, const void* value) {
  if (fieldNo < 1 || fieldNo > static_cast<int>(fields_.size())) return 0;
  const TPDXFieldDesc& f = fields_[fieldNo - 1];
  std::uint8_t* p = record + f.Offset;
  if (value == nullptr) {
    std::memset(p, 0, f.Length);
    return 0;
  }
  switch (f.Kind) {
    case pk::Alpha: {
      auto* s = static_cast<const std::uint8_t*>(value);
      std::size_t n = 0;
      while (n < f.Length && s[n] != 0) ++n;
      // The text ends at a NUL or at the field length and the rest is zeroed. Text that fills the
      // field has no terminator in the record.
      std::memset(p, 0, f.Length);
      std::memcpy(p, s, n);
      break;
    }
    case pk::Short:
      // Fields start at any byte offset, so values are copied bytewise and converted in place, not
      // stored through a typed pointer.
      std::memcpy(p, value, 2);
      EncodeShort(p);
      break;
    case pk::Long:
    case pk::AutoInc:
    case pk::Date:
    case pk::Time:
      std::memcpy(p, value, 4);
      EncodeLong(p);
      break;
    case pk::Number:
    case pk::Currency:
    case pk::Timestamp:
      std::memcpy(p, value, 8);
      EncodeDouble(p);
      break;
    case pk::Logical: {
      std::int16_t v;
      std::memcpy(&v, value, 2);
      // False is stored as 0x80 and not 0, which keeps it apart from the zero byte that a null
      // value writes. Any nonzero input is stored as true and read back as 1.
      p[0] = v ? 0x81 : 0x80;
      break;
    }
    case pk::BCD: {
      TBcd bcd;
      std::memcpy(static_cast<void*>(&bcd), value, 18);
      BcdToStored(bcd, f.Decimals, p);
      break;
    }
    default:  // bytes and the blob kinds: raw bytes
      std::memcpy(p, value, f.Length);
      break;
  }
  return 0;
}

// Copies stored bytes without converting them; bytes must hold the field's full length.
void TPXBase::PutRawField(int fieldNo, std::uint8_t* record, const void* bytes) {
  if (fieldNo < 1 || fieldNo > static_cast<int>(fields_.size())) return;
  const TPDXFieldDesc& f = fields_[fieldNo - 1];
  std::memcpy(record + f.Offset, bytes, f.Length);
}

// A field number out of range counts as blank here, while GetField returns false for it.
bool TPXBase::IsFieldBlank(int fieldNo, const std::uint8_t* record) {
  if (fieldNo < 1 || fieldNo > static_cast<int>(fields_.size())) return true;
  const TPDXFieldDesc& f = fields_[fieldNo - 1];
  return IsFieldValueBlank(f.Kind, record + f.Offset, f.Length);
}

// Returns whether the field is blank, and puts the value in out unless that is null. With raw set,
// out gets the stored bytes unchanged.
bool TPXBase::GetField(int fieldNo, const std::uint8_t* record, bool raw, std::string* out) {
  if (fieldNo < 1 || fieldNo > static_cast<int>(fields_.size())) return false;
  const TPDXFieldDesc& f = fields_[fieldNo - 1];
  const std::uint8_t* p = record + f.Offset;
  bool blank = IsFieldValueBlank(f.Kind, p, f.Length);
  if (!out) return blank;
  std::string stored(reinterpret_cast<const char*>(p), f.Length);
  if (raw) {
    *out = stored;
    return blank;
  }
  switch (f.Kind) {
    case pk::Alpha:
      // Blank alpha, BCD and logical fields leave out untouched. The number and date kinds copy
      // the stored bytes but do not decode them, so callers must look at the result first.
      if (blank) return true;
      *out = stored + '\0';
      break;
    case pk::BCD: {
      if (blank) return true;
      TBcd bcd = StoredToBcd(p);
      *out = std::string(reinterpret_cast<const char*>(&bcd), 18);
      break;
    }
    case pk::Logical: {
      if (blank) return true;
      std::int16_t v = static_cast<std::int16_t>(p[0] - 0x80);
      *out = std::string(reinterpret_cast<const char*>(&v), 2);
      break;
    }
    case pk::Short:
      *out = stored;
      if (!blank) DecodeShort(out->data());
      break;
    case pk::Long:
    case pk::AutoInc:
    case pk::Date:
    case pk::Time:
      *out = stored;
      if (!blank) DecodeLong(out->data());
      break;
    case pk::Number:
    case pk::Currency:
    case pk::Timestamp:
      *out = stored;
      if (!blank) DecodeDouble(out->data());
      break;
    default:
      *out = stored;
      break;
  }
  return blank;
}

// Builds a key that can be compared byte by byte: alpha ranges are replaced by sort weights, then
// descending ranges are inverted. The weights must come first, so that the inversion reverses the
// sort order and not the raw character codes. dst must hold keyLength bytes.
void TPXBase::MakeCompareKey(const std::uint8_t* src, std::uint8_t* dst, int keyLength) {
  std::memcpy(dst, src, keyLength);
  if (Driver) {
    for (const auto& r : collation_) {
      if (r.Length == 0) break;
      if (r.Offset >= keyLength) continue;
      // A range may reach past a short search key: 20 bytes at offset 0 with a key of 12 maps 12.
      int n = std::min<int>(r.Length, keyLength - r.Offset);
      SortWeightBytes(*Driver, dst + r.Offset, dst + r.Offset, n);
    }
  }
  for (const auto& r : DescendingRanges) {
    if (r.Length == 0) break;
    // Inverting turns 10 and 20 into 245 and 235, so the larger value sorts first.
    for (int i = r.Offset; i < r.Offset + r.Length && i < keyLength; ++i) dst[i] = static_cast<std::uint8_t>(255 - dst[i]);
  }
}

// Binary search in the given block, or in the current one if block is null. Returns a slot, or 0
// for none. status becomes 0 on a match and 6 when the block is empty or mode 2 finds nothing at
// or after the key; otherwise it keeps the mode. The cursor's slot is not moved.
int TPXBase::SearchBlock(const std::uint8_t* key, int mode, const std::uint8_t* block, int& status, int keyLength) {
  const std::uint8_t* b = block ? block : block_.data();
  int records = (block || curBlock_ != 0) ? BlkRecords(b) : 0;
  int lo = 1, hi = records;
  int direction = KeyDirection();
  if (records <= 0) {
    status = 6;
    return 0;
  }
  keyLength = std::clamp(keyLength, 0, recordSize_);
  bool mapped = !collation_.empty() || !DescendingRanges.empty();
  // Inverted ranges already make descending keys compare as ascending; turning the result round
  // once more would undo that.
  if (!DescendingRanges.empty() && direction == -1) direction = 1;
  std::vector<std::uint8_t> k(keyLength), r(keyLength);
  if (mapped) MakeCompareKey(key, k.data(), keyLength);
  else std::memcpy(k.data(), key, keyLength);
  status = mode;
  int found = 0;
  while (lo <= hi && found == 0) {
    // Mode 5 rounds up because it continues with lo = middle. With lo 1 and hi 2, rounding down
    // would give 1 again and the loop would not end.
    int middle = mode == 5 ? hi - (hi - lo) / 2 : lo + (hi - lo) / 2;
    const std::uint8_t* rec = b + 6 + (middle - 1) * recordSize_;
    if (mapped) {
      MakeCompareKey(rec, r.data(), keyLength);
      rec = r.data();
    }
    int c = CompareBytes(k.data(), rec, keyLength) * direction;
    if (c == 0) {
      status = 0;
      if (mode == 0 || mode == 1 || mode == 3) found = middle;
      else if (mode == 2 || mode == 4) {
        // Among equal keys, modes 2 and 4 go on to the first one: in 10 20 20 30, key 20 matches
        // slot 2, hi becomes 2, slot 1 is too small, and slot 2 is returned. Mode 5 works the
        // other way and returns slot 3.
        if (hi == middle) found = middle;
        else hi = middle;
      } else if (mode == 5) {
        if (hi == middle) found = middle;
        else lo = middle;
      } else {
        found = middle;
      }
    } else if (c < 0) {
      hi = middle - 1;
    } else {
      lo = middle + 1;
    }
  }
  if (found) {
    if (mode == 0) bof_ = eof_ = false;
    return found;
  }
  // Without a match, hi is the last smaller record and lo the first larger one. For key 25 in 10
  // 20 20 30, mode 4 returns 3 and modes 1 and 2 return 4. For key 35, mode 1 stays on the last
  // slot, 4, while mode 2 returns 0 with status 6.
  switch (mode) {
    case 4:
      return hi;
    case 1:
      return std::min(lo, records);
    case 2:
      if (lo > records) {
        status = 6;
        return 0;
      }
      return std::min(lo, records);
    default:
      return 0;
  }
}
