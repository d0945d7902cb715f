// Two programs whose folders share the person's tables (the second folder's LCLUser a
// symbolic link to the first's): the program in the window read the person at its start,
// and the other, a process of its own, changes or removes him meanwhile, also while the
// window's question waits for an answer. What the window's program does next is done on
// the person as stored then: nothing it read before is written back over the other's.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "app/ui/twousers_fixture.h"
#include "base/scopeguard.h"
#include "data/personrecords.h"
#include "data/transaction.h"
#include "exchange/receive_test_util.h"
#include "report/form/catchup.h"
#include "report/form/formdata.h"

namespace sample_test {
namespace {

constexpr const char* kName = "A01__A0101";    // 姓名
constexpr const char* kTitle = "A01__A0177";   // 专业技术职务
constexpr const char* kHealth = "A01__A0187";  // 健康状况

// ---- what the other program does, each in a transaction of its own

void Write(TSampleData& d, const std::function<void()>& work) {
  if (const std::exception_ptr failed = RunInTransaction(d.Supplier(), work)) std::rethrow_exception(failed);
}

// A table of the user's view, on the record of the key (fields: a ';' list).
std::unique_ptr<TDataSet> RecordOf(TSampleData& d, const char* table, const char* fields, const Variant& key) {
  auto ds = d.Dictionary().InfoByName(table).OpenDataSet("");
  ds->Open();
  if (!ds->Locate(fields, key, 0)) throw Exception(std::string("no such record in ") + table);
  return ds;
}

void SetPersonField(TSampleData& d, const char* field, const char* value) {
  Write(d, [&] {
    auto person = RecordOf(d, "A01", "A01__A0100", Variant("0001"));
    person->Edit();
    person->FieldByName(field)->SetAsString(value);
    person->Post();
  });
}

void SetAppraisalResult(TSampleData& d, int year, const char* result) {
  Write(d, [&] {
    auto appraisal = RecordOf(d, "A15", "A15__A0100;A15__A1521", Variant::FromArray({Variant("0001"), Variant(year)}));
    appraisal->Edit();
    appraisal->FieldByName("A15__A1517")->SetAsString(result);
    appraisal->Post();
  });
}

// The values of the record a dataset stands on.
std::vector<std::pair<std::string, Variant>> ValuesOf(TDataSet& ds) {
  std::vector<std::pair<std::string, Variant>> values;
  for (const auto& f : ds.Fields())
    if (f->FieldKind() == fk::fkData) values.emplace_back(f->FieldName(), f->Value());
  return values;
}

// A school of the person stored under that 序号, a copy of his first one named so.
void AddSchool(TSampleData& d, int number, const char* name) {
  Write(d, [&] {
    auto schools = RecordOf(d, "A08", "A08__A0100;A08__A0800", Variant::FromArray({Variant("0001"), Variant(1)}));
    const auto first = ValuesOf(*schools);
    schools->Append();
    for (const auto& [field, value] : first) schools->FieldByName(field)->SetValue(value);
    schools->FieldByName("A08__A0800")->SetAsString(std::to_string(number));
    schools->FieldByName("A08__A0807")->SetAsString(name);
    schools->Post();
  });
}

// 删除 of the person: his records removed in one transaction, as 删除 removes them.
void RemoveThePerson(TSampleData& d, TRootDB& tree) {
  Write(d, [&] { ClearNodeData(tree.Root(), CurrentPersonKey(*tree.Root())); });
}

// The person removed, and another person typed under his number 0001 (王芳).
void TypeAnotherUnderHisNumber(TSampleData& d, TRootDB& tree) {
  const auto him = ValuesOf(*RecordOf(d, "A01", "A01__A0100", Variant("0001")));
  RemoveThePerson(d, tree);
  Write(d, [&] {
    auto people = d.Dictionary().InfoByName("A01").OpenDataSet("");
    people->Open();
    people->Append();
    for (const auto& [field, value] : him) people->FieldByName(field)->SetValue(value);
    people->FieldByName(kName)->SetAsString("王芳");
    people->Post();
  });
}

// A package of the person as stored (name given: under that name) into file.
void MakePackage(TSampleData& d, TRootDB& tree, const std::string& file, const char* name = nullptr) {
  const std::shared_ptr<TPDXSessionList> sessions = NewPDXSessionList(DefaultFileEnv());
  if (!name) {
    receive_test::GeneratePackage(tree, DefaultFileEnv(), *sessions, file, false);
    return;
  }
  d.Supplier().StartTransaction();
  TScopeExit rollBack([&] { d.Supplier().Rollback(); });
  TDataSet* person = tree.Root()->DataSet();
  person->Edit();
  person->FieldByName(kName)->SetAsString(name);
  person->Post();
  receive_test::GeneratePackage(tree, DefaultFileEnv(), *sessions, file, false);
}

// 接收报送 of the package over the person, as the window receives.
void ReceiveOverThePerson(TSampleData& d, TRootDB& tree, const std::string& file) {
  TRecordedDialogs boxes;
  TReceivingExchange receiving(DefaultFileEnv(), boxes);
  Write(d, [&] {
    ClearNodeData(tree.Root(), CurrentPersonKey(*tree.Root()));
    receiving.ReceiveSubmission(tree, file, false, false, 1);
  });
}

class SharedTables : public TwoUsers {
 protected:
  SharedTables() { clerkFirst = false; }
  void SetUp() override {
    TwoUsers::SetUp();
    second = dir.substr(0, dir.size() - 1) + "_second/";
    std::filesystem::remove_all(second);
    std::filesystem::create_directories(second);
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      if (name == "LCLUser" || name.rfind(".", 0) == 0) continue;
      std::filesystem::copy(entry.path(), second + name, std::filesystem::copy_options::recursive);
    }
    std::filesystem::create_directory_symlink(dir + "LCLUser", second + "LCLUser");
    package = second + "package.RPU";
  }
  void TearDown() override {
    env.SetHook(nullptr);
    window.reset();
    std::filesystem::remove_all(second);
    TwoUsers::TearDown();
  }
  using TWork = std::function<void(TSampleData&, TRootDB&)>;
  // The other program: a process of its own on the second folder, its data started as the
  // supervisor and the person's tree open, doing work. Empty when it went through, else
  // what it said.
  std::string InOtherProgram(const TWork& work) {
    int said[2];
    if (::pipe(said) != 0) return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(said[0]);
      std::string failed;
      try {
        TRecordedDialogs boxes;
        auto other = StartSampleData(second, DefaultFileEnv(), SampleSupervisor, SampleSupervisor, &boxes);
        TRootDB tree(other->Supplier(), other->Dictionary());
        tree.SetDBName("RYXX");
        tree.Open();
        work(*other, tree);
      } catch (const std::exception& e) {
        failed = std::string("failed: ") + e.what();
      } catch (...) {
        failed = "failed";
      }
      if (!failed.empty()) (void)!::write(said[1], failed.data(), failed.size());
      ::_exit(0);
    }
    ::close(said[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(said[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(said[0]);
    int status = -1;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the other program ended abnormally " + text;
    return text;
  }
  bool OtherProgramRemovesThePerson() { return InOtherProgram(RemoveThePerson).empty(); }
  int StoredRecords() {
    int n = 0;
    for (const char* table : {"A01", "A08", "A19", "A79", "A14", "A15"})
      n += static_cast<int>(Stored(table, std::string(table) + "__A0100").size());
    return n;
  }
  // Each stored school's person: none of another person, nor without one.
  Strings SchoolsOwners() { return Stored("A08", "A08__A0100"); }
  // The window's program restarted on its folder (as the supervisor), the form saved as
  // a person closes the window; answers: the start's questions.
  void Restart(std::deque<bool> answers = {}) { StartAs(false, {}, std::move(answers)); }

  std::string second;
};

// The person removed by the other program: a change typed here and checked is not stored,
// and the person is not stored again; the user is told so, naming him, and the form shows
// the tables as they are. No removal is logged here.
TEST_F(SharedTables, APersonTheOtherProgramRemovedIsNotStoredAgain) {
  ASSERT_GT(StoredRecords(), 10);
  ASSERT_TRUE(OtherProgramRemovesThePerson());
  ASSERT_EQ(StoredRecords(), 0);
  ASSERT_GT(DeletesLogged(second, env).size(), 10u);
  const std::size_t logged = DeletesLogged(dir, env).size();
  ASSERT_TRUE(SelectField("A01__A0101"));
  TypeIn("李文博Z");
  SaveAnswering({true});
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("李文博"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("已被删除"), std::string::npos) << errors[0];
  EXPECT_EQ(StoredRecords(), 0);
  EXPECT_TRUE(window->Core().RootDB()->Root()->StoreDataSet()->IsEmpty());
  SaveAnswering({true});
  EXPECT_TRUE(errors.empty()) << errors[0];
  EXPECT_EQ(StoredRecords(), 0);
  EXPECT_EQ(DeletesLogged(dir, env).size(), logged);
}

// The person removed by the other program, 删除 here too: he is told there is nobody to
// remove, and his log gains no removal.
TEST_F(SharedTables, ADeleteAfterTheOtherProgramsLogsNothing) {
  ASSERT_TRUE(OtherProgramRemovesThePerson());
  const std::size_t logged = DeletesLogged(dir, env).size();
  DeleteThePerson();
  EXPECT_TRUE(errors.empty()) << errors[0];
  EXPECT_TRUE(script.Questions().empty()) << script.Questions()[0];
  EXPECT_EQ(script.Messages(), std::vector<std::string>{mainwin_text::NothingToClear});
  EXPECT_EQ(DeletesLogged(dir, env).size(), logged);
  EXPECT_EQ(StoredRecords(), 0);
}

// ---- the other program's commit while a question of the window waits

// 删除 and 接收报送 (a package of the person as stored, three schools): while the window asks
// whether to go on, the other program stores a new school of the person. Once answered 是,
// the person goes with every record of his, the other's school too: 删除 leaves no record,
// 接收报送 exactly the package's schools.
TEST_F(SharedTables, WhatTheOtherStoredWhileAskedGoesWithThePerson) {
  struct Case {
    const char* what;
    int key;
    const char* question;
    Strings schools;  // the person's, by 序号, afterwards
    int records;      // every record of the tables afterwards (-1: not counted)
  };
  ASSERT_EQ(InOtherProgram([&](TSampleData& d, TRootDB& tree) { MakePackage(d, tree, package); }), "");
  for (const Case& c : {Case{"删除", Qt::Key_D, mainwin_text::ConfirmClear, {}, 0},
                        Case{"接收报送", Qt::Key_I, mainwin_text::ConfirmReceive,
                             {"1 南京市第一中学 ", "2 东南大学 408", "3 南京大学 308"}, -1}}) {
    SCOPED_TRACE(c.what);
    // The person as he was before the case (删除 removed him): received from the package.
    if (c.key == Qt::Key_I) {
      ASSERT_EQ(InOtherProgram([&](TSampleData& d, TRootDB& tree) { ReceiveOverThePerson(d, tree, package); }), "");
    }
    Restart();
    std::string other = "not run";
    script.OnShown = [&](const TRecordedDialogs::TBox& box) {
      if (box.Text == c.question) other = InOtherProgram([](TSampleData& d, TRootDB&) { AddSchool(d, 4, "河海大学"); });
    };
    Press(c.key);
    script.OnShown = nullptr;
    EXPECT_EQ(other, "");
    EXPECT_TRUE(errors.empty()) << errors[0];
    EXPECT_EQ(script.Questions(), Strings{c.question});
    EXPECT_EQ(Schools(), c.schools);
    EXPECT_EQ(SchoolsOwners().size(), c.schools.size()) << "no school of nobody";
    if (c.records >= 0) {
      EXPECT_EQ(StoredRecords(), c.records);
    }
  }
}

// While 删除's question waits, the other program replaces the person: it removes him and
// types another under his number, or receives a package of another numbered 0001 over him.
// The 是 deletes nothing, saying that the person on the form is gone.
class ReplacedWhileAsked : public SharedTables, public ::testing::WithParamInterface<bool> {};

TEST_P(ReplacedWhileAsked, DeletesNothing) {
  const bool received = GetParam();
  if (received) {
    ASSERT_EQ(InOtherProgram([&](TSampleData& d, TRootDB& tree) { MakePackage(d, tree, package, "王芳"); }), "");
  }
  std::string other = "not run";
  std::map<std::string, std::string> tables;
  script.OnShown = [&](const TRecordedDialogs::TBox& box) {
    if (box.Text != mainwin_text::ConfirmClear) return;
    other = InOtherProgram([&](TSampleData& d, TRootDB& tree) {
      if (received)
        ReceiveOverThePerson(d, tree, package);
      else
        TypeAnotherUnderHisNumber(d, tree);
    });
    tables = Tables();
  };
  DeleteThePerson();
  script.OnShown = nullptr;
  ASSERT_EQ(other, "");
  EXPECT_EQ(errors, Strings{mainwin_text::PersonGoneBeforeClear});
  EXPECT_EQ(StoredPerson(kName), "王芳");
  EXPECT_TRUE(Tables() == tables) << "nothing deleted";
}

INSTANTIATE_TEST_SUITE_P(ByTheOtherProgram, ReplacedWhileAsked, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Received" : "TypedAnew"; });

// Both programs typed 专业技术职务; the window's check asks about it, and meanwhile the other
// program removes the person. Answered 否, the check stores nothing of the window's (its new
// school neither), tells the person was deleted, naming him, and does not say the data is
// valid.
TEST_F(SharedTables, APersonRemovedWhileTheCheckAsksIsNotStoredAgain) {
  Type(kTitle, "教授");
  TypeSchool(3, "河海大学");
  ASSERT_EQ(InOtherProgram([](TSampleData& d, TRootDB&) { SetPersonField(d, kTitle, "研究员"); }), "");
  bool removed = false;
  script.OnShown = [&](const TRecordedDialogs::TBox& box) {
    if (box.Question && box.Text != mainwin_text::SavedAskCheck) removed = OtherProgramRemovesThePerson();
  };
  SaveAnswering({true, false});
  script.OnShown = nullptr;
  ASSERT_TRUE(removed);
  ASSERT_EQ(script.Questions().size(), 2u);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("李文博"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("已被删除"), std::string::npos) << errors[0];
  EXPECT_EQ(script.Messages(), Strings{});
  EXPECT_EQ(StoredRecords(), 0);
}

// ---- the other program's commit between the window's reading and its write

// The other program commits just before the window's check takes the tables' commit lock
// to write (after its catch-up): the check writes nothing then, reads the tables again and
// writes once more. A field the other changed beside the one the window changed: both are
// stored, nobody asked. The same field: the window is asked once, 否 keeps the other's.
TEST_F(SharedTables, ACheckAfterTheOthersCommitStoresBothChanges) {
  struct Case {
    const char* field;  // the other program's
    const char* theirs;
    std::deque<bool> answers;  // after 是 to the check
    std::string title, health;  // stored afterwards
    std::size_t questions;      // besides whether to check
  };
  for (const Case& c : {Case{kHealth, "2", {}, "教授", "2", 0}, Case{kTitle, "研究员", {false}, "研究员", "1", 1}}) {
    SCOPED_TRACE(c.field);
    Restart();
    Type(kTitle, "教授");
    // The commit lock is taken to read the tables again, then to write: the other program
    // commits before the second.
    int locks = 0;
    std::string other = "not run";
    env.SetHook([&](int, TFileStep step, const std::string& path) {
      if (step == TFileStep::Lock && path.find("LCLUser") != std::string::npos && ++locks == 2)
        other = InOtherProgram([&](TSampleData& d, TRootDB&) { SetPersonField(d, c.field, c.theirs); });
      return 0;
    });
    std::deque<bool> answers{true};
    answers.insert(answers.end(), c.answers.begin(), c.answers.end());
    SaveAnswering(answers);
    env.SetHook(nullptr);
    EXPECT_EQ(other, "");
    EXPECT_TRUE(errors.empty()) << errors[0];
    EXPECT_EQ(script.Questions().size(), 1 + c.questions);
    EXPECT_EQ(script.Messages(), Strings{mainwin_text::DataValid});
    EXPECT_EQ(StoredPerson(kTitle), c.title);
    EXPECT_EQ(StoredPerson(kHealth), c.health);
    // As before the case.
    ASSERT_EQ(InOtherProgram([](TSampleData& d, TRootDB&) {
                SetPersonField(d, kTitle, "高级工程师");
                SetPersonField(d, kHealth, "1");
              }),
              "");
  }
}

// The window's check after the other program stored a school: each typed a new one, both
// numbered 4. The window's takes the next number (5), and both are stored.
TEST_F(SharedTables, ASchoolTypedInBothProgramsTakesTheNextNumber) {
  TypeSchool(3, "河海大学");
  ASSERT_EQ(Column("学历学位", "A08__A0800").back(), "4");
  ASSERT_EQ(InOtherProgram([](TSampleData& d, TRootDB&) { AddSchool(d, 4, "清华大学"); }), "");
  Check();
  EXPECT_TRUE(script.Questions().size() == 1u) << script.Questions().back();
  EXPECT_EQ(Schools(), (Strings{"1 南京市第一中学 ", "2 东南大学 408", "3 南京大学 308", "4 清华大学 ", "5 河海大学 "}));
}

// ---- a question that holds nothing

// The start brings the window's own copy (its typing saved unchecked) up to the tables and
// asks about the field both programs changed. While it asks, the other program starts and
// commits: its start reads its data at once (no refusal after a wait for the tables), and
// its commit goes through within a few seconds. Answered 否, the other's value of the field
// stays, and the window's check then keeps what the other committed meanwhile.
TEST_F(SharedTables, WhileTheStartAsksAnotherProgramStartsAndCommits) {
  Type(kTitle, "教授");
  SaveUnchecked();
  ASSERT_EQ(InOtherProgram([](TSampleData& d, TRootDB&) { SetPersonField(d, kTitle, "研究员"); }), "");
  std::string other = "not run";
  double seconds = -1;
  script.OnShown = [&](const TRecordedDialogs::TBox& box) {
    if (!box.Question) return;
    const auto started = std::chrono::steady_clock::now();
    other = InOtherProgram([](TSampleData& d, TRootDB&) { SetAppraisalResult(d, 2025, "1"); });
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };
  Restart({false});
  script.OnShown = nullptr;
  ASSERT_EQ(script.Questions().size(), 1u);
  EXPECT_EQ(script.Questions()[0],
            CatchUpQuestionText({{"基本情况", "基本情况：李文博 专业技术职务：您录入的是“教授”，已存储的是“研究员”"}}));
  EXPECT_EQ(other, "");
  EXPECT_LT(seconds, 4.0);
  EXPECT_EQ(Stored("A15", "A15__A1517").back(), "1");
  EXPECT_TRUE(window->Core().StartComplete());
  EXPECT_EQ(ThePerson(kTitle), "研究员");
  Check();
  EXPECT_EQ(StoredPerson(kTitle), "研究员");
  EXPECT_EQ(Stored("A15", "A15__A1517").back(), "1");
}

// ---- the person replaced by the other program

// The window's typing for 李文博 (专业技术职务, a new school 河海大学, 健康状况), kept unchecked
// over a restart or on the open form, while the other program replaces him by 王芳 under his
// number 0001 (a package received over him, or he removed and she typed). The window tells
// its changes cannot be kept, asks nothing, and stores nothing of them on 王芳.
class ReplacedByTheOther : public SharedTables, public ::testing::WithParamInterface<std::tuple<bool, bool>> {};

TEST_P(ReplacedByTheOther, NothingOfHisIsStoredOnTheOtherPerson) {
  const auto& [received, kept] = GetParam();
  Type(kTitle, "教授");
  TypeSchool(3, "河海大学");
  Type(kHealth, "2");
  if (kept) SaveUnchecked();
  ASSERT_EQ(InOtherProgram([&](TSampleData& d, TRootDB& tree) {
              if (received) {
                MakePackage(d, tree, package, "王芳");
                ReceiveOverThePerson(d, tree, package);
              } else {
                TypeAnotherUnderHisNumber(d, tree);
              }
            }),
            "");
  ASSERT_EQ(StoredPerson(kName), "王芳");
  const auto tables = Tables();
  const std::string told = "您对“李文博”的修改不能保存：在您读入数据之后，这个人员已被接收的报送或重新录入的数据替换，"
                           "您的修改一项也没有保存。表单显示的是数据库中您可以看到的数据。";
  if (kept) {
    Restart();
    EXPECT_TRUE(script.Questions().empty()) << script.Questions()[0];
    EXPECT_EQ(script.Messages(), Strings{told});
    EXPECT_EQ(ThePerson(kName), "王芳");
    EXPECT_EQ(ThePerson(kTitle), "高级工程师");
    Check();
  } else {
    SaveAnswering({true});
    EXPECT_EQ(errors, Strings{told});
    EXPECT_EQ(script.Messages(), Strings{});
  }
  EXPECT_TRUE(Tables() == tables) << "nothing of his stored";
  EXPECT_EQ(StoredPerson(kTitle), "高级工程师");
  EXPECT_EQ(StoredPerson(kHealth), "1");
  // Hers: the package's schools, or none typed with her.
  EXPECT_EQ(Schools(), received ? (Strings{"1 南京市第一中学 ", "2 东南大学 408", "3 南京大学 308"}) : Strings{});
}

INSTANTIATE_TEST_SUITE_P(Ways, ReplacedByTheOther, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) ? "Received" : "TypedAnew") +
                                  (std::get<1>(info.param) ? "_KeptCopy" : "_OpenForm");
                         });

}  // namespace
}  // namespace sample_test
