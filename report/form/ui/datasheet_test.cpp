// The electronic form over the sample person, without a display: the editor moved by the
// keys and the mouse, list rows, deleting detail records, the read-only switch and the
// code check.
#include "report/form/ui/datasheet.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextEdit>

#include "base/drawing.h"
#include "base/exception.h"
#include "base/stream.h"
#include "data/codebase.h"

#include "controls/ui/dbedits.h"
#include "data/dbtree.h"
#include "db/field.h"
#include "gui/application.h"
#include "report/form/editreport.h"
#include "report/form/reconcile.h"
#include "data/supplier.h"
#include "report/form/ui/databox.h"
#include "report/form/ui/sheetfixture.h"

namespace sample_test {
namespace {

std::string JoinedTexts(const TDrawing& d) {
  std::string s;
  for (const auto& c : d.Commands())
    if (auto* t = std::get_if<TDrawing::Text>(&c)) s += t->text;
  return s;
}

TEST_F(Sheet, KeySequencesReachTheirCells) {
  // Page 1 of the form: two columns of items, the photo right of them, the education table
  // below, the résumé at the bottom.
  struct Step {
    int key;
    Qt::KeyboardModifiers mods;
    const char* field;  // where the editor is afterwards
    int page;
    bool caretAtEnd = false;  // the memo's caret put on its last line first
  };
  const Step steps[] = {
      {Qt::Key_Tab, Qt::NoModifier, "A01__A0107", 0},      // right neighbour
      {Qt::Key_Tab, Qt::NoModifier, "A01__A0194", 0},      // the photo
      {Qt::Key_Tab, Qt::NoModifier, "A01__A0111", 0},      // first cell of the next line
      {Qt::Key_Backtab, Qt::ShiftModifier, "A01__A0107", 0},  // rightmost cell of the line above
      {Qt::Key_Return, Qt::NoModifier, "A01__A0194", 0},
      // left of the photo: the cell whose span holds the photo's bottom edge
      {Qt::Key_Left, Qt::NoModifier, "A01__A0187", 0},
      {Qt::Key_Down, Qt::NoModifier, "A01__A0174", 0},     // a one-line edit always leaves
      {Qt::Key_Up, Qt::NoModifier, "A01__A0187", 0},
      {Qt::Key_PageDown, Qt::NoModifier, "A19__A1901", 1},  // first cell of the next page
      {Qt::Key_PageUp, Qt::NoModifier, "A01__A0195", 0},   // last cell of the page before
      {Qt::Key_Down, Qt::NoModifier, "A01__A0195", 0},     // the caret moves down the memo
      {Qt::Key_Down, Qt::NoModifier, "A19__A1901", 1, true},  // nothing below the résumé
      {Qt::Key_Up, Qt::NoModifier, "A01__A0195", 0},       // nothing above: the page before
  };
  for (const Step& s : steps) {
    if (s.caretAtEnd) {
      auto* memo = dynamic_cast<QPlainTextEdit*>(sheet->Editor());
      ASSERT_NE(memo, nullptr);
      memo->moveCursor(QTextCursor::End);
    }
    Key(s.key, s.mods);
    EXPECT_EQ(Field(), s.field) << "after key " << std::hex << s.key;
    EXPECT_EQ(sheet->PageIndex(), s.page) << "after key " << std::hex << s.key;
  }
  EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(Sheet, ArrowsLeaveATextEditorOnlyAtItsEnds) {
  sheet->SelectCell(1);  // 性别 right of 姓名
  auto* edit = dynamic_cast<QLineEdit*>(sheet->Editor());
  ASSERT_NE(edit, nullptr);
  sheet->SelectCell(0);
  edit = dynamic_cast<QLineEdit*>(sheet->Editor());
  ASSERT_NE(edit, nullptr);
  ASSERT_GE(edit->text().size(), 2);
  edit->setCursorPosition(1);
  Key(Qt::Key_Right);
  EXPECT_EQ(Field(), "A01__A0101") << "the caret moves inside the text";
  edit->setCursorPosition(static_cast<int>(edit->text().size()));
  Key(Qt::Key_Right);
  EXPECT_EQ(Field(), "A01__A0107");
  edit = dynamic_cast<QLineEdit*>(sheet->Editor());
  edit->setCursorPosition(1);
  Key(Qt::Key_Left);
  EXPECT_EQ(Field(), "A01__A0107");
  edit->setCursorPosition(0);
  Key(Qt::Key_Left);
  EXPECT_EQ(Field(), "A01__A0101");
  // nothing left of the first cell: the key is taken and nothing moves
  dynamic_cast<QLineEdit*>(sheet->Editor())->setCursorPosition(0);
  Key(Qt::Key_Left);
  EXPECT_EQ(Field(), "A01__A0101");
  // Enter in the memo is the memo's
  sheet->SelectCell(sheet->CellRectCount() - 1);
  ASSERT_EQ(Field(), "A01__A0195");
  Key(Qt::Key_Return, Qt::NoModifier, "\r");
  EXPECT_EQ(Field(), "A01__A0195");
}

TEST_F(Sheet, ListRowsPastTheLastRecordAreNotReached) {
  sheet->SetPage(1);
  // work history: six rows on the page, two records and the blank row in the copy
  TDataSet& jobs = *store->DataSets(2);
  ASSERT_EQ(jobs.RecordCount(), 3);
  std::vector<int> firstColumn;
  for (int i = 0; i < sheet->CellRectCount(); ++i)
    if (sheet->CellKey(sheet->CellRects()[static_cast<std::size_t>(i)].KeyIndex) == "1<A19__A1901>工作经历")
      firstColumn.push_back(i);
  ASSERT_EQ(firstColumn.size(), 6u);
  // the keys stop at the blank row and go on to the next table
  sheet->SelectCell(firstColumn[0]);
  Key(Qt::Key_Down);
  Key(Qt::Key_Down);
  EXPECT_EQ(sheet->CellIndex(), firstColumn[2]);
  EXPECT_EQ(jobs.RecNo(), 3);
  Key(Qt::Key_Down);
  EXPECT_EQ(Field(), "A79__A7901") << "past the empty rows to the family table";
  // a click on an empty row selects the row of the cell's last record
  sheet->SelectCell(firstColumn[5]);
  EXPECT_EQ(sheet->CellIndex(), firstColumn[2]);
  EXPECT_EQ(Record(), 2);
  // the annual reviews: four rows a page, five records and the blank row over two pages
  sheet->SetPage(2);
  EXPECT_EQ(sheet->GetPageCount(), 5);
  sheet->SetPage(3);
  ASSERT_EQ(sheet->PageIndex(), 3);
  int past = -1;
  for (int i = 0; i < sheet->CellRectCount(); ++i)
    if (sheet->CellRects()[static_cast<std::size_t>(i)].RecordIndex == 7) past = i;
  ASSERT_GE(past, 0);
  sheet->SelectCell(past);
  EXPECT_EQ(Record(), 5) << "the blank row, last record of the cell";
}

TEST_F(Sheet, TheBlankRowAfterTheLastPrintedRowIsReachedOnAnInsertedPage) {
  // Each list is filled until its blank row is the last row its page prints; typed into
  // and posted, the new blank row must be on the next output page, also after a reload.
  const struct {
    const char* title;
    const char* field;  // a plain text column
    int layout;         // its form page
  } cases[] = {{"学历学位", "A08__A0807", 0}, {"家庭成员及社会关系", "A79__A7904", 1}, {"年度考核", "A15__A1524", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const std::string key = std::to_string(c.layout) + "<" + c.field + ">" + c.title;
    TDataSet& copy = *db->Root()->FindByAlias(c.title)->StoreDataSet();
    auto typeInto = [&](int record) {
      ASSERT_TRUE(sheet->ShowField(c.title, {c.field}, record));
      ASSERT_EQ(Record(), record);
      Type("新");
      sheet->PostEditor();
      ASSERT_EQ(copy.RecordCount(), record + 2) << "a new blank row after the one typed into";
    };
    int blank = copy.RecordCount() - 1;
    ASSERT_TRUE(sheet->ShowField(c.title, {c.field}, blank));
    while (RectOf(key, blank + 1) >= 0) typeInto(blank++);
    const int page = sheet->PageIndex();
    const int pages = sheet->GetPageCount();
    typeInto(blank);
    EXPECT_EQ(sheet->GetPageCount(), pages + 1);
    // the next page holds it: PageDown, then a click on its row
    Key(Qt::Key_PageDown);
    ASSERT_EQ(sheet->PageIndex(), page + 1);
    const int row = RectOf(key, blank + 1);
    ASSERT_GE(row, 0) << "the new blank row has a rectangle on the next page";
    sheet->SelectCell(row);
    EXPECT_EQ(sheet->CellIndex(), row);
    EXPECT_EQ(copy.FieldByName(kBlankFlagField)->AsInteger(), kBlankRowFlag);
    EXPECT_NE(JoinedTexts(sheet->PageImage()).find(" 插页 "), std::string::npos);
    // saved and read again: the same page still holds it
    TMemoryStream pd;
    sheet->SaveToStream(pd);
    pd.SetPosition(0);
    sheet->LoadFromStream(pd);
    EXPECT_TRUE(sheet->ShowField(c.title, {c.field}, blank + 1));
    EXPECT_EQ(sheet->PageIndex(), page + 1);
    EXPECT_EQ(Record(), blank + 1);
    EXPECT_EQ(copy.FieldByName(kBlankFlagField)->AsInteger(), kBlankRowFlag);
  }
  EXPECT_TRUE(errors.empty()) << errors.front();
}

// The sample's lists, each with a plain text column to type into.
struct TList {
  const char* title;
  const char* field;
  int layout;  // its form page
};
const TList kLists[] = {{"学历学位", "A08__A0807", 0},
                        {"工作经历", "A19__A1907", 1},
                        {"家庭成员及社会关系", "A79__A7904", 1},
                        {"奖惩情况", "A14__A1401", 1},
                        {"年度考核", "A15__A1524", 2}};

// The form over lists filled until their blank rows stand on inserted pages.
class FullLists : public Sheet {
 protected:
  // Types into the list's blank row until the blank row is the first row of an inserted page.
  void Fill(const TList& list) {
    SCOPED_TRACE(list.title);
    const std::string key = std::to_string(list.layout) + "<" + list.field + ">" + list.title;
    TDataSet& copy = *db->Root()->FindByAlias(list.title)->StoreDataSet();
    auto typeInto = [&](int record) {
      ASSERT_TRUE(sheet->ShowField(list.title, {list.field}, record));
      ASSERT_EQ(Record(), record);
      Type("新");
      sheet->PostEditor();
      ASSERT_EQ(copy.RecordCount(), record + 2);
    };
    int blank = copy.RecordCount() - 1;
    ASSERT_TRUE(sheet->ShowField(list.title, {list.field}, blank));
    while (RectOf(key, blank + 1) >= 0) typeInto(blank++);
    typeInto(blank);
  }

  // The working copy a cell rectangle reads and its record count.
  TDataSet* CopyOfRect(int i) const {
    int page = 0;
    std::string title, field;
    SplitCellKey(sheet->CellKey(sheet->CellRects()[static_cast<std::size_t>(i)].KeyIndex), page, title, field);
    TClientDS* node = db->Root()->FindByAlias(title);
    return node ? node->StoreDataSet() : nullptr;
  }
  bool IsListRect(int i) const {
    const TCell* cell = sheet->KeyCell(sheet->CellRects()[static_cast<std::size_t>(i)].KeyIndex);
    const std::string_view kind = cell->Content() ? cell->Content()->ClassName() : std::string_view();
    return kind == "TArrayContent" || kind == "TEmbedColumnarContent";
  }

  std::string EditorText() const {
    QWidget* e = sheet->Editor();
    if (auto* line = dynamic_cast<QLineEdit*>(e)) return line->text().toStdString();
    if (auto* memo = dynamic_cast<QPlainTextEdit*>(e)) return memo->toPlainText().toStdString();
    if (auto* rich = dynamic_cast<QTextEdit*>(e)) return rich->toPlainText().toStdString();
    return {};
  }
  bool InMemo() const {
    return dynamic_cast<QPlainTextEdit*>(sheet->Editor()) || dynamic_cast<QTextEdit*>(sheet->Editor());
  }

  // The editor stands on the page's first reachable cell (forward) or its last (back), on a
  // record of its list, and the keys go on from there: Tab and Shift+Tab, the arrows, typing.
  void ExpectArrived(int page, bool forward) {
    ASSERT_EQ(sheet->PageIndex(), page);
    const int at = sheet->CellIndex();
    ASSERT_GE(at, 0) << "no cell is current";
    ASSERT_NE(sheet->Editor(), nullptr);
    EXPECT_EQ(at, forward ? sheet->FirstReachableCell() : sheet->LastReachableCell());
    if (IsListRect(at)) {
      TDataSet* copy = CopyOfRect(at);
      ASSERT_NE(copy, nullptr);
      EXPECT_LT(Record(), copy->RecordCount()) << "a row without a record";
      EXPECT_EQ(copy->RecNo(), Record() + 1);
    }
    const std::string key = sheet->CurrentCellKey();
    if (!InMemo()) {
      // Tab one way and back (on to the next page and back when the cell is the only one)
      const int there = forward ? Qt::Key_Tab : Qt::Key_Backtab;
      const int back = forward ? Qt::Key_Backtab : Qt::Key_Tab;
      Key(there, there == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
      EXPECT_TRUE(sheet->CellIndex() != at || sheet->PageIndex() != page) << "Tab moved nothing";
      const bool samePage = sheet->PageIndex() == page;
      Key(back, back == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
      EXPECT_EQ(sheet->PageIndex(), page);
      EXPECT_EQ(sheet->CellIndex(), at);
      // the arrows leave a one-line editor at its ends
      if (samePage && forward) {
        dynamic_cast<QLineEdit*>(sheet->Editor())->end(false);
        Key(Qt::Key_Right);
        EXPECT_NE(sheet->CellIndex(), at);
        dynamic_cast<QLineEdit*>(sheet->Editor())->setCursorPosition(0);
        Key(Qt::Key_Left);
        EXPECT_EQ(sheet->CellIndex(), at);
      }
      dynamic_cast<QLineEdit*>(sheet->Editor())->setCursorPosition(0);
    }
    // typing reaches the editor; Escape gives it up
    ASSERT_EQ(sheet->CurrentCellKey(), key);
    const std::string before = EditorText();
    Type("1");
    EXPECT_NE(EditorText(), before) << "typing changed nothing";
    Key(Qt::Key_Escape);
    if (!InMemo()) {
      EXPECT_EQ(EditorText(), before);
    }
  }

  // Leaves page `page` for the next one by a key, the way given.
  void Forward(const std::string& how) {
    if (how == "Ctrl+PgDown") {
      ASSERT_TRUE(sheet->NextPage());
      Settle();
      return;
    }
    if (how == "Tab") {
      sheet->SelectCell(sheet->LastReachableCell());
      // Tab is the memo's own: where a memo is the last cell, PageDown
      Key(InMemo() ? Qt::Key_PageDown : Qt::Key_Tab);
      return;
    }
    Key(Qt::Key_PageDown);
  }
  void Back(const std::string& how) {
    if (how == "Ctrl+PgUp") {
      ASSERT_TRUE(sheet->PriorPage());
      Settle();
      return;
    }
    if (how == "Shift+Tab") {
      sheet->SelectCell(sheet->FirstReachableCell());
      if (InMemo())
        Key(Qt::Key_PageUp);
      else
        Key(Qt::Key_Backtab, Qt::ShiftModifier);
      return;
    }
    Key(Qt::Key_PageUp);
  }

  // Every page reached by each way forward from the first, then back from the last.
  void WalkEveryPage() {
    const int pages = sheet->GetPageCount();
    for (const std::string how : {"PageDown", "Ctrl+PgDown", "Tab"}) {
      SCOPED_TRACE(how);
      sheet->SetPage(0);
      sheet->SelectCell(0);
      for (int page = 1; page < pages; ++page) {
        SCOPED_TRACE("arriving on page " + std::to_string(page));
        Forward(how);
        ExpectArrived(page, true);
      }
    }
    for (const std::string how : {"PageUp", "Ctrl+PgUp", "Shift+Tab"}) {
      SCOPED_TRACE(how);
      sheet->SetPage(pages - 1);
      sheet->SelectCell(sheet->FirstReachableCell());
      for (int page = pages - 2; page >= 0; --page) {
        SCOPED_TRACE("arriving on page " + std::to_string(page));
        Back(how);
        ExpectArrived(page, false);
      }
    }
  }
};

TEST_F(FullLists, EveryPageAndInsertedPageIsEnteredOnAReachableCellByEveryKey) {
  // Only the family full (an inserted page of page 2 that begins and ends with rows of the
  // work history and the rewards, whose records ended before it), then every other list too.
  struct Case {
    const char* what;
    std::vector<TList> lists;
    int pages;
  } cases[] = {
      {"the family full", {kLists[2]}, 6},
      {"every list full", {kLists[0], kLists[1], kLists[3], kLists[4]}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const TList& list : c.lists) Fill(list);
    ASSERT_EQ(sheet->GetPageCount(), c.pages);
    WalkEveryPage();
    // saved and read again as after a restart: the same
    TMemoryStream pd;
    sheet->SaveToStream(pd);
    pd.SetPosition(0);
    sheet->LoadFromStream(pd);
    Settle();
    ExpectArrived(0, true);
    ASSERT_EQ(sheet->GetPageCount(), c.pages);
    WalkEveryPage();
  }
  EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(FullLists, WithoutACurrentCellTheKeysEnterThePage) {
  Fill(kLists[2]);
  sheet->SetPage(2);  // page 2's inserted page
  ASSERT_EQ(sheet->LayoutIndex(), 1);
  const int first = sheet->FirstReachableCell(), last = sheet->LastReachableCell();
  ASSERT_GT(first, 0) << "the page begins with rows without records";
  ASSERT_LT(last, sheet->CellRectCount() - 1) << "and ends with some";
  struct Case {
    int key;
    Qt::KeyboardModifiers mods;
    int expected;
  } cases[] = {
      {Qt::Key_Tab, Qt::NoModifier, first},          {Qt::Key_Return, Qt::NoModifier, first},
      {Qt::Key_Right, Qt::NoModifier, first},        {Qt::Key_Backtab, Qt::ShiftModifier, last},
      {Qt::Key_Left, Qt::NoModifier, last},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    sheet->SelectCell(-1);
    ASSERT_EQ(sheet->Editor(), nullptr);
    Key(c.key, c.mods);
    EXPECT_EQ(sheet->CellIndex(), c.expected);
    EXPECT_EQ(sheet->PageIndex(), 2);
  }
  EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(Sheet, CtrlDeleteTakesADetailRecordButNotTheBlankRow) {
  sheet->SetPage(1);
  TDataSet& jobs = *store->DataSets(2);
  int blank = -1, first = -1;
  for (int i = 0; i < sheet->CellRectCount(); ++i) {
    const auto& r = sheet->CellRects()[static_cast<std::size_t>(i)];
    if (sheet->CellKey(r.KeyIndex) != "1<A19__A1907>工作经历") continue;
    if (r.RecordIndex == 0) first = i;
    if (r.RecordIndex == 2) blank = i;
  }
  ASSERT_GE(blank, 0);
  // typing into the blank row and Ctrl+Delete: the typing goes, nothing is deleted
  sheet->SelectCell(blank);
  Key(Qt::Key_X, Qt::NoModifier, "x");
  Key(Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(jobs.RecordCount(), 3);
  EXPECT_TRUE(jobs.FieldByName("A19__A1907")->IsNull());
  EXPECT_EQ(jobs.FieldByName(kBlankFlagField)->AsInteger(), kBlankRowFlag);
  // on a record: it goes and the focus stays on the same rectangle
  sheet->SelectCell(first);
  jobs.SetRecNo(2);
  const std::string second = jobs.FieldByName("A19__A1907")->AsString();
  jobs.SetRecNo(1);
  Key(Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(jobs.RecordCount(), 2);
  EXPECT_EQ(sheet->CellIndex(), first);
  EXPECT_EQ(jobs.FieldByName("A19__A1907")->AsString(), second);
  // on a cell that is no list the key is taken and nothing happens
  sheet->SetPage(0);
  sheet->SelectCell(0);
  const std::string name = db->Root()->StoreDataSet()->FieldByName("A01__A0101")->AsString();
  Key(Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(db->Root()->StoreDataSet()->RecordCount(), 1);
  EXPECT_EQ(db->Root()->StoreDataSet()->FieldByName("A01__A0101")->AsString(), name);
}

TEST_F(Sheet, TheReadOnlySwitchRebuildsTheEditorOnTheSameCell) {
  sheet->SelectCell(3);
  auto* before = dynamic_cast<TDBEditBase*>(sheet->Editor());
  ASSERT_NE(before, nullptr);
  EXPECT_FALSE(before->ReadOnlyLink());
  sheet->SetReadOnly(true);
  Settle();
  auto* after = dynamic_cast<TDBEditBase*>(sheet->Editor());
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(sheet->CellIndex(), 3);
  EXPECT_TRUE(after->ReadOnlyLink());
  // typing changes nothing; deleting is refused
  TDataSet* master = db->Root()->StoreDataSet();
  const std::string date = master->FieldByName("A01__A0111")->AsString();
  Key(Qt::Key_1, Qt::NoModifier, "1");
  sheet->PostEditor();
  EXPECT_EQ(master->FieldByName("A01__A0111")->AsString(), date);
  EXPECT_FALSE(sheet->DeleteRecord());
  sheet->SetReadOnly(false);
  EXPECT_FALSE(dynamic_cast<TDBEditBase*>(sheet->Editor())->ReadOnlyLink());
  EXPECT_EQ(sheet->CellIndex(), 3);
}

TEST_F(Sheet, ACodeThatIsNotInItsDictionaryKeepsTheEditor) {
  sheet->SelectCell(1);  // 性别, coded
  ASSERT_EQ(Field(), "A01__A0107");
  TDataSet* master = db->Root()->StoreDataSet();
  master->Edit();
  master->FieldByName("A01__A0107")->SetAsString("7");
  Key(Qt::Key_Tab);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "你输入的代码不合法，请重新输入或选择！");
  EXPECT_EQ(Field(), "A01__A0107") << "the editor stays";
  master->Edit();
  master->FieldByName("A01__A0107")->SetAsString("2");
  Key(Qt::Key_Tab);
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(Field(), "A01__A0194");
}

TEST_F(Sheet, SpaceOpensThePickerOfACodedCellAndIsTypedElsewhere) {
  std::vector<std::string> asked;
  TEFCodeChoice answer{true, "1", false};
  sheet->CodePicker = [&](TCodeClass& codes, const std::string& current) {
    asked.push_back(codes.Title() + ":" + current);
    return answer;
  };
  TDataSet* master = db->Root()->StoreDataSet();
  sheet->SelectCell(1);
  Key(Qt::Key_Space, Qt::NoModifier, " ");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], "性别:1");
  EXPECT_EQ(dynamic_cast<QLineEdit*>(sheet->Editor())->text().contains(' '), false);
  // a leaf-code field refuses a node with nodes under it; the field keeps its value
  sheet->SelectCell(12);
  ASSERT_EQ(Field(), "A01__A0174");
  const std::string degree = master->FieldByName("A01__A0174")->AsString();
  answer = {true, "2", true};
  Key(Qt::Key_Space, Qt::NoModifier, " ");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "字段 “学位” 的引用类型是 “叶代码引用” \r\n你必须选择最后一级节点，不能选择中间节点！");
  EXPECT_EQ(master->FieldByName("A01__A0174")->AsString(), degree);
  // an uncoded edit types the space
  sheet->SelectCell(0);
  auto* edit = dynamic_cast<QLineEdit*>(sheet->Editor());
  const int length = static_cast<int>(edit->text().size());
  Key(Qt::Key_Space, Qt::NoModifier, " ");
  EXPECT_EQ(edit->text().size(), length + 1);
  EXPECT_EQ(asked.size(), 2u);
}

TEST_F(Sheet, AKeyEventThatDoesNotLetACharacterOnDropsIt) {
  int asked = 0;
  sheet->EFKeyEvent = [&](TEFDataSheet*, QKeyEvent&, bool& needContinue) {
    ++asked;
    needContinue = false;
  };
  auto* edit = dynamic_cast<QLineEdit*>(sheet->Editor());
  const QString text = edit->text();
  Key(Qt::Key_A, Qt::NoModifier, "a");
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(edit->text(), text);
}

TEST_F(Sheet, TheMemoDialogsErrorsAreShown) {
  sheet->SelectCell(sheet->CellRectCount() - 1);
  ASSERT_EQ(Field(), "A01__A0195");
  sheet->ExecDialog = [](QDialog&) -> int { throw Exception("备注字段写入失败"); };
  sheet->PostDialog(TEFDataSheet::TDialogKind::Memo);
  Settle();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "备注字段写入失败");
}

TEST_F(Sheet, TheMouseSelectsTheCellUnderIt) {
  const TRect r = sheet->CellRects()[4].Rect;
  const QPoint p(sheet->ReportToPixels(r.Left + 20), sheet->ReportToPixels(r.Top + 20));
  EXPECT_EQ(sheet->HitTest(p), 4);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(p), QPointF(sheet->mapToGlobal(p)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(sheet, &press);
  Settle();
  EXPECT_EQ(sheet->CellIndex(), 4);
  EXPECT_EQ(sheet->HitTest(QPoint(2, 2)), -1);
}

// Tab out of a text longer than its cell, then a click back on it at once: the editor goes
// back to the clicked cell and what is typed next goes there.
TEST_F(Sheet, AClickRightAfterTabbingOutOfALongTextMovesTheEditorBack) {
  const std::string work = "1<A79__A7914>家庭成员及社会关系", relation = "1<A79__A7901>家庭成员及社会关系";
  const QString longText = QStringLiteral("示例市第二中学语文教师兼示例市教育局教研室兼职语文教研员（已退休）");
  sheet->SetPage(1);
  const int cell = RectOf(work, 0);
  ASSERT_GE(cell, 0);
  sheet->SelectCell(cell);
  auto* line = dynamic_cast<QLineEdit*>(sheet->Editor());
  ASSERT_NE(line, nullptr);
  line->selectAll();
  Type(longText);
  ASSERT_GT(line->fontMetrics().horizontalAdvance(line->text()), line->width()) << "a text longer than its cell";
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_EQ(sheet->CurrentCellKey(), relation);
  const TRect r = sheet->CellRects()[static_cast<std::size_t>(cell)].Rect;
  const QPoint p(sheet->ReportToPixels((r.Left + r.Right) / 2), sheet->ReportToPixels((r.Top + r.Bottom) / 2));
  QWidget* under = sheet->childAt(p) ? sheet->childAt(p) : sheet;
  QTest::mouseClick(under, Qt::LeftButton, Qt::NoModifier, under->mapFrom(sheet, p));
  Settle();
  EXPECT_EQ(sheet->CurrentCellKey(), work);
  EXPECT_EQ(Record(), 0);
  ASSERT_NE(sheet->Editor(), nullptr);
  EXPECT_TRUE(sheet->Editor()->hasFocus());
  Key(Qt::Key_End);
  Type(QStringLiteral("甲"));
  sheet->PostEditor();
  TDataSet* family = db->Root()->FindByAlias("家庭成员及社会关系")->StoreDataSet();
  family->SetRecNo(1);
  EXPECT_EQ(family->FieldByName("A79__A7914")->AsString(), (longText + QStringLiteral("甲")).toStdString());
  EXPECT_TRUE(errors.empty()) << errors.front();
}

// A click inside the formatted memo edited in place lands on its viewport, a widget within
// the editor: it opens the memo's dialog like a click on any other editor with a dialog.
TEST_F(Sheet, AClickInsideTheFormattedMemoOpensItsDialog) {
  QTextEdit* memo = nullptr;
  for (int p = 0; p < sheet->GetPageCount() && !memo; ++p) {
    sheet->SetPage(p);
    for (int i = 0; i < sheet->CellRectCount() && !memo; ++i) {
      sheet->SelectCell(i);
      memo = dynamic_cast<QTextEdit*>(sheet->Editor());
    }
  }
  ASSERT_NE(memo, nullptr) << "the form has a formatted memo";
  QStringList opened;
  sheet->ExecDialog = [&](QDialog& d) {
    opened << d.windowTitle();
    return int(QDialog::Rejected);
  };
  QTest::mouseClick(memo->viewport(), Qt::LeftButton, Qt::NoModifier, memo->viewport()->rect().center());
  Settle();
  EXPECT_EQ(opened, QStringList{QStringLiteral("格式备注字段编辑")});
  EXPECT_EQ(sheet->Editor(), memo);
  EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(Sheet, SavingPostsTheEditorAndLoadingShowsTheFirstCell) {
  auto* edit = dynamic_cast<QLineEdit*>(sheet->Editor());
  ASSERT_NE(edit, nullptr);
  edit->setCursorPosition(static_cast<int>(edit->text().size()));
  Key(Qt::Key_A, Qt::NoModifier, "甲");
  TMemoryStream pd;
  sheet->SaveToStream(pd);  // the typed character is posted first
  EXPECT_TRUE(store->Modified());
  sheet->SetPage(1);
  // a second form reads the stream: page 1, the editor on the name
  TDataBox box2;
  auto* other = new TEFDataSheet(boxes);
  box2.setWidget(other);
  TRootDB db2;
  db2.SetDBName("RYXX");
  db2.Open();
  other->SetRootDB(&db2);
  other->SetReportName("人员信息采集表");
  pd.SetPosition(0);
  other->LoadFromStream(pd);
  Settle();
  EXPECT_EQ(other->PageIndex(), 0);
  EXPECT_EQ(other->CellIndex(), 0);
  auto* shown = dynamic_cast<QLineEdit*>(other->Editor());
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->text().toStdString(), "李文博甲");
  box2.takeWidget();
  delete other;
  Settle();
}

TEST_F(Sheet, ReloadingKeepsThePageAndTheCell) {
  sheet->SetPage(1);
  sheet->SelectCell(8);  // the second column's blank row of the work history
  ASSERT_EQ(sheet->CellIndex(), 8);
  const std::string key = sheet->CurrentCellKey();
  sheet->LoadData();
  EXPECT_EQ(sheet->PageIndex(), 1);
  EXPECT_EQ(sheet->CellIndex(), 8);
  EXPECT_EQ(sheet->CurrentCellKey(), key);
  EXPECT_EQ(Record(), 2);
}

TEST_F(Sheet, AReconcileWritesWhatWasTypedAndShowsTheFirstCell) {
  // typed into the name, the editor then on another page
  auto* edit = dynamic_cast<QLineEdit*>(sheet->Editor());
  ASSERT_NE(edit, nullptr);
  edit->setCursorPosition(static_cast<int>(edit->text().size()));
  Key(Qt::Key_A, Qt::NoModifier, "乙");
  sheet->SetPage(1);
  TStoreReconciler reconciler(*store, db->Dictionary(), GetSupplyer());
  sheet->AttachReconciler(&reconciler);
  EXPECT_TRUE(reconciler.Reconcile());
  Settle();
  EXPECT_EQ(sheet->PageIndex(), 0);
  EXPECT_EQ(sheet->CellIndex(), 0);
  auto* shown = dynamic_cast<QLineEdit*>(sheet->Editor());
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->text().toStdString(), "李文博乙");
  EXPECT_EQ(db->Root()->DataSet()->FieldByName("A01__A0101")->AsString(), "李文博乙");
  // nothing modified: the editor stays where it is
  sheet->SelectCell(3);
  EXPECT_FALSE(reconciler.Reconcile());
  EXPECT_EQ(sheet->CellIndex(), 3);
  sheet->AttachReconciler(nullptr);
}

}  // namespace
}  // namespace sample_test
