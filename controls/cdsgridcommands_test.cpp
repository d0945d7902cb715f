// The column, index and record commands of the grid over a node, without a window: the
// locked list, the index fields for the link and for title sorting, the indexes a linked
// detail may choose, the record text, a new index (supervisor only), and the spreadsheet
// import keeping a detail with its master record.
#include "controls/cdsgridcommands.h"

#include <gtest/gtest.h>

#include "base/exception.h"
#include "base/inifile.h"
#include "controls/excelimport.h"
#include "controls/spreadsheet.h"
#include "controls/ui/sampletree_fixture.h"
#include "data/codebase.h"
#include "data/dictedit.h"
#include "data/dictionary.h"
#include "data/supplier.h"
#include "db/clientdataset.h"
#include "db/field.h"

namespace {

using namespace cdsgrid;
using sample_test::SampleTree;

std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(GridCommandText, LockedListsAndIndexFieldLists) {
  const std::vector<std::string> locked{"A", "B", "C"};
  struct LockCase {
    const char* clicked;
    bool lock;
    const char* expected;
  } locks[] = {
      {"D", true, "A;B;C;D"},   // appended at the end
      {"B", true, "A;B;C"},     // never twice
      {"b", true, "A;B;C"},     // letter case ignored
      {"B", false, "A;C"},      // taken out, the others keep their order
      {"A", false, "B;C"},      //
      {"X", false, "A;B;C"},    // not locked: nothing to take out
  };
  for (const LockCase& c : locks)
    EXPECT_EQ(ToggleLockedFields(locked, c.clicked, c.lock), c.expected) << c.clicked << c.lock;
  EXPECT_EQ(ToggleLockedFields({}, "A", true), "A");
  EXPECT_EQ(ToggleLockedFields({"A"}, "A", false), "");
  EXPECT_EQ(ColumnWidthHint(12), "(1汉字=12像素)");

  // The master link: the link fields, then the current index fields not among them.
  EXPECT_EQ(LinkIndexFields({"K"}, "X;K;Y"), "K;X;Y");
  EXPECT_EQ(LinkIndexFields({"K1", "K2"}, ""), "K1;K2");
  EXPECT_EQ(LinkIndexFields({"K"}, " k ; Z"), "K;Z");

  // Title clicks: Ctrl alone replaces the index, Shift adds or takes out; link fields lead.
  struct SortCase {
    std::vector<std::string> current;
    const char* clicked;
    bool shift;
    std::vector<std::string> link;
    const char* expected;
  } sorts[] = {
      {{"X", "Y"}, "Z", false, {}, "Z"},
      {{"X", "Y"}, "Z", true, {}, "X;Y;Z"},
      {{"X", "Y"}, "X", true, {}, "Y"},
      {{"X"}, "X", true, {}, ""},
      {{}, "Z", false, {"K"}, "K;Z"},
      {{"X", "K"}, "Z", true, {"K"}, "K;X;Z"},
      {{"K1", "X"}, "K2", true, {"K1", "K2"}, "K1;K2;X"},
      {{"K", "X"}, "K", true, {"K"}, "K;X"},  // a link field stays in front
  };
  for (const SortCase& c : sorts)
    EXPECT_EQ(TitleSortFields(c.current, c.clicked, c.shift, c.link), c.expected) << c.clicked;

  // Indexes a linked detail may choose: their fields begin with the link's part of the
  // node's index fields.
  const std::vector<std::string> node{"A79__A0100", "A79__A7900"};
  struct IndexCase {
    const char* fields;
    int linkCount;
    bool usable;
  } indexes[] = {
      {"A79__A0100;A79__A7900", 1, true}, {"a79__a0100;A79__A7904", 1, true}, {"A79__A7904", 1, false},
      {"A79__A7904;A79__A0100", 1, false}, {"A79__A0100", 2, false},        {"A79__A7904", 0, true},
  };
  for (const IndexCase& c : indexes)
    EXPECT_EQ(IndexUsableForLink({"X", c.fields}, node, c.linkCount), c.usable) << c.fields << " " << c.linkCount;
}

TEST(GridCommandText, OnlyDataFieldsOfOrderedTypesCanBeIndexed) {
  TKXClientDataSet ds;
  struct Case {
    TFieldType type;
    bool indexable;
  } cases[] = {{ftString, true},      {ftInteger, true}, {ftBoolean, true},   {ftFloat, true},
               {ftDate, true},        {ftDateTime, true}, {ftAutoInc, true},  {ftMemo, false},
               {ftBlob, false},       {ftGraphic, false}, {ftLargeint, false}, {ftFMTBcd, true}};
  int n = 0;
  for (const Case& c : cases) ds.FieldDefs().Add("F" + std::to_string(n++), c.type, c.type == ftString ? 10 : 0);
  ds.CreateDataSet();
  for (int i = 0; i < n; ++i)
    EXPECT_EQ(CanBeIndexField(*ds.Fields()[i]), cases[i].indexable) << FieldTypeName(cases[i].type);
  ds.Fields()[0]->SetFieldKind(TFieldKind::fkLookup);
  EXPECT_FALSE(CanBeIndexField(*ds.Fields()[0]));
}

class GridCommands : public SampleTree {
 protected:
  std::string IndexFields(TClientDS* node) {
    std::string names;
    node->Supplier().GetIndexFieldNames(*node->GetDataSet(), names);
    return names;
  }
  std::vector<std::string> Names(TClientDS* node) {
    std::vector<std::string> out;
    TDataSet& ds = *node->GetDataSet();
    for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(ds.FieldByName("A79__A7904")->AsString());
    return out;
  }
};

TEST_F(GridCommands, TheRecordTextListsTheNodeThenEveryRecordOfEachChild) {
  TClientDS* root = db.Root();
  family->GetDataSet()->Last();
  const std::string text = RecordInfoText(*root);
  EXPECT_EQ(family->GetDataSet()->RecNo(), 4);  // back where it was
  ASSERT_EQ(text.rfind("[" + root->AliasName() + "]\r\n", 0), 0u) << text;
  // Labels padded to 14 GBK bytes, then ": " and the text.
  EXPECT_NE(text.find("\r\n姓名          : "), std::string::npos) << text;
  EXPECT_NE(text.find("\r\n人员编号      : 0001\r\n"), std::string::npos) << text;
  // Every family member under the heading of the family, each record ending in an empty line.
  const std::size_t at = text.find("\r\n[家庭成员及社会关系]\r\n");
  ASSERT_NE(at, std::string::npos);
  for (const char* name : {"李国强", "周淑华", "陈静", "李子轩"})
    EXPECT_NE(text.find("姓名          : " + std::string(name) + "\r\n", at), std::string::npos) << name;
  EXPECT_NE(text.find("示例市实验小学学生\r\n\r\n\r\n"), std::string::npos);

  // A node without children shows its own record only; a long label is not cut.
  TDataSet& ds = *family->GetDataSet();
  ds.First();
  ds.FieldByName("A79__A7914")->SetDisplayLabel("工作单位及职务名称全称");
  const std::string own = RecordInfoText(*family);
  EXPECT_EQ(own.rfind("[家庭成员及社会关系]\r\n", 0), 0u);
  EXPECT_NE(own.find("\r\n工作单位及职务名称全称: 示例市第二中学教师（已退休）\r\n"), std::string::npos) << own;
  EXPECT_EQ(own.find("[", 3), std::string::npos);
  EXPECT_EQ(own.substr(own.size() - 4), "\r\n\r\n");

  // A memo is written whole, other blobs are left out.
  TKXClientDataSet memo;
  memo.FieldDefs().Add("M", ftMemo);
  memo.FieldDefs().Add("P", ftGraphic);
  memo.CreateDataSet();
  memo.Append();
  memo.FieldByName("M")->SetAsString("第一行\r\n第二行");
  memo.Post();
  EXPECT_EQ(RecordLines(memo), "M             : 第一行\r\n第二行\r\n");
}

TEST_F(GridCommands, TheMasterLinkAndTitleSortsKeepTheLinkFieldsInFront) {
  // The root has no master: nothing happens.
  TClientDS* root = db.Root();
  ToggleMasterLink(*root);
  EXPECT_FALSE(root->Parent());

  ASSERT_TRUE(family->Linked());
  const std::vector<std::string> link = family->DetailFieldList();
  ASSERT_EQ(link, std::vector<std::string>{"A79__A0100"});
  ToggleMasterLink(*family);
  EXPECT_FALSE(family->Linked());
  family->Supplier().SetIndexFieldNames(*family->GetDataSet(), "A79__A7904");
  ToggleMasterLink(*family);
  EXPECT_TRUE(family->Linked());
  EXPECT_EQ(IndexFields(family), "A79__A0100;A79__A7904");
  // Names sort by their GBK bytes.
  EXPECT_EQ(Names(family), (std::vector<std::string>{"陈静", "李国强", "李子轩", "周淑华"}));

  TDataSet& ds = *family->GetDataSet();
  SortByTitle(*family, *ds.FieldByName("A79__A7907"), false);
  EXPECT_EQ(IndexFields(family), "A79__A0100;A79__A7907");
  EXPECT_EQ(Names(family), (std::vector<std::string>{"李国强", "周淑华", "陈静", "李子轩"}));
  SortByTitle(*family, *ds.FieldByName("A79__A7904"), true);
  EXPECT_EQ(IndexFields(family), "A79__A0100;A79__A7907;A79__A7904");
  SortByTitle(*family, *ds.FieldByName("A79__A7907"), true);
  EXPECT_EQ(IndexFields(family), "A79__A0100;A79__A7904");

  // Descending and back.
  EXPECT_TRUE(ToggleDescending(*family));
  EXPECT_EQ(Names(family), (std::vector<std::string>{"周淑华", "李子轩", "李国强", "陈静"}));
  EXPECT_FALSE(ToggleDescending(*family));

  // A field that cannot be indexed is refused and changes nothing.
  TKXClientDataSet other;
  other.FieldDefs().Add("M", ftMemo);
  other.CreateDataSet();
  other.Fields()[0]->SetDisplayLabel("备注");
  EXPECT_EQ(MessageOf([&] { SortByTitle(*family, *other.Fields()[0], false); }), "备注 不能作为索引字段!");
  EXPECT_EQ(IndexFields(family), "A79__A0100;A79__A7904");
}

TEST_F(GridCommands, ALinkedDetailChoosesOnlyIndexesThatBeginWithItsLinkFields) {
  TKXDataSetInfo& info = db.Dictionary().InfoByName("A79");
  std::vector<TIndexChoice> choices = IndexChoices(info);
  ASSERT_FALSE(choices.empty());
  EXPECT_EQ(choices[0].Name, "主索引");
  EXPECT_EQ(choices[0].Fields, "A79__A0100;A79__A7900");
  choices.push_back({"BYNAME", "A79__A7904"});
  choices.push_back({"BYPERSON", "A79__A0100;A79__A7904"});
  const int n = static_cast<int>(choices.size());
  std::vector<int> usable = ChoosableIndexes(*family, choices);
  EXPECT_EQ(std::count(usable.begin(), usable.end(), n - 2), 0);
  EXPECT_EQ(std::count(usable.begin(), usable.end(), n - 1), 1);
  EXPECT_EQ(usable.front(), 0);
  // Unlinked, or the root: every index.
  family->SetLinked(false);
  EXPECT_EQ(static_cast<int>(ChoosableIndexes(*family, choices).size()), n);
  EXPECT_EQ(static_cast<int>(ChoosableIndexes(*db.Root(), choices).size()), n);

  // The chooser's entry names the index; "主索引" or nothing the key fields.
  EXPECT_EQ(ChosenIndexFields(info, "主索引 -- 人员编号;序号"), "A79__A0100;A79__A7900");
  EXPECT_EQ(ChosenIndexFields(info, ""), "A79__A0100;A79__A7900");
  EXPECT_NE(MessageOf([&] { ChosenIndexFields(info, "NOSUCH -- 姓名"); }), "");
}

TEST_F(GridCommands, ANewIndexIsBuiltIntoTheTableKeepingItsRows) {
  const std::vector<std::string> before = Names(family);
  bool asked = false;
  ASSERT_TRUE(CreateIndex(*family, [&](TKXEditDataSetInfo& info) {
    asked = true;
    TKXIndexInfo ix;
    ix.IndexName = "A79BYNAME";
    ix.IndexFields = "A79__A7904";
    ix.OrigIndex = -1;
    info.Indexes().Items.push_back(ix);
    return true;
  }));
  EXPECT_TRUE(asked);
  // The dictionary knows it; the file has it and every row.
  TKXIndexInfo ix;
  db.Dictionary().InfoByName("A79").GetIndexInfos().GetIndexInfoByName("A79BYNAME", ix);
  EXPECT_EQ(ix.IndexFields, "A79__A7904");
  TKXClientDataSet file;
  file.SetFileEnv(DefaultFileEnv());
  file.LoadFromFile(dir + "LCLUser/A79");
  EXPECT_GE(file.IndexDefs().IndexOf("A79BYNAME"), 0);
  EXPECT_EQ(file.RecordCount(), 4);
  EXPECT_EQ(Names(family), before);
  // A later change of a row keeps the index in the file.
  TDataSet& ds = *family->GetDataSet();
  ds.First();
  ds.Edit();
  ds.FieldByName("A79__A7914")->SetAsString("已退休");
  ds.Post();
  TKXClientDataSet again;
  again.SetFileEnv(DefaultFileEnv());
  again.LoadFromFile(dir + "LCLUser/A79");
  EXPECT_GE(again.IndexDefs().IndexOf("A79BYNAME"), 0);
  again.First();
  EXPECT_EQ(again.FieldByName("A79__A7914")->AsString(), "已退休");

  // Declined: nothing is written.
  const auto files = sample_test::FolderBytes(dir);
  EXPECT_FALSE(CreateIndex(*family, [](TKXEditDataSetInfo&) { return false; }));
  EXPECT_EQ(sample_test::FolderBytes(dir), files);
}

class ClerkTree : public sample_test::SampleFolder {
 protected:
  void SetUp() override {
    SampleFolder::SetUp();
    StartSupplier("clerk", "Clerk2026");
    TIniFile ini(dir + "PERSONCFG.INI", DefaultFileEnv());
    db.SetDBName(ini.ReadString("CONFIG", "DBID", ""));
    db.Open();
  }
  void TearDown() override {
    db.Close();
    SampleFolder::TearDown();
  }
  TRootDB db;
};

TEST_F(ClerkTree, AnOrdinaryUserCannotBuildAnIndexIntoATable) {
  TClientDS* family = db.Root()->FindByAlias("家庭成员及社会关系");
  ASSERT_NE(family, nullptr);
  const auto files = sample_test::FolderBytes(dir);
  bool asked = false;
  EXPECT_EQ(MessageOf([&] {
              CreateIndex(*family, [&](TKXEditDataSetInfo&) {
                asked = true;
                return true;
              });
            }),
            "超级用户使用的功能，一般用户不能使用");
  EXPECT_FALSE(asked);
  EXPECT_EQ(sample_test::FolderBytes(dir), files);
}

TEST_F(GridCommands, AToolScopeGivesTheLinkAndTheFilterBackAfterAnError) {
  family->SetFilter("A79__A7900 >= 2");
  family->SetFiltered(true);
  try {
    TNodeToolScope scope(*family, true);
    EXPECT_FALSE(family->Linked());
    EXPECT_FALSE(family->Filtered());
    throw Exception("中途出错");
  } catch (const Exception&) {
  }
  EXPECT_TRUE(family->Linked());
  EXPECT_TRUE(family->Filtered());
  {
    TNodeToolScope scope(*family, false);
    EXPECT_TRUE(family->Linked());
    EXPECT_FALSE(family->Filtered());
  }
  EXPECT_TRUE(family->Filtered());
}

// Two persons in the table: importing the family of one, emptying it first, leaves the
// other's family as it was, whatever person number the worksheet holds.
TEST_F(GridCommands, AnImportIntoALinkedDetailTouchesOnlyItsMastersRows) {
  TDataSet& persons = *db.Root()->GetDataSet();
  persons.Append();
  persons.FieldByName("A01__A0100")->SetAsString("0002");
  persons.FieldByName("A01__A0101")->SetAsString("王二");
  persons.FieldByName("A01__A0107")->SetAsString("1");
  persons.FieldByName("A01__A0111")->SetAsString("1990/01/01");
  persons.FieldByName("A01__A0117")->SetAsString("01");
  persons.FieldByName("A01__A0184")->SetAsString("110105199001010037");
  persons.Post();
  TDataSet& fam = *family->GetDataSet();
  int seq = 0;
  for (const char* name : {"王大", "王小"}) {
    fam.Append();
    fam.FieldByName("A79__A7900")->SetAsInteger(++seq);
    fam.FieldByName("A79__A7901")->SetAsString("51");
    fam.FieldByName("A79__A7904")->SetAsString(name);
    fam.Post();
  }
  ASSERT_EQ(Names(family), (std::vector<std::string>{"王大", "王小"}));
  ASSERT_EQ(fam.FieldByName("A79__A0100")->AsString(), "0002");

  // Back on the first person; the worksheet's rows carry person number 0001 too, but
  // the import runs for the second one.
  persons.First();
  ASSERT_EQ(Names(family).size(), 4u);
  persons.Last();
  {
    TNodeToolScope scope(*family, false);
    TExcelImport im(db.Supplier(), db.Dictionary(), GetCodeBase());
    im.SetTableName("A79");
    im.SetTableCaption(family->AliasName());
    im.SetDataSet(family->GetDataSet());
    im.FixedValues = LinkFieldValues(*family);
    ASSERT_EQ(im.FixedValues, (std::vector<std::pair<std::string, std::string>>{{"A79__A0100", "0002"}}));
    im.OpenExcelFile(std::string(GRIDCOMMANDS_TESTDATA) + "family.xlsx");
    im.AutoMap();
    im.BeginLine = 2;
    im.EndLine = 4;
    im.EmptyFirst = true;
    im.Import();
    EXPECT_EQ(im.Imported(), 3);
  }
  EXPECT_EQ(Names(family), (std::vector<std::string>{"周淑华", "李明", "李亮"}));
  persons.First();
  EXPECT_EQ(Names(family), (std::vector<std::string>{"李国强", "周淑华", "陈静", "李子轩"}));
  // The first person's rows are untouched in the table as well.
  TKXClientDataSet file;
  file.SetFileEnv(DefaultFileEnv());
  file.LoadFromFile(dir + "LCLUser/A79");
  int first = 0, second = 0;
  for (file.First(); !file.Eof(); file.Next())
    (file.FieldByName("A79__A0100")->AsString() == "0001" ? first : second)++;
  EXPECT_EQ(first, 4);
  EXPECT_EQ(second, 3);
}

TEST_F(GridCommands, TheFieldOrderComesBackFromTheDefinitions) {
  TDataSet& ds = *family->GetDataSet();
  ds.FieldByName("A79__A7914")->SetIndex(0);
  ASSERT_EQ(ds.Fields()[0]->FieldName(), "A79__A7914");
  RestoreFieldOrder(ds);
  for (int i = 0; i < ds.FieldDefs().Count(); ++i) EXPECT_EQ(ds.Fields()[i]->FieldName(), ds.FieldDefs()[i].Name);
}

}  // namespace
