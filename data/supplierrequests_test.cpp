#include <gtest/gtest.h>

#include "data/supplierrequests.h"
#include "data/suppliertables.h"

namespace {

TEST(SupplierRequests, FilterTexts) {
  struct Case {
    int code;
    const char* a1;
    const char* a2;
    int table;
    const char* filter;  // nullptr: the table is not filtered
    TRequestPlan::TWrite write = TRequestPlan::wNone;
    const char* user = "clerk";
  };
  const Case cases[] = {
      {90, "L_Report", "", -1, "1=2"},
      {91, "L_User", "UserName='li'", -1, "UserName='li'"},
      {91, "L_User", "", -1, ""},
      {100, "", "x", stChart, nullptr},
      {100, "DB1", "", stChart, "DBID = 'DB1'"},
      {100, "DB1", "A01", stChart, "DBID = 'DB1' AND ChartDataSet = 'A01'"},
      {101, "C1", "", stChart, "ChartName = 'C1'"},
      {102, "C1", "", stChart, "ChartName = 'C1'"},
      {110, "", "", stReport, nullptr},
      {110, "DB1", "A01", stReport, "DBID = 'DB1' AND DataSet = 'A01'"},
      {111, "干部任免表", "", stReport, "ReportName = '干部任免表'"},
      {112, "R", "", stReport, "ReportName = 'R'"},
      {114, "R", "", stReport, "ReportName = 'R'"},
      {113, "R", "T", stReport, "ReportName = 'R'", TRequestPlan::wReportDynTitle},
      {120, "x", "", stSysVar, nullptr},
      {121, "V", "", stSysVar, "VarName = 'V'"},
      {122, "V", "1", stSysVar, "VarName = 'V'", TRequestPlan::wSysVar},
      {130, "x", "", stClass, nullptr},
      {131, "", "", stItems, nullptr},
      {131, "K", "", stItems, "ClassID='K'"},
      {160, "G", "", stGID, "GroupName = 'G'"},
      {161, "G", "", stGID, "GroupName = 'G'"},
      {161, "G", "5", stGID, "GroupName = 'G'AND CodeID='5'"},
      {170, "", "", stUID, nullptr},
      {171, "U", "5", stUID, "UserName = 'U'AND CodeID='5'"},
      {180, "", "", stTAVSCP, nullptr},
      {180, "yes", "", stTAVSCP, "SCPDONE = '1'"},
      {181, "S", "", stTAVSCP, "SCPNAME = 'S'"},
      {190, "", "", stDB, nullptr},
      {191, "D", "", stDB, "DBID = 'D'"},
      {192, "D", "", stMD, "DBID = 'D'"},
      {193, "D", "", stMDLVIEW, "DBID = 'D' AND UserID = 'clerk'"},
      {194, "D", "v", stMDLVIEW, "DBID = 'D' AND UserID = 'clerk'", TRequestPlan::wModuleView},
      {200, "", "", stPriEdit, nullptr},
      {200, "A01", "", stPriEdit, "TableName = 'A01'"},
      {201, "E", "", stEdit, "Identify = 'E'"},
      {210, "", "", stTable, nullptr},
      {211, "A01", "", stTable, "TableName = 'A01'"},
      {220, "Q", "", stQuery, "QueryName = 'Q'"},
      {230, "A01", "", stField, "TableName = 'A01'"},
      {240, "A01", "", stIndex, "TableName = 'A01'"},
      {250, "A01", "", stRefer, "TableName = 'A01'"},
      {251, "A01", "", stRefer, "ReferTable = 'A01'"},
      {260, "", "", stGenVar, nullptr},
      {260, "3", "", stGenVar, "VarID = '3'"},
      {270, "A01", "", stRights, "UserName = 'clerk' AND TableName = 'A01'"},
      {280, "A01", "", stGRight, "GroupName = 'staff' AND TableName = 'A01'"},
      {290, "", "", stUser, nullptr},
      {290, "IsSupervisor", "", stUser, "IsSupervisor"},
      {300, "", "", stGroup, nullptr},
      {300, "GroupName='x'", "", stGroup, "GroupName='x'"},
      // Arguments cannot widen a filter: apostrophes inside them are doubled.
      {111, "x' OR '1'='1", "", stReport, "ReportName = 'x'' OR ''1''=''1'"},
      {260, "1 OR 1=1", "", stGenVar, "VarID = '1 OR 1=1'"},
      {171, "u", "1 OR 1=1", stUID, "UserName = 'u'AND CodeID='1 OR 1=1'"},
      {270, "T", "", stRights, "UserName = 'o''neil' AND TableName = 'T'", TRequestPlan::wNone, "o'neil"},
      {193, "D", "", stMDLVIEW, "DBID = 'D' AND UserID = 'a'' OR ''b''=''b'", TRequestPlan::wNone, "a' OR 'b'='b"},
  };
  for (const auto& c : cases) {
    TRequestPlan plan;
    ASSERT_TRUE(PlanSupplierRequest(c.code, c.a1, c.a2, c.user, "staff", plan)) << c.code;
    EXPECT_EQ(plan.tableType, c.table) << c.code;
    EXPECT_EQ(plan.setFilter, c.filter != nullptr) << c.code << " " << c.a1;
    if (c.filter) {
      EXPECT_EQ(plan.filter, c.filter) << c.code << " " << c.a1;
    }
    EXPECT_EQ(plan.write, c.write) << c.code;
  }
}

TEST(SupplierRequests, UnknownCodes) {
  TRequestPlan plan;
  for (int code : {0, 89, 92, 103, 115, 999, -1}) EXPECT_FALSE(PlanSupplierRequest(code, "a", "b", "u", "g", plan)) << code;
}

}  // namespace
