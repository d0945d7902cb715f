/*
 * Runs the seal and seal-date pages against the first cell of a full report. One test loads a seal
 * content and checks the field list, the format box and that the date page ignores that content.
 * The other applies a date content over a caption, first without a field and then with one, and
 * creates the page by its registered name.
 */
#include "report/ui/signpanel.h"

#include <gtest/gtest.h>

#include "base/testdialogs.h"
#include "controls/ui/pickers.h"
#include "report/fullreport_test_fixture.h"
#include "report/sign.h"
#include "data/suppliertest_support.h"
#include "base/fileenv.h"

namespace {

using namespace gui;

class SignPanels : public fullreport_test::FullReportOverTree {
 protected:
  void SetUp() override {
    FullReportOverTree::SetUp();
    // The report is used here, so the base SetUp has to run first.
    cell = report->FullForm().GridPage(0)->GetCell(0);
  }
  static std::vector<std::string> Items(QComboBox* box) {
    std::vector<std::string> out;
    for (int i = 0; i < box->count(); ++i) out.push_back(box->itemText(i).toStdString());
    return out;
  }

  TCell* cell = nullptr;
};

TEST_F(SignPanels, ListOnlyBlobFieldsAndShowTheCellsContent) {
  TSignContent seal(cell);
  seal.SetFieldName("A01__PHOTO");
  seal.SetFormatText("旧格式");
  cell->SetContent(&seal);
  TSignContentEditPanel panel;
  panel.SetCell(cell);
  EXPECT_EQ(panel.GetTitle(), QStringLiteral("签章"));
  std::vector<std::string> names;
  for (int i = 0; i < panel.FieldList()->count(); ++i) names.push_back(panel.FieldList()->GetFieldName(i));
  EXPECT_EQ(names, (std::vector<std::string>{"A01__PHOTO", "A01__MEMO"}));
  EXPECT_EQ(panel.FieldList()->GetSelectedFieldName(), "A01__PHOTO");
  // The old text is in neither format table, which shows that SetCell keeps a stored text the box
  // does not offer.
  EXPECT_EQ(panel.FormatBox()->currentText(), QStringLiteral("旧格式"));
  // a picture field offers no format
  EXPECT_FALSE(panel.FormatBox()->isEnabled());
  EXPECT_FALSE(panel.FormatLabel()->isEnabled());
  // the date panel does not take a seal content's field
  TSignDateContentEditPanel datePanel;
  datePanel.SetCell(cell);
  EXPECT_EQ(datePanel.FieldList()->GetSelectedFieldName(), "");
  // Six date formats plus six date-time formats, with no field chosen.
  EXPECT_EQ(Items(datePanel.FormatBox()).size(), 12u);
  EXPECT_EQ(Items(datePanel.FormatBox()).front(), "yyyy-mm-dd");
  EXPECT_EQ(Items(datePanel.FormatBox()).back(), "dddd yyyy'年'm'月'd'日'h'时'm'分's'秒'");
}

TEST_F(SignPanels, ApplyPutsANewContentKeepingTheCaptionFormat) {
  TCaptionContent caption(cell);
  caption.SetCaption("签章日期：");
  // The value 5 is looked for again in the new content below.
  caption.SetAlignment(5);
  cell->SetContent(&caption);
  TSignDateContentEditPanel panel;
  panel.SetCell(cell);
  // no field chosen: refused, the cell keeps its content
  try {
    panel.Apply();
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "选择字段");
  }
  EXPECT_EQ(cell->Content()->ClassName(), "TCaptionContent");
  panel.FieldList()->SetSelectedFieldName("A01__MEMO");
  // Selecting by code stands in for the user here, so the reaction to the choice is called by
  // hand.
  panel.FieldChosen();
  EXPECT_TRUE(panel.FormatBox()->isEnabled());
  panel.FormatBox()->setEditText("yy-m-d");
  panel.Apply();
  // ASSERT rather than EXPECT, since the cast below is valid for this class alone.
  ASSERT_EQ(cell->Content()->ClassName(), "TSignDateContent");
  auto* date = static_cast<TSignDateContent*>(cell->Content());
  EXPECT_EQ(date->FieldName(), "A01__MEMO");
  EXPECT_EQ(date->FormatText(), "yy-m-d");
  EXPECT_EQ(date->Alignment(), 5);
  // The caption's format is carried over but its text is not.
  EXPECT_EQ(date->Caption(), "");
  // the panels are found by the names the contents give
  TRecordedDialogs boxes;
  TContentEditPanels panels{boxes, DefaultFileEnv()};
  RegisterSignContentEditPanels(panels);
  QWidget owner;
  TContentEditPanel* found = panels.Create(date->GetEditPanelClass(), &owner);  // owner frees it
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->GetTitle(), QStringLiteral("签章日期"));
}

}  // namespace
