#include "app/programstart.h"

#include <exception>

#include "data/lsupplier.h"
#include "data/supplier.h"

bool StartProgramSupplier(const std::string& programDir, TFileEnv* env, std::string& error) {
  error.clear();
  UsePresetLoginFromSettings();
  InstallLocalSupplier(programDir, env);
  try {
    SupplierStart(LocalSupplierName, false);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (NoSupplyer()) {
    if (error.empty()) error = "无数据供应对象";
    return false;
  }
  return true;
}

void StopProgramSupplier() { SupplierStop(); }
