/*
 * Converts a graphic to and from its stored bytes. TNewPicture's loading methods build the new
 * graphic first and then hand it to SetGraphic, which replaces the old one and runs OnChange, so a
 * load that throws leaves the held graphic alone. MakePictureBlob puts an eight-byte header before
 * what WriteGraphic produces; ReadPictureBlob recognises that header or falls back to a bitmap.
 */
#include "controls/picture.h"

#include <cctype>

#include "db/field.h"

namespace {

constexpr std::size_t kMaxTag = 63;

TGraphic LoadBitmap(std::string bytes) {
  return TGraphic::FromBytes(TGraphicKind::Bitmap, std::move(bytes));
}

std::string TagOf(const TGraphic& g) {
  std::string tag(g.ClassName());
  if (tag.size() > kMaxTag) tag.resize(kMaxTag);
  return tag;
}

// Reads a tagged graphic; an unknown kind gives an empty graphic and leaves the stream
// just behind the tag.
TGraphic ReadTagged(TStream& stream) {
  const std::size_t n = stream.ReadU8();
  std::string tag = stream.ReadBytes(static_cast<std::int64_t>(n));
  for (auto& c : tag) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The whole tag, up to 255 bytes, has been read by now, so the clip affects only the lookup and
  // not the stream's position.
  if (tag.size() > kMaxTag) tag.resize(kMaxTag);
  const TGraphicKind kind = GraphicKindOfClass(tag);
  if (kind == TGraphicKind::None) return TGraphic();
  return TGraphic::FromBytes(kind, stream.ReadBytes(stream.Size() - stream.Position()));
}

}  // namespace

void TNewPicture::SetGraphic(const TGraphic& graphic) {
  graphic_ = graphic;
  if (OnChange) OnChange();
}

void TNewPicture::Assign(const TBlobField& field) { SetGraphic(ReadPictureBlob(field.AsBytes())); }

void TNewPicture::AssignTo(TBlobField& field) const {
  // An empty bitmap (what an empty field reads as) is stored as no picture.
  if (graphic_.NoPicture()) {
    field.Clear();
    return;
  }
  field.SetAsBytes(MakePictureBlob(graphic_));
}

void TNewPicture::ReadGraphic(TStream& stream) { SetGraphic(ReadTagged(stream)); }

void TNewPicture::WriteGraphic(TStream& stream) const {
  const std::string tag = TagOf(graphic_);
  stream.WriteU8(static_cast<std::uint8_t>(tag.size()));
  stream.WriteBytes(tag);
  stream.WriteBytes(graphic_.Bytes());
}

std::string MakePictureBlob(const TGraphic& graphic) {
  if (graphic.Empty()) return {};
  TMemoryStream s;
  s.WriteU16(2);
  s.WriteU16(512);
  // Holds the place of the count, which is known only after the graphic is written and is then put
  // at offset 4.
  s.WriteI32(0);
  TNewPicture p;
  p.SetGraphic(graphic);
  p.WriteGraphic(s);
  const std::int64_t n = s.Position() - 8;
  if (n > INT32_MAX) throw EWriteError(StreamWriteErrorText);
  s.SetPosition(4);
  s.WriteI32(static_cast<std::int32_t>(n));
  return s.Bytes();
}

TGraphic ReadPictureBlob(std::string_view blob) {
  const std::int64_t len = static_cast<std::int64_t>(blob.size());
  // The length test comes first because the header reads need eight bytes. The count must fit
  // exactly; a plain bitmap starts with "BM" (0x4D42), which equals neither 2 nor 1.
  if (len >= 8 && le::U16(blob.data()) == 2 && le::U16(blob.data() + 2) == 512 &&
      le::I32(blob.data() + 4) == len - 8) {
    TMemoryStream s{std::string(blob.substr(8))};
    return ReadTagged(s);
  }
  if (len >= 8 && le::U16(blob.data()) == 1 && le::U16(blob.data() + 2) == 256 &&
      le::I32(blob.data() + 4) == len - 8)
    return LoadBitmap(std::string(blob.substr(8)));
  return LoadBitmap(std::string(blob));
}
