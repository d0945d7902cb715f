/*
 * Keeps an Xvfb child process running for the life of the object. Start forks, the child turns
 * into the server, and the parent waits on a pipe for the display number; the destructor stops the
 * child and reaps it. A positive pid_ marks a running child for both.
 */
#include "gui/virtualx.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace gui {

bool TVirtualXServer::Start(int width, int height) {
  if (pid_ > 0) return true;
  int fds[2];
  if (pipe(fds) != 0) {
    error_ = "no pipe for the display number";
    return false;
  }
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  pid_ = fork();
  if (pid_ < 0) {
    close(fds[0]);
    close(fds[1]);
    error_ = "cannot start a process";
    return false;
  }
  if (pid_ == 0) {
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    // The server writes the display number it chose to the pipe once it is ready.
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent must give up its write end before reading: otherwise a child that ends without
  // writing would never bring end of file, and the read would block for good.
  close(fds[1]);
  char buf[32] = {};
  std::size_t got = 0;
  while (got < sizeof buf - 1) {
    const ssize_t n = read(fds[0], buf + got, sizeof buf - 1 - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
    if (std::memchr(buf, '\n', got)) break;
  }
  close(fds[0]);
  if (got == 0) {
    error_ = "Xvfb did not start (is it installed?)";
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return false;
  }
  display_ = ":" + std::string(buf, std::strcspn(buf, "\n"));
  return true;
}

TVirtualXServer::~TVirtualXServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

}  // namespace gui
