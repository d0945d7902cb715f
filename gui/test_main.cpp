// main() of a headless GUI test binary: the offscreen platform is chosen before the
// application object exists. An answer to a modal window that a test armed and no window
// took ends with the test.
#include <gtest/gtest.h>

#include <cstdlib>

#include "gui/application.h"
#include "gui/testsupport.h"

namespace {

class TModalAnswersEndWithTheTest : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override { gui::test::CancelModalAnswers(); }
};

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::testing::InitGoogleTest(&argc, argv);
  TApplication app(argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new TModalAnswersEndWithTheTest);
  return RUN_ALL_TESTS();
}
