// folder_registry_list <vyr.conf> <store> <connector> <data source>: every
// record of the data source, read through the item registry's search, one
// line each: id, time (seconds), allowed users, denied users, allowed
// groups, denied groups (names joined by ","), text of the first part.
// Tab, newline and backslash in a value come escaped (\t \n \\). Runs in
// its own process so that a test may read while the engine writes.
#include <stdio.h>

#include <string>
#include <vector>

#include "itemstore/item_registry.h"
#include "record_field.h"
#include "record_name.h"

namespace {

using testsupport::RecordField;

std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : ",") + name;
  return Escaped(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: folder_registry_list <vyr.conf> <store> <connector> <data source>\n");
    return 2;
  }
  const char* store = argv[2];
  VyrRegistry* registry = VyrRegistry_Initialize(argv[1], nullptr);
  if (registry == nullptr || VyrRegistry_OpenLocal(registry, store, 0) != 0) {
    fprintf(stderr, "folder_registry_list: the registry does not open\n");
    return 1;
  }
  int set = 0;
  int64_t hits = 0;
  int rc = VyrRegistry_FindDataSourceItems(registry, &set, &hits, argv[3], argv[4]);
  if (rc != 0) {
    fprintf(stderr, "folder_registry_list: search failed (%d)\n", rc);
    VyrRegistry_Uninitialize(registry);
    return 1;
  }
  for (int64_t hit = 1; hit <= hits && rc == 0; ++hit) {
    VyrImportItem* item = VyrImportItem_New(nullptr, nullptr);
    rc = VyrRegistry_GetItemFromSearch(registry, item, 0, set, static_cast<int>(hit));
    if (rc == 0) {
      std::string id = item->id != nullptr ? item->id : "";
      std::string name = itemstore::ItemRecordName(argv[3], argv[4], id.c_str());
      unsigned long long seconds = item->timestamp.kind == VYR_TIME_SECONDS ? item->timestamp.value.seconds : 0;
      std::vector<std::string> text = RecordField(store, name, "X_TEXT", 1);
      printf("%s\t%llu\t%s\t%s\t%s\t%s\t%s\n", Escaped(id).c_str(), seconds,
             Joined(RecordField(store, name, "I_ACL_USERS", 0)).c_str(),
             Joined(RecordField(store, name, "I_ACL_NOUSERS", 0)).c_str(),
             Joined(RecordField(store, name, "I_ACL_GROUPS", 0)).c_str(),
             Joined(RecordField(store, name, "I_ACL_NOGROUPS", 0)).c_str(),
             Escaped(text.empty() ? "" : text[0]).c_str());
    } else {
      fprintf(stderr, "folder_registry_list: hit %lld unreadable (%d)\n", static_cast<long long>(hit), rc);
    }
    VyrImportItem_Delete(item);
  }
  VyrRegistry_CloseSearch(registry, set);
  VyrRegistry_Uninitialize(registry);
  return rc == 0 ? 0 : 1;
}
