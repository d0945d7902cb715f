#pragma once
// Unique temporary files and folders shared safely between running copies of the program.
//
// Everything lives under a private per-user root, <TMPDIR or /tmp>/personnel-<uid>, which is
// created with mode 0700 by an exclusive mkdir; an existing root is used only when it is a
// real folder owned by this user that no one else may enter. Choosing a name and creating the
// file is serialised across processes by a lock named "KESTOTEMP<n>" (an open-file-description
// lock on the file KESTOTEMP<n>.lock inside the root).

#include <string>

// The private temporary root (no trailing slash), created on demand. Raises EFCreateError
// when it cannot be created or when the existing path is not safe to use.
std::string TempRoot();

// Creates each missing folder of path, parents first, with mode 0700; folders that exist
// are left as they are. Raises EFCreateError naming the folder that cannot be made.
void ForcePrivateFolders(const std::string& path);

// A cross-process lock with a name, held from a successful TryLock until Unlock or
// destruction. Locks of the same name conflict between processes and also between two
// objects of one process.
class TNamedLock {
 public:
  TNamedLock() = default;
  ~TNamedLock() { Unlock(); }
  TNamedLock(const TNamedLock&) = delete;
  TNamedLock& operator=(const TNamedLock&) = delete;
  // True when the lock was taken; false when another holder has it. Raises EFCreateError
  // when the lock file cannot be opened.
  bool TryLock(const std::string& name);
  void Unlock();
  bool Locked() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Creates a new, empty, uniquely named file under the temporary root and returns its name.
// A template with a backslash (or slash), P\R, gives the file <root>/P<n>/R<k>[.Ext], where n
// is the number of the lock held while choosing (0..100) and the folder is created when
// missing; a template without one gives <root>/<k>[.Ext]. k is the first number free as a
// file or folder name. Raises EFCreateError only when the file itself cannot be created.
void CreateTempFile(const std::string& templ, const std::string& ext, std::string& fileName);
std::string CreateTempFile(const std::string& templ, const std::string& ext = "");
