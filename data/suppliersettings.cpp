#include "data/suppliersettings.h"

std::string SupplierSetting(const char* name, const std::string& def) {
  (void)name;
  return def;
}
