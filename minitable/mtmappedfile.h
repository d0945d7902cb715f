#pragma once
// A random-access file mapped into memory, the file object of every MiniTable member.
//
// Every write reaches the file when it is made: the mapping shares the operating system's
// page cache, so a write is in the file (and seen by every other opener) as soon as the
// call returns, and survives the end of the process however it ends. The page cache is
// the only cache; there is no private copy to write out. A file grows through positioned
// writes, so a region is never part of the file before its bytes are.
//
// A change observer, when set, is told of every range a Write or Truncate is about to
// change (a truncation changes the bytes from the new size to the old), before the change;
// the table engine keeps its journal with it and tests make steps fail through it.
//
// Opening, writing (into the mapping, or at the end through the descriptor), cutting and
// closing are steps of the file layer the file was opened through (base/fileenv.h); a new
// member file is put in place whole by the layer, never made by emptying an old one.

#include <cstdint>
#include <functional>
#include <string>

class TFileEnv;

class TMappedFile {
 public:
  using TObserver = std::function<void(std::int64_t pos, std::int64_t length)>;

  TMappedFile() = default;
  ~TMappedFile();
  TMappedFile(const TMappedFile&) = delete;
  TMappedFile& operator=(const TMappedFile&) = delete;

  void Open(TFileEnv& env, const std::string& path, bool writable);  // raises EFOpenError
  // A new empty file, opened for writing; an old file of that name is replaced by an
  // empty one through the layer's atomic replacement. Raises EFCreateError.
  void Create(TFileEnv& env, const std::string& path);
  // Empties an existing member in place, so that every other opener keeps seeing the same
  // file (an index rebuilt under the change lock), or creates it when missing.
  void CreateInPlace(TFileEnv& env, const std::string& path);
  bool IsOpen() const { return fd_ >= 0; }
  bool Writable() const { return writable_; }
  void Close();
  std::int64_t Size() const { return size_; }
  // Reads up to n bytes at pos; returns the bytes read (short at the end of the file).
  std::int64_t Read(std::int64_t pos, void* buffer, std::int64_t n) const;
  // Raises EInOutError when the file cannot take the bytes.
  void Write(std::int64_t pos, const void* buffer, std::int64_t n);
  void Truncate(std::int64_t size);
  // Takes the file's size again after another opener changed it.
  void Refresh();
  const std::string& Path() const { return path_; }
  void SetObserver(TObserver observer) { observer_ = std::move(observer); }
  // Writes and truncates without telling the observer (journal replay, state blocks).
  void WriteUnobserved(std::int64_t pos, const void* buffer, std::int64_t n);
  void TruncateUnobserved(std::int64_t size);
  int Descriptor() const { return fd_; }
  TFileEnv& Env() const { return *env_; }

 private:
  void Adopt(TFileEnv& env, int fd, const std::string& path, bool writable);
  void Map(std::int64_t capacity);
  void Reserve(std::int64_t size);
  // Raises "<doing>：<what err means>" (a full disk as EMTDiskFull).
  [[noreturn]] void Fail(int err, const std::string& doing) const;

  TFileEnv* env_ = nullptr;
  int fd_ = -1;
  bool writable_ = false;
  std::int64_t size_ = 0;
  std::uint8_t* map_ = nullptr;
  std::int64_t capacity_ = 0;
  std::string path_;
  TObserver observer_;
};
