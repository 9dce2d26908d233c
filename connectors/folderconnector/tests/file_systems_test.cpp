// The file system a file lies on, read from the mount table, its cache
// across a remount that hands the mount's numbers on, and how a recorded
// file system compares with the one now.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_systems.h"
#include "test_support.h"

namespace foldertest {
namespace {

using folderconnector::FileSystemNow;
using folderconnector::FileSystemOf;
using folderconnector::SameFileSystem;

std::string FileSystemOfPath(const std::string& path, bool fresh) {
  int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return "open failed: " + std::string(strerror(errno));
  std::string found = fresh ? FileSystemNow(fd) : FileSystemOf(fd);
  close(fd);
  return found;
}

TEST(FileSystems, AFileGivesTheTypeSourceRootAndMountPointOfItsMount) {
  EXPECT_EQ(FileSystemOfPath("/proc", false), "proc proc / /proc");
  EXPECT_EQ(FileSystemOfPath("/proc/self", true), "proc proc / /proc");
  const std::string root = FileSystemOfPath("/", true);
  EXPECT_EQ(FileSystemOfPath("/", false), root);
  const size_t point = root.rfind(" / /");
  EXPECT_EQ(point + 4, root.size()) << root;
  EXPECT_EQ(FileSystemNow(-1), "");
  EXPECT_EQ(FileSystemOf(-1), "");
}

// An unmount frees the mount's numbers and the next mount may take them:
// the cached answer follows the mount table.
TEST(FileSystems, TheCacheFollowsARemount) {
  ASSERT_EQ(geteuid(), 0u) << "mounting file systems needs root";
  testsupport::TempDir dir;
  const std::string point = dir.path() + "/point";
  ASSERT_EQ(mkdir(point.c_str(), 0755), 0);
  ASSERT_EQ(mount("first-share", point.c_str(), "tmpfs", 0, "size=1m"), 0) << strerror(errno);
  EXPECT_EQ(FileSystemOfPath(point, false), "tmpfs first-share / " + point);
  ASSERT_EQ(umount2(point.c_str(), MNT_DETACH), 0);
  ASSERT_EQ(mount("second-share", point.c_str(), "tmpfs", 0, "size=1m"), 0) << strerror(errno);
  EXPECT_EQ(FileSystemOfPath(point, false), "tmpfs second-share / " + point);
  EXPECT_EQ(FileSystemOfPath(point, true), "tmpfs second-share / " + point);
  umount2(point.c_str(), MNT_DETACH);
}

// What type and source alone cannot tell apart: a bind mount of a directory
// of the same file system, and a tmpfs inside a tmpfs of the same source.
TEST(FileSystems, BindMountsAndNestedMountsOfOneSourceAreToldApart) {
  ASSERT_EQ(geteuid(), 0u) << "mounting file systems needs root";
  testsupport::TempDir dir;
  const std::string outer = dir.path() + "/outer";
  ASSERT_EQ(mkdir(outer.c_str(), 0755), 0);
  ASSERT_EQ(mount("tmpfs", outer.c_str(), "tmpfs", 0, "size=1m"), 0) << strerror(errno);
  const std::string inner = outer + "/inner";
  const std::string source = outer + "/source dir";
  const std::string bound = outer + "/bound";
  for (const std::string& d : {inner, source, bound}) ASSERT_EQ(mkdir(d.c_str(), 0755), 0) << d;
  const std::string outerNow = FileSystemOfPath(inner, true);
  ASSERT_EQ(mount("tmpfs", inner.c_str(), "tmpfs", 0, "size=1m"), 0) << strerror(errno);
  ASSERT_EQ(mount(source.c_str(), bound.c_str(), nullptr, MS_BIND, nullptr), 0) << strerror(errno);

  EXPECT_EQ(outerNow, "tmpfs tmpfs / " + outer);
  EXPECT_EQ(FileSystemOfPath(inner, false), "tmpfs tmpfs / " + inner);
  // A blank is escaped as the mount table writes it.
  EXPECT_EQ(FileSystemOfPath(bound, false), "tmpfs tmpfs /source\\040dir " + outer + "/bound");
  EXPECT_FALSE(SameFileSystem(FileSystemOfPath(inner, true), outerNow));
  EXPECT_FALSE(SameFileSystem(FileSystemOfPath(bound, true), outerNow));
  umount2(bound.c_str(), MNT_DETACH);
  umount2(inner.c_str(), MNT_DETACH);
  EXPECT_EQ(FileSystemOfPath(inner, false), outerNow);
  EXPECT_EQ(FileSystemOfPath(bound, false), outerNow);
  umount2(outer.c_str(), MNT_DETACH);
}

TEST(FileSystems, ARecordedFileSystemComparesByWhatItNames) {
  const struct {
    const char* recorded;
    const char* now;
    bool same;
  } cases[] = {
      {"ext4 /dev/sda1 / /", "ext4 /dev/sda1 / /", true},
      {"ext4 /dev/sda1 / /srv", "ext4 /dev/sda1 / /", false},      // a share's mount point
      {"ext4 /dev/sda1 /data /srv", "ext4 /dev/sda1 / /", false},  // a bind mount
      {"tmpfs tmpfs / /srv/a/b", "tmpfs tmpfs / /srv/a", false},   // nested, one source
      {"tmpfs share", "tmpfs share / /srv", true},                 // recorded before: type and source
      {"tmpfs share", "tmpfs other / /srv", false},
      {"tmpfs share / /srv", "tmpfs share", true},  // a kernel without mount ids
      {"tmpfs share / /srv", "", false},            // no longer known
      {"tmpfs", "tmpfs share / /srv", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.same, SameFileSystem(c.recorded, c.now)) << c.recorded << " / " << c.now;
}

}  // namespace
}  // namespace foldertest
