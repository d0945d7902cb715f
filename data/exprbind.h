#pragma once
// The expression language bound to data: field references typed from the data
// dictionary or the open datasets and read from the current records, reference chains
// that follow the dictionary's table references from record to record, the four
// functions that need the dictionary and the code base (含义, 代码附加字段, 代码字典,
// 查表), and the cache of reference tables those chains and lookups share.
//
// TDataExpression is the part every bound expression shares; a subclass says where the
// fields are (IsDataActive, GetField, GetDataSetInfo, GetDataSet). TDataSetExpr binds an
// expression to one dataset.
#include <memory>
#include <string>
#include <vector>

#include "expr/expr.h"

class TDataSet;
class TField;
class TKXDataSetInfo;

// Two values are equal: both unassigned or both null, or neither and equal; arrays
// element by element (a null element equals only a null one). Exactly one of them
// unassigned is unequal.
bool VarEquals(const Variant& a, const Variant& b);

// The reference tables opened by chains and lookups, shared by use count. Entries are
// keyed by table name and key (an index name, or a ';' list of key fields). Each
// dictionary keeps one for the data it describes.
class TReferCacheTable {
 public:
  TReferCacheTable() = default;
  ~TReferCacheTable();
  TReferCacheTable(const TReferCacheTable&) = delete;
  TReferCacheTable& operator=(const TReferCacheTable&) = delete;

  // An open dataset of the entry's table ordered by key (by fields, or by the named
  // index): the cached one with one more use (refreshed), or a new one opened through
  // the dictionary.
  TDataSet* Acquire(TKXDataSetInfo& info, const std::string& key, bool byFields);
  // One use less; at none the dataset is freed. A dataset not in the cache is ignored.
  void Release(TDataSet* dataSet);
  // Frees every entry (the supplier stops).
  void Clear();
  int Count() const { return static_cast<int>(entries_.size()); }
  int UseCount(const TDataSet* dataSet) const;

 private:
  struct TEntry {
    std::string TableName;
    std::string Key;
    int UseCount = 0;
    std::unique_ptr<TDataSet> DataSet;
  };
  std::vector<TEntry> entries_;
};

// The cache of the dictionary the entry belongs to (TKXDataSetInfoList::ReferCache);
// raises when the entry belongs to none.
const std::shared_ptr<TReferCacheTable>& ReferCacheOf(const TKXDataSetInfo& info);

class TDataExpression : public TCustomExpression {
 public:
  TDataExpression();
  ~TDataExpression() override;

  // Type field references from the dictionary even when the data is open, and leave
  // the dataset check of chains out.
  bool UseDictionary = false;

  // The chain's elements, one per line of the chain text.
  static std::vector<std::string> SplitChain(const std::string& chain);
  // The text hook's text for a name ('' without hook), from the expression's context.
  std::string CallTextHook(const std::string& name) const { return Context().HookText(name); }

 protected:
  virtual bool IsDataActive() = 0;
  // The field of a parameter and whether it is null.
  virtual TField* GetField(const TExprParam& param, bool& isNull) = 0;
  virtual TKXDataSetInfo* GetDataSetInfo(const TExprParam& param) = 0;
  virtual TDataSet* GetDataSet(const TExprParam& param) = 0;

  void ResolveField(TExprParam& param) override;
  void FetchField(TExprParam& param) override;
  bool FieldIsNull(TExprParam& param) override;
  void CheckReferChain(TExprParam& param) override;
  void EvalReferChain(TExprParam& param) override;
  // Gives back the chain's tables and the lookup tables.
  void ReleaseChainCache() override;
  void CheckFunction(int token) override;
  void CompileFunction(int token) override;
  void CallFieldFunction(int number) override;
  void RunTableLookup() override;
  void RunCodeRoutine(int routine) override;

 private:
  void ReleaseChain();
  void ReleaseLookups();
  void CheckCodeMeaning(int token);
  void CheckCodeColumn(int token);
  void CheckCodeDict(int token);
  void CheckLookup(int token);
  int ConstantParam(int token, int arg) const;

  // The chain whose tables are held: its parameter, its elements, one table per link.
  const TExprParam* chainParam_ = nullptr;
  std::vector<std::string> chain_;
  struct THeldTable {
    std::weak_ptr<TReferCacheTable> Cache;  // the one it came from
    TDataSet* DataSet;
  };
  std::vector<THeldTable> chainTables_;
  // Tables of 查表, held while the expression lives.
  struct TLookup {
    std::string Table, Fields;
    std::weak_ptr<TReferCacheTable> Cache;
    TDataSet* DataSet;
  };
  std::vector<TLookup> lookups_;
};

// An expression over the current record of one dataset (not owned; set before SetText
// when the fields are to be typed from it). Field names are unqualified by aliases.
class TDataSetExpr : public TDataExpression {
 public:
  TDataSet* DataSet = nullptr;
  // RECNO reads the number the record being posted takes once written (RecNoOnPost), not
  // its number as it stands.
  bool NumberAsPosted = false;

 protected:
  // A record number of a detail ("[B01.1]X") needs a level above the dataset, which it
  // has not: refused before the field is looked for.
  void ResolveField(TExprParam& param) override;
  bool IsDataActive() override;
  TField* GetField(const TExprParam& param, bool& isNull) override;
  TKXDataSetInfo* GetDataSetInfo(const TExprParam& param) override;
  TDataSet* GetDataSet(const TExprParam& param) override;
  // Plain string, integer and float fields are read straight from the record's bytes.
  void FetchField(TExprParam& param) override;

 private:
  // The parameter's field in the dataset (which is set); raises when it has none.
  TField* FieldOf(const TExprParam& param) const;
};
