// Table families received from outside: damaged files must give a clear error, never a
// crash, an endless loop or a read outside a buffer.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "paradox/pdxtable.h"
#include "paradox/pdxtestutil.h"

using namespace pdxtest;

namespace {

// A small valid family: 25 records over four blocks, small and large blobs, checks.
struct Family {
  ScratchDir dir;
  // Undamaged bytes of the three files, taken after Close. Tests damage copies of them and Restore
  // writes them back.
  std::string db, mb, val;
  Family() {
    TPDXValCheckDesc def;
    def.FieldNo = 2;
    def.HasDefault = 1;
    std::strcpy(def.DefaultValue, "x");
    EXPECT_EQ(Create(dir / "fam", {Field("Id", pk::Long), Field("Name", pk::Alpha, 10), Field("Pad", pk::Alpha, 200),
                                   Field("Note", pk::Memo, 10)},
                     {}, {Required(1), def}),
              0);
    TPXTable t(DefaultFileEnv());
    t.NoLock = true;
    t.FileName = dir / "fam.DB";
    EXPECT_EQ(t.Open(), 0);
    for (int i = 1; i <= 25; ++i) {
      std::vector<std::uint8_t> rec(static_cast<std::size_t>(t.RecordSize()), 0);
      t.PutField(1, rec.data(), &i);
      t.PutField(2, rec.data(), ("n" + std::to_string(i)).c_str());
      // Record i gets 13 * i bytes of one letter, from 13 for record 1 to 325 for record 25.
      // Record 7 gets 5000 instead and is the large blob that later tests aim at.
      std::string note(i == 7 ? 5000 : static_cast<std::size_t>(i * 13), static_cast<char>('a' + i));
      EXPECT_EQ(t.PutBlob(4, rec.data(), note), 0);
      // The blob calls work on the record buffer, so they come before AppendRecord stores that
      // buffer.
      EXPECT_EQ(t.PostBlobs(rec.data()), 0);
      EXPECT_EQ(t.AppendRecord(rec.data()), 0);
    }
    t.Close();
    db = ReadAll(dir / "fam.DB");
    mb = ReadAll(dir / "fam.MB");
    val = ReadAll(dir / "fam.VAL");
  }
  void Restore() {
    WriteAll(dir / "fam.DB", db);
    WriteAll(dir / "fam.MB", mb);
    WriteAll(dir / "fam.VAL", val);
  }
};

// Blob error codes do not make a family Refused; they are counted separately while the reading
// goes on.
enum class Outcome { Read, Refused };

// Opens the family and reads every record and blob. Refused: a non-zero open code or a
// PDXError or stream error on the way.
Outcome ReadEverything(const std::string& dir, int* blobErrors = nullptr) {
  try {
    TPXTable t(DefaultFileEnv());
    t.NoLock = true;
    t.ReadOnly = true;
    t.FileName = dir + "fam.DB";
    if (t.Open() != 0) return Outcome::Refused;
    TPDXTableInfo info;
    // The result is not examined; the call is there to run over whatever the damaged header holds.
    t.GetTableInfo(info);
    t.First();
    int steps = 0;
    // Damaged links could keep the cursor going round, so the steps are capped far above the 25
    // real records, and reaching the cap fails the test below.
    for (t.Next(); !t.Eof() && t.RecordsInBlock() > 0 && steps < 100000; t.Next(), ++steps) {
      for (int f = 1; f <= t.NumFields(); ++f) {
        std::string out;
        t.GetField(f, t.CurrentRecord(), false, &out);
        if (pk::IsBlobKind(t.Fields()[static_cast<std::size_t>(f - 1)].Kind)) {
          std::uint32_t size = 0, count = 0;
          t.GetBlobSize(f, t.CurrentRecord(), size);
          // The size comes from possibly damaged data, so the buffer is capped at 65536 bytes
          // rather than allocated as claimed.
          std::string buf(std::min<std::uint32_t>(size, 1u << 16), '\0');
          PDXResult r = t.GetBlob(f, t.CurrentRecord(), 0, static_cast<std::uint32_t>(buf.size()), buf.data(), count);
          // Code 30 is accepted like 0; other codes are counted only if the caller passed a
          // counter.
          if (r != 0 && r != 30 && blobErrors) ++*blobErrors;
          if (count > buf.size()) ADD_FAILURE() << "blob read past its buffer";
        }
      }
      std::uint32_t pos = t.GetPosition();
      // Goes back to the position just reported, which runs the position lookup on damaged blocks
      // too. If it landed on an earlier record, the step cap would end the loop.
      t.GotoPosition(pos);
    }
    EXPECT_LT(steps, 100000) << "the cursor never ended";
    return Outcome::Read;
  } catch (const Exception&) {
    // Only Exception and its descendants count as a refusal; another type, such as std::bad_alloc,
    // escapes and fails the test.
    return Outcome::Refused;
  }
}

TEST(PdxDamage, ValidFamilyReads) {
  Family f;
  int blobErrors = 0;
  // The baseline for the tests below: without it, a reader that refused everything would pass the
  // corruption cases.
  EXPECT_EQ(ReadEverything(f.dir.Path(), &blobErrors), Outcome::Read);
  EXPECT_EQ(blobErrors, 0);
}

TEST(PdxDamage, HandMadeCorruptionsAreRefused) {
  Family f;
  // Blocks follow the header, so block n, counted from 0, starts at hs + n * bs. Each opens with 6
  // bytes, with the link to the next block at offset 0 and the record count word at offset 4.
  const int hs = U16At(f.db, 2);
  const int bs = 2048;
  auto u16 = [](std::string& s, std::size_t at, std::uint16_t v) { le::PutU16(s.data() + at, v); };
  struct Case {
    const char* what;
    std::function<void(std::string&)> db;
  } cases[] = {
      {"record size 0", [&](std::string& s) { u16(s, 0, 0); }},
      {"record size past the block", [&](std::string& s) { u16(s, 0, 3000); }},
      {"block size 0", [&](std::string& s) { s[5] = 0; }},
      {"header size too small", [&](std::string& s) { u16(s, 2, 0x10); }},
      {"header size past the file", [&](std::string& s) { u16(s, 2, 0xF000); }},
      {"no fields", [&](std::string& s) { u16(s, 0x21, 0); }},
      {"too many fields", [&](std::string& s) { u16(s, 0x21, 300); }},
      {"unknown field type", [&](std::string& s) { s[0x78] = 0x7F; }},
      {"fixed size that lies", [&](std::string& s) { s[0x79] = 9; }},
      {"more key fields than fields", [&](std::string& s) { u16(s, 0x23, 9); }},
      {"first block outside", [&](std::string& s) { u16(s, 0x0E, 999); }},
      {"chain loops", [&](std::string& s) { u16(s, hs + 0 * bs, 1); }},
      {"chain leaves the file", [&](std::string& s) { u16(s, hs + 1 * bs, 77); }},
      {"bad record count", [&](std::string& s) { u16(s, hs + 2 * bs + 4, 7777); }},
      {"block holding one record more than fits", [&](std::string& s) {
         // The header's count grows with it, so only the block's own count is wrong.
         const int rs = U16At(s, 0);
         // The count word holds the byte offset of the last record. With 234-byte records, a block
         // of 8 stores 7 * 234 = 1638, which gives 7 + 1 = 8. The signed cast lets a stored -234
         // read as 0 records.
         const int had = static_cast<std::int16_t>(U16At(s, hs + 2 * bs + 4)) / rs + 1;
         // 2042 / 234 gives 8 records that fit, so the block claims 9 and stores 8 * 234 = 1872.
         const int claimed = (bs - 6) / rs + 1;
         u16(s, hs + 2 * bs + 4, static_cast<std::uint16_t>((claimed - 1) * rs));
         le::PutU32(s.data() + 6, le::U32(s.data() + 6) + static_cast<std::uint32_t>(claimed - had));
       }},
      {"header counts fewer records than the blocks hold", [&](std::string& s) { le::PutU32(s.data() + 6, 18); }},
      {"header counts more records than the blocks hold", [&](std::string& s) { le::PutU32(s.data() + 6, 50); }},
      {"blocks in the file past its size", [&](std::string& s) { u16(s, 0x0C, 999); }},
      {"a chained block beyond the blocks in the file", [&](std::string& s) { u16(s, 0x0C, 2); }},
      {"last block not the chain's end", [&](std::string& s) { u16(s, 0x10, 2); }},
      {"file cut inside a block", [&](std::string& s) { s.resize(static_cast<std::size_t>(hs + 2 * bs + 100)); }},
      {"language name out of the header", [&](std::string& s) { u16(s, 0x6E, 0xFFF0); }},
      {"unknown language", [&](std::string& s) { s[88 + U16At(s, 0x6E)] = 'Q'; }},
      {"version 4", [&](std::string& s) { s[0x39] = 4; }},
      {"cut inside the header", [&](std::string& s) { s.resize(60); }},
  };
  for (const auto& c : cases) {
    // Each case starts from intact files and edits a copy, so damage never adds up from one case
    // to the next.
    f.Restore();
    std::string bytes = f.db;
    c.db(bytes);
    WriteAll(f.dir / "fam.DB", bytes);
    EXPECT_EQ(ReadEverything(f.dir.Path()), Outcome::Refused) << c.what;
  }
  // The DB and MB files are intact here, so a refusal has to come from the checks file. Its field
  // numbers count from 0: the stored 199 names field 200, while the table has four.
  struct ValCase {
    const char* what;
    std::function<void(std::string&)> val;
  } valCases[] = {
      {"cut short", [](std::string& s) { s.resize(60); }},
      {"check names field 200", [](std::string& s) { s[53] = static_cast<char>(199); }},
      {"field section outside", [&](std::string& s) { u16(s, 9, 0xFF00); }},
      {"link section outside", [&](std::string& s) { u16(s, 13, 0xFF00); }},
      {"too many checks", [](std::string& s) { s[2] = static_cast<char>(200); }},
  };
  for (const auto& c : valCases) {
    f.Restore();
    std::string bytes = f.val;
    c.val(bytes);
    WriteAll(f.dir / "fam.VAL", bytes);
    EXPECT_EQ(ReadEverything(f.dir.Path()), Outcome::Refused) << c.what;
  }
}

TEST(PdxDamage, DamagedBlobsGiveBlobCodes) {
  Family f;
  const int hs = U16At(f.db, 2);
  const int rs = U16At(f.db, 0);
  // The descriptor of record 1's memo: field offset 214, last 10 bytes of 20.
  const std::size_t desc = static_cast<std::size_t>(hs + 6 + 214 + 10);
  struct Case {
    const char* what;
    std::function<void(std::string& db, std::string& mb)> damage;
  } cases[] = {
      {"address past the file", [&](std::string& d, std::string&) { le::PutU16(d.data() + desc + 1, 0x7FFF); }},
      {"slot beyond 63", [&](std::string& d, std::string&) { d[desc] = 70; }},
      {"slot data inside the slot area",
       [&](std::string& d, std::string& m) { m[4096 + 12 + 5 * static_cast<std::uint8_t>(d[desc]) + 0] = 5; }},
      {"slot data past the block",
       [&](std::string& d, std::string& m) {
         // The descriptor's first byte is the slot number. Slot entries take 5 bytes each, after
         // 12 bytes at the start of the blob block at 4096.
         char* slot = m.data() + 4096 + 12 + 5 * static_cast<std::uint8_t>(d[desc]);
         slot[0] = static_cast<char>(250);
         slot[1] = 9;
       }},
      {"run longer than its chunks",
       [&](std::string& d, std::string&) {
         // Record 7 holds the 5000-byte memo; six whole records precede it in the first block.
         std::size_t seventh = static_cast<std::size_t>(hs + 6 + 6 * rs + 214 + 10);
         le::PutU32(d.data() + seventh + 4, 0x7FFFFFFF);
       }},
      {"run block claims many chunks",
       [&](std::string& d, std::string& m) {
         std::size_t seventh = static_cast<std::size_t>(hs + 6 + 6 * rs + 214 + 10);
         // The descriptor keeps the block address in units of 256 bytes: a stored 32 means offset
         // 8192.
         std::uint32_t addr = std::uint32_t(le::U16(d.data() + seventh + 1)) << 8;
         le::PutU16(m.data() + addr + 1, 0xFFFF);
       }},
  };
  for (const auto& c : cases) {
    std::string db = f.db, mb = f.mb;
    c.damage(db, mb);
    f.Restore();
    WriteAll(f.dir / "fam.DB", db);
    WriteAll(f.dir / "fam.MB", mb);
    int blobErrors = 0;
    // A damaged blob must not cost the records: the table still reads to its end, and the damage
    // shows only as blob codes.
    EXPECT_EQ(ReadEverything(f.dir.Path(), &blobErrors), Outcome::Read) << c.what;
    EXPECT_GT(blobErrors, 0) << c.what;
  }
}

TEST(PdxDamage, DamagedLockFileIsReported) {
  Family f;
  TPXSession s("Default", f.dir.Env());
  s.Open();
  TPXDatabase* db = nullptr;
  ASSERT_EQ(s.OpenDatabase("", f.dir.Path(), false, false, db), 0);
  std::string lck = ReadAll(f.dir / kPdxLockFileName);
  struct Case {
    const char* what;
    // Byte offset of the 16-bit word to overwrite. Chunk 7 starts at 7 * 1024 = 7168, so writing 7
    // into its link makes it point to itself.
    std::size_t at;
    std::uint16_t value;
  } cases[] = {{"directory start outside", 2, 900}, {"chunk links to itself", 7168 + 4, 7}, {"chunk of 0 blocks", 7168 + 2, 0}};
  for (const auto& c : cases) {
    std::string bad = lck;
    le::PutU16(bad.data() + c.at, c.value);
    {
      // The database is still open on this directory, so the file is rewritten in place through a
      // sharing stream. The inner scope closes that stream before the table opens.
      TFileStream out(f.dir / kPdxLockFileName, fm::OpenReadWrite | fm::ShareDenyNone, DefaultFileEnv());
      out.WriteBytes(bad);
    }
    // Bound to the database and without NoLock, so that opening the table goes through the lock
    // file.
    TPXTable t(DefaultFileEnv(), db);
    t.FileName = "fam";
    EXPECT_THROW(t.Open(), PDXError) << c.what;
  }
}

TEST(PdxDamage, ByteMutationsNeverCrash) {
  Family f;
  // A fixed seed repeats the same mutations on each run, so a failure can be reproduced.
  std::mt19937 rnd(20240601);
  struct Target {
    const char* file;
    const std::string* pristine;
    std::size_t hot;  // mutations favour the first bytes, where the structure lives
  } targets[] = {{"fam.DB", &f.db, 2048}, {"fam.MB", &f.mb, 4096 * 2}, {"fam.VAL", &f.val, 512}};
  int refused = 0, read = 0;
  for (const auto& target : targets) {
    for (int iteration = 0; iteration < 150; ++iteration) {
      f.Restore();
      std::string bytes = *target.pristine;
      int flips = 1 + static_cast<int>(rnd() % 6);
      for (int k = 0; k < flips; ++k) {
        // One change in three may fall anywhere in the file, the others within the first hot
        // bytes; min keeps the range inside a shorter file.
        std::size_t range = (rnd() % 3 == 0) ? bytes.size() : std::min(bytes.size(), target.hot);
        std::size_t at = rnd() % range;
        bytes[at] = static_cast<char>(rnd() % 4 == 0 ? 0xFF : rnd() & 0xFF);
      }
      // About one file in ten is also cut to a random shorter length, possibly to nothing.
      if (rnd() % 10 == 0) bytes.resize(rnd() % bytes.size());
      WriteAll(f.dir / target.file, bytes);
      (ReadEverything(f.dir.Path()) == Outcome::Refused ? refused : read)++;
    }
  }
  // Three files times 150 rounds. Either outcome is acceptable; the sum shows that each round
  // returned, while the step and buffer checks in ReadEverything can still fail the test.
  EXPECT_EQ(refused + read, 450);
}

}  // namespace
