// The private work folder: made 0700, emptied and removed, and the folders of runs that are
// over found at the next start while those of running runs stay.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/fileenv.h"
#include "base/scoped_tmpdir.h"
#include "base/tempfile.h"
#include "exchange/workfolder.h"

namespace {

namespace fs = std::filesystem;

TEST(WorkFolder, PrivateFolderRemovedWithItsFiles) {
  ScopedTmpDir tmp("workfolder");
  std::string path;
  {
    TWorkFolder work(DefaultFileEnv());
    path = work.Path();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(fs::path(path).filename().string().rfind("MOV", 0), 0u);
    DefaultFileEnv().ReplaceFile(work.File("A01.mti"), "data");
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST(WorkFolder, StaleFoldersGoAndRunningOnesStay) {
  ScopedTmpDir tmp("workfolder");
  TWorkFolder running(DefaultFileEnv());
  // A crashed run: its lock file is there but nobody holds it.
  const std::string crashed = fs::path(running.Path()).parent_path().string() + "/MOV900";
  fs::create_directory(crashed);
  DefaultFileEnv().ReplaceFile(crashed + "/" + kWorkFolderLockName, "");
  DefaultFileEnv().ReplaceFile(crashed + "/A01.mti", "secret");
  // A folder without the lock file, made after the system started: left alone when it
  // holds anything, removed when empty; files and folders of other names are left.
  const std::string young = fs::path(running.Path()).parent_path().string() + "/MOV901";
  fs::create_directory(young);
  DefaultFileEnv().ReplaceFile(young + "/x", "");
  const std::string empty = fs::path(running.Path()).parent_path().string() + "/MOV902";
  fs::create_directory(empty);
  const std::string other = TempRoot() + "/KESTOTEMP0/MOVX";
  fs::create_directories(other);

  EXPECT_EQ(RemoveStaleWorkFolders(DefaultFileEnv()), 2);
  EXPECT_FALSE(fs::exists(crashed));
  EXPECT_FALSE(fs::exists(empty));
  EXPECT_TRUE(fs::exists(running.Path()));
  EXPECT_TRUE(fs::exists(young));
  EXPECT_TRUE(fs::exists(other));
}

}  // namespace
