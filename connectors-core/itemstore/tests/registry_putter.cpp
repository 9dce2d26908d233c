// Another process writing into a registry store, for the tests of writers
// that meet: puts count items, ids prefix0 to prefix<count-1>, with a value
// each, and exits 0 when every put succeeded.
//   registry_putter <vyr.conf> <store> <connector> <data source> <prefix> <count>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "itemstore/item_registry.h"

int main(int argc, char** argv) {
  if (argc != 7) {
    fprintf(stderr, "usage: registry_putter <vyr.conf> <store> <connector> <data source> <prefix> <count>\n");
    return 2;
  }
  VyrRegistry* registry = VyrRegistry_Initialize(argv[1], nullptr);
  if (registry == nullptr || VyrRegistry_OpenLocal(registry, argv[2], 0) != 0) {
    fprintf(stderr, "registry_putter: the registry does not open\n");
    return 2;
  }
  int failures = 0;
  int count = atoi(argv[6]);
  for (int i = 0; i < count; ++i) {
    std::string id = std::string(argv[5]) + std::to_string(i);
    VyrImportItem* item = VyrImportItem_New(id.c_str(), nullptr);
    VyrTimestamp_SetSeconds(&item->timestamp, 1700000000 + static_cast<uint64_t>(i));
    VyrImportValue* value = VyrImportValue_New("content");
    VyrImportValue_SetText(value, id.c_str(), id.size(), 1);
    VyrImportItem_AddValue(item, value);
    int code = VyrRegistry_PutItem(registry, item, argv[3], argv[4]);
    if (code != 0) {
      fprintf(stderr, "registry_putter: %s: %d\n", id.c_str(), code);
      ++failures;
    }
    VyrImportItem_Delete(item);
  }
  VyrRegistry_Uninitialize(registry);
  return failures == 0 ? 0 : 1;
}
