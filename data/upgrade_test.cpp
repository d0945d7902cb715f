#include "data/upgrade.h"

#include <map>

#include "data/dicttest_fixture.h"

namespace {

using namespace dict_test;

std::string ReportHead(const std::string& db, const std::string& ds) {
  TMemoryStream s;
  s.WriteU16(12);
  s.WriteI32(0);
  WriteStreamString(s, db);
  WriteStreamString(s, ds);
  return s.Bytes();
}

std::string ChartHead(std::uint16_t signature, const std::string& db, const std::string& ds) {
  TMemoryStream s;
  s.WriteU16(signature);
  WriteStreamString(s, db);
  WriteStreamString(s, ds);
  return s.Bytes();
}


// System tables in the layout of an older version, with report and chart rows.
class Upgrade : public DictFolder {
 protected:
  TStoredHeadReaders HeadReaders() override { return StoredHeadReaders(); }

  void ExtraDescriptions() override {
    WriteTable(SysFile("L_Report"), {S("ReportName"), Blob("ReportFormat"), S("DynTitle")},
               {{"人员名册", ReportHead("人事库", "A01"), ""},
                {"空表", Variant::Null(), ""},
                {"坏表", std::string("\x0c\x00\xff\xff", 4), ""},
                {"新版本", ReportHead("x", "y").replace(0, 1, "\x0d"), ""}});
    WriteTable(SysFile("L_Chart"), {S("ChartName"), Blob("ChartFormat")},
               {{"年龄图", ChartHead(0x9090, "人事库", "A05")}, {"坏图", ChartHead(0x9091, "x", "y")}});
    WriteTable(SysFile("L_DB"), {S("DBID"), S("DBName")}, {{"人事库", "人事"}, {"工资库", "工资"}});
    WriteTable(SysFile("L_MD"), {S("DBID"), I("DataSetID")});
    WriteTable(SysFile("L_Group"), {S("GroupName", 20), S("GroupVar1", 100)}, {{"admin", ""}, {"staff", "v"}});
    WriteTable(SysFile("L_TAVSCP"), {S("SCPNAME", 40), S("SCPDONE", 1)}, {{"S1", "1"}});
    std::filesystem::remove(SysFile("L_MDLVIEW"));
  }

  std::vector<std::string> sysFiles() {
    return {"L_Report", "L_Chart", "L_Table", "L_MD", "L_DB", "L_Group", "L_TAVSCP", "L_MDLVIEW"};
  }
};

TEST_F(Upgrade, OldLayoutIsBroughtUpToDate) {
  // The login of SetUp ran the login pass, the data context's start the start-up pass.
  EXPECT_EQ(FileRows(SysFile("L_Report"), {"ReportName", "DBID", "DataSet", "DataSheetShow", "Show"}),
            (std::vector<std::string>{"人员名册|人事库|A01|False|True|", "空表|<null>|<null>|False|True|",
                                      "坏表|<null>|<null>|False|True|", "新版本|<null>|<null>|False|True|"}));
  EXPECT_EQ(FileRows(SysFile("L_Chart"), {"ChartName", "DBID", "ChartDataSet"}),
            (std::vector<std::string>{"年龄图|人事库|A05|", "坏图|<null>|<null>|"}));
  EXPECT_EQ(FileRows(SysFile("L_DB"), {"DBID", "DBDiscript", "Show"}),
            (std::vector<std::string>{"人事库|<null>|True|", "工资库|<null>|True|"}));
  EXPECT_EQ(FileRows(SysFile("L_MD"), {"FixedFilters"}).size(), 0u);
  TKXClientDataSet md;
  md.SetFileEnv(DefaultFileEnv());
  md.LoadFromFile(SysFile("L_MD"));
  EXPECT_EQ(md.FieldByName("FixedFilters")->DataType(), ftMemo);
  // GroupVar1 is there: the group table is left as it is.
  EXPECT_EQ(FileRows(SysFile("L_Group"), {"GroupName", "GroupVar1", "GroupVar2"}),
            (std::vector<std::string>{"admin||<none>|", "staff|v|<none>|"}));
  EXPECT_EQ(FileRows(SysFile("L_TAVSCP"), {"SCPNAME", "SCPDONE", "SCPRES", "SCPFORM", "PROT"}),
            (std::vector<std::string>{"S1|1|<null>|<null>|<null>|"}));
  EXPECT_EQ(FileRows(SysFile("L_MDLVIEW"), {"UserID", "DBID", "ViewInfo"}).size(), 0u);
  // The rows whose heads could not be read are named in the operation log.
  const auto log = FileRows(SysFile("L_Log"), {"LogContent"});
  auto logged = [&](const std::string& name) {
    for (const auto& l : log)
      if (l.find(name) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(logged("坏表"));
  EXPECT_TRUE(logged("新版本"));
  EXPECT_TRUE(logged("坏图"));
  EXPECT_FALSE(logged("空表"));
}

TEST_F(Upgrade, ASecondRunChangesNothing) {
  std::map<std::string, std::string> before;
  for (const auto& f : sysFiles()) before[f] = FileBytes(SysFile(f));
  Start();
  for (const auto& f : sysFiles()) EXPECT_EQ(FileBytes(SysFile(f)), before[f]) << f;
  EXPECT_FALSE(std::filesystem::exists(SysFile("L_DB_Old")));
}

TEST_F(Upgrade, MissingNewTablesAreCreatedAgain) {
  std::filesystem::remove(SysFile("L_MDLVIEW"));
  Start();
  EXPECT_TRUE(std::filesystem::exists(SysFile("L_MDLVIEW")));
  EXPECT_TRUE(FileRows(SysFile("L_MDLVIEW"), {"UserID"}).empty());
}

TEST_F(Upgrade, AMissingTableFailsTheLogin) {
  std::filesystem::remove(SysFile("L_MD"));
  EXPECT_NE(MessageOf([&] { Start(); }), "");
  EXPECT_EQ(data, nullptr);
}

// Every write of the passes fails in turn: the login fails, the table keeps its old
// bytes whole, and the next start completes the work.
TEST_F(Upgrade, EveryStepFailingLeavesTheOriginal) {
  Stop();
  const std::vector<std::string> tables = {"L_TAVSCP", "L_MDLVIEW", "L_Report", "L_Chart", "L_MD", "L_DB"};
  for (const std::string& failing : tables) {
    for (int how = 0; how < 2; ++how) {  // the write fails, or the flush before the rename
      // Back to the old layout.
      ExtraDescriptions();
      std::map<std::string, std::string> before;
      for (const auto& f : sysFiles()) before[f] = FileBytes(SysFile(f));
      const TFileStep step = how == 0 ? TFileStep::Write : TFileStep::Sync;
      fileEnv.SetHook([&](int, TFileStep s, const std::string& path) {
        return s == step && path.find("/LCLSys/." + failing + ".tmp-") != std::string::npos ? EIO : 0;
      });
      EXPECT_NE(MessageOf([&] { Start(); }), "") << failing << " " << how;
      fileEnv.SetHook(nullptr);
      if (failing != "L_MDLVIEW") {
        EXPECT_EQ(FileBytes(SysFile(failing)), before[failing]) << failing << " " << how;
      } else {
        EXPECT_FALSE(std::filesystem::exists(SysFile(failing))) << how;
      }
      for (const auto& e : std::filesystem::directory_iterator(dir + "LCLSys"))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
      // The next start does everything.
      EXPECT_EQ(MessageOf([&] { Start(); }), "") << failing << " " << how;
      EXPECT_EQ(FileRows(SysFile("L_Report"), {"DBID", "Show"})[0], "人事库|True|");
      EXPECT_EQ(FileRows(SysFile("L_DB"), {"Show"})[0], "True|");
      Stop();
    }
  }
}

// Each write, rename and removal of both passes fails in turn, and the process is killed
// at each rename and removal, with a set-aside copy of a table beside it as well: every
// system table reads back, as it was or brought up to date, and the next run completes
// the work.
TEST_F(Upgrade, EveryChangingStepFailedOrKilledLeavesEveryTableWhole) {
  Stop();
  ExtraDescriptions();
  DefaultFileEnv().ReplaceFile(SysFile("L_DB_Old"), FileBytes(SysFile("L_DB")));
  std::map<std::string, std::string> before;
  for (const auto& e : std::filesystem::directory_iterator(dir + "LCLSys"))
    before[e.path().filename().string()] = FileBytes(e.path().string());
  TFaultFileEnv quick{DefaultFileEnv()};
  quick.SetSyncEnabled(false);
  auto oldLayout = [&] {
    for (const auto& e : std::filesystem::directory_iterator(dir + "LCLSys"))
      if (!before.count(e.path().filename().string())) std::filesystem::remove(e.path());
    for (const auto& [name, bytes] : before) quick.ReplaceFile(SysFile(name), bytes);
  };
  auto passes = [&] {
    TLSupplyer s(dir, fileEnv);
    UpgradeSystemTablesAtLogin(s, HeadReaders());
    AddStartupColumns(s);
  };
  auto check = [&](const std::string& what) {
    for (const auto& f : sysFiles()) {
      const auto old = before.find(f);
      const bool there =
          std::filesystem::exists(SysFile(f)) || (f == "L_DB" && std::filesystem::exists(SysFile("L_DB_Old")));
      if (old != before.end()) {
        EXPECT_TRUE(there) << f << " " << what;
      }
      const std::string now = FileBytes(SysFile(f));
      if (!now.empty() && (old == before.end() || now != old->second)) {
        EXPECT_NO_THROW(FileRows(SysFile(f), {})) << f << " " << what;
      }
    }
    passes();
    EXPECT_EQ(FileRows(SysFile("L_Report"), {"DBID", "Show"})[0], "人事库|True|") << what;
    EXPECT_EQ(FileRows(SysFile("L_DB"), {"DBID", "Show"}), (std::vector<std::string>{"人事库|True|", "工资库|True|"}))
        << what;
    EXPECT_EQ(FileRows(SysFile("L_Group"), {"GroupVar5"}).size(), 2u) << what;
    for (const auto& e : std::filesystem::directory_iterator(dir + "LCLSys")) {
      EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path() << what;
      EXPECT_EQ(e.path().filename().string().find("_Old"), std::string::npos) << e.path() << what;
    }
  };
  // The log is no table of the upgrade. A kill leaves what the failure of the same step
  // leaves, but for a temporary file: the kills are made where a file changes its name
  // or goes.
  auto changing = [](TFileStep step, const std::string& path) {
    return (step == TFileStep::Write || step == TFileStep::Rename || step == TFileStep::Remove) &&
           path.find("L_Log") == std::string::npos;
  };
  auto switching = [&](TFileStep step, const std::string& path) {
    return step != TFileStep::Write && changing(step, path);
  };
  ForEachChangingStepFailedOrKilled(fileEnv, oldLayout, passes, check, changing, switching);
}

TEST_F(Upgrade, TablesLeftAsOldAreRecovered) {
  Stop();
  const std::string db = FileBytes(SysFile("L_DB"));
  std::filesystem::rename(SysFile("L_DB"), SysFile("L_DB_Old"));
  Start();
  EXPECT_FALSE(std::filesystem::exists(SysFile("L_DB_Old")));
  EXPECT_EQ(FileBytes(SysFile("L_DB")), db);
  Stop();
  std::filesystem::copy_file(SysFile("L_Report"), SysFile("L_Report_Old"));
  Start();
  EXPECT_FALSE(std::filesystem::exists(SysFile("L_Report_Old")));
  // A table file cut short beside its set-aside copy: the copy goes back.
  Stop();
  std::filesystem::rename(SysFile("L_DB"), SysFile("L_DB_Old"));
  DefaultFileEnv().ReplaceFile(SysFile("L_DB"), db.substr(0, db.size() / 2));
  Start();
  EXPECT_FALSE(std::filesystem::exists(SysFile("L_DB_Old")));
  EXPECT_EQ(FileBytes(SysFile("L_DB")), db);
}

}  // namespace
