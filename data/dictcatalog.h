#pragma once
// The local supplier's reference rules as the data dictionary gives them: the table
// references of a table and those that point to it, table titles, key fields, and the
// datasets the rules work on, opened through the table's dictionary entry (with its key
// order, lookup fields and the user's rights). The data context installs it on the local
// supplier beside the dictionary it makes.
#include "data/lsupplier.h"

class TKXDataSetInfo;
class TKXDataSetInfoList;

class TDictionaryCatalog : public TReferenceCatalog {
 public:
  // The list must outlive the catalogue.
  explicit TDictionaryCatalog(TKXDataSetInfoList& list) : list_(list) {}

  // A table the dictionary does not describe has no references, its name as its title
  // and no key fields; OpenTable gives nullptr for it.
  std::vector<TTableReference> ReferencesOf(const std::string& tableName) override;
  std::vector<TTableReference> ReferencesTo(const std::string& tableName) override;
  std::string TableTitle(const std::string& tableName) override;
  std::string KeyFields(const std::string& tableName) override;
  // The field's display name in the dictionary.
  std::string FieldTitle(const std::string& tableName, const std::string& fieldName) override;
  std::unique_ptr<TDataSet> OpenTable(const std::string& tableName) override;
  // The fields of a table the dictionary says was built (L_Table.Builded) as it built
  // them, each by its display name; none for another table or a query.
  std::vector<TStoredFieldInfo> StoredFields(const std::string& tableName) override;

 private:
  TKXDataSetInfo* Find(const std::string& tableName);
  TKXDataSetInfoList& list_;
};
