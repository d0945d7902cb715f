// The form's editors as a person meets them after typing: masks, codes, dates and memos,
// each reached the ways a person reaches a cell.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextEdit>

#include "controls/ui/dbedits.h"
#include "controls/fieldedit.h"
#include "db/field.h"
#include "report/form/ui/sheetfixture.h"

namespace sample_test {
namespace {

// Gives null when the cell has no editor or its editor is a memo, since the cast fails then. Tests
// that use the result unchecked must stand on a single-line cell.
QLineEdit* LineEditor(TEFDataSheet* sheet) { return dynamic_cast<QLineEdit*>(sheet->Editor()); }

// Each case puts the caret past the first position, at 9 or at 18, and then types 18 characters.
// They can all fit only if typing into the empty mask starts at position 0, whatever the caret
// says.
TEST_F(Sheet, DigitsTypedIntoAnEmptyMaskedCellStartAtItsFirstPosition) {
  TDataSet* master = db->Root()->StoreDataSet();
  master->Edit();
  master->FieldByName("A01__A0184")->Clear();
  master->Post();
  const int id = RectOf("0<A01__A0184>基本情况");
  ASSERT_GE(id, 0);
  struct Case {
    const char* how;
    std::function<void()> arrive;
  } cases[] = {
      {"clicked into the middle", [&] {
         sheet->SelectCell(id);
         LineEditor(sheet)->setCursorPosition(9);
       }},
      {"arrived with Shift+Tab", [&] {
         sheet->SelectCell(id);
         Key(Qt::Key_Tab);
         // Makes sure Tab really left the cell, so that Shift+Tab arrives from outside. An ASSERT
         // in a lambda leaves only the lambda; the loop below goes on.
         ASSERT_NE(sheet->CellIndex(), id);
         Key(Qt::Key_Backtab, Qt::ShiftModifier);
         ASSERT_EQ(sheet->CellIndex(), id);
         LineEditor(sheet)->setCursorPosition(18);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    // After the first case the number cell is still the current one, so moving to cell 0 makes the
    // next arrival a real change of cell.
    sheet->SelectCell(0);
    c.arrive();
    Type("11010119900307123X");
    EXPECT_EQ(LineEditor(sheet)->text().toStdString(), "11010119900307123X");
    // Writes the editor's text to the field; the check on the dataset below depends on it.
    sheet->PostEditor();
    EXPECT_EQ(master->FieldByName("A01__A0184")->AsString(), "11010119900307123X");
    // Empties the field again, as the next case also needs a mask with nothing in it.
    master->Edit();
    master->FieldByName("A01__A0184")->Clear();
    master->Post();
  }
  EXPECT_TRUE(errors.empty()) << errors.front();
}

// The editor has to show the short code and not its meaning, on each way of arriving. The last
// part turns to read-only, where the meaning is expected uncut.
TEST_F(Sheet, ACodedCellShowsItsCodeHoweverItWasReached) {
  // 学位 holds 308, whose meaning 工学硕士学位 is longer than the field's three characters.
  const int degree = RectOf("0<A01__A0174>基本情况");
  ASSERT_GE(degree, 0);
  QWidget other;  // takes the activation away from the form's window
  struct Case {
    const char* how;
    std::function<void()> arrive;
  } cases[] = {
      {"by a click", [&] {
         // Cell rectangles are in report units, so a point 20 units inside the top left corner is
         // converted to pixels before it serves as a mouse position.
         const TRect r = sheet->CellRects()[static_cast<std::size_t>(degree)].Rect;
         const QPoint p(sheet->ReportToPixels(r.Left + 20), sheet->ReportToPixels(r.Top + 20));
         QMouseEvent press(QEvent::MouseButtonPress, QPointF(p), QPointF(sheet->mapToGlobal(p)), Qt::LeftButton,
                           Qt::LeftButton, Qt::NoModifier);
         QApplication::sendEvent(sheet, &press);
         Settle();
       }},
      {"by Tab", [&] {
         // Relies on the degree cell following the cell before it in Tab order; the ASSERT on
         // CellIndex below fails if the layout changes that.
         sheet->SelectCell(degree - 1);
         Key(Qt::Key_Tab);
       }},
      {"while the window is not active", [&] {
         // Nothing here gives the activation back to the form, so a case added after this one
         // would start from that state.
         other.show();
         other.activateWindow();
         Settle();
         sheet->SelectCell(degree);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    sheet->SelectCell(0);
    c.arrive();
    ASSERT_EQ(sheet->CellIndex(), degree);
    EXPECT_EQ(LineEditor(sheet)->text().toStdString(), "308");
  }
  // Read-only, the editor shows the meaning, whole.
  sheet->SetReadOnly(true);
  Settle();
  ASSERT_EQ(sheet->CellIndex(), degree);
  EXPECT_EQ(LineEditor(sheet)->text().toStdString(), "工学硕士学位");
}

// A refused code must hold the person in the cell, and Escape must free them. The error list is
// not cleared in between, so the expected sizes add up: 1 after Tab, still 1 after the second Tab,
// 2 after Page Down.
TEST_F(Sheet, EscapeAfterARefusedCodeBringsBackTheCellsValue) {
  TDataSet* master = db->Root()->StoreDataSet();
  const int sex = RectOf("0<A01__A0107>基本情况");
  sheet->SelectCell(sex);
  ASSERT_EQ(LineEditor(sheet)->text().toStdString(), "1");
  // With the old text selected, the 7 replaces the 1 and is not added to it.
  LineEditor(sheet)->selectAll();
  Type("7");
  Key(Qt::Key_Tab);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "你输入的代码不合法，请重新输入或选择！");
  EXPECT_EQ(sheet->CellIndex(), sex);
  Key(Qt::Key_Escape);
  EXPECT_EQ(LineEditor(sheet)->text().toStdString(), "1");
  // Escape also selects the restored code whole, so the next key typed would replace it.
  EXPECT_EQ(LineEditor(sheet)->selectedText().toStdString(), "1");
  EXPECT_EQ(master->FieldByName("A01__A0107")->AsString(), "1");
  // the way on is free again and nothing of the refused code is left
  Key(Qt::Key_Tab);
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_NE(sheet->CellIndex(), sex);
  EXPECT_EQ(master->FieldByName("A01__A0107")->AsString(), "1");
  // The same after a page key.
  sheet->SelectCell(sex);
  LineEditor(sheet)->selectAll();
  Type("7");
  Key(Qt::Key_PageDown);
  ASSERT_EQ(errors.size(), 2u);
  // The refusal has to stop the page change as well: the form stays on its first page.
  EXPECT_EQ(sheet->PageIndex(), 0);
  Key(Qt::Key_Escape);
  EXPECT_EQ(master->FieldByName("A01__A0107")->AsString(), "1");
}

TEST_F(Sheet, AnImpossibleDateGivesOneChineseMessageAndKeepsTheCell) {
  // A message box takes the focus from the window while it is shown, and gives it back.
  bool inBox = false;
  // The fixture calls this after recording the error. Both focus events are sent synchronously, so
  // the editor has lost and regained the focus before the handler returns, and a second validation
  // caused by that would be recorded too.
  OnError = [&](const std::string&) {
    QWidget* focused = QApplication::focusWidget();
    // If the simulated loss of focus raises another error, the handler is entered again. The flag
    // ends that recursion, while the extra error stays in the list and fails the size check below.
    if (inBox || !focused) return;
    inBox = true;
    QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(focused, &out);
    QFocusEvent in(QEvent::FocusIn, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(focused, &in);
    inBox = false;
  };
  TDataSet* master = db->Root()->StoreDataSet();
  const std::string born = master->FieldByName("A01__A0111")->AsString();
  const int date = RectOf("0<A01__A0111>基本情况");
  struct Case {
    const char* typed;
    std::string message;
  } cases[] = {
      {"20240230", kDateInputError},  // no 30 February
      {"19901399", kDateInputError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    errors.clear();
    sheet->SelectCell(date);
    // Typing starts at the first digit of the date, so the eight digits cover the whole old value.
    LineEditor(sheet)->setCursorPosition(0);
    Type(c.typed);
    // Read back from the editor and not taken from the case, because the mask puts separators
    // between the digits.
    const QString typed = LineEditor(sheet)->text();
    Key(Qt::Key_Tab);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], c.message);
    EXPECT_EQ(sheet->CellIndex(), date);
    EXPECT_EQ(LineEditor(sheet)->text(), typed) << "what was typed stays to be mended";
    // Escape drops the refused text, so the next case can select the cell anew and the field still
    // holds the original date.
    Key(Qt::Key_Escape);
    EXPECT_EQ(master->FieldByName("A01__A0111")->AsString(), born);
  }
}

TEST_F(Sheet, ADialogStartsFromWhatWasTypedInTheCell) {
  TDataSet* master = db->Root()->StoreDataSet();
  std::string seen;
  // Stands in for running the dialog: it notes what the field holds at the moment the dialog would
  // open, then cancels so that nothing is stored by it.
  sheet->ExecDialog = [&](QDialog&) {
    seen = master->FieldByName("A01__A0111")->AsString();
    return static_cast<int>(QDialog::Rejected);
  };
  sheet->SelectCell(RectOf("0<A01__A0111>基本情况"));
  LineEditor(sheet)->setCursorPosition(0);
  Type("19900102");
  // Until this key the digits have only been typed into the editor. The field must hold them
  // before the dialog opens, so 19900102 is expected there as 1990/01/02.
  Key(Qt::Key_Space, Qt::NoModifier, " ");  // the date dialog
  EXPECT_EQ(seen, "1990/01/02");
  EXPECT_TRUE(errors.empty()) << errors.front();
}

// The date dialog of a date cell, typed into from the keyboard: its calendar takes digits
// as the cell does, Return stores a whole date and refuses an impossible one in the
// cell's words; the refused one is then cancelled and the cell keeps its date.
TEST_F(Sheet, TheDateDialogTakesADateTypedOnItsCalendar) {
  TDataSet* master = db->Root()->StoreDataSet();
  const int date = RectOf("0<A01__A0111>基本情况");
  struct Case {
    const char* typed;
    const char* stored;  // null: the cell keeps its date
    std::vector<std::string> boxes;
  } cases[] = {
      {"20110315", "2011/03/15", {}},
      {"20110230", nullptr, {kDateInputError}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // Read anew for each case: the second one starts from the 2011/03/15 that the first stored and
    // expects to find it unchanged.
    const std::string before = master->FieldByName("A01__A0111")->AsString();
    boxes.Clear();
    bool refusedAndOpen = false;
    // Runs in place of the modal loop: it shows the dialog, types into it and returns its result,
    // as the sheet expects from a finished dialog.
    sheet->ExecDialog = [&](QDialog& dlg) {
      dlg.show();
      QApplication::setActiveWindow(&dlg);
      Settle();
      auto press = [](int key, const QString& text) {
        QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier, text);
        // The focus widget is looked up for each key, so the keys follow the focus if it moves
        // within the dialog. This needs the dialog to be the active window.
        QApplication::sendEvent(QApplication::focusWidget(), &e);
      };
      // For digits the character code equals the Qt key code, so one value serves as both.
      for (QChar ch : QString(c.typed)) press(ch.unicode(), QString(ch));
      press(Qt::Key_Return, "\r");
      Settle();
      // An accepted date closes the dialog. If it is still visible after Return, the date was
      // refused, and the test has to cancel it to get a result.
      if (dlg.isVisible()) {
        refusedAndOpen = true;
        dlg.reject();
      }
      QApplication::setActiveWindow(box.get());
      return dlg.result();
    };
    sheet->SelectCell(date);
    Key(Qt::Key_Space, Qt::NoModifier, " ");  // the date dialog
    EXPECT_EQ(master->FieldByName("A01__A0111")->AsString(), c.stored ? c.stored : before);
    // The refusal comes through the recorded message boxes and not through the application's
    // exception handler, which is why errors must stay empty in both cases.
    EXPECT_EQ(boxes.Messages(), c.boxes);
    EXPECT_EQ(refusedAndOpen, !c.boxes.empty());
    EXPECT_TRUE(errors.empty()) << errors.front();
    errors.clear();
  }
}

// QPlainTextEdit and QTextEdit are not related by inheritance, so each needs its own cast. A null
// editor gives an empty string, the same as an empty one.
std::string EditorText(QWidget* e) {
  if (auto* line = dynamic_cast<QLineEdit*>(e)) return line->text().toStdString();
  if (auto* memo = dynamic_cast<QPlainTextEdit*>(e)) return memo->toPlainText().toStdString();
  if (auto* rich = dynamic_cast<QTextEdit*>(e)) return rich->toPlainText().toStdString();
  return {};
}

TEST_F(Sheet, AltWithALetterTypesNothingAndReachesTheWindowsAccelerators) {
  struct Case {
    const char* field;
    Qt::KeyboardModifiers mods;
  } cases[] = {
      {"A01__A0111", Qt::AltModifier},  // a date: "9999-99-99"
      {"A01__A0111", Qt::AltModifier | Qt::ShiftModifier},
      {"A01__A0111", Qt::MetaModifier},
      {"A01__A0111", Qt::ControlModifier | Qt::AltModifier},  // AltGr: typed, through the mask
      {"A01__A0184", Qt::AltModifier},                        // digits under a mask
      {"A01__A0184", Qt::ControlModifier | Qt::AltModifier},
      {"A01__A0107", Qt::AltModifier},  // a code
      {"A01__A0101", Qt::AltModifier},  // plain text
      {"A01__A0195", Qt::AltModifier},  // the memo
      {"A01__A0197", Qt::AltModifier},  // the formatted text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " modifiers " + std::to_string(c.mods.toInt()));
    ASSERT_TRUE(sheet->ShowField("基本情况", {c.field}, 0));
    // The two memo cells have no line editor and keep their caret. In the masked cells position 0
    // expects a digit, so the letter n cannot fit there even when it is treated as typing.
    if (QLineEdit* line = LineEditor(sheet)) line->setCursorPosition(0);
    const std::string before = EditorText(sheet->Editor());
    QKeyEvent press(QEvent::KeyPress, Qt::Key_N, c.mods, QStringLiteral("n"));
    // Qt offers an ignored key to the parent widgets in turn, so an event still not accepted
    // afterwards was taken neither by the editor nor by a widget above it.
    QApplication::sendEvent(sheet->Editor(), &press);
    Settle();
    EXPECT_EQ(EditorText(sheet->Editor()), before);
    // Ctrl+Alt is left out because an editor may take it as AltGr typing and accept the key; for
    // it only the unchanged text counts.
    if (!(c.mods & Qt::ControlModifier)) {
      EXPECT_FALSE(press.isAccepted()) << "left to the window";
    }
    sheet->PostEditor();
  }
  // With an accelerator of the window the key runs it, from every kind of editor.
  box->activateWindow();
  // Activation arrives through events, so this waits a limited number of rounds. The shortcut
  // below belongs to this window and fires only while it is active.
  for (int i = 0; i < 50 && QApplication::activeWindow() != box.get(); ++i) Settle();
  ASSERT_EQ(QApplication::activeWindow(), box.get());
  // A local action: its destructor takes it off the window again before the fixture destroys the
  // window.
  QAction accelerator(box.get());
  accelerator.setShortcut(QKeySequence(Qt::ALT | Qt::Key_N));
  box->addAction(&accelerator);
  int ran = 0;
  QObject::connect(&accelerator, &QAction::triggered, [&] { ++ran; });
  for (const char* field : {"A01__A0111", "A01__A0184", "A01__A0195", "A01__A0197"}) {
    SCOPED_TRACE(field);
    ASSERT_TRUE(sheet->ShowField("基本情况", {field}, 0));
    const std::string before = EditorText(sheet->Editor());
    ran = 0;
    // Unlike sendEvent above, QTest::keyClick passes the key through Qt's shortcut handling first,
    // which is what lets the accelerator run.
    QTest::keyClick(sheet->Editor(), Qt::Key_N, Qt::AltModifier);
    Settle();
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(EditorText(sheet->Editor()), before);
  }
  EXPECT_TRUE(errors.empty()) << errors.front();
}

// A line added in the editor must get the line end its field already uses: CR LF stays CR LF and
// LF stays LF. A null field has none to follow, and CR LF is expected.
TEST_F(Sheet, MemoTextKeepsTheLineEndsOfItsField) {
  TDataSet* master = db->Root()->StoreDataSet();
  TField& memo = *master->FieldByName("A01__A0195");
  const int resume = RectOf("0<A01__A0195>基本情况");
  ASSERT_GE(resume, 0);
  struct Case {
    const char* what;
    const char* stored;    // the field before (nullptr: null)
    const char* expected;  // after a line is added at the end
  } cases[] = {
      {"CR LF", "1990—1994 学习\r\n1994— 工作", "1990—1994 学习\r\n1994— 工作\r\n补充"},
      {"LF only", "1990—1994 学习\n1994— 工作", "1990—1994 学习\n1994— 工作\n补充"},
      {"no text", nullptr, "\r\n补充"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Leaves the memo before its field is changed, so that selecting it below loads the new value.
    sheet->SelectCell(0);
    master->Edit();
    if (c.stored)
      memo.SetAsString(c.stored);
    else
      memo.Clear();
    master->Post();
    sheet->SelectCell(resume);
    auto* editor = dynamic_cast<QPlainTextEdit*>(sheet->Editor());
    ASSERT_NE(editor, nullptr);
    editor->moveCursor(QTextCursor::End);
    Key(Qt::Key_Return, Qt::NoModifier, "\r");
    Type("补充");
    // Moving to another cell is what stores the memo's text here; there is no explicit PostEditor.
    sheet->SelectCell(0);
    EXPECT_EQ(memo.AsString(), c.expected);
  }
}

// Ctrl+Z before any edit changes no cell of the form, whatever its editor; in the formatted
// memo edited in place, undoing what was typed gives back the stored text.
TEST_F(Sheet, UndoBeforeAnyEditChangesNoCell) {
  // The text is the control character that comes with Ctrl+Z on a keyboard, so an editor that
  // inserted it would show up as changed.
  auto undo = [this] { Key(Qt::Key_Z, Qt::ControlModifier, QStringLiteral("\x1a")); };
  int shown = 0;
  int remarks = -1, remarksPage = -1;
  for (int page = 0; page < sheet->GetPageCount(); ++page) {
    sheet->SetPage(page);
    for (int i = 0; i < sheet->CellRectCount(); ++i) {
      sheet->SelectCell(i);
      // Skips cells that did not become current when selected and cells without an editor.
      if (sheet->CellIndex() != i || !sheet->Editor()) continue;
      if (Field() == "A01__A0197") {
        // A cell index counts only within the page shown, so the page is kept along with it for
        // the return below.
        remarks = i;
        remarksPage = page;
      }
      const std::string before = EditorText(sheet->Editor());
      // An undo that wrongly blanks the cell could not be seen on text that is already empty.
      if (before.empty()) continue;
      ++shown;
      undo();
      EXPECT_EQ(EditorText(sheet->Editor()), before) << Field() << " on page " << page;
    }
  }
  // Keeps the test from passing on a walk that skipped nearly everything.
  EXPECT_GT(shown, 50);
  ASSERT_GE(remarks, 0);
  sheet->SetPage(remarksPage);
  sheet->SelectCell(remarks);
  auto* rich = dynamic_cast<QTextEdit*>(sheet->Editor());
  ASSERT_NE(rich, nullptr);
  const std::string stored = rich->toPlainText().toStdString();
  // The stored text must have several lines, so that undo is also shown to keep its line breaks.
  ASSERT_NE(stored.find('\n'), std::string::npos);
  rich->moveCursor(QTextCursor::End);
  Type("补充");
  ASSERT_EQ(rich->toPlainText().toStdString(), stored + "补充");
  // Typing may form one undo step or several, so this repeats until none is left, at most 10
  // times. Going back past the typing, to before the text was loaded, would fail the comparison
  // below.
  for (int i = 0; i < 10 && rich->document()->isUndoAvailable(); ++i) undo();
  EXPECT_EQ(rich->toPlainText().toStdString(), stored);
  EXPECT_FALSE(rich->document()->isUndoAvailable());
  EXPECT_TRUE(errors.empty()) << errors.front();
}

// A text cell takes no more than its field holds in GBK bytes, typed, pasted or committed
// by an input method, so that what is shown is what is stored.
TEST_F(Sheet, TextCellsTakeNoMoreBytesThanTheirFieldHolds) {
  const QString fifteen = QStringLiteral("一二三四五六七八九十甲乙丙丁戊");
  const QString fortyThree = QString(43, QChar(0x5DE5));  // 工
  auto paste = [this](const QString& text) {
    QGuiApplication::clipboard()->setText(text);
    // Ctrl+V with its control character as text, as a keyboard sends it.
    Key(Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"));
  };
  auto commit = [this](const QString& text) {
    // Committed text comes in one event without key presses, so a limit applied only to keys would
    // miss it.
    QInputMethodEvent e;
    e.setCommitString(text);
    QApplication::sendEvent(sheet->Editor(), &e);
    Settle();
  };
  auto menuPaste = [this](const QString& text) {
    QGuiApplication::clipboard()->setText(text);
    QContextMenuEvent e(QContextMenuEvent::Keyboard, QPoint(2, 2), sheet->Editor()->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(sheet->Editor(), &e);
    QMenu* menu = nullptr;
    // The menu opens without blocking, so sendEvent has returned and the menu is found among the
    // visible top-level windows.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* m = qobject_cast<QMenu*>(w); m && m->isVisible()) menu = m;
    ASSERT_NE(menu, nullptr);
    QAction* paste = nullptr;
    for (QAction* a : menu->actions())
      if (a->text().contains("Paste")) paste = a;
    ASSERT_NE(paste, nullptr);
    paste->trigger();
    menu->close();
    Settle();
  };
  // Chinese characters take two bytes in GBK. The name holds 20: three characters use 6, and seven
  // of the fifteen fill the other 14. With 19 used, 七 does not fit, b does, and 八 and c find no
  // room. The workplace takes 40 of the 43 characters.
  const struct {
    const char* what;
    const char* field;
    const char* stored;  // nullptr: the sample's own, replaced by what comes in
    std::function<void()> enter;
    std::string expected;
  } cases[] = {
      {"typed after a name", "A01__A0101", "李文博", [&] { Type(fifteen); }, "李文博一二三四五六七"},
      {"pasted after a name", "A01__A0101", "李文博", [&] { paste(fifteen); }, "李文博一二三四五六七"},
      {"committed after a name", "A01__A0101", "李文博", [&] { commit(fifteen); }, "李文博一二三四五六七"},
      {"pasted from the menu after a name", "A01__A0101", "李文博", [&] { menuPaste(fifteen); }, "李文博一二三四五六七"},
      {"typed into a full name", "A01__A0101", "李文博一二三四五六七", [&] { Type("x"); }, "李文博一二三四五六七"},
      {"pasted into a full name", "A01__A0101", "李文博一二三四五六七", [&] { paste("x"); }, "李文博一二三四五六七"},
      {"one byte left", "A01__A0101", "李文博一二三四五六a", [&] { Type("七b八c"); }, "李文博一二三四五六ab"},
      {"a workplace of 80 bytes", "A79__A7914", nullptr, [&] { Type(fortyThree); },
       QString(40, QChar(0x5DE5)).toStdString()},
  };
  // the editors have the focus, as they do for a person (a menu pastes only there)
  box->activateWindow();
  for (int i = 0; i < 50 && QApplication::activeWindow() != box.get(); ++i) Settle();
  TDataSet* master = db->Root()->StoreDataSet();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.stored) {
      master->Edit();
      master->FieldByName(c.field)->SetAsString(c.stored);
      master->Post();
    }
    int id = -1;
    // The loops stop at the first match, which leaves its page shown, so the index found is valid
    // for the SelectCell calls below.
    for (int page = 0; page < sheet->GetPageCount() && id < 0; ++page) {
      sheet->SetPage(page);
      for (int i = 0; i < sheet->CellRectCount() && id < 0; ++i)
        if (sheet->CellKey(sheet->CellRects()[static_cast<std::size_t>(i)].KeyIndex).find(std::string("<") + c.field + ">") !=
            std::string::npos)
          id = i;
    }
    ASSERT_GE(id, 0);
    sheet->SelectCell(id == 0 ? 1 : 0);  // arriving at the cell afresh
    sheet->SelectCell(id);
    QLineEdit* edit = LineEditor(sheet);
    ASSERT_NE(edit, nullptr);
    // Asks the editor for its own field, since a cell searched by name need not belong to the
    // master dataset. The cast is used unchecked, so the editor must derive from TDBEditBase.
    TField* field = dynamic_cast<TDBEditBase*>(edit)->GetField();
    ASSERT_NE(field, nullptr);
    if (c.stored)
      edit->setCursorPosition(static_cast<int>(edit->text().size()));
    else
      edit->selectAll();
    c.enter();
    EXPECT_EQ(edit->text().toStdString(), c.expected);
    sheet->PostEditor();
    // The same expected text is compared before and after posting: nothing may be cut off only
    // when it is stored.
    EXPECT_EQ(field->AsString(), c.expected);
    // Only the cases with a stored value wrote to the master dataset, so only their field is
    // looked up there.
    if (c.stored) {
      EXPECT_EQ(master->FieldByName(c.field)->AsString(), c.expected);
    }
  }
  EXPECT_TRUE(errors.empty()) << errors.front();
}

}  // namespace
}  // namespace sample_test
