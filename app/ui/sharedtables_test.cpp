// Two programs whose folders share the person's tables (the second folder's LCLUser a
// symbolic link to the first's): the program in the window read the person at its start,
// and the other, a process of its own, removes him meanwhile. What the window's program
// does next is done on the person as stored then: nothing it read before is written back.
#include <sys/wait.h>
#include <unistd.h>

#include "app/ui/mainwindow_fixture.h"
#include "base/scopeguard.h"
#include "data/personrecords.h"
#include "data/transaction.h"
#include "report/form/formdata.h"

namespace sample_test {
namespace {

class SharedTables : public ProgramForm {
 protected:
  void SetUp() override {
    ProgramForm::SetUp();
    second = dir.substr(0, dir.size() - 1) + "_second/";
    std::filesystem::remove_all(second);
    std::filesystem::create_directories(second);
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      if (name == "LCLUser" || name.rfind(".", 0) == 0) continue;
      std::filesystem::copy(entry.path(), second + name, std::filesystem::copy_options::recursive);
    }
    std::filesystem::create_directory_symlink(dir + "LCLUser", second + "LCLUser");
    OpenForm();
  }
  void TearDown() override {
    window.reset();
    std::filesystem::remove_all(second);
    ProgramForm::TearDown();
  }
  // The other program's 删除 of the person, in a process of its own on the second folder:
  // his records removed in one transaction, as 删除 removes them.
  bool OtherProgramRemovesThePerson() {
    const pid_t pid = ::fork();
    if (pid == 0) {
      int status = 1;
      try {
        TRecordedDialogs boxes;
        auto other = StartSampleData(second, DefaultFileEnv(), SampleSupervisor, SampleSupervisor, &boxes);
        TRootDB tree(other->Supplier(), other->Dictionary());
        tree.SetDBName("RYXX");
        tree.Open();
        const std::exception_ptr failed =
            RunInTransaction(other->Supplier(), [&] { ClearNodeData(tree.Root(), CurrentPersonKey(*tree.Root())); });
        status = failed ? 2 : 0;
      } catch (...) {
        status = 3;
      }
      ::_exit(status);
    }
    int status = -1;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  int StoredRecords() {
    int n = 0;
    for (const char* table : {"A01", "A08", "A19", "A79", "A14", "A15"})
      n += static_cast<int>(Stored(table, std::string(table) + "__A0100").size());
    return n;
  }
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

}  // namespace
}  // namespace sample_test
