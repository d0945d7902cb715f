#pragma once
// A private virtual X server (Xvfb) for programs that must see the program under the X11
// platform itself: the server picks a free display number (no race with other servers on
// the machine) and is stopped when the object goes. Free of Qt.
//
//   gui::TVirtualXServer x;
//   if (!x.Start(1280, 1024)) ...;      // x.Error() says why
//   setenv("DISPLAY", x.Display().c_str(), 1);
#include <string>
#include <sys/types.h>

namespace gui {

class TVirtualXServer {
 public:
  TVirtualXServer() = default;
  TVirtualXServer(const TVirtualXServer&) = delete;
  TVirtualXServer& operator=(const TVirtualXServer&) = delete;
  ~TVirtualXServer();

  // Starts Xvfb (found on the PATH) with one screen of that size and 24-bit colour,
  // listening on no network port; True once it accepts connections.
  bool Start(int width, int height);
  // ":N" of the running server.
  const std::string& Display() const { return display_; }
  // Why Start failed.
  const std::string& Error() const { return error_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string error_;
};

}  // namespace gui
