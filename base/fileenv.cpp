#include "base/fileenv.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "base/exception.h"

namespace {

constexpr std::string_view kTempTag = ".tmp-";
// A temporary file name keeps at most this many bytes of its target's name, so that it
// stays within the 255 bytes a folder entry can have.
constexpr std::size_t kMaxTargetPart = 200;

using fileio::ErrorText;

[[noreturn]] void RaiseCreate(TFileEnv& env, const std::string& fileName, int err) {
  throw EFCreateError("无法创建文件“" + fileName + "”：" + env.WhyFailed(err, fileName));
}
[[noreturn]] void RaiseWrite(TFileEnv& env, const std::string& fileName, int err) {
  throw EWriteError("写入文件“" + fileName + "”时出错：" + env.WhyFailed(err, fileName));
}

std::string BaseName(const std::string& fileName) {
  const std::size_t slash = fileName.rfind('/');
  return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

std::string FolderPrefix(const std::string& fileName) {
  const std::size_t slash = fileName.rfind('/');
  return slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
}

// "." + the target's name (cut to kMaxTargetPart bytes) + ".tmp-".
std::string TempPrefix(const std::string& baseName) {
  return "." + baseName.substr(0, kMaxTargetPart) + std::string(kTempTag);
}

// Reads "<pid>-<hex>" at the end of a temporary file name; -1 when it is not one.
long TempPid(std::string_view name) {
  if (name.size() < 2 || name[0] != '.') return -1;
  const std::size_t tag = name.rfind(kTempTag);
  if (tag == std::string_view::npos || tag == 0) return -1;
  std::string_view rest = name.substr(tag + kTempTag.size());
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash > 9 || dash + 1 == rest.size()) return -1;
  long pid = 0;
  for (char c : rest.substr(0, dash)) {
    if (c < '0' || c > '9') return -1;
    pid = pid * 10 + (c - '0');
  }
  for (char c : rest.substr(dash + 1)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return -1;
  }
  return pid;
}

// Whether a lock failed with err because the file system or the system has no locks.
bool NoLocksHere(int err) { return err == ENOLCK || err == EINVAL || err == EOPNOTSUPP || err == ENOSYS; }

// A temporary file is readable by its owner only until it is in place: a half-written
// copy of a file is never open to others, whatever mode the file itself is to have.
constexpr unsigned kTempMode = 0600;

// The process's file-mode creation mask, read without changing it (0022 when unknown).
unsigned CreationMask() {
  std::ifstream in("/proc/self/status");
  std::string word;
  while (in >> word) {
    if (word == "Umask:") {
      unsigned mask = 0;
      in >> std::oct >> mask;
      return mask & 0777;
    }
  }
  return 022;
}

// Seconds since the epoch at which the system last started (0 when unknown).
std::int64_t BootTime() {
  std::ifstream in("/proc/stat");
  std::string word;
  while (in >> word) {
    if (word == "btime") {
      std::int64_t t = 0;
      in >> t;
      return t;
    }
  }
  return 0;
}

// Whether process pid may be the one that last wrote a file at modifiedSeconds: it is
// there and not a zombie (a killed process its parent has not reaped yet), and it started
// no later than the write (a process started after it has taken the pid of a writer that
// is gone). The start is read to the clock tick and the boot time to the second, so a
// start within two seconds after the write still counts as the writer's. Where the kernel
// shows no details of the process, whether it is there decides.
bool MayBeWriter(long pid, std::int64_t modifiedSeconds, std::int64_t boot) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!in || !std::getline(in, stat)) return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
  // "pid (name) state ppid ...": the name may hold anything; the fields follow its last
  // ')', the start (in clock ticks since the boot) being the 20th of them.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return true;
  std::istringstream fields(stat.substr(close + 1));
  std::string state, skipped;
  if (!(fields >> state)) return true;
  if (state == "Z" || state == "X" || state == "x") return false;
  for (int i = 0; i < 18; ++i) fields >> skipped;
  unsigned long long startTicks = 0;
  const long ticks = ::sysconf(_SC_CLK_TCK);
  if (!(fields >> startTicks) || boot <= 0 || ticks <= 0) return true;
  const std::int64_t started = boot + static_cast<std::int64_t>(startTicks / static_cast<unsigned long long>(ticks));
  return started <= modifiedSeconds + 2;
}

}  // namespace

const char* FileStepName(TFileStep step) {
  switch (step) {
    case TFileStep::Read: return "read";
    case TFileStep::Stat: return "stat";
    case TFileStep::Create: return "create";
    case TFileStep::OpenAppend: return "open-append";
    case TFileStep::SetMode: return "set-mode";
    case TFileStep::Write: return "write";
    case TFileStep::Sync: return "sync";
    case TFileStep::Close: return "close";
    case TFileStep::Rename: return "rename";
    case TFileStep::SyncFolder: return "sync-folder";
    case TFileStep::Remove: return "remove";
    case TFileStep::List: return "list";
    case TFileStep::Open: return "open";
    case TFileStep::WriteAt: return "write-at";
    case TFileStep::WriteMapped: return "write-mapped";
    case TFileStep::Truncate: return "truncate";
    case TFileStep::Link: return "link";
    case TFileStep::StartSync: return "start-sync";
    case TFileStep::Lock: return "lock";
  }
  return "?";
}

// ---- whole-file operations ------------------------------------------------------------------

std::string TFileEnv::ReadFile(const std::string& fileName) {
  std::string bytes;
  if (int err = ReadAll(fileName, bytes))
    throw EFOpenError("无法打开文件“" + fileName + "”：" + ErrorText(err));
  return bytes;
}

bool TFileEnv::ReadFileIfExists(const std::string& fileName, std::string& bytes) {
  bytes.clear();
  const int err = ReadAll(fileName, bytes);
  if (err == ENOENT) {
    bytes.clear();
    return false;
  }
  if (err) throw EFOpenError("无法打开文件“" + fileName + "”：" + ErrorText(err));
  return true;
}

std::string TFileEnv::NewTempName(const std::string& fileName) {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937 random(std::random_device{}());
  char tail[40];
  std::snprintf(tail, sizeof tail, "%ld-%04x%06x", static_cast<long>(::getpid()), counter++ & 0xFFFF,
                static_cast<unsigned>(random() & 0xFFFFFF));
  return FolderPrefix(fileName) + TempPrefix(BaseName(fileName)) + tail;
}

int TFileEnv::OpenTemp(const std::string& fileName, unsigned newMode, std::string& tempName, unsigned& finalMode) {
  TFileInfo old;
  if (int err = Stat(fileName, old); err && err != ENOENT) RaiseCreate(*this, fileName, err);
  if (old.Exists && old.IsFolder) RaiseCreate(*this, fileName, EISDIR);
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = NewTempName(fileName);
    int err = Create(temp, kTempMode, fd);
    if (!err) {
      // Locked from here to its rename or removal. A sweep that took the file before the
      // lock (it looked like a crashed writer's) removes it: another is made. Where there
      // are no locks the file is written unlocked, and sweeps leave it alone.
      err = Lock(fd);
      if (NoLocksHere(err)) err = 0;
      if (err) {
        Close(fd);
        fd = -1;
        if (err != ENOENT) Remove(temp);
      }
    }
    if ((err == EEXIST || err == EAGAIN || err == ENOENT) && attempt < 100) continue;
    if (err) RaiseCreate(*this, fileName, err);
  }
  finalMode = old.Exists ? old.Mode : newMode & ~CreationMask() & 07777;
  tempName = temp;
  return fd;
}

// The mode a finished file takes once in place (nothing to do when it is the temporary
// file's own).
int TFileEnv::TakeFinalMode(int fd, unsigned finalMode) { return finalMode == kTempMode ? 0 : SetMode(fd, finalMode); }

TTempFile TFileEnv::WriteTemp(const std::string& fileName, std::string_view bytes, unsigned newMode) {
  std::string temp;
  unsigned finalMode = 0;
  const int fd = OpenTemp(fileName, newMode, temp, finalMode);
  auto abandon = [&](int err) {
    Close(fd);
    Remove(temp);
    RaiseWrite(*this, fileName, err);
  };
  if (int err = Write(fd, bytes)) abandon(err);
  if (int err = Sync(fd)) abandon(err);
  // The caller renames it: whole and synced, it takes its mode now.
  if (int err = TakeFinalMode(fd, finalMode)) abandon(err);
  return TTempFile(*this, temp, fd);
}

TTempFile TFileEnv::ReplaceFileHeld(const std::string& fileName, std::string_view bytes, unsigned newMode) {
  TTempFile written = WriteTemp(fileName, bytes, newMode);
  if (int err = Rename(written.Name(), fileName)) {
    written.Release();
    Remove(written.Name());
    RaiseCreate(*this, fileName, err);
  }
  written.Renamed(fileName);
  SyncFolderOf(fileName);
  return written;
}

int TFileEnv::HoldFile(const std::string& fileName, TTempFile& held) {
  held.Release();
  int fd = -1;
  // Never through a symbolic link: what is held is the file of that name in its folder.
  if (int err = OpenLockFile(fileName, fd)) return err;
  const int err = Lock(fd);
  if (err && !NoLocksHere(err)) {
    Close(fd);
    return err;
  }
  // Held; where there are no locks, open all the same, for what it holds to be read.
  held = TTempFile(*this, fileName, fd);
  return err;
}

std::string TFileEnv::ReadHeld(const TTempFile& held) {
  std::string bytes;
  if (int err = held.fd_ < 0 ? EBADF : ReadOpen(held.fd_, bytes))
    throw EFOpenError("无法打开文件“" + held.Name() + "”：" + ErrorText(err));
  return bytes;
}

TFileInfo TFileEnv::HeldInfo(const TTempFile& held) {
  TFileInfo info;
  if (int err = held.fd_ < 0 ? EBADF : StatOpen(held.fd_, info))
    throw EFOpenError("无法打开文件“" + held.Name() + "”：" + ErrorText(err));
  return info;
}

int TFileEnv::HoldLockFile(const std::string& fileName, TTempFile& held) {
  held.Release();
  for (int attempt = 0;; ++attempt) {
    int fd = -1;
    // Never through a symlink: ELOOP, refused by the caller.
    int err = OpenLockFile(fileName, fd);
    // Made empty and exclusively: whoever makes it at the same time opens this one.
    if (err == ENOENT) err = Create(fileName, 0666, fd);
    if (err == EEXIST && attempt < 100) continue;
    if (err) return err;
    err = Lock(fd);
    if (err) Close(fd);
    // Removed from outside meanwhile: the file that now has the name is the lock file.
    if (err == ENOENT && attempt < 100) continue;
    if (err) return err;
    held = TTempFile(*this, fileName, fd);
    return 0;
  }
}

int TFileEnv::HoldCommitLock(const std::string& folder, int waitMs, TTempFile& held) {
  std::string name = folder.empty() ? std::string(".") : folder;
  if (name.back() != '/') name += '/';
  name += FolderCommitLockName;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(waitMs, 0));
  bool waited = false;
  for (;;) {
    const int err = HoldLockFile(name, held);
    if (err != EAGAIN || std::chrono::steady_clock::now() >= until) {
      if (waited && lockWait_) lockWait_(false);
      return err;
    }
    // Told before each pause, so that a window shows the wait and keeps its events going.
    waited = true;
    if (lockWait_) lockWait_(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void TFileEnv::ReplaceFile(const std::string& fileName, std::string_view bytes, unsigned newMode) {
  std::string temp;
  unsigned finalMode = 0;
  const int fd = OpenTemp(fileName, newMode, temp, finalMode);
  auto abandon = [&](int err, bool creating) {
    Close(fd);
    Remove(temp);
    if (creating) RaiseCreate(*this, fileName, err);
    RaiseWrite(*this, fileName, err);
  };
  if (int err = Write(fd, bytes)) abandon(err, false);
  if (int err = Sync(fd)) abandon(err, false);
  if (int err = Rename(temp, fileName)) abandon(err, true);
  // In place; from here a failure is raised with the new file there.
  int err = TakeFinalMode(fd, finalMode);
  const int closeErr = Close(fd);
  if (!err) err = closeErr;
  if (err) RaiseWrite(*this, fileName, err);
  SyncFolderOf(fileName);
}

void TFileEnv::AppendFile(const std::string& fileName, std::string_view bytes, unsigned newMode) {
  TFileInfo old;
  if (int err = Stat(fileName, old); err && err != ENOENT) RaiseWrite(*this, fileName, err);
  int fd = -1;
  if (int err = OpenAppend(fileName, newMode, fd)) RaiseCreate(*this, fileName, err);
  int err = Write(fd, bytes);
  if (!err) err = Sync(fd);
  const int closeErr = Close(fd);
  if (!err) err = closeErr;
  if (err) RaiseWrite(*this, fileName, err);
  if (!old.Exists) SyncFolderOf(fileName);
}

void TFileEnv::RenameFile(const std::string& from, const std::string& to) {
  if (int err = Rename(from, to)) RaiseWrite(*this, to, err);
}

void TFileEnv::SyncFolderOf(const std::string& fileName) {
  if (int err = SyncFolder(FolderOf(fileName))) RaiseWrite(*this, fileName, err);
}

void TFileEnv::RemoveFile(const std::string& fileName) {
  const int err = Remove(fileName);
  if (err && err != ENOENT) throw EWriteError("无法删除“" + fileName + "”：" + WhyFailed(err, fileName));
}

bool TFileEnv::CreateNewFile(const std::string& fileName, std::string_view bytes, unsigned newMode) {
  if (FileExists(fileName)) return false;
  TTempFile held = WriteTemp(fileName, bytes, newMode);
  const std::string& temp = held.Name();
  int err = Link(temp, fileName);
  if (err == EPERM || err == EOPNOTSUPP) {
    // A file system without hard links: the finished file is moved into place unless one
    // appeared meanwhile.
    err = FileExists(fileName) ? EEXIST : Rename(temp, fileName);
    if (!err) {
      SyncFolderOf(fileName);
      return true;
    }
  }
  Remove(temp);
  if (err == EEXIST) return false;
  if (err) RaiseCreate(*this, fileName, err);
  SyncFolderOf(fileName);
  return true;
}

bool TFileEnv::FileExists(const std::string& fileName) { return FileInfo(fileName).Exists; }

TFileInfo TFileEnv::FileInfo(const std::string& fileName) {
  TFileInfo info;
  Stat(fileName, info);
  return info;
}

TFileInfo TFileEnv::Look(const std::string& fileName) {
  TFileInfo info;
  const int err = Stat(fileName, info);
  if (err && err != ENOENT && err != ENOTDIR) throw EFOpenError("无法打开文件“" + fileName + "”：" + ErrorText(err));
  return info;
}

std::vector<std::string> TFileEnv::ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  if (int err = List(folder, names)) throw EFOpenError("无法打开文件夹“" + folder + "”：" + ErrorText(err));
  return names;
}

int TFileEnv::RemoveStale(const std::string& folder, std::string_view prefix) {
  std::vector<std::string> names;
  if (List(folder, names) != 0) return 0;
  const std::string dir = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  int removed = 0;
  for (const std::string& name : names) {
    if (name.compare(0, prefix.size(), prefix) != 0 || !IsTempName(name)) continue;
    // Only a plain file is opened: opening a pipe could wait for ever.
    TFileInfo info;
    if (Stat(dir + name, info) != 0 || !info.IsRegular) continue;
    // Stale when its lock is free: no writer holds it. Held, or where no lock can be had,
    // it stays. The lock is kept until the file is gone.
    int fd = -1;
    if (Open(dir + name, false, fd) != 0) continue;
    if (Lock(fd) == 0 && Remove(dir + name) == 0) ++removed;
    Close(fd);
  }
  return removed;
}

int TFileEnv::RemoveStaleTemps(const std::string& folder) { return RemoveStale(folder.empty() ? "." : folder, "."); }

int TFileEnv::RemoveStaleTempsOf(const std::string& fileName) {
  return RemoveStale(FolderOf(fileName), TempPrefix(BaseName(fileName)));
}

bool TFileEnv::IsTempName(std::string_view name) { return TempPid(name) >= 0; }

bool TFileEnv::NoLockHere(int err) { return NoLocksHere(err) || err == EROFS; }

std::string LockFileProblem(const std::string& fileName, int err) {
  // The words name only what is there: a lock file this user could not make is not there,
  // and what he may not write is its folder; one that is a folder is called one.
  struct stat st {};
  const bool there = ::lstat(fileName.c_str(), &st) == 0;
  if ((err == EACCES || err == EPERM) && !there)
    return "无法建立锁文件“" + fileName + "”（您没有在文件夹“" + TFileEnv::FolderOf(fileName) +
           "”中建立文件的权限）。请管理员允许您写入这个文件夹，然后再试。";
  if (err == EISDIR || (there && S_ISDIR(st.st_mode)))
    return "无法锁定“" + fileName +
           "”（它是一个文件夹，不是锁文件）。请关闭所有使用它所在文件夹的程序，删除这个文件夹后再试（程序会重新建立锁文件）。";
  std::string why, then;
  switch (err) {
    case ELOOP:
      why = "它是一个符号链接，锁文件不能是符号链接";
      break;
    case EACCES:
    case EPERM:
      why = "没有以写入方式打开或建立它的权限";
      break;
    default:
      why = ErrorText(err);
      break;
  }
  switch (err) {
    case ELOOP:
    case EEXIST:
    case ENXIO:
    case ENODEV:
      then = "请关闭所有使用此文件夹的程序，删除这个文件后再试（程序会重新建立它）";
      break;
    case EACCES:
    case EPERM:
      then = "请关闭所有使用此文件夹的程序，删除这个文件或请管理员把它交给您，然后再试（程序会重新建立它）";
      break;
    case ENOENT:
    case ENOTDIR:
      then = "请检查文件夹是否存在";
      break;
    default:
      then = "请检查磁盘和文件夹后再试";
      break;
  }
  return "无法锁定文件“" + fileName + "”（" + why + "）。" + then + "。";
}

std::string TFileEnv::WhyFailed(int err, const std::string&) { return ErrorText(err); }

std::string TFileEnv::FolderOf(const std::string& fileName) {
  const std::size_t slash = fileName.rfind('/');
  if (slash == std::string::npos) return ".";
  return fileName.substr(0, slash == 0 ? 1 : slash);
}

// ---- the steps on the real file system ---------------------------------------------------

int TFileEnv::ReadAll(const std::string& fileName, std::string& bytes) {
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return EISDIR;
  }
  bytes.clear();
  // The whole file in one allocation: growing the text chunk by chunk copies a large file
  // several times over.
  if (S_ISREG(st.st_mode) && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    int err = 0;
    const std::int64_t n = fileio::ReadFully(fd, buf, sizeof buf, -1, &err);
    bytes.append(buf, static_cast<std::size_t>(n));
    if (err) {
      ::close(fd);
      return err;
    }
    if (n < static_cast<std::int64_t>(sizeof buf)) break;
  }
  ::close(fd);
  return 0;
}

int TFileEnv::ReadOpen(int fd, std::string& bytes) {
  bytes.clear();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (S_ISREG(st.st_mode) && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (std::int64_t at = 0;;) {
    int err = 0;
    const std::int64_t n = fileio::ReadFully(fd, buf, sizeof buf, at, &err);
    bytes.append(buf, static_cast<std::size_t>(n));
    if (err) return err;
    if (n < static_cast<std::int64_t>(sizeof buf)) return 0;
    at += n;
  }
}

namespace {
void FillInfo(const struct stat& st, TFileInfo& info) {
  info.Exists = true;
  info.IsFolder = S_ISDIR(st.st_mode);
  info.IsRegular = S_ISREG(st.st_mode);
  info.IsLink = S_ISLNK(st.st_mode);
  info.Mode = st.st_mode & 07777;
  info.Links = static_cast<std::int64_t>(st.st_nlink);
  info.Device = static_cast<std::uint64_t>(st.st_dev);
  info.Inode = static_cast<std::uint64_t>(st.st_ino);
  info.Size = st.st_size;
  info.ModifiedSeconds = st.st_mtim.tv_sec;
}
}  // namespace

int TFileEnv::StatOpen(int fd, TFileInfo& info) {
  info = {};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  FillInfo(st, info);
  return 0;
}

int TFileEnv::Stat(const std::string& fileName, TFileInfo& info) {
  info = {};
  struct stat st {};
  if (::stat(fileName.c_str(), &st) != 0) return errno;
  FillInfo(st, info);
  return 0;
}

int TFileEnv::StatLink(const std::string& fileName, TFileInfo& info) {
  info = {};
  struct stat st {};
  if (::lstat(fileName.c_str(), &st) != 0) return errno;
  FillInfo(st, info);
  return 0;
}

int TFileEnv::Create(const std::string& fileName, unsigned mode, int& fd) {
  fd = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode));
  return fd < 0 ? errno : 0;
}

int TFileEnv::OpenAppend(const std::string& fileName, unsigned mode, int& fd) {
  fd = ::open(fileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, static_cast<mode_t>(mode));
  return fd < 0 ? errno : 0;
}

int TFileEnv::SetMode(int fd, unsigned mode) { return ::fchmod(fd, static_cast<mode_t>(mode)) == 0 ? 0 : errno; }

int TFileEnv::Write(int fd, std::string_view bytes) {
  return fileio::WriteFully(fd, bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

int TFileEnv::Open(const std::string& fileName, bool writable, int& fd) {
  fd = ::open(fileName.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  return fd < 0 ? errno : 0;
}

int TFileEnv::OpenLockFile(const std::string& fileName, int& fd) {
  fd = ::open(fileName.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  return fd < 0 ? errno : 0;
}

int TFileEnv::WriteAt(int fd, std::int64_t position, std::string_view bytes) {
  return fileio::WriteFully(fd, bytes.data(), static_cast<std::int64_t>(bytes.size()), position);
}

int TFileEnv::WriteMapped(int, void* at, std::string_view bytes) {
  std::memcpy(at, bytes.data(), bytes.size());
  return 0;
}

int TFileEnv::Truncate(int fd, std::int64_t size) { return ::ftruncate(fd, size) == 0 ? 0 : errno; }

int TFileEnv::Link(const std::string& from, const std::string& to) {
  return ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int TFileEnv::Sync(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

int TFileEnv::StartSync(int fd) {
  return ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) == 0 ? 0 : errno;
}

int TFileEnv::Close(int fd) { return ::close(fd) == 0 ? 0 : errno; }

int TFileEnv::Rename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int TFileEnv::SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = ::fsync(fd) == 0 ? 0 : errno;
  // Some file systems cannot sync a folder; their renames are as durable as they get.
  if (err == EINVAL || err == ENOTSUP) err = 0;
  ::close(fd);
  return err;
}

int TFileEnv::Remove(const std::string& fileName) { return ::unlink(fileName.c_str()) == 0 ? 0 : errno; }

int TFileEnv::List(const std::string& folder, std::vector<std::string>& names) {
  names.clear();
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return errno;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return 0;
}

int TFileEnv::Lock(int fd) {
  const int access = ::fcntl(fd, F_GETFL);
  if (access < 0) return errno;
  struct flock lock {};
  lock.l_type = (access & O_ACCMODE) == O_RDONLY ? F_RDLCK : F_WRLCK;
  lock.l_whence = SEEK_SET;  // from the start, l_len 0: the whole file, however it grows
  if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) return errno == EACCES ? EAGAIN : errno;
  // A file removed meanwhile is locked in vain.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  return st.st_nlink == 0 ? ENOENT : 0;
}

bool TFileEnv::IsStaleTemp(long pid, std::int64_t modifiedSeconds) {
  static const std::int64_t boot = BootTime();
  if (boot > 0 && modifiedSeconds < boot) return true;
  if (pid <= 0) return true;
  return !MayBeWriter(pid, modifiedSeconds, boot);
}

TFileEnv& DefaultFileEnv() {
  static TFileEnv env;
  return env;
}

// ---- a held temporary file --------------------------------------------------------------

TTempFile& TTempFile::operator=(TTempFile&& other) noexcept {
  if (this != &other) {
    Release();
    env_ = other.env_;
    name_ = std::move(other.name_);
    fd_ = other.fd_;
    other.fd_ = -1;
    other.name_.clear();
  }
  return *this;
}

void TTempFile::Release() noexcept {
  if (fd_ >= 0 && env_) env_->Close(fd_);
  fd_ = -1;
}

// ---- atomic file stream ---------------------------------------------------------------------

TAtomicFileStream::TAtomicFileStream(std::string fileName, TFileEnv& env, unsigned newMode)
    : env_(env), fileName_(std::move(fileName)) {
  fd_ = env_.OpenTemp(fileName_, newMode, temp_, finalMode_);
}

TAtomicFileStream::~TAtomicFileStream() { Discard(); }

void TAtomicFileStream::Require() const {
  if (fd_ < 0) throw EStreamError("The file \"" + fileName_ + "\" is already closed");
}

std::int64_t TAtomicFileStream::Read(void* buffer, std::int64_t count) {
  Require();
  return fileio::ReadFully(fd_, buffer, count);
}

std::int64_t TAtomicFileStream::Write(const void* buffer, std::int64_t count) {
  Require();
  if (count <= 0) return 0;
  if (int err = env_.Write(fd_, std::string_view(static_cast<const char*>(buffer), static_cast<std::size_t>(count))))
    RaiseWrite(env_, fileName_, err);
  return count;
}

std::int64_t TAtomicFileStream::Seek(std::int64_t offset, SeekOrigin origin) {
  Require();
  const int whence = origin == SeekOrigin::Beginning ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
  const off_t r = ::lseek(fd_, offset, whence);
  if (r < 0) throw EStreamError("无法移动文件“" + fileName_ + "”中的读写位置：" + fileio::ErrorText(errno));
  return r;
}

void TAtomicFileStream::SetSize(std::int64_t size) {
  Require();
  if (int err = env_.Truncate(fd_, size)) RaiseWrite(env_, fileName_, err);
  if (Position() > size) SetPosition(size);
}

void TAtomicFileStream::Commit() {
  Require();
  const int fd = fd_;
  fd_ = -1;
  int err = env_.Sync(fd);
  if (!err) err = env_.Rename(temp_, fileName_);
  if (err) {
    env_.Close(fd);
    env_.Remove(temp_);
    temp_.clear();
    RaiseWrite(env_, fileName_, err);
  }
  temp_.clear();
  // In place; from here a failure is raised with the new file there.
  err = env_.TakeFinalMode(fd, finalMode_);
  const int closeErr = env_.Close(fd);
  if (!err) err = closeErr;
  if (err) RaiseWrite(env_, fileName_, err);
  env_.SyncFolderOf(fileName_);
}

void TAtomicFileStream::Discard() {
  if (fd_ >= 0) env_.Close(fd_);
  fd_ = -1;
  if (!temp_.empty()) env_.Remove(temp_);
  temp_.clear();
}

// ---- a batch of atomic files -------------------------------------------------------------

TAtomicFileBatch::TAtomicFileBatch(TFileEnv& env, std::size_t maxFiles)
    : env_(env), maxFiles_(maxFiles == 0 ? 1 : maxFiles) {}

TAtomicFileBatch::~TAtomicFileBatch() { Discard(); }

void TAtomicFileBatch::Add(TAtomicFileStream& stream) {
  stream.Require();
  TWaiting file{stream.fd_, std::move(stream.temp_), stream.fileName_, stream.finalMode_};
  stream.fd_ = -1;
  stream.temp_.clear();
  // Only a head start: a failure here is met again by the Sync of the Commit.
  env_.StartSync(file.fd);
  files_.push_back(std::move(file));
  if (files_.size() >= maxFiles_) Commit();
}

void TAtomicFileBatch::Commit() {
  std::vector<TWaiting> files = std::move(files_);
  files_.clear();
  int firstErr = 0;
  std::string firstName;
  auto failed = [&](const TWaiting& f, int err) {
    if (!firstErr) {
      firstErr = err;
      firstName = f.fileName;
    }
  };
  auto drop = [&](TWaiting& f, int err) {
    env_.Close(f.fd);
    f.fd = -1;
    env_.Remove(f.temp);
    f.temp.clear();
    failed(f, err);
  };
  for (TWaiting& f : files)
    if (int err = env_.Sync(f.fd)) drop(f, err);
  std::vector<const TWaiting*> folders;  // the first file put in place in each folder
  for (TWaiting& f : files) {
    if (f.temp.empty()) continue;
    if (int err = env_.Rename(f.temp, f.fileName)) {
      drop(f, err);
      continue;
    }
    // In place: the file takes its mode; a failure is raised with the file there.
    int err = env_.TakeFinalMode(f.fd, f.finalMode);
    const int closeErr = env_.Close(f.fd);
    f.fd = -1;
    if (err || closeErr) failed(f, err ? err : closeErr);
    const std::string folder = TFileEnv::FolderOf(f.fileName);
    auto same = [&](const TWaiting* g) { return TFileEnv::FolderOf(g->fileName) == folder; };
    if (std::none_of(folders.begin(), folders.end(), same)) folders.push_back(&f);
  }
  for (const TWaiting* f : folders)
    if (int err = env_.SyncFolder(TFileEnv::FolderOf(f->fileName))) failed(*f, err);
  if (firstErr) RaiseWrite(env_, firstName, firstErr);
}

void TAtomicFileBatch::Discard() {
  for (TWaiting& f : files_) {
    env_.Close(f.fd);
    env_.Remove(f.temp);
  }
  files_.clear();
}

// ---- the fault environment ----------------------------------------------------------------

void TFaultFileEnv::SetHook(THook hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  hook_ = std::move(hook);
}

TFaultFileEnv::THook TFaultFileEnv::FailAt(int index, int error) {
  return [index, error](int i, TFileStep, const std::string&) { return i == index ? error : 0; };
}

int TFaultFileEnv::StepCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(steps_.size());
}

std::vector<std::pair<TFileStep, std::string>> TFaultFileEnv::Steps() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return steps_;
}

void TFaultFileEnv::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  steps_.clear();
}

int TFaultFileEnv::See(TFileStep step, const std::string& path) {
  THook hook;
  int index;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    index = static_cast<int>(steps_.size());
    steps_.emplace_back(step, path);
    hook = hook_;
  }
  return hook ? hook(index, step, path) : 0;
}

std::string TFaultFileEnv::PathOf(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = open_.find(fd);
  return it == open_.end() ? std::string() : it->second;
}

int TFaultFileEnv::ReadAll(const std::string& fileName, std::string& bytes) {
  if (int err = See(TFileStep::Read, fileName)) return err;
  return base_.ReadAll(fileName, bytes);
}

int TFaultFileEnv::ReadOpen(int fd, std::string& bytes) {
  bytes.clear();
  if (int err = See(TFileStep::Read, PathOf(fd))) return err;
  return base_.ReadOpen(fd, bytes);
}

int TFaultFileEnv::StatOpen(int fd, TFileInfo& info) {
  info = {};
  if (int err = See(TFileStep::Stat, PathOf(fd))) return err;
  return base_.StatOpen(fd, info);
}

int TFaultFileEnv::Stat(const std::string& fileName, TFileInfo& info) {
  info = {};
  if (int err = See(TFileStep::Stat, fileName)) return err;
  return base_.Stat(fileName, info);
}

int TFaultFileEnv::StatLink(const std::string& fileName, TFileInfo& info) {
  info = {};
  if (int err = See(TFileStep::Stat, fileName)) return err;
  return base_.StatLink(fileName, info);
}

int TFaultFileEnv::SeenOpen(TFileStep step, const std::string& fileName, int& fd, const std::function<int()>& open) {
  fd = -1;
  if (int err = See(step, fileName)) return err;
  const int err = open();
  if (!err) {
    std::lock_guard<std::mutex> lock(mutex_);
    open_[fd] = fileName;
  }
  return err;
}

int TFaultFileEnv::Create(const std::string& fileName, unsigned mode, int& fd) {
  return SeenOpen(TFileStep::Create, fileName, fd, [&] { return base_.Create(fileName, mode, fd); });
}

int TFaultFileEnv::OpenAppend(const std::string& fileName, unsigned mode, int& fd) {
  return SeenOpen(TFileStep::OpenAppend, fileName, fd, [&] { return base_.OpenAppend(fileName, mode, fd); });
}

int TFaultFileEnv::SetMode(int fd, unsigned mode) {
  if (int err = See(TFileStep::SetMode, PathOf(fd))) return err;
  return base_.SetMode(fd, mode);
}

int TFaultFileEnv::Write(int fd, std::string_view bytes) {
  if (int err = See(TFileStep::Write, PathOf(fd))) return err;
  return base_.Write(fd, bytes);
}

int TFaultFileEnv::Sync(int fd) {
  if (int err = See(TFileStep::Sync, PathOf(fd))) return err;
  return syncEnabled_ ? base_.Sync(fd) : 0;
}

int TFaultFileEnv::Close(int fd) {
  const int err = See(TFileStep::Close, PathOf(fd));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open_.erase(fd);
  }
  const int closeErr = base_.Close(fd);
  return err ? err : closeErr;
}

int TFaultFileEnv::Rename(const std::string& from, const std::string& to) {
  if (int err = See(TFileStep::Rename, to)) return err;
  return base_.Rename(from, to);
}

int TFaultFileEnv::SyncFolder(const std::string& folder) {
  if (int err = See(TFileStep::SyncFolder, folder)) return err;
  return syncEnabled_ ? base_.SyncFolder(folder) : 0;
}

int TFaultFileEnv::Remove(const std::string& fileName) {
  if (int err = See(TFileStep::Remove, fileName)) return err;
  return base_.Remove(fileName);
}

int TFaultFileEnv::Open(const std::string& fileName, bool writable, int& fd) {
  return SeenOpen(TFileStep::Open, fileName, fd, [&] { return base_.Open(fileName, writable, fd); });
}

int TFaultFileEnv::OpenLockFile(const std::string& fileName, int& fd) {
  return SeenOpen(TFileStep::Open, fileName, fd, [&] { return base_.OpenLockFile(fileName, fd); });
}

int TFaultFileEnv::WriteAt(int fd, std::int64_t position, std::string_view bytes) {
  if (int err = See(TFileStep::WriteAt, PathOf(fd))) return err;
  return base_.WriteAt(fd, position, bytes);
}

int TFaultFileEnv::WriteMapped(int fd, void* at, std::string_view bytes) {
  if (int err = See(TFileStep::WriteMapped, PathOf(fd))) return err;
  return base_.WriteMapped(fd, at, bytes);
}

int TFaultFileEnv::Truncate(int fd, std::int64_t size) {
  if (int err = See(TFileStep::Truncate, PathOf(fd))) return err;
  return base_.Truncate(fd, size);
}

int TFaultFileEnv::Link(const std::string& from, const std::string& to) {
  if (int err = See(TFileStep::Link, to)) return err;
  return base_.Link(from, to);
}

int TFaultFileEnv::StartSync(int fd) {
  if (int err = See(TFileStep::StartSync, PathOf(fd))) return err;
  return syncEnabled_ ? base_.StartSync(fd) : 0;
}

int TFaultFileEnv::Lock(int fd) {
  if (int err = See(TFileStep::Lock, PathOf(fd))) return err;
  return base_.Lock(fd);
}

int TFaultFileEnv::List(const std::string& folder, std::vector<std::string>& names) {
  names.clear();
  if (int err = See(TFileStep::List, folder)) return err;
  return base_.List(folder, names);
}
