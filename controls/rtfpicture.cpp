/*
 * Gives the bytes of an embedded picture the form TGraphic::FromBytes takes. JPEG and EMF go
 * through as they are and PNG is converted to a bitmap, while a WMF or a DIB lacks its file header
 * in RTF and gets one built in front. For a WMF this means walking its records to find the window
 * that the header must state. Pictures that cannot be used end as an empty graphic, so callers
 * need no error handling for bad data.
 */
#include "controls/rtfpicture.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "base/graphic.h"
#include "controls/png.h"

namespace {

// Overwrites four bytes in place, so the string must already reach at + 4; PutLE16 appends
// instead.
void PutLE32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void PutLE16(std::string& s, std::uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}

// Holds a value at the limit instead of letting it wrap: 40000 becomes 32767, not -25536.
std::int16_t ClampI16(std::int64_t v) {
  return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, -32768, 32767));
}

// A Windows metafile as RTF holds it (no placeable header) with the placeable header put in
// front: its frame is the metafile's own window (origin and extent records), one inch the
// window width over the picture's width in hundredths of a millimetre.
std::string PlaceableMetafile(const TRtfPicture& picture) {
  const std::string& b = picture.Bytes;
  // Shorter than the metafile's own 18-byte header; the empty result tells the caller that there
  // is no picture.
  if (b.size() < 18) return {};
  // Reads without a check of its own, so the conditions around the calls must keep at + 2 within
  // the bytes.
  auto u16 = [&](std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
  };
  auto u32 = [&](std::size_t at) { return std::uint32_t(u16(at)) | (std::uint32_t(u16(at + 2)) << 16); };
  std::int64_t orgX = 0, orgY = 0, extX = 0, extY = 0;
  bool haveExt = false, haveOrg = false;
  // records: size in 16-bit words, function, parameters; SetWindowOrg and SetWindowExt
  // hold y, then x
  std::size_t at = static_cast<std::size_t>(u16(2)) * 2;
  // The 6 bytes cover a record's size and function, which are read before the rest of the record
  // is known to be there.
  for (int n = 0; n < 100000 && at + 6 <= b.size(); ++n) {
    const std::uint64_t words = u32(at);
    const std::uint16_t function = u16(at + 4);
    // A size below 3 words cannot hold the record's own head, and a size of 0 would keep the loop
    // on the same spot. Function 0 is the end record.
    if (words < 3 || at + words * 2 > b.size() || function == 0) break;
    // Three words of head and two parameters make 5. Only the first origin and the first extent
    // count; later ones are ignored.
    if (words >= 5 && function == 0x020B && !haveOrg) {
      orgY = static_cast<std::int16_t>(u16(at + 6));
      orgX = static_cast<std::int16_t>(u16(at + 8));
      haveOrg = true;
    } else if (words >= 5 && function == 0x020C && !haveExt) {
      extY = static_cast<std::int16_t>(u16(at + 6));
      extX = static_cast<std::int16_t>(u16(at + 8));
      haveExt = true;
    }
    at += static_cast<std::size_t>(words) * 2;
  }
  std::int64_t inch = 1440;
  // Without a usable window the picture's size serves as the extent at 2540 units to the inch, and
  // a missing size becomes one inch.
  if (!haveExt || extX == 0 || extY == 0) {
    extX = picture.Width > 0 ? picture.Width : 2540;
    extY = picture.Height > 0 ? picture.Height : 2540;
    inch = 2540;
  } else if (picture.Width > 0) {
    // An extent may be negative, hence abs. 200 units over a width of 353 give (508000 + 176) /
    // 353 = 1439. The limits keep the value above 0 and within the header's 16-bit field.
    inch = std::clamp<std::int64_t>((std::abs(extX) * 2540 + picture.Width / 2) / picture.Width, 1, 65535);
  }
  std::string h;
  PutLE16(h, 0xCDD7);
  PutLE16(h, 0x9AC6);
  PutLE16(h, 0);
  PutLE16(h, static_cast<std::uint16_t>(ClampI16(orgX)));
  PutLE16(h, static_cast<std::uint16_t>(ClampI16(orgY)));
  PutLE16(h, static_cast<std::uint16_t>(ClampI16(orgX + extX)));
  PutLE16(h, static_cast<std::uint16_t>(ClampI16(orgY + extY)));
  PutLE16(h, static_cast<std::uint16_t>(inch));
  PutLE16(h, 0);
  PutLE16(h, 0);
  std::uint16_t sum = 0;
  // The checksum is the XOR of the ten words before it, so it has to come after all of them.
  for (std::size_t k = 0; k < 20; k += 2)
    sum ^= static_cast<std::uint16_t>(static_cast<unsigned char>(h[k]) | (static_cast<unsigned char>(h[k + 1]) << 8));
  PutLE16(h, sum);
  return h + b;
}

}  // namespace

TGraphic RtfPictureGraphic(const TRtfPicture& picture) {
  // Only EInvalidGraphic is turned into an empty graphic; other exceptions reach the caller.
  try {
    switch (picture.Kind) {
      case TRtfPictureKind::Jpeg: return TGraphic::FromBytes(TGraphicKind::Jpeg, picture.Bytes);
      case TRtfPictureKind::Emf: return TGraphic::FromBytes(TGraphicKind::Metafile, picture.Bytes);
      case TRtfPictureKind::Png: return TGraphic::FromBytes(TGraphicKind::Bitmap, PngToBitmap(picture.Bytes));
      case TRtfPictureKind::Wmf: {
        std::string placeable = PlaceableMetafile(picture);
        if (placeable.empty()) return TGraphic();
        return TGraphic::FromBytes(TGraphicKind::Metafile, std::move(placeable));
      }
      case TRtfPictureKind::Dib: {
        // a device independent bitmap gets the file header of a bitmap file
        if (picture.Bytes.size() < 40) return TGraphic();
        const auto& b = picture.Bytes;
        auto le32 = [&](std::size_t at) {
          return std::uint32_t(static_cast<unsigned char>(b[at])) | std::uint32_t(static_cast<unsigned char>(b[at + 1])) << 8 |
                 std::uint32_t(static_cast<unsigned char>(b[at + 2])) << 16 |
                 std::uint32_t(static_cast<unsigned char>(b[at + 3])) << 24;
        };
        const std::uint32_t headerSize = le32(0);
        const unsigned bits = static_cast<unsigned char>(b[14]) | (static_cast<unsigned char>(b[15]) << 8);
        std::uint32_t colors = le32(32);
        // A count of 0 stands for the full palette at up to 8 bits: 256 entries for 8 bits, none
        // for 24.
        if (colors == 0 && bits <= 8) colors = 1u << bits;
        if (headerSize > b.size()) return TGraphic();
        std::string file(14, '\0');
        file[0] = 'B';
        file[1] = 'M';
        PutLE32(file, 2, static_cast<std::uint32_t>(14 + b.size()));
        // Where the pixels start: 14 + 40 + 0 = 54 for a 24-bit picture with a 40-byte header, and
        // 14 + 40 + 1024 = 1078 for a full 8-bit palette.
        PutLE32(file, 10, 14 + headerSize + colors * 4);
        file += b;
        return TGraphic::FromBytes(TGraphicKind::Bitmap, std::move(file));
      }
      default: return TGraphic();
    }
  } catch (const EInvalidGraphic&) {
    return TGraphic();
  }
}
