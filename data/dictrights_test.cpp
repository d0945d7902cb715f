#include "data/dictrights.h"

#include "data/dicttest_fixture.h"

namespace {

using namespace dict_test;

class Rights : public DictFolder {
 protected:
  std::unique_ptr<TDataSet> OpenA01() {
    auto ds = Dict().InfoByName("A01").OpenDataSet("");
    ds->Open();
    return ds;
  }
  void Grant(const char* user, const char* table, bool append, bool del, const char* edit, const char* browse) {
    auto r = Sup().OpenSystemTable(stRights, "");
    r->AppendRecord({user, table, edit, browse, del, append});
  }
  // Stores carry-over settings for A05 under which A05__SEQ counts up.
  void StoreIncrementingSeq() {
    TMemoryStream settings;
    settings.WriteI32(1);
    WriteStreamString(settings, "A05__SEQ");
    settings.WriteU8(255);
    settings.WriteU8(255);
    settings.WriteI32(1);
    auto row = Sup().OpenSystemData(rqTableByName, "A05", "");
    row->Edit();
    static_cast<TBlobField*>(row->FieldByName("CarryInfo"))->SetAsBytes(settings.Bytes());
    row->Post();
  }
  void SetValidExprs(const char* table, const char* text) {
    auto row = Sup().OpenSystemData(rqTableByName, table, "");
    row->Edit();
    row->FieldByName("ValidExprs")->SetAsString(text);
    row->FieldByName("QUICKDATA")->Clear();  // the cached entry would still hold the old text
    row->Post();
    Dict().Reload();
  }
};

TEST_F(Rights, FieldsAreLabelledAndShown) {
  auto a01 = OpenA01();
  EXPECT_EQ(a01->FieldByName("A01__A0101")->DisplayLabel(), "姓名");
  TField* sex = a01->FieldByName("A01__A0107");
  EXPECT_EQ(sex->DisplayText(), "男");
  EXPECT_EQ(sex->Text(), "1");
  EXPECT_EQ(sex->Origin(), "性别");
  EXPECT_EQ(sex->DisplayWidth(), 10);
  EXPECT_EQ(a01->FieldByName("A01__DY")->DisplayText(), "是");
  EXPECT_EQ(a01->FieldByName("A01__MEMO")->DisplayText(), "[备注]");
  EXPECT_EQ(a01->FieldByName("A01__PHOTO")->DisplayText(), "");
  EXPECT_EQ(a01->FieldByName("A01__A0111")->EditMask(), "9999/99/99");
  // The unit's name beside its code, labelled with the name's caption.
  TField* unit = a01->FindField("B01__B0105___0");
  ASSERT_NE(unit, nullptr);
  EXPECT_TRUE(unit->Lookup());
  EXPECT_EQ(unit->DisplayLabel(), "单位名称");
  EXPECT_EQ(unit->AsString(), "第一研究所");
  a01->Last();
  EXPECT_EQ(unit->AsString(), "第二研究所");
  EXPECT_EQ(sex->DisplayText(), "女");
  EXPECT_EQ(a01->FieldByName("A01__DY")->DisplayText(), "否");
  EXPECT_EQ(a01->FieldByName("A01__MEMO")->DisplayText(), "");
  a01->Edit();
  sex->SetAsString("7");
  EXPECT_EQ(sex->DisplayText(), "[7]");
  a01->Cancel();
  // Opening again builds the same lookup fields.
  a01->Close();
  a01->Open();
  EXPECT_NE(a01->FindField("B01__B0105___0"), nullptr);
  EXPECT_EQ(a01->FindField("B01__B0105___1"), nullptr);
}

TEST_F(Rights, ALookupFieldStandsWhereItsKeyFieldStood) {
  auto a01 = OpenA01();
  std::vector<std::string> names;
  for (int i = 0; i < a01->FieldCount(); ++i) names.push_back(a01->Fields()[i]->FieldName());
  const std::vector<std::string> want = {"A01__A0100", "A01__A0101", "A01__A0107", "A01__A0111", "B01__B0105___0",
                                         "A01__A0130", "A01__AGE", "A01__PHOTO", "A01__MEMO", "A01__DY"};
  EXPECT_EQ(names, want);
  // The same after opening again.
  a01->Close();
  a01->Open();
  EXPECT_EQ(a01->FindField("B01__B0105___0")->Index(), 4);
  EXPECT_EQ(a01->FieldCount(), 10);
}

TEST_F(Rights, RequiredFieldsAndLimits) {
  auto a01 = OpenA01();
  struct Case {
    const char* name;
    Variant age;
    const char* message;
  } cases[] = {
      {"王五", Variant(17), "人员 字段 年龄 字段值小于最小值 18"},
      {"王五", Variant::Null(), "人员 字段 年龄 字段值小于最小值 18"},
      {"王五", Variant(71), "人员 字段 年龄 字段值大于最大值 70"},
      {"", Variant(30), "人员 字段 姓名 为必录字段"},
      {"王五", Variant(18), ""},
  };
  for (const auto& c : cases) {
    a01->Append();
    a01->FieldByName("A01__A0100")->SetAsString("P3");
    a01->FieldByName("A01__A0130")->SetAsString("U1");
    if (*c.name) a01->FieldByName("A01__A0101")->SetAsString(c.name);
    a01->FieldByName("A01__AGE")->SetValue(c.age);
    EXPECT_EQ(MessageOf([&] { a01->Post(); }), c.message);
    if (a01->State() != dsBrowse) a01->Cancel();
  }
  ASSERT_TRUE(a01->Locate("A01__A0100", Variant("P3"), 0));
  EXPECT_FALSE(a01->FieldByName("A01__DY")->IsNull());  // a null logical field is stored as false
}

TEST_F(Rights, AUserWithoutRightsMayOnlyBrowse) {
  Start("clerk", "Pw1");
  auto a01 = OpenA01();
  EXPECT_EQ(a01->RecordCount(), 2);
  EXPECT_EQ(MessageOf([&] { a01->Append(); }), "没有增加记录的权限");
  EXPECT_EQ(MessageOf([&] { a01->Edit(); }), "没有修改“人员”记录的权限");
  EXPECT_EQ(MessageOf([&] { a01->Delete(); }), "没有删除“人员”记录的权限");
  EXPECT_EQ(a01->State(), dsBrowse);
}

TEST_F(Rights, EditAndBrowseConditions) {
  Grant("clerk", "A01", true, true, "!!!!!A01__AGE > 35", "!!!!!A01__A0107 = '1'\r\n!!!!!A01__AGE > 0");
  Grant("clerk", "A05", true, false, "no condition here", "");
  Start("clerk", "Pw1");
  auto a01 = OpenA01();
  EXPECT_EQ(a01->RecordCount(), 1);  // only the men: the browse conditions filter the rows
  EXPECT_EQ(a01->FieldByName("A01__A0100")->AsString(), "P1");
  a01->Edit();
  a01->FieldByName("A01__AGE")->SetAsInteger(20);
  EXPECT_EQ(MessageOf([&] { a01->Post(); }), "修改的记录不符合权限");
  a01->Cancel();
  // An edit-rights text without a condition allows every edit.
  auto a05 = Dict().InfoByName("A05").OpenDataSet("");
  a05->Open();
  a05->Edit();
  a05->FieldByName("A05__SCHOOL")->SetAsString("南开大学");
  EXPECT_EQ(MessageOf([&] { a05->Post(); }), "");
  EXPECT_EQ(MessageOf([&] { a05->Delete(); }), "没有删除“学历”记录的权限");
}

TEST_F(Rights, AuditConditions) {
  SetValidExprs("A01", "!!!!!A01__AGE < 60!年龄必须小于60\r\n!!!!!A01__AGE <> 55");
  auto a01 = OpenA01();
  a01->Edit();
  a01->FieldByName("A01__AGE")->SetAsInteger(65);
  EXPECT_EQ(MessageOf([&] { a01->Post(); }),
            "修改的记录不符合审核条件:\r\n年龄必须小于60\r\n\r\n相关记录信息如下：\r\n编号：P1\r\n");
  a01->FieldByName("A01__AGE")->SetAsInteger(55);
  EXPECT_EQ(MessageOf([&] { a01->Post(); }),
            "修改的记录不符合审核条件:\r\nA01__AGE <> 55\r\n\r\n相关记录信息如下：\r\n编号：P1\r\n");
  a01->FieldByName("A01__AGE")->SetAsInteger(50);
  EXPECT_EQ(MessageOf([&] { a01->Post(); }), "");
  // A condition text that does not compile is dropped without a word.
  SetValidExprs("A01", "!!!!!A01__AGE <");
  auto again = OpenA01();
  again->Edit();
  again->FieldByName("A01__AGE")->SetAsInteger(65);
  EXPECT_EQ(MessageOf([&] { again->Post(); }), "");
}

// A condition that cannot be worked out for the record because a value in it is no date
// (or a day outside the calendar) is refused in Chinese, naming the condition, not in the
// date routines' words; the record stays unposted.
TEST_F(Rights, AConditionThatReadsNoDateIsRefusedInChinese) {
  struct Case {
    const char* condition;
    const char* message;
  } cases[] = {
      {"!!!!!CTOD(A01__A0101) > CTOD('2000/01/01')",
       "条件 CTOD(A01__A0101) > CTOD('2000/01/01') 不能计算：其中的值不是有效的日期或数值"},
      {"!!!!!TTOC(A01__A0111 - 800000.0, 0) <> ''!出生日期太早",
       "条件 出生日期太早 不能计算：其中的值不是有效的日期或数值"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    SetValidExprs("A01", c.condition);
    auto a01 = OpenA01();
    a01->Edit();
    a01->FieldByName("A01__AGE")->SetAsInteger(50);
    EXPECT_EQ(MessageOf([&] { a01->Post(); }), c.message);
    EXPECT_EQ(a01->State(), dsEdit);
    a01->Cancel();
  }
}

TEST_F(Rights, ATransactionReadsRightsAndSettingsOnceAndTheNextReadsThemAfresh) {
  auto openA05 = [&] {
    auto a05 = Dict().InfoByName("A05").OpenDataSet("");
    a05->Open();
    return a05;
  };
  auto increments = [&] {
    auto a05 = openA05();
    TRecordCarryInfo* carry = Sup().GetCarryInfo(*a05);
    return carry && carry->IsIncrement("A05__SEQ");
  };
  // Every table opened inside a transaction has what was read at its first open.
  Sup().StartTransaction();
  EXPECT_FALSE(increments());
  EXPECT_FALSE(increments());
  Sup().Commit();
  // Settings stored after it are seen, outside a transaction and in the next one.
  StoreIncrementingSeq();
  EXPECT_TRUE(increments());
  Sup().StartTransaction();
  EXPECT_TRUE(increments());
  EXPECT_TRUE(increments());
  Sup().Rollback();
  // A user's rights hold for every table opened in the transaction.
  Grant("clerk", "A05", true, false, "", "");
  Start("clerk", "Pw1");
  Sup().StartTransaction();
  for (int i = 0; i < 2; ++i) {
    auto a05 = openA05();
    EXPECT_EQ(MessageOf([&] { a05->Delete(); }), "没有删除“学历”记录的权限");
    EXPECT_EQ(MessageOf([&] { a05->Append(); }), "");
    a05->Cancel();
  }
  Sup().Rollback();
}

TEST_F(Rights, CarryOverSettingsAreRestoredOnOpening) {
  StoreIncrementingSeq();
  auto a05 = Dict().InfoByName("A05").OpenDataSet("");
  a05->Open();
  TRecordCarryInfo* carry = Sup().GetCarryInfo(*a05);
  ASSERT_NE(carry, nullptr);
  EXPECT_TRUE(carry->IsIncrement("A05__SEQ"));
}

TEST_F(Rights, OpenByIndexAndUnknownIndex) {
  auto ds = Dict().InfoByName("A01").OpenDataSetByIndex("IX_NAME");
  ds->Open();
  ds->First();
  EXPECT_EQ(ds->FieldByName("A01__A0101")->AsString(), "李四");  // GBK order: 李 C0EE before 张 D5C5
  EXPECT_EQ(MessageOf([&] { Dict().InfoByName("A01").OpenDataSetByIndex("NONE"); }), "人员 中没有名称为 NONE 索引");
}

// A date limit of the dictionary that is no date (the limits of dates are written
// yyyy/mm/dd) is refused in Chinese, naming the field and the limit.
class RightsWithBadDateLimits : public Rights {
 protected:
  void ExtraDescriptions() override {
    for (auto& row : fieldRows)
      if (row[2].AsString() == "A01__A0111") {
        row[8] = Variant("1900-01-01");
        row[9] = Variant("2100/12/31");
      }
  }
};

TEST_F(RightsWithBadDateLimits, AreRefusedInChinese) {
  auto a01 = OpenA01();
  a01->Edit();
  a01->FieldByName("A01__A0111")->SetAsDateTime(EncodeDate(1980, 5, 1));
  EXPECT_EQ(MessageOf([&] { a01->Post(); }), "人员 字段 出生日期 的最小值 1900-01-01 不是有效的日期");
  a01->Cancel();
}

// The check of the form rebuilds a person's records: in one transaction it deletes every
// stored record and appends the records of the form. For a user who is no supervisor that
// write is judged by its effect: here every stored 学历 row of P1 is deleted and the rows
// given appended, with the user's rights on 学历 given per case.
class RebuildRights : public Rights {
 protected:
  struct Row {
    int seq;
    const char* school;
  };
  // Restarts as the user, with the rights rows and 学历's two rows of P1 in the files.
  void StartAs(const char* user, const char* password, const std::vector<std::vector<Variant>>& rights) {
    Stop();
    for (const auto& [name, columns] : SystemTables()) {
      if (name == "L_Rights") WriteTable(SysFile(name), columns, rights);
      if (name == "L_Log") WriteTable(SysFile(name), columns);
    }
    WriteTable(UserFile("A05"), {S("A05__A0100", 10), I("A05__SEQ"), S("A05__SCHOOL", 40)},
               {{"P1", 1, "北京大学"}, {"P1", 2, "清华大学"}});
    Start(user, password);
  }
  // The rebuild; the message of its failure ("" when it commits), rolled back then.
  std::string Rebuild(const std::vector<Row>& rows) {
    Sup().StartTransaction();
    Sup().JudgeRightsByEffect();
    auto a05 = Dict().InfoByName("A05").OpenDataSet("");
    try {
      a05->Open();
      while (!a05->IsEmpty()) a05->Delete();
      for (const Row& r : rows) {
        a05->Append();
        a05->FieldByName("A05__A0100")->SetAsString("P1");
        a05->FieldByName("A05__SEQ")->SetAsInteger(r.seq);
        a05->FieldByName("A05__SCHOOL")->SetAsString(r.school);
        a05->Post();
      }
      Sup().Commit();
    } catch (const std::exception& e) {
      if (a05->State() != dsBrowse) a05->Cancel();
      Sup().Rollback();
      return e.what();
    }
    return "";
  }
  std::vector<std::string> Stored() { return FileRows(UserFile("A05"), {"A05__SEQ", "A05__SCHOOL"}); }
  int DeletesLogged() {
    int n = 0;
    for (const std::string& entry : FileRows(SysFile("L_Log"), {"LogContent"})) n += entry == "删除记录 学历|";
    return n;
  }
};

TEST_F(RebuildRights, AStoredRecordWrittenAgainIsAnEditANewOneAnAppendOneNotWrittenAgainADelete) {
  const char* any = "!!!!!1 = 1";
  const std::vector<std::string> asStored = {"1|北京大学|", "2|清华大学|"};
  struct Case {
    const char* what;
    const char* edit;  // the user's rights on 学历
    bool append, del;
    std::vector<Row> rows;
    const char* message;
    std::vector<std::string> stored;  // empty: the file as it was, not written
    int deletesLogged;
  } cases[] = {
      {"a row edited", any, false, false, {{1, "北京大学"}, {2, "复旦大学"}}, "", {"1|北京大学|", "2|复旦大学|"}, 0},
      {"every row as it was, without any edit right", "", false, false, {{1, "北京大学"}, {2, "清华大学"}}, "", asStored, 0},
      {"a row edited that the edit conditions refuse as it was", "!!!!!A05__SCHOOL <> '清华大学'", true, true,
       {{1, "北京大学"}, {2, "复旦大学"}}, "“学历”的记录不符合权限，不能修改", {}, 0},
      {"a row edited that the edit conditions refuse as it is written", "!!!!!A05__SCHOOL <> '复旦大学'", true, true,
       {{1, "北京大学"}, {2, "复旦大学"}}, "修改的记录不符合权限", {}, 0},
      {"a row added", any, true, false, {{1, "北京大学"}, {2, "清华大学"}, {3, "南京大学"}}, "",
       {"1|北京大学|", "2|清华大学|", "3|南京大学|"}, 0},
      {"a row added without the append right", any, false, true, {{1, "北京大学"}, {2, "清华大学"}, {3, "南京大学"}},
       "没有增加记录的权限", {}, 0},
      {"a row removed", any, false, true, {{1, "北京大学"}}, "", {"1|北京大学|"}, 1},
      {"a row removed and another edited, without the delete right", any, true, false, {{1, "南京大学"}},
       "没有删除“学历”记录的权限", {}, 0},
      {"a row removed that the edit conditions refuse", "!!!!!A05__SCHOOL <> '清华大学'", true, true,
       {{1, "北京大学"}}, "“学历”的记录不符合权限，不能删除", {}, 0},
      {"a row's key changed, without the delete right", any, true, false, {{1, "北京大学"}, {3, "清华大学"}},
       "没有删除“学历”记录的权限", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartAs("clerk", "Pw1", {{"clerk", "A05", c.edit, "", c.del, c.append}});
    const std::string before = FileBytes(UserFile("A05"));
    EXPECT_EQ(Rebuild(c.rows), c.message);
    if (c.stored.empty()) {
      EXPECT_EQ(FileBytes(UserFile("A05")), before) << "nothing written";
      EXPECT_EQ(Stored(), asStored);
    } else {
      EXPECT_EQ(Stored(), c.stored);
    }
    EXPECT_EQ(DeletesLogged(), c.deletesLogged);
    EXPECT_EQ(Sup().RebuildRights(), nullptr);
    EXPECT_EQ(Sup().TransactionDepth(), 0);
  }
}

// A record whose post fails writes nothing again: the stored record of its key is still
// removed unless another post writes it.
TEST_F(RebuildRights, AnAppendWhosePostFailsWritesNothingAgain) {
  auto table = Sup().OpenSystemData(rqTableByName, "A05", "");
  table->Edit();
  table->FieldByName("ValidExprs")->SetAsString("!!!!!A05__SCHOOL <> '无'!学校不能为“无”");
  table->FieldByName("EnableVal")->SetAsBoolean(true);
  table->FieldByName("QUICKDATA")->Clear();
  table->Post();
  table.reset();
  StartAs("clerk", "Pw1", {{"clerk", "A05", "!!!!!1 = 1", "", false, true}});
  const std::string before = FileBytes(UserFile("A05"));
  Sup().StartTransaction();
  Sup().JudgeRightsByEffect();
  auto a05 = Dict().InfoByName("A05").OpenDataSet("");
  a05->Open();
  while (!a05->IsEmpty()) a05->Delete();
  for (const Row& r : std::vector<Row>{{1, "北京大学"}, {2, "无"}}) {
    a05->Append();
    a05->FieldByName("A05__A0100")->SetAsString("P1");
    a05->FieldByName("A05__SEQ")->SetAsInteger(r.seq);
    a05->FieldByName("A05__SCHOOL")->SetAsString(r.school);
    const std::string failure = MessageOf([&] { a05->Post(); });
    EXPECT_EQ(failure.find("学校不能为“无”") != std::string::npos, r.seq == 2) << failure;
    if (a05->State() != dsBrowse) a05->Cancel();
  }
  EXPECT_EQ(MessageOf([&] { Sup().Commit(); }), "没有删除“学历”记录的权限");
  EXPECT_EQ(Sup().TransactionDepth(), 1);
  Sup().Rollback();
  EXPECT_EQ(FileBytes(UserFile("A05")), before);
}

// The supervisor's rebuild is judged change by change, as every other write; its log, as
// every user's, names only the records it removed: here none, both rows are written again.
TEST_F(RebuildRights, TheSupervisorsRebuildIsJudgedChangeByChange) {
  StartAs("qelbox", "qelbox", {});
  Sup().StartTransaction();
  Sup().JudgeRightsByEffect();
  EXPECT_EQ(Sup().RebuildRights(), nullptr);
  Sup().Rollback();
  EXPECT_EQ(Rebuild({{1, "北京大学"}, {2, "复旦大学"}}), "");
  EXPECT_EQ(Stored(), (std::vector<std::string>{"1|北京大学|", "2|复旦大学|"}));
  EXPECT_EQ(DeletesLogged(), 0);
}

// Outside a transaction judged by its effect, and after one that was refused, a delete is
// judged at once: 删除 of the whole person stays refused where the user may not delete.
TEST_F(RebuildRights, ADeleteOutsideTheRebuildIsJudgedAtOnce) {
  StartAs("clerk", "Pw1", {{"clerk", "A05", "!!!!!1 = 1", "", false, true}});
  EXPECT_EQ(Rebuild({{1, "北京大学"}}), "没有删除“学历”记录的权限");
  Sup().JudgeRightsByEffect();  // no transaction: nothing to judge by its effect
  EXPECT_EQ(Sup().RebuildRights(), nullptr);
  for (bool inTransaction : {false, true}) {
    SCOPED_TRACE(inTransaction);
    if (inTransaction) Sup().StartTransaction();
    auto a05 = Dict().InfoByName("A05").OpenDataSet("");
    a05->Open();
    EXPECT_EQ(MessageOf([&] { a05->Delete(); }), "没有删除“学历”记录的权限");
    EXPECT_EQ(a05->RecordCount(), 2);
    if (inTransaction) Sup().Rollback();
  }
}

// Before any rebuild, the rights tell whether a stored record may be deleted, in the words
// with which the rebuild that leaves it out is refused: the form refuses taking such a row
// out of its list at once. The dataset stays on the record.
TEST_F(RebuildRights, TheRefusalOfADeleteIsKnownBeforeTheRebuild) {
  struct Case {
    const char* what;
    const char* user;
    const char* edit;  // clerk's rights on 学历
    bool del;
    const char* message;
  } cases[] = {
      {"the delete right", "clerk", "!!!!!1 = 1", true, ""},
      {"no delete right", "clerk", "!!!!!1 = 1", false, "没有删除“学历”记录的权限"},
      {"edit conditions refusing the record", "clerk", "!!!!!A05__SCHOOL <> '清华大学'", true,
       "“学历”的记录不符合权限，不能删除"},
      {"edit conditions holding on it", "clerk", "!!!!!A05__SCHOOL <> '北京大学'", true, ""},
      {"no edit rights", "clerk", "", true, "“学历”的记录不符合权限，不能删除"},
      {"the supervisor", "qelbox", "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartAs(c.user, std::string(c.user) == "clerk" ? "Pw1" : c.user, {{"clerk", "A05", c.edit, "", c.del, true}});
    auto a05 = Dict().InfoByName("A05").OpenDataSet("");
    a05->Open();
    ASSERT_TRUE(a05->Locate("A05__SEQ", Variant(2), 0));
    EXPECT_EQ(TUserRights::DeleteRefusal(Dict().InfoByName("A05"), *a05), c.message);
    EXPECT_EQ(a05->FieldByName("A05__SCHOOL")->AsString(), "清华大学");
    a05.reset();
    EXPECT_EQ(Rebuild({{1, "北京大学"}}), c.message);
  }
}

// A key of 人员 changed in place is carried to the 学历 rows that refer to it, through the
// user's rights on 学历: where he may not change them, the change is refused naming 学历,
// and nothing is written.
TEST_F(RebuildRights, AKeyChangeCarriedToATableHeMayNotChangeIsRefusedNamingIt) {
  struct Case {
    const char* what;
    std::vector<std::vector<Variant>> rights;  // the clerk's on 学历, beside his edit rights on 人员
    const char* message;
  } cases[] = {
      {"no rights on 学历", {}, "没有修改“学历”记录的权限"},
      {"no edit rights on 学历", {{"clerk", "A05", "", "", true, true}}, "没有修改“学历”记录的权限"},
      {"edit conditions refusing the rows", {{"clerk", "A05", "!!!!!A05__SCHOOL = '南开大学'", "", true, true}},
       "“学历”的记录不符合权限，不能修改"},
      {"edit rights on 学历", {{"clerk", "A05", "!!!!!1 = 1", "", false, false}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<Variant>> rights = c.rights;
    rights.push_back({"clerk", "A01", "!!!!!1 = 1", "", false, false});
    Stop();
    WriteTable(UserFile("A01"),
               {S("A01__A0100", 10), S("A01__A0101", 20), S("A01__A0107", 1), {"A01__A0111", ftDate, 0},
                S("A01__A0130", 10), I("A01__AGE"), {"A01__PHOTO", ftGraphic, 0}, M("A01__MEMO"), B("A01__DY")},
               {{"P1", "张三", "1", Variant::Null(), "U1", 40, Variant::Null(), Variant::Null(), true}});
    StartAs("clerk", "Pw1", rights);
    const std::string a01Before = FileBytes(UserFile("A01")), a05Before = FileBytes(UserFile("A05"));
    auto a01 = OpenA01();
    a01->Edit();
    a01->FieldByName("A01__A0100")->SetAsString("P9");
    EXPECT_EQ(MessageOf([&] { a01->Post(); }), c.message);
    if (*c.message) {
      a01->Cancel();
      EXPECT_EQ(FileBytes(UserFile("A01")), a01Before);
      EXPECT_EQ(FileBytes(UserFile("A05")), a05Before);
    } else {
      EXPECT_EQ(FileRows(UserFile("A05"), {"A05__A0100", "A05__SEQ"}), (std::vector<std::string>{"P9|1|", "P9|2|"}));
    }
    EXPECT_EQ(Sup().TransactionDepth(), 0);
  }
}

// A browse condition may read the record number: 「RECNO <= 1」 lets the user see the first
// record of the table in the order it is opened in, and nothing else.
TEST_F(Rights, ABrowseConditionReadingTheRecordNumberShowsTheFirstRecord) {
  Grant("clerk", "A01", true, true, "!!!!!1 = 1", "!!!!!RECNO <= 1");
  Start("clerk", "Pw1");
  struct Case {
    const char* order;
    const char* shown;
  } cases[] = {{"", "P1"}, {"A01__A0101", "P2"}};  // by key 张三 (P1) first, by name 李四 (P2)
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    auto a01 = Dict().InfoByName("A01").OpenDataSet(c.order);
    a01->Open();
    EXPECT_EQ(a01->RecordCount(), 1);
    EXPECT_EQ(a01->FieldByName("A01__A0100")->AsString(), c.shown);
    EXPECT_EQ(a01->RecNo(), 1);
    a01->Next();
    EXPECT_TRUE(a01->Eof());
    // The record he sees stays in his sight when he changes it.
    a01->First();
    a01->Edit();
    a01->FieldByName("A01__MEMO")->SetAsString("看过");
    EXPECT_EQ(MessageOf([&] { a01->Post(); }), "");
    EXPECT_EQ(a01->RecordCount(), 1);
  }
}

// A record posted is judged by the number it takes once written, in the order the table is
// opened in: a new one by its place among the stored records (it has none before), one
// changed by the place its new values give it. Under 「RECNO <= 1」 each below would leave
// his sight, and is refused before anything is written.
TEST_F(Rights, ARecordPostedIsNumberedByThePlaceItTakesOnceWritten) {
  Grant("clerk", "A01", true, true, "!!!!!1 = 1", "!!!!!RECNO <= 1");
  Start("clerk", "Pw1");
  const std::string refused = "“人员”的记录不符合您的浏览权限（RECNO <= 1），保存后您将不能再看到这条记录，不能保存";
  struct Case {
    const char* what;
    const char* order;
    const char* key;   // the new record's key; none: the record he sees is changed
    const char* name;  // its name
  } cases[] = {
      {"a new person, third by key", "", "P3", "王五"},
      {"a new person, second by name (李四, 王五, 张三)", "A01__A0101", "P3", "王五"},
      {"李四 renamed 赵六, after 张三 by name", "A01__A0101", nullptr, "赵六"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto a01 = Dict().InfoByName("A01").OpenDataSet(c.order);
    a01->Open();
    const std::string shown = a01->FieldByName("A01__A0100")->AsString();
    if (c.key) {
      a01->Append();
      a01->FieldByName("A01__A0100")->SetAsString(c.key);
      a01->FieldByName("A01__A0130")->SetAsString("U1");
      a01->FieldByName("A01__AGE")->SetValue(Variant(30));
    } else {
      a01->Edit();
    }
    a01->FieldByName("A01__A0101")->SetAsString(c.name);
    EXPECT_EQ(MessageOf([&] { a01->Post(); }), refused);
    a01->Cancel();
    a01->Close();
    a01->Open();
    EXPECT_EQ(a01->RecordCount(), 1);
    EXPECT_EQ(a01->FieldByName("A01__A0100")->AsString(), shown);
    auto stored = Sup().OpenTable("A01", false, "", "");
    stored->Open();
    EXPECT_EQ(stored->RecordCount(), 2);
    EXPECT_FALSE(stored->Locate("A01__A0101", Variant(c.name), 0));
  }
}

// 单位 (B01) with its superior unit (B01__B0120, a reference to 单位 itself showing the
// superior's name) and its leader (B01__B0130, a reference to 人员 showing his name, while
// 人员 shows the name of its unit): the tables refer to themselves and to each other.
// 第一研究所 (U1) is the top unit, its own superior, led by 张三 (P1); 第二研究所 (U2) is
// under it, led by 李四 (P2).
class ReferringTables : public Rights {
 protected:
  void ExtraDescriptions() override {
    WriteTable(UserFile("B01"),
               {S("B01__B0101", 10), S("B01__B0105", 40), S("B01__B0110", 8), S("B01__B0120", 10), S("B01__B0130", 10)});
    fieldRows.push_back({"B01", 3, "B01__B0120", "上级单位", "A", 10, false, false, "", "", "", false, ""});
    fieldRows.push_back({"B01", 4, "B01__B0130", "负责人", "A", 10, false, false, "", "", "", false, ""});
  }
  void SetUp() override {
    Rights::SetUp();
    // The rows first, then the references to them.
    auto b01 = Sup().OpenTable("B01", false, "", "");
    b01->Open();
    for (const char* unit : {"U1", "U2"}) {
      ASSERT_TRUE(b01->Locate("B01__B0101", Variant(unit), 0));
      b01->Edit();
      b01->FieldByName("B01__B0120")->SetAsString("U1");
      b01->FieldByName("B01__B0130")->SetAsString(std::string(unit) == "U1" ? "P1" : "P2");
      b01->Post();
    }
    b01.reset();
    Grant("clerk", "B01", true, true, "!!!!!1 = 1", "");
    Stop();
    AddRefer("B01", "B01", "B01__B0120", "R", "B01__B0101", "B01__B0105");
    AddRefer("B01", "A01", "B01__B0130", "R", "A01__A0100", "A01__A0101");
    WriteTable(SysFile("L_Refer"), SystemTables()[4].second, referRows);
    WriteTable(SysFile("L_Table"), SystemTables()[1].second, tableRows);  // no entry cached yet
    Start();
  }
  // The texts of the current record's fields.
  static std::string Shown(TDataSet& ds, const std::vector<const char*>& names) {
    std::string out;
    for (const char* name : names) {
      TField* f = ds.FindField(name);
      out += f ? f->DisplayText() + "|" : std::string("<none>|");
    }
    return out;
  }
};

TEST_F(ReferringTables, OpenShowingTheNamesTheyReferTo) {
  // The unit's name, its superior's name and its leader's name.
  const std::vector<const char*> unit = {"B01__B0105", "B01__B0105___0", "A01__A0101___0"};
  // Each user opens both tables and gives 第二研究所 another leader.
  struct Case {
    const char* user;
    const char* leader;  // of 第二研究所 when he opens 单位
    const char* next;    // the key of the leader he gives it
    const char* then;    // that leader's name
  } cases[] = {{"qelbox", "李四", "P1", "张三"}, {"clerk", "张三", "P2", "李四"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    if (std::string(c.user) == "clerk") Start("clerk", "Pw1");
    auto b01 = Dict().InfoByName("B01").OpenDataSet("");
    b01->Open();
    EXPECT_EQ(Shown(*b01, unit), "第一研究所|第一研究所|张三|");
    b01->Next();
    EXPECT_EQ(Shown(*b01, unit), std::string("第二研究所|第一研究所|") + c.leader + "|");
    auto a01 = OpenA01();
    EXPECT_EQ(Shown(*a01, {"A01__A0101", "B01__B0105___0"}), "张三|第一研究所|");
    b01->Edit();
    b01->FieldByName("B01__B0130")->SetAsString(c.next);
    EXPECT_EQ(MessageOf([&] { b01->Post(); }), "");
    EXPECT_EQ(Shown(*b01, unit), std::string("第二研究所|第一研究所|") + c.then + "|");
    // Opened again, the same fields.
    const int fields = b01->FieldCount();
    b01->Close();
    b01->Open();
    EXPECT_EQ(b01->FieldCount(), fields);
  }
}

}  // namespace
