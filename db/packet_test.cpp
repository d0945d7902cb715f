/*
 * Tests the packet layer from outside: packets are built in memory, written as binary or XML, read
 * back and compared, and damaged input must end in EPacketError. Sample supplies the broad packet
 * that most round trips, the damage tests and the file tests start from, and ExpectSame is the
 * common comparison. Binary damage goes through Patch, which renews the checksum with TestCrc so
 * that the reader gets past it to the altered bytes. The random tests use fixed seeds, and the
 * file tests work in a temporary directory of their own. No test depends on another having run.
 */
#include "db/packet.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/textcodec.h"
#include "db/packetstream.h"
#include "db/packetxml.h"

namespace {

// Builds a field description. Size 0 is the default and means no declared limit:
// StringSizesCountGbkBytes stores a long text in a string field of size 0.
TPacketField F(const char* name, TFieldType type, int size = 0, int precision = 0, std::uint32_t attrs = 0) {
  TPacketField f;
  f.name = name;
  f.type = type;
  f.size = size;
  f.precision = precision;
  f.attributes = attrs;
  return f;
}

// Wraps a calendar date and time as a date-time value. Dates before 1899-12-30 become negative day
// counts, which the sample's 1850 and 1800 values bring in.
Variant Dt(int y, int m, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return Variant::FromDateTime(EncodeDateTime(y, m, d, h, mi, s, ms));
}

// A packet with every storable field type, nulls, awkward text and a change log:
// row 0 unchanged, row 1 the original of row 2 (modified), row 3 inserted, row 4 deleted.
TPacket Sample() {
  TPacket p;
  // Rows are filled by position, so a field inserted here shifts the row values below and indexes
  // such as values[3] (Small) in FailedSaveLeavesTheOldFile. Two names need care in XML: "Full
  // Name" has a blank, which an attribute name cannot hold, and "RowState" is also the attribute
  // that carries a row's state. WritesThePublicLayout expects them as Full_Name and RowState_1,
  // each with the real name in fieldname.
  p.fields = {F("Name", ftString, 20, 0, pfRequired), F("Code", ftFixedChar, 4), F("Wide", ftWideString, 10),
              F("Small", ftSmallint), F("Int", ftInteger, 0, 0, pfReadOnly), F("Word", ftWord), F("Auto", ftAutoInc),
              F("Large", ftLargeint), F("Flag", ftBoolean), F("Real", ftFloat), F("Money", ftCurrency),
              F("Bcd", ftBCD, 18, 4), F("Fmt", ftFMTBcd, 20, 2), F("Born", ftDate), F("At", ftTime),
              F("Stamp", ftDateTime), F("TS", ftTimeStamp), F("Memo", ftMemo), F("Rich", ftFmtMemo),
              F("Blob", ftBlob), F("Pic", ftGraphic, 0, 0, pfHidden), F("Raw", ftBytes, 4), F("Var", ftVarBytes, 8),
              F("Full Name", ftString, 10), F("姓名", ftString, 8, 0, pfLink | pfFixed), F("RowState", ftInteger),
              F("Guid", ftGuid, 38), F("Typed", ftTypedBinary), F("Ole", ftParadoxOle), F("DbOle", ftDBaseOle)};
  // One parameter for each kind of value plus a null; ExpectSame compares their types too, so the
  // integer 3 may not come back as the text "3". The bytes value has a zero in the middle and
  // therefore needs its length of 3 spelled out.
  p.fields[0].params = {{"ORIGIN", Variant("T.NAME")}, {"PROVFLAGS", Variant(3)}, {"FIELDPROPS", Variant::FromBytes(std::string("\x01\x00\xff", 3))},
                        {"Scale", Variant(1.25)}, {"When", Dt(2003, 1, 2, 3, 4, 5)}, {"On", Variant(true)}, {"Nothing", Variant::Null()}};
  p.params = {{"DISABLE_EDITS", Variant(true)}, {"NO_RESET_CALL", Variant(false)}, {"LCID", Variant(2052)}, {"TITLE", Variant("人员 <表>")}};
  // Appends a row from its leading values. The rest are filled with nulls, because Validate wants
  // exactly one value per field.
  auto row = [&](std::uint8_t state, std::int32_t original, std::vector<Variant> v) {
    TPacketRow r;
    r.state = state;
    r.original = original;
    r.values = std::move(v);
    r.values.resize(p.fields.size(), Variant::Null());
    p.rows.push_back(std::move(r));
  };
  // Values at the edges of their types. The name takes 19 GBK bytes of its 20 (4 for the two
  // Chinese characters, 15 for the rest) and 王五赵六 exactly its 8. The large integer is -(2^53 + 1),
  // which a double cannot hold, so a detour through floating point would show. 1e-300 in a BCD
  // field has no plain decimal text and travels as a float.
  row(rsUnmodified, -1,
      {Variant("张三 O'Neil \"x\" <&>"), Variant("AB  "), Variant("ü€张"), Variant(-32768), Variant(2147483647), Variant(65535),
       Variant(7), Variant(std::int64_t(-9007199254740993LL)), Variant(true), Variant(0.1), Variant(12.34), Variant(-1234.5678),
       Variant(1e-300), Dt(2003, 1, 15), Variant::FromDateTime(EncodeTime(23, 59, 59, 999)), Dt(1899, 12, 30, 0, 0, 0, 1),
       Dt(2099, 12, 31, 12, 0, 0), Variant("line1\r\nline2\ttab\x01"), Variant("{\\rtf1}"),
       Variant::FromBytes(std::string("\0\x01\xfe\xff", 4)), Variant::FromBytes("GIF89a"), Variant::FromBytes("abcd"),
       Variant::FromBytes(""), Variant("Li Si"), Variant("王五赵六"), Variant(1), Variant("{12345678-1234-1234-1234-123456789012}"),
       Variant::FromBytes("t"), Variant::FromBytes("o"), Variant::FromBytes("d")});
  // The replaced version comes before its replacement, since Original must point to an earlier
  // row: row 2 names row 1.
  row(rsOriginal, -1, {Variant("Before"), Variant(), Variant(), Variant(1), Variant(10)});
  row(rsModified, 1, {Variant("After"), Variant(), Variant(), Variant(2), Variant(20)});
  // Empty texts, zeros and false are values, not nulls, and must come back as such. The dates lie
  // before 1899-12-30, where the day count is negative.
  row(rsInserted, -1, {Variant("New"), Variant(""), Variant(""), Variant(0), Variant(-1), Variant(0), Variant(0), Variant(0),
                       Variant(false), Variant(-0.5), Variant(0.0), Variant(0.0), Variant(0.0), Dt(1850, 6, 7),
                       Variant::FromDateTime(0.0), Dt(1800, 1, 1, 6, 30, 0)});
  row(rsDeleted, -1, {Variant("Gone")});
  // Row numbers from 0. Row 1 is missing because it is the old version of a record, not a change;
  // rows 2, 3 and 4 are the modification, the insertion and the deletion.
  p.changeOrder = {2, 3, 4};
  return p;
}

// Compares two packets part by part. The counts are checked with ASSERT because the loops index b
// by the sizes of a; a failed ASSERT leaves this function but not the calling test. Row tags are
// not compared.
void ExpectSame(const TPacket& a, const TPacket& b) {
  ASSERT_EQ(a.fields.size(), b.fields.size());
  for (std::size_t i = 0; i < a.fields.size(); ++i) {
    const auto& x = a.fields[i];
    const auto& y = b.fields[i];
    EXPECT_EQ(x.name, y.name);
    EXPECT_EQ(int(x.type), int(y.type)) << x.name;
    EXPECT_EQ(x.size, y.size) << x.name;
    EXPECT_EQ(x.precision, y.precision) << x.name;
    EXPECT_EQ(x.attributes, y.attributes) << x.name;
    ASSERT_EQ(x.params.size(), y.params.size()) << x.name;
    for (std::size_t k = 0; k < x.params.size(); ++k) {
      EXPECT_EQ(x.params[k].name, y.params[k].name);
      EXPECT_TRUE(VariantsEqual(x.params[k].value, y.params[k].value)) << x.name << "." << x.params[k].name;
      // VariantsEqual alone might accept equal values of different kinds, so the kind is compared
      // separately.
      EXPECT_EQ(int(x.params[k].value.Type()), int(y.params[k].value.Type())) << x.params[k].name;
    }
  }
  ASSERT_EQ(a.params.size(), b.params.size());
  for (std::size_t k = 0; k < a.params.size(); ++k) {
    EXPECT_EQ(a.params[k].name, b.params[k].name);
    EXPECT_TRUE(VariantsEqual(a.params[k].value, b.params[k].value)) << a.params[k].name;
  }
  ASSERT_EQ(a.rows.size(), b.rows.size());
  for (std::size_t r = 0; r < a.rows.size(); ++r) {
    EXPECT_EQ(a.rows[r].state, b.rows[r].state) << r;
    EXPECT_EQ(a.rows[r].original, b.rows[r].original) << r;
    for (std::size_t k = 0; k < a.fields.size(); ++k) {
      const Variant& x = a.rows[r].values[k];
      const Variant& y = b.rows[r].values[k];
      const std::string where = "row " + std::to_string(r) + " " + a.fields[k].name;
      // Null and Empty both stand for a null value, so a row written with Variant() may come back
      // holding Null. Once both sides agree on being null there is nothing further to compare.
      ASSERT_EQ(x.IsEmptyOrNull(), y.IsEmptyOrNull()) << where;
      if (x.IsEmptyOrNull()) continue;
      if (x.Type() == VarType::DateTime) {
        // XML carries times as text down to the millisecond, so the double can differ in its last
        // bits. One millisecond is about 1.16e-8 of a day, over ten times the tolerance.
        EXPECT_NEAR(x.AsFloat(), y.AsFloat(), 1e-9) << where;  // well below a millisecond
      } else if (x.Type() == VarType::Bytes) {
        EXPECT_EQ(x.Bytes(), y.Bytes()) << where;
      } else {
        EXPECT_TRUE(x.Equals(y)) << where << ": " << x.AsString() << " / " << y.AsString();
      }
    }
  }
  EXPECT_EQ(a.changeOrder, b.changeOrder);
}

// The parameter is the format; the instantiation below runs each TEST_P once for binary and once
// for XML.
class PacketRoundTrip : public ::testing::TestWithParam<TPacketFormat> {};

// Goes through WritePacket and ReadPacket, so the reader has to recognise the format from the
// bytes alone. The second write catches what ExpectSame does not look at, such as an unstable
// order or a changed spelling of a number.
TEST_P(PacketRoundTrip, KeepsFieldsRowsChangeLogAndParameters) {
  const TPacket p = Sample();
  const std::string bytes = WritePacket(p, GetParam());
  const TPacket q = ReadPacket(bytes);
  ExpectSame(p, q);
  // Writing what was read gives the same bytes again.
  EXPECT_EQ(WritePacket(q, GetParam()), bytes);
}

// The smallest packets: first neither fields nor rows, then one field without rows. Zero counts
// and empty sections must be readable, not taken for a truncated packet.
TEST_P(PacketRoundTrip, EmptyPacketAndNoFields) {
  TPacket p;
  ExpectSame(p, ReadPacket(WritePacket(p, GetParam())));
  p.fields = {F("A", ftInteger)};
  ExpectSame(p, ReadPacket(WritePacket(p, GetParam())));
}

INSTANTIATE_TEST_SUITE_P(Formats, PacketRoundTrip, ::testing::Values(TPacketFormat::Binary, TPacketFormat::Xml));

TEST(PacketXml, WritesThePublicLayout) {
  // The writer puts out GBK bytes while the literals here are UTF-8, so the text is decoded before
  // the search.
  const std::string x = gbk::Decode(WritePacketXml(Sample()));
  // CHANGE_LOG holds triples of row, original and state, with rows counted from 1 and 0 for no
  // original. The change order {2, 3, 4} thus gives "3 2 8" (row 2 replaces row 1, modified), "4 0
  // 4" (inserted) and "5 0 2" (deleted). Milliseconds follow the seconds without a separator, so
  // 23:59:59.999 is written 23:59:59999. Control characters in the memo become character
  // references, as a plain line break in an attribute would be read back as a blank.
  for (const char* part : {"<DATAPACKET Version=\"2.0\">", "<METADATA>", "<FIELDS>",
                           "<FIELD attrname=\"Name\" fieldtype=\"string\" WIDTH=\"20\" required=\"true\"",
                           "fieldtype=\"i4\" SUBTYPE=\"Autoinc\"", "fieldtype=\"fixed\" WIDTH=\"18\" DECIMALS=\"4\"",
                           "attrname=\"Full_Name\" fieldname=\"Full Name\"", "attrname=\"RowState_1\" fieldname=\"RowState\"",
                           "CHANGE_LOG=\"3 2 8 4 0 4 5 0 2\"", "DISABLE_EDITS=\"TRUE\"", "<ROWDATA>", "<ROW RowState=\"8\"",
                           "Born=\"20030115\"", "At=\"23:59:59999\"", "TS=\"20991231T12:00:00000\"", "姓名=\"王五赵六\"",
                           "Memo=\"line1&#13;&#10;line2&#9;tab&#1;\""})
    EXPECT_NE(x.find(part), std::string::npos) << part;
}

// Packets as other client-dataset tools export them.
struct ForeignCase {
  // One document and one value expected in its first row; the remaining checks are the same for
  // each case because the cases share kForeignBody.
  const char* name;
  std::string xml;
  const char* field;     // a field to check in row 0
  const char* expected;  // its value as text
};

std::string Foreign(const std::string& decl, const std::string& body) { return decl + body; }

// The second row differs from the first on purpose: its date has no time part, Salary is left out
// and Notes holds an entity. Notes is declared bin.hex with subtype Text, which must be read as a
// memo with plain text, not as encoded bytes.
const std::string kForeignBody =
    "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
    "<FIELD attrname=\"EmpNo\" fieldtype=\"i4\"/>"
    "<FIELD attrname=\"LastName\" fieldtype=\"string\" WIDTH=\"20\"/>"
    "<FIELD attrname=\"HireDate\" fieldtype=\"dateTime\"/>"
    "<FIELD attrname=\"Salary\" fieldtype=\"r8\" SUBTYPE=\"Money\"/>"
    "<FIELD attrname=\"Notes\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\"/>"
    "</FIELDS><PARAMS DEFAULT_ORDER=\"1\" PRIMARY_KEY=\"1\" LCID=\"1033\"/></METADATA>"
    "<ROWDATA><ROW EmpNo=\"2\" LastName=\"Nelson\" HireDate=\"19881228T00:00:00000\" Salary=\"40000\"/>"
    "<ROW EmpNo=\"4\" LastName=\"Young\" HireDate=\"19881228\" Notes=\"a&amp;b\"/></ROWDATA></DATAPACKET>";

TEST(PacketXml, ReadsPacketsOfOtherTools) {
  const std::vector<ForeignCase> cases = {
      {"no declaration", kForeignBody, "LastName", "Nelson"},
      {"plain declaration", Foreign("<?xml version=\"1.0\" standalone=\"yes\"?>  ", kForeignBody), "EmpNo", "2"},
      {"utf-8 with mark", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + kForeignBody, "Salary", "40000"},
      {"comments and blanks", "<?xml version=\"1.0\"?>\n<!-- exported -->\n" + kForeignBody + "\n<!-- end -->\n", "EmpNo", "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TPacket p = ReadPacket(c.xml);
    ASSERT_EQ(p.fields.size(), 5u);
    EXPECT_EQ(int(p.fields[3].type), int(ftCurrency));
    EXPECT_EQ(int(p.fields[4].type), int(ftMemo));
    ASSERT_EQ(p.rows.size(), 2u);
    // The search has no end condition, so a case must name a field that kForeignBody declares.
    std::size_t k = 0;
    while (p.fields[k].name != c.field) ++k;
    EXPECT_EQ(p.rows[0].values[k].AsString(), c.expected);
    // A dateTime given as a bare date means midnight: "19881228" equals EncodeDate(1988, 12, 28).
    EXPECT_DOUBLE_EQ(p.rows[1].values[2].AsFloat(), EncodeDate(1988, 12, 28));
    EXPECT_EQ(p.rows[1].values[4].AsString(), "a&b");
    // An attribute left out of an unchanged row is a null value, not zero.
    EXPECT_TRUE(p.rows[1].values[3].IsNull());
  }
}

TEST(PacketXml, ReadsEncodings) {
  const std::string body = "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"N\" fieldtype=\"string\" WIDTH=\"10\"/>"
                           "</FIELDS><PARAMS/></METADATA><ROWDATA><ROW N=\"张三\"/></ROWDATA></DATAPACKET>";
  struct Enc {
    std::string bytes;
    const char* expected;
  };
  // The bytes are decoded by the declared encoding before the text is parsed: 0xFC is ü under
  // ISO-8859-1. Character references name Unicode code points whatever the encoding of the
  // document, in hexadecimal or decimal: &#x5F20; is 张 and &#19977; is 三. Encoding names are
  // matched in either letter case, and the declaration may use single quotes.
  const std::vector<Enc> cases = {
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + body, "张三"},
      {gbk::Encode("<?xml version=\"1.0\" encoding=\"GB2312\"?>" + body), "张三"},
      {gbk::Encode("<?xml version='1.0' encoding='gbk'?>" + body), "张三"},
      {gbk::Encode(body), "张三"},  // no declaration, not UTF-8: read as GBK
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
       "<FIELD attrname=\"N\" fieldtype=\"string\" WIDTH=\"10\"/></FIELDS></METADATA><ROWDATA><ROW N=\"M\xfcller\"/></ROWDATA></DATAPACKET>",
       "Müller"},
      {"<?xml version=\"1.0\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"N\" fieldtype=\"string\" WIDTH=\"10\"/>"
       "</FIELDS></METADATA><ROWDATA><ROW N=\"&#x5F20;&#19977;\"/></ROWDATA></DATAPACKET>",
       "张三"},
  };
  for (const auto& c : cases) {
    TPacket p = ReadPacket(c.bytes);
    ASSERT_EQ(p.rows.size(), 1u);
    EXPECT_EQ(p.rows[0].values[0].AsString(), c.expected);
  }
}

// XML documents that must be refused with EPacketError.
TEST(PacketXml, RefusesBadDocuments) {
  const std::string head = "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"N\" fieldtype=\"string\" WIDTH=\"4\"/>"
                           "<FIELD attrname=\"D\" fieldtype=\"date\"/><FIELD attrname=\"B\" fieldtype=\"bin.hex\" SUBTYPE=\"Binary\"/>"
                           "<FIELD attrname=\"I\" fieldtype=\"i2\"/></FIELDS>";
  const std::string meta = head + "<PARAMS/></METADATA>";
  // Puts row text into an otherwise valid document, so the row is what the reader has to object
  // to.
  auto doc = [&](const std::string& rows) { return meta + "<ROWDATA>" + rows + "</ROWDATA></DATAPACKET>"; };
  // A hundred elements nested inside the root, 101 levels in all.
  std::string deep = "<DATAPACKET>";
  for (int i = 0; i < 100; ++i) deep += "<X>";
  for (int i = 0; i < 100; ++i) deep += "</X>";
  deep += "</DATAPACKET>";
  // Some cases depend on numbers: 张三丰 is 6 GBK bytes for a width of 4, 20031301 has month 13,
  // 40000 exceeds the 16-bit maximum of 32767, and state 16 (0x10) is not among the bits of
  // rsAllStates (0x6F). Change log rows count from 1, so "5 0 4" names a fifth row where there is
  // one, and "1 2 8" gives row 1 an original that comes after it. The UTF-16 text contains zero
  // bytes and needs its length of 6.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"not xml", "hello"},
      {"other root", "<TABLE/>"},
      {"no metadata", "<DATAPACKET Version=\"2.0\"/>"},
      {"doctype", "<!DOCTYPE x [<!ENTITY a \"b\">]>" + doc("")},
      {"unknown entity", doc("<ROW N=\"&a;\"/>")},
      {"bad char ref", doc("<ROW N=\"&#0;\"/>")},
      {"surrogate ref", doc("<ROW N=\"&#xD800;\"/>")},
      {"unterminated ref", doc("<ROW N=\"&amp\"/>")},
      {"mismatched tag", meta + "<ROWDATA></ROWDATAX></DATAPACKET>"},
      {"unclosed root", meta + "<ROWDATA>"},
      {"text after root", doc("") + "junk"},
      {"two roots", doc("") + "<DATAPACKET/>"},
      {"duplicate attribute", doc("<ROW N=\"a\" N=\"b\"/>")},
      {"unquoted attribute", doc("<ROW N=a/>")},
      {"lt in value", doc("<ROW N=\"a<b\"/>")},
      {"too deep", deep},
      {"unknown field", doc("<ROW Q=\"1\"/>")},
      {"text too long for width", doc("<ROW N=\"张三丰\"/>")},
      {"bad date", doc("<ROW D=\"20031301\"/>")},
      {"bad date text", doc("<ROW D=\"yesterday\"/>")},
      {"bad base64", doc("<ROW B=\"@@@\"/>")},
      {"small int out of range", doc("<ROW I=\"40000\"/>")},
      {"bad integer", doc("<ROW I=\"1x\"/>")},
      {"bad row state", doc("<ROW RowState=\"16\"/>")},
      {"negative row state", doc("<ROW RowState=\"-1\"/>")},
      {"change log not triples", head + "<PARAMS CHANGE_LOG=\"1 0\"/></METADATA><ROWDATA><ROW/></ROWDATA></DATAPACKET>"},
      {"change log row out of range", head + "<PARAMS CHANGE_LOG=\"5 0 4\"/></METADATA><ROWDATA><ROW/></ROWDATA></DATAPACKET>"},
      {"change log original after row", head + "<PARAMS CHANGE_LOG=\"1 2 8\"/></METADATA><ROWDATA><ROW/><ROW/></ROWDATA></DATAPACKET>"},
      {"change log twice", head + "<PARAMS CHANGE_LOG=\"1 0 4 1 0 4\"/></METADATA><ROWDATA><ROW/></ROWDATA></DATAPACKET>"},
      {"unsupported type", "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"nested\"/></FIELDS></METADATA></DATAPACKET>"},
      {"field without type", "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"A\"/></FIELDS></METADATA></DATAPACKET>"},
      {"two fields one name", "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"i4\"/><FIELD attrname=\"A\" fieldtype=\"i4\"/></FIELDS></METADATA></DATAPACKET>"},
      {"bad width", "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"string\" WIDTH=\"-3\"/></FIELDS></METADATA></DATAPACKET>"},
      {"utf-16", std::string("\xFF\xFE<\0D\0", 6)},
      {"declared utf-8 but not", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><DATAPACKET a=\"\xff\"/>"},
      {"unknown encoding", "<?xml version=\"1.0\" encoding=\"EBCDIC\"?><DATAPACKET/>"},
      {"unterminated comment", "<!-- " + doc("")},
      {"unterminated cdata", meta + "<ROWDATA><![CDATA[ abc </ROWDATA></DATAPACKET>"},
  };
  // Written with try and catch instead of EXPECT_THROW so that the message can be checked as well:
  // a refusal must say something. An exception of another type is not caught here and fails the
  // test.
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    try {
      (void)ReadPacket(text);
      ADD_FAILURE() << "accepted";
    } catch (const EPacketError& e) {
      EXPECT_FALSE(std::string(e.what()).empty());
    }
  }
}

TEST(PacketXmlReader, EntitiesCdataAndWhitespace) {
  // In an attribute a literal tab turns into a blank, while the reference &#10; stays a line feed.
  // In the text the CDATA part is taken as it stands, so its &amp; is not resolved, "\r\n" becomes
  // "\n", and the pieces before and after the child b are joined into one text.
  TXmlElement root = ParseXmlDocument("<a x=\"1&#10;2\tz &lt;&gt;&amp;&quot;&apos;\" y='\"'>t&amp;<![CDATA[<raw>&amp;]]><b/>\r\nu</a>");
  EXPECT_EQ(*root.Attribute("x"), "1\n2 z <>&\"'");
  EXPECT_EQ(*root.Attribute("y"), "\"");
  EXPECT_EQ(root.text, "t&<raw>&amp;\nu");
  ASSERT_EQ(root.children.size(), 1u);
  EXPECT_EQ(root.children[0].name, "b");
  EXPECT_EQ(root.Child("c"), nullptr);
  // The document has 104 characters but is just one level deep, so the refusal must come from the
  // first limit, the 50 for its length.
  EXPECT_THROW(ParseXmlDocument(std::string(100, ' ') + "<a/>", TXmlLimits{50, 64}), EPacketError);
  std::string nest;
  for (int i = 0; i < 10; ++i) nest += "<a>";
  for (int i = 0; i < 10; ++i) nest += "</a>";
  // The depth limit is inclusive: ten nested elements pass with a limit of 10 and are refused with
  // 9.
  EXPECT_NO_THROW(ParseXmlDocument(nest, TXmlLimits{1 << 20, 10}));
  EXPECT_THROW(ParseXmlDocument(nest, TXmlLimits{1 << 20, 9}), EPacketError);
}

// GBK sizes: the size of a string field counts GBK bytes, not UTF-8 bytes or characters.
TEST(PacketValidate, StringSizesCountGbkBytes) {
  struct SizeCase {
    int size;
    const char* value;
    bool fits;
  };
  // A Chinese character counts 2 and an ASCII letter 1, so "a张" is 3 bytes and fits a width of 3.
  // With size 0 the length is not checked.
  const SizeCase cases[] = {
      {10, "张三丰王五", true},     // 10 GBK bytes (15 in UTF-8)
      {10, "张三丰王五六", false},  // 12
      {9, "张三丰王五", false},
      {10, "abcdefghij", true},
      {10, "abcdefghijk", false},
      {3, "a张", true},
      {2, "€", true},   // U+20AC is 0x80 in GBK's Windows form or two bytes; either fits 2
      {0, "any length at all", true},
  };
  for (const auto& c : cases) {
    for (TPacketFormat format : {TPacketFormat::Binary, TPacketFormat::Xml}) {
      TPacket p;
      p.fields = {F("S", ftString, c.size)};
      p.rows.resize(1);
      p.rows[0].values = {Variant(c.value)};
      // A text that is too long is refused when the packet is written, so no stored form of it
      // exists to be read.
      if (c.fits) {
        EXPECT_EQ(ReadPacket(WritePacket(p, format)).rows[0].values[0].AsString(), c.value) << c.value;
      } else {
        EXPECT_THROW(WritePacket(p, format), EPacketError) << c.value;
      }
    }
  }
}

TEST(PacketValidate, RefusesInconsistentPackets) {
  // Gives each case a fresh consistent packet to spoil, so that no case sees the damage done by
  // another.
  auto base = [] {
    TPacket p;
    p.fields = {F("A", ftSmallint), F("B", ftString, 5)};
    p.rows.resize(2);
    p.rows[0].values = {Variant(1), Variant("x")};
    p.rows[1].values = {Variant(2), Variant("y")};
    return p;
  };
  // Each entry breaks one rule of Validate. Cases that add a field also add a value to each row;
  // otherwise the refusal would come from the value count and not from the new field. An
  // assignment such as p.rows[1] = {p.rows[1].values, rsModified, 0} builds a complete row with
  // copied values first, then replaces the old one. The lambdas capture nothing, which lets them
  // convert to plain function pointers.
  const std::vector<std::pair<const char*, void (*)(TPacket&)>> cases = {
      {"name of 32 characters", [](TPacket& p) { p.fields[0].name = std::string(32, 'N'); }},
      {"empty name", [](TPacket& p) { p.fields[0].name = ""; }},
      {"unsupported type", [](TPacket& p) { p.fields[0].type = ftADT; }},
      {"negative size", [](TPacket& p) { p.fields[1].size = -1; }},
      {"string wider than a string can be", [](TPacket& p) { p.fields[1].size = 8193; }},
      {"string of the largest declarable width", [](TPacket& p) { p.fields[1].size = 134217727; }},
      {"bytes wider than bytes can be", [](TPacket& p) { p.fields.push_back(F("V", ftVarBytes, 65536)); for (auto& r : p.rows) r.values.push_back(Variant::Null()); }},
      {"BCD of 65 digits", [](TPacket& p) { p.fields.push_back(F("N", ftBCD, 65, 2)); for (auto& r : p.rows) r.values.push_back(Variant::Null()); }},
      {"BCD of 64 decimals", [](TPacket& p) { p.fields.push_back(F("N", ftBCD, 64, 64)); for (auto& r : p.rows) r.values.push_back(Variant::Null()); }},
      {"unknown attribute", [](TPacket& p) { p.fields[1].attributes = 0x100; }},
      {"too few values", [](TPacket& p) { p.rows[0].values.pop_back(); }},
      {"text in a number field", [](TPacket& p) { p.rows[0].values[0] = Variant("1"); }},
      {"number in a text field", [](TPacket& p) { p.rows[0].values[1] = Variant(1); }},
      {"small integer out of range", [](TPacket& p) { p.rows[0].values[0] = Variant(40000); }},
      {"word of 65536", [](TPacket& p) { p.fields.push_back(F("W", ftWord)); for (auto& r : p.rows) r.values.push_back(Variant(65535)); p.rows[1].values[2] = Variant(65536); }},
      {"date past the year 9999", [](TPacket& p) { p.fields.push_back(F("D", ftDate)); for (auto& r : p.rows) r.values.push_back(Variant::FromDateTime(1e300)); }},
      {"date before the year 1", [](TPacket& p) { p.fields.push_back(F("D", ftDateTime)); for (auto& r : p.rows) r.values.push_back(Variant(-700000.0)); }},
      {"float not finite", [](TPacket& p) { p.fields.push_back(F("R", ftFloat)); for (auto& r : p.rows) r.values.push_back(Variant(std::nan(""))); }},
      {"unknown state", [](TPacket& p) { p.rows[0].state = 0x10; }},
      {"original links to itself", [](TPacket& p) { p.rows[1].original = 1; }},
      {"original links forward", [](TPacket& p) { p.rows[0].original = 1; }},
      {"change log names a missing row", [](TPacket& p) { p.changeOrder = {2}; }},
      {"change log names a row twice", [](TPacket& p) { p.changeOrder = {1, 1}; }},
      {"change log names the last 32-bit row", [](TPacket& p) { p.changeOrder = {2147483647}; }},
      {"inserted row names an inserted original", [](TPacket& p) { p.rows[0].state = rsInserted; p.rows[1] = {p.rows[1].values, rsInserted, 0}; p.changeOrder = {0, 1}; }},
      {"unchanged row names an original", [](TPacket& p) { p.rows[0].state = rsOriginal; p.rows[1].original = 0; }},
      {"change of a deleted version", [](TPacket& p) { p.rows[0].state = rsDeleted; p.rows[1] = {p.rows[1].values, rsModified, 0}; }},
      {"change of an unchanged row", [](TPacket& p) { p.rows[1] = {p.rows[1].values, rsModified, 0}; }},
      {"two changes of one version", [](TPacket& p) {
         // Rows 1 and 2 both claim to replace row 0. A version can be replaced once, so that the
         // versions of a record form a chain and not a tree.
         p.rows[0].state = rsOriginal;
         p.rows[1] = {p.rows[1].values, rsModified, 0};
         p.rows.push_back({p.rows[1].values, rsDeleted, 0});
       }},
      {"parameter without a name", [](TPacket& p) { p.params = {{"", Variant(1)}}; }},
      {"array parameter", [](TPacket& p) { p.params = {{"X", Variant::FromArray({Variant(1)})}}; }},
  };
  // The unspoiled packet must pass; otherwise the refusals below would prove nothing about the
  // spoiled part.
  EXPECT_NO_THROW(base().Validate());
  {
    // The other side of the limits above: a string of 8192 bytes and a BCD of 64 digits with 63
    // decimals are still accepted, where 8193 and 64 decimals are not.
    TPacket widest = base();
    widest.fields[1].size = 8192;
    widest.fields.push_back(F("N", ftFMTBcd, 64, 63));
    for (auto& r : widest.rows) r.values.push_back(Variant::Null());
    EXPECT_NO_THROW(widest.Validate());
  }
  for (const auto& [name, spoil] : cases) {
    TPacket p = base();
    spoil(p);
    EXPECT_THROW(p.Validate(), EPacketError) << name;
    // The writer validates before it encodes, so it must refuse the same packets.
    EXPECT_THROW(WritePacketBinary(p), EPacketError) << name;
  }
  // The row number in the message does not overflow at the 32-bit limit.
  TPacket far = base();
  // Rows are counted from 1 in messages: 2147483647 + 1 = 2147483648, which no longer fits a
  // signed 32-bit number.
  far.changeOrder = {2147483647};
  try {
    far.Validate();
  } catch (const EPacketError& e) {
    EXPECT_NE(std::string(e.what()).find("第 2147483648 行"), std::string::npos) << e.what();
  }
  // The versions our writer makes: a change and a deletion after it, an insertion changed.
  TPacket chain = base();
  // Only an unchanged record's version becomes rsOriginal when it is replaced. Row 1 stays
  // rsModified although row 2 deletes it, and row 3 stays rsInserted although row 4 changes it.
  chain.rows[0].state = rsOriginal;
  chain.rows[1] = {chain.rows[1].values, rsModified, 0};
  chain.rows.push_back({chain.rows[1].values, rsDeleted, 1});
  chain.rows.push_back({chain.rows[1].values, rsInserted, -1});
  chain.rows.push_back({chain.rows[1].values, rsModified, 3});
  // The order of the changes is not the order of the rows: the deletion in row 2 was made last.
  // Each version still comes after the one it replaces, 1 before 2 and 3 before 4.
  chain.changeOrder = {1, 3, 4, 2};
  EXPECT_NO_THROW(chain.Validate());
  TPacket ok = base();
  // The limit counts characters, not bytes: these 31 characters take 93 bytes in UTF-8.
  ok.fields[0].name = "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一";  // 31 characters
  EXPECT_NO_THROW(ok.Validate());
}

// The common CRC-32, computed bit by bit with the reflected polynomial; for "123456789" it gives
// 0xCBF43926. It must agree with the packet's own checksum, or every patched packet would be
// refused for that reason alone.
std::uint32_t TestCrc(const std::string& data) {
  std::uint32_t c = 0xFFFFFFFFu;
  // The bytes are taken as unsigned: a negative char would be sign-extended and disturb the upper
  // 24 bits.
  for (unsigned char b : data) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return c ^ 0xFFFFFFFFu;
}

// Replaces 4 bytes at pos and fixes the checksum, so the reader must catch the damage itself.
std::string Patch(std::string bytes, std::size_t pos, std::uint32_t value) {
  // Numbers in the packet are little-endian, so the lowest byte goes first. The caller must leave
  // four bytes from pos on inside the packet.
  for (int i = 0; i < 4; ++i) bytes[pos + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  // The last four bytes are dropped as the old checksum and computed anew over the rest. With pos
  // at size - 4 the written value is cut off again, so the call just renews the checksum. With
  // "xxxx" appended and overwritten, those four go instead, and the former checksum remains as
  // four surplus bytes before the new one.
  std::string body = bytes.substr(0, bytes.size() - 4);
  std::uint32_t c = TestCrc(body);
  for (int i = 0; i < 4; ++i) body += static_cast<char>((c >> (8 * i)) & 0xFF);
  return body;
}

TEST(PacketBinary, RefusesDamagedPackets) {
  const std::string good = WritePacketBinary(Sample());
  // Every truncation.
  for (std::size_t n = 0; n < good.size(); ++n) EXPECT_THROW(ReadPacket(good.substr(0, n)), EPacketError) << n;
  // Counts far beyond the data, with a valid checksum: refused before anything is allocated.
  const std::vector<std::pair<std::size_t, std::uint32_t>> counts = {
      {8, 0xFFFFFFFFu}, {8, 5000}, {12, 0xFFFFFFFFu}, {12, 0x10000000u}, {16, 0xFFFFFFFFu}, {20, 0xFFFFFFFFu}, {20, 0x7FFFFFFFu}};
  // The four 32-bit counts of the header stand at offsets 8, 12, 16 and 20, after the four letters
  // and the version. A value such as 5000 fits any integer type, so the reader must compare the
  // counts with the bytes that are there.
  for (const auto& [pos, value] : counts) EXPECT_THROW(ReadPacket(Patch(good, pos, value)), EPacketError) << pos;
  // Another version.
  std::string v3 = good;
  // Byte 4 is the low byte of the version. The checksum is left stale, yet the message must speak
  // of version 3, so the version has to be examined before the checksum.
  v3[4] = 3;
  try {
    ReadPacket(v3);
    ADD_FAILURE();
  } catch (const EPacketError& e) {
    EXPECT_NE(std::string(e.what()).find("版本为 3"), std::string::npos);
  }
  // Extra bytes.
  EXPECT_THROW(ReadPacket(Patch(good + "xxxx", good.size(), 0)), EPacketError);
  // The rows' identities given twice (a parameter renamed to the tags' name, the checksum
  // made good): which of them is the rows' cannot be told.
  TPacket tagged = Sample();
  // Tags are written when a row has one, and 0 means none; 100 + i gives each row a nonzero tag of
  // its own.
  for (std::size_t i = 0; i < tagged.rows.size(); ++i) tagged.rows[i].tag = 100 + i;
  // The name has the same length as ROW_TAGS and the value the right size, 8 bytes for each of the
  // 5 rows, so after the renaming the parameter is faulty in being the second one and in nothing
  // else.
  tagged.params.push_back({"ROW_TAGZ", Variant::FromBytes(std::string(tagged.rows.size() * 8, '\x07'))});
  std::string twice = WritePacketBinary(tagged);
  // Under its own name the parameter is an ordinary one and the packet reads; the refusal below is
  // then due to the renaming.
  ASSERT_NO_THROW(ReadPacket(twice));
  const std::size_t at = twice.find("ROW_TAGZ");
  ASSERT_NE(at, std::string::npos);
  // Changes the eighth letter, Z to S, in place. The length of the name stays the same and the
  // rest of the packet does not move.
  twice[at + 7] = 'S';
  try {
    ReadPacket(Patch(twice, twice.size() - 4, 0));
    ADD_FAILURE() << "read";
  } catch (const EPacketError& e) {
    EXPECT_NE(std::string(e.what()).find("记录标识"), std::string::npos) << e.what();
  }
}

// A small document that declares a huge string width is refused before any record is made.
TEST(PacketXml, HostileWidthsAreRefused) {
  // The rows are empty, so the document stays small and holds no value that could be refused in
  // place of the declared width.
  std::string rows;
  for (int i = 0; i < 100; ++i) rows += "<ROW/>";
  // Each declaration exceeds what RefusesInconsistentPackets probes: 134217727 against 8192 for
  // strings, 100000 where 65536 bytes are already refused, and 1000 digits against 64.
  for (const char* field : {"<FIELD attrname=\"S\" fieldtype=\"string\" WIDTH=\"134217727\"/>",
                            "<FIELD attrname=\"B\" fieldtype=\"bin.hex\" SUBTYPE=\"Bytes\" WIDTH=\"100000\"/>",
                            "<FIELD attrname=\"N\" fieldtype=\"fixed\" WIDTH=\"1000\" DECIMALS=\"2\"/>"}) {
    std::string doc = std::string("<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>") + field +
                      "</FIELDS><PARAMS/></METADATA><ROWDATA>" + rows + "</ROWDATA></DATAPACKET>";
    try {
      ReadPacket(doc);
      ADD_FAILURE() << field;
    } catch (const EPacketError& e) {
      // The message must name the invalid length; another EPacketError would mean that the width
      // itself was let through.
      EXPECT_NE(std::string(e.what()).find("长度无效"), std::string::npos) << e.what();
    }
  }
}

// A modified row carries only what changed: the other fields come from the row it modifies,
// and fields that became null are named so. Packets of other tools do the same without
// the names.
TEST(PacketXml, ModifiedRowsCarryOnlyTheirChanges) {
  const std::string head =
      "<?xml version=\"1.0\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
      "<FIELD attrname=\"A\" fieldtype=\"i4\"/><FIELD attrname=\"B\" fieldtype=\"string\" WIDTH=\"8\"/>"
      "<FIELD attrname=\"C\" fieldtype=\"string\" WIDTH=\"8\"/></FIELDS>";
  // The expected values are those of the last row after it has been filled up from the row it
  // modifies.
  struct Case {
    const char* name;
    std::string rows;
    std::string changeLog;
    std::vector<std::string> last;  // values of the last row ("-" null)
  };
  // In the chain, row 2 takes A=1 and B=x from row 1 and adds C=c; row 3 then takes from row 2,
  // not from row 1, and sets A=2, giving 2, x, c. The link comes from the change log and not from
  // the position: without a log, a modified row keeps nulls where it names nothing. RowNulls is
  // needed because a missing attribute in a modified row means unchanged, so it cannot also mean
  // null.
  const std::vector<Case> cases = {
      {"one field changed", "<ROW RowState=\"1\" A=\"1\" B=\"x\" C=\"y\"/><ROW RowState=\"8\" B=\"z\"/>", "2 1 8",
       {"1", "z", "y"}},
      {"a chain of versions", "<ROW RowState=\"1\" A=\"1\" B=\"x\"/><ROW RowState=\"8\" C=\"c\"/><ROW RowState=\"8\" A=\"2\"/>",
       "2 1 8 3 2 8", {"2", "x", "c"}},
      {"a field made null", "<ROW RowState=\"1\" A=\"1\" B=\"x\" C=\"y\"/><ROW RowState=\"8\" RowNulls=\"B C\" A=\"5\"/>",
       "2 1 8", {"5", "-", "-"}},
      {"no change log: nothing to take from", "<ROW RowState=\"1\" A=\"1\" B=\"x\"/><ROW RowState=\"8\" B=\"z\"/>", "",
       {"-", "z", "-"}},
      {"an inserted row takes nothing", "<ROW A=\"1\" B=\"x\"/><ROW RowState=\"4\" B=\"z\"/>", "2 0 4", {"-", "z", "-"}},
  };
  for (const auto& c : cases) {
    std::string doc = head + "<PARAMS" + (c.changeLog.empty() ? "" : " CHANGE_LOG=\"" + c.changeLog + "\"") +
                      "/></METADATA><ROWDATA>" + c.rows + "</ROWDATA></DATAPACKET>";
    TPacket p = ReadPacketXml(doc);
    const auto& v = p.rows.back().values;
    ASSERT_EQ(v.size(), 3u) << c.name;
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_EQ(v[k].IsNull() ? std::string("-") : v[k].AsString(), c.last[k]) << c.name << " field " << k;
    }
  }
  // A name in RowNulls that is not a field is refused like an unknown attribute of a row.
  EXPECT_THROW(ReadPacketXml(head + "<PARAMS/></METADATA><ROWDATA><ROW RowNulls=\"Q\"/></ROWDATA></DATAPACKET>"),
               EPacketError);

  // Our writer: the modified row names only what changed, and every value reads back.
  TPacket p;
  // Row 1 differs from row 0 in B, which became null, and in C. A is equal and D is null in both,
  // so neither is written. Row 2 is compared with row 1, the version it replaces, and differs in D
  // alone; compared with row 0 it would also have to name B and C.
  p.fields = {F("A", ftInteger), F("B", ftString, 8), F("C", ftString, 8), F("D", ftString, 8)};
  p.rows.push_back({{Variant(1), Variant("x"), Variant("y"), Variant::Null()}, rsOriginal, -1});
  p.rows.push_back({{Variant(1), Variant::Null(), Variant("y2"), Variant::Null()}, rsModified, 0});
  p.rows.push_back({{Variant(1), Variant::Null(), Variant("y2"), Variant("d")}, rsModified, 1});
  p.changeOrder = {1, 2};
  std::string xml = gbk::Decode(WritePacketXml(p));
  EXPECT_NE(xml.find("<ROW RowState=\"8\" C=\"y2\" RowNulls=\"B\"/>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<ROW RowState=\"8\" D=\"d\"/>"), std::string::npos) << xml;
  ExpectSame(p, ReadPacketXml(WritePacketXml(p)));
}

// BCD values keep every digit in both formats; packets of the first version (BCD values
// as doubles) still read.
TEST(PacketDecimals, ExactInBothFormatsAndOldPacketsRead) {
  // Each value goes into both fields. Fmt declares two decimals, yet .9123 must come back with all
  // four digits: the declared decimals do not round a value. The long numbers have more digits
  // than the 17 or so that a double can keep.
  TPacket p;
  p.fields = {F("Bcd", ftBCD, 32, 4), F("Fmt", ftFMTBcd, 30, 2)};
  const std::vector<std::pair<Variant, std::string>> cases = {
      {Variant("123456789012345678.91"), "123456789012345678.91"},
      {Variant("-123456789012345678.9123"), "-123456789012345678.9123"},
      {Variant("99999999999999999999999999.99"), "99999999999999999999999999.99"},
      {Variant("0.0001"), "0.0001"},
      {Variant(12.5), "12.5"},
      {Variant(1e-300), "1e-300"},  // a double without decimal text stays a double
  };
  for (const auto& c : cases) {
    TPacketRow r;
    r.values = {c.first, c.first};
    p.rows.push_back(r);
  }
  for (bool xml : {false, true}) {
    TPacket back = ReadPacket(xml ? WritePacketXml(p) : WritePacketBinary(p));
    ASSERT_EQ(back.rows.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
      for (int f = 0; f < 2; ++f) {
        const Variant& v = back.rows[i].values[f];
        // A value may come back as decimal text or as a float; both are brought to text before the
        // comparison, so 12.5 matches in either form.
        std::string text = v.Type() == VarType::String ? v.AsString() : PacketDecimalText(v);
        EXPECT_EQ(text, cases[i].second) << xml << " " << i;
      }
    }
  }
  // Values that are no decimal number are refused.
  for (const char* bad : {"12a", "1.2.3", "", " 1", "1.", ".5", "--1", "inf", "nan", "0x10"}) {
    TPacket q;
    q.fields = {F("Bcd", ftBCD, 32, 4)};
    q.rows.push_back({{Variant(bad)}, rsUnmodified, -1});
    EXPECT_THROW(q.Validate(), EPacketError) << bad;
    Variant v;
    // PacketDecimalFromText may succeed by giving a float for another number form, as it does for
    // an exponent. What it may not do is return one of these strings as decimal text.
    EXPECT_FALSE(PacketDecimalFromText(bad, v) && v.Type() == VarType::String) << bad;
  }
  // The limit is 64 digits before the point. Leading zeros do not count, so the second text passes
  // with 67 characters.
  EXPECT_FALSE(IsDecimalText(std::string(65, '9')));
  EXPECT_TRUE(IsDecimalText("000" + std::string(64, '9')));
  // A first-version packet: one BCD field "N" (18 digits, 2 decimals), one row of 12.5.
  std::string v1 = std::string("DPKT\x01\x00\x00\x00", 8);
  auto u32 = [&](std::uint32_t x) { for (int i = 0; i < 4; ++i) v1 += static_cast<char>((x >> (8 * i)) & 0xFF); };
  // The header counts: one field, one row, and none of the other two kinds.
  u32(1); u32(1); u32(0); u32(0);
  v1 += std::string("\x01\x00N\x08", 4);
  u32(18); u32(2); u32(0); u32(0);
  v1 += '\0';
  // All bits set is -1 in 32 bits: the row replaces no other version.
  u32(0xFFFFFFFFu);
  v1 += '\0';
  double d = 12.5;
  // The double is stored as its eight raw bytes, lowest first; memcpy gives its bits as an integer
  // that can be shifted.
  std::uint64_t bits;
  std::memcpy(&bits, &d, 8);
  for (int i = 0; i < 8; ++i) v1 += static_cast<char>((bits >> (8 * i)) & 0xFF);
  // The checksum is computed from the text so far and then appended, so it does not cover itself.
  u32(TestCrc(v1));
  TPacket old = ReadPacket(v1);
  ASSERT_EQ(old.rows.size(), 1u);
  EXPECT_EQ(old.rows[0].values[0].AsFloat(), 12.5);
}

// Random byte mutations of both formats: each either loads a consistent packet or raises
// EPacketError; nothing else (no crash, no other exception).
TEST(PacketIndexes, DescriptionsReadBackAndDamagedOnesAreRefused) {
  // The first index becomes "PK_A01 3 0i,2d;": flags 1 + 2 for unique and primary, field 0
  // case-blind, field 2 descending. The second name contains a blank, ';' and '%', which would
  // break the entry apart if they were not written as %20, %3B and %25.
  const std::vector<TPacketIndex> indexes = {{"PK_A01", {0, 2}, {false, true}, {true, false}, true, true},
                                             {"名 x;%", {1}, {false}, {false}, false, false}};
  const std::string text = EncodePacketIndexes(indexes);
  // Packet parameters are XML attributes, where plain line breaks and tabs would be read back as
  // blanks; the text must do without them.
  EXPECT_EQ(text.find_first_of("\r\n\t"), std::string::npos);
  const auto back = DecodePacketIndexes(text, 3);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].name, "PK_A01");
  EXPECT_EQ(back[0].fields, (std::vector<int>{0, 2}));
  EXPECT_EQ(back[0].descending, (std::vector<bool>{false, true}));
  EXPECT_EQ(back[0].caseInsensitive, (std::vector<bool>{true, false}));
  EXPECT_TRUE(back[0].unique && back[0].primary);
  EXPECT_EQ(back[1].name, "名 x;%");
  EXPECT_FALSE(back[1].unique || back[1].primary);
  EXPECT_TRUE(DecodePacketIndexes("", 3).empty());
  // With three fields the numbers run from 0 to 2, so 3 is refused. Flags end at 3, an entry needs
  // its closing ';', a comma must be followed by another field, and a suffix other than 'd' or 'i'
  // is unknown. 99999999999 does not fit 32 bits and must be refused, not wrapped around.
  for (const char* bad : {"PK 1 3;", "PK 1 0", "PK 1 ;", " 1 0;", "PK 4 0;", "PK x 0;", "PK 1 0,;", "P%4 1 0;",
                          "P%ZZ 1 0;", "P K 1 0;", "PK 1 0x;", "PK 1 99999999999;", "PK 1 -1;", "PK"}) {
    EXPECT_THROW(DecodePacketIndexes(bad, 3), EPacketError) << bad;
  }
}

TEST(PacketFuzz, MutatedBytesNeverCrash) {
  // The generator's sequence is fixed by the C++ standard, so a failing round comes back in the
  // next run.
  std::mt19937 rng(20240607);
  for (TPacketFormat format : {TPacketFormat::Binary, TPacketFormat::Xml}) {
    const std::string good = WritePacket(Sample(), format);
    int loaded = 0;
    for (int round = 0; round < 3000; ++round) {
      std::string bytes = good;
      int edits = 1 + static_cast<int>(rng() % 4);
      for (int e = 0; e < edits; ++e) {
        std::size_t pos = rng() % bytes.size();
        // Replaces a byte, removes 1 to 8 bytes or inserts one of ten characters: the marks that
        // structure XML, a blank, a zero byte and 0xFF. Removal near the end takes just what is
        // left.
        switch (rng() % 3) {
          case 0: bytes[pos] = static_cast<char>(rng() & 0xFF); break;
          case 1: bytes.erase(pos, 1 + rng() % 8); break;
          default: bytes.insert(pos, 1, static_cast<char>("<>&\"'=/ \x00\xff"[rng() % 10])); break;
        }
        // The next edit takes a remainder by the size, which must not be zero.
        if (bytes.empty()) bytes = "x";
      }
      // A mutated binary packet with a stale checksum is refused before its content is looked at,
      // so half of the rounds renew it. Patch needs more than four bytes, or size - 4 would wrap
      // around.
      if (format == TPacketFormat::Binary && round % 2 == 0 && bytes.size() > 4)
        bytes = Patch(bytes, bytes.size() - 4, 0).substr(0, bytes.size());  // fix the checksum half the time
      try {
        TPacket p = ReadPacket(bytes);
        // What the reader lets through must be a packet that Validate accepts, however it was
        // damaged.
        EXPECT_NO_THROW(p.Validate());
        ++loaded;
      } catch (const EPacketError&) {
      }
    }
    (void)loaded;
  }
}

// Reading row by row hands over what the whole read keeps (texts as their GBK bytes) and
// refuses what it refuses, damaged bytes included.
TEST(PacketBinary, ReadRowByRowGivesWhatTheWholeReadGives) {
  // Rebuilds the rows from the reader's calls: Begin gives the fields, Row opens a row of nulls,
  // and Text and Value fill fields of the row opened last. A field for which no call comes stays
  // null.
  struct TCollect : TPacketValueSink {
    TPacket got;
    void Begin(const TPacket& head) override { got.fields = head.fields; }
    void Row(std::size_t, const TPacketRowHead& row) override {
      got.rows.push_back({std::vector<Variant>(got.fields.size(), Variant::Null()), row.state, row.original});
    }
    // Texts arrive as a view of GBK bytes; decoding makes a string of its own, so nothing refers
    // to the packet's bytes after the call.
    void Text(int field, std::string_view bytes) override { got.rows.back().values[field] = Variant(gbk::Decode(bytes)); }
    void Value(int field, const Variant& value) override { got.rows.back().values[field] = value; }
  };
  const std::string good = WritePacketBinary(Sample());
  {
    TCollect sink;
    TPacket head = ReadPacketStreamBinary(good, sink);
    // The streaming read returns the packet without its rows, as those went to the sink; they are
    // put back for the comparison.
    head.rows = sink.got.rows;
    ExpectSame(ReadPacketBinary(good), head);
  }
  std::mt19937 rng(20261215);
  int refused = 0;
  for (int round = 0; round < 500; ++round) {
    std::string bytes = good;
    // Positions run from 24, just after the header counts, to size - 5, the last byte before the
    // checksum. The damage thus falls on fields, parameters, rows or the change order.
    const std::size_t pos = 24 + rng() % (bytes.size() - 28);
    bytes[pos] = static_cast<char>(rng() & 0xFF);
    bytes = Patch(bytes, bytes.size() - 4, 0);
    // An empty text means that the read succeeded; otherwise it holds the message of the refusal.
    std::string whole, byRow;
    TPacket a, b;
    try {
      a = ReadPacketBinary(bytes);
    } catch (const EPacketError& e) {
      whole = e.what();
    }
    TCollect sink;
    try {
      b = ReadPacketStreamBinary(bytes, sink);
      b.rows = sink.got.rows;
    } catch (const EPacketError& e) {
      byRow = e.what();
    }
    // Both readers must agree on whether the packet is good. Their messages may differ and are
    // shown for a failure.
    ASSERT_EQ(whole.empty(), byRow.empty()) << "byte " << pos << ": " << whole << " / " << byRow;
    if (whole.empty()) ExpectSame(a, b);
    else ++refused;
  }
  // Without a single refusal the loop would have compared successful reads alone and shown nothing
  // about damaged bytes.
  EXPECT_GT(refused, 0);
}

// Gives each test a new directory and removes it with its contents afterwards, also when an
// assertion in the test has failed.
class PacketFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so the template has to be a writable
    // array and not a pointer to a literal.
    char tmpl[] = "/tmp/packet_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Lists hidden entries too, so a temporary file left by a save shows up in the count whatever
  // its name.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    DIR* d = opendir(dir_.c_str());
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
    return names;
  }
  std::string dir_;
};

TEST(PacketFormatForFile, XmlByExtensionInAnyCase) {
  // The dot belongs to the ending: "xml" alone is binary, while ".xml" with nothing before it is
  // XML. Only the end of the name decides, so "a.xml.bak" is binary.
  const std::pair<const char*, TPacketFormat> cases[] = {
      {"a.xml", TPacketFormat::Xml},      {"A.XML", TPacketFormat::Xml},     {"dir/x.Xml", TPacketFormat::Xml},
      {".xml", TPacketFormat::Xml},       {"a.xmlx", TPacketFormat::Binary}, {"a.cds", TPacketFormat::Binary},
      {"xml", TPacketFormat::Binary},     {"a.xml.bak", TPacketFormat::Binary}, {"", TPacketFormat::Binary}};
  for (const auto& [name, format] : cases) EXPECT_EQ(PacketFormatForFile(name), format) << name;
}

TEST_F(PacketFiles, SaveAndLoadInBothFormats) {
  const TPacket p = Sample();
  for (const char* name : {"/t.dat", "/t.XML"}) {
    const std::string file = dir_ + name;
    SavePacketToFile(file, p, DefaultFileEnv());
    const std::string bytes = LoadPacketBytes(file, DefaultFileEnv());
    // The format is chosen by name when saving but recognised from the bytes when loading, so the
    // two must agree.
    EXPECT_EQ(LooksLikeXmlPacket(bytes), PacketFormatForFile(file) == TPacketFormat::Xml) << name;
    ExpectSame(p, LoadPacketFromFile(file, DefaultFileEnv()));
  }
  EXPECT_EQ(Names().size(), 2u);  // no temporary files left behind
}

TEST_F(PacketFiles, FailedSaveLeavesTheOldFile) {
  const std::string file = dir_ + "/t.dat";
  SavePacketToFile(file, Sample(), DefaultFileEnv());
  // A mode unlike the usual 0644 of a new file or 0600 of a temporary one, so that the check at
  // the end can tell a kept mode from a default.
  chmod(file.c_str(), 0640);
  const std::string before = LoadPacketBytes(file, DefaultFileEnv());
  TPacket bad = Sample();
  // values[3] is the field Small, a 16-bit integer with a maximum of 32767.
  bad.rows[0].values[3] = Variant(99999);  // out of range: refused before the file is touched
  EXPECT_THROW(SavePacketToFile(file, bad, DefaultFileEnv()), EPacketError);
  EXPECT_EQ(LoadPacketBytes(file, DefaultFileEnv()), before);
  EXPECT_THROW(SavePacketBytes(dir_ + "/missing/t.dat", "x", DefaultFileEnv()), EFCreateError);
  // Neither the refused packet nor the missing directory may leave a temporary file beside the old
  // one.
  EXPECT_EQ(Names().size(), 1u);
  // Replacing keeps the permission bits.
  SavePacketBytes(file, "new", DefaultFileEnv());
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // st_mode also holds the file type; the mask leaves the nine permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(LoadPacketBytes(file, DefaultFileEnv()), "new");
}

TEST_F(PacketFiles, MissingOrDamagedFiles) {
  EXPECT_THROW(LoadPacketFromFile(dir_ + "/none.dat", DefaultFileEnv()), EFOpenError);
  const std::string file = dir_ + "/t.dat";
  // The cut packet is saved as raw bytes, since SavePacketToFile would encode a complete one.
  SavePacketBytes(file, WritePacketBinary(Sample()).substr(0, 100), DefaultFileEnv());
  EXPECT_THROW(LoadPacketFromFile(file, DefaultFileEnv()), EPacketError);
  // An empty file exists and opens, so the error is that of a damaged packet and not EFOpenError.
  SavePacketBytes(file, "", DefaultFileEnv());
  EXPECT_THROW(LoadPacketFromFile(file, DefaultFileEnv()), EPacketError);
}

}  // namespace
