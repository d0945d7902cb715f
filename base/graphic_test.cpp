/*
 * Checks how graphics are recognised from raw bytes built in memory, so no image files are needed.
 * Intact samples must give their kind, pixel size and class name and keep their bytes; damaged
 * ones must raise EInvalidGraphic with their kind's message. The other tests cover finding a kind
 * by class name and what copies share.
 */
#include "base/graphic.h"

#include <gtest/gtest.h>

#include "base/graphic_samples.h"

namespace {

using namespace graphic_samples;

// Metafile sizes come out in pixels at 96 per inch: 720 units at 1440 per inch are half an inch,
// so 48; a frame of 2540 hundredths of a millimetre is one inch, so 96.
TEST(Graphic, HeadersGiveKindAndSize) {
  struct Case {
    TGraphicKind kind;
    std::string bytes;
    int width, height;
    std::string_view className;
  } cases[] = {
      {TGraphicKind::Jpeg, JpegHeader(40, 30), 40, 30, "TJPEGImage"},
      {TGraphicKind::Bitmap, Bitmap24(3, 2), 3, 2, "TBitmap"},
      {TGraphicKind::Icon, Icon(16), 16, 16, "TIcon"},
      {TGraphicKind::Metafile, PlaceableWmf(0, 0, 1440, 720, 1440), 96, 48, "TMetafile"},
      {TGraphicKind::Metafile, EmfHeaderOnly(2540, 1270), 96, 48, "TMetafile"},
  };
  for (const auto& c : cases) {
    const TGraphic g = TGraphic::FromBytes(c.kind, c.bytes);
    EXPECT_EQ(g.Kind(), c.kind);
    EXPECT_EQ(g.Width(), c.width) << c.className;
    EXPECT_EQ(g.Height(), c.height) << c.className;
    EXPECT_EQ(g.ClassName(), c.className);
    EXPECT_EQ(g.Bytes(), c.bytes);
  }
  EXPECT_TRUE(TGraphic::FromBytes(TGraphicKind::Metafile, EmfHeaderOnly(100, 100)).Enhanced());
  EXPECT_FALSE(TGraphic::FromBytes(TGraphicKind::Metafile, PlaceableWmf(0, 0, 10, 10, 96)).Enhanced());
}

TEST(Graphic, DamagedBytesRaiseTheKindsOwnError) {
  std::string cutBitmap = Bitmap24(4, 4);
  // The file is 54 header bytes plus 4 rows of 12, 102 in all; with 101 left the last row is cut
  // short.
  cutBitmap.resize(cutBitmap.size() - 1);
  std::string badChecksum = PlaceableWmf(0, 0, 10, 10, 96);
  // Byte 20 is the low byte of the checksum, which follows the 20 bytes it covers.
  badChecksum[20] ^= 1;
  std::string jpegNoFrame = "\xFF\xD8\xFF\xD9";
  struct Case {
    TGraphicKind kind;
    std::string bytes;
    const char* message;
  } cases[] = {
      {TGraphicKind::Jpeg, "", "JPEG error #53"},
      {TGraphicKind::Jpeg, "GIF89a", "JPEG error #53"},
      {TGraphicKind::Jpeg, jpegNoFrame, "JPEG error #52"},
      {TGraphicKind::Jpeg, JpegHeader(40, 30).substr(0, 8), "JPEG error #52"},
      {TGraphicKind::Bitmap, "BM", "Bitmap image is not valid"},
      {TGraphicKind::Bitmap, cutBitmap, "Bitmap image is not valid"},
      {TGraphicKind::Icon, std::string("\0\0\2\0\1\0", 6), "Icon image is not valid"},
      {TGraphicKind::Icon, Icon(16).substr(0, 30), "Icon image is not valid"},
      {TGraphicKind::Metafile, badChecksum, "Metafile is not valid"},
      {TGraphicKind::Metafile, std::string(100, 'x'), "Metafile is not valid"},
  };
  for (const auto& c : cases) {
    try {
      TGraphic::FromBytes(c.kind, c.bytes);
      // Reached only when nothing was thrown; it records the failure and lets the remaining cases
      // run.
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const EInvalidGraphic& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(Graphic, ClassNamesCompareWithoutCase) {
  EXPECT_EQ(GraphicKindOfClass("TBITMAP"), TGraphicKind::Bitmap);
  EXPECT_EQ(GraphicKindOfClass("tjpegimage"), TGraphicKind::Jpeg);
  EXPECT_EQ(GraphicKindOfClass("TIcon"), TGraphicKind::Icon);
  EXPECT_EQ(GraphicKindOfClass("TMetaFile"), TGraphicKind::Metafile);
  EXPECT_EQ(GraphicKindOfClass("TPngImage"), TGraphicKind::None);
  EXPECT_EQ(GraphicKindOfClass(""), TGraphicKind::None);
}

TEST(Graphic, CopiesShareBytesAndCache) {
  const TGraphic a = TGraphic::FromBytes(TGraphicKind::Bitmap, Bitmap24(1, 1));
  const TGraphic b = a;
  EXPECT_TRUE(a.SameBytes(b));
  *a.DeviceCache() = std::make_shared<int>(7);
  // The slot was filled through a and is read through b. The cast checks nothing, so a reader must
  // know the stored type.
  EXPECT_EQ(*static_cast<int*>(b.DeviceCache()->get()), 7);
  EXPECT_EQ(TGraphic().DeviceCache(), nullptr);
}

}  // namespace
