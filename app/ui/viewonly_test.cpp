// The window on a program folder its user may not write: it views and prints, refuses every
// save saying that the folder cannot be written, and writes nothing there.
#include <unistd.h>

#include "app/ui/mainwindow_fixture.h"
#include "base/testasnobody.h"

namespace sample_test {
namespace {

// The copy of the sample as root leaves it (folders 0755, files 0644, all root's) once he
// has run the program on it (its lock files are there), with a temporary file a crash left
// in the system tables' folder. Nothing starts in the test's own process: an ordinary
// user's run is made in a child (RunAsNobody).
class RootsFolder : public ProgramForm {
 protected:
  void SetUp() override {
    SampleFolder::SetUp();
    TApplication::SetExceptionHandler([this](const std::string& m) { errors.push_back(m); });
    std::string error;
    auto roots = StartProgramData(TProgramStart(dir, &env, SampleSettingsFile(dir)), error);
    ASSERT_TRUE(roots) << error;
    roots.reset();
    env.ReplaceFile(dir + "LCLSys/.L_Log.tmp-99999999-0badf00d", "cut short");
  }
  // What the window has said since the last call, each line headed by what it answered.
  void Said(const std::string& what) {
    for (const std::string& m : script.Messages()) said.push_back(what + ": " + m);
    for (const std::string& m : errors) said.push_back(what + ": " + m);
    script.Clear();
    errors.clear();
  }
  std::vector<std::string> said;
};

// The program starts and says that it only views and prints; the form takes no edits.
// 保存 (the check with it), 删除, 接收报送 and 生成报送 are each refused saying that the folder
// cannot be written, before any question; every report of the menu shows its preview;
// closing writes nothing. No file of the folder is made, changed or removed: no lock file,
// log row, ".PD" or temporary file, and what the crash left stays.
TEST_F(RootsFolder, AnOrdinaryUserViewsAndPrintsAndEverySaveIsRefused) {
  if (!CanRunAsNobody()) GTEST_SKIP() << "needs root to switch to another user";
  const auto before = FolderBytes(dir);
  const auto lines = RunAsNobody([&]() -> std::string {
    ::alarm(120);  // a child that hangs ends
    std::string error;
    data = StartProgramData(TProgramStart(dir, &env, SampleSettingsFile(dir)), error);
    if (!data) return "not started: " + error;
    chooseReceiveFile = [this] { return dir + "package.zip"; };
    OpenForm();
    Said("start");
    said.push_back(std::string("form takes edits: ") + (Form() && !Form()->ReadOnly() ? "yes" : "no"));
    script.Answers = {true, true, true};
    QTest::keySequence(window->windowHandle(), QKeySequence::Save);
    QApplication::processEvents();
    Said("保存");
    window->TBClearClick();
    Said("删除");
    window->TBImportClick();
    Said("接收报送");
    window->TBExportClick();
    Said("生成报送");
    int reports = 0;
    for (QAction* report : window->PopupMenu1()->actions()) {
      if (report->isSeparator()) continue;
      QString shown;
      gui::test::OnNextModal([&](QWidget* modal) {
        shown = modal->windowTitle();
        modal->close();
      });
      report->trigger();
      reports += shown == QStringLiteral("预览");
      Said(report->text().toStdString());
    }
    said.push_back("reports previewed: " + std::to_string(reports));
    window->close();
    Said("close");
    window.reset();
    textMeasuring.reset();
    data.reset();
    std::string text;
    for (const std::string& line : said) text += line + "\n";
    return text;
  });
  ASSERT_TRUE(lines) << "the child could not run as nobody, or did not end";
  const std::string folder = "程序文件夹“" + dir + "”不能写入（您没有写入它的权限）";
  const std::string refused = folder + "，不能进行此操作。程序只能用来查看和打印数据。";
  EXPECT_EQ(*lines, "start: " + folder + "。程序只能用来查看和打印数据，不能保存任何更改。\n" +
                        "form takes edits: no\n" +
                        "保存: " + refused + "\n" +
                        "删除: " + refused + "\n" +
                        "接收报送: " + refused + "\n" +
                        "生成报送: " + refused + "\n" +
                        "reports previewed: 9\n");
  EXPECT_EQ(FolderBytes(dir), before);
}

}  // namespace
}  // namespace sample_test
