#include "minitable/mtshare.h"

#include "base/fileenv.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/exception.h"

namespace {

// Lock bytes far beyond any real file content.
constexpr off_t kLockBase = off_t(1) << 40;
enum LockByte { kHasRead = 0, kHasWrite = 1, kDenyRead = 2, kDenyWrite = 3, kChanges = 8 };

struct flock LockOn(LockByte b, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockBase + b;
  fl.l_len = 1;
  return fl;
}

bool OfdLock(int fd, LockByte b) {
  struct flock fl = LockOn(b, F_RDLCK);
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// True when another open file description holds a lock on the byte.
bool OthersHold(int fd, LockByte b) {
  struct flock fl = LockOn(b, F_WRLCK);
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return true;
  return fl.l_type != F_UNLCK;
}

}  // namespace

int OpenShared(TFileEnv& env, const std::string& path, unsigned mode) {
  unsigned access = mode & 3;
  unsigned share = mode & 0x70;
  int fd = -1;
  if (env.Open(path, access != 0, fd) != 0) return -1;
  bool read = access != 1;
  bool write = access != 0;
  bool denyRead = share == 0x10 || share == 0x30 || share == 0;
  bool denyWrite = share == 0x10 || share == 0x20 || share == 0;
  // Take our own marks first, then look for conflicting holders: two openers racing each
  // other both see the other's marks, so at worst both are refused and retry.
  bool ok = (!read || OfdLock(fd, kHasRead)) && (!write || OfdLock(fd, kHasWrite)) &&
            (!denyRead || OfdLock(fd, kDenyRead)) && (!denyWrite || OfdLock(fd, kDenyWrite));
  if (ok) {
    if ((read && OthersHold(fd, kDenyRead)) || (write && OthersHold(fd, kDenyWrite)) ||
        (denyRead && OthersHold(fd, kHasRead)) || (denyWrite && OthersHold(fd, kHasWrite)))
      ok = false;
  }
  if (!ok) {
    env.Close(fd);
    return -1;
  }
  return fd;
}

void LockChanges(int fd, bool exclusive) {
  struct flock fl = LockOn(kChanges, exclusive ? F_WRLCK : F_RDLCK);
  while (::fcntl(fd, F_OFD_SETLKW, &fl) != 0) {
    if (errno != EINTR) throw EInOutError(std::string("Lock error on table. ") + std::strerror(errno));
  }
}

void UnlockChanges(int fd) {
  struct flock fl = LockOn(kChanges, F_UNLCK);
  ::fcntl(fd, F_OFD_SETLK, &fl);
}
