/*
 * Exercises the validity file of a table by building small tables in a scratch folder and judging
 * the bytes written, the codes returned and the records left behind. The first tests look at the
 * stored form: layout, text conversion, the counter shared with the data file, and links recorded
 * on both sides. The later ones reach the checks through ordinary table calls such as PutField,
 * InsertRecord, UpdateRecord and DeleteRecord, and through CheckIntegrity. A master has to exist
 * before a detail naming it is created. Tables opened with Open outside a database set NoLock,
 * while the last two tests put two sessions on one folder so that locks take part.
 */
#include "paradox/pdxval.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "paradox/pdxsession.h"
#include "paradox/pdxtable.h"
#include "paradox/pdxtestutil.h"

using namespace pdxtest;

namespace {

// The copy stops at 255 characters, and the descriptor starts out zeroed, so the 256-byte
// DefaultValue stays terminated even for a text that fills it.
TPDXValCheckDesc DefaultCheck(int field, const char* value) {
  TPDXValCheckDesc c;
  c.FieldNo = static_cast<std::uint16_t>(field);
  c.HasDefault = 1;
  std::strncpy(c.DefaultValue, value, 255);
  return c;
}

// Compares the file byte by byte, because a change of layout that the reader and writer share
// would go unnoticed if the test only read back what it had written.
TEST(PdxVal, RequiredOnlyRecordIs28Bytes) {
  ScratchDir dir;
  ASSERT_EQ(Create(dir / "r", {Field("Name", pk::Alpha, 10), Field("Age", pk::Short)}, {}, {Required(2)}), 0);
  std::string v = ReadAll(dir / "r.VAL");
  std::string expectHead(53, '\0');
  expectHead[1] = 12;
  expectHead[2] = 1;
  // The four bytes at 0x60 of the data file's header are repeated at offset 3 of the validity
  // file, so the expected value is taken from the table just created and not fixed here.
  le::PutI32(expectHead.data() + 3, le::I32(ReadAll(dir / "r.DB").data() + 0x60));
  le::PutU16(expectHead.data() + 7, 3);
  // Offset 9 holds the start of the field section. With one check of 28 bytes and no stored values
  // it follows at 53 + 28 = 81, which is the fs used below.
  le::PutU16(expectHead.data() + 9, 53 + 28);
  EXPECT_EQ(v.substr(0, 53), expectHead);
  std::string record(28, '\0');
  // The file numbers fields from 0 while the descriptor's FieldNo counts from 1, so Required(2) is
  // stored as 1.
  record[0] = 1;  // field 2
  record[2] = 1;  // required
  EXPECT_EQ(v.substr(53, 28), record);
  // Field section: count, 0, 261 + names, numbers, (type, size) pairs, path, names.
  std::size_t fs = 81;
  EXPECT_EQ(U16At(v, fs), 2);
  // The length covers the 261-byte path area and both names with their terminators: 261 + 5 for
  // "Name" + 4 for "Age" = 270.
  EXPECT_EQ(U16At(v, fs + 4), 261 + 5 + 4);
  EXPECT_EQ(U16At(v, fs + 6), 1);
  EXPECT_EQ(U16At(v, fs + 8), 2);
  // With two fields the numbers take 4 bytes from fs + 6 and the pairs 4 bytes from fs + 10, so
  // the path begins at fs + 14. The pairs read Alpha (1) of size 10, then Short (3) of size 2.
  EXPECT_EQ(v.substr(fs + 10, 4), std::string("\x01\x0A\x03\x02", 4));
  EXPECT_EQ(ExtractFileName(std::string(v.data() + fs + 14)), "r.DB");
  // The explicit length 9 keeps the embedded terminators, at the first of which the string would
  // otherwise end. The substr has no length, so this also shows that the file ends with the names.
  EXPECT_EQ(v.substr(fs + 14 + 261), std::string("Name\0Age\0", 9));
}

// Texts go through the stored form and come back normalised, not letter for letter: "today"
// returns as TODAY, and date and time literals come back in quotes, while alpha text and numbers
// return as they were given.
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
  TPXTable t(DefaultFileEnv());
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
  // The buffer was filled with 0xEE, so a byte that ClearRecord leaves alone shows up as a wrong
  // value in the expectations that follow.
  t.ClearRecord(rec.data());
  std::string out1;
  t.GetField(1, rec.data(), false, &out1);
  EXPECT_EQ(PDXValueToDateTime(pk::Date, le::I32(out1.data())), Date());
  // The date before it takes 4 bytes, so the alpha field starts at offset 4. Reading it as a C
  // string also needs the rest of the field to be zeroed, since 0xEE bytes would follow "abc"
  // otherwise.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rec.data() + 4)), "abc");
  // Field 3 has bounds but no default, and bounds do not supply a value.
  EXPECT_TRUE(t.IsFieldBlank(3, rec.data()));
  t.GetField(5, rec.data(), false, &out1);
  EXPECT_EQ(PDXValueToDateTime(pk::Date, le::I32(out1.data())), EncodeDate(2024, 2, 29));
  TPDXValCheckDesc out;
  // Check indexes run from 1 to GetCheckCount(), here 6, so 0 and 7 are the nearest values outside
  // the range.
  EXPECT_EQ(t.Val->GetValCheck(0, out), 158);
  EXPECT_EQ(t.Val->GetValCheck(7, out), 158);
}

// The Val object exists even when there is no file, so callers can ask it for counts. Neither
// creating nor opening such a table may leave an empty validity file behind.
TEST(PdxVal, TableWithoutValFileHasNoChecks) {
  ScratchDir dir;
  ASSERT_EQ(Create(dir / "p", {Field("A", pk::Long)}), 0);
  TPXTable t(DefaultFileEnv());
  t.NoLock = true;
  t.FileName = dir / "p.DB";
  ASSERT_EQ(t.Open(), 0);
  EXPECT_EQ(t.Val->GetCheckCount(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "p.VAL"));
}

// A counter ties the validity file to its table. Saving raises it on both sides, so a validity
// file put back from before the save no longer matches, and the table refuses to open with 140.
TEST(PdxVal, SavingAdvancesTheCounterAndRefusesOldCopies) {
  ScratchDir dir;
  ASSERT_EQ(Create(dir / "c", {Field("A", pk::Long), Field("B", pk::Alpha, 4)}, {}, {Required(1)}), 0);
  std::string oldVal = ReadAll(dir / "c.VAL");
  {
    TPXTable t(DefaultFileEnv());
    t.NoLock = true;
    t.FileName = dir / "c.DB";
    ASSERT_EQ(t.Open(), 0);
    ASSERT_EQ(t.Val->SetValCheck(Required(2)), 0);
    t.Val->SaveValFile();
    EXPECT_EQ(t.Header()[pxh::ChangeCount2], 1);
  }
  // The same counter is read from the data file, after the table has gone out of scope. If it
  // changed in memory alone, the next open would find the two files out of step.
  EXPECT_EQ(static_cast<std::uint8_t>(ReadAll(dir / "c.DB")[0x2E]), 1);
  {
    TPXTable t(DefaultFileEnv());
    t.NoLock = true;
    t.FileName = dir / "c.DB";
    ASSERT_EQ(t.Open(), 0);
    EXPECT_EQ(t.Val->GetCheckCount(), 2);
  }
  WriteAll(dir / "c.VAL", oldVal);
  TPXTable t(DefaultFileEnv());
  t.NoLock = true;
  t.FileName = dir / "c.DB";
  EXPECT_EQ(t.Open(), 140);
  EXPECT_FALSE(t.Active());
}

// Damages one byte of the stored field list at a time. For fs the offsets are: fs + 11 the size
// byte of A, fs + 10 its type (3 is Short, while A is Long), and fs + 275 the first letter of its
// name.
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
    // Starting from the good copy leaves one wrong byte per case, so the code returned can be put
    // down to that byte.
    std::string v = good;
    v[c.at] = c.value;
    WriteAll(dir / "f.VAL", v);
    TPXTable t(DefaultFileEnv());
    t.NoLock = true;
    t.FileName = dir / "f.DB";
    PDXResult r;
    try {
      r = t.Open();
    } catch (const PDXError&) {
      // Turning the exception into a result value that no case expects lets one comparison handle
      // both ways of refusing the file.
      r = 0xFFFF;  // a count that no longer fits the file is damage, reported as such
    }
    // A count of 3 lengthens the arrays of numbers and pairs by 4 bytes together, moving what
    // follows them. The file may therefore fail while being read, before the lists are compared,
    // and either outcome is accepted.
    if (std::string(c.what) == "count") {
      EXPECT_TRUE(r == 141 || r == 0xFFFF) << c.what;
    } else {
      EXPECT_EQ(r, c.code) << c.what;
    }
  }
}

// Follows one link through its life: created with the detail, recorded in the master's file,
// removed again, and then used to show which links creation refuses.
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
  ASSERT_EQ(CreateOrRestructureTable("", dir / "detail", fields, 2, checks, 0, indexes, 1, rints, 1, 0, "", dir.Env(), DefaultFileEnv()), 0);
  // Creation writes the name of the index it made for the link back into the caller's list. No
  // index on field 2 was asked for, so the foreign key index comes from the link itself.
  EXPECT_STREQ(rints[0].IndexName, "FK0_ORDERS");
  EXPECT_TRUE(std::filesystem::exists(dir / "detail.XG0") || std::filesystem::exists(dir / "detail.X02"));
  TPDXValFile child(dir / "detail.VAL", DefaultFileEnv());
  child.LoadValFile();
  ASSERT_EQ(child.GetChildLinkCount(), 1);
  TPDXRIntDesc back;
  ASSERT_EQ(child.GetChildLink(1, back), 0);
  EXPECT_STREQ(back.Name, "ORDERS");
  EXPECT_STREQ(back.ParentTable, "master");
  EXPECT_EQ(back.Fields[0], 2);
  // ParentFields was left at 0 in the descriptor. Creation filled it with the master's primary key
  // field, 1.
  EXPECT_EQ(back.ParentFields[0], 1);
  EXPECT_EQ(child.GetChildLink(2, back), 164);
  TPXRelatedTables tables(DefaultFileEnv());  // the file alone reaches its linked tables through these
  TPDXValFile master(dir / "master.VAL", DefaultFileEnv(), nullptr, &tables);
  master.LoadValFile();
  ASSERT_EQ(master.GetMasterLinkCount(), 1);
  EXPECT_EQ(master.MasterLinks[0].OtherTable, "detail.DB");
  EXPECT_EQ(master.MasterKeyFields, (std::vector<std::uint16_t>{1}));
  EXPECT_FALSE(master.HasDetailRecords());
  {
    TPXTable d(DefaultFileEnv());
    d.NoLock = true;
    d.FileName = dir / "detail.DB";
    ASSERT_EQ(d.Open(), 0);
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(d.RecordSize()), 0);
    ASSERT_EQ(d.InsertNoCheck(rec.data()), 0);  // a blank link is refused by the checks
  }
  // The master object was loaded before the insert, so the changed answer has to come from the
  // detail table at the time of the call and not from the lists read earlier.
  EXPECT_TRUE(master.HasDetailRecords());
  // Dropping the detail removes its link from the master's file.
  child.RemoveLinksOf("detail.DB");
  // A fresh object is needed to see the removal, because the earlier one still holds the links it
  // loaded before the file was rewritten.
  TPDXValFile masterAfter(dir / "master.VAL", DefaultFileEnv());
  masterAfter.LoadValFile();
  EXPECT_EQ(masterAfter.GetMasterLinkCount(), 0);
  // A new "master" whose parent is "detail" would close a circle.
  for (const char* f : {"master.DB", "master.PX", "master.VAL"}) std::filesystem::remove(dir / f);
  TPDXFieldList f2 = {Field("Id", pk::Long)};
  TPDXIndexList i2 = {PrimaryIndex(1)};
  // The detail's own file still names master as its parent. A master that in turn has detail as
  // parent would leave neither table first, so creation returns 166 and must not leave a data
  // file.
  TPDXRIntDesc loop = link;
  std::strcpy(loop.Name, "BACK");
  std::strcpy(loop.ParentTable, "detail");
  loop.Fields[0] = 1;
  TPDXRIntList r2 = {loop};
  EXPECT_EQ(CreateOrRestructureTable("", dir / "master", f2, 1, checks, 0, i2, 1, r2, 1, 0, "", dir.Env(), DefaultFileEnv()), 166);
  EXPECT_FALSE(std::filesystem::exists(dir / "master.DB"));
  TPDXRIntDesc missing = link;
  std::strcpy(missing.ParentTable, "nosuch");
  TPDXRIntList r3 = {missing};
  TPDXFieldList f3 = {Field("No", pk::Long), Field("Master", pk::Long)};
  TPDXIndexList i3 = {PrimaryIndex(1)};
  EXPECT_EQ(CreateOrRestructureTable("", dir / "orphan", f3, 2, checks, 0, i3, 1, r3, 1, 0, "", dir.Env(), DefaultFileEnv()), 165);
  // The parent is still the one that does not exist, yet the result is 24 and not 165: the lack of
  // an index on the new table is found before the parent is looked for.
  TPDXIndexList none;
  EXPECT_EQ(CreateOrRestructureTable("", dir / "orphan", f3, 2, checks, 0, none, 0, r3, 1, 0, "", dir.Env(), DefaultFileEnv()), 24);
}

}  // namespace

namespace {

// Run-time checks of a table with a required field, bounds, a lookup table and a link to
// a master table.
TEST(PdxValChecks, FieldAndRecordChecks) {
  ScratchDir dir;
  ASSERT_EQ(Create(dir / "codes", {Field("Code", pk::Alpha, 4)}, {PrimaryIndex(1)}), 0);
  ASSERT_EQ(Create(dir / "master", {Field("Id", pk::Long)}, {PrimaryIndex(1)}), 0);
  TPDXValCheckDesc bounds;
  bounds.FieldNo = 2;
  bounds.HasMin = bounds.HasMax = 1;
  std::strcpy(bounds.MinValue, "10");
  std::strcpy(bounds.MaxValue, "20");
  // A lookup check is given by the table name alone; none of the Has flags is set for it.
  TPDXValCheckDesc lookup;
  lookup.FieldNo = 3;
  std::strcpy(lookup.LookupTable, "codes.DB");
  TPDXFieldList fields = {Field("Id", pk::Long), Field("Age", pk::Short), Field("Code", pk::Alpha, 4),
                          Field("Master", pk::Long)};
  TPDXValCheckList checks = {Required(1), bounds, lookup};
  TPDXIndexList indexes = {PrimaryIndex(1)};
  TPDXRIntDesc link{};
  std::strcpy(link.Name, "ToMaster");
  std::strcpy(link.ParentTable, "master.DB");
  link.FieldCount = 1;
  link.Fields[0] = 4;
  link.ParentFields[0] = 1;
  TPDXRIntList rints = {link};
  ASSERT_EQ(CreateOrRestructureTable("", dir / "detail.DB", fields, 4, checks, 3, indexes, 1, rints, 1, 0, "", dir.Env(), DefaultFileEnv()), 0);
  auto open = [&](const char* name) {
    auto t = std::make_unique<TPXTable>(DefaultFileEnv());
    t->NoLock = true;
    t->FileName = dir / name;
    EXPECT_EQ(t->Open(), 0) << name;
    return t;
  };
  {
    // The lookup code "AB" and the master 5 are put in first, and both tables are closed at the
    // end of the block, so the detail's checks find them through tables they open themselves.
    auto codes = open("codes.DB");
    std::vector<std::uint8_t> r(static_cast<std::size_t>(codes->RecordSize()), 0);
    codes->PutField(1, r.data(), "AB");
    ASSERT_EQ(codes->InsertRecord(r.data()), 0);
    auto master = open("master.DB");
    std::vector<std::uint8_t> m(static_cast<std::size_t>(master->RecordSize()), 0);
    std::int32_t id = 5;
    master->PutField(1, m.data(), &id);
    ASSERT_EQ(master->InsertRecord(m.data()), 0);
  }
  auto t = open("detail.DB");
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(t->RecordSize()), 0);
  const std::int16_t nine = 9, ten = 10;
  struct Case {
    const char* what;
    int field;
    const void* value;
    PDXResult code;
  } cases[] = {
      {"required set blank", 1, nullptr, 150},  {"below the minimum", 2, &nine, 151},
      {"at the minimum", 2, &ten, 0},           {"blank without required", 2, nullptr, 0},
      {"code not in the lookup table", 3, "ZZ", 153}, {"code in the lookup table", 3, "AB", 0},
      {"blank code is not looked up", 3, nullptr, 0},
  };
  // Field checks are judged as the value is put, before any insert. The minimum is inclusive: 9
  // gives 151 and 10 passes. A null value is a blank, which fails a required field but passes
  // bounds and lookup.
  for (const auto& c : cases) EXPECT_EQ(t->PutField(c.field, rec.data(), c.value), c.code) << c.what;
  std::int16_t high = 21;
  EXPECT_EQ(t->PutField(2, rec.data(), &high), 152);
  std::int32_t id = 1, none = 0, master = 7, good = 5;
  ASSERT_EQ(t->PutField(1, rec.data(), &id), 0);
  // The qualified call picks the base class version of PutField, so the link value gets into the
  // record without the checks of the derived one and InsertRecord has to judge it.
  t->TPXBase::PutField(4, rec.data(), &none);
  // A Long of 0 is a value, not a blank. A blank is four zero bytes in stored form, so they are
  // written straight into the record to get 157 instead of 154.
  std::memset(rec.data() + t->Fields()[3].Offset, 0, 4);
  EXPECT_EQ(t->InsertRecord(rec.data()), 157);  // blank link fields
  t->TPXBase::PutField(4, rec.data(), &master);
  EXPECT_EQ(t->InsertRecord(rec.data()), 154);  // no such master
  t->TPXBase::PutField(4, rec.data(), &good);
  EXPECT_EQ(t->InsertRecord(rec.data()), 0);
  // The master with a detail record under a restrict link cannot go.
  auto m = open("master.DB");
  // First stops before the first record, so Next is needed to have a current record to delete.
  m->First();
  m->Next();
  // The link was made with Rule 0, restrict, and detail 1 now refers to master 5. The delete is
  // refused with 155 and the count shows that the master stayed.
  EXPECT_EQ(m->DeleteRecord(), 155);
  EXPECT_EQ(m->GetRecordCount(), 1u);
}

// A cascade link carries a master's delete and key change to its detail records; a
// restrict link next to it is untouched by either.
TEST(PdxValChecks, CascadesReachTheDetailRecords) {
  ScratchDir dir;
  ASSERT_EQ(Create(dir / "master", {Field("Id", pk::Long), Field("Name", pk::Alpha, 8)}, {PrimaryIndex(1)}), 0);
  TPDXFieldList fields = {Field("Id", pk::Long), Field("Master", pk::Long)};
  TPDXValCheckList checks;
  TPDXIndexList indexes = {PrimaryIndex(1), SecondaryIndex("ByMaster", {2})};
  TPDXRIntDesc link{};
  std::strcpy(link.Name, "ToMaster");
  std::strcpy(link.ParentTable, "master.DB");
  link.Rule = 1;
  link.FieldCount = 1;
  link.Fields[0] = 2;
  link.ParentFields[0] = 1;
  TPDXRIntList rints = {link};
  ASSERT_EQ(CreateOrRestructureTable("", dir / "detail.DB", fields, 2, checks, 0, indexes, 2, rints, 1, 0, "", dir.Env(), DefaultFileEnv()), 0);
  auto open = [&](const char* name) {
    auto t = std::make_unique<TPXTable>(DefaultFileEnv());
    t->NoLock = true;
    t->FileName = dir / name;
    EXPECT_EQ(t->Open(), 0) << name;
    return t;
  };
  // Opens the detail table anew for each call, so the rows come from what the cascade wrote.
  // EXPECT is used because gtest's ASSERT macros return without a value and cannot stand in a
  // function that returns one.
  auto details = [&]() {
    auto d = open("detail.DB");
    std::vector<std::pair<int, int>> out;
    d->First();
    for (d->Next(); !d->Eof() && d->RecordsInBlock() > 0; d->Next())
      out.emplace_back(LoadLong(d->CurrentRecord()), LoadLong(d->CurrentRecord() + 4));
    // A cascade has to keep the secondary index in step with the records: three deletes out of
    // five rows must leave two entries as well as two records.
    EXPECT_EQ(d->SecondaryIndexes.size(), 1u);
    if (!d->SecondaryIndexes.empty()) {
      EXPECT_EQ(d->SecondaryIndexes[0]->Entries().size(), out.size());
    }
    return out;
  };
  auto m = open("master.DB");
  std::vector<std::uint8_t> mr(static_cast<std::size_t>(m->RecordSize()), 0);
  for (int id : {5, 6, 7}) {
    m->PutField(1, mr.data(), &id);
    ASSERT_EQ(m->InsertRecord(mr.data()), 0);
  }
  {
    auto d = open("detail.DB");
    std::vector<std::uint8_t> dr(static_cast<std::size_t>(d->RecordSize()), 0);
    // Pairs of detail id and master id. Details 1, 3 and 5 belong to master 5, so its delete must
    // pick out rows that do not lie next to each other.
    const int rows[][2] = {{1, 5}, {2, 6}, {3, 5}, {4, 7}, {5, 5}};
    for (const auto& row : rows) {
      d->PutField(1, dr.data(), &row[0]);
      d->PutField(2, dr.data(), &row[1]);
      ASSERT_EQ(d->InsertRecord(dr.data()), 0);
    }
  }
  // Deleting master 5 deletes its three details.
  std::string key = StoreLong(5);
  // Keys are searched in their stored form, hence StoreLong instead of the plain integer. Index 0
  // is the primary key.
  ASSERT_EQ(m->SetToKey(0, reinterpret_cast<const std::uint8_t*>(key.data()), 4), 0);
  ASSERT_EQ(m->DeleteRecord(), 0);
  EXPECT_EQ(details(), (std::vector<std::pair<int, int>>{{2, 6}, {4, 7}}));
  // Changing master 6's key to 9 moves its detail along.
  key = StoreLong(6);
  ASSERT_EQ(m->SetToKey(0, reinterpret_cast<const std::uint8_t*>(key.data()), 4), 0);
  int nine = 9;
  // Starting from the current record carries the name over, so the update differs from the old
  // record in the key alone. Detail 2 then changes from 6 to 9.
  std::memcpy(mr.data(), m->CurrentRecord(), mr.size());
  m->PutField(1, mr.data(), &nine);
  ASSERT_EQ(m->UpdateRecord(mr.data()), 0);
  EXPECT_EQ(details(), (std::vector<std::pair<int, int>>{{2, 9}, {4, 7}}));
  // Changing a master without touching its key leaves the details.
  ASSERT_EQ(m->SetToKey(0, reinterpret_cast<const std::uint8_t*>(StoreLong(7).data()), 4), 0);
  std::memcpy(mr.data(), m->CurrentRecord(), mr.size());
  m->PutField(2, mr.data(), "seven");
  ASSERT_EQ(m->UpdateRecord(mr.data()), 0);
  EXPECT_EQ(details(), (std::vector<std::pair<int, int>>{{2, 9}, {4, 7}}));
}

TEST(PdxValChecks, FieldAndRecordConstraints) {
  ScratchDir dir;
  ASSERT_EQ(Create(dir / "t", {Field("Id", pk::Long), Field("Qty", pk::Long), Field("Name", pk::Alpha, 10)}, {PrimaryIndex(1)}), 0);
  TPXTable t(DefaultFileEnv());
  t.NoLock = true;
  t.FileName = dir / "t.DB";
  ASSERT_EQ(t.Open(), 0);
  ASSERT_TRUE(t.Val);
  // Written as "qty" although the field is "Qty", to show that names are matched without regard to
  // case.
  ASSERT_EQ(t.Val->AddFieldConstraint(2, "qty >= 0", "Qty must not be negative"), 0);
  ASSERT_EQ(t.Val->AddRecordConstraint("Qty < 100 OR Name = 'big'", "Only big ones"), 0);
  // The table has three fields, so field 9 is refused with a result code, whereas the text below
  // that does not parse raises an exception.
  EXPECT_EQ(t.Val->AddFieldConstraint(9, "Qty > 0", "x"), 43);
  EXPECT_THROW(t.Val->AddRecordConstraint("Qty >", "x"), Exception) << "a text that does not parse";
  std::vector<std::uint8_t> r(static_cast<std::size_t>(t.RecordSize()), 0);
  int id = 1, qty = -1;
  t.PutField(1, r.data(), &id);
  // The exception is caught by hand because its message is compared. ADD_FAILURE covers the case
  // where nothing is thrown.
  try {
    t.PutField(2, r.data(), &qty);
    ADD_FAILURE() << "a negative quantity was taken";
  } catch (const PDXError& e) {
    EXPECT_STREQ(e.what(), "Qty must not be negative");
  }
  // 150 passes the field constraint but makes the first half of the record constraint false. With
  // the name "small" both halves fail at the insert; with "big" the second half lets the same
  // quantity through.
  qty = 150;
  ASSERT_EQ(t.PutField(2, r.data(), &qty), 0);
  t.PutField(3, r.data(), "small");
  try {
    t.InsertRecord(r.data());
    ADD_FAILURE() << "the record constraint was not judged";
  } catch (const PDXError& e) {
    EXPECT_STREQ(e.what(), "Only big ones");
  }
  EXPECT_EQ(t.GetRecordCount(), 0u);
  t.PutField(3, r.data(), "big");
  EXPECT_EQ(t.InsertRecord(r.data()), 0);
  EXPECT_EQ(t.GetRecordCount(), 1u);
}

// Two users of one folder: the second holds a lock, the first changes the table.
// An integrity check looks at the checks changed since the validity file was saved: the
// records one of them refuses go, with their memos, into a problems table made afresh by
// every run; a saved check is looked at only when every check is asked for, and without
// a path nothing is made.
TEST(PdxValChecks, AnIntegrityCheckListsTheRecordsAChangedCheckRefuses) {
  ScratchDir dir;
  ASSERT_EQ(Create(dir / "p",
                   {Field("Id", pk::Long), Field("Age", pk::Short), Field("Name", pk::Alpha, 8), Field("Note", pk::Memo, 10)},
                   {PrimaryIndex(1)}),
            0);
  TPXTable t(DefaultFileEnv());
  t.NoLock = true;
  t.FileName = dir / "p.DB";
  ASSERT_EQ(t.Open(), 0);
  // The text and its length both depend on the id, so a memo copied from another record or cut
  // short would not compare equal.
  auto note = [](int id) { return "note of record " + std::to_string(id) + std::string(static_cast<std::size_t>(id) * 3, '.'); };
  for (int id = 1; id <= 30; ++id) {
    std::vector<std::uint8_t> r(static_cast<std::size_t>(t.RecordSize()), 0);
    // Ages run from 3 to 90. Record 20 has exactly 60 and passes a maximum of 60; record 21 has 63
    // and is the first to fail it. Names are left blank for ids divisible by 5.
    const std::int16_t age = static_cast<std::int16_t>(id * 3);
    t.PutField(1, r.data(), &id);
    t.PutField(2, r.data(), &age);
    if (id % 5 != 0) t.PutField(3, r.data(), "named");
    ASSERT_EQ(t.PutBlob(4, r.data(), note(id)), 0);
    ASSERT_EQ(t.InsertRecord(r.data()), 0);
  }
  // A saved check (ages up to 60) and one not saved yet (a name is required).
  TPDXValCheckDesc atMost60;
  atMost60.FieldNo = 2;
  atMost60.HasMax = 1;
  std::strcpy(atMost60.MaxValue, "60");
  // The table was created without checks and so has no validity file with a field list. The list
  // is set before the first check is added and the file saved.
  ASSERT_EQ(t.Val->SetFieldList(t.Fields(), static_cast<int>(t.Fields().size())), 0);
  ASSERT_EQ(t.Val->SetValCheck(atMost60), 0);
  // Saving ends the check's state as changed, so the first run below must pass over the ages and
  // judge the required name alone.
  t.Val->SaveValFile();
  ASSERT_EQ(t.Val->SetValCheck(Required(3)), 0);
  EXPECT_EQ(t.Val->CheckIntegrity(""), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "!p.DB"));
  auto problems = [&] {
    std::vector<int> ids;
    TPXTable listed(DefaultFileEnv());
    EXPECT_EQ(listed.OpenToRead(dir / "!p.DB"), 0);
    listed.First();
    for (listed.Next(); !listed.Eof() && listed.RecordsInBlock() > 0; listed.Next()) {
      const int id = LoadLong(listed.CurrentRecord());
      std::string memo;
      EXPECT_EQ(listed.ReadBlobValue(4, listed.CurrentRecord(), memo), 0);
      EXPECT_EQ(memo, note(id));
      ids.push_back(id);
    }
    return ids;
  };
  // A file that is not a table at all lies in the way, so the run can succeed only by replacing
  // it, not by opening it and adding records.
  WriteAll(dir / "!p.DB", "left by an earlier run");
  ASSERT_EQ(t.Val->CheckIntegrity(dir / "!p"), 176);
  EXPECT_EQ(problems(), (std::vector<int>{5, 10, 15, 20, 25, 30}));
  ASSERT_EQ(t.Val->CheckIntegrity(dir / "!p", true), 176);
  // Names fail for the multiples of 5 and ages for 21 to 30. Records 25 and 30 fail both checks
  // but are listed once, and nothing from the run before is added twice.
  EXPECT_EQ(problems(), (std::vector<int>{5, 10, 15, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30}));
}

// Two sessions over one folder, standing for two users. The folder is declared first because both
// sessions take its environment when they are built, and it is destroyed after them.
struct TwoUsers {
  ScratchDir dir;
  TPXSession mine{"Mine", dir.Env()}, theirs{"Theirs", dir.Env()};
  TPXDatabase *db = nullptr, *other = nullptr;
  TwoUsers() {
    mine.Open();
    theirs.Open();
  }
  // Kept apart from the constructor because gtest's ASSERT macros cannot be used in one. Tests
  // call it after creating their tables; db and other are null until then.
  void Connect() {
    ASSERT_EQ(mine.OpenDatabase("", dir.Path(), false, false, db), 0);
    ASSERT_EQ(theirs.OpenDatabase("", dir.Path(), false, false, other), 0);
  }
};

TEST(PdxValChecks, ACascadeWaitsForALockedDetailRecord) {
  TwoUsers u;
  ASSERT_EQ(Create(u.dir / "master", {Field("Id", pk::Long)}, {PrimaryIndex(1)}), 0);
  TPDXFieldList fields = {Field("Id", pk::Long), Field("Master", pk::Long)};
  TPDXValCheckList checks;
  TPDXIndexList indexes = {PrimaryIndex(1), SecondaryIndex("ByMaster", {2})};
  TPDXRIntDesc link{};
  std::strcpy(link.Name, "ToMaster");
  std::strcpy(link.ParentTable, "master.DB");
  link.Rule = 1;
  link.FieldCount = 1;
  link.Fields[0] = 2;
  link.ParentFields[0] = 1;
  TPDXRIntList rints = {link};
  ASSERT_EQ(CreateOrRestructureTable("", u.dir / "detail.DB", fields, 2, checks, 0, indexes, 2, rints, 1, 0, "", u.dir.Env(), DefaultFileEnv()), 0);
  u.Connect();
  TPXTable m(DefaultFileEnv(), u.db);
  m.FileName = "master";
  ASSERT_EQ(m.Open(), 0);
  std::vector<std::uint8_t> mr(static_cast<std::size_t>(m.RecordSize()), 0);
  int five = 5;
  m.PutField(1, mr.data(), &five);
  ASSERT_EQ(m.InsertRecord(mr.data()), 0);
  TPXTable d(DefaultFileEnv(), u.other);
  d.FileName = "detail";
  ASSERT_EQ(d.Open(), 0);
  std::vector<std::uint8_t> dr(static_cast<std::size_t>(d.RecordSize()), 0);
  for (int id : {1, 2, 3}) {
    d.PutField(1, dr.data(), &id);
    d.PutField(2, dr.data(), &five);
    ASSERT_EQ(d.InsertRecord(dr.data()), 0);
  }
  // The other user holds detail 2 and lets it go a little later.
  ASSERT_EQ(d.SetToKey(0, reinterpret_cast<const std::uint8_t*>(StoreLong(2).data()), 4), 0);
  // The last argument asks for a lock on the record, which the other session then holds until the
  // thread releases it.
  ASSERT_EQ(d.GetRecord(dr.data(), nullptr, true), 0);
  // The release has to come before the cascade has used up its kCascadeAttempts tries in a row on
  // this record; otherwise the delete would fail.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    d.UnlockRecords(0, true);
  });
  ASSERT_EQ(m.SetToKey(0, reinterpret_cast<const std::uint8_t*>(StoreLong(5).data()), 4), 0);
  const auto start = std::chrono::steady_clock::now();
  PDXResult r = m.DeleteRecord();
  const auto waited = std::chrono::steady_clock::now() - start;
  // The thread works on d by reference, so it must have ended before d is closed below.
  release.join();
  EXPECT_EQ(r, 0);
  // The bound is 300 ms and not the full 400 because the thread starts its sleep before the clock
  // is read, so part of the wait may already be over.
  EXPECT_GE(waited, std::chrono::milliseconds(300)) << "the locked record was waited for";
  d.Close();
  TPXTable check(DefaultFileEnv());
  ASSERT_EQ(check.OpenToRead(u.dir / "detail.DB"), 0);
  EXPECT_EQ(check.GetRecordCount(), 0u) << "every detail went with its master";
}

TEST(PdxValChecks, AChangeWithoutTheTableMutexIsNotMade) {
  TwoUsers u;
  ASSERT_EQ(Create(u.dir / "t", {Field("Id", pk::Long)}, {PrimaryIndex(1)}), 0);
  u.Connect();
  TPXTable a(DefaultFileEnv(), u.db), b(DefaultFileEnv(), u.other);
  a.FileName = b.FileName = "t";
  ASSERT_EQ(a.Open(), 0);
  ASSERT_EQ(b.Open(), 0);
  // A short timeout keeps the test quick: the insert below has to wait it out before it gives up.
  u.db->Lock->MutexTimeoutMs = 150;
  ASSERT_EQ(u.other->Lock->LockMutex(b.LockInfo.Entry), 0);
  std::vector<std::uint8_t> r(static_cast<std::size_t>(a.RecordSize()), 0);
  int one = 1;
  a.PutField(1, r.data(), &one);
  // The other session holds the table's mutex, so the insert returns 60 and the record count stays
  // at 0. Once the mutex is released, the same buffer goes in unchanged.
  EXPECT_EQ(a.InsertRecord(r.data()), 60);
  EXPECT_EQ(a.GetRecordCount(), 0u);
  ASSERT_EQ(u.other->Lock->UnlockMutex(b.LockInfo.Entry), 0);
  EXPECT_EQ(a.InsertRecord(r.data()), 0);
}

}  // namespace
