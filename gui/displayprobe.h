#pragma once
// Whether the window system can be reached before the application object is made: the
// X11 platform of Qt ends the process (SIGABRT) when it cannot connect to its display,
// which happens when the program is started without a display or while the display
// server is still starting. The program asks first, waits a little for a display that is
// still coming up, and otherwise ends with a message instead.
//
// Free of Qt: the check only connects to the X server's socket and closes it again.

#include <string>
#include <string_view>

namespace gui {

// Where an X display named by a DISPLAY value listens.
struct TDisplayAddress {
  enum TKind {
    Unset,    // no display named
    Local,    // ":N[.S]" or "unix:N[.S]": a socket on this computer
    Other,    // a display over the network or in a form not checked here
    Invalid,  // not a display name
  };
  TKind Kind = Unset;
  int Number = 0;
};

TDisplayAddress ParseDisplay(std::string_view display);

// Whether the local X server of display number `number` accepts a connection (the
// abstract socket, then the socket file in socketFolder); tries again every few
// milliseconds until waitMs have passed.
bool LocalDisplayReachable(int number, int waitMs, const std::string& socketFolder = "/tmp/.X11-unix");

struct TDisplayCheckInput {
  const char* Platform = nullptr;  // QT_QPA_PLATFORM
  const char* Display = nullptr;   // DISPLAY
  const char* Wayland = nullptr;   // WAYLAND_DISPLAY
  int Argc = 0;
  char** Argv = nullptr;
  int WaitMs = 3000;
  std::string SocketFolder = "/tmp/.X11-unix";
};

// Why the program's window cannot appear (a message for the person), or empty when the
// display is reachable or is not one this check knows (another platform chosen, a
// network display).
std::string DisplayProblem(const TDisplayCheckInput& in);

// The same for this process: its environment and arguments.
std::string DisplayProblem(int argc, char** argv);

}  // namespace gui
