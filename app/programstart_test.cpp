// The program's start on a copy of the sample program folder: the program runs once per
// folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "app/programstart.h"
#include "base/crc32.h"
#include "base/killstep.h"
#include "base/settings.h"
#include "base/textcodec.h"
#include "base/testasnobody.h"
#include "data/supplierfiles.h"
#include "tools/sample/samplefixture.h"

namespace sample_test {
namespace {

class ProgramStart : public SampleFolder {
 protected:
  static std::unique_ptr<TProgramData> Start(const std::string& folder, TFileEnv& files, std::string& error) {
    return StartProgramData(TProgramStart(folder, &files, SampleSettingsFile(folder)), error);
  }
  // What a start on the folder by the user nobody says ("started" when it started); none
  // when the child could not run as nobody.
  std::optional<std::string> StartsAsNobody() {
    return RunAsNobody([&] {
      std::string error;
      return Start(dir, DefaultFileEnv(), error) ? "started" : error;
    });
  }
};

// A second start on a folder the program runs on is told so and ends without touching a
// file of the folder: it tries the lock of the folder's lock file and nothing else, and
// what a crash left (a temporary file, a journal to finish) stays as it was. A start on
// another folder runs meanwhile; once the first has ended, a start runs again on the
// folder, and finishes and sweeps what the crash left.
TEST_F(ProgramStart, TheProgramRunsOncePerFolder) {
  std::string error;
  auto first = Start(dir, env, error);
  ASSERT_TRUE(first) << error;
  const std::string leftTemp = dir + "LCLSys/.L_Log.tmp-99999999-0badf00d";
  env.ReplaceFile(leftTemp, "cut short");
  const std::string journal = dir + "LCLUser/" + CommitJournalName;
  const std::string tempA01 = ".A01.tmp-99999999-0badf00e";
  env.ReplaceFile(dir + "LCLUser/" + tempA01, env.ReadFile(dir + "LCLUser/A01"));
  std::string text = "LCLJOURNAL 1\npid 99999999\n" + tempA01 + "\tA01\n";
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(crc32::Standard(text)));
  env.ReplaceFile(journal, text + "end 1 " + crc + "\n");
  const auto before = FolderBytes(dir);

  TFaultFileEnv second{DefaultFileEnv()};
  EXPECT_FALSE(Start(dir, second, error));
  EXPECT_EQ(error, ProgramRunsText);
  EXPECT_EQ(error, "程序已经在此文件夹上运行，请先关闭正在运行的程序");
  for (const auto& [step, path] : second.Steps()) EXPECT_EQ(path, dir + ProgramLockName) << FileStepName(step);
  EXPECT_EQ(FolderBytes(dir), before);

  const std::string other = TempFolder("other_folder");
  std::filesystem::remove_all(other);
  std::filesystem::copy(Built(), other, std::filesystem::copy_options::recursive);
  {
    auto elsewhere = Start(other, env, error);
    EXPECT_TRUE(elsewhere) << error;
  }
  std::filesystem::remove_all(other);

  first.reset();
  auto again = Start(dir, env, error);
  ASSERT_TRUE(again) << error;
  EXPECT_FALSE(env.FileExists(leftTemp));
  EXPECT_FALSE(env.FileExists(journal));
  EXPECT_FALSE(env.FileExists(dir + "LCLUser/" + tempA01));
}

// A program killed on its folder lets it go: the lock goes with the process.
TEST_F(ProgramStart, AKilledProgramsLockGoesWithIt) {
  const std::string look = dir + "look";
  TStoppedWriter running(
      DefaultFileEnv(),
      [&](TFileStep step, const std::string& path) { return step == TFileStep::Stat && path == look; },
      [&](TFaultFileEnv& files) {
        std::string error;
        auto data = Start(dir, files, error);
        if (!data) return 1;
        files.FileExists(look);  // stopped here, running
        return 0;
      });
  ASSERT_TRUE(running.WaitStopped());
  std::string error;
  EXPECT_FALSE(Start(dir, env, error));
  EXPECT_EQ(error, ProgramRunsText);
  running.Kill();
  auto data = Start(dir, env, error);
  EXPECT_TRUE(data) << error;
}

// The log's rows, each "user|content".
std::vector<std::string> LogRows(const std::string& dir, TFileEnv& env) {
  TKXClientDataSet log;
  log.SetFileEnv(env);
  log.LoadFromFile(dir + "LCLSys/L_Log");
  std::vector<std::string> rows;
  for (log.First(); !log.Eof(); log.Next())
    rows.push_back(log.FieldByName("LogUser")->AsString() + "|" + log.FieldByName("LogContent")->AsString());
  return rows;
}

// The program ends while another program saves the person's tables (holds their commit
// lock), its login's log row still waiting for that lock: it ends when it says so, holding
// its folder no moment longer, so that a start right after runs. The row is kept in the
// folder and reaches the log with that start, before the start's own login row, once.
TEST_F(ProgramStart, AProgramEndingWhileAnotherSavesEndsAtOnceAndItsLoginRowIsLoggedLater) {
  const std::string commitLock = dir + "LCLUser/" + FolderCommitLockName;
  const std::string look = dir + "look";
  const std::vector<std::string> before = LogRows(dir, env);
  TStoppedWriter first(
      DefaultFileEnv(),
      [&](TFileStep step, const std::string& path) { return step == TFileStep::Stat && path == look; },
      [&](TFaultFileEnv& files) {
        // Its login's row cannot have the commit lock (standing for another program's save
        // without the wait): the start's look at the tables has it, the login's row not.
        TFaultFileEnv refusing{static_cast<TFileEnv&>(files)};
        int locks = 0;
        refusing.SetHook([&](int, TFileStep step, const std::string& path) {
          return step == TFileStep::Lock && path == commitLock && ++locks == 2 ? EIO : 0;
        });
        std::string error;
        auto data = Start(dir, refusing, error);
        if (!data) return 1;
        files.FileExists(look);  // stopped here, running
        data.reset();            // the program ends
        return 0;
      });
  ASSERT_TRUE(first.WaitStopped());
  TTempFile other;
  ASSERT_EQ(DefaultFileEnv().HoldCommitLock(dir + "LCLUser", 0, other), 0);
  const auto ending = std::chrono::steady_clock::now();
  EXPECT_EQ(first.Finish(), 0);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ending);
  EXPECT_LT(ms.count(), CommitLockWaitMs / 2) << "the program held its folder on";
  EXPECT_EQ(LogRows(dir, env), before);
  EXPECT_TRUE(env.IsRegularFile(dir + KeptLogRowsName));
  other.Release();
  std::string error;
  auto second = Start(dir, env, error);
  ASSERT_TRUE(second) << error;
  const std::vector<std::string> after = LogRows(dir, env);
  ASSERT_EQ(after.size(), before.size() + 2);
  const std::string user = second->Data->Supplier().UserName();
  for (std::size_t i = before.size(); i < after.size(); ++i)
    EXPECT_EQ(after[i].rfind(user + "|成功, 从计算机：", 0), 0u) << after[i];
  EXPECT_FALSE(env.FileExists(dir + KeptLogRowsName));
  second.reset();
  EXPECT_EQ(LogRows(dir, env).size(), before.size() + 2);
}

// ---- lock files that cannot be held

// The files (FolderBytes) made, changed or removed between before and after, but the ones
// named.
std::vector<std::string> Changed(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after,
                                 const std::vector<std::string>& but) {
  std::vector<std::string> changed;
  auto differs = [&](const std::string& name) {
    if (std::find(but.begin(), but.end(), name) != but.end()) return;
    const auto b = before.find(name), a = after.find(name);
    if (b == before.end() || a == after.end() || !(a->second == b->second)) changed.push_back(name);
  };
  for (const auto& f : before) differs(f.first);
  for (const auto& f : after)
    if (!before.count(f.first)) differs(f.first);
  return changed;
}

// A journal of the person's tables left by a writer that is gone, naming a temporary file
// of A01 (its new contents: the sample's A01 with a byte more).
std::string LeaveJournal(const std::string& dir, TFileEnv& env) {
  const std::string temp = ".A01.tmp-99999999-0badf00e";
  env.ReplaceFile(dir + "LCLUser/" + temp, env.ReadFile(dir + "LCLUser/A01") + "x");
  std::string text = "LCLJOURNAL 1\npid 99999999\n" + temp + "\tA01\n";
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(crc32::Standard(text)));
  env.ReplaceFile(dir + "LCLUser/" + CommitJournalName, text + "end 1 " + crc + "\n");
  return temp;
}

// The program's lock file in a state no lock can be had from ends the start, saying why and
// what to do, without touching a file of the folder; a read-only file system, where no
// lock is needed, starts without it, and a folder where it may not be made (whatever its
// permission bits say) starts to view only.
TEST_F(ProgramStart, AProgramLockFileThatCannotBeHeldEndsTheStartSayingWhy) {
  const std::string lock = dir + ProgramLockName;
  const std::string leftTemp = dir + "LCLSys/.L_Log.tmp-99999999-0badf00d";
  env.ReplaceFile(leftTemp, "cut short");
  const struct {
    const char* what;
    std::function<void()> make;
    TFileStep failStep;  // made to fail with failErr on the lock file (0: none)
    int failErr;
    int refusedWith;  // 0: the program starts
    bool viewOnly = false;  // started, it writes nothing in the folder
  } cases[] = {
      {"a folder", [&] { std::filesystem::create_directory(lock); }, TFileStep::Read, 0, EISDIR},
      {"a dangling symlink", [&] { std::filesystem::create_symlink("gone", lock); }, TFileStep::Read, 0, ELOOP},
      {"a symlink to itself", [&] { std::filesystem::create_symlink(ProgramLockName, lock); }, TFileStep::Read, 0,
       ELOOP},
      {"a file this user may not open for writing", [&] { env.ReplaceFile(lock, ""); }, TFileStep::Open, EACCES,
       EACCES},
      {"a read-only file system", [] {}, TFileStep::Create, EROFS, 0},
      {"a folder where it may not be made", [] {}, TFileStep::Create, EACCES, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(lock);
    const auto before = FolderBytes(dir);
    c.make();
    TFaultFileEnv files{DefaultFileEnv()};
    files.SetSyncEnabled(false);
    files.SetHook([&](int, TFileStep step, const std::string& path) {
      return c.failErr && step == c.failStep && path == lock ? c.failErr : 0;
    });
    std::string error;
    auto data = Start(dir, files, error);
    if (!c.refusedWith) {
      ASSERT_TRUE(data) << error;
      EXPECT_EQ(data->NotWritable, c.viewOnly ? "程序文件夹“" + dir + "”不能写入（您没有写入它的权限）" : "");
      continue;
    }
    EXPECT_FALSE(data);
    EXPECT_EQ(error, std::string("程序不能启动：") + LockFileProblem(lock, c.refusedWith));
    std::filesystem::remove_all(lock);
    EXPECT_EQ(Changed(before, FolderBytes(dir), {}), std::vector<std::string>{});
  }
}

// As an ordinary user on a folder of his own, the lock files being root's (as a folder
// built or first started by root and handed to him leaves them): the start ends saying
// which file it cannot lock and what to do, whether the program's lock file (mode 0444)
// or the commit lock file of the person's tables (mode 0644).
TEST_F(ProgramStart, AnOrdinaryUsersStartIsRefusedRootsLockFiles) {
  if (!CanRunAsNobody()) GTEST_SKIP() << "needs root to switch to another user";
  const std::string programLock = dir + ProgramLockName, commitLock = dir + "LCLUser/" + FolderCommitLockName;
  const struct {
    const char* what;
    std::string lock;
    unsigned mode;
    std::string refused;  // what the refusal says before the lock file's problem
  } cases[] = {
      {"the program's lock file", programLock, 0444, "程序不能启动："},
      {"the commit lock file", commitLock, 0644, "您的人员数据没有读入："},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(programLock);
    std::filesystem::remove(commitLock);
    GiveToNobody(dir);
    env.ReplaceFile(c.lock, "");
    ASSERT_EQ(::chown(c.lock.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(c.lock.c_str(), c.mode), 0);
    const auto before = FolderBytes(dir);
    const auto said = StartsAsNobody();
    ASSERT_TRUE(said) << "the child could not run as nobody";
    EXPECT_EQ(*said, c.refused + LockFileProblem(c.lock, EACCES));
    EXPECT_NE(said->find("删除这个文件或请管理员把它交给您"), std::string::npos) << *said;
    EXPECT_EQ(Changed(before, FolderBytes(dir), {ProgramLockName}), std::vector<std::string>{});
  }
}

// A program folder as root builds it (folders 0755, files 0644, all root's), started by an
// ordinary user, starts to view: whether root has run it before (its lock files are there)
// or not, and even where its table folders are the user's own to write. Nothing is written
// there: no lock file, no log row of the login, no sweep of what a crash left; a save of
// his data is refused, saying that the folder cannot be written.
TEST_F(ProgramStart, AFolderTheUserMayNotWriteStartsToViewAndWritesNothingThere) {
  if (!CanRunAsNobody()) GTEST_SKIP() << "needs root to switch to another user";
  const std::string leftTemp = dir + "LCLSys/.L_Log.tmp-99999999-0badf00d";
  env.ReplaceFile(leftTemp, "cut short");
  const struct {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"as root built it", [] {}},
      {"after root has run it",
       [&] {
         std::string error;
         EXPECT_TRUE(Start(dir, env, error)) << error;
       }},
      {"its table folders his own, the commit lock file missing",
       [&] {
         std::filesystem::remove(dir + "LCLUser/" + FolderCommitLockName);
         for (const char* sub : {"LCLSys", "LCLUser", "LCLCode"}) GiveToNobody(dir + sub);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    const auto before = FolderBytes(dir);
    const auto said = RunAsNobody([&] {
      std::string error;
      auto data = StartProgramData(TProgramStart(dir, &DefaultFileEnv(), SampleSettingsFile(dir)), error);
      if (!data) return error;
      auto a01 = data->Data->Supplier().OpenTable("A01", false, "", "");
      a01->Open();
      std::string out = "started, showing " + std::to_string(a01->RecordCount()) + " person";
      a01->Edit();
      a01->FieldByName("A01__A0101")->SetAsString("改名");
      try {
        a01->Post();
        out += "; saved";
      } catch (const std::exception& e) {
        out += "; refused: " + std::string(e.what());
      }
      return out;
    });
    ASSERT_TRUE(said) << "the child could not run as nobody";
    EXPECT_EQ(said->rfind("started, showing 1 person; refused: ", 0), 0u) << *said;
    EXPECT_NE(said->find("程序文件夹“" + dir + "”不能写入（您没有写入它的权限）"), std::string::npos) << *said;
    EXPECT_EQ(Changed(before, FolderBytes(dir), {}), std::vector<std::string>{});
  }
  // A save of root's cut off half-way cannot be finished there: his tables are not shown
  // half of it, and the journal stays for a start that may write.
  LeaveJournal(dir, env);
  const auto before = FolderBytes(dir);
  const auto said = StartsAsNobody();
  ASSERT_TRUE(said) << "the child could not run as nobody";
  EXPECT_EQ(*said, "您的人员数据中有一次没有完成的保存，它不能完成，数据没有读入：无法打开文件“" +
                       dir + "LCLUser/" + CommitJournalName + "”：程序文件夹“" + dir + "”不能写入（您没有写入它的权限）");
  EXPECT_EQ(Changed(before, FolderBytes(dir), {}), std::vector<std::string>{});
}

// A start that finds a journal of the person's tables left by a cut-off save, and cannot
// take the tables' commit lock (a folder in the lock file's place), finishes nothing and
// ends, saying that a save could not be finished and which file to deal with: the tables
// are never shown half of the save. Once the lock file is sound, a start finishes it.
TEST_F(ProgramStart, AStartThatCannotFinishALeftSaveSaysSoAndShowsNothing) {
  const std::string lock = dir + "LCLUser/" + FolderCommitLockName;
  const std::string temp = LeaveJournal(dir, env);
  std::filesystem::create_directory(lock);
  const auto before = FolderBytes(dir);
  std::string error;
  EXPECT_FALSE(Start(dir, env, error));
  EXPECT_EQ(error, "您的人员数据中有一次没有完成的保存，它不能完成，数据没有读入：" + LockFileProblem(lock, EISDIR));
  EXPECT_EQ(Changed(before, FolderBytes(dir), {ProgramLockName}), std::vector<std::string>{});
  std::filesystem::remove(lock);
  auto data = Start(dir, env, error);
  ASSERT_TRUE(data) << error;
  EXPECT_FALSE(env.FileExists(dir + "LCLUser/" + CommitJournalName));
  EXPECT_EQ(env.ReadFile(dir + "LCLUser/A01"), before.at("LCLUser/" + temp));
}

// The preset login takes any name the users' table holds: a user with a Chinese name (a
// row of L_User like the clerk's) logs in by the name and password of his settings file, as
// the clerk does, and the log keeps his login. So does one whose settings file an earlier
// version wrote in GBK, though the GBK bytes of his name and password (郑伟, 石英2026) are
// well-formed UTF-8 too, and one whose file is UTF-8 but for a stray byte in a comment.
TEST_F(ProgramStart, ThePresetLoginTakesAnyNameOfTheUsersTable) {
  StartSupplier();
  {
    auto users = startedData->Supplier().OpenSystemTable(stUser, "");
    ASSERT_TRUE(users->Locate("UserName", Variant("clerk"), 0));
    std::vector<std::pair<std::string, Variant>> clerk;
    for (const auto& f : users->Fields()) clerk.emplace_back(f->FieldName(), f->Value());
    for (const auto& [user, password] : {std::pair{"张三", "张三的口令"}, std::pair{"郑伟", "石英2026"}}) {
      users->Append();
      for (const auto& [name, value] : clerk) users->FieldByName(name)->SetValue(value);
      users->FieldByName("UserName")->SetAsString(user);
      users->FieldByName("UserFullName")->SetAsString(user);
      users->FieldByName("Password")->SetAsString(password);
      users->Post();
    }
  }
  StopSupplier();
  // The settings file as the program writes it, and as a person saves it in an editor.
  const std::string settingsFile = SampleSettingsFile(dir);
  auto byProgram = [&](const std::string& user, const std::string& password) {
    std::filesystem::remove(settingsFile);
    TSettings settings(settingsFile, DefaultFileEnv());
    settings.WriteString("Supplier", "PresetUserName", user);
    settings.WriteString("Supplier", "PresetPassword", password);
  };
  auto byEditor = [&](const std::string& bytes) { env.ReplaceFile(settingsFile, bytes); };
  const std::string lines = "[Supplier]\nPresetUserName=s:张三\nPresetPassword=s:张三的口令\n";
  const struct {
    const char* what;
    std::function<void()> write;
    std::string user;
  } cases[] = {
      {"the program's file", [&] { byProgram("张三", "张三的口令"); }, "张三"},
      {"saved as UTF-8", [&] { byEditor(lines); }, "张三"},
      {"saved as UTF-8 with a byte-order mark", [&] { byEditor("\xEF\xBB\xBF" + lines); }, "张三"},
      {"saved as GBK", [&] { byEditor(gbk::Encode(lines)); }, "张三"},
      {"written in GBK by an earlier version",
       [&] { byEditor(gbk::Encode("[Supplier]\r\nPresetUserName=s:郑伟\r\nPresetPassword=s:石英2026\r\n")); }, "郑伟"},
      {"saved as UTF-8 with a stray byte in a comment", [&] { byEditor("; 设置\xB0\n" + lines); }, "张三"},
      {"the clerk's", [&] { byProgram("clerk", "Clerk2026"); }, "clerk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.write();
    std::string error;
    auto data = Start(dir, env, error);
    if (!data) {
      ADD_FAILURE() << error;
      continue;
    }
    EXPECT_EQ(data->Data->Supplier().UserName(), c.user);
    data.reset();
    TKXClientDataSet log;
    log.SetFileEnv(env);
    log.LoadFromFile(dir + "LCLSys/L_Log");
    log.Last();
    EXPECT_EQ(log.FieldByName("LogUser")->AsString(), c.user);
    EXPECT_EQ(log.FieldByName("LogContent")->AsString().rfind("成功", 0), 0u);
  }
}

}  // namespace
}  // namespace sample_test
