// The file system a device number stands for, read from the mount table,
// and its cache across a remount that hands the device number on.
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "file_systems.h"
#include "test_support.h"

namespace foldertest {
namespace {

using folderconnector::FileSystemNow;
using folderconnector::FileSystemOf;

std::string FileSystemOfPath(const std::string& path, bool fresh) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "stat failed: " + std::string(strerror(errno));
  return fresh ? FileSystemNow(st.st_dev) : FileSystemOf(st.st_dev);
}

TEST(FileSystems, AMountedDeviceGivesItsTypeAndSourceAndAnUnknownOneNothing) {
  const std::string root = FileSystemOfPath("/", true);
  const size_t space = root.find(' ');
  ASSERT_NE(space, std::string::npos) << root;
  EXPECT_GT(space, 0u) << root;
  EXPECT_LT(space + 1, root.size()) << root;
  EXPECT_EQ(root.find(' ', space + 1), std::string::npos) << root;
  EXPECT_EQ(FileSystemOfPath("/", false), root);
  EXPECT_EQ(FileSystemOfPath("/proc", false), "proc proc");

  const dev_t unknown = makedev(4095, 1048575);
  EXPECT_EQ(FileSystemNow(unknown), "");
  EXPECT_EQ(FileSystemOf(unknown), "");
}

// An unmount frees the device number and the next mount takes it: the
// cached answer follows the mount table.
TEST(FileSystems, TheCacheFollowsARemount) {
  ASSERT_EQ(geteuid(), 0u) << "mounting file systems needs root";
  testsupport::TempDir dir;
  const std::string point = dir.path() + "/point";
  ASSERT_EQ(mkdir(point.c_str(), 0755), 0);
  ASSERT_EQ(mount("first-share", point.c_str(), "tmpfs", 0, "size=1m"), 0) << strerror(errno);
  EXPECT_EQ(FileSystemOfPath(point, false), "tmpfs first-share");
  ASSERT_EQ(umount2(point.c_str(), MNT_DETACH), 0);
  ASSERT_EQ(mount("second-share", point.c_str(), "tmpfs", 0, "size=1m"), 0) << strerror(errno);
  EXPECT_EQ(FileSystemOfPath(point, false), "tmpfs second-share");
  EXPECT_EQ(FileSystemOfPath(point, true), "tmpfs second-share");
  umount2(point.c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace foldertest
