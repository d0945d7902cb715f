// The program's start on screen: what a start that cannot run tells the person.
#include <gtest/gtest.h>

#include <QWidget>

#include "app/ui/program.h"
#include "base/testdialogs.h"
#include "gui/testsupport.h"
#include "tools/sample/samplefixture.h"

namespace sample_test {
namespace {

using ProgramOnScreen = SampleFolder;

// A second start of the program on its folder shows why in an error box, and the program
// ends with its data not started.
TEST_F(ProgramOnScreen, ASecondStartOnTheFolderIsToldSoInABox) {
  std::string error;
  auto first = StartProgramData(TProgramStart(dir, &env, SampleSettingsFile(dir)), error);
  ASSERT_TRUE(first) << error;
  QString shown;
  gui::test::OnNextModal([&](QWidget* box) {
    shown = gui::test::MessageText(box);
    gui::test::ClickButton(box, QString::fromUtf8("确定"));
  });
  TRecordedDialogs boxes;
  EXPECT_FALSE(StartProgramOnScreen(dir, env, SampleSettingsFile(dir), boxes));
  EXPECT_EQ(shown, QString::fromUtf8("程序已经在此文件夹上运行，请先关闭正在运行的程序"));
  first.reset();
  EXPECT_TRUE(StartProgramOnScreen(dir, env, SampleSettingsFile(dir), boxes)) << "once the first has ended";
}

}  // namespace
}  // namespace sample_test
