/*
 * Checks the display probe against sockets of its own instead of a real X server. TFakeServer
 * listens under a temporary folder that the fixture makes for each test and passes as
 * SocketFolder, and Problem builds the environment values and arguments by hand, so the
 * surroundings of the test run do not matter. The cases cover name parsing, starts that need no
 * message, starts that do, and a server that appears late.
 */
#include "gui/displayprobe.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using gui::TDisplayAddress;

TEST(DisplayProbe, DisplayNames) {
  struct Case {
    const char* display;
    TDisplayAddress::TKind kind;
    int number;
  } cases[] = {
      {"", TDisplayAddress::Unset, 0},          {":0", TDisplayAddress::Local, 0},
      {":12.0", TDisplayAddress::Local, 12},    {"unix:3", TDisplayAddress::Local, 3},
      {"unix:3.1", TDisplayAddress::Local, 3},  {"localhost:10.0", TDisplayAddress::Other, 10},
      {"[::1]:2", TDisplayAddress::Other, 2},   {"0", TDisplayAddress::Invalid, 0},
      {":", TDisplayAddress::Invalid, 0},       {":x", TDisplayAddress::Invalid, 0},
      {":1234567", TDisplayAddress::Invalid, 0}, {"host:", TDisplayAddress::Invalid, 0},
  };
  for (const Case& c : cases) {
    const TDisplayAddress a = gui::ParseDisplay(c.display);
    EXPECT_EQ(a.Kind, c.kind) << c.display;
    // The number has a meaning only when the name was valid, so it is left unchecked otherwise.
    if (c.kind == TDisplayAddress::Local || c.kind == TDisplayAddress::Other) {
      EXPECT_EQ(a.Number, c.number) << c.display;
    }
  }
}

// A listening socket standing for an X server of display `number` in a folder of its own.
class TFakeServer {
 public:
  // Only the path is settled here. Listening is a separate step so that a test can begin it late.
  TFakeServer(const std::string& folder, int number) : path_(folder + "/X" + std::to_string(number)) {}
  ~TFakeServer() {
    if (fd_ >= 0) ::close(fd_);
    ::unlink(path_.c_str());
  }
  void Listen() {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copying one byte less than the array keeps the last zero of the cleared address as
    // terminator.
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd_, 0);
    ASSERT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Listening is enough: the system completes a connection from the queue without accept being
    // called.
    ASSERT_EQ(::listen(fd_, 4), 0);
  }

 private:
  std::string path_;
  int fd_ = -1;
};

class DisplayProbeFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the folder's real name over the X's, so the pattern must be a writable array.
    char pattern[] = "/tmp/displayprobe-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // The wait is 50 ms instead of the usual 3000, so cases without a server end quickly.
  std::string Problem(const char* platform, const char* display, const char* wayland = nullptr,
                      std::initializer_list<const char*> args = {}, int waitMs = 50) {
    // Kept in a member so the pointers stay valid during the check. The first entry stands for the
    // program's name, which the search for options skips.
    argv_.assign(1, const_cast<char*>("personnel"));
    for (const char* a : args) argv_.push_back(const_cast<char*>(a));
    gui::TDisplayCheckInput in;
    in.Platform = platform;
    in.Display = display;
    in.Wayland = wayland;
    in.Argc = static_cast<int>(argv_.size());
    in.Argv = argv_.data();
    in.WaitMs = waitMs;
    in.SocketFolder = folder_;
    return gui::DisplayProblem(in);
  }

  std::string folder_;
  std::vector<char*> argv_;
};

TEST_F(DisplayProbeFolder, APlatformThatNeedsNoDisplayOrADisplayThatListensStarts) {
  TFakeServer server(folder_, 4242);
  server.Listen();
  EXPECT_EQ(Problem(nullptr, ":4242"), "");
  EXPECT_EQ(Problem("xcb", "unix:4242.0"), "");
  EXPECT_EQ(Problem("offscreen", nullptr), "");
  // Nothing listens on 4243, so the empty answer can come only from the choice of platform.
  EXPECT_EQ(Problem("xcb;offscreen", ":4243"), "");  // the list falls back by itself
  EXPECT_EQ(Problem(nullptr, nullptr, "wayland-0"), "");
  EXPECT_EQ(Problem(nullptr, ":4243", nullptr, {"-platform", "offscreen"}), "");
  EXPECT_EQ(Problem(nullptr, "remote:0"), "");  // not checked here
}

TEST_F(DisplayProbeFolder, AMissingOrUnreachableDisplayGivesAMessageInsteadOfAnAbort) {
  struct Case {
    const char* platform;
    const char* display;
    // In the fifth case the option --platform xcb must override the environment's offscreen, or no
    // message would appear.
    std::initializer_list<const char*> args;
    const char* part;
  } cases[] = {
      {nullptr, nullptr, {}, "DISPLAY 未设置"},
      {"xcb", "", {}, "DISPLAY 未设置"},
      {nullptr, ":4244", {}, "无法连接显示器“:4244”"},
      {"xcb:nograb", "unix:4244", {}, "无法连接显示器“unix:4244”"},
      {"offscreen", ":4244", {"--platform", "xcb"}, "无法连接显示器"},
      {nullptr, "display", {}, "显示器名称“display”无效"},
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    const std::string p = Problem(c.platform, c.display, nullptr, c.args);
    EXPECT_NE(p.find(c.part), std::string::npos) << (c.display ? c.display : "(none)") << ": " << p;
    // A generous limit, far above the 50 ms wait, so a slow machine does not fail it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
}

TEST_F(DisplayProbeFolder, ADisplayStillStartingIsWaitedFor) {
  TFakeServer server(folder_, 4245);
  std::thread late([&] {
    // The delay lets the first attempts fail, so the answer depends on the repeated tries.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    server.Listen();
  });
  const std::string p = Problem(nullptr, ":4245", nullptr, {}, 5000);
  // Joined before the check and before the server is destroyed, because the thread uses it by
  // reference.
  late.join();
  EXPECT_EQ(p, "");
}

}  // namespace
