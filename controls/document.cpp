/*
 * Packs a document and its five texts into one byte string, and takes such strings apart again.
 * Each function that is given a stored string goes through ReadHead, which finds where the
 * compressed bytes lie; the texts start right behind them. So new texts can be stored without
 * decompressing, and the contents extracted without reading the texts.
 */
#include "controls/document.h"

#include "archive/package.h"
#include "base/stream.h"

namespace {

// Stream strings take and give UTF-8 and hold GBK.
void WriteText(TStream& s, const std::string& utf8) { WriteStreamString(s, utf8); }
std::string ReadText(TStream& s) { return ReadStreamString(s); }

// This order is the storage order; ReadDocumentBlob has to read the same five in the same
// sequence.
void WriteTexts(TStream& s, const TDocumentTexts& t) {
  WriteText(s, t.Author);
  WriteText(s, t.Unit);
  WriteText(s, t.Date);
  WriteText(s, t.FileType);
  WriteText(s, t.Remarks);
}

// Reads tag, extension and C, and checks that the C bytes are there.
TDocumentBlob ReadHead(TMemoryStream& s) {
  TDocumentBlob b;
  b.Tag = s.ReadU16();
  b.Extension = ReadText(s);
  b.ContentsSize = s.ReadI64();
  b.ContentsOffset = s.Position();
  // Comparing C with the bytes left, instead of adding offset and size, cannot overflow on a huge
  // C.
  if (b.ContentsSize < 0 || b.ContentsSize > s.Size() - s.Position()) throw EReadError(StreamReadErrorText);
  return b;
}

}  // namespace

TDocumentBlob ReadDocumentBlob(std::string_view blob) {
  TMemoryStream s{std::string(blob)};
  TDocumentBlob b = ReadHead(s);
  s.SetPosition(b.ContentsOffset + b.ContentsSize);
  b.Texts.Author = ReadText(s);
  b.Texts.Unit = ReadText(s);
  b.Texts.Date = ReadText(s);
  b.Texts.FileType = ReadText(s);
  b.Texts.Remarks = ReadText(s);
  return b;
}

std::string MakeDocumentBlob(std::string_view extension, std::string_view contents, const TDocumentTexts& texts) {
  TMemoryStream source{std::string(contents)};
  TMemoryStream packed;
  ZCompressStream(source, packed);
  TMemoryStream s;
  s.WriteU16(doc::kZlib);
  WriteText(s, std::string(extension));
  s.WriteI64(packed.Size());
  s.WriteBytes(packed.Bytes());
  WriteTexts(s, texts);
  return s.Bytes();
}

std::string ReplaceDocumentTexts(std::string_view blob, const TDocumentTexts& texts) {
  TMemoryStream s{std::string(blob)};
  const TDocumentBlob b = ReadHead(s);
  // Cutting here drops the old texts, whatever their length, before the new ones are appended.
  s.SetSize(b.ContentsOffset + b.ContentsSize);
  s.SetPosition(s.Size());
  WriteTexts(s, texts);
  return s.Bytes();
}

std::string ExtractDocumentContents(std::string_view blob) {
  TMemoryStream s{std::string(blob)};
  // Tag 256 is refused before ReadHead, whose size check could otherwise raise a read error first;
  // the rewind lets ReadHead read the tag again.
  if (s.ReadU16() == doc::kUncompressed) throw Exception(doc::kMsgUncompressed);
  s.SetPosition(0);
  const TDocumentBlob b = ReadHead(s);
  TMemoryStream packed{std::string(blob.substr(static_cast<std::size_t>(b.ContentsOffset),
                                               static_cast<std::size_t>(b.ContentsSize)))};
  TMemoryStream out;
  if (b.Tag == doc::kLzw)
    LZWDecodeToFile(packed, out);
  else
    ZDecompressStream(packed, out);
  return out.Bytes();
}
