#pragma once
// The program's start before any window: the preset login from the settings (built-in
// default "qelbox"), then the local data "Local" over the program folder, logged in with
// it through the dialogs and with the idle driver the user-interface layer gives: the supplier with its code base and dictionary, the system tables brought up to
// date with the stored report and chart heads read by the report layers.
#include <memory>
#include <string>
#include <utility>

#include "data/datacontext.h"

class TDialogs;
class TFileEnv;

inline constexpr const char* LocalSupplierName = "Local";

// The program's data, installed as the process default while it lives (for the code that
// still reaches for GetSupplyer()).
struct TProgramData {
  std::unique_ptr<TDataContext> Data;
  std::unique_ptr<TDefaultDataContext> Default;
};

// What the program's data starts from.
struct TProgramStart {
  // Without login dialogs and idle driver (QtProgramStart, app/ui/program.h, adds the screen's).
  TProgramStart(std::string programDir, TFileEnv* env, std::string settingsFile)
      : ProgramDir(std::move(programDir)), Env(env), SettingsFile(std::move(settingsFile)) {}

  std::string ProgramDir;
  TFileEnv* Env = nullptr;   // the file layer of every file of the run (required); outlives the data
  std::string SettingsFile;  // where the preset login and the data cipher's key are read (empty: the per-user file)
  TLoginDialogs Dialogs;     // the login dialogs (none: a login through the dialog counts as cancelled)
  TIdleDriverFactory IdleDriver;  // what runs the supplier's idle handler (none: nothing)
  // The message boxes of the program's data, not owned: every dataset of the supplier
  // reports through them the errors it cannot raise (none: the console's).
  TDialogs* MessageBoxes = nullptr;
};

// nullptr when the data could not be started; error then holds why (the program ends).
std::unique_ptr<TProgramData> StartProgramData(const TProgramStart& start, std::string& error);
