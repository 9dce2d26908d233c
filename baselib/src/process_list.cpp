// Walking /proc for the processes of our own user.
#include "baselib/proclist.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Reads until end of file or a read error and returns true whenever the file opened, even if a
// later read failed. openat works relative to the pid directory that the caller already checked
// with fstat.
bool readWhole(int dirFd, const char* name, std::string& out) {
  int fd = openat(dirFd, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.clear();
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

// Only names that start with 1 to 9, are digits throughout and are at most 0x7FFFFFFF pass, so
// ".", ".." and "self" are skipped.
bool parsePid(const char* text, uint32_t* pid) {
  if (text[0] < '1' || text[0] > '9') return false;
  char* end = nullptr;
  unsigned long value = strtoul(text, &end, 10);
  if (*end != '\0' || value > 0x7FFFFFFFul) return false;
  *pid = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

KVO_API int KvoListOwnProcesses(KvoProcessVisitor visit, void* user) {
  if (visit == nullptr) return EINVAL;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return errno;
  std::vector<uint32_t> pids;
  while (dirent* entry = readdir(proc)) {
    uint32_t pid = 0;
    if (parsePid(entry->d_name, &pid)) pids.push_back(pid);
  }
  closedir(proc);
  // The directory is closed before any visit, and pids are visited in ascending order.
  std::sort(pids.begin(), pids.end());

  const uid_t self = geteuid();
  std::string name;
  std::string commandLine;
  for (uint32_t pid : pids) {
    std::string dir = "/proc/" + std::to_string(pid);
    int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) continue;
    struct stat st;
    // Ownership is the owner uid of /proc/<pid> compared with the effective uid; a process that
    // ended since the listing fails the open and is skipped.
    bool own = fstat(dirFd, &st) == 0 && st.st_uid == self;
    bool ok = own && readWhole(dirFd, "comm", name) && readWhole(dirFd, "cmdline", commandLine);
    close(dirFd);
    if (!ok) continue;
    // comm ends with a newline, which is dropped here.
    if (!name.empty() && name.back() == '\n') name.pop_back();
    // cmdline separates the arguments with NUL bytes and ends with one.
    while (!commandLine.empty() && commandLine.back() == '\0') commandLine.pop_back();
    // "ls\0-l\0" becomes "ls -l"; an empty cmdline stays an empty string.
    std::replace(commandLine.begin(), commandLine.end(), '\0', ' ');
    // The strings point into buffers that the next iteration overwrites, so they are valid only
    // during the visit call.
    KvoProcessEntry e{pid, name.c_str(), commandLine.c_str()};
    // A nonzero return from the visitor stops the walk, but the function still returns 0.
    if (visit(&e, user) != 0) break;
  }
  return 0;
}
