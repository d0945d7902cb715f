#pragma once
// Removable media that package volumes are written to and read from, behind an interface:
// the system's mounted removable file systems, or a folder with a size cap that stands in
// for a small drive in tests.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct TDriveInfo {
  std::string root;    // the folder the medium is reached at (its mount point)
  std::string device;  // the block device, or a description
  std::int64_t size = 0;
  std::int64_t free = 0;
};

class TRemovableMedia {
 public:
  virtual ~TRemovableMedia() = default;
  // The removable media mounted now.
  virtual std::vector<TDriveInfo> Drives() = 0;
  // Whether root is the folder of a mounted removable medium.
  virtual bool IsRemovable(const std::string& root) = 0;
  // Size of the medium and the bytes a new file may still take. Raises EInOutError when the
  // medium cannot be asked.
  virtual void Space(const std::string& root, std::int64_t& size, std::int64_t& free) = 0;
  // True when the medium holds no files.
  virtual bool IsEmpty(const std::string& root) = 0;
};

// The system's removable media: mounts from the mount table whose block device (or, for a
// partition, its disk) carries the removable flag. The two paths can be pointed at copies
// for tests.
class TSystemMedia : public TRemovableMedia {
 public:
  explicit TSystemMedia(std::string mountInfo = "/proc/self/mountinfo", std::string sysRoot = "/sys");
  std::vector<TDriveInfo> Drives() override;
  bool IsRemovable(const std::string& root) override;
  void Space(const std::string& root, std::int64_t& size, std::int64_t& free) override;
  bool IsEmpty(const std::string& root) override;

  // Room left unused on a real file system for its own bookkeeping when a volume fills it.
  static constexpr std::int64_t kReserve = 64 * 1024;

 private:
  struct Mount {
    std::string root, device;
    unsigned major = 0, minor = 0;
  };
  std::vector<Mount> RemovableMounts();
  bool DeviceIsRemovable(unsigned major, unsigned minor);

  std::string mountInfo_, sysRoot_;
};

// A stand-in drive: a folder whose size is capped. Free space is the cap less the bytes of
// every file below the folder.
class TFolderDrive : public TRemovableMedia {
 public:
  TFolderDrive(std::string folder, std::int64_t capacity);
  std::vector<TDriveInfo> Drives() override;
  bool IsRemovable(const std::string& root) override;
  void Space(const std::string& root, std::int64_t& size, std::int64_t& free) override;
  bool IsEmpty(const std::string& root) override;
  const std::string& Folder() const { return folder_; }

 private:
  std::string folder_;
  std::int64_t capacity_;
};

// The media object packages use unless they are given another one: the system's drives,
// read anew at each question (a new object each call; nothing is shared between callers).
std::shared_ptr<TRemovableMedia> SystemRemovableMedia();
