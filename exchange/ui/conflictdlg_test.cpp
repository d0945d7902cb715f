// The conflict dialog, offscreen: teal columns of the differing fields, the local record
// found through the map's pairs, the local grid editable only before adding, and the
// answer of the selected item however the dialog is closed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QPushButton>
#include <QTimer>

#include "base/color.h"
#include "controls/ui/dbgrid.h"
#include "db/clientdataset.h"
#include "exchange/maps.h"
#include "exchange/ui/conflictdlg.h"
#include "gui/dialogs.h"

namespace {

// Makes an in-memory table with a string ID, a string NAME and an integer AGE, each field name
// starting with the prefix; a row lists its values in that order.
std::unique_ptr<TKXClientDataSet> Table(const std::string& prefix, const std::vector<std::vector<Variant>>& rows) {
  auto ds = std::make_unique<TKXClientDataSet>();
  ds->FieldDefs().Add(prefix + "__ID", ftString, 10);
  ds->FieldDefs().Add(prefix + "__NAME", ftString, 20);
  ds->FieldDefs().Add(prefix + "__AGE", ftInteger);
  ds->CreateDataSet();
  for (const auto& r : rows) ds->AppendRecord(r);
  return ds;
}

// A field without a column gives cl::None, so a check for teal fails on it instead of crashing.
TColor ColumnColor(TKXDBGrid& grid, const std::string& field) {
  for (int i = 0; i < grid.Columns().Count(); ++i)
    if (grid.Columns()[i]->FieldName() == field) return grid.Columns()[i]->Color();
  return cl::None;
}

class ConflictDialog : public ::testing::Test {
 protected:
  gui::TQtDialogs boxes;
  void SetUp() override {
    // The received row shares the key "2" and the name with the second local row; only the age
    // differs, 31 against 30, hence AGE alone in the marked fields below.
    received = Table("R", {{"2", "乙", 31}});
    local = Table("L", {{"1", "甲", 20}, {"2", "乙", 30}, {"3", "丙", 40}});
    map.AddPair("R__ID", "L__ID");
    map.AddPair("R__NAME", "L__NAME");
    map.AddPair("R__AGE", "L__AGE");
    // Starts on record "1", so finding "2" later shows that the dialog moved the dataset.
    local->First();
    view.Caption = "L 数据冲突处理";
    view.Received = received.get();
    view.Local = local.get();
    view.Map = &map;
    view.ReceivedFields = {"R__AGE"};
    view.LocalFields = {"L__AGE"};
  }
  std::unique_ptr<TKXClientDataSet> received, local;
  TMapNode map{"R", "L"};
  TConflictView view;
};

TEST_F(ConflictDialog, ShowsTheExistingRecordWithTheDifferingColumnsMarked) {
  TfmShowConflict dlg(boxes);
  dlg.Bind(view, "L__ID");
  dlg.show();
  // Positioning happens in the show event, so the dialog has to be shown and the events run before
  // the local record is checked.
  QApplication::processEvents();
  EXPECT_EQ(dlg.windowTitle().toStdString(), "L 数据冲突处理");
  // The received key is named differently: the pairs find the local record.
  EXPECT_EQ(local->FieldByName("L__ID")->AsString(), "2");
  EXPECT_EQ(ColumnColor(dlg.ReceivedGrid(), "R__AGE"), cl::Teal);
  EXPECT_EQ(ColumnColor(dlg.LocalGrid(), "L__AGE"), cl::Teal);
  EXPECT_NE(ColumnColor(dlg.LocalGrid(), "L__NAME"), cl::Teal);
  // Nothing has been selected yet: the default item, overwrite, keeps the local grid read-only.
  EXPECT_TRUE(dlg.LocalGrid().ReadOnly());
  dlg.SelectItem(2);
  EXPECT_FALSE(dlg.LocalGrid().ReadOnly());
  dlg.SelectItem(1);
  EXPECT_TRUE(dlg.LocalGrid().ReadOnly());
}

TEST_F(ConflictDialog, TheSelectedItemAnswersByTheButtonOrTheCloseBox) {
  struct Case {
    int item;
    bool byCloseBox;
    TConflictAction expected;
  } cases[] = {{0, false, TConflictAction::Overwrite}, {1, true, TConflictAction::Skip},
               {2, false, TConflictAction::Add},       {0, true, TConflictAction::Overwrite}};
  for (const auto& c : cases) {
    TfmShowConflict dlg(boxes);
    dlg.Bind(view, "L__ID");
    // Armed before exec, which blocks until the dialog closes; the zero timer fires inside its
    // event loop, picks the item and closes the dialog in the way the case asks.
    QTimer::singleShot(0, &dlg, [&] {
      dlg.SelectItem(c.item);
      if (c.byCloseBox)
        dlg.close();
      else
        dlg.OkButton().click();
    });
    dlg.exec();
    // The close box ends a QDialog as rejected, yet the last case still expects Overwrite: the
    // answer comes from the item, not from the dialog's result code.
    EXPECT_EQ(dlg.Action(), c.expected) << c.item;
  }
}

}  // namespace
