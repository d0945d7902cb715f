#pragma once
// The shared lock file "PDXLocks.LCK" of a table directory: who is connected, which
// tables each user has open (shared or exclusive) and which records each has locked.
// Processes coordinate through byte-range locks on the file (open-file-description locks,
// so two opens in one process are two users, as two handles are): a held slot byte marks
// a live user, a held mutex byte guards the directory (byte 0) or one table.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/fileenv.h"
#include "paradox/pdxerrors.h"

// What the lock file keeps about one open table object.
struct TPDXLockClient {
  std::string FileName;  // the table's data file
  int StartBlock = 0;    // start of the table's chunk chain
  int Entry = 0;         // directory entry number = mutex index
  int Instance = 0;      // instance number of a shared open
  bool Exclusive = false;
  int FileType = 2;      // 2 = no primary index
};

constexpr const char* kPdxLockFileName = "PDXLocks.LCK";

class TPDXLck {
 public:
  // The lock file is created, opened, written and removed through env.
  TPDXLck(std::string path, TFileEnv& env);
  ~TPDXLck();
  TPDXLck(const TPDXLck&) = delete;
  TPDXLck& operator=(const TPDXLck&) = delete;

  const std::string& Path() const { return path_; }
  bool IsOpen() const { return fd_ >= 0; }
  int UserSlot() const { return slot_; }
  std::int32_t LoginTime() const { return time_; }
  // How long LockMutex keeps trying, in milliseconds.
  int MutexTimeoutMs = 60000;

  // Creates the file when missing, opens it shared. Raises the stream exceptions.
  PDXResult Open();
  // Closes the file and deletes it unless another user still has it open.
  void Close();
  // Takes the first free user slot: 0, or 102 when all 300 are taken.
  PDXResult RegisterUser(const std::string& name = std::string());
  // The name of the user last found holding a conflicting lock (empty when none).
  std::string GetHolderName();

  // The mutex of the directory (0) or of a table's entry. Holds nest: a mutex taken again
  // by the same user is released by the last matching UnlockMutex.
  PDXResult LockMutex(int e);
  PDXResult UnlockMutex(int e);

  PDXResult FindTable(const std::string& name, bool add, int& startBlock, int& entry);
  PDXResult RegisterTableOpen(TPDXLockClient& table, bool exclusiveDefault = false);
  PDXResult UnregisterTableOpen(TPDXLockClient& table);
  PDXResult ReleaseTableLocks(TPDXLockClient& table);
  PDXResult ReleaseUserLocks(int startBlock, int slot, int instance, std::int32_t time);

  PDXResult LockRecord(TPDXLockClient& table, std::uint32_t key);
  PDXResult UnlockRecord(TPDXLockClient& table, std::uint32_t key);
  std::uint32_t LockedRecordLocation(TPDXLockClient& table, std::uint32_t key);
  PDXResult RecordsDeleted(TPDXLockClient& table, std::uint32_t number);
  PDXResult RecordsShiftedUp(TPDXLockClient& table, int block, int position);
  PDXResult RecordsShiftedDown(TPDXLockClient& table, int block, int position);
  PDXResult RecordMoved(TPDXLockClient& table, int block, int position, int newBlock);

  // Writes the 8192-byte image of a new lock file to path.
  static void CreateLockFile(const std::string& path, TFileEnv& env);

  struct Entry {
    std::uint8_t Type = 0;
    std::uint16_t Slot = 0;
    std::int32_t Time = 0;
    std::uint8_t Instance = 0;
    std::uint32_t Location = 0;
    std::uint32_t Key = 0;
  };
  struct Chunk {
    int Block = 0;
    std::vector<std::uint8_t> Data;  // header and entries
    int Owner() const;
    int Blocks() const;
    int Replaced() const;
    int Count() const;
    int Capacity() const;  // table entries
  };

 private:
  bool IsUserAlive(int slot, std::int32_t time);
  int FileBlocks();
  void ReadAt(std::int64_t off, void* buf, std::size_t n);
  void WriteAt(std::int64_t off, const void* buf, std::size_t n);
  Chunk ReadChunk(int block);
  Chunk FollowChain(int start);
  int GrowChunk(int block);
  std::vector<Entry> Entries(const Chunk& c);
  void SaveEntries(Chunk& c, const std::vector<Entry>& entries);
  void WriteChunkHeader(const Chunk& c);
  void RemoveUser(std::vector<Entry>& entries, int slot, std::int32_t time, int instance);
  bool SetLock(std::int64_t offset, short type, bool wait);
  // Applies change to every record lock of the table's current chunk; writes the entries
  // back when it changed one.
  PDXResult UpdateRecordLocks(TPDXLockClient& table, const std::function<bool(Entry&)>& change);

  std::string path_;
  TFileEnv& env_;
  int fd_ = -1;
  int slot_ = 0;
  std::int32_t time_ = 0;
  int dirStart_ = 7;
  int holderSlot_ = 0;
  std::map<int, int> mutexDepth_;
};
