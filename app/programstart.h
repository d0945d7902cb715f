#pragma once
// The program's start before any window: the preset login from the settings (built-in
// default "qelbox"), then the local supplier "Local" over the program folder, logged in
// with it (with its code base and dictionary).
#include <string>

class TFileEnv;

inline constexpr const char* LocalSupplierName = "Local";

// True when a supplier exists afterwards; otherwise error holds why (the program ends).
// env: the file layer of the supplier's tables (nullptr: the real file system; must
// outlive the supplier).
bool StartProgramSupplier(const std::string& programDir, TFileEnv* env, std::string& error);
// Frees the supplier and its companions.
void StopProgramSupplier();
