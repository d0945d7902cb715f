#include "base/scopeguard.h"
#include "exchange/receive.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "archive/removable.h"
#include "base/fileenv.h"
#include "base/format.h"
#include "base/textcodec.h"
#include "data/dbtree.h"
#include "data/dictionary.h"
#include "data/supplier.h"
#include "data/transaction.h"
#include "db/dataset.h"
#include "db/field.h"
#include "exchange/packagekind.h"
#include "exchange/structure.h"
#include "exchange/subtable.h"
#include "exchange/workfolder.h"

namespace {

std::string StructureError(const std::string& what) { return "报送文件的数据结构错误：" + what; }

// The file names of the package's members, as a table name of the structure file is
// looked up: exactly for MiniTable tables, ignoring ASCII case for Paradox tables.
class TMemberNames {
 public:
  TMemberNames(const std::vector<std::string>& members, bool is30) : is30_(is30) {
    for (const std::string& m : members) names_.insert(Key(m));
  }
  bool HasTable(const std::string& name) const { return names_.count(Key(name + (is30_ ? ".DB" : ".mti"))) != 0; }

 private:
  std::string Key(const std::string& file) const { return is30_ ? UpperCase(file) : file; }
  bool is30_;
  std::unordered_set<std::string> names_;
};

// A table name of the structure file names files in the work folder: it must be a plain
// name, and the package must hold the table's main file.
void CheckReceivedTableName(const std::string& name, const TMemberNames& members) {
  bool plain = !name.empty() && name != "." && name != "..";
  for (unsigned char c : name)
    if (c < 0x20 || c == '/' || c == '\\' || c == ':') plain = false;
  if (!plain) throw Exception("数据表名称“" + name + "”不是有效的文件名");
  if (!members.HasTable(name)) throw Exception("报送文件中没有数据表“" + name + "”");
}

// One record of the structure file, checked as soon as it is read and placed, so that a
// file of any size is refused at its first bad record.
void CheckStructureNode(const TStructureNode& n, const TStructureResolver& resolver, const TMemberNames& members) {
  const TStructureTree& tree = resolver.Tree();
  const std::size_t i = tree.Parent.size() - 1;
  if (!n.MasterAlias.empty() && tree.Parent[i] < 0)
    throw Exception("数据库“" + n.AliasName + "”的主数据库“" + n.MasterAlias + "”不在它之前");
  if (tree.Depth[i] > TTempRootDB::kMaxDepth) throw Exception("主从关系的层次过多");
  if (resolver.RepeatsAlias()) throw Exception("数据库名称“" + n.AliasName + "”重复");
  CheckReceivedTableName(n.DataSetName, members);
}

// A table of the package as the person is told of it: its name in the package, and its
// title when the local dictionary has a table of that name.
std::string TableCaption(const std::string& name, const TKXDataSetInfoList* dictionary) {
  std::string caption = "“" + name + "”";
  const int at = dictionary ? dictionary->IndexOfTable(name) : -1;
  if (at >= 0 && !dictionary->Title(at).empty()) caption += "（" + dictionary->Title(at) + "）";
  return caption;
}

// What the receive's own checks find wrong in a received table, said in Chinese: it may
// be shown as it is.
class EDamageFound : public Exception {
  using Exception::Exception;
};

// reason: what the receive's own checks found (shown); empty when the engine refused the
// table, whose words (detail) go to the operation log only.
EReceivedTableDamaged Damaged(const std::string& name, const TKXDataSetInfoList* dictionary,
                              const std::string& reason, const std::string& detail) {
  std::string text = "报送文件中的数据表" + TableCaption(name, dictionary) + "已损坏，本次接收没有改动任何数据";
  text += reason.empty() ? std::string("。损坏的详情已记入操作日志。") : "：" + reason;
  return EReceivedTableDamaged(text, name, detail);
}

std::unique_ptr<TDataSet> OpenReceivedTable(const std::string& folder, const std::string& name, bool is30,
                                            TPDXSessionList& sessions, TFileEnv& env, TDialogs& dialogs,
                                            const TKXDataSetInfoList* dictionary) {
  try {
    return OpenSubmissionTable(is30, sessions, env, dialogs, folder, name, true);
  } catch (const std::exception& e) {
    throw Damaged(name, dictionary, "", e.what());
  }
}

// Every field of a received table is one the structure file lists for the table (a
// MiniTable table's counter aside): a field whose name was damaged would otherwise be
// left out of the import without a word.
void CheckFieldsAgainstStructure(const TDataSet& ds, const std::unordered_set<std::string>& listed, bool is30) {
  for (int i = 0; i < ds.FieldCount(); ++i) {
    const std::string& name = ds.Fields()[i]->FieldName();
    if (!is30 && name == kSubmissionCounterField) continue;
    if (!listed.count(UpperCase(name))) throw EDamageFound("字段“" + name + "”不在数据结构文件中");
  }
}

bool IsTextField(const TField& f) {
  if (dynamic_cast<const TStringField*>(&f)) return true;
  const auto* blob = dynamic_cast<const TBlobField*>(&f);
  return blob && blob->IsMemo();
}

// Reads every value of every record once, blobs included, so that a damaged record is
// found before anything is imported. Every text a generation writes is GBK: a text value
// whose bytes do not decode is damage, not data.
void ReadEveryValue(TDataSet& ds) {
  std::vector<bool> text;
  for (int i = 0; i < ds.FieldCount(); ++i) text.push_back(IsTextField(*ds.Fields()[i]));
  int record = 0;
  try {
    for (ds.First(); !ds.Eof(); ds.Next()) {
      ++record;
      for (int i = 0; i < ds.FieldCount(); ++i) {
        const Variant v = ds.Fields()[i]->Value();
        if (text[static_cast<std::size_t>(i)] && !v.IsNull() && gbk::HasUndecodedBytes(v.AsString()))
          throw EDamageFound("第" + std::to_string(record) + "条记录的字段“" + ds.Fields()[i]->FieldName() +
                             "”中有不是GBK编码的文字");
      }
    }
    ds.First();
  } catch (const EDateOutsideCalendar& e) {
    // Said in Chinese, naming the field: shown as it is.
    throw EDamageFound("第" + std::to_string(std::max(record, 1)) + "条记录的" + e.what());
  }
}

// The members of a package unpacked into the work folder need not survive a crash (the
// folder is removed at the end of the run, or at the next start after a crash): they are
// written through the caller's file layer, without its syncs.
class TScratchFileEnv : public TFileEnv {
 public:
  explicit TScratchFileEnv(TFileEnv& base) : base_(base) {}
  int ReadAll(const std::string& f, std::string& bytes) override { return base_.ReadAll(f, bytes); }
  int Stat(const std::string& f, TFileInfo& info) override { return base_.Stat(f, info); }
  int Create(const std::string& f, unsigned mode, int& fd) override { return base_.Create(f, mode, fd); }
  int OpenAppend(const std::string& f, unsigned mode, int& fd) override { return base_.OpenAppend(f, mode, fd); }
  int SetMode(int fd, unsigned mode) override { return base_.SetMode(fd, mode); }
  int Write(int fd, std::string_view bytes) override { return base_.Write(fd, bytes); }
  int Sync(int) override { return 0; }
  int Close(int fd) override { return base_.Close(fd); }
  int Rename(const std::string& from, const std::string& to) override { return base_.Rename(from, to); }
  int SyncFolder(const std::string&) override { return 0; }
  int Remove(const std::string& f) override { return base_.Remove(f); }
  int List(const std::string& folder, std::vector<std::string>& names) override { return base_.List(folder, names); }
  bool IsStaleTemp(long pid, std::int64_t modifiedSeconds) override { return base_.IsStaleTemp(pid, modifiedSeconds); }

 private:
  TFileEnv& base_;
};

// A package whose members go into the work folder through a scratch layer (the layer is
// made before the package that uses it, and goes after it).
struct TScratchHolder {
  explicit TScratchHolder(TFileEnv& env) : scratch(env) {}
  TScratchFileEnv scratch;
};
class TReceivedPackage : private TScratchHolder, public TUserPackageClass {
 public:
  explicit TReceivedPackage(TFileEnv& env) : TScratchHolder(env), TUserPackageClass(scratch) {}
};

class TLogSwitch {
 public:
  explicit TLogSwitch(TBaseSupplyer& s) : s_(s) { s_.SetLogDisabled(true); }
  ~TLogSwitch() {
    try {
      s_.SetLogDisabled(false);
    } catch (...) {
      // A destructor lets nothing out: the log stays off until the next start.
    }
  }

 private:
  TBaseSupplyer& s_;
};

class TBusy {
 public:
  explicit TBusy(TReceiveUI& ui) : ui_(ui) { ui_.SetBusy(true); }
  ~TBusy() { ui_.SetBusy(false); }

 private:
  TReceiveUI& ui_;
};

}  // namespace

TTempRootDB::TTempRootDB(TPDXSessionList& sessions, TDialogs& dialogs, const TKXDataSetInfoList* dictionary)
    : sessions_(sessions), dialogs_(dialogs), dictionary_(dictionary) {}

TTempRootDB::~TTempRootDB() {
  // Tables close before the sessions they may use; children before their owners.
  root_ = nullptr;
  nodes_.clear();
  while (!roots_.empty()) roots_.pop_back();
}

void TTempRootDB::Read(const std::string& folder, bool is30, const std::vector<std::string>& members, TFileEnv& env) {
  if (std::find(members.begin(), members.end(), kStructureFileName) == members.end())
    throw Exception(receive_text::NoStructure);
  const TMemberNames names(members, is30);
  TStructureResolver resolver;
  TStructureReadCheck check;
  check.MaxNodes = kMaxNodes;
  check.OnNode = [&](const TStructureNode& n) {
    resolver.Add(n);
    CheckStructureNode(n, resolver, names);
  };
  TSubmissionStructure s;
  try {
    s = ReadStructureFile(folder + "/" + kStructureFileName, env, check);
  } catch (const EFOpenError&) {
    // The package lists the file, but it did not come out of the package whole; the words
    // of the file layer would name the run's work folder.
    throw Exception(StructureError("数据结构文件DBSTRU.SCP已损坏，不能读出"));
  } catch (const EStreamError& e) {
    throw Exception(StructureError(std::string("数据结构文件DBSTRU.SCP不完整（") + e.what() + "）"));
  } catch (const std::exception& e) {
    throw Exception(StructureError(e.what()));
  }
  const TStructureTree tree = resolver.Take();
  if (tree.Root < 0) throw Exception(StructureError("没有主数据库"));
  dbName_ = s.DBName;
  std::vector<TClientDS*> made(s.Nodes.size(), nullptr);
  for (std::size_t i = 0; i < s.Nodes.size(); ++i) {
    const TStructureNode& n = s.Nodes[i];
    TClientDS* node;
    if (tree.Parent[i] < 0) {
      roots_.push_back(TClientDS::Create());
      node = roots_.back().get();
    } else {
      TClientDS* parent = made[static_cast<std::size_t>(tree.Parent[i])];
      node = TClientDS::Create(*parent);
      parent->AddChild(node);
    }
    made[i] = node;
    nodes_.push_back(node);
    TDataSetNode values;
    values.DataSetName = n.DataSetName;
    values.AliasName = n.AliasName;
    node->SetNodeValues(values, "");
    node->SetDataSet(OpenReceivedTable(folder, n.DataSetName, is30, sessions_, env, dialogs_, dictionary_));
    TDataSet* ds = node->DataSet();
    for (const TStructureField& f : n.Fields)
      if (TField* field = ds->FindField(f.Name)) field->SetDisplayLabel(f.Label);
  }
  root_ = made[static_cast<std::size_t>(tree.Root)];
  CheckReceivedTables(s, is30);
}

void TTempRootDB::CheckReceivedTables(const TSubmissionStructure& s, bool is30) {
  // The fields the structure lists for each table, over every node of the table.
  std::unordered_map<std::string, std::unordered_set<std::string>> listed;
  for (const TStructureNode& n : s.Nodes)
    for (const TStructureField& f : n.Fields) listed[n.DataSetName].insert(UpperCase(f.Name));
  std::unordered_set<std::string> checked;
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    const std::string& name = s.Nodes[i].DataSetName;
    if (!checked.insert(name).second) continue;
    try {
      CheckFieldsAgainstStructure(*nodes_[i]->DataSet(), listed[name], is30);
      ReadEveryValue(*nodes_[i]->DataSet());
    } catch (const EDamageFound& e) {
      throw Damaged(name, dictionary_, e.what(), e.what());
    } catch (const std::exception& e) {
      throw Damaged(name, dictionary_, "", e.what());
    }
  }
}

void ReadPackageVolumes(TUserPackageClass& package, const TReceiveSource& source, TReceiveUI& ui) {
  package.BeginReadVolumes(source.Drive);
  while (!package.ReadNextVolume()) {
    const std::string prompt = "请将标有 “备份 " + std::to_string(package.CurrentVolume() + 1) + "#”\r\n换入驱动器 " +
                               source.DriveLetter + ": 中";
    if (!ui.AskOkCancel(prompt, receive_text::VolumeCaption)) throw Exception(receive_text::VolumesCancelled);
    ui.ProcessMessages();
  }
}

std::unique_ptr<TUserPackageClass> OpenPackageForImport(const TReceiveSource& source, const std::string& workFolder,
                                                       TReceiveContext& ctx, TReceiveUI& ui) {
  std::unique_ptr<TUserPackageClass> package = std::make_unique<TReceivedPackage>(ctx.Env);
  if (source.FromVolumes) {
    if (ctx.Media) package->SetMedia(ctx.Media);
    ReadPackageVolumes(*package, source, ui);
  } else {
    if (source.FileName.empty()) throw Exception(receive_text::NoFile);
    package->OpenPackage(source.FileName);
  }
  package->SetExtractFolder(workFolder);
  return package;
}

namespace {

// The tables of the package that no map takes, each named with the reason: a table that
// no record of the structure file lists, and a table none of whose nodes is mapped onto a
// dataset here.
std::vector<std::string> TablesNotTaken(const TTempRootDB& received, const TMDMaps& maps,
                                        const std::vector<std::string>& members, bool is30,
                                        const TKXDataSetInfoList& dictionary) {
  auto key = [is30](const std::string& name) { return is30 ? UpperCase(name) : name; };
  std::vector<std::string> out;
  std::unordered_set<std::string> listed, taken;
  for (const TClientDS* n : received.Nodes()) {
    listed.insert(key(n->DataSetName()));
    if (maps.FindBySource(n->AliasName()) >= 0) taken.insert(key(n->DataSetName()));
  }
  std::unordered_set<std::string> told;
  for (const TClientDS* n : received.Nodes()) {
    const std::string name = key(n->DataSetName());
    if (taken.count(name) || !told.insert(name).second) continue;
    out.push_back(TableCaption(n->DataSetName(), &dictionary) + "：本地没有与它对应的数据库“" + n->AliasName() + "”");
  }
  const std::string ext = is30 ? ".DB" : ".mti";
  for (const std::string& m : members) {
    const std::string file = key(m);
    if (file.size() <= ext.size() || file.compare(file.size() - ext.size(), ext.size(), ext) != 0) continue;
    const std::string table = m.substr(0, m.size() - ext.size());
    if (listed.count(key(table)) || !told.insert(key(table)).second) continue;
    out.push_back(TableCaption(table, &dictionary) + "：数据结构文件DBSTRU.SCP中没有这个数据表");
  }
  return out;
}

void RunReceive(TRootDB& local, TRootDBImportParams& params, const TReceiveSource& source, TReceiveContext& ctx,
                TReceiveUI& ui) {
  ui.ProcessMessages();
  TLogSwitch logOff(local.Supplier());
  TWorkFolder work(ctx.Env);
  params.WorkFolder = work.Path();
  struct TProgressReset {
    TReceiveUI& ui;
    ~TProgressReset() { ui.SetProgress(0); }
  } progressReset{ui};
  std::unique_ptr<TUserPackageClass> package = OpenPackageForImport(source, work.Path(), ctx, ui);
  ui.PackageOpened(package->Is30);
  package->SetLZWMode(package->Is30);
  std::vector<std::string> members;
  for (const TPackageFileRecord& r : package->Records()) members.push_back(r.Name());
  {
    TBusy busy(ui);
    ui.SetProgressMax(package->GetFileCount() + local.Dictionary().GetCount());
    ui.SetProgress(0);
    ui.ProcessMessages();
    int position = 0;
    TScopeFail abort([&] { package->AbortExtract(); });
    while (!package->ExtractNextFile()) {
      ui.SetProgress(++position);
      ui.ProcessMessages();
    }
  }
  // Closed before the work folder goes (the declaration order frees it first).
  TTempRootDB received(ctx.Sessions, local.Supplier().Dialogs(), &local.Dictionary());
  received.Read(work.Path(), package->Is30, members, ctx.Env);
  params.TempRoot = received.Root();
  if (params.OnStructureRead) params.OnStructureRead(params);
  TMDMaps maps;
  params.Maps = &maps;
  TMapMtDlg mapping;
  mapping.AllowEdit = params.AllowEdit;
  mapping.ShowWindow = ctx.ShowMapping;
  struct TParamsReset {
    TRootDBImportParams& p;
    ~TParamsReset() {
      p.Maps = nullptr;
      p.TempRoot = nullptr;
    }
  } paramsReset{params};
  if (!mapping.Run(*received.Root(), local, params.ShowMapping, maps)) return;
  params.NotTaken = TablesNotTaken(received, maps, members, package->Is30, local.Dictionary());
  ImportMappedData(params, local, mapping, ui);
}

}  // namespace

void ImportPackage(TRootDB& local, TRootDBImportParams& params, const TReceiveSource& source, TReceiveContext& ctx,
                   TReceiveUI& ui) {
  try {
    RunReceive(local, params, source, ctx, ui);
  } catch (const EReceivedTableDamaged& e) {
    // The run's log switch is off again here. Inside the caller's transaction the entry
    // waits for its end, and a rollback keeps it.
    try {
      local.Supplier().WriteLogEvent(leBackupRestore, "接收报送时发现报送文件中的数据表“" + e.Table() + "”已损坏：" + e.Detail());
    } catch (...) {
      // The refusal is what the person must see; a log that cannot be written changes nothing.
    }
    throw;
  }
}

void RunImport(TRootDB& local, std::uint8_t receiveType, bool confirm, bool showMapping, bool allowEdit,
               const TReceiveSource& source, TReceiveContext& ctx, TReceiveUI& ui) {
  TRootDBImportParams params;
  params.ReceiveType = receiveType;
  params.Confirm = confirm;
  params.ShowMapping = showMapping;
  params.AllowEdit = allowEdit;
  ImportPackage(local, params, source, ctx, ui);
  for (const std::string& note : params.Notes) ui.Message(note, "提示", TMsgKind::Warning);
}

void ReceiveSubmissionFile(const std::string& fileName, TRootDB& local, bool showMapping, bool allowEdit,
                           std::uint8_t receiveType, TReceiveContext& ctx, TReceiveUI& ui) {
  TReceiveSource source;
  source.FileName = fileName;
  RunImport(local, receiveType, false, showMapping, allowEdit, source, ctx, ui);
}

void ReceiveSubmission(TRootDB& local, const std::string& fileName, bool showMapping, bool allowEdit,
                       std::uint8_t receiveType, TReceiveContext& ctx, TReceiveUI& ui) {
  const TFileInfo info = ctx.Env.FileInfo(fileName);
  if (!info.Exists || info.IsFolder) throw Exception("文件“" + fileName + "”不存在！");
  // A commit whose change is made but whose files are finished only at the next start
  // raises after the run, as any failure does.
  const std::exception_ptr pending = RunInTransaction(
      local.Supplier(), [&] { ReceiveSubmissionFile(fileName, local, showMapping, allowEdit, receiveType, ctx, ui); });
  if (pending) std::rethrow_exception(pending);
}
