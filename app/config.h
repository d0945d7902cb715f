#pragma once
// The program's configuration file "PERSONCFG.INI" in the program folder:
//   [CONFIG]       DBID, DataSheet, HelpFile, Icon
//   [NullFields]   title = ';' list of fields whose all-empty rows are not kept
//   [PrintReport]  any key = the name of a report on the report menu, in file order
//
// DBID names files of the program folder (DBID + ".PD", DBID + ".MDM"), and HelpFile and
// Icon are files of the program folder: each must be a plain file name there. A name with
// a folder separator, "..", a control character or a leading '.' is refused, so no value
// of the file reaches outside the program folder.
#include <string>
#include <utility>
#include <vector>

#include "base/exception.h"
#include "base/fileenv.h"

inline constexpr const char* ConfigFileName = "PERSONCFG.INI";

// A configuration the program cannot start with. Fatal: the program ends after showing
// it (the file is missing or unreadable) rather than only closing the window.
class EConfigError : public Exception {
 public:
  EConfigError(const std::string& message, bool fatal) : Exception(message), fatal_(fatal) {}
  bool Fatal() const { return fatal_; }

 private:
  bool fatal_;
};

struct TPersonConfig {
  std::string ProgramDir;  // with a trailing '/'
  std::string DBID;
  std::string DataSheet;
  std::string HelpFile;  // as written (empty when none or refused)
  std::string Icon;      // as written (empty when none or refused)
  std::vector<std::pair<std::string, std::string>> NullFields;  // title, field list
  std::vector<std::string> PrintReports;                        // report names, file order
  // Values that were refused (HelpFile, Icon): one message each, to be shown once.
  std::vector<std::string> Warnings;

  std::string ConfigPath() const { return ProgramDir + ConfigFileName; }
  std::string DataFilePath() const { return ProgramDir + DBID + ".PD"; }
  // Where the working copy of that user is kept while another user works on the form:
  // DBID + "." + the user's name + ".PD", every byte of the name that is no letter, digit,
  // '_', '-' or part of a non-ASCII character written as '%' and two hex digits (so the
  // name part never holds '.', '(' or ')'). Empty user: the copy of a writer not recorded,
  // DBID + ".(未检查).PD", which no user's kept copy can be named.
  std::string KeptDataFilePath(const std::string& userName) const;
  // That user's kept copy once the person it was read from was removed or replaced by a
  // package (删除, 接收报送): DBID + "." + the name as above + ".(已删除).PD". His typing in it
  // cannot be put on any stored person; his next start tells him so.
  std::string StaleKeptDataFilePath(const std::string& userName) const;
  // Where a working copy the start cannot read is set aside: the ".PD" file as DBID +
  // ".(已损坏).PD", that user's kept copy as DBID + "." + the name as above + ".(已损坏).PD"
  // (ownCopy false); number n above 1 goes after "(已损坏)" ("(已损坏)2"). No user's kept copy
  // can have such a name.
  std::string DamagedDataFilePath(bool ownCopy, const std::string& userName, int n = 1) const;
  std::string NotesFilePath() const { return ProgramDir + DBID + ".MDM"; }
  // Empty when no help file or icon is configured.
  std::string HelpPath() const { return HelpFile.empty() ? std::string() : ProgramDir + HelpFile; }
  std::string IconPath() const { return Icon.empty() ? std::string() : ProgramDir + Icon; }
};

// True when name is a plain file name that stays inside a folder: not empty, no '/' or
// '\\', not "." or "..", no leading '.', no control character.
bool IsPlainFileName(const std::string& name);

// The program's name as a person knows it where no configuration names its form.
inline constexpr const char* ProgramDisplayName = "人员信息";

// The name the program's windows show from its first box on, the name its main window
// takes: the form the configuration of the program folder names ([CONFIG] DataSheet; its
// DBID where it names none), else ProgramDisplayName (no configuration file, one that
// cannot be read or names neither). The file is only read: nothing of the folder is
// written or swept, so it may be asked before the program holds its folder. Never raises.
std::string ProgramTitleOf(const std::string& programDir, TFileEnv& env);

// Reads the configuration of the program folder (with a trailing '/').
// Raises EConfigError naming what is missing: the file (fatal), [CONFIG] DBID or
// DataSheet (not fatal: the window closes), or a DBID that is no plain file name.
// A HelpFile or Icon that is no plain file name is dropped with a warning.
TPersonConfig ReadPersonConfig(const std::string& programDir, TFileEnv& env);
