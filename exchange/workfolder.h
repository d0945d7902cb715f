#pragma once
// The private work folder of an exchange run: the tables of a generation before they are
// packed, or the unpacked members of a received package. It holds the person's data in
// clear, so it is made with mode 0700 under the user's private temporary root
// (<root>/KESTOTEMP<n>/MOV<k>) and removed with everything in it when the run ends, by
// whatever way it ends.
//
// While a run uses its folder it holds a lock on the file ".inuse" inside, made before any
// data and removed after all of it. RemoveStaleWorkFolders (called when the program starts)
// removes a folder whose lock is free, an empty folder without the file (a run stopped
// between the two), and one older than the system's last start.
//
//   TWorkFolder work(env);          // made now
//   work.Path();                    // "/tmp/personnel-1000/KESTOTEMP0/MOV3" (no trailing '/')
//   ...                             // removed by Remove() or the destructor
#include <string>

class TFileEnv;

inline constexpr const char* kWorkFolderLockName = ".inuse";

class TWorkFolder {
 public:
  // Makes the folder; raises EFCreateError when it cannot.
  explicit TWorkFolder(TFileEnv& env);
  ~TWorkFolder();
  TWorkFolder(const TWorkFolder&) = delete;
  TWorkFolder& operator=(const TWorkFolder&) = delete;

  const std::string& Path() const { return path_; }
  // path + "/" + name.
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Deletes every file of the folder (errors ignored), then the folder. Done once.
  void Remove() noexcept;

 private:
  TFileEnv& env_;
  std::string path_;
  int lockFd_ = -1;
};

// Removes the work folders of exchange runs that are over (crashed or killed) under the
// private temporary root; returns how many. Failures are ignored.
int RemoveStaleWorkFolders(TFileEnv& env);
