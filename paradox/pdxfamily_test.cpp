#include "paradox/pdxfamily.h"

#include <gtest/gtest.h>

#include "base/crc32.h"
#include "base/killstep.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <numeric>

#include "paradox/pdxsession.h"
#include "paradox/pdxtable.h"
#include "paradox/pdxtestutil.h"

using namespace pdxtest;
namespace fs = std::filesystem;

namespace {

TIndexDesc CaseInsensitive(TIndexDesc x) {
  x.CaseInsensitive = 1;
  return x;
}

// Creates master.DB with masterFields (its first field the key) and detail.DB (Id, Master)
// whose Master field refers to the master's key.
void CreateMasterAndDetail(const ScratchDir& dir, const TPDXFieldList& masterFields) {
  ASSERT_EQ(Create(dir / "master", masterFields, {PrimaryIndex(1)}), 0);
  TPDXFieldList fields = {Field("Id", pk::Long), Field("Master", pk::Long)};
  TPDXValCheckList checks;
  TPDXIndexList indexes = {PrimaryIndex(1)};
  TPDXRIntDesc link{};
  std::strcpy(link.Name, "ToMaster");
  std::strcpy(link.ParentTable, "master.DB");
  link.FieldCount = 1;
  link.Fields[0] = 2;
  link.ParentFields[0] = 1;
  TPDXRIntList rints = {link};
  ASSERT_EQ(CreateOrRestructureTable("", dir / "detail.DB", fields, 2, checks, 0, indexes, 1, rints, 1, 0, "",
                                     TestEnvironment(dir.Path(), DefaultFileEnv()), DefaultFileEnv()),
            0);
}

// Adds to detail.DB a record holding the master key id.
void AddDetailOf(const ScratchDir& dir, int id) {
  TPXTable d(DefaultFileEnv());
  d.NoLock = true;
  d.FileName = dir / "detail.DB";
  ASSERT_EQ(d.Open(), 0);
  std::vector<std::uint8_t> dr(static_cast<std::size_t>(d.RecordSize()), 0);
  d.PutField(1, dr.data(), &id);
  d.PutField(2, dr.data(), &id);
  ASSERT_EQ(d.InsertRecord(dr.data()), 0);
}

// Staff: Id (long, the key), Name (alpha 12), Note (memo with a 10-byte leader); a
// case-insensitive index on Name and a plain one on Name.
struct Staff {
  ScratchDir dir;
  std::unique_ptr<TPXTable> t;
  std::map<int, std::pair<std::string, std::string>> model;

  explicit Staff(bool create = true) {
    if (create) {
      EXPECT_EQ(Create(dir / "staff",
                       {Field("Id", pk::Long), Field("Name", pk::Alpha, 12), Field("Note", pk::Memo, 10)},
                       {PrimaryIndex(1), CaseInsensitive(SecondaryIndex("ByName", {2})), SecondaryIndex("Name", {2})},
                       {}, 1024),
                0);
    }
  }
  std::string Db() const { return dir / "staff.DB"; }
  // Puts copies of the files of other's table here.
  void CopyFamilyOf(const Staff& other) {
    for (const auto& f : FamilyFiles(DefaultFileEnv(), other.Db())) std::filesystem::copy_file(f, dir / std::filesystem::path(f).filename().string());
  }
  void Open(bool exclusive = true) {
    t = std::make_unique<TPXTable>(DefaultFileEnv());
    t->NoLock = true;
    t->Exclusive = exclusive;
    t->FileName = Db();
    ASSERT_EQ(t->Open(), 0);
  }
  void Add(int id, const std::string& name, const std::string& note) {
    std::vector<std::uint8_t> r(static_cast<std::size_t>(t->RecordSize()), 0);
    t->PutField(1, r.data(), &id);
    t->PutField(2, r.data(), name.c_str());
    ASSERT_EQ(t->PutBlob(3, r.data(), note), 0);
    ASSERT_EQ(t->InsertRecord(r.data()), 0);
    model[id] = {name, note};
  }
  void Fill(int n) {
    for (int i = 0; i < n; ++i) Add(i * 7 % 1000, "name" + std::to_string(i % 13), std::string(40 + i % 90, 'a' + i % 26));
  }
  // Every record in key order, with its memo; every index lists each record once.
  std::map<int, std::pair<std::string, std::string>> Read() {
    std::map<int, std::pair<std::string, std::string>> out;
    t->First();
    for (t->Next(); !t->Eof() && t->RecordsInBlock() > 0; t->Next()) {
      std::vector<std::uint8_t> r(t->CurrentRecord(), t->CurrentRecord() + t->RecordSize());
      std::string name;
      t->GetField(2, r.data(), false, &name);
      std::uint32_t size = 0;
      EXPECT_EQ(t->GetBlobSize(3, r.data(), size), 0);
      std::string note(size, '\0');
      std::uint32_t count = 0;
      t->GetBlob(3, r.data(), 0, size, note.data(), count);
      note.resize(count);
      out[LoadLong(r.data())] = {name.c_str(), note};
    }
    EXPECT_EQ(t->GetRecordCount(), out.size());
    EXPECT_EQ(t->SecondaryIndexes.size(), 2u);
    for (TXnn* x : t->SecondaryIndexes) EXPECT_EQ(x->Entries().size(), out.size()) << x->IndexName;
    return out;
  }
};

TEST(PdxEmpty, EmptiesEveryFileAndTheTableTakesNewRecords) {
  Staff s;
  s.Open();
  s.Fill(300);
  ASSERT_GT(fs::file_size(s.dir / "staff.MB"), 4096u);
  ASSERT_EQ(EmptyTableFamily(nullptr, s.t.get(), "", DefaultFileEnv()), 0);
  EXPECT_TRUE(s.t->Active()) << "a table handed in stays open";
  EXPECT_EQ(s.t->GetRecordCount(), 0u);
  EXPECT_TRUE(s.Read().empty());
  // Each file is its header alone, with the counts cleared.
  for (const auto& file : FamilyFiles(DefaultFileEnv(), s.Db())) {
    std::string bytes = ReadAll(file);
    if (file.ends_with(".MB")) {
      EXPECT_EQ(bytes.size(), 4096u);
      EXPECT_EQ(U32At(bytes, 43), 0u);
      continue;
    }
    if (file.ends_with(".VAL")) continue;
    SCOPED_TRACE(file);
    EXPECT_EQ(bytes.size(), U16At(bytes, 2));
    EXPECT_EQ(U32At(bytes, 6), 0u);
    for (int at : {0x0A, 0x0C, 0x0E, 0x10, 0x1E}) EXPECT_EQ(U16At(bytes, at), 0) << at;
  }
  s.model.clear();
  s.Fill(120);
  EXPECT_EQ(s.Read(), s.model);
  s.t->Close();
  s.Open();
  EXPECT_EQ(s.Read(), s.model);
  EXPECT_FALSE(fs::exists(FamilyJournalName(s.Db())));
}

TEST(PdxEmpty, RefusedWithoutExclusiveUseAndForAMasterWithDetails) {
  // A table handed in without exclusive use.
  {
    Staff s;
    s.Open(false);
    s.Fill(5);
    EXPECT_EQ(EmptyTableFamily(nullptr, s.t.get(), "", DefaultFileEnv()), 88);
    EXPECT_EQ(s.Read().size(), 5u);
  }
  // Through a database: another user has the table open, or this user has it open shared.
  {
    Staff s;
    TPXSession mine("Mine", s.dir.Env()), theirs("Theirs", s.dir.Env());
    mine.Open();
    theirs.Open();
    TPXDatabase *db = nullptr, *other = nullptr;
    ASSERT_EQ(mine.OpenDatabase("", s.dir.Path(), false, false, db), 0);
    ASSERT_EQ(theirs.OpenDatabase("", s.dir.Path(), false, false, other), 0);
    {
      TPXTable open(DefaultFileEnv(), other);
      open.FileName = "staff";
      ASSERT_EQ(open.Open(), 0);
      EXPECT_EQ(EmptyTableFamily(db, nullptr, "staff", DefaultFileEnv()), 88);
      TPXTable shared(DefaultFileEnv(), db);
      shared.FileName = "staff";
      ASSERT_EQ(shared.Open(), 0);
      EXPECT_EQ(EmptyTableFamily(db, &shared, "staff", DefaultFileEnv()), 88);
    }
    EXPECT_EQ(EmptyTableFamily(db, nullptr, "staff", DefaultFileEnv()), 0) << "once nobody else has it open";
    EXPECT_EQ(EmptyTableFamily(db, nullptr, "nosuch", DefaultFileEnv()), 25);
  }
  // A master whose details hold records: 155, and nothing changes.
  {
    ScratchDir dir;
    ASSERT_NO_FATAL_FAILURE(CreateMasterAndDetail(dir, {Field("Id", pk::Long)}));
    TPXTable m(DefaultFileEnv());
    m.NoLock = true;
    m.Exclusive = true;
    m.FileName = dir / "master.DB";
    ASSERT_EQ(m.Open(), 0);
    std::vector<std::uint8_t> r(static_cast<std::size_t>(m.RecordSize()), 0);
    int one = 1;
    m.PutField(1, r.data(), &one);
    ASSERT_EQ(m.InsertRecord(r.data()), 0);
    EXPECT_EQ(EmptyTableFamily(nullptr, &m, "", DefaultFileEnv()), 0) << "no detail records yet";
    ASSERT_EQ(m.InsertRecord(r.data()), 0);
    ASSERT_NO_FATAL_FAILURE(AddDetailOf(dir, one));
    EXPECT_EQ(EmptyTableFamily(nullptr, &m, "", DefaultFileEnv()), 155);
    EXPECT_EQ(m.GetRecordCount(), 1u);
  }
}

// Under the sanitizers, where a step costs several times as much, every step where files
// change names or go is still failed and killed, and of the others (mostly the writes of
// the new files, each like the one before: a restructure of 50 records takes about 620)
// the first and last eight and every sixteenth between; the other builds take every step.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSampleSteps = true;
#else
constexpr bool kSampleSteps = false;
#endif

// Runs operation on copies of probe's table, once for every step of the file layer that
// it takes: made to fail at that step and, where files change names or go, killed there
// (a kill while a temporary file is written is a failure of that write as far as the
// table is concerned). check looks at the table that opens afterwards.
void AtEveryFileStep(const Staff& probe, const std::function<PDXResult(Staff&, TFileEnv&)>& operation,
                     const std::function<void(Staff&)>& check) {
  TFaultFileEnv counter{DefaultFileEnv()};
  counter.SetSyncEnabled(false);
  {
    Staff copy(false);
    copy.CopyFamilyOf(probe);
    ASSERT_EQ(operation(copy, counter), 0);
  }
  const auto kinds = counter.Steps();
  ASSERT_GT(kinds.size(), 10u);
  for (int step = 0; step < static_cast<int>(kinds.size()); ++step) {
    const TFileStep kind = kinds[static_cast<std::size_t>(step)].first;
    const bool killToo = kind == TFileStep::Rename || kind == TFileStep::Remove || kind == TFileStep::SyncFolder;
    const int steps = static_cast<int>(kinds.size());
    if (kSampleSteps && !killToo && step >= 8 && step < steps - 8 && step % 16 != 0) continue;
    for (bool kill : {false, true}) {
      if (kill && !killToo) continue;
      SCOPED_TRACE((kill ? "killed at step " : "failed at step ") + std::to_string(step));
      Staff s(false);
      s.CopyFamilyOf(probe);
      TFaultFileEnv env{DefaultFileEnv()};
      env.SetSyncEnabled(false);
      if (kill) {
        env.SetHook([step](int index, TFileStep, const std::string&) {
          if (index == step) ::_exit(0);
          return 0;
        });
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
          operation(s, env);
          ::_exit(1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
      } else {
        env.SetHook(TFaultFileEnv::FailAt(step));
        try {
          operation(s, env);
        } catch (const Exception&) {
        }
      }
      check(s);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// Emptying made to fail, or the process killed, at every step of the file layer: the
// table that opens afterwards is the old one or the empty one, each whole.
TEST(PdxEmpty, FailuresAndKillsLeaveTheOldOrTheEmptyTable) {
  Staff probe;
  probe.Open();
  probe.Fill(60);
  const auto full = probe.Read();
  probe.t->Close();
  int sawOld = 0, sawNew = 0;
  AtEveryFileStep(
      probe,
      [](Staff& s, TFileEnv& env) {
        s.Open();
        struct Closing {
          Staff& s;
          ~Closing() { s.t.reset(); }
        } closing{s};
        return EmptyTableFamily(nullptr, s.t.get(), "", env);
      },
      [&](Staff& s) {
        s.Open();
        auto got = s.Read();
        if (got.empty()) {
          ++sawNew;
        } else {
          EXPECT_EQ(got, full);
          ++sawOld;
        }
        for (int i = 0; i < 5; ++i) s.Add(5000 + i, "later", std::string(60, 'z'));
        EXPECT_EQ(s.Read().size(), got.size() + 5) << "the table takes records afterwards";
      });
  EXPECT_GT(sawOld, 0);
  EXPECT_GT(sawNew, 0);
}

TEST(PdxFamilyJournal, DamagedOrForeignJournalsAreNotFollowed) {
  Staff s;
  s.Open();
  s.Fill(10);
  s.t->Close();
  const std::string journal = FamilyJournalName(s.Db());
  const std::string pxBefore = ReadAll(s.dir / "staff.PX");
  WriteAll(s.dir / "other", "x");
  auto journalText = [&](long pid, bool goodCrc) {
    std::string text = "PDXJOURNAL 1\npid " + std::to_string(pid) + "\nother\tstaff.PX\n";
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", goodCrc ? crc32::Standard(text) : 0u);
    return text + "end 1 " + crc + "\n";
  };
  struct Case {
    const char* what;
    std::string text;
    bool held;  // by its writer, still at work
    bool followed, kept;
  };
  // Whose the journal is, its lock tells, not the process named in it (another pid
  // namespace has other process ids).
  const Case cases[] = {
      {"a bad check", journalText(999999, false), false, false, false},
      {"cut short", journalText(999999, true).substr(0, 30), false, false, false},
      {"held by its writer", journalText(999999, true), true, false, true},
      {"held by its writer, naming this process", journalText(static_cast<long>(::getpid()), true), true, false, true},
      {"naming a running process that holds it not", journalText(static_cast<long>(::getppid()), true), false, true,
       false},
      {"left by a process that is gone", journalText(999999, true), false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll(s.dir / "other", "x");
    WriteAll(journal, c.text);
    TTempFile writer;
    if (c.held) {
      ASSERT_EQ(DefaultFileEnv().HoldFile(journal, writer), 0);
    }
    EXPECT_EQ(FinishFamilyJournal(DefaultFileEnv(), s.Db()), c.followed);
    writer.Release();
    EXPECT_EQ(fs::exists(journal), c.kept);
    EXPECT_EQ(ReadAll(s.dir / "staff.PX") == "x", c.followed);
    fs::remove(journal);
  }
  (void)pxBefore;
}

// One family change of a folder at a time: a change, or an open finishing a journal that
// a change left, stopped between its look at the journal and its end holds the folder's
// commit lock. A change that comes meanwhile (one whose second step then fails, so that it
// would leave its journal to be finished) waits, and is refused with nothing changed when
// the other stays stopped past its wait. A journal is never written over, and an open
// finishes only the journal it read.
TEST(PdxFamilyJournal, OneChangeOfAFolderAtATime) {
  ScratchDir dir;
  const std::string db = dir / "staff.DB";
  const std::string journal = FamilyJournalName(db);
  const std::vector<TPDXFamilyStep> firstSteps = {{"fa.first", "fa"}, {"fb.first", "fb"}};
  const std::vector<TPDXFamilyStep> secondSteps = {{"fa.second", "fa"}, {"fb.second", "fb"}};
  auto journalOfAGoneWriter = [](const std::vector<TPDXFamilyStep>& steps) {
    std::string text = "PDXJOURNAL 1\npid 999999\n";
    for (const auto& step : steps) text += step.Source + "\t" + step.Target + "\n";
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", crc32::Standard(text));
    return text + "end " + std::to_string(steps.size()) + " " + crc + "\n";
  };
  const struct {
    const char* what;
    bool finishing;  // the first is an open finishing a journal, else a change
  } cases[] = {
      {"an open stopped after it read the journal a gone writer left", true},
      {"a change stopped before its journal is in place", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* name : {"fa", "fb"}) {
      WriteAll(dir / name, "old");
      WriteAll(dir / (std::string(name) + ".first"), "first");
      WriteAll(dir / (std::string(name) + ".second"), "second");
    }
    if (c.finishing) WriteAll(journal, journalOfAGoneWriter(firstSteps));
    // An open stops at its first step after it read the journal, a change before its
    // journal is put in place.
    TStoppedWriter first(
        DefaultFileEnv(),
        [&, read = false](TFileStep step, const std::string& path) mutable {
          if (!c.finishing) return step == TFileStep::Rename && path == journal;
          if (read) return true;
          read = step == TFileStep::Read && path == journal;
          return false;
        },
        [&](TFaultFileEnv& env) {
          if (c.finishing) return FinishFamilyJournal(env, db) ? 0 : 1;
          ApplyFamilySteps(env, db, firstSteps);
          return 0;
        });
    ASSERT_TRUE(first.WaitStopped());
    TFaultFileEnv env{DefaultFileEnv()};
    env.SetHook([&](int, TFileStep step, const std::string& path) {
      return step == TFileStep::Rename && path == dir / "fb" ? EIO : 0;
    });
    bool refused = false;
    try {
      ApplyFamilySteps(env, db, secondSteps, 300);
    } catch (const EFamilyChangeRefused& e) {
      refused = true;
      EXPECT_STREQ(e.what(), "表 staff 的文件正在被另一个程序更改，更改没有进行，请稍后再试");
    } catch (const Exception&) {
      // Made, with its journal left to be finished.
    }
    env.SetHook(nullptr);
    EXPECT_EQ(first.Finish(), 0);
    FinishFamilyJournal(DefaultFileEnv(), db);  // the next open
    EXPECT_TRUE(refused);
    const std::string made = refused ? "first" : "second";
    EXPECT_EQ(ReadAll(dir / "fa"), made);
    EXPECT_EQ(ReadAll(dir / "fb"), made);
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_EQ(ReadAll(dir / "fa.second"), "second") << "the refused change's files are as they were";
  }
}

// A refused family change says so in Chinese, naming the table by its name (not its data
// file): a step with a name that is no plain file name of the folder, a journal of a cut-off
// change of this program's own or of another's (finished, and this change refused all the
// same), a commit lock file in a state no lock can be had from. Every file stays as it was.
TEST(PdxFamilyJournal, ARefusedChangeSaysWhyInChineseNamingTheTable) {
  ScratchDir dir;
  const std::string db = dir / "staff.DB";
  const std::string journal = FamilyJournalName(db);
  const std::string lock = dir / FolderCommitLockName;
  auto journalBy = [](long pid) {
    std::string text = "PDXJOURNAL 1\npid " + std::to_string(pid) + "\nfa.left\tfa\n";
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", crc32::Standard(text));
    return text + "end 1 " + crc + "\n";
  };
  const struct {
    const char* what;
    std::vector<TPDXFamilyStep> steps;
    std::function<void()> make;
    std::string refusal;
    const char* fa;  // its contents afterwards
  } cases[] = {
      {"a target outside the folder", {{"fa.new", "../fa"}}, [] {}, "更改没有进行：表 staff 的文件名“../fa”不能使用",
       "old"},
      {"a source with a control character", {{"fa\n", "fa"}}, [] {}, "更改没有进行：表 staff 的文件名“fa\n”不能使用",
       "old"},
      {"a journal of this program's own cut-off change", {{"fa.new", "fa"}},
       [&] { WriteAll(journal, journalBy(static_cast<long>(::getpid()))); },
       "表 staff 上一次没有完成的更改现已完成，这次更改没有进行，请再试一次", "left"},
      {"a journal of another program's cut-off change", {{"fa.new", "fa"}},
       [&] { WriteAll(journal, journalBy(99999999)); }, "表 staff 的文件已被另一个程序更改，更改没有进行，请再试一次",
       "left"},
      {"a folder in the commit lock file's place", {{"fa.new", "fa"}}, [&] { fs::create_directory(lock); },
       "更改没有进行：" + LockFileProblem(lock, EISDIR), "old"},
      {"a dangling symlink in the commit lock file's place", {{"fa.new", "fa"}},
       [&] { fs::create_symlink("gone", lock); }, "更改没有进行：" + LockFileProblem(lock, ELOOP), "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(lock);
    WriteAll(dir / "fa", "old");
    WriteAll(dir / "fa.left", "left");
    WriteAll(dir / "fa.new", "new");
    c.make();
    try {
      ApplyFamilySteps(DefaultFileEnv(), db, c.steps, 300);
      ADD_FAILURE() << "not refused";
    } catch (const EFamilyChangeRefused& e) {
      EXPECT_EQ(std::string(e.what()), c.refusal);
    }
    EXPECT_EQ(ReadAll(dir / "fa"), c.fa);
    EXPECT_EQ(ReadAll(dir / "fa.new"), "new");
    EXPECT_FALSE(fs::exists(journal));
  }
  // An open that finds a journal and cannot take the lock reads nothing of the family.
  WriteAll(dir / "fa", "old");
  WriteAll(dir / "fa.left", "left");
  WriteAll(journal, journalBy(99999999));
  try {
    FinishFamilyJournal(DefaultFileEnv(), db);
    ADD_FAILURE() << "not refused";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(std::string(e.what()),
              "表 staff 上一次没有完成的更改不能完成，表没有打开：" + LockFileProblem(lock, ELOOP));
  }
  EXPECT_EQ(ReadAll(dir / "fa"), "old");
  EXPECT_TRUE(fs::exists(journal));
}

TEST(PdxFamily, CopyTableFamily) {
  Staff s;
  s.Open();
  s.Fill(80);
  s.t->Close();
  EXPECT_EQ(CopyTableFamily(s.Db(), s.dir / "STAFF.db", DefaultFileEnv()), 0) << "the same table";
  EXPECT_EQ(CopyTableFamily(s.dir / "none", s.dir / "copy", DefaultFileEnv()), 25);
  ASSERT_EQ(CopyTableFamily(s.Db(), s.dir / "copy", DefaultFileEnv()), 0);
  EXPECT_EQ(CopyTableFamily(s.Db(), s.dir / "copy", DefaultFileEnv()), 26);
  EXPECT_EQ(FamilyFiles(DefaultFileEnv(), s.dir / "copy.DB").size(), FamilyFiles(DefaultFileEnv(), s.Db()).size());
  Staff c(false);
  c.t = std::make_unique<TPXTable>(DefaultFileEnv());
  c.t->NoLock = true;
  c.t->FileName = s.dir / "copy.DB";
  ASSERT_EQ(c.t->Open(), 0);
  EXPECT_EQ(c.Read(), s.model);
}

TEST(PdxFamily, EmptyCopyHasTheFieldsAndNothingElse) {
  Staff s;
  s.Open();
  s.Fill(30);
  s.t->Close();
  EXPECT_EQ(CreateEmptyCopy(s.dir / "none", s.dir / "x", DefaultFileEnv()), 25);
  ASSERT_EQ(CreateEmptyCopy(s.Db(), s.dir / "!staff", DefaultFileEnv()), 0);
  EXPECT_EQ(CreateEmptyCopy(s.Db(), s.dir / "!staff", DefaultFileEnv()), 26);
  std::string src = ReadAll(s.Db()), copy = ReadAll(s.dir / "!staff.DB");
  ASSERT_EQ(copy.size(), U16At(src, 2));
  EXPECT_EQ(copy[4], 2) << "no primary key";
  EXPECT_EQ(U32At(copy, 6), 0u);
  EXPECT_EQ(U16At(copy, 0x23), 0);
  EXPECT_TRUE(copy.substr(120) == src.substr(120, copy.size() - 120));
  EXPECT_TRUE(fs::exists(s.dir / "!staff.MB"));
  EXPECT_FALSE(fs::exists(s.dir / "!staff.PX"));
  TPXTable t(DefaultFileEnv());
  ASSERT_EQ(t.OpenToRead(s.dir / "!staff.DB"), 0);
  EXPECT_EQ(t.GetRecordCount(), 0u);
  ASSERT_EQ(t.Fields().size(), 3u);
  EXPECT_EQ(t.Fields()[2].NameText(), "Note");
}

TEST(PdxFamily, DescriptorsReadFromTheTable) {
  Staff s;
  TPDXFieldList direct;
  EXPECT_EQ(ReadFieldDescs(DefaultFileEnv(), s.dir / "none", direct), 25);
  ASSERT_EQ(ReadFieldDescs(DefaultFileEnv(), s.Db(), direct), 0);
  TPDXFieldList opened;
  TPDXIndexList indexes;
  ASSERT_EQ(GetTableDescs(DefaultFileEnv(), s.Db(), &opened, nullptr, nullptr, &indexes), 0);
  ASSERT_EQ(direct.size(), opened.size());
  for (std::size_t i = 0; i < direct.size(); ++i) {
    EXPECT_EQ(direct[i].NameText(), opened[i].NameText());
    EXPECT_EQ(direct[i].Kind, opened[i].Kind);
    EXPECT_EQ(direct[i].Size, opened[i].Size);
    EXPECT_EQ(direct[i].Length, opened[i].Length);
    EXPECT_EQ(direct[i].Offset, opened[i].Offset);
  }
  ASSERT_EQ(indexes.size(), 3u);
  EXPECT_TRUE(indexes[0].Primary);
  TPDXTableInfo props;
  EXPECT_EQ(GetTableProps(DefaultFileEnv(), s.dir / "none", props), 25);
  ASSERT_EQ(GetTableProps(DefaultFileEnv(), s.Db(), props), 0);
  EXPECT_EQ(props.FieldCount, 3);
  EXPECT_EQ(props.KeyFieldCount, 1u);
  EXPECT_EQ(props.BlockSize, 1024u * static_cast<std::uint8_t>(ReadAll(s.Db())[5]));
  // File versions: 5 to 11 carry a 79-byte table name, 12 a 261-byte one, others are refused.
  const std::string bytes = ReadAll(s.Db());
  for (int version : {4, 5, 11, 12, 13}) {
    SCOPED_TRACE(version);
    std::string v = bytes;
    v[0x39] = static_cast<char>(version);
    if (version < 12) v.erase(124 + 6 * 3 + 79, 261 - 79);  // the shorter name area
    WriteAll(s.dir / "v.DB", v);
    TPDXFieldList f;
    const bool supported = version >= 5 && version <= 12;
    ASSERT_EQ(ReadFieldDescs(DefaultFileEnv(), s.dir / "v.DB", f), supported ? 0 : 18);
    if (supported) {
      EXPECT_EQ(f[1].NameText(), "Name");
    }
  }
}

TEST(PdxFamily, CompositeIndexFilesAreRenumbered) {
  ScratchDir dir;
  TIndexDesc a = SecondaryIndex("A", {2, 3}), b = SecondaryIndex("B", {3, 2}), c = SecondaryIndex("C", {2, 3});
  c.Unique = 1;
  ASSERT_EQ(Create(dir / "t", {Field("Id", pk::Long), Field("X", pk::Long), Field("Y", pk::Long)},
                   {PrimaryIndex(1), a, b, c}),
            0);
  ASSERT_TRUE(fs::exists(dir / "t.XG2") && fs::exists(dir / "t.YG2"));
  const std::string third = ReadAll(dir / "t.XG2");
  fs::remove(dir / "t.XG1");
  fs::remove(dir / "t.YG1");
  RenumberCompositeIndexes(dir / "t.DB", DefaultFileEnv());
  EXPECT_TRUE(fs::exists(dir / "t.XG0"));
  EXPECT_TRUE(fs::exists(dir / "t.XG1") && fs::exists(dir / "t.YG1"));
  EXPECT_FALSE(fs::exists(dir / "t.XG2") || fs::exists(dir / "t.YG2"));
  EXPECT_TRUE(ReadAll(dir / "t.XG1") == third);
}

TEST(PdxFamily, ChangeTests) {
  const TPDXFieldList old = {Field("Id", pk::Long), Field("Name", pk::Alpha, 10), Field("Age", pk::Short)};
  auto numbered = [](TPDXFieldList f) {
    for (std::size_t i = 0; i < f.size(); ++i) f[i].SourceField = static_cast<std::uint16_t>(i + 1);
    return f;
  };
  const TPDXFieldList same = numbered(old);
  struct FieldCase {
    const char* what;
    TPDXFieldList fields;
    bool changed;
  };
  TPDXFieldList wider = same, renamed = same, moved = same, added = same, dropped = same, fresh = same;
  wider[1].Size = 12;
  renamed[1].SetName("NAME");
  std::swap(moved[1], moved[2]);
  added.push_back(Field("New", pk::Long));
  dropped.pop_back();
  fresh[2].SourceField = 0;
  const FieldCase fieldCases[] = {{"same", same, false},   {"wider", wider, true},     {"renamed", renamed, true},
                                  {"moved", moved, true}, {"added", added, true},     {"dropped", dropped, true},
                                  {"new", fresh, true}};
  for (const auto& c : fieldCases)
    EXPECT_EQ(FieldsChanged(c.fields, static_cast<int>(c.fields.size()), same), c.changed) << c.what;

  struct IndexCase {
    const char* what;
    TPDXIndexList indexes;
    bool changed, primaryChanged;
    std::vector<int> kept;  // keep markers of the old indexes
  };
  const TPDXIndexList before = {PrimaryIndex(1), SecondaryIndex("ByName", {2}), SecondaryIndex("ByAge", {3})};
  TPDXIndexList flagged = before;
  flagged[1].CaseInsensitive = 1;
  TPDXIndexList twoKeys = before;
  twoKeys[0] = PrimaryIndex(2);
  TPDXIndexList swapped = {PrimaryIndex(1), SecondaryIndex("ByAge", {3}), SecondaryIndex("ByName", {2})};
  const IndexCase indexCases[] = {
      {"same", before, false, false, {1, 2, 3}},
      {"reordered", swapped, false, false, {1, 3, 2}},
      {"a flag changed", flagged, true, false, {1, 0, 3}},
      {"an index dropped", {PrimaryIndex(1), SecondaryIndex("ByAge", {3})}, true, false, {1, 0, 2}},
      {"an index added", {PrimaryIndex(1), SecondaryIndex("ByName", {2}), SecondaryIndex("ByAge", {3}), SecondaryIndex("X", {2, 3})},
       true, false, {1, 2, 3}},
      {"one replaced", {PrimaryIndex(1), SecondaryIndex("ByName", {2}), SecondaryIndex("Other", {3})}, true, false, {1, 2, 0}},
      {"the key widened", twoKeys, true, true, {0, 0, 0}},
      {"the key removed", {SecondaryIndex("ByName", {2})}, true, true, {0, 0, 0}},
  };
  for (const auto& c : indexCases) {
    SCOPED_TRACE(c.what);
    TPDXIndexList n = c.indexes, o = before;
    bool primary = false;
    EXPECT_EQ(IndexesChanged(primary, n, static_cast<int>(n.size()), 1, old, same, o), c.changed);
    EXPECT_EQ(primary, c.primaryChanged);
    if (!primary) {
      for (std::size_t i = 0; i < o.size(); ++i) EXPECT_EQ(o[i].IndexNo, c.kept[i]) << i;
    }
  }

  TPDXValCheckList checks = {Required(2)};
  TPDXValCheckList moreChecks = {Required(2), Required(3)};
  TPDXValCheckList otherField = {Required(3)};
  TPDXValCheckList withMin = checks;
  withMin[0].HasMin = 1;
  std::strcpy(withMin[0].MinValue, "a");
  EXPECT_FALSE(ValChecksChanged(checks, 1, checks));
  EXPECT_TRUE(ValChecksChanged(moreChecks, 2, checks));
  EXPECT_TRUE(ValChecksChanged(otherField, 1, checks));
  EXPECT_TRUE(ValChecksChanged(withMin, 1, checks));

  TPDXRIntDesc link{};
  std::strcpy(link.Name, "L");
  std::strcpy(link.ParentTable, "m.DB");
  link.RIntNo = 4;
  link.FieldCount = 1;
  link.Fields[0] = 2;
  link.ParentFields[0] = 1;
  TPDXRIntList oldLinks = {link}, sameLinks = {link}, otherCase = {link}, otherRule = {link};
  sameLinks[0].RIntNo = 0;
  std::strcpy(otherCase[0].Name, "l");
  otherRule[0].Rule = 1;
  EXPECT_FALSE(RIntsChanged(sameLinks, 1, oldLinks));
  EXPECT_EQ(sameLinks[0].RIntNo, 4) << "the kept link takes its number";
  EXPECT_TRUE(RIntsChanged(otherCase, 1, oldLinks));
  EXPECT_TRUE(RIntsChanged(otherRule, 1, oldLinks));
}

}  // namespace

namespace {

// Restructures the table at path through env with the fields of `fields` (each naming
// its source field) and the indexes and checks given.
PDXResult RestructureThrough(TFileEnv& env, const std::string& path, const std::string& dest, TPDXFieldList fields,
                             TPDXIndexList indexes, TPDXValCheckList checks = {}, std::uint16_t blockSize = 0,
                             const std::string& language = "") {
  TPDXRIntList rints;
  return RestructureTable(path, dest, fields, static_cast<std::uint16_t>(fields.size()), checks,
                          static_cast<std::uint16_t>(checks.size()), indexes, static_cast<std::uint16_t>(indexes.size()),
                          rints, 0, blockSize, language, TestEnvironment(ExtractFilePath(path), DefaultFileEnv()), env);
}

// The same on the file system itself.
PDXResult Restructure(const std::string& path, const std::string& dest, TPDXFieldList fields, TPDXIndexList indexes,
                      TPDXValCheckList checks = {}, std::uint16_t blockSize = 0, const std::string& language = "") {
  return RestructureThrough(DefaultFileEnv(), path, dest, std::move(fields), std::move(indexes), std::move(checks),
                            blockSize, language);
}

TPDXFieldList From(TPDXFieldList fields, std::initializer_list<int> sources) {
  auto it = sources.begin();
  for (auto& f : fields) f.SourceField = static_cast<std::uint16_t>(*it++);
  return fields;
}

const TPDXFieldList kStaffFields = {Field("Id", pk::Long), Field("Name", pk::Alpha, 12), Field("Note", pk::Memo, 10)};
// The staff fields, the name made 20 wide: the key stays, every record is rewritten.
TPDXFieldList WiderName() {
  TPDXFieldList wider = From(kStaffFields, {1, 2, 3});
  wider[1].Size = 20;
  return wider;
}

TPDXIndexList StaffIndexes() {
  return {PrimaryIndex(1), CaseInsensitive(SecondaryIndex("ByName", {2})), SecondaryIndex("Name", {2})};
}

std::map<std::string, std::string> Snapshot(const std::string& db) {
  std::map<std::string, std::string> out;
  for (const auto& f : FamilyFiles(DefaultFileEnv(), db)) out[fs::path(f).filename().string()] = ReadAll(f);
  return out;
}

TEST(PdxRestructure, NothingChangedCopiesOrDoesNothing) {
  Staff s;
  s.Open();
  s.Fill(40);
  s.t->Close();
  const auto before = Snapshot(s.Db());
  EXPECT_EQ(Restructure(s.Db(), s.Db(), From(kStaffFields, {1, 2, 3}), StaffIndexes()), 0);
  EXPECT_TRUE(Snapshot(s.Db()) == before) << "the same table is left alone";
  ASSERT_EQ(Restructure(s.Db(), s.dir / "other.DB", From(kStaffFields, {1, 2, 3}), StaffIndexes()), 0);
  EXPECT_TRUE(ReadAll(s.dir / "other.DB") == ReadAll(s.Db())) << "another name gets a copy of the files";
  EXPECT_EQ(Restructure(s.Db(), s.dir / "other.DB", From(kStaffFields, {1, 2, 3}), StaffIndexes()), 26);
  EXPECT_EQ(Restructure(s.dir / "none.DB", "", From(kStaffFields, {1, 2, 3}), StaffIndexes()), 25);
}

TEST(PdxRestructure, IndexChangesKeepTheDataFile) {
  Staff s;
  s.Open();
  s.Fill(150);
  s.t->Close();
  const std::string data = ReadAll(s.Db());
  // "ByName" goes, a unique composite index comes: the data file stays as it is.
  TPDXIndexList indexes = {PrimaryIndex(1), SecondaryIndex("Name", {2}), SecondaryIndex("NameId", {2, 1})};
  ASSERT_EQ(Restructure(s.Db(), "", From(kStaffFields, {1, 2, 3}), indexes), 0);
  EXPECT_TRUE(ReadAll(s.Db()) == data);
  s.Open();
  EXPECT_EQ(s.Read(), s.model);
  std::vector<std::string> names;
  for (TXnn* x : s.t->SecondaryIndexes) names.push_back(x->IndexName);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Name", "NameId"})) << "a single-field index is named after its field";
  s.t->Close();
  // A unique index the records do not satisfy: 8, and the table keeps its indexes.
  TPDXIndexList unique = {PrimaryIndex(1), SecondaryIndex("Name", {2}), SecondaryIndex("NameId", {2, 1}),
                          SecondaryIndex("OneName", {2})};
  unique[3].Unique = 1;
  const auto before = Snapshot(s.Db());
  EXPECT_EQ(Restructure(s.Db(), "", From(kStaffFields, {1, 2, 3}), unique), 8);
  EXPECT_TRUE(Snapshot(s.Db()) == before);
}

TEST(PdxRestructure, DataChangesRewriteEveryRecord) {
  struct Case {
    const char* what;
    TPDXFieldList fields;
    TPDXIndexList indexes;
    std::uint16_t blockSize;
    const char* language = "";
  };
  const TPDXFieldList wider = WiderName();
  TPDXFieldList added = From(kStaffFields, {1, 2, 3});
  added.insert(added.begin() + 2, Field("Extra", pk::Long));
  added[3].SourceField = 3;
  const Case cases[] = {
      {"a wider field", wider, StaffIndexes(), 0},
      {"a new field", added, StaffIndexes(), 0},
      {"another block size", From(kStaffFields, {1, 2, 3}), StaffIndexes(), 4096},
      {"a key of two fields", From(kStaffFields, {1, 2, 3}), {PrimaryIndex(2), SecondaryIndex("Name", {2})}, 0},
      {"another language", From(kStaffFields, {1, 2, 3}), StaffIndexes(), 0, "DB936CN0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Staff s;
    s.Open();
    s.Fill(200);
    s.t->Close();
    ASSERT_EQ(Restructure(s.Db(), "", c.fields, c.indexes, {}, c.blockSize, c.language), 0);
    EXPECT_FALSE(fs::exists(s.dir / "@staff.DB"));
    // The rewritten files record the table's own name, not the work family's.
    for (const auto& f : FamilyFiles(DefaultFileEnv(), s.Db())) EXPECT_EQ(ReadAll(f).find("@staff"), std::string::npos) << f;
    TPXTable t(DefaultFileEnv());
    t.NoLock = true;
    t.FileName = s.Db();
    ASSERT_EQ(t.Open(), 0);
    ASSERT_EQ(t.Fields().size(), c.fields.size());
    if (c.blockSize) {
      EXPECT_EQ(t.BlockSize(), c.blockSize);
    }
    if (*c.language) {
      EXPECT_EQ(t.SortOrderName, c.language);
      EXPECT_EQ(GetTableLanguage(s.dir.Env(), DefaultFileEnv(), s.Db()), c.language);
    }
    EXPECT_EQ(t.GetRecordCount(), s.model.size());
    const int note = static_cast<int>(c.fields.size());
    auto it = s.model.begin();
    t.First();
    for (t.Next(); !t.Eof() && t.RecordsInBlock() > 0; t.Next(), ++it) {
      ASSERT_NE(it, s.model.end());
      std::vector<std::uint8_t> r(t.CurrentRecord(), t.CurrentRecord() + t.RecordSize());
      EXPECT_EQ(LoadLong(r.data()), it->first);
      std::string name, memo;
      t.GetField(2, r.data(), false, &name);
      EXPECT_STREQ(name.c_str(), it->second.first.c_str());
      ASSERT_EQ(t.ReadBlobValue(note, r.data(), memo), 0);
      EXPECT_EQ(memo, it->second.second);
    }
    for (TXnn* x : t.SecondaryIndexes) EXPECT_EQ(x->Entries().size(), s.model.size()) << x->IndexName;
  }
}

// The data blocks of the table at db in chain order, each with its record count; the
// links back and the header's last block must agree with the chain.
std::vector<std::pair<int, int>> BlockChain(const std::string& db) {
  const std::string data = ReadAll(db);
  const std::size_t headerSize = U16At(data, 2), blockSize = static_cast<std::size_t>(data[5]) * 1024u;
  const int recordSize = U16At(data, 0);
  std::vector<std::pair<int, int>> out;
  int block = U16At(data, 0x0E), prev = 0;
  while (block != 0 && out.size() < 10000) {
    const std::size_t at = headerSize + static_cast<std::size_t>(block - 1) * blockSize;
    EXPECT_LE(at + blockSize, data.size());
    if (at + blockSize > data.size()) break;
    EXPECT_EQ(U16At(data, at + 2), prev) << "block " << block;
    out.emplace_back(block, static_cast<std::int16_t>(U16At(data, at + 4)) / recordSize + 1);
    prev = block;
    block = U16At(data, at);
  }
  EXPECT_EQ(prev, U16At(data, 0x10));
  return out;
}

// Restructures that keep the key copy the records in key order into blocks packed full;
// the table reads back equal and every index finds every record.
TEST(PdxRestructure, KeptKeysAreCopiedIntoFullBlocks) {
  struct Case {
    const char* what;
    TPDXFieldList fields;
    std::uint16_t blockSize = 0;
    bool otherName = false;
  };
  const TPDXFieldList wider = WiderName();
  TPDXFieldList numbered = From(kStaffFields, {1, 2, 3});
  numbered.push_back(Field("Seq", pk::AutoInc));
  const Case cases[] = {
      {"a wider field", wider},
      {"another block size", From(kStaffFields, {1, 2, 3}), 4096},
      {"a new auto-increment field", numbered},
      {"a copy under another name", wider, 2048, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Staff s;
    s.Open();
    s.Fill(300);  // inserted out of key order: the blocks were split half full
    s.t->Close();
    const std::string db = c.otherName ? s.dir / "other.DB" : s.Db();
    ASSERT_EQ(Restructure(s.Db(), c.otherName ? db : "", c.fields, StaffIndexes(), {}, c.blockSize), 0);
    TPXTable t(DefaultFileEnv());
    t.NoLock = true;
    t.FileName = db;
    ASSERT_EQ(t.Open(), 0);
    // Blocks: all full but the last, each entered in the primary index with its count.
    const auto chain = BlockChain(db);
    const int perBlock = (t.BlockSize() - 6) / t.RecordSize();
    ASSERT_EQ(chain.size(), (s.model.size() + static_cast<std::size_t>(perBlock) - 1) / static_cast<std::size_t>(perBlock));
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) EXPECT_EQ(chain[i].second, perBlock) << "block " << chain[i].first;
    std::vector<std::pair<int, std::uint32_t>> leaves;
    for (const auto& [block, count] : chain) leaves.emplace_back(block, static_cast<std::uint32_t>(count));
    EXPECT_EQ(t.PrimaryIndex->LeafEntries(), leaves);
    // Key order, values and memos.
    auto it = s.model.begin();
    int seq = 0;
    t.First();
    for (t.Next(); !t.Eof() && t.RecordsInBlock() > 0; t.Next(), ++it) {
      ASSERT_NE(it, s.model.end());
      const std::uint8_t* r = t.CurrentRecord();
      EXPECT_EQ(LoadLong(r), it->first);
      std::string name, memo;
      t.GetField(2, r, false, &name);
      EXPECT_STREQ(name.c_str(), it->second.first.c_str());
      ASSERT_EQ(t.ReadBlobValue(3, r, memo), 0);
      EXPECT_EQ(memo, it->second.second);
      if (c.fields.size() == 4) {
        EXPECT_EQ(LoadLong(r + t.Fields()[3].Offset), ++seq) << "new values in key order";
      }
    }
    EXPECT_EQ(it, s.model.end());
    EXPECT_EQ(t.GetRecordCount(), s.model.size());
    // Every key is found through the primary index and every name through both name indexes.
    for (const auto& [id, row] : s.model) {
      const std::string key = StoreLong(id);
      ASSERT_EQ(t.SetToKey(0, reinterpret_cast<const std::uint8_t*>(key.data()), 4), 0) << id;
      EXPECT_EQ(LoadLong(t.CurrentRecord()), id);
    }
    for (const char* index : {"Name", "ByName"}) {
      ASSERT_EQ(t.SwitchToIndex(index, false), 0);
      for (const auto& [id, row] : s.model) {
        std::string key(t.Fields()[1].Length, '\0');
        std::memcpy(key.data(), row.first.data(), row.first.size());
        ASSERT_EQ(t.SetToKey(0, reinterpret_cast<const std::uint8_t*>(key.data()), 0), 0) << index << " " << row.first;
        std::string name;
        t.GetField(2, t.CurrentRecord(), false, &name);
        EXPECT_STREQ(name.c_str(), row.first.c_str());
      }
    }
    for (TXnn* x : t.SecondaryIndexes) EXPECT_EQ(x->Entries().size(), s.model.size()) << x->IndexName;
    if (HasFailure()) return;
  }
}

// A key field made another kind orders its records anew: "10" comes before "9" as text
// and after it as a number. Such a restructure copies through the new key, not block by
// block in the old order.
TEST(PdxRestructure, AKeyOfAnotherKindIsCopiedThroughTheKey) {
  ScratchDir dir;
  ASSERT_EQ(Create(dir / "codes", {Field("Code", pk::Alpha, 6), Field("Note", pk::Memo, 10)}, {PrimaryIndex(1)}), 0);
  {
    TPXTable t(DefaultFileEnv());
    t.NoLock = true;
    t.Exclusive = true;
    t.FileName = dir / "codes.DB";
    ASSERT_EQ(t.Open(), 0);
    for (int n = 1; n <= 120; ++n) {
      std::vector<std::uint8_t> r(static_cast<std::size_t>(t.RecordSize()), 0);
      t.PutField(1, r.data(), std::to_string(n).c_str());
      ASSERT_EQ(t.PutBlob(2, r.data(), "note of " + std::to_string(n)), 0);
      ASSERT_EQ(t.InsertRecord(r.data()), 0);
    }
  }
  const TPDXFieldList number = From({Field("Code", pk::Long), Field("Note", pk::Memo, 10)}, {1, 2});
  ASSERT_EQ(Restructure(dir / "codes.DB", "", number, {PrimaryIndex(1)}), 0);
  TPXTable t(DefaultFileEnv());
  t.NoLock = true;
  t.FileName = dir / "codes.DB";
  ASSERT_EQ(t.Open(), 0);
  std::vector<int> codes;
  t.First();
  for (t.Next(); !t.Eof() && t.RecordsInBlock() > 0; t.Next()) {
    codes.push_back(LoadLong(t.CurrentRecord()));
    std::string memo;
    ASSERT_EQ(t.ReadBlobValue(2, t.CurrentRecord(), memo), 0);
    EXPECT_EQ(memo, "note of " + std::to_string(codes.back()));
  }
  std::vector<int> expect(120);
  std::iota(expect.begin(), expect.end(), 1);
  EXPECT_EQ(codes, expect);
  for (int n : expect) {
    const std::string key = StoreLong(n);
    EXPECT_EQ(t.SetToKey(0, reinterpret_cast<const std::uint8_t*>(key.data()), 4), 0) << n;
  }
}

TEST(PdxRestructure, AFailedCopyLeavesTheSourceAndTheWorkFamily) {
  // Names repeat: a key or a unique index on the name meets a value twice.
  TPDXFieldList byName = From({Field("Name", pk::Alpha, 12), Field("Id", pk::Long), Field("Note", pk::Memo, 10)}, {2, 1, 3});
  const TPDXFieldList wider = WiderName();
  TPDXIndexList uniqueName = StaffIndexes();
  uniqueName.push_back(SecondaryIndex("OneName", {2}));
  uniqueName.back().Unique = 1;
  struct Case {
    const char* what;
    TPDXFieldList fields;
    TPDXIndexList indexes;
  };
  const Case cases[] = {
      {"the name becomes the key (copy through the key)", byName, {PrimaryIndex(1)}},
      {"a unique name index with a wider field (copy block by block)", wider, uniqueName},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Staff s;
    s.Open();
    s.Fill(100);
    s.t->Close();
    const auto before = Snapshot(s.Db());
    EXPECT_EQ(Restructure(s.Db(), "", c.fields, c.indexes), 8);
    EXPECT_TRUE(Snapshot(s.Db()) == before);
    EXPECT_TRUE(fs::exists(s.dir / "@staff.DB"));
  }
}

// A restructure whose files cannot grow past a size is stopped in the middle of its
// record copy: killed (the signal of a file grown too large) or failing (the signal
// ignored, the write refused). The old table stays whole, and the next restructure
// does the work.
TEST(PdxRestructure, KillsAndWriteFailuresInTheCopyLeaveTheSource) {
  Staff probe;
  probe.Open();
  probe.Fill(300);
  probe.t->Close();
  const TPDXFieldList wider = WiderName();
  int stopped = 0;
  for (long limit : {9000L, 14000L, 20000L}) {
    for (bool kill : {true, false}) {
      SCOPED_TRACE((kill ? "killed past " : "failing past ") + std::to_string(limit) + " bytes");
      Staff s(false);
      s.CopyFamilyOf(probe);
      const auto before = Snapshot(s.Db());
      pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::signal(SIGXFSZ, kill ? SIG_DFL : SIG_IGN);
        rlimit noCore{0, 0}, size{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::setrlimit(RLIMIT_FSIZE, &size);
        int code = 3;
        try {
          code = Restructure(s.Db(), "", wider, StaffIndexes()) == 0 ? 0 : 2;
        } catch (const Exception&) {
          code = 2;
        }
        ::_exit(code);
      }
      int status = 0;
      ::waitpid(child, &status, 0);
      if (kill) {
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
      } else {
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "status " << status;
      }
      ++stopped;
      EXPECT_TRUE(fs::exists(s.dir / "@staff.DB")) << "stopped before the copy";
      EXPECT_TRUE(Snapshot(s.Db()) == before);
      s.Open();
      s.model = probe.model;
      EXPECT_EQ(s.Read(), s.model);
      s.t->Close();
      ASSERT_EQ(Restructure(s.Db(), "", wider, StaffIndexes()), 0);
      s.Open();
      EXPECT_EQ(s.t->Fields()[1].Size, 20);
      EXPECT_EQ(s.Read(), s.model);
      if (HasFailure()) return;
    }
  }
  EXPECT_EQ(stopped, 6);
}

// The new family replaces the old one in one change: made to fail or killed at any step
// of the file layer, the table that opens is the old one or the new one, whole.
TEST(PdxRestructure, FailuresAndKillsLeaveTheOldOrTheNewTable) {
  Staff probe;
  probe.Open();
  probe.Fill(50);
  probe.t->Close();
  const TPDXFieldList wider = WiderName();
  int sawOld = 0, sawNew = 0;
  AtEveryFileStep(
      probe, [&](Staff& s, TFileEnv& env) { return RestructureThrough(env, s.Db(), "", wider, StaffIndexes()); },
      [&](Staff& s) {
        s.Open();
        (s.t->Fields()[1].Size == 20 ? sawNew : sawOld) += 1;
        s.model = probe.model;
        EXPECT_EQ(s.Read(), s.model);
      });
  EXPECT_GT(sawOld, 0);
  EXPECT_GT(sawNew, 0);
}

TEST(PdxRestructure, AMastersKeyStaysWhileDetailsHoldIt) {
  ScratchDir dir;
  const TPDXFieldList masterFields = {Field("Id", pk::Long), Field("Name", pk::Alpha, 10)};
  ASSERT_NO_FATAL_FAILURE(CreateMasterAndDetail(dir, masterFields));
  const int one = 1;
  {
    TPXTable m(DefaultFileEnv());
    m.NoLock = true;
    m.FileName = dir / "master.DB";
    ASSERT_EQ(m.Open(), 0);
    std::vector<std::uint8_t> r(static_cast<std::size_t>(m.RecordSize()), 0);
    m.PutField(1, r.data(), &one);
    ASSERT_EQ(m.InsertRecord(r.data()), 0);
  }
  ASSERT_NO_FATAL_FAILURE(AddDetailOf(dir, one));
  // A key of two fields would no longer be the key the details hold: refused, nothing changed.
  const auto before = Snapshot(dir / "master.DB");
  EXPECT_EQ(Restructure(dir / "master.DB", "", From(masterFields, {1, 2}), {PrimaryIndex(2)}), 175);
  EXPECT_TRUE(Snapshot(dir / "master.DB") == before);
  // A wider name keeps the key: the table is rewritten and stays the details' master.
  TPDXFieldList wider = From(masterFields, {1, 2});
  wider[1].Size = 20;
  ASSERT_EQ(Restructure(dir / "master.DB", "", wider, {PrimaryIndex(1)}), 0);
  TPXTable m(DefaultFileEnv());
  m.NoLock = true;
  m.Exclusive = true;
  m.FileName = dir / "master.DB";
  ASSERT_EQ(m.Open(), 0);
  EXPECT_EQ(m.GetRecordCount(), 1u);
  EXPECT_EQ(EmptyTableFamily(nullptr, &m, "", DefaultFileEnv()), 155) << "the details still hold its key";
}

TEST(PdxRestructure, NewChecksListTheRecordsTheyRefuse) {
  Staff s;
  s.Open();
  s.Fill(30);
  s.Add(2001, "", "no name one");
  s.Add(2002, "", "no name two");
  s.t->Close();
  TPDXValCheckList checks = {Required(2)};
  EXPECT_EQ(Restructure(s.Db(), "", From(kStaffFields, {1, 2, 3}), StaffIndexes(), checks), 176);
  TPXTable problems(DefaultFileEnv());
  ASSERT_EQ(problems.OpenToRead(s.dir / "!staff.DB"), 0);
  EXPECT_EQ(problems.GetRecordCount(), 2u);
  std::vector<std::string> notes;
  problems.First();
  for (problems.Next(); !problems.Eof() && problems.RecordsInBlock() > 0; problems.Next()) {
    std::string memo;
    ASSERT_EQ(problems.ReadBlobValue(3, problems.CurrentRecord(), memo), 0);
    notes.push_back(memo);
  }
  EXPECT_EQ(notes, (std::vector<std::string>{"no name one", "no name two"}));
  // The check is in force on the table.
  s.Open();
  EXPECT_EQ(s.Read(), s.model);
  std::vector<std::uint8_t> r(static_cast<std::size_t>(s.t->RecordSize()), 0);
  EXPECT_EQ(s.t->PutField(2, r.data(), nullptr), 150);
  // Taking the checks away again removes the validity file.
  s.t->Close();
  EXPECT_EQ(Restructure(s.Db(), "", From(kStaffFields, {1, 2, 3}), StaffIndexes()), 0);
  EXPECT_FALSE(fs::exists(s.dir / "staff.VAL"));
}

}  // namespace
