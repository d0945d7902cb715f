#include <gtest/gtest.h>

#include "archive/package.h"
#include "base/graphic_samples.h"
#include "base/stream.h"
#include "base/textcodec.h"
#include "controls/document.h"
#include "controls/picture.h"
#include "db/clientdataset.h"

namespace {

using namespace graphic_samples;

std::string Hex(std::string_view b) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (unsigned char c : b) {
    if (!s.empty()) s += ' ';
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

struct FieldFixture {
  TKXClientDataSet ds;
  TBlobField* field = nullptr;
  FieldFixture() {
    ds.FieldDefs().Add("PIC", ftBlob);
    ds.CreateDataSet();
    ds.Append();
    field = static_cast<TBlobField*>(ds.FieldByName("PIC"));
  }
};

TEST(PictureBlob, EveryKindRoundTripsWithItsTag) {
  struct Case {
    TGraphicKind kind;
    std::string bytes;
    std::string tagHex;
  } cases[] = {
      {TGraphicKind::Jpeg, JpegHeader(8, 8), "0A 54 4A 50 45 47 49 6D 61 67 65"},  // "TJPEGImage"
      {TGraphicKind::Bitmap, Bitmap24(2, 2), "07 54 42 69 74 6D 61 70"},          // "TBitmap"
      {TGraphicKind::Icon, Icon(16), "05 54 49 63 6F 6E"},                        // "TIcon"
      {TGraphicKind::Metafile, PlaceableWmf(0, 0, 96, 96, 96, true), "09 54 4D 65 74 61 66 69 6C 65"},
      {TGraphicKind::Metafile, EmfHeaderOnly(1000, 500), "09 54 4D 65 74 61 66 69 6C 65"},
  };
  for (const auto& c : cases) {
    FieldFixture f;
    TNewPicture p;
    p.SetGraphic(TGraphic::FromBytes(c.kind, c.bytes));
    p.AssignTo(*f.field);
    const std::string blob = f.field->AsBytes();
    const std::size_t tagLen = static_cast<unsigned char>(blob[8]) + 1u;
    // Header: words 2 and 512, then the count of what follows.
    EXPECT_EQ(Hex(blob.substr(0, 4)), "02 00 00 02");
    EXPECT_EQ(le::I32(blob.data() + 4), static_cast<std::int32_t>(blob.size() - 8));
    EXPECT_EQ(Hex(blob.substr(8, tagLen)), c.tagHex);
    EXPECT_EQ(blob.substr(8 + tagLen), c.bytes);  // the graphic's own bytes, unchanged

    TNewPicture back;
    back.Assign(*f.field);
    EXPECT_EQ(back.Graphic().Kind(), c.kind);
    EXPECT_EQ(back.Graphic().Bytes(), c.bytes);
  }
}

TEST(PictureBlob, EmptyPictureClearsTheFieldAndEmptyFieldsReadAsEmptyBitmaps) {
  FieldFixture f;
  f.field->SetAsBytes("x");
  TNewPicture empty;
  empty.AssignTo(*f.field);
  EXPECT_TRUE(f.field->IsNull());

  TNewPicture p;
  p.Assign(*f.field);  // null
  EXPECT_EQ(p.Graphic().Kind(), TGraphicKind::Bitmap);
  EXPECT_EQ(p.Width(), 0);
  // Written back, an empty bitmap stays no picture.
  p.AssignTo(*f.field);
  EXPECT_TRUE(f.field->IsNull());
}

TEST(PictureBlob, OlderGraphicFieldsAndPlainBitmapsLoadAsBitmaps) {
  const std::string bmp = Bitmap24(3, 1);
  std::string older;
  older += std::string("\x01\x00\x00\x01", 4);
  char len[4];
  le::PutI32(len, static_cast<std::int32_t>(bmp.size()));
  older.append(len, 4);
  older += bmp;
  for (const std::string& blob : {older, bmp}) {
    const TGraphic g = ReadPictureBlob(blob);
    EXPECT_EQ(g.Kind(), TGraphicKind::Bitmap);
    EXPECT_EQ(g.Width(), 3);
    EXPECT_EQ(g.Bytes(), bmp);
  }
  // A header whose count is wrong is not a picture blob: the bytes are read as a bitmap.
  std::string wrong = MakePictureBlob(TGraphic::FromBytes(TGraphicKind::Bitmap, bmp));
  wrong[4] ^= 1;
  EXPECT_THROW(ReadPictureBlob(wrong), EInvalidGraphic);
}

TEST(PictureBlob, TagsCompareWithoutCaseAndAreCutTo63) {
  auto tagged = [](const std::string& tag, const std::string& bytes) {
    TMemoryStream s;
    s.WriteU8(static_cast<std::uint8_t>(tag.size()));
    s.WriteBytes(tag);
    s.WriteBytes(bytes);
    s.SetPosition(0);
    TNewPicture p;
    p.ReadGraphic(s);
    return std::make_pair(p.Graphic().Kind(), s.Position());
  };
  EXPECT_EQ(tagged("TBITMAP", Bitmap24(1, 1)).first, TGraphicKind::Bitmap);
  // 70 characters: cut to 63 before comparing, so it names no class.
  const auto [kind, pos] = tagged("TBitmap" + std::string(63, 'x'), Bitmap24(1, 1));
  EXPECT_EQ(kind, TGraphicKind::None);
  EXPECT_EQ(pos, 71);  // the bytes behind an unknown tag stay unread
  // "tbitmap" followed by 56 letters is still cut to 63 characters that name no class.
  EXPECT_EQ(tagged("TPngImage", "\x89PNG").first, TGraphicKind::None);
}

TEST(PictureBlob, DamagedGraphicRaisesAndKeepsThePicture) {
  FieldFixture f;
  TNewPicture p;
  p.SetGraphic(TGraphic::FromBytes(TGraphicKind::Icon, Icon(16)));
  std::string blob = MakePictureBlob(TGraphic::FromBytes(TGraphicKind::Jpeg, JpegHeader(4, 4)));
  blob.resize(blob.size() - 12);  // the frame header is cut
  le::PutI32(blob.data() + 4, static_cast<std::int32_t>(blob.size() - 8));
  f.field->SetAsBytes(blob);
  EXPECT_THROW(p.Assign(*f.field), EInvalidGraphic);
  EXPECT_EQ(p.Graphic().Kind(), TGraphicKind::Icon);
  // A tag byte beyond the end of the blob is a read error, not a crash.
  f.field->SetAsBytes(std::string("\x02\x00\x00\x02\x01\x00\x00\x00\x3F", 9));
  EXPECT_THROW(p.Assign(*f.field), EReadError);
  EXPECT_EQ(p.Graphic().Kind(), TGraphicKind::Icon);
}

const TDocumentTexts kTexts{"张三", "人事处", "2024年5月", "Word 文档", "第一行\r\n第二行"};

TEST(DocumentBlob, WrittenWithTag258AndReadBack) {
  const std::string contents = "report contents " + std::string(1000, 'a');
  const std::string blob = MakeDocumentBlob(".doc", contents, kTexts);
  // Tag 258, then the extension as a stream string in GBK.
  EXPECT_EQ(Hex(blob.substr(0, 10)), "02 01 04 00 00 00 2E 64 6F 63");
  const TDocumentBlob d = ReadDocumentBlob(blob);
  EXPECT_EQ(d.Tag, doc::kZlib);
  EXPECT_EQ(d.Extension, ".doc");
  EXPECT_EQ(d.Texts, kTexts);
  EXPECT_LT(d.ContentsSize, 100);  // compressed
  EXPECT_EQ(ExtractDocumentContents(blob), contents);
  // The texts are GBK: 张三 is four bytes.
  const std::size_t authorAt = static_cast<std::size_t>(d.ContentsOffset + d.ContentsSize);
  EXPECT_EQ(le::I32(blob.data() + authorAt), 4);
  EXPECT_EQ(blob.substr(authorAt + 4, 4), gbk::Encode("张三"));
}

TEST(DocumentBlob, NewTextsKeepTheStoredDocumentByteForByte) {
  const std::string blob = MakeDocumentBlob(".xls", "sheet", kTexts);
  TDocumentTexts t = kTexts;
  t.Remarks = "只改备注";
  const std::string changed = ReplaceDocumentTexts(blob, t);
  const TDocumentBlob a = ReadDocumentBlob(blob), b = ReadDocumentBlob(changed);
  const std::size_t end = static_cast<std::size_t>(a.ContentsOffset + a.ContentsSize);
  EXPECT_EQ(changed.substr(0, end), blob.substr(0, end));
  EXPECT_EQ(b.Texts, t);
}

TEST(DocumentBlob, OlderLzwBlobsAreReadAndUncompressedOnesRefused) {
  const std::string contents = "TOBEORNOTTOBEORTOBEORNOT#" + std::string(300, 'z');
  // An LZW member as the package writes it: the size, then the codes.
  TMemoryStream member;
  member.WriteI32(static_cast<std::int32_t>(contents.size()));
  member.WriteBytes(LZWEncode(contents));
  TMemoryStream s;
  s.WriteU16(doc::kLzw);
  WriteStreamString(s, "");
  s.WriteI64(member.Size());
  s.WriteBytes(member.Bytes());
  for (int i = 0; i < 5; ++i) WriteStreamString(s, "文" + std::to_string(i));
  EXPECT_EQ(ExtractDocumentContents(s.Bytes()), contents);
  EXPECT_EQ(ReadDocumentBlob(s.Bytes()).Texts.Remarks, "文4");

  std::string plain = s.Bytes();
  plain[0] = 0x00;  // tag 256
  try {
    ExtractDocumentContents(plain);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), doc::kMsgUncompressed);
  }
  // Its texts still load.
  EXPECT_EQ(ReadDocumentBlob(plain).Texts.Author, "文0");
}

TEST(DocumentBlob, DamagedBlobsRaiseReadErrors) {
  const std::string blob = MakeDocumentBlob(".txt", "hello world", kTexts);
  // Every cut of the blob before its last text is refused, and so is a count that
  // points past the end; nothing crashes.
  for (std::size_t n = 0; n + 1 < blob.size(); n += 3) {
    EXPECT_ANY_THROW(ReadDocumentBlob(blob.substr(0, n))) << n;
  }
  std::string huge = blob;
  le::PutI32(huge.data() + 2, 0x7FFFFFFF);  // extension length
  EXPECT_THROW(ReadDocumentBlob(huge), EReadError);
  std::string badCount = blob;
  const std::size_t cAt = 2 + 4 + 4;
  for (int k = 0; k < 8; ++k) badCount[cAt + static_cast<std::size_t>(k)] = '\xFF';  // -1
  EXPECT_THROW(ReadDocumentBlob(badCount), EReadError);
  // Damaged compressed bytes.
  std::string damaged = blob;
  damaged[cAt + 8 + 4] ^= 0x55;
  EXPECT_ANY_THROW(ExtractDocumentContents(damaged));
}

}  // namespace
