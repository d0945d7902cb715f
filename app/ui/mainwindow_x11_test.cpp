// The main window under the X11 platform on a private virtual X server without a window
// manager: the key bindings there are X11's (a line editor reads Ctrl+E as "end of line"),
// and nothing maximizes a window.
#include <QKeySequence>
#include <QMenu>
#include <QTest>
#include <functional>

#include "app/ui/mainwindow_fixture.h"
#include "controls/ui/dbedits.h"
#include "controls/ui/dbpicture.h"
#include "report/form/ui/dbdoc.h"

namespace sample_test {
namespace {

// Records "生成报送"; receiving is not offered.
class RecordingExchange : public TUnavailableExchange {
 public:
  void GenerateSubmission(TRootDB&, bool, bool, bool) override { ++generated; }
  int generated = 0;
};

// Keeps a window open when it is asked to close, counting the requests.
class CloseCatcher : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::Close) return false;
    ++closes;
    e->ignore();
    return true;
  }
  int closes = 0;
};

class X11Window : public ProgramForm {
 protected:
  void OpenActive() {
    chooseReceiveFile = [this] {
      ++chosen;
      return std::string();
    };
    openDocument = [this](const std::string& path) {
      opened.push_back(path);
      return true;
    };
    OpenProgram(nullptr, &exchanging);
    window->activateWindow();
    RunEventLoopUntil([&] { return QApplication::activeWindow() == window.get(); });
  }
  RecordingExchange exchanging;
  int chosen = 0;
};

// Every key the window names in its tool buttons' hints reaches its command while any kind
// of cell editor has the focus.
TEST_F(X11Window, EveryCommandKeyReachesItsCommandFromEveryKindOfCellEditor) {
  // The bindings are X11's: the keys below mean something to the editors themselves.
  ASSERT_TRUE(QKeySequence::keyBindings(QKeySequence::MoveToEndOfLine).contains(QKeySequence(QStringLiteral("Ctrl+E"))));
  ASSERT_TRUE(QKeySequence::keyBindings(QKeySequence::Delete).contains(QKeySequence(QStringLiteral("Ctrl+D"))));
  OpenActive();
  ASSERT_EQ(QApplication::activeWindow(), window.get());
  ASSERT_NE(Form(), nullptr);
  CloseCatcher closing;
  window->installEventFilter(&closing);
  // The window's commands, by the name of their action.
  std::map<std::string, int> reached;
  for (QAction* a : window->actions())
    QObject::connect(a, &QAction::triggered, window.get(),
                     [&reached, name = a->objectName().toStdString()] { ++reached[name]; });
  // The report menu that Ctrl+P drops down is closed again as soon as it shows.
  QTimer popups;
  QObject::connect(&popups, &QTimer::timeout, [] {
    if (QWidget* menu = QApplication::activePopupWidget()) menu->close();
  });
  popups.start(20);

  // The sample's form has no reference nor document cell: those editors are placed on the
  // form's box by the test, read-only as the form makes a document editor.
  TDBReferComboBox reference(window->DataBox()->widget());
  reference.addItems({QStringLiteral("甲"), QStringLiteral("乙")});
  TDBDoc document(script, window->DataBox()->widget());
  document.setPlainText(QStringLiteral("文档"));
  document.setReadOnly(true);
  for (QWidget* w : {static_cast<QWidget*>(&reference), static_cast<QWidget*>(&document)}) {
    w->setGeometry(40, 40, 200, 60);
    w->hide();
  }
  struct Editor {
    const char* kind;
    const char* field;  // the cell of the sample's form; none: placed by the test
    QWidget* placed;
    std::function<bool(QWidget*)> isKind;
  } editors[] = {
      {"line", "A01__A0101", nullptr, [](QWidget* w) { return dynamic_cast<TDBDateTimeEdit*>(w) != nullptr; }},
      {"code", "A01__A0107", nullptr, [](QWidget* w) { return dynamic_cast<TDBDateTimeEdit*>(w) != nullptr; }},
      {"date", "A01__A0111", nullptr, [](QWidget* w) { return dynamic_cast<TDBDateTimeEdit*>(w) != nullptr; }},
      {"picture", "A01__A0194", nullptr, [](QWidget* w) { return dynamic_cast<TDBPicture*>(w) != nullptr; }},
      {"memo", "A01__A0195", nullptr, [](QWidget* w) { return dynamic_cast<TDBMemo*>(w) != nullptr; }},
      {"rich text", "A01__A0197", nullptr, [](QWidget* w) { return dynamic_cast<TDBRichEdit*>(w) != nullptr; }},
      {"reference", nullptr, &reference, [](QWidget* w) { return dynamic_cast<TDBReferComboBox*>(w) != nullptr; }},
      {"document", nullptr, &document, [](QWidget* w) { return dynamic_cast<TDBDoc*>(w) != nullptr; }},
  };
  struct Key {
    const char* key;
    const char* command;
  } keys[] = {
      {"Ctrl+S", "TBCheckAction"},         {"Ctrl+D", "TBClearAction"},      {"Ctrl+I", "TBImportAction"},
      {"Ctrl+E", "TBExportAction"},        {"Ctrl+P", "TBPrintAction"},      {"Ctrl+PgUp", "TBPriorPageAction"},
      {"Ctrl+PgDown", "TBNextPageAction"}, {"Ctrl+Q", "ToolButton3Action"}, {"F1", "TBHelpAction"},
  };
  for (const Editor& e : editors) {
    for (const Key& k : keys) {
      SCOPED_TRACE(std::string(e.kind) + " " + k.key);
      QWidget* editor = e.placed;
      if (e.field) {
        // The commands before may have moved the form on or made a new editor.
        if (Form()->CurrentFieldName() != e.field || !Form()->Editor()) {
          ASSERT_TRUE(Form()->ShowField("基本情况", {e.field}, 0));
        }
        editor = Form()->Editor();
      } else {
        editor->show();
      }
      ASSERT_NE(editor, nullptr);
      ASSERT_TRUE(e.isKind(editor)) << editor->metaObject()->className();
      editor->setFocus();
      RunEventLoopUntil([&] { return QApplication::focusWidget() == editor; });
      ASSERT_EQ(QApplication::focusWidget(), editor);
      reached.clear();
      QTest::keySequence(window->windowHandle(), QKeySequence(QString::fromLatin1(k.key)));
      QApplication::processEvents();
      EXPECT_EQ(reached, (std::map<std::string, int>{{k.command, 1}}));
      if (e.placed) e.placed->hide();
    }
  }
  EXPECT_EQ(exchanging.generated, 8);
  EXPECT_EQ(chosen, 8);
  EXPECT_EQ(opened.size(), 8u);
  EXPECT_EQ(closing.closes, 8);
  EXPECT_TRUE(errors.empty()) << errors[0];
  window->removeEventFilter(&closing);
}

// Nothing maximizes a window here: the window that the program opens maximized keeps the
// page's width instead, its frame inside the screen's available area.
TEST_F(X11Window, WithoutAWindowManagerTheWindowOpensAtThePagesWidthInsideTheScreen) {
  asTheProgramOpens = true;
  OpenProgram();
  RunEventLoopUntil([&] { return !window->OpeningPending(); }, 5000);
  EXPECT_FALSE(window->OpeningPending());
  const QRect area = window->OpeningScreen();
  ASSERT_EQ(area, QRect(0, 0, 1280, 1024));
  const QRect frame = window->frameGeometry();
  EXPECT_TRUE(area.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
  EXPECT_FALSE(window->isMaximized());
  // The page's whole width with the box's margins fits the screen's width.
  const int page = window->Sheet()->Widget()->width();
  EXPECT_GE(window->DataBox()->viewport()->width(), page + 2 * 20);
  EXPECT_EQ(window->size(), window->OpeningSize(area));
}

}  // namespace
}  // namespace sample_test
