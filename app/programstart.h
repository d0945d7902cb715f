#pragma once
// The program's start before any window: the preset login from the settings (built-in
// default "qelbox"), then the local data "Local" over the program folder, logged in with
// it: the supplier with its code base and dictionary, the system tables brought up to
// date with the stored report and chart heads read by the report layers.
#include <memory>
#include <string>

#include "data/datacontext.h"

class TFileEnv;

inline constexpr const char* LocalSupplierName = "Local";

// The program's data, installed as the process default while it lives (for the code that
// still reaches for GetSupplyer()).
struct TProgramData {
  std::unique_ptr<TDataContext> Data;
  std::unique_ptr<TDefaultDataContext> Default;
};

// nullptr when the data could not be started; error then holds why (the program ends).
// env: the file layer of the tables (nullptr: the real file system; must outlive the data).
std::unique_ptr<TProgramData> StartProgramData(const std::string& programDir, TFileEnv* env, std::string& error);

// The readers of the stored report and chart heads for the upgrade pass of the login.
TStoredHeadReaders StoredHeadReaders();
