// The form through a failed check, as the main window runs it (the ".PD" file, version 1
// reconciling with the [NullFields] rule): the editors stay on their cells' records, and
// the form shows the faulty cell.
#include <gtest/gtest.h>

#include <QLineEdit>

#include "base/exception.h"
#include "base/inifile.h"
#include "data/supplier.h"
#include "db/field.h"
#include "report/form/formdata.h"
#include "report/form/reconcile.h"
#include "report/form/ui/sheetfixture.h"

namespace sample_test {
namespace {

class SheetCheck : public Sheet {
 protected:
  void SetUp() override {
    Sheet::SetUp();
    reconciler = std::make_unique<TStoreReconciler>(*store, db->Dictionary(), GetSupplyer());
    reconciler->UseReconcileVersion2 = false;
    TIniFile ini(dir + "PERSONCFG.INI", DefaultFileEnv());
    TStringList keys;
    ini.ReadSection("NullFields", keys);
    for (int i = 0; i < keys.Count(); ++i) deleter.SetNullFields(keys[i], ini.ReadString("NullFields", keys[i], ""));
    deleter.Attach(reconciler.get());
    data = std::make_unique<TFormDataFile>(*store, *reconciler, GetSupplyer(), env);
    data->SetFileName(TFormDataFile::PdFileName(dir, "RYXX"));
    data->SetLoaded(true);
  }
  void TearDown() override {
    data.reset();
    deleter.Attach(nullptr);
    reconciler.reset();
    Sheet::TearDown();
  }
  // The check as the window runs it: the error it shows, "" when it passed.
  std::string Check() {
    try {
      data->Check();
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  }
  TDataSet& Copy(const std::string& title) { return *store->DataSets(store->IndexOfTitle(title)); }
  static void Set(TDataSet& ds, int recNo, const std::string& field, const std::string& text) {
    ds.SetRecNo(recNo);
    ds.Edit();
    ds.FieldByName(field)->SetAsString(text);
    ds.Post();
  }
  void BreakTheIdNumber() {
    TDataSet& master = Copy("基本情况");
    std::string id = master.FieldByName("A01__A0184")->AsString();
    id.back() = id.back() == '1' ? '2' : '1';
    Set(master, 1, "A01__A0184", id);
  }

  std::unique_ptr<TStoreReconciler> reconciler;
  TReconcileRecordDeleter deleter;
  std::unique_ptr<TFormDataFile> data;
};

TEST_F(SheetCheck, AfterAFailedCheckTheEditorStandsOnTheRecordOfItsCell) {
  BreakTheIdNumber();
  TDataSet& jobs = Copy("工作经历");
  const std::vector<std::string> before = {jobs.FieldByName("A19__A1901")->AsString()};
  sheet->SetPage(1);
  const int blank = RectOf("1<A19__A1907>工作经历", 2);
  sheet->SelectCell(blank);
  ASSERT_EQ(LineText(), "");
  EXPECT_NE(Check().find("修改的记录不符合审核条件"), std::string::npos);
  Settle();
  // nothing moved the form (the window would show the fault, see below)
  EXPECT_EQ(sheet->PageIndex(), 1);
  EXPECT_EQ(sheet->CellIndex(), blank);
  EXPECT_EQ(LineText(), "") << "the blank row's editor shows the blank row";
  EXPECT_EQ(jobs.RecNo(), 3);
  Type("市档案局");
  sheet->SelectCell(RectOf("1<A19__A1907>工作经历", 0));
  jobs.SetRecNo(1);
  EXPECT_NE(jobs.FieldByName("A19__A1907")->AsString(), "市档案局") << "record 1 is untouched";
  jobs.SetRecNo(3);
  EXPECT_EQ(jobs.FieldByName("A19__A1907")->AsString(), "市档案局");
  EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(SheetCheck, AFailedCheckShowsTheFaultyFieldAndRecord) {
  data->OnCheckFailed = [this](const TReconcileFault& fault) { sheet->ShowFault(fault); };
  struct Case {
    const char* what;
    std::function<void()> breakIt;
    const char* message;  // a part of the check's message
    int page;
    const char* key;
    int record;
  } cases[] = {
      {"an audit condition of the master", [&] { BreakTheIdNumber(); }, "公民身份号码的校验码不正确", 0,
       "0<A01__A0184>基本情况", 0},
      {"a required field", [&] { Set(Copy("基本情况"), 1, "A01__A0101", ""); }, "姓名 为必录字段", 0,
       "0<A01__A0101>基本情况", 0},
      {"an audit condition of a detail's second record",
       [&] { Set(Copy("工作经历"), 2, "A19__A1904", "1980-01-01"); }, "终止时间应晚于起始时间", 1,
       "1<A19__A1904>工作经历", 1},
      {"a minimum the message names", [&] { Set(Copy("工作经历"), 1, "A19__A1901", "1800-01-01"); },
       "字段值小于最小值", 1, "1<A19__A1901>工作经历", 0},
      {"a record on the second page of a list", [&] { Set(Copy("年度考核"), 5, "A15__A1521", "2099"); },
       "考核年度不能晚于当前年度", 3, "2<A15__A1521>年度考核", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sheet->SetPage(0);
    sheet->SelectCell(0);
    TMemoryStream clean;
    store->SaveToStream(clean);
    c.breakIt();
    EXPECT_NE(Check().find(c.message), std::string::npos);
    Settle();
    EXPECT_EQ(sheet->PageIndex(), c.page);
    EXPECT_EQ(sheet->CurrentCellKey(), c.key);
    EXPECT_EQ(Record(), c.record);
    ASSERT_NE(sheet->Editor(), nullptr);
    EXPECT_TRUE(sheet->Editor()->hasFocus());
    clean.SetPosition(0);
    sheet->LoadFromStream(clean);
  }
  EXPECT_TRUE(errors.empty()) << errors.front();
}

// A check that finds nothing leaves the editor on its page (an inserted page too), its cell
// and its record, wherever the record is in the copies the check loads again: the blank
// row stays the blank row, and a row the check drops gives its place to the blank row,
// never to another record.
TEST_F(SheetCheck, APassedCheckKeepsThePageTheCellAndTheRecord) {
  const std::string unit = "2<A15__A1524>年度考核";
  struct Case {
    const char* what;
    std::function<void()> change;  // before the editor goes to its cell
    int page, record;              // where the editor is
    const char* typed;             // typed into it before the check
    int pageAfter, recordAfter;
    const char* year;              // the year of the editor's record after, "" for the blank row
  } cases[] = {
      {"a record of an inserted page", [] {}, 3, 4, "局", 3, 4, "2025"},
      {"the blank row of an inserted page", [&] { Set(Copy("年度考核"), 2, "A15__A1524", "市考核办"); }, 3, 5, "", 3, 5,
       ""},
      // under a configuration whose [NullFields] name only the result, a row begun in
      // another field counts as empty
      {"a row the save drops", [&] { deleter.SetNullFields("年度考核", "A15__A1517"); }, 3, 5, "市考核办", 3, 5, ""},
      // last: the year it stores is a record the copies of the cases before were not read
      // with, which their checks would keep
      {"a record the save moves to the first page", [&] { Set(Copy("年度考核"), 5, "A15__A1521", "2019"); }, 3, 4, "", 2,
       0, "2019"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sheet->SetPage(0);
    sheet->SelectCell(0);
    TMemoryStream clean;
    store->SaveToStream(clean);
    c.change();
    sheet->SetPage(c.page);
    const int cell = RectOf(unit, c.record);
    ASSERT_GE(cell, 0);
    sheet->SelectCell(cell);
    Type(QString::fromUtf8(c.typed));
    sheet->PostEditor();  // as saving does before it asks for the check
    ASSERT_TRUE(store->Modified());
    EXPECT_EQ(Check(), "");
    Settle();
    EXPECT_EQ(sheet->PageIndex(), c.pageAfter);
    EXPECT_EQ(sheet->CurrentCellKey(), unit);
    EXPECT_EQ(Record(), c.recordAfter);
    TDataSet& rows = Copy("年度考核");
    EXPECT_EQ(rows.RecNo(), c.recordAfter + 1);
    EXPECT_EQ(rows.FieldByName("A15__A1521")->AsString(), c.year);
    EXPECT_EQ(LineText(), rows.FieldByName("A15__A1524")->AsString());
    ASSERT_NE(sheet->Editor(), nullptr);
    EXPECT_TRUE(sheet->Editor()->hasFocus());
    clean.SetPosition(0);
    sheet->LoadFromStream(clean);
  }
  EXPECT_TRUE(errors.empty()) << errors.front();
}

}  // namespace
}  // namespace sample_test
