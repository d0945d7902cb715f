#pragma once
// The program's start before any window: the program's lock on its folder, the preset
// login from the settings (built-in default "qelbox"), then the local data "Local" over
// the program folder, logged in with it through the dialogs and with the idle driver the
// user-interface layer gives: the supplier with its code base and dictionary, the system
// tables brought up to date with the stored report and chart heads read by the report
// layers.
#include <memory>
#include <string>
#include <utility>

#include "base/fileenv.h"
#include "data/datacontext.h"

class TDialogs;

inline constexpr const char* LocalSupplierName = "Local";

// The program runs once per program folder: its start takes the lock of this lock file of
// the folder (TFileEnv::HoldLockFile) before it reads, sweeps or finishes anything there,
// and the program's data holds it until the program ends (a killed program's lock goes
// with it). Only where no lock is to be had (TFileEnv::NoLockHere: a file system without
// locks, or a read-only one) the program starts without it.
//
// A folder this user may not write (as root builds one: folders 0755, files 0644), or one
// on a read-only medium, is started to view and print: without the lock, and through a
// file layer that writes nothing in the folder or below it (TReadOnlyFolderEnv), however
// its subfolders may be written; every save is refused, saying that the folder cannot be
// written (FolderNotWritableText). No lock file, log row, data file or temporary file is
// made there, and nothing is swept or finished.
inline constexpr const char* ProgramLockName = ".program.lck";
// What a second start on a folder the program runs on is told; it ends without touching
// a file of the folder.
inline constexpr const char* ProgramRunsText = "程序已经在此文件夹上运行，请先关闭正在运行的程序";
// What a start whose lock file cannot be held for another reason is told, before the
// lock file's problem (LockFileProblem); it ends too.
inline constexpr const char* ProgramLockRefusedText = "程序不能启动：";

// Why the program folder cannot be written (err: EACCES or EPERM for this user's
// permissions, EROFS for a read-only medium, another errno value), as the program tells it
// at the start and with every save it refuses: "程序文件夹“<folder>”不能写入（<why>）".
std::string FolderNotWritableText(const std::string& folder, int err);

// The program's data, installed as the process default while it lives (for the code that
// still reaches for GetSupplyer()).
struct TProgramData {
  // The program's lock on its folder (empty where no lock can be had), let go last.
  TTempFile FolderLock;
  // Why the program folder cannot be written (FolderNotWritableText); empty when it can.
  // The program then only views and prints.
  std::string NotWritable;
  // The file layer that writes nothing in the program folder, over the start's, while
  // NotWritable is given.
  std::unique_ptr<TFileEnv> ReadOnlyFiles;
  // Every file of the run goes through Data->Files(): the start's file layer, or the
  // read-only one.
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

// nullptr when the data could not be started; error then holds why (the program ends):
// ProgramRunsText when the program runs on the folder already, ProgramLockRefusedText and
// the problem when its lock file cannot be held otherwise. A folder this user may not
// write is started read-only (TProgramData::NotWritable).
std::unique_ptr<TProgramData> StartProgramData(const TProgramStart& start, std::string& error);
