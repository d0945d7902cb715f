#pragma once
// The blob file (".MB") of a table: memo, graphic, formatted-memo, OLE and binary values.
// Blobs of 2048 bytes or more take runs of whole 4096-byte blocks; smaller ones share
// sub-allocated blocks of 64 slots and 16-byte paragraphs. Free space is listed in free
// tables (in the header block and in chained free-list blocks). While a record is edited
// the new value of each blob field is kept in a memory cache and written when the record
// is posted.
//
// A record's blob field ends with a 10-byte descriptor: slot index (255 for a run),
// address bits 8-23 (word) and 24-31 (byte), 32-bit length, 16-bit modification number.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/stream.h"
#include "paradox/pdxerrors.h"

constexpr int kBlobBlockSize = 4096;
constexpr int kBlobDescriptorSize = 10;

class TPDXBlobCache : public TMemoryStream {
 public:
  std::uint16_t FieldNo = 0;
  std::uint16_t LeaderSize = 0;
  bool IsOpen = false;
  bool Modified = false;
  std::uint8_t Descriptor[kBlobDescriptorSize] = {};
  bool Memo = false;
};

// The parts of a blob descriptor.
struct TPDXBlobDesc {
  std::uint8_t Slot = 0;
  std::uint32_t Address = 0;
  std::uint32_t Length = 0;
  std::uint16_t ModNumber = 0;
  static TPDXBlobDesc From(const std::uint8_t* d);
  void To(std::uint8_t* d) const;
  bool InFile() const { return Slot != 0 || Address != 0 || ModNumber != 0; }
};

class TPDXBlobStream {
 public:
  // The file is opened and written through env.
  TPDXBlobStream(std::string fileName, TFileEnv& env);
  virtual ~TPDXBlobStream();
  TPDXBlobStream(const TPDXBlobStream&) = delete;
  TPDXBlobStream& operator=(const TPDXBlobStream&) = delete;

  const std::string& FileName() const { return fileName_; }
  bool IsOpen() const { return open_; }

  PDXResult OpenFile(bool readOnly = false);
  void CloseFile();
  void FlushFile();

  void AddBlobField(int fieldNo, int leaderSize, bool memo);
  TPDXBlobCache* Cache(int fieldNo);
  PDXResult OpenBlobCache(int fieldNo, const std::uint8_t* descriptor);
  PDXResult CloseBlobCache(int fieldNo);
  std::uint32_t GetBlobCacheSize(int fieldNo, const std::uint8_t* descriptor);
  PDXResult ReadBlobBytes(int fieldNo, const std::uint8_t* descriptor, std::uint32_t& count, void* buffer,
                          std::uint32_t wanted, std::uint32_t position);
  PDXResult WriteBlobCache(int fieldNo, std::uint32_t position, std::uint32_t count, const void* buffer);
  PDXResult TruncateBlobCache(int fieldNo, std::uint32_t newSize);
  std::string GetBlobLeader(int fieldNo);
  // Writes the first modified cache; fieldNo 0 when none is modified.
  PDXResult PostNextBlob(int& fieldNo, std::string& leaderAndDescriptor);
  PDXResult DeleteBlob(const std::uint8_t* descriptor);

  void ReadHeaderBlock();
  void WriteHeaderBlock();
  void LockBlobHeader();
  void UnlockBlobHeader();
  virtual void ReadBlobBlock();
  virtual void WriteBlobBlock();
  void GotoBlobBlock(int block);

  // Writes the header block of a new, empty blob file.
  static void WriteNewFile(TStream& out);

 private:
  struct Table;
  struct Slot {
    int table = -1, index = 0;
    bool Found() const { return table >= 0; }
  };
  std::vector<Table> LoadTables();
  void SaveTables(std::vector<Table>& tables);
  Slot FirstReusable(std::vector<Table>& tables);
  void PutEntry(std::vector<Table>& tables, std::uint8_t type, std::uint32_t address, std::uint16_t count);
  PDXResult Store(const std::string& data, TPDXBlobDesc& desc);
  // Where a blob of need units goes: the entry of a free run (a long blob) or of a
  // sub-allocated block with room and the slot in it (a short one), else for a short
  // one a free run to take a block from; none found: at the file's end.
  struct Placement {
    Slot Match, Fallback;
    int SmallSlot = -1, SmallFreeBefore = 0;
  };
  Placement FindPlace(std::vector<Table>& tables, bool run, std::uint32_t need, std::vector<std::uint8_t>& blk);
  // Whether the sub-allocated block of entry e (read into blk) has a free slot and need
  // paragraphs; an entry that claims more than its block holds is put right.
  bool SmallBlockFits(std::uint8_t* e, std::uint32_t need, std::vector<std::uint8_t>& blk, Placement& place);
  // Write the blob where place says and give its address (and slot).
  std::uint32_t StoreRun(std::vector<Table>& tables, const Placement& place, const std::string& data, std::uint32_t need,
                         std::uint16_t modNumber);
  std::uint32_t StoreSmall(std::vector<Table>& tables, const Placement& place, std::vector<std::uint8_t>& blk,
                           const std::string& data, std::uint32_t need, std::uint16_t modNumber, int& slot);
  // What deleting a blob freed: paragraphs of a sub-allocated block (type 2, the block's
  // free paragraphs) or a run of blocks (type 3).
  struct FreedSpace {
    std::uint8_t Type = 0;
    std::uint16_t Count = 0;
    bool WholeSmallBlock = false;  // the last blob of a sub-allocated block went
  };
  // Marks the blob's space free in its block at base: 0, or 32 when it holds no such blob.
  PDXResult FreeBlobBlock(const TPDXBlobDesc& d, std::uint32_t base, FreedSpace& freed);
  void ListFreeParagraphs(std::vector<Table>& tables, std::uint32_t base, std::uint16_t count);
  // Lists the freed run of blocks at base, joined with the free runs it touches.
  void ListFreeRun(std::vector<Table>& tables, std::uint32_t base, const FreedSpace& freed);
  std::int64_t FileEnd();
  void ReadBlockAt(std::uint32_t address, std::uint8_t* out);
  void WriteBytesAt(std::int64_t offset, const void* data, std::size_t n);
  // Takes need blocks from the free run listed in entry: the tail of a longer run, or the
  // whole run. Returns the address taken.
  std::uint32_t TakeFromRun(std::uint8_t* entry, std::uint32_t need);
  // The 3-byte head of a free run: kind 4 and its number of blocks.
  void WriteRunHead(std::uint32_t address, std::uint16_t blocks);
  void Pack(std::uint8_t* block);
  static void SetCheckWords(std::uint8_t* block);
  bool ValidSmallSlot(const std::uint8_t* block, int slot) const;

  std::string fileName_;
  TFileEnv& env_;
  std::unique_ptr<TFileStream> stream_;
  bool open_ = false;
  bool readOnly_ = false;
  std::vector<std::uint8_t> header_, freeBlock_, block_;
  int curBlock_ = 0;
  int headerLock_ = 0;
  std::int64_t reservedEnd_ = 0;
  std::vector<std::unique_ptr<TPDXBlobCache>> caches_;
};
