// The record name of an item in the registry store: 48 uppercase hex digits
// of the Tiger hash of "connector/data source/item id".
#ifndef ITEMSTORE_RECORD_NAME_H
#define ITEMSTORE_RECORD_NAME_H

#include <string>

namespace itemstore {

std::string ItemRecordName(const char* connector, const char* dataSource, const char* id);

}  // namespace itemstore

#endif
