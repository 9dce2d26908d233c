/*
 * Opens and reads files for the filters and turns `errno` failures into HRESULT statuses with a
 * "<path>: <system text>" description. `FileFailure` is the single error path. `OpenSeekableFile`
 * and `ReadWholeFile` close their descriptor before calling it, so a failed call leaves nothing
 * open.
 */
#include "filter_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ifilter/runtime.h"

namespace ifilter {

HRESULT FileFailure(const std::string& path, int error) {
  char text[256];
  // The return value of `strerror_r` is used as the text, which is the GNU form that returns a
  // `char*` rather than an int.
  SetErrorDescription(path + ": " + strerror_r(error, text, sizeof text));
  // Any `errno` not listed here, such as `EISDIR`, gives `E_FAIL`.
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return STG_E_FILENOTFOUND;
    case EACCES:
    case EPERM:
      return E_ACCESSDENIED;
    case ENOMEM:
      return E_OUTOFMEMORY;
    default:
      return E_FAIL;
  }
}

HRESULT OpenSeekableFile(const std::string& path, int* fd) {
  *fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (*fd < 0) return FileFailure(path, errno);
  struct stat st;
  // `open` with `O_RDONLY` succeeds on a directory, so a directory is turned into `EISDIR` here.
  int error = fstat(*fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  // Seeking back to offset 0 fails on pipes and similar files (`ESPIPE`), which rejects any input
  // that cannot be read in several passes.
  if (error == 0 && lseek(*fd, 0, SEEK_SET) != 0) error = errno;
  if (error == 0) return S_OK;
  close(*fd);
  *fd = -1;
  return FileFailure(path, error);
}

HRESULT ReadWholeFile(const std::string& path, std::string* bytes) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FileFailure(path, errno);
  struct stat st;
  int statError = fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  if (statError != 0) {
    close(fd);
    return FileFailure(path, statError);
  }
  bytes->clear();
  // `st_size` is used as a hint only for regular files, since it means nothing for other kinds.
  if (S_ISREG(st.st_mode)) bytes->reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      // A read interrupted by a signal is retried rather than reported.
      if (errno == EINTR) continue;
      int error = errno;
      close(fd);
      return FileFailure(path, error);
    }
    bytes->append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return S_OK;
}

}  // namespace ifilter
