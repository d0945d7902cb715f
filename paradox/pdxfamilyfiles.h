#pragma once
// The files of a table family (the data file ".DB" and the files beside it of the same
// base name) as whole files: listing them, an empty copy of a table's structure, and the
// family journal.
//
// A change that replaces several files of one family is made as one through the file
// layer: every new file is complete and synced beside its target before a journal naming
// the renames and removals is put in place; then the renames and removals are made, the
// folder is synced and the journal removed. Opening the table finishes a journal that a
// cut-off change left, so a family is always wholly old or wholly new
// (docs/formats/paradox-table.md, "Family journal").

#include <cstdint>
#include <string>
#include <vector>

#include "base/fileenv.h"
#include "paradox/pdxerrors.h"

// ---- the family journal

// One step of a family change: Source renamed over Target, or Target removed when Source
// is empty. Both are plain names in the folder of the table's data file.
struct TPDXFamilyStep {
  std::string Source;
  std::string Target;
};
// The journal's name for the table whose data file is dbPath.
std::string FamilyJournalName(const std::string& dbPath);
// Makes the steps together (see above). Before the journal is in place a failure raises
// and leaves every file as it was; after it, a failure raises and the journal stays, to
// be finished by the next open.
void ApplyFamilySteps(TFileEnv& env, const std::string& dbPath, const std::vector<TPDXFamilyStep>& steps);
// Finishes a journal left for the table: makes the renames whose sources are still there
// and the removals, syncs the folder and removes the journal. A journal that fails its
// check is removed unused; one written by another process that still runs is left alone.
// True when a journal was finished.
bool FinishFamilyJournal(TFileEnv& env, const std::string& dbPath);

// ---- the family's files

// The data file and every other file of the family that exists (".MB", ".PX", ".VAL" and
// the index files), as full paths, as env lists the folder (EFOpenError when it cannot).
std::vector<std::string> FamilyFiles(TFileEnv& env, const std::string& dbPath);
// A new table with source's fields, without key and records (and an empty blob file when
// the source has one): 25 without the source, 26 when dest exists.
PDXResult CreateEmptyCopy(const std::string& source, const std::string& dest, TFileEnv& env);
// The creation time stamp: whole days since 1970-01-01 (local) D, (D - 1) * 86400 + 72000.
std::int32_t PDXCreationTimeStamp();
// The first n bytes of a file (fewer when it is shorter).
std::string ReadFilePrefix(TFileEnv& env, const std::string& path, std::int64_t n);
