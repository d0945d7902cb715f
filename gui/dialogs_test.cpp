/*
 * Exercises the message boxes and the application object's exception handling with real modal
 * boxes. A modal box holds up its caller until it is closed, so each test first arranges, through
 * OnNextModal or Answer, what to read and press, then opens the box, and checks the results once
 * the call has returned. Tests of exceptions from event handlers install a handler that collects
 * messages instead. The application object, its title and its handler are shared by the tests, so
 * whatever a test sets it also resets.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QMessageBox>
#include <QStyle>
#include <QPushButton>
#include <QTimer>
#include <algorithm>

#include "base/exception.h"
#include "gui/application.h"
#include "gui/dialogs.h"
#include "gui/testsupport.h"

namespace {

// Copies of what a box showed, taken while it was open, because the box no longer exists when the
// function that opened it returns.
struct Seen {
  QString caption, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList buttons;
};

// Records what the next modal message box shows, then presses the named button.
void Answer(Seen& seen, const QString& button) {
  // The record is held by reference and must outlive the box; the button's name is copied.
  gui::test::OnNextModal([&seen, button](QWidget* w) {
    auto box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    seen.caption = box->windowTitle();
    seen.text = box->text();
    seen.icon = box->icon();
    // Texts are appended, so a record used for two boxes would list the buttons of both. Each box
    // gets a new one.
    for (auto* b : box->buttons()) seen.buttons << b->text();
    // Pressed last, since the click ends the box.
    EXPECT_TRUE(gui::test::ClickButton(w, button));
  });
}

TEST(GuiDialogs, MessageBoxesShowTextCaptionIconAndOneButton) {
  struct Case {
    // A function pointer does not carry default arguments, so the caption is passed explicitly
    // here and the defaults have a test of their own.
    void (*show)(const std::string&, const std::string&);
    QMessageBox::Icon icon;
  };
  const Case cases[] = {
      {gui::InformationBox, QMessageBox::Information},
      {gui::WarningBox, QMessageBox::Warning},
      {gui::ErrorBox, QMessageBox::Critical},
  };
  for (const auto& c : cases) {
    Seen seen;
    Answer(seen, QString::fromUtf8("确定"));
    c.show("登录错误", "登录");
    EXPECT_EQ(seen.caption, QString::fromUtf8("登录"));
    EXPECT_EQ(seen.text, QString::fromUtf8("登录错误"));
    EXPECT_EQ(seen.icon, c.icon);
    EXPECT_EQ(seen.buttons, QStringList{QString::fromUtf8("确定")});
  }
}

TEST(GuiDialogs, DefaultCaptionsAreChinese) {
  Seen seen;
  Answer(seen, QString::fromUtf8("确定"));
  gui::WarningBox("x");
  EXPECT_EQ(seen.caption, QString::fromUtf8("警告"));
}

TEST(GuiDialogs, ConfirmationAnswersYesOnlyForYes) {
  struct Case {
    QString press;
    bool expected;
  };
  // No closes the box just as Yes does; only the returned value tells them apart.
  const Case cases[] = {{QString::fromUtf8("是(&Y)"), true}, {QString::fromUtf8("否(&N)"), false}};
  for (const auto& c : cases) {
    Seen seen;
    Answer(seen, c.press);
    EXPECT_EQ(gui::ConfirmBox("删除吗？"), c.expected) << c.press.toStdString();
    EXPECT_EQ(seen.caption, QString::fromUtf8("确认"));
    EXPECT_EQ(seen.icon, QMessageBox::Question);
  }
}

// A box is wide enough for its whole title as the frame shows it (with the program's name
// after it) beside the frame's icon and three buttons, however short its text.
TEST(GuiDialogs, ABoxHasRoomForItsWholeTitle) {
  const QString program = QString::fromUtf8("人员信息采集表");
  // The display name belongs to the whole process. It is cleared at the end so that later tests
  // see titles without it.
  QGuiApplication::setApplicationDisplayName(program);
  // A caption that already ends with the program's name is shown as it is; the others get a dash
  // and the name.
  struct Case {
    const char* caption;
    const char* shown;
  } cases[] = {
      {"人员信息采集表", "人员信息采集表"},
      {"提示", "提示 \u2014 人员信息采集表"},
      {"生成报送时出现错误，请检查报送文件", "生成报送时出现错误，请检查报送文件 \u2014 人员信息采集表"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    EXPECT_EQ(gui::ShownTitle(QString::fromUtf8(c.caption)).toStdString(), c.shown);
    int width = 0;
    gui::test::OnNextModal([&](QWidget* w) {
      // Read while the box is open, when its layout has set the final size.
      width = w->width();
      gui::test::ClickButton(w, QString::fromUtf8("确定"));
    });
    gui::ErrorBox("错", c.caption);
    const QFontMetrics fm(QApplication::font("QMdiSubWindowTitleBar"));
    // A lower bound for the icon and three buttons, leaving out the extra pixels TitleRoom adds.
    // With a font height of 16 and a title bar of 20 this is 4 * 20 = 80, while TitleRoom allows 4
    // * 24 + 24 = 120.
    const int buttons = 4 * std::max(fm.height(), QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight));
    EXPECT_GE(width, fm.horizontalAdvance(QString::fromUtf8(c.shown)) + buttons);
  }
  QGuiApplication::setApplicationDisplayName(QString());
}

TEST(GuiDialogs, ClosingAConfirmationIsNo) {
  // Closing the window presses no button, so the answer comes from the escape button, which
  // ConfirmBox sets to 否.
  gui::test::OnNextModal([](QWidget* w) { w->close(); });
  EXPECT_FALSE(gui::ConfirmBox("删除吗？"));
}

TEST(GuiDialogs, InterfaceForNonGuiCodeUsesTheBoxes) {
  gui::TQtDialogs boxes;
  // Called through the base class, as code that knows nothing of Qt would do.
  TDialogs& dialogs = boxes;
  Seen seen;
  Answer(seen, QString::fromUtf8("确定"));
  dialogs.Message("文件已保存", "保存", TMsgKind::Information);
  EXPECT_EQ(seen.text, QString::fromUtf8("文件已保存"));
  EXPECT_EQ(seen.icon, QMessageBox::Information);

  Seen question;
  Answer(question, QString::fromUtf8("是(&Y)"));
  EXPECT_TRUE(dialogs.Confirm("继续吗？", "确认"));
  Seen refused;
  Answer(refused, QString::fromUtf8("否(&N)"));
  EXPECT_FALSE(dialogs.Confirm("继续吗？", "确认"));
}

// A box the program shows without a caption (a data set's error it could not raise) is
// titled by its kind, as the program's other boxes are, never left untitled.
TEST(GuiDialogs, ABoxGivenNoCaptionIsTitledByItsKind) {
  gui::TQtDialogs boxes;
  TDialogs& dialogs = boxes;
  const struct {
    TMsgKind kind;
    const char* caption;
  } cases[] = {{TMsgKind::Information, "提示"}, {TMsgKind::Warning, "警告"}, {TMsgKind::Error, "错误"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caption);
    Seen seen;
    Answer(seen, QString::fromUtf8("确定"));
    // An empty caption is still an argument, so the default captions of the box functions do not
    // apply; Message has to choose one by kind.
    dialogs.Message("记录不存在", "", c.kind);
    EXPECT_EQ(seen.caption.toStdString(), c.caption);
  }
  Seen question;
  Answer(question, QString::fromUtf8("否(&N)"));
  EXPECT_FALSE(dialogs.Confirm("继续吗？", ""));
  EXPECT_EQ(question.caption.toStdString(), "确认");
}

// An object whose event handler fails on QEvent::User, with an ordinary exception or, when abort
// is set, with the silent one. The exception leaves through QApplication::notify, which is the
// path under test.
class Thrower : public QObject {
 public:
  bool abort = false;
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) {
      // Abort() raises, so the line after it runs only when abort is false.
      if (abort) Abort();
      throw Exception("记录不存在");
    }
    return QObject::event(e);
  }
};

TEST(GuiApplication, ExceptionFromAnEventHandlerIsShownAndTheLoopGoesOn) {
  std::vector<std::string> shown;
  TApplication::SetExceptionHandler([&](const std::string& m) { shown.push_back(m); });
  Thrower t;
  // Qt owns and deletes a posted event, hence new. Two are posted because the second message shows
  // that the first exception did not stop delivery.
  QCoreApplication::postEvent(&t, new QEvent(QEvent::User));
  QCoreApplication::postEvent(&t, new QEvent(QEvent::User));
  QCoreApplication::processEvents();
  // The handler refers to the local vector, so it must be removed before this function ends.
  TApplication::SetExceptionHandler(nullptr);
  EXPECT_EQ(shown, (std::vector<std::string>{"记录不存在", "记录不存在"}));
}

// An error box titled as every error box, whatever the program's title (which the frame
// shows after it).
TEST(GuiApplication, ShownExceptionIsAnErrorBox) {
  // Differs from the expected caption, so the test would notice the title being used for the box.
  TApplication::SetTitle("人事");
  Seen seen;
  Answer(seen, QString::fromUtf8("确定"));
  EXPECT_FALSE(TApplication::Guard([] { throw Exception("登录失败"); }));
  TApplication::SetTitle("");
  EXPECT_EQ(seen.text, QString::fromUtf8("登录失败"));
  EXPECT_EQ(seen.caption, QString::fromUtf8("错误"));
  EXPECT_EQ(seen.icon, QMessageBox::Critical);
  // The counterpart: a function that finishes normally gives true.
  EXPECT_TRUE(TApplication::Guard([] {}));
}

TEST(GuiApplication, TheApplicationObjectHoldsTheProgramsMessageBoxes) {
  TApplication* app = TApplication::Instance();
  ASSERT_NE(app, nullptr);
  // The same boxes every time they are asked for, to hand down to the windows.
  TDialogs& boxes = app->QtDialogs();
  // Addresses are compared, since windows keep using the object they were handed.
  EXPECT_EQ(&boxes, &app->QtDialogs());
  // A message through them is the Qt box.
  Seen seen;
  Answer(seen, QString::fromUtf8("确定"));
  boxes.Message("没有可打印的页", "打印", TMsgKind::Warning);
  EXPECT_EQ(seen.caption, QString::fromUtf8("打印"));
  EXPECT_EQ(seen.text, QString::fromUtf8("没有可打印的页"));
  EXPECT_EQ(seen.icon, QMessageBox::Warning);
}

TEST(GuiApplication, AbortInsideAGuardedHandlerShowsNothing) {
  // Without a handler an error would open a box: close any that appears and note it.
  {
    // The timer is tied to this object, so a call still pending is dropped when the block ends and
    // cannot touch boxShown afterwards.
    QObject watch;
    bool boxShown = false;
    // Fires only while events are being processed, as they would be inside a modal box. When Guard
    // returns without a box, it does not run at all.
    QTimer::singleShot(50, &watch, [&] {
      if (QWidget* box = QApplication::activeModalWidget()) {
        boxShown = true;
        box->close();
      }
    });
    EXPECT_FALSE(TApplication::Guard([] { Abort(); }));
    EXPECT_FALSE(boxShown);
  }
  std::vector<std::string> shown;
  TApplication::SetExceptionHandler([&](const std::string& m) { shown.push_back(m); });
  EXPECT_FALSE(TApplication::Guard([] { Abort(); }));
  Thrower t;
  t.abort = true;
  QCoreApplication::postEvent(&t, new QEvent(QEvent::User));
  // The flag is read when the event is delivered, not when it is posted, so the first event must
  // be processed before abort is cleared.
  QCoreApplication::processEvents();
  t.abort = false;
  QCoreApplication::postEvent(&t, new QEvent(QEvent::User));
  QCoreApplication::processEvents();
  TApplication::SetExceptionHandler(nullptr);
  // The single message is the second event's; the two aborts left none.
  EXPECT_EQ(shown, (std::vector<std::string>{"记录不存在"}));
}

}  // namespace
