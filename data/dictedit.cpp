/*
 * Holds one dictionary entry as an editable copy in memory and turns it back into system table
 * rows. The entry owns three list editors, for fields, indexes and references, and every change
 * made through their add, set and delete methods ends in Changed, which raises a flag and
 * notifies. A field change cascades: references and indexes that name a field no longer described
 * are dropped before the outside handler hears of it. Saving deletes the stored rows of the entry
 * first and then appends new ones from the lists, so nothing edited reaches storage until a save
 * method is called. Where a table file has to be created or rebuilt, that runs before the
 * description is written.
 */
#include "data/dictedit.h"

#include <algorithm>
#include <set>

#include "base/format.h"
#include "data/datautil.h"
#include "data/supplier.h"
#include "data/supplierrequests.h"
#include "db/dataset.h"
#include "db/filter.h"

namespace {

std::string Num(std::int64_t v) { return std::to_string(v); }

// The old table name is not needed, because the prefix of a qualified name is replaced whatever it
// was. With newName "B01" the list "A01__X;Y" becomes "B01__X;B01Y": a name without a table part
// gets the new name put in front. The result is then cut to the width the caller passes.
std::string RenameList(const std::string& newName, const std::string& list, std::size_t width) {
  std::string out;
  ReplaceTablePrefix(newName, list, out);
  return CutShort(out, width);
}

// A column the system table does not have is skipped silently, so a misspelt column name here
// shows up as a missing value and not as an error.
void SetColumn(TDataSet& ds, const char* name, const Variant& value) {
  if (TField* f = ds.FindField(name)) f->SetValue(value);
}

// Refuses a name that cannot stand in a filter text or a file name as it is.
void CheckName(const std::string& name) {
  if (!IsValidTableName(name)) throw EKXEditError("'" + name + "' 不是有效的数据库名称");
}

}  // namespace

// The flag is raised before the handler runs, so a handler that asks Modified() already gets true.
// Each object has its own flag: a change in the field list does not raise the flag of the entry
// that owns the list.
void TEditClass::Changed() {
  modified_ = true;
  if (OnChange) OnChange();
}

// Notifies as Changed does although the flag goes down, so loading a list into an entry that is
// already wired up also runs the handlers.
void TEditClass::Reset() {
  modified_ = false;
  if (OnChange) OnChange();
}

// ====================================================================== fields

void TKXEditFieldInfos::LoadFrom(const TKXFieldInfos& source) {
  Items = source.Items;
  for (std::size_t i = 0; i < Items.size(); ++i) Items[i].OrigIndex = static_cast<std::int32_t>(i);
  Reset();
}

void TKXEditFieldInfos::CheckIndex(int index) const {
  if (index < 0 || index >= GetCount())
    throw EKXEditError(owner_->TableTitle() + "库的字段下标 " + Num(index) + " 超界, 0-" + Num(GetCount()));
}

void TKXEditFieldInfos::GetFieldInfo(int index, TKXFieldInfo& info) const {
  CheckIndex(index);
  info = Items[static_cast<std::size_t>(index)];
}

// The comparison is exact in letter case and runs after the suffix is removed: "A01__A0101___3" is
// looked up as "A01__A0101". Gives -1 when no field matches.
int TKXEditFieldInfos::IndexOfName(const std::string& name) const {
  const std::string plain = StripFieldSuffix(name);
  for (std::size_t i = 0; i < Items.size(); ++i)
    if (Items[i].FieldName == plain) return static_cast<int>(i);
  return -1;
}

// Takes the display name as it is, without removing a suffix. If two fields share a display name,
// the one earlier in the list wins.
int TKXEditFieldInfos::IndexOfDisplayName(const std::string& displayName) const {
  for (std::size_t i = 0; i < Items.size(); ++i)
    if (Items[i].DisplayName == displayName) return static_cast<int>(i);
  return -1;
}

void TKXEditFieldInfos::GetFieldInfoByName(const std::string& name, TKXFieldInfo& info) const {
  const int i = IndexOfName(name);
  if (i < 0) throw EKXEditError(owner_->TableTitle() + "中没有 " + name + "字段");
  info = Items[static_cast<std::size_t>(i)];
}

void TKXEditFieldInfos::GetFieldInfoByDisplayName(const std::string& displayName, TKXFieldInfo& info) const {
  const int i = IndexOfDisplayName(displayName);
  if (i < 0) throw EKXEditError(owner_->TableTitle() + "中没有显示名为 " + displayName + "字段");
  info = Items[static_cast<std::size_t>(i)];
}

// Joins the key field names with ';' in list order. Without a key field the result is an empty
// string, whatever the caller passed in.
void TKXEditFieldInfos::GetKeyFields(std::string& fields) const {
  fields.clear();
  for (const auto& f : Items) {
    if (f.IsPKField == 0) continue;
    if (!fields.empty()) fields += ';';
    fields += f.FieldName;
  }
}

// Also serves as a check that every listed field is described, since the first unknown name
// raises. The text is built in a local string, so displayNames keeps its old value in that case.
void TKXEditFieldInfos::GetDisplayNames(const std::string& fieldNames, std::string& displayNames) const {
  std::string out;
  // A flag is needed because out can still be empty after the first field: display names "" and
  // "X" must give ";X", not "X".
  bool first = true;
  for (const std::string& name : SplitText(fieldNames, ';')) {
    TKXFieldInfo info;
    GetFieldInfoByName(name, info);
    if (!first) out += ';';
    first = false;
    out += info.DisplayName;
  }
  displayNames = std::move(out);
}

void TKXEditFieldInfos::AddField(const TKXFieldInfo& info) { InsertField(GetCount(), info); }

void TKXEditFieldInfos::InsertField(int index, const TKXFieldInfo& info) {
  // An index equal to the count is allowed here and appends, while CheckIndex would refuse it.
  // That is why CheckIndex is called just for values already known to be out of range, to raise
  // its message.
  if (index < 0 || index > GetCount()) CheckIndex(index);
  // The copy is taken before the vector grows, so info may refer to an element of Items itself.
  TKXFieldInfo f = info;
  f.OrigIndex = -1;
  Items.insert(Items.begin() + index, std::move(f));
  Changed();
}

void TKXEditFieldInfos::SetFieldInfo(int index, const TKXFieldInfo& info) {
  CheckIndex(index);
  // The slot keeps its own OrigIndex whatever info carries, so an edited field stays tied to its
  // position in the source. Changing FieldName here has a side effect through Changed: indexes and
  // references that still use the old name are dropped.
  const std::int32_t orig = Items[static_cast<std::size_t>(index)].OrigIndex;
  Items[static_cast<std::size_t>(index)] = info;
  Items[static_cast<std::size_t>(index)].OrigIndex = orig;
  Changed();
}

void TKXEditFieldInfos::DeleteField(int index) {
  CheckIndex(index);
  Items.erase(Items.begin() + index);
  Changed();
}

// Does not call Changed. During a rename the fields have new names while indexes and references
// still have the old ones, and the cascade would delete them as invalid.
void TKXEditFieldInfos::RenameTable(const std::string& oldName, const std::string& newName) {
  for (auto& f : Items) {
    f.FieldName = RenameList(newName, f.FieldName, 20);
    std::string expr;
    // An expression is free text and not a name list, so here the old name is needed to find the
    // places to replace.
    ReplaceTablePrefixInText(oldName, newName, f.AssistExpr, expr);
    f.AssistExpr = CutShort(expr, 255);
  }
}

// ====================================================================== indexes

void TKXEditIndexInfos::LoadFrom(const TKXIndexInfos& source) {
  Items = source.Items;
  for (std::size_t i = 0; i < Items.size(); ++i) Items[i].OrigIndex = static_cast<std::int32_t>(i);
  Reset();
}

void TKXEditIndexInfos::GetIndexInfo(int index, TKXIndexInfo& info) const {
  if (index < 0 || index >= GetCount())
    throw EKXEditError(owner_->TableTitle() + "库的索引下标 " + Num(index) + " 超界, 0-" + Num(GetCount()));
  info = Items[static_cast<std::size_t>(index)];
}

int TKXEditIndexInfos::IndexOfName(const std::string& name) const {
  for (std::size_t i = 0; i < Items.size(); ++i)
    if (SameText(Items[i].IndexName, name)) return static_cast<int>(i);
  return -1;
}

// The checks run in a fixed order: taken name, invalid name, undescribed field. The list is
// touched after all three pass, so a refused index leaves it unchanged and sends no notification.
void TKXEditIndexInfos::AddIndex(const TKXIndexInfo& info) {
  if (IndexOfName(info.IndexName) >= 0)
    throw EKXEditError(owner_->TableTitle() + "已经存在索引" + info.IndexName);
  if (!IsValidIndexName(info.IndexName)) throw Exception("'" + info.IndexName + "' 不是有效的索引名称");
  std::string names;
  // Called for its exception; the display names themselves are not used.
  owner_->Fields().GetDisplayNames(info.IndexFields, names);
  TKXIndexInfo x = info;
  x.OrigIndex = -1;
  Items.push_back(std::move(x));
  Changed();
}

void TKXEditIndexInfos::DeleteIndex(int index) {
  if (index < 0 || index >= GetCount()) throw EKXEditError("索引位置号应大于等于0 小于" + Num(GetCount()));
  Items.erase(Items.begin() + index);
  Changed();
}

namespace {
// Names are looked up through IndexOfName, so a suffixed name counts as described when its plain
// field is. A list that splits into no names gives true.
bool AllDescribed(const TKXEditFieldInfos& fields, const std::string& list) {
  for (const std::string& name : SplitText(list, ';'))
    if (fields.IndexOfName(name) < 0) return false;
  return true;
}
}  // namespace

void TKXEditIndexInfos::DropInvalid() {
  // Runs from the end because DeleteIndex shifts the later items down; going forward would skip
  // the item after each deletion. Every index dropped sends its own notification.
  for (int i = GetCount() - 1; i >= 0; --i)
    if (!AllDescribed(owner_->Fields(), Items[static_cast<std::size_t>(i)].IndexFields)) DeleteIndex(i);
}

void TKXEditIndexInfos::RenameTable(const std::string& oldName, const std::string& newName) {
  for (auto& x : Items) {
    x.IndexFields = RenameList(newName, x.IndexFields, 255);
    // An index over a single field takes the new field name as its own name, whatever it was
    // called before. An index over several fields, recognised by the ';', keeps its name.
    if (x.IndexFields.find(';') == std::string::npos) x.IndexName = CutShort(x.IndexFields, 20);
  }
}

// ====================================================================== references

void TKXEditReferInfos::LoadFrom(const TKXReferInfos& source) {
  Refers = source.Refers;
  CodeRefers = source.CodeRefers;
  Reset();
}

void TKXEditReferInfos::CheckRefer(int index) const {
  if (index < 0 || index >= GetCount())
    throw EKXEditError(owner_->TableTitle() + "库的引用信息下标 " + Num(index) + " 超界, 0-" + Num(GetCount()));
}

void TKXEditReferInfos::CheckCodeRefer(int index) const {
  if (index < 0 || index >= GetCodeCount())
    throw EKXEditError(owner_->TableTitle() + "库的代码引用信息下标 " + Num(index) + " 超界, 0-" +
                       Num(GetCodeCount()));
}

void TKXEditReferInfos::GetReferInfo(int index, TKXReferInfo& info) const {
  CheckRefer(index);
  info = Refers[static_cast<std::size_t>(index)];
}

void TKXEditReferInfos::DeleteRefer(int index) {
  CheckRefer(index);
  Refers.erase(Refers.begin() + index);
  Changed();
}

void TKXEditReferInfos::GetCodeReferInfo(int index, TKXReferInfo& info) const {
  CheckCodeRefer(index);
  info = CodeRefers[static_cast<std::size_t>(index)];
}

void TKXEditReferInfos::DeleteCodeRefer(int index) {
  CheckCodeRefer(index);
  CodeRefers.erase(CodeRefers.begin() + index);
  Changed();
}

void TKXEditReferInfos::DropInvalid() {
  // Both lists are walked backwards for the same reason as in the index editor, and each reference
  // dropped notifies separately.
  for (int i = GetCount() - 1; i >= 0; --i)
    if (!AllDescribed(owner_->Fields(), Refers[static_cast<std::size_t>(i)].FieldNames)) DeleteRefer(i);
  for (int i = GetCodeCount() - 1; i >= 0; --i)
    if (!AllDescribed(owner_->Fields(), CodeRefers[static_cast<std::size_t>(i)].FieldNames)) DeleteCodeRefer(i);
}

// Changes the names of this entry's own fields; ReferTable and ReferFields stay as they are.
void TKXEditReferInfos::RenameTable(const std::string&, const std::string& newName) {
  for (auto& r : Refers) r.FieldNames = RenameList(newName, r.FieldNames, 255);
  for (auto& r : CodeRefers) r.FieldNames = RenameList(newName, r.FieldNames, 255);
}

// ====================================================================== the entry

TKXEditDataSetInfo::TKXEditDataSetInfo(TKXDataSetInfo* source) : source_(source) {
  fields_ = std::make_unique<TKXEditFieldInfos>(this);
  indexes_ = std::make_unique<TKXEditIndexInfos>(this);
  refers_ = std::make_unique<TKXEditReferInfos>(this);
  if (source_) {
    Table = source_->Table;
    UpdateSeq = source_->UpdateSeq;
    Builded = source_->Builded;
    // A query is described by a statement, so its three lists stay empty. If its row is not found,
    // the Query texts keep their defaults.
    if (Table.IsQuery) {
      auto q = Supplier().OpenSystemData(rqQueryByName, Table.TableName, "");
      if (q && !q->IsEmpty()) {
        Query.IntoTable = q->FieldByName("IntoTable")->AsString();
        Query.Statement = q->FieldByName("Statement")->AsString();
        Query.BaseCondition = q->FieldByName("BaseCondition")->AsString();
        Query.SqlOrder = q->FieldByName("SqlOrder")->AsString();
      }
    } else {
      fields_->LoadFrom(source_->GetFieldInfos());
      indexes_->LoadFrom(source_->GetIndexInfos());
      refers_->LoadFrom(source_->GetReferInfos());
    }
  }
  // The lists are put in order before OnFieldsChange runs, so an outside handler sees no index or
  // reference over a removed field. Outside code should use OnFieldsChange; replacing OnChange of
  // the field list would cut this cascade.
  fields_->OnChange = [this] {
    refers_->DropInvalid();
    indexes_->DropInvalid();
    if (OnFieldsChange) OnFieldsChange();
  };
  refers_->OnChange = [this] {
    if (OnRefersChange) OnRefersChange();
  };
  indexes_->OnChange = [this] {
    if (OnIndexesChange) OnIndexesChange();
  };
  Reset();
}

// dictionary_ may be set after the delegated constructor because that one does not ask for the
// supplier when source is null.
TKXEditDataSetInfo::TKXEditDataSetInfo(TKXDataSetInfoList& dictionary) : TKXEditDataSetInfo(nullptr) {
  dictionary_ = &dictionary;
}

TKXEditDataSetInfo::~TKXEditDataSetInfo() = default;

// The source's supplier comes first, then that of the given dictionary, then the default one.
TBaseSupplyer& TKXEditDataSetInfo::Supplier() const {
  if (source_) return source_->Supplier();
  return dictionary_ ? dictionary_->Supplier() : GetSupplyer();
}

void TKXEditDataSetInfo::RenameTable(const std::string& oldName, const std::string& newName) {
  Table.TableName = CutShort(newName, 40);
  fields_->RenameTable(oldName, newName);
  indexes_->RenameTable(oldName, newName);
  refers_->RenameTable(oldName, newName);
}

namespace {

// Deletes every row of a system table that a filter selects.
void DeleteRows(TBaseSupplyer& s, int table, const std::string& filter) {
  auto rows = s.OpenSystemData(rqSysTable, SystemTableName(s, table), filter);
  if (!rows) return;
  // There is no Next: each Delete moves on to a remaining row, and the loop ends when the filtered
  // set is empty.
  for (rows->First(); !rows->IsEmpty();) rows->Delete();
}

// Clears the cached entry of a table, so that it is built again; failures are ignored.
void ClearQuickData(TBaseSupplyer& s, const std::string& table) {
  // Declared outside the try block so that the handler below can still cancel a row left in edit.
  std::unique_ptr<TDataSet> row;
  try {
    row = s.OpenSystemData(rqTableByName, table, "");
    if (!row || row->IsEmpty()) return;
    TField* quick = row->FindField("QUICKDATA");
    if (!quick || quick->IsNull()) return;
    row->Edit();
    quick->Clear();
    row->Post();
  } catch (...) {
    try {
      if (row && (row->State() == dsEdit || row->State() == dsInsert)) row->Cancel();
    } catch (...) {
      // A row that cannot even be cancelled goes with its dataset unsaved.
    }
  }
}

}  // namespace

void TKXEditDataSetInfo::DeleteDescription(bool deleteTable) {
  const std::string& name = Table.TableName;
  CheckName(name);
  TBaseSupplyer& s = Supplier();
  // The name goes into the filters below in quoted form, after CheckName has accepted it.
  const std::string quoted = FilterQuote(name);
  // Comes before any row is removed, so an exception from the supplier leaves the description in
  // place.
  if (deleteTable && !Table.IsQuery) s.DeleteTable(name);
  if (source_) {
    DeleteRows(s, stTable, "TableName = " + quoted);
    if (Table.IsQuery) {
      DeleteRows(s, stQuery, "QueryName=" + quoted);
    } else {
      DeleteRows(s, stField, "TableName=" + quoted);
      DeleteRows(s, stRefer, "TableName=" + quoted);
      DeleteRows(s, stIndex, "TableName=" + quoted);
    }
  }
  if (deleteTable && !Table.IsQuery) {
    auto rows = s.OpenSystemData(rqSysTable, SystemTableName(s, stRefer), "ReferTable=" + quoted);
    if (!rows) return;
    for (rows->First(); !rows->IsEmpty();) {
      TField* referring = rows->FindField("TableName");
      // The referring table's name has to be read and its cache cleared while the row still
      // exists; after Delete it would be lost.
      if (referring && !referring->IsNull()) ClearQuickData(s, referring->AsString());
      rows->Delete();
    }
  }
}

void TKXEditDataSetInfo::SaveDescription() {
  CheckName(Table.TableName);
  TBaseSupplyer& s = Supplier();
  // Tables whose cached reverse references may change with this description.
  std::set<std::string> referenced;
  // The references of the source count too, because the edit may have dropped some. If the source
  // refers to B01 and that reference was deleted, refers_ no longer names B01, yet B01's cache
  // still holds it.
  if (source_ && !Table.IsQuery)
    for (const auto& r : source_->GetReferInfos().Refers) referenced.insert(r.ReferTable);
  for (const auto& r : refers_->Refers) referenced.insert(r.ReferTable);

  // With false, the table file and the references other tables hold to this one are left alone.
  DeleteDescription(false);
  const std::string& name = Table.TableName;
  {
    auto t = s.OpenSystemData(rqEmptySysTable, SystemTableName(s, stTable), "");
    t->Append();
    SetColumn(*t, "TableName", name);
    SetColumn(*t, "TableTitle", Table.TableTitle);
    SetColumn(*t, "IsQuery", Table.IsQuery);
    SetColumn(*t, "BaseName", Table.BaseName);
    SetColumn(*t, "Builded", Builded);
    // True for an entry copied from a source, False for a new one. QUICKDATA is not set on this
    // row, so no cached form is stored with the new description.
    SetColumn(*t, "Changed", source_ != nullptr);
    SetColumn(*t, "Mappings", "");
    SetColumn(*t, "ValidExprs", Table.ValidExprs);
    SetColumn(*t, "EnableVal", Table.EnableVal);
    t->Post();
  }
  if (Table.IsQuery) {
    auto q = s.OpenSystemData(rqEmptySysTable, SystemTableName(s, stQuery), "");
    q->Append();
    SetColumn(*q, "QueryName", name);
    SetColumn(*q, "IntoTable", Query.IntoTable);
    SetColumn(*q, "Statement", Query.Statement);
    SetColumn(*q, "BaseCondition", Query.BaseCondition);
    SetColumn(*q, "SqlOrder", Query.SqlOrder);
    q->Post();
    return;
  }
  {
    auto f = s.OpenSystemData(rqEmptySysTable, SystemTableName(s, stField), "");
    // The list position is written, not OrigIndex, so a moved field is stored at its new place and
    // the numbers run from 0 without gaps.
    int position = 0;
    for (const auto& x : fields_->Items) {
      f->Append();
      SetColumn(*f, "TableName", name);
      SetColumn(*f, "FieldIndex", position++);
      SetColumn(*f, "FieldName", x.FieldName);
      SetColumn(*f, "DisplayName", x.DisplayName);
      SetColumn(*f, "FieldType", FieldTypeToLetter(x.FieldType));
      SetColumn(*f, "FieldSize", static_cast<int>(x.FieldSize));
      SetColumn(*f, "IsPKField", x.IsPKField != 0);
      SetColumn(*f, "Required", x.Required != 0);
      SetColumn(*f, "MinValue", x.MinValue);
      SetColumn(*f, "MaxValue", x.MaxValue);
      SetColumn(*f, "EditMask", x.EditMask);
      SetColumn(*f, "SysRqr", x.SysRqr != 0);
      SetColumn(*f, "AssistExpr", x.AssistExpr);
      f->Post();
    }
  }
  {
    auto ix = s.OpenSystemData(rqEmptySysTable, SystemTableName(s, stIndex), "");
    for (const auto& x : indexes_->Items) {
      ix->Append();
      SetColumn(*ix, "TableName", name);
      SetColumn(*ix, "IndexName", x.IndexName);
      SetColumn(*ix, "IndexFields", x.IndexFields);
      SetColumn(*ix, "IsUnique", (x.Options & kIxUnique) != 0);
      SetColumn(*ix, "IsDescending", (x.Options & kIxDescending) != 0);
      ix->Post();
    }
  }
  {
    auto r = s.OpenSystemData(rqEmptySysTable, SystemTableName(s, stRefer), "");
    // Serves both lists with one open dataset. References from CodeRefers are written with empty
    // MeanFields and MeanTitles.
    auto put = [&](const TKXReferInfo& x, bool withMeanings) {
      r->Append();
      SetColumn(*r, "TableName", name);
      SetColumn(*r, "ReferTable", x.ReferTable);
      SetColumn(*r, "FieldNames", x.FieldNames);
      SetColumn(*r, "Visible", x.Visible != 0);
      SetColumn(*r, "HideOrg", x.HideOrg != 0);
      SetColumn(*r, "ReferType", ReferTypeToLetter(x.ReferType));
      SetColumn(*r, "ReferFields", x.ReferFields);
      SetColumn(*r, "ReferIndex", x.ReferIndex);
      SetColumn(*r, "MeanFields", withMeanings ? x.MeanFields : std::string());
      SetColumn(*r, "MeanTitles", withMeanings ? x.MeanTitles : std::string());
      r->Post();
    };
    for (const auto& x : refers_->Refers) put(x, true);
    for (const auto& x : refers_->CodeRefers) put(x, false);
  }
  for (const std::string& t : referenced)
    if (!SameText(t, name)) ClearQuickData(s, t);
}

// A query has no table file and is just marked as built. For a table the mark is set last, so it
// stays unchanged if the supplier raises.
void TKXEditDataSetInfo::CreateTable() {
  if (!Table.IsQuery) {
    CheckName(Table.TableName);
    Supplier().CreateTable(*this);
    Supplier().AfterTableCreated(*this, true);
  }
  Builded = true;
}

void TKXEditDataSetInfo::CreateAndSave() {
  CreateTable();
  if (!Table.IsQuery) {
    Supplier().AfterTableSaved(*this);
    Builded = true;
  }
  // Saved last: Builded is already true and goes into the row, and a failed creation leaves the
  // stored description untouched.
  SaveDescription();
}

// For a query this just saves and leaves Builded as it was, unlike CreateTable.
void TKXEditDataSetInfo::RebuildAndSave() {
  if (!Table.IsQuery) {
    CheckName(Table.TableName);
    Supplier().BuildTable(*this, false);
    Builded = true;
  }
  SaveDescription();
}
