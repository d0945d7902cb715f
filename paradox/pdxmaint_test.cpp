/*
 * Creates Paradox tables in scratch directories, then checks the result code, the files that
 * appear and the raw bytes at fixed header offsets. Descriptors go in through the Create helper or
 * directly through CreateOrRestructureTable; 0 means the table was made, and the other codes say
 * why a request was refused. Several tests run a list of cases against one table name, so a file
 * left by one case can change the outcome of the next, because an existing table is refused with
 * 26. The direct calls update their lists in place, so the tests build or copy those lists for
 * each call.
 */
#include "paradox/pdxmaint.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "base/fileenv.h"
#include "paradox/pdxtestutil.h"

using namespace pdxtest;

namespace {

TEST(PdxCreate, DataFileHeaderOffsets) {
  ScratchDir dir;
  // The path is given as "emp.db" but the file and the name stored in its header are "emp.DB": the
  // extension passed in is replaced, not kept.
  ASSERT_EQ(Create(dir / "emp.db", {Field("Name", pk::Alpha, 20), Field("Age", pk::Short), Field("Pay", pk::BCD, 0, 2),
                                    Field("Note", pk::Memo, 10)}),
            0);
  std::string h = ReadAll(dir / "emp.DB");
  const std::size_t n = 4, names = 5 + 4 + 4 + 5;  // name lengths + NULs
  // Content length of the header: 120 fixed bytes, 2n type and size bytes, 4, 4n, 261 for the
  // table name, the field names, 2n field numbers and 9 for "DBWINUS0" with its NUL. That is 386 +
  // 8n + names + 8, here 386 + 32 + 18 + 8 = 444.
  const std::size_t L = 386 + 8 * n + names + 8;
  // The content is only 444 bytes, but the header takes a full 2048 and an empty table has no data
  // block after it.
  EXPECT_EQ(h.size(), 2048u);  // exactly the header, no block
  // One expected header value: its byte offset, the value and its width in bytes. The record size
  // at 0x00 is 20 for the alpha, 2 for the short, 17 for the BCD and 10 + 10 for the memo with its
  // leader, 59 in all.
  struct Case {
    std::size_t at;
    std::uint32_t value;
    int width;
  } cases[] = {
      {0x00, 20 + 2 + 17 + 20, 2}, {0x02, 2048, 2}, {0x04, 2, 1}, {0x05, 2, 1}, {0x06, 0, 4},
      {0x21, 4, 2}, {0x23, 0, 2}, {0x25, 0xFF00FF00u, 4}, {0x29, 0x4C, 1}, {0x39, 12, 1},
      {0x3E, 0x1F, 1}, {0x3F, 0x0F, 1}, {0x51, static_cast<std::uint32_t>(L), 2}, {0x56, 0x20, 1},
      {0x58, 0x010C, 2}, {0x5A, 0x010C, 2}, {0x64, 5, 2}, {0x66, static_cast<std::uint32_t>(297 + 6 * n + names), 2},
      {0x68, 0, 2}, {0x6A, 1252, 2}, {0x6C, 1, 1}, {0x6D, 1, 1},
      {0x6E, static_cast<std::uint32_t>(297 + 8 * n + names), 2},
      // field types and size bytes: alpha 20, short 2, BCD decimals 2, memo leader + 10
      {0x78, 0x01, 1}, {0x79, 20, 1}, {0x7A, 0x03, 1}, {0x7B, 2, 1}, {0x7C, 0x17, 1}, {0x7D, 2, 1},
      {0x7E, 0x0C, 1}, {0x7F, 20, 1},
  };
  for (const auto& c : cases) {
    // The one-byte case goes through uint8_t because char may be signed, and a byte of 0x80 or
    // more would otherwise widen to a huge value.
    std::uint32_t v = c.width == 1 ? static_cast<std::uint8_t>(h[c.at]) : c.width == 2 ? U16At(h, c.at) : U32At(h, c.at);
    EXPECT_EQ(v, c.value) << std::hex << c.at;
  }
  // Skips the 2n type and size bytes, 4 more bytes and 4n bytes: 120 + 8 + 4 + 16 = 148, where the
  // table name starts.
  std::size_t namesAt = 0x78 + 2 * n + 4 + 4 * n;
  EXPECT_EQ(std::string(h.data() + namesAt), "emp.DB");
  // The table name has a fixed slot of 261 bytes whatever its length, so the field names start at
  // 148 + 261 = 409.
  namesAt += 261;
  EXPECT_EQ(h.substr(namesAt, names), std::string("Name\0Age\0Pay\0Note\0", names));
  // The word at 0x66 is an offset counted from byte 88: 297 + 24 + 18 = 339, so the field numbers
  // start at 427, right after the names. The fourth number lies 6 bytes further on.
  EXPECT_EQ(U16At(h, 88 + U16At(h, 0x66)), 1);
  EXPECT_EQ(U16At(h, 88 + U16At(h, 0x66) + 6), 4);
  EXPECT_EQ(std::string(h.data() + 88 + U16At(h, 0x6E)), "DBWINUS0");
  // The language name starts at 88 + 347 = 435 and takes 9 bytes with its NUL, so everything from
  // 444, the content length, to the end of the header must be zero.
  for (std::size_t i = 88 + U16At(h, 0x6E) + 9; i < h.size(); ++i) ASSERT_EQ(h[i], 0) << i;
  // Time stamp: (whole days since 1970 - 1) * 86400 + 72000.
  EXPECT_EQ((static_cast<std::int64_t>(le::I32(h.data() + 0x60)) - 72000) % 86400, 0);
}

TEST(PdxCreate, BlobFileHeader) {
  ScratchDir dir;
  ASSERT_EQ(Create(dir / "b", {Field("G", pk::Graphic, 0)}), 0);
  std::string mb = ReadAll(dir / "b.MB");
  ASSERT_EQ(mb.size(), 4096u);
  // The expected file starts as all zeros and only the bytes named below are set, so comparing the
  // whole string also proves that every other byte is zero.
  std::string expect(4096, '\0');
  auto w = [&](std::size_t at, std::uint16_t v) { le::PutU16(expect.data() + at, v); };
  w(1, 1);
  w(3, 1);
  expect[5] = '\x82';
  expect[6] = 0x73;
  expect[7] = 2;
  expect[9] = 0x29;
  w(0x0B, 4096);
  w(0x0D, 4096);
  expect[0x10] = 0x10;
  w(0x11, 0x40);
  w(0x13, 0x800);
  w(0x29, 0x2A1);
  EXPECT_EQ(mb, expect);
  // A graphic field of leader size 0 takes only its descriptor.
  EXPECT_EQ(U16At(ReadAll(dir / "b.DB"), 0), 10);
}

TEST(PdxCreate, IndexesSetFileTypeAndFiles) {
  ScratchDir dir;
  ASSERT_EQ(Create(dir / "plain", {Field("A", pk::Long)}), 0);
  std::string plain = ReadAll(dir / "plain.DB");
  // Byte 4 is the file type: 2 for a table without a primary index, 0 for one with it. The word at
  // 0x23 follows suit with the number of key fields, 0 here and 1 for the keyed table.
  EXPECT_EQ(plain[4], 2);
  EXPECT_EQ(U16At(plain, 0x23), 0);

  ASSERT_EQ(Create(dir / "keyed", {Field("Id", pk::Long), Field("Code", pk::Alpha, 6), Field("Name", pk::Alpha, 10)},
                   {PrimaryIndex(1), SecondaryIndex("ByName", {3}), SecondaryIndex("ByBoth", {3, 2}),
                    SecondaryIndex("Again", {2, 3})}),
            0);
  std::string h = ReadAll(dir / "keyed.DB");
  EXPECT_EQ(h[4], 0);
  EXPECT_EQ(U16At(h, 0x23), 1);
  std::string px = ReadAll(dir / "keyed.PX");
  ASSERT_EQ(px.size(), 2048u);
  // An index record is the key, 4 bytes for the long, plus 6 bytes.
  EXPECT_EQ(U16At(px, 0), 4 + 6);
  EXPECT_EQ(U16At(px, 2), 2048);
  EXPECT_EQ(px[4], 1);
  EXPECT_EQ(px[5], 2);
  EXPECT_EQ(U16At(px, 0x1E), 1);
  EXPECT_EQ(U16At(px, 0x21), 1);
  EXPECT_EQ(static_cast<std::uint8_t>(px[0x29]), 0x4C);
  EXPECT_EQ(static_cast<std::uint8_t>(px[0x2C]), 0x4E);
  // 88 + 2 for the one descriptor + 4 + 261 for the file name slot = 355, which is also where the
  // zero fill checked below begins.
  EXPECT_EQ(U16At(px, 0x51), 355);
  // The key field's descriptor and the file name lie where the length word says: the
  // name ends at 353 + 2n.
  EXPECT_EQ(static_cast<std::uint8_t>(px[0x58]), 0x04);
  EXPECT_EQ(static_cast<std::uint8_t>(px[0x59]), 4);
  EXPECT_EQ(std::string(px.data() + 0x58 + 2 + 4), "keyed.PX");
  for (std::size_t i = 355; i < px.size(); ++i) ASSERT_EQ(px[i], 0) << i;
  // Single-field index named by its field number; composite ones take XG0, XG1 in turn.
  for (const char* f : {"keyed.X03", "keyed.Y03", "keyed.XG0", "keyed.YG0", "keyed.XG1", "keyed.YG1"})
    EXPECT_TRUE(std::filesystem::exists(dir / f)) << f;
  std::string x = ReadAll(dir / "keyed.XG0");
  // The type byte tells the index files apart: 8 and 7 for the composite pair XG0/YG0, 5 and 4 for
  // the single-field pair X03/Y03.
  EXPECT_EQ(x[4], 8);
  EXPECT_EQ(U16At(x, 0x21), 4);  // two key fields, the primary key, "Blk Num"
  // Name 10 + Code 6 + the primary key Id 4 + 2 for the block number = 22 bytes.
  EXPECT_EQ(U16At(x, 0), 10 + 6 + 4 + 2);
  // The word at 0x68 gives the index name's offset from byte 88; in a data file that word is 0.
  EXPECT_EQ(std::string(x.data() + 88 + U16At(x, 0x68)), "ByBoth");
  EXPECT_EQ(ReadAll(dir / "keyed.YG0")[4], 7);
  EXPECT_EQ(ReadAll(dir / "keyed.X03")[4], 5);
  EXPECT_EQ(ReadAll(dir / "keyed.Y03")[4], 4);
}

TEST(PdxCreate, RejectedRequestsLeaveNothing) {
  ScratchDir dir;
  using FL = TPDXFieldList;
  TIndexDesc dupKey = PrimaryIndex(2);
  // Puts field 1 in the second key position too, so the key names the same field twice.
  dupKey.KeyFields[1] = 1;
  TIndexDesc notLeading = PrimaryIndex(1);
  // The only key field is now number 2, while a primary key has to begin at the table's first
  // field.
  notLeading.KeyFields[0] = 2;
  TIndexDesc badName = SecondaryIndex("9x", {2});
  TIndexDesc namedPrimary = PrimaryIndex(1);
  // A name of its own keeps this second primary index from being a mere copy of the first; the
  // request must still be refused for having two primaries.
  std::strcpy(namedPrimary.Name, "P2");
  TIndexDesc logical = SecondaryIndex("L", {3});
  // The block size and language default to 0 and an empty string, the request for the standard
  // choices; only the last two cases set them to something refused.
  struct Case {
    const char* what;
    FL fields;
    TPDXIndexList indexes;
    int code;
    std::uint16_t blockSize = 0;
    std::string language;
  } cases[] = {
      {"digit first", {Field("1a", pk::Long)}, {}, 80, 0, ""},
      {"dot", {Field("a.b", pk::Long)}, {}, 80, 0, ""},
      {"empty name", {Field("", pk::Long)}, {}, 81, 0, ""},
      {"duplicate", {Field("A", pk::Long), Field("a", pk::Short)}, {}, 82, 0, ""},
      {"alpha 0", {Field("A", pk::Alpha, 0)}, {}, 84, 0, ""},
      {"alpha 256", {Field("A", pk::Alpha, 256)}, {}, 84, 0, ""},
      {"two autoinc", {Field("A", pk::AutoInc), Field("B", pk::AutoInc)}, {}, 83, 0, ""},
      {"memo 241", {Field("M", pk::Memo, 241)}, {}, 84, 0, ""},
      {"memo 0", {Field("M", pk::Memo, 0)}, {}, 84, 0, ""},
      {"kind 17", {Field("K", 17)}, {}, 90, 0, ""},
      {"no key fields", {Field("A", pk::Long)}, {PrimaryIndex(0)}, 27, 0, ""},
      {"key beyond", {Field("A", pk::Long)}, {PrimaryIndex(2)}, 27, 0, ""},
      {"duplicate key field", {Field("A", pk::Long), Field("B", pk::Long)}, {dupKey}, 29, 0, ""},
      {"two primary", {Field("A", pk::Long)}, {PrimaryIndex(1), namedPrimary}, 44, 0, ""},
      {"primary not leading", {Field("A", pk::Long), Field("B", pk::Long)}, {notLeading}, 71, 0, ""},
      {"logical key", {Field("A", pk::Long), Field("B", pk::Long), Field("C", pk::Logical)}, {PrimaryIndex(1), logical}, 70, 0, ""},
      {"no primary", {Field("A", pk::Long), Field("B", pk::Long)}, {SecondaryIndex("S", {2})}, 24, 0, ""},
      {"index name", {Field("A", pk::Long), Field("B", pk::Long)}, {PrimaryIndex(1), badName}, 192, 0, ""},
      {"same index names", {Field("A", pk::Long), Field("B", pk::Long)},
       {PrimaryIndex(1), SecondaryIndex("S", {2}), SecondaryIndex("s", {2})}, 250, 0, ""},
      {"block size", {Field("A", pk::Long)}, {}, 75, 8192, ""},
      {"language", {Field("A", pk::Long)}, {}, 131, 0, "NOSUCH"},
  };
  for (auto& c : cases) {
    // All cases aim at the same table "t", so a refused request that left a t.DB behind could make
    // the following ones fail as an existing table.
    EXPECT_EQ(Create(dir / "t", c.fields, c.indexes, {}, c.blockSize, c.language), c.code) << c.what;
    EXPECT_FALSE(std::filesystem::exists(dir / "t.DB")) << c.what;
  }
  // Accepted edge sizes.
  EXPECT_EQ(Create(dir / "m240", {Field("M", pk::Memo, 240), Field("G", pk::Graphic, 0), Field("x", pk::Short)}), 0);
}

TEST(PdxCreate, DataFileInADatabase) {
  ScratchDir dir;
  TPXSession session("Default", dir.Env());
  session.Open();
  TPXDatabase* db = nullptr;
  ASSERT_EQ(session.OpenDatabase("", dir.Path(), false, false, db), 0);
  TPDXFieldList fields = {Field("A", pk::Long), Field("M", pk::Memo, 8)};
  // Only the base name "copy" is used: the directory comes from the database and the extension
  // from the kind of file. The memo field is what calls for the ".MB".
  ASSERT_EQ(CreateDataFileInDatabase(*db, "/elsewhere/copy.tmp", fields, 2, 0, "", DefaultFileEnv()), 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "copy.DB"));
  EXPECT_TRUE(std::filesystem::exists(dir / "copy.MB"));
  // The caller's list is laid out in place: the memo starts after the 4 bytes of the long.
  EXPECT_EQ(fields[1].Offset, 4);
  // An unknown language raises PDXError here, whereas the same name in a Create request comes back
  // as code 131.
  EXPECT_THROW(CreateDataFileInDatabase(*db, "bad", fields, 2, 0, "NOSUCH", DefaultFileEnv()), PDXError);
}

TEST(PdxCreate, ExistingTableIsLeftAlone) {
  ScratchDir dir;
  ASSERT_EQ(Create(dir / "t", {Field("A", pk::Long)}), 0);
  std::string before = ReadAll(dir / "t.DB");
  // "t.xyz" leads to the same t.DB once its extension is replaced, so the table counts as existing
  // and its bytes must stay as they were.
  EXPECT_EQ(Create(dir / "t.xyz", {Field("B", pk::Short)}), 26);
  EXPECT_EQ(ReadAll(dir / "t.DB"), before);
}

TEST(PdxCreate, ValidityCheckRequests) {
  ScratchDir dir;
  // Builds a check for one field, numbered from 1. A null argument leaves that flag and value as
  // constructed, so a case asks only for what it names.
  auto check = [](int field, const char* min, const char* max, const char* def) {
    TPDXValCheckDesc c;
    c.FieldNo = static_cast<std::uint16_t>(field);
    if (min) {
      c.HasMin = 1;
      std::strncpy(c.MinValue, min, 255);
    }
    if (max) {
      c.HasMax = 1;
      std::strncpy(c.MaxValue, max, 255);
    }
    if (def) {
      c.HasDefault = 1;
      std::strncpy(c.DefaultValue, def, 255);
    }
    return c;
  };
  TPDXValCheckDesc picture = check(4, nullptr, nullptr, nullptr);
  std::strcpy(picture.Picture, "###");
  TPDXValCheckDesc lookupSelf = check(1, nullptr, nullptr, nullptr);
  // "T" is the table being created. It does not exist yet, but naming itself gives 188 and not the
  // 163 of a lookup table that can't be found.
  std::strcpy(lookupSelf.LookupTable, "T");
  TPDXValCheckDesc lookupMissing = check(1, nullptr, nullptr, nullptr);
  std::strcpy(lookupMissing.LookupTable, "NOWHERE");
  TPDXFieldList fields = {Field("N", pk::Short), Field("D", pk::Date), Field("Auto", pk::AutoInc), Field("Flag", pk::Logical),
                          Field("Tm", pk::Time)};
  // The order matters at the end: the auto-increment case must stay last, because the check after
  // the loop reads the T.DB it leaves. An auto-increment field takes a minimum but neither a
  // maximum nor a default.
  struct Case {
    const char* what;
    TPDXValCheckDesc check;
    int code;
  } cases[] = {
      {"field 0", check(0, nullptr, nullptr, nullptr), 186},
      {"field beyond", check(9, nullptr, nullptr, nullptr), 186},
      {"min on logical", check(4, "T", nullptr, nullptr), 160},
      {"max on autoinc", check(3, nullptr, "9", nullptr), 160},
      {"default on autoinc", check(3, nullptr, nullptr, "1"), 161},
      {"bad min", check(1, "x", nullptr, nullptr), 189},
      {"bad max", check(1, nullptr, "99999", nullptr), 190},
      {"bad default", check(2, nullptr, nullptr, "2020/13/01"), 191},
      {"picture on logical", picture, 162},
      {"lookup on itself", lookupSelf, 188},
      {"lookup missing", lookupMissing, 163},
      {"TODAY in any case", check(2, "today", nullptr, "Today"), 0},
      {"NOW on time", check(5, "now", nullptr, nullptr), 0},
      {"min seeds autoinc", check(3, "100", nullptr, nullptr), 0},
  };
  for (auto& c : cases) {
    // The accepted cases leave a T.DB, which would make the next create fail with 26, so each case
    // starts without one.
    std::filesystem::remove(dir / "T.DB");
    std::filesystem::remove(dir / "T.VAL");
    EXPECT_EQ(Create(dir / "T", fields, {}, {c.check}), c.code) << c.what;
  }
  // The last case raised the stored autoinc value to its minimum.
  EXPECT_EQ(le::I32(ReadAll(dir / "T.DB").data() + 0x49), 100);
}

// A create whose file steps fail is never reported done without its auto-increment start:
// each step made to fail in turn, the create fails or the start is the check's minimum.
TEST(PdxCreate, TheAutoIncrementStartIsWrittenOrTheCreateFails) {
  TPDXValCheckDesc start;
  start.FieldNo = 1;
  start.HasMin = 1;
  std::strcpy(start.MinValue, "100");
  // Builds new lists on every call, since the create updates them in place and each run must start
  // from the same request.
  auto create = [&](ScratchDir& dir, TFileEnv& env) {
    TPDXFieldList fields = {Field("Auto", pk::AutoInc), Field("Name", pk::Alpha, 10)};
    TPDXValCheckList checks = {start};
    TPDXIndexList indexes;
    TPDXRIntList rints;
    return CreateOrRestructureTable("", dir / "T", fields, 2, checks, 1, indexes, 0, rints, 0, 0, "", dir.Env(), env);
  };
  // This run has no failure set; it only records the file steps of a successful create, so that
  // the loop below knows how many there are to fail.
  TFaultFileEnv counter{DefaultFileEnv()};
  counter.SetSyncEnabled(false);
  {
    ScratchDir dir;
    ASSERT_EQ(create(dir, counter), 0);
  }
  const int steps = static_cast<int>(counter.Steps().size());
  // Guards against an empty proof: with no steps recorded the loop would not run and the test
  // would pass without checking anything.
  ASSERT_GT(steps, 2);
  for (int step = 0; step < steps; ++step) {
    ScratchDir dir;
    TFaultFileEnv env{DefaultFileEnv()};
    // Same setting as in the counting run, so that the step numbers of both runs match.
    env.SetSyncEnabled(false);
    env.SetHook(TFaultFileEnv::FailAt(step));
    // Starts as a failure code, so a create that ends in an exception is not taken for a success.
    PDXResult r = -1;
    try {
      r = create(dir, env);
    } catch (const Exception&) {
      // a failure raised is a failure reported
    }
    // A failed step may still end in success if the create could do without it; then the stored
    // start must be 100 all the same.
    if (r == 0) {
      EXPECT_EQ(le::I32(ReadAll(dir / "T.DB").data() + 0x49), 100) << "step " << step;
    }
  }
}

TEST(PdxCreate, LayoutAndSizes) {
  TPDXFieldList f = {Field("B", pk::BCD, 4, 0), Field("C", pk::BCD, 9, 3), Field("S", pk::Alpha, 5, 7)};
  LayoutFieldDescs(f, 3);
  // A BCD field given 0 decimals takes them from its size, 4 here. The second field's explicit 3
  // wins over its size of 9, and the alpha field's 7 is cleared.
  EXPECT_EQ(f[0].Decimals, 4);
  EXPECT_EQ(f[0].Size, 18);
  EXPECT_EQ(f[0].Length, 17);
  EXPECT_EQ(f[1].Decimals, 3);
  EXPECT_EQ(f[2].Decimals, 0);
  // Offsets add up the stored lengths: two BCD fields of 17 bytes each put the third field at 34.
  EXPECT_EQ(f[2].Offset, 34);
  struct Case {
    // The larger need wins: a 400-byte record gets 2 KB by itself but 4 when 4096 is asked for,
    // and a request for 1024 is still raised to 2. A 1500-byte record goes to 16.
    int record, block, code;
  } cases[] = {{400, 0, 2}, {400, 4096, 4}, {700, 0, 4}, {1500, 0, 16}, {6000, 0, 32}, {10, 32768, 32}, {10, 1024, 2}};
  for (auto& c : cases) EXPECT_EQ(BlockSizeCode(c.record, c.block), c.code) << c.record << " " << c.block;
  // The bytes of "DBWINUS0" add up to 588: 588 - 512 = 76 = 0x4C, and 588 - 510 = 78 = 0x4E.
  EXPECT_EQ(LangNameSum256("DBWINUS0"), 0x4C);
  EXPECT_EQ(LangNameSum255("DBWINUS0"), 0x4E);
  EXPECT_EQ(LangNameSum256("ascii"), 0);
  EXPECT_EQ(LangNameSum255("ascii"), 0);
  // Only the lower-case spelling is the special 0; "ASCII" adds up to 361, which leaves 105.
  EXPECT_NE(LangNameSum256("ASCII"), 0);
  EXPECT_TRUE(IsValidPDXName("a"));
  EXPECT_TRUE(IsValidPDXName("_a-b c9"));
  EXPECT_FALSE(IsValidPDXName("a$"));
}

TEST(PdxCreate, HeaderSizeFollowsContentLength) {
  ScratchDir dir;
  // 48 fields named F100.. give 386 + 8 * 48 + 5 * 48 + 8 = 1018 bytes of content; a longer
  // first name brings it to exactly 1024 and 1025.
  struct Case {
    const char* first;
    std::size_t length, headerSize;
  } cases[] = {{"F100", 1018, 2048}, {"F100abcdef", 1024, 2048}, {"F100abcdefg", 1025, 4096}};
  for (const auto& c : cases) {
    TPDXFieldList fields;
    // The pointer from c_str() is good only until this statement ends, as the string behind it is
    // a temporary.
    for (int i = 0; i < 48; ++i) fields.push_back(Field(i == 0 ? c.first : ("F" + std::to_string(100 + i)).c_str(), pk::Short));
    std::string name = "t" + std::to_string(c.length);
    ASSERT_EQ(Create(dir / name, fields), 0);
    std::string h = ReadAll(dir / (name + ".DB"));
    EXPECT_EQ(U16At(h, 0x51), c.length);
    EXPECT_EQ(U16At(h, 2), c.headerSize) << c.length;
    EXPECT_EQ(h.size(), c.headerSize);
  }
}

TEST(PdxCreate, ReferentialIntegrityRequests) {
  ScratchDir dir;
  // The parent tables must exist before the links are tried, since the checks read their keys.
  // They offer a long, an auto-increment and an alpha key of one field each.
  ASSERT_EQ(Create(dir / "orders", {Field("Id", pk::Long)}, {PrimaryIndex(1)}), 0);
  ASSERT_EQ(Create(dir / "counted", {Field("No", pk::AutoInc)}, {PrimaryIndex(1)}), 0);
  ASSERT_EQ(Create(dir / "names", {Field("Code", pk::Alpha, 6)}, {PrimaryIndex(1)}), 0);
  auto link = [](const char* name, const char* parent, std::initializer_list<int> fields) {
    TPDXRIntDesc r;
    std::strncpy(r.Name, name, 25);
    std::strncpy(r.ParentTable, parent, 25);
    // FieldCount serves as the write position and ends as the number of fields; an empty list
    // leaves a link without fields.
    for (int f : fields) r.Fields[r.FieldCount++] = static_cast<std::uint16_t>(f);
    return r;
  };
  // Fields of the new table: 1 Id (key), 2 OrderNo long, 3 Code alpha 6, 4 Flag, 5 Auto, 6 Other long.
  struct Case {
    const char* what;
    TPDXRIntList rints;
    int code;
  } cases[] = {
      {"name", {link("9x", "orders", {2})}, 193},
      {"no fields", {link("L", "orders", {})}, 177},
      {"field beyond", {link("L", "orders", {9})}, 178},
      {"field twice", {link("L", "orders", {2, 2})}, 179},
      {"logical field", {link("L", "orders", {4})}, 180},
      {"autoinc field", {link("L", "orders", {5})}, 182},
      {"more fields than the parent key", {link("L", "orders", {2, 6})}, 181},
      {"alpha against long", {link("L", "orders", {3})}, 167},
      {"self reference of two fields", {link("L", "items", {2, 6})}, 181},
      {"same link twice", {link("A", "orders", {2}), link("B", "orders", {2})}, 183},
      {"field in two links", {link("A", "orders", {2}), link("B", "counted", {2})}, 171},
      {"same name", {link("A", "orders", {2}), link("a", "names", {3})}, 184},
      {"long against autoinc", {link("L", "counted", {6})}, 0},
  };
  for (auto& c : cases) {
    // Clears the table and the index files a link could bring, so a case that unexpectedly
    // succeeds does not make the next one fail as an existing table.
    for (const char* ext : {".DB", ".PX", ".VAL", ".X02", ".Y02", ".X06", ".Y06", ".XG0", ".YG0"})
      std::filesystem::remove(dir / (std::string("items") + ext));
    TPDXFieldList fields = {Field("Id", pk::Long),       Field("OrderNo", pk::Long),  Field("Code", pk::Alpha, 6),
                            Field("Flag", pk::Logical), Field("Auto", pk::AutoInc), Field("Other", pk::Long)};
    TPDXIndexList indexes = {PrimaryIndex(1)};
    TPDXValCheckList checks;
    // The links are passed from the case itself and may be changed by the call, which is why the
    // loop takes the cases by non-const reference.
    EXPECT_EQ(CreateOrRestructureTable("", dir / "items", fields, 6, checks, 0, indexes, 1, c.rints,
                                       static_cast<std::uint16_t>(c.rints.size()), 0, "", dir.Env(), DefaultFileEnv()),
              c.code)
        << c.what;
    EXPECT_EQ(std::filesystem::exists(dir / "items.DB"), c.code == 0) << c.what;
  }
}

TEST(PdxCreate, ForeignKeyIndexNamesAvoidTakenNames) {
  ScratchDir dir;
  ASSERT_EQ(Create(dir / "orders", {Field("Id", pk::Long)}, {PrimaryIndex(1)}), 0);
  TPDXFieldList fields = {Field("Id", pk::Long), Field("OrderNo", pk::Long), Field("Name", pk::Alpha, 8)};
  // An index of that name exists but does not lead with the link's field.
  TPDXIndexList indexes = {PrimaryIndex(1), SecondaryIndex("FK0_ORDERS", {3})};
  TPDXValCheckList checks;
  TPDXRIntDesc r;
  std::strcpy(r.Name, "ORDERS");
  std::strcpy(r.ParentTable, "orders");
  r.FieldCount = 1;
  r.Fields[0] = 2;
  TPDXRIntList rints = {r};
  ASSERT_EQ(CreateOrRestructureTable("", dir / "items", fields, 3, checks, 0, indexes, 2, rints, 1, 0, "", dir.Env(), DefaultFileEnv()), 0);
  // FK0_ORDERS is taken by an index on field 3, so the number goes up to 1. The chosen name is
  // written back into the caller's link.
  EXPECT_STREQ(rints[0].IndexName, "FK1_ORDERS");
  // X03 belongs to the index asked for; X02 and Y02 are the pair added for the link on field 2.
  for (const char* f : {"items.X03", "items.X02", "items.Y02"}) EXPECT_TRUE(std::filesystem::exists(dir / f)) << f;
  // An index that leads with the link's field serves it under its own name.
  TPDXIndexList serving = {PrimaryIndex(1), SecondaryIndex("ByOrder", {2, 3})};
  // Copied from r, which the first call never touched because rints held its own copy, so no index
  // name is carried over.
  TPDXRIntList again = {r};
  TPDXFieldList fields2 = fields;
  ASSERT_EQ(CreateOrRestructureTable("", dir / "lines", fields2, 3, checks, 0, serving, 2, again, 1, 0, "", dir.Env(), DefaultFileEnv()), 0);
  EXPECT_STREQ(again[0].IndexName, "ByOrder");
  // ByOrder is the only composite index and takes XG0; an XG1 would mean that a second one had
  // been built for the link.
  EXPECT_FALSE(std::filesystem::exists(dir / "lines.XG1"));
}

TEST(PdxCreate, CompositeIndexNamesSkipExistingFiles) {
  ScratchDir dir;
  // Only the ".XG0" is there, without a t.DB, so the table itself still counts as new.
  WriteAll(dir / "t.XG0", "left over");
  ASSERT_EQ(Create(dir / "t", {Field("Id", pk::Long), Field("A", pk::Alpha, 4), Field("B", pk::Alpha, 4)},
                   {PrimaryIndex(1), SecondaryIndex("AB", {2, 3})}),
            0);
  EXPECT_EQ(ReadAll(dir / "t.XG0"), "left over");
  // Both files of the pair move on to number 1 together, although no t.YG0 stood in the way.
  EXPECT_EQ(ReadAll(dir / "t.XG1")[4], 8);
  EXPECT_EQ(ReadAll(dir / "t.YG1")[4], 7);
}

}  // namespace
