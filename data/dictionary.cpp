/*
 * Turns rows of the system tables into dictionary objects and answers lookups on them. Reload
 * reads just names and titles; GetInfo builds an entry when its index is first asked for, from the
 * row's QUICKDATA blob or, failing that, from its columns. The parts of an entry are either set by
 * the stream reader or loaded through the owner's supplier on the first call of their getter.
 * Entries live until the next Reload, so a reference to an entry or to one of its parts must not
 * be kept across it. The free functions at the end work on the default dictionary unless one is
 * passed in.
 */
#include "data/dictionary.h"

#include <algorithm>

#include "base/format.h"
#include "base/stream.h"
#include "data/codebase.h"
#include "data/dictstream.h"
#include "data/exprbind.h"
#include "data/supplier.h"
#include "data/supplierfields.h"
#include "data/supplierrequests.h"
#include "db/dataset.h"

namespace {

// The widths passed here are the byte limits the header gives for the members, so a longer column
// value is shortened on reading, not rejected.
std::string Col(TDataSet& ds, const char* name, std::size_t width) { return CutShort(FieldText(ds, name), width); }

// A missing column and a null both count as 0, so a caller cannot tell them from a stored zero.
// The value is read as 64 bits and narrowed to 32.
std::int32_t IntCol(TDataSet& ds, const char* name) {
  TField* f = ds.FindField(name);
  if (!f || f->IsNull()) return 0;
  return static_cast<std::int32_t>(f->AsLargeInt());
}

// The value for "set" differs by member: key and SysRqr flags become 255, Required becomes 1. Code
// that tests them should compare with zero, not with 1.
std::uint8_t Flag(TDataSet& ds, const char* name, std::uint8_t setValue) {
  return FieldFlag(ds, name) ? setValue : 0;
}

}  // namespace

// Gives a reference, so callers need no null test; they get the exception instead when there is no
// default dictionary.
TKXDataSetInfoList& DataSetInfoList() {
  TKXDataSetInfoList* list = GetDataSetInfoList();
  if (!list) throw EKXError("没有数据字典对象");
  return *list;
}

// ====================================================================== fields

void TKXFieldInfos::Load() {
  // Cleared before the request, so a supplier that returns no dataset leaves an empty list and not
  // the fields of an earlier load.
  Items.clear();
  auto rows = owner_->Supplier().OpenSystemData(rqTableFields, owner_->TableName(), "");
  if (!rows) return;
  for (rows->First(); !rows->Eof(); rows->Next()) {
    TKXFieldInfo f;
    // Only the low byte is kept: position 257 is stored as 1. The position in Items, not this
    // number, is what the index methods use.
    f.FieldIndex = static_cast<std::uint8_t>(IntCol(*rows, "FieldIndex") & 0xFF);
    f.FieldName = Col(*rows, "FieldName", 20);
    f.DisplayName = Col(*rows, "DisplayName", 20);
    const std::string type = FieldText(*rows, "FieldType");
    // The column holds a letter code and only its first character counts. The empty test must come
    // first, since type[0] of an empty text is no letter; such a field gets type 0.
    f.FieldType = type.empty() ? 0 : LetterToFieldType(type[0]);
    f.FieldSize = IntCol(*rows, "FieldSize");
    f.IsPKField = Flag(*rows, "IsPKField", 255);
    f.Required = Flag(*rows, "Required", 1);
    f.MaxValue = Col(*rows, "MaxValue", 30);
    f.MinValue = Col(*rows, "MinValue", 30);
    f.EditMask = Col(*rows, "EditMask", 30);
    f.SysRqr = Flag(*rows, "SysRqr", 255);
    f.AssistExpr = Col(*rows, "AssistExpr", 255);
    Items.push_back(std::move(f));
  }
}

// The reference points into Items and is good only until Items changes. GetFieldInfo makes a copy
// for callers that keep or edit the description.
const TKXFieldInfo& TKXFieldInfos::FieldInfo(int index) const {
  if (index < 0 || index >= GetCount())
    throw EKXError(Format("%s 库的字段下标 %d 超界, 0 - %d", {owner_->TableTitle(), index, GetCount()}));
  return Items[static_cast<std::size_t>(index)];
}

void TKXFieldInfos::GetFieldInfo(int index, TKXFieldInfo& info) const { info = FieldInfo(index); }

// The suffix is dropped from the name asked for, not from the stored names, so "A01__A0101___2"
// finds "A01__A0101". The comparison is exact, letter case included, and the first match wins.
int TKXFieldInfos::IndexOfName(const std::string& name) const {
  const std::string plain = StripFieldSuffix(name);
  for (std::size_t i = 0; i < Items.size(); ++i)
    if (Items[i].FieldName == plain) return static_cast<int>(i);
  return -1;
}

const TKXFieldInfo& TKXFieldInfos::FieldInfoByName(const std::string& name) const {
  const int i = IndexOfName(name);
  if (i < 0) throw EKXError(Format("%s 中没有名称为 %s 字段", {owner_->TableTitle(), name}));
  return Items[static_cast<std::size_t>(i)];
}

void TKXFieldInfos::GetFieldInfoByName(const std::string& name, TKXFieldInfo& info) const {
  info = FieldInfoByName(name);
}

// Searches captions as they stand, with no suffix handling. Captions are not checked for being
// unique; of two equal ones the first in Items is found.
int TKXFieldInfos::IndexOfDisplayName(const std::string& displayName) const {
  for (std::size_t i = 0; i < Items.size(); ++i)
    if (Items[i].DisplayName == displayName) return static_cast<int>(i);
  return -1;
}

void TKXFieldInfos::GetFieldInfoByDisplayName(const std::string& displayName, TKXFieldInfo& info) const {
  const int i = IndexOfDisplayName(displayName);
  if (i < 0) throw EKXError(Format("%s 中没有显示名称为 %s 的字段", {owner_->TableTitle(), displayName}));
  info = Items[static_cast<std::size_t>(i)];
}

void TKXFieldInfos::GetKeyFields(std::string& fields) const { fields = KeyFields(); }

// Joins the names of the key fields in the order of Items, for example "A;B" for two of them. A
// table without key fields, or a query, gives an empty text.
std::string TKXFieldInfos::KeyFields() const {
  std::string out;
  for (const auto& f : Items) {
    if (f.IsPKField == 0) continue;
    if (!out.empty()) out += ';';
    out += f.FieldName;
  }
  return out;
}

// Gives one caption per name, in the same order, so the two lists can be walked side by side. A
// name that is not found raises from FieldInfoByName.
void TKXFieldInfos::GetDisplayNames(const std::string& fieldNames, std::string& displayNames) const {
  std::string out;
  // A flag is used instead of testing out for being empty, because the first caption may itself be
  // empty: captions "" and "X" must give ";X", or the positions would shift.
  bool first = true;
  for (const std::string& name : SplitText(fieldNames, ';')) {
    if (!first) out += ';';
    first = false;
    out += FieldInfoByName(name).DisplayName;
  }
  // Assigned only after the last name was found, so an exception leaves the caller's text as it
  // was.
  displayNames = std::move(out);
}

// ====================================================================== indexes

void TKXIndexInfos::Load() {
  Items.clear();
  auto rows = owner_->Supplier().OpenSystemData(rqTableIndexes, owner_->TableName(), "");
  if (!rows) return;
  for (rows->First(); !rows->Eof(); rows->Next()) {
    TKXIndexInfo x;
    x.IndexName = Col(*rows, "IndexName", 20);
    x.IndexFields = Col(*rows, "IndexFields", 255);
    // The bits add up: a unique descending index gets 2 | 4 = 6. The other option bits of the
    // header are not set from these rows.
    if (FieldFlag(*rows, "IsUnique")) x.Options |= kIxUnique;
    if (FieldFlag(*rows, "IsDescending")) x.Options |= kIxDescending;
    Items.push_back(std::move(x));
  }
}

void TKXIndexInfos::GetIndexInfo(int index, TKXIndexInfo& info) const {
  if (index < 0 || index >= GetCount())
    throw EKXError(Format("%s 库的索引下标 %d 超界, 0 - %d", {owner_->TableTitle(), index, GetCount()}));
  info = Items[static_cast<std::size_t>(index)];
}

// Unlike field names, index names are matched without regard to letter case; the first match wins.
int TKXIndexInfos::IndexOfIndexName(const std::string& name) const {
  for (std::size_t i = 0; i < Items.size(); ++i)
    if (SameText(Items[i].IndexName, name)) return static_cast<int>(i);
  return -1;
}

void TKXIndexInfos::GetIndexInfoByName(const std::string& name, TKXIndexInfo& info) const {
  const int i = IndexOfIndexName(name);
  if (i < 0) throw EKXError(Format("%s 中没有名称为 %s 索引", {owner_->TableTitle(), name}));
  info = Items[static_cast<std::size_t>(i)];
}

// ====================================================================== references

TKXReferInfos::~TKXReferInfos() = default;

// Sorts one result set into two lists by reference type. Both are cleared first, so loading again
// does not double them.
void TKXReferInfos::Load() {
  Refers.clear();
  CodeRefers.clear();
  auto rows = owner_->Supplier().OpenSystemData(rqTableRefers, owner_->TableName(), "");
  if (!rows) return;
  for (rows->First(); !rows->Eof(); rows->Next()) {
    TKXReferInfo r;
    r.ReferTable = Col(*rows, "ReferTable", 40);
    r.FieldNames = Col(*rows, "FieldNames", 255);
    r.Visible = FieldFlag(*rows, "Visible") ? 1 : 0;
    r.HideOrg = FieldFlag(*rows, "HideOrg") ? 1 : 0;
    r.ReferType = LetterToReferType(FieldText(*rows, "ReferType"));
    r.ReferFields = Col(*rows, "ReferFields", 255);
    r.ReferIndex = Col(*rows, "ReferIndex", 20);
    // Code references leave the loop here, before the meaning columns are read, so their MeanCount
    // stays 0 and their meaning texts stay empty. The continue is also needed because r has just
    // been moved from.
    if (IsCodeReferType(r.ReferType)) {
      CodeRefers.push_back(std::move(r));
      continue;
    }
    r.MeanFields = FieldText(*rows, "MeanFields");
    r.MeanTitles = FieldText(*rows, "MeanTitles");
    // The meaning texts are parsed only to count the pairs; the parsed list is dropped and the two
    // texts are kept as read.
    TMeanInfos means;
    TextToMeanInfos(r.MeanFields, r.MeanTitles, means);
    r.MeanCount = static_cast<std::int32_t>(means.size());
    Refers.push_back(std::move(r));
  }
}

// Gives up the owner's pointer without deleting the list, so whoever detaches it must delete it.
// The comparison keeps a list that was already replaced from releasing its successor. The next
// GetReferInfos of the owner then makes a new list.
void TKXReferInfos::DetachFromOwner() {
  if (owner_ && owner_->refers_.get() == this) owner_->refers_.release();
}

void TKXReferInfos::GetReferInfo(int index, TKXReferInfo& info) const {
  if (index < 0 || index >= GetCount())
    throw EKXError(Format("%s 库的引用信息下标 %d 超界, 0 - %d", {owner_->TableTitle(), index, GetCount()}));
  info = Refers[static_cast<std::size_t>(index)];
}

void TKXReferInfos::GetCodeReferInfo(int index, TKXReferInfo& info) const {
  if (index < 0 || index >= GetCodeCount())
    throw EKXError(Format("%s 库的代码引用信息下标 %d 超界, 0 - %d", {owner_->TableTitle(), index, GetCodeCount()}));
  info = CodeRefers[static_cast<std::size_t>(index)];
}

// Compares the whole ';' list as one text: "A;B" does not find a reference stored as "B;A", and no
// suffix is dropped. The pointer leads into Refers and ends with the next change of that list.
const TKXReferInfo* TKXReferInfos::FindReferByFields(const std::string& fieldNames) const {
  for (const auto& r : Refers)
    if (r.FieldNames == fieldNames) return &r;
  return nullptr;
}

void TKXReferInfos::GetReferInfoByFields(const std::string& fieldNames, TKXReferInfo& info) const {
  const TKXReferInfo* r = FindReferByFields(fieldNames);
  if (!r) throw EKXError(Format("%s 库中没有参与字段为 %s 的引用定义", {owner_->TableTitle(), fieldNames}));
  info = *r;
}

// Reads the opposite direction into the same record type, so the members change sides: ReferTable
// is the table that holds the reference and FieldNames are its fields, while ReferFields belong to
// the owner. References of whatever type go to Refers, and CodeRefers stays empty. HideOrg and the
// meanings keep their defaults.
void TKXReferedInfos::Load() {
  Refers.clear();
  CodeRefers.clear();
  auto rows = owner_->Supplier().OpenSystemData(rqReferringTables, owner_->TableName(), "");
  if (!rows) return;
  for (rows->First(); !rows->Eof(); rows->Next()) {
    TKXReferInfo r;
    r.ReferTable = Col(*rows, "TableName", 40);
    r.FieldNames = Col(*rows, "FieldNames", 255);
    r.Visible = FieldFlag(*rows, "Visible") ? 1 : 0;
    r.ReferType = LetterToReferType(FieldText(*rows, "ReferType"));
    r.ReferFields = Col(*rows, "ReferFields", 255);
    r.ReferIndex = Col(*rows, "ReferIndex", 20);
    Refers.push_back(std::move(r));
  }
}

// Needs its own version because this list sits in the owner's refered_, not in refers_; the base
// method would find no match and release nothing.
void TKXReferedInfos::DetachFromOwner() {
  if (owner_ && owner_->refered_.get() == this) owner_->refered_.release();
}

// ====================================================================== entries

TKXDataSetInfo::TKXDataSetInfo(TKXDataSetInfoList* list) : list_(list) {}

// Tries the blob first and is done when it reads back; otherwise it takes the columns and may
// store a fresh blob in the same row. The row must stand on the table's record. Since it can be
// edited and posted here, merely asking for an entry may write to the database.
TKXDataSetInfo::TKXDataSetInfo(TKXDataSetInfoList* list, TDataSet& row) : list_(list) {
  TField* quick = row.FindField("QUICKDATA");
  if (quick && !quick->IsNull()) {
    try {
      auto* blob = dynamic_cast<TBlobField*>(quick);
      TMemoryStream s;
      s.WriteBytes(blob ? blob->AsBytes() : quick->AsString());
      // Writing leaves the position behind the last byte, so it has to go back to the start before
      // the reader takes over.
      s.SetPosition(0);
      ReadDataSetInfo(*this, s);
      return;
    } catch (...) {
      // A cache that does not read back is rebuilt from the system tables.
      Table = TKXTableInfo();
      Query = TKXQueryInfo();
      UpdateSeq = 0;
      Builded = false;
      // The reader may have set some parts before it failed. They must go, or the getters would
      // find them present and never load the real rows.
      fields_.reset();
      indexes_.reset();
      refers_.reset();
      refered_.reset();
    }
  }
  ReadColumns(row);
  // Only the supervisor writes L_Table: for anyone else the entry is built from the rows.
  if (!quick || (list_ && list_->Supplier().LoggedIn() && !list_->Supplier().IsSupervisor())) return;
  // Reached by a supervisor, and also when nobody is logged in or the entry has no list. The
  // stream is finished before Edit, so a failure while collecting the data leaves the row
  // untouched. Writing it also loads the parts not read so far, which makes this first build the
  // expensive one.
  try {
    TMemoryStream s;
    WriteDataSetInfo(*this, s);
    row.Edit();
    if (auto* blob = dynamic_cast<TBlobField*>(quick))
      blob->SetAsBytes(s.Bytes());
    else
      quick->SetAsString(s.Bytes());
    row.Post();
  } catch (...) {
    // The cache is only a cache: a row that cannot take it stays as it was.
    try {
      // The failure may have come before Edit took effect, so Cancel is called only when the row
      // really is in an edit state.
      if (row.State() == dsEdit || row.State() == dsInsert) row.Cancel();
    } catch (...) {
      // Nor one that cannot be cancelled: its edit is never posted.
    }
  }
}

// Defined here and not in the header because the kept lookup tables own TDataSet objects, and
// deleting those needs the full type, which the header only declares.
TKXDataSetInfo::~TKXDataSetInfo() = default;

// Fills the head of the entry from its row; the parts are left alone. TableName has to be set
// before the query request, which uses it as the key.
void TKXDataSetInfo::ReadColumns(TDataSet& row) {
  Table.TableName = Col(row, "TableName", 40);
  Table.TableTitle = Col(row, "TableTitle", 40);
  Table.IsQuery = FieldFlag(row, "IsQuery");
  Table.BaseName = Col(row, "BaseName", 40);
  UpdateSeq = IntCol(row, "UpdateSeq");
  Builded = FieldFlag(row, "Builded");
  Table.EnableVal = FieldFlag(row, "EnableVal");
  Table.ValidExprs = FieldText(row, "ValidExprs");
  // IsQuery also steers the part getters, which load nothing for a query. Its texts come from a
  // second request, and a query without such a row keeps four empty texts.
  if (!Table.IsQuery) return;
  auto q = Supplier().OpenSystemData(rqQueryByName, Table.TableName, "");
  if (q && !q->IsEmpty()) {
    Query.IntoTable = FieldText(*q, "IntoTable");
    Query.Statement = FieldText(*q, "Statement");
    Query.BaseCondition = FieldText(*q, "BaseCondition");
    Query.SqlOrder = FieldText(*q, "SqlOrder");
  }
}

// An entry made without a list falls back to the global supplier.
TBaseSupplyer& TKXDataSetInfo::Supplier() const { return list_ ? list_->Supplier() : GetSupplyer(); }

// The part is loaded into a local pointer and stored only afterwards. If Load throws, fields_
// stays null and the next call tries again instead of finding a half-filled list. A query gets an
// empty list that counts as loaded. The other three getters work the same way.
TKXFieldInfos& TKXDataSetInfo::GetFieldInfos() {
  if (!fields_) {
    auto p = std::make_unique<TKXFieldInfos>(this);
    if (!IsQuery()) p->Load();
    fields_ = std::move(p);
  }
  return *fields_;
}

TKXIndexInfos& TKXDataSetInfo::GetIndexInfos() {
  if (!indexes_) {
    auto p = std::make_unique<TKXIndexInfos>(this);
    if (!IsQuery()) p->Load();
    indexes_ = std::move(p);
  }
  return *indexes_;
}

TKXReferInfos& TKXDataSetInfo::GetReferInfos() {
  if (!refers_) {
    auto p = std::make_unique<TKXReferInfos>(this);
    if (!IsQuery()) p->Load();
    refers_ = std::move(p);
  }
  return *refers_;
}

TKXReferedInfos& TKXDataSetInfo::GetReferedInfos() {
  if (!refered_) {
    auto p = std::make_unique<TKXReferedInfos>(this);
    if (!IsQuery()) p->Load();
    refered_ = std::move(p);
  }
  return *refered_;
}

// ====================================================================== the list

TKXDataSetInfoList::TKXDataSetInfoList(TBaseSupplyer& supplier)
    : supplier_(supplier), referCache_(std::make_shared<TReferCacheTable>()) {
  Reload();
}

TKXDataSetInfoList::~TKXDataSetInfoList() = default;

// Destroys the built entries, so references obtained from GetInfo end here, and positions may
// differ afterwards. names_, titles_ and entries_ are parallel: the same index means the same
// table in all three. The shared reference cache is not replaced.
void TKXDataSetInfoList::Reload() {
  entries_.clear();
  names_.clear();
  titles_.clear();
  sorted_.clear();
  auto rows = supplier_.OpenSystemData(rqTables, "", "");
  if (rows) {
    for (rows->First(); !rows->Eof(); rows->Next()) {
      names_.push_back(FieldText(*rows, "TableName"));
      titles_.push_back(FieldText(*rows, "TableTitle"));
    }
  }
  // Creates null slots only; GetInfo fills them one by one.
  entries_.resize(names_.size());
  sorted_.resize(names_.size());
  // sorted_ holds positions, not names: B01, A05, A01 give 2, 1, 0. The public index thus stays
  // the row order while the search can be binary. The order must come from CompareText, as
  // IndexOfTable searches with it.
  for (std::size_t i = 0; i < sorted_.size(); ++i) sorted_[i] = static_cast<int>(i);
  std::stable_sort(sorted_.begin(), sorted_.end(),
                   [this](int a, int b) { return CompareText(names_[static_cast<std::size_t>(a)],
                                                             names_[static_cast<std::size_t>(b)]) < 0; });
}

// Finds the range of equal names by binary search in sorted_ and returns a position in names_, not
// in sorted_.
int TKXDataSetInfoList::IndexOfTable(const std::string& tableName) const {
  // Two helpers are needed because lower_bound passes the element first and upper_bound passes the
  // value first.
  auto less = [this](int pos, const std::string& name) {
    return CompareText(names_[static_cast<std::size_t>(pos)], name) < 0;
  };
  auto greater = [this](const std::string& name, int pos) {
    return CompareText(name, names_[static_cast<std::size_t>(pos)]) < 0;
  };
  auto lo = std::lower_bound(sorted_.begin(), sorted_.end(), tableName, less);
  auto hi = std::upper_bound(lo, sorted_.end(), tableName, greater);
  if (lo == hi) return -1;
  // With names A01, B01, a01 the sorted positions are 0, 2, 1; looking up "A01" gives the range 0,
  // 2 and the answer 2, the later row.
  return *std::max_element(lo, hi);
}

// The entry is built once and then returned from its slot, so later changes of the row are not
// seen until Reload. The reference stays good until then because the slot holds a pointer.
TKXDataSetInfo& TKXDataSetInfoList::GetInfo(int index) {
  if (index < 0 || index >= GetCount())
    throw EKXError(Format("数据库信息的下标 %d 超界, 应在 0 - %d", {index, GetCount()}));
  auto& slot = entries_[static_cast<std::size_t>(index)];
  if (!slot) {
    const std::string& name = names_[static_cast<std::size_t>(index)];
    // Reload kept only the name and title, so the row is requested again here and may have
    // vanished meanwhile. The slot is filled only on success; after an exception the next call
    // starts afresh.
    auto row = supplier_.OpenSystemData(rqTableByName, name, "");
    if (!row || row->IsEmpty())
      throw Exception("数据字典中没有关于 " + titles_[static_cast<std::size_t>(index)] + " - " + name + " 的数据库描述");
    slot = std::make_unique<TKXDataSetInfo>(this, *row);
  }
  return *slot;
}

TKXDataSetInfo& TKXDataSetInfoList::InfoByName(const std::string& tableName) {
  const int i = IndexOfTable(tableName);
  if (i < 0) throw EKXError(Format("没有名称为 %s 的数据库", {tableName}));
  return GetInfo(i);
}

// Takes the table part of the name, "A01" for "A01__A0101". An unknown table raises from
// InfoByName.
TKXDataSetInfo& TKXDataSetInfoList::InfoOfField(const std::string& qualifiedName) {
  return InfoByName(ExtractTableName(qualifiedName));
}

void TKXDataSetInfoList::GetFieldInfo(const std::string& qualifiedName, TKXFieldInfo& info) {
  InfoOfField(qualifiedName).GetFieldInfos().GetFieldInfoByName(qualifiedName, info);
}

// The whole text serves twice: its table part picks the entry, and the text itself must equal the
// FieldNames of a reference.
void TKXDataSetInfoList::GetReferInfo(const std::string& qualifiedFieldNames, TKXReferInfo& info) {
  InfoOfField(qualifiedFieldNames).GetReferInfos().GetReferInfoByFields(qualifiedFieldNames, info);
}

// ====================================================================== free functions

namespace {
// Turns every failure into false: no dictionary, an unknown table or field, or a request that
// fails. Callers can therefore ask about arbitrary names, but cannot tell "another type" from "not
// found".
bool FieldTypeIs(const std::string& qualifiedName, int type) {
  if (qualifiedName.empty()) return false;
  try {
    TKXFieldInfo info;
    DataSetInfoList().GetFieldInfo(qualifiedName, info);
    return info.FieldType == type;
  } catch (...) {
    return false;
  }
}
}  // namespace

bool IsPictureField(const std::string& qualifiedName) { return FieldTypeIs(qualifiedName, ftGraphic); }
bool IsDocumentField(const std::string& qualifiedName) { return FieldTypeIs(qualifiedName, kDictDocumentType); }

// Returns null for a field without a code reference, yet an unknown table still raises, from
// InfoOfField. The field itself is not checked against the field list.
TCodeClass* FindFieldCodeClass(TKXDataSetInfoList& dictionary, const std::string& qualifiedName,
                               std::uint8_t* referType) {
  TKXDataSetInfo& info = dictionary.InfoOfField(qualifiedName);
  const std::string plain = StripFieldSuffix(qualifiedName);
  for (const auto& r : info.GetReferInfos().CodeRefers) {
    // FieldNames must be this one field; a code reference over several fields does not match.
    if (r.FieldNames != plain) continue;
    // Set before the code base is asked, so the type is valid even when the result is null because
    // the code base or the dictionary in it is missing. Without a matching reference it keeps the
    // caller's value.
    if (referType) *referType = r.ReferType;
    TCodeBase* base = dictionary.Supplier().CodeBase();
    return base ? base->FindCodeClass(r.ReferTable) : nullptr;
  }
  return nullptr;
}

TCodeClass* FindFieldCodeClass(const std::string& qualifiedName, std::uint8_t* referType) {
  return FindFieldCodeClass(DataSetInfoList(), qualifiedName, referType);
}

// Raises only when the reference is missing. A reference whose code dictionary cannot be found
// still gives null, so callers have to test the result.
TCodeClass* GetFieldCodeClass(const std::string& qualifiedName, std::uint8_t& referType) {
  TKXDataSetInfo& info = DataSetInfoList().InfoOfField(qualifiedName);
  const std::string plain = StripFieldSuffix(qualifiedName);
  for (const auto& r : info.GetReferInfos().CodeRefers) {
    if (r.FieldNames != plain) continue;
    referType = r.ReferType;
    TCodeBase* base = GetCodeBase();
    return base ? base->FindCodeClass(r.ReferTable) : nullptr;
  }
  throw EKXError(Format("字段 %s 没有代码引用信息", {qualifiedName}));
}

// Both output texts are written only when the result is true. An unknown table raises instead of
// giving false.
bool FindReferByFields(const std::string& tableName, const std::string& fieldNames, std::string& referTable,
                       std::string& referFields) {
  const TKXReferInfo* r = DataSetInfoList().InfoByName(tableName).GetReferInfos().FindReferByFields(fieldNames);
  if (!r) return false;
  referTable = r->ReferTable;
  referFields = r->ReferFields;
  return true;
}
