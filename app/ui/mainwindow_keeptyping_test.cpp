// Text typed into a cell of the form and not yet left, then a command that ends without
// acting: the form stays as the person left it, his typing included, the editor on its cell
// with the focus, and 保存 then stores what he typed. The package chooser of 接收报送 is the
// program's own file dialog, a modal window that takes the focus from the form.
#include "app/ui/mainwindow_fixture.h"
#include "exchange/ui/genexchange.h"

namespace sample_test {
namespace {

class KeptTyping : public ProgramForm {
 protected:
  void SetUp() override {
    ProgramForm::SetUp();
    env.ReplaceFile(dir + "in.RPU", "a package");
    OpenProgram(nullptr, &generating);
    ASSERT_NE(Form(), nullptr);
    ActivateWindow();
    ShowBoxesAsModalWindows();
  }
  // Keys to the window, as the window system delivers them; then the window active again,
  // as the desktop makes it after a window the command showed.
  void Press(const QKeySequence& keys) {
    QTest::keySequence(window->windowHandle(), keys);
    QApplication::processEvents();
    ActivateWindow();
    QApplication::processEvents();
  }
  std::string EditorText() {
    auto* line = dynamic_cast<QLineEdit*>(Form()->Editor());
    return line ? line->text().toStdString() : std::string("(no line editor)");
  }
  std::shared_ptr<TPDXSessionList> sessions = NewPDXSessionList(env);
  TReceivingExchange receiving{env, script, sessions};
  TGeneratingExchange generating{receiving, env, sessions};
};

// The modal window a command shows, answered: the file dialog of 接收报送 (which has the
// focus) cancelled or given a name, or the dialog of 生成报送 closed.
using TAnswer = std::function<void(QWidget* modal)>;
TAnswer Choose(const std::string& folder, const std::string& name) {
  return [folder, name](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    RunEventLoopUntil([dialog] { return QApplication::activeWindow() == dialog; });
    EXPECT_EQ(QApplication::activeWindow(), dialog) << "the chooser has the focus";
    if (name.empty()) {
      dialog->reject();
      return;
    }
    // The name typed into the dialog's file name line, in the folder it shows.
    dialog->setDirectory(QString::fromStdString(folder));
    auto* line = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(line, nullptr);
    line->setText(QString::fromStdString(name));
    static_cast<QDialog*>(dialog)->accept();  // the file dialog's own accept, as its button runs it
  };
}
void CloseGenerating(QWidget* modal) { EXPECT_TRUE(gui::test::ClickButton(modal, QStringLiteral("关闭(&C)"))); }

// A command with what it takes: the keys that run it, the answer to the modal window it
// shows (none: nothing shows), the errors and questions it shows, whether the editor is
// still on its cell afterwards; and what is typed first into a field's cell (Backspace as
// many times as asked, then the text) and not left.
struct TCommandCase {
  const char* what;
  const char* field;
  int backspaces;
  QString typed;
  std::vector<QKeySequence> keys;
  TAnswer answer;
  std::vector<std::string> errors, questions;
  bool editorStays = true;
};

const QKeySequence kReceive(QStringLiteral("Ctrl+I")), kClear(QStringLiteral("Ctrl+D")),
    kGenerate(QStringLiteral("Ctrl+E")), kNextPage(QStringLiteral("Ctrl+PgDown")),
    kPriorPage(QStringLiteral("Ctrl+PgUp"));

class KeptTypingCases : public KeptTyping {
 protected:
  // Types, runs the command, checks the editor; then 保存 with the check stores what was typed.
  void Run(const TCommandCase& c) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> stored = Stored("A01", c.field);
    Click(c.field);
    const std::string before = EditorText();
    const std::string typed = before.substr(0, before.size() - static_cast<std::size_t>(c.backspaces)) +
                              c.typed.toStdString();
    Retype(c.backspaces, c.typed);
    ASSERT_EQ(EditorText(), typed);
    script.Clear();
    errors.clear();
    script.Answers = {false};
    bool answered = false;
    if (c.answer)
      gui::test::OnNextModal([&](QWidget* modal) {
        answered = true;
        c.answer(modal);
      });
    for (const QKeySequence& k : c.keys) Press(k);
    EXPECT_EQ(answered, c.answer != nullptr);
    EXPECT_EQ(errors, c.errors);
    EXPECT_EQ(script.Questions(), c.questions);
    EXPECT_TRUE(script.Messages().empty()) << script.Messages()[0];
    if (c.editorStays) {
      EXPECT_EQ(Form()->CurrentFieldName(), c.field);
      EXPECT_EQ(EditorText(), typed);
      EXPECT_TRUE(Form()->Editor()->hasFocus());
    }

    script.Clear();
    errors.clear();
    script.Answers = {true};
    Press(QKeySequence::Save);
    EXPECT_TRUE(errors.empty()) << errors[0];
    EXPECT_EQ(script.Messages(), (std::vector<std::string>{mainwin_text::DataValid}));
    stored.at(0) = typed;
    EXPECT_EQ(Stored("A01", c.field), stored);
  }
};

// 接收报送 that ends without receiving (the chooser cancelled, a package that is not there,
// 否 to the question before it): a letter typed at the end of the name, or a code typed over
// 民族's, stays in the editor on its cell, and 保存 then stores it.
TEST_F(KeptTypingCases, AReceiveEndingWithoutReceivingKeepsWhatWasTyped) {
  const TCommandCase cases[] = {
      {"the chooser cancelled", "A01__A0101", 0, QStringLiteral("A"), {kReceive}, Choose(dir, ""), {}, {}},
      {"a package that is not there", "A01__A0101", 0, QStringLiteral("B"), {kReceive}, Choose(dir, "missing.RPU"),
       {"文件“" + dir + "missing.RPU”不存在！"}, {}},
      {"否", "A01__A0101", 0, QStringLiteral("C"), {kReceive}, Choose(dir, "in.RPU"), {}, {mainwin_text::ConfirmReceive}},
      {"a code typed, 否", "A01__A0117", 1, QStringLiteral("3"), {kReceive}, Choose(dir, "in.RPU"), {},
       {mainwin_text::ConfirmReceive}},
  };
  for (const TCommandCase& c : cases) Run(c);
}

// 删除 with 否 keeps what was typed in the editor; the page keys and 生成报送 closed at once
// keep it too (they store it as leaving the cell does).
TEST_F(KeptTypingCases, DeleteWithNoThePageKeysAndAClosedGenerationKeepWhatWasTyped) {
  const TCommandCase cases[] = {
      {"删除, 否", "A01__A0101", 0, QStringLiteral("D"), {kClear}, nullptr, {}, {mainwin_text::ConfirmClear}},
      {"the page keys", "A01__A0101", 0, QStringLiteral("E"), {kNextPage, kPriorPage}, nullptr, {}, {}, false},
      {"生成报送, closed", "A01__A0101", 0, QStringLiteral("F"), {kGenerate}, CloseGenerating, {}, {}},
  };
  for (const TCommandCase& c : cases) Run(c);
}

}  // namespace
}  // namespace sample_test
