// The submission package kind: header word, coding and volume names, written and read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/fileenv.h"
#include "base/scoped_tmpdir.h"
#include "exchange/packagekind.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing output shows up as a content
// mismatch.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream closes on return, so the bytes are in the file before the next step reads it.
void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class PackageKind : public ::testing::Test {
 protected:
  void SetUp() override {
    src = tmp.Dir() + "/src";
    fs::create_directories(src);
    // Compressible text, so that both codings store fewer bytes than the file.
    std::string text;
    for (int i = 0; i < 400; ++i) text += "人员信息 A01 record " + std::to_string(i % 7) + "\r\n";
    WriteAll(src + "/A01.mti", text);
    WriteAll(src + "/DBSTRU.SCP", "structure");
  }

  std::string Pack(bool is30) {
    const std::string name = tmp.Dir() + (is30 ? "/p30.RPU" : "/pcur.RPU");
    TUserPackageClass p{DefaultFileEnv()};
    p.Is30 = is30;
    // The mask covers only the src folder; the package is written one level up and so cannot pack
    // itself.
    p.CreatePackage(name, {src + "/*.*"});
    // Each call does the packing work and answers true once nothing is left, hence the empty body.
    while (!p.PackNextFile()) {
    }
    return name;
  }

  ScopedTmpDir tmp{"packagekind"};
  std::string src;
};

TEST_F(PackageKind, WriterSetsWordAndCodingAndReaderFollowsTheWordWhateverItsOwnFlag) {
  struct Case {
    bool is30;
    std::uint16_t word;
  } cases[] = {{true, kSubmission30Word}, {false, kSubmissionCurrentWord}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.is30);
    const std::string name = Pack(c.is30);
    const std::string bytes = ReadAll(name);
    ASSERT_GE(bytes.size(), 8u + 40u);
    // The word is stored low byte first: 0x5150 appears as 0x50, 0x51. The casts keep a byte of
    // 0x80 or more from turning negative.
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]) | (static_cast<unsigned char>(bytes[1]) << 8), c.word);

    TUserPackageClass in{DefaultFileEnv()};
    // Flag and coding both start out opposite to the package, so the two checks after OpenPackage
    // pass only if the header word changed both.
    in.Is30 = !c.is30;  // the reader's own box says the other format
    in.SetLZWMode(!c.is30);
    in.OpenPackage(name);
    EXPECT_EQ(in.Is30, c.is30);
    EXPECT_EQ(in.LZWMode(), c.is30);
    ASSERT_EQ(in.GetFileCount(), 2);
    // The first member's stored bytes: LZW codes of the file, or a zlib stream (0x78).
    const auto& rec = in.Records()[0];
    ASSERT_LT(rec.storedSize, rec.fileSize);
    // A member's stored bytes begin 40 bytes past its record's offset.
    const std::string stored = bytes.substr(rec.offset + 40, rec.storedSize);
    if (c.is30)
      EXPECT_EQ(LZWDecode(stored, rec.fileSize), ReadAll(src + "/" + rec.Name()));
    else
      EXPECT_EQ(static_cast<unsigned char>(stored[0]), 0x78);

    const std::string out = tmp.Dir() + (c.is30 ? "/out30" : "/outcur");
    fs::create_directories(out);
    in.SetExtractFolder(out);
    while (!in.ExtractNextFile()) {
    }
    EXPECT_EQ(ReadAll(out + "/A01.mti"), ReadAll(src + "/A01.mti"));
    EXPECT_EQ(ReadAll(out + "/DBSTRU.SCP"), "structure");
  }
}

TEST_F(PackageKind, OtherHeaderWordsAreRefusedAndExtractNothing) {
  struct Case {
    bool is30;  // the format the members were packed in
    std::uint16_t word;
  } cases[] = {{false, kPlainPackageWord}, {false, 0x5152}, {false, 0x1234}, {false, 0xFFFF},
               // 0 is no submission word: it would open the members of either format in the
               // reader's own coding.
               {false, 0x0000}, {true, 0x0000}, {true, kPlainPackageWord}};
  for (const Case& c : cases) {
    const std::uint16_t word = c.word;
    SCOPED_TRACE(std::to_string(word) + (c.is30 ? " 3.0" : ""));
    std::string bytes = ReadAll(Pack(c.is30));
    // Only the word is replaced, low byte first (0x1234 becomes 0x34, 0x12); the rest stays as
    // packed, so a refusal can only be due to the word.
    bytes[0] = static_cast<char>(word & 0xFF);
    bytes[1] = static_cast<char>(word >> 8);
    const std::string name = tmp.Dir() + "/bad.RPU";
    WriteAll(name, bytes);
    TUserPackageClass in{DefaultFileEnv()};
    try {
      // CheckVersion itself accepts 0, so the refusal of the zero cases has to come from
      // OpenPackage.
      in.OpenPackage(name);
      ADD_FAILURE() << "opened";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "压缩包版本标志错误");
    }
    EXPECT_FALSE(in.Is30);
  }
}

TEST(PackageKindFlags, CheckVersionZeroKeepsTheFormatAndSetsTheCoding) {
  TUserPackageClass p{DefaultFileEnv()};
  // LZW is switched on while Is30 is still false; word 0 must bring the coding back in line with
  // the flag.
  p.SetLZWMode(true);
  EXPECT_TRUE(p.CheckVersion(0));
  EXPECT_FALSE(p.Is30);
  EXPECT_FALSE(p.LZWMode());
  p.Is30 = true;
  EXPECT_TRUE(p.CheckVersion(0));
  EXPECT_TRUE(p.LZWMode());
  // A refused word returns before any assignment, so Is30 stays true and VersionFlag still answers
  // 0x5150.
  EXPECT_FALSE(p.CheckVersion(kPlainPackageWord));
  EXPECT_TRUE(p.Is30);
  EXPECT_EQ(p.VersionFlag(), kSubmission30Word);
  std::string ext;
  p.VolumeExtension(ext);
  EXPECT_EQ(ext, ".RDU");
}

}  // namespace
