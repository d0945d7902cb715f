#pragma once
// A random-access file with a block cache, the file object of every MiniTable member.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

// A random-access file with a write-back block cache. Reads and writes go through cached
// 4 KiB blocks; dirty blocks reach the file on Flush, on Close, when the cache is full and,
// for a file still open when the process ends through exit(), at exit.
class TBlockFile {
 public:
  TBlockFile() = default;
  ~TBlockFile();
  TBlockFile(const TBlockFile&) = delete;
  TBlockFile& operator=(const TBlockFile&) = delete;

  void Open(const std::string& path, bool writable);  // raises EFOpenError
  void Create(const std::string& path);               // create or truncate; raises EFCreateError
  bool IsOpen() const { return fd_ >= 0; }
  bool Writable() const { return writable_; }
  // Writes what is pending and closes; the file is closed even when writing fails, and
  // the failure is then raised (EInOutError).
  void Close();
  std::int64_t Size() const { return size_; }
  // Reads up to n bytes at pos; returns the bytes read (short at the end of the file).
  std::int64_t Read(std::int64_t pos, void* buffer, std::int64_t n);
  void Write(std::int64_t pos, const void* buffer, std::int64_t n);  // raises EInOutError
  void Truncate(std::int64_t size);
  void Flush();
  const std::string& Path() const { return path_; }
  bool OwnedByThisProcess() const;

 private:
  void Register();
  void Unregister();
  static constexpr std::int64_t kBlock = 4096;
  static constexpr std::size_t kMaxBlocks = 8192;
  struct Block {
    std::unique_ptr<std::uint8_t[]> data;
    bool dirty = false;
  };
  Block& GetBlock(std::int64_t index);
  // Calls run(block, offset in block, bytes done, bytes in block) for the blocks that bytes
  // pos .. pos + n - 1 touch, in order.
  template <typename Run>
  void ForEachRun(std::int64_t pos, std::int64_t n, Run run) {
    for (std::int64_t done = 0; done < n;) {
      std::int64_t p = pos + done;
      std::int64_t off = p % kBlock;
      std::int64_t take = std::min(n - done, kBlock - off);
      run(GetBlock(p / kBlock), off, done, take);
      done += take;
    }
  }
  int fd_ = -1;
  bool writable_ = false;
  std::int64_t size_ = 0;
  std::int64_t diskSize_ = 0;
  std::unordered_map<std::int64_t, Block> cache_;
  std::int64_t lastIndex_ = -1;
  Block* last_ = nullptr;
  std::string path_;
  int ownerPid_ = 0;
};
