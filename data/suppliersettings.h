#pragma once
// Settings of the data supplier whose built-in defaults used to be fixed in code:
// the preset login and the data cipher's key string. Each is read from the settings
// store (key "Supplier") and falls back to its built-in value, so behaviour is unchanged
// out of the box. None of them is ever written to the log or shown. Every reader names
// its settings file: the program's start reads the program's (the per-user file), a test
// or a tool its own.
#include <string>

namespace setting {
inline constexpr const char* SupplierKey = "Supplier";
inline constexpr const char* PresetUserName = "PresetUserName";
inline constexpr const char* PresetPassword = "PresetPassword";
inline constexpr const char* DataCipherKey = "DataCipherKey";
}  // namespace setting

class TFileEnv;

// The value of a supplier setting in the settings file (empty: the per-user default), read
// through env, or def when the file has none (or cannot be read).
std::string SupplierSetting(const std::string& settingsFile, const char* name, const std::string& def, TFileEnv& env);

// The built-in default of the data cipher's key string, and the key string configured in
// the settings file (that default when the file has none).
std::string DefaultDataCipherKey();
std::string ConfiguredDataCipherKey(const std::string& settingsFile, TFileEnv& env);
