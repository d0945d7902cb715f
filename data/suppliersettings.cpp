#include "data/suppliersettings.h"

#include "base/settings.h"

std::string SupplierSetting(const std::string& settingsFile, const char* name, const std::string& def) {
  try {
    TSettings settings(settingsFile.empty() ? DefaultSettingsFile() : settingsFile);
    return settings.ReadString(setting::SupplierKey, name, def);
  } catch (const std::exception&) {
    return def;
  }
}

std::string DefaultDataCipherKey() { return "qoxbelurivnamtypsedkifjowz"; }

std::string ConfiguredDataCipherKey(const std::string& settingsFile) {
  return SupplierSetting(settingsFile, setting::DataCipherKey, DefaultDataCipherKey());
}
