/*
 * Checks the temporary root, the naming of files and the locks against a real file system, with a
 * new scratch folder for each test. The fixture works out the expected root path without creating
 * it, so a test can prepare good or bad contents before the first call. Later tests fork child
 * processes, because contention for a lock and unique names across processes can only be seen that
 * way. Pipes carry the results back and set the order of steps between parent and child.
 */
#include "base/tempfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/exception.h"
#include "base/scoped_tmpdir.h"

namespace fs = std::filesystem;

namespace {

// Points TMPDIR at a fresh scratch folder so that each test sees a new private root.
class TempFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = std::make_unique<ScopedTmpDir>("tempfile-test");
    scratch_ = tmp_->TmpDir();
    // Built here independently of TempRoot, so the tests compare its answer with a separate
    // calculation.
    root_ = scratch_ + "/personnel-" + std::to_string(::geteuid());
  }
  void TearDown() override { tmp_.reset(); }
  // Searching backwards from position 0 can match only at the very start, so this tests for a
  // prefix. The rest is returned, such as "KESTOTEMP0/MOV0".
  std::string Rel(const std::string& path) const {
    EXPECT_EQ(path.rfind(root_ + "/", 0), 0u) << path;
    return path.substr(root_.size() + 1);
  }

  std::unique_ptr<ScopedTmpDir> tmp_;
  std::string scratch_, root_;
};

TEST_F(TempFileTest, RootIsPrivateFolderOfThisUser) {
  EXPECT_EQ(TempRoot(), root_);
  struct stat st {};
  ASSERT_EQ(::lstat(root_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(TempRoot(), root_);  // a second call accepts the folder it made
}

TEST_F(TempFileTest, UnsafeExistingRootIsRefused) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas below capture nothing; the paths
    // reach them as arguments.
    void (*make)(const std::string& root, const std::string& scratch);
    const char* why;  // the end of the message
  };
  const Case cases[] = {
      {"open to others", [](const std::string& r, const std::string&) {
         // The mode is set separately because the one given at creation depends on the umask.
         fs::create_directory(r);
         ::chmod(r.c_str(), 0755);
       }, "其他用户也能打开它"},
      {"a symbolic link to a private folder", [](const std::string& r, const std::string& s) {
         // The target would pass every check by itself, so a refusal can only come from the root
         // being a link.
         fs::create_directory(s + "/elsewhere");
         ::chmod((s + "/elsewhere").c_str(), 0700);
         fs::create_directory_symlink(s + "/elsewhere", r);
       }, "它不是文件夹"},
      {"a plain file", [](const std::string& r, const std::string&) {
         std::FILE* f = std::fopen(r.c_str(), "w");
         std::fclose(f);
       }, "它不是文件夹"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    // Clears what the previous case left. Removing a link leaves its target alone, so the
    // "elsewhere" folder is removed separately; the error code keeps a missing path from throwing.
    fs::remove_all(root_, ec);
    fs::remove_all(scratch_ + "/elsewhere", ec);
    c.make(root_, scratch_);
    try {
      TempRoot();
      ADD_FAILURE() << "no error";
    } catch (const EFCreateError& e) {
      EXPECT_EQ(std::string(e.what()), "无法使用临时文件夹“" + root_ + "”：" + c.why);
    }
    // The refusal must reach callers too: CreateTempFile asks for the root while taking its first
    // lock, before any file is made.
    EXPECT_THROW(CreateTempFile("cm"), EFCreateError);
  }
}

TEST_F(TempFileTest, RootOwnedByAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  fs::create_directory(root_);
  ::chmod(root_.c_str(), 0700);
  // The folder is a real one with mode 0700, so ownership is the only thing left to object to.
  ASSERT_EQ(::chown(root_.c_str(), 65534, 65534), 0);
  EXPECT_THROW(TempRoot(), EFCreateError);
}

TEST_F(TempFileTest, NamesFollowTheTemplate) {
  struct Case {
    const char* templ;
    const char* ext;
    const char* expected;  // relative to the root, in a fresh root, in call order
  };
  // The cases share one root, so each result depends on those before it. "MOV" without a separator
  // gets "2" because its text is not used and 0 and 1 are taken, while an extension makes a
  // different name and starts again at 0. Slash and backslash lead to the same folder, hence MOV2
  // after MOV0 and MOV1.
  const Case cases[] = {
      {"cm", "", "0"},
      {"cm", "", "1"},
      {"ep", "tmp", "0.tmp"},
      {"MOV", "", "2"},
      {"KESTOTEMP\\MOV", "", "KESTOTEMP0/MOV0"},
      {"KESTOTEMP\\MOV", "", "KESTOTEMP0/MOV1"},
      {"KESTOTEMP\\MOV", "DB", "KESTOTEMP0/MOV0.DB"},
      {"KESTOTEMP/MOV", "", "KESTOTEMP0/MOV2"},
      {"WORK\\SUB\\X", "", "WORK0/SUB/X0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.templ) + " ." + c.ext);
    // The lock is released when the call returns, so each case takes number 0 again.
    const std::string name = CreateTempFile(c.templ, c.ext);
    EXPECT_EQ(Rel(name), c.expected);
    struct stat st {};
    ASSERT_EQ(::lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
  }
  struct stat st {};
  ASSERT_EQ(::lstat((root_ + "/KESTOTEMP0").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(TempFileTest, ExistingFoldersAndLinksAreSkipped) {
  // This creates the root as well, with permissions that depend on the umask, so it is set to 0700
  // below before TempRoot examines it.
  fs::create_directories(root_ + "/KESTOTEMP0/MOV0");
  fs::create_symlink(scratch_ + "/nowhere", root_ + "/KESTOTEMP0/MOV1");  // dangling
  { std::FILE* f = std::fopen((root_ + "/KESTOTEMP0/MOV2").c_str(), "w"); std::fclose(f); }
  ::chmod(root_.c_str(), 0700);
  // A folder, a dangling link and a plain file occupy 0, 1 and 2; each makes the exclusive open
  // report an existing name.
  EXPECT_EQ(Rel(CreateTempFile("KESTOTEMP\\MOV")), "KESTOTEMP0/MOV3");
  // Had the open followed the dangling link, its target would now exist.
  EXPECT_FALSE(fs::exists(scratch_ + "/nowhere"));
}

TEST_F(TempFileTest, NamedLockExcludesSecondHolder) {
  TNamedLock a, b;
  ASSERT_TRUE(a.TryLock("KESTOTEMP7"));
  // Both objects live in one process, which ordinary per-process record locks would not keep
  // apart.
  EXPECT_FALSE(b.TryLock("KESTOTEMP7"));
  EXPECT_TRUE(b.TryLock("KESTOTEMP8"));
  a.Unlock();
  // Taking this lock also makes b give up KESTOTEMP8, which it held until now.
  EXPECT_TRUE(b.TryLock("KESTOTEMP7"));
}

// A lock held by another process sends the caller to the next name, and so to the folder
// carrying that number.
TEST_F(TempFileTest, LockHeldByAnotherProcessMovesToNextNumber) {
  // One pipe tells the parent that the lock is held, the other tells the child when to let go.
  int toChild[2], toParent[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(toParent), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The lock is taken after the fork, so its descriptor exists only in the child and the parent
    // meets it as a stranger.
    TNamedLock lock;
    char ok = lock.TryLock("KESTOTEMP0") ? 'y' : 'n';
    (void)!::write(toParent[1], &ok, 1);
    char done;
    (void)!::read(toChild[0], &done, 1);  // hold until the parent is finished
    ::_exit(0);
  }
  char ok = 0;
  // Blocks until the child has reported; without this the parent could take KESTOTEMP0 first.
  ASSERT_EQ(::read(toParent[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  // KESTOTEMP0 is refused, so after one short sleep the call holds KESTOTEMP1 and uses the folder
  // with that number.
  const std::string name = CreateTempFile("KESTOTEMP\\MOV");
  (void)!::write(toChild[1], "x", 1);
  // The child must be gone before the next call: its exit closes the descriptor and so frees lock
  // 0.
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(Rel(name), "KESTOTEMP1/MOV0");
  // With the lock free again the next call starts at 0.
  EXPECT_EQ(Rel(CreateTempFile("KESTOTEMP\\MOV")), "KESTOTEMP0/MOV0");
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) ::close(fd);
}

TEST_F(TempFileTest, ConcurrentProcessesGetDistinctFiles) {
  constexpr int kChildren = 4, kEach = 15;
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  // Creates the root before forking, so the children all find it in place.
  TempRoot();
  std::vector<pid_t> pids;
  for (int i = 0; i < kChildren; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(out[0]);
      std::string all;
      // Names are gathered first and sent at the end, one per line, for the parent to split.
      for (int j = 0; j < kEach; ++j) all += CreateTempFile("KESTOTEMP\\MOV") + "\n";
      (void)!::write(out[1], all.data(), all.size());
      ::_exit(0);
    }
    pids.push_back(pid);
  }
  ::close(out[1]);
  std::string text;
  char buf[4096];
  // read returns 0 only when every write end is closed, which is why the parent closed its own
  // copy above. Draining the pipe before waitpid also lets a child blocked on a full pipe finish.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);
  std::set<std::string> names;
  std::size_t count = 0;
  for (std::size_t start = 0, nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    names.insert(text.substr(start, nl - start));
    ++count;
  }
  // Four children with 15 files each must report 60 names; a lower count means that a child failed
  // along the way.
  EXPECT_EQ(count, static_cast<std::size_t>(kChildren * kEach));
  // The set drops repeats, so equal sizes prove that no name was handed out twice.
  EXPECT_EQ(names.size(), count);
}

}  // namespace
