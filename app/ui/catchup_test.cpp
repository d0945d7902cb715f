// A working copy that comes back after other users checked theirs: the copy kept for a user
// while another worked on the form, or his own written before his rights changed. It is
// as old as the moment it was read; what others stored since shows and stays, his own
// typing goes on top, and where both changed the same thing he is asked.
#include "app/ui/twousers_fixture.h"
#include "db/packet.h"
#include "exchange/receive_test_util.h"
#include "report/form/catchup.h"

namespace sample_test {
namespace {

constexpr const char* kName = "A01__A0101";   // 姓名
constexpr const char* kTitle = "A01__A0177";  // 专业技术职务

class KeptCopies : public TwoUsers {
 protected:
  KeptCopies() { clerkFirst = false; }
  // The stored records of the sample person in a table, sorted: the fields' values of each,
  // joined by spaces.
  Strings StoredRows(const std::string& table, const std::vector<std::string>& fields) {
    std::vector<Strings> columns;
    for (const std::string& f : fields) columns.push_back(Stored(table, f));
    const Strings people = Stored(table, table + "__A0100");
    Strings rows;
    for (std::size_t i = 0; i < people.size(); ++i) {
      if (people[i] != "0001") continue;
      std::string row;
      for (const Strings& c : columns) row += (row.empty() ? "" : " ") + c[i];
      rows.push_back(row);
    }
    return Sorted(rows);
  }
  // The appraisals stored: "考核年度 考核结果".
  Strings Appraisals() { return StoredRows("A15", {"A15__A1521", "A15__A1517"}); }
  // Types an appraisal into the blank row of 年度考核.
  void TypeAppraisal(const std::string& year, const std::string& result) {
    const int row = static_cast<int>(Column("年度考核", "A15__A1521").size());
    ASSERT_TRUE(SelectCellOf("A15__A1521", row));
    TypeIn(year);
    ASSERT_TRUE(SelectCellOf("A15__A1517", row));
    TypeIn(result);
    ASSERT_TRUE(SelectCellOf("A15__A1524", row));
    TypeIn(kUnit);
    ASSERT_TRUE(SelectField("A01__A0101"));
  }
  // The row of an appraisal in the form's list.
  int AppraisalRow(const std::string& year) {
    const Strings years = Column("年度考核", "A15__A1521");
    return static_cast<int>(std::find(years.begin(), years.end(), year) - years.begin());
  }
  static constexpr const char* kUnit = "示例市人力资源和社会保障局";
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

// The start's question comes before the form is shown: the window and the box's frame show
// the program's name as the person knows it (the form's), the box titled by its kind, in a
// program that had no name set before.
TEST_F(KeptCopies, TheStartsQuestionShowsTheFormsName) {
  StartAs(false);
  Type(kTitle, "教授");
  SaveUnchecked();
  StartAs(true);
  Type(kTitle, "研究员");
  Check();
  QGuiApplication::setApplicationDisplayName(QString());
  std::string windowTitle, caption, shown;
  script.OnShown = [&](const TRecordedDialogs::TBox& box) {
    if (!box.Question || !caption.empty()) return;
    windowTitle = window->windowTitle().toStdString();
    caption = box.Caption;
    shown = gui::ShownTitle(QString::fromStdString(box.Caption)).toStdString();
  };
  StartAs(false, {}, {false});
  script.OnShown = nullptr;
  ASSERT_EQ(script.Questions().size(), 1u);
  EXPECT_EQ(windowTitle, "人员信息采集表");
  EXPECT_EQ(caption, "确认");
  EXPECT_EQ(shown, "确认 \u2014 人员信息采集表");
}

// Both changed a coded field (the 学历 of 南京大学), a date (its 入学时间), the photo and the
// résumé: the question shows the codes by their meanings and the dates as the form's cells
// do, and names the picture and the long text instead of printing them.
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
  set("学历学位", 3, "A08__A0801", Variant::FromDateTime(EncodeDate(2007, 9, 2)));
  set("基本情况", 1, "A01__A0194", changed(1));
  set("基本情况", 1, "A01__A0195", Variant("2010.07--  示例市信息中心"));
  SaveUnchecked();
  StartAs(true);
  set("学历学位", 3, "A08__A0814", Variant("11"));
  set("学历学位", 3, "A08__A0801", Variant::FromDateTime(EncodeDate(2007, 9, 3)));
  set("基本情况", 1, "A01__A0194", changed(2));
  set("基本情况", 1, "A01__A0195", Variant("2016.01--  示例市人力资源和社会保障局"));
  Check();
  StartAs(false, {}, {false});
  ASSERT_EQ(script.Questions().size(), 1u);
  EXPECT_EQ(script.Questions()[0],
            CatchUpQuestionText({{"基本情况", "基本情况：李文博 照片：您录入的是“（图片）”，已存储的是“（图片）”"},
                                 {"基本情况", "基本情况：李文博 简历：您录入的是“（长文本）”，已存储的是“（长文本）”"},
                                 {"学历学位", "学历学位：南京大学 入学时间：您录入的是“2007/09/02”，已存储的是“2007/09/03”"},
                                 {"学历学位", "学历学位：南京大学 学历：您录入的是“大学本科毕业”，已存储的是“博士研究生毕业”"}}));
  // The form's cell shows the date so too.
  TDataSet& schools = Copy("学历学位");
  schools.SetRecNo(3);
  EXPECT_EQ(schools.FieldByName("A08__A0801")->DisplayText(), "2007/09/03");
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
    // The file is removed as he is told: the words name none.
    EXPECT_EQ(script.Messages()[0].find(".PD"), std::string::npos) << script.Messages()[0];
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

// ---- records told by their identities and numbers

// Both users type a new school: the supervisor's kept unchecked, the clerk's checked; each
// got 序号 4. The supervisor's start brings the clerk's in and gives his own the next number
// (5), without a question; his check stores both.
TEST_F(KeptCopies, ASchoolBothTypedTakesTheNextNumber) {
  TypeSchool(3, "河海大学");
  ASSERT_EQ(Column("学历学位", "A08__A0800").back(), "4");
  SaveUnchecked();
  StartAs(true);
  TypeSchool(3, "清华大学");
  ASSERT_EQ(Column("学历学位", "A08__A0800").back(), "4");
  Check();
  StartAs(false);
  EXPECT_TRUE(script.Questions().empty()) << script.Questions()[0];
  EXPECT_EQ(Column("学历学位", "A08__A0807"), (Strings{"南京市第一中学", "东南大学", "南京大学", "清华大学", "河海大学"}));
  EXPECT_EQ(Column("学历学位", "A08__A0800"), (Strings{"1", "2", "3", "4", "5"}));
  Check();
  EXPECT_EQ(Schools(), (Strings{"1 南京市第一中学 ", "2 东南大学 408", "3 南京大学 308", "4 清华大学 ", "5 河海大学 "}));
}

// The supervisor keeps a change of 河海大学 (序号 4, stored before: typed and checked by him in
// his form, or by the clerk and read by him from the tables). The clerk removes it and
// checks, then types 清华大学, which takes 序号 4, and checks. At his start the supervisor is
// asked about 河海大学 as removed since (清华大学 is another record): 否 leaves 清华大学 as it
// is; 是 stores 河海大学 again, with his change, under the next number (5).
class ARemovedRecordsNumberTaken : public KeptCopies, public ::testing::WithParamInterface<std::tuple<bool, bool>> {};

TEST_P(ARemovedRecordsNumberTaken, IsAskedAboutAsRemoved) {
  const auto& [keepMine, storedByHim] = GetParam();
  if (!storedByHim) StartAs(true);
  TypeSchool(3, "河海大学");
  Check();
  if (!storedByHim) StartAs(false);
  ASSERT_TRUE(SelectCellOf("A08__A0811", 3));
  TypeIn("水利工程");
  SaveUnchecked();
  StartAs(true);
  RemoveSchool(3);
  Check();
  TypeSchool(3, "清华大学");
  Check();
  ASSERT_EQ(Schools().back(), "4 清华大学 ");
  StartAs(false, {}, {keepMine});
  EXPECT_EQ(script.Questions(),
            Strings{CatchUpQuestionText({{"学历学位", "学历学位：河海大学：您修改了这条记录，它在此之后已被删除"}})});
  EXPECT_TRUE(script.Messages().empty()) << script.Messages()[0];
  Check();
  Strings expected{"1 南京市第一中学 ", "2 东南大学 计算机科学与技术", "3 南京大学 计算机软件与理论", "4 清华大学 "};
  if (keepMine) expected.push_back("5 河海大学 水利工程");
  Strings stored;
  const Strings numbers = Stored("A08", "A08__A0800"), names = Stored("A08", "A08__A0807"),
                majors = Stored("A08", "A08__A0811");
  std::map<int, std::string> byNumber;
  for (std::size_t i = 0; i < numbers.size(); ++i) byNumber[std::stoi(numbers[i])] = numbers[i] + " " + names[i] + " " + majors[i];
  for (const auto& [number, row] : byNumber) stored.push_back(row);
  EXPECT_EQ(stored, expected);
}

INSTANTIATE_TEST_SUITE_P(Answers, ARemovedRecordsNumberTaken, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) ? "HisKept" : "StoredKept") +
                                  (std::get<1>(info.param) ? "_StoredByHim" : "_StoredByTheClerk");
                         });

// Both remove 南京大学 (序号 3); the clerk then types 河海大学, which takes 序号 3, and checks.
// The supervisor's removal is of 南京大学, not of 河海大学: he is not asked, and 河海大学 stays
// after his check.
TEST_F(KeptCopies, ARemovalOfBothLeavesTheRecordStoredUnderItsNumberSince) {
  RemoveSchool(2);
  SaveUnchecked();
  StartAs(true);
  RemoveSchool(2);
  Check();
  TypeSchool(2, "河海大学");
  Check();
  const Strings schools{"1 南京市第一中学 ", "2 东南大学 408", "3 河海大学 "};
  ASSERT_EQ(Schools(), schools);
  StartAs(false);
  EXPECT_TRUE(script.Questions().empty()) << script.Questions()[0];
  EXPECT_EQ(Column("学历学位", "A08__A0807"), (Strings{"南京市第一中学", "东南大学", "河海大学"}));
  Check();
  EXPECT_EQ(Schools(), schools);
}

// Both add an appraisal of the same year (the key the person types): it is one record. Where
// the results differ the supervisor is asked about the result, the appraisal named by its
// unit and its year, the results by their meanings; 是 stores his, 否 keeps the clerk's.
// Alike, he is not asked.
struct TSameYear {
  const char* name;
  const char* mine;
  const char* theirs;
  bool keepMine;  // his answer, when asked
  const char* stored;
};

class AnAppraisalBothAdded : public KeptCopies, public ::testing::WithParamInterface<TSameYear> {};

TEST_P(AnAppraisalBothAdded, IsOneRecord) {
  const TSameYear& c = GetParam();
  TypeAppraisal("2020", c.mine);
  SaveUnchecked();
  StartAs(true);
  TypeAppraisal("2020", c.theirs);
  Check();
  StartAs(false, {}, {c.keepMine});
  const bool differ = std::string(c.mine) != c.theirs;
  if (differ) {
    EXPECT_EQ(script.Questions(),
              Strings{CatchUpQuestionText({{"年度考核", std::string("年度考核：") + kUnit +
                                                            "（考核年度 2020） 考核结果：您录入的是“优秀”，已存储的是“称职”"}})});
  } else {
    EXPECT_TRUE(script.Questions().empty()) << script.Questions()[0];
  }
  EXPECT_TRUE(script.Messages().empty()) << script.Messages()[0];
  EXPECT_EQ(Column("年度考核", "A15__A1521"), (Strings{"2020", "2021", "2022", "2023", "2024", "2025"}));
  Check();
  EXPECT_EQ(Appraisals(), (Strings{std::string("2020 ") + c.stored, "2021 1", "2022 2", "2023 2", "2024 1", "2025 2"}));
}

INSTANTIATE_TEST_SUITE_P(Results, AnAppraisalBothAdded,
                         ::testing::Values(TSameYear{"HisKept", "1", "2", true, "1"},
                                           TSameYear{"TheirsKept", "1", "2", false, "2"},
                                           TSameYear{"Alike", "2", "2", false, "2"}),
                         [](const auto& info) { return std::string(info.param.name); });

// One user retypes the year of the appraisal of 2024 (to 2020) while the other changes its
// result: it is one record, kept under 2020 with the changed result; nobody is asked (it was
// not removed).
class AnAppraisalsYearRetyped : public KeptCopies, public ::testing::WithParamInterface<bool> {};

TEST_P(AnAppraisalsYearRetyped, KeepsTheResultChangedMeanwhile) {
  const bool keptRetypes = GetParam();
  auto retype = [&] {
    ASSERT_TRUE(SelectCellOf("A15__A1521", AppraisalRow("2024")));
    TypeIn("2020");
  };
  auto changeResult = [&] {
    ASSERT_TRUE(SelectCellOf("A15__A1517", AppraisalRow("2024")));
    TypeIn("2");
  };
  keptRetypes ? retype() : changeResult();
  ASSERT_TRUE(SelectField("A01__A0101"));
  SaveUnchecked();
  StartAs(true);
  keptRetypes ? changeResult() : retype();
  ASSERT_TRUE(SelectField("A01__A0101"));
  Check();
  StartAs(false);
  EXPECT_TRUE(script.Questions().empty()) << script.Questions()[0];
  EXPECT_TRUE(script.Messages().empty()) << script.Messages()[0];
  Check();
  EXPECT_EQ(Appraisals(), (Strings{"2020 2", "2021 1", "2022 2", "2023 2", "2025 2"}));
}

INSTANTIATE_TEST_SUITE_P(Who, AnAppraisalsYearRetyped, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "KeptRetypes" : "CheckedRetypes"; });

// The supervisor removes 南京市第一中学 and checks; he types 河海大学 and 浙江大学 (序号 4 and
// 5) and keeps them unchecked. The clerk types 复旦大学, which takes 序号 4, and checks. At the
// supervisor's start his schools are given numbers no row of the list holds, in the order he
// typed them, without a question; his check stores all three.
TEST_F(KeptCopies, HisNewSchoolsTakeNumbersNoOtherRowHolds) {
  RemoveSchool(0);
  Check();
  TypeSchool(2, "河海大学");
  TypeSchool(3, "浙江大学");
  ASSERT_EQ(Column("学历学位", "A08__A0800"), (Strings{"2", "3", "4", "5"}));
  SaveUnchecked();
  StartAs(true);
  TypeSchool(2, "复旦大学");
  Check();
  ASSERT_EQ(Schools().back(), "4 复旦大学 ");
  StartAs(false);
  EXPECT_TRUE(script.Questions().empty()) << script.Questions()[0];
  EXPECT_EQ(Column("学历学位", "A08__A0807"), (Strings{"东南大学", "南京大学", "复旦大学", "河海大学", "浙江大学"}));
  EXPECT_EQ(Column("学历学位", "A08__A0800"), (Strings{"2", "3", "4", "5", "6"}));
  Check();
  EXPECT_EQ(Schools(), (Strings{"2 东南大学 408", "3 南京大学 308", "4 复旦大学 ", "5 河海大学 ", "6 浙江大学 "}));
}

// The supervisor keeps the appraisal of 2024 retyped to 2019 (its result changed to 优秀);
// the clerk meanwhile retypes 2023 to 2019, or adds 2019, 称职, and checks. The supervisor
// is asked at his start, the record named as he read it and as it is stored: 是 makes his
// the one appraisal of 2019 (2024 goes), 否 keeps what the clerk stored (2024 stays). The
// form never shows 2019 twice, and his check is stored.
struct TYearTakenCase {
  const char* name;
  bool clerkRetypes;  // else adds
  bool keepMine;
};

void PrintTo(const TYearTakenCase& c, std::ostream* os) { *os << c.name; }

class AYearBothTyped : public KeptCopies, public ::testing::WithParamInterface<TYearTakenCase> {};

TEST_P(AYearBothTyped, IsAskedAboutAsOneRecord) {
  const TYearTakenCase& c = GetParam();
  ASSERT_TRUE(SelectCellOf("A15__A1517", AppraisalRow("2024")));
  TypeIn("1");
  ASSERT_TRUE(SelectCellOf("A15__A1521", AppraisalRow("2024")));
  TypeIn("2019");
  ASSERT_TRUE(SelectField("A01__A0101"));
  SaveUnchecked();
  StartAs(true);
  if (c.clerkRetypes) {
    ASSERT_TRUE(SelectCellOf("A15__A1521", AppraisalRow("2023")));
    TypeIn("2019");
    ASSERT_TRUE(SelectField("A01__A0101"));
  } else {
    TypeAppraisal("2019", "2");
  }
  Check();
  StartAs(false, {}, {c.keepMine});
  EXPECT_EQ(script.Questions(),
            Strings{CatchUpQuestionText(
                {{"年度考核", std::string("年度考核：") + kUnit +
                                  "（考核年度 2024） 考核年度：您录入的是“2019”，在此之后已存储了考核年度为“2019”的另一条记录"},
                 {"年度考核", std::string("年度考核：") + kUnit + "（考核年度 2019） 考核结果：您录入的是“优秀”，已存储的是“称职”"}})});
  EXPECT_TRUE(script.Messages().empty()) << script.Messages()[0];
  Strings years = Column("年度考核", "A15__A1521");
  std::sort(years.begin(), years.end());
  EXPECT_EQ(std::adjacent_find(years.begin(), years.end()), years.end()) << "a year shown twice";
  Check();
  Strings expected = c.keepMine ? Strings{"2019 1", "2021 1", "2022 2", "2025 2"}
                                : Strings{"2019 2", "2021 1", "2022 2", "2024 1", "2025 2"};
  if (!c.clerkRetypes) expected.push_back("2023 2");
  EXPECT_EQ(Appraisals(), Sorted(expected));
}

INSTANTIATE_TEST_SUITE_P(Ways, AYearBothTyped,
                         ::testing::Values(TYearTakenCase{"RetypedHisKept", true, true},
                                           TYearTakenCase{"RetypedTheirsKept", true, false},
                                           TYearTakenCase{"AddedHisKept", false, true},
                                           TYearTakenCase{"AddedTheirsKept", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- tables of an earlier version, whose records have no identities stored

// The tables as an earlier version wrote them (no record identities) and no form copy:
// an earlier version's folder before the first write of this one.
// shared: the records of 学历学位 share one identity instead (a damaged table).
void StripIdentities(TFileEnv& env, const std::string& dir, bool shared = false) {
  for (const std::string& name : env.ListFolder(dir + "LCLUser/")) {
    const std::string file = dir + "LCLUser/" + name;
    if (name.empty() || name[0] == '.' || (shared && name != "A08")) continue;
    TPacket p = ReadPacket(env.ReadFile(file));
    for (TPacketRow& r : p.rows) r.tag = shared ? 0x5c400150ULL : 0;
    env.ReplaceFile(file, WritePacketBinary(p));
  }
  for (const std::string& name : env.ListFolder(dir))
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".PD") == 0) env.RemoveFile(dir + name);
}

// The supervisor's copy is read from such tables and kept; the clerk's commits are the
// first to write them. A record is not taken for another stored under its number since:
//  - his 所学专业 of 南京大学, which the clerk removed before 清华大学 took its number, is asked
//    about as a change to a removed record (是 stores it again under the next number);
//  - his removal of 南京大学, which the clerk removed too before 河海大学 took its number,
//    removes nothing;
//  - his 考核结果 of 2024, which the clerk retyped to 2020, goes with the record to 2020.
// And where the schools stored share one identity (a damaged table): his rename of 南京大学,
// while the clerk removed 东南大学, is stored on 南京大学.
enum class TEarlier { ChangedRemovedRenumbered, RemovedByBothRenumbered, ResultOfARetypedYear, SharedRenamed };

void PrintTo(TEarlier c, std::ostream* os) { *os << static_cast<int>(c); }

class TablesOfAnEarlierVersion : public KeptCopies, public ::testing::WithParamInterface<TEarlier> {};

TEST_P(TablesOfAnEarlierVersion, KeepEveryRecordApartFromAnotherUnderItsNumber) {
  const TEarlier c = GetParam();
  StartAs(false, [&] { StripIdentities(env, dir, c == TEarlier::SharedRenamed); });
  switch (c) {
    case TEarlier::SharedRenamed:
      ASSERT_TRUE(SelectCellOf("A08__A0807", 2));
      TypeIn("南京大学乙");
      ASSERT_TRUE(SelectField("A01__A0101"));
      break;
    case TEarlier::ChangedRemovedRenumbered:
      ASSERT_TRUE(SelectCellOf("A08__A0811", 2));
      TypeIn("水利工程");
      ASSERT_TRUE(SelectField("A01__A0101"));
      break;
    case TEarlier::RemovedByBothRenumbered: RemoveSchool(2); break;
    case TEarlier::ResultOfARetypedYear:
      ASSERT_TRUE(SelectCellOf("A15__A1517", AppraisalRow("2024")));
      TypeIn("2");
      ASSERT_TRUE(SelectField("A01__A0101"));
      break;
  }
  SaveUnchecked();
  StartAs(true);
  if (c == TEarlier::ResultOfARetypedYear) {
    ASSERT_TRUE(SelectCellOf("A15__A1521", AppraisalRow("2024")));
    TypeIn("2020");
    ASSERT_TRUE(SelectField("A01__A0101"));
    Check();
  } else if (c == TEarlier::SharedRenamed) {
    RemoveSchool(1);
    Check();
  } else {
    RemoveSchool(2);
    Check();
    TypeSchool(2, c == TEarlier::ChangedRemovedRenumbered ? "清华大学" : "河海大学");
    Check();
  }
  StartAs(false, {}, {true});
  switch (c) {
    case TEarlier::ChangedRemovedRenumbered:
      EXPECT_EQ(script.Questions(),
                Strings{CatchUpQuestionText({{"学历学位", "学历学位：南京大学：您修改了这条记录，它在此之后已被删除"}})});
      Check();
      EXPECT_EQ(StoredRows("A08", {"A08__A0800", "A08__A0807", "A08__A0811"}),
                (Strings{"1 南京市第一中学 ", "2 东南大学 计算机科学与技术", "3 清华大学 ", "4 南京大学 水利工程"}));
      break;
    case TEarlier::RemovedByBothRenumbered:
      EXPECT_TRUE(script.Questions().empty()) << script.Questions()[0];
      Check();
      EXPECT_EQ(Schools(), (Strings{"1 南京市第一中学 ", "2 东南大学 408", "3 河海大学 "}));
      break;
    case TEarlier::ResultOfARetypedYear:
      EXPECT_TRUE(script.Questions().empty()) << script.Questions()[0];
      Check();
      EXPECT_EQ(Appraisals(), (Strings{"2020 2", "2021 1", "2022 2", "2023 2", "2025 2"}));
      break;
    case TEarlier::SharedRenamed:
      EXPECT_TRUE(script.Questions().empty()) << script.Questions()[0];
      EXPECT_TRUE(script.Messages().empty()) << script.Messages()[0];
      Check();
      EXPECT_EQ(Schools(), (Strings{"1 南京市第一中学 ", "3 南京大学乙 308"}));
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, TablesOfAnEarlierVersion,
                         ::testing::Values(TEarlier::ChangedRemovedRenumbered, TEarlier::RemovedByBothRenumbered,
                                           TEarlier::ResultOfARetypedYear, TEarlier::SharedRenamed),
                         [](const auto& info) {
                           switch (info.param) {
                             case TEarlier::ChangedRemovedRenumbered: return std::string("ChangedRemovedRenumbered");
                             case TEarlier::RemovedByBothRenumbered: return std::string("RemovedByBothRenumbered");
                             case TEarlier::ResultOfARetypedYear: return std::string("ResultOfARetypedYear");
                             case TEarlier::SharedRenamed: return std::string("SharedRenamed");
                           }
                           return std::string();
                         });

// The supervisor's kept copy was written by an earlier version: its records carry no
// identities, and are told by their numbers. He keeps 所学专业 水利工程 for 南京大学 (序号 3);
// the clerk removes 南京大学 and types 清华大学, which takes 序号 3. Under 序号 3 the program
// cannot tell his school from another: he is asked, the question naming the school as
// stored (and as he read it), and 是 stores his typing on the school it named.
TEST_F(KeptCopies, ACopyWithoutIdentitiesAsksNamingTheRecordAsStoredUnderItsNumber) {
  ASSERT_TRUE(SelectCellOf("A08__A0811", 2));
  TypeIn("水利工程");
  ASSERT_TRUE(SelectField("A01__A0101"));
  SaveUnchecked();
  StartAs(true, [&] {
    TPdParts parts(env.ReadFile(DataFile()));
    for (auto& [title, packet] : parts.copies) {
      TPacket p = ReadPacket(packet);
      for (TPacketRow& r : p.rows) r.tag = 0;
      packet = WritePacketBinary(p);
    }
    env.ReplaceFile(DataFile(), parts.Bytes());
  });
  RemoveSchool(2);
  Check();
  TypeSchool(2, "清华大学");
  Check();
  StartAs(false, {}, {true});
  EXPECT_EQ(script.Questions(),
            Strings{CatchUpQuestionText({{"学历学位", "学历学位：清华大学（您读入的是“南京大学”） 所学专业：您录入的是“水利工程”，已存储的是“（空）”"}})});
  EXPECT_EQ(Column("学历学位", "A08__A0807"), (Strings{"南京市第一中学", "东南大学", "清华大学"}));
  Check();
  EXPECT_EQ(StoredRows("A08", {"A08__A0800", "A08__A0807", "A08__A0811"}),
            (Strings{"1 南京市第一中学 ", "2 东南大学 计算机科学与技术", "3 清华大学 水利工程"}));
}

// The clerk keeps the removal of 南京大学; a browse condition set since hides it from him. At
// his start he is told his removal was not made, and the school stays stored through his
// check.
TEST_F(KeptCopies, HisRemovalOfASchoolThatLeftHisSightIsToldAndTheSchoolStays) {
  StartAs(true);
  RemoveSchool(2);
  SaveUnchecked();
  StartAs(true, [&] { SetCondition("clerk", "A08", "!!!!!A08__A0807 <> '南京大学'"); });
  EXPECT_TRUE(script.Questions().empty()) << script.Questions()[0];
  EXPECT_EQ(script.Messages(), Strings{"您删除“学历学位：南京大学”没有执行：在您读入数据之后，您已无权查看这条记录，它仍然保存在数据库中。"});
  EXPECT_EQ(Column("学历学位", "A08__A0807"), (Strings{"南京市第一中学", "东南大学"}));
  Check();
  EXPECT_EQ(Sorted(Stored("A08", "A08__A0807")), Sorted(kSchools));
}

}  // namespace
}  // namespace sample_test
