#pragma once
// Share-mode opens between processes, and the change lock of a table.

#include <string>

class TFileEnv;

// Opens a file with the access (low two bits: 0 read, 1 write, 2 read/write) and sharing
// (bits 4..6: 0x10 exclusive, 0x20 deny write, 0x30 deny read, 0x40 deny none) of a
// platform open mode. Sharing holds between processes and between separate opens in one
// process (open-file-description locks). Returns the descriptor, or -1 when the file
// cannot be opened or another holder's sharing excludes this open. The file is opened
// (and, when refused, closed) through env.
int OpenShared(TFileEnv& env, const std::string& path, unsigned mode);

// Whether an open with this mode lets others write the file while it is open.
inline bool OthersMayWrite(unsigned mode) {
  unsigned share = mode & 0x70;
  return share == 0x30 || share == 0x40;
}

// Whether an open with this mode keeps every other open out (it denies reading and
// writing): nobody else can read or change the table while it is open.
inline bool IsSoleOpen(unsigned mode) {
  unsigned share = mode & 0x70;
  return share == 0x10 || share == 0;
}

// The change lock on a file opened by OpenShared: a writer holds it exclusively (the
// descriptor open for writing) while it changes the table, a reader that shares the table
// with writers holds it shared while it reads. Both wait for the other side; a failure
// raises EInOutError.
void LockChanges(int fd, bool exclusive);
void UnlockChanges(int fd);
