#pragma once
// Small graphics of each stored kind, made byte by byte, for tests.
#include <cstdint>
#include <string>

namespace graphic_samples {

inline void Put16(std::string& s, std::uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}
inline void Put32(std::string& s, std::uint32_t v) {
  Put16(s, static_cast<std::uint16_t>(v & 0xFFFF));
  Put16(s, static_cast<std::uint16_t>(v >> 16));
}
inline void PutBE16(std::string& s, std::uint16_t v) {
  s += static_cast<char>(v >> 8);
  s += static_cast<char>(v & 0xFF);
}

// Start of image and a baseline frame header: enough for the size, not for decoding.
inline std::string JpegHeader(int width, int height) {
  std::string s("\xFF\xD8", 2);
  s += std::string("\xFF\xE0", 2);
  PutBE16(s, 16);
  s += std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14);
  s += std::string("\xFF\xC0", 2);
  PutBE16(s, 11);
  s += '\x08';
  PutBE16(s, static_cast<std::uint16_t>(height));
  PutBE16(s, static_cast<std::uint16_t>(width));
  s += std::string("\x01\x01\x11\x00", 4);
  s += std::string("\xFF\xD9", 2);
  return s;
}

// A 24-bit bitmap file, every pixel of colour bgr.
inline std::string Bitmap24(int width, int height, std::uint32_t rgb = 0x336699) {
  const int stride = (width * 3 + 3) / 4 * 4;
  std::string s = "BM";
  Put32(s, static_cast<std::uint32_t>(54 + stride * height));
  Put32(s, 0);
  Put32(s, 54);
  Put32(s, 40);
  Put32(s, static_cast<std::uint32_t>(width));
  Put32(s, static_cast<std::uint32_t>(height));
  Put16(s, 1);
  Put16(s, 24);
  Put32(s, 0);
  Put32(s, static_cast<std::uint32_t>(stride * height));
  Put32(s, 3780);
  Put32(s, 3780);
  Put32(s, 0);
  Put32(s, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      s += static_cast<char>((rgb >> 16) & 0xFF);  // blue
      s += static_cast<char>((rgb >> 8) & 0xFF);   // green
      s += static_cast<char>(rgb & 0xFF);          // red
    }
    s.append(static_cast<std::size_t>(stride - width * 3), '\0');
  }
  return s;
}

// An icon file with one 32-bit square image of size n, opaque red.
inline std::string Icon(int n) {
  const int maskStride = (n + 31) / 32 * 4;
  const std::uint32_t imageSize = static_cast<std::uint32_t>(40 + n * n * 4 + maskStride * n);
  std::string s;
  Put16(s, 0);
  Put16(s, 1);
  Put16(s, 1);
  s += static_cast<char>(n >= 256 ? 0 : n);
  s += static_cast<char>(n >= 256 ? 0 : n);
  s += '\0';
  s += '\0';
  Put16(s, 1);
  Put16(s, 32);
  Put32(s, imageSize);
  Put32(s, 22);
  Put32(s, 40);
  Put32(s, static_cast<std::uint32_t>(n));
  Put32(s, static_cast<std::uint32_t>(2 * n));
  Put16(s, 1);
  Put16(s, 32);
  Put32(s, 0);
  Put32(s, static_cast<std::uint32_t>(n * n * 4 + maskStride * n));
  Put32(s, 0);
  Put32(s, 0);
  Put32(s, 0);
  Put32(s, 0);
  for (int i = 0; i < n * n; ++i) s += std::string("\x00\x00\xFF\xFF", 4);
  s.append(static_cast<std::size_t>(maskStride * n), '\0');
  return s;
}

// A placeable Windows metafile whose box is (l, t, r, b) in units of 1/inch inch; its
// records draw a filled rectangle over the box when withRectangle is set.
inline std::string PlaceableWmf(int l, int t, int r, int b, int inch, bool withRectangle = false) {
  std::string h;
  Put32(h, 0x9AC6CDD7u);
  Put16(h, 0);
  Put16(h, static_cast<std::uint16_t>(l));
  Put16(h, static_cast<std::uint16_t>(t));
  Put16(h, static_cast<std::uint16_t>(r));
  Put16(h, static_cast<std::uint16_t>(b));
  Put16(h, static_cast<std::uint16_t>(inch));
  Put32(h, 0);
  std::uint16_t sum = 0;
  for (std::size_t k = 0; k < 20; k += 2)
    sum ^= static_cast<std::uint16_t>(static_cast<unsigned char>(h[k]) | (static_cast<unsigned char>(h[k + 1]) << 8));
  Put16(h, sum);
  std::string recs;
  auto record = [&](std::uint16_t function, std::initializer_list<std::uint16_t> params) {
    Put32(recs, static_cast<std::uint32_t>(3 + params.size()));
    Put16(recs, function);
    for (auto p : params) Put16(recs, p);
  };
  if (withRectangle) {
    record(0x020B, {static_cast<std::uint16_t>(t), static_cast<std::uint16_t>(l)});  // SetWindowOrg (y, x)
    record(0x020C, {static_cast<std::uint16_t>(b - t), static_cast<std::uint16_t>(r - l)});  // SetWindowExt
    record(0x02FC, {0, 0x00FF, 0, 0});  // CreateBrushIndirect: solid, red
    record(0x012D, {0});                // SelectObject
    record(0x0418, {static_cast<std::uint16_t>(b), static_cast<std::uint16_t>(r), static_cast<std::uint16_t>(t),
                    static_cast<std::uint16_t>(l)});  // Rectangle (bottom, right, top, left)
  }
  record(0x0000, {});  // end of file
  std::string m;
  Put16(m, 1);
  Put16(m, 9);
  Put16(m, 0x0300);
  Put32(m, static_cast<std::uint32_t>((18 + recs.size()) / 2));
  Put16(m, withRectangle ? 1 : 0);
  Put32(m, 7);
  Put16(m, 0);
  return h + m + recs;
}

// An enhanced metafile with only its header and end records; the frame is given in
// hundredths of a millimetre.
inline std::string EmfHeaderOnly(int frameWidth, int frameHeight) {
  std::string s;
  Put32(s, 1);
  Put32(s, 88);
  for (int v : {0, 0, frameWidth * 96 / 2540, frameHeight * 96 / 2540}) Put32(s, static_cast<std::uint32_t>(v));
  for (int v : {0, 0, frameWidth, frameHeight}) Put32(s, static_cast<std::uint32_t>(v));
  Put32(s, 0x464D4520u);
  Put32(s, 0x10000);
  Put32(s, 88 + 20);
  Put32(s, 2);
  Put16(s, 1);
  Put16(s, 0);
  Put32(s, 0);
  Put32(s, 0);
  Put32(s, 0);
  Put32(s, 1024);
  Put32(s, 768);
  Put32(s, 320);
  Put32(s, 240);
  Put32(s, 14);
  Put32(s, 20);
  Put32(s, 0);
  Put32(s, 16);
  Put32(s, 20);
  return s;
}

}  // namespace graphic_samples
