/*
 * Supplies the hooks that build and tear down the code base and the data dictionary around the
 * current supplier, and sets the factory that makes a local one. The objects live in one
 * function-local static, while other code reaches them through the pointers given to SetCodeBase
 * and SetDataSetInfoList. Each free hook withdraws its pointer before it destroys the object.
 */
#include "data/dictstart.h"

#include <memory>

#include "base/settings.h"

#include "data/codebase.h"
#include "data/dictcatalog.h"
#include "data/dictionary.h"
#include "data/exprbind.h"
#include "data/lsupplier.h"
#include "data/upgrade.h"

namespace {
struct TOwned {
  std::unique_ptr<TCodeBase> codeBase;
  std::unique_ptr<TKXDataSetInfoList> dictionary;
  TLSupplyer* catalogued = nullptr;  // the supplier whose reference rules read the dictionary
};
TOwned& Owned() {
  static TOwned owned;
  return owned;
}
}  // namespace

void InstallDataCompanions() {
  auto& c = SupplierCompanions();
  c.createCodeBase = [] {
    Owned().codeBase = std::make_unique<TCodeBase>(GetSupplyer());
    SetCodeBase(Owned().codeBase.get());
  };
  c.freeCodeBase = [] {
    SetCodeBase(nullptr);
    Owned().codeBase.reset();
  };
  c.createDictionary = [] {
    Owned().dictionary = std::make_unique<TKXDataSetInfoList>(GetSupplyer());
    SetDataSetInfoList(Owned().dictionary.get());
    if (auto* local = dynamic_cast<TLSupplyer*>(&GetSupplyer())) {
      local->SetReferenceCatalog(std::make_unique<TDictionaryCatalog>(*Owned().dictionary));
      Owned().catalogued = local;
    }
  };
  c.freeDictionary = [] {
    // Reference tables still cached belong to the supplier that stops.
    GetReferCache().Clear();
    // The catalog was built on the dictionary, so it is detached while the dictionary still
    // exists.
    if (Owned().catalogued) Owned().catalogued->SetReferenceCatalog(nullptr);
    Owned().catalogued = nullptr;
    SetDataSetInfoList(nullptr);
    Owned().dictionary.reset();
  };
  c.addStartupColumns = [] {
    if (auto* local = dynamic_cast<TLSupplyer*>(&GetSupplyer())) AddStartupColumns(*local);
  };
  c.upgradeSystemTables = [](TBaseSupplyer& supplier) {
    // No stored heads are read here: this floor has no reader of them.
    if (auto* local = dynamic_cast<TLSupplyer*>(&supplier)) UpgradeSystemTablesAtLogin(*local, {});
  };
}

void InstallLocalSupplier(const std::string& programFolder, TFileEnv* env) {
  InstallDataCompanions();
  // The folder is copied into the factory, but env is kept as a pointer and must stay valid for as
  // long as the factory can be called.
  SetSupplierFactory([programFolder, env] {
    return TBaseSupplyer::Create<TLSupplyer>(programFolder.empty() ? ProgramFolder() : programFolder,
                                             env ? *env : DefaultFileEnv(), [](TLSupplyer& s) {
                                               // The hook is looked up when this callback runs, so
                                               // a pass replaced or cleared after installation
                                               // takes effect.
                                               if (SupplierCompanions().upgradeSystemTables)
                                                 SupplierCompanions().upgradeSystemTables(s);
                                             });
  });
}
