/*
 * Puts a check of names in front of another file layer: steps that take a name and would write ask
 * Inside first, and either fail at once with an error number or go on to base_. Steps on an open
 * descriptor need no check, since no call here hands out a writable descriptor for a name inside.
 */
#include "base/readonlyfolder.h"

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

namespace {

// The name made absolute and clean, without a trailing '/' (but "/" itself).
std::string Clean(const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(name.empty() ? std::string(".") : name), ec);
  if (ec) p = fs::path(name);
  // Normalising keeps a final slash ("/a/x/../prog/" becomes "/a/prog/"), so the loop below strips
  // it; Inside relies on that.
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

// The folder is made absolute once, here, so a later change of the current folder does not move
// it; relative names are resolved at each call.
TReadOnlyFolderEnv::TReadOnlyFolderEnv(TFileEnv& base, const std::string& folder, std::string why)
    : base_(base), folder_(Clean(folder)), why_(std::move(why)) {}

bool TReadOnlyFolderEnv::Inside(const std::string& fileName) const {
  const std::string name = Clean(fileName);
  if (name.compare(0, folder_.size(), folder_) != 0) return false;
  // With folder_ "/a/prog", "/a/prog2/t" passes the prefix test but has '2' where a '/' must
  // follow. "/" already ends in its slash, so it is accepted separately.
  return name.size() == folder_.size() || folder_ == "/" || name[folder_.size()] == '/';
}

int TReadOnlyFolderEnv::Refused(const std::string& fileName) {
  TFileInfo info;
  const int err = base_.Stat(fileName, info);
  // ENOENT from Stat falls through to info.Exists; other errors are returned unchanged.
  return err && err != ENOENT ? err : info.Exists ? EROFS : ENOENT;
}

int TReadOnlyFolderEnv::Create(const std::string& fileName, unsigned mode, int& fd) {
  fd = -1;
  return Inside(fileName) ? EROFS : base_.Create(fileName, mode, fd);
}

int TReadOnlyFolderEnv::OpenAppend(const std::string& fileName, unsigned mode, int& fd) {
  fd = -1;
  return Inside(fileName) ? EROFS : base_.OpenAppend(fileName, mode, fd);
}

int TReadOnlyFolderEnv::Rename(const std::string& from, const std::string& to) {
  return Inside(from) || Inside(to) ? EROFS : base_.Rename(from, to);
}

int TReadOnlyFolderEnv::Remove(const std::string& fileName) {
  return Inside(fileName) ? Refused(fileName) : base_.Remove(fileName);
}

int TReadOnlyFolderEnv::Open(const std::string& fileName, bool writable, int& fd) {
  fd = -1;
  return writable && Inside(fileName) ? Refused(fileName) : base_.Open(fileName, writable, fd);
}

int TReadOnlyFolderEnv::OpenLockFile(const std::string& fileName, int& fd) {
  fd = -1;
  // A file held for writing (a lock file, a journal to finish): there is none to hold, or
  // the one there may not be written.
  return Inside(fileName) ? Refused(fileName) : base_.OpenLockFile(fileName, fd);
}

int TReadOnlyFolderEnv::Link(const std::string& from, const std::string& to) {
  return Inside(from) || Inside(to) ? EROFS : base_.Link(from, to);
}

std::string TReadOnlyFolderEnv::WhyFailed(int err, const std::string& fileName) {
  return err == EROFS && !why_.empty() && Inside(fileName) ? why_ : base_.WhyFailed(err, fileName);
}
