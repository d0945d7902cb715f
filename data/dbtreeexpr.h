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
// Reading the rows directly: 计数, 合计, 平均 and the two concatenations over a client
// dataset in browse state, without calculated or lookup fields and without a record
// callback filter, read the values of the rows the dataset shows straight from its engine
// table instead of moving the dataset record by record, when the argument reads that node
// only through plain field values of kinds read exactly alike (no record numbers, display
// texts, chains, code functions or nested aggregates) and no node below it; the node is then
// put at its end as the walk would leave it. Results are the same either way.
//
//   TClientDSExpression e(db.Root());
//   e.SetText("合计([A05]A05__SEQ)");
//   int total = e.CalcVariant(false);
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "data/dbtree.h"
#include "data/exprbind.h"

class TKXCustomClientDataSet;
namespace dsengine {
class Table;
}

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
  // Whether aggregates may read rows directly (above); false walks the dataset always.
  bool ReadRows = true;

 protected:
  void ResolveField(TExprParam& param) override;
  void ResetParams() override;
  bool IsDataActive() override;
  TField* GetField(const TExprParam& param, bool& isNull) override;
  void FetchField(TExprParam& param) override;
  bool FieldIsNull(TExprParam& param) override;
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
  // The loops running: the node each loop walks, by the address of its start word; a
  // loop over rows read directly is the one of rowLoop_.
  struct TLoop {
    int Start;
    TDataSet* DataSet;
    bool Rows;
  };
  std::vector<TLoop> loops_;

  // The node and field each parameter was found at during this run (a loop reads the
  // same ones for every record), by parameter number; emptied when a run starts and when
  // parameters resolve.
  struct TFieldHit {
    TClientDS* Node = nullptr;
    TDataSet* DataSet = nullptr;
    TField* Field = nullptr;
  };
  std::vector<TFieldHit> hits_;
  TFieldHit& HitOf(const TExprParam& param);
  int ParamNumber(const TExprParam& param) const;

  // ---- reading rows directly
  // How a value is taken from a row: the kinds the dataset's fields read.
  enum class TRowRead : std::uint8_t { None, Small, Word, Int, Large, Float, Bcd, BoolBcd, Boolean, Date, Time, Stamp, Text };
  struct TRowField {
    TRowRead Read = TRowRead::None;
    int FieldNo = 0;  // in the engine table
    int Width = 0;    // texts: bytes read at most
  };
  // What the code of a loop's argument reads (found once per compile): the parameters,
  // or Plain false when some word needs the dataset moved.
  struct TLoopCode {
    int Start;
    bool Plain;
    std::vector<int> Params;
  };
  std::vector<TLoopCode> loopCode_;
  struct TRowLoop {
    bool Active = false;
    TKXCustomClientDataSet* DataSet = nullptr;
    const dsengine::Table* Table = nullptr;
    std::vector<int> Rows;
    std::size_t At = 0;
  };
  TRowLoop rowLoop_;
  std::vector<TRowField> rowFields_;  // by parameter number, for the loop of rowLoop_

  const TLoopCode& LoopCode(int start, int past);
  // Starts rowLoop_ over the node's rows when the loop may read them; false otherwise.
  bool StartRowLoop(int start, int past, TClientDS* node, TDataSet* ds);
  TRowField RowFieldOf(const TExprParam& param, TKXCustomClientDataSet& ds) const;
  const TRowField* BoundRowField(const TExprParam& param) const;
  void ReadRowValue(const TRowField& f, TExprParam& param) const;
  void EndRowLoop();
};
