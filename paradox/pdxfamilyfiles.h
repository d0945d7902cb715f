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
// A family change refused before its journal was in place: every file is as it was, and
// the new files the steps name are named nowhere else (the caller removes its own).
class EFamilyChangeRefused : public EWriteError { using EWriteError::EWriteError; };
// Makes the steps together (see above). One change of a folder's families runs at a time:
// the change takes the folder's commit lock (TFileEnv::HoldCommitLock) before it looks for
// another change's journal and keeps it until its own journal is gone, waiting up to
// waitMs milliseconds while another holds it (only where no lock is to be had here,
// TFileEnv::NoLockHere, it goes on without, as before; a lock file that cannot be held
// otherwise refuses the change, naming it). A journal of another change found then is
// never written over: it is finished when its writer is gone, and this change is refused
// (saying whether the journal was this program's own earlier change or another
// program's). Refused, or failing before the journal is in place, it raises and leaves
// every file as it was (EFamilyChangeRefused when refused, in Chinese, naming the table
// by its name); after it, a failure raises and the journal stays, to be finished by the
// next open.
void ApplyFamilySteps(TFileEnv& env, const std::string& dbPath, const std::vector<TPDXFamilyStep>& steps,
                      int waitMs = 5000);
// Finishes a journal left for the table: makes the renames whose sources are still there
// and the removals, syncs the folder and removes the journal. When a journal is there, it
// takes the folder's commit lock first (none is taken without one) and reads the journal
// through the descriptor it holds; while another holds the lock (a change under way)
// nothing is done. A journal that fails its check is removed unused; one whose writer
// still holds it is left alone, and where no lock is to be had, so is one written by
// another process that still runs. True when a journal was finished. A lock file that
// cannot be held otherwise raises EFOpenError naming it: the family may be half changed,
// and the table is not to be read.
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
