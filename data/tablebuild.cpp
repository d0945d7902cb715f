// Building table files from descriptions: user tables from edited dictionary entries
// (keeping their rows on a rebuild), code tables of new code dictionaries, removing
// table files, and writing a supplier dataset to a client-dataset file.
//
// A table file is replaced only once the complete new table has been built in memory,
// and then atomically: a failure at any step leaves the old file as it was.
#include <filesystem>

#include "base/format.h"
#include "data/codebase.h"
#include "data/dictedit.h"
#include "data/lsupplier.h"
#include "data/supplierfields.h"
#include "data/supplierfiles.h"
#include "data/supplierrequests.h"
#include "db/filter.h"

namespace {

std::string PacketBytesOf(TKXCustomClientDataSet& ds) {
  TMemoryStream s;
  ds.WriteDataPacket(s, false);
  return s.Bytes();
}

// The dataset-layer type of a dictionary field type: the document type is a blob.
TFieldType StoredType(std::uint8_t type) { return type == kDictDocumentType ? ftBlob : static_cast<TFieldType>(type); }

void RemoveTableFile(TFileEnv& env, const std::string& folder, const std::string& name) {
  CheckTableFileName(name);
  try {
    RemoveFileDurably(env, folder + name);
  } catch (const Exception& e) {
    throw Exception("不能删除文件 " + folder + name + ": " + e.Message());
  }
}

// Copies every row of source into target (fields by position as map gives them); each
// record keeps its identity.
void CopyRows(TKXCustomClientDataSet& source, TKXCustomClientDataSet& target, const std::vector<int>& sourceOfTarget) {
  for (source.First(); !source.Eof(); source.Next()) {
    target.Append();
    for (int i = 0; i < target.FieldCount() && i < static_cast<int>(sourceOfTarget.size()); ++i) {
      const int from = sourceOfTarget[static_cast<std::size_t>(i)];
      if (from < 0 || from >= source.FieldCount()) continue;
      TField* src = source.Fields()[from];
      if (!src->IsNull()) target.Fields()[i]->Assign(*src);
    }
    target.SetPostTag(source.RecordTag());
    target.Post();
  }
}

const char* const kSupervisorOnly = "超级用户使用的功能，一般用户不能使用";

// The folder of a file name, lexically normalised, with a trailing '/'.
std::string FolderOf(const std::string& fileName) {
  std::string folder = std::filesystem::path(fileName).lexically_normal().parent_path().string();
  return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

}  // namespace

// Building, emptying and removing table files is the supervisor's, as defining a code
// dictionary is: an ordinary user changes rows under his rights, never a table whole.
void TLSupplyer::CheckTableBuildRight() const {
  if (loggedIn_ && !isSupervisor_) throw Exception(kSupervisorOnly);
}

void TLSupplyer::HoldForTableWrite(TTempFile& own, const std::string& refused) {
  int err = 0;
  if (HoldForWrite(own, err)) return;
  if (err) throw EWriteError(refused + CommitLockRefusal(UserFolder(), err));
  throw EWriteError(refused + "上次提交的更改还没有全部就位，请稍后再试");
}

void TLSupplyer::BuildTable(TKXEditDataSetInfo& info, bool empty) {
  CheckTableBuildRight();
  const std::string& name = info.TableName();
  if (!IsValidTableName(name)) throw EKXEditError("'" + name + "' 不是有效的数据库名称");
  CheckTableFileName(name);
  const std::string fileName = UserFolder() + name;

  // The rows kept are read, and the file replaced, under the commit lock: a record another
  // program stores meanwhile is either in the rows read or stored after the new file.
  const bool exists = env_->FileExists(fileName);
  const std::string title = info.TableTitle().empty() ? name : info.TableTitle();
  TTempFile lock;
  HoldForTableWrite(lock, "数据表“" + title + "”没有" + (exists ? "重建" : "建立") + "，数据没有任何改动：");

  std::unique_ptr<TKXClientDataSet> old;
  const bool builtBefore = info.Source() ? info.Source()->Builded : info.Builded;
  if (!empty && builtBefore && env_->FileExists(fileName)) {
    old = std::make_unique<TKXClientDataSet>();
    old->SetFileEnv(*env_);
    old->SetDialogs(&Dialogs());
    LoadTableFile(*old, fileName);
    old->MergeChangeLog();
    // Records written without identities keep those every program gives them as read.
    if (old->Table()) SettleIdentities(*old->Table(), name);
  }

  TKXClientDataSet table;
  table.SetDialogs(&Dialogs());
  std::vector<int> sourceOfTarget;
  for (const auto& f : info.Fields().Items) {
    const TFieldType type = StoredType(f.FieldType);
    const int size = type == ftString ? f.FieldSize : 0;
    table.FieldDefs().Add(f.FieldName, type, size, f.Required != 0);
    sourceOfTarget.push_back(f.OrigIndex);
  }
  std::string keys;
  info.Fields().GetKeyFields(keys);
  if (!keys.empty()) table.IndexDefs().Add("PK_" + name, keys, ixPrimary | ixUnique);
  for (const auto& x : info.Indexes().Items) {
    TIndexOptions options = x.Options;
    if (options & ixPrimary) options |= ixUnique;
    table.IndexDefs().Add(x.IndexName, x.IndexFields, options);
  }
  table.CreateDataSet();
  if (old) CopyRows(*old, table, sourceOfTarget);
  table.MergeChangeLog();
  if (table.Table()) GiveIdentities(*table.Table(), [this] { return NewIdentity(); });
  const std::string bytes = PacketBytesOf(table);
  env_->ReplaceFile(fileName, bytes);
  TookOwnWrite(name, fileName, bytes);
}

void TLSupplyer::CreateTable(TKXEditDataSetInfo& info) { BuildTable(info, true); }

void TLSupplyer::DeleteTable(const std::string& tableName) {
  CheckTableBuildRight();
  RemoveTableFile(*env_, UserFolder(), tableName);
}

void TLSupplyer::DeleteCodeTable(const std::string& codeName) {
  CheckTableBuildRight();
  RemoveTableFile(*env_, CodeFolder(), codeName);
}

void TLSupplyer::AddCodeClass(const TCodeClassDef& def, bool createTable) {
  if (!isSupervisor_) throw Exception(kSupervisorOnly);
  TCodeBase* base = CodeBase();
  if (!base) throw Exception("没有系统的代码管理对象");
  TCodeClassDef d = def;
  ValidateCodeClassDef(d);
  for (int i = 0; i < base->GetCount(); ++i)
    if (SameText(base->GetCodeClass(i)->Title(), d.Title))
      throw Exception("名称为 " + d.Title + " 的代码字典已经存在");
  if (base->FindByCodeName(d.CodeName)) throw Exception("数据库名称为 " + d.CodeName + " 的代码字典已经存在");
  CheckTableFileName(d.CodeName);

  if (createTable) {
    TKXClientDataSet table;
    table.FieldDefs().Add("Code", ftString, d.CodeLen, true);
    table.FieldDefs().Add("CodeMean", ftString, d.MeanLen);
    for (int i = 0; i < d.ExtraFieldCount && i < static_cast<int>(d.ExtraFields.size()); ++i) {
      const TCodeExtraField& x = d.ExtraFields[static_cast<std::size_t>(i)];
      const TFieldType type = StoredType(x.FieldType);
      table.FieldDefs().Add(x.Name, type, type == ftString ? x.Size : 0);
    }
    table.IndexDefs().Add("PK_" + d.CodeName, "Code", ixUnique);
    table.CreateDataSet();
    table.MergeChangeLog();
    env_->ReplaceFile(CodeFolder() + d.CodeName, PacketBytesOf(table));
  }

  auto rows = OpenSystemData(rqSysTable, SystemTableName(*this, stCode), "Title=" + FilterQuote(d.Title));
  if (rows->IsEmpty())
    rows->Append();
  else
    rows->Edit();
  auto set = [&](const char* column, const Variant& v) {
    if (TField* f = rows->FindField(column)) f->SetValue(v);
  };
  set("Title", d.Title);
  set("CodeName", d.CodeName);
  set("LayerCount", static_cast<int>(d.LayerCount));
  set("MeanLen", static_cast<int>(d.MeanLen));
  set("Layer1", static_cast<int>(d.Layers[0]));
  set("Layer2", static_cast<int>(d.Layers[1]));
  set("Layer3", static_cast<int>(d.Layers[2]));
  set("Layer4", static_cast<int>(d.Layers[3]));
  std::string others;
  FormatExtraFields(d.ExtraFieldCount, d.ExtraFields, others);
  set(rows->FindField("Others") ? "Others" : "NOthers", others);
  rows->Post();
  base->AddCodeClassDef(d);
}

void TLSupplyer::SaveDataSetToFile(TDataSet& dataSet, const std::string& fileName, bool append) {
  auto* source = dynamic_cast<TLDataSet*>(&dataSet);
  if (!source) return;
  // The file replaces (or grows) a table of the program: only inside its table folders,
  // by a user who may build tables, and never from rows that lost columns on the way.
  const std::string folder = FolderOf(fileName);
  const std::string name = std::filesystem::path(fileName).filename().string();
  if (folder != FolderOf(SystemFolder() + "x") && folder != FolderOf(UserFolder() + "x") &&
      folder != FolderOf(CodeFolder() + "x"))
    throw Exception("只能写入系统的数据库目录: " + fileName);
  CheckTableFileName(name);
  CheckTableBuildRight();
  if (source->passwordsHidden_) throw Exception(kSupervisorOnly);
  // The rows are read from a copy of the packet, so the caller's dataset keeps its place.
  TKXClientDataSet rows;
  rows.SetDialogs(&Dialogs());
  rows.SetData(source->GetData());
  rows.Open();
  // A user table is read (to be appended to) and replaced under the commit lock, as a
  // rebuild is.
  const bool userTable = folder == FolderOf(UserFolder() + "x");
  TTempFile lock;
  if (userTable) HoldForTableWrite(lock, "数据表“" + TitleOrName(name) + "”没有写入，数据没有任何改动：");
  TKXClientDataSet target;
  target.SetFileEnv(*env_);
  target.SetDialogs(&Dialogs());
  if (append && env_->FileExists(fileName)) {
    target.LoadFromFile(fileName);
    if (target.Table() && folder == FolderOf(UserFolder() + "x")) SettleIdentities(*target.Table(), name);
    std::vector<int> map;
    for (const auto& f : target.Fields()) {
      TField* from = rows.FindField(f->FieldName());
      map.push_back(from ? from->Index() : -1);
    }
    CopyRows(rows, target, map);
  } else {
    target.SetData(source->GetData());
    target.Open();
  }
  target.MergeChangeLog();
  if (!userTable) {
    target.SaveToFile(fileName);
    return;
  }
  if (target.Table()) GiveIdentities(*target.Table(), [this] { return NewIdentity(); });
  const std::string bytes = PacketBytesOf(target);
  env_->ReplaceFile(fileName, bytes);
  TookOwnWrite(name, fileName, bytes);
}
