#pragma once
// Stored forms of field values in table records, keys and index entries, and small
// helpers on names and directories.
//
// Every value is fixed width and byte-comparable: integers and doubles are big-endian
// with the sign handled so that an unsigned byte comparison orders them like numbers.
// A blank (null) value is all zero bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/datetime.h"
#include "db/field.h"  // TBcd, the dataset layer's BCD record

class TFileEnv;

// Engine field kinds.
namespace pk {
enum : std::uint8_t {
  Alpha = 0, Bytes = 1, Short = 2, Long = 3, AutoInc = 4, Number = 5, Currency = 6, BCD = 7,
  Logical = 8, Date = 9, Time = 10, Timestamp = 11, Memo = 12, Graphic = 13, FmtMemo = 14,
  OLE = 15, Blob = 16
};
inline bool IsBlobKind(int kind) { return kind >= Memo && kind <= Blob; }
}  // namespace pk

// Field kind <-> type code of the table header.
std::uint8_t KindToPDXType(std::uint8_t kind);
std::uint8_t PDXTypeToKind(std::uint8_t type);
// Stored width of a kind with a fixed width (alpha, bytes and blob kinds: 0).
int FixedStorageLength(int kind);

void ReverseBytes(void* buffer, std::size_t length);
void EncodeShort(void* buffer);   // native int16 -> stored, in place
void DecodeShort(void* buffer);
void EncodeLong(void* buffer);    // native int32 -> stored
void DecodeLong(void* buffer);
void EncodeDouble(void* buffer);  // native double -> stored
void DecodeDouble(void* buffer);

std::string StoreShort(std::int16_t v);
std::string StoreLong(std::int32_t v);
std::string StoreDouble(double v);
std::int16_t LoadShort(const void* stored);
std::int32_t LoadLong(const void* stored);
double LoadDouble(const void* stored);

bool IsBlankBytes(const void* buffer, std::size_t length);
// -1, 0 or 1 by unsigned comparison of the first length bytes.
int CompareBytes(const void* a, const void* b, std::size_t length);
// Zero-fills the bytes after the first NUL within length.
void ZeroAfterNul(void* buffer, std::size_t length);
// Whether a stored field of this kind and width is blank.
bool IsFieldValueBlank(int kind, const void* field, std::size_t width);

constexpr int kBcdStoredSize = 17;
// A currency value (units of 1/10000) as BCD of precision 32 with the given places.
TBcd CurrencyToBcd(std::int64_t currency, int places);
std::int64_t BcdToCurrency(const TBcd& bcd);
// The digits of a BCD record as a double, summed digit by digit (the engine's own reading).
double PdxBcdToDouble(const TBcd& bcd);
void BcdToStored(const TBcd& bcd, int places, std::uint8_t out[kBcdStoredSize]);
TBcd StoredToBcd(const std::uint8_t stored[kBcdStoredSize]);

// Day numbers count 0001-01-01 as day 1.
TDateTime PDXValueToDateTime(int kind, double decoded);
double DateTimeToPDXValue(int kind, TDateTime value);

// Text the user typed -> stored bytes of a field (width bytes; all zero for an empty text).
// Numbers, dates and times are read with the program's text conversions and format
// settings; a text they cannot read, or a number outside the kind's range, raises
// EConvertError. Text is UTF-8 and stored in GBK.
std::string TextToPDXValue(int kind, int width, int decimals, const std::string& text);

// Whether a file name's extension names a secondary index file (X or Y, any, hex digit).
bool IsSecondaryIndexName(const std::string& fileName);
// The path trimmed and made a directory ending in '/'; empty stays empty.
std::string NormalizeDirectory(const std::string& path);
// Whether a text looks like a path rather than a name ('/', ':' or '\' outside the trail
// bytes of double-byte characters).
bool HasPathChars(const std::string& text);

// The reflected CRC-32 started at 0 and not inverted at the end (check of 123456789:
// 0x2DFD2D88).
std::uint32_t CalcCRC32(const void* buffer, std::size_t length);

// File-name and text helpers.
std::string ChangeFileExt(const std::string& path, const std::string& ext);
std::string ExtractFileName(const std::string& path);
std::string ExtractFilePath(const std::string& path);  // with trailing '/' or empty
// The ".DB" file of the table `name` (any folder in it dropped) in the folder of `path`.
std::string TablePathBeside(const std::string& path, const std::string& name);
// The path itself when it exists, else a file of its folder whose name matches it without
// regard to case, else the path unchanged, as env sees the folder. Files received from
// other systems differ in case.
std::string ResolveFileCase(TFileEnv& env, const std::string& path);
