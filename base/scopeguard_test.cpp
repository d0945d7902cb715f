#include "base/scopeguard.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// Leaves its scope normally or by an exception, with both guards in it.
void Leave(bool fail, std::string& log) {
  TScopeExit exit([&] { log += "exit;"; });
  TScopeFail undo([&] { log += "undo;"; });
  log += "work;";
  if (fail) throw std::runtime_error("failed");
}

// Its destructor leaves a guarded scope normally while another exception is in flight.
struct TCleansUpOnUnwind {
  std::string& log;
  ~TCleansUpOnUnwind() {
    try {
      TScopeFail undo([&] { log += "inner undo;"; });
      log += "inner work;";
    } catch (...) {
      log += "caught;";
    }
  }
};

}  // namespace

TEST(ScopeGuard, StepsRunOnTheirWayOutOnly) {
  std::string log;
  Leave(false, log);
  EXPECT_EQ(log, "work;exit;");

  log.clear();
  EXPECT_THROW(Leave(true, log), std::runtime_error);
  // Guards go in reverse order of their making.
  EXPECT_EQ(log, "work;undo;exit;");

  log.clear();
  {
    TScopeExit exit([&] { log += "exit;"; });
    exit.Dismiss();
  }
  EXPECT_EQ(log, "");
}

TEST(ScopeGuard, AFailureGuardInsideUnwindingStaysQuietWhenItsScopeEndsNormally) {
  std::string log;
  try {
    TCleansUpOnUnwind cleanup{log};
    TScopeFail outer([&] { log += "outer undo;"; });
    throw std::runtime_error("failed");
  } catch (const std::runtime_error&) {
    log += "caught outside;";
  }
  EXPECT_EQ(log, "outer undo;inner work;caught outside;");
}
