#pragma once
// The document blob: the whole contents of a document field. Little-endian; texts are
// stream strings (32-bit byte count, GBK bytes):
//   tag (2): 258 zlib-compressed contents (written), 257 package-LZW contents (read),
//            256 uncompressed (refused when the document is taken out)
//   extension of the imported file, with its dot (stream string)
//   C: byte count of the compressed contents (signed 64-bit), then C bytes
//   author, issuing unit, date issued, file type, remarks (five stream strings)

#include <cstdint>
#include <string>
#include <string_view>

#include "base/exception.h"

namespace doc {
constexpr std::uint16_t kZlib = 258;
constexpr std::uint16_t kLzw = 257;
constexpr std::uint16_t kUncompressed = 256;
inline constexpr const char* kMsgUncompressed = "文档内容是无压缩格式的版本，请重新导入文档！";
}  // namespace doc

struct TDocumentTexts {
  std::string Author;
  std::string Unit;
  std::string Date;
  std::string FileType;
  std::string Remarks;
  friend bool operator==(const TDocumentTexts&, const TDocumentTexts&) = default;
};

struct TDocumentBlob {
  std::uint16_t Tag = doc::kZlib;
  std::string Extension;            // UTF-8, with its dot; empty when the file had none
  std::int64_t ContentsOffset = 0;  // where the compressed contents start in the blob
  std::int64_t ContentsSize = 0;    // C
  TDocumentTexts Texts;
};

// The parts of a stored blob; a damaged blob raises the stream's read error.
TDocumentBlob ReadDocumentBlob(std::string_view blob);
// A tag-258 blob holding a file's bytes, compressed with zlib at the best level.
std::string MakeDocumentBlob(std::string_view extension, std::string_view contents, const TDocumentTexts& texts);
// The same stored document (tag, extension and compressed bytes unchanged) with new texts.
std::string ReplaceDocumentTexts(std::string_view blob, const TDocumentTexts& texts);
// The stored document, decompressed. Tag 256 raises doc::kMsgUncompressed; tag 257 is
// decoded with the package LZW coder, any other tag with zlib.
std::string ExtractDocumentContents(std::string_view blob);
