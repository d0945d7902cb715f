#pragma once
// The picture of picture fields and report pictures: one graphic of the four stored kinds,
// written with a tag that names its kind so that a JPEG stays a JPEG in storage.
//
// Tagged graphic: one length byte n (0..63), n bytes of tag (the graphic's class name,
// compared lower-cased), then the graphic's own bytes up to the end of the stream.
// Picture blob (a field's whole contents): the words 2 and 512, a signed 32-bit count N of
// the bytes that follow, then one tagged graphic. A field without that header is read as a
// plain bitmap, after skipping the 8-byte header (words 1 and 256 and the length) of the
// older graphic fields when it has one.

#include <functional>
#include <string>
#include <string_view>

#include "base/graphic.h"
#include "base/stream.h"

class TBlobField;

class TNewPicture {
 public:
  const TGraphic& Graphic() const { return graphic_; }
  void SetGraphic(const TGraphic& graphic);
  void Clear() { SetGraphic(TGraphic()); }
  bool HasGraphic() const { return !graphic_.Empty(); }
  int Width() const { return graphic_.Width(); }
  int Height() const { return graphic_.Height(); }

  // Reads the field: a picture blob, or else a plain bitmap. A damaged graphic raises the
  // graphic kind's load error and the picture keeps what it held.
  void Assign(const TBlobField& field);
  // Writes the picture blob into the field, or clears the field when there is no graphic.
  void AssignTo(TBlobField& field) const;

  // One tagged graphic from the stream's position; the graphic takes the rest of the
  // stream. An unknown or empty tag leaves the picture empty and reads nothing more.
  void ReadGraphic(TStream& stream);
  // The graphic as one tagged graphic at the stream's position.
  void WriteGraphic(TStream& stream) const;

  // Called after every change of the graphic.
  std::function<void()> OnChange;

 private:
  TGraphic graphic_;
};

// The whole picture blob of a graphic (header and tagged graphic); empty for no graphic.
std::string MakePictureBlob(const TGraphic& graphic);
// The graphic a field's bytes hold, by the reading rules above.
TGraphic ReadPictureBlob(std::string_view blob);
