/*
 * Builds and runs SQL for bulk work on a database server, in three ways. QuickFillTables walks the
 * tree and gives the server one SELECT per node, joined upwards through the node's parents.
 * ServerImport uploads received rows into a temporary table and merges them into the target within
 * one transaction. DeleteByCondition turns a tree expression into a DELETE, run once the user has
 * seen the row counts. Table and field names become part of the statement text, so they go through
 * the Check functions and the dictionary first.
 */
#include "exchange/serverpaths.h"

#include <algorithm>

#include "base/exception.h"
#include "data/dbtree.h"
#include "data/dbtreeexpr.h"
#include "data/dictionary.h"
#include "data/dicttypes.h"
#include "data/supplier.h"
#include "db/clientdataset.h"
#include "db/dataset.h"
#include "db/field.h"
#include "exchange/import.h"
#include "exchange/maps.h"
#include "exchange/sqltext.h"
#include "expr/exprsqlreg.h"

namespace {

// A local table as the dictionary names it; raises for a name it does not know.
TKXDataSetInfo& LocalTable(TKXDataSetInfoList& dictionary, const std::string& table) {
  // The name check comes before the lookup because callers paste the table name straight into SQL
  // text. Some call this for the checks alone and drop the result.
  CheckSqlName(table);
  return dictionary.InfoByName(table);
}

// A field of a local table in the dictionary.
void CheckLocalField(TKXDataSetInfo& info, const std::string& field) {
  CheckSqlName(field);
  info.GetFieldInfos().FieldInfoByName(field);  // raises "… 中没有名称为 … 字段"
}

// A field of the received table (a plain identifier that the received table holds).
void CheckSourceField(TDataSet& source, const std::string& field) {
  CheckSqlName(field);
  if (!source.FindField(field)) throw Exception("报送数据表中没有字段“" + field + "”");
}

std::string Join(const std::vector<std::string>& items, const std::string& separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? separator : "") + items[i];
  return out;
}

// Adds the parameters not yet in the list. A name already there keeps its first value, so one name
// has to stand for the same value in all conditions of a statement.
void MergeParams(std::vector<TParamValue>& params, const std::vector<TExprSQLParam>& add) {
  for (const TExprSQLParam& p : add) {
    auto same = [&](const TParamValue& x) { return x.Name == p.Name; };
    if (std::find_if(params.begin(), params.end(), same) == params.end()) params.push_back({p.Name, p.Value});
  }
}

// The environment of the tree's expressions, answering the kind of the server the SQL
// is written for.
class TServerKindEnvironment : public TExprEnvironment {
 public:
  TServerKindEnvironment(const TExprContext& base, int kind) : base_(base), kind_(kind) {}
  std::string SystemVariable(const std::string& name) override { return base_.SystemVariable(name); }
  std::string UserFullName() override { return base_.UserVariable(0); }
  std::string UserVariable(int number) override { return base_.UserVariable(number); }
  int DatabaseKind() override { return kind_; }

 private:
  // Held by reference: the base context has to outlive this object.
  const TExprContext& base_;
  int kind_;
};

// Visits a node before its children. When f returns false the whole subtree below the node is
// skipped, not just the node.
template <class F>
void PreOrder(TClientDS& node, const F& f) {
  if (!f(node)) return;
  for (int i = 0; i < node.GetChildCount(); ++i) PreOrder(*node.GetChild(i), f);
}

}  // namespace

// ---- quick move-out -----------------------------------------------------------------------------

std::string NodeTableAlias(const TClientDS& node) { return "JI_" + std::to_string(node.DataSetID()); }

// Joins the node's own restriction with its filter. With base "A=1" and filter "B=2" the result is
// "(A=1) and (B=2)"; if only one exists it is returned without brackets, and if neither does the
// result is empty. Parameters of both are added to params.
std::string BuildNodeCondition(TClientDS& node, bool useFilter, const std::string& filter,
                               std::vector<TParamValue>& params) {
  TExprToSQLReg reg;
  node.BuildSQLReg(reg, false);
  const std::string base = reg.WhereText;
  std::string condition;
  if (useFilter && !filter.empty()) {
    TClientDSExpression expr(&node);
    bool ok = false;
    try {
      expr.SetText(filter);
      ok = expr.GetSQL(condition, &reg);
    } catch (const Exception&) {
      ok = false;
    }
    // A filter that cannot be translated stops the export. Carrying on without it would send rows
    // the filter was meant to hold back.
    if (!ok) throw Exception(node.AliasName() + " 的过滤表达式 " + filter + " 不能转换为SQL表达式, 未能快速导出");
  }
  MergeParams(params, reg.Params);
  if (!base.empty()) condition = condition.empty() ? base : "(" + base + ") and (" + condition + ")";
  return condition;
}

// Writes one INNER JOIN per ancestor, nearest first, by calling itself on the parent. The result
// is empty for a root or a node without master fields, which ends the chain. The node's own
// condition is not included; BuildNodeFromText puts that in the WHERE.
std::string BuildJoinChain(TClientDS& node, int serverKind, TKXDataSetInfoList& dictionary,
                           std::vector<TParamValue>& params) {
  TClientDS* parent = node.Parent();
  if (!parent || node.MasterFieldList().empty()) return {};
  if (node.GetIsQuery()) throw Exception("不能快速导出查询表的数据 " + node.AliasName());
  const std::vector<std::string>& masters = node.MasterFieldList();
  const std::vector<std::string>& details = node.DetailFieldList();
  const std::string alias = NodeTableAlias(node), parentAlias = NodeTableAlias(*parent);
  TKXDataSetInfo& parentInfo = LocalTable(dictionary, parent->DataSetName());
  TKXDataSetInfo& nodeInfo = LocalTable(dictionary, node.DataSetName());
  // Master and detail fields pair up by position; surplus names in the longer list are ignored.
  const std::size_t n = std::min(masters.size(), details.size());
  std::vector<std::string> conditions;
  for (std::size_t i = 0; i < n; ++i) {
    CheckLocalField(parentInfo, masters[i]);
    CheckLocalField(nodeInfo, details[i]);
    std::string left = alias + "." + details[i];
    // Only the last pair may differ in length. If the master is a string of size 3 and the detail
    // field has size 6, the detail side becomes SUBSTRING(x, 1, 3), so that a longer detail value
    // matches on its leading part. Server kinds 4 and 7 get SUBSTR instead.
    if (i + 1 == n) {
      const TKXFieldInfo& master = parentInfo.GetFieldInfos().FieldInfoByName(masters[i]);
      const TKXFieldInfo& detail = nodeInfo.GetFieldInfos().FieldInfoByName(details[i]);
      if (master.FieldType == ftString && master.FieldSize < detail.FieldSize)
        left = std::string(serverKind == 4 || serverKind == 7 ? "SUBSTR(" : "SUBSTRING(") + left + ", 1, " +
               std::to_string(master.FieldSize) + ")";
    }
    conditions.push_back("(" + left + " = " + parentAlias + "." + masters[i] + ")");
  }
  std::string on = Join(conditions, " AND ");
  // The parent's filter goes into the ON of its own join. As the joins are inner, this drops child
  // rows whose parent is filtered out, just as a WHERE would.
  const std::string parentCondition = BuildNodeCondition(*parent, parent->Filtered(), parent->GetFilter(), params);
  if (!parentCondition.empty()) on += " and (" + parentCondition + ")";
  std::string text = "INNER JOIN " + parent->DataSetName() + " as " + parentAlias + " ON (" + on + ")";
  if (parent->Parent()) {
    const std::string up = BuildJoinChain(*parent, serverKind, dictionary, params);
    if (!up.empty()) text += "\r\n" + up;
  }
  return text;
}

std::string BuildNodeFromText(TClientDS& node, int serverKind, TKXDataSetInfoList& dictionary,
                              std::vector<TParamValue>& params) {
  // Called for its checks only, before the name enters the text.
  LocalTable(dictionary, node.DataSetName());
  std::string text = node.DataSetName() + " as " + NodeTableAlias(node) + "\r\n";
  const std::string join = BuildJoinChain(node, serverKind, dictionary, params);
  if (!join.empty()) text += join + "\r\n";
  const std::string condition = BuildNodeCondition(node, node.Filtered(), node.GetFilter(), params);
  if (!condition.empty()) text += "Where " + condition;
  return text;
}

std::string QuickFillStatement(TClientDS& node, bool selected, int serverKind, TKXDataSetInfoList& dictionary,
                               std::vector<TParamValue>& params) {
  TKXDataSetInfo& info = LocalTable(dictionary, node.DataSetName());
  std::string from = BuildNodeFromText(node, serverKind, dictionary, params);
  std::vector<std::string> fields;
  TDataSet* ds = node.DataSet();
  // With selected set, only data fields with a nonzero Tag are read, and the statement returns
  // here without the key subquery built below.
  if (selected) {
    if (ds)
      for (const auto& f : ds->Fields())
        if (f->FieldKind() == TFieldKind::fkData && f->Tag() != 0) {
          CheckLocalField(info, f->FieldName());
          fields.push_back(f->FieldName());
        }
    return "SELECT " + Join(fields, ",") + " From " + from;
  }
  std::string prefix;
  const std::vector<std::string> keys = SplitText(info.GetFieldInfos().KeyFields(), ';');
  // A node whose table has no reference to its parent's table may match several parent rows, and
  // the plain join would then repeat its row. If three parent rows point to key 7, row 7 would
  // come out three times. Selecting the distinct keys first and joining the table to them yields
  // it once. Tables without keys keep the plain join.
  if (!keys.empty() && node.Parent()) {
    bool refersToParent = false;
    for (const TKXReferInfo& r : info.GetReferInfos().Refers)
      if (r.ReferTable == node.Parent()->DataSetName()) refersToParent = true;
    if (!refersToParent) {
      std::string on;
      for (std::size_t i = 0; i < keys.size(); ++i) {
        CheckLocalField(info, keys[i]);
        // For keys "A;B" this gives "(DS_00.A = DS_01.A) and (DS_00.B = DS_01.B)".
        on += std::string(i ? " and " : "") + "(DS_00." + keys[i] + " = DS_01." + keys[i] + ")";
      }
      from = node.DataSetName() + " as DS_00 INNER JOIN (SELECT DISTINCT " + Join(keys, ",") + " FROM " + from +
             ") as DS_01 ON " + on;
      prefix = "DS_00.";
    }
  }
  // An open dataset supplies its own data fields, leaving out calculated and lookup ones;
  // otherwise the dictionary's full field list is used, whose names need no further check.
  if (ds && node.Active()) {
    for (const auto& f : ds->Fields())
      if (f->FieldKind() == TFieldKind::fkData) {
        CheckLocalField(info, f->FieldName());
        fields.push_back(prefix + f->FieldName());
      }
  } else {
    TKXFieldInfos& infos = info.GetFieldInfos();
    for (int i = 0; i < infos.GetCount(); ++i) fields.push_back(prefix + infos.FieldInfo(i).FieldName);
  }
  return "SELECT " + Join(fields, ",") + " From " + from;
}

void QuickFillTables(TRootDB& db, TBaseSupplyer& server, const std::vector<std::string>& tables, bool selectFields,
                     const std::function<TDataSet&(const std::string& table)>& openTable,
                     const std::function<void(const std::string& table)>& closeTable) {
  if (!db.Root()) return;
  const int kind = server.GetDatabaseKind();
  PreOrder(*db.Root(), [&](TClientDS& node) {
    // An unlisted table ends the walk on its branch, so a listed table below it is not filled
    // either.
    if (std::find(tables.begin(), tables.end(), node.DataSetName()) == tables.end()) return false;
    // Stands outside the try: if opening fails, closeTable is not called for that table.
    TDataSet& table = openTable(node.DataSetName());
    try {
      std::vector<TParamValue> params;
      const std::string sql = QuickFillStatement(node, selectFields, kind, db.Dictionary(), params);
      server.DoQuickMoveOut(sql, params, table);
    } catch (...) {
      // A catch block, not a guard: closing a table may write and fail in its turn.
      closeTable(node.DataSetName());
      throw;
    }
    closeTable(node.DataSetName());
    return true;
  });
}

// ---- server import ------------------------------------------------------------------------------

TServerImportTexts ServerImportTexts(int serverKind, const std::string& table, TDataSet& source, const TMapNode& map,
                                     const std::string& sourceKeys, TKXDataSetInfoList& dictionary) {
  // Builds the texts without running any of them. Target fields are checked against the dictionary
  // and source fields against the received table before the first one is put together.
  TKXDataSetInfo& info = LocalTable(dictionary, table);
  for (const std::string& t : map.TargetFields) CheckLocalField(info, t);
  for (const std::string& s : map.SourceFields) CheckSourceField(source, s);
  TServerImportTexts x;
  x.TempTable = "#" + table;
  x.CreateTemp = "CREATE TABLE " + x.TempTable + ColumnList(serverKind, source);
  const std::vector<std::string> keys = SplitText(sourceKeys, ';');
  if (!keys.empty()) IndexDDLText(serverKind, x.TempTable, server_text::TempIndexName, x.TempIndex, 0, sourceKeys);
  x.Select = "SELECT * FROM " + x.TempTable;
  std::vector<std::string> set;
  for (int i = 0; i < map.PairCount(); ++i) {
    const std::string& s = map.SourceFields[static_cast<std::size_t>(i)];
    // Key fields identify the row, so they appear in the ON condition and not in the SET list.
    if (std::find(keys.begin(), keys.end(), s) != keys.end()) continue;
    set.push_back(map.TargetFields[static_cast<std::size_t>(i)] + " = SSS." + s);
  }
  std::string on;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    const int i = map.IndexOfSource(keys[k]);
    if (i < 0) continue;
    on += std::string(k ? " and (" : "(") + table + "." + map.TargetFields[static_cast<std::size_t>(i)] +
          " = SSS." + keys[k] + ")";
  }
  const std::string setText = Join(set, ", ");
  // Example: key ID, with source S1 mapped to ID and S2 to NAME, gives "UPDATE T SET NAME = SSS.S2
  // FROM #T as SSS where (T.ID = SSS.S1)". DeleteUpdated uses the same condition, so it removes
  // exactly the staged rows that found a partner. Both stay empty when there is no key or nothing
  // but keys to set.
  if (!setText.empty() && !on.empty()) {
    x.Update = "UPDATE " + table + " SET " + setText + " FROM " + x.TempTable + " as SSS where " + on;
    x.DeleteUpdated = "DELETE " + x.TempTable + " FROM " + x.TempTable + " as SSS inner join " + table + " ON " + on;
  }
  if (map.PairCount() > 0)
    x.Insert = "INSERT INTO " + table + " (" + Join(map.TargetFields, ", ") + ") SELECT " +
               Join(map.SourceFields, ", ") + " FROM " + x.TempTable;
  x.Drop = "DROP TABLE " + x.TempTable;
  return x;
}

// Returns false while nothing has been changed yet, when the server kind, the trees or the key
// mapping do not suit this path. After that it either commits and returns true, or rolls back and
// rethrows.
bool ServerImport(TBaseSupplyer& server, TRootDBImportParams& params, TMapNode& map, TRootDB& local, TReceiveUI& ui) {
  const int kind = server.GetDatabaseKind();
  if (kind != 4 && kind != 5) return false;
  if (!params.TempRoot || !local.Root()) return false;
  TClientDS* received = params.TempRoot->FindByAlias(map.SourceAlias);
  TClientDS* target = local.Root()->FindByAlias(map.TargetAlias);
  if (!received || !received->DataSet() || !target) return false;
  TDataSet& source = *received->DataSet();
  const std::string table = target->DataSetName();
  const std::string keys = LocalTable(local.Dictionary(), table).GetFieldInfos().KeyFields();
  const std::string sourceKeys = map.TargetKeysToSource(keys);
  // A keyed table needs its keys in the map, or existing rows could not be recognised. A table
  // without keys passes and gets inserts only.
  if (!keys.empty() && sourceKeys.empty()) return false;
  const std::string title = local.Dictionary().InfoByName(table).TableTitle();

  // Runs before the transaction starts, so an exception here needs no rollback. OnAfterDataSet, in
  // contrast, runs before Commit, and an exception there undoes the import.
  if (params.OnBeforeDataSet) params.OnBeforeDataSet(params, map, &source, nullptr);
  server.StartTransaction();
  try {
    const TServerImportTexts x = ServerImportTexts(kind, table, source, map, sourceKeys, local.Dictionary());
    server.ExecSQL(x.CreateTemp);
    // Keeps the first error while the temporary table is dropped, then it is rethrown. CreateTemp
    // runs before this block, since there is nothing to drop if it fails.
    std::exception_ptr failure;
    try {
      if (!x.TempIndex.empty()) server.ExecSQL(x.TempIndex);
      ui.SetStatus("正在上传 " + title + " 数据到服务器....");
      std::unique_ptr<TDataSet> upload = server.CreateQuery(x.Select);
      server.SetQueryUpdatable(*upload, true);
      upload->Open();
      // One flag per uploaded column, true if the map uses it. The copy loop below matches columns
      // by position, which relies on the temporary table having been created from the source's own
      // column list.
      std::vector<bool> marked;
      for (const auto& f : upload->Fields()) marked.push_back(map.IndexOfSource(f->FieldName()) >= 0);
      // Sends the pending rows, then empties the dataset and its change log, so that memory stays
      // bounded and sent rows are not applied again.
      auto send = [&] {
        server.ApplyUpdates(*upload);
        if (auto* cds = dynamic_cast<TKXCustomClientDataSet*>(upload.get())) {
          cds->EmptyDataSet();
          cds->MergeChangeLog();
        }
        ui.ProcessMessages();
      };
      int rows = 0;
      const int count = std::min(upload->FieldCount(), source.FieldCount());
      for (source.First(); !source.Eof(); source.Next()) {
        upload->Append();
        // The received values go in as values of the row, never into the statement.
        for (int i = 0; i < count; ++i)
          if (marked[static_cast<std::size_t>(i)]) upload->Fields()[i]->SetValue(source.Fields()[i]->Value());
        upload->Post();
        // With 450 rows, batches leave at 200 and 400, and the call after the loop sends the last
        // 50. With exactly 400 that last call is skipped.
        if (++rows % 200 == 0) send();
      }
      if (rows % 200 != 0) send();
      // The order matters: update matching rows, delete them from the temporary table, then insert
      // what is left. Of 10 staged rows with 7 already on the server, 7 are updated and 3
      // inserted.
      if (!x.Update.empty()) {
        ui.SetStatus("正在更新 " + title + " 数据....");
        server.ExecSQL(x.Update);
        server.ExecSQL(x.DeleteUpdated);
      }
      ui.SetStatus("正在添加 " + title + " 数据....");
      if (!x.Insert.empty()) server.ExecSQL(x.Insert);
      ui.SetStatus("接收 " + title + " 数据....");
    } catch (...) {
      failure = std::current_exception();
    }
    try {
      server.ExecSQL(x.Drop);
    } catch (...) {
      // A failed drop is reported only if nothing failed earlier, so it cannot hide the real
      // cause.
      if (!failure) failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
    if (params.OnAfterDataSet) params.OnAfterDataSet(params, map, &source, nullptr);
    server.Commit();
  } catch (...) {
    // A catch block, not a guard: the rollback talks to the server and may fail.
    server.Rollback();
    throw;
  }
  return true;
}

// ---- re-send ------------------------------------------------------------------------------------

int CountByCondition(TBaseSupplyer& server, const std::string& table, const std::string& sql) {
  // Only the table name is checked here; the condition is used as given and has to be translated
  // SQL, as DeleteByCondition passes.
  CheckSqlName(table);
  std::unique_ptr<TDataSet> q = server.CreateQuery("Select Count(*) as ACount From " + table + " Where " + sql);
  q->Open();
  return q->FieldByName("ACount")->AsInteger();
}

// Runs statements of the form "number: SQL" from the highest prefix down: "0: A", "1: B", "2: C"
// run as C, B, A. Prefixes are compared as text, so they follow numeric order only when equally
// long.
void ExecNumberedStatements(TBaseSupplyer& server, std::vector<std::string> list, TReceiveUI& ui) {
  std::sort(list.begin(), list.end());
  for (std::string& line : list) {
    // Cuts at the first colon only, so later colons in the statement survive.
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) line.erase(0, colon + 1);
  }
  ui.SetStatus(server_text::DeleteProgress);
  ui.SetProgressMax(static_cast<int>(list.size()));
  ui.SetProgress(0);
  int done = 0;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    server.ExecSQL(*it);
    ui.SetProgress(++done);
  }
}

// Returns false if the user declines or the delete fails, the latter after showing the error. A
// missing root or a condition that cannot be translated raises instead.
bool DeleteByCondition(TBaseSupplyer& server, TRootDB& local, TClientDS* receivedRoot, const std::string& condition,
                       TReceiveUI& ui) {
  TClientDS* root = local.Root();
  if (!root) throw Exception("没有内容");
  std::string sql;
  bool translated = false;
  if (server.IsSQLServer()) {
    try {
      const TExprContext& base = root->ExprContext() ? *root->ExprContext() : EmptyExprContext();
      TServerKindEnvironment environment(base, server.GetDatabaseKind());
      TExprContext context = base;
      // Only this copy gets the replaced environment; the tree's own context is left alone.
      context.Environment = &environment;
      TClientDSExpression expr(root, &context);
      expr.SetText(condition);
      TExprToSQLReg reg;
      // ExecSQL and the count query receive bare text with no parameter list, so a condition that
      // needs parameters counts as untranslated.
      translated = expr.GetSQL(sql, &reg) && reg.Params.empty();
    } catch (const Exception&) {
      translated = false;
    }
  }
  if (!translated || sql.empty()) throw Exception(import_text::ConditionNotQuick);
  const std::string table = root->DataSetName();
  LocalTable(local.Dictionary(), table);
  const int received = receivedRoot && receivedRoot->DataSet() ? receivedRoot->DataSet()->RecordCount() : 0;
  // The count runs on the server with the same condition as the DELETE. Its errors reach the
  // caller, being raised before the try below.
  const std::string question = "报送文件中主库记录数为: " + std::to_string(received) + "    \r\n" +
                               "所要删除的主库记录数为: " + std::to_string(CountByCondition(server, table, sql)) +
                               "\r\n" + "确定执行删除操作吗？";
  if (!ui.AskYesNo(question, server_text::DeleteCaption)) return false;
  try {
    ExecNumberedStatements(server, {"0: DELETE " + table + " WHERE " + sql}, ui);
    if (root->DataSet()) server.CommitDataSet(*root->DataSet());
  } catch (const std::exception& e) {
    ui.Message(e.what(), "", TMsgKind::Error);
    return false;
  }
  return true;
}
