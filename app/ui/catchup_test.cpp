// A working copy that comes back after other users checked theirs: the copy kept for a user
// while another worked on the form, or his own written before his rights changed. It is
// as old as the moment it was read; what others stored since shows and stays, his own
// typing goes on top, and where both changed the same thing he is asked.
#include "app/ui/twousers_fixture.h"
#include "exchange/receive_test_util.h"
#include "report/form/catchup.h"

namespace sample_test {
namespace {

constexpr const char* kName = "A01__A0101";   // 姓名
constexpr const char* kTitle = "A01__A0177";  // 专业技术职务

class KeptCopies : public TwoUsers {
 protected:
  KeptCopies() { clerkFirst = false; }
  void Type(const std::string& field, const std::string& text) {
    ASSERT_TRUE(SelectField(field)) << field;
    TypeIn(text);
  }
  // Ctrl+S with 否: the typing goes into the ".PD" file, not into the tables.
  void SaveUnchecked() {
    SaveAnswering({false});
    ASSERT_TRUE(errors.empty()) << errors[0];
  }
  // Ctrl+S with 是: the check stores the form.
  void Check() {
    SaveAnswering({true});
    ASSERT_TRUE(errors.empty()) << errors[0];
    ASSERT_EQ(script.Messages(), (Strings{mainwin_text::DataValid}));
  }
  std::string StoredPerson(const std::string& field) {
    const Strings values = Stored("A01", field);
    return values.size() == 1 ? values[0] : "persons: " + std::to_string(values.size());
  }
  // The browse condition of a user on a table, set while no program runs.
  void SetCondition(const std::string& user, const std::string& table, const std::string& condition) {
    StartSupplier();
    auto rights = startedData->Supplier().OpenSystemTable(stRights, "");
    ASSERT_TRUE(rights->Locate("UserName;TableName", Variant::FromArray({user.c_str(), table.c_str()}), 0));
    rights->Edit();
    rights->FieldByName("BrowseRight")->SetAsString(condition);
    rights->Post();
    rights.reset();
    StopSupplier();
  }
};

// The supervisor's typing kept while the clerk changed the name and removed a school and
// checked: it comes back on the person as the clerk left him, without a question, and his
// check stores it beside the clerk's changes; the school stays removed.
TEST_F(KeptCopies, WhatAnotherUserCheckedSinceShowsAndStays) {
  Type(kTitle, "教授");
  SaveUnchecked();
  StartAs(true);
  ASSERT_EQ(ThePerson(kTitle), "高级工程师");
  Type(kName, "李文博甲");
  RemoveSchool(2);
  Check();
  const std::size_t logged = DeletesLogged(dir, env).size();

  StartAs(false);
  EXPECT_TRUE(script.Questions().empty()) << script.Questions()[0];
  EXPECT_TRUE(script.Messages().empty()) << script.Messages()[0];
  EXPECT_EQ(ThePerson(kName), "李文博甲");
  EXPECT_EQ(ThePerson(kTitle), "教授");
  EXPECT_EQ(Column("学历学位", "A08__A0807"), (Strings{"南京市第一中学", "东南大学"}));
  Check();
  EXPECT_EQ(StoredPerson(kName), "李文博甲");
  EXPECT_EQ(StoredPerson(kTitle), "教授");
  EXPECT_EQ(Stored("A08", "A08__A0807"), (Strings{"南京市第一中学", "东南大学"}));
  EXPECT_EQ(DeletesLogged(dir, env).size(), logged);
}

// The other way round: the clerk's kept typing does not undo the name the supervisor
// checked since.
TEST_F(KeptCopies, TheClerksKeptCopyKeepsTheNameTheSupervisorCheckedSince) {
  StartAs(true);
  Type(kTitle, "研究员");
  SaveUnchecked();
  StartAs(false);
  Type(kName, "李文博乙");
  Check();
  StartAs(true);
  EXPECT_EQ(ThePerson(kName), "李文博乙");
  EXPECT_EQ(ThePerson(kTitle), "研究员");
  Check();
  EXPECT_EQ(StoredPerson(kName), "李文博乙");
  EXPECT_EQ(StoredPerson(kTitle), "研究员");
}

// Both typed 专业技术职务: the supervisor is asked, naming the field and both values; 否 (the
// safe answer) keeps the clerk's stored value, 是 his own.
TEST_F(KeptCopies, WhereBothChangedAFieldHeIsAskedAndHisAnswerDecides) {
  struct Case {
    bool keepMine;
    std::string clerks, expected;
  };
  for (const Case& c : {Case{false, "研究员", "研究员"}, Case{true, "副研究员", "教授"}}) {
    SCOPED_TRACE(c.clerks);
    StartAs(false);
    Type(kTitle, "教授");
    SaveUnchecked();
    StartAs(true);
    Type(kTitle, c.clerks);
    Check();
    StartAs(false, {}, {c.keepMine});
    ASSERT_EQ(script.Questions().size(), 1u);
    EXPECT_EQ(script.Questions()[0],
              CatchUpQuestionText(
                  {{"基本情况", "基本情况：李文博 专业技术职务：您录入的是“教授”，已存储的是“" + c.clerks + "”"}}));
    EXPECT_EQ(ThePerson(kTitle), c.expected);
    if (c.keepMine) Check();
    EXPECT_EQ(StoredPerson(kTitle), c.expected);
  }
}

// Both changed a coded field (the 学历 of 南京大学), the photo and the résumé: the question shows
// the codes by their meanings, as the form's cells do, and names the picture and the long
// text instead of printing them.
TEST_F(KeptCopies, TheQuestionShowsTheValuesAsTheFormShowsThem) {
  auto set = [&](const std::string& list, int record, const char* field, const Variant& value) {
    TDataSet& copy = Copy(list);
    copy.SetRecNo(record);
    copy.Edit();
    copy.FieldByName(field)->SetAsVariant(value);
    copy.Post();
  };
  const std::string photo = Copy("基本情况").FieldByName("A01__A0194")->AsString();
  ASSERT_GT(photo.size(), 1000u);
  auto changed = [&](char bit) {
    std::string bytes = photo;
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ bit);
    return Variant::FromBytes(bytes);
  };
  set("学历学位", 3, "A08__A0814", Variant("21"));
  set("基本情况", 1, "A01__A0194", changed(1));
  set("基本情况", 1, "A01__A0195", Variant("2010.07--  示例市信息中心"));
  SaveUnchecked();
  StartAs(true);
  set("学历学位", 3, "A08__A0814", Variant("11"));
  set("基本情况", 1, "A01__A0194", changed(2));
  set("基本情况", 1, "A01__A0195", Variant("2016.01--  示例市人力资源和社会保障局"));
  Check();
  StartAs(false, {}, {false});
  ASSERT_EQ(script.Questions().size(), 1u);
  EXPECT_EQ(script.Questions()[0],
            CatchUpQuestionText({{"基本情况", "基本情况：李文博 照片：您录入的是“（图片）”，已存储的是“（图片）”"},
                                 {"基本情况", "基本情况：李文博 简历：您录入的是“（长文本）”，已存储的是“（长文本）”"},
                                 {"学历学位", "学历学位：南京大学 学历：您录入的是“大学本科毕业”，已存储的是“博士研究生毕业”"}}));
}

// The supervisor renames 南京大学, removes 东南大学 and types a new school, all kept
// unchecked; the clerk meanwhile renames 东南大学 and removes 南京大学, and checks. The
// supervisor is asked about both records; 否 keeps what the clerk stored, 是 his own (东南大学
// goes, 南京大学 comes back as he changed it). His new school is added either way.
class RemovalsMeetingChanges : public KeptCopies, public ::testing::WithParamInterface<bool> {};

TEST_P(RemovalsMeetingChanges, AreAskedAboutAndHisNewRowsAdded) {
  const bool keepMine = GetParam();
  ASSERT_TRUE(SelectCellOf("A08__A0807", 2));
  TypeIn("南京大学乙");
  RemoveSchool(1);
  TypeSchool(2, "河海大学");
  SaveUnchecked();
  StartAs(true);
  ASSERT_TRUE(SelectCellOf("A08__A0807", 1));
  TypeIn("东南大学甲");
  RemoveSchool(2);
  Check();
  StartAs(false, {}, {keepMine});
  ASSERT_EQ(script.Questions().size(), 1u);
  EXPECT_EQ(script.Questions()[0],
            CatchUpQuestionText({{"学历学位", "学历学位：南京大学：您修改了这条记录，它在此之后已被删除"},
                                 {"学历学位", "学历学位：东南大学：您删除了这条记录，它在此之后已被修改"}}));
  Check();
  const Strings mine{"1 南京市第一中学 ", "3 南京大学乙 308", "4 河海大学 "};
  const Strings stored{"1 南京市第一中学 ", "2 东南大学甲 408", "4 河海大学 "};
  EXPECT_EQ(Schools(), keepMine ? mine : stored);
}

INSTANTIATE_TEST_SUITE_P(Answers, RemovalsMeetingChanges, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "HisKept" : "StoredKept"; });

// The clerk, given the right to delete the person, removes him: the supervisor's kept
// typing is not put on anybody; he is told so, and his check stores nothing.
TEST_F(KeptCopies, ThePersonRemovedSinceIsNotStoredAgain) {
  Type(kTitle, "教授");
  SaveUnchecked();
  StartAs(true, [&] {
    SetDeleteRight("clerk", {"A01"}, true);
    StopSupplier();
  });
  Press(Qt::Key_D);
  ASSERT_TRUE(errors.empty()) << errors[0];
  ASSERT_EQ(Stored("A01", kName), Strings{});
  StartAs(false);
  ASSERT_EQ(script.Messages().size(), 1u);
  EXPECT_NE(script.Messages()[0].find("删除了这个人员"), std::string::npos) << script.Messages()[0];
  EXPECT_EQ(ThePerson(kName), "no person");
  SaveAnswering({true});
  EXPECT_TRUE(errors.empty()) << errors[0];
  EXPECT_EQ(Stored("A01", kName), Strings{});
  EXPECT_EQ(DetailRecords(), 0);
}

// The clerk saves his typing unchecked. The supervisor removes 南京大学 (序号 3) and checks;
// a school he then types takes 序号 3. The clerk's copy comes back with the new school: his
// check neither deletes it nor stores 南京大学 again, and logs no delete.
TEST_F(KeptCopies, ASchoolStoredSinceUnderTheNumberOfOneRemovedStays) {
  StartAs(true);
  Type(kName, "李文博甲");
  SaveUnchecked();
  StartAs(false);
  RemoveSchool(2);
  Check();
  TypeSchool(2, "河海大学");
  Check();
  ASSERT_EQ(Schools(), (Strings{"1 南京市第一中学 ", "2 东南大学 408", "3 河海大学 "}));
  const std::size_t logged = DeletesLogged(dir, env).size();
  StartAs(true);
  EXPECT_EQ(Column("学历学位", "A08__A0807"), (Strings{"南京市第一中学", "东南大学", "河海大学"}));
  EXPECT_EQ(ThePerson(kName), "李文博甲");
  Check();
  EXPECT_EQ(Schools(), (Strings{"1 南京市第一中学 ", "2 东南大学 408", "3 河海大学 "}));
  EXPECT_EQ(StoredPerson(kName), "李文博甲");
  EXPECT_EQ(DeletesLogged(dir, env).size(), logged);
}

// The supervisor receives a package while the clerk's typing is kept: a package of another
// person (0002), and one of another person numbered 0001 as every folder's first person
// is. The clerk is told his typing cannot be kept, his form shows the received person, and
// his check writes nothing of the old one.
TEST_F(KeptCopies, APersonReceivedSinceIsNotReplacedByTheOldOne) {
  struct Case {
    const char* key;
    const char* name;
  };
  for (const Case& c : {Case{"0002", "王明"}, Case{"0001", "王芳"}}) {
    SCOPED_TRACE(c.key);
    StartAs(true, [&] {
      // The package: the person as stored, another person's number and name.
      StartSupplier();
      TRootDB tree(startedData->Supplier(), startedData->Dictionary());
      tree.SetDBName("RYXX");
      tree.Open();
      startedData->Supplier().StartTransaction();
      TDataSet* person = tree.Root()->DataSet();
      person->Edit();
      person->FieldByName("A01__A0100")->SetAsString(c.key);
      person->FieldByName(kName)->SetAsString(c.name);
      person->Post();
      receive_test::GeneratePackage(tree, env, *sessions, package, false);
      startedData->Supplier().Rollback();
      StopSupplier();
    });
    Type(kTitle, "教授");
    SaveUnchecked();
    StartAs(false);
    Press(Qt::Key_I);
    ASSERT_TRUE(errors.empty()) << errors[0];
    ASSERT_EQ(StoredPerson(kName), c.name);
    StartAs(true);
    ASSERT_EQ(script.Messages().size(), 1u);
    EXPECT_NE(script.Messages()[0].find("接收报送替换了他"), std::string::npos) << script.Messages()[0];
    EXPECT_EQ(ThePerson(kName), c.name);
    EXPECT_EQ(ThePerson(kTitle), "高级工程师");
    SaveAnswering({true});
    EXPECT_TRUE(errors.empty()) << errors[0];
    EXPECT_EQ(Stored("A01", "A01__A0100"), Strings{c.key});
    EXPECT_EQ(StoredPerson(kName), c.name);
    EXPECT_FALSE(env.FileExists(dir + "RYXX.clerk.(已删除).PD"));
  }
}

// A school the supervisor renames so that the clerk's condition hides it leaves the clerk's
// kept copy: his check stores his typing and keeps the school (it used to fail on a
// record he cannot see, at every start).
TEST_F(KeptCopies, ASchoolThatLeftHisSightSinceLeavesHisForm) {
  StartAs(true, [&] { SetCondition("clerk", "A08", "!!!!!A08__A0807 <> '清华大学'"); });
  Type(kName, "李文博甲");
  SaveUnchecked();
  StartAs(false);
  ASSERT_TRUE(SelectCellOf("A08__A0807", 2));
  TypeIn("清华大学");
  Check();
  StartAs(true);
  EXPECT_EQ(Column("学历学位", "A08__A0807"), (Strings{"南京市第一中学", "东南大学"}));
  Check();
  EXPECT_EQ(StoredPerson(kName), "李文博甲");
  EXPECT_EQ(Sorted(Stored("A08", "A08__A0807")), Sorted({"南京市第一中学", "东南大学", "清华大学"}));
}

// The clerk's own copy, written before his browse condition was set, does not show him the
// school the condition hides now; his check stores his typing and keeps the school.
TEST_F(KeptCopies, HisOwnCopyShowsNothingHisConditionHidesNow) {
  StartAs(true);
  Type(kName, "李文博甲");
  SaveUnchecked();
  StartAs(true, [&] { SetCondition("clerk", "A08", "!!!!!A08__A0800 <> 2"); });
  EXPECT_EQ(ThePerson(kName), "李文博甲");
  EXPECT_EQ(Column("学历学位", "A08__A0807"), (Strings{"南京市第一中学", "南京大学"}));
  Check();
  EXPECT_EQ(StoredPerson(kName), "李文博甲");
  EXPECT_EQ(Sorted(Stored("A08", "A08__A0807")), Sorted(kSchools));
}

// With nobody in between, the copy comes back exactly as he left it, and his check stores it.
TEST_F(KeptCopies, WithNobodyInBetweenHisCopyComesBackAsHeLeftIt) {
  Type(kTitle, "教授");
  RemoveSchool(0);
  SaveUnchecked();
  StartAs(false);
  EXPECT_TRUE(script.Questions().empty()) << script.Questions()[0];
  EXPECT_EQ(ThePerson(kTitle), "教授");
  EXPECT_EQ(Column("学历学位", "A08__A0807"), (Strings{"东南大学", "南京大学"}));
  EXPECT_TRUE(window->Sheet()->Modified());
  Check();
  EXPECT_EQ(StoredPerson(kTitle), "教授");
  EXPECT_EQ(Stored("A08", "A08__A0807"), (Strings{"东南大学", "南京大学"}));
}

}  // namespace
}  // namespace sample_test
