// Attributes, size and times of a file in one record.
#include "baselib/files.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

namespace {

bool hiddenName(const char* path) {
  size_t len = strlen(path);
  while (len > 1 && path[len - 1] == '/') --len;  // "dir/" names dir
  size_t start = len;
  while (start > 0 && path[start - 1] != '/') --start;
  size_t n = len - start;
  const char* name = path + start;
  if (n == 0 || name[0] != '.') return false;
  return !(n == 1 || (n == 2 && name[1] == '.'));
}

int32_t modeBits(const struct statx& st) {
  int32_t mode = 0;
  unsigned type = st.stx_mode & S_IFMT;
  if (type == S_IFDIR) mode |= KVO_FILE_DIRECTORY;
  if (type == S_IFCHR || type == S_IFBLK || type == S_IFIFO || type == S_IFSOCK) mode |= KVO_FILE_DEVICE;
  if ((st.stx_mode & S_IWUSR) == 0) mode |= KVO_FILE_READONLY;
  return mode;
}

// Runnable is not an attribute: it never takes the place of "normal".
bool isProgram(const struct statx& st) {
  return (st.stx_mode & S_IFMT) == S_IFREG && (st.stx_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

}  // namespace

KVO_API int KvoStatFile(KvoFileStat* stat, const char* path) {
  if (stat == nullptr) return EINVAL;
  memset(stat, 0, sizeof(*stat));
  if (path == nullptr) return EINVAL;
  const unsigned want = STATX_BASIC_STATS | STATX_BTIME;
  struct statx link;
  if (statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, want, &link) != 0) return errno;

  // A link carries the reparse bit; everything else describes its target.
  int32_t mode = 0;
  struct statx st = link;
  bool haveTarget = true;
  if (S_ISLNK(link.stx_mode)) {
    mode |= KVO_FILE_REPARSE_POINT;
    haveTarget = statx(AT_FDCWD, path, 0, want, &st) == 0;
  }
  if (hiddenName(path)) mode |= KVO_FILE_HIDDEN;
  if (haveTarget) mode |= modeBits(st);
  if (mode == 0) mode = KVO_FILE_NORMAL;
  if (haveTarget && isProgram(st)) mode |= KVO_FILE_EXECUTABLE;
  stat->mode = mode;

  // Folder crawls compare size and times of every file, so only directories
  // (and dangling links) go without them.
  if (haveTarget && !S_ISDIR(st.stx_mode)) {
    stat->size = static_cast<int64_t>(st.stx_size);
    stat->modified = st.stx_mtime.tv_sec;
    stat->accessed = st.stx_atime.tv_sec;
    stat->created = (st.stx_mask & STATX_BTIME) != 0 ? st.stx_btime.tv_sec : st.stx_mtime.tv_sec;
  }
  return 0;
}
