#pragma once
// One graphic of the four stored kinds (JPEG, bitmap, icon, metafile) as its own bytes.
// The bytes are kept exactly as they were read, so a graphic written back gives the same
// stream; the header is checked when the graphic is made and gives the size. Decoding
// into pixels belongs to the drawing backends, which may keep their decoded form in the
// graphic's device cache.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/exception.h"

// A graphic whose bytes are not of its kind; the message is the kind's own load error.
class EInvalidGraphic : public Exception { using Exception::Exception; };

enum class TGraphicKind { None, Jpeg, Bitmap, Icon, Metafile };

class TGraphic {
 public:
  TGraphic() = default;

  // Checks the bytes' header for the kind and keeps them; no bytes at all make an empty
  // bitmap (a graphic of size 0). Raises EInvalidGraphic:
  // "JPEG error #<n>", "Bitmap image is not valid", "Icon image is not valid",
  // "Metafile is not valid".
  static TGraphic FromBytes(TGraphicKind kind, std::string bytes);

  bool Empty() const { return !d_; }
  // No graphic, or one without bytes (an empty bitmap).
  bool NoPicture() const { return !d_ || d_->bytes.empty(); }
  TGraphicKind Kind() const { return d_ ? d_->kind : TGraphicKind::None; }
  const std::string& Bytes() const;
  // Size in pixels; a metafile's frame counts 96 pixels to the inch.
  int Width() const { return d_ ? d_->width : 0; }
  int Height() const { return d_ ? d_->height : 0; }
  // Enhanced metafile (false for a placeable Windows metafile and every other kind).
  bool Enhanced() const { return d_ && d_->enhanced; }
  // The kind's class name, as written in tagged graphic streams; empty when empty.
  std::string_view ClassName() const;
  bool SameBytes(const TGraphic& other) const;

  // A slot in which a drawing backend keeps its decoded form of these bytes; shared by
  // every copy of the graphic. Null for an empty graphic.
  std::shared_ptr<void>* DeviceCache() const { return d_ ? &d_->cache : nullptr; }

 private:
  struct Data {
    TGraphicKind kind = TGraphicKind::None;
    std::string bytes;
    int width = 0;
    int height = 0;
    bool enhanced = false;
    mutable std::shared_ptr<void> cache;
  };
  std::shared_ptr<const Data> d_;
};

// The kind named by a graphic class name compared without regard to ASCII case
// ("tjpegimage", "tbitmap", "ticon", "tmetafile"); None for any other name.
TGraphicKind GraphicKindOfClass(std::string_view className);
