// A process that ends in the middle of a session (SIGKILL, at every write of a short
// session and at random moments of a long one) leaves a table that opens and holds the
// records of a prefix of the session's operations: every operation that finished, and the
// one under way either whole or not at all.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "minitable/mttest_util.h"

using namespace mttest;

namespace {

constexpr unsigned kReadWrite = 0x22;
constexpr unsigned kRead = 0x20;

struct Row {
  std::int32_t v = 0;
  std::string s;
  std::string memo;
  bool operator==(const Row& o) const { return v == o.v && s == o.s && memo == o.memo; }
};
using State = std::map<std::int32_t, Row>;  // by K

// One step of a session. Reopen closes and opens the table again; the others change it.
struct Op {
  enum Kind { Insert, Update, Delete, Empty, Reopen } kind;
  std::int32_t k = 0;
  std::int32_t newK = 0;
  Row row;
};

// Fields: 0 K Integer (primary), 1 V Integer, 2 S String(20), 3 Doc Memo; index ByV on V.
void MakeTable(const std::string& path) {
  CreateTable(path, {{"K", ftInteger}, {"V", ftInteger}, {"S", ftString, 20}, {"Doc", ftMemo}},
              {{"", {"K"}, ixoPrimary}, {"ByV", {"V"}, 0}});
}

// A session and the table's content after each of its operations (states[0] is empty).
struct Session {
  std::vector<Op> ops;
  std::vector<State> states;
};

Session MakeSession(unsigned seed, int length) {
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  Session s;
  State st;
  s.states.push_back(st);
  auto randomRow = [&]() {
    Row r;
    r.v = pick(50);
    r.s = "s" + std::to_string(pick(1000));
    int len = std::vector<int>{0, 0, 100, 489, 2000, 6000}[pick(6)];
    r.memo.assign(static_cast<std::size_t>(len), static_cast<char>('a' + pick(26)));
    return r;
  };
  auto existing = [&]() {
    auto it = st.begin();
    std::advance(it, pick(static_cast<int>(st.size())));
    return it->first;
  };
  for (int i = 0; i < length; ++i) {
    Op op;
    int roll = pick(100);
    if (i == length / 2 || i == length - 1) {
      op.kind = Op::Reopen;
    } else if (i == length * 3 / 4) {
      op.kind = Op::Empty;
      st.clear();
    } else if (st.empty() || roll < 45 || (i < length / 3 && roll < 80)) {
      op.kind = Op::Insert;
      do {
        op.k = pick(100000);
      } while (st.count(op.k));
      op.row = randomRow();
      st[op.k] = op.row;
    } else if (roll < 65) {
      op.kind = Op::Update;
      op.k = existing();
      op.newK = op.k;
      if (pick(3) == 0) {
        do {
          op.newK = pick(100000);
        } while (st.count(op.newK));
      }
      op.row = randomRow();
      st.erase(op.k);
      st[op.newK] = op.row;
    } else {
      op.kind = Op::Delete;
      op.k = existing();
      st.erase(op.k);
    }
    s.ops.push_back(op);
    s.states.push_back(st);
  }
  return s;
}

class Table {
 public:
  explicit Table(TmtbIFace& t) : t_(t) {}
  void Fill(Rec& r, std::int32_t k, const Row& row) { r.Int(0, k).Int(1, row.v).Str(2, row.s); }
  void SetMemo(std::uint8_t* image, std::int32_t rec, const std::string& memo) {
    TBlob* blob = nullptr;
    t_.BlobOperation(0, 3, image, blob, 0, rec);
    t_.BlobOperation(3, 3, nullptr, blob, 0, 0);
    if (!memo.empty())
      t_.BlobOperation(2, 3, const_cast<char*>(memo.data()), blob, static_cast<std::int64_t>(memo.size()), 0);
  }
  bool GoTo(std::int32_t k) {
    t_.SelectIndex(0);
    Rec s(t_);
    s.New().Int(0, k);
    return t_.LocateRecord({0}, s.Data(), true, false, 0, 0);
  }
  void Run(const Op& op, const std::string& path) {
    switch (op.kind) {
      case Op::Insert: {
        Rec r(t_);
        r.New();
        Fill(r, op.k, op.row);
        SetMemo(r.Data(), -1, op.row.memo);
        r.Insert();
        break;
      }
      case Op::Update: {
        if (!GoTo(op.k)) throw Exception("record to update not found");
        Rec r(t_);
        r.Load();
        t_.BeginEdit();
        Fill(r, op.newK, op.row);
        t_.PutRecordImage(r.Data());
        SetMemo(r.Data(), t_.GetRecordNo(), op.row.memo);
        t_.UpdateRecord();
        break;
      }
      case Op::Delete:
        if (!GoTo(op.k)) throw Exception("record to delete not found");
        t_.DeleteRecord();
        break;
      case Op::Empty:
        t_.EmptyTable();
        break;
      case Op::Reopen:
        t_.Close();
        if (t_.Open(path, kReadWrite, 0) != 0) throw Exception("reopen failed");
        break;
    }
  }
  // The table's content through the primary index; the index on V must list the same
  // records in (V, K) order.
  State Read(std::string& problem) {
    State st;
    t_.SelectIndex(0);
    Rec r(t_);
    t_.First();
    while (!t_.NoCurrentRecord()) {
      r.Load();
      Row row;
      row.v = r.GetInt(1);
      row.s = r.GetStr(2);
      TBlob* blob = nullptr;
      if (t_.BlobOperation(0, 3, r.Data(), blob, 0, t_.GetRecordNo()) && blob) {
        row.memo.resize(static_cast<std::size_t>(t_.BlobOperation(4, 3, nullptr, blob, 0, 0)));
        t_.BlobOperation(1, 3, row.memo.data(), blob, static_cast<std::int64_t>(row.memo.size()), 0);
      }
      st[r.GetInt(0)] = row;
      t_.Next();
      if (t_.IsEOF()) break;
    }
    std::vector<std::pair<std::int32_t, std::int32_t>> want;
    for (const auto& [k, row] : st) want.emplace_back(row.v, k);
    std::sort(want.begin(), want.end());
    std::vector<std::int32_t> wantK;
    for (const auto& w : want) wantK.push_back(w.second);
    t_.SelectIndex(1);
    if (Column(t_, 0) != wantK) problem = "index ByV does not list the records in order";
    if (t_.GetRecordCount() != static_cast<std::int32_t>(st.size())) problem = "record count";
    t_.SelectIndex(0);
    return st;
  }

 private:
  TmtbIFace& t_;
};

// Runs the session in a child process that reports each finished operation through a
// pipe. killAtWrite > 0: the child kills itself just before that write; otherwise the
// parent kills it after delayMicros (0: it runs to the end). With batch the child makes
// its changes in one batch of the open (a new one after each reopen). Returns the number
// of operations the child finished.
int RunChild(const std::string& path, const Session& s, long killAtWrite, long delayMicros, long* writes = nullptr,
             bool batch = false) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    long count = 0;
    TmtbIFace t{DefaultFileEnv()};
    t.Engine().Faults().write = [&] {
      if (++count == killAtWrite) ::raise(SIGKILL);
    };
    int code = 0;
    try {
      if (t.Open(path, kReadWrite, 0) != 0) ::_exit(3);
      if (batch) t.BeginBatch();
      Table table(t);
      for (std::size_t i = 0; i < s.ops.size(); ++i) {
        table.Run(s.ops[i], path);
        if (batch && s.ops[i].kind == Op::Reopen) t.BeginBatch();
        std::int32_t done = static_cast<std::int32_t>(i + 1);
        if (::write(fds[1], &done, 4) != 4) ::_exit(4);
      }
      t.Close();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child: %s\n", e.what());
      code = 5;
    }
    if (writes) {
      std::int32_t total = static_cast<std::int32_t>(-count);
      if (::write(fds[1], &total, 4) != 4) code = 4;
    }
    ::_exit(code);
  }
  ::close(fds[1]);
  if (delayMicros > 0) {
    ::usleep(static_cast<useconds_t>(delayMicros));
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::int32_t value = 0, done = 0;
  while (::read(fds[0], &value, 4) == 4) {
    if (value >= 0) done = value;
    else if (writes) *writes = -value;
  }
  ::close(fds[0]);
  bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!killed && !clean) return -2;
  return done;
}

// Opens the table as the next user would (every other run read-only first) and checks
// that it holds the state after done or done + 1 operations.
void CheckPrefix(const std::string& path, const Session& s, int done, bool readOnlyFirst, const std::string& what) {
  SCOPED_TRACE(what + ", " + std::to_string(done) + " operations finished");
  ASSERT_GE(done, 0) << "the child failed";
  std::vector<unsigned> modes = readOnlyFirst ? std::vector<unsigned>{kRead, kReadWrite} : std::vector<unsigned>{kReadWrite};
  for (unsigned mode : modes) {
    TmtbIFace t{DefaultFileEnv()};
    ASSERT_EQ(t.Open(path, mode, 0), 0) << "mode " << mode;
    Table table(t);
    std::string problem;
    State got = table.Read(problem);
    EXPECT_EQ(problem, "") << "mode " << mode;
    bool match = got == s.states[static_cast<std::size_t>(done)] ||
                 (static_cast<std::size_t>(done) + 1 < s.states.size() && got == s.states[done + 1]);
    EXPECT_TRUE(match) << "mode " << mode << ": " << got.size() << " records, expected "
                       << s.states[done].size() << " or the next state";
    if (mode == kReadWrite) {
      // The table takes changes again.
      Rec r(t);
      r.New().Int(0, -1).Int(1, 7).Str(2, "after");
      r.Insert();
      ASSERT_TRUE(table.GoTo(-1));
      t.DeleteRecord();
    }
    t.Close();
    if (::testing::Test::HasFailure()) return;
  }
}

// Changes of each kind, each on a table brought to a state first.
struct ChangeCase {
  const char* what;
  std::vector<Op> prepare;
  Op change;
};

std::vector<ChangeCase> ChangeCases() {
  auto row = [](int i, int memo) { return Row{i % 5, "r" + std::to_string(i), std::string(memo, 'm')}; };
  auto inserts = [&](int n) {
    std::vector<Op> ops;
    for (int i = 0; i < n; ++i) ops.push_back(Op{Op::Insert, 10 * i, 0, row(i, i % 4 == 0 ? 700 : 0)});
    return ops;
  };
  auto deletes = [](std::vector<Op> ops, std::vector<std::int32_t> keys) {
    for (std::int32_t k : keys) ops.push_back(Op{Op::Delete, k, 0, {}});
    return ops;
  };
  std::vector<std::int32_t> many;
  for (int i = 1; i < 24; ++i) many.push_back(10 * i);
  return {
      {"insert that adds free slots, with a memo", inserts(20), Op{Op::Insert, 5, 0, row(5, 2000)}},
      {"insert into a free slot", deletes(inserts(12), {30}), Op{Op::Insert, 7, 0, row(7, 0)}},
      {"update of the key, growing the memo", inserts(12), Op{Op::Update, 40, 45, row(45, 1500)}},
      {"update shrinking the memo", inserts(12), Op{Op::Update, 80, 80, row(8, 10)}},
      {"delete of a record with a memo", inserts(12), Op{Op::Delete, 40, 0, {}}},
      {"delete of the only record", inserts(1), Op{Op::Delete, 0, 0, {}}},
      {"emptying the table", inserts(12), Op{Op::Empty, 0, 0, {}}},
      {"close and an open that compacts", deletes(inserts(30), many), Op{Op::Reopen, 0, 0, {}}},
  };
}

void CopyFiles(const std::string& from, const std::string& to) {
  std::filesystem::remove_all(to);
  std::filesystem::create_directory(to);
  for (const auto& e : std::filesystem::directory_iterator(from))
    if (e.is_regular_file()) std::filesystem::copy_file(e.path(), to + "/" + e.path().filename().string());
}

// Under the sanitizers, where a step costs several times as much, every case runs but only
// a fixed sample of its steps: the first and last six, and every fifth one between,
// starting at a different step in each case; the other builds take every step.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSampleSteps = true;
#else
constexpr bool kSampleSteps = false;
#endif

bool StepIsSampled(long at, long steps, int caseNo) {
  if (!kSampleSteps) return true;
  return at < 6 || at >= steps - 6 || (at + caseNo) % 5 == 0;
}

}  // namespace

TEST(MiniTableKills, AKillAtEveryWriteOfEachKindOfChange) {
  // Each case brings a table to a state, then runs one change on it (opening the table
  // before and closing it after). Every write reaches the file when it is made, so the
  // files as they are just before a write are what a process killed there leaves: they
  // are copied at every write (under the sanitizers at a fixed sample of them), and every
  // copy must open and hold the state before or after the change. A few of the points are
  // also run as real kills of a child process.
  const std::vector<ChangeCase> cases = ChangeCases();
  const auto copyFiles = CopyFiles;
  long total = 0;
  int caseNo = -1;
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.what);
    ++caseNo;
    TempDir dir;
    const std::string tables = dir.File("t");
    const std::string path = tables + "/k.mti";
    std::filesystem::create_directory(tables);
    Session s;
    s.ops.push_back(c.change);
    MakeTable(path);
    {
      TmtbIFace t{DefaultFileEnv()};
      ASSERT_EQ(t.Open(path, kReadWrite, 0), 0);
      Table table(t);
      for (const Op& op : c.prepare) table.Run(op, path);
      std::string problem;
      s.states.push_back(table.Read(problem));
      ASSERT_EQ(problem, "");
    }
    copyFiles(tables, dir.File("before"));
    // The writes of the change and the close, counted once (where only a sample of them is
    // copied, the sample needs the count).
    long writes = 0;
    if (kSampleSteps) {
      TmtbIFace t{DefaultFileEnv()};
      t.Engine().Faults().write = [&] { ++writes; };
      ASSERT_EQ(t.Open(path, kReadWrite, 0), 0);
      Table(t).Run(c.change, path);
      t.Close();
      copyFiles(dir.File("before"), tables);
    }
    // The change, with the files copied before each of its writes.
    const long counted = writes;
    writes = 0;
    {
      TmtbIFace t{DefaultFileEnv()};
      t.Engine().Faults().write = [&] {
        ++writes;
        if (StepIsSampled(writes - 1, counted, caseNo)) copyFiles(tables, dir.File("w" + std::to_string(writes)));
      };
      ASSERT_EQ(t.Open(path, kReadWrite, 0), 0);
      Table(t).Run(c.change, path);
      t.Close();
    }
    if (kSampleSteps) {
      ASSERT_EQ(writes, counted) << "the change wrote differently the second time";
    }
    {
      TmtbIFace t{DefaultFileEnv()};
      ASSERT_EQ(t.Open(path, kRead, 0), 0);
      std::string problem;
      s.states.push_back(Table(t).Read(problem));
    }
    ASSERT_GT(writes, 0);
    total += writes;
    for (long at = 1; at <= writes; ++at) {
      if (!StepIsSampled(at - 1, writes, caseNo)) continue;
      const std::string copy = dir.File("w" + std::to_string(at));
      CheckPrefix(copy + "/k.mti", s, 0, at % 2 == 0,
                  "files before write " + std::to_string(at) + " of " + std::to_string(writes));
      if (HasFailure()) return;
    }
    // Real kills at the first, a middle and the last write.
    for (long at : {1L, (writes + 1) / 2, writes}) {
      copyFiles(dir.File("before"), tables);
      int done = RunChild(path, s, at, 0);
      CheckPrefix(path, s, done, false, "kill before write " + std::to_string(at) + " of " + std::to_string(writes));
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(total, 100);
}

TEST(MiniTableKills, KillsAtRandomMoments) {
  const Session s = MakeSession(33, 60);
  std::mt19937 rng(99);
  TempDir dir;
  const std::string path = dir.File("r.mti");
  // How long the whole session takes here, to spread the kills over it.
  MakeTable(path);
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(RunChild(path, s, 0, 0), static_cast<int>(s.ops.size()));
  long span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  // A fixed number of kills always runs, so a loaded machine checks as much as a quiet one;
  // a quick machine goes on with more until the time is up.
  constexpr int kAlways = 12;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(12);
  int runs = 0;
  for (; runs < kAlways || (runs < 300 && std::chrono::steady_clock::now() < deadline); ++runs) {
    std::filesystem::remove_all(dir.Path());
    std::filesystem::create_directory(dir.Path());
    MakeTable(path);
    long delay = 1 + static_cast<long>(rng() % static_cast<unsigned>(std::max<long>(span, 2)));
    // Every third run makes its changes in batches.
    const bool batch = runs % 3 == 2;
    int done = RunChild(path, s, 0, delay, nullptr, batch);
    CheckPrefix(path, s, done, runs % 2 == 1,
                "kill after " + std::to_string(delay) + " us" + (batch ? " in a batch" : ""));
    if (HasFailure()) return;
  }
  RecordProperty("runs", runs);
}

TEST(MiniTableKills, AFailureAtEveryFileStepOfAChangeLeavesTheOldOrTheNewTable) {
  // Each change runs through a fault environment that makes one step of the file layer
  // fail (an open, a write into the mapping or at the end, a cut, a creation, a removal,
  // ...), every step in turn, the table's close included. The change raises or not; a
  // change that raised leaves the open table taking changes again once the disk does (a
  // record added and removed); the table that opens afterwards holds the state before the
  // change or after it, whole.
  long total = 0;
  int caseNo = -1;
  for (const ChangeCase& c : ChangeCases()) {
    SCOPED_TRACE(c.what);
    ++caseNo;
    TempDir dir;
    const std::string tables = dir.File("t");
    const std::string path = tables + "/k.mti";
    std::filesystem::create_directory(tables);
    Session s;
    MakeTable(path);
    {
      TmtbIFace t{DefaultFileEnv()};
      ASSERT_EQ(t.Open(path, kReadWrite, 0), 0);
      Table table(t);
      for (const Op& op : c.prepare) table.Run(op, path);
      std::string problem;
      s.states.push_back(table.Read(problem));
      ASSERT_EQ(problem, "");
    }
    CopyFiles(tables, dir.File("before"));
    // The steps of the change and the close, counted once.
    int steps = 0;
    {
      TFaultFileEnv env{DefaultFileEnv()};
      TmtbIFace t(env);
      ASSERT_EQ(t.Open(path, kReadWrite, 0), 0);
      env.Reset();
      Table(t).Run(c.change, path);
      t.Close();
      steps = env.StepCount();
    }
    {
      TmtbIFace t{DefaultFileEnv()};
      ASSERT_EQ(t.Open(path, kRead, 0), 0);
      std::string problem;
      s.states.push_back(Table(t).Read(problem));
    }
    ASSERT_GT(steps, 0);
    total += steps;
    for (int at = 0; at < steps; ++at) {
      if (!StepIsSampled(at, steps, caseNo)) continue;
      const std::string what = "step " + std::to_string(at) + " of " + std::to_string(steps) + " failed";
      CopyFiles(dir.File("before"), tables);
      {
        TFaultFileEnv env{DefaultFileEnv()};
        TmtbIFace t(env);
        ASSERT_EQ(t.Open(path, kReadWrite, 0), 0);
        env.Reset();
        env.SetHook(TFaultFileEnv::FailAt(at));
        bool changeRaised = false;
        try {
          Table(t).Run(c.change, path);
        } catch (const std::exception&) {
          changeRaised = true;
        }
        try {
          if (!changeRaised) t.Close();
        } catch (const std::exception&) {
          // A close that fails is one more way out; the reopen below judges the files.
        }
        env.SetHook(nullptr);
        if (changeRaised && c.change.kind != Op::Reopen) {
          Table table(t);
          Rec r(t);
          r.New().Int(0, -1).Int(1, 7).Str(2, "after");
          try {
            r.Insert();
            if (!table.GoTo(-1)) throw Exception("the record added is not found");
            t.DeleteRecord();
          } catch (const std::exception& e) {
            ADD_FAILURE() << what << ": the open table refuses a change after the failed one: " << e.what();
            return;
          }
        }
      }
      CheckPrefix(path, s, 0, at % 2 == 0, what);
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(total, 100);
}
