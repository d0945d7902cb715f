/*
 * Turns the basic steps Read, Write and Seek into exact transfers, little-endian numbers and
 * length-prefixed GBK strings that work alike over memory and over a file descriptor. Typed reads
 * and writes funnel into ReadBuffer and WriteBuffer, which raise when fewer bytes move than were
 * asked for, so callers need not check counts. A stream has one position shared by reading and
 * writing, so data just written is read back only after a seek. File streams hand opening,
 * writing, resizing, syncing and closing to a TFileEnv, while reading and seeking use the
 * descriptor directly.
 */
#include "base/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/fileenv.h"
#include "base/textcodec.h"

// Measures by seeking to the end and back, so the old position must be taken first. TFileStream
// uses this version, which means Remaining and the bounds checks built on it move the descriptor's
// offset for a moment; TMemoryStream overrides it.
std::int64_t TStream::Size() {
  const std::int64_t pos = Seek(0, SeekOrigin::Current);
  const std::int64_t size = Seek(0, SeekOrigin::End);
  Seek(pos, SeekOrigin::Beginning);
  return size;
}

// Count 0 returns without calling Read. A short read raises only after Read has taken what was
// there, so by then the position has moved and the buffer may be partly filled.
void TStream::ReadBuffer(void* buffer, std::int64_t count) {
  if (count < 0 || (count != 0 && Read(buffer, count) != count)) throw EReadError(StreamReadErrorText);
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
  if (count < 0 || (count != 0 && Write(buffer, count) != count)) throw EWriteError(StreamWriteErrorText);
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  // Kept apart because count is run down to 0 by the loop.
  const std::int64_t total = count;
  // The buffer holds at most 65521 bytes: a count of 100000 goes as 65521 and then 34479. For an
  // empty source count is still 0 here, so the loop is skipped and 0 is returned.
  std::vector<char> buf(static_cast<std::size_t>(std::min<std::int64_t>(count, 65520)) + 1);
  while (count > 0) {
    const std::int64_t n = std::min<std::int64_t>(count, static_cast<std::int64_t>(buf.size()));
    source.ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    count -= n;
  }
  return total;
}

// Builds the value from single bytes, lowest first, so the result does not depend on the machine's
// byte order. For ReadI32 the bytes FE FF FF FF give v = 0xFFFFFFFE, and the final cast turns that
// into -2.
#define READ_LE(Type, Name)              \
  Type TStream::Name() {                 \
    unsigned char b[sizeof(Type)];       \
    ReadBuffer(b, sizeof b);             \
    std::uint64_t v = 0;                 \
    for (std::size_t i = 0; i < sizeof b; ++i) v |= std::uint64_t(b[i]) << (8 * i); \
    return static_cast<Type>(v);         \
  }
READ_LE(std::uint8_t, ReadU8)
READ_LE(std::int16_t, ReadI16)
READ_LE(std::uint16_t, ReadU16)
READ_LE(std::int32_t, ReadI32)
READ_LE(std::uint32_t, ReadU32)
READ_LE(std::int64_t, ReadI64)
#undef READ_LE

double TStream::ReadDouble() {
  // Going through ReadI64 fixes the byte order; memcpy then carries the bits over unchanged, where
  // a cast would convert the number.
  const auto bits = static_cast<std::uint64_t>(ReadI64());
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

namespace {
// Counterpart of the READ_LE readers: byte i holds bits 8*i and up, so 0x1234 with n = 2 is
// written as 34 12. n must not exceed 8, the size of b.
void WriteLE(TStream& s, std::uint64_t v, std::size_t n) {
  unsigned char b[8];
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
  s.WriteBuffer(b, static_cast<std::int64_t>(n));
}
}  // namespace

void TStream::WriteU8(std::uint8_t v) { WriteLE(*this, v, 1); }
void TStream::WriteI16(std::int16_t v) { WriteLE(*this, static_cast<std::uint16_t>(v), 2); }
void TStream::WriteU16(std::uint16_t v) { WriteLE(*this, v, 2); }
void TStream::WriteI32(std::int32_t v) { WriteLE(*this, static_cast<std::uint32_t>(v), 4); }
void TStream::WriteU32(std::uint32_t v) { WriteLE(*this, v, 4); }
void TStream::WriteI64(std::int64_t v) { WriteLE(*this, static_cast<std::uint64_t>(v), 8); }
void TStream::WriteDouble(double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof d);
  WriteLE(*this, bits, 8);
}

std::string TStream::ReadBytes(std::int64_t count) {
  // Tested before the string is made, so a damaged count cannot cause a huge allocation. With the
  // position past the end Remaining is negative, and then even count 0 raises.
  if (count < 0 || count > Remaining()) throw EReadError(StreamReadErrorText);
  std::string s(static_cast<std::size_t>(count), '\0');
  ReadBuffer(s.data(), count);
  return s;
}

void TStream::WriteBytes(std::string_view bytes) {
  WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

// ---- TMemoryStream

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
  // Seek may leave the position past the end; the test keeps Size() - pos_ below from going
  // negative.
  if (count <= 0 || pos_ >= Size()) return 0;
  const std::int64_t n = std::min(count, Size() - pos_);
  std::memcpy(buffer, data_.data() + pos_, static_cast<std::size_t>(n));
  pos_ += n;
  return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  const std::int64_t end = pos_ + count;
  // Grows only when the write passes the end; writing inside the data overwrites it and keeps the
  // size. If the position lies past the end, the gap becomes zeros: size 3, position 5 and 2 bytes
  // give size 7 with bytes 3 and 4 zero.
  if (end > Size()) data_.resize(static_cast<std::size_t>(end), '\0');
  std::memcpy(data_.data() + pos_, buffer, static_cast<std::size_t>(count));
  pos_ = end;
  return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, SeekOrigin origin) {
  std::int64_t base = origin == SeekOrigin::Beginning ? 0 : origin == SeekOrigin::Current ? pos_ : Size();
  // Only the lower bound is checked. A position past the end is accepted, reads nothing, and takes
  // effect in the size at the next write.
  const std::int64_t p = base + offset;
  if (p < 0) throw EStreamError("无法把数据流的位置移到开头之前");
  pos_ = p;
  return pos_;
}

void TMemoryStream::SetSize(std::int64_t size) {
  if (size < 0) throw EStreamError("数据流的大小不能小于零");
  data_.resize(static_cast<std::size_t>(size), '\0');
  // Shrinking pulls the position back to the new end, so a following write appends there instead
  // of leaving a gap of zeros.
  if (pos_ > size) pos_ = size;
}

void TMemoryStream::LoadFromFile(const std::string& fileName, TFileEnv& env) {
  TFileStream f(fileName, fm::OpenRead | fm::ShareDenyWrite, env);
  LoadFromStream(f);
}

void TMemoryStream::SaveToFile(const std::string& fileName, TFileEnv& env) const {
  env.RemoveStaleTempsOf(fileName);
  env.ReplaceFile(fileName, data_);
}

void TMemoryStream::LoadFromStream(TStream& source) {
  // Takes the whole source wherever its position was, and leaves the source at its end and this
  // stream at its start.
  source.SetPosition(0);
  const std::int64_t n = source.Size();
  data_.assign(static_cast<std::size_t>(n), '\0');
  source.ReadBuffer(data_.data(), n);
  pos_ = 0;
}

// Writes the whole block whatever the position is, starting at dest's current position.
void TMemoryStream::SaveToStream(TStream& dest) { dest.WriteBuffer(data_.data(), Size()); }

// ---- the read and write loop

std::int64_t fileio::ReadFully(int fd, void* buffer, std::int64_t count, std::int64_t position, int* error) {
  std::int64_t done = 0;
  auto* p = static_cast<char*>(buffer);
  // Cleared first, so after a short count 0 here means the file ended and any other value means
  // the read failed.
  if (error) *error = 0;
  while (done < count) {
    const auto want = static_cast<std::size_t>(count - done);
    // One call may deliver fewer bytes than wanted, so each round continues at done. pread leaves
    // the descriptor's own offset alone, which is why done has to be added to position.
    const ssize_t n = position < 0 ? ::read(fd, p + done, want) : ::pread(fd, p + done, want, position + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && error) *error = errno;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int fileio::WriteFully(int fd, const void* buffer, std::int64_t count, std::int64_t position) {
  std::int64_t done = 0;
  const auto* p = static_cast<const char*>(buffer);
  while (done < count) {
    const auto want = static_cast<std::size_t>(count - done);
    const ssize_t n = position < 0 ? ::write(fd, p + done, want) : ::pwrite(fd, p + done, want, position + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write that takes nothing without an error would otherwise repeat forever.
    if (n == 0) return EIO;
    done += n;
  }
  return 0;
}

std::string fileio::ErrorText(int err) {
  switch (err) {
    case ENOSPC: return "磁盘空间不足";
    case EDQUOT: return "超出了磁盘配额";
    case EACCES:
    case EPERM: return "没有访问权限";
    case ENOENT: return "文件或文件夹不存在";
    case EEXIST: return "文件已经存在";
    case EROFS: return "磁盘是只读的";
    case EIO: return "磁盘读写出错";
    case EISDIR: return "这是一个文件夹";
    case ENOTDIR: return "路径中有一部分不是文件夹";
    case ENAMETOOLONG: return "文件名太长";
    case EMFILE:
    case ENFILE: return "同时打开的文件太多";
    case EBUSY:
    case ETXTBSY: return "文件正被使用";
    case EFBIG: return "文件太大";
    case ELOOP: return "路径中的符号链接太多或形成了循环";
    // On Linux EWOULDBLOCK has the same value as EAGAIN, so this case covers both and a second
    // label would not compile.
    case EAGAIN: return "文件正被另一个程序锁定";
    case ENOLCK:
    case EOPNOTSUPP:
    case ENOSYS: return "这里的文件系统不支持文件锁";
    case EINVAL: return "这个操作对该文件无效";
    case ENXIO:
    case ENODEV: return "这不是普通的文件，而是设备或套接字";
    case ENOTEMPTY: return "文件夹不是空的";
    case EXDEV: return "不能跨磁盘移动文件";
    case ESTALE: return "网络文件已失效，请重新连接";
    case ETIMEDOUT: return "操作超时";
    case EINTR: return "操作被中断";
    case ENOMEM: return "内存不足";
    case EBADF: return "文件已经关闭";
    case ESPIPE: return "这不是普通的文件，而是管道，不能当作文件来读写";
    case EMLINK: return "文件的链接太多";
    case ECANCELED: return "操作被取消了";
    // Past these, what a person can do, with the number as a detail only: the C library's
    // own words are English.
    default: return "发生了意外的错误，请检查文件和磁盘是否完好、是否有权使用，然后再试一次（错误号 " + std::to_string(err) + "）";
  }
}

// ---- TFileStream

TFileStream::TFileStream(const std::string& fileName, unsigned mode, TFileEnv& env) : env_(env), name_(fileName) {
  // Create must be compared as a whole before the mode is masked: 0xFFFF & 3 is 3, which the test
  // below would take for an ordinary open with writing.
  if (mode == fm::Create) {
    if (int err = env_.Create(fileName, 0666, fd_))
      throw EFCreateError("无法创建文件“" + fileName + "”：" + fileio::ErrorText(err));
    return;
  }
  // The low two bits hold the access and the mask drops the share flags: OpenRead | ShareDenyWrite
  // is 0x20, masked 0, so writing is not asked for.
  if (int err = env_.Open(fileName, (mode & 3) != fm::OpenRead, fd_))
    throw EFOpenError("无法打开文件“" + fileName + "”：" + fileio::ErrorText(err));
  struct stat st {};
  // POSIX lets a folder be opened for reading, and the trouble would show only at the first read.
  // The descriptor is closed by hand because the destructor does not run when a constructor
  // throws.
  if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
    env_.Close(fd_);
    fd_ = -1;
    throw EFOpenError("无法打开文件“" + fileName + "”：" + fileio::ErrorText(EISDIR));
  }
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) env_.Close(fd_);
}

// No error pointer is passed, so a failed read comes back as a short count, just like the end of
// the file; ReadBuffer raises EReadError for both.
std::int64_t TFileStream::Read(void* buffer, std::int64_t count) { return fileio::ReadFully(fd_, buffer, count); }

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  // The stream's position moves with the bytes written.
  const off_t at = ::lseek(fd_, 0, SEEK_CUR);
  if (at < 0) throw EWriteError("写入文件“" + name_ + "”时出错：" + fileio::ErrorText(errno));
  // WriteAt is given the offset explicitly, hence the lseek before and after. A failure throws
  // before the second lseek; otherwise the full count is returned, never a part of it.
  if (int err = env_.WriteAt(fd_, at, std::string_view(static_cast<const char*>(buffer), static_cast<std::size_t>(count))))
    throw EWriteError("写入文件“" + name_ + "”时出错：" + fileio::ErrorText(err));
  ::lseek(fd_, at + count, SEEK_SET);
  return count;
}

std::int64_t TFileStream::Seek(std::int64_t offset, SeekOrigin origin) {
  const int whence = origin == SeekOrigin::Beginning ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
  const off_t r = ::lseek(fd_, offset, whence);
  if (r < 0) throw EStreamError("无法移动文件“" + name_ + "”中的读写位置：" + fileio::ErrorText(errno));
  return r;
}

void TFileStream::SetSize(std::int64_t size) {
  if (int err = env_.Truncate(fd_, size))
    throw EStreamError("无法改变文件“" + name_ + "”的大小：" + fileio::ErrorText(err));
  // As in TMemoryStream, the position may not stay past a new, smaller end: after 11 bytes are
  // written, SetSize(5) moves it from 11 to 5.
  if (Position() > size) SetPosition(size);
}

void TFileStream::Flush() {
  if (int err = env_.Sync(fd_)) throw EWriteError("无法把文件“" + name_ + "”写入磁盘：" + fileio::ErrorText(err));
}

// ---- stream strings

void ReadStreamString(TStream& stream, std::string& s) {
  const std::int32_t n = stream.ReadI32();
  if (n < 0 || n > stream.Remaining()) throw EReadError(StreamReadErrorText);
  // Reading and decoding go through a local, so s keeps its old value when the count is bad or the
  // read fails.
  std::string bytes(static_cast<std::size_t>(n), '\0');
  stream.ReadBuffer(bytes.data(), n);
  s = gbk::Decode(bytes);
}

std::string ReadStreamString(TStream& stream) {
  std::string s;
  ReadStreamString(stream, s);
  return s;
}

void WriteStreamString(TStream& stream, std::string_view s) {
  const std::string bytes = gbk::Encode(s);
  // The count is that of the encoded bytes, not of s, so encoding has to come first.
  stream.WriteI32(static_cast<std::int32_t>(bytes.size()));
  stream.WriteBytes(bytes);
}

void WriteStreamText(TStream& stream, std::string_view s) { stream.WriteBytes(gbk::Encode(s)); }
