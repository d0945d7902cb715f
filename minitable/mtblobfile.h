#pragma once
// The blob file of a MiniTable table: chains of fixed-size blocks holding the contents of
// blob fields, and the in-memory holder of one field's content.

#include <cstdint>
#include <string>
#include <vector>

#include "base/stream.h"
#include "minitable/mtmappedfile.h"

class TmtbDBEng;

struct TBlob {
  int field = 0;
  std::int32_t rec = -1;
  TMemoryStream data;
  std::uint8_t state = 0;  // 0 not loaded, 1 loaded, 2 changed
};

class TBlobFile {
 public:
  TBlobFile(TFileEnv& env, const std::string& fileName, TmtbDBEng* engine, bool readOnly);
  ~TBlobFile();
  // A writable file keeps at least five free blocks: whether it needs more, and adding them.
  bool NeedsFreeBlocks() const;
  void Prepare();
  // A writable file with more than ten free blocks is compacted before it closes.
  bool NeedsCompaction() const;
  void Upkeep();
  void SetObserver(const TMappedFile::TObserver& observer) { file_.SetObserver(observer); }
  TMappedFile& File() { return file_; }
  void Empty();
  std::int32_t WriteNewBlob(std::int32_t total, std::int32_t count, const std::uint8_t* data,
                            std::int32_t prev, int field, std::int32_t owner);
  std::int32_t RewriteBlob(std::int32_t first, std::int32_t newTotal, const std::uint8_t* data,
                           std::int32_t count);
  void DeleteChain(std::int32_t first);
  void FreeBlock(std::int32_t address);
  std::int32_t ReadBlobHeader(std::int32_t first, std::int32_t& total, std::int32_t& field);
  void ReadBlob(std::int32_t first, std::string& dest);
  void SetOwner(std::int32_t first, std::int32_t rec);
  std::int32_t BlockCount();
  void AddFreeBlocks();
  void LoadFreeList(std::int32_t firstFree);
  void Compact();
  const std::vector<std::int32_t>& FreeBlocks() const { return free_; }
  std::int32_t BlockSize() const { return B_; }

 private:
  struct Header {
    std::int32_t next, prev, used, owner, total, field;
    std::int32_t self = -1;  // the block's address, when read by WalkChain
  };
  // Calls visit(step, header) for every block of the chain at first, refusing blocks that
  // do not belong to it.
  template <typename Visit>
  void WalkChain(std::int32_t first, Visit visit);
  static Header FreeHeader(std::int32_t nextFree) { return Header{-1, -1, -1, -1, nextFree, -1}; }
  static void PutHeader(std::uint8_t* b, const Header& h);
  void WriteBlock(std::int32_t a, const Header& h, const std::uint8_t* payload);
  void CheckAddress(std::int32_t a);
  Header ReadHeader(std::int32_t a);
  void WriteHeader(std::int32_t a, const Header& h);
  void WriteFreeHeader(std::int32_t a, std::int32_t nextFree);
  void SetFirstFree(std::int32_t a);
  void EnsureFree();

  TMappedFile file_;
  std::vector<std::uint8_t> block_;  // one block written by WriteBlock
  std::string name_;
  std::int32_t B_ = 512;
  std::int32_t P_ = 488;
  TmtbDBEng* engine_;
  std::vector<std::int32_t> free_;
  bool readOnly_;
};
