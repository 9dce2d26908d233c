/*
 * Opens a log file with open(2) flags built from a stdio mode, then hands the descriptor to
 * fdopen. O_NOFOLLOW refuses a final symbolic link, and O_NONBLOCK keeps the open of a FIFO from
 * waiting. fstat then rejects anything but a regular file before mode "w" truncates it.
 */
#include "log_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace baselib::logging {

FILE* openLogStream(const char* path, const char* mode) {
  if (path == nullptr || path[0] == '\0' || mode == nullptr) {
    // A null path or mode gives EINVAL; an empty path gives ENOENT.
    errno = path == nullptr || mode == nullptr ? EINVAL : ENOENT;
    return nullptr;
  }
  const char kind = mode[0];
  bool update = false;
  bool exclusive = false;
  for (const char* c = mode + 1; *c != '\0'; ++c) {
    if (*c == '+') update = true;
    else if (*c == 'x') exclusive = true;
    else if (*c != 'b' && *c != 't' && *c != 'e') {
      errno = EINVAL;
      return nullptr;
    }
  }
  // Non-blocking only for the open itself: a FIFO without reader fails at once.
  int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  switch (kind) {
    case 'a':
      flags |= O_APPEND | O_CREAT;
      break;
    case 'w':
      flags |= O_CREAT;
      break;  // truncated below, once known regular
    case 'r':
      break;
    default:
      errno = EINVAL;
      return nullptr;
  }
  flags |= update ? O_RDWR : (kind == 'r' ? O_RDONLY : O_WRONLY);
  if (exclusive && kind != 'r') flags |= O_EXCL;

  int fd;
  do {
    fd = open(path, flags, 0640);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    errno = EINVAL;
    return nullptr;
  }
  // Non-blocking mode is cleared once the file is known to be regular, so later writes wait
  // normally.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (kind == 'w' && ftruncate(fd, 0) != 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return nullptr;
  }
  // fdopen gets the plain stdio mode; "x" has already done its work through O_EXCL.
  const char* streamMode = kind == 'a'   ? (update ? "a+" : "a")
                           : kind == 'w' ? (update ? "w+" : "w")
                                         : (update ? "r+" : "r");
  FILE* stream = fdopen(fd, streamMode);
  if (stream == nullptr) {
    int saved = errno;
    close(fd);
    errno = saved;
  }
  return stream;
}

}  // namespace baselib::logging
