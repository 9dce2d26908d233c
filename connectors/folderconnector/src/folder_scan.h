// The scan-mode connection: a depth-first walk of the start directory, each
// directory's files before its subdirectories.
#ifndef FOLDERCONNECTOR_FOLDER_SCAN_H
#define FOLDERCONNECTOR_FOLDER_SCAN_H

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "connectorbase/import_item.h"
#include "scan_ahead.h"

namespace folderconnector {

// A directory entry as listed: its name and the file type the listing gives
// (DT_UNKNOWN when the file system gives none).
struct DirEntry {
  std::string name;
  unsigned char type;
};

struct ScanWalk {
  std::string start;      // local start directory
  dev_t startDevice = 0;  // identity of the start directory at Connect
  ino_t startInode = 0;
  std::unique_ptr<ScanAhead> ahead;  // the walk since FirstItem; null before it
  ScanListing current;               // the directory whose files are handed out
  std::string currentPath;           // the same, full
  bool inDirectory = false;
  size_t next = 0;
};

ScanWalk* NewScanWalk(const std::string& start, const struct stat& startStat);
void DeleteScanWalk(ScanWalk* walk);
VyrImportItem* FirstScanItem(ScanWalk* walk);
VyrImportItem* NextScanItem(ScanWalk* walk);
// The names of a directory sorted as the scan visits them (case-insensitive
// ASCII order, then by bytes); "." and ".." left out. False on failure.
bool ListDirectory(int fd, std::vector<DirEntry>& entries);

}  // namespace folderconnector

#endif
