#include "folder_scan.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>

#include "connector_state.h"
#include "connectorbase/connector_api.h"
#include "name_filter.h"
#include "tree_paths.h"

namespace folderconnector {
namespace {

void CloseCurrent(ScanWalk* walk) {
  if (walk->currentFd >= 0) close(walk->currentFd);
  walk->currentFd = -1;
  walk->entries.clear();
  walk->next = 0;
}

std::string FullPath(const ScanWalk* walk, const std::string& relative) {
  return JoinPath(walk->start, relative);
}

// Whether an entry is a directory (not a link to one): the listing's file
// type when it gives one, else the entry's own status.
bool IsDirectory(int dirFd, const DirEntry& entry) {
  if (entry.type != DT_UNKNOWN) return entry.type == DT_DIR;
  struct stat st;
  return fstatat(dirFd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Makes directory relative the current one: lists it and pushes its
// subdirectories so that they come off the stack in reverse listing order.
bool EnterDirectory(ScanWalk* walk, const std::string& relative) {
  CloseCurrent(walk);
  const std::string path = FullPath(walk, relative);
  LogConnectorMessage(5, 0, "Scanning directory \"%s\"\n", path.c_str());
  int fd = OpenBeneath(walk->start.c_str(), relative, O_RDONLY | O_DIRECTORY);
  if (fd < 0 || !ListDirectory(fd, walk->entries)) {
    int error = fd < 0 ? -fd : errno;
    if (fd >= 0) close(fd);
    walk->entries.clear();
    ReportConnectorError(3022, error, "Unable to read directory \"%s\"", path.c_str());
    return false;
  }
  walk->current = relative;
  walk->currentPath = path;
  walk->currentFd = fd;
  for (DirEntry& entry : walk->entries) {
    // Known from here on: the files pass over directories without a second look.
    if (!IsDirectory(fd, entry)) {
      if (entry.type == DT_UNKNOWN) entry.type = DT_REG;
      continue;
    }
    entry.type = DT_DIR;
    const std::string& name = entry.name;
    if (!NameRepresentable(name.c_str())) {
      LogConnectorMessage(3, 0, "Directory name cannot be represented in an item id - \"%s\"",
                          JoinPath(path, name).c_str());
      continue;
    }
    walk->pending.push_back(JoinPath(relative, name));
  }
  LogConnectorMessage(5, 0, "Scanning for files in \"%s\"\n", path.c_str());
  return true;
}

// The next accepted file of the current directory, or null at its end.
VyrImportItem* NextFileInDirectory(ScanWalk* walk) {
  const std::string& dir = walk->currentPath;
  while (walk->next < walk->entries.size()) {
    const DirEntry& entry = walk->entries[walk->next++];
    if (entry.type == DT_DIR) continue;
    const std::string& name = entry.name;
    struct stat st;
    if (fstatat(walk->currentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    if (S_ISDIR(st.st_mode)) continue;
    int check = S_ISREG(st.st_mode) ? IsNameSelected(name.c_str()) : 0;
    if (check == 0) {
      if (LogWanted(5)) {
        LogConnectorMessage(5, 0, "File skipped (check=%d, attributemask=0x%08x) - \"%s\"", check,
                            static_cast<unsigned>(st.st_mode), JoinPath(dir, name).c_str());
      }
      continue;
    }
    const std::string path = JoinPath(dir, name);
    if (!NameRepresentable(name.c_str())) {
      LogConnectorMessage(3, 0, "File name cannot be represented in an item id - \"%s\"", path.c_str());
      continue;
    }
    if (st.st_size >= kMaxFileSize) {
      LogConnectorMessage(4, 0, "Skipping file larger than 2GB - \"%s\"", path.c_str());
      continue;
    }
    LogConnectorMessage(5, 0, "Found file \"%s\"\n", path.c_str());
    return NewFileItem(path, st.st_mtime);
  }
  CloseCurrent(walk);
  VyrSetLastError(VyrErrorNotFound, "No more items found");
  LogConnectorMessage(4, VyrErrorNotFound, "No more items found");
  return nullptr;
}

}  // namespace

bool ListDirectory(int fd, std::vector<DirEntry>& entries) {
  entries.clear();
  int own = dup(fd);
  if (own < 0) return false;
  DIR* dir = fdopendir(own);
  if (dir == nullptr) {
    close(own);
    return false;
  }
  errno = 0;
  while (struct dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    entries.push_back(DirEntry{entry->d_name, entry->d_type});
  }
  bool ok = errno == 0;
  closedir(dir);
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) {
    int order = strcasecmp(a.name.c_str(), b.name.c_str());
    return order != 0 ? order < 0 : a.name < b.name;
  });
  return ok;
}

ScanWalk* NewScanWalk(const std::string& start, const struct stat& startStat) {
  auto* walk = new ScanWalk;
  walk->start = start;
  walk->startDevice = startStat.st_dev;
  walk->startInode = startStat.st_ino;
  return walk;
}

void DeleteScanWalk(ScanWalk* walk) {
  if (walk == nullptr) return;
  CloseCurrent(walk);
  delete walk;
}

VyrImportItem* FirstScanItem(ScanWalk* walk) {
  CloseCurrent(walk);
  walk->pending.clear();
  walk->started = true;
  if (!EnterDirectory(walk, "")) {
    walk->started = false;
    return nullptr;
  }
  return NextScanItem(walk);
}

VyrImportItem* NextScanItem(ScanWalk* walk) {
  if (!walk->started) {
    VyrSetLastError(VyrErrorNotFound, "No more items");
    return nullptr;
  }
  for (;;) {
    if (walk->currentFd >= 0) {
      if (VyrImportItem* item = NextFileInDirectory(walk)) return item;
    }
    // A directory that cannot be listed is skipped with its subtree.
    bool entered = false;
    while (!entered && !walk->pending.empty()) {
      std::string next = walk->pending.back();
      walk->pending.pop_back();
      entered = EnterDirectory(walk, next);
    }
    if (!entered) return nullptr;
  }
}

}  // namespace folderconnector
