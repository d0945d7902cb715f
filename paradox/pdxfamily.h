#pragma once
// Upkeep of whole table families: emptying a table, copying a family, reading an existing
// table's descriptors, renumbering composite index files, the change tests of a
// restructure, and the restructure itself, which keeps the records. Each replaces the
// family's files as one (the family journal, pdxfamilyfiles.h).

#include <cstdint>
#include <string>
#include <vector>

#include "base/fileenv.h"
#include "paradox/pdxbase.h"
#include "paradox/pdxerrors.h"
#include "paradox/pdxfamilyfiles.h"
#include "paradox/pdxindexdesc.h"
#include "paradox/pdxval.h"

class TPXDatabase;
struct TPDXEnvironment;
class TPXTable;
struct TPDXTableInfo;

// ---- whole-family operations

// Empties a table: the data file and its index files keep only their headers (counts,
// blocks, root and levels cleared), the blob file only its header block. table, when
// given, must be open exclusively (else 88) and stays open; otherwise the table `name` is
// opened exclusively in database for the call. A master with detail records gives 155.
PDXResult EmptyTableFamily(TPXDatabase* database, TPXTable* table, const std::string& name, TFileEnv& env);
// The header of a block file emptied as above (header: the file's first header-size bytes).
std::string ResetTableHeader(std::string header);
// The header block of a blob file emptied as above (header: its first 4096 bytes).
std::string ResetBlobHeader(std::string header);

// Copies a family under a new name: 26 when dest exists, 25 when the source does not.
PDXResult CopyTableFamily(const std::string& source, const std::string& dest, TFileEnv& env);
PDXResult GetTableProps(TFileEnv& env, const std::string& path, TPDXTableInfo& props);
// Any output may be null.
PDXResult GetTableDescs(TFileEnv& env, const std::string& path, TPDXFieldList* fields, TPDXValCheckList* checks,
                        TPDXRIntList* rints, TPDXIndexList* indexes);
// The field descriptors read straight from the header: 25 without the file, 18 for a file
// version other than 5 to 12.
PDXResult ReadFieldDescs(TFileEnv& env, const std::string& path, TPDXFieldList& fields);
// Renames the composite index files (".XG0" on) of the table at path so that they are
// numbered without gaps, each ".Y" companion with its ".X" file.
void RenumberCompositeIndexes(const std::string& path, TFileEnv& env);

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
                           const TPDXEnvironment& environment, TFileEnv& env);
