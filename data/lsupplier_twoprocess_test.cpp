// Two programs' transactions on one program folder: each commit of the user tables runs
// alone, so the tables end whole with one transaction or the other, never mixed.
#include "data/lsupplier_test_fixture.h"

#include "base/killstep.h"
#include "base/scopeguard.h"

namespace lsupplier_test {
namespace {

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
// put in place; this one's commit comes meanwhile and the other then goes on. Both are
// told their change is saved, and both tables end with the one that committed last.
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
  EXPECT_EQ(MessageOf([&] { WriteBothTables(S(), "乙"); }), "") << "this program's change is saved";
  env.SetHook(nullptr);
  EXPECT_TRUE(letGo);
  Relogin("qelbox", "qelbox");  // a start finishes what a journal holds
  EXPECT_EQ(FileColumn(UserFile("A01"), "A01__NAME"), (Strings{"乙", "李四"}));
  EXPECT_EQ(FileColumn(UserFile("A05"), "A05__SCHOOL"), (Strings{"乙大学", "清华大学", "南开大学"}));
}

// Two program folders share one folder of user tables (the second's LCLUser a symlink to
// the first's). A start on the second while a program of the first commits, stopped
// between the renames of its two tables, reads under the tables' commit lock: it waits
// for the commit and reads the person whole, both tables as the commit left them, never
// one new and the other old.
TEST_F(LocalFolder, AStartBesideACommitOfASharedTableFolderReadsNoHalfOfIt) {
  const std::string second = dir.substr(0, dir.size() - 1) + "_second/";
  std::filesystem::remove_all(second);
  TScopeExit removeSecond([&] { std::filesystem::remove_all(second); });
  std::filesystem::create_directories(second);
  for (const char* folder : {"LCLSys", "LCLCode"})
    std::filesystem::copy(dir + folder, second + folder, std::filesystem::copy_options::recursive);
  std::filesystem::create_directory_symlink(dir + "LCLUser", second + "LCLUser");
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

}  // namespace
}  // namespace lsupplier_test
