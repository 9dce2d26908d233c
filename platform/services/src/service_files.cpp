/*
 * Shared helpers for the service database and event log: the root directory taken from the
 * environment, the name rule, path builders, an atomic replace by temporary file and rename, a
 * whole-file read, an idempotent directory make, and a process's start time read from /proc. Every
 * path the service manager and the event log build begins with ServiceRoot, so setting the
 * environment variable moves the whole database.
 */
#include "service_files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "services/service_manager.h"

namespace svc {

std::string ServiceRoot() {
  const char* root = getenv("ORVOQEL_SERVICE_ROOT");
  // An empty variable counts as unset.
  return root != nullptr && root[0] != '\0' ? root : "/var/lib/orvoqel";
}

bool IsValidServiceName(const std::string& name) {
  // A leading dot rules out "." and "..", and also the ".deleted-" names DeleteService uses. '/'
  // is never accepted, so a name stays one path component.
  if (name.empty() || name.size() > 255 || name[0] == '.') return false;
  for (char c : name) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

namespace detail {

std::string ServicesDir() {
  return ServiceRoot() + "/services";
}
std::string ServiceDir(const std::string& name) {
  return ServicesDir() + "/" + name;
}
std::string EventLogDir() {
  return ServiceRoot() + "/eventlog";
}

int WriteFileAtomically(const std::string& path, const std::string& content, int mode) {
  // The temporary file sits in the same directory, so the rename stays on one filesystem and
  // readers see either the old content or the new, never a partial file. On any failure the
  // temporary file is unlinked and path is left untouched.
  std::string temp = path + ".XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  int rc = 0;
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      rc = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // The mode is set explicitly because mkostemp creates the file with mode 0600.
  if (rc == 0 && fchmod(fd, static_cast<mode_t>(mode)) != 0) rc = errno;
  if (close(fd) != 0 && rc == 0) rc = errno;
  if (rc == 0 && rename(temp.c_str(), path.c_str()) != 0) rc = errno;
  if (rc != 0) unlink(temp.c_str());
  return rc;
}

int ReadWholeFile(const std::string& path, std::string& content) {
  // At end of file it returns 0 with the content. A read error partway through returns errno and
  // leaves content partial.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno;
  content.clear();
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int rc = n < 0 ? errno : 0;
      close(fd);
      return rc;
    }
    content.append(buffer, static_cast<size_t>(n));
  }
}

int MakeDirectory(const std::string& path, int mode) {
  // EEXIST is accepted only when the thing already there is itself a directory. lstat makes a
  // symlink to a directory give ENOTDIR.
  if (mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0 || errno == EEXIST) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  }
  return errno;
}

unsigned long long ProcessStartTime(long pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  std::string text;
  if (pid <= 0 || ReadWholeFile(path, text) != 0) return 0;
  // The command name may hold blanks and parentheses: count from the last ')'.
  size_t end = text.rfind(')');
  if (end == std::string::npos) return 0;
  const char* p = text.c_str() + end + 1;
  // Fields after the name start with field 3 (state); the start time is field 22.
  for (int field = 3; field < 22 && *p != '\0'; ++field) {
    while (*p == ' ') ++p;
    while (*p != ' ' && *p != '\0') ++p;
  }
  return strtoull(p, nullptr, 10);
}

}  // namespace detail
}  // namespace svc
