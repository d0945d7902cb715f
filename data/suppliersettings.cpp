#include "data/suppliersettings.h"

#include "base/settings.h"

std::string SupplierSetting(const std::string& settingsFile, const char* name, const std::string& def, TFileEnv& env) {
  try {
    TSettings settings(settingsFile.empty() ? DefaultSettingsFile() : settingsFile, env);
    return settings.ReadString(setting::SupplierKey, name, def);
  } catch (const std::exception&) {
    return def;
  }
}

std::string DefaultDataCipherKey() { return "qoxbelurivnamtypsedkifjowz"; }

std::string ConfiguredDataCipherKey(const std::string& settingsFile, TFileEnv& env) {
  return SupplierSetting(settingsFile, setting::DataCipherKey, DefaultDataCipherKey(), env);
}
