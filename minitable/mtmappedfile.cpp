/*
 * Keeps one open file as a descriptor plus a shared mapping that is usually larger than the file.
 * Opening and creating both end in Adopt, which takes over the descriptor and maps it. Reads copy
 * from the mapping, writes inside the file go into it, and writes that pass the end go through the
 * descriptor before the mapping is widened. The cached size, not the mapped capacity, bounds each
 * access, because touching a page wholly past the end of the file raises SIGBUS.
 */
#include "minitable/mtmappedfile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/exception.h"
#include "base/fileenv.h"
#include "base/scopeguard.h"
#include "base/stream.h"
#include "minitable/mterrors.h"

namespace {

// Address space kept for a writable file beyond its size, so that growing it seldom
// moves the mapping.
constexpr std::int64_t kMinCapacity = std::int64_t(1) << 20;

// Rounds up to whole pages: with 4096-byte pages, 4096 stays 4096 and 4097 becomes 8192.
std::int64_t PageRound(std::int64_t n) {
  static const std::int64_t page = ::sysconf(_SC_PAGESIZE);
  return (n + page - 1) / page * page;
}

}  // namespace

TMappedFile::~TMappedFile() { Close(); }

void TMappedFile::Fail(int err, const std::string& doing) const {
  const std::string message = doing + "：" + fileio::ErrorText(err);
  if (err == ENOSPC || err == EDQUOT) throw EMTDiskFull(message);
  throw EInOutError(message);
}

void TMappedFile::Map(std::int64_t capacity) {
  // mmap rejects a length of zero, so an empty file still maps one page.
  capacity = PageRound(std::max<std::int64_t>(capacity, 1));
  void* p = ::mmap(nullptr, static_cast<std::size_t>(capacity), PROT_READ | (writable_ ? PROT_WRITE : 0), MAP_SHARED,
                   fd_, 0);
  if (p == MAP_FAILED) {
    const int err = errno;
    Fail(err, "无法映射文件“" + path_ + "”");
  }
  map_ = static_cast<std::uint8_t*>(p);
  capacity_ = capacity;
}

void TMappedFile::Reserve(std::int64_t size) {
  if (size <= capacity_) return;
  // Half as much again is reserved, so a run of appends remaps rarely. With 4096-byte pages,
  // outgrowing 1 MiB at 1200000 bytes asks for 1800000, rounded to 1802240.
  std::int64_t want = PageRound(std::max(size + size / 2, kMinCapacity));
  // The mapping may move, so no pointer into it may be kept across a call that can grow the file.
  void* p = ::mremap(map_, static_cast<std::size_t>(capacity_), static_cast<std::size_t>(want), MREMAP_MAYMOVE);
  if (p == MAP_FAILED) {
    const int err = errno;
    Fail(err, "无法映射文件“" + path_ + "”");
  }
  map_ = static_cast<std::uint8_t*>(p);
  capacity_ = want;
}

void TMappedFile::Open(TFileEnv& env, const std::string& path, bool writable) {
  Close();
  int fd = -1;
  if (int err = env.Open(path, writable, fd))
    throw EFOpenError("无法打开文件“" + path + "”：" + fileio::ErrorText(err));
  Adopt(env, fd, path, writable);
}

void TMappedFile::Create(TFileEnv& env, const std::string& path) {
  Close();
  int fd = -1;
  int err = env.Create(path, 0666, fd);
  if (err == EEXIST) {
    // An old file of the name is replaced whole, never emptied in place.
    env.ReplaceFile(path, {});
    err = env.Open(path, true, fd);
  }
  if (err) throw EFCreateError("无法创建文件“" + path + "”：" + fileio::ErrorText(err));
  Adopt(env, fd, path, true);
}

void TMappedFile::CreateInPlace(TFileEnv& env, const std::string& path) {
  Close();
  int fd = -1;
  const int err = env.Open(path, true, fd);
  if (err == ENOENT) {
    Create(env, path);
    return;
  }
  if (err) throw EFCreateError("无法创建文件“" + path + "”：" + fileio::ErrorText(err));
  Adopt(env, fd, path, true);
  TruncateUnobserved(0);
}

void TMappedFile::Adopt(TFileEnv& env, int fd, const std::string& path, bool writable) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = errno;
    env.Close(fd);
    throw EFOpenError("无法打开文件“" + path + "”：" + fileio::ErrorText(err ? err : EINVAL));
  }
  env_ = &env;
  fd_ = fd;
  writable_ = writable;
  size_ = st.st_size;
  path_ = path;
  // If mapping fails, the descriptor already stored in fd_ is closed here and the object is left
  // not open.
  TScopeFail close([this] { Close(); });
  // Only a writable file gets room to grow; a reader maps just its present size.
  Map(writable ? std::max(size_ + size_ / 2, kMinCapacity) : size_);
}

void TMappedFile::Close() {
  if (fd_ < 0) return;
  if (map_) ::munmap(map_, static_cast<std::size_t>(capacity_));
  map_ = nullptr;
  capacity_ = 0;
  env_->Close(fd_);
  fd_ = -1;
  size_ = 0;
}

std::int64_t TMappedFile::Read(std::int64_t pos, void* buffer, std::int64_t n) const {
  if (fd_ < 0) throw EInOutError("文件没有打开");
  if (pos < 0 || n <= 0 || pos >= size_) return 0;
  // With size 100, a read of 20 bytes at 90 returns 10.
  n = std::min(n, size_ - pos);
  std::memcpy(buffer, map_ + pos, static_cast<std::size_t>(n));
  return n;
}

void TMappedFile::Write(std::int64_t pos, const void* buffer, std::int64_t n) {
  if (fd_ < 0) throw EInOutError("文件没有打开");
  if (!writable_) throw EInOutError("文件“" + path_ + "”以只读方式打开，不能写入");
  if (pos < 0) throw EInOutError("写入文件“" + path_ + "”时出错：位置无效");
  if (n <= 0) return;
  // Called first, so the observer can still read the old bytes, and an exception from it stops the
  // write. The range may reach past the current end.
  if (observer_) observer_(pos, n);
  WriteUnobserved(pos, buffer, n);
}

void TMappedFile::WriteUnobserved(std::int64_t pos, const void* buffer, std::int64_t n) {
  if (n <= 0) return;
  const std::string_view bytes(static_cast<const char*>(buffer), static_cast<std::size_t>(n));
  // A write that crosses the end goes whole through the descriptor: with size 100, 20 bytes at 90
  // take that path and make the size 110.
  if (pos + n <= size_) {
    if (int err = env_->WriteMapped(fd_, map_ + pos, bytes)) {
      Fail(err, "写入文件“" + path_ + "”时出错");
    }
    return;
  }
  // The file grows: a positioned write brings the new bytes and the new size together.
  if (int err = env_->WriteAt(fd_, pos, bytes)) {
    // A failed write may have lengthened the file partway, so the size is taken from the system
    // again before raising.
    Refresh();
    Fail(err, "写入文件“" + path_ + "”时出错");
  }
  size_ = std::max(size_, pos + n);
  Reserve(size_);
}

void TMappedFile::Truncate(std::int64_t size) {
  if (fd_ < 0) throw EInOutError("文件没有打开");
  if (!writable_) throw EInOutError("文件“" + path_ + "”以只读方式打开，不能写入");
  if (size < 0) size = 0;
  if (size >= size_) return;
  // Cutting 100 bytes to 60 reports position 60, length 40.
  if (observer_) observer_(size, size_ - size);
  TruncateUnobserved(size);
}

void TMappedFile::TruncateUnobserved(std::int64_t size) {
  if (size >= size_) return;
  if (int err = env_->Truncate(fd_, size)) {
    Fail(err, "无法改变文件“" + path_ + "”的大小");
  }
  // The mapping keeps its capacity, so growing back needs no remap.
  size_ = size;
}

void TMappedFile::Refresh() {
  if (fd_ < 0) return;
  struct stat st;
  if (::fstat(fd_, &st) != 0) {
    const int err = errno;
    Fail(err, "读取文件“" + path_ + "”时出错");
  }
  size_ = st.st_size;
  Reserve(size_);
}
