#include "file_items.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <mntent.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "baselib/memory.h"
#include "connector_state.h"
#include "connectorbase/connector_api.h"
#include "file_security.h"
#include "file_systems.h"
#include "folder_scan.h"
#include "tree_paths.h"

namespace folderconnector {
namespace {

constexpr int kReadError = 3022;

// Refuses an id that does not name a path below the start directory.
bool InsideStart(const char* id, const char*& start, std::string& relative) {
  start = LocalStart();
  if (start == nullptr) return false;
  if (id == nullptr || !RelativeInside(start, id, relative)) {
    LogConnectorMessage(2, kReadError, "Item is outside the start path \"%s\" - \"%s\"", start, id ? id : "");
    return false;
  }
  return true;
}

bool HoldsNothing(const char* directory) {
  DIR* listing = opendir(directory);
  if (listing == nullptr) return false;
  bool empty = true;
  while (struct dirent* entry = readdir(listing)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  closedir(listing);
  return empty;
}

// The mount points of the file system table at or above the start
// directory. A check run asks once per missing file: the table is read again
// only when it changed, or for another start directory.
std::vector<std::string> TableMountsAbove(const std::string& start) {
  static std::mutex lock;
  static bool known = false;
  static std::string knownStart;
  static struct timespec knownChange = {};
  static std::vector<std::string> knownMounts;
  struct stat table = {};
  const bool readable = stat("/etc/fstab", &table) == 0;
  std::lock_guard<std::mutex> guard(lock);
  if (known && knownStart == start && readable && table.st_mtim.tv_sec == knownChange.tv_sec &&
      table.st_mtim.tv_nsec == knownChange.tv_nsec) {
    return knownMounts;
  }
  std::vector<std::string> wanted;
  if (FILE* entries = setmntent("/etc/fstab", "r")) {
    while (struct mntent* entry = getmntent(entries)) {
      const std::string dir = entry->mnt_dir;
      if (dir.empty() || dir[0] != '/' || dir == "/" || strcmp(entry->mnt_type, "swap") == 0) continue;
      if (start == dir ||
          (start.size() > dir.size() && start.compare(0, dir.size(), dir) == 0 && start[dir.size()] == '/')) {
        wanted.push_back(dir);
      }
    }
    endmntent(entries);
  }
  known = readable;
  knownStart = start;
  knownChange = table.st_mtim;
  knownMounts = wanted;
  return wanted;
}

// A mount point of the file system table at or above the start directory
// that is not mounted now, or "".
std::string UnmountedAbove(const std::string& start) {
  const std::vector<std::string> wanted = TableMountsAbove(start);
  if (wanted.empty()) return "";
  std::vector<std::string> mounted;
  if (FILE* table = setmntent("/proc/self/mounts", "r")) {
    while (struct mntent* entry = getmntent(table)) mounted.push_back(entry->mnt_dir);
    endmntent(table);
  }
  for (const std::string& dir : wanted) {
    if (std::find(mounted.begin(), mounted.end(), dir) == mounted.end()) return dir;
  }
  return "";
}

// A file counts as gone only while the start directory is there, is the one
// the connection was opened on, and is not the empty place of a file system
// that is not mounted: an unmounted share hides its files, and its records
// must stay.
bool StartStillThere(const char* start) {
  struct stat st;
  if (stat(start, &st) != 0 || !S_ISDIR(st.st_mode)) {
    ReportConnectorError(kReadError, errno != 0 ? errno : ENOTDIR, "Unable to access start path \"%s\"", start);
    return false;
  }
  const ScanWalk* walk = State().scan;
  if (walk != nullptr && (walk->startDevice != st.st_dev || walk->startInode != st.st_ino)) {
    ReportConnectorError(kReadError, 0, "Start path \"%s\" is no longer the directory the connection was opened on",
                         start);
    return false;
  }
  const std::string unmounted = UnmountedAbove(start);
  if (!unmounted.empty()) {
    ReportConnectorError(kReadError, 0, "The file system of start path \"%s\" is not mounted at \"%s\"", start,
                         unmounted.c_str());
    return false;
  }
  // Records of files in it exist, so an empty start directory is not the
  // tree they were made from.
  if (HoldsNothing(start)) {
    ReportConnectorError(kReadError, 0,
                         "Start path \"%s\" is empty though records of files in it exist; is its file system "
                         "mounted?",
                         start);
    return false;
  }
  return true;
}

VyrProperty* FindProperty(const VyrImportItem* item, const char* name) {
  for (VyrProperty* p = item->properties; p != nullptr; p = p->next) {
    if (p->name != nullptr && strcasecmp(p->name, name) == 0) return p;
  }
  return nullptr;
}

// An item read back from its record holds the stored property already: its
// value is replaced rather than shadowed by a second one of the same name.
void SetProperty(VyrImportItem* item, const char* name, const char* value) {
  VyrProperty* found = FindProperty(item, name);
  if (found == nullptr) {
    VyrImportItem_AddProperty(item, name, value);
  } else if (char* copy = KvoStrDup(value)) {
    KvoMemFree(found->value);
    found->value = copy;
  }
}

// A missing file is gone only when the place it is missing from is on the
// file system its record was made from: a share that is not mounted (at the
// start directory or below it) leaves the directory underneath in its place,
// which may be a directory of the same type and source, or even of the same
// file system when the share was a bind mount.
bool OnItsFileSystem(const char* start, const std::string& relative, const char* id, const VyrImportItem* stored) {
  const VyrProperty* property = FindProperty(stored, kFileSystemProperty);
  const char* recorded = property != nullptr ? property->value : nullptr;
  if (recorded == nullptr || recorded[0] == '\0') return true;  // recorded without one
  std::string reached;
  const int parent = OpenDeepestParent(start, relative, reached);
  if (parent < 0) {
    ReportConnectorError(kReadError, -parent, "Unable to check file \"%s\"", id);
    return false;
  }
  const std::string now = FileSystemNow(parent);
  close(parent);
  if (SameFileSystem(recorded, now)) return true;
  ReportConnectorError(kReadError, 0,
                       "File \"%s\" is missing, but \"%s\" is now on file system \"%s\", not on \"%s\" where it "
                       "was imported from; is its file system mounted?",
                       id, JoinPath(start, reached).c_str(), now.empty() ? "(unknown)" : now.c_str(), recorded);
  return false;
}

// The file's bytes into one heap block that the value takes over.
int ReadContent(int fd, const struct stat& st, const char* id, char*& data, uint64_t& size) {
  size_t capacity = static_cast<size_t>(st.st_size) + 1;
  data = static_cast<char*>(KvoMemAlloc(capacity));
  size = 0;
  if (data == nullptr) return LogConnectorMessage(2, 3999, "Out of memory reading file %s", id);
  auto fail = [&](int code) {
    KvoMemFree(data);
    data = nullptr;
    return code;
  };
  for (;;) {
    char probe[8192];
    const bool full = size + 1 >= capacity;
    // A full block reads on into the probe: the end of the file, or the
    // bytes it grew by since it was examined.
    ssize_t got = full ? read(fd, probe, sizeof probe) : read(fd, data + size, capacity - 1 - size);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      return fail(ReportConnectorError(kReadError, error, "Unable to read file \"%s\"", id));
    }
    if (full) {
      size_t needed = static_cast<size_t>(size) + static_cast<size_t>(got) + 1;
      if (needed > static_cast<size_t>(kMaxFileSize)) {
        return fail(LogConnectorMessage(2, kReadError, "Skipping file larger than 2GB - \"%s\"", id));
      }
      size_t more = std::min(std::max(needed, capacity * 2), static_cast<size_t>(kMaxFileSize));
      char* grown = static_cast<char*>(KvoMemRealloc(data, more));
      if (grown == nullptr) return fail(LogConnectorMessage(2, 3999, "Out of memory reading file %s", id));
      data = grown;
      capacity = more;
      memcpy(data + size, probe, static_cast<size_t>(got));
    }
    size += static_cast<uint64_t>(got);
  }
  data[size] = '\0';
  return 0;
}

}  // namespace

VyrCheckResult CheckFileItem(VyrImportItem* stored) {
  const char* id = stored != nullptr ? VyrImportItem_GetAcpId(stored) : nullptr;
  const char* start = nullptr;
  std::string relative;
  if (!InsideStart(id, start, relative)) return kReadError;
  struct stat st;
  int error = StatBeneath(start, relative, &st);
  if (error == 0 && !S_ISREG(st.st_mode)) error = ENOENT;  // no longer a file of the tree
  if (error != 0) {
    // Only a file known to be missing is gone; any other failure leaves the
    // record alone.
    if (error != ENOENT && error != ENOTDIR) {
      return ReportConnectorError(kReadError, error, "Unable to check file \"%s\"", id);
    }
    if (!StartStillThere(start) || !OnItsFileSystem(start, relative, id, stored)) return kReadError;
    if (stored->timestamp.kind == VYR_TIME_SECONDS) {
      LogConnectorMessage(4, 0, "File deleted or read protected - \"%s\"", id);
    }
    return VYR_CHECK_GONE;
  }
  if (stored->timestamp.kind != VYR_TIME_SECONDS) return VYR_CHECK_CURRENT;
  const uint64_t modified = static_cast<uint64_t>(st.st_mtime);
  const uint64_t last = stored->timestamp.value.seconds;
  if (modified <= last) return VYR_CHECK_CURRENT;
  if (LogWanted(5)) {
    LogConnectorMessage(5, 0, "Changed file (mod=%llu, last=%llu) - \"%s\"", static_cast<unsigned long long>(modified),
                        static_cast<unsigned long long>(last), id);
  } else {
    LogConnectorMessage(4, 0, "Changed file - \"%s\"", id);
  }
  return VYR_CHECK_CHANGED;
}

int LoadFileItem(VyrImportItem* item) {
  const char* id = item != nullptr ? VyrImportItem_GetAcpId(item) : nullptr;
  const char* start = nullptr;
  std::string relative;
  if (!InsideStart(id, start, relative)) return kReadError;
  struct stat st;
  int fd = OpenRegularBeneath(start, relative, &st);
  if (fd < 0) return ReportConnectorError(kReadError, -fd, "Unable to read file \"%s\"", id);
  if (st.st_size >= kMaxFileSize) {
    close(fd);
    return LogConnectorMessage(2, kReadError, "Skipping file larger than 2GB - \"%s\"", id);
  }
  char* data = nullptr;
  uint64_t size = 0;
  if (int rc = ReadContent(fd, st, id, data, size)) {
    close(fd);
    return rc;
  }
  VyrImportValue* value = VyrImportValue_New("content");
  if (value == nullptr) {
    KvoMemFree(data);
    close(fd);
    return LogConnectorMessage(2, 3999, "Out of memory reading file %s", id);
  }
  // The value keeps the block rather than a second copy of it.
  VyrImportValue_SetBinary(value, data, size, 0);
  value->ownsData = 1;
  VyrImportItem_AddValue(item, value);
  item->flags |= VYR_ITEM_HAS_VALUES;
  const std::string fileSystem = FileSystemOf(fd);
  if (!fileSystem.empty()) SetProperty(item, kFileSystemProperty, fileSystem.c_str());
  if ((item->flags & VYR_ITEM_HAS_TIMESTAMP) == 0) SetLastWrite(item, st.st_mtime);
  AddFileAccessLists(item, fd, st, id);
  close(fd);
  VyrSetLastError(0, "%s", "");
  return 0;
}

}  // namespace folderconnector
