// The window while one of its commands waits for another program's save of the person's
// tables (another process holding their commit lock): a close asked for meanwhile, by the
// window or by the window system, waits for the command to end, every box of the command
// shows over the open window, and the close then saves as a close does; the start's wait
// shows at once that it waits, with the form's name as the window's title.
#include <sys/wait.h>
#include <unistd.h>

#include <qpa/qwindowsysteminterface.h>

#include <QElapsedTimer>

#include "app/ui/mainwindow_fixture.h"
#include "base/tempfile.h"
#include "exchange/ui/genexchange.h"
#include "report/form/datastorer.h"

namespace sample_test {
namespace {

// Another program's save of the tables of a folder under way: a process of its own holding
// the folder's commit lock until Release (or its end).
class TOtherProgramsSave {
 public:
  explicit TOtherProgramsSave(const std::string& folder) {
    if (::pipe(up_) != 0 || ::pipe(go_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(up_[0]);
      ::close(go_[1]);
      TTempFile held;
      char c = DefaultFileEnv().HoldCommitLock(folder, 0, held) == 0 ? 'h' : 'f';
      if (::write(up_[1], &c, 1) == 1) (void)!::read(go_[0], &c, 1);
      ::_exit(0);
    }
    ::close(up_[1]);
    ::close(go_[0]);
    up_[1] = go_[0] = -1;
    char c = 0;
    holding_ = pid_ > 0 && ::read(up_[0], &c, 1) == 1 && c == 'h';
  }
  ~TOtherProgramsSave() {
    Release();
    for (int fd : {up_[0], up_[1], go_[0], go_[1]})
      if (fd >= 0) ::close(fd);
  }
  TOtherProgramsSave(const TOtherProgramsSave&) = delete;
  TOtherProgramsSave& operator=(const TOtherProgramsSave&) = delete;
  bool Holding() const { return holding_; }
  // The other program's save ends: its process, and its lock, are gone.
  void Release() {
    if (pid_ <= 0) return;
    if (go_[1] >= 0) {
      ::close(go_[1]);
      go_[1] = -1;
    }
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  int up_[2] = {-1, -1}, go_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool holding_ = false;
};

// While the window shows that it waits for another program's save, action runs once.
class TWhileWaiting {
 public:
  TWhileWaiting(TForm1& window, std::function<void()> action) {
    QObject::connect(&poll_, &QTimer::timeout, &window, [this, &window, action = std::move(action)] {
      auto* note = window.findChild<QLabel*>(QStringLiteral("Label_Wait"));
      if (!note || !note->isVisibleTo(&window)) return;
      poll_.stop();
      ran_ = true;
      action();
    });
    poll_.start(5);
  }
  bool Ran() const { return ran_; }

 private:
  QTimer poll_;
  bool ran_ = false;
};

class WaitingWindow : public ProgramForm {
 protected:
  void SetUp() override {
    ProgramForm::SetUp();
    package = dir + "person.RPU";
    TRootDB tree(data->Data->Supplier(), data->Data->Dictionary());
    tree.SetDBName("RYXX");
    tree.Open();
    receive_test::GeneratePackage(tree, env, *sessions, package, false);
  }
  void Open() {
    OpenProgram(nullptr, &generating);
    ASSERT_NE(Form(), nullptr);
    ActivateWindow();
  }
  std::string Tables() {
    std::string all;
    for (const char* table : {"A01", "A08", "A19", "A79", "A14", "A15"}) all += env.ReadFile(dir + "LCLUser/" + table);
    return all;
  }

  std::string package;
  std::shared_ptr<TPDXSessionList> sessions = NewPDXSessionList(env);
  TReceivingExchange receiving{env, script, sessions};
  TGeneratingExchange generating{receiving, env, sessions};
};

// The parameters: the command, one that may wait for another program's save, and how the
// close is asked for: by the window's own close (QWindow::close, delivered at once), or as
// the window system delivers the close of the desktop's title bar, an event queued with the
// person's input; the command's boxes then show as the program shows them, modal windows
// over the window.
class ClosingWhileACommandWaits : public WaitingWindow,
                                  public ::testing::WithParamInterface<std::tuple<std::string, bool>> {};

// The command, with ABC typed at the end of 姓名 and not left, and the window asked to close
// (as the desktop asks it) while the command waits: the window stays open until the command
// has ended, every box of the command shows over it, and then it closes, saving the form's
// file; the tables end as the command left them.
TEST_P(ClosingWhileACommandWaits, TheCloseComesAfterTheCommand) {
  const auto& [command, byTheWindowSystem] = GetParam();
  chooseReceiveFile = [this] { return package; };
  struct Case {
    std::string command;
    std::function<void()> run;
    std::function<void(QWidget*)> modal;  // answers the modal window it shows (none: none shows)
    std::vector<std::string> messages;
    std::vector<std::string> names;  // 姓名 in the table afterwards ("typed": as typed)
  } cases[] = {
      // 保存, 是 to the check
      {"SaveAndCheck", [&] { QTest::keySequence(window->windowHandle(), QKeySequence::Save); }, nullptr,
       {mainwin_text::DataValid}, {"typed"}},
      // 删除, 是
      {"Delete", [&] { QTest::keySequence(window->windowHandle(), QKeySequence(QStringLiteral("Ctrl+D"))); }, nullptr,
       {}, {}},
      // 接收报送, 是
      {"Receive", [&] { QTest::keySequence(window->windowHandle(), QKeySequence(QStringLiteral("Ctrl+I"))); },
       nullptr, {"已接收报送“" + package + "”"}, {"李文博"}},
      // 生成报送, its dialog closed
      {"Generate",
       [&] { QTest::keySequence(window->windowHandle(), QKeySequence(QStringLiteral("Ctrl+E"))); },
       [](QWidget* modal) { EXPECT_TRUE(gui::test::ClickButton(modal, QStringLiteral("关闭(&C)"))); }, {}, {"typed"}},
      // a report of the menu, its preview closed
      {"Report",
       [&] {
         QAction* report = window->PopupMenu1()->actions().value(0);
         ASSERT_NE(report, nullptr);
         report->trigger();
       },
       [](QWidget* modal) { modal->close(); }, {}, {"typed"}},
  };
  for (const Case& c : cases) {
    if (c.command != command) continue;
    Open();
    ASSERT_TRUE(SelectCellOf("A01__A0101", 0));
    Form()->Editor()->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("ABC"));
    const std::string typed = dynamic_cast<QLineEdit*>(Form()->Editor())->text().toStdString();
    std::vector<std::string> names = c.names;
    if (names == std::vector<std::string>{"typed"}) names = {typed};
    env.RemoveFile(DataFile());
    script.Clear();
    errors.clear();
    script.Answers = {true};
    if (byTheWindowSystem) ShowBoxesAsModalWindows();
    // Each box: whether the window was open when it showed.
    std::vector<bool> overTheWindow;
    script.OnShown = [&, show = script.OnShown](const TRecordedDialogs::TBox& box) {
      overTheWindow.push_back(window->isVisible());
      if (show) show(box);
    };
    bool modalShown = false, modalOverTheWindow = false;
    if (c.modal)
      gui::test::OnNextModal([&](QWidget* modal) {
        modalShown = true;
        modalOverTheWindow = window->isVisible();
        c.modal(modal);
      });
    TOtherProgramsSave other(dir + "LCLUser");
    ASSERT_TRUE(other.Holding());
    bool openAfterTheCloseAsked = false;
    TWhileWaiting closing(*window, [&] {
      if (byTheWindowSystem)
        QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::AsynchronousDelivery>(window->windowHandle());
      else
        window->windowHandle()->close();
      openAfterTheCloseAsked = window->isVisible();
      other.Release();
    });
    c.run();
    QApplication::processEvents();
    RunEventLoopUntil([&] { return !window->isVisible(); });
    script.OnShown = nullptr;
    EXPECT_TRUE(closing.Ran()) << "the command waited";
    EXPECT_TRUE(openAfterTheCloseAsked);
    EXPECT_TRUE(errors.empty()) << errors[0];
    EXPECT_EQ(script.Messages(), c.messages);
    EXPECT_EQ(overTheWindow, std::vector<bool>(script.Boxes.size(), true));
    EXPECT_EQ(modalShown, c.modal != nullptr);
    EXPECT_EQ(modalOverTheWindow, c.modal != nullptr);
    EXPECT_FALSE(window->isVisible()) << "the close came after the command";
    EXPECT_TRUE(env.FileExists(DataFile())) << "the close saved the form";
    EXPECT_EQ(Stored("A01", "A01__A0101"), names);
    return;
  }
  ADD_FAILURE() << "no such command: " << command;
}

INSTANTIATE_TEST_SUITE_P(EachCommand, ClosingWhileACommandWaits,
                         ::testing::Combine(::testing::Values("SaveAndCheck", "Delete", "Receive", "Generate",
                                                              "Report"),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return std::get<0>(info.param) +
                                  (std::get<1>(info.param) ? "_ByTheWindowSystem" : "_ByItsWindow");
                         });

// The start that waits for another program's save: the window shows at once that it waits,
// under the form's name, the name it has from its making on (as its boxes show it), never
// the program's file name, in a program that had no name set before.
TEST_F(WaitingWindow, TheStartsWaitShowsTheFormsName) {
  QGuiApplication::setApplicationDisplayName(QString());
  textMeasuring.emplace(*data->Data);
  window = std::make_unique<TForm1>(
      TProgramContext{dir, env, data->Data->Supplier(), data->Data->Dictionary(), exchange},
      DefaultMainWindowServices(dir, env, script), script);
  EXPECT_EQ(window->windowTitle().toStdString(), "人员信息采集表");
  EXPECT_EQ(QGuiApplication::applicationDisplayName().toStdString(), "人员信息采集表");
  window->show();
  TOtherProgramsSave other(dir + "LCLUser");
  ASSERT_TRUE(other.Holding());
  QString whileWaiting, said;
  bool shown = false;
  TWhileWaiting waiting(*window, [&] {
    whileWaiting = window->windowTitle();
    said = window->findChild<QLabel*>(QStringLiteral("Label_Wait"))->text();
    shown = window->isVisible();
    other.Release();
  });
  window->FormShow();
  EXPECT_TRUE(waiting.Ran()) << "the start waited";
  EXPECT_TRUE(errors.empty()) << errors[0];
  EXPECT_TRUE(shown);
  EXPECT_EQ(said.toStdString(), mainwin_text::WaitingForSave);
  EXPECT_EQ(whileWaiting.toStdString(), "人员信息采集表");
  EXPECT_EQ(window->windowTitle().toStdString(), "人员信息采集表");
  EXPECT_TRUE(window->Core().StartComplete());
}

// The program started while another program saves the person's tables, and goes on saving
// past the start: the start waits for it once, about five seconds in all (the login's log
// row waits; the form's reading then does not wait again), and, nothing read, asks whether
// to read again, promising nothing it would not do. 是 once the other has saved reads the
// person, and the window works; 否 ends the program: the window closes, nothing written.
TEST_F(WaitingWindow, AStartWhileAnotherProgramSavesWaitsOnceThenAsksToReadAgain) {
  for (const bool again : {true, false}) {
    SCOPED_TRACE(again ? "是" : "否");
    window.reset();
    textMeasuring.reset();
    data.reset();
    const std::string tables = Tables();
    TOtherProgramsSave other(dir + "LCLUser");
    ASSERT_TRUE(other.Holding());
    script.Clear();
    errors.clear();
    script.Answers = {again};
    QElapsedTimer clock;
    clock.start();
    std::optional<qint64> asked;
    script.OnShown = [&](const TRecordedDialogs::TBox& box) {
      if (!box.Question || asked) return;
      asked = clock.elapsed();
      other.Release();
    };
    data = StartProgramOnScreen(dir, env, SampleSettingsFile(dir), script);
    ASSERT_TRUE(data);
    textMeasuring.emplace(*data->Data);
    window = std::make_unique<TForm1>(
        TProgramContext{dir, env, data->Data->Supplier(), data->Data->Dictionary(), exchange},
        DefaultMainWindowServices(dir, env, script), script);
    window->show();
    window->FormShow();
    script.OnShown = nullptr;
    ASSERT_TRUE(asked) << "no question";
    EXPECT_LT(*asked, 8000) << "one wait of about five seconds";
    ASSERT_EQ(script.Boxes.size(), 1u) << script.Boxes.back().Text;
    EXPECT_EQ(script.Boxes[0].Text,
              "另一个程序正在保存您的人员数据，数据没有读入。请等它保存完毕或关闭它，然后再试一次。\r\n\r\n" +
                  std::string(mainwin_text::ReadAgainQuestion));
    EXPECT_EQ(script.Boxes[0].Caption, "确认");
    EXPECT_TRUE(errors.empty()) << errors[0];
    if (again) {
      EXPECT_TRUE(window->Core().StartComplete());
      ASSERT_NE(Form(), nullptr);
      EXPECT_EQ(Form()->DataStorer()->DataSets(0)->FieldByName("A01__A0101")->AsString(), "李文博");
      EXPECT_TRUE(window->isVisible());
    } else {
      RunEventLoopUntil([&] { return !window->isVisible(); });
      EXPECT_FALSE(window->isVisible());
      EXPECT_FALSE(window->Core().StartComplete());
      EXPECT_FALSE(env.FileExists(DataFile()));
      EXPECT_EQ(Tables(), tables);
    }
  }
}

// A close asked for while the start waits comes once the start has read the person: the
// window then closes as a close does, writing the form's file.
TEST_F(WaitingWindow, ACloseAskedWhileTheStartWaitsComesAfterTheStart) {
  textMeasuring.emplace(*data->Data);
  window = std::make_unique<TForm1>(
      TProgramContext{dir, env, data->Data->Supplier(), data->Data->Dictionary(), exchange},
      DefaultMainWindowServices(dir, env, script), script);
  window->show();
  TOtherProgramsSave other(dir + "LCLUser");
  ASSERT_TRUE(other.Holding());
  bool openAfterTheCloseAsked = false;
  TWhileWaiting closing(*window, [&] {
    window->windowHandle()->close();
    openAfterTheCloseAsked = window->isVisible();
    other.Release();
  });
  window->FormShow();
  EXPECT_TRUE(closing.Ran()) << "the start waited";
  EXPECT_TRUE(openAfterTheCloseAsked);
  EXPECT_TRUE(window->Core().StartComplete());
  RunEventLoopUntil([&] { return !window->isVisible(); });
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(errors.empty()) << errors[0];
  EXPECT_TRUE(script.Boxes.empty()) << script.Boxes[0].Text;
  EXPECT_TRUE(env.FileExists(DataFile())) << "the close saved the form";
}

// A check, or 删除, while another program's save holds the tables past the wait: refused,
// the error saying that nothing in the database changed; the tables are as they were.
TEST_F(WaitingWindow, ACommandRefusedWhileAnotherProgramSavesSaysNothingChanged) {
  Open();
  ASSERT_TRUE(SelectField("A01__A0101"));
  TypeIn("李文博Z");
  const std::string tables = Tables();
  TOtherProgramsSave other(dir + "LCLUser");
  ASSERT_TRUE(other.Holding());
  for (const QKeySequence& keys : {QKeySequence(QKeySequence::Save), QKeySequence(QStringLiteral("Ctrl+D"))}) {
    SCOPED_TRACE(keys.toString().toStdString());
    script.Clear();
    errors.clear();
    script.Answers = {true, true};
    QTest::keySequence(window->windowHandle(), keys);
    QApplication::processEvents();
    EXPECT_EQ(errors, std::vector<std::string>{"数据库中的数据没有任何改动：另一个程序正在保存您的人员数据。"
                                               "请等它保存完毕或关闭它，然后再试一次。"});
    EXPECT_EQ(script.Messages(), std::vector<std::string>{});
    EXPECT_EQ(Tables(), tables);
  }
}

}  // namespace
}  // namespace sample_test
