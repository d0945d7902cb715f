// The mapping dialogs offscreen over the sample person sent and received: the automatic
// maps with their mode images, the receive modes cycled, the field pairs by hand, the
// refusals ("没有定义字段对应关系", a node under an unmapped parent, a re-send by an
// ordinary user, edits of the received data) and the expression dialog of the condition.
#include <gtest/gtest.h>

#include <QApplication>
#include <QAction>
#include <QKeyEvent>
#include <QMouseEvent>
#include <memory>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>

#include "base/textcodec.h"
#include "controls/ui/clientdsgrid.h"
#include "controls/ui/dbgrid.h"
#include "controls/ui/mdgrids.h"
#include "controls/ui/mdtree.h"
#include "controls/ui/pickers.h"
#include "data/dbtree.h"
#include "db/field.h"
#include "exchange/generate.h"
#include "exchange/receive.h"
#include "exchange/receive_test_util.h"
#include "exchange/sampletree_test_util.h"
#include "exchange/subtable.h"
#include "exchange/ui/dsexprdlg.h"
#include "exchange/ui/mapdlgs.h"
#include "tools/sample/samplefixture.h"

namespace {

// Searches depth first, a node before its details and the details in child order, so the first
// node of that table wins. It compares DataSetName, not the alias. A null node comes back as null,
// so an empty tree gives nullptr.
TClientDS* OfTable(TClientDS* node, const std::string& table) {
  if (!node || node->DataSetName() == table) return node;
  for (int i = 0; i < node->GetChildCount(); ++i)
    if (TClientDS* n = OfTable(node->GetChild(i), table)) return n;
  return nullptr;
}

// Each test receives into the very tree its package was generated from, so the tables of both
// sides carry the same names and the automatic maps have something to match.
class MapWindow : public sample_test::SampleFolder {
 protected:
  // Generate comes last because it leaves db open besides writing the package, and Receive
  // dereferences db without a check.
  void SetUp() override {
    SampleFolder::SetUp();
    StartSupplier();
    package = Generate();
  }
  void TearDown() override {
    // As a member, db would otherwise live until the fixture is destroyed, which googletest does
    // after TearDown; the tree would then outlast the base fixture's cleanup.
    db.reset();
    SampleFolder::TearDown();
  }
  std::string Generate() {
    db = std::make_unique<TRootDB>();
    OpenSampleTree(*db);
    const std::string file = dir + "person.RPU";
    receive_test::GeneratePackage(*db, env, *sessions, file, false);
    return file;
  }
  // Receives the package with the mapping window shown: body works the window and
  // answers whether it was closed with OK.
  void Receive(const std::function<bool(TMapMtWindow&, TMapMtDlg&)>& body, bool allowEdit = false) {
    // The lambda takes the place of the modal window: it builds one, lets body work it, and
    // returns body's answer as the OK or Cancel of the mapping step. The window dies when the
    // lambda returns, so body must not keep references to it or its trees.
    TReceiveContext ctx{env, *sessions, nullptr, [&](TMapMtDlg& m) {
                          TMapMtWindow window(m, dialogs, env);
                          // Needed before body runs, as nothing here shows the window and the
                          // constructor alone does not fill the trees.
                          window.Setup();
                          return body(window, m);
                        }};
    TReceiveUI ui;
    ReceiveSubmission(*db, package, true, allowEdit, 1, ctx, ui);
  }
  // The node of a table in the tree a view shows.
  static TClientDS* NodeIn(TMDTreeView& tree, const std::string& table) { return OfTable(tree.ClientDS(), table); }
  // The page of the received data, read-only and editing.
  void CheckReceivedData(TMapMtWindow& w);
  // Gives the text of a thrown std::exception, or an empty string when fn returns normally.
  // Comparing the result with a message therefore also proves that something was thrown.
  static std::string MessageOf(const std::function<void()>& fn) {
    try {
      fn();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  std::unique_ptr<TRootDB> db;
  // One session list serves both generating the package and receiving it.
  std::shared_ptr<TPDXSessionList> sessions = NewPDXSessionList(env);
  std::string package;
};

TEST_F(MapWindow, TheAutomaticMapsShowWithTheirModesAndDoubleClickCyclesThem) {
  // Set inside the window's callback. Without the check at the end, a receive that stopped before
  // the mapping step would let the test pass with nothing checked.
  bool shown = false;
  Receive([&](TMapMtWindow& w, TMapMtDlg& m) {
    shown = true;
    EXPECT_EQ(w.windowTitle().toStdString(), "字段映射");
    EXPECT_EQ(w.Pages().currentIndex(), 0);  // maps present: the first page
    EXPECT_EQ(w.Pages().tabText(2).toStdString(), "文件中的数据");
    EXPECT_EQ(m.Maps()->Count(), 6);
    // Despite the variable's name these are table names, since NodeIn goes by DataSetName.
    for (const char* alias : {"A01", "A08", "A19", "A79", "A14", "A15"})
      EXPECT_EQ(w.ModeImageOf(NodeIn(w.MapTree(), alias)), TMapMtWindow::imOverwrite) << alias;
    TClientDS* a08 = NodeIn(w.MapTree(), "A08");
    w.MapTree().SelectClientDS(a08);
    EXPECT_TRUE(w.DefineButton().isEnabled());
    // A result of 0 from rfind with start 0 means the text begins with the prefix; the number
    // after it is left open.
    EXPECT_EQ(w.CountMemo().toPlainText().toStdString().rfind("记录个数：", 0), 0u);
    // A08 starts as overwrite, so the first double-click gives skip, the second ask, and the third
    // comes round to overwrite again.
    const int expected[] = {TMapMtWindow::imSkip, TMapMtWindow::imAsk, TMapMtWindow::imOverwrite};
    for (int image : expected) {
      w.CycleMode();
      EXPECT_EQ(w.ModeImageOf(a08), image);
    }
    // Cycling A08 leaves the mode of a sibling alone.
    EXPECT_EQ(w.ModeImageOf(NodeIn(w.MapTree(), "A19")), TMapMtWindow::imOverwrite);
    // The tree stays expanded.
    QTreeWidgetItem* top = w.MapTree().topLevelItem(0);
    top->setExpanded(false);
    EXPECT_TRUE(top->isExpanded());
    return false;
  });
  EXPECT_TRUE(shown);
}

TEST_F(MapWindow, ANodeUnderAnUnmappedParentCannotBeMappedAndDoubleClickOnItChangesNothing) {
  Receive([&](TMapMtWindow& w, TMapMtDlg& m) {
    // Only the schools are mapped: the root is not, so its other details cannot be.
    TMapNode kept = m.Maps()->Items(1);
    // kept is a copy, so its alias names and fields survive the clearing of the list it came from.
    m.Maps()->Clear();
    TMapNode& schools = m.Maps()->Add(kept.SourceAlias, kept.TargetAlias);
    // A pair is one name in each list, so both lists have to be carried over to the new map.
    schools.SourceFields = kept.SourceFields;
    schools.TargetFields = kept.TargetFields;
    // The maps were changed behind the window's back, so it has to be told to work out its images
    // again.
    w.UpdateModeImages();
    TClientDS* schoolsNode = w.MapTree().ClientDS()->FindByAlias(kept.SourceAlias);
    // Takes whichever detail is not the mapped one: with A19 mapped it is A08, with any other
    // table it is A19.
    TClientDS* other = NodeIn(w.MapTree(), schoolsNode->DataSetName() == "A19" ? "A08" : "A19");
    w.MapTree().SelectClientDS(other);
    EXPECT_FALSE(w.DefineButton().isEnabled());
    EXPECT_TRUE(w.CountMemo().toPlainText().isEmpty());
    // The double-click must not create a map as a side effect, hence the count of 1 checked below.
    w.CycleMode();
    EXPECT_EQ(w.ModeImageOf(other), TMapMtWindow::imUnmapped);
    EXPECT_EQ(m.Maps()->Count(), 1);
    w.MapTree().SelectClientDS(schoolsNode);
    EXPECT_TRUE(w.DefineButton().isEnabled());
    // The field map refuses a node whose parent is not mapped either.
    TDSMapDlg dlg;
    EXPECT_EQ(MessageOf([&] { dlg.Setup(*m.Maps(), *other, *m.Local()); }), map_text::InvalidNode);
    return false;
  });
}

TEST_F(MapWindow, OkWithAMapWithoutPairsSelectsItAndSaysSo) {
  // Starts as true so that the final check fails if the window is never shown.
  bool closed = true;
  Receive([&](TMapMtWindow& w, TMapMtDlg& m) {
    TClientDS* family = NodeIn(w.MapTree(), "A79");
    // The map stays in the list with no pairs, which is the state Confirm has to refuse; removing
    // the map would make the node merely unmapped.
    m.Maps()->Items(m.Maps()->FindBySource(family->AliasName())).ClearPairs();
    EXPECT_EQ(MessageOf([&] { w.Confirm(); }), map_text::NoPairs);
    EXPECT_EQ(w.Pages().currentIndex(), 1);
    EXPECT_EQ(w.MapTree().GetSelectedClientDS(), family);
    // Read here because the window no longer exists once Receive returns.
    closed = w.result() == QDialog::Accepted;
    // Cancelled: nothing is received.
    return false;
  });
  EXPECT_FALSE(closed);
}

TEST_F(MapWindow, PickingOtherNodesThrowsTheMapsAway) {
  Receive([&](TMapMtWindow& w, TMapMtDlg& m) {
    // A mode other than 0 is set first, so that the 0 expected later can tell a fresh map from one
    // carried over.
    m.Maps()->Items(1).ReceiveMode = 2;
    // The maps are checked after both picks, since between them the received A08 is paired with
    // the local node selected before.
    w.SourceTree().SelectClientDS(NodeIn(w.SourceTree(), "A08"));
    w.TargetTree().SelectClientDS(NodeIn(w.TargetTree(), "A08"));
    EXPECT_EQ(m.Maps()->Count(), 1);
    EXPECT_EQ(m.Maps()->Items(0).SourceAlias, NodeIn(w.SourceTree(), "A08")->AliasName());
    EXPECT_EQ(m.Maps()->Items(0).ReceiveMode, 0);
    // The second page shows just the picked branch, with A08 as its top node.
    EXPECT_EQ(w.MapTree().ClientDS()->DataSetName(), "A08");
    return false;
  });
}

TEST_F(MapWindow, OnlyASupervisorMayResendAndOnlyWithACondition) {
  Receive([&](TMapMtWindow& w, TMapMtDlg& m) {
    EXPECT_FALSE(w.FilterButton().isEnabled());
    // setChecked emits no clicked signal, so the command that a real click would start is called
    // by hand on the next line.
    w.TypeItem(1).setChecked(true);
    w.ReceiveTypeClicked(1);
    EXPECT_TRUE(w.FilterButton().isEnabled());
    EXPECT_EQ(MessageOf([&] { w.Confirm(); }), map_text::NoCondition);
    // The condition dialog over the local root, logical only.
    w.ShowCondition = [](QDialog& d) {
      // Casting to a reference throws std::bad_cast if the window opens some other dialog, so a
      // wrong dialog cannot pass unnoticed.
      auto& dlg = dynamic_cast<TGetDSExprDlg&>(d);
      EXPECT_EQ(dlg.WantedTypes, ExprTypeBit(evtLogical));
      EXPECT_EQ(dlg.DataSet()->FieldByName("A01__A0100") != nullptr, true);
      dlg.SetExprText("A01__A0101 = '张三'");
      // Confirm checks the expression as the OK button would, and its answer tells EditCondition
      // whether to take the text over.
      return dlg.Confirm();
    };
    w.EditCondition();
    EXPECT_EQ(m.DeleteCondition, "A01__A0101 = '张三'");
    // The same call that raised NoCondition above now closes the window, the condition being the
    // difference.
    EXPECT_TRUE(w.Confirm());
    EXPECT_EQ(m.ReceiveTypeItem, 1);
    return false;  // the re-send itself needs an SQL server
  });
  // The old tree is released before the supplier changes and a new one is opened afterwards. The
  // package written in SetUp is used again.
  db.reset();
  StartSupplier("clerk", "Clerk2026");
  db = std::make_unique<TRootDB>();
  OpenSampleTree(*db);
  // Drops earlier messages, so that the comparison at the end sees just the refusal.
  dialogs.Clear();
  Receive([&](TMapMtWindow& w, TMapMtDlg&) {
    w.TypeItem(1).setChecked(true);
    w.ReceiveTypeClicked(1);
    // The refused choice falls back to item 0, which also leaves the condition button off.
    EXPECT_TRUE(w.TypeItem(0).isChecked());
    EXPECT_FALSE(w.FilterButton().isEnabled());
    return false;
  });
  EXPECT_EQ(dialogs.CaptionedMessages(), (std::vector<std::string>{"提示:只有超级用户才可以使用“重新报送”"}));
}

// A void function because the ASSERT macros leave by a plain return, which a callback answering
// bool cannot contain. A failed ASSERT ends this function, not the calling test.
void MapWindow::CheckReceivedData(TMapMtWindow& w) {
  EXPECT_TRUE(w.EditButton().isEnabled());
  gui::TMDGrids& grids = w.DataView().Grids();
  EXPECT_TRUE(grids.GridsReadOnly());
  EXPECT_EQ(grids.CurrentClientDS(), w.DataTree().ClientDS());
  // The schools picked: the person's grid above the schools' grid.
  TClientDS* person = w.DataTree().ClientDS();
  TClientDS* schools = NodeIn(w.DataTree(), "A08");
  w.DataTree().SelectClientDS(schools);
  // There is one grid per level from the top node down to the picked one, so a direct detail of
  // the person gives two.
  ASSERT_EQ(grids.LevelCount(), 2);
  EXPECT_EQ(grids.GetGridClientDS(0), person);
  EXPECT_EQ(grids.GetGridClientDS(1), schools);
  EXPECT_EQ(grids.GetGrid(1)->DataSource()->DataSet(), schools->DataSet());
  EXPECT_TRUE(grids.GetGrid(1)->ReadOnly());
  // A click on a grid's top-left cell leaves its filter, in the grids shown at first
  // and in those made later.
  for (TClientDS* node : {schools, NodeIn(w.DataTree(), "A19")}) {
    w.DataTree().SelectClientDS(node);
    for (int i = 0; i < grids.LevelCount(); ++i) {
      TClientDS* shown = grids.GetGridClientDS(i);
      // The condition holds for every row, so the filter can be on without changing what the grid
      // shows.
      shown->SetFilter("1 = 1");
      shown->SetFiltered(true);
      grids.GetGrid(i)->CornerClick();
      EXPECT_TRUE(shown->Filtered()) << shown->AliasName();
      // The filter is taken off again so that it does not reach the row count and first value
      // recorded below.
      shown->SetFiltered(false);
      shown->SetFilter("");
    }
  }
  // The loop ended on A19; the rest needs the schools back in the lower grid.
  w.DataTree().SelectClientDS(schools);
  ASSERT_EQ(grids.LevelCount(), 2);

  TDataSet* ds = schools->DataSet();
  ds->First();
  // The first row's value and the row count are the yardstick for the refused edits that follow.
  const std::string first = ds->Fields()[1]->AsString();
  const int rows = ds->RecordCount();
  w.EditButton().click();
  EXPECT_EQ(w.EditButton().text().toStdString(), map_text::EndEdit);
  EXPECT_FALSE(grids.GridsReadOnly());
  gui::TClientDSGrid* grid = grids.GetGrid(1);
  auto key = [](Qt::Key k, const char* text = "", Qt::KeyboardModifiers m = Qt::NoModifier) {
    return std::make_shared<QKeyEvent>(QEvent::KeyPress, k, m, QString::fromUtf8(text));
  };
  // Without an open cell editor the grid itself takes the editor's cases, so they still run.
  QWidget* editor = grid->InplaceEditor() ? static_cast<QWidget*>(grid->InplaceEditor()) : grid;
  struct Case {
    const char* what;
    QWidget* target;
    std::shared_ptr<QEvent> event;  // none: the batch change command of the grid's menu
    // True when the attempt must bring exactly one read-only message; false for copying and
    // moving, which must pass silently.
    bool refused;
  } cases[] = {
      {"a character", grid, key(Qt::Key_X, "x"), true},
      {"a character in the cell editor", editor, key(Qt::Key_Y, "y"), true},
      {"F2", grid, key(Qt::Key_F2), true},
      {"Delete", grid, key(Qt::Key_Delete), true},
      {"Ctrl+Delete", grid, key(Qt::Key_Delete, "", Qt::ControlModifier), true},
      {"Insert", grid, key(Qt::Key_Insert), true},
      {"a paste into the cell editor", editor, key(Qt::Key_V, "", Qt::ControlModifier), true},
      {"a copy", grid, key(Qt::Key_C, "", Qt::ControlModifier), false},
      {"a double-click", grid,
       std::make_shared<QMouseEvent>(QEvent::MouseButtonDblClick, QPointF(60, 40), QPointF(60, 40),
                                     Qt::LeftButton, Qt::LeftButton, Qt::NoModifier),
       true},
      {"the batch change", grid, nullptr, true},
      {"a move down", grid, key(Qt::Key_Down), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dialogs.Clear();
    if (c.event) {
      // sendEvent delivers at once and leaves the event with its owner, so the messages can be
      // compared right after it and the shared pointer frees it.
      QApplication::sendEvent(c.target, c.event.get());
    } else {
      QAction* batch = grid->MenuItem("MModSel");
      ASSERT_NE(batch, nullptr);
      // The command has to be enabled, since triggering a disabled action does nothing and no
      // refusal would appear.
      EXPECT_TRUE(batch->isEnabled());
      batch->trigger();
    }
    EXPECT_EQ(dialogs.CaptionedMessages(), c.refused ? std::vector<std::string>{std::string("提示:") + map_text::ReadOnlyData}
                                          : std::vector<std::string>{});
    // Still browsing means the attempt was stopped before the dataset entered an edit or insert,
    // so there is nothing to cancel.
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_EQ(ds->RecordCount(), rows);
  }
  // The move down may have left the cursor on another row.
  ds->First();
  EXPECT_EQ(ds->Fields()[1]->AsString(), first);
  w.EditButton().click();
  EXPECT_EQ(w.EditButton().text().toStdString(), map_text::StartEdit);
  EXPECT_TRUE(grids.GridsReadOnly());
  // Read-only again, keys do nothing and say nothing.
  dialogs.Clear();
  QKeyEvent x(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
  QApplication::sendEvent(grid, &x);
  EXPECT_TRUE(dialogs.Messages().empty());
  EXPECT_EQ(ds->State(), dsBrowse);
}

TEST_F(MapWindow, TheReceivedDataIsShownReadOnlyAndEditsAreRefused) {
  Receive(
      [&](TMapMtWindow& w, TMapMtDlg&) {
        CheckReceivedData(w);
        return false;
      },
      true);
// Without AllowEdit the button stays off.
  Receive([&](TMapMtWindow& w, TMapMtDlg&) {
    EXPECT_FALSE(w.EditButton().isEnabled());
    return false;
  });
}

TEST_F(MapWindow, HandPairsNeedTheSameTypeAndComeBackAtTheEnd) {
  Receive([&](TMapMtWindow& w, TMapMtDlg& m) {
    TClientDS* node = NodeIn(w.MapTree(), "A08");
    // A reference to the live map, so what the dialog does to the pairs shows here directly.
    TMapNode& map = m.Maps()->Items(m.Maps()->FindBySource(node->AliasName()));
    TDSMapDlg dlg;
    dlg.Setup(*m.Maps(), *node, *m.Local());
    EXPECT_EQ(dlg.windowTitle().toStdString(), node->AliasName() + "  的字段对应");
    EXPECT_EQ(dlg.ComboBox1().count(), 1);  // no other local detail is free
    EXPECT_EQ(dlg.PairList().count(), map.PairCount());
    // Copied, because RemovePair takes the name out of the list.
    const std::string first = map.SourceFields[0];
    // Removed, the pair's fields go back into the boxes; added again, it comes last.
    dlg.PairList().setCurrentRow(0);
    EXPECT_TRUE(dlg.RemoveButton().isEnabled());
    dlg.RemovePair();
    EXPECT_EQ(map.IndexOfSource(first), -1);
    // A removed field is put at the end of its box, so the last entry on each side is the pair
    // just removed.
    dlg.ReceivedFields().setCurrentIndex(dlg.ReceivedFields().count() - 1);
    dlg.LocalFields().setCurrentIndex(dlg.LocalFields().count() - 1);
    EXPECT_TRUE(dlg.AddButton().isEnabled());
    dlg.AddPair();
    // Pairs a, b, c become b, c after the removal and b, c, a after adding a again.
    EXPECT_EQ(map.SourceFields.back(), first);
    EXPECT_EQ(dlg.PairList().count(), map.PairCount());
    EXPECT_TRUE(dlg.Changed());
    return false;
  });
}

TEST_F(MapWindow, ASmallintAndAnIntegerPairOnlyAutomatically) {
  // A received dataset of its own, whose number is a smallint where the local one is an
  // integer.
  TClientDS* local = OfTable(db->Root(), "A08");
  ASSERT_NE(local, nullptr);
  TField* seq = local->DataSet()->FieldByName("A08__A0800");
  ASSERT_EQ(seq->DataType(), ftInteger);
  auto root = TClientDS::Create();
  TDataSetNode values;
  values.DataSetName = "A01";
  // The aliases are borrowed from the local nodes, so the map can be looked up below by the local
  // alias.
  values.AliasName = db->Root()->AliasName();
  root->SetNodeValues(values, "");
  auto a01 = std::make_unique<TKXClientDataSet>();
  a01->FieldDefs().Add("A01__A0100", ftString, 20);
  a01->CreateDataSet();
  root->SetDataSet(std::move(a01));
  TClientDS* child = TClientDS::Create(*root);
  root->AddChild(child);
  values.DataSetName = "A08";
  values.AliasName = local->AliasName();
  child->SetNodeValues(values, "");
  auto a08 = std::make_unique<TKXClientDataSet>();
  // The one difference that matters: ftSmallint here against the ftInteger asserted for the local
  // field.
  a08->FieldDefs().Add("A08__A0800", ftSmallint);
  a08->FieldDefs().Add("A08__A0100", ftString, 20);
  a08->CreateDataSet();
  child->SetDataSet(std::move(a08));
  TMDMaps maps;
  BuildAutomaticMaps(maps, *root, *db->Root());
  TMapNode& map = maps.Items(maps.FindBySource(local->AliasName()));
  ASSERT_GE(map.IndexOfSource("A08__A0800"), 0);  // automatically: compatible
  TDSMapDlg dlg;
  dlg.Setup(maps, *child, *db);
  // The list shows the pairs in the map's order, so a pair's index is also its row.
  dlg.PairList().setCurrentRow(map.IndexOfSource("A08__A0800"));
  dlg.RemovePair();
  dlg.ReceivedFields().SetSelectedFieldName("A08__A0800");
  dlg.LocalFields().SetSelectedFieldName("A08__A0800");
  // Both fields are shown to be selected first, so the disabled button below is due to their types
  // and not to a missing choice.
  EXPECT_EQ(dlg.ReceivedFields().GetSelectedFieldName(), "A08__A0800");
  EXPECT_EQ(dlg.LocalFields().GetSelectedFieldName(), "A08__A0800");
  EXPECT_FALSE(dlg.AddButton().isEnabled());
  // Called past the disabled button: the command checks the types itself and adds nothing.
  dlg.AddPair();
  EXPECT_EQ(map.IndexOfSource("A08__A0800"), -1);
  // Another local node drops the pairs and pairs afresh; in mode 1 only the pairs show.
  map.ReceiveMode = 1;
  // The dialog is set up again because the mode was changed in the map, outside the dialog.
  dlg.Setup(maps, *child, *db);
  EXPECT_FALSE(dlg.ReceivedFields().isEnabled());
  EXPECT_FALSE(dlg.AddButton().isEnabled());
  EXPECT_FALSE(dlg.PairList().isEnabled());
}

class ExprDialog : public receive_test::SampleTree {
 protected:
  void SetUp() override {
    SampleTree::SetUp();
    dlg = std::make_unique<TGetDSExprDlg>(dialogs, DefaultFileEnv(), nullptr, &GetSupplyer());
    dlg->SetDataSet(db->Root()->DataSet());
  }
  void TearDown() override {
    // The dialog works on the root's dataset, so it goes before the tree does.
    dlg.reset();
    SampleTree::TearDown();
  }
  std::unique_ptr<TGetDSExprDlg> dlg;
};

TEST_F(ExprDialog, TheFormatTravelsBesideTheExpressionAndFunctionsTakeTheCaret) {
  // The three exclamation marks divide the text: what stands before them goes to the editor, the
  // %d after them to the format box, and GetExprText joins the two again.
  dlg->SetExprText("A01__A0101 + 'x'!!!%d");
  EXPECT_EQ(dlg->ExprEdit().toPlainText().toStdString(), "A01__A0101 + 'x'");
  EXPECT_EQ(dlg->FormatBox().currentText().toStdString(), "%d");
  EXPECT_EQ(dlg->GetExprText(), "A01__A0101 + 'x'!!!%d");
  // An expression without the divider must clear the format left from the one before.
  dlg->SetExprText("1 = 1");
  EXPECT_EQ(dlg->FormatBox().currentText().toStdString(), "");
  ASSERT_GT(dlg->FunList().count(), 0);
  ASSERT_GT(dlg->OptList().count(), 0);
  dlg->SetExprText("");
  dlg->FunctionChosen(0);
  const std::string name = dlg->FunList().itemText(0).toStdString();
  EXPECT_EQ(dlg->ExprEdit().toPlainText().toStdString(), name + "()");
  // The caret belongs between the brackets, ready for the argument: a name of 3 letters gives 5
  // characters and position 4.
  EXPECT_EQ(dlg->ExprEdit().textCursor().position(), dlg->ExprEdit().toPlainText().size() - 1);
  EXPECT_GT(dlg->FieldList().count(), 0);
}

TEST_F(ExprDialog, TheResultTypeIsCheckedAndASyntaxErrorPlacesTheCaret) {
  dlg->WantedTypes = ExprTypeBit(evtLogical);
  // A valid expression, but a number where a logical value is wanted. This is refused by a message
  // and false, while the syntax error below is thrown.
  dlg->SetExprText("1 + 2");
  EXPECT_FALSE(dlg->Confirm());
  EXPECT_EQ(dialogs.CaptionedMessages(), (std::vector<std::string>{"表达式输入:表达式结果类型与希望类型不符。"}));
  EXPECT_NE(dlg->result(), QDialog::Accepted);
  dlg->SetExprText("A01__A0101 = ");
  EXPECT_THROW(dlg->Confirm(), std::exception);
  EXPECT_GT(dlg->ExprEdit().textCursor().position(), 0);
  dlg->SetExprText("A01__A0101 = '张三'");
  EXPECT_TRUE(dlg->Confirm());
  TGetDSExprDlg none(dialogs, DefaultFileEnv());
  // With no dataset set, Confirm raises instead of answering false.
  EXPECT_THROW(none.Confirm(), Exception);
}

TEST_F(ExprDialog, FilesAreReadAndWrittenInTheStoredCoding) {
  dlg->SetExprText("A01__A0101 = '张三'\n.OR. 1 = 2");
  const std::string file = dir + "cond.exp";
  dlg->SaveFile(file);
  // On disk each line feed becomes CR LF, the last line gets one too, and the text is GBK rather
  // than UTF-8.
  EXPECT_EQ(env.ReadFile(file), gbk::Encode("A01__A0101 = '张三'\r\n.OR. 1 = 2\r\n"));
  dlg->SetExprText("");
  dlg->ReadFile(file);
  // Compares just the beginning, which leaves open how the line ends come back from the file.
  EXPECT_EQ(dlg->ExprEdit().toPlainText().toStdString().rfind("A01__A0101 = '张三'", 0), 0u);
}

}  // namespace
