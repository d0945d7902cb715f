// The program's start on screen: what a start that cannot run tells the person, and what
// a start that waits for another program's save shows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include "app/ui/program.h"
#include "base/tempfile.h"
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

// Another program's save of the person's tables under way as the program starts (their
// commit lock held through an open file of its own): the start, logging the login beside
// them, waits, and shows at once a window under the program's name saying so, with the busy
// cursor; once the other has saved, the start goes on and the window goes.
TEST_F(ProgramOnScreen, AStartThatWaitsForAnotherProgramsSaveSaysSoAtOnce) {
  QGuiApplication::setApplicationDisplayName(QCoreApplication::applicationName());
  TTempFile other;
  ASSERT_EQ(DefaultFileEnv().HoldCommitLock(dir + "LCLUser", 0, other), 0);
  struct {
    bool seen = false;
    QString title, text;
    bool busyCursor = false;
  } waiting;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* note = w->findChild<QLabel*>();
      if (!w->isVisible() || !note) continue;
      poll.stop();
      waiting = {true, w->windowTitle(), note->text(),
                 QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor};
      other.Release();  // the other program's save ends
      return;
    }
  });
  poll.start(5);
  TRecordedDialogs boxes;
  auto data = StartProgramOnScreen(dir, env, SampleSettingsFile(dir), boxes);
  ASSERT_TRUE(data);
  ASSERT_TRUE(waiting.seen) << "no window while the start waited";
  EXPECT_EQ(waiting.title, QCoreApplication::applicationName());
  EXPECT_EQ(waiting.text.toStdString(), mainwin_text::WaitingForSave);
  EXPECT_TRUE(waiting.busyCursor);
  for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(boxes.Boxes.empty()) << boxes.Boxes[0].Text;
}

}  // namespace
}  // namespace sample_test
