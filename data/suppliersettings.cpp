#include "data/suppliersettings.h"

#include "base/settings.h"

namespace {
std::string& FileName() {
  static std::string name;
  return name;
}
}  // namespace

void SetSupplierSettingsFile(const std::string& fileName) { FileName() = fileName; }

std::string SupplierSetting(const std::string& settingsFile, const char* name, const std::string& def) {
  try {
    TSettings settings(settingsFile.empty() ? DefaultSettingsFile() : settingsFile);
    return settings.ReadString(setting::SupplierKey, name, def);
  } catch (const std::exception&) {
    return def;
  }
}

std::string SupplierSetting(const char* name, const std::string& def) { return SupplierSetting(FileName(), name, def); }

std::string DefaultDataCipherKey() { return "qoxbelurivnamtypsedkifjowz"; }

std::string ConfiguredDataCipherKey(const std::string& settingsFile) {
  return SupplierSetting(settingsFile, setting::DataCipherKey, DefaultDataCipherKey());
}

std::string ConfiguredDataCipherKey() { return ConfiguredDataCipherKey(FileName()); }
