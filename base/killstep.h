#pragma once
// For tests: a process killed in the middle of a write. RunKilledAtStep runs op in a child process that is
// killed (SIGKILL) at file step k of env, counted from a Reset made in the child; true when
// the child died so, false when op ended first or no child could be made. A
// TStoppedWriter is a process stopped in the middle of a write until it is let go.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>

#include "base/fileenv.h"

inline bool RunKilledAtStep(TFaultFileEnv& env, int k, const std::function<void()>& op) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    env.Reset();
    env.SetHook([k](int i, TFileStep, const std::string&) {
      if (i == k) ::raise(SIGKILL);
      return 0;
    });
    try {
      op();
    } catch (...) {
      // The child ends the same way whatever op raised: only a kill counts.
    }
    ::_exit(0);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFSIGNALED(status);
}

// The number of the first step of the given kind among those env saw (its step count
// when there is none).
inline int FirstStep(const TFaultFileEnv& env, TFileStep step) {
  const auto steps = env.Steps();
  return static_cast<int>(
      std::find_if(steps.begin(), steps.end(), [step](const auto& s) { return s.first == step; }) - steps.begin());
}

// A child process that runs op through a file layer of its own (a TFaultFileEnv over
// files), stopped before the first step stopAt picks until it is let go or killed.
// What op returns is the child's exit status; 3 when it was never let go (the test ended
// first), 4 when op raised.
class TStoppedWriter {
 public:
  using TPick = std::function<bool(TFileStep step, const std::string& path)>;
  TStoppedWriter(TFileEnv& files, TPick stopAt, std::function<int(TFaultFileEnv& env)> op) {
    if (::pipe(up_) != 0 || ::pipe(go_) != 0) return;
    pid_ = ::fork();
    if (pid_ != 0) {
      ::close(up_[1]);
      ::close(go_[0]);
      up_[1] = go_[0] = -1;
      return;
    }
    ::close(up_[0]);
    ::close(go_[1]);
    TFaultFileEnv env{files};
    bool stopped = false;
    env.SetHook([&](int, TFileStep step, const std::string& path) {
      if (!stopped && stopAt(step, path)) {
        stopped = true;
        char c = 's';
        if (::write(up_[1], &c, 1) != 1 || ::read(go_[0], &c, 1) != 1) ::_exit(3);
      }
      return 0;
    });
    int status = 4;
    try {
      status = op(env);
    } catch (...) {
      // What op raised is told by the status it leaves: 4.
    }
    ::_exit(status);
  }
  ~TStoppedWriter() {
    if (!Reaped()) {
      ::kill(pid_, SIGKILL);
      Reap();
    }
    for (int fd : {up_[0], go_[1]})
      if (fd >= 0) ::close(fd);
  }
  TStoppedWriter(const TStoppedWriter&) = delete;
  TStoppedWriter& operator=(const TStoppedWriter&) = delete;

  // Waits until the child is stopped; false when it ended or failed first.
  bool WaitStopped() {
    char c = 0;
    return pid_ > 0 && ::read(up_[0], &c, 1) == 1;
  }
  // Lets the child go on and waits for its end: its exit status, -1 when it was killed.
  int Finish() {
    if (Reaped()) return status_;
    if (::write(go_[1], "g", 1) != 1) return -1;
    return Reap();
  }
  // Kills the child (its locks go with it) and waits for its end.
  void Kill() {
    if (Reaped()) return;
    ::kill(pid_, SIGKILL);
    Reap();
  }

 private:
  bool Reaped() const { return pid_ <= 0 || reaped_; }
  int Reap() {
    int status = 0;
    reaped_ = true;
    if (::waitpid(pid_, &status, 0) != pid_ || !WIFEXITED(status)) return status_ = -1;
    return status_ = WEXITSTATUS(status);
  }
  int up_[2] = {-1, -1}, go_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = -1;
};
