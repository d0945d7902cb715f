// Two users of one program folder in turn: the supervisor, who sees everything, and the
// sample's clerk, whose browse conditions hide part of the person. The form's working copy
// holds its writer's view of the person; the next user is not handed it, and what leaves
// the form (the check's rewrite, 删除, a package, the clearing before 接收报送) removes only
// what the view held and gives nobody what his own view hides.
#include "app/ui/twousers_fixture.h"

namespace sample_test {
namespace {

// ---- a school the clerk does not see

class ClerkWithoutASchool : public TwoUsers {
 protected:
  std::vector<std::pair<std::string, std::string>> Conditions() override {
    return {{"A08", "!!!!!A08__A0800 <> 2"}};
  }
};

// The clerk starts and closes. The supervisor is shown the person as he sees him, every
// school; his check stores his edit and removes nothing. The clerk, started again, is not
// shown the supervisor's copy: the school stays hidden from him.
TEST_F(ClerkWithoutASchool, TheSupervisorsCheckKeepsTheSchoolTheClerkDidNotSee) {
  ASSERT_EQ(Column("学历学位", "A08__A0807"), (Strings{"南京市第一中学", "南京大学"}));
  const Strings logged = DeletesLogged(dir, env);
  StartAs(false);
  EXPECT_EQ(Column("学历学位", "A08__A0807"), kSchools);
  ASSERT_TRUE(SelectField("A01__A0101"));
  TypeIn("李文");
  SaveAnswering({true});
  EXPECT_TRUE(errors.empty()) << errors[0];
  EXPECT_EQ(script.Messages(), (Strings{mainwin_text::DataValid}));
  EXPECT_EQ(Stored("A08", "A08__A0807"), kSchools);
  EXPECT_EQ(Stored("A01", "A01__A0101"), (Strings{"李文"}));
  EXPECT_EQ(DeletesLogged(dir, env), logged);

  StartAs(true);
  EXPECT_EQ(Column("学历学位", "A08__A0807"), (Strings{"南京市第一中学", "南京大学"}));
  EXPECT_EQ(ThePerson("A01__A0101"), "李文");
}

// A school the supervisor removes on his form is removed, and logged once.
TEST_F(ClerkWithoutASchool, ASchoolTheSupervisorRemovesIsRemoved) {
  StartAs(false);
  const std::size_t logged = DeletesLogged(dir, env).size();
  RemoveSchool(1);
  SaveAnswering({true});
  EXPECT_TRUE(errors.empty()) << errors[0];
  EXPECT_EQ(Stored("A08", "A08__A0807"), (Strings{"南京市第一中学", "南京大学"}));
  EXPECT_EQ(DeletesLogged(dir, env).size(), logged + 1);
}

// A package of the person he sees only in part would leave the school out: refused,
// naming the list; the supervisor's is made.
TEST_F(ClerkWithoutASchool, HisPackageWouldLeaveTheSchoolOutAndIsRefused) {
  Press(Qt::Key_E);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], mainwin_text::HiddenRecordsOnGenerate("学历学位"));
  EXPECT_EQ(exchanging.generated, 0);
  StartAs(false);
  Press(Qt::Key_E);
  EXPECT_TRUE(errors.empty()) << errors[0];
  EXPECT_EQ(exchanging.generated, 1);
}

// His typing not yet checked, then Ctrl+E: the package is refused before the check, which
// would have stored his typing in the tables first; his typing stays on the form.
TEST_F(ClerkWithoutASchool, HisPackageIsRefusedBeforeHisTypingIsStored) {
  const auto tables = Tables();
  ASSERT_TRUE(SelectField("A01__A0101"));
  TypeIn("李文");
  Press(Qt::Key_E);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], mainwin_text::HiddenRecordsOnGenerate("学历学位"));
  EXPECT_TRUE(script.Boxes.empty()) << script.Boxes[0].Text;
  EXPECT_EQ(exchanging.generated, 0);
  EXPECT_TRUE(Tables() == tables) << "nothing stored";
  EXPECT_EQ(Stored("A01", "A01__A0101"), (Strings{"李文博"}));
  EXPECT_EQ(ThePerson("A01__A0101"), "李文");
}

// 删除 and 接收报送 would remove the school with the person he sees: both are refused
// before their questions, naming the list, and nothing changes.
TEST_F(ClerkWithoutASchool, HisDeleteAndHisReceiveWouldRemoveTheSchoolAndAreRefused) {
  DeleteAndReceiveAreRefusedFor("学历学位");
}

// Each user's typing not yet checked comes back at his own next start, whoever started in
// between; the other user is shown the tables.
TEST_F(ClerkWithoutASchool, EachUsersTypingComesBackToHim) {
  ASSERT_TRUE(SelectField("A01__A0101"));
  TypeIn("李文甲");
  SaveAnswering({false});
  StartAs(false);
  EXPECT_EQ(ThePerson("A01__A0101"), "李文博");
  ASSERT_TRUE(SelectField("A01__A0101"));
  TypeIn("李文乙");
  SaveAnswering({false});
  StartAs(false);
  EXPECT_EQ(ThePerson("A01__A0101"), "李文乙");
  StartAs(true);
  EXPECT_EQ(ThePerson("A01__A0101"), "李文甲");
  EXPECT_EQ(Column("学历学位", "A08__A0807"), (Strings{"南京市第一中学", "南京大学"}));
  EXPECT_TRUE(window->Sheet()->Modified());
  StartAs(false);
  EXPECT_EQ(ThePerson("A01__A0101"), "李文乙");
  EXPECT_EQ(Stored("A01", "A01__A0101"), (Strings{"李文博"}));
}

// A form's file written before the program named its writer (the writer part cut off)
// is taken by a user who sees every record; the clerk, whose condition hides a school,
// reads the tables, and the file's typing not yet checked is set aside under another name,
// which he is told.
TEST_F(ClerkWithoutASchool, AFileThatNamesNoWriterIsTakenOnlyByWhoSeesEverything) {
  ASSERT_TRUE(SelectField("A01__A0101"));
  TypeIn("李文甲");
  SaveAnswering({false});
  auto cutWriter = [&](const std::string& name) {
    return [this, name] {
      std::string bytes = env.ReadFile(DataFile());
      TMemoryStream part;
      part.WriteI32(kDataStorerWriterMark);
      WriteStreamString(part, name);
      const std::string writer = part.Bytes();
      ASSERT_EQ(bytes.substr(bytes.size() - writer.size()), writer);
      env.ReplaceFile(DataFile(), bytes.substr(0, bytes.size() - writer.size()));
    };
  };
  StartAs(false, cutWriter("clerk"));
  EXPECT_EQ(ThePerson("A01__A0101"), "李文甲");
  EXPECT_TRUE(script.Messages().empty()) << script.Messages()[0];
  // The copy kept for a user named 未检查, and one set aside before, are not written over.
  const std::string usersCopy = dir + "RYXX.未检查.PD", earlier = dir + "RYXX.(未检查).PD";
  StartAs(true, [&] {
    cutWriter(SampleSupervisor)();
    env.ReplaceFile(usersCopy, "the typing of the user 未检查");
    env.ReplaceFile(earlier, "a copy set aside before");
  });
  EXPECT_EQ(ThePerson("A01__A0101"), "李文博");
  EXPECT_EQ(Column("学历学位", "A08__A0807"), (Strings{"南京市第一中学", "南京大学"}));
  const std::string setAside = dir + "RYXX.(未检查)2.PD";
  ASSERT_EQ(script.Messages().size(), 1u);
  EXPECT_NE(script.Messages()[0].find(setAside), std::string::npos) << script.Messages()[0];
  EXPECT_TRUE(env.FileExists(setAside));
  EXPECT_EQ(env.ReadFile(usersCopy), "the typing of the user 未检查");
  EXPECT_EQ(env.ReadFile(earlier), "a copy set aside before");
}

// ---- a school numbered past every stored one

// The clerk does not see the school numbered 3 (南京大学).
class ClerkWithoutTheLastSchool : public TwoUsers {
 protected:
  std::vector<std::pair<std::string, std::string>> Conditions() override {
    return {{"A08", "!!!!!A08__A0800 <> 3"}};
  }
};

// A school he types takes 序号 4, past the one he does not see, and is stored; the hidden
// school stays as it was.
TEST_F(ClerkWithoutTheLastSchool, ANewSchoolTakesANumberNoStoredSchoolHolds) {
  TypeSchool(2, "河海大学");
  EXPECT_EQ(Column("学历学位", "A08__A0800"), (Strings{"1", "2", "4"}));
  SaveAnswering({true});
  EXPECT_TRUE(errors.empty()) << errors[0];
  EXPECT_EQ(script.Messages(), (Strings{mainwin_text::DataValid}));
  EXPECT_EQ(Schools(), (Strings{"1 南京市第一中学 ", "2 东南大学 408", "3 南京大学 308", "4 河海大学 "}));
}

// ---- a browse condition reading the record number

// The clerk sees the first school in the order of 学历学位 (RECNO <= 1), 序号 1.
class ClerkSeeingTheFirstSchool : public TwoUsers {
 protected:
  std::vector<std::pair<std::string, std::string>> Conditions() override { return {{"A08", "!!!!!RECNO <= 1"}}; }
};

// The school he sees, changed, stays first and is stored. A school he types would be stored
// as 序号 4, the fourth school: out of his sight. His check refuses it, naming the list,
// before anything is written, and his form keeps it.
TEST_F(ClerkSeeingTheFirstSchool, ANewSchoolHeWouldNotSeeIsRefused) {
  ASSERT_EQ(Column("学历学位", "A08__A0807"), (Strings{"南京市第一中学"}));
  ASSERT_TRUE(SelectCellOf("A08__A0807", 0));
  TypeIn("南京市第一高级中学");
  SaveAnswering({true});
  EXPECT_TRUE(errors.empty()) << errors[0];
  EXPECT_EQ(script.Messages(), (Strings{mainwin_text::DataValid}));
  EXPECT_EQ(Schools(), (Strings{"1 南京市第一高级中学 ", "2 东南大学 408", "3 南京大学 308"}));

  const auto tables = Tables();
  const Strings logged = DeletesLogged(dir, env);
  TypeSchool(1, "河海大学");
  SaveAnswering({true});
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "学历学位\r\n“学历学位”的记录不符合您的浏览权限（RECNO <= 1），保存后您将不能再看到这条记录，不能保存");
  EXPECT_TRUE(script.Messages().empty()) << script.Messages()[0];
  EXPECT_EQ(Tables(), tables);
  EXPECT_EQ(DeletesLogged(dir, env), logged);
  EXPECT_EQ(Column("学历学位", "A08__A0807"), (Strings{"南京市第一高级中学", "河海大学"}));
}

// The clerk, who may delete schools, removes 南京大学 from his form and types a new school:
// it is numbered 4. He saves without the check (否) and may no longer delete schools when
// he starts again on his form: the stored 南京大学 (序号 3, with its 学位, which the form has
// no cell of) is a removal he may not make; the check names it and 是 puts it back beside
// the new school.
class ClerkWhoMayDeleteSchoolsAtFirst : public TwoUsers {};

TEST_F(ClerkWhoMayDeleteSchoolsAtFirst, ASchoolRemovedAndANewOneTypedIsJudgedAsARemoval) {
  RemoveSchool(2);
  TypeSchool(2, "南京理工大学");
  EXPECT_EQ(Column("学历学位", "A08__A0800"), (Strings{"1", "2", "4"}));
  SaveAnswering({false});
  StartAs(true, [&] {
    SetDeleteRight("clerk", {"A08"}, false);
    StopSupplier();
  });
  EXPECT_EQ(Column("学历学位", "A08__A0807"), (Strings{"南京市第一中学", "东南大学", "南京理工大学"}));
  SaveAnswering({true, true});
  EXPECT_TRUE(errors.empty()) << errors[0];
  ASSERT_EQ(script.Questions().size(), 2u);
  EXPECT_EQ(script.Questions()[1],
            "没有删除“学历学位”记录的权限：\r\n学历学位：南京大学\r\n\r\n是否将这些记录恢复为已存储的内容？");
  EXPECT_EQ(script.Messages(), (Strings{mainwin_text::DataValid}));
  EXPECT_EQ(Schools(), (Strings{"1 南京市第一中学 ", "2 东南大学 408", "3 南京大学 308", "4 南京理工大学 "}));
}

class SupervisorAlone : public TwoUsers {
 protected:
  SupervisorAlone() { clerkFirst = false; }
};

// With no condition the new school is stored as 序号 4 too; after a school is removed on
// the form, a new one still takes a number past the removed one, which is judged a removal.
TEST_F(SupervisorAlone, ANewSchoolIsNumberedPastEveryStoredOne) {
  TypeSchool(3, "河海大学");
  EXPECT_EQ(Column("学历学位", "A08__A0800"), (Strings{"1", "2", "3", "4"}));
  RemoveSchool(3);
  RemoveSchool(2);
  TypeSchool(2, "南京理工大学");
  EXPECT_EQ(Column("学历学位", "A08__A0800"), (Strings{"1", "2", "4"}));
  const std::size_t logged = DeletesLogged(dir, env).size();
  SaveAnswering({true});
  EXPECT_TRUE(errors.empty()) << errors[0];
  EXPECT_EQ(Schools(), (Strings{"1 南京市第一中学 ", "2 东南大学 408", "4 南京理工大学 "}));
  EXPECT_EQ(DeletesLogged(dir, env).size(), logged + 1);
}

// ---- a person the clerk does not see

class ClerkWithoutThePerson : public TwoUsers {
 protected:
  std::vector<std::pair<std::string, std::string>> Conditions() override {
    return {{"A01", "!!!!!A01__A0177 = '教授'"}};
  }
};

// The clerk starts on an empty form and closes. The supervisor is shown the person; his
// check keeps every record of him (photo and 简历 included). The clerk, started again, is
// shown nothing.
TEST_F(ClerkWithoutThePerson, TheSupervisorSeesAndKeepsThePersonTheClerkCouldNotSee) {
  ASSERT_EQ(ThePerson("A01__A0101"), "no person");
  const int details = DetailRecords();
  ASSERT_GT(details, 10);
  const Strings logged = DeletesLogged(dir, env);
  StartAs(false);
  EXPECT_EQ(ThePerson("A01__A0101"), "李文博");
  TKXClientDataSet before;
  before.SetFileEnv(env);
  before.LoadFromFile(dir + "LCLUser/A01");
  ASSERT_TRUE(SelectField("A01__A0101"));
  TypeIn("李文");
  SaveAnswering({true});
  EXPECT_TRUE(errors.empty()) << errors[0];
  EXPECT_EQ(script.Messages(), (Strings{mainwin_text::DataValid}));
  EXPECT_EQ(DetailRecords(), details);
  EXPECT_EQ(DeletesLogged(dir, env), logged);
  TKXClientDataSet after;
  after.SetFileEnv(env);
  after.LoadFromFile(dir + "LCLUser/A01");
  ASSERT_EQ(after.RecordCount(), 1);
  for (const auto& f : before.Fields()) {
    if (f->FieldName() == "A01__A0101") continue;
    EXPECT_EQ(after.FieldByName(f->FieldName())->AsString(), f->AsString()) << f->FieldName();
  }

  StartAs(true);
  EXPECT_EQ(ThePerson("A01__A0101"), "no person");
  EXPECT_EQ(Column("学历学位", "A08__A0807"), Strings{});
}

// On his empty form the supervisor is never started: 删除 by the clerk tells him he sees no
// person; a person he types is refused with words he can act on, and nothing is written.
TEST_F(ClerkWithoutThePerson, APersonHeTypesBesideTheHiddenOneIsRefused) {
  const auto tables = Tables();
  ASSERT_TRUE(SelectField("A01__A0101"));
  TypeIn("王明");
  SaveAnswering({true});
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], kHiddenPersonStored);
  EXPECT_EQ(Tables(), tables);
  EXPECT_EQ(ThePerson("A01__A0101"), "王明");
}

// His 接收报送 would leave two persons in the folder: refused before the question, and
// nothing changes; so is a package of no person.
TEST_F(ClerkWithoutThePerson, HisReceiveAndHisPackageAreRefused) {
  const auto tables = Tables();
  Press(Qt::Key_I);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], mainwin_text::ReceiveBesideHiddenPerson);
  EXPECT_TRUE(script.Questions().empty()) << script.Questions()[0];
  EXPECT_EQ(Tables(), tables);
  Press(Qt::Key_E);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], mainwin_text::NothingToGenerate);
  EXPECT_EQ(exchanging.generated, 0);
}

// ---- a second person in the folder

// A person 0002 with a school, whom the clerk does not see (he sees 高级工程师 only).
class TwoPersons : public TwoUsers {
 protected:
  TwoPersons() { clerkFirst = false; }
  std::vector<std::pair<std::string, std::string>> Conditions() override {
    return {{"A01", "!!!!!A01__A0177 = '高级工程师'"}};
  }
  void Prepare() override {
    auto copy = [&](const char* table, const std::vector<std::pair<const char*, const char*>>& values) {
      CopyFirstRecord(startedData->Dictionary(), table, values);
    };
    copy("A01", {{"A01__A0100", "0002"}, {"A01__A0101", "王明"}, {"A01__A0177", "工程师"}});
    copy("A08", {{"A08__A0100", "0002"}, {"A08__A0807", "河海大学"}});
  }
};

// The supervisor's check rewrites the person on his form and nothing of the other one.
TEST_F(TwoPersons, TheCheckKeepsThePersonTheFormDoesNotShow) {
  ASSERT_EQ(ThePerson("A01__A0100"), "0001");
  ASSERT_EQ(Stored("A01", "A01__A0100"), (Strings{"0001", "0002"}));
  ASSERT_TRUE(SelectField("A01__A0101"));
  TypeIn("李文");
  SaveAnswering({true});
  EXPECT_TRUE(errors.empty()) << errors[0];
  EXPECT_EQ(Sorted(Stored("A01", "A01__A0101")), Sorted({"王明", "李文"}));
  EXPECT_EQ(Sorted(Stored("A08", "A08__A0807")), Sorted({"南京市第一中学", "东南大学", "南京大学", "河海大学"}));
}

// 接收报送 beside a person the form does not show is refused, for the clerk who does not
// see him and for the supervisor who does.
TEST_F(TwoPersons, AReceiveBesideAnotherPersonIsRefused) {
  const auto tables = Tables();
  Press(Qt::Key_I);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], mainwin_text::ReceiveBesideOtherPerson);
  StartAs(true);
  Press(Qt::Key_I);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], mainwin_text::ReceiveBesideHiddenPerson);
  EXPECT_EQ(Tables(), tables);
}

// 合同信息 (A99) in the tree without link fields, its records deleted with the person by its
// table's reference to 基本情况. The parameter: the node it sits under. Under 基本情况 the
// reference ties its records to the person; under 学历学位 nothing tells whose contract a
// record is, and 删除 removes none of them by itself (the person's go with him by the
// reference).
class TwoPersonsWithContracts : public TwoPersons, public ::testing::WithParamInterface<int> {
 protected:
  void BeforeStart() override {
    AddContractsTable(dir, env);
    TwoPersons::BeforeStart();
  }
  void Prepare() override {
    TwoPersons::Prepare();
    auto contracts = startedData->Dictionary().InfoByName("A99").OpenDataSet("");
    contracts->Open();
    contracts->AppendRecord({"0002", 1, "劳务合同"});
    auto md = startedData->Supplier().OpenSystemTable(stMD, "");
    md->AppendRecord({"RYXX", 7, GetParam(), "A99", "合同信息", "A99__A0100;A99__A9901", ""});
  }
};

// 删除 removes the contracts of the person on the form and no other.
TEST_P(TwoPersonsWithContracts, DeleteRemovesTheContractsOfThePersonOnTheFormOnly) {
  ASSERT_EQ(Stored("A99", "A99__A9905"), (Strings{"劳动合同", "聘用合同", "劳务合同"}));
  Press(Qt::Key_D);
  EXPECT_TRUE(errors.empty()) << errors[0];
  EXPECT_EQ(Stored("A01", "A01__A0100"), (Strings{"0002"}));
  EXPECT_EQ(Stored("A99", "A99__A9905"), (Strings{"劳务合同"}));
  EXPECT_EQ(Stored("A08", "A08__A0807"), (Strings{"河海大学"}));
}

INSTANTIATE_TEST_SUITE_P(Tree, TwoPersonsWithContracts, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return std::string(p.param == 1 ? "UnderThePerson" : "UnderHisSchools");
                         });

// ---- 合同信息 under 学历学位, the person alone in the folder

// The tree with 合同信息 under 学历学位.
class ContractsUnderSchools : public TwoUsers {
 protected:
  void BeforeStart() override {
    AddContractsTable(dir, env);
    TwoUsers::BeforeStart();
  }
  void Prepare() override {
    startedData->Supplier().OpenSystemTable(stMD, "")->AppendRecord(
        {"RYXX", 7, 2, "A99", "合同信息", "A99__A0100;A99__A9901", ""});
  }
};

// The clerk does not see the person's second contract.
class ClerkWithoutAContractUnderSchools : public ContractsUnderSchools {
 protected:
  void Prepare() override {
    ContractsUnderSchools::Prepare();
    startedData->Supplier().OpenSystemTable(stRights, "")->AppendRecord(
        {"clerk", "A99", "!!!!!1 = 1", "!!!!!A99__A9901 <> 2", true, true});
  }
};

// His 删除 and his 接收报送 would remove the contract with the person he sees: both are
// refused before their questions, naming the list, and nothing changes.
TEST_F(ClerkWithoutAContractUnderSchools, HisDeleteAndHisReceiveWouldRemoveTheContractAndAreRefused) {
  DeleteAndReceiveAreRefusedFor("合同信息");
}

// The package 接收报送 reads is the person as he was stored with his two contracts; a third
// one was stored since.
class ContractsUnderSchoolsReceived : public ContractsUnderSchools {
 protected:
  ContractsUnderSchoolsReceived() { clerkFirst = false; }
  void Prepare() override {
    ContractsUnderSchools::Prepare();
    TRootDB tree(startedData->Supplier(), startedData->Dictionary());
    tree.SetDBName("RYXX");
    tree.Open();
    receive_test::GeneratePackage(tree, env, *sessions, dir + "stored.RPU", false);
    auto contracts = startedData->Dictionary().InfoByName("A99").OpenDataSet("");
    contracts->Open();
    contracts->AppendRecord({"0001", 3, "劳务合同"});
  }
  void SetUp() override {
    TwoUsers::SetUp();
    package = dir + "stored.RPU";
  }
};

// The receive replaces the person with the package's: the contract stored since goes.
TEST_F(ContractsUnderSchoolsReceived, TheReceiveReplacesThePersonsContracts) {
  ASSERT_EQ(Stored("A99", "A99__A9905"), (Strings{"劳动合同", "聘用合同", "劳务合同"}));
  Press(Qt::Key_I);
  EXPECT_TRUE(errors.empty()) << errors[0];
  EXPECT_EQ(Stored("A01", "A01__A0100"), (Strings{"0001"}));
  EXPECT_EQ(Sorted(Stored("A99", "A99__A9905")), Sorted({"劳动合同", "聘用合同"}));
  EXPECT_EQ(Schools(), (Strings{"1 南京市第一中学 ", "2 东南大学 408", "3 南京大学 308"}));
}

}  // namespace
}  // namespace sample_test
