#include "tools/sample/samplebuild.h"

#include <filesystem>

#include "data/dbtree.h"
#include "data/lsupplier.h"
#include "tools/sample/sampleparts.h"
#include "tools/sample/samplestart.h"

namespace {

constexpr std::uint64_t kSampleIdentitySeed = 20261218;

// The data started on the folder for the steps that need it, stopped however they end.
struct TDataSession {
  explicit TDataSession(TSampleContext& ctx) : ctx_(ctx), data_(StartSampleData(ctx.Target, *ctx.Env, SampleSupervisor, SampleSupervisor, ctx.MessageBoxes)) {
    ctx_.Data = &data_->Data();
    // The records' identities follow from the build's own seed: building twice gives the
    // same bytes.
    if (auto* local = dynamic_cast<TLSupplyer*>(&ctx_.Data->Supplier())) local->SeedIdentities(kSampleIdentitySeed);
  }
  ~TDataSession() { ctx_.Data = nullptr; }
  TDataSession(const TDataSession&) = delete;
  TDataSession& operator=(const TDataSession&) = delete;

 private:
  TSampleContext& ctx_;
  std::unique_ptr<TSampleData> data_;
};

// The lock files the builder's own starts and commits made (a folder's commit lock, the
// program's lock), once no session of the build holds them: the folder is handed over
// without any, so that whoever starts on it first (another user, too) makes his own.
void RemoveLockFiles(TSampleContext& ctx) {
  for (const char* folder : {"", "LCLSys/", "LCLUser/", "LCLCode/"}) {
    bool removed = false;
    const std::string dir = ctx.Target + folder;
    for (const std::string& name : ctx.Env->ListFolder(dir)) {
      if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".lck") != 0) continue;
      ctx.Env->RemoveFile(dir + name);
      removed = true;
    }
    if (removed) ctx.Env->SyncFolderOf(dir + ".");
  }
}

}  // namespace

void OpenSampleTree(TRootDB& db) {
  db.SetDBName(SampleDBID);
  db.Open();
}

void BuildSampleProgramFolder(const std::string& source, const std::string& target, TFileEnv& env,
                              TDialogs* messageBoxes) {
  TSampleContext ctx;
  ctx.Source = source;
  ctx.Target = target;
  ctx.Env = &env;
  ctx.MessageBoxes = messageBoxes;
  ReadSystemTableColumns(ctx);

  // A folder built before is replaced. PERSONCFG.INI goes first and comes back last, so
  // a folder that has it is complete (the build takes it as the builder's output).
  std::filesystem::create_directories(target);
  std::filesystem::remove(target + "PERSONCFG.INI");
  for (const char* sub : {"LCLSys", "LCLUser", "LCLCode"}) {
    std::filesystem::remove_all(target + sub);
    std::filesystem::create_directories(target + sub);
  }

  // The steps, in order. The system tables come first: the supervisor's row is the
  // login of the supplier sessions that follow.
  WriteSystemTables(ctx);
  {
    TDataSession session(ctx);
    AddCodeDictionaries(ctx);
    DescribeUserTables(ctx);
  }
  {
    // A new session reads the dictionary and the code dictionaries just written.
    TDataSession session(ctx);
    EnterSamplePerson(ctx);
  }
  std::string dataSheet, simpleList, card, enhCard, mdList, gdList, enhList, viewReport, freeTotal;
  {
    // The form's contents are checked against the tree of the finished tables.
    TDataSession session(ctx);
    dataSheet = BuildSampleDataSheetStream();
    simpleList = BuildSampleSimpleListStream();
    card = BuildSampleCardStream();
    enhCard = BuildSampleEnhCardStream();
    mdList = BuildSampleMDListStream();
    gdList = BuildSampleGDListStream();
    enhList = BuildSampleEnhGDListStream();
    viewReport = BuildSampleViewReportStream();
    freeTotal = BuildSampleFreeTotalStream();
  }
  WriteSampleDataSheet(ctx, dataSheet);
  AppendSampleReport(ctx, kSampleSimpleListName, 100, "年度考核", simpleList);
  AppendSampleReport(ctx, kSampleCardName, 300, "家庭成员及社会关系", card);
  AppendSampleReport(ctx, kSampleEnhCardName, 310, "年度考核", enhCard);
  AppendSampleReport(ctx, kSampleMDListName, 110, "基本情况", mdList);
  AppendSampleReport(ctx, kSampleGDListName, 120, "年度考核", gdList);
  AppendSampleReport(ctx, kSampleEnhGDListName, 130, "年度考核", enhList);
  AppendSampleReport(ctx, kSampleViewReportName, 600, "基本情况", viewReport);
  AppendSampleReport(ctx, kSampleFreeTotalName, 400, "年度考核", freeTotal);
  // The builder's logins are no part of the sample.
  WriteEmptySystemTable(ctx, "L_Log");
  RemoveLockFiles(ctx);
  WriteConfiguration(ctx);
}
