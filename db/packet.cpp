/*
 * Checks data packets, writes them as a binary stream and reads them back, choosing between binary
 * and XML by file extension when saving and by content when loading. Writing checks the head and
 * the change order first, then fetches, checks and emits one row after another, and ends with a
 * CRC-32 of everything before it. Reading tests magic, version and checksum before it uses a
 * count, and tests counts against the remaining bytes before it reserves memory. Rows are either
 * kept with their values or handed to a sink as they are read. The last part stores index
 * descriptions as text and groups row versions into records.
 */
#include "db/packet.h"

#include "db/packetstream.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <zlib.h>

#include "base/textcodec.h"

namespace {

constexpr int kMaxFields = 4096;
// Counted in characters, not bytes: a name of 31 Chinese characters passes although it takes 93
// bytes in UTF-8.
constexpr std::size_t kMaxNameChars = 31;
constexpr char kMagic[4] = {'D', 'P', 'K', 'T'};
// Version 1 holds BCD values as doubles; version 2, written when there is a BCD field,
// holds them as decimal text.
constexpr std::uint16_t kVersion = 1;
constexpr std::uint16_t kDecimalVersion = 2;

// Groups the field types by how their values are checked and stored. None marks a type that a
// packet cannot hold.
enum class Kind { String, Integer, Boolean, Float, Decimal, DateTime, Bytes, None };

// A type not listed here falls to None and is refused by PacketTypeSupported, so a new field type
// has to be added here before packets can carry it. The integer types share a kind but not a
// width; WriteValue and ReadValue tell them apart by type.
Kind KindOf(TFieldType t) {
  switch (t) {
    case ftString: case ftFixedChar: case ftWideString: case ftGuid: case ftMemo: case ftFmtMemo:
      return Kind::String;
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint:
      return Kind::Integer;
    case ftBoolean:
      return Kind::Boolean;
    case ftFloat: case ftCurrency:
      return Kind::Float;
    case ftBCD: case ftFMTBcd:
      return Kind::Decimal;
    case ftDate: case ftTime: case ftDateTime: case ftTimeStamp:
      return Kind::DateTime;
    case ftBytes: case ftVarBytes: case ftBlob: case ftGraphic: case ftParadoxOle: case ftDBaseOle: case ftTypedBinary:
      return Kind::Bytes;
    default:
      return Kind::None;
  }
}

// String fields whose size limits their values (in GBK bytes).
bool SizedText(TFieldType t) { return t == ftString || t == ftFixedChar || t == ftGuid; }

// Rows are counted from 0 in the code and from 1 in messages, so row 0 is reported as 1.
std::string Where(std::size_t row, const TPacketField& f) {
  return "第 " + std::to_string(row + 1) + " 行的字段“" + f.name + "”";
}


}  // namespace

// Accepts an optional minus, at least one digit, and optionally a point with at least one digit
// after it. "-0.50" passes; ".5", "5.", "+5" and "1e5" do not. Integer and fraction digits are
// limited separately.
bool IsDecimalText(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  std::size_t intStart = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  std::size_t intDigits = i - intStart;
  // Leading zeros do not count toward the digit limit, but the last digit is kept even when it is
  // zero: "007" has one counted digit, and so has "000".
  std::size_t lead = 0;
  while (lead + 1 < intDigits && text[intStart + lead] == '0') ++lead;
  std::size_t fracDigits = 0;
  if (i < text.size() && text[i] == '.') {
    std::size_t fracStart = ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    fracDigits = i - fracStart;
    if (fracDigits == 0) return false;
  }
  // Comparing i with the size refuses anything left over after the number, such as a blank or an
  // exponent.
  return i == text.size() && intDigits > 0 && intDigits - lead <= kMaxDecimalDigits && fracDigits <= kMaxDecimalDigits;
}

// A number for a BCD field: its decimal text, or the digits of a double that reads back
// as the same double.
std::string PacketDecimalText(const Variant& v) {
  // Text is passed on as it stands, so digits beyond the precision of a double survive. The caller
  // has already tested it with IsDecimalText.
  if (v.Type() == VarType::String) return v.AsString();
  char b[40];
  std::snprintf(b, sizeof b, "%.15g", v.AsFloat());
  // 15 digits give the short form for most values, and 17 are enough to restore any double. 0.1
  // stays "0.1", but 0.1 + 0.2 prints as "0.3" with 15 digits, which reads back differently, so it
  // becomes "0.30000000000000004".
  if (std::strtod(b, nullptr) != v.AsFloat()) std::snprintf(b, sizeof b, "%.17g", v.AsFloat());
  return b;
}

// A BCD value read back: decimal text stays text; other number forms become a double.
bool PacketDecimalFromText(const std::string& text, Variant& out) {
  // Leaves out untouched when the text is refused. The second form below is needed because
  // PacketDecimalText can produce an exponent: 1e20 as a double is written as "1e+20", which is
  // not decimal text.
  if (IsDecimalText(text)) {
    out = Variant(text);
    return true;
  }
  // The character list keeps strtod from accepting its other forms, such as "inf", "nan",
  // hexadecimal numbers or leading blanks.
  if (text.empty() || text.size() > 40 || text.find_first_not_of("0123456789+-.eE") != std::string::npos) return false;
  char* end = nullptr;
  double d = std::strtod(text.c_str(), &end);
  // Requires that strtod consumed the whole text, which refuses "1-2" or "1e", and that the result
  // is finite, which refuses "1e999".
  if (end != text.c_str() + text.size() || !std::isfinite(d) || text[0] == ' ') return false;
  out = Variant(d);
  return true;
}

bool PacketTypeSupported(TFieldType type) { return KindOf(type) != Kind::None; }

// Tests only the kind of the value; length and range are left to CheckTextBytes and CheckValue.
// Null fits every field. Some kinds are wider than the field: a number may stand for a date, and a
// string may stand for bytes.
bool PacketValueFits(const TPacketField& field, const Variant& v) {
  if (v.IsEmptyOrNull()) return true;
  switch (KindOf(field.type)) {
    case Kind::String: return v.Type() == VarType::String;
    case Kind::Integer: return v.Type() == VarType::Integer;
    case Kind::Boolean: return v.Type() == VarType::Boolean;
    case Kind::Float: return v.IsNumeric();
    case Kind::Decimal: return v.IsNumeric() || (v.Type() == VarType::String && IsDecimalText(v.AsString()));
    case Kind::DateTime: return v.Type() == VarType::DateTime || v.IsNumeric();
    case Kind::Bytes: return v.Type() == VarType::Bytes || v.Type() == VarType::String;
    case Kind::None: return false;
  }
  return false;
}

// The owner is text for the message, empty for the packet's own parameters and the field's name in
// brackets otherwise. Arrays are refused here because WriteTagged has no tag for them.
static void CheckParam(const TPacketParam& p, const std::string& owner) {
  if (p.name.empty()) throw EPacketError("数据包的参数没有名称" + owner);
  switch (p.value.Type()) {
    case VarType::Array: throw EPacketError("数据包的参数“" + p.name + "”" + owner + "是数组");
    default: break;
  }
}

// Checks everything that does not depend on rows, so a stream can be refused before its first byte
// is handed out. The checks run in the order of the members and stop at the first fault.
void ValidatePacketHead(const TPacket& head) {
  const auto& fields = head.fields;
  if (fields.size() > static_cast<std::size_t>(kMaxFields))
    throw EPacketError("数据包的字段过多（" + std::to_string(fields.size()) + " 个）");
  for (const auto& p : head.params) CheckParam(p, "");
  for (const auto& f : fields) {
    std::size_t chars = 0;
    // The loop has no step of its own: NextUtf8 moves pos past one character.
    for (std::size_t pos = 0; pos < f.name.size();) {
      gbk::NextUtf8(f.name, pos);
      ++chars;
    }
    if (chars == 0) throw EPacketError("数据包的字段没有名称");
    if (chars > kMaxNameChars)
      throw EPacketError("数据包的字段名“" + f.name + "”超过 " + std::to_string(kMaxNameChars) + " 个字符");
    if (!PacketTypeSupported(f.type))
      throw EPacketError("数据包的字段“" + f.name + "”的类型不能存入数据包（" + std::to_string(int(f.type)) + "）");
    // Negative and oversized numbers are sorted out first; FieldSizeAllowed then decides what the
    // particular type permits.
    if (f.size < 0 || f.precision < 0 || f.size > 0x7FFFFFF || f.precision > 0xFFFF ||
        !FieldSizeAllowed(f.type, f.size, f.precision))
      throw EPacketError("数据包的字段“" + f.name + "”的长度无效（" + std::to_string(f.size) + "）");
    if (f.attributes & ~pfAllAttributes) throw EPacketError("数据包的字段“" + f.name + "”有未知的属性");
    for (const auto& p : f.params) CheckParam(p, "（字段“" + f.name + "”）");
  }
}

// Checks the links between rows, for which the heads of all rows are needed at once. It works on
// heads alone, so it serves streams whose values have not been fetched.
void ValidatePacketChangeOrder(const TPacket& head, const std::vector<TPacketRowHead>& rows) {
  std::vector<char> inLog(rows.size(), 0);
  for (std::int32_t r : head.changeOrder) {
    // The sign is tested before the cast, since a negative number would become a huge index. The
    // message adds 1 in 64 bits because the largest 32-bit number plus 1 would overflow.
    if (r < 0 || static_cast<std::size_t>(r) >= rows.size())
      throw EPacketError("数据包的修改记录指向不存在的第 " + std::to_string(std::int64_t{r} + 1) + " 行");
    if (inLog[static_cast<std::size_t>(r)])
      throw EPacketError("数据包的修改记录两次指向第 " + std::to_string(std::int64_t{r} + 1) + " 行");
    inLog[static_cast<std::size_t>(r)] = 1;
  }
  // A row with an original is a later version of that row's record: a change or the
  // deletion of a version that still stands, and the only row that follows it.
  std::vector<char> followed(rows.size(), 0);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::int32_t o = rows[i].original;
    if (o < 0 || static_cast<std::size_t>(o) >= i) continue;  // the row check refuses a later original
    const std::uint8_t state = rows[i].state;
    const std::uint8_t from = rows[static_cast<std::size_t>(o)].state;
    // A follower must be a modification or deletion and must not be an insertion, since an
    // inserted row starts a record of its own.
    const bool change = (state & rsInserted) == 0 && (state & (rsModified | rsDeleted)) != 0;
    // The row it follows must not be deleted already and must be marked as original, inserted or
    // modified.
    const bool version = (from & rsDeleted) == 0 && (from & (rsOriginal | rsInserted | rsModified)) != 0;
    // Each row may be followed once, so versions form a chain and never a fork. Rows 0, 1, 2 with
    // originals -1, 0, 1 pass; with originals -1, 0, 0 the last one is refused because row 0 is
    // already followed.
    if (!change || !version || followed[static_cast<std::size_t>(o)])
      throw EPacketError("Packet row " + std::to_string(i + 1) + " names row " + std::to_string(std::int64_t{o} + 1) +
                         " as its original, which the change log cannot have changed");
    followed[static_cast<std::size_t>(o)] = 1;
  }
}

namespace {
// The checks of a stored row's values: a text's size in bytes, and a value's range.
void CheckTextBytes(std::size_t i, const TPacketField& f, std::size_t bytes);
// Declared ahead because ValidatePacketRow uses both checks before their definitions further down.
void CheckValue(std::size_t i, const TPacketField& f, const Variant& v);

// An original of -1 means that the row has none. Otherwise it must lie before the row, so row 0
// can only have -1. This order lets PacketRecords resolve versions in a single pass.
void CheckRowHead(std::size_t i, const TPacketRowHead& row) {
  if (row.state & ~rsAllStates) throw EPacketError("数据包第 " + std::to_string(i + 1) + " 行的状态未知");
  if (row.original < -1 || row.original >= static_cast<std::int64_t>(i))
    throw EPacketError("数据包第 " + std::to_string(i + 1) + " 行指向的原始行不在它之前");
}
}  // namespace

// The steps build on each other: the number of values is tested before they are indexed, and the
// kind of a value before it is converted for the length and range checks.
void ValidatePacketRow(const TPacket& head, std::size_t i, const TPacketRowHead& row, const std::vector<Variant>& values) {
  const auto& fields = head.fields;
  if (values.size() != fields.size())
    throw EPacketError("数据包第 " + std::to_string(i + 1) + " 行有 " + std::to_string(values.size()) +
                       " 个值，而字段有 " + std::to_string(fields.size()) + " 个");
  CheckRowHead(i, row);
  for (std::size_t k = 0; k < fields.size(); ++k) {
    const TPacketField& f = fields[k];
    const Variant& v = values[k];
    if (!PacketValueFits(f, v)) throw EPacketError("数据包" + Where(i, f) + "的值类型不符");
    if (v.IsEmptyOrNull()) continue;
    // The length is measured in GBK bytes, the form in which the text is stored: "张三" counts as 4,
    // although it takes 6 bytes in UTF-8.
    if (SizedText(f.type)) CheckTextBytes(i, f, gbk::ByteLength(v.AsString()));
    CheckValue(i, f, v);
  }
}

namespace {
// A field size of 0 sets no limit. The binary reader passes the stored length here directly,
// without decoding the text.
void CheckTextBytes(std::size_t i, const TPacketField& f, std::size_t bytes) {
  if (f.size > 0 && bytes > static_cast<std::size_t>(f.size))
    throw EPacketError("数据包" + Where(i, f) + "的文本超过字段长度（" + std::to_string(f.size) + " 字节）");
}

// Expects a non-null value that has passed PacketValueFits. The range test matters because
// WriteValue narrows integers with plain casts, which would turn 40000 in a Smallint field into
// -25536. Largeint needs no test, as it holds every 64-bit value.
void CheckValue(std::size_t i, const TPacketField& f, const Variant& v) {
  if (f.type == ftSmallint || f.type == ftWord || f.type == ftInteger || f.type == ftAutoInc) {
    std::int64_t x = v.AsInt64();
    bool ok = f.type == ftSmallint ? (x >= -32768 && x <= 32767)
              : f.type == ftWord   ? (x >= 0 && x <= 65535)
                                   : (x >= std::numeric_limits<std::int32_t>::min() && x <= std::numeric_limits<std::int32_t>::max());
    if (!ok) throw EPacketError("数据包" + Where(i, f) + "的数值超出范围");
  }
  // The finite test must stay beside the date range test: NaN compares false with both bounds and
  // would pass that one. Decimal text is left out because IsDecimalText admits digits only.
  if ((KindOf(f.type) == Kind::Float || KindOf(f.type) == Kind::DateTime ||
       (KindOf(f.type) == Kind::Decimal && v.Type() != VarType::String)) &&
      !std::isfinite(v.AsFloat()))
    throw EPacketError("数据包" + Where(i, f) + "的数值无效");
  // Dates run from 0001-01-01 to 9999-12-31.
  if (KindOf(f.type) == Kind::DateTime && (v.AsFloat() <= -693594.0 || v.AsFloat() >= 2958466.0))
    throw EPacketError("数据包" + Where(i, f) + "的日期超出范围");
}
}  // namespace

static std::vector<TPacketRowHead> PacketRowHeads(const TPacket& packet) {
  std::vector<TPacketRowHead> heads(packet.rows.size());
  for (std::size_t i = 0; i < heads.size(); ++i)
    heads[i] = {packet.rows[i].state, packet.rows[i].original, packet.rows[i].tag};
  return heads;
}

// The head comes first because the rows are checked against its fields. An original that is not
// before its row is skipped by the change order check and refused afterwards by the row check.
void TPacket::Validate() const {
  ValidatePacketHead(*this);
  std::vector<TPacketRowHead> heads = PacketRowHeads(*this);
  ValidatePacketChangeOrder(*this, heads);
  for (std::size_t i = 0; i < rows.size(); ++i) ValidatePacketRow(*this, i, heads[i], rows[i].values);
}

TPacketFormat PacketFormatForFile(std::string_view fileName) {
  // Names of fewer than four characters cannot end in ".xml", and without this test the
  // subtraction below would wrap around.
  if (fileName.size() < 4) return TPacketFormat::Binary;
  std::string_view ext = fileName.substr(fileName.size() - 4);
  std::string lower;
  // Folds only the Latin letters and does not depend on the locale, so "DATA.XML" is recognized on
  // every system.
  for (char c : ext) lower += static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
  return lower == ".xml" ? TPacketFormat::Xml : TPacketFormat::Binary;
}

std::string WritePacket(const TPacket& packet, TPacketFormat format) {
  return format == TPacketFormat::Xml ? WritePacketXml(packet) : WritePacketBinary(packet);
}

bool LooksLikeBinaryPacket(std::string_view bytes) {
  return bytes.size() >= 4 && std::memcmp(bytes.data(), kMagic, 4) == 0;
}

// The content decides the format, not a file name. The binary test comes first as it compares just
// four bytes; empty input gets a message of its own.
TPacket ReadPacket(std::string_view bytes) {
  if (LooksLikeBinaryPacket(bytes)) return ReadPacketBinary(bytes);
  if (LooksLikeXmlPacket(bytes)) return ReadPacketXml(bytes);
  if (bytes.empty()) throw EPacketError("数据包是空的");
  throw EPacketError("数据不是数据包");
}

// ---- binary ----

namespace {

// The standard CRC-32 (zlib's, which takes several bytes at a time), continued from the
// value of the bytes before (0 for none).
std::uint32_t StandardCrc(std::string_view bytes, std::uint32_t before = 0) {
  // crc32_z takes the length as size_t, so a large piece is not cut to 32 bits. Continuing from
  // the earlier value gives the same checksum as one call over all bytes.
  return static_cast<std::uint32_t>(::crc32_z(before, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// Collects bytes and hands them to the sink in pieces, keeping the checksum of all of them.
class Writer {
 public:
  // Only a reference to the sink is kept, so the sink must outlive the writer.
  explicit Writer(const TPacketSink& sink) : sink_(sink) {}
  // The checksum has to take in the buffer before it is cleared. An empty buffer leaves the
  // checksum as it is, but the sink still gets a call with an empty piece.
  void Flush() {
    crc_ = StandardCrc(out_, crc_);
    sink_(out_);
    out_.clear();
  }
  // Called between rows, so 65536 bytes is a threshold and not an upper bound: the head with its
  // parameters, or one large row, can make the buffer longer.
  void MaybeFlush() {
    if (out_.size() >= 65536) Flush();
  }
  // Flushes and then hands over the checksum of everything written, as the packet ends.
  void Finish() {
    // The checksum goes to the sink directly and not through Flush, since it must not cover
    // itself. The reader likewise cuts off the last four bytes before checking.
    Flush();
    U32(crc_);
    sink_(out_);
    out_.clear();
  }
  void U8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void U16(std::uint16_t v) { Raw(v, 2); }
  void U32(std::uint32_t v) { Raw(v, 4); }
  void I32(std::int32_t v) { Raw(static_cast<std::uint32_t>(v), 4); }
  void I64(std::int64_t v) { Raw(static_cast<std::uint64_t>(v), 8); }
  void Double(double d) {
    // Copies the bit pattern, so the value comes back exactly, down to the sign of zero.
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    Raw(bits, 8);
  }
  void Bytes(std::string_view b) {
    U32(static_cast<std::uint32_t>(b.size()));
    out_.append(b);
  }
  // The length prefix has 16 bits and counts GBK bytes. A longer name must be refused, because a
  // cut length would shift everything read after it.
  void Name(std::string_view utf8) {
    std::string g = gbk::Encode(utf8);
    if (g.size() > 0xFFFF) throw EPacketError("数据包中的名称过长");
    U16(static_cast<std::uint16_t>(g.size()));
    out_.append(g);
  }
  void Text(std::string_view utf8) { Bytes(gbk::Encode(utf8)); }
  // For bytes that carry no length prefix because the reader can work out their number, as with a
  // row's null flags.
  std::string& Out() { return out_; }

 private:
  const TPacketSink& sink_;
  std::uint32_t crc_ = 0;
  // Writes the lowest byte first whatever the machine's own order is: 0x1234 in two bytes becomes
  // 34 12.
  void Raw(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  std::string out_;
};

// Walks over the bytes without copying them. The bytes must outlive the reader and every view that
// Take returns.
class Reader {
 public:
  explicit Reader(std::string_view data) : d_(data) {}
  // Cannot wrap around, because each step forward follows a call of Need and pos_ therefore stays
  // within the data.
  std::size_t Remaining() const { return d_.size() - pos_; }
  std::size_t Pos() const { return pos_; }
  void Need(std::size_t n) const {
    // Compares with the remaining bytes instead of adding to pos_, so a huge length from the data
    // cannot overflow the sum.
    if (n > Remaining()) throw EPacketError("数据包不完整（在第 " + std::to_string(pos_) + " 字节处中断）");
  }
  std::uint64_t Raw(int n) {
    Need(static_cast<std::size_t>(n));
    std::uint64_t v = 0;
    // The cast to unsigned char prevents sign extension; a byte FF taken as a signed char would
    // set all the higher bits as well.
    for (int i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(d_[pos_ + i])) << (8 * i);
    pos_ += static_cast<std::size_t>(n);
    return v;
  }
  std::uint8_t U8() { return static_cast<std::uint8_t>(Raw(1)); }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Raw(2)); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(Raw(4)); }
  std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
  std::int64_t I64() { return static_cast<std::int64_t>(Raw(8)); }
  double Double() {
    std::uint64_t bits = Raw(8);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
  }
  std::string_view Take(std::size_t n) {
    Need(n);
    std::string_view r = d_.substr(pos_, n);
    pos_ += n;
    return r;
  }
  // Take checks the length before the string is made, so a false length fails without a large
  // allocation.
  std::string Bytes() { return std::string(Take(U32())); }
  std::string Name() { return gbk::Decode(Take(U16())); }
  std::string Text() { return gbk::Decode(Take(U32())); }

 private:
  std::string_view d_;
  std::size_t pos_ = 0;
};

// These numbers are stored in the packets, so existing ones must keep their meaning. Only
// parameters carry a tag; the values of a row get their type from the field.
enum ValueTag : std::uint8_t { tagNull = 0, tagString = 1, tagInteger = 2, tagFloat = 3, tagBoolean = 4, tagDateTime = 5, tagBytes = 6 };

// Some kinds merge on the way: Empty is read back as Null and Decimal as String.
void WriteTagged(Writer& w, const Variant& v) {
  switch (v.Type()) {
    case VarType::Empty:
    case VarType::Null: w.U8(tagNull); break;
    case VarType::String:
    case VarType::Decimal: w.U8(tagString); w.Text(v.AsString()); break;
    case VarType::Integer: w.U8(tagInteger); w.I64(v.AsInt64()); break;
    case VarType::Float: w.U8(tagFloat); w.Double(v.AsFloat()); break;
    case VarType::Boolean: w.U8(tagBoolean); w.U8(v.AsBoolean() ? 1 : 0); break;
    case VarType::DateTime: w.U8(tagDateTime); w.Double(v.AsFloat()); break;
    case VarType::Bytes: w.U8(tagBytes); w.Bytes(v.Bytes()); break;
    case VarType::Array: throw EPacketError("数据包的参数是数组");
  }
}

Variant ReadTagged(Reader& r) {
  std::uint8_t tag = r.U8();
  switch (tag) {
    case tagNull: return Variant::Null();
    case tagString: return Variant(r.Text());
    case tagInteger: return Variant(r.I64());
    case tagFloat: return Variant(r.Double());
    case tagBoolean: {
      std::uint8_t b = r.U8();
      // Only 0 and 1 are ever written, so another byte is taken as damage rather than as true.
      if (b > 1) throw EPacketError("数据包已损坏（逻辑值错误）");
      return Variant(b == 1);
    }
    case tagDateTime: return Variant::FromDateTime(r.Double());
    case tagBytes: return Variant::FromBytes(r.Bytes());
    default: throw EPacketError("数据包已损坏（未知的值标记 " + std::to_string(tag) + "）");
  }
}

void WriteParams(Writer& w, const std::vector<TPacketParam>& params) {
  w.U32(static_cast<std::uint32_t>(params.size()));
  for (const auto& p : params) {
    w.Name(p.name);
    WriteTagged(w, p.value);
  }
}

std::vector<TPacketParam> ReadParams(Reader& r) {
  std::uint32_t n = r.U32();
  std::vector<TPacketParam> params;
  // Each parameter takes at least 3 bytes; the count is checked against the data first.
  r.Need(static_cast<std::size_t>(n) * 3);
  // The 3 bytes are the length of an empty name (2) and a null tag (1). Reserving after the check
  // keeps a false count from asking for memory out of proportion to the data.
  params.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    TPacketParam p;
    p.name = r.Name();
    p.value = ReadTagged(r);
    params.push_back(std::move(p));
  }
  return params;
}

// Expects a non-null value that ValidatePacketRow has accepted. Fixed-width types are written
// bare; decimals, texts and bytes get a 32-bit length in front. ReadValue must mirror every case.
void WriteValue(Writer& w, TFieldType type, const Variant& v) {
  switch (type) {
    case ftSmallint: w.U16(static_cast<std::uint16_t>(static_cast<std::int16_t>(v.AsInt64()))); break;
    case ftWord: w.U16(static_cast<std::uint16_t>(v.AsInt64())); break;
    case ftInteger: case ftAutoInc: w.I32(static_cast<std::int32_t>(v.AsInt64())); break;
    case ftLargeint: w.I64(v.AsInt64()); break;
    case ftBoolean: w.U8(v.AsBoolean() ? 1 : 0); break;
    default:
      switch (KindOf(type)) {
        case Kind::Decimal: w.Bytes(PacketDecimalText(v)); break;
        case Kind::Float:
        case Kind::DateTime: w.Double(v.AsFloat()); break;
        case Kind::String: w.Text(v.AsString()); break;
        case Kind::Bytes: w.Bytes(v.Type() == VarType::Bytes ? v.Bytes() : v.AsString()); break;
        default: throw EPacketError("数据包不能保存该字段类型");
      }
  }
}

// The counterpart of WriteValue; version is needed only for decimals.
Variant ReadValue(Reader& r, TFieldType type, std::uint16_t version) {
  switch (type) {
    // Reading through int16_t restores the sign: the bytes FF FF give -1 here but 65535 for a Word
    // field.
    case ftSmallint: return Variant(static_cast<int>(static_cast<std::int16_t>(r.U16())));
    case ftWord: return Variant(static_cast<int>(r.U16()));
    case ftInteger: case ftAutoInc: return Variant(static_cast<int>(r.I32()));
    case ftLargeint: return Variant(r.I64());
    case ftBoolean: {
      std::uint8_t b = r.U8();
      if (b > 1) throw EPacketError("数据包已损坏（逻辑值错误）");
      return Variant(b == 1);
    }
    default:
      switch (KindOf(type)) {
        case Kind::Decimal: {
          if (version < kDecimalVersion) return Variant(r.Double());
          Variant v;
          if (!PacketDecimalFromText(r.Bytes(), v)) throw EPacketError("数据包已损坏（十进制数错误）");
          return v;
        }
        case Kind::Float: return Variant(r.Double());
        case Kind::DateTime: return Variant::FromDateTime(r.Double());
        case Kind::String: return Variant(r.Text());
        case Kind::Bytes: return Variant::FromBytes(r.Bytes());
        default: throw EPacketError("数据包已损坏（字段类型错误）");
      }
  }
}

}  // namespace

// Writes magic, version, flags, three counts, parameters, fields, rows, change order and checksum,
// in the order ReadBinary expects. The head is checked before any output, but a bad row is found
// only when its turn comes. Earlier pieces may have reached the sink by then, so the caller must
// discard them when this throws.
void WritePacketStreamBinary(const TPacket& packet, const std::vector<TPacketRowHead>& rows,
                             const TPacketRowValues& rowValues, const TPacketSink& sink) {
  ValidatePacketHead(packet);
  ValidatePacketChangeOrder(packet, rows);
  Writer w(sink);
  for (char c : kMagic) w.U8(static_cast<std::uint8_t>(c));
  // A single decimal field is enough to raise the version; other packets keep version 1, whose
  // layout is the same for them.
  bool decimals = false;
  for (const auto& f : packet.fields) decimals = decimals || KindOf(f.type) == Kind::Decimal;
  w.U16(decimals ? kDecimalVersion : kVersion);
  w.U16(0);
  w.U32(static_cast<std::uint32_t>(packet.fields.size()));
  w.U32(static_cast<std::uint32_t>(rows.size()));
  w.U32(static_cast<std::uint32_t>(packet.changeOrder.size()));
  // The rows' tags, when a row has one, as one more parameter.
  std::vector<TPacketParam> params;
  // A parameter with the reserved name is dropped, even when it comes from the caller. The reader
  // refuses a packet with two tag lists.
  for (const TPacketParam& prm : packet.params)
    if (prm.name != kPacketRowTagsParam) params.push_back(prm);
  // When all tags are 0 the list is left out, and the reader then gives each row the tag 0.
  if (std::any_of(rows.begin(), rows.end(), [](const TPacketRowHead& h) { return h.tag != 0; })) {
    std::string tags;
    tags.reserve(rows.size() * 8);
    // Eight bytes per row, lowest first, so the tag of row i starts at byte 8 * i.
    for (const TPacketRowHead& h : rows)
      for (int b = 0; b < 8; ++b) tags += static_cast<char>((h.tag >> (8 * b)) & 0xFF);
    params.push_back({kPacketRowTagsParam, Variant::FromBytes(tags)});
  }
  WriteParams(w, params);
  for (const auto& f : packet.fields) {
    w.Name(f.name);
    w.U8(f.type);
    w.I32(f.size);
    w.I32(f.precision);
    w.U32(f.attributes);
    WriteParams(w, f.params);
  }
  const std::size_t nf = packet.fields.size();
  // One bit per field, rounded up to whole bytes: 11 fields need (11 + 7) / 8 = 2 bytes.
  std::string nulls((nf + 7) / 8, '\0');
  std::vector<Variant> values;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Resetting to null before each call keeps a value of the previous row from remaining in a
    // field that the callback does not set.
    values.assign(nf, Variant::Null());
    rowValues(i, values);
    // The callback may replace the whole list, so the check, which includes the number of values,
    // must come before the indexing below.
    ValidatePacketRow(packet, i, rows[i], values);
    w.U8(rows[i].state);
    w.I32(rows[i].original);
    std::fill(nulls.begin(), nulls.end(), '\0');
    // Field k has bit k % 8 of byte k / 8, so field 9 sets the value 2 in the second byte. The
    // reader tests the same bit.
    for (std::size_t k = 0; k < nf; ++k)
      if (values[k].IsEmptyOrNull()) nulls[k / 8] = static_cast<char>(nulls[k / 8] | (1 << (k % 8)));
    w.Out().append(nulls);
    // A null field takes no bytes at all; its flag alone tells the reader to skip it.
    for (std::size_t k = 0; k < nf; ++k)
      if (!values[k].IsEmptyOrNull()) WriteValue(w, packet.fields[k].type, values[k]);
    w.MaybeFlush();
  }
  for (std::int32_t r : packet.changeOrder) w.I32(r);
  w.Finish();
}

void WritePacketStream(const TPacket& head, const std::vector<TPacketRowHead>& rows, const TPacketRowValues& values,
                       TPacketFormat format, const TPacketSink& sink) {
  if (format == TPacketFormat::Xml) WritePacketStreamXml(head, rows, values, sink);
  else WritePacketStreamBinary(head, rows, values, sink);
}

namespace {
// Builds the packet in memory through the stream writer, so both ways of writing share the same
// checks and layout. Row heads are copied first, and the values are copied row by row as the
// writer asks for them.
std::string WriteWhole(const TPacket& packet, TPacketFormat format) {
  std::string out;
  WritePacketStream(
      packet, PacketRowHeads(packet), [&](std::size_t i, std::vector<Variant>& v) { v = packet.rows[i].values; }, format,
      [&](std::string_view bytes) { out.append(bytes); });
  return out;
}
}  // namespace

std::string WritePacketBinary(const TPacket& packet) { return WriteWhole(packet, TPacketFormat::Binary); }
std::string WritePacketXml(const TPacket& packet) { return WriteWhole(packet, TPacketFormat::Xml); }

namespace {
// What a check of the packet's contents found, reported as damage.
EPacketError Damaged(const EPacketError& e) { return EPacketError(std::string("数据包已损坏：") + e.what()); }

// Checks the magic, length, version and checksum of a binary packet; returns the bytes
// the checksum covers and sets version.
std::string_view CheckBinaryFrame(std::string_view bytes, std::uint16_t& version) {
  if (bytes.size() < 4 || std::memcmp(bytes.data(), kMagic, 4) != 0) throw EPacketError("数据不是二进制数据包");
  // 24 bytes are the fixed part: magic 4, version 2, flags 2, three counts of 4, and the checksum
  // 4.
  if (bytes.size() < 24) throw EPacketError("数据包不完整");
  Reader head(bytes);
  head.Take(4);
  version = head.U16();
  // The version is tested before the checksum, so a packet of another version is reported as such
  // and not as damaged.
  if (version != kVersion && version != kDecimalVersion)
    throw EPacketError("数据包的版本为 " + std::to_string(version) + "，本程序不能读取");
  // Each byte is masked to 0 to 255, because a signed char above 127 would otherwise bring its
  // sign bits into the sum.
  std::uint32_t stored = static_cast<std::uint32_t>(bytes[bytes.size() - 4] & 0xFF) |
                         static_cast<std::uint32_t>(bytes[bytes.size() - 3] & 0xFF) << 8 |
                         static_cast<std::uint32_t>(bytes[bytes.size() - 2] & 0xFF) << 16 |
                         static_cast<std::uint32_t>(bytes[bytes.size() - 1] & 0xFF) << 24;
  // The checksum is cut off here, so the reader built on this view cannot take it for data.
  std::string_view body = bytes.substr(0, bytes.size() - 4);
  if (StandardCrc(body) != stored) throw EPacketError("数据包已损坏（校验和不符）");
  return body;
}

// The nf field descriptions of a binary packet.
void ReadBinaryFields(Reader& r, std::uint32_t nf, TPacket& p) {
  // A field takes at least 19 bytes: name length 2, type 1, size, precision and attributes 4 each,
  // parameter count 4. The 16 used here lies below that, so it refuses impossible counts without
  // refusing a valid packet.
  r.Need(static_cast<std::size_t>(nf) * 16);
  p.fields.reserve(nf);
  for (std::uint32_t i = 0; i < nf; ++i) {
    TPacketField f;
    f.name = r.Name();
    std::uint8_t type = r.U8();
    // The byte is tested before it is stored as the field's type, since ReadValue later chooses
    // the width of every value by it.
    if (!PacketTypeSupported(static_cast<TFieldType>(type)))
      throw EPacketError("数据包已损坏（字段类型 " + std::to_string(type) + " 错误）");
    f.type = static_cast<TFieldType>(type);
    f.size = r.I32();
    f.precision = r.I32();
    f.attributes = r.U32();
    f.params = ReadParams(r);
    p.fields.push_back(std::move(f));
  }
}

// Row i's head and values to the sink, each checked as it is read (texts as stored).
void ReadBinaryRowToSink(Reader& r, const TPacket& p, std::uint32_t i, const TPacketRowHead& head,
                         std::string_view nulls, std::uint16_t version, TPacketValueSink& sink) {
  const std::uint32_t nf = static_cast<std::uint32_t>(p.fields.size());
  try {
    // The head is checked before the sink hears of the row. A value can still fail after Row was
    // called, so the sink may be left with a partly delivered row.
    CheckRowHead(i, head);
    sink.Row(i, head);
    for (std::uint32_t k = 0; k < nf; ++k) {
      // The sink is not called for a null field; a field without a call between two rows is null.
      if ((static_cast<unsigned char>(nulls[k / 8]) >> (k % 8)) & 1) continue;
      const TPacketField& f = p.fields[k];
      if (KindOf(f.type) == Kind::String) {
        // The stored bytes are the text's GBK bytes: they decode and encode back as they are.
        const std::string_view text = r.Take(r.U32());
        if (SizedText(f.type)) CheckTextBytes(i, f, text.size());
        // The text is a view into the packet's bytes in GBK, not a UTF-8 copy, and is valid only
        // as long as those bytes are.
        sink.Text(static_cast<int>(k), text);
      } else {
        const Variant v = ReadValue(r, f.type, version);
        // Integers are read at their own width, so only numbers with a fraction can be out of range.
        if (KindOf(f.type) != Kind::Integer) CheckValue(i, f, v);
        sink.Value(static_cast<int>(k), v);
      }
    }
  } catch (const EPacketError& e) {
    // What reading finds is reported as it is; what the checks find, as damage.
    const std::string_view what = e.what();
    // rfind with position 0 tests for a prefix. Messages that already say incomplete or damaged
    // pass unchanged, so the damage prefix is not put in front twice.
    if (what.rfind("数据包不完整", 0) == 0 || what.rfind("数据包已损坏", 0) == 0) throw;
    throw Damaged(e);
  }
}

// Reads a binary packet. Without a sink the rows keep their values and the whole packet is
// checked at the end; with one, the head is checked before the rows and each row as it is
// read, and its values go to the sink (texts as stored).
TPacket ReadBinary(std::string_view bytes, TPacketValueSink* sink) {
  std::uint16_t version = 0;
  Reader r(CheckBinaryFrame(bytes, version));
  r.Take(8);  // magic, version, flags
  // The declarators are evaluated from left to right, so the counts are read in stored order:
  // fields, rows, changes.
  std::uint32_t nf = r.U32(), nr = r.U32(), nc = r.U32();
  if (nf > static_cast<std::uint32_t>(kMaxFields)) throw EPacketError("数据包已损坏（字段数错误）");
  TPacket p;
  p.params = ReadParams(r);
  // The rows' tags come as a parameter, which is no parameter of the packet's own.
  std::string tags;
  bool tagged = false;
  // Takes the tag list out of the parameters, so callers see only their own. The iterator moves on
  // only when nothing was erased, as erase returns the next element.
  for (auto it = p.params.begin(); it != p.params.end();) {
    if (it->name != kPacketRowTagsParam) {
      ++it;
      continue;
    }
    // One list of tags: a second would say other identities of the same rows.
    if (tagged || it->value.Type() != VarType::Bytes) throw EPacketError("数据包已损坏（记录标识错误）");
    tagged = true;
    tags = it->value.Bytes();
    it = p.params.erase(it);
  }
  // This length check makes the indexing in tagOf valid for every row. An absent or empty list
  // passes and stands for tags of 0.
  if (!tags.empty() && tags.size() != static_cast<std::size_t>(nr) * 8)
    throw EPacketError("数据包已损坏（记录标识的个数与记录数不符）");
  auto tagOf = [&](std::uint32_t i) {
    // Starts with the highest byte, the last of the eight, and shifts it up, which undoes the
    // lowest-first order of the writer.
    std::uint64_t tag = 0;
    if (!tags.empty())
      for (int b = 7; b >= 0; --b) tag = (tag << 8) | static_cast<unsigned char>(tags[static_cast<std::size_t>(i) * 8 + static_cast<std::size_t>(b)]);
    return tag;
  };
  ReadBinaryFields(r, nf, p);
  if (sink) {
    // The sink may set itself up from the fields in Begin, so it must not get a head that would be
    // refused later.
    try {
      ValidatePacketHead(p);
    } catch (const EPacketError& e) {
      throw Damaged(e);
    }
    sink->Begin(p);
  }
  // A row takes at least 5 bytes plus its null flags; the count is checked before reserving.
  const std::size_t nullBytes = (nf + 7) / 8;
  // The 5 bytes are the state (1) and the original (4). They keep the product above zero even for
  // a packet without fields, so a false row count is still caught.
  r.Need(static_cast<std::size_t>(nr) * (5 + nullBytes));
  if (sink) sink->Rows(nr);
  p.rows.reserve(nr);
  std::vector<TPacketRowHead> heads;
  if (sink) heads.reserve(nr);
  for (std::uint32_t i = 0; i < nr; ++i) {
    TPacketRow row;
    row.state = r.U8();
    row.original = r.I32();
    row.tag = tagOf(i);
    std::string_view nulls = r.Take(nullBytes);
    // With a sink the rows kept in the packet have their heads but no values. The heads are also
    // collected separately, because the change order check takes a list of them.
    if (sink) {
      const TPacketRowHead head{row.state, row.original, row.tag};
      ReadBinaryRowToSink(r, p, i, head, nulls, version, *sink);
      heads.push_back(head);
    } else {
      row.values.reserve(nf);
      for (std::uint32_t k = 0; k < nf; ++k) {
        bool isNull = (static_cast<unsigned char>(nulls[k / 8]) >> (k % 8)) & 1;
        row.values.push_back(isNull ? Variant::Null() : ReadValue(r, p.fields[k].type, version));
      }
    }
    p.rows.push_back(std::move(row));
  }
  r.Need(static_cast<std::size_t>(nc) * 4);
  p.changeOrder.reserve(nc);
  for (std::uint32_t i = 0; i < nc; ++i) p.changeOrder.push_back(r.I32());
  if (r.Remaining() != 0) throw EPacketError("数据包已损坏（末尾有多余的字节）");
  try {
    // With a sink the rows have been checked one by one, and only the links between them remain.
    // They need all the heads, so a failure here comes after the sink has received every row.
    if (sink) ValidatePacketChangeOrder(p, heads);
    else p.Validate();
  } catch (const EPacketError& e) {
    throw Damaged(e);
  }
  return p;
}
}  // namespace

TPacket ReadPacketBinary(std::string_view bytes) { return ReadBinary(bytes, nullptr); }

TPacket ReadPacketStreamBinary(std::string_view bytes, TPacketValueSink& sink) { return ReadBinary(bytes, &sink); }

// ---- files ----

void SavePacketBytes(const std::string& fileName, std::string_view bytes, TFileEnv& env) {
  env.ReplaceFile(fileName, bytes);
}

void SavePacketToFile(const std::string& fileName, const TPacket& packet, TFileEnv& env) {
  // The whole packet is checked and built in memory before the file is touched, so an invalid
  // packet leaves an existing file as it was.
  SavePacketBytes(fileName, WritePacket(packet, PacketFormatForFile(fileName)), env);
}

std::string LoadPacketBytes(const std::string& fileName, TFileEnv& env) { return env.ReadFile(fileName); }

TPacket LoadPacketFromFile(const std::string& fileName, TFileEnv& env) {
  // The extension plays no part in loading: a binary packet stored under a name ending in ".xml"
  // is still read as binary.
  return ReadPacket(LoadPacketBytes(fileName, env));
}

// ---- index descriptions ----------------------------------------------------------------------

namespace {
// The bytes that may stand unescaped in an index name. The blank, "%", "," and ";" must stay out,
// because they separate the parts of the description or start an escape.
bool PlainIndexNameByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
}
}  // namespace

// Writes name, flags and fields of each index, closed by ";". A unique index "By Name" on field 0
// descending and field 2 without regard to case becomes "By%20Name 1 0d,2i;". Names are escaped
// byte by byte, so a Chinese character gives one escape per UTF-8 byte.
std::string EncodePacketIndexes(const std::vector<TPacketIndex>& indexes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const auto& ix : indexes) {
    for (unsigned char c : ix.name) {
      if (PlainIndexNameByte(c)) {
        out += static_cast<char>(c);
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
    out += ' ';
    // Bit 1 stands for unique and bit 2 for primary, so an index that is both has the number 3.
    out += std::to_string((ix.unique ? 1 : 0) | (ix.primary ? 2 : 0));
    out += ' ';
    for (std::size_t i = 0; i < ix.fields.size(); ++i) {
      if (i) out += ',';
      out += std::to_string(ix.fields[i]);
      // The two flag lists may be shorter than the field list; a missing entry means ascending and
      // case-sensitive.
      if (i < ix.descending.size() && ix.descending[i]) out += 'd';
      if (i < ix.caseInsensitive.size() && ix.caseInsensitive[i]) out += 'i';
    }
    out += ';';
  }
  return out;
}

// Reads what EncodePacketIndexes writes and throws at the first deviation, so a caller never gets
// a partial list. An empty text gives no indexes. The number of fields is needed to refuse
// references outside the packet.
std::vector<TPacketIndex> DecodePacketIndexes(std::string_view text, int fieldCount) {
  // Throws on every call, so the code after a failed test can rely on the condition it tested.
  auto fail = [](const std::string& why) -> void {
    throw EPacketError("数据包的索引说明已损坏：" + why);
  };
  auto hexValue = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  // A decimal of at most nine digits at pos; -1 when there is none.
  auto number = [&](std::size_t& pos) {
    std::size_t start = pos;
    long v = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 9) v = v * 10 + (text[pos++] - '0');
    // Nine digits fit a 32-bit long. A tenth digit stays unread and then fails the test for the
    // separator that should follow.
    return pos == start ? -1L : v;
  };
  std::vector<TPacketIndex> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    TPacketIndex ix;
    while (pos < text.size() && text[pos] != ' ') {
      const char c = text[pos];
      if (c == '%') {
        // Both digits must lie within the text: a "%4" at the very end gives -1 instead of a read
        // past it.
        const int hi = pos + 2 < text.size() ? hexValue(text[pos + 1]) : -1;
        const int lo = pos + 2 < text.size() ? hexValue(text[pos + 2]) : -1;
        if (hi < 0 || lo < 0) fail("索引名中的转义字符错误");
        ix.name += static_cast<char>(hi * 16 + lo);
        pos += 3;
      } else {
        if (!PlainIndexNameByte(static_cast<unsigned char>(c))) fail("索引名中有不应出现的字符");
        ix.name += c;
        ++pos;
      }
    }
    if (ix.name.empty()) fail("索引没有名称");
    if (pos >= text.size()) fail("索引“" + ix.name + "”的说明不完整");
    ++pos;
    const long flags = number(pos);
    // Checks the blank after the number as well, so that the step below can skip it unseen.
    if (flags < 0 || flags > 3 || pos >= text.size() || text[pos] != ' ') fail("索引“" + ix.name + "”的标志错误");
    ix.unique = (flags & 1) != 0;
    ix.primary = (flags & 2) != 0;
    ++pos;
    // At least one field is required, because number gives -1 when no digit follows. The loop goes
    // on only after a comma.
    for (;;) {
      const long field = number(pos);
      if (field < 0 || field >= fieldCount) fail("索引“" + ix.name + "”指向不存在的字段");
      bool desc = false, ci = false;
      // The order is fixed: "0di" is read as descending without regard to case, while in "0id" the
      // "d" is left over and fails the test for ";".
      if (pos < text.size() && text[pos] == 'd') desc = true, ++pos;
      if (pos < text.size() && text[pos] == 'i') ci = true, ++pos;
      ix.fields.push_back(static_cast<int>(field));
      ix.descending.push_back(desc);
      ix.caseInsensitive.push_back(ci);
      if (pos < text.size() && text[pos] == ',') {
        ++pos;
        continue;
      }
      break;
    }
    if (pos >= text.size() || text[pos] != ';') fail("索引“" + ix.name + "”的说明不以“;”结束");
    ++pos;
    out.push_back(std::move(ix));
  }
  return out;
}

// Groups the versions of each record and notes the first and last row of each group. Rows with
// originals -1, -1, 0, 2 give two records: rows 0, 2 and 3 belong to the first, which runs from 0
// to 3, and row 1 stands alone as the second.
std::vector<TPacketRecord> PacketRecords(const TPacket& packet, std::vector<int>* recordOfRow) {
  const int n = static_cast<int>(packet.rows.size());
  std::vector<int> recordOf(static_cast<std::size_t>(n), -1);
  std::vector<TPacketRecord> records;
  for (int i = 0; i < n; ++i) {
    const TPacketRow& r = packet.rows[static_cast<std::size_t>(i)];
    // A row with no original, or with one that is not before it, starts its own record. This keeps
    // the lookup below within entries already filled, even for rows that were not validated.
    if (r.original < 0 || r.original >= i) {
      recordOf[static_cast<std::size_t>(i)] = static_cast<int>(records.size());
      records.push_back({i, i});
    } else {
      // The original's record is already known, so a chain of any length is resolved by one lookup
      // per row.
      const int rec = recordOf[static_cast<std::size_t>(r.original)];
      recordOf[static_cast<std::size_t>(i)] = rec;
      records[static_cast<std::size_t>(rec)].Last = i;
    }
  }
  // The optional list tells for each row the index of its record in the result; what it held
  // before is replaced.
  if (recordOfRow) *recordOfRow = std::move(recordOf);
  return records;
}
