// The item functions of both modes: is a stored file still current, and
// the loading of a file's content, time, owner and access lists.
#ifndef FOLDERCONNECTOR_FILE_ITEMS_H
#define FOLDERCONNECTOR_FILE_ITEMS_H

#include "connectorbase/connector_contract.h"

namespace folderconnector {

VyrCheckResult CheckFileItem(VyrImportItem* stored);
int LoadFileItem(VyrImportItem* item);

}  // namespace folderconnector

#endif
