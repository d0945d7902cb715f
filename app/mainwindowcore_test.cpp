// The main window's work on copies of the sample program folder, with a stand-in form
// (it keeps the person's name as its working copy) and a stand-in exchange.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

#include "app/mainwindowcore.h"
#include "app/programstart.h"
#include "base/pendingwrites.h"
#include "base/settings.h"
#include "base/stream.h"
#include "base/testdialogs.h"
#include "base/textcodec.h"
#include "data/dbtree.h"
#include "data/dictionary.h"
#include "data/supplier.h"
#include "data/supplierfiles.h"
#include "report/form/datastorer.h"
#include "report/form/formdata.h"
#include "report/form/reconcile.h"
#include "db/field.h"
#include "db/packet.h"
#include "tools/sample/samplefixture.h"

namespace sample_test {
namespace {

// The person's root record as field values.
using TRecordValues = std::vector<std::pair<std::string, Variant>>;

TRecordValues CurrentValues(TDataSet& ds) {
  TRecordValues v;
  for (const auto& f : ds.Fields())
    if (f->FieldKind() == fk::fkData) v.emplace_back(f->FieldName(), f->AsVariant());
  return v;
}

void AppendRecord(TDataSet& ds, const TRecordValues& values, const std::string& key, const std::string& name) {
  ds.Append();
  for (const auto& [field, value] : values) ds.FieldByName(field)->SetAsVariant(value);
  if (!key.empty()) {
    ds.FieldByName("A01__A0100")->SetAsString(key);
    // The ID number has a unique index: each person gets one of his own, with its check
    // character.
    if (TField* id = ds.FindField("A01__A0184")) {
      // The region, birth date and sex digit of the copied number stay; the rest of the
      // sequence comes from the key.
      const std::string copied = id->AsString() + std::string(18, '0');
      std::string number = copied.substr(0, 14) + (std::string("00") + key).substr(key.size()) + copied[16];
      static const int weights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
      int sum = 0;
      for (int i = 0; i < 17; ++i) sum += (number[static_cast<std::size_t>(i)] - '0') * weights[i];
      id->SetAsString(number + "10X98765432"[sum % 11]);
    }
  }
  if (!name.empty()) ds.FieldByName("A01__A0101")->SetAsString(name);
  ds.Post();
}

// Keeps the root record's values as its working copy; the name may be changed. The check
// writes its data file after the commit, as the form does.
class StandInForm : public TFormPort {
 public:
  StandInForm(TRootDB& db, TFileEnv& env, std::string dataFile) : db_(db), env_(env), dataFile_(std::move(dataFile)) {}
  void PostEditor() override { ++posts; }
  bool Modified() override { return modified; }
  void SaveToStream(TStream& s) override {
    const std::string text = std::string("STANDIN ") + (modified ? "1 " : "0 ") + name;
    s.Write(text.data(), static_cast<std::int64_t>(text.size()));
  }
  void LoadFromStream(TStream& s) override {
    std::string bytes(static_cast<std::size_t>(s.Size()), '\0');
    s.Read(bytes.data(), s.Size());
    if (bytes.rfind("STANDIN ", 0) != 0 || bytes.size() < 10) throw Exception("数据流格式错误");
    modified = bytes[8] == '1';
    name = bytes.substr(10);
    ++streamLoads;
  }
  void LoadData() override {
    ++loads;
    TDataSet& root = *db_.Root()->DataSet();
    root.First();
    values = root.IsEmpty() ? TRecordValues{} : CurrentValues(root);
    name = root.IsEmpty() ? "" : root.FieldByName("A01__A0101")->AsString();
    modified = false;
  }
  // Rebuilds the database with the root record only.
  bool Check() override {
    if (!modified) return false;
    TBaseSupplyer& supplier = db_.Supplier();
    supplier.StartTransaction();
    try {
      ClearNodeData(db_.Root());
      ++rebuilds;
      AppendRecord(*db_.Root()->DataSet(), values, "", name);
      if (failRebuild) throw Exception("A01\r\n姓名不能为空");
      supplier.Commit();
    } catch (...) {
      supplier.Rollback();
      throw;
    }
    modified = false;
    TMemoryStream file;
    SaveToStream(file);
    env_.ReplaceFile(dataFile_, file.Bytes());
    return true;
  }
  void SetNullFields(const std::vector<std::pair<std::string, std::string>>& f) override { nullFields = f; }

  std::string name;
  bool modified = false;
  bool failRebuild = false;
  TRecordValues values;
  std::vector<std::pair<std::string, std::string>> nullFields;
  int posts = 0, loads = 0, streamLoads = 0, rebuilds = 0;

 private:
  TRootDB& db_;
  TFileEnv& env_;
  std::string dataFile_;
};

// Appends the given people to the root, then fails when asked to.
class StandInExchange : public TSubmissionExchange {
 public:
  void GenerateSubmission(TRootDB&, bool askOptions, bool allRecords, bool selectFields) override {
    ++generated;
    EXPECT_FALSE(askOptions);
    EXPECT_TRUE(allRecords);
    EXPECT_FALSE(selectFields);
  }
  void ReceiveSubmission(TRootDB& db, const std::string& fileName, bool showMapping, bool allowEdit,
                         int receiveType) override {
    EXPECT_FALSE(showMapping);
    EXPECT_FALSE(allowEdit);
    EXPECT_EQ(receiveType, 1);
    EXPECT_GT(db.Supplier().TransactionDepth(), 0) << "the caller holds a transaction";
    TDataSet& root = *db.Root()->DataSet();
    EXPECT_TRUE(root.IsEmpty()) << "the tables were emptied first";
    for (const auto& [key, name] : people) AppendRecord(root, values, key, name);
    if (!failWith.empty()) throw Exception(failWith);
  }
  TRecordValues values;
  std::vector<std::pair<std::string, std::string>> people;
  std::string failWith;
  int generated = 0;
};

class MainWindowCore : public SampleFolder {
 protected:
  void SetUp() override {
    SampleFolder::SetUp();
    std::string error;
    data = StartProgramData(TProgramStart(dir, &env, SampleSettingsFile(dir)), error);
    ASSERT_TRUE(data) << error;
  }
  void TearDown() override {
    core.reset();
    data.reset();
    SampleFolder::TearDown();
  }
  // Starts the program's data on the folder as the sample's clerk (the settings' preset
  // login made his).
  void StartDataAsTheClerk() {
    {
      TSettings settings(dir + "settings.ini", DefaultFileEnv());
      settings.WriteString("Supplier", "PresetUserName", "clerk");
      settings.WriteString("Supplier", "PresetPassword", "Clerk2026");
    }
    std::string error;
    data = StartProgramData(TProgramStart(dir, &env, SampleSettingsFile(dir)), error);
    ASSERT_TRUE(data) << error;
  }

  std::unique_ptr<TProgramData> data;

  TStartResult Start(TSubmissionExchange* exchange = nullptr) {
    core = std::make_unique<TMainWindowCore>(
        TProgramContext{dir, env, data->Data->Supplier(), data->Data->Dictionary(),
                        exchange ? *exchange : unavailable});
    return core->Start([this](TRootDB& db, const std::string& report) -> std::unique_ptr<TFormPort> {
      reportAsked = report;
      if (!formFailure.empty()) throw Exception(formFailure);
      auto f = std::make_unique<StandInForm>(db, env, DataFile());
      form = f.get();
      return f;
    });
  }
  void WriteConfig(const std::string& utf8) { env.ReplaceFile(dir + "PERSONCFG.INI", gbk::Encode(utf8)); }
  std::string DataFile() { return dir + "RYXX.PD"; }
  std::map<std::string, std::string> UserTables() { return FolderBytes(dir + "LCLUser/"); }
  TDataSet& Root() { return *core->RootDB()->Root()->DataSet(); }
  // Records of every node's table.
  int AllRecords() {
    int n = 0;
    for (TClientDS* node : core->RootDB()->Nodes()) {
      node->SetLinked(false);
      n += node->DataSet()->RecordCount();
      node->SetLinked(true);
    }
    return n;
  }

  TUnavailableExchange unavailable;
  std::unique_ptr<TMainWindowCore> core;
  StandInForm* form = nullptr;
  std::string formFailure;
  std::string reportAsked;
};

bool Contains(const std::vector<std::string>& messages, const std::string& part) {
  for (const auto& m : messages)
    if (m.find(part) != std::string::npos) return true;
  return false;
}

const char* const kSampleConfig =
    "[CONFIG]\nDBID=RYXX\nDataSheet=人员信息采集表\nHelpFile=HELP.HTM\nIcon=PERSON.ICO\n"
    "[NullFields]\n学历学位=A08__A0801;A08__A0807\n";

TEST_F(MainWindowCore, StartsOnTheSample) {
  const TStartResult r = Start();
  ASSERT_EQ(r.Outcome, TStartOutcome::Complete) << (r.Messages.empty() ? "" : r.Messages[0]);
  EXPECT_TRUE(core->StartComplete());
  EXPECT_EQ(reportAsked, "人员信息采集表");
  EXPECT_EQ(core->RootDB()->DBName(), "RYXX");
  EXPECT_TRUE(core->RootDB()->Active());
  // no ".PD" yet: the form reads the database
  EXPECT_EQ(form->loads, 1);
  EXPECT_EQ(form->streamLoads, 0);
  EXPECT_FALSE(form->name.empty());
  EXPECT_EQ(form->nullFields.size(), 5u);
  EXPECT_TRUE(core->HelpAvailable());
  EXPECT_EQ(data->Data->Supplier().UserName(), "qelbox");
}

TEST_F(MainWindowCore, StartUpCases) {
  struct Case {
    const char* what;
    std::string config;  // empty: no file
    TStartOutcome outcome;
    const char* message;  // a part of some message, or ""
    bool help;
  } cases[] = {
      {"no configuration file", "", TStartOutcome::EndProgram, "PERSONCFG.INI", false},
      {"DBID without DataSheet", "[CONFIG]\nDBID=RYXX\n", TStartOutcome::CloseWindow, "DataSheet", false},
      {"empty DBID", "[CONFIG]\nDBID=\nDataSheet=人员信息采集表\n", TStartOutcome::CloseWindow, "DBID", false},
      {"DBID outside the folder", "[CONFIG]\nDBID=../RYXX\nDataSheet=人员信息采集表\n", TStartOutcome::CloseWindow,
       "../RYXX", false},
      {"database without a description", "[CONFIG]\nDBID=NOSUCH\nDataSheet=人员信息采集表\nHelpFile=HELP.HTM\n",
       TStartOutcome::Incomplete, "NOSUCH", true},
      {"missing help file", "[CONFIG]\nDBID=RYXX\nDataSheet=人员信息采集表\nHelpFile=NOHELP.HTM\n",
       TStartOutcome::Complete, "", false},
      {"help file outside the folder", "[CONFIG]\nDBID=RYXX\nDataSheet=人员信息采集表\nHelpFile=../HELP.HTM\n",
       TStartOutcome::Complete, "HelpFile", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.config.empty())
      env.RemoveFile(dir + "PERSONCFG.INI");
    else
      WriteConfig(c.config);
    const TStartResult r = Start();
    EXPECT_EQ(r.Outcome, c.outcome);
    if (*c.message) {
      EXPECT_TRUE(Contains(r.Messages, c.message)) << (r.Messages.empty() ? "" : r.Messages[0]);
    }
    if (c.outcome == TStartOutcome::Complete) {
      EXPECT_EQ(r.Messages.empty(), !*c.message);
    }
    EXPECT_EQ(core->HelpAvailable(), c.help);
    EXPECT_EQ(core->StartComplete(), c.outcome == TStartOutcome::Complete);
    core.reset();
  }
}

TEST_F(MainWindowCore, TheReportMenuFollowsThePrintReportSection) {
  WriteConfig(std::string(kSampleConfig) + "[PrintReport]\nzz=花名册\naa=人员信息采集表\n");
  ASSERT_EQ(Start().Outcome, TStartOutcome::Complete);
  ASSERT_EQ(core->ReportMenu().size(), 2u);
  EXPECT_EQ(core->ReportMenu()[0].Name, "M0");
  EXPECT_EQ(core->ReportMenu()[0].Caption, "花名册");
  EXPECT_EQ(core->ReportMenu()[1].Name, "M1");
  EXPECT_EQ(core->ReportMenu()[1].Caption, "人员信息采集表");
  core.reset();
  WriteConfig(kSampleConfig);
  ASSERT_EQ(Start().Outcome, TStartOutcome::Complete);
  EXPECT_TRUE(core->ReportMenu().empty());
}

TEST_F(MainWindowCore, AnExistingDataFileIsReadInsteadOfTheDatabase) {
  env.ReplaceFile(DataFile(), "STANDIN 1 王小明");
  ASSERT_EQ(Start().Outcome, TStartOutcome::Complete);
  EXPECT_EQ(form->streamLoads, 1);
  EXPECT_EQ(form->loads, 0);
  EXPECT_EQ(form->name, "王小明");
  EXPECT_TRUE(form->modified);
}

TEST_F(MainWindowCore, AStartRemovesWhatASaveKilledHalfWayLeftBesideTheDataFile) {
  // a process that is gone, and a save still running (its writer holds its file)
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  const std::string stale = dir + ".RYXX.PD.tmp-" + std::to_string(child) + "-1";
  const std::string other = dir + ".OTHER.PD.tmp-" + std::to_string(child) + "-3";
  for (const std::string& f : {stale, other}) env.ReplaceFile(f, "half a save");
  TAtomicFileStream saving(DataFile(), env);
  const std::string live = saving.TempName();
  ASSERT_EQ(Start().Outcome, TStartOutcome::Complete);
  EXPECT_FALSE(env.FileExists(stale));
  EXPECT_TRUE(env.FileExists(live));
  EXPECT_TRUE(env.FileExists(other)) << "not the window's file";
}

// A generation killed half-way left its package's temporary file in the folder the person
// chose; the record of files being written names the package, and the start removes what a
// gone process left there. A package another copy of the program is still writing (its
// writer holds its temporary file) stays named.
TEST_F(MainWindowCore, AStartRemovesWhatAKilledGenerationLeftBesideItsPackage) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  std::filesystem::create_directories(dir + "报送");
  const std::string done = dir + "报送/张三.RPU", running = dir + "报送/李四.RPU";
  const std::string stale = dir + "报送/.张三.RPU.tmp-" + std::to_string(child) + "-1";
  const std::string unrecorded = dir + "报送/.王五.RPU.tmp-" + std::to_string(child) + "-3";
  for (const std::string& f : {stale, unrecorded}) env.ReplaceFile(f, "half a package");
  TAtomicFileStream writing(running, env);  // its writer holds its file
  const std::string live = writing.TempName();
  env.ReplaceFile(dir + kPendingWritesName, gbk::Encode(done + "\r\n" + running + "\r\n"));
  ASSERT_EQ(Start().Outcome, TStartOutcome::Complete);
  EXPECT_FALSE(env.FileExists(stale));
  EXPECT_TRUE(env.FileExists(live));
  EXPECT_TRUE(env.FileExists(unrecorded)) << "no package of a recorded run";
  EXPECT_EQ(env.ReadFile(dir + kPendingWritesName), gbk::Encode(running + "\r\n"));
}

// A form that cannot be built: the window stays, nothing writes. The start's error is
// followed by what it means for the run (nothing is saved until the program starts again),
// not by the refusal of an operation he did not ask for; each operation asked for later is
// refused. (A damaged ".PD" does not stop the start: it is set aside.)
TEST_F(MainWindowCore, AfterAFailedStartNothingIsWrittenAndTheDataFileIsKept) {
  const std::string damaged = std::string("\x00\x01PD garbage", 12);
  struct Case {
    const char* what;
    std::string formFailure;
    const char* message;
  } cases[] = {
      {"missing form report", "没有找到名称为人员信息采集表的报表", "没有找到名称为人员信息采集表的报表"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    env.ReplaceFile(DataFile(), damaged);
    formFailure = c.formFailure;
    const auto tables = UserTables();
    const TStartResult r = Start();
    ASSERT_EQ(r.Outcome, TStartOutcome::Incomplete);
    EXPECT_TRUE(Contains(r.Messages, c.message)) << r.Messages[0];
    EXPECT_TRUE(Contains(r.Messages, "数据没有完整读入。为保护已保存的数据，在程序重新启动之前不会保存任何数据"));
    EXPECT_FALSE(Contains(r.Messages, "不能进行此操作"));
    EXPECT_NO_THROW(core->SaveOnClose());
    for (const auto& op : std::vector<std::function<void()>>{
             [&] { core->SaveForm(); }, [&] { core->CheckData(); }, [&] { core->ClearAll(); },
             [&] { core->Receive(DataFile()); }, [&] { core->Generate(); }}) {
      try {
        op();
        ADD_FAILURE() << "an operation ran after the failed start";
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), mainwin_text::NotStarted);
      }
    }
    // a report still reads the tables as they are
    EXPECT_NO_THROW(core->BeforeReport());
    core.reset();
    EXPECT_EQ(env.ReadFile(DataFile()), damaged);
    EXPECT_EQ(UserTables(), tables);
  }
}

TEST_F(MainWindowCore, SavingUnchangedDataWritesTheFileAndTheCheckLeavesTheTables) {
  ASSERT_EQ(Start().Outcome, TStartOutcome::Complete);
  const auto tables = UserTables();
  core->SaveForm();
  EXPECT_EQ(env.ReadFile(DataFile()).substr(0, 10), "STANDIN 0 ");
  core->CheckData();
  EXPECT_EQ(form->rebuilds, 0);
  EXPECT_EQ(data->Data->Supplier().TransactionDepth(), 0);
  EXPECT_EQ(UserTables(), tables);
}

TEST_F(MainWindowCore, TheCheckRebuildsTheDatabaseInOneTransaction) {
  ASSERT_EQ(Start().Outcome, TStartOutcome::Complete);
  form->name = "王小明";
  form->modified = true;
  core->CheckData();
  EXPECT_EQ(form->rebuilds, 1);
  EXPECT_EQ(data->Data->Supplier().TransactionDepth(), 0);
  Root().First();
  EXPECT_EQ(Root().RecordCount(), 1);
  EXPECT_EQ(Root().FieldByName("A01__A0101")->AsString(), "王小明");
  EXPECT_TRUE(env.FileExists(DataFile()));
}

TEST_F(MainWindowCore, AFailedCheckRollsBackAndWritesNoDataFile) {
  ASSERT_EQ(Start().Outcome, TStartOutcome::Complete);
  core->SaveForm();
  const std::string saved = env.ReadFile(DataFile());
  const auto tables = UserTables();
  const int records = AllRecords();
  form->modified = true;
  form->name = "王小明";
  form->failRebuild = true;
  EXPECT_THROW(core->CheckData(), Exception);
  EXPECT_EQ(data->Data->Supplier().TransactionDepth(), 0);
  EXPECT_EQ(UserTables(), tables);
  EXPECT_EQ(AllRecords(), records);
  EXPECT_EQ(env.ReadFile(DataFile()), saved);
}

TEST_F(MainWindowCore, ClearingEmptiesEveryTableThenRemovesTheDataFile) {
  ASSERT_EQ(Start().Outcome, TStartOutcome::Complete);
  core->SaveForm();
  ASSERT_GT(AllRecords(), 10);
  core->ClearAll();
  EXPECT_EQ(AllRecords(), 0);
  EXPECT_FALSE(env.FileExists(DataFile()));
  EXPECT_EQ(form->loads, 2);
  EXPECT_EQ(form->name, "");
  // the tables on disk are empty too: a new start reads nothing
  core.reset();
  ASSERT_EQ(Start().Outcome, TStartOutcome::Complete);
  EXPECT_EQ(AllRecords(), 0);
}

// A write of the commit failing at each step: before the commit point tables and ".PD"
// stay as they were; past it (the journal is written) the change is made, so the ".PD"
// goes and the form reads the emptied tables, and the error is still shown.
TEST_F(MainWindowCore, ClearingThatFailsHalfWayLeavesTablesAndDataFile) {
  ASSERT_EQ(Start().Outcome, TStartOutcome::Complete);
  core->SaveForm();
  const std::string saved = env.ReadFile(DataFile());
  const auto tables = UserTables();
  const int records = AllRecords();
  int before = 0, after = 0;
  for (int failAt = 0;; ++failAt) {
    SCOPED_TRACE("failing write step " + std::to_string(failAt));
    int seen = 0;
    bool failed = false;
    env.SetHook([&](int, TFileStep step, const std::string& path) {
      if (path.find("/LCLUser/") == std::string::npos || step == TFileStep::Read || step == TFileStep::Stat ||
          step == TFileStep::List)
        return 0;
      if (seen++ == failAt) {
        failed = true;
        return 5;
      }
      return 0;
    });
    bool pending = false, raised = false;
    try {
      core->ClearAll();
    } catch (const ECommitPending&) {
      pending = raised = true;
    } catch (const std::exception&) {
      raised = true;
    }
    env.SetHook(nullptr);
    if (!failed) break;  // every step has been made to fail once
    EXPECT_EQ(data->Data->Supplier().TransactionDepth(), 0);
    // A failure the file layer passes over (the journal left for the next start to
    // remove) is no failure of the clearing.
    pending = pending || !raised;
    if (pending) {
      ++after;
      EXPECT_EQ(AllRecords(), 0);
      EXPECT_FALSE(env.FileExists(DataFile()));
    } else {
      ++before;
      EXPECT_EQ(AllRecords(), records);
      EXPECT_EQ(env.ReadFile(DataFile()), saved);
    }
    if (!pending) {
      EXPECT_TRUE(UserTables() == tables) << "the table files are all old";
      continue;
    }
    // What a new start reads: the emptied tables.
    core.reset();
    data.reset();
    std::string error;
    data = StartProgramData(TProgramStart(dir, &env, SampleSettingsFile(dir)), error);
    ASSERT_TRUE(data) << error;
    ASSERT_EQ(Start().Outcome, TStartOutcome::Complete);
    EXPECT_EQ(AllRecords(), 0);
    // The person back for the next step.
    core.reset();
    data.reset();
    for (const auto& [name, bytes] : tables) env.ReplaceFile(dir + "LCLUser/" + name, bytes);
    env.ReplaceFile(DataFile(), saved);
    data = StartProgramData(TProgramStart(dir, &env, SampleSettingsFile(dir)), error);
    ASSERT_TRUE(data) << error;
    ASSERT_EQ(Start().Outcome, TStartOutcome::Complete);
    ASSERT_EQ(AllRecords(), records);
  }
  EXPECT_GE(before, 3) << "the commit writes several files before its journal";
  EXPECT_GE(after, 1);
}

TEST_F(MainWindowCore, ReceivingKeepsOnePersonAndReadsTheFormAfterTheCommit) {
  ASSERT_EQ(Start().Outcome, TStartOutcome::Complete);
  core->SaveForm();
  const std::string package = dir + "in.RPU";
  env.ReplaceFile(package, "package");
  StandInExchange exchange;
  core.reset();
  ASSERT_EQ(Start(&exchange).Outcome, TStartOutcome::Complete);
  Root().First();
  exchange.values = CurrentValues(Root());
  exchange.people = {{"0101", "甲"}, {"0102", "乙"}, {"0103", "丙"}};
  EXPECT_THROW(core->CheckReceiveFile(dir + "missing.RPU"), Exception);
  try {
    core->Receive(dir + "missing.RPU");
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "文件“" + dir + "missing.RPU”不存在！");
  }
  const int loads = form->loads;
  core->Receive(package);
  EXPECT_EQ(Root().RecordCount(), 1);
  EXPECT_FALSE(env.FileExists(DataFile()));
  EXPECT_EQ(form->loads, loads + 1);
  EXPECT_TRUE(form->name == "甲" || form->name == "乙" || form->name == "丙") << form->name;
  EXPECT_EQ(data->Data->Supplier().TransactionDepth(), 0);
}

TEST_F(MainWindowCore, AReceiveFailingHalfWayLeavesTablesDataFileAndForm) {
  StandInExchange exchange;
  ASSERT_EQ(Start(&exchange).Outcome, TStartOutcome::Complete);
  form->name = "王小明";
  form->modified = true;
  core->SaveForm();
  const std::string saved = env.ReadFile(DataFile());
  const std::string package = dir + "in.RPU";
  env.ReplaceFile(package, "package");
  const auto tables = UserTables();
  const int records = AllRecords();
  exchange.values = form->values;
  exchange.people = {{"0101", "甲"}};
  exchange.failWith = "数据解压缩错误";
  try {
    core->Receive(package);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "数据解压缩错误");
  }
  EXPECT_EQ(data->Data->Supplier().TransactionDepth(), 0);
  EXPECT_EQ(AllRecords(), records);
  EXPECT_EQ(env.ReadFile(DataFile()), saved);
  EXPECT_EQ(form->loads, 1);
  EXPECT_EQ(form->name, "王小明");
  core.reset();
  EXPECT_EQ(UserTables(), tables);
}

TEST_F(MainWindowCore, GeneratingChecksFirstAndTheDefaultExchangeSaysItIsMissing) {
  StandInExchange exchange;
  ASSERT_EQ(Start(&exchange).Outcome, TStartOutcome::Complete);
  form->modified = true;
  form->name = "王小明";
  core->Generate();
  EXPECT_EQ(form->rebuilds, 1);
  EXPECT_EQ(exchange.generated, 1);
  core.reset();
  ASSERT_EQ(Start().Outcome, TStartOutcome::Complete);
  const auto tables = UserTables();
  try {
    core->Receive(dir + "PERSONCFG.INI");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), ExchangeUnavailableText);
  }
  EXPECT_THROW(core->Generate(), Exception);
  EXPECT_EQ(AllRecords() > 0, true);
  core.reset();
  EXPECT_EQ(UserTables(), tables);
}

TEST_F(MainWindowCore, ClosingWritesTheDataFileAndAFailedWriteKeepsTheOldOne) {
  ASSERT_EQ(Start().Outcome, TStartOutcome::Complete);
  form->name = "王小明";
  core->SaveOnClose();
  EXPECT_EQ(env.ReadFile(DataFile()), "STANDIN 0 王小明");
  EXPECT_EQ(form->posts, 1);
  form->name = "李四";
  env.SetHook([](int, TFileStep step, const std::string& path) {
    return step == TFileStep::Rename && path.find("RYXX.PD") != std::string::npos ? 28 : 0;
  });
  try {
    core->SaveOnClose();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("RYXX.PD"), std::string::npos) << e.Message();
  }
  env.SetHook(nullptr);
  EXPECT_EQ(env.ReadFile(DataFile()), "STANDIN 0 王小明");
}

TEST_F(MainWindowCore, ThePresetLoginComesFromTheSettings) {
  data.reset();
  StartDataAsTheClerk();
  EXPECT_EQ(data->Data->Supplier().UserName(), "clerk");
  EXPECT_FALSE(data->Data->Supplier().IsSupervisor());
}

// The sample's clerk whose browse condition on 基本情况 reads the record number, 「RECNO <= 1」
// (the first person), starts and sees the first person only.
TEST_F(MainWindowCore, AClerkWhoseBrowseConditionReadsTheRecordNumberStartsSeeingTheFirstPerson) {
  data.reset();
  StartSupplier();
  std::string first;
  {
    auto people = startedData->Dictionary().InfoByName("A01").OpenDataSet("");
    people->Open();
    first = people->FieldByName("A01__A0100")->AsString();
    AppendRecord(*people, CurrentValues(*people), "99", "第二人");
    auto rights = startedData->Supplier().OpenSystemTable(stRights, "");
    ASSERT_TRUE(rights->Locate("UserName;TableName", Variant::FromArray({"clerk", "A01"}), 0));
    rights->Edit();
    rights->FieldByName("BrowseRight")->SetAsString("!!!!!RECNO <= 1");
    rights->Post();
  }
  StopSupplier();
  StartDataAsTheClerk();
  ASSERT_EQ(data->Data->Supplier().UserName(), "clerk");
  const TStartResult r = Start();
  ASSERT_EQ(r.Outcome, TStartOutcome::Complete) << (r.Messages.empty() ? "" : r.Messages[0]);
  EXPECT_EQ(Root().RecordCount(), 1);
  EXPECT_EQ(Root().FieldByName("A01__A0100")->AsString(), first);
}

}  // namespace
}  // namespace sample_test

namespace sample_test {
namespace {

// A code dictionary whose table file is missing or damaged does not stop the start, for
// the supervisor or an ordinary user: the start names it in the program's message box and
// goes on without it, and the person's code fields show their stored codes.
TEST_F(MainWindowCore, StartsWithoutACodeDictionaryItCannotRead) {
  const std::string xb = dir + "LCLCode/XB";
  const std::string good = env.ReadFile(xb);
  struct Case {
    const char* name;
    std::function<void()> damage;
    const char* named;
  };
  const Case cases[] = {
      {"missing", [&] { std::filesystem::remove(xb); }, "性别：代码表文件 XB 不存在"},
      {"damaged", [&] { env.ReplaceFile(xb, good.substr(0, good.size() / 3)); }, "性别：代码表文件 XB 已损坏"},
  };
  TRecordedDialogs boxes;
  for (const auto& c : cases)
    for (const char* user : {"qelbox", "clerk"}) {
      SCOPED_TRACE(std::string(c.name) + " / " + user);
      core.reset();
      data.reset();
      {
        TSettings settings(dir + "settings.ini", DefaultFileEnv());
        settings.WriteString("Supplier", "PresetUserName", user);
        settings.WriteString("Supplier", "PresetPassword", user == std::string("clerk") ? "Clerk2026" : user);
      }
      env.ReplaceFile(xb, good);
      c.damage();
      boxes.Clear();
      TProgramStart start(dir, &env, SampleSettingsFile(dir));
      start.MessageBoxes = &boxes;
      std::string error;
      data = StartProgramData(start, error);
      ASSERT_TRUE(data) << error;
      EXPECT_EQ(data->Data->Supplier().UserName(), user);
      const std::vector<std::string> messages = boxes.Messages();
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_NE(messages[0].find(c.named), std::string::npos) << messages[0];
      const TStartResult r = Start();
      ASSERT_EQ(r.Outcome, TStartOutcome::Complete) << (r.Messages.empty() ? "" : r.Messages[0]);
      EXPECT_EQ(Root().FieldByName("A01__A0107")->DisplayText(), "1");
    }
  // The boxes go before the data would report through them.
  core.reset();
  data.reset();
}

// A table file damaged inside its data packet is named by the start that cannot read it:
// a table of the person by its title, a system table by its name, each with its file in
// the program folder; the file stays as it is.
TEST_F(MainWindowCore, ADamagedTableIsNamedAtTheStart) {
  struct Case {
    const char* file;
    bool dataStarts;  // the damage is met when the person's tables open, else at the login
    const char* named;
  } cases[] = {
      {"LCLUser/A01", true, "数据表“基本情况”（文件 LCLUser/A01）不能读取："},
      {"LCLUser/A08", true, "数据表“学历学位”（文件 LCLUser/A08）不能读取："},
      {"LCLSys/L_Table", false, "系统表 L_Table（文件 LCLSys/L_Table）不能读取："},
      {"LCLSys/L_User", false, "系统表 L_User（文件 LCLSys/L_User）不能读取："},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    core.reset();
    data.reset();
    const std::string path = dir + c.file, good = env.ReadFile(path);
    std::string damaged = good;
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
    env.ReplaceFile(path, damaged);
    std::string error;
    data = StartProgramData(TProgramStart(dir, &env, SampleSettingsFile(dir)), error);
    EXPECT_EQ(data != nullptr, c.dataStarts) << error;
    if (data) {
      const TStartResult r = Start();
      EXPECT_NE(r.Outcome, TStartOutcome::Complete);
      ASSERT_FALSE(r.Messages.empty());
      error = r.Messages[0];
    }
    // The start's own words may follow.
    EXPECT_EQ(error.rfind(std::string(c.named) + "数据包已损坏（校验和不符）", 0), 0u) << error;
    core.reset();
    data.reset();
    EXPECT_EQ(env.ReadFile(path), damaged);
    env.ReplaceFile(path, good);
  }
}


// A table file of the person whose packet reads but does not hold the table the dictionary
// describes (as a program that broke it, or a copy from elsewhere, may leave it): the start
// refuses it in Chinese, naming the table by its title, its file and what is wrong with it
// (a key repeated by its fields' titles and values, a field by its title), and the file
// stays as it is.
TEST_F(MainWindowCore, AUserTableThatDoesNotHoldItsDictionarysTableIsNamedAtTheStart) {
  auto fieldAt = [](const TPacket& p, const std::string& name) {
    for (std::size_t n = 0; n < p.fields.size(); ++n)
      if (p.fields[n].name == name) return n;
    throw Exception("no field " + name);
  };
  // The person's row again, with other values of the fields given and an identity of its own.
  auto repeatRow = [&](std::vector<std::pair<std::string, std::string>> values) {
    return [values, fieldAt](TPacket& p) {
      TPacketRow row = p.rows.at(0);
      for (const TPacketRow& r : p.rows) row.tag = std::max(row.tag, r.tag + 1);
      for (const auto& [field, value] : values) row.values.at(fieldAt(p, field)) = Variant(value);
      p.rows.push_back(row);
    };
  };
  // The indexes of the packet changed by change.
  auto changeIndexes = [](TPacket& p, int fieldCount, const std::function<void(std::vector<TPacketIndex>&)>& change) {
    for (TPacketParam& param : p.params) {
      if (param.name != kPacketIndexParam) continue;
      std::vector<TPacketIndex> indexes = DecodePacketIndexes(param.value.AsString(), fieldCount);
      change(indexes);
      param.value = Variant(EncodePacketIndexes(indexes));
    }
  };
  // The packet without a field, and without the indexes over it.
  auto dropField = [&](const std::string& name) {
    return [name, fieldAt, changeIndexes](TPacket& p) {
      const int n = static_cast<int>(fieldAt(p, name));
      p.fields.erase(p.fields.begin() + n);
      for (TPacketRow& r : p.rows) r.values.erase(r.values.begin() + n);
      changeIndexes(p, static_cast<int>(p.fields.size()) + 1, [n](std::vector<TPacketIndex>& indexes) {
        std::erase_if(indexes, [n](const TPacketIndex& ix) { return std::count(ix.fields.begin(), ix.fields.end(), n); });
        for (TPacketIndex& ix : indexes)
          for (int& f : ix.fields) f -= f > n ? 1 : 0;
      });
    };
  };
  // The packet with a date field as text.
  auto dateAsText = [&](const std::string& name) {
    return [name, fieldAt](TPacket& p) {
      const std::size_t n = fieldAt(p, name);
      p.fields[n].type = ftString;
      p.fields[n].size = 10;
      for (TPacketRow& r : p.rows)
        if (!r.values[n].IsEmptyOrNull()) r.values[n] = Variant(std::string("2001-07-01"));
    };
  };
  auto indexTwice = [&](TPacket& p) {
    changeIndexes(p, static_cast<int>(p.fields.size()),
                  [](std::vector<TPacketIndex>& indexes) { indexes.push_back(indexes.front()); });
  };
  struct Case {
    const char* what;
    const char* file;
    std::function<void(TPacket&)> damage;
    std::string why;  // after "数据表“<title>”（文件 <file>）不能读取："
  };
  const Case cases[] = {
      {"the person's key repeated", "LCLUser/A01", repeatRow({{"A01__A0184", "110101199001010011"}}),
       "人员编号为“0001”的记录不止一条"},
      {"a unique field repeated", "LCLUser/A01", repeatRow({{"A01__A0100", "0002"}}),
       "公民身份号码为“320102198503121250”的记录不止一条"},
      {"a detail's key repeated", "LCLUser/A08", repeatRow({}), "人员编号为“0001”、序号为“1”的记录不止一条"},
      {"a field dropped", "LCLUser/A01", dropField("A01__A0144"), "文件中缺少字段“入党时间”"},
      {"a key field dropped", "LCLUser/A08", dropField("A08__A0800"), "文件中缺少字段“序号”"},
      {"a field of another type", "LCLUser/A01", dateAsText("A01__A0144"), "文件中字段“入党时间”的类型与数据字典不符"},
      {"an index named twice", "LCLUser/A08", indexTwice, "文件中的表已经损坏"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    core.reset();
    data.reset();
    const std::string path = dir + c.file, good = env.ReadFile(path);
    TPacket packet = LoadPacketFromFile(path, env);
    c.damage(packet);
    SavePacketToFile(path, packet, env);
    const std::string damaged = env.ReadFile(path);
    std::string error;
    data = StartProgramData(TProgramStart(dir, &env, SampleSettingsFile(dir)), error);
    ASSERT_TRUE(data) << error;
    const TStartResult r = Start();
    EXPECT_NE(r.Outcome, TStartOutcome::Complete);
    const std::string title = std::string(c.file) == "LCLUser/A01" ? "基本情况" : "学历学位";
    const std::string named = "数据表“" + title + "”（文件 " + c.file + "）不能读取：";
    const std::string said = r.Messages.empty() ? "" : r.Messages[0];
    EXPECT_EQ(said.rfind(named + c.why, 0), 0u) << said;
    core.reset();
    data.reset();
    EXPECT_EQ(env.ReadFile(path), damaged);
    env.ReplaceFile(path, good);
  }
}

// The electronic form's working copies without its report: the store, its check and its
// catch-up, as the form runs them.
class StoreForm : public TFormPort {
 public:
  StoreForm(TRootDB& db, TFileEnv& env, const std::string& dataFile)
      : reconciler_(store_, db.Dictionary(), db.Supplier()), data_(store_, reconciler_, db.Supplier(), env) {
    store_.SetClientDS(db.Root());
    reconciler_.UseReconcileVersion2 = false;
    data_.SetFileName(dataFile);
  }
  void PostEditor() override {}
  bool Modified() override { return store_.Modified(); }
  void SaveToStream(TStream& s) override {
    store_.PostAll();
    store_.SaveToStream(s);
  }
  void LoadFromStream(TStream& s) override {
    store_.LoadFromStream(s);
    data_.SetLoaded(true);
  }
  void LoadData() override {
    store_.ClientDS()->DataSet()->First();
    store_.LoadFromDatabase();
    data_.SetLoaded(true);
  }
  bool Check() override { return data_.Check(); }
  std::vector<std::string> CatchUp() override { return data_.CatchUp(); }
  std::optional<std::vector<Variant>> PersonKey() override { return reconciler_.HeldPersonKey(); }
  void SetNullFields(const std::vector<std::pair<std::string, std::string>>&) override {}
  TDataStorer& Store() { return store_; }

 private:
  TDataStorer store_;
  TStoreReconciler reconciler_;
  TFormDataFile data_;
};

// Many damaged copies of a ".PD" file the form wrote (bits flipped, bytes cleared, cut
// short; a fixed seed): every start completes, and what it says is Chinese but for the
// names of files.
TEST_F(MainWindowCore, EveryDamagedCopyLetsTheStartComplete) {
  StoreForm* storeForm = nullptr;
  auto start = [&] {
    core = std::make_unique<TMainWindowCore>(
        TProgramContext{dir, env, data->Data->Supplier(), data->Data->Dictionary(), unavailable});
    return core->Start([&](TRootDB& db, const std::string&) -> std::unique_ptr<TFormPort> {
      auto f = std::make_unique<StoreForm>(db, env, DataFile());
      storeForm = f.get();
      return f;
    });
  };
  ASSERT_EQ(start().Outcome, TStartOutcome::Complete);
  // Typing not yet checked in the person's record and in two lists.
  TDataStorer& store = storeForm->Store();
  auto edit = [&](int copy, int record, const char* field, const char* value) {
    TDataSet& ds = *store.DataSets(copy);
    ds.SetRecNo(record);
    ds.Edit();
    ds.FieldByName(field)->SetAsString(value);
    ds.Post();
  };
  edit(0, 1, "A01__A0177", "教授");
  edit(1, 2, "A08__A0807", "东南大学甲");
  edit(1, 4, "A08__A0807", "河海大学");
  store.DataSets(3)->First();
  store.DataSets(3)->Delete();
  core->SaveForm();
  const std::string good = env.ReadFile(DataFile());
  core.reset();

  // Where the parts of the file begin: its head, each title, size and packet (whose own
  // head and field descriptions follow), the writer. Half the damages fall just after one.
  std::vector<std::size_t> parts{0};
  {
    TMemoryStream s(good);
    s.Seek(4, SeekOrigin::Current);
    ReadStreamString(s);
    for (int copy = 0; copy < 6; ++copy) {
      parts.push_back(static_cast<std::size_t>(s.Position()));
      ReadStreamString(s);
      parts.push_back(static_cast<std::size_t>(s.Position()));
      const std::int32_t size = s.ReadI32();
      parts.push_back(static_cast<std::size_t>(s.Position()));
      s.Seek(size, SeekOrigin::Current);
    }
    parts.push_back(static_cast<std::size_t>(s.Position()));
  }
  std::mt19937 random(20260101);
  auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  auto somewhere = [&](std::size_t size) {
    const std::size_t at = below(2) ? below(size) : parts[below(parts.size())] + below(160);
    return std::min(at, size - 1);
  };
  const int kVariants = 240;
  for (int v = 0; v < kVariants; ++v) {
    std::string bytes = good;
    switch (v % 3) {
      case 0:
        for (int flips = 1 + static_cast<int>(below(3)); flips > 0; --flips) {
          const std::size_t at = somewhere(bytes.size());
          bytes[at] = static_cast<char>(bytes[at] ^ (1 << below(8)));
        }
        break;
      case 1: {
        const std::size_t at = somewhere(bytes.size()), n = std::min<std::size_t>(1 + below(8), bytes.size() - at);
        bytes.replace(at, n, n, '\0');
        break;
      }
      default: bytes.resize(somewhere(bytes.size())); break;
    }
    SCOPED_TRACE(v);
    env.ReplaceFile(DataFile(), bytes);
    const TStartResult r = start();
    ASSERT_EQ(r.Outcome, TStartOutcome::Complete) << (r.Messages.empty() ? "" : r.Messages.back());
    for (std::string m : r.Messages) {
      for (std::size_t at; (at = m.find(dir)) != std::string::npos;) m.erase(at, m.find("”", at) - at);
      EXPECT_TRUE(std::none_of(m.begin(), m.end(), [](char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }))
          << r.Messages[0];
    }
    core.reset();
    for (const std::string& name : env.ListFolder(dir))
      if (name.find("(已损坏)") != std::string::npos) env.RemoveFile(dir + name);
  }
}

}  // namespace
}  // namespace sample_test
