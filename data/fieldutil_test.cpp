/*
 * Checks the field helpers with a table of type pairs and with small client datasets built from
 * field definitions. Besides the results, the dataset tests check what a call leaves behind: the
 * width setting of the field and the position of the cursor.
 */
#include "data/fieldutil.h"

#include <gtest/gtest.h>

#include "base/stringlist.h"
#include "db/clientdataset.h"

TEST(FieldTypesCompatible, SameClassOnly) {
  struct Case {
    TFieldType a, b;
    bool compatible;
  };
  std::vector<Case> cases = {
      {ftString, ftFixedChar, true},  {ftWideString, ftString, true},   {ftSmallint, ftAutoInc, true},
      {ftWord, ftInteger, true},      {ftFloat, ftBCD, true},           {ftCurrency, ftFMTBcd, true},
      {ftDate, ftDateTime, true},     {ftTimeStamp, ftDate, true},      {ftBlob, ftGraphic, true},
      {ftMemo, ftFmtMemo, true},      {ftTime, ftDate, false},          {ftTime, ftTime, true},
      {ftInteger, ftFloat, false},    {ftLargeint, ftInteger, false},   {ftMemo, ftBlob, false},
      {ftString, ftMemo, false},      {ftBoolean, ftBoolean, true},     {ftBoolean, ftSmallint, false},
  };
  for (const auto& c : cases) {
    // Both orders are tried because compatibility must not depend on which type comes first.
    EXPECT_EQ(FieldTypesCompatible(c.a, c.b), c.compatible) << int(c.a) << " " << int(c.b);
    EXPECT_EQ(FieldTypesCompatible(c.b, c.a), c.compatible) << int(c.b) << " " << int(c.a);
  }
}

TEST(DefaultDisplayWidth, ReportsTheTypeWidthAndKeepsTheSetting) {
  TKXClientDataSet ds;
  ds.FieldDefs().Add("S", ftString, 12);
  ds.FieldDefs().Add("I", ftInteger);
  ds.FieldDefs().Add("W", ftSmallint);
  ds.FieldDefs().Add("D", ftDate);
  ds.CreateDataSet();
  struct Case {
    const char* field;
    int setting;
    int expected;
  };
  // The second case sets 30 on a field defined with size 12: the result must still be 12 and the
  // setting 30 afterwards.
  for (const Case& c : {Case{"S", 0, 12}, Case{"S", 30, 12}, Case{"I", 3, 10}, Case{"W", 0, 6}, Case{"D", 0, 10}}) {
    TField* f = ds.FieldByName(c.field);
    f->SetDisplayWidth(c.setting);
    EXPECT_EQ(DefaultDisplayWidth(f), c.expected) << c.field;
    EXPECT_EQ(f->DisplayWidthSetting(), c.setting) << c.field;
  }
  EXPECT_EQ(DefaultDisplayWidth(nullptr), 0);
}

TEST(FieldValuesToStrings, AppendsFromTheCurrentRecordToTheEnd) {
  TKXClientDataSet ds;
  ds.FieldDefs().Add("NAME", ftString, 10);
  ds.CreateDataSet();
  for (const char* n : {"甲", "乙", "丙", "丁"}) ds.AppendRecord({Variant(n)});
  TStringList list;
  list.Add("before");
  ds.First();
  // The cursor now stands on the second of four records, so three values follow "before", giving a
  // count of 4.
  ds.Next();
  FieldValuesToStrings(list, ds, "name");
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(list[1], "乙");
  EXPECT_EQ(list[3], "丁");
  EXPECT_TRUE(ds.Eof());
  // The dataset is still at its end, so this call adds nothing.
  FieldValuesToStrings(list, ds, "NAME");
  EXPECT_EQ(list.Count(), 4);
  // The field is looked up before the loop, so an unknown name raises even with no record left to
  // read.
  EXPECT_THROW(FieldValuesToStrings(list, ds, "NOSUCH"), EDatabaseError);
}
