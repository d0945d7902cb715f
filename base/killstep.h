#pragma once
// For tests: a process killed in the middle of a write. RunKilledAtStep runs op in a child process that is
// killed (SIGKILL) at file step k of env, counted from a Reset made in the child; true when
// the child died so, false when op ended first or no child could be made.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>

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
