#pragma once
// A small personnel configuration for the dictionary tests: the system tables with the
// columns the dictionary reads, two code dictionaries, three described user tables and
// their rows.
//
//   XB   "性别"      one level of 1 character      1 男, 2 女
//   XZQH "行政区划"  levels 2, 4, 6; extra column JC (简称)
//   B01  单位   B01__B0101 key, B01__B0105 name, B01__B0110 region (code XZQH, partial)
//   A01  人员   A01__A0100 key, A01__A0101 name (required), A01__A0107 sex (code XB),
//               A01__A0111 birth date, A01__A0130 unit (refers to B01, meaning B0105),
//               A01__AGE 18..70, A01__PHOTO picture, A01__MEMO memo, A01__DY logical
//   A05  学历   A05__A0100 + A05__SEQ key, A05__SCHOOL; A05__A0100 refers to A01
//
// The fixture makes its own data context, as the program's start does, and installs it as
// the process default for the code that still reaches for it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "data/codebase.h"
#include "base/testdialogs.h"
#include "data/dictcatalog.h"
#include "data/dictionary.h"
#include "data/datacontext.h"
#include "data/lsupplier.h"
#include "data/supplierfiles.h"
#include "data/supplierrequests.h"
#include "data/suppliersettings.h"
#include "data/suppliertest_support.h"

namespace dict_test {

struct Column {
  std::string name;
  TFieldType type;
  int size = 0;
};

inline Column S(const char* n, int size = 40) { return {n, ftString, size}; }
inline Column I(const char* n) { return {n, ftInteger, 0}; }
inline Column B(const char* n) { return {n, ftBoolean, 0}; }
inline Column M(const char* n) { return {n, ftMemo, 0}; }
inline Column Blob(const char* n) { return {n, ftBlob, 0}; }

inline std::vector<std::pair<std::string, std::vector<Column>>> SystemTables() {
  return {
      {"L_User", {S("UserName", 20), S("UserFullName"), S("UserGroup", 20), B("IsSupervisor"), B("IsDisabled"),
                  S("Password", 20), S("UserVar1"), S("UserVar2"), S("UserVar3"), S("UserVar4"), S("UserVar5"),
                  S("UserVar6")}},
      {"L_Table", {S("TableName"), S("TableTitle"), B("IsQuery"), S("BaseName"), B("Builded"), B("Changed"),
                   M("Mappings"), M("ValidExprs"), B("EnableVal"), I("UpdateSeq"), Blob("CarryInfo"),
                   Blob("QUICKDATA")}},
      {"L_Field", {S("TableName"), I("FieldIndex"), S("FieldName", 20), S("DisplayName", 20), S("FieldType", 10),
                   I("FieldSize"), B("IsPKField"), B("Required"), S("MinValue", 30), S("MaxValue", 30),
                   S("EditMask", 30), B("SysRqr"), S("AssistExpr", 255)}},
      {"L_Index", {S("TableName"), S("IndexName", 20), S("IndexFields", 255), B("IsUnique"), B("IsDescending")}},
      {"L_Refer", {S("TableName"), S("ReferTable"), S("FieldNames", 255), B("Visible"), B("HideOrg"),
                   S("ReferType", 1), S("ReferFields", 255), S("ReferIndex", 20), S("MeanFields", 255),
                   S("MeanTitles", 255)}},
      {"L_Query", {S("QueryName"), S("IntoTable"), M("Statement"), M("BaseCondition"), M("SqlOrder")}},
      {"L_DB", {S("DBID"), S("DBName")}},
      {"L_MD", {S("DBID"), I("DataSetID")}},
      {"L_Group", {S("GroupName", 20), S("GroupVar1", 100), S("GroupVar2", 100), S("GroupVar3", 100),
                   S("GroupVar4", 100), S("GroupVar5", 100)}},
      {"L_View", {S("UserName"), S("DBID"), S("ViewName")}},
      {"L_Rights", {S("UserName", 20), S("TableName"), M("EditRights"), M("BrowseRight"), B("DeleteRight"),
                    B("AppendRight")}},
      {"L_GRight", {S("GroupName", 20), S("TableName"), M("EditRights"), M("BrowseRight"), B("DeleteRight"),
                    B("AppendRight")}},
      {"L_Code", {S("Title", 20), S("CodeName", 10), I("LayerCount"), I("MeanLen"), I("Layer1"), I("Layer2"),
                  I("Layer3"), I("Layer4"), M("Others")}},
      {"L_Report", {S("ReportName"), Blob("ReportFormat"), S("DynTitle")}},
      {"L_Chart", {S("ChartName"), Blob("ChartFormat")}},
      {"L_PriEdit", {S("IDENTIFY"), S("TableName")}},
      {"L_Edit", {S("IDENTIFY"), I("TableOrder"), S("Content")}},
      {"L_Menu", {S("MenuName"), I("IndexID")}},
      {"L_SysVar", {S("VarName"), S("VarCont")}},
      {"L_GenVar", {I("VarID")}},
      {"L_Log", {Column{"LogTime", ftDateTime, 0}, S("LogEvent", 2), S("LogUser", 20), S("LogContent", 255)}},
      {"L_Class", {S("ClassID")}},
      {"L_Items", {S("ClassID"), S("ItemID")}},
      {"L_Map", {S("MapID")}},
      {"L_Module", {S("ModuleID")}},
      {"L_CodeID", {S("CodeID")}},
      {"L_UID", {S("UserName"), S("CodeID")}},
      {"L_GID", {S("GroupName"), S("CodeID")}},
      {"L_TAVSCP", {S("SCPNAME", 40), S("PROT", 25), S("SCPDONE", 1), Blob("SCPPRG"), Blob("SCPRES"),
                    Blob("SCPFORM")}},
      {"L_MDLVIEW", {S("UserID", 20), S("DBID"), Blob("ViewInfo")}},
  };
}

// A table file with the given columns and rows (the supplier's own file format).
inline void WriteTable(const std::string& fileName, const std::vector<Column>& columns,
                       const std::vector<std::vector<Variant>>& rows = {}) {
  supplier_test::WriteTableFile(fileName, columns, rows);
}

// The rows of a table file, each the given columns' texts joined by "|" ("<null>" for an
// empty value, "<none>" for a column the file lacks).
inline std::vector<std::string> FileRows(const std::string& file, const std::vector<const char*>& columns) {
  TKXClientDataSet ds;
  ds.SetFileEnv(DefaultFileEnv());
  ds.LoadFromFile(file);
  std::vector<std::string> out;
  for (ds.First(); !ds.Eof(); ds.Next()) {
    std::string row;
    for (const char* c : columns) {
      TField* f = ds.FindField(c);
      row += (f ? (f->IsNull() ? "<null>" : f->AsString()) : "<none>") + std::string("|");
    }
    out.push_back(row);
  }
  return out;
}

// The bytes of a file; empty when it is missing.
inline std::string FileBytes(const std::string& file) {
  std::string bytes;
  DefaultFileEnv().ReadFileIfExists(file, bytes);
  return bytes;
}

// Runs op to learn its file steps; then, for every step that changes something, once
// with that step failing (when failAt accepts it) and once in a child process killed
// there (when killAt accepts it); no filter accepts every such step. check(what) runs
// after each run (prepare puts the files back before every run). The failing runs may
// raise; check says what must hold either way.
using TStepFilter = std::function<bool(TFileStep, const std::string&)>;
inline void ForEachChangingStepFailedOrKilled(TFaultFileEnv& env, const std::function<void()>& prepare,
                                              const std::function<void()>& op,
                                              const std::function<void(const std::string&)>& check,
                                              const TStepFilter& failAt = nullptr,
                                              const TStepFilter& killAt = nullptr) {
  prepare();
  op();  // fills what op reads once and keeps (the dictionary's parts)
  prepare();
  env.Reset();
  op();
  const auto steps = env.Steps();
  for (int k = 0; k < static_cast<int>(steps.size()); ++k) {
    const auto& [step, path] = steps[static_cast<std::size_t>(k)];
    if (step == TFileStep::Read || step == TFileStep::Stat || step == TFileStep::List) continue;
    const std::string where = " at step " + std::to_string(k) + " (" + FileStepName(step) + " " + path + ")";
    if (!failAt || failAt(step, path)) {
      prepare();
      env.Reset();
      env.SetHook(TFaultFileEnv::FailAt(k));
      try {
        op();
      } catch (const std::exception&) {
      }
      env.SetHook(nullptr);
      check("failing" + where);
    }
    if (killAt && !killAt(step, path)) continue;

    prepare();
    EXPECT_TRUE(supplier_test::RunKilledAtStep(env, k, op)) << where;
    check("killed" + where);
  }
}

// One field description.
struct FieldDesc {
  const char* name;
  const char* title;
  const char* type;  // letter
  int size;
  bool key = false;
  bool required = false;
  const char* minValue = "";
  const char* maxValue = "";
  const char* editMask = "";
};

class DictFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = supplier_test::MakeProgramFolder("dict_");
    fileEnv.SetSyncEnabled(false);
    for (const auto& [name, columns] : SystemTables()) {
      std::vector<std::vector<Variant>> rows;
      if (name == "L_User") {
        rows.push_back({"qelbox", "系统管理员", "admin", true, false, "qelbox", "", "", "", "", "", ""});
        rows.push_back({"clerk", "办事员", "staff", false, false, "Pw1", "", "", "", "", "", ""});
      }
      if (name == "L_Group") {
        rows.push_back({"admin", "", "", "", "", ""});
        rows.push_back({"staff", "", "", "", "", ""});
      }
      WriteTable(dir + "LCLSys/" + name, columns, rows);
    }
    WriteCodeTables();
    WriteUserTables();
    Describe();
    Start();
    Populate();
  }

  void TearDown() override {
    Stop();
    fileEnv.SetHook(nullptr);
    std::filesystem::remove_all(dir);
  }

  // Starts (or restarts) the supplier with the code base and the dictionary.
  void Start(const std::string& user = "qelbox", const std::string& password = "qelbox") {
    Stop();
    TSupplierStartValues login;
    login.PresetUserName = user;
    login.PresetPassword = password;
    login.DataSourceName = "Local";
    login.MessageBoxes = &dialogs;
    data = TDataContext::StartLocal({dir, &fileEnv, login, HeadReaders(), {}});
    defaultData = std::make_unique<TDefaultDataContext>(*data);
  }
  void Stop() {
    defaultData.reset();
    data.reset();
  }
  // What the login's upgrade pass reads stored definitions with (none here).
  virtual TStoredHeadReaders HeadReaders() { return {}; }

  TLSupplyer& Sup() { return static_cast<TLSupplyer&>(data->Supplier()); }
  TKXDataSetInfoList& Dict() { return data->Dictionary(); }
  TCodeBase& Codes() { return data->CodeBase(); }

  // The message boxes of the data (declared first: they outlive it).
  TRecordedDialogs dialogs;
  std::unique_ptr<TDataContext> data;
  std::unique_ptr<TDefaultDataContext> defaultData;

  std::string SysFile(const std::string& t) const { return dir + "LCLSys/" + t; }
  std::string UserFile(const std::string& t) const { return dir + "LCLUser/" + t; }
  std::string CodeFile(const std::string& t) const { return dir + "LCLCode/" + t; }

  // ---- rows written straight into the files (before the supplier starts) ----
  std::vector<std::vector<Variant>> tableRows, fieldRows, indexRows, referRows, codeRows;

  void AddTable(const char* name, const char* title, bool enableVal = false, const char* validExprs = "") {
    tableRows.push_back({name, title, false, "", true, false, "", validExprs, enableVal, 0, Variant::Null(),
                         Variant::Null()});
  }
  void AddFields(const char* table, const std::vector<FieldDesc>& fields) {
    int i = 0;
    for (const auto& f : fields)
      fieldRows.push_back({table, i++, f.name, f.title, f.type, f.size, f.key, f.required, f.minValue, f.maxValue,
                           f.editMask, false, ""});
  }
  void AddRefer(const char* table, const char* referTable, const char* fields, const char* type,
                const char* referFields = "", const char* meanFields = "", const char* meanTitles = "",
                bool visible = true, bool hideOrg = false, const char* referIndex = "") {
    referRows.push_back(
        {table, referTable, fields, visible, hideOrg, type, referFields, referIndex, meanFields, meanTitles});
  }

  void WriteCodeTables() {
    codeRows.push_back({"性别", "XB", 1, 10, 1, 0, 0, 0, ""});
    codeRows.push_back({"行政区划", "XZQH", 3, 20, 2, 4, 6, 0, "JC,简称,A8"});
    WriteTable(CodeFile("XB"), {S("Code", 1), S("CodeMean", 10)}, {{"1", "男"}, {"2", "女"}});
    WriteTable(CodeFile("XZQH"), {S("Code", 6), S("CodeMean", 20), S("JC", 8)},
               {{"11", "北京市", "京"}, {"1101", "北京市市辖区", "京辖"}, {"110101", "东城区", "东城"},
                {"31", "上海市", "沪"}});
  }

  void WriteUserTables() {
    WriteTable(UserFile("B01"), {S("B01__B0101", 10), S("B01__B0105", 40), S("B01__B0110", 8)});
    WriteTable(UserFile("A01"),
               {S("A01__A0100", 10), S("A01__A0101", 20), S("A01__A0107", 1), {"A01__A0111", ftDate, 0},
                S("A01__A0130", 10), I("A01__AGE"), {"A01__PHOTO", ftGraphic, 0}, M("A01__MEMO"), B("A01__DY")});
    WriteTable(UserFile("A05"), {S("A05__A0100", 10), I("A05__SEQ"), S("A05__SCHOOL", 40)});
  }

  // The descriptions of the three tables; tests may add rows before SetUp writes them
  // by overriding ExtraDescriptions.
  virtual void ExtraDescriptions() {}

  void Describe() {
    AddTable("B01", "单位");
    AddTable("A01", "人员", true);
    AddTable("A05", "学历");
    AddFields("B01", {{"B01__B0101", "单位代码", "A", 10, true, true},
                      {"B01__B0105", "单位名称", "A", 40},
                      {"B01__B0110", "所在地区", "A", 8}});
    AddFields("A01", {{"A01__A0100", "编号", "A", 10, true, true},
                      {"A01__A0101", "姓名", "A", 20, false, true},
                      {"A01__A0107", "性别", "A", 1},
                      {"A01__A0111", "出生日期", "D", 0},
                      {"A01__A0130", "工作单位", "A", 10},
                      {"A01__AGE", "年龄", "I", 0, false, false, "18", "70"},
                      {"A01__PHOTO", "照片", "G", 0},
                      {"A01__MEMO", "备注", "M", 0},
                      {"A01__DY", "党员", "L", 0}});
    AddFields("A05", {{"A05__A0100", "编号", "A", 10, true, true},
                      {"A05__SEQ", "序号", "I", 0, true, true},
                      {"A05__SCHOOL", "学校", "A", 40}});
    AddRefer("A01", "性别", "A01__A0107", "C");
    AddRefer("A01", "B01", "A01__A0130", "R", "B01__B0101", "B01__B0105");
    AddRefer("A05", "A01", "A05__A0100", "D", "A01__A0100");
    AddRefer("B01", "行政区划", "B01__B0110", "H");
    indexRows.push_back({"A01", "IX_NAME", "A01__A0101", false, false});
    ExtraDescriptions();
    WriteTable(SysFile("L_Table"), SystemTables()[1].second, tableRows);
    WriteTable(SysFile("L_Field"), SystemTables()[2].second, fieldRows);
    WriteTable(SysFile("L_Index"), SystemTables()[3].second, indexRows);
    WriteTable(SysFile("L_Refer"), SystemTables()[4].second, referRows);
    WriteTable(SysFile("L_Code"), SystemTables()[12].second, codeRows);
  }

  // Rows of the user tables, written through the supplier; its reference rules read the
  // system tables meanwhile, so the dictionary and the code base stay unread.
  void Populate() {
    Sup().SetReferenceCatalog(nullptr);
    struct TBack {
      TLSupplyer& s;
      TKXDataSetInfoList& d;
      ~TBack() { s.SetReferenceCatalog(std::make_unique<TDictionaryCatalog>(d)); }
    } back{Sup(), Dict()};
    auto b01 = Sup().OpenTable("B01", false, "", "");
    b01->Open();
    b01->AppendRecord({"U1", "第一研究所", "110101"});
    b01->AppendRecord({"U2", "第二研究所", "31"});
    auto a01 = Sup().OpenTable("A01", false, "", "");
    a01->Open();
    a01->AppendRecord({"P1", "张三", "1", Variant::FromDateTime(EncodeDate(1980, 5, 1)), "U1", 40,
                       Variant::Null(), "备注一", true});
    a01->AppendRecord({"P2", "李四", "2", Variant::Null(), "U2", 30, Variant::Null(), Variant::Null(), false});
    auto a05 = Sup().OpenTable("A05", false, "", "");
    a05->Open();
    a05->AppendRecord({"P1", 1, "北京大学"});
    a05->AppendRecord({"P1", 2, "清华大学"});
  }

  std::string dir;
  // The supplier's files go through fileEnv; tests make its steps fail.
  TFaultFileEnv fileEnv{DefaultFileEnv()};
};

using supplier_test::MessageOf;

}  // namespace dict_test
