// Two programs on one folder of user tables, each holding the tables it read in memory: a
// commit made while another program has written, since this one read them, a table this one
// holds writes nothing and says so; the tables held are then read again (RefreshTables), and
// a write made on them goes through with nothing of the other's lost. Records keep their
// identities through both programs' commits.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <utility>

#include "data/dictedit.h"
#include "data/dicttest_fixture.h"
#include "data/transaction.h"
#include "db/clientdataset.h"
#include "db/packet.h"

namespace {

using namespace dict_test;
using Strings = std::vector<std::string>;

// The small configuration with more schools: P1 has six (1..6), P2 one.
class TwoPrograms : public DictFolder {
 protected:
  void SetUp() override {
    DictFolder::SetUp();
    auto schools = Sup().OpenTable("A05", false, "", "");
    schools->Open();
    for (int seq = 3; seq <= 6; ++seq) schools->AppendRecord({"P1", seq, "学校" + std::to_string(seq)});
    schools->AppendRecord({"P2", 1, "南开大学"});
    schools.reset();
    Stop();
    for (const char* file : {"LCLUser/A01", "LCLUser/A05", "LCLUser/B01", "LCLSys/L_Log"})
      stored[file] = FileBytes(dir + file);
  }

  // The tables and the log as SetUp left them; started.
  void Prepare() {
    Stop();
    for (const auto& [name, bytes] : stored) DefaultFileEnv().ReplaceFile(dir + name, bytes);
    Start();
  }

  // Runs work as another program does: in a process of its own, on data of its own over
  // the same folder, to its end. Its exit status: 0 when work raised nothing.
  int InAnotherProgram(const std::function<void(TDataContext&)>& work) { return EndOf(StartAnotherProgram(work)); }

  // Starts work as InAnotherProgram runs it, and returns once that program has ended or
  // waits for the user tables' commit lock (which this one may hold meanwhile); -1 when it
  // could not be started.
  pid_t StartAnotherProgram(const std::function<void(TDataContext&)>& work) {
    int told[2];
    if (::pipe(told) != 0) return -1;
    const pid_t child = ::fork();
    if (child < 0) {
      ::close(told[0]);
      ::close(told[1]);
      return -1;
    }
    if (child == 0) {
      // The files this program holds open are not the other's: a lock this one holds goes
      // when this one lets it go.
      std::vector<int> open;
      for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) open.push_back(std::stoi(e.path().filename()));
      for (int fd : open)
        if (fd > 2 && fd != told[1]) ::close(fd);
      ::signal(SIGPIPE, SIG_IGN);
      int status = 4;
      try {
        TFaultFileEnv env{DefaultFileEnv()};
        env.SetSyncEnabled(false);
        env.SetLockWaitObserver([&told, waited = false](bool waiting) mutable {
          if (!waiting || std::exchange(waited, true)) return;
          [[maybe_unused]] const ssize_t n = ::write(told[1], "w", 1);
        });
        TSupplierStartValues login;
        login.PresetUserName = login.PresetPassword = "qelbox";
        login.DataSourceName = "Local";
        login.MessageBoxes = &dialogs;
        auto other = TDataContext::StartLocal({dir, &env, login, {}, {}});
        work(*other);
        status = 0;
      } catch (...) {
        // told by the status
      }
      ::_exit(status);
    }
    ::close(told[1]);
    char c = 0;
    while (::read(told[0], &c, 1) < 0 && errno == EINTR) {
    }
    ::close(told[0]);
    return child;
  }

  // The exit status of another program started, once it has ended.
  static int EndOf(pid_t child) {
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // How often the log names a removed school.
  long SchoolsLogged() {
    const Strings log = FileRows(SysFile("L_Log"), {"LogContent"});
    return std::count(log.begin(), log.end(), "删除记录 学历|");
  }

  std::map<std::string, std::string> stored;  // the tables' and the log's files as SetUp left them
};

// Runs work in a transaction of the data's supplier, as the program's writes do: rolled
// back when it or the commit fails, raising what it raised.
void Write(TDataContext& d, const std::function<void()>& work) {
  if (std::exception_ptr pending = RunInTransaction(d.Supplier(), work)) std::rethrow_exception(pending);
}

// Puts a dictionary dataset on the record of the key: a person ("P1"), a unit ("U1") or a
// school ("P1/2").
void Find(TDataSet& ds, const std::string& key) {
  const std::size_t slash = key.find('/');
  bool found = false;
  if (slash != std::string::npos)
    found = ds.Locate("A05__A0100;A05__SEQ",
                      Variant::FromArray({Variant(key.substr(0, slash)), Variant(std::stoi(key.substr(slash + 1)))}), 0);
  else
    found = ds.Locate(key[0] == 'U' ? "B01__B0101" : "A01__A0100", Variant(key), 0);
  if (!found) throw Exception("no record " + key);
}

// Changes of the data, each in the caller's transaction.
void SetField(TDataContext& d, const char* table, const std::string& key, const char* field, const std::string& value) {
  auto ds = d.Dictionary().InfoByName(table).OpenDataSet("");
  ds->Open();
  Find(*ds, key);
  ds->Edit();
  ds->FieldByName(field)->SetAsString(value);
  ds->Post();
}
void Remove(TDataContext& d, const char* table, const std::vector<std::string>& keys) {
  auto ds = d.Dictionary().InfoByName(table).OpenDataSet("");
  ds->Open();
  for (const std::string& key : keys) {
    Find(*ds, key);
    ds->Delete();
  }
}
void AddSchool(TDataContext& d, const char* person, int seq, const char* school) {
  auto ds = d.Dictionary().InfoByName("A05").OpenDataSet("");
  ds->Open();
  ds->AppendRecord({person, seq, school});
}

// What a dataset shows, each row the given columns' texts joined by "|", sorted.
Strings Shown(TDataSet& ds, const std::vector<const char*>& columns) {
  Strings rows;
  for (ds.First(); !ds.Eof(); ds.Next()) {
    std::string row;
    for (const char* c : columns) row += ds.FieldByName(c)->AsString() + "|";
    rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

Strings Sorted(Strings rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}


// The identity of the record a dataset stands on.
std::uint64_t TagOf(TDataSet& ds) { return dynamic_cast<TKXCustomClientDataSet&>(ds).RecordTag(); }

// This program reads the tables; another program then writes and commits; this one writes
// and commits. Whatever the two writes are, and whichever tables this one's write changes,
// its commit writes nothing: the tables and the log stay as the other left them, and the
// refusal names the tables the other wrote. Each case was stored before, against the
// other's write: a school left under a number nobody has, a school without its person, a
// "删除记录" row for a record nobody removed, a change of a row in a table without key
// fields lost.
TEST_F(TwoPrograms, ACommitOverTablesAnotherProgramWroteSinceWritesNothing) {
  using TWork = std::function<void(TDataContext&)>;
  const std::string prefix = "提交失败，更改没有保存：在读入数据之后，另一个程序修改了数据表";
  const std::string after = "。数据将重新读入，请在此基础上重新修改。";
  const struct {
    const char* what;
    TWork theirs, mine;
    std::string named;
  } cases[] = {
      {"they renumber a school, this one removes it",
       [](TDataContext& d) { SetField(d, "A05", "P1/2", "A05__SEQ", "7"); },
       [](TDataContext& d) { Remove(d, "A05", {"P1/2"}); }, "“学历”"},
      {"they add a school of a person, this one removes him",
       [](TDataContext& d) { AddSchool(d, "P2", 2, "复旦大学"); },
       [](TDataContext& d) { Remove(d, "A01", {"P2"}); }, "“学历”"},
      {"they remove a person, this one adds a school of his",
       [](TDataContext& d) { Remove(d, "A01", {"P2"}); },
       [](TDataContext& d) { AddSchool(d, "P2", 2, "同济大学"); }, "“学历”、“人员”"},
      {"this one changes the person's key while they added a school",
       [](TDataContext& d) { AddSchool(d, "P2", 2, "复旦大学"); },
       [](TDataContext& d) { SetField(d, "A01", "P2", "A01__A0100", "P3"); }, "“学历”"},
      {"this one changes a key while they changed another record",
       [](TDataContext& d) { SetField(d, "A05", "P1/1", "A05__SCHOOL", "天津大学"); },
       [](TDataContext& d) { SetField(d, "A05", "P1/3", "A05__SEQ", "9"); }, "“学历”"},
      {"they change a table this one only read",
       [](TDataContext& d) { SetField(d, "A01", "P1", "A01__A0101", "张三丰"); },
       [](TDataContext& d) { SetField(d, "B01", "U1", "B01__B0105", "研究所甲"); }, "“人员”"},
      {"the same field of one record",
       [](TDataContext& d) { SetField(d, "A01", "P1", "A01__A0101", "张三丰"); },
       [](TDataContext& d) { SetField(d, "A01", "P1", "A01__A0101", "张老三"); }, "“人员”"},
  };
  const std::vector<std::string> files = {"LCLUser/A01", "LCLUser/A05", "LCLUser/B01", "LCLSys/L_Log"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Prepare();
    auto people = Dict().InfoByName("A01").OpenDataSet("");
    auto schools = Dict().InfoByName("A05").OpenDataSet("");
    auto units = Dict().InfoByName("B01").OpenDataSet("");
    people->Open();
    schools->Open();
    units->Open();
    ASSERT_EQ(InAnotherProgram([&](TDataContext& d) { Write(d, [&] { c.theirs(d); }); }), 0);
    std::map<std::string, std::string> left;
    for (const std::string& f : files) left[f] = FileBytes(dir + f);
    EXPECT_EQ(MessageOf([&] { Write(*data, [&] { c.mine(*data); }); }), prefix + c.named + after);
    for (const std::string& f : files) EXPECT_TRUE(FileBytes(dir + f) == left[f]) << f << " is as the other left it";
    // Read again, the tables held are the files.
    EXPECT_TRUE(Sup().RefreshTables());
    EXPECT_EQ(Shown(*schools, {"A05__A0100", "A05__SEQ", "A05__SCHOOL"}),
              Sorted(FileRows(UserFile("A05"), {"A05__A0100", "A05__SEQ", "A05__SCHOOL"})));
    EXPECT_EQ(Shown(*people, {"A01__A0100", "A01__A0101"}), Sorted(FileRows(UserFile("A01"), {"A01__A0100", "A01__A0101"})));
  }
}

// A table without key fields is judged alike: a row the other changed is not removed here
// by a commit that read it as it was.
TEST_F(TwoPrograms, ATableWithoutKeyFieldsIsJudgedAlike) {
  WriteTable(UserFile("NOTES"), {S("TOPIC", 20), S("TEXT", 40)}, {{"学习", "一"}, {"工作", "二"}});
  Prepare();
  auto notes = Sup().OpenTable("NOTES", false, "", "");
  notes->Open();
  ASSERT_EQ(InAnotherProgram([&](TDataContext& d) {
              Write(d, [&] {
                auto theirs = d.Supplier().OpenTable("NOTES", false, "", "");
                theirs->Open();
                ASSERT_TRUE(theirs->Locate("TOPIC", Variant("学习"), 0));
                theirs->Edit();
                theirs->FieldByName("TEXT")->SetAsString("一（改）");
                theirs->Post();
              });
            }),
            0);
  ASSERT_TRUE(notes->Locate("TOPIC", Variant("学习"), 0));
  EXPECT_NE(MessageOf([&] { Write(*data, [&] { notes->Delete(); }); }), "");
  EXPECT_EQ(Sorted(FileRows(UserFile("NOTES"), {"TOPIC", "TEXT"})), (Strings{"学习|一（改）|", "工作|二|"}));
}

// After a refusal the tables are read again, and the write made on them goes through:
// removals of both programs all stay, and the log names each once (none for a school the
// other removed first).
TEST_F(TwoPrograms, AWriteMadeAgainOnTheTablesReadAgainKeepsBothProgramsRemovals) {
  const struct {
    const char* what;
    std::vector<std::string> mine, theirs;
    Strings left;  // the schools stored at the end
    long logged;   // "删除记录 学历" rows the two commits add
  } cases[] = {
      {"different schools", {"P1/1", "P1/3", "P1/5"}, {"P1/2", "P1/4"}, {"P1|6|", "P2|1|"}, 5},
      {"the same schools", {"P1/2", "P1/4"}, {"P1/2", "P1/4"}, {"P1|1|", "P1|3|", "P1|5|", "P1|6|", "P2|1|"}, 2},
      {"some of the same", {"P1/1", "P1/2"}, {"P1/2", "P2/1"}, {"P1|3|", "P1|4|", "P1|5|", "P1|6|"}, 3},
  };
  const std::vector<const char*> columns = {"A05__A0100", "A05__SEQ"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Prepare();
    const long before = SchoolsLogged();
    auto schools = Dict().InfoByName("A05").OpenDataSet("");
    schools->Open();
    ASSERT_EQ(InAnotherProgram([&](TDataContext& d) { Write(d, [&] { Remove(d, "A05", c.theirs); }); }), 0);
    EXPECT_NE(MessageOf([&] { Write(*data, [&] { Remove(*data, "A05", c.mine); }); }), "");
    EXPECT_TRUE(Sup().RefreshTables());
    std::vector<std::string> still;
    for (const std::string& key : c.mine)
      if (std::find(c.theirs.begin(), c.theirs.end(), key) == c.theirs.end()) still.push_back(key);
    EXPECT_EQ(MessageOf([&] { Write(*data, [&] { Remove(*data, "A05", still); }); }), "");
    EXPECT_EQ(Sorted(FileRows(UserFile("A05"), columns)), c.left);
    EXPECT_EQ(SchoolsLogged() - before, c.logged);
    EXPECT_EQ(Shown(*schools, columns), c.left);
  }
}

// A table file rebuilt with other columns, or removed, since this program read it refuses
// a commit, and reading the tables again says what to do; the file stays as the other
// left it.
TEST_F(TwoPrograms, ATableFileRebuiltOrRemovedSinceItWasReadRefusesTheCommit) {
  const struct {
    const char* what;
    std::function<void()> other;
    const char* reading;
  } cases[] = {
      {"rebuilt",
       [this] {
         WriteTable(UserFile("A05"), {S("A05__A0100", 10), I("A05__SEQ"), S("A05__SCHOOL", 40), S("A05__MAJOR", 20)},
                    {{"P1", 1, "北京大学", "数学"}});
       },
       "数据库中的数据没有任何改动：数据表“学历”的结构在读入之后已经改变，请重新启动程序"},
      {"removed", [this] { std::filesystem::remove(UserFile("A05")); },
       "数据库中的数据没有任何改动：数据表“学历”的文件在读入之后已被删除，请重新启动程序"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Prepare();
    auto schools = Dict().InfoByName("A05").OpenDataSet("");
    schools->Open();
    c.other();
    const std::string left = std::filesystem::exists(UserFile("A05")) ? FileBytes(UserFile("A05")) : "";
    EXPECT_EQ(MessageOf([&] { Write(*data, [&] { SetField(*data, "A05", "P1/1", "A05__SCHOOL", "天津大学"); }); }),
              "提交失败，更改没有保存：在读入数据之后，另一个程序修改了数据表“学历”。数据将重新读入，请在此基础上重新修改。");
    EXPECT_EQ(std::filesystem::exists(UserFile("A05")) ? FileBytes(UserFile("A05")) : "", left);
    // A write that opens its transaction first is told the same, and none stays open.
    EXPECT_EQ(MessageOf([&] { Write(*data, [&] { SetField(*data, "A05", "P1/1", "A05__SCHOOL", "天津大学"); }); }),
              c.reading);
    EXPECT_EQ(Sup().TransactionDepth(), 0);
    EXPECT_EQ(MessageOf([&] { Sup().RefreshTables(); }), c.reading);
  }
}

// A table file that cannot be read again, or written, when a commit holds the lock: the
// refusal says that nothing was saved, and no file changed.
TEST_F(TwoPrograms, ACommitThatCannotReadOrWriteATableSaysNothingWasSaved) {
  const struct {
    const char* what;
    TFileStep step;
  } cases[] = {{"read", TFileStep::Read}, {"write", TFileStep::Rename}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Prepare();
    auto schools = Dict().InfoByName("A05").OpenDataSet("");
    schools->Open();
    const std::string left = FileBytes(UserFile("A05"));
    bool failed = false;
    fileEnv.SetHook([&](int, TFileStep step, const std::string& path) {
      if (failed || step != c.step || path != UserFile("A05")) return 0;
      failed = true;
      return EIO;
    });
    const std::string refusal = MessageOf([&] { Write(*data, [&] { SetField(*data, "A05", "P1/1", "A05__SCHOOL", "天津大学"); }); });
    fileEnv.SetHook(nullptr);
    EXPECT_TRUE(failed);
    EXPECT_EQ(refusal.rfind("提交失败，更改没有保存：", 0), 0u) << refusal;
    EXPECT_TRUE(FileBytes(UserFile("A05")) == left);
  }
}

// A post outside any transaction refused so is not tried again on the rows as read: the
// next edit starts on the tables read again, and the other program's change stays.
TEST_F(TwoPrograms, AnEditAfterARefusedPostStartsOnTheTablesReadAgain) {
  Prepare();
  auto people = Dict().InfoByName("A01").OpenDataSet("");
  people->Open();
  ASSERT_EQ(InAnotherProgram([&](TDataContext& d) { Write(d, [&] { SetField(d, "A01", "P1", "A01__A0101", "张三丰"); }); }), 0);
  Find(*people, "P1");
  people->Edit();
  people->FieldByName("A01__A0107")->SetAsString("2");
  EXPECT_NE(MessageOf([&] { people->Post(); }), "");
  people->Cancel();
  Find(*people, "P1");
  people->Edit();
  EXPECT_EQ(people->FieldByName("A01__A0101")->AsString(), "张三丰");
  people->FieldByName("A01__A0107")->SetAsString("2");
  EXPECT_EQ(MessageOf([&] { people->Post(); }), "");
  EXPECT_EQ(Sorted(FileRows(UserFile("A01"), {"A01__A0100", "A01__A0101", "A01__A0107"})),
            (Strings{"P1|张三丰|2|", "P2|李四|2|"}));
}

// After a refused commit, a write that opens its transaction before its first change (as
// the grid's tools, the import and the receiving of a package do) goes through on its next
// try: the transaction starts on the tables read again, and the other program's change stays.
TEST_F(TwoPrograms, AWriteThatOpensItsTransactionFirstGoesThroughOnItsNextTry) {
  Prepare();
  auto people = Dict().InfoByName("A01").OpenDataSet("");
  people->Open();
  ASSERT_EQ(InAnotherProgram([&](TDataContext& d) { Write(d, [&] { SetField(d, "A01", "P1", "A01__A0101", "张三丰"); }); }), 0);
  auto mine = [&] { Write(*data, [&] { SetField(*data, "A01", "P1", "A01__A0107", "2"); }); };
  EXPECT_NE(MessageOf(mine), "");
  EXPECT_EQ(MessageOf(mine), "");
  EXPECT_EQ(Sorted(FileRows(UserFile("A01"), {"A01__A0100", "A01__A0101", "A01__A0107"})),
            (Strings{"P1|张三丰|2|", "P2|李四|2|"}));
  Find(*people, "P1");
  EXPECT_EQ(people->FieldByName("A01__A0101")->AsString(), "张三丰");
}

// A table rebuilt (a field added through the dictionary, an index made from the grid) while
// another program stores a school: the rows kept are read, and the file replaced, under
// the commit lock, so the other program's school is stored on the rebuilt table and stays.
TEST_F(TwoPrograms, ARebuildKeepsTheSchoolAnotherProgramStoresWhileItReadsTheTable) {
  const struct {
    const char* what;
    std::function<void(TKXEditDataSetInfo&)> edit;
    std::function<bool(TKXClientDataSet&)> built;
  } cases[] = {
      {"a field added",
       [](TKXEditDataSetInfo& e) {
         TKXFieldInfo degree;
         degree.FieldName = "A05__DEGREE";
         degree.DisplayName = "学位";
         degree.FieldType = ftString;
         degree.FieldSize = 10;
         e.Fields().AddField(degree);
       },
       [](TKXClientDataSet& file) { return file.FindField("A05__DEGREE") != nullptr; }},
      {"an index made", [](TKXEditDataSetInfo& e) { e.Indexes().AddIndex({"IX_SCHOOL", "A05__SCHOOL", 0, 0}); },
       [](TKXClientDataSet& file) { return file.IndexDefs().Find("IX_SCHOOL") != nullptr; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Prepare();
    TKXEditDataSetInfo e(&Dict().InfoByName("A05"));
    c.edit(e);
    // The other program stores its school once the rows are read, as the new file is made.
    bool read = false;
    pid_t other = 0;
    fileEnv.SetHook([&](int, TFileStep step, const std::string& path) {
      if (step == TFileStep::Read && path == UserFile("A05")) read = true;
      if (read && other == 0 && step == TFileStep::Create && path.starts_with(dir + "LCLUser/") &&
          !path.ends_with(FolderCommitLockName))
        other = StartAnotherProgram([](TDataContext& d) {
          Write(d, [&] {
            auto schools = d.Supplier().OpenTable("A05", false, "", "");
            schools->Open();
            schools->AppendRecord({"P2", 2, "复旦大学"});
          });
        });
      return 0;
    });
    const std::string refused = MessageOf([&] { Sup().BuildTable(e, false); });
    fileEnv.SetHook(nullptr);
    ASSERT_GT(other, 0);
    EXPECT_EQ(EndOf(other), 0);
    EXPECT_EQ(refused, "");
    EXPECT_EQ(Sorted(FileRows(UserFile("A05"), {"A05__A0100", "A05__SEQ", "A05__SCHOOL"})),
              (Strings{"P1|1|北京大学|", "P1|2|清华大学|", "P1|3|学校3|", "P1|4|学校4|", "P1|5|学校5|", "P1|6|学校6|",
                       "P2|1|南开大学|", "P2|2|复旦大学|"}));
    TKXClientDataSet file;
    file.SetFileEnv(DefaultFileEnv());
    file.LoadFromFile(UserFile("A05"));
    EXPECT_TRUE(c.built(file));
  }
}

// A record keeps its identity through another program's change of its values and of its
// key; a record stored under the key of one removed is another record.
TEST_F(TwoPrograms, RecordsKeepTheirIdentityAcrossPrograms) {
  Prepare();
  auto schools = Dict().InfoByName("A05").OpenDataSet("");
  schools->Open();
  Find(*schools, "P1/2");
  const std::uint64_t second = TagOf(*schools);
  Find(*schools, "P1/3");
  const std::uint64_t third = TagOf(*schools);
  EXPECT_NE(second, 0u);
  EXPECT_NE(second, third);
  ASSERT_EQ(InAnotherProgram([&](TDataContext& d) {
              Write(d, [&] {
                SetField(d, "A05", "P1/2", "A05__SCHOOL", "复旦大学");
                SetField(d, "A05", "P1/4", "A05__SEQ", "9");
                Remove(d, "A05", {"P1/3"});
                AddSchool(d, "P1", 3, "同济大学");
              });
            }),
            0);
  Find(*schools, "P1/4");
  const std::uint64_t fourth = TagOf(*schools);
  EXPECT_TRUE(Sup().RefreshTables());
  Find(*schools, "P1/2");
  EXPECT_EQ(TagOf(*schools), second) << "its school changed";
  Find(*schools, "P1/9");
  EXPECT_EQ(TagOf(*schools), fourth) << "its number changed";
  Find(*schools, "P1/3");
  EXPECT_EQ(schools->FieldByName("A05__SCHOOL")->AsString(), "同济大学");
  EXPECT_NE(TagOf(*schools), third) << "another school under the number of one removed";
  EXPECT_NE(TagOf(*schools), 0u);
}

// A table file written without record identities (by an earlier version), or whose
// records share one (damaged): every program reading it gives each record the same identity
// of its own, so that a record changed by another program is known as the one read, and one
// stored since under the key of a record removed is another; no write stores two records
// of one identity.
TEST_F(TwoPrograms, RecordsOfATableWithoutIdentitiesOfTheirOwnAreToldApartAlike) {
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared" : "none");
    Prepare();
    Stop();
    TPacket file = ReadPacket(FileBytes(dir + "LCLUser/A05"));
    for (TPacketRow& r : file.rows) r.tag = shared ? 77 : 0;
    DefaultFileEnv().ReplaceFile(dir + "LCLUser/A05", WritePacketBinary(file));
    Start();
    auto schools = Dict().InfoByName("A05").OpenDataSet("");
    schools->Open();
    std::map<std::string, std::uint64_t> read;
    for (const char* key : {"P1/1", "P1/2", "P1/3", "P1/4", "P2/1"}) {
      Find(*schools, key);
      read[key] = TagOf(*schools);
      EXPECT_NE(read[key], 0u) << key;
    }
    std::vector<std::uint64_t> tags;
    for (const auto& [key, tag] : read) tags.push_back(tag);
    std::sort(tags.begin(), tags.end());
    EXPECT_EQ(std::adjacent_find(tags.begin(), tags.end()), tags.end()) << "two records of one identity";
    ASSERT_EQ(InAnotherProgram([&](TDataContext& d) {
                Write(d, [&] {
                  SetField(d, "A05", "P1/2", "A05__SCHOOL", "复旦大学");
                  Remove(d, "A05", {"P1/3"});
                  AddSchool(d, "P1", 3, "同济大学");
                });
              }),
              0);
    EXPECT_TRUE(Sup().RefreshTables());
    Find(*schools, "P1/2");
    EXPECT_EQ(schools->FieldByName("A05__SCHOOL")->AsString(), "复旦大学");
    EXPECT_EQ(TagOf(*schools), read["P1/2"]) << "the record the other program changed";
    Find(*schools, "P1/3");
    EXPECT_NE(TagOf(*schools), read["P1/3"]) << "another school under the number of one removed";
    Find(*schools, "P1/4");
    EXPECT_EQ(TagOf(*schools), read["P1/4"]);
    // The file as written: every record with an identity of its own.
    tags.clear();
    for (const TPacketRow& r : ReadPacket(FileBytes(dir + "LCLUser/A05")).rows) tags.push_back(r.tag);
    std::sort(tags.begin(), tags.end());
    EXPECT_EQ(std::count(tags.begin(), tags.end(), 0u), 0);
    EXPECT_EQ(std::adjacent_find(tags.begin(), tags.end()), tags.end()) << "two records of one identity written";
  }
}

// A table file damaged since it was read (a school's number repeated, the file without
// its indexes): reading it again is refused naming the table and its file, in the
// person's words, and the rows held stay as they were read.
TEST_F(TwoPrograms, ATableFileDamagedSinceItWasReadIsNamedWhenReadAgain) {
  Prepare();
  auto schools = Dict().InfoByName("A05").OpenDataSet("");
  schools->Open();
  const int held = schools->RecordCount();
  TPacket file = ReadPacket(FileBytes(dir + "LCLUser/A05"));
  file.params.erase(std::remove_if(file.params.begin(), file.params.end(),
                                   [](const TPacketParam& p) { return p.name == kPacketIndexParam; }),
                    file.params.end());
  file.rows.push_back(file.rows.front());
  file.rows.back().tag = 0;
  DefaultFileEnv().ReplaceFile(dir + "LCLUser/A05", WritePacketBinary(file));
  try {
    Sup().RefreshTables();
    ADD_FAILURE() << "read again";
  } catch (const std::exception& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("数据表“学历”（文件 LCLUser/A05）不能读取："), std::string::npos) << what;
    const std::string words = what.substr(what.find("不能读取："));
    EXPECT_TRUE(std::none_of(words.begin(), words.end(), [](char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }))
        << what;
  }
  EXPECT_EQ(schools->RecordCount(), held);
}

// RefreshTables brings the tables held in memory up to another program's commit: an open
// dataset of the people stays on its person and shows his new name, and a dataset of his
// schools under it shows the schools as stored. It does nothing inside a transaction, and
// answers false when no file changed.
TEST_F(TwoPrograms, RefreshTablesShowsAnotherProgramsCommitInTheOpenDatasets) {
  Prepare();
  auto people = Dict().InfoByName("A01").OpenDataSet("A01__A0100");
  people->Open();
  TDataSource master(people.get());
  auto schools = Sup().OpenTable("A05", false, "", "A05__A0100;A05__SEQ");
  Sup().SetMasterSource(*schools, &master, "A01__A0100");
  schools->Open();
  EXPECT_FALSE(Sup().RefreshTables()) << "nothing changed";
  ASSERT_EQ(InAnotherProgram([&](TDataContext& d) {
              Write(d, [&] {
                SetField(d, "A01", "P1", "A01__A0101", "张三丰");
                Remove(d, "A05", {"P1/2"});
                AddSchool(d, "P1", 7, "复旦大学");
              });
            }),
            0);
  Sup().StartTransaction();
  EXPECT_FALSE(Sup().RefreshTables()) << "inside a transaction";
  Sup().Rollback();
  EXPECT_EQ(people->FieldByName("A01__A0101")->AsString(), "张三");
  EXPECT_TRUE(Sup().RefreshTables());
  EXPECT_EQ(people->FieldByName("A01__A0100")->AsString(), "P1");
  EXPECT_EQ(people->FieldByName("A01__A0101")->AsString(), "张三丰");
  EXPECT_EQ(Shown(*schools, {"A05__SEQ"}), (Strings{"1|", "3|", "4|", "5|", "6|", "7|"}));
  people->Next();
  EXPECT_EQ(Shown(*schools, {"A05__SCHOOL"}), Strings{"南开大学|"});
  EXPECT_FALSE(Sup().RefreshTables()) << "nothing changed since";
}

}  // namespace
