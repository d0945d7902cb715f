#include "data/lsupplier.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <random>
#include <string_view>
#include <tuple>
#include <utility>

#include "base/crc32.h"
#include "base/scopeguard.h"
#include "base/settings.h"
#include "base/textcodec.h"
#include "data/supplierfiles.h"
#include "data/supplierfields.h"
#include "data/supplierrequests.h"
#include "data/tablefilewords.h"
#include "db/filter.h"
#include "db/packet.h"

namespace {

// How long log rows that wait for the commit lock wait before an idle moment tries it again.
constexpr int kLogRetryMs = 5000;

// Compares two secrets in time that depends only on their lengths.
bool SameSecret(const std::string& a, const std::string& b) {
  std::size_t n = std::max(a.size(), b.size());
  unsigned diff = a.size() == b.size() ? 0u : 1u;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned>(x ^ y);
  }
  return diff == 0;
}

// A table file of the program folder whose data packet does not read, named.
class ETableFileError : public EPacketError {
  using EPacketError::EPacketError;
};

std::string PacketOf(TKXCustomClientDataSet& ds) {
  TMemoryStream s;
  ds.WriteDataPacket(s, false);
  return s.Bytes();
}

// The packet as it will read back: the change log folded into the rows, without
// folding the dataset's own log (a transaction may still need its save points).
std::string FoldedPacketOf(TKXCustomClientDataSet& ds) {
  std::string bytes = PacketOf(ds);
  if (ds.ChangeCount() == 0) return bytes;
  TKXClientDataSet folded;
  folded.SetDialogs(&ds.Dialogs());
  folded.SetData(bytes);
  folded.Open();
  folded.MergeChangeLog();
  return PacketOf(folded);
}

// Whether a table file of that name is in the folder; a name that is no plain file
// name has none.
bool TableFileExists(TFileEnv& env, const std::string& folder, const std::string& name) {
  try {
    CheckTableFileName(name);
  } catch (const Exception&) {
    return false;
  }
  const TFileInfo info = env.FileInfo(folder + name);
  return info.Exists && !info.IsFolder;
}

template <class V, class P>
void EraseIf(V& v, P pred) {
  v.erase(std::remove_if(v.begin(), v.end(), pred), v.end());
}

// Rolls the shared rows of ds back to a save point without touching the state of the
// dataset itself (it may be the one whose post is failing); browsing views resync.
void RollBackRows(TKXCustomClientDataSet& ds, int savePoint) {
  dsengine::Table* t = ds.Table();
  if (!t || t->SavePoint() <= savePoint) return;
  try {
    t->RollBack(savePoint);
  } catch (const dsengine::EDSError& e) {
    ds.RaiseEngineError(e);
  }
  t->NotifyOthers(nullptr);
}

class TDefaultCatalog : public TReferenceCatalog {
 public:
  explicit TDefaultCatalog(TLSupplyer& s) : s_(s) {}
  std::vector<TTableReference> ReferencesOf(const std::string& table) override { return Read(rqTableRefers, table); }
  std::vector<TTableReference> ReferencesTo(const std::string& table) override {
    return Read(rqReferringTables, table);
  }
  std::string TableTitle(const std::string& table) override {
    auto ds = s_.OpenSystemData(rqTableByName, table, "");
    std::string title = ds && !ds->IsEmpty() ? FieldText(*ds, "TableTitle") : std::string();
    return title.empty() ? table : title;
  }

 private:
  std::vector<TTableReference> Read(int code, const std::string& table) {
    std::vector<TTableReference> refs;
    auto ds = s_.OpenSystemData(code, table, "");
    if (!ds) return refs;
    for (ds->First(); !ds->Eof(); ds->Next()) {
      TTableReference r;
      r.TableName = FieldText(*ds, "TableName");
      r.ReferTable = FieldText(*ds, "ReferTable");
      r.FieldNames = FieldText(*ds, "FieldNames");
      r.ReferFields = FieldText(*ds, "ReferFields");
      r.ReferType = ReferTypeOfLetter(FieldText(*ds, "ReferType"));
      if (r.ReferType == 0 || r.ReferType >= 4) refs.push_back(std::move(r));
    }
    return refs;
  }
  TLSupplyer& s_;
};

// Temporarily silences the open and scroll events of a dataset.
class TQuietOpen {
 public:
  explicit TQuietOpen(TDataSet& ds)
      : ds_(ds), beforeOpen_(std::move(ds.BeforeOpen)), afterOpen_(std::move(ds.AfterOpen)),
        afterScroll_(std::move(ds.AfterScroll)), beforeScroll_(std::move(ds.BeforeScroll)) {
    ds.BeforeOpen = nullptr;
    ds.AfterOpen = nullptr;
    ds.AfterScroll = nullptr;
    ds.BeforeScroll = nullptr;
  }
  ~TQuietOpen() {
    ds_.BeforeOpen = std::move(beforeOpen_);
    ds_.AfterOpen = std::move(afterOpen_);
    ds_.AfterScroll = std::move(afterScroll_);
    ds_.BeforeScroll = std::move(beforeScroll_);
  }

 private:
  TDataSet& ds_;
  TDataSetNotifyEvent beforeOpen_, afterOpen_, afterScroll_, beforeScroll_;
};

}  // namespace

int ReferTypeOfLetter(const std::string& text) {
  if (text.empty()) return 0;
  switch (text[0]) {
    case 'C': case 'c': return 1;
    case 'G': case 'g': return 2;
    case 'H': case 'h': return 3;
    case 'R': case 'r': return 4;
    case 'D': case 'd': return 5;
    case 'N': case 'n': return 6;
    default: return 0;
  }
}

// ===================================================================== TLDataSet

TLDataSet::TLDataSet(TLSupplyer* supplier) : supplier_(supplier) {
  if (supplier_) {
    supplier_->created_.push_back(this);
    SetFileEnv(supplier_->FileEnv());
    SetDialogs(&supplier_->Dialogs());
  }
}

TLDataSet::~TLDataSet() {
  BeginDestroy();
  try {
    Close();
  } catch (...) {
    // a dataset that goes away cannot report a failing close
  }
  if (supplier_) {
    supplier_->DestroyHook(*this);
    EraseIf(supplier_->created_, [this](TLDataSet* d) { return d == this; });
  }
}

void TLDataSet::RunHandler(int kind) {
  if (handlers_[kind]) handlers_[kind](*this);
}

void TLDataSet::OpenCursor(bool infoQuery) {
  // An open nested in the supplier's open hook (sharing rows or loading the file) is
  // the engine's part of the open that is already under way.
  if (infoQuery || opening_) {
    TKXClientDataSet::OpenCursor(infoQuery);
    return;
  }
  if (!userTable_) {
    TKXClientDataSet::OpenCursor(infoQuery);
    return;
  }
  opening_ = true;
  TScopeExit opened([this] { opening_ = false; });
  // Without its supplier a user-table dataset reads its file like any other.
  if (supplier_)
    supplier_->OpenHook(*this);
  else
    OpenFromFile();
}

void TLDataSet::OpenSharing(TLDataSet& source, bool keepSettings) {
  TQuietOpen quiet(*this);
  {
    TScopeExit restore([this, was = opening_] { opening_ = was; });
    opening_ = true;
    CloneCursor(source, !keepSettings, keepSettings);
  }
  if (!IndexFieldNames().empty()) {
    // The index is built again for the shared rows. A detail leaves its master while it
    // has none, so that its range is taken on the new index.
    TDataSource* master = MasterSource();
    if (master) SetMasterSource(nullptr);
    std::string names = IndexFieldNames();
    SetIndexFieldNames("");
    SetIndexFieldNames(names);
    if (master) SetMasterSource(master);
  }
  First();
}

void TLDataSet::OpenFromFile() {
  TQuietOpen quiet(*this);
  {
    TScopeExit restore([this, was = opening_] { opening_ = was; });
    opening_ = true;
    if (supplier_)
      supplier_->ReadUserTable(*this);
    else
      LoadFromFile(fileName_);
  }
  MergeChangeLog();
  if (supplier_) supplier_->AddKeyIndex(*this);
}

void TLDataSet::CloseCursor() {
  if (IsCursorOpen()) {
    RememberLayout();
    if (userTable_ && supplier_) supplier_->CloseHook(*this);
  }
  TKXClientDataSet::CloseCursor();
}

void TLDataSet::InternalOpen() {
  if (openHandler_) {
    bool handled = false;
    openHandler_(*this, handled);
  }
  TKXClientDataSet::InternalOpen();
  if (userTable_) {
    bool flagged = false;
    for (const auto& f : Fields()) flagged = flagged || (f->ProviderFlags() & pfInKey);
    if (!flagged)
      for (const std::string& name : SplitFieldNames(ProviderKeyFields()))
        if (TField* f = FindField(name)) f->SetProviderFlags(f->ProviderFlags() | pfInKey);
  }
  RestoreLayout();
  carryInfo_.SetDataSet(this);
  RunHandler(dekAfterOpen);
}

std::string TLDataSet::ProviderKeyFields() {
  std::string names;
  for (const auto& f : Fields())
    if (f->ProviderFlags() & pfInKey) names += (names.empty() ? "" : ";") + f->FieldName();
  if (!names.empty() || !supplier_ || FieldCount() == 0) return names;
  const std::string& first = Fields()[0]->FieldName();
  const std::size_t cut = first.find("__");
  if (cut == std::string::npos) return {};
  try {
    return supplier_->catalog_->KeyFields(first.substr(0, cut));
  } catch (...) {
    return {};  // a dictionary that cannot tell leaves the key unknown
  }
}

void TLDataSet::RememberLayout() {
  layout_.clear();
  for (const auto& f : Fields()) layout_.push_back({(f->Visible() ? "T" : "F") + f->FieldName(), f->DisplayWidth()});
}

void TLDataSet::RestoreLayout() {
  for (const auto& [entry, width] : layout_) {
    try {
      TField* f = FindField(entry.substr(1));
      if (!f) continue;
      f->SetVisible(entry[0] == 'T');
      f->SetDisplayWidth(width);
    } catch (...) {
      // a field that cannot take its old layout keeps its new one
    }
  }
}

void TLDataSet::InternalEdit() {
  TKXClientDataSet::InternalEdit();
  if (Table()) changeSavePoint_ = Table()->SavePoint();
}

// The internal handler of a moment runs before the dataset's own event.
void TLDataSet::DoBeforeOpen() {
  // An open nested in the supplier's open hook is part of the open already under way,
  // which has run the handler.
  if (!opening_) RunHandler(dekBeforeOpen);
  if (wholeTable_) {
    // What the handler installed of the user's browse conditions does not apply.
    SetOnFilterRecordProp(nullptr);
    SetFilteredProp(false);
  }
  TKXClientDataSet::DoBeforeOpen();
}

void TLDataSet::DoBeforeInsert() {
  if (supplier_ && userTable_) supplier_->RefreshIfDue();
  RunHandler(dekBeforeInsert);
  TKXClientDataSet::DoBeforeInsert();
}

void TLDataSet::DoBeforeEdit() {
  if (supplier_ && userTable_) supplier_->RefreshIfDue();
  RunHandler(dekBeforeEdit);
  TKXClientDataSet::DoBeforeEdit();
}

void TLDataSet::DoBeforeDelete() {
  if (supplier_ && userTable_) supplier_->RefreshIfDue();
  RunHandler(dekBeforeDelete);
  TKXClientDataSet::DoBeforeDelete();
}

void TLDataSet::InternalInsert() {
  TKXClientDataSet::InternalInsert();
  if (Table()) changeSavePoint_ = Table()->SavePoint();
}

void TLDataSet::DoOnNewRecord() {
  TKXClientDataSet::DoOnNewRecord();
  carryInfo_.Apply();
}

void TLDataSet::Post() {
  UpdateRecord();
  if (State() == dsEdit || State() == dsInsert) RunHandler(dekBeforePost);
  TKXClientDataSet::Post();
  carryInfo_.Remember();
  // Outside a transaction the change log is folded after every post.
  if (supplier_ && supplier_->TransactionDepth() == 0 && State() == dsBrowse) MergeChangeLog();
}

void TLDataSet::InternalPost() {
  if (supplier_ && userTable_) {
    // A new record has its identity from its first post on: whoever reads it back, the
    // form's copies reloaded within the check among them, reads it with its identity.
    if (State() == dsInsert && PostTag() == 0) SetPostTag(supplier_->NewIdentity());
    supplier_->ChangeUserRecord(*this, false, [this] { TKXClientDataSet::InternalPost(); });
  } else {
    if (supplier_ && (systemTable_ || codeTable_)) supplier_->CheckSystemTableChange(*this, false);
    TKXClientDataSet::InternalPost();
    SaveSystemChangeOrUndo(true);
  }
  RunHandler(dekAfterPost);
}

void TLDataSet::InternalDelete() {
  if (Table()) changeSavePoint_ = Table()->SavePoint();
  if (supplier_ && userTable_) {
    supplier_->ChangeUserRecord(*this, true, [this] { TKXClientDataSet::InternalDelete(); });
  } else {
    if (supplier_ && (systemTable_ || codeTable_)) supplier_->CheckSystemTableChange(*this, true);
    TKXClientDataSet::InternalDelete();
    SaveSystemChangeOrUndo(false);
    if (supplier_ && supplier_->TransactionDepth() == 0) MergeChangeLog();
  }
  RunHandler(dekAfterDelete);
}

void TLDataSet::SaveSystemChangeOrUndo(bool isPost) {
  if (!supplier_) return;
  try {
    supplier_->SaveSystemChange(*this);
  } catch (...) {
    // Kept as a catch block: putting the rows back can itself fail.
    RollBackRows(*this, changeSavePoint_);
    if (isPost) SetModified(true);
    throw;
  }
}

// ===================================================================== TLSupplyer

TLSupplyer::TLSupplyer(std::string programFolder, TFileEnv& env, std::function<void(TLSupplyer&)> upgrade)
    : folder_(std::move(programFolder)), env_(&env), upgrade_(std::move(upgrade)) {
  if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
  std::random_device entropy;
  std::seed_seq seed{entropy(), entropy(), entropy(), entropy()};
  identities_.seed(seed);
  catalog_ = std::make_unique<TDefaultCatalog>(*this);
  // A commit cut off by a crash is finished before its temporary files could look stale,
  // under the user tables' commit lock; the system tables' folder, where its journal may
  // put the log's new content, is swept under that lock too.
  SettleTableFolder(*env_, CommitFolder());
  env_->RemoveStaleTemps(CodeFolder());
  // A run killed while it kept its waiting log rows may have left its temporary file.
  env_->RemoveStaleTempsOf(KeptLogFileName());
}

void TLSupplyer::BeginReadingAtStart() {
  startReading_.Release();
  const bool waited = std::exchange(lockWaitedInVain_, false);
  startReading_ = HoldTablesForReading(*env_, CommitFolder(), waited ? 0 : CommitLockWaitMs);
}

TLSupplyer::~TLSupplyer() {
  try {
    // The supplier ends when the program does, whoever holds the commit lock: the rows
    // that cannot be written now wait in the program folder for a later write of the log.
    FlushLog(0);
    KeepWaitingLogRows();
  } catch (...) {
    // Whatever the last write raises, the supplier goes: only now are the rows lost.
  }
  // Datasets that outlive the supplier (the callers' own) become plain client datasets;
  // the supplier's own go with it. A transaction still open is dropped unwritten.
  changed_.clear();
  for (TLDataSet* ds : std::vector<TLDataSet*>(created_)) ds->supplier_ = nullptr;
  created_.clear();
  registered_.clear();
  open_.clear();
  referenceTargets_.clear();
  owned_.clear();
}

void TLSupplyer::AfterConstruction() { packetRecords_ = -1; }

void TLSupplyer::SetReferenceCatalog(std::unique_ptr<TReferenceCatalog> catalog) {
  catalog_ = catalog ? std::move(catalog) : std::make_unique<TDefaultCatalog>(*this);
}

namespace {

// The words of a table file of the program folder whose data packet does not read:
// "<named>不能读取：<why>".
std::string TableFileNamed(const std::string& fileName, const std::string& userFolder, const std::string& codeFolder,
                           const std::function<std::string(const std::string&)>& titleOf) {
  const std::size_t slash = fileName.rfind('/');
  const std::string name = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
  const std::string folder = fileName.substr(0, fileName.size() - name.size());
  const std::size_t before = folder.size() < 2 ? std::string::npos : folder.rfind('/', folder.size() - 2);
  const std::string file = "（文件 " + folder.substr(before == std::string::npos ? 0 : before + 1) + name + "）";
  if (folder == userFolder) return "数据表“" + titleOf(name) + "”" + file;
  return (folder == codeFolder ? "代码表 " : "系统表 ") + name + file;
}

}  // namespace

std::string TLSupplyer::NamedTableFile(const std::string& fileName) const {
  return TableFileNamed(fileName, UserFolder(), CodeFolder(), [this](const std::string& t) { return TitleOrName(t); });
}

std::string TLSupplyer::UserTableOf(const std::string& fileName) const {
  const std::size_t slash = fileName.rfind('/');
  const std::string folder = fileName.substr(0, slash == std::string::npos ? 0 : slash + 1);
  return folder == UserFolder() ? fileName.substr(folder.size()) : std::string();
}

std::string TLSupplyer::RowsRefusal(const std::string& fileName, std::string bytes, const EDBClient& e) const {
  if ((e.ErrorCode() & 0xFFFF) != (dsengine::DBERR_KEYVIOL & 0xFFFF)) return kTableRowsDamaged;
  const std::string table = UserTableOf(fileName);
  auto title = [&](const std::string& field) {
    if (table.empty()) return field;
    try {
      return catalog_->FieldTitle(table, field);
    } catch (...) {
      return field;  // the dictionary that would give the title cannot be read: the name stands
    }
  };
  try {
    if (bytes.empty()) bytes = env_->ReadFile(fileName);
  } catch (const std::exception&) {
    return kTableRowsDamaged;
  }
  const std::string words = RepeatedKeyWords(bytes, title);
  return words.empty() ? kTableRowsDamaged : words;
}

std::string TLSupplyer::StoredFieldsRefusal(const std::string& tableName,
                                            const std::function<std::optional<TFieldType>(const std::string&)>& typeOf) const {
  std::vector<TStoredFieldInfo> fields;
  try {
    fields = catalog_->StoredFields(tableName);
  } catch (...) {
    return "";  // a dictionary that cannot tell leaves the file's own fields
  }
  for (const TStoredFieldInfo& f : fields) {
    const std::optional<TFieldType> type = typeOf(f.Name);
    if (!type) return "文件中缺少字段“" + f.Title + "”";
    if (*type != f.Type && !(dsengine::IsStringType(*type) && dsengine::IsStringType(f.Type)))
      return "文件中字段“" + f.Title + "”的类型与数据字典不符";
  }
  return "";
}

void TLSupplyer::CheckStoredFields(TLDataSet& ds) const {
  const dsengine::Table* rows = ds.Table();
  if (!rows) return;
  const std::string why = StoredFieldsRefusal(ds.tableName_, [&](const std::string& name) -> std::optional<TFieldType> {
    const int n = rows->FieldNumber(name);
    if (n < 0) return std::nullopt;
    return rows->Fields()[static_cast<std::size_t>(n)].type;
  });
  if (!why.empty()) throw ETableFileError(NamedTableFile(ds.fileName_) + "不能读取：" + why);
}

std::string TLSupplyer::OpenRefusal(const std::string& fileName, std::string bytes) const {
  const std::string table = UserTableOf(fileName);
  if (table.empty()) return "";
  TPacket head;
  try {
    head = ReadPacket(bytes.empty() ? env_->ReadFile(fileName) : bytes);
  } catch (const std::exception&) {
    return "";
  }
  return StoredFieldsRefusal(table, [&](const std::string& name) -> std::optional<TFieldType> {
    for (const TPacketField& f : head.fields)
      if (SameText(f.name, name)) return f.type;
    return std::nullopt;
  });
}

void TLSupplyer::LoadTableFile(TKXCustomClientDataSet& ds, const std::string& fileName) const {
  try {
    ds.LoadFromFile(fileName);
  } catch (const ETableFileError&) {
    throw;  // a table opened meanwhile, named already
  } catch (const EPacketError& e) {
    throw ETableFileError(NamedTableFile(fileName) + "不能读取：" + e.what());
  } catch (const EDBClient& e) {
    throw ETableFileError(NamedTableFile(fileName) + "不能读取：" + RowsRefusal(fileName, "", e));
  } catch (const EDatabaseError&) {
    // The dataset's open of the rows, as the dictionary describes them, met a field the file lacks.
    const std::string why = OpenRefusal(fileName, "");
    if (why.empty()) throw;
    throw ETableFileError(NamedTableFile(fileName) + "不能读取：" + why);
  }
}

void TLSupplyer::LoadTablePacket(TKXCustomClientDataSet& ds, const std::string& fileName, const std::string& bytes) const {
  // An empty file is refused as a file read by the dataset itself is.
  if (bytes.empty()) {
    LoadTableFile(ds, fileName);
    return;
  }
  try {
    TMemoryStream packet(bytes);
    ds.LoadFromStream(packet);
  } catch (const ETableFileError&) {
    throw;  // a table opened meanwhile, named already
  } catch (const EPacketError& e) {
    throw ETableFileError(NamedTableFile(fileName) + "不能读取：" + e.what());
  } catch (const EDBClient& e) {
    throw ETableFileError(NamedTableFile(fileName) + "不能读取：" + RowsRefusal(fileName, bytes, e));
  } catch (const EDatabaseError&) {
    const std::string why = OpenRefusal(fileName, bytes);
    if (why.empty()) throw;
    throw ETableFileError(NamedTableFile(fileName) + "不能读取：" + why);
  }
}

std::string TLSupplyer::TitleOrName(const std::string& tableName) const {
  try {
    return catalog_->TableTitle(tableName);
  } catch (...) {
    return tableName;  // the dictionary that would give the title cannot be read: the name stands
  }
}

std::unique_ptr<TKXClientDataSet> TLSupplyer::StoredTable(const std::string& tableName, const std::string& fileName,
                                                          const std::string& bytes) {
  auto stored = std::make_unique<TKXClientDataSet>();
  stored->SetDialogs(&Dialogs());
  LoadTablePacket(*stored, fileName, bytes);
  stored->MergeChangeLog();
  if (stored->Table()) SettleIdentities(*stored->Table(), tableName);
  return stored;
}

void TLSupplyer::ReadUserTable(TLDataSet& ds) {
  const std::string bytes = env_->ReadFile(ds.fileName_);
  LoadTablePacket(ds, ds.fileName_, bytes);
  // Checked once when the file is read: the datasets opened on the rows since share them.
  CheckStoredFields(ds);
  if (ds.Table()) SettleIdentities(*ds.Table(), ds.tableName_);
  digests_[ds.fileName_] = DigestOf(bytes);
}

std::unique_ptr<TLDataSet> TLSupplyer::NewSystemDataSet(const std::string& fileName) {
  auto ds = std::make_unique<TLDataSet>(this);
  ds->systemTable_ = true;
  ds->fileName_ = fileName;
  return ds;
}

std::unique_ptr<TLDataSet> TLSupplyer::NewUserDataSet(const std::string& tableName) {
  CheckTableFileName(tableName);
  auto ds = std::make_unique<TLDataSet>(this);
  ds->tableName_ = tableName;
  ds->userTable_ = true;
  ds->fileName_ = UserFolder() + tableName;
  registered_.push_back({tableName, ds.get()});
  return ds;
}

TLDataSet* TLSupplyer::OwnUserDataSet(const std::string& tableName) {
  CheckTableFileName(tableName);
  std::unique_ptr<TDataSet> made = catalog_->OpenTable(tableName);
  auto* ds = dynamic_cast<TLDataSet*>(made.get());
  if (ds && ds->supplier_ == this && ds->userTable_ && ds->tableName_ == tableName && !ds->Active()) {
    made.release();
    owned_.emplace_back(ds);
  } else {
    owned_.push_back(NewUserDataSet(tableName));
  }
  owned_.back()->wholeTable_ = true;
  return owned_.back().get();
}

void TLSupplyer::AddKeyIndex(TLDataSet& ds) {
  if (!ds.userTable_) return;
  const std::string keys = catalog_->KeyFields(ds.tableName_);
  if (keys.empty()) return;
  const std::string name = "PK_" + ds.tableName_;
  for (const auto& x : ds.IndexDefs())
    if (SameText(x.Name, name) || ((x.Options & ixUnique) && SameText(x.Fields, keys))) return;
  try {
    ds.AddIndex(name, keys, ixPrimary | ixUnique);
  } catch (const Exception&) {
    // Rows that already break the key, or a key field the file lacks: the table opens
    // as it was stored, and its next rebuild settles the key.
  }
}

void TLSupplyer::FreeOwned(TLDataSet* ds) {
  auto it = std::find_if(owned_.begin(), owned_.end(), [ds](const auto& p) { return p.get() == ds; });
  if (it == owned_.end()) return;
  std::unique_ptr<TLDataSet> keep = std::move(*it);
  owned_.erase(it);
  keep.reset();
}

TLDataSet* TLSupplyer::ReferenceTarget(const std::string& tableName) {
  auto it = referenceTargets_.find(tableName);
  if (it != referenceTargets_.end()) {
    if (it->second->Active()) return it->second;
    FreeOwned(it->second);
    referenceTargets_.erase(it);
  }
  TLDataSet* target = OwnUserDataSet(tableName);
  {
    TScopeFail freeTarget([&] { FreeOwned(target); });
    target->skipReferenceChecks_ = true;
    target->Open();
  }
  referenceTargets_[tableName] = target;
  return target;
}

void TLSupplyer::ReleaseReferenceTargets() {
  std::map<std::string, TLDataSet*> targets;
  targets.swap(referenceTargets_);
  for (auto& [name, target] : targets) FreeOwned(target);
}

// ---- system tables --------------------------------------------------------------------

std::unique_ptr<TDataSet> TLSupplyer::OpenSystemTable(std::uint8_t tableType, const std::string& indexFieldNames) {
  if (tableType == stLog) CheckSupervisorForLog();
  const std::string& name = SystemTableName(*this, tableType);
  auto ds = NewSystemDataSet(SystemFolder() + name);
  LoadTableFile(*ds, ds->fileName_);
  ds->MergeChangeLog();
  LimitSystemTable(*ds, tableType);
  ApplySystemTableFilter(*ds, tableType);
  const std::string& keys = indexFieldNames.empty() ? SystemTableKeyFields(tableType) : indexFieldNames;
  if (!keys.empty()) ds->SetIndexFieldNames(keys);
  if (tableType == stLog) {
    SetLogTableLabels(*ds);
    auto previous = ds->AfterOpen;
    ds->AfterOpen = [this, previous](TDataSet& d) {
      SetLogTableLabels(d);
      if (previous) previous(d);
    };
  }
  ds->First();
  return ds;
}

void TLSupplyer::ApplySystemTableFilter(TLDataSet& ds, int tableType) {
  std::string filter;
  switch (tableType) {
    case stUser:
    case stRights:
      if (!isSupervisor_) filter = "UserName = " + FilterQuote(userName_);
      break;
    case stGroup:
    case stGRight:
      if (!isSupervisor_) filter = "GroupName = " + FilterQuote(groupName_);
      break;
    case stMDLVIEW: filter = "USERID = " + FilterQuote(userName_); break;
    default: break;
  }
  if (filter.empty()) return;
  ds.SetFilterOptionsProp(kFoNoPartialCompare);
  ds.SetFilter(filter);
  ds.SetFilteredProp(true);
}

void TLSupplyer::SaveSystemChange(TLDataSet& ds) {
  if (ds.joined_) return;
  if ((loggedIn_ && !isSupervisor_) || ds.passwordsHidden_) {
    SaveOwnChange(ds);
    return;
  }
  env_->ReplaceFile(ds.fileName_, FoldedPacketOf(ds));
}

namespace {
bool RightsTable(int type) { return type == stRights || type == stGRight || type == stUID || type == stGID; }
const char* const kSupervisorOnly = "超级用户使用的功能，一般用户不能使用";

// Whether the row being posted is an edit of an existing row that changes no data field
// but the one named.
bool EditChangesOnly(TLDataSet& ds, const char* column) {
  if (ds.State() != dsEdit) return false;
  for (int i = 0; i < ds.FieldCount(); ++i) {
    TField* f = ds.Fields()[i];
    if (f->FieldKind() != fk::fkData || SameText(f->FieldName(), column)) continue;
    if (!VariantsEqual(f->OldValue(), f->Value())) return false;
  }
  return true;
}

using TFieldValues = std::vector<std::pair<std::string, Variant>>;

// The data fields of the row being posted, by name.
TFieldValues PostedValues(TLDataSet& ds) {
  TFieldValues values;
  for (int i = 0; i < ds.FieldCount(); ++i) {
    TField* f = ds.Fields()[i];
    if (f->FieldKind() == fk::fkData) values.emplace_back(f->FieldName(), f->Value());
  }
  return values;
}

Variant ValueOf(TLDataSet& ds, const char* column, bool old) {
  TField* f = ds.FindField(column);
  if (!f) return Variant::Null();
  return old ? f->OldValue() : f->Value();
}

// The change of one of the user's module views as the file takes it. The row is found in
// the file by its key (user and database; an edit's as it was before the edit): a delete
// takes it out, a post puts the row posted in its place, or at the end when the file has
// no such row or the row is new.
std::function<void(TKXClientDataSet&)> ModuleViewChange(TLDataSet& ds, bool isDelete) {
  const bool edit = !isDelete && ds.State() == dsEdit;
  Variant key = Variant::FromArray({ValueOf(ds, "UserID", edit), ValueOf(ds, "DBID", edit)});
  if (isDelete)
    return [key](TKXClientDataSet& file) {
      if (file.Locate("UserID;DBID", key, 0)) file.Delete();
    };
  return [key, edit, values = PostedValues(ds)](TKXClientDataSet& file) {
    if (edit && file.Locate("UserID;DBID", key, 0))
      file.Edit();
    else
      file.Append();
    for (const auto& [name, value] : values)
      if (TField* f = file.FindField(name)) f->SetValue(value);
    file.Post();
  };
}

// Whether the row being posted or deleted is, before and after, one of the user's own
// (its column holds his name).
bool OwnRow(TLDataSet& ds, const char* column, const std::string& user, bool isDelete) {
  TField* f = ds.FindField(column);
  if (!f) return false;
  auto his = [&](const Variant& v) { return !v.IsEmptyOrNull() && v.AsString() == user; };
  if (isDelete) return his(f->Value());
  if (ds.State() == dsEdit && !his(f->OldValue())) return false;
  return his(f->Value());
}
}  // namespace

void TLSupplyer::LimitSystemTable(TLDataSet& ds, int tableType) {
  ds.systemType_ = tableType;
  if (!loggedIn_ || isSupervisor_) return;
  if (RightsTable(tableType)) {
    ds.SetReadOnly(true);
    ds.SetReadOnlyMessage(ReadOnlyRefusalOf(ds));
  }
  if (tableType != stUser) return;
  // The rows themselves lose their passwords, so that no filter or search can test them.
  dsengine::Table* t = ds.Table();
  int column = t ? t->FieldNumber("Password") : -1;
  if (column < 0) return;
  for (int id : std::vector<int>(t->DefaultOrder())) {
    dsengine::Row row = t->RowAt(id);
    if (t->IsNull(row.data.data(), column)) continue;
    t->SetValue(row, column, Variant::Null());
    t->ModifyRow(id, std::move(row));
  }
  t->AcceptChanges();
  ds.passwordsHidden_ = true;
  ds.First();
}

std::string TLSupplyer::ReadOnlyRefusalOf(const TLDataSet& ds) const {
  const std::string table =
      ds.codeTable_ ? "代码表 " + ds.fileName_.substr(std::min(CodeFolder().size(), ds.fileName_.size()))
                    : "系统表 " + SystemTableName(ds.systemType_) + "（" + SystemTableTitle(ds.systemType_) + "）";
  return "不能修改" + table + "：" + kSupervisorOnly;
}

void TLSupplyer::CheckSystemTableChange(TLDataSet& ds, bool isDelete) {
  ds.ownChange_ = nullptr;
  if (!loggedIn_ || isSupervisor_) return;
  // Tables he has read-only (the rights tables, the code tables) are refused by name.
  if (ds.codeTable_ || RightsTable(ds.systemType_)) throw Exception(ReadOnlyRefusalOf(ds));
  switch (ds.systemType_) {
    case stReport:
      // The dynamic titles a user gives a report when printing are kept in its row; the
      // file gets that title of that report.
      if (!isDelete && EditChangesOnly(ds, "DynTitle") && ds.FindField("ReportName") && ds.FindField("DynTitle")) {
        ds.ownChange_ = [report = ValueOf(ds, "ReportName", true), title = ValueOf(ds, "DynTitle", false),
                         refusal = ReadOnlyRefusalOf(ds)](TKXClientDataSet& file) {
          if (!file.Locate("ReportName", report, 0)) throw Exception(refusal);
          file.Edit();
          file.FieldByName("DynTitle")->SetValue(title);
          file.Post();
        };
        return;
      }
      break;
    case stUser: {
      // His own row, and in it nothing but the password. The dataset shows no passwords:
      // a blank one is one he was not shown, and the file keeps it.
      TField* name = ds.FindField("UserName");
      if (!isDelete && ds.State() == dsEdit && name && !name->OldValue().IsEmptyOrNull() &&
          name->OldValue().AsString() == userName_ && EditChangesOnly(ds, "Password")) {
        const Variant password = ValueOf(ds, "Password", false);
        const std::string text = password.IsEmptyOrNull() ? std::string() : password.AsString();
        ds.ownChange_ = [user = userName_, text, refusal = ReadOnlyRefusalOf(ds)](TKXClientDataSet& file) {
          if (text.empty()) return;
          if (!file.Locate("UserName", Variant(user), 0)) throw Exception(refusal);
          file.Edit();
          file.FieldByName("Password")->SetAsString(text);
          file.Post();
        };
        return;
      }
      break;
    }
    case stMDLVIEW:
      // The views of his modules are his own rows.
      if (OwnRow(ds, "UserID", userName_, isDelete)) {
        ds.ownChange_ = ModuleViewChange(ds, isDelete);
        return;
      }
      break;
    default: break;
  }
  throw Exception(kSupervisorOnly);
}

// What a user who is no supervisor may change is all the file gets of his post or
// delete: the file as it is there takes that change, and keeps every other row and
// field, whatever else the dataset holds.
void TLSupplyer::SaveOwnChange(TLDataSet& ds) {
  const std::function<void(TKXClientDataSet&)> change = std::exchange(ds.ownChange_, nullptr);
  if (!change) throw Exception(kSupervisorOnly);
  TKXClientDataSet file;
  file.SetFileEnv(*env_);
  file.SetDialogs(&Dialogs());
  LoadTableFile(file, ds.fileName_);
  file.MergeChangeLog();
  change(file);
  if (file.ChangeCount() == 0) return;
  file.MergeChangeLog();
  env_->ReplaceFile(ds.fileName_, PacketOf(file));
}

// ---- login and the log ---------------------------------------------------------------------

bool TLSupplyer::Login(const std::string& userName, const std::string& password, std::string& fullName,
                       std::string& groupName, bool& isSupervisor) {
  if (upgrade_) upgrade_(*this);
  auto users = NewSystemDataSet(SystemFolder() + SystemTableName(*this, stUser));
  LoadTableFile(*users, users->fileName_);
  if (!users->Locate("UserName", Variant(userName), 0)) return false;
  bool ok = !FieldFlag(*users, "IsDisabled") && SameSecret(FieldText(*users, "Password"), password);
  if (ok) {
    fullName = FieldText(*users, "UserFullName");
    groupName = FieldText(*users, "UserGroup");
    isSupervisor = FieldFlag(*users, "IsSupervisor");
  }
  WriteLogEvent(leLogin, std::string(ok ? "成功, 从计算机：" : "失败, 从计算机：") + computerName_);
  return ok;
}

void TLSupplyer::CheckSupervisorForLog() {
  if (!isSupervisor_) throw Exception("超级用户有权打开日志表");
}

std::unique_ptr<TKXClientDataSet> TLSupplyer::LoadLogTable() {
  auto ds = std::make_unique<TKXClientDataSet>();
  ds->SetFileEnv(*env_);
  ds->SetDialogs(&Dialogs());
  LoadTableFile(*ds, LogFileName());
  return ds;
}

std::string TLSupplyer::LogFileName() { return SystemFolder() + SystemTableName(*this, stLog); }

namespace {

// The log rows of a commit as its journal carries them (TFileContent::Additions): their
// count, then per row its time, its event's number, and its user and content as stored
// text (GBK), each with its length.
std::string LogRowsText(const std::vector<TKXLogRecord>& entries) {
  TMemoryStream out;
  out.WriteU32(static_cast<std::uint32_t>(entries.size()));
  for (const TKXLogRecord& e : entries) {
    out.WriteDouble(e.Time);
    out.WriteU8(e.Event);
    for (const std::string& text : {gbk::Encode(e.UserName), gbk::Encode(e.Content)}) {
      out.WriteU32(static_cast<std::uint32_t>(text.size()));
      out.WriteBytes(text);
    }
  }
  return out.Bytes();
}

// The rows LogRowsText made; raises when the bytes are not such rows.
std::vector<TKXLogRecord> LogRowsOf(const std::string& bytes) {
  TMemoryStream in(bytes);
  // Each row takes at least 17 bytes: a count beyond what follows is no count of rows.
  const std::uint32_t count = in.ReadU32();
  if (count > in.Remaining() / 17) throw EReadError(StreamReadErrorText);
  std::vector<TKXLogRecord> entries(count);
  for (TKXLogRecord& e : entries) {
    e.Time = in.ReadDouble();
    e.Event = in.ReadU8();
    for (std::string* text : {&e.UserName, &e.Content}) *text = gbk::Decode(in.ReadBytes(in.ReadU32()));
  }
  if (in.Position() != in.Size()) throw EReadError(StreamReadErrorText);
  return entries;
}

// The kept file of log rows (docs/formats/kept-log-rows.md): its first line, the rows as a
// journal carries them (LogRowsText), and the CRC-32 of every byte before it.
constexpr std::string_view kKeptLogMagic = "LCLLOGROWS 1\n";
// Larger than this, a kept file is none the supplier wrote (a row takes some hundred bytes).
constexpr std::int64_t kKeptLogMaxBytes = 1 << 20;

std::string KeptLogBytes(const std::vector<TKXLogRecord>& rows) {
  TMemoryStream out;
  out.WriteBytes(kKeptLogMagic);
  out.WriteBytes(LogRowsText(rows));
  out.WriteU32(crc32::Standard(out.Bytes()));
  return out.Bytes();
}

// The rows of a kept file's bytes; raises, saying why, when they are not such a file.
std::vector<TKXLogRecord> KeptLogRowsOf(const std::string& bytes) {
  if (bytes.size() < kKeptLogMagic.size() + 8 || bytes.compare(0, kKeptLogMagic.size(), kKeptLogMagic) != 0)
    throw EReadError("不是日志记录文件");
  const std::string body = bytes.substr(0, bytes.size() - 4);
  TMemoryStream tail(bytes.substr(bytes.size() - 4));
  if (tail.ReadU32() != crc32::Standard(body)) throw EReadError("校验和不符");
  std::vector<TKXLogRecord> rows = LogRowsOf(body.substr(kKeptLogMagic.size()));
  for (const TKXLogRecord& r : rows)
    if (!DateTimeInCalendar(r.Time) || r.Event >= LogEventCount) throw EReadError("记录的时间或类型无效");
  return rows;
}

}  // namespace

TCommitFolder TLSupplyer::CommitFolder() {
  // A journal the start of another program folder sharing LCLUser finishes adds the rows
  // to that folder's own log.
  return {UserFolder(), {{LogFileName(), [this](const std::string& rows) { return LogPacketWith(LogRowsOf(rows)); }}}};
}

bool TLSupplyer::HoldForWrite(TTempFile& own, int& err, int waitMs) {
  const TTempFile* held = startReading_.Held() ? &startReading_ : nullptr;
  TScopeExit waited([this, was = waitingForLock_] { waitingForLock_ = was; });
  waitingForLock_ = true;
  try {
    err = HoldCommitFolder(*env_, CommitFolder(), waitMs, held, own);
    if (err) return false;
  } catch (const Exception&) {
    // The journal could not be finished: it stays, to be tried again at the next write.
    err = 0;
  }
  commitPending_ = env_->FileExists(UserFolder() + CommitJournalName);
  return !commitPending_;
}

std::unique_ptr<TKXClientDataSet> TLSupplyer::LogWith(const std::vector<TKXLogRecord>& entries) {
  auto log = LoadLogTable();
  for (const TKXLogRecord& e : entries) {
    log->Append();
    log->Fields()[0]->SetAsDateTime(e.Time);
    log->Fields()[1]->SetAsString(e.Event < LogEventCount ? LogEventCodes()[e.Event].Code : "");
    log->Fields()[2]->SetAsString(e.UserName);
    log->Fields()[3]->SetAsString(e.Content);
    log->Post();
  }
  return log;
}

std::string TLSupplyer::LogPacketWith(const std::vector<TKXLogRecord>& entries) {
  auto log = LogWith(entries);
  // Stored as every table is: no change log.
  log->MergeChangeLog();
  return PacketOf(*log);
}

std::unique_ptr<TDataSet> TLSupplyer::OpenLogTable() {
  CheckSupervisorForLog();
  return LoadLogTable();
}

void TLSupplyer::WriteLog(TKXLogRecord& rec) {
  KeepLog(rec);
  // Inside a transaction the entries wait for its end: a check that deletes a thousand
  // records then rewrites the log once instead of a thousand times.
  if (transactionDepth_ == 0) FlushLog();
}

void TLSupplyer::KeepLog(TKXLogRecord& rec) { KeepLog(rec, pendingLog_); }

void TLSupplyer::KeepLog(TKXLogRecord& rec, std::vector<TKXLogRecord>& into) {
  if (logDisabled_) return;
  rec.UserName = userName_;
  TKXLogRecord entry = rec;
  entry.Time = Now();
  into.push_back(std::move(entry));
}

void TLSupplyer::FlushLog(int waitMs) {
  if (pendingLog_.empty()) return;
  // The log as stored once the lock is had, so that no other program's rows are written
  // over. While the lock cannot be had, or a commit's journal is left, the entries wait,
  // and an idle moment a while later tries again: not every idle moment, which would
  // poll the lock.
  TTempFile lock;
  int err = 0;
  if (!HoldForWrite(lock, err, waitMs)) {
    if (err == EAGAIN && waitMs > 0) lockWaitedInVain_ = true;
    if (TIdleThread* idle = IdleThread()) idle->WakeAfter(kLogRetryMs);
    return;
  }
  lockWaitedInVain_ = false;
  std::vector<TKXLogRecord> entries;
  entries.swap(pendingLog_);
  try {
    bool kept = false;
    entries = WithKeptLogRows(std::move(entries), kept);
    env_->ReplaceFile(LogFileName(), LogPacketWith(entries));
    if (kept) DropKeptLogRows();
  } catch (...) {
    // logging never fails an operation
  }
}

std::vector<TKXLogRecord> TLSupplyer::KeptLogRows() {
  std::string why;
  try {
    const TFileInfo info = env_->FileInfo(KeptLogFileName());
    if (!info.Exists) return {};
    // Never read a pipe or a device (the read would not end), nor a file no run wrote.
    if (!info.IsRegular)
      why = "不是普通文件";
    else if (info.Size > kKeptLogMaxBytes)
      why = "文件过大";
    else
      return KeptLogRowsOf(env_->ReadFile(KeptLogFileName()));
  } catch (const std::exception& e) {
    why = e.what();
  }
  std::vector<TKXLogRecord> told;
  if (std::exchange(keptLogTold_, true)) return told;
  TKXLogRecord rec;
  rec.Event = leLogPurge;
  rec.Content = std::string("程序文件夹中等待写入日志的记录文件 ") + KeptLogRowsName + " 不能读取（" + why +
                "），其中的日志记录没有写入日志";
  KeepLog(rec, told);
  return told;
}

std::vector<TKXLogRecord> TLSupplyer::WithKeptLogRows(std::vector<TKXLogRecord> entries, bool& kept) {
  kept = env_->FileExists(KeptLogFileName());
  if (!kept) return entries;
  std::vector<TKXLogRecord> rows = KeptLogRows();
  if (!rows.empty()) {
    // The log as stored with the kept rows appended, each side read back through the
    // log's fields: a kept row equal to a stored one was written already (once each).
    auto log = LogWith(rows);
    using TValues = std::tuple<double, std::string, std::string, std::string>;
    std::vector<TValues> values;
    for (log->First(); !log->Eof(); log->Next()) {
      TField* time = log->Fields()[0];
      values.emplace_back(time->IsNull() ? 0.0 : time->AsDateTime(), log->Fields()[1]->AsString(),
                          log->Fields()[2]->AsString(), log->Fields()[3]->AsString());
    }
    const std::size_t stored = values.size() - std::min(values.size(), rows.size());
    std::vector<bool> matched(stored, false), logged(rows.size(), false);
    for (std::size_t i = 0; i < rows.size() && stored + i < values.size(); ++i)
      for (std::size_t j = 0; j < stored; ++j)
        if (!matched[j] && values[j] == values[stored + i]) {
          matched[j] = logged[i] = true;
          break;
        }
    std::vector<TKXLogRecord> left;
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (!logged[i]) left.push_back(std::move(rows[i]));
    rows.swap(left);
  }
  rows.insert(rows.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
  return rows;
}

void TLSupplyer::DropKeptLogRows() {
  try {
    env_->RemoveFile(KeptLogFileName());
  } catch (...) {
    // Left: its rows are found in the log next time, and not written again.
  }
}

void TLSupplyer::KeepWaitingLogRows() {
  if (pendingLog_.empty()) return;
  std::vector<TKXLogRecord> rows = KeptLogRows();
  rows.insert(rows.end(), pendingLog_.begin(), pendingLog_.end());
  env_->ReplaceFile(KeptLogFileName(), KeptLogBytes(rows));
  pendingLog_.clear();
}

void TLSupplyer::DoIdle(bool& done) {
  done = true;
  // An idle moment while a write waits for the lock (the window keeps its timers going
  // meanwhile) leaves the rows to that write.
  if (transactionDepth_ == 0 && !waitingForLock_) FlushLog(0);
}

void TLSupplyer::PurgeLog(const std::string& userName, TDateTime fromTime, TDateTime toTime) {
  CheckSupervisorForLog();
  TTempFile lock;
  int err = 0;
  if (!HoldForWrite(lock, err)) {
    if (err) throw EWriteError("日志没有清除：" + CommitLockRefusal(UserFolder(), err));
    throw EWriteError("日志没有清除：上次提交的更改还没有全部就位，请稍后再试");
  }
  // The rows that wait go in first (outside a transaction: within one they wait for its
  // commit), and are written once the purged log is.
  const bool withWaiting = transactionDepth_ == 0;
  bool kept = false;
  auto log = LogWith(withWaiting ? WithKeptLogRows(pendingLog_, kept) : std::vector<TKXLogRecord>{});
  log->First();
  while (!log->Eof()) {
    TField* time = log->FieldByName("LogTime");
    bool inRange = !time->IsNull() && fromTime <= time->AsDateTime() && time->AsDateTime() < toTime;
    if (inRange && (userName.empty() || FieldText(*log, "LogUser") == userName))
      log->Delete();
    else
      log->Next();
  }
  log->MergeChangeLog();
  env_->ReplaceFile(LogFileName(), PacketOf(*log));
  if (withWaiting) pendingLog_.clear();
  if (kept) DropKeptLogRows();
}

// ---- code and user tables ---------------------------------------------------------------------

std::unique_ptr<TDataSet> TLSupplyer::OpenCodeTable(const std::string& codeName) {
  CheckTableFileName(codeName);
  auto ds = NewSystemDataSet(CodeFolder() + codeName);
  ds->systemTable_ = false;
  ds->codeTable_ = true;
  ds->SetReadOnly(!isSupervisor_);
  if (!isSupervisor_) ds->SetReadOnlyMessage(ReadOnlyRefusalOf(*ds));
  ds->SetIndexFieldNames("Code");
  LoadTableFile(*ds, ds->fileName_);
  ds->MergeChangeLog();
  return ds;
}

bool TLSupplyer::TableExists(const std::string& tableName) { return TableFileExists(*env_, UserFolder(), tableName); }

bool TLSupplyer::CodeTableExists(const std::string& codeName) { return TableFileExists(*env_, CodeFolder(), codeName); }

std::unique_ptr<TDataSet> TLSupplyer::OpenTable(const std::string& tableName, bool isQuery, const std::string& indexName,
                                                const std::string& indexFieldNames) {
  if (isQuery) throw Exception("LSupply 不支持SQL查询");
  auto ds = NewUserDataSet(tableName);
  if (!indexName.empty())
    ds->SetIndexName(indexName);
  else if (!indexFieldNames.empty())
    ds->SetIndexFieldNames(indexFieldNames);
  return ds;
}

void TLSupplyer::OpenHook(TLDataSet& ds) {
  const std::string& name = ds.tableName_;
  auto firstOpen = std::find_if(open_.begin(), open_.end(), [&](const TEntry& e) { return e.name == name; });
  if (firstOpen == open_.end()) {
    TLDataSet* changed = transactionDepth_ > 0 ? ChangedDataSet(name) : nullptr;
    if (changed && changed->Active())
      ds.OpenSharing(*changed, true);
    else
      ds.OpenFromFile();
  } else {
    ds.OpenSharing(*firstOpen->dataSet, true);
  }
  open_.push_back({name, &ds});
}

void TLSupplyer::CloseHook(TLDataSet& ds) {
  EraseIf(open_, [&](const TEntry& e) { return e.dataSet == &ds; });
  auto it = std::find_if(changed_.begin(), changed_.end(), [&](const TEntry& e) { return e.dataSet == &ds; });
  if (it == changed_.end() || !ds.Table()) return;
  // The pending changes stay with the transaction through a substitute on the same rows.
  TLDataSet* sub = OwnUserDataSet(ds.tableName_);
  // The closing dataset is already leaving the browse state; let the clone see it open.
  TDataSetState was = ds.State();
  ds.SetState(dsBrowse);
  try {
    sub->OpenSharing(ds, false);
  } catch (...) {
    // Kept as a catch block: the state change is told to the dataset's controls, which may raise.
    ds.SetState(was);
    FreeOwned(sub);
    throw;
  }
  ds.SetState(was);
  open_.push_back({sub->tableName_, sub});
  sub->freeAtCommit_ = true;
  sub->joined_ = true;
  sub->transactionSavePoint_ = ds.transactionSavePoint_;
  it = std::find_if(changed_.begin(), changed_.end(), [&](const TEntry& e) { return e.dataSet == &ds; });
  it->dataSet = sub;
  ds.joined_ = false;
}

void TLSupplyer::DestroyHook(TLDataSet& ds) {
  EraseIf(registered_, [&](const TEntry& e) { return e.dataSet == &ds; });
  EraseIf(open_, [&](const TEntry& e) { return e.dataSet == &ds; });
  EraseIf(changed_, [&](const TEntry& e) { return e.dataSet == &ds; });
}

TLDataSet* TLSupplyer::ChangedDataSet(const std::string& name) const {
  for (const auto& e : changed_)
    if (e.name == name) return e.dataSet;
  return nullptr;
}

// ---- transactions --------------------------------------------------------------------------------

void TLSupplyer::StartTransaction() {
  // A caller that opens its transaction before its first change (a tool working through
  // many records, an import) makes that change on the tables as stored: after a commit
  // refused as stale they are read again here, not at the change (inside the transaction).
  if (transactionDepth_ == 0) RefreshIfDue();
  EnterTransaction();
}

void TLSupplyer::EnterTransaction() {
  if (transactionDepth_ == 0) {
    changed_.clear();
    transactionMemo_.Clear();
    rebuildRights_.reset();
    deferredCascades_.clear();
    removals_.Clear();
    ReleaseReferenceTargets();
  }
  ++transactionDepth_;
}

void TLSupplyer::Join(TLDataSet& ds) {
  if (ChangedDataSet(ds.tableName_)) return;
  // Before its first change, the table's rows are the stored ones.
  if (ds.Table()) removals_.Touch(ds.tableName_, *ds.Table(), SplitFieldNames(catalog_->KeyFields(ds.tableName_)));
  ds.joined_ = true;
  ds.transactionSavePoint_ = ds.changeSavePoint_;
  changed_.push_back({ds.tableName_, &ds});
}

void TLSupplyer::Commit() {
  if (transactionDepth_ == 0) return;
  // The masters deleted and not stored again take their referring rows along, and then
  // the records the transaction removed are judged as deletes where it is judged by its
  // effect, while it is still open: a refused one writes nothing, and the caller rolls
  // back.
  std::vector<TRemovedRecord> removed;
  if (transactionDepth_ == 1) {
    RunDeferredCascades();
    removed = removals_.Removed();
    SettleRebuildRights(removed);
  }
  if (--transactionDepth_ > 0) return;
  transactionMemo_.Clear();
  ReleaseReferenceTargets();
  // Every file of the transaction is replaced together through the commit journal: all
  // old or all new. The logs are folded only once the change is made, so that a failed
  // write can still be rolled back; a change made whose files could not all be put in
  // place yet (ECommitPending) is folded too, and the error raised afterwards.
  // The records the transaction removes are logged with the rest of its entries, and the
  // log's new content is one more file of the same replacement: the log names them
  // whenever the tables are new, and no log row is added while they stay old. It is
  // built on the log as stored once an earlier pending commit's log is in place. A log
  // that cannot be read or built leaves the change to go on without it (logging never
  // fails an operation); its entries are then written after it, as a flush.
  std::vector<TKXLogRecord> deletes;
  bool logInCommit = false, keptInCommit = false;
  std::exception_ptr pending;
  std::vector<TFileContent> files;
  {
    // The commit lock is taken before the tables and the log are read, and kept until the
    // files are in place: the tables' and the log's new contents are made on them as
    // stored then, with no other program's commit in between. (A start that reads holds
    // it already.)
    TTempFile lock;
    int err = 0;
    const bool settled = changed_.empty() || HoldForWrite(lock, err);
    if (err) throw EWriteError("提交失败，更改没有保存：" + CommitLockRefusal(UserFolder(), err));
    if (settled) {
      RefuseStaleTables();
      for (auto it = changed_.rbegin(); it != changed_.rend(); ++it) {
        if (it->dataSet->Table()) GiveIdentities(*it->dataSet->Table(), [this] { return NewIdentity(); });
        files.push_back({it->dataSet->fileName_, FoldedPacketOf(*it->dataSet)});
      }
    } else {
      // A journal left could not be finished: the tables go as held, and the replacement
      // below deals with the journal as it always did.
      for (auto it = changed_.rbegin(); it != changed_.rend(); ++it)
        files.push_back({it->dataSet->fileName_, FoldedPacketOf(*it->dataSet)});
    }
    std::map<std::string, std::string> titles;
    for (const TRemovedRecord& r : removed) {
      auto title = titles.find(r.Table);
      if (title == titles.end()) title = titles.emplace(r.Table, TitleOrName(r.Table)).first;
      TKXLogRecord rec;
      rec.Event = leDataEdit;
      rec.Content = "删除记录 " + title->second;
      KeepLog(rec, deletes);
    }
    const std::size_t tables = files.size();
    if (!files.empty() && (!pendingLog_.empty() || !deletes.empty()) && settled) {
      std::vector<TKXLogRecord> entries = pendingLog_;
      entries.insert(entries.end(), deletes.begin(), deletes.end());
      try {
        entries = WithKeptLogRows(std::move(entries), keptInCommit);
        files.push_back({LogFileName(), LogPacketWith(entries), LogRowsText(entries)});
        logInCommit = true;
      } catch (...) {
        // logging never fails an operation
      }
    }
    try {
      ReplaceFilesTogether(*env_, CommitFolder(), files, CommitLockWaitMs, lock.Held() ? &lock : &startReading_);
    } catch (const ECommitPending&) {
      pending = std::current_exception();
      commitPending_ = true;
    } catch (const EStreamError& e) {
      // Every file is as it was: the words say so.
      const std::string refused = "提交失败，更改没有保存：";
      if (std::string_view(e.what()).substr(0, refused.size()) == refused) throw;
      throw EWriteError(refused + e.what());
    }
    // What the tables' files hold now (or will once a pending journal is finished).
    for (std::size_t i = 0; i < tables; ++i) digests_[files[i].FileName] = DigestOf(files[i].Bytes);
  }
  std::vector<TEntry> done;
  done.swap(changed_);
  for (auto it = done.rbegin(); it != done.rend(); ++it) {
    if (it->dataSet->State() == dsBrowse) it->dataSet->MergeChangeLog();
    it->dataSet->joined_ = false;
    if (it->dataSet->freeAtCommit_) FreeOwned(it->dataSet);
  }
  // The change is made (a pending one too), and with it its log entries.
  removals_.Clear();
  if (logInCommit) {
    pendingLog_.clear();
    if (keptInCommit) DropKeptLogRows();
  } else {
    pendingLog_.insert(pendingLog_.end(), deletes.begin(), deletes.end());
    FlushLog();
  }
  if (pending) std::rethrow_exception(pending);
}

std::vector<TLDataSet*> TLSupplyer::HeldTables() const {
  std::vector<TLDataSet*> held;
  auto take = [&](const std::vector<TEntry>& entries) {
    for (const TEntry& e : entries)
      if (e.dataSet->Table() &&
          std::none_of(held.begin(), held.end(), [&](TLDataSet* d) { return d->tableName_ == e.name; }))
        held.push_back(e.dataSet);
  };
  take(changed_);
  take(open_);
  return held;
}

void TLSupplyer::RefuseStaleTables() {
  std::vector<std::string> stale;
  for (TLDataSet* ds : HeldTables()) {
    const auto known = digests_.find(ds->fileName_);
    if (known == digests_.end()) continue;  // never read from its file: nothing to compare
    std::string bytes;
    bool there = false;
    try {
      there = env_->ReadFileIfExists(ds->fileName_, bytes);
    } catch (const std::exception& e) {
      throw EWriteError(std::string("提交失败，更改没有保存：") + e.what());
    }
    if (!there || known->second != DigestOf(bytes)) stale.push_back("“" + TitleOrName(ds->tableName_) + "”");
  }
  if (stale.empty()) return;
  std::string named;
  for (const std::string& t : stale) named += (named.empty() ? "" : "、") + t;
  refreshDue_ = true;
  throw ECommitStale("提交失败，更改没有保存：在读入数据之后，另一个程序修改了数据表" + named +
                     "。数据将重新读入，请在此基础上重新修改。");
}

std::uint64_t TLSupplyer::NewIdentity() {
  std::uint64_t tag = 0;
  while (tag == 0) tag = identities_();
  return tag;
}

void TLSupplyer::TookOwnWrite(const std::string& tableName, const std::string& fileName, const std::string& bytes) {
  const std::vector<TLDataSet*> held = HeldTables();
  const auto it = std::find_if(held.begin(), held.end(), [&](TLDataSet* d) { return d->tableName_ == tableName; });
  if (it == held.end()) {
    digests_[fileName] = DigestOf(bytes);  // the next open reads the file
    return;
  }
  if (transactionDepth_ > 0) return;
  const std::unique_ptr<TKXClientDataSet> stored = StoredTable(tableName, fileName, bytes);
  if (!SameFields(*(*it)->Table(), *stored->Table())) return;
  TakeStoredRows(**it, *stored->Table());
  digests_[fileName] = DigestOf(bytes);
}

bool TLSupplyer::TakeStoredRows(TLDataSet& ds, const dsengine::Table& stored) {
  dsengine::Table& rows = *ds.Table();
  const std::vector<int> keys = FieldNumbersOf(rows, SplitFieldNames(catalog_->KeyFields(ds.tableName_)));
  const int savePoint = rows.SavePoint();
  try {
    if (!TakeRowsOf(rows, stored, keys)) return false;
    rows.AcceptChanges();
    rows.NotifyOthers(nullptr);
    return true;
  } catch (const dsengine::EDSError& e) {
    // The rows stay as they were read; the file is named as a file that does not read (its
    // rows break the table's index: a damaged file).
    RollBackRows(ds, savePoint);
    try {
      ds.RaiseEngineError(e);
    } catch (const EDBClient& refused) {
      throw ETableFileError(NamedTableFile(ds.fileName_) + "不能读取：" + RowsRefusal(ds.fileName_, {}, refused));
    }
    throw;
  }
}

void TLSupplyer::RefreshIfDue() {
  if (!refreshDue_ || transactionDepth_ > 0) return;
  RefreshTables();
}

bool TLSupplyer::RefreshTables() {
  if (transactionDepth_ > 0) return false;
  const std::vector<TLDataSet*> held = HeldTables();
  if (held.empty()) {
    refreshDue_ = false;
    return false;
  }
  // Read under the commit lock: no other program's commit is half made meanwhile.
  const std::string nothingSaved = "数据库中的数据没有任何改动：";
  TTempFile lock;
  int err = 0;
  if (!HoldForWrite(lock, err)) {
    if (err) throw EFOpenError(nothingSaved + CommitLockRefusal(UserFolder(), err));
    throw EFOpenError(nothingSaved + "上次提交的更改还没有全部就位，请稍后再试");
  }
  bool changed = false;
  for (TLDataSet* ds : held) {
    std::string bytes;
    bool there = false;
    try {
      there = env_->ReadFileIfExists(ds->fileName_, bytes);
    } catch (const std::exception& e) {
      throw EFOpenError(nothingSaved + e.what());
    }
    const std::string title = TitleOrName(ds->tableName_);
    if (!there)
      throw EFOpenError(nothingSaved + "数据表“" + title + "”的文件在读入之后已被删除，请重新启动程序");
    const TFileDigest digest = DigestOf(bytes);
    const auto known = digests_.find(ds->fileName_);
    if (known != digests_.end() && known->second == digest) continue;
    std::unique_ptr<TKXClientDataSet> stored;
    try {
      stored = StoredTable(ds->tableName_, ds->fileName_, bytes);
    } catch (const EPacketError& e) {
      throw EFOpenError(nothingSaved + e.what());
    }
    dsengine::Table& rows = *ds->Table();
    // Rows of another structure cannot take the stored ones: the program must read them anew.
    if (!SameFields(rows, *stored->Table()))
      throw EFOpenError(nothingSaved + "数据表“" + title + "”的结构在读入之后已经改变，请重新启动程序");
    if (TakeStoredRows(*ds, *stored->Table())) changed = true;
    digests_[ds->fileName_] = digest;
  }
  refreshDue_ = false;
  return changed;
}

void TLSupplyer::RollbackChanged() {
  std::vector<TEntry> list;
  list.swap(changed_);
  std::exception_ptr failure;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    TLDataSet* ds = it->dataSet;
    try {
      RollBackRows(*ds, ds->transactionSavePoint_);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    ds->joined_ = false;
    if (ds->freeAtCommit_) FreeOwned(ds);
  }
  if (failure) std::rethrow_exception(failure);
}

void TLSupplyer::Rollback() {
  // At depth 0 a rollback undoes the changes of an outermost commit that failed to
  // write, so memory matches the files again.
  if (transactionDepth_ > 0 && --transactionDepth_ > 0) return;
  transactionMemo_.Clear();
  rebuildRights_.reset();
  deferredCascades_.clear();
  ReleaseReferenceTargets();
  // The log keeps what was tried, as it did when every entry was written at once, but
  // for the deletes: none was made.
  removals_.Clear();
  FlushLog();
  RollbackChanged();
}

void TLSupplyer::ChangeUserRecord(TLDataSet& ds, bool isDelete, const std::function<void()>& engineOp) {
  const int outer = transactionDepth_;
  EnterTransaction();
  try {
    if (isDelete)
      BeforeDeleteHook(ds);
    else
      BeforePostHook(ds);
    engineOp();
  } catch (...) {
    // Kept as catch blocks, here and below: a rollback writes and can fail.
    Rollback();
    throw;
  }
  try {
    Commit();
  } catch (...) {
    // A commit that failed to write left depth 0; one refused before it wrote (a cascade
    // it made) left its own transaction open.
    if (transactionDepth_ == 0 || transactionDepth_ > outer) Rollback();
    throw;
  }
}

// ---- references ---------------------------------------------------------------------------------

namespace {

// A cascade deletes row after row of the referring tables, each through the delete hook,
// and a carry posts row after row through the post hook: the references to each table are
// read once for the whole cascade or carry, in the outermost scope.
struct TCascadeScope {
  explicit TCascadeScope(std::unique_ptr<std::map<std::string, std::vector<TTableReference>>>& references)
      : refs(references), outer(!references) {
    if (outer) refs = std::make_unique<std::map<std::string, std::vector<TTableReference>>>();
  }
  ~TCascadeScope() {
    if (outer) refs.reset();
  }
  TCascadeScope(const TCascadeScope&) = delete;
  TCascadeScope& operator=(const TCascadeScope&) = delete;
  std::unique_ptr<std::map<std::string, std::vector<TTableReference>>>& refs;
  bool outer;
};

// The values of the fields named (separated by ';') as the table holds the record the
// dataset stands on, before the edit under way: one value, or an array of several, as
// TDataSet::FieldValues gives the edited ones.
Variant HeldValues(TLDataSet& ds, const std::string& names) {
  const std::vector<TField*> fields = ds.GetFieldList(names);
  std::vector<Variant> values;
  for (TField* f : fields) values.push_back(ds.HeldValue(*f));
  return values.size() == 1 ? values[0] : Variant::FromArray(std::move(values));
}

}  // namespace

void TLSupplyer::BeforePostHook(TLDataSet& ds) {
  TLDataSet* other = ChangedDataSet(ds.tableName_);
  if (other && other != &ds && other->Table() != ds.Table()) throw Exception("LSupply 不能处理一个表的多实例事务");
  Join(ds);
  if (!ds.skipReferenceChecks_) CheckReferencesOf(ds);
  if (ds.State() != dsEdit) return;
  FollowMastersReplaced(ds);
  CarryKeyChange(ds);
}

void TLSupplyer::CheckReferencesOf(TLDataSet& ds) {
  for (const auto& ref : catalog_->ReferencesOf(ds.tableName_)) {
    Variant values = ds.FieldValues(ref.FieldNames);
    TLDataSet* target = ReferenceTarget(ref.ReferTable);
    bool found = false;
    {
      TScopeFail release([this] { ReleaseReferenceTargets(); });
      found = target->Locate(ref.ReferFields, values, 0);
    }
    if (transactionDepth_ == 0) ReleaseReferenceTargets();
    if (!found)
      throw Exception(catalog_->TableTitle(ds.tableName_) + " 引用 " + catalog_->TableTitle(ref.ReferTable) + " 的记录不存在");
  }
}

void TLSupplyer::CarryKeyChange(TLDataSet& ds) {
  TCascadeScope scope(cascadeReferences_);
  for (const auto& ref : ReferencesToWithin(ds.tableName_)) {
    // The referring rows hold the value the record held before this edit: within a
    // transaction an earlier edit may have changed the stored one already.
    const Variant oldKey = HeldValues(ds, ref.ReferFields);
    std::vector<Variant> newValues;
    for (TField* f : ds.GetFieldList(ref.ReferFields)) newValues.push_back(f->Value());
    if (VariantsEqual(oldKey, newValues.size() == 1 ? newValues[0] : Variant::FromArray(newValues))) continue;
    TLDataSet* referring = OwnUserDataSet(ref.TableName);
    bool keep = false;
    TScopeExit freeReferring([&] {
      if (!keep) FreeOwned(referring);
    });
    referring->skipReferenceChecks_ = true;
    referring->Open();
    referring->changeSavePoint_ = referring->Table()->SavePoint();
    if (!ChangedDataSet(ref.TableName)) {
      referring->freeAtCommit_ = true;
      Join(*referring);
      keep = true;
    }
    std::vector<TField*> target = referring->GetFieldList(ref.FieldNames);
    // A referring field that cannot hold the new key (a shorter text) would point to
    // another record, or keep matching the old key for ever: the change is refused.
    auto refuse = [&] {
      throw Exception(catalog_->TableTitle(ref.TableName) + " 的引用字段放不下 " + catalog_->TableTitle(ds.tableName_) +
                      " 的新值");
    };
    // Ordered by the referring fields, each search goes straight to the next row.
    try {
      referring->SetIndexFieldNames(ref.FieldNames);
    } catch (const Exception&) {
      referring->SetIndexFieldNames("");  // fields that take no index: searched in file order
    }
    int left = referring->RecordCount();
    while (referring->Locate(ref.FieldNames, oldKey, 0)) {
      if (left-- <= 0) refuse();
      referring->Edit();
      for (std::size_t i = 0; i < target.size() && i < newValues.size(); ++i) {
        target[i]->SetValue(newValues[i]);
        if (target[i]->DataType() == ftString && !newValues[i].IsNull() && !newValues[i].IsEmpty() &&
            target[i]->AsString() != newValues[i].AsString()) {
          referring->Cancel();
          refuse();
        }
      }
      referring->Post();
    }
  }
}

std::vector<TTableReference> TLSupplyer::ReferencesToWithin(const std::string& tableName) {
  auto known = cascadeReferences_->find(tableName);
  if (known == cascadeReferences_->end())
    known = cascadeReferences_->emplace(tableName, catalog_->ReferencesTo(tableName)).first;
  return known->second;
}

void TLSupplyer::BeforeDeleteHook(TLDataSet& ds) {
  Join(ds);
  TCascadeScope scope(cascadeReferences_);
  for (const auto& ref : ReferencesToWithin(ds.tableName_)) {
    if (ref.ReferType != 5 && ref.ReferType != 6) continue;
    Variant key = ds.FieldValues(ref.ReferFields);
    // Within the caller's transaction the master may yet be stored again under its key
    // (the check deletes every record of the person and appends them again): whether it
    // is really removed is known when the transaction commits.
    if (transactionDepth_ > 1 && !cascadesAtOnce_)
      deferredCascades_.push_back({ref, std::move(key)});
    else
      FollowRemovedMaster(ref, key);
  }
}

void TLSupplyer::FollowRemovedMaster(const TTableReference& ref, const Variant& key) {
  TLDataSet* referring = OwnUserDataSet(ref.TableName);
  bool keep = false;
  TScopeExit freeReferring([&] {
    if (!keep) FreeOwned(referring);
  });
  referring->Open();
  if (ref.ReferType == 6) {
    if (referring->Locate(ref.FieldNames, key, 0))
      throw Exception(catalog_->TableTitle(ref.TableName) + " 引用 " + catalog_->TableTitle(ref.ReferTable) +
                      " 是要求禁止删除主记录");
    return;
  }
  referring->changeSavePoint_ = referring->Table()->SavePoint();
  if (!ChangedDataSet(ref.TableName)) {
    referring->freeAtCommit_ = true;
    Join(*referring);
    keep = true;
  }
  // Ordered by the referring fields, each search goes straight to the next row.
  try {
    referring->SetIndexFieldNames(ref.FieldNames);
  } catch (const Exception&) {
    referring->SetIndexFieldNames("");  // fields that take no index: searched in file order
  }
  while (referring->Locate(ref.FieldNames, key, 0)) referring->Delete();
}

void TLSupplyer::FollowMastersReplaced(TLDataSet& ds) {
  if (deferredCascades_.empty() || removals_.Appended(ds.tableName_, ds.CurrentRow())) return;
  TCascadeScope scope(cascadeReferences_);
  // The rows a cascade made here deletes defer cascades of their own, at the end of the
  // list, which this loop reaches too.
  for (std::size_t i = 0; i < deferredCascades_.size();) {
    const TDeferredCascade cascade = deferredCascades_[i];
    const TTableReference& ref = cascade.Reference;
    if (ref.ReferTable != ds.tableName_ || !VariantsEqual(ds.FieldValues(ref.ReferFields), cascade.Key)) {
      ++i;
      continue;
    }
    if (VariantsEqual(HeldValues(ds, ref.ReferFields), cascade.Key)) {
      ++i;
      continue;
    }
    // Made before it leaves the list: a refused cascade stays for the commit to refuse.
    FollowRemovedMaster(ref, cascade.Key);
    deferredCascades_.erase(deferredCascades_.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void TLSupplyer::RunDeferredCascades() {
  TCascadeScope scope(cascadeReferences_);
  // The rows a cascade deletes defer cascades of their own, which this loop reaches too.
  for (std::size_t i = 0; i < deferredCascades_.size(); ++i) {
    const TDeferredCascade cascade = deferredCascades_[i];
    const TTableReference& ref = cascade.Reference;
    // A master appended again under its key was edited: its referring rows stay. A row
    // edited onto its key is another record (and took the cascade when it was posted).
    const std::vector<std::string> fields = SplitFieldNames(ref.ReferFields);
    const std::vector<Variant> key =
        fields.size() == 1 || !cascade.Key.IsArray() ? std::vector<Variant>{cascade.Key} : cascade.Key.Elements();
    if (removals_.AppendedHolds(ref.ReferTable, fields, key)) continue;
    FollowRemovedMaster(ref, cascade.Key);
  }
  deferredCascades_.clear();
}

// ---- requests --------------------------------------------------------------------------------

std::unique_ptr<TDataSet> TLSupplyer::OpenSystemData(int requestCode, const std::string& arg1, const std::string& arg2) {
  TRequestPlan plan;
  if (!PlanSupplierRequest(requestCode, arg1, arg2, userName_, groupName_, plan)) return nullptr;
  std::unique_ptr<TLDataSet> ds;
  if (plan.tableType < 0) {
    CheckTableFileName(arg1);
    int type = 0;
    while (type < SystemTableCount && !SameText(SystemTableName(*this, type), arg1)) ++type;
    if (type == stLog) CheckSupervisorForLog();
    ds = NewSystemDataSet(SystemFolder() + arg1);
    LoadTableFile(*ds, ds->fileName_);
    ds->MergeChangeLog();
    if (type < SystemTableCount) LimitSystemTable(*ds, type);
  } else {
    std::unique_ptr<TDataSet> opened = OpenSystemTable(static_cast<std::uint8_t>(plan.tableType), "");
    ds.reset(static_cast<TLDataSet*>(opened.release()));
  }
  if (plan.setFilter) {
    // A trailing "*" of an argument must not turn an equality into a prefix match.
    ds->SetFilterOptionsProp(plan.exact ? kFoNoPartialCompare : 0);
    ds->SetFilter(plan.filter);
    ds->SetFilteredProp(true);
  }
  ds->First();
  switch (plan.write) {
    case TRequestPlan::wNone: return ds;
    case TRequestPlan::wReportDynTitle:
      if (!ds->IsEmpty()) {
        ds->Edit();
        ds->FieldByName("DynTitle")->SetAsString(arg2);
        ds->Post();
      }
      break;
    case TRequestPlan::wSysVar:
      if (arg2.empty()) {
        if (!ds->IsEmpty()) ds->Delete();
      } else {
        if (ds->IsEmpty())
          ds->Append();
        else
          ds->Edit();
        ds->FieldByName("VarName")->SetAsString(arg1);
        ds->FieldByName("VarCont")->SetAsString(arg2);
        ds->Post();
      }
      break;
    case TRequestPlan::wModuleView:
      if (ds->IsEmpty())
        ds->Append();
      else
        ds->Edit();
      ds->FieldByName("UserID")->SetAsString(userName_);
      ds->FieldByName("DBID")->SetAsString(arg1);
      ds->FieldByName("ViewInfo")->SetAsString(arg2);
      ds->Post();
      break;
  }
  return nullptr;
}

// ---- dataset operations --------------------------------------------------------------------------

namespace {
TLDataSet* AsLocal(TDataSet& ds) { return dynamic_cast<TLDataSet*>(&ds); }
TLDataSet& LocalOrRaise(TDataSet& ds, const char* message) {
  TLDataSet* l = AsLocal(ds);
  if (!l) throw Exception(message);
  return *l;
}
void RefuseText(const std::string& text, const char* message) {
  if (!text.empty()) throw Exception(message);
}
}  // namespace

void TLSupplyer::SetDataSetEvent(TDataSet& dataSet, std::uint8_t eventKind, TDataSetNotifyEvent handler) {
  TLDataSet& ds = LocalOrRaise(dataSet, "无效数据库参数");
  if (eventKind > 7) throw Exception("无效内部事件类型");
  ds.handlers_[eventKind] = std::move(handler);
}

void TLSupplyer::GetDataSourceName(std::string& name) { name = DataSourceName(); }

void TLSupplyer::SetFetchOnDemand(TDataSet& dataSet, bool value) {
  LocalOrRaise(dataSet, "非数据供应对象生成的数据表对象").SetFetchOnDemand(value);
}

void TLSupplyer::SetQueryUpdatable(TDataSet&, bool) {}
void TLSupplyer::LoadCarryInfo(TDataSet& dataSet, TStream& stream) {
  if (TLDataSet* ds = AsLocal(dataSet)) ds->carryInfo_.LoadFromStream(stream);
}
void TLSupplyer::SaveCarryInfo(TDataSet& dataSet, TStream& stream) {
  if (TLDataSet* ds = AsLocal(dataSet)) ds->carryInfo_.SaveToStream(stream);
}
TRecordCarryInfo* TLSupplyer::GetCarryInfo(TDataSet& dataSet) {
  TLDataSet* ds = AsLocal(dataSet);
  return ds ? &ds->carryInfo_ : nullptr;
}
void TLSupplyer::AfterTableSaved(TKXEditDataSetInfo&) {}
void TLSupplyer::AfterTableCreated(TKXEditDataSetInfo&, bool) {}

void TLSupplyer::FetchAll(TDataSet& dataSet) {
  LocalOrRaise(dataSet, "非数据供应对象生成的数据表对象").SetPacketRecords(-1);
}

int TLSupplyer::ApplyUpdates(TDataSet& dataSet) {
  LocalOrRaise(dataSet, "非数据供应对象生成的数据表对象");
  return 0;
}

void TLSupplyer::CommitDataSet(TDataSet&) {}

void TLSupplyer::SetMasterSource(TDataSet& dataSet, TDataSource* masterSource, const std::string& masterFields) {
  if (TLDataSet* ds = AsLocal(dataSet)) {
    ds->SetMasterFields(masterFields);
    ds->SetMasterSource(masterSource);
  }
}

void TLSupplyer::SetBaseCondition(TDataSet&, const std::string& condition) { RefuseText(condition, "LSupply 不支持SQL查询"); }
void TLSupplyer::SetFilterCondition(TDataSet&, const std::string& condition) {
  RefuseText(condition, "LSupply 不支持SQL查询");
}
void TLSupplyer::SetWhereCondition(TDataSet&, const std::string& condition) {
  RefuseText(condition, "LSupply 不支持SQL查询");
}
void TLSupplyer::SetParamValue(TDataSet&, const TParamValue&) { throw Exception("LSupply 不支持SQL查询"); }
void TLSupplyer::GetSQLText(TDataSet&, std::string& sql) { sql.clear(); }
std::vector<TParamValue>* TLSupplyer::GetParams(TDataSet&) { return nullptr; }
void TLSupplyer::ExecSQL(const std::string& sql) { RefuseText(sql, "LSupply 不支持执行SQL语句"); }
std::unique_ptr<TDataSet> TLSupplyer::CreateQuery(const std::string&) { throw Exception("LSupply 不支持SQL语句"); }
void TLSupplyer::GetSQLCondition(TDataSet&, std::string& condition) { condition.clear(); }

void TLSupplyer::GetIndexName(TDataSet& dataSet, std::string& name) {
  TLDataSet* ds = AsLocal(dataSet);
  name = ds ? ds->IndexName() : std::string();
}

void TLSupplyer::GetIndexFieldNames(TDataSet& dataSet, std::string& names) {
  names.clear();
  TLDataSet* ds = AsLocal(dataSet);
  if (!ds) return;
  int n = ds->IndexFieldCount();
  for (int i = 0; i < n; ++i) {
    if (i > 0) names += ';';
    names += ds->IndexFields(i)->FieldName();
  }
}

void TLSupplyer::SetIndexName(TDataSet& dataSet, const std::string& name) {
  if (TLDataSet* ds = AsLocal(dataSet)) ds->SetIndexName(name);
}

void TLSupplyer::SetIndexFieldNames(TDataSet& dataSet, const std::string& names) {
  if (TLDataSet* ds = AsLocal(dataSet)) ds->SetIndexFieldNames(names);
}

void TLSupplyer::SetIndexDescending(TDataSet& dataSet, bool value) {
  if (auto* ds = dynamic_cast<TKXCustomClientDataSet*>(&dataSet)) ds->SetIndexDescending(value);
}

bool TLSupplyer::GetIndexDescending(TDataSet& dataSet) {
  auto* ds = dynamic_cast<TKXCustomClientDataSet*>(&dataSet);
  return ds && ds->IndexDescending();
}

void TLSupplyer::SetOpenHandler(TDataSet& dataSet, TDataSetOpenHandler handler) {
  LocalOrRaise(dataSet, "无效数据库").openHandler_ = std::move(handler);
}
