#pragma once
// The pinyin table the program carries, and the functions built on it: full pinyin,
// pinyin initials and the position of a text by pronunciation.
//
// The table is a sequence of 8-byte records: lead and trail byte of a GBK character,
// then six bytes of lower-case pinyin padded with 0 bytes; sorted by lead, then trail
// byte; a character with several readings has consecutive records, the preferred first.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct TPinyinRecord {
  unsigned char Lead;
  unsigned char Trail;
  char Reading[6];
};
static_assert(sizeof(TPinyinRecord) == 8);

// The loaded table.
const TPinyinRecord* PinyinTable();
std::size_t PinyinCount();
bool PinyinLoaded();

// Index of the first record of the character at the start of the GBK bytes, or -1.
int PinyinFind(std::string_view gbkBytes);
// The readings of one record as text.
std::string PinyinReading(int index);

// 拼音: every character of the table replaced by its preferred reading.
std::string PinyinText(std::string_view text);
// 拼音首字母: the first letter of the preferred reading, upper-cased; other characters
// upper-cased (Latin letters only).
std::string PinyinInitials(std::string_view text);
// "@": the byte position (from 1) of sought within searched where every character is
// alike by sound; 0 when none; 1 when sought is empty.
std::int32_t HomophonePos(std::string_view sought, std::string_view searched);
