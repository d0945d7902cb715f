/*
 * Tests the editable dictionary entry against the system tables and files of a test folder. Most
 * checks follow one path: copy an entry or start an empty one, edit its lists, save or delete,
 * then read the stored rows back through Column. Error cases compare the whole message text, so a
 * changed wording fails here. The dictionary is reloaded before stored changes are checked through
 * it, because the copy in memory does not follow a save.
 */
#include "data/dictedit.h"

#include "data/dicttest_fixture.h"

namespace {

using namespace dict_test;

using DictEdit = DictFolder;

// Gives one text per selected row, in dataset order, and an empty vector when no row matches.
// Tests that take element [0] therefore rely on the row being there.
std::vector<std::string> Column(TBaseSupplyer& s, int table, const std::string& filter, const char* column) {
  auto rows = s.OpenSystemData(rqSysTable, SystemTableName(s, table), filter);
  std::vector<std::string> out;
  for (rows->First(); !rows->Eof(); rows->Next()) out.push_back(rows->FieldByName(column)->AsString());
  return out;
}

TEST_F(DictEdit, CopiesTheEntry) {
  TKXEditDataSetInfo e(&Dict().InfoByName("A01"));
  EXPECT_FALSE(e.Modified());
  EXPECT_EQ(e.TableTitle(), "人员");
  ASSERT_EQ(e.Fields().GetCount(), 9);
  EXPECT_EQ(e.Fields().Items[4].OrigIndex, 4);
  TKXFieldInfo f;
  e.Fields().GetFieldInfoByName("A01__A0101___3", f);
  EXPECT_EQ(f.DisplayName, "姓名");
  EXPECT_EQ(MessageOf([&] { e.Fields().GetFieldInfoByName("A01__X", f); }), "人员中没有 A01__X字段");
  EXPECT_EQ(MessageOf([&] { e.Fields().GetFieldInfoByDisplayName("无", f); }), "人员中没有显示名为 无字段");
  // The copy has 9 fields, so 9 is the first index out of range; in the same way 1 is the first
  // one refused for the single index and the single reference below.
  EXPECT_EQ(MessageOf([&] { e.Fields().GetFieldInfo(9, f); }), "人员库的字段下标 9 超界, 0-9");
  TKXIndexInfo x;
  EXPECT_EQ(MessageOf([&] { e.Indexes().GetIndexInfo(-1, x); }), "人员库的索引下标 -1 超界, 0-1");
  EXPECT_EQ(MessageOf([&] { e.Indexes().DeleteIndex(1); }), "索引位置号应大于等于0 小于1");
  TKXReferInfo r;
  EXPECT_EQ(MessageOf([&] { e.Refers().GetReferInfo(1, r); }), "人员库的引用信息下标 1 超界, 0-1");
  EXPECT_EQ(MessageOf([&] { e.Refers().DeleteCodeRefer(1); }), "人员库的代码引用信息下标 1 超界, 0-1");
  std::string keys;
  e.Fields().GetKeyFields(keys);
  EXPECT_EQ(keys, "A01__A0100");
}

TEST_F(DictEdit, IndexesAreCheckedWhenAdded) {
  TKXEditDataSetInfo e(&Dict().InfoByName("A01"));
  int changes = 0;
  e.OnIndexesChange = [&] { ++changes; };
  EXPECT_EQ(MessageOf([&] { e.Indexes().AddIndex({"pk_a", "A01__A0101", 0, 0}); }), "'pk_a' 不是有效的索引名称");
  // The first field is described and the second is not: one unknown name is enough to refuse the
  // whole index.
  EXPECT_EQ(MessageOf([&] { e.Indexes().AddIndex({"IX_X", "A01__A0101;A01__NONE", 0, 0}); }),
            "人员中没有 A01__NONE字段");
  EXPECT_EQ(MessageOf([&] { e.Indexes().AddIndex({"PK_A01", "A01__A0100", kIxUnique, 0}); }), "");
  // Differs from the index just added in letter case alone, and is reported as taken because that
  // check comes first.
  EXPECT_EQ(MessageOf([&] { e.Indexes().AddIndex({"pk_A01", "A01__A0100", kIxUnique, 0}); }), "人员已经存在索引pk_A01");
  EXPECT_EQ(e.Indexes().GetCount(), 2);
  EXPECT_EQ(e.Indexes().Items[1].OrigIndex, -1);
  // Of the four calls one succeeded, and the three refused ones sent no notification.
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(e.Indexes().Modified());
}

TEST_F(DictEdit, DroppingAFieldDropsItsIndexesAndReferences) {
  TKXEditDataSetInfo e(&Dict().InfoByName("A01"));
  int fieldChanges = 0, refChanges = 0, indexChanges = 0;
  e.OnFieldsChange = [&] { ++fieldChanges; };
  e.OnRefersChange = [&] { ++refChanges; };
  e.OnIndexesChange = [&] { ++indexChanges; };
  e.Fields().DeleteField(e.Fields().IndexOfName("A01__A0101"));
  EXPECT_EQ(e.Indexes().GetCount(), 0);  // IX_NAME was over A01__A0101
  // The reference is not over the deleted field, so it stays and refChanges is still 0 here.
  EXPECT_EQ(e.Refers().GetCount(), 1);
  e.Fields().DeleteField(e.Fields().IndexOfName("A01__A0107"));
  EXPECT_EQ(e.Refers().GetCodeCount(), 0);
  EXPECT_EQ(fieldChanges, 2);
  // Two field deletions gave one index change, from the first, and one reference change, from the
  // second. A cascade that removes nothing stays silent.
  EXPECT_EQ(indexChanges, 1);
  EXPECT_EQ(refChanges, 1);
}

TEST_F(DictEdit, RenameTable) {
  TKXEditDataSetInfo e(nullptr);
  e.Table.TableName = "A01";
  TKXFieldInfo x;
  x.FieldName = "A01__X";
  x.AssistExpr = "[A01.1]{A01__X} + XA01__Y + _A01__Z";
  e.Fields().AddField(x);
  x.FieldName = "Y";
  x.AssistExpr = "";
  e.Fields().AddField(x);
  // Pushed straight into Items, which skips the checks of AddIndex and its notification.
  e.Indexes().Items.push_back({"A01__X", "A01__X", 0, 0});
  e.Indexes().Items.push_back({"IX2", "A01__X;Y", 0, 0});
  TKXReferInfo r;
  r.FieldNames = "A01__X;Y";
  e.Refers().CodeRefers.push_back(r);
  e.RenameTable("A01", "B01");
  EXPECT_EQ(e.TableName(), "B01");
  EXPECT_EQ(e.Fields().Items[0].FieldName, "B01__X");
  // Just the qualified name in braces changes. "[A01.1]" is no field prefix, and in "XA01__Y" and
  // "_A01__Z" the old name is part of a longer one.
  EXPECT_EQ(e.Fields().Items[0].AssistExpr, "[A01.1]{B01__X} + XA01__Y + _A01__Z");
  // The name had no table part, so the new name is put directly in front.
  EXPECT_EQ(e.Fields().Items[1].FieldName, "B01Y");
  // A single-field index is renamed along with its field, while IX2 below covers two fields and
  // keeps its name.
  EXPECT_EQ(e.Indexes().Items[0].IndexName, "B01__X");
  EXPECT_EQ(e.Indexes().Items[1].IndexName, "IX2");
  EXPECT_EQ(e.Indexes().Items[1].IndexFields, "B01__X;B01Y");
  EXPECT_EQ(e.Refers().CodeRefers[0].FieldNames, "B01__X;B01Y");
}

TEST_F(DictEdit, SaveDescriptionWritesTheRowsInListOrder) {
  (void)Dict().InfoByName("B01");  // cached, with A01's reference to it
  EXPECT_FALSE(Column(Sup(), stTable, "TableName='B01'", "QUICKDATA")[0].empty());
  TKXEditDataSetInfo e(&Dict().InfoByName("A01"));
  // Moving the field keeps its description and references.
  TKXFieldInfo f = e.Fields().Items[2];
  // The insert has to come first. It shifts the original from 2 to 3, and while both copies exist
  // the name stays described. Deleting first would drop the references over that field.
  e.Fields().InsertField(0, f);
  e.Fields().DeleteField(3);
  // Removes the reference to B01, so the saved entry no longer names B01. Its cache can be cleared
  // just because the source's references are looked at as well.
  e.Refers().DeleteRefer(0);
  ASSERT_EQ(MessageOf([&] { e.SaveDescription(); }), "");
  EXPECT_EQ(Column(Sup(), stField, "TableName='A01'", "FieldIndex"),
            (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "8"}));
  EXPECT_EQ(Column(Sup(), stField, "TableName='A01'", "FieldName")[0], "A01__A0107");
  EXPECT_EQ(Column(Sup(), stField, "TableName='A01' AND FieldName='A01__AGE'", "FieldType")[0], "I");
  // The row left over comes from the code reference; both kinds are stored in the same system
  // table.
  EXPECT_EQ(Column(Sup(), stRefer, "TableName='A01'", "ReferTable"), std::vector<std::string>{"性别"});
  EXPECT_EQ(Column(Sup(), stIndex, "TableName='A01'", "IndexName"), std::vector<std::string>{"IX_NAME"});
  EXPECT_EQ(Column(Sup(), stTable, "TableName='A01'", "Changed"), std::vector<std::string>{"True"});
  // The referenced table's cached reverse references are stale now: its cache is cleared.
  EXPECT_TRUE(Column(Sup(), stTable, "TableName='B01'", "QUICKDATA")[0].empty());
  Dict().Reload();
  EXPECT_EQ(Dict().InfoByName("A01").GetFieldInfos().FieldInfo(0).FieldName, "A01__A0107");
  EXPECT_EQ(Dict().InfoByName("B01").GetReferedInfos().GetCount(), 0);
}

TEST_F(DictEdit, QueryEntriesSaveTheirTwoRowsOnly) {
  TKXEditDataSetInfo e(nullptr);
  e.Table.TableName = "Q1";
  e.Table.TableTitle = "查询一";
  e.Table.IsQuery = true;
  e.Query.Statement = "SELECT *";
  e.SaveDescription();
  EXPECT_EQ(Column(Sup(), stQuery, "QueryName='Q1'", "Statement"), std::vector<std::string>{"SELECT *"});
  EXPECT_EQ(Column(Sup(), stTable, "TableName='Q1'", "IsQuery"), std::vector<std::string>{"True"});
  // False because this entry was made without a source, where the edited A01 above gave True.
  EXPECT_EQ(Column(Sup(), stTable, "TableName='Q1'", "Changed"), std::vector<std::string>{"False"});
  EXPECT_TRUE(Column(Sup(), stField, "TableName='Q1'", "FieldName").empty());
  Dict().Reload();
  TKXEditDataSetInfo copy(&Dict().InfoByName("Q1"));
  EXPECT_EQ(copy.Query.Statement, "SELECT *");
  // A query has no table file, so even with true this comes down to removing its two rows.
  copy.DeleteDescription(true);
  EXPECT_TRUE(Column(Sup(), stQuery, "QueryName='Q1'", "Statement").empty());
}

TEST_F(DictEdit, DeletingATableRemovesItsFileRowsAndTheReferencesToIt) {
  (void)Dict().InfoByName("A05");  // cached with its reference to A01
  TKXEditDataSetInfo e(&Dict().InfoByName("A01"));
  e.DeleteDescription(true);
  EXPECT_FALSE(std::filesystem::exists(UserFile("A01")));
  EXPECT_TRUE(Column(Sup(), stTable, "TableName='A01'", "TableName").empty());
  EXPECT_TRUE(Column(Sup(), stField, "TableName='A01'", "FieldName").empty());
  EXPECT_TRUE(Column(Sup(), stRefer, "ReferTable='A01'", "TableName").empty());
  // A05 keeps its own row; what goes is its reference to A01 and the cached data that contained
  // it.
  EXPECT_TRUE(Column(Sup(), stTable, "TableName='A05'", "QUICKDATA")[0].empty());
}

// An ordinary user changes no description: the system tables stay as they were and the
// next start finds every table.
TEST_F(DictEdit, AnOrdinaryUserChangesNoDescription) {
  const std::vector<const char*> files = {"L_Table", "L_Field", "L_Index", "L_Refer", "L_Query"};
  auto bytes = [&] {
    std::vector<std::string> out;
    for (const char* f : files) out.push_back(FileBytes(SysFile(f)));
    return out;
  };
  Start("clerk", "Pw1");
  // Read after the start, so files the start itself may write do not count as a change.
  const std::vector<std::string> before = bytes();
  const std::string refused = "超级用户使用的功能，一般用户不能使用";
  {
    TKXEditDataSetInfo e(&Dict().InfoByName("A05"));
    EXPECT_EQ(MessageOf([&] { e.DeleteDescription(false); }), refused);
    EXPECT_EQ(MessageOf([&] { e.DeleteDescription(true); }), refused);
    e.Table.TableTitle = "学历学位";
    EXPECT_EQ(MessageOf([&] { e.SaveDescription(); }), refused);
  }
  {
    TKXEditDataSetInfo added(nullptr);
    added.Table.TableName = "A14";
    added.Table.TableTitle = "奖励";
    EXPECT_EQ(MessageOf([&] { added.SaveDescription(); }), refused);
  }
  // Compared with == inside EXPECT_TRUE, so a failure prints the short message and not the
  // contents of five files.
  EXPECT_TRUE(bytes() == before) << "the system tables changed";
  EXPECT_TRUE(std::filesystem::exists(UserFile("A05")));
  // The second start reads the dictionary afresh, so the title and field count below come from
  // storage and not from the edited copy.
  Start("clerk", "Pw1");
  EXPECT_EQ(Dict().InfoByName("A05").TableTitle(), "学历");
  EXPECT_EQ(Dict().InfoByName("A05").GetFieldInfos().GetCount(), 3);
}

TEST_F(DictEdit, NamesThatAreNoTableNamesAreRefused) {
  // A quote would end the filter text early and a path would point outside the table folder; an
  // empty name and a lower-case one are refused as well.
  for (const char* bad : {"A01' OR TableName<>'", "../LCLSys/L_User", "", "a01"}) {
    TKXEditDataSetInfo e(nullptr);
    e.Table.TableName = bad;
    EXPECT_EQ(MessageOf([&] { e.SaveDescription(); }), std::string("'") + bad + "' 不是有效的数据库名称");
    EXPECT_EQ(MessageOf([&] { e.DeleteDescription(true); }), std::string("'") + bad + "' 不是有效的数据库名称");
    EXPECT_EQ(MessageOf([&] { e.CreateTable(); }), std::string("'") + bad + "' 不是有效的数据库名称");
  }
  // The filter selects every row: the three tables are still described, and nothing was added for
  // the refused names.
  EXPECT_EQ(Column(Sup(), stTable, "1=1", "TableName").size(), 3u);
  EXPECT_TRUE(std::filesystem::exists(SysFile("L_User")));
}

}  // namespace
