/*
 * Tests the login window and the idle driver with a real Qt event loop. Dialog tests register an
 * action with gui::test::OnNextModal before making the blocking call; the action inspects the
 * window, fills it in and clicks a button, which lets the call return. Idle tests give a
 * TIdleThread the Qt driver, spin the loop for a limited time with RunEventLoopFor and count
 * handler calls. The last test joins both by starting a supplier through the dialogs.
 */
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <QMessageBox>

#include "base/testdialogs.h"
#include "data/supplier.h"
#include "data/supplieridle.h"
#include "data/supplierlogin.h"
#include "data/ui/idledriver.h"
#include "data/ui/passworddlg.h"
#include "gui/testsupport.h"

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

class LoginDialog : public ::testing::Test {
 protected:
  TRecordedDialogs boxes;  // the login's message boxes
};

TEST_F(LoginDialog, ShowsItsControls) {
  TTAVPasswordDlg dlg;
  EXPECT_EQ(dlg.windowTitle(), U("用户名与口令"));
  EXPECT_EQ(dlg.Label2->text(), U("系统"));
  EXPECT_EQ(dlg.Label4->text(), U("用户名"));
  EXPECT_EQ(dlg.Label1->text(), U("口令"));
  EXPECT_EQ(dlg.OKBtn->text(), U("确定(&O)"));
  EXPECT_EQ(dlg.CancelBtn->text(), U("取消(&C)"));
  EXPECT_TRUE(dlg.OKBtn->isDefault());
  EXPECT_TRUE(dlg.Memo1->isReadOnly());
  EXPECT_EQ(dlg.Password->echoMode(), QLineEdit::Password);
  EXPECT_EQ(dlg.Image1->size(), QSize(32, 32));
  // Reuses the same dialog to show that the workflow switch extends the existing title and
  // replaces only the user-name label's text.
  dlg.SetWorkflow();
  EXPECT_EQ(dlg.windowTitle(), U("工作流 用户名与口令"));
  EXPECT_EQ(dlg.Label4->text(), U("员工号"));
}

// Both fields are filled in even when Cancel follows, so an unchanged "old" and "oldpw" prove that
// typed text is discarded rather than that nothing was typed.
TEST_F(LoginDialog, OkCopiesEntriesAndCancelKeepsThem) {
  struct Case {
    const char* button;
    bool workflow;
    bool expectedResult;
    const char* expectedUser;
    const char* expectedTitle;
    const char* expectedLabel;
  };
  const Case cases[] = {
      {"确定(&O)", false, true, "张三", "用户名与口令", "用户名"},
      {"取消(&C)", false, false, "old", "用户名与口令", "用户名"},
      {"确定(&O)", true, true, "张三", "工作流 用户名与口令", "员工号"},
      {"取消(&C)", true, false, "old", "工作流 用户名与口令", "员工号"},
  };
  for (const auto& c : cases) {
    QString title, label, systemText;
    // The captured locals belong to this loop pass; they are still alive when the action runs,
    // because the login call below blocks until the window closes.
    gui::test::OnNextModal([&](QWidget* w) {
      auto dlg = dynamic_cast<TTAVPasswordDlg*>(w);
      ASSERT_NE(dlg, nullptr);
      title = dlg->windowTitle();
      label = dlg->Label4->text();
      systemText = dlg->Memo1->toPlainText();
      dlg->Edit1->setText(U("张三"));
      dlg->Password->setText("Secret");
      // The click comes last: it ends the modal loop, after which RunLoginDialog reads the fields.
      gui::test::ClickButton(w, U(c.button));
    });
    std::string user = "old", password = "oldpw";
    bool result = c.workflow ? ShowWorkflowLoginDialog(QtLoginDialogs(boxes), user, password, "Local")
                             : ShowLoginDialog(QtLoginDialogs(boxes), user, password, "Local");
    EXPECT_EQ(result, c.expectedResult) << c.button;
    EXPECT_EQ(user, c.expectedUser);
    EXPECT_EQ(password, c.expectedResult ? "Secret" : "oldpw");
    EXPECT_EQ(title, U(c.expectedTitle));
    EXPECT_EQ(label, U(c.expectedLabel));
    EXPECT_EQ(systemText, U("Local"));
  }
}

// Spins a nested loop in the calling thread until the timer quits it. Whenever that loop is about
// to wait, the dispatcher signals the idle driver, so steps happen during this call.
void RunEventLoopFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

TEST_F(LoginDialog, IdleDriverRunsAHandlerThatSetsDoneOnce) {
  int calls = 0;
  TIdleThread idle(
      [&](bool& done) {
        ++calls;
        done = true;
      },
      QtIdleDriverFactory());
  int undriven = 0;
  TIdleThread alone([&](bool& done) { done = ++undriven > 0; });  // no driver: the event loop never calls it
  RunEventLoopFor(100);
  // The first step sets Done, and AboutToBlock queues nothing while Done is true, so the count
  // stays at 1 for the rest of the 100 ms.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(undriven, 0);
}

TEST_F(LoginDialog, IdleDriverKeepsCallingUntilDoneAndAfterAWake) {
  int calls = 0;
  // Calls 1 to 4 leave done false, so another step gets queued each time the loop is about to
  // wait; call 5 sets it true and the steps stop. After SetDone(false), calls 6 to 9 go on and
  // call 10 stops again.
  TIdleThread idle([&](bool& done) { done = ++calls % 5 == 0; }, QtIdleDriverFactory());
  RunEventLoopFor(100);
  EXPECT_EQ(calls, 5);
  idle.SetDone(false);
  RunEventLoopFor(100);
  EXPECT_EQ(calls, 10);
}

// A wake asked for later comes by the event loop's timer: the runner steps again then, once
// however often it was asked meanwhile.
TEST_F(LoginDialog, IdleDriverWakesTheRunnerWhenAskedForLater) {
  int calls = 0;
  TIdleThread idle(
      [&](bool& done) {
        ++calls;
        done = true;
      },
      QtIdleDriverFactory());
  RunEventLoopFor(50);
  ASSERT_EQ(calls, 1);
  idle.WakeAfter(0);
  // The driver ignores this second request while the first one's timer is pending, so Done is
  // cleared once and calls goes from 1 to 2, not 3.
  idle.WakeAfter(0);
  // Even a delay of 0 needs a pass of the event loop, and none has run since the requests.
  EXPECT_TRUE(idle.Done()) << "no step before the time";
  RunEventLoopFor(50);
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(idle.Done());
}

// A supplier that knows one account, to run its start through the real dialogs.
class TOneAccountSupplyer : public TBaseSupplyer {
 public:
  // Only the return value matters here: fullName, group and supervisor stay as the caller set
  // them.
  bool Login(const std::string& user, const std::string& password, std::string& fullName, std::string& group,
             bool& supervisor) override {
    return user == "clerk" && password == "Pw1";
  }
  void GetDataSourceName(std::string& name) override { name = DataSourceName(); }
  std::uint8_t GetDatabaseKind() override { return 2; }
  void LoadUserVars(const std::string&, TUserVars&) override {}
  void WriteLog(TKXLogRecord&) override {}
};

// Types into the login dialog that is about to open and presses OK; then runs next.
void AnswerLogin(const QString& user, const QString& password, std::vector<QString>& seen, std::function<void()> next) {
  // The user, password and next are copied because AnswerLogin returns before the window opens.
  // The seen vector is held by reference and must outlive the action.
  gui::test::OnNextModal([=, &seen](QWidget* w) {
    auto dlg = dynamic_cast<TTAVPasswordDlg*>(w);
    ASSERT_NE(dlg, nullptr);
    seen.push_back(dlg->Memo1->toPlainText());
    dlg->Edit1->setText(user);
    dlg->Password->setText(password);
    // Runs before the click, so an action it registers is in place if the click leads straight to
    // another modal window. An empty function is skipped.
    if (next) next();
    dlg->OKBtn->click();
  });
}

// The first answer, "bad", makes Login return false, which leads to a message box. Showing that
// box registers the second answer, "Pw1", in time for the next login window, and this one
// succeeds.
TEST_F(LoginDialog, StartWithAWrongThenARightPassword) {
  std::vector<QString> systemTexts;
  AnswerLogin("clerk", "bad", systemTexts, nullptr);
  // the wrong password's message comes through the boxes given; then the right one
  boxes.OnShown = [&](const TRecordedDialogs::TBox&) { AnswerLogin("clerk", "Pw1", systemTexts, nullptr); };
  TSupplierStartValues login;  // no preset: the dialog asks
  login.DataSourceName = "Local";
  login.Dialogs = QtLoginDialogs(boxes);
  login.IdleDriver = QtIdleDriverFactory();
  auto supplier = TBaseSupplyer::CreateWith<TOneAccountSupplyer>(login);
  EXPECT_EQ(supplier->UserName(), "clerk");
  // Two entries show that the window opened twice, with the data source name as its system text
  // both times.
  EXPECT_EQ(systemTexts, (std::vector<QString>{"Local", "Local"}));
  EXPECT_EQ(boxes.CaptionedMessages(), std::vector<std::string>{"登录:登录错误，请核对用户名和口令，或者与系统管理员联系后重新登录"});
  EXPECT_EQ(boxes.MessageKinds(), std::vector<TMsgKind>{TMsgKind::Information});

  // The supplier's idle runner is driven by the event loop (here already by the
  // dialogs' own loops) and the base handler is done after its first run.
  TIdleThread* idle = supplier->IdleThread();
  // Stops the test here on null, before the pointer is used below.
  ASSERT_NE(idle, nullptr);
  RunEventLoopFor(50);
  EXPECT_TRUE(idle->Done());
}

}  // namespace
