// Enumeration and description of the registered adapters.
#include <string.h>

#include "adapter_entry.h"
#include "filterhub/filter_api.h"
#include "hub_errors.h"

using namespace filterhub;

// Leaves the last error alone: a host calls it until the result is not 0.
KVO_API int NopaEnumerateAdapters(int* index, char* buffer, unsigned int size) {
  // Both pointers are required; a null one returns 52001 before the index is read.
  if (index == nullptr || buffer == nullptr) return NopaErrorInvalidArgument;
  AdapterEntry* entry = AdapterAt(*index);
  // A null entry at *index is the end of the table and returns 52002 without advancing *index.
  if (entry == nullptr) return NopaErrorAdapterNotFound;
  size_t length = strlen(entry->id);
  // The id needs length + 1 bytes: "pdf" fits a size of 4, while a size of 3 returns 52010 and
  // leaves *index unchanged, so the host can retry the same position with a larger buffer.
  if (length >= size) return NopaErrorBufferTooSmall;
  memcpy(buffer, entry->id, length + 1);
  ++*index;
  return 0;
}

KVO_API int NopaAdapterInfo(const char* id, int item, char* text, unsigned int* value) {
  // For an unknown id, the 52002 text set by LookupAdapter stays as the last error.
  AdapterEntry* entry = LookupAdapter(id);
  if (entry == nullptr) return NopaErrorInvalidArgument;
  ClearLastError();
  const char* itemText = "";
  unsigned int itemValue = 0;
  switch (item) {
    case AdapterInfoLabel:
      itemText = entry->label;
      itemValue = static_cast<unsigned int>(strlen(itemText));
      break;
    case AdapterInfoManufacturer:
      itemText = entry->manufacturer;
      itemValue = static_cast<unsigned int>(strlen(itemText));
      break;
    case AdapterInfoEnabled:
      itemValue = static_cast<unsigned int>(entry->enabled);
      break;
    case AdapterInfoPriority:
      itemValue = static_cast<unsigned int>(entry->priority);
      break;
    case AdapterInfoApiVersion:
      itemValue = static_cast<unsigned int>(entry->apiVersion);
      break;
    default:
      // An unknown item returns -1, and the last error has already been cleared.
      return -1;
  }
  // Either output may be null. For the numeric items, a text buffer receives an empty string.
  if (value != nullptr) *value = itemValue;
  if (text != nullptr) strcpy(text, itemText);
  return 0;
}
