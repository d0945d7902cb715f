/*
 * Converts table data between text, in-memory and on-disk forms, and creates and manages the set
 * of files that make up one table. Text becomes stored field bytes through strict parsers that
 * throw on bad input, while the structure writer lays out fixed-size blocks and then has the data,
 * blob and index files created. File content passes through a write-back block cache: changes stay
 * in memory until a flush, a close or a full cache sends them to disk. Writable open files are
 * also entered in a process-wide registry, so a normal exit can still write their pending blocks.
 * A separate open routine emulates share modes with byte locks.
 */
#include "minitable/mtcommon.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "base/datetime.h"
#include "base/format.h"
#include "base/textcodec.h"

// Entry 0 is what unknown letters resolve to, so it must stay first, and FindFieldType counts on
// exactly 12 real entries after it.
const TmtFieldRecord MiniTableFieldTypes[13] = {
    {'X', "Unknown", 255},   {'B', "Boolean", 2},      {'C', "Currency", 8},
    {'D', "DateTime", 8},    {'F', "Float", 8},        {'I', "Integer", 4},
    {'R', "Real", 6},        {'S', "String", 255},     {'A', "AutoInc", 4},
    {'L', "Untyped blob", 4}, {'G', "Graphic", 4},     {'M', "Memo", 4},
    {'E', "Rich Memo", 4},
};

// The result is one less than the table position: 'B' at entry 1 gives 0 and 'E' at entry 12 gives
// 11. 'X' is not searched, so it gives -1 like a letter that is not in the table.
int FindFieldType(char letter) {
  for (int i = 12; i >= 1; --i)
    if (MiniTableFieldTypes[i].letter == letter) return i - 1;
  return -1;
}

int FieldTypeSize(char letter) {
  int entry = FindFieldType(letter) + 1;  // 0 for unknown letters
  // The size is reinterpreted as a signed byte, so 255 comes back as -1 while 8 stays 8. Strings
  // and unknown letters therefore both report -1, and callers must not use that as a byte count.
  return static_cast<std::int8_t>(static_cast<std::uint8_t>(MiniTableFieldTypes[entry].size));
}

// Several dataset types share one letter, so the mapping cannot be reversed exactly: ftSmallint
// and ftInteger both become 'I'. 'R' is not produced for any type.
char FieldTypeLetter(TFieldType type) {
  switch (type) {
    case ftString: case ftWideString: return 'S';
    case ftSmallint: case ftInteger: return 'I';
    case ftBoolean: return 'B';
    case ftFloat: return 'F';
    case ftCurrency: return 'C';
    case ftDate: case ftDateTime: return 'D';
    case ftAutoInc: return 'A';
    case ftBlob: return 'L';
    case ftMemo: return 'M';
    case ftGraphic: return 'G';
    case ftFmtMemo: return 'E';
    default: return 'X';
  }
}

// Removes the first '$' wherever it stands; "-$12.50" becomes "-12.50". A second '$' stays and
// makes MtStrToFloat reject the text.
std::string StripDollar(const std::string& text) {
  std::string s = text;
  auto p = s.find('$');
  if (p != std::string::npos) s.erase(p, 1);
  return s;
}

// ---------------------------------------------------------------------------------------
void DoubleToReal48(double value, std::uint8_t out[6]) {
  // Packs the value as an exponent byte biased by 129, then 39 fraction bits in little-endian
  // order with the sign in the top bit of the last byte. For 1.0 the exponent is 0 and the
  // fraction 0, giving 81 00 00 00 00 00 in hex; -1.0 differs only in its last byte, 80. All six
  // bytes are cleared first because the early returns rely on them already meaning zero.
  std::memset(out, 0, 6);
  if (value == 0 || std::isnan(value)) {
    if (std::isnan(value)) throw EConvertError("Invalid floating point operation");
    return;
  }
  bool negative = value < 0;
  double a = std::fabs(value);
  if (std::isinf(a)) throw EConvertError("Floating point overflow");
  int e = 0;
  double m = std::frexp(a, &e);  // a = m * 2^e, 0.5 <= m < 1
  m *= 2;
  e -= 1;  // a = m * 2^e, 1 <= m < 2
  // The leading 1 is implied and not stored, so only the part above 1 is scaled to 39 bits. A
  // double carries 52 fraction bits, so the low ones are rounded away here.
  double fracd = std::nearbyint((m - 1.0) * 549755813888.0);  // 2^39
  std::uint64_t frac = static_cast<std::uint64_t>(fracd);
  // Rounding can carry a fraction just below 1 up to 2^39, which no longer fits. The value is then
  // the next power of two, so the fraction becomes 0 and the exponent grows by one.
  if (frac >= (std::uint64_t(1) << 39)) {
    frac = 0;
    ++e;
  }
  int exponent = e + 129;
  if (exponent <= 0) return;  // too small: zero
  if (exponent > 255) throw EConvertError("Floating point overflow");
  out[0] = static_cast<std::uint8_t>(exponent);
  // Bit 39, just above the fraction, holds the sign and ends up as the high bit of out[5].
  std::uint64_t bits = frac | (negative ? (std::uint64_t(1) << 39) : 0);
  for (int i = 0; i < 5; ++i) out[1 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

// Inverse of DoubleToReal48. An exponent byte of 0 means zero whatever the other bytes hold;
// otherwise the implied leading 1 is put back before scaling. Exponent byte 130 with a zero
// fraction gives 1 * 2^1 = 2.
long double Real48ToExtended(const std::uint8_t in[6]) {
  if (in[0] == 0) return 0;
  std::uint64_t bits = 0;
  for (int i = 0; i < 5; ++i) bits |= std::uint64_t(in[1 + i]) << (8 * i);
  bool negative = (bits >> 39) & 1;
  std::uint64_t frac = bits & ((std::uint64_t(1) << 39) - 1);
  long double m = 1.0L + static_cast<long double>(frac) / 549755813888.0L;
  long double v = std::ldexp(m, static_cast<int>(in[0]) - 129);
  return negative ? -v : v;
}

// ---------------------------------------------------------------------------------------
namespace {

// Reads at most maxDigits digits and leaves pos on the first character not taken, so the caller
// has to check what follows. With "20245" and a limit of 4 it yields 2024 and stops at the '5'.
// Returns false when there is no digit at all. The small limits passed by MtStrToDateTime keep
// value from overflowing.
bool ParseUInt(const std::string& s, std::size_t& pos, int maxDigits, int& value) {
  int digits = 0;
  value = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && digits < maxDigits) {
    value = value * 10 + (s[pos] - '0');
    ++pos;
    ++digits;
  }
  return digits > 0;
}

}  // namespace

// Orders by unsigned byte value, and when one string is a prefix of the other the shorter sorts
// first. Only ASCII letters are folded, and only outside double-byte characters.
int CompareGbkBytes(std::string_view a, std::string_view b, bool caseInsensitive) {
  bool trailA = false, trailB = false;
  for (std::size_t i = 0;; ++i) {
    if (i >= a.size() || i >= b.size()) return a.size() == b.size() ? 0 : (i >= a.size() ? -1 : 1);
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (caseInsensitive) {
      // The second byte of a GBK character can fall in the range 'a' to 'z'. Folding it would turn
      // it into a different character, so the trail flags exclude it.
      const unsigned char fx = (!trailA && x >= 'a' && x <= 'z') ? static_cast<unsigned char>(x - 32) : x;
      const unsigned char fy = (!trailB && y >= 'a' && y <= 'z') ? static_cast<unsigned char>(y - 32) : y;
      // A lead byte only counts as one when it is not itself a trail byte. The test uses the
      // unfolded x, and the flag is updated after fx is computed because it describes the next
      // byte.
      trailA = !trailA && gbk::IsLeadByte(x);
      trailB = !trailB && gbk::IsLeadByte(y);
      x = fx;
      y = fy;
    }
    if (x != y) return x < y ? -1 : 1;
  }
}

// Accepts surrounding blanks, an optional sign, and decimal or hexadecimal digits with a '$' or
// "0x" prefix. Anything left over after the digits makes it throw, and the error quotes the
// untrimmed text.
std::int32_t MtStrToInt(const std::string& text) {
  std::string s = Trim(text);
  auto fail = [&]() { return NotValidError(text, "integer value"); };
  if (s.empty()) throw fail();
  bool negative = false;
  std::size_t pos = 0;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    pos = 1;
  }
  int base = 10;
  if (pos < s.size() && s[pos] == '$') {
    base = 16;
    ++pos;
  } else if (pos + 1 < s.size() && s[pos] == '0' && (s[pos + 1] == 'x' || s[pos + 1] == 'X')) {
    base = 16;
    pos += 2;
  }
  if (pos >= s.size()) throw fail();
  std::uint64_t v = 0;
  auto r = std::from_chars(s.data() + pos, s.data() + s.size(), v, base);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) throw fail();
  if (base == 16) {
    // Hexadecimal input is taken as a 32-bit pattern, so "$FFFFFFFF" is valid and gives -1,
    // whereas decimal 4294967295 is rejected below.
    if (v > 0xFFFFFFFFull) throw fail();
    std::int32_t x = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    return negative ? -x : x;
  }
  if (negative ? v > 2147483648ull : v > 2147483647ull) throw fail();
  // Negation is done in 64 bits because 2147483648 is allowed after a minus sign but does not fit
  // in an int32 before it is negated.
  return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(v)) : static_cast<std::int32_t>(v);
}

double MtStrToFloat(const std::string& text) {
  std::string s = Trim(text);
  auto fail = [&]() { return NotValidError(text, "floating point value"); };
  if (s.empty()) throw fail();
  // from_chars would also take words such as "inf" and "nan"; this filter admits only characters
  // of plain decimal and exponent notation.
  for (char c : s)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E')) throw fail();
  std::size_t pos = 0;
  bool negative = false;
  // The sign is consumed here because from_chars does not accept a leading '+'.
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    pos = 1;
  }
  double v = 0;
  auto r = std::from_chars(s.data() + pos, s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v)) throw fail();
  return negative ? -v : v;
}

// Accepts a date, a time, or a date followed by a time. The date is year, month, day with '/' or
// '-' used consistently; the time needs hours and minutes, with seconds and milliseconds optional.
// "12:30" alone gives 0.5208..., the fraction of a day on date zero.
double MtStrToDateTime(const std::string& text) {
  std::string s = Trim(text);
  auto fail = [&]() { return NotValidError(text, "date and time"); };
  std::size_t pos = 0;
  TDateTime date = 0, time = 0;
  bool haveDate = false;
  int a = 0;
  std::size_t save = pos;
  // The leading number may be a year or an hour, and only the separator after it tells which.
  // Without '/' or '-' the position is rewound and the same digits are read again as the hour.
  if (ParseUInt(s, pos, 4, a) && pos < s.size() && (s[pos] == '/' || s[pos] == '-')) {
    char sep = s[pos++];
    int m = 0, d = 0;
    if (!ParseUInt(s, pos, 2, m) || pos >= s.size() || s[pos] != sep) throw fail();
    ++pos;
    if (!ParseUInt(s, pos, 2, d)) throw fail();
    if (!TryEncodeDate(a, m, d, date)) throw fail();
    haveDate = true;
    while (pos < s.size() && s[pos] == ' ') ++pos;
  } else {
    pos = save;
  }
  if (pos < s.size()) {
    int h = 0, n = 0, sec = 0, ms = 0;
    if (!ParseUInt(s, pos, 2, h) || pos >= s.size() || s[pos] != ':') throw fail();
    ++pos;
    if (!ParseUInt(s, pos, 2, n)) throw fail();
    if (pos < s.size() && s[pos] == ':') {
      ++pos;
      if (!ParseUInt(s, pos, 2, sec)) throw fail();
      if (pos < s.size() && s[pos] == '.') {
        ++pos;
        if (!ParseUInt(s, pos, 3, ms)) throw fail();
      }
    }
    if (pos != s.size() || !TryEncodeTime(h, n, sec, ms, time)) throw fail();
  } else if (!haveDate) {
    // Neither a date nor a time was found, which covers empty and all-blank text.
    throw fail();
  }
  // In a TDateTime the fraction is the time of day even when the day number is negative, so it
  // moves away from zero: day -2 at 06:00 is -2.25, not -1.75.
  return date < 0 ? date - time : date + time;
}

// Converts text to the stored bytes of one field. For 'S' the buffer needs maxLen + 1 bytes, for
// the numeric and date types their fixed size. Blob letters are rejected as an invalid type.
void TextToFieldValue(std::uint8_t& flag, std::uint8_t* value, const std::string& text, int maxLen,
                      char letter) {
  // The flag stays 0 for empty text, with value left untouched, and also when a conversion throws.
  // It becomes 1 only after the value has been written.
  flag = 0;
  if (text.empty()) return;
  auto putDouble = [&](double d) { std::memcpy(value, &d, 8); };
  switch (letter) {
    case 'A':
    case 'I':
      le::PutI32(value, MtStrToInt(text));
      break;
    case 'B': {
      if (SameText(text, "TRUE")) value[0] = 1;
      else if (SameText(text, "FALSE")) value[0] = 0;
      else throw EMTBError(std::string(mtmsg::NotDataValue) + " " + text);
      break;
    }
    case 'C':
      putDouble(MtStrToFloat(StripDollar(text)));
      break;
    case 'D':
      putDouble(MtStrToDateTime(text));
      break;
    case 'F':
      putDouble(MtStrToFloat(text));
      break;
    case 'R':
      DoubleToReal48(MtStrToFloat(text), value);
      break;
    case 'S': {
      std::string bytes = gbk::Encode(text);
      // The limit counts encoded GBK bytes, not characters of the source text.
      std::string_view cut = gbk::CutBytes(bytes, maxLen < 0 ? 0 : static_cast<std::size_t>(maxLen));
      std::memcpy(value, cut.data(), cut.size());
      // Fills the rest of the field including the extra terminator byte. With maxLen 5 and "ab",
      // two bytes are copied and four zeros follow, so no remains of a longer earlier value
      // survive.
      std::memset(value + cut.size(), 0, static_cast<std::size_t>(maxLen) + 1 - cut.size());
      break;
    }
    default:
      throw EMTBError(mtmsg::InvalidFieldType);
  }
  flag = 1;
}

// ---------------------------------------------------------------------------------------
std::string ChangeFileExt(const std::string& path, const std::string& ext) {
  std::size_t slash = path.find_last_of('/');
  std::size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a directory, so "a.b/c" gets the extension appended
  // instead of being cut at "a".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ext;
  return path.substr(0, dot) + ext;
}

// Tries the exact spelling first and scans the directory only if that fails. Only the last path
// component is matched without regard to case. Returns the spelling found on disk, or an empty
// string when no regular file matches; if several do, the directory order decides.
std::string FindFileNoCase(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
  std::size_t slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string want = LowerCase(name);
  std::string result;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (LowerCase(e->d_name) == want) {
        std::string candidate = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + e->d_name;
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
          result = candidate;
          break;
        }
      }
    }
    ::closedir(d);
  }
  return result;
}

// Index 0 gives ".ma1" and ".ma2", index 1 gives ".mb1" and ".mb2". The letter is computed by
// plain addition, so it stays within 'a' to 'z' only for indexes 0 to 25.
std::string IndexFileExt(int index, int which) {
  std::string ext = ".m";
  ext += static_cast<char>('a' + index);
  ext += static_cast<char>('0' + which);
  return ext;
}

// ---------------------------------------------------------------------------------------
namespace {

// Writable files of this process that are open. A process that ends through exit() while
// tables are still open (never closed or destroyed) gets their pending blocks written by
// FlushOpenFilesAtExit; a child made by fork() leaves its parent's files alone.
struct OpenFileRegistry {
  std::mutex lock;
  std::unordered_set<TBlockFile*> files;
};

void FlushOpenFilesAtExit();

OpenFileRegistry& Registry() {
  // Never destroyed: it must outlive every static object that still holds a file.
  static OpenFileRegistry* registry = [] {
    auto* r = new OpenFileRegistry;
    // Runs inside the static initializer, so the handler is registered once, when the first file
    // is registered.
    std::atexit(FlushOpenFilesAtExit);
    return r;
  }();
  return *registry;
}

void FlushOpenFilesAtExit() {
  OpenFileRegistry& r = Registry();
  // The lock is held through every flush. Flush must therefore not register or unregister a file,
  // as the mutex is not recursive.
  std::lock_guard<std::mutex> guard(r.lock);
  for (TBlockFile* f : r.files) {
    if (!f->OwnedByThisProcess()) continue;
    // An exception leaving an atexit handler would terminate the process, so a failure is printed
    // and the remaining files still get their turn.
    try {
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
  // The transfer callback receives the number of bytes already moved and must shift both its
  // buffer and its file position by it.
  std::int64_t done = 0;
  while (done < n) {
    ssize_t r = transfer(done);
    if (r < 0) {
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
  try {
    // Close throws when pending blocks cannot be written, and a destructor must not let that out.
    // Code that needs to know about write errors has to call Close itself.
    Close();
  } catch (...) {
  }
}

void TBlockFile::Register() {
  // Remembers the process that opened the file; after fork() the child has a copy of the registry
  // but a different pid.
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
  // Any file already held is flushed and closed first, so a write error of the old file can
  // surface from opening a new one.
  Close();
  int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) throw EFOpenError("Cannot open file \"" + path + "\". " + std::strerror(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    throw EFOpenError("Cannot open file \"" + path + "\". " + std::strerror(errno));
  }
  fd_ = fd;
  writable_ = writable;
  // size_ is the logical length including cached writes, while diskSize_ is the length up to which
  // GetBlock may read from disk. They are equal until a write extends the file.
  size_ = diskSize_ = st.st_size;
  path_ = path;
  // Read-only files have nothing to flush, so they stay out of the registry; Close applies the
  // same condition.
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
    // The error is kept back so that the file is still unregistered, its descriptor closed and the
    // cache dropped. It is thrown at the end, when the object is already fully closed and can be
    // reused.
    error = e.what();
  }
  if (writable_) Unregister();
  ::close(fd_);
  fd_ = -1;
  cache_.clear();
  last_ = nullptr;
  lastIndex_ = -1;
  if (!error.empty()) throw EInOutError(error);
}

// Returns the cached block, loading it on a miss. When the cache is full, all blocks are flushed
// and dropped, so a returned reference must not be kept across another call.
TBlockFile::Block& TBlockFile::GetBlock(std::int64_t index) {
  // Shortcut for repeated access to the same block. Whatever removes blocks from the cache also
  // has to reset or replace last_.
  if (index == lastIndex_ && last_) return *last_;
  auto it = cache_.find(index);
  if (it == cache_.end()) {
    if (cache_.size() >= kMaxBlocks) {
      Flush();
      cache_.clear();
    }
    Block b;
    b.data.reset(new std::uint8_t[kBlock]);
    // Bytes past the end of the disk file are not read, so they must be zero already; this makes
    // gaps and the tail of the last block read as zeros.
    std::memset(b.data.get(), 0, kBlock);
    std::int64_t start = index * kBlock;
    if (start < diskSize_) {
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

// Returns the number of bytes copied, cut to the logical size: with 100 bytes in the file, reading
// 20 at position 90 gives 10. At or past the end it returns 0, which CopyFileBytes uses to stop.
std::int64_t TBlockFile::Read(std::int64_t pos, void* buffer, std::int64_t n) {
  if (fd_ < 0) throw EInOutError("File not open");
  if (pos < 0 || n <= 0 || pos >= size_) return 0;
  n = std::min(n, size_ - pos);
  auto* out = static_cast<std::uint8_t*>(buffer);
  ForEachRun(pos, n, [&](Block& b, std::int64_t off, std::int64_t done, std::int64_t take) {
    std::memcpy(out + done, b.data.get() + off, static_cast<std::size_t>(take));
  });
  return n;
}

// Only changes cached blocks and marks them dirty. Writing past the end extends the logical size,
// and the gap reads as zeros.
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
  size_ = std::max(size_, pos + n);
}

// Sets the length at once on disk, unlike Write. Cached blocks wholly beyond the new end are
// discarded even if dirty.
void TBlockFile::Truncate(std::int64_t size) {
  if (fd_ < 0) throw EInOutError("File not open");
  if (!writable_) throw EInOutError("File \"" + path_ + "\" is open for reading only");
  if (size < 0) size = 0;
  std::int64_t keepBlocks = (size + kBlock - 1) / kBlock;
  for (auto it = cache_.begin(); it != cache_.end();) {
    if (it->first >= keepBlocks) {
      it = cache_.erase(it);
    } else {
      ++it;
    }
  }
  // The remembered block may be one of those just erased.
  last_ = nullptr;
  lastIndex_ = -1;
  // The kept last block may hold old bytes behind the new end. They are cleared so that they do
  // not reappear if the file later grows again.
  if (size % kBlock != 0) {
    auto it = cache_.find(size / kBlock);
    if (it != cache_.end()) {
      std::int64_t off = size % kBlock;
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
  // Writes go out in ascending file order, whatever order the cache iterates in.
  std::sort(dirty.begin(), dirty.end());
  for (std::int64_t index : dirty) {
    Block& b = cache_[index];
    std::int64_t start = index * kBlock;
    // The last block is written only up to the logical size, so the file does not grow to a full
    // block.
    std::int64_t len = std::min<std::int64_t>(kBlock, size_ - start);
    const std::uint8_t* data = b.data.get();
    std::int64_t done = TransferAll(
        [&](std::int64_t at) {
          return ::pwrite(fd_, data + at, static_cast<std::size_t>(len - at), start + at);
        },
        len, "Write", path_);
    if (done < len) throw EInOutError("Write error on \"" + path_ + "\"");
    // Cleared only once the whole block is written. If a write throws, this block and the
    // following ones stay dirty and a later Flush tries them again.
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

// ---------------------------------------------------------------------------------------
namespace {

// Lock bytes far beyond any real file content.
constexpr off_t kLockBase = off_t(1) << 40;
// The values are offsets from kLockBase. Two bytes announce what an opener does with the file, and
// two announce what it denies to others.
enum LockByte { kHasRead = 0, kHasWrite = 1, kDenyRead = 2, kDenyWrite = 3 };

struct flock LockOn(LockByte b, short type) {
  // The zero initialization matters: open file description locks require l_pid to be 0.
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockBase + b;
  fl.l_len = 1;
  return fl;
}

bool OfdLock(int fd, LockByte b) {
  // A shared lock serves as a mark, so many openers can hold the same byte at once. F_OFD_SETLK
  // does not wait.
  struct flock fl = LockOn(b, F_RDLCK);
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// True when another open file description holds a lock on the byte.
bool OthersHold(int fd, LockByte b) {
  // Asks whether a write lock would be possible, since that conflicts with any shared mark. Locks
  // of the same open file description do not conflict, so our own marks are not reported. A failed
  // query counts as held.
  struct flock fl = LockOn(b, F_WRLCK);
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return true;
  return fl.l_type != F_UNLCK;
}

}  // namespace

// The low two bits of mode are the access (0 read, 1 write, 2 both), and the bits under 0x70 the
// sharing: 0x10 denies both, 0x20 writing, 0x30 reading, and 0 is treated like 0x10. With 0x22 a
// second opener using 0x22 is refused, while a reader using 0x40 gets in. The marks last as long
// as the returned descriptor's open file, which the caller must close. -1 means either a failed
// open or a conflict.
int OpenShared(const std::string& path, unsigned mode) {
  unsigned access = mode & 3;
  unsigned share = mode & 0x70;
  // Write-only access also opens for reading, because a shared lock needs a readable descriptor.
  int fd = ::open(path.c_str(), (access == 0 ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  if (fd < 0) return -1;
  bool read = access != 1;
  bool write = access != 0;
  bool denyRead = share == 0x10 || share == 0x30 || share == 0;
  bool denyWrite = share == 0x10 || share == 0x20 || share == 0;
  // Take our own marks first, then look for conflicting holders: two openers racing each
  // other both see the other's marks, so at worst both are refused and retry.
  bool ok = (!read || OfdLock(fd, kHasRead)) && (!write || OfdLock(fd, kHasWrite)) &&
            (!denyRead || OfdLock(fd, kDenyRead)) && (!denyWrite || OfdLock(fd, kDenyWrite));
  if (ok) {
    // Conflicts are checked both ways: our access against what others deny, and what we deny
    // against the access others already have.
    if ((read && OthersHold(fd, kDenyRead)) || (write && OthersHold(fd, kDenyWrite)) ||
        (denyRead && OthersHold(fd, kHasRead)) || (denyWrite && OthersHold(fd, kHasWrite)))
      ok = false;
  }
  if (!ok) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// ---------------------------------------------------------------------------------------
int TMTFieldList::IndexOf(const std::string& name) const {
  // Matches the exact case and searches from the end, so of duplicate names the last one wins.
  for (int i = Count() - 1; i >= 0; --i)
    if (fields_[i].name == name) return i;
  return -1;
}

// With isNew set, a field is appended and the given index is ignored; otherwise the field at index
// is replaced as a whole.
void TMTFieldList::SetField(bool isNew, int index, const std::string& name, char letter, int size,
                            int offset, std::uint8_t flags, const std::string& defText,
                            const std::string& minText, const std::string& maxText) {
  if (isNew) {
    fields_.emplace_back();
    index = Count() - 1;
  }
  TMTFieldDesc& f = fields_.at(index);
  // Starts from a blank description, so a default or limit of the earlier definition does not
  // linger.
  f = TMTFieldDesc();
  f.name = name;
  f.letter = letter;
  f.size = static_cast<std::int16_t>(size);
  f.offset = offset;
  f.flags = flags;
  // Bit 7 of flags does not count here: 0x80 alone leaves required at 0, and WriteFieldBlock then
  // does not store the flags.
  f.required = flags & 0x7F;
  // Empty text means there is no default, so an empty string cannot itself be a default. Limits
  // below follow the same rule and are kept only for numeric types.
  if (!IsBlobLetter(letter) && !defText.empty()) {
    f.defaultText = defText;
    f.hasDefault = 1;
  }
  if (IsNumericLetter(letter)) {
    if (!minText.empty()) {
      f.minText = minText;
      f.hasMin = 1;
    }
    if (!maxText.empty()) {
      f.maxText = maxText;
      f.hasMax = 1;
    }
  }
}

// Must follow the same sum as offset_ in WriteStructure and WriteFieldBlock: the aligned field
// count first, then each aligned stored size. If they differ, the record length no longer matches
// the offsets in the structure file.
int RecordLengthOf(const TMTFieldList& fields) {
  int length = AlignUp4(fields.Count());
  for (int i = 0; i < fields.Count(); ++i) length += AlignUp4(StoredFieldSize(fields.Field(i)));
  return length;
}

int TMTIndexList::IndexOf(const std::string& name) const {
  for (int i = Count() - 1; i >= 0; --i)
    if (names_[i] == name) return i;
  return -1;
}

// The three vectors run in parallel and share one position per index, so they must grow together.
// Duplicate names are not refused, and IndexOf finds the last.
void TMTIndexList::AddIndex(const std::string& name, const std::vector<int>& fields, int options) {
  names_.push_back(name);
  fields_.push_back(fields);
  options_.push_back(options);
}

// ---------------------------------------------------------------------------------------
namespace {

// Stores a length byte followed by the text without a terminator. It needs maxBytes + 1 bytes of
// room, and maxBytes may not exceed 255.
void PutShortString(std::uint8_t* at, const std::string& utf8, std::size_t maxBytes) {
  std::string bytes = gbk::Encode(utf8);
  std::string_view cut = gbk::CutBytes(bytes, maxBytes);
  at[0] = static_cast<std::uint8_t>(cut.size());
  std::memcpy(at + 1, cut.data(), cut.size());
}

}  // namespace

// Appends one field's block and assigns its record offset from the running offset_, so the order
// of calls fixes the record layout.
void TMiscFileOps::WriteFieldBlock(const TMTFieldDesc& f) {
  // The one buffer is reused for every block, so whatever is not set below must be zero.
  std::fill(block_.begin(), block_.end(), 0);
  std::uint8_t* b = block_.data();
  PutShortString(b, f.name, 63);
  b[65] = static_cast<std::uint8_t>(f.letter);
  int stored = StoredFieldSize(f);
  le::PutI32(b + 320, stored);
  // The current offset is stored before being advanced, so it is where this field starts.
  le::PutI32(b + 324, offset_);
  offset_ += AlignUp4(stored);
  if (IsBlobLetter(f.letter)) hasBlobs_ = true;
  le::PutI32(b + 332, f.required);
  le::PutI32(b + 336, f.hasDefault);
  le::PutI32(b + 340, f.hasMin);
  le::PutI32(b + 344, f.hasMax);
  if (f.required) le::PutI32(b + 328, f.flags);
  // Currency texts are stored without their '$', as TextToFieldValue strips it from values too.
  auto text = [&](const std::string& t) { return f.letter == 'C' ? StripDollar(t) : t; };
  // The three texts sit 64 bytes apart, which is exactly a length byte plus the 63-byte limit.
  if (f.hasDefault) PutShortString(b + 128, text(f.defaultText), 63);
  if (f.hasMin) PutShortString(b + 192, text(f.minText), 63);
  if (f.hasMax) PutShortString(b + 256, text(f.maxText), 63);
  file_->Write(std::int64_t(blockNo_++) * kStructBlock, b, kStructBlock);
}

void TMiscFileOps::WriteIndexBlock(const std::string& name, const std::vector<int>& keys, int options) {
  std::fill(block_.begin(), block_.end(), 0);
  std::uint8_t* b = block_.data();
  PutShortString(b, name, 63);
  // 19 four-byte keys starting at 324 end exactly at 400, where the options begin. Further keys
  // are dropped.
  int k = static_cast<int>(std::min<std::size_t>(keys.size(), 19));
  le::PutI32(b + 320, k);
  for (int j = 0; j < k; ++j) le::PutI32(b + 324 + 4 * j, keys[j]);
  DoubleToReal48(options, b + 400);
  file_->Write(std::int64_t(blockNo_++) * kStructBlock, b, kStructBlock);
}

// Writes a header block, then one block per field and one per index, and finally creates the empty
// companion files. Returns the number of blocks after the header: 3 fields and 2 indexes give 5.
int TMiscFileOps::WriteStructure(const std::string& path, const TMTFieldList& fields,
                                 const TMTIndexList& indexes) {
  name_ = ChangeFileExt(path, ".mti");
  fieldCount_ = fields.Count();
  indexCount_ = indexes.Count();
  hasBlobs_ = false;
  blockNo_ = 0;
  block_.assign(kStructBlock, 0);
  file_ = std::make_unique<TBlockFile>();
  file_->Create(MemberPath(name_));
  std::uint8_t* b = block_.data();
  le::PutI32(b + 320, fieldCount_);
  le::PutI32(b + 324, indexCount_);
  DoubleToReal48(5.2, b + 418);
  file_->Write(0, b, kStructBlock);
  blockNo_ = 1;
  // Field data begins after an area sized from the number of fields. After the field loop offset_
  // is the full record length.
  offset_ = AlignUp4(fieldCount_);
  for (int i = 0; i < fieldCount_; ++i) WriteFieldBlock(fields.Field(i));
  for (int i = 0; i < indexCount_; ++i)
    WriteIndexBlock(indexes.GetName(i), indexes.GetFields(i), indexes.GetOptions(i));
  // The record length and blob flag are known only after all fields are written, and by then the
  // shared buffer holds another block. The header is therefore read back and completed.
  file_->Read(0, b, kStructBlock);
  le::PutI32(b + 328, offset_);
  le::PutI32(b + 332, hasBlobs_ ? 1 : 0);
  file_->Write(0, b, kStructBlock);
  int result = static_cast<int>(file_->Size() / kStructBlock) - 1;
  file_->Close();
  file_.reset();
  // Operation 4 creates the data and index files, and the blob file only if a blob field was seen.
  // The structure file is excluded because it has just been written.
  ProcessFileSet(4, indexCount_, offset_, path, "", true, false, true, false, false, hasBlobs_);
  return result;
}

// ---------------------------------------------------------------------------------------
void CreateIndexPageFile(const std::string& path) {
  // Twelve zeroed pages of 1024 bytes, each with -1 in its second integer.
  std::vector<std::uint8_t> data(12 * 1024, 0);
  for (int i = 0; i < 12; ++i) le::PutI32(data.data() + i * 1024 + 4, -1);
  TBlockFile f;
  f.Create(path);
  f.Write(0, data.data(), static_cast<std::int64_t>(data.size()));
  f.Close();
}

void CreateIndexDirFile(const std::string& path) {
  // Two blocks of 4096 bytes, each starting with its number counted from 1. The 200 entries of 20
  // bytes follow, with -1 in the first integer of each; they end at byte 4004.
  std::vector<std::uint8_t> data(2 * 4096, 0);
  for (int k = 1; k <= 2; ++k) {
    std::uint8_t* block = data.data() + (k - 1) * 4096;
    le::PutI32(block, k);
    for (int e = 0; e < 200; ++e) le::PutI32(block + 4 + 20 * e, -1);
  }
  TBlockFile f;
  f.Create(path);
  f.Write(0, data.data(), static_cast<std::int64_t>(data.size()));
  f.Close();
}

void CreateBlobFile(const std::string& path, int requestedSize) {
  // Adds 24 bytes and then rounds down to a multiple of 512, with 512 as the minimum. A request of
  // 1000 gives 1024, and 512 gives 536 and then 512.
  int size = requestedSize < 489 ? 512 : requestedSize + 24;
  size = size / 512 * 512;
  std::vector<std::uint8_t> data(static_cast<std::size_t>(size), 0);
  le::PutI32(data.data(), size);
  le::PutI32(data.data() + 4, -1);
  TBlockFile f;
  f.Create(path);
  f.Write(0, data.data(), size);
  f.Close();
}

namespace {

bool CopyFileBytes(const std::string& from, const std::string& to) {
  try {
    TBlockFile in, out;
    in.Open(from, false);
    out.Create(to);
    std::vector<std::uint8_t> buf(65536);
    std::int64_t pos = 0;
    while (true) {
      std::int64_t n = in.Read(pos, buf.data(), static_cast<std::int64_t>(buf.size()));
      if (n <= 0) break;
      out.Write(pos, buf.data(), n);
      pos += n;
    }
    // Closed explicitly so that a failed final flush throws inside the try and is reported as
    // false; the destructor would swallow it.
    out.Close();
    in.Close();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// kind: 0 blob, 1 structure, 2 records, 3 index pages, 4 index directory.
bool FileSetStep(int operation, int kind, const std::string& file, const std::string& target,
                 bool testOnly, bool overwrite, int recordLength) {
  // Performs one operation on one file: 0 renames, 1 deletes, 2 copies, 3 and 4 create it empty.
  // Files are looked up without regard to case.
  std::string existing = FindFileNoCase(file);
  // Test mode changes nothing on disk and answers whether the precondition holds. A rename or copy
  // needs a free target here whatever overwrite says.
  if (testOnly) {
    switch (operation) {
      case 0: case 2: return !existing.empty() && !FileExistsNoCase(target);
      case 1: case 3: return !existing.empty();
      case 4: return existing.empty();
      default: return false;
    }
  }
  switch (operation) {
    case 0: {
      if (existing.empty()) return false;
      // rename() would silently replace an existing target; only overwrite may do that.
      std::string tgt = FindFileNoCase(target);
      // The old target may be spelled in another case, in which case rename() would leave it
      // beside the new file. It is removed under its own name first.
      if (!tgt.empty() && (!overwrite || ::unlink(tgt.c_str()) != 0)) return false;
      return ::rename(existing.c_str(), target.c_str()) == 0;
    }
    case 1:
      return !existing.empty() && ::unlink(existing.c_str()) == 0;
    case 2: {
      if (existing.empty()) return false;
      std::string tgt = FindFileNoCase(target);
      if (!tgt.empty() && !overwrite) return false;
      // Writes into the existing target's spelling, so no second file differing only in case
      // appears.
      return CopyFileBytes(existing, tgt.empty() ? target : tgt);
    }
    case 3:
    case 4: {
      // An existing file is emptied and refilled under its present spelling; otherwise the given
      // name is used.
      std::string name = existing.empty() ? file : existing;
      switch (kind) {
        case 0: CreateBlobFile(name, 512); return true;
        case 2: {
          TBlockFile f;
          f.Create(name);
          f.Close();
          (void)recordLength;
          return true;
        }
        case 3: CreateIndexPageFile(name); return true;
        case 4: CreateIndexDirFile(name); return true;
        default: return false;
      }
    }
    default:
      return false;
  }
}

}  // namespace

// Applies one operation to the chosen members of a table, deriving each name from path and target
// by extension. Returns 1, or -1 at the first failure; steps already done are not undone.
int ProcessFileSet(int operation, int indexCount, int recordLength, const std::string& path,
                   const std::string& target, bool withData, bool withStructure, bool withIndexes,
                   bool testOnly, bool overwrite, bool hasBlobs) {
  auto member = [&](const std::string& ext) {
    return std::pair(ChangeFileExt(path, ext), target.empty() ? std::string() : ChangeFileExt(target, ext));
  };
  if (hasBlobs && withData) {
    auto [f, t] = member(".blb");
    if (!FileSetStep(operation, 0, f, t, testOnly, overwrite, recordLength)) return -1;
  }
  // Operations 3 and 4 skip the structure file, as FileSetStep cannot create one.
  if (withStructure && operation >= 0 && operation <= 2) {
    auto [f, t] = member(".mti");
    if (!FileSetStep(operation, 1, f, t, testOnly, overwrite, recordLength)) return -1;
  }
  if (withData) {
    auto [f, t] = member(".mtd");
    if (!FileSetStep(operation, 2, f, t, testOnly, overwrite, recordLength)) return -1;
  }
  if (withIndexes) {
    for (int i = 0; i < indexCount; ++i) {
      auto [f1, t1] = member(IndexFileExt(i, 1));
      auto [f2, t2] = member(IndexFileExt(i, 2));
      // Both files of an index are processed before either result is checked, so a failure of the
      // first does not keep the second from being handled.
      bool ok1 = FileSetStep(operation, 3, f1, t1, testOnly, overwrite, recordLength);
      bool ok2 = FileSetStep(operation, 4, f2, t2, testOnly, overwrite, recordLength);
      if (!ok1 || !ok2) return -1;
    }
  }
  return 1;
}
