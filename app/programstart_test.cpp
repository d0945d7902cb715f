// The program's start on a copy of the sample program folder: the program runs once per
// folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "app/programstart.h"
#include "base/crc32.h"
#include "base/killstep.h"
#include "data/supplierfiles.h"
#include "tools/sample/samplefixture.h"

namespace sample_test {
namespace {

class ProgramStart : public SampleFolder {
 protected:
  static std::unique_ptr<TProgramData> Start(const std::string& folder, TFileEnv& files, std::string& error) {
    return StartProgramData(TProgramStart(folder, &files, SampleSettingsFile(folder)), error);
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
  EXPECT_EQ(error, "程序已经在此文件夹上运行");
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

}  // namespace
}  // namespace sample_test
