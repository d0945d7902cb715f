// Two programs on one folder of user tables, each holding the tables it read in memory: a
// commit applies its own changes to the tables as stored, so that what the other program
// committed since this one read them stays; a record both changed (or one changed and the
// other removed) refuses the later commit, which writes nothing; "删除记录" is logged for
// what a commit really removed; and the tables held in memory are brought up to the files.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>

#include "data/dicttest_fixture.h"
#include "data/transaction.h"

namespace {

using namespace dict_test;
using Strings = std::vector<std::string>;

// The small configuration with more schools: P1 has six (1..6), P2 one.
class CommitMerge : public DictFolder {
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
  int InAnotherProgram(const std::function<void(TDataContext&)>& work) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
      int status = 4;
      try {
        TFaultFileEnv env{DefaultFileEnv()};
        env.SetSyncEnabled(false);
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
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

// This program reads the schools; another program then removes some and commits; this
// one removes some of those it read and commits. Every school either removed stays
// removed, and the log names each removal once: none for a school the other removed
// first. The schools this program holds are then those written.
TEST_F(CommitMerge, RemovalsOfTwoProgramsOfOneTableAreAllKeptAndEachLoggedOnce) {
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
    EXPECT_EQ(MessageOf([&] { Write(*data, [&] { Remove(*data, "A05", c.mine); }); }), "");
    EXPECT_EQ(Sorted(FileRows(UserFile("A05"), columns)), c.left);
    EXPECT_EQ(SchoolsLogged() - before, c.logged);
    EXPECT_EQ(Shown(*schools, columns), c.left);
  }
}

// This program reads the people and the schools; another program then changes, removes or
// adds a record and commits; this one changes, removes or adds the same record, and a
// unit, in one transaction. A change of another field than the other's is merged into
// the record as stored, and so is a change both made alike; a field both changed
// differently, a record changed here that the other removed, one removed here that the
// other changed, and a key both stored with different values refuse the commit naming the
// record: nothing of it is stored (the unit neither).
TEST_F(CommitMerge, ARecordBothProgramsChangedIsMergedFieldByFieldOrRefusesTheLaterCommit) {
  using TWork = std::function<void(TDataContext&)>;
  const std::string refused = "提交失败，更改没有保存：下列记录读入之后已被另一个程序改动：";
  const struct {
    const char* what;
    TWork theirs, mine;
    std::string refusal;  // empty: stored
    Strings people;       // key, name and sex of each person stored at the end
    Strings schools;      // key and school of each school of P2 stored at the end
  } cases[] = {
      {"another field of the person",
       [](TDataContext& d) { SetField(d, "A01", "P1", "A01__A0101", "张三丰"); },
       [](TDataContext& d) { SetField(d, "A01", "P1", "A01__A0107", "2"); },
       "",
       {"P1|张三丰|2|", "P2|李四|2|"},
       {"P2|1|南开大学|"}},
      {"the same field alike",
       [](TDataContext& d) { SetField(d, "A01", "P1", "A01__A0101", "张三丰"); },
       [](TDataContext& d) { SetField(d, "A01", "P1", "A01__A0101", "张三丰"); },
       "",
       {"P1|张三丰|1|", "P2|李四|2|"},
       {"P2|1|南开大学|"}},
      {"the same field differently",
       [](TDataContext& d) { SetField(d, "A01", "P1", "A01__A0101", "张三丰"); },
       [](TDataContext& d) { SetField(d, "A01", "P1", "A01__A0101", "张老三"); },
       refused + "人员（编号=P1）已被修改",
       {"P1|张三丰|1|", "P2|李四|2|"},
       {"P2|1|南开大学|"}},
      {"a person changed here that the other removed",
       [](TDataContext& d) { Remove(d, "A01", {"P2"}); },
       [](TDataContext& d) { SetField(d, "A01", "P2", "A01__A0101", "李五"); },
       refused + "人员（编号=P2）已被删除",
       {"P1|张三|1|"},
       {}},
      {"a person removed here that the other changed",
       [](TDataContext& d) { SetField(d, "A01", "P2", "A01__A0101", "李五"); },
       [](TDataContext& d) { Remove(d, "A01", {"P2"}); },
       refused + "人员（编号=P2）已被修改",
       {"P1|张三|1|", "P2|李五|2|"},
       {"P2|1|南开大学|"}},
      {"a school both added differently",
       [](TDataContext& d) { AddSchool(d, "P2", 2, "复旦大学"); },
       [](TDataContext& d) { AddSchool(d, "P2", 2, "同济大学"); },
       refused + "学历（编号=P2，序号=2）已被存入",
       {"P1|张三|1|", "P2|李四|2|"},
       {"P2|1|南开大学|", "P2|2|复旦大学|"}},
      {"a school both added alike",
       [](TDataContext& d) { AddSchool(d, "P2", 2, "复旦大学"); },
       [](TDataContext& d) { AddSchool(d, "P2", 2, "复旦大学"); },
       "",
       {"P1|张三|1|", "P2|李四|2|"},
       {"P2|1|南开大学|", "P2|2|复旦大学|"}},
      {"the person's schools rebuilt here with the values read, one changed by the other",
       [](TDataContext& d) { SetField(d, "A05", "P2/1", "A05__SCHOOL", "天津大学"); },
       [](TDataContext& d) {
         Remove(d, "A05", {"P2/1"});
         AddSchool(d, "P2", 1, "南开大学");
         AddSchool(d, "P2", 2, "同济大学");
       },
       "",
       {"P1|张三|1|", "P2|李四|2|"},
       {"P2|1|天津大学|", "P2|2|同济大学|"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Prepare();
    auto people = Dict().InfoByName("A01").OpenDataSet("");
    auto schools = Dict().InfoByName("A05").OpenDataSet("");
    people->Open();
    schools->Open();
    ASSERT_EQ(InAnotherProgram([&](TDataContext& d) { Write(d, [&] { c.theirs(d); }); }), 0);
    EXPECT_EQ(MessageOf([&] {
                Write(*data, [&] {
                  SetField(*data, "B01", "U1", "B01__B0105", "研究所甲");
                  c.mine(*data);
                });
              }),
              c.refusal);
    const Strings p2Schools = FileRows(UserFile("A05"), {"A05__A0100", "A05__SEQ", "A05__SCHOOL"});
    Strings stored;
    std::copy_if(p2Schools.begin(), p2Schools.end(), std::back_inserter(stored),
                 [](const std::string& row) { return row.rfind("P2|", 0) == 0; });
    EXPECT_EQ(Sorted(FileRows(UserFile("A01"), {"A01__A0100", "A01__A0101", "A01__A0107"})), c.people);
    EXPECT_EQ(Sorted(stored), c.schools);
    EXPECT_EQ(FileRows(UserFile("B01"), {"B01__B0105"})[0], c.refusal.empty() ? "研究所甲|" : "第一研究所|");
    if (c.refusal.empty()) {
      // The rows held are those written.
      EXPECT_EQ(Shown(*people, {"A01__A0100", "A01__A0101", "A01__A0107"}), c.people);
    }
  }
}

// A table file rebuilt with other columns, or removed, since this program read it refuses
// a commit that changes the table, saying so; the file stays as the other left it.
TEST_F(CommitMerge, ATableFileRebuiltOrRemovedSinceItWasReadRefusesTheCommit) {
  const struct {
    const char* what;
    std::function<void()> other;
    const char* refusal;
  } cases[] = {
      {"rebuilt",
       [this] {
         WriteTable(UserFile("A05"), {S("A05__A0100", 10), I("A05__SEQ"), S("A05__SCHOOL", 40), S("A05__MAJOR", 20)},
                    {{"P1", 1, "北京大学", "数学"}});
       },
       "提交失败，更改没有保存：数据表“学历”的结构在读入之后已经改变"},
      {"removed", [this] { std::filesystem::remove(UserFile("A05")); },
       "提交失败，更改没有保存：数据表“学历”的文件在读入之后已被删除"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Prepare();
    auto schools = Dict().InfoByName("A05").OpenDataSet("");
    schools->Open();
    c.other();
    const std::string left = FileBytes(UserFile("A05"));
    EXPECT_EQ(MessageOf([&] { Write(*data, [&] { SetField(*data, "A05", "P1/1", "A05__SCHOOL", "天津大学"); }); }),
              c.refusal);
    EXPECT_TRUE(FileBytes(UserFile("A05")) == left) << "the file is as the other left it";
  }
}

// A refusal names at most 15 records, then how many there are.
TEST_F(CommitMerge, ARefusalNamesFifteenRecordsAndThenTheirCount) {
  Prepare();
  std::vector<std::string> keys;
  for (int seq = 2; seq <= 17; ++seq) {
    AddSchool(*data, "P2", seq, "学校");
    keys.push_back("P2/" + std::to_string(seq));
  }
  auto schools = Dict().InfoByName("A05").OpenDataSet("");
  schools->Open();
  auto renameAll = [&](TDataContext& d, const std::string& school) {
    Write(d, [&] {
      for (const std::string& key : keys) SetField(d, "A05", key, "A05__SCHOOL", school);
    });
  };
  ASSERT_EQ(InAnotherProgram([&](TDataContext& d) { renameAll(d, "复旦大学"); }), 0);
  const std::string refusal = MessageOf([&] { renameAll(*data, "同济大学"); });
  std::string named = "提交失败，更改没有保存：下列记录读入之后已被另一个程序改动：";
  for (int seq = 2; seq <= 16; ++seq) named += "学历（编号=P2，序号=" + std::to_string(seq) + "）已被修改；";
  EXPECT_EQ(refusal, named + "等，共 16 条记录");
}

// RefreshTables brings the tables held in memory up to another program's commit: an open
// dataset of the people stays on its person and shows his new name, and a dataset of his
// schools under it shows the schools as stored. It does nothing inside a transaction, and
// answers false when no file changed.
TEST_F(CommitMerge, RefreshTablesShowsAnotherProgramsCommitInTheOpenDatasets) {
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
