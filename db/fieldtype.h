#pragma once
// Field data types with their fixed numeric codes. Stored files, packets and sets of
// types (TFldTypeSet) use these numbers, so the order never changes.

#include <cstdint>

enum TFieldType : std::uint8_t {
  ftUnknown = 0,
  ftString = 1,
  ftSmallint = 2,
  ftInteger = 3,
  ftWord = 4,
  ftBoolean = 5,
  ftFloat = 6,
  ftCurrency = 7,
  ftBCD = 8,
  ftDate = 9,
  ftTime = 10,
  ftDateTime = 11,
  ftBytes = 12,
  ftVarBytes = 13,
  ftAutoInc = 14,
  ftBlob = 15,
  ftMemo = 16,
  ftGraphic = 17,
  ftFmtMemo = 18,
  ftParadoxOle = 19,
  ftDBaseOle = 20,
  ftTypedBinary = 21,
  ftCursor = 22,
  ftFixedChar = 23,
  ftWideString = 24,
  ftLargeint = 25,
  ftADT = 26,
  ftArray = 27,
  ftReference = 28,
  ftDataSet = 29,
  ftOraBlob = 30,
  ftOraClob = 31,
  ftVariant = 32,
  ftInterface = 33,
  ftIDispatch = 34,
  ftGuid = 35,
  ftTimeStamp = 36,
  ftFMTBcd = 37,
};

// The largest size of a string or bytes field (bytes; GBK bytes for strings), and the
// most digits a BCD value holds.
constexpr int dsMaxStringSize = 8192;
constexpr int dsMaxBcdDigits = 64;

// A size the type can have: strings and bytes 0..dsMaxStringSize, BCD digits
// 0..dsMaxBcdDigits and decimals below dsMaxBcdDigits;
// other types take any size, which they do not use.
constexpr bool FieldSizeAllowed(TFieldType t, int size, int decimals) {
  if (size < 0 || decimals < 0) return false;
  switch (t) {
    case ftString: case ftFixedChar: case ftWideString: case ftGuid: case ftBytes: case ftVarBytes:
      return size <= dsMaxStringSize;
    case ftBCD: case ftFMTBcd:
      return size <= dsMaxBcdDigits && decimals < dsMaxBcdDigits;
    default:
      return true;
  }
}

// A set of the types 0..29, one bit per type code.
using TFldTypeSet = std::uint32_t;
constexpr TFldTypeSet FldTypeBit(TFieldType t) { return t < 32 ? (TFldTypeSet(1) << t) : 0; }
