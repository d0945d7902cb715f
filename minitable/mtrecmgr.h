#pragma once
// The record file of a MiniTable table: fixed-length record slots, the pinned record
// images, the work buffers and the free slots.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "minitable/mtmappedfile.h"

class TFileEnv;

class TmtbRecMgr {
 public:
  // Every file of the table is opened, written and created through env.
  explicit TmtbRecMgr(TFileEnv& env) : env_(&env) {}
  virtual ~TmtbRecMgr();
  TFileEnv& FileEnv() const { return *env_; }

  void OpenRecordFile(const std::string& name, int recordLength, bool writable);
  void CloseRecordFile();
  std::uint8_t* WorkBuffer(int i) { return wb_[i]; }
  std::uint8_t* PinRecord(std::int32_t n);
  void UnpinRecord(std::int32_t n);
  void PutRecord(std::int32_t n, const std::uint8_t* image);
  void ForgetRecord(std::int32_t n);
  void ReadRecord(std::uint8_t* image, std::int32_t n);
  void ReadRecordFromFile(std::uint8_t* image, std::int32_t n);
  void WriteRecordToFile(const std::uint8_t* image, std::int32_t n);
  std::int32_t TruncateRecords(std::int32_t k);
  std::int32_t CheckedRecordCount();
  void CopyRecord(const std::uint8_t* from, std::uint8_t* to) const;
  void FillRecord(std::uint8_t* image, std::uint8_t byte) const;
  // Appends ten free slots to the file and to the end of the free-slot chain.
  void AddFreeSlots();
  // Makes slot n free at the end of the free-slot chain.
  void AppendFreeSlot(std::int32_t n);
  // Takes the record file's size again after another opener changed the table.
  void RefreshRecordFile();
  TMappedFile& RecordFile() { return recFile_; }
  // The image of a free slot: 0xFF in byte 0, the next free slot at bytes 4..7.
  std::vector<std::uint8_t> FreeSlotImage(std::int32_t next) const;
  void LoadFreeList(std::int32_t count, std::int32_t first);
  void SaveFreeList();
  void ScanFreeSlots();
  void ClearCache();
  int CacheSlots() const { return mask_ + 1; }
  int RecordLength() const { return R_; }
  std::int32_t SlotCount() const { return slotCount_; }
  const std::deque<std::int32_t>& FreeSlots() const { return freeList_; }
  bool IsFreeListed(std::int32_t n) const {
    return n >= 0 && static_cast<std::size_t>(n) < isFree_.size() && isFree_[n];
  }

 protected:
  void AllocCache();
  void FreeCache();
  void AddToFreeList(std::int32_t n);
  void RemoveFreeFront();
  void SetFreeLink(std::int32_t slot, std::int32_t next);
  void ClearFreeList();
  [[noreturn]] void IOError(std::int32_t n);

  struct CacheSlot {
    std::int32_t pins = 0;
    std::int32_t rec = -1;
    std::uint8_t* image = nullptr;
  };
  TFileEnv* env_;
  std::string recName_;
  std::int32_t slotCount_ = 0;
  std::vector<std::uint8_t> workBlock_;
  std::vector<std::uint8_t> cacheBlock_;
  int mask_ = 0;
  TMappedFile recFile_;
  int R_ = 0;
  CacheSlot cache_[32];
  std::uint8_t* wb_[7] = {};
  std::vector<std::uint8_t> scratch_;  // private record image for searches
  std::deque<std::int32_t> freeList_;
  std::vector<bool> isFree_;
};
