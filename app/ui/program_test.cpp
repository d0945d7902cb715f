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
#include "gui/dialogs.h"
#include "gui/testsupport.h"
#include "tools/sample/samplefixture.h"

namespace sample_test {
namespace {

using ProgramOnScreen = SampleFolder;

// A second start of the program on its folder shows why in an error box, and the program
// ends with its data not started. The box is titled by its kind, its frame naming the
// program as the person knows it: the configuration's form, or the program's own name
// where the folder has no configuration (never the program's file name).
TEST_F(ProgramOnScreen, ASecondStartOnTheFolderIsToldSoInABox) {
  const std::string config = env.ReadFile(dir + ConfigFileName);
  for (const bool configured : {true, false}) {
    SCOPED_TRACE(configured ? "configured" : "no configuration");
    if (!configured) env.RemoveFile(dir + ConfigFileName);
    QGuiApplication::setApplicationDisplayName(QString());
    std::string error;
    auto first = StartProgramData(TProgramStart(dir, &env, SampleSettingsFile(dir)), error);
    ASSERT_TRUE(first) << error;
    QString shown, title;
    gui::test::OnNextModal([&](QWidget* box) {
      shown = gui::test::MessageText(box);
      title = gui::ShownTitle(box->windowTitle());
      gui::test::ClickButton(box, QString::fromUtf8("确定"));
    });
    TRecordedDialogs boxes;
    EXPECT_FALSE(StartProgramOnScreen(dir, env, SampleSettingsFile(dir), boxes));
    EXPECT_EQ(shown, QString::fromUtf8("程序已经在此文件夹上运行，请先关闭正在运行的程序"));
    EXPECT_EQ(title.toStdString(),
              std::string("错误 \u2014 ") + (configured ? "人员信息采集表" : ProgramDisplayName));
    first.reset();
    EXPECT_TRUE(StartProgramOnScreen(dir, env, SampleSettingsFile(dir), boxes)) << "once the first has ended";
  }
  env.ReplaceFile(dir + ConfigFileName, config);
}

// Another program's save of the person's tables under way as the program starts (their
// commit lock held through an open file of its own): the start, logging the login beside
// them, waits, and shows at once a window under the program's name saying so, with the busy
// cursor; once the other has saved, the start goes on and the window goes.
TEST_F(ProgramOnScreen, AStartThatWaitsForAnotherProgramsSaveSaysSoAtOnce) {
  QGuiApplication::setApplicationDisplayName(QString());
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
  EXPECT_EQ(waiting.title.toStdString(), "人员信息采集表") << "the form the configuration names";
  EXPECT_EQ(waiting.text.toStdString(), mainwin_text::WaitingForSave);
  EXPECT_TRUE(waiting.busyCursor);
  for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(boxes.Boxes.empty()) << boxes.Boxes[0].Text;
}

}  // namespace
}  // namespace sample_test
