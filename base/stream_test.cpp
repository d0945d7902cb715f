/*
 * Checks the byte layout of stream strings and numbers on memory streams, and the create, truncate
 * and reopen cycle on a real file in the temporary folder.
 */
#include "base/stream.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/fileenv.h"

namespace {

TEST(StreamString, RoundTripAndLayout) {
  TMemoryStream m;
  WriteStreamString(m, "");
  WriteStreamString(m, "人事ab");
  // 14 bytes: a zero count (4), the count 6 (4), two double-byte characters and "ab" (6). The
  // explicit length keeps the embedded NULs, and the split literal stops \xC2 from swallowing "ab"
  // as hex digits.
  EXPECT_EQ(m.Bytes(), std::string("\0\0\0\0\x06\0\0\0\xC8\xCB\xCA\xC2" "ab", 14));
  m.SetPosition(0);
  EXPECT_EQ(ReadStreamString(m), "");
  EXPECT_EQ(ReadStreamString(m), "人事ab");

  // Plain text goes without a count.
  TMemoryStream t;
  WriteStreamText(t, "人事ab");
  WriteStreamText(t, "");
  EXPECT_EQ(t.Bytes(), std::string("\xC8\xCB\xCA\xC2" "ab", 6));
}

TEST(StreamString, BadCountsRaiseBeforeAllocating) {
  const std::string cases[] = {
      std::string("\xFF\xFF\xFF\xFF", 4),          // negative
      std::string("\xFF\xFF\xFF\x7F" "abc", 7),    // far past the end
      std::string("\x05\0\0\0" "abc", 7),           // a little past the end
      std::string("\x01\0", 2),                     // the count itself is cut
  };
  // The second count is 2147483647 with 3 bytes left, the third 5 with 3 left; the last case fails
  // inside ReadI32.
  for (const auto& c : cases) {
    TMemoryStream m(c);
    std::string s = "kept";
    EXPECT_THROW(ReadStreamString(m, s), EReadError);
    EXPECT_EQ(s, "kept");
  }
}

TEST(Stream, LittleEndianAndCopy) {
  TMemoryStream m;
  m.WriteU16(0x5050);
  m.WriteI32(-2);
  m.WriteDouble(1.5);
  EXPECT_EQ(m.Size(), 14);
  m.SetPosition(0);
  EXPECT_EQ(m.ReadU16(), 0x5050);
  EXPECT_EQ(m.ReadI32(), -2);
  EXPECT_EQ(m.ReadDouble(), 1.5);
  EXPECT_THROW(m.ReadU8(), EReadError);

  TMemoryStream dst;
  // m stands at its end here, so getting all 14 bytes (2 + 4 + 8) shows that count 0 rewinds the
  // source.
  EXPECT_EQ(dst.CopyFrom(m, 0), 14);
  EXPECT_EQ(dst.Bytes(), m.Bytes());
}

TEST(FileStream, CreateWriteReopenTruncate) {
  const auto path = (std::filesystem::temp_directory_path() / "stream_test_file.bin").string();
  // Create refuses an existing file, so one left by an earlier run must go first.
  std::filesystem::remove(path);
  {
    TFileStream f(path, fm::Create, DefaultFileEnv());
    f.WriteBytes("hello world");
    f.SetSize(5);
  }
  {
    TFileStream f(path, fm::OpenRead | fm::ShareDenyWrite, DefaultFileEnv());
    EXPECT_EQ(f.Size(), 5);
    EXPECT_EQ(f.ReadBytes(5), "hello");
    EXPECT_THROW(f.ReadBytes(1), EReadError);
  }
  // A new file is never made by emptying an existing one.
  EXPECT_THROW(TFileStream(path, fm::Create, DefaultFileEnv()), EFCreateError);
  std::filesystem::remove(path);
  EXPECT_THROW(TFileStream(path, fm::OpenRead, DefaultFileEnv()), EFOpenError);
}

}  // namespace
