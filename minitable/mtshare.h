#pragma once
// Share-mode opens between processes.

#include <string>

// Opens a file with the access (low two bits: 0 read, 1 write, 2 read/write) and sharing
// (bits 4..6: 0x10 exclusive, 0x20 deny write, 0x30 deny read, 0x40 deny none) of a
// platform open mode. Sharing holds between processes and between separate opens in one
// process (open-file-description locks). Returns the descriptor, or -1 when the file
// cannot be opened or another holder's sharing excludes this open.
int OpenShared(const std::string& path, unsigned mode);
