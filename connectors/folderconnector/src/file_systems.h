// Which mounted file system a file lies on, so that a record can tell the
// file system its file was read from.
#ifndef FOLDERCONNECTOR_FILE_SYSTEMS_H
#define FOLDERCONNECTOR_FILE_SYSTEMS_H

#include <string>

namespace folderconnector {

// The item property that keeps the file system a file was loaded from.
constexpr const char* kFileSystemProperty = "FileSystem";

// "<type> <source> <root> <mount point>" of the mount the open file fd lies
// on, as the process's mount table writes them (escapes kept, so that no
// field holds a blank): the root and the mount point tell apart a bind mount
// of the same file system and a second mount of the same type and source.
// A kernel that cannot name a file's mount gives "<type> <source>" of the
// first mount of its device. "" when the table has neither. Cached: the
// table is read again when it changed or the mount is not known yet.
std::string FileSystemOf(int fd);
// The same, read from the mount table now.
std::string FileSystemNow(int fd);

// Whether the file system recorded for a file is the one now. A record made
// before identities named their root and mount point ("<type> <source>")
// compares by type and source only.
bool SameFileSystem(const std::string& recorded, const std::string& now);

}  // namespace folderconnector

#endif
