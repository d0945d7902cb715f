#include "base/readonlyfolder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>

#include "base/exception.h"

namespace {

namespace fs = std::filesystem;

// A folder "prog" with a subfolder holding a table and a temporary file a crash left, and
// a folder beside it whose name begins the same ("prog2"), holding the same.
class ReadOnlyFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("readonlyfolder_test_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    folder = (root_ / "prog").string();
    beside = (root_ / "prog2").string();
    for (const std::string& f : {folder, beside}) {
      fs::create_directories(f + "/sub");
      DefaultFileEnv().ReplaceFile(f + "/sub/table", "old");
      DefaultFileEnv().ReplaceFile(f + "/sub/.table.tmp-99999999-0badf00d", "left by a crash");
    }
  }
  void TearDown() override { fs::remove_all(root_); }

  // Every name below f, with the bytes of each file.
  static std::map<std::string, std::string> Contents(const std::string& f) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(f))
      out[e.path().string()] = e.is_regular_file() ? DefaultFileEnv().ReadFile(e.path().string()) : "(folder)";
    return out;
  }

  fs::path root_;
  std::string folder, beside;
};

// Nothing in the folder or below it is made, changed or removed, whichever operation of the
// file layer tries: each fails as on a read-only medium, naming the file and saying why in
// the words given. The same operations in the folder beside it are made as usual.
TEST_F(ReadOnlyFolder, NothingInTheFolderIsWrittenAndEverythingBesideItIs) {
  const std::string why = "程序文件夹不能写入";
  TReadOnlyFolderEnv files(DefaultFileEnv(), folder + "/", why);
  const struct {
    const char* what;
    std::function<void(const std::string& sub)> op;
    std::string raised;  // how the refusal inside begins (the file named)
  } writes[] = {
      {"a replacement", [&](const std::string& sub) { files.ReplaceFile(sub + "table", "new"); }, "无法创建文件“"},
      {"an append", [&](const std::string& sub) { files.AppendFile(sub + "table", "more"); }, "无法创建文件“"},
      {"a new file", [&](const std::string& sub) { files.CreateNewFile(sub + "new", "x"); }, "无法创建文件“"},
      {"a temporary file", [&](const std::string& sub) { files.WriteTemp(sub + "table", "x"); }, "无法创建文件“"},
      {"a file written piece by piece",
       [&](const std::string& sub) {
         TAtomicFileStream s(sub + "table", files);
         s.Write("x", 1);
         s.Commit();
       },
       "无法创建文件“"},
      {"a rename", [&](const std::string& sub) { files.RenameFile(sub + "table", sub + "moved"); }, "写入文件“"},
      {"a removal", [&](const std::string& sub) { files.RemoveFile(sub + "table"); }, "无法删除“"},
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(w.what);
    const auto before = Contents(folder);
    try {
      w.op(folder + "/sub/");
      ADD_FAILURE() << "written";
    } catch (const Exception& e) {
      const std::string text = e.what();
      EXPECT_EQ(text.rfind(w.raised + folder + "/sub/", 0), 0u) << text;
      EXPECT_EQ(text.substr(text.size() - why.size()), why) << text;
    }
    EXPECT_EQ(Contents(folder), before);
    EXPECT_NO_THROW(w.op(beside + "/sub/"));
    DefaultFileEnv().ReplaceFile(beside + "/sub/table", "old");
  }
  EXPECT_EQ(files.ReadFile(folder + "/sub/table"), "old");
}

// What a start and a commit do in a folder before they write: a lock file there is not to be
// had (nothing is written, so none is needed) and none is made; a journal that is not there
// is not there, one that is cannot be taken; a sweep removes nothing; a removal of what is not
// there is no error.
TEST_F(ReadOnlyFolder, LocksJournalsAndSweepsInTheFolderTakeNothing) {
  TReadOnlyFolderEnv files(DefaultFileEnv(), folder);
  const auto before = Contents(folder);
  TTempFile held;
  for (const std::string& lock : {folder + "/sub/.commit.lck", folder + "/.program.lck"}) {
    SCOPED_TRACE(lock);
    const int err = files.HoldLockFile(lock, held);
    EXPECT_TRUE(TFileEnv::NoLockHere(err)) << err;
    EXPECT_FALSE(held.Held());
  }
  DefaultFileEnv().ReplaceFile(folder + "/.program.lck", "");
  const auto withLock = Contents(folder);
  EXPECT_TRUE(TFileEnv::NoLockHere(files.HoldLockFile(folder + "/.program.lck", held)));
  EXPECT_TRUE(TFileEnv::NoLockHere(files.HoldCommitLock(folder + "/sub", 1000, held)));
  EXPECT_EQ(files.HoldFile(folder + "/sub/.journal", held), ENOENT);
  EXPECT_EQ(files.HoldFile(folder + "/sub/table", held), EROFS);
  EXPECT_FALSE(held.Held());
  EXPECT_EQ(files.RemoveStaleTemps(folder + "/sub"), 0);
  EXPECT_EQ(files.RemoveStaleTempsOf(folder + "/sub/table"), 0);
  EXPECT_NO_THROW(files.RemoveFile(folder + "/sub/gone"));
  EXPECT_EQ(Contents(folder), withLock);
  EXPECT_EQ(withLock.size(), before.size() + 1) << "the lock file made for the test";
  EXPECT_EQ(files.RemoveStaleTemps(beside + "/sub"), 1) << "beside it, what a crash left is swept";
}

// Which names lie inside is read from the names: the folder itself and all below it, however
// the name is written, and nothing beside or above it.
TEST_F(ReadOnlyFolder, WhatLiesInsideIsReadFromTheNames) {
  TReadOnlyFolderEnv files(DefaultFileEnv(), folder + "/");
  const struct {
    std::string name;
    bool inside;
  } cases[] = {
      {folder, true},
      {folder + "/", true},
      {folder + "/sub/table", true},
      {folder + "/./sub//table", true},
      {beside + "/../prog/sub/table", true},
      {beside + "/sub/table", false},
      {folder + "/../prog2/sub/table", false},
      {root_.string(), false},
      {"/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(files.Inside(c.name), c.inside) << c.name;
  const std::string here = fs::current_path().string();
  fs::current_path(folder);
  EXPECT_TRUE(files.Inside("sub/table"));
  EXPECT_FALSE(files.Inside("../prog2/sub/table"));
  fs::current_path(here);
}

}  // namespace
