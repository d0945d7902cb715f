#pragma once
// The report font record: the font of report texts in memory and, byte for byte, in report
// streams (48 bytes, little-endian):
//   0 charset (1), 1 padding (3), 4 colour (4), 8 face name (1 length byte + at most 31
//   GBK bytes), 40 size in points (4), 44 style bits (1: 1 bold, 2 italic, 4 underline,
//   8 strike-out), 45 padding (3).
// Padding and the bytes behind the name keep what they held when the record was read, so
// a record written back is the record that was read.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/canvas.h"

struct TFontRecord {
  static constexpr std::size_t kSize = 48;

  std::uint8_t Charset = 134;
  TColor Color = cl::Black;
  std::string Name = "宋体";  // UTF-8; at most 31 GBK bytes are stored
  std::int32_t Size = 9;
  std::uint8_t Style = 0;

  // The stored form. Raises EReadError when bytes is not 48 bytes long.
  static TFontRecord FromBytes(std::string_view bytes);
  std::string ToBytes() const;

 private:
  std::array<char, kSize> raw_{};
};

// The record every report text starts with: charset 134, black, "宋体", 9 points, no style.
TFontRecord DefaultFontRecord();

// Same colour, size, face name and style (the charset does not count).
bool SameFont(const TFontRecord& a, const TFontRecord& b);
// Every field, the charset too.
bool SameFontRecord(const TFontRecord& a, const TFontRecord& b);

// Applies the record to a font: charset, face name, size in points (with the font's own
// pixels per inch), style, colour.
void FontRecordToFont(const TFontRecord& record, TFont& font);
// Fills the record from a font: charset, face name cut to 31 GBK bytes, size in points,
// style, colour.
void FontToFontRecord(const TFont& font, TFontRecord& record);
