#pragma once
// The catalogue of the thirty system tables, the record types that the supplier hands
// out (user variables, rights, log entries, query parameters) and the log event codes.
#include <array>
#include <cstdint>
#include <string>

#include "base/datetime.h"
#include "base/variant.h"

constexpr int SystemTableCount = 30;

// System table numbers.
enum TSystemTable : std::uint8_t {
  stUser = 0, stTable, stField, stIndex, stRefer, stQuery, stDB, stMD, stGroup, stView,
  stRights = 10, stGRight, stCode, stReport, stChart, stPriEdit, stEdit, stMenu, stSysVar, stGenVar,
  stLog = 20, stClass, stItems, stMap, stModule, stCodeID, stUID, stGID, stTAVSCP, stMDLVIEW,
};

struct TSystemTableDef {
  const char* Name;
  const char* Title;
  const char* KeyFields;
};

// The constant catalogue, by table number.
const std::array<TSystemTableDef, SystemTableCount>& SystemTableDefs();

class TBaseSupplyer;

// The name of a system table as a supplier of the database kind calls it: the catalogue's
// name, upper-cased for kind 7.
const std::string& SystemTableName(int type, int databaseKind);
// The name as the supplier calls it (by its database kind).
const std::string& SystemTableName(TBaseSupplyer& supplier, int type);
// The catalogue's name: the name of the local data (kind 2). Code with a supplier at hand
// passes it instead.
const std::string& SystemTableName(int type);
const std::string& SystemTableTitle(int type);
const std::string& SystemTableKeyFields(int type);

using TUserVars = std::array<std::string, 6>;

// The rights of one user on one table.
struct TRightRecord {
  bool IsSupervisor = false;
  std::string UserName;
  std::string UserFullName;
  std::string GroupName;
  std::string TableName;
  bool DeleteRight = false;
  bool AppendRight = false;
  std::string EditRights;   // lines of the EditRights memo; empty: no restriction
  std::string BrowseRight;  // lines of the BrowseRight memo
  std::string ValidExprs;   // audit conditions, filled by the dictionary's rights
  TUserVars UserVars;
};

// Operation-log event indexes.
enum TLogEvent : std::uint8_t {
  leStructEdit = 0, leQueryEdit, leMasterDetailEdit, leCodeEdit, leReportEdit, leEditFormEdit,
  leMenuEdit, leCustomDBEdit, leLogPurge, leDataEdit, leBackupRestore, leDownload, leUpload,
  leUseReport, leUseChart, leLogin,
};
constexpr int LogEventCount = 16;

struct TLogEventDef {
  const char* Code;
  const char* Name;
};
const std::array<TLogEventDef, LogEventCount>& LogEventCodes();
// The name of a stored two-letter code; "未知类型" for one not in the table.
std::string LogEventName(const std::string& code);

struct TKXLogRecord {
  TDateTime Time = 0;
  std::uint8_t Event = 0;
  std::string UserName;
  std::string Content;
};

struct TParamValue {
  std::string Name;
  Variant Value;
};
