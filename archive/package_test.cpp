/*
 * Checks the package archive of archive/package.h from single codes up to whole volume sets. Most
 * file tests take one path: sources go into a src folder, Pack turns them into a package, its
 * bytes are compared or deliberately damaged, and Unpack reads it back with a new object so that
 * nothing is carried over in memory. Expected bytes are put together by hand or by zlib, apart
 * from the archive's own writer. The tests of interrupted work first record the file steps of an
 * undisturbed run, then repeat it with a failure or a kill at one step after another. The volume
 * tests use a plain folder as the removable drive and swap its contents to change disks.
 */
#include "archive/package.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/killstep.h"
#include "base/scoped_tmpdir.h"
#include "base/stream.h"
#include "base/textcodec.h"

namespace fs = std::filesystem;

namespace {

// The smallest concrete package class: CheckVersion is pure in the base, so something has to
// answer it. The two public fields let a test change the answers after construction, for example
// to refuse every version or to give volume files an extension.
class TestPackage : public TPackageClass {
 public:
  TestPackage() : TPackageClass(DefaultFileEnv()) {}
  explicit TestPackage(TFileEnv& env) : TPackageClass(env) {}
  // Zero must be accepted here because the base asks with 0 before every packed file; refusing it
  // would stop all packing. As a result this class would also let a header with flag 0 pass, so
  // the damaged-header case for flag zero shows that the base refuses it by itself.
  bool CheckVersion(std::uint16_t flag) override { return refuseAll ? false : flag == 0 || flag == VersionFlag(); }
  void VolumeExtension(std::string& ext) override { ext = volumeExt; }
  bool refuseAll = false;
  std::string volumeExt;
};

// A file that cannot be opened reads as an empty string, so callers cannot tell a missing file
// from an empty one. Comparing with known, non-empty content catches both.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncation matters because tests write shorter bytes over a longer file of the same name, such
// as one cut package after another.
void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Gives names without their folder, subfolders and hidden files included, so a work file left
// behind shows up as an extra name. With the error code overload a missing folder gives an empty
// set instead of an exception.
std::set<std::string> ListDir(const std::string& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.insert(e.path().filename().string());
  return names;
}

// The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes on every
// platform. The result has no patterns for a coder to use, which makes it the input for members
// that LZW has to store as they are.
std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Repeated words make text that both coders shrink well. The generator is used directly with a
// remainder, because the standard distributions may give different results in different libraries.
// The 8 must stay equal to the number of words.
std::string TextBytes(std::size_t n, unsigned seed) {
  static const char* const words[] = {"personnel ", "record ", "form ", "report ", "the ", "of ", "2008-08-14 ", "\n"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) s += words[rng() % 8];
  // The loop overshoots by up to one word; cutting back gives exactly n bytes, which the tests
  // around the 65,520-byte block size depend on.
  s.resize(n);
  return s;
}

// Like TextBytes, but with two-byte GBK characters, so that many bytes are above 0x7F. The final
// cut may fall inside a character, which does no harm because the result is compared as plain
// bytes. The 7 must stay equal to the number of words.
std::string ChineseBytes(std::size_t n, unsigned seed) {
  const std::string words[] = {gbk::Encode("姓名"), gbk::Encode("出生日期"), gbk::Encode("工作单位"),
                               gbk::Encode("学历"), gbk::Encode("人事档案"), gbk::Encode("，"), "\r\n"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) s += words[rng() % 7];
  s.resize(n);
  return s;
}

// Sets a file's modification time to a local date and time.
void SetLocalTime(const std::string& path, int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900, tm.tm_mon = mo - 1, tm.tm_mday = d, tm.tm_hour = h, tm.tm_min = mi, tm.tm_sec = s;
  // A negative value makes mktime work out by itself whether summer time applies; 0 would shift
  // dates in summer by an hour in zones that have it.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  const struct timespec times[2] = {{t, 0}, {t, 0}};
  // ASSERT_EQ leaves this helper, not the calling test, so a test goes on after a failure here
  // although the failure is recorded.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// EXPECT_EQ is used because ASSERT_EQ cannot stand in a function that returns a value. After a
// failed stat the zeroed structure makes the result 0.
std::time_t MTime(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mtime;
}

// Packs LSB-first codes of the given widths, as the package's code streams are laid out.
std::string PackCodes(const std::vector<std::pair<unsigned, int>>& codes) {
  std::string out;
  std::uint64_t acc = 0;
  int nbits = 0;
  for (auto [code, width] : codes) {
    // New bits go above those still waiting. For the codes 97 in 9 bits and 256 in 10: the first
    // leaves byte 0x61 and one waiting bit, the second is shifted by 1 to 0x200, which gives byte
    // 0x00 and three waiting bits with the value 2, written last as 0x02.
    acc |= static_cast<std::uint64_t>(code) << nbits;
    nbits += width;
    // Whole bytes leave at once, so at most 7 bits wait when the next code comes and the 64-bit
    // accumulator cannot overflow with the narrow codes used here.
    while (nbits >= 8) {
      out += static_cast<char>(acc & 0xFF);
      acc >>= 8;
      nbits -= 8;
    }
  }
  // The last, partly filled byte has zeros in its unused high bits.
  if (nbits > 0) out += static_cast<char>(acc & 0xFF);
  return out;
}

// Does not check the length: the caller must make sure that four bytes follow the position.
std::uint32_t U32At(const std::string& s, std::size_t at) { return le::U32(s.data() + at); }

// Gives each test its own scratch folder and the two halves of a round trip. Pack and Unpack
// create their own TestPackage, so what Unpack sees comes from the file on disk.
class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Temporary packages go to a private root inside the scratch folder.
    scratch_ = std::make_unique<ScopedTmpDir>("package-test");
    dir_ = scratch_->Dir();
    fs::create_directory(dir_ + "/src");
  }
  // Runs after the test body, when packages local to the test are already destroyed and have
  // dropped their own temporary files.
  void TearDown() override { scratch_.reset(); }

  // Returns the path so that the call can be nested, as in SetLocalTime(Src(...), ...).
  std::string Src(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/src/" + name;
    WriteAll(path, bytes);
    return path;
  }
  // Calls PackNextFile until it returns true, since the package gets its final name with that last
  // call. Packing again under the same name replaces the earlier package, which the loops over
  // both codings use.
  std::string Pack(bool lzw, const std::vector<std::string>& masks, const std::string& name = "p.pkg") {
    const std::string path = dir_ + "/" + name;
    TestPackage p;
    p.SetLZWMode(lzw);
    p.CreatePackage(path, masks);
    while (!p.PackNextFile()) {
    }
    return path;
  }
  // Extracts every member; returns the messages of members that failed.
  std::vector<std::string> Unpack(bool lzw, const std::string& package, const std::string& folder) {
    TestPackage p;
    // The mode has to be the one the package was made with: the header holds the version flag and
    // the file count but nothing about the coding, so the reader cannot find it out.
    p.SetLZWMode(lzw);
    p.OpenPackage(package);
    p.SetExtractFolder(folder);
    std::vector<std::string> errors;
    // A failing member is skipped by the next call, so going on after an exception still reaches
    // the end. Exceptions of other types are not caught here and fail the test.
    for (;;) {
      try {
        if (p.ExtractNextFile()) break;
      } catch (const EPackageError& e) {
        errors.push_back(e.what());
      }
    }
    return errors;
  }
  // Returns the message of a refused package, or an empty string when it opens. Each refusal is
  // also checked to leave the object idle, so every test of damaged headers covers that as well.
  std::string OpenError(const std::string& package) {
    TestPackage p;
    try {
      p.OpenPackage(package);
    } catch (const EPackageError& e) {
      EXPECT_EQ(p.GetState(), TPackageClass::psIdle);
      return e.what();
    }
    return "";
  }
  // Files the private temporary root holds (folders left out).
  std::vector<std::string> TempFiles() {
    std::vector<std::string> files;
    std::error_code ec;
    // The error code forms keep the walk from throwing; a root that does not exist gives an empty
    // list. Files with the extension .lock are left out, as they are not packages.
    for (fs::recursive_directory_iterator it(dir_ + "/tmp", ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file() && it->path().extension() != ".lock") files.push_back(it->path().string());
    return files;
  }

  std::unique_ptr<ScopedTmpDir> scratch_;
  std::string dir_;
};

// ---- byte layout

TEST_F(PackageTest, PackageOfNoFilesIsTheHeaderAlone) {
  for (bool lzw : {false, true}) {
    // The folder is empty and the mask matches nothing, which is no error: the first PackNextFile
    // already returns true.
    const std::string path = Pack(lzw, {dir_ + "/src/*.none"});
    // The length 8 is given explicitly because the literal contains zero bytes and would otherwise
    // end after the second character. The same bytes are expected for both codings.
    EXPECT_EQ(ReadAll(path), std::string("\x50\x50\0\0\0\0\0\0", 8));
    TestPackage p;
    p.OpenPackage(path);
    EXPECT_EQ(p.GetFileCount(), 0);
  }
}

// Builds the whole expected package by hand, once for each coding, so that any change of a field's
// place, width or byte order shows up. Reading back alone would not notice a change made in both
// writer and reader.
TEST_F(PackageTest, HeaderAndRecordsAreLaidOutByteForByte) {
  const std::string hello = "hello world";  // no byte pair repeats: LZW would not make it smaller
  const std::string runs(100, 'a');
  SetLocalTime(Src("a.txt", hello), 2008, 8, 14, 10, 20, 30);
  SetLocalTime(Src("b.dat", runs), 2008, 8, 14, 10, 20, 30);
  // The high half is the date, 28 << 9 | 8 << 5 | 14 = 0x390E with years counted from 1980; the
  // low half is the time, 10 << 11 | 20 << 5 | 15 = 0x528F with seconds halved.
  const std::uint32_t dos = 0x390E528F;  // 2008-08-14 10:20:30

  // zlib: each member is a zlib stream at the best level.
  std::string z(compressBound(static_cast<uLong>(hello.size())), '\0');
  uLongf zlen = static_cast<uLongf>(z.size());
  // The expected stream comes from the same linked zlib, so the comparison does not depend on what
  // exactly its best level produces. The length goes in as the buffer size and comes out as the
  // bytes used.
  ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(z.data()), &zlen, reinterpret_cast<const Bytef*>(hello.data()),
                      static_cast<uLong>(hello.size()), 9), Z_OK);
  z.resize(zlen);
  const std::string zpkg = ReadAll(Pack(false, {dir_ + "/src/a.txt"}, "z.pkg"));
  std::string expected("\x50\x50\0\0\x01\0\0\0", 8);
  std::string rec(40, '\0');
  // The fields stand at 0, 4, 8 and 12 of the record. The first record begins at 8, right behind
  // the header, and that position is also what its offset field holds.
  le::PutU32(rec.data(), 8);
  le::PutU32(rec.data() + 4, static_cast<std::uint32_t>(hello.size()));
  le::PutU32(rec.data() + 8, static_cast<std::uint32_t>(z.size()));
  le::PutU32(rec.data() + 12, dos);
  // One length byte at 16 is followed by 20 name bytes from 17 to 36. The unused name bytes and
  // the three bytes that fill the record up to 40 must be zero, as they are in the string rec
  // starts from.
  rec[16] = 5;
  rec.replace(17, 5, "a.txt");
  EXPECT_EQ(zpkg, expected + rec + z);

  // LZW: 100 equal bytes are the codes 97, 258..269 and 265, nine bits each, then the end
  // code one bit wider.
  std::vector<std::pair<unsigned, int>> codes = {{97, 9}};
  // Each of these codes stands for a string one byte longer than the one before: 258 is two bytes,
  // 269 is thirteen. With the first byte that makes 1 + (2 + ... + 13) = 91 bytes.
  for (unsigned c = 258; c <= 269; ++c) codes.push_back({c, 9});
  // Nine bytes are left of the hundred, and the string of nine is code 265.
  codes.push_back({265, 9});
  codes.push_back({256, 10});
  const std::string lzwCodes = PackCodes(codes);
  // Fourteen codes of 9 bits and one of 10 make 136 bits, exactly 17 bytes.
  ASSERT_EQ(lzwCodes.size(), 17u);
  // The test needs a.txt ahead of b.dat; members found by one mask are packed in name order,
  // whatever order the folder lists them in.
  const std::string lpkg = ReadAll(Pack(true, {dir_ + "/src/*"}, "l.pkg"));
  ASSERT_EQ(lpkg.size(), 8u + 40 + hello.size() + 40 + 17);
  EXPECT_EQ(lpkg.substr(0, 8), std::string("\x50\x50\0\0\x02\0\0\0", 8));
  // a.txt is not made smaller by LZW and is stored as it is.
  EXPECT_EQ(U32At(lpkg, 8), 8u);
  EXPECT_EQ(U32At(lpkg, 12), hello.size());
  EXPECT_EQ(U32At(lpkg, 16), hello.size());
  EXPECT_EQ(lpkg.substr(48, hello.size()), hello);
  // The second record follows the first member's bytes without padding: 8 + 40 + 11 = 59.
  const std::size_t second = 48 + hello.size();
  std::string rec2(40, '\0');
  le::PutU32(rec2.data(), static_cast<std::uint32_t>(second));
  le::PutU32(rec2.data() + 4, 100);
  le::PutU32(rec2.data() + 8, 17);
  le::PutU32(rec2.data() + 12, dos);
  rec2[16] = 5;
  rec2.replace(17, 5, "b.dat");
  EXPECT_EQ(lpkg.substr(second, 40), rec2);
  EXPECT_EQ(lpkg.substr(second + 40), lzwCodes);
}

TEST(LzwCodes, SmallestStreamsAreExact) {
  // "a": 0x61 in 9 bits, then 256 in 10 bits, least significant bit first.
  EXPECT_EQ(LZWEncode("a"), std::string("\x61\x00\x02", 3));
  // Empty input gives no bytes at all, not even an end code, and the decoder has to accept that
  // when the expected size is 0.
  EXPECT_EQ(LZWEncode(""), "");
  EXPECT_EQ(LZWDecode(std::string("\x61\x00\x02", 3), 1), "a");
  EXPECT_EQ(LZWDecode(LZWEncode(""), 0), "");  // no codes at all is the empty file
}

// A sequence in which no two neighbouring bytes repeat a pair makes every code a single
// byte, so the width of each code and the points where the table is emptied can be read off.
TEST(LzwCodes, WidthsGrowAndTableEmptiesAtTheFixedPoints) {
  // Builds 0 0 1 0 2 ... 0 255 1 1 2 1 3 and so on: each value once, then alternating with each
  // larger one. That is 256 + 2 * 32,640 = 65,536 bytes in which every pair of neighbours occurs
  // once at most, so the encoder never finds a two-byte string in its table.
  std::string data;
  for (int a = 0; a < 256; ++a) {
    data += static_cast<char>(a);
    for (int b = a + 1; b < 256; ++b) data += static_cast<char>(a), data += static_cast<char>(b);
  }
  ASSERT_EQ(data.size(), 65536u);
  // Gives the width of code number j, counted from 0. The table entry made with the i-th code
  // after an emptying has the number 258 + i, and the width grows once that reaches a power of
  // two: 258 + 254 = 512, so code 255 is the first with 10 bits. At 258 + 16126 = 16384 the table
  // is emptied instead and the width goes back to 9.
  auto widthOf = [](std::size_t j) {
    const std::size_t i = j % 16127;  // 16127 codes between two emptyings of the table
    if (i <= 254) return 9;
    if (i <= 766) return 10;
    if (i <= 1790) return 11;
    if (i <= 3838) return 12;
    if (i <= 7934) return 13;
    return 14;
  };
  std::vector<std::pair<unsigned, int>> codes;
  for (std::size_t j = 0; j < data.size(); ++j) codes.push_back({static_cast<unsigned char>(data[j]), widthOf(j)});
  // The end code is one bit wider than the last data code. Here the last index is 65,535, which is
  // 1,027 after the fourth emptying, so the data ends with 11 bits and the end code has 12.
  codes.push_back({256, widthOf(data.size() - 1) + 1});
  const std::string encoded = LZWEncode(data);
  const std::string expected = PackCodes(codes);
  ASSERT_EQ(encoded.size(), expected.size());
  // Compared as a plain condition so that a failure does not print tens of thousands of bytes; the
  // sizes are checked first because they give a readable hint.
  EXPECT_TRUE(encoded == expected);
  EXPECT_EQ(LZWDecode(encoded, static_cast<std::int64_t>(data.size())), data);
}

// The table can hold strings of up to 16127 bytes; a long run of one byte builds them.
TEST(LzwCodes, LongRunOfOneByteRoundTrips) {
  // Each code covers one byte more than the one before, so about 8,246 codes take in the
  // 34,000,000 bytes and the strings grow to more than 8,000 bytes. This is well before the
  // 16,127th code, where the table would be emptied.
  const std::string run(34'000'000, 'x');
  const std::string encoded = LZWEncode(run);
  // The codes need 9 to 14 bits and come to about 12,600 bytes. The limit leaves some room but
  // would catch an encoder that stops lengthening its strings.
  EXPECT_LT(encoded.size(), 20'000u);
  EXPECT_TRUE(LZWDecode(encoded, static_cast<std::int64_t>(run.size())) == run);
}

TEST(LzwCodes, DamagedStreamsRaiseClearErrors) {
  struct Case {
    const char* what;
    std::string codes;
    std::int64_t size;
    const char* message;
  };
  // Seven codes of 9 bits and the 10-bit end code make 73 bits, or 10 bytes. Without the last two
  // bytes the seven data codes are still whole and just the end code is missing, so that case
  // shows that a decoder with all the data must still insist on the end.
  const std::string good = LZWEncode("abcabcabcabc");
  // After the single code 97 the next free entry is 258, so neither 257 nor 300 names a string. A
  // code equal to the next free entry is normally allowed and stands for the previous string plus
  // its own first byte; as the very first code it has no previous string and is refused.
  const Case cases[] = {
      {"code 257", PackCodes({{97, 9}, {257, 9}, {256, 9}}), 2, "编码值大于编码表长度"},
      {"code past the next free one", PackCodes({{97, 9}, {300, 9}, {256, 9}}), 2, "编码值大于编码表长度"},
      {"new code with no string before it", PackCodes({{258, 9}, {256, 9}}), 2, "编码值大于编码表长度"},
      {"no end code", good.substr(0, good.size() - 2), 12, "读压缩包文件错误"},
      {"empty", "", 12, "读压缩包文件错误"},
      {"longer than recorded", good, 11, "解压缩后的长度与记载的不符"},
      {"shorter than recorded", good, 13, "解压缩后的长度与记载的不符"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      LZWDecode(c.codes, c.size);
      // Reached if the decoder returns normally. Without this line a damaged stream that is
      // accepted would pass the test unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const EPackageError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(LzwCodes, DecodeToFileChecksTheRecordedSize) {
  const std::string data = TextBytes(200'000, 3);
  // Puts the recorded size, a signed 32-bit number, ahead of the codes. The size is a separate
  // argument so that a test can record a wrong one.
  auto source = [&](std::int32_t size, std::string codes) {
    std::string s(4, '\0');
    le::PutI32(s.data(), size);
    return TMemoryStream(s + codes);
  };
  {
    TMemoryStream src = source(static_cast<std::int32_t>(data.size()), LZWEncode(data));
    TMemoryStream dst;
    LZWDecodeToFile(src, dst);
    EXPECT_TRUE(dst.Bytes() == data);
  }
  {
    // An empty document: the size 0 and no codes.
    TMemoryStream src = source(0, LZWEncode(""));
    TMemoryStream dst;
    LZWDecodeToFile(src, dst);
    EXPECT_EQ(dst.Size(), 0);
  }
  // The data has 200,000 bytes. Besides the two neighbours of the right size, 0 is tried because
  // it is valid for an empty code stream and must not be taken as a sign to skip the check, and -1
  // because the field is signed.
  for (std::int32_t size : {-1, 0, 199'999, 200'001}) {
    SCOPED_TRACE(size);
    TMemoryStream src = source(size, LZWEncode(data));
    TMemoryStream dst;
    EXPECT_THROW(LZWDecodeToFile(src, dst), EPackageError);
  }
}

TEST(ZlibStreams, RoundTripAndDamage) {
  // The sizes go from nothing and a single byte to data longer than the 65,520-byte block, once
  // compressible and once not.
  for (const std::string& data : {std::string(), std::string("x"), TextBytes(300'000, 1), RandomBytes(70'000, 2)}) {
    TMemoryStream src(data), packed, unpacked;
    src.SetPosition(src.Size());  // both helpers start from the beginning
    ZCompressStream(src, packed);
    if (data.empty()) {
      // No zlib header is written either, so the inflating side has to take a stream of zero bytes
      // as empty data and not as a cut stream.
      EXPECT_EQ(packed.Size(), 0);
    } else {
      EXPECT_EQ(static_cast<unsigned char>(packed.Bytes()[0]), 0x78);
      EXPECT_EQ(static_cast<unsigned char>(packed.Bytes()[1]), 0xDA);  // best compression
    }
    ZDecompressStream(packed, unpacked);
    EXPECT_TRUE(unpacked.Bytes() == data);
  }
  {
    // The stream zlib itself makes of no data.
    TMemoryStream empty(std::string("\x78\xDA\x03\x00\x00\x00\x00\x01", 8)), out;
    // Eight bytes that hold a complete stream without data must be accepted too, so both forms of
    // empty give the same result.
    ZDecompressStream(empty, out);
    EXPECT_EQ(out.Size(), 0);
  }
  TMemoryStream src(TextBytes(10'000, 5)), packed;
  ZCompressStream(src, packed);
  const std::string good = packed.Bytes();
  // Cutting off one byte hits the checksum behind the data: everything has been inflated by then
  // and the stream must still be refused. The third one has a valid header but a block type that
  // does not exist; the last already fails at the header.
  for (const std::string& bad : {good.substr(0, good.size() / 2), good.substr(0, good.size() - 1),
                                 std::string("\x78\xDA\xFF\xFF\xFF\xFF", 6), std::string("not zlib")}) {
    TMemoryStream in(bad), out;
    EXPECT_THROW(ZDecompressStream(in, out), EPackageError);
  }
}

// ---- round trips

TEST_F(PackageTest, FilesRoundTripInBothModes) {
  struct Member {
    const char* name;
    std::string bytes;
    // What the LZW package should hold for the member: its own bytes, fewer coded bytes, or
    // either. Any is used where the test is about the length and not the choice.
    enum { Any, Raw, Coded } lzwStored;
  };
  // Two members lie on both sides of the 65,520-byte block size. The single letter Q would take 3
  // bytes as LZW codes, so it is stored as it is; the empty file also counts as Raw because both
  // of its sizes are 0.
  const Member members[] = {
      {"empty.txt", "", Member::Raw},
      {"random.bin", RandomBytes(200'000, 7), Member::Raw},
      {"same.bin", std::string(100'000, 'z'), Member::Coded},
      {"text.txt", TextBytes(300'000, 8), Member::Coded},
      {"chinese.txt", ChineseBytes(150'000, 9), Member::Coded},
      {"block.bin", TextBytes(65'520, 10), Member::Any},
      {"block1.bin", TextBytes(65'521, 11), Member::Any},
      {"one.bin", "Q", Member::Raw},
  };
  for (const Member& m : members) Src(m.name, m.bytes);
  for (bool lzw : {false, true}) {
    SCOPED_TRACE(lzw ? "LZW" : "zlib");
    const std::string package = Pack(lzw, {dir_ + "/src/*.*"});
    // Opened separately from Unpack to look at the records themselves; a round trip alone would
    // also succeed if a member were stored in the wrong form.
    TestPackage p;
    p.SetLZWMode(lzw);
    p.OpenPackage(package);
    ASSERT_EQ(p.GetFileCount(), static_cast<int>(std::size(members)));
    for (const TPackageFileRecord& rec : p.Records()) {
      for (const Member& m : members) {
        // Records are matched by name because the package has them in name order, not in the order
        // of the array.
        if (rec.Name() != m.name) continue;
        EXPECT_EQ(rec.fileSize, m.bytes.size()) << m.name;
        if (m.bytes.empty()) {
          EXPECT_EQ(rec.storedSize, 0u) << m.name;
        }
        // Checked for LZW alone, as replacing codes by the file's own bytes belongs to that
        // coding.
        if (lzw && m.lzwStored == Member::Raw) {
          EXPECT_EQ(rec.storedSize, rec.fileSize) << m.name;
        }
        if (lzw && m.lzwStored == Member::Coded) {
          EXPECT_LT(rec.storedSize, rec.fileSize) << m.name;
        }
      }
    }
    const std::string out = dir_ + (lzw ? "/out-lzw" : "/out-zlib");
    EXPECT_TRUE(Unpack(lzw, package, out).empty());
    for (const Member& m : members) EXPECT_TRUE(ReadAll(out + "/" + m.name) == m.bytes) << m.name;
    // The count makes sure that no work file was left beside the extracted members.
    EXPECT_EQ(ListDir(out).size(), std::size(members));
  }
}

TEST_F(PackageTest, SourceFilesOfTheProjectRoundTrip) {
  const char* root = std::getenv("PERSONNEL_SOURCE_DIR");
  // Needs a real source tree, named by the environment, and is skipped without one.
  if (root == nullptr) GTEST_SKIP() << "PERSONNEL_SOURCE_DIR not set";
  const std::string folder = std::string(root) + "/base";
  // Takes names of up to 20 bytes, because a longer one is cut in the package and would be
  // extracted under another name than the one compared below.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.is_regular_file() && e.path().filename().string().size() <= 20) names.push_back(e.path().filename().string());
  ASSERT_FALSE(names.empty());
  for (bool lzw : {false, true}) {
    const std::string package = Pack(lzw, {folder + "/*"}, lzw ? "l.pkg" : "z.pkg");
    // Each coding gets its own output folder, so that the second round cannot pass on files left
    // by the first.
    const std::string out = dir_ + (lzw ? "/l" : "/z");
    EXPECT_TRUE(Unpack(lzw, package, out).empty());
    for (const std::string& n : names) EXPECT_TRUE(ReadAll(out + "/" + n) == ReadAll(folder + "/" + n)) << n;
  }
}

TEST_F(PackageTest, ExtractedFilesGetTheRecordedDateBack) {
  // The odd second is intended: 31 is stored as 15 steps of two seconds and comes back as 30. One
  // compressible and one random file are used so that LZW extraction is checked for a coded member
  // and for one stored as it is.
  SetLocalTime(Src("coded.txt", TextBytes(50'000, 1)), 2008, 8, 14, 10, 20, 31);
  SetLocalTime(Src("raw.bin", RandomBytes(5'000, 1)), 2008, 8, 14, 10, 20, 31);
  std::tm tm{};
  tm.tm_year = 108, tm.tm_mon = 7, tm.tm_mday = 14, tm.tm_hour = 10, tm.tm_min = 20, tm.tm_sec = 30;
  tm.tm_isdst = -1;
  const std::time_t expected = std::mktime(&tm);  // two-second steps
  for (bool lzw : {false, true}) {
    const std::string out = dir_ + (lzw ? "/l" : "/z");
    ASSERT_TRUE(Unpack(lzw, Pack(lzw, {dir_ + "/src/*"}), out).empty());
    EXPECT_EQ(MTime(out + "/coded.txt"), expected);
    EXPECT_EQ(MTime(out + "/raw.bin"), expected);
  }
}

// Turns a local date into a time value. The expected values are made with the same zone rules as
// the tested ones, so the table below does not depend on the machine's time zone.
std::time_t LocalTime(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900, tm.tm_mon = mo - 1, tm.tm_mday = d, tm.tm_hour = h, tm.tm_min = mi, tm.tm_sec = s;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

TEST(PackageDates, PackedDosFormInBothDirections) {
  struct ToDos {
    const char* what;
    std::time_t t;
    std::uint32_t dos;
  };
  // Times outside the range are moved to its nearest end. The lowest value is 1 January 1980, 1 <<
  // 5 | 1 = 0x21 in the high half, because month and day count from 1. The highest ends in 29
  // half-seconds, so 23:59:59 becomes 23:59:58.
  const ToDos toDos[] = {
      {"a plain time", LocalTime(2008, 8, 14, 10, 20, 30), 0x390E528F},
      {"odd seconds round down", LocalTime(2008, 8, 14, 10, 20, 31), 0x390E528F},
      {"first moment", LocalTime(1980, 1, 1, 0, 0, 0), 0x00210000},
      {"before 1980", LocalTime(1975, 6, 1, 12, 0, 0), 0x00210000},
      {"last moment", LocalTime(2107, 12, 31, 23, 59, 59), 0xFF9FBF7D},
      {"after 2107", LocalTime(2200, 1, 1, 0, 0, 0), 0xFF9FBF7D},
  };
  for (const ToDos& c : toDos) EXPECT_EQ(DosDateTimeFromTime(c.t), c.dos) << c.what;

  // Packs the fields without checking them, so that impossible dates can be made. They fit in the
  // bits they get: month 13 in four, hour 24 in five, minute 60 in six and 30 half-seconds in
  // five.
  auto dos = [](unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned halfSec) {
    return (((y - 1980) << 9 | mo << 5 | d) << 16) | h << 11 | mi << 5 | halfSec;
  };
  struct FromDos {
    const char* what;
    std::uint32_t dos;
    std::time_t t;  // 0: no valid date, the file keeps the time of extraction
  };
  // Dates like 30 February need a check of their own, since mktime would quietly turn them into a
  // day in March. The leap day has to pass that check.
  const FromDos fromDos[] = {
      {"a plain time", 0x390E528F, LocalTime(2008, 8, 14, 10, 20, 30)},
      {"leap day", dos(2008, 2, 29, 23, 59, 29), LocalTime(2008, 2, 29, 23, 59, 58)},
      {"zero", 0, 0},
      {"month 13", dos(2008, 13, 1, 0, 0, 0), 0},
      {"30 February", dos(2008, 2, 30, 0, 0, 0), 0},
      {"day 0", dos(2008, 2, 0, 0, 0, 0), 0},
      {"hour 24", dos(2008, 2, 1, 24, 0, 0), 0},
      {"minute 60", dos(2008, 2, 1, 0, 60, 0), 0},
      {"second 60", dos(2008, 2, 1, 0, 0, 30), 0},
  };
  for (const FromDos& c : fromDos) EXPECT_EQ(TimeFromDosDateTime(c.dos), c.t) << c.what;
}

// ---- names and masks

TEST_F(PackageTest, StoredNamesAreCutToTwentyBytesWithoutSplittingACharacter) {
  struct Case {
    std::string file;
    std::string stored;  // UTF-8
  };
  // In the second case 19 letters leave one byte free, too little for the two-byte character; the
  // cut ends there and the x behind it is not moved up. In the last one nine characters take 18
  // bytes, so two bytes of the extension remain.
  const Case cases[] = {
      {"abcdefghijklmnopqrstuvwxy", "abcdefghijklmnopqrst"},          // 25 characters
      {"abcdefghijklmnopqrs表x", "abcdefghijklmnopqrs"},              // the 2-byte character would pass 20
      {"人事档案登记表.txt", "人事档案登记表.txt"},                     // 18 bytes in GBK
      {"人事档案登记表表.txt", "人事档案登记表表.txt"},                 // exactly 20
      {"人事档案登记表表表.txt", "人事档案登记表表表.t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The folder in front must not count towards the 20 bytes.
    EXPECT_EQ(gbk::Decode(PackageMemberName("/x/y/" + c.file)), c.stored);
    EXPECT_LE(PackageMemberName(c.file).size(), 20u);
  }
  Src(cases[4].file, "data");
  const std::string package = Pack(true, {dir_ + "/src/*"});
  const std::string bytes = ReadAll(package);
  // The first record starts at 8 and its name length stands at 16, so the cut name fills all 20
  // name bytes and no terminator follows it.
  EXPECT_EQ(static_cast<unsigned char>(bytes[8 + 16]), 20);
  EXPECT_EQ(bytes.substr(8 + 17, 20), gbk::Encode(cases[4].stored));
  ASSERT_TRUE(Unpack(true, package, dir_ + "/out").empty());
  EXPECT_EQ(ReadAll(dir_ + "/out/" + cases[4].stored), "data");
}

// Both names share their first 20 letters and would be stored as the same name, so extraction
// would write one over the other. The refusal must come from CreatePackage itself, before a
// package file exists, and must name the source file by its full name.
TEST_F(PackageTest, NamesEqualAfterTheCutAreRefusedBeforeWriting) {
  Src("abcdefghijklmnopqrstONE", "1");
  Src("abcdefghijklmnopqrstTWO", "2");
  TestPackage p;
  try {
    p.CreatePackage(dir_ + "/p.pkg", {dir_ + "/src/*"});
    ADD_FAILURE() << "no error";
  } catch (const EPackageError& e) {
    EXPECT_NE(std::string(e.what()).find("abcdefghijklmnopqrstONE"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(dir_ + "/p.pkg"));
  // The object stays usable after the refusal because it goes back to idle.
  EXPECT_EQ(p.GetState(), TPackageClass::psIdle);
  // The same file named by two masks would also become two equal members.
  TestPackage q;
  EXPECT_THROW(q.CreatePackage(dir_ + "/q.pkg", {dir_ + "/src/*ONE", dir_ + "/src/abc*ONE"}), EPackageError);
}

TEST_F(PackageTest, MasksSelectFilesLikeTheFileDialog) {
  // Each file holds its own name. The two .LCK files, in upper and lower case, must be missing
  // from every result below.
  for (const char* name : {"a.txt", "B.TXT", "c.dat", "noext", "keep.LCK", "x.lck", "ab.txt"}) Src(name, name);
  fs::create_directory(dir_ + "/src/folder.txt");
  ASSERT_EQ(::mkfifo((dir_ + "/src/pipe.txt").c_str(), 0600), 0);  // would wait for a writer
  // A link to a regular file is packed under the link's name; the next one points nowhere and must
  // be passed over without an error.
  fs::create_symlink(dir_ + "/src/c.dat", dir_ + "/src/link.dat");
  fs::create_symlink(dir_ + "/src/gone", dir_ + "/src/dangling.dat");
  struct Case {
    std::vector<std::string> masks;
    std::vector<std::string> members;
  };
  // The order is part of what is expected: within one mask names are sorted by byte value, so
  // B.TXT comes before a.txt, while the masks themselves keep the order given, so *.dat and a.*
  // put a.txt last.
  const Case cases[] = {
      {{"*.*"}, {"B.TXT", "a.txt", "ab.txt", "c.dat", "link.dat", "noext"}},
      {{"*"}, {"B.TXT", "a.txt", "ab.txt", "c.dat", "link.dat", "noext"}},
      {{"*.txt"}, {"B.TXT", "a.txt", "ab.txt"}},
      {{"?.txt"}, {"B.TXT", "a.txt"}},
      {{"c.dat", "noext"}, {"c.dat", "noext"}},
      {{"*.dat", "a.*"}, {"c.dat", "link.dat", "a.txt"}},
      {{"missing.*"}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> masks;
    for (const std::string& m : c.masks) masks.push_back(dir_ + "/src/" + m);
    TestPackage p;
    p.CreatePackage(dir_ + "/m.pkg", masks);
    while (!p.PackNextFile()) {
    }
    std::vector<std::string> got;
    // The records can be read from the same object because the finished package is already open
    // for reading.
    for (const auto& r : p.Records()) got.push_back(r.Name());
    EXPECT_EQ(got, c.members) << c.masks[0];
  }
}

// ---- damaged packages

class DamagedPackageTest : public PackageTest {
 protected:
  void SetUp() override {
    // The base must run first: it creates the folder that Src writes into.
    PackageTest::SetUp();
    // Three members let a test damage the middle one and check that its neighbours on both sides
    // still come out.
    Src("1.txt", TextBytes(5'000, 1));
    Src("2.txt", TextBytes(6'000, 2));
    Src("3.txt", TextBytes(7'000, 3));
  }
  // Packs anew for each call, so one patch cannot affect the next, and writes the changed bytes
  // under another name than the good package.
  std::string Patched(bool lzw, const std::function<void(std::string&)>& patch) {
    std::string bytes = ReadAll(Pack(lzw, {dir_ + "/src/*"}));
    patch(bytes);
    const std::string path = dir_ + "/damaged.pkg";
    WriteAll(path, bytes);
    return path;
  }
  // Position 16 is the stored size of the first record (8 for the header, 8 within the record). If
  // the first member stores 500 bytes, the second record begins at 548. The first record must
  // still be intact when this is called.
  std::size_t SecondRecord(const std::string& bytes) { return 8 + 40 + U32At(bytes, 16); }
};

TEST_F(DamagedPackageTest, InconsistentRecordsAreRefusedWhenOpening) {
  struct Case {
    const char* what;
    std::function<void(std::string&)> patch;
    const char* message;
  };
  auto self = this;
  // The patches use positions in the file: 0 the version flag, 4 the count, 8 the first record,
  // with its stored size at 16 and its name length at 24. A count of 4 fails differently from a
  // cut record: the file ends exactly where a fourth record should begin, so the count is blamed
  // and not a length.
  const Case cases[] = {
      {"first record not at offset 8", [](std::string& b) { le::PutU32(b.data() + 8, 9); }, "压缩包中文件起始位置错误"},
      {"second record elsewhere", [self](std::string& b) { le::PutU32(b.data() + self->SecondRecord(b), 0); },
       "压缩包中文件起始位置错误"},
      {"stored size past the end", [](std::string& b) { le::PutU32(b.data() + 16, 0x7FFFFF00); }, "压缩包中文件长度错误"},
      {"cut inside the last member", [](std::string& b) { b.resize(b.size() - 1); }, "压缩包中文件长度错误"},
      {"cut inside a record", [self](std::string& b) { b.resize(self->SecondRecord(b) + 20); }, "压缩包中文件长度错误"},
      {"more files counted than present", [](std::string& b) { le::PutI32(b.data() + 4, 4); }, "压缩包中文件的数量错误"},
      {"negative count", [](std::string& b) { le::PutI32(b.data() + 4, -1); }, "压缩包中文件的数量错误"},
      {"header cut", [](std::string& b) { b.resize(6); }, "压缩包中文件的数量错误"},
      {"empty file", [](std::string& b) { b.clear(); }, "压缩包中文件的数量错误"},
      {"unknown version flag", [](std::string& b) { b[0] = 0x51; }, "压缩包版本标志错误"},
      // 0 is the word a package class is asked about before each packed file, never a header.
      {"version flag zero", [](std::string& b) { b[0] = b[1] = 0; }, "压缩包版本标志错误"},
      {"name longer than 20 bytes", [](std::string& b) { b[8 + 16] = 21; }, "压缩包中文件名错误"},
  };
  // The records look the same for both codings, so each refusal must not depend on the mode.
  for (bool lzw : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(OpenError(Patched(lzw, c.patch)), c.message);
    }
  }
}

TEST_F(DamagedPackageTest, EveryTruncationIsRefusedCleanly) {
  for (bool lzw : {false, true}) {
    const std::string good = ReadAll(Pack(lzw, {dir_ + "/src/*"}));
    // Every length below 200 is tried, which takes in the header and the first record byte by
    // byte; after that steps of 97 keep the number of runs low. The full length is left out, as it
    // is the good package.
    for (std::size_t n = 0; n < good.size(); n += (n < 200 ? 1 : 97)) {
      WriteAll(dir_ + "/cut.pkg", good.substr(0, n));
      EXPECT_NE(OpenError(dir_ + "/cut.pkg"), "") << n;
    }
  }
}

TEST_F(DamagedPackageTest, DamagedMemberIsReportedAndSkipped) {
  struct Case {
    const char* what;
    bool lzw;
    // Gets the bytes and the position of the second record, so that a patch can reach its file
    // size at +4, its stored size at +8 and its data at +40.
    std::function<void(std::string&, std::size_t rec)> patch;
    const char* message;
  };
  // These packages still open without an error: the records agree with each other and the damage
  // appears when the member is decoded. Eight bytes of 0xFF make the first LZW code 511, far
  // beyond a table that has no entries yet.
  const Case cases[] = {
      {"LZW codes out of range", true,
       [](std::string& b, std::size_t r) { std::fill(b.begin() + r + 40, b.begin() + r + 40 + 8, '\xFF'); },
       "编码值大于编码表长度"},
      {"LZW codes cut short", true,
       [](std::string& b, std::size_t r) {
         // Keep half of the member's codes and move the third record up behind them.
         const std::uint32_t stored = U32At(b, r + 8);
         // Takes the third record along with its data, before the resize cuts it off.
         std::string tail = b.substr(r + 40 + stored);
         b.resize(r + 40 + stored / 2);
         le::PutU32(b.data() + r + 8, stored / 2);
         // The moved record must state its new position, or the package would be refused when
         // opened and the cut codes never read. With the second record at 548 and 1,000 stored
         // bytes, the third moves from 1,588 to 1,088.
         le::PutU32(tail.data(), static_cast<std::uint32_t>(b.size()));
         b += tail;
       },
       "读压缩包文件错误"},
      {"LZW size recorded too large", true,
       [](std::string& b, std::size_t r) { le::PutU32(b.data() + r + 4, U32At(b, r + 4) + 1); },
       "解压缩后的文件长度与记载的不符"},
      {"LZW size recorded too small", true,
       [](std::string& b, std::size_t r) { le::PutU32(b.data() + r + 4, U32At(b, r + 4) - 1); },
       "解压缩后的文件长度与记载的不符"},
      {"zlib data damaged", false,
       [](std::string& b, std::size_t r) { std::fill(b.begin() + r + 40, b.begin() + r + 40 + 8, '\xFF'); },
       "2.txt 数据解压缩错误"},
      {"zlib size recorded too large", false,
       [](std::string& b, std::size_t r) { le::PutU32(b.data() + r + 4, U32At(b, r + 4) + 1); },
       "2.txt 解压缩后的文件长度与记载的不符"},
      {"zlib size recorded too small", false,
       [](std::string& b, std::size_t r) { le::PutU32(b.data() + r + 4, U32At(b, r + 4) - 1); },
       "2.txt 解压缩后的文件长度与记载的不符"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = dir_ + "/out";
    // Each case starts with a clean folder that holds an older 2.txt, so an extraction that writes
    // straight into the final file would be noticed.
    fs::remove_all(out);
    fs::create_directories(out);
    WriteAll(out + "/2.txt", "old");
    std::string bytes = ReadAll(Pack(c.lzw, {dir_ + "/src/*"}));
    // The position is worked out from the undamaged bytes, ahead of the patch that may change
    // them.
    c.patch(bytes, SecondRecord(bytes));
    WriteAll(dir_ + "/damaged.pkg", bytes);
    const std::vector<std::string> errors = Unpack(c.lzw, dir_ + "/damaged.pkg", out);
    // Exactly one error: the damaged member is reported once and the one behind it does not suffer
    // from it.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], c.message);
    EXPECT_EQ(ListDir(out), (std::set<std::string>{"1.txt", "2.txt", "3.txt"}));
    EXPECT_EQ(ReadAll(out + "/2.txt"), "old");  // the earlier file is left as it was
    EXPECT_EQ(ReadAll(out + "/1.txt"), ReadAll(dir_ + "/src/1.txt"));
    EXPECT_EQ(ReadAll(out + "/3.txt"), ReadAll(dir_ + "/src/3.txt"));
  }
}

// A sound member that cannot be put in place (a folder holds its name) is reported like a
// damaged one: the folder is left alone and no work file stays behind.
TEST_F(DamagedPackageTest, MemberThatCannotBePutInPlaceIsReported) {
  for (bool lzw : {false, true}) {
    SCOPED_TRACE(lzw ? "LZW" : "zlib");
    const std::string out = dir_ + "/out";
    fs::remove_all(out);
    // A folder that is not empty cannot be replaced by renaming a file onto it, so decoding
    // succeeds and the last step fails.
    fs::create_directories(out + "/2.txt/inside");
    const std::vector<std::string> errors = Unpack(lzw, Pack(lzw, {dir_ + "/src/*"}), out);
    // The failure is raised by the call that puts the members in place, and the call after it must
    // return true. If it were raised again each time, Unpack would not come to an end.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("2.txt"), std::string::npos) << errors[0];
    EXPECT_EQ(ListDir(out), (std::set<std::string>{"1.txt", "2.txt", "3.txt"}));
    EXPECT_EQ(ListDir(out + "/2.txt"), std::set<std::string>{"inside"});
    EXPECT_EQ(ReadAll(out + "/3.txt"), ReadAll(dir_ + "/src/3.txt"));
  }
}

TEST_F(DamagedPackageTest, MemberNamesNeverLeadOutOfTheFolder) {
  struct Case {
    std::string name;  // GBK bytes as stored
    bool safe;
  };
  // Refusals cover separators of both kinds, a drive prefix, control characters, an empty name and
  // two dots even inside a name. The last case needs a check by characters: looking for a
  // backslash byte by byte would refuse a valid two-byte character.
  const Case cases[] = {
      {"../evil", false}, {"..", false},       {".", false},        {"a/b", false},      {"a\\b", false},
      {"C:x", false},     {"x\x01y", false},   {"x\x7F", false},   {"", false},         {"/etc", false},
      {"a..b", false},    {"ok.txt", true},    {gbk::Encode("表"), true},
      {"\x81\x5C", true},  // a two-byte character whose second byte is a backslash
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The output folder is nested so that a member named ../evil would land in x, a folder known
    // to hold nothing but out.
    const std::string out = dir_ + "/x/out";
    fs::remove_all(dir_ + "/x");
    fs::create_directories(out);
    Patched(true, [&](std::string& b) {
      // Changes the name of the middle member alone: the length byte, then all 20 name bytes
      // cleared, then the new name, so that nothing of 2.txt remains behind a shorter one.
      const std::size_t r = SecondRecord(b);
      b[r + 16] = static_cast<char>(c.name.size());
      std::fill(b.begin() + r + 17, b.begin() + r + 37, '\0');
      std::copy(c.name.begin(), c.name.end(), b.begin() + r + 17);
    });
    const std::vector<std::string> errors = Unpack(true, dir_ + "/damaged.pkg", out);
    EXPECT_EQ(ListDir(dir_ + "/x"), std::set<std::string>{"out"});
    if (c.safe) {
      EXPECT_TRUE(errors.empty());
      EXPECT_EQ(ListDir(out), (std::set<std::string>{"1.txt", gbk::Decode(c.name), "3.txt"}));
    } else {
      ASSERT_EQ(errors.size(), 1u);
      // Asks whether the message begins with this text; what follows it may differ from name to
      // name.
      EXPECT_EQ(errors[0].rfind("压缩包中的文件名不安全", 0), 0u) << errors[0];
      EXPECT_EQ(ListDir(out), (std::set<std::string>{"1.txt", "3.txt"}));
    }
  }
  EXPECT_FALSE(fs::exists(dir_ + "/evil"));
}

// ---- states and failures while packing

TEST_F(PackageTest, OperationsInTheWrongStateAreRefused) {
  Src("a.txt", "aaaa");
  const std::string good = Pack(false, {dir_ + "/src/*"});
  struct Case {
    const char* what;
    std::function<void(TestPackage&)> prepare;
    std::function<void(TestPackage&)> call;
  };
  // The three starting points of the table: a new object, one with a package begun but not
  // finished, and one with a finished package open.
  auto none = [](TestPackage&) {};
  auto writing = [&](TestPackage& p) { p.CreatePackage(dir_ + "/w.pkg", {dir_ + "/src/*"}); };
  auto open = [&](TestPackage& p) { p.OpenPackage(good); };
  // Two cases are in a valid state and still lack something: extracting without a folder and
  // writing a volume without a drive. They are expected to give the same message as a wrong state.
  const Case cases[] = {
      {"pack while idle", none, [](TestPackage& p) { p.PackNextFile(); }},
      {"extract while idle", none, [](TestPackage& p) { p.ExtractNextFile(); }},
      {"count while idle", none, [](TestPackage& p) { p.GetFileCount(); }},
      {"folder while idle", none, [&](TestPackage& p) { p.SetExtractFolder(dir_ + "/o"); }},
      {"open while writing", writing, [&](TestPackage& p) { p.OpenPackage(good); }},
      {"extract while writing", writing, [](TestPackage& p) { p.ExtractNextFile(); }},
      {"create while open", open, [&](TestPackage& p) { p.CreatePackage(dir_ + "/c.pkg", {}); }},
      {"extract with no folder", open, [](TestPackage& p) { p.ExtractNextFile(); }},
      {"pack while open", open, [](TestPackage& p) { p.PackNextFile(); }},
      {"volume with no drive", open, [](TestPackage& p) { p.WriteNextVolume(); }},
      {"join while open", open, [&](TestPackage& p) { p.BeginReadVolumes(dir_); }},
      {"read volume while idle", none, [](TestPackage& p) { p.ReadNextVolume(); }},
      {"drive while idle", none, [&](TestPackage& p) { p.SelectDrive(dir_, false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new object for each case keeps one refused call from influencing the next.
    TestPackage p;
    c.prepare(p);
    try {
      c.call(p);
      ADD_FAILURE() << "no error";
    } catch (const EPackageError& e) {
      EXPECT_STREQ(e.what(), "错误的打包状态");
    }
  }
  TestPackage idle;
  // Asking for the size is not refused while idle; it gives 0.
  EXPECT_EQ(idle.GetPackageSize(), 0);
}

TEST_F(PackageTest, RefusedVersionStopsPacking) {
  Src("a.txt", "aaaa");
  TestPackage p;
  p.refuseAll = true;
  // Stands outside the try block because creating must still succeed: the version is asked about
  // when a file is packed, so the refusal belongs to PackNextFile.
  p.CreatePackage(dir_ + "/p.pkg", {dir_ + "/src/*"});
  try {
    p.PackNextFile();
    ADD_FAILURE() << "no error";
  } catch (const EPackageError& e) {
    EXPECT_STREQ(e.what(), "压缩包版本标志错误");
  }
}

TEST_F(PackageTest, FileTooLargeForTheFormatIsRefusedAndThePackageStaysSound) {
  Src("a.txt", "first");
  {
    std::ofstream big(dir_ + "/src/b.bin", std::ios::binary);
  }
  // 0x80000000 is 2,147,483,648 bytes, one more than kMaxSize. As a sparse file it takes up almost
  // no disk space.
  fs::resize_file(dir_ + "/src/b.bin", 0x80000000ull);  // sparse, 2 GB
  Src("c.txt", "third");
  TestPackage p;
  p.CreatePackage(dir_ + "/p.pkg", {dir_ + "/src/*"});
  // The four calls follow one another: a.txt is packed, b.bin is refused, c.txt is packed because
  // the refused file is skipped, and the last call finds nothing left and completes the package.
  EXPECT_FALSE(p.PackNextFile());
  try {
    p.PackNextFile();
    ADD_FAILURE() << "no error";
  } catch (const EPackageError& e) {
    EXPECT_NE(std::string(e.what()).find("b.bin"), std::string::npos);
  }
  EXPECT_FALSE(p.PackNextFile());
  EXPECT_TRUE(p.PackNextFile());
  fs::remove(dir_ + "/src/b.bin");
  EXPECT_TRUE(Unpack(false, dir_ + "/p.pkg", dir_ + "/out").empty());
  EXPECT_EQ(ListDir(dir_ + "/out"), (std::set<std::string>{"a.txt", "c.txt"}));
}

TEST_F(PackageTest, AbortedPackageIsDeletedWithTheObject) {
  Src("a.txt", "aaaa");
  Src("b.txt", "bbbb");
  {
    TestPackage p;
    p.CreatePackage(dir_ + "/p.pkg", {dir_ + "/src/*"});
    p.PackNextFile();
    // One of the two files is already packed at this point, so there is something written that
    // must not appear under the final name.
    p.AbortPack();
  }
  EXPECT_FALSE(fs::exists(dir_ + "/p.pkg"));
  {
    TestPackage p;
    p.CreatePackage(dir_ + "/q.pkg", {dir_ + "/src/*"});
    p.PackNextFile();
  }
  EXPECT_TRUE(fs::exists(dir_ + "/q.pkg"));
}

// Packages and extracted members replace their files whole: a step of the file layer
// failing in turn leaves the old file or the new one, never a cut one, and no temporary
// file; the temporary files of a crashed extraction go when the folder is opened again.
TEST_F(PackageTest, PackagesAndMembersAreWrittenWhole) {
  Src("a.txt", "new member a");
  Src("b.txt", "new member b");
  const std::string pkg = Pack(false, {dir_ + "/src/*"});
  // Kept in memory because the packing round replaces the file. Comparing with it later relies on
  // unchanged sources and dates giving the same package bytes again.
  const std::string newPackage = ReadAll(pkg);
  const std::string out = dir_ + "/out";
  fs::create_directory(out);
  auto clean = [](const std::string& folder) {
    for (const auto& e : fs::directory_iterator(folder))
      EXPECT_FALSE(TFileEnv::IsTempName(e.path().filename().string())) << e.path();
  };

  TFaultFileEnv env{DefaultFileEnv()};
  // The first round makes a package fail, the second an extraction; both share the loop over the
  // steps.
  for (int what = 0; what < 2; ++what) {
    SCOPED_TRACE(what == 0 ? "packing" : "extracting");
    auto run = [&] {
      TestPackage p(env);
      if (what == 0) {
        p.CreatePackage(pkg, {dir_ + "/src/*"});
        try {
          while (!p.PackNextFile()) {
          }
        } catch (...) {
          // Aborting comes before the exception is passed on, while the object still knows its
          // unfinished package.
          p.AbortPack();  // as the package writer does
          throw;
        }
      } else {
        p.OpenPackage(pkg);
        p.SetExtractFolder(out);
        while (!p.ExtractNextFile()) {
        }
      }
    };
    // Puts old content in place of what the run will replace and clears the recorded steps, so
    // that numbering starts at 0 for each run.
    auto prepare = [&] {
      if (what == 0) WriteAll(pkg, "an older package");
      WriteAll(out + "/a.txt", "old a");
      WriteAll(out + "/b.txt", "old b");
      env.Reset();
    };
    prepare();
    run();
    // The undisturbed run tells how many file steps there are; each of them then fails once in the
    // loop below.
    const int steps = env.StepCount();
    for (int k = 0; k < steps; ++k) {
      SCOPED_TRACE(k);
      if (what == 1) WriteAll(pkg, newPackage);
      prepare();
      env.SetHook(TFaultFileEnv::FailAt(k));
      try {
        run();
      } catch (const Exception&) {
      }
      // The hook is taken away once the run is over, so that it cannot act on anything later in
      // the round.
      env.SetHook(nullptr);
      if (what == 0) {
        const std::string now = ReadAll(pkg);
        EXPECT_TRUE(now == "an older package" || now == newPackage);
      } else {
        for (const char* m : {"a", "b"}) {
          const std::string now = ReadAll(out + "/" + m + ".txt");
          EXPECT_TRUE(now == std::string("old ") + m || now == std::string("new member ") + m) << now;
        }
      }
      clean(dir_);
      clean(out);
    }
  }
  // Planted by hand as the remainder of a crashed extraction. Unpack opens the folder with
  // SetExtractFolder, which has to recognise the name as a work file and remove it.
  WriteAll(out + "/.a.txt.tmp-99999999-0badf00d", "cut");
  EXPECT_TRUE(Unpack(false, pkg, out).empty());
  clean(out);
}

// The members of an extraction go in place together at its end, each after its bytes are
// synced, the folder synced once after the last; a run stopped earlier leaves every file
// as it was.
TEST_F(PackageTest, MembersGoInPlaceTogetherAfterTheirBytesAreSynced) {
  const std::vector<std::string> members = {"a.txt", "b.txt", "c.txt"};
  for (const std::string& m : members) Src(m, "new " + m);
  const std::string pkg = Pack(false, {dir_ + "/src/*"});
  const std::string out = dir_ + "/out";
  fs::create_directory(out);
  auto writeOld = [&] {
    for (const std::string& m : members) WriteAll(out + "/" + m, "old " + m);
  };
  // Comparing the whole listing as well as the contents also finds work files that were left.
  auto expectAll = [&](const std::string& what) {
    for (const std::string& m : members) EXPECT_EQ(ReadAll(out + "/" + m), what + " " + m);
    EXPECT_EQ(ListDir(out), std::set<std::string>(members.begin(), members.end()));
  };

  writeOld();
  TFaultFileEnv env{DefaultFileEnv()};
  std::vector<TFileStep> order;  // the last extraction's steps (the package is read through env too)
  {
    TestPackage p(env);
    p.OpenPackage(pkg);
    p.SetExtractFolder(out);
    // Three calls for three members, and none returns true yet: the members are written but
    // waiting, which is why the old contents are still read on the next line.
    for (std::size_t i = 0; i < members.size(); ++i) ASSERT_FALSE(p.ExtractNextFile());
    for (const std::string& m : members) EXPECT_EQ(ReadAll(out + "/" + m), "old " + m);
    // Forgets the steps of opening and decoding, so that the list holds just those of the final
    // call.
    env.Reset();
    EXPECT_TRUE(p.ExtractNextFile());
    for (const auto& s : env.Steps()) order.push_back(s.first);
  }
  expectAll("new");
  const auto firstRename = std::find(order.begin(), order.end(), TFileStep::Rename);
  // All three files are synced before the first is renamed. If a rename came earlier, a power cut
  // could leave the final name on a file whose bytes had not reached the disk.
  EXPECT_EQ(std::count(order.begin(), firstRename, TFileStep::Sync), 3);
  EXPECT_EQ(std::count(firstRename, order.end(), TFileStep::Rename), 3);
  EXPECT_EQ(std::count(order.begin(), order.end(), TFileStep::SyncFolder), 1);
  // The folder sync makes the new names themselves durable, so it has to follow the last rename; a
  // single one serves all three members.
  EXPECT_EQ(order.back(), TFileStep::SyncFolder);

  for (bool abort : {true, false}) {
    SCOPED_TRACE(abort ? "aborted" : "dropped");
    writeOld();
    TestPackage p;
    p.OpenPackage(pkg);
    p.SetExtractFolder(out);
    // Two of the three members are extracted, then the work ends early: by AbortExtract in the
    // first round, by freeing the object in the second. The second is checked behind the loop,
    // when the object is gone.
    EXPECT_FALSE(p.ExtractNextFile());
    EXPECT_FALSE(p.ExtractNextFile());
    if (abort) {
      p.AbortExtract();
      expectAll("old");
    }
  }
  expectAll("old");
}

// A process killed at any step of an extraction from the first member handed to the batch
// on leaves each member's file old or new, never cut; the next extraction into the folder
// takes away what the killed one left.
TEST_F(PackageTest, AnExtractionKilledAtAnyStepLeavesEachMemberOldOrNew) {
  const std::vector<std::string> members = {"a.txt", "b.txt", "c.txt"};
  // The long tail makes a partly written member differ clearly from both contents allowed below.
  for (const std::string& m : members) Src(m, "new " + m + std::string(100000, 'x'));
  const std::string pkg = Pack(false, {dir_ + "/src/*"});
  const std::string out = dir_ + "/out";
  fs::create_directory(out);
  auto extract = [&](TFileEnv& env) {
    TestPackage p(env);
    p.OpenPackage(pkg);
    p.SetExtractFolder(out);
    while (!p.ExtractNextFile()) {
    }
  };
  // New files each time: a member killed between its rename and its mode keeps the
  // temporary file's, which a replacement would keep (and take a step less).
  auto writeOld = [&] {
    for (const std::string& m : members) {
      fs::remove(out + "/" + m);
      WriteAll(out + "/" + m, "old " + m);
    }
  };
  writeOld();
  // A run without faults supplies the list of steps. It starts from the same old files as the runs
  // that are killed, so that step k means the same in each of them.
  TFaultFileEnv counter{DefaultFileEnv()};
  extract(counter);
  const auto all = counter.Steps();
  const int steps = static_cast<int>(all.size());
  const int first = FirstStep(counter, TFileStep::StartSync);
  // Guards against an empty loop, with which the test would pass without having killed anything.
  ASSERT_LT(first, steps);
  for (int k = first; k < steps; ++k) {
    SCOPED_TRACE("killed at step " + std::to_string(k) + " " + FileStepName(all[k].first));
    writeOld();
    TFaultFileEnv env{DefaultFileEnv()};
    ASSERT_TRUE(RunKilledAtStep(env, k, [&] { extract(env); }));
    for (const std::string& m : members) {
      const std::string now = ReadAll(out + "/" + m);
      EXPECT_TRUE(now == "old " + m || now == ReadAll(dir_ + "/src/" + m)) << m << " " << now.substr(0, 20);
    }
  }
  // Nothing is cleaned up by hand after the last kill, so an exact listing proves that this normal
  // run removed the remains.
  extract(DefaultFileEnv());
  EXPECT_EQ(ListDir(out), std::set<std::string>(members.begin(), members.end()));
}

// ---- volumes

class VolumeTest : public PackageTest {
 protected:
  void SetUp() override {
    PackageTest::SetUp();
    drive_ = dir_ + "/drive";
    fs::create_directory(drive_);
  }
  // Packs the source folder into a spanning package and writes it to disks of the given
  // capacity; each disk's files are moved to disk<k> after it is written.
  int WriteVolumes(TestPackage& p, std::int64_t capacity) {
    // The medium has to be set before the drive is selected, because SelectDrive asks whether the
    // folder is removable.
    p.SetMedia(std::make_shared<TFolderDrive>(drive_, capacity));
    p.SelectDrive(drive_, false);
    int disks = 0;
    for (;;) {
      const bool last = p.WriteNextVolume();
      const std::string disk = dir_ + "/disk" + std::to_string(disks++);
      // Stands for taking the disk out and putting in an empty one, which the next volume
      // requires. Disk numbers match volume numbers: disk0 receives VORL0000, and the result is
      // the number of disks.
      fs::rename(drive_, disk);
      fs::create_directory(drive_);
      if (last) return disks;
      EXPECT_LT(disks, 1000);
    }
  }
  // Copies instead of moving, so a disk can be put in more than once, as the join test does with
  // disk 1. The drive then holds the files of that disk alone.
  void Insert(int disk) {
    fs::remove_all(drive_);
    fs::copy(dir_ + "/disk" + std::to_string(disk), drive_);
  }
  std::string drive_;
};

TEST_F(VolumeTest, SmallPackageGoesOnOneVolume) {
  Src("a.txt", TextBytes(3'000, 1));
  TestPackage p;
  p.volumeExt = ".RDU";
  p.CreateSpanningPackage({dir_ + "/src/*"});
  while (!p.PackNextFile()) {
  }
  const std::string package = ReadAll(p.PackageFileName());
  EXPECT_EQ(p.GetPackageSize(), static_cast<std::int64_t>(package.size()));
  EXPECT_EQ(WriteVolumes(p, 1'000'000), 1);
  const std::string volume = ReadAll(dir_ + "/disk0/VORL0000.RDU");
  EXPECT_EQ(ListDir(dir_ + "/disk0"), std::set<std::string>{"VORL0000.RDU"});
  // The head is two 32-bit numbers: the number of the next volume, 0 because this is the last one,
  // and the size of the whole package.
  std::string head(8, '\0');
  le::PutU32(head.data() + 4, static_cast<std::uint32_t>(package.size()));
  EXPECT_TRUE(volume == head + package);
}

TEST_F(VolumeTest, PackageSpansDisksAndJoinsAgain) {
  Src("a.txt", TextBytes(4'000, 1));
  Src("b.bin", RandomBytes(4'000, 2));
  Src("c.txt", ChineseBytes(4'000, 3));
  std::string packageBytes;
  {
    TestPackage p;
    p.SetLZWMode(true);
    p.CreateSpanningPackage({dir_ + "/src/*"});
    while (!p.PackNextFile()) {
    }
    packageBytes = ReadAll(p.PackageFileName());
    // Makes sure that at least three disks are needed, so there is a first, a middle and a last
    // volume.
    ASSERT_GT(packageBytes.size(), 2'500u);
    const int disks = WriteVolumes(p, 1'000);
    // Each disk of 1,000 bytes has an 8-byte head and room for 992 package bytes; adding 991
    // rounds the division up. A package of 5,000 bytes would need 5,991 / 992 = 6 disks, with 40
    // bytes on the last.
    EXPECT_EQ(disks, static_cast<int>((packageBytes.size() + 991) / 992));
    EXPECT_EQ(p.CurrentVolume(), disks - 1);
    for (int d = 0; d < disks; ++d) {
      char name[32];
      std::snprintf(name, sizeof name, "VORL%04d", d);
      const std::string vol = ReadAll(dir_ + "/disk" + std::to_string(d) + "/" + name);
      ASSERT_GE(vol.size(), 9u);
      EXPECT_LE(vol.size(), 1'000u);
      // Each volume names the one that follows, and 0 marks the end: three disks hold 1, 2 and 0.
      EXPECT_EQ(le::I32(vol.data()), d + 1 == disks ? 0 : d + 1);
      EXPECT_EQ(U32At(vol, 4), packageBytes.size());
      // The slices must follow one another without gap or overlap; substr shortens the last one by
      // itself.
      EXPECT_TRUE(vol.substr(8) == packageBytes.substr(static_cast<std::size_t>(d) * 992, 992));
    }
  }
  EXPECT_TRUE(TempFiles().empty());  // the spanning package went with its object

  // Held by pointer so that the reader can be freed in the middle of the test, to see that the
  // joined package goes with it.
  auto reader = std::make_unique<TestPackage>();
  TestPackage& r = *reader;
  r.SetLZWMode(true);
  r.BeginReadVolumes(drive_);
  EXPECT_EQ(r.GetState(), TPackageClass::psJoining);
  // The second disk first: refused, and the join goes on once the right disk is in.
  Insert(1);
  try {
    r.ReadNextVolume();
    ADD_FAILURE() << "no error";
  } catch (const EPackageError& e) {
    EXPECT_STREQ(e.what(), "错误的备份文件");
  }
  int disk = 0;
  for (;;) {
    Insert(disk++);
    // The call that returns true has also opened the joined package, so files can be counted and
    // extracted from the same object straight away.
    if (r.ReadNextVolume()) break;
    ASSERT_LT(disk, 10);
  }
  EXPECT_EQ(r.GetFileCount(), 3);
  EXPECT_TRUE(ReadAll(r.PackageFileName()) == packageBytes);
  r.SetExtractFolder(dir_ + "/out");
  while (!r.ExtractNextFile()) {
  }
  for (const char* name : {"a.txt", "b.bin", "c.txt"})
    EXPECT_EQ(ReadAll(dir_ + "/out/" + name), ReadAll(dir_ + "/src/" + name));
  // Copied, as the object's own string is gone after the reset.
  const std::string joined = r.PackageFileName();
  EXPECT_TRUE(fs::exists(joined));
  reader.reset();
  EXPECT_FALSE(fs::exists(joined));
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(VolumeTest, DisksMustBeRemovableEmptyAndHaveRoom) {
  Src("a.txt", TextBytes(3'000, 1));
  TestPackage p;
  p.CreatePackage(dir_ + "/p.pkg", {dir_ + "/src/*"});
  while (!p.PackNextFile()) {
  }
  // Returns the message of the error a call raises, or an empty string if it succeeds; other
  // exceptions pass through.
  auto message = [&](const std::function<void()>& f) -> std::string {
    try {
      f();
    } catch (const EPackageError& e) {
      return e.what();
    }
    return "";
  };
  p.SetMedia(std::make_shared<TFolderDrive>(drive_, 100'000));
  EXPECT_EQ(message([&] { p.SelectDrive(dir_ + "/src", false); }), "选择的驱动器不是介质可变换的");

  WriteAll(drive_ + "/other.txt", "someone else's file");
  // False reports that the disk holds files, yet the drive is selected all the same: the write
  // after it complains about the disk and not about a missing drive.
  EXPECT_FALSE(p.SelectDrive(drive_, false));
  EXPECT_EQ(message([&] { p.WriteNextVolume(); }), "磁盘不为空");
  // The first volume may share its disk when the caller allows it.
  EXPECT_TRUE(p.SelectDrive(drive_, true));
  EXPECT_TRUE(p.WriteNextVolume());
  EXPECT_TRUE(fs::exists(drive_ + "/VORL0000"));
  EXPECT_EQ(message([&] { p.WriteNextVolume(); }), "错误的打包状态");  // nothing left to write

  // A disk with no room for a byte of the package.
  fs::remove_all(drive_);
  fs::create_directory(drive_);
  // The capacity equals the 8-byte head, which leaves no byte for the package. Selecting the drive
  // again starts the volumes from the beginning, so writing is allowed once more after the set was
  // complete.
  p.SetMedia(std::make_shared<TFolderDrive>(drive_, 8));
  p.SelectDrive(drive_, false);
  EXPECT_EQ(message([&] { p.WriteNextVolume(); }), "磁盘空间不足");
  // The refusal must come before a volume file is created, or be followed by its removal.
  EXPECT_TRUE(ListDir(drive_).empty());
}

// A package from elsewhere may be larger than the 32-bit size in a volume's head.
TEST_F(VolumeTest, PackageTooLargeForTheVolumeHeadIsRefused) {
  const std::string path = dir_ + "/big.pkg";
  WriteAll(path, std::string("\x50\x50\0\0\0\0\0\0", 8));
  // One byte more than kMaxSize. The header counts no files, so the package opens despite the
  // bytes behind it and the refusal is left to WriteNextVolume.
  fs::resize_file(path, 0x80000000ull);  // sparse, 2 GB
  TestPackage p;
  p.OpenPackage(path);
  p.SetMedia(std::make_shared<TFolderDrive>(drive_, 100'000));
  p.SelectDrive(drive_, false);
  try {
    p.WriteNextVolume();
    ADD_FAILURE() << "no error";
  } catch (const EPackageError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("压缩包太大", 0), 0u) << e.what();
  }
  EXPECT_TRUE(ListDir(drive_).empty());
}

TEST_F(VolumeTest, WrongVolumesAreRefused) {
  // The first letter of the name serves as the seed, so the two files differ. Random bytes keep
  // the package above 6,000 bytes, which takes several disks of 1,500.
  for (const char* name : {"a.bin", "b.bin"}) Src(name, RandomBytes(3'000, name[0]));
  TestPackage p;
  p.CreateSpanningPackage({dir_ + "/src/*"});
  while (!p.PackNextFile()) {
  }
  const int disks = WriteVolumes(p, 1'500);
  ASSERT_GE(disks, 2);
  const std::string first = ReadAll(dir_ + "/disk0/VORL0000");
  struct Case {
    const char* what;
    std::function<std::string()> volume;  // what disk 0 holds
  };
  // Each case changes the genuine first volume in one place: position 0 holds the next volume's
  // number, which must be 1 here, and position 4 the package size. With 100 written there, the
  // 1,492 bytes on the disk are more than the package could hold.
  const Case cases[] = {
      {"shorter than a head and a byte", [&] { return first.substr(0, 8); }},
      {"next volume out of sequence", [&] { std::string v = first; le::PutI32(v.data(), 5); return v; }},
      {"last volume short of the package", [&] { std::string v = first; le::PutI32(v.data(), 0); return v; }},
      {"slice past the package size", [&] { std::string v = first; le::PutI32(v.data() + 4, 100); return v; }},
      {"no volume file", [&] { return std::string(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(drive_);
    fs::create_directory(drive_);
    const std::string v = c.volume();
    // An empty string means that no file is written, so the drive stays empty for the last case.
    if (!v.empty()) WriteAll(drive_ + "/VORL0000", v);
    TestPackage r;
    r.BeginReadVolumes(drive_);
    try {
      r.ReadNextVolume();
      ADD_FAILURE() << "no error";
    } catch (const EPackageError& e) {
      EXPECT_STREQ(e.what(), "错误的备份文件");
    }
  }
  // A later disk from another package.
  fs::remove_all(drive_);
  fs::create_directory(drive_);
  WriteAll(drive_ + "/VORL0000", first);
  TestPackage r;
  r.BeginReadVolumes(drive_);
  // The first volume is genuine and accepted; it fixes the package size that the later ones must
  // repeat.
  EXPECT_FALSE(r.ReadNextVolume());
  std::string second = ReadAll(dir_ + "/disk1/VORL0001");
  // A size larger by one makes the volume look like part of another package, although its number
  // and its place in the sequence are right.
  le::PutU32(second.data() + 4, U32At(second, 4) + 1);
  WriteAll(drive_ + "/VORL0001", second);
  EXPECT_THROW(r.ReadNextVolume(), EPackageError);
}

}  // namespace
