#pragma once
// Expressions over a database tree. An expression is written at the level of one node,
// its own node: NAME reads the current record of that node, [ALIAS]NAME the current record
// of the node of that alias below it, [ALIAS.n]NAME its n-th record (negative n counts from
// the end). Six aggregates run over the records of a detail node:
//
//   所有(cond)  计数(cond)  合计(num)  平均(num|date)  内容连接(text)  内容分行连接(text)
//
// An aggregate is a value of the master record whose detail records it runs over: its
// level is the alias of the argument node's parent. It leaves the detail node at the end of
// its records (at the record that stopped 所有).
//
//   TClientDSExpression e(db.Root());
//   e.SetText("合计([A05]A05__SEQ)");
//   int total = e.CalcVariant(false);
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "data/dbtree.h"
#include "data/exprbind.h"

// A map from the nodes and fields of one database to those of another, read by
// MapExprText. The report side builds and owns it.
struct TReportDataMap {
  TClientDS* SourceNode = nullptr;  // a node of this database (AliasName, DataSetName read)
  TClientDS* TargetNode = nullptr;  // a node of the other database (AliasName read)
  std::vector<std::pair<std::string, std::string>> Fields;  // source field, target field
  std::vector<std::unique_ptr<TReportDataMap>> Children;
  TReportDataMap* ChainMap = nullptr;  // continues a reference chain into a referenced table
};

// The map node (map itself or a descendant, depth first) whose source node has the alias.
TReportDataMap* FindMapNode(TReportDataMap* map, const std::string& alias);
const std::pair<std::string, std::string>& GetMapField(const TReportDataMap& map, int i);
int IndexOfMapField(const TReportDataMap& map, const std::string& sourceField);
inline int MapFieldCount(const TReportDataMap& map) { return static_cast<int>(map.Fields.size()); }
inline int MapChildCount(const TReportDataMap& map) { return static_cast<int>(map.Children.size()); }

class TClientDSExpression : public TDataExpression {
 public:
  // An expression whose own node is node (not owned; it must outlive the expression).
  // It runs under context, or the node's database's context when nullptr.
  explicit TClientDSExpression(TClientDS* node, const TExprContext* context = nullptr);
  ~TClientDSExpression() override;

  TClientDS* Node() const { return node_; }
  // The number of the first aggregate in the function list (the language's own count).
  static int FirstAggregate();
  const std::vector<std::string>& GetFunctionList() const override;
  // The node of a parameter: the own node for an empty alias (the alias of a parameter
  // naming the own node is cleared), otherwise FindByAlias from the own node. Raises
  // "名称为<alias>的数据库不存在".
  TClientDS* ResolveNode(TExprParam& param);
  // The expression rewritten for another database. Mapping errors raise Exception.
  void MapExprText(TReportDataMap* map, std::string& text);
  bool GetSQL(std::string& text, TExprToSQLReg* reg) override;

 protected:
  void ResolveField(TExprParam& param) override;
  void ResetParams() override;
  bool IsDataActive() override;
  TField* GetField(const TExprParam& param, bool& isNull) override;
  TKXDataSetInfo* GetDataSetInfo(const TExprParam& param) override;
  TDataSet* GetDataSet(const TExprParam& param) override;
  std::string GetParentAlias(const std::string& alias) override;
  std::string GetAlias() const override;
  void CheckFunction(int token) override;
  void CompileFunction(int token) override;
  void ExecuteCode(std::uint32_t word) override;
  bool CanFunctionToSQL(int token, TExprToSQLReg* reg) override;
  void FunctionToSQL(int token, TExprToSQLReg* reg, std::string& text) override;

 private:
  TClientDS* NodeOfAlias(const std::string& alias) const;
  TClientDS* NodeOfParam(const TExprParam& param) const;
  void StartLoop(std::uint32_t word);
  // Every loop start is followed by the address past its loop.
  void EndLoop(std::uint32_t word);
  std::string MapNodeText(TReportDataMap* map, int token);

  TClientDS* node_;
  // The loops running: the node each loop walks, by the address of its start word.
  struct TLoop {
    int Start;
    TDataSet* DataSet;
  };
  std::vector<TLoop> loops_;
  // The node and field each parameter was found at during this run (a loop reads the
  // same ones for every record); emptied when a run starts and when parameters resolve.
  struct TFieldHit {
    const TExprParam* Param;
    TClientDS* Node;
    TDataSet* DataSet;
    TField* Field;
  };
  std::vector<TFieldHit> hits_;
  TFieldHit* HitOf(const TExprParam& param);
};
