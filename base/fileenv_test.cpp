#include "base/fileenv.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>

#include "base/exception.h"
#include "base/inifile.h"
#include "base/killstep.h"
#include "base/settings.h"
#include "base/stringlist.h"
#include "base/testasnobody.h"

namespace {

namespace fs = std::filesystem;

class FileEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("fileenv_test_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static unsigned ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  // A temporary file name of this layer whose process is certainly gone.
  std::string DeadTemp(const std::string& target) const {
    return Path("." + target + ".tmp-99999999-00ab12cd");
  }

  fs::path dir_;
};

TEST_F(FileEnvTest, ReadsWholeFilesAndTellsAMissingOne) {
  TFileEnv& env = DefaultFileEnv();
  std::string big(200000, 'x');
  big[123456] = '\0';
  env.ReplaceFile(Path("a.bin"), big);
  EXPECT_EQ(env.ReadFile(Path("a.bin")), big);

  std::string bytes = "old";
  EXPECT_FALSE(env.ReadFileIfExists(Path("missing"), bytes));
  EXPECT_TRUE(bytes.empty());
  EXPECT_THROW(env.ReadFile(Path("missing")), EFOpenError);
  EXPECT_THROW(env.ReadFile(dir_.string()), EFOpenError);
  EXPECT_THROW(env.ReadFileIfExists(dir_.string(), bytes), EFOpenError);
}

// The table engines look for their files through the layer: a plain file is told from a
// folder, a pipe and nothing, and a look that fails is no answer.
TEST_F(FileEnvTest, TellsAPlainFileFromAFolderAPipeAndNothing) {
  TFileEnv& env = DefaultFileEnv();
  env.ReplaceFile(Path("plain"), "bytes");
  fs::create_directory(dir_ / "folder");
  ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
  struct Case {
    const char* name;
    bool exists, regular, folder;
  };
  for (const Case& c : {Case{"plain", true, true, false}, Case{"folder", true, false, true},
                        Case{"pipe", true, false, false}, Case{"missing", false, false, false}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(env.FileExists(Path(c.name)), c.exists);
    EXPECT_EQ(env.IsRegularFile(Path(c.name)), c.regular);
    EXPECT_EQ(env.IsFolder(Path(c.name)), c.folder);
  }
  EXPECT_EQ(env.FileInfo(Path("plain")).Size, 5);
  EXPECT_FALSE(env.IsRegularFile(Path("plain/below")));
  TFaultFileEnv failing{DefaultFileEnv()};
  failing.SetHook([](int, TFileStep step, const std::string&) { return step == TFileStep::Stat ? EACCES : 0; });
  EXPECT_THROW(failing.IsRegularFile(Path("plain")), EFOpenError);
  EXPECT_THROW(failing.IsFolder(Path("folder")), EFOpenError);
  EXPECT_EQ(failing.Steps(), (std::vector<std::pair<TFileStep, std::string>>{{TFileStep::Stat, Path("plain")},
                                                                             {TFileStep::Stat, Path("folder")}}));
}

TEST_F(FileEnvTest, ReplaceKeepsTheModeOfAnOldFileAndLeavesNoTemporaryFile) {
  TFileEnv& env = DefaultFileEnv();
  const std::string name = Path("Personnel.ini");
  const mode_t mask = ::umask(022);
  env.ReplaceFile(name, "one", 0666);
  EXPECT_EQ(ModeOf(name), 0644u);
  env.ReplaceFile(Path("private"), "x", 0600);
  EXPECT_EQ(ModeOf(Path("private")), 0600u);
  ::umask(mask);

  ASSERT_EQ(::chmod(name.c_str(), 0640), 0);
  env.ReplaceFile(name, "two", 0666);
  EXPECT_EQ(env.ReadFile(name), "two");
  EXPECT_EQ(ModeOf(name), 0640u);
  env.ReplaceFile(name, "");
  EXPECT_EQ(env.ReadFile(name), "");
  EXPECT_EQ(Names(), (std::vector<std::string>{"Personnel.ini", "private"}));

  // A folder is never replaced by a file.
  fs::create_directories(dir_ / "sub");
  EXPECT_THROW(env.ReplaceFile(Path("sub"), "x"), EFCreateError);
  EXPECT_TRUE(fs::is_directory(dir_ / "sub"));
  // Nor is a file written into a folder that does not exist.
  EXPECT_THROW(env.ReplaceFile(Path("nowhere/x"), "x"), EFCreateError);
}

// Each step of a replacement failing in turn leaves the old file or the new one, never
// a broken one, and no temporary file; a failure is raised, and before the rename it keeps
// the old contents.
TEST_F(FileEnvTest, EveryFailingStepOfAReplacementLeavesOldOrNew) {
  for (bool existed : {true, false}) {
    SCOPED_TRACE(existed ? "replacing a file" : "making a new file");
    const std::string name = Path("table.DB");
    TFaultFileEnv env{DefaultFileEnv()};
    auto prepare = [&] {
      fs::remove(name);
      if (existed) DefaultFileEnv().ReplaceFile(name, "old contents");
      env.Reset();
    };
    prepare();
    env.ReplaceFile(name, "new contents");
    const auto steps = env.Steps();
    ASSERT_GE(steps.size(), 6u);
    const auto rename = std::find_if(steps.begin(), steps.end(), [](const auto& s) { return s.first == TFileStep::Rename; });
    for (int k = 0; k < static_cast<int>(steps.size()); ++k) {
      SCOPED_TRACE(std::string("failing step ") + std::to_string(k) + " " + FileStepName(steps[k].first));
      prepare();
      env.SetHook(TFaultFileEnv::FailAt(k));
      bool raised = false;
      try {
        env.ReplaceFile(name, "new contents");
      } catch (const Exception& e) {
        raised = true;
        EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
      }
      env.SetHook(nullptr);
      EXPECT_TRUE(raised);
      std::string now;
      const bool exists = DefaultFileEnv().ReadFileIfExists(name, now);
      const bool renamed = k > rename - steps.begin();
      if (renamed) {
        EXPECT_EQ(now, "new contents");
      } else if (existed) {
        EXPECT_EQ(now, "old contents");
      } else {
        EXPECT_FALSE(exists);
      }
      EXPECT_LE(Names().size(), 1u);
    }
  }
}

TEST_F(FileEnvTest, ANewFileAppearsWholeOrNotAndNeverReplacesOne) {
  const std::string name = Path("T.LCK");
  TFaultFileEnv env{DefaultFileEnv()};
  ASSERT_TRUE(env.CreateNewFile(name, "first"));
  const auto steps = env.Steps();
  EXPECT_FALSE(env.CreateNewFile(name, "second"));
  EXPECT_EQ(DefaultFileEnv().ReadFile(name), "first");
  for (int k = 0; k < static_cast<int>(steps.size()); ++k) {
    SCOPED_TRACE(std::string("failing step ") + std::to_string(k) + " " + FileStepName(steps[k].first));
    for (const std::string& n : Names()) fs::remove(Path(n));
    env.SetHook(TFaultFileEnv::FailAt(k));
    env.Reset();
    bool made = false;
    try {
      made = env.CreateNewFile(name, "first");
    } catch (const Exception&) {
    }
    env.SetHook(nullptr);
    std::string now;
    // Only the folder's sync may fail after the file is in place.
    if (DefaultFileEnv().ReadFileIfExists(name, now)) EXPECT_EQ(now, "first");
    else EXPECT_FALSE(made);
    // A temporary file whose removal failed is left to the next clean-up of the folder.
    EXPECT_LE(Names().size(), steps[k].first == TFileStep::Remove ? 2u : 1u);
  }
}

// The random-access steps of the engines' files, as the hook sees them.
TEST_F(FileEnvTest, RandomAccessStepsNameTheirFile) {
  const std::string name = Path("T.DB");
  DefaultFileEnv().ReplaceFile(name, "abcdef");
  TFaultFileEnv env{DefaultFileEnv()};
  {
    TFileStream f(name, fm::OpenReadWrite, env);
    f.SetPosition(2);
    f.WriteBytes("XY");
    f.SetSize(5);
    f.Flush();
    EXPECT_EQ(f.Position(), 4);
  }
  EXPECT_EQ(DefaultFileEnv().ReadFile(name), "abXYe");
  const std::vector<TFileStep> want = {TFileStep::Open, TFileStep::WriteAt, TFileStep::Truncate, TFileStep::Sync,
                                       TFileStep::Close};
  const auto steps = env.Steps();
  ASSERT_EQ(steps.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(steps[i].first, want[i]) << FileStepName(steps[i].first);
    EXPECT_EQ(steps[i].second, name);
  }
  env.SetHook([](int, TFileStep step, const std::string&) { return step == TFileStep::WriteAt ? 28 : 0; });
  TFileStream f(name, fm::OpenReadWrite, env);
  EXPECT_THROW(f.WriteBytes("Q"), EWriteError);
  EXPECT_THROW(TFileStream(name, fm::Create, env), EFCreateError);
}

// A process killed at any step of a replacement leaves the old or the new file; its
// temporary file is taken away by the next open of the folder.
TEST_F(FileEnvTest, AKillAtEveryStepLeavesOldOrNewAndTheTemporaryFileIsCleanedLater) {
  const std::string name = Path("Personnel.ini");
  TFaultFileEnv counter{DefaultFileEnv()};
  DefaultFileEnv().ReplaceFile(name, "old");
  counter.ReplaceFile(name, "new");
  const int steps = counter.StepCount();
  for (int k = 0; k < steps; ++k) {
    SCOPED_TRACE("killed at step " + std::to_string(k));
    // A new file each time: one killed or failing after its rename keeps the mode it
    // had as a temporary file, which a replacement would keep.
    fs::remove(name);
    DefaultFileEnv().ReplaceFile(name, "old");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      TFaultFileEnv env{DefaultFileEnv()};
      env.SetHook([k](int i, TFileStep, const std::string&) {
        if (i == k) ::raise(SIGKILL);
        return 0;
      });
      env.ReplaceFile(name, "new");
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::string now = DefaultFileEnv().ReadFile(name);
    EXPECT_TRUE(now == "old" || now == "new") << now;
    DefaultFileEnv().RemoveStaleTempsOf(name);
    EXPECT_EQ(Names(), std::vector<std::string>{"Personnel.ini"});
  }
}

// A temporary file is its owner's alone for as long as it is one (one of WriteTemp, which
// its caller renames, until its bytes are whole and synced), whatever mode the file is to
// have; in place, the file has the mode of the file it replaced, or newMode less the umask.
TEST_F(FileEnvTest, TemporaryFilesAreTheirOwnersAloneAndFilesKeepTheirModes) {
  struct Case {
    const char* what;
    bool whileTemporary;  // checked at every step, not only while its bytes are written
    std::function<void(TFileEnv& env, const std::string& file)> write;
  };
  const Case cases[] = {
      {"replacement", true, [](TFileEnv& env, const std::string& file) { env.ReplaceFile(file, "new"); }},
      {"atomic stream", true,
       [](TFileEnv& env, const std::string& file) {
         TAtomicFileStream out(file, env);
         out.WriteBytes("new");
         out.Commit();
       }},
      {"batch", true,
       [](TFileEnv& env, const std::string& file) {
         TAtomicFileBatch batch(env);
         TAtomicFileStream out(file, env);
         out.WriteBytes("new");
         batch.Add(out);
         batch.Commit();
       }},
      {"staged file", false,
       [](TFileEnv& env, const std::string& file) {
         TTempFile temp = env.WriteTemp(file, "new");
         env.RenameFile(temp.Name(), file);
         env.SyncFolderOf(file);
       }},
  };
  const mode_t mask = ::umask(022);
  for (const Case& c : cases) {
    for (const unsigned oldMode : {0640u, 0604u, 0u}) {
      SCOPED_TRACE(std::string(c.what) + (oldMode ? " over a file of mode " + std::to_string(oldMode) : " of a new file"));
      const std::string file = Path("person.RPU");
      fs::remove(file);
      if (oldMode) {
        DefaultFileEnv().ReplaceFile(file, "old");
        ASSERT_EQ(::chmod(file.c_str(), oldMode), 0);
      }
      TFaultFileEnv env{DefaultFileEnv()};
      int seen = 0;
      env.SetHook([&](int, TFileStep step, const std::string&) {
        if (!c.whileTemporary && step != TFileStep::Write && step != TFileStep::Sync) return 0;
        for (const std::string& name : Names()) {
          if (!TFileEnv::IsTempName(name)) continue;
          ++seen;
          EXPECT_EQ(ModeOf(Path(name)), 0600u) << FileStepName(step);
        }
        return 0;
      });
      c.write(env, file);
      EXPECT_GT(seen, 0);
      EXPECT_EQ(DefaultFileEnv().ReadFile(file), "new");
      EXPECT_EQ(ModeOf(file), oldMode ? oldMode : 0644u);
      EXPECT_EQ(Names(), std::vector<std::string>{"person.RPU"});
    }
  }
  ::umask(mask);
}

TEST_F(FileEnvTest, AppendAddsAtTheEndAndMakesAMissingFile) {
  TFileEnv& env = DefaultFileEnv();
  const std::string name = Path("log.txt");
  env.AppendFile(name, "a\n", 0600);
  env.AppendFile(name, "b\n", 0644);
  EXPECT_EQ(env.ReadFile(name), "a\nb\n");
  EXPECT_EQ(ModeOf(name), 0600u);

  TFaultFileEnv faults{DefaultFileEnv()};
  faults.AppendFile(name, "c\n");
  const int steps = faults.StepCount();
  for (int k = 0; k < steps; ++k) {
    SCOPED_TRACE(k);
    DefaultFileEnv().ReplaceFile(name, "a\n");
    faults.Reset();
    faults.SetHook(TFaultFileEnv::FailAt(k));
    EXPECT_THROW(faults.AppendFile(name, "c\n"), Exception);
    faults.SetHook(nullptr);
    const std::string now = env.ReadFile(name);
    EXPECT_TRUE(now == "a\n" || now == "a\nc\n") << now;
  }
}

TEST_F(FileEnvTest, StaleTemporaryFilesGoOthersStay) {
  TFileEnv& env = DefaultFileEnv();
  env.ReplaceFile(Path("a.ini"), "a");
  env.ReplaceFile(Path("b.ini"), "b");
  const std::string deadA = DeadTemp("a.ini"), deadB = DeadTemp("b.ini");
  // Named after this process, but held by no writer.
  const std::string unheldA = Path(".a.ini.tmp-" + std::to_string(::getpid()) + "-0001abcdef");
  for (const auto& name : {deadA, deadB, unheldA, Path(".a.ini.tmp-x-1"), Path(".hidden"), Path("a.ini.tmp-1-2"),
                           Path(".a.ini.tmp-99999999-XYZ")})
    env.ReplaceFile(name, "t");
  fs::create_directories(dir_ / ".c.tmp-99999999-1");
  ASSERT_EQ(::mkfifo(Path(".b.ini.tmp-99999999-00ff").c_str(), 0600), 0);
  TAtomicFileStream writing(Path("a.ini"), env);  // a writer of this process

  EXPECT_EQ(env.RemoveStaleTempsOf(Path("a.ini")), 2);
  EXPECT_FALSE(env.FileExists(deadA));
  EXPECT_FALSE(env.FileExists(unheldA));
  EXPECT_TRUE(env.FileExists(deadB));
  EXPECT_EQ(env.RemoveStaleTemps(dir_.string()), 1);
  EXPECT_FALSE(env.FileExists(deadB));
  // A held file, names of another form, a pipe and folders are left alone.
  std::vector<std::string> kept{fs::path(writing.TempName()).filename().string(),
                                ".a.ini.tmp-99999999-XYZ", ".a.ini.tmp-x-1", ".b.ini.tmp-99999999-00ff",
                                ".c.tmp-99999999-1", ".hidden", "a.ini", "a.ini.tmp-1-2", "b.ini"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(Names(), kept);
  EXPECT_EQ(env.RemoveStaleTemps(Path("missing")), 0);

  EXPECT_TRUE(TFileEnv::IsTempName(".a.ini.tmp-12-00ff"));
  EXPECT_FALSE(TFileEnv::IsTempName("a.ini.tmp-12-00ff"));
  EXPECT_FALSE(TFileEnv::IsTempName(".a.ini.tmp-12-"));
}

// Where no lock can be had (a file system without them), a sweep keeps every temporary
// file, a crashed writer's too; writing goes on as before.
TEST_F(FileEnvTest, WhereNoLockCanBeHadTheSweepKeepsTemporaryFiles) {
  TFaultFileEnv env{DefaultFileEnv()};
  env.SetHook([](int, TFileStep step, const std::string&) { return step == TFileStep::Lock ? ENOLCK : 0; });
  const std::string name = Path("A01.DB"), dead = DeadTemp("A01.DB");
  env.ReplaceFile(name, "new");
  DefaultFileEnv().ReplaceFile(dead, "t");
  EXPECT_EQ(env.RemoveStaleTempsOf(name), 0);
  EXPECT_EQ(env.RemoveStaleTemps(dir_.string()), 0);
  EXPECT_TRUE(env.FileExists(dead));
  EXPECT_EQ(env.ReadFile(name), "new");
  EXPECT_EQ(DefaultFileEnv().RemoveStaleTempsOf(name), 1);
}

// A temporary file goes once no writer holds it: a writer killed and not yet reaped by
// its parent (its pid still shows), and a file no writer holds whatever process its name
// carries and whenever it was written. A running writer's temporary file stays.
TEST_F(FileEnvTest, ATemporaryFileGoesOnceNoWriterHoldsItThoughItsPidShows) {
  const std::string name = Path("A01.DB");
  DefaultFileEnv().ReplaceFile(name, "old");
  auto tempsOf = [this] {
    std::vector<std::string> temps;
    for (const std::string& n : Names())
      if (n != "A01.DB") temps.push_back(n);
    return temps;
  };
  // A writer in a child process, stopped before it puts its file in place.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    ::close(ready[0]);
    TFaultFileEnv env{DefaultFileEnv()};
    env.SetHook([&](int, TFileStep step, const std::string&) {
      if (step == TFileStep::Rename) {
        if (::write(ready[1], "r", 1) != 1) ::_exit(1);
        for (;;) ::pause();
      }
      return 0;
    });
    env.ReplaceFile(name, "new");
    ::_exit(0);
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(tempsOf().size(), 1u);
  EXPECT_EQ(DefaultFileEnv().RemoveStaleTempsOf(name), 0) << "the writer runs";
  EXPECT_EQ(tempsOf().size(), 1u);
  ASSERT_EQ(::kill(writer, SIGKILL), 0);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(writer), &info, WEXITED | WNOWAIT), 0);  // dead, not reaped
  EXPECT_EQ(DefaultFileEnv().RemoveStaleTempsOf(name), 1) << "the writer is killed, not yet reaped";
  EXPECT_TRUE(tempsOf().empty());
  EXPECT_EQ(DefaultFileEnv().ReadFile(name), "old");
  ASSERT_EQ(::waitpid(writer, nullptr, 0), writer);

  // Temporary files that no writer holds, named after a process that runs.
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    for (;;) ::pause();
  }
  const struct {
    const char* what;
    long pid;
    int age;  // seconds since the file was last written
  } cases[] = {
      {"another process, written now", other, 0},
      {"another process, written before it started", other, 600},
      {"the sweeping process, written now", static_cast<long>(::getpid()), 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const std::string temp = Path(".A01.DB.tmp-" + std::to_string(k.pid) + "-00ab12cd");
    DefaultFileEnv().ReplaceFile(temp, "t");
    const struct timespec times[2] = {{::time(nullptr) - k.age, 0}, {::time(nullptr) - k.age, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, temp.c_str(), times, 0), 0);
    EXPECT_EQ(DefaultFileEnv().RemoveStaleTempsOf(name), 1);
    EXPECT_TRUE(tempsOf().empty());
  }
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
}

// A writer of a file in a process of its own (in a pid namespace of its own when asked),
// stopped just before it renames its temporary file into place. The writer is started by
// a launcher process, which stays in this process's namespace and is the writer's parent.
class TStoppedWriter {
 public:
  ~TStoppedWriter() {
    if (launcher_ > 0) {
      if (writer_ > 0) ::kill(writer_, SIGKILL);
      ::kill(launcher_, SIGKILL);
      ::waitpid(launcher_, nullptr, 0);
    }
    for (int fd : {up_, down_, go_})
      if (fd >= 0) ::close(fd);
  }

  // Starts the writer of name and waits until it is stopped; False when no pid namespace
  // may be made here (nothing is started then).
  bool Start(const std::string& name, bool ownPidNamespace) {
    int up[2], down[2], go[2];
    if (::pipe(up) != 0 || ::pipe(down) != 0 || ::pipe(go) != 0) return false;
    launcher_ = ::fork();
    if (launcher_ < 0) return false;
    if (launcher_ == 0) {
      ::close(up[0]);
      ::close(down[1]);
      ::close(go[1]);
      pid_t writer = -1;
      if (ownPidNamespace && ::unshare(CLONE_NEWPID) != 0) {
        Send(up[1], &writer, sizeof writer);
        ::_exit(0);
      }
      writer = ::fork();
      if (writer == 0) {
        TFaultFileEnv env{DefaultFileEnv()};
        env.SetHook([&](int, TFileStep step, const std::string&) {
          if (step == TFileStep::Rename) {
            char c = 'r';
            Send(up[1], &c, 1);
            if (::read(go[0], &c, 1) != 1) ::_exit(3);
          }
          return 0;
        });
        try {
          env.ReplaceFile(name, "new");
        } catch (...) {
          ::_exit(1);
        }
        ::_exit(0);
      }
      Send(up[1], &writer, sizeof writer);
      // Orders from the test: 'k' kills the writer and waits until it is dead without
      // reaping it; 'w' reaps it and ends with its exit status.
      for (char c = 0; ::read(down[0], &c, 1) == 1;) {
        if (c == 'k') {
          ::kill(writer, SIGKILL);
          siginfo_t info{};
          ::waitid(P_PID, static_cast<id_t>(writer), &info, WEXITED | WNOWAIT);
          Send(up[1], &c, 1);
        } else if (c == 'w') {
          int status = 0;
          ::waitpid(writer, &status, 0);
          ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 100);
        }
      }
      ::_exit(101);
    }
    ::close(up[1]);
    ::close(down[0]);
    ::close(go[0]);
    up_ = up[0];
    down_ = down[1];
    go_ = go[1];
    // The launcher tells the writer's pid first; the writer then says it is stopped.
    char c = 0;
    if (::read(up_, &writer_, sizeof writer_) != sizeof writer_ || writer_ <= 0 || ::read(up_, &c, 1) != 1) {
      ::waitpid(launcher_, nullptr, 0);
      launcher_ = writer_ = -1;
      return false;
    }
    return true;
  }

  // Lets the writer go on; True when it put its file in place.
  bool Finish() {
    Tell(go_, 'g');
    Tell(down_, 'w');
    int status = 0;
    const bool done = ::waitpid(launcher_, &status, 0) == launcher_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    launcher_ = writer_ = -1;
    return done;
  }

  // Kills the writer, which stays a zombie until Reap.
  void Kill() {
    Tell(down_, 'k');
    char c = 0;
    if (::read(up_, &c, 1) != 1) ADD_FAILURE() << "the launcher did not answer";
  }
  void Reap() {
    Tell(down_, 'w');
    ::waitpid(launcher_, nullptr, 0);
    launcher_ = writer_ = -1;
  }

 private:
  // In the launcher and the writer.
  static void Send(int fd, const void* bytes, std::size_t n) {
    if (::write(fd, bytes, n) != static_cast<ssize_t>(n)) ::_exit(102);
  }
  // In the test.
  static void Tell(int fd, char order) {
    if (::write(fd, &order, 1) != 1) ADD_FAILURE() << "the writer's processes do not listen";
  }
  pid_t launcher_ = -1, writer_ = -1;
  int up_ = -1, down_ = -1, go_ = -1;
};

// The number of temporary files of fileName that a sweep in a new process removes. In a
// pid namespace of its own (with its own view of /proc) that process is pid 1 and sees no
// process of this one; -1 when no such namespace may be made here.
int SweepFromALaterProcess(const std::string& fileName, bool ownPidNamespace) {
  const pid_t sweeper = ::fork();
  if (sweeper < 0) return -1;
  if (sweeper == 0) {
    if (!ownPidNamespace) ::_exit(DefaultFileEnv().RemoveStaleTempsOf(fileName));
    if (::unshare(CLONE_NEWPID) != 0) ::_exit(200);
    const pid_t first = ::fork();
    if (first == 0) {
      // Mounts made private first: the new /proc is seen by this namespace alone.
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        ::_exit(200);
      ::_exit(DefaultFileEnv().RemoveStaleTempsOf(fileName));
    }
    int status = 0;
    if (first < 0 || ::waitpid(first, &status, 0) != first || !WIFEXITED(status)) ::_exit(201);
    ::_exit(WEXITSTATUS(status));
  }
  int status = 0;
  if (::waitpid(sweeper, &status, 0) != sweeper || !WIFEXITED(status)) return -2;
  return WEXITSTATUS(status) == 200 ? -1 : WEXITSTATUS(status);
}

// Sets a file's times back by seconds.
void SetTimesBack(const std::string& file, int seconds) {
  const struct timespec times[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
  if (::utimensat(AT_FDCWD, file.c_str(), times, 0) != 0) ADD_FAILURE() << "utimensat " << file;
}

// A writer holds its temporary file until it has renamed it: a sweep meanwhile leaves it,
// by this process or a later one, though the file's time is set back before the writer
// started (a clock behind, a time set by hand) and so before every process that could
// carry the pid in its name. The writer's rename then succeeds.
TEST_F(FileEnvTest, ATemporaryFileHeldByItsWriterStaysWhateverItsPidAndTimeSay) {
  const std::string name = Path("A01.DB");
  auto temps = [this] {
    std::vector<std::string> out;
    for (const std::string& n : Names())
      if (n != "A01.DB") out.push_back(Path(n));
    return out;
  };
  const struct {
    const char* what;
    bool inThisProcess;  // an atomic stream of this process, else a writer in a process of its own
  } cases[] = {{"a writer in a process of its own", false}, {"a writer in the sweeping process", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DefaultFileEnv().ReplaceFile(name, "old");
    TStoppedWriter other;
    std::unique_ptr<TAtomicFileStream> own;
    if (c.inThisProcess) {
      own = std::make_unique<TAtomicFileStream>(name, DefaultFileEnv());
      own->WriteBytes("new");
    } else {
      ASSERT_TRUE(other.Start(name, false));
    }
    ASSERT_EQ(temps().size(), 1u);
    SetTimesBack(temps()[0], 600);
    EXPECT_EQ(DefaultFileEnv().RemoveStaleTempsOf(name), 0);
    EXPECT_EQ(DefaultFileEnv().RemoveStaleTemps(dir_.string()), 0);
    EXPECT_EQ(SweepFromALaterProcess(name, false), 0);
    EXPECT_EQ(temps().size(), 1u);
    if (c.inThisProcess) {
      EXPECT_NO_THROW(own->Commit());
    } else {
      EXPECT_TRUE(other.Finish());
    }
    EXPECT_EQ(DefaultFileEnv().ReadFile(name), "new");
    EXPECT_TRUE(temps().empty());
  }
}

// Programs in pid namespaces of their own (sandboxed or in containers) on one folder: the
// writer is pid 1 in its namespace, and so is the later sweeper in its own, started after
// the file's time. The writer's temporary file stays while it is held and its rename
// succeeds; a writer killed there goes at the next sweep, though it is not reaped yet and
// pid 1 of this namespace runs.
TEST_F(FileEnvTest, TemporaryFilesAcrossPidNamespacesStayWhileHeldAndGoOnceTheWriterIsKilled) {
  const std::string name = Path("A01.DB");
  DefaultFileEnv().ReplaceFile(name, "old");
  auto temps = [this] {
    std::vector<std::string> out;
    for (const std::string& n : Names())
      if (n != "A01.DB") out.push_back(Path(n));
    return out;
  };
  {
    TStoppedWriter writer;
    if (!writer.Start(name, true)) GTEST_SKIP() << "no pid namespace may be made here";
    ASSERT_EQ(temps().size(), 1u);
    EXPECT_NE(temps()[0].find(".tmp-1-"), std::string::npos) << temps()[0];
    SetTimesBack(temps()[0], 600);
    const int fromNamespace = SweepFromALaterProcess(name, true);
    if (fromNamespace == -1) GTEST_SKIP() << "no pid and mount namespace may be made here";
    EXPECT_EQ(fromNamespace, 0);
    EXPECT_EQ(DefaultFileEnv().RemoveStaleTempsOf(name), 0);
    EXPECT_EQ(temps().size(), 1u);
    EXPECT_TRUE(writer.Finish());
    EXPECT_EQ(DefaultFileEnv().ReadFile(name), "new");
    EXPECT_TRUE(temps().empty());
  }
  for (const bool fromNamespace : {false, true}) {
    SCOPED_TRACE(fromNamespace ? "swept from a namespace of its own" : "swept from this namespace");
    DefaultFileEnv().ReplaceFile(name, "old");
    TStoppedWriter writer;
    ASSERT_TRUE(writer.Start(name, true));
    ASSERT_EQ(temps().size(), 1u);
    writer.Kill();
    EXPECT_EQ(fromNamespace ? SweepFromALaterProcess(name, true) : DefaultFileEnv().RemoveStaleTempsOf(name), 1)
        << "the writer is killed, not yet reaped";
    EXPECT_TRUE(temps().empty());
    writer.Reap();
    EXPECT_EQ(DefaultFileEnv().ReadFile(name), "old");
  }
}

TEST_F(FileEnvTest, TemporaryFilesOfLongNamesFitAFolderEntry) {
  TFileEnv& env = DefaultFileEnv();
  const std::string longName(250, 'n');
  env.ReplaceFile(Path(longName), "x");
  EXPECT_EQ(env.ReadFile(Path(longName)), "x");
  env.ReplaceFile(Path("." + longName.substr(0, 200) + ".tmp-99999999-0a"), "t");
  EXPECT_EQ(env.RemoveStaleTempsOf(Path(longName)), 1);
  EXPECT_EQ(Names(), std::vector<std::string>{longName});
}

TEST_F(FileEnvTest, StagedFilesAreSyncedBeforeTheyAreRenamedAndHeldUntilThen) {
  TFaultFileEnv env{DefaultFileEnv()};
  const std::string a = Path("A.DB"), b = Path("B.DB");
  {
    TTempFile ta = env.WriteTemp(a, "a"), tb = env.WriteTemp(b, "b");
    EXPECT_TRUE(TFileEnv::IsTempName(fs::path(ta.Name()).filename().string()));
    EXPECT_FALSE(env.FileExists(a));
    env.RenameFile(ta.Name(), a);
    env.RenameFile(tb.Name(), b);
    env.SyncFolderOf(a);
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"A.DB", "B.DB"}));
  // Every written temporary file was locked and synced before the first rename, and held
  // open (so locked) until it was in place.
  std::vector<TFileStep> order;
  for (const auto& s : env.Steps()) order.push_back(s.first);
  const auto firstRename = std::find(order.begin(), order.end(), TFileStep::Rename);
  EXPECT_EQ(std::count(order.begin(), firstRename, TFileStep::Lock), 2);
  EXPECT_EQ(std::count(order.begin(), firstRename, TFileStep::Sync), 2);
  EXPECT_EQ(std::count(order.begin(), firstRename, TFileStep::Close), 0);
  const auto folderSync = std::find(firstRename, order.end(), TFileStep::SyncFolder);
  ASSERT_NE(folderSync, order.end());
  EXPECT_EQ(std::count(folderSync, order.end(), TFileStep::Close), 2);

  env.SetHook(TFaultFileEnv::FailAt(env.StepCount() + 3));  // stat, create, lock, write
  EXPECT_THROW(env.WriteTemp(a, "a2"), EWriteError);
  EXPECT_EQ(Names(), (std::vector<std::string>{"A.DB", "B.DB"}));
  env.SetHook(nullptr);
  EXPECT_THROW(env.RenameFile(Path("nothing"), a), EWriteError);
  env.RemoveFile(Path("nothing"));
  EXPECT_THROW(DefaultFileEnv().RemoveFile(dir_.string()), EWriteError);
  EXPECT_EQ(env.ReadFile(a), "a");
}

// A stream written piece by piece is put in place only by Commit; every failing step
// leaves the old file or the new one.
TEST_F(FileEnvTest, AtomicStreamReplacesOnlyOnCommit) {
  const std::string name = Path("pack.RPU");
  DefaultFileEnv().ReplaceFile(name, "old");
  {
    TAtomicFileStream out(name, DefaultFileEnv());
    out.WriteBytes("hello world");
    out.SetPosition(0);
    out.WriteBytes("HELLO");
    out.SetPosition(0);
    EXPECT_EQ(out.ReadBytes(5), "HELLO");
    EXPECT_EQ(DefaultFileEnv().ReadFile(name), "old");
  }  // dropped without Commit
  EXPECT_EQ(DefaultFileEnv().ReadFile(name), "old");
  EXPECT_EQ(Names(), std::vector<std::string>{"pack.RPU"});

  TFaultFileEnv env{DefaultFileEnv()};
  auto write = [&] {
    TAtomicFileStream out(name, env);
    out.WriteBytes("new ");
    out.WriteBytes("contents");
    out.Commit();
    EXPECT_EQ(out.Handle(), -1);
    EXPECT_THROW(out.WriteBytes("x"), EStreamError);
  };
  write();
  EXPECT_EQ(DefaultFileEnv().ReadFile(name), "new contents");
  const auto steps = env.Steps();
  const auto rename = std::find_if(steps.begin(), steps.end(), [](const auto& s) { return s.first == TFileStep::Rename; });
  for (int k = 0; k < static_cast<int>(steps.size()); ++k) {
    SCOPED_TRACE(std::string("failing step ") + std::to_string(k) + " " + FileStepName(steps[k].first));
    // A new file each time: one killed or failing after its rename keeps the mode it
    // had as a temporary file, which a replacement would keep.
    fs::remove(name);
    DefaultFileEnv().ReplaceFile(name, "old");
    env.Reset();
    env.SetHook(TFaultFileEnv::FailAt(k));
    EXPECT_THROW(write(), Exception);
    env.SetHook(nullptr);
    const std::string now = DefaultFileEnv().ReadFile(name);
    EXPECT_EQ(now, k > rename - steps.begin() ? "new contents" : "old");
    EXPECT_EQ(Names(), std::vector<std::string>{"pack.RPU"});
  }
}

// The runtime's writers of whole files go through the environment they are given: each
// step failing in turn leaves the old file or the new one and no temporary file.
TEST_F(FileEnvTest, RuntimeWritersReplaceTheirFilesThroughTheLayer) {
  struct Case {
    const char* name;
    std::function<void(const std::string& file, TFileEnv& env)> write;
  };
  const Case cases[] = {
      {"string list",
       [](const std::string& file, TFileEnv& env) {
         TStringList list;
         list.Add("新");
         list.SaveToFile(file, env);
       }},
      {"memory stream",
       [](const std::string& file, TFileEnv& env) {
         TMemoryStream m;
         m.WriteBytes("new");
         m.SaveToFile(file, env);
       }},
      {"ini file",
       [](const std::string& file, TFileEnv& env) { TIniFile(file, env).WriteString("S", "K", "new"); }},
      {"settings",
       [](const std::string& file, TFileEnv& env) { TSettings(file, env).WriteString("Software\\Key", "K", "new"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = Path("target");
    const std::string old = "[S]\r\nK=old\r\n";
    TFaultFileEnv env{DefaultFileEnv()};
    DefaultFileEnv().ReplaceFile(file, old);
    c.write(file, env);
    const std::string now = DefaultFileEnv().ReadFile(file);
    ASSERT_NE(now, old);
    const int steps = env.StepCount();
    for (int k = 0; k < steps; ++k) {
      SCOPED_TRACE(k);
      DefaultFileEnv().ReplaceFile(file, old);
      env.Reset();
      env.SetHook(TFaultFileEnv::FailAt(k));
      try {
        c.write(file, env);
      } catch (const Exception&) {
      }
      env.SetHook(nullptr);
      const std::string after = DefaultFileEnv().ReadFile(file);
      EXPECT_TRUE(after == old || after == now) << after;
      for (const auto& n : Names()) EXPECT_FALSE(TFileEnv::IsTempName(n)) << n;
    }
    fs::remove(dir_ / "target.lock");
  }
}

TEST_F(FileEnvTest, AnIniFileRemovesTheTemporaryFilesACrashLeftWhenOpened) {
  const std::string file = Path("PERSONCFG.INI");
  DefaultFileEnv().ReplaceFile(file, "[S]\r\nK=1\r\n");
  DefaultFileEnv().ReplaceFile(DeadTemp("PERSONCFG.INI"), "[S]\r\nK=");
  DefaultFileEnv().ReplaceFile(DeadTemp("OTHER.INI"), "x");
  TIniFile ini(file, DefaultFileEnv());
  EXPECT_EQ(ini.ReadString("S", "K", ""), "1");
  EXPECT_EQ(Names(), (std::vector<std::string>{".OTHER.INI.tmp-99999999-00ab12cd", "PERSONCFG.INI"}));
}

// What a person reads when a file step fails: the file and the cause, in Chinese.
TEST_F(FileEnvTest, FailedFileStepsSayWhichFileAndWhyInChinese) {
  const std::string missing = Path("no-folder/a.dat");
  const struct {
    const char* what;
    std::function<void()> step;
    std::string message;
  } cases[] = {
      {"open a missing file", [&] { TFileStream f(Path("none.dat"), fm::OpenRead, DefaultFileEnv()); },
       "无法打开文件“" + Path("none.dat") + "”：文件或文件夹不存在"},
      {"create in a missing folder", [&] { TFileStream f(missing, fm::Create, DefaultFileEnv()); },
       "无法创建文件“" + missing + "”：文件或文件夹不存在"},
      {"open a folder", [&] { TFileStream f(dir_.string(), fm::OpenRead, DefaultFileEnv()); },
       "无法打开文件“" + dir_.string() + "”：这是一个文件夹"},
  };
  for (const auto& c : cases) {
    try {
      c.step();
      ADD_FAILURE() << c.what << ": no error";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.what;
    }
  }
  EXPECT_EQ(fileio::ErrorText(ENOSPC), "磁盘空间不足");
  // A cause without words of its own still names its number.
  EXPECT_NE(fileio::ErrorText(EPROTO).find(std::to_string(EPROTO)), std::string::npos);
}

// ---- a batch of atomic files

class FileBatchTest : public FileEnvTest {
 protected:
  void SetUp() override {
    FileEnvTest::SetUp();
    fs::create_directory(dir_ / "sub");
    files_ = {Path("A.DB"), Path("B.DB"), Path("sub/C.DB")};
  }
  // New files (with the usual mode: see FileEnvTest's kills).
  void WriteOld() {
    for (const std::string& f : files_) {
      fs::remove(f);
      DefaultFileEnv().ReplaceFile(f, "old " + f);
    }
  }
  // Writes the three files into a batch and commits it; whether anything raised.
  bool WriteBatch(TFileEnv& env) {
    bool raised = false;
    TAtomicFileBatch batch(env);
    for (const std::string& f : files_) {
      try {
        TAtomicFileStream out(f, env);
        out.WriteBytes("new ");
        out.WriteBytes(f);
        batch.Add(out);
      } catch (const Exception&) {
        raised = true;
      }
    }
    try {
      batch.Commit();
    } catch (const Exception&) {
      raised = true;
    }
    return raised;
  }
  std::string Now(const std::string& f) { return DefaultFileEnv().ReadFile(f); }
  // The file of the batch whose name a step's path holds (a temporary file's or the
  // file's own), or -1 (a folder).
  int FileOfStep(const std::string& path) const {
    const std::string base = fs::path(path).filename().string();
    for (std::size_t i = 0; i < files_.size(); ++i) {
      const std::string name = fs::path(files_[i]).filename().string();
      if (base == name || base.rfind("." + name + ".tmp-", 0) == 0) return static_cast<int>(i);
    }
    return -1;
  }
  void ExpectNoTemps() {
    for (const char* folder : {"", "sub"})
      for (const auto& e : fs::directory_iterator(dir_ / folder))
        EXPECT_FALSE(TFileEnv::IsTempName(e.path().filename().string())) << e.path();
  }

  std::vector<std::string> files_;
};

// Nothing is in place before the Commit; the Commit syncs every file before it renames any,
// and syncs each folder once after the last rename.
TEST_F(FileBatchTest, EveryFileIsSyncedBeforeAnyIsPutInPlaceAndEachFolderOnceAfter) {
  WriteOld();
  TFaultFileEnv env{DefaultFileEnv()};
  TAtomicFileBatch batch(env);
  for (const std::string& f : files_) {
    TAtomicFileStream out(f, env);
    out.WriteBytes("new " + f);
    batch.Add(out);
    EXPECT_EQ(out.Handle(), -1);
    EXPECT_THROW(out.Commit(), EStreamError);
  }
  EXPECT_EQ(batch.Waiting(), 3u);
  const auto added = env.Steps();
  EXPECT_EQ(std::count_if(added.begin(), added.end(), [](const auto& s) { return s.first == TFileStep::StartSync; }),
            3);
  for (const std::string& f : files_) EXPECT_EQ(Now(f), "old " + f);
  env.Reset();
  batch.Commit();
  EXPECT_EQ(batch.Waiting(), 0u);
  for (const std::string& f : files_) EXPECT_EQ(Now(f), "new " + f);
  std::vector<TFileStep> order;
  for (const auto& s : env.Steps()) order.push_back(s.first);
  using S = TFileStep;
  EXPECT_EQ(order, (std::vector<TFileStep>{S::Sync, S::Sync, S::Sync, S::Rename, S::SetMode, S::Close, S::Rename,
                                           S::SetMode, S::Close, S::Rename, S::SetMode, S::Close, S::SyncFolder,
                                           S::SyncFolder}));
  ExpectNoTemps();
  batch.Commit();  // an empty batch does nothing
  EXPECT_EQ(env.StepCount(), static_cast<int>(order.size()));
}

// Each step failing in turn: the file whose step failed keeps its old contents, every other
// file is new, nothing temporary is left and the failure is raised (a failed head start
// changes nothing: the Commit's own sync follows; a file whose mode or close fails is in
// place already).
TEST_F(FileBatchTest, AFailingStepLeavesThatFileOldAndPutsTheOthersInPlace) {
  TFaultFileEnv env{DefaultFileEnv()};
  WriteOld();
  ASSERT_FALSE(WriteBatch(env));
  const auto steps = env.Steps();
  for (int k = 0; k < static_cast<int>(steps.size()); ++k) {
    const TFileStep step = steps[k].first;
    SCOPED_TRACE(std::string("failing step ") + std::to_string(k) + " " + FileStepName(step) + " " + steps[k].second);
    WriteOld();
    env.Reset();
    env.SetHook(TFaultFileEnv::FailAt(k));
    const bool raised = WriteBatch(env);
    env.SetHook(nullptr);
    EXPECT_EQ(raised, step != TFileStep::StartSync);
    const bool inPlace = step == TFileStep::SetMode || step == TFileStep::Close || step == TFileStep::SyncFolder;
    const int failed = step == TFileStep::StartSync || inPlace ? -1 : FileOfStep(steps[k].second);
    for (int i = 0; i < static_cast<int>(files_.size()); ++i)
      EXPECT_EQ(Now(files_[i]), (i == failed ? "old " : "new ") + files_[i]);
    ExpectNoTemps();
  }
}

TEST_F(FileBatchTest, ADiscardedOrFullBatch) {
  TFileEnv& env = DefaultFileEnv();
  WriteOld();
  {
    TAtomicFileBatch batch(env);
    TAtomicFileStream out(files_[0], env);
    out.WriteBytes("dropped");
    batch.Add(out);
  }  // destroyed without a Commit
  {
    TAtomicFileBatch batch(env);
    TAtomicFileStream out(files_[1], env);
    out.WriteBytes("dropped");
    batch.Add(out);
    batch.Discard();
    EXPECT_EQ(batch.Waiting(), 0u);
    batch.Commit();
  }
  for (const std::string& f : files_) EXPECT_EQ(Now(f), "old " + f);
  ExpectNoTemps();

  // Two files fill this batch: adding the second puts both in place.
  TAtomicFileBatch batch(env, 2);
  for (const std::string& f : files_) {
    TAtomicFileStream out(f, env);
    out.WriteBytes("new " + f);
    batch.Add(out);
  }
  EXPECT_EQ(batch.Waiting(), 1u);
  EXPECT_EQ(Now(files_[1]), "new " + files_[1]);
  EXPECT_EQ(Now(files_[2]), "old " + files_[2]);
  batch.Discard();
  EXPECT_EQ(Now(files_[2]), "old " + files_[2]);
  ExpectNoTemps();
}

// A process killed at any step of a batch, from the first file handed to it, leaves each
// file old or new, never cut (the steps before are a single atomic stream's); the temporary
// files it left go at the next clean-up of their folders.
TEST_F(FileBatchTest, AKillAtEveryStepLeavesEachFileOldOrNew) {
  TFaultFileEnv counter{DefaultFileEnv()};
  WriteOld();
  WriteBatch(counter);
  const int steps = counter.StepCount();
  const int first = FirstStep(counter, TFileStep::StartSync);
  ASSERT_LT(first, steps);
  for (int k = first; k < steps; ++k) {
    SCOPED_TRACE("killed at step " + std::to_string(k));
    WriteOld();
    TFaultFileEnv env{DefaultFileEnv()};
    ASSERT_TRUE(RunKilledAtStep(env, k, [&] { WriteBatch(env); }));
    for (const std::string& f : files_) {
      const std::string now = Now(f);
      EXPECT_TRUE(now == "old " + f || now == "new " + f) << now;
    }
    DefaultFileEnv().RemoveStaleTemps(dir_.string());
    DefaultFileEnv().RemoveStaleTemps(Path("sub"));
    ExpectNoTemps();
  }
}

// ---- lock files

class LockFileTest : public FileEnvTest {
 protected:
  // The words of text outside the paths named in it hold no letter of the C library's
  // English.
  static bool Chinese(std::string text, const std::vector<std::string>& paths) {
    for (const std::string& p : paths)
      for (std::size_t at; (at = text.find(p)) != std::string::npos;) text.erase(at, p.size());
    return std::none_of(text.begin(), text.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
  }
};

// A lock file that cannot be held for another reason than another holder is refused, never
// taken for a place without locks: a folder or a symlink in its place (dangling, to itself,
// or to a file, which is not followed), a file this user may not open for writing, a folder
// where it cannot be made, a lock call that fails. Only a file system without locks, or a
// read-only one, goes on without. Where it is refused nothing is made or changed, and the
// words name the file and say why and what to do, in Chinese, naming only what is there:
// a folder in its place is called a folder, and a lock file that could not be made is not
// to be deleted or handed over, its folder is what he may not write.
TEST_F(LockFileTest, ALockFileThatCannotBeHeldIsRefusedNamingItUnlessNoLockIsToBeHad) {
  const std::string lock = Path("x.lck"), other = Path("other"), folder = TFileEnv::FolderOf(lock);
  const auto makeFile = [&] { DefaultFileEnv().ReplaceFile(lock, ""); };
  const std::string symlink = "（它是一个符号链接，锁文件不能是符号链接）。请关闭所有使用此文件夹的程序，删除这个文件后再试";
  const std::string notMade = "无法建立锁文件“" + lock + "”（您没有在文件夹“" + folder +
                              "”中建立文件的权限）。请管理员允许您写入这个文件夹，然后再试。";
  const struct {
    const char* what;
    std::function<void()> make;
    TFileStep failStep;  // of the lock file, made to fail with failErr (0: none)
    int failErr;
    std::string said;  // how the refusal begins; empty: goes on without the lock
  } cases[] = {
      {"a folder", [&] { fs::create_directory(lock); }, TFileStep::Read, 0,
       "无法锁定“" + lock + "”（它是一个文件夹，不是锁文件）。请关闭所有使用它所在文件夹的程序，删除这个文件夹后再试（程序会重新建立锁文件）。"},
      {"a dangling symlink", [&] { fs::create_symlink("gone", lock); }, TFileStep::Read, 0,
       "无法锁定文件“" + lock + "”" + symlink},
      {"a symlink to itself", [&] { fs::create_symlink("x.lck", lock); }, TFileStep::Read, 0,
       "无法锁定文件“" + lock + "”" + symlink},
      {"a symlink to a file", [&] { fs::create_symlink("other", lock); }, TFileStep::Read, 0,
       "无法锁定文件“" + lock + "”" + symlink},
      {"a file this user may not open for writing", makeFile, TFileStep::Open, EACCES,
       "无法锁定文件“" + lock + "”（没有以写入方式打开或建立它的权限）。请关闭所有使用此文件夹的程序，删除这个文件或请管理员把它交给您"},
      {"a folder where it may not be made", [] {}, TFileStep::Create, EACCES, notMade},
      {"a folder where it cannot be made", [] {}, TFileStep::Create, EPERM, notMade},
      {"a lock call that fails", makeFile, TFileStep::Lock, EIO,
       "无法锁定文件“" + lock + "”（磁盘读写出错）。请检查磁盘和文件夹后再试。"},
      {"a file system without locks", makeFile, TFileStep::Lock, ENOLCK, ""},
      {"a system without locks", makeFile, TFileStep::Lock, ENOSYS, ""},
      {"a file system that cannot lock such a file", makeFile, TFileStep::Lock, EOPNOTSUPP, ""},
      {"a lock call the file system takes as invalid", makeFile, TFileStep::Lock, EINVAL, ""},
      {"a read-only file system, the file there", makeFile, TFileStep::Open, EROFS, ""},
      {"a read-only file system, the file missing", [] {}, TFileStep::Create, EROFS, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(lock);
    DefaultFileEnv().ReplaceFile(other, "another file");
    c.make();
    const auto before = Names();
    TFaultFileEnv env{DefaultFileEnv()};
    env.SetHook([&](int, TFileStep step, const std::string& path) {
      return c.failErr && step == c.failStep && path == lock ? c.failErr : 0;
    });
    TTempFile held;
    const int err = env.HoldLockFile(lock, held);
    EXPECT_NE(err, 0);
    EXPECT_NE(err, EAGAIN);
    EXPECT_FALSE(held.Held());
    EXPECT_EQ(TFileEnv::NoLockHere(err), c.said.empty()) << err;
    if (!c.said.empty()) {
      const std::string text = LockFileProblem(lock, err);
      EXPECT_EQ(text.rfind(c.said, 0), 0u) << text;
      EXPECT_TRUE(Chinese(text, {lock, folder})) << text;
    }
    EXPECT_EQ(Names(), before) << "nothing made or removed";
    EXPECT_EQ(DefaultFileEnv().ReadFile(other), "another file");
  }
}

// As an ordinary user, in a folder of his own: a lock file that is another user's (root's,
// mode 0644 or 0444) is refused (he may not open it for writing), not taken for a place
// without locks; his own is held.
TEST_F(LockFileTest, AnotherUsersLockFileIsRefusedToAnOrdinaryUser) {
  if (!CanRunAsNobody()) GTEST_SKIP() << "needs root to switch to another user";
  const std::string lock = Path("x.lck"), own = Path("own.lck");
  DefaultFileEnv().ReplaceFile(lock, "");
  GiveToNobody(dir_.string());
  ASSERT_EQ(::chown(lock.c_str(), 0, 0), 0);
  for (unsigned mode : {0644u, 0444u}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(lock.c_str(), mode), 0);
    const auto said = RunAsNobody([&] {
      TTempFile held, mine;
      const int err = DefaultFileEnv().HoldLockFile(lock, held);
      return std::to_string(err) + (TFileEnv::NoLockHere(err) ? " no lock here" : " refused") + " / own " +
             std::to_string(DefaultFileEnv().HoldLockFile(own, mine));
    });
    ASSERT_TRUE(said) << "the child could not run as nobody";
    EXPECT_EQ(*said, std::to_string(EACCES) + " refused / own 0");
  }
}

// A commit lock held by another is waited for, and the file layer's observer is told: when
// the wait begins, again while it lasts, and once when it ends, the lock had or the wait
// given up. A lock had at once tells nothing.
TEST_F(LockFileTest, AWaitForACommitLockIsToldToTheObserver) {
  TFileEnv env;
  TTempFile other, mine;
  std::vector<bool> told;
  env.SetLockWaitObserver([&](bool waiting) {
    told.push_back(waiting);
    if (told.size() == 3) other.Release();
  });
  ASSERT_EQ(env.HoldCommitLock(dir_.string(), 1000, other), 0);
  EXPECT_TRUE(told.empty()) << "had at once";
  // The other lets go while this one waits.
  EXPECT_EQ(env.HoldCommitLock(dir_.string(), 5000, mine), 0);
  EXPECT_EQ(told, (std::vector<bool>{true, true, true, false}));
  // Given up after its wait.
  told.clear();
  TTempFile third;
  EXPECT_EQ(env.HoldCommitLock(dir_.string(), 30, third), EAGAIN);
  ASSERT_GE(told.size(), 2u);
  EXPECT_TRUE(told.front());
  EXPECT_FALSE(told.back());
  EXPECT_EQ(std::count(told.begin(), told.end(), false), 1);
}

// The causes a lock, an open or a make of a file meets have words of their own in Chinese,
// not the C library's English.
TEST_F(LockFileTest, TheCausesLocksMeetAreSaidInChinese) {
  for (int err : {EACCES, EPERM, ELOOP, EEXIST, EISDIR, ENOENT, ENOTDIR, EROFS, EAGAIN, ENOLCK, EINVAL, EOPNOTSUPP,
                  ENOSYS, ENXIO, EIO, ENOSPC, EBADF, EINTR, ENOMEM, ESTALE, ESPIPE}) {
    const std::string text = fileio::ErrorText(err);
    EXPECT_TRUE(Chinese(text, {})) << err << ": " << text;
    EXPECT_EQ(text.find("系统错误"), std::string::npos) << err << ": " << text;
  }
  // A cause without words of its own still says what to do, its number a detail at the end.
  const std::string other = fileio::ErrorText(EPROTO);
  EXPECT_TRUE(Chinese(other, {})) << other;
  EXPECT_NE(other.find("请检查"), std::string::npos) << other;
  EXPECT_EQ(other.find(std::to_string(EPROTO)), other.rfind("（错误号 ") + std::string("（错误号 ").size()) << other;
}

}  // namespace
