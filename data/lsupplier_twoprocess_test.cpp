// Two programs' transactions on one program folder: each commit of the user tables runs
// alone, so the tables end whole with one transaction or the other, never mixed; and the
// log keeps the rows of every commit, whichever program wrote it or finished it.
#include <algorithm>
#include <memory>

#include "data/lsupplier_test_fixture.h"

#include "base/killstep.h"
#include "base/scopeguard.h"

namespace lsupplier_test {
namespace {

// A second program folder beside dir ("<dir>_second/", made anew) with copies of dir's
// LCLSys and LCLCode and dir's LCLUser through a symbolic link: two programs sharing the
// person's tables, each with its own log. The caller removes it.
std::string SecondFolderSharingTables(const std::string& dir) {
  const std::string second = dir.substr(0, dir.size() - 1) + "_second/";
  std::filesystem::remove_all(second);
  std::filesystem::create_directories(second);
  for (const char* folder : {"LCLSys", "LCLCode"})
    std::filesystem::copy(dir + folder, second + folder, std::filesystem::copy_options::recursive);
  std::filesystem::create_directory_symlink(dir + "LCLUser", second + "LCLUser");
  return second;
}

using Strings = std::vector<std::string>;

// One transaction over both user tables: the name of person 1 and the school of his first
// school row become who's.
void WriteBothTables(TLSupplyer& s, const std::string& who) {
  auto a01 = s.OpenTable("A01", false, "", "A01__ID");
  auto a05 = s.OpenTable("A05", false, "", "");
  a01->Open();
  a05->Open();
  s.StartTransaction();
  try {
    if (!a01->Locate("A01__ID", Variant("1"), 0)) throw Exception("no person 1");
    a01->Edit();
    a01->FieldByName("A01__NAME")->SetAsString(who);
    a01->Post();
    a05->First();
    a05->Edit();
    a05->FieldByName("A05__SCHOOL")->SetAsString(who + "大学");
    a05->Post();
    s.Commit();
  } catch (...) {
    s.Rollback();
    throw;
  }
}

// Another program's transaction is stopped inside its commit, just before its journal is
// put in place; this one's commit comes meanwhile and the other then goes on. The other is
// told its change is saved; this one, which read the tables before, is refused naming
// them, and writes nothing: both tables end with the other's transaction, never mixed.
TEST_F(LocalFolder, TwoProgramsTransactionsOverTwoTablesEndWholeOneAfterTheOther) {
  const std::string journal = UserFile(CommitJournalName);
  const std::string lock = UserFile(FolderCommitLockName);
  TStoppedWriter other(
      DefaultFileEnv(),
      [&](TFileStep step, const std::string& path) { return step == TFileStep::Rename && path == journal; },
      [&](TFaultFileEnv& otherEnv) {
        TSupplierStartValues login;
        login.PresetUserName = login.PresetPassword = "qelbox";
        login.DataSourceName = "Local";
        login.MessageBoxes = &dialogs;
        auto s = TBaseSupplyer::CreateWith<TLSupplyer>(login, dir, otherEnv, nullptr);
        WriteBothTables(*s, "甲");
        return 0;
      });
  ASSERT_TRUE(other.WaitStopped());
  // This program's commit lets the other go on when it comes to the commit lock, or (where
  // it takes none) once it has replaced its first table.
  int renames = 0;
  bool letGo = false;
  env.SetHook([&](int, TFileStep step, const std::string& path) {
    const bool table = step == TFileStep::Rename && (path == UserFile("A01") || path == UserFile("A05"));
    if (!letGo && ((step == TFileStep::Lock && path == lock) || (table && ++renames == 2))) {
      letGo = true;
      EXPECT_EQ(other.Finish(), 0) << "the other program's change is saved";
    }
    return 0;
  });
  EXPECT_EQ(MessageOf([&] { WriteBothTables(S(), "乙"); }),
            "提交失败，更改没有保存：在读入数据之后，另一个程序修改了数据表“人员基本情况”、“学历”。"
            "数据将重新读入，请在此基础上重新修改。")
      << "this program's change is refused";
  env.SetHook(nullptr);
  EXPECT_TRUE(letGo);
  Relogin("qelbox", "qelbox");  // a start finishes what a journal holds
  EXPECT_EQ(FileColumn(UserFile("A01"), "A01__NAME"), (Strings{"甲", "李四"}));
  EXPECT_EQ(FileColumn(UserFile("A05"), "A05__SCHOOL"), (Strings{"甲大学", "清华大学", "南开大学"}));
}

// Two program folders share one folder of user tables (the second's LCLUser a symlink to
// the first's). A start on the second while a program of the first commits, stopped
// between the renames of its two tables, reads under the tables' commit lock: it waits
// for the commit and reads the person whole, both tables as the commit left them, never
// one new and the other old.
TEST_F(LocalFolder, AStartBesideACommitOfASharedTableFolderReadsNoHalfOfIt) {
  const std::string second = SecondFolderSharingTables(dir);
  TScopeExit removeSecond([&] { std::filesystem::remove_all(second); });
  auto login = [&] {
    TSupplierStartValues values;
    values.PresetUserName = values.PresetPassword = "qelbox";
    values.DataSourceName = "Local";
    values.MessageBoxes = &dialogs;
    return values;
  };
  // Stopped before the second of its two tables' renames.
  int renames = 0;
  TStoppedWriter other(
      DefaultFileEnv(),
      [&](TFileStep step, const std::string& path) {
        return step == TFileStep::Rename && (path == UserFile("A01") || path == UserFile("A05")) && ++renames == 2;
      },
      [&](TFaultFileEnv& otherEnv) {
        auto s = TBaseSupplyer::CreateWith<TLSupplyer>(login(), dir, otherEnv, nullptr);
        WriteBothTables(*s, "甲");
        return 0;
      });
  ASSERT_TRUE(other.WaitStopped());
  const bool a01New = FileColumn(UserFile("A01"), "A01__NAME")[0] == "甲";
  ASSERT_NE(a01New, FileColumn(UserFile("A05"), "A05__SCHOOL")[0] == "甲大学") << "one table new, the other old";
  // The other program goes on once the start's reading comes to the lock.
  TFaultFileEnv readerEnv{DefaultFileEnv()};
  bool reading = false, letGo = false;
  readerEnv.SetHook([&](int, TFileStep step, const std::string& path) {
    if (reading && !letGo && step == TFileStep::Lock && path == second + "LCLUser/" + FolderCommitLockName) {
      letGo = true;
      EXPECT_EQ(other.Finish(), 0) << "the other program's change is saved";
    }
    return 0;
  });
  auto reader = TBaseSupplyer::CreateWith<TLSupplyer>(login(), second, readerEnv, nullptr);
  reading = true;
  reader->BeginReadingAtStart();
  auto a01 = reader->OpenTable("A01", false, "", "A01__ID");
  auto a05 = reader->OpenTable("A05", false, "", "");
  a01->Open();
  a05->Open();
  reader->EndReadingAtStart();
  EXPECT_TRUE(letGo);
  EXPECT_EQ(Values(*a01, "A01__NAME"), (Strings{"甲", "李四"}));
  EXPECT_EQ(Values(*a05, "A05__SCHOOL"), (Strings{"甲大学", "清华大学", "南开大学"}));
}

// ---- the log under two writers

// The folder with a third table, 合同 (A10), beside 学历: two programs remove records of
// different tables, and each commit logs its "删除记录" rows.
class TwoWritersOfTheLog : public LocalFolder {
 protected:
  void SetUp() override {
    LocalFolder::SetUp();
    WriteEmptyTable(UserFile("A10"), {{"A10__ID", ftString, 10}, {"A10__NAME", ftString, 20}},
                    {{"1", "甲合同"}, {"2", "乙合同"}});
    AppendSystemRow(stTable, {{"TableName", "A10"}, {"TableTitle", "合同"}});
  }

  TSupplierStartValues Login() {
    TSupplierStartValues values;
    values.PresetUserName = values.PresetPassword = "qelbox";
    values.DataSourceName = "Local";
    values.MessageBoxes = &dialogs;
    return values;
  }
  // Removes the record of table whose field holds value.
  static void Remove(TLSupplyer& s, const char* table, const char* field, const char* value) {
    auto ds = s.OpenTable(table, false, "", "");
    ds->Open();
    if (!ds->Locate(field, Variant(value), 0)) throw Exception(std::string("no ") + value);
    ds->Delete();
  }
  // Another program on folder that removes the school 清华大学, stopped before the first
  // step of its commit (after its journal is in place when afterJournal) that stopAt picks.
  std::unique_ptr<TStoppedWriter> RemoverOfASchool(const std::string& folder, TStoppedWriter::TPick stopAt,
                                                   bool afterJournal) {
    const std::string journal = UserFile(CommitJournalName);
    auto journalSeen = std::make_shared<bool>(false);
    return std::make_unique<TStoppedWriter>(
        DefaultFileEnv(),
        [=](TFileStep step, const std::string& path) {
          if (step == TFileStep::Rename && path == journal && afterJournal && !*journalSeen) {
            *journalSeen = true;
            return false;
          }
          return (!afterJournal || *journalSeen) && stopAt(step, path);
        },
        [this, folder](TFaultFileEnv& otherEnv) {
          auto s = TBaseSupplyer::CreateWith<TLSupplyer>(Login(), folder, otherEnv, nullptr);
          Remove(*s, "A05", "A05__SCHOOL", "清华大学");
          return 0;
        });
  }
  // How often the log of the program folder names row.
  static long Logged(const std::string& folder, const std::string& row) {
    const std::vector<std::string> log = FileColumn(folder + "LCLSys/L_Log", "LogContent");
    return std::count(log.begin(), log.end(), row);
  }
};

// A write of the log by this program while another program's commit that removes a school
// holds the commit lock (stopped before its journal is put in place; it goes on when this
// program comes to the lock, or, where the write takes none, when it has read the log and
// writes its new content): the log is read once the other's commit is made, and keeps its
// "删除记录 学历" row with this program's own rows, also after a start.
class TwoWritersOfTheLogEach : public TwoWritersOfTheLog, public ::testing::WithParamInterface<int> {};

TEST_P(TwoWritersOfTheLogEach, AWriteOfTheLogKeepsTheRowsOfACommitItWaitedFor) {
  const struct {
    const char* row;  // what this program's write logs
    std::function<void(TLSupplyer&)> write;
  } cases[] = {
      {"删除记录 合同", [](TLSupplyer& s) { Remove(s, "A10", "A10__NAME", "甲合同"); }},
      {"一行", [](TLSupplyer& s) { s.WriteLogEvent(leDataEdit, "一行"); }},
      {nullptr, [](TLSupplyer& s) { s.PurgeLog("", TDateTime(0), TDateTime(1)); }},
  };
  const auto& c = cases[GetParam()];
  const std::string journal = UserFile(CommitJournalName), lock = UserFile(FolderCommitLockName);
  auto other = RemoverOfASchool(
      dir, [&](TFileStep step, const std::string& path) { return step == TFileStep::Rename && path == journal; },
      false);
  ASSERT_TRUE(other->WaitStopped());
  bool letGo = false;
  env.SetHook([&](int, TFileStep step, const std::string& path) {
    const bool logTemp = step == TFileStep::Create && path.find("LCLSys/.L_Log.tmp-") != std::string::npos;
    if (!letGo && ((step == TFileStep::Lock && path == lock) || logTemp)) {
      letGo = true;
      EXPECT_EQ(other->Finish(), 0) << "the other program's change is saved";
    }
    return 0;
  });
  EXPECT_EQ(MessageOf([&] { c.write(S()); }), "");
  env.SetHook(nullptr);
  EXPECT_TRUE(letGo);
  for (const char* when : {"as written", "after a start"}) {
    SCOPED_TRACE(when);
    EXPECT_EQ(Logged(dir, "删除记录 学历"), 1);
    if (c.row) {
      EXPECT_EQ(Logged(dir, c.row), 1);
    }
    Relogin("qelbox", "qelbox");
  }
  EXPECT_EQ(FileColumn(UserFile("A05"), "A05__SCHOOL"), (Strings{"北京大学", "南开大学"}));
  if (GetParam() == 0) {
    EXPECT_EQ(FileColumn(UserFile("A10"), "A10__NAME"), Strings{"乙合同"});
  }
}

INSTANTIATE_TEST_SUITE_P(Writes, TwoWritersOfTheLogEach, ::testing::Range(0, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == 0 ? "ACommit" : info.param == 1 ? "ARowOnItsOwn" : "ThePurge");
                         });

// Two program folders share one folder of user tables (the second's LCLUser a symlink to
// the first's), each with its own LCLSys. A commit of the first that removes a school is
// killed with its journal in place, before its table is replaced or before its log is;
// the next start of either folder finishes it: the school is gone, and one of the two logs
// names its removal, once, also after both have started again. No temporary file is left.
class SharedTablesFinishedByEither : public TwoWritersOfTheLog, public ::testing::WithParamInterface<int> {};

TEST_P(SharedTablesFinishedByEither, ACommitKilledWithItsJournalIsLoggedOnce) {
  const bool beforeTheLog = GetParam() % 2 == 1, bySecond = GetParam() / 2 == 1;
  const std::string second = SecondFolderSharingTables(dir);
  TScopeExit removeSecond([&] { std::filesystem::remove_all(second); });
  Stop();
  const std::string cut = beforeTheLog ? SysFile("L_Log") : UserFile("A05");
  auto other = RemoverOfASchool(
      dir, [&](TFileStep step, const std::string& path) { return step == TFileStep::Rename && path == cut; }, true);
  ASSERT_TRUE(other->WaitStopped());
  other->Kill();
  ASSERT_TRUE(std::filesystem::exists(UserFile(CommitJournalName)));
  auto logged = [&] { return Logged(dir, "删除记录 学历") + Logged(second, "删除记录 学历"); };
  {
    auto finisher = TBaseSupplyer::CreateWith<TLSupplyer>(Login(), bySecond ? second : dir, env, nullptr);
    EXPECT_FALSE(std::filesystem::exists(UserFile(CommitJournalName)));
    EXPECT_EQ(FileColumn(UserFile("A05"), "A05__SCHOOL"), (Strings{"北京大学", "南开大学"}));
    EXPECT_EQ(logged(), 1);
  }
  for (const std::string& folder : {dir, second}) TBaseSupplyer::CreateWith<TLSupplyer>(Login(), folder, env, nullptr);
  EXPECT_EQ(logged(), 1);
  for (const std::string& folder : {dir + "LCLSys", second + "LCLSys", dir + "LCLUser"})
    for (const auto& e : std::filesystem::directory_iterator(folder))
      EXPECT_FALSE(TFileEnv::IsTempName(e.path().filename().string())) << e.path();
}

// ---- log rows that wait for the commit lock

// Another program holding the user tables' commit lock: a child process stopped while it
// holds it, until it is let go and ends (Finish), the lock going with it.
std::unique_ptr<TStoppedWriter> HolderOfTheCommitLock(const std::string& dir) {
  const std::string look = dir + "held";
  auto holder = std::make_unique<TStoppedWriter>(
      DefaultFileEnv(), [look](TFileStep step, const std::string& path) { return step == TFileStep::Stat && path == look; },
      [dir, look](TFaultFileEnv& files) {
        TTempFile held;
        if (files.HoldCommitLock(dir + "LCLUser", 0, held)) return 1;
        files.FileExists(look);  // stopped here, holding the lock
        return 0;
      });
  return holder->WaitStopped() ? std::move(holder) : nullptr;
}

// The log's rows of the clerk's logins.
int ClerksLogins(const std::string& dir) {
  int logins = 0;
  for (const std::string& user : FileColumn(dir + "LCLSys/L_Log", "LogUser")) logins += user == "clerk";
  return logins;
}

// The clerk logs in while another program holds the commit lock through his start: the
// login waits for it as a commit waits, and keeps its row. The lock comes free as his
// supplier ends, whose end waits for it as a commit does: the row is written then.
TEST_F(LocalFolder, ALoginRowThatWaitedForTheCommitLockIsWrittenAtTheSuppliersEnd) {
  Stop();
  auto holder = HolderOfTheCommitLock(dir);
  ASSERT_TRUE(holder);
  Relogin("clerk", "Pw1");
  EXPECT_EQ(ClerksLogins(dir), 0) << "the lock is held";
  bool letGo = false;
  env.SetHook([&](int, TFileStep step, const std::string& path) {
    if (!letGo && step == TFileStep::Lock && path == UserFile(FolderCommitLockName)) {
      letGo = true;
      EXPECT_EQ(holder->Finish(), 0);
    }
    return 0;
  });
  Stop();
  EXPECT_TRUE(letGo);
  EXPECT_EQ(ClerksLogins(dir), 1);
  EXPECT_EQ(FileColumn(SysFile("L_Log"), "LogContent").back().rfind("成功, 从计算机：", 0), 0u);
}

// An idle moment tries the lock again for the row that waits, without waiting for it: in
// a while (the supplier asks its idle driver for a wake then), not at every idle moment.
// Once the lock is free the row is written there, before the supplier ends, and only once.
TEST_F(LocalFolder, ALoginRowThatWaitedForTheCommitLockIsWrittenAtAnIdleMomentOnceTheLockIsFree) {
  struct TRecordingDriver : TIdleDriver {
    explicit TRecordingDriver(std::vector<int>& w) : wakes(w) {}
    void Wake() override {}
    void WakeAfter(int ms) override { wakes.push_back(ms); }
    std::vector<int>& wakes;
  };
  std::vector<int> wakes;  // each wake asked for, in milliseconds from then
  idleDriver = [&](TIdleThread&) { return std::make_unique<TRecordingDriver>(wakes); };
  Stop();
  auto holder = HolderOfTheCommitLock(dir);
  ASSERT_TRUE(holder);
  Relogin("clerk", "Pw1");
  TIdleThread& idle = *S().IdleThread();
  ASSERT_EQ(wakes.size(), 1u);
  EXPECT_GT(wakes[0], 0);
  EXPECT_TRUE(idle.Step());
  EXPECT_EQ(ClerksLogins(dir), 0) << "the lock is held";
  EXPECT_EQ(wakes.size(), 2u) << "tried again in a while";
  EXPECT_TRUE(idle.Done());
  EXPECT_EQ(holder->Finish(), 0);
  idle.SetDone(false);  // as the driver does when the time has come
  EXPECT_TRUE(idle.Step());
  EXPECT_EQ(ClerksLogins(dir), 1);
  EXPECT_EQ(wakes.size(), 2u);
  EXPECT_TRUE(idle.Done());
  Stop();
  EXPECT_EQ(ClerksLogins(dir), 1);
}

INSTANTIATE_TEST_SUITE_P(Cuts, SharedTablesFinishedByEither, ::testing::Range(0, 4),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param % 2 == 0 ? "BeforeItsTable" : "BeforeItsLog") +
                                  (info.param / 2 == 0 ? "ByItsOwnFolder" : "ByTheOtherFolder");
                         });

}  // namespace
}  // namespace lsupplier_test
