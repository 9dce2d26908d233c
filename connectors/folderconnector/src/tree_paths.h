// Paths below the start directory: ids checked to lie inside it, files and
// directories opened beneath it without following any link, and the items
// built for its files.
#ifndef FOLDERCONNECTOR_TREE_PATHS_H
#define FOLDERCONNECTOR_TREE_PATHS_H

#include <sys/stat.h>
#include <time.h>

#include <string>

#include "connectorbase/import_item.h"

namespace folderconnector {

// Files of this size or more cannot be held as one value.
constexpr long long kMaxFileSize = 1LL << 31;

// The part of path below start ("a/b.txt" of "<start>/a/b.txt"); false when
// path is not start, "/" and a plain relative path (no "", "." or "..").
bool RelativeInside(const std::string& start, const std::string& path, std::string& relative);
std::string JoinPath(const std::string& base, const std::string& name);
// Opens the start directory, then every directory of relative without
// following links, then its last component with flags (O_NOFOLLOW added).
// An empty relative opens the start directory itself with flags.
// The descriptor, or -errno.
int OpenBeneath(const char* start, const std::string& relative, int flags);
// lstat of relative's last component, reached as OpenBeneath does; 0 or errno.
int StatBeneath(const char* start, const std::string& relative, struct stat* st);
// Opens (O_PATH) the deepest directory of relative's parents that exists,
// reached as OpenBeneath does (the start directory when none below it does);
// reached receives its part of relative ("" for the start directory). The
// descriptor, or -errno.
int OpenDeepestParent(const char* start, const std::string& relative, std::string& reached);
// Opens a regular file for reading: never a link, FIFO, socket or device.
// The descriptor (st filled), or -errno (-EINVAL: not a regular file).
int OpenRegularBeneath(const char* start, const std::string& relative, struct stat* st);
// True when the name survives the trip through the item's UTF-8 id.
bool NameRepresentable(const char* name);
// A new item for a file at path (ANSI code page): timestamp and SharedAs.
VyrImportItem* NewFileItem(const std::string& path, time_t lastWrite);
void SetLastWrite(VyrImportItem* item, time_t lastWrite);
// SharedAs: FileShareAlias and path's part below FileShareDir (else the
// start directory), with "\" separators; nothing when no alias is set.
void AddSharedAs(VyrImportItem* item, const std::string& path);

}  // namespace folderconnector

#endif
