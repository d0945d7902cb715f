/*
 * Checks both kinds of removable media against files made in a scratch folder that is new for each
 * test and removed after it. The system media are given a made-up mount table and a made-up tree
 * of block devices, while the mount points named in the table are real folders, so sizes and
 * contents can be asked of the file system. One test reads the machine's own tables instead. The
 * capped folder is tested by adding files and watching its free figure fall.
 */
#include "archive/removable.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/exception.h"

namespace fs = std::filesystem;

namespace {

// The message of the EInOutError that fn raises ("" when it raises none).
template <class F>
std::string InOutErrorOf(F fn) {
  // Only EInOutError is caught; any other exception passes through and fails the test.
  try {
    fn();
  } catch (const EInOutError& e) {
    return e.what();
  }
  return "";
}

void WriteAll(const std::string& path, const std::string& bytes) {
  // The stream closes when the function returns, so the bytes can be seen by the check that
  // follows.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class RemovableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/removable-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // With an error code, a failed removal does not throw out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string dir_;
};

// A copy of the mount table and of the block device folders: a fixed disk, a removable disk
// with a partition, a removable disk used whole (mounted at a path with a blank), a bind
// mount of the fixed disk and a memory file system.
TEST_F(RemovableTest, SystemMediaAreTheMountsOfRemovableBlockDevices) {
  const std::string sys = dir_ + "/sys";
  // A null flag writes no removable file. Partitions are set up that way, so their answer has to
  // come from the disk folder above them.
  auto device = [&](const std::string& path, const char* removable, bool partition) {
    fs::create_directories(sys + "/devices/" + path);
    if (removable) WriteAll(sys + "/devices/" + path + "/removable", std::string(removable) + "\n");
    if (partition) WriteAll(sys + "/devices/" + path + "/partition", "1\n");
  };
  device("sda", "0", false);
  device("sda/sda1", nullptr, true);
  device("sdb", "1", false);
  device("sdb/sdb1", nullptr, true);
  device("sdc", "1", false);
  fs::create_directories(sys + "/dev/block");
  // The targets are relative to sys/dev/block, and each link is named by the major:minor pair in
  // the table's third field. 8:17 leads to sdb/sdb1, whose parent sdb holds the flag 1.
  fs::create_directory_symlink("../../devices/sda/sda1", sys + "/dev/block/8:1");
  fs::create_directory_symlink("../../devices/sdb/sdb1", sys + "/dev/block/8:17");
  fs::create_directory_symlink("../../devices/sdc", sys + "/dev/block/8:32");

  const std::string media = dir_ + "/media";
  for (const char* m : {"root", "usb", "whole disk", "bind"}) fs::create_directories(media + "/" + m);
  // The optional fields before the lone hyphen number none, one or two here, so the device cannot
  // be found at a fixed position. \040 is the table's octal escape for a blank.
  const std::string table =
      "21 1 8:1 / " + media + "/root rw,relatime shared:1 - ext4 /dev/sda1 rw\n" +
      "40 21 8:17 / " + media + "/usb rw,nosuid,nodev shared:30 - vfat /dev/sdb1 rw,fmask=0022\n" +
      "41 21 8:32 / " + media + "/whole\\040disk rw shared:31 master:2 - vfat /dev/sdc rw\n" +
      "42 21 8:1 /home " + media + "/bind rw - ext4 /dev/sda1 rw\n" +
      "43 21 0:45 / " + dir_ + " rw - tmpfs tmpfs rw\n" +
      "broken line\n";
  WriteAll(dir_ + "/mountinfo", table);

  TSystemMedia sm(dir_ + "/mountinfo", sys);
  std::vector<std::string> roots;
  for (const TDriveInfo& d : sm.Drives()) {
    roots.push_back(d.root);
    // The folders lie on whichever file system holds the scratch folder, so only bounds can be
    // checked, not exact figures.
    EXPECT_GT(d.size, 0);
    EXPECT_GE(d.free, 0);
    EXPECT_LE(d.free, d.size);
  }
  // The order is that of the table, and the blank comes back decoded.
  EXPECT_EQ(roots, (std::vector<std::string>{media + "/usb", media + "/whole disk"}));
  EXPECT_TRUE(sm.IsRemovable(media + "/usb"));
  EXPECT_TRUE(sm.IsRemovable(media + "/usb/"));
  EXPECT_TRUE(sm.IsRemovable(media + "/whole disk"));
  EXPECT_FALSE(sm.IsRemovable(media + "/root"));
  EXPECT_FALSE(sm.IsRemovable(media + "/bind"));
  EXPECT_FALSE(sm.IsRemovable(dir_));

  // An ext file system's lost+found does not make a disk hold files.
  EXPECT_TRUE(sm.IsEmpty(media + "/usb"));
  fs::create_directory(media + "/usb/lost+found");
  EXPECT_TRUE(sm.IsEmpty(media + "/usb"));
  WriteAll(media + "/usb/x", "x");
  EXPECT_FALSE(sm.IsEmpty(media + "/usb"));
  EXPECT_THROW(sm.IsEmpty(media + "/gone"), EInOutError);
  EXPECT_EQ(InOutErrorOf([&] { sm.IsEmpty(media + "/gone"); }), "无法读取文件夹“" + media + "/gone”：文件或文件夹不存在");
}

TEST_F(RemovableTest, MissingMountTableMeansNoMedia) {
  TSystemMedia sm(dir_ + "/no-such-file", dir_);
  EXPECT_TRUE(sm.Drives().empty());
  EXPECT_FALSE(sm.IsRemovable("/"));
}

// On a machine without removable media the loop body does not run, and the test shows only that
// reading the tables raises nothing.
TEST_F(RemovableTest, TheSystemsOwnTablesCanBeRead) {
  // Whatever is mounted here, asking must not fail.
  for (const TDriveInfo& d : SystemRemovableMedia()->Drives()) EXPECT_TRUE(SystemRemovableMedia()->IsRemovable(d.root));
}

TEST_F(RemovableTest, FolderDriveCountsItsFilesAgainstTheCap) {
  // The trailing slash has to be dropped, since Drives is expected to give dir_ without it.
  TFolderDrive drive(dir_ + "/", 1'000);
  std::int64_t size = 0, free = 0;
  EXPECT_TRUE(drive.IsRemovable(dir_));
  EXPECT_TRUE(drive.IsRemovable(dir_ + "/"));
  EXPECT_FALSE(drive.IsRemovable(dir_ + "/sub"));
  EXPECT_TRUE(drive.IsEmpty(dir_));
  drive.Space(dir_, size, free);
  EXPECT_EQ(size, 1'000);
  EXPECT_EQ(free, 1'000);

  WriteAll(dir_ + "/a", std::string(300, 'a'));
  fs::create_directory(dir_ + "/sub");
  WriteAll(dir_ + "/sub/b", std::string(200, 'b'));
  EXPECT_FALSE(drive.IsEmpty(dir_));
  drive.Space(dir_, size, free);
  // 1000 - 300 - 200 = 500: the file in the subfolder counts too.
  EXPECT_EQ(free, 500);
  WriteAll(dir_ + "/c", std::string(900, 'c'));
  drive.Space(dir_, size, free);
  // The files now hold 1400 bytes, 400 over the cap, and free stops at 0 instead of going
  // negative.
  EXPECT_EQ(free, 0);

  const std::vector<TDriveInfo> drives = drive.Drives();
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_EQ(drives[0].root, dir_);
  EXPECT_EQ(InOutErrorOf([&] { drive.Space(dir_ + "/sub", size, free); }), "无法读取“" + dir_ + "/sub”的大小：没有这个驱动器");
  EXPECT_EQ(InOutErrorOf([&] { drive.IsEmpty(dir_ + "/sub"); }), "无法读取文件夹“" + dir_ + "/sub”：没有这个驱动器");
}

}  // namespace
