#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QClipboard>
#include <QFile>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QStyle>
#include <QStatusTipEvent>
#include <QTemporaryDir>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>
#include <fstream>

#include "base/drawing.h"
#include "base/fileenv.h"
#include "base/scopeguard.h"
#include "controls/ui/codetree.h"
#include "controls/ui/coloredscrollbar.h"
#include "controls/colorpalette.h"
#include "controls/ui/datepicker.h"
#include "controls/ui/dbedits.h"
#include "controls/ui/dbpicture.h"
#include "controls/ui/editarea.h"
#include "controls/fieldedit.h"
#include "controls/ui/fielddlgs.h"
#include "controls/ui/fontpicker.h"
#include "controls/ui/pickers.h"
#include "controls/ui/richtextqt.h"
#include "controls/ui/rtfdlg.h"
#include "controls/scanner_standin.h"
#include "data/dicttest_fixture.h"
#include "data/suppliertest_support.h"
#include "db/clientdataset.h"
#include "gui/application.h"
#include "gui/qtcanvas.h"
#include "controls/rtf.h"

namespace {

using dict_test::I;
using dict_test::M;
using dict_test::S;
using dict_test::WriteTable;

void Key(QWidget* w, int key, const QString& text = {}, Qt::KeyboardModifiers m = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, key, m, text);
  QApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, m, text);
  QApplication::sendEvent(w, &release);
}

void Type(QWidget* w, const QString& text) {
  for (QChar c : text) Key(w, c.unicode() < 128 ? QChar(c).toUpper().unicode() : 0, QString(c));
}

// Records what the application shows for exceptions.
struct ShownErrors {
  std::vector<std::string> messages;
  ShownErrors() {
    TApplication::SetExceptionHandler([this](const std::string& m) { messages.push_back(m); });
  }
  ~ShownErrors() { TApplication::SetExceptionHandler(nullptr); }
};

// The test configuration with two stored card-edit layouts of A01.
class Editors : public dict_test::DictFolder {
 protected:
  void ExtraDescriptions() override {
    const std::vector<dict_test::Column> edit = {S("IDENTIFY"), I("TableOrder"), S("Content"), I("CtrlType"),
                                                 I("LeftX"),    I("TopY"),       I("WidthX"),  I("HeightY"),
                                                 M("OtherInfo")};
    WriteTable(SysFile("L_PriEdit"), {S("IDENTIFY"), S("TableName")}, {{"人员卡片", "A01"}, {"小卡片", "A01"}});
    WriteTable(SysFile("L_Edit"), edit,
               {{"人员卡片", 1, "姓名", 0, 10, 10, 60, 20, ""},
                {"人员卡片", 2, "A01__A0101", 10, 80, 10, 120, 22, ""},
                {"人员卡片", 3, "A01__A0107", 10, 80, 40, 60, 22, ""},
                {"人员卡片", 4, "A01__A0130", 21, 80, 70, 160, 22, "A01__A0130"},  // one line only: dropped
                {"人员卡片", 5, "A01__A0111", 15, 80, 100, 120, 22, ""},
                {"人员卡片", 6, "A01__PHOTO", 19, 220, 10, 105, 140, ""},
                {"人员卡片", 7, "A01__MEMO", 16, 10, 160, 300, 60, ""},
                {"人员卡片", 8, "A01__DY", 14, 10, 230, 100, 22, ""},
                {"人员卡片", 9, "A01__AGE", 99, 10, 260, 100, 22, ""},
                {"小卡片", 1, "A01__A0101", 10, 10, 10, 80, 22, ""}});
  }
  void SetUp() override {
    DictFolder::SetUp();
    a01 = Sup().OpenTable("A01", false, "", "A01__A0100");
    a01->Open();
    source.SetDataSet(a01.get());
  }
  void TearDown() override {
    source.SetDataSet(nullptr);
    if (a01->State() != dsBrowse) a01->Cancel();
    a01->Close();
    a01.reset();
    DictFolder::TearDown();
  }
  TField& F(const char* name) { return *a01->FieldByName(name); }
  std::unique_ptr<TDataSet> a01;
  TDataSource source;
  ShownErrors shown;
};

// ---- edits ----

TEST_F(Editors, CodeEditSpaceOpensThePickerAndAnEmptyChoiceStoresNull) {
  TDBCodeEdit edit(dialogs);
  edit.SetDataSource(&source);
  edit.SetDataField("A01__A0107");
  std::string title, given;
  std::optional<std::string> answer = "";
  edit.Picker = [&](TCodeClass& cc, const std::string& code) {
    title = cc.Title();
    given = code;
    return answer;
  };
  EXPECT_EQ(edit.text(), "1");
  Key(&edit, Qt::Key_Space, " ");
  EXPECT_EQ(title, "性别");
  EXPECT_EQ(given, "1");
  EXPECT_EQ(a01->State(), dsEdit);
  EXPECT_TRUE(F("A01__A0107").IsNull());
  EXPECT_EQ(edit.text(), "");  // no blank typed
  answer = "2";
  Key(&edit, Qt::Key_Space, " ");
  EXPECT_EQ(F("A01__A0107").AsString(), "2");
  // Cancelled: nothing changes.
  answer.reset();
  Key(&edit, Qt::Key_Space, " ");
  EXPECT_EQ(F("A01__A0107").AsString(), "2");
  // A field without a code dictionary opens nothing.
  edit.SetDataField("A01__A0101");
  title.clear();
  Key(&edit, Qt::Key_Space, " ");
  EXPECT_EQ(title, "");
}

TEST_F(Editors, EscapeReloadsTheStoredValueAndSelectsIt) {
  TDBDateTimeEdit edit;
  edit.SetDataSource(&source);
  edit.SetDataField("A01__A0101");
  EXPECT_EQ(edit.text(), "张三");
  edit.end(false);
  Type(&edit, "x");
  EXPECT_EQ(a01->State(), dsEdit);
  EXPECT_EQ(edit.text(), "张三x");
  Key(&edit, Qt::Key_Escape);
  EXPECT_EQ(edit.text(), "张三");
  EXPECT_EQ(edit.selectedText(), "张三");
}

TEST_F(Editors, DatesShowThroughTheirMaskAndLeavingWithABadTextKeepsTheEdit) {
  TDBDateTimeEdit edit;
  edit.SetDataSource(&source);
  edit.SetDataField("A01__A0111");
  EXPECT_EQ(edit.EditMask(), "9999-99-99");
  EXPECT_EQ(edit.text(), "1980-05-01");
  // Typing goes through the mask: digits overwrite, literals are skipped.
  edit.setCursorPosition(0);
  Type(&edit, "20240305");
  EXPECT_EQ(edit.text(), "2024-03-05");
  EXPECT_TRUE(edit.ExitEdit());
  EXPECT_EQ(F("A01__A0111").AsDateTime(), EncodeDate(2024, 3, 5));
  // An impossible date: the error is shown and the text stays selected in the edit.
  edit.setCursorPosition(5);
  Type(&edit, "13");
  EXPECT_FALSE(edit.ExitEdit());
  ASSERT_EQ(shown.messages.size(), 1u);
  EXPECT_EQ(edit.selectedText(), "2024-13-05");
  EXPECT_EQ(F("A01__A0111").AsDateTime(), EncodeDate(2024, 3, 5));
  // Blanking every position stores null.
  edit.selectAll();
  Key(&edit, Qt::Key_Delete);
  EXPECT_EQ(edit.text(), "    -  -  ");
  EXPECT_TRUE(edit.ExitEdit());
  EXPECT_TRUE(F("A01__A0111").IsNull());
}

// An editor of that kind on the test person's field.
template <class TEditor>
QWidget* LinkedEditor(TEditor* e, TDataSource& source, const char* field) {
  e->SetDataSource(&source);
  e->SetDataField(field);
  return e;
}

// Leaving an editor whose value cannot be written: the error is shown, the field keeps its
// value and the focus goes back to the editor (the focus really moves to another control).
TEST_F(Editors, AFailedWriteOnLeavingKeepsTheFocus) {
  struct Case {
    const char* what;
    std::function<QWidget*(QWidget* parent)> make;
    std::function<void(QWidget* editor)> spoil;  // a value that cannot be written
  } cases[] = {
      {"a date edit with an impossible date",
       [&](QWidget* parent) { return LinkedEditor(new TDBDateTimeEdit(parent), source, "A01__A0111"); },
       [](QWidget* editor) {
         auto* e = static_cast<TDBDateTimeEdit*>(editor);
         e->setCursorPosition(5);
         Type(e, "13");
       }},
      {"a picture put in while the record is not edited",
       [&](QWidget* parent) { return LinkedEditor(new TDBPicture(fileEnv, parent), source, "A01__PHOTO"); },
       [](QWidget* editor) {
         QImage img(6, 4, QImage::Format_RGB32);
         img.fill(Qt::blue);
         static_cast<TDBPicture*>(editor)->Picture().SetGraphic(ImageToBitmapGraphic(img));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string date = F("A01__A0111").AsString(), photo = static_cast<TBlobField&>(F("A01__PHOTO")).AsBytes();
    shown.messages.clear();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    QWidget* editor = c.make(&window);
    auto* other = new QLineEdit(&window);
    layout->addWidget(editor);
    layout->addWidget(other);
    window.show();
    QApplication::setActiveWindow(&window);
    editor->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(editor->hasFocus());
    c.spoil(editor);
    other->setFocus();
    QApplication::processEvents();
    EXPECT_TRUE(editor->hasFocus());
    EXPECT_EQ(shown.messages.size(), 1u);
    EXPECT_EQ(F("A01__A0111").AsString(), date);
    EXPECT_EQ(static_cast<TBlobField&>(F("A01__PHOTO")).AsBytes(), photo);
    if (a01->State() != dsBrowse) a01->Cancel();
    delete editor;  // before the source it links to goes
  }
}

TEST(EditorsPlain, TypingIsDroppedOnAReadOnlyDataset) {
  TKXClientDataSet ds;
  ds.FieldDefs().Add("S", ftString, 10);
  ds.CreateDataSet();
  ds.AppendRecord({"abc"});
  ds.SetReadOnly(true);
  TDataSource source(&ds);
  TDBDateTimeEdit edit;
  edit.SetDataSource(&source);
  edit.SetDataField("S");
  Type(&edit, "xy");
  Key(&edit, Qt::Key_Backspace);
  EXPECT_EQ(edit.text(), "abc");
  EXPECT_TRUE(edit.isReadOnly());
  EXPECT_EQ(ds.State(), dsBrowse);
  // An empty text of an unmasked string stores null, not an empty string.
  ds.SetReadOnly(false);
  edit.selectAll();
  Key(&edit, Qt::Key_Delete);
  EXPECT_EQ(ds.State(), dsEdit);
  EXPECT_TRUE(edit.ExitEdit());
  EXPECT_TRUE(ds.FieldByName("S")->IsNull());
  edit.SetDataSource(nullptr);
  ds.Cancel();
}

// The first key typed into a memo or rich-text field puts the record into edit state; that
// reloads the field into the editor, which must not lose the key nor move the caret.
TEST(EditorsPlain, TheFirstKeyTypedIntoAMemoIsKeptWhenTheEditStarts) {
  TKXClientDataSet ds;
  ds.FieldDefs().Add("M", ftMemo, 0);
  ds.FieldDefs().Add("R", ftFmtMemo, 0);
  ds.CreateDataSet();
  ds.Append();
  ds.FieldByName("M")->SetAsString("abc");
  static_cast<TBlobField*>(ds.FieldByName("R"))->SetAsBytes(WriteRtf(RtfFromPlainText("abc")));
  ds.Post();
  TDataSource source(&ds);
  TDBMemo memo;
  memo.SetDataSource(&source);
  memo.SetDataField("M");
  TDBRichEdit rich;
  rich.SetDataSource(&source);
  rich.SetDataField("R");
  struct Case {
    const char* what;
    int caret;
    const char* expected;
  };
  const Case cases[] = {{"at the end", 3, "abcx"}, {"at the start", 0, "xabc"}, {"in the middle", 1, "axbc"}};
  ASSERT_FALSE(memo.isReadOnly());
  ASSERT_FALSE(rich.isReadOnly());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(ds.State(), dsBrowse);
    for (QWidget* w : {static_cast<QWidget*>(&memo), static_cast<QWidget*>(&rich)}) {
      auto* plain = qobject_cast<QPlainTextEdit*>(w);
      QTextCursor cur = plain ? plain->textCursor() : rich.textCursor();
      cur.setPosition(c.caret);
      plain ? plain->setTextCursor(cur) : rich.setTextCursor(cur);
      Type(w, "x");
      EXPECT_EQ(ds.State(), dsEdit);
      EXPECT_EQ((plain ? plain->toPlainText() : rich.toPlainText()).toStdString(), c.expected);
      EXPECT_EQ((plain ? plain->textCursor() : rich.textCursor()).position(), c.caret + 1);
      Type(w, "y");
      ds.Cancel();
    }
  }
  // The typed text reaches the fields.
  memo.moveCursor(QTextCursor::End);
  Type(&memo, "1");
  rich.moveCursor(QTextCursor::End);
  Type(&rich, "2");
  memo.UpdateRecord();
  rich.UpdateRecord();
  ds.Post();
  EXPECT_EQ(ds.FieldByName("M")->AsString(), "abc1");
  EXPECT_EQ(RtfToPlainText(static_cast<TBlobField*>(ds.FieldByName("R"))->AsBytes()), "abc2");
  memo.SetDataSource(nullptr);
  rich.SetDataSource(nullptr);
}

void Undo(QWidget* w) { Key(w, Qt::Key_Z, QStringLiteral("\x1a"), Qt::ControlModifier); }

// Binds a line edit, a memo and a formatted memo to the fields S, M and R of source's
// dataset (nullptr: unbinds them).
void BindEditors(TDataSource* source, TDBEditBase& line, TDBMemo& memo, TDBRichEdit& rich) {
  line.SetDataSource(source);
  memo.SetDataSource(source);
  rich.SetDataSource(source);
  if (!source) return;
  line.SetDataField("S");
  memo.SetDataField("M");
  rich.SetDataField("R");
}

// A field's text shown in an editor is no edit: before anything is typed Ctrl+Z changes
// nothing and there is nothing to undo; undoing what was typed (the first key among it,
// which puts the record into edit state) gives back exactly the text as opened.
TEST(EditorsPlain, TheUndoHistoryStartsAtTheTextAsOpened) {
  TKXClientDataSet ds;
  ds.FieldDefs().Add("S", ftString, 20);
  ds.FieldDefs().Add("M", ftMemo, 0);
  ds.FieldDefs().Add("R", ftFmtMemo, 0);
  ds.CreateDataSet();
  ds.Append();
  ds.FieldByName("S")->SetAsString("李文博");
  ds.FieldByName("M")->SetAsString("第一行\r\n第二行");
  TRtfDocument doc = RtfFromPlainText("第一行\n第二行");
  doc.Paragraphs.at(0).Runs.at(0).Format.Bold = true;
  static_cast<TBlobField*>(ds.FieldByName("R"))->SetAsBytes(WriteRtf(doc));
  ds.Post();
  TDataSource source(&ds);
  TDBDateTimeEdit line;
  line.SetEditingText(true);  // as the electronic form has it
  TDBMemo memo;
  TDBRichEdit rich;
  BindEditors(&source, line, memo, rich);
  const struct {
    const char* what;
    QWidget* w;
    std::function<std::string()> text;
    std::function<bool()> canUndo;
    std::function<void(bool end)> caret;
  } cases[] = {
      {"a line edit", &line, [&] { return line.text().toStdString(); }, [&] { return line.isUndoAvailable(); },
       [&](bool end) { line.setCursorPosition(end ? static_cast<int>(line.text().size()) : 0); }},
      {"a memo", &memo, [&] { return memo.toPlainText().toStdString(); }, [&] { return memo.document()->isUndoAvailable(); },
       [&](bool end) { memo.moveCursor(end ? QTextCursor::End : QTextCursor::Start); }},
      {"a formatted memo", &rich, [&] { return rich.toPlainText().toStdString(); },
       [&] { return rich.document()->isUndoAvailable(); },
       [&](bool end) { rich.moveCursor(end ? QTextCursor::End : QTextCursor::Start); }},
  };
  const std::string openedRtf = rich.Rtf();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string opened = c.text();
    ASSERT_FALSE(opened.empty());
    EXPECT_FALSE(c.canUndo()) << "loading is no edit";
    Undo(c.w);
    Undo(c.w);
    EXPECT_EQ(c.text(), opened);
    EXPECT_EQ(ds.State(), dsBrowse);
    // two edits, the first of which starts the record's edit
    c.caret(true);
    Type(c.w, "x");
    ASSERT_EQ(ds.State(), dsEdit);
    c.caret(false);
    Type(c.w, "y");
    EXPECT_EQ(c.text(), "y" + opened + "x");
    EXPECT_TRUE(c.canUndo());
    for (int i = 0; i < 10 && c.canUndo(); ++i) Undo(c.w);
    EXPECT_EQ(c.text(), opened);
    if (c.w == &rich) {
      EXPECT_EQ(rich.Rtf(), openedRtf);
    }
    ds.Cancel();
  }
  BindEditors(nullptr, line, memo, rich);
}

// The memo and the formatted memo take no more than their limit in bytes of the stored
// text (a Chinese character two, a line break two), whichever way the text comes in: what
// does not fit is left out of what comes in, never cut from the text already there.
TEST(EditorsPlain, MemosTakeNoMoreBytesThanTheirLimit) {
  TKXClientDataSet ds;
  ds.FieldDefs().Add("M", ftMemo, 0);
  ds.FieldDefs().Add("R", ftFmtMemo, 0);
  ds.CreateDataSet();
  ds.Append();
  ds.FieldByName("M")->SetAsString("abcdefg");  // 7 bytes of 10
  static_cast<TBlobField*>(ds.FieldByName("R"))->SetAsBytes(WriteRtf(RtfFromPlainText("abcdefg")));
  ds.Post();
  TDataSource source(&ds);
  TDBMemo memo;
  TDBRichEdit rich;
  memo.SetDataSource(&source);
  memo.SetDataField("M");
  memo.SetMaxLength(10);
  rich.SetDataSource(&source);
  rich.SetDataField("R");
  rich.SetMaxLength(10);
  auto commit = [](QWidget* w, const QString& text) {
    QInputMethodEvent e;
    e.setCommitString(text);
    QApplication::sendEvent(w, &e);
  };
  auto paste = [](QWidget* w, const QString& text) {
    QGuiApplication::clipboard()->setText(text);
    Key(w, Qt::Key_V, QStringLiteral("\x16"), Qt::ControlModifier);
  };
  const struct {
    const char* how;
    std::function<void(QWidget*)> act;
    const char* expected;  // typed at the start of "abcdefg"
  } cases[] = {
      {"typing", [](QWidget* w) { Type(w, "一二b"); }, "一babcdefg"},
      {"typing a line break", [](QWidget* w) {
         Type(w, "12");
         Key(w, Qt::Key_Return, "\r");
       }, "12abcdefg"},
      {"pasting", [&](QWidget* w) { paste(w, "一二三"); }, "一abcdefg"},
      {"pasting lines", [&](QWidget* w) { paste(w, "12\r\n3"); }, "12abcdefg"},
      {"an input method's commit", [&](QWidget* w) { commit(w, "一二三"); }, "一abcdefg"},
  };
  for (const auto& c : cases) {
    for (QWidget* w : {static_cast<QWidget*>(&memo), static_cast<QWidget*>(&rich)}) {
      SCOPED_TRACE(std::string(c.how) + (w == &memo ? " into a memo" : " into a formatted memo"));
      auto* plain = qobject_cast<QPlainTextEdit*>(w);
      plain ? plain->moveCursor(QTextCursor::Start) : rich.moveCursor(QTextCursor::Start);
      c.act(w);
      EXPECT_EQ((plain ? plain->toPlainText() : rich.toPlainText()).toStdString(), c.expected);
      ds.Cancel();
    }
  }
  // Removing makes room again; replacing a selection counts what it replaces.
  memo.selectAll();
  paste(&memo, "一二三四五六");
  EXPECT_EQ(memo.toPlainText().toStdString(), "一二三四五");
  memo.UpdateRecord();
  EXPECT_EQ(ds.FieldByName("M")->AsString(), "一二三四五");
  ds.Cancel();
  memo.SetDataSource(nullptr);
  rich.SetDataSource(nullptr);
}

// An input method's commit that replaces characters next to the caret (as one that turns
// typed letters into a character does) has the room of what it replaces: the three
// editors hold each case's text (unless it says otherwise "abcdefgh", 8 bytes of a limit
// of 10) with the caret where the case puts it. A range that passes the end of the text
// replaces nothing; one that starts past it makes the line edit pad the text with blanks
// up to it, which take room too, while the memos put the commit at the caret.
TEST(EditorsPlain, AnInputMethodsCommitHasTheRoomOfWhatItReplaces) {
  TKXClientDataSet ds;
  ds.FieldDefs().Add("S", ftString, 30);
  ds.FieldDefs().Add("M", ftMemo, 0);
  ds.FieldDefs().Add("R", ftFmtMemo, 0);
  ds.CreateDataSet();
  ds.Append();
  ds.FieldByName("S")->SetAsString("abcdefgh");
  ds.FieldByName("M")->SetAsString("abcdefgh");
  static_cast<TBlobField*>(ds.FieldByName("R"))->SetAsBytes(WriteRtf(RtfFromPlainText("abcdefgh")));
  ds.Post();
  TDataSource source(&ds);
  TDBEditBase line;
  TDBMemo memo;
  TDBRichEdit rich;
  BindEditors(&source, line, memo, rich);
  line.SetEditingText(true);  // as the form's editor: the limit is for typing
  const struct {
    const char* what;
    int selStart, caret;  // the caret, with a selection from selStart when it differs
    int replaceStart, replaceLength;
    const char* commit;
    const char* expected;
    const char* expectedInMemos = nullptr;  // when the memos apply the range otherwise
    const char* text = "abcdefgh";
    int limit = 10;
  } cases[] = {
      {"the two before the caret", 8, 8, -2, 2, "一二", "abcdef一二"},
      {"the two after the caret", 0, 0, 0, 2, "一二", "一二cdefgh"},
      {"one before and two after the caret", 4, 4, -1, 3, "一二", "abc一二gh"},
      {"one before the caret, by more than fits", 8, 8, -1, 1, "一二三", "abcdefg一"},
      {"two after a selection, once it is gone", 0, 2, 0, 2, "一二三", "一二三efgh"},
      {"nothing, by more than fits", 8, 8, 0, 0, "一二", "abcdefgh一"},
      {"three from the caret, past the end", 0, 0, 0, 3, "中文", "中ab", nullptr, "ab", 4},
      {"nothing, from past the end of an empty text", 0, 0, 9, 0, "中文", "", "中文", "", 6},
      {"two, from past the end", 2, 2, 2, 2, "中文", "ab  中", "ab中文", "ab", 6},
  };
  for (const auto& c : cases) {
    for (QWidget* w : {static_cast<QWidget*>(&line), static_cast<QWidget*>(&memo), static_cast<QWidget*>(&rich)}) {
      SCOPED_TRACE(std::string(c.what) + (w == &line ? " in a line edit" : w == &memo ? " in a memo" : " in a formatted memo"));
      ds.Edit();
      ds.FieldByName("S")->SetAsString(c.text);
      ds.FieldByName("M")->SetAsString(c.text);
      static_cast<TBlobField*>(ds.FieldByName("R"))->SetAsBytes(WriteRtf(RtfFromPlainText(c.text)));
      ds.Post();
      line.SetMaxLength(c.limit);
      memo.SetMaxLength(c.limit);
      rich.SetMaxLength(c.limit);
      if (w == &line) {
        line.setSelection(c.selStart, c.caret - c.selStart);
        if (c.selStart == c.caret) line.setCursorPosition(c.caret);
      } else {
        auto* plain = qobject_cast<QPlainTextEdit*>(w);
        QTextCursor cur = plain ? plain->textCursor() : rich.textCursor();
        cur.setPosition(c.selStart);
        cur.setPosition(c.caret, QTextCursor::KeepAnchor);
        plain ? plain->setTextCursor(cur) : rich.setTextCursor(cur);
      }
      QInputMethodEvent e;
      e.setCommitString(QString::fromUtf8(c.commit), c.replaceStart, c.replaceLength);
      QApplication::sendEvent(w, &e);
      const QString shown = w == &line ? line.text() : w == &memo ? memo.toPlainText() : rich.toPlainText();
      EXPECT_EQ(shown.toStdString(), w != &line && c.expectedInMemos ? c.expectedInMemos : c.expected);
      ds.Cancel();
    }
  }
  BindEditors(nullptr, line, memo, rich);
}

// ---- pictures ----

std::string BlobBytes(TDataSet& ds, const char* name) { return static_cast<TBlobField*>(ds.FieldByName(name))->AsBytes(); }

class PictureField : public ::testing::Test {
 protected:
  void SetUp() override {
    ds.FieldDefs().Add("P", ftGraphic);
    ds.CreateDataSet();
    ds.AppendRecord({Variant::Null()});
    source.SetDataSet(&ds);
    pic.SetDataSource(&source);
    pic.SetDataField("P");
  }
  void TearDown() override {
    pic.SetDataSource(nullptr);
    if (ds.State() != dsBrowse) ds.Cancel();
  }
  static QImage Red(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::red);
    return img;
  }
  TKXClientDataSet ds;
  TDataSource source{nullptr};
  TDBPicture pic{DefaultFileEnv()};
  ShownErrors shown;
};

TEST_F(PictureField, APastedBitmapIsStoredAsAJpegOrAsABitmap) {
  for (bool toJpeg : {true, false}) {
    pic.BitmapToJpeg = toJpeg;
    QGuiApplication::clipboard()->setImage(Red(20, 10));
    pic.PasteFromClipboard();
    EXPECT_EQ(ds.State(), dsEdit);
    ds.Post();
    const TGraphic g = ReadPictureBlob(BlobBytes(ds, "P"));
    EXPECT_EQ(g.Kind(), toJpeg ? TGraphicKind::Jpeg : TGraphicKind::Bitmap);
    EXPECT_EQ(g.Width(), 20);
    EXPECT_EQ(g.Height(), 10);
  }
  // The menu follows the picture and the clipboard.
  pic.UpdateMenu();
  auto enabled = [&](const char* name) { return pic.Menu().findChild<QAction*>(name)->isEnabled(); };
  EXPECT_TRUE(enabled("MCopy"));
  EXPECT_TRUE(enabled("MPaste"));
}

TEST_F(PictureField, AScannedPictureIsStoredAndACancelOrDeviceErrorKeepsTheField) {
  auto enabled = [&](const char* name) {
    pic.UpdateMenu();
    return pic.Menu().findChild<QAction*>(name)->isEnabled();
  };
  // The scanner built in reaches no device: both commands are offered and say so.
  EXPECT_TRUE(enabled("MScanner"));
  EXPECT_TRUE(enabled("MScan"));
  for (const char* command : {"MScanner", "MScan"}) {
    const std::string message = dict_test::MessageOf([&] {
      if (std::string(command) == "MScan") pic.Scan(); else pic.SelectScanner();
    });
    EXPECT_EQ(message, kNoScanSource) << command;
  }
  auto* backend = new TStandInScannerBackend({"平板扫描仪", "馈纸扫描仪"});
  pic.SetScanner(std::make_shared<TScanner>(std::unique_ptr<TScannerBackend>(backend)));
  EXPECT_TRUE(enabled("MScanner"));
  EXPECT_TRUE(enabled("MScan"));
  pic.SetReadOnlyLink(true);
  EXPECT_FALSE(enabled("MScan"));
  pic.SetReadOnlyLink(false);
  EXPECT_TRUE(enabled("MScan"));  // a disabled command does nothing when triggered
  // The source is chosen from the backend's list.
  std::vector<std::string> offered;
  pic.ChooseScanSource = [&](const std::vector<std::string>& sources, const std::string&) {
    offered = sources;
    return std::optional<std::string>("馈纸扫描仪");
  };
  pic.findChild<QAction*>("MScanner")->trigger();
  EXPECT_EQ(offered, backend->SourceList);
  EXPECT_EQ(pic.Scanner().Source(), "馈纸扫描仪");
  // A scan: the picture becomes the device's bitmap, stored as a JPEG when posted.
  backend->Answers = {TStandInScannerBackend::Picture(ImageToBitmapGraphic(Red(30, 20))),
                      TStandInScannerBackend::Cancel(), TStandInScannerBackend::Fail("设备忙")};
  ds.Edit();
  pic.findChild<QAction*>("MScan")->trigger();
  ds.Post();
  ASSERT_EQ(backend->Calls.size(), 1u);
  EXPECT_EQ(backend->Calls[0], std::make_pair(std::string("馈纸扫描仪"), true));
  const std::string stored = BlobBytes(ds, "P");
  EXPECT_EQ(ReadPictureBlob(stored).Kind(), TGraphicKind::Jpeg);
  EXPECT_EQ(ReadPictureBlob(stored).Width(), 30);
  // Cancelled at the device, and a device error shown: the field keeps its picture.
  ds.Edit();
  pic.findChild<QAction*>("MScan")->trigger();
  pic.findChild<QAction*>("MScan")->trigger();
  ds.Post();
  EXPECT_EQ(BlobBytes(ds, "P"), stored);
  EXPECT_EQ(shown.messages, std::vector<std::string>{"设备忙"});
  EXPECT_EQ(backend->Calls.size(), 3u);
}

TEST_F(PictureField, ThePictureDialogScansThroughTheSharedScanner) {
  auto* backend = new TStandInScannerBackend({"平板扫描仪", "馈纸扫描仪"});
  auto scanner = std::make_shared<TScanner>(std::unique_ptr<TScannerBackend>(backend));
  {
    TGetPictDlg dlg(DefaultFileEnv());
    dlg.SetField(ds.FieldByName("P"));
    EXPECT_TRUE(dlg.ScanSelectButton().isEnabled());  // offered without a device too: it says so
    dlg.SetScanner(scanner);
    EXPECT_TRUE(dlg.ScanSelectButton().isEnabled());
    EXPECT_TRUE(dlg.ScanButton().isEnabled());
    dlg.DBPicture1().ChooseScanSource = [](const std::vector<std::string>& sources, const std::string& current) {
      EXPECT_EQ(current, "");
      return std::optional<std::string>(sources.back());
    };
    dlg.ScanSelectButton().click();
    backend->Answers = {TStandInScannerBackend::Picture(ImageToBitmapGraphic(Red(12, 9)))};
    ds.Edit();
    dlg.ScanButton().click();
    dlg.OKBtnClick();
    ds.Post();
  }
  EXPECT_EQ(ReadPictureBlob(BlobBytes(ds, "P")).Width(), 12);
  // The choice outlives the dialog: the next editor on the same scanner starts from it.
  EXPECT_EQ(scanner->Source(), "馈纸扫描仪");
  TScanSourceDlg choose(scanner->Sources(), scanner->Source());
  EXPECT_EQ(choose.windowTitle().toStdString(), "选择扫描设备");
  EXPECT_EQ(choose.List().count(), 2);
  EXPECT_EQ(choose.Chosen(), "馈纸扫描仪");
  choose.List().setCurrentRow(0);
  EXPECT_EQ(choose.Chosen(), "平板扫描仪");
}

TEST_F(PictureField, ADamagedBlobShowsNothingAndIsNeverRewritten) {
  // A picture blob whose JPEG data is damaged.
  std::string damaged = MakePictureBlob(BitmapToJpegGraphic(ImageToBitmapGraphic(Red(8, 8))));
  damaged.resize(40);
  ds.Edit();
  static_cast<TBlobField*>(ds.FieldByName("P"))->SetAsBytes(damaged);
  ds.Post();
  EXPECT_FALSE(pic.PictureLoaded());
  EXPECT_TRUE(shown.messages.empty());
  ds.Edit();
  ds.UpdateRecord();
  ds.Post();
  EXPECT_EQ(BlobBytes(ds, "P"), damaged);
  // A file that is no picture is refused by its contents and the field keeps its value.
  QTemporaryDir dir;
  const std::string fake = dir.filePath("photo.jpg").toStdString();
  std::ofstream(fake) << "not a picture at all";
  pic.ChooseOpenFile = [&] { return fake; };
  EXPECT_THROW(pic.LoadFromFile(), EInvalidGraphic);
  ds.Cancel();
  EXPECT_EQ(BlobBytes(ds, "P"), damaged);
  // A readable file replaces the damaged picture, and is written.
  const std::string real = dir.filePath("photo.bmp").toStdString();
  DefaultFileEnv().ReplaceFile(real, ImageToBitmapGraphic(Red(9, 4)).Bytes());
  pic.ChooseOpenFile = [&] { return real; };
  pic.BitmapToJpeg = false;
  pic.LoadFromFile();
  ds.Post();
  EXPECT_EQ(ReadPictureBlob(BlobBytes(ds, "P")).Width(), 9);
}

TEST_F(PictureField, AGridCopyDrawsTheRowsPictureFittedAndNothingForADamagedOne) {
  pic.SetStretch(true);
  pic.SetSameRatio(true);
  pic.SetCenter(true);
  ds.Edit();
  static_cast<TBlobField*>(ds.FieldByName("P"))->SetAsBytes(MakePictureBlob(ImageToBitmapGraphic(Red(400, 200))));
  ds.Post();
  std::string damaged = MakePictureBlob(BitmapToJpegGraphic(ImageToBitmapGraphic(Red(8, 8))));
  damaged.resize(40);
  ds.AppendRecord({Variant::Null()});
  ds.Edit();
  static_cast<TBlobField*>(ds.FieldByName("P"))->SetAsBytes(damaged);
  ds.Post();
  auto images = [&] {
    TDrawing d;
    TRecordingDevice dev(d, nullptr);
    TCanvas canvas(&dev);
    pic.PaintCopy(canvas, Rect(10, 20, 115, 125));
    std::vector<TDevRect> out;
    for (const auto& cmd : d.Commands())
      if (const auto* i = std::get_if<TDrawing::Image>(&cmd)) out.push_back(i->rect);
    return out;
  };
  ds.First();
  const auto first = images();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].Left, 10);
  EXPECT_EQ(first[0].Top, 20 + 26);
  EXPECT_EQ(first[0].Right - first[0].Left, 105);
  EXPECT_EQ(first[0].Bottom - first[0].Top, 52);
  ds.Last();
  EXPECT_TRUE(images().empty());
  EXPECT_EQ(BlobBytes(ds, "P"), damaged);
}

TEST_F(PictureField, FitsAndViews) {
  pic.resize(105, 105);
  pic.SetStretch(true);
  pic.SetSameRatio(true);
  pic.Picture().SetGraphic(ImageToBitmapGraphic(Red(400, 200)));
  EXPECT_EQ(pic.DestRect(), QRect(0, 26, 105, 52));
  pic.Picture().SetGraphic(ImageToBitmapGraphic(Red(50, 40)));
  EXPECT_EQ(pic.DestRect(), QRect(27, 32, 50, 40));
  // The picture view of a 2000 x 1000 picture on a 1024 x 768 screen.
  ds.Edit();
  pic.Picture().SetGraphic(ImageToBitmapGraphic(Red(2000, 1000)));
  ds.Post();
  TDBPictView view(DefaultFileEnv());
  view.SetField(ds.FieldByName("P"));
  EXPECT_EQ(view.ViewSize(QSize(1024, 768)), QSize(512, 258));
  view.PlaceAt(QPoint(1000, 750), QSize(1024, 768), QSize(1024, 768));
  EXPECT_EQ(view.geometry().topLeft(), QPoint(1024 - view.width() - 20, 768 - view.height() - 30));
}

TEST_F(PictureField, ThePictureDialogWritesOnlyWhileEditing) {
  TGetPictDlg dlg(DefaultFileEnv());
  dlg.SetField(ds.FieldByName("P"));
  EXPECT_TRUE(dlg.DBPicture1().BitmapToJpeg);
  EXPECT_TRUE(dlg.ScanButton().isEnabled());  // without a device it says so when pressed
  dlg.CheckBox1().click();
  EXPECT_FALSE(dlg.DBPicture1().BitmapToJpeg);
  dlg.DBPicture1().Picture().SetGraphic(ImageToBitmapGraphic(Red(3, 3)));
  dlg.OKBtnClick();  // browsing: nothing written
  EXPECT_TRUE(ds.FieldByName("P")->IsNull());
  QGuiApplication::clipboard()->setImage(Red(6, 6));
  dlg.DBPicture1().PasteFromClipboard();
  dlg.OKBtnClick();
  EXPECT_EQ(ds.State(), dsEdit);
  EXPECT_EQ(ReadPictureBlob(BlobBytes(ds, "P")).Kind(), TGraphicKind::Bitmap);
  dlg.SetField(nullptr);
}

// ---- dialogs ----

TEST_F(Editors, TheDateDialogStoresADateATimeOrNull) {
  TGetDateFieldDlg dlg(dialogs);
  dlg.SetField(F("A01__A0111"));
  dlg.LoadField();
  EXPECT_EQ(dlg.MonthCalendar1().selectedDate(), QDate(1980, 5, 1));
  dlg.MonthCalendar1().setSelectedDate(QDate(2001, 2, 3));
  dlg.MaskEdit1().SetMaskedText("12:34:56");  // ignored without a time
  EXPECT_TRUE(dlg.OKBtnClick());
  EXPECT_EQ(F("A01__A0111").AsDateTime(), EncodeDate(2001, 2, 3));
  a01->Post();
  // A date-time field: the time is checked; 24:00:00 and "8 " (80) are refused.
  TKXClientDataSet ds;
  ds.FieldDefs().Add("DT", ftDateTime);
  ds.CreateDataSet();
  ds.AppendRecord({Variant::Null()});
  TGetDateFieldDlg timed(dialogs);
  timed.SetField(*ds.FieldByName("DT"));
  timed.WithTime = true;
  timed.LoadField();
  timed.MonthCalendar1().setSelectedDate(QDate(2024, 3, 5));
  for (const char* bad : {"24:00:00", "8 :00:00"}) {
    timed.MaskEdit1().SetMaskedText(bad);
    EXPECT_FALSE(timed.OKBtnClick()) << bad;
    EXPECT_EQ(dialogs.CaptionedMessages().back(), "错误:时间输入格式错误！");
  }
  EXPECT_TRUE(ds.FieldByName("DT")->IsNull());
  timed.MaskEdit1().SetMaskedText("23:59:59");
  EXPECT_TRUE(timed.OKBtnClick());
  EXPECT_EQ(ds.FieldByName("DT")->AsDateTime(), EncodeDateTime(2024, 3, 5, 23, 59, 59, 0));
  // Clearing stores null, also when it was null.
  timed.ClearBtnClick();
  EXPECT_TRUE(ds.FieldByName("DT")->IsNull());
  timed.ClearBtnClick();
  EXPECT_TRUE(ds.FieldByName("DT")->IsNull());
  ds.Cancel();
}

// The date dialog from the keyboard, over a field holding 2010/08/01: digits typed on the
// calendar are read as a date cell reads them. While they are typed the calendar shows
// only days that exist; 确定 or Return stores a whole date, refuses an impossible or
// half-typed one in Chinese and stays open; 取消 leaves the field.
TEST_F(Editors, TheDateDialogTakesATypedDateAsADateCellDoes) {
  enum Finish { Ok, Return, Cancel };
  const QDate before(2010, 8, 1);
  struct Case {
    const char* typed;
    Finish finish;
    QDate shown;   // the calendar's day once typed
    QDate stored;  // none: the date is refused (or 取消 leaves the field)
  } cases[] = {
      {"20110315", Ok, QDate(2011, 3, 15), QDate(2011, 3, 15)},
      {"20110315", Return, QDate(2011, 3, 15), QDate(2011, 3, 15)},
      {"20110315", Cancel, QDate(2011, 3, 15), {}},
      {"00010101", Ok, QDate(1, 1, 1), QDate(1, 1, 1)},  // the first day the program holds
      {"20110230", Ok, before, {}},                    // no 30 February
      {"20111315", Return, before, {}},                // no 13th month
      {"00000101", Ok, before, {}},                    // no year 0
      {"2011", Ok, before, {}},                        // a year alone makes no day up
      {"201103", Return, before, {}},                  // Return on a half-typed date
  };
  // The calendar keeps to days that exist and opens no typing box of its own (which would
  // show a day made up of the digits so far, "20 Nov 315", "2011/-2147483648/0").
  auto expectOnlyRealDates = [](QCalendarWidget& calendar) {
    EXPECT_TRUE(calendar.selectedDate().isValid());
    EXPECT_GE(calendar.yearShown(), 1);
    for (QLabel* label : calendar.findChildren<QLabel*>())
      EXPECT_FALSE(label->isVisible()) << label->text().toStdString();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.typed) + (c.finish == Ok ? " 确定" : c.finish == Return ? " Return" : " 取消"));
    a01->Edit();
    F("A01__A0111").SetAsDateTime(EncodeDate(2010, 8, 1));
    dialogs.Clear();
    shown.messages.clear();
    TGetDateFieldDlg dlg(dialogs);
    dlg.SetField(F("A01__A0111"));
    dlg.show();
    QApplication::setActiveWindow(&dlg);
    QApplication::processEvents();
    QCalendarWidget& calendar = dlg.MonthCalendar1();
    ASSERT_EQ(calendar.selectedDate(), before);
    ASSERT_TRUE(calendar.isAncestorOf(QApplication::focusWidget()));
    for (QChar ch : QString(c.typed)) {
      Key(QApplication::focusWidget(), ch.unicode(), QString(ch));
      expectOnlyRealDates(calendar);
    }
    EXPECT_EQ(calendar.selectedDate(), c.shown);
    auto button = [&](const QString& text) {
      for (QPushButton* b : dlg.findChildren<QPushButton*>())
        if (b->text() == text) return b;
      return static_cast<QPushButton*>(nullptr);
    };
    if (c.finish == Return)
      Key(QApplication::focusWidget(), Qt::Key_Return, "\r");
    else
      button(c.finish == Ok ? "确定(&O)" : "取消(&C)")->click();
    QApplication::processEvents();
    EXPECT_TRUE(shown.messages.empty()) << shown.messages.front();
    if (c.stored.isValid()) {
      EXPECT_EQ(dlg.result(), QDialog::Accepted);
      EXPECT_TRUE(dialogs.Messages().empty()) << dialogs.Messages().front();
      EXPECT_EQ(F("A01__A0111").AsDateTime(), EncodeDate(c.stored.year(), c.stored.month(), c.stored.day()));
    } else if (c.finish == Cancel) {
      EXPECT_EQ(dlg.result(), QDialog::Rejected);
      EXPECT_EQ(F("A01__A0111").AsString(), "2010/08/01");
    } else {
      EXPECT_TRUE(dlg.isVisible()) << "a refused date leaves the dialog open to mend it";
      EXPECT_EQ(dialogs.CaptionedMessages(), std::vector<std::string>{"错误:日期输入格式错误！"});
      EXPECT_EQ(F("A01__A0111").AsString(), "2010/08/01");
      expectOnlyRealDates(calendar);
      // and 取消 then leaves the field as it was
      button("取消(&C)")->click();
      EXPECT_EQ(dlg.result(), QDialog::Rejected);
      EXPECT_EQ(F("A01__A0111").AsString(), "2010/08/01");
    }
    dlg.hide();
    a01->Cancel();
  }
}

TEST(EditorsPlain, TheTimeEditTypesNoLetterWithAltOrAltGr) {
  TMaskLineEdit time("!90:00:00;1; ");
  time.SetMaskedText("12:34:56");
  struct Case {
    Qt::KeyboardModifiers mods;
    bool leftToTheWindow;
  } cases[] = {{Qt::AltModifier, true},
               {Qt::MetaModifier, true},
               {Qt::AltModifier | Qt::ShiftModifier, true},
               {Qt::ControlModifier | Qt::AltModifier, false}};  // AltGr: through the mask
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mods.toInt());
    // over the whole text a letter would replace it; where the mask types, it refuses one
    if (c.leftToTheWindow)
      time.selectAll();
    else
      time.setCursorPosition(0);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_N, c.mods, QStringLiteral("n"));
    QApplication::sendEvent(&time, &press);
    EXPECT_EQ(time.text(), "12:34:56");
    EXPECT_EQ(press.isAccepted(), !c.leftToTheWindow);
  }
  // digits are still typed
  time.setCursorPosition(0);
  Type(&time, "0");
  EXPECT_EQ(time.text(), "02:34:56");
}

TEST_F(Editors, TheReferenceDialogCopiesTheRowsValueAndLeavesAnEmptyTableAlone) {
  TGetReferFieldDlg dlg;
  dlg.SetField(F("A01__A0130"));
  dlg.SetReferTable("B01");
  dlg.ReferFieldName = "B01__B0101";
  ASSERT_NE(dlg.ReferDataSet(), nullptr);
  dlg.ReferDataSet()->Last();
  dlg.KXDBGrid1().SetDataSet(dlg.ReferDataSet());
  dlg.OKBtnClick();
  EXPECT_EQ(F("A01__A0130").AsString(), "U2");
  a01->Cancel();
  // An empty referenced table: OK changes nothing.
  TKXClientDataSet empty;
  empty.FieldDefs().Add("B01__B0101", ftString, 10);
  empty.CreateDataSet();
  TGetReferFieldDlg none;
  none.SetField(F("A01__A0130"));
  none.SetReferDataSet(&empty);
  none.ReferFieldName = "B01__B0101";
  none.OKBtnClick();
  EXPECT_EQ(a01->State(), dsBrowse);
  EXPECT_EQ(F("A01__A0130").AsString(), "U1");
}

TEST_F(Editors, TheMemoDialogCountsBytesAndCharacters) {
  TGetMemoDlg dlg;
  dlg.SetField(&F("A01__MEMO"));
  EXPECT_EQ(dlg.Label_CharCount().text(), "6");  // 备注一: three characters, six bytes
  EXPECT_EQ(dlg.Label_Count().text(), "3");
  a01->Edit();
  dlg.Memo().setPlainText("张三ab");
  EXPECT_EQ(dlg.Label_CharCount().text(), "6");
  EXPECT_EQ(dlg.Label_Count().text(), "4");
  dlg.OKBtnClick();
  EXPECT_EQ(F("A01__MEMO").AsString(), "张三ab");
  dlg.Memo().setPlainText(QString(12345, 'a'));
  EXPECT_EQ(dlg.Label_CharCount().text(), "12,345");
  dlg.SetField(nullptr);
}

TEST_F(Editors, TheCodePickerSelectsSearchesAndClears) {
  TGetCodeDlg dlg(dialogs);
  dlg.SetCodeClass(Codes().FindCodeClass("行政区划"));
  EXPECT_EQ(dlg.CodeNameLabel().text(), "行政区划");
  dlg.SetCode("110101");
  EXPECT_EQ(dlg.Edit1().text(), "110101");
  EXPECT_EQ(dlg.GetCode(), "110101");
  EXPECT_FALSE(dlg.SelectedHasChildren());
  // A code that may have children and a last-level code show the tree's own two images.
  auto imageOf = [](const QIcon& icon) { return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32); };
  const QImage parentImage = imageOf(CodeTreeIcon(0)), leafImage = imageOf(CodeTreeIcon(1));
  EXPECT_NE(parentImage, leafImage);
  EXPECT_NE(parentImage, imageOf(QApplication::style()->standardIcon(QStyle::SP_DirIcon)));
  EXPECT_TRUE(CodeTreeIcon(2).isNull());
  TCodeTree& tree = dlg.CodeTree1();
  const TCodeTreeModel::Node* leaf = tree.Model().Selected();
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(imageOf(tree.ItemOf(leaf)->icon(0)), leafImage);
  EXPECT_EQ(imageOf(tree.ItemOf(leaf->Parent)->icon(0)), parentImage);
  // Typing part of a meaning selects after the timer.
  dlg.Edit1().setText("上海");
  EXPECT_TRUE(dlg.Timer1().isActive());
  dlg.TimerElapsed();
  EXPECT_EQ(dlg.GetCode(), "31");
  dlg.Edit1().setText("***");
  dlg.Search();
  EXPECT_EQ(dlg.ListBox_Mean().count(), 4);
  EXPECT_EQ(dlg.ListBox_Mean().item(1)->text(), "1101 北京市市辖区");
  dlg.ResultDoubleClicked(1);
  EXPECT_EQ(dlg.GetCode(), "1101");
  EXPECT_TRUE(dlg.SelectedHasChildren());
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  dlg.ClearCode();
  EXPECT_EQ(dlg.GetCode(), "");
  EXPECT_EQ(dlg.Edit1().text(), "");
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

TEST_F(Editors, TheCodePickerOpensWithItsCodeSelectedAndRefusesATextThatFindsNothing) {
  struct Case {
    const char* what;
    bool keepCode;         // the caret put after the code before typing
    const char* typed;
    const char* shown;     // Edit1 afterwards
    bool accepted;         // Enter closed the dialog
    const char* code;
  } cases[] = {
      {"typing replaces the code", false, "女", "女", true, "2"},
      {"a text that is no code and no meaning", true, "女", "1女", false, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dialogs.Clear();
    TGetCodeDlg dlg(dialogs);
    dlg.SetCodeClass(Codes().FindCodeClass("性别"));
    dlg.SetCode("1");
    dlg.show();
    QApplication::processEvents();
    EXPECT_EQ(dlg.Edit1().selectedText(), "1");
    if (c.keepCode) dlg.Edit1().end(false);
    Type(&dlg.Edit1(), QString::fromUtf8(c.typed));
    EXPECT_EQ(dlg.Edit1().text().toStdString(), c.shown);
    Key(&dlg.Edit1(), Qt::Key_Return, "\r");
    EXPECT_EQ(dlg.result() == QDialog::Accepted, c.accepted);
    EXPECT_EQ(dlg.isVisible(), !c.accepted);
    EXPECT_EQ(dlg.GetCode(), c.code);
    if (c.accepted) {
      EXPECT_TRUE(dialogs.Messages().empty());
    } else {
      ASSERT_EQ(dialogs.Messages().size(), 1u);
      EXPECT_EQ(dialogs.CaptionedMessages()[0], "代码表:" + CodeNotFoundMessage("1女"));
      EXPECT_EQ(dlg.Edit1().selectedText(), "1女") << "the text is there to be typed over";
    }
  }
}

// ---- the card-edit area ----

TEST_F(Editors, ACardLayoutIsBuiltScaledAndBound) {
  QWidget form;
  form.resize(200, 200);
  auto* area = new TDataSetEditArea(dialogs, fileEnv, nullptr, &form);
  area->resize(100, 100);
  area->SetEditAreaName("人员卡片");
  // The one-line reference row and the unknown kind are dropped; the rest is built.
  ASSERT_EQ(area->EditControlCount(), 7);
  EXPECT_NE(dynamic_cast<TDBDateTimeEdit*>(area->EditControls(1)), nullptr);
  EXPECT_NE(dynamic_cast<TDBCodeEdit*>(area->EditControls(2)), nullptr);
  EXPECT_NE(dynamic_cast<TDbDateTimePicker*>(area->EditControls(3)), nullptr);
  EXPECT_NE(dynamic_cast<TDBPicture*>(area->EditControls(4)), nullptr);
  EXPECT_EQ(area->FirstDataControl(), area->EditControls(1));
  EXPECT_EQ(area->EditControls(0)->geometry(), QRect(10, 10, 60, 20));
  EXPECT_EQ(area->EditControls(4)->geometry(), QRect(220, 10, 105, 140));
  // The area grew to the layout: its right and bottom edges and 10 more.
  int right = 0, bottom = 0;
  for (int i = 0; i < area->EditControlCount(); ++i) {
    right = std::max(right, area->EditControls(i)->geometry().right() + 1);
    bottom = std::max(bottom, area->EditControls(i)->geometry().bottom() + 1);
  }
  EXPECT_EQ(right, 325);
  EXPECT_EQ(area->size(), QSize(335, bottom + 10));
  area->SetDataSet(a01.get());
  area->SetBinded(true);
  EXPECT_EQ(static_cast<QLineEdit*>(area->EditControls(1))->text(), "张三");
  EXPECT_EQ(static_cast<QCheckBox*>(area->EditControls(6))->text(), "党员");
  EXPECT_TRUE(static_cast<QCheckBox*>(area->EditControls(6))->isChecked());
  // At font height 21 every place and size is one and a half times.
  area->SetFontHeight(21);
  EXPECT_EQ(area->EditControls(0)->geometry(), QRect(15, 15, 90, 30));
  EXPECT_EQ(area->EditControls(4)->geometry(), QRect(330, 15, 158, 210));
  area->SetFontHeight(14);
  EXPECT_EQ(area->EditControls(4)->geometry(), QRect(220, 10, 105, 140));
  // A font given to the area scales the same way.
  QFont big = area->font();
  big.setPixelSize(21);
  area->setFont(big);
  EXPECT_EQ(area->FontHeight(), 21);
  EXPECT_EQ(area->EditControls(0)->geometry(), QRect(15, 15, 90, 30));
  area->SetFontHeight(14);
  // Unbinding and binding again reconnects every control.
  area->SetBinded(false);
  EXPECT_EQ(static_cast<QLineEdit*>(area->EditControls(1))->text(), "");
  area->SetBinded(true);
  EXPECT_EQ(static_cast<QLineEdit*>(area->EditControls(1))->text(), "张三");
  area->ApplyMaxLengths();
  EXPECT_EQ(static_cast<QLineEdit*>(area->EditControls(1))->maxLength(), 20);
  // A click on a date edit opens the date dialog unless the area is read-only.
  int opened = 0;
  area->OpenDateDialog = [&](TField& f, bool withTime) {
    EXPECT_EQ(f.FieldName(), "A01__A0101");
    EXPECT_FALSE(withTime);
    ++opened;
  };
  area->EditClicked(area->EditControls(1));
  EXPECT_EQ(opened, 0);  // a name is no date
  area->SetReadOnly(true);
  EXPECT_TRUE(static_cast<TDBEditBase*>(area->EditControls(1))->ReadOnlyLink());
  area->SetBinded(false);
}

// The area's picture editors scan through the scanner it is given, those built before it
// was given and those built after.
TEST_F(Editors, TheCardAreasPicturesScanThroughTheAreasScanner) {
  auto scanner = std::make_shared<TScanner>(std::make_unique<TStandInScannerBackend>(std::vector<std::string>{"平板扫描仪"}));
  TDataSetEditArea area(dialogs, fileEnv);
  const auto pictureScanner = [&]() -> TScanner* {
    for (int i = 0; i < area.EditControlCount(); ++i)
      if (auto* p = dynamic_cast<TDBPicture*>(area.EditControls(i))) return &p->Scanner();
    return nullptr;
  };
  area.SetEditAreaName("人员卡片");
  ASSERT_NE(pictureScanner(), nullptr);
  EXPECT_FALSE(pictureScanner()->HasSources());
  area.SetScanner(scanner);
  EXPECT_EQ(pictureScanner(), scanner.get());
  area.SetEditAreaName("");
  area.SetEditAreaName("人员卡片");
  EXPECT_EQ(pictureScanner(), scanner.get());
  area.SetScanner(nullptr);
  EXPECT_FALSE(pictureScanner()->HasSources());
}

TEST_F(Editors, ASmallLayoutStillMakesTheArea150AndAMissingOneIsReported) {
  QWidget form;
  form.resize(120, 120);
  auto* area = new TDataSetEditArea(dialogs, fileEnv, nullptr, &form);
  area->resize(100, 100);
  area->SetEditAreaName("小卡片");
  EXPECT_EQ(area->EditControlCount(), 1);
  EXPECT_EQ(area->size(), QSize(150, 150));
  EXPECT_EQ(form.size(), QSize(170, 170));
  TDataSetEditArea other(dialogs, fileEnv);
  EXPECT_EQ(dict_test::MessageOf([&] { other.SetEditAreaName("没有的卡片"); }), "编辑界面未找到:没有的卡片");
  EXPECT_EQ(other.EditControlCount(), 0);
  std::vector<std::string> names;
  GetEditAreaIdentifiers(Sup(), "A01", names);
  EXPECT_EQ(names.size(), 2u);
  names.clear();
  GetEditAreaIdentifiers(Sup(), "B01", names);
  EXPECT_TRUE(names.empty());
  // A name with a quote is a literal in the filter, not part of the condition.
  EXPECT_EQ(dict_test::MessageOf([&] { other.SetEditAreaName("x' OR '1'='1"); }), "编辑界面未找到:x' OR '1'='1");
}

TEST_F(Editors, TheCardAreaTakesTheSchemesColourAgainWhenToldAndWhenGivenAParent) {
  TColorPalette scheme;
  TDataSetEditArea area(dialogs, fileEnv, &scheme);
  EXPECT_EQ(scheme.GetColor("卡片编辑界面背景色"), cl::BtnFace);  // registered with its default
  EXPECT_EQ(area.BackgroundColor(), gui::ToQColor(cl::BtnFace));
  scheme.AddColor("卡片编辑界面背景色", cl::Yellow, {}, cl::None, true);
  EXPECT_EQ(area.BackgroundColor(), gui::ToQColor(cl::BtnFace));  // only a notice recolours
  QEvent notice(static_cast<QEvent::Type>(kColorSchemeChangedEvent));
  QApplication::sendEvent(&area, &notice);
  EXPECT_EQ(area.BackgroundColor(), QColor(255, 255, 0));
  scheme.AddColor("卡片编辑界面背景色", cl::Aqua, {}, cl::None, true);
  QWidget form;
  area.setParent(&form);
  EXPECT_EQ(area.BackgroundColor(), QColor(0, 255, 255));
  area.setParent(nullptr);
}

// ---- the reference combo box ----

TEST_F(Editors, TheReferenceBoxListsMeaningsAndStoresTheChosenValue) {
  TDBReferComboBox box;
  box.SetDataSource(&source);
  box.SetReferMeanExprStr("B01__B0105");
  box.SetDataField("A01__A0130");
  box.SetReferFieldNames("A01__A0130");
  ASSERT_EQ(box.count(), 3);
  EXPECT_EQ(box.itemText(1), "第一研究所");
  EXPECT_EQ(box.currentIndex(), 1);
  EXPECT_TRUE(box.Choose(2));
  EXPECT_EQ(F("A01__A0130").AsString(), "U2");
  EXPECT_TRUE(box.Choose(0));
  EXPECT_TRUE(F("A01__A0130").IsNull());
  a01->Cancel();
  EXPECT_EQ(box.currentIndex(), 1);
  // No reference with those fields: the message is shown and the box stays empty.
  box.SetReferFieldNames("A01__A0101");
  EXPECT_EQ(shown.messages.back(), "人员 库中没有参与字段为 A01__A0101 的引用定义");
}

// ---- the date picker ----

TEST_F(Editors, TheDatePickerReadsTypedDatesAndNulls) {
  TDbDateTimePicker picker;
  picker.ParseInput = true;
  picker.SetDatasource(&source);
  picker.SetDataField("A01__A0111");
  EXPECT_TRUE(picker.Checked());
  EXPECT_EQ(picker.Edit().text(), "1980/05/01");
  EXPECT_TRUE(picker.UserString("2024/3/5"));
  EXPECT_EQ(F("A01__A0111").AsDateTime(), EncodeDate(2024, 3, 5));
  EXPECT_FALSE(picker.UserString("2024/13/5"));
  EXPECT_EQ(F("A01__A0111").AsDateTime(), EncodeDate(2024, 3, 5));
  a01->Post();
  a01->Next();  // 李四 has no birth date
  EXPECT_FALSE(picker.Checked());
  EXPECT_EQ(picker.Edit().text(), "");
  a01->First();
  picker.SetShowCheckbox(true);
  picker.CheckBox().click();  // unchecking means no date
  EXPECT_TRUE(picker.ExitPicker());
  EXPECT_TRUE(F("A01__A0111").IsNull());
  a01->Cancel();
  // Limits.
  picker.SetMaxDate(EncodeDate(2000, 1, 1));
  EXPECT_EQ(dict_test::MessageOf([&] { picker.SetDate(EncodeDate(2010, 1, 1)); }),
            "Date exceeds maximum of 2000/01/01");
  picker.SetShowCheckbox(false);
  EXPECT_EQ(dict_test::MessageOf([&] { picker.SetDate(0); }), "You must be in ShowCheckbox mode to set to this date");
}

// A value that is no date shows as none, not as the date the picker showed before.
TEST_F(Editors, TheDatePickerShowsAValueThatIsNoDateAsNone) {
  TDbDateTimePicker picker;
  picker.SetDatasource(&source);
  picker.SetDataField("A01__A0111");
  ASSERT_EQ(picker.Edit().text(), "1980/05/01");
  picker.SetDataField("A01__A0101");  // 张三
  EXPECT_FALSE(picker.Checked());
  EXPECT_EQ(picker.Edit().text(), "");
}

TEST_F(Editors, ThePickersUpDownButtonsStepTheElementAndItsCalendarTakesTheColours) {
  TDbDateTimePicker picker;
  picker.SetDatasource(&source);
  picker.SetDataField("A01__A0111");
  EXPECT_FALSE(picker.UpButton().isVisibleTo(&picker));
  picker.SetDateMode(TDbDateTimePicker::TDateMode::dmUpDown);
  EXPECT_TRUE(picker.UpButton().isVisibleTo(&picker));
  ASSERT_EQ(picker.Edit().text(), "1980/05/01");
  picker.Edit().setCursorPosition(6);  // in the month
  picker.UpButton().click();
  EXPECT_EQ(picker.Date(), EncodeDate(1980, 6, 1));
  EXPECT_EQ(picker.Edit().text(), "1980/06/01");
  EXPECT_EQ(picker.Edit().cursorPosition(), 6);
  Key(&picker.Edit(), Qt::Key_Down);
  Key(&picker.Edit(), Qt::Key_Down);
  EXPECT_EQ(picker.Date(), EncodeDate(1980, 4, 1));
  picker.Edit().setCursorPosition(0);  // the year
  picker.DownButton().click();
  EXPECT_TRUE(picker.ExitPicker());
  EXPECT_EQ(F("A01__A0111").AsDateTime(), EncodeDate(1979, 4, 1));
  a01->Cancel();
  // A read-only link steps nothing.
  picker.SetReadOnlyLink(true);
  picker.UpButton().click();
  EXPECT_EQ(picker.Date(), EncodeDate(1980, 5, 1));
  EXPECT_EQ(picker.Edit().text(), "1980/05/01");

  // Colours set before the drop-down and while it is open both reach the calendar.
  picker.SetDateMode(TDbDateTimePicker::TDateMode::dmComboBox);
  picker.CalColors.Set(TDbDateTimeColors::MonthBackColor, cl::Yellow);
  EXPECT_EQ(picker.Calendar(), nullptr);
  picker.DropDownNoWait();
  ASSERT_NE(picker.Calendar(), nullptr);
  QCalendarWidget& cal = *picker.Calendar();
  EXPECT_EQ(cal.palette().color(QPalette::Base), QColor(255, 255, 0));
  picker.CalColors.Set(TDbDateTimeColors::TrailingTextColor, cl::Red);
  EXPECT_EQ(cal.dateTextFormat(QDate(1980, 4, 30)).foreground().color(), QColor(255, 0, 0));
  EXPECT_EQ(cal.dateTextFormat(QDate(1980, 6, 1)).foreground().color(), QColor(255, 0, 0));
  EXPECT_FALSE(cal.dateTextFormat(QDate(1980, 5, 15)).hasProperty(QTextFormat::ForegroundBrush));
  picker.CalColors.Set(TDbDateTimeColors::TitleBackColor, cl::Green);
  auto* title = cal.findChild<QWidget*>("qt_calendar_navigationbar");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->palette().color(QPalette::Highlight), QColor(0, 128, 0));
  picker.CloseUp();
  EXPECT_EQ(picker.Calendar(), nullptr);
  picker.CalColors.Set(TDbDateTimeColors::TextColor, cl::Blue);  // nothing open: only stored
}

// The picker's calendar from the keyboard under the program's Chinese locale: digits and
// Return on it make up no day, so a day clicked afterwards is a day of the month shown and
// is stored without an error.
TEST_F(Editors, ThePickersCalendarMakesUpNoDayFromTypedDigits) {
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
  TScopeExit back([&] { QLocale::setDefault(before); });
  TDbDateTimePicker picker;
  picker.SetDatasource(&source);
  picker.SetDataField("A01__A0111");
  picker.show();
  QApplication::processEvents();
  picker.DropDownNoWait();
  ASSERT_NE(picker.Calendar(), nullptr);
  QCalendarWidget& cal = *picker.Calendar();
  auto* days = cal.findChild<QAbstractItemView*>();
  ASSERT_NE(days, nullptr);
  for (QChar ch : QStringLiteral("20110315")) Key(days, ch.unicode(), QString(ch));
  Key(days, Qt::Key_Return, "\r");
  EXPECT_EQ(cal.selectedDate(), QDate(1980, 5, 1));
  // a click on the selected day
  const QPoint at = days->visualRect(days->currentIndex()).center();
  QMouseEvent press(QEvent::MouseButtonPress, at, days->viewport()->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(days->viewport(), &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, days->viewport()->mapToGlobal(at), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(days->viewport(), &release);
  QApplication::processEvents();
  EXPECT_TRUE(shown.messages.empty()) << shown.messages.front();
  EXPECT_EQ(F("A01__A0111").AsDateTime(), EncodeDate(1980, 5, 1));
  picker.CloseUp();
  if (a01->State() != dsBrowse) a01->Cancel();
}

// The calendar drops down under the picker, lined up with its left edge or, with
// dtaRight, with its right edge.
TEST_F(Editors, ThePickersCalendarDropsDownAlignedToTheEdgeItIsToldTo) {
  using TAlign = TDbDateTimePicker::TCalAlignment;
  for (const TAlign align : {TAlign::dtaLeft, TAlign::dtaRight}) {
    SCOPED_TRACE(align == TAlign::dtaLeft ? "dtaLeft" : "dtaRight");
    TDbDateTimePicker picker;
    picker.SetDatasource(&source);
    picker.SetDataField("A01__A0111");
    EXPECT_EQ(picker.CalAlignment, TAlign::dtaLeft);  // the default
    picker.CalAlignment = align;
    picker.move(300, 100);
    picker.show();
    QApplication::processEvents();
    picker.DropDownNoWait();
    ASSERT_NE(picker.Calendar(), nullptr);
    const QRect shown = picker.Calendar()->window()->geometry();
    const QRect at(picker.mapToGlobal(QPoint(0, 0)), picker.size());
    EXPECT_GT(shown.width(), at.width());  // wider than the picker: the edges tell
    EXPECT_EQ(shown.top(), at.bottom() + 1);
    if (align == TAlign::dtaLeft)
      EXPECT_EQ(shown.left(), at.left());
    else
      EXPECT_EQ(shown.right(), at.right());
    picker.CloseUp();
  }
}

// ---- the rich-text dialog ----

// A dataset of one formatted memo R holding the text (its first run bold), edited in dlg.
void EditRichText(TKXClientDataSet& ds, TDBRichEditDlg& dlg, std::string_view text) {
  ds.FieldDefs().Add("R", ftFmtMemo);
  ds.CreateDataSet();
  TRtfDocument doc = RtfFromPlainText(text);
  doc.Paragraphs[0].Runs[0].Format.Bold = true;
  ds.AppendRecord({Variant::FromBytes(WriteRtf(doc))});
  dlg.EditSource().SetDataSet(&ds);
  dlg.Editor().SetDataField("R");
}

TEST_F(Editors, TheRichTextDialogSavesThroughTheFileLayerAndRefusesBrokenFiles) {
  TKXClientDataSet ds;
  TDBRichEditDlg dlg(fileEnv);
  EditRichText(ds, dlg, "加粗的字");
  EXPECT_EQ(dlg.Editor().toPlainText(), "加粗的字");
  EXPECT_TRUE(ReadRtf(dlg.Editor().Rtf()).Paragraphs.at(0).Runs.at(0).Format.Bold);
  QTemporaryDir dir;
  const std::string name = dir.filePath("a%s%d.rtf").toStdString();
  std::ofstream(name) << "old";
  std::string asked;
  dlg.ChooseSaveFile = [&] { return name; };
  dlg.ConfirmOverwrite = [&](const std::string& q) {
    asked = q;
    return false;
  };
  dlg.FileSaveAs();
  EXPECT_EQ(asked, "按\"是\"按钮覆盖文件 " + name);
  EXPECT_EQ(DefaultFileEnv().ReadFile(name), "old");
  dlg.ConfirmOverwrite = [&](const std::string&) { return true; };
  fileEnv.Reset();
  dlg.FileSaveAs();
  EXPECT_EQ(RtfToPlainText(DefaultFileEnv().ReadFile(name)), "加粗的字");
  EXPECT_GT(fileEnv.StepCount(), 0);  // through the file layer the dialog was given
  // A broken RTF file: a clear error, and the text stays.
  const std::string broken = dir.filePath("broken.rtf").toStdString();
  std::ofstream(broken) << "{\\rtf1\\ansi {\\b oops";
  EXPECT_THROW(dlg.OpenFile(broken), Exception);
  EXPECT_EQ(dlg.Editor().toPlainText(), "加粗的字");
  // Saving and leaving writes the record.
  const std::string txt = dir.filePath("new.txt").toStdString();
  std::ofstream(txt) << "plain";
  dlg.OpenFile(txt);
  EXPECT_EQ(dlg.Editor().toPlainText(), "plain");
  dlg.SaveData();
  EXPECT_EQ(RtfToPlainText(static_cast<TBlobField*>(ds.FieldByName("R"))->AsBytes()), "plain");
  ds.Cancel();
  dlg.Editor().SetDataSource(nullptr);
}

// The dialog opens on the field's text with nothing to undo: Ctrl+Z before any edit loses
// nothing, and saving stores the text as it was. Undoing what was typed, or a file read
// into the editor, gives back the text as opened.
TEST_F(Editors, TheRichTextDialogsUndoStartsAtTheTextAsOpened) {
  QTemporaryDir dir;
  const std::string txt = dir.filePath("read.txt").toStdString();
  std::ofstream(txt) << "from a file";
  TKXClientDataSet ds;
  TDBRichEditDlg dlg(fileEnv);
  EditRichText(ds, dlg, "第一行\n第二行");
  TBlobField& field = *static_cast<TBlobField*>(ds.FieldByName("R"));
  const std::string stored = field.AsBytes();
  dlg.show();
  QApplication::setActiveWindow(&dlg);
  QApplication::processEvents();
  QAction& undo = dlg.Action("EditUndoCmd");
  TDBRichEdit& editor = dlg.Editor();
  const std::string opened = editor.toPlainText().toStdString();
  const std::string openedRtf = editor.Rtf();
  ASSERT_EQ(opened, "第一行\n第二行");
  EXPECT_FALSE(undo.isEnabled());
  Undo(&editor);
  Undo(&editor);
  EXPECT_EQ(editor.toPlainText().toStdString(), opened);
  EXPECT_FALSE(undo.isEnabled());
  dlg.SaveData();
  EXPECT_EQ(field.AsBytes(), stored);
  dlg.show();
  const struct {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"typing", [&] {
         editor.moveCursor(QTextCursor::End);
         Type(&editor, "加");
       }},
      {"reading a file", [&] { dlg.OpenFile(txt); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    ASSERT_NE(editor.toPlainText().toStdString(), opened);
    ASSERT_TRUE(undo.isEnabled());
    for (int i = 0; i < 10 && undo.isEnabled(); ++i) undo.trigger();
    EXPECT_EQ(editor.toPlainText().toStdString(), opened);
    EXPECT_EQ(editor.Rtf(), openedRtf);
    EXPECT_FALSE(undo.isEnabled());
  }
  dlg.SaveData();
  EXPECT_EQ(RtfToPlainText(field.AsBytes()), "第一行\r\n第二行");
  if (ds.State() != dsBrowse) ds.Cancel();
  dlg.Editor().SetDataSource(nullptr);
}

// What a program says on its standard output (empty when it cannot run).
QString ToolOutput(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(30000)) return {};
  return QString::fromUtf8(p.readAllStandardOutput());
}

TEST_F(Editors, TheRichTextDialogPrintsItsTextUnderTheDialogsCaption) {
  TKXClientDataSet ds;
  TDBRichEditDlg dlg(fileEnv);
  EditRichText(ds, dlg, "第一段 Personnel\r\n第二段 打印测试");
  QTemporaryDir dir;
  const QString pdf = dir.filePath("printed.pdf");
  const QString cancelled = dir.filePath("cancelled.pdf");
  bool accept = false;
  dlg.SetUpPrinter = [&](QPrinter& printer, std::string& caption) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(accept ? pdf : cancelled);
    caption = "打印内容的对话框";
    return accept;
  };
  // A cancelled print dialog prints nothing.
  dlg.Action("FilePrintCmd").trigger();
  EXPECT_FALSE(QFile::exists(cancelled));
  accept = true;
  dlg.Action("FilePrintCmd").trigger();
  ASSERT_TRUE(QFile::exists(pdf));
  const QString text = ToolOutput("pdftotext", {pdf, "-"});
  EXPECT_TRUE(text.contains("第一段 Personnel")) << text.toStdString();
  EXPECT_GT(text.indexOf("第二段 打印测试"), text.indexOf("第一段")) << text.toStdString();
  EXPECT_TRUE(ToolOutput("pdfinfo", {pdf}).contains(QRegularExpression("Title:\\s+打印内容的对话框")));
  dlg.Editor().SetDataSource(nullptr);
}

// ---- pickers ----

TEST_F(Editors, TheRichTextDialogShowsACommandsHintInPlaceOfItsPanels) {
  TDBRichEditDlg dlg(fileEnv);
  QStatusBar& bar = dlg.StatusBar();
  auto* caret = bar.findChild<QLabel*>("CaretPanel");
  ASSERT_NE(caret, nullptr);
  EXPECT_EQ(caret->width(), 120);
  EXPECT_EQ(bar.findChild<QLabel*>("StatusPanel2")->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
  EXPECT_EQ(bar.findChild<QLabel*>("StatusPanel3")->width(), 50);
  dlg.show();
  EXPECT_TRUE(caret->isVisible());
  // The hint of a command under the mouse, sent from a tool button inside the dialog.
  QToolButton* button = nullptr;
  for (auto* b : dlg.findChildren<QToolButton*>())
    if (b->defaultAction() == &dlg.Action("FileOpenCmd")) button = b;
  ASSERT_NE(button, nullptr);
  dlg.Action("FileOpenCmd").showStatusText(button);
  EXPECT_EQ(bar.currentMessage(), "读入文件中内容");
  EXPECT_FALSE(caret->isVisible());
  QStatusTipEvent none{QString()};
  QApplication::sendEvent(button, &none);
  EXPECT_EQ(bar.currentMessage(), "");
  EXPECT_TRUE(caret->isVisible());
  dlg.ShowHint("结束输入并返回");
  EXPECT_EQ(bar.currentMessage(), "结束输入并返回");
  dlg.hide();
}

// In the shown dialog the font picker between the tool bar's separators is as wide as its
// controls, each of them can be seen and clicked, and the caret panel pads its numbers.
TEST_F(Editors, TheRichTextDialogShowsItsFontPickerAndPadsTheCaretPlace) {
  TKXClientDataSet ds;
  TDBRichEditDlg dlg(fileEnv);
  EditRichText(ds, dlg, "第一行\r\n第二行文字");
  dlg.show();
  QApplication::processEvents();
  TFontPicker& picker = dlg.FontPicker1();
  ASSERT_TRUE(picker.isVisible());
  EXPECT_GE(picker.width(), picker.PreferredWidth());
  EXPECT_GT(picker.PreferredWidth(), 200);
  const QRect shown = picker.visibleRegion().boundingRect();
  EXPECT_GE(shown.width(), picker.PreferredWidth());
  QWidget* parts[] = {&picker.NameBox(),      &picker.SizeBox(),         &picker.BoldButton(),
                      &picker.ItalicButton(), &picker.UnderlineButton(), &picker.ColorButton()};
  for (QWidget* part : parts) {
    SCOPED_TRACE(part->toolTip().toStdString());
    EXPECT_TRUE(part->isVisible());
    EXPECT_GT(part->width(), 0);
    // What a click in the middle of the control reaches.
    const QPoint middle = part->mapTo(&dlg, part->rect().center());
    QWidget* hit = dlg.childAt(middle);
    EXPECT_TRUE(hit == part || part->isAncestorOf(hit)) << (hit ? hit->metaObject()->className() : "nothing");
  }
  QLabel* caret = dlg.StatusBar().findChild<QLabel*>("CaretPanel");
  ASSERT_NE(caret, nullptr);
  QTextCursor c = dlg.Editor().textCursor();
  c.movePosition(QTextCursor::Start);
  dlg.Editor().setTextCursor(c);
  EXPECT_EQ(caret->text().toStdString(), "行:   1   列:   1");
  c.movePosition(QTextCursor::NextBlock);
  c.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 4);
  dlg.Editor().setTextCursor(c);
  EXPECT_EQ(caret->text().toStdString(), "行:   2   列:   5");
  dlg.hide();
  dlg.Editor().SetDataSource(nullptr);
}

// The second panel of the status bar says "修改" once the text is changed, whichever way,
// and not before: neither the text the dialog opens with nor moving the caret counts. The
// same for a formatted memo field and for a text given without a field (the report's
// dialog).
TEST_F(Editors, TheRichTextDialogSaysModifiedOnceTheTextIsChanged) {
  QTemporaryDir dir;
  const std::string txt = dir.filePath("read.txt").toStdString();
  std::ofstream(txt) << "from a file";
  auto button = [](TDBRichEditDlg& dlg, const char* text) {
    for (auto* b : dlg.findChildren<QToolButton*>())
      if (b->text() == QString::fromUtf8(text)) return b;
    return static_cast<QToolButton*>(nullptr);
  };
  const struct {
    const char* what;
    std::function<void(TDBRichEditDlg&)> act;
    const char* panel;
  } cases[] = {
      {"moving the caret",
       [](TDBRichEditDlg& d) {
         QTextCursor c = d.Editor().textCursor();
         c.movePosition(QTextCursor::End);
         d.Editor().setTextCursor(c);
       },
       ""},
      {"typing a character", [](TDBRichEditDlg& d) { Key(&d.Editor(), Qt::Key_X, "x"); }, "修改"},
      {"pasting",
       [](TDBRichEditDlg& d) {
         QGuiApplication::clipboard()->setText("贴上");
         d.Action("EditPasteCmd").trigger();
       },
       "修改"},
      {"centring the paragraph", [&](TDBRichEditDlg& d) { button(d, "中")->click(); }, "修改"},
      {"making the text bold",
       [](TDBRichEditDlg& d) {
         d.Editor().selectAll();
         d.FontPicker1().BoldButton().click();
       },
       "修改"},
      {"reading a file", [&](TDBRichEditDlg& d) { d.OpenFile(txt); }, "修改"},
  };
  for (const bool withField : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (withField ? " in a field" : " without a field"));
      TKXClientDataSet ds;
      TDBRichEditDlg dlg(fileEnv);
      if (withField)
        EditRichText(ds, dlg, "原来的文字");
      else
        dlg.Editor().SetRtf(WriteRtf(RtfFromPlainText("原来的文字")));
      dlg.show();
      QApplication::setActiveWindow(&dlg);
      QApplication::processEvents();
      auto* panel = dlg.StatusBar().findChild<QLabel*>("StatusPanel2");
      ASSERT_NE(panel, nullptr);
      EXPECT_EQ(panel->text(), "");
      c.act(dlg);
      EXPECT_EQ(panel->text().toStdString(), c.panel);
      // What was done stays in the text: a change without a field is not undone.
      if (std::string(c.what) == "typing a character") {
        EXPECT_TRUE(dlg.Editor().toPlainText().contains("x"));
      }
      dlg.hide();
      if (withField) ds.Cancel();
      dlg.Editor().SetDataSource(nullptr);
    }
  }
}

// The font names drop down whole, however narrow the box; a font chosen from the list (by
// the mouse or the keyboard) or typed with Enter applies to the text and the next keys go
// into the text. The arrows on the closed list step through the fonts and stay there.
TEST_F(Editors, TheRichTextDialogsFontListShowsWholeNamesAndAChosenFontReturnsToTheText) {
  TKXClientDataSet ds;
  TDBRichEditDlg dlg(fileEnv);
  EditRichText(ds, dlg, "文字");
  dlg.show();
  QApplication::setActiveWindow(&dlg);
  QApplication::processEvents();
  QComboBox& names = dlg.FontPicker1().NameBox();
  ASSERT_GT(names.count(), 1);
  QAbstractItemView& list = *names.view();
  auto chosenFamily = [&] {
    const QStringList families = dlg.Editor().currentCharFormat().fontFamilies().toStringList();
    return families.isEmpty() ? QString() : families.first();
  };
  auto typeIntoFocus = [&](const QString& text) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    Type(focus, text);
  };

  // Every name whole: the list is wider than the box when a name needs it.
  names.setFocus();
  names.showPopup();
  ASSERT_TRUE(list.isVisible());
  ASSERT_GT(list.sizeHintForColumn(0), names.width());  // some name is longer than the box
  for (int i = 0; i < names.count(); ++i) {
    const QModelIndex index = list.model()->index(i, 0);
    EXPECT_GE(list.viewport()->width(), list.sizeHintForIndex(index).width()) << names.itemText(i).toStdString();
  }

  // The keyboard in the open list: Down, then Enter.
  Key(&list, Qt::Key_Down);
  const QString keyed = list.currentIndex().data().toString();
  Key(&list, Qt::Key_Return);
  EXPECT_FALSE(list.isVisible());
  EXPECT_EQ(chosenFamily(), keyed);
  EXPECT_EQ(QApplication::focusWidget(), &dlg.Editor());
  typeIntoFocus("a");
  EXPECT_TRUE(dlg.Editor().toPlainText().contains("a"));
  EXPECT_EQ(names.currentText(), keyed);

  // The mouse in the open list.
  names.setFocus();
  names.showPopup();
  ASSERT_TRUE(list.isVisible());
  QElapsedTimer opened;
  opened.start();
  while (opened.elapsed() < QApplication::doubleClickInterval() + 100) QApplication::processEvents();
  const int row = names.currentIndex() == 0 ? 1 : 0;
  const QModelIndex target = list.model()->index(row, 0);
  list.scrollTo(target);
  const QPoint at = list.visualRect(target).center();
  QMouseEvent move(QEvent::MouseMove, QPointF(at), list.viewport()->mapToGlobal(QPointF(at)), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(list.viewport(), &move);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), list.viewport()->mapToGlobal(QPointF(at)),
                      Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(list.viewport(), &release);
  EXPECT_FALSE(list.isVisible());
  EXPECT_EQ(chosenFamily(), names.itemText(row));
  EXPECT_EQ(QApplication::focusWidget(), &dlg.Editor());
  typeIntoFocus("b");
  EXPECT_TRUE(dlg.Editor().toPlainText().contains("b"));

  // The arrows on the closed list apply each font and leave the focus in the box; Enter
  // then returns to the text.
  names.setFocus();
  const int before = names.currentIndex();
  Key(&names, before + 1 < names.count() ? Qt::Key_Down : Qt::Key_Up);
  EXPECT_NE(names.currentIndex(), before);
  EXPECT_EQ(chosenFamily(), names.currentText());
  EXPECT_EQ(QApplication::focusWidget(), &names);
  Key(&names, Qt::Key_Return);
  EXPECT_EQ(QApplication::focusWidget(), &dlg.Editor());

  // A typed name with Enter: taken once, and never added to the list.
  int changes = 0;
  auto keep = dlg.FontPicker1().OnChange;
  dlg.FontPicker1().OnChange = [&](TFontPicker& p) {
    ++changes;
    keep(p);
  };
  const int count = names.count();
  names.setFocus();
  names.setEditText("没有的字体");
  Key(&names, Qt::Key_Return);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(names.count(), count);
  EXPECT_EQ(dlg.FontPicker1().FontRecord().Name, "没有的字体");
  EXPECT_EQ(dlg.FontPicker1().FontRecord().Charset, 1);
  EXPECT_EQ(QApplication::focusWidget(), &dlg.Editor());
  dlg.hide();
  ds.Cancel();
  dlg.Editor().SetDataSource(nullptr);
}

TEST_F(Editors, PickersListFieldsTablesAndVariables) {
  TKXFieldListBox fields;
  fields.SetFieldTypeFilter(FldTypeBit(ftString));
  fields.SetDataSet(a01.get());
  EXPECT_EQ(fields.count(), 4);
  EXPECT_EQ(fields.GetSelectedFieldNames(), "A01__A0100");
  fields.setSelectionMode(QAbstractItemView::MultiSelection);
  fields.SetSelectedFieldNames("A01__A0101;A01__A0130");
  EXPECT_EQ(fields.GetSelectedFieldNames(), "A01__A0101;A01__A0130");
  EXPECT_NE(dict_test::MessageOf([&] { fields.SetSelectedFieldNames("A01__NOPE"); }), "");
  EXPECT_EQ(fields.GetSelectedFieldNames(), "");
  TKXFieldComboBox combo;
  combo.SetFieldTypeFilter(FldTypeBit(ftString));
  combo.SetDataSet(a01.get());
  combo.SetSelectedFieldName("A01__A0101");
  EXPECT_EQ(combo.GetSelectedFieldName(), "A01__A0101");
  combo.SetSelectedFieldName("A01__NOPE");  // kept
  EXPECT_EQ(combo.GetSelectedFieldName(), "A01__A0101");
  combo.SetSelectedFieldName("A01__AGE");  // filtered out: cleared
  EXPECT_EQ(combo.GetSelectedFieldName(), "");
  TKXDataSetListBox tables;
  tables.SetDataSetInfoList(&Dict());
  EXPECT_EQ(tables.count(), 3);
  EXPECT_EQ(tables.item(0)->text(), "单位");
  tables.SetFilter({"A*"}, true);
  EXPECT_EQ(tables.count(), 1);
  EXPECT_EQ(tables.Hint(), "数据表总数：3\r\n当前显示数：1\r\n当前过滤(反向)：A*");
  TKXIndexInfoComboBox indexes;
  indexes.SetDataSetInfo(&Dict().InfoByName("A01"));
  ASSERT_EQ(indexes.count(), 2);
  EXPECT_EQ(indexes.itemText(0), "主索引 -- 编号");
  TKXReferInfoListView refers;
  EXPECT_EQ(dict_test::MessageOf([&] {
              TKXReferInfo r;
              refers.GetSelectedReferInfo(r);
            }),
            "没选择的引用信息");
  refers.SetDataSetInfo(&Dict().InfoByName("A01"));
  EXPECT_EQ(refers.topLevelItemCount(), 1);
  TKXSysVarComboBox vars;
  vars.LoadSysVars(&Sup());
  EXPECT_EQ(vars.GetSysVarName(), "");
}

// The editor has no tables: a row's cells come in as text, so editing and saving keeps it.
TEST(RichTextDocument, TableRowsComeInAsTheirCellsText) {
  const std::string rtf = "{\\rtf1\\ansi\\ansicpg936 before\\par\\trowd\\cellx1000\\cellx2000\\intbl a\\cell b\\par c\\cell\\row\\pard after\\par}";
  QTextDocument doc;
  RtfToDocument(rtf, doc);
  EXPECT_EQ(doc.toPlainText().toStdString(), "before\na\tb c\nafter");
  EXPECT_EQ(RtfToPlainText(DocumentToRtf(doc)), "before\r\na\tb c\r\nafter");
}

}  // namespace
