/*
 * Finds removable drives and reports their size, free space and whether they are empty, either
 * from the running Linux system or from a plain folder that acts as a drive. TSystemMedia reads
 * the mount table, asks sysfs whether each block device is removable, and measures the survivors
 * with statvfs. TFolderDrive answers the same questions for one folder with a fixed capacity,
 * counting the files in it as used space. Neither keeps results between calls, so answers follow
 * mounts and files as they change. Failed measurements surface as EInOutError.
 */
#include "archive/removable.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/exception.h"
#include "base/stream.h"

namespace fs = std::filesystem;

namespace {

// Drops trailing slashes so that roots compare as text: "/mnt/usb//" becomes "/mnt/usb", while "/"
// stays as it is. Links and relative paths are not resolved.
std::string Normal(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Mount points in the mount table escape blanks, tabs, newlines and backslashes as \ooo.
std::string Unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The first digit stops at 3 so the value fits a byte (\377 is 255). A backslash without three
    // valid digits after it is copied unchanged.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' && s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      // For \040 this gives 0 * 64 + 4 * 8 + 0 = 32, a blank.
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  // A file that cannot be opened leaves the line empty, so callers see no error.
  std::getline(in, line);
  return line;
}

}  // namespace

// ---- TSystemMedia

TSystemMedia::TSystemMedia(std::string mountInfo, std::string sysRoot)
    : mountInfo_(std::move(mountInfo)), sysRoot_(std::move(sysRoot)) {}

bool TSystemMedia::DeviceIsRemovable(unsigned major, unsigned minor) {
  std::error_code ec;
  const fs::path link = fs::path(sysRoot_) / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor));
  // The entry in dev/block is a symlink. It must be resolved first, or the parent folder used
  // below would be dev/block instead of the disk.
  const fs::path dev = fs::canonical(link, ec);
  if (ec) return false;
  // A whole disk carries the flag itself; a partition has it on its disk, the folder above.
  fs::path flag = dev / "removable";
  if (!fs::exists(flag, ec) && fs::exists(dev / "partition", ec)) flag = dev.parent_path() / "removable";
  // A missing or unreadable flag counts as not removable.
  return ReadFirstLine(flag.string()) == "1";
}

// A device mounted at several points yields one entry for each of them.
std::vector<TSystemMedia::Mount> TSystemMedia::RemovableMounts() {
  std::vector<Mount> result;
  std::ifstream in(mountInfo_);
  std::string line;
  while (std::getline(in, line)) {
    // id parent major:minor root mount-point options [optional fields] - type source super-options
    std::istringstream fields(line);
    std::string id, parent, majmin, root, point, options, word;
    if (!(fields >> id >> parent >> majmin >> root >> point >> options)) continue;
    // The number of optional fields varies, so words are skipped up to the lone "-"; the type and
    // source follow it.
    while (fields >> word && word != "-") {
    }
    std::string type, source;
    fields >> type >> source;
    unsigned major = 0, minor = 0;
    // Major 0 belongs to mounts without a block device of their own, such as proc or tmpfs.
    if (std::sscanf(majmin.c_str(), "%u:%u", &major, &minor) != 2 || major == 0) continue;
    if (!DeviceIsRemovable(major, minor)) continue;
    result.push_back(Mount{Unescape(point), Unescape(source), major, minor});
  }
  return result;
}

std::vector<TDriveInfo> TSystemMedia::Drives() {
  std::vector<TDriveInfo> drives;
  for (const Mount& m : RemovableMounts()) {
    TDriveInfo d;
    d.root = m.root;
    d.device = m.device;
    try {
      Space(m.root, d.size, d.free);
    } catch (const EInOutError&) {
      continue;  // mounted but not reachable now
    }
    drives.push_back(d);
  }
  return drives;
}

bool TSystemMedia::IsRemovable(const std::string& root) {
  const std::string want = Normal(root);
  for (const Mount& m : RemovableMounts())
    if (Normal(m.root) == want) return true;
  return false;
}

void TSystemMedia::Space(const std::string& root, std::int64_t& size, std::int64_t& free) {
  struct statvfs st {};
  if (::statvfs(root.c_str(), &st) != 0)
    throw EInOutError("无法读取“" + root + "”的大小：" + fileio::ErrorText(errno));
  size = static_cast<std::int64_t>(st.f_blocks) * static_cast<std::int64_t>(st.f_frsize);
  // f_bavail leaves out blocks reserved for privileged users. Taking off kReserve can push a
  // nearly full drive below zero, hence the clamp.
  free = static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize) - kReserve;
  if (free < 0) free = 0;
}

bool TSystemMedia::IsEmpty(const std::string& root) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) throw EInOutError("无法读取文件夹“" + root + "”：" + fileio::ErrorText(ec.value()));
  for (const auto& entry : it) {
    if (entry.path().filename() == "lost+found") continue;  // made with every ext file system
    return false;
  }
  return true;
}

// ---- TFolderDrive

TFolderDrive::TFolderDrive(std::string folder, std::int64_t capacity)
    : folder_(Normal(std::move(folder))), capacity_(capacity) {}

std::vector<TDriveInfo> TFolderDrive::Drives() {
  TDriveInfo d;
  d.root = folder_;
  d.device = "folder drive";
  Space(folder_, d.size, d.free);
  return {d};
}

bool TFolderDrive::IsRemovable(const std::string& root) { return Normal(root) == folder_; }

void TFolderDrive::Space(const std::string& root, std::int64_t& size, std::int64_t& free) {
  if (!IsRemovable(root)) throw EInOutError("无法读取“" + root + "”的大小：没有这个驱动器");
  std::error_code ec;
  std::int64_t used = 0;
  // Failing to open or advance ends the loop with ec set, which the check below turns into an
  // exception.
  for (fs::recursive_directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) used += static_cast<std::int64_t>(it->file_size(ec));
  }
  if (ec) throw EInOutError("无法读取文件夹“" + folder_ + "”：" + fileio::ErrorText(ec.value()));
  size = capacity_;
  // Files may outgrow the capacity: with 1000 allowed and 1200 used, free is 0, not -200.
  free = capacity_ > used ? capacity_ - used : 0;
}

bool TFolderDrive::IsEmpty(const std::string& root) {
  if (!IsRemovable(root)) throw EInOutError("无法读取文件夹“" + root + "”：没有这个驱动器");
  std::error_code ec;
  fs::directory_iterator it(folder_, ec);
  if (ec) throw EInOutError("无法读取文件夹“" + folder_ + "”：" + fileio::ErrorText(ec.value()));
  // Here any entry counts as content, even a lost+found folder.
  return it == fs::directory_iterator();
}

std::shared_ptr<TRemovableMedia> SystemRemovableMedia() { return std::make_shared<TSystemMedia>(); }
