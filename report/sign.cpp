/*
 * Reads enciphered signature records from a dataset field, compares the signed texts with the
 * fields as they are now, and yields a seal picture or a signing date. The bytes go from the field
 * through the supplier's decoder, then zlib, then the record parser into a TSignData. Both
 * contents share that path and the field comparison; they differ in how they look up the signed
 * names. Damaged data raises ESignatureError, whereas a changed or unknown signed field just gives
 * an empty result. Separately, RedSeal recolours the black parts of a bitmap by editing its bytes.
 */
#include "report/sign.h"

#include <zlib.h>

#include <cmath>

#include "base/stringlist.h"
#include "base/textcodec.h"
#include "data/datautil.h"
#include "data/dbtree.h"
#include "data/dbtreeexpr.h"
#include "data/dicttypes.h"
#include "db/dataset.h"
#include "db/field.h"
#include "report/classreg.h"
#include "report/contents.h"
#include "report/resource.h"

namespace {
constexpr const char* kDamaged = "签章数据已损坏";
// Version 256 stores the signed texts as one string split into lines, version 257 as a count
// followed by that many strings.
constexpr std::int16_t kVersionLines = 256;
constexpr std::int16_t kVersionList = 257;
// The dates a record may carry: 0001-01-01 .. 9999-12-31.
constexpr double kFirstDate = -693593.0, kLastDate = 2958466.0;

[[noreturn]] void Damaged(const std::string& detail = {}) {
  throw ESignatureError(detail.empty() ? std::string(kDamaged) : std::string(kDamaged) + "：" + detail);
}

// Inflates in 16 KB steps. Empty input gives an empty string without starting zlib; LoadFromRecord
// then rejects it for lacking a version.
std::string Inflate(std::string_view in, std::int64_t limit) {
  std::string out;
  if (in.empty()) return out;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) Damaged("zlib");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  char buf[16384];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&z);
      Damaged();
    }
    const std::size_t got = sizeof buf - z.avail_out;
    // Tested before appending, so the output never grows past limit, however far a small input
    // would expand.
    if (static_cast<std::int64_t>(out.size() + got) > limit) {
      inflateEnd(&z);
      Damaged("解压后超过 " + std::to_string(limit) + " 字节");
    }
    out.append(buf, got);
    // no progress with input left means the stream is cut short
    if (rc == Z_OK && got == 0 && z.avail_in == 0) {
      inflateEnd(&z);
      Damaged();
    }
  }
  inflateEnd(&z);
  return out;
}

std::int32_t ReadCount(TStream& s) {
  if (s.Remaining() < 4) Damaged();
  return s.ReadI32();
}

std::string ReadString(TStream& s) {
  const std::int32_t n = ReadCount(s);
  // The length comes from the record itself, so it is checked against the bytes left before
  // anything is read by it.
  if (n < 0 || n > s.Remaining()) Damaged();
  return gbk::Decode(s.ReadBytes(n));
}

// Whether every field still shows its signed text. fields and values pair up by position;
// a value missing from the record counts as a difference.
bool AllSigned(const std::vector<TField*>& fields, const std::vector<std::string>& values,
               std::vector<std::string>* names) {
  // Stops at the first difference, so names ends with the field that failed: with A, B, C signed
  // and B changed, it receives A and B.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (names) names->push_back(fields[i]->FieldName());
    if (i >= values.size() || fields[i]->AsString() != values[i]) return false;
  }
  return true;
}

// The fields named in a ';' list, or false when a name is not a field of ds.
bool FieldsOf(const TDataSet& ds, const std::string& names, std::vector<TField*>& fields) {
  try {
    fields = ds.GetFieldList(names);
    return true;
  } catch (const std::exception&) {
    // An unknown name becomes false here, so the contents show nothing instead of passing the
    // error on.
    return false;
  }
}

// ---------------------------------------------------------------- red seal

void SetRgb(unsigned char* bgr, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  bgr[0] = b;
  bgr[1] = g;
  bgr[2] = r;
}
}  // namespace

std::string DecodeSignatureStream(TStream& source, const TRecordDecoder& decode, std::int64_t limit) {
  if (!decode) throw ESignatureError("无法读取签章数据：没有签章的解密服务");
  // The whole stream is deciphered, so the position the caller left it at must not matter.
  source.SetPosition(0);
  return Inflate(decode(source.ReadBytes(source.Size())), limit);
}

void TSignData::LoadFromStream(TStream& stream, const TRecordDecoder& decode) {
  LoadFromRecord(DecodeSignatureStream(stream, decode));
}

// Layout: 2-byte version, names, values, 8-byte date, and the seal in whatever remains. For
// version 257 with names "A;B" and texts "x" and "yz" that is 2 + 7 + 4 + 5 + 6 + 8 = 32 bytes
// before the seal. Strings carry a 4-byte length.
void TSignData::LoadFromRecord(std::string_view record) {
  TMemoryStream s{std::string(record)};
  if (s.Remaining() < 2) Damaged();
  const std::int16_t version = s.ReadI16();
  if (version != kVersionLines && version != kVersionList) {
    SetSeal(TGraphic());
    return;
  }
  std::string names = ReadString(s);
  std::vector<std::string> values = Values;
  if (version == kVersionLines) {
    values = SplitLines(ReadString(s));
  } else {
    const std::int32_t n = ReadCount(s);
    // every string takes at least its 4-byte count
    if (n < 0 || n > s.Remaining() / 4) Damaged();
    for (std::int32_t i = 0; i < n; ++i) values.push_back(ReadString(s));
  }
  if (s.Remaining() < 8) Damaged();
  const double date = s.ReadDouble();
  // The upper bound is exclusive: it is the day after 9999-12-31, so any time during that last day
  // still passes. The finite test comes first because NaN would slip through both comparisons.
  if (!std::isfinite(date) || date < kFirstDate || date >= kLastDate) Damaged("签章日期无效");
  TGraphic seal;
  if (s.Remaining() > 0) seal = TGraphic::FromBytes(TGraphicKind::Bitmap, s.ReadBytes(s.Remaining()));
  // Members are assigned only after everything has been parsed, the picture included, so an error
  // above leaves the object as it was.
  FieldNames = std::move(names);
  Values = std::move(values);
  SignDate = date;
  seal_ = seal;
}

// ---------------------------------------------------------------- contents

void TSignContentBase::SetFieldName(const std::string& name) {
  if (name == fieldName_) return;
  // Called only for its error: an unknown field raises here, before fieldName_ is touched. The
  // equality test above spares an unchanged name this lookup.
  ReportField(*this, name);
  Updating(*this, [&] { fieldName_ = name; });
}

void TSignContentBase::SetFormatText(const std::string& text) {
  if (text != formatText_) Updating(*this, [&] { formatText_ = text; });
}

void TSignContentBase::Assign(const TContent& source) {
  TCaptionContent::Assign(source);
  // The cast is unchecked, so source must be one of the signature contents; a seal content and a
  // date content can be assigned to each other.
  const auto& src = static_cast<const TSignContentBase&>(source);
  SetFieldName(src.fieldName_);
  SetFormatText(src.formatText_);
}

void TSignContentBase::LoadFromStream(TStream& s) {
  TNotifyLock lock(*this);
  ReadCaptionFields(s);
  // Both strings are read before either setter runs, in the order SaveToStream writes them.
  std::string name = ReadStreamString(s), format = ReadStreamString(s);
  SetFieldName(name);
  SetFormatText(format);
}

void TSignContentBase::SaveToStream(TStream& s) {
  TCaptionContent::SaveToStream(s);
  WriteStreamString(s, fieldName_);
  WriteStreamString(s, formatText_);
}

bool TSignContentBase::RefreshReference() {
  TEasyReport* report = Report();
  TReportDataMap* map = report ? report->Form().ReferenceMap : nullptr;
  if (!map) return true;
  const int i = IndexOfMapField(*map, fieldName_);
  if (i < 0) return true;
  const std::string target = GetMapField(*map, i).second;
  // Set directly rather than through SetFieldName, so the mapped name is not looked up in the
  // present dataset.
  if (target != fieldName_) Updating(*this, [&] { fieldName_ = target; });
  return false;
}

TField* TSignContentBase::SignatureField() const { return ReportField(*this, fieldName_); }

bool TSignContentBase::ReadSignature(TSignData& data) const {
  TField* f = SignatureField();
  if (f->IsNull()) return false;
  auto* blob = dynamic_cast<TBlobField*>(f);
  // A field that is not a blob gives its text encoded back to GBK, the bytes the decoder then
  // works on.
  TMemoryStream s{blob ? blob->AsBytes() : gbk::Encode(f->AsString())};
  data.LoadFromStream(s, ReportNode(*this)->Supplier().RecordDecoder());
  return true;
}

TGraphic TSignContent::GetSeal() {
  TSignData data;
  if (!ReadSignature(data)) return TGraphic();
  std::vector<TField*> fields;
  if (!FieldsOf(*SignatureField()->DataSet(), data.FieldNames, fields)) return TGraphic();
  SignedFields.clear();
  if (!AllSigned(fields, data.Values, &SignedFields)) return TGraphic();
  return data.Seal();
}

std::string TSignDateContent::GetDateText() {
  TSignData data;
  if (!ReadSignature(data)) return {};
  TField* f = SignatureField();
  std::string names;
  // The stored names are given the signature field's own table prefix before the lookup, whereas
  // GetSeal uses them as stored.
  ReplaceTablePrefix(ExtractTableName(f->FieldName()), data.FieldNames, names);
  std::vector<TField*> fields;
  if (!FieldsOf(*f->DataSet(), names, fields)) return {};
  if (!AllSigned(fields, data.Values, nullptr)) return {};
  return FormatDateTime(FormatText().empty() ? "yyyy-mm-dd" : FormatText(), data.SignDate);
}

// ---------------------------------------------------------------- red seal

TGraphic RedSeal(const TGraphic& seal) {
  if (seal.Kind() != TGraphicKind::Bitmap || seal.NoPicture()) return seal;
  std::string b = seal.Bytes();
  auto* p = reinterpret_cast<unsigned char*>(b.data());
  const std::uint32_t offBits = le::U32(p + 10), infoSize = le::U32(p + 14);
  int width = 0, height = 0, bits = 0;
  std::uint32_t compression = 0, colours = 0;
  // The 12-byte header has 16-bit sizes and no compression or colour count, so those two stay 0.
  if (infoSize == 12) {
    width = le::U16(p + 18);
    height = le::U16(p + 20);
    bits = le::U16(p + 24);
  } else {
    width = static_cast<std::int32_t>(le::U32(p + 18));
    height = static_cast<std::int32_t>(le::U32(p + 22));
    bits = le::U16(p + 28);
    compression = le::U32(p + 30);
    colours = le::U32(p + 46);
  }
  // A negative height marks rows stored top-down. Every row is visited and treated alike, so only
  // the number of rows matters.
  height = height < 0 ? -height : height;
  if (bits <= 8) {
    // the palette's black entries become red; run-length pictures use the palette too
    const std::size_t entry = infoSize == 12 ? 3 : 4;
    std::size_t count = colours ? colours : (std::size_t{1} << bits);
    const std::size_t first = 14 + infoSize;
    // Limits the palette to what lies before the pixels: with a 40-byte header and pixels at 1078,
    // (1078 - 54) / 4 = 256 entries.
    count = std::min<std::size_t>(count, offBits > first ? (offBits - first) / entry : 0);
    for (std::size_t i = 0; i < count; ++i) {
      unsigned char* c = p + first + i * entry;
      if (c[0] == 0 && c[1] == 0 && c[2] == 0) SetRgb(c, 0xFF, 0, 0);
    }
    return TGraphic::FromBytes(TGraphicKind::Bitmap, std::move(b));
  }
  std::uint32_t redMask = bits == 16 ? 0x7C00u : 0x00FF0000u, colourMask = bits == 16 ? 0x7FFFu : 0x00FFFFFFu;
  if (compression == 3) {
    // bit fields: red, green and blue masks follow a 40-byte header, or sit at the same
    // place inside a larger one
    if (b.size() < 14u + 40u + 12u) return seal;
    redMask = le::U32(p + 54);
    colourMask = redMask | le::U32(p + 58) | le::U32(p + 62);
  } else if (compression != 0) {
    // Other compressions hold no plain pixels to edit, so the picture goes back unchanged.
    return seal;
  }
  // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, which gives (151 / 32) * 4 = 16
  // bytes.
  const std::int64_t stride = ((static_cast<std::int64_t>(width) * bits + 31) / 32) * 4;
  for (int y = 0; y < height; ++y) {
    unsigned char* row = p + offBits + y * stride;
    for (int x = 0; x < width; ++x) {
      if (bits == 24) {
        unsigned char* c = row + 3 * x;
        if (c[0] == 0 && c[1] == 0 && c[2] == 0) SetRgb(c, 0xFF, 0, 0);
      } else if (bits == 32) {
        unsigned char* c = row + 4 * x;
        if (compression == 0) {
          if (c[0] == 0 && c[1] == 0 && c[2] == 0) SetRgb(c, 0xFF, 0, 0);
        } else if ((le::U32(c) & colourMask) == 0) {
          // Only colour bits are replaced; bits outside the three masks, such as alpha, keep their
          // value.
          le::PutU32(c, (le::U32(c) & ~colourMask) | redMask);
        }
      } else if (bits == 16) {
        unsigned char* c = row + 2 * x;
        if ((le::U16(c) & colourMask) == 0) le::PutU16(c, static_cast<std::uint16_t>(redMask));
      }
    }
  }
  return TGraphic::FromBytes(TGraphicKind::Bitmap, std::move(b));
}

void RegisterSignContents(TReportClassRegister& reg) {
  reg.RegisterContent("TSignContent", MakeContent<TSignContent>);
  reg.RegisterContent("TSignDateContent", MakeContent<TSignDateContent>);
}
