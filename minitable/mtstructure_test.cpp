/*
 * Checks the files that make up a table, largely by comparing raw bytes at fixed offsets with
 * values worked out by hand. The structure file is a row of 520-byte blocks: a header, one block
 * per field, then one per index, so index i of a table with n fields starts at block 1 + n + i.
 * Tables are created in a scratch folder through the helpers, TTableStructure or the engine; their
 * bytes are then read directly, or the table is reopened through TmtbIFace. Tests that alter a
 * header write the file back before Open, because the counts and version are judged there.
 */
#include "minitable/mtstructure.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/format.h"
#include "minitable/mtengine.h"
#include "minitable/mtfileset.h"
#include "minitable/mttest_util.h"

using namespace mttest;

namespace {

std::string Hex(const std::string& bytes, std::size_t from, std::size_t n) {
  return BytesToHex(std::string_view(bytes).substr(from, n), " ");
}

// Reads through a raw pointer without a range check, so at + 4 must lie within bytes; a size
// assertion has to come before reads at fixed offsets.
std::int32_t I32At(const std::string& bytes, std::size_t at) { return le::I32(bytes.data() + at); }

}  // namespace

TEST(MiniTableFiles, GoldenBytesOfNewTable) {
  TempDir dir;
  std::string path = dir.File("t.mti");
  CreateTable(path, {{"ID", ftInteger}, {"Name", ftString, 10}, {"Flag", ftBoolean}},
              {{"PrimaryIndex", {"ID"}, ixoPrimary}});
  std::string mti = ReadFile(path);
  // Header, three fields and one index make five blocks.
  ASSERT_EQ(mti.size(), 5u * 520);
  EXPECT_EQ(I32At(mti, 320), 3);
  EXPECT_EQ(I32At(mti, 324), 1);
  EXPECT_EQ(I32At(mti, 328), 24);
  EXPECT_EQ(I32At(mti, 332), 0);
  // The structure version, 5.2, as a Real48 with its exponent byte first.
  EXPECT_EQ(Hex(mti, 418, 6), "83 66 66 66 66 26");
  struct FieldBlock {
    int block;
    std::string name;
    char letter;
    int size, offset;
  };
  // Three flag bytes round up to 4, where ID starts. Name takes 10 + 1 bytes from 8, ending at 19,
  // so Flag moves up to 20. Its 2 bytes end at 22, which rounds up to the record length of 24.
  const FieldBlock fields[] = {{1, "ID", 'I', 4, 4}, {2, "Name", 'S', 11, 8}, {3, "Flag", 'B', 2, 20}};
  for (const auto& f : fields) {
    std::size_t b = f.block * 520;
    EXPECT_EQ(static_cast<int>(mti[b]), static_cast<int>(f.name.size()));
    EXPECT_EQ(mti.substr(b + 1, f.name.size()), f.name);
    EXPECT_EQ(mti[b + 65], f.letter);
    EXPECT_EQ(I32At(mti, b + 320), f.size) << f.name;
    EXPECT_EQ(I32At(mti, b + 324), f.offset) << f.name;
    // Five 32-bit words that stay zero for a plain field: flags, required, and the marks for a
    // default, a minimum and a maximum.
    for (int off = 328; off <= 344; off += 4) EXPECT_EQ(I32At(mti, b + off), 0);
  }
  std::size_t ib = 4 * 520;
  EXPECT_EQ(mti[ib], 0) << "the first index is stored without a name";
  EXPECT_EQ(I32At(mti, ib + 320), 1);
  EXPECT_EQ(I32At(mti, ib + 324), 0);
  // Index options are stored as a Real48 too: exponent byte 81 hex with an empty mantissa is 1.0,
  // the value of ixoPrimary.
  EXPECT_EQ(Hex(mti, ib + 400, 6), "81 00 00 00 00 00");
  // Every other byte of the structure file is zero.
  std::string expectZero = mti;
  for (std::size_t i = 0; i < expectZero.size(); ++i) {
    std::size_t off = i % 520;
    // Leaves offsets 66 to 319 of a block to be checked. They are zero in field blocks as well,
    // because these fields have no default or limit texts, which would start at 128, 192 and 256.
    bool listed = off >= 320 || off < 66;
    if (!listed) {
      EXPECT_EQ(expectZero[i], 0) << "byte " << i;
    }
  }

  EXPECT_EQ(ReadFile(dir.File("t.mtd")), "");
  EXPECT_FALSE(std::filesystem::exists(dir.File("t.blb")));
  std::string page = ReadFile(dir.File("t.ma1"));
  ASSERT_EQ(page.size(), 12u * 1024);
  for (int u = 0; u < 12; ++u) {
    EXPECT_EQ(I32At(page, u * 1024), 0);
    EXPECT_EQ(I32At(page, u * 1024 + 4), -1);
    // Past its first 8 bytes a unit is zero, so the next nonzero byte found is the -1 at offset 4
    // of the following unit. The last unit has no follower and the search finds nothing.
    EXPECT_EQ(page.find_first_not_of('\0', u * 1024 + 8), u == 11 ? std::string::npos : (u + 1) * 1024u + 4);
  }
  std::string dirf = ReadFile(dir.File("t.ma2"));
  ASSERT_EQ(dirf.size(), 2u * 4096);
  for (int k = 1; k <= 2; ++k) {
    std::size_t b = (k - 1) * 4096;
    EXPECT_EQ(I32At(dirf, b), k);
    // A directory block is its 4-byte number, counted from 1, then 200 entries of 20 bytes that
    // each begin with -1 for unused. 4 + 200 * 20 is 4004, which leaves 92 bytes of padding up to
    // 4096.
    for (int e = 0; e < 200; ++e) {
      EXPECT_EQ(I32At(dirf, b + 4 + 20 * e), -1);
      EXPECT_EQ(dirf.substr(b + 8 + 20 * e, 16), std::string(16, '\0'));
    }
    EXPECT_EQ(dirf.substr(b + 4004, 92), std::string(92, '\0'));
  }
}

TEST(MiniTableFiles, BlobFileAndIndexMembers) {
  TempDir dir;
  std::string path = dir.File("b.mti");
  CreateTable(path, {{"K", ftAutoInc}, {"Doc", ftMemo}, {"A", ftInteger}},
              {{"", {"K"}, ixoPrimary}, {"ByA", {"A"}, 0}, {"ByA2", {"A", "K"}, ixoDescending}});
  std::string blb = ReadFile(dir.File("b.blb"));
  ASSERT_EQ(blb.size(), 512u);
  EXPECT_EQ(I32At(blb, 0), 512);
  EXPECT_EQ(I32At(blb, 4), -1);
  EXPECT_EQ(blb.find_first_not_of('\0', 8), std::string::npos);
  std::string mti = ReadFile(path);
  // This header word is 1 because the memo field needs the blob file; it was 0 for the table
  // without one.
  EXPECT_EQ(I32At(mti, 332), 1);
  // Each index owns two files, and its position picks the letter: a, b and c for three indexes, so
  // a d file must not appear.
  for (const char* ext : {".ma1", ".ma2", ".mb1", ".mb2", ".mc1", ".mc2"})
    EXPECT_TRUE(std::filesystem::exists(ChangeFileExt(path, ext))) << ext;
  EXPECT_FALSE(std::filesystem::exists(ChangeFileExt(path, ".md1")));
  // Option Real48 of the descending index: 2.
  EXPECT_EQ(Hex(mti, 6 * 520 + 400, 6), "82 00 00 00 00 00");
  // Requested first block sizes.
  struct Case {
    int requested, size;
  };
  // Sizes go up to the next multiple of 512, and an exact multiple stays as it is: 1000 gives
  // 1024, while 512 remains 512.
  for (Case c : {Case{100, 512}, Case{488, 512}, Case{512, 512}, Case{1000, 1024}}) {
    CreateBlobFile(DefaultFileEnv(), dir.File("x.blb"), c.requested);
    EXPECT_EQ(ReadFile(dir.File("x.blb")).size(), static_cast<std::size_t>(c.size)) << c.requested;
  }
}

TEST(MiniTableFiles, FileSetOperations) {
  TempDir dir;
  std::string path = dir.File("s.mti");
  CreateTable(path, {{"A", ftInteger}}, {{"", {"A"}, 1}, {"X", {"A"}, 2}, {"Y", {"A"}, 4}});
  const std::string target = dir.File("copy.mti");
  // Test mode of create-new fails while one member exists.
  EXPECT_EQ(ProcessFileSet(DefaultFileEnv(), 4, 3, 8, path, "", true, false, true, true, false, false), -1);
  // The fourth boolean selects test mode. This call answers 1 but must not create the target, or
  // the real copy that follows would find the name taken.
  EXPECT_EQ(ProcessFileSet(DefaultFileEnv(), 2, 3, 8, path, target, true, true, true, true, false, false), 1);
  EXPECT_EQ(ProcessFileSet(DefaultFileEnv(), 2, 3, 8, path, target, true, true, true, false, false, false), 1);
  EXPECT_EQ(ReadFile(target), ReadFile(path));
  // The same test as before the copy now fails, since the target family exists.
  EXPECT_EQ(ProcessFileSet(DefaultFileEnv(), 2, 3, 8, path, target, true, true, true, true, false, false), -1);
  // Rename to a free name, then delete the family.
  const std::string moved = dir.File("moved.mti");
  EXPECT_EQ(ProcessFileSet(DefaultFileEnv(), 0, 3, 8, target, moved, true, true, true, false, false, false), 1);
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_EQ(ProcessFileSet(DefaultFileEnv(), 1, 3, 8, moved, "", true, true, true, false, false, false), 1);
  // The second file of the third index stands for the far end of the family: a delete that stopped
  // early would leave it behind.
  EXPECT_FALSE(std::filesystem::exists(dir.File("moved.mc2")));
  // Renaming onto an existing family replaces it only with the overwrite flag.
  CreateTable(moved, {{"B", ftInteger}}, {{"", {"B"}, 1}, {"X", {"B"}, 2}, {"Y", {"B"}, 4}});
  // The earlier rename used up the target family, so it is copied again.
  ASSERT_EQ(ProcessFileSet(DefaultFileEnv(), 2, 3, 8, path, target, true, true, true, false, false, false), 1);
  // This table has field B where the target has A, so the structure bytes tell which of the two
  // families holds the name.
  const std::string movedStructure = ReadFile(moved);
  EXPECT_EQ(ProcessFileSet(DefaultFileEnv(), 0, 3, 8, target, moved, true, true, true, false, false, false), -1);
  EXPECT_EQ(ReadFile(moved), movedStructure) << "the existing target is kept";
  EXPECT_TRUE(std::filesystem::exists(target));
  // The fifth boolean is the overwrite flag, the only difference from the call that returned -1.
  EXPECT_EQ(ProcessFileSet(DefaultFileEnv(), 0, 3, 8, target, moved, true, true, true, false, true, false), 1);
  EXPECT_EQ(ReadFile(moved), ReadFile(path));
  EXPECT_FALSE(std::filesystem::exists(target));
  // Create-new in test mode fails as soon as a single member is there.
  const std::string fresh = dir.File("fresh.mti");
  EXPECT_EQ(ProcessFileSet(DefaultFileEnv(), 4, 3, 8, fresh, "", true, false, true, true, false, false), 1);
  // An index file alone, without a structure or data file, is enough to block the name.
  WriteFile(dir.File("fresh.mb2"), "");
  EXPECT_EQ(ProcessFileSet(DefaultFileEnv(), 4, 3, 8, fresh, "", true, false, true, true, false, false), -1);
  // Members are found without regard to case.
  std::filesystem::rename(dir.File("s.mtd"), dir.File("s.MTD"));
  EXPECT_EQ(FindFileNoCase(dir.File("s.mtd")), dir.File("s.MTD"));
  // A delete in test mode must still answer 1 although the data file is now named s.MTD.
  EXPECT_EQ(ProcessFileSet(DefaultFileEnv(), 1, 0, 8, path, "", true, false, false, true, false, false), 1);
}

TEST(MiniTableFiles, FieldLayoutsAndTexts) {
  TempDir dir;
  struct Case {
    std::vector<FieldSpec> fields;
    std::vector<int> offsets;
    int recordLength;
  };
  // Fields start after one flag byte per field, rounded up to 4, and each next offset is rounded
  // up again. In the third case a string of size 0 still takes its terminator at 4, and 5 rounds
  // up to 8. In the fourth, 255 + 1 bytes from 4 end exactly at 260, so nothing is added.
  const Case cases[] = {
      // Five flag bytes round up to eight.
      {{{"A", ftInteger}, {"B", ftInteger}, {"C", ftInteger}, {"D", ftInteger}, {"E", ftInteger}},
       {8, 12, 16, 20, 24},
       28},
      {{{"I", ftInteger}, {"S", ftString, 10}, {"B", ftBoolean}}, {4, 8, 20}, 24},
      {{{"S", ftString, 0}, {"D", ftDateTime}, {"C", ftCurrency}, {"M", ftMemo}}, {4, 8, 16, 24}, 28},
      {{{"Z", ftString, 255}, {"K", ftAutoInc}}, {4, 260}, 264},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string path = dir.File("l" + std::to_string(n++) + ".mti");
    CreateTable(path, c.fields, {{"", {c.fields[0].name}, 1}});
    std::string mti = ReadFile(path);
    EXPECT_EQ(I32At(mti, 328), c.recordLength) << c.fields[0].name;
    for (std::size_t i = 0; i < c.offsets.size(); ++i)
      EXPECT_EQ(I32At(mti, (1 + i) * 520 + 324), c.offsets[i]) << c.fields[i].name;
  }

  // Names beyond 63 characters are cut; validity texts are kept where the type has them.
  std::string path = dir.File("texts.mti");
  TmtbIFace iface{DefaultFileEnv()};
  TTableStructure s(iface);
  const std::string longName(70, 'N');
  // The three texts are passed as maximum, minimum, default, the reverse of their order in the
  // file, as the expected table below shows.
  s.AddField(longName, ftInteger, "90", "10", "42", false, 0);
  s.AddField("Pay", ftCurrency, "$900", "$1", "$5", true, 0);
  s.AddField("Ok", ftBoolean, "1", "0", "True", false, 0);
  // The index refers to the field by its full 70 characters, although the stored name is shorter.
  s.AddIndex("", {longName}, 1);
  s.CreateFiles(path);
  std::string mti = ReadFile(path);
  EXPECT_EQ(static_cast<int>(mti[520]), 63);
  EXPECT_EQ(mti.substr(521, 63), std::string(63, 'N'));
  struct Texts {
    int block;
    std::string def, min, max;
    std::int32_t flags, required, hasDef, hasMin, hasMax;
  };
  const Texts texts[] = {
      {1, "42", "10", "90", 0, 0, 1, 1, 1},
      {2, "5", "1", "900", 1, 1, 1, 1, 1},  // the first "$" of a currency text is dropped
      {3, "True", "", "", 0, 0, 1, 0, 0},   // a Boolean keeps its default, never limits
  };
  // Reads a length byte and that many bytes after it. The cast keeps lengths above 127 from
  // turning negative where char is signed.
  auto shortString = [&](std::size_t at) { return mti.substr(at + 1, static_cast<unsigned char>(mti[at])); };
  for (const auto& t : texts) {
    std::size_t b = t.block * 520;
    EXPECT_EQ(shortString(b + 128), t.def) << t.block;
    EXPECT_EQ(shortString(b + 192), t.min) << t.block;
    EXPECT_EQ(shortString(b + 256), t.max) << t.block;
    EXPECT_EQ(I32At(mti, b + 328), t.flags) << t.block;
    EXPECT_EQ(I32At(mti, b + 332), t.required) << t.block;
    EXPECT_EQ(I32At(mti, b + 336), t.hasDef) << t.block;
    EXPECT_EQ(I32At(mti, b + 340), t.hasMin) << t.block;
    EXPECT_EQ(I32At(mti, b + 344), t.hasMax) << t.block;
  }
  ASSERT_EQ(iface.Open(path, 0x20, 0), 0);
  std::string v;
  // Field 1 is Pay, counted from 0. Selector 0 does not give its default, which is 5, but the text
  // True; Pay is the field added as required. Selector 3 gives its maximum, 900, cut here to two
  // characters.
  EXPECT_TRUE(iface.GetFieldValidity(1, 0, 255, v));
  EXPECT_EQ(v, "True");
  EXPECT_TRUE(iface.GetFieldValidity(1, 3, 2, v));
  EXPECT_EQ(v, "90") << "texts are cut to the length asked for";
}

TEST(MiniTableFiles, LongRecordsAndTheRecordLimit) {
  TempDir dir;
  // 160 strings of 255 characters: offsets beyond 32767 still address the record.
  std::vector<FieldSpec> fields;
  for (int i = 0; i < 160; ++i) fields.push_back({"S" + std::to_string(i), ftString, 255});
  std::string path = dir.File("wide.mti");
  CreateTable(path, fields, {{"", {"S0"}, 1}});
  TmtbIFace t{DefaultFileEnv()};
  ASSERT_EQ(t.Open(path, 0x22, 0), 0);
  // One flag byte and 255 + 1 string bytes per field give 41120. The last string starts at 160 +
  // 159 * 256 = 40864, which as a signed 16-bit number would be negative, so the round trip of
  // field 159 proves the unsigned reading.
  EXPECT_EQ(t.GetRecordLength(), 160 + 160 * 256);
  Rec(t).New().Str(0, "first").Str(159, "last").Insert();
  t.Close();
  ASSERT_EQ(t.Open(path, 0x20, 0), 0);
  t.First();
  Rec r(t);
  r.Load();
  EXPECT_EQ(r.GetStr(0), "first");
  EXPECT_EQ(r.GetStr(159), "last");
  t.Close();
  // A record that no 16-bit offset can address is refused before any file is written.
  for (int i = 160; i < 256; ++i) fields.push_back({"S" + std::to_string(i), ftString, 255});
  // With 256 such fields the record would need 256 + 256 * 256 = 65792 bytes, more than
  // kMaxRecordLength.
  std::string tooWide = dir.File("toowide.mti");
  try {
    CreateTable(tooWide, fields, {{"", {"S0"}, 1}});
    ADD_FAILURE() << "accepted";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Invalid structure. Unable to create table");
  }
  EXPECT_FALSE(std::filesystem::exists(tooWide));
}

TEST(MiniTableFiles, CountLimitsOfTheReader) {
  TempDir dir;
  std::string path = dir.File("big.mti");
  TMTFieldList fields;
  for (int i = 0; i < 1001; ++i) fields.SetField(true, 0, "F" + std::to_string(i), 'I', 0, 0, 0, "", "", "");
  TMTIndexList indexes;
  for (int i = 0; i < 26; ++i) indexes.AddIndex(i ? "I" + std::to_string(i) : "", {i}, i ? 0 : 1);
  // The result counts the field and index blocks, without the header.
  EXPECT_EQ(TmtbDBEng::CreateTableFiles(DefaultFileEnv(), path, indexes, fields), 1001 + 26);
  struct Case {
    std::size_t at;
    std::int32_t value;
    int result;
  };
  const std::string pristine = ReadFile(path);
  // Offset 320 holds the field count and 324 the index count. The largest allowed values open, and
  // one more makes Open return -2.
  for (Case c : {Case{320, 1001, 0}, Case{320, 1002, -2}, Case{324, 26, 0}, Case{324, 27, -2}}) {
    // Each case starts from the untouched bytes, so only one count is altered at a time.
    std::string mti = pristine;
    le::PutI32(mti.data() + c.at, c.value);
    WriteFile(path, mti);
    TmtbIFace t{DefaultFileEnv()};
    EXPECT_EQ(t.Open(path, 0x20, 0), c.result) << c.at << " = " << c.value;
  }
}

TEST(MiniTableFiles, OlderVersionsReadLess) {
  struct Case {
    double version;
    std::int32_t required;
    std::string defaultText;
    int secondIndexOptions;
  };
  // Below 2.0 no validity is read; below 4.0 only the first index has an option (primary).
  const Case cases[] = {{1.5, 0, "", 0}, {3.0, 1, "7", 0}, {5.2, 1, "7", ixoDescending}};
  for (const auto& c : cases) {
    TempDir dir;
    std::string path = dir.File("v.mti");
    TmtbIFace creator{DefaultFileEnv()};
    TTableStructure s(creator);
    s.AddField("K", ftInteger, "", "", "7", true, 0);
    // Added without options, yet the first index must read back as primary under each of the three
    // versions.
    s.AddIndex("", {"K"}, 0);
    s.AddIndex("Down", {"K"}, ixoDescending);
    s.CreateFiles(path);
    // Has to run while the table is still empty and closed: below 3.0 it replaces the index files
    // with empty ones of the older kind.
    SetStructureVersion(path, c.version, 2);
    TmtbIFace t{DefaultFileEnv()};
    ASSERT_EQ(t.Open(path, 0x22, 0), 0) << c.version;
    const TMTFieldDesc& f = t.Engine().FieldDesc(0);
    EXPECT_EQ(f.required, c.required) << c.version;
    EXPECT_EQ(f.defaultText, c.defaultText) << c.version;
    EXPECT_EQ(t.Engine().IndexDesc(0).options, ixoPrimary) << c.version;
    EXPECT_EQ(t.Engine().IndexDesc(1).options, c.secondIndexOptions) << c.version;
    // Inserted out of order, so a sorted column can only come from the index. Where the version
    // hides the descending option, the same index yields 1, 2, 3.
    for (int k : {3, 1, 2}) Rec(t).New().Int(0, k).Insert();
    t.SelectIndex(1);
    EXPECT_EQ(Column(t, 0), c.secondIndexOptions ? (std::vector<std::int32_t>{3, 2, 1})
                                                  : (std::vector<std::int32_t>{1, 2, 3}))
        << c.version;
  }
}
