#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

#include "base/inifile.h"
#include "data/dbtree.h"
#include "data/dictionary.h"
#include "data/supplierfiles.h"
#include "data/upgrade.h"
#include "report/form/datastorer.h"
#include "report/form/formdata.h"
#include "report/form/reconcile.h"
#include "tools/sample/samplefixture.h"

namespace {

// A supplier that counts the transactions started on it.
class TRecordingSupplier : public TLSupplyer {
 public:
  using TLSupplyer::TLSupplyer;
  void StartTransaction() override {
    ++starts;
    TLSupplyer::StartTransaction();
  }
  int starts = 0;
};

// The sample person's form: the tree of RYXX, the store on it, the check as the main
// window sets it up (version 1, the [NullFields] deleter).
class FormCheck : public sample_test::SampleFolder {
 protected:
  void Start(const std::string& user = SampleSupervisor, const std::string& password = SampleSupervisor) {
    TSupplierStartValues login;
    login.PresetUserName = user;
    login.PresetPassword = password;
    login.DataSourceName = "Local";
    StopSupplier();
    startedData = std::make_unique<TSampleData>(TDataContext::OverLocal(TBaseSupplyer::CreateWith<TRecordingSupplier>(
        login, dir, env, [](TLSupplyer& s) { UpgradeSystemTablesAtLogin(s, {}); })));
    db = std::make_unique<TRootDB>();
    db->SetDBName("RYXX");
    db->Open();
    store = std::make_unique<TDataStorer>();
    store->SetClientDS(db->Root());
    reconciler = std::make_unique<TStoreReconciler>(*store, *GetDataSetInfoList(), GetSupplyer());
    reconciler->UseReconcileVersion2 = false;
    TIniFile ini(dir + "PERSONCFG.INI", DefaultFileEnv());
    TStringList keys;
    ini.ReadSection("NullFields", keys);
    for (int i = 0; i < keys.Count(); ++i) deleter.SetNullFields(keys[i], ini.ReadString("NullFields", keys[i], ""));
    deleter.Attach(reconciler.get());
    data = std::make_unique<TFormDataFile>(*store, *reconciler, GetSupplyer(), env);
    data->SetFileName(TFormDataFile::PdFileName(dir, "RYXX"));
    data->Load();
  }

  // Ends the form and its data.
  void Stop() {
    data.reset();
    deleter.Attach(nullptr);
    reconciler.reset();
    store.reset();
    db.reset();
  }
  // Stops, and puts the table files back as tables holds them without the form's file (a
  // case of a table of them starting over).
  void StartOver(const std::map<std::string, std::string>& tables) {
    Stop();
    for (const auto& [name, bytes] : tables) DefaultFileEnv().ReplaceFile(dir + "LCLUser/" + name, bytes);
    DefaultFileEnv().RemoveFile(dir + "RYXX.PD");
  }

  void TearDown() override {
    Stop();
    SampleFolder::TearDown();
  }

  TRecordingSupplier& Supplier() { return dynamic_cast<TRecordingSupplier&>(GetSupplyer()); }
  TDataSet& Copy(const std::string& title) { return *store->DataSets(store->IndexOfTitle(title)); }
  TDataSet& Table(const std::string& title) { return *db->Root()->FindByAlias(title)->DataSet(); }

  // The values of a field in a dataset's records, "-" for null.
  static std::vector<std::string> Column(TDataSet& ds, const std::string& field) {
    std::vector<std::string> out;
    for (ds.First(); !ds.Eof(); ds.Next()) {
      TField* f = ds.FieldByName(field);
      out.push_back(f->IsNull() ? "-" : f->AsString());
    }
    return out;
  }

  static void Set(TDataSet& ds, int recNo, const std::string& field, const Variant& value) {
    ds.SetRecNo(recNo);
    ds.Edit();
    ds.FieldByName(field)->SetAsVariant(value);
    ds.Post();
  }

  // Types a new family member into the blank row.
  void AddRelative(int seq, const std::string& relation, const std::string& name) {
    TDataSet& family = Copy("家庭成员及社会关系");
    family.Last();
    family.Edit();
    family.FieldByName("A79__A7900")->SetAsInteger(seq);
    family.FieldByName("A79__A7901")->SetAsString(relation);
    family.FieldByName("A79__A7904")->SetAsString(name);
    family.Post();
  }

  std::string FileBytes() { return FileBytes(data->FileName()); }
  static std::string FileBytes(const std::string& path) {
    std::string bytes;
    DefaultFileEnv().ReadFileIfExists(path, bytes);
    return bytes;
  }

  std::unique_ptr<TRootDB> db;
  std::unique_ptr<TDataStorer> store;
  std::unique_ptr<TStoreReconciler> reconciler;
  TReconcileRecordDeleter deleter;
  std::unique_ptr<TFormDataFile> data;
};

using Rows = std::vector<std::string>;

TEST_F(FormCheck, WithNothingModifiedNoTransactionStartsAndNothingIsWritten) {
  Start();
  EXPECT_EQ(store->LoadMode(), 1);
  const auto files = sample_test::FolderBytes(dir);
  const int starts = Supplier().starts;
  EXPECT_FALSE(data->Check());
  EXPECT_EQ(Supplier().starts, starts);
  EXPECT_EQ(sample_test::FolderBytes(dir), files);
}

TEST_F(FormCheck, ACheckWritesTheTypedDataAndThenTheFile) {
  Start();
  Set(Copy("家庭成员及社会关系"), 3, "A79__A7904", "陈晶");
  Set(Copy("家庭成员及社会关系"), 4, "A79__A7914", "");  // an empty text is stored as null
  AddRelative(5, "22", "李子明");
  ASSERT_TRUE(data->Save());
  EXPECT_TRUE(data->Check());
  EXPECT_EQ(Column(Table("家庭成员及社会关系"), "A79__A7904"), (Rows{"李国强", "周淑华", "陈晶", "李子轩", "李子明"}));
  EXPECT_EQ(Column(Table("家庭成员及社会关系"), "A79__A7914")[3], "-");
  EXPECT_EQ(Column(Table("学历学位"), "A08__A0807").size(), 3u);
  // The copies are loaded again: unchanged, with their blank rows.
  EXPECT_FALSE(store->Modified());
  EXPECT_EQ(store->LoadMode(), 1);
  EXPECT_EQ(Column(Copy("家庭成员及社会关系"), kBlankFlagField), (Rows{"-", "-", "-", "-", "-", "100"}));
  // The file says so too.
  TMemoryStream s(FileBytes());
  ASSERT_GT(s.Size(), 4);
  s.SetPosition(2);
  EXPECT_EQ(s.ReadU8(), 1);  // LoadMode
  EXPECT_EQ(s.ReadU8(), 0);  // Modified
  // and the tables were written to their files.
  TRootDB again;
  again.SetDBName("RYXX");
  again.Open();
  EXPECT_EQ(Column(*again.Root()->FindByAlias("家庭成员及社会关系")->DataSet(), "A79__A7904").back(), "李子明");
}

TEST_F(FormCheck, AnErrorInTheThirdDetailRollsBackTheMasterAndTheFirstTwo) {
  Start();
  ASSERT_TRUE(data->Save());
  Set(Copy("基本情况"), 1, "A01__A0101", "李四");
  Set(Copy("学历学位"), 1, "A08__A0807", "南京市第二中学");
  Set(Copy("工作经历"), 1, "A19__A1914", "王五");
  Set(Copy("家庭成员及社会关系"), 2, "A79__A7901", "01");  // refused by the table's rule
  const std::string pd = FileBytes();
  const auto tables = sample_test::FolderBytes(dir + "LCLUser/");
  const Rows names = Column(Table("基本情况"), "A01__A0101");
  const Rows schools = Column(Table("学历学位"), "A08__A0807");
  try {
    data->Check();
    FAIL() << "checked";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("家庭成员及社会关系\r\n", 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find("家庭成员中不填写本人"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Supplier().TransactionDepth(), 0);
  EXPECT_EQ(Column(Table("基本情况"), "A01__A0101"), names);
  EXPECT_EQ(Column(Table("学历学位"), "A08__A0807"), schools);
  EXPECT_EQ(Column(Table("家庭成员及社会关系"), "A79__A7901"), (Rows{"51", "52", "12", "21"}));
  EXPECT_EQ(sample_test::FolderBytes(dir + "LCLUser/"), tables);
  EXPECT_EQ(FileBytes(), pd);
  // The store keeps what was typed, its mode and its flag.
  EXPECT_TRUE(store->Modified());
  EXPECT_EQ(store->LoadMode(), 1);
  EXPECT_EQ(Column(Copy("基本情况"), "A01__A0101"), (Rows{"李四"}));
  EXPECT_EQ(Column(Copy("家庭成员及社会关系"), "A79__A7901")[1], "01");
  // Mended, the next check goes through.
  Set(Copy("家庭成员及社会关系"), 2, "A79__A7901", "52");
  EXPECT_TRUE(data->Check());
  EXPECT_EQ(Column(Table("基本情况"), "A01__A0101"), (Rows{"李四"}));
  EXPECT_EQ(Column(Table("学历学位"), "A08__A0807")[0], "南京市第二中学");
}

TEST_F(FormCheck, AFailingCommitLeavesTablesFileAndFlagsAsTheyWereAndTheNextCheckRunsAgain) {
  Start();
  ASSERT_TRUE(data->Save());
  Set(Copy("家庭成员及社会关系"), 1, "A79__A7904", "李国华");
  ASSERT_TRUE(data->Save());
  const std::string pd = FileBytes();
  const auto tables = sample_test::FolderBytes(dir + "LCLUser/");
  // Every write of a table file fails.
  env.SetHook([](int, TFileStep step, const std::string& path) {
    return step == TFileStep::Write && path.find("LCLUser") != std::string::npos ? EIO : 0;
  });
  EXPECT_THROW(data->Check(), Exception);
  env.SetHook(nullptr);
  EXPECT_EQ(Supplier().TransactionDepth(), 0);
  EXPECT_EQ(sample_test::FolderBytes(dir + "LCLUser/"), tables);
  EXPECT_EQ(Column(Table("家庭成员及社会关系"), "A79__A7904")[0], "李国强");
  EXPECT_EQ(FileBytes(), pd);
  EXPECT_TRUE(store->Modified());
  EXPECT_EQ(Column(Copy("家庭成员及社会关系"), "A79__A7904")[0], "李国华");
  const int starts = Supplier().starts;
  EXPECT_TRUE(data->Check());
  EXPECT_GT(Supplier().starts, starts);
  EXPECT_EQ(Column(Table("家庭成员及社会关系"), "A79__A7904")[0], "李国华");
  EXPECT_NE(FileBytes(), pd);
}

// A commit cut after its journal was written is made (the next start puts the rest in
// place): the store then counts as checked, the file follows, and the error is shown.
TEST_F(FormCheck, ACommitCutAfterItsJournalCountsAsMade) {
  Start();
  Set(Copy("家庭成员及社会关系"), 1, "A79__A7904", "李国华");
  env.SetHook([](int, TFileStep step, const std::string& path) {
    return step == TFileStep::Rename && path.find("LCLUser") != std::string::npos &&
                   path.find(CommitJournalName) == std::string::npos
               ? EIO
               : 0;
  });
  EXPECT_THROW(data->Check(), ECommitPending);
  env.SetHook(nullptr);
  EXPECT_FALSE(store->Modified());
  EXPECT_EQ(Column(Table("家庭成员及社会关系"), "A79__A7904")[0], "李国华");
  TMemoryStream s(FileBytes());
  s.SetPosition(3);
  EXPECT_EQ(s.ReadU8(), 0);  // Modified
  EXPECT_FALSE(data->Check());
}

// A temporary file of the check's commit taken away before its journal is in place (as
// another program's sweep did) cannot be put in place: the check fails, the form's file is
// not saved as checked, the tables stay as they were, and the next check writes the change.
TEST_F(FormCheck, ACommitWhoseTemporaryFileIsGoneFailsAndTheFileIsNotSavedAsChecked) {
  Start();
  Set(Copy("家庭成员及社会关系"), 1, "A79__A7904", "李国华");
  Set(Copy("学历学位"), 1, "A08__A0807", "南京市第二中学");
  ASSERT_TRUE(data->Save());
  const std::string pd = FileBytes();
  const std::string userFolder = dir + "LCLUser/";
  const auto tables = sample_test::FolderBytes(userFolder);
  bool taken = false;
  env.SetHook([&](int, TFileStep step, const std::string& path) {
    // The journal's temporary file is created.
    if (taken || step != TFileStep::Create || path.find(std::string(CommitJournalName) + ".tmp-") == std::string::npos)
      return 0;
    for (const auto& e : std::filesystem::directory_iterator(userFolder)) {
      const std::string n = e.path().filename().string();
      if (n.rfind(".A01.tmp-", 0) == 0) taken = std::filesystem::remove(e.path());
    }
    return 0;
  });
  std::string error;
  try {
    data->Check();
    ADD_FAILURE() << "the check passed";
  } catch (const ECommitPending& e) {
    ADD_FAILURE() << "reported as saved: " << e.what();
  } catch (const Exception& e) {
    error = e.what();
  }
  env.SetHook(nullptr);
  ASSERT_TRUE(taken);
  EXPECT_EQ(error.find("已保存"), std::string::npos) << error;
  EXPECT_TRUE(FileBytes() == pd) << "the form's file was saved as checked";
  EXPECT_TRUE(store->Modified());
  EXPECT_TRUE(sample_test::FolderBytes(userFolder) == tables) << "a table was changed";
  EXPECT_EQ(Column(Table("家庭成员及社会关系"), "A79__A7904")[0], "李国强");
  EXPECT_TRUE(data->Check());
  EXPECT_EQ(Column(Table("家庭成员及社会关系"), "A79__A7904")[0], "李国华");
  EXPECT_EQ(Column(Table("学历学位"), "A08__A0807")[0], "南京市第二中学");
  EXPECT_FALSE(FileBytes() == pd);
}

TEST_F(FormCheck, DetailRowsWhoseNullFieldsAreAllEmptyAreNotWritten) {
  Start();
  struct Case {
    const char* name;
    Variant admission, school;  // A08__A0801, A08__A0807: [NullFields] of 学历学位, the others left empty
    bool written;
  };
  const Case cases[] = {
      {"both null", Variant::Null(), Variant::Null(), false},
      {"a blank text counts as empty", Variant::Null(), Variant("   "), false},
      {"one filled", Variant::FromDateTime(EncodeDate(2010, 9, 1)), Variant("示例大学"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDataSet& edu = Copy("学历学位");
    edu.Last();
    edu.Edit();
    edu.FieldByName("A08__A0800")->SetAsInteger(9);
    edu.FieldByName("A08__A0817")->SetAsString("408");  // a field outside the rule
    edu.FieldByName("A08__A0801")->SetAsVariant(c.admission);
    edu.FieldByName("A08__A0807")->SetAsVariant(c.school);
    edu.Post();
    EXPECT_TRUE(data->Check());
    EXPECT_EQ(Column(Table("学历学位"), "A08__A0800").size(), c.written ? 4u : 3u);
    if (c.written) {
      EXPECT_EQ(Column(Table("学历学位"), "A08__A0807").back(), "示例大学");
    }
  }
}

// Rows of a list that share their key are refused before anything is written, naming the
// list, the rows and the key's field, with the fault on the row the person changed (else the
// later one); the link to the person is no part of the key compared, and a row the check
// drops does not count.
TEST_F(FormCheck, RowsOfAListSharingTheirKeyAreRefusedBeforeAnythingIsWritten) {
  Start();
  auto addYear = [&](int year, const char* result) {
    TDataSet& years = Copy("年度考核");
    years.Last();
    years.Edit();
    years.FieldByName("A15__A1521")->SetAsInteger(year);
    if (*result) years.FieldByName("A15__A1517")->SetAsString(result);
    years.Post();
  };
  struct Case {
    const char* what;
    bool version2;
    std::function<void()> change;
    const char* message;  // "" when the check passes
    int record;           // the fault's
    const char* field;
  } cases[] = {
      {"a new row with a stored row's year", false, [&] { addYear(2021, "1"); },
       "年度考核\r\n第6行与第1行的 考核年度 都是 2021，不能重复", 5, "A15__A1521"},
      {"the same, replaying the changes", true, [&] { addYear(2021, "1"); },
       "年度考核\r\n第6行与第1行的 考核年度 都是 2021，不能重复", 5, "A15__A1521"},
      {"a stored row changed to an earlier row's year", false, [&] { Set(Copy("年度考核"), 4, "A15__A1521", 2022); },
       "年度考核\r\n第4行与第2行的 考核年度 都是 2022，不能重复", 3, "A15__A1521"},
      {"a stored row changed to a later row's year", false, [&] { Set(Copy("年度考核"), 1, "A15__A1521", 2024); },
       "年度考核\r\n第1行与第4行的 考核年度 都是 2024，不能重复", 0, "A15__A1521"},
      {"two new rows of one year", false,
       [&] {
         addYear(2019, "1");
         addYear(2019, "2");
       },
       "年度考核\r\n第7行与第6行的 考核年度 都是 2019，不能重复", 6, "A15__A1521"},
      {"a new school numbered as a stored one", false,
       [&] {
         TDataSet& schools = Copy("学历学位");
         schools.Last();
         schools.Edit();
         schools.FieldByName("A08__A0800")->SetAsInteger(2);
         schools.FieldByName("A08__A0801")->SetAsDateTime(EncodeDate(2010, 9, 1));
         schools.FieldByName("A08__A0807")->SetAsString("示例大学");
         schools.Post();
       },
       "学历学位\r\n第4行与第2行的 序号 都是 2，不能重复", 3, "A08__A0800"},
      {"a new row the check drops", false,
       [&] {
         deleter.SetNullFields("年度考核", "A15__A1517;A15__A1524");
         addYear(2021, "");
       },
       "", 0, ""},
  };
  TIniFile ini(dir + "PERSONCFG.INI", DefaultFileEnv());
  const std::string nullFields = ini.ReadString("NullFields", "年度考核", "");
  TReconcileFault shown;
  data->OnCheckFailed = [&](const TReconcileFault& fault) { shown = fault; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reconciler->UseReconcileVersion2 = c.version2;
    deleter.SetNullFields("年度考核", nullFields);
    TMemoryStream clean;
    store->SaveToStream(clean);
    c.change();
    const auto tables = sample_test::FolderBytes(dir + "LCLUser/");
    const auto log = FileBytes(dir + "LCLSys/L_Log");
    shown = {};
    std::string message;
    try {
      data->Check();
    } catch (const Exception& e) {
      message = e.what();
    }
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(Supplier().TransactionDepth(), 0);
    if (*c.message) {
      EXPECT_EQ(shown.Title, std::string(c.message).substr(0, std::string(c.message).find('\r')));
      EXPECT_EQ(shown.RecordIndex, c.record);
      EXPECT_EQ(shown.Fields, (Rows{c.field}));
      EXPECT_EQ(sample_test::FolderBytes(dir + "LCLUser/"), tables);
      EXPECT_EQ(FileBytes(dir + "LCLSys/L_Log"), log) << "no delete was even tried";
      EXPECT_TRUE(store->Modified());
    } else {
      EXPECT_EQ(Column(Table("年度考核"), "A15__A1521"), (Rows{"2021", "2022", "2023", "2024", "2025"}));
    }
    clean.SetPosition(0);
    store->LoadFromStream(clean);
  }
}

// A key the engine refuses although no two rows of the form share it (a record the form
// does not show holds it) is said in Chinese, naming the list and the key's fields; the
// engine's own words do not reach the person.
TEST_F(FormCheck, AKeyTheEngineRefusesIsSaidInChinese) {
  Start();
  struct Case {
    const char* what;
    std::function<void()> change;
    std::function<bool()> write;  // the write of the form; false when it wrote nothing
    const char* message;
  } cases[] = {
      {"a year stored behind the form's back, replaying the changes",
       [&] {
         TDataSet& stored = Table("年度考核");
         stored.Append();
         stored.FieldByName("A15__A0100")->SetAsString("0001");
         stored.FieldByName("A15__A1521")->SetAsInteger(2019);
         stored.FieldByName("A15__A1517")->SetAsString("1");
         stored.Post();
         reconciler->UseReconcileVersion2 = true;
         TDataSet& years = Copy("年度考核");
         years.Last();
         years.Edit();
         years.FieldByName("A15__A1521")->SetAsInteger(2019);
         years.FieldByName("A15__A1517")->SetAsString("2");
         years.Post();
       },
       [&] { return data->Check(); }, "年度考核 信息提交时发生错误：\r\n考核年度 与另一条记录相同，不能重复"},
      {"the person appended again, replaying the changes",
       [&] {
         reconciler->UseReconcileVersion2 = true;
         store->SetLoadMode(2);
         Set(Copy("基本情况"), 1, "A01__A0101", "李四");
       },
       [&] { return data->Check(); }, "基本情况\r\n人员编号 与另一条记录相同，不能重复"},
      {"the person appended again, writing every record without emptying the tables",
       [&] {
         reconciler->UseReconcileVersion2 = false;
         store->SetLoadMode(2);
         Set(Copy("基本情况"), 1, "A01__A0101", "李四");
       },
       [&] { return reconciler->Reconcile(); }, "基本情况\r\n人员编号 与另一条记录相同，不能重复"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TMemoryStream clean;
    store->SaveToStream(clean);
    c.change();
    std::string message;
    try {
      c.write();
    } catch (const Exception& e) {
      message = e.what();
    }
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(message.find("violation"), std::string::npos);
    EXPECT_EQ(Supplier().TransactionDepth(), 0);
    clean.SetPosition(0);
    store->LoadFromStream(clean);
  }
}

// Whether the check would refuse a row taken out of a list is known before it is taken out,
// in the check's words: for each user's rights on 学历学位, a stored school and one added
// since, the refusal given before and the check's after the row is gone.
TEST_F(FormCheck, TheRefusalOfARowTakenOutIsKnownBeforeTheCheck) {
  struct Case {
    const char* what;
    const char* user;
    bool del;  // clerk's rights on A08
    const char* edit;
    bool added;  // the row taken out is a school added since the tables were read
    const char* message;
    bool renumbered = false;  // the stored school's number was changed before it is taken out
  } cases[] = {
      {"the supervisor", SampleSupervisor, false, "!!!!!1 = 1", false, ""},
      {"a clerk who may delete schools", "clerk", true, "!!!!!1 = 1", false, ""},
      {"a clerk who may not", "clerk", false, "!!!!!1 = 1", false, "没有删除“学历学位”记录的权限"},
      {"a clerk whose edit conditions refuse the school", "clerk", true, "!!!!!A08__A0807 <> '东南大学'", false,
       "“学历学位”的记录不符合权限，不能删除"},
      {"a clerk whose edit conditions hold on it", "clerk", true, "!!!!!A08__A0807 <> '南京大学'", false, ""},
      {"a clerk who may not, a school added since", "clerk", false, "!!!!!1 = 1", true, ""},
      {"a clerk who may not, a stored school renumbered", "clerk", false, "!!!!!1 = 1", false,
       "没有删除“学历学位”记录的权限", true},
  };
  const auto tables = sample_test::FolderBytes(dir + "LCLUser/");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartOver(tables);
    StartSupplier();
    auto rights = startedData->Supplier().OpenSystemTable(stRights, "");
    ASSERT_TRUE(rights->Locate("UserName;TableName", Variant::FromArray({"clerk", "A08"}), 0));
    rights->Edit();
    rights->FieldByName("DeleteRight")->SetAsBoolean(c.del);
    rights->FieldByName("EditRights")->SetAsString(c.edit);
    rights->Post();
    rights.reset();
    Start(c.user, std::string(c.user) == "clerk" ? "Clerk2026" : c.user);
    TDataSet& schools = Copy("学历学位");
    if (c.added) {
      schools.Last();
      schools.Edit();
      schools.FieldByName("A08__A0800")->SetAsInteger(4);
      schools.FieldByName("A08__A0801")->SetAsDateTime(EncodeDate(2010, 9, 1));
      schools.FieldByName("A08__A0807")->SetAsString("示例大学");
      schools.Post();
    }
    schools.SetRecNo(c.added ? 4 : 2);
    if (c.renumbered) {
      schools.Edit();
      schools.FieldByName("A08__A0800")->SetAsInteger(9);
      schools.Post();
    }
    EXPECT_EQ(RemovalRefusal(*db->Root()->FindByAlias("学历学位"), schools), c.message);
    EXPECT_EQ(schools.RecNo(), c.added ? 4 : 2);
    schools.Delete();
    std::string message;
    try {
      data->Check();
    } catch (const Exception& e) {
      message = e.what();
    }
    // the check names the stored school it would delete (by its key: no form tells which
    // fields are shown)
    EXPECT_EQ(message, *c.message ? std::string(c.message) + "：\r\n学历学位：序号 2" : "");
    const Rows stored = Column(Table("学历学位"), "A08__A0807");
    if (*c.message || c.added) {
      EXPECT_EQ(stored, (Rows{"南京市第一中学", "东南大学", "南京大学"}));
    } else {
      EXPECT_EQ(stored, (Rows{"南京市第一中学", "南京大学"}));
    }
  }
}

// What the check would delete while the clerk may not (no delete right on 学历学位 and
// 年度考核): each such stored record is named before anything is written, by its row and
// stored key, or by what names it when its row is gone; put back as stored, the check
// passes and the tables stay as they were. A removal he may make (工作经历) is not named.
TEST_F(FormCheck, RemovalsTheUserMayNotMakeAreNamedAndPutBackAsStored) {
  auto take = [this](const char* list, std::initializer_list<int> recNos) {
    TDataSet& copy = Copy(list);
    for (auto it = std::rbegin(recNos); it != std::rend(recNos); ++it) {
      copy.SetRecNo(*it);
      copy.Delete();
    }
  };
  // The form of the sample shows every field but the lists' 序号 and 学位.
  const auto form = [](const std::string&, const std::string& field) {
    return field.find("__A0800") == std::string::npos && field.find("__A0817") == std::string::npos;
  };
  struct Case {
    const char* what;
    std::function<void()> change;
    bool onForm;  // the names know the form's cells
    Rows words;
    const char* alsoChanged = "";  // a table the check changes besides
  } cases[] = {
      {"a year changed", [&] { Set(Copy("年度考核"), 2, "A15__A1521", 2019); }, true,
       {"年度考核 第2行 考核年度 原为 2022"}},
      {"a school taken out, its key named", [&] { take("学历学位", {2}); }, false, {"学历学位：序号 2"}},
      {"a school taken out", [&] { take("学历学位", {2}); }, true, {"学历学位：东南大学"}},
      {"the first two schools taken out", [&] { take("学历学位", {1, 2}); }, true,
       {"学历学位：南京市第一中学", "学历学位：东南大学"}},
      {"the last school taken out", [&] { take("学历学位", {3}); }, true, {"学历学位：南京大学"}},
      {"a year taken out", [&] { take("年度考核", {2}); }, true, {"年度考核：考核年度 2022"}},
      {"the person's number changed", [&] { Set(Copy("基本情况"), 1, "A01__A0100", "0002"); }, true,
       {"基本情况 人员编号 原为 0001"}},
      {"a school emptied",
       [&] {
         for (const char* f : {"A08__A0801", "A08__A0804", "A08__A0807", "A08__A0811", "A08__A0814"})
           Set(Copy("学历学位"), 2, f, Variant::Null());
       },
       true, {"学历学位 第2行 原为 东南大学"}},
      {"a school and a year",
       [&] {
         Set(Copy("年度考核"), 4, "A15__A1521", 2019);
         take("学历学位", {1});
       },
       true, {"学历学位：南京市第一中学", "年度考核 第4行 考核年度 原为 2024"}},
      {"a post he may take out, and a year", [&] {
         take("工作经历", {1});
         Set(Copy("年度考核"), 1, "A15__A1521", 2019);
       },
       true, {"年度考核 第1行 考核年度 原为 2021"}, "A19"},
      // Putting a row back takes its year from a row that typed it: that row's own stored
      // year is then written by nobody, and it goes back too.
      {"every year one higher",
       [&] {
         for (int row = 1; row <= 5; ++row) Set(Copy("年度考核"), row, "A15__A1521", 2020 + row + 1);
       },
       true,
       {"年度考核 第1行 考核年度 原为 2021", "年度考核 第2行 考核年度 原为 2022", "年度考核 第3行 考核年度 原为 2023",
        "年度考核 第4行 考核年度 原为 2024", "年度考核 第5行 考核年度 原为 2025"}},
      {"every year one lower",
       [&] {
         for (int row = 1; row <= 5; ++row) Set(Copy("年度考核"), row, "A15__A1521", 2020 + row - 1);
       },
       true,
       {"年度考核 第1行 考核年度 原为 2021", "年度考核 第2行 考核年度 原为 2022", "年度考核 第3行 考核年度 原为 2023",
        "年度考核 第4行 考核年度 原为 2024", "年度考核 第5行 考核年度 原为 2025"}},
      {"a year taken by the row before",
       [&] {
         Set(Copy("年度考核"), 2, "A15__A1521", 2019);
         Set(Copy("年度考核"), 1, "A15__A1521", 2022);
       },
       true, {"年度考核 第1行 考核年度 原为 2021", "年度考核 第2行 考核年度 原为 2022"}},
      {"a year taken out and its year typed in the row before",
       [&] {
         take("年度考核", {2});
         Set(Copy("年度考核"), 1, "A15__A1521", 2022);
       },
       true, {"年度考核 第1行 考核年度 原为 2021", "年度考核：考核年度 2022"}},
  };
  const auto tables = sample_test::FolderBytes(dir + "LCLUser/");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartOver(tables);
    SetDeleteRight("clerk", {"A08", "A15"}, false);
    Start("clerk", "Clerk2026");
    c.change();
    const std::vector<TRefusedRemoval> refused =
        reconciler->RefusedRemovals(c.onForm ? std::function<bool(const std::string&, const std::string&)>(form)
                                             : nullptr);
    Rows words;
    for (const TRefusedRemoval& r : refused) words.push_back(r.Words);
    EXPECT_EQ(words, c.words);
    reconciler->PutBack(refused);
    EXPECT_TRUE(reconciler->RefusedRemovals().empty());
    try {
      EXPECT_TRUE(data->Check());
    } catch (const Exception& e) {
      ADD_FAILURE() << e.what();
    }
    auto now = sample_test::FolderBytes(dir + "LCLUser/");
    now.erase(FolderCommitLockName);  // made by the start: the built folder carries none
    EXPECT_NE(now.erase(c.alsoChanged), *c.alsoChanged ? 0u : 1u);
    auto before = tables;
    before.erase(c.alsoChanged);
    EXPECT_EQ(now, before);
  }
}

// The check's refusal of such removals, when nobody is asked whether to put them back:
// the rights' words, each followed by the rows they refuse.
TEST_F(FormCheck, TheRefusalOfRemovalsNamesTheRowsUnderTheWordsOfTheRights) {
  StartSupplier();
  auto rights = startedData->Supplier().OpenSystemTable(stRights, "");
  ASSERT_TRUE(rights->Locate("UserName;TableName", Variant::FromArray({"clerk", "A08"}), 0));
  rights->Edit();
  rights->FieldByName("DeleteRight")->SetAsBoolean(false);
  rights->Post();
  ASSERT_TRUE(rights->Locate("UserName;TableName", Variant::FromArray({"clerk", "A15"}), 0));
  rights->Edit();
  rights->FieldByName("EditRights")->SetAsString("!!!!!A15__A1521 > 2022");
  rights->Post();
  rights.reset();
  Start("clerk", "Clerk2026");
  const auto tables = sample_test::FolderBytes(dir + "LCLUser/");
  Set(Copy("年度考核"), 2, "A15__A1521", 2019);
  Copy("学历学位").SetRecNo(3);
  Copy("学历学位").Delete();
  TReconcileFault shown;
  data->OnCheckFailed = [&](const TReconcileFault& fault) { shown = fault; };
  std::string message;
  try {
    data->Check();
  } catch (const Exception& e) {
    message = e.what();
  }
  EXPECT_EQ(message,
            "没有删除“学历学位”记录的权限：\r\n学历学位：序号 3\r\n"
            "“年度考核”的记录不符合权限，不能删除：\r\n年度考核 第2行 考核年度 原为 2022");
  EXPECT_EQ(shown.Title, "年度考核");
  EXPECT_EQ(shown.RecordIndex, 1);
  EXPECT_EQ(shown.Fields, (std::vector<std::string>{"A15__A1521"}));
  EXPECT_EQ(sample_test::FolderBytes(dir + "LCLUser/"), tables);
  EXPECT_TRUE(store->Modified());
}

TEST_F(FormCheck, AFieldTheCopyLacksMakesTheDeleterFailAndTheCheckRollBack) {
  Start();
  deleter.SetNullFields("学历学位", "A08__NOSUCH");
  Set(Copy("学历学位"), 1, "A08__A0807", "南京市第二中学");
  EXPECT_THROW(data->Check(), Exception);
  EXPECT_EQ(Column(Table("学历学位"), "A08__A0807")[0], "南京市第一中学");
  EXPECT_TRUE(store->Modified());
}

TEST_F(FormCheck, Version2ReplaysUpdatesInsertionsAndDeletions) {
  Start();
  reconciler->UseReconcileVersion2 = true;
  TDataSet& family = Copy("家庭成员及社会关系");
  Set(family, 1, "A79__A7914", "示例市第三中学教师");   // update
  AddRelative(5, "22", "李子明");                      // insert
  family.SetRecNo(2);                                  // delete
  family.Delete();
  // The [NullFields] of the row emptied (a blank text among them): the stored record is deleted.
  for (const char* field : {"A79__A7901", "A79__A7907", "A79__A7911", "A79__A7914"})
    Set(family, 2, field, Variant::Null());
  Set(family, 2, "A79__A7904", "");
  const auto tables = sample_test::FolderBytes(dir + "LCLUser/");
  EXPECT_TRUE(data->Check());
  TDataSet& stored = Table("家庭成员及社会关系");
  EXPECT_EQ(Column(stored, "A79__A7904"), (Rows{"李国强", "李子轩", "李子明"}));
  EXPECT_EQ(Column(stored, "A79__A7914")[0], "示例市第三中学教师");
  EXPECT_EQ(Column(stored, "A79__A0100").back(), "0001");  // the link from the master
  // The other tables were not touched.
  auto now = sample_test::FolderBytes(dir + "LCLUser/");
  for (const char* t : {"A01", "A08", "A19", "A14", "A15"})
    for (const auto& [name, bytes] : tables)
      if (name.find(t) != std::string::npos) {
        EXPECT_EQ(now[name], bytes) << name;
      }
}

TEST_F(FormCheck, Version2StopsWhenTheStoredRecordIsGone) {
  Start();
  reconciler->UseReconcileVersion2 = true;
  Set(Copy("家庭成员及社会关系"), 1, "A79__A7914", "新单位");
  // The record went away behind the form's back.
  TDataSet& stored = Table("家庭成员及社会关系");
  stored.First();
  stored.Delete();
  try {
    data->Check();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("家庭成员及社会关系 信息提交时发生错误：\r\n记录被其他操作员修改，不能更新"),
              std::string::npos)
        << e.what();
  }
}

TEST_F(FormCheck, AFailedStartNeverCostsTheFile) {
  struct Case {
    const char* name;
    std::string bytes;
    bool read;  // whether the start got as far as reading the file
  };
  const Case cases[] = {
      {"a damaged file", std::string("\x00\x01\x01\x00garbage", 11), true},
      {"a file of another version", std::string("\x01\x01\x01\x00\x00\x00\x00\x00", 8), true},
      {"a good file, but the form's report is missing", std::string(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = c.bytes;
    if (bytes.empty()) {  // a good file of the sample person
      DefaultFileEnv().RemoveFile(dir + "RYXX.PD");
      Start();
      data->Save();
      bytes = FileBytes();
    } else {
      DefaultFileEnv().ReplaceFile(dir + "RYXX.PD", bytes);
    }
    data.reset();
    deleter.Attach(nullptr);
    reconciler.reset();
    store.reset();
    db.reset();
    StopSupplier();
    if (c.read) {
      try {
        Start();
        FAIL() << "started";
      } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find("RYXX.PD"), std::string::npos) << e.what();
      }
    } else {
      // The main window stops before it reads the file when the report cannot be made.
      StartSupplier();
      db = std::make_unique<TRootDB>();
      db->SetDBName("RYXX");
      db->Open();
      store = std::make_unique<TDataStorer>();
      store->SetClientDS(db->Root());
      reconciler = std::make_unique<TStoreReconciler>(*store, *GetDataSetInfoList(), GetSupplyer());
      data = std::make_unique<TFormDataFile>(*store, *reconciler, GetSupplyer(), env);
      data->SetFileName(TFormDataFile::PdFileName(dir, "RYXX"));
    }
    EXPECT_FALSE(data->Loaded());
    TDataSet& master = Copy("基本情况");
    master.Append();
    master.FieldByName("A01__A0101")->SetAsString("改");
    master.Post();
    EXPECT_FALSE(data->Save());  // closing writes nothing
    EXPECT_THROW(data->Check(), Exception);
    EXPECT_EQ(FileBytes(), bytes);
    data.reset();
    reconciler.reset();
    store.reset();
    db.reset();
    StopSupplier();
  }
}

// A save fails at each step of the file layer in turn: the file is then the old one or
// the new one, whole, and no temporary file stays behind.
TEST_F(FormCheck, ASaveFailingAtAnyStepLeavesTheOldFileOrTheNewOne) {
  Start();
  ASSERT_TRUE(data->Save());
  const std::string oldBytes = FileBytes();
  Set(Copy("家庭成员及社会关系"), 1, "A79__A7904", "李国华");
  env.Reset();
  ASSERT_TRUE(data->Save());
  const int steps = env.StepCount();
  // The packets are made in memory: the save touches the file and its temporary only.
  for (const auto& [step, path] : env.Steps())
    if (step != TFileStep::SyncFolder) {
      EXPECT_NE(path.find("RYXX.PD"), std::string::npos) << FileStepName(step) << " " << path;
    }
  const std::string newBytes = FileBytes();
  ASSERT_NE(oldBytes, newBytes);
  ASSERT_GE(steps, 5);
  for (int i = 0; i < steps; ++i) {
    SCOPED_TRACE(i);
    DefaultFileEnv().ReplaceFile(data->FileName(), oldBytes);
    env.Reset();
    env.SetHook(TFaultFileEnv::FailAt(i));
    bool failed = false;
    try {
      data->Save();
    } catch (const Exception&) {
      failed = true;
    }
    env.SetHook(nullptr);
    const std::string now = FileBytes();
    EXPECT_TRUE(now == oldBytes || now == newBytes);
    if (now == oldBytes) {
      EXPECT_TRUE(failed);
    }
    for (const auto& name : DefaultFileEnv().ListFolder(dir)) EXPECT_FALSE(TFileEnv::IsTempName(name)) << name;
  }
}

// A child process is killed at each step of a save: the file it leaves is the old one or
// the new one, and the next start reads it.
TEST_F(FormCheck, ASaveKilledAtAnyStepLeavesAReadableFile) {
  Start();
  ASSERT_TRUE(data->Save());
  const std::string oldBytes = FileBytes();
  Set(Copy("家庭成员及社会关系"), 1, "A79__A7904", "李国华");
  env.Reset();
  ASSERT_TRUE(data->Save());
  const int steps = env.StepCount();
  const std::string newBytes = FileBytes();
  for (int i = 0; i < steps; ++i) {
    SCOPED_TRACE(i);
    DefaultFileEnv().ReplaceFile(data->FileName(), oldBytes);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      env.Reset();
      env.SetHook([i](int index, TFileStep, const std::string&) {
        if (index == i) ::_exit(9);
        return 0;
      });
      data->Save();
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    const std::string now = FileBytes();
    EXPECT_TRUE(now == oldBytes || now == newBytes);
    // The next start reads it, and takes away what the killed save left.
    data->Load();
    EXPECT_EQ(Column(Copy("家庭成员及社会关系"), "A79__A7904")[0], now == newBytes ? "李国华" : "李国强");
    for (const auto& name : DefaultFileEnv().ListFolder(dir)) EXPECT_FALSE(TFileEnv::IsTempName(name)) << name;
  }
}

}  // namespace
