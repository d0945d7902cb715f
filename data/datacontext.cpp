#include "data/datacontext.h"

#include "base/settings.h"
#include "data/codebase.h"
#include "data/dictcatalog.h"
#include "data/dictionary.h"
#include "data/exprbind.h"
#include "data/lsupplier.h"

namespace {

void ClearDefault() {
  SetDefaultSupplyer(nullptr);
  SetCodeBase(nullptr);
  SetDataSetInfoList(nullptr);
}

}  // namespace

TDataContext::TDataContext(std::unique_ptr<TBaseSupplyer> supplier) : supplier_(std::move(supplier)) {
  codeBase_ = std::make_unique<TCodeBase>(*supplier_);
  dictionary_ = std::make_unique<TKXDataSetInfoList>(*supplier_);
}

TDataContext::~TDataContext() {
  if (GetDataSetInfoList() == dictionary_.get()) ClearDefault();
  codeBase_.reset();
  // Reference tables still cached belong to the supplier that stops.
  GetReferCache().Clear();
  if (catalogued_) catalogued_->SetReferenceCatalog(nullptr);
  dictionary_.reset();
  supplier_.reset();
}

std::unique_ptr<TDataContext> TDataContext::StartLocal(const TLocalDataStart& start) {
  const TStoredHeadReaders heads = start.Heads;
  auto local = TBaseSupplyer::CreateWith<TLSupplyer>(
      start.Login, start.ProgramFolder.empty() ? ProgramFolder() : start.ProgramFolder,
      start.Env ? *start.Env : DefaultFileEnv(), [heads](TLSupplyer& s) { UpgradeSystemTablesAtLogin(s, heads); });
  TLSupplyer& supplier = *local;
  supplier.SetRecordDecoder(start.RecordDecoder);
  auto context = std::make_unique<TDataContext>(std::move(local));
  supplier.SetReferenceCatalog(std::make_unique<TDictionaryCatalog>(context->Dictionary()));
  context->catalogued_ = &supplier;
  AddStartupColumns(supplier);
  return context;
}

TDefaultDataContext::TDefaultDataContext(TDataContext& context) {
  SetDefaultSupplyer(&context.Supplier());
  SetCodeBase(&context.CodeBase());
  SetDataSetInfoList(&context.Dictionary());
}

TDefaultDataContext::~TDefaultDataContext() { ClearDefault(); }
