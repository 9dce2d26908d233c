// Named locks as OFD locks on files of the private runtime directory.
#include "baselib/namedlock.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>

// The handle owns the descriptor whose open file description carries the lock, so the lock lasts
// exactly as long as that description stays open.
struct KvoNamedLock {
  int fd;
};

namespace {

// XDG_RUNTIME_DIR is used only when it is absolute, so "/run/user/1000" gives
// "/run/user/1000/orvoqel"; otherwise root gets "/run/orvoqel" and effective uid 1000 gets
// "/tmp/orvoqel-1000".
std::string runtimeDirPath() {
  const char* xdg = getenv("XDG_RUNTIME_DIR");
  if (xdg != nullptr && xdg[0] == '/') {
    std::string dir = xdg;
    if (dir.back() != '/') dir += '/';
    return dir + "orvoqel";
  }
  if (geteuid() == 0) return "/run/orvoqel";
  return "/tmp/orvoqel-" + std::to_string(geteuid());
}

// A planted directory (another owner, a symlink, writable by others) could
// let someone else fake or steal our locks.
int checkDirectory(const std::string& dir) {
  struct stat st;
  // lstat does not follow links, so a symlink at the path fails S_ISDIR below and is reported as
  // EPERM; the 022 mask catches group or other write bits.
  if (lstat(dir.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 022) != 0) return EPERM;
  return 0;
}

int ensureDirectory(std::string& dir) {
  dir = runtimeDirPath();
  // An existing directory (EEXIST) goes through the same owner and mode check as a newly made one.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  return checkDirectory(dir);
}

// With the ".lock" suffix added, a name of at most 250 bytes keeps the file name within 255 bytes.
bool validName(const char* name) {
  if (name == nullptr || name[0] == '\0' || strchr(name, '/') != nullptr) return false;
  if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
  return strlen(name) <= 250;
}

// The memset leaves l_start and l_len at zero, which covers the whole file at any size, and leaves
// l_pid at zero, as OFD lock requests require.
struct flock wholeFile(short type) {
  struct flock lock;
  memset(&lock, 0, sizeof lock);
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return lock;
}

}  // namespace

KVO_API int KvoGetRuntimeDir(char* buffer, int size) {
  if (buffer == nullptr || size < 1) return EINVAL;
  buffer[0] = '\0';
  std::string dir;
  if (int rc = ensureDirectory(dir); rc != 0) return rc;
  // size counts the terminator, so a 20-character path needs a size of at least 21.
  if (dir.size() >= static_cast<size_t>(size)) return ENAMETOOLONG;
  memcpy(buffer, dir.c_str(), dir.size() + 1);
  return 0;
}

KVO_API int KvoNamedLockAcquire(const char* name, KvoNamedLock** out) {
  if (out == nullptr) return EINVAL;
  *out = nullptr;
  if (!validName(name)) return EINVAL;
  std::string dir;
  if (int rc = ensureDirectory(dir); rc != 0) return rc;
  std::string path = dir + "/" + name + ".lock";
  // O_NOFOLLOW refuses a symlink planted as the lock file; fstat then makes sure the opened file
  // is a regular file of our own.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    return EPERM;
  }
  struct flock lock = wholeFile(F_WRLCK);
  // F_OFD_SETLK does not wait; a conflict yields EAGAIN or EACCES, which is reported as EBUSY. A
  // second acquire of the same name conflicts even inside this process, because OFD locks belong
  // to the open file description.
  if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    int rc = errno == EAGAIN || errno == EACCES ? EBUSY : errno;
    close(fd);
    return rc;
  }
  // If the record cannot be allocated, closing the descriptor drops the lock that was just taken.
  auto* record = new (std::nothrow) KvoNamedLock{fd};
  if (record == nullptr) {
    close(fd);
    return ENOMEM;
  }
  *out = record;
  return 0;
}

KVO_API void KvoNamedLockRelease(KvoNamedLock* lock) {
  if (lock == nullptr) return;
  // Closing the last descriptor of the description drops the lock; the file
  // stays, so that a new holder never races with a removal.
  close(lock->fd);
  delete lock;
}

// Returns 1 when the lock is held, 0 when it is free, and -1 with errno set on error. A missing
// directory or a missing lock file counts as not held, and nothing is created.
KVO_API int KvoNamedLockIsHeld(const char* name) {
  if (!validName(name)) {
    errno = EINVAL;
    return -1;
  }
  std::string dir = runtimeDirPath();
  if (int rc = checkDirectory(dir); rc != 0) {
    if (rc == ENOENT) return 0;
    errno = rc;
    return -1;
  }
  std::string path = dir + "/" + name + ".lock";
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return 0;
    return -1;
  }
  struct flock lock = wholeFile(F_WRLCK);
  // F_OFD_GETLK with F_WRLCK asks whether any lock would block a write lock and sets l_type to
  // F_UNLCK when none would; errno is saved so that close cannot overwrite it.
  int rc = fcntl(fd, F_OFD_GETLK, &lock);
  int saved = errno;
  close(fd);
  if (rc != 0) {
    errno = saved;
    return -1;
  }
  return lock.l_type != F_UNLCK ? 1 : 0;
}
