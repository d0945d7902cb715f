#pragma once
// The builder of the sample program folder: reads the readable text of the sample
// configuration (sample/ in the source tree) and makes a program folder from it with
// the program's own data layer, so that every file has the format the program reads:
//
//   PERSONCFG.INI                 the configuration (GBK)
//   LCLSys/<system table>         the thirty system tables
//   LCLCode/<code table>          the code dictionaries' tables
//   LCLUser/<user table>          the person's tables, described in the dictionary
//
// The same text always gives the same bytes: the build is repeatable, so a changed file
// in the folder always means a changed sample. A folder built before is replaced: its
// three table folders and PERSONCFG.INI are removed first; other files (the form's
// working copy of a person) are left. The folder is handed over without lock files (the
// lock files its own starts made are removed at the end): a user who starts on a folder
// built by another (root) makes his own. The build's own program folder is made through
// UpdateSampleProgramFolder (sampleupdate.h), which keeps what a person stored there.
#include <string>

#include "base/fileenv.h"

class TDialogs;
class TRootDB;

// Builds the folder; source and target end in '/'. Raises on any fault of the text
// (naming the file and line) or of the data (with the data layer's message). What the
// datasets cannot raise goes to messageBoxes (none: the console).
void BuildSampleProgramFolder(const std::string& source, const std::string& target, TFileEnv& env,
                              TDialogs* messageBoxes = nullptr);

// The login of the sample's supervisor, which is the program's preset login.
inline constexpr const char* SampleSupervisor = "qelbox";
// The database id of the sample person's database.
inline constexpr const char* SampleDBID = "RYXX";

// Opens db as the sample person's database tree, on the running supplier.
void OpenSampleTree(TRootDB& db);
