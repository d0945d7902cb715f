#include "data/dictcatalog.h"

#include <functional>

#include "data/dicttest_fixture.h"

namespace {

using namespace dict_test;

class DictionaryRules : public DictFolder {
 protected:
  // The user tables back at their starting rows, in the layout that stores no indexes.
  void WriteStartingRows(const std::vector<std::vector<Variant>>& a05Rows = {{"P1", 1, "北京大学"},
                                                                              {"P1", 2, "清华大学"}}) {
    WriteTable(UserFile("B01"), {S("B01__B0101", 10), S("B01__B0105", 40), S("B01__B0110", 8)},
               {{"U1", "第一研究所", "110101"}, {"U2", "第二研究所", "31"}});
    WriteTable(UserFile("A01"),
               {S("A01__A0100", 10), S("A01__A0101", 20), S("A01__A0107", 1), {"A01__A0111", ftDate, 0},
                S("A01__A0130", 10), I("A01__AGE"), {"A01__PHOTO", ftGraphic, 0}, M("A01__MEMO"), B("A01__DY")},
               {{"P1", "张三", "1", Variant::Null(), "U1", 40}, {"P2", "李四", "2", Variant::Null(), "U2", 30}});
    WriteTable(UserFile("A05"), {S("A05__A0100", 10), I("A05__SEQ"), S("A05__SCHOOL", 40)}, a05Rows);
  }

  std::unique_ptr<TDataSet> Opened(const char* table) {
    auto ds = Sup().OpenTable(table, false, "", "");
    ds->Open();
    return ds;
  }
};

// The reference rules of the supplier read the dictionary: its references, its titles,
// and (with a reference type changed in the dictionary alone) its word over L_Refer's.
TEST_F(DictionaryRules, ReferenceRulesFollowTheDictionary) {
  struct Case {
    const char* name;
    std::function<void()> change;
    const char* message;  // "" when the change goes through
    std::vector<std::string> b01, a01, a05;
  };
  const std::vector<std::string> b01 = {"U1|", "U2|"}, a01 = {"P1|U1|", "P2|U2|"}, a05 = {"P1|1|", "P1|2|"};
  const Case cases[] = {
      {"a person of a unit that is not there",
       [this] { Opened("A01")->AppendRecord({"P3", "王五", "1", Variant::Null(), "U9", 20}); },
       "人员 引用 单位 的记录不存在", b01, a01, a05},
      {"an education of a person who is not there",
       [this] { Opened("A05")->AppendRecord({"P9", 1, "复旦大学"}); }, "学历 引用 人员 的记录不存在",
       b01, a01, a05},
      {"deleting a person deletes his education",
       [this] {
         auto a = Opened("A01");
         ASSERT_TRUE(a->Locate("A01__A0100", Variant("P1"), 0));
         a->Delete();
       },
       "", b01, {"P2|U2|"}, {}},
      {"a new unit code moves its people along",
       [this] {
         auto b = Opened("B01");
         ASSERT_TRUE(b->Locate("B01__B0101", Variant("U1"), 0));
         b->Edit();
         b->FieldByName("B01__B0101")->SetAsString("U7");
         b->Post();
       },
       "", {"U7|", "U2|"}, {"P1|U7|", "P2|U2|"}, a05},
      {"the dictionary's reference type holds, not the system table's",
       [this] {
         for (auto& r : Dict().InfoByName("A01").GetReferedInfos().Refers) r.ReferType = 6;
         auto a = Opened("A01");
         ASSERT_TRUE(a->Locate("A01__A0100", Variant("P1"), 0));
         a->Delete();
       },
       "学历 引用 人员 是要求禁止删除主记录", b01, a01, a05},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteStartingRows();
    Start();
    EXPECT_EQ(MessageOf([&] { c.change(); }), c.message);
    EXPECT_EQ(FileRows(UserFile("B01"), {"B01__B0101"}), c.b01);
    EXPECT_EQ(FileRows(UserFile("A01"), {"A01__A0100", "A01__A0130"}), c.a01);
    EXPECT_EQ(FileRows(UserFile("A05"), {"A05__A0100", "A05__SEQ"}), c.a05);
    EXPECT_EQ(Sup().ChangedTableCount(), 0);
  }
}

// A dataset closed with changes inside a transaction hands them to a stand-in opened
// through the dictionary; the transaction still writes or drops them.
TEST_F(DictionaryRules, ChangesOfADatasetClosedInATransactionStayWithIt) {
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    WriteStartingRows();
    Start();
    Sup().StartTransaction();
    {
      auto a05 = Dict().InfoByName("A05").OpenDataSet("");
      a05->Open();
      a05->Last();
      a05->Edit();
      a05->FieldByName("A05__SCHOOL")->SetAsString("复旦大学");
      a05->Post();
      a05->Close();
    }
    EXPECT_EQ(Sup().ChangedTableCount(), 1);
    if (commit)
      Sup().Commit();
    else
      Sup().Rollback();
    EXPECT_EQ(Sup().ChangedTableCount(), 0);
    EXPECT_EQ(FileRows(UserFile("A05"), {"A05__SCHOOL"}),
              (std::vector<std::string>{"北京大学|", commit ? "复旦大学|" : "清华大学|"}));
  }
}

TEST_F(DictionaryRules, ProviderKeyFieldsComeFromTheDictionaryWhenTheFieldsNameNone) {
  struct Case {
    const char* table;
    const char* keys;
  };
  const Case cases[] = {{"A05", "A05__A0100;A05__SEQ"}, {"B01", "B01__B0101"}, {"A01", "A01__A0100"}};
  for (const auto& c : cases) {
    auto ds = Opened(c.table);
    auto& local = static_cast<TLDataSet&>(*ds);
    EXPECT_EQ(local.ProviderKeyFields(), c.keys) << c.table;
    for (const std::string& key : SplitFieldNames(c.keys))
      EXPECT_TRUE(ds->FieldByName(key)->ProviderFlags() & pfInKey) << key;
  }
  // Fields that name their key fields keep them.
  auto a05 = Opened("A05");
  for (const auto& f : a05->Fields()) f->SetProviderFlags(f->ProviderFlags() & ~pfInKey);
  a05->FieldByName("A05__SCHOOL")->SetProviderFlags(pfInKey);
  EXPECT_EQ(static_cast<TLDataSet&>(*a05).ProviderKeyFields(), "A05__SCHOOL");
  // Without a dictionary nothing is known.
  a05.reset();
  Stop();
  TSupplierStartValues login;
  login.PresetUserName = login.PresetPassword = "qelbox";
  auto bare = TBaseSupplyer::CreateWith<TLSupplyer>(login, dir, fileEnv);
  auto bareA05 = bare->OpenTable("A05", false, "", "");
  bareA05->Open();
  EXPECT_EQ(static_cast<TLDataSet&>(*bareA05).ProviderKeyFields(), "");
}

// Tables written before indexes were stored get the dictionary's key index when they are
// opened, so a repeated key is refused; it is stored with the next write.
TEST_F(DictionaryRules, AnOldTableFileGetsItsKeyIndexWhenOpened) {
  WriteStartingRows();
  Start();
  auto a05 = Opened("A05");
  EXPECT_NE(MessageOf([&] { a05->AppendRecord({"P1", 2, "另一所"}); }).find("Key violation."), std::string::npos);
  a05->Cancel();
  a05->AppendRecord({"P1", 3, "复旦大学"});
  a05.reset();
  EXPECT_EQ(FileRows(UserFile("A05"), {"A05__SEQ"}), (std::vector<std::string>{"1|", "2|", "3|"}));
  TKXClientDataSet stored;
  stored.SetFileEnv(DefaultFileEnv());
  stored.LoadFromFile(UserFile("A05"));
  ASSERT_EQ(stored.IndexDefs().Count(), 1);
  EXPECT_EQ(stored.IndexDefs()[0].Fields, "A05__A0100;A05__SEQ");
  EXPECT_TRUE(stored.IndexDefs()[0].Options & ixUnique);

  // Rows that already repeat a key open as they were stored, every one of them.
  WriteStartingRows({{"P1", 1, "北京大学"}, {"P1", 1, "北京大学分校"}});
  a05 = Opened("A05");
  EXPECT_EQ(a05->RecordCount(), 2);
  a05->AppendRecord({"P1", 2, "清华大学"});
  a05.reset();
  EXPECT_EQ(FileRows(UserFile("A05"), {"A05__SCHOOL"}).size(), 3u);
}

}  // namespace
