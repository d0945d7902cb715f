/*
 * Tests PngToBitmap with pictures assembled byte by byte, so that each expected pixel can be
 * worked out by hand. Png::Bytes builds a file from Chunk and Deflate, and PixelAt reads the
 * resulting bitmap back as hex. The cases cover colour types and depths, interlacing, damaged
 * input including random mutations, and the path from rich text through ReadRtf and
 * RtfPictureGraphic.
 */
#include "controls/png.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "base/graphic.h"
#include "controls/rtfpicture.h"
#include "controls/rtf.h"

namespace {

// ---------------------------------------------------------------- pictures made by hand

void BE32(std::string& s, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string Chunk(const std::string& type, const std::string& data) {
  std::string c;
  BE32(c, static_cast<std::uint32_t>(data.size()));
  c += type + data;
  // The checksum is taken over type and data together, as ReadChunks verifies it.
  const std::string crcPart = type + data;
  BE32(c, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(crcPart.data()),
                                           static_cast<uInt>(crcPart.size()))));
  return c;
}

std::string Deflate(const std::string& raw) {
  // compressBound gives the worst-case size; compress then sets n to the size really used, and the
  // string is cut to it.
  uLongf n = compressBound(static_cast<uLong>(raw.size()));
  std::string out(n, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(raw.data()),
           static_cast<uLong>(raw.size()));
  out.resize(n);
  return out;
}

// rows: the unfiltered rows of packed samples; every row gets the filter given (0 none,
// 1 sub: each byte minus the one bpp before it).
struct Png {
  Png(std::uint32_t w, std::uint32_t h, int d, int type, std::vector<std::string> r, std::string chunks = {},
      int rowFilter = 0, int bytesPerPixel = 1)
      : width(w), height(h), depth(d), colourType(type), rows(std::move(r)), extra(std::move(chunks)),
        filter(rowFilter), bpp(bytesPerPixel) {}
  // The sizes are stored apart from rows and never compared with them, so a test can announce a
  // picture its data does not match.
  std::uint32_t width, height;
  int depth, colourType;
  std::vector<std::string> rows;
  std::string extra;  // chunks between the header and the data
  int filter = 0;
  int bpp = 1;
  std::string Bytes() const {
    std::string ihdr;
    BE32(ihdr, width);
    BE32(ihdr, height);
    ihdr += static_cast<char>(depth);
    ihdr += static_cast<char>(colourType);
    // Compression method, filter method and interlacing, all zero.
    ihdr += std::string(3, '\0');
    std::string raw;
    for (const std::string& r : rows) {
      raw += static_cast<char>(filter);
      // Only filter 1 alters the bytes; any other number is written in front of an unchanged row.
      // With bpp 3 the row 10 20 30 40 50 60 is stored as 10 20 30 30 30 30.
      for (std::size_t i = 0; i < r.size(); ++i)
        raw += filter == 1 && i >= static_cast<std::size_t>(bpp) ? static_cast<char>(r[i] - r[i - bpp]) : r[i];
    }
    return std::string("\x89PNG\r\n\x1A\n", 8) + Chunk("IHDR", ihdr) + extra + Chunk("IDAT", Deflate(raw)) +
           Chunk("IEND", "");
  }
};

// The blue, green, red bytes of pixel (x, y) of a bottom-up 24-bit bitmap file.
std::string PixelAt(const std::string& bmp, int x, int y) {
  // Reads just the low two bytes of each size, which is enough for the small pictures here.
  const int w = static_cast<int>(static_cast<unsigned char>(bmp[18]) | static_cast<unsigned char>(bmp[19]) << 8);
  const int h = static_cast<int>(static_cast<unsigned char>(bmp[22]) | static_cast<unsigned char>(bmp[23]) << 8);
  const int stride = (w * 3 + 3) / 4 * 4;
  // Counts rows from the bottom, undoing the bitmap's order; y = 0 is the last stored row.
  const std::string px = bmp.substr(54 + static_cast<std::size_t>((h - 1 - y) * stride + 3 * x), 3);
  static const char* k = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : px) {
    hex += k[c >> 4];
    hex += k[c & 15];
  }
  return hex;
}

std::string S(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

TEST(PngPictures, EveryColourTypeBecomesABitmapOnWhite) {
  // Expected values follow from the decoder's arithmetic. In the palette case 0b00010000 holds the
  // indices 0, 1, 0, and index 1 has alpha 0, so the middle pixel is white. In the grey and alpha
  // case, black at alpha 128 comes out as 127, or 7F.
  struct Case {
    const char* what;
    Png png;
    std::vector<std::string> pixels;  // row 0 left to right, as blue green red
  } cases[] = {
      {"rgb 8", {2, 1, 8, 2, {S({255, 0, 0, 0, 128, 255})}}, {"0000FF", "FF8000"}},
      {"rgb 8, sub filter", {2, 1, 8, 2, {S({10, 20, 30, 40, 50, 60})}, {}, 1, 3}, {"1E140A", "3C3228"}},
      {"rgb 16, high bytes", {1, 1, 16, 2, {S({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC})}}, {"9A5612"}},
      {"grey 1", {3, 1, 1, 0, {S({0b10100000})}}, {"FFFFFF", "000000", "FFFFFF"}},
      {"grey 4", {2, 1, 4, 0, {S({0x5F})}}, {"555555", "FFFFFF"}},
      {"grey 16 with a transparent grey", {2, 1, 16, 0, {S({0, 0, 0x10, 0})}, Chunk("tRNS", S({0x10, 0}))},
       {"000000", "FFFFFF"}},
      {"palette 2 with alpha", {3, 1, 2, 3, {S({0b00010000})}, Chunk("PLTE", S({255, 0, 0, 0, 0, 255})) + Chunk("tRNS", S({255, 0}))},
       {"0000FF", "FFFFFF", "0000FF"}},
      {"grey and alpha", {1, 1, 8, 4, {S({0, 128})}}, {"7F7F7F"}},
      {"rgba half transparent", {1, 1, 8, 6, {S({0, 0, 255, 128})}}, {"FF7F7F"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bmp = PngToBitmap(c.png.Bytes());
    // Loading the result as a bitmap graphic also checks that its header announces the right size.
    const TGraphic g = TGraphic::FromBytes(TGraphicKind::Bitmap, bmp);
    EXPECT_EQ(g.Width(), static_cast<int>(c.png.width));
    EXPECT_EQ(g.Height(), static_cast<int>(c.png.height));
    // Row 0 is the whole picture, as every case is one pixel high.
    for (std::size_t x = 0; x < c.pixels.size(); ++x) EXPECT_EQ(PixelAt(bmp, static_cast<int>(x), 0), c.pixels[x]) << x;
  }
}

TEST(PngPictures, InterlacedPicturesAreReassembled) {
  // a 3 x 3 grey picture whose pixel (x, y) is 10 * (3y + x), stored in the seven passes
  const int w = 3, h = 3;
  const int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  std::string raw;
  for (const auto& p : passes)
    for (int y = p[1]; y < h; y += p[3]) {
      std::string row;
      for (int x = p[0]; x < w; x += p[2]) row += static_cast<char>(10 * (3 * y + x));
      // A pass without pixels must add no filter byte, just as PngToBitmap expects none. Here the
      // second and third passes start at column or row 4 and stay empty.
      if (!row.empty()) raw += '\0' + row;
    }
  std::string ihdr;
  BE32(ihdr, w);
  BE32(ihdr, h);
  ihdr += S({8, 0, 0, 0, 1});
  const std::string png =
      std::string("\x89PNG\r\n\x1A\n", 8) + Chunk("IHDR", ihdr) + Chunk("IDAT", Deflate(raw)) + Chunk("IEND", "");
  const std::string bmp = PngToBitmap(png);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Six hex digits and the terminator; the largest value is 80, so two digits a channel
      // suffice.
      char v[7];
      std::snprintf(v, sizeof v, "%02X%02X%02X", 10 * (3 * y + x), 10 * (3 * y + x), 10 * (3 * y + x));
      EXPECT_EQ(PixelAt(bmp, x, y), v) << x << "," << y;
    }
}

TEST(PngPictures, DamagedPicturesAreRefused) {
  const Png good{2, 1, 8, 2, {S({1, 2, 3, 4, 5, 6})}};
  const std::string bytes = good.Bytes();
  std::string badCrc = bytes;
  // Skips the signature (8), the length and type (8) and the header data (13), and so flips a bit
  // in the first byte of the IHDR checksum.
  badCrc[8 + 8 + 13] ^= 1;
  Png huge = good;
  // Each side is within 65535, but the product of 400 million exceeds kMaxPngPixels.
  huge.width = 20000;
  huge.height = 20000;
  Png shortData = good;
  // Gives 4 bytes with the filter byte, where two RGB pixels need 7.
  shortData.rows = {S({1, 2, 3})};
  // The second pixel uses index 1 of a palette with one entry.
  Png badIndex{2, 1, 8, 3, {S({0, 1})}, Chunk("PLTE", S({1, 2, 3}))};
  Png badFilter = good;
  badFilter.filter = 7;
  // The IEND chunk is well formed in itself, so the refusal comes from the rule that IHDR must be
  // first.
  std::string noHeader = std::string("\x89PNG\r\n\x1A\n", 8) + Chunk("IEND", "");
  // Cutting five bytes leaves 7 of the 12 in the IEND chunk.
  const std::string cases[] = {"", "GIF89a", bytes.substr(0, bytes.size() - 5), badCrc, huge.Bytes(),
                               shortData.Bytes(), badIndex.Bytes(), badFilter.Bytes(), noHeader};
  int i = 0;
  for (const std::string& c : cases) {
    SCOPED_TRACE(i++);
    try {
      PngToBitmap(c);
      ADD_FAILURE() << "accepted";
    } catch (const EInvalidGraphic& e) {
      EXPECT_STREQ(e.what(), "PNG image is not valid");
    }
  }
  // mutated copies never break the reader
  std::mt19937 rng(7);
  const std::string big = Png{8, 8, 8, 6, std::vector<std::string>(8, std::string(32, '\x40'))}.Bytes();
  for (int n = 0; n < 3000; ++n) {
    std::string m = big;
    for (int k = 0; k < 3; ++k) m[rng() % m.size()] = static_cast<char>(rng());
    // Either outcome is accepted, a bitmap or EInvalidGraphic; another exception would fail the
    // test.
    try {
      PngToBitmap(m);
    } catch (const EInvalidGraphic&) {
    }
  }
}

TEST(PngPictures, RichTextDrawsItsPngPictures) {
  const std::string png = Png{2, 1, 8, 2, {S({255, 0, 0, 0, 0, 255})}}.Bytes();
  std::string hex;
  for (unsigned char b : png) {
    static const char* k = "0123456789abcdef";
    hex += k[b >> 4];
    hex += k[b & 15];
  }
  const TRtfDocument doc = ReadRtf("{\\rtf1{\\pict\\pngblip\\picw2\\pich1 " + hex + "}}");
  ASSERT_EQ(doc.Pictures.size(), 1u);
  const TGraphic g = RtfPictureGraphic(doc.Pictures[0]);
  ASSERT_EQ(g.Kind(), TGraphicKind::Bitmap);
  // The second pixel is pure blue, and PixelAt puts blue first.
  EXPECT_EQ(PixelAt(g.Bytes(), 1, 0), "FF0000");
  // damaged bytes: nothing to draw
  TRtfPicture damaged = doc.Pictures[0];
  // Twenty bytes end inside the IHDR chunk, so the PNG cannot be decoded.
  damaged.Bytes.resize(20);
  EXPECT_TRUE(RtfPictureGraphic(damaged).Empty());
}

}  // namespace
