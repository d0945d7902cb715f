// The record tools run from the grid's operation menu over the sample person's annual
// assessments, their files asked through the chooser the command table holds.
#include "controls/ui/gridtoolcommands.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <fstream>
#include <sstream>

#include "base/testdialogs.h"
#include "base/textcodec.h"
#include "controls/colorpalette.h"
#include "controls/ui/sampletree_fixture.h"
#include "data/dbtree.h"
#include "gui/testsupport.h"
#include "base/fileenv.h"
#include "reportkinds/ui/griddialogs.h"

namespace {

using namespace gui;
using gui::test::OnNextModal;

// Runs the record tools through the grid's real operation menu over a node with five records. The
// fixture plugs the command table into a shown grid and hands it a chooser that logs each request
// in asks and returns answerFile. Tests set answerFile or the default answer first, then call
// Trigger, and afterwards check the recorded texts, the written file or the remaining records.
struct Ask {
  bool save;
  std::string filter;
};

class GridTools : public sample_test::SampleTree {
 protected:
  void SetUp() override {
    SampleTree::SetUp();
    dialogs.DefaultAnswer = true;
    RegisterColors(palette, StandardColorDefaults());
    grid = std::make_unique<TClientDSGrid>(palette, gridDialogs, dialogs);
    grid->resize(640, 300);
    // The chooser reads answerFile when it is called, so a test can change it between two
    // commands; an empty name acts as a cancel.
    grid->SetCommands(GridToolCommands([this](QWidget*, bool save, const std::string& filter, const std::string&) {
      asks.push_back({save, filter});
      return answerFile;
    }));
    grid->show();
    node = db.Root()->FindByAlias("年度考核");
    ASSERT_NE(node, nullptr);
    grid->SetClientDS(node);
    QApplication::processEvents();
  }
  void TearDown() override {
    // The grid shows a node of the sample tree, so it has to go before the tree is torn down.
    grid.reset();
    SampleTree::TearDown();
  }
  // Prepares the menu first, so the item's enabled state fits the grid as it is now. A failed
  // ASSERT leaves only this helper, and the calling test runs on.
  void Trigger(const std::string& item) {
    grid->PrepareMenu(false, nullptr, true);
    QAction* a = grid->MenuItem(item);
    ASSERT_NE(a, nullptr) << item;
    ASSERT_TRUE(a->isEnabled()) << item;
    a->trigger();
    QApplication::processEvents();
  }
  static std::string Read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    // The tools write GBK text, which is decoded here so that it can be compared with the
    // literals.
    return gbk::Decode(s.str());
  }
  int Records() { return node->GetDataSet()->RecordCount(); }
  // Whether a box, message or question, said part.
  bool Shown(const std::string& part) const {
    for (const std::string& m : dialogs.Texts())
      if (m.find(part) != std::string::npos) return true;
    return false;
  }

  TColorPalette palette;
  TRecordedDialogs dialogs;
  // Built from dialogs, which therefore has to be declared before it.
  reportkinds::TReportGridDialogs gridDialogs{dialogs, DefaultFileEnv()};
  std::unique_ptr<TClientDSGrid> grid;
  TClientDS* node = nullptr;
  std::vector<Ask> asks;
  std::string answerFile;
};

TEST_F(GridTools, EveryToolOfTheMenuIsPlugged) {
  for (const char* item :
       {"MSimple", "MDelSel", "MModSel", "MAutoNum", "MExportTxt", "MReValid", "MReValidEmpty", "MImportEccel"})
    EXPECT_TRUE(grid->HasCommand(item)) << item;
}

TEST_F(GridTools, TheStatisticsRunAndSaveThroughTheChooser) {
  answerFile = dir + "count.txt";
  // Set up before Trigger because the statistics dialog is modal: the command does not return
  // until this handler has confirmed it.
  OnNextModal([](QWidget* modal) {
    auto* dlg = dynamic_cast<TSimpleTotalDlg*>(modal);
    ASSERT_NE(dlg, nullptr);
    dlg->SetItemIndex(0);
    dlg->Confirm();
  });
  Trigger("MSimple");
  EXPECT_TRUE(Shown("记录数共有：5个"));
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_TRUE(asks[0].save);
  EXPECT_NE(Read(answerFile).find("记录数共有：5个"), std::string::npos);
}

TEST_F(GridTools, TheTextExportAsksForAFile) {
  // Cancelled: nothing is written.
  Trigger("MExportTxt");
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_TRUE(asks[0].save);
  EXPECT_EQ(asks[0].filter, "文本文件(*.txt)");

  answerFile = dir + "assessments.txt";
  Trigger("MExportTxt");
  ASSERT_EQ(asks.size(), 2u);
  const std::string text = Read(answerFile);
  EXPECT_NE(text.find("考核年度"), std::string::npos);
  int lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 6);  // the titles and five records
}

// Showing only its selected rows, the grid deletes exactly those, then shows every row;
// answered No, nothing goes and the selection is still what is shown.
TEST_F(GridTools, TheBatchDeleteTakesTheSelectedRowsShown) {
  TDataSet& ds = *node->GetDataSet();
  // Selects the first and third of the five records, so the deleted rows are not adjacent and a
  // record between them must survive.
  ds.First();
  grid->SetCurrentRowSelected(true);
  ds.Next();
  ds.Next();
  grid->SetCurrentRowSelected(true);
  grid->SetShowSelectedOnly(true);
  ASSERT_EQ(Records(), 2);

  dialogs.DefaultAnswer = false;
  Trigger("MDelSel");
  EXPECT_TRUE(Shown("确认删除所有可见记录吗？"));
  EXPECT_TRUE(grid->IsShowSelectedOnly());
  EXPECT_EQ(Records(), 2);

  dialogs.DefaultAnswer = true;
  Trigger("MDelSel");
  // The deletion may need further event handling, so this waits for the grid to show all rows
  // again, with a limit of 1000 rounds so that a failure cannot hang the test.
  for (int i = 0; i < 1000 && Records() > 0 && grid->IsShowSelectedOnly(); ++i)
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_FALSE(grid->IsShowSelectedOnly());
  EXPECT_EQ(grid->SelectedRows().Count(), 0);
  // Five records less the two selected ones; the count covers all rows again now that the
  // restriction is off.
  EXPECT_EQ(Records(), 3);
}

}  // namespace
