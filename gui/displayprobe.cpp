/*
 * Finds out whether a window could appear under X11 and returns a message, or an empty string when
 * there is nothing to report. DisplayProblem first passes over other platforms, then takes the
 * display name apart, and only for a local display tries its sockets until the wait is over. The
 * overload for the process fills the same input from the environment, so the logic itself depends
 * only on the values given to it.
 */
#include "gui/displayprobe.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace gui {
namespace {

// Six digits at most keep the later atoi within int: 999999 fits, and 1234567 is refused.
bool AllDigits(std::string_view s) {
  if (s.empty() || s.size() > 6) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Connects to the Unix socket at path (abstract when it starts with a zero byte).
bool ConnectUnix(const std::string& path) {
  sockaddr_un addr{};
  // One byte must stay free for the closing zero of a file path.
  if (path.size() >= sizeof addr.sun_path) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // A file path is counted with its closing zero, but an abstract name is exactly the bytes given,
  // and a further zero would belong to the name. "/tmp/.X11-unix/X0" has 17 characters, so it
  // counts as 18.
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (path[0] == '\0' ? 0 : 1));
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0;
  ::close(fd);
  return ok;
}

// The platform Qt will use is X11: named alone (with or without options) by the
// environment or the arguments, or chosen by default outside a Wayland session. A list
// of platforms has fallbacks of its own.
bool PlatformIsX11(const TDisplayCheckInput& in) {
  std::string_view platform = in.Platform ? in.Platform : "";
  // Starts after the program's name and stops where no value could follow. The last option wins,
  // and it overrides the environment.
  for (int i = 1; i + 1 < in.Argc; ++i) {
    const std::string_view a = in.Argv[i];
    if (a == "-platform" || a == "--platform") platform = in.Argv[i + 1];
  }
  if (platform.empty()) return !(in.Wayland && *in.Wayland);
  // "xcb:nograb" is cut to "xcb", while "xcb;offscreen" stays whole and does not match.
  const std::string_view name = platform.substr(0, platform.find(':'));
  return name == "xcb";
}

}  // namespace

TDisplayAddress ParseDisplay(std::string_view display) {
  TDisplayAddress a;
  if (display.empty()) return a;
  // The last colon is taken, so "[::1]:2" splits into the host "[::1]" and the number 2.
  const std::size_t colon = display.rfind(':');
  if (colon == std::string_view::npos) {
    a.Kind = TDisplayAddress::Invalid;
    return a;
  }
  const std::string_view host = display.substr(0, colon);
  std::string_view rest = display.substr(colon + 1);
  rest = rest.substr(0, rest.find('.'));
  if (!AllDigits(rest)) {
    a.Kind = TDisplayAddress::Invalid;
    return a;
  }
  a.Number = std::atoi(std::string(rest).c_str());
  a.Kind = host.empty() || host == "unix" ? TDisplayAddress::Local : TDisplayAddress::Other;
  return a;
}

bool LocalDisplayReachable(int number, int waitMs, const std::string& socketFolder) {
  const std::string file = socketFolder + "/X" + std::to_string(number);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    // Tried before the clock is looked at, so even a wait of 0 makes one attempt.
    if (ConnectUnix(std::string(1, '\0') + file) || ConnectUnix(file)) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string DisplayProblem(const TDisplayCheckInput& in) {
  if (!PlatformIsX11(in)) return {};
  const TDisplayAddress a = ParseDisplay(in.Display ? in.Display : "");
  switch (a.Kind) {
    case TDisplayAddress::Unset:
      return "没有可用的显示器（环境变量 DISPLAY 未设置），程序窗口无法显示。请在图形桌面中启动本程序。";
    case TDisplayAddress::Invalid:
      // Display is not null here, because null is parsed as an empty name and ends in the Unset
      // case.
      return std::string("显示器名称“") + in.Display + "”无效，程序窗口无法显示。";
    case TDisplayAddress::Other:
      return {};
    case TDisplayAddress::Local:
      break;
  }
  if (LocalDisplayReachable(a.Number, in.WaitMs, in.SocketFolder)) return {};
  return std::string("无法连接显示器“") + in.Display + "”，程序窗口无法显示。请确认图形桌面已经启动后再启动本程序。";
}

std::string DisplayProblem(int argc, char** argv) {
  TDisplayCheckInput in;
  in.Platform = std::getenv("QT_QPA_PLATFORM");
  in.Display = std::getenv("DISPLAY");
  in.Wayland = std::getenv("WAYLAND_DISPLAY");
  in.Argc = argc;
  in.Argv = argv;
  return DisplayProblem(in);
}

}  // namespace gui
