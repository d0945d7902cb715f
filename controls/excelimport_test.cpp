#include "controls/excelimport.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "controls/spreadsheet.h"
#include "controls/ui/sampletree_fixture.h"
#include "data/codebase.h"
#include "data/dictionary.h"

namespace {

using sample_test::SampleTree;

const std::string Data = GRIDTOOLS_TESTDATA;

class ExcelImport : public SampleTree {
 protected:
  void SetUp() override {
    SampleTree::SetUp();
    family->SetLinked(false);
    TDataSet& ds = *family->GetDataSet();
    for (ds.First(); !ds.Eof(); ds.Next()) before_.push_back(Row(ds));
  }
  std::unique_ptr<TExcelImport> Make(const std::string& file) {
    auto im = std::make_unique<TExcelImport>(db.Supplier(), db.Dictionary(), GetCodeBase());
    im->SetTableName("A79");
    im->SetTableCaption("家庭成员及社会关系");
    im->SetDataSet(family->GetDataSet());
    im->OpenExcelFile(Data + file);
    im->BeginLine = 2;
    im->EndLine = 6;
    return im;
  }
  static std::string Row(TDataSet& ds) {
    std::string out;
    for (const char* f : {"A79__A7900", "A79__A7901", "A79__A7904", "A79__A7907", "A79__A7911", "A79__A7914"})
      out += ds.FieldByName(f)->AsString() + "|";
    return out;
  }
  std::vector<std::string> Rows() {
    std::vector<std::string> out;
    TDataSet& ds = *family->GetDataSet();
    for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(Row(ds));
    return out;
  }
  bool Logged(const TExcelImport& im, const std::string& line) {
    return std::find(im.Log().begin(), im.Log().end(), line) != im.Log().end();
  }
  std::vector<std::string> before_;
};

TEST_F(ExcelImport, RowsOfBothFormatsComeInWithTheirCodes) {
  for (const char* file : {"family.xlsx", "family.xls"}) {
    SCOPED_TRACE(file);
    auto im = Make(file);
    im->AutoMap();
    ASSERT_EQ(im->Mappings().size(), 7u);
    EXPECT_EQ(im->Mappings()[2].FieldName, "A79__A7901");
    EXPECT_EQ(im->Mappings()[2].Value, "3");
    im->Import();
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 6u);
    // 序号 2 overwritten, 5 and 6 added with their meanings as codes.
    EXPECT_EQ(rows[1], "2|52|周淑华|1960/09/15|13|已退休|");
    EXPECT_EQ(rows[4], "5|22|李明|2018/03/04|03|示例市实验小学学生|");
    EXPECT_EQ(rows[5], "6|23|李亮|2020/06/01||示例市幼儿园|");
    EXPECT_EQ(im->Imported(), 3);
    EXPECT_EQ(im->Added(), 2);
    EXPECT_EQ(im->Overwritten(), 1);
    EXPECT_EQ(im->ErrorRows(), 1);
    EXPECT_TRUE(Logged(*im, "第 5 行数据导入出错：字段 称谓(A79__A7901) 所引用的代码表 家庭关系 不存在含义为 表弟 的代码"));
    EXPECT_TRUE(Logged(*im, "第 6 行数据关键字不全"));
    EXPECT_TRUE(Logged(*im, "由于覆盖主键值相同的记录被选中，第 4 行数据将覆盖数据库中的数据"));
    EXPECT_TRUE(Logged(*im, "成功导入 3 条记录。"));
    EXPECT_TRUE(Logged(*im, "  其中：添加 2 条记录；覆盖 1 条记录。"));
    EXPECT_EQ(im->Log()[0], "Excel 数据导入");
    // The run's records are written: the next import sees them as existing keys.
    im->Overwrite = false;
    im->Import();
    EXPECT_EQ(im->Imported(), 0);
    EXPECT_TRUE(Logged(*im, "由于覆盖主键值相同的记录未被选中，第 2 行数据将不会被导入到数据库中"));
    // Back to the sample's rows for the other format.
    TDataSet& ds = *family->GetDataSet();
    for (ds.First(); !ds.Eof();)
      if (ds.FieldByName("A79__A7900")->AsInteger() >= 5)
        ds.Delete();
      else
        ds.Next();
  }
}

TEST_F(ExcelImport, ConstantsAndEmptyingFirst) {
  auto im = Make("family.xlsx");
  im->SetMapping("A79__A0100", ":0001");
  im->SetMapping("A79__A7900", "2");
  im->SetMapping("A79__A7901", "3");
  im->SetMapping("A79__A7904", "4");
  im->SetMapping("A79__A7914", ":见档案");
  im->EmptyFirst = true;
  im->EndLine = 4;
  im->Import();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"2|52|周淑华|||见档案|", "5|22|李明|||见档案|", "6|23|李亮|||见档案|"}));
  EXPECT_TRUE(Logged(*im, "数据表清除完毕，共清除 4 条记录"));
}

TEST_F(ExcelImport, PreconditionsStopBeforeAnythingChanges) {
  const auto files = sample_test::FolderBytes(dir + "LCLUser/");
  auto im = Make("family.xlsx");
  auto message = [&] {
    try {
      im->Import();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(message(), "没有建立映射关系");
  im->SetMapping("A79__A7904", "4");
  im->BeginLine = 3;
  im->EndLine = 2;
  EXPECT_EQ(message(), "终止行号应该不小于起始行号");
  im->EndLine = 6;
  im->EmptyFirst = true;
  EXPECT_EQ(message(), "关键字 人员编号(A79__A0100) 必须导入");
  im->SetMapping("A79__A0100", "1");
  im->SetMapping("A79__A7900", "2");
  im->WorkSheet = 3;
  EXPECT_EQ(message(), "错误码:4\r调用WorkSheet下标越界,下标值:3");
  EXPECT_EQ(Rows(), before_);
  EXPECT_EQ(sample_test::FolderBytes(dir + "LCLUser/"), files);
}

TEST_F(ExcelImport, AFailureHalfWayLeavesTheTableByteIdentical) {
  const auto files = sample_test::FolderBytes(dir + "LCLUser/");
  auto im = Make("family.xls");
  im->AutoMap();
  im->EmptyFirst = true;
  // The run stops at its third row, after emptying the table and adding rows.
  EXPECT_THROW(im->Import([](int position, int, const std::string& text) {
    if (text == "%的数据被导入" && position == 3) throw Exception("导入被中止");
  }),
               Exception);
  EXPECT_EQ(Rows(), before_);
  EXPECT_EQ(sample_test::FolderBytes(dir + "LCLUser/"), files);

  // A failed write of the table at the end (the commit) leaves it as well.
  env.SetHook([](int, TFileStep step, const std::string& path) {
    return step == TFileStep::Create && path.find("A79") != std::string::npos ? 5 : 0;
  });
  EXPECT_ANY_THROW(im->Import());
  env.SetHook(nullptr);
  EXPECT_EQ(Rows(), before_);
  EXPECT_EQ(sample_test::FolderBytes(dir + "LCLUser/"), files);
}

TEST_F(ExcelImport, TheCodeCheckNamesEachMissingMeaningOnce) {
  auto im = Make("family.xlsx");
  im->AutoMap();
  im->CheckCodes();
  im->CheckCodes();
  const std::string line = "字段 称谓(A79__A7901) 所引用的代码表 家庭关系 不存在含义为 表弟 的代码";
  EXPECT_EQ(std::count(im->Log().begin(), im->Log().end(), line), 1);
  EXPECT_EQ(im->Log()[0], "检验Excel表格中代码字段");
  EXPECT_EQ(Rows(), before_);
}

}  // namespace
