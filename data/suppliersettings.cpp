#include "data/suppliersettings.h"

#include "base/settings.h"

namespace {
std::string& FileName() {
  static std::string name;
  return name;
}
}  // namespace

void SetSupplierSettingsFile(const std::string& fileName) { FileName() = fileName; }

std::string SupplierSetting(const char* name, const std::string& def) {
  try {
    TSettings settings(FileName().empty() ? DefaultSettingsFile() : FileName());
    return settings.ReadString(setting::SupplierKey, name, def);
  } catch (const std::exception&) {
    return def;
  }
}

std::string DefaultDataCipherKey() { return "qoxbelurivnamtypsedkifjowz"; }

std::string ConfiguredDataCipherKey() { return SupplierSetting(setting::DataCipherKey, DefaultDataCipherKey()); }
