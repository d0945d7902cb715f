/*
 * Creates uniquely named files in a private per-user folder, using named file locks to spread
 * concurrent callers over numbered subfolders. CreateTempFile first takes a free lock, whose
 * number becomes part of the folder name, then tries counters until an exclusive open succeeds.
 * Both the lock and the file paths start from TempRoot, which creates or checks the root on each
 * call. System call failures that are not part of normal contention surface as EFCreateError.
 */
#include "base/tempfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/exception.h"
#include "base/stream.h"

namespace {

constexpr int kLockNames = 101;  // KESTOTEMP0 .. KESTOTEMP100

// Reads errno at the moment of the call, so cleanup that may change errno has to save and restore
// it first, as TryLock does.
std::string ErrnoText() { return fileio::ErrorText(errno); }

// Checks that an existing path is a folder of ours that nobody else may enter.
void CheckPrivateFolder(const std::string& path) {
  struct stat st {};
  // lstat looks at the path itself, so a symbolic link fails the folder test below even when it
  // leads to a folder.
  if (::lstat(path.c_str(), &st) != 0)
    throw EFCreateError("无法使用临时文件夹“" + path + "”：" + ErrnoText());
  if (!S_ISDIR(st.st_mode))
    throw EFCreateError("无法使用临时文件夹“" + path + "”：它不是文件夹");
  if (st.st_uid != ::geteuid())
    throw EFCreateError("无法使用临时文件夹“" + path + "”：它属于另一个用户");
  // The mask covers the group and other bits: 0755 leaves 055 and is refused, 0700 leaves 0.
  if ((st.st_mode & 077) != 0)
    throw EFCreateError("无法使用临时文件夹“" + path + "”：其他用户也能打开它");
}

}  // namespace

void ForcePrivateFolders(const std::string& path) {
  // Starting at 1 skips the leading slash. "/a/b" is handled as "/a" and then "/a/b"; when no
  // slash is left, substr takes the whole path and the loop ends.
  for (std::size_t next = path.find('/', 1);; next = path.find('/', next + 1)) {
    const std::string part = path.substr(0, next);
    // A part ending in a slash comes from a doubled or trailing slash and was already handled
    // without it. EEXIST also covers a folder that another process has just made.
    if (!part.empty() && part.back() != '/' && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      throw EFCreateError("无法创建文件夹“" + part + "”：" + ErrnoText());
    if (next == std::string::npos) break;
  }
}

std::string TempRoot() {
  std::string base = "/tmp";
  // A relative TMPDIR is ignored, so the root does not depend on the current folder.
  if (const char* env = std::getenv("TMPDIR"); env != nullptr && env[0] == '/') base = env;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const std::string root = (base == "/" ? "" : base) + "/personnel-" + std::to_string(::geteuid());
  // mkdir succeeds only for the caller that really made the folder; whoever gets EEXIST must check
  // what is there.
  if (::mkdir(root.c_str(), 0700) == 0) {
    // The umask may have taken bits away from the owner; other users get none either way.
    if (::chmod(root.c_str(), 0700) != 0)
      throw EFCreateError("无法创建临时文件夹“" + root + "”：" + ErrnoText());
    return root;
  }
  if (errno != EEXIST)
    throw EFCreateError("无法创建临时文件夹“" + root + "”：" + ErrnoText());
  CheckPrivateFolder(root);
  return root;
}

bool TNamedLock::TryLock(const std::string& name) {
  // An object holds at most one lock, and the old one is given up even if the new attempt fails.
  Unlock();
  const std::string path = TempRoot() + "/" + name + ".lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw EFCreateError("无法打开锁文件“" + path + "”：" + ErrnoText());
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;  // the whole file
  int rc;
  do {
    // This call returns at once instead of waiting. The lock belongs to the open file description,
    // so a second open conflicts even within the same process; l_pid must be 0, which the braces
    // ensure.
    rc = ::fcntl(fd, F_OFD_SETLK, &fl);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // close may overwrite errno, so the lock error is kept aside. EAGAIN and EACCES mean that
    // another holder has the lock, which is an ordinary outcome.
    const int err = errno;
    ::close(fd);
    if (err == EAGAIN || err == EACCES) return false;
    errno = err;
    throw EFCreateError("无法锁定文件“" + path + "”：" + ErrnoText());
  }
  fd_ = fd;
  return true;
}

void TNamedLock::Unlock() {
  if (fd_ >= 0) {
    ::close(fd_);  // closing the last descriptor of the description releases the lock
    fd_ = -1;
  }
}

void CreateTempFile(const std::string& templ, const std::string& ext, std::string& fileName) {
  TNamedLock lock;
  int n = 0;
  // Waits without a time limit, moving to the next name after each refusal and from 100 back to 0.
  while (!lock.TryLock("KESTOTEMP" + std::to_string(n))) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    n = (n + 1) % kLockNames;
  }

  const std::string root = TempRoot();
  std::string prefix = root + "/";
  // Only the first folder gets the number: with n = 0, "WORK\SUB\X" becomes folder "WORK0/SUB" and
  // file prefix "X".
  const std::size_t sep = templ.find_first_of("\\/");
  if (sep != std::string::npos) {
    std::string folder = templ.substr(0, sep) + std::to_string(n);
    std::string rest = templ.substr(sep + 1);
    for (char& c : rest)
      if (c == '\\') c = '/';
    // Any folders inside the rest belong to the folder part as well.
    const std::size_t last = rest.rfind('/');
    if (last != std::string::npos) {
      folder += "/" + rest.substr(0, last);
      rest = rest.substr(last + 1);
    }
    ForcePrivateFolders(root + "/" + folder);
    prefix += folder + "/" + rest;
  }
  const std::string suffix = ext.empty() ? std::string() : "." + ext;

  // Files directly in the root are shared by holders of different locks, so it is O_EXCL that
  // finally decides who gets a name. Any existing entry, even a dangling link, gives EEXIST and
  // moves k on.
  for (long k = 0;; ++k) {
    const std::string candidate = prefix + std::to_string(k) + suffix;
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      ::close(fd);
      fileName = candidate;
      return;
    }
    if (errno != EEXIST)
      throw EFCreateError("无法创建文件“" + candidate + "”：" + ErrnoText());
  }
}

std::string CreateTempFile(const std::string& templ, const std::string& ext) {
  std::string name;
  CreateTempFile(templ, ext, name);
  return name;
}
