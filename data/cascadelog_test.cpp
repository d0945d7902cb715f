// What a write of a person does to his records in tables that refer to him, and what the
// log says it deleted: a write that deletes his stored records and appends them again (the
// check of the form) is an edit of the records written again, whatever refers to them; a
// record is logged as deleted only when a committed write removed it.
#include <algorithm>
#include <cerrno>
#include <functional>

#include "data/dicttest_fixture.h"

namespace {

using namespace dict_test;

// The small configuration's person P1, with his two schools (学历 A05, on the form) and a
// table a form need not show: 合同 A99, keyed by the person and a number. Both refer to
// 人员 with type D: their records are deleted with their person. 人员 has a 专业技术职务
// (A01__A0177), which a user's browse condition may test: P1 is 高级工程师, P2 工程师.
class PersonWrite : public DictFolder {
 protected:
  struct Row {
    int seq;
    const char* school;
  };
  void ExtraDescriptions() override {
    fieldRows.push_back({"A01", 9, "A01__A0177", "专业技术职务", "A", 20, false, false, "", "", "", false, ""});
    WriteTable(UserFile("A01"),
               {S("A01__A0100", 10), S("A01__A0101", 20), S("A01__A0107", 1), {"A01__A0111", ftDate, 0},
                S("A01__A0130", 10), I("A01__AGE"), {"A01__PHOTO", ftGraphic, 0}, M("A01__MEMO"), B("A01__DY"),
                S("A01__A0177", 20)});
    AddTable("A99", "合同");
    AddFields("A99", {{"A99__A0100", "编号", "A", 10, true, true},
                      {"A99__NO", "合同序号", "I", 0, true, true},
                      {"A99__KIND", "合同类型", "A", 20}});
    AddRefer("A99", "A01", "A99__A0100", "D", "A01__A0100");
    WriteTable(UserFile("A99"), {S("A99__A0100", 10), I("A99__NO"), S("A99__KIND", 20)});
    // An appendix of a contract forbids deleting its contract.
    AddTable("A98", "合同附件");
    AddFields("A98", {{"A98__A0100", "编号", "A", 10, true, true},
                      {"A98__NO", "合同序号", "I", 0, true, true},
                      {"A98__SEQ", "附件序号", "I", 0, true, true}});
    AddRefer("A98", "A99", "A98__A0100;A98__NO", "N", "A99__A0100;A99__NO");
    WriteTable(UserFile("A98"), {S("A98__A0100", 10), I("A98__NO"), I("A98__SEQ")});
  }
  void SetUp() override {
    DictFolder::SetUp();
    auto a01 = Sup().OpenTable("A01", false, "", "");
    a01->Open();
    for (const auto& [key, title] : {std::pair{"P1", "高级工程师"}, std::pair{"P2", "工程师"}}) {
      ASSERT_TRUE(a01->Locate("A01__A0100", Variant(key), 0));
      a01->Edit();
      a01->FieldByName("A01__A0177")->SetAsString(title);
      a01->Post();
    }
    a01.reset();
    people = FileBytes(UserFile("A01"));
  }
  // Restarts as the user with the rights rows given, an empty log, the two people, P1's two
  // schools and three contracts, two of them P1's.
  void StartAs(const char* user, const char* password, const std::vector<std::vector<Variant>>& rights) {
    Stop();
    for (const auto& [name, columns] : SystemTables()) {
      if (name == "L_Rights") WriteTable(SysFile(name), columns, rights);
      if (name == "L_Log") WriteTable(SysFile(name), columns);
    }
    DefaultFileEnv().ReplaceFile(UserFile("A01"), people);
    WriteTable(UserFile("A05"), {S("A05__A0100", 10), I("A05__SEQ"), S("A05__SCHOOL", 40)},
               {{"P1", 1, "北京大学"}, {"P1", 2, "清华大学"}});
    WriteTable(UserFile("A99"), {S("A99__A0100", 10), I("A99__NO"), S("A99__KIND", 20)},
               {{"P1", 1, "劳动合同"}, {"P1", 2, "聘用合同"}, {"P2", 1, "劳动合同"}});
    Start(user, password);
  }
  // The clerk's rights: every edit and append, deleting schools, deleting people and
  // contracts as given.
  static std::vector<std::vector<Variant>> ClerksRights(bool deletePeople, bool deleteContracts) {
    const char* any = "!!!!!1 = 1";
    return {{"clerk", "A01", any, "", deletePeople, true},
            {"clerk", "A05", any, "", true, true},
            {"clerk", "A99", any, "", deleteContracts, true}};
  }
  // One write of the person `from` in one transaction, as the program makes it: every
  // school deleted, then his 人员 record; then, as the check does, 人员 appended again
  // under key with its other values as they were (his 专业技术职务 as title, when given),
  // and the schools given, the write judged by its effect. A null key is 删除 of the
  // person: nothing is appended. The message of its failure ("" when it commits), rolled
  // back then.
  std::string WritePerson(const char* key, const std::vector<Row>& schools, const char* title = nullptr,
                          const char* from = "P1") {
    Sup().StartTransaction();
    if (key) Sup().JudgeRightsByEffect();
    auto a01 = Dict().InfoByName("A01").OpenDataSet("");
    auto a05 = Dict().InfoByName("A05").OpenDataSet("");
    try {
      a01->Open();
      a05->Open();
      while (!a05->IsEmpty()) a05->Delete();
      if (!a01->Locate("A01__A0100", Variant(from), 0)) throw Exception(std::string(from) + " is not there");
      std::vector<std::pair<std::string, Variant>> values;
      for (const auto& f : a01->Fields())
        if (f->FieldKind() == fk::fkData) values.emplace_back(f->FieldName(), f->Value());
      a01->Delete();
      if (key) {
        a01->Append();
        for (const auto& [name, value] : values) a01->FieldByName(name)->SetValue(value);
        a01->FieldByName("A01__A0100")->SetAsString(key);
        if (title) a01->FieldByName("A01__A0177")->SetAsString(title);
        a01->Post();
        for (const Row& r : schools) a05->AppendRecord({key, r.seq, r.school});
      }
      Sup().Commit();
    } catch (const std::exception& e) {
      for (TDataSet* ds : {a01.get(), a05.get()})
        if (ds->State() != dsBrowse) ds->Cancel();
      Sup().Rollback();
      return e.what();
    }
    return "";
  }
  using Strings = std::vector<std::string>;
  // The people's keys, sorted: a record written again goes to the end of its file.
  Strings People() {
    Strings keys = FileRows(UserFile("A01"), {"A01__A0100"});
    std::sort(keys.begin(), keys.end());
    return keys;
  }
  // The people's keys and 专业技术职务, sorted.
  Strings Titles() {
    Strings rows = FileRows(UserFile("A01"), {"A01__A0100", "A01__A0177"});
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  Strings Schools() { return FileRows(UserFile("A05"), {"A05__A0100", "A05__SEQ", "A05__SCHOOL"}); }
  Strings Contracts() { return FileRows(UserFile("A99"), {"A99__A0100", "A99__NO"}); }
  // The deletes the log records, sorted.
  Strings DeletesLogged() {
    Strings deletes;
    for (const std::string& entry : FileRows(SysFile("L_Log"), {"LogContent"}))
      if (entry.rfind("删除记录", 0) == 0) deletes.push_back(entry);
    std::sort(deletes.begin(), deletes.end());
    return deletes;
  }
  std::string people;  // the file of 人员 as the fixture made it
};

// The check's write of the person, by the supervisor and by an ordinary user who may or
// may not delete contracts: 人员 is written again under its key, so his contracts stay, and
// no refusal names a table the write never touched; the schools, which refer to 人员 in
// the same way, end as the write gives them; the log names the schools removed, nothing else.
TEST_F(PersonWrite, APersonWrittenAgainKeepsHisRecordsInOtherTables) {
  const Strings contracts = {"P1|1|", "P1|2|", "P2|1|"};
  struct Case {
    const char* what;
    const char* user;
    std::vector<std::vector<Variant>> rights;
    std::vector<Row> schools;
    Strings schoolsAfter, deletesLogged;
  } cases[] = {
      {"the supervisor removes a school", "qelbox", {}, {{1, "北京大学"}}, {"P1|1|北京大学|"}, {"删除记录 学历|"}},
      {"the supervisor adds a school", "qelbox", {}, {{1, "北京大学"}, {2, "清华大学"}, {3, "南京大学"}},
       {"P1|1|北京大学|", "P1|2|清华大学|", "P1|3|南京大学|"}, {}},
      {"a user who may delete contracts removes a school", "clerk", ClerksRights(false, true), {{1, "北京大学"}},
       {"P1|1|北京大学|"}, {"删除记录 学历|"}},
      {"a user who may not delete contracts removes a school", "clerk", ClerksRights(false, false),
       {{2, "复旦大学"}}, {"P1|2|复旦大学|"}, {"删除记录 学历|"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartAs(c.user, c.user == std::string("clerk") ? "Pw1" : c.user, c.rights);
    EXPECT_EQ(WritePerson("P1", c.schools), "");
    EXPECT_EQ(People(), (Strings{"P1|", "P2|"}));
    EXPECT_EQ(Contracts(), contracts);
    EXPECT_EQ(Schools(), c.schoolsAfter);
    EXPECT_EQ(DeletesLogged(), c.deletesLogged);
    EXPECT_EQ(Sup().TransactionDepth(), 0);
  }
}

// A person really removed (删除, or written under a new key) takes his contracts along, and
// the log names every record removed; a write refused, for the person or for one of his
// contracts, writes nothing and logs no delete.
TEST_F(PersonWrite, APersonRemovedTakesHisRecordsAlongAndARefusedWriteLogsNoDelete) {
  const Strings everyDelete = {"删除记录 人员|", "删除记录 合同|", "删除记录 合同|", "删除记录 学历|",
                               "删除记录 学历|"};
  struct Case {
    const char* what;
    const char* user;
    std::vector<std::vector<Variant>> rights;
    const char* key;  // null: 删除 of the person
    const char* message;
    Strings people, schools, contracts, deletesLogged;  // people empty: the files as they were
  } cases[] = {
      {"删除 by the supervisor", "qelbox", {}, nullptr, "", {"P2|"}, {}, {"P2|1|"}, everyDelete},
      {"a new key by the supervisor", "qelbox", {}, "P9", "", {"P2|", "P9|"}, {"P9|1|北京大学|"}, {"P2|1|"},
       everyDelete},
      {"删除 by a user who may not delete people", "clerk", ClerksRights(false, true), nullptr,
       "没有删除“人员”记录的权限", {}, {}, {}, {}},
      {"删除 by a user who may not delete contracts", "clerk", ClerksRights(true, false), nullptr,
       "没有删除“合同”记录的权限", {}, {}, {}, {}},
      {"a new key by a user who may not delete contracts", "clerk", ClerksRights(true, false), "P9",
       "没有删除“合同”记录的权限", {}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartAs(c.user, c.user == std::string("clerk") ? "Pw1" : c.user, c.rights);
    const std::string a01 = FileBytes(UserFile("A01")), a05 = FileBytes(UserFile("A05")),
                      a99 = FileBytes(UserFile("A99"));
    EXPECT_EQ(WritePerson(c.key, {{1, "北京大学"}}), c.message);
    if (c.people.empty()) {
      EXPECT_EQ(FileBytes(UserFile("A01")), a01);
      EXPECT_EQ(FileBytes(UserFile("A05")), a05);
      EXPECT_EQ(FileBytes(UserFile("A99")), a99);
    } else {
      EXPECT_EQ(People(), c.people);
      EXPECT_EQ(Schools(), c.schools);
      EXPECT_EQ(Contracts(), c.contracts);
    }
    EXPECT_EQ(DeletesLogged(), c.deletesLogged);
    EXPECT_EQ(Sup().TransactionDepth(), 0);
  }
}

// Deletes rolled back are not logged; a delete outside any transaction is logged once made,
// with the contracts it takes along at once.
TEST_F(PersonWrite, DeletesAreLoggedOnlyOnceCommitted) {
  StartAs("qelbox", "qelbox", {});
  auto a05 = Dict().InfoByName("A05").OpenDataSet("");
  a05->Open();
  Sup().StartTransaction();
  while (!a05->IsEmpty()) a05->Delete();
  Sup().Rollback();
  EXPECT_EQ(DeletesLogged(), Strings{});
  EXPECT_EQ(a05->RecordCount(), 2);
  a05->Delete();
  EXPECT_EQ(DeletesLogged(), Strings{"删除记录 学历|"});
  auto a01 = Dict().InfoByName("A01").OpenDataSet("");
  a01->Open();
  ASSERT_TRUE(a01->Locate("A01__A0100", Variant("P1"), 0));
  a01->Delete();
  EXPECT_EQ(Contracts(), Strings{"P2|1|"});
  EXPECT_EQ(Schools(), Strings{});
  EXPECT_EQ(DeletesLogged(), (Strings{"删除记录 人员|", "删除记录 合同|", "删除记录 合同|", "删除记录 学历|",
                                      "删除记录 学历|"}));
}

// A cascade refused further down (an appendix forbids deleting its contract) refuses the
// whole delete, outside a transaction and within one, and leaves no transaction open; the
// check's write of the person, which removes no contract, is not refused.
TEST_F(PersonWrite, ACascadeRefusedFurtherDownRefusesTheWholeDelete) {
  StartAs("qelbox", "qelbox", {});
  Stop();
  WriteTable(UserFile("A98"), {S("A98__A0100", 10), I("A98__NO"), I("A98__SEQ")}, {{"P1", 1, 1}});
  Start();
  const char* refusal = "合同附件 引用 合同 是要求禁止删除主记录";
  const std::string a01 = FileBytes(UserFile("A01")), a99 = FileBytes(UserFile("A99"));
  auto people = Dict().InfoByName("A01").OpenDataSet("");
  people->Open();
  ASSERT_TRUE(people->Locate("A01__A0100", Variant("P1"), 0));
  EXPECT_EQ(MessageOf([&] { people->Delete(); }), refusal);
  EXPECT_EQ(Sup().TransactionDepth(), 0);
  EXPECT_EQ(people->RecordCount(), 2);
  people.reset();
  EXPECT_EQ(WritePerson(nullptr, {}), refusal);
  EXPECT_EQ(Sup().TransactionDepth(), 0);
  EXPECT_EQ(FileBytes(UserFile("A01")), a01);
  EXPECT_EQ(FileBytes(UserFile("A99")), a99);
  EXPECT_EQ(DeletesLogged(), Strings{});
  EXPECT_EQ(WritePerson("P1", {{1, "北京大学"}}), "");
  EXPECT_EQ(Contracts(), (Strings{"P1|1|", "P1|2|", "P2|1|"}));
}

// An ordinary user who sees only the people whose 专业技术职务 is 高级工程师 writes P1 as
// 工程师: the record would leave what he sees, so the write is refused as it writes 人员
// again, whether or not he may delete contracts and whatever becomes of the schools; nothing
// of it is written (P1's contracts and schools stay), and the log names no delete.
TEST_F(PersonWrite, AWriteThatTakesThePersonOutOfWhatTheUserSeesIsRefusedWhole) {
  const char* any = "!!!!!1 = 1";
  struct Case {
    const char* what;
    bool deleteContracts;
    std::vector<Row> schools;
  } cases[] = {
      {"schools given again, contracts his to delete", true, {{1, "北京大学"}, {2, "清华大学"}}},
      {"schools given again, contracts not his to delete", false, {{1, "北京大学"}, {2, "清华大学"}}},
      {"every school removed, contracts his to delete", true, {}},
      {"every school removed, contracts not his to delete", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartAs("clerk", "Pw1",
            {{"clerk", "A01", any, "!!!!!A01__A0177 = '高级工程师'", false, true},
             {"clerk", "A05", any, "", true, true},
             {"clerk", "A99", any, "", c.deleteContracts, true}});
    const std::string a01 = FileBytes(UserFile("A01")), a05 = FileBytes(UserFile("A05")),
                      a99 = FileBytes(UserFile("A99"));
    EXPECT_EQ(WritePerson("P1", c.schools, "工程师"),
              "“人员”的 专业技术职务 不符合您的浏览权限（专业技术职务 = '高级工程师'），保存后您将不能再看到这条记录，"
              "不能保存");
    EXPECT_EQ(FileBytes(UserFile("A01")), a01);
    EXPECT_EQ(FileBytes(UserFile("A05")), a05);
    EXPECT_EQ(FileBytes(UserFile("A99")), a99);
    EXPECT_EQ(DeletesLogged(), Strings{});
    EXPECT_EQ(Sup().TransactionDepth(), 0);
  }
}

// The user's browse condition on 合同 hides P1's second contract. Removing P1 (删除 outside a
// transaction and within one, or the check writing him under a new key) reaches both
// contracts, each judged by his right to delete contracts: both go, or the whole write is
// refused and nothing of it is written. No contract is left to a person who is gone.
TEST_F(PersonWrite, APersonRemovedTakesEveryContractAlongOrIsRefusedWhole) {
  const char* any = "!!!!!1 = 1";
  const Strings everyDelete = {"删除记录 人员|", "删除记录 合同|", "删除记录 合同|", "删除记录 学历|",
                               "删除记录 学历|"};
  enum How { Outside, InATransaction, UnderANewKey };
  struct Case {
    const char* what;
    How how;
    bool deleteContracts;
    const char* message;
    Strings people;  // empty: the files as they were
  } cases[] = {
      {"删除 outside a transaction", Outside, true, "", {"P2|"}},
      {"删除 in a transaction", InATransaction, true, "", {"P2|"}},
      {"a new key", UnderANewKey, true, "", {"P2|", "P9|"}},
      {"删除 outside a transaction, contracts not his to delete", Outside, false, "没有删除“合同”记录的权限", {}},
      {"删除 in a transaction, contracts not his to delete", InATransaction, false, "没有删除“合同”记录的权限", {}},
      {"a new key, contracts not his to delete", UnderANewKey, false, "没有删除“合同”记录的权限", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartAs("clerk", "Pw1",
            {{"clerk", "A01", any, "", true, true},
             {"clerk", "A05", any, "", true, true},
             {"clerk", "A99", any, "!!!!!A99__NO = 1", c.deleteContracts, true}});
    const std::string a01 = FileBytes(UserFile("A01")), a05 = FileBytes(UserFile("A05")),
                      a99 = FileBytes(UserFile("A99"));
    std::string message;
    if (c.how == Outside) {
      message = MessageOf([&] {
        auto people = Dict().InfoByName("A01").OpenDataSet("");
        people->Open();
        if (!people->Locate("A01__A0100", Variant("P1"), 0)) throw Exception("P1 is not there");
        people->Delete();
      });
    } else {
      message = WritePerson(c.how == UnderANewKey ? "P9" : nullptr, {{1, "北京大学"}});
    }
    EXPECT_EQ(message, c.message);
    if (c.people.empty()) {
      EXPECT_EQ(FileBytes(UserFile("A01")), a01);
      EXPECT_EQ(FileBytes(UserFile("A05")), a05);
      EXPECT_EQ(FileBytes(UserFile("A99")), a99);
      EXPECT_EQ(DeletesLogged(), Strings{});
    } else {
      EXPECT_EQ(People(), c.people);
      EXPECT_EQ(Contracts(), Strings{"P2|1|"});
      EXPECT_EQ(DeletesLogged(), everyDelete);
    }
    EXPECT_EQ(Sup().TransactionDepth(), 0);
  }
}

// P1's key changed in place by a user whose browse condition on 合同 hides P1's second
// contract: every contract and school follows the new key, none is left to a key that is
// gone; an edit removes no record, and the log names none.
TEST_F(PersonWrite, AKeyChangedInPlaceCarriesEveryReferringRecordAlong) {
  const char* any = "!!!!!1 = 1";
  StartAs("clerk", "Pw1",
          {{"clerk", "A01", any, "", false, false},
           {"clerk", "A05", any, "", false, false},
           {"clerk", "A99", any, "!!!!!A99__NO = 1", false, false}});
  auto people = Dict().InfoByName("A01").OpenDataSet("");
  people->Open();
  ASSERT_TRUE(people->Locate("A01__A0100", Variant("P1"), 0));
  people->Edit();
  people->FieldByName("A01__A0100")->SetAsString("P7");
  people->Post();
  EXPECT_EQ(People(), (Strings{"P2|", "P7|"}));
  EXPECT_EQ(Contracts(), (Strings{"P7|1|", "P7|2|", "P2|1|"}));
  EXPECT_EQ(Schools(), (Strings{"P7|1|北京大学|", "P7|2|清华大学|"}));
  EXPECT_EQ(DeletesLogged(), Strings{});
}

// The log names what a committed write removed from the stored tables, and nothing else: not
// a record appended and deleted within one transaction, which was never stored, nor a person
// whose key was changed away and back within one (P1 -> P9 -> P1); but a delete outside a
// transaction whose commit is pending (a later table's file could not be put in place, and
// the next start puts it there): that delete is made.
TEST_F(PersonWrite, TheLogNamesWhatTheCommittedWriteRemovedFromTheStoredTables) {
  const Strings contracts = {"P1|1|", "P1|2|", "P2|1|"};
  const std::vector<Row> schools = {{1, "北京大学"}, {2, "清华大学"}};
  struct Case {
    const char* what;
    std::function<std::string()> write;
    const char* message;  // how the message of the write begins
    Strings deletesLogged, people, contracts;
  } cases[] = {
      {"a school appended and deleted within one transaction",
       [&] {
         return MessageOf([&] {
           auto a05 = Dict().InfoByName("A05").OpenDataSet("");
           a05->Open();
           Sup().StartTransaction();
           a05->AppendRecord({"P1", 3, "南京大学"});
           if (!a05->Locate("A05__SEQ", Variant(3), 0)) throw Exception("the school is not there");
           a05->Delete();
           Sup().Commit();
         });
       },
       "", {}, {"P1|", "P2|"}, contracts},
      {"the person's key changed away and back within one transaction",
       [&] {
         Sup().StartTransaction();
         std::string message = WritePerson("P9", schools);
         message += WritePerson("P1", schools, nullptr, "P9");
         if (message.empty()) message = MessageOf([&] { Sup().Commit(); });
         if (Sup().TransactionDepth() > 0) Sup().Rollback();
         return message;
       },
       "", {}, {"P1|", "P2|"}, contracts},
      {"the person deleted outside a transaction, its commit pending",
       [&] {
         fileEnv.SetHook([](int, TFileStep step, const std::string& path) {
           return step == TFileStep::Rename && path.size() >= 11 && path.substr(path.size() - 11) == "LCLUser/A99" ? EIO
                                                                                                                 : 0;
         });
         const std::string message = MessageOf([&] {
           auto people = Dict().InfoByName("A01").OpenDataSet("");
           people->Open();
           if (!people->Locate("A01__A0100", Variant("P1"), 0)) throw Exception("P1 is not there");
           people->Delete();
         });
         fileEnv.SetHook(nullptr);
         return message;
       },
       "提交的更改已保存",
       {"删除记录 人员|", "删除记录 合同|", "删除记录 合同|", "删除记录 学历|", "删除记录 学历|"},
       {"P2|"}, {"P2|1|"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartAs("qelbox", "qelbox", {});
    const std::string message = c.write();
    if (*c.message) {
      EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
    } else {
      EXPECT_EQ(message, "");
    }
    EXPECT_EQ(DeletesLogged(), c.deletesLogged);
    EXPECT_EQ(Sup().TransactionDepth(), 0);
    Start();  // a start puts in place what a pending commit left
    EXPECT_EQ(People(), c.people);
    EXPECT_EQ(Contracts(), c.contracts);
  }
}

// ---- a record posted where the user sees only what his browse condition shows

// The clerk sees only the people whose 专业技术职务 is 高级工程师 (P1, not P2) and only the
// first contract of each. A record he posts through his view of 人员 (P1 edited, or P3
// appended with P1's other values) must stay in his sight, as a view with a check option
// requires: an edit or an append his condition would hide is refused before anything is
// written, naming the field the condition reads, or the condition when it reads several
// fields. The supervisor is not judged so, nor are the supplier's own datasets: P1's key
// changed in place still reaches the contract the clerk does not see.
TEST_F(PersonWrite, ARecordPostedInTheUsersViewMustStayInHisSight) {
  const char* any = "!!!!!1 = 1";
  const char* senior = "!!!!!A01__A0177 = '高级工程师'";
  const std::string refusal =
      "“人员”的 专业技术职务 不符合您的浏览权限（专业技术职务 = '高级工程师'），保存后您将不能再看到这条记录，不能保存";
  const Strings contracts = {"P1|1|", "P1|2|", "P2|1|"};
  struct Case {
    const char* what;
    const char* user;
    const char* browse;  // the clerk's browse condition on 人员
    bool append;         // P3 appended, else P1 edited
    std::vector<std::pair<const char*, const char*>> values;
    std::string message;
    Strings titles, contracts;  // titles empty: the files as they were
  } cases[] = {
      {"an edit that takes P1 out of his sight", "clerk", senior, false, {{"A01__A0177", "工程师"}}, refusal, {}, {}},
      {"an edit that keeps P1 in his sight", "clerk", senior, false, {{"A01__A0101", "李四"}}, "",
       {"P1|高级工程师|", "P2|工程师|"}, contracts},
      {"an append out of his sight", "clerk", senior, true, {{"A01__A0100", "P3"}, {"A01__A0177", "工程师"}}, refusal,
       {}, {}},
      {"an append in his sight", "clerk", senior, true, {{"A01__A0100", "P3"}, {"A01__A0177", "高级工程师"}}, "",
       {"P1|高级工程师|", "P2|工程师|", "P3|高级工程师|"}, contracts},
      {"a condition of two fields", "clerk", "!!!!!A01__A0177 = '高级工程师' .OR. A01__AGE > 60", false,
       {{"A01__A0177", "工程师"}},
       "“人员”的记录不符合您的浏览权限（专业技术职务 = '高级工程师' .OR. 年龄 > 60），保存后您将不能再看到这条记录，"
       "不能保存",
       {}, {}},
      {"a condition with words of its own", "clerk", "!!!!!A01__A0177 = '高级工程师'!高级职称人员", false,
       {{"A01__A0177", "工程师"}},
       "“人员”的 专业技术职务 不符合您的浏览权限（高级职称人员），保存后您将不能再看到这条记录，不能保存", {}, {}},
      {"the supervisor", "qelbox", senior, false, {{"A01__A0177", "工程师"}}, "", {"P1|工程师|", "P2|工程师|"},
       contracts},
      {"P1's key changed in place", "clerk", senior, false, {{"A01__A0100", "P7"}}, "",
       {"P2|工程师|", "P7|高级工程师|"}, {"P7|1|", "P7|2|", "P2|1|"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartAs(c.user, c.user == std::string("clerk") ? "Pw1" : c.user,
            {{"clerk", "A01", any, c.browse, false, true},
             {"clerk", "A05", any, "", false, false},
             {"clerk", "A99", any, "!!!!!A99__NO = 1", false, false}});
    const std::string a01 = FileBytes(UserFile("A01")), a99 = FileBytes(UserFile("A99"));
    auto people = Dict().InfoByName("A01").OpenDataSet("");
    people->Open();
    ASSERT_TRUE(people->Locate("A01__A0100", Variant("P1"), 0));
    const std::string message = MessageOf([&] {
      if (c.append) {
        std::vector<std::pair<std::string, Variant>> p1;
        for (const auto& f : people->Fields())
          if (f->FieldKind() == fk::fkData) p1.emplace_back(f->FieldName(), f->Value());
        people->Append();
        for (const auto& [name, value] : p1) people->FieldByName(name)->SetValue(value);
      } else {
        people->Edit();
      }
      for (const auto& [name, value] : c.values) people->FieldByName(name)->SetAsString(value);
      people->Post();
    });
    EXPECT_EQ(message, c.message);
    if (people->State() != dsBrowse) people->Cancel();
    if (c.titles.empty()) {
      EXPECT_TRUE(FileBytes(UserFile("A01")) == a01) << "人员 written";
      EXPECT_TRUE(FileBytes(UserFile("A99")) == a99) << "合同 written";
    } else {
      EXPECT_EQ(Titles(), c.titles);
      EXPECT_EQ(Contracts(), c.contracts);
    }
    EXPECT_EQ(DeletesLogged(), Strings{});
  }
}

// ---- a write judged by its net effect --------------------------------------------------
//
// Edits of keys in place, deletes and cascades, made outside a transaction, in one, and in
// one judged by its effect (the check's way, for a clerk): every way ends with the same
// stored rows, at every level of the tables referring to the person, the same refusals and
// the same deletes logged.
class NetWrite : public PersonWrite {
 protected:
  enum How { Outside, InATransaction, JudgedByEffect };
  static const char* HowText(How how) {
    return how == Outside ? "outside a transaction" : how == InATransaction ? "in a transaction" : "judged by its effect";
  }
  // The datasets a write goes through, opened through the dictionary: the user's rights
  // guard them.
  struct Tables {
    std::unique_ptr<TDataSet> people, schools, contracts;
  };
  using Steps = std::function<void(Tables&)>;
  // The clerk's rights: every edit and append of people, schools, contracts and their
  // appendices; deletes as given, of no appendix.
  static std::vector<std::vector<Variant>> Rights(bool people, bool schools, bool contracts) {
    const char* any = "!!!!!1 = 1";
    return {{"clerk", "A01", any, "", people, true},
            {"clerk", "A05", any, "", schools, true},
            {"clerk", "A99", any, "", contracts, true},
            {"clerk", "A98", any, "", false, true}};
  }
  // StartAs, with these appendices of contracts stored.
  void StartWith(const char* user, const std::vector<std::vector<Variant>>& rights,
                 const std::vector<std::vector<Variant>>& appendices) {
    const bool clerk = user == std::string("clerk");
    StartAs(user, clerk ? "Pw1" : user, rights);
    Stop();
    WriteTable(UserFile("A98"), {S("A98__A0100", 10), I("A98__NO"), I("A98__SEQ")}, appendices);
    Start(user, clerk ? "Pw1" : user);
  }
  // Runs the steps as `how` says: the message of the failure ("" when the write is made);
  // a transaction that fails is rolled back.
  std::string Run(How how, const Steps& steps) {
    Tables t{Dict().InfoByName("A01").OpenDataSet(""), Dict().InfoByName("A05").OpenDataSet(""),
             Dict().InfoByName("A99").OpenDataSet("")};
    for (TDataSet* ds : {t.people.get(), t.schools.get(), t.contracts.get()}) ds->Open();
    if (how == Outside) return MessageOf([&] { steps(t); });
    Sup().StartTransaction();
    if (how == JudgedByEffect) Sup().JudgeRightsByEffect();
    try {
      steps(t);
      Sup().Commit();
    } catch (const std::exception& e) {
      for (TDataSet* ds : {t.people.get(), t.schools.get(), t.contracts.get()})
        if (ds->State() != dsBrowse) ds->Cancel();
      Sup().Rollback();
      return e.what();
    }
    return "";
  }
  // The record of the key (a ';' list of fields, and their values), or a failure.
  static void Find(TDataSet& ds, const char* fields, const std::vector<Variant>& key) {
    if (!ds.Locate(fields, key.size() == 1 ? key[0] : Variant::FromArray(key), 0))
      throw Exception(std::string("no record of that key in ") + fields);
  }
  static void Edit(TDataSet& ds, const char* fields, const std::vector<Variant>& key, const char* field,
                   const Variant& value) {
    Find(ds, fields, key);
    ds.Edit();
    ds.FieldByName(field)->SetValue(value);
    ds.Post();
  }
  static void Remove(TDataSet& ds, const char* fields, const std::vector<Variant>& key) {
    Find(ds, fields, key);
    ds.Delete();
  }
  static void MovePerson(Tables& t, const char* from, const char* to) {
    Edit(*t.people, "A01__A0100", {from}, "A01__A0100", to);
  }
  static Strings Sorted(Strings rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  Strings Appendices() { return Sorted(FileRows(UserFile("A98"), {"A98__A0100", "A98__NO", "A98__SEQ"})); }

  struct Case {
    std::string what;
    How how;
    const char* user;
    std::vector<std::vector<Variant>> rights;
    std::vector<std::vector<Variant>> appendices;  // stored before the write
    Steps steps;
    const char* message;
    // After the write: the people with their 专业技术职务, schools, contracts, appendices
    // (sorted) and the deletes logged. No people: refused, the files as they were.
    Strings people, schools, contracts, appendicesAfter, deletesLogged;
  };
  void Check(const Case& c) {
    SCOPED_TRACE(c.what + ", " + HowText(c.how));
    StartWith(c.user, c.rights, c.appendices);
    std::vector<std::string> before;
    for (const char* table : {"A01", "A05", "A99", "A98"}) before.push_back(FileBytes(UserFile(table)));
    EXPECT_EQ(Run(c.how, c.steps), c.message);
    EXPECT_EQ(Sup().TransactionDepth(), 0);
    if (c.people.empty()) {
      std::vector<std::string> after;
      for (const char* table : {"A01", "A05", "A99", "A98"}) after.push_back(FileBytes(UserFile(table)));
      EXPECT_EQ(after, before);
      EXPECT_EQ(DeletesLogged(), Strings{});
      return;
    }
    EXPECT_EQ(Titles(), c.people);
    EXPECT_EQ(Sorted(Schools()), c.schools);
    EXPECT_EQ(Sorted(Contracts()), c.contracts);
    EXPECT_EQ(Appendices(), c.appendicesAfter);
    EXPECT_EQ(DeletesLogged(), c.deletesLogged);
  }
  const Strings people = {"P1|高级工程师|", "P2|工程师|"};
  const Strings schools = {"P1|1|北京大学|", "P1|2|清华大学|"};
  const Strings contracts = {"P1|1|", "P1|2|", "P2|1|"};
};

// A stored record deleted is written again only by a row appended under its key: a school
// moved onto the key of a school deleted in the same write does not keep that school, which
// is removed, judged by the right to delete schools and logged; a person's key moved onto
// the key of a person deleted before removes him with his schools and contracts (their
// appendices refusing it as they refuse his 删除), and the moved person's contracts and
// their appendices follow him onto the key.
TEST_F(NetWrite, ARecordEditedOntoTheKeyOfADeletedOneDoesNotKeepIt) {
  const Steps moveSchool = [](Tables& t) {
    Remove(*t.schools, "A05__A0100;A05__SEQ", {"P1", 2});
    Edit(*t.schools, "A05__A0100;A05__SEQ", {"P1", 1}, "A05__SEQ", 2);
  };
  const Steps replacePerson = [](Tables& t) {
    Remove(*t.people, "A01__A0100", {"P1"});
    MovePerson(t, "P2", "P1");
  };
  const Strings schoolMoved = {"P1|2|北京大学|"};
  const Strings everyDelete = {"删除记录 人员|", "删除记录 合同|", "删除记录 合同|", "删除记录 学历|",
                               "删除记录 学历|"};
  std::vector<Case> cases;
  for (How how : {Outside, InATransaction, JudgedByEffect}) {
    cases.push_back({"the supervisor moves a school onto a school deleted", how, "qelbox", {}, {}, moveSchool, "",
                     people, schoolMoved, contracts, {}, {"删除记录 学历|"}});
    cases.push_back({"the supervisor moves a person onto a person deleted", how, "qelbox", {}, {{"P2", 1, 1}},
                     replacePerson, "", {"P1|工程师|"}, {}, {"P1|1|"}, {"P1|1|1|"}, everyDelete});
    cases.push_back({"a person deleted whose contract has an appendix", how, "qelbox", {}, {{"P1", 2, 1}},
                     replacePerson, "合同附件 引用 合同 是要求禁止删除主记录", {}, {}, {}, {}, {}});
  }
  cases.insert(cases.end(), {
      {"a clerk who may delete schools", JudgedByEffect, "clerk", Rights(false, true, false), {}, moveSchool, "",
       people, schoolMoved, contracts, {}, {"删除记录 学历|"}},
      {"a clerk who may not delete schools", JudgedByEffect, "clerk", Rights(true, false, true), {}, moveSchool,
       "没有删除“学历”记录的权限", {}, {}, {}, {}, {}},
      {"a clerk who may not delete schools", Outside, "clerk", Rights(true, false, true), {}, moveSchool,
       "没有删除“学历”记录的权限", {}, {}, {}, {}, {}},
      {"a clerk who may delete people, schools and contracts", JudgedByEffect, "clerk", Rights(true, true, true),
       {{"P2", 1, 1}}, replacePerson, "", {"P1|工程师|"}, {}, {"P1|1|"}, {"P1|1|1|"}, everyDelete},
      {"a clerk who may not delete people", JudgedByEffect, "clerk", Rights(false, true, true), {}, replacePerson,
       "没有删除“人员”记录的权限", {}, {}, {}, {}, {}},
      {"a clerk who may not delete contracts", JudgedByEffect, "clerk", Rights(true, true, false), {},
       replacePerson, "没有删除“合同”记录的权限", {}, {}, {}, {}, {}},
      {"a clerk who may not delete people", Outside, "clerk", Rights(false, true, true), {}, replacePerson,
       "没有删除“人员”记录的权限", {}, {}, {}, {}, {}},
  });
  for (const Case& c : cases) Check(c);
}

// A key changed in place carries the records referring to it to its final value, at every
// level: two edits of the person's key in one write (away and back, or on to a third key)
// leave his schools, contracts and their appendices under his last key, as one edit does;
// an edit removes nothing and logs no delete.
TEST_F(NetWrite, ReferringRecordsFollowAKeyToItsFinalValueAtEveryLevel) {
  const std::vector<std::vector<Variant>> appendices = {{"P1", 1, 1}, {"P1", 2, 1}, {"P2", 1, 1}};
  const Steps toP7 = [](Tables& t) { MovePerson(t, "P1", "P7"); };
  const Steps awayAndBack = [](Tables& t) {
    MovePerson(t, "P1", "P9");
    MovePerson(t, "P9", "P1");
  };
  const Steps onToAThird = [](Tables& t) {
    MovePerson(t, "P1", "P9");
    MovePerson(t, "P9", "P8");
  };
  const Steps contractTwice = [](Tables& t) {
    Edit(*t.contracts, "A99__A0100;A99__NO", {"P1", 2}, "A99__NO", 5);
    Edit(*t.contracts, "A99__A0100;A99__NO", {"P1", 5}, "A99__NO", 6);
  };
  std::vector<Case> cases;
  for (How how : {Outside, InATransaction, JudgedByEffect}) {
    const char* user = how == JudgedByEffect ? "clerk" : "qelbox";
    const auto rights = how == JudgedByEffect ? Rights(false, false, false) : std::vector<std::vector<Variant>>{};
    cases.insert(cases.end(), {
        {"the person's key changed", how, user, rights, appendices, toP7, "",
         {"P2|工程师|", "P7|高级工程师|"}, {"P7|1|北京大学|", "P7|2|清华大学|"}, {"P2|1|", "P7|1|", "P7|2|"},
         {"P2|1|1|", "P7|1|1|", "P7|2|1|"}, {}},
        {"the person's key changed away and back", how, user, rights, appendices, awayAndBack, "", people, schools,
         contracts, {"P1|1|1|", "P1|2|1|", "P2|1|1|"}, {}},
        {"the person's key changed twice", how, user, rights, appendices, onToAThird, "",
         {"P2|工程师|", "P8|高级工程师|"}, {"P8|1|北京大学|", "P8|2|清华大学|"}, {"P2|1|", "P8|1|", "P8|2|"},
         {"P2|1|1|", "P8|1|1|", "P8|2|1|"}, {}},
        {"a contract's key changed twice", how, user, rights, appendices, contractTwice, "", people, schools,
         {"P1|1|", "P1|6|", "P2|1|"}, {"P1|1|1|", "P1|6|1|", "P2|1|1|"}, {}},
    });
  }
  for (const Case& c : cases) Check(c);
}

// A transaction rolled back after a person was deleted and another moved onto his key, or
// after two edits of a key, leaves every row as it was, in memory and in the files, and
// logs no delete; the next write starts from those rows.
TEST_F(NetWrite, ARollbackPutsBackTheRowsOfEveryLevel) {
  StartWith("qelbox", {}, {{"P2", 1, 1}});
  std::vector<std::string> before;
  for (const char* table : {"A01", "A05", "A99", "A98"}) before.push_back(FileBytes(UserFile(table)));
  // Datasets open across the writes show the rows the supplier holds.
  struct Shown {
    std::unique_ptr<TDataSet> ds;
    std::vector<std::string> fields;
  };
  std::vector<Shown> shown;
  for (const auto& [table, fields] : {std::pair{"A01", "A01__A0100;A01__A0101"}, std::pair{"A05", "A05__A0100;A05__SEQ"},
                                      std::pair{"A99", "A99__A0100;A99__NO"},
                                      std::pair{"A98", "A98__A0100;A98__NO;A98__SEQ"}}) {
    shown.push_back({Sup().OpenTable(table, false, "", ""), SplitFieldNames(fields)});
    shown.back().ds->Open();
  }
  auto memory = [&] {
    std::vector<Strings> tables;
    for (const Shown& s : shown) {
      Strings rows;
      for (s.ds->First(); !s.ds->Eof(); s.ds->Next()) {
        std::string row;
        for (const std::string& f : s.fields) row += s.ds->FieldByName(f)->AsString() + "|";
        rows.push_back(row);
      }
      tables.push_back(Sorted(rows));
    }
    return tables;
  };
  const std::vector<Strings> asStored = memory();
  for (const Steps& steps : std::vector<Steps>{[](Tables& t) {
                                                 Remove(*t.people, "A01__A0100", {"P1"});
                                                 MovePerson(t, "P2", "P1");
                                               },
                                               [](Tables& t) {
                                                 MovePerson(t, "P1", "P9");
                                                 MovePerson(t, "P9", "P8");
                                               }}) {
    EXPECT_EQ(Run(InATransaction, [&](Tables& t) {
                steps(t);
                throw Exception("rolled back");
              }),
              "rolled back");
    EXPECT_EQ(Sup().TransactionDepth(), 0);
    EXPECT_EQ(memory(), asStored);
    std::vector<std::string> after;
    for (const char* table : {"A01", "A05", "A99", "A98"}) after.push_back(FileBytes(UserFile(table)));
    EXPECT_EQ(after, before);
    EXPECT_EQ(DeletesLogged(), Strings{});
  }
  EXPECT_EQ(Run(InATransaction, [](Tables& t) { MovePerson(t, "P2", "P3"); }), "");
  EXPECT_EQ(Sorted(Contracts()), (Strings{"P1|1|", "P1|2|", "P3|1|"}));
  EXPECT_EQ(Appendices(), Strings{"P3|1|1|"});
}

}  // namespace
