/*
 * Resolves and opens paths below the start directory one component at a time, each component
 * opened with O_NOFOLLOW from the directory before it; only the start directory itself is opened
 * by its full path. The open functions return a descriptor or -errno, while StatBeneath returns 0
 * or an errno. It also builds the scan's file items: the path, the last-write time as ISO text and
 * the SharedAs property.
 */
#include "tree_paths.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "baselib/codepage.h"
#include "baselib/memory.h"
#include "connector_state.h"

namespace folderconnector {
namespace {

bool ValidRelative(const std::string& relative) {
  if (relative.empty()) return false;
  size_t start = 0;
  // The "<=" lets a trailing slash yield a last empty part, so "a/" and "a//b" fail just as "",
  // "." and ".." parts do.
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    std::string part = relative.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// The directory holding relative's last component, opened beneath start;
// name receives that component. A descriptor or -errno.
int OpenParent(const char* start, const std::string& relative, std::string& name) {
  int dir = open(start, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -errno;
  size_t from = 0;
  for (;;) {
    size_t slash = relative.find('/', from);
    if (slash == std::string::npos) {
      name = relative.substr(from);
      return dir;
    }
    std::string part = relative.substr(from, slash - from);
    int next = openat(dir, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // errno is kept before close, which may overwrite it.
    int error = errno;
    close(dir);
    if (next < 0) return -error;
    dir = next;
    from = slash + 1;
  }
}

}  // namespace

bool RelativeInside(const std::string& start, const std::string& path, std::string& relative) {
  // Example: start "/data" gives prefix "/data/", and "/data/x/y" gives "x/y"; "/data" itself and
  // "/datax" give false.
  const std::string prefix = start == "/" ? start : start + "/";
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return false;
  relative = path.substr(prefix.size());
  return ValidRelative(relative);
}

std::string JoinPath(const std::string& base, const std::string& name) {
  if (name.empty()) return base;
  if (base.empty() || base.back() == '/') return base + name;
  return base + "/" + name;
}

int OpenBeneath(const char* start, const std::string& relative, int flags) {
  if (relative.empty()) {
    int fd = open(start, flags | O_CLOEXEC);
    return fd >= 0 ? fd : -errno;
  }
  std::string name;
  int dir = OpenParent(start, relative, name);
  if (dir < 0) return dir;
  int fd = openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  int error = errno;
  close(dir);
  return fd >= 0 ? fd : -error;
}

int StatBeneath(const char* start, const std::string& relative, struct stat* st) {
  std::string name;
  int dir = OpenParent(start, relative, name);
  // OpenParent's -errno is made positive: this returns 0 or an errno.
  if (dir < 0) return -dir;
  int rc = fstatat(dir, name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
  close(dir);
  return rc;
}

int OpenDeepestParent(const char* start, const std::string& relative, std::string& reached) {
  reached.clear();
  int dir = open(start, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -errno;
  // Example: for "a/b/c" it opens "a", then "a/b"; if "b" cannot be opened, reached stays "a" and
  // the descriptor of "a" is returned. The last component is never opened.
  for (size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1)) {
    const size_t from = reached.empty() ? 0 : reached.size() + 1;
    const std::string part = relative.substr(from, slash - from);
    int next = openat(dir, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) break;
    close(dir);
    dir = next;
    reached = relative.substr(0, slash);
  }
  return dir;
}

int OpenRegularBeneath(const char* start, const std::string& relative, struct stat* st) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; anything not a regular file is
  // closed and gives -EINVAL.
  int fd = OpenBeneath(start, relative, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fd;
  if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    close(fd);
    return -EINVAL;
  }
  return fd;
}

bool NameRepresentable(const char* name) {
  bool plain = true;
  for (const char* c = name; *c != '\0'; ++c) plain = plain && static_cast<unsigned char>(*c) < 0x80;
  if (plain) return true;
  char* utf8 = nullptr;
  char* back = nullptr;
  // A name with bytes above 0x7f must come back byte for byte after conversion to UTF-8 and back.
  bool same = AcpToUtf8(name, -1, 0, &utf8) > 0 && Utf8ToAcp(utf8, -1, 0, &back) > 0 && strcmp(back, name) == 0;
  // A "?" that was not in the name stands for a byte the code page lacks.
  if (same && utf8 != nullptr) same = strchr(utf8, '?') == nullptr || strchr(name, '?') != nullptr;
  KvoMemFree(utf8);
  KvoMemFree(back);
  return same;
}

void SetLastWrite(VyrImportItem* item, time_t lastWrite) {
  struct tm utc;
  char text[64];
  if (gmtime_r(&lastWrite, &utc) == nullptr) return;
  // tm_year counts from 1900 and tm_mon from 0; a time that gmtime_r cannot break down leaves the
  // item without a timestamp.
  snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
           utc.tm_hour, utc.tm_min, utc.tm_sec);
  VyrTimestamp_SetText(&item->timestamp, VYR_TIME_ISO_TEXT, text);
  item->flags |= VYR_ITEM_HAS_TIMESTAMP;
}

void AddSharedAs(VyrImportItem* item, const std::string& path) {
  const FolderConnectorState& s = State();
  // Without an alias there is no property. The base is FileShareDir, else the local start
  // directory, trimmed of trailing slashes but kept as "/".
  if (s.FileShareAlias == nullptr || s.FileShareAlias[0] == '\0') return;
  std::string base =
      (s.FileShareDir != nullptr && s.FileShareDir[0] != '\0') ? s.FileShareDir : (s.localStart ? s.localStart : "");
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // A base the path does not lie in names no part of it.
  std::string rest;
  if (path == base) {
    rest.clear();
  } else if (!RelativeInside(base, path, rest)) {
    return;
  }
  // Example: alias "share", base "/data" and path "/data/a/b.txt" give "share\a\b.txt"; a path
  // equal to the base gives the alias alone.
  std::string value = s.FileShareAlias;
  if (!rest.empty()) {
    // A separator is added only when the alias ends in neither kind.
    if (value.back() != '\\' && value.back() != '/') value += '\\';
    for (char& c : rest) c = c == '/' ? '\\' : c;
    value += rest;
  }
  VyrImportItem_AddProperty(item, "SharedAs", value.c_str());
}

VyrImportItem* NewFileItem(const std::string& path, time_t lastWrite) {
  VyrImportItem* item = VyrImportItem_NewAcp(path.c_str(), "");
  if (item == nullptr) return nullptr;
  SetLastWrite(item, lastWrite);
  AddSharedAs(item, path);
  return item;
}

}  // namespace folderconnector
