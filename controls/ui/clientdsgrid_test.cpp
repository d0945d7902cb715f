// The grid over a node of the sample person's tree: status, menu, card mode, finding,
// filters, selection and the frame of long operations, driven offscreen.
#include "controls/ui/clientdsgrid.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

#include "base/exception.h"
#include "base/testdialogs.h"
#include "controls/colorpalette.h"
#include "controls/ui/editarea.h"
#include "controls/ui/griddialogs_test_support.h"
#include "controls/ui/progressdlg.h"
#include "controls/ui/simpleexprdlg.h"
#include "controls/ui/sampletree_fixture.h"
#include "data/dbtree.h"
#include "db/field.h"
#include "expr/exprassist.h"
#include "gui/testsupport.h"
#include "report/ui/exprdlg.h"
#include "base/fileenv.h"
#include "reportkinds/ui/griddialogs.h"

namespace {

using namespace gui;

class TypedAnswers : public TExprAssistorUI {
 public:
  std::vector<std::string> answers;
  bool Take(std::string& v) {
    if (answers.empty()) return false;
    v = answers.front();
    answers.erase(answers.begin());
    return true;
  }
  bool PickCode(const std::string&, const std::string&, std::string& code) override { return Take(code); }
  bool InputValue(const std::string&, const std::string&, std::string& v) override { return Take(v); }
  bool InputWithHistory(const std::string&, const std::string&, std::string& v) override { return Take(v); }
  bool PickDate(const std::string&, TDateTime&) override { return false; }
};

class ClientGrid : public sample_test::SampleTree {
 protected:
  void SetUp() override {
    SampleTree::SetUp();
    dialogs.DefaultAnswer = true;  // every question is answered Yes
    RegisterColors(palette, StandardColorDefaults());
    grid = std::make_unique<TClientDSGrid>(palette, gridDialogs, dialogs);
    grid->resize(640, 300);
    grid->ShowError = [this](const std::string& text) { errors.push_back(text); };
    grid->AskCondition = [this](TClientDSGrid&, const std::string& start) -> std::optional<std::string> {
      asked.push_back(start);
      return answer;
    };
    grid->show();
  }
  void TearDown() override {
    grid.reset();
    SampleTree::TearDown();
  }
  TClientDS* Node(const char* alias) { return db.Root()->FindByAlias(alias); }
  void Bind(TClientDS* node) {
    grid->SetClientDS(node);
    QApplication::processEvents();
  }
  // The status label as the next painting leaves it.
  std::string Status() {
    grid->repaint();
    return grid->Label2Panel().text().toStdString();
  }
  void Trigger(const std::string& item) {
    grid->PrepareMenu(false, nullptr, true);
    QAction* a = grid->MenuItem(item);
    ASSERT_NE(a, nullptr) << item;
    ASSERT_TRUE(a->isEnabled()) << item;
    a->trigger();
    WaitForOperation();
  }
  void WaitForOperation() {
    for (int i = 0; i < 1000 && grid->OperationRunning(); ++i) QApplication::processEvents(QEventLoop::AllEvents, 5);
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  TColorPalette palette;
  reportkinds::TReportGridDialogs gridDialogs{dialogs, DefaultFileEnv()};
  grid_test::TAskedGridDialogs askedDialogs;
  TRecordedDialogs dialogs;
  std::unique_ptr<TClientDSGrid> grid;
  std::optional<std::string> answer;
  std::vector<std::string> asked;
  std::vector<std::string> errors;
};

TEST_F(ClientGrid, TheStatusShowsTheRecordsAndTheSelection) {
  EXPECT_EQ(grid->StatusText(), " - ");
  Bind(Node("年度考核"));
  EXPECT_EQ(Status(), "显示 5");
  EXPECT_EQ(grid->LabelText(), "年度考核");
  grid->SetCurrentRowSelected(true);
  EXPECT_EQ(Status(), "显示 5/选中 1");
  // Unbinding clears the name and the dynamic items.
  Bind(db.Root());
  EXPECT_NE(grid->MenuItem("MFixedExprFilter0"), nullptr);  // the root's card layout
  grid->SetClientDS(nullptr);
  EXPECT_EQ(grid->LabelText(), "");
  EXPECT_EQ(grid->MenuItem("MFixedExprFilter0"), nullptr);
}

TEST_F(ClientGrid, TheRootsMenuListsItsCardLayoutAndTheColumnsTakeTheirKinds) {
  Bind(db.Root());
  grid->PrepareMenu(false, nullptr, true);
  QAction* layouts = grid->MenuItem("MEditDataSet");
  ASSERT_TRUE(layouts->isVisible());
  QStringList captions;
  for (QAction* a : layouts->menu()->actions()) captions << a->text();
  EXPECT_TRUE(captions.contains("基本情况卡片")) << captions.join(",").toStdString();
  // The root has no master: no link item; nothing plugged in: statistics disabled.
  EXPECT_FALSE(grid->MenuItem("MLinkMaster")->isVisible());
  EXPECT_TRUE(grid->MenuItem("MSimple")->isVisible());
  EXPECT_FALSE(grid->MenuItem("MSimple")->isEnabled());
  int runs = 0;
  grid->SetCommand("MSimple", [&](TClientDSGrid& g) {
    ++runs;
    EXPECT_EQ(g.ClientDS(), db.Root());
  });
  Trigger("MSimple");
  EXPECT_EQ(runs, 1);

  Bind(family);
  std::map<std::string, int> kinds;
  for (int i = 0; i < grid->Columns().Count(); ++i)
    kinds[grid->Columns()[i]->FieldName()] = grid->Columns()[i]->ShowKind();
  EXPECT_EQ(kinds["A79__A7911"], 1);
  EXPECT_EQ(kinds["A79__A7907"], 7);
  EXPECT_EQ(kinds["A79__A7904"], 0);
  grid->PrepareMenu(false, nullptr, true);
  EXPECT_TRUE(grid->MenuItem("MLinkMaster")->isVisible());
  EXPECT_TRUE(grid->MenuItem("MLinkMaster")->isChecked());
}

TEST_F(ClientGrid, SelectingByConditionAndShowingOnlyTheSelectedRows) {
  Bind(family);
  family->SetFilter("A79__A7900 >= 2");
  family->SetFiltered(true);
  EXPECT_EQ(Status(), "显示 3");
  answer = "A79__A7911='13'";
  Trigger("MSelExpr");
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(Status(), "显示 3/选中 2");
  Trigger("MShowSel");
  EXPECT_TRUE(grid->IsShowSelectedOnly());
  EXPECT_EQ(Status(), "显示 2/选中 2");
  grid->SetCommand("MDelSel", [](TClientDSGrid&) {});  // plugged in by the batch tools
  grid->PrepareMenu(false, nullptr, true);
  EXPECT_TRUE(grid->MenuItem("MShowSel")->isChecked());
  EXPECT_FALSE(grid->MenuItem("MSelExpr")->isEnabled());
  EXPECT_TRUE(grid->MenuItem("MDelSel")->isEnabled());
  Trigger("MShowSel");
  EXPECT_FALSE(grid->IsShowSelectedOnly());
  EXPECT_TRUE(family->Filtered());
  EXPECT_EQ(family->GetFilter(), "A79__A7900 >= 2");
  EXPECT_EQ(Status(), "显示 3/选中 2");
  // A second selection adds to the first.
  answer = "A79__A7904='李国强'";
  family->SetFiltered(false);
  Trigger("MSelExpr");
  EXPECT_EQ(Status(), "显示 4/选中 3");
  // A cancelled condition selects nothing more.
  answer.reset();
  Trigger("MSelExpr");
  EXPECT_EQ(grid->SelectedRows().Count(), 3);
}

TEST_F(ClientGrid, ShowingOnlyTheSelectedRowsBelongsToTheNodeNotTheGrid) {
  Bind(family);
  family->SetFilter("A79__A7900 >= 2");
  family->SetFiltered(true);
  answer = "A79__A7911='13'";
  Trigger("MSelExpr");
  Trigger("MShowSel");
  TDataSet& ds = *family->GetDataSet();
  ASSERT_EQ(ds.RecordCount(), 2);
  // A second grid on the node sees it.
  TClientDSGrid other(palette, gridDialogs, dialogs);
  other.SetClientDS(family);
  EXPECT_TRUE(other.IsShowSelectedOnly());
  other.PrepareMenu(false, nullptr, true);
  EXPECT_TRUE(other.MenuItem("MShowSel")->isChecked());
  EXPECT_TRUE(other.MenuItem("MShowSel")->isEnabled());
  EXPECT_FALSE(other.MenuItem("MSelExpr")->isEnabled());
  // The first grid bound elsewhere and back: the node still shows only those rows; the
  // grid's own selection stayed with the other data.
  Bind(Node("年度考核"));
  EXPECT_FALSE(grid->IsShowSelectedOnly());
  EXPECT_EQ(grid->SelectedRows().Count(), 0);
  EXPECT_TRUE(family->ShowSelectedOnly());
  EXPECT_EQ(ds.RecordCount(), 2);
  Bind(family);
  EXPECT_TRUE(grid->IsShowSelectedOnly());
  EXPECT_EQ(Status(), "显示 2");
  // The grid that switched it on gone: the rows still show, and the other grid switches
  // it off, which gives the node its filter back.
  grid.reset();
  ds.First();
  EXPECT_EQ(ds.RecordCount(), 2);
  other.SetShowSelectedOnly(false);
  EXPECT_FALSE(family->ShowSelectedOnly());
  EXPECT_TRUE(family->Filtered());
  EXPECT_EQ(family->GetFilter(), "A79__A7900 >= 2");
  EXPECT_EQ(ds.RecordCount(), 3);
}

TEST_F(ClientGrid, AFixedFilterCancelledWhileShowingTheSelectionShowsItAgain) {
  Bind(family);
  answer = "A79__A7911='13'";
  Trigger("MSelExpr");
  Trigger("MShowSel");
  TDataSet& ds = *family->GetDataSet();
  ASSERT_EQ(ds.RecordCount(), 2);
  // Another grid on the node, without a selection of its own, applies a filter whose
  // constant asks for a value, and the question is cancelled.
  cdsgrid::AddMyFilter(*family, "按姓名", "A79__A7904='x'?文本输入-姓名-?");
  TClientDSGrid other(palette, gridDialogs, dialogs);
  other.SetClientDS(family);
  TypedAnswers none;
  other.AssistorUI = &none;
  other.ApplyMyFilter(0);
  EXPECT_TRUE(family->ShowSelectedOnly());
  EXPECT_EQ(ds.RecordCount(), 2);
}

TEST_F(ClientGrid, FindingLandsOnTheMatchAndSaysWhenThereIsNone) {
  TClientDS* rewards = Node("奖惩情况");
  Bind(rewards);
  grid->PrepareMenu(false, nullptr, true);
  EXPECT_FALSE(grid->MenuItem("MFNext")->isEnabled());
  answer = "A14__A1401='嘉奖'";
  Trigger("MFFirst");
  EXPECT_EQ(rewards->GetDataSet()->RecNo(), 2);
  EXPECT_TRUE(dialogs.Boxes.empty());
  EXPECT_EQ(grid->ProgressDialog(), nullptr);
  EXPECT_TRUE(grid->isEnabled());
  // The next one is past the end: the person is told, the record stays.
  grid->PrepareMenu(false, nullptr, true);
  ASSERT_TRUE(grid->MenuItem("MFNext")->isEnabled());
  Trigger("MFNext");
  ASSERT_EQ(dialogs.Boxes.size(), 1u);
  EXPECT_EQ(dialogs.Boxes[0].Text, "沒有符合条件的记录");
  EXPECT_EQ(dialogs.Boxes[0].Caption, "查找结果");
  EXPECT_EQ(rewards->GetDataSet()->RecNo(), 2);
  // The dialog starts from the last condition; a condition that does not parse is shown.
  answer = "A14__A1401 = ";
  Trigger("MFFirst");
  EXPECT_EQ(asked.back(), "A14__A1401='嘉奖'");
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_FALSE(grid->OperationRunning());
}

TEST_F(ClientGrid, FiltersFromTheMenuTheCornerAndTheUsersOwnWithTheirAssistors) {
  Bind(family);
  answer = "A79__A7911='13'";
  Trigger("MExprFilter");
  EXPECT_EQ(Status(), "显示 2");
  grid->PrepareMenu(false, nullptr, true);
  EXPECT_TRUE(grid->MenuItem("MNoFilter")->isEnabled());
  // The corner: vetoed, then allowed.
  grid->OnCornerClick = [](TClientDSGrid&, bool& allow) { allow = false; };
  grid->CornerClick();
  EXPECT_TRUE(family->Filtered());
  grid->OnCornerClick = nullptr;
  grid->CornerClick();
  EXPECT_FALSE(family->Filtered());
  EXPECT_EQ(Status(), "显示 4");

  // A filter of the user's own, made in the form (replaced here), asks its constant.
  grid->OpenMyFilterForm = [](TClientDSGrid& g) {
    cdsgrid::AddMyFilter(*g.ClientDS(), "按姓名", "A79__A7904='x'?文本输入-姓名-?");
  };
  Trigger("mCustomLocalFilter");
  grid->PrepareMenu(false, nullptr, true);
  ASSERT_TRUE(grid->MenuItem("mLocalFixedFilter")->isVisible());
  QAction* mine = grid->MenuItem("MLocalFixedExprFilter0");
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine->text(), "按姓名");
  TypedAnswers ui;
  grid->AssistorUI = &ui;
  ui.answers = {"陈静"};
  mine->trigger();
  EXPECT_EQ(Status(), "显示 1");
  // A cancelled question leaves the filter.
  mine->trigger();
  EXPECT_EQ(Status(), "显示 1");
  EXPECT_TRUE(errors.empty());
}

TEST_F(ClientGrid, CardModeShowsTheLayoutAndGoesBackToTheCells) {
  TClientDS* root = db.Root();
  Bind(root);
  int changes = 0;
  grid->OnGridCardChange = [&](TClientDSGrid&) { ++changes; };
  grid->PrepareMenu(false, nullptr, true);
  grid->MenuItem("MEditDataSet")->menu()->actions().front()->trigger();
  ASSERT_TRUE(grid->CardMode());
  EXPECT_EQ(changes, 1);
  ASSERT_NE(grid->EditArea(), nullptr);
  EXPECT_GT(grid->EditArea()->EditControlCount(), 0);
  EXPECT_EQ(grid->Navigator()->Button(0)->toolTip(), "第一条记录");
  EXPECT_EQ(grid->Navigator()->Button(9)->toolTip(), "刷新数据");
  EXPECT_FALSE(grid->CanEditShow());
  EXPECT_TRUE(root->GetViewInfo().CardView);
  grid->SetReadOnly(true);
  EXPECT_TRUE(grid->EditArea()->ReadOnly());
  EXPECT_FALSE(grid->Navigator()->isEnabled());
  grid->SetReadOnly(false);

  // A layout the data grid defers still runs, and leaves the card where it is.
  TField* name = root->GetDataSet()->FieldByName("A01__A0101");
  const int before = grid->Columns().Count();
  grid->BeginUpdate();
  name->SetVisible(false);
  EXPECT_TRUE(grid->LayoutDeferred());
  grid->EndUpdate();
  QApplication::processEvents();
  EXPECT_FALSE(grid->LayoutDeferred());
  EXPECT_EQ(grid->Columns().Count(), before - 1);
  EXPECT_TRUE(grid->CardMode());

  // Binding elsewhere and back restores the card from the view information.
  Bind(family);
  EXPECT_FALSE(grid->CardMode());
  Bind(root);
  EXPECT_TRUE(grid->CardMode());
  // Back to the cells on a later turn.
  grid->GridPopupMenu().actions().front()->trigger();
  EXPECT_FALSE(root->GetViewInfo().CardView);
  QApplication::processEvents();
  EXPECT_FALSE(grid->CardMode());
  EXPECT_EQ(grid->EditArea(), nullptr);
  EXPECT_EQ(Status(), "显示 1");

  // A layout name that is gone: the grid comes up with its cells and forgets the card.
  root->GetViewInfo().CardView = true;
  root->GetViewInfo().CardEditID = "没有这个界面";
  Bind(family);
  Bind(root);
  EXPECT_FALSE(grid->CardMode());
  EXPECT_FALSE(root->GetViewInfo().CardView);
}

TEST_F(ClientGrid, ATitleClickOpensTheMenuWithTheColumnsItems) {
  Bind(family);
  grid->repaint();
  const TRect title = grid->CellRect(grid->IndicatorOffset() + 1, 0);
  const QPoint at(title.Left + 3, title.Top + 3);
  auto rightClick = [&](QPoint p) {
    QMouseEvent press(QEvent::MouseButtonPress, p, grid->mapToGlobal(p), Qt::RightButton, Qt::RightButton,
                      Qt::NoModifier);
    QApplication::sendEvent(grid.get(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, p, grid->mapToGlobal(p), Qt::RightButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(grid.get(), &release);
  };
  rightClick(at);
  EXPECT_TRUE(grid->OperationMenu().isVisible());
  ASSERT_NE(grid->ClickedColumn(), nullptr);
  EXPECT_TRUE(grid->MenuItem("MLock")->isVisible());
  EXPECT_EQ(grid->MenuItem("MLock")->text(), "锁定字段");
  grid->OperationMenu().hide();
  // Vetoed by the corner event: only the column's items.
  grid->OnCornerClick = [](TClientDSGrid&, bool& allow) { allow = false; };
  rightClick(at);
  EXPECT_TRUE(grid->MenuItem("MLock")->isVisible());
  EXPECT_FALSE(grid->MenuItem("MFil")->isVisible());
  EXPECT_FALSE(grid->MenuItem("MDefFldIdx")->isVisible());
  grid->OperationMenu().hide();
  // A data cell opens nothing; without the menu option neither does a title.
  grid->OnCornerClick = nullptr;
  const TRect cell = grid->CellRect(grid->IndicatorOffset() + 1, 1);
  rightClick(QPoint(cell.Left + 3, cell.Top + 3));
  EXPECT_FALSE(grid->OperationMenu().isVisible());
  cdsgrid::TClientDSGridOptions o = cdsgrid::AllOptions();
  o.reset(cdsgrid::goMenu);
  grid->SetOperationOptions(o);
  rightClick(at);
  EXPECT_FALSE(grid->OperationMenu().isVisible());
  grid->OpenMenuFromButton();
  EXPECT_FALSE(grid->OperationMenu().isVisible());
  EXPECT_EQ(grid->OperationButton().toolTip(), "数据库操作菜单");
}

// The grid keeps four corner pictures as large as the corner between its scroll bars:
// blue, each with a light triangle in its own half (upper left, upper right, lower right,
// lower left). The operation button in that corner shows the first.
TEST_F(ClientGrid, TheCornerButtonShowsTheFirstOfItsFourPictures) {
  Bind(Node("年度考核"));
  const int extent = grid->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  const QColor blue(0x65, 0xAB, 0xD1), light(0xEC, 0xEE, 0xD9);
  // Points just inside the corners top left, top right, bottom right, bottom left.
  auto inside = [](QSize size, int corner) {
    const int l = 2, t = 2, r = size.width() - 3, b = size.height() - 3;
    const QPoint points[4] = {{l, t}, {r, t}, {r, b}, {l, b}};
    return points[corner % 4];
  };
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const QImage& picture = grid->Patterns().Bitmap(i);
    EXPECT_EQ(picture.size(), QSize(extent, extent));
    EXPECT_EQ(picture.depth(), 24);
    EXPECT_EQ(picture.pixelColor(inside(picture.size(), i)), light);
    EXPECT_EQ(picture.pixelColor(inside(picture.size(), i + 2)), blue);
  }
  QToolButton& button = grid->OperationButton();
  ASSERT_TRUE(button.isVisible());
  const TRect corner = grid->CornerRect();
  EXPECT_EQ(button.geometry(), QRect(corner.Left, corner.Top, corner.Width(), corner.Height()));
  // What the button paints: the picture over the whole button, upper-left half light.
  const QImage shown = button.grab().toImage();
  EXPECT_EQ(shown.pixelColor(inside(shown.size(), 0)), light);
  EXPECT_EQ(shown.pixelColor(inside(shown.size(), 2)), blue);
}

TEST_F(ClientGrid, AnErrorInALongOperationEndsItAndGoesBackToWhereItStarted) {
  Bind(Node("年度考核"));
  TDataSet& ds = *grid->ClientDS()->GetDataSet();
  ds.Last();
  int ended = 0;
  TGridOperation op;
  op.Message = "测试";
  op.RememberPosition = true;
  op.Step = [&](int& advanced) -> bool {
    advanced = 1;
    if (ds.RecNo() == 3) throw Exception("第三条出错");
    ds.Next();
    return false;
  };
  op.End = [&] { ++ended; };
  ASSERT_TRUE(grid->StartOperation(op));
  EXPECT_EQ(ds.RecNo(), 1);
  EXPECT_FALSE(grid->StartOperation(op));  // one at a time
  ASSERT_NE(grid->ProgressDialog(), nullptr);
  EXPECT_EQ(grid->ProgressDialog()->MessageLabel().text(), "测试");
  WaitForOperation();
  EXPECT_EQ(errors, (std::vector<std::string>{"第三条出错"}));
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(ds.RecNo(), 5);
  EXPECT_TRUE(grid->isEnabled());

  // The cancel button ends an operation through the same end.
  op.RememberPosition = false;
  op.Step = [&](int& advanced) {
    advanced = 0;
    return false;
  };
  ASSERT_TRUE(grid->StartOperation(op));
  grid->ProgressDialog()->CancelBtn().click();
  WaitForOperation();
  EXPECT_EQ(ended, 2);
  EXPECT_FALSE(grid->OperationRunning());
  // Binding another node ends the operation over the old one first.
  ASSERT_TRUE(grid->StartOperation(op));
  Bind(family);
  EXPECT_FALSE(grid->OperationRunning());
  EXPECT_EQ(ended, 3);
  WaitForOperation();
}

TEST_F(ClientGrid, TheQuickPrintItemOpensTheQuickPrintOfTheNodesData) {
  Bind(Node("年度考核"));
  QString title;
  test::OnNextModal([&](QWidget* w) {
    title = w->windowTitle();
    w->close();
  });
  Trigger("MSimplePrint");
  EXPECT_EQ(title, "快速打印");
}

// The conditions and the quick print are asked of the dialogs the grid was given.
TEST_F(ClientGrid, TheConditionsAndTheQuickPrintGoThroughTheGivenDialogs) {
  grid = std::make_unique<TClientDSGrid>(palette, askedDialogs, dialogs);
  grid->show();
  Bind(family);
  askedDialogs.Answer = "A79__A7911='13'";
  for (const char* item : {"MExprFilter", "MSelExpr", "MFFirst"}) {
    SCOPED_TRACE(item);
    askedDialogs.Asked.clear();
    Trigger(item);
    ASSERT_EQ(askedDialogs.Asked.size(), 1u);
    const grid_test::TAskedGridDialogs::TAsked& asked = askedDialogs.Asked[0];
    EXPECT_EQ(asked.Parent, grid.get());
    EXPECT_EQ(asked.Node, family);
    EXPECT_EQ(asked.Types, ExprTypeBit(evtLogical));
    EXPECT_EQ(asked.Supplier, nullptr);
  }
  EXPECT_EQ(family->GetFilter(), "A79__A7911='13'");
  EXPECT_EQ(Status(), "显示 2/选中 2");
  // A cancelled condition filters nothing anew.
  askedDialogs.Answer.reset();
  Trigger("MExprFilter");
  EXPECT_EQ(askedDialogs.Asked.back().Text, "A79__A7911='13'");
  EXPECT_EQ(family->GetFilter(), "A79__A7911='13'");
  Trigger("MSimplePrint");
  ASSERT_EQ(askedDialogs.Printed.size(), 1u);
  EXPECT_EQ(askedDialogs.Printed[0].Parent, grid.get());
  EXPECT_EQ(askedDialogs.Printed[0].DataSet, family->GetDataSet());
  EXPECT_TRUE(errors.empty());
}

// The program's expression dialog opens on the node with its filter; for a condition it
// shows the simple form over itself at once. Cancelling it filters nothing.
TEST_F(ClientGrid, TheCustomFilterItemOpensTheExpressionDialogOnTheNode) {
  grid->AskCondition = nullptr;
  Bind(family);
  family->SetFilter("A79__A7900 >= 2");
  TClientDS* bound = nullptr;
  std::string start;
  test::OnNextModal([&](QWidget* w) {
    QWidget* full = dynamic_cast<TSimpleExprDlg*>(w) ? w->parentWidget() : w;
    if (auto* dlg = dynamic_cast<TGetExprDlg*>(full)) {
      bound = dlg->ClientDS();
      start = dlg->GetExpression();
    }
    if (auto* modal = dynamic_cast<QDialog*>(w)) modal->reject();
  });
  Trigger("MExprFilter");
  EXPECT_EQ(bound, family);
  EXPECT_EQ(start, "A79__A7900 >= 2");
  EXPECT_FALSE(family->Filtered());
  EXPECT_EQ(family->GetFilter(), "A79__A7900 >= 2");
}

}  // namespace
