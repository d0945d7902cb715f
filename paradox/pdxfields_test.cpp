/*
 * Checks that values given to fields as Variants come back as expected, both from the field
 * definitions' own record buffer and from a record stored in a real table. Each test builds a
 * fresh table with a field of every kind used here and sets values through its fields. Two of them
 * then call PostBlobs on the buffer before looking at the stored form. Failed conversions must
 * raise PDXError naming the field.
 */
#include "paradox/pdxfields.h"

#include <gtest/gtest.h>

#include "base/textcodec.h"
#include "paradox/pdxtable.h"
#include "paradox/pdxtestutil.h"

using namespace pdxtest;

namespace {

struct AllKinds {
  // Declared before the table, so the table is destroyed first, while its folder object still
  // exists.
  ScratchDir dir;
  TPXTable t{DefaultFileEnv()};
  AllKinds() {
    // EXPECT rather than ASSERT, because a fatal assertion returns from the function and cannot be
    // used in a constructor.
    EXPECT_EQ(Create(dir / "all", {Field("Name", pk::Alpha, 6), Field("Raw", pk::Bytes, 3), Field("S", pk::Short),
                                   Field("L", pk::Long), Field("Auto", pk::AutoInc), Field("N", pk::Number),
                                   Field("Money", pk::Currency), Field("Amount", pk::BCD, 0, 2), Field("Ok", pk::Logical),
                                   Field("Day", pk::Date), Field("At", pk::Time), Field("Stamp", pk::Timestamp),
                                   Field("Note", pk::Memo, 4), Field("Pic", pk::Graphic, 4)}),
              0);
    t.NoLock = true;
    t.FileName = dir / "all.DB";
    EXPECT_EQ(t.Open(), 0);
    // The new table has no current record, so the fields need the definitions' own buffer to write
    // into.
    t.FieldDefs->SetActive(true);
  }
};

TEST(PdxFields, ValuesRoundTripThroughARecord) {
  AllKinds a;
  TDateTime day = EncodeDate(2024, 2, 29), at = EncodeTime(13, 45, 10, 0), stamp = day + at;
  // The "name" row also shows that lookup ignores case. Its cut counts code page bytes: two
  // Chinese characters take 4, leaving 2 for "ab". Raw is filled up to 3 bytes with a zero.
  struct Case {
    const char* field;
    Variant in, out;
  } cases[] = {
      {"name", Variant("人事abcd"), Variant("人事ab")},  // cut to 6 bytes
      {"Raw", Variant::FromBytes("ab"), Variant::FromBytes(std::string("ab\0", 3))},
      {"S", Variant(-2), Variant(-2)},
      {"L", Variant(123456), Variant(123456)},
      {"Auto", Variant(7), Variant(7)},
      {"N", Variant(-1.5), Variant(-1.5)},
      {"Money", Variant(12.25), Variant(12.25)},
      {"Amount", Variant(-12.5), Variant(-12.5)},
      {"Ok", Variant(true), Variant(true)},
      {"Day", Variant::FromDateTime(day), Variant::FromDateTime(day)},
      {"At", Variant::FromDateTime(at), Variant::FromDateTime(at)},
      {"Stamp", Variant::FromDateTime(stamp), Variant::FromDateTime(stamp)},
      {"Note", Variant("a memo longer than its leader"), Variant("a memo longer than its leader")},
  };
  for (const auto& c : cases) {
    TPDXField* f = a.t.FieldByName(c.field);
    ASSERT_NE(f, nullptr) << c.field;
    f->SetValue(c.in);
    EXPECT_TRUE(f->GetValue() == c.out) << c.field << ": " << f->GetValue().AsString();
  }
  std::uint8_t* rec = a.t.FieldDefs->RecordBuffer();
  // The memo is posted first, on the same buffer, so that the appended record refers to the stored
  // text.
  ASSERT_EQ(a.t.PostBlobs(rec), 0);
  ASSERT_EQ(a.t.AppendRecord(rec), 0);
  a.t.FieldDefs->SetActive(false);  // now the fields read the table's current record
  // First stands before the first record; Next makes it current.
  a.t.First();
  a.t.Next();
  for (const auto& c : cases) {
    if (std::string(c.field) != "Auto") {
      EXPECT_TRUE(a.t.FieldByName(c.field)->GetValue() == c.out) << c.field;
    }
  }
  EXPECT_TRUE(a.t.FieldByName("Auto")->GetValue() == Variant(1));  // the table numbers new records
  EXPECT_TRUE(a.t.FieldByName("Pic")->GetValue().IsNull());
  // The table has 14 fields, so 15 is the first number past the end.
  EXPECT_EQ(a.t.FieldByNumber(15), nullptr);
  EXPECT_EQ(a.t.FieldByNumber(1)->DataType, ftString);
  EXPECT_EQ(a.t.FieldByName("Amount")->Size, 2);
}

TEST(PdxFields, NullsAndBadValues) {
  AllKinds a;
  TPDXField* s = a.t.FieldByName("S");
  s->SetValue(Variant(5));
  s->SetValue(Variant::Null());
  EXPECT_TRUE(s->GetValue().IsNull());
  TPDXField* note = a.t.FieldByName("Note");
  note->SetValue(Variant("text"));
  note->SetValue(Variant::Null());
  EXPECT_TRUE(note->GetValue().IsNull());  // truncated to length 0
  // 70000 does not fit a 16-bit short, and a date field refuses text even when it reads like a
  // date.
  for (auto [field, value] : std::vector<std::pair<const char*, Variant>>{
           {"S", Variant("abc")}, {"S", Variant(70000)}, {"L", Variant::FromArray({})}, {"Day", Variant("2024/01/01")}}) {
    try {
      a.t.FieldByName(field)->SetValue(value);
      ADD_FAILURE() << field;
    } catch (const PDXError& e) {
      EXPECT_EQ(e.Message(), std::string("Invalid value for field ") + field);
    }
  }
}

TEST(PdxFields, MemoTextInTheCodePageBinaryAsItIs) {
  AllKinds a;
  // Fields() counts from 0 while FieldNo counts from 1: index 12 is field 13.
  const TPDXFieldDesc& note = a.t.Fields()[12];
  const TPDXFieldDesc& pic = a.t.Fields()[13];
  // The explicit length keeps the bytes after the embedded zero: 4 + 1 + 4 + 15 = 24.
  const std::string binary("\x89PNG\0\xFF\xFE\x80\x81 trailing bytes", 24);
  struct Case {
    const char* field;
    Variant in;
    std::string stored;  // the value as the blob file holds it
    const TPDXFieldDesc* desc;
  } cases[] = {
      {"Note", Variant("人事档案，备注"), gbk::Encode("人事档案，备注"), &note},
      {"Pic", Variant::FromBytes(binary), binary, &pic},
      {"Pic", Variant(binary), binary, &pic},  // a value read back as a string stores the same bytes
  };
  for (const auto& c : cases) {
    TPDXField* f = a.t.FieldByName(c.field);
    f->SetValue(c.in);
    std::uint8_t* rec = a.t.FieldDefs->RecordBuffer();
    ASSERT_EQ(a.t.PostBlobs(rec), 0);
    // The leader holds the first stored bytes untouched; the blob file holds all of them.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec + c.desc->Offset), 4), c.stored.substr(0, 4)) << c.field;
    std::string file(c.stored.size(), '\0');
    std::uint32_t count = 0;
    // The call is expected to return 30 although the whole value arrives, so the bytes are
    // compared separately.
    EXPECT_EQ(a.t.GetBlob(c.desc->FieldNo, rec, 0, static_cast<std::uint32_t>(file.size()), file.data(), count), 30);
    EXPECT_EQ(file, c.stored) << c.field;
    Variant back = f->GetValue();
    // A memo comes back as the UTF-8 text it was given, a graphic as its raw bytes.
    EXPECT_EQ(back.AsString(), c.desc->Kind == pk::Memo ? c.in.AsString() : binary) << c.field;
  }
}

}  // namespace
