#pragma once
// For tests: a step run by an ordinary user. Tests run as root in CI, and root opens any
// file; what an ordinary user meets (another user's file he may not write) is seen in a
// child process that has switched to the unprivileged user "nobody" (uid and gid 65534).
//
//   if (!CanRunAsNobody()) GTEST_SKIP() << "needs root to switch to another user";
//   GiveToNobody(folder);
//   std::optional<std::string> said = RunAsNobody([&] { return ...what the step says...; });
//
// RunAsNobody hands back what op returned (an exception's text when it raised), or
// nothing when the child could not switch or did not end normally.
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

inline constexpr unsigned kNobodyId = 65534;

// Whether this process may switch a child to another user (it runs as root).
inline bool CanRunAsNobody() { return ::geteuid() == 0; }

// Gives path, and everything below it, to nobody (symlinks themselves, not what they name).
inline void GiveToNobody(const std::string& path) {
  namespace fs = std::filesystem;
  auto give = [](const fs::path& p) { return ::lchown(p.c_str(), kNobodyId, kNobodyId) == 0; };
  give(path);
  if (!fs::is_directory(fs::symlink_status(path))) return;
  for (const auto& e : fs::recursive_directory_iterator(path)) give(e.path());
}

inline std::optional<std::string> RunAsNobody(const std::function<std::string()>& op) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(out[0]);
    ::close(out[1]);
    return std::nullopt;
  }
  if (child == 0) {
    ::close(out[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobodyId) != 0 || ::setuid(kNobodyId) != 0) ::_exit(2);
    std::string said;
    try {
      said = op();
    } catch (const std::exception& e) {
      said = e.what();
    } catch (...) {
      said = "(an exception of no known kind)";
    }
    for (std::size_t done = 0; done < said.size();) {
      const ssize_t n = ::write(out[1], said.data() + done, said.size() - done);
      if (n <= 0) ::_exit(3);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(out[1]);
  std::string said;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return said;
}
