/*
 * Carries a font between its stored bytes, the record in memory and a drawing font. Reading keeps
 * a copy of the whole input, and writing lays the current fields over that copy, so changing one
 * field leaves the unnamed bytes as they were. The comparisons look at the named fields alone, not
 * at the kept bytes.
 */
#include "base/fontrecord.h"

#include <cstring>

#include "base/stream.h"
#include "base/textcodec.h"

TFontRecord TFontRecord::FromBytes(std::string_view bytes) {
  if (bytes.size() != kSize) throw EReadError(StreamReadErrorText);
  TFontRecord r;
  std::memcpy(r.raw_.data(), bytes.data(), kSize);
  r.Charset = static_cast<std::uint8_t>(bytes[0]);
  r.Color = le::I32(bytes.data() + 4);
  std::size_t n = static_cast<unsigned char>(bytes[8]);
  // The name starts at 9 and the size at 40, so a stored length of 200 is read as 31.
  if (n > 31) n = 31;
  r.Name = gbk::Decode(bytes.substr(9, n));
  r.Size = le::I32(bytes.data() + 40);
  r.Style = static_cast<std::uint8_t>(bytes[44]);
  return r;
}

std::string TFontRecord::ToBytes() const {
  std::array<char, kSize> b = raw_;
  b[0] = static_cast<char>(Charset);
  le::PutI32(b.data() + 4, Color);
  const std::string name(gbk::CutBytes(gbk::Encode(Name), 31));
  b[8] = static_cast<char>(name.size());
  std::memcpy(b.data() + 9, name.data(), name.size());
  le::PutI32(b.data() + 40, Size);
  b[44] = static_cast<char>(Style);
  return std::string(b.data(), kSize);
}

TFontRecord DefaultFontRecord() { return TFontRecord{}; }

bool SameFont(const TFontRecord& a, const TFontRecord& b) {
  return a.Color == b.Color && a.Size == b.Size && a.Name == b.Name && a.Style == b.Style;
}

bool SameFontRecord(const TFontRecord& a, const TFontRecord& b) {
  return a.Charset == b.Charset && SameFont(a, b);
}

void FontRecordToFont(const TFontRecord& record, TFont& font) {
  font.Charset = record.Charset;
  font.Name = record.Name;
  font.SetSize(record.Size);
  font.Style = record.Style;
  font.Color = record.Color;
}

void FontToFontRecord(const TFont& font, TFontRecord& record) {
  record.Charset = font.Charset;
  record.Name = gbk::Cut(font.Name, 31);
  record.Size = font.Size();
  // Keeps the four style bits a record knows; any higher bit of the font is dropped.
  record.Style = static_cast<std::uint8_t>(font.Style & 0x0F);
  record.Color = font.Color;
}
