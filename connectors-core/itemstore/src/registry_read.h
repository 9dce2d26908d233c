// Reading a loaded registry record, shared by the lookups and the searches.
#ifndef ITEMSTORE_REGISTRY_READ_H
#define ITEMSTORE_REGISTRY_READ_H

#include <string>

#include "record_io.h"
#include "registry_state.h"

namespace itemstore {

struct StoredOwner {
  std::string id;
  std::string connector;
  std::string dataSource;
};

StoredOwner ReadOwner(const VyrRegistry* registry, RecordControl& control);
// Id (when the item has none), timestamp, expiry, checksum and, when the
// item has none, the item properties into item.
void ReadInto(const VyrRegistry* registry, RecordControl& control, VyrImportItem* item);
// Deletes record number of the registry's store; a runtime status.
int DeleteRecordNumber(VyrRegistry* registry, int number);

}  // namespace itemstore

#endif
