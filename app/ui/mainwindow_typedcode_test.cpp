// A code typed into a coded cell and not left: every command that posts the form's editor
// (Ctrl+S, a report, Ctrl+E, closing with a save) judges it as leaving the cell does. A code
// the dictionary lacks is refused with the cell's own words, the editor stays on the cell
// with what was typed, and neither the form's file nor a table is written; a code the
// dictionary has is stored. A field that takes only last-level codes refuses a code with
// codes under it as its picker does.
#include "app/ui/mainwindow_fixture.h"

namespace sample_test {
namespace {

constexpr const char* kInvalidCode = "你输入的代码不合法，请重新输入或选择！";
constexpr const char* kMiddleDegree =
    "字段 “学位” 的引用类型是 “叶代码引用” \r\n你必须选择最后一级节点，不能选择中间节点！";

class TypedCode : public ProgramForm {
 protected:
  void SetUp() override {
    ProgramForm::SetUp();
    OpenForm();
  }
  void Press(const QKeySequence& keys) {
    script.Clear();
    errors.clear();
    QTest::keySequence(window->windowHandle(), keys);
    QApplication::processEvents();
  }
  int EditorRecord() { return Form()->CellRects()[static_cast<std::size_t>(Form()->CellIndex())].RecordIndex; }
  std::string EditorText() {
    auto* line = dynamic_cast<QLineEdit*>(Form()->Editor());
    return line ? line->text().toStdString() : std::string("(no line editor)");
  }
  // The form's file and the tables: each file's size and a digest of its bytes.
  std::map<std::string, std::string> Written() {
    auto digest = [](const std::string& bytes) {
      return std::to_string(bytes.size()) + ":" + std::to_string(std::hash<std::string>{}(bytes));
    };
    std::map<std::string, std::string> files;
    for (const auto& [name, bytes] : FolderBytes(dir + "LCLUser/")) files[name] = digest(bytes);
    std::string pd;
    env.ReadFileIfExists(DataFile(), pd);
    files["RYXX.PD"] = digest(pd);
    return files;
  }
};

// Ctrl+S on a code typed and not left: a code the dictionary lacks is refused before
// anything is saved or asked, the editor keeps it on its cell; the code the person then
// types instead, one the dictionary has, is saved and checked.
TEST_F(TypedCode, CtrlSJudgesTheCodeInTheEditor) {
  struct Case {
    const char* what;
    const char* table;
    const char* field;
    int record;
    QString refused, accepted;
  } cases[] = {
      {"民族 of the person", "A01", "A01__A0117", 0, QStringLiteral("9"), QStringLiteral("03")},
      {"考核结果 of a year", "A15", "A15__A1517", 1, QStringLiteral("\\"), QStringLiteral("1")},
      {"家庭关系 of a relative", "A79", "A79__A7901", 0, QStringLiteral("获"), QStringLiteral("55")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> stored = Stored(c.table, c.field);
    Click(c.field, c.record);
    ASSERT_EQ(EditorText(), stored.at(static_cast<std::size_t>(c.record)));
    const auto written = Written();
    Retype(static_cast<int>(EditorText().size()), c.refused);
    script.Answers = {true};
    Press(QKeySequence::Save);
    EXPECT_EQ(errors, (std::vector<std::string>{kInvalidCode}));
    EXPECT_TRUE(script.Texts().empty()) << script.Texts()[0];
    EXPECT_EQ(Form()->CurrentFieldName(), c.field);
    EXPECT_EQ(EditorRecord(), c.record);
    EXPECT_EQ(EditorText(), c.refused.toStdString());
    EXPECT_TRUE(Form()->Editor()->hasFocus());
    EXPECT_EQ(Written(), written);

    Retype(static_cast<int>(c.refused.size()), c.accepted);
    script.Answers = {true};
    Press(QKeySequence::Save);
    EXPECT_TRUE(errors.empty()) << errors[0];
    EXPECT_EQ(script.Messages(), (std::vector<std::string>{mainwin_text::DataValid}));
    stored.at(static_cast<std::size_t>(c.record)) = c.accepted.toStdString();
    EXPECT_EQ(Stored(c.table, c.field), stored);
  }
}

// 学位 takes only last-level codes. A code with codes under it (3 硕士, 2 博士), typed and
// not left, is refused by Ctrl+S with the words of the picker, before anything is saved or
// asked, and so is leaving the cell with Tab: the editor keeps it on its cell, and Escape
// brings back the cell's value. A last-level code typed the same way is saved and checked,
// and so is a first-level code with nothing under it (1 名誉博士), which the picker takes.
TEST_F(TypedCode, ALeafOnlyFieldRefusesAMiddleLevelCodeTyped) {
  struct Case {
    const char* what;
    QString typed;
    bool refused;
  } cases[] = {
      {"硕士, with codes under it", QStringLiteral("3"), true},
      {"博士, with codes under it", QStringLiteral("2"), true},
      {"名誉博士, with nothing under it", QStringLiteral("1"), false},
      {"理学硕士学位, of the last level", QStringLiteral("307"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Click("A01__A0174", 0);
    const std::string before = EditorText();
    ASSERT_EQ(Stored("A01", "A01__A0174"), (std::vector<std::string>{before}));
    const auto written = Written();
    Retype(static_cast<int>(before.size()), c.typed);
    script.Answers = {true};
    Press(QKeySequence::Save);
    if (!c.refused) {
      EXPECT_TRUE(errors.empty()) << errors[0];
      EXPECT_EQ(script.Messages(), (std::vector<std::string>{mainwin_text::DataValid}));
      EXPECT_EQ(Stored("A01", "A01__A0174"), (std::vector<std::string>{c.typed.toStdString()}));
      continue;
    }
    EXPECT_EQ(errors, (std::vector<std::string>{kMiddleDegree}));
    EXPECT_TRUE(script.Texts().empty()) << script.Texts()[0];
    EXPECT_EQ(Form()->CurrentFieldName(), "A01__A0174");
    EXPECT_EQ(EditorText(), c.typed.toStdString());
    EXPECT_EQ(Written(), written);

    errors.clear();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QApplication::processEvents();
    EXPECT_EQ(errors, (std::vector<std::string>{kMiddleDegree}));
    EXPECT_EQ(Form()->CurrentFieldName(), "A01__A0174");
    EXPECT_EQ(EditorText(), c.typed.toStdString());
    EXPECT_EQ(Written(), written);

    errors.clear();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_EQ(EditorText(), before);
  }
}

// The other commands that post the editor, on 民族 typed 9 and not left: a report (Ctrl+P
// and an item of its menu), Ctrl+E, and closing the window, which says the data is not
// saved and asks whether to close anyway: 否 keeps the window, the editor and its text,
// 是 closes it with nothing written.
TEST_F(TypedCode, EveryCommandThatPostsTheEditorJudgesTheCode) {
  Click("A01__A0117", 0);
  ASSERT_EQ(EditorText(), "01");
  const auto written = Written();
  Retype(2, QStringLiteral("9"));
  const std::string closeAnyway = std::string(kInvalidCode) + "\r\n\r\n数据没有保存。仍要关闭窗口吗？";
  // The title of a report's preview, had one been shown (and closed).
  const auto preview = std::make_shared<QString>();
  struct Case {
    const char* what;
    std::function<void()> command;
    std::vector<std::string> errors, questions;
    bool closed = false;
  } cases[] = {
      {"a report",
       [&] {
         QAction* report = window->PopupMenu1()->actions().value(0);
         ASSERT_NE(report, nullptr);
         gui::test::OnNextModal([preview](QWidget* modal) {
           *preview = modal->windowTitle();
           modal->close();
         });
         report->trigger();
       },
       {kInvalidCode},
       {}},
      {"Ctrl+E", [&] { QTest::keySequence(window->windowHandle(), QKeySequence(QStringLiteral("Ctrl+E"))); },
       {kInvalidCode},
       {}},
      {"closing, 否", [&] { window->close(); }, {}, {closeAnyway}},
      {"closing, 是", [&] { window->close(); }, {}, {closeAnyway}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    script.Clear();
    errors.clear();
    script.Answers = {c.closed};
    c.command();
    QApplication::processEvents();
    EXPECT_EQ(errors, c.errors);
    EXPECT_EQ(script.Questions(), c.questions);
    EXPECT_TRUE(script.Messages().empty()) << script.Messages()[0];
    EXPECT_EQ(*preview, QString());
    EXPECT_EQ(Written(), written);
    EXPECT_EQ(window->isVisible(), !c.closed);
    if (c.closed) break;
    EXPECT_EQ(Form()->CurrentFieldName(), "A01__A0117");
    EXPECT_EQ(EditorText(), "9");
  }
}

}  // namespace
}  // namespace sample_test
