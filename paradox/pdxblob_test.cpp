#include "paradox/pdxblob.h"

#include <gtest/gtest.h>

#include "paradox/pdxtable.h"
#include "paradox/pdxtestutil.h"

using namespace pdxtest;

namespace {

// A table with one memo field of leader 10 (a 20-byte field) and its blob file.
struct MemoTable {
  ScratchDir dir;
  TPXTable t{DefaultFileEnv()};
  MemoTable() {
    EXPECT_EQ(Create(dir / "m", {Field("Id", pk::Long), Field("Note", pk::Memo, 10)}), 0);
    t.NoLock = true;
    t.FileName = dir / "m.DB";
    EXPECT_EQ(t.Open(), 0);
  }
  // Posts value as the memo of a new record; returns the record.
  std::vector<std::uint8_t> Add(const std::string& value) {
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(t.RecordSize()), 0);
    EXPECT_EQ(t.PutBlob(2, rec.data(), value), 0);
    EXPECT_EQ(t.PostBlobs(rec.data()), 0);
    EXPECT_EQ(t.AppendRecord(rec.data()), 0);
    return rec;
  }
  TPDXBlobDesc Desc(const std::vector<std::uint8_t>& rec) { return TPDXBlobDesc::From(rec.data() + 4 + 10); }
  std::string Read(const std::vector<std::uint8_t>& rec) {
    std::uint32_t size = 0;
    EXPECT_EQ(t.GetBlobSize(2, rec.data(), size), 0);
    std::string out(size, '\0');
    std::uint32_t count = 0;
    EXPECT_EQ(t.GetBlob(2, rec.data(), 0, size, out.data(), count), size ? 30 : 30);
    out.resize(count);
    return out;
  }
  std::string File() { return ReadAll(dir / "m.MB"); }
  // Entries of the header's free table: (type, address, count) up to the end marker.
  std::vector<std::tuple<int, std::uint32_t, int>> FreeEntries() {
    std::string h = File().substr(0, 4096);
    std::vector<std::tuple<int, std::uint32_t, int>> out;
    for (int i = 0; i < 673; ++i) {
      const char* e = h.data() + 56 + 6 * i;
      if (le::U16(e + 1) == 0) break;
      std::uint32_t addr = (std::uint32_t(le::U16(e + 1)) << 8) | (std::uint32_t(static_cast<std::uint8_t>(e[3])) << 24);
      out.emplace_back(static_cast<std::uint8_t>(e[0]), addr, le::U16(e + 4));
    }
    return out;
  }
};

std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

TEST(PdxBlob, FirstSmallBlobTakesSlot63AtParagraph21) {
  MemoTable m;
  auto rec = m.Add("hello, blob");
  TPDXBlobDesc d = m.Desc(rec);
  EXPECT_EQ(d.Slot, 63);
  EXPECT_EQ(d.Address, 4096u);
  EXPECT_EQ(d.Length, 11u);
  EXPECT_EQ(d.ModNumber, 2);  // the header's counter starts at 1 and rises for a new blob
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec.data() + 4), 10), "hello, blo");  // the leader
  std::string f = m.File();
  ASSERT_EQ(f.size(), 8192u);
  const char* b = f.data() + 4096;
  EXPECT_EQ(b[0], 3);
  EXPECT_EQ(le::U16(b + 1), 1);
  const char* slot = b + 12 + 5 * 63;
  EXPECT_EQ(slot[0], 21);
  EXPECT_EQ(slot[1], 1);
  EXPECT_EQ(le::U16(slot + 2), 2);
  EXPECT_EQ(slot[4], 11);
  EXPECT_EQ(std::string(b + 21 * 16, 11), "hello, blob");
  // Check words: word k of every group of four, XORed with the check words taken out.
  std::string blk(b, 4096);
  std::memset(blk.data() + 3, 0, 8);
  std::uint16_t x[4] = {};
  for (int g = 0; g < 512; ++g)
    for (int k = 0; k < 4; ++k) x[k] ^= le::U16(blk.data() + 8 * g + 2 * k);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(x[k], le::U16(b + 3 + 2 * k)) << k;
  EXPECT_EQ(m.FreeEntries(), (std::vector<std::tuple<int, std::uint32_t, int>>{{2, 4096u, 234}}));
  EXPECT_EQ(m.Read(rec), "hello, blob");
}

TEST(PdxBlob, SizesChooseSlotsOrRuns) {
  struct Case {
    std::size_t length;
    int slot, chunks, paragraphs;
  } cases[] = {{1, 63, 0, 1}, {2047, 63, 0, 128}, {2048, 255, 1, 0}, {4087, 255, 1, 0}, {4088, 255, 2, 0}, {10000, 255, 3, 0}};
  for (const auto& c : cases) {
    MemoTable m;
    auto rec = m.Add(Pattern(c.length));
    TPDXBlobDesc d = m.Desc(rec);
    EXPECT_EQ(d.Slot, c.slot) << c.length;
    EXPECT_EQ(d.Length, c.length);
    std::string f = m.File();
    const char* b = f.data() + d.Address;
    if (c.chunks) {
      EXPECT_EQ(b[0], 2);
      EXPECT_EQ(le::U16(b + 1), c.chunks) << c.length;
      EXPECT_EQ(le::U32(b + 3), c.length);
      EXPECT_EQ(f.size(), 4096u * (1 + c.chunks));
    } else {
      EXPECT_EQ(static_cast<std::uint8_t>(b[12 + 5 * 63 + 1]), c.paragraphs) << c.length;
    }
    EXPECT_EQ(m.Read(rec), Pattern(c.length)) << c.length;
  }
}

TEST(PdxBlob, ReadsToTheEnd) {
  MemoTable m;
  auto rec = m.Add(Pattern(3000));
  char buf[4000];
  std::uint32_t count = 0;
  struct Case {
    std::uint32_t pos, wanted, count;
    int code;
  } cases[] = {{0, 3000, 3000, 30}, {0, 100, 100, 0}, {2990, 100, 10, 30}, {5000, 10, 0, 31}, {4000, 10, 0, 31}};
  for (const auto& c : cases) {
    EXPECT_EQ(m.t.GetBlob(2, rec.data(), c.pos, c.wanted, buf, count), c.code) << c.pos;
    EXPECT_EQ(count, c.count) << c.pos;
  }
  EXPECT_EQ(std::string(buf, 10), Pattern(3000).substr(0, 10));
  // From the cache: reading exactly to the end is not past it.
  std::vector<std::uint8_t> fresh(static_cast<std::size_t>(m.t.RecordSize()), 0);
  ASSERT_EQ(m.t.PutBlob(2, fresh.data(), "abcdef"), 0);
  EXPECT_EQ(m.t.GetBlob(2, fresh.data(), 0, 6, buf, count), 0);
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(m.t.GetBlob(2, fresh.data(), 2, 10, buf, count), 30);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(m.t.GetBlob(2, fresh.data(), 7, 1, buf, count), 31);
}

TEST(PdxBlob, EmptyValuePostsZeroDescriptor) {
  MemoTable m;
  auto rec = m.Add("");
  for (int i = 0; i < 10; ++i) EXPECT_EQ(rec[4 + 10 + i], 0);
  EXPECT_EQ(m.File().size(), 4096u);
  EXPECT_TRUE(IsFieldValueBlank(pk::Memo, rec.data() + 4, 20));
}

TEST(PdxBlob, FreeingSmallAndRunBlobs) {
  MemoTable m;
  auto only = m.Add("short");
  std::uint8_t zero[10] = {};
  EXPECT_EQ(m.t.Blob->DeleteBlob(zero), 32);
  ASSERT_EQ(m.t.Blob->DeleteBlob(only.data() + 14), 0);
  // The sub-allocated block is a one-chunk free run now, listed in place of its slot entry.
  EXPECT_EQ(m.File()[4096], 4);
  EXPECT_EQ(m.FreeEntries(), (std::vector<std::tuple<int, std::uint32_t, int>>{{3, 4096u, 1}}));
  EXPECT_EQ(m.t.Blob->DeleteBlob(only.data() + 14), 32);  // a free block is no blob
  // A small blob reuses the free run instead of growing the file.
  auto again = m.Add("again");
  EXPECT_EQ(m.Desc(again).Address, 4096u);
  EXPECT_EQ(m.File().size(), 8192u);
  EXPECT_EQ(m.Read(again), "again");
}

TEST(PdxBlob, AdjacentFreeRunsMerge) {
  MemoTable m;
  auto a = m.Add(Pattern(3000));  // block 1
  auto b = m.Add(Pattern(3000));  // block 2
  auto c = m.Add(Pattern(3000));  // block 3
  ASSERT_EQ(m.Desc(c).Address, 3u * 4096);
  ASSERT_EQ(m.t.Blob->DeleteBlob(a.data() + 14), 0);
  ASSERT_EQ(m.t.Blob->DeleteBlob(c.data() + 14), 0);
  ASSERT_EQ(m.t.Blob->DeleteBlob(b.data() + 14), 0);
  int runs = 0;
  for (auto& [type, addr, count] : m.FreeEntries()) {
    if (type != 3) continue;
    ++runs;
    EXPECT_EQ(addr, 4096u);
    EXPECT_EQ(count, 3);
  }
  EXPECT_EQ(runs, 1);
  std::string f = m.File();
  EXPECT_EQ(f[4096], 4);
  EXPECT_EQ(le::U16(f.data() + 4097), 3);
  // A two-chunk blob takes the tail of the run.
  auto big = m.Add(Pattern(5000));
  EXPECT_EQ(m.Desc(big).Address, 2u * 4096);
  EXPECT_EQ(m.Read(big), Pattern(5000));
  EXPECT_EQ(le::U16(m.File().data() + 4097), 1);
}

TEST(PdxBlob, ReplacingAValueFreesTheOldOne) {
  MemoTable m;
  auto rec = m.Add("first value");
  auto second = m.Add("second value");
  ASSERT_EQ(m.t.PutBlob(2, rec.data(), Pattern(100)), 0);
  ASSERT_EQ(m.t.PostBlobs(rec.data()), 0);
  EXPECT_EQ(m.Read(rec), Pattern(100));
  EXPECT_EQ(m.Read(second), "second value");
  // Both blobs share block 1; the freed slot left a hole that the block records.
  std::string f = m.File();
  int used = 0;
  for (int s = 0; s < 64; ++s) used += f[4096 + 12 + 5 * s] != 0;
  EXPECT_EQ(used, 2);
}

TEST(PdxBlob, CacheRules) {
  MemoTable m;
  TPDXBlobStream& b = *m.t.Blob;
  std::uint8_t desc[10] = {};
  EXPECT_EQ(b.OpenBlobCache(9, desc), 33);
  EXPECT_EQ(b.CloseBlobCache(2), 34);
  EXPECT_EQ(b.WriteBlobCache(2, 0, 1, "x"), 34);
  ASSERT_EQ(b.OpenBlobCache(2, desc), 0);
  EXPECT_EQ(b.OpenBlobCache(2, desc), 35);
  EXPECT_EQ(b.WriteBlobCache(2, 0, 5, "abcde"), 0);
  EXPECT_EQ(b.WriteBlobCache(2, 9, 1, "x"), 31);
  EXPECT_EQ(b.TruncateBlobCache(2, 9), 31);
  EXPECT_EQ(b.TruncateBlobCache(2, 3), 0);
  EXPECT_EQ(b.GetBlobCacheSize(2, desc), 3u);
  std::string leader = b.GetBlobLeader(2);
  EXPECT_EQ(leader, std::string("abc\0\0\0\0\0\0\0" "\0\0\0\0\x03\0\0\0\0\0", 20));
  EXPECT_EQ(b.GetBlobLeader(9), "");
  EXPECT_THROW(b.UnlockBlobHeader(), PDXError);
}

// Writes bytes into the closed table's blob file at offset, growing it when needed.
void Poke(const std::string& path, std::int64_t offset, const std::string& bytes) {
  TFileStream f(path, fm::OpenReadWrite, DefaultFileEnv());
  if (f.Size() < offset + static_cast<std::int64_t>(bytes.size())) f.SetSize(offset + static_cast<std::int64_t>(bytes.size()));
  f.SetPosition(offset);
  f.WriteBytes(bytes);
}

std::string Entry(int type, std::uint32_t address, int count) {
  std::string e(6, '\0');
  e[0] = static_cast<char>(type);
  le::PutU16(reinterpret_cast<std::uint8_t*>(e.data()) + 1, static_cast<std::uint16_t>(address >> 8));
  e[3] = static_cast<char>(address >> 24);
  le::PutU16(reinterpret_cast<std::uint8_t*>(e.data()) + 4, static_cast<std::uint16_t>(count));
  return e;
}

std::string EmptySmallBlock() {
  std::string b(4096, '\0');
  b[0] = 3;
  b[1] = 1;
  return b;
}

std::string FreeRunHead(int blocks) {
  std::string b(4096, '\0');
  b[0] = 4;
  b[1] = static_cast<char>(blocks);
  return b;
}

// A block at a multiple of 16 MiB keeps 0 in its address word; its free-table entry is a
// real entry, and so are those after it.
TEST(PdxBlob, EntriesAtSixteenMiBAreSeen) {
  MemoTable m;
  m.Add("x");  // block 1, listed first
  m.t.Close();
  const std::uint32_t at16 = 0x1000000;
  Poke(m.dir / "m.MB", at16, EmptySmallBlock());
  Poke(m.dir / "m.MB", 2 * 4096, FreeRunHead(1));
  Poke(m.dir / "m.MB", 56, Entry(2, 4096, 0) + Entry(2, at16, 235) + Entry(3, 2 * 4096, 1));
  ASSERT_EQ(m.t.Open(), 0);
  std::int64_t size = static_cast<std::int64_t>(m.File().size());
  auto small = m.Add("lands in the listed block");
  EXPECT_EQ(m.Desc(small).Address, at16);
  auto run = m.Add(Pattern(3000));
  EXPECT_EQ(m.Desc(run).Address, 2u * 4096);  // the listed free run, not the end of the file
  EXPECT_EQ(static_cast<std::int64_t>(m.File().size()), size);
  EXPECT_EQ(m.Read(small), "lands in the listed block");
  EXPECT_EQ(m.Read(run), Pattern(3000));
  // Freeing the small blob gives the block back under its own entry, not a second one.
  ASSERT_EQ(m.t.Blob->DeleteBlob(small.data() + 14), 0);
  int listed = 0;
  std::string h = m.File().substr(0, 4096);
  for (int i = 0; i < 673; ++i) {
    const char* e = h.data() + 56 + 6 * i;
    std::uint32_t addr = (std::uint32_t(le::U16(e + 1)) << 8) | (std::uint32_t(static_cast<std::uint8_t>(e[3])) << 24);
    if (addr == at16 && (e[0] == 2 || e[0] == 3)) ++listed;
  }
  EXPECT_EQ(listed, 1);
}

// A free-table entry whose count says more than the block really has free (a second entry
// for one block, as files written with hidden entries hold) never places a blob on
// paragraphs in use.
TEST(PdxBlob, StaleFreeCountNeverOverwritesABlob) {
  MemoTable m;
  auto first = m.Add(Pattern(2000));
  m.t.Close();
  Poke(m.dir / "m.MB", 56, Entry(2, 4096, 235));
  ASSERT_EQ(m.t.Open(), 0);
  auto second = m.Add(std::string(1000, 'Z'));
  EXPECT_EQ(m.Read(first), Pattern(2000));
  EXPECT_EQ(m.Read(second), std::string(1000, 'Z'));
  // A block that cannot take the blob at all is passed over.
  m.t.Close();
  Poke(m.dir / "m.MB", 56, Entry(2, 4096, 235));
  ASSERT_EQ(m.t.Open(), 0);
  auto big = m.Add(Pattern(1500));
  EXPECT_NE(m.Desc(big).Address, 4096u);
  // The block made for it holds that blob alone: nothing of the block passed over.
  const std::string made = m.File().substr(m.Desc(big).Address & ~0xFFu, 4096);
  int usedSlots = 0;
  for (int slot = 0; slot < 64; ++slot) usedSlots += made[static_cast<std::size_t>(12 + 5 * slot)] != 0;
  EXPECT_EQ(usedSlots, 1);
  EXPECT_EQ(m.Read(first), Pattern(2000));
  EXPECT_EQ(m.Read(second), std::string(1000, 'Z'));
  EXPECT_EQ(m.Read(big), Pattern(1500));
}

// Other programs keep a value no longer than the leader only in the record: the descriptor
// has its length and no address, slot or modification number.
TEST(PdxBlob, ShortValueHeldInTheLeaderIsRead) {
  MemoTable m;
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(m.t.RecordSize()), 0);
  std::int32_t id = 7;
  m.t.PutField(1, rec.data(), &id);
  std::memcpy(rec.data() + 4, "short", 5);
  le::PutU32(rec.data() + 4 + 10 + 4, 5);
  std::uint32_t size = 0;
  ASSERT_EQ(m.t.GetBlobSize(2, rec.data(), size), 0);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(m.Read(rec), "short");
  char buf[8];
  std::uint32_t count = 0;
  EXPECT_EQ(m.t.GetBlob(2, rec.data(), 2, 8, buf, count), 30);
  EXPECT_EQ(std::string(buf, count), "ort");
  // Stored, changed in another field and read through the field objects, it stays.
  ASSERT_EQ(m.t.AppendRecord(rec.data()), 0);
  m.t.First();
  m.t.Next();
  std::vector<std::uint8_t> changed(m.t.CurrentRecord(), m.t.CurrentRecord() + m.t.RecordSize());
  id = 8;
  m.t.PutField(1, changed.data(), &id);
  ASSERT_EQ(m.t.PostBlobs(changed.data()), 0);
  ASSERT_EQ(m.t.UpdateRecord(changed.data()), 0);
  m.t.First();
  m.t.Next();
  EXPECT_EQ(m.t.FieldByNumber(2)->GetValue().AsString(), "short");
  // A length past the leader without any part in the file is damage.
  le::PutU32(rec.data() + 4 + 10 + 4, 11);
  EXPECT_EQ(m.t.GetBlob(2, rec.data(), 0, 11, buf, count), 39);
}

// A descriptor whose length differs from the stored blob's own, or that points at a block
// of an unknown kind, is a damaged blob, never a cut or padded value.
TEST(PdxBlob, MismatchedBlobsAreCorrupt) {
  struct Case {
    const char* what;
    std::size_t length;
    int patchOffset;  // into the blob's block
    std::string patch;
    int descLengthDelta;
  } cases[] = {
      {"run shorter than its descriptor", 3000, 3, std::string("\xB8\x0B\0\0", 4), 8},
      {"run longer than its descriptor", 3000, 0, "", -8},
      {"small blob of another length", 100, 0, "", 5},
      {"block of unknown kind", 3000, 0, "\x07", 0},
      {"small block of unknown kind", 100, 0, "\x09", 0},
  };
  for (const auto& c : cases) {
    MemoTable m;
    auto rec = m.Add(Pattern(c.length));
    TPDXBlobDesc d = m.Desc(rec);
    if (!c.patch.empty()) {
      m.t.Close();
      Poke(m.dir / "m.MB", d.Address + c.patchOffset, c.patch);
      ASSERT_EQ(m.t.Open(), 0);
    }
    d.Length = static_cast<std::uint32_t>(static_cast<int>(d.Length) + c.descLengthDelta);
    d.To(rec.data() + 14);
    std::string buf(c.length + 16, '\0');
    std::uint32_t count = 0;
    EXPECT_EQ(m.t.GetBlob(2, rec.data(), 0, static_cast<std::uint32_t>(buf.size()), buf.data(), count), 39) << c.what;
  }
}

}  // namespace
