// Which mounted file system a device number stands for, so that a record
// can tell the file system its file was read from.
#ifndef FOLDERCONNECTOR_FILE_SYSTEMS_H
#define FOLDERCONNECTOR_FILE_SYSTEMS_H

#include <sys/types.h>

#include <string>

namespace folderconnector {

// The item property that keeps the file system a file was loaded from.
constexpr const char* kFileSystemProperty = "FileSystem";

// "<type> <source>" of the mount whose device is device, as the process's
// mount table gives them (escapes kept); "" when no mount has it. Cached:
// the table is read again when it changed or device is not known yet.
std::string FileSystemOf(dev_t device);
// The same, read from the mount table now.
std::string FileSystemNow(dev_t device);

}  // namespace folderconnector

#endif
