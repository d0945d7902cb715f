// The sample program folder: repeatable, readable by the program's own data layer, its
// code dictionaries and person read back, and its rules passing on the sample and
// refusing broken copies with their messages.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>

#include "base/inifile.h"
#include "base/stringlist.h"
#include "base/testdialogs.h"
#include "base/textcodec.h"
#include "controls/document.h"
#include "controls/fieldedit.h"
#include "controls/picture.h"
#include "data/codebase.h"
#include "data/dbtree.h"
#include "data/dictionary.h"
#include "data/dictrights.h"
#include "controls/rtf.h"
#include "report/form/editreport.h"
#include "tools/sample/samplefixture.h"

namespace sample_test {
namespace {

using supplier_test::MessageOf;

std::unique_ptr<TDataSet> OpenTable(const std::string& table) {
  auto ds = DataSetInfoList().InfoByName(table).OpenDataSet("");
  ds->Open();
  return ds;
}

int RowCount(TDataSet& ds) {
  int n = 0;
  for (ds.First(); !ds.Eof(); ds.Next()) ++n;
  return n;
}

TEST_F(SampleFolder, BuildingTwiceGivesTheSameBytes) {
  const std::string again = TempFolder("again");
  std::filesystem::remove_all(again);
  TFaultFileEnv quick{DefaultFileEnv()};
  quick.SetSyncEnabled(false);
  BuildSampleProgramFolder(SampleSource, again, quick);
  const auto first = FolderBytes(Built());
  const auto second = FolderBytes(again);
  std::filesystem::remove_all(again);
  ASSERT_EQ(first.size(), second.size());
  for (const auto& [name, bytes] : first) {
    ASSERT_TRUE(second.count(name)) << name;
    EXPECT_TRUE(second.at(name) == bytes) << name << " differs";
  }
  // Everything the program reads is there.
  EXPECT_EQ(TGraphic::FromBytes(TGraphicKind::Icon, first.at("PERSON.ICO")).Width(), 32);
  for (const char* name : {"PERSONCFG.INI", "HELP.HTM", "PERSON.ICO", "LCLSys/L_User", "LCLSys/L_MDLVIEW",
                           "LCLSys/L_TAVSCP", "LCLCode/XZQH", "LCLUser/A01", "LCLUser/A15"})
    EXPECT_TRUE(first.count(name)) << name;
  EXPECT_EQ(std::count_if(first.begin(), first.end(), [](auto& f) { return f.first.rfind("LCLSys/", 0) == 0; }), 30);
}

// The folder is handed over without lock files, though the build's own starts and commits
// made some: whoever starts on it first (another user than the one who built it, too)
// makes his own.
TEST_F(SampleFolder, TheBuiltFolderCarriesNoLockFile) {
  for (const auto& e : std::filesystem::recursive_directory_iterator(Built())) {
    const std::string name = e.path().filename().string();
    EXPECT_FALSE(name.size() > 4 && name.compare(name.size() - 4, 4, ".lck") == 0) << e.path();
  }
  EXPECT_TRUE(std::filesystem::exists(Built() + "LCLUser/A01"));
}

TEST_F(SampleFolder, TheProgramStartsOnItAndTheUpgradesChangeNothing) {
  const auto before = FolderBytes(dir);
  StartSupplier();
  EXPECT_TRUE(startedData->Supplier().IsSupervisor());
  EXPECT_EQ(startedData->Supplier().UserName(), "qelbox");
  StopSupplier();
  auto after = FolderBytes(dir);
  // The start makes the commit lock file of the person's tables, which the built folder
  // does not carry.
  EXPECT_EQ(after.erase(std::string("LCLUser/") + FolderCommitLockName), 1u);
  ASSERT_EQ(before.size(), after.size());
  for (const auto& [name, bytes] : before) {
    if (name == "LCLSys/L_Log") continue;  // the login is logged
    EXPECT_TRUE(after.at(name) == bytes) << name << " changed";
  }

  TIniFile ini(dir + "PERSONCFG.INI", DefaultFileEnv());
  EXPECT_EQ(ini.ReadString("CONFIG", "DBID", ""), SampleDBID);
  EXPECT_EQ(ini.ReadString("CONFIG", "DataSheet", ""), "人员信息采集表");
  EXPECT_EQ(ini.ReadString("NullFields", "学历学位", ""), "A08__A0801;A08__A0804;A08__A0807;A08__A0811;A08__A0814");
  // Stored in GBK.
  EXPECT_NE(DefaultFileEnv().ReadFile(dir + "PERSONCFG.INI").find(gbk::Encode("人员信息采集表")), std::string::npos);
}

TEST_F(SampleFolder, TheOrdinaryUserLogsInWithRightsOnEveryTable) {
  StartSupplier("clerk", "Clerk2026");
  EXPECT_FALSE(startedData->Supplier().IsSupervisor());
  for (const char* table : {"A01", "A08", "A19", "A79", "A14", "A15"}) {
    TRightRecord rights;
    EXPECT_TRUE(startedData->Supplier().GetUserTableRights(table, rights)) << table;
    EXPECT_TRUE(rights.AppendRight) << table;
    EXPECT_EQ(rights.DeleteRight, std::string(table) != "A01") << table;
  }
  EXPECT_EQ(startedData->Supplier().UserVars()[0], "人事科");
  EXPECT_EQ(startedData->Supplier().GetSysVar("单位名称"), "示例市人力资源和社会保障局");
  auto a01 = OpenTable("A01");
  EXPECT_EQ(MessageOf([&] { a01->Edit(); a01->Cancel(); }), "");
  EXPECT_NE(MessageOf([&] { a01->Delete(); }), "");
}

TEST_F(SampleFolder, CodeDictionariesHoldTheStandardLists) {
  StartSupplier();
  TCodeBase& codes = startedData->CodeBase();
  auto meaning = [&](const char* title, const char* code) {
    TCodeClass* c = codes.FindCodeClass(title);
    if (!c) return std::string("<no dictionary ") + title + ">";
    std::string m;
    c->GetMeaning(code, true, m);
    return m;
  };
  auto count = [&](const char* title, std::size_t length) {
    TDataSet* ds = codes.FindCodeClass(title)->GetCodeDataSet();
    int n = 0;
    for (ds->First(); !ds->Eof(); ds->Next())
      if (length == 0 || ds->FieldByName("Code")->AsString().size() == length) ++n;
    return n;
  };
  EXPECT_EQ(codes.GetCount(), 9);
  EXPECT_EQ(meaning("性别", "1"), "男");
  EXPECT_EQ(meaning("性别", "2"), "女");
  EXPECT_EQ(count("民族", 0), 58);  // 56 groups, 其他, 外国血统中国籍人士
  EXPECT_EQ(meaning("民族", "01"), "汉族");
  EXPECT_EQ(meaning("民族", "56"), "基诺族");
  EXPECT_EQ(meaning("民族", "98"), "外国血统中国籍人士");
  Variant letters;
  codes.FindCodeClass("民族")->GetCodeFieldValue("ZMDM", "05", true, letters);
  EXPECT_EQ(letters.AsString(), "UG");
  EXPECT_EQ(meaning("政治面貌", "13"), "群众");
  EXPECT_EQ(meaning("学历", "14"), "硕士研究生毕业");
  EXPECT_EQ(meaning("学位", "308"), "工学硕士学位");
  EXPECT_EQ(meaning("家庭关系", "51"), "父亲");
  EXPECT_EQ(meaning("健康状况", "1"), "健康或良好");
  // Administrative divisions in three levels: every province-level division, the cities
  // of two provinces, districts below them.
  EXPECT_EQ(count("行政区划", 2), 34);
  EXPECT_EQ(count("行政区划", 4), 13 + 11 + 1);
  EXPECT_EQ(codes.FindCodeClass("行政区划")->CodeLen(), 6);
  EXPECT_EQ(meaning("行政区划", "32"), "江苏省");
  EXPECT_EQ(meaning("行政区划", "3205"), "苏州市");
  EXPECT_EQ(meaning("行政区划", "320102"), "玄武区");
  EXPECT_EQ(meaning("行政区划", "65"), "新疆维吾尔自治区");
  std::string m;
  codes.FindCodeClass("行政区划")->GetMeaning("3201029", false, m);
  EXPECT_EQ(m, "玄武区9");
}

TEST_F(SampleFolder, ThePersonReadsBackThroughTheDictionaryWithCodeMeanings) {
  StartSupplier();
  auto a01 = OpenTable("A01");
  ASSERT_EQ(RowCount(*a01), 1);
  a01->First();
  auto shown = [&](const char* field) { return a01->FieldByName(field)->DisplayText(); };
  EXPECT_EQ(shown("A01__A0101"), "李文博");
  EXPECT_EQ(a01->FieldByName("A01__A0101")->DisplayLabel(), "姓名");
  EXPECT_EQ(shown("A01__A0107"), "男");
  EXPECT_EQ(shown("A01__A0117"), "汉族");
  EXPECT_EQ(shown("A01__A0114"), "苏州市");
  EXPECT_EQ(shown("A01__A0115"), "玄武区");
  EXPECT_EQ(shown("A01__A0141"), "中国共产党党员");
  EXPECT_EQ(shown("A01__A0171"), "硕士研究生毕业");
  EXPECT_EQ(shown("A01__A0174"), "工学硕士学位");
  EXPECT_EQ(shown("A01__A0187"), "健康或良好");
  EXPECT_EQ(shown("A01__A0195"), "[备注]");
  EXPECT_EQ(shown("A01__A0194"), "[图像]");
  EXPECT_EQ(shown("A01__A0199"), "[文档]");
  EXPECT_EQ(a01->FieldByName("A01__A0111")->AsDateTime(), EncodeDate(1985, 3, 12));

  // The photo is a JPEG picture made for the sample; the attachment a document.
  auto bytes = [&](const char* field) { return dynamic_cast<TBlobField*>(a01->FieldByName(field))->AsBytes(); };
  const TGraphic photo = ReadPictureBlob(bytes("A01__A0194"));
  EXPECT_EQ(photo.Kind(), TGraphicKind::Jpeg);
  EXPECT_EQ(photo.Width(), 96);
  EXPECT_EQ(photo.Height(), 128);
  EXPECT_NE(gbk::Decode(ExtractDocumentContents(bytes("A01__A0199"))).find("2025年度个人总结"), std::string::npos);
  EXPECT_EQ(ReadDocumentBlob(bytes("A01__A0199")).Extension, ".txt");
  EXPECT_EQ(RtfToPlainText(bytes("A01__A0197")),
            "本表为软件附带的示例数据，人员信息均为虚构。\r\n修改示例时请同时修改本备注。");
  EXPECT_NE(a01->FieldByName("A01__A0195")->AsString().find("2003.09--2007.06  东南大学"), std::string::npos);

  // Several rows in every detail table, with their codes shown by meaning.
  const std::pair<const char*, int> details[] = {{"A08", 3}, {"A19", 2}, {"A79", 4}, {"A14", 2}, {"A15", 5}};
  for (const auto& [table, rows] : details) EXPECT_EQ(RowCount(*OpenTable(table)), rows) << table;
  auto a79 = OpenTable("A79");
  a79->First();
  EXPECT_EQ(a79->FieldByName("A79__A7901")->DisplayText(), "父亲");
  auto a15 = OpenTable("A15");
  a15->First();
  EXPECT_EQ(a15->FieldByName("A15__A1517")->DisplayText(), "优秀");
}

// The help's example of a date is written as the date editor shows the same date: the
// sample's birth date is the help's example.
TEST_F(SampleFolder, TheHelpWritesDatesAsTheDateEditorShowsThem) {
  StartSupplier();
  std::string help;
  ASSERT_EQ(env.ReadAll(dir + "HELP.HTM", help), 0);
  auto a01 = OpenTable("A01");
  a01->First();
  TKXFieldInfo info;
  DataSetInfoList().GetFieldInfo("A01__A0111", info);
  const TField& birth = *a01->FieldByName("A01__A0111");
  ASSERT_EQ(birth.AsDateTime(), EncodeDate(1985, 3, 12));
  const std::string shown = LoadFieldEditText(birth, &info, EditMaskOfField(birth, &info), true);
  EXPECT_EQ(shown, "1985-03-12");
  const std::string example = "例如 ";
  const auto at = help.find(example);
  ASSERT_NE(at, std::string::npos) << "the help gives no example date";
  EXPECT_EQ(help.substr(at + example.size(), shown.size()), shown);
  EXPECT_EQ(help.find("1985/03/12"), std::string::npos);
}

TEST_F(SampleFolder, TheTreeOfTheDatabaseOpensOnThePerson) {
  StartSupplier();
  TIniFile ini(dir + "PERSONCFG.INI", DefaultFileEnv());
  TRootDB db;
  db.SetDBName(ini.ReadString("CONFIG", "DBID", ""));
  db.Open();
  ASSERT_EQ(db.NodeCount(), 6);
  TClientDS* root = db.Root();
  EXPECT_EQ(root->AliasName(), "基本情况");
  ASSERT_EQ(root->GetChildCount(), 5);
  EXPECT_EQ(root->GetDataSet()->FieldByName("A01__A0107")->DisplayText(), "男");
  const std::pair<const char*, int> details[] = {
      {"学历学位", 3}, {"工作经历", 2}, {"家庭成员及社会关系", 4}, {"奖惩情况", 2}, {"年度考核", 5}};
  for (std::size_t i = 0; i < std::size(details); ++i) {
    TClientDS* node = root->GetChild(static_cast<int>(i));
    EXPECT_EQ(node->AliasName(), details[i].first);
    EXPECT_EQ(root->FindByAlias(details[i].first), node);
    EXPECT_EQ(RowCount(*node->GetDataSet()), details[i].second) << details[i].first;
  }
  TDataSet* family = root->FindByAlias("家庭成员及社会关系")->GetDataSet();
  family->First();
  EXPECT_EQ(family->FieldByName("A79__A7901")->DisplayText(), "父亲");
  // Every [NullFields] entry names a node of the tree and fields of its dataset.
  TStringList nullFields;
  ini.ReadSection("NullFields", nullFields);
  EXPECT_EQ(nullFields.Count(), 5);
  for (int i = 0; i < nullFields.Count(); ++i) {
    const std::string alias = nullFields[i];
    TClientDS* node = root->FindByAlias(alias);
    ASSERT_NE(node, nullptr) << alias;
    for (const std::string& field : SplitText(ini.ReadString("NullFields", alias, ""), ';'))
      EXPECT_NE(node->GetDataSet()->FindField(field), nullptr) << alias << " " << field;
  }
  db.Close();
}

// The check drops a list's row whose [NullFields] are all empty: each list names exactly
// the fields the person can type in it on the form, so that a row begun in any of them is
// kept and checked, and a row left wholly empty (its sequence number filled in by the form)
// is dropped. A list or a column added to the form without its entry shows here.
TEST_F(SampleTreeFolder, EachListsNullFieldsAreTheFieldsThePersonTypesInItOnTheForm) {
  TIniFile ini(dir + "PERSONCFG.INI", DefaultFileEnv());
  auto form = LoadEditFullReport(ini.ReadString("CONFIG", "DataSheet", ""), db->Root());
  std::map<std::string, std::set<std::string>> typed;  // list -> its fields with a cell
  TEditFullReportForm& cells = form->EditForm();
  for (int i = 0; i < cells.EditCellCount(); ++i) {
    int page = 0;
    std::string title, ref;
    ASSERT_TRUE(SplitCellKey(cells.EditCellKeys(i), page, title, ref)) << cells.EditCellKeys(i);
    if (title == db->Root()->AliasName()) continue;
    // a reference cell edits the first of the fields on its first line
    typed[title].insert(ref.substr(0, ref.find_first_of(";\r\n")));
  }
  ASSERT_EQ(typed.size(), 5u);
  TStringList lists;
  ini.ReadSection("NullFields", lists);
  std::map<std::string, std::set<std::string>> named;
  for (int i = 0; i < lists.Count(); ++i)
    for (const std::string& field : SplitText(ini.ReadString("NullFields", lists[i], ""), ';'))
      named[lists[i]].insert(field);
  EXPECT_EQ(named, typed);
}

TEST_F(SampleFolder, EveryRulePassesOnTheSampleRecord) {
  StartSupplier();
  const std::pair<const char*, int> tables[] = {{"A01", 7}, {"A08", 1}, {"A19", 1}, {"A79", 1}, {"A14", 1}, {"A15", 1}};
  for (const auto& [table, ruleCount] : tables) {
    TKXDataSetInfo& info = DataSetInfoList().InfoByName(table);
    EXPECT_TRUE(info.Table.EnableVal) << table;
    auto ds = OpenTable(table);
    TDSExprs rules(ds.get(), info.Table.ValidExprs);
    rules.Compile(false);
    ASSERT_EQ(rules.GetCount(), ruleCount) << table;
    for (ds->First(); !ds->Eof(); ds->Next()) {
      const int failed = rules.FirstFalse();
      std::string message;
      if (failed >= 0) rules.GetMessage(failed, message);
      EXPECT_EQ(failed, -1) << table << ": " << message;
      // Required fields and limits as well.
      ds->Edit();
      EXPECT_EQ(MessageOf([&] { info.ValidateRecord(*ds); }), "") << table;
      ds->Cancel();
    }
  }
}

TEST_F(SampleFolder, BrokenCopiesOfTheRecordFailWithTheirMessages) {
  StartSupplier();
  struct Case {
    const char* table;
    int row;  // from 0, in key order
    const char* field;
    Variant value;
    const char* message;
  };
  const Variant none = Variant::Null();
  auto date = [](int y, int m, int d) { return Variant::FromDateTime(EncodeDate(y, m, d)); };
  const std::string audit = "修改的记录不符合审核条件:\r\n";
  const Case cases[] = {
      {"A01", 0, "A01__A0184", "32010219850312125", "公民身份号码应为18位"},
      {"A01", 0, "A01__A0184", "320102198503121251", "公民身份号码的校验码不正确"},
      {"A01", 0, "A01__A0111", date(1985, 3, 13), "出生日期与公民身份号码不符"},
      {"A01", 0, "A01__A0107", "2", "性别与公民身份号码不符"},
      {"A01", 0, "A01__A0134", date(1980, 9, 1), "参加工作时间应晚于出生日期"},
      {"A01", 0, "A01__A0144", date(2000, 7, 1), "入党时间应在年满十八周岁以后"},
      {"A01", 0, "A01__A0141", "13", "填写了入党时间的，政治面貌应为中共党员或预备党员"},
      {"A08", 1, "A08__A0804", date(2003, 6, 30), "毕业时间应晚于入学时间"},
      {"A19", 0, "A19__A1904", date(2009, 1, 1), "终止时间应晚于起始时间"},
      {"A79", 2, "A79__A7901", "01", "家庭成员中不填写本人"},
      {"A14", 0, "A14__A1404", "表扬", "奖惩类别应为“奖励”或“惩处”"},
      {"A15", 0, "A15__A1521", 2099, "考核年度不能晚于当前年度"},
      // Required fields and limits of the dictionary.
      {"A01", 0, "A01__A0101", none, "基本情况 字段 姓名 为必录字段"},
      {"A79", 0, "A79__A7904", none, "家庭成员及社会关系 字段 姓名 为必录字段"},
      {"A15", 0, "A15__A1521", 1949, "年度考核 字段 考核年度 字段值小于最小值 1950"},
      {"A08", 0, "A08__A0800", 0, "学历学位 字段 序号 字段值小于最小值 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " " + c.field);
    auto ds = OpenTable(c.table);
    ds->First();
    for (int i = 0; i < c.row; ++i) ds->Next();
    const std::string fileBefore = DefaultFileEnv().ReadFile(dir + "LCLUser/" + c.table);
    ds->Edit();
    ds->FieldByName(c.field)->SetValue(c.value);
    const std::string message = MessageOf([&] { ds->Post(); });
    if (std::string(c.message).find(" 字段 ") == std::string::npos)
      EXPECT_EQ(message.substr(0, audit.size() + std::strlen(c.message) + 2), audit + c.message + "\r\n");
    else
      EXPECT_EQ(message, c.message);
    ds->Cancel();
    EXPECT_TRUE(DefaultFileEnv().ReadFile(dir + "LCLUser/" + c.table) == fileBefore) << "the table changed";
  }
}

// A write of the file layer failing anywhere stops the build with its error, and the
// folder has no PERSONCFG.INI (the build's sign of a complete folder).
TEST(SampleText, AFailingWriteStopsTheBuild) {
  TRecordedDialogs dialogs;
  const std::string target = TempFolder("faults");
  TFaultFileEnv env{DefaultFileEnv()};
  env.SetSyncEnabled(false);
  std::filesystem::remove_all(target);
  BuildSampleProgramFolder(SampleSource, target, env, &dialogs);
  // The steps a write cannot do without (the file layer lets others fail quietly: a
  // stale-file check, keeping a mode, syncing a folder).
  const auto steps = env.Steps();
  std::vector<int> writes;
  for (std::size_t i = 0; i < steps.size(); ++i)
    if (steps[i].first == TFileStep::Create || steps[i].first == TFileStep::Write ||
        steps[i].first == TFileStep::Rename)
      writes.push_back(static_cast<int>(i));
  ASSERT_GT(writes.size(), 100u);
  for (int k = 0; k < 12; ++k) {
    const int at = writes[writes.size() * static_cast<std::size_t>(k) / 12];
    SCOPED_TRACE("step " + std::to_string(at) + " " + FileStepName(steps[at].first) + " " + steps[at].second);
    env.Reset();
    env.SetHook(TFaultFileEnv::FailAt(at));
    const std::string message = MessageOf([&] { BuildSampleProgramFolder(SampleSource, target, env, &dialogs); });
    if (message.empty()) {
      // Only the dictionary's cache of an entry in L_Table may fail without a word: the
      // entry is then read from the description rows (its write may be the temporary
      // file, .L_Table.tmp-...); and the operation log, whose writing never fails an
      // operation (the build writes it empty at its end).
      EXPECT_TRUE(steps[at].second.find("L_Table") != std::string::npos ||
                  steps[at].second.find("L_Log") != std::string::npos);
      continue;
    }
    EXPECT_FALSE(std::filesystem::exists(target + "PERSONCFG.INI"));
    env.SetHook(nullptr);
  }
  std::filesystem::remove_all(target);
}

// A fault in the sample text stops the build with a message naming the place.
TEST(SampleText, FaultsStopTheBuildNamingThePlace) {
  TRecordedDialogs dialogs;
  struct Case {
    const char* file;
    const char* from;
    const char* to;
    std::vector<std::string> expected;  // parts of the message
  };
  const Case cases[] = {
      {"person/A15.txt", "0001       | 2025 ", "0001       | 2099 ", {"person/A15.txt:11:", "考核年度不能晚于当前年度"}},
      {"person/A01.txt", "A01__A0184 = 320102198503121250", "A01__A0184 = 320102198503121251",
       {"person/A01.txt:", "公民身份号码的校验码不正确"}},
      {"person/A08.txt", "2000-09-01", "2000-09-31", {"person/A08.txt:7:", "not a date"}},
      {"person/A79.txt", "A79__A7914", "A79__A7915", {"person/A79.txt:7:", "no column A79__A7915"}},
      {"person/A14.txt", "| 嘉奖           |", "|                |",
       {"person/A14.txt:8:", "the row is refused", "奖惩情况 字段 奖惩名称 为必录字段"}},
      {"person/A14.txt", "| 2          |", "| 1          |", {"person/A14.txt:8:", "a second row with the key"}},
      {"codes/XZQH.txt", "layers  = 2,4,6", "layers  = 2,2,6", {"codes/XZQH.txt:", "各层代码长度之间顺序错误"}},
      {"codes/XB.txt", "meanlen = 20\n", "", {"codes/XB.txt:", "lacks the setting meanlen"}},
      {"tables/A19.txt", "| A60 |", "| Q60 |", {"tables/A19.txt:", "not a field type: Q60"}},
      {"tables/A79.txt", "[rules]\n", "", {"tables/A79.txt:21:", "expected: fields | target | type"}},
      {"system/tables.txt", "Password      | A20", "Password      | A20 | unique", {"system/tables.txt:", "unknown flag"}},
      {"system/rows.txt", "[L_SysVar]", "[L_Nothing]", {"system/tables.txt has no table L_Nothing"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.from);
    const std::string source = TempFolder("text"), target = TempFolder("text_target");
    std::filesystem::remove_all(source);
    std::filesystem::remove_all(target);
    std::filesystem::copy(SampleSource, source, std::filesystem::copy_options::recursive);
    std::string text = DefaultFileEnv().ReadFile(source + c.file);
    const std::string from = c.from, to = c.to;
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, from.size(), to);
    DefaultFileEnv().ReplaceFile(source + c.file, text);
    TFaultFileEnv quick{DefaultFileEnv()};
    quick.SetSyncEnabled(false);
    const std::string message = MessageOf([&] { BuildSampleProgramFolder(source, target, quick, &dialogs); });
    for (const std::string& part : c.expected) EXPECT_NE(message.find(part), std::string::npos) << message;
    std::filesystem::remove_all(source);
    std::filesystem::remove_all(target);
  }
}

}  // namespace
}  // namespace sample_test
