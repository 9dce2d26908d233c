// The owner and access list of an open file as the item's access entries:
// users and groups by their account names, "Everyone" for the other class;
// an entry that does not grant reading is a deny entry.
#ifndef FOLDERCONNECTOR_FILE_SECURITY_H
#define FOLDERCONNECTOR_FILE_SECURITY_H

#include <sys/stat.h>

#include "connectorbase/import_item.h"

namespace folderconnector {

void AddFileAccessLists(VyrImportItem* item, int fd, const struct stat& st, const char* id);

}  // namespace folderconnector

#endif
