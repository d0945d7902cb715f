#pragma once
// Text in memory is UTF-8; text in stored files, record buffers and byte formats is GBK.
// Encoding uses GB18030, which equals GBK for every GBK character and also encodes
// every other character, so nothing typed is lost. Decoding is lossless: a byte that
// does not start a valid sequence decodes to the reserved code point U+DC00 + byte,
// which encodes back to that same byte.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace gbk {

// UTF-8 -> GBK/GB18030 bytes. A byte that is not well-formed UTF-8 becomes U+FFFD
// (the four GB18030 bytes 84 31 A4 37).
std::string Encode(std::string_view utf8);
// GBK/GB18030 bytes -> UTF-8, lossless (see above).
std::string Decode(std::string_view bytes);
// Whether text made by Decode holds a byte that did not decode (one of the reserved code
// points above): the bytes it came from were not valid GBK/GB18030. For the readers of
// outside files that must refuse such text; everything else keeps the lossless decoding.
bool HasUndecodedBytes(std::string_view utf8);

// Number of bytes the UTF-8 text takes once encoded.
std::size_t ByteLength(std::string_view utf8);
// The longest prefix of the UTF-8 text whose encoding fits in maxBytes; never splits a character.
std::string Cut(std::string_view utf8, std::size_t maxBytes);
// Byte-order comparison of the two texts as encoded: <0, 0 or >0.
int Compare(std::string_view utf8a, std::string_view utf8b);
// Cuts the text (never splitting a character) and pads it with pad so that its
// encoding is exactly width bytes.
std::string PadRight(std::string_view utf8, std::size_t width, char pad = ' ');

// Byte-level helpers on encoded text (DBCS stepping).
bool IsLeadByte(unsigned char b);
// Size of the character that starts at pos of the encoded text: 1, 2 or 4 (1 at a bad byte).
std::size_t CharSizeAt(std::string_view bytes, std::size_t pos);
// Cuts encoded text to at most maxBytes without splitting a character.
std::string_view CutBytes(std::string_view bytes, std::size_t maxBytes);

// One code point.
std::size_t EncodeChar(char32_t cp, unsigned char out[4]);  // returns 1, 2 or 4
// Decodes the character at pos of the encoded text; size receives its byte count.
char32_t DecodeCharAt(std::string_view bytes, std::size_t pos, std::size_t& size);

// UTF-8 helpers used with the above.
void AppendUtf8(std::string& out, char32_t cp);
// Reads one code point at pos of the UTF-8 text and advances pos; invalid bytes give U+FFFD.
char32_t NextUtf8(std::string_view utf8, std::size_t& pos);
// Length of the well-formed UTF-8 sequence at pos of text (1 to 4; the surrogates that carry
// undecodable bytes are not well-formed), or 0 when none starts there.
std::size_t Utf8SequenceAt(std::string_view text, std::size_t pos);
// Whether the whole text is well-formed UTF-8.
bool IsWellFormedUtf8(std::string_view text);

}  // namespace gbk
