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

void LeaveDirectory(ScanWalk* walk) {
  walk->inDirectory = false;
  walk->current = ScanListing();
  walk->currentPath.clear();
  walk->next = 0;
}

// Makes a listing of the walk the current directory; false (reported) when
// the directory could not be read: it is skipped with its subtree.
bool EnterDirectory(ScanWalk* walk, ScanListing&& listing) {
  LeaveDirectory(walk);
  const std::string path = JoinPath(walk->start, listing.relative);
  LogConnectorMessage(5, 0, "Scanning directory \"%s\"\n", path.c_str());
  if (listing.error != 0) {
    ReportConnectorError(3022, listing.error, "Unable to read directory \"%s\"", path.c_str());
    return false;
  }
  for (const ScanEntry& entry : listing.entries) {
    if (entry.directory && !NameRepresentable(entry.name.c_str())) {
      LogConnectorMessage(3, 0, "Directory name cannot be represented in an item id - \"%s\"",
                          JoinPath(path, entry.name).c_str());
    }
  }
  walk->current = std::move(listing);
  walk->currentPath = path;
  walk->inDirectory = true;
  LogConnectorMessage(5, 0, "Scanning for files in \"%s\"\n", path.c_str());
  return true;
}

// What the scan may make of a file, prepared while the tree is walked: the
// patterns' verdict, and the item of a regular file they take whose name can
// be an id and whose size a value can hold. Every message stays with the scan.
void PrepareFile(const std::string& directory, ScanEntry& entry) {
  entry.representable = NameRepresentable(entry.name.c_str());
  if (S_ISREG(entry.mode)) entry.verdict = JudgeName(entry.name.c_str());
  if (S_ISREG(entry.mode) && entry.verdict == NameVerdict::kMatched && entry.representable &&
      entry.size < kMaxFileSize) {
    entry.item.reset(NewFileItem(JoinPath(directory, entry.name), entry.lastWrite));
  }
}

// The next accepted file of the current directory, or null at its end.
VyrImportItem* NextFileInDirectory(ScanWalk* walk) {
  const std::string& dir = walk->currentPath;
  std::vector<ScanEntry>& entries = walk->current.entries;
  while (walk->next < entries.size()) {
    ScanEntry& entry = entries[walk->next++];
    if (entry.directory) continue;
    if (entry.statError != 0) continue;  // gone meanwhile
    if (S_ISDIR(entry.mode)) continue;
    const std::string& name = entry.name;
    if (S_ISREG(entry.mode)) LogNameVerdict(name.c_str(), entry.verdict);
    if (!S_ISREG(entry.mode) || entry.verdict != NameVerdict::kMatched) {
      if (LogWanted(5)) {
        LogConnectorMessage(5, 0, "File skipped (check=%d, attributemask=0x%08x) - \"%s\"", 0,
                            static_cast<unsigned>(entry.mode), JoinPath(dir, name).c_str());
      }
      continue;
    }
    if (!entry.representable) {
      LogConnectorMessage(3, 0, "File name cannot be represented in an item id - \"%s\"", JoinPath(dir, name).c_str());
      continue;
    }
    if (entry.size >= kMaxFileSize) {
      LogConnectorMessage(4, 0, "Skipping file larger than 2GB - \"%s\"", JoinPath(dir, name).c_str());
      continue;
    }
    if (LogWanted(5)) LogConnectorMessage(5, 0, "Found file \"%s\"\n", JoinPath(dir, name).c_str());
    return entry.item.release();
  }
  LeaveDirectory(walk);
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
  delete walk;
}

VyrImportItem* FirstScanItem(ScanWalk* walk) {
  LeaveDirectory(walk);
  // The walk runs ahead from here: while the caller looks at the first
  // item and reads what it stored before, the tree is already being read.
  walk->ahead.reset();
  walk->ahead = std::make_unique<ScanAhead>(walk->start, PrepareFile);
  ScanListing root;
  if (!walk->ahead->Next(root) || !EnterDirectory(walk, std::move(root))) {
    walk->ahead.reset();
    return nullptr;
  }
  return NextScanItem(walk);
}

VyrImportItem* NextScanItem(ScanWalk* walk) {
  if (walk->ahead == nullptr) {
    VyrSetLastError(VyrErrorNotFound, "No more items");
    return nullptr;
  }
  for (;;) {
    if (walk->inDirectory) {
      if (VyrImportItem* item = NextFileInDirectory(walk)) return item;
    }
    // A directory that cannot be listed is skipped with its subtree.
    bool entered = false;
    ScanListing listing;
    while (!entered && walk->ahead->Next(listing)) entered = EnterDirectory(walk, std::move(listing));
    if (!entered) return nullptr;
  }
}

}  // namespace folderconnector
