// The log rows of a commit and its tables, across failures and kills: the log names the
// records a commit removed whenever its tables are new, and none of them while they are
// old, also after a kill of the commit or of the start that finishes it.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>

#include "base/crc32.h"
#include "data/dicttest_fixture.h"
#include "data/transaction.h"

namespace {

using namespace dict_test;
using Strings = std::vector<std::string>;

// The small configuration with 家庭成员 (A79) beside 学历 (A05): P1 has two schools and
// two family members, both deleted with him.
class CommitLog : public DictFolder {
 protected:
  void ExtraDescriptions() override {
    AddTable("A79", "家庭成员");
    AddFields("A79", {{"A79__A0100", "编号", "A", 10, true, true},
                      {"A79__SEQ", "序号", "I", 0, true, true},
                      {"A79__NAME", "姓名", "A", 20}});
    AddRefer("A79", "A01", "A79__A0100", "D", "A01__A0100");
    WriteTable(UserFile("A79"), {S("A79__A0100", 10), I("A79__SEQ"), S("A79__NAME", 20)},
               {{"P1", 1, "张父"}, {"P1", 2, "张母"}});
  }
  void SetUp() override {
    DictFolder::SetUp();
    Stop();
    for (const auto& [name, columns] : SystemTables())
      if (name == "L_Log") WriteTable(SysFile(name), columns);
    for (const char* table : {"LCLUser/A01", "LCLUser/A05", "LCLUser/A79", "LCLSys/L_Log"})
      stored[table] = FileBytes(dir + table);
    // Files put back between runs are not synced: many runs stay quick.
    quick.SetSyncEnabled(false);
  }

  // The tables as SetUp left them, an empty log and nothing else in the two folders;
  // started.
  void Prepare() {
    Restore(stored);
    Start();
  }

  // The files a commit changes or leaves (the tables, the log, a journal and temporary
  // files), by name in the two folders.
  std::map<std::string, std::string> Snapshot() {
    std::map<std::string, std::string> files;
    for (const auto& [name, bytes] : stored) files[name] = FileBytes(dir + name);
    for (const std::string& name : Leftovers()) files[name] = FileBytes(dir + name);
    return files;
  }
  // The files given put back (by name in the two folders), and no other journal or
  // temporary file; stopped.
  void Restore(const std::map<std::string, std::string>& files) {
    Stop();
    for (const std::string& name : Leftovers()) std::filesystem::remove(dir + name);
    for (const auto& [name, bytes] : files) quick.ReplaceFile(dir + name, bytes);
  }

  // What the tables hold, each row "table|values".
  Strings Tables() {
    Strings rows;
    for (const auto& [table, columns] : std::map<std::string, std::vector<const char*>>{
             {"A01", {"A01__A0100"}}, {"A05", {"A05__A0100", "A05__SEQ"}}, {"A79", {"A79__A0100", "A79__SEQ"}}})
      for (const std::string& row : FileRows(UserFile(table), columns)) rows.push_back(table + "|" + row);
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  Strings LogContents() { return FileRows(SysFile("L_Log"), {"LogContent"}); }
  // The deletes the log records, sorted.
  Strings DeletesLogged() {
    Strings deletes;
    for (const std::string& entry : LogContents())
      if (entry.rfind("删除记录", 0) == 0) deletes.push_back(entry);
    std::sort(deletes.begin(), deletes.end());
    return deletes;
  }
  // Temporary files and journals left in the two folders.
  Strings Leftovers() {
    Strings left;
    for (const char* folder : {"LCLUser/", "LCLSys/"})
      for (const auto& e : std::filesystem::directory_iterator(dir + folder)) {
        const std::string name = e.path().filename().string();
        if (TFileEnv::IsTempName(name) || name == CommitJournalName) left.push_back(folder + name);
      }
    std::sort(left.begin(), left.end());
    return left;
  }

  // Runs work in a transaction as the program's writes do: rolled back when it fails,
  // raising what the commit raised (a pending one too).
  static void Write(CommitLog& t, const std::function<void()>& work) {
    if (std::exception_ptr pending = RunInTransaction(t.Sup(), work)) std::rethrow_exception(pending);
  }
  // A write of the program.
  struct TWrite {
    const char* what;
    std::function<void(CommitLog&)> write;
    Strings tables;   // what the tables hold once it is made
    Strings deletes;  // what the log then names, sorted
  };
  static std::vector<TWrite> Writes() {
    return {
        {"a school and a family member removed",
         [](CommitLog& t) {
           auto schools = t.Dict().InfoByName("A05").OpenDataSet("");
           auto family = t.Dict().InfoByName("A79").OpenDataSet("");
           Write(t, [&] {
             schools->Open();
             family->Open();
             if (!schools->Locate("A05__SEQ", Variant(2), 0) || !family->Locate("A79__SEQ", Variant(1), 0))
               throw Exception("the records are not there");
             schools->Delete();
             family->Delete();
           });
         },
         {"A01|P1|", "A01|P2|", "A05|P1|1|", "A79|P1|2|"},
         {"删除记录 学历|", "删除记录 家庭成员|"}},
        {"the person removed with his records",
         [](CommitLog& t) {
           auto people = t.Dict().InfoByName("A01").OpenDataSet("");
           Write(t, [&] {
             people->Open();
             if (!people->Locate("A01__A0100", Variant("P1"), 0)) throw Exception("P1 is not there");
             people->Delete();
           });
         },
         {"A01|P2|"},
         {"删除记录 人员|", "删除记录 学历|", "删除记录 学历|", "删除记录 家庭成员|", "删除记录 家庭成员|"}},
    };
  }

  // The file steps of the write, made after a first one that stored what the dictionary
  // keeps of its tables.
  std::vector<std::pair<TFileStep, std::string>> StepsOf(const TWrite& w) {
    Prepare();
    w.write(*this);
    Prepare();
    fileEnv.Reset();
    w.write(*this);
    return fileEnv.Steps();
  }

  // After a start: the tables old and no delete logged, or the tables as the write makes
  // them and every record it removed logged once; nothing left over. True when new.
  bool ExpectOldWithoutItsLogOrNewWithIt(const TWrite& w, const Strings& old) {
    Start();
    const Strings tables = Tables();
    const bool made = tables != old;
    EXPECT_EQ(tables, made ? w.tables : old);
    EXPECT_EQ(DeletesLogged(), made ? w.deletes : Strings{});
    EXPECT_EQ(Leftovers(), Strings{});
    return made;
  }

  std::map<std::string, std::string> stored;  // the tables' and the log's files as SetUp left them
  TFaultFileEnv quick{DefaultFileEnv()};
};

// Each write of Writes() with half of its steps, in a test of its own: a kill at every step
// takes a while. The parameter is the write's index times two, plus 0 for the steps of even
// number (and the failures on the log's files) or 1 for the steps of odd number.
class CommitLogOfWrite : public CommitLog, public ::testing::WithParamInterface<int> {};

// A write that removes records, killed at each file step (and failing at each step on the
// log's files): after the next start either the tables are old and the log names no
// delete, or they are new and the log names every record removed, once.
TEST_P(CommitLogOfWrite, AKillAtEveryStepOfTheCommitLeavesItsLogWithItsTables) {
  const TWrite w = Writes()[static_cast<std::size_t>(GetParam() / 2)];
  const int half = GetParam() % 2;
  SCOPED_TRACE(w.what);
  Prepare();
  const Strings old = Tables();
  int made = 0, runs = 0;
  // The steps are met in order, each once: the count tells even from odd.
  int met = 0;
  ForEachChangingStepFailedOrKilled(
      fileEnv, [&] { Prepare(); }, [&] { w.write(*this); },
      [&](const std::string& what) {
        SCOPED_TRACE(what);
        made += ExpectOldWithoutItsLogOrNewWithIt(w, old);
        ++runs;
      },
      [&](TFileStep, const std::string& path) { return half == 0 && path.find("LCLSys") != std::string::npos; },
      [&](TFileStep, const std::string&) { return met++ % 2 == half; });
  EXPECT_GT(made, 0);
  EXPECT_LT(made, runs);
}

INSTANTIATE_TEST_SUITE_P(Writes, CommitLogOfWrite, ::testing::Range(0, 4),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param / 2 == 0 ? "ASchoolAndAFamilyMember" : "ThePerson") +
                                  (info.param % 2 == 0 ? "EvenSteps" : "OddSteps");
                         });

// A commit killed past its point of commit, before a table or before the log is in place,
// leaves its journal; the start that finishes it is killed at each of its steps until it
// let the commit lock go: the next start puts the tables and the log in place, every
// record removed logged once.
TEST_F(CommitLog, AKillOfTheStartThatFinishesTheJournalLeavesTheLogWithTheTables) {
  const TWrite w = Writes()[1];
  const auto commitSteps = StepsOf(w);
  const auto journal = std::find(commitSteps.begin(), commitSteps.end(),
                                 std::make_pair(TFileStep::Rename, UserFile(CommitJournalName)));
  ASSERT_NE(journal, commitSteps.end());
  // Killed before its first table's rename, and before the log's.
  std::vector<int> cuts;
  cuts.push_back(static_cast<int>(std::find_if(journal + 1, commitSteps.end(), [](const auto& s) {
                                    return s.first == TFileStep::Rename;
                                  }) - commitSteps.begin()));
  cuts.push_back(static_cast<int>(std::find(commitSteps.begin(), commitSteps.end(),
                                            std::make_pair(TFileStep::Rename, SysFile("L_Log"))) -
                                  commitSteps.begin()));
  for (const int cut : cuts) {
    SCOPED_TRACE("the commit killed at step " + std::to_string(cut));
    ASSERT_LT(cut, static_cast<int>(commitSteps.size()));
    Prepare();
    ASSERT_TRUE(supplier_test::RunKilledAtStep(fileEnv, cut, [&] { w.write(*this); }));
    const auto left = Snapshot();
    ASSERT_EQ(left.count("LCLUser/" + std::string(CommitJournalName)), 1u);
    Restore(left);
    fileEnv.Reset();
    Start();
    const auto startSteps = fileEnv.Steps();
    const auto settled = std::find(startSteps.begin(), startSteps.end(),
                                   std::make_pair(TFileStep::Close, UserFile(FolderCommitLockName)));
    ASSERT_NE(settled, startSteps.end());
    for (int k = 0; k <= settled - startSteps.begin(); ++k) {
      const auto& [step, path] = startSteps[static_cast<std::size_t>(k)];
      if (step == TFileStep::Read || step == TFileStep::Stat || step == TFileStep::List) continue;
      SCOPED_TRACE("the start killed at step " + std::to_string(k) + " (" + FileStepName(step) + " " + path + ")");
      Restore(left);
      ASSERT_TRUE(supplier_test::RunKilledAtStep(fileEnv, k, [&] { Start(); }));
      Start();
      EXPECT_EQ(Tables(), w.tables);
      EXPECT_EQ(DeletesLogged(), w.deletes);
      EXPECT_EQ(Leftovers(), Strings{});
    }
  }
}

// A commit whose log cannot be put in place at once is pending: the log rows written
// after it wait until its journal puts the log in place, and are added to it then; a
// purge of the log is refused meanwhile. Nothing is lost or doubled, also after a start.
TEST_F(CommitLog, LogRowsAfterAPendingCommitWaitForItsLog) {
  const TWrite w = Writes()[0];
  Prepare();
  const Strings logins = LogContents();
  bool failing = true;
  fileEnv.SetHook([&](int, TFileStep step, const std::string& path) {
    return failing && step == TFileStep::Rename && path == SysFile("L_Log") ? EIO : 0;
  });
  const std::string saved = MessageOf([&] { w.write(*this); });
  EXPECT_EQ(saved.rfind("提交的更改已保存", 0), 0u) << saved;
  EXPECT_EQ(Tables(), w.tables);
  Sup().WriteLogEvent(leDataEdit, "之后一");
  EXPECT_EQ(LogContents(), logins);
  EXPECT_EQ(MessageOf([&] { Sup().PurgeLog("", TDateTime(0), TDateTime(1e6)); }),
            "日志没有清除：上次提交的更改还没有全部就位，请稍后再试");
  failing = false;
  Sup().WriteLogEvent(leDataEdit, "之后二");
  Strings expected = logins;
  for (const char* row : {"删除记录 学历|", "删除记录 家庭成员|", "之后一|", "之后二|"}) expected.push_back(row);
  EXPECT_EQ(LogContents(), expected);
  EXPECT_EQ(Leftovers(), Strings{});
  Start();
  EXPECT_EQ(Tables(), w.tables);
  EXPECT_EQ(DeletesLogged(), w.deletes);
  const Strings after = LogContents();
  EXPECT_EQ(std::count(after.begin(), after.end(), "之后一|"), 1);
}

// A purge of the log is a write of the log: the rows that wait for a pending commit's log
// go into the log it writes (once its journal has put the commit's log in place), and not
// again at the supplier's end.
TEST_F(CommitLog, APurgeTakesTheLogRowsThatWaitAlong) {
  const TWrite w = Writes()[0];
  Prepare();
  bool failing = true;
  fileEnv.SetHook([&](int, TFileStep step, const std::string& path) {
    return failing && step == TFileStep::Rename && path == SysFile("L_Log") ? EIO : 0;
  });
  MessageOf([&] { w.write(*this); });
  Sup().WriteLogEvent(leDataEdit, "之后一");
  failing = false;
  Sup().PurgeLog("", TDateTime(0), TDateTime(1));  // nothing of today
  Strings logged = LogContents();
  EXPECT_EQ(std::count(logged.begin(), logged.end(), "之后一|"), 1);
  EXPECT_EQ(DeletesLogged(), w.deletes);
  Stop();
  logged = LogContents();
  EXPECT_EQ(std::count(logged.begin(), logged.end(), "之后一|"), 1);
}

// A journal planted with log rows for a log written in another program folder: its rows
// claim more than their bytes hold (a count of 4,294,967,295, or of 2 with one row's bytes
// cut short). The start reads no rows of it, leaves the log as it was (but for the start's login), and starts.
TEST_F(CommitLog, AJournalsLogRowsThatClaimMoreThanTheyHoldAreNotRead) {
  for (const char* rows : {"ffffffff", "02000000", "0200000000000000000000000002000000"}) {
    SCOPED_TRACE(rows);
    Prepare();
    const Strings log = LogContents();
    Stop();
    std::string body = "LCLJOURNAL 1\npid 99999999\n../LCLSys/.L_Log.tmp-99999999-0badf00d\t../LCLSys/L_Log\t1:1\t";
    body += std::string(rows) + "\n";
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(crc32::Standard(body)));
    quick.ReplaceFile(UserFile(CommitJournalName), body + "end 1 " + crc + "\n");
    EXPECT_NO_THROW(Start());
    // The log as it was, with the start's login.
    Strings after = LogContents();
    ASSERT_EQ(after.size(), log.size() + 1);
    after.pop_back();
    EXPECT_EQ(after, log);
    EXPECT_EQ(Leftovers(), Strings{});
  }
}

// While another holds the user tables' commit lock, a start leaves a journal and every
// temporary file it names alone, the log's in the system tables' folder too; the next
// start finishes it whole.
TEST_F(CommitLog, AStartThatCannotTakeTheCommitLockSweepsNoFileTheJournalNames) {
  const TWrite w = Writes()[0];
  const auto steps = StepsOf(w);
  const int cut = static_cast<int>(std::find(steps.begin(), steps.end(),
                                             std::make_pair(TFileStep::Rename, UserFile(CommitJournalName))) -
                                   steps.begin()) + 1;
  Prepare();
  const Strings old = Tables();
  ASSERT_TRUE(supplier_test::RunKilledAtStep(fileEnv, cut, [&] { w.write(*this); }));
  Stop();
  const Strings left = Leftovers();
  ASSERT_EQ(left.size(), 4u);  // the journal and three temporary files
  {
    TTempFile held;
    ASSERT_EQ(DefaultFileEnv().HoldCommitLock(dir + "LCLUser", 0, held), 0);
    Start();
    EXPECT_EQ(Leftovers(), left);
    EXPECT_EQ(Tables(), old);
    Stop();
  }
  Start();
  EXPECT_EQ(Tables(), w.tables);
  EXPECT_EQ(DeletesLogged(), w.deletes);
  EXPECT_EQ(Leftovers(), Strings{});
}

// The stored log keeps no change log, after a login, a row written on its own and a
// commit's rows.
TEST_F(CommitLog, TheStoredLogHoldsNoChangeLog) {
  auto changes = [&] {
    TKXClientDataSet log;
    log.SetFileEnv(DefaultFileEnv());
    log.LoadFromFile(SysFile("L_Log"));
    return log.ChangeCount();
  };
  Prepare();
  EXPECT_EQ(LogContents().size(), 1u);
  EXPECT_EQ(changes(), 0);
  Sup().WriteLogEvent(leDataEdit, "一行");
  EXPECT_EQ(changes(), 0);
  Writes()[0].write(*this);
  EXPECT_EQ(LogContents().size(), 4u);
  EXPECT_EQ(changes(), 0);
}

}  // namespace
