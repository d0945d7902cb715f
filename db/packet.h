#pragma once
// Data packets: a table's field descriptions, rows, change log and optional parameters
// in a neutral in-memory form, and the two stored forms of it: our own binary packet
// (docs/formats/client-packet.md) and the XML data packet (docs/formats/client-packet-xml.md).
//
// Row values by field type (Null or Empty for a null value):
//   ftString, ftFixedChar, ftWideString, ftGuid, ftMemo, ftFmtMemo  -> string (UTF-8)
//   ftSmallint, ftInteger, ftWord, ftAutoInc, ftLargeint              -> integer
//   ftBoolean                                                         -> Boolean
//   ftFloat, ftCurrency                                               -> float
//   ftBCD, ftFMTBcd                            -> decimal text ("-123.45", exact) or float
//   ftDate, ftTime, ftDateTime, ftTimeStamp                           -> date-time
//   ftBytes, ftVarBytes, ftBlob, ftGraphic, ftParadoxOle, ftDBaseOle,
//   ftTypedBinary                                                     -> bytes
// Other types cannot be stored in a packet. The size of a string field counts GBK bytes.
//
// The change log: every row is one version of a record. A record that was changed has its
// original version (state rsOriginal) and the newer version (rsModified, Original = the
// row number of the version it replaces); inserted records are rsInserted, deleted ones
// carry rsDeleted. ChangeOrder lists the rows of the changes in the order they were made;
// the save point after the n-th change is n.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/exception.h"
#include "base/fileenv.h"
#include "base/variant.h"
#include "db/fieldtype.h"

// A packet that cannot be read or written: damaged, truncated or inconsistent.
class EPacketError : public Exception {
  using Exception::Exception;
};

// Field attributes (a set).
constexpr std::uint32_t pfHidden = 0x01;
constexpr std::uint32_t pfReadOnly = 0x02;
constexpr std::uint32_t pfRequired = 0x04;
constexpr std::uint32_t pfLink = 0x08;
constexpr std::uint32_t pfFixed = 0x10;  // fixed-length string (also given by ftFixedChar)
constexpr std::uint32_t pfAllAttributes = 0x1F;

// Row states (bits; 0 is an unchanged record).
constexpr std::uint8_t rsUnmodified = 0x00;
constexpr std::uint8_t rsOriginal = 0x01;
constexpr std::uint8_t rsDeleted = 0x02;
constexpr std::uint8_t rsInserted = 0x04;
constexpr std::uint8_t rsModified = 0x08;
constexpr std::uint8_t rsUnused = 0x20;
constexpr std::uint8_t rsDetailUpdates = 0x40;
constexpr std::uint8_t rsAllStates = 0x6F;

// An optional parameter: of the packet, or of one field.
struct TPacketParam {
  std::string name;
  Variant value;  // string, integer, float, Boolean, date-time or bytes
};

struct TPacketField {
  std::string name;  // at most 31 characters
  TFieldType type = ftUnknown;
  int size = 0;       // strings: bytes (GBK); bytes fields: bytes; BCD: digits
  int precision = 0;  // BCD: decimals
  std::uint32_t attributes = 0;
  std::vector<TPacketParam> params;
};

struct TPacketRow {
  std::vector<Variant> values;  // one per field
  std::uint8_t state = rsUnmodified;
  std::int32_t original = -1;  // row number of the version this one replaces, or -1
  std::uint64_t tag = 0;       // the record's identity (dsengine::Row::tag); 0: none
};

// The tags of the rows travel in the binary packet's parameter kPacketRowTagsParam (bytes):
// eight bytes per row, in row order, each a little-endian 64-bit tag. It is written only
// when a row has a tag, and read into the rows (it is not one of TPacket::params). An XML
// packet keeps no tags.
inline constexpr const char* kPacketRowTagsParam = "ROW_TAGS";

struct TPacket {
  std::vector<TPacketField> fields;
  std::vector<TPacketParam> params;
  std::vector<TPacketRow> rows;
  std::vector<std::int32_t> changeOrder;

  // Raises EPacketError unless the packet is consistent: field names 1..31 characters,
  // types storable, sizes in range, one value per field of the field's kind, strings
  // within their field size in GBK bytes, states known, Original pointing to an earlier
  // row, ChangeOrder naming each row at most once.
  void Validate() const;
};

// The records of a packet's change log, each by the rows of its first and its last version
// (one row for a record never changed), in the order of their first versions. recordOfRow,
// when given, gets the record (its index in the result) of every row.
struct TPacketRecord {
  int First = 0, Last = 0;
};
std::vector<TPacketRecord> PacketRecords(const TPacket& packet, std::vector<int>* recordOfRow = nullptr);

// True when the value kind can be stored for a field of that type (nulls always can).
bool PacketValueFits(const TPacketField& field, const Variant& value);
// Decimal text as BCD values are held: an optional '-', digits, optionally '.' and digits;
// at most kMaxDecimalDigits digits before the point (leading zeros aside) and after it.
constexpr std::size_t kMaxDecimalDigits = 64;
bool IsDecimalText(std::string_view text);
// The text a BCD value is stored as: decimal text as it is, a float as the digits that
// read back as the same double.
std::string PacketDecimalText(const Variant& value);
// A stored BCD value: decimal text stays text, another number form (an exponent) becomes
// a float; false for text that is no finite number.
bool PacketDecimalFromText(const std::string& text, Variant& out);
// True for the field types a packet can hold.
bool PacketTypeSupported(TFieldType type);

// The named indexes of a table travel in the packet parameter kPacketIndexParam, a text
// that both packet formats keep: one entry per index, entries ended by ';', each
// "name flags fields" with the name's bytes other than letters, digits, '_', '.' and '-'
// written as %XX, flags a decimal (1 unique, 2 primary) and fields the field numbers
// (from 0) separated by ',', each followed by 'd' when descending and 'i' when case-blind.
inline constexpr const char* kPacketIndexParam = "INDEX_DEFS";
struct TPacketIndex {
  std::string name;
  std::vector<int> fields;
  std::vector<bool> descending;       // per field
  std::vector<bool> caseInsensitive;  // per field
  bool unique = false;
  bool primary = false;
};
std::string EncodePacketIndexes(const std::vector<TPacketIndex>& indexes);
// Raises EPacketError for a text that is not of that form, names a field number not below
// fieldCount, or gives an index without a name or without fields.
std::vector<TPacketIndex> DecodePacketIndexes(std::string_view text, int fieldCount);

enum class TPacketFormat { Binary, Xml };

// The format a file name asks for: XML when it ends in ".xml" in any letter case.
TPacketFormat PacketFormatForFile(std::string_view fileName);

// Encoding. The packet is validated first.
std::string WritePacket(const TPacket& packet, TPacketFormat format);
std::string WritePacketBinary(const TPacket& packet);
std::string WritePacketXml(const TPacket& packet);

// Decoding; the format is recognised from the bytes. Raises EPacketError.
TPacket ReadPacket(std::string_view bytes);
TPacket ReadPacketBinary(std::string_view bytes);
TPacket ReadPacketXml(std::string_view bytes);
bool LooksLikeXmlPacket(std::string_view bytes);

// Files, read and written through the file layer: saving replaces the file atomically
// (base/fileenv.h), so a failed save leaves the old file as it was. Errors:
// EFCreateError / EWriteError for the file system, EFOpenError for a missing file,
// EPacketError for a damaged packet.
void SavePacketBytes(const std::string& fileName, std::string_view bytes, TFileEnv& env);
// The format follows the name.
void SavePacketToFile(const std::string& fileName, const TPacket& packet, TFileEnv& env);
std::string LoadPacketBytes(const std::string& fileName, TFileEnv& env);
TPacket LoadPacketFromFile(const std::string& fileName, TFileEnv& env);
