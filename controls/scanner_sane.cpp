/*
 * Scans one picture through SANE and hands it on as the bytes of a bitmap file. The library is
 * started when the backend is constructed, and ready_ records whether that worked; listing,
 * scanning and the closing call all depend on it. A scan opens the named device, spreads the bytes
 * of its one or three frames into a single top-first RGB buffer, and has BitmapFile turn that
 * buffer into file bytes for TGraphic. Device failures become EScanError, a cancel becomes an
 * empty optional.
 */
#include "controls/scanner_sane.h"

#include <sane/sane.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/format.h"

namespace {

std::string SaneText(SANE_Status s) { return sane_strstatus(s); }

// A 24-bit bottom-up bitmap file of the rows (top first, width x height RGB triples).
std::string BitmapFile(int width, int height, const std::vector<std::uint8_t>& rgb) {
  // Bitmap rows are padded to a multiple of four bytes: a width of 5 needs 15 and takes 16.
  const int stride = (width * 3 + 3) & ~3;
  // The headers take 54 bytes before the pixels. The zero fill also serves as row padding and as
  // the value of each header field not set below.
  std::string bmp(54 + std::size_t(stride) * std::size_t(height), '\0');
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp[at + std::size_t(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  bmp[0] = 'B';
  bmp[1] = 'M';
  put32(2, static_cast<std::uint32_t>(bmp.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<std::uint32_t>(width));
  put32(22, static_cast<std::uint32_t>(height));
  bmp[26] = 1;
  bmp[28] = 24;
  put32(38, 11811);  // 300 pixels per inch
  put32(42, 11811);
  // With a positive height the bottom row is stored first, so row y goes to place height - 1 - y;
  // each pixel is stored blue, green, red.
  for (int y = 0; y < height; ++y) {
    char* row = bmp.data() + 54 + std::size_t(height - 1 - y) * std::size_t(stride);
    for (int x = 0; x < width; ++x) {
      const std::size_t p = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3;
      row[x * 3] = static_cast<char>(rgb[p + 2]);
      row[x * 3 + 1] = static_cast<char>(rgb[p + 1]);
      row[x * 3 + 2] = static_cast<char>(rgb[p]);
    }
  }
  return bmp;
}

class TSaneBackend : public TScannerBackend {
 public:
  TSaneBackend() {
    SANE_Int version = 0;
    ready_ = sane_init(&version, nullptr) == SANE_STATUS_GOOD;
  }
  ~TSaneBackend() override {
    if (ready_) sane_exit();
  }
  std::string Name() const override { return kSaneBackendName; }

  std::vector<std::string> Sources() override {
    std::vector<std::string> out;
    if (!ready_) return out;
    const SANE_Device** list = nullptr;
    // The list stays SANE's property and ends with a null pointer, so the names are copied out. A
    // failed listing counts as no devices.
    if (sane_get_devices(&list, SANE_TRUE) != SANE_STATUS_GOOD || !list) return out;
    for (int i = 0; list[i]; ++i)
      if (list[i]->name) out.emplace_back(list[i]->name);
    return out;
  }

  std::optional<TGraphic> Acquire(const std::string& source, bool) override {
    if (!ready_) throw EScanError(kNoScanSource);
    SANE_Handle h = nullptr;
    SANE_Status s = sane_open(source.c_str(), &h);
    if (s != SANE_STATUS_GOOD) throw EScanError(Format("扫描设备 %s 不能打开：%s", {source, SaneText(s)}));
    // Declared only after a successful open, so every later return or throw closes the handle.
    struct TClose {
      SANE_Handle h;
      ~TClose() { sane_close(h); }
    } close{h};
    std::vector<std::uint8_t> rgb;
    int width = 0, height = 0;
    // One frame (gray or RGB) or three (red, green, blue), 8 or 1 bits a sample.
    for (;;) {
      s = sane_start(h);
      if (s == SANE_STATUS_CANCELLED) return std::nullopt;
      if (s != SANE_STATUS_GOOD) throw EScanError(Format("扫描设备 %s 不能开始扫描：%s", {source, SaneText(s)}));
      // Asked for after sane_start, because only then do the parameters describe the frame being
      // sent.
      SANE_Parameters p{};
      s = sane_get_parameters(h, &p);
      if (s != SANE_STATUS_GOOD) throw EScanError(Format("扫描设备 %s 出错：%s", {source, SaneText(s)}));
      if ((p.depth != 8 && p.depth != 1) || p.pixels_per_line <= 0 || p.bytes_per_line <= 0)
        throw EScanError(Format("扫描设备 %s 送回的图像格式不能使用", {source}));
      std::vector<std::uint8_t> bytes;
      std::vector<SANE_Byte> buffer(65536);
      for (;;) {
        SANE_Int n = 0;
        s = sane_read(h, buffer.data(), static_cast<SANE_Int>(buffer.size()), &n);
        if (s == SANE_STATUS_EOF) break;
        if (s == SANE_STATUS_CANCELLED) {
          sane_cancel(h);
          return std::nullopt;
        }
        if (s != SANE_STATUS_GOOD) {
          sane_cancel(h);
          throw EScanError(Format("扫描设备 %s 出错：%s", {source, SaneText(s)}));
        }
        bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + n);
        if (bytes.size() > (std::size_t(1) << 30)) {
          sane_cancel(h);
          throw EScanError(Format("扫描设备 %s 送回的图像过大", {source}));
        }
      }
      const int w = p.pixels_per_line;
      // The height comes from the bytes received, since SANE lets a device leave the line count
      // unknown. An incomplete last line is dropped: 1050 bytes at 100 a line make 10 rows.
      const int rows = static_cast<int>(bytes.size() / std::size_t(p.bytes_per_line));
      // The first frame fixes the size; later ones are cut to it, and samples they do not bring
      // stay 0.
      if (width == 0) {
        width = w;
        height = rows;
        rgb.assign(std::size_t(width) * std::size_t(height) * 3, 0);
      }
      const int usable = std::min(height, rows);
      for (int y = 0; y < usable; ++y) {
        const std::uint8_t* line = bytes.data() + std::size_t(y) * std::size_t(p.bytes_per_line);
        for (int x = 0; x < std::min(width, w); ++x) {
          std::uint8_t* px = &rgb[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3];
          auto sample = [&](int channel, int channels) -> std::uint8_t {
            if (p.depth == 8) return line[x * channels + channel];
            // In a one-bit gray frame the leftmost pixel is the highest bit: x = 10 reads byte 1
            // shifted right by 5, and a set bit gives 0, black.
            const bool black = (line[(x * channels + channel) / 8] >> (7 - (x * channels + channel) % 8)) & 1;
            return black ? 0 : 255;
          };
          switch (p.format) {
            case SANE_FRAME_GRAY: px[0] = px[1] = px[2] = sample(0, 1); break;
            case SANE_FRAME_RGB:
              for (int c = 0; c < 3; ++c) px[c] = sample(c, 3);
              break;
            case SANE_FRAME_RED: px[0] = sample(0, 1); break;
            case SANE_FRAME_GREEN: px[1] = sample(0, 1); break;
            case SANE_FRAME_BLUE: px[2] = sample(0, 1); break;
            default: break;
          }
        }
      }
      // Otherwise the next sane_start on the same handle fetches the next frame.
      if (p.last_frame) break;
    }
    sane_cancel(h);
    if (width <= 0 || height <= 0) return TGraphic();
    return TGraphic::FromBytes(TGraphicKind::Bitmap, BitmapFile(width, height, rgb));
  }

 private:
  bool ready_ = false;
};

}  // namespace

std::unique_ptr<TScannerBackend> MakeSaneScannerBackend() { return std::make_unique<TSaneBackend>(); }
