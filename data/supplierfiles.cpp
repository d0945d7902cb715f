#include "data/supplierfiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "base/exception.h"

namespace {
TReplaceFaultHook& FaultHook() {
  static TReplaceFaultHook hook;
  return hook;
}

TFileSync& Sync() {
  static TFileSync sync;
  return sync;
}

int SyncFd(int fd) { return Sync() ? Sync()(fd) : ::fsync(fd); }

std::string Folder(const std::string& fileName) {
  auto slash = fileName.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : fileName.substr(0, slash == 0 ? 1 : slash);
}

std::string TempName(const std::string& fileName) {
  static unsigned counter = 0;
  return fileName + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
}

void WriteAll(const std::string& name, const std::string& bytes) {
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw EFCreateError("无法创建文件 " + name + ": " + std::strerror(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      throw EWriteError("写文件 " + name + " 失败: " + std::strerror(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (SyncFd(fd) != 0) {
    int err = errno;
    ::close(fd);
    throw EWriteError("写文件 " + name + " 失败: " + std::strerror(err));
  }
  if (::close(fd) != 0) throw EWriteError("写文件 " + name + " 失败: " + std::strerror(errno));
}

void SyncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  SyncFd(fd);
  ::close(fd);
}
}  // namespace

void CheckTableFileName(const std::string& name) {
  bool bad = name.empty() || name == "." || name == "..";
  for (unsigned char c : name)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) bad = true;
  if (bad) throw Exception("无效的表名: " + name);
}

void ReplaceFiles(const std::vector<TFileContent>& files) {
  std::vector<std::string> temps;
  try {
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (FaultHook()) FaultHook()(i, files[i].FileName);
      temps.push_back(TempName(files[i].FileName));
      WriteAll(temps.back(), files[i].Bytes);
    }
  } catch (...) {
    for (const auto& t : temps) ::unlink(t.c_str());
    throw;
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (::rename(temps[i].c_str(), files[i].FileName.c_str()) != 0) {
      int err = errno;
      for (std::size_t j = i; j < temps.size(); ++j) ::unlink(temps[j].c_str());
      throw EWriteError("无法替换文件 " + files[i].FileName + ": " + std::strerror(err));
    }
  }
  std::vector<std::string> folders;
  for (const auto& f : files) {
    std::string folder = Folder(f.FileName);
    bool seen = false;
    for (const auto& d : folders) seen = seen || d == folder;
    if (!seen) {
      folders.push_back(folder);
      SyncFolder(folder);
    }
  }
}

void ReplaceFile(const std::string& fileName, const std::string& bytes) { ReplaceFiles({{fileName, bytes}}); }

TFileSync SetFileSync(TFileSync sync) {
  TFileSync old = std::move(Sync());
  Sync() = std::move(sync);
  return old;
}

void SetReplaceFaultHook(TReplaceFaultHook hook) { FaultHook() = std::move(hook); }
