/*
 * Runs each record tool against the sample database tree and compares result texts, field values
 * and the bytes of the table files. The fixture supplies the tree, a working folder, the file
 * environment and the recorded dialogs; the helpers find a node, run one statistic or read a
 * column. Failures are provoked by breaking a rule or by throwing from a dataset event, after
 * which files and records must equal a snapshot taken before the run. The expected numbers depend
 * on the sample records, such as five appraisals for 2021 to 2025.
 */
#include "controls/gridtools.h"

#include <gtest/gtest.h>

#include "base/textcodec.h"
#include "controls/ui/sampletree_fixture.h"
#include "data/dictionary.h"

namespace {

using sample_test::SampleTree;

// Adds shortcuts to the sample tree. They work on the node's live dataset, so Statistics and
// Column move its cursor.
class GridTools : public SampleTree {
 protected:
  TClientDS* Node(const std::string& alias) {
    // A missing alias is only recorded as a failure here; the null pointer is still returned to
    // the test.
    TClientDS* n = db.Root()->FindByAlias(alias);
    EXPECT_NE(n, nullptr) << alias;
    return n;
  }
  // Takes the dialog's item number rather than a kind, so the mapping of items 4 and 5 to the
  // percentage is tested along the way. An empty field name stands for no field.
  std::string Statistics(TClientDS* node, int item, const std::string& field, const std::string& condition) {
    TField* f = field.empty() ? nullptr : node->GetDataSet()->FieldByName(field);
    TStatistics s(node, StatisticsKindOfItem(item), f, condition);
    s.Run();
    return s.ResultText();
  }
  // Reads the values in the dataset's current order, so comparisons also cover how the records are
  // sorted.
  std::vector<std::string> Column(TClientDS* node, const std::string& field) {
    std::vector<std::string> out;
    TDataSet& ds = *node->GetDataSet();
    for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(ds.FieldByName(field)->AsString());
    return out;
  }
  // File contents by name, used as a snapshot: comparing two of them shows whether an operation
  // changed anything on disk.
  std::map<std::string, std::string> UserTables() { return sample_test::FolderBytes(dir + "LCLUser/"); }
};

TEST_F(GridTools, StatisticsOfTheAppraisals) {
  TClientDS* a15 = Node("年度考核");
  struct Case {
    int item;
    const char* field;
    const char* condition;
    const char* expected;
  };
  // The years 2021 to 2025 add up to 10115 and average 2023; the two below 2023 give 2021 + 2022 =
  // 4043. Conditions that match nothing cover the average without records and a share of 0.00%.
  const Case cases[] = {
      {0, "", "", "记录数共有：5个"},
      {1, "A15__A1521", "", "考核年度 的最大值为: 2025\r\n最小值为: 2021"},
      // The extremes start from the first record that satisfies the condition.
      {1, "A15__A1521", "A15__A1521 > 2022", "考核年度 的最大值为: 2025\r\n最小值为: 2023"},
      {2, "A15__A1521", "", "记录数共有: 5个\r\n考核年度 字段内容的平均值为: 2023"},
      {2, "A15__A1521", "A15__A1521 > 3000", "记录个数为0, 无平均值."},
      {3, "A15__A1521", "A15__A1521 < 2023", "记录数共有: 2个\r\n考核年度 字段内容的合计值为: 4043"},
      {4, "", "A15__A1517 = '1'", " 符合条件记录数共有: 2个\r\n 共有记录：5个\r\n 比例为：40.00%"},
      {4, "", "A15__A1521 > 3000", " 符合条件记录数共有: 0个\r\n 共有记录：5个\r\n 比例为：0.00%"},
      {5, "A15__A1521", "A15__A1517 = '1'",
       "考核年度 字段\r\n 符合条件合计值: 4045\r\n 所有记录合计值：10115\r\n 比例为：39.99%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(Statistics(a15, c.item, c.field, c.condition), c.expected);
  }
  // The local pass is the only pass: nothing was tried on a server first.
  for (const std::string& m : dialogs.CaptionedMessages()) EXPECT_EQ(m.find("LSupply"), std::string::npos) << m;
  EXPECT_TRUE(dialogs.Messages().empty());
}

TEST_F(GridTools, StatisticsRefuseAMissingFieldOrCondition) {
  TClientDS* a15 = Node("年度考核");
  try {
    // The constructor itself must throw, since nothing is run; reaching FAIL means the choice was
    // accepted.
    TStatistics s(a15, skAverage, nullptr, "");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "请选择统计字段");
  }
  try {
    // A percentage may go without a field, so it is the empty condition that is refused.
    TStatistics s(a15, skPercent, nullptr, "");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "百分比统计必须输入筛选条件");
  }
}

TEST_F(GridTools, TheStatisticsResultGoesWhereTheUserChose) {
  TClientDS* a15 = Node("年度考核");
  const std::string file = dir + "结果.txt";
  SaveStatistics(env, file, a15, skCount, "A15__A1517 = '1'", "记录数共有：2个");
  const std::string text = gbk::Decode(env.ReadFile(file));
  // Only the label at the start is compared, because the time after it differs from run to run.
  EXPECT_EQ(text.rfind("统计时间：       ", 0), 0u);
  EXPECT_NE(text.find("\r\n数据库标题：     年度考核\r\n统计类型：       记录总数统计\r\n"), std::string::npos);
  // The node is not filtered, so its filter line ends right after the label, while the condition
  // is written as given.
  EXPECT_NE(text.find("数据库过滤条件： \r\n统计筛选条件：   A15__A1517 = '1'\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\n\r\n统计结果：       \r\n记录数共有：2个\r\n"), std::string::npos);
}

TEST_F(GridTools, TextExportOfTheAppraisals) {
  TClientDS* a15 = Node("年度考核");
  TDataSet& ds = *a15->GetDataSet();
  const std::string text = gbk::Decode(ExportText(ds));
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find("\r\n", at);
    // Each line, the last included, must end in CR LF, or the split stops here.
    ASSERT_NE(end, std::string::npos);
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  // One header line and five records.
  ASSERT_EQ(lines.size(), 6u);
  std::string header;
  for (int i = 0; i < ds.FieldCount(); ++i)
    if (ds.Fields()[i]->Visible()) header += ds.Fields()[i]->DisplayLabel() + "\t";
  // The header keeps a tab after its last label, unlike the record lines checked below.
  EXPECT_EQ(lines[0], header);
  EXPECT_NE(header.find("考核年度\t"), std::string::npos);
  EXPECT_NE(lines[1].find("2021"), std::string::npos);
  EXPECT_NE(lines[1].find("示例市人力资源和社会保障局"), std::string::npos);
  // The last field is shown: no record line ends with a tab.
  ASSERT_TRUE(ds.Fields()[ds.FieldCount() - 1]->Visible());
  for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_NE(lines[i].back(), '\t') << lines[i];

  // Control characters are dropped; a hidden last field leaves the tab before it.
  TField* last = ds.Fields()[ds.FieldCount() - 1];
  last->SetVisible(false);
  const std::string hidden = ExportText(ds);
  // The search starts behind the first CR LF, because the header ends with a tab in any case and
  // would match by itself.
  EXPECT_NE(hidden.find("\t\r\n", hidden.find("\r\n") + 2), std::string::npos);
  last->SetVisible(true);

  ExportTextFile(env, dir + "a15.txt", ds);
  // The text was decoded above, so encoding it again must give the very bytes of the file.
  EXPECT_EQ(env.ReadFile(dir + "a15.txt"), gbk::Encode(text));
}

TEST_F(GridTools, RevalidationPassesAndNamesTheFailingRule) {
  TClientDS* a08 = Node("学历学位");
  EXPECT_NO_THROW(TRevalidate(a08, false).Run());

  // 毕业时间 before 入学时间, stored while the rules were off.
  TKXDataSetInfo& info = a08->Dictionary().InfoByName("A08");
  TDataSet& ds = *a08->GetDataSet();
  // With the checks off the wrong date can be stored. Off is then also the state that the second
  // run finds and has to restore.
  info.Table.EnableVal = false;
  ds.First();
  ds.Next();
  ds.Edit();
  ds.FieldByName("A08__A0804")->SetAsString("2003/01/01");
  ds.Post();
  // Taken after the bad record is stored, so the comparison covers only what the failed run did.
  const auto files = UserTables();
  try {
    TRevalidate(a08, false).Run();
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("毕业时间应晚于入学时间"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(info.Table.EnableVal);  // the flag is given back
  // The date was changed in the second record, and the cursor must still stand there after the
  // rollback.
  EXPECT_EQ(ds.FieldByName("A08__A0800")->AsInteger(), 2);  // the failing record is current
  EXPECT_EQ(UserTables(), files);
}

TEST_F(GridTools, RequiredFieldsOfTheSampleAreFilled) {
  TClientDS* a79 = Node("家庭成员及社会关系");
  const bool linked = a79->Linked();
  TCheckRequired check(a79);
  check.Run();
  EXPECT_EQ(check.Found(), nullptr);
  // The check unlinks a node that has a parent; when nothing is found it has to link it again as
  // before.
  EXPECT_EQ(a79->Linked(), linked);
}

TEST_F(GridTools, BatchModifyOfAnIndexFieldChangesEveryRecordOnce) {
  TClientDS* a15 = Node("年度考核");
  TField* year = a15->GetDataSet()->FieldByName("A15__A1521");
  // Each call leaves out or spoils one input and keeps the others usable, so the message belongs
  // to that input alone.
  EXPECT_EQ(CheckBatchModify(a15, year, "", ".T."), "请输入替换表达式.");
  EXPECT_EQ(CheckBatchModify(a15, year, "A15__A1521 - 10", ""), "请输入筛选表达式");
  EXPECT_EQ(CheckBatchModify(a15, year, "'x'", ".T."), "考核年度 字段的类型：整数类型 与替换表达式的类型：字符串类型 不符合.");
  EXPECT_EQ(CheckBatchModify(a15, nullptr, "1", ".T."), "请选择修改的字段.");
  TBatchModify m(a15, year, "A15__A1521 - 10", ".T.");
  m.Run();
  EXPECT_EQ(m.Modified(), 5);
  // Each year is lower by exactly 10, so no record was skipped or changed twice although the
  // changed field is part of the index.
  EXPECT_EQ(Column(a15, "A15__A1521"), (std::vector<std::string>{"2011", "2012", "2013", "2014", "2015"}));
}

TEST_F(GridTools, BatchModifyStoresZeroAsAValueNotAsNull) {
  TClientDS* a79 = Node("家庭成员及社会关系");
  a79->Dictionary().InfoByName("A79").Table.EnableVal = false;  // 序号 0 is below its limit
  TDataSet& ds = *a79->GetDataSet();
  // The condition holds for one record, whose number goes from 4 to 0.
  TBatchModify m(a79, ds.FieldByName("A79__A7900"), "0", "A79__A7900 = 4");
  m.Run();
  EXPECT_EQ(m.Modified(), 1);
  // With 0 the changed record now sorts before the others, so it is the first one.
  ds.First();
  ASSERT_FALSE(ds.FieldByName("A79__A7900")->IsNull());
  EXPECT_EQ(ds.FieldByName("A79__A7900")->AsInteger(), 0);
}

TEST_F(GridTools, AFailureHalfWayLeavesTheTableAsItWas) {
  TClientDS* a15 = Node("年度考核");
  TDataSet& ds = *a15->GetDataSet();
  const auto files = UserTables();
  const auto years = Column(a15, "A15__A1521");
  int posts = 0;
  ds.BeforePost = [&posts](TDataSet&) {
    // Two records are already posted when the third fails, so there is real work to roll back.
    if (++posts == 3) throw Exception("磁盘已满");
  };
  TBatchModify m(a15, ds.FieldByName("A15__A1524"), "'新单位'", ".T.");
  EXPECT_THROW(m.Run(), Exception);
  // Removed before the dataset is used further, so the handler cannot fail a later post.
  ds.BeforePost = nullptr;
  EXPECT_EQ(UserTables(), files);
  // Files and records in memory are compared separately, as a rollback has to restore both.
  EXPECT_EQ(Column(a15, "A15__A1521"), years);
  EXPECT_EQ(Column(a15, "A15__A1524")[0], "示例市人力资源和社会保障局");

  int deletes = 0;
  ds.BeforeDelete = [&deletes](TDataSet&) {
    // The same for deletion: two records are gone when the third delete fails, and all five must
    // be back.
    if (++deletes == 3) throw Exception("磁盘已满");
  };
  TBatchDelete d(a15);
  EXPECT_THROW(d.Run(), Exception);
  ds.BeforeDelete = nullptr;
  EXPECT_EQ(UserTables(), files);
  EXPECT_EQ(Column(a15, "A15__A1521"), years);
}

TEST_F(GridTools, BatchDeleteTakesTheSelectedRecordsOrEveryShownOne) {
  TClientDS* a79 = Node("家庭成员及社会关系");
  TDataSet& ds = *a79->GetDataSet();
  std::vector<TBookmark> selected;
  ds.First();
  // Bookmarks of the first and third records are taken; the second one must still lead to its
  // record after the first is deleted.
  selected.push_back(ds.GetBookmark());
  ds.Next();
  ds.Next();
  selected.push_back(ds.GetBookmark());
  TBatchDelete some(a79, selected);
  some.Run();
  EXPECT_EQ(some.Deleted(), 2);
  // Numbers 1 and 3 are gone, and their neighbours 2 and 4 are untouched.
  EXPECT_EQ(Column(a79, "A79__A7900"), (std::vector<std::string>{"2", "4"}));
  // Without a list the two remaining records go as well, which covers deleting until the dataset
  // is empty.
  TBatchDelete all(a79);
  all.Run();
  EXPECT_EQ(all.Deleted(), 2);
  EXPECT_TRUE(ds.IsEmpty());
}

}  // namespace
