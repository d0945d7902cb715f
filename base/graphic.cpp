/*
 * Validates the header of a stored graphic and takes its pixel size from it, without decoding
 * pixels. TGraphic::FromBytes picks one parser by kind; the parser either fills in the size or
 * throws EInvalidGraphic, so no graphic object comes out of rejected bytes. Accepted bytes move
 * unchanged into a data block that copies of the graphic share. Parsers test lengths before
 * reading at fixed offsets, so new reads must keep that order.
 */
#include "base/graphic.h"

#include <cctype>

#include "base/stream.h"

namespace {

using le::U16;
using le::U32;
using le::I16;
using le::I32;

constexpr const char* kBitmapInvalid = "Bitmap image is not valid";
constexpr const char* kIconInvalid = "Icon image is not valid";
constexpr const char* kMetafileInvalid = "Metafile is not valid";

[[noreturn]] void JpegError(int code) {
  throw EInvalidGraphic("JPEG error #" + std::to_string(code));
}

// JPEG stores numbers high byte first, unlike the other three formats, which are read with the le
// helpers. The caller must have checked that two bytes are present.
std::uint16_t BE16(const unsigned char* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// Walks the markers of a JPEG stream up to its frame header. Codes follow the decoder's
// numbering for the faults found: 53 not a JPEG file, 52 premature end, 33 bad frame.
void ParseJpeg(std::string_view b, int& w, int& h) {
  // Unsigned bytes are needed here: as a signed char, 0xFF would be -1 and never match the marker
  // tests.
  const auto* p = reinterpret_cast<const unsigned char*>(b.data());
  const std::size_t n = b.size();
  if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) JpegError(53);
  std::size_t i = 2;
  while (true) {
    while (i < n && p[i] != 0xFF) ++i;  // skip fill or stray bytes
    while (i < n && p[i] == 0xFF) ++i;
    if (i >= n) JpegError(52);
    const unsigned char marker = p[i++];
    if (marker == 0xD9 || marker == 0xDA) JpegError(52);  // no frame before scan or end
    // These markers stand alone with no length field, so reading one would misinterpret the bytes
    // that follow.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (i + 2 > n) JpegError(52);
    // The length counts its own two bytes, so a value below 2 is impossible, and adding it to i
    // lands just after the segment.
    const std::size_t len = BE16(p + i);
    if (len < 2 || i + len > n) JpegError(52);
    // C4, C8 and CC lie inside the frame range but are not frame headers, so their segments are
    // skipped like others.
    const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                     marker != 0xCC;
    if (sof) {
      // Eight bytes cover length (2), precision (1), height (2), width (2) and component count
      // (1). Height comes before width.
      if (len < 8) JpegError(33);
      h = BE16(p + i + 3);
      w = BE16(p + i + 5);
      if (w == 0 || h == 0) JpegError(33);
      return;
    }
    i += len;
  }
}

void ParseBitmap(std::string_view b, int& w, int& h) {
  // 26 bytes are the 14-byte file header plus the smallest info header of 12, enough for all reads
  // up to the end of that branch.
  if (b.size() < 26 || b[0] != 'B' || b[1] != 'M') throw EInvalidGraphic(kBitmapInvalid);
  const std::uint32_t offBits = U32(b.data() + 10);
  const std::uint32_t infoSize = U32(b.data() + 14);
  // Held in 64 bits so that negating the lowest 32-bit height cannot overflow, nor the stride
  // product below, which can reach about 17 billion.
  std::int64_t width = 0, height = 0;
  int bits = 0, planes = 0;
  std::uint32_t compression = 0;
  if (infoSize == 12) {
    width = U16(b.data() + 18);
    height = U16(b.data() + 20);
    planes = U16(b.data() + 22);
    bits = U16(b.data() + 24);
  } else if (infoSize >= 40 && infoSize <= 124 && b.size() >= 14u + 40u) {
    width = I32(b.data() + 18);
    height = I32(b.data() + 22);
    planes = U16(b.data() + 26);
    bits = U16(b.data() + 28);
    compression = U32(b.data() + 30);
  } else {
    throw EInvalidGraphic(kBitmapInvalid);
  }
  // A negative height marks rows stored top to bottom; the size needs only its magnitude.
  if (height < 0) height = -height;
  if (width <= 0 || height <= 0 || width > 65535 || height > 65535 || planes != 1)
    throw EInvalidGraphic(kBitmapInvalid);
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    throw EInvalidGraphic(kBitmapInvalid);
  // This also proves that the whole info header is present and keeps the subtraction of offBits
  // below from wrapping.
  if (offBits < 14 + infoSize || offBits > b.size()) throw EInvalidGraphic(kBitmapInvalid);
  // Uncompressed pixels must all be there; run-length data is checked by the decoder.
  if (compression == 0 || compression == 3) {
    // Rows are padded to four bytes: 10 pixels of 24 bits are 240 bits, (240 + 31) / 32 = 8 words,
    // so 32 bytes.
    const std::int64_t stride = ((width * bits + 31) / 32) * 4;
    if (static_cast<std::int64_t>(b.size() - offBits) < stride * height)
      throw EInvalidGraphic(kBitmapInvalid);
  } else if (compression > 3) {
    throw EInvalidGraphic(kBitmapInvalid);
  }
  w = static_cast<int>(width);
  h = static_cast<int>(height);
}

void ParseIcon(std::string_view b, int& w, int& h) {
  if (b.size() < 6 || U16(b.data()) != 0 || U16(b.data() + 2) != 1) throw EInvalidGraphic(kIconInvalid);
  const std::size_t count = U16(b.data() + 4);
  if (count == 0 || b.size() < 6 + 16 * count) throw EInvalidGraphic(kIconInvalid);
  for (std::size_t k = 0; k < count; ++k) {
    const char* e = b.data() + 6 + 16 * k;
    // Widened to 64 bits so that offset + size cannot wrap: 0xFFFFFFF0 + 0x20 would be 0x10 in 32
    // bits and pass the check.
    const std::uint64_t size = U32(e + 8), offset = U32(e + 12);
    if (size == 0 || offset < 6 + 16 * count || offset + size > b.size()) throw EInvalidGraphic(kIconInvalid);
  }
  // The size reported is that of the first directory entry, even if larger images follow. Each
  // dimension is one byte, where 0 stands for 256.
  const auto* e = reinterpret_cast<const unsigned char*>(b.data() + 6);
  w = e[0] == 0 ? 256 : e[0];
  h = e[1] == 0 ? 256 : e[1];
}

void ParseMetafile(std::string_view b, int& w, int& h, bool& enhanced) {
  constexpr int kScreenPpi = 96;
  if (b.size() >= 22 && U32(b.data()) == 0x9AC6CDD7u) {
    // Placeable Windows metafile: key, handle, box, units per inch, reserved, checksum,
    // then the metafile header (type 1 or 2, header size 9 words).
    std::uint16_t sum = 0;
    // The checksum is the XOR of the first ten 16-bit words and must equal the eleventh, at offset
    // 20.
    for (int k = 0; k < 10; ++k) sum ^= U16(b.data() + 2 * k);
    const int left = I16(b.data() + 6), top = I16(b.data() + 8), right = I16(b.data() + 10),
              bottom = I16(b.data() + 12);
    const int inch = U16(b.data() + 14);
    if (sum != U16(b.data() + 20) || inch == 0 || b.size() < 22 + 18) throw EInvalidGraphic(kMetafileInvalid);
    const std::uint16_t type = U16(b.data() + 22), headerWords = U16(b.data() + 24);
    if ((type != 1 && type != 2) || headerWords != 9) throw EInvalidGraphic(kMetafileInvalid);
    // Box units become pixels through units per inch: a box 2880 wide at 1440 per inch gives 2880
    // * 96 / 1440 = 192. The zero check on inch above protects this division.
    w = (right - left) * kScreenPpi / inch;
    h = (bottom - top) * kScreenPpi / inch;
    if (w < 0) w = -w;
    if (h < 0) h = -h;
    enhanced = false;
    return;
  }
  // Enhanced metafile: header record (type 1) with the signature " EMF" at offset 40.
  if (b.size() < 88 || U32(b.data()) != 1 || U32(b.data() + 40) != 0x464D4520u)
    throw EInvalidGraphic(kMetafileInvalid);
  // The declared total may be smaller than the data, so trailing bytes are tolerated, but it may
  // not exceed it.
  const std::uint32_t headerSize = U32(b.data() + 4), totalBytes = U32(b.data() + 48);
  if (headerSize < 88 || headerSize > b.size() || totalBytes < headerSize || totalBytes > b.size())
    throw EInvalidGraphic(kMetafileInvalid);
  const std::int64_t fl = I32(b.data() + 24), ft = I32(b.data() + 28), fr = I32(b.data() + 32),
                     fb = I32(b.data() + 36);  // frame in 0.01 mm
  // An inch is 2540 hundredths of a millimetre, so a frame 25400 wide gives 960 pixels. The 64-bit
  // operands keep the difference and product from overflowing.
  std::int64_t ww = (fr - fl) * kScreenPpi / 2540, hh = (fb - ft) * kScreenPpi / 2540;
  if (ww < 0) ww = -ww;
  if (hh < 0) hh = -hh;
  // Bounds the values before they are narrowed to int.
  if (ww > 1000000 || hh > 1000000) throw EInvalidGraphic(kMetafileInvalid);
  w = static_cast<int>(ww);
  h = static_cast<int>(hh);
  enhanced = true;
}

}  // namespace

TGraphic TGraphic::FromBytes(TGraphicKind kind, std::string bytes) {
  auto d = std::make_shared<Data>();
  d->kind = kind;
  switch (kind) {
    case TGraphicKind::Bitmap:
      // The data block still exists, so Empty() is false while NoPicture() is true and the size is
      // 0.
      if (bytes.empty()) break;  // an empty bitmap
      ParseBitmap(bytes, d->width, d->height);
      break;
    case TGraphicKind::Jpeg: ParseJpeg(bytes, d->width, d->height); break;
    case TGraphicKind::Icon: ParseIcon(bytes, d->width, d->height); break;
    case TGraphicKind::Metafile: ParseMetafile(bytes, d->width, d->height, d->enhanced); break;
    case TGraphicKind::None: return TGraphic();
  }
  // Moved only after parsing, because the parsers look at this string through a view.
  d->bytes = std::move(bytes);
  TGraphic g;
  g.d_ = std::move(d);
  return g;
}

const std::string& TGraphic::Bytes() const {
  // Gives the returned reference something lasting to point at when there is no data block.
  static const std::string kEmpty;
  return d_ ? d_->bytes : kEmpty;
}

std::string_view TGraphic::ClassName() const {
  switch (Kind()) {
    case TGraphicKind::Jpeg: return "TJPEGImage";
    case TGraphicKind::Bitmap: return "TBitmap";
    case TGraphicKind::Icon: return "TIcon";
    case TGraphicKind::Metafile: return "TMetafile";
    case TGraphicKind::None: break;
  }
  return {};
}

bool TGraphic::SameBytes(const TGraphic& other) const {
  // Comparing kinds first keeps an empty bitmap distinct from no graphic, though both have empty
  // bytes.
  return Kind() == other.Kind() && Bytes() == other.Bytes();
}

TGraphicKind GraphicKindOfClass(std::string_view className) {
  std::string lower(className);
  // The cast to unsigned char is required, since tolower is undefined for negative values other
  // than EOF.
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "tjpegimage") return TGraphicKind::Jpeg;
  if (lower == "tbitmap") return TGraphicKind::Bitmap;
  if (lower == "ticon") return TGraphicKind::Icon;
  if (lower == "tmetafile") return TGraphicKind::Metafile;
  return TGraphicKind::None;
}
