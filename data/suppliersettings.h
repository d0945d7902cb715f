#pragma once
// Settings of the data supplier whose built-in defaults used to be fixed in code:
// the preset login and the data cipher's key string. Each is read from the settings
// store (key "Supplier") and falls back to its built-in value, so behaviour is unchanged
// out of the box. None of them is ever written to the log or shown.
#include <string>

namespace setting {
inline constexpr const char* SupplierKey = "Supplier";
inline constexpr const char* PresetUserName = "PresetUserName";
inline constexpr const char* PresetPassword = "PresetPassword";
inline constexpr const char* DataCipherKey = "DataCipherKey";
}  // namespace setting

// The value of a supplier setting, or def when the store has none (or cannot be read).
std::string SupplierSetting(const char* name, const std::string& def);

// The built-in default of the data cipher's key string, and the key string configured
// (that default when the store has none).
std::string DefaultDataCipherKey();
std::string ConfiguredDataCipherKey();

// The settings file to read (tests point it elsewhere); empty: the per-user default.
void SetSupplierSettingsFile(const std::string& fileName);
