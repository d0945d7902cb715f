/*
 * Checks the counting of digits and of typed values, then the settings stream and its matching to
 * fields, and last the carrying from a posted record into a new one. The in-memory tests connect
 * the parts by hand: OnNewRecord calls Apply, and Remember is called after Post. The final test
 * opens a local table through its fixture and makes neither call itself.
 */
#include "data/carryinfo.h"

#include <gtest/gtest.h>

#include "base/exception.h"
#include "base/stream.h"
#include "db/clientdataset.h"

namespace {

// The digits count as one number wherever they stand, and the width stays. A09-1 is counted as 091
// and becomes 092; 9 plus 25 is 34, of which only the 4 fits. There is no calendar in it either:
// 200812 becomes 200813, hence month 13.
TEST(CarryInfo, CountUpDigits) {
  struct Case {
    const char* text;
    int step;
    const char* result;
  } cases[] = {
      {"A09", 1, "A10"},   {"A09-1", 1, "A09-2"}, {"99", 1, "00"},          {"X", 1, "X"},
      {"2008年09月", 1, "2008年10月"},            {"2008年12月", 1, "2008年13月"},
      {"007", 5, "012"},   {"A10", -1, "A09"},    {"00", -1, "99"},         {"", 3, ""},
      {"12345678901234567890123", 1, "12345678901234567890124"},  // wider than 64 bits
      {"9", 25, "4"},
  };
  for (const auto& c : cases) EXPECT_EQ(CountUpDigits(c.text, c.step), c.result) << c.text << " " << c.step;
}

TEST(CarryInfo, CountUpValues) {
  EXPECT_EQ(CountUpValue(Variant(41), 2).AsInt64(), 43);
  EXPECT_DOUBLE_EQ(CountUpValue(Variant(1.5), 1).AsFloat(), 2.5);
  // A step of 1 moves the date by a whole unit and keeps the fraction.
  EXPECT_DOUBLE_EQ(CountUpValue(Variant::FromDateTime(100.25), 1).AsDateTime(), 101.25);
  EXPECT_EQ(CountUpValue(Variant(true), 5).AsBoolean(), false);
  EXPECT_EQ(CountUpValue(Variant("A09"), 1).AsString(), "A10");
  EXPECT_TRUE(CountUpValue(Variant(), 1).IsEmpty());
  EXPECT_TRUE(CountUpValue(Variant::Null(), 1).IsNull());
}

// The four fields and their order matter below: the stream size adds up their names, and the
// matched entries are expected in this order.
std::unique_ptr<TKXClientDataSet> Table() {
  auto ds = std::make_unique<TKXClientDataSet>();
  ds->FieldDefs().Add("ID", ftString, 10);
  ds->FieldDefs().Add("NO", ftString, 10);
  ds->FieldDefs().Add("N", ftInteger);
  ds->FieldDefs().Add("D", ftDate);
  ds->CreateDataSet();
  return ds;
}

TEST(CarryInfo, StreamAndMatching) {
  auto ds = Table();
  TRecordCarryInfo carry(ds.get());
  ASSERT_EQ(carry.Items().size(), 4u);
  EXPECT_FALSE(carry.IsCarried("NO"));
  carry.SetCarried("NO", true);
  carry.SetIncrement("NO", true);
  carry.SetStep("NO", 2);
  carry.SetCarried("nope", true);  // no entry: nothing happens
  EXPECT_EQ(carry.Find("NO")->Carry, 255);
  TMemoryStream s;
  carry.SaveToStream(s);
  // The ten bytes are four for the length of the name, one for each of the two flags and four for
  // the step, which makes 50 in all.
  EXPECT_EQ(s.Size(), 4 + 4 * 10 + 2 + 2 + 1 + 1);  // count; 4 entries of ten bytes and the names ID, NO, N, D

  // A stream naming a field the dataset lacks: dropped when matched.
  TMemoryStream other;
  other.WriteI32(2);
  WriteStreamString(other, "GONE");
  other.WriteU8(1);
  other.WriteU8(0);
  other.WriteI32(0);
  WriteStreamString(other, "N");
  other.WriteU8(7);
  other.WriteU8(0);
  other.WriteI32(3);
  // Writing leaves the position at the end, and loading reads from the current position.
  other.SetPosition(0);
  TRecordCarryInfo loaded;
  loaded.LoadFromStream(other);
  // No dataset is set yet, so nothing is matched and GONE stays for now.
  EXPECT_EQ(loaded.Items().size(), 2u);
  EXPECT_TRUE(loaded.IsCarried("GONE"));
  loaded.SetDataSet(ds.get());
  EXPECT_EQ(loaded.Items().size(), 4u);
  EXPECT_EQ(loaded.Find("GONE"), nullptr);
  EXPECT_TRUE(loaded.IsCarried("N"));  // any non-zero byte counts
  EXPECT_EQ(loaded.GetStep("N"), 3);
  // Matching follows the dataset's fields, so ID comes first although the stream named only GONE
  // and N.
  EXPECT_EQ(loaded.Items()[0].FieldName, "ID");

  s.SetPosition(0);
  // The dataset is already set this time, so the load does the matching itself.
  loaded.LoadFromStream(s);
  EXPECT_TRUE(loaded.IsIncrement("NO"));
  EXPECT_EQ(loaded.GetStep("NO"), 2);

  TMemoryStream empty;
  empty.WriteI32(0);
  empty.SetPosition(0);
  loaded.LoadFromStream(empty);
  // A count of zero clears the settings, and matching then fills in one default entry per field.
  EXPECT_EQ(loaded.Items().size(), 4u);
  EXPECT_FALSE(loaded.IsCarried("NO"));
}

TEST(CarryInfo, DamagedStreamsAreRefused) {
  auto build = [](std::int32_t count, const std::string& tail) {
    auto s = std::make_unique<TMemoryStream>();
    s->WriteI32(count);
    s->WriteBytes(tail);
    s->SetPosition(0);
    return s;
  };
  TRecordCarryInfo c;
  // A billion entries would need ten billion bytes and none remain, so the count alone is refused.
  EXPECT_THROW(c.LoadFromStream(*build(1000000000, "")), EReadError);
  // Ten bytes are enough for the count check, so the failure comes from the name, whose length is
  // far beyond the six bytes that follow. The literal is split so that the digits are not read as
  // part of the hex escape.
  EXPECT_THROW(c.LoadFromStream(*build(1, std::string("\xff\xff\xff\x7f" "123456", 10))), EReadError);
  // Six bytes are fewer than the ten of the smallest entry, so this too fails at the count check.
  // The explicit length keeps the zero bytes in the string.
  EXPECT_THROW(c.LoadFromStream(*build(1, std::string("\x01\0\0\0A\x01", 6))), EReadError);
  EXPECT_TRUE(c.Items().empty());
}

TEST(CarryInfo, NewRecordsStartWithTheCarriedValues) {
  auto ds = Table();
  TRecordCarryInfo carry(ds.get());
  ds->OnNewRecord = [&](TDataSet&) { carry.Apply(); };
  carry.SetCarried("NO", true);
  carry.SetIncrement("NO", true);
  carry.SetStep("NO", 1);
  // Carried without being counted up, so the next record gets the same date.
  carry.SetCarried("D", true);
  carry.SetCarried("N", false);
  carry.SetIncrement("N", true);
  carry.SetStep("N", 1);
  ds->Append();  // nothing carried yet: the record stays empty
  EXPECT_TRUE(ds->FieldByName("NO")->IsNull());
  ds->FieldByName("ID")->SetAsString("1");
  ds->FieldByName("NO")->SetAsString("A09");
  ds->FieldByName("N")->SetAsInteger(5);
  ds->FieldByName("D")->SetAsDateTime(EncodeDate(2008, 9, 1));
  ds->Post();
  // Called while the posted record is still current, since Remember reads the fields of the
  // current record.
  carry.Remember();
  ds->Append();
  EXPECT_EQ(ds->FieldByName("NO")->AsString(), "A10");
  EXPECT_EQ(ds->FieldByName("D")->AsDateTime(), EncodeDate(2008, 9, 1));
  EXPECT_TRUE(ds->FieldByName("N")->IsNull());  // not carried, whatever its other settings
  EXPECT_TRUE(ds->FieldByName("ID")->IsNull());
  ds->Cancel();
}

TEST(CarryInfo, LinkFieldsOfADetailAreNeverTouched) {
  TKXClientDataSet master;
  master.FieldDefs().Add("ID", ftString, 10);
  master.CreateDataSet();
  master.AppendRecord({"M1"});
  master.AppendRecord({"M2"});
  TDataSource source(&master);
  auto detail = Table();
  // The index covers ID and NO but there is one master field, so only ID is a link field and NO
  // may still be carried.
  detail->SetIndexFieldNames("ID;NO");
  detail->SetMasterFields("ID");
  detail->SetMasterSource(&source);
  TRecordCarryInfo carry(detail.get());
  detail->OnNewRecord = [&](TDataSet&) { carry.Apply(); };
  // Set on purpose, so that only the link check in Apply keeps ID from being overwritten.
  carry.SetCarried("ID", true);
  carry.SetCarried("NO", true);
  master.First();
  detail->Append();
  detail->FieldByName("NO")->SetAsString("X1");
  detail->Post();
  carry.Remember();
  // The remembered ID is M1. Once the master stands on M2, a carried ID would show up as M1 in the
  // new detail record.
  master.Last();
  detail->Append();
  EXPECT_EQ(detail->FieldByName("ID")->AsString(), "M2");
  EXPECT_EQ(detail->FieldByName("NO")->AsString(), "X1");
  detail->Cancel();
}

}  // namespace

#include "data/dicttest_fixture.h"

namespace {

using CarryLocal = dict_test::DictFolder;

TEST_F(CarryLocal, LocalTablesCarryAndReadTheirSettings) {
  auto a05 = Sup().OpenTable("A05", false, "", "A05__A0100;A05__SEQ");
  TRecordCarryInfo* carry = Sup().GetCarryInfo(*a05);
  ASSERT_NE(carry, nullptr);
  TMemoryStream settings;
  settings.WriteI32(1);
  WriteStreamString(settings, "A05__SEQ");
  settings.WriteU8(255);
  settings.WriteU8(255);
  settings.WriteI32(1);
  settings.SetPosition(0);
  // Loaded while the table is still closed, so the one entry has to wait for the fields.
  Sup().LoadCarryInfo(*a05, settings);
  a05->Open();  // matched to the fields on opening
  // The settings name a single field; the other two entries are defaults added by the matching.
  EXPECT_EQ(carry->Items().size(), 3u);
  EXPECT_TRUE(carry->IsIncrement("A05__SEQ"));
  a05->Last();
  a05->Append();
  a05->FieldByName("A05__A0100")->SetAsString("P2");
  a05->FieldByName("A05__SEQ")->SetAsInteger(7);
  a05->Post();
  // The posted 7 comes back as 8 although the test calls neither Remember nor Apply.
  a05->Append();
  EXPECT_EQ(a05->FieldByName("A05__SEQ")->AsInteger(), 8);
  EXPECT_TRUE(a05->FieldByName("A05__A0100")->IsNull());
  a05->Cancel();
  TMemoryStream saved;
  Sup().SaveCarryInfo(*a05, saved);
  // The count, three entries of ten bytes, and names of 10, 8 and 11 characters: 63 bytes.
  EXPECT_EQ(saved.Size(), 4 + 3 * 10 + 10 + 8 + 11);

  TKXClientDataSet foreign;
  EXPECT_EQ(Sup().GetCarryInfo(foreign), nullptr);
  Sup().SaveCarryInfo(foreign, saved);  // nothing for a foreign dataset
}

}  // namespace
