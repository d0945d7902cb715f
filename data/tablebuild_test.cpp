#include "data/dictedit.h"

#include <cstring>
#include <functional>
#include <map>

#include "data/dicttest_fixture.h"

namespace {

using namespace dict_test;

using TableBuild = DictFolder;



TEST_F(TableBuild, RebuildKeepsEveryRowWithAFieldInsertedInTheMiddle) {
  TKXEditDataSetInfo e(&Dict().InfoByName("A05"));
  TKXFieldInfo degree;
  degree.FieldName = "A05__DEGREE";
  degree.DisplayName = "学位";
  degree.FieldType = ftString;
  degree.FieldSize = 10;
  e.Fields().InsertField(1, degree);
  e.Indexes().AddIndex({"IX_SCHOOL", "A05__SCHOOL", kIxDescending, 0});
  e.RebuildAndSave();
  EXPECT_EQ(FileRows(UserFile("A05"), {"A05__A0100", "A05__DEGREE", "A05__SEQ", "A05__SCHOOL"}),
            (std::vector<std::string>{"P1|<null>|1|北京大学|", "P1|<null>|2|清华大学|"}));
  TKXClientDataSet file;
  file.SetFileEnv(DefaultFileEnv());
  file.LoadFromFile(UserFile("A05"));
  EXPECT_EQ(file.Fields()[1]->FieldName(), "A05__DEGREE");
  Dict().Reload();
  EXPECT_EQ(Dict().InfoByName("A05").GetFieldInfos().GetCount(), 4);
}

TEST_F(TableBuild, RebuildWithAFieldDroppedAndTypesKept) {
  TKXEditDataSetInfo e(&Dict().InfoByName("A01"));
  e.Fields().DeleteField(e.Fields().IndexOfName("A01__A0101"));
  e.RebuildAndSave();
  EXPECT_EQ(FileRows(UserFile("A01"), {"A01__A0100", "A01__A0101", "A01__A0111", "A01__AGE", "A01__MEMO", "A01__DY"}),
            (std::vector<std::string>{"P1|<none>|1980/05/01|40|备注一|True|", "P2|<none>|<null>|30|<null>|False|"}));
}

TEST_F(TableBuild, CreateTableReplacesAnExistingFileWithAnEmptyTable) {
  TKXEditDataSetInfo e(&Dict().InfoByName("A05"));
  e.CreateTable();
  EXPECT_TRUE(FileRows(UserFile("A05"), {"A05__A0100"}).empty());
  EXPECT_TRUE(e.Builded);
}

TEST_F(TableBuild, NewTableFromADescription) {
  TKXEditDataSetInfo e(nullptr);
  e.Table.TableName = "C01";
  e.Table.TableTitle = "证件";
  TKXFieldInfo f;
  f.FieldName = "C01__ID";
  f.FieldType = ftString;
  f.FieldSize = 18;
  f.IsPKField = 255;
  f.Required = 1;
  e.Fields().AddField(f);
  f = TKXFieldInfo();
  f.FieldName = "C01__DOC";
  f.FieldType = kDictDocumentType;
  e.Fields().AddField(f);
  e.CreateAndSave();
  TKXClientDataSet file;
  file.SetFileEnv(DefaultFileEnv());
  file.LoadFromFile(UserFile("C01"));
  EXPECT_EQ(file.FieldByName("C01__DOC")->DataType(), ftBlob);
  EXPECT_EQ(file.FieldByName("C01__ID")->Size(), 18);
  Dict().Reload();
  EXPECT_TRUE(Dict().InfoByName("C01").Builded);
  EXPECT_EQ(Dict().InfoByName("C01").GetFieldInfos().FieldInfo(1).FieldType, kDictDocumentType);
}

// A built table keeps its primary index in its file: a second record with the same key is
// refused, also once the supplier has started again and read the file anew.
TEST_F(TableBuild, ABuiltTableRefusesADuplicateKeyAlsoAfterARestart) {
  TKXEditDataSetInfo e(&Dict().InfoByName("A05"));
  e.RebuildAndSave();
  auto appendDuplicate = [&] {
    auto a05 = Sup().OpenTable("A05", false, "", "");
    a05->Open();
    return MessageOf([&] { a05->AppendRecord({"P1", 2, "另一所"}); });
  };
  EXPECT_NE(appendDuplicate().find("Key violation."), std::string::npos);
  Start();
  EXPECT_NE(appendDuplicate().find("Key violation."), std::string::npos);
  EXPECT_EQ(FileRows(UserFile("A05"), {"A05__A0100", "A05__SEQ", "A05__SCHOOL"}),
            (std::vector<std::string>{"P1|1|北京大学|", "P1|2|清华大学|"}));
  // Another key still goes in.
  auto a05 = Sup().OpenTable("A05", false, "", "");
  a05->Open();
  a05->AppendRecord({"P1", 3, "复旦大学"});
  a05->Close();
  EXPECT_EQ(FileRows(UserFile("A05"), {"A05__SEQ"}).size(), 3u);
}

TEST_F(TableBuild, AFailedWriteLeavesTheOldTable) {
  const std::string before = FileBytes(UserFile("A05"));
  TKXEditDataSetInfo e(&Dict().InfoByName("A05"));
  e.Fields().DeleteField(2);
  fileEnv.SetHook([](int, TFileStep step, const std::string&) { return step == TFileStep::Write ? ENOSPC : 0; });
  EXPECT_NE(MessageOf([&] { e.RebuildAndSave(); }).find(fileio::ErrorText(ENOSPC)), std::string::npos);
  fileEnv.SetHook(nullptr);
  EXPECT_EQ(FileBytes(UserFile("A05")), before);
  // A value that does not fit its new type stops the rebuild before anything is written.
  TKXEditDataSetInfo t(&Dict().InfoByName("A05"));
  TKXFieldInfo school;
  t.Fields().GetFieldInfo(2, school);
  school.FieldType = ftInteger;
  t.Fields().SetFieldInfo(2, school);
  EXPECT_NE(MessageOf([&] { t.RebuildAndSave(); }), "");
  EXPECT_EQ(FileBytes(UserFile("A05")), before);
}

// A table whose file does not read is not rebuilt: the refusal names the table by its title
// and its file, and the file stays as it is.
TEST_F(TableBuild, ARebuildOfATableWhoseFileDoesNotReadNamesItAndChangesNothing) {
  std::string damaged = FileBytes(UserFile("A05"));
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
  DefaultFileEnv().ReplaceFile(UserFile("A05"), damaged);
  TKXEditDataSetInfo e(&Dict().InfoByName("A05"));
  e.Fields().DeleteField(2);
  const std::string said = MessageOf([&] { e.RebuildAndSave(); });
  EXPECT_EQ(said.rfind("数据表“学历”（文件 LCLUser/A05）不能读取：", 0), 0u) << said;
  EXPECT_EQ(FileBytes(UserFile("A05")), damaged);
}

// Building, emptying or removing a table file, with each changing step failing or the
// process killed there: the table is whole, old or new, and no temporary file stays
// once the folder is opened again.
TEST_F(TableBuild, EveryStepOfBuildingOrRemovingATableFailedOrKilledLeavesOldOrNew) {
  const std::string file = UserFile("A05");
  const std::string before = FileBytes(file);
  struct Case {
    const char* name;
    std::function<void()> op;
    std::vector<std::string> after;  // the new rows; none: the file is gone
  };
  const Case cases[] = {
      {"a rebuild without a field",
       [this] {
         TKXEditDataSetInfo e(&Dict().InfoByName("A05"));
         e.Fields().DeleteField(2);
         Sup().BuildTable(e, false);
       },
       {"P1|1|<none>|", "P1|2|<none>|"}},
      {"an emptied table",
       [this] {
         TKXEditDataSetInfo e(&Dict().InfoByName("A05"));
         Sup().CreateTable(e);
       },
       {}},
      {"a removed table", [this] { Sup().DeleteTable("A05"); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool removes = std::string(c.name) == "a removed table";
    // Each run starts from a new file: one killed between its rename and its mode keeps
    // the temporary's private mode, and a later write would keep that.
    ForEachChangingStepFailedOrKilled(
        fileEnv,
        [&] {
          std::filesystem::remove(file);
          DefaultFileEnv().ReplaceFile(file, before);
        },
        c.op,
        [&](const std::string& what) {
          std::string now;
          const bool exists = DefaultFileEnv().ReadFileIfExists(file, now);
          if (!exists) {
            EXPECT_TRUE(removes) << what;
          } else if (now != before) {
            EXPECT_EQ(FileRows(file, {"A05__A0100", "A05__SEQ", "A05__SCHOOL"}), c.after) << what;
          }
          DefaultFileEnv().RemoveStaleTempsOf(file);
          std::vector<std::string> names = DefaultFileEnv().ListFolder(dir + "LCLUser");
          std::erase(names, std::string(FolderCommitLockName));  // stays once made
          EXPECT_EQ(names.size(), exists ? 3u : 2u) << what;
        });
  }
}

// A table rebuilt, emptied (as a restore does first) or written over while the user tables'
// commit lock cannot be had is refused in words that say nothing changed: the file, the
// description and the rows open stay as they were, and the same goes through once the
// lock is there.
TEST_F(TableBuild, ABuildWithoutTheCommitLockChangesNothing) {
  const std::string rebuilt = "数据表“学历”没有重建，数据没有任何改动：";
  const struct {
    const char* what;
    std::function<void()> op;
    std::string refused;
  } cases[] = {
      {"a field added",
       [this] {
         TKXEditDataSetInfo e(&Dict().InfoByName("A05"));
         TKXFieldInfo degree;
         degree.FieldName = "A05__DEGREE";
         degree.FieldType = ftString;
         degree.FieldSize = 10;
         e.Fields().AddField(degree);
         e.RebuildAndSave();
       },
       rebuilt},
      {"an index made",
       [this] {
         TKXEditDataSetInfo e(&Dict().InfoByName("A05"));
         e.Indexes().AddIndex({"IX_SCHOOL", "A05__SCHOOL", 0, 0});
         e.RebuildAndSave();
       },
       rebuilt},
      {"emptied",
       [this] {
         TKXEditDataSetInfo e(&Dict().InfoByName("A05"));
         e.CreateAndSave();
       },
       rebuilt},
      {"a dataset saved over it",
       [this] {
         auto a05 = Sup().OpenTable("A05", false, "", "");
         a05->Open();
         Sup().SaveDataSetToFile(*a05, UserFile("A05"), false);
       },
       "数据表“学历”没有写入，数据没有任何改动："},
  };
  std::map<std::string, std::string> stored;  // the table and its description
  for (const std::string& file : {UserFile("A05"), SysFile("L_Table"), SysFile("L_Field"), SysFile("L_Index")})
    stored[file] = FileBytes(file);
  const std::string before = stored[UserFile("A05")];
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Stop();
    for (const auto& [file, bytes] : stored) DefaultFileEnv().ReplaceFile(file, bytes);
    Start();
    auto schools = Sup().OpenTable("A05", false, "", "");
    schools->Open();
    fileEnv.SetHook([](int, TFileStep step, const std::string& path) {
      return step == TFileStep::Lock && path.ends_with(FolderCommitLockName) ? EIO : 0;
    });
    const std::string refusal = MessageOf(c.op);
    fileEnv.SetHook(nullptr);
    EXPECT_EQ(refusal.rfind(c.refused, 0), 0u) << refusal;
    EXPECT_TRUE(FileBytes(UserFile("A05")) == before);
    Dict().Reload();
    EXPECT_EQ(Dict().InfoByName("A05").GetFieldInfos().GetCount(), 3);
    EXPECT_EQ(Dict().InfoByName("A05").GetIndexInfos().GetCount(), 0);
    EXPECT_EQ(schools->RecordCount(), 2);
    schools->AppendRecord({"P1", 3, "复旦大学"});
    EXPECT_EQ(FileRows(UserFile("A05"), {"A05__SEQ"}).size(), 3u);
    schools.reset();
    EXPECT_EQ(MessageOf(c.op), "");
  }
}

TEST_F(TableBuild, DeletingTableFiles) {
  Sup().DeleteTable("NOFILE");
  Sup().DeleteTable("A05");
  EXPECT_FALSE(std::filesystem::exists(UserFile("A05")));
  Sup().DeleteCodeTable("XB");
  EXPECT_FALSE(std::filesystem::exists(CodeFile("XB")));
  EXPECT_NE(MessageOf([&] { Sup().DeleteTable("../LCLSys/L_User"); }), "");
  EXPECT_TRUE(std::filesystem::exists(SysFile("L_User")));
}

TEST_F(TableBuild, SaveDataSetToFile) {
  auto a05 = Sup().OpenTable("A05", false, "", "");
  a05->Open();
  a05->Last();
  const std::string out = dir + "LCLUser/out.cds";
  Sup().SaveDataSetToFile(*a05, out, true);  // no file yet: just the rows
  EXPECT_EQ(FileRows(out, {"A05__SEQ"}), (std::vector<std::string>{"1|", "2|"}));
  EXPECT_EQ(a05->FieldByName("A05__SEQ")->AsInteger(), 2);  // the caller's place is kept
  // The file keeps the table's key index: rows whose keys it holds already are refused,
  // and the file stays as it was.
  EXPECT_NE(MessageOf([&] { Sup().SaveDataSetToFile(*a05, out, true); }).find("Key violation."), std::string::npos);
  EXPECT_EQ(FileRows(out, {"A05__SEQ"}), (std::vector<std::string>{"1|", "2|"}));
  a05->AppendRecord({"P1", 3, "复旦大学"});
  a05->First();
  a05->Delete();
  a05->Delete();
  Sup().SaveDataSetToFile(*a05, out, true);
  EXPECT_EQ(FileRows(out, {"A05__SEQ"}), (std::vector<std::string>{"1|", "2|", "3|"}));
  Sup().SaveDataSetToFile(*a05, out, false);
  EXPECT_EQ(FileRows(out, {"A05__SEQ"}), (std::vector<std::string>{"3|"}));
  Sup().SaveDataSetToFile(*a05, dir + "LCLCode/out.XML", false);
  EXPECT_EQ(FileBytes(dir + "LCLCode/out.XML").substr(0, 5), "<?xml");
  TKXClientDataSet foreign;
  Sup().SaveDataSetToFile(foreign, dir + "LCLUser/none.cds", false);  // nothing for other datasets
  EXPECT_FALSE(std::filesystem::exists(dir + "LCLUser/none.cds"));
}

// Only the program's table folders take a dataset's file.
TEST_F(TableBuild, SaveDataSetToFileStaysInTheTableFolders) {
  auto a05 = Sup().OpenTable("A05", false, "", "");
  a05->Open();
  const std::string outside[] = {dir + "out.cds", dir + "LCLUser/../out.cds", dir + "LCLUser/sub/out.cds",
                                 dir + "LCLUser/../../dict-out.cds", "out.cds", dir + "LCLUser/"};
  for (const auto& name : outside) {
    auto file = [&] { return std::filesystem::is_regular_file(name) ? FileBytes(name) : std::string("none"); };
    const std::string before = file();
    EXPECT_NE(MessageOf([&] { Sup().SaveDataSetToFile(*a05, name, false); }), "") << name;
    EXPECT_EQ(file(), before) << name;
  }
  Sup().SaveDataSetToFile(*a05, dir + "LCLSys/../LCLUser/copy", false);
  EXPECT_EQ(FileRows(UserFile("copy"), {"A05__SEQ"}), (std::vector<std::string>{"1|", "2|"}));
}

TEST_F(TableBuild, AddCodeClass) {
  TCodeClassDef def;
  def.Title = "民族";
  def.CodeName = "MZ";
  def.LayerCount = 1;
  def.Layers = {2, 0, 0, 0};
  def.MeanLen = 20;
  def.ExtraFields = {{"PY", "拼音", ftString, 10}};
  def.ExtraFieldCount = 1;
  defaultData.reset();  // the supplier adds to the code base of its own data, default or not
  Sup().AddCodeClass(def, true);
  TCodeClass* mz = Codes().FindCodeClass("民族");
  ASSERT_NE(mz, nullptr);
  EXPECT_EQ(mz->CodeLen(), 2);
  EXPECT_EQ(mz->GetCodeDataSet()->FieldByName("PY")->DisplayLabel(), "拼音");
  auto row = Sup().OpenSystemData(rqSysTable, "L_Code", "Title='民族'");
  EXPECT_EQ(row->FieldByName("Others")->AsString(), "PY,拼音,A10");
  EXPECT_EQ(row->FieldByName("Layer1")->AsInteger(), 2);

  EXPECT_EQ(MessageOf([&] { Sup().AddCodeClass(def, true); }), "名称为 民族 的代码字典已经存在");
  def.Title = "民族二";
  EXPECT_EQ(MessageOf([&] { Sup().AddCodeClass(def, true); }), "数据库名称为 MZ 的代码字典已经存在");
  def.CodeName = "MZ2";
  def.Layers = {0, 0, 0, 0};
  EXPECT_EQ(MessageOf([&] { Sup().AddCodeClass(def, true); }), "代码字典：民族二 的代码长度定义错误");
  Start("clerk", "Pw1");
  EXPECT_EQ(MessageOf([&] { Sup().AddCodeClass(def, true); }), "超级用户使用的功能，一般用户不能使用");
}

}  // namespace
