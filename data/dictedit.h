#pragma once
// Editable dictionary entries: a private copy of one entry (its head, fields, indexes
// and references) that can be changed and written back to the system tables, after the
// supplier has created or rebuilt the table file when asked. The read-only dictionary
// does not change; the caller reloads it after writing back.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "data/dictionary.h"

class TKXEditDataSetInfo;

class EKXEditError : public Exception {
  using Exception::Exception;
};

using TNotifyEvent = std::function<void()>;

class TEditClass {
 public:
  virtual ~TEditClass() = default;
  bool Modified() const { return modified_; }
  TNotifyEvent OnChange;
  // Replaces the table part of every qualified name; nothing in the base.
  virtual void RenameTable(const std::string& oldName, const std::string& newName) {}

 protected:
  void Changed();
  void Reset();

 private:
  bool modified_ = false;
};

class TKXEditFieldInfos : public TEditClass {
 public:
  explicit TKXEditFieldInfos(TKXEditDataSetInfo* owner) : owner_(owner) {}
  // OrigIndex of each field := its position in source.
  void LoadFrom(const TKXFieldInfos& source);
  int GetCount() const { return static_cast<int>(Items.size()); }
  // Raises TableTitle + "库的字段下标 " + index + " 超界, 0-" + count.
  void GetFieldInfo(int index, TKXFieldInfo& info) const;
  // The "___" suffix dropped, exact; raises TableTitle + "中没有 " + name + "字段".
  void GetFieldInfoByName(const std::string& name, TKXFieldInfo& info) const;
  // Raises TableTitle + "中没有显示名为 " + name + "字段".
  void GetFieldInfoByDisplayName(const std::string& displayName, TKXFieldInfo& info) const;
  int IndexOfName(const std::string& name) const;
  int IndexOfDisplayName(const std::string& displayName) const;
  void GetKeyFields(std::string& fields) const;
  void GetDisplayNames(const std::string& fieldNames, std::string& displayNames) const;
  // Changes of the list; each is a field change. A new field has no old position
  // (OrigIndex -1) and stays empty when the table is rebuilt.
  void AddField(const TKXFieldInfo& info);
  void InsertField(int index, const TKXFieldInfo& info);
  void SetFieldInfo(int index, const TKXFieldInfo& info);
  void DeleteField(int index);
  void RenameTable(const std::string& oldName, const std::string& newName) override;

  std::vector<TKXFieldInfo> Items;

 private:
  void CheckIndex(int index) const;
  TKXEditDataSetInfo* owner_;
};

class TKXEditIndexInfos : public TEditClass {
 public:
  explicit TKXEditIndexInfos(TKXEditDataSetInfo* owner) : owner_(owner) {}
  void LoadFrom(const TKXIndexInfos& source);
  int GetCount() const { return static_cast<int>(Items.size()); }
  // Raises TableTitle + "库的索引下标 " + index + " 超界, 0-" + count.
  void GetIndexInfo(int index, TKXIndexInfo& info) const;
  int IndexOfName(const std::string& name) const;  // letter case ignored
  // Raises TableTitle + "已经存在索引" + name for a taken name, "'" + name + "' 不是有效的
  // 索引名称" for an invalid one, and the field editor's error for an undescribed field.
  void AddIndex(const TKXIndexInfo& info);
  // Raises "索引位置号应大于等于0 小于" + count.
  void DeleteIndex(int index);
  // Deletes every index over a field that has no description.
  void DropInvalid();
  void RenameTable(const std::string& oldName, const std::string& newName) override;

  std::vector<TKXIndexInfo> Items;

 private:
  TKXEditDataSetInfo* owner_;
};

class TKXEditReferInfos : public TEditClass {
 public:
  explicit TKXEditReferInfos(TKXEditDataSetInfo* owner) : owner_(owner) {}
  void LoadFrom(const TKXReferInfos& source);
  int GetCount() const { return static_cast<int>(Refers.size()); }
  void GetReferInfo(int index, TKXReferInfo& info) const;
  void DeleteRefer(int index);
  int GetCodeCount() const { return static_cast<int>(CodeRefers.size()); }
  void GetCodeReferInfo(int index, TKXReferInfo& info) const;
  void DeleteCodeRefer(int index);
  // Deletes every reference over a field that has no description.
  void DropInvalid();
  void RenameTable(const std::string& oldName, const std::string& newName) override;

  std::vector<TKXReferInfo> Refers;
  std::vector<TKXReferInfo> CodeRefers;

 private:
  void CheckRefer(int index) const;
  void CheckCodeRefer(int index) const;
  TKXEditDataSetInfo* owner_;
};

class TKXEditDataSetInfo : public TEditClass {
 public:
  // A copy of source (nullptr: a new, empty table of the default dictionary).
  explicit TKXEditDataSetInfo(TKXDataSetInfo* source);
  // A new, empty table of the dictionary, described and built through its supplier.
  explicit TKXEditDataSetInfo(TKXDataSetInfoList& dictionary);
  ~TKXEditDataSetInfo() override;

  TKXDataSetInfo* Source() const { return source_; }
  void GetTableName(std::string& name) const { name = Table.TableName; }
  const std::string& TableName() const { return Table.TableName; }
  const std::string& TableTitle() const { return Table.TableTitle; }

  TKXEditFieldInfos& Fields() { return *fields_; }
  TKXEditIndexInfos& Indexes() { return *indexes_; }
  TKXEditReferInfos& Refers() { return *refers_; }
  const TKXEditFieldInfos& Fields() const { return *fields_; }
  const TKXEditIndexInfos& Indexes() const { return *indexes_; }

  // Renames the entry and every qualified name in it.
  void RenameTable(const std::string& oldName, const std::string& newName) override;

  // Deletes the entry's rows from the system tables, and with deleteTable the table
  // file and the references other tables hold to it.
  void DeleteDescription(bool deleteTable);
  // Writes the entry to the system tables in place of its old rows.
  void SaveDescription();
  // Has the supplier create the table file (empty) and marks it built.
  void CreateTable();
  void CreateAndSave();
  // Has the supplier rebuild the table file keeping its rows, then saves.
  void RebuildAndSave();

  TKXTableInfo Table;
  TKXQueryInfo Query;
  std::int32_t UpdateSeq = 0;
  bool Builded = false;

  TNotifyEvent OnFieldsChange;
  TNotifyEvent OnRefersChange;
  TNotifyEvent OnIndexesChange;

 private:
  TBaseSupplyer& Supplier() const;
  TKXDataSetInfo* source_;
  TKXDataSetInfoList* dictionary_ = nullptr;  // of a new table, when given
  std::unique_ptr<TKXEditFieldInfos> fields_;
  std::unique_ptr<TKXEditIndexInfos> indexes_;
  std::unique_ptr<TKXEditReferInfos> refers_;
};
