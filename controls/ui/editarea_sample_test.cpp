// The card-edit layout stored in the sample program folder, built over the sample person.
#include <gtest/gtest.h>

#include <QLineEdit>

#include "controls/ui/datepicker.h"
#include "controls/ui/dbedits.h"
#include "controls/ui/dbpicture.h"
#include "controls/ui/editarea.h"
#include "db/dataset.h"
#include "tools/sample/samplefixture.h"

namespace {

// Follows one stored card layout from the supplier to live editors. The layout is found by its
// table identifier and read as rows, then built by name inside an edit area, where the test
// expects a row and its control to share an index: row 12 is read with height 140 and control 12
// comes out 140 high. Values are compared after the area has both its dataset and its binding.
class SampleCard : public sample_test::SampleFolder {};

TEST_F(SampleCard, TheStoredLayoutIsReadAndBuiltOverThePerson) {
  StartSupplier();
  std::vector<std::string> names;
  GetEditAreaIdentifiers(GetSupplyer(), "A01", names);
  ASSERT_EQ(names, std::vector<std::string>{"基本情况卡片"});
  const std::vector<TEditAreaItem> items = ReadEditAreaLayout(GetSupplyer(), "基本情况卡片");
  ASSERT_EQ(items.size(), 17u);
  EXPECT_EQ(items[12].Content, "A01__A0194");
  EXPECT_EQ(items[12].CtrlType, 19);
  EXPECT_EQ(items[12].HeightY, 140);

  auto a01 = GetSupplyer().OpenTable("A01", false, "", "A01__A0100");
  a01->Open();
  {
    // The inner block destroys the area before a01 is closed, while the dataset it was given still
    // exists.
    TDataSetEditArea area(dialogs, env);
    area.SetEditAreaName("基本情况卡片");
    ASSERT_EQ(area.EditControlCount(), 17);
    EXPECT_EQ(area.EditControls(12)->geometry(), QRect(270, 10, 105, 140));
    EXPECT_NE(dynamic_cast<TDBCodeEdit*>(area.EditControls(5)), nullptr);  // 性别 has a code dictionary
    EXPECT_NE(dynamic_cast<TDbDateTimePicker*>(area.EditControls(7)), nullptr);
    EXPECT_NE(dynamic_cast<TDBPicture*>(area.EditControls(12)), nullptr);
    area.SetDataSet(a01.get());
    area.SetBinded(true);
    EXPECT_EQ(static_cast<QLineEdit*>(area.EditControls(3))->text(), "李文博");
    EXPECT_EQ(static_cast<QLineEdit*>(area.EditControls(5))->text(), "1");
    area.SetBinded(false);
  }
  a01->Close();
}

}  // namespace
