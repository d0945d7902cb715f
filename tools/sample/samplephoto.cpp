// The sample person's photo and rich text, made by the builder itself: nothing in the
// sample is taken from elsewhere.
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <stdexcept>
#include <vector>

#include "base/scopeguard.h"
#include "controls/rtf.h"
#include "tools/sample/sampleparts.h"

namespace {

struct Rgb {
  unsigned char r, g, b;
};

// Inside the ellipse centred at (cx, cy) with half-axes a and b (all in pixels).
bool InEllipse(int x, int y, int cx, int cy, int a, int b) {
  const long dx = x - cx, dy = y - cy;
  return dx * dx * b * b + dy * dy * a * a <= static_cast<long>(a) * a * b * b;
}

// A passport-style picture: a plain blue background, a head and dark shoulders.
std::vector<Rgb> DrawPortrait(int w, int h) {
  std::vector<Rgb> px(static_cast<std::size_t>(w * h));
  const Rgb background{67, 142, 219}, suit{38, 44, 60}, shirt{236, 238, 242}, skin{236, 200, 170},
      hair{30, 26, 24}, eye{40, 30, 30}, mouth{190, 110, 100};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      Rgb c = background;
      // A faint vertical shading of the background.
      c.b = static_cast<unsigned char>(219 - y * 20 / h);
      if (InEllipse(x, y, w / 2, h + h / 10, w / 2 + w / 8, h * 2 / 5)) c = suit;
      if (y > h * 3 / 4 && std::abs(x - w / 2) < (y - h * 3 / 4) / 2 + 3) c = shirt;
      if (y > h * 11 / 20 && y < h * 13 / 16 && std::abs(x - w / 2) < w / 10) c = skin;  // neck
      if (InEllipse(x, y, w / 2, h * 2 / 5, w / 4, h / 4)) c = skin;
      if (InEllipse(x, y, w / 2, h * 13 / 40, w / 4 + 2, h / 6) && y < h * 7 / 20) c = hair;
      if (InEllipse(x, y, w / 2 - w / 9, h * 2 / 5, 3, 2) || InEllipse(x, y, w / 2 + w / 9, h * 2 / 5, 3, 2)) c = eye;
      if (InEllipse(x, y, w / 2, h * 21 / 40, w / 14, 2)) c = mouth;
      px[static_cast<std::size_t>(y * w + x)] = c;
    }
  return px;
}

void ThrowJpegError(j_common_ptr info) {
  char text[JMSG_LENGTH_MAX];
  (*info->err->format_message)(info, text);
  throw std::runtime_error(std::string("JPEG: ") + text);
}

}  // namespace

std::string MakeSamplePhotoJpeg() {
  const int w = 96, h = 128;
  const std::vector<Rgb> px = DrawPortrait(w, h);
  jpeg_compress_struct info{};
  jpeg_error_mgr err{};
  info.err = jpeg_std_error(&err);
  err.error_exit = ThrowJpegError;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  std::string bytes;
  jpeg_create_compress(&info);
  TScopeExit release([&] {
    jpeg_destroy_compress(&info);
    std::free(buffer);
  });
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = w;
  info.image_height = h;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 85, TRUE);
  info.density_unit = 1;  // dots per inch
  info.X_density = 300;
  info.Y_density = 300;
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> row(static_cast<std::size_t>(w * 3));
  while (info.next_scanline < info.image_height) {
    const Rgb* src = &px[static_cast<std::size_t>(info.next_scanline * w)];
    for (int x = 0; x < w; ++x) {
      row[static_cast<std::size_t>(x * 3)] = src[x].r;
      row[static_cast<std::size_t>(x * 3 + 1)] = src[x].g;
      row[static_cast<std::size_t>(x * 3 + 2)] = src[x].b;
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  bytes.assign(reinterpret_cast<const char*>(buffer), size);
  return bytes;
}

std::string MakeSampleRichText(const std::string& utf8Text) {
  // Written as the rich-text editors write it.
  return WriteRtf(RtfFromPlainText(utf8Text));
}

std::string MakeSampleIcon() {
  // One 32 x 32 image of 32 bits per pixel: the icon directory, the bitmap header, the
  // pixels bottom-up (blue, green, red, alpha) and an all-clear mask.
  const int n = 32;
  std::string ico;
  auto u16 = [&ico](unsigned v) {
    ico += static_cast<char>(v & 0xff);
    ico += static_cast<char>((v >> 8) & 0xff);
  };
  auto u32 = [&u16](unsigned v) {
    u16(v & 0xffff);
    u16(v >> 16);
  };
  const unsigned pixels = n * n * 4, mask = n * 4, header = 40;
  u16(0), u16(1), u16(1);                                        // directory: an icon, one image
  ico += static_cast<char>(n), ico += static_cast<char>(n), ico += '\0', ico += '\0';
  u16(1), u16(32), u32(header + pixels + mask), u32(6 + 16);     // planes, bits, size, offset
  u32(header), u32(n), u32(2 * n), u16(1), u16(32), u32(0), u32(pixels + mask), u32(0), u32(0), u32(0), u32(0);
  for (int row = n - 1; row >= 0; --row)
    for (int x = 0; x < n; ++x) {
      Rgb c{0, 0, 0};
      unsigned char alpha = 0;
      const bool inTile = x >= 1 && x <= 30 && row >= 1 && row <= 30 &&
                          !(std::abs(x * 2 - 31) > 25 && std::abs(row * 2 - 31) > 25);
      if (inTile) {
        c = {67, 142, 219};
        alpha = 255;
        if (InEllipse(x, row, 16, 12, 6, 7)) c = {250, 250, 250};             // head
        if (InEllipse(x, row, 16, 31, 12, 10) && row > 20) c = {250, 250, 250};  // shoulders
      }
      ico += static_cast<char>(c.b), ico += static_cast<char>(c.g), ico += static_cast<char>(c.r);
      ico += static_cast<char>(alpha);
    }
  ico.append(mask, '\0');
  return ico;
}
