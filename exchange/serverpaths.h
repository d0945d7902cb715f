#pragma once
// The exchange's paths for a supplier that is an SQL server: generation fills the
// package's tables with one query per node (quick move-out), receive mode 0 imports a
// table through a temporary server table, and a re-send deletes the old records with one
// statement. The local supplier offers none of these (it cannot move data out quickly,
// is no SQL server and runs no SQL), so with it generation and import take the
// record-by-record paths and a re-send fails with "给出的条件不能快速执行，请优化".
//
// Safety: every table and field name written into a statement is checked: local names
// against the data dictionary, received names as plain identifiers of the received
// table; received values never enter SQL text (they are uploaded as rows of a query),
// and a delete condition is the SQL translation of an expression over the local root.
#include <functional>
#include <string>
#include <vector>

#include "data/suppliertables.h"

class TBaseSupplyer;
class TClientDS;
class TDataSet;
class TKXDataSetInfoList;
class TMapNode;
class TRootDB;
class TRootDBImportParams;
class TReceiveUI;

namespace server_text {
inline constexpr const char* DeleteCaption = "删除";
inline constexpr const char* DeleteProgress = "服务器正在处理删除...";
inline constexpr const char* TempIndexName = "ewwaaa";
inline constexpr const char* TempAlias = "SSS";
}  // namespace server_text

// ---- quick move-out (generation) ----------------------------------------------------------------

// "JI_" + the node's DataSetID.
std::string NodeTableAlias(const TClientDS& node);
// The node's SQL condition: its base condition (the rights of the node), and with
// useFilter the SQL of filter; the parameters the texts use are appended to params.
// Raises "<alias> 的过滤表达式 <filter> 不能转换为SQL表达式, 未能快速导出".
std::string BuildNodeCondition(TClientDS& node, bool useFilter, const std::string& filter,
                               std::vector<TParamValue>& params);
// The joins from a linked detail up to the root: "INNER JOIN <parent table> as <parent
// alias> ON (...)", a string link field longer than its master compared by its first
// characters ("SUBSTR" on server kinds 4 and 7, "SUBSTRING" on the others). Empty for a
// root or an unlinked node; raises "不能快速导出查询表的数据 <alias>" for a query node.
std::string BuildJoinChain(TClientDS& node, int serverKind, TKXDataSetInfoList& dictionary,
                           std::vector<TParamValue>& params);
// "<table> as <alias>\r\n", the join chain and its "\r\n", and "Where <condition>".
std::string BuildNodeFromText(TClientDS& node, int serverKind, TKXDataSetInfoList& dictionary,
                              std::vector<TParamValue>& params);
// The SELECT that moves a node's rows out: with selected, the node's fields whose Tag is
// not 0; otherwise every field, a detail with its own key that has no reference to its
// master's table read through the distinct keys of the join (each row once).
std::string QuickFillStatement(TClientDS& node, bool selected, int serverKind, TKXDataSetInfoList& dictionary,
                               std::vector<TParamValue>& params);
// Fills each listed table (opened by openTable, closed after) with the rows of its
// nodes, master before details; nodes whose table is not listed are left out with their
// details. Raises on any failure: the generator then empties the tables and copies the
// rows one by one.
void QuickFillTables(TRootDB& db, TBaseSupplyer& server, const std::vector<std::string>& tables, bool selectFields,
                     const std::function<TDataSet&(const std::string& table)>& openTable,
                     const std::function<void(const std::string& table)>& closeTable);

// ---- server import (receive mode 0) -------------------------------------------------------------

// The statements of a server import of one map into the local table.
struct TServerImportTexts {
  std::string TempTable;    // "#" + table
  std::string CreateTemp;   // CREATE TABLE #table(...)
  std::string TempIndex;    // the index on the source keys; empty without keys
  std::string Select;       // the upload query
  std::string Update;       // empty without keys or pairs besides the keys
  std::string DeleteUpdated;
  std::string Insert;       // empty without pairs
  std::string Drop;
};
// Raises when a name is no plain identifier, a target name is no field of the local
// table in the dictionary, or a source name no field of the received table.
TServerImportTexts ServerImportTexts(int serverKind, const std::string& table, TDataSet& source, const TMapNode& map,
                                     const std::string& sourceKeys, TKXDataSetInfoList& dictionary);
// Imports a map through a temporary server table. False at once (nothing done) unless
// the server is of kind 4 or 5, or when the table's keys are not all paired; any failure
// rolls the server's transaction level back and raises (the caller takes the record path).
bool ServerImport(TBaseSupplyer& server, TRootDBImportParams& params, TMapNode& map, TRootDB& local, TReceiveUI& ui);

// ---- re-send -------------------------------------------------------------------------------------

// "Select Count(*) as ACount From <table> Where <sql>", answered as an integer.
int CountByCondition(TBaseSupplyer& server, const std::string& table, const std::string& sql);
// Sorts the "n: statement" lines, strips each up to its first ":" and runs them from the
// last to the first, the progress advancing after each.
void ExecNumberedStatements(TBaseSupplyer& server, std::vector<std::string> list, TReceiveUI& ui);
// The re-send's delete: condition is an expression over the local root; it must translate
// to SQL ("给出的条件不能快速执行，请优化" otherwise, also for a supplier that is no SQL
// server). The user is asked with both record counts; No answers False. A failing delete
// is shown and answers False.
bool DeleteByCondition(TBaseSupplyer& server, TRootDB& local, TClientDS* receivedRoot, const std::string& condition,
                       TReceiveUI& ui);
