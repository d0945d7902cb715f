#pragma once
// For tests: points TMPDIR at a fresh scratch folder for the lifetime of the object, so
// that temporary files of the code under test land in a root no other test shares.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

class ScopedTmpDir {
 public:
  explicit ScopedTmpDir(const std::string& prefix = "test") {
    if (const char* old = std::getenv("TMPDIR")) oldTmp_ = old, hadTmp_ = true;
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
    dir_ = pattern;
    std::filesystem::create_directory(dir_ + "/tmp");
    ::setenv("TMPDIR", (dir_ + "/tmp").c_str(), 1);
  }
  ~ScopedTmpDir() {
    if (hadTmp_) ::setenv("TMPDIR", oldTmp_.c_str(), 1);
    else ::unsetenv("TMPDIR");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  ScopedTmpDir(const ScopedTmpDir&) = delete;
  ScopedTmpDir& operator=(const ScopedTmpDir&) = delete;

  // The scratch folder; TMPDIR is its "tmp" subfolder.
  const std::string& Dir() const { return dir_; }
  std::string TmpDir() const { return dir_ + "/tmp"; }

 private:
  std::string dir_;
  std::string oldTmp_;
  bool hadTmp_ = false;
};
