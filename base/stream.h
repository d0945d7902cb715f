#pragma once
// Byte streams: an abstract TStream with memory and file implementations, little-endian
// integer helpers, and the program's length-prefixed stream strings.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/exception.h"

class TFileEnv;  // base/fileenv.h

enum class SeekOrigin { Beginning, Current, End };

class TStream {
 public:
  virtual ~TStream() = default;
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Reads up to count bytes; returns the number read (0 at the end).
  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  // Writes up to count bytes; returns the number written.
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
  // Moves the position; returns the new position.
  virtual std::int64_t Seek(std::int64_t offset, SeekOrigin origin) = 0;
  virtual std::int64_t Size();
  virtual void SetSize(std::int64_t size) = 0;

  std::int64_t Position() { return Seek(0, SeekOrigin::Current); }
  void SetPosition(std::int64_t pos) { Seek(pos, SeekOrigin::Beginning); }
  std::int64_t Remaining() { return Size() - Position(); }

  // Read or write exactly count bytes, else raise EReadError / EWriteError.
  void ReadBuffer(void* buffer, std::int64_t count);
  void WriteBuffer(const void* buffer, std::int64_t count);
  // Copies count bytes from source at its position; count 0 copies the whole source
  // from its beginning. Returns the bytes copied.
  std::int64_t CopyFrom(TStream& source, std::int64_t count);

  // Little-endian integers and IEEE doubles.
  std::uint8_t ReadU8();
  std::int16_t ReadI16();
  std::uint16_t ReadU16();
  std::int32_t ReadI32();
  std::uint32_t ReadU32();
  std::int64_t ReadI64();
  double ReadDouble();
  void WriteU8(std::uint8_t v);
  void WriteI16(std::int16_t v);
  void WriteU16(std::uint16_t v);
  void WriteI32(std::int32_t v);
  void WriteU32(std::uint32_t v);
  void WriteI64(std::int64_t v);
  void WriteDouble(double v);
  // Raw bytes into or from a std::string (no count, no conversion).
  std::string ReadBytes(std::int64_t count);
  void WriteBytes(std::string_view bytes);
};

// A stream over a growable block of memory.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string bytes) : data_(std::move(bytes)) {}
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(data_.size()); }
  void SetSize(std::int64_t size) override;
  void Clear() { data_.clear(); pos_ = 0; }
  const char* Memory() const { return data_.data(); }
  const std::string& Bytes() const { return data_; }
  std::string& Bytes() { return data_; }
  void LoadFromFile(const std::string& fileName, TFileEnv& env);
  // Replaces the file atomically with the bytes (base/fileenv.h).
  void SaveToFile(const std::string& fileName, TFileEnv& env) const;
  void LoadFromStream(TStream& source);
  void SaveToStream(TStream& dest);

 private:
  std::string data_;
  std::int64_t pos_ = 0;
};

// File open modes of TFileStream. Share modes say what other openers may do;
// they are advisory on this system.
// The one read and write loop over a descriptor: at position, or at the descriptor's own
// position when position is negative; interrupted calls are repeated.
namespace fileio {
// Reads until count bytes are in or the file ends; returns the bytes read. A failure ends
// the read early and sets *error (when given) to its errno value.
std::int64_t ReadFully(int fd, void* buffer, std::int64_t count, std::int64_t position = -1, int* error = nullptr);
// Writes all count bytes; returns 0 or an errno value (EIO when the file takes no more).
int WriteFully(int fd, const void* buffer, std::int64_t count, std::int64_t position = -1);
// What an errno value of a file step means, in words a person reads in a message.
std::string ErrorText(int err);
}  // namespace fileio

// What a stream says when its data ends before a read is done (the data is cut short or
// damaged), and when a write does not take all its bytes.
inline constexpr const char* StreamReadErrorText = "数据不完整或已损坏（读到了数据的末尾）";
inline constexpr const char* StreamWriteErrorText = "写入数据时出错：数据没有全部写入";

namespace fm {
constexpr unsigned Create = 0xFFFF;
constexpr unsigned OpenRead = 0x0000;
constexpr unsigned OpenWrite = 0x0001;
constexpr unsigned OpenReadWrite = 0x0002;
constexpr unsigned ShareExclusive = 0x0010;
constexpr unsigned ShareDenyWrite = 0x0020;
constexpr unsigned ShareDenyRead = 0x0030;
constexpr unsigned ShareDenyNone = 0x0040;
}  // namespace fm

class TFileStream : public TStream {
 public:
  // mode: fm::Create (a new file, read/write, which must not exist yet: whole files are
  // written through the file layer's atomic replacement, base/fileenv.h) or
  // fm::OpenRead/OpenWrite/OpenReadWrite combined with a share flag. Raises EFCreateError /
  // EFOpenError naming the file. Opening, writing, sizing and syncing are steps of env.
  TFileStream(const std::string& fileName, unsigned mode, TFileEnv& env);
  ~TFileStream() override;
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
  void SetSize(std::int64_t size) override;
  void Flush();  // fsync
  int Handle() const { return fd_; }
  const std::string& FileName() const { return name_; }
  TFileEnv& Env() const { return env_; }

 private:
  TFileEnv& env_;
  int fd_ = -1;
  std::string name_;
};

// Stream strings: a signed 32-bit little-endian byte count followed by the GBK bytes.
// Reading checks the count before allocating: a negative count or one past the end of
// the stream raises EReadError.
void ReadStreamString(TStream& stream, std::string& s);
inline void LoadStreamString(TStream& stream, std::string& s) { ReadStreamString(stream, s); }
std::string ReadStreamString(TStream& stream);
void WriteStreamString(TStream& stream, std::string_view s);
// The GBK bytes of s without a count.
void WriteStreamText(TStream& stream, std::string_view s);

// Little-endian access to byte buffers.
namespace le {
inline std::uint16_t U16(const void* p) {
  auto b = static_cast<const unsigned char*>(p);
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}
inline std::uint32_t U32(const void* p) {
  auto b = static_cast<const unsigned char*>(p);
  return std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) | (std::uint32_t(b[3]) << 24);
}
inline std::int16_t I16(const void* p) { return static_cast<std::int16_t>(U16(p)); }
inline std::int32_t I32(const void* p) { return static_cast<std::int32_t>(U32(p)); }
inline void PutU16(void* p, std::uint16_t v) {
  auto b = static_cast<unsigned char*>(p);
  b[0] = static_cast<unsigned char>(v); b[1] = static_cast<unsigned char>(v >> 8);
}
inline void PutU32(void* p, std::uint32_t v) {
  auto b = static_cast<unsigned char*>(p);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void PutI16(void* p, std::int16_t v) { PutU16(p, static_cast<std::uint16_t>(v)); }
inline void PutI32(void* p, std::int32_t v) { PutU32(p, static_cast<std::uint32_t>(v)); }
}  // namespace le
