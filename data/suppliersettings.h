#pragma once
// Settings of the data supplier whose built-in defaults used to be fixed in code:
// the preset login and the data cipher's key string. Each is read from the settings
// store and falls back to its built-in value, so behaviour is unchanged out of the box.
#include <string>

namespace setting {
inline constexpr const char* PresetUserName = "Supplier/PresetUserName";
inline constexpr const char* PresetPassword = "Supplier/PresetPassword";
inline constexpr const char* DataCipherKey = "Supplier/DataCipherKey";
}  // namespace setting

// The value of a supplier setting, or def when the store has none.
std::string SupplierSetting(const char* name, const std::string& def);
