/*
 * Builds the set of code dictionaries from the system table and answers lookups of codes, meanings
 * and other columns. TCodeBase::Reload turns each readable row into a TCodeClass kept in title
 * order, without activating it. Lookups first pass through TCodeClass::SetActive, which checks the
 * table's structure and reports to the owner, whose active list closes the oldest activation when
 * it grows too long. Code lengths count GBK bytes, so text is encoded before it is cut or compared
 * by code. CodeList hands out an unchanging snapshot, reused while a stamp of the table's rows and
 * view still matches.
 */
#include "data/codebase.h"

#include <algorithm>

#include "base/dialogs.h"
#include "base/format.h"
#include "base/stringlist.h"
#include "base/textcodec.h"
#include "data/dicttypes.h"
#include "data/supplier.h"
#include "data/supplierfields.h"
#include "data/supplierrequests.h"
#include "db/clientdataset.h"
#include "db/dataset.h"
#include "db/dsengine.h"

namespace {

// An absent or null column reads as 0, and other values are clamped, not wrapped: 300 gives 255
// and -5 gives 0.
std::uint8_t ByteOf(TDataSet& ds, const char* name) {
  TField* f = ds.FindField(name);
  if (!f || f->IsNull()) return 0;
  const std::int64_t v = f->AsLargeInt();
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255));
}

// Accepts LF and CR LF. A line break at the very end adds no line, but a blank line in between is
// kept as an empty string: "a\r\n\r\nb" gives "a", "", "b". ParseExtraField raises on such an
// empty line, so Reload then leaves that dictionary out.
std::vector<std::string> MemoLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return lines;
}

// The codes of the records a browsing client dataset shows, read from its engine rows in
// its order: the record position stays and no control hears of it. False (nothing read)
// for another kind of dataset, while a record is edited (reading posts it, as moving
// does), or when Code or CodeMean is no stored column.
bool ReadShownCodes(TDataSet& table, const TField& code, const TField& mean, std::vector<TCodeEntry>& entries) {
  auto* cds = dynamic_cast<TKXCustomClientDataSet*>(&table);
  if (!cds || !cds->Table() || cds->State() != dsBrowse) return false;
  const dsengine::Table& rows = *cds->Table();
  // FieldNo counts from 1 and the engine's columns from 0, so field 3 is column 2. The bounds are
  // tested before the column's type is read.
  const auto stored = [&](const TField& f) {
    return f.FieldKind() == TFieldKind::fkData && f.FieldNo() > 0 && f.FieldNo() <= rows.FieldCount() &&
           dsengine::IsStringType(rows.Fields()[static_cast<std::size_t>(f.FieldNo() - 1)].type);
  };
  if (!stored(code) || !stored(mean)) return false;
  const int codeNo = code.FieldNo() - 1, meanNo = mean.FieldNo() - 1;
  const auto text = [&](const dsengine::Row& row, int field) { return gbk::Decode(rows.VaryingBytes(row, field)); };
  std::vector<int> shown;
  cds->VisibleRows(shown);
  entries.reserve(shown.size());
  for (int id : shown) {
    const dsengine::Row& row = rows.RowAt(id);
    entries.push_back({text(row, codeNo), text(row, meanNo)});
  }
  return true;
}

// Titles sort as the stored text does: GBK byte order, ASCII letters without case.
int CompareTitle(const std::string& a, const std::string& b) { return gbk::Compare(UpperCase(a), UpperCase(b)); }

}  // namespace

// ---------------------------------------------------------------- definitions

void ValidateCodeClassDef(TCodeClassDef& def) {
  // Layers holds cumulative lengths, so each must exceed the one before: 2, 4, 7 with LayerCount 3
  // passes and gives CodeLen 7, while 2, 2, 7 raises the order error. CodeLen is written last, so
  // a definition that fails keeps its old value.
  if (def.LayerCount == 0) throw Exception(Format("代码字典：%s 的代码层数应该大于0", {def.Title}));
  const int count = std::min<int>(def.LayerCount, MaxCodeLayers);
  for (int i = 0; i < count; ++i) {
    if (def.Layers[i] == 0) throw Exception(Format("代码字典：%s 的代码长度定义错误", {def.Title}));
    if (i > 0 && def.Layers[i] <= def.Layers[i - 1])
      throw Exception(Format("代码字典：%s 的各层代码长度之间顺序错误", {def.Title}));
  }
  def.CodeLen = def.Layers[count - 1];
}

void FormatExtraFields(int count, const std::vector<TCodeExtraField>& fields, std::string& text) {
  text.clear();
  // A count above the vector's size is cut to it, and a zero or negative count leaves the text
  // empty.
  const int n = std::min<int>(count, static_cast<int>(fields.size()));
  for (int i = 0; i < n; ++i) {
    if (i > 0) text += "\r\n";
    const TCodeExtraField& f = fields[static_cast<std::size_t>(i)];
    // Commas are not escaped: one inside Name or Title would shift the parts when ParseExtraField
    // splits the line again.
    text += f.Name + "," + f.Title + "," + FieldTypeToText(f.FieldType, f.Size);
  }
}

void ParseExtraField(const std::string& line, TCodeExtraField& field) {
  const std::size_t first = line.find(',');
  if (first == std::string::npos) throw Exception("代码的其他字段信息描述错误:\r\n" + line);
  // Only the first two commas split the line; everything after the second goes to TextToFieldType.
  // With "Dept,Unit,A20" the name is "Dept", the title "Unit" and the type text "A20".
  const std::string rest = line.substr(first + 1);
  const std::size_t second = rest.find(',');
  if (second == std::string::npos) throw Exception("代码的其他字段信息描述错误:\r\n" + rest);
  field.Name = CutShort(line.substr(0, first), 30);
  field.Title = CutShort(rest.substr(0, second), 40);
  std::uint8_t type = 0;
  int size = 0;
  // The type goes through locals, so field keeps its former type and size if the conversion
  // raises, though its name and title are already replaced.
  TextToFieldType(rest.substr(second + 1), type, size);
  field.FieldType = type;
  field.Size = size;
}

// ---------------------------------------------------------------- TCodeList

TCodeList::TCodeList(std::vector<TCodeEntry> entries, std::vector<int> levels)
    : entries_(std::move(entries)), levels_(std::move(levels)) {
  const auto ascii = [](const std::string& code) {
    return std::all_of(code.begin(), code.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  };
  // One non-ASCII code is enough to fill codes_ for the whole list, since StoredCode picks its
  // source by whether codes_ is empty. This must be done before the sort below, which compares
  // through StoredCode.
  if (!std::all_of(entries_.begin(), entries_.end(), [&](const TCodeEntry& e) { return ascii(e.Code); })) {
    codes_.reserve(entries_.size());
    for (const TCodeEntry& e : entries_) codes_.push_back(ascii(e.Code) ? e.Code : gbk::Encode(e.Code));
  }
  // A table in code order (the usual case) needs no sorting.
  byCode_.resize(entries_.size());
  for (std::size_t i = 0; i < byCode_.size(); ++i) byCode_[i] = static_cast<int>(i);
  const auto before = [this](int a, int b) {
    return StoredCode(static_cast<std::size_t>(a)) < StoredCode(static_cast<std::size_t>(b));
  };
  // The sort has to be stable: equal codes stay in list order, which is what lets FindStored
  // return the first of them.
  if (!std::is_sorted(byCode_.begin(), byCode_.end(), before)) std::stable_sort(byCode_.begin(), byCode_.end(), before);
}

int TCodeList::FindStored(const std::string& storedCode) const {
  // byCode_ holds entry numbers, so the search compares the codes they point to and the result is
  // an index into Entries(), not a position in byCode_.
  const auto it = std::lower_bound(byCode_.begin(), byCode_.end(), storedCode, [this](int e, const std::string& code) {
    return StoredCode(static_cast<std::size_t>(e)) < code;
  });
  return it != byCode_.end() && StoredCode(static_cast<std::size_t>(*it)) == storedCode ? *it : -1;
}

int TCodeList::Find(const std::string& code) const { return FindStored(gbk::Encode(code)); }

// One probe is enough. With codes "01", "0101", "02", asking for "01" lands on "0101", which
// begins with it, so the answer is true; asking for "02" lands on the end and gives false. The
// code itself need not be in the list.
bool TCodeList::HasCodesUnder(const std::string& code) const {
  const std::string stored = gbk::Encode(code);
  // In stored-code order the codes that begin with it follow it (and its equals).
  const auto it = std::upper_bound(byCode_.begin(), byCode_.end(), stored, [this](const std::string& wanted, int e) {
    return wanted < StoredCode(static_cast<std::size_t>(e));
  });
  return it != byCode_.end() && StoredCode(static_cast<std::size_t>(*it)).starts_with(stored);
}

const std::vector<std::string>& TCodeList::StoredMeans() const {
  // means_[i] belongs to entries_[i]. The returned reference lives only as long as the list, so a
  // caller must hold its shared_ptr meanwhile.
  if (!meansMade_) {
    means_.reserve(entries_.size());
    for (const auto& e : entries_) means_.push_back(gbk::Encode(e.Mean));
    meansMade_ = true;
  }
  return means_;
}

// ---------------------------------------------------------------- TCodeClass

// What a kept code list was read from: the table's rows (the engine table and its change
// count) and the view of them (filter and order).
struct TCodeClass::ListStamp {
  // Compared only as an identity, never dereferenced. It stays null for a dataset without an
  // engine table, and ListCurrent then refuses to reuse the list.
  const void* rows = nullptr;
  std::uint64_t version = 0;
  bool filtered = false;
  std::string filter, order;
  bool operator==(const ListStamp&) const = default;
};

// Drops the kept list when the table is opened or closed (its rows may be new ones).
class TCodeClass::TableWatch : public TDataLink {
 public:
  explicit TableWatch(TCodeClass& owner) : owner_(owner) {}
  // Detaches while source still exists: members are destroyed only after this body has run.
  ~TableWatch() override { SetDataSource(nullptr); }
  TDataSource source;

 protected:
  void ActiveChanged() override { owner_.list_.reset(); }

 private:
  TCodeClass& owner_;
};

TCodeClass::TCodeClass(TCodeBase* owner, TCodeClassDef def, std::unique_ptr<TDataSet> table)
    : owner_(owner), def_(std::move(def)), table_(std::move(table)) {
  if (table_) {
    // The link may notify as soon as it is attached, so list_ has to be constructed by then; it
    // is, being a member.
    watch_ = std::make_unique<TableWatch>(*this);
    watch_->source.SetDataSet(table_.get());
    watch_->SetDataSource(&watch_->source);
  }
}

TCodeClass::~TCodeClass() {
  // The watch goes first, while the table it observes and the list it resets both still exist.
  watch_.reset();
  if (active_ && owner_) owner_->Deactivated(this);
}

TCodeClass::ListStamp TCodeClass::StampNow() const {
  ListStamp st;
  if (auto* cds = dynamic_cast<TKXCustomClientDataSet*>(table_.get())) {
    if (const dsengine::Table* t = cds->Table()) {
      st.rows = t;
      st.version = t->Version();
    }
    st.order = cds->IndexName() + ";" + cds->IndexFieldNames() + (cds->IndexDescending() ? ";desc" : "");
  }
  // Reads table_ without a null test: CodeList calls this only after GetCodeDataSet, which raises
  // when there is no table.
  st.filtered = table_->Filtered();
  st.filter = table_->Filter();
  return st;
}

bool TCodeClass::ListCurrent(const ListStamp& now) const {
  return list_ && listStamp_ && now.rows && *listStamp_ == now;
}

// Callers that hold an earlier list keep it unchanged; a new read replaces list_ and does not
// touch the old object.
std::shared_ptr<const TCodeList> TCodeClass::CodeList() {
  TDataSet* table = GetCodeDataSet();
  std::vector<int> levels;
  for (int i = 0; i < std::min<int>(def_.LayerCount, MaxCodeLayers); ++i) levels.push_back(def_.Layers[i]);
  const bool editing = table->State() == dsEdit || table->State() == dsInsert;
  // A table being edited skips the kept list even if the stamp matches, because its pending values
  // are not yet in the rows the stamp describes.
  if (!editing && ListCurrent(StampNow())) return list_;
  std::vector<TCodeEntry> entries;
  TField* code = table->FieldByName("Code");
  TField* mean = table->FieldByName("CodeMean");
  // On false, entries is still empty, so the loop below can fill it from the start. That path
  // moves the table's record, hence the bookmark and the disabled controls.
  if (!ReadShownCodes(*table, *code, *mean, entries)) {
    const TBookmark mark = table->GetBookmark();
    table->DisableControls();
    try {
      entries.reserve(static_cast<std::size_t>(std::max(table->RecordCount(), 0)));
      for (table->First(); !table->Eof(); table->Next()) entries.push_back({code->AsString(), mean->AsString()});
      if (!mark.empty() && table->BookmarkValid(mark)) table->GotoBookmark(mark);
    } catch (...) {
      // Kept as a catch block: enabling tells the dataset's controls, which may raise.
      table->EnableControls();
      throw;
    }
    table->EnableControls();
  }
  auto list = std::make_shared<const TCodeList>(std::move(entries), std::move(levels));
  list_ = list;
  // Stamped after the read, not before: moving through the table can post a pending edit and
  // change the version, and an earlier stamp would then not match on the next call.
  listStamp_ = std::make_unique<ListStamp>(StampNow());
  return list;
}

void TCodeClass::SetActive(bool value) {
  // A repeated activation ends here, so it neither checks the table again nor moves the dictionary
  // to the front of the owner's active list.
  if (value == active_) return;
  if (!value) {
    // Cleared before closing, so that a close that raises does not leave the dictionary marked
    // active. Closing also drops the kept list through TableWatch.
    active_ = false;
    if (table_) table_->Close();
    if (owner_) owner_->Deactivated(this);
    return;
  }
  if (!table_) throw Exception(Format("代码字典：%s 对应数据库结构错误", {def_.Title}));
  table_->Open();
  try {
    TField* code = table_->FieldByName("Code");
    TField* mean = table_->FieldByName("CodeMean");
    // The Code column must be exactly CodeLen wide, the cumulative length of the last level, and
    // not merely wide enough.
    if (code->DataType() != ftString || code->Size() != def_.CodeLen || mean->DataType() != ftString ||
        mean->Size() != def_.MeanLen)
      throw Exception(Format("代码字典：%s 对应数据库结构错误", {def_.Title}));
    code->SetDisplayLabel("代码");
    mean->SetDisplayLabel("代码含义");
    for (int i = 0; i < def_.ExtraFieldCount && i < static_cast<int>(def_.ExtraFields.size()); ++i) {
      const TCodeExtraField& x = def_.ExtraFields[static_cast<std::size_t>(i)];
      // An extra field with no column in the table is skipped without an error, unlike a mismatch
      // in Code or CodeMean.
      if (TField* f = table_->FindField(x.Name)) f->SetDisplayLabel(x.Title);
    }
  } catch (...) {
    // Kept as a catch block: closing can itself fail.
    table_->Close();
    throw;
  }
  // Set only once the checks have passed, so a table that fails them is closed again and does not
  // enter the owner's active list.
  active_ = true;
  if (owner_) owner_->Activated(this);
}

TDataSet* TCodeClass::GetCodeDataSet() {
  SetActive(true);
  return table_.get();
}

bool TCodeClass::LocateCode(const std::string& code) {
  // Must precede the use of table_: it raises when there is no table. A successful search leaves
  // the table on the found record, which GetMeaning and GetCodeFieldValue then read.
  SetActive(true);
  return table_->Locate("Code", Variant(code), 0);
}

void TCodeClass::GetMeaning(const std::string& code, bool exact, std::string& meaning) {
  // A repeated question is answered without activating or moving the table. Both the code and the
  // exact flag must match, since the same text can give different answers in the two modes.
  if (cacheValid_ && code == lastCode_ && exact == lastExact_) {
    meaning = lastMeaning_;
    return;
  }
  std::string key = code, rest;
  if (!exact) {
    // The first CodeLen characters (bytes of the stored GBK text) are the code.
    const std::string bytes = gbk::Encode(code);
    // With CodeLen 4, "0102-A" splits into the key "0102" and the rest "-A"; if "0102" means
    // "Pump" the answer is "Pump-A". The rest starts where the head really ended, so no byte is
    // lost if the cut is shorter than CodeLen.
    const std::string_view head = gbk::CutBytes(bytes, def_.CodeLen);
    key = gbk::Decode(head);
    rest = gbk::Decode(std::string_view(bytes).substr(head.size()));
  }
  if (!LocateCode(key)) throw Exception(Format("代码字典 %s 中不存在代码 %s", {def_.Title, key}));
  TField* mean = table_->FieldByName("CodeMean");
  std::string result = mean->IsNull() ? std::string() : mean->AsString();
  if (!exact) result += rest;
  // Reached only after a successful lookup, so an unknown code leaves the previous cached answer
  // in place.
  lastCode_ = code;
  lastExact_ = exact;
  lastMeaning_ = result;
  cacheValid_ = true;
  meaning = std::move(result);
}

std::string TCodeClass::Meaning(const std::string& code, bool exact) {
  std::string m;
  GetMeaning(code, exact, m);
  return m;
}

void TCodeClass::GetCodeFieldValue(const std::string& fieldName, const std::string& code, bool exact,
                                   Variant& value) {
  std::string key = code;
  // Text beyond CodeLen is only dropped here; the column's value is returned as it is, with
  // nothing appended.
  if (!exact) key = gbk::Decode(gbk::CutBytes(gbk::Encode(code), def_.CodeLen));
  if (!LocateCode(key)) throw Exception(Format("代码字典 %s 中不存在代码 %s", {def_.Title, key}));
  value = table_->FieldByName(fieldName)->Value();
}

// ---------------------------------------------------------------- TCodeBase

TCodeBase::TCodeBase(TBaseSupplyer& supplier) : supplier_(supplier) { Reload(); }

TCodeBase::~TCodeBase() {
  active_.clear();
  // Without an owner, the destructor of an active dictionary does not call Deactivated on a base
  // that is being taken down.
  for (auto& cc : list_) cc->owner_ = nullptr;
  list_.clear();
}

// Pointers from FindCodeClass, FindByCodeName and GetCodeClass are invalid after this. The old
// dictionaries go before the system table is opened, so the set stays empty when no rows come
// back.
void TCodeBase::Reload() {
  active_.clear();
  for (auto& cc : list_) cc->owner_ = nullptr;
  list_.clear();
  auto rows = supplier_.OpenSystemData(rqSysTable, SystemTableName(supplier_, stCode), "1=1");
  if (!rows) return;
  const bool hasOthers = rows->FindField("Others") != nullptr;
  // A dictionary that cannot be read is left out and named, so that the program still
  // starts (its fields show their stored codes) and the supervisor can repair it.
  std::string broken;
  for (rows->First(); !rows->Eof(); rows->Next()) {
    TCodeClassDef def;
    def.Title = CutShort(FieldText(*rows, "Title"), 20);
    def.CodeName = CutShort(FieldText(*rows, "CodeName"), 10);
    std::string why = "定义有误";
    try {
      // A definition holds at most four levels: more are read as four.
      def.LayerCount = std::min<std::uint8_t>(ByteOf(*rows, "LayerCount"), MaxCodeLayers);
      def.MeanLen = ByteOf(*rows, "MeanLen");
      def.Layers = {ByteOf(*rows, "Layer1"), ByteOf(*rows, "Layer2"), ByteOf(*rows, "Layer3"),
                    ByteOf(*rows, "Layer4")};
      // At most 100 extra fields: further lines are not read.
      for (const std::string& line : MemoLines(FieldText(*rows, hasOthers ? "Others" : "NOthers"))) {
        if (def.ExtraFields.size() >= MaxCodeExtraFields) break;
        TCodeExtraField f;
        ParseExtraField(line, f);
        def.ExtraFields.push_back(std::move(f));
      }
      def.ExtraFieldCount = static_cast<std::int32_t>(def.ExtraFields.size());
      def.CodeLen = def.LayerCount > 0 ? def.Layers[def.LayerCount - 1] : 0;
      // From here on the definition has been read, so a failure is put down to the table file.
      // Until this line the reason stays the general one about the definition.
      why = "代码表文件 " + def.CodeName + (supplier_.CodeTableExists(def.CodeName) ? " 已损坏" : " 不存在");
      // Opened before def is moved from, so that the handler can still name the title if this
      // raises.
      auto table = supplier_.OpenCodeTable(def.CodeName);
      Insert(std::make_unique<TCodeClass>(this, std::move(def), std::move(table)));
    } catch (const Exception& e) {
      broken += "\r\n" + def.Title + "：" + why;
      supplier_.WriteLogEvent(leCodeEdit, "代码字典 " + def.Title + " 不能读出：" + e.Message());
    }
  }
  if (!broken.empty())
    supplier_.Dialogs().Message("下列代码字典不能读出，这次不装入，相关字段显示所存的代码；请超级用户修复：" + broken,
                                "代码字典", TMsgKind::Warning);
}

// Returns the position of the first title not below the wanted one, which may be the end of the
// list; the index names a match only when found is true. Among equal titles it is the one inserted
// first.
int TCodeBase::Find(const std::string& title, bool& found) const {
  auto it = std::lower_bound(list_.begin(), list_.end(), title,
                             [](const std::unique_ptr<TCodeClass>& cc, const std::string& t) {
                               return CompareTitle(cc->Title(), t) < 0;
                             });
  found = it != list_.end() && CompareTitle((*it)->Title(), title) == 0;
  return static_cast<int>(it - list_.begin());
}

void TCodeBase::Insert(std::unique_ptr<TCodeClass> cc) {
  // Equal titles keep their reading order: a later one goes after the earlier ones.
  auto it = std::upper_bound(list_.begin(), list_.end(), cc->Title(),
                             [](const std::string& t, const std::unique_ptr<TCodeClass>& c) {
                               return CompareTitle(t, c->Title()) < 0;
                             });
  list_.insert(it, std::move(cc));
}

TCodeClass* TCodeBase::FindCodeClass(const std::string& title) {
  bool found = false;
  const int index = Find(title, found);
  if (!found) return nullptr;
  TCodeClass* cc = list_[static_cast<std::size_t>(index)].get();
  try {
    cc->SetActive(true);
  } catch (...) {
    // A dictionary whose table does not match its definition is dropped.
    list_.erase(list_.begin() + index);
    return nullptr;
  }
  return cc;
}

TCodeClass* TCodeBase::FindByCodeName(const std::string& codeName) {
  // The list is ordered by title, not by code name, hence the full scan; if two share a code name,
  // the one earlier in title order is returned.
  for (auto& cc : list_)
    if (SameText(cc->CodeName(), codeName)) return cc.get();
  return nullptr;
}

TCodeClass* TCodeBase::GetCodeClass(int index) {
  // The index is a place in title order and shifts when a dictionary is added or dropped. The
  // result is not activated.
  if (index < 0 || index >= GetCount()) return nullptr;
  return list_[static_cast<std::size_t>(index)].get();
}

void TCodeBase::AddCodeClassDef(const TCodeClassDef& def) {
  // Opened first, so a failure leaves the list unchanged. The definition is stored as given and
  // must already carry its CodeLen, as ValidateCodeClassDef sets it, because SetActive compares
  // the Code column with it.
  auto table = supplier_.OpenCodeTable(def.CodeName);
  Insert(std::make_unique<TCodeClass>(this, def, std::move(table)));
}

void TCodeBase::Activated(TCodeClass* cc) {
  active_.erase(std::remove(active_.begin(), active_.end(), cc), active_.end());
  // The newest goes to the front and the oldest is closed from the back: the 31st activation
  // closes the first. Each SetActive(false) calls Deactivated, which shortens active_ and so ends
  // the loop. A closed dictionary stays in list_, and its pointer remains usable.
  active_.insert(active_.begin(), cc);
  while (static_cast<int>(active_.size()) > MaxActiveCodeClasses) active_.back()->SetActive(false);
}

void TCodeBase::Deactivated(TCodeClass* cc) {
  // Does nothing when the dictionary is not in the list, so it may be called for one already
  // removed.
  active_.erase(std::remove(active_.begin(), active_.end(), cc), active_.end());
}
