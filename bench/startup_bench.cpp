// The program's start as a person sees it: the built `personnel` program is started on a
// fresh copy of its program folder (the sample configuration, without a ".PD") on a virtual
// X server, and the times from exec to the moments it announces (PERSONNEL_START_TRACE) are
// read from its standard error: the main window's first paint, its title set and the first
// form page painted. Prints each run and the medians.
//
//   startup_bench [--runs N] [--loop N] [program folder]
//
// --loop N starts the program N times and counts how each start ended (a normal exit, an
// exit code, a signal); the standard error of every start that did not end normally is kept
// in the temporary folder, whose name is printed. The program folder defaults to the one of
// this build. Needs Xvfb on the PATH.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "gui/virtualx.h"

namespace fs = std::filesystem;

namespace {

long long MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

struct TStart {
  double shown = -1, title = -1, painted = -1, exited = -1;  // seconds after exec
  int status = 0;
  bool timedOut = false;
  std::string errors;  // the program's standard error
};

// Starts the program in `folder` once and follows it to its end (at most `limit` seconds).
TStart StartOnce(const fs::path& folder, const std::string& display, double limit) {
  TStart r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  const std::string program = (folder / "personnel").string();
  const long long t0 = MonotonicNs();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 2);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    setenv("DISPLAY", display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("PERSONNEL_START_TRACE", "quit", 1);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  bool open_ = true;
  while (open_) {
    pollfd p{fds[0], POLLIN, 0};
    const long long left = static_cast<long long>(limit * 1000) - (MonotonicNs() - t0) / 1000000;
    if (left <= 0) {
      r.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) open_ = false;
    else out.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  waitpid(pid, &r.status, 0);
  r.exited = static_cast<double>(MonotonicNs() - t0) / 1e9;
  // The announced moments; every other line is kept as the program's own.
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    at = end + 1;
    char moment[16] = {};
    long long ns = 0;
    if (std::sscanf(line.c_str(), "start-trace %15s %lld", moment, &ns) == 2) {
      const double s = static_cast<double>(ns - t0) / 1e9;
      if (!std::strcmp(moment, "shown")) r.shown = s;
      else if (!std::strcmp(moment, "title")) r.title = s;
      else if (!std::strcmp(moment, "painted")) r.painted = s;
    } else {
      r.errors += line + "\n";
    }
  }
  return r;
}

std::string Ending(const TStart& s) {
  if (s.timedOut) return "no end in time (killed)";
  if (WIFSIGNALED(s.status)) return std::string("signal ") + strsignal(WTERMSIG(s.status));
  if (WIFEXITED(s.status)) return "exit " + std::to_string(WEXITSTATUS(s.status));
  return "?";
}

double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A fresh copy of the program folder, without a person's data file. The program itself,
// which no start writes, is linked where the file system allows it (a sanitizer build's
// program is over 100 MB, and a loop starts it hundreds of times).
void FreshCopy(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::create_directories(to);
  for (const auto& e : fs::directory_iterator(from)) {
    const std::string name = e.path().filename().string();
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".PD") == 0) continue;
    std::error_code ec;
    if (name == "personnel") fs::create_hard_link(e.path(), to / name, ec);
    if (name != "personnel" || ec)
      fs::copy(e.path(), to / name, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  int loop = 0;
  fs::path folder = PERSONNEL_PROGRAM_FOLDER;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
    else if (a == "--loop" && i + 1 < argc) loop = std::atoi(argv[++i]);
    else folder = a;
  }
  if (!fs::exists(folder / "personnel")) {
    std::fprintf(stderr, "no program in %s (build the target personnel first)\n", folder.c_str());
    return 1;
  }
  gui::TVirtualXServer x;
  if (!x.Start(1600, 1200)) {
    std::fprintf(stderr, "the virtual X server did not start: %s\n", x.Error().c_str());
    return 1;
  }
  const fs::path base = fs::temp_directory_path() / ("startup_bench_" + std::to_string(getpid()));
  fs::create_directories(base);
  const fs::path copy = base / "program";

  if (loop > 0) {
    std::map<std::string, int> endings;
    for (int i = 0; i < loop; ++i) {
      FreshCopy(folder, copy);
      const TStart s = StartOnce(copy, x.Display(), 120);
      const bool normal = !s.timedOut && WIFEXITED(s.status) && WEXITSTATUS(s.status) == 0 && s.painted > 0;
      const std::string e = normal ? "normal" : Ending(s) + (s.painted > 0 ? "" : ", no form page");
      ++endings[e];
      if (!normal) {
        std::ofstream((base / ("start" + std::to_string(i) + ".txt")).string()) << e << "\n" << s.errors;
        std::printf("start %d: %s\n", i, e.c_str());
        std::fflush(stdout);
      }
    }
    std::printf("%d starts:", loop);
    for (const auto& [e, n] : endings) std::printf("  %s %d", e.c_str(), n);
    std::printf("\nstandard error of the others kept in %s\n", base.c_str());
    return 0;
  }

  std::vector<double> shown, title, painted, exited;
  for (int i = 0; i < runs; ++i) {
    FreshCopy(folder, copy);
    const TStart s = StartOnce(copy, x.Display(), 60);
    std::printf("run %d: window %.3f s, title %.3f s, form page painted %.3f s, ended %.3f s (%s)\n", i + 1,
                s.shown, s.title, s.painted, s.exited, Ending(s).c_str());
    if (!s.errors.empty()) std::printf("%s", s.errors.c_str());
    if (s.shown > 0) shown.push_back(s.shown);
    if (s.title > 0) title.push_back(s.title);
    if (s.painted > 0) painted.push_back(s.painted);
  }
  std::printf("median of %d: exec to window %.3f s, to title %.3f s, to first form page painted %.3f s (aim 0.5 s)\n",
              runs, Median(shown), Median(title), Median(painted));
  fs::remove_all(base);
  return 0;
}
