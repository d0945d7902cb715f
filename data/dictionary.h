#pragma once
// The data dictionary: what every user table and stored query of the system holds (its
// title, fields, indexes, references to code dictionaries and other tables, and the
// references other tables hold to it), read from the system tables L_Table, L_Query,
// L_Field, L_Index and L_Refer through the supplier.
//
// TKXDataSetInfoList lists every L_Table row; an entry (TKXDataSetInfo) is built when it
// is first asked for, and each of its parts is read when first asked for. A complete
// entry is cached in its L_Table row as the QUICKDATA stream (data/dictstream.h), so a
// later run builds it from one blob.
//
// Field names are qualified: the table name, "__", the field name (A01__A0101). A dataset
// field may carry a suffix of "___" and a number; every lookup of a field description by
// name drops it first. Table names are looked up without regard to letter case; field
// names, reference field lists and index names (those ignore case) as documented.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/dicttypes.h"

class TBaseSupplyer;
class TCodeClass;
class TDataSet;
class TKXDataSetInfo;
class TKXDataSetInfoList;
class TReferCacheTable;

struct TKXFieldInfo {
  std::uint8_t FieldIndex = 0;   // low 8 bits of the position column
  std::string FieldName;         // at most 20 bytes: the qualified name
  std::string DisplayName;       // at most 20 bytes
  std::uint8_t FieldType = 0;    // field type code (the letters of dicttypes.h)
  std::int32_t FieldSize = 0;
  std::uint8_t IsPKField = 0;    // non-zero: part of the key (255 when read from L_Field)
  std::uint8_t Required = 0;     // non-zero: a value must be entered (1 when read)
  std::string MaxValue;          // at most 30 bytes; '' = none
  std::string MinValue;          // at most 30 bytes
  std::string EditMask;          // at most 30 bytes
  std::uint8_t SysRqr = 0;       // non-zero when set (255 when read)
  std::string AssistExpr;        // at most 255 bytes
  std::int32_t OrigIndex = 0;    // position in the list an edit copy was loaded from
};

// Bits of TKXIndexInfo::Options (the dataset layer's index options).
constexpr std::uint8_t kIxPrimary = 1, kIxUnique = 2, kIxDescending = 4, kIxCaseInsensitive = 8,
                       kIxExpression = 16, kIxNonMaintained = 32;

struct TKXIndexInfo {
  std::string IndexName;    // at most 20 bytes
  std::string IndexFields;  // at most 255 bytes; ';' list of qualified field names
  std::uint8_t Options = 0;
  std::int32_t OrigIndex = 0;  // edit copies: loaded position, -1 for an added index
};

struct TKXReferInfo {
  std::string ReferTable;   // at most 40: the referenced table, or the code dictionary's title
  std::string FieldNames;   // at most 255: ';' list of the referring table's fields
  std::uint8_t Visible = 0;
  std::uint8_t HideOrg = 0;  // hide the referring key fields beside the lookup fields
  std::uint8_t ReferType = 0;
  std::string ReferFields;  // at most 255: ';' list of the referenced table's fields
  std::string ReferIndex;   // at most 20: index of the referenced table for lookups
  std::int32_t MeanCount = 0;
  std::string MeanFields;   // ';' list of meaning fields
  std::string MeanTitles;   // ';' list of their captions (may be empty)
};

struct TKXTableInfo {
  std::string TableName;   // at most 40
  std::string TableTitle;  // at most 40
  bool IsQuery = false;
  std::string BaseName;    // at most 40: for a query, the table whose description checks it
  std::string ValidExprs;  // audit conditions (entries starting with "!!!!!")
  bool EnableVal = false;  // limits and audit conditions are enforced
};

struct TKXQueryInfo {
  std::string IntoTable, Statement, BaseCondition, SqlOrder;
};

class TKXFieldInfos {
 public:
  explicit TKXFieldInfos(TKXDataSetInfo* owner) : owner_(owner) {}
  TKXDataSetInfo* Owner() const { return owner_; }
  void Load();
  int GetCount() const { return static_cast<int>(Items.size()); }
  // Raises "%s 库的字段下标 %d 超界, 0 - %d".
  void GetFieldInfo(int index, TKXFieldInfo& info) const;
  const TKXFieldInfo& FieldInfo(int index) const;
  int IndexOfName(const std::string& name) const;
  // Raises "%s 中没有名称为 %s 字段".
  void GetFieldInfoByName(const std::string& name, TKXFieldInfo& info) const;
  const TKXFieldInfo& FieldInfoByName(const std::string& name) const;
  int IndexOfDisplayName(const std::string& displayName) const;
  // Raises "%s 中没有显示名称为 %s 的字段".
  void GetFieldInfoByDisplayName(const std::string& displayName, TKXFieldInfo& info) const;
  void GetKeyFields(std::string& fields) const;
  std::string KeyFields() const;
  void GetDisplayNames(const std::string& fieldNames, std::string& displayNames) const;

  std::vector<TKXFieldInfo> Items;

 private:
  TKXDataSetInfo* owner_;
};

class TKXIndexInfos {
 public:
  explicit TKXIndexInfos(TKXDataSetInfo* owner) : owner_(owner) {}
  TKXDataSetInfo* Owner() const { return owner_; }
  void Load();
  int GetCount() const { return static_cast<int>(Items.size()); }
  // Raises "%s 库的索引下标 %d 超界, 0 - %d".
  void GetIndexInfo(int index, TKXIndexInfo& info) const;
  int IndexOfIndexName(const std::string& name) const;  // letter case ignored
  // Raises "%s 中没有名称为 %s 索引".
  void GetIndexInfoByName(const std::string& name, TKXIndexInfo& info) const;

  std::vector<TKXIndexInfo> Items;

 private:
  TKXDataSetInfo* owner_;
};

class TKXReferInfos {
 public:
  explicit TKXReferInfos(TKXDataSetInfo* owner) : owner_(owner) {}
  virtual ~TKXReferInfos();
  TKXReferInfos(const TKXReferInfos&) = delete;
  TKXReferInfos& operator=(const TKXReferInfos&) = delete;
  TKXDataSetInfo* Owner() const { return owner_; }
  // Reads the references of the owner (request 250).
  virtual void Load();
  // Clears the owner's reference to this list.
  virtual void DetachFromOwner();

  int GetCount() const { return static_cast<int>(Refers.size()); }
  // Raises "%s 库的引用信息下标 %d 超界, 0 - %d".
  void GetReferInfo(int index, TKXReferInfo& info) const;
  int GetCodeCount() const { return static_cast<int>(CodeRefers.size()); }
  // Raises "%s 库的代码引用信息下标 %d 超界, 0 - %d".
  void GetCodeReferInfo(int index, TKXReferInfo& info) const;
  // The first table reference whose FieldNames equal fieldNames exactly; raises
  // "%s 库中没有参与字段为 %s 的引用定义".
  void GetReferInfoByFields(const std::string& fieldNames, TKXReferInfo& info) const;
  const TKXReferInfo* FindReferByFields(const std::string& fieldNames) const;

  std::vector<TKXReferInfo> Refers;      // table references (types 0, 4, 5, 6)
  std::vector<TKXReferInfo> CodeRefers;  // code references (types 1, 2, 3)

 protected:
  TKXDataSetInfo* owner_;
};

// The references other tables hold to the owner (request 251), in Refers.
class TKXReferedInfos : public TKXReferInfos {
 public:
  using TKXReferInfos::TKXReferInfos;
  void Load() override;
  void DetachFromOwner() override;
};

class TKXDataSetInfo {
 public:
  // Builds the entry from an L_Table row (from its QUICKDATA blob when that reads back).
  TKXDataSetInfo(TKXDataSetInfoList* list, TDataSet& row);
  // An empty entry of a list (for the stream reader and tests).
  explicit TKXDataSetInfo(TKXDataSetInfoList* list);
  ~TKXDataSetInfo();
  TKXDataSetInfo(const TKXDataSetInfo&) = delete;
  TKXDataSetInfo& operator=(const TKXDataSetInfo&) = delete;

  TKXDataSetInfoList* List() const { return list_; }
  TBaseSupplyer& Supplier() const;

  const std::string& TableName() const { return Table.TableName; }
  const std::string& TableTitle() const { return Table.TableTitle; }
  bool IsQuery() const { return Table.IsQuery; }

  TKXFieldInfos& GetFieldInfos();
  TKXIndexInfos& GetIndexInfos();
  TKXReferInfos& GetReferInfos();
  TKXReferedInfos& GetReferedInfos();
  // Whether a part has been created (read or set) yet.
  bool HasFieldInfos() const { return fields_ != nullptr; }
  // Replaces a part (the stream reader); the entry owns it.
  void SetFieldInfos(std::unique_ptr<TKXFieldInfos> p) { fields_ = std::move(p); }
  void SetIndexInfos(std::unique_ptr<TKXIndexInfos> p) { indexes_ = std::move(p); }
  void SetReferInfos(std::unique_ptr<TKXReferInfos> p) { refers_ = std::move(p); }
  void SetReferedInfos(std::unique_ptr<TKXReferedInfos> p) { refered_ = std::move(p); }

  // ---- opening tables (data/dictrights.cpp) ----
  // An unopened dataset of the table (or query) guarded by the current user's rights,
  // ordered by indexFieldNames (the key fields when empty); the caller owns it.
  std::unique_ptr<TDataSet> OpenDataSet(const std::string& indexFieldNames);
  std::unique_ptr<TDataSet> OpenDataSetByIndex(const std::string& indexName);
  // The open handler of a table's datasets: adds the lookup fields of its references
  // (those of an earlier open replaced). The lookup tables stay in tables; they are
  // opened guarded by the user's rights as OpenDataSet opens them, but without lookup
  // fields of their own (a lookup reads a field of the table itself).
  using TLookupTables = std::vector<std::unique_ptr<TDataSet>>;
  void BuildLookupFields(TDataSet& dataSet, TLookupTables& tables);
  void BuildLookupFields(TDataSet& dataSet);
  // Tag of the lookup fields it adds.
  static constexpr int kLookupFieldTag = 0x4C4B;
  // Checks required fields and limits of the dataset's record before it is posted.
  void ValidateRecord(TDataSet& dataSet);

  TKXTableInfo Table;
  std::int32_t UpdateSeq = 0;
  bool Builded = false;
  TKXQueryInfo Query;

 private:
  friend class TKXReferInfos;
  friend class TKXReferedInfos;
  void ReadColumns(TDataSet& row);
  // OpenDataSet, with the lookup fields of the table's references or without them.
  std::unique_ptr<TDataSet> OpenGuarded(const std::string& indexFieldNames, bool lookupFields);

  TKXDataSetInfoList* list_;
  std::unique_ptr<TKXFieldInfos> fields_;
  std::unique_ptr<TKXIndexInfos> indexes_;
  std::unique_ptr<TKXReferInfos> refers_;
  std::unique_ptr<TKXReferedInfos> refered_;
  std::vector<std::shared_ptr<TLookupTables>> keptLookupTables_;
};

class TKXDataSetInfoList {
 public:
  // Lists every L_Table row (Reload).
  explicit TKXDataSetInfoList(TBaseSupplyer& supplier);
  ~TKXDataSetInfoList();
  TKXDataSetInfoList(const TKXDataSetInfoList&) = delete;
  TKXDataSetInfoList& operator=(const TKXDataSetInfoList&) = delete;

  TBaseSupplyer& Supplier() const { return supplier_; }
  void Reload();
  int GetCount() const { return static_cast<int>(names_.size()); }
  const std::string& Name(int index) const { return names_.at(static_cast<std::size_t>(index)); }
  const std::string& Title(int index) const { return titles_.at(static_cast<std::size_t>(index)); }
  // Position of the table (letter case ignored; of two names equal but for case, the
  // later); -1 when not listed.
  int IndexOfTable(const std::string& tableName) const;
  // Raises "数据库信息的下标 %d 超界, 应在 0 - %d", or "数据字典中没有关于 <title> - <name>
  // 的数据库描述" when the row is gone.
  TKXDataSetInfo& GetInfo(int index);
  // Raises "没有名称为 %s 的数据库".
  TKXDataSetInfo& InfoByName(const std::string& tableName);
  TKXDataSetInfo& InfoOfField(const std::string& qualifiedName);
  void GetFieldInfo(const std::string& qualifiedName, TKXFieldInfo& info);
  void GetReferInfo(const std::string& qualifiedFieldNames, TKXReferInfo& info);
  // The tables that the reference chains and lookups of expressions bound to this
  // dictionary's data share (data/exprbind.h). An expression keeps a weak handle to it:
  // the tables go with the dictionary, and an expression that outlives it has none to
  // give back.
  const std::shared_ptr<TReferCacheTable>& ReferCache() const { return referCache_; }

 private:
  TBaseSupplyer& supplier_;
  std::vector<std::string> names_, titles_;
  std::vector<int> sorted_;  // positions, ordered by name without regard to case
  std::vector<std::unique_ptr<TKXDataSetInfo>> entries_;
  // Last, so that its tables go before the entries they were opened through.
  std::shared_ptr<TReferCacheTable> referCache_;
};

// The dictionary of the default data context (data/datacontext.h), for code that has no
// owner to ask; nullptr when no context is the default.
TKXDataSetInfoList* GetDataSetInfoList();
// The same; raises "没有数据字典对象" when there is none.
TKXDataSetInfoList& DataSetInfoList();

// Whether the field's type is 17 (picture) or 28 (document); False for '' and every
// failure of the lookup.
bool IsPictureField(const std::string& qualifiedName);
bool IsDocumentField(const std::string& qualifiedName);
// The code dictionary of a field (its first code reference by field name), looked up in
// the default context's dictionary and code base; nullptr when the field has none. referType receives the
// reference's type when given.
TCodeClass* FindFieldCodeClass(const std::string& qualifiedName, std::uint8_t* referType = nullptr);
// The same in a dictionary and the code base of its supplier.
TCodeClass* FindFieldCodeClass(TKXDataSetInfoList& dictionary, const std::string& qualifiedName,
                               std::uint8_t* referType = nullptr);
// As FindFieldCodeClass; raises "字段 %s 没有代码引用信息" when the field has none.
TCodeClass* GetFieldCodeClass(const std::string& qualifiedName, std::uint8_t& referType);
bool FindReferByFields(const std::string& tableName, const std::string& fieldNames, std::string& referTable,
                       std::string& referFields);
