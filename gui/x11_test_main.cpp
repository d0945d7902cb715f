// main() of a GUI test program that must run under the X11 platform itself, with the key
// bindings, window placement and focus of a real X server: each run starts a private
// virtual X server, the application connects to it through the xcb platform, and the
// server is stopped when the tests end. Listing the tests needs no server.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "gui/application.h"
#include "gui/virtualx.h"

// Under the leak checker: the X11 platform's desktop bus client keeps one buffer of the
// system's bus library to the end of the process; nothing of the program's own is hidden.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  gui::TVirtualXServer x;
  if (!x.Start(1280, 1024)) {
    std::fprintf(stderr, "the virtual X server did not start: %s\n", x.Error().c_str());
    return 1;
  }
  setenv("DISPLAY", x.Display().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  unsetenv("WAYLAND_DISPLAY");
  // The desktop's own theme could bring another key scheme; the generic X11 one is asked for.
  unsetenv("XDG_CURRENT_DESKTOP");
  unsetenv("DESKTOP_SESSION");
  unsetenv("QT_QPA_PLATFORMTHEME");
  unsetenv("KDE_FULL_SESSION");
  unsetenv("GNOME_DESKTOP_SESSION_ID");
  TApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
