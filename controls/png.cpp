/*
 * Decodes a PNG byte string into an uncompressed bitmap file. PngToBitmap has ReadChunks check the
 * chunks and gather header, palette, transparency and packed data, derives the unpacked size from
 * the header, and lets Inflate fill exactly that many bytes. Each pass then goes through Unfilter
 * for its rows and PixelOf for its pixels, which are blended onto white and placed in the bitmap.
 * The later steps rely on the header limits enforced by ReadChunks. A failed check ends in Bad,
 * which throws, so no partial bitmap is returned.
 */
#include "controls/png.h"

#include <zlib.h>

#include <array>
#include <cstdint>
#include <vector>

#include "base/graphic.h"

namespace {

[[noreturn]] void Bad() { throw EInvalidGraphic("PNG image is not valid"); }

std::uint32_t BE32(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// Writes the low byte first into a string that must already be long enough: 54 at offset 10
// becomes the bytes 36 00 00 00 in hex.
void PutLE(std::string& s, std::size_t at, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

struct Header {
  std::uint32_t width = 0, height = 0;
  int depth = 0, colourType = 0, interlace = 0;
  int Channels() const {
    switch (colourType) {
      case 0: return 1;
      case 2: return 3;
      case 3: return 1;
      case 4: return 2;
      // Stands for type 6 alone, because ValidDepth has refused the types not named here.
      default: return 4;
    }
  }
  int BitsPerPixel() const { return Channels() * depth; }
  // Bytes of one filtered row of w pixels (without its filter byte).
  std::size_t RowBytes(std::uint32_t w) const { return (std::size_t{w} * BitsPerPixel() + 7) / 8; }
};

bool ValidDepth(int type, int depth) {
  switch (type) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
  }
}

std::string Inflate(const std::string& in, std::size_t expected) {
  std::string out(expected, '\0');
  z_stream z{};
  if (inflateInit(&z) != Z_OK) Bad();
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  // Both sizes fit uInt: PngToBitmap limits the packed data to 0x7FFFFFFF bytes, and kMaxPngPixels
  // at no more than 8 bytes a pixel keeps the output near 128 MB.
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  const std::size_t got = out.size() - z.avail_out;
  // Released before the check below, since Bad throws and would skip it.
  inflateEnd(&z);
  // the data must fill every row; anything past them is not read
  if ((rc != Z_STREAM_END && rc != Z_BUF_ERROR && rc != Z_OK) || got != expected) Bad();
  return out;
}

// Predicts a byte from its left (a), upper (b) and upper-left (c) neighbours, taking the one
// nearest to a + b - c. Ties go to a, then b, an order the format fixes. With 10, 20 and 15, p is
// 15 and the result is c.
int Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Undoes the row filters of a w x h pass starting at data[at]; the rows land in out.
void Unfilter(const std::string& data, std::size_t& at, const Header& h, std::uint32_t w, std::uint32_t rows,
              std::vector<std::vector<unsigned char>>& out) {
  const std::size_t rowBytes = h.RowBytes(w);
  // The filters work on whole bytes, so depths under one byte a pixel step back by 1 rather than
  // 0.
  const std::size_t bpp = std::max<std::size_t>(1, static_cast<std::size_t>(h.BitsPerPixel()) / 8);
  // The row above the first counts as zeros. Each pass starts afresh here, because passes are
  // filtered separately.
  std::vector<unsigned char> prev(rowBytes, 0);
  out.assign(rows, {});
  for (std::uint32_t y = 0; y < rows; ++y) {
    if (at + 1 + rowBytes > data.size()) Bad();
    const int filter = static_cast<unsigned char>(data[at]);
    std::vector<unsigned char> row(data.begin() + static_cast<std::ptrdiff_t>(at + 1),
                                   data.begin() + static_cast<std::ptrdiff_t>(at + 1 + rowBytes));
    at += 1 + rowBytes;
    for (std::size_t i = 0; i < rowBytes; ++i) {
      // Row is restored in place from left to right, so row[i - bpp] already holds its final
      // value, as the filters require. The first bpp bytes have no left neighbour and use 0.
      const int a = i >= bpp ? row[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
      int v = row[i];
      switch (filter) {
        case 0: break;
        case 1: v += a; break;
        case 2: v += b; break;
        case 3: v += (a + b) / 2; break;
        case 4: v += Paeth(a, b, c); break;
        default: Bad();
      }
      // The cast keeps the sum modulo 256, as the filters expect: 250 + 10 gives 4.
      row[i] = static_cast<unsigned char>(v);
    }
    prev = row;
    out[y] = std::move(row);
  }
}

// Sample x of a row at the header's depth, scaled to 0..255 (16-bit: the high byte).
int Sample(const std::vector<unsigned char>& row, std::size_t index, int depth) {
  switch (depth) {
    case 8: return row[index];
    case 16: return row[2 * index];
    default: {
      const std::size_t bit = index * static_cast<std::size_t>(depth);
      // Samples are packed from the high bit down. At depth 2, index 1 starts at bit 2, so
      // 0b00010000 is shifted by 8 - 2 - 2 = 4 and gives 1. The value is left unscaled, as palette
      // indices need it; PixelOf scales greys.
      const int v = (row[bit / 8] >> (8 - depth - static_cast<int>(bit % 8))) & ((1 << depth) - 1);
      return v;
    }
  }
}

// What the chunks before the picture's data say, and the data itself (still packed).
struct TPngChunks {
  Header h;
  std::array<std::array<unsigned char, 3>, 256> palette{};
  std::array<int, 256> paletteAlpha;
  std::size_t paletteSize = 0;
  // Samples are never negative, so -1 here and in transparentRgb means that no colour is
  // transparent.
  int transparentGrey = -1;
  std::array<int, 3> transparentRgb{-1, -1, -1};
  std::string idat;
};

// Reads the chunks from the signature to IEND, each with its checksum checked.
TPngChunks ReadChunks(std::string_view png) {
  static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  const auto* p = reinterpret_cast<const unsigned char*>(png.data());
  if (png.size() < 8 || !std::equal(kSignature, kSignature + 8, p)) Bad();
  TPngChunks c;
  Header& h = c.h;
  // Palette entries beyond the end of a short tRNS chunk stay opaque.
  c.paletteAlpha.fill(255);
  bool haveHeader = false, ended = false;
  std::size_t at = 8;
  while (!ended) {
    // Twelve bytes are the least a chunk takes: length, type and checksum of four each. This also
    // keeps the subtraction in the next check from going below zero.
    if (png.size() - at < 12) Bad();
    const std::uint32_t length = BE32(p + at);
    if (length > png.size() - at - 12) Bad();
    const std::string_view type = png.substr(at + 4, 4);
    const unsigned char* d = p + at + 8;
    // The checksum covers the type and the data, but not the length field.
    const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, p + at + 4, length + 4));
    if (crc != BE32(d + length)) Bad();
    // The header must come first, because the tRNS branch below depends on its colour type.
    if (!haveHeader && type != "IHDR") Bad();
    if (type == "IHDR") {
      if (haveHeader || length != 13) Bad();
      h.width = BE32(d);
      h.height = BE32(d + 4);
      h.depth = d[8];
      h.colourType = d[9];
      h.interlace = d[12];
      if (h.width == 0 || h.height == 0 || h.width > 65535 || h.height > 65535 ||
          static_cast<long long>(h.width) * h.height > kMaxPngPixels || !ValidDepth(h.colourType, h.depth) ||
          d[10] != 0 || d[11] != 0 || h.interlace > 1)
        Bad();
      haveHeader = true;
    } else if (type == "PLTE") {
      if (length % 3 != 0 || length / 3 > 256 || length == 0) Bad();
      c.paletteSize = length / 3;
      for (std::size_t i = 0; i < c.paletteSize; ++i) c.palette[i] = {d[3 * i], d[3 * i + 1], d[3 * i + 2]};
    } else if (type == "tRNS") {
      if (h.colourType == 3) {
        for (std::size_t i = 0; i < length && i < 256; ++i) c.paletteAlpha[i] = d[i];
      } else if (h.colourType == 0 && length >= 2) {
        c.transparentGrey = (d[0] << 8) | d[1];
      } else if (h.colourType == 2 && length >= 6) {
        c.transparentRgb = {(d[0] << 8) | d[1], (d[2] << 8) | d[3], (d[4] << 8) | d[5]};
      }
    } else if (type == "IDAT") {
      // The data may be split over several chunks; joined in order they form one zlib stream.
      c.idat.append(png.substr(at + 8, length));
    } else if (type == "IEND") {
      ended = true;
    }
    // Chunks of other types are passed over here, once their checksum has held.
    at += 12 + length;
  }
  if (h.colourType == 3 && c.paletteSize == 0) Bad();
  return c;
}

// A pass of the picture: its first pixel and its steps; one pass, or the seven of the
// interlaced order.
struct Pass {
  int x0, y0, dx, dy;
  // The pass's width and rows in a picture of the header's size (either may be 0).
  std::uint32_t Width(const Header& h) const {
    // Rounds up, so a last partial step still counts: width 3 with x0 = 2 and dx = 4 gives (3 - 2
    // + 3) / 4 = 1. The comparison keeps the unsigned subtraction from wrapping when the pass
    // starts beyond the edge.
    return h.width > static_cast<std::uint32_t>(x0) ? (h.width - x0 + dx - 1) / dx : 0;
  }
  std::uint32_t Rows(const Header& h) const {
    return h.height > static_cast<std::uint32_t>(y0) ? (h.height - y0 + dy - 1) / dy : 0;
  }
};

struct TRgba {
  int red = 0, green = 0, blue = 0, alpha = 255;
};

// Pixel x of an unfiltered row, at 0..255 per channel.
TRgba PixelOf(const TPngChunks& chunks, const std::vector<unsigned char>& row, std::uint32_t x) {
  const Header& h = chunks.h;
  const int maxSample = (1 << h.depth) - 1;
  const std::size_t c = h.Channels();
  TRgba px;
  auto full = [&](std::size_t i) {
    // a sample at the picture's depth scaled to 0..255
    const int v = Sample(row, i, h.depth);
    // A 4-bit sample of 5 becomes 5 * 255 / 15 = 85.
    return h.depth >= 8 ? v : v * 255 / maxSample;
  };
  // The transparent colour is compared at full depth; by the high byte alone, 0x1000 and 0x1001
  // would look the same.
  auto raw16 = [&](std::size_t i) { return h.depth == 16 ? (row[2 * i] << 8) | row[2 * i + 1] : Sample(row, i, h.depth); };
  switch (h.colourType) {
    case 0:
      px.red = px.green = px.blue = full(x);
      if (raw16(x) == chunks.transparentGrey) px.alpha = 0;
      break;
    case 3: {
      const int index = Sample(row, x, h.depth);
      // The palette array has 256 slots, but only the first paletteSize were given by the picture.
      if (static_cast<std::size_t>(index) >= chunks.paletteSize) Bad();
      px.red = chunks.palette[static_cast<std::size_t>(index)][0];
      px.green = chunks.palette[static_cast<std::size_t>(index)][1];
      px.blue = chunks.palette[static_cast<std::size_t>(index)][2];
      px.alpha = chunks.paletteAlpha[static_cast<std::size_t>(index)];
      break;
    }
    case 2:
      px.red = full(x * c);
      px.green = full(x * c + 1);
      px.blue = full(x * c + 2);
      if (raw16(x * c) == chunks.transparentRgb[0] && raw16(x * c + 1) == chunks.transparentRgb[1] &&
          raw16(x * c + 2) == chunks.transparentRgb[2])
        px.alpha = 0;
      break;
    case 4:
      px.red = px.green = px.blue = full(x * c);
      px.alpha = full(x * c + 1);
      break;
    default:
      px.red = full(x * c);
      px.green = full(x * c + 1);
      px.blue = full(x * c + 2);
      px.alpha = full(x * c + 3);
  }
  return px;
}

}  // namespace

std::string PngToBitmap(std::string_view png) {
  const TPngChunks chunks = ReadChunks(png);
  const Header& h = chunks.h;
  static constexpr Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                     {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  static constexpr Pass kWhole[1] = {{0, 0, 1, 1}};
  const Pass* passes = h.interlace ? kAdam7 : kWhole;
  const int passCount = h.interlace ? 7 : 1;
  std::size_t expected = 0;
  for (int k = 0; k < passCount; ++k) {
    const std::uint32_t w = passes[k].Width(h), r = passes[k].Rows(h);
    // An empty pass has no rows and so no filter bytes either. A 3 x 3 interlaced 8-bit grey
    // picture needs 9 samples and 6 filter bytes, 15 in all.
    if (w && r) expected += r * (1 + h.RowBytes(w));
  }
  if (chunks.idat.size() > 0x7FFFFFFFu) Bad();
  const std::string data = Inflate(chunks.idat, expected);

  // Bitmap rows are padded to a multiple of four bytes: width 2 needs 6 and takes 8.
  const std::uint32_t stride = (h.width * 3 + 3) / 4 * 4;
  const std::size_t pixelBytes = static_cast<std::size_t>(stride) * h.height;
  // The 54 bytes are a 14-byte file header and a 40-byte info header. Fields not set below, and
  // the row padding, stay zero.
  std::string bmp(54 + pixelBytes, '\0');
  bmp[0] = 'B';
  bmp[1] = 'M';
  PutLE(bmp, 2, static_cast<std::uint32_t>(bmp.size()), 4);
  PutLE(bmp, 10, 54, 4);
  PutLE(bmp, 14, 40, 4);
  PutLE(bmp, 18, h.width, 4);
  PutLE(bmp, 22, h.height, 4);
  PutLE(bmp, 26, 1, 2);
  PutLE(bmp, 28, 24, 2);
  PutLE(bmp, 34, static_cast<std::uint32_t>(pixelBytes), 4);
  std::size_t pos = 0;
  std::vector<std::vector<unsigned char>> rows;
  for (int k = 0; k < passCount; ++k) {
    const Pass& ps = passes[k];
    const std::uint32_t w = ps.Width(h), r = ps.Rows(h);
    // Must skip the same passes as the size sum above, or pos would drift from the data.
    if (!w || !r) continue;
    Unfilter(data, pos, h, w, r, rows);
    for (std::uint32_t y = 0; y < r; ++y) {
      const std::uint32_t py = ps.y0 + y * ps.dy;
      // Bitmap rows run bottom-up, so picture row 0 goes last.
      unsigned char* out = reinterpret_cast<unsigned char*>(bmp.data()) + 54 + (h.height - 1 - py) * stride;
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint32_t px = ps.x0 + x * ps.dx;
        const TRgba c = PixelOf(chunks, rows[y], x);
        // onto white
        auto blend = [&](int v) { return static_cast<unsigned char>((v * c.alpha + 255 * (255 - c.alpha) + 127) / 255); };
        out[3 * px] = blend(c.blue);
        out[3 * px + 1] = blend(c.green);
        out[3 * px + 2] = blend(c.red);
      }
    }
  }
  return bmp;
}
