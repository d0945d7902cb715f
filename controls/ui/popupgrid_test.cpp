/*
 * Tests the popup grid and the master-detail tree, partly through synthesized Qt events and partly
 * by direct calls. The PopupGrid fixture binds a two-record dataset and replaces table entries 2
 * to 8 with recorders, so its tests read from opened what would have been shown and meet no modal
 * dialog. The picture test keeps the standard table, and so needs a timer to close the real
 * dialog. The tree test stands apart and uses only client datasets and the tree view.
 */
#include "controls/ui/popupgrid.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <optional>

#include "base/fileenv.h"
#include "base/testdialogs.h"
#include "controls/colorpalette.h"
#include "controls/ui/dbgridedit.h"
#include "controls/ui/dbpicture.h"
#include "controls/ui/mdtree.h"
#include "controls/scanner_standin.h"
#include "data/dbtree.h"
#include "db/clientdataset.h"

namespace {

// sendEvent delivers at once, so the effects of the key can be checked as soon as this returns.
void Key(QWidget* w, int key, Qt::KeyboardModifiers m = Qt::NoModifier, const QString& text = {}) {
  QKeyEvent press(QEvent::KeyPress, key, m, text);
  QApplication::sendEvent(w, &press);
}

void Click(QWidget* w, QPoint p) {
  QMouseEvent down(QEvent::MouseButtonPress, QPointF(p), w->mapToGlobal(QPointF(p)), Qt::LeftButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(w, &down);
  // The release names the left button as its cause but lists no button as still held, as Qt does
  // for a real release.
  QMouseEvent up(QEvent::MouseButtonRelease, QPointF(p), w->mapToGlobal(QPointF(p)), Qt::LeftButton, Qt::NoButton,
                 Qt::NoModifier);
  QApplication::sendEvent(w, &up);
}

class PopupGrid : public ::testing::Test {
 protected:
  TColorPalette palette;
  TRecordedDialogs boxes;
  TKXClientDataSet ds;
  TDataSource source{&ds};
  std::unique_ptr<TPopupDBGrid> grid;
  std::vector<std::string> opened;

  // NAME (kind 0), CODE (kind 1), NOTE memo (kind 2), OK logical (kind 9).
  void SetUp() override {
    ds.FieldDefs().Add("NAME", ftString, 10);
    ds.FieldDefs().Add("CODE", ftString, 6);
    ds.FieldDefs().Add("NOTE", ftMemo);
    ds.FieldDefs().Add("OK", ftBoolean);
    ds.CreateDataSet();
    ds.FieldByName("CODE")->SetDisplayLabel("籍贯");
    // The first record has NOTE and OK null and the second has both set, which gives the tests a
    // null and a filled case by moving one record.
    ds.AppendRecord({Variant("张三"), Variant("11"), Variant::Null(), Variant::Null()});
    ds.AppendRecord({Variant("李四"), Variant::Null(), Variant("备注"), Variant(true)});
    ds.First();
    grid = std::make_unique<TPopupDBGrid>(palette, boxes);
    grid->resize(500, 240);
    grid->show();
    // ToggleLogical asks for keyboard focus, which a widget has only in the active window.
    // processEvents lets showing and activation take effect before a test starts.
    QApplication::setActiveWindow(grid.get());
    grid->setFocus();
    QApplication::processEvents();
    // The handler is set before SetDataSource, so it is in place when the grid makes its columns.
    grid->OnGetFieldShowKind = [](TKXColumn& c) {
      const std::string n = c.FieldName();
      c.SetShowKind(n == "CODE" ? 1 : n == "NOTE" ? 2 : n == "OK" ? 9 : 0);
    };
    grid->SetDataSource(&source);
    TShowKindEditors& e = grid->Editors();
    for (int k = 2; k <= 8; ++k) {
      // k is captured by value so that each recorder keeps its own number: kind 2 on NOTE logs
      // "edit2:NOTE".
      e.Editors[static_cast<std::size_t>(k)] = [this, k](TShowKindRequest& r) {
        opened.push_back("edit" + std::to_string(k) + ":" + r.Field.FieldName());
      };
      e.Viewers[static_cast<std::size_t>(k)] = [this, k](TShowKindRequest& r) {
        opened.push_back("view" + std::to_string(k) + ":" + r.Field.FieldName());
      };
    }
  }
  // The grid goes first, while the dataset, the data source and the list its recorders write to
  // still exist.
  void TearDown() override { grid.reset(); }

  QPoint CellCentre(int col, int row) {
    const TRect r = grid->CellRect(col, row);
    return QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
  }
  // Gives the raw grid column that CellRect and MoveCol take, which counts the indicator column as
  // well, or -1 for a field without a column.
  int RawCol(const char* field) {
    for (int i = 0; i < grid->Columns().Count(); ++i)
      if (grid->Columns()[i]->FieldName() == field) return i + grid->IndicatorOffset();
    return -1;
  }
};

TEST_F(PopupGrid, ClickAndSpaceOpenTheEditorOfTheKind) {
  // The note of this record is null, which keeps a viewer from opening but not an editor.
  Click(grid.get(), CellCentre(RawCol("NOTE"), 1));
  EXPECT_EQ(opened, (std::vector<std::string>{"edit2:NOTE"}));
  // The press set the flag, so false here shows that ShowFieldEditor cleared it on its way out.
  EXPECT_FALSE(grid->ClickedByMouse());
  opened.clear();
  Key(grid.get(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  EXPECT_EQ(opened, (std::vector<std::string>{"edit2:NOTE"}));
  // Space in an ordinary column starts typing.
  opened.clear();
  grid->MoveCol(RawCol("NAME"), 0);
  Key(grid.get(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(grid->EditorMode());
}

TEST_F(PopupGrid, LogicalCellsToggleFromTheKeyboardOnly) {
  const int ok = RawCol("OK");
  TField* f = ds.FieldByName("OK");
  // The first click only moves to the cell.
  Click(grid.get(), CellCentre(ok, 1));
  ASSERT_EQ(grid->Col(), ok);
  Click(grid.get(), CellCentre(ok, 1));  // the second click opens the editor
  // Two clicks have reached the cell and the value is still null, so neither of them toggled it.
  EXPECT_TRUE(f->IsNull());
  ASSERT_NE(grid->InplaceEditor(), nullptr);
  grid->InplaceEditor()->setFocus();
  ASSERT_TRUE(grid->InplaceEditor()->hasFocus());
  Key(grid->InplaceEditor(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  // A null value toggles to true, then back.
  EXPECT_TRUE(f->AsBoolean());
  Key(grid->InplaceEditor(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  EXPECT_FALSE(f->IsNull());
  EXPECT_FALSE(f->AsBoolean());
  // The value is false before this click, so a toggle by mouse would show up as true.
  Click(grid.get(), CellCentre(ok, 1));
  EXPECT_FALSE(f->AsBoolean());
}

TEST_F(PopupGrid, OnCellClickTakesOver) {
  std::vector<std::string> clicks;
  grid->OnCellClick = [&](TKXColumn& c) { clicks.push_back(c.FieldName()); };
  Click(grid.get(), CellCentre(RawCol("NOTE"), 1));
  Key(grid.get(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  // The click and the Space both pass through CellClick, so the handler sees NOTE twice and the
  // editor table is not used.
  EXPECT_EQ(clicks, (std::vector<std::string>{"NOTE", "NOTE"}));
  EXPECT_TRUE(opened.empty());
}

TEST_F(PopupGrid, ReadOnlyColumnsShowViewersAndNullShowsNothing) {
  std::vector<std::string> keyDowns;
  grid->OnEFKeyDown = [&](TKXColumn& c, bool) { keyDowns.push_back(c.FieldName()); };
  // RawCol counts the indicator column, so taking 1 off gives the index into Columns(): index 2 is
  // raw column 3 and comes back as 2.
  TKXColumn* note = grid->Columns()[RawCol("NOTE") - 1];
  ds.FieldByName("NOTE")->SetReadOnly(true);
  grid->ShowFieldEditor(*note);  // record 1: null
  EXPECT_TRUE(opened.empty());
  // The event comes before the null check, so it is recorded once although nothing opened.
  EXPECT_EQ(keyDowns, (std::vector<std::string>{"NOTE"}));
  // The second record has a note, so the same call now gets past the null check and reaches the
  // viewer.
  ds.Next();
  grid->ShowFieldEditor(*note);
  EXPECT_EQ(opened, (std::vector<std::string>{"view2:NOTE"}));
  EXPECT_EQ(keyDowns.size(), 2u);
  // A read-only grid shows the viewer and never calls it.
  ds.FieldByName("NOTE")->SetReadOnly(false);
  grid->SetReadOnly(true);
  // The column is fetched again after a change of the read-only state, so the test does not depend
  // on the old pointer staying valid.
  note = grid->Columns()[RawCol("NOTE") - 1];
  grid->ShowFieldEditor(*note);
  EXPECT_EQ(opened, (std::vector<std::string>{"view2:NOTE", "view2:NOTE"}));
  EXPECT_EQ(keyDowns.size(), 2u);
  // An editable column calls it before its editor opens.
  grid->SetReadOnly(false);
  note = grid->Columns()[RawCol("NOTE") - 1];
  grid->ShowFieldEditor(*note);
  EXPECT_EQ(opened.back(), "edit2:NOTE");
  // The count went to 1 for the null note and 2 for the viewer, stayed at 2 for the read-only
  // grid, and is 3 after the editor.
  EXPECT_EQ(keyDowns.size(), 3u);
}

// The standard picture editor of the grid scans through the table's scanner: its picture
// reaches a device only when the table's scanner finds one.
TEST(PopupGridPictures, TheStandardPictureEditorScansThroughTheTablesScanner) {
  TColorPalette palette;
  TKXClientDataSet ds;
  ds.FieldDefs().Add("PHOTO", ftGraphic);
  ds.CreateDataSet();
  ds.AppendRecord({Variant::Null()});
  TDataSource source{&ds};
  TRecordedDialogs boxes;
  TPopupDBGrid grid(palette, boxes);
  grid.OnGetFieldShowKind = [](TKXColumn& c) { c.SetShowKind(4); };
  grid.SetDataSource(&source);
  ASSERT_EQ(grid.Columns().Count(), 1);
  // Without a file layer from its owner the editor refuses rather than open.
  try {
    grid.ShowFieldEditor(*grid.Columns()[0]);
    FAIL() << "no error";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "网格没有给出读写文件的文件层");
  }
  grid.SetFieldFiles(&DefaultFileEnv());
  for (bool withDevice : {false, true}) {
    SCOPED_TRACE(withDevice ? "a device" : "no device");
    // The grid reads the scanner from its table at each opening, so the same grid serves both
    // passes.
    grid.Editors().Scanner =
        withDevice ? std::make_shared<TScanner>(std::make_unique<TStandInScannerBackend>(std::vector<std::string>{"平板扫描仪"}))
                   : nullptr;
    // It stays empty if no picture dialog comes up. Such a pass then fails, where a plain bool set
    // to false would look like a dialog without a device.
    std::optional<bool> offered;  // set by the dialog once it is up
    // The dialog's exec() holds the test inside ShowFieldEditor, so a timer running in that nested
    // event loop has to inspect and close it. A tick that finds no modal widget leaves the work to
    // the next.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal) return;
      if (auto* d = dynamic_cast<TGetPictDlg*>(modal))
        offered = d->DBPicture1().Scanner().HasSources();
      static_cast<QDialog*>(modal)->reject();
    });
    answer.start(10);
    grid.ShowFieldEditor(*grid.Columns()[0]);
    EXPECT_EQ(offered, std::optional<bool>(withDevice));
  }
}

TEST_F(PopupGrid, CodesOfALeafOnlyReferenceRefuseInnerNodes) {
  TShowKindEditors& e = grid->Editors();
  // The dictionary is null on purpose: the refusal depends only on the reference type and on
  // whether the chosen node has children.
  e.FindCodeClass = [](TField&, std::uint8_t& referType) -> TCodeClass* {
    referType = 2;
    return nullptr;
  };
  TCodeChoice answer{true, "1101", true};
  std::vector<std::string> shownCodes;
  // answer is captured by reference, so changing it below changes what the next pick returns.
  e.CodePicker = [&](TCodeClass*, const std::string& current, QWidget*) {
    shownCodes.push_back(current);
    return answer;
  };
  TKXColumn* code = grid->Columns()[RawCol("CODE") - 1];
  try {
    grid->ShowFieldEditor(*code);
    FAIL() << "no error";
  } catch (const std::exception& ex) {
    EXPECT_EQ(std::string(ex.what()), "字段 “籍贯” 的引用类型是 “叶代码引用” \r\n你必须选择最后一级节点，不能选择中间节点！");
  }
  // The choice was refused before the dataset was put into edit mode, so the old code is still
  // there.
  EXPECT_EQ(ds.FieldByName("CODE")->AsString(), "11");
  answer.HasChildren = false;
  grid->ShowFieldEditor(*code);
  EXPECT_EQ(ds.FieldByName("CODE")->AsString(), "1101");
  answer.Code.clear();
  grid->ShowFieldEditor(*code);
  EXPECT_TRUE(ds.FieldByName("CODE")->IsNull());
  // The picker receives the field's text at each opening: "11" twice, because the first choice was
  // refused, then the "1101" that was stored.
  EXPECT_EQ(shownCodes, (std::vector<std::string>{"11", "11", "1101"}));
  // Through a click the error is shown, not thrown.
  std::vector<std::string> shown;
  grid->ShowError = [&](const std::string& t) { shown.push_back(t); };
  answer = TCodeChoice{true, "12", true};
  Click(grid.get(), CellCentre(RawCol("CODE"), 1));
  EXPECT_EQ(shown.size(), 1u);
  // The refused "12" was not written, so the field keeps the null from the empty choice before.
  EXPECT_TRUE(ds.FieldByName("CODE")->IsNull());
}

// ---------------------------------------------------------------------------- master-detail tree

TEST(MDTree, ShowsTheWholeTreeAndPicksNodes) {
  auto root = TClientDS::Create();
  // Adds a named child under parent and returns it, so that a deeper level can be hung on the
  // result.
  auto node = [&](TClientDS& parent, const char* alias) {
    TClientDS* n = TClientDS::Create(parent);
    TDataSetNode values;
    values.AliasName = alias;
    n->SetNodeValues(values, "");
    parent.AddChild(n);
    return n;
  };
  TDataSetNode rootValues;
  rootValues.AliasName = "人员";
  root->SetNodeValues(rootValues, "");
  TClientDS* work = node(*root, "工作经历");
  node(*work, "职务");
  node(*root, "家庭成员");
  auto other = TClientDS::Create();

  TMDTreeView view;
  int clicks = 0;
  std::vector<TClientDS*> changes;
  view.OnClick = [&] { ++clicks; };
  view.OnNodeChange = [&](TClientDS* n) { changes.push_back(n); };
  view.SetClientDS(root.get());
  int items = 0, expanded = 0;
  for (QTreeWidgetItemIterator it(&view); *it; ++it) {
    ++items;
    expanded += (*it)->isExpanded() ? 1 : 0;
  }
  // The root, its two children and one grandchild make four items, and each must be expanded.
  EXPECT_EQ(items, 4);
  EXPECT_EQ(expanded, 4);
  EXPECT_EQ(view.GetSelectedClientDS(), root.get());
  EXPECT_EQ(view.topLevelItem(0)->child(0)->child(0)->text(0), QStringLiteral("职务"));
  // Filling the view selects the root, which counts as one click and one node change.
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(changes, (std::vector<TClientDS*>{root.get()}));
  // Setting the same root again must be ignored, or the click count would rise.
  view.SetClientDS(root.get());
  EXPECT_EQ(clicks, 1);
  view.SelectClientDS(work);
  EXPECT_EQ(view.GetSelectedClientDS(), work);
  // This dataset is not in the tree shown, so the selection ends up empty. It still counts as a
  // click: one for filling, one for work, one for this.
  view.SelectClientDS(other.get());
  EXPECT_EQ(view.GetSelectedClientDS(), nullptr);
  EXPECT_EQ(clicks, 3);
  // Removing the root being shown has to empty the view and drop its pointer to it.
  view.ClientDSRemoved(root.get());
  EXPECT_EQ(view.topLevelItemCount(), 0);
  EXPECT_EQ(view.ClientDS(), nullptr);
  EXPECT_FALSE(MDTreeIcon().isNull());
}

}  // namespace
