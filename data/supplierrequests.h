#pragma once
// Request codes of OpenSystemData: each names a system table and a row selection built
// from the two string arguments; 113, 122 and 194 write a row instead.

enum TSupplierRequest : int {
  rqEmptySysTable = 90,
  rqSysTable = 91,
  rqChartsOfDataSet = 100,
  rqChartByName = 101,
  rqChartByName2 = 102,
  rqReportsOfDataSet = 110,
  rqReportByName = 111,
  rqReportByName2 = 112,
  rqSetReportDynTitle = 113,
  rqReportByName3 = 114,
  rqSysVars = 120,
  rqSysVarByName = 121,
  rqSetSysVar = 122,
  rqFieldClasses = 130,
  rqFieldClassItems = 131,
  rqGroupFunctions = 160,
  rqGroupFunction = 161,
  rqUserFunctions = 170,
  rqUserFunction = 171,
  rqPendingScripts = 180,
  rqScriptByName = 181,
  rqDatabases = 190,
  rqDatabaseByID = 191,
  rqDatabaseTables = 192,
  rqModuleView = 193,
  rqSetModuleView = 194,
  rqEditForms = 200,
  rqEditFormControls = 201,
  rqTables = 210,
  rqTableByName = 211,
  rqQueryByName = 220,
  rqTableFields = 230,
  rqTableIndexes = 240,
  rqTableRefers = 250,
  rqReferringTables = 251,
  rqGenVars = 260,
  rqUserTableRights = 270,
  rqGroupTableRights = 280,
  rqUsers = 290,
  rqGroups = 300,
};

#include <string>

// How the local supplier answers a request: which table, which filter, whether a row
// is written.
struct TRequestPlan {
  enum TWrite { wNone, wReportDynTitle, wSysVar, wModuleView };
  int tableType = -1;      // system table number; -1 for the file named by Arg1 (90, 91)
  bool setFilter = false;  // False: the table as OpenSystemTable gives it
  std::string filter;
  // True when the filter is built here: its quoted arguments compare whole (a trailing
  // "*" is no prefix match); False when the caller's own filter text is used as it is.
  bool exact = true;
  TWrite write = wNone;
};

// Plans request code for the current user and group; False for an unknown code.
// Every argument that goes inside a filter text is quoted (apostrophes doubled); the
// codes whose argument is itself a filter text (91, 290, 300) take it as it is.
bool PlanSupplierRequest(int code, const std::string& arg1, const std::string& arg2, const std::string& user,
                         const std::string& group, TRequestPlan& plan);
