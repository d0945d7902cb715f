#pragma once
// A file layer that writes nothing in one folder: the program's, when the program runs
// there only to view and print (the user may not write the folder, or it lies on a
// read-only medium).
//
//   TReadOnlyFolderEnv files(env, programFolder, "程序文件夹“…”不能写入（…）");
//   files.ReplaceFile(programFolder + "RYXX.PD", bytes);  // raises, saying so
//   files.ReadFile(programFolder + "RYXX.PD");             // reads as env does
//
// Inside the folder (and every folder below it, whatever their own permissions) each step
// that would make, change, rename or remove a file fails with EROFS, as on a read-only
// file system: a file made or opened for appending, an existing file opened for writing
// (a lock file among them), a rename or a link from or to a name there, a removal. A file
// that is not there is ENOENT to an open for writing or a removal, as it is there. So every
// component over it behaves as on a read-only medium: a lock file is not to be had there
// (TFileEnv::NoLockHere), a journal or a sweep finds nothing it may take, a save fails
// naming the file and saying why in the words given (WhyFailed), and nothing of the
// folder changes. Reads, and every step on a file
// outside the folder, are the base layer's.
//
// Which names lie inside is read from the names alone (made absolute from the current
// folder and cleaned of "." and ".."), not through the file system.
#include <string>

#include "base/fileenv.h"

class TReadOnlyFolderEnv : public TFileEnv {
 public:
  // base outlives this layer; why: what a save refused inside is told (empty: the words
  // of a read-only medium, fileio::ErrorText(EROFS)).
  TReadOnlyFolderEnv(TFileEnv& base, const std::string& folder, std::string why = {});

  // Whether fileName lies in the folder or below it (the folder itself included).
  bool Inside(const std::string& fileName) const;

  int ReadAll(const std::string& fileName, std::string& bytes) override { return base_.ReadAll(fileName, bytes); }
  int ReadOpen(int fd, std::string& bytes) override { return base_.ReadOpen(fd, bytes); }
  int StatOpen(int fd, TFileInfo& info) override { return base_.StatOpen(fd, info); }
  int Stat(const std::string& fileName, TFileInfo& info) override { return base_.Stat(fileName, info); }
  int Create(const std::string& fileName, unsigned mode, int& fd) override;
  int OpenAppend(const std::string& fileName, unsigned mode, int& fd) override;
  int SetMode(int fd, unsigned mode) override { return base_.SetMode(fd, mode); }
  int Write(int fd, std::string_view bytes) override { return base_.Write(fd, bytes); }
  int Sync(int fd) override { return base_.Sync(fd); }
  int Close(int fd) override { return base_.Close(fd); }
  int Rename(const std::string& from, const std::string& to) override;
  int SyncFolder(const std::string& folder) override { return base_.SyncFolder(folder); }
  int Remove(const std::string& fileName) override;
  int List(const std::string& folder, std::vector<std::string>& names) override { return base_.List(folder, names); }
  int Open(const std::string& fileName, bool writable, int& fd) override;
  int OpenLockFile(const std::string& fileName, int& fd) override;
  int WriteAt(int fd, std::int64_t position, std::string_view bytes) override {
    return base_.WriteAt(fd, position, bytes);
  }
  int WriteMapped(int fd, void* at, std::string_view bytes) override { return base_.WriteMapped(fd, at, bytes); }
  int Truncate(int fd, std::int64_t size) override { return base_.Truncate(fd, size); }
  int Link(const std::string& from, const std::string& to) override;
  int StartSync(int fd) override { return base_.StartSync(fd); }
  int Lock(int fd) override { return base_.Lock(fd); }
  bool IsStaleTemp(long pid, std::int64_t modifiedSeconds) override { return base_.IsStaleTemp(pid, modifiedSeconds); }
  // The words given for EROFS met inside; the base layer's otherwise.
  std::string WhyFailed(int err, const std::string& fileName) override;

 private:
  // EROFS for a name inside that is there, ENOENT for one that is not (or what looking
  // at it met).
  int Refused(const std::string& fileName);

  TFileEnv& base_;
  std::string folder_;  // absolute and clean, without a trailing '/'
  std::string why_;
};
