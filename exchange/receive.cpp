#include "base/scopeguard.h"
#include "exchange/receive.h"

#include <algorithm>

#include "archive/removable.h"
#include "base/fileenv.h"
#include "data/dbtree.h"
#include "data/dictionary.h"
#include "data/supplier.h"
#include "data/transaction.h"
#include "db/dataset.h"
#include "exchange/packagekind.h"
#include "exchange/structure.h"
#include "exchange/subtable.h"
#include "exchange/workfolder.h"

namespace {

bool EqualNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto low = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
           return low(x) == low(y);
         });
}

std::string StructureError(const std::string& what) { return "报送文件的数据结构错误：" + what; }

// A table name of the structure file names files in the work folder: it must be a plain
// name, and the package must hold the table's main file.
void CheckReceivedTableName(const std::string& name, bool is30, const std::vector<std::string>& members) {
  bool plain = !name.empty() && name != "." && name != "..";
  for (unsigned char c : name)
    if (c < 0x20 || c == '/' || c == '\\' || c == ':') plain = false;
  if (!plain) throw Exception(StructureError("数据表名称“" + name + "”不是有效的文件名"));
  const std::string file = name + (is30 ? ".DB" : ".mti");
  for (const std::string& m : members)
    if (is30 ? EqualNoCase(m, file) : m == file) return;
  throw Exception(StructureError("报送文件中没有数据表“" + name + "”"));
}

std::unique_ptr<TDataSet> OpenReceivedTable(const std::string& folder, const std::string& name, bool is30,
                                            TPDXSessionList& sessions, TFileEnv& env) {
  try {
    return OpenSubmissionTable(is30, sessions, env, folder, name, true);
  } catch (const std::exception& e) {
    throw Exception("不能打开报送文件中的数据表“" + name + "”：" + e.what());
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

TTempRootDB::TTempRootDB(TPDXSessionList& sessions) : sessions_(sessions) {}

TTempRootDB::~TTempRootDB() {
  // Tables close before the sessions they may use; children before their owners.
  root_ = nullptr;
  nodes_.clear();
  while (!roots_.empty()) roots_.pop_back();
}

void TTempRootDB::Read(const std::string& folder, bool is30, const std::vector<std::string>& members, TFileEnv& env) {
  if (std::find(members.begin(), members.end(), kStructureFileName) == members.end())
    throw Exception(receive_text::NoStructure);
  TSubmissionStructure s;
  try {
    s = ReadStructureFile(folder + "/" + kStructureFileName, env);
  } catch (const std::exception& e) {
    throw Exception(StructureError(std::string("数据结构文件DBSTRU.SCP不完整（") + e.what() + "）"));
  }
  const TStructureTree tree = ResolveStructureTree(s);
  if (tree.Root < 0) throw Exception(StructureError("没有主数据库"));
  // Everything is checked before the first table opens.
  std::vector<int> depth(s.Nodes.size(), 0);
  for (std::size_t i = 0; i < s.Nodes.size(); ++i) {
    const TStructureNode& n = s.Nodes[i];
    if (!n.MasterAlias.empty() && tree.Parent[i] < 0)
      throw Exception(StructureError("数据库“" + n.AliasName + "”的主数据库“" + n.MasterAlias + "”不在它之前"));
    if (tree.Parent[i] >= 0) depth[i] = depth[static_cast<std::size_t>(tree.Parent[i])] + 1;
    if (depth[i] > kMaxDepth) throw Exception(StructureError("主从关系的层次过多"));
    CheckReceivedTableName(n.DataSetName, is30, members);
  }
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
    node->SetDataSet(OpenReceivedTable(folder, n.DataSetName, is30, sessions_, env));
    TDataSet* ds = node->DataSet();
    for (const TStructureField& f : n.Fields)
      if (TField* field = ds->FindField(f.Name)) field->SetDisplayLabel(f.Label);
  }
  root_ = made[static_cast<std::size_t>(tree.Root)];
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

void ImportPackage(TRootDB& local, TRootDBImportParams& params, const TReceiveSource& source, TReceiveContext& ctx,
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
  TTempRootDB received(ctx.Sessions);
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
  ImportMappedData(params, local, mapping, ui);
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
