// Two programs' transactions on one program folder: each commit of the user tables runs
// alone, so the tables end whole with one transaction or the other, never mixed; and the
// log keeps the rows of every commit, whichever program wrote it or finished it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include "data/lsupplier_test_fixture.h"

#include "base/crc32.h"
#include "base/killstep.h"
#include "base/scopeguard.h"
#include "base/textcodec.h"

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
// supplier ends, whose end tries it once more: the row is written then.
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

// ---- log rows kept in the program folder from one run to the next

// A kept file of log rows as its page lays it out: the first line, the rows (their count,
// then per row the time, the event's number, and the user and the content in GBK, each
// after its length; numbers little-endian), and the CRC-32 of every byte before it.
std::string KeptFile(const std::string& rows) {
  TMemoryStream out;
  out.WriteBytes("LCLLOGROWS 1\n");
  out.WriteBytes(rows);
  out.WriteU32(crc32::Standard(out.Bytes()));
  return out.Bytes();
}
std::string KeptRows(std::uint32_t count, const std::string& rows) {
  TMemoryStream out;
  out.WriteU32(count);
  out.WriteBytes(rows);
  return out.Bytes();
}
std::string KeptRow(double time, std::uint8_t event, const std::string& user, const std::string& content) {
  TMemoryStream out;
  out.WriteDouble(time);
  out.WriteU8(event);
  for (const std::string& text : {gbk::Encode(user), gbk::Encode(content)}) {
    out.WriteU32(static_cast<std::uint32_t>(text.size()));
    out.WriteBytes(text);
  }
  return out.Bytes();
}

class KeptLogRows : public LocalFolder {
 protected:
  void SetUp() override {
    LocalFolder::SetUp();
    // refused stands for another program's save without its five seconds' wait: the
    // commit lock cannot be had, and a log row waits.
    env.SetHook([this](int, TFileStep step, const std::string& path) {
      if (refused && step == TFileStep::Lock && path == UserFile(FolderCommitLockName)) return EIO;
      if (removalFails && step == TFileStep::Remove && path == Kept()) return EIO;
      return 0;
    });
    from = FileColumn(SysFile("L_Log"), "LogUser").size();
  }
  // Starts as user, the lock refused from his login on (the start's own look at the
  // tables has it before): his login row waits.
  void LoginRefused(const std::string& user, const std::string& password) {
    refused = false;
    upgrade = [this](TLSupplyer&) { refused = true; };
    Relogin(user, password);
    upgrade = nullptr;
  }
  std::string Kept() const { return dir + KeptLogRowsName; }
  // The log's rows since SetUp, each "user|content" (a login's content as "登录").
  Strings Logged() {
    const Strings users = FileColumn(SysFile("L_Log"), "LogUser");
    const Strings contents = FileColumn(SysFile("L_Log"), "LogContent");
    Strings rows;
    for (std::size_t i = from; i < users.size(); ++i)
      rows.push_back(users[i] + "|" + (contents[i].rfind("成功, 从计算机：", 0) == 0 ? "登录" : contents[i]));
    return rows;
  }

  bool refused = false, removalFails = false;
  std::size_t from = 0;
};

// The login's row cannot have the commit lock, and another program saves (holds the lock)
// as the supplier ends: the end does not wait for the lock, and keeps the row in the
// program folder; so does the next run's while the other still saves. Once the lock is
// free, the next start's login takes them into the log before its own, in their order,
// and once: the kept file is gone.
TEST_F(KeptLogRows, RowsThatCannotBeWrittenAtTheEndAreKeptAndLoggedLaterInTheirOrderOnce) {
  TTempFile other;
  ASSERT_EQ(DefaultFileEnv().HoldCommitLock(dir + "LCLUser", 0, other), 0);
  for (const std::string& user : {std::string("clerk"), DefaultPresetLogin()}) {
    SCOPED_TRACE(user);
    LoginRefused(user, user == "clerk" ? "Pw1" : DefaultPresetLogin());
    refused = false;  // the other program's lock alone from here on
    const auto start = std::chrono::steady_clock::now();
    Stop();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_LT(ms.count(), CommitLockWaitMs / 2) << "the end waited for the lock";
    EXPECT_EQ(Logged(), Strings{});
    EXPECT_TRUE(env.IsRegularFile(Kept()));
  }
  other.Release();
  Relogin("clerk", "Pw1");
  EXPECT_EQ(Logged(), (Strings{"clerk|登录", "qelbox|登录", "clerk|登录"}));
  EXPECT_FALSE(env.FileExists(Kept()));
  Relogin(DefaultPresetLogin(), DefaultPresetLogin());
  EXPECT_EQ(Logged(), (Strings{"clerk|登录", "qelbox|登录", "clerk|登录", "qelbox|登录"}));
}

// A write of the kept rows into the log whose removal of their file is cut off (here: it
// fails): the next write of the log finds them there and does not write them again.
TEST_F(KeptLogRows, KeptRowsFoundInTheLogAreNotWrittenAgain) {
  LoginRefused("clerk", "Pw1");
  Stop();
  ASSERT_TRUE(env.IsRegularFile(Kept()));
  refused = false;
  removalFails = true;
  Relogin(DefaultPresetLogin(), DefaultPresetLogin());
  EXPECT_EQ(Logged(), (Strings{"clerk|登录", "qelbox|登录"}));
  EXPECT_TRUE(env.FileExists(Kept()));
  removalFails = false;
  Relogin("clerk", "Pw1");
  EXPECT_EQ(Logged(), (Strings{"clerk|登录", "qelbox|登录", "clerk|登录"}));
  EXPECT_FALSE(env.FileExists(Kept()));
}

// A kept file made by its page's layout, with rows of an earlier run: the next write of
// the log after the start's login could not be made takes them in first, whichever it
// is, with their times, events, users and contents; then the login's row and the write's.
TEST_F(KeptLogRows, TheNextWriteOfTheLogTakesTheKeptRowsInFirst) {
  const struct {
    const char* what;
    std::function<void()> write;
    Strings logged;  // after the kept rows and the login
  } cases[] = {
      {"a row", [this] { S().WriteLogEvent(leDataEdit, "之后"); }, {"qelbox|之后"}},
      {"a commit", [this] { WriteBothTables(S(), "王五"); }, {}},
      {"a purge", [this] { S().PurgeLog("", TDateTime(0), TDateTime(1)); }, {}},
  };
  double early = 45000.5, later = 45000.75;  // 2023-03-15 12:00 and 18:00, a day later each case
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Stop();
    refused = false;
    from = FileColumn(SysFile("L_Log"), "LogUser").size();
    early += 1;
    later += 1;
    DefaultFileEnv().ReplaceFile(Kept(), KeptFile(KeptRows(2, KeptRow(early, leLogin, "张三", "早先一") +
                                                                  KeptRow(later, leDataEdit, "李四", "早先二"))));
    LoginRefused(DefaultPresetLogin(), DefaultPresetLogin());
    EXPECT_EQ(Logged(), Strings{});
    refused = false;
    c.write();
    Strings expected{"张三|早先一", "李四|早先二", "qelbox|登录"};
    expected.insert(expected.end(), c.logged.begin(), c.logged.end());
    EXPECT_EQ(Logged(), expected);
    EXPECT_FALSE(env.FileExists(Kept()));
    TKXClientDataSet log;
    log.SetFileEnv(DefaultFileEnv());
    log.LoadFromFile(SysFile("L_Log"));
    log.SetRecNo(static_cast<int>(from) + 1);
    EXPECT_EQ(log.FieldByName("LogTime")->AsDateTime(), early);
    EXPECT_EQ(log.FieldByName("LogEvent")->AsString(), "UA");
    log.Next();
    EXPECT_EQ(log.FieldByName("LogTime")->AsDateTime(), later);
    EXPECT_EQ(log.FieldByName("LogEvent")->AsString(), "BA");
  }
}

// A run whose login row waits ends while another program saves, and is killed at every
// step of keeping the row: the kept file is as it was (an earlier run's row) or holds the
// row too, never a part of it. Once the lock is free, the next start logs what it holds,
// once, and no temporary file of it is left.
TEST_F(KeptLogRows, AKillAtEveryStepOfKeepingTheRowsLeavesTheFileOldOrNew) {
  Stop();
  const std::string log = DefaultFileEnv().ReadFile(SysFile("L_Log"));
  const std::string earlier = KeptFile(KeptRows(1, KeptRow(45000.5, leLogin, "张三", "早先")));
  const Strings old{"张三|早先", "qelbox|登录"}, whole{"张三|早先", "clerk|登录", "qelbox|登录"};
  int sawOld = 0, sawNew = 0;
  for (int k = 0;; ++k) {
    ASSERT_LT(k, 200) << "the end never ran to its end";
    SCOPED_TRACE("killed at step " + std::to_string(k));
    DefaultFileEnv().ReplaceFile(SysFile("L_Log"), log);
    DefaultFileEnv().ReplaceFile(Kept(), earlier);
    TTempFile other;
    ASSERT_EQ(DefaultFileEnv().HoldCommitLock(dir + "LCLUser", 0, other), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int status = 3;
      try {
        LoginRefused("clerk", "Pw1");
        refused = false;
        env.Reset();
        env.SetHook([k](int i, TFileStep, const std::string&) {
          if (i == k) ::raise(SIGKILL);
          return 0;
        });
        Stop();
        status = 0;
      } catch (...) {
        // told by the status
      }
      ::_exit(status);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    other.Release();
    const bool killed = WIFSIGNALED(status);
    if (!killed) {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    Relogin(DefaultPresetLogin(), DefaultPresetLogin());
    const Strings logged = Logged();
    EXPECT_TRUE(logged == old || logged == whole) << ::testing::PrintToString(logged);
    sawOld += logged == old;
    sawNew += logged == whole;
    EXPECT_FALSE(env.FileExists(Kept()));
    for (const std::string& name : env.ListFolder(dir)) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
    Stop();
    if (!killed) {
      EXPECT_EQ(logged, whole);
      break;
    }
  }
  EXPECT_GT(sawOld, 0);
  EXPECT_GT(sawNew, 1);
}

// A kept file that is not one the supplier wrote, or a folder in its place: the start
// goes on, no row of it is taken, and the log says so once before the login's row; the
// file is removed (a folder stays), and the tables are as they were.
TEST_F(KeptLogRows, AKeptFileThatDoesNotReadIsToldInTheLogAndLosesNothingElse) {
  const std::string row = KeptRow(45000.5, leLogin, "张三", "早先");
  std::string wrongSum = KeptFile(KeptRows(1, row));
  wrongSum[20] ^= 0x01;
  const struct {
    const char* what;
    std::string bytes;  // none: a folder
  } cases[] = {
      {"other bytes", "日志记录"},
      {"empty", std::string("")},
      {"its checksum wrong", wrongSum},
      {"more rows claimed than held", KeptFile(KeptRows(2, row))},
      {"a count of 4294967295", KeptFile(KeptRows(0xffffffffu, row))},
      {"a length past its end", KeptFile(KeptRows(1, row.substr(0, 9) + "\xff\xff\xff\x7f" + row.substr(13)))},
      {"a time outside the calendar", KeptFile(KeptRows(1, KeptRow(std::nan(""), leLogin, "张三", "早先")))},
      {"a time past the calendar's end", KeptFile(KeptRows(1, KeptRow(1e300, leLogin, "张三", "早先")))},
      {"an event of no kind", KeptFile(KeptRows(1, KeptRow(45000.5, 200, "张三", "早先")))},
      {"too large", KeptFile(KeptRows(1, KeptRow(45000.5, leLogin, "张三", std::string(2 << 20, 'x'))))},
      {"a folder", {}},
  };
  const std::string a01 = env.ReadFile(UserFile("A01")), a05 = env.ReadFile(UserFile("A05"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Stop();
    from = FileColumn(SysFile("L_Log"), "LogUser").size();
    std::filesystem::remove_all(Kept());
    if (c.bytes.empty() && std::string(c.what) == "a folder")
      std::filesystem::create_directory(Kept());
    else
      DefaultFileEnv().ReplaceFile(Kept(), c.bytes);
    EXPECT_NO_THROW(Relogin("clerk", "Pw1"));
    ASSERT_FALSE(Stopped());
    const Strings logged = Logged();
    ASSERT_EQ(logged.size(), 2u) << (logged.empty() ? "" : logged[0]);
    EXPECT_EQ(logged[0].rfind("clerk|程序文件夹中等待写入日志的记录文件 LOGWAIT.DAT 不能读取（", 0), 0u) << logged[0];
    EXPECT_EQ(logged[1], "clerk|登录");
    EXPECT_EQ(env.FileExists(Kept()), std::string(c.what) == "a folder");
    S().WriteLogEvent(leDataEdit, "之后");
    EXPECT_EQ(Logged().size(), 3u) << "told once";
    EXPECT_EQ(env.ReadFile(UserFile("A01")), a01);
    EXPECT_EQ(env.ReadFile(UserFile("A05")), a05);
  }
  Stop();
  std::filesystem::remove_all(Kept());
}

INSTANTIATE_TEST_SUITE_P(Cuts, SharedTablesFinishedByEither, ::testing::Range(0, 4),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param % 2 == 0 ? "BeforeItsTable" : "BeforeItsLog") +
                                  (info.param / 2 == 0 ? "ByItsOwnFolder" : "ByTheOtherFolder");
                         });

}  // namespace
}  // namespace lsupplier_test
