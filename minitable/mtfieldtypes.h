#pragma once
// The MiniTable field types: one-letter codes, names and stored sizes.

#include <string>

#include "db/fieldtype.h"

struct TmtFieldRecord {
  char letter;
  const char* name;
  int size;  // read as a signed byte by FieldTypeSize
};
extern const TmtFieldRecord MiniTableFieldTypes[13];

// Entry of the letter among the real types, 0..11 (searched from the last), -1 if unknown.
int FindFieldType(char letter);
// The stored size of the letter's type; -1 for 'S' and unknown letters.
int FieldTypeSize(char letter);
// The letter of a framework field type; 'X' for types without a MiniTable counterpart.
char FieldTypeLetter(TFieldType type);
inline char FieldTypeToMiniTableType(int type) {
  return FieldTypeLetter(static_cast<TFieldType>(type & 0x7F));
}
inline bool IsBlobLetter(char c) { return c == 'E' || c == 'G' || c == 'L' || c == 'M'; }
inline bool IsNumericLetter(char c) { return c == 'C' || c == 'F' || c == 'I' || c == 'R'; }

inline int AlignUp4(int n) { return (n + 3) & ~3; }
std::string StripDollar(const std::string& text);
