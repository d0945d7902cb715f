#include "exchange/workfolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/fileenv.h"
#include "base/tempfile.h"

namespace {

// A write lock on the whole of fd's file, held by the open file description; False when
// another holder has it.
bool LockFile(int fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

bool IsWorkFolderName(const std::string& name, const char* prefix) {
  const std::size_t n = std::strlen(prefix);
  if (name.size() <= n || name.compare(0, n, prefix) != 0) return false;
  for (std::size_t i = n; i < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

// Every file of the folder, the lock file last (so that a folder holding data always has
// it), then the folder; a step that fails is tried once more, and what still fails is left
// (the next start finds the folder stale).
void RemoveFolder(TFileEnv& env, const std::string& path) noexcept {
  std::vector<std::string> names;
  if (env.List(path, names) != 0 && env.List(path, names) != 0) return;
  std::stable_partition(names.begin(), names.end(), [](const std::string& n) { return n != kWorkFolderLockName; });
  for (const std::string& name : names)
    if (env.Remove(path + "/" + name) != 0) env.Remove(path + "/" + name);
  ::rmdir(path.c_str());
}

}  // namespace

TWorkFolder::TWorkFolder(TFileEnv& env) : env_(env) {
  // A fresh name from the temporary files, made a folder in place of the empty file.
  for (;;) {
    const std::string name = CreateTempFile("KESTOTEMP\\MOV", "");
    ::unlink(name.c_str());
    if (::mkdir(name.c_str(), 0700) == 0) {
      path_ = name;
      break;
    }
    if (errno != EEXIST) throw EFCreateError("不能建立临时工作目录“" + name + "”：" + std::strerror(errno));
  }
  std::string failure;
  int fd = -1;
  const int rc = env_.Create(File(kWorkFolderLockName), 0600, fd);
  if (rc != 0) {
    failure = std::strerror(rc);
  } else if (!LockFile(fd)) {
    failure = std::strerror(errno);
    env_.Close(fd);
  } else {
    lockFd_ = fd;
  }
  if (!failure.empty()) {
    Remove();
    throw EFCreateError("不能建立临时工作目录“" + File(kWorkFolderLockName) + "”：" + failure);
  }
}

TWorkFolder::~TWorkFolder() { Remove(); }

void TWorkFolder::Remove() noexcept {
  if (path_.empty()) return;
  if (lockFd_ >= 0) {
    env_.Close(lockFd_);
    lockFd_ = -1;
  }
  RemoveFolder(env_, path_);
  path_.clear();
}

int RemoveStaleWorkFolders(TFileEnv& env) {
  int removed = 0;
  std::string root;
  try {
    root = TempRoot();
  } catch (...) {
    return 0;
  }
  std::vector<std::string> groups;
  if (env.List(root, groups) != 0) return 0;
  for (const std::string& group : groups) {
    if (!IsWorkFolderName(group, "KESTOTEMP")) continue;
    std::vector<std::string> names;
    if (env.List(root + "/" + group, names) != 0) continue;
    for (const std::string& name : names) {
      if (!IsWorkFolderName(name, "MOV")) continue;
      const std::string path = root + "/" + group + "/" + name;
      TFileInfo info;
      if (env.Stat(path, info) != 0 || !info.IsFolder) continue;
      bool stale = false;
      const int fd = ::open((path + "/" + kWorkFolderLockName).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
      if (fd >= 0) {
        stale = LockFile(fd);  // the lock of a running run is held
        ::close(fd);           // and closing releases the lock just taken
      } else {
        // No lock file: a run stopped before making it (the folder is empty, and removing
        // an empty folder costs nothing), or older than the system's last start.
        stale = ::rmdir(path.c_str()) == 0 || env.IsStaleTemp(static_cast<long>(::getpid()), info.ModifiedSeconds);
      }
      if (!stale) continue;
      RemoveFolder(env, path);
      ++removed;
    }
  }
  return removed;
}
