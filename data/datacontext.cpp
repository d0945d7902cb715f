/*
 * Ties a data supplier to the code base and dictionary built on it, and lets one such context
 * serve as the process-wide default. A local start creates the supplier, wraps it in a context,
 * then gives it a catalog that reads the context's dictionary. Supplier and context thus point at
 * each other, so teardown unhooks the links before freeing what they point to. The global getters
 * read the default through one unowned pointer.
 */
#include "data/datacontext.h"

#include "base/settings.h"
#include "data/codebase.h"
#include "data/dictcatalog.h"
#include "data/dictionary.h"
#include "data/exprbind.h"
#include "data/lsupplier.h"

namespace {

// The context installed as the process default (not owned).
TDataContext*& DefaultContext() {
  static TDataContext* context = nullptr;
  return context;
}

}  // namespace

TBaseSupplyer& GetSupplyer() {
  if (!DefaultContext()) throw Exception("无数据供应对象");
  return DefaultContext()->Supplier();
}

bool NoSupplyer() { return !DefaultContext(); }

TCodeBase* GetCodeBase() { return DefaultContext() ? &DefaultContext()->CodeBase() : nullptr; }

TKXDataSetInfoList* GetDataSetInfoList() { return DefaultContext() ? &DefaultContext()->Dictionary() : nullptr; }

// The fallback is static, so the reference returned stays valid when no context is installed.
const TProgramParts& DefaultProgramParts() {
  static constexpr TProgramParts none;
  return DefaultContext() ? DefaultContext()->Parts() : none;
}

TDataContext::TDataContext(std::unique_ptr<TBaseSupplyer> supplier, TFileEnv& files)
    : files_(&files), supplier_(std::move(supplier)) {
  codeBase_ = std::make_unique<TCodeBase>(*supplier_);
  supplier_->SetCodeBase(codeBase_.get());
  dictionary_ = std::make_unique<TKXDataSetInfoList>(*supplier_);
}

TDataContext::~TDataContext() {
  // Another context installed as the default stays installed when this one ends.
  if (DefaultContext() == this) DefaultContext() = nullptr;
  supplier_->SetCodeBase(nullptr);
  codeBase_.reset();
  // Reference tables still cached belong to the supplier that stops.
  dictionary_->ReferCache()->Clear();
  // The catalog refers to the dictionary, so the supplier drops it before the dictionary is freed.
  if (catalogued_) catalogued_->SetReferenceCatalog(nullptr);
  dictionary_.reset();
  supplier_.reset();
}

std::unique_ptr<TDataContext> TDataContext::StartLocal(const TLocalDataStart& start) {
  if (!start.Env) throw Exception("没有给出数据的文件层");
  // Copied so that the login callback holds its own readers, not a reference into start.
  const TStoredHeadReaders heads = start.Heads;
  auto local = TBaseSupplyer::CreateWith<TLSupplyer>(
      start.Login, start.ProgramFolder.empty() ? ProgramFolder() : start.ProgramFolder, *start.Env,
      [heads](TLSupplyer& s) { UpgradeSystemTablesAtLogin(s, heads); });
  local->SetRecordDecoder(start.RecordDecoder);
  return OverLocal(std::move(local));
}

std::unique_ptr<TDataContext> TDataContext::OverLocal(std::unique_ptr<TLSupplyer> local) {
  // Taken before the move empties local; the supplier itself stays where it is, now owned by the
  // context.
  TLSupplyer& supplier = *local;
  auto context = std::make_unique<TDataContext>(std::move(local), supplier.FileEnv());
  supplier.SetReferenceCatalog(std::make_unique<TDictionaryCatalog>(context->Dictionary()));
  context->catalogued_ = &supplier;
  AddStartupColumns(supplier);
  return context;
}

TDefaultDataContext::TDefaultDataContext(TDataContext& context) { DefaultContext() = &context; }

// Installing does not nest: the end of any holder leaves no default, even if another was installed
// before it.
TDefaultDataContext::~TDefaultDataContext() { DefaultContext() = nullptr; }
