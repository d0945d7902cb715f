#include "paradox/pdxval.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "paradox/pdxtable.h"
#include "paradox/pdxtestutil.h"

using namespace pdxtest;

namespace {

TPDXValCheckDesc DefaultCheck(int field, const char* value) {
  TPDXValCheckDesc c;
  c.FieldNo = static_cast<std::uint16_t>(field);
  c.HasDefault = 1;
  std::strncpy(c.DefaultValue, value, 255);
  return c;
}

TEST(PdxVal, RequiredOnlyRecordIs28Bytes) {
  ScratchDir dir;
  ASSERT_EQ(Create(dir / "r", {Field("Name", pk::Alpha, 10), Field("Age", pk::Short)}, {}, {Required(2)}), 0);
  std::string v = ReadAll(dir / "r.VAL");
  std::string expectHead(53, '\0');
  expectHead[1] = 12;
  expectHead[2] = 1;
  le::PutI32(expectHead.data() + 3, le::I32(ReadAll(dir / "r.DB").data() + 0x60));
  le::PutU16(expectHead.data() + 7, 3);
  le::PutU16(expectHead.data() + 9, 53 + 28);
  EXPECT_EQ(v.substr(0, 53), expectHead);
  std::string record(28, '\0');
  record[0] = 1;  // field 2
  record[2] = 1;  // required
  EXPECT_EQ(v.substr(53, 28), record);
  // Field section: count, 0, 261 + names, numbers, (type, size) pairs, path, names.
  std::size_t fs = 81;
  EXPECT_EQ(U16At(v, fs), 2);
  EXPECT_EQ(U16At(v, fs + 4), 261 + 5 + 4);
  EXPECT_EQ(U16At(v, fs + 6), 1);
  EXPECT_EQ(U16At(v, fs + 8), 2);
  EXPECT_EQ(v.substr(fs + 10, 4), std::string("\x01\x0A\x03\x02", 4));
  EXPECT_EQ(ExtractFileName(std::string(v.data() + fs + 14)), "r.DB");
  EXPECT_EQ(v.substr(fs + 14 + 261), std::string("Name\0Age\0", 9));
}

TEST(PdxVal, DefaultsReadBackAsTyped) {
  ScratchDir dir;
  TPDXValCheckDesc minMax;
  minMax.FieldNo = 3;
  minMax.HasMin = minMax.HasMax = 1;
  std::strcpy(minMax.MinValue, "-5");
  std::strcpy(minMax.MaxValue, "200");
  TPDXValCheckDesc fromTime;
  fromTime.FieldNo = 6;
  fromTime.HasMin = 1;
  std::strcpy(fromTime.MinValue, "08:30:15");
  ASSERT_EQ(Create(dir / "d", {Field("Born", pk::Date), Field("Name", pk::Alpha, 8), Field("N", pk::Short),
                               Field("At", pk::Timestamp), Field("Day", pk::Date), Field("Tm", pk::Time)},
                   {}, {DefaultCheck(1, "today"), DefaultCheck(2, "abc"), minMax, DefaultCheck(4, "NOW"), DefaultCheck(5, "2024/02/29"),
                        fromTime}),
            0);
  std::string v = ReadAll(dir / "d.VAL");
  // TODAY is stored as four zero bytes after the 28-byte head.
  EXPECT_EQ(v.substr(53 + 28, 4), std::string(4, '\0'));
  TPXTable t;
  t.NoLock = true;
  t.FileName = dir / "d.DB";
  ASSERT_EQ(t.Open(), 0);
  ASSERT_EQ(t.Val->GetCheckCount(), 6);
  struct Case {
    int index;
    const char *min, *max, *def;
  } cases[] = {{1, "", "", "TODAY"}, {2, "", "", "abc"}, {3, "-5", "200", ""}, {4, "", "", "NOW"}, {5, "", "", "'2024/02/29'"},
               {6, "'08:30:15'", "", ""}};
  for (const auto& c : cases) {
    TPDXValCheckDesc out;
    ASSERT_EQ(t.Val->GetValCheck(c.index, out), 0);
    EXPECT_STREQ(out.MinValue, c.min) << c.index;
    EXPECT_STREQ(out.MaxValue, c.max) << c.index;
    EXPECT_STREQ(out.DefaultValue, c.def) << c.index;
  }
  // A new record carries the defaults: today's date, the alpha text, the fixed date.
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(t.RecordSize()), 0xEE);
  t.ClearRecord(rec.data());
  std::string out1;
  t.GetField(1, rec.data(), false, &out1);
  EXPECT_EQ(PDXValueToDateTime(pk::Date, le::I32(out1.data())), Date());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rec.data() + 4)), "abc");
  EXPECT_TRUE(t.IsFieldBlank(3, rec.data()));
  t.GetField(5, rec.data(), false, &out1);
  EXPECT_EQ(PDXValueToDateTime(pk::Date, le::I32(out1.data())), EncodeDate(2024, 2, 29));
  TPDXValCheckDesc out;
  EXPECT_EQ(t.Val->GetValCheck(0, out), 158);
  EXPECT_EQ(t.Val->GetValCheck(7, out), 158);
}

TEST(PdxVal, TableWithoutValFileHasNoChecks) {
  ScratchDir dir;
  ASSERT_EQ(Create(dir / "p", {Field("A", pk::Long)}), 0);
  TPXTable t;
  t.NoLock = true;
  t.FileName = dir / "p.DB";
  ASSERT_EQ(t.Open(), 0);
  EXPECT_EQ(t.Val->GetCheckCount(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "p.VAL"));
}

TEST(PdxVal, SavingAdvancesTheCounterAndRefusesOldCopies) {
  ScratchDir dir;
  ASSERT_EQ(Create(dir / "c", {Field("A", pk::Long), Field("B", pk::Alpha, 4)}, {}, {Required(1)}), 0);
  std::string oldVal = ReadAll(dir / "c.VAL");
  {
    TPXTable t;
    t.NoLock = true;
    t.FileName = dir / "c.DB";
    ASSERT_EQ(t.Open(), 0);
    ASSERT_EQ(t.Val->SetValCheck(Required(2)), 0);
    t.Val->SaveValFile();
    EXPECT_EQ(t.Header()[pxh::ChangeCount2], 1);
  }
  EXPECT_EQ(static_cast<std::uint8_t>(ReadAll(dir / "c.DB")[0x2E]), 1);
  {
    TPXTable t;
    t.NoLock = true;
    t.FileName = dir / "c.DB";
    ASSERT_EQ(t.Open(), 0);
    EXPECT_EQ(t.Val->GetCheckCount(), 2);
  }
  WriteAll(dir / "c.VAL", oldVal);
  TPXTable t;
  t.NoLock = true;
  t.FileName = dir / "c.DB";
  EXPECT_EQ(t.Open(), 140);
  EXPECT_FALSE(t.Active());
}

TEST(PdxVal, FieldMismatchCodes) {
  ScratchDir dir;
  ASSERT_EQ(Create(dir / "f", {Field("A", pk::Long), Field("B", pk::Alpha, 4)}, {}, {Required(1)}), 0);
  std::string good = ReadAll(dir / "f.VAL");
  std::size_t fs = U16At(good, 9);
  struct Case {
    const char* what;
    std::size_t at;
    char value;
    int code;
  } cases[] = {{"count", fs, 3, 141}, {"size", fs + 4 + 4 + 3, 5, 142}, {"type", fs + 8 + 2, 0x03, 142},
               {"name", fs + 6 + 8 + 261, 'X', 142}};
  for (const auto& c : cases) {
    std::string v = good;
    v[c.at] = c.value;
    WriteAll(dir / "f.VAL", v);
    TPXTable t;
    t.NoLock = true;
    t.FileName = dir / "f.DB";
    PDXResult r;
    try {
      r = t.Open();
    } catch (const PDXError&) {
      r = 0xFFFF;  // a count that no longer fits the file is damage, reported as such
    }
    if (std::string(c.what) == "count") {
      EXPECT_TRUE(r == 141 || r == 0xFFFF) << c.what;
    } else {
      EXPECT_EQ(r, c.code) << c.what;
    }
  }
}

TEST(PdxVal, ChildLinksAreRecordedInTheMaster) {
  ScratchDir dir;
  ASSERT_EQ(Create(dir / "master", {Field("Id", pk::Long), Field("Name", pk::Alpha, 10)}, {PrimaryIndex(1)}), 0);
  TPDXFieldList fields = {Field("No", pk::Long), Field("Master", pk::Long)};
  TPDXIndexList indexes = {PrimaryIndex(1)};
  TPDXValCheckList checks;
  TPDXRIntDesc link;
  std::strcpy(link.Name, "ORDERS");
  std::strcpy(link.ParentTable, "master");
  link.FieldCount = 1;
  link.Fields[0] = 2;
  TPDXRIntList rints = {link};
  ASSERT_EQ(CreateOrRestructureTable("", dir / "detail", fields, 2, checks, 0, indexes, 1, rints, 1, 0, ""), 0);
  EXPECT_STREQ(rints[0].IndexName, "FK0_ORDERS");
  EXPECT_TRUE(std::filesystem::exists(dir / "detail.XG0") || std::filesystem::exists(dir / "detail.X02"));
  TPDXValFile child(dir / "detail.VAL");
  child.LoadValFile();
  ASSERT_EQ(child.GetChildLinkCount(), 1);
  TPDXRIntDesc back;
  ASSERT_EQ(child.GetChildLink(1, back), 0);
  EXPECT_STREQ(back.Name, "ORDERS");
  EXPECT_STREQ(back.ParentTable, "master");
  EXPECT_EQ(back.Fields[0], 2);
  EXPECT_EQ(back.ParentFields[0], 1);
  EXPECT_EQ(child.GetChildLink(2, back), 164);
  TPDXValFile master(dir / "master.VAL");
  master.LoadValFile();
  ASSERT_EQ(master.GetMasterLinkCount(), 1);
  EXPECT_EQ(master.MasterLinks[0].OtherTable, "detail.DB");
  EXPECT_EQ(master.MasterKeyFields, (std::vector<std::uint16_t>{1}));
  EXPECT_FALSE(master.HasDetailRecords());
  {
    TPXTable d;
    d.NoLock = true;
    d.FileName = dir / "detail.DB";
    ASSERT_EQ(d.Open(), 0);
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(d.RecordSize()), 0);
    ASSERT_EQ(d.AppendRecord(rec.data()), 0);
  }
  EXPECT_TRUE(master.HasDetailRecords());
  // Dropping the detail removes its link from the master's file.
  child.RemoveLinksOf("detail.DB");
  TPDXValFile masterAfter(dir / "master.VAL");
  masterAfter.LoadValFile();
  EXPECT_EQ(masterAfter.GetMasterLinkCount(), 0);
  // A new "master" whose parent is "detail" would close a circle.
  for (const char* f : {"master.DB", "master.PX", "master.VAL"}) std::filesystem::remove(dir / f);
  TPDXFieldList f2 = {Field("Id", pk::Long)};
  TPDXIndexList i2 = {PrimaryIndex(1)};
  TPDXRIntDesc loop = link;
  std::strcpy(loop.Name, "BACK");
  std::strcpy(loop.ParentTable, "detail");
  loop.Fields[0] = 1;
  TPDXRIntList r2 = {loop};
  EXPECT_EQ(CreateOrRestructureTable("", dir / "master", f2, 1, checks, 0, i2, 1, r2, 1, 0, ""), 166);
  EXPECT_FALSE(std::filesystem::exists(dir / "master.DB"));
  TPDXRIntDesc missing = link;
  std::strcpy(missing.ParentTable, "nosuch");
  TPDXRIntList r3 = {missing};
  TPDXFieldList f3 = {Field("No", pk::Long), Field("Master", pk::Long)};
  TPDXIndexList i3 = {PrimaryIndex(1)};
  EXPECT_EQ(CreateOrRestructureTable("", dir / "orphan", f3, 2, checks, 0, i3, 1, r3, 1, 0, ""), 165);
  TPDXIndexList none;
  EXPECT_EQ(CreateOrRestructureTable("", dir / "orphan", f3, 2, checks, 0, none, 0, r3, 1, 0, ""), 24);
}

}  // namespace
