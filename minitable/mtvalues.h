#pragma once
// Value texts of the MiniTable engine: text to number and date conversions, GBK byte
// order, and the conversion of a value text into the stored bytes of a field.

#include <cstdint>
#include <string>
#include <string_view>

// Text conversions of this engine (decimal point '.', dates as yyyy/mm/dd or yyyy-mm-dd with
// an optional time hh:nn[:ss[.zzz]]). They raise EConvertError on texts they reject.
std::int32_t MtStrToInt(const std::string& text);
// Byte order of two GBK texts, the shorter first where one starts the other; with
// caseInsensitive a-z compare as A-Z (never the second byte of a double-byte character).
int CompareGbkBytes(std::string_view a, std::string_view b, bool caseInsensitive);
double MtStrToFloat(const std::string& text);
double MtStrToDateTime(const std::string& text);

// Converts a value text (UTF-8) into the stored bytes of a field of the given letter.
// An empty text leaves flag 0 and the value untouched. maxLen is the byte limit of 'S'.
void TextToFieldValue(std::uint8_t& flag, std::uint8_t* value, const std::string& text, int maxLen,
                      char letter);
