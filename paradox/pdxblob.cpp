/*
 * Reads, stores and frees long field values in a file of 4096-byte blocks, where a record keeps a
 * leader and a 10-byte descriptor saying where its value lies. A long value takes a run of whole
 * blocks; a short one shares a block divided into 16-byte paragraphs. Edits collect in one cache
 * per field until PostNextBlob stores a changed value and then frees the one it replaces. Free
 * space is listed in tables that start in the header block and continue in chained list blocks;
 * LoadTables copies them, the placing and freeing code changes the copies, and SaveTables puts
 * them back. The header image is shared by all these steps and goes to disk when the outermost
 * UnlockBlobHeader runs, so tables are changed between lock and unlock.
 */
#include "paradox/pdxblob.h"

#include <algorithm>
#include <cstring>

#include "paradox/pdxvalues.h"

namespace {

// Layout of a block shared by short values: 64 slots of 5 bytes from byte 12 end at byte 332, so
// the first whole 16-byte paragraph after them is number 21 (byte 336). That leaves 256 - 21 = 235
// paragraphs for values.
constexpr int kSlots = 64;
constexpr int kSlotArea = 12;
constexpr int kFirstPara = 21;
constexpr int kParas = 235;
constexpr int kHeaderTable = 41;
constexpr int kListTable = 3;

// A structural fault of the file; turned into "Blob corrupt".
struct BlobCorrupt {};

// An entry is a type byte, three address bytes and a 16-bit count. The low address byte is not
// stored, which loses nothing because blocks start at multiples of 4096: 0x01002000 is kept as the
// word 0x0020 and the byte 0x01.
std::uint32_t EntryAddress(const std::uint8_t* e) { return (std::uint32_t(le::U16(e + 1)) << 8) | (std::uint32_t(e[3]) << 24); }
void SetEntry(std::uint8_t* e, std::uint8_t type, std::uint32_t address, std::uint16_t count) {
  e[0] = type;
  le::PutU16(e + 1, static_cast<std::uint16_t>(address >> 8));
  e[3] = static_cast<std::uint8_t>(address >> 24);
  le::PutU16(e + 4, count);
}

}  // namespace

// Unpacks slot, address, length and modification number; the address is packed as in a table
// entry, so its low byte comes back as 0.
TPDXBlobDesc TPDXBlobDesc::From(const std::uint8_t* d) {
  TPDXBlobDesc r;
  r.Slot = d[0];
  r.Address = (std::uint32_t(le::U16(d + 1)) << 8) | (std::uint32_t(d[3]) << 24);
  r.Length = le::U32(d + 4);
  r.ModNumber = le::U16(d + 8);
  return r;
}

// The inverse of From. The low byte of Address is dropped, so it must hold a block start and not a
// position inside the block.
void TPDXBlobDesc::To(std::uint8_t* d) const {
  d[0] = Slot;
  le::PutU16(d + 1, static_cast<std::uint16_t>(Address >> 8));
  d[3] = static_cast<std::uint8_t>(Address >> 24);
  le::PutU32(d + 4, Length);
  le::PutU16(d + 8, ModNumber);
}

// Working copy of the whole block that holds one free-space table. Whoever changes an entry must
// set dirty, or SaveTables skips the block and the change is lost.
struct TPDXBlobStream::Table {
  std::int64_t offset = 0;  // block of the table; 0 = the header
  int tableOff = kHeaderTable;
  std::vector<std::uint8_t> data;
  bool dirty = false;
  int Capacity() const { return le::U16(data.data() + tableOff); }
  std::uint32_t Next() const { return le::U32(data.data() + tableOff + 2); }
  // Entries are numbered from 1 and follow 15 bytes of table head, 6 bytes each. Nothing is
  // checked here; LoadTables has already made sure that the capacity fits the block.
  std::uint8_t* Entry(int i) { return data.data() + tableOff + 15 + 6 * (i - 1); }
  // Entries in use: up to the first entry that is wholly zero. A block at a multiple of
  // 16 MiB has 0 in its address word (bits 8-23), so that word alone never ends a table.
  int Used() {
    // An entry given up by zeroing its type still has its address, so it counts as used and the
    // entries behind it stay in reach. Wiping all 6 bytes would cut the table off at that point.
    int n = 0;
    while (n < Capacity() && !IsBlankBytes(Entry(n + 1), 6)) ++n;
    return n;
  }
};

TPDXBlobStream::TPDXBlobStream(std::string fileName, TFileEnv& env) : fileName_(std::move(fileName)), env_(env) {}

TPDXBlobStream::~TPDXBlobStream() { CloseFile(); }

// Builds the header block of an empty file: no free space listed and no further table linked.
void TPDXBlobStream::WriteNewFile(TStream& out) {
  std::vector<std::uint8_t> h(kBlobBlockSize, 0);
  le::PutU16(&h[1], 1);
  // The modification number, which PostNextBlob raises and Store copies into each value.
  le::PutU16(&h[3], 1);
  h[5] = 0x82;
  h[6] = 0x73;
  h[7] = 2;
  h[9] = 0x29;
  le::PutU16(&h[0x0B], 4096);
  le::PutU16(&h[0x0D], 4096);
  h[0x10] = 0x10;
  le::PutU16(&h[0x11], 0x40);
  // The length from which Store gives a value whole blocks: 2048 bytes.
  le::PutU16(&h[0x13], 0x800);
  // Entries the header's table can hold: (4096 - 41 - 15) / 6 = 673, the same limit that
  // LoadTables enforces.
  le::PutU16(&h[0x29], 0x2A1);
  out.WriteBuffer(h.data(), kBlobBlockSize);
}

// Any failure, whether in opening or in the first reads, ends with the file closed and result 37.
// The buffers get their size before the first read because the reads fill them in place.
PDXResult TPDXBlobStream::OpenFile(bool readOnly) {
  CloseFile();
  try {
    readOnly_ = readOnly;
    stream_ = std::make_unique<TFileStream>(fileName_, (readOnly ? fm::OpenRead : fm::OpenReadWrite) | fm::ShareDenyNone, env_);
    header_.assign(kBlobBlockSize, 0);
    freeBlock_.assign(kBlobBlockSize, 0);
    block_.assign(kBlobBlockSize, 0);
    open_ = true;
    ReadHeaderBlock();
    GotoBlobBlock(1);
    return 0;
  } catch (...) {
    CloseFile();
    return 37;
  }
}

// Also drops any header nesting left over, so that the next opening starts from zero. The field
// caches and their contents stay.
void TPDXBlobStream::CloseFile() {
  stream_.reset();
  header_.clear();
  freeBlock_.clear();
  block_.clear();
  open_ = false;
  headerLock_ = 0;
}

void TPDXBlobStream::FlushFile() {
  if (stream_) stream_->Flush();
}

void TPDXBlobStream::ReadHeaderBlock() {
  stream_->SetPosition(0);
  stream_->ReadBuffer(header_.data(), kBlobBlockSize);
}

void TPDXBlobStream::WriteHeaderBlock() {
  stream_->SetPosition(0);
  stream_->WriteBuffer(header_.data(), kBlobBlockSize);
}

// Only the outermost call reads the header. When PostNextBlob calls DeleteBlob, a second read
// would throw away the raised modification number and the table changes that so far exist only in
// header_.
void TPDXBlobStream::LockBlobHeader() {
  if (headerLock_ == 0) ReadHeaderBlock();
  ++headerLock_;
}

// Writes the header when the last nested user is done. The count is set back to 0 before an
// unmatched call raises, so a later lock still reads the header afresh.
void TPDXBlobStream::UnlockBlobHeader() {
  --headerLock_;
  if (headerLock_ < 0) {
    headerLock_ = 0;
    throw PDXError("Blob Locking out of sync");
  }
  if (headerLock_ == 0 && !readOnly_) WriteHeaderBlock();
}

void TPDXBlobStream::ReadBlobBlock() {
  // Block 0 is the header, which has its own buffer; as a current block it reads as zeros.
  if (curBlock_ == 0) {
    std::fill(block_.begin(), block_.end(), 0);
    return;
  }
  stream_->SetPosition(std::int64_t(curBlock_) * kBlobBlockSize);
  stream_->ReadBuffer(block_.data(), kBlobBlockSize);
}

void TPDXBlobStream::WriteBlobBlock() {
  stream_->SetPosition(std::int64_t(curBlock_) * kBlobBlockSize);
  stream_->WriteBuffer(block_.data(), kBlobBlockSize);
}

// A block that the file does not hold in full is replaced by the last whole one: with 12288 bytes,
// a request for block 5 goes to (12288 - 4096) / 4096 = 2. In a new file that has just its header,
// block 1 becomes block 0.
void TPDXBlobStream::GotoBlobBlock(int block) {
  std::int64_t size = stream_->Size();
  if ((std::int64_t(block) + 1) * kBlobBlockSize > size) block = static_cast<int>(std::max<std::int64_t>((size - kBlobBlockSize) / kBlobBlockSize, 0));
  curBlock_ = block;
  ReadBlobBlock();
}

void TPDXBlobStream::AddBlobField(int fieldNo, int leaderSize, bool memo) {
  auto c = std::make_unique<TPDXBlobCache>();
  c->FieldNo = static_cast<std::uint16_t>(fieldNo);
  c->LeaderSize = static_cast<std::uint16_t>(std::max(leaderSize, 0));
  c->Memo = memo;
  caches_.push_back(std::move(c));
}

// Returns null for a field that was not added, which the cache operations report as 33. The
// pointer stays good when more fields are added, since the list holds pointers to the caches.
TPDXBlobCache* TPDXBlobStream::Cache(int fieldNo) {
  for (auto& c : caches_)
    if (c->FieldNo == fieldNo) return c.get();
  return nullptr;
}

// Starts an empty cache without reading the stored value. The descriptor is kept because
// PostNextBlob needs it to free the old value after storing the new one.
PDXResult TPDXBlobStream::OpenBlobCache(int fieldNo, const std::uint8_t* descriptor) {
  TPDXBlobCache* c = Cache(fieldNo);
  if (!c) return 33;
  if (c->IsOpen) return 35;
  std::memcpy(c->Descriptor, descriptor, kBlobDescriptorSize);
  c->Clear();
  c->IsOpen = true;
  c->Modified = false;
  return 0;
}

// Changes not yet posted are discarded along with the descriptor.
PDXResult TPDXBlobStream::CloseBlobCache(int fieldNo) {
  TPDXBlobCache* c = Cache(fieldNo);
  if (!c) return 33;
  if (!c->IsOpen) return 34;
  std::memset(c->Descriptor, 0, kBlobDescriptorSize);
  c->Clear();
  c->IsOpen = c->Modified = false;
  return 0;
}

// A changed cache takes precedence over the descriptor, which still gives the length of the stored
// value.
std::uint32_t TPDXBlobStream::GetBlobCacheSize(int fieldNo, const std::uint8_t* descriptor) {
  TPDXBlobCache* c = Cache(fieldNo);
  if (c && c->Modified) return static_cast<std::uint32_t>(c->Size());
  return TPDXBlobDesc::From(descriptor).Length;
}

// A slot holds the first paragraph, the number of paragraphs, a 16-bit modification number and the
// bytes used in the last paragraph (1 to 16). The value must lie behind the slot area and end
// within the block's 256 paragraphs.
bool TPDXBlobStream::ValidSmallSlot(const std::uint8_t* block, int slot) const {
  if (slot < 0 || slot >= kSlots) return false;
  const std::uint8_t* s = block + kSlotArea + 5 * slot;
  int off = s[0], paras = s[1], last = s[4];
  return off >= kFirstPara && paras >= 1 && off + paras <= 256 && last >= 1 && last <= 16;
}

// Callers that know just an address use this for one block. The header block, an address off a
// block boundary and one past the end of the file are refused as corrupt.
void TPDXBlobStream::ReadBlockAt(std::uint32_t address, std::uint8_t* out) {
  std::int64_t off = address & ~std::uint32_t(0xFF);
  const std::int64_t size = stream_->Size();
  if (off < kBlobBlockSize || off % kBlobBlockSize != 0 || off >= size) throw BlobCorrupt{};
  // Other writers end the file after the last value's bytes instead of padding its last
  // block: the bytes the file does not hold read as zero.
  const std::int64_t held = std::min<std::int64_t>(kBlobBlockSize, size - off);
  stream_->SetPosition(off);
  stream_->ReadBuffer(out, held);
  std::memset(out + held, 0, static_cast<std::size_t>(kBlobBlockSize - held));
}

// Copies up to wanted bytes from position and sets count to what was copied. The source is the
// field's cache when the descriptor names no place in the file, and the file otherwise. A start
// beyond the value gives 31, a block that holds no value 32, and a descriptor at odds with its
// block 39.
PDXResult TPDXBlobStream::ReadBlobBytes(int fieldNo, const std::uint8_t* descriptor, std::uint32_t& count, void* buffer,
                                        std::uint32_t wanted, std::uint32_t position) {
  count = 0;
  TPDXBlobDesc d = TPDXBlobDesc::From(descriptor);
  // Cuts a request to what the value has left, reporting 30 when the end is reached. Of 100 bytes,
  // 20 wanted from position 90 give a count of 10 and 30; a position of 101 gives 31.
  auto ranged = [&](std::uint64_t total) -> PDXResult {
    if (position > total) return 31;
    std::uint64_t remaining = total - position;
    if (remaining <= wanted) {
      count = static_cast<std::uint32_t>(remaining);
      return 30;
    }
    count = wanted;
    return 0;
  };
  if (!d.InFile()) {
    TPDXBlobCache* c = Cache(fieldNo);
    // Without a cache the size is 0, so count ends as 0 and the copy below, which would go through
    // the null pointer, is not made.
    std::uint64_t size = c ? static_cast<std::uint64_t>(c->Size()) : 0;
    if (position > size) return 31;
    PDXResult r = 0;
    count = wanted;
    if (std::uint64_t(position) + wanted > size) {
      count = static_cast<std::uint32_t>(size - position);
      r = 30;
    }
    if (count) std::memcpy(buffer, c->Memory() + position, count);
    return r;
  }
  if (!open_) return 37;
  try {
    std::uint32_t base = d.Address & ~std::uint32_t(0xFF);
    ReadBlockAt(base, block_.data());
    curBlock_ = static_cast<int>(base / kBlobBlockSize);
    switch (block_[0]) {
      case 2: {
        std::uint64_t chunks = le::U16(&block_[1]);
        // The run's last chunk may end with the file (see ReadBlockAt), not its value.
        const auto size = static_cast<std::uint64_t>(stream_->Size());
        // The first block starts with 9 bytes: type, number of blocks, length and modification
        // number. The length must agree with the descriptor and fit both the run and the file; two
        // blocks hold at most 2 * 4096 - 9 = 8183 bytes.
        if (chunks == 0 || base + (chunks - 1) * kBlobBlockSize >= size || base + 9 + d.Length > size ||
            d.Length > chunks * kBlobBlockSize - 9 || d.Length != le::U32(&block_[3]))
          return 39;
        PDXResult r = ranged(d.Length);
        if (r == 31) return r;
        if (count == 0) return r;
        // A request that ends within the first block is served from the buffer just read. The
        // later blocks of a run have no head of their own, so anything longer is one continuous
        // read from the file.
        if (std::uint64_t(position) + count <= kBlobBlockSize - 9) {
          std::memcpy(buffer, &block_[9 + position], count);
        } else {
          stream_->SetPosition(std::int64_t(base) + 9 + position);
          stream_->ReadBuffer(buffer, count);
        }
        return r;
      }
      case 3: {
        int slot = d.Slot;
        if (slot >= kSlots) return 39;
        const std::uint8_t* s = &block_[kSlotArea + 5 * slot];
        // A slot whose first paragraph is 0 is unused: the value is gone, which is told apart from
        // a damaged slot.
        if (s[0] == 0) return 32;
        if (!ValidSmallSlot(block_.data(), slot)) return 39;
        // All paragraphs but the last are full: 3 paragraphs with 8 bytes in the last make 2 * 16
        // + 8 = 40 bytes.
        std::uint32_t length = (s[1] - 1) * 16 + s[4];
        if (length != d.Length) return 39;
        PDXResult r = ranged(length);
        if (r == 31) return r;
        if (count) std::memcpy(buffer, &block_[s[0] * 16 + position], count);
        return r;
      }
      case 0:
      case 1:
      case 4:
        return 32;
      default:
        return 39;  // a block of no known kind
    }
  } catch (const BlobCorrupt&) {
    return 39;
  } catch (...) {
    return 37;
  }
}

// A write at the end appends and a write at 0 replaces the value with one of any length. From any
// other position it may not run past the end: with 100 bytes held, 80 bytes at position 40 are
// refused with 31.
PDXResult TPDXBlobStream::WriteBlobCache(int fieldNo, std::uint32_t position, std::uint32_t count, const void* buffer) {
  TPDXBlobCache* c = Cache(fieldNo);
  if (!c) return 33;
  if (!c->IsOpen) return 34;
  std::uint64_t size = static_cast<std::uint64_t>(c->Size());
  if (position > size) return 31;
  if (position < size && std::uint64_t(position) + count > size && position != 0) return 31;
  c->SetPosition(position);
  c->SetSize(std::int64_t(position) + count);
  if (count) c->WriteBuffer(buffer, count);
  c->Modified = true;
  return 0;
}

// Can only shorten. A value cut to nothing still counts as modified, so PostNextBlob frees the
// stored one without storing another.
PDXResult TPDXBlobStream::TruncateBlobCache(int fieldNo, std::uint32_t newSize) {
  TPDXBlobCache* c = Cache(fieldNo);
  if (!c) return 33;
  if (!c->IsOpen) return 34;
  if (newSize > c->Size()) return 31;
  c->SetSize(newSize);
  c->Modified = true;
  return 0;
}

// Builds the record's bytes for a value still in the cache: its first bytes, padded with zeros to
// the leader size, then a descriptor in which just the length is filled in.
std::string TPDXBlobStream::GetBlobLeader(int fieldNo) {
  TPDXBlobCache* c = Cache(fieldNo);
  if (!c) return {};
  std::string out(c->LeaderSize + kBlobDescriptorSize, '\0');
  std::size_t n = std::min<std::size_t>(c->LeaderSize, static_cast<std::size_t>(c->Size()));
  std::memcpy(out.data(), c->Memory(), n);
  TPDXBlobDesc d;
  d.Length = static_cast<std::uint32_t>(c->Size());
  d.To(reinterpret_cast<std::uint8_t*>(out.data()) + c->LeaderSize);
  return out;
}

// Where the next new block goes: the size rounded up to a whole block (10000 becomes 12288), or
// further on if space was already given out but not yet written. Without reservedEnd_, two new
// blocks in one operation could get the same address.
std::int64_t TPDXBlobStream::FileEnd() {
  std::int64_t size = stream_->Size();
  std::int64_t end = (size + kBlobBlockSize - 1) / kBlobBlockSize * kBlobBlockSize;
  return std::max(end, reservedEnd_);
}

void TPDXBlobStream::WriteBytesAt(std::int64_t offset, const void* data, std::size_t n) {
  stream_->SetPosition(offset);
  stream_->WriteBuffer(data, static_cast<std::int64_t>(n));
}

// Takes the first table from header_ and not from disk, so the header must have been locked first.
// The capacity checks keep every entry inside its block.
std::vector<TPDXBlobStream::Table> TPDXBlobStream::LoadTables() {
  std::vector<Table> tables;
  Table h;
  h.data = header_;
  h.offset = 0;
  h.tableOff = kHeaderTable;
  if (h.Capacity() > (kBlobBlockSize - kHeaderTable - 15) / 6) throw BlobCorrupt{};
  tables.push_back(std::move(h));
  std::int64_t fileBlocks = stream_->Size() / kBlobBlockSize;
  while (tables.back().Next() != 0) {
    std::uint32_t next = tables.back().Next();
    // More tables than the file has blocks means that the chain runs in a circle; this check ends
    // the loop.
    if (static_cast<std::int64_t>(tables.size()) > fileBlocks || next % kBlobBlockSize != 0 || next == 0 ||
        std::int64_t(next) + kBlobBlockSize > stream_->Size())
      throw BlobCorrupt{};
    Table t;
    t.offset = next;
    t.tableOff = kListTable;
    t.data.assign(kBlobBlockSize, 0);
    stream_->SetPosition(next);
    stream_->ReadBuffer(t.data.data(), kBlobBlockSize);
    if (t.data[0] != 1 || t.Capacity() > (kBlobBlockSize - kListTable - 15) / 6) throw BlobCorrupt{};
    tables.push_back(std::move(t));
  }
  return tables;
}

void TPDXBlobStream::SaveTables(std::vector<Table>& tables) {
  for (auto& t : tables) {
    if (!t.dirty) continue;
    if (t.offset == 0) {
      // Replaces the whole header image, so a change made to header_ after LoadTables would be
      // lost here. The disk gets it from the outermost UnlockBlobHeader.
      header_ = t.data;
    } else {
      WriteBytesAt(t.offset, t.data.data(), kBlobBlockSize);
    }
    t.dirty = false;
  }
}

TPDXBlobStream::Slot TPDXBlobStream::FirstReusable(std::vector<Table>& tables) {
  for (std::size_t ti = 0; ti < tables.size(); ++ti) {
    int used = tables[ti].Used();
    for (int i = 1; i <= used; ++i) {
      std::uint8_t type = tables[ti].Entry(i)[0];
      if (type == 0 || type == 1) return Slot{static_cast<int>(ti), i};
    }
  }
  return {};
}

// Lists one piece of free space: in a given-up entry if there is one, else behind the last table's
// used entries, else in a new table. The new table may move the vector's contents, so callers must
// not use a Table reference or an entry pointer after this call.
void TPDXBlobStream::PutEntry(std::vector<Table>& tables, std::uint8_t type, std::uint32_t address, std::uint16_t count) {
  Slot s = FirstReusable(tables);
  if (!s.Found()) {
    Table& last = tables.back();
    int used = last.Used();
    if (used < last.Capacity()) {
      s = Slot{static_cast<int>(tables.size() - 1), used + 1};
    } else {
      // A new free-list block at the end of the file, linked from the last table.
      std::int64_t at = FileEnd();
      reservedEnd_ = at + kBlobBlockSize;
      Table t;
      t.offset = at;
      t.tableOff = kListTable;
      t.data.assign(kBlobBlockSize, 0);
      t.data[0] = 1;
      le::PutU16(&t.data[1], 1);
      // A list block's table starts at byte 3, so it holds (4096 - 3 - 15) / 6 = 679 entries.
      le::PutU16(&t.data[3], 679);
      t.dirty = true;
      // The link is set before the new table is added, since adding it can leave the reference
      // last dangling.
      le::PutU32(last.data.data() + last.tableOff + 2, static_cast<std::uint32_t>(at));
      last.dirty = true;
      tables.push_back(std::move(t));
      s = Slot{static_cast<int>(tables.size() - 1), 1};
    }
  }
  SetEntry(tables[static_cast<std::size_t>(s.table)].Entry(s.index), type, address, count);
  tables[static_cast<std::size_t>(s.table)].dirty = true;
}

void TPDXBlobStream::WriteRunHead(std::uint32_t address, std::uint16_t blocks) {
  std::uint8_t head[3] = {4, 0, 0};
  le::PutU16(head + 1, blocks);
  WriteBytesAt(address, head, 3);
}

// Takes blocks from the end of a free run, so that the rest keeps its start and needs just a new
// count. Taking 1 of 4 blocks at 0x5000 leaves 3 there and returns 0x8000. The caller must have
// checked that the run is long enough, and must mark the table dirty.
std::uint32_t TPDXBlobStream::TakeFromRun(std::uint8_t* entry, std::uint32_t need) {
  std::uint32_t start = EntryAddress(entry);
  std::uint16_t count = le::U16(entry + 4);
  if (start < kBlobBlockSize || start % kBlobBlockSize != 0 ||
      std::int64_t(start) + std::int64_t(count) * kBlobBlockSize > stream_->Size())
    throw BlobCorrupt{};
  if (count > need) {
    le::PutU16(entry + 4, static_cast<std::uint16_t>(count - need));
    WriteRunHead(start, static_cast<std::uint16_t>(count - need));
    return start + (count - need) * kBlobBlockSize;
  }
  entry[0] = 0;  // the whole run is taken: its entry is free for reuse
  return start;
}

// XORs the block as 512 groups of four 16-bit words, one result per column, and stores the four at
// bytes 3 to 10. Those bytes are part of the sum and are zeroed first. Any later change to the
// block makes the words stale, so this comes last before writing.
void TPDXBlobStream::SetCheckWords(std::uint8_t* block) {
  std::memset(block + 3, 0, 8);
  std::uint16_t cw[4] = {};
  for (int g = 0; g < 512; ++g)
    for (int k = 0; k < 4; ++k) cw[k] ^= le::U16(block + 8 * g + 2 * k);
  for (int k = 0; k < 4; ++k) le::PutU16(block + 3 + 2 * k, cw[k]);
}

// Moves the values together so that all free paragraphs lie at the end of the block. Slots keep
// their numbers and only their first paragraph changes, so descriptors in records stay valid.
void TPDXBlobStream::Pack(std::uint8_t* block) {
  std::vector<int> used;
  for (int s = 0; s < kSlots; ++s)
    if (block[kSlotArea + 5 * s] != 0) used.push_back(s);
  // Going through the values in order of position means that each moves down onto space already
  // vacated; in slot order, one could overwrite another that has not been moved yet.
  std::sort(used.begin(), used.end(), [&](int a, int b) { return block[kSlotArea + 5 * a] < block[kSlotArea + 5 * b]; });
  int para = kFirstPara;
  for (int s : used) {
    std::uint8_t* e = block + kSlotArea + 5 * s;
    int paras = e[1];
    if (e[0] + paras > 256) throw BlobCorrupt{};
    if (e[0] != para) std::memmove(block + para * 16, block + e[0] * 16, std::size_t(paras) * 16);
    e[0] = static_cast<std::uint8_t>(para);
    para += paras;
  }
  // Byte 11 says that there may be gaps between the values; there are none now.
  block[11] = 0;
}

bool TPDXBlobStream::SmallBlockFits(std::uint8_t* e, std::uint32_t need, std::vector<std::uint8_t>& blk,
                                    Placement& place) {
  // The block itself says what is free (its slots), whatever the entry's count claims, so
  // a stale or second entry for one block never places a blob on paragraphs in use.
  ReadBlockAt(EntryAddress(e), blk.data());
  if (blk[0] != 3) throw BlobCorrupt{};
  int usedParas = 0, slot = -1;
  for (int s = kSlots - 1; s >= 0; --s) {
    const std::uint8_t* x = &blk[kSlotArea + 5 * s];
    if (x[0] == 0) {
      // The search runs downwards and keeps its first find, so the highest unused slot is taken.
      if (slot < 0) slot = s;
    } else {
      usedParas += x[1];
    }
  }
  if (usedParas > kParas) throw BlobCorrupt{};
  int freeParas = kParas - usedParas;
  if (slot >= 0 && freeParas >= static_cast<int>(need)) {
    place.SmallSlot = slot;
    place.SmallFreeBefore = freeParas;
    return true;
  }
  // The entry said more than the block holds: it is put right and passed over.
  if (slot < 0 || freeParas == 0) e[0] = 0;
  else le::PutU16(e + 4, static_cast<std::uint16_t>(freeParas));
  return false;
}

// Searches all tables once for the first entry that can take the value. For a short value it also
// notes the first free run, from which StoreSmall can take a block if no shared block has room.
TPDXBlobStream::Placement TPDXBlobStream::FindPlace(std::vector<Table>& tables, bool run, std::uint32_t need,
                                                    std::vector<std::uint8_t>& blk) {
  Placement place;
  for (std::size_t ti = 0; ti < tables.size(); ++ti) {
    int used = tables[ti].Used();
    for (int i = 1; i <= used; ++i) {
      std::uint8_t* e = tables[ti].Entry(i);
      std::uint16_t count = le::U16(e + 4);
      if (!place.Match.Found() && e[0] == (run ? 3 : 2) && count >= need) {
        // A refusal means that SmallBlockFits has corrected the entry, and that correction must be
        // saved too.
        if (run || SmallBlockFits(e, need, blk, place)) place.Match = Slot{static_cast<int>(ti), i};
        else tables[ti].dirty = true;
      }
      if (!run && !place.Fallback.Found() && e[0] == 3 && count >= 1) place.Fallback = Slot{static_cast<int>(ti), i};
    }
  }
  return place;
}

// Puts the value in the free run found, or at the end of the file. The image covers all the
// blocks, so what the value leaves of the last one is written as zeros.
std::uint32_t TPDXBlobStream::StoreRun(std::vector<Table>& tables, const Placement& place, const std::string& data,
                                       std::uint32_t need, std::uint16_t modNumber) {
  std::uint32_t address;
  if (place.Match.Found()) {
    address = TakeFromRun(tables[static_cast<std::size_t>(place.Match.table)].Entry(place.Match.index), need);
    tables[static_cast<std::size_t>(place.Match.table)].dirty = true;
  } else {
    address = static_cast<std::uint32_t>(FileEnd());
    reservedEnd_ = std::int64_t(address) + std::int64_t(need) * kBlobBlockSize;
  }
  const std::uint32_t L = static_cast<std::uint32_t>(data.size());
  std::string image(std::size_t(need) * kBlobBlockSize, '\0');
  image[0] = 2;
  le::PutU16(image.data() + 1, static_cast<std::uint16_t>(need));
  le::PutU32(image.data() + 3, L);
  le::PutU16(image.data() + 7, modNumber);
  std::memcpy(image.data() + 9, data.data(), L);
  WriteBytesAt(address, image.data(), image.size());
  return address;
}

std::uint32_t TPDXBlobStream::StoreSmall(std::vector<Table>& tables, const Placement& place, std::vector<std::uint8_t>& blk,
                                         const std::string& data, std::uint32_t need, std::uint16_t modNumber, int& slot) {
  std::uint32_t address;
  int freeBefore;
  if (place.Match.Found()) {
    Table& t = tables[static_cast<std::size_t>(place.Match.table)];
    std::uint8_t* e = t.Entry(place.Match.index);
    address = EntryAddress(e);
    ReadBlockAt(address, blk.data());
    freeBefore = place.SmallFreeBefore;
    slot = place.SmallSlot;
    int unused = 0;
    for (int s = 0; s < kSlots; ++s) unused += blk[kSlotArea + 5 * s] == 0;
    // The count of unused slots still includes the one about to be filled, so 1 means that this
    // value takes the last. A block without slots or paragraphs left has nothing to offer and
    // leaves the list.
    if (unused == 1 || freeBefore - static_cast<int>(need) == 0) e[0] = 0;
    else le::PutU16(e + 4, static_cast<std::uint16_t>(freeBefore - need));
    t.dirty = true;
  } else {
    if (place.Fallback.Found()) {
      Table& t = tables[static_cast<std::size_t>(place.Fallback.table)];
      address = TakeFromRun(t.Entry(place.Fallback.index), 1);
      t.dirty = true;
    } else {
      address = static_cast<std::uint32_t>(FileEnd());
      reservedEnd_ = std::int64_t(address) + kBlobBlockSize;
    }
    // A new sub-allocated block: nothing of a block looked at while searching stays in it.
    std::fill(blk.begin(), blk.end(), std::uint8_t{0});
    blk[0] = 3;
    le::PutU16(&blk[1], 1);
    slot = kSlots - 1;
    freeBefore = kParas;
    // Listing the rest may itself need a new list block at the end of the file. The reservation
    // above keeps that block off this one, which is not written yet.
    PutEntry(tables, 2, address, static_cast<std::uint16_t>(kParas - need));
  }
  // The next line works out the first free paragraph from the number in use, which is right only
  // when there are no gaps. With 230 free, 5 are in use and the value starts at 21 + 5 = 26.
  if (blk[11]) Pack(blk.data());
  int para = kFirstPara + (kParas - freeBefore);
  if (para + static_cast<int>(need) > 256) throw BlobCorrupt{};
  const std::uint32_t L = static_cast<std::uint32_t>(data.size());
  std::uint8_t* s = &blk[kSlotArea + 5 * slot];
  s[0] = static_cast<std::uint8_t>(para);
  s[1] = static_cast<std::uint8_t>(need);
  le::PutU16(s + 2, modNumber);
  // Bytes in the last paragraph, never 0: 40 bytes in 3 paragraphs leave 8, and 48 leave 16.
  s[4] = static_cast<std::uint8_t>(L - (need - 1) * 16);
  std::memcpy(&blk[para * 16], data.data(), L);
  SetCheckWords(blk.data());
  WriteBytesAt(address, blk.data(), kBlobBlockSize);
  return address;
}

// Finds space for a value, writes it and fills in its descriptor. The header must be locked and
// the data not empty.
PDXResult TPDXBlobStream::Store(const std::string& data, TPDXBlobDesc& desc) {
  const std::uint32_t L = static_cast<std::uint32_t>(data.size());
  std::uint32_t threshold = le::U16(&header_[19]);
  // An unusable setting in the header is replaced by 2048; 4087 is the most that one block can
  // hold after its 9-byte head.
  if (threshold == 0 || threshold > kBlobBlockSize - 9) threshold = 2048;
  // A long blob takes a run of whole blocks, a short one paragraphs of a sub-allocated block.
  const bool run = L >= threshold;
  // Both divisions round up: 5000 bytes with the head need 2 blocks, and 40 bytes need 3
  // paragraphs. The number of blocks is kept in 16 bits, hence the limit below.
  const std::uint32_t need = run ? (L + 9 + kBlobBlockSize - 1) / kBlobBlockSize : (L + 15) / 16;
  if (run && need > 0xFFFF) return 38;
  std::vector<Table> tables = LoadTables();
  std::vector<std::uint8_t> blk(kBlobBlockSize, 0);
  const Placement place = FindPlace(tables, run, need, blk);
  desc = TPDXBlobDesc{};
  desc.Length = L;
  desc.ModNumber = le::U16(&header_[3]);
  if (run) {
    desc.Address = StoreRun(tables, place, data, need, desc.ModNumber);
    // 255 lies outside the slot numbers 0 to 63, so it cannot be taken for a slot of a shared
    // block.
    desc.Slot = 255;
  } else {
    int slot = -1;
    desc.Address = StoreSmall(tables, place, blk, data, need, desc.ModNumber, slot);
    desc.Slot = static_cast<std::uint8_t>(slot);
  }
  SaveTables(tables);
  return 0;
}

// Posts one changed cache per call and returns the leader and descriptor to be put in that field
// of the record. Callers repeat it until it returns 0 with fieldNo 0. After a failure the cache
// stays modified, so the value can be posted again.
PDXResult TPDXBlobStream::PostNextBlob(int& fieldNo, std::string& leader) {
  fieldNo = 0;
  leader.clear();
  TPDXBlobCache* c = nullptr;
  for (auto& x : caches_)
    if (x->Modified) {
      c = x.get();
      break;
    }
  if (!c) return 0;
  if (!open_ || readOnly_) return 38;
  PDXResult r = 0;
  reservedEnd_ = 0;
  LockBlobHeader();
  std::vector<std::uint8_t> savedHeader = header_;
  std::string out(c->LeaderSize + kBlobDescriptorSize, '\0');
  std::memcpy(out.data(), c->Memory(), std::min<std::size_t>(c->LeaderSize, static_cast<std::size_t>(c->Size())));
  TPDXBlobDesc nd;
  try {
    if (c->Size() > 0) {
      if (c->Descriptor[0] == 0) {
        std::uint16_t m = le::U16(&header_[3]);
        // The number goes from 65535 to 1, so that 0 is not given out.
        if (m == 0xFFFF) m = 0;
        le::PutU16(&header_[3], static_cast<std::uint16_t>(m + 1));
      }
      r = Store(std::string(c->Memory(), static_cast<std::size_t>(c->Size())), nd);
    }
    if (r == 0) {
      // The previous value gives up its space once the new one is stored.
      if (TPDXBlobDesc::From(c->Descriptor).InFile()) DeleteBlob(c->Descriptor);
      nd.To(reinterpret_cast<std::uint8_t*>(out.data()) + c->LeaderSize);
    }
  } catch (const BlobCorrupt&) {
    r = 39;
  } catch (...) {
    r = 38;
  }
  // UnlockBlobHeader writes header_ even after a failure, so the image from before the attempt is
  // put back first.
  if (r != 0) header_ = savedHeader;
  try {
    UnlockBlobHeader();
  } catch (...) {
    if (r == 0) r = 38;
  }
  if (r == 0) {
    c->Modified = false;
    fieldNo = c->FieldNo;
    leader = out;
  }
  return r;
}

// Marks the value's space as free in its own block and reports through freed what is to be listed.
// Returns 32 if the block or slot holds no value.
PDXResult TPDXBlobStream::FreeBlobBlock(const TPDXBlobDesc& d, std::uint32_t base, FreedSpace& freed) {
  std::vector<std::uint8_t> blk(kBlobBlockSize);
  ReadBlockAt(base, blk.data());
  switch (blk[0]) {
    case 2: {
      freed.Count = le::U16(&blk[1]);
      if (freed.Count == 0 || std::int64_t(base) + std::int64_t(freed.Count) * kBlobBlockSize > stream_->Size())
        throw BlobCorrupt{};
      blk[0] = 4;
      le::PutU16(&blk[7], 0);
      WriteBytesAt(base, blk.data(), kBlobBlockSize);
      freed.Type = 3;
      return 0;
    }
    case 3: {
      int slot = d.Slot;
      if (slot >= kSlots || blk[kSlotArea + 5 * slot] == 0) return 32;
      int unusedOthers = 0, usedParas = 0, usedOthers = 0;
      for (int s = 0; s < kSlots; ++s) {
        if (s == slot) continue;
        const std::uint8_t* e = &blk[kSlotArea + 5 * s];
        if (e[0] == 0) ++unusedOthers;
        else {
          ++usedOthers;
          usedParas += e[1];
        }
      }
      if (usedParas > kParas) throw BlobCorrupt{};
      // When the last value leaves a shared block, the whole block becomes a free run of one.
      // WholeSmallBlock has ListFreeRun drop the paragraph entry, which would otherwise offer the
      // same space twice.
      if (usedOthers == 0) {
        blk[0] = 4;
        le::PutU16(&blk[1], 1);
        WriteBytesAt(base, blk.data(), 3);
        freed.Type = 3;
        freed.Count = 1;
        freed.WholeSmallBlock = true;
      } else {
        // While another slot is unused, closing the gap is put off until StoreSmall next uses the
        // block. If all the other 63 are in use, the block is packed at once.
        if (unusedOthers > 0) blk[11] = 1;
        std::uint8_t* e = &blk[kSlotArea + 5 * slot];
        e[0] = 0;
        le::PutU16(e + 2, 0);
        if (!blk[11]) Pack(blk.data());
        SetCheckWords(blk.data());
        WriteBytesAt(base, blk.data(), kBlobBlockSize);
        freed.Type = 2;
        freed.Count = static_cast<std::uint16_t>(kParas - usedParas);
      }
      return 0;
    }
    case 0:
    case 1:
    case 4:
      return 32;
    default:
      throw BlobCorrupt{};
  }
}

// Updates the block's entry if it has one. A block that was full had its entry given up, so it
// gets a new one.
void TPDXBlobStream::ListFreeParagraphs(std::vector<Table>& tables, std::uint32_t base, std::uint16_t count) {
  for (auto& t : tables) {
    int used = t.Used();
    for (int i = 1; i <= used; ++i) {
      std::uint8_t* e = t.Entry(i);
      if (e[0] == 2 && EntryAddress(e) == base) {
        le::PutU16(e + 4, count);
        t.dirty = true;
        return;
      }
    }
  }
  PutEntry(tables, 2, base, count);
}

// Lists a freed run, joined with its free neighbours so that long values find room. Two blocks
// freed at 0x5000 end at 0x7000; a free run of 3 there is absorbed, giving 5 blocks at 0x5000. The
// joined run is what later entries are compared with.
void TPDXBlobStream::ListFreeRun(std::vector<Table>& tables, std::uint32_t base, const FreedSpace& freed) {
  std::uint32_t start = base;
  std::uint32_t count = freed.Count;
  for (auto& t : tables) {
    int used = t.Used();
    for (int i = 1; i <= used; ++i) {
      std::uint8_t* e = t.Entry(i);
      std::uint32_t a = EntryAddress(e);
      if (freed.WholeSmallBlock && e[0] == 2 && a == base) {
        e[0] = 0;
        le::PutU16(e + 4, 1);
        t.dirty = true;
        continue;
      }
      if (e[0] != 3) continue;
      std::uint32_t c = le::U16(e + 4);
      std::uint64_t end = std::uint64_t(start) + std::uint64_t(count) * kBlobBlockSize;
      std::uint64_t eEnd = std::uint64_t(a) + std::uint64_t(c) * kBlobBlockSize;
      // A free run that touches or overlaps this one joins it.
      if ((a > start && a <= end) || (a < start && eEnd >= start)) {
        std::uint64_t newStart = std::min<std::uint64_t>(a, start);
        std::uint64_t newEnd = std::max(end, eEnd);
        start = static_cast<std::uint32_t>(newStart);
        count = static_cast<std::uint32_t>((newEnd - newStart) / kBlobBlockSize);
        e[0] = 0;
        t.dirty = true;
      }
    }
  }
  if (count > 0xFFFF) count = 0xFFFF;
  PutEntry(tables, 3, start, static_cast<std::uint16_t>(count));
  WriteRunHead(start, static_cast<std::uint16_t>(count));
}

// Frees a stored value in two steps: first its own block, then the free-space tables. It may run
// inside PostNextBlob's header lock, where the header is written by the outer unlock.
PDXResult TPDXBlobStream::DeleteBlob(const std::uint8_t* descriptor) {
  if (!open_ || readOnly_) return 39;
  TPDXBlobDesc d = TPDXBlobDesc::From(descriptor);
  PDXResult r = 0;
  LockBlobHeader();
  try {
    const std::uint32_t base = d.Address & ~std::uint32_t(0xFF);
    FreedSpace freed;
    r = base < kBlobBlockSize ? 32 : FreeBlobBlock(d, base, freed);
    if (r == 0) {
      // The space is listed as free: paragraphs of a sub-allocated block, or a run of blocks.
      std::vector<Table> tables = LoadTables();
      // Space reserved by an earlier Store has been written by now, so the file size covers it and
      // the reservation can go.
      reservedEnd_ = 0;
      if (freed.Type == 2) ListFreeParagraphs(tables, base, freed.Count);
      else ListFreeRun(tables, base, freed);
      SaveTables(tables);
    }
  } catch (...) {
    r = 39;
  }
  try {
    UnlockBlobHeader();
  } catch (...) {
    r = 39;
  }
  return r;
}
