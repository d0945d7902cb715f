// Golden bytes of the format records, the report stream and the cell streams.
#include <gtest/gtest.h>

#include "base/format.h"
#include "base/textcodec.h"
#include "report/testreport.h"

namespace {

// The blanks between the bytes make a failed comparison readable and match the way the expected
// strings are written.
std::string Hex(const std::string& bytes) { return BytesToHex(bytes, " "); }

std::string Bytes(std::string_view hex) {
  std::string out;
  // Holds the high half of a byte until its low half arrives, with -1 for none. Characters other
  // than 0-9 and A-F are skipped, so blanks may stand anywhere, but lower-case digits vanish too;
  // a lone last digit is dropped.
  int nib = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;
    if (nib < 0) nib = v;
    else {
      out.push_back(static_cast<char>(nib * 16 + v));
      nib = -1;
    }
  }
  return out;
}

template <class R>
std::string RecordBytes(const R& r) {
  TMemoryStream s;
  WriteRecord(s, r);
  return s.Bytes();
}

// One complete font record of 48 bytes. The damage tests below rely on the size field standing at
// byte 40 of it.
constexpr std::string_view kDefaultFont =
    "86 00 00 00 00 00 00 00 04 CB CE CC E5 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 00 00 00 09 00 00 00 00 00 00 00";

TEST(FormatRecords, HaveTheirStoredBytes) {
  EXPECT_EQ(Hex(RecordBytes(DefaultBGFormat())), "FF FF FF 00 00 00 00 00");
  // A line format takes 12 bytes: four of colour, the style, three of padding and four of width.
  // The clear format on the next line differs in its style, 5, and its width, 0.
  EXPECT_EQ(Hex(RecordBytes(DefaultLineFormat())), "00 00 00 00 00 00 00 00 03 00 00 00");
  EXPECT_EQ(Hex(RecordBytes(ClearLineFormat())), "00 00 00 00 05 00 00 00 00 00 00 00");
  EXPECT_EQ(RecordBytes(DefaultFontRecord()), Bytes(kDefaultFont));
}

TEST(FormatRecords, PaddingIsKeptButNeverCompared) {
  // AA BB CC fill the three padding bytes between the style 01 and the width 07. Writing must
  // return them unchanged, while Same() has to match a record whose padding is zero.
  std::string bytes = Bytes("FF 00 00 00 01 AA BB CC 07 00 00 00");
  TMemoryStream in(bytes);
  TLineFormatRecord r;
  ReadRecord(in, r);
  EXPECT_EQ(RecordBytes(r), bytes);
  TLineFormatRecord clean{0xFF, 1, {}, 7};
  EXPECT_TRUE(r.Same(clean));

  // font padding and the bytes after the name come back as read
  std::string font = RecordBytes(DefaultFontRecord());
  // Byte 1 and byte 46 are padding, and byte 30 lies in the name's field behind the characters in
  // use. None of them may make two fonts differ, or equal fonts would take separate places in a
  // pool.
  font[1] = '\x11';
  font[30] = '\x22';
  font[46] = '\x33';
  TMemoryStream fin(font);
  TFontRecord f;
  ReadRecord(fin, f);
  EXPECT_EQ(RecordBytes(f), font);
  EXPECT_TRUE(SameFontRecord(f, DefaultFontRecord()));
}

TEST(FormatPools, DeduplicateAndCountUses) {
  TBGFormatList pool;
  TBGFormat* a = pool.Add(DefaultBGFormat());
  TBGFormat* b = pool.Add(DefaultBGFormat());
  // Adding an equal record returns the entry already there and raises its count, so pointers can
  // be compared in place of contents.
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->UseCount, 2);
  pool.Release(0);
  pool.Release(0);
  EXPECT_EQ(a->UseCount, 0);
  // An entry that nobody uses any more keeps its place and is still saved. Cells refer to formats
  // by index, and removing one would shift the indexes behind it.
  EXPECT_EQ(pool.Count(), 1);
  TMemoryStream s;
  pool.SaveToStream(s);
  EXPECT_EQ(Hex(s.Bytes()), "01 00 00 00 FF FF FF 00 00 00 00 00");

  TTextFontList fonts;
  TFontRecord f = DefaultFontRecord();
  TFontRecord g = f;
  g.Name = "ARIAL";
  f.Name = "Arial";
  fonts.Add(f);
  fonts.Add(g);
  // Names that differ only in case make two fonts, so indexes 0 and 1 exist and 2 is the first
  // that must be refused.
  EXPECT_EQ(fonts.Count(), 2);
  EXPECT_THROW(fonts.Get(2), EReportError);
}

// A report with one cell holding the caption "姓名".
std::unique_ptr<TTestReport> SmallReport() {
  auto r = TEasyReport::Create<TTestReport>(2100, 2970);
  r->DataSource().DatabaseName = "DB1";
  r->DataSource().DataSetName = "人员";
  TCell* c = r->TestForm().AddCell(TRect{0, 0, 500, 200});
  // The caption is a local that ends with this function, so the cell can't rely on its address
  // later. The golden bytes, saved after the return, show that the content reached the cell.
  TCaptionContent caption(c);
  caption.SetCaption("姓名");
  c->SetContent(&caption);
  return r;
}

// The expected stream is split in three so that the font record can be shared with other tests and
// the length of the last part gives the offset of the layout, counted from the end.
constexpr std::string_view kSmallReport =
    "0C 00"                                          // version 12
    " 01 00 00 00 00"                                // picture block: no picture
    " 03 00 00 00 44 42 31 04 00 00 00 C8 CB D4 B1"  // "DB1", "人员"
    " 01 00 00 00 FF FF FF 00 00 00 00 00"           // backgrounds
    " 01 00 00 00 00 00 00 00 00 00 00 00 03 00 00 00"  // lines
    " 01 00 00 00";                                     // fonts, then the default font record
// The page height comes before the width: 9A 0B is 2970 and 34 08 is 2100. The four margins of 100
// follow, then the cell's left, top, right and bottom, where F4 01 is 500 and C8 is 200. The
// damage tests compute their offsets from this order.
constexpr std::string_view kSmallReportLayout =
    "9A 0B 00 00 34 08 00 00 64 00 00 00 64 00 00 00 64 00 00 00 64 00 00 00"  // page and margins
    " 01 00 00 00"                                                              // one cell
    " 00 00 00 00 00 00 00 00 F4 01 00 00 C8 00 00 00"                          // bounds
    " 00 00 00"                                                                 // no-print, no-print-content, floating
    " 00 00 00 00"                                                              // background 0
    " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
    " 0F 00 00 00 54 43 61 70 74 69 6F 6E 43 6F 6E 74 65 6E 74"  // "TCaptionContent"
    " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"               // font 0, alignment, options, spacings
    " 04 00 00 00 D0 D5 C3 FB";                                   // "姓名"

TEST(ReportStream, SmallReportHasItsGoldenBytesAndReadsBackTheSame) {
  auto r = SmallReport();
  TMemoryStream s;
  r->SaveToStream(s);
  const std::string expected =
      Bytes(kSmallReport) + Bytes(kDefaultFont) + Bytes(kSmallReportLayout);
  EXPECT_EQ(Hex(s.Bytes()), Hex(expected));

  // Created with a size of 1 by 1, so that an equal stream at the end proves the page size was
  // read and not left over from construction.
  auto back = TEasyReport::Create<TTestReport>(1, 1);
  s.SetPosition(0);
  back->LoadFromStream(s);
  EXPECT_EQ(back->DataSource().DataSetName, "人员");
  ASSERT_EQ(back->TestForm().Grid.Count(), 1);
  auto* cap = dynamic_cast<TCaptionContent*>(back->TestForm().Grid.GetCell(0)->Content());
  ASSERT_NE(cap, nullptr);
  EXPECT_EQ(cap->Caption(), "姓名");
  // Loading the pool alone counts no use; the single use comes from the caption that refers to
  // font 0. A wrong count wouldn't show in the saved bytes, so it is checked here.
  EXPECT_EQ(back->Resource().TextFonts.Get(0)->UseCount, 1);
  TMemoryStream again;
  back->SaveToStream(again);
  EXPECT_EQ(again.Bytes(), s.Bytes());
}

TEST(ReportStream, KeepsPaddingAndPictureBytesAsRead) {
  auto r = SmallReport();
  TMemoryStream s;
  r->SaveToStream(s);
  std::string bytes = s.Bytes();
  // a picture block holding a bitmap's bytes, and noise in a record's padding
  TPageNoContent page(r->TestForm().Grid.GetCell(0));
  // A picture is stored as a length byte, the class name and the data of the graphic. The explicit
  // 8 covers the length byte and the seven letters of TBitmap.
  const std::string picture = std::string("\x07TBitmap", 8) + GetClassBitmap(&page)->Bytes();
  std::string withPicture = bytes.substr(0, 2);
  // Four zero bytes hold the place of the block length, which is written once the picture has been
  // put together. substr(7) skips the version (2 bytes) and the empty picture block (4 + 1).
  withPicture += std::string(4, '\0') + picture + bytes.substr(7);
  le::PutI32(withPicture.data() + 2, static_cast<std::int32_t>(picture.size()));
  const std::size_t bgPad = withPicture.find(Bytes("FF FF FF 00 00")) + 5;
  withPicture[bgPad] = '\x5A';
  TMemoryStream in(withPicture);
  auto back = TEasyReport::Create<TTestReport>(1, 1);
  back->LoadFromStream(in);
  EXPECT_EQ(back->Picture.Graphic().Kind(), TGraphicKind::Bitmap);
  TMemoryStream out;
  back->SaveToStream(out);
  EXPECT_EQ(Hex(out.Bytes()), Hex(withPicture));
}

TEST(ReportStream, DamagedPictureOfAKnownKindFailsTheLoad) {
  auto r = SmallReport();
  TMemoryStream s;
  r->SaveToStream(s);
  const std::string bytes = s.Bytes();
  // The block length 0C is 12: the length byte, the seven letters of TBitmap and the four of
  // "junk". Length and class are right, so the failure comes from the bitmap data itself.
  const std::string odd = bytes.substr(0, 2) + std::string("\x0C\x00\x00\x00\x07TBitmapjunk", 16) + bytes.substr(7);
  TMemoryStream in(odd);
  auto back = TEasyReport::Create<TTestReport>(1, 1);
  EXPECT_THROW(back->LoadFromStream(in), EInvalidGraphic);
}

TEST(ReportStream, UnknownPictureClassLeavesNoPictureAndSkipsTheBlock) {
  auto r = SmallReport();
  TMemoryStream s;
  r->SaveToStream(s);
  std::string bytes = s.Bytes();
  // The block length 06 covers the length byte, "TGIF" and one byte of data. The reader can't
  // interpret that data, but the length tells it where the data source begins, so the cell still
  // loads.
  std::string odd = bytes.substr(0, 2) + std::string("\x06\x00\x00\x00\x04TGIFx", 10) + bytes.substr(7);
  TMemoryStream in(odd);
  auto back = TEasyReport::Create<TTestReport>(1, 1);
  back->LoadFromStream(in);
  EXPECT_FALSE(back->Picture.HasGraphic());
  EXPECT_EQ(back->TestForm().Grid.Count(), 1);
}

TEST(ReportStream, Version10HasNoPictureNoTypeAndNoFloatingByte) {
  auto r = SmallReport();
  r->TestForm().Grid.GetCell(0)->Floating = 0;
  TMemoryStream s;
  r->SaveToStreamV10(s);
  // Writing the old layout must not leave the report itself at version 10, or a later SaveToStream
  // could write the wrong format.
  EXPECT_EQ(r->FormatVersion, 12);
  // The length of "DB1" follows the version directly, where version 12 has its picture block.
  EXPECT_EQ(Hex(s.Bytes().substr(0, 6)), "0A 00 03 00 00 00");
  auto back = TEasyReport::Create<TTestReport>(1, 1);
  s.SetPosition(0);
  // This cell exists before the load; the count of 1 afterwards shows that loading replaces the
  // cells and doesn't add to them.
  back->TestForm().AddCell(TRect{0, 0, 1, 1}, true);
  back->LoadFromStream(s);
  EXPECT_EQ(back->LoadedVersion, 10);
  ASSERT_EQ(back->TestForm().Grid.Count(), 1);
  EXPECT_EQ(back->TestForm().Grid.GetCell(0)->Floating, 0);
  // Reaching the exact end matters: a reader that expected a byte which version 10 leaves out
  // would shift everything behind it and stop elsewhere.
  EXPECT_EQ(s.Position(), s.Size());
}

TEST(ReportStream, NewerVersionIsRefusedBeforeAnythingChanges) {
  auto r = SmallReport();
  TMemoryStream s;
  // The stream holds the version and nothing more, so a reader that went on past it would fail
  // with a different error than the one compared below.
  s.WriteU16(13);
  s.SetPosition(0);
  try {
    r->LoadFromStream(s);
    FAIL();
  } catch (const EReportError& e) {
    EXPECT_EQ(std::string(e.what()),
              "报表类型不匹配或使用了旧版本的程序来读取新的报表格式！\r当前程序版本：12\r当前报表格式版本：13");
  }
  EXPECT_EQ(r->TestForm().Grid.Count(), 1);
  EXPECT_EQ(r->LoadedVersion, 12);
}

TEST(ReportStream, DataSourceReportReadsOnlyTheHead) {
  auto r = SmallReport();
  TMemoryStream s;
  r->SaveToStream(s);
  s.SetPosition(0);
  auto head = TEasyReport::Create<TDataSourceReport>(0, 0);
  EXPECT_EQ(head->ReportType, 0);
  EXPECT_EQ(head->TypeName, "");
  head->LoadFromStream(s);
  EXPECT_EQ(head->DataSource().DatabaseName, "DB1");
  EXPECT_EQ(head->DataSource().DataSetName, "人员");
  // Version 2, picture block 5, "DB1" 4 + 3 and 人员 4 + 4 make 22 bytes. The position shows that
  // the pools and the layout were left unread.
  EXPECT_EQ(s.Position(), 2 + 5 + 7 + 8);
}

// Damaged streams: each gives a report format error, never a crash.
TEST(ReportStream, DamagedStreamsGiveClearErrors) {
  auto r = SmallReport();
  TMemoryStream s;
  r->SaveToStream(s);
  const std::string good = s.Bytes();
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;  // part of the message
  };
  // The head takes 22 bytes, and the background pool starts there. That pool is 4 + 8 = 12 bytes
  // and the line pool 4 + 12 = 16, so the line width stands at 22 + 12 + 4 + 8 = 46 and the font
  // size at 22 + 12 + 16 + 4 + 40 = 94.
  const std::size_t poolAt = 2 + 5 + 7 + 8;
  const std::size_t lineWidthAt = poolAt + 12 + 4 + 8;
  const std::size_t fontSizeAt = poolAt + 12 + 16 + 4 + 40;
  const std::size_t layoutAt = good.size() - Bytes(kSmallReportLayout).size();
  const std::size_t cellCountAt = layoutAt + 24;
  const std::size_t nameAt = good.find("TCaptionContent");
  // Behind the 15 letters of the class name come the font index (4), the alignment (2) and the
  // options (1), then the character spacing and, 4 bytes on, the line spacing.
  const std::size_t spacingAt = nameAt + 15 + 4 + 2 + 1;
  // Overwrites as many bytes as it is given, so the stream keeps its length and the other offsets
  // stay valid. Each case has exactly one thing wrong.
  auto patch = [&](std::size_t at, std::string_view hex) {
    std::string b = good;
    const std::string p = Bytes(hex);
    b.replace(at, p.size(), p);
    return b;
  };
  // Several values lie just past a limit: 2F F8 FF FF is -2001 and A1 86 01 00 is 100001. The
  // background index follows the cell's 16 bytes of bounds and 3 flags, hence the 19. Four letters
  // written over the class name turn it into TNostionContent, which keeps its length and so
  // reaches the class lookup.
  const std::vector<Case> cases = {
      {"picture longer than the stream", patch(2, "FF FF 00 00"), "报表格式错误"},
      {"negative picture length", patch(2, "FF FF FF FF"), "报表格式错误"},
      {"pool count past the end", patch(poolAt, "00 00 00 10"), "报表格式错误"},
      {"negative pool count", patch(poolAt, "FE FF FF FF"), "报表格式错误"},
      {"cell count past the end", patch(cellCountAt, "FF FF FF 7F"), "报表格式错误"},
      {"background index outside the pool", patch(cellCountAt + 4 + 19, "05 00 00 00"), "格式索引 5"},
      {"unknown content class", patch(nameAt, "54 4E 6F 73"), "TNostionContent"},
      {"stream cut short", good.substr(0, good.size() - 3), "数据不完整或已损坏"},
      // values that drawing computes with, beyond what any report holds
      {"huge font size", patch(fontSizeAt, "FF FF FF 7F"), "报表格式错误：字体大小 2147483647 超出范围"},
      {"font size past the limit", patch(fontSizeAt, "2F F8 FF FF"), "报表格式错误：字体大小 -2001 超出范围"},
      {"negative line width", patch(lineWidthAt, "FF FF FF FF"), "报表格式错误：线宽 -1 超出范围"},
      {"negative page height", patch(layoutAt, "00 00 00 80"), "报表格式错误：页面高度 -2147483648 超出范围"},
      {"margin past 10 m", patch(layoutAt + 8, "A1 86 01 00"), "报表格式错误：左边距 100001 超出范围"},
      {"cell edge past 10 m", patch(cellCountAt + 4 + 8, "FF FF FF 7F"), "报表格式错误：单元右边界 2147483647 超出范围"},
      {"character spacing past 10 m", patch(spacingAt, "00 00 00 80"), "报表格式错误：字间距 -2147483648 超出范围"},
      {"line spacing past 10 m", patch(spacingAt + 4, "00 00 00 40"), "报表格式错误：行间距 1073741824 超出范围"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TMemoryStream in(c.bytes);
    auto back = TEasyReport::Create<TTestReport>(1, 1);
    try {
      back->LoadFromStream(in);
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      // Searches for a part of the message, as the text around it may vary. An exception of a type
      // outside Exception isn't caught and fails the test.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// The limits themselves are values a stream may hold.
TEST(ReportStream, ValuesAtTheirLimitsLoad) {
  auto r = SmallReport();
  TMemoryStream s;
  r->SaveToStream(s);
  std::string b = s.Bytes();
  const std::size_t layoutAt = b.size() - Bytes(kSmallReportLayout).size();
  const std::size_t fontSizeAt = 2 + 5 + 7 + 8 + 12 + 16 + 4 + 40;
  // The limits hold on both sides of zero, so the font size, the top margin and the cell's left
  // edge are tried at the negative end and the page width at the positive one. An off-by-one in a
  // range check would refuse one of them.
  le::PutI32(b.data() + fontSizeAt, -kMaxFontPoints);
  le::PutI32(b.data() + layoutAt + 4, kMaxReportLength);       // page width
  le::PutI32(b.data() + layoutAt + 12, -kMaxReportLength);     // top margin
  le::PutI32(b.data() + layoutAt + 24 + 4, -kMaxReportLength);  // the cell's left edge
  TMemoryStream in(b);
  auto back = TEasyReport::Create<TTestReport>(1, 1);
  back->LoadFromStream(in);
  EXPECT_EQ(back->Form().PageWidth, kMaxReportLength);
  EXPECT_EQ(back->TestForm().Grid.GetCell(0)->Left(), -kMaxReportLength);
  EXPECT_EQ(back->Resource().TextFonts.Get(0)->Rec.Size, -kMaxFontPoints);
}

TEST(CellStream, StandaloneCellCarriesItsRecords) {
  auto r = TEasyReport::Create<TTestReport>(2100, 2970);
  TCell* c = r->TestForm().AddCell(TRect{10, 20, 30, 40});
  c->Border(2).SetFormat(ClearLineFormat());
  c->Border(3).DrawOrder = 2;
  c->Background().ClearFormat();
  TCaptionContent caption(c);
  caption.SetCaption("A");
  c->SetContent(&caption);
  // Standalone makes the cell write the format records themselves where it would otherwise write
  // indexes into the report's pools, so the bytes can be read without that report.
  c->Standalone = 1;
  TMemoryStream s;
  c->SaveToStream(s);
  // Each border starts with a flag byte, 01 for a record that follows, then has the 12 bytes of
  // the line format and the draw order. The absent background is a single 00. The caption carries
  // its whole font record in place of an index.
  const std::string expected = Bytes(
      "0A 00 00 00 14 00 00 00 1E 00 00 00 28 00 00 00 00 00 00"
      " 00"                                                  // no background
      " 01 00 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00"  // left
      " 01 00 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00"  // top
      " 01 00 00 00 00 05 00 00 00 00 00 00 00 00 00 00 00"  // right: clear
      " 01 00 00 00 00 00 00 00 00 03 00 00 00 02 00 00 00"  // bottom, order 2
      " 0F 00 00 00 54 43 61 70 74 69 6F 6E 43 6F 6E 74 65 6E 74") +
      Bytes(kDefaultFont) + Bytes("00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 41");
  EXPECT_EQ(Hex(s.Bytes()), Hex(expected));

  // Read into a cell of another report: the records enter that report's pools.
  auto other = TEasyReport::Create<TTestReport>(2100, 2970);
  TCell* d = other->TestForm().AddCell(TRect{});
  // Must be set before the load: the flag isn't taken from the stream, and a cell that expected
  // pool indexes would misread the inline records.
  d->Standalone = 1;
  s.SetPosition(0);
  d->LoadFromStream(s);
  EXPECT_EQ(d->GetBoundsRect(), (TRect{10, 20, 30, 40}));
  EXPECT_EQ(d->Background().Format(), nullptr);
  EXPECT_EQ(d->Border(2).GetFormat().Style, 5);
  EXPECT_EQ(d->Border(3).DrawOrder, 2);
  EXPECT_EQ(static_cast<TCaptionContent*>(d->Content())->Caption(), "A");
  TMemoryStream again;
  d->SaveToStream(again);
  // Saving from the second report gives the same bytes, so nothing in them depends on the pools of
  // the first.
  EXPECT_EQ(again.Bytes(), s.Bytes());
}

TEST(CellStream, PooledCellWithoutBackgroundOrContent) {
  auto r = TEasyReport::Create<TTestReport>(2100, 2970);
  TCell* c = r->TestForm().AddCell(TRect{0, 0, 1, 1});
  c->Background().ClearFormat();
  TMemoryStream s;
  c->SaveToStream(s);
  // Byte 19 follows 16 bytes of bounds and 3 flags. A pooled cell without a background stores the
  // index -1 there, as 0 already means the first entry of the pool.
  EXPECT_EQ(Hex(s.Bytes().substr(19, 4)), "FF FF FF FF");
  // A cell without content ends with a class name of length 0.
  EXPECT_EQ(Hex(s.Bytes().substr(s.Bytes().size() - 4)), "00 00 00 00");
  c->Standalone = 1;
  TMemoryStream t;
  c->SaveToStream(t);
  // The same cell saved standalone has a one-byte flag at this place, not a four-byte index, so
  // the two forms can't be read for each other.
  EXPECT_EQ(Hex(t.Bytes().substr(19, 1)), "00");
}

}  // namespace
