/*
 * Maps framework field types to one-letter codes, and the codes to stored sizes, through one table
 * whose entry 0 stands for an unknown letter.
 */
#include "minitable/mtfieldtypes.h"

const TmtFieldRecord MiniTableFieldTypes[13] = {
    {'X', "Unknown", 255},   {'B', "Boolean", 2},      {'C', "Currency", 8},
    {'D', "DateTime", 8},    {'F', "Float", 8},        {'I', "Integer", 4},
    {'R', "Real", 6},        {'S', "String", 255},     {'A', "AutoInc", 4},
    {'L', "Untyped blob", 4}, {'G', "Graphic", 4},     {'M', "Memo", 4},
    {'E', "Rich Memo", 4},
};

// Entry 0 is left out of the search, so 'X' gives -1 like an unknown letter; 'S', table entry 7,
// gives 6.
int FindFieldType(char letter) {
  for (int i = 12; i >= 1; --i)
    if (MiniTableFieldTypes[i].letter == letter) return i - 1;
  return -1;
}

int FieldTypeSize(char letter) {
  int entry = FindFieldType(letter) + 1;  // 0 for unknown letters
  // The cast to a signed byte turns the 255 of 'S' into -1; sizes up to 8 pass unchanged.
  return static_cast<std::int8_t>(static_cast<std::uint8_t>(MiniTableFieldTypes[entry].size));
}

char FieldTypeLetter(TFieldType type) {
  switch (type) {
    case ftString: case ftWideString: return 'S';
    case ftSmallint: case ftInteger: return 'I';
    case ftBoolean: return 'B';
    case ftFloat: return 'F';
    case ftCurrency: return 'C';
    case ftDate: case ftDateTime: return 'D';
    case ftAutoInc: return 'A';
    case ftBlob: return 'L';
    case ftMemo: return 'M';
    case ftGraphic: return 'G';
    case ftFmtMemo: return 'E';
    default: return 'X';
  }
}

// Only the first '$' is removed: "$1$" becomes "1$".
std::string StripDollar(const std::string& text) {
  std::string s = text;
  auto p = s.find('$');
  if (p != std::string::npos) s.erase(p, 1);
  return s;
}
