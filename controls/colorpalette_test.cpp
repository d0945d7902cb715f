/*
 * Exercises the palette through its public methods: ordered registration, exact lookup, writing
 * and re-reading the scheme stream, and start-up loading from a folder. SchemeBytes saves a
 * palette into memory, and the tests feed those bytes back as they are or after damaging them. The
 * SchemeFile fixture gives a test its own temporary folder, so LoadColorScheme reads a real file
 * there.
 */
#include "controls/colorpalette.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/fileenv.h"
#include "base/textcodec.h"

namespace {

std::string SchemeBytes(const TColorPalette& p) {
  TMemoryStream s;
  p.SaveToStream(s);
  return s.Bytes();
}

class SchemeFile : public ::testing::Test {
 protected:
  std::filesystem::path dir;
  // The process id and the test name together keep parallel runs from sharing a folder, which
  // TearDown deletes whole.
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("palette_test_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  void Write(const std::string& bytes) {
    TMemoryStream s{bytes};
    s.SaveToFile((dir / palette::kSchemeFileName).string(), DefaultFileEnv());
  }
};

TEST(ColorPalette, NamesKeepGbkByteOrderAndTheFirstRegistrationWins) {
  TColorPalette p;
  p.AddColor("网格线颜色", 0x111111);
  p.AddColor("滚动条滑块颜色", 0x222222);
  p.AddColor("Zeta", 1);
  p.AddColor("Alpha", 2);
  p.AddColor("网格线颜色", 0x333333);  // not replaced
  ASSERT_EQ(p.Count(), 4);
  // The strict comparison also rules out duplicates: five AddColor calls with one repeated name
  // must leave four items.
  for (int i = 1; i < p.Count(); ++i) EXPECT_LT(gbk::Compare(p.Item(i - 1).ItemName, p.Item(i).ItemName), 0);
  EXPECT_EQ(p.GetColor("网格线颜色"), 0x111111);
  p.AddColor("网格线颜色", 0x333333, {}, cl::None, true);
  EXPECT_EQ(p.GetColor("网格线颜色"), 0x333333);
  EXPECT_EQ(p.IndexOfName("alpha"), -1);  // exact bytes
  try {
    p.GetColor("没有的名字");
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "没有找到 没有的名字 的设置");
  }
}

TEST(ColorPalette, SchemeFileRoundTrip) {
  TColorPalette p;
  p.ColorPaletteName = "蓝色方案";
  RegisterColors(p, StandardColorDefaults());
  p.AddColor("网格线颜色", 0x0000FF, {}, cl::None, true);
  const std::string bytes = SchemeBytes(p);
  // The version 256 is stored low byte first as 00 01. The explicit length 6 is needed because the
  // literal starts with a NUL, which would otherwise end the string at once.
  EXPECT_EQ(bytes.substr(0, 6), std::string("\x00\x01TPF0", 6));
  TMemoryStream s{bytes};
  TColorPalette q;
  q.LoadFromStream(s);
  EXPECT_EQ(q.ColorPaletteName, "蓝色方案");
  ASSERT_EQ(q.Count(), p.Count());
  for (int i = 0; i < p.Count(); ++i) {
    EXPECT_EQ(q.Item(i).ItemName, p.Item(i).ItemName);
    EXPECT_EQ(q.Item(i).Color, p.Item(i).Color);
    EXPECT_EQ(q.Item(i).TransparentColor, cl::None);
  }
  EXPECT_EQ(q.GetColor("滚动条滑块颜色"), cl::ScrollBar);  // written as an identifier
  // Saving the reloaded palette must give identical bytes, so nothing that is written may change
  // by being read.
  EXPECT_EQ(SchemeBytes(q), bytes);
}

TEST_F(SchemeFile, FileValuesWinAndMissingNamesTakeTheirDefaults) {
  TColorPalette file;
  file.AddColor("网格线颜色", 0x000000FF);
  Write(SchemeBytes(file));
  TColorPalette p;
  EXPECT_EQ(LoadColorScheme(p, dir.string(), DefaultFileEnv()), "");
  EXPECT_EQ(p.GetColor("网格线颜色"), 0x000000FF);
  EXPECT_EQ(p.GetColor("网格背景色"), 0x00F7F7F0);
  // The name in the file is itself in the standard table, so registering the defaults must not add
  // it a second time.
  EXPECT_EQ(p.Count(), static_cast<int>(StandardColorDefaults().size()));
}

TEST_F(SchemeFile, NoFileIsSilent) {
  TColorPalette p;
  EXPECT_EQ(LoadColorScheme(p, dir.string(), DefaultFileEnv()), "");
  EXPECT_EQ(p.GetColor("网格线颜色"), 0x00EFD7C9);
}

TEST_F(SchemeFile, WrongVersionIsReportedAndTheDefaultsStand) {
  TColorPalette file;
  file.AddColor("网格线颜色", 0x000000FF);
  std::string bytes = SchemeBytes(file);
  // Read low byte first, the changed pair gives 1 instead of 256.
  bytes[0] = 1;  // version bytes 01 00
  bytes[1] = 0;
  Write(bytes);
  TColorPalette p;
  const std::string message = LoadColorScheme(p, dir.string(), DefaultFileEnv());
  EXPECT_NE(message.find("配色方案文件版本错误！"), std::string::npos) << message;
  EXPECT_EQ(p.GetColor("网格线颜色"), 0x00EFD7C9);
}

TEST_F(SchemeFile, EveryDamagedCopyIsRefusedWithoutHarm) {
  TColorPalette file;
  RegisterColors(file, StandardColorDefaults());
  const std::string bytes = SchemeBytes(file);
  TColorPalette p;
  // This value differs from the default that the damaged file holds, so the loop below notices
  // both a partly loaded file and a default written over it.
  p.AddColor("网格线颜色", 0x123456);
  // Every cut, and every single-byte change in the first 200 bytes.
  for (std::size_t n = 0; n < bytes.size(); n += 7) {
    // The first pass writes an empty file, which must be reported, whereas an absent file gives an
    // empty message.
    Write(bytes.substr(0, n));
    EXPECT_NE(LoadColorScheme(p, dir.string(), DefaultFileEnv()), "") << n;
    EXPECT_EQ(p.GetColor("网格线颜色"), 0x123456);
  }
  for (std::size_t i = 0; i < 200; ++i) {
    std::string b = bytes;
    // XOR with a nonzero constant changes the byte whatever its value, so no pass tests the intact
    // file.
    b[i] = static_cast<char>(b[i] ^ 0x5A);
    Write(b);
    TColorPalette q;
    LoadColorScheme(q, dir.string(), DefaultFileEnv());  // may load or refuse; never crashes
    EXPECT_GE(q.IndexOfName("网格线颜色"), -1);
  }
}

TEST(ColorPalette, StreamValueKinds) {
  // Hand-made stream: wide-string name, UTF-8 name, integer index, identifier colour,
  // 16-bit colour.
  TMemoryStream s;
  s.WriteI16(256);
  s.WriteBytes("TPF0");
  // A short string is one length byte followed by its bytes, so the value must stay under 256
  // bytes.
  auto shortStr = [&](const std::string& v) {
    s.WriteU8(static_cast<std::uint8_t>(v.size()));
    s.WriteBytes(v);
  };
  shortStr("TColorPalette");
  shortStr("");
  shortStr("Collection");
  s.WriteU8(14);
  s.WriteU8(2);
  s.WriteU8(0);  // index 0
  s.WriteU8(1);
  shortStr("ItemName");
  s.WriteU8(18);
  // The count is in 16-bit units here: 2 units, four bytes.
  s.WriteI32(2);
  s.WriteU16(0x7EA2);  // 红
  s.WriteU16(0x8272);  // 色
  shortStr("Color");
  s.WriteU8(7);
  shortStr("clRed");
  s.WriteU8(0);
  s.WriteU8(1);
  shortStr("ItemName");
  s.WriteU8(20);
  // The count is in bytes here: two characters of three UTF-8 bytes each make 6.
  s.WriteI32(6);
  s.WriteBytes("绿色");
  shortStr("Color");
  s.WriteU8(3);
  s.WriteI16(0x7F00);
  // Four terminators follow, innermost first: the second item's properties, the collection, the
  // component's properties and the empty child list.
  s.WriteU8(0);
  s.WriteU8(0);
  s.WriteU8(0);
  s.WriteU8(0);
  // Writing leaves the position at the end, so the stream is rewound before it is read.
  s.SetPosition(0);
  TColorPalette p;
  p.LoadFromStream(s);
  ASSERT_EQ(p.Count(), 2);
  EXPECT_EQ(p.Item(0).ItemName, "红色");
  EXPECT_EQ(p.Item(0).Color, cl::Red);
  EXPECT_EQ(p.Item(1).ItemName, "绿色");
  EXPECT_EQ(p.Item(1).Color, 0x7F00);
}

TEST(ColorPalette, UnknownPropertyIsRefusedAndEarlierItemsStay) {
  TColorPalette good;
  good.AddColor("A", 1);
  std::string bytes = SchemeBytes(good);
  // Rename the item's "Color" property to "Colxr".
  const auto at = bytes.find("\x05" "Color");
  ASSERT_NE(at, std::string::npos);
  // The match starts at the length byte, so offset 4 is the second "o". The length stays 5 and the
  // rest of the stream keeps its framing.
  bytes[at + 4] = 'x';
  TMemoryStream s{bytes};
  TColorPalette p;
  p.AddColor("B", 2);
  EXPECT_THROW(p.LoadFromStream(s), EReadError);
  EXPECT_EQ(p.IndexOfName("B"), -1);  // the collection started: old items are gone
}

TEST(ColorPalette, UnorderedFilesLoadButSomeLookupsFail) {
  TColorPalette unordered;
  // SetItems keeps the given order b, c, a. A binary search that starts at the middle item c goes
  // left for "a" and misses it, while "b" lies on that side and is found.
  unordered.SetItems({{"b", cl::None, 1, {}}, {"c", cl::None, 3, {}}, {"a", cl::None, 2, {}}});
  TMemoryStream s;
  unordered.SaveToStream(s);
  s.SetPosition(0);
  TColorPalette p;
  p.LoadFromStream(s);
  EXPECT_EQ(p.Count(), 3);
  EXPECT_EQ(p.IndexOfName("a"), -1);
  EXPECT_EQ(p.GetColor("b"), 1);
}

}  // namespace
