/*
 * Drives the lock file through several users at once: each object made by User is a separate open
 * with its own slot, and the last test adds a forked child as a real second process. The tests
 * register table opens and record locks for one user, then check the result codes, holder names
 * and lock locations that another user gets. Several also read the raw file, where block n starts
 * at byte n * 1024, so they pin the layout as well as the behaviour. Work happens in a ScratchDir,
 * so slots and table entries start from a new lock file.
 */
#include "paradox/pdxlocks.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "paradox/pdxtable.h"
#include "paradox/pdxtestutil.h"

using namespace pdxtest;

namespace {

// A user of the lock file: one open of it with a registered slot.
std::unique_ptr<TPDXLck> User(const std::string& path, const std::string& name = "tester") {
  // ASSERT_* cannot be used in a function that returns a value, so a failed open is reported but
  // the object is still returned. The timeout is cut only after registration; with the default of
  // 60000 ms a mutex that stays taken would hold a test up for a minute.
  auto l = std::make_unique<TPDXLck>(path, DefaultFileEnv());
  EXPECT_EQ(l->Open(), 0);
  EXPECT_EQ(l->RegisterUser(name), 0);
  l->MutexTimeoutMs = 2000;
  return l;
}

// StartBlock, Entry and Instance stay 0 for RegisterTableOpen to fill in. The data file need not
// exist, and FileType stays 2, so record keys are a position and a block instead of a record
// number.
TPDXLockClient Table(const std::string& name, bool exclusive = false) {
  TPDXLockClient t;
  t.FileName = "/data/" + name + ".DB";
  t.Exclusive = exclusive;
  return t;
}

// The word at byte 2 gives the block where the directory chunk starts: 7 * 1024 = 7168. The
// chunk's own word at offset 2 is its size in blocks, 1, which makes it the last block of the 8192
// bytes.
TEST(PdxLocks, NewFileImage) {
  ScratchDir dir;
  TPDXLck::CreateLockFile(dir / kPdxLockFileName, DefaultFileEnv());
  std::string f = ReadAll(dir / kPdxLockFileName);
  std::string expect(8192, '\0');
  expect[0] = 1;
  expect[2] = 7;
  expect[7168 + 2] = 1;
  EXPECT_EQ(f, expect);
}

TEST(PdxLocks, UserSlots) {
  ScratchDir dir;
  auto a = User(dir / kPdxLockFileName, "alice");
  auto b = User(dir / kPdxLockFileName, "bob");
  EXPECT_EQ(a->UserSlot(), 1);
  EXPECT_EQ(b->UserSlot(), 2);
  // User records are 20 bytes each from byte 144, so slot 1 is at 144 and slot 2 at 164. A record
  // starts with the zero-terminated name and has the login time at offset 15.
  std::string f = ReadAll(dir / kPdxLockFileName);
  EXPECT_EQ(std::string(f.data() + 144), "alice");
  EXPECT_EQ(le::I32(f.data() + 144 + 15), a->LoginTime());
  EXPECT_EQ(std::string(f.data() + 164), "bob");
  // A slot freed by its user is taken by the next one.
  a.reset();
  // bob still has the file open, so it was not deleted when alice left: slot 1 is reused within
  // the same file, not handed out by a new one.
  auto c = User(dir / kPdxLockFileName, "carol");
  EXPECT_EQ(c->UserSlot(), 1);
  EXPECT_TRUE(std::filesystem::exists(dir / kPdxLockFileName));
}

TEST(PdxLocks, ThreeHundredAndFirstUserGetsNoSlot) {
  ScratchDir dir;
  std::vector<std::unique_ptr<TPDXLck>> users;
  // Each user keeps a descriptor open, so the process must be allowed more than 300 of them for
  // this loop to finish.
  for (int i = 0; i < 300; ++i) users.push_back(User(dir / kPdxLockFileName, "u" + std::to_string(i)));
  TPDXLck extra(dir / kPdxLockFileName, DefaultFileEnv());
  ASSERT_EQ(extra.Open(), 0);
  EXPECT_EQ(extra.RegisterUser("late"), 102);
  EXPECT_EQ(extra.UserSlot(), 0);
  // A database that gets no slot is not opened.
  TPXSession s("Default", dir.Env());
  s.Open();
  TPXDatabase* db = nullptr;
  EXPECT_EQ(s.OpenDatabase("LATE", dir.Path(), false, false, db), 102);
  EXPECT_EQ(db, nullptr);
  EXPECT_EQ(s.Aliases.IndexOf("LATE"), -1);
}

TEST(PdxLocks, SharedAndExclusiveOpens) {
  ScratchDir dir;
  auto a = User(dir / kPdxLockFileName, "alice");
  auto b = User(dir / kPdxLockFileName, "bob");
  TPDXLockClient t1 = Table("EMP");
  ASSERT_EQ(a->RegisterTableOpen(t1), 0);
  EXPECT_EQ(t1.Instance, 1);
  // The lower-case name meets the entry made for "EMP", so table names match without regard to
  // case. The code tells the cases apart: 202 refuses an exclusive open while others share the
  // table, 201 refuses an open while another user has it exclusively.
  TPDXLockClient ex = Table("emp", true);
  EXPECT_EQ(b->RegisterTableOpen(ex), 202);
  EXPECT_EQ(b->GetHolderName(), "alice");
  TPDXLockClient t2 = Table("EMP");
  ASSERT_EQ(b->RegisterTableOpen(t2), 0);
  // Closing both shared opens lets bob open the table exclusively; alice is then refused.
  ASSERT_EQ(a->UnregisterTableOpen(t1), 0);
  ASSERT_EQ(b->UnregisterTableOpen(t2), 0);
  TPDXLockClient ex2 = Table("EMP", true);
  ASSERT_EQ(b->RegisterTableOpen(ex2), 0);
  TPDXLockClient t3 = Table("EMP");
  EXPECT_EQ(a->RegisterTableOpen(t3), 201);
  EXPECT_EQ(a->GetHolderName(), "bob");
  ASSERT_EQ(b->UnregisterTableOpen(ex2), 0);
  EXPECT_EQ(a->RegisterTableOpen(t3), 0);
  // The database-wide default makes a plain open exclusive.
  TPDXLockClient byDefault = Table("OTHER");
  // The call writes the mode it used back into the client, so Exclusive must be read after
  // registering, not before.
  EXPECT_EQ(b->RegisterTableOpen(byDefault, true), 0);
  EXPECT_TRUE(byDefault.Exclusive);
}

TEST(PdxLocks, InstancesOfOneUser) {
  ScratchDir dir;
  auto a = User(dir / kPdxLockFileName);
  std::vector<TPDXLockClient> opens;
  for (int i = 1; i <= 255; ++i) {
    opens.push_back(Table("T"));
    ASSERT_EQ(a->RegisterTableOpen(opens.back()), 0) << i;
    ASSERT_EQ(opens.back().Instance, i);
  }
  // Instance numbers are stored in one byte and start at 1, which leaves 255 for one user and
  // table; the next open gets 205.
  TPDXLockClient extra = Table("T");
  EXPECT_EQ(a->RegisterTableOpen(extra), 205);
  // 255 entries took five chunks' growth; the chain still leads to them.
  int start, entry;
  ASSERT_EQ(a->FindTable("T", false, start, entry), 0);
  EXPECT_EQ(entry, 1);
}

TEST(PdxLocks, ChunksGrow) {
  ScratchDir dir;
  std::string path = dir / kPdxLockFileName;
  auto a = User(path);
  for (int i = 1; i <= 29; ++i) {
    int start, entry;
    ASSERT_EQ(a->FindTable("T" + std::to_string(i), true, start, entry), 0);
    EXPECT_EQ(entry, i);
  }
  EXPECT_EQ(U16At(ReadAll(path), 2), 7);
  std::size_t before = ReadAll(path).size();
  int start, entry;
  ASSERT_EQ(a->FindTable("T30", true, start, entry), 0);
  EXPECT_EQ(entry, 30);
  std::string f = ReadAll(path);
  // The old directory chunk links to a 2-block copy appended at the end.
  int copy = static_cast<int>(before / 1024);
  EXPECT_EQ(U16At(f, 7168 + 4), copy);
  EXPECT_EQ(U16At(f, copy * 1024 + 2), 2);
  // The start word still says 7 after the growth. Readers begin at the old chunk and follow its
  // link, so start blocks handed out earlier stay usable, and entry numbers must not change
  // because they are also mutex numbers.
  EXPECT_EQ(U16At(f, 2), 7);
  ASSERT_EQ(a->FindTable("T1", false, start, entry), 0);
  EXPECT_EQ(entry, 1);
  ASSERT_EQ(a->FindTable("t30", false, start, entry), 0);
  EXPECT_EQ(entry, 30);
  // The 63rd entry of a table grows its chunk to two blocks.
  std::vector<TPDXLockClient> opens;
  for (int i = 0; i < 63; ++i) {
    opens.push_back(Table("BIG"));
    ASSERT_EQ(a->RegisterTableOpen(opens.back()), 0);
  }
  f = ReadAll(path);
  // The word at offset 4 links a chunk to its replacement and is 0 in the current one, so the walk
  // from the first StartBlock ends at the chunk that holds the entries.
  int chunk = opens[0].StartBlock;
  while (U16At(f, chunk * 1024 + 4) != 0) chunk = U16At(f, chunk * 1024 + 4);
  EXPECT_EQ(U16At(f, chunk * 1024 + 2), 2);
  EXPECT_EQ(U16At(f, chunk * 1024 + 6), 63);
}

TEST(PdxLocks, DeadUsersAreCleanedUp) {
  ScratchDir dir;
  std::string path = dir / kPdxLockFileName;
  // This user must stay open throughout: if "dead" were the last one, closing would delete the
  // file and leave nothing to clean up.
  auto live = User(path, "live");
  {
    auto dead = User(path, "dead");
    TPDXLockClient t = Table("EMP");
    ASSERT_EQ(dead->RegisterTableOpen(t), 0);
    ASSERT_EQ(dead->LockRecord(t, 7), 0);
    // The process ends without unregistering: its slot lock goes with its file.
  }
  TPDXLockClient ex = Table("EMP", true);
  EXPECT_EQ(live->RegisterTableOpen(ex), 0);
  std::string f = ReadAll(path);
  int chunk = ex.StartBlock;
  // The count is 0 although ex is open, because an exclusive open adds no entry to the table's
  // chunk.
  EXPECT_EQ(U16At(f, chunk * 1024 + 6), 0);  // the dead user's entries are gone
  EXPECT_EQ(U16At(f, chunk * 1024 + 8), 0);
}

TEST(PdxLocks, RecordLocks) {
  ScratchDir dir;
  std::string path = dir / kPdxLockFileName;
  auto a = User(path, "alice");
  auto b = User(path, "bob");
  TPDXLockClient ta = Table("EMP"), tb = Table("EMP");
  ASSERT_EQ(a->RegisterTableOpen(ta), 0);
  ASSERT_EQ(b->RegisterTableOpen(tb), 0);
  const std::uint32_t key = (5u << 16) | 3u;  // block 3, position 5
  ASSERT_EQ(a->LockRecord(ta, key), 0);
  ASSERT_EQ(a->LockRecord(ta, key), 0);  // held already: no second entry
  std::string f = ReadAll(path);
  // Offset 6 counts all entries, here two opens and one record lock; offset 8 counts the record
  // locks alone.
  EXPECT_EQ(U16At(f, ta.StartBlock * 1024 + 6), 3);
  EXPECT_EQ(U16At(f, ta.StartBlock * 1024 + 8), 1);
  EXPECT_EQ(b->LockRecord(tb, key), 204);
  EXPECT_EQ(b->GetHolderName(), "alice");
  // An insert at position 2 of block 3 moves the record to position 6.
  ASSERT_EQ(a->RecordsShiftedUp(ta, 3, 2), 0);
  // The key given to LockRecord stays the owner's handle after the record moves, while conflicts
  // are judged by the present location. That is why bob is refused at position 6 and gets position
  // 5.
  EXPECT_EQ(a->LockedRecordLocation(ta, key), (6u << 16) | 3u);
  EXPECT_EQ(b->LockRecord(tb, (6u << 16) | 3u), 204);
  EXPECT_EQ(b->LockRecord(tb, key), 0);  // the old place is free now
  // The position passed is the present one, 6, not the 5 in the key. The record arrives as
  // position 1 of block 9.
  ASSERT_EQ(a->RecordMoved(ta, 3, 6, 9), 0);
  EXPECT_EQ(a->LockedRecordLocation(ta, key), (1u << 16) | 9u);
  ASSERT_EQ(a->UnlockRecord(ta, key), 0);
  // 0 is returned when there is no lock, and also for a lock that still sits at its own key, as
  // the cases of the next test show.
  EXPECT_EQ(a->LockedRecordLocation(ta, key), 0u);
  // Exclusive tables never record row locks.
  TPDXLockClient ex = Table("SOLO", true);
  ASSERT_EQ(a->RegisterTableOpen(ex), 0);
  // The call succeeds without writing an entry, since no other user can have the table open.
  EXPECT_EQ(a->LockRecord(ex, 1), 0);
  EXPECT_EQ(U16At(ReadAll(path), ex.StartBlock * 1024 + 6), 0);
}

// Locks follow their records when the table layer moves records around them.
TEST(PdxLocks, LockLocationsFollowTheRecords) {
  auto at = [](int block, int position) { return (std::uint32_t(position) << 16) | std::uint32_t(block); };
  enum Op { Up, Down, Moved };
  struct Case {
    const char* what;
    Op op;
    int block, position;
    std::uint32_t locked, location;  // the lock's key, and the location recorded afterwards (0: not moved)
  } cases[] = {
      {"insert before it", Up, 3, 2, at(3, 5), at(3, 6)},
      {"insert at it", Up, 3, 5, at(3, 5), at(3, 6)},
      {"insert after it", Up, 3, 6, at(3, 5), 0},
      {"insert in another block", Up, 4, 1, at(3, 5), 0},
      {"delete before it", Down, 3, 2, at(3, 5), at(3, 4)},
      {"delete of itself", Down, 3, 5, at(3, 5), 0},
      {"delete after it", Down, 3, 7, at(3, 5), 0},
      {"moved to the next block", Moved, 3, 5, at(3, 5), at(9, 1)},
      {"another record moved", Moved, 3, 4, at(3, 5), 0},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    auto a = User(dir / kPdxLockFileName);
    TPDXLockClient t = Table("HEAP");
    ASSERT_EQ(a->RegisterTableOpen(t), 0);
    ASSERT_EQ(a->LockRecord(t, c.locked), 0);
    PDXResult r = c.op == Up     ? a->RecordsShiftedUp(t, c.block, c.position)
                  : c.op == Down ? a->RecordsShiftedDown(t, c.block, c.position)
                                 : a->RecordMoved(t, c.block, c.position, 9);
    ASSERT_EQ(r, 0) << c.what;
    EXPECT_EQ(a->LockedRecordLocation(t, c.locked), c.location) << c.what;
  }
  // Tables with a primary index count record numbers: a delete before a lock lowers it.
  ScratchDir dir;
  auto a = User(dir / kPdxLockFileName);
  auto b = User(dir / kPdxLockFileName);
  TPDXLockClient ta = Table("KEYED"), tb = Table("KEYED");
  // FileType 0 makes the key a plain record number, so RecordsDeleted compares numbers and ignores
  // blocks and positions.
  ta.FileType = tb.FileType = 0;
  ASSERT_EQ(a->RegisterTableOpen(ta), 0);
  ASSERT_EQ(b->RegisterTableOpen(tb), 0);
  ASSERT_EQ(a->LockRecord(ta, 7), 0);
  ASSERT_EQ(a->LockRecord(ta, 3), 0);
  ASSERT_EQ(a->RecordsDeleted(ta, 5), 0);  // record 5 went: 7 is now 6, 3 stays
  EXPECT_EQ(b->LockRecord(tb, 6), 204);
  EXPECT_EQ(b->LockRecord(tb, 7), 0);
  EXPECT_EQ(b->LockRecord(tb, 3), 204);
}

TEST(PdxLocks, MutexTimesOutAgainstAnotherUser) {
  ScratchDir dir;
  auto a = User(dir / kPdxLockFileName);
  auto b = User(dir / kPdxLockFileName);
  b->MutexTimeoutMs = 300;
  // Entry 3 belongs to no table here; a mutex is only a lock on a byte, so any entry number can be
  // taken without registering.
  ASSERT_EQ(a->LockMutex(3), 0);
  EXPECT_EQ(b->LockMutex(3), 100);
  ASSERT_EQ(a->UnlockMutex(3), 0);
  EXPECT_EQ(b->LockMutex(3), 0);
  EXPECT_EQ(b->UnlockMutex(3), 0);
}

TEST(PdxLocks, OpensWaitForTheMutexAndGiveUp) {
  ScratchDir dir;
  auto a = User(dir / kPdxLockFileName);
  auto b = User(dir / kPdxLockFileName);
  b->MutexTimeoutMs = 200;
  ASSERT_EQ(a->LockMutex(0), 0);  // the directory is busy
  TPDXLockClient t = Table("EMP");
  // An open needs the directory mutex first and the table's mutex after it. Either one timing out
  // gives 60, so the two halves of this test hold them in turn.
  EXPECT_EQ(b->RegisterTableOpen(t), 60);
  ASSERT_EQ(a->UnlockMutex(0), 0);
  ASSERT_EQ(b->RegisterTableOpen(t), 0);
  ASSERT_EQ(a->LockMutex(t.Entry), 0);  // the table is busy
  TPDXLockClient t2 = Table("EMP");
  EXPECT_EQ(b->RegisterTableOpen(t2), 60);
  // A close that times out gives 61 and leaves the open registered, so the same client can be
  // closed again once the mutex is free.
  EXPECT_EQ(b->UnregisterTableOpen(t), 61);
  ASSERT_EQ(a->UnlockMutex(t.Entry), 0);
  EXPECT_EQ(b->UnregisterTableOpen(t), 0);
}

TEST(PdxLocks, LastUserDeletesTheFile) {
  ScratchDir dir;
  std::string path = dir / kPdxLockFileName;
  auto a = User(path);
  auto b = User(path);
  a->Close();
  EXPECT_TRUE(std::filesystem::exists(path));  // b still uses it
  b->Close();
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(PdxLocks, TwoProcessesOpenOneTable) {
  ScratchDir dir;
  ASSERT_EQ(Create(dir / "emp", {Field("Id", pk::Long)}), 0);
  TPXSession session("Default", dir.Env());
  session.Open();
  TPXDatabase* db = nullptr;
  ASSERT_EQ(session.OpenDatabase("", dir.Path(), false, false, db), 0);
  // The table is local to the lambda and goes with it, so each probe reports a code and leaves
  // nothing open for the next one.
  auto openIn = [&](TPXDatabase* d, bool exclusive) {
    TPXTable t(DefaultFileEnv(), d);
    t.FileName = "emp";
    t.Exclusive = exclusive;
    return static_cast<int>(t.Open());
  };
  int toChild[2], fromChild[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(fromChild), 0);
  // The child inherits the parent's descriptors and the locks on them, so it needs a session of
  // its own to count as another user.
  pid_t pid = fork();
  if (pid == 0) {
    // The other process: open the table shared or exclusive as told, report, wait.
    TPXSession s("Default", dir.Env());
    s.Open();
    TPXDatabase* d = nullptr;
    s.OpenDatabase("", dir.Path(), false, false, d);
    char cmd;
    // One byte is one command: 's' or 'x' opens, the next byte ends the pass and with it the
    // table, and 'q' stops the loop.
    while (read(toChild[0], &cmd, 1) == 1 && cmd != 'q') {
      TPXTable t(DefaultFileEnv(), d);
      t.FileName = "emp";
      t.Exclusive = cmd == 'x';
      char r = static_cast<char>(t.Open());
      if (write(fromChild[1], &r, 1) != 1) break;
      if (read(toChild[0], &cmd, 1) != 1) break;  // hold the table until told
    }
    // Leaves without running destructors, since dir and session are copies of objects the parent
    // still uses, and without going on to further tests.
    _exit(0);
  }
  auto childOpens = [&](char how) {
    char r = -1;
    EXPECT_EQ(write(toChild[1], &how, 1), 1);
    EXPECT_EQ(read(fromChild[0], &r, 1), 1);
    return static_cast<int>(r);
  };
  auto childCloses = [&] {
    char c = 'c';
    EXPECT_EQ(write(toChild[1], &c, 1), 1);
  };
  EXPECT_EQ(childOpens('s'), 0);
  EXPECT_EQ(openIn(db, false), 0);
  EXPECT_EQ(openIn(db, true), 202);
  // Nothing confirms the close, but the child handles its bytes in order, so the reply to the next
  // open comes after it.
  childCloses();
  EXPECT_EQ(childOpens('x'), 0);
  EXPECT_EQ(openIn(db, false), 201);
  TPXTable probe(DefaultFileEnv(), db);
  probe.FileName = "emp";
  EXPECT_EQ(probe.Open(), 201);
  try {
    CheckPDXResult("emp", "Default", 201, [&] { return db->Lock->GetHolderName(); });
  } catch (const PDXError& e) {
    EXPECT_NE(std::string(e.what()).find("\r\n"), std::string::npos);
  }
  childCloses();
  char q = 'q';
  EXPECT_EQ(write(toChild[1], &q, 1), 1);
  int status = 0;
  // Waiting for the child to end makes sure its table and slot lock are gone before the exclusive
  // open below.
  waitpid(pid, &status, 0);
  EXPECT_EQ(openIn(db, true), 0);
}

}  // namespace
