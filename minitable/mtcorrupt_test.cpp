// Damaged tables from outside: every corruption gives a clear error, never a crash, an
// endless loop or a read outside a buffer.

#include <gtest/gtest.h>

#include <functional>
#include <algorithm>
#include <cstdlib>
#include <random>

#include "minitable/mttest_util.h"

using namespace mttest;

namespace {

// The low two bits ask for read/write (2) or read (0), and 0x20 denies writing to other opens.
// OpenAndReadAll tests the same bit 2 to decide whether it also changes the table.
constexpr unsigned kReadWrite = 0x22;
constexpr unsigned kRead = 0x20;

// K AutoInc (primary), N Integer (index "ByN"), S String(16), Doc Memo; 600 records so the
// primary index has several leaves and the blob file several chains.
void MakeFamily(const std::string& path) {
  // The damage cases rely on this field order and on exactly these two indexes: the primary one is
  // kept in .ma1 and .ma2, ByN in .mb1 and .mb2.
  CreateTable(path, {{"K", ftAutoInc}, {"N", ftInteger}, {"S", ftString, 16}, {"Doc", ftMemo}},
              {{"", {"K"}, ixoPrimary}, {"ByN", {"N", "S"}, 0}});
  TmtbIFace t{DefaultFileEnv()};
  if (t.Open(path, kReadWrite, 0) != 0) throw Exception("fixture open failed");
  for (int i = 0; i < 600; ++i) {
    Rec r(t);
    // 37 and 101 share no factor, so N runs through all of 0..100 out of order and each value
    // comes back five or six times; S then tells records with an equal N apart in ByN.
    r.New().Int(1, (i * 37) % 101).Str(2, "s" + std::to_string(i));
    // Twelve records get a memo, of 700 to 1250 bytes. Even the shortest is larger than one
    // 512-byte block, so each memo needs a chain.
    if (i % 50 == 0) {
      TBlob* blob = nullptr;
      t.BlobOperation(0, 3, r.Data(), blob, 0, -1);
      std::string content(700 + i, static_cast<char>('a' + i % 26));
      t.BlobOperation(2, 3, content.data(), blob, static_cast<std::int64_t>(content.size()), 0);
    }
    r.Insert();
  }
  // Records 1, 2 and 3 leave free slots 1 -> 2 -> 3 behind.
  t.First();
  // Stepping past record 0 keeps it alive, and with it the memo chain at offset 512 that the blob
  // cases damage.
  t.Next();
  for (int i = 0; i < 3; ++i) t.DeleteRecord();
  t.Close();
}

// Opens the table and reads everything it offers; returns the open code, or 1 when
// reading raised one of the engine's errors. Fails the test on a runaway walk.
int OpenAndReadAll(const std::string& path, unsigned mode, std::string* message = nullptr) {
  TmtbIFace t{DefaultFileEnv()};
  int code = t.Open(path, mode, 0);
  // A refused open hands back its own negative code, so the callers can check which group of
  // checks turned the table away.
  if (code < 0) return code;
  try {
    for (int index = 0; index < t.GetIndexCount(); ++index) {
      t.SelectIndex(index);
      Rec r(t);
      t.First();
      int guard = 0;
      while (!t.NoCurrentRecord()) {
        r.Load();
        TBlob* blob = nullptr;
        if (t.BlobOperation(0, 3, r.Data(), blob, 0, t.GetRecordNo()) && blob) {
          // Operation 4 gives the length for the buffer, and operation 1 then reads the whole memo
          // into it, so the block chain has to be followed to its end.
          std::string c(static_cast<std::size_t>(t.BlobOperation(4, 3, nullptr, blob, 0, 0)), '\0');
          t.BlobOperation(1, 3, c.data(), blob, static_cast<std::int64_t>(c.size()), 0);
        }
        t.Next();
        if (t.IsEOF()) break;
        // The fixture holds 597 live records, so more than 5000 steps mean that the walk is going
        // in circles.
        if (++guard > 5000) {
          ADD_FAILURE() << "runaway walk";
          break;
        }
      }
      t.GetRecordCount();
    }
    // Only the read/write mode reaches this: 0x22 & 2 is 2, while 0x20 & 2 is 0. One insert and
    // one delete take the damaged files through the update paths as well.
    if (mode & 2) {
      Rec(t).New().Int(1, 5).Str(2, "new").Insert();
      t.First();
      t.DeleteRecord();
    }
    // Closing inside the try block makes a failure while pending data is written count as an error
    // of the table, like one raised while reading.
    t.Close();
  } catch (const Exception& e) {
    if (message) *message = e.what();
    // The table may still be open here. A second error from closing it is dropped so that the
    // first one decides the result and the message.
    try {
      t.Close();
    } catch (const Exception&) {
    }
    return 1;
  }
  return 0;
}

// Builds the intact family once for the whole suite and gives each test its own copy to damage.
// Tests that try several kinds of damage call Fresh before each one, so that no damage carries
// over to the next.
class DamagedTable : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pristine = new TempDir;
    MakeFamily(pristine->File("t.mti"));
  }
  static void TearDownTestSuite() {
    delete pristine;
    pristine = nullptr;
  }
  void SetUp() override { Fresh(); }
  void Fresh() {
    for (const char* ext : {".mti", ".mtd", ".blb", ".ma1", ".ma2", ".mb1", ".mb2"}) {
      // copy_file refuses an existing target, so the old copy has to go first. Removing a file
      // that is not there is no error, which covers the first call from SetUp.
      std::filesystem::remove(dir.File(std::string("t") + ext));
      std::filesystem::copy_file(pristine->File(std::string("t") + ext), dir.File(std::string("t") + ext));
    }
  }
  std::string File(const char* ext) const { return dir.File(std::string("t") + ext); }
  // Works on the whole file as one string, so a change may shorten the file as well as overwrite
  // bytes in it.
  void Patch(const char* ext, const std::function<void(std::string&)>& change) {
    std::string bytes = ReadFile(File(ext));
    change(bytes);
    WriteFile(File(ext), bytes);
  }
  static TempDir* pristine;
  TempDir dir;
};
TempDir* DamagedTable::pristine = nullptr;

// Stores a little-endian integer. An offset too close to the end leaves the bytes as they are, so
// a case with a wrong offset would run on an undamaged file.
void PutI32(std::string& b, std::size_t at, std::int32_t v) {
  if (at + 4 <= b.size()) le::PutI32(b.data() + at, v);
}

}  // namespace

TEST_F(DamagedTable, PristineFamilyReadsCleanly) {
  std::string msg;
  // The baseline for the other tests: without damage the helper itself must raise nothing. Reading
  // comes first because the read/write pass changes the copy.
  EXPECT_EQ(OpenAndReadAll(File(".mti"), kRead, &msg), 0) << msg;
  EXPECT_EQ(OpenAndReadAll(File(".mti"), kReadWrite, &msg), 0) << msg;
}

TEST_F(DamagedTable, HandMadeCorruptions) {
  // The record length of the family: flags 4, K 4, N 4, S 20, Doc 4.
  const int R = 36;
  struct Case {
    const char* what;
    const char* ext;
    std::function<void(std::string&)> change;
    int expected;            // open code, or 1 for an error while reading
    const char* message;     // expected message start for reading errors (may be empty)
  };
  // In the structure file, block 0 is the header, blocks 1 to 4 are the fields and blocks 5 and 6
  // the indexes, so 6 * 520 is ByN. In the .m?1 files page 1 starts with the free slot count and
  // leaves start at page 2; in the .m?2 files the count is at 0 and 20-byte entries start at 4096.
  // Structure damage gives -2, an unusable index layout -4, and records, free slots or blobs that
  // do not agree -5. Damage inside a blob chain shows only when the memo is read, hence 1.
  const Case cases[] = {
      {"structure file cut short", ".mti", [](std::string& b) { b.resize(700); }, -2, ""},
      {"field count above the limit", ".mti", [](std::string& b) { PutI32(b, 320, 2000); }, -2, ""},
      {"index count above the limit", ".mti", [](std::string& b) { PutI32(b, 324, 27); }, -2, ""},
      {"record length beyond the cache", ".mti", [](std::string& b) { PutI32(b, 328, 70000); }, -2, ""},
      {"record length below the flags", ".mti", [](std::string& b) { PutI32(b, 328, 2); }, -2, ""},
      {"field offset outside the record", ".mti", [](std::string& b) { PutI32(b, 3 * 520 + 324, 30); }, -2, ""},
      {"negative field size", ".mti", [](std::string& b) { PutI32(b, 2 * 520 + 320, -4); }, -2, ""},
      {"key field number out of range", ".mti", [](std::string& b) { PutI32(b, 6 * 520 + 324, 9); }, -2, ""},
      {"eleven key fields", ".mti", [](std::string& b) { PutI32(b, 6 * 520 + 320, 11); }, -2, ""},
      {"garbage option number", ".mti", [](std::string& b) { b[6 * 520 + 400] = '\xFF'; }, -2, ""},
      {"record file emptied", ".mtd", [](std::string& b) { b.clear(); }, -5, ""},
      {"record file cut mid-record", ".mtd", [&](std::string& b) { b.resize(300 * R + 7); }, -5, ""},
      {"record file cut before its free slots", ".mtd", [&](std::string& b) { b.resize(2 * R); }, -5, ""},
      {"free slot chain loops", ".mtd", [&](std::string& b) { PutI32(b, 1 * R + 4, 1); }, -5, ""},
      {"free slot count above the chain", ".ma1", [](std::string& b) { PutI32(b, 4096, 500); }, 0, ""},
      {"free slot list names a live record", ".ma1",
       [](std::string& b) {
         // A list of one entry, slot 4. Only slots 1 to 3 were deleted, so the entry points at a
         // live record.
         PutI32(b, 4096, 1);
         PutI32(b, 4096 + 4, 4);
       },
       -5, ""},
      {"index page file cut to two pages", ".ma1", [](std::string& b) { b.resize(2 * 4096); }, -4, ""},
      {"directory names page 0", ".ma2", [](std::string& b) { PutI32(b, 4096, 0); }, -4, ""},
      {"directory names a page past the end", ".ma2", [](std::string& b) { PutI32(b, 4096 + 20, 5000); }, -4, ""},
      {"directory names one leaf twice", ".ma2", [](std::string& b) { PutI32(b, 4096 + 20, le::I32(b.data() + 4096)); },
       -4, ""},
      {"directory count beyond its blocks", ".ma2", [](std::string& b) { PutI32(b, 0, 100000); }, -4, ""},
      {"directory count zero", ".mb2", [](std::string& b) { PutI32(b, 0, 0); }, -4, ""},
      {"leaf entry count above capacity", ".ma1", [](std::string& b) { PutI32(b, 2 * 4096, 300); }, -4, ""},
      // Every index must list every live record once, checked when the table opens.
      {"leaf names a record past the file", ".ma1", [](std::string& b) { PutI32(b, 2 * 4096 + 4 * 7, 99999); }, -5,
       ""},
      {"leaf names a free slot", ".mb1", [](std::string& b) { PutI32(b, 2 * 4096 + 8, 2); }, -5, ""},
      {"leaf names a record twice", ".ma1", [](std::string& b) { PutI32(b, 2 * 4096 + 8, le::I32(b.data() + 2 * 4096 + 4)); },
       -5, ""},
      {"leaf count lowered", ".mb1", [](std::string& b) { PutI32(b, 2 * 4096, le::I32(b.data() + 2 * 4096) - 3); }, -5,
       ""},
      {"directory count lowered", ".ma2", [](std::string& b) { PutI32(b, 0, 1); }, -5, ""},
      {"blob file size not a multiple of the block", ".blb", [](std::string& b) { b.resize(b.size() - 100); }, -5, ""},
      {"blob block size zero", ".blb", [](std::string& b) { PutI32(b, 0, 0); }, -5, ""},
      {"blob free chain loops", ".blb",
       [](std::string& b) {
         // The header keeps the first free block at offset 4, and a free block links onward at its
         // offset 16. Pointing that link at the block itself makes the shortest possible loop.
         std::int32_t first = le::I32(b.data() + 4);
         PutI32(b, static_cast<std::size_t>(first) + 16, first);
       },
       -5, ""},
      {"blob chain points to itself", ".blb",
       [](std::string& b) {
         // The first chain starts at 512 and has more than one block.
         PutI32(b, 512, 512);
       },
       1, "Internal error in blob access"},
      {"blob used bytes above the total", ".blb", [](std::string& b) { PutI32(b, 512 + 16, 10); }, 1,
       "Internal error in blob access"},
      {"blob used bytes above a block", ".blb", [](std::string& b) { PutI32(b, 512 + 8, 5000); }, 1,
       "Internal error in blob access"},
      {"blob owned by another record", ".blb", [](std::string& b) { PutI32(b, 512 + 12, 7); }, 1,
       "Internal error in blob access"},
      {"blob chain into the file header", ".blb", [](std::string& b) { PutI32(b, 512, 0); }, 1,
       "Internal error in blob access"},
      {"blob chain into another record's chain", ".blb",
       [](std::string& b) {
         // The first chain's first block links to the second block of another chain.
         for (std::size_t a = 1024; a + 512 <= b.size(); a += 512) {
           // Offset 12 holds the owning record in the first block of a chain and -1 in later ones.
           // Excluding 512 at offset 4 skips the block that rightly follows the chain at 512.
           if (le::I32(b.data() + a + 8) >= 0 && le::I32(b.data() + a + 12) == -1 && le::I32(b.data() + a + 4) != 512) {
             PutI32(b, 512, static_cast<std::int32_t>(a));
             return;
           }
         }
         ADD_FAILURE() << "no second block of another chain";
       },
       1, "Internal error in blob access"},
  };
  for (const auto& c : cases) {
    Fresh();
    Patch(c.ext, c.change);
    // Both modes use the same damaged copy. Reading goes first because it leaves the damage as it
    // was for the read/write pass.
    for (unsigned mode : {kRead, kReadWrite}) {
      std::string msg;
      int got = OpenAndReadAll(File(".mti"), mode, &msg);
      EXPECT_EQ(got, c.expected) << c.what << " mode " << mode << ": " << msg;
      if (got == 1 && *c.message) {
        EXPECT_EQ(msg.rfind(c.message, 0), 0u) << c.what << ": " << msg;
      }
      if (c.expected < 0) break;  // a refused open changes nothing; once is enough
    }
  }
}

TEST_F(DamagedTable, StructureFieldsThatDisagreeAreRefused) {
  // As the writer lays them out: 4 flag bytes, then K (A) at 4, N (I) at 8, S (declared 16,
  // stored 17) at 12 and Doc (M) at 32; R = 36.
  auto block = [](int field) { return static_cast<std::size_t>(520 * (1 + field)); };
  struct Case {
    const char* what;
    std::function<void(std::string&)> change;
  };
  // Within a field block the name length is at 0, its text from 1, the type letter at 65, the size
  // at 320 and the offset at 324. A size of 21 makes S take 22 bytes from 12 to 34, past the start
  // of Doc at 32.
  const Case cases[] = {
      {"a name emptied", [&](std::string& b) { b[block(2)] = 0; }},
      {"a name longer than its room", [&](std::string& b) { b[block(2)] = 64; }},
      {"a control character in a name", [&](std::string& b) { b[block(2) + 1] = '\x01'; }},
      {"a name that is no text", [&](std::string& b) { b[block(2) + 1] = '\x81'; }},
      {"a name given twice", [&](std::string& b) { b[block(0) + 1] = 'N'; }},
      {"an unknown type letter", [&](std::string& b) { b[block(2) + 65] = 's'; }},
      {"a letter of another size", [&](std::string& b) { b[block(1) + 65] = 'F'; }},
      {"a string grown into the next field", [&](std::string& b) { PutI32(b, block(2) + 320, 21); }},
      {"a string of no bytes", [&](std::string& b) { PutI32(b, block(2) + 320, 0); }},
      {"an offset moved by one", [&](std::string& b) { PutI32(b, block(1) + 324, 9); }},
      {"two offsets swapped",
       [&](std::string& b) {
         // K and N both take 4 bytes, so after the swap nothing overlaps or leaves the record;
         // only comparing the offsets with the field order reveals it.
         PutI32(b, block(0) + 324, 8);
         PutI32(b, block(1) + 324, 4);
       }},
      {"a record length with room to spare", [](std::string& b) { PutI32(b, 328, le::I32(b.data() + 328) + 4); }},
      {"the blob flag cleared", [](std::string& b) { PutI32(b, 332, 0); }},
      {"a blob flag of 2", [](std::string& b) { PutI32(b, 332, 2); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    Patch(".mti", c.change);
    EXPECT_EQ(OpenAndReadAll(File(".mti"), kRead), -2);
  }
}

TEST_F(DamagedTable, FuzzedFamilyNeverCrashes) {
  const char* exts[] = {".mti", ".mtd", ".blb", ".ma1", ".ma2", ".mb1", ".mb2"};
  // MINITABLE_FUZZ_ROUNDS and MINITABLE_FUZZ_SEED allow longer local campaigns.
  const char* roundsText = std::getenv("MINITABLE_FUZZ_ROUNDS");
  const char* seedText = std::getenv("MINITABLE_FUZZ_SEED");
  const int rounds = roundsText ? std::max(1, std::atoi(roundsText)) : 160;
  // The fixed default seed repeats the same damage on each run, so a failing round can be
  // reproduced.
  std::mt19937 rng(seedText ? static_cast<unsigned>(std::atoi(seedText)) : 20240607u);
  int refused = 0, failedReading = 0, clean = 0;
  for (int round = 0; round < rounds; ++round) {
    Fresh();
    const char* ext = exts[rng() % 7];
    std::string bytes = ReadFile(File(ext));
    int kind = static_cast<int>(rng() % 4);
    if (kind == 0 && !bytes.empty()) {
      // The remainder is below the old size, so the file loses at least one byte and may end up
      // empty.
      bytes.resize(rng() % bytes.size());
    } else {
      int changes = 1 + static_cast<int>(rng() % 8);
      for (int i = 0; i < changes && !bytes.empty(); ++i) {
        std::size_t at = rng() % bytes.size();
        // Aim most changes at the integers the engine trusts: the first bytes of a block.
        if (kind == 1) at = (at / 4096) * 4096 + (rng() % 64);
        // For example, 1300 becomes 1024 plus 0 to 23, the header of a blob block. Kind 3 keeps
        // the random position.
        if (kind == 2) at = (at / 512) * 512 + (rng() % 24);
        // About a third of the changes write 0xFF, which turns a stored integer negative when it
        // hits the top byte.
        bytes[at] = static_cast<char>(rng() % 3 == 0 ? 0xFF : rng());
      }
    }
    WriteFile(File(ext), bytes);
    unsigned mode = round % 2 ? kReadWrite : kRead;
    int got = OpenAndReadAll(File(".mti"), mode);
    if (got < 0) ++refused;
    else if (got == 1) ++failedReading;
    else ++clean;
  }
  // Every outcome is one of the three; the counts show the fuzzing reached all of them.
  EXPECT_EQ(refused + failedReading + clean, rounds);
  // A short campaign may miss an outcome by chance, so these are required only from 100 rounds on.
  if (rounds >= 100) {
    EXPECT_GT(refused, 0);
    EXPECT_GT(clean, 0);
  }
}
