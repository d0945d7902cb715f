#pragma once
// Files being written where the program does not otherwise look, such as a submission
// package in a folder the person chose. A write through the file layer goes to a temporary
// file beside its target; a run killed half-way leaves that file there, and nothing that
// opens the folder later would remove it. So while such a file is written its name stands
// in a small record file of the program folder, and the next start removes what a killed
// run left beside each target named there.
//
//   TPendingWrite pending(env, programDir + kPendingWritesName, target);  // recorded
//   ... target written through env (an atomic replacement) ...
//   // the destructor takes target out of the record again
//
//   RemovePendingWrites(env, programDir + kPendingWritesName);  // at the start
//
// The record holds one target a line, in GBK, and is replaced atomically through the file
// layer. Keeping it is housekeeping: a record that cannot be written or read changes
// nothing else and is not an error.
#include <string>

class TFileEnv;

inline constexpr const char* kPendingWritesName = "PENDING.LST";

class TPendingWrite {
 public:
  // Adds target to the record file (nothing is recorded when recordFile is empty).
  TPendingWrite(TFileEnv& env, std::string recordFile, std::string target);
  // Takes it out again.
  ~TPendingWrite();
  TPendingWrite(const TPendingWrite&) = delete;
  TPendingWrite& operator=(const TPendingWrite&) = delete;

 private:
  TFileEnv& env_;
  std::string recordFile_, target_;
  bool recorded_ = false;
};

// Removes the temporary files that ended runs left beside each target of the record, then
// the targets from the record (one still being written by a running copy of the program
// stays); returns how many files were removed.
int RemovePendingWrites(TFileEnv& env, const std::string& recordFile);
