// main() of a headless GUI test binary: the offscreen platform is chosen before the
// application object exists.
#include <gtest/gtest.h>

#include <cstdlib>

#include "gui/application.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::testing::InitGoogleTest(&argc, argv);
  TApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
