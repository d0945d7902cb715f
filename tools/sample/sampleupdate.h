#pragma once
// The sample program folder of a build, made again after an update (a new sample text, a
// new builder) without losing what a person stored in it.
//
// The builder writes the new sample into a folder of its own beside the program folder
// ("<folder>.building/", removed when it is done) and then brings into the program folder
// what may change there. What it wrote into the program folder is recorded beside it, in
// "<folder>.built": outside the folder, so that nothing the program reads or lists sees
// it. The record is a text file, one line per file written: the file's size and a 64-bit
// hash of its bytes (DigestOf, in hexadecimal) and its path in the folder. A file of the
// folder is "as the build wrote it" when its bytes have the size and hash the record gives
// for it, or are the new sample's bytes of it. A folder without a record (a folder from
// before there was one, or copied here) has no file as the build wrote it but those that
// equal the new sample's.
//
// - The person's tables (LCLUser/) are one whole. They are written only while each of
//   them is missing or as the build wrote it, no other file is in LCLUser/ (a commit
//   journal, a table the build did not write; lock and temporary files aside) and no form
//   data file (".PD": the working copy, a kept copy) is in the folder. Otherwise they hold
//   the person's work and are all left as they are.
// - Every other file the build writes (PERSONCFG.INI, the help, the icon, LCLSys/,
//   LCLCode/) is written when it is missing or as the build wrote it; one the program
//   changed (the log L_Log after any start, any other system table it writes) is left
//   as it is.
// - While the person's tables are kept, the sample's table structure must be the one they
//   were made with: the same table files in LCLUser/ and the same dictionary of them
//   (L_Table, L_Field, L_Index, L_Refer, L_DB and L_MD of LCLSys/, byte for byte). When
//   it changed, nothing of the folder is written: a new configuration over the old tables
//   would not read them.
// - A file the build wrote before and the sample no longer has is removed when it is as
//   the build wrote it (never from the kept tables).
// Files the build never writes (the program, the ".PD" files, lock files) are never
// touched. A fault of the sample text raises before anything of the program folder
// changed. The record is written last, whatever was kept: it is the build's output.
#include <string>
#include <vector>

#include "base/fileenv.h"

class TDialogs;

struct TSampleUpdate {
  // What holds the person's work, so that the tables of LCLUser/ were kept: the tables
  // the program changed, other files of LCLUser/, the ".PD" files (paths in the folder).
  // Empty when the person's tables are as the build wrote them.
  std::vector<std::string> PersonWork;
  // The sample's table structure changed while the person's tables are kept: nothing of
  // the folder was written.
  bool StructureChanged = false;
  // The other files the build writes that the program changed, which were kept though
  // the sample's differ (paths in the folder).
  std::vector<std::string> KeptFiles;
  // Those of PersonWork and KeptFiles the build may have written, of which its record
  // says nothing (no record was found, or it has no line for them): they differ from the
  // sample, and nothing tells whether the build wrote them or the program changed them.
  std::vector<std::string> Unrecorded;
  // The folder had a record of what the build wrote (SampleRecordOf).
  bool RecordFound = false;
};

// The record of what the build wrote in a program folder (ending in '/'): "<folder>.built".
std::string SampleRecordOf(const std::string& target);

// Brings the sample of `source` into the program folder `target` (both ending in '/') as
// above, through env; what the datasets of the build cannot raise goes to messageBoxes
// (none: the console). Raises as BuildSampleProgramFolder does, and on a failed write.
TSampleUpdate UpdateSampleProgramFolder(const std::string& source, const std::string& target, TFileEnv& env,
                                        TDialogs* messageBoxes = nullptr);

// What the build says of an update that kept anything (in Chinese, one paragraph naming
// the folder, what was kept and how to start again from the sample); empty when the
// folder got the whole sample. Files of which the build has no record (Unrecorded) are
// said to differ from the sample with no record of them, not to have been changed.
std::string SampleUpdateMessage(const std::string& target, const TSampleUpdate& update);
