/*
 * Serves reads and writes at any position from cached blocks and delays writing until a flush.
 * GetBlock loads a block on demand, Write changes it in memory and marks it dirty, and Flush puts
 * dirty blocks on disk. size_ is the length callers see, while diskSize_ is the length the file is
 * known to have, and it limits what GetBlock loads. Open and Create enter writable files in a
 * process-wide registry, which an exit handler flushes; Close takes them out again.
 */
#include "minitable/mtblockfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "base/exception.h"

namespace {

// Writable files of this process that are open. A process that ends through exit() while
// tables are still open (never closed or destroyed) gets their pending blocks written by
// FlushOpenFilesAtExit; a child made by fork() leaves its parent's files alone.
struct OpenFileRegistry {
  std::mutex lock;
  // Plain pointers that own nothing: a file must leave the set before its object is destroyed,
  // which the destructor sees to through Close.
  std::unordered_set<TBlockFile*> files;
};

void FlushOpenFilesAtExit();

OpenFileRegistry& Registry() {
  // Never destroyed: it must outlive every static object that still holds a file.
  static OpenFileRegistry* registry = [] {
    auto* r = new OpenFileRegistry;
    // Runs once, when the registry is first used, so the handler is installed only in a process
    // that opened a writable file or closed one.
    std::atexit(FlushOpenFilesAtExit);
    return r;
  }();
  return *registry;
}

void FlushOpenFilesAtExit() {
  OpenFileRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.lock);
  for (TBlockFile* f : r.files) {
    // After fork() the child holds copies of these objects with the parent's process id in them,
    // so it skips them and does not write the parent's pending blocks a second time.
    if (!f->OwnedByThisProcess()) continue;
    try {
      // Errors are caught per file, so that one failure does not keep the remaining files from
      // being written.
      f->Flush();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
    }
  }
}

// Repeats a positioned read or write until n bytes moved, the file ended (a read giving
// 0) or it failed; returns the bytes moved.
template <typename Transfer>
std::int64_t TransferAll(Transfer transfer, std::int64_t n, const char* what, const std::string& path) {
  std::int64_t done = 0;
  while (done < n) {
    ssize_t r = transfer(done);
    if (r < 0) {
      // A signal interrupted the call before it moved anything; the same position is tried again.
      if (errno == EINTR) continue;
      throw EInOutError(std::string(what) + " error on \"" + path + "\". " + std::strerror(errno));
    }
    if (r == 0) break;
    done += r;
  }
  return done;
}

}  // namespace

TBlockFile::~TBlockFile() {
  // An exception leaving a destructor would end the program, so a write failure is lost here. A
  // caller that needs to know of it must call Close itself.
  try {
    Close();
  } catch (...) {
  }
}

void TBlockFile::Register() {
  ownerPid_ = ::getpid();
  OpenFileRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.files.insert(this);
}

void TBlockFile::Unregister() {
  OpenFileRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.files.erase(this);
}

bool TBlockFile::OwnedByThisProcess() const { return ownerPid_ == ::getpid(); }

void TBlockFile::Open(const std::string& path, bool writable) {
  // Closing the previous file can raise its pending write error, in which case the new file is not
  // opened.
  Close();
  int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) throw EFOpenError("Cannot open file \"" + path + "\". " + std::strerror(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    throw EFOpenError("Cannot open file \"" + path + "\". " + std::strerror(errno));
  }
  // The members are set only after both system calls succeeded, so a failed Open leaves the object
  // closed.
  fd_ = fd;
  writable_ = writable;
  size_ = diskSize_ = st.st_size;
  path_ = path;
  if (writable_) Register();
}

void TBlockFile::Create(const std::string& path) {
  Close();
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw EFCreateError("Cannot create file \"" + path + "\". " + std::strerror(errno));
  fd_ = fd;
  writable_ = true;
  size_ = diskSize_ = 0;
  path_ = path;
  Register();
}

void TBlockFile::Close() {
  if (fd_ < 0) return;
  std::string error;
  try {
    Flush();
  } catch (const std::exception& e) {
    error = e.what();
  }
  // Done even when the flush failed; otherwise the exit handler would keep a pointer to an object
  // that may be gone.
  if (writable_) Unregister();
  ::close(fd_);
  fd_ = -1;
  cache_.clear();
  // last_ points into cache_, so it is reset together with it.
  last_ = nullptr;
  lastIndex_ = -1;
  if (!error.empty()) throw EInOutError(error);
}

// Returns the cached block, loading it if needed. The reference holds until the cache is cleared
// or the block is erased, so callers finish with one block before they ask for the next.
TBlockFile::Block& TBlockFile::GetBlock(std::int64_t index) {
  if (index == lastIndex_ && last_) return *last_;
  auto it = cache_.find(index);
  if (it == cache_.end()) {
    // A full cache, 8192 blocks or 32 MiB, is written out and dropped as a whole; no single block
    // is chosen for removal.
    if (cache_.size() >= kMaxBlocks) {
      Flush();
      cache_.clear();
    }
    Block b;
    b.data.reset(new std::uint8_t[kBlock]);
    std::memset(b.data.get(), 0, kBlock);
    std::int64_t start = index * kBlock;
    if (start < diskSize_) {
      // Only bytes the file has are read and the rest stays zero. With diskSize_ = 5000, block 1
      // starts at 4096 and takes 904 bytes.
      std::int64_t want = std::min<std::int64_t>(kBlock, diskSize_ - start);
      std::uint8_t* data = b.data.get();
      TransferAll(
          [&](std::int64_t done) {
            return ::pread(fd_, data + done, static_cast<std::size_t>(want - done), start + done);
          },
          want, "Read", path_);
    }
    it = cache_.emplace(index, std::move(b)).first;
  }
  lastIndex_ = index;
  last_ = &it->second;
  return it->second;
}

std::int64_t TBlockFile::Read(std::int64_t pos, void* buffer, std::int64_t n) {
  if (fd_ < 0) throw EInOutError("File not open");
  if (pos < 0 || n <= 0 || pos >= size_) return 0;
  // With size_ = 5000, a read of 2000 bytes at 4000 is cut to 1000: 96 from block 0 and 904 from
  // block 1.
  n = std::min(n, size_ - pos);
  auto* out = static_cast<std::uint8_t*>(buffer);
  ForEachRun(pos, n, [&](Block& b, std::int64_t off, std::int64_t done, std::int64_t take) {
    std::memcpy(out + done, b.data.get() + off, static_cast<std::size_t>(take));
  });
  return n;
}

void TBlockFile::Write(std::int64_t pos, const void* buffer, std::int64_t n) {
  if (fd_ < 0) throw EInOutError("File not open");
  if (!writable_) throw EInOutError("File \"" + path_ + "\" is open for reading only");
  if (pos < 0) throw EInOutError("Seek error on \"" + path_ + "\"");
  if (n <= 0) return;
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  ForEachRun(pos, n, [&](Block& b, std::int64_t off, std::int64_t done, std::int64_t take) {
    std::memcpy(b.data.get() + off, in + done, static_cast<std::size_t>(take));
    b.dirty = true;
  });
  // A write past the end raises size_ only; diskSize_ follows when Flush has run.
  size_ = std::max(size_, pos + n);
}

void TBlockFile::Truncate(std::int64_t size) {
  if (fd_ < 0) throw EInOutError("File not open");
  if (!writable_) throw EInOutError("File \"" + path_ + "\" is open for reading only");
  if (size < 0) size = 0;
  // Rounded up so that a partly kept block stays: 5000 bytes keep blocks 0 and 1. Dirty blocks
  // beyond are dropped unwritten, as their content is cut off.
  std::int64_t keepBlocks = (size + kBlock - 1) / kBlock;
  for (auto it = cache_.begin(); it != cache_.end();) {
    if (it->first >= keepBlocks) {
      it = cache_.erase(it);
    } else {
      ++it;
    }
  }
  last_ = nullptr;
  lastIndex_ = -1;
  if (size % kBlock != 0) {
    auto it = cache_.find(size / kBlock);
    if (it != cache_.end()) {
      std::int64_t off = size % kBlock;
      // Clears the cut-off bytes of the last kept block; a later write further on would otherwise
      // bring them back as content of the gap.
      std::memset(it->second.data.get() + off, 0, static_cast<std::size_t>(kBlock - off));
    }
  }
  if (::ftruncate(fd_, size) != 0)
    throw EInOutError("Cannot truncate \"" + path_ + "\". " + std::strerror(errno));
  size_ = diskSize_ = size;
}

void TBlockFile::Flush() {
  if (fd_ < 0 || !writable_) return;
  std::vector<std::int64_t> dirty;
  for (auto& [index, block] : cache_)
    if (block.dirty) dirty.push_back(index);
  // Ascending order makes the writes run forward through the file.
  std::sort(dirty.begin(), dirty.end());
  for (std::int64_t index : dirty) {
    Block& b = cache_[index];
    std::int64_t start = index * kBlock;
    // The last block is written only up to size_, so its zero padding does not lengthen the file.
    std::int64_t len = std::min<std::int64_t>(kBlock, size_ - start);
    const std::uint8_t* data = b.data.get();
    std::int64_t done = TransferAll(
        [&](std::int64_t at) {
          return ::pwrite(fd_, data + at, static_cast<std::size_t>(len - at), start + at);
        },
        len, "Write", path_);
    if (done < len) throw EInOutError("Write error on \"" + path_ + "\"");
    // Cleared only after the whole block was written, so blocks not reached because of an error
    // stay dirty for the next Flush.
    b.dirty = false;
  }
  if (size_ > diskSize_) {
    // Blocks in a gap that were never cached are zero; make the file reach its size.
    struct stat st;
    if (::fstat(fd_, &st) == 0 && st.st_size < size_ && ::ftruncate(fd_, size_) != 0)
      throw EInOutError("Write error on \"" + path_ + "\". " + std::strerror(errno));
  }
  diskSize_ = size_;
}
