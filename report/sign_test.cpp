/*
 * Checks how a signature record is read from its stored form and how the seal and date contents of
 * a report show it. The helpers build a record in the reverse order of reading: plain layout, then
 * deflate, then cipher, so that a test can damage one layer and leave the others sound. The record
 * tests hand such bytes to TSignData; the fixture tests put them into a blob field of a dataset in
 * edit state, bind contents to that field and compare what these give, down to the commands of a
 * printed page. Writer and decoder must share the built-in key.
 */
#include "report/sign.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "base/drawing.h"
#include "base/graphic_samples.h"
#include "base/textcodec.h"
#include "base/datacipher.h"
#include "data/suppliersettings.h"
#include "db/field.h"
#include "report/classreg.h"
#include "report/fullreport.h"
#include "report/fullreport_test_fixture.h"

namespace {

// ---------------------------------------------------------------- records made by hand

std::string HexToBytes(std::string_view hex) {
  // Two digits make one byte, so "0001" gives 00 01. The bound i + 1 < size leaves out a lone last
  // digit, and std::stoi throws on a pair in which it finds no number.
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// The plain record: version, names, values (one CR LF string for 256, a counted list for
// 257), the date, then the seal bytes.
std::string Record(std::int16_t version, const std::string& names, const std::vector<std::string>& values,
                   TDateTime date, const std::string& seal = {}) {
  TMemoryStream s;
  s.WriteI16(version);
  WriteStreamString(s, names);
  if (version == 256) {
    std::string joined;
    // The last value gets its CR LF too, and an empty value keeps a line of its own: {"a", "",
    // "c"} is joined as "a\r\n\r\nc\r\n". A value with a line break inside would read back as two,
    // which is why only the counted list is tested with one.
    for (const std::string& v : values) joined += v + "\r\n";
    WriteStreamString(s, joined);
  } else {
    // Versions other than 256 come here, so a record marked 258 is laid out like one of 257. An
    // empty list still writes its count, 0.
    s.WriteI32(static_cast<std::int32_t>(values.size()));
    for (const std::string& v : values) WriteStreamString(s, v);
  }
  s.WriteDouble(date);
  // The seal stands last and has no length before it: what follows the date is the seal, and an
  // empty string here gives a record without one.
  s.WriteBytes(seal);
  return s.Bytes();
}

std::string Deflate(const std::string& plain) {
  // size goes into compress2 as the room available and comes back as the length written.
  // compressBound gives enough room for the worst case; without the resize below, the unused tail
  // would be enciphered along with the data.
  uLongf size = compressBound(static_cast<uLong>(plain.size()));
  std::string out(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(plain.data()),
                      static_cast<uLong>(plain.size()), 9),
            Z_OK);
  out.resize(size);
  return out;
}

// As stored in a blob field: deflated, then enciphered with the built-in key.
std::string Stored(const std::string& plain) {
  // The cipher needs its key before EncodeBuffer, and it must be the key Decoder() uses, or
  // reading the result back fails as in the "another key" case below.
  TDataCipher cipher;
  cipher.Init(DefaultDataCipherKey());
  return cipher.EncodeBuffer(Deflate(plain));
}

TRecordDecoder Decoder() { return DataCipherDecoder(DefaultDataCipherKey()); }

// Starts from a new TSignData for each call, so that no name, value or seal of an earlier case can
// make a later one pass.
TSignData Load(const std::string& stored) {
  TSignData d;
  TMemoryStream s{stored};
  d.LoadFromStream(s, Decoder());
  return d;
}

using fullreport_test::MessageOf;

// A TDateTime counts days, with the time as a fraction of one: 43983 for the date plus 9.5 / 24
// for the time, about 43983.3958.
const TDateTime kSigned = EncodeDate(2020, 6, 1) + EncodeTime(9, 30, 0, 0);

TEST(SignatureRecord, BothVersionsWithAndWithoutSeal) {
  // The bitmap is 3 wide and 2 high, so the width checked below can only come from the seal bytes
  // behind the date.
  const std::string seal = graphic_samples::Bitmap24(3, 2, 0x000000);
  struct Case {
    const char* what;
    std::int16_t version;
    std::vector<std::string> values;
    std::string seal;
    std::vector<std::string> expectValues;
  } cases[] = {
      {"lines, two values", 256, {"张三", "1"}, seal, {"张三", "1"}},
      {"lines, one empty value between", 256, {"a", "", "c"}, {}, {"a", "", "c"}},
      {"list, two values", 257, {"张三", "1"}, seal, {"张三", "1"}},
      {"list, a value holding a line break", 257, {"a\r\nb", "c"}, {}, {"a\r\nb", "c"}},
      {"list, none", 257, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TSignData d = Load(Stored(Record(c.version, "A01__A0101;A01__A0107", c.values, kSigned, c.seal)));
    EXPECT_EQ(d.FieldNames, "A01__A0101;A01__A0107");
    EXPECT_EQ(d.Values, c.expectValues);
    EXPECT_DOUBLE_EQ(d.SignDate, kSigned);
    // An empty seal in the case table means that no bytes follow the date, and the reader must
    // then report no seal instead of an empty picture.
    EXPECT_EQ(d.HasSeal(), !c.seal.empty());
    if (d.HasSeal()) {
      EXPECT_EQ(d.Seal().Width(), 3);
      EXPECT_EQ(d.Seal().Bytes(), c.seal);
    }
  }
}

TEST(SignatureRecord, TheDocumentedExampleReads) {
  TSignData d;
  // LoadFromRecord takes the plain record, so neither cipher nor deflate plays a part. Numbers are
  // little-endian: 00 01 is version 256, 15 00 00 00 is 21, the length of the two names with their
  // semicolon, and 09 00 00 00 counts four bytes of 张三, CR LF, "1" and CR LF.
  d.LoadFromRecord(HexToBytes("0001" "15000000" "4130315F5F41303130313B4130315F5F4130313037"
                              "09000000" "D5C5C8FD0D0A310D0A" "ABAAAAAAEC79E540"));
  EXPECT_EQ(d.FieldNames, "A01__A0101;A01__A0107");
  EXPECT_EQ(d.Values, (std::vector<std::string>{"张三", "1"}));
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn", d.SignDate), "2020-06-01 09:30");
  EXPECT_FALSE(d.HasSeal());
}

TEST(SignatureRecord, OtherVersionsDropTheSealAndKeepNamesAndValues) {
  TSignData d;
  // Names, values and a seal are set beforehand to show what a load of version 258 touches. It
  // raises no error, takes nothing from the record and clears the seal only.
  d.FieldNames = "X";
  d.Values = {"v"};
  d.SetSeal(TGraphic::FromBytes(TGraphicKind::Bitmap, graphic_samples::Bitmap24(1, 1)));
  TMemoryStream s{Stored(Record(258, "A;B", {"1", "2"}, kSigned))};
  d.LoadFromStream(s, Decoder());
  EXPECT_FALSE(d.HasSeal());
  EXPECT_EQ(d.FieldNames, "X");
  EXPECT_EQ(d.Values, std::vector<std::string>{"v"});
}

TEST(SignatureRecord, DamagedRecordsGiveClearErrorsAndChangeNothing) {
  std::string hugeCount = Record(257, "A", {}, kSigned);
  // The count follows the version (2 bytes), the length of the names (4) and the name "A" (1), so
  // it starts at byte 7. A reader that reserved room for that many strings before comparing with
  // the bytes left would run out of memory.
  hugeCount.replace(2 + 4 + 1, 4, std::string("\xFF\xFF\xFF\x7F", 4));  // n = 2^31 - 1
  std::string negativeLength = Record(257, "A", {"x"}, kSigned);
  // Four bytes further on, behind the count, stands the length of the first value. FE FF FF FF is
  // -2, which would turn into a huge size if it were taken as unsigned.
  negativeLength.replace(2 + 4 + 1 + 4, 4, std::string("\xFE\xFF\xFF\xFF", 4));
  // Version 2, names 4 + 1, values 4 + 3 for "x" with its CR LF, then 4 of the 8 bytes of the
  // date: the record ends in the middle of the double.
  const std::string cutBeforeDate = Record(256, "A", {"x"}, kSigned).substr(0, 2 + 5 + 7 + 4);
  // Both dates are complete doubles, so the layout reads without trouble and only a check of the
  // value itself can refuse them. That is why their message names the date.
  const std::string notADate = Record(256, "A", {"x"}, std::numeric_limits<double>::quiet_NaN());
  const std::string farDate = Record(256, "A", {"x"}, 1e300);
  TDataCipher otherKey;
  otherKey.Init("not the configured key");
  struct Case {
    const char* what;
    std::string stored;
    const char* message;
  } cases[] = {
      {"empty", "", "签章数据已损坏"},
      {"not enciphered", Deflate(Record(256, "A", {"x"}, kSigned)), "签章数据已损坏"},
      {"another key", otherKey.EncodeBuffer(Deflate(Record(256, "A", {"x"}, kSigned))), "签章数据已损坏"},
      {"cut deflate stream", Stored(Record(256, "A", {"x"}, kSigned)).substr(0, 9), "签章数据已损坏"},
      {"count beyond the record", Stored(hugeCount), "签章数据已损坏"},
      {"negative string length", Stored(negativeLength), "签章数据已损坏"},
      {"cut before the date", Stored(cutBeforeDate), "签章数据已损坏"},
      {"date that is no number", Stored(notADate), "签章数据已损坏：签章日期无效"},
      {"date past every calendar", Stored(farDate), "签章数据已损坏：签章日期无效"},
      {"seal that is no bitmap", Stored(Record(256, "A", {"x"}, kSigned, "GIF89a")), "Bitmap image is not valid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TSignData d;
    d.FieldNames = "keep";
    TMemoryStream s{c.stored};
    // The seal case has names, values and date in order and fails on the last part, with the
    // message of the bitmap reader. As FieldNames still holds "keep" afterwards, the object may
    // take over the names only once the whole record, seal included, has been read.
    EXPECT_EQ(MessageOf([&] { d.LoadFromStream(s, Decoder()); }), c.message);
    EXPECT_EQ(d.FieldNames, "keep");
  }
  // a sound record without a decoder: why it cannot be read
  TSignData d;
  d.FieldNames = "keep";
  TMemoryStream s{Stored(Record(256, "A", {"x"}, kSigned))};
  // An empty decoder gets a message of its own, so that a setup without the decoding service isn't
  // mistaken for a damaged record.
  EXPECT_EQ(MessageOf([&] { d.LoadFromStream(s, TRecordDecoder()); }), "无法读取签章数据：没有签章的解密服务");
  EXPECT_EQ(d.FieldNames, "keep");
}

TEST(SignatureRecord, InflatingStopsAtTheLimit) {
  // a small stored record that inflates to 1 MiB of zeros
  const std::string plain = Record(256, "A", {std::string(1 << 20, '0')}, kSigned);
  const std::string stored = Stored(plain);
  // Guards the premise of the test: the stored form must be tiny beside its content, so that its
  // own size gives no hint of what it inflates to.
  EXPECT_LT(stored.size(), 5000u);
  TMemoryStream s{stored};
  // The default limit has to let this record through. Its plain size is 2 + 5 + 4 + 1048576 + 2 +
  // 8 = 1048597 bytes, while the limit in the next call is 2^18 = 262144, about a quarter of that.
  EXPECT_EQ(DecodeSignatureStream(s, Decoder()).size(), plain.size());
  EXPECT_EQ(MessageOf([&] { DecodeSignatureStream(s, Decoder(), 1 << 18); }), "签章数据已损坏：解压后超过 262144 字节");
}

TEST(SignatureRecord, ThousandsOfDamagedRecordsNeverBreakTheReader) {
  const std::string plain =
      Record(257, "A01__A0101;A01__A0107", {"张三", "1"}, kSigned, graphic_samples::Bitmap24(4, 4, 0));
  const std::string stored = Stored(plain);
  const TRecordDecoder decode = Decoder();
  // The fixed seed gives the same sequence of damage on each run, so a failure can be repeated.
  std::mt19937 rng(20261214);
  int loaded = 0, refused = 0;
  for (int i = 0; i < 4000; ++i) {
    // half the copies are damaged before enciphering (the plain layout), half after
    const bool inner = i % 2 == 0;
    std::string b = inner ? plain : stored;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < edits; ++k) {
      const std::size_t at = rng() % b.size();
      // One edit overwrites a byte, cuts the string at the position or inserts 1 to 8 equal bytes
      // there.
      switch (rng() % 3) {
        case 0: b[at] = static_cast<char>(rng()); break;
        case 1: b.resize(at); break;
        default: b.insert(at, std::string(1 + rng() % 8, static_cast<char>(rng()))); break;
      }
      // A cut at position 0 empties the string, and the next edit would then compute rng() % 0.
      // One byte is put back to keep the divisor above zero.
      if (b.empty()) b = "x";
    }
    try {
      TSignData d;
      TMemoryStream s{inner ? Stored(b) : b};
      d.LoadFromStream(s, decode);
      ++loaded;
    } catch (const Exception&) {
      ++refused;
    }
  }
  EXPECT_EQ(loaded + refused, 4000);
  // Keeps the test from passing idly: if the edits hardly ever led to an error, they would not be
  // reaching the checks.
  EXPECT_GT(refused, 1000);
}

TEST(SignatureRecord, TheSealTurnsRedWhereItIsBlack) {
  // 24-bit: black pixels become red, others stay
  std::string bmp = graphic_samples::Bitmap24(2, 1, 0x000000);
  // Pixel data starts at byte 54, behind the 14-byte file header and the 40-byte info header, with
  // three bytes a pixel. This turns the second pixel grey; bytes run blue, green, red, so the red
  // expected below reads 0000FF.
  bmp[54 + 3] = bmp[54 + 4] = bmp[54 + 5] = '\x80';
  const TGraphic red = RedSeal(TGraphic::FromBytes(TGraphicKind::Bitmap, bmp));
  EXPECT_EQ(BytesToHex(red.Bytes().substr(54, 6)), "0000FF808080");
  // a palette picture: black palette entries become red
  std::string pal = "BM";
  // File size 66: headers of 14 and 40, two palette entries of 4 bytes and one padded row of 4.
  // The pixel offset two lines on is the same sum without the row, 62.
  graphic_samples::Put32(pal, 14 + 40 + 8 + 4);
  graphic_samples::Put32(pal, 0);
  graphic_samples::Put32(pal, 14 + 40 + 8);
  graphic_samples::Put32(pal, 40);
  graphic_samples::Put32(pal, 1);
  graphic_samples::Put32(pal, 1);
  graphic_samples::Put16(pal, 1);
  graphic_samples::Put16(pal, 1);
  for (int i = 0; i < 6; ++i) graphic_samples::Put32(pal, 0);
  pal += std::string("\0\0\0\0\xFF\xFF\xFF\0", 8);  // black, white
  pal += std::string("\x80\0\0\0", 4);
  const TGraphic redPal = RedSeal(TGraphic::FromBytes(TGraphicKind::Bitmap, pal));
  // The palette takes the place right after the headers, at byte 54. Black becomes 0000FF00, with
  // the fourth byte left alone, and white stays as it was.
  EXPECT_EQ(BytesToHex(redPal.Bytes().substr(54, 8)), "0000FF00FFFFFF00");
  // not a bitmap: unchanged
  const TGraphic jpeg = TGraphic::FromBytes(TGraphicKind::Jpeg, graphic_samples::JpegHeader(2, 2));
  EXPECT_TRUE(RedSeal(jpeg).SameBytes(jpeg));
}

// ---------------------------------------------------------------- contents over a record

class SignContents : public fullreport_test::FullReportOverTree {
 protected:
  void SetUp() override {
    FullReportOverTree::SetUp();
    // the data's supplier reads signatures with the decoder its starter handed it
    db->Root()->Supplier().SetRecordDecoder(Decoder());
    ds = db->Root()->GetDataSet();
    ds->Edit();
  }
  void TearDown() override {
    // Cancel drops the edited values while the dataset still exists, before the base class takes
    // its fixture down.
    ds->Cancel();
    FullReportOverTree::TearDown();
  }

  // The person's signature field (a picture blob in this database) holds stored.
  void Sign(const std::string& stored) {
    // The cast is unchecked and relies on A01__PHOTO being a blob field in the fixture's database.
    static_cast<TBlobField*>(ds->FieldByName("A01__PHOTO"))->SetAsBytes(stored);
  }

  TCell* CellAt(const TRect& r) {
    TRptCustomGrid* g = report->FullForm().GridPage(0);
    TCell* c = g->NewCell();
    c->SetBoundsRect(r);
    c->Background().SetFormat(DefaultBGFormat());
    for (int i = 0; i < 4; ++i) c->Border(i).SetFormat(DefaultLineFormat());
    g->Add(c);
    return c;
  }

  template <class T>
  T* Put(TCell* cell, const std::string& field) {
    // Ownership passes to the cell in AdoptContent, which leaves c empty, so the raw pointer is
    // taken before the move. It is valid only as long as the cell keeps this content.
    auto c = std::make_unique<T>(cell);
    T* p = c.get();
    cell->AdoptContent(std::move(c));
    p->SetFieldName(field);
    return p;
  }

  TSignContent* Seal() { return Put<TSignContent>(CellAt(Rect(100, 100, 500, 500)), "A01__PHOTO"); }
  TSignDateContent* Date() { return Put<TSignDateContent>(CellAt(Rect(100, 500, 900, 600)), "A01__PHOTO"); }

  TDataSet* ds = nullptr;
};

const std::string kSeal = graphic_samples::Bitmap24(8, 8, 0x000000);

TEST_F(SignContents, BothShowWhileEverySignedFieldKeepsItsText) {
  TSignContent* seal = Seal();
  TSignDateContent* date = Date();
  for (std::int16_t version : {256, 257}) {
    SCOPED_TRACE(version);
    Sign(Stored(Record(version, "A01__A0101;A01__A0107", {"张三", "1"}, kSigned, kSeal)));
    // Puts back the signed value, since the pass for version 256 leaves "2" in this field and the
    // one for 257 would otherwise start out unsigned.
    ds->FieldByName("A01__A0107")->SetAsString("1");
    EXPECT_TRUE(seal->GetSeal().SameBytes(TGraphic::FromBytes(TGraphicKind::Bitmap, kSeal)));
    EXPECT_EQ(seal->SignedFields, (std::vector<std::string>{"A01__A0101", "A01__A0107"}));
    EXPECT_EQ(date->GetDateText(), "2020-06-01");
    // the second signed field changes: both give nothing
    ds->FieldByName("A01__A0107")->SetAsString("2");
    EXPECT_TRUE(seal->GetSeal().Empty());
    EXPECT_EQ(date->GetDateText(), "");
  }
}

TEST_F(SignContents, DataWithoutADecoderSaysWhyTheSignatureCannotBeRead) {
  TSignContent* seal = Seal();
  Sign(Stored(Record(256, "A01__A0101", {"张三"}, kSigned, kSeal)));
  // Replaces the decoder that SetUp installed. The record is sound, so the error comes from the
  // empty decoder alone.
  db->Root()->Supplier().SetRecordDecoder(TRecordDecoder());
  EXPECT_EQ(MessageOf([&] { seal->GetSeal(); }), "无法读取签章数据：没有签章的解密服务");
}

TEST_F(SignContents, ARecordWithoutSealStillDatesAndAFormatIsUsed) {
  TSignContent* seal = Seal();
  TSignDateContent* date = Date();
  Sign(Stored(Record(257, "A01__A0101", {"张三"}, kSigned)));
  EXPECT_TRUE(seal->GetSeal().Empty());
  EXPECT_EQ(date->GetDateText(), "2020-06-01");
  date->SetFormatText("yyyy'年'm'月'd'日' hh:nn");
  EXPECT_EQ(date->GetDateText(), "2020年6月1日 09:30");
  // more names than values: not signed
  Sign(Stored(Record(257, "A01__A0101;A01__A0107", {"张三"}, kSigned, kSeal)));
  // The second name has no value to compare with, so the record counts as unsigned although it
  // carries a seal and the first pair matches.
  EXPECT_TRUE(seal->GetSeal().Empty());
  EXPECT_EQ(date->GetDateText(), "");
  // no record at all
  ds->FieldByName("A01__PHOTO")->Clear();
  EXPECT_TRUE(seal->GetSeal().Empty());
  EXPECT_EQ(date->GetDateText(), "");
}

TEST_F(SignContents, TheSealTakesStoredNamesAsTheyAreTheDateRequalifiesThem) {
  TSignContent* seal = Seal();
  TSignDateContent* date = Date();
  struct Case {
    const char* names;
    bool seal;
    const char* date;
  } cases[] = {
      {"A01__A0101;A01__A0107", true, "2020-06-01"},
      {"X01__A0101;X01__A0107", false, "2020-06-01"},  // another table's prefix
      {"A01__A0101;A01__NONE", false, ""},             // a field that is gone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names);
    Sign(Stored(Record(256, c.names, {"张三", "1"}, kSigned, kSeal)));
    // With the prefix X01 the seal looks for X01__A0101 as written and finds no such field, while
    // the date swaps the prefix for that of its own table and compares A01__A0101. A field that
    // exists under neither name fails both.
    EXPECT_EQ(!seal->GetSeal().Empty(), c.seal);
    EXPECT_EQ(date->GetDateText(), c.date);
  }
}

TEST_F(SignContents, StoredCopiedAndRebound) {
  TSignDateContent* date = Date();
  date->SetFormatText("yy-m-d");
  TSignContent* seal = Seal();
  // the stream: the caption part, then the field name and the format text
  TMemoryStream s;
  date->SaveToStream(s);
  const std::string bytes = s.Bytes();
  // Only the tail is compared: 4 + 10 bytes for the field name and 4 + 6 for the format text, 24
  // in all. The explicit length keeps the zero bytes, at which a plain literal would end.
  EXPECT_EQ(bytes.substr(bytes.size() - 4 - 10 - 4 - 6),
            std::string("\x0A\0\0\0A01__PHOTO\x06\0\0\0yy-m-d", 4 + 10 + 4 + 6));
  TSignDateContent copy(date->Cell);
  s.SetPosition(0);
  copy.LoadFromStream(s);
  EXPECT_EQ(copy.FieldName(), "A01__PHOTO");
  EXPECT_EQ(copy.FormatText(), "yy-m-d");
  // the register makes both by name, whatever the case
  for (const char* name : {"TSignContent", "tsigndatecontent"}) {
    const TReportClassEntry* e = CoreReportClasses().FindClass(name);
    ASSERT_NE(e, nullptr) << name;
    EXPECT_TRUE(SameText(e->MakeContent(date->Cell)->ClassName(), name));
  }
  // a field the dataset lacks is refused and the old name stays
  EXPECT_NE(MessageOf([&] { seal->SetFieldName("A01__NONE"); }), "(no error)");
  EXPECT_EQ(seal->FieldName(), "A01__PHOTO");
  // re-binding: no map or no pair drops the content, a pair renames the field
  EXPECT_TRUE(seal->RefreshReference());
  TReportDataMap map;
  map.Fields = {{"A01__A0101", "B01__X"}};
  report->Form().ReferenceMap = &map;
  EXPECT_TRUE(seal->RefreshReference());
  map.Fields.push_back({"A01__PHOTO", "B01__SEAL"});
  EXPECT_FALSE(seal->RefreshReference());
  EXPECT_EQ(seal->FieldName(), "B01__SEAL");
  // The form holds only a pointer to the local map, so it is reset before the map goes out of
  // scope and TearDown works on the report.
  report->Form().ReferenceMap = nullptr;
}

// ---------------------------------------------------------------- the full report

std::string Texts(const TDrawing& d) {
  // Joins the texts in the order they were drawn, so a comparison checks the order of the cells as
  // well as their words.
  std::string s;
  for (const auto& c : d.Commands())
    if (auto* t = std::get_if<TDrawing::Text>(&c)) s += t->text;
  return s;
}

int Images(const TDrawing& d) {
  int n = 0;
  for (const auto& c : d.Commands()) n += std::holds_alternative<TDrawing::Image>(c);
  return n;
}

TEST_F(SignContents, TheFullReportPrintsTheSealBesideAFieldItCovers) {
  Seal();
  Date();
  Sign(Stored(Record(256, "A01__A0101", {"张三"}, kSigned, kSeal)));
  auto page = [&](std::uint8_t mode) {
    // The drawing lives on the heap because the canvas refers to it while the page prints and the
    // caller inspects it afterwards.
    auto d = std::make_unique<TDrawing>();
    TMetafileCanvas canvas(*d, 2100, 2970);
    report->FullForm().PrintPage(canvas, 0, mode, 100);
    return d;
  };
  // no field of the signature on the page: the date only
  auto d = page(1);
  EXPECT_EQ(Images(*d), 0);
  // The seal is held back although the record is signed and carries one: A01__A0101, the field it
  // covers, isn't on the page yet. Adding that field to the same form below is the only change
  // that brings it out.
  EXPECT_EQ(Texts(*d), "2020-06-01");
  // the signed name's field on the page: the seal, red where it was black
  Put<TFieldContent>(CellAt(Rect(1000, 100, 1900, 200)), "A01__A0101");
  d = page(1);
  ASSERT_EQ(Images(*d), 1);
  for (const auto& c : d->Commands())
    if (auto* img = std::get_if<TDrawing::Image>(&c)) {
      EXPECT_EQ(BytesToHex(img->graphic.Bytes().substr(54, 3)), "0000FF");
    }
  EXPECT_EQ(Texts(*d), "2020-06-01张三");
  // blank form: no seal, the date as in data mode
  d = page(0);
  EXPECT_EQ(Images(*d), 0);
  // The name is gone as well, since the field cell prints no data in blank mode.
  EXPECT_EQ(Texts(*d), "2020-06-01");
  // a damaged record: the seal cell stays empty, the date cell shows the error
  Sign("damaged");
  d = page(1);
  EXPECT_EQ(Images(*d), 0);
  // The error becomes the text of the date cell instead of stopping the print, so the field cell
  // after it still gives 张三.
  EXPECT_EQ(Texts(*d), "签章数据已损坏张三");
  // design view
  TDrawing design;
  TMetafileCanvas canvas(design, 2100, 2970);
  report->FullForm().DrawDesign(canvas, 0, 100);
  EXPECT_EQ(Texts(design), "[签章 A01__PHOTO][签章日期 A01__PHOTO][字段 A01__A0101]");
}

}  // namespace
