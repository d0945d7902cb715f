#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>

#include "base/crc32.h"
#include "base/exception.h"
#include "base/testasnobody.h"
#include "data/supplierfiles.h"
#include "data/suppliertest_support.h"
#include "data/suppliertables.h"
#include "db/filter.h"

namespace fs = std::filesystem;

namespace {

TEST(SupplierCatalogue, NamesTitlesAndKeys) {
  struct Case {
    int type;
    const char* name;
    const char* title;
    const char* keys;
  };
  const Case cases[] = {
      {stUser, "L_User", "用户信息表", "UserName"},
      {stRefer, "L_Refer", "用户表之间引用信息", "TableName;ReferTable;FieldNames"},
      {stEdit, "L_Edit", "编辑界面控件表", "IDENTIFY;TableOrder;Content"},
      {stLog, "L_Log", "操作日志", ""},
      {stMDLVIEW, "L_MDLVIEW", "模块视图表", "UserID;DBID"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SystemTableName(c.type), c.name);
    EXPECT_EQ(SystemTableName(c.type, 2), c.name);
    EXPECT_EQ(SystemTableTitle(c.type), c.title);
    EXPECT_EQ(SystemTableKeyFields(c.type), c.keys);
  }
  EXPECT_THROW(SystemTableName(30), Exception);
  EXPECT_THROW(SystemTableName(-1), Exception);
  EXPECT_THROW(SystemTableName(30, 7), Exception);
}

TEST(SupplierCatalogue, KindSevenUpperCasesTheNamesOnly) {
  EXPECT_EQ(SystemTableName(stUser, 7), "L_USER");
  EXPECT_EQ(SystemTableName(stPriEdit, 7), "L_PRIEDIT");
  EXPECT_EQ(SystemTableKeyFields(stPriEdit), "IDENTIFY");
  // Asking for kind 7 changes nothing for the others.
  EXPECT_EQ(SystemTableName(stUser), "L_User");
  EXPECT_EQ(SystemTableName(stUser, 4), "L_User");
  EXPECT_STREQ(SystemTableDefs()[stUser].Name, "L_User");
}

TEST(SupplierCatalogue, LogEventCodes) {
  ASSERT_EQ(LogEventCodes().size(), 16u);
  EXPECT_STREQ(LogEventCodes()[leLogin].Code, "UA");
  EXPECT_STREQ(LogEventCodes()[leDataEdit].Code, "BA");
  EXPECT_STREQ(LogEventCodes()[leEditFormEdit].Code, "AH");
  EXPECT_STREQ(LogEventCodes()[leMenuEdit].Code, "AG");
  EXPECT_EQ(LogEventName("UA"), "用户登录");
  EXPECT_EQ(LogEventName("ZZ"), "未知类型");
  EXPECT_EQ(LogEventName(""), "未知类型");
}

TEST(SupplierFiles, FilterArgumentQuotingDoublesApostrophes) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", "''"},
      {"张三", "'张三'"},
      {"O'Brien", "'O''Brien'"},
      {"x' OR '1'='1", "'x'' OR ''1''=''1'"},
      {"''", "''''''"},
  };
  for (const auto& c : cases) EXPECT_EQ(FilterQuote(c.in), c.out) << c.in;
}

TEST(SupplierFiles, TableFileNameCheck) {
  for (const char* ok : {"A01", "L_User", "人员基本情况", "a.b", "..x"}) EXPECT_NO_THROW(CheckTableFileName(ok)) << ok;
  const std::string bads[] = {"", ".", "..", "../L_User", "a/b", "a\\b", "a\nb", "a\tb", "a\x7f", ".journal", ".commit.lck"};
  for (const std::string& bad : bads)
    EXPECT_THROW(CheckTableFileName(bad), Exception) << bad;
}

class ReplaceFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("supplierfiles_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string Path(const char* name) { return (dir / name).string(); }
  static std::string Read(const std::string& p) { return DefaultFileEnv().ReadFile(p); }
  static void Write(const std::string& p, const std::string& bytes) { DefaultFileEnv().ReplaceFile(p, bytes); }
  // The folder's files but its commit lock file (an empty file that stays once made).
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename() != FolderCommitLockName) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // What the next start does: finish a journal, then remove stale temporary files.
  void Restart() {
    FinishCommitJournal(DefaultFileEnv(), dir.string());
    DefaultFileEnv().RemoveStaleTemps(dir.string());
  }
  // The three tables hold all old or all new contents, and nothing else is left.
  void ExpectAllOldOrAllNew(bool mustBeNew) {
    const std::string a = Read(Path("A01")), b = Read(Path("A05"));
    const bool allNew = a == "new A01" && b == "new A05" && Read(Path("B01")) == "new B01";
    const bool allOld = a == "old A01" && b == "old A05" && !fs::exists(dir / "B01");
    EXPECT_TRUE(allNew || allOld) << a << " / " << b;
    if (mustBeNew) {
      EXPECT_TRUE(allNew);
    }
    EXPECT_EQ(Names().size(), allNew ? 3u : 2u);
  }
  void WriteOld() {
    fs::remove(dir / "B01");
    Write(Path("A01"), "old A01");
    Write(Path("A05"), "old A05");
  }
  std::vector<TFileContent> NewFiles() {
    return {{Path("A01"), "new A01"}, {Path("A05"), "new A05"}, {Path("B01"), "new B01"}};
  }
  fs::path dir;
};

TEST_F(ReplaceFilesTest, WritesEveryFileAndLeavesNoJournal) {
  WriteOld();
  ReplaceFilesTogether(DefaultFileEnv(), NewFiles());
  ExpectAllOldOrAllNew(true);
  ReplaceFilesTogether(DefaultFileEnv(), {{Path("A01"), "one"}});
  EXPECT_EQ(Read(Path("A01")), "one");
  EXPECT_THROW(ReplaceFilesTogether(DefaultFileEnv(), {{Path("A01"), "x"}, {(dir / "sub" / "A05").string(), "y"}}),
               Exception);
  EXPECT_EQ(Read(Path("A01")), "one");
}

// Every temporary file is synced before the journal is written, and the journal is in
// place before the first rename of a table.
TEST_F(ReplaceFilesTest, TheJournalComesAfterTheSyncedFilesAndBeforeTheRenames) {
  WriteOld();
  TFaultFileEnv env{DefaultFileEnv()};
  ReplaceFilesTogether(env, NewFiles());
  std::vector<std::pair<TFileStep, std::string>> steps = env.Steps();
  auto journalRename = std::find_if(steps.begin(), steps.end(), [&](const auto& s) {
    return s.first == TFileStep::Rename && s.second == Path(CommitJournalName);
  });
  ASSERT_NE(journalRename, steps.end());
  EXPECT_EQ(std::count_if(steps.begin(), journalRename, [](const auto& s) { return s.first == TFileStep::Sync; }), 4);
  auto firstTable = std::find_if(steps.begin(), steps.end(), [&](const auto& s) {
    return s.first == TFileStep::Rename && s.second != Path(CommitJournalName);
  });
  EXPECT_GT(firstTable, journalRename);
  EXPECT_EQ(std::count_if(journalRename, firstTable, [](const auto& s) { return s.first == TFileStep::SyncFolder; }), 1);
  // Every temporary file is held (open) until the last table is in place; the journal goes
  // after that, and is held until it is gone; the folder's commit lock, taken first, is
  // let go last.
  const auto afterRenames = std::find_if(steps.rbegin(), steps.rend(), [](const auto& s) {
                              return s.first == TFileStep::Rename;
                            }).base();
  auto isClose = [](const auto& s) { return s.first == TFileStep::Close; };
  EXPECT_EQ(std::count_if(steps.begin(), afterRenames, isClose), 0);
  EXPECT_EQ(std::count_if(afterRenames, steps.end(), isClose), 5);
  auto journalRemove = std::find_if(afterRenames, steps.end(), [&](const auto& s) {
    return s.first == TFileStep::Remove && s.second == Path(CommitJournalName);
  });
  ASSERT_NE(journalRemove, steps.end());
  EXPECT_EQ(std::count_if(journalRemove, steps.end(), isClose), 2);
  ASSERT_GE(steps.size(), 2u);
  EXPECT_EQ(steps[0], std::make_pair(TFileStep::Open, Path(FolderCommitLockName)));
  EXPECT_EQ(steps.back(), std::make_pair(TFileStep::Close, Path(FolderCommitLockName)));
}

// Each step failing in turn: before the journal is in place the commit raises and every
// table stays old; after it the commit raises ECommitPending or succeeds, and the next
// start leaves every table new.
TEST_F(ReplaceFilesTest, EveryFailingStepLeavesAllOldOrAllNew) {
  WriteOld();
  TFaultFileEnv env{DefaultFileEnv()};
  ReplaceFilesTogether(env, NewFiles());
  const auto steps = env.Steps();
  for (int k = 0; k < static_cast<int>(steps.size()); ++k) {
    SCOPED_TRACE(std::to_string(k) + " " + FileStepName(steps[k].first) + " " + steps[k].second);
    WriteOld();
    env.Reset();
    env.SetHook(TFaultFileEnv::FailAt(k));
    bool failed = false, pending = false;
    try {
      ReplaceFilesTogether(env, NewFiles());
    } catch (const ECommitPending&) {
      pending = true;
    } catch (const Exception&) {
      failed = true;
    }
    env.SetHook(nullptr);
    if (failed) {
      EXPECT_EQ(Read(Path("A01")), "old A01");
      EXPECT_EQ(Read(Path("A05")), "old A05");
    }
    Restart();
    ExpectAllOldOrAllNew(!failed || pending);
  }
}

// A process killed at any step of a commit leaves, after the next start, every table
// old or every table new.
TEST_F(ReplaceFilesTest, AKillAtEveryStepLeavesAllOldOrAllNew) {
  // Counted as every commit but the folder's first runs: with its commit lock file made.
  Restart();
  WriteOld();
  TFaultFileEnv counter{DefaultFileEnv()};
  ReplaceFilesTogether(counter, NewFiles());
  const int steps = counter.StepCount();
  int sawNew = 0;
  for (int k = 0; k < steps; ++k) {
    SCOPED_TRACE("killed at step " + std::to_string(k));
    WriteOld();
    TFaultFileEnv env{DefaultFileEnv()};
    ASSERT_TRUE(supplier_test::RunKilledAtStep(env, k, [&] { ReplaceFilesTogether(env, NewFiles()); }));
    Restart();
    ExpectAllOldOrAllNew(false);
    sawNew += Read(Path("A01")) == "new A01";
  }
  EXPECT_GT(sawNew, 0);
  EXPECT_LT(sawNew, steps);
}

// A temporary file of the commit taken away from outside before the tables are replaced
// (as a sweep of another program did when it judged by pids and times) cannot be put in
// place: the commit fails, says nothing of a change saved, and every table stays old,
// also after the next start. One gone once a table is replaced is written again.
TEST_F(ReplaceFilesTest, ATemporaryFileGoneBeforeTheRenamesFailsTheCommitWithEveryTableOld) {
  const std::string journal = Path(CommitJournalName);
  const struct {
    const char* what;
    TFileStep step;     // the step before which the file is taken
    std::string path;   // of that step
    const char* table;  // whose temporary file is taken
    bool made;          // the commit succeeds with every table new
  } cases[] = {
      {"as the journal is created", TFileStep::Create, "", "A01", false},
      {"as the journal is created", TFileStep::Create, "", "B01", false},
      {"as the journal is put in place", TFileStep::Rename, journal, "A05", false},
      {"once the journal is in place", TFileStep::SyncFolder, dir.string(), "A01", false},
      {"once the first table is replaced", TFileStep::Rename, Path("A05"), "B01", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", " + c.table);
    WriteOld();
    TFaultFileEnv env{DefaultFileEnv()};
    bool taken = false;
    env.SetHook([&](int, TFileStep step, const std::string& path) {
      // The journal's own temporary file is the one named after it.
      const bool match = c.path.empty() ? path.find(std::string(CommitJournalName) + ".tmp-") != std::string::npos
                                        : path == c.path;
      if (taken || step != c.step || !match) return 0;
      const std::string prefix = "." + std::string(c.table) + ".tmp-";
      for (const std::string& n : Names())
        if (n.compare(0, prefix.size(), prefix) == 0) taken = fs::remove(dir / n);
      return 0;
    });
    std::string error;
    try {
      ReplaceFilesTogether(env, NewFiles());
    } catch (const ECommitPending& e) {
      ADD_FAILURE() << "reported as made: " << e.what();
    } catch (const Exception& e) {
      error = e.what();
    }
    ASSERT_TRUE(taken);
    if (c.made) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_NE(error.find("没有保存"), std::string::npos) << error;
      EXPECT_EQ(error.find("已保存"), std::string::npos) << error;
      EXPECT_EQ(Names(), (std::vector<std::string>{"A01", "A05"}));
    }
    Restart();
    ExpectAllOldOrAllNew(c.made);
    EXPECT_EQ(Read(Path("A01")), c.made ? "new A01" : "old A01");
  }
}

// A start while another program commits (stopped before it replaces its first table)
// finishes nothing and sweeps nothing of it, though the journal and the temporary files
// carry times from before that program started; the commit then goes through whole.
TEST_F(ReplaceFilesTest, AStartLeavesTheJournalAndFilesOfACommitUnderWayAlone) {
  WriteOld();
  int up[2], go[2];
  ASSERT_EQ(::pipe(up), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    TFaultFileEnv env{DefaultFileEnv()};
    env.SetHook([&](int, TFileStep step, const std::string& path) {
      if (step == TFileStep::Rename && path == Path("A01")) {
        char c = 'r';
        if (::write(up[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1) ::_exit(3);
      }
      return 0;
    });
    try {
      ReplaceFilesTogether(env, NewFiles());
    } catch (const ECommitPending&) {
      ::_exit(1);
    } catch (...) {
      ::_exit(2);
    }
    ::_exit(0);
  }
  ::close(up[1]);
  ::close(go[0]);
  char c = 0;
  ASSERT_EQ(::read(up[0], &c, 1), 1);
  const std::vector<std::string> during = Names();
  ASSERT_EQ(during.size(), 6u);  // the tables, the journal and three temporary files
  for (const std::string& n : during) {
    if (n == "A01" || n == "A05") continue;
    const struct timespec times[2] = {{::time(nullptr) - 600, 0}, {::time(nullptr) - 600, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, (dir / n).c_str(), times, 0), 0);
  }
  EXPECT_FALSE(FinishCommitJournal(DefaultFileEnv(), dir.string()));
  EXPECT_EQ(DefaultFileEnv().RemoveStaleTemps(dir.string()), 0);
  EXPECT_EQ(Names(), during);
  EXPECT_EQ(Read(Path("A01")), "old A01");
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  ::close(up[0]);
  ::close(go[1]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ExpectAllOldOrAllNew(true);
}

// The journal as its format page describes it.
std::string JournalText(long pid, const std::vector<std::pair<std::string, std::string>>& renames) {
  std::string body = "LCLJOURNAL 1\npid " + std::to_string(pid) + "\n";
  for (const auto& [temp, target] : renames) body += temp + "\t" + target + "\n";
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(crc32::Standard(body)));
  return body + "end " + std::to_string(renames.size()) + " " + crc + "\n";
}

// Two writers of one folder, the first stopped inside its commit (its own process): the
// second waits for the first's commit to end and then commits, or is refused with nothing
// written when the first stays stopped past its wait. Whatever a writer reports as saved
// is what the tables hold, whole, also after the next start; a one-table commit waits as
// well, so that it does not come between another commit's journal and its renames.
TEST_F(ReplaceFilesTest, TwoWritersOfOneFolderCommitOneAfterTheOther) {
  const std::string journal = Path(CommitJournalName);
  const std::string lock = Path(FolderCommitLockName);
  auto writtenBy = [&](const std::string& who) {
    return std::vector<TFileContent>{
        {Path("A01"), who + " A01"}, {Path("A05"), who + " A05"}, {Path("B01"), who + " B01"}};
  };
  enum class Then { LetGo, Kill, Nothing };
  const struct {
    const char* what;
    TFileStep stopAt;       // the first writer stops before this step of its commit
    std::string stopPath;
    Then then;              // done to it when the second comes to the lock (or to the
                            // rename of A05, its first table replaced, where it takes none)
    bool oneTable;          // the second writes A05 only
    int wait;               // the second's wait for the lock, in ms
    bool secondSaved;
    const char *a01, *a05, *b01;  // the tables at the end (after a start)
  } cases[] = {
      {"the first goes on while the second waits", TFileStep::Rename, journal, Then::LetGo, false, CommitLockWaitMs,
       true, "second A01", "second A05", "second B01"},
      {"the first stays stopped past the second's wait", TFileStep::Rename, journal, Then::Nothing, false, 300, false,
       "first A01", "first A05", "first B01"},
      {"one table while the first has its journal in place, then is killed", TFileStep::Rename, Path("A01"),
       Then::Kill, true, CommitLockWaitMs, true, "first A01", "second A05", "first B01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteOld();
    TStoppedWriter first(
        DefaultFileEnv(),
        [&](TFileStep step, const std::string& path) { return step == c.stopAt && path == c.stopPath; },
        [&](TFaultFileEnv& env) {
          ReplaceFilesTogether(env, writtenBy("first"));
          return 0;
        });
    ASSERT_TRUE(first.WaitStopped());
    const std::vector<std::string> during = Names();
    TFaultFileEnv env{DefaultFileEnv()};
    bool met = false;
    env.SetHook([&](int, TFileStep step, const std::string& path) {
      if (met || !((step == TFileStep::Lock && path == lock) || (step == TFileStep::Rename && path == Path("A05"))))
        return 0;
      met = true;
      if (c.then == Then::LetGo) {
        EXPECT_EQ(first.Finish(), 0);
      }
      if (c.then == Then::Kill) first.Kill();
      return 0;
    });
    std::vector<TFileContent> second = writtenBy("second");
    if (c.oneTable) second = {second[1]};
    std::string error;
    try {
      ReplaceFilesTogether(env, second, c.wait);
    } catch (const Exception& e) {
      error = e.what();
    }
    if (c.secondSaved) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_EQ(error, "提交失败，更改没有保存：另一个程序正在保存您的人员数据。请等它保存完毕或关闭它，然后再试一次。");
      EXPECT_EQ(Names(), during) << "the refused writer wrote nothing";
    }
    if (c.then == Then::Nothing) {
      EXPECT_EQ(first.Finish(), 0);
    }
    Restart();
    EXPECT_EQ(Read(Path("A01")), c.a01);
    EXPECT_EQ(Read(Path("A05")), c.a05);
    EXPECT_EQ(Read(Path("B01")), c.b01);
    EXPECT_EQ(Names(), (std::vector<std::string>{"A01", "A05", "B01"}));
  }
}

// A start that has read a journal left by a writer that is gone, and is stopped before it
// finishes it, holds the folder's commit lock: a commit meanwhile (one whose renames then
// fail, so that it leaves its own journal to be finished) does not come between, and the
// start never acts on a journal other than the one it read.
TEST_F(ReplaceFilesTest, AStartThatReadAJournalFinishesThatJournalOnly) {
  const std::string journal = Path(CommitJournalName);
  WriteOld();
  const std::string tempA01 = ".A01.tmp-99999999-0badf00d", tempA05 = ".A05.tmp-99999999-0badf00e";
  Write(Path(tempA01.c_str()), "left A01");
  Write(Path(tempA05.c_str()), "left A05");
  Write(journal, JournalText(99999999, {{tempA01, "A01"}, {tempA05, "A05"}}));
  // Stopped at its first step after it read the journal.
  TStoppedWriter start(
      DefaultFileEnv(),
      [&, read = false](TFileStep step, const std::string& path) mutable {
        if (read) return true;
        read = step == TFileStep::Read && path == journal;
        return false;
      },
      [&](TFaultFileEnv& env) { return FinishCommitJournal(env, dir.string()) ? 0 : 1; });
  ASSERT_TRUE(start.WaitStopped());
  // The commit's second table cannot be put in place once its journal is: the commit is
  // made, and left to the next start to finish.
  TFaultFileEnv env{DefaultFileEnv()};
  bool journalled = false;
  env.SetHook([&](int, TFileStep step, const std::string& path) {
    journalled = journalled || (step == TFileStep::Rename && path == journal);
    return journalled && step == TFileStep::Rename && path == Path("A05") ? EIO : 0;
  });
  bool saved = false;
  try {
    ReplaceFilesTogether(env, NewFiles(), 300);
    saved = true;
  } catch (const ECommitPending&) {
    saved = true;
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("另一个程序正在保存您的人员数据"), std::string::npos) << e.what();
  }
  env.SetHook(nullptr);
  start.Finish();
  Restart();
  if (saved) {
    ExpectAllOldOrAllNew(true);
  } else {
    EXPECT_EQ(Read(Path("A01")), "left A01");
    EXPECT_EQ(Read(Path("A05")), "left A05");
    EXPECT_EQ(Names(), (std::vector<std::string>{"A01", "A05"}));
  }
}

TEST_F(ReplaceFilesTest, AJournalIsFinishedOnlyWhenItsWriterIsGoneAndItIsWhole) {
  const std::string journal = Path(CommitJournalName);
  const std::string temp = ".A01.tmp-99999999-0badf00d";
  auto prepare = [&](const std::string& text) {
    WriteOld();
    Write(Path(temp.c_str()), "new A01");
    Write(journal, text);
  };
  // A journal of a process that is gone: finished, also a second time without harm.
  prepare(JournalText(99999999, {{temp, "A01"}}));
  EXPECT_TRUE(FinishCommitJournal(DefaultFileEnv(), dir.string()));
  EXPECT_EQ(Read(Path("A01")), "new A01");
  EXPECT_EQ(Names(), (std::vector<std::string>{"A01", "A05"}));
  EXPECT_FALSE(FinishCommitJournal(DefaultFileEnv(), dir.string()));
  // A journal its writer holds is that writer's business; let go, it is finished though
  // the process named in it (our parent) runs.
  prepare(JournalText(static_cast<long>(::getppid()), {{temp, "A01"}}));
  int held = -1;
  ASSERT_EQ(DefaultFileEnv().Open(journal, true, held), 0);
  ASSERT_EQ(DefaultFileEnv().Lock(held), 0);
  EXPECT_FALSE(FinishCommitJournal(DefaultFileEnv(), dir.string()));
  EXPECT_EQ(Read(Path("A01")), "old A01");
  EXPECT_TRUE(fs::exists(journal));
  DefaultFileEnv().Close(held);
  EXPECT_TRUE(FinishCommitJournal(DefaultFileEnv(), dir.string()));
  EXPECT_EQ(Read(Path("A01")), "new A01");
  // Where no lock can be had, a journal of another running process is left alone, and
  // one of a process that is gone is finished.
  TFaultFileEnv noLocks{DefaultFileEnv()};
  noLocks.SetHook([](int, TFileStep step, const std::string&) { return step == TFileStep::Lock ? ENOLCK : 0; });
  prepare(JournalText(static_cast<long>(::getppid()), {{temp, "A01"}}));
  EXPECT_FALSE(FinishCommitJournal(noLocks, dir.string()));
  EXPECT_EQ(Read(Path("A01")), "old A01");
  prepare(JournalText(99999999, {{temp, "A01"}}));
  EXPECT_TRUE(FinishCommitJournal(noLocks, dir.string()));
  EXPECT_EQ(Read(Path("A01")), "new A01");
  // Damaged journals are removed unused; their temporary files go as stale ones.
  const std::string good = JournalText(99999999, {{temp, "A01"}});
  std::string badCrc = good;
  badCrc[badCrc.size() - 2] = badCrc[badCrc.size() - 2] == '0' ? '1' : '0';
  // A line may name a file of a folder beside this one, as ../<folder>/<name> for both
  // names, the first a temporary name; nothing else.
  const std::string beside = "../LCLSys/";
  for (const std::string& bad :
       {good.substr(0, good.size() - 5), badCrc, JournalText(99999999, {{"A05", "A01"}}),
        JournalText(99999999, {{temp, "../A01"}}), std::string("LCLJOURNAL 1\n"),
        JournalText(99999999, {{"../" + beside + temp, "../" + beside + "A01"}}),
        JournalText(99999999, {{beside + "sub/" + temp, beside + "sub/A01"}}),
        JournalText(99999999, {{beside + "A05", beside + "A01"}}),
        JournalText(99999999, {{beside + temp, "../LCLCode/A01"}}), JournalText(99999999, {{temp, beside + "A01"}}),
        JournalText(99999999, {{"../../" + temp, "../../A01"}}), JournalText(99999999, {{"..//" + temp, "..//A01"}})}) {
    SCOPED_TRACE(bad);
    prepare(bad);
    EXPECT_FALSE(FinishCommitJournal(DefaultFileEnv(), dir.string()));
    EXPECT_FALSE(fs::exists(journal));
    Restart();
    EXPECT_EQ(Read(Path("A01")), "old A01");
    EXPECT_EQ(Names(), (std::vector<std::string>{"A01", "A05"}));
  }
}

// ---- a commit with a file of a folder beside the journal's ----------------------------

// The journal's folder LCLUser with two tables, and beside it LCLSys with the log; a
// commit replaces all three.
class BesideFilesTest : public ReplaceFilesTest {
 protected:
  void SetUp() override {
    ReplaceFilesTest::SetUp();
    user = (dir / "LCLUser").string();
    sys = (dir / "LCLSys").string();
    fs::create_directories(user);
    fs::create_directories(sys);
  }
  std::string In(const std::string& folder, const char* name) { return folder + "/" + name; }
  // A folder's files but its commit lock file.
  static std::vector<std::string> NamesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().filename() != FolderCommitLockName) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  void WriteOld() {
    Write(In(user, "A01"), "old A01");
    Write(In(user, "A05"), "old A05");
    Write(In(sys, "L_Log"), "old L_Log");
  }
  std::vector<TFileContent> NewFiles() {
    return {{In(user, "A01"), "new A01"}, {In(user, "A05"), "new A05"}, {In(sys, "L_Log"), "new L_Log"}};
  }
  // The tables' folder as the supplier commits it: its tables, and the log beside it.
  TCommitFolder Tables() { return {user, {{In(sys, "L_Log")}}}; }
  // What the supplier's start does: the journal finished, both folders swept.
  void Restart() { SettleTableFolder(DefaultFileEnv(), Tables()); }
  // All three old or all three new, and nothing else left in either folder.
  bool ExpectAllOldOrAllNew() {
    const std::string a01 = Read(In(user, "A01")), a05 = Read(In(user, "A05")), log = Read(In(sys, "L_Log"));
    const bool allNew = a01 == "new A01" && a05 == "new A05" && log == "new L_Log";
    EXPECT_TRUE(allNew || (a01 == "old A01" && a05 == "old A05" && log == "old L_Log")) << a01 << " / " << a05 << " / "
                                                                                        << log;
    EXPECT_EQ(NamesIn(user), (std::vector<std::string>{"A01", "A05"}));
    EXPECT_EQ(NamesIn(sys), std::vector<std::string>{"L_Log"});
    return allNew;
  }
  std::string user, sys;
};

// The log beside the tables is replaced with them, its folder synced before the journal
// is put in place (its temporary file's name is durable before the journal names it) and
// again after the renames, before the journal goes; a failure or a kill at any step leaves,
// after the next start, all three old or all three new. A file of a folder that is not
// beside the first's is refused.
TEST_F(BesideFilesTest, AFileBesideTheTablesIsReplacedWithThemAtEveryStep) {
  Restart();
  WriteOld();
  TFaultFileEnv counter{DefaultFileEnv()};
  ReplaceFilesTogether(counter, NewFiles());
  EXPECT_TRUE(ExpectAllOldOrAllNew());
  const auto steps = counter.Steps();
  auto at = [&](TFileStep step, const std::string& path) {
    return std::find(steps.begin(), steps.end(), std::make_pair(step, path)) - steps.begin();
  };
  auto last = [&](TFileStep step, const std::string& path) {
    return steps.rend() - std::find(steps.rbegin(), steps.rend(), std::make_pair(step, path)) - 1;
  };
  const std::string journal = In(user, CommitJournalName);
  EXPECT_LT(at(TFileStep::SyncFolder, sys), at(TFileStep::Rename, journal));
  EXPECT_LT(last(TFileStep::Rename, In(sys, "L_Log")), last(TFileStep::SyncFolder, sys));
  EXPECT_LT(last(TFileStep::SyncFolder, sys), at(TFileStep::Remove, journal));
  EXPECT_LT(at(TFileStep::Remove, journal), static_cast<long>(steps.size()));

  for (const bool kill : {false, true}) {
    int sawNew = 0;
    for (int k = 0; k < static_cast<int>(steps.size()); ++k) {
      SCOPED_TRACE(std::string(kill ? "killed" : "failing") + " at step " + std::to_string(k) + " " +
                   FileStepName(steps[k].first) + " " + steps[k].second);
      WriteOld();
      TFaultFileEnv env{DefaultFileEnv()};
      if (kill) {
        ASSERT_TRUE(supplier_test::RunKilledAtStep(env, k, [&] { ReplaceFilesTogether(env, NewFiles()); }));
      } else {
        env.SetHook(TFaultFileEnv::FailAt(k));
        try {
          ReplaceFilesTogether(env, NewFiles());
        } catch (const Exception&) {
        }
      }
      Restart();
      sawNew += ExpectAllOldOrAllNew();
    }
    EXPECT_GT(sawNew, 0);
    EXPECT_LT(sawNew, static_cast<int>(steps.size()));
  }

  WriteOld();
  for (const std::string& elsewhere : {In(user, "sub/L_Log"), Path("L_Log"), (dir / "x" / "LCLSys" / "L_Log").string()})
    EXPECT_THROW(ReplaceFilesTogether(DefaultFileEnv(), {{In(user, "A01"), "x"}, {elsewhere, "y"}}), Exception)
        << elsewhere;
  EXPECT_FALSE(ExpectAllOldOrAllNew());
}

// A journal's file of a folder beside it is found by the path the folder was given, not
// through the file system: with LCLUser a symbolic link into another folder, LCLSys is
// the one beside the link.
TEST_F(BesideFilesTest, AJournalFindsTheFolderBesideItByThePathItWasGiven) {
  const fs::path real = dir / "elsewhere";
  fs::create_directories(real / "LCLUser");
  fs::create_directories(real / "LCLSys");
  fs::remove_all(user);
  fs::create_directory_symlink(real / "LCLUser", user);
  WriteOld();
  const std::string temp = ".L_Log.tmp-99999999-0badf00d";
  Write(In(sys, temp.c_str()), "new L_Log");
  Write((real / "LCLSys" / temp).string(), "wrong L_Log");
  Write(In(user, ".A01.tmp-99999999-0badf00e"), "new A01");
  Write(In(user, CommitJournalName),
        JournalText(99999999, {{".A01.tmp-99999999-0badf00e", "A01"}, {"../LCLSys/" + temp, "../LCLSys/L_Log"}}));
  EXPECT_TRUE(FinishCommitJournal(DefaultFileEnv(), TCommitFolder{user + "/", {{In(sys, "L_Log")}}}));
  EXPECT_EQ(Read(In(user, "A01")), "new A01");
  EXPECT_EQ(Read(In(sys, "L_Log")), "new L_Log");
  EXPECT_EQ(NamesIn(user), (std::vector<std::string>{"A01", "A05"}));
  EXPECT_EQ(NamesIn(sys), std::vector<std::string>{"L_Log"});
  EXPECT_FALSE(fs::exists(real / "LCLSys" / "L_Log"));
}

// A journal found in the tables' folder is followed only when it names the files a commit
// writes (the tables of the folder, each by a temporary file of its own name, and the log
// beside it), each temporary file a plain file of its own. Anything else (a file of another
// folder beside, through a symbolic link out too, a code table, the folder's own files, a
// temporary file that is a symbolic or hard link to a file elsewhere, a journal that is a
// link or a pipe) is not followed: every file stays as it is, the journal too, and the start
// says so naming the journal; so does a commit, which writes nothing.
TEST_F(BesideFilesTest, APlantedJournalNamingOtherFilesIsNotFollowed) {
  const fs::path outside = dir / "outside";
  fs::create_directories(outside);
  fs::create_directories(dir / "LCLCode");
  fs::create_directory_symlink(outside, dir / "EXT");
  const std::string journal = In(user, CommitJournalName);
  const std::string secret = (outside / "secret").string(), code = (dir / "LCLCode" / "XB").string();
  const std::string t = ".tmp-99999999-0badf00d";
  auto temp = [&](const std::string& folder, const std::string& name, const std::string& bytes) {
    Write(folder + "/." + name + t, bytes);
  };
  const struct {
    const char* what;
    std::function<void()> plant;  // the files the journal names, and the journal
  } cases[] = {
      {"a file outside through a folder beside that links out",
       [&] {
         temp(outside.string(), "secret", "planted");
         Write(journal, JournalText(99999999, {{"../EXT/.secret" + t, "../EXT/secret"}}));
       }},
      {"a code table",
       [&] {
         temp(In(dir.string(), "LCLCode"), "XB", "planted");
         Write(journal, JournalText(99999999, {{"../LCLCode/.XB" + t, "../LCLCode/XB"}}));
       }},
      {"another file of the log's folder",
       [&] {
         temp(sys, "L_User", "planted");
         Write(journal, JournalText(99999999, {{"../LCLSys/.L_User" + t, "../LCLSys/L_User"}}));
       }},
      {"the folder's commit lock file",
       [&] {
         temp(user, FolderCommitLockName, "planted");
         Write(journal, JournalText(99999999, {{"." + std::string(FolderCommitLockName) + t, FolderCommitLockName}}));
       }},
      {"a table by another table's temporary file",
       [&] {
         temp(user, "A05", "planted");
         Write(journal, JournalText(99999999, {{".A05" + t, "A01"}}));
       }},
      {"a temporary file that is a symbolic link out",
       [&] {
         fs::create_symlink(secret, In(user, (".A01" + t).c_str()));
         Write(journal, JournalText(99999999, {{".A01" + t, "A01"}}));
       }},
      {"a temporary file that is a hard link to a file outside",
       [&] {
         fs::create_hard_link(secret, In(user, (".A01" + t).c_str()));
         Write(journal, JournalText(99999999, {{".A01" + t, "A01"}}));
       }},
      {"a journal that is a symbolic link",
       [&] {
         temp(user, "A01", "planted");
         Write((outside / "journal").string(), JournalText(99999999, {{".A01" + t, "A01"}}));
         fs::create_symlink(outside / "journal", journal);
       }},
      {"a journal that is a pipe", [&] { ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0); }},
      {"a journal that is a folder", [&] { fs::create_directory(journal); }},
  };
  // Every file of the folders and outside, by path: what it is and holds.
  auto files = [&] {
    std::map<std::string, std::string> all;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (e.path().filename() == FolderCommitLockName) continue;
      const fs::file_status st = fs::symlink_status(e.path());
      all[e.path().string()] = fs::is_symlink(st)     ? "-> " + fs::read_symlink(e.path()).string()
                               : fs::is_regular_file(st) ? Read(e.path().string())
                                                         : "(other)";
    }
    return all;
  };
  auto messageOf = [](const std::function<void()>& step) {
    try {
      step();
    } catch (const Exception& e) {
      return std::string(e.what());
    }
    return std::string("(done)");
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const fs::path& folder : {fs::path(user), fs::path(sys), outside, dir / "LCLCode"})
      for (const auto& e : fs::directory_iterator(folder)) fs::remove(e.path());
    WriteOld();
    Write(secret, "secret");
    Write(code, "code XB");
    c.plant();
    const auto before = files();
    const std::string refused = "文件“" + journal + "”不是本程序留下的保存记录：";
    for (const std::string& start : {messageOf([&] { Restart(); }), messageOf([&] { FinishCommitJournal(DefaultFileEnv(), Tables()); }),
                                     messageOf([&] { HoldTablesForReading(DefaultFileEnv(), Tables()); })}) {
      EXPECT_EQ(start.rfind("您的人员数据没有读入：" + refused, 0), 0u) << start;
      EXPECT_NE(start.find("程序没有按它改动任何文件。请检查这个文件，把它移走，然后再启动程序。"), std::string::npos) << start;
    }
    const std::string commit = messageOf([&] { ReplaceFilesTogether(DefaultFileEnv(), Tables(), NewFiles()); });
    EXPECT_EQ(commit.rfind("提交失败，更改没有保存：" + refused, 0), 0u) << commit;
    EXPECT_EQ(files(), before);
  }
}

}  // namespace

namespace {

// The states a cut-off replacement that set its old file aside can leave, and what
// finishing it must make of them.
struct SetAsideCase {
  const char* name;
  const char* current;  // nullptr: no file
  const char* aside;    // nullptr: none
  const char* after;    // the table's contents once finished
  bool done;
};
const SetAsideCase kSetAsideCases[] = {
    {"nothing set aside", "whole new", nullptr, "whole new", false},
    {"only the old file, set aside", nullptr, "whole old", "whole old", true},
    {"a whole new file beside the old one", "whole new", "whole old", "whole new", true},
    {"a damaged new file beside the old one", "dam", "whole old", "whole old", true},
};
bool WholeWhenNotDamaged(const std::string& file) { return DefaultFileEnv().ReadFile(file) != "dam"; }

using SetAsideTest = ReplaceFilesTest;

// Every step failing in turn, and a kill at every step: whichever name holds it, the
// table is one of its whole versions, and the next run finishes the work.
TEST_F(SetAsideTest, FinishingASetAsideFileKeepsTheTableAtEveryStep) {
  const std::string name = Path("L_DB"), aside = Path("L_DB_Old");
  for (const auto& c : kSetAsideCases) {
    SCOPED_TRACE(c.name);
    auto prepare = [&] {
      fs::remove(name);
      fs::remove(aside);
      if (c.current) Write(name, c.current);
      if (c.aside) Write(aside, c.aside);
    };
    auto expectTableKept = [&] {
      std::string now;
      if (!DefaultFileEnv().ReadFileIfExists(name, now) || now == "dam") now = Read(aside);
      EXPECT_TRUE(now == c.after || (c.aside && now == c.aside)) << now;
    };
    auto expectFinished = [&] {
      EXPECT_EQ(Read(name), c.after);
      EXPECT_FALSE(fs::exists(aside));
    };
    TFaultFileEnv env{DefaultFileEnv()};
    prepare();
    EXPECT_EQ(FinishSetAside(env, name, aside, WholeWhenNotDamaged), c.done);
    expectFinished();
    const int steps = env.StepCount();
    for (int k = 0; k < steps; ++k) {
      SCOPED_TRACE("failing step " + std::to_string(k));
      prepare();
      env.Reset();
      env.SetHook(TFaultFileEnv::FailAt(k));
      EXPECT_THROW(FinishSetAside(env, name, aside, WholeWhenNotDamaged), EWriteError);
      env.SetHook(nullptr);
      expectTableKept();
      FinishSetAside(env, name, aside, WholeWhenNotDamaged);
      expectFinished();
    }
    for (int k = 0; k < steps; ++k) {
      SCOPED_TRACE("killed at step " + std::to_string(k));
      prepare();
      TFaultFileEnv killer{DefaultFileEnv()};
      ASSERT_TRUE(supplier_test::RunKilledAtStep(killer, k, [&] { FinishSetAside(killer, name, aside, WholeWhenNotDamaged); }));
      expectTableKept();
      FinishSetAside(DefaultFileEnv(), name, aside, WholeWhenNotDamaged);
      expectFinished();
    }
  }
}

TEST_F(SetAsideTest, ADurableRemovalSyncsTheFolderAndIgnoresAMissingFile) {
  const std::string name = Path("A01");
  TFaultFileEnv env{DefaultFileEnv()};
  RemoveFileDurably(env, name);
  EXPECT_EQ(env.StepCount(), 1);  // only the look
  Write(name, "rows");
  env.Reset();
  env.SetHook([](int, TFileStep step, const std::string&) { return step == TFileStep::Remove ? EACCES : 0; });
  EXPECT_THROW(RemoveFileDurably(env, name), EWriteError);
  EXPECT_TRUE(fs::exists(name));
  env.SetHook(nullptr);
  env.Reset();
  RemoveFileDurably(env, name);
  EXPECT_FALSE(fs::exists(name));
  ASSERT_EQ(env.Steps().size(), 3u);
  EXPECT_EQ(env.Steps()[2].first, TFileStep::SyncFolder);
}

}  // namespace

namespace {

// ---- the commit lock file

using CommitLockTest = ReplaceFilesTest;

// The folder's commit lock file in a state no lock can be had from (a folder or a symlink
// in its place, a file this user may not open for writing): a commit, of one table or of
// several, is refused with nothing written, naming the file; a start that finds a journal
// there finishes nothing and says that it cannot, leaving the journal and its file for a
// start that can, and a start's reading is refused alike.
TEST_F(CommitLockTest, ALockFileThatCannotBeHeldRefusesCommitsAndStartsNamingIt) {
  const std::string lock = Path(FolderCommitLockName), journal = Path(CommitJournalName);
  const std::string temp = ".A01.tmp-99999999-0badf00d";
  const std::string data = "您的人员数据";
  const struct {
    const char* what;
    std::function<void()> make;
    bool refuseOpen;  // the open of the lock file fails with EACCES
    int err;          // what the lock's refusal names
  } cases[] = {
      {"a folder", [&] { fs::create_directory(lock); }, false, EISDIR},
      {"a dangling symlink", [&] { fs::create_symlink("gone", lock); }, false, ELOOP},
      {"a symlink to itself", [&] { fs::create_symlink(FolderCommitLockName, lock); }, false, ELOOP},
      {"a file this user may not open for writing", [&] { Write(lock, ""); }, true, EACCES},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteOld();
    fs::remove_all(lock);
    c.make();
    TFaultFileEnv env{DefaultFileEnv()};
    env.SetHook([&](int, TFileStep step, const std::string& path) {
      return c.refuseOpen && step == TFileStep::Open && path == lock ? EACCES : 0;
    });
    const std::string refused = LockFileProblem(lock, c.err);
    auto messageOf = [](const std::function<void()>& step) {
      try {
        step();
      } catch (const Exception& e) {
        return std::string(e.what());
      }
      return std::string("(done)");
    };
    EXPECT_EQ(messageOf([&] { ReplaceFilesTogether(env, NewFiles()); }), "提交失败，更改没有保存：" + refused);
    EXPECT_EQ(messageOf([&] { ReplaceFilesTogether(env, {NewFiles()[0]}); }), "提交失败，更改没有保存：" + refused);
    ExpectAllOldOrAllNew(false);
    EXPECT_EQ(Read(Path("A01")), "old A01");
    EXPECT_EQ(messageOf([&] { HoldTablesForReading(env, dir.string()); }), data + "没有读入：" + refused);

    Write(Path(temp.c_str()), "left A01");
    Write(journal, JournalText(99999999, {{temp, "A01"}}));
    const std::string unfinished = data + "中有一次没有完成的保存，它不能完成，数据没有读入：" + refused;
    EXPECT_EQ(messageOf([&] { SettleTableFolder(env, dir.string()); }), unfinished);
    EXPECT_EQ(messageOf([&] { FinishCommitJournal(env, dir.string()); }), unfinished);
    EXPECT_EQ(messageOf([&] { HoldTablesForReading(env, dir.string()); }), unfinished);
    EXPECT_EQ(Read(Path("A01")), "old A01");
    EXPECT_EQ(Read(journal), JournalText(99999999, {{temp, "A01"}}));
    EXPECT_EQ(Read(Path(temp.c_str())), "left A01");
    fs::remove(journal);
    fs::remove(Path(temp.c_str()));
  }
}

// As an ordinary user, in a folder of his own whose commit lock file is root's (mode
// 0644, as a folder built or first started by root leaves it): each of two writers of the
// folder is refused with nothing written, naming the file, and the tables stay whole.
// (Taken for a place without locks, both were told saved, and the tables ended mixed.)
TEST_F(CommitLockTest, AnOrdinaryUsersCommitsAreRefusedARootsLockFile) {
  if (!CanRunAsNobody()) GTEST_SKIP() << "needs root to switch to another user";
  const std::string lock = Path(FolderCommitLockName);
  WriteOld();
  Write(lock, "");
  GiveToNobody(dir.string());
  ASSERT_EQ(::chown(lock.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);
  for (const std::string who : {"A", "B"}) {
    const auto said = RunAsNobody([&] {
      ReplaceFilesTogether(DefaultFileEnv(), {{Path("A01"), who + " A01"}, {Path("A05"), who + " A05"}});
      return std::string("saved");
    });
    ASSERT_TRUE(said) << "the child could not run as nobody";
    EXPECT_EQ(*said, "提交失败，更改没有保存：" + LockFileProblem(lock, EACCES)) << who;
  }
  ExpectAllOldOrAllNew(false);
  EXPECT_EQ(Read(Path("A01")), "old A01");
}

// A start's reading of the tables while another program's commit is under way, stopped
// between the renames of its tables: it waits for the commit (as a commit would) and reads
// the tables whole; while the commit stays stopped past the wait it reads nothing and says
// so.
TEST_F(CommitLockTest, AStartsReadingWaitsForACommitUnderWayAndNeverSeesHalfOfIt) {
  const std::string lock = Path(FolderCommitLockName);
  for (const bool letGo : {true, false}) {
    SCOPED_TRACE(letGo ? "the commit goes on while the start waits" : "the commit stays stopped");
    WriteOld();
    TStoppedWriter writer(
        DefaultFileEnv(),
        [&](TFileStep step, const std::string& path) { return step == TFileStep::Rename && path == Path("A05"); },
        [&](TFaultFileEnv& env) {
          ReplaceFilesTogether(env, NewFiles());
          return 0;
        });
    ASSERT_TRUE(writer.WaitStopped());
    ASSERT_EQ(Read(Path("A01")), "new A01") << "stopped between its renames";
    ASSERT_EQ(Read(Path("A05")), "old A05");
    TFaultFileEnv env{DefaultFileEnv()};
    bool met = false;
    env.SetHook([&](int, TFileStep step, const std::string& path) {
      if (letGo && !met && step == TFileStep::Lock && path == lock) {
        met = true;
        EXPECT_EQ(writer.Finish(), 0);
      }
      return 0;
    });
    std::string a01, a05, error;
    try {
      const TTempFile reading = HoldTablesForReading(env, dir.string(), letGo ? CommitLockWaitMs : 300);
      EXPECT_TRUE(reading.Held());
      a01 = Read(Path("A01"));
      a05 = Read(Path("A05"));
    } catch (const EFOpenError& e) {
      error = e.what();
    }
    if (letGo) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(a01, "new A01");
      EXPECT_EQ(a05, "new A05");
    } else {
      EXPECT_EQ(error, "另一个程序正在保存您的人员数据，数据没有读入。请等它保存完毕或关闭它，然后再试一次。");
      EXPECT_EQ(a01 + a05, "");
      EXPECT_EQ(writer.Finish(), 0);
    }
    ExpectAllOldOrAllNew(true);
  }
}

}  // namespace
