#pragma once
// Upkeep of whole table families: emptying a table, copying a family, an empty copy of a
// table's structure (no key, no records), reading an existing table's descriptors,
// renumbering composite index files, the change tests of a restructure, and the
// restructure itself, which keeps the records.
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
#include "paradox/pdxbase.h"
#include "paradox/pdxerrors.h"
#include "paradox/pdxindexdesc.h"
#include "paradox/pdxval.h"

class TPXDatabase;
class TPXTable;
struct TPDXTableInfo;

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

// ---- whole-family operations

// The data file and every other file of the family that exists (".MB", ".PX", ".VAL" and
// the index files), as full paths.
std::vector<std::string> FamilyFiles(const std::string& dbPath);

// Empties a table: the data file and its index files keep only their headers (counts,
// blocks, root and levels cleared), the blob file only its header block. table, when
// given, must be open exclusively (else 88) and stays open; otherwise the table `name` is
// opened exclusively in database for the call. A master with detail records gives 155.
PDXResult EmptyTableFamily(TPXDatabase* database, TPXTable* table, const std::string& name,
                           TFileEnv& env = DefaultFileEnv());
// The header of a block file emptied as above (header: the file's first header-size bytes).
std::string ResetTableHeader(std::string header);
// The header block of a blob file emptied as above (header: its first 4096 bytes).
std::string ResetBlobHeader(std::string header);

// Copies a family under a new name: 26 when dest exists, 25 when the source does not.
PDXResult CopyTableFamily(const std::string& source, const std::string& dest, TFileEnv& env = DefaultFileEnv());
// A new table with source's fields, without key and records (and an empty blob file when
// the source has one): 25 without the source, 26 when dest exists.
PDXResult CreateEmptyCopy(const std::string& source, const std::string& dest, TFileEnv& env = DefaultFileEnv());

PDXResult GetTableProps(const std::string& path, TPDXTableInfo& props);
// Any output may be null.
PDXResult GetTableDescs(const std::string& path, TPDXFieldList* fields, TPDXValCheckList* checks, TPDXRIntList* rints,
                        TPDXIndexList* indexes);
// The field descriptors read straight from the header: 25 without the file, 18 for a file
// version other than 5 to 12.
PDXResult ReadFieldDescs(const std::string& path, TPDXFieldList& fields);
// Renames the composite index files (".XG0" on) of the table at path so that they are
// numbered without gaps, each ".Y" companion with its ".X" file.
void RenumberCompositeIndexes(const std::string& path, TFileEnv& env = DefaultFileEnv());

// ---- the change tests of a restructure

bool FieldsChanged(const TPDXFieldList& newFields, int newCount, const TPDXFieldList& oldFields);
// Sets the keep markers (IndexNo) of both lists: in a new index the position + 1 of
// itself when an old index of the same name stays as it is; in an old index the
// position + 1 of the new index that keeps it.
bool IndexesChanged(bool& primaryKeyChanged, TPDXIndexList& newIndexes, int newCount, int oldPrimaryKeyCount,
                    const TPDXFieldList& oldFields, const TPDXFieldList& newFields, TPDXIndexList& oldIndexes);
bool ValChecksChanged(const TPDXValCheckList& newChecks, int newCount, const TPDXValCheckList& oldChecks);
bool RIntsChanged(TPDXRIntList& newRInts, int newCount, const TPDXRIntList& oldRInts);

// Restructures the table source into dest (the same file: in place; another: a
// restructured copy). Called by CreateOrRestructureTable when a source is given.
PDXResult RestructureTable(const std::string& sourcePath, const std::string& destPath, TPDXFieldList& fields,
                           std::uint16_t fieldCount, TPDXValCheckList& valChecks, std::uint16_t valCount,
                           TPDXIndexList& indexes, std::uint16_t indexCount, TPDXRIntList& rints,
                           std::uint16_t rintCount, std::uint16_t blockSize, const std::string& language,
                           TFileEnv& env = DefaultFileEnv());
