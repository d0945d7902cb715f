/*
 * Answers questions about table references, titles, keys and fields from the dictionary entries in
 * list_. The public methods look the table up through Find on each call and keep nothing between
 * calls, so a change made in the dictionary shows in the next answer. Queries have entries too,
 * and the methods that need a real table turn them away.
 */
#include "data/dictcatalog.h"

#include "data/dictionary.h"
#include "data/dicttypes.h"

namespace {

// Types 1 to 3 are left out of both reference lists: 3 is skipped, 0, 4 and 6 pass.
bool IsTableReference(std::uint8_t type) { return type == 0 || type >= 4; }

}  // namespace

TKXDataSetInfo* TDictionaryCatalog::Find(const std::string& tableName) {
  const int i = list_.IndexOfTable(tableName);
  return i < 0 ? nullptr : &list_.GetInfo(i);
}

std::vector<TTableReference> TDictionaryCatalog::ReferencesOf(const std::string& tableName) {
  std::vector<TTableReference> refs;
  TKXDataSetInfo* info = Find(tableName);
  if (!info) return refs;
  for (const TKXReferInfo& r : info->GetReferInfos().Refers)
    if (IsTableReference(r.ReferType)) refs.push_back({tableName, r.ReferTable, r.FieldNames, r.ReferFields, r.ReferType});
  return refs;
}

// The referring table comes first in the result, so the two tables change places against
// ReferencesOf, while the field lists keep their order.
std::vector<TTableReference> TDictionaryCatalog::ReferencesTo(const std::string& tableName) {
  std::vector<TTableReference> refs;
  TKXDataSetInfo* info = Find(tableName);
  if (!info) return refs;
  // A reverse reference names the referring table in ReferTable.
  for (const TKXReferInfo& r : info->GetReferedInfos().Refers)
    if (IsTableReference(r.ReferType)) refs.push_back({r.ReferTable, tableName, r.FieldNames, r.ReferFields, r.ReferType});
  return refs;
}

std::string TDictionaryCatalog::TableTitle(const std::string& tableName) {
  TKXDataSetInfo* info = Find(tableName);
  // An entry with an empty title is treated like a missing entry.
  return info && !info->TableTitle().empty() ? info->TableTitle() : tableName;
}

std::string TDictionaryCatalog::KeyFields(const std::string& tableName) {
  TKXDataSetInfo* info = Find(tableName);
  return info && !info->IsQuery() ? info->GetFieldInfos().KeyFields() : std::string();
}

std::string TDictionaryCatalog::FieldTitle(const std::string& tableName, const std::string& fieldName) {
  TKXDataSetInfo* info = Find(tableName);
  if (!info) return fieldName;
  const TKXFieldInfos& fields = info->GetFieldInfos();
  const int i = fields.IndexOfName(fieldName);
  // The index is tested first, so FieldInfo is not asked for -1.
  return i < 0 || fields.FieldInfo(i).DisplayName.empty() ? fieldName : fields.FieldInfo(i).DisplayName;
}

std::unique_ptr<TDataSet> TDictionaryCatalog::OpenTable(const std::string& tableName) {
  TKXDataSetInfo* info = Find(tableName);
  // A query gives nullptr, as an unknown table does, so callers must test the result.
  if (!info || info->IsQuery()) return nullptr;
  return info->OpenDataSet("");
}

std::vector<TStoredFieldInfo> TDictionaryCatalog::StoredFields(const std::string& tableName) {
  std::vector<TStoredFieldInfo> out;
  TKXDataSetInfo* info = Find(tableName);
  if (!info || info->IsQuery() || !info->Builded) return out;
  for (const TKXFieldInfo& f : info->GetFieldInfos().Items) {
    // The document type is kept as a blob (the table build's type of it).
    const TFieldType type = f.FieldType == kDictDocumentType ? ftBlob : static_cast<TFieldType>(f.FieldType);
    // A field without a display name is listed with its field name as the title.
    out.push_back({f.FieldName, f.DisplayName.empty() ? f.FieldName : f.DisplayName, type});
  }
  return out;
}
