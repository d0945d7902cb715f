/*
 * Turns a request code and its arguments into a plan: a system table, an optional row filter and
 * an optional kind of write. It opens no table and writes no row itself; it only fills the plan
 * for its caller. The small lambdas at the top set the plan's fields, and the switch combines them
 * for each code.
 */
#include "data/supplierrequests.h"

#include "data/suppliertables.h"
#include "db/filter.h"

namespace {
std::string Q(const std::string& s) { return FilterQuote(s); }
}  // namespace

bool PlanSupplierRequest(int code, const std::string& a1, const std::string& a2, const std::string& user,
                         const std::string& group, TRequestPlan& plan) {
  // Resets whatever the caller's plan held, so a case needs to set only what differs from the
  // defaults; an unknown code leaves a default plan.
  plan = TRequestPlan();
  auto table = [&](int type) { plan.tableType = type; };
  auto filter = [&](std::string f) {
    plan.setFilter = true;
    plan.filter = std::move(f);
  };
  // An empty first argument leaves setFilter False, which selects the table as it is opened
  // instead of comparing with an empty value.
  auto filterWhenArg1 = [&](std::string f) {
    if (!a1.empty()) filter(std::move(f));
  };
  // The text goes in unquoted because it is a whole condition, and exact is cleared so that its
  // own wildcards keep their meaning.
  auto callersFilter = [&](const std::string& f) {
    filter(f);
    plan.exact = false;
  };
  switch (code) {
    // The condition is never true, so no row matches; tableType stays -1, as it does for the next
    // code.
    case rqEmptySysTable: filter("1=2"); break;
    case rqSysTable: callersFilter(a2); break;
    case rqChartsOfDataSet:
      table(stChart);
      // With arguments X and Y the filter is DBID = 'X' AND ChartDataSet = 'Y'; with Y empty only
      // the DBID part remains. An empty X drops the filter altogether, even when Y is given.
      filterWhenArg1("DBID = " + Q(a1) + (a2.empty() ? "" : " AND ChartDataSet = " + Q(a2)));
      break;
    case rqChartByName:
    case rqChartByName2: table(stChart), filter("ChartName = " + Q(a1)); break;
    case rqReportsOfDataSet:
      table(stReport);
      filterWhenArg1("DBID = " + Q(a1) + (a2.empty() ? "" : " AND DataSet = " + Q(a2)));
      break;
    case rqReportByName:
    case rqReportByName2:
    case rqReportByName3: table(stReport), filter("ReportName = " + Q(a1)); break;
    case rqSetReportDynTitle:
      table(stReport), filter("ReportName = " + Q(a1));
      // The filter picks the same row as the by-name codes; only this mark tells the caller to
      // write.
      plan.write = TRequestPlan::wReportDynTitle;
      break;
    case rqSysVars: table(stSysVar); break;
    case rqSysVarByName: table(stSysVar), filter("VarName = " + Q(a1)); break;
    case rqSetSysVar:
      table(stSysVar), filter("VarName = " + Q(a1));
      plan.write = TRequestPlan::wSysVar;
      break;
    case rqFieldClasses: table(stClass); break;
    case rqFieldClassItems: table(stItems), filterWhenArg1("ClassID=" + Q(a1)); break;
    case rqGroupFunctions: table(stGID), filterWhenArg1("GroupName = " + Q(a1)); break;
    case rqGroupFunction: table(stGID), filter("GroupName = " + Q(a1) + (a2.empty() ? "" : "AND CodeID=" + Q(a2))); break;
    case rqUserFunctions: table(stUID), filterWhenArg1("UserName = " + Q(a1)); break;
    case rqUserFunction: table(stUID), filter("UserName = " + Q(a1) + (a2.empty() ? "" : "AND CodeID=" + Q(a2))); break;
    // Here the first argument is just a switch: any non-empty text turns the fixed condition on,
    // and its value is not used.
    case rqPendingScripts: table(stTAVSCP), filterWhenArg1("SCPDONE = '1'"); break;
    case rqScriptByName: table(stTAVSCP), filter("SCPNAME = " + Q(a1)); break;
    case rqDatabases: table(stDB); break;
    case rqDatabaseByID: table(stDB), filter("DBID = " + Q(a1)); break;
    case rqDatabaseTables: table(stMD), filter("DBID = " + Q(a1)); break;
    // The row is tied to the current user, not to a user named in the arguments.
    case rqModuleView: table(stMDLVIEW), filter("DBID = " + Q(a1) + " AND UserID = " + Q(user)); break;
    case rqSetModuleView:
      table(stMDLVIEW), filter("DBID = " + Q(a1) + " AND UserID = " + Q(user));
      plan.write = TRequestPlan::wModuleView;
      break;
    case rqEditForms: table(stPriEdit), filterWhenArg1("TableName = " + Q(a1)); break;
    case rqEditFormControls: table(stEdit), filter("Identify = " + Q(a1)); break;
    case rqTables: table(stTable); break;
    case rqTableByName: table(stTable), filter("TableName = " + Q(a1)); break;
    case rqQueryByName: table(stQuery), filter("QueryName = " + Q(a1)); break;
    case rqTableFields: table(stField), filter("TableName = " + Q(a1)); break;
    case rqTableIndexes: table(stIndex), filter("TableName = " + Q(a1)); break;
    case rqTableRefers: table(stRefer), filter("TableName = " + Q(a1)); break;
    case rqReferringTables: table(stRefer), filter("ReferTable = " + Q(a1)); break;
    case rqGenVars: table(stGenVar), filterWhenArg1("VarID = " + Q(a1)); break;
    case rqUserTableRights: table(stRights), filter("UserName = " + Q(user) + " AND TableName = " + Q(a1)); break;
    case rqGroupTableRights: table(stGRight), filter("GroupName = " + Q(group) + " AND TableName = " + Q(a1)); break;
    case rqUsers:
    case rqGroups:
      table(code == rqUsers ? stUser : stGroup);
      // Unlike code 91, which sets its filter even when the text is empty, an empty argument here
      // leaves the table unfiltered.
      if (!a1.empty()) callersFilter(a1);
      break;
    default: return false;
  }
  return true;
}
