/*
 * Converts the pool records between memory and their stored bytes, supplies the default records
 * and turns records into brushes, pens and fonts. Reading goes from TReportResource through each
 * pool's own loader to ReadRecord, which checks line widths and font sizes as they arrive. Saving
 * takes the same order, since the pool blocks carry no tag that tells them apart.
 */
#include "report/resource.h"

#include <cstring>

void RaiseReportFormatError(const std::string& detail) { throw EReportError("报表格式错误：" + detail); }

std::int64_t CheckReportValue(std::int64_t value, const std::string& what, std::int64_t low, std::int64_t high) {
  if (value < low || value > high) RaiseReportFormatError(what + " " + std::to_string(value) + " 超出范围");
  return value;
}

std::int32_t ReadReportInt(TStream& s, const std::string& what, std::int32_t low, std::int32_t high) {
  // The bounds are 32-bit values, so a value that passes the check survives the narrowing cast.
  return static_cast<std::int32_t>(CheckReportValue(s.ReadI32(), what, low, high));
}

void TBGFormatRecord::ToBytes(unsigned char out[kBytes]) const {
  le::PutI32(out, Color);
  out[4] = Style;
  std::memcpy(out + 5, Pad.data(), 3);
}

TBGFormatRecord TBGFormatRecord::FromBytes(const unsigned char in[kBytes]) {
  TBGFormatRecord r;
  r.Color = le::I32(in);
  r.Style = in[4];
  std::memcpy(r.Pad.data(), in + 5, 3);
  return r;
}

// Bytes 0 to 3 hold the colour, 4 the style, 5 to 7 the padding and 8 to 11 the width; FromBytes
// must keep the same offsets.
void TLineFormatRecord::ToBytes(unsigned char out[kBytes]) const {
  le::PutI32(out, Color);
  out[4] = Style;
  std::memcpy(out + 5, Pad.data(), 3);
  le::PutI32(out + 8, Width);
}

TLineFormatRecord TLineFormatRecord::FromBytes(const unsigned char in[kBytes]) {
  TLineFormatRecord r;
  r.Color = le::I32(in);
  r.Style = in[4];
  std::memcpy(r.Pad.data(), in + 5, 3);
  r.Width = le::I32(in + 8);
  return r;
}

namespace {
template <class R>
void WriteAny(TStream& s, const R& r) {
  unsigned char b[R::kBytes];
  r.ToBytes(b);
  s.WriteBuffer(b, R::kBytes);
}
template <class R>
void ReadAny(TStream& s, R& r) {
  unsigned char b[R::kBytes];
  s.ReadBuffer(b, R::kBytes);
  r = R::FromBytes(b);
}
}  // namespace

void WriteRecord(TStream& s, const TBGFormatRecord& r) { WriteAny(s, r); }
void WriteRecord(TStream& s, const TLineFormatRecord& r) { WriteAny(s, r); }
void WriteRecord(TStream& s, const TFontRecord& r) { s.WriteBytes(r.ToBytes()); }
void ReadRecord(TStream& s, TBGFormatRecord& r) { ReadAny(s, r); }
void ReadRecord(TStream& s, TLineFormatRecord& r) {
  ReadAny(s, r);
  // Runs after r is filled; a pool being loaded collects records in a local vector, so a refusal
  // here leaves its old entries.
  CheckReportValue(r.Width, "线宽", 0, kMaxReportLength);
}
void ReadRecord(TStream& s, TFontRecord& r) {
  r = TFontRecord::FromBytes(s.ReadBytes(TFontRecord::kSize));
  CheckReportValue(r.Size, "字体大小", -kMaxFontPoints, kMaxFontPoints);
}

TBGFormatRecord DefaultBGFormat() { return TBGFormatRecord{cl::White, 0, {}}; }
TLineFormatRecord DefaultLineFormat() { return TLineFormatRecord{0, 0, {}, 3}; }
TLineFormatRecord ClearLineFormat() { return TLineFormatRecord{0, 5, {}, 0}; }
TLineFormatRecord InvisibleLineFormat() { return TLineFormatRecord{cl::White, 5, {}, 0}; }

TBrush TBGFormat::GetBrush() const {
  TBrush b;
  b.Color = Rec.Color;
  b.Style = Rec.Style <= static_cast<std::uint8_t>(TBrushStyle::DiagCross) ? static_cast<TBrushStyle>(Rec.Style)
                                                                            : TBrushStyle::Solid;
  return b;
}

TPen TLineFormat::GetPen() const {
  TPen p;
  p.Color = Rec.Color;
  p.Style = Rec.Style <= static_cast<std::uint8_t>(TPenStyle::InsideFrame) ? static_cast<TPenStyle>(Rec.Style)
                                                                           : TPenStyle::Solid;
  p.Width = Rec.Width;
  return p;
}

TFont TTextFont::GetFont() const {
  TFont f;
  // 254 pixels per inch makes one pixel 0.1 mm, as an inch is 25.4 mm.
  f.PixelsPerInch = 254;
  FontRecordToFont(Rec, f);
  return f;
}

// Destroys the entries, so a holder must not use a pointer it took from a pool before this call.
void TReportResource::Clear() {
  BGFormats.Clear();
  LineFormats.Clear();
  TextFonts.Clear();
}

// Each pool is replaced as soon as its block has been read: an error in the fonts leaves the new
// backgrounds and lines in place.
void TReportResource::LoadFromStream(TStream& s) {
  BGFormats.LoadFromStream(s);
  LineFormats.LoadFromStream(s);
  TextFonts.LoadFromStream(s);
}

void TReportResource::SaveToStream(TStream& s) const {
  BGFormats.SaveToStream(s);
  LineFormats.SaveToStream(s);
  TextFonts.SaveToStream(s);
}
