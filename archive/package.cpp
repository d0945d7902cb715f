/*
 * Builds, reads and splits packages: an 8-byte header with a flag word and a file count, then for
 * each file a fixed-size record followed by its data, deflated by zlib or coded by LZW.
 * TPackageClass is a state machine: from idle it creates, opens or joins a package, and only a
 * complete one can be extracted or cut into volumes. Packing, extraction, volume writing and
 * joining advance one step per call, and the caller repeats the call until it returns true. The
 * free functions at the end use the same coders on plain streams and strings.
 */
#include "archive/package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "base/datetime.h"
#include "base/format.h"
#include "base/scopeguard.h"
#include "base/tempfile.h"
#include "base/textcodec.h"

namespace fs = std::filesystem;

// ---- messages

namespace {

const char* const kMsgState = "错误的打包状态";
const char* const kMsgVersion = "压缩包版本标志错误";
const char* const kMsgRecordOffset = "压缩包中文件起始位置错误";
const char* const kMsgRecordLength = "压缩包中文件长度错误";
const char* const kMsgFileCount = "压缩包中文件的数量错误";
const char* const kMsgRecordName = "压缩包中文件名错误";
const char* const kMsgNotRemovable = "选择的驱动器不是介质可变换的";
const char* const kMsgDiskNotEmpty = "磁盘不为空";
const char* const kMsgDiskFull = "磁盘空间不足";
const char* const kMsgBadVolume = "错误的备份文件";
const char* const kMsgSourceRead = "被压缩文件读错误";
const char* const kMsgPackageRead = "读压缩包文件错误";
const char* const kMsgCodeLength = "编码的长度错误";
const char* const kMsgCodeValue = "编码值大于编码表长度";
const char* const kMsgFileLength = "解压缩后的文件长度与记载的不符";
const char* const kMsgRawRead = "解包文件错误";
const char* const kMsgDecodedLength = "解压缩后的长度与记载的不符";
const char* const kMsgZlibData = "数据解压缩错误";
const char* const kMsgZlibStart = "数据压缩库无法启动";
const char* const kMsgZlibPack = "数据压缩错误";
const char* const kMsgStreamRead = "被压缩的数据读错误：数据比记载的长度短";
const char* const kMsgUnsafeName = "压缩包中的文件名不安全: ";
const char* const kMsgSameName = "打包的文件存入压缩包后同名: ";
const char* const kMsgTooLarge = "文件太大，不能打包: ";
const char* const kMsgPackageTooLarge = "压缩包太大，不能再加入文件: ";
const char* const kMsgVolumeTooLarge = "压缩包太大，不能分卷保存: ";

constexpr std::size_t kBlock = static_cast<std::size_t>(TPackageClass::kBlock);
constexpr unsigned kEndCode = 256;
constexpr unsigned kFirstFree = 258;
// The two limits differ by one because the decoder defines each string one code later than the
// encoder. No reset code is written: both sides drop their tables after the same code, the 16127th
// of a table (258 + 16126 = 16384 for the writer, 258 + 16125 = 16383 for the reader). Changing
// one limit alone puts the two out of step.
constexpr unsigned kWriterLimit = 16384;
constexpr unsigned kReaderLimit = 16383;
constexpr int kStartWidth = 9;
constexpr std::size_t kInflateBlock = 1 << 20;
constexpr std::size_t kExtractBatch = 48;

[[noreturn]] void Fail(const std::string& message) { throw EPackageError(message); }

}  // namespace

// ---- LZW coder

namespace {

// Writes codes least significant bit first through a block buffer into a stream.
class LzwEncoder {
 public:
  LzwEncoder() : buf_(kBlock) {}

  // Resets all coding state, so one encoder can serve many files. The stream is only borrowed and
  // must outlive Finish.
  void Start(TStream& out) {
    out_ = &out;
    pos_ = 0;
    written_ = 0;
    acc_ = 0;
    nbits_ = 0;
    cur_ = -1;
    Clear();
  }

  // Extends the current string while the table knows it, and otherwise emits its code and defines
  // string plus byte as a new entry. "ABABABA" gives 65, 66, 258 (AB) and, from Finish, 260 (ABA).
  // The state carries over between calls, so the input may be cut into blocks anywhere.
  void Feed(const unsigned char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned c = p[i];
      if (cur_ < 0) {
        cur_ = static_cast<int>(c);
        continue;
      }
      // The added 1 keeps a key from being 0, which marks an empty slot.
      const std::uint32_t key = ((static_cast<std::uint32_t>(cur_) << 8) | c) + 1;
      std::uint32_t h = (key * 0x9E3779B1u) >> (32 - kHashBits);
      bool found = false;
      // Linear probing ends because a table holds at most 16126 strings in 32768 slots, so an
      // empty slot is always met. When the string is new, h is left at that slot and the insertion
      // below uses it.
      while (keys_[h] != 0) {
        if (keys_[h] == key) {
          cur_ = codes_[h];
          found = true;
          break;
        }
        h = (h + 1) & (kHashSize - 1);
      }
      if (found) continue;
      PutCode(static_cast<unsigned>(cur_));
      if (next_ < kWriterLimit) {
        keys_[h] = key;
        codes_[h] = static_cast<std::uint16_t>(next_);
        ++next_;
        // The first code that can need 10 bits is 512, and it can be emitted only once next_ is
        // 513. The decoder, one entry behind, widens when its own next reaches 512, which is after
        // the same code.
        if (next_ > (1u << width_)) ++width_;
      } else {
        // The byte c is not lost by the reset: it becomes the current string below and is the
        // first code of the new table.
        Clear();
      }
      cur_ = static_cast<int>(c);
    }
  }

  // Emits the pending string and the end code, then pads the last bits to a whole byte. Empty
  // input leaves cur_ at -1 and produces no bytes at all.
  void Finish() {
    if (cur_ >= 0) {
      PutCode(static_cast<unsigned>(cur_));
      // The decoder may widen after the last code although no entry is added here. One extra bit
      // covers that case, and where the decoder did not widen, or has just gone back to 9 bits, it
      // still reads 256, since that value fits in 9 bits and the bits above are zero.
      ++width_;
      PutCode(kEndCode);
    }
    while (nbits_ > 0) {
      Byte(static_cast<unsigned char>(acc_));
      acc_ >>= 8;
      nbits_ = nbits_ > 8 ? nbits_ - 8 : 0;
    }
    Flush();
  }

  // Counts whole bytes already sent or buffered. Up to 31 bits still in acc_ are left out, so the
  // value never exceeds the final length.
  std::int64_t Written() const { return written_ + static_cast<std::int64_t>(pos_); }

 private:
  static constexpr int kHashBits = 15;
  static constexpr std::uint32_t kHashSize = 1u << kHashBits;

  void Clear() {
    std::memset(keys_, 0, sizeof keys_);
    next_ = kFirstFree;
    width_ = kStartWidth;
  }
  void PutCode(unsigned code) {
    // Fewer than 32 bits wait here between calls and a code adds at most 15, so the 64-bit
    // accumulator cannot overflow.
    acc_ |= static_cast<std::uint64_t>(code) << nbits_;
    nbits_ += width_;
    if (nbits_ >= 32) {
      if (pos_ + 4 > buf_.size()) Flush();
      for (int i = 0; i < 4; ++i) buf_[pos_++] = static_cast<unsigned char>(acc_ >> (8 * i));
      acc_ >>= 32;
      nbits_ -= 32;
    }
  }
  void Byte(unsigned char b) {
    if (pos_ == buf_.size()) Flush();
    buf_[pos_++] = b;
  }
  void Flush() {
    out_->WriteBuffer(buf_.data(), static_cast<std::int64_t>(pos_));
    written_ += static_cast<std::int64_t>(pos_);
    pos_ = 0;
  }

  // Open-addressed table from (string code, next byte) to the code of the longer string. codes_ is
  // meaningful only where keys_ is not 0, which is why Clear resets the keys alone.
  std::uint32_t keys_[kHashSize];
  std::uint16_t codes_[kHashSize];
  std::vector<unsigned char> buf_;
  TStream* out_ = nullptr;
  std::size_t pos_ = 0;
  std::int64_t written_ = 0;
  std::uint64_t acc_ = 0;
  int nbits_ = 0;
  // Code of the longest string matched so far and not yet emitted; -1 before the first byte.
  int cur_ = -1;
  unsigned next_ = kFirstFree;
  int width_ = kStartWidth;
};

// Rebuilds the encoder's table from the codes alone. Each string is stored as the code of its
// prefix plus a last byte, with its first byte and length kept beside it so that neither has to be
// found by walking the chain.
class LzwDecoder {
 public:
  // The output buffer is flushed once it holds kBlock bytes, so the room beyond that must take one
  // longest string and the extra byte of the string being defined.
  LzwDecoder() : in_(kBlock), out_(kBlock + kReaderLimit + 16) {
    for (unsigned i = 0; i < 256; ++i) {
      first_[i] = static_cast<unsigned char>(i);
      len_[i] = 1;
    }
  }

  // Decodes the code stream in the next inLimit bytes of in into out. Writing more than
  // outLimit bytes raises overflowMessage. Returns the bytes written.
  std::int64_t Run(TStream& in, std::int64_t inLimit, TStream& out, std::int64_t outLimit,
                   const std::string& overflowMessage) {
    // The coder writes no codes at all for no data.
    if (inLimit == 0 && outLimit == 0) return 0;
    std::size_t inPos = 0, inEnd = 0, outPos = 0;
    std::int64_t inLeft = inLimit, total = 0;
    std::uint64_t acc = 0;
    int nbits = 0;
    unsigned next = kFirstFree;
    int width = kStartWidth;
    int prev = -1;
    for (;;) {
      while (nbits < width) {
        if (inPos == inEnd) {
          // Reading never goes past inLimit, so the coder cannot run into the record that follows
          // in a package. Running out of input before the end code is an error.
          const std::int64_t want = std::min<std::int64_t>(inLeft, static_cast<std::int64_t>(kBlock));
          const std::int64_t got = want > 0 ? in.Read(in_.data(), want) : 0;
          if (got <= 0) Fail(kMsgPackageRead);
          inLeft -= got;
          inPos = 0;
          inEnd = static_cast<std::size_t>(got);
        }
        acc |= static_cast<std::uint64_t>(in_[inPos++]) << nbits;
        nbits += 8;
      }
      const unsigned code = static_cast<unsigned>(acc & ((1u << width) - 1));
      acc >>= width;
      nbits -= width;
      if (code == kEndCode) break;

      unsigned char firstByte;
      // Three kinds of code are valid: a plain byte, a defined string, and the one string the
      // encoder has defined but this side has not. After 65, 66, 258 the next free code is 260, so
      // a 260 is spelled as AB plus its first byte, giving ABA. The first code of a table must be
      // a plain byte, because nothing else is defined yet.
      if (code < 256) {
        out_[outPos++] = static_cast<unsigned char>(code);
        firstByte = static_cast<unsigned char>(code);
      } else if (code >= kFirstFree && code < next) {
        outPos += Spell(code, outPos);
        firstByte = first_[code];
      } else if (code == next && prev >= 0) {
        // The string being defined: the previous string and its own first byte.
        const std::size_t n = Spell(static_cast<unsigned>(prev), outPos);
        out_[outPos + n] = first_[prev];
        outPos += n + 1;
        firstByte = first_[prev];
      } else {
        Fail(kMsgCodeValue);
      }

      // Checked before the buffer is written, so no byte beyond outLimit reaches out; earlier
      // blocks may already have been written when this fails.
      if (total + static_cast<std::int64_t>(outPos) > outLimit) Fail(overflowMessage);
      if (outPos >= kBlock) {
        out.WriteBuffer(out_.data(), static_cast<std::int64_t>(outPos));
        total += static_cast<std::int64_t>(outPos);
        outPos = 0;
      }

      // The first code of a table has no predecessor, so it defines nothing. From here on the
      // decoder is one entry behind the encoder.
      if (prev < 0) {
        prev = static_cast<int>(code);
      } else if (next < kReaderLimit) {
        prefix_[next] = static_cast<std::uint16_t>(prev);
        last_[next] = firstByte;
        first_[next] = first_[prev];
        len_[next] = static_cast<std::uint16_t>(len_[prev] + 1);
        ++next;
        if (next >= (1u << width)) ++width;
        prev = static_cast<int>(code);
      } else {
        // Mirrors the encoder's Clear. The code just read is already in the output, so nothing
        // needs to be kept but the fresh start.
        next = kFirstFree;
        width = kStartWidth;
        prev = -1;
      }
    }
    out.WriteBuffer(out_.data(), static_cast<std::int64_t>(outPos));
    return total + static_cast<std::int64_t>(outPos);
  }

 private:
  // Writes the string of code at out_[at...]; returns its length.
  std::size_t Spell(unsigned code, std::size_t at) {
    const std::size_t n = len_[code];
    if (n > kReaderLimit) Fail(kMsgCodeLength);  // cannot happen: every prefix is an older code
    // The prefix chain gives the last byte first, so the string is filled from its end backwards;
    // the stored length tells where that end is.
    std::size_t p = at + n;
    while (code >= kFirstFree) {
      out_[--p] = last_[code];
      code = prefix_[code];
    }
    out_[--p] = static_cast<unsigned char>(code);
    return n;
  }

  std::vector<unsigned char> in_, out_;
  std::uint16_t prefix_[kReaderLimit + 1] = {};
  unsigned char last_[kReaderLimit + 1] = {};
  unsigned char first_[kReaderLimit + 1] = {};
  std::uint16_t len_[kReaderLimit + 1] = {};
};

// ---- zlib over streams

struct InflateResult {
  std::int64_t written = 0;
  bool ended = false;      // the stream's end and check value were reached
  bool damaged = false;    // the data are not a valid zlib stream
  bool overflow = false;   // more than the allowed output
};

// Deflates exactly count bytes of source (from its position) into dest; returns the bytes
// read, which are fewer than count only when the source ends early.
std::int64_t DeflateInto(TStream& source, std::int64_t count, TStream& dest, std::vector<unsigned char>& inBuf,
                         std::vector<unsigned char>& outBuf) {
  // Empty input gives empty output, not the few bytes of an empty zlib stream. InflateInto and
  // ExtractTo accept zero stored bytes for the same reason.
  if (count == 0) return 0;
  z_stream z{};
  if (deflateInit(&z, Z_BEST_COMPRESSION) != Z_OK) Fail(kMsgZlibStart);
  std::int64_t read = 0;
  try {
    int flush = Z_NO_FLUSH;
    do {
      if (z.avail_in == 0 && flush == Z_NO_FLUSH) {
        const std::int64_t want = std::min<std::int64_t>(count - read, static_cast<std::int64_t>(inBuf.size()));
        const std::int64_t got = want > 0 ? source.Read(inBuf.data(), want) : 0;
        read += got;
        z.next_in = inBuf.data();
        z.avail_in = static_cast<uInt>(got);
        // A short read or the last wanted byte switches to Z_FINISH for good. The loop then only
        // drains zlib until Z_STREAM_END, and the caller sees an early end of the source from the
        // count returned.
        if (got < want || read == count) flush = Z_FINISH;
      }
      z.next_out = outBuf.data();
      z.avail_out = static_cast<uInt>(outBuf.size());
      const int rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) Fail(kMsgZlibPack);
      dest.WriteBuffer(outBuf.data(), static_cast<std::int64_t>(outBuf.size() - z.avail_out));
      if (rc == Z_STREAM_END) break;
    } while (true);
  } catch (...) {
    // A z_stream has no destructor, so its memory must be released by hand when a read, a write or
    // Fail throws.
    deflateEnd(&z);
    throw;
  }
  deflateEnd(&z);
  return read;
}

InflateResult InflateInto(TStream& source, std::int64_t inLimit, TStream& dest, std::int64_t outLimit,
                          std::vector<unsigned char>& inBuf, std::vector<unsigned char>& outBuf) {
  // Bad data are reported through the flags, not thrown, because each caller words the error
  // itself. With no input the result stays all zero and ended is false.
  InflateResult r;
  if (inLimit == 0) return r;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) Fail(kMsgZlibStart);
  std::int64_t inLeft = inLimit;
  try {
    for (;;) {
      if (z.avail_in == 0) {
        const std::int64_t want = std::min<std::int64_t>(inLeft, static_cast<std::int64_t>(inBuf.size()));
        const std::int64_t got = want > 0 ? source.Read(inBuf.data(), want) : 0;
        if (got <= 0) break;  // the input ended before the stream did
        inLeft -= got;
        z.next_in = inBuf.data();
        z.avail_in = static_cast<uInt>(got);
      }
      z.next_out = outBuf.data();
      z.avail_out = static_cast<uInt>(outBuf.size());
      const int rc = inflate(&z, Z_NO_FLUSH);
      const auto produced = static_cast<std::int64_t>(outBuf.size() - z.avail_out);
      if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) {
        r.damaged = true;
        break;
      }
      // Tested before the write, so dest never receives more than outLimit bytes, however far a
      // small input would expand.
      if (r.written + produced > outLimit) {
        r.overflow = true;
        break;
      }
      dest.WriteBuffer(outBuf.data(), produced);
      r.written += produced;
      if (rc == Z_STREAM_END) {
        r.ended = true;
        break;
      }
      // The output buffer is fresh in each round, so no progress with input left cannot be a lack
      // of room. With the input used up, Z_BUF_ERROR only means that the next block must be read.
      if (rc == Z_BUF_ERROR && z.avail_in != 0) {
        r.damaged = true;
        break;
      }
    }
  } catch (...) {
    inflateEnd(&z);
    throw;
  }
  inflateEnd(&z);
  return r;
}

}  // namespace

// The coders and buffers of a package, each made when first used: a package is packed or
// unpacked in one coding, and the tables and buffers of the others would only cost the
// pages they fill.
struct TPackageCoder {
 public:
  LzwEncoder& Encoder() {
    if (!encoder_) encoder_ = std::make_unique<LzwEncoder>();
    return *encoder_;
  }
  LzwDecoder& Decoder() {
    if (!decoder_) decoder_ = std::make_unique<LzwDecoder>();
    return *decoder_;
  }
  std::vector<unsigned char>& ReadBuf() { return Sized(readBuf_, kBlock); }
  std::vector<unsigned char>& WriteBuf() { return Sized(writeBuf_, kBlock); }
  // zlib keeps a copy of the last 32 KB it produced after every call; a large output block
  // makes that copy small beside the output itself.
  std::vector<unsigned char>& InflateBuf() { return Sized(inflateBuf_, kInflateBlock); }

 private:
  static std::vector<unsigned char>& Sized(std::vector<unsigned char>& buf, std::size_t size) {
    if (buf.size() != size) buf.resize(size);
    return buf;
  }
  std::unique_ptr<LzwEncoder> encoder_;
  std::unique_ptr<LzwDecoder> decoder_;
  std::vector<unsigned char> readBuf_, writeBuf_, inflateBuf_;
};

// ---- records, dates and names

void TPackageFileRecord::Encode(unsigned char out[kSize]) const {
  // Bytes after the name are zeroed because WriteRecord passes an uninitialised buffer that goes
  // to the file whole. The name is held as a length byte at 16 and its bytes from 17 on, cut at
  // kNameBytes.
  std::memset(out, 0, kSize);
  le::PutU32(out + 0, offset);
  le::PutU32(out + 4, fileSize);
  le::PutU32(out + 8, storedSize);
  le::PutU32(out + 12, fileDate);
  const std::size_t n = std::min(name.size(), kNameBytes);
  out[16] = static_cast<unsigned char>(n);
  std::memcpy(out + 17, name.data(), n);
}

TPackageFileRecord TPackageFileRecord::Decode(const unsigned char in[kSize]) {
  TPackageFileRecord r;
  r.offset = le::U32(in + 0);
  r.fileSize = le::U32(in + 4);
  r.storedSize = le::U32(in + 8);
  r.fileDate = le::U32(in + 12);
  // The length byte can say up to 255, so it is checked against the name field before it is used.
  // The name stays in GBK bytes; offsets and sizes are checked by ReadRecords.
  const std::size_t n = in[16];
  if (n > kNameBytes) Fail(kMsgRecordName);
  r.name.assign(reinterpret_cast<const char*>(in + 17), n);
  return r;
}

std::string TPackageFileRecord::Name() const { return gbk::Decode(name); }

std::uint32_t DosDateTimeFromTime(std::time_t t) {
  // Times outside the years the packed form can hold are clamped to its first and last
  // moments: 1980-01-01 00:00:00 and 2107-12-31 23:59:58.
  constexpr std::uint32_t kFirst = ((1u << 5) | 1u) << 16;
  // The year is counted from 1980 (127 is 2107) and seconds are halved, so 29 stands for second
  // 58.
  constexpr std::uint32_t kLast = (((127u << 9) | (12u << 5) | 31u) << 16) | (23u << 11) | (59u << 5) | 29u;
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return 0;
  const int year = tm.tm_year + 1900;
  if (year < 1980) return kFirst;
  if (year > 2107) return kLast;
  return DateTimeToFileDate(UnixToDateTime(static_cast<std::int64_t>(t)));
}

// Returns 0 for a value that is no valid date; ExtractNextFile then leaves the extracted file's
// time alone.
std::time_t TimeFromDosDateTime(std::uint32_t dos) {
  try {
    return static_cast<std::time_t>(DateTimeToUnix(FileDateToDateTime(dos)));
  } catch (const EConvertError&) {
    return 0;
  }
}

// Drops the folder and cuts the name to the record's field. The limit counts GBK bytes, so the cut
// comes after encoding. Two long names can become equal this way, which ExpandMasks refuses.
std::string PackageMemberName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  return std::string(gbk::CutBytes(gbk::Encode(base), TPackageFileRecord::kNameBytes));
}

namespace {

// The member's name as a file name inside the extract folder, or an error: a name read from
// a package never leads outside that folder.
std::string SafeMemberName(const TPackageFileRecord& rec) {
  const std::string name = rec.Name();
  // ".." is refused anywhere in the name, so "a..b" fails too. Backslash and colon are refused as
  // well as the slash, and control characters show as "?" in the message.
  bool bad = name.empty() || name == "." || name.find("..") != std::string::npos;
  std::string shown;
  for (std::size_t pos = 0; pos < name.size();) {
    const char32_t cp = gbk::NextUtf8(name, pos);
    if (cp < 0x20 || cp == 0x7F || cp == '/' || cp == '\\' || cp == ':') bad = true;
    if (cp < 0x20 || cp == 0x7F) shown += '?';
    else gbk::AppendUtf8(shown, cp);
  }
  if (bad) Fail(kMsgUnsafeName + shown);
  return name;
}

// Wildcards as the file masks use them: * and ?, ASCII case ignored.
bool WildMatch(const char* p, const char* s) {
  const char* star = nullptr;
  const char* back = nullptr;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  while (*s) {
    if (*p == '*') {
      star = ++p;
      back = s;
    } else if (*p == '?' || (*p && lower(*p) == lower(*s))) {
      ++p, ++s;
    } else if (star) {
      p = star;
      s = ++back;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  return *p == 0;
}

bool MaskMatches(const std::string& pattern, const std::string& name) {
  if (WildMatch(pattern.c_str(), name.c_str())) return true;
  // "*.*" and the like also take names without an extension.
  if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0 && name.find('.') == std::string::npos)
    return WildMatch(pattern.substr(0, pattern.size() - 2).c_str(), name.c_str());
  return false;
}

void RemoveQuietly(const std::string& path) {
  if (!path.empty()) ::unlink(path.c_str());
}

}  // namespace

// ---- TPackageClass

TPackageClass::TPackageClass(TFileEnv& env)
    : env_(env), media_(SystemRemovableMedia()), coder_(std::make_unique<TPackageCoder>()) {}

TPackageClass::~TPackageClass() {
  // A package still being written is in its temporary file. Dropped without AbortPack it
  // is put in place as far as it got (its header is rewritten after every packed file);
  // after AbortPack it goes, and an older file of that name stays as it was.
  const bool unfinished = state_ == psWriting && dynamic_cast<TAtomicFileStream*>(package_.get()) != nullptr;
  if (unfinished && !deleteOnFree_) {
    try {
      FinishPackage();
    } catch (...) {
      // A destructor lets nothing out: the package stays as far as its last header went.
    }
  }
  package_.reset();
  // packageName_ is removed only when our own file stands under it. While the temporary file was
  // still unfinished, that name may belong to an older file. A package being joined is a plain
  // file already, so it is removed here.
  if (state_ != psIdle && deleteOnFree_) {
    if (!unfinished) RemoveQuietly(packageName_);
    RemoveQuietly(reservedName_);
  }
}

// Leaves lock files out, whatever the case of ".lck". A dot before the last slash belongs to a
// folder, so "a.lck/data" is packable.
bool TPackageClass::IsPackable(const std::string& fileName) {
  const std::size_t slash = fileName.rfind('/');
  const std::size_t dot = fileName.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return true;
  return UpperCase(fileName.substr(dot)) != ".LCK";
}

std::uint32_t TPackageClass::GetFileDate(int handle) {
  struct stat st {};
  if (::fstat(handle, &st) != 0) return 0;
  return DosDateTimeFromTime(st.st_mtime);
}

std::uint16_t TPackageClass::VersionFlag() { return 0x5050; }

// The base class adds no extension, so volumes are named like VORL0000.
void TPackageClass::VolumeExtension(std::string& ext) { ext.clear(); }

void TPackageClass::RequireState(State s) const {
  if (state_ != s) Fail(kMsgState);
}

// Turns the masks into the list of files to pack, in mask order and sorted by name within each
// mask, as a directory has no fixed order. A folder that cannot be read simply gives no matches.
// The pending list is replaced only once everything has been checked.
void TPackageClass::ExpandMasks(const std::vector<std::string>& fileMasks) {
  std::vector<std::string> files, names;
  for (const std::string& mask : fileMasks) {
    const std::size_t slash = mask.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : mask.substr(0, slash));
    const std::string prefix = slash == std::string::npos ? "" : mask.substr(0, slash + 1);
    const std::string pattern = slash == std::string::npos ? mask : mask.substr(slash + 1);
    std::vector<std::string> matched;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      std::error_code ec2;
      // Only regular files (or links to them): opening a named pipe would wait for a writer.
      if (!it->is_regular_file(ec2) || !MaskMatches(pattern, name)) continue;
      matched.push_back(name);
    }
    std::sort(matched.begin(), matched.end());
    for (const std::string& name : matched) {
      const std::string full = prefix + name;
      if (!IsPackable(full)) continue;
      files.push_back(full);
      names.push_back(PackageMemberName(full));
    }
  }
  // Members carry no folder, so "a/x.txt" and "b/x.txt" would overwrite each other on extraction.
  // A file matched by two masks is refused here as well.
  for (std::size_t i = 0; i < names.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (names[i] == names[j]) Fail(kMsgSameName + files[j] + ", " + files[i]);
  pending_ = std::move(files);
  pendingNames_ = std::move(names);
  pendingIndex_ = 0;
}

// Writes a header with a count of 0 into a temporary file; the name itself is taken only at
// Commit. The state changes last, so a failure leaves the object idle.
void TPackageClass::StartPackage(const std::string& fileName) {
  package_ = std::make_unique<TAtomicFileStream>(fileName, env_);
  packageName_ = fileName;
  records_.clear();
  extractIndex_ = 0;
  {
    TScopeFail drop([this] { package_.reset(); });  // nothing was put in place
    WriteHeader();
  }
  state_ = psWriting;
}

void TPackageClass::CreatePackage(const std::string& fileName, const std::vector<std::string>& fileMasks) {
  RequireState(psIdle);
  // Expanded before any file is created, so a bad mask leaves nothing behind and the new package
  // cannot match its own masks.
  ExpandMasks(fileMasks);
  deleteOnFree_ = false;
  StartPackage(fileName);
}

void TPackageClass::CreateSpanningPackage(const std::vector<std::string>& fileMasks) {
  RequireState(psIdle);
  ExpandMasks(fileMasks);
  const std::string name = CreateTempFile("KESTOTEMP\\MOV", "");
  deleteOnFree_ = true;
  reservedName_ = name;  // ours: removed with the object, finished or not
  TScopeFail remove([&] { RemoveQuietly(name); });
  StartPackage(name);
}

// Only marks the package; the destructor drops the file. The state stays psWriting.
void TPackageClass::AbortPack() {
  if (state_ == psWriting) deleteOnFree_ = true;
}

// Layout: flag word at 0, two zero bytes, file count at 4. The stream is left at position 8, so
// PackNextFile must seek to the end before it adds a file.
void TPackageClass::WriteHeader() {
  unsigned char head[8] = {};
  le::PutU16(head, VersionFlag());
  le::PutI32(head + 4, static_cast<std::int32_t>(records_.size()));
  package_->SetPosition(0);
  package_->WriteBuffer(head, sizeof head);
}

// Leaves the stream just after the record, where the file's data begin. PackZlib and the unchanged
// copy in PackLZW start writing at that position.
void TPackageClass::WriteRecord(const TPackageFileRecord& rec) {
  unsigned char raw[TPackageFileRecord::kSize];
  rec.Encode(raw);
  package_->SetPosition(rec.offset);
  package_->WriteBuffer(raw, sizeof raw);
}

// Packs one file per call and returns false; the call after the last file puts the package in
// place and returns true. Two files take three calls.
bool TPackageClass::PackNextFile() {
  RequireState(psWriting);
  if (pendingIndex_ >= pending_.size()) {
    FinishPackage();
    state_ = psComplete;
    return true;
  }
  if (!CheckVersion(0)) Fail(kMsgVersion);
  // Advanced before the work starts, so after a failure the next call goes on with the following
  // file.
  const std::size_t index = pendingIndex_++;
  const std::string& path = pending_[index];

  TFileStream source(path, fm::OpenRead | fm::ShareDenyNone, env_);
  struct stat st {};
  if (::fstat(source.Handle(), &st) != 0) Fail(kMsgSourceRead);
  // Sizes and offsets are held in 32 bits in the record, so they are checked in 64 bits before
  // each narrowing.
  if (st.st_size > kMaxSize) Fail(kMsgTooLarge + path);

  const std::int64_t start = package_->Seek(0, SeekOrigin::End);
  if (start + TPackageFileRecord::kSize > kMaxSize) Fail(kMsgPackageTooLarge + path);
  TPackageFileRecord rec;
  rec.offset = static_cast<std::uint32_t>(start);
  rec.fileSize = static_cast<std::uint32_t>(st.st_size);
  rec.fileDate = GetFileDate(source.Handle());
  rec.name = pendingNames_[index];
  try {
    // Reserves the record's place with a stored size of 0. The packing method rewrites it once the
    // length of the data is known.
    WriteRecord(rec);
    if (lzwMode_) PackLZW(source, rec);
    else PackZlib(source, rec);
    if (start + TPackageFileRecord::kSize + rec.storedSize > kMaxSize) Fail(kMsgPackageTooLarge + path);
    records_.push_back(rec);
    // The count goes up only after the file's data and record are complete, so a package dropped
    // at any point still describes whole files.
    WriteHeader();
  } catch (...) {
    // Leave the package as it was before this file.
    if (!records_.empty() && records_.back().offset == rec.offset) records_.pop_back();
    try {
      package_->SetSize(start);
      WriteHeader();
    } catch (...) {
      // The first failure is the one to report; the package's header still names only
      // the files before this one.
    }
    throw;
  }
  return false;
}

// Puts the temporary file in place and reopens it read-only for extraction or volumes. A second
// call does nothing, because package_ is then a plain file stream.
void TPackageClass::FinishPackage() {
  auto* out = dynamic_cast<TAtomicFileStream*>(package_.get());
  if (!out) return;
  out->Commit();
  package_ = std::make_unique<TFileStream>(packageName_, fm::OpenRead | fm::ShareDenyWrite, env_);
}

void TPackageClass::PackZlib(TFileStream& source, TPackageFileRecord& rec) {
  const std::int64_t start = static_cast<std::int64_t>(rec.offset) + TPackageFileRecord::kSize;
  const std::int64_t read = DeflateInto(source, rec.fileSize, *package_, coder_->ReadBuf(), coder_->WriteBuf());
  // The size was taken when the file was opened. A file that has shrunk since then is an error,
  // and one that has grown is packed only up to that size.
  if (read != rec.fileSize) Fail(kMsgSourceRead);
  const std::int64_t end = package_->Position();
  if (end - start > kMaxSize) Fail(kMsgPackageTooLarge + source.FileName());
  rec.storedSize = static_cast<std::uint32_t>(end - start);
  WriteRecord(rec);
}

// Codes are kept only when strictly shorter than the file, because ExtractTo takes equal sizes to
// mean unchanged bytes. A 1-byte file would need 9 + 10 bits, that is 3 bytes, so it is stored as
// it is. An empty file has no codes and a stored size of 0.
void TPackageClass::PackLZW(TFileStream& source, TPackageFileRecord& rec) {
  const std::int64_t size = rec.fileSize;
  const std::int64_t start = static_cast<std::int64_t>(rec.offset) + TPackageFileRecord::kSize;
  LzwEncoder& enc = coder_->Encoder();
  package_->SetPosition(start);
  enc.Start(*package_);
  std::int64_t left = size;
  bool worthIt = true;
  while (left > 0) {
    const std::int64_t want = std::min<std::int64_t>(left, static_cast<std::int64_t>(kBlock));
    if (source.Read(coder_->ReadBuf().data(), want) != want) Fail(kMsgSourceRead);
    enc.Feed(coder_->ReadBuf().data(), static_cast<std::size_t>(want));
    left -= want;
    // Once the codes are as long as the file they will be replaced by it anyway.
    if (enc.Written() >= size) {
      worthIt = false;
      break;
    }
  }
  if (worthIt) {
    enc.Finish();
    const std::int64_t stored = package_->Position() - start;
    if (stored < size || size == 0) {
      rec.storedSize = static_cast<std::uint32_t>(stored);
      WriteRecord(rec);
      return;
    }
  }
  // Store the file's bytes unchanged.
  package_->SetSize(start);
  rec.storedSize = rec.fileSize;
  WriteRecord(rec);
  // The coding attempt has already read the source, so it is read again from the start.
  source.SetPosition(0);
  left = size;
  while (left > 0) {
    const std::int64_t want = std::min<std::int64_t>(left, static_cast<std::int64_t>(kBlock));
    if (source.Read(coder_->ReadBuf().data(), want) != want) Fail(kMsgSourceRead);
    package_->WriteBuffer(coder_->ReadBuf().data(), want);
    left -= want;
  }
}

void TPackageClass::OpenPackage(const std::string& fileName) {
  RequireState(psIdle);
  package_ = std::make_unique<TFileStream>(fileName, fm::OpenRead | fm::ShareDenyWrite, env_);
  packageName_ = fileName;
  deleteOnFree_ = false;
  {
    // Without this a refused file would stay open while the object is still idle.
    TScopeFail drop([this] { package_.reset(); });
    ReadRecords();
  }
  state_ = psComplete;
}

// Walks the chain of records from position 8 and fills records_ only when all of it fits together;
// on failure the list stays empty. Bytes after the last counted record are ignored, so remains of
// a file whose packing failed do no harm.
void TPackageClass::ReadRecords() {
  records_.clear();
  extractIndex_ = 0;
  const std::int64_t size = package_->Size();
  unsigned char head[8];
  package_->SetPosition(0);
  if (size < 8 || package_->Read(head, 8) != 8) Fail(kMsgFileCount);
  // The word 0 is what CheckVersion is asked before each packed file; no writer puts it in a
  // header, so a package that carries it is refused whatever the class would answer.
  const std::uint16_t word = le::U16(head);
  if (word == 0 || !CheckVersion(word)) Fail(kMsgVersion);
  const std::int32_t count = le::I32(head + 4);
  if (count < 0) Fail(kMsgFileCount);
  std::int64_t pos = 8;
  std::vector<TPackageFileRecord> records;
  while (pos < size && static_cast<std::int64_t>(records.size()) < count) {
    unsigned char raw[TPackageFileRecord::kSize];
    package_->SetPosition(pos);
    if (pos + TPackageFileRecord::kSize > size || package_->Read(raw, sizeof raw) != sizeof raw)
      Fail(kMsgRecordLength);
    TPackageFileRecord rec = TPackageFileRecord::Decode(raw);
    // Each record repeats its own position, which must be where the previous data ended.
    if (rec.offset != pos) Fail(kMsgRecordOffset);
    // Computed in 64 bits, so a stored size near 4 GB cannot wrap round and pass the check.
    const std::int64_t end = pos + TPackageFileRecord::kSize + rec.storedSize;
    if (end > size) Fail(kMsgRecordLength);
    records.push_back(std::move(rec));
    pos = end;
  }
  if (static_cast<std::int64_t>(records.size()) != count) Fail(kMsgFileCount);
  records_ = std::move(records);
}

int TPackageClass::GetFileCount() const {
  RequireState(psComplete);
  return static_cast<int>(records_.size());
}

// Must be called before ExtractNextFile, and starts again at the first member when called again.
// Members still waiting in an earlier batch are given up with it.
void TPackageClass::SetExtractFolder(const std::string& folder) {
  RequireState(psComplete);
  std::string f = folder;
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  std::error_code ec;
  const auto status = fs::symlink_status(f, ec);
  // A plain file or dangling link in the folder's place is removed, while a link to a folder is
  // kept, because the second test follows links.
  if (!ec && fs::exists(status) && !fs::is_directory(fs::status(f, ec))) fs::remove(f, ec);
  fs::create_directories(f, ec);
  if (ec || !fs::is_directory(f))
    throw EFCreateError("无法创建文件夹“" + f + "”：" + fileio::ErrorText(ec ? ec.value() : ENOTDIR));
  env_.RemoveStaleTemps(f);
  extractFolder_ = f == "/" ? f : f + "/";
  extractIndex_ = 0;
  extracted_ = std::make_unique<TAtomicFileBatch>(env_);
}

// Extracts one member per call and returns false; the call after the last member puts the rest in
// place and returns true. A damaged member raises EPackageError, and as the index has moved on by
// then, the caller may continue with the next.
bool TPackageClass::ExtractNextFile() {
  RequireState(psComplete);
  if (extractFolder_.empty()) Fail(kMsgState);
  if (extractIndex_ >= records_.size()) {
    PutExtractedInPlace();
    return true;
  }
  // A large package goes in place a few dozen members at a time (open descriptors).
  if (extracted_->Waiting() >= kExtractBatch) PutExtractedInPlace();
  const TPackageFileRecord rec = records_[extractIndex_++];
  const std::string name = SafeMemberName(rec);
  const std::string target = extractFolder_ + name;

  // The member goes to a temporary file beside the target, put in place with the others.
  try {
    TAtomicFileStream out(target, env_);
    ExtractTo(rec, out, name);
    const std::time_t t = TimeFromDosDateTime(rec.fileDate);
    if (t != 0) {
      const struct timespec times[2] = {{t, 0}, {t, 0}};
      ::futimens(out.Handle(), times);
    }
    extracted_->Add(out);
  } catch (const EPackageError&) {
    throw;
  } catch (const Exception& e) {
    // A file-system failure is reported like a damaged member, so that the caller can go
    // on with the next one.
    throw EPackageError(name + "：" + e.Message());
  }
  return false;
}

void TPackageClass::PutExtractedInPlace() {
  try {
    extracted_->Commit();
  } catch (const Exception& e) {
    throw EPackageError(e.Message());
  }
}

// Drops only the members still waiting; batches already put in place remain.
void TPackageClass::AbortExtract() {
  if (extracted_) extracted_->Discard();
}

void TPackageClass::ExtractTo(const TPackageFileRecord& rec, TStream& out, const std::string& displayName) {
  package_->SetPosition(static_cast<std::int64_t>(rec.offset) + TPackageFileRecord::kSize);
  if (!lzwMode_) {
    const InflateResult r = InflateInto(*package_, rec.storedSize, out, rec.fileSize, coder_->ReadBuf(), coder_->InflateBuf());
    if (r.damaged) Fail(displayName + " " + kMsgZlibData);
    // Zero stored bytes are valid only for an empty file. Otherwise the zlib stream must reach its
    // end, so that its check value has been verified, and give exactly the recorded length.
    if (r.overflow || r.written != rec.fileSize || (rec.storedSize != 0 && !r.ended))
      Fail(displayName + " " + kMsgFileLength);
    return;
  }
  if (rec.storedSize == rec.fileSize) {
    std::int64_t left = rec.fileSize;
    while (left > 0) {
      const std::int64_t want = std::min<std::int64_t>(left, static_cast<std::int64_t>(kBlock));
      const std::int64_t got = package_->Read(coder_->ReadBuf().data(), want);
      if (got <= 0) Fail(kMsgRawRead);
      out.WriteBuffer(coder_->ReadBuf().data(), got);
      left -= got;
    }
    return;
  }
  const std::int64_t written = coder_->Decoder().Run(*package_, rec.storedSize, out, rec.fileSize, kMsgFileLength);
  if (written != rec.fileSize) Fail(kMsgFileLength);
}

// Returns the object to idle after a joined package proves bad. The stream is closed before its
// files are removed.
void TPackageClass::Discard() {
  package_.reset();
  if (deleteOnFree_) {
    RemoveQuietly(packageName_);
    RemoveQuietly(reservedName_);
  }
  records_.clear();
  state_ = psIdle;
}

// ---- volumes

std::string TPackageClass::VolumeFileName(int n) {
  std::string ext;
  VolumeExtension(ext);
  char number[16];
  std::snprintf(number, sizeof number, "%04d", n);
  std::string root = drive_;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return (root == "/" ? "" : root) + "/VORL" + number + ext;
}

// Resets the progress, so selecting a drive again starts over at volume 0.
bool TPackageClass::SelectDrive(const std::string& drive, bool firstMayHoldFiles) {
  RequireState(psComplete);
  if (!media_->IsRemovable(drive)) Fail(kMsgNotRemovable);
  drive_ = drive;
  firstMayHoldFiles_ = firstMayHoldFiles;
  volumeBytes_ = 0;
  volume_ = 0;
  return firstMayHoldFiles;
}

bool TPackageClass::WriteNextVolume() {
  RequireState(psComplete);
  const std::int64_t total = package_->Size();
  if (drive_.empty() || volumeBytes_ >= total) Fail(kMsgState);
  // The head of a volume holds the package size in 32 bits.
  if (total > kMaxSize) Fail(kMsgVolumeTooLarge + packageName_);
  std::int64_t size = 0, free = 0;
  media_->Space(drive_, size, free);
  const bool mayHoldFiles = volume_ == 0 && firstMayHoldFiles_;
  if (!mayHoldFiles && !media_->IsEmpty(drive_)) Fail(kMsgDiskNotEmpty);
  // The 8-byte head must leave room for at least one byte of data; ReadNextVolume refuses a volume
  // shorter than 9 bytes.
  if (free <= 8) Fail(mayHoldFiles ? kMsgDiskNotEmpty : kMsgDiskFull);

  const std::string name = VolumeFileName(volume_);
  const std::int64_t remaining = total - volumeBytes_;
  // A package of 1000 bytes on disks with 600 free: the first volume takes 592 bytes and names 1
  // as the next, the second has 408 left, needs 416 and is the last. The last volume carries 0,
  // which cannot be mistaken for a next number, as volume 0 is always the first.
  const bool last = free >= remaining + 8;
  const std::int64_t slice = last ? remaining : free - 8;
  const int nextVolume = last ? 0 : volume_ + 1;
  try {
    TAtomicFileStream out(name, env_);
    unsigned char head[8];
    le::PutI32(head, nextVolume);
    le::PutI32(head + 4, static_cast<std::int32_t>(total));
    out.WriteBuffer(head, sizeof head);
    package_->SetPosition(volumeBytes_);
    std::int64_t left = slice;
    while (left > 0) {
      const std::int64_t n = std::min<std::int64_t>(left, static_cast<std::int64_t>(kBlock));
      package_->ReadBuffer(coder_->ReadBuf().data(), n);
      out.WriteBuffer(coder_->ReadBuf().data(), n);
      left -= n;
    }
    out.Commit();
  } catch (const Exception& e) {
    RemoveQuietly(name);
    throw EPackageError(std::string(e.what()) + " (" + name + ")");
  }
  // Advanced only after the volume is in place, so a failed volume can be tried again with the
  // same number and data.
  volumeBytes_ += slice;
  if (!last) volume_ = nextVolume;
  return last;
}

std::int64_t TPackageClass::GetPackageSize() {
  if (state_ != psComplete || !package_) return 0;
  return package_->Size();
}

// Prepares an empty file that ReadNextVolume fills. Two files exist from here on, the reserved
// name and the same name with "lp"; both go when the object does.
void TPackageClass::BeginReadVolumes(const std::string& drive) {
  RequireState(psIdle);
  reservedName_ = CreateTempFile("KESTOTEMP\\MOV", "");
  const std::string name = reservedName_ + "lp";
  deleteOnFree_ = true;
  {
    TScopeFail remove([&] {
      RemoveQuietly(name);
      RemoveQuietly(reservedName_);
      reservedName_.clear();
    });
    // O_EXCL refuses a name that already exists, so the joined package never overwrites another
    // file.
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw EFCreateError("无法创建文件“" + name + "”：" + fileio::ErrorText(errno));
    ::close(fd);
    package_ = std::make_unique<TFileStream>(name, fm::OpenReadWrite, env_);
  }
  packageName_ = name;
  drive_ = drive;
  records_.clear();
  volume_ = 0;
  volumeBytes_ = 0;
  volumePackageSize_ = 0;
  state_ = psJoining;
}

// Appends one volume and returns true once the last has completed the package. A failure while
// checking or copying moves no counter, so the caller can offer another disk and call again; a
// repeated copy starts at the same position.
bool TPackageClass::ReadNextVolume() {
  RequireState(psJoining);
  const std::string name = VolumeFileName(volume_);
  std::unique_ptr<TFileStream> in;
  try {
    in = std::make_unique<TFileStream>(name, fm::OpenRead | fm::ShareDenyWrite, env_);
  } catch (const EStreamError&) {
    Fail(kMsgBadVolume);
  }
  const std::int64_t size = in->Size();
  if (size < 9) Fail(kMsgBadVolume);
  unsigned char head[8];
  in->ReadBuffer(head, sizeof head);
  const std::int32_t next = le::I32(head);
  const std::int32_t total = le::I32(head + 4);
  const std::int64_t slice = size - 8;
  // Volumes must agree on the package size, follow each other by number and together fill it
  // exactly. With 1000 bytes in all, 592 from volume 0 and 408 from a volume marked 0 pass.
  if (total <= 0 || (volume_ > 0 && total != volumePackageSize_)) Fail(kMsgBadVolume);
  if (volumeBytes_ + slice > total) Fail(kMsgBadVolume);
  if (next != 0 && next != volume_ + 1) Fail(kMsgBadVolume);
  if (next == 0 && volumeBytes_ + slice != total) Fail(kMsgBadVolume);

  package_->SetPosition(volumeBytes_);
  std::int64_t left = slice;
  while (left > 0) {
    const std::int64_t n = std::min<std::int64_t>(left, static_cast<std::int64_t>(kBlock));
    in->ReadBuffer(coder_->ReadBuf().data(), n);
    package_->WriteBuffer(coder_->ReadBuf().data(), n);
    left -= n;
  }
  volumeBytes_ += slice;
  volumePackageSize_ = total;
  if (next != 0) {
    volume_ = next;
    return false;
  }
  {
    // Unlike a bad volume, a bad joined package cannot be mended by another disk, so everything is
    // dropped and the object is idle again.
    TScopeFail discard([this] { Discard(); });
    ReadRecords();
  }
  state_ = psComplete;
  return true;
}

// ---- free functions

void ZCompressStream(TStream& source, TStream& dest) {
  std::vector<unsigned char> in(kBlock), out(kBlock);
  source.SetPosition(0);
  const std::int64_t size = source.Size();
  if (DeflateInto(source, size, dest, in, out) != size) throw EReadError(kMsgStreamRead);
}

void ZDecompressStream(TStream& source, TStream& dest) {
  std::vector<unsigned char> in(1024), out(kInflateBlock);
  source.SetPosition(0);
  const std::int64_t size = source.Size();
  if (size == 0) return;
  // No length is recorded beside the data, so the output has no limit here. On an error dest may
  // already hold part of the result.
  const InflateResult r = InflateInto(source, size, dest, INT64_MAX, in, out);
  if (r.damaged || !r.ended) Fail(kMsgZlibData);
}

// The source begins with the decoded length in 4 bytes, and the codes follow. Both more and fewer
// decoded bytes than that length are errors.
void LZWDecodeToFile(TStream& source, TStream& dest) {
  source.SetPosition(0);
  if (source.Size() < 4) Fail(kMsgDecodedLength);
  const std::int32_t size = source.ReadI32();
  if (size < 0) Fail(kMsgDecodedLength);
  // The coder's tables take about 100 KB (the encoder's nearly 200 KB), so they are placed on the
  // heap and not on the stack.
  auto decoder = std::make_unique<LzwDecoder>();
  const std::int64_t written = decoder->Run(source, source.Size() - 4, dest, size, kMsgDecodedLength);
  if (written != size) Fail(kMsgDecodedLength);
}

// Returns the bare codes without a length, so the caller must keep the size and pass it to
// LZWDecode. Empty data give an empty string, which decodes only with an expected size of 0.
std::string LZWEncode(std::string_view data) {
  TMemoryStream out;
  auto enc = std::make_unique<LzwEncoder>();
  enc->Start(out);
  enc->Feed(reinterpret_cast<const unsigned char*>(data.data()), data.size());
  enc->Finish();
  return out.Bytes();
}

std::string LZWDecode(std::string_view codes, std::int64_t expectedSize) {
  TMemoryStream in{std::string(codes)};
  TMemoryStream out;
  auto decoder = std::make_unique<LzwDecoder>();
  const std::int64_t written =
      decoder->Run(in, static_cast<std::int64_t>(codes.size()), out, expectedSize, kMsgDecodedLength);
  if (written != expectedSize) Fail(kMsgDecodedLength);
  return out.Bytes();
}
