#pragma once
// A small program folder for the local supplier: the system tables (empty but for the
// supervisor's row), two user tables A01 and A05 (A05 refers to A01) and one code table.
// Everything beyond the bare table files is written through the supplier itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "data/lsupplier.h"
#include "base/testdialogs.h"
#include "data/supplierfiles.h"
#include "data/supplierlogin.h"
#include "data/supplierrequests.h"
#include "data/suppliertest_support.h"

namespace lsupplier_test {

struct Column {
  const char* name;
  TFieldType type;
  int size;
};

inline std::vector<std::pair<const char*, std::vector<Column>>> SystemTableColumns() {
  const Column s20{"", ftString, 20};
  auto S = [](const char* n, int size = 40) { return Column{n, ftString, size}; };
  auto I = [](const char* n) { return Column{n, ftInteger, 0}; };
  auto B = [](const char* n) { return Column{n, ftBoolean, 0}; };
  auto M = [](const char* n) { return Column{n, ftMemo, 0}; };
  (void)s20;
  return {
      {"L_User", {S("UserName", 20), S("UserFullName"), S("UserGroup", 20), B("IsSupervisor"), B("IsDisabled"),
                  S("Password", 20), S("UserVar1"), S("UserVar2"), S("UserVar3"), S("UserVar4"), S("UserVar5"),
                  S("UserVar6")}},
      {"L_Table", {S("TableName"), S("TableTitle", 60)}},
      {"L_Field", {S("TableName"), I("FieldIndex"), S("FieldName")}},
      {"L_Index", {S("TableName"), S("IndexName")}},
      {"L_Refer", {S("TableName"), S("ReferTable"), S("FieldNames", 255), S("ReferType", 10), S("ReferFields", 255)}},
      {"L_Query", {S("QueryName")}},
      {"L_DB", {S("DBID")}},
      {"L_MD", {S("DBID"), I("DataSetID")}},
      {"L_Group", {S("GroupName"), S("GroupTitle")}},
      {"L_View", {S("UserName"), S("DBID"), S("ViewName")}},
      {"L_Rights", {S("UserName"), S("TableName"), M("EditRights"), M("BrowseRight"), B("DeleteRight"), B("AppendRight")}},
      {"L_GRight", {S("GroupName"), S("TableName"), M("EditRights"), M("BrowseRight"), B("DeleteRight"), B("AppendRight")}},
      {"L_Code", {S("CodeName")}},
      {"L_Report", {S("ReportName"), S("DBID"), S("DataSet"), S("DynTitle")}},
      {"L_Chart", {S("ChartName"), S("DBID"), S("ChartDataSet")}},
      {"L_PriEdit", {S("IDENTIFY"), S("TableName")}},
      {"L_Edit", {S("IDENTIFY"), I("TableOrder"), S("Content")}},
      {"L_Menu", {S("MenuName"), I("IndexID")}},
      {"L_SysVar", {S("VarName"), S("VarCont")}},
      {"L_GenVar", {I("VarID"), S("VarName")}},
      {"L_Log", {Column{"LogTime", ftDateTime, 0}, S("LogEvent", 2), S("LogUser", 20), S("LogContent", 255)}},
      {"L_Class", {S("ClassID")}},
      {"L_Items", {S("ClassID"), S("ItemID")}},
      {"L_Map", {S("MapID")}},
      {"L_Module", {S("ModuleID")}},
      {"L_CodeID", {S("CodeID")}},
      {"L_UID", {S("UserName"), S("CodeID")}},
      {"L_GID", {S("GroupName"), S("CodeID")}},
      {"L_TAVSCP", {S("SCPNAME"), S("SCPDONE", 1)}},
      {"L_MDLVIEW", {S("UserID"), S("DBID"), M("ViewInfo")}},
  };
}

// A table file with the given columns and rows.
inline void WriteEmptyTable(const std::string& fileName, const std::vector<Column>& columns,
                            const std::vector<std::vector<Variant>>& rows = {}) {
  supplier_test::WriteTableFile(fileName, columns, rows);
}

// What a file holds now: the values of one column, in file order.
inline std::vector<std::string> FileColumn(const std::string& fileName, const char* column) {
  TKXClientDataSet ds;
  ds.SetFileEnv(DefaultFileEnv());
  ds.LoadFromFile(fileName);
  std::vector<std::string> out;
  for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(ds.FieldByName(column)->AsString());
  return out;
}

using supplier_test::MessageOf;

class LocalFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = supplier_test::MakeProgramFolder("lsupplier_");
    // Table files are still written and renamed for real; only the syncs, which the
    // file tests check on their own, are skipped to keep these tests fast.
    env.SetSyncEnabled(false);
    for (const auto& [name, columns] : SystemTableColumns()) {
      std::vector<std::vector<Variant>> rows;
      if (std::string(name) == "L_User")
        rows.push_back({"qelbox", "系统管理员", "admin", true, false, "qelbox", "", "", "", "", "", ""});
      WriteEmptyTable(dir + "LCLSys/" + name, columns, rows);
    }
    WriteEmptyTable(dir + "LCLUser/A01", {{"A01__ID", ftString, 10}, {"A01__NAME", ftString, 20}});
    WriteEmptyTable(dir + "LCLUser/A05", {{"A05__ID", ftString, 10}, {"A05__SEQ", ftInteger, 0}, {"A05__SCHOOL", ftString, 40}});
    WriteEmptyTable(dir + "LCLCode/XB", {{"Code", ftString, 10}, {"Meaning", ftString, 20}}, {{"1", "男"}, {"2", "女"}});
    Relogin(DefaultPresetLogin(), DefaultPresetLogin());
    Populate();
  }

  void TearDown() override {
    Stop();
    upgrade = nullptr;
    env.SetHook(nullptr);
    std::filesystem::remove_all(dir);
  }

  TLSupplyer& S() { return *supplier; }

  void AppendSystemRow(int type, const std::vector<std::pair<const char*, Variant>>& values) {
    auto ds = S().OpenSystemTable(static_cast<std::uint8_t>(type), "");
    ds->Append();
    for (const auto& [name, value] : values) ds->FieldByName(name)->SetValue(value);
    ds->Post();
  }

  // The rows every test starts from, written through the supplier.
  void Populate() {
    AppendSystemRow(stUser, {{"UserName", "clerk"}, {"UserFullName", "办事员"}, {"UserGroup", "staff"},
                             {"IsSupervisor", false}, {"IsDisabled", false}, {"Password", "Pw1"},
                             {"UserVar1", "v1"}, {"UserVar6", "v6"}});
    AppendSystemRow(stUser, {{"UserName", "off"}, {"UserGroup", "staff"}, {"IsSupervisor", false},
                             {"IsDisabled", true}, {"Password", "x"}});
    AppendSystemRow(stTable, {{"TableName", "A01"}, {"TableTitle", "人员基本情况"}});
    AppendSystemRow(stTable, {{"TableName", "A05"}, {"TableTitle", "学历"}});
    AppendSystemRow(stGroup, {{"GroupName", "staff"}});
    AppendSystemRow(stGroup, {{"GroupName", "admin"}});
    SetReference("N");
    auto a01 = S().OpenTable("A01", false, "", "A01__ID");
    a01->Open();
    a01->AppendRecord({"1", "张三"});
    a01->AppendRecord({"2", "李四"});
    auto a05 = S().OpenTable("A05", false, "", "");
    a05->Open();
    a05->AppendRecord({"1", 1, "北京大学"});
    a05->AppendRecord({"1", 2, "清华大学"});
    a05->AppendRecord({"2", 1, "南开大学"});
  }

  // A05 refers to A01 by ID with the reference type letter given.
  void SetReference(const char* letter) {
    auto ds = S().OpenSystemData(rqSysTable, "L_Refer", "TableName='A05'");
    if (ds->IsEmpty())
      ds->Append();
    else
      ds->Edit();
    ds->FieldByName("TableName")->SetAsString("A05");
    ds->FieldByName("ReferTable")->SetAsString("A01");
    ds->FieldByName("FieldNames")->SetAsString("A05__ID");
    ds->FieldByName("ReferFields")->SetAsString("A01__ID");
    ds->FieldByName("ReferType")->SetAsString(letter);
    ds->Post();
  }

  // Starts the supplier again, logged in as user (an empty name: through loginDialogs);
  // the one before stops first. Raises what the start raised, leaving none.
  void Relogin(const std::string& user, const std::string& password) {
    Stop();
    TSupplierStartValues login;
    login.PresetUserName = user;
    login.PresetPassword = password;
    login.DataSourceName = "Local";
    login.Dialogs = loginDialogs;
    login.MessageBoxes = &dialogs;
    login.IdleDriver = idleDriver;
    supplier = TBaseSupplyer::CreateWith<TLSupplyer>(login, dir, env, upgrade);
  }
  void Stop() { supplier.reset(); }
  bool Stopped() const { return !supplier; }

  std::string UserFile(const char* table) { return dir + "LCLUser/" + table; }
  std::string SysFile(const char* table) { return dir + "LCLSys/" + table; }

  std::string dir;
  // The supplier's files go through env; tests make its steps fail.
  TFaultFileEnv env{DefaultFileEnv()};
  // The upgrade pass the login runs first (none by default).
  std::function<void(TLSupplyer&)> upgrade;
  // The login dialogs a start without a preset login asks (none: it counts as cancelled).
  TLoginDialogs loginDialogs;
  // The supplier's message boxes.
  TRecordedDialogs dialogs;
  // What drives the supplier's idle runner (none: nothing, but the test's steps).
  TIdleDriverFactory idleDriver;
  std::unique_ptr<TLSupplyer> supplier;
};

inline std::vector<std::string> Values(TDataSet& ds, const char* field) {
  std::vector<std::string> out;
  for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(ds.FieldByName(field)->AsString());
  return out;
}

}  // namespace lsupplier_test
