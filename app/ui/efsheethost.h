#pragma once
// The electronic form as the main window hosts it: the form control over the database
// tree with its working copies, the reconciler that writes them into the tables (every
// record, with the [NullFields] rule) and the form's check.
#include <memory>
#include <string>

#include "app/ui/sheethost.h"
#include "base/dialogs.h"
#include "base/fileenv.h"

// Raises what loading the full report raises (a missing report, a damaged one).
// dataFile: the ".PD" file the check writes after its commit, through env.
// boxes (not owned) show the messages of the form and its editors.
std::unique_ptr<TSheetHost> MakeElectronicForm(TRootDB& db, const std::string& reportName,
                                               const std::string& dataFile, TFileEnv& env, TDialogs& boxes);
