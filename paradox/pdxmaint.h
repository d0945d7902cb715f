#pragma once
// Creating table families: the data file ".DB", the blob file ".MB", the primary index
// ".PX", secondary index pairs ".Xnn"/".Ynn" and the validity file ".VAL", after every
// descriptor has been checked.

#include <cstdint>
#include <string>

#include "base/fileenv.h"
#include "base/stream.h"
#include "paradox/pdxbase.h"
#include "paradox/pdxerrors.h"
#include "paradox/pdxindexdesc.h"
#include "paradox/pdxval.h"

class TPXDatabase;
struct TPDXEnvironment;

// Field, index and constraint names: a letter or "_", then letters, digits, "_", "-" or blanks.
bool IsValidPDXName(const std::string& name);
// The sum of the name's bytes modulo 256 / 255; 0 for "ascii".
std::uint8_t LangNameSum256(const std::string& language);
std::uint8_t LangNameSum255(const std::string& language);
// Block size in KB for a record size, at least the block size asked for.
int BlockSizeCode(int recordSize, int blockSize);

PDXResult CheckFieldDescs(const TPDXFieldList& fields, int count);
void LayoutFieldDescs(TPDXFieldList& fields, int count);
PDXResult CheckIndexDescs(const TPDXIndexList& indexes, int count, const TPDXFieldList& fields, int fieldCount);
// The tables that checks and links name (beside destPath) are read through env.
PDXResult CheckValChecks(TFileEnv& env, const TPDXValCheckList& checks, int count, const TPDXFieldList& fields,
                         int fieldCount, const std::string& destPath);
PDXResult CheckRIntDescs(TFileEnv& env, const TPDXRIntList& rints, int count, const TPDXFieldList& fields,
                         int fieldCount, const TIndexDesc* primary, const std::string& destPath);

// Writes a new data file (exactly its header). With a stream, writes there and leaves it open.
PDXResult WriteDBHeader(const std::string& path, TPDXFieldList& fields, int count, const std::string& language,
                        int blockSize, TStream* stream, TFileEnv& env);
PDXResult CreateBlobFile(const std::string& path, TFileEnv& env);
PDXResult WriteIndexHeader(TIndexDesc& index, const TPDXFieldList& fields, int count, const std::string& language,
                           int fileType, TFileEnv& env);
PDXResult CreateSecondaryIndex(TIndexDesc& index, const TPDXFieldList& fields, int fieldCount, int primaryKeyCount,
                               const std::string& language, TFileEnv& env);
PDXResult WriteXnnHeader(const TIndexDesc& index, const TPDXFieldList& fields, int count, const std::string& language,
                         int fileType, TFileEnv& env);

// Creates a table family at destPath (sourcePath empty), or restructures the table at
// sourcePath into destPath (pdxfamily.h). The arrays are updated in place. Every new file
// is put in place whole through env.
PDXResult CreateOrRestructureTable(const std::string& sourcePath, const std::string& destPath, TPDXFieldList& fields,
                                   std::uint16_t fieldCount, TPDXValCheckList& valChecks, std::uint16_t valCount,
                                   TPDXIndexList& indexes, std::uint16_t indexCount, TPDXRIntList& rints,
                                   std::uint16_t rintCount, std::uint16_t blockSize, const std::string& language,
                                   const TPDXEnvironment& environment, TFileEnv& env);

// Creates only the ".DB" (and ".MB") under the database's directory.
PDXResult CreateDataFileInDatabase(TPXDatabase& database, const std::string& path, TPDXFieldList& fields,
                                   std::uint16_t fieldCount, std::uint16_t blockSize, const std::string& language,
                                   TFileEnv& env);
